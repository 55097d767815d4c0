/* A MOUNT version 1 server for the mount-client tests, around the dispatch
 * code rpcgen makes from mount.x:
 *
 *   mount_rpcgen_server PROG [DIR[=GROUP,GROUP...]]...
 *
 * serves program PROG (0: 100005) version 1 on tcp, registered with rpcbind;
 * procedure 5 answers the directories given, in order, each with its groups
 * (none given: the empty list); with the single argument "-noproc" every
 * call is refused as an unavailable procedure.  Prints "ready" once
 * registered; unregisters on SIGTERM. */
#include "mount.h"

#include <rpc/rpc.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "tests/support/tirpc_peer_serve.h"

void mountprog_1(struct svc_req *rqstp, SVCXPRT *transp);

static unsigned long prog;
static exports list;

void *mountproc_null_1_svc(void *arg, struct svc_req *rq) {
    static char nothing;
    (void)arg, (void)rq;
    return &nothing;
}
fhstatus *mountproc_mnt_1_svc(dirpath *arg, struct svc_req *rq) {
    static fhstatus st;
    (void)arg, (void)rq;
    st.fhs_status = 13; /* no mounts here */
    return &st;
}
mountlist *mountproc_dump_1_svc(void *arg, struct svc_req *rq) {
    static mountlist none;
    (void)arg, (void)rq;
    return &none;
}
void *mountproc_umnt_1_svc(dirpath *arg, struct svc_req *rq) { return mountproc_null_1_svc(arg, rq); }
void *mountproc_umntall_1_svc(void *arg, struct svc_req *rq) { return mountproc_null_1_svc(arg, rq); }
exports *mountproc_export_1_svc(void *arg, struct svc_req *rq) {
    (void)arg, (void)rq;
    return &list;
}
exports *mountproc_exportall_1_svc(void *arg, struct svc_req *rq) { return mountproc_export_1_svc(arg, rq); }

/* "dir=g1,g2" -> an export node with its groups. */
static exportnode *node(const char *arg) {
    exportnode *e = calloc(1, sizeof *e);
    const char *eq = strchr(arg, '=');
    e->ex_dir = eq ? strndup(arg, (size_t)(eq - arg)) : strdup(arg);
    groups *tail = &e->ex_groups;
    for (const char *p = eq ? eq + 1 : NULL; p && *p;) {
        const char *comma = strchr(p, ',');
        groupnode *g = calloc(1, sizeof *g);
        g->gr_name = comma ? strndup(p, (size_t)(comma - p)) : strdup(p);
        *tail = g;
        tail = &g->gr_next;
        p = comma ? comma + 1 : NULL;
    }
    return e;
}

static void refuse(struct svc_req *rq, SVCXPRT *transp) {
    (void)rq;
    svcerr_noproc(transp);
}

int main(int argc, char **argv) {
    static const char *const netids[] = {"tcp", NULL};
    if (argc < 2) return 2;
    prog = strtoul(argv[1], NULL, 0);
    if (!prog) prog = MOUNTPROG;
    if (argc == 3 && strcmp(argv[2], "-noproc") == 0) return tirpc_peer_serve(prog, refuse, netids, 1, 1);
    exports *tail = &list;
    for (int i = 2; i < argc; i++) {
        *tail = node(argv[i]);
        tail = &(*tail)->ex_next;
    }
    return tirpc_peer_serve(prog, mountprog_1, netids, 1, 1);
}
