// The 34-byte security identity and the account lookups the runtime uses.
//
// Identity: {length, type, body[32]}; length counts the two head bytes and
// the body bytes in use.  A Unix identity has length 7: the id as a 32-bit
// big-endian number, then 1 for a user id or 2 for a group id.
//
// The account lookups here are interim: they answer from the host's user and
// group database until the account directory takes them over.
#pragma once

#include <cstddef>
#include <cstdint>

enum : uint8_t {
    CREDUTL_SID_NOBODY = 0, CREDUTL_SID_DONTCARE = 1, CREDUTL_SID_UNIX = 2,
    CREDUTL_SID_NT = 3,
};
inline constexpr int CREDUTL_SID_HEAD = 2, CREDUTL_SID_BODY = 32,
                     CREDUTL_SID_MAX = CREDUTL_SID_HEAD + CREDUTL_SID_BODY;
inline constexpr int CREDUTL_SID_UNIX_LEN = 7;
inline constexpr uint8_t CREDUTL_UNIX_USER = 1, CREDUTL_UNIX_GROUP = 2;
// Text form, terminator included.
inline constexpr size_t CREDUTL_SID_STR_MAX = 185;

struct credutl_sid_t {
    uint8_t length;
    uint8_t type;
    uint8_t body[CREDUTL_SID_BODY];
};
static_assert(sizeof(credutl_sid_t) == 34);

// Builders.
credutl_sid_t credutl_sid_nobody();
credutl_sid_t credutl_sid_dontcare();
credutl_sid_t credutl_sid_unix(uint32_t id, uint8_t kind);
// A Unix identity's id and kind; false for any other identity.
bool credutl_sid_unix_id(const credutl_sid_t *sid, uint32_t *id, uint8_t *kind);

// Non-zero when both length bytes are equal and the bytes they cover.
int credutl_sid_eq(const credutl_sid_t *a, const credutl_sid_t *b);
// The text form (at most 185 bytes with the terminator) into buf; buf.
char *credutl_sid_to_str(const credutl_sid_t *sid, char *buf);
// 0 when text is one of the forms credutl_sid_to_str writes (sid filled),
// non-zero otherwise.
int credutl_str_to_sid(const char *text, credutl_sid_t *sid);

// Account records.  Fields stay valid until the calling thread's next lookup
// of the same kind.
struct credutl_passwd_t {
    const char *name;         // "domain\name" where the directory qualifies it
    credutl_sid_t usid;
    credutl_sid_t gsid;       // primary group
    const char *full_name;
    const char *home_dir;
};
struct credutl_group_t {
    const char *name;
    credutl_sid_t gsid;
};

// The current user's and primary group's identity, in a buffer of the
// calling thread; NOBODY when they cannot be had.
const credutl_sid_t *credutl_getusid();
const credutl_sid_t *credutl_getgsid();
const credutl_passwd_t *credutl_getpwnam(const char *name);
const credutl_passwd_t *credutl_getpwsid(const credutl_sid_t *sid);
const credutl_group_t *credutl_getgrnam(const char *name);
const credutl_group_t *credutl_getgrsid(const credutl_sid_t *sid);
