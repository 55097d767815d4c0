#include "tests/common/svc_here.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "lib/ks/svc.h"

bool svc_here::start(uint32_t prog, uint32_t vers, serve_fn serve, std::function<void()> at_end) {
    listen_fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    if (bind(listen_fd, reinterpret_cast<sockaddr *>(&a), n) != 0 || listen(listen_fd, 1) != 0 ||
        getsockname(listen_fd, reinterpret_cast<sockaddr *>(&a), &n) != 0)
        return false;
    port = ntohs(a.sin_port);
    t = std::thread([this, prog, vers, serve, at_end] {
        int fd = accept(listen_fd, nullptr, nullptr);
        ks_xprt_t *x = ks_svcfd_create(fd, 0, 0);
        ks_svc_register(x, prog, vers, serve, 0);
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 20000) <= 0) break;
            ks_fd_set ready;
            ks_fd_zero(&ready);
            ks_fd_add(fd, &ready);
            ks_svc_getreqset(&ready);
            if (!ks_fd_isset(fd, &ks_svc_fdset)) break;  // the peer closed
        }
        if (at_end) at_end();
    });
    return true;
}

void svc_here::join() {
    if (t.joinable()) t.join();
    close(listen_fd);
}
