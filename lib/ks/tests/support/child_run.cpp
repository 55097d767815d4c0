#include "lib/ks/tests/support/child_run.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

namespace {

std::map<std::string, child_scenario> &scenarios() {
    static std::map<std::string, child_scenario> m;
    return m;
}

constexpr const char *kVar = "ORVO_TEST_CHILD_SCENARIO";

// Runs the child's scenario once every static object of the program exists
// (the global environment is set up inside main).  The test runner's own
// banner lines go to /dev/null until then.
class scenario_env : public ::testing::Environment {
public:
    scenario_env(child_scenario fn, int saved_out) : fn_(fn), saved_out_(saved_out) {}
    void SetUp() override {
        fflush(stdout);
        dup2(saved_out_, 1);
        close(saved_out_);
        fn_();
        fflush(stdout);
        fflush(stderr);
        _exit(0);
    }

private:
    child_scenario fn_;
    int saved_out_;
};

}  // namespace

bool child_register(const char *name, child_scenario fn) {
    scenarios()[name] = fn;
    const char *n = getenv(kVar);
    if (n && strcmp(n, name) == 0) {
        // This process is the child: run the scenario from main and leave.
        int saved = dup(1);
        int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (saved < 0 || null_fd < 0) _exit(97);
        dup2(null_fd, 1);
        close(null_fd);
        ::testing::AddGlobalTestEnvironment(new scenario_env(fn, saved));
    }
    return true;
}

child_result child_run(const char *name, const std::vector<std::string> &env) {
    return child_run_input(name, env, nullptr);
}

child_result child_run_input(const char *name, const std::vector<std::string> &env,
                             const std::string *input) {
    int po[2], pe[2];
    child_result r;
    int in_fd = -1;
    if (input) {
        // The whole input in a memory file: the child reads it as standard input.
        in_fd = memfd_create("child_input", 0);
        if (in_fd < 0 || write(in_fd, input->data(), input->size()) != static_cast<ssize_t>(input->size()) ||
            lseek(in_fd, 0, SEEK_SET) != 0)
            return r;
    }
    if (pipe(po) != 0 || pipe(pe) != 0) return r;
    pid_t pid = fork();
    if (pid == 0) {
        if (in_fd > 0) dup2(in_fd, 0), close(in_fd);
        dup2(po[1], 1);
        dup2(pe[1], 2);
        close(po[0]), close(pe[0]), close(po[1]), close(pe[1]);
        std::vector<std::string> envs;
        for (char **e = environ; *e; ++e) {
            if (!strncmp(*e, "PRINT_SUBSYS", 12) || !strncmp(*e, "TRACE_", 6) ||
                !strncmp(*e, "IMSG_", 5) || !strncmp(*e, "KORVEL_", 7))
                continue;
            envs.push_back(*e);
        }
        for (auto &e : env) envs.push_back(e);
        envs.push_back(std::string(kVar) + "=" + name);
        std::vector<char *> ev;
        for (auto &e : envs) ev.push_back(e.data());
        ev.push_back(nullptr);
        char self[] = "/proc/self/exe";
        char *argv[] = {self, nullptr};
        execve(self, argv, ev.data());
        _exit(98);
    }
    close(po[1]), close(pe[1]);
    if (in_fd >= 0) close(in_fd);
    struct pollfd fds[2] = {{po[0], POLLIN, 0}, {pe[0], POLLIN, 0}};
    int open_fds = 2;
    char buf[65536];
    while (open_fds > 0 && poll(fds, 2, 20000) > 0) {
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n <= 0) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_fds;
            } else {
                (i == 0 ? r.out : r.err).append(buf, n);
            }
        }
    }
    for (auto &f : fds)
        if (f.fd >= 0) close(f.fd);
    int st = 0;
    waitpid(pid, &st, 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}
