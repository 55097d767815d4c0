/*
 * Serves one RPC program from a thread inside the test process. start binds the loopback socket
 * and hands it to the thread, which polls, accepts and dispatches until its connections are gone
 * or a wait fails; join waits for that thread before it closes the socket the thread polls.
 */
#include "tests/common/svc_here.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "lib/ks/svc.h"

bool svc_here::start(uint32_t prog, uint32_t vers, serve_fn serve, std::function<void()> at_end) {
    listen_fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    // sin_port is still 0, so bind takes a free port and getsockname writes the chosen number back
    // into a.
    if (bind(listen_fd, reinterpret_cast<sockaddr *>(&a), n) != 0 || listen(listen_fd, 8) != 0 ||
        getsockname(listen_fd, reinterpret_cast<sockaddr *>(&a), &n) != 0)
        return false;
    port = ntohs(a.sin_port);
    prog_ = prog, vers_ = vers;
    t = std::thread([this, prog, vers, serve, at_end] {
        // The connections open; the first one's descriptor waits first.
        std::vector<int> fds;
        for (;;) {
            // Rebuilt each round with the listener at index 0. A connection accepted below is not
            // in p yet, so its first request is read in the next round.
            std::vector<pollfd> p{{listen_fd, POLLIN, 0}};
            for (int fd : fds) p.push_back({fd, POLLIN, 0});
            if (poll(p.data(), p.size(), 20000) <= 0) break;
            if (p[0].revents & POLLIN) {
                int fd = accept(listen_fd, nullptr, nullptr);
                if (fd < 0) break;
                ks_xprt_t *x = ks_svcfd_create(fd, 0, 0);
                ks_svc_register(x, prog, vers, serve, 0);
                fds.push_back(fd);
            }
            ks_fd_set ready;
            ks_fd_zero(&ready);
            for (size_t i = 1; i < p.size(); ++i)
                if (p[i].revents) ks_fd_add(p[i].fd, &ready);
            ks_svc_getreqset(&ready);
            // A connection whose peer closed is gone from the set.
            std::vector<int> open;
            for (int fd : fds)
                if (ks_fd_isset(fd, &ks_svc_fdset)) open.push_back(fd);
            fds.swap(open);
            if (fds.empty()) break;
        }
        if (at_end) at_end();
    });
    return true;
}

void svc_here::join() {
    if (t.joinable()) t.join();
    close(listen_fd);
    listen_fd = -1;
    // prog_ stays 0 when start failed early, and is zeroed below so that a second join does not
    // unregister again.
    if (prog_) ks_svc_unregister(prog_, vers_);
    prog_ = 0;
}
