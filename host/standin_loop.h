// The event loop of a stand-in RPC program: the service layer's sockets,
// SIGINT and SIGTERM (taken through a signal descriptor) and, optionally,
// the script channel on standard input: one command per line, each answer
// printed on one line ("ok quit" ends the loop, as does the end of input).
// Header-only: the programs that use it link the runtime.
#pragma once

#include "lib/ks/rt.h"
#include "lib/ks/svc.h"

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

}  // namespace host_standin
