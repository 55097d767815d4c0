// Storage security: the identity of a storage directory (identity.sd,
// groups.sd, new.owner), the descriptors that carry owner, group and mode
// bits of storage objects, the operations that create, protect, check and
// remove those objects and trees, and the completion of owner changes.
//
// Results are errno values in the status numbering (0 success) unless a
// comment says Win32 code.  Messages come from the module's table.
//
// Storage security (server_id_nt, sysutl_acl).
//
// - A storage object's owner, group and mode bits live in its security
//   descriptor (the host stand-in platform/filesec keeps one per object)
//   in the ten-entry layout of server_build_sd; server_parse_sd also reads the
//   older layout.  The NETWORK deny entry is written while network write is
//   off and the group may not write.
// - A storage directory's identity: the directory's own descriptor,
//   identity.sd (owner, group, DACL of the directory layout) and groups.sd
//   (one zero-mask entry per supplementary group, at most 32), both stored as
//   self-relative descriptors and left 0444; identity.sd's owner and group win
//   over groups.sd's.  groups.sd is 0666 only while adding groups is allowed.
// - An owner change the process cannot finish leaves new.owner ("DOMAIN\name
//   S-1-..."); server_take_ownership by the new owner ends it. The file counts
//   only when its descriptor names the new owner, and its Linux owner is the
//   account that wrote it and owns the directory.
// - POSIX-style ACLs are written in one DACL shape (NETWORK deny, product
//   group, USER_OBJ, USERs, GROUP_OBJ, GROUPs, OTHER) and read back reversed.
//   sysutl_acl_modify_perms visits entries and changes nothing.
// - Descriptors built here belong to the caller (server_sd_free); ACL handles,
//   entry and permission-set references are freed with sysutl_acl_free.
// - One object from look to change: an operation opens its pathname once
//   without following a link (O_PATH, O_NOFOLLOW) and reads and writes the
//   attributes, descriptor, owner and mode through that descriptor.  The _fd
//   forms take a descriptor the caller holds (O_PATH will do) and name it in
//   messages by its path; the _at forms create or remove an entry of the
//   directory open on dir (AT_FDCWD: a pathname) by name, a directory's
//   tree opened level by level below its parent's descriptor, never
//   following a link.
#pragma once

#include "platform/secdesc.h"
#include "include/credutl_sid.h"
#include "lib/ks/credutl.h"
#include "lib/ks/sysutl_acl.h"

#include <cstddef>
#include <cstdint>
#include <vector>

struct imsg_msg_table_t;
const imsg_msg_table_t *_server_id_nt_ks_msg_table_adr();  // "server_id_nt", set 17

typedef unsigned char server_sid_t;  // a Windows SID in the system's layout
typedef host_sd_t server_sd_t;

// Access masks of the storage layout.
inline constexpr uint32_t SERVER_READ = 0x120089, SERVER_WRITE = 0x120116,
                          SERVER_OWNER_WRITE = 0x130116, SERVER_EXECUTE = 0x1200A0,
                          SERVER_OWNER_ALWAYS = 0xC0000, SERVER_FULL_ACCESS = 0x1F01FF,
                          SERVER_NETWORK_DENIED = 0x10116;

// Owner, group and the three masks of a storage object.
struct server_prot_t {
    std::vector<uint8_t> owner, group;  // SIDs
    uint32_t owner_mask = 0, group_mask = 0, other_mask = 0;
    uint8_t owner_is_sd_owner = 0, group_is_sd_group = 0, group_writable = 0;
};

// Flags of server_set_ids_flag and server_save_ids_flag.
enum : int { SERVER_IDS_GROUP_WRITE_MODE = 1, SERVER_IDS_GROUP_WRITABLE = 2 };

// ---- descriptors of storage objects (Win32 codes) ----
unsigned server_get_file_sd(const char *path, server_sd_t **out);
void server_sd_free(server_sd_t *sd);
int server_enable_network_write(int value);
int server_network_write_enabled();
int server_remove_network_denied_ace(const char *path);
int server_mode_to_prot(server_prot_t *prot, int mode);
int server_prot_to_mode(const server_prot_t *prot);
unsigned server_build_sd(const server_prot_t *prot, const server_sid_t *sd_owner, int is_dir,
                         const server_sid_t *process_group, server_sd_t **out);
unsigned server_parse_sd(const server_sd_t *sd, int is_dir, const server_sid_t *process_group,
                         server_prot_t *out, int *msg_index);
unsigned assign_owner(const server_sid_t *owner, const char *path);
int server_grant_full_access(const server_sid_t *a, const server_sid_t *b, const char *path);

// ---- identity of a storage directory ----
int server_get_ids(const char *dir, credutl_sid_credentials_t *out);
int server_set_ids(const char *dir, const credutl_sid_credentials_t *ids);
int server_set_ids_flag(const char *dir, const credutl_sid_credentials_t *ids, int flags);
int server_save_ids(const char *dir);
int server_save_ids_flag(const char *dir, int flags);
int server_add_group_id(const char *dir, const credutl_sid_t *group);
int server_remove_group_id(const char *dir, const credutl_sid_t *group);
int server_allow_add_group_id(const char *dir, int allow);
void server_advice_impersonation();
int server_establish_identity_substituted();
int server_establish_nonpriv_identity();

// Used by the storage operations and the owner changes.  Win32 codes unless
// noted.
unsigned server_read_sd_file(const char *path, server_sd_t **out);
unsigned server_write_sd_file(const char *path, const server_sd_t *sd);
unsigned server_build_groups_sd(const server_sid_t *owner, const server_sid_t *group,
                                const std::vector<std::vector<uint8_t>> &groups,
                                server_sd_t **out);
unsigned server_parse_groups_sd(const server_sd_t *sd, const server_sid_t *process_group,
                                std::vector<uint8_t> *owner, std::vector<uint8_t> *group,
                                std::vector<std::vector<uint8_t>> *groups);
unsigned server_read_ids(int *mode, const char *dir, const server_sid_t *process_group,
                         credutl_sid_credentials_t *out);
int server_write_ids(const char *dir, const server_sid_t *process_group,
                     const credutl_sid_credentials_t *ids, int flags);  // errno
int server_write_new_owner(const server_sid_t *process_group, const char *dir,
                           const credutl_sid_credentials_t *working,
                           const credutl_sid_credentials_t *ids);  // errno
int server_remove_new_owner(const char *dir);                       // errno

// ---- storage objects ----
int server_create_fsobj(const char *path, const credutl_sid_credentials_t *ids, int mode, int is_dir);
int server_create_fsobj_acl(const char *path, const credutl_sid_credentials_t *ids, int mode,
                            sysutl_acl_t acl, int is_dir);
int server_protect_fsobj(const char *path, const credutl_sid_credentials_t *ids, int clear, int set);
int server_protect_fsobj_acl(const char *path, const credutl_sid_credentials_t *ids, int clear,
                             int set, int acl_flag, sysutl_acl_t acl);
int server_protect_fsobj_acl_fd(int fd, const credutl_sid_credentials_t *ids, int clear, int set,
                                int acl_flag, sysutl_acl_t acl);
int server_get_fsobj_protections(const char *path, int quiet, credutl_sid_credentials_t *ids,
                                 int *mode);
int server_get_fsobj_protections_fd(int fd, int quiet, credutl_sid_credentials_t *ids, int *mode);
int server_check_fsobj_protections(const char *path, const credutl_sid_credentials_t *ids,
                                   int mode, int *ok, char **report);
int server_check_fsobj_protections_acl(const char *path, const credutl_sid_credentials_t *ids,
                                       int mode, sysutl_acl_t acl, int *ok, char **report);
int server_check_fsobj_protections_acl_fd(int fd, const credutl_sid_credentials_t *ids, int mode,
                                          sysutl_acl_t acl, int *ok, char **report);
int server_check_fsobj_access(const char *path, const credutl_sid_credentials_t *creds, int read,
                              int *allowed);
int server_check_fsobj_access_fd(int fd, const credutl_sid_credentials_t *creds, int read,
                                 int *allowed);
int server_check_fsobj_access_acl(const char *path, const credutl_whole_credentials_t *creds,
                                  int read, int *allowed);
int server_check_fsobj_access_acl_fd(int fd, const credutl_whole_credentials_t *creds, int read,
                                     int *allowed);
int server_remove_fsobj(const char *path);
int server_remove_fsobj_at(int dir, const char *name);
int server_remove_tree(const char *path, unsigned flags);
int server_remove_tree_at(int dir, const char *name, unsigned flags);
int server_protect_tree(const char *path, const credutl_sid_credentials_t *dir_ids,
                        const credutl_sid_credentials_t *file_ids, int dir_clear, int dir_set,
                        int file_clear, int file_set, int quiet);
int server_validate_hostname(const char *dir, char *buf);
int server_create_hostname_file(const char *dir, const char *host,
                                const credutl_sid_credentials_t *ids);

int server_create_fsobj_sd(const char *path, const credutl_sid_credentials_t *ids, int mode,
                           int is_dir, const server_sid_t *process_group);
int server_create_fsobj_sd_at(int dir, const char *name, const credutl_sid_credentials_t *ids,
                              int mode, int is_dir, const server_sid_t *process_group);
int server_protect_fsobj_sd(const char *path, const credutl_sid_credentials_t *ids, int clear,
                            int set, const server_sid_t *process_group);
int server_get_fsobj_prot(int *mode, const char *path, int quiet,
                          const server_sid_t *process_group, credutl_sid_credentials_t *ids);
unsigned server_unlink_fsobj(const char *path);  // Win32 code

// ---- owner changes and the server process group ----
int server_take_ownership(const char *dir, int *taken);
int server_replace_server_process_group(const char *dir, const credutl_sid_t *old_group,
                                        const credutl_sid_t *new_group);
unsigned server_get_process_group(const char *dir, server_sid_t *buf, size_t size);
