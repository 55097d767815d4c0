// The procedures of the stand-in administrative server: the script's
// answers, the contact call and the storage-path check.
#include "host/services/admind/admind.h"

#include "lib/ks/svc.h"
#include "lib/vob/clients/adm_xdr.h"
#include "lib/vob/handle/map_stg.h"

#include <cstring>
#include <vector>

namespace {

// A scripted reply: its bytes as they are.
int xdr_raw(ks_xdr_t *x, std::vector<uint8_t> *b) {
    return xdr_opaque(x, reinterpret_cast<char *>(b->data()), uint32_t(b->size()));
}

void contact(ks_xprt_t *xprt, void *args) {
    auto *q = static_cast<adm_contact_req_t *>(args);
    uint32_t value = q->value;
    adm_contact_rep_t r{0, &value};
    ks_svc_sendreply(xprt, ks_xdrproc<xdr_adm_contact_rep_t>, &r);
}

void vrfy_stg_path(ks_xprt_t *xprt, void *args) {
    auto *q = static_cast<adm_vob_vrfy_req_t *>(args);
    int verdict = 1;
    tbs_oid_t oid{};
    tbs_uuid_t replica{};
    adm_vob_vrfy_rep_t r{};
    r.status = q->path ? map_vrfy_stg_path(q->path, q->vob, q->replica, &verdict, &oid, &replica)
                       : 1072;
    vob_stg_path_status_t v = verdict;
    if (r.status == 0) {
        r.verdict = &v;
        r.vob = &oid;
        r.replica = &replica;
    }
    ks_svc_sendreply(xprt, ks_xdrproc<xdr_adm_vob_vrfy_rep_t>, &r);
}

}  // namespace

void admind_dispatch(ks_svc_req_t *rq, ks_xprt_t *xprt) {
    admind_state &s = admind_the_state();
    uint32_t proc = rq->rq_proc;
    if (proc == 0) {
        ks_svc_sendreply(xprt, ks_xdrproc<xdr_void>, nullptr);
        return;
    }
    ++s.calls[proc];
    const adm_proc_info_t *info = adm_proc_info(proc);
    bool scripted = s.statuses.count(proc) || s.replies.count(proc);
    bool builtin = proc == ADM_PROC_admin_contact_call || proc == ADM_PROC_adm_vob_ob_vrfy_stg_path;
    if (!info || s.withheld[proc] || (!scripted && !builtin)) {
        ks_svcerr_noproc(xprt);
        return;
    }
    std::vector<uint64_t> args(info->req_size / 8 + 1, 0);
    ks_xdrproc_t xreq = info->req_proc;
    if (!ks_svc_getargs(xprt, xreq, args.data())) {
        ks_svcerr_decode(xprt);
        return;
    }
    if (!s.silent[proc]) {
        if (s.replies.count(proc)) {
            ks_svc_sendreply(xprt, ks_xdrproc<xdr_raw>, &s.replies[proc]);
        } else if (s.statuses.count(proc)) {
            std::vector<uint64_t> rep(info->rep_size / 8 + 1, 0);
            std::memcpy(rep.data(), &s.statuses[proc], sizeof(int32_t));
            ks_svc_sendreply(xprt, info->rep_proc, rep.data());
        } else if (proc == ADM_PROC_admin_contact_call) {
            contact(xprt, args.data());
        } else {
            vrfy_stg_path(xprt, args.data());
        }
    }
    ks_svc_freeargs(xprt, xreq, args.data());
}
