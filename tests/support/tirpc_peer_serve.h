/* The serving loop of the libtirpc peer servers: registers dispatch for
 * program prog version 1 on each netid of the null-terminated list, prints
 * "ready" once registered and serves until SIGTERM, which unregisters the
 * program.  Returns only on failure (1). */
#pragma once

#include <rpc/rpc.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

static unsigned long tirpc_peer_prog;

static void tirpc_peer_stop(int sig) {
    (void)sig;
    svc_unreg(tirpc_peer_prog, 1);
    _exit(0);
}

static int tirpc_peer_serve(unsigned long prog, void (*dispatch)(struct svc_req *, SVCXPRT *),
                            const char *const *netids) {
    tirpc_peer_prog = prog;
    svc_unreg(prog, 1);
    signal(SIGTERM, tirpc_peer_stop);
    for (const char *const *n = netids; *n; n++) {
        if (!svc_create(dispatch, prog, 1, *n)) {
            fprintf(stderr, "peer: cannot register\n");
            return 1;
        }
    }
    printf("ready\n");
    fflush(stdout);
    svc_run();
    return 1;
}
