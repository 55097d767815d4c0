// objectd's dispatcher and the procedures it serves (see vobrpc_dispatch.h).
#include "lib/vob/vobrpc_dispatch.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <unordered_map>
#include <vector>

#include "host/zqrpc.h"
#include "lib/hubd/client/svr_frame.h"
#include "lib/ks/rt.h"
#include "lib/ks/svc.h"
#include "lib/ks/xdr.h"
#include "lib/ks/xdr_rt.h"
#include "lib/tbs/tbs_vob_xdr.h"
#include "lib/tbs/tbs_xdr.h"
#include "lib/vob/map_modes.h"
#include "lib/vob/vob_calls.h"
#include "lib/vob/vob_ob.h"
#include "lib/vob/vobrpc_c_server.h"
#include "lib/vob/vobrpc_handles.h"
#include "lib/vob/vobrpc_stats.h"

namespace {

std::unordered_map<ks_xprt_t *, int> client_kinds;

// A reply's out-cell of n elements in the call's memory (zeroed; released
// after the reply); null when memory runs out.
template <class T> T *out_cell(size_t n = 1) {
    return static_cast<T *>(zq_mallocM(sizeof(T) * (n ? n : 1), zq_free));
}
// The status of a reply whose out-cells could not be had.
constexpr tbs_status_t kNoMemory = TBS_ST_ERROR;

// ---- records ----

struct contact_req {
    int32_t lead;
    uint32_t kind;
};
int xdr_contact_req(ks_xdr_t *x, contact_req *r) {
    return xdr_vobrpc_lead(x, &r->lead) && xdr_u_int32_t(x, &r->kind);
}
struct contact_rep {
    tbs_status_t status;
    uint32_t *answer;
};
int xdr_contact_rep(ks_xdr_t *x, contact_rep *r) {
    return xdr_tbs_status_t(x, &r->status) &&
           xdr_zq_pointer(x, reinterpret_cast<void **>(&r->answer), sizeof(uint32_t),
                          xdr_zq_proc<xdr_u_int32_t>, nullptr);
}

// A request of the lead and the handle alone.
struct vobh_req {
    int32_t lead;
    vobinfo_t *vobh;
};
int xdr_vobh_req(ks_xdr_t *x, vobh_req *r) {
    return xdr_vobrpc_lead(x, &r->lead) && xdr_vobrpc_vobh(x, &r->vobh);
}

// V?: a presence word, then the handle.
int xdr_opt_vobh(ks_xdr_t *x, vobinfo_t ***cell) {
    int32_t present = *cell != nullptr;
    if (!xdr_bool(x, &present)) return 0;
    if (x->op == XDR_FREE) {
        std::free(*cell);
        *cell = nullptr;
        return 1;
    }
    if (!present) {
        if (x->op == XDR_DECODE) *cell = nullptr;
        return 1;
    }
    if (x->op == XDR_DECODE) {
        *cell = static_cast<vobinfo_t **>(std::calloc(1, sizeof(vobinfo_t *)));
        if (!*cell) return 0;
    }
    return xdr_vobrpc_vobh(x, *cell);
}
struct opt_vobh_req {
    int32_t lead;
    vobinfo_t **vobh;
};
int xdr_opt_vobh_req(ks_xdr_t *x, opt_vobh_req *r) {
    return xdr_vobrpc_lead(x, &r->lead) && xdr_opt_vobh(x, &r->vobh);
}

struct idle_req {
    int32_t lead;
    vobinfo_t *vobh;
    tbs_boolean_t on;
};
int xdr_idle_req(ks_xdr_t *x, idle_req *r) {
    return xdr_vobrpc_lead(x, &r->lead) && xdr_vobrpc_vobh(x, &r->vobh) &&
           xdr_tbs_boolean_t(x, &r->on);
}

struct register_req {
    int32_t lead;
    tbs_uuid_t *replica;
    tbs_oid_t *vob;
    char *host;
    char *stg_pname;
    tbs_boolean_t flag;
};
int xdr_register_req(ks_xdr_t *x, register_req *r) {
    return xdr_vobrpc_lead(x, &r->lead) &&
           xdr_zq_pointer(x, reinterpret_cast<void **>(&r->replica), sizeof(tbs_uuid_t),
                          xdr_zq_proc<xdr_tbs_uuid_t>, nullptr) &&
           xdr_zq_pointer(x, reinterpret_cast<void **>(&r->vob), sizeof(tbs_oid_t),
                          xdr_zq_proc<xdr_tbs_oid_t>, nullptr) &&
           xdr_zq_string8(x, &r->host, -1) && xdr_ks_canon_pname_p_t(x, &r->stg_pname) &&
           xdr_tbs_boolean_t(x, &r->flag);
}
struct vobh_rep {
    tbs_status_t status;
    vobinfo_t **vobh;
};
int xdr_vobh_rep(ks_xdr_t *x, vobh_rep *r) {
    return xdr_tbs_status_t(x, &r->status) && xdr_opt_vobh(x, &r->vobh);
}

int xdr_status_rep(ks_xdr_t *x, tbs_status_t *s) { return xdr_tbs_status_t(x, s); }
int xdr_int_rep(ks_xdr_t *x, int32_t *v) { return xdr_int32_t(x, v); }

// dbid? in a reply: a presence word, then the value.
int xdr_opt_u32(ks_xdr_t *x, uint32_t **p) {
    return xdr_zq_pointer(x, reinterpret_cast<void **>(p), sizeof(uint32_t), xdr_zq_proc<xdr_u_int32_t>,
                          nullptr);
}

// A request of dbid fields (and a number) after the handle.
template <int N> struct dbids_req {
    int32_t lead;
    vobinfo_t *vobh;
    uint32_t v[N];
};
template <int N> int xdr_dbids_req(ks_xdr_t *x, dbids_req<N> *r) {
    if (!xdr_vobrpc_lead(x, &r->lead) || !xdr_vobrpc_vobh(x, &r->vobh)) return 0;
    for (int i = 0; i < N; ++i)
        if (!xdr_u_int32_t(x, &r->v[i])) return 0;
    return 1;
}
// dbid and a string (str, or a pathname).
struct dbid_str_req {
    int32_t lead;
    vobinfo_t *vobh;
    tbs_dbid_t dbid;
    char *text;
};
int xdr_dbid_str_req(ks_xdr_t *x, dbid_str_req *r) {
    return xdr_vobrpc_lead(x, &r->lead) && xdr_vobrpc_vobh(x, &r->vobh) && xdr_tbs_dbid_t(x, &r->dbid) &&
           xdr_zq_string8(x, &r->text, -1);
}
int xdr_dbid_pname_req(ks_xdr_t *x, dbid_str_req *r) {
    return xdr_vobrpc_lead(x, &r->lead) && xdr_vobrpc_vobh(x, &r->vobh) && xdr_tbs_dbid_t(x, &r->dbid) &&
           xdr_ks_canon_pname_p_t(x, &r->text);
}
struct dbid_rep {
    tbs_status_t status;
    uint32_t *value;
};
int xdr_dbid_rep(ks_xdr_t *x, dbid_rep *r) {
    return xdr_tbs_status_t(x, &r->status) && xdr_opt_u32(x, &r->value);
}

// cur?: a presence word, then the cursor number; absent counts as 0.
int xdr_opt_cursor(ks_xdr_t *x, ob_cursor_t **cell, int32_t *present) {
    if (x->op == XDR_ENCODE) *present = 1;
    if (!xdr_bool(x, present)) return 0;
    if (x->op == XDR_DECODE && !*present) {
        *cell = nullptr;
        return 1;
    }
    return xdr_vobrpc_cursor(x, cell);
}

// The largest maximum count of a batch.
constexpr int32_t kMaxBatch = 64 * 1024;

struct batch_req {
    int32_t lead;
    vobinfo_t *vobh;
    tbs_dbid_t dbid;
    int32_t cursor_present;
    ob_cursor_t *cursor;
    int32_t max;
};
int xdr_batch_req(ks_xdr_t *x, batch_req *r) {
    return xdr_vobrpc_lead(x, &r->lead) && xdr_vobrpc_vobh(x, &r->vobh) && xdr_tbs_dbid_t(x, &r->dbid) &&
           xdr_opt_cursor(x, &r->cursor, &r->cursor_present) && xdr_int32_t(x, &r->max);
}
// The batch reply: int? count, status, cur?, maximum, the arrays.
template <int Arrays> struct batch_rep {
    int32_t *count = nullptr;
    tbs_status_t status = 0;
    int32_t cursor_present = 1;
    ob_cursor_t *cursor = nullptr;
    int32_t max = 0;
    tbs_dbid_t *arr[Arrays] = {};
    uint32_t room = 0;  // elements allocated per array
};
template <int Arrays> int xdr_batch_rep(ks_xdr_t *x, batch_rep<Arrays> *r) {
    if (!xdr_zq_pointer(x, reinterpret_cast<void **>(&r->count), sizeof(int32_t), xdr_zq_proc<xdr_int32_t>,
                        nullptr) ||
        !xdr_tbs_status_t(x, &r->status) || !xdr_opt_cursor(x, &r->cursor, &r->cursor_present) ||
        !xdr_int32_t(x, &r->max))
        return 0;
    for (tbs_dbid_t *a : r->arr) {
        void *p = a;
        uint32_t n = r->count ? uint32_t(*r->count) : 0;
        if (!xdr_zq_array(x, &p, &n, r->room, sizeof(tbs_dbid_t), xdr_zq_proc<xdr_tbs_dbid_t>, nullptr))
            return 0;
    }
    return 1;
}

struct cursor_req {
    int32_t lead;
    vobinfo_t *vobh;
    int32_t cursor_present;
    ob_cursor_t *cursor;
};
int xdr_cursor_req(ks_xdr_t *x, cursor_req *r) {
    return xdr_vobrpc_lead(x, &r->lead) && xdr_vobrpc_vobh(x, &r->vobh) &&
           xdr_opt_cursor(x, &r->cursor, &r->cursor_present);
}
struct cursor_rep {
    int32_t cursor_present = 1;
    ob_cursor_t *cursor = nullptr;
};
int xdr_cursor_rep(ks_xdr_t *x, cursor_rep *r) { return xdr_opt_cursor(x, &r->cursor, &r->cursor_present); }

struct update_ref_req {
    int32_t lead;
    vobinfo_t *vobh;
    tbs_oid_t *dobj;
    tbs_uuid_t *view;
    int32_t change;
};
int xdr_update_ref_req(ks_xdr_t *x, update_ref_req *r) {
    return xdr_vobrpc_lead(x, &r->lead) && xdr_vobrpc_vobh(x, &r->vobh) &&
           xdr_zq_pointer(x, reinterpret_cast<void **>(&r->dobj), sizeof(tbs_oid_t), xdr_zq_proc<xdr_tbs_oid_t>,
                          nullptr) &&
           xdr_zq_pointer(x, reinterpret_cast<void **>(&r->view), sizeof(tbs_uuid_t),
                          xdr_zq_proc<xdr_tbs_uuid_t>, nullptr) &&
           xdr_int32_t(x, &r->change);
}

// ---- procedures ----

void run_contact(contact_req &q, contact_rep &r, ks_xprt_t *xprt) {
    client_kinds[xprt] = int(q.kind);
    bool ok = q.kind >= 4 && q.kind <= 7;
    if (!(r.answer = out_cell<uint32_t>())) {
        r.status = kNoMemory;
        return;
    }
    r.status = ok ? 0 : VOBRPC_ST_GATE;
    *r.answer = ok ? q.kind : 7;
}

void run_destroy(opt_vobh_req &q, tbs_status_t &r, ks_xprt_t *) {
    if (!q.vobh) {
        r = TBS_ST_INVALID_ARGUMENT;
        return;
    }
    vobinfo_t *h = *q.vobh;
    r = vob_ob_destroy_handle(q.vobh);
    if (r == 0) {
        // Nor may the hooks after the call use it.
        vobrpc_vobh_destroyed(h);
        vobrpc_current_reset();
    }
}

void run_idle(idle_req &q, int32_t &r, ks_xprt_t *) {
    vob_ob_enable_idle_timeout(q.vobh, q.on);
    r = 0;
}

template <tbs_status_t (*Op)(vobinfo_t *)>
void run_group(vobh_req &q, tbs_status_t &r, ks_xprt_t *) {
    r = Op(q.vobh);
}

void run_register(register_req &q, vobh_rep &r, ks_xprt_t *xprt) {
    if (!(r.vobh = out_cell<vobinfo_t *>())) {
        r.status = kNoMemory;
        return;
    }
    if (!q.replica) {
        r.status = TBS_ST_INVALID_ARGUMENT;
        return;
    }
    map_set_server();
    vobinfo_t *h = nullptr;
    r.status = vob_ob_register_replica(q.replica, q.vob, q.host, q.stg_pname, q.flag, &h);
    if (r.status != 0) return;
    vob_ob_fstat_cache_action(h, vob_cache_actn_t(2));
    vob_ob_enable_idle_timeout(h, 0);
    if (!vobrpc_client_admitted(h, vobrpc_client_kind(xprt))) {
        r.status = VOBRPC_ST_GATE;
        return;
    }
    *r.vobh = h;
}

void run_exit(char &, tbs_status_t &r, ks_xprt_t *) {
    rt_shutdown();
    r = 0;
}

// An operation of one dbid (or two, or a dbid and a number) to a dbid.
bool dbid_cell(dbid_rep &r) {
    if ((r.value = out_cell<uint32_t>())) return true;
    r.status = kNoMemory;
    return false;
}
template <auto Op> void run_dbid1(dbids_req<1> &q, dbid_rep &r, ks_xprt_t *) {
    if (dbid_cell(r)) r.status = Op(q.vobh, q.v[0], r.value);
}
template <auto Op> void run_dbid2(dbids_req<2> &q, dbid_rep &r, ks_xprt_t *) {
    if (dbid_cell(r)) r.status = Op(q.vobh, q.v[0], q.v[1], r.value);
}
template <auto Op> void run_dbid_str(dbid_str_req &q, dbid_rep &r, ks_xprt_t *) {
    if (!dbid_cell(r)) return;
    if (!q.text) {
        r.status = TBS_ST_INVALID_ARGUMENT;
        return;
    }
    r.status = Op(q.vobh, q.dbid, q.text, r.value);
}

// A batch: the maximum bounded, the out arrays of that many entries.
template <int Arrays, class Op> void run_batch(batch_req &q, batch_rep<Arrays> &r, Op op) {
    r.cursor = q.cursor;
    r.max = q.max;
    if (!(r.count = out_cell<int32_t>())) {
        r.status = kNoMemory;
        return;
    }
    if (q.max < 0 || q.max > kMaxBatch) {
        r.status = TBS_ST_INVALID_ARGUMENT;
        return;
    }
    for (tbs_dbid_t *&a : r.arr)
        if (!(a = out_cell<tbs_dbid_t>(size_t(q.max)))) {
            r.status = kNoMemory;
            return;
        }
    r.room = uint32_t(q.max);
    r.status = op(&r.cursor);
    if (r.status != 0 || *r.count < 0 || *r.count > q.max) *r.count = 0;
}
template <auto Op> void run_batch1(batch_req &q, batch_rep<1> &r, ks_xprt_t *) {
    run_batch(q, r, [&](ob_cursor_t **c) { return Op(q.vobh, q.dbid, c, q.max, r.arr[0], r.count); });
}
void run_label_vers(batch_req &q, batch_rep<2> &r, ks_xprt_t *) {
    run_batch(q, r, [&](ob_cursor_t **c) {
        return vob_elem_next_label_vers(q.vobh, q.dbid, c, q.max, r.arr[0], r.arr[1], r.count);
    });
}

void run_cursor_close(cursor_req &q, cursor_rep &r, ks_xprt_t *) {
    r.cursor = q.cursor;
    if (q.cursor) vob_ob_cursor_close(q.vobh, &r.cursor);
}

void run_update_ref(update_ref_req &q, tbs_status_t &r, ks_xprt_t *) {
    r = q.dobj && q.view ? vob_do_oid_update_ref(q.vobh, q.dobj, q.view, q.change) : TBS_ST_INVALID_ARGUMENT;
}

// An operation of the handle alone (or of one word) to one word.
template <auto Op, class T> void run_word(vobh_req &q, dbid_rep &r, ks_xprt_t *) {
    if (!dbid_cell(r)) return;
    T v{};
    r.status = Op(q.vobh, &v);
    *r.value = uint32_t(v);
}
template <auto Op, class A, class T> void run_arg_word(dbids_req<1> &q, dbid_rep &r, ks_xprt_t *) {
    if (!dbid_cell(r)) return;
    T v{};
    r.status = Op(q.vobh, A(q.v[0]), &v);
    *r.value = uint32_t(v);
}

void run_cache_action(dbids_req<2> &q, tbs_status_t &r, ks_xprt_t *) {
    r = vob_ob_all_cache_action(q.vobh, vob_cache_actn_t(q.v[0]), int(q.v[1]));
}

tbs_status_t get_ver(vobinfo_t *h, tbs_dbid_t branch, uint32_t number, tbs_dbid_t *version) {
    return vob_branch_get_ver(h, branch, vob_ver_num_t(number), version);
}

// One row of the procedure table.
struct proc_row {
    vobrpc_proc_t p;
    const char *label;
    bool hooks;
    bool privileged;  // only for a privileged loopback peer
    void (*serve)(const proc_row &row, ks_xprt_t *xprt);
};

// Decode, hooks, operation, reply, free.
template <class Req, auto ReqFn, class Rep, auto RepFn, void (*Run)(Req &, Rep &, ks_xprt_t *)>
void serve_row(const proc_row &row, ks_xprt_t *xprt) {
    Req req{};
    if (!ks_svc_getargs(xprt, ks_xdrproc<ReqFn>, &req)) {
        ks_svc_freeargs(xprt, ks_xdrproc<ReqFn>, &req);
        ks_svcerr_decode(xprt);
        zq_freeM();
        return;
    }
    vobrpc_stats_call_start();
    if (row.hooks) vobrpc_pre_call(row.p.number);
    Rep rep{};
    Run(req, rep, xprt);
    if (row.hooks) vobrpc_post_call(row.p.number);
    vobrpc_stats_call_end(int(row.p.number), row.label);
    if (!ks_svc_sendreply(xprt, ks_xdrproc<RepFn>, &rep)) ks_svcerr_systemerr(xprt);
    if (!ks_svc_freeargs(xprt, ks_xdrproc<ReqFn>, &req)) {
        std::fputs("unable to free arguments\n", stderr);
        rt_shutdown();
    }
    // The reply's cells go after the reply.
    zq_freeM();
    zq_freeAM(int32_t(row.p.number));
}

template <class Req, auto ReqFn, class Rep, auto RepFn, void (*Run)(Req &, Rep &, ks_xprt_t *)>
constexpr proc_row row(uint32_t n, const char *label, bool hooks, bool privileged = false) {
    return {{n, ks_xdrproc<ReqFn>, sizeof(Req)}, label, hooks, privileged,
            serve_row<Req, ReqFn, Rep, RepFn, Run>};
}

template <uint32_t N, auto Op> constexpr proc_row dbid1_row(const char *label) {
    return row<dbids_req<1>, xdr_dbids_req<1>, dbid_rep, xdr_dbid_rep, run_dbid1<Op>>(N, label, true);
}
template <uint32_t N, auto Op> constexpr proc_row dbid2_row(const char *label) {
    return row<dbids_req<2>, xdr_dbids_req<2>, dbid_rep, xdr_dbid_rep, run_dbid2<Op>>(N, label, true);
}
template <uint32_t N, auto Op, class T> constexpr proc_row word_row(const char *label) {
    return row<vobh_req, xdr_vobh_req, dbid_rep, xdr_dbid_rep, run_word<Op, T>>(N, label, true);
}
template <uint32_t N, auto Op, class A, class T> constexpr proc_row arg_word_row(const char *label) {
    return row<dbids_req<1>, xdr_dbids_req<1>, dbid_rep, xdr_dbid_rep, run_arg_word<Op, A, T>>(N, label, true);
}
template <uint32_t N, auto Op> constexpr proc_row batch_row(const char *label) {
    return row<batch_req, xdr_batch_req, batch_rep<1>, xdr_batch_rep<1>, run_batch1<Op>>(N, label, true);
}

const proc_row kProcs[] = {
    dbid1_row<2, vob_branch_get_elem>("vob_branch_get_elem() [OUT]"),
    dbid2_row<3, vob_branch_get_label_ver>("vob_branch_get_label_ver() [OUT]"),
    dbid1_row<4, vob_branch_get_parent_branch>("vob_branch_get_parent_branch() [OUT]"),
    dbid2_row<5, vob_branch_get_sub_branch>("vob_branch_get_sub_branch() [OUT]"),
    dbid2_row<6, get_ver>("vob_branch_get_ver() [OUT]"),
    batch_row<7, vob_branch_next_sub_branches>("vob_branch_next_sub_branches() [OUT]"),
    batch_row<8, vob_branch_next_vers>("vob_branch_next_vers() [OUT]"),
    row<update_ref_req, xdr_update_ref_req, tbs_status_t, xdr_status_rep, run_update_ref>(
        9, "vob_do_oid_update_ref() [OUT]", true),
    row<dbid_str_req, xdr_dbid_str_req, dbid_rep, xdr_dbid_rep, run_dbid_str<vob_elem_get_branch>>(
        10, "vob_elem_get_branch() [OUT]", true),
    dbid1_row<12, vob_elem_get_main_branch>("vob_elem_get_main_branch() [OUT]"),
    row<dbid_str_req, xdr_dbid_pname_req, dbid_rep, xdr_dbid_rep, run_dbid_str<vob_elem_idstr_to_version>>(
        13, "vob_elem_idstr_to_version() [OUT]", true),
    row<batch_req, xdr_batch_req, batch_rep<2>, xdr_batch_rep<2>, run_label_vers>(
        15, "vob_elem_next_label_vers() [OUT]", true),
    row<contact_req, xdr_contact_req, contact_rep, xdr_contact_rep, run_contact>(
        1, "vobrpc_contact_call() [OUT]", false),
    row<dbids_req<2>, xdr_dbids_req<2>, tbs_status_t, xdr_status_rep, run_cache_action>(
        19, "vob_ob_all_cache_action() [OUT]", true),
    row<opt_vobh_req, xdr_opt_vobh_req, tbs_status_t, xdr_status_rep, run_destroy>(
        20, "vob_ob_destroy_handle() [OUT]", true),
    row<cursor_req, xdr_cursor_req, cursor_rep, xdr_cursor_rep, run_cursor_close>(
        21, "vob_ob_cursor_close() [OUT]", true),
    row<idle_req, xdr_idle_req, int32_t, xdr_int_rep, run_idle>(
        22, "vob_ob_enable_idle_timeout() [OUT]", true),
    word_row<24, vob_ob_get_gen_num, unsigned long>("vob_ob_get_gen_num() [OUT]"),
    word_row<25, vob_ob_get_root_nsdir_elem, tbs_dbid_t>("vob_ob_get_root_nsdir_elem() [OUT]"),
    arg_word_row<27, vob_ob_get_wk_obj, vob_wkobj_t, tbs_dbid_t>("vob_ob_get_wk_obj() [OUT]"),
    row<vobh_req, xdr_vobh_req, tbs_status_t, xdr_status_rep, run_group<vob_ob_start_op_group>>(
        51, "vob_ob_start_op_group() [OUT]", true),
    row<vobh_req, xdr_vobh_req, tbs_status_t, xdr_status_rep, run_group<vob_ob_stop_op_group>>(
        52, "vob_ob_stop_op_group() [OUT]", true),
    row<vobh_req, xdr_vobh_req, tbs_status_t, xdr_status_rep, run_group<vob_ob_stop_op_group_next>>(
        53, "vob_ob_stop_op_group_next() [OUT]", true),
    arg_word_row<57, vob_elem_is_text_file, tbs_dbid_t, tbs_boolean_t>("vob_elem_is_text_file() [OUT]"),
    row<register_req, xdr_register_req, vobh_rep, xdr_vobh_rep, run_register>(
        58, "vob_ob_register_replica() [OUT]", false),
    word_row<59, vob_ob_is_replicated, int>("vob_ob_is_replicated() [OUT]"),
    word_row<63, vob_ob_is_pc_line_count, int>("vob_ob_is_pc_line_count() [OUT]"),
    row<char, xdr_server_exit_req, tbs_status_t, xdr_server_exit_reply, run_exit>(
        76, "vobrpc_exit() [OUT]", false, true),
    arg_word_row<78, vob_ob_is_enforcing_acls, vob_mtype_t, int>("vob_ob_is_enforcing_acls() [OUT]"),
};

const proc_row *row_of(uint32_t n) {
    for (const proc_row &r : kProcs)
        if (r.p.number == n) return &r;
    return nullptr;
}

}  // namespace

int xdr_vobrpc_lead(ks_xdr_t *x, int32_t *lead) {
    if (!xdr_int32_t(x, lead)) return 0;
    return x->op != XDR_DECODE || (*lead & 0xff) == 0;
}

void vobrpc_pre_call(uint32_t proc) {
    vobinfo_t *h = vobrpc_current.vobh;
    if (!h || proc == 58) return;
    if (vobrpc_current.mode == 1 || vobrpc_current.mode == 2)
        vob_ob_start_op_group(h);
    else if (vobrpc_current.mode == 3)
        vob_ob_stop_op_group(h);
}

void vobrpc_post_call(uint32_t proc) {
    vobinfo_t *h = vobrpc_current.vobh;
    if (!h || proc == 58) return;
    if (proc == 19) vob_ob_fstat_cache_action(h, vob_cache_actn_t(2));
    if (vobrpc_current.mode == 2) vob_ob_stop_op_group(h);
}

bool vobrpc_client_admitted(vobinfo_t *vobh, int kind) {
    if (kind == 7) return true;
    if (kind < 4 || kind > 6) return false;
    vob_acl_enforced_t e{};
    if (vob_ob_get_acl_enforcement(vobh, &e) != 0) return false;
    int level = int(e);
    if (level > 3 || level == 3 || (level == 2 && kind < 6)) return false;
    int f = 0;
    if (vob_ob_get_feature_level(vobh, &f) != 0) return false;
    if (f < 7) return true;
    int m = 0;
    if (vob_ob_get_min_client_flevel(vobh, &m) != 0) return false;
    return (kind == 4 && m <= 5) || (kind == 5 && m <= 7) || (kind == 6 && m <= 8);
}

int vobrpc_client_kind(ks_xprt_t *xprt) {
    auto it = client_kinds.find(xprt);
    return it == client_kinds.end() ? 0 : it->second;
}

void vobrpc_forget_client(ks_xprt_t *xprt) { client_kinds.erase(xprt); }

const vobrpc_proc_t *vobrpc_proc_of(uint32_t number) {
    const proc_row *r = row_of(number);
    return r ? &r->p : nullptr;
}

void vobrpc_dispatch(ks_svc_req_t *rq, ks_xprt_t *xprt) {
    const uint32_t proc = rq->rq_proc;
    vobrpc_current_reset();
    if (proc == 0) {
        vobrpc_stats_call_start();
        ks_svc_sendreply(xprt, ks_xdrproc<xdr_void>, nullptr);
        vobrpc_stats_call_end(0, "vobrpc_null() [OUT]");
        return;
    }
    // Retired numbers, those above 86 and those not served yet.
    const proc_row *r = row_of(proc);
    if (!r) {
        ks_svcerr_noproc(xprt);
        return;
    }
    if (r->privileged && !svr_peer_privileged(xprt, nullptr)) {
        ks_svcerr_weakauth(xprt);
        return;
    }
    r->serve(*r, xprt);
}
