// objectd's dispatcher, the stub hooks and the procedures that run its own
// code (see vobrpc_dispatch.h and vobrpc_own.h); the records and the other
// stubs are generated from vobrpc_procs.tab.
#include "lib/vob/api/vobrpc_dispatch.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "lib/zqrpc/zqrpc.h"
#include "lib/hubd/client/svr_frame.h"
#include "lib/ks/rt.h"
#include "lib/ks/svc.h"
#include "lib/ks/credutl.h"
#include "lib/ks/credutl_peer.h"
#include "lib/vob/handle/map_getters.h"
#include "lib/vob/handle/map_modes.h"
#include "lib/vob/handle/ob_frame.h"
#include "lib/vob/model/obj_perm.h"
#include "lib/vob/access/rolemap.h"
#include "lib/vob/api/vob_ob.h"
#include "lib/vob/api/vobrpc_c_server.h"
#include "lib/vob/api/vobrpc_handles.h"
#include "lib/vob/api/vobrpc_own.h"
#include "lib/vob/api/vobrpc_stats.h"

namespace {

// Carries one call of the object protocol from lookup to the release of its memory, and holds the
// procedures whose work is done here. vobrpc_dispatch finds the table row, decodes into a reused
// argument area and runs the row's handler between vobrpc_pre_call and vobrpc_post_call, which act
// on the handle that decoding left in vobrpc_current. Contact records a kind per connection, and
// registration reads it back to decide whether the client gets a handle. The request pointer and
// the areas are shared by successive calls, so one call must finish before the next begins.
std::unordered_map<ks_xprt_t *, int> client_kinds;
// The request being served (its credentials for 81 and 82).
ks_svc_req_t *g_request = nullptr;

// The access checks of one call made for the RPC caller, unless the peer
// is privileged (root or the server's user by the kernel's identity taken
// at accept): then they are skipped, as they are for root.  A local
// caller is checked as the account of its kernel uid, a remote one by its
// request's credentials, an unknown one as nobody.
class caller_checks {
public:
    explicit caller_checks(ks_xprt_t *xprt) : skip_(svr_peer_privileged(xprt, nullptr)) {
        if (skip_) return;
        const ks_peer_t who = credutl_transport_peer(xprt);
        // Starts as a failure, so a peer that is neither local nor remote, or a remote one with no
        // request at hand, ends up with nobody's credentials.
        int rc = 1;
        if (who.kind == KS_PEER_LOCAL)
            rc = credutl_uid_whole_credentials(long(who.uid), &creds_);
        else if (who.kind == KS_PEER_REMOTE && g_request)
            rc = credutl_crack_whole_rpc_auth(g_request, &creds_, 0, nullptr, 0, nullptr);
        if (rc != 0) {
            // No credentials: nobody's.
            credutl_free_whole_credentials(&creds_);
            creds_ = {CREDUTL_SID_NOBODY, CREDUTL_SID_NOBODY, 0, nullptr};
        }
        map_set_caller_creds(&creds_);
    }
    ~caller_checks() {
        if (skip_) return;
        // Cleared before the credentials are freed, so that the map layer cannot be left pointing
        // at released memory.
        map_set_caller_creds(nullptr);
        credutl_free_whole_credentials(&creds_);
    }
    // A copy would free the same credentials twice and clear the caller while the first object is
    // still in scope.
    caller_checks(const caller_checks &) = delete;
    caller_checks &operator=(const caller_checks &) = delete;
    int skip() const { return skip_ ? 1 : 0; }

private:
    bool skip_;
    credutl_whole_credentials_t creds_{};
};

// Each procedure's statistics label.
struct call_labels {
    // Indexed directly by procedure number; a row without a call name keeps an empty string. The
    // statistics rows hold on to the c_str() pointers, so the strings must not change once built.
    std::vector<std::string> text = std::vector<std::string>(VOBRPC_PROC_LIMIT);
    call_labels() {
        for (const vobrpc_proc_t &p : vobrpc_procs)
            if (p.call) text[size_t(p.proc)] = std::string(p.call) + "() [OUT]";
    }
};

}  // namespace

// ---- objectd's own procedures ----

tbs_status_t vobrpc_hook_contact(vobrpc_contact_req_t *req, vobrpc_contact_reply_t *rep, ks_xprt_t *xprt) {
    // Stored even when the answer is a refusal, so a later registration on this connection is
    // refused too. A kind of 3 is kept as 3, answered with 7 and returns 1007.
    client_kinds[xprt] = int(req->kind);
    const bool ok = req->kind >= 4 && req->kind <= 7;
    *rep->answer = ok ? req->kind : 7;
    return ok ? 0 : VOBRPC_ST_GATE;
}

tbs_status_t vobrpc_hook_destroy(vobrpc_ob_destroy_handle_req_t *req, vobrpc_ob_destroy_handle_reply_t *,
                                 ks_xprt_t *) {
    // Copied first, because the destroy call receives the address of the cell and may change it,
    // while the table is searched by the old pointer.
    vobinfo_t *h = *req->vobh;
    tbs_status_t st = vob_ob_destroy_handle(req->vobh);
    if (st == 0) {
        // Nor may the hooks after the call use it.
        vobrpc_vobh_destroyed(h);
        // With no current handle, vobrpc_post_call returns at once instead of stopping an
        // operation group on a destroyed handle.
        vobrpc_current_reset();
    }
    return st;
}

tbs_status_t vobrpc_hook_cursor_close(vobrpc_ob_cursor_close_req_t *req, vobrpc_ob_cursor_close_reply_t *,
                                      ks_xprt_t *) {
    return *req->cursor ? vob_ob_cursor_close(req->handle, req->cursor) : 0;
}

tbs_status_t vobrpc_hook_idle(vobrpc_ob_enable_idle_timeout_req_t *req, vobrpc_ob_enable_idle_timeout_reply_t *,
                              ks_xprt_t *) {
    vob_ob_enable_idle_timeout(req->handle, req->on);
    return 0;
}

tbs_status_t vobrpc_hook_register(vobrpc_ob_register_replica_req_t *req, vobrpc_ob_register_replica_reply_t *rep,
                                  ks_xprt_t *xprt) {
    map_set_server();
    vobinfo_t *h = nullptr;
    tbs_status_t st = vob_ob_register_replica(req->replica, req->vob, req->host, req->stg, req->flag, &h);
    if (st != 0) return st;
    vob_ob_fstat_cache_action(h, vob_cache_actn_t(2));
    vob_ob_enable_idle_timeout(h, 0);
    // The gate queries the VOB through the new handle, so it can only run after the registration.
    // The reply's cell is set last, so a refused client gets no handle number.
    if (!vobrpc_client_admitted(h, vobrpc_client_kind(xprt))) return VOBRPC_ST_GATE;
    *rep->vobh = h;
    return 0;
}

tbs_status_t vobrpc_hook_owner_sid(vobrpc_ob_get_vob_owner_sid_req_t *req,
                                   vobrpc_ob_get_vob_owner_sid_reply_t *rep, ks_xprt_t *) {
    credutl_sid_credentials_t *owner = nullptr;
    tbs_status_t st = vob_ob_get_vob_owner_sid(req->handle, &owner);
    if (st == 0 && owner) *rep->owner = *owner;
    return st;
}

tbs_status_t vobrpc_hook_eacl_info(vobrpc_rolemap_get_effective_acl_info_by_oid_req_t *req,
                                   vobrpc_rolemap_get_effective_acl_info_by_oid_reply_t *rep, ks_xprt_t *xprt) {
    tbs_dbid_t rolemap = 0;
    // The oid is resolved before the caller's checks are set up, so a failed lookup returns
    // without fetching credentials.
    if (tbs_status_t st = map_obj_oid_to_dbid(req->handle, req->rolemap, &rolemap)) return st;
    caller_checks checks(xprt);
    return rolemap_get_effective_acl_info(req->handle, rolemap, nullptr, req->mtype, nullptr, checks.skip(),
                                          rep->eacl, 0, rep->policy);
}

tbs_status_t vobrpc_hook_rolemap_oid(vobrpc_obj_get_rolemap_oid_req_t *req, vobrpc_obj_get_rolemap_oid_reply_t *rep,
                                     ks_xprt_t *xprt) {
    tbs_dbid_t rolemap = 0;
    {
        // The inner block ends the caller's checks before the oid is read; map_obj_get_oid then
        // runs without the caller's credentials set.
        caller_checks checks(xprt);
        if (tbs_status_t st = obj_get_rolemap(req->handle, req->obj, checks.skip(), req->option, 1, &rolemap))
            return st;
    }
    return map_obj_get_oid(req->handle, rolemap, rep->oid);
}

tbs_status_t vobrpc_hook_exit(vobrpc_exit_req_t *, vobrpc_exit_reply_t *, ks_xprt_t *) {
    rt_shutdown();
    return 0;
}

// ---- hooks, gate, client kinds ----

void vobrpc_pre_call(uint32_t proc) {
    vobinfo_t *h = vobrpc_current.vobh;
    if (!h || proc == 58) return;
    // Mode 1 leaves the group open for later calls, mode 2 wraps this call alone, and mode 3
    // closes the group before its own operation runs. Calls with modes 1, 0 and 3 thus run two
    // operations inside the group and the third outside it.
    if (vobrpc_current.mode == 1 || vobrpc_current.mode == 2)
        vob_ob_start_op_group(h);
    else if (vobrpc_current.mode == 3)
        vob_ob_stop_op_group(h);
}

void vobrpc_post_call(uint32_t proc) {
    vobinfo_t *h = vobrpc_current.vobh;
    if (!h || proc == 58) return;
    // Done whatever status the handler returned, since the hook does not see it, and before a mode
    // 2 group is stopped.
    if (proc == 19) vob_ob_fstat_cache_action(h, vob_cache_actn_t(2));
    if (vobrpc_current.mode == 2) vob_ob_stop_op_group(h);
}

bool vobrpc_client_admitted(vobinfo_t *vobh, int kind) {
    if (kind == 7) return true;
    // Kind 0, a connection that has made no contact call, is refused here.
    if (kind < 4 || kind > 6) return false;
    vob_acl_enforced_t e{};
    // A query that fails refuses the client, here and for both feature levels below.
    if (vob_ob_get_acl_enforcement(vobh, &e) != 0) return false;
    int level = int(e);
    // Level 2 leaves only kind 6, and level 3 or more refuses kinds 4 to 6. Lower levels leave the
    // decision to the feature levels.
    if (level > 3 || level == 3 || (level == 2 && kind < 6)) return false;
    int f = 0;
    if (vob_ob_get_feature_level(vobh, &f) != 0) return false;
    if (f < 7) return true;
    int m = 0;
    if (vob_ob_get_min_client_flevel(vobh, &m) != 0) return false;
    // Each kind has a highest minimum it can meet: with m = 6, kind 4 is refused while kinds 5 and
    // 6 pass.
    return (kind == 4 && m <= 5) || (kind == 5 && m <= 7) || (kind == 6 && m <= 8);
}

int vobrpc_client_kind(ks_xprt_t *xprt) {
    auto it = client_kinds.find(xprt);
    return it == client_kinds.end() ? 0 : it->second;
}

// The map is keyed by the transport's address, so an entry left behind would give its kind to a
// later connection at the same address.
void vobrpc_forget_client(ks_xprt_t *xprt) { client_kinds.erase(xprt); }

const vobrpc_proc_t *vobrpc_proc_of(uint32_t number) {
    if (number == 0 || number >= uint32_t(VOBRPC_PROC_LIMIT)) return nullptr;
    const vobrpc_proc_t &p = vobrpc_procs[number];
    return p.req_xdr && !(p.flags & VOBRPC_F_PENDING) ? &p : nullptr;
}

const vobrpc_proc_t *vobrpc_record_of(uint32_t number) {
    if (number == 0 || number >= uint32_t(VOBRPC_PROC_LIMIT)) return nullptr;
    const vobrpc_proc_t &p = vobrpc_procs[number];
    return p.req_xdr ? &p : nullptr;
}

void vobrpc_dispatch(ks_svc_req_t *rq, ks_xprt_t *xprt) {
    static rpc_record_areas areas(vobrpc_procs, 128);  // the statistics copy reads 128 bytes
    static call_labels labels;
    const uint32_t proc = rq->rq_proc;
    // Must come before the decode: a request that carries no handle would otherwise leave the
    // hooks acting on the previous call's handle.
    vobrpc_current_reset();
    // The null procedure has no stub: an empty reply, nothing measured.
    if (proc == 0) {
        ks_svc_sendreply(xprt, ks_xdrproc<xdr_void>, nullptr);
        return;
    }
    // Retired numbers, those above 86 and those not served yet.
    const vobrpc_proc_t *p = vobrpc_proc_of(proc);
    if (!p) {
        ks_svcerr_noproc(xprt);
        return;
    }
    // Checked before the decode, so a peer without the privilege has none of its arguments read.
    if ((p->flags & VOBRPC_F_ADMIN) && !svr_peer_privileged(xprt, nullptr)) {
        ks_svcerr_weakauth(xprt);
        return;
    }
    void *args = areas.args(), *result = areas.result();
    // The area still holds the last call's values. XDR decoding allocates where it finds a null
    // pointer, and freeing after a failed decode follows the pointers it finds, so stale ones must
    // be wiped.
    std::memset(args, 0, areas.args_size());
    if (!ks_svc_getargs(xprt, p->req_xdr, args)) {
        // What the failed decode made goes back; nothing runs.
        ks_svc_freeargs(xprt, p->req_xdr, args);
        ks_svcerr_decode(xprt);
        zq_freeM();
        return;
    }
    // The measured span covers both hooks and the handler, but neither the decoding nor the
    // sending of the reply.
    vobrpc_stats_call_start();
    vobrpc_pre_call(proc);
    g_request = rq;
    void *reply = p->handler(args, result, xprt);
    g_request = nullptr;
    vobrpc_post_call(proc);
    vobrpc_stats_call_end(int(proc), labels.text[proc].c_str());
    if (!ks_svc_sendreply(xprt, p->rep_xdr, reply)) ks_svcerr_systemerr(xprt);
    // Runs only after the reply is encoded, because the result must stay intact until then. A
    // failed send also passes through here, so the memory is released either way.
    p->free_fn(int32_t(proc), args, result);
    if (!ks_svc_freeargs(xprt, p->req_xdr, args)) {
        std::fputs("unable to free arguments\n", stderr);
        rt_shutdown();
    }
    // The reply's cells go after the reply.
    zq_freeM();
    zq_freeAM(int32_t(proc));
}
