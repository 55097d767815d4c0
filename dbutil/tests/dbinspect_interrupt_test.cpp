// The interrupt prompt of the dbinspect program on a terminal: "n" goes on,
// "y" ends the run with status 1.  The run is held in its parallel mode by
// page checkers that wait for a file to appear.
#include <gtest/gtest.h>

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

}  // namespace
