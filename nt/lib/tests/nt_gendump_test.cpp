/*
 * Crashes or aborts child processes on purpose and checks the report file and event log entry they
 * leave behind. The fixture builds a temporary data tree and names it in the NTREGY_HOST_DATA
 * parameter, which is where the dump code under test finds its directories. The death tests run
 * their statement in a child, so the handlers installed there and the prepared report state stay
 * out of the parent. The parent then reads what the child left on disk: the files in var/log,
 * their text and mode, and the events logged under "Korvel".
 */
#include "nt/lib/nt_gendump.h"

#include "platform/evlog.h"
#include "lib/ks/imsg_log.h"
#include "lib/ks/ntregy.h"
#include "lib/ks/pfm.h"

#include "tests/common/temp_dir.h"
#include "tests/common/text.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Reads through a null pointer the compiler cannot see.
__attribute__((noinline, no_sanitize("undefined"))) void crash_null() {
    // Both volatiles count: the outer one makes the null value unknown to the optimiser, the inner
    // one keeps the store from being dropped.
    volatile int *volatile p = nullptr;
    *p = 1;
}

// Puts SIGSEGV back to its default action in the child. The crash handler passes the signal on to
// the handler it found at installation, so one left by the test runner could end the child
// differently from the KilledBySignal that the tests expect.
void default_segv() {
    struct sigaction sa{};
    sa.sa_handler = SIG_DFL;
    sigaction(SIGSEGV, &sa, nullptr);
}

// The members depend on their order: base is built from root and logs from base, so they must stay
// declared in this sequence.
class Gendump : public ::testing::Test {
protected:
    orvo_test::host_root root{"gendump_"};
    std::string base = root / "data";
    std::string logs = base + "/var/log";
    void SetUp() override {
        root.make_dirs("data/var/log");
        root.make_dirs("data/bin");
        ASSERT_EQ(ntregy_set_param(NTREGY_HOST_DATA, base.c_str(), nullptr), 0u);
    }
    // Lists the names in var/log without those that start with a dot. A directory that cannot be
    // opened gives an empty list, which the test with var/log removed relies on. The order is that
    // of readdir, so callers check the size before they use files[0].
    std::vector<std::string> dumps() const {
        std::vector<std::string> out;
        if (DIR *d = opendir(logs.c_str())) {
            while (dirent *e = readdir(d))
                if (e->d_name[0] != '.') out.push_back(e->d_name);
            closedir(d);
        }
        return out;
    }
    static std::string program() {
        char exe[1024];
        // readlink writes no terminating NUL, so one byte is held back for it.
        ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
        exe[n > 0 ? n : 0] = '\0';
        return strrchr(exe, '/') + 1;
    }
};

TEST_F(Gendump, DaemonThatDereferencesNullLeavesItsReport) {
    EXPECT_EXIT(
        {
            default_segv();
            imsg_init_daemon(nullptr);  // installs the crash handler
            crash_null();
        },
        ::testing::KilledBySignal(SIGSEGV), "");
    auto files = dumps();
    ASSERT_EQ(files.size(), 1u);
    std::smatch m;
    // The captured number is the pid of the dead child; the checks below compare it with the
    // report's text and with the event's pid.
    ASSERT_TRUE(std::regex_match(files[0], m, std::regex(program() + "\\.([0-9]+)\\.dmp")))
        << files[0];
    std::string path = logs + "/" + files[0];
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::string text = orvo_test::file_text(path);
    EXPECT_NE(text.find("Process: " + m[1].str()), std::string::npos);
    EXPECT_NE(text.find("Comment: Unhandled exception was caught!\n"), std::string::npos);
    // Code 1 is the kernel's "address not mapped", and the address is the null pointer that
    // crash_null wrote to.
    EXPECT_NE(text.find("Signal: 11 (SIGSEGV), code 1, address 0x0000000000000000\n"),
              std::string::npos);
    EXPECT_NE(text.find("\n  rip 0x"), std::string::npos);
    EXPECT_NE(text.find("Backtrace:\n"), std::string::npos);
    EXPECT_NE(text.find("Memory map:\n"), std::string::npos);  // bit 0x1 of the default type
    auto events = host_evlog_read("Korvel");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, 1u);
    EXPECT_EQ(std::to_string(events[0].pid), m[1].str());
    std::string want = "nt_gendump(\"" + path + "\"): Unhandled exception was caught!";
    // The event text begins with a prefix that varies from run to run, so the comparison takes
    // just as many characters from its end as the expected message has.
    EXPECT_EQ(events[0].text.substr(events[0].text.size() - want.size()), want);
}

// The earlier handler leaves with code 7, so that exit code proves it was called, and the one file
// proves the report was written as well.
TEST_F(Gendump, HandlerInstalledBeforeStillSeesTheSignal) {
    EXPECT_EXIT(
        {
            struct sigaction sa{};
            sa.sa_handler = [](int) { _exit(7); };
            sigaction(SIGSEGV, &sa, nullptr);
            nt_install_crash_handler(1);
            crash_null();
        },
        ::testing::ExitedWithCode(7), "");
    EXPECT_EQ(dumps().size(), 1u);
}

// A claim sees the fault first: one it takes (it jumps back) leaves no
// report; one it passes is reported as before.
sigjmp_buf g_claimed;
// Takes only faults raised by the kernel: those have si_code above 0, while raise() gives a
// negative code. That is how the test below gets one fault claimed and the next one passed on.
void claim_null_writes(int sig, siginfo_t *si, void *) {
    if (sig == SIGSEGV && si->si_code > 0 && si->si_addr == nullptr) siglongjmp(g_claimed, 1);
}

// The write through null jumps back to sigsetjmp, which then returns 1, so crash_null is not run
// again. After the check that no file exists, raise() sends a signal that the claim declines, and
// the parent finds that single report.
TEST_F(Gendump, AFaultAClaimTakesLeavesNoReport) {
    EXPECT_EXIT(
        {
            default_segv();
            nt_install_crash_handler(1);
            if (!nt_add_fault_claim(claim_null_writes)) _exit(2);
            if (sigsetjmp(g_claimed, 1) == 0) crash_null();
            if (!dumps().empty()) _exit(3);
            raise(SIGSEGV);
        },
        ::testing::KilledBySignal(SIGSEGV), "");
    EXPECT_EQ(dumps().size(), 1u);
}

// The message, file and line given to pfm_abort must arrive in the Comment line, although the
// process ends by SIGABRT and not by a fault.
TEST_F(Gendump, AbortTextIsTheComment) {
    EXPECT_EXIT(
        {
            nt_install_crash_handler(1);
            pfm_abort("broken invariant", "lib/x", 12);
        },
        ::testing::KilledBySignal(SIGABRT), "");
    auto files = dumps();
    ASSERT_EQ(files.size(), 1u);
    std::string text = orvo_test::file_text(logs + "/" + files[0]);
    EXPECT_NE(text.find("Comment: pfm_abort: broken invariant at 'lib/x':12\n"), std::string::npos);
    EXPECT_NE(text.find("(SIGABRT)"), std::string::npos);
}

TEST_F(Gendump, NoReportsWhenSwitchedOffOrDirectoriesMissing) {
    struct row {
        const char *what;
        uint32_t disable;  // DisableMiniDump, 0: unset
        const char *remove;  // directory below the base removed first
    } rows[] = {{"DisableMiniDump=1", 1, nullptr},
                {"no var/log", 0, "var/log"},
                {"no bin", 0, "bin"}};
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        // The row before may have removed one of these directories, so both are made again in each
        // round.
        root.make_dirs("data/var/log");
        root.make_dirs("data/bin");
        if (r.disable) {
            ASSERT_EQ(ntregy_set_param(NTREGY_DISABLE_MINI_DUMP, &r.disable, nullptr), 0u);
        }
        if (r.remove) orvo_test::remove_tree(base + "/" + r.remove);
        EXPECT_EXIT(
            {
                default_segv();
                nt_install_crash_handler(1);
                crash_null();
            },
            ::testing::KilledBySignal(SIGSEGV), "");
        // Asked in the parent, which has not crashed: 0 means that no reports are available, the
        // same answer for the switch and for a missing directory.
        EXPECT_EQ(nt_gendump_init(), 0);
        EXPECT_TRUE(dumps().empty());
        EXPECT_TRUE(host_evlog_read("Korvel").empty());
        // Without this the switch of the first row would stay on and hide what the missing
        // directories do.
        ntregy_del_param(NTREGY_DISABLE_MINI_DUMP, nullptr);
    }
}

TEST_F(Gendump, ReportOnRequestIsNamedWithTheTickCount) {
    // In a child that writes the file and tells its pid: the process's
    // reports are prepared once.
    int fds[2];
    // The child's pid is part of the report's name, and EXPECT_EXIT does not hand it out, so the
    // child sends it through this pipe.
    ASSERT_EQ(pipe(fds), 0);
    EXPECT_EXIT(
        {
            nt_gendump_set_tick_fn([]() -> uint32_t { return 777; });
            std::string crash = logs + "/" + program() + "." + std::to_string(getpid()) + ".dmp";
            if (nt_gendump_init() != 1 || nt_gendump_path() != crash) _exit(1);
            nt_write_minidump(nullptr, "asked for");
            pid_t me = getpid();
            _exit(write(fds[1], &me, sizeof me) == sizeof me ? 0 : 2);
        },
        ::testing::ExitedWithCode(0), "");
    pid_t child = 0;
    ASSERT_EQ(read(fds[0], &child, sizeof child), static_cast<ssize_t>(sizeof child));
    close(fds[0]);
    close(fds[1]);
    // A requested report has the tick count after the pid, here 777 from the function set in the
    // child, so its name differs from the crash report's pid.dmp.
    std::string path = logs + "/" + program() + "." + std::to_string(child) + ".777.dmp";
    std::string text = orvo_test::file_text(path);
    EXPECT_NE(text.find("Comment: asked for\n"), std::string::npos);
    EXPECT_NE(text.find("Signal: none (report on request)\n"), std::string::npos);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    auto events = host_evlog_read("Korvel");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_NE(events[0].text.find("nt_gendump(\"" + path + "\"): asked for"), std::string::npos);
    // An existing file is never written over, and then nothing is reported.
    EXPECT_EXIT(
        {
            nt_gendump_init();
            nt_write_minidump(path.c_str(), "again");
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(orvo_test::file_text(path), text);
    EXPECT_EQ(host_evlog_read("Korvel").size(), 1u);
}

// With NTREGY_HOST_DATA deleted, the same base set as NTREGY_PRODUCT_HOME must lead to the same
// var/log; rfind with position 0 is a test for the prefix.
TEST_F(Gendump, ProductHomeServesWhenHostDataIsUnset) {
    ASSERT_EQ(ntregy_del_param(NTREGY_HOST_DATA, nullptr), 0u);
    ASSERT_EQ(ntregy_set_param(NTREGY_PRODUCT_HOME, base.c_str(), nullptr), 0u);
    // In a child: the process's reports are prepared once.
    EXPECT_EXIT(
        {
            bool ok = nt_gendump_init() == 1 &&
                      std::string(nt_gendump_path()).rfind(logs + "/", 0) == 0;
            _exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
