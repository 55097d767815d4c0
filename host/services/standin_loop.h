// The event loop of a stand-in RPC program: the service layer's sockets,
// SIGINT and SIGTERM (taken through a signal descriptor) and, optionally,
// the script channel on standard input: one command per line, each answer
// printed on one line ("ok quit" ends the loop, as does the end of input).
// Also the socket, broker registration and serving of a stand-in service
// of another host.  Header-only: the programs that use it link the runtime
// and the broker client.
#pragma once

#include "lib/hubd/client/hubd.h"
#include "lib/ks/rt.h"
#include "lib/ks/svc.h"
#include "lib/ks/sysutl.h"

#include <arpa/inet.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace host_standin {

using answer_fn = std::string (*)(const std::string &line);

// SIGPIPE ignored, SIGINT and SIGTERM blocked and readable from the
// returned descriptor (-1 when none could be made).
inline int block_signals() {
    signal(SIGPIPE, SIG_IGN);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigprocmask(SIG_BLOCK, &set, nullptr);
    return signalfd(-1, &set, SFD_CLOEXEC);
}

struct loop_state {
    answer_fn answer = nullptr;
    std::string pending;
};
inline loop_state &state() {
    static loop_state s;
    return s;
}

inline void on_script(int fd, void *) {
    char buf[4096];
    long n = read(fd, buf, sizeof buf);
    if (n <= 0) {
        rt_unhandle_fd(0, fd);
        rt_shutdown();
        return;
    }
    std::string &pending = state().pending;
    pending.append(buf, size_t(n));
    size_t nl;
    while ((nl = pending.find('\n')) != std::string::npos) {
        std::string line = pending.substr(0, nl);
        pending.erase(0, nl + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::string answer = state().answer(line);
        if (answer.empty()) continue;
        std::printf("%s\n", answer.c_str());
        std::fflush(stdout);
        if (answer == "ok quit") {
            rt_shutdown();
            return;
        }
    }
    if (pending.size() > 65536) pending.clear();
}

inline void on_signal(int fd, void *) {
    signalfd_siginfo si;
    if (read(fd, &si, sizeof si) > 0) rt_shutdown();
}

inline void on_requests(ks_fd_set *ready, void *) { ks_svc_getreqset(ready); }

// Serves until a signal, the script's "quit" or its end.
inline void run(int sig_fd, answer_fn script) {
    rt_handle_fd_set(0, on_requests, &ks_svc_fdset, nullptr);
    if (sig_fd >= 0) rt_handle_fd(0, on_signal, sig_fd, nullptr);
    if (script) {
        state().answer = script;
        rt_handle_fd(0, on_script, 0, nullptr);
    }
    rt_run();
}

// A socket of the protocol (HUBD_PROTOCOL_UDP or _TCP, listening) on the
// numeric address, any port; -1 when none could be made.
inline int open_socket(const std::string &address, int32_t protocol, hubd_server_socket_t *out) {
    addrinfo *res = nullptr;
    if (sysutl_host_addr_numeric(address.c_str(), &res) != 0) return -1;
    bool tcp = protocol == HUBD_PROTOCOL_TCP;
    int fd = socket(res->ai_family, (tcp ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0);
    bool ok = fd >= 0 && bind(fd, res->ai_addr, res->ai_addrlen) == 0 && (!tcp || listen(fd, 16) == 0);
    freeaddrinfo(res);
    if (!ok) {
        if (fd >= 0) close(fd);
        return -1;
    }
    socklen_t len = sizeof out->addr;
    getsockname(fd, &out->addr.sa, &len);
    out->fd = fd;
    out->protocol = protocol;
    return fd;
}

// Registers the socket's program with the broker of broker_host, prints
// "NAME: listening on ADDRESS port N", serves until a signal or the
// script's end and reports itself idle.  0, or 1 when the broker did not
// register it.
inline int serve_registered(const char *name, const std::string &address,
                            const std::string &broker_host, const hubd_rpc_trait_t &trait,
                            hubd_server_socket_t *sock, int sig_fd, answer_fn script) {
    hubd_handle_t *broker = nullptr;
    tbs_status_t st = hubd_get_handle(broker_host.c_str(), &broker);
    if (st == 0) st = hubd_register_server(broker, &trait, &TBS_UUID_NULL, nullptr, sock, 1);
    if (st != 0) {
        std::fprintf(stderr, "%s: the broker of %s did not register it: %d\n", name,
                     broker_host.c_str(), st);
        if (broker) hubd_free_handle(broker);
        return 1;
    }
    uint16_t port = ntohs(sysutl_sockaddr_get_port(&sock->addr.sa));
    std::printf("%s: listening on %s port %u\n", name, address.c_str(), unsigned(port));
    std::fflush(stdout);
    run(sig_fd, script);
    hubd_server_idle(broker, 1);
    hubd_free_handle(broker);
    return 0;
}

}  // namespace host_standin
