// libtirpc's side of recordd_bench.
#include "bench/recordd_bench_tirpc.h"
#include "bench/tirpc_peer.h"

#include <arpa/inet.h>
#include <rpc/rpc.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace recordd_tirpc {

namespace {

get_wk_fn g_get_wk = nullptr;
next_objs_fn g_next_objs = nullptr;

struct wk_args {
    int hdr, handle;
    unsigned slot;
};
struct wk_reply {
    int status;
    unsigned present, dbid;
};

bool_t x_args(XDR *x, wk_args *a) {
    return xdr_int(x, &a->hdr) && xdr_int(x, &a->handle) && xdr_u_int(x, &a->slot);
}
bool_t x_reply(XDR *x, wk_reply *r) {
    if (!xdr_enum(x, reinterpret_cast<enum_t *>(&r->status)) || !xdr_u_int(x, &r->present)) return 0;
    return !r->present || xdr_u_int(x, &r->dbid);
}

// Procedure 76: H; handle; mtype; opt cursor; max -> opt count; S; opt
// cursor; max; array of dbids.
struct objs_args {
    int hdr, handle, mtype;
    unsigned present, cursor;
    int max;
};
struct objs_reply {
    int count, status;
    unsigned cursor;
    int max;
    unsigned *dbids, room;
};
bool_t x_objs_args(XDR *x, objs_args *a) {
    return xdr_int(x, &a->hdr) && xdr_int(x, &a->handle) && xdr_enum(x, (enum_t *)&a->mtype) &&
           xdr_u_int(x, &a->present) && a->present && xdr_u_int(x, &a->cursor) && xdr_int(x, &a->max);
}
bool_t x_objs_reply(XDR *x, objs_reply *r) {
    unsigned one = 1, n = r->count > 0 ? unsigned(r->count) : 0;
    if (!xdr_u_int(x, &one) || !xdr_int(x, &r->count) || !xdr_enum(x, (enum_t *)&r->status) ||
        !xdr_u_int(x, &one) || !xdr_u_int(x, &r->cursor) || !xdr_int(x, &r->max) || !xdr_u_int(x, &n))
        return 0;
    if (x->x_op == XDR_DECODE && n > r->room) return 0;
    for (unsigned i = 0; i < n; ++i)
        if (!xdr_u_int(x, &r->dbids[i])) return 0;
    r->count = int(n);
    return 1;
}

void serve_next_objs(SVCXPRT *x) {
    objs_args a{};
    if (!svc_getargs(x, (xdrproc_t)x_objs_args, (caddr_t)&a) || a.max < 0 || a.max > 65536) {
        svcerr_decode(x);
        return;
    }
    objs_reply r{};
    r.dbids = static_cast<unsigned *>(std::calloc(a.max ? a.max : 1, sizeof(unsigned)));
    r.status = g_next_objs(a.mtype, &a.cursor, a.max, r.dbids, &r.count);
    r.cursor = a.cursor, r.max = a.max;
    svc_sendreply(x, (xdrproc_t)x_objs_reply, (caddr_t)&r);
    std::free(r.dbids);
    svc_freeargs(x, (xdrproc_t)x_objs_args, (caddr_t)&a);
}

void dispatch(svc_req *rq, SVCXPRT *x) {
    if (rq->rq_proc == 0) {
        svc_sendreply(x, (xdrproc_t)xdr_void, nullptr);
        return;
    }
    if (rq->rq_proc == 76) {
        serve_next_objs(x);
        return;
    }
    if (rq->rq_proc != 8) {
        svcerr_noproc(x);
        return;
    }
    wk_args a{};
    if (!svc_getargs(x, (xdrproc_t)x_args, (caddr_t)&a)) {
        svcerr_decode(x);
        return;
    }
    wk_reply r{};
    r.status = g_get_wk(a.slot, &r.dbid);
    r.present = 1;
    svc_sendreply(x, (xdrproc_t)x_reply, (caddr_t)&r);
    svc_freeargs(x, (xdrproc_t)x_args, (caddr_t)&a);
}

}  // namespace

struct client {
    CLIENT *c;
};

void serve(int report_fd, get_wk_fn get_wk, next_objs_fn next_objs) {
    g_get_wk = get_wk;
    g_next_objs = next_objs;
    tirpc_peer::serve_tcp(report_fd, 390515, 3, dispatch);
}

client *tcp_client(uint16_t port) {
    CLIENT *c = tirpc_peer::tcp_client(port, 390515, 3);
    return c ? new client{c} : nullptr;
}

bool null_call(client *c) {
    timeval t = {10, 0};
    enum clnt_stat st = clnt_call(c->c, 0, (xdrproc_t)xdr_void, nullptr, (xdrproc_t)xdr_void, nullptr, t);
    if (st != RPC_SUCCESS) clnt_perror(c->c, "recordd_bench: procedure 0");
    return st == RPC_SUCCESS;
}

bool wk_call(client *c, int32_t handle, uint32_t slot, uint32_t *dbid) {
    timeval t = {10, 0};
    wk_args a{0, handle, slot};
    wk_reply r{};
    if (clnt_call(c->c, 8, (xdrproc_t)x_args, (caddr_t)&a, (xdrproc_t)x_reply, (caddr_t)&r, t) != RPC_SUCCESS)
        return false;
    *dbid = r.dbid;
    return r.status == 0 && r.present;
}

namespace {
struct raw_args {
    const void *data;
    uint32_t size;
};
bool_t x_raw_args(XDR *x, raw_args *a) {
    return xdr_opaque(x, static_cast<char *>(const_cast<void *>(a->data)), a->size);
}
// The status and, when present, the first value; the rest of the record
// is skipped by the next call.
bool_t x_raw_reply(XDR *x, wk_reply *r) {
    if (!xdr_enum(x, reinterpret_cast<enum_t *>(&r->status))) return 0;
    if (!xdr_u_int(x, &r->present)) return 1;
    if (r->present) xdr_u_int(x, &r->dbid);
    return 1;
}
}  // namespace

bool raw_call(client *c, uint32_t proc, const void *args, uint32_t size, int32_t *status,
              uint32_t *value) {
    timeval t = {10, 0};
    raw_args a{args, size};
    wk_reply r{};
    if (clnt_call(c->c, proc, (xdrproc_t)x_raw_args, (caddr_t)&a, (xdrproc_t)x_raw_reply, (caddr_t)&r,
                  t) != RPC_SUCCESS)
        return false;
    *status = r.status;
    *value = r.present ? r.dbid : 0;
    return true;
}

bool next_objs_call(client *c, int32_t handle, int32_t mtype, uint32_t *cursor, int32_t max,
                    uint32_t *dbids, int32_t *count) {
    timeval t = {10, 0};
    objs_args a{0, handle, mtype, 1, *cursor, max};
    objs_reply r{};
    r.dbids = dbids, r.room = static_cast<unsigned>(max);
    if (clnt_call(c->c, 76, (xdrproc_t)x_objs_args, (caddr_t)&a, (xdrproc_t)x_objs_reply, (caddr_t)&r, t) !=
        RPC_SUCCESS)
        return false;
    *cursor = r.cursor;
    *count = r.count;
    return r.status == 0;
}

void destroy(client *c) {
    clnt_destroy(c->c);
    delete c;
}

}  // namespace recordd_tirpc
