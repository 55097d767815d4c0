// libtirpc's side of rpc_bench (see rpc_bench_tirpc.h).
#include "bench/rpc_bench_tirpc.h"

#include <rpc/rpc.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace tirpc_side {
namespace {

// Answers and makes the null and echo calls through libtirpc, and runs the same kind of XDR round
// trip in memory without a network. Both ends of an echo share one XDR routine, so arguments and
// results have the same wire form. serve must run in its own process, since it stays in the
// library's loop, and its reported ports are what the client constructors need. A client owns its
// libtirpc handle until destroy; failed calls come back as false.
struct counted {
    char *p;
    u_int n;
};

// The limit ~0u sets no bound of its own on the length. When decoding into a null p, xdr_bytes
// allocates the buffer, which the caller has to free.
bool_t xdr_counted(XDR *x, counted *c) { return xdr_bytes(x, &c->p, &c->n, ~0u); }

void dispatch(struct svc_req *rq, SVCXPRT *x) {
    switch (rq->rq_proc) {
    case 0: svc_sendreply(x, (xdrproc_t)xdr_void, nullptr); return;
    case 1: {
        counted c{nullptr, 0};
        if (svc_getargs(x, (xdrproc_t)xdr_counted, (caddr_t)&c))
            svc_sendreply(x, (xdrproc_t)xdr_counted, (caddr_t)&c);
        else
            svcerr_decode(x);
        // Runs after the reply because the echo is encoded from this same buffer; after a failed
        // decode it releases whatever was allocated.
        svc_freeargs(x, (xdrproc_t)xdr_counted, (caddr_t)&c);
        return;
    }
    }
    svcerr_noproc(x);
}

sockaddr_in loopback(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

const timeval TOTAL = {25, 0};

}  // namespace

struct client {
    CLIENT *c;
};

void serve(uint32_t prog, uint32_t vers, int report_fd) {
    SVCXPRT *t = svctcp_create(RPC_ANYSOCK, 0, 0);
    SVCXPRT *u = svcudp_create(RPC_ANYSOCK);
    // Protocol 0 keeps the registration local, without the port mapper, so clients learn the ports
    // only through report_fd.
    if (!t || !u || !svc_register(t, prog, vers, dispatch, 0) ||
        !svc_register(u, prog, vers, dispatch, 0))
        _exit(1);
    // TCP first, then UDP, in host byte order. They are sent after registration, so a reader can
    // call at once.
    uint16_t ports[2] = {t->xp_port, u->xp_port};
    if (write(report_fd, ports, sizeof ports) != sizeof ports) _exit(1);
    close(report_fd);
    // svc_run normally does not return, so coming back counts as failure.
    svc_run();
    _exit(1);
}

client *tcp_client(uint16_t port, uint32_t prog, uint32_t vers) {
    sockaddr_in a = loopback(port);
    int sock = RPC_ANYSOCK;
    CLIENT *c = clnttcp_create(&a, prog, vers, &sock, 0, 0);
    return c ? new client{c} : nullptr;
}

client *udp_client(uint16_t port, uint32_t prog, uint32_t vers) {
    sockaddr_in a = loopback(port);
    int sock = RPC_ANYSOCK;
    // An unanswered datagram is sent again after 5 s, within the 25 s of TOTAL, so one lost packet
    // delays a call but does not fail it.
    CLIENT *c = clntudp_create(&a, prog, vers, timeval{5, 0}, &sock);
    return c ? new client{c} : nullptr;
}

bool null_call(client *c) {
    return clnt_call(c->c, 0, (xdrproc_t)xdr_void, nullptr, (xdrproc_t)xdr_void, nullptr,
                     TOTAL) == RPC_SUCCESS;
}

bool echo_call(client *c, const char *data, uint32_t n) {
    counted in{const_cast<char *>(data), n}, out{nullptr, 0};
    // Compares the length and the first and last bytes only, which keeps checking cheap beside a
    // large echo. The n == 0 test avoids indexing n - 1 in an empty result.
    bool ok = clnt_call(c->c, 1, (xdrproc_t)xdr_counted, (caddr_t)&in, (xdrproc_t)xdr_counted,
                        (caddr_t)&out, TOTAL) == RPC_SUCCESS &&
              out.n == n && (n == 0 || (out.p[0] == data[0] && out.p[n - 1] == data[n - 1]));
    clnt_freeres(c->c, (xdrproc_t)xdr_counted, (caddr_t)&out);
    return ok;
}

void destroy(client *c) {
    clnt_destroy(c->c);
    delete c;
}

bool ints_round(const int *in, int *out, size_t n, char *buf, size_t size) {
    XDR x;
    xdrmem_create(&x, buf, size, XDR_ENCODE);
    for (size_t i = 0; i < n; i++) {
        int v = in[i];
        if (!xdr_int(&x, &v)) return false;
    }
    // Creating the stream again over buf rewinds it to the start. Each int takes 4 bytes, so size
    // must be at least 4 * n.
    xdrmem_create(&x, buf, size, XDR_DECODE);
    for (size_t i = 0; i < n; i++)
        if (!xdr_int(&x, &out[i])) return false;
    return true;
}

bool strings_round(char *const *in, size_t n, char *buf, size_t size) {
    XDR x;
    xdrmem_create(&x, buf, size, XDR_ENCODE);
    for (size_t i = 0; i < n; i++) {
        char *s = in[i];
        // Each string takes a 4-byte length plus its text padded to a multiple of 4: six
        // characters need 4 + 8 = 12 bytes of buf.
        if (!xdr_string(&x, &s, 1024)) return false;
    }
    xdrmem_create(&x, buf, size, XDR_DECODE);
    bool ok = true;
    for (size_t i = 0; i < n && ok; i++) {
        char *s = nullptr;
        ok = xdr_string(&x, &s, 1024) && s[0] == in[i][0];
        // Frees the string even when the comparison failed. xdr_wrapstring is used because
        // xdr_free passes no maximum length, which xdr_string requires.
        if (s) xdr_free((xdrproc_t)xdr_wrapstring, (char *)&s);
    }
    return ok;
}

}  // namespace tirpc_side
