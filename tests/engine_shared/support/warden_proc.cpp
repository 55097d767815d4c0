#include "tests/engine_shared/support/warden_proc.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "lib/db/engine/dbe_dictgen.h"
#include "lib/db/engine/dbe_lockmgr.h"
#include "lib/db/engine/dbe_taf.h"
#include "lib/db/engine/dbe_open.h"
#include "lib/db/engine/dbe_slots.h"
#include "lib/db/engine/dbe_task.h"

bool warden_proc::start(const std::string &name, const std::vector<std::string> &args) {
    int pin[2], pout[2];
    if (pipe(pin) != 0 || pipe(pout) != 0) return false;
    pid_ = fork();
    if (pid_ == 0) {
        dup2(pin[0], 0);
        dup2(pout[1], 1);
        close(pin[1]);
        close(pout[0]);
        std::vector<std::string> a = {WARDEN, "-n", name, "-c"};
        a.insert(a.end(), args.begin(), args.end());
        std::vector<char *> av;
        for (std::string &s : a) av.push_back(s.data());
        av.push_back(nullptr);
        execv(WARDEN, av.data());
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

std::string shared_fixture_dir() {
    char tmpl[] = "/tmp/dbe_shared_XXXXXX";
    if (!mkdtemp(tmpl)) return "";
    std::string dir = tmpl;
    dbd_schema s;
    std::string err;
    const char *text = R"(
file s.d01 d 1024 8 100
record sys s.d01 40 40 system
record item s.d01 40 20
field name c 16 20 dims=16
field n l 4 36
)";
    if (!dbd_parse_text(text, s, &err) || dbd_write_file(s, dir + "/s.dbd", &err) != 0) return "";
    setenv("ORVO_HOST_ROOT", dir.c_str(), 1);
    setenv("DBDPATH", dir.c_str(), 1);
    setenv("DBFPATH", dir.c_str(), 1);
    setenv("DBTAF", dir.c_str(), 1);
    setenv("DBLOG", (dir + "/").c_str(), 1);
    setenv("LOCKMGR", "t", 1);
    setenv("DBUSERID", "parent", 1);
    dbe_reset_for_tests();
    if (d_open_db("s", "c", nullptr) != 0 || d_init_database(nullptr, 0) != 0) return "";
    d_close_db(nullptr);
    return dir;
}

void shared_fixture_remove(const std::string &dir) {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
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

void SharedDbTest::SetUp() {
    dir_ = shared_fixture_dir();
    ASSERT_FALSE(dir_.empty());
    lmc_set_timing(10, 2);
    taf_set_full_wait(2, 1);
}

void SharedDbTest::TearDown() {
    d_close_db(nullptr);
    w_.stop();
    dbe_reset_for_tests();
    shared_fixture_remove(dir_);
}
