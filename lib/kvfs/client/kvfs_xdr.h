// The records of the file-transfer protocol (program 390527, or 390528
// for the unshared server; version 1; TCP) and their XDR routines.
//
// Every request starts with kvfs_hdr_req_t (64-bit client stamp as two
// words, high first; sequence number), every reply with kvfs_hdr_reply_t
// (the request's sequence number; status).  The retrieve and file-status
// replies carry their file-status record only when the status is 0; the
// contact reply's fields always follow.  Pathnames are a signed length and
// the bytes (no more than the record holds), decoded into an allocation
// that free releases; xferd bounds the local path it makes at 1024 bytes.
#pragma once

#include <cstdint>

#include "include/tbs_status.h"
#include "include/tbs_types.h"
#include "include/tbs_uuid.h"
#include "lib/ks/xdr.h"

inline constexpr uint32_t KVFS_PROG = 390527;
inline constexpr uint32_t KVFS_PROG_UNSHARED = 390528;
inline constexpr uint32_t KVFS_VERS = 1;
inline constexpr uint32_t KVFS_PROTOCOL_VERSION = 3;
inline constexpr uint32_t KVFS_NUM_PROCS = 9;

enum : uint32_t {
    KVFS_NULL = 0,
    KVFS_CONTACT = 1,
    KVFS_SERVER_EXIT = 2,
    KVFS_SEND_FILE = 6,
    KVFS_RECEIVE_FILE = 7,
    KVFS_GET_FSTAT = 8,
};

struct kvfs_hdr_req_t {
    int64_t stamp;
    uint32_t sequence;
};
struct kvfs_hdr_reply_t {
    uint32_t sequence;
    int32_t status;
};
struct kvfs_null_req_t {
    kvfs_hdr_req_t hdr;
};
struct kvfs_null_reply_t {
    kvfs_hdr_reply_t hdr;
};
struct kvfs_contact_req_t {
    kvfs_hdr_req_t hdr;
    uint32_t version;
    tbs_uuid_t uuid;
};
struct kvfs_contact_reply_t {
    kvfs_hdr_reply_t hdr;
    uint32_t server_version;
    uint32_t sharing;
};
struct kvfs_retrieve_req_t {
    kvfs_hdr_req_t hdr;
    char *pname;
};
struct kvfs_retrieve_reply_t {
    kvfs_hdr_reply_t hdr;
    tbs_fstat_db_t fstat;
};
struct kvfs_store_req_t {
    kvfs_hdr_req_t hdr;
    char *pname;
    tbs_fstat_db_t fstat;
};
struct kvfs_store_reply_t {
    kvfs_hdr_reply_t hdr;
};
struct kvfs_get_fstat_req_t {
    kvfs_hdr_req_t hdr;
    int32_t flag;
    char *pname;
};
struct kvfs_get_fstat_reply_t {
    kvfs_hdr_reply_t hdr;
    tbs_fstat_db_t fstat;
};

int xdr_kvfs_hdr_req_t(ks_xdr_t *x, kvfs_hdr_req_t *p);
int xdr_kvfs_hdr_reply_t(ks_xdr_t *x, kvfs_hdr_reply_t *p);
int xdr_kvfs_null_req_t(ks_xdr_t *x, kvfs_null_req_t *p);
int xdr_kvfs_null_reply_t(ks_xdr_t *x, kvfs_null_reply_t *p);
int xdr_kvfs_contact_req_t(ks_xdr_t *x, kvfs_contact_req_t *p);
int xdr_kvfs_contact_reply_t(ks_xdr_t *x, kvfs_contact_reply_t *p);
int xdr_kvfs_retrieve_req_t(ks_xdr_t *x, kvfs_retrieve_req_t *p);
int xdr_kvfs_retrieve_reply_t(ks_xdr_t *x, kvfs_retrieve_reply_t *p);
int xdr_kvfs_store_req_t(ks_xdr_t *x, kvfs_store_req_t *p);
int xdr_kvfs_store_reply_t(ks_xdr_t *x, kvfs_store_reply_t *p);
int xdr_kvfs_get_fstat_req_t(ks_xdr_t *x, kvfs_get_fstat_req_t *p);
int xdr_kvfs_get_fstat_reply_t(ks_xdr_t *x, kvfs_get_fstat_reply_t *p);
