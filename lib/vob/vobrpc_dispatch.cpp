// objectd's dispatcher and the procedures it serves (see vobrpc_dispatch.h).
#include "lib/vob/vobrpc_dispatch.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <unordered_map>

#include "lib/hubd/client/svr_frame.h"
#include "lib/ks/rt.h"
#include "lib/ks/svc.h"
#include "lib/ks/xdr.h"
#include "lib/ks/xdr_rt.h"
#include "lib/tbs/tbs_vob_xdr.h"
#include "lib/tbs/tbs_xdr.h"
#include "lib/vob/map_modes.h"
#include "lib/vob/vob_ob.h"
#include "lib/vob/vobrpc_c_server.h"
#include "lib/vob/vobrpc_handles.h"
#include "lib/vob/vobrpc_stats.h"

namespace {

std::unordered_map<ks_xprt_t *, int> client_kinds;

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
    uint32_t answer_cell;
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
    vobinfo_t *vobh_cell;
};
int xdr_vobh_rep(ks_xdr_t *x, vobh_rep *r) {
    return xdr_tbs_status_t(x, &r->status) && xdr_opt_vobh(x, &r->vobh);
}

int xdr_status_rep(ks_xdr_t *x, tbs_status_t *s) { return xdr_tbs_status_t(x, s); }
int xdr_int_rep(ks_xdr_t *x, int32_t *v) { return xdr_int32_t(x, v); }

// ---- procedures ----

void run_contact(contact_req &q, contact_rep &r, ks_xprt_t *xprt) {
    client_kinds[xprt] = int(q.kind);
    bool ok = q.kind >= 4 && q.kind <= 7;
    r.status = ok ? 0 : VOBRPC_ST_GATE;
    r.answer_cell = ok ? q.kind : 7;
    r.answer = &r.answer_cell;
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
    r.vobh = &r.vobh_cell;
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
    r.vobh_cell = h;
}

void run_exit(char &, tbs_status_t &r, ks_xprt_t *) {
    rt_shutdown();
    r = 0;
}

// One row of the procedure table.
struct proc_row {
    vobrpc_proc_t p;
    size_t rep_size;
    ks_xdrproc_t rep_xdr;
    const char *label;
    bool hooks;
    bool privileged;  // only for a privileged loopback peer
    void (*run)(void *req, void *rep, ks_xprt_t *xprt);
};

template <class Req, auto ReqFn, class Rep, auto RepFn, void (*Run)(Req &, Rep &, ks_xprt_t *)>
constexpr proc_row row(uint32_t n, const char *label, bool hooks, bool privileged = false) {
    return {{n, ks_xdrproc<ReqFn>, sizeof(Req)},
            sizeof(Rep),
            ks_xdrproc<RepFn>,
            label,
            hooks,
            privileged,
            [](void *q, void *r, ks_xprt_t *x) { Run(*static_cast<Req *>(q), *static_cast<Rep *>(r), x); }};
}

const proc_row kProcs[] = {
    row<contact_req, xdr_contact_req, contact_rep, xdr_contact_rep, run_contact>(
        1, "vobrpc_contact_call() [OUT]", false),
    row<opt_vobh_req, xdr_opt_vobh_req, tbs_status_t, xdr_status_rep, run_destroy>(
        20, "vob_ob_destroy_handle() [OUT]", true),
    row<idle_req, xdr_idle_req, int32_t, xdr_int_rep, run_idle>(
        22, "vob_ob_enable_idle_timeout() [OUT]", true),
    row<vobh_req, xdr_vobh_req, tbs_status_t, xdr_status_rep, run_group<vob_ob_start_op_group>>(
        51, "vob_ob_start_op_group() [OUT]", true),
    row<vobh_req, xdr_vobh_req, tbs_status_t, xdr_status_rep, run_group<vob_ob_stop_op_group>>(
        52, "vob_ob_stop_op_group() [OUT]", true),
    row<vobh_req, xdr_vobh_req, tbs_status_t, xdr_status_rep, run_group<vob_ob_stop_op_group_next>>(
        53, "vob_ob_stop_op_group_next() [OUT]", true),
    row<register_req, xdr_register_req, vobh_rep, xdr_vobh_rep, run_register>(
        58, "vob_ob_register_replica() [OUT]", false),
    row<char, xdr_server_exit_req, tbs_status_t, xdr_server_exit_reply, run_exit>(
        76, "vobrpc_exit() [OUT]", false, true),
};

const proc_row *row_of(uint32_t n) {
    for (const proc_row &r : kProcs)
        if (r.p.number == n) return &r;
    return nullptr;
}

// The largest records of the table.
constexpr size_t largest(bool reply) {
    size_t m = 0;
    for (const proc_row &r : kProcs) m = std::max(m, reply ? r.rep_size : r.p.req_size);
    return m;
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
    alignas(std::max_align_t) unsigned char req[largest(false)] = {};
    alignas(std::max_align_t) unsigned char rep[largest(true)] = {};
    if (!ks_svc_getargs(xprt, r->p.req_xdr, req)) {
        ks_svc_freeargs(xprt, r->p.req_xdr, req);
        ks_svcerr_decode(xprt);
        return;
    }
    vobrpc_stats_call_start();
    if (r->hooks) vobrpc_pre_call(proc);
    r->run(req, rep, xprt);
    if (r->hooks) vobrpc_post_call(proc);
    vobrpc_stats_call_end(int(proc), r->label);
    if (!ks_svc_sendreply(xprt, r->rep_xdr, rep)) ks_svcerr_systemerr(xprt);
    if (!ks_svc_freeargs(xprt, r->p.req_xdr, req)) {
        std::fputs("unable to free arguments\n", stderr);
        rt_shutdown();
    }
}
