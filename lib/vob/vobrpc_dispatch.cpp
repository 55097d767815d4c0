// objectd's dispatcher and the procedures it serves (see vobrpc_dispatch.h).
#include "lib/vob/vobrpc_dispatch.h"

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

// ---- procedures ----

// A procedure: decode, run, reply, free.  Run returns the reply record.
template <class Req, auto ReqFn, class Rep, auto RepFn, class Run>
void serve(ks_xprt_t *xprt, uint32_t proc, const char *label, bool hooks, Run &&run) {
    Req req{};
    if (!ks_svc_getargs(xprt, ks_xdrproc<ReqFn>, &req)) {
        ks_svc_freeargs(xprt, ks_xdrproc<ReqFn>, &req);
        ks_svcerr_decode(xprt);
        return;
    }
    vobrpc_stats_call_start();
    if (hooks) vobrpc_pre_call(proc);
    Rep rep{};
    run(req, rep);
    if (hooks) vobrpc_post_call(proc);
    vobrpc_stats_call_end(int(proc), label);
    if (!ks_svc_sendreply(xprt, ks_xdrproc<RepFn>, &rep)) ks_svcerr_systemerr(xprt);
    if (!ks_svc_freeargs(xprt, ks_xdrproc<ReqFn>, &req)) {
        std::fputs("unable to free arguments\n", stderr);
        rt_shutdown();
    }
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

void vobrpc_dispatch(ks_svc_req_t *rq, ks_xprt_t *xprt) {
    const uint32_t proc = rq->rq_proc;
    vobrpc_current_reset();
    if (proc == 0) {
        vobrpc_stats_call_start();
        ks_svc_sendreply(xprt, ks_xdrproc<xdr_void>, nullptr);
        vobrpc_stats_call_end(0, "vobrpc_null() [OUT]");
        return;
    }
    switch (proc) {
    case 1:
        serve<contact_req, xdr_contact_req, contact_rep, xdr_contact_rep>(
            xprt, proc, "vobrpc_contact_call() [OUT]", false, [&](contact_req &q, contact_rep &r) {
                static thread_local uint32_t answer;
                client_kinds[xprt] = int(q.kind);
                bool ok = q.kind >= 4 && q.kind <= 7;
                r.status = ok ? 0 : VOBRPC_ST_GATE;
                answer = ok ? q.kind : 7;
                r.answer = &answer;
            });
        return;
    case 20:
        serve<opt_vobh_req, xdr_opt_vobh_req, tbs_status_t, xdr_status_rep>(
            xprt, proc, "vob_ob_destroy_handle() [OUT]", true, [&](opt_vobh_req &q, tbs_status_t &r) {
                if (!q.vobh) {
                    r = TBS_ST_INVALID_ARGUMENT;
                    return;
                }
                vobinfo_t *h = *q.vobh;
                r = vob_ob_destroy_handle(q.vobh);
                if (r == 0) {
                    vobrpc_vobh_destroyed(h);
                    vobrpc_current_reset();
                }
            });
        return;
    case 22:
        serve<idle_req, xdr_idle_req, int32_t, xdr_int_rep>(
            xprt, proc, "vob_ob_enable_idle_timeout() [OUT]", true, [&](idle_req &q, int32_t &r) {
                vob_ob_enable_idle_timeout(q.vobh, q.on);
                r = 0;
            });
        return;
    case 51:
    case 52:
    case 53: {
        static const char *const labels[] = {"vob_ob_start_op_group() [OUT]",
                                             "vob_ob_stop_op_group() [OUT]",
                                             "vob_ob_stop_op_group_next() [OUT]"};
        serve<vobh_req, xdr_vobh_req, tbs_status_t, xdr_status_rep>(
            xprt, proc, labels[proc - 51], true, [&](vobh_req &q, tbs_status_t &r) {
                r = proc == 51   ? vob_ob_start_op_group(q.vobh)
                    : proc == 52 ? vob_ob_stop_op_group(q.vobh)
                                 : vob_ob_stop_op_group_next(q.vobh);
            });
        return;
    }
    case 58:
        serve<register_req, xdr_register_req, vobh_rep, xdr_vobh_rep>(
            xprt, proc, "vob_ob_register_replica() [OUT]", false, [&](register_req &q, vobh_rep &r) {
                static thread_local vobinfo_t *out;
                out = nullptr;
                r.vobh = &out;
                if (!q.replica) {
                    r.status = TBS_ST_INVALID_ARGUMENT;
                    return;
                }
                map_set_server();
                r.status = vob_ob_register_replica(q.replica, q.vob, q.host, q.stg_pname, q.flag, &out);
                if (r.status != 0) {
                    out = nullptr;
                    return;
                }
                vob_ob_fstat_cache_action(out, vob_cache_actn_t(2));
                vob_ob_enable_idle_timeout(out, 0);
                if (!vobrpc_client_admitted(out, vobrpc_client_kind(xprt))) {
                    out = nullptr;
                    r.status = VOBRPC_ST_GATE;
                }
            });
        return;
    case 76: {
        if (!svr_peer_privileged(xprt, nullptr)) {
            ks_svcerr_weakauth(xprt);
            return;
        }
        serve<char, xdr_server_exit_req, tbs_status_t, xdr_server_exit_reply>(
            xprt, proc, "vobrpc_exit() [OUT]", false, [&](char &, tbs_status_t &r) {
                rt_shutdown();
                r = 0;
            });
        return;
    }
    default:
        // Retired numbers, those above 86 and those not served yet.
        ks_svcerr_noproc(xprt);
        return;
    }
}
