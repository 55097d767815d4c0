#include "tests/common/script_proc.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>

namespace orvo_test {

bool script_proc::start(const std::vector<std::string> &argv, const std::vector<std::string> &env) {
    int pin[2], pout[2];
    if (argv.empty() || pipe(pin) != 0 || pipe(pout) != 0) return false;
    pid_ = fork();
    if (pid_ == 0) {
        dup2(pin[0], 0);
        dup2(pout[1], 1);
        close(pin[1]);
        close(pout[0]);
        for (const std::string &e : env) putenv(const_cast<char *>(e.c_str()));
        std::vector<std::string> a = argv;
        std::vector<char *> av;
        for (std::string &s : a) av.push_back(s.data());
        av.push_back(nullptr);
        execv(av[0], av.data());
        _exit(127);
    }
    close(pin[0]);
    close(pout[1]);
    in_ = pin[1];
    out_ = pout[0];
    return pid_ > 0;
}

std::string script_proc::read_line(int ms) {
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

std::string script_proc::command(const std::string &line) {
    std::string l = line + "\n";
    if (write(in_, l.data(), l.size()) != long(l.size())) return "";
    std::string all;
    for (;;) {
        std::string r = read_line(5000);
        if (r.empty() || r.rfind("ok", 0) == 0 || r.rfind("error", 0) == 0) return all + r;
        all += r + "\n";
    }
}

int script_proc::stop() {
    if (pid_ <= 0) return -1;
    kill(pid_, SIGTERM);
    return wait(5000);
}

int script_proc::wait(int ms) {
    if (pid_ <= 0) return -1;
    int st = wait_child(pid_, ms);
    pid_ = -1;
    if (in_ >= 0) close(in_);
    if (out_ >= 0) close(out_);
    in_ = out_ = -1;
    buf_.clear();
    return st;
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

int read_port(script_proc &p, int ms) {
    std::string l = p.read_line(ms);
    size_t at = l.find(" port ");
    return at == std::string::npos ? 0 : std::atoi(l.c_str() + at + 6);
}

}  // namespace orvo_test
