/*
 * The libtirpc client of the xferd tests, on the rpcgen routines of
 * kvfs_client.x.
 *
 *   kvfs_client <program> <port> <uid> <gid>
 *     calls 127.0.0.1:<port> over TCP, with AUTH_UNIX of uid and gid (the
 *     credential layer's numbers of the caller's SIDs), for each line of
 *     standard input and
 *     prints one line per call: "ok status <s> ..." with the results, or
 *     "ok rpc <clnt_stat>" for an RPC-level failure.  Lines:
 *       contact <version> <w1> <w2> <w3> <w4>   status, version, sharing
 *       fstat <flag> <p>        status, file type, size
 *       send <p>                the send-file request: status, type, size;
 *                               the stream is left unread
 *       sendready <p>           send, then the ready marker of the stream,
 *                               whose bytes are then left unread
 *       store <p> <type> <size> the receive-file request: status; no
 *                               stream is sent
 *       exit                    status
 *       proc <n>                a call of procedure n with a bare header
 *       hold                    waits for a line, keeping the connection
 *     "-" is the empty pathname.
 */
#include "kvfs_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

static unsigned g_seq = 1;

static req_hdr next_hdr(void) {
    req_hdr h;
    h.stamp = (quad_t)getpid();
    h.sequence = g_seq++;
    return h;
}

static void rpc_fail(enum clnt_stat st) {
    printf("ok rpc %d\n", (int)st);
    fflush(stdout);
}

static unsigned long long size_of(const kfstat *f) {
    return ((unsigned long long)(unsigned)f->size_hi << 32) | f->size_lo;
}

int main(int argc, char **argv) {
    if (argc != 5) {
        fprintf(stderr, "usage: kvfs_client program port uid gid\n");
        return 2;
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, NULL);
    signal(SIGTERM, SIG_DFL);
    signal(SIGPIPE, SIG_IGN);
    struct sockaddr_in sa;
    memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    sa.sin_port = htons((unsigned short)atoi(argv[2]));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int sock = RPC_ANYSOCK;
    struct timeval wait = {10, 0};
    CLIENT *c = clnttcp_create(&sa, (rpcprog_t)strtoul(argv[1], NULL, 10), 1, &sock, 0, 0);
    if (!c) {
        printf("no client\n");
        fflush(stdout);
        return 1;
    }
    auth_destroy(c->cl_auth);
    char host[256] = "";
    gethostname(host, sizeof host - 1);
    c->cl_auth = authunix_create(host, (uid_t)strtoul(argv[3], NULL, 10),
                                 (gid_t)strtoul(argv[4], NULL, 10), 0, NULL);
    char line[1200];
    while (fgets(line, sizeof line, stdin)) {
        char cmd[32] = "", a[1025] = "", b[1025] = "";
        unsigned w[4] = {0, 0, 0, 0};
        sscanf(line, "%31s %1024s %1024s", cmd, a, b);
        if (strcmp(a, "-") == 0) a[0] = 0;
        enum clnt_stat st;
        if (strcmp(cmd, "contact") == 0) {
            contact_req q;
            contact_reply r;
            memset(&q, 0, sizeof q);
            memset(&r, 0, sizeof r);
            sscanf(line, "%*s %*s %x %x %x %x", &w[0], &w[1], &w[2], &w[3]);
            q.hdr = next_hdr();
            q.vers = (unsigned)atoi(a);
            memcpy(q.uuid, w, sizeof w);
            st = clnt_call(c, 1, (xdrproc_t)xdr_contact_req, (char *)&q,
                           (xdrproc_t)xdr_contact_reply, (char *)&r, wait);
            if (st != RPC_SUCCESS) { rpc_fail(st); continue; }
            printf("ok status %d version %u sharing %u\n", r.status, r.server_version, r.sharing);
        } else if (strcmp(cmd, "fstat") == 0 || strcmp(cmd, "send") == 0 ||
                   strcmp(cmd, "sendready") == 0) {
            fstat_reply r;
            memset(&r, 0, sizeof r);
            if (cmd[0] == 'f') {
                fstat_req q;
                q.hdr = next_hdr();
                q.flag = atoi(a);
                q.pname = strcmp(b, "-") == 0 ? (char *)"" : b;
                st = clnt_call(c, 8, (xdrproc_t)xdr_fstat_req, (char *)&q,
                               (xdrproc_t)xdr_fstat_reply, (char *)&r, wait);
            } else {
                pname_req q;
                q.hdr = next_hdr();
                q.pname = a;
                st = clnt_call(c, 6, (xdrproc_t)xdr_pname_req, (char *)&q,
                               (xdrproc_t)xdr_fstat_reply, (char *)&r, wait);
            }
            if (st != RPC_SUCCESS) { rpc_fail(st); continue; }
            if (r.body.status == 0 && strcmp(cmd, "sendready") == 0) {
                int fd = -1;
                static const char ready[8] = {'K', 'V', 'R', 'D', 0, 0, 0, 0};
                clnt_control(c, CLGET_FD, (char *)&fd);
                if (write(fd, ready, sizeof ready) != (ssize_t)sizeof ready) printf("no marker\n");
            }
            if (r.body.status == 0)
                printf("ok status 0 type %u size %llu\n", r.body.fstat_body_u.fstat.words[0],
                       size_of(&r.body.fstat_body_u.fstat));
            else
                printf("ok status %d\n", r.body.status);
        } else if (strcmp(cmd, "store") == 0) {
            store_req q;
            null_reply r;
            unsigned type = 1;
            unsigned long long size = 0;
            memset(&q, 0, sizeof q);
            sscanf(line, "%*s %*s %u %llu", &type, &size);
            q.hdr = next_hdr();
            q.pname = a;
            q.fstat.words[0] = type;
            q.fstat.words[1] = 0644;
            q.fstat.size_lo = (unsigned)size;
            q.fstat.size_hi = (int)(size >> 32);
            st = clnt_call(c, 7, (xdrproc_t)xdr_store_req, (char *)&q,
                           (xdrproc_t)xdr_null_reply, (char *)&r, wait);
            if (st != RPC_SUCCESS) { rpc_fail(st); continue; }
            printf("ok status %d\n", r.status);
        } else if (strcmp(cmd, "exit") == 0 || strcmp(cmd, "proc") == 0) {
            null_req q;
            null_reply r;
            memset(&r, 0, sizeof r);
            q.hdr = next_hdr();
            st = clnt_call(c, cmd[0] == 'e' ? 2 : (rpcproc_t)atoi(a), (xdrproc_t)xdr_null_req,
                           (char *)&q, (xdrproc_t)xdr_null_reply, (char *)&r, wait);
            if (st != RPC_SUCCESS) { rpc_fail(st); continue; }
            printf("ok status %d\n", r.status);
        } else if (strcmp(cmd, "hold") == 0) {
            printf("ok\n");
            fflush(stdout);
            if (!fgets(line, sizeof line, stdin)) break;
            printf("ok\n");
        } else {
            printf("unknown %s\n", cmd);
        }
        fflush(stdout);
    }
    clnt_destroy(c);
    return 0;
}
