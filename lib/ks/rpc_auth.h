// Authentication flavours: AUTH_NONE, AUTH_UNIX and flavour 127 (Windows
// security identifiers) on the client side, and the server's check that
// cooks a call's credential into the request's area.
#pragma once

#include "lib/ks/rpc.h"
#include "nt/lib/nt_sid.h"

#include <cstddef>
#include <cstdint>

struct ks_svc_req_t;

#define KS_AUTHUNIX_MAX_MACHNAME 255u
#define KS_AUTHUNIX_NGRPS 16u

// AUTH_UNIX credential body.
struct ks_authunix_parms {
    uint32_t aup_time;
    char *aup_machname;
    uint32_t aup_uid;
    uint32_t aup_gid;
    uint32_t aup_len;
    uint32_t *aup_gids;
};
int xdr_ks_authunix_parms(ks_xdr_t *xdrs, ks_authunix_parms *p);

// Windows security identifiers are the platform layer's (nt/lib/nt_sid.h);
// ks_sid_t is the name the RPC layer's callers know them by.  The wire form
// carries at most 8 sub-authorities.
#define KS_SID_MAX_SUB 8u
typedef nt_sid_t ks_sid_t;
int xdr_ks_sid(ks_xdr_t *xdrs, ks_sid_t **sidp);

// Flavour-127 credential body, in memory.
struct authnt_parms {
    uint32_t ant_time;
    char *ant_machname;
    ks_sid_t *ant_user;
    ks_sid_t *ant_group;
    uint32_t ant_len;  // groups; on decode into a set array, its capacity
    ks_sid_t **ant_groups;
};
int xdr_authnt_parms(ks_xdr_t *xdrs, authnt_parms *p);

// Client handles.
ks_auth_t *ks_authnone_create();
ks_auth_t *ks_authunix_create(const char *machname, uint32_t uid, uint32_t gid,
                              int len, const uint32_t *gids);
ks_auth_t *ks_authunix_create_default();
ks_auth_t *authnt_create(const char *machname, const ks_sid_t *user,
                         const ks_sid_t *group, int len, ks_sid_t *const *groups);
inline void ks_auth_destroy(ks_auth_t *a) { a->ah_ops->ah_destroy(a); }

// Server side.  The cooked-credential area of each call; its layout per
// flavour is a ks_authunix_parms or authnt_parms record followed by a
// 256-byte name buffer and the ids, group pointers and SIDs.  It is sized
// for 8-byte pointers.
#define KS_SVC_COOKED_AREA 3072u
#define KS_AUTHNT_MAX_GROUP_PTRS 330u

typedef int (*ks_svc_auth_check_t)(ks_svc_req_t *rqst, ks_rpc_message_t *msg);
// Result: an authentication status.
int _ks_authenticate(ks_svc_req_t *rqst, ks_rpc_message_t *msg);
int _ks_svcauth_unix(ks_svc_req_t *rqst, ks_rpc_message_t *msg);
int _ks_svcauth_nt(ks_svc_req_t *rqst, ks_rpc_message_t *msg);
// 1 for a built-in or already registered flavour, 0 after registering,
// -1 when memory is short.
int ks_svc_auth_reg(int flavour, ks_svc_auth_check_t check);
