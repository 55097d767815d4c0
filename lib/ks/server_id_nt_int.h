// Helpers shared by the storage-security modules.
#pragma once

#include "lib/ks/server_id_nt.h"

#include "include/ks_errno.h"
#include "lib/ks/fileutl.h"
#include "lib/ks/imsg.h"

#include <mutex>

#include <string>
#include <vector>

namespace srv {

using sid_v = std::vector<uint8_t>;

// Indexes of the module's messages.
enum : int {
    M_SEC_READ = 2, M_CANT_TELL_ACL = 9, M_GET_SD = 10, M_SET_ACL = 12, M_OWNER = 13,
    M_SET_OWNER = 14, M_GROUP = 15, M_GROUPS = 17, M_BUILD_SD = 18, M_GET_ATTR = 19,
    M_SET_ATTR = 20, M_USER_SID = 21, M_OUT_OF_SYNCH = 26, M_UNKNOWN_STYLE = 27,
    M_MKDIR = 28, M_CREATE = 29, M_REMOVE = 30, M_WRONG = 34, M_EXPECTED = 35,
    M_ACTUAL = 36, M_PROT_LINES = 37, M_EXPECTED_OWN = 38, M_ACTUAL_OWN = 39,
    M_OWN_LINES = 40, M_NEEDS_RO = 41, M_NO_RO = 42, M_UNKNOWN = 43, M_RELOGIN = 44,
    M_NO_GROUP = 45, M_ACE_TYPE = 49, M_PARSE = 50, M_CREATOR = 52,
    M_CREATE_SEC = 7, M_WRITE_SEC = 8, M_READ_OWNERSHIP = 57, M_CORRUPT_OWNERSHIP = 58,
    M_CONVERT = 59, M_MISPROTECTED = 60, M_PROTECTING = 61, M_ABSPATH = 62,
    M_TOO_MANY = 63, M_ALREADY = 64, M_NOT_THERE = 65, M_GET_FS_ACL = 67, M_SHOW_ACL = 68,
};

const imsg_msg_table_t *table();
void print(int type, int index, ...);

sid_v of(const server_sid_t *sid);  // empty for null or a bad SID
inline const server_sid_t *ptr(const sid_v &s) { return s.empty() ? nullptr : s.data(); }
// The well-known SIDs (numbers of nt_get_enum_sid).
sid_v everyone();
sid_v creator_owner();
sid_v administrators();
sid_v network();
sid_v null_sid();
sid_v product_group();  // empty when there is none
// The process's user (empty when it cannot be had).
sid_v process_user();
// NOBODY and DONTCARE give the null SID; an identity with no Windows form
// gives an empty SID.
sid_v nt_of(const credutl_sid_t *sid);
credutl_sid_t cred_of(const sid_v &sid);
bool is_group(const sid_v &sid);

// Texts of errors, in a buffer of the calling thread.
const char *win_text(unsigned code);
inline const char *errno_text(int e) { return imsg_strerror(e); }
inline int to_errno(unsigned code) { return ks_errno_from_win32(code); }

// 0 with *is_dir, or the Win32 code of the failing lstat.
unsigned attributes(const char *path, bool *is_dir, bool *readonly, bool *is_link = nullptr);
// 1 keeps ACLs, 0 does not, -1 cannot be told.
int volume_acl(const char *path);

// A storage object held from look to change: a descriptor (O_PATH will
// do) and the name its messages show.  Every step of an operation goes
// through the descriptor, so a name swapped meanwhile changes nothing else.
struct obj {
    int fd = -1;
    const char *name = "";
};
// The object of an entry of dir (AT_FDCWD: a pathname), opened once
// without following a link; error is the Win32 code of a failed open.
struct held {
    int fd = -1;
    unsigned error = 0;
    held(int dir, const char *name);
    ~held();
    held(const held &) = delete;
    held &operator=(const held &) = delete;
};
// The path that names an entry of dir in messages.
std::string shown_at(int dir, const char *name);
// The attributes of a held object: 0, or the Win32 code of its fstat.
unsigned attributes(int fd, bool *is_dir, bool *readonly, bool *is_link = nullptr);
// volume_acl of the file system holding a held object.
int volume_acl(int fd);
unsigned get_file_sd(int fd, server_sd_t **out);
unsigned assign_owner(const server_sid_t *owner, const obj &o);
int grant_full_access(const server_sid_t *a, const server_sid_t *b, const obj &o);
// The POSIX-style list of a held object (sysutl_acl_get_file's answers).
int acl_of(int fd, sysutl_acl_t *out);
std::string join(const char *dir, const char *leaf);

// The mutex of the module's process-wide flags.
std::mutex &flags_mutex();

// A tree walk that never follows a link and leaves out objects of another
// file system; step runs at the time when names (directories before or
// after their contents).  The first error a step records in first_error
// becomes errno when the walk fails without one.
struct tree_walk {
    dev_t dev = 0;
    int first_error = 0;
};
// The absolute form of a walked path into abs; false (message 62 printed,
// the error recorded) when it has none.
bool absolute(const char *path, char *abs, size_t size, tree_walk *w);
int walk_tree(const char *root, unsigned when, tree_walk *w, fileutl_walk_fn_t step, void *user,
              unsigned flags);

}  // namespace srv
