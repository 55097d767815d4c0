#include "tests/recordd/support/recordd_inproc.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "lib/db/db_open.h"
#include "lib/recordd/dbrpc_dispatch.h"

bool recordd_inproc::start(serve_fn serve) {
    listen_fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    if (bind(listen_fd, reinterpret_cast<sockaddr *>(&a), n) != 0 || listen(listen_fd, 1) != 0 ||
        getsockname(listen_fd, reinterpret_cast<sockaddr *>(&a), &n) != 0)
        return false;
    port = ntohs(a.sin_port);
    if (!serve) serve = dbrpc_dispatch;
    t = std::thread([this, serve] {
        int fd = accept(listen_fd, nullptr, nullptr);
        ks_xprt_t *x = ks_svcfd_create(fd, 0, 0);
        ks_svc_register(x, DBRPC_PROGRAM, DBRPC_VERS, serve, 0);
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 20000) <= 0) break;
            ks_fd_set ready;
            ks_fd_zero(&ready);
            ks_fd_add(fd, &ready);
            ks_svc_getreqset(&ready);
            if (!ks_fd_isset(fd, &ks_svc_fdset)) break;  // the peer closed
        }
        db_shut_all_dbs();
    });
    return true;
}

void recordd_inproc::join() {
    if (t.joinable()) t.join();
    close(listen_fd);
}
