/* An independent client of program 390518 version 2 (libtirpc) with its
 * own XDR routines: request and reply bodies are plain 32-bit words.
 *   objectd_calls PORT
 * reads calls from standard input, one a line: "PROC NREPLY W..." (words
 * in C notation), makes each on one TCP connection to 127.0.0.1:PORT and
 * prints "PROC STAT" and, when the call succeeded, the NREPLY reply words
 * in hexadecimal.  Exit 0 when every line was a call. */
#include <arpa/inet.h>
#include <rpc/rpc.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

struct words {
    unsigned n;
    u_int w[512];
};

/* Both directions: the request's words out, the expected reply words in. */
static bool_t xdr_words(XDR *x, void *p) {
    struct words *w = (struct words *)p;
    unsigned i;
    for (i = 0; i < w->n; ++i)
        if (!xdr_u_int(x, &w->w[i])) return FALSE;
    return TRUE;
}

int main(int argc, char **argv) {
    struct sockaddr_in a;
    struct timeval t = {10, 0};
    int sock = RPC_ANYSOCK;
    char line[8192];
    CLIENT *c;
    if (argc != 2) return 2;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_port = htons((unsigned short)atoi(argv[1]));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    c = clnttcp_create(&a, 390518, 2, &sock, 0, 0);
    if (!c) return 3;
    while (fgets(line, sizeof line, stdin)) {
        static struct words req, rep;
        char *s = line, *e;
        unsigned long proc = strtoul(s, &e, 0), i;
        enum clnt_stat st;
        if (e == s) continue;
        rep.n = (unsigned)strtoul(e, &s, 0);
        if (rep.n > 512) return 4;
        req.n = 0;
        for (;;) {
            unsigned long v = strtoul(s, &e, 0);
            if (e == s) break;
            if (req.n == 512) return 4;
            req.w[req.n++] = (u_int)v;
            s = e;
        }
        st = clnt_call(c, (rpcproc_t)proc, (xdrproc_t)xdr_words, (char *)&req,
                       (xdrproc_t)xdr_words, (char *)&rep, t);
        printf("%lu %d", proc, (int)st);
        if (st == RPC_SUCCESS)
            for (i = 0; i < rep.n; ++i) printf(" %x", rep.w[i]);
        printf("\n");
        fflush(stdout);
    }
    clnt_destroy(c);
    return 0;
}
