/* A libtirpc server for the authentication tests: program argv[1],
 * version 1, over UDP on 127.0.0.1 at a port the system chooses, not
 * registered with rpcbind.  It prints "port <n>", then answers procedure
 * 1 with the AUTH_UNIX credential libtirpc decoded from the call, as the
 * text "<flavour> <machine> <uid> <gid> <count> <gid>..." (flavour and
 * nothing else for another flavour).  It ends on SIGTERM. */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <rpc/rpc.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

static void stop(int sig) {
    (void)sig;
    _exit(0);
}

static void dispatch(struct svc_req *rq, SVCXPRT *x) {
    static char text[4096];
    char *out = text;
    if (rq->rq_proc == 0) {
        svc_sendreply(x, (xdrproc_t)(void (*)(void))xdr_void, NULL);
        return;
    }
    if (rq->rq_proc != 1) {
        svcerr_noproc(x);
        return;
    }
    int n = snprintf(text, sizeof text, "%d", (int)rq->rq_cred.oa_flavor);
    if (rq->rq_cred.oa_flavor == AUTH_UNIX && rq->rq_clntcred) {
        const struct authunix_parms *p = (const struct authunix_parms *)rq->rq_clntcred;
        n += snprintf(text + n, sizeof text - (size_t)n, " %s %d %d %u", p->aup_machname,
                      (int)p->aup_uid, (int)p->aup_gid, p->aup_len);
        for (unsigned i = 0; i < p->aup_len && (size_t)n < sizeof text - 16; i++)
            n += snprintf(text + n, sizeof text - (size_t)n, " %d", (int)p->aup_gids[i]);
    }
    svc_sendreply(x, (xdrproc_t)xdr_wrapstring, (caddr_t)&out);
}

int main(int argc, char **argv) {
    if (argc < 2) return 2;
    unsigned long prog = strtoul(argv[1], NULL, 0);
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    struct sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd < 0 || bind(fd, (struct sockaddr *)&a, sizeof a) != 0 ||
        getsockname(fd, (struct sockaddr *)&a, &len) != 0)
        return 1;
    SVCXPRT *x = svcudp_create(fd);
    if (!x || !svc_register(x, prog, 1, dispatch, 0)) return 1;
    signal(SIGTERM, stop);
    printf("port %d\n", ntohs(a.sin_port));
    fflush(stdout);
    svc_run();
    return 1;
}
