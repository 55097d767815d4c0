// libtirpc's side of objectd_bench.
#include "bench/objectd_bench_tirpc.h"
#include "bench/tirpc_peer.h"

#include <arpa/inet.h>
#include <rpc/rpc.h>
#include <unistd.h>

#include <cstdlib>

namespace objectd_tirpc {

namespace {

get_elem_fn g_get_elem = nullptr;

// Procedure 2: H; handle (number, mode); dbid -> S; opt dbid.
struct elem_args {
    unsigned lead, handle, mode, branch;
};
struct elem_reply {
    int status;
    unsigned present, elem;
};
bool_t x_args(XDR *x, elem_args *a) {
    return xdr_u_int(x, &a->lead) && xdr_u_int(x, &a->handle) && xdr_u_int(x, &a->mode) &&
           xdr_u_int(x, &a->branch);
}
bool_t x_reply(XDR *x, elem_reply *r) {
    if (!xdr_int(x, &r->status) || !xdr_u_int(x, &r->present)) return 0;
    return !r->present || xdr_u_int(x, &r->elem);
}

void dispatch(svc_req *rq, SVCXPRT *x) {
    if (rq->rq_proc == 0) {
        svc_sendreply(x, (xdrproc_t)xdr_void, nullptr);
        return;
    }
    if (rq->rq_proc != 2) {
        svcerr_noproc(x);
        return;
    }
    elem_args a{};
    if (!svc_getargs(x, (xdrproc_t)x_args, (caddr_t)&a) || (a.lead & 0xff) != 0) {
        svcerr_decode(x);
        return;
    }
    elem_reply r{};
    r.status = g_get_elem(a.branch, &r.elem);
    r.present = 1;
    svc_sendreply(x, (xdrproc_t)x_reply, (caddr_t)&r);
    svc_freeargs(x, (xdrproc_t)x_args, (caddr_t)&a);
}

struct raw_args {
    const uint32_t *words;
    uint32_t count;
};
bool_t x_raw_args(XDR *x, raw_args *a) {
    for (uint32_t i = 0; i < a->count; ++i) {
        u_int w = a->words[i];
        if (!xdr_u_int(x, &w)) return 0;
    }
    return 1;
}
// The status and, when present, the first value; the rest of the record
// is skipped by the next call.
bool_t x_raw_reply(XDR *x, elem_reply *r) {
    if (!xdr_int(x, &r->status)) return 0;
    if (!xdr_u_int(x, &r->present)) return 1;
    if (r->present) xdr_u_int(x, &r->elem);
    return 1;
}

}  // namespace

struct client {
    CLIENT *c;
};

void serve(int report_fd, get_elem_fn get_elem) {
    g_get_elem = get_elem;
    tirpc_peer::serve_tcp(report_fd, 390518, 2, dispatch);
}

client *tcp_client(uint16_t port) {
    CLIENT *c = tirpc_peer::tcp_client(port, 390518, 2);
    return c ? new client{c} : nullptr;
}

bool null_call(client *c) {
    timeval t = {30, 0};
    return clnt_call(c->c, 0, (xdrproc_t)xdr_void, nullptr, (xdrproc_t)xdr_void, nullptr, t) == RPC_SUCCESS;
}

bool get_elem_call(client *c, uint32_t handle, uint32_t mode, uint32_t branch, uint32_t *elem) {
    timeval t = {30, 0};
    elem_args a{0, handle, mode, branch};
    elem_reply r{};
    if (clnt_call(c->c, 2, (xdrproc_t)x_args, (caddr_t)&a, (xdrproc_t)x_reply, (caddr_t)&r, t) != RPC_SUCCESS)
        return false;
    *elem = r.elem;
    return r.status == 0 && r.present;
}

bool raw_call(client *c, uint32_t proc, const uint32_t *words, uint32_t count, int32_t *status,
              uint32_t *value) {
    timeval t = {30, 0};
    raw_args a{words, count};
    elem_reply r{};
    if (clnt_call(c->c, proc, (xdrproc_t)x_raw_args, (caddr_t)&a, (xdrproc_t)x_raw_reply, (caddr_t)&r, t) !=
        RPC_SUCCESS)
        return false;
    *status = r.status;
    *value = r.present ? r.elem : 0;
    return true;
}

void destroy(client *c) {
    clnt_destroy(c->c);
    delete c;
}

}  // namespace objectd_tirpc
