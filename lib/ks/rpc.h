// ONC RPC (RFC 5531) types shared by the client and the server side:
// the message, authentication fields and handles, call errors, counted
// address buffers and network configuration entries.
#pragma once

#include "lib/ks/xdr.h"

#include <cstdint>

#define KS_RPC_MSG_VERSION 2u
// Largest credential or verifier body.
#define KS_MAX_AUTH_BYTES 400u

// Authentication flavours.
enum {
    KS_AUTH_NONE = 0,
    KS_AUTH_UNIX = 1,
    KS_AUTH_SHORT = 2,
    AUTH_FLAVOUR_127 = 127,
};

// Authentication status (RFC 5531 auth_stat).
enum ks_auth_stat {
    KS_AUTH_OK = 0,
    KS_AUTH_BADCRED = 1,
    KS_AUTH_REJECTEDCRED = 2,
    KS_AUTH_BADVERF = 3,
    KS_AUTH_REJECTEDVERF = 4,
    KS_AUTH_TOOWEAK = 5,
};

enum { KS_CALL = 0, KS_REPLY = 1 };
enum { KS_MSG_ACCEPTED = 0, KS_MSG_DENIED = 1 };
enum {
    KS_SUCCESS = 0,
    KS_PROG_UNAVAIL = 1,
    KS_PROG_MISMATCH = 2,
    KS_PROC_UNAVAIL = 3,
    KS_GARBAGE_ARGS = 4,
    KS_SYSTEM_ERR = 5,
};
enum { KS_RPC_MISMATCH = 0, KS_AUTH_ERROR = 1 };

// Client call statuses (the ONC RPC client status set).
enum ks_clnt_stat {
    KS_RPC_SUCCESS = 0,
    KS_RPC_CANTENCODEARGS = 1,
    KS_RPC_CANTDECODERES = 2,
    KS_RPC_CANTSEND = 3,
    KS_RPC_CANTRECV = 4,
    KS_RPC_TIMEDOUT = 5,
    KS_RPC_VERSMISMATCH = 6,
    KS_RPC_AUTHERROR = 7,
    KS_RPC_PROGUNAVAIL = 8,
    KS_RPC_PROGVERSMISMATCH = 9,
    KS_RPC_PROCUNAVAIL = 10,
    KS_RPC_CANTDECODEARGS = 11,
    KS_RPC_SYSTEMERROR = 12,
    KS_RPC_UNKNOWNHOST = 13,
    KS_RPC_PMAPFAILURE = 14,
    KS_RPC_PROGNOTREGISTERED = 15,
    KS_RPC_FAILED = 16,
    KS_RPC_UNKNOWNPROTO = 17,
};

// An authentication field: flavour and a body of at most 400 bytes.
struct ks_opaque_auth {
    int32_t oa_flavor;
    char *oa_base;
    uint32_t oa_length;
};

struct ks_call_body {
    uint32_t cb_rpcvers;
    uint32_t cb_prog;
    uint32_t cb_vers;
    uint32_t cb_proc;
    ks_opaque_auth cb_cred;
    ks_opaque_auth cb_verf;
};

struct ks_accepted_reply {
    ks_opaque_auth ar_verf;
    int32_t ar_stat;
    union {
        struct {
            uint32_t low;
            uint32_t high;
        } AR_versions;
        struct {
            void *where;
            ks_xdrproc_t proc;
        } AR_results;
    } ru;
};

struct ks_rejected_reply {
    int32_t rj_stat;
    union {
        struct {
            uint32_t low;
            uint32_t high;
        } RJ_versions;
        int32_t RJ_why;
    } ru;
};

struct ks_reply_body {
    int32_t rp_stat;
    union {
        ks_accepted_reply RP_ar;
        ks_rejected_reply RP_dr;
    } ru;
};

struct ks_rpc_message_t {
    uint32_t rm_xid;
    int32_t rm_direction;
    union {
        ks_call_body RM_cmb;
        ks_reply_body RM_rmb;
    } ru;
};

// The error of one call.
struct ks_rpc_err_t {
    int32_t re_status;
    union {
        int32_t RE_errno;
        int32_t RE_why;
        struct {
            uint32_t low;
            uint32_t high;
        } RE_vers;
        struct {
            int32_t s1;
            int32_t s2;
        } RE_lb;
    } ru;
};

// A client's authentication handle.
struct ks_auth_t;
struct ks_auth_ops_t {
    void (*ah_nextverf)(ks_auth_t *);
    int (*ah_marshal)(ks_auth_t *, ks_xdr_t *);
    int (*ah_validate)(ks_auth_t *, ks_opaque_auth *);
    int (*ah_refresh)(ks_auth_t *);
    void (*ah_destroy)(ks_auth_t *);
};
struct ks_auth_t {
    ks_opaque_auth ah_cred;
    ks_opaque_auth ah_verf;
    unsigned char ah_key[8];
    const ks_auth_ops_t *ah_ops;
    void *ah_private;
};

// A counted buffer (addresses).
struct ks_netbuf {
    uint32_t maxlen;
    uint32_t len;
    void *buf;
};

// Network configuration entry.
enum {
    KS_NC_TPI_CLTS = 1,      // datagram
    KS_NC_TPI_COTS = 2,      // stream
    KS_NC_TPI_COTS_ORD = 3,  // ordered stream
    KS_NC_TPI_RAW = 4,
};
struct ks_netconfig {
    const char *nc_netid;
    uint32_t nc_semantics;
    uint32_t nc_flag;
    const char *nc_protofmly;
    const char *nc_proto;
    const char *nc_device;
    uint32_t nc_nlookups;
    char **nc_lookups;
    uint32_t nc_unused[8];
};
