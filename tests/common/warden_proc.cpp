#include "tests/common/warden_proc.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

bool warden_proc::start(const std::string &name, const std::vector<std::string> &args) {
    int pin[2], pout[2];
    if (pipe(pin) != 0 || pipe(pout) != 0) return false;
    pid_ = fork();
    if (pid_ == 0) {
        dup2(pin[0], 0);
        dup2(pout[1], 1);
        close(pin[1]);
        close(pout[0]);
        std::vector<std::string> a = {ORVO_WARDEN, "-n", name, "-c"};
        a.insert(a.end(), args.begin(), args.end());
        std::vector<char *> av;
        for (std::string &s : a) av.push_back(s.data());
        av.push_back(nullptr);
        execv(ORVO_WARDEN, av.data());
        _exit(127);
    }
    close(pin[0]);
    close(pout[1]);
    in_ = pin[1];
    out_ = pout[0];
    std::string l = read_line(5000);
    size_t p = l.find(" port ");
    if (p == std::string::npos) return false;
    port = std::atoi(l.c_str() + p + 6);
    return port > 0;
}

std::string warden_proc::read_line(int ms) {
    for (;;) {
        size_t nl = buf_.find('\n');
        if (nl != std::string::npos) {
            std::string l = buf_.substr(0, nl);
            buf_.erase(0, nl + 1);
            return l;
        }
        pollfd p{out_, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0) return "";
        char b[512];
        long n = read(out_, b, sizeof b);
        if (n <= 0) return "";
        buf_.append(b, size_t(n));
    }
}

std::string warden_proc::command(const std::string &line) {
    std::string l = line + "\n";
    if (write(in_, l.data(), l.size()) != long(l.size())) return "";
    std::string all;
    for (;;) {
        std::string r = read_line(5000);
        if (r.empty() || r.rfind("ok", 0) == 0 || r.rfind("error", 0) == 0) return all + r;
        all += r + "\n";
    }
}

void warden_proc::stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    wait_child(pid_, 5000);
    pid_ = -1;
    if (in_ >= 0) close(in_);
    if (out_ >= 0) close(out_);
    in_ = out_ = -1;
}

pid_t run_child(int (*fn)(void *), void *arg) {
    pid_t p = fork();
    if (p == 0) {
        int r = fn(arg);
        std::fflush(stdout);
        std::fflush(stderr);
        _exit(r);
    }
    return p;
}

int wait_child(pid_t pid, int ms) {
    for (int waited = 0;; waited += 10) {
        int st = 0;
        pid_t r = waitpid(pid, &st, WNOHANG);
        if (r == pid) return WIFEXITED(st) ? WEXITSTATUS(st) : -WTERMSIG(st);
        if (r < 0 || waited >= ms) {
            kill(pid, SIGKILL);
            waitpid(pid, &st, 0);
            return -1000;
        }
        struct timespec ts {0, 10 * 1000000L};
        nanosleep(&ts, nullptr);
    }
}
