/*
 * Starts the warden and learns its port from the line it prints, and forks children for
 * cross-process tests.
 */
#include "tests/common/warden_proc.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

bool warden_proc::start(const std::string &name, const std::vector<std::string> &args) {
    std::vector<std::string> a = {ORVO_WARDEN, "-n", name, "-c"};
    a.insert(a.end(), args.begin(), args.end());
    if (!proc_.start(a)) return false;
    std::string l = proc_.read_line(5000);
    size_t p = l.find(" port ");
    if (p == std::string::npos) return false;
    // Skips the six characters of " port ", so "x port 4021" gives 4021; text that is no number
    // gives 0 and fails below.
    port = std::atoi(l.c_str() + p + 6);
    return port > 0;
}

std::string warden_proc::command(const std::string &line) { return proc_.command(line); }

void warden_proc::stop() { proc_.stop(); }

pid_t run_child(int (*fn)(void *), void *arg) {
    pid_t p = fork();
    if (p == 0) {
        int r = fn(arg);
        // _exit does not flush stdio, so buffered output would be lost without these calls.
        std::fflush(stdout);
        std::fflush(stderr);
        _exit(r);
    }
    return p;
}
