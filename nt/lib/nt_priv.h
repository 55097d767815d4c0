// Privileges, file attributes and platform queries.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Saved privilege state: count, then per privilege {LUID (8 bytes),
// attributes (4 bytes)}; at most 388 bytes.  A count of 0 restores nothing.
struct nt_privilege_state_t {
    uint32_t count;
    struct {
        uint32_t luid_low;
        int32_t luid_high;
        uint32_t attributes;
    } privileges[32];
};
static_assert(sizeof(nt_privilege_state_t) == 388);

#define NT_SE_PRIVILEGE_ENABLED 0x2u

int nt_has_ownership_privileges();
int nt_enable_ownership_privileges(nt_privilege_state_t *saved);
void nt_restore_privileges(const nt_privilege_state_t *saved);
int nt_enable_take_ownership(nt_privilege_state_t *saved);
int nt_has_create_global_privilege();
int nt_get_cred_privilege_info(int *a, int *b);

// File attributes of one object (1 done, 0 failed with errno set; the
// getter answers 1 for read-only or a failure).  A pathname is opened once
// without following a link; a link is never made read-only or writable
// (ELOOP).  The _fd forms take a descriptor of the object (O_PATH will do).
int nt_set_file_readonly(const char *path);
int nt_unset_file_readonly(const char *path);
int nt_set_file_archive(const char *path);
int nt_set_file_hidden(const char *path);
int nt_get_file_readonly(const char *path);
int nt_set_file_readonly_fd(int fd);
int nt_unset_file_readonly_fd(int fd);
int nt_set_file_archive_fd(int fd);
int nt_get_file_readonly_fd(int fd);
// Kind of the file system holding the full path: 1 fixed, 3 remote, 4
// CD-ROM, 5 RAM disk (removable media are not told apart from fixed ones);
// the kind is also the result.  -1 when the full path is longer than 259
// characters or cannot be made, or the file system cannot be asked.
int nt_get_drive_type(const char *path, int *kind);
// A heap wide copy (UTF-16) in a block of twice the length plus 12 bytes;
// null for null or when the text does not convert.
char16_t *nt_to_wide_string(const char *text);
int nt_split_root(const char *path, char *root, size_t root_size, char *rest, size_t rest_size);
int nt_exe_is_gui(const char *path, int *answer);

// Local path of a share (the share's "Path=" string in the registry): 0, -1
// when it has none, or an errno value.
int nt_get_share_path(const char *share, char *buf, size_t size);
// This host has no NT device names: always 3 (path not found).
int nt_device_path_to_dos_path(const char *device_path, char **result);
// No localized resource modules on this host: null and -1.
void *nt_load_resource_dll(const char *module, int debug);
int nt_get_resources_clsid(const char *name, char *buf);
int nt_is_terminal_server();
// On Windows 2000 and later the terminal-services test (mode: the
// administration flag), else mode 0 and nt_is_terminal_server.
int nt_has_wts_support(int *mode);
// A domain controller of the domain in a per-thread buffer of 65 bytes (null
// when there is none); 0 when the search fails, else 1.
int nt_get_any_dc(const char *domain, const char **name);
// A controller of the primary domain, empty when the computer is not a
// member; 0 on failure, else 1.
int nt_get_primary_dc_name(char *buf, size_t size);
int nt_is_terminal_client_network();

// The access list that named objects shared by every user's processes get:
// read and write for authenticated users, full control for the
// administrators and the local system account.
#define NT_GENERIC_READ 0x80000000u
#define NT_GENERIC_WRITE 0x40000000u
#define NT_GENERIC_ALL 0x10000000u
struct nt_shared_sd_t {
    uint32_t count;
    struct {
        uint32_t mask;
        unsigned char sid[68];
    } entries[3];
};
const nt_shared_sd_t *nt_get_shared_object_sd();

int nt_library_constant();
uint64_t nt_get_process_logon_id(int pid);
int nt_ob_has_global_prefix();
char *nt_get_error_string(unsigned code, int kind, size_t size, char *buf);
void nt_flush_identity_caches();
