// The file-transfer protocol's records.
#include "lib/kvfs/client/kvfs_xdr.h"

#include "lib/ks/xdr_rt.h"
#include "lib/tbs/tbs_xdr.h"

// Codes each message record as a chain of field routines joined by &&, so the order of the calls
// is the order on the wire and the first field that fails ends the record with 0. Each message
// starts with its header routine, and the two replies with an optional file-status record take the
// status from that header to decide whether more follows.
int xdr_kvfs_hdr_req_t(ks_xdr_t *x, kvfs_hdr_req_t *p) {
    return xdr_int64_t(x, &p->stamp) && xdr_u_int32_t(x, &p->sequence);
}
int xdr_kvfs_hdr_reply_t(ks_xdr_t *x, kvfs_hdr_reply_t *p) {
    return xdr_u_int32_t(x, &p->sequence) && xdr_int32_t(x, &p->status);
}
int xdr_kvfs_null_req_t(ks_xdr_t *x, kvfs_null_req_t *p) { return xdr_kvfs_hdr_req_t(x, &p->hdr); }
int xdr_kvfs_null_reply_t(ks_xdr_t *x, kvfs_null_reply_t *p) {
    return xdr_kvfs_hdr_reply_t(x, &p->hdr);
}
int xdr_kvfs_contact_req_t(ks_xdr_t *x, kvfs_contact_req_t *p) {
    return xdr_kvfs_hdr_req_t(x, &p->hdr) && xdr_u_int32_t(x, &p->version) &&
           xdr_tbs_uuid_t(x, &p->uuid);
}
int xdr_kvfs_contact_reply_t(ks_xdr_t *x, kvfs_contact_reply_t *p) {
    return xdr_kvfs_hdr_reply_t(x, &p->hdr) && xdr_u_int32_t(x, &p->server_version) &&
           xdr_u_int32_t(x, &p->sharing);
}
int xdr_kvfs_retrieve_req_t(ks_xdr_t *x, kvfs_retrieve_req_t *p) {
    return xdr_kvfs_hdr_req_t(x, &p->hdr) && xdr_ks_canon_pname_p_t(x, &p->pname);
}
// The header goes first because the test needs its status: on decode it has just been filled in,
// on encode the caller must have set it. A status of 1063 ends the record there, successfully, and
// leaves fstat untouched.
int xdr_kvfs_retrieve_reply_t(ks_xdr_t *x, kvfs_retrieve_reply_t *p) {
    return xdr_kvfs_hdr_reply_t(x, &p->hdr) &&
           (p->hdr.status != 0 || xdr_tbs_fstat_db_t(x, &p->fstat));
}
int xdr_kvfs_store_req_t(ks_xdr_t *x, kvfs_store_req_t *p) {
    return xdr_kvfs_hdr_req_t(x, &p->hdr) && xdr_ks_canon_pname_p_t(x, &p->pname) &&
           xdr_tbs_fstat_db_t(x, &p->fstat);
}
int xdr_kvfs_store_reply_t(ks_xdr_t *x, kvfs_store_reply_t *p) {
    return xdr_kvfs_hdr_reply_t(x, &p->hdr);
}
int xdr_kvfs_get_fstat_req_t(ks_xdr_t *x, kvfs_get_fstat_req_t *p) {
    return xdr_kvfs_hdr_req_t(x, &p->hdr) && xdr_int32_t(x, &p->flag) &&
           xdr_ks_canon_pname_p_t(x, &p->pname);
}
int xdr_kvfs_get_fstat_reply_t(ks_xdr_t *x, kvfs_get_fstat_reply_t *p) {
    return xdr_kvfs_hdr_reply_t(x, &p->hdr) &&
           (p->hdr.status != 0 || xdr_tbs_fstat_db_t(x, &p->fstat));
}
