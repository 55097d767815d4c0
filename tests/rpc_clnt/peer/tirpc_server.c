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

static struct netconfig *made[4]; /* the transports registered */

static void unregister_made(void) {
    for (int i = 0; i < 4; i++)
        if (made[i]) rpcb_unset(prog, 1, made[i]);
}

static void stop(int sig) {
    (void)sig;
    unregister_made();
    _exit(0);
}

/* Whether rpcbind maps any version of the program on any transport. */
static int mapped(unsigned long p) {
    struct netconfig *nc = getnetconfigent("udp");
    rpcblist *maps = nc ? rpcb_getmaps(nc, "127.0.0.1") : NULL;
    int found = 0;
    for (rpcblist *m = maps; m; m = m->rpcb_next) found |= m->rpcb_map.r_prog == p;
    if (maps) xdr_free((xdrproc_t)xdr_rpcblist_ptr, (char *)&maps);
    if (nc) freenetconfigent(nc);
    return found;
}

/* Serves the program on every transport of the four below that this host
 * has; false, with what was registered unregistered again, when the IPv4
 * ones cannot be had. */
static int serve_all(void) {
    static const char *const ids[] = {"tcp", "udp", "tcp6", "udp6"};
    int ok = 1;
    for (int i = 0; i < 4 && ok; i++) {
        struct netconfig *nc = getnetconfigent(ids[i]);
        if (nc && svc_tp_create(dispatch, prog, 1, nc)) made[i] = nc;
        else if (i < 2) ok = 0;
        if (nc && !made[i]) freenetconfigent(nc);
    }
    if (!ok) unregister_made();
    return ok;
}

int main(int argc, char **argv) {
    if (argc < 2) return 2;
    prog = strtoul(argv[1], NULL, 0);
    if (mapped(prog)) {
        printf("taken\n");
        return 3;
    }
    signal(SIGTERM, stop);
    if (!serve_all()) {
        fprintf(stderr, "peer: cannot register\n");
        return 1;
    }
    printf("ready\n");
    fflush(stdout);
    svc_run();
    return 1;
}
