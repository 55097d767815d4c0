/* An independent client of program 390518 version 2 (libtirpc):
 *   objectd_null PORT CALLS
 * makes CALLS calls of procedure 0 on one TCP connection to 127.0.0.1:PORT
 * and prints "calls <answered> status <last rpc status>"; exit 0 when every
 * call was answered. */
#include <arpa/inet.h>
#include <rpc/rpc.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char **argv) {
    struct sockaddr_in a;
    struct timeval t = {10, 0};
    int sock = RPC_ANYSOCK, n, i, answered = 0;
    enum clnt_stat s = RPC_SUCCESS;
    CLIENT *c;
    if (argc != 3) return 2;
    n = atoi(argv[2]);
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_port = htons((unsigned short)atoi(argv[1]));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    c = clnttcp_create(&a, 390518, 2, &sock, 0, 0);
    if (!c) return 3;
    for (i = 0; i < n; ++i) {
        s = clnt_call(c, 0, (xdrproc_t)xdr_void, NULL, (xdrproc_t)xdr_void, NULL, t);
        if (s != RPC_SUCCESS) break;
        ++answered;
    }
    printf("calls %d status %d\n", answered, (int)s);
    clnt_destroy(c);
    return answered == n ? 0 : 1;
}
