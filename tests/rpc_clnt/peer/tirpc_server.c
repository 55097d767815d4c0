/* A libtirpc server for the client tests: program argv[1], version 1, on
 * tcp and udp, registered with rpcbind.  Procedure 1 returns its unsigned
 * argument plus one; procedure 2 returns the caller's port, which tells the
 * tests whether two calls came from one client.  A program that rpcbind
 * already maps is someone else's: the server says "taken" and leaves it
 * alone.  Otherwise it says "ready" and unregisters what it registered on
 * SIGTERM. */
#include <netinet/in.h>
#include <rpc/rpc.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "tests/support/tirpc_peer_serve.h"

static unsigned long prog;

static void dispatch(struct svc_req *rq, SVCXPRT *x) {
    unsigned v = 0;
    switch (rq->rq_proc) {
    case 0: svc_sendreply(x, (xdrproc_t)(void (*)(void))xdr_void, NULL); return;
    case 1:
        if (!svc_getargs(x, (xdrproc_t)xdr_u_int, (caddr_t)&v)) {
            svcerr_decode(x);
            return;
        }
        v++;
        svc_sendreply(x, (xdrproc_t)xdr_u_int, (caddr_t)&v);
        return;
    case 2: {
        const struct netbuf *nb = svc_getrpccaller(x);
        const struct sockaddr *sa = nb ? (const struct sockaddr *)nb->buf : NULL;
        if (sa && sa->sa_family == AF_INET)
            v = ntohs(((const struct sockaddr_in *)nb->buf)->sin_port);
        else if (sa && sa->sa_family == AF_INET6)
            v = ntohs(((const struct sockaddr_in6 *)nb->buf)->sin6_port);
        svc_sendreply(x, (xdrproc_t)xdr_u_int, (caddr_t)&v);
        return;
    }
    default: svcerr_noproc(x);
    }
}

int main(int argc, char **argv) {
    static const char *const netids[] = {"tcp", "udp", "tcp6", "udp6", NULL};
    if (argc < 2) return 2;
    prog = strtoul(argv[1], NULL, 0);
    return tirpc_peer_serve(prog, dispatch, netids, 2, 0);
}
