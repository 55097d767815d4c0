// What the benchmarks' libtirpc sides share: a one-threaded TCP server of
// one program on loopback and a TCP client of it.  Only sources built
// against libtirpc's header include this.
#pragma once

#include <arpa/inet.h>
#include <rpc/rpc.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

namespace tirpc_peer {

// Serves program prog version vers on a TCP socket of loopback until
// killed; the port goes to report_fd first, as a uint16_t.
[[noreturn]] inline void serve_tcp(int report_fd, rpcprog_t prog, rpcvers_t vers,
                                   void (*dispatch)(svc_req *, SVCXPRT *)) {
    SVCXPRT *x = svctcp_create(RPC_ANYSOCK, 0, 0);
    if (!x || !svc_register(x, prog, vers, dispatch, 0)) std::_Exit(1);
    uint16_t port = x->xp_port;
    if (write(report_fd, &port, sizeof port) != sizeof port) std::_Exit(1);
    svc_run();
    std::_Exit(0);
}

// A client of prog version vers on 127.0.0.1:port, or null.
inline CLIENT *tcp_client(uint16_t port, rpcprog_t prog, rpcvers_t vers) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int sock = RPC_ANYSOCK;
    return clnttcp_create(&a, prog, vers, &sock, 0, 0);
}

}  // namespace tirpc_peer
