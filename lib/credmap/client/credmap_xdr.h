// Wire types of the credential-mapping protocol (program 390521, version 1)
// and their XDR routines.  Every routine encodes, decodes or frees by the
// stream's operation and returns 1, or 0 as soon as one field fails.
//
// A reply body follows its header only when the status is 0, except for
// the types marked "always".  The uniquifier travels as ONE signed unit
// (orvo_xdr_int64).  Decoded strings and arrays are released by the free
// direction of the routine that made them.
#pragma once

#include "include/tbs_status.h"
#include "lib/ks/credutl.h"
#include "lib/ks/xdr.h"

#include <cstddef>
#include <cstdint>

inline constexpr uint32_t CREDMAP_PROGRAM = 390521, CREDMAP_VERSION = 1;
// The version the contact call sends, and the format of the lookups.
inline constexpr uint32_t CREDMAP_CONTACT_VERSION = 3, CREDMAP_FORMAT = 7;
// Attribute bit: the server handles SIDs of the NT type.
inline constexpr uint32_t CREDMAP_ATTR_NT_SIDS = 0x2;
// Names the protocol bounds.
inline constexpr uint32_t CREDMAP_NAME_MAX = 1023;

// The procedures: X(number, name, request, reply).
#define CREDMAP_PROC_TABLE(X)                                                                  \
    X(1, CONTACT, credmap_contact_req_t, credmap_contact_reply_t)                              \
    X(2, EXIT, credmap_null_req_t, credmap_null_reply_t)                                       \
    X(3, SVR_GET_CREDENTIALS, credmap_svr_get_credentials_req_t,                               \
      credmap_svr_get_credentials_reply_t)                                                     \
    X(4, LOOKUP_STRING_CREDENTIALS, credmap_lookup_string_credentials_req_t,                   \
      credmap_svr_get_credentials_reply_t)                                                     \
    X(6, LOOKUP_USER_SID, credmap_lookup_user_sid_req_t, credmap_lookup_user_sid_reply_t)      \
    X(7, LOOKUP_DOMAIN_SID, credmap_lookup_user_sid_req_t, credmap_lookup_user_sid_reply_t)    \
    X(12, LOOKUP_USER_SID_CREDENTIALS, credmap_lookup_user_sid_credentials_req_t,              \
      credmap_lookup_user_sid_credentials_reply_t)                                             \
    X(13, SVR_GETPWNAM, credmap_lookup_user_sid_credentials_req_t, credmap_svr_getpwnam_reply_t) \
    X(14, SVR_GETPWUID, credmap_svr_getpwuid_req_t, credmap_svr_getpwnam_reply_t)              \
    X(15, SVR_GETPWSID, credmap_svr_getpwsid_req_t, credmap_svr_getpwnam_reply_t)              \
    X(16, SVR_GETGRNAM, credmap_lookup_user_sid_credentials_req_t, credmap_svr_getgrnam_reply_t) \
    X(17, SVR_GETGRGID, credmap_svr_getgrgid_req_t, credmap_svr_getgrnam_reply_t)              \
    X(18, SVR_GETGRSID, credmap_svr_getpwsid_req_t, credmap_svr_getgrnam_reply_t)              \
    X(21, LOOKUP_CREDENTIALS, credmap_lookup_credentials_req_t,                                \
      credmap_lookup_credentials_reply_t)                                                      \
    X(22, LOOKUP_STRING_CREDENTIALS_SID, credmap_lookup_string_credentials_sid_req_t,          \
      credmap_lookup_string_credentials_sid_reply_t)                                           \
    X(23, LOOKUP_SID_CREDENTIALS, credmap_lookup_sid_credentials_req_t,                        \
      credmap_lookup_credentials_reply_t)                                                      \
    X(24, LOOKUP_WHOLE_STRING_CREDENTIALS, credmap_lookup_whole_string_credentials_req_t,      \
      credmap_lookup_whole_string_credentials_reply_t)

enum credmap_proc_t : uint32_t {
#define CREDMAP_X(n, name, req, rep) CREDMAP_PROC_##name = n,
    CREDMAP_PROC_TABLE(CREDMAP_X)
#undef CREDMAP_X
};

// ---- headers ----
struct credmap_hdr_req_t {
    int64_t uniquifier;  // one unit on the wire
    uint32_t sequence;
};
struct credmap_hdr_reply_t {
    uint32_t sequence;
    tbs_status_t status;
};
struct credmap_null_req_t { credmap_hdr_req_t hdr; };
struct credmap_null_reply_t { credmap_hdr_reply_t hdr; };

// ---- requests ----
struct credmap_contact_req_t { credmap_hdr_req_t hdr; uint32_t version; };
struct credmap_svr_get_credentials_req_t { credmap_hdr_req_t hdr; char *name; };  // at most 1023
struct credmap_lookup_string_credentials_req_t {
    credmap_hdr_req_t hdr;
    credutl_string_credentials_t credentials;
};
struct credmap_lookup_user_sid_req_t {
    credmap_hdr_req_t hdr;
    char *name;  // at most 1023
    int32_t selector;
};
struct credmap_lookup_user_sid_credentials_req_t { credmap_hdr_req_t hdr; char *name; };  // no maximum
struct credmap_svr_getpwuid_req_t { credmap_hdr_req_t hdr; credutl_uid_t uid; };
struct credmap_svr_getpwsid_req_t { credmap_hdr_req_t hdr; credutl_sid_t sid; };
struct credmap_svr_getgrgid_req_t { credmap_hdr_req_t hdr; credutl_gid_t gid; };
struct credmap_lookup_credentials_req_t {
    credmap_hdr_req_t hdr;
    uint32_t format;
    credutl_credentials_t credentials;
};
struct credmap_lookup_string_credentials_sid_req_t {
    credmap_hdr_req_t hdr;
    uint32_t format;
    credutl_string_credentials_t credentials;
};
struct credmap_lookup_sid_credentials_req_t {
    credmap_hdr_req_t hdr;
    uint32_t format;
    credutl_sid_credentials_t credentials;
};
struct credmap_lookup_whole_string_credentials_req_t {
    credmap_hdr_req_t hdr;
    uint32_t format;
    credutl_whole_string_credentials_t credentials;
};

// ---- replies ----
struct credmap_contact_reply_t {  // always
    credmap_hdr_reply_t hdr;
    uint32_t version;
    uint32_t attributes;
};
struct credmap_svr_get_credentials_reply_t {  // always
    credmap_hdr_reply_t hdr;
    credutl_credentials_t credentials;
};
struct credmap_lookup_user_sid_reply_t {  // always
    credmap_hdr_reply_t hdr;
    char *text;  // at most 1023
};
// A user, its primary group and its groups; the array has `count` entries.
struct credmap_user_sid_credentials_t {
    credutl_user_sid_t user;
    credutl_group_sid_t group;
    uint32_t count;
    credutl_group_sid_t *groups;
};
struct credmap_lookup_user_sid_credentials_reply_t {
    credmap_hdr_reply_t hdr;
    credmap_user_sid_credentials_t record;
};
struct credmap_svr_getpwnam_reply_t { credmap_hdr_reply_t hdr; credutl_passwd_sid_t entry; };
struct credmap_svr_getgrnam_reply_t { credmap_hdr_reply_t hdr; credutl_group_sid_t group; };
struct credmap_lookup_credentials_reply_t {  // always
    credmap_hdr_reply_t hdr;
    credutl_string_credentials_t credentials;
};
struct credmap_lookup_string_credentials_sid_reply_t {
    credmap_hdr_reply_t hdr;
    credutl_sid_credentials_t credentials;
};
struct credmap_lookup_whole_string_credentials_reply_t {
    credmap_hdr_reply_t hdr;
    credutl_whole_credentials_t credentials;
};

int xdr_credmap_hdr_req_t(ks_xdr_t *x, credmap_hdr_req_t *p);
int xdr_credmap_hdr_reply_t(ks_xdr_t *x, credmap_hdr_reply_t *p);
int xdr_credmap_null_req_t(ks_xdr_t *x, credmap_null_req_t *p);
int xdr_credmap_null_reply_t(ks_xdr_t *x, credmap_null_reply_t *p);
// The group array counts its entries in its first unit; the array grows
// only as entries arrive, so the count never sizes more than the bytes hold.
int xdr_credmap_user_sid_credentials_t(ks_xdr_t *x, credmap_user_sid_credentials_t *p);

#define CREDMAP_X(n, name, req, rep)                 \
    int xdr_##req(ks_xdr_t *x, req *p);              \
    int xdr_##rep(ks_xdr_t *x, rep *p);
CREDMAP_PROC_TABLE(CREDMAP_X)
#undef CREDMAP_X

// Decodes a request (reply 0) or reply (reply 1) body of the procedure
// from the bytes and frees what it made: 1 when the bytes decode, 0 when
// they do not or the procedure is unknown.  Every decode of the protocol
// in one call on a buffer.
int credmap_decode_bytes(uint32_t proc, int reply, const void *bytes, size_t length);
