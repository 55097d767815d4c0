// XDR of the protocol's own wire types.
#include "lib/recordd/dbrpc_types.h"

#include "lib/ks/xdr_rt.h"
#include "lib/recordd/dbrpc_support.h"

namespace {

// An optional member through its pointer (present flag, then the value).
template <class T, auto Fn>
int opt(ks_xdr_t *x, T **p) {
    // T gives the size to allocate on decode and Fn codes the value. The casts hide a mismatch
    // from the compiler, so both must name the same type.
    return xdr_zq_pointer(x, reinterpret_cast<void **>(p), sizeof(T), xdr_zq_proc<Fn>, nullptr);
}

}  // namespace

int xdr_db_status_t(ks_xdr_t *x, db_status_t *v) { return xdr_enum(x, v); }
int xdr_dbrpc_dbid_t(ks_xdr_t *x, dbrpc_dbid_t *v) { return xdr_u_int32_t(x, v); }
int xdr_dbrpc_iter_handle_t(ks_xdr_t *x, dbrpc_iter_handle_t *v) { return xdr_u_int32_t(x, v); }
int xdr_dbrpc_dump_handle_t(ks_xdr_t *x, dbrpc_dump_handle_t *v) { return xdr_u_int32_t(x, v); }
int xdr_dbrpc_load_handle_t(ks_xdr_t *x, dbrpc_load_handle_t *v) { return xdr_u_int32_t(x, v); }
int xdr_dbrpc_bytes_value_ref_t(ks_xdr_t *x, dbrpc_bytes_value_ref_t *v) {
    return xdr_u_int32_t(x, v);
}
int xdr_dbrpc_attr_bound_kind_t(ks_xdr_t *x, dbrpc_attr_bound_kind_t *v) { return xdr_enum(x, v); }
int xdr_dbrpc_attr_constraint_t(ks_xdr_t *x, dbrpc_attr_constraint_t *v) { return xdr_enum(x, v); }
int xdr_dbrpc_app_action_kind_t(ks_xdr_t *x, dbrpc_app_action_kind_t *v) { return xdr_enum(x, v); }
int xdr_dbrpc_text_t(ks_xdr_t *x, dbrpc_text_t *v) { return xdr_zq_string8(x, v, -1); }
int xdr_dbrpc_timeval(ks_xdr_t *x, tbs_timeval_t *v) {
    return xdr_int32_t(x, &v->tv_sec) && xdr_int32_t(x, &v->tv_usec);
}

// The kind goes first because it selects how the value is coded, and on the free pass how it is
// released, so it must not change between decode and free. A kind of 5, say, fails before the
// value is touched.
int xdr_dbrpc_debug_string_t(ks_xdr_t *x, dbrpc_debug_string_t *v) {
    if (!xdr_enum(x, &v->kind)) return 0;
    switch (v->kind) {
    // The value here is one char without a terminator, so it must not be read as a string.
    case 0: return opt<char, xdr_char>(x, &v->value);
    case 1: return xdr_zq_string8(x, &v->value, -1);
    default: return 0;
    }
}

// No kind travels with the value: it is always 4 + 8 + 4 + 4 + 4 = 24 bytes, whichever member
// counts.
int xdr_dbrpc_attr_value_t(ks_xdr_t *x, dbrpc_attr_value_t *v) {
    return xdr_int32_t(x, &v->integer) && xdr_double(x, &v->real) &&
           xdr_int32_t(x, &v->time.tv_sec) && xdr_int32_t(x, &v->time.tv_usec) &&
           xdr_dbrpc_bytes_value_ref_t(x, &v->bytes);
}

int xdr_dbrpc_inherited_hlink_t(ks_xdr_t *x, dbrpc_inherited_hlink_t *v) {
    return xdr_u_int32_t(x, &v->hlink) && xdr_u_int32_t(x, &v->hltype) &&
           xdr_tbs_oid_t(x, &v->oid) && xdr_int32_t(x, &v->from);
}

// Each length is coded before the data it bounds, so the order of the steps is part of the wire
// format.
int xdr_db_oplog_entry_t(ks_xdr_t *x, db_oplog_entry_t *v) {
    if (!xdr_u_int32_t(x, &v->replica_dbid) || !xdr_vob_oplog_id_t(x, &v->oplog_id) ||
        !xdr_time_t(x, &v->second_time) || !xdr_u_int32_t(x, &v->config_rec) ||
        !xdr_int32_t(x, &v->int_count))
        return 0;
    // A negative count fails encoding and decoding, but the free pass goes on with 0 elements, so
    // a record whose decode stopped here can still be released.
    if (v->int_count < 0 && x->op != XDR_FREE) return 0;
    uint32_t n = v->int_count < 0 ? 0 : static_cast<uint32_t>(v->int_count);
    uint32_t len = n;
    // n is also the array's limit, so a longer wire length fails inside the call; a shorter one
    // succeeds and shows only in len.
    int ok = xdr_zq_array(x, reinterpret_cast<void **>(&v->int_list), &len, n, sizeof(dbrpc_dbid_t),
                          xdr_zq_proc<xdr_dbrpc_dbid_t>, nullptr);
    // With int_count 3 and a wire length of 2, len comes back as 2. The two elements are released
    // here, since a later free pass would walk 3.
    if (x->op == XDR_DECODE && (!ok || len != n))
        return dbrpc_drop_array(reinterpret_cast<void **>(&v->int_list), len, sizeof(dbrpc_dbid_t),
                                xdr_zq_proc<xdr_dbrpc_dbid_t>);
    if (!ok) return 0;
    // The routine works on a size_t, so the size passes through a local and is written back only
    // on decode.
    size_t size = v->op_size;
    if (!xdr_size_t(x, &size)) return 0;
    if (x->op == XDR_DECODE) v->op_size = static_cast<uint32_t>(size);
    uint32_t got = v->op_size;
    if (!xdr_bytes(x, &v->op_data, &got, v->op_size)) return 0;
    // The limit above stops longer data; this catches shorter data, whose buffer stays in op_data
    // for the free pass.
    if (x->op == XDR_DECODE && got != v->op_size) return 0;
    return xdr_time_t(x, &v->op_time) && xdr_vob_oplog_order_t(x, &v->order);
}

int xdr_dbrpc_app_rule_t(ks_xdr_t *x, dbrpc_app_rule_t *v) {
    return xdr_u_int32_t(x, &v->procdef) && xdr_tbs_uuid_t(x, &v->procdef_ver) &&
           xdr_u_int32_t(x, &v->rule) && xdr_enum(x, &v->kind);
}

// The cast on status codes the member in place as an int32_t, which holds only while it is 4 bytes
// wide.
int xdr_db_process_app_action_t(ks_xdr_t *x, db_process_app_action_t *v) {
    return xdr_u_int32_t(x, &v->activity) && xdr_tbs_uuid_t(x, &v->uuid) &&
           xdr_int32_t(x, &v->rule) && xdr_int32_t(x, &v->action) &&
           xdr_vob_procdef_action_t(x, &v->decoded) &&
           xdr_dbrpc_app_action_kind_t(x, reinterpret_cast<int32_t *>(&v->status));
}

int xdr_dbrpc_mtype_acl_t(ks_xdr_t *x, dbrpc_mtype_acl_t *v) {
    return xdr_vob_mtype_t(x, &v->mtype) && xdr_tbs_sid_acl_h_t(x, &v->acl);
}

// The count is coded ahead of the array, against the order in memory, because it is the array's
// limit.
int xdr_dbrpc_policy_acls_t(ks_xdr_t *x, dbrpc_policy_acls_t *v) {
    if (!xdr_u_int32_t(x, &v->count)) return 0;
    uint32_t len = v->count;
    int ok = xdr_zq_array(x, reinterpret_cast<void **>(&v->acls), &len, v->count,
                          sizeof(dbrpc_mtype_acl_t), xdr_zq_proc<xdr_dbrpc_mtype_acl_t>, nullptr);
    // With a count of 2 and an array length of 1, the single element is released and acls nulled,
    // so the free pass does not go by the count of 2.
    if (x->op == XDR_DECODE && (!ok || len != v->count))
        return dbrpc_drop_array(reinterpret_cast<void **>(&v->acls), len, sizeof(dbrpc_mtype_acl_t),
                                xdr_zq_proc<xdr_dbrpc_mtype_acl_t>);
    return ok;
}

int xdr_dbrpc_rolemap_info_t(ks_xdr_t *x, dbrpc_rolemap_info_t *v) {
    return xdr_tbs_dbid_t(x, &v->policy) && xdr_tbs_rolemap_acl_h_t(x, &v->acl);
}

// Each member has its own present flag, so any of them may be null without affecting the others.
int xdr_dbrpc_acl_query_t(ks_xdr_t *x, dbrpc_acl_query_t *v) {
    return opt<credutl_sid_credentials_t, xdr_credutl_sid_credentials_t>(x, &v->creds) &&
           opt<vob_mtype_t, xdr_vob_mtype_t>(x, &v->mtype) &&
           opt<tbs_acl_permission_set_t, xdr_tbs_acl_permission_set_t>(x, &v->perms);
}

// Differs from the query above only in the credentials type; the other two members are coded
// alike.
int xdr_dbrpc_acl_query_whole_t(ks_xdr_t *x, dbrpc_acl_query_whole_t *v) {
    return opt<credutl_whole_credentials_t, xdr_credutl_whole_credentials_t>(x, &v->creds) &&
           opt<vob_mtype_t, xdr_vob_mtype_t>(x, &v->mtype) &&
           opt<tbs_acl_permission_set_t, xdr_tbs_acl_permission_set_t>(x, &v->perms);
}
