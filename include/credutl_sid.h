// The 34-byte security identity, its conversions and text forms, and the
// account records and lookups that answer through the host-wide caches.
//
// Identity: {length, type, body[32]}; length counts the two head bytes and
// the body bytes in use.  A Unix identity has length 7: the id as a 32-bit
// big-endian number, then 1 for a user id or 2 for a group id.  An NT
// identity holds a Windows SID with its sub-authorities big-endian.
#pragma once

#include <cstddef>
#include <cstdint>

struct credutl_sid_t {
    uint8_t length;
    uint8_t type;
    uint8_t body[32];
};
static_assert(sizeof(credutl_sid_t) == 34);

enum : uint8_t {
    CREDUTL_SID_TYPE_NOBODY = 0, CREDUTL_SID_TYPE_DONTCARE = 1, CREDUTL_SID_TYPE_UNIX = 2,
    CREDUTL_SID_TYPE_NT = 3,
};
// Short names of the two id-carrying types.
enum : uint8_t { CREDUTL_SID_UNIX = 2, CREDUTL_SID_NT = 3 };
enum : uint8_t { CREDUTL_SID_UNIX_UID = 1, CREDUTL_SID_UNIX_GID = 2 };
enum : uint8_t { CREDUTL_UNIX_USER = 1, CREDUTL_UNIX_GROUP = 2 };
inline constexpr int CREDUTL_SID_HEAD = 2, CREDUTL_SID_BODY = 32,
                     CREDUTL_SID_MAX = CREDUTL_SID_HEAD + CREDUTL_SID_BODY;
inline constexpr int CREDUTL_SID_UNIX_LEN = 7;
// Text form, terminator included.
inline constexpr size_t CREDUTL_SID_STR_MAX = 185;
// Windows SID buffers of the callers.
inline constexpr size_t CREDUTL_NT_SID_BUF = 68;

// The two constant records.  Each also reads as its type byte, so that
// `sid->type == CREDUTL_SID_NOBODY` holds for every nobody record.
struct credutl_sid_const_t : credutl_sid_t {
    constexpr operator uint8_t() const { return type; }
};
inline constexpr credutl_sid_const_t CREDUTL_SID_NOBODY{{2, CREDUTL_SID_TYPE_NOBODY, {}}};
inline constexpr credutl_sid_const_t CREDUTL_SID_DONTCARE{{2, CREDUTL_SID_TYPE_DONTCARE, {}}};

typedef int32_t credutl_uid_t;
typedef int32_t credutl_gid_t;
inline constexpr credutl_uid_t CREDUTL_UID_NOBODY = -2, CREDUTL_UID_DONTCARE = -1;
inline constexpr credutl_gid_t CREDUTL_GID_NOBODY = -2, CREDUTL_GID_DONTCARE = -1;

// Windows SIDs in the operating system's layout.
typedef unsigned char credutl_nt_sid_t;

// ---- conversions ----
// NOBODY when the SID does not fit (33 bytes or more).
void credutl_nt_sid_to_sid(const credutl_nt_sid_t *sid, credutl_sid_t *out);
// 0 with the Windows SID in buf (zeroed first); nonzero, with buf zeroed,
// for a record that has no Windows form or does not fit size bytes.
int credutl_sid_to_nt_sid(const credutl_sid_t *sid, size_t size, credutl_nt_sid_t *buf);
void credutl_unix_uid_to_sid(credutl_uid_t id, credutl_sid_t *out);
void credutl_unix_gid_to_sid(credutl_gid_t id, credutl_sid_t *out);
// The id of a UNIX identity of that kind; -2 for anything else.
credutl_uid_t credutl_sid_to_unix_uid(const credutl_sid_t *sid);
credutl_gid_t credutl_sid_to_unix_gid(const credutl_sid_t *sid);
credutl_sid_t credutl_uid_to_sid(credutl_uid_t id);
credutl_sid_t credutl_gid_to_sid(credutl_gid_t id);
credutl_uid_t credutl_sid_to_uid(const credutl_sid_t *sid);
credutl_gid_t credutl_sid_to_gid(const credutl_sid_t *sid);

// Builders kept for callers of the short forms.
credutl_sid_t credutl_sid_nobody();
credutl_sid_t credutl_sid_dontcare();
credutl_sid_t credutl_sid_unix(uint32_t id, uint8_t kind);
// A Unix identity's id and kind; false for any other identity.
bool credutl_sid_unix_id(const credutl_sid_t *sid, uint32_t *id, uint8_t *kind);

// ---- comparison and hashing ----
// 1 when both length bytes are equal and the bytes they cover.
int credutl_sid_eq(const credutl_sid_t *a, const credutl_sid_t *b);
uint32_t credutl_sid_hash_fn(const void *sid);
int credutl_sid_keycmp_fn(const void *a, const void *b);

// ---- text forms ----
// The text form (at most 185 bytes with the terminator) into buf; buf.
char *credutl_sid_to_str(const credutl_sid_t *sid, char *buf);
char *credutl_sid_to_str_raw(const credutl_sid_t *sid, char *buf);
// 0 when text is one of the identity forms (sid filled), 1 otherwise.
int credutl_str_to_sid(const char *text, credutl_sid_t *sid);

// ---- account records ----
struct credutl_user_sid_t {
    const char *name;
    credutl_uid_t uid;
    union {
        credutl_sid_t sid;
        credutl_sid_t usid;
    };
};
struct credutl_group_sid_t {
    const char *name;
    credutl_gid_t gid;
    union {
        credutl_sid_t sid;
        credutl_sid_t gsid;
    };
};
// A user and its primary group: the user entry (name, uid, usid), the
// group entry (group_name, gid, gsid), full name and home directory.
struct credutl_passwd_sid_t {
    const char *name;         // "domain\name" where the directory qualifies it
    credutl_uid_t uid;
    credutl_sid_t usid;
    const char *group_name;
    credutl_gid_t gid;
    credutl_sid_t gsid;
    const char *full_name;
    const char *home_dir;
};
typedef credutl_passwd_sid_t credutl_passwd_t;
typedef credutl_group_sid_t credutl_group_t;

// ---- account lookups (through the host-wide caches) ----
// Records stay valid until the calling thread's next lookup of the same
// family; null when there is no such account.
credutl_passwd_sid_t *credutl_getpwnam(const char *name);
credutl_passwd_sid_t *credutl_getpwuid(credutl_uid_t uid);
credutl_passwd_sid_t *credutl_getpwsid(const credutl_sid_t *sid);
credutl_group_sid_t *credutl_getgrnam(const char *name);
credutl_group_sid_t *credutl_getgrgid(credutl_gid_t gid);
credutl_group_sid_t *credutl_getgrsid(const credutl_sid_t *sid);

// The current user's and primary group's identity, in a buffer of the
// calling thread; NOBODY when they cannot be had.
const credutl_sid_t *credutl_getusid();
const credutl_sid_t *credutl_getgsid();
// The process's groups: n == 0 asks for their number; otherwise up to |n|
// identities into out.  -1 on failure.
int credutl_getgroups(int n, credutl_sid_t *out);
