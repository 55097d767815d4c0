#include "lib/ks/imsg_log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/evlog.h"
#include "lib/ks/imsg.h"
#include "lib/ks/tests/support/child_run.h"
#include "tests/common/temp_dir.h"
#include "tests/common/text.h"

namespace {

const std::string kStars(67, '*');

CHILD_SCENARIO(log_file_nested) {
    imsg_set_app_name("tool");
    const char *path = getenv("R9_LOG");
    imsg_start_log_file(path);
    imsg_print(IMSG_TYPE_OUTPUT, "first message\n", -1);
    imsg_start_log_file(path);  // nested: a second header only
    imsg_print(IMSG_TYPE_ERROR, "second message\n", -1);
    imsg_end_log_file();
    imsg_print(IMSG_TYPE_OUTPUT, "still logged\n", -1);
    imsg_end_log_file();
    imsg_print(IMSG_TYPE_OUTPUT, "to stdout\n", -1);
}

class ImsgLog : public ::testing::Test {
protected:
    orvo_test::temp_dir dir{"r9log"};
    std::string root = dir.path();
};

TEST_F(ImsgLog, LogFileHeadersAndAppend) {
    std::string log = root + "/tool.log";
    std::ofstream(log) << "old line\n";
    child_result r = child_run("log_file_nested", {"R9_LOG=" + log, "ORVO_HOST_ROOT=" + root});
    EXPECT_EQ(r.status, 0);
    // The nested start changed no count: the first end closed the file.
    EXPECT_EQ(r.out, "still logged\nto stdout\n");
    std::string text = orvo_test::file_text(log);
    ASSERT_EQ(text.compare(0, 9, "old line\n"), 0) << text;
    size_t h1 = text.find("\n" + kStars + "\n");
    size_t m1 = text.find("first message");
    size_t h2 = text.find("\n" + kStars + "\n", h1 + 1);
    size_t m2 = text.find("second message");
    EXPECT_EQ(text.find("still logged"), std::string::npos);
    ASSERT_NE(h2, std::string::npos) << text;
    EXPECT_LT(h1, m1);
    EXPECT_LT(m1, h2);
    EXPECT_LT(h2, m2);
    EXPECT_EQ(text.find("to stdout"), std::string::npos);
    // The header line: long date, host, pid and user.
    size_t line = h1 + 2 + kStars.size();
    std::string hdr = text.substr(line, text.find('\n', line) - line);
    EXPECT_NE(hdr.find(". host \""), std::string::npos) << hdr;
    EXPECT_NE(hdr.find("\", pid "), std::string::npos) << hdr;
    EXPECT_NE(hdr.find(", user \""), std::string::npos) << hdr;
}

TEST_F(ImsgLog, MissingFileIsCreatedAndLinksRefused) {
    std::string log = root + "/new.log";
    child_result r = child_run("log_file_nested", {"R9_LOG=" + log});
    EXPECT_EQ(orvo_test::file_text(log).compare(0, 68, "\n" + kStars), 0);
    std::string target = root + "/target";
    std::string link = root + "/link.log";
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    r = child_run("log_file_nested", {"R9_LOG=" + link});
    EXPECT_EQ(access(target.c_str(), F_OK), -1);  // not followed
    EXPECT_NE(r.err.find("first message"), std::string::npos);  // standard error instead
}

// Opens the log, waits for R9_GO to exist, then writes 200 lines.
CHILD_SCENARIO(log_file_writer) {
    imsg_set_app_name("tool");
    imsg_start_log_file(getenv("R9_LOG"));
    for (int i = 0; i < 1000 && access(getenv("R9_GO"), F_OK) != 0; ++i) usleep(10000);
    for (int i = 0; i < 200; ++i)
        imsg_print(IMSG_TYPE_OUTPUT, (std::string(getenv("R9_NAME")) + " line " + std::to_string(i) + "\n").c_str(), -1);
    imsg_end_log_file();
}

// Two processes with the same log open at once (the servers of a host):
// each one's lines land at the end, none over the other's.
TEST_F(ImsgLog, TwoProcessesAppendingToOneLogLoseNothing) {
    const std::string log = root + "/both.log", go = root + "/go";
    std::ofstream(log) << "old line\n";
    child_result r[2];
    std::thread t[2];
    for (int w = 0; w < 2; ++w)
        t[w] = std::thread([&, w] {
            r[w] = child_run("log_file_writer", {"R9_LOG=" + log, "R9_GO=" + go, "R9_NAME=w" + std::to_string(w),
                                                 "ORVO_HOST_ROOT=" + root});
        });
    // Both have opened the file (each wrote its header) before either writes a line.
    auto headers = [&] {
        const std::string text = orvo_test::file_text(log);
        size_t n = 0;
        for (size_t at = text.find(kStars); at != std::string::npos; at = text.find(kStars, at + 1)) ++n;
        return n;
    };
    for (int i = 0; i < 1000 && headers() < 2; ++i) usleep(10000);
    EXPECT_EQ(headers(), 2u);
    std::ofstream(go) << "";
    for (std::thread &th : t) th.join();
    EXPECT_EQ(r[0].status, 0);
    EXPECT_EQ(r[1].status, 0);
    const std::string text = orvo_test::file_text(log);
    EXPECT_EQ(text.compare(0, 9, "old line\n"), 0);
    EXPECT_EQ(headers(), 2u);
    for (int w = 0; w < 2; ++w)
        for (int i = 0; i < 200; ++i) {
            const std::string line = "w" + std::to_string(w) + " line " + std::to_string(i) + "\n";
            EXPECT_NE(text.find(line), std::string::npos) << line;
        }
}

CHILD_SCENARIO(daemon_to_log) {
    imsg_set_app_name("tool");
    if (imsg_init_daemon(nullptr) != 0) _exit(3);
    if (imsg_init_daemon(nullptr) != 0 || !imsg_am_daemon()) _exit(4);
    imsg_start_log_file(getenv("R9_LOG"));
    if (std::system("printf 'child one\\n\\n   \\nchild two\\n'") != 0) _exit(5);
    printf("%s\n", std::string(250, 'L').c_str());
    printf("no line end");
    fflush(stdout);
    imsg_print(IMSG_TYPE_OUTPUT, "after the child\n", -1);
    imsg_end_log_file();
}

TEST_F(ImsgLog, DaemonStrayOutputReachesLogInOrder) {
    std::string log = root + "/d.log";
    child_result r = child_run("daemon_to_log", {"R9_LOG=" + log, "ORVO_HOST_ROOT=" + root});
    EXPECT_EQ(r.status, 0);
    std::string text = orvo_test::file_text(log);
    size_t a = text.find("\nchild one\nchild two\n");
    size_t l = text.find("\n" + std::string(200, 'L') + "\n");
    size_t n = text.find("\nno line end\n");
    size_t m = text.find("after the child");
    ASSERT_NE(a, std::string::npos) << text;
    ASSERT_NE(l, std::string::npos) << text;
    ASSERT_NE(n, std::string::npos) << text;
    EXPECT_LT(a, l);
    EXPECT_LT(l, n);
    EXPECT_LT(n, m);
    EXPECT_EQ(text.find(std::string(201, 'L')), std::string::npos);
    EXPECT_EQ(text.find("PIPEMARK"), std::string::npos);
}

// Drains in daemon mode: with nothing written since the last one a drain
// sends no mark; whatever was written before a drain, by stdio, by write(2)
// or unfinished, is in the log when it returns, also while another thread
// writes.  Exit 0, or the number of the check that failed.
bool log_has(const char *path, const std::string &text) {
    std::ifstream in(path);
    std::stringstream b;
    b << in.rdbuf();
    return b.str().find(text) != std::string::npos;
}

CHILD_SCENARIO(daemon_drains) {
    imsg_set_app_name("tool");
    if (imsg_init_daemon(nullptr) != 0) _exit(3);
    const char *log = getenv("R9_LOG");
    imsg_start_log_file(log);
    // Once the reader is idle, drains with nothing written send no mark.
    uint64_t before = 0;
    for (int i = 0; i < 2000; ++i) {
        before = imsg_drain_marks();
        imsg_drain_pipes();
        if (imsg_drain_marks() == before) break;
        usleep(1000);
    }
    for (int i = 0; i < 100; ++i) imsg_drain_pipes();
    if (imsg_drain_marks() != before) _exit(10);
    printf("buffered by stdio\n");  // not flushed yet
    imsg_drain_pipes();
    if (!log_has(log, "\nbuffered by stdio\n")) _exit(11);
    if (write(1, "written raw\n", 12) != 12) _exit(4);
    imsg_drain_pipes();
    if (!log_has(log, "\nwritten raw\n")) _exit(12);
    // Taken from the pipe by the reader before the drain, and held there
    // until a line end comes.
    if (write(2, "no line end", 11) != 11) _exit(4);
    usleep(100000);
    imsg_drain_pipes();
    if (!log_has(log, "\nno line end\n")) _exit(13);
    if (std::system("printf 'from a child\\n'") != 0) _exit(5);
    imsg_drain_pipes();
    if (!log_has(log, "\nfrom a child\n")) _exit(14);
    // A writer thread: every line written before a drain started is logged
    // when the drain returns.
    std::atomic<int> written{0};
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int n = 1; !stop && n <= 300; ++n) {
            const std::string line = "line " + std::to_string(n) + " end\n";
            if (write(1, line.data(), line.size()) != ssize_t(line.size())) return;
            written = n;
            usleep(n % 7 == 0 ? 500 : 0);
        }
    });
    bool ok = true;
    for (int i = 0; i < 3000 && ok && written < 300; ++i) {
        const int n = written;
        imsg_drain_pipes();
        if (n > 0 && !log_has(log, "\nline " + std::to_string(n) + " end\n")) ok = false;
    }
    stop = true;
    writer.join();
    if (!ok) _exit(15);
    imsg_end_log_file();
}

TEST_F(ImsgLog, DrainsWaitOnlyForOutputWrittenBeforeThem) {
    std::string log = root + "/drain.log";
    child_result r = child_run("daemon_drains", {"R9_LOG=" + log, "ORVO_HOST_ROOT=" + root});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(orvo_test::file_text(log).find("PIPEMARK"), std::string::npos);
}

CHILD_SCENARIO(daemon_to_evlog) {
    imsg_set_app_name("objectd");
    if (imsg_init_daemon(nullptr) != 0) _exit(3);
    if (std::system("printf 'stray line\\n'") != 0) _exit(5);
    imsg_print(IMSG_TYPE_ERROR, "the message\n", -1);
    imsg_print(IMSG_TYPE_OUTPUT, "two\nlines \001\0011Bbold\001\0010B\n", -1);
    std::string many;
    for (int i = 0; i < 102; ++i) many += "x\n";
    imsg_print(IMSG_TYPE_WARNING, many.c_str(), -1);
}

TEST_F(ImsgLog, DaemonWithoutLogFileReportsEvents) {
    child_result r = child_run("daemon_to_evlog", {"ORVO_HOST_ROOT=" + root});
    EXPECT_EQ(r.status, 0);
    setenv("ORVO_HOST_ROOT", root.c_str(), 1);
    auto events = host_evlog_read("Korvel");
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].text, "stray line");
    EXPECT_EQ(events[0].type, 2u);  // warning
    // The final line feed dropped, CR before inner line feeds (at most 100),
    // style escapes removed.
    EXPECT_EQ(events[1].text, "objectd: Error: the message");
    EXPECT_EQ(events[2].text, "two\r\nlines bold");
    EXPECT_EQ(events[2].type, 4u);  // information
    std::string many = "objectd: Warning: ";
    for (int i = 0; i < 101; ++i) many += i < 100 ? "x\r\n" : "x\n";
    EXPECT_EQ(events[3].text, many + "x");
    EXPECT_EQ(events[1].type, 1u);  // error
    EXPECT_EQ(events[1].category, 1u);
    EXPECT_EQ(events[1].id, 1024u);
    EXPECT_EQ(events[1].pid, events[0].pid);
    unsetenv("ORVO_HOST_ROOT");
}

// Logging to the event log is no log file: a redirected procedure still
// takes its types, and the suppressed type stays suppressed.
CHILD_SCENARIO(evlog_with_redirect) {
    imsg_set_app_name("tool");
    imsg_start_log();
    imsg_append_proc_t procs[1] = {[](void *, const char *text) { fputs(text, stdout); }};
    imsg_set_redirect_procs(procs, 1, nullptr);
    imsg_print(IMSG_TYPE_OUTPUT, "to the procedure\n", -1);
    imsg_print(IMSG_TYPE_SUPPRESS, "suppressed\n", -1);
    imsg_print(IMSG_TYPE_WARNING, "to the event log\n", -1);
    imsg_end_log();
}

TEST_F(ImsgLog, EventLoggingKeepsRedirectedProcedures) {
    child_result r = child_run("evlog_with_redirect", {"ORVO_HOST_ROOT=" + root});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "to the procedure\n");
    setenv("ORVO_HOST_ROOT", root.c_str(), 1);
    auto events = host_evlog_read("Korvel");
    unsetenv("ORVO_HOST_ROOT");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].text, "tool: Warning: to the event log");
}

TEST(ImsgLogTypes, EventTypesAndCategories) {
    const int want[] = {4, 4, 4, 4, 2, 2, 1, 1, 4, 4, 1};
    for (int t = 0; t <= 10; ++t) EXPECT_EQ(imsg_nt_event_type(t), want[t]) << t;
    imsg_nt_set_category("RecordD-extra");
    EXPECT_EQ(imsg_nt_get_category(), 2);
    imsg_nt_set_category("unknown");
    EXPECT_EQ(imsg_nt_get_category(), 8);
}

}  // namespace
