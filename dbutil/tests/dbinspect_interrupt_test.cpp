// The interrupt prompt of the dbinspect program on a terminal: "n" goes on,
// "y" ends the run with status 1; SIGTERM ends it with status 1 at once.  The run is held in its parallel mode by
// page checkers that wait for a file to appear.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "dbutil/tests/support/dbi_fixture.h"

namespace {

class DbinspectInterruptTest : public DbiTest {
protected:
    void SetUp() override {
        DbiTest::SetUp();
        bin_ = dir_ + "/bin";
        ::mkdir(bin_.c_str(), 0700);
        std::ofstream f(bin_ + "/pagescan");
        f << "#!/bin/sh\necho started >> " << dir_ << "/started\n"
          << "while [ ! -e " << dir_ << "/go ]; do sleep 0.02; done\nexit 0\n";
        f.close();
        ::chmod((bin_ + "/pagescan").c_str(), 0700);
    }
    void TearDown() override {
        std::ofstream(dir_ + "/go").put('g');
        DbiTest::TearDown();
    }
    // Reads the terminal until `what` shows (or 10 s pass).
    bool expect(int master, const std::string &what, std::string &screen) {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (screen.find(what) == std::string::npos) {
            if (std::chrono::steady_clock::now() > end) return false;
            struct pollfd p = {master, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            char buf[512];
            ssize_t n = ::read(master, buf, sizeof buf);
            if (n <= 0) return screen.find(what) != std::string::npos;
            screen.append(buf, size_t(n));
        }
        return true;
    }
    // Starts dbinspect -mp2 on a terminal, interrupts it once a checker
    // runs, answers; the exit status and the screen.
    int interrupted(const char *answer, std::string &screen) {
        int master = -1;
        std::string path = bin_ + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "");
        pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
        if (pid == 0) {
            setenv("PATH", path.c_str(), 1);
            std::string d = db();
            execl(ORVO_DBINSPECT, "dbinspect", "-mp2", d.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        if (!expect(master, "Database Consistency Check Utility", screen)) return -1;
        for (int i = 0; i < 500 && ::access((dir_ + "/started").c_str(), F_OK) != 0; ++i) usleep(10000);
        ::kill(pid, SIGINT);
        if (!expect(master, "[INTERRUPT] Terminate? (y/n) ", screen)) return -2;
        (void)!::write(master, answer, std::strlen(answer));
        if (answer[0] == 'n') {
            if (!expect(master, "Continuing execution", screen)) return -3;
            std::ofstream(dir_ + "/go").put('g');
        }
        expect(master, "\x04never", screen);  // to the end of output
        int st = 0;
        waitpid(pid, &st, 0);
        ::close(master);
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
    std::string bin_;
};

TEST_F(DbinspectInterruptTest, NoGoesOn) {
    std::string screen;
    EXPECT_EQ(interrupted("n\n", screen), 0) << screen;
    EXPECT_NE(screen.find("Continuing execution"), std::string::npos);
    EXPECT_NE(screen.find("0 errors were encountered in 0 records/nodes"), std::string::npos) << screen;
}

TEST_F(DbinspectInterruptTest, YesEndsWithStatusOne) {
    std::string screen;
    EXPECT_EQ(interrupted("y\n", screen), 1) << screen;
    EXPECT_EQ(screen.find("errors were encountered"), std::string::npos) << screen;
}

// dbinspect -a -k sent SIGTERM mid-run (its progress dots filling a pipe
// that is no longer read, so the run cannot end by itself): it stops at
// once with status 1 and prints no summary.
TEST_F(DbinspectInterruptTest, SigtermStopsTheRun) {
    add_emps(6000);
    int err[2];
    ASSERT_EQ(pipe(err), 0);
    ASSERT_GT(fcntl(err[1], F_SETPIPE_SZ, 4096), 0);
    const std::string out = dir_ + "/out";
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (o < 0 || dup2(o, 1) < 0 || dup2(err[1], 2) < 0) _exit(126);
        ::close(err[0]);
        std::string d = db();
        execl(ORVO_DBINSPECT, "dbinspect", "-a", "-k", "-r0", d.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    ::close(err[1]);
    // Read until the records are being walked, then no more.
    std::string seen;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (seen.find("Processing records:") == std::string::npos && std::chrono::steady_clock::now() < end) {
        struct pollfd p = {err[0], POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char buf[512];
        ssize_t n = ::read(err[0], buf, sizeof buf);
        if (n <= 0) break;
        seen.append(buf, size_t(n));
    }
    ASSERT_NE(seen.find("Processing records:"), std::string::npos) << seen;
    ::kill(pid, SIGTERM);
    int st = 0;
    pid_t got = 0;
    for (int i = 0; i < 500 && (got = waitpid(pid, &st, WNOHANG)) == 0; ++i) usleep(10000);
    if (got == 0) {
        ::kill(pid, SIGKILL);
        waitpid(pid, &st, 0);
    }
    ::close(err[0]);
    EXPECT_EQ(got, pid) << "still running 5 s after SIGTERM";
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 1) << st;
    std::ifstream in(out);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text.find("errors were encountered"), std::string::npos) << text;
    EXPECT_EQ(text.find("error was encountered"), std::string::npos) << text;
}

}  // namespace
