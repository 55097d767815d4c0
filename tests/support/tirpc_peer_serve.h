/* The serving loop of the libtirpc peer servers: registers dispatch for
 * program prog version 1 on the netids of the null-terminated list (the
 * first `required` of them must succeed, the rest are taken where the host
 * has them), prints "ready" once registered and serves until SIGTERM, which
 * unregisters only what it registered.
 * A program that rpcbind already maps is someone else's: unless take_over
 * is set (a fixed program number the test holds a lock for), the server
 * says "taken" and returns 3 without touching it.  Returns 1 on failure. */
#pragma once

#include <rpc/rpc.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

enum { TIRPC_PEER_MAX_NETIDS = 8 };
static unsigned long tirpc_peer_prog;
static struct netconfig *tirpc_peer_made[TIRPC_PEER_MAX_NETIDS];

static void tirpc_peer_unregister_made(void) {
    for (int i = 0; i < TIRPC_PEER_MAX_NETIDS; i++)
        if (tirpc_peer_made[i]) rpcb_unset(tirpc_peer_prog, 1, tirpc_peer_made[i]);
}

static void tirpc_peer_stop(int sig) {
    (void)sig;
    tirpc_peer_unregister_made();
    _exit(0);
}

/* Whether rpcbind maps any version of the program on any transport. */
static int tirpc_peer_mapped(unsigned long p) {
    struct netconfig *nc = getnetconfigent("udp");
    rpcblist *maps = nc ? rpcb_getmaps(nc, "127.0.0.1") : NULL;
    int found = 0;
    for (rpcblist *m = maps; m; m = m->rpcb_next) found |= m->rpcb_map.r_prog == p;
    if (maps) xdr_free((xdrproc_t)xdr_rpcblist_ptr, (char *)&maps);
    if (nc) freenetconfigent(nc);
    return found;
}

static int tirpc_peer_serve(unsigned long prog, void (*dispatch)(struct svc_req *, SVCXPRT *),
                            const char *const *netids, int required, int take_over) {
    tirpc_peer_prog = prog;
    if (take_over) {
        svc_unreg(prog, 1);
    } else if (tirpc_peer_mapped(prog)) {
        printf("taken\n");
        return 3;
    }
    signal(SIGTERM, tirpc_peer_stop);
    for (int i = 0; netids[i] && i < TIRPC_PEER_MAX_NETIDS; i++) {
        struct netconfig *nc = getnetconfigent(netids[i]);
        if (nc && svc_tp_create(dispatch, prog, 1, nc)) {
            tirpc_peer_made[i] = nc;
            continue;
        }
        if (nc) freenetconfigent(nc);
        if (i < required) {
            tirpc_peer_unregister_made();
            fprintf(stderr, "peer: cannot register\n");
            return 1;
        }
    }
    printf("ready\n");
    fflush(stdout);
    svc_run();
    return 1;
}
