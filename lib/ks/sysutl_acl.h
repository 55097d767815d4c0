// POSIX-style access lists over the DACLs of storage objects: entries with a
// tag, a qualifier and read/write/execute permissions, written to a path as
// a DACL of one fixed shape and read back from it.
//
// Every object handed out is a handle (sysutl_acl_t, sysutl_acl_entry_t,
// sysutl_acl_permset_t); reference handles (entries, permission sets) are
// freed with sysutl_acl_free like the list itself and die with their entry.
// Results: 0, an errno value (12, 22, 40) or a Win32 code (1336, 1338, ...).
#pragma once

#include "include/credutl_sid.h"

#include <cstdint>

struct sysutl_acl_handle;
typedef sysutl_acl_handle *sysutl_acl_t;
typedef sysutl_acl_handle *sysutl_acl_entry_t;
typedef sysutl_acl_handle *sysutl_acl_permset_t;

// Tags (the POSIX.1e draft values).
enum : int {
    SYSUTL_ACL_USER_OBJ = 0x01, SYSUTL_ACL_USER = 0x02, SYSUTL_ACL_GROUP_OBJ = 0x04,
    SYSUTL_ACL_GROUP = 0x08, SYSUTL_ACL_MASK = 0x10, SYSUTL_ACL_OTHER = 0x20,
};
// Permissions.
enum : int { SYSUTL_ACL_READ = 4, SYSUTL_ACL_WRITE = 2, SYSUTL_ACL_EXECUTE = 1 };
// Which entry sysutl_acl_get_entry returns.
enum : int { SYSUTL_ACL_FIRST_ENTRY = 0, SYSUTL_ACL_NEXT_ENTRY = 1 };

int sysutl_acl_init(int count, sysutl_acl_t *out);
// Frees a handle, or any other heap block the layer handed out (the text of
// sysutl_acl_to_text); *obj becomes null.
int sysutl_acl_free(void **obj);
int sysutl_acl_create_entry(sysutl_acl_t *acl, sysutl_acl_entry_t *out);
int sysutl_acl_delete_entry(sysutl_acl_t acl, sysutl_acl_entry_t entry);
int sysutl_acl_get_entry(sysutl_acl_t acl, int which, sysutl_acl_entry_t *out);
int sysutl_acl_get_tag_type(sysutl_acl_entry_t entry, int *out);
int sysutl_acl_set_tag_type(sysutl_acl_entry_t entry, int tag);
int sysutl_acl_get_qualifier(sysutl_acl_entry_t entry, credutl_sid_t *out);
int sysutl_acl_set_qualifier(sysutl_acl_entry_t entry, const credutl_sid_t *sid);
int sysutl_acl_get_permset(sysutl_acl_entry_t entry, sysutl_acl_permset_t *out);
int sysutl_acl_add_perm(sysutl_acl_permset_t permset, int perm);
int sysutl_acl_clear_perms(sysutl_acl_permset_t permset);
int sysutl_acl_check_perm(sysutl_acl_permset_t permset, int perm, int *out);
int sysutl_acl_valid(sysutl_acl_t acl, int *out);
int sysutl_acl_set_nt_sd(const char *path, int is_directory, sysutl_acl_t acl);
// The same on an object the caller holds (O_PATH will do): its list only.
int sysutl_acl_set_nt_sd_fd(int fd, int is_directory, sysutl_acl_t acl);
int sysutl_acl_set_file(const char *path, int type, sysutl_acl_t acl);
int sysutl_acl_get_file(const char *path, int type, sysutl_acl_t *out);
int sysutl_acl_to_text(sysutl_acl_t acl, int *length, char **out);
int sysutl_acl_eq(sysutl_acl_t a, sysutl_acl_t b, int *out);
int sysutl_acl_modify_perms(sysutl_acl_t *acl, int remove_mode, int add_mode);
int sysutl_acl_calc_mask(sysutl_acl_t *acl);
// Not supported on this platform: 40.
int sysutl_acl_from_text(const char *text, sysutl_acl_t *out);
int sysutl_acl_size(sysutl_acl_t acl, int *out);
int sysutl_acl_get_fd(int fd, sysutl_acl_t *out);
int sysutl_acl_set_fd(int fd, sysutl_acl_t acl);
int sysutl_acl_delete_perm(sysutl_acl_permset_t permset, int perm);
int sysutl_acl_set_permset(sysutl_acl_entry_t entry, sysutl_acl_permset_t permset);
