/*
 * Pins down, byte for byte, how messages are looked up, prefixed, formatted, routed to a stream or
 * procedure, and fitted to a width. Cases that depend on environment variables or on first-use
 * state run as scenarios in a child process, so that each starts fresh. Tests that change the
 * application name or the routes in the test process put them back, because later ones count on
 * default output and the name "noname". Most message cases share one small table and pick entries
 * by position.
 */
#include "lib/ks/imsg.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "include/tls_impl.h"
#include "lib/ks/kvthread.h"
#include "lib/ks/pfm.h"

#include "lib/ks/tests/support/child_run.h"
#include "tests/common/fresh_process.h"

namespace {

// The number in each entry is its message ID; callers pass the index instead, so index 3 is
// message 11. The entry at index 4 takes its arguments out of order, and the last one has ten
// inserts, one of the cases that must be refused.
constexpr imsg_msg_def test_defs[] = {
    {5, "msg %d\n"},
    {7, "second %s\n"},
    {9, "third\n"},
    {11, "v %s %d\tend\n"},
    {12, "pos %2!s! %1!d! %3!I64d!\n"},
    {13, "%1!I64d!%2!d!%3!d!%4!d!%5!d!%6!d!%7!d!%8!d!%9!d!%10!d!\n"},
};
// The two names appear in the results: "ks_lib" in capture lines, "ks/test" in prefixes, capture
// lines and tags.
IMSG_DEFINE_TABLE(test_table, "ks_lib", "ks/test", 99, test_defs);

// Milliseconds since the epoch: 131696 seconds and 789 ms give 131696789. The prefix shows local
// time, which is why the scenarios that print it run with TZ=UTC0.
int64_t fixed_clock(void *) {
    // 1970-01-02 12:34:56.789 UTC
    return (86400LL + 12 * 3600 + 34 * 60 + 56) * 1000 + 789;
}

// Every type once with a table message, then a plain-format warning.
void print_all_types() {
    imsg_set_app_name("/opt/bin/tool");
    imsg_set_clock_callback(fixed_clock, nullptr);
    // The type is also the message's argument, so "msg 6" in the output is the line printed with
    // type 6.
    for (int type = 0; type <= 10; ++type) imsg_print(type, &test_table, 0, type);
    // Index -1 marks the string as a plain format. It has no table and so no subsystem, and its
    // prefix stays "tool:" even when subsystems are switched on.
    imsg_print(IMSG_TYPE_WARNING, "plain %s\n", -1, "w");
}

CHILD_SCENARIO(all_types) { print_all_types(); }
CHILD_SCENARIO(all_types_suppressed) {
    // Must come before the printing. It wins over PRINT_SUBSYS_OK and removes the trace time as
    // well.
    imsg_suppress_prefix(1);
    print_all_types();
}

// Types 0 to 3 go to standard output and 4 to 9 to standard error; type 10 appears only when
// output is duplicated.
const char kPlainOut[] = "msg 0\nmsg 1\nmsg 2\nmsg 3\n";

TEST(ImsgPrint, GoldenOutputByTypeAndSetting) {
    // PRINT_SUBSYS extends the prefixes that are there anyway, while PRINT_SUBSYS_OK also gives
    // one to types 0 and 2. Odd types stay bare in every row. IMSG_DUP_OUTPUT=0 must act like an
    // unset variable, so its value counts and not just its presence.
    struct row {
        const char *scenario;
        std::vector<std::string> env;
        std::string out, err;
    } rows[] = {
        {"all_types", {"TZ=UTC0"}, kPlainOut,
         "tool: Warning: msg 4\nmsg 5\ntool: Error: msg 6\nmsg 7\n"
         ">>> 12:34:56.789 (tool): msg 8\nmsg 9\ntool: Warning: plain w\n"},
        {"all_types", {"TZ=UTC0", "PRINT_SUBSYS=1"}, kPlainOut,
         "tool/ks/test: Warning: msg 4\nmsg 5\ntool/ks/test: Error: msg 6\nmsg 7\n"
         ">>> 12:34:56.789 (tool/ks/test): msg 8\nmsg 9\ntool: Warning: plain w\n"},
        {"all_types", {"TZ=UTC0", "PRINT_SUBSYS_OK=yes"},
         "tool/ks/test: Ok: msg 0\nmsg 1\ntool/ks/test: msg 2\nmsg 3\n",
         "tool/ks/test: Warning: msg 4\nmsg 5\ntool/ks/test: Error: msg 6\nmsg 7\n"
         ">>> 12:34:56.789 (tool/ks/test): msg 8\nmsg 9\ntool: Warning: plain w\n"},
        {"all_types_suppressed", {"TZ=UTC0", "PRINT_SUBSYS_OK=yes"}, kPlainOut,
         "msg 4\nmsg 5\nmsg 6\nmsg 7\nmsg 8\nmsg 9\nplain w\n"},
        // A duplicated output also carries the suppressed type.
        {"all_types", {"TZ=UTC0", "IMSG_DUP_OUTPUT=1"}, kPlainOut,
         "tool: Warning: msg 4\nmsg 5\ntool: Error: msg 6\nmsg 7\n"
         ">>> 12:34:56.789 (tool): msg 8\nmsg 9\nmsg 10\ntool: Warning: plain w\n"},
        {"all_types", {"TZ=UTC0", "IMSG_DUP_OUTPUT=0"}, kPlainOut,
         "tool: Warning: msg 4\nmsg 5\ntool: Error: msg 6\nmsg 7\n"
         ">>> 12:34:56.789 (tool): msg 8\nmsg 9\ntool: Warning: plain w\n"},
    };
    for (const auto &r : rows) {
        std::string label = r.scenario;
        for (auto &e : r.env) label += " " + e;
        SCOPED_TRACE(label);
        child_result c = child_run(r.scenario, r.env);
        EXPECT_EQ(c.status, 0);
        EXPECT_EQ(c.out, r.out);
        EXPECT_EQ(c.err, r.err);
    }
}

CHILD_SCENARIO(capture) {
    // The suppressed type reaches neither stream but is still captured.
    imsg_print(IMSG_TYPE_SUPPRESS, &test_table, 0, 5);
    imsg_print(IMSG_TYPE_SUPPRESS, "plain\n", -1);  // plain formats are not captured
    // The process ID is part of the capture file's name, so the child reads the file itself and
    // passes the content on through standard output.
    std::string name = std::string(getenv("KORVEL_IMSG_CAPTURE_LOG")) + "." + std::to_string(getpid());
    FILE *f = fopen(name.c_str(), "r");
    char buf[512];
    size_t n = f ? fread(buf, 1, sizeof buf, f) : 0;
    fwrite(buf, 1, n, stdout);
    if (f) fclose(f);
    unlink(name.c_str());
}

TEST(ImsgPrint, CaptureFileLines) {
    std::string dir = testing::TempDir();
    child_result c = child_run("capture", {"KORVEL_IMSG_CAPTURE_LOG=" + dir + "/cap"});
    // The capture holds the format as it stands in the table, with %d unfilled. Its own newline
    // and the one ending the record make the empty line.
    EXPECT_EQ(c.out, "## library : subsys : msg ID : msg text\nks_lib : ks/test : 5 : msg %d\n\n");
    EXPECT_EQ(c.err, "");
}

CHILD_SCENARIO(long_message) {
    std::string big(40000, 'x');
    // The end marker shows that the tail arrives, not just 40000 characters of something.
    big += "|end";
    imsg_print(IMSG_TYPE_ERROR, &test_table, 1, big.c_str());
}

TEST(ImsgPrint, MessageLongerThanBufferPrintedWhole) {
    child_result c = child_run("long_message", {});
    EXPECT_EQ(c.err, "noname: Error: second " + std::string(40000, 'x') + "|end\n");
}

CHILD_SCENARIO(bad_bodies) {
    imsg_print(IMSG_TYPE_OUTPUT, &test_table, 7);           // index out of range
    imsg_print(IMSG_TYPE_OUTPUT, "bad %n directive\n", -1); // cannot be formatted
    // The cast selects the table overload; a bare nullptr would fit the plain-format one equally
    // well.
    imsg_print(IMSG_TYPE_OUTPUT, (const imsg_msg_table_t *)nullptr, 2);
    imsg_print(IMSG_TYPE_OUTPUT, "after\n", -1);
}

TEST(ImsgPrint, UnformattableBodyReportedOnceAndStops) {
    child_result c = child_run("bad_bodies", {});
    EXPECT_EQ(c.status, 0);
    EXPECT_EQ(c.out, "after\n");
    // The table's address differs from run to run: compare around it.
    const std::string head = "noname: Error: IMSG Internal error (vsprintf) - tbl ";
    const std::string tail =
        ", num 7.\nnoname: Error: IMSG Internal error (print_sharedv) - tbl 0, num -1.\n"
        "noname: Error: IMSG Internal error (print_sharedv) - tbl 0, num 2.\n";
    // The sizes are unsigned, so with shorter output the subtraction below would wrap around; the
    // assertion stops the test first.
    ASSERT_GT(c.err.size(), head.size() + tail.size());
    EXPECT_EQ(c.err.substr(0, head.size()), head);
    EXPECT_EQ(c.err.substr(c.err.size() - tail.size()), tail);
    // What remains between head and tail is the table's address, which must be decimal digits.
    std::string num = c.err.substr(head.size(), c.err.size() - head.size() - tail.size());
    EXPECT_EQ(num.find_first_not_of("0123456789"), std::string::npos) << num;
}

TEST(ImsgFormat, BadIndexAndPlain) {
    char buf[64];
    testing::internal::CaptureStderr();
    // The table has six entries, so 6 is the first index past the end.
    EXPECT_EQ(imsg_sprintf(buf, &test_table, 6), -1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("IMSG Internal error (vsprintf) - tbl "), std::string::npos) << err;
    EXPECT_NE(err.find(", num 6.\n"), std::string::npos) << err;
    EXPECT_EQ(imsg_sprintf(buf, &test_table, 0, 12), 7);
    EXPECT_STREQ(buf, "msg 12\n");
    // As with snprintf, five bytes hold four characters and the terminator, while the result is
    // the full length, 8.
    EXPECT_EQ(imsg_snprintf(buf, 5, "%s", -1, "abcdefgh"), 8);
    EXPECT_STREQ(buf, "abcd");
    // Microsoft's %I64d and %hs are understood too. 2 to the 40th has 13 digits, and with "/n"
    // that makes 15.
    EXPECT_EQ(imsg_snprintf(buf, sizeof buf, "%I64d/%hs", -1, (long long)1 << 40, "n"), 15);
    EXPECT_STREQ(buf, "1099511627776/n");
}

TEST(ImsgFormat, TaggedFormByteExact) {
    char buf[256];
    // The tag carries subsystem, index and message ID. Tab and newline in the raw format are
    // escaped so that each part stays on one line, and a null string gets a visible substitute.
    int n = imsg_snprintf_taggable(3, buf, sizeof buf, &test_table, 3, (const char *)nullptr, 42);
    const char want[] =
        "\nTAG_ID:ks/test!!3!!11:END_ID\nTAG_RAW:v %s %d\\tend\\n:END_RAW\n"
        "TAG_VALUES:<<<NULL STRING>>>!!42:END_VALUES\n";
    EXPECT_STREQ(buf, want);
    EXPECT_EQ(n, (int)strlen(want));
    // "%%" yields no value, and "%*d" uses two arguments, the width 4 and the number 7, for the
    // single value "   7". 2.25 lies exactly between two results and rounds to the even one, 2.2.
    n = imsg_snprintf_taggable(3, buf, sizeof buf, "%5.1f|%s|%%|%*d", -1, 2.25, "a\tb", 4, 7);
    EXPECT_STREQ(buf, "\nTAG_ID:no subsys!!-1!!-1:END_ID\nTAG_RAW:%5.1f|%s|%%|%*d:END_RAW\n"
                      "TAG_VALUES:  2.2!!a\\tb!!   7:END_VALUES\n");
    // Cut at the buffer size, full length returned.
    char small[10];
    EXPECT_EQ(imsg_snprintf_taggable(3, small, sizeof small, &test_table, 2), (int)strlen(
        "\nTAG_ID:ks/test!!2!!9:END_ID\nTAG_RAW:third\\n:END_RAW\nTAG_VALUES::END_VALUES\n"));
    // Ten bytes hold nine characters and the terminator.
    EXPECT_STREQ(small, "\nTAG_ID:k");
    // Type 1 adds no tagging context: plain text.
    EXPECT_EQ(imsg_snprintf_taggable(1, buf, sizeof buf, &test_table, 2), 6);
    EXPECT_STREQ(buf, "third\n");
}

TEST(ImsgFormat, PositionalFormats) {
    char buf[128];
    // The format asks for the second argument first. Variadic arguments can only be fetched in
    // passing order and with their right types, so the 64-bit third one also shows that the
    // earlier two were read with the right sizes.
    EXPECT_EQ(imsg_snprintf(buf, sizeof buf, &test_table, 4, 7, "two", (long long)1 << 33), 21);
    EXPECT_STREQ(buf, "pos two 7 8589934592\n");
    // %n is a newline, %t a tab and %0 ends the message, dropping "trailing". That leaves 1 + 1 +
    // 5 + 1 + 1 = 9 characters.
    EXPECT_EQ(imsg_snprintf(buf, sizeof buf, "%1!s!%n%2!5d!%t%%%0trailing", -1, "a", 42), 9);
    EXPECT_STREQ(buf, "a\n   42\t%");
    testing::internal::CaptureStderr();
    EXPECT_EQ(imsg_snprintf(buf, sizeof buf, &test_table, 5, 1LL, 2, 3, 4, 5, 6, 7, 8, 9, 10), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "noname: Error: Internal Error, too many directives.\n");
    testing::internal::CaptureStderr();
    EXPECT_EQ(imsg_snprintf(buf, sizeof buf, "%1!q!", -1, 1), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "noname: Error: IMSG Internal Error(FM): 87\n");
}

// Prints eight digits: five names at level 5, "ks/stg" at level 6, then two more checks after the
// environment has changed. The checks before setenv matter, since they make the first reading of
// the settings happen with the parent's values.
CHILD_SCENARIO(trace_switches) {
    const char *names[] = {"ks/stg", "ks/stgx", "xks/stg", "a", "ks"};
    std::string out;
    for (const char *n : names) out += imsg_should_trace(n, 5) ? '1' : '0';
    out += imsg_should_trace("ks/stg", 6) ? '1' : '0';
    setenv("TRACE_VERBOSITY", "9", 1);
    setenv("TRACE_SUBSYS", "*", 1);
    out += imsg_should_trace("ks/stg", 6) ? '1' : '0';
    out += imsg_should_trace("a", 1) ? '1' : '0';
    // The first getter still reports the level read at the start, the second one reads the
    // environment again and gives 9.
    out += " " + std::to_string(imsg_get_desired_verbosity());
    out += " " + std::to_string(imsg_get_verbosity_ev());
    fputs(out.c_str(), stdout);
}

TEST(ImsgTrace, WholeNamesAndVerbosityReadOnce) {
    // In the first row "ks/stg" and "ks/stgx" match, but "xks/stg" and "ks" do not, although they
    // overlap with listed names. With "*" the first five digits are 1, while level 6 stays 0
    // because the level read first was 5. A missing or unreadable level counts as 0, and nothing
    // is traced.
    struct row {
        std::vector<std::string> env;
        std::string out;
    } rows[] = {
        {{"TRACE_VERBOSITY=5", "TRACE_SUBSYS=ks/stgx:ks/stg"}, "11000000 5 9"},
        {{"TRACE_VERBOSITY=5", "TRACE_SUBSYS=a:ks/stg:b"}, "10010001 5 9"},
        {{"TRACE_VERBOSITY=5", "TRACE_SUBSYS=ks/stgx:a"}, "01010001 5 9"},
        {{"TRACE_VERBOSITY=5", "TRACE_SUBSYS=*"}, "11111001 5 9"},
        {{"TRACE_SUBSYS=*"}, "00000000 0 9"},
        {{"TRACE_VERBOSITY=junk", "TRACE_SUBSYS=*"}, "00000000 0 9"},
        {{"TRACE_VERBOSITY=5", "TRACE_SUBSYS="}, "00000000 5 9"},
    };
    for (auto &r : rows) {
        child_result c = child_run("trace_switches", r.env);
        EXPECT_EQ(c.out, r.out) << r.env[0];
    }
}

CHILD_SCENARIO(trace_print) {
    imsg_set_clock_callback(fixed_clock, nullptr);
    // A backslash separates directories as a slash does, leaving "prog.exe".
    imsg_set_app_name("dir\\prog.exe");
    if (imsg_get_desired_verbosity() >= 2 && imsg_should_trace("ks/test", 2))
        imsg_print(IMSG_TYPE_TRACE, &test_table, 0, 8);
    // Printed without asking imsg_should_trace; as a continuation it has no time or name in front.
    imsg_print(IMSG_TYPE_TRACE_CONT, &test_table, 0, 9);
    fputs(imsg_get_app_name(), stdout);
}

TEST(ImsgTrace, PrefixWithInjectedClock) {
    child_result c = child_run("trace_print", {"TZ=UTC0", "TRACE_VERBOSITY=3", "TRACE_SUBSYS=ks/test"});
    EXPECT_EQ(c.err, ">>> 12:34:56.789 (prog.exe): msg 8\nmsg 9\n");
    EXPECT_EQ(c.out, "prog.exe");
    c = child_run("trace_print", {"TZ=UTC0", "TRACE_VERBOSITY=3", "TRACE_SUBSYS=ks/test", "PRINT_SUBSYS=1"});
    EXPECT_EQ(c.err, ">>> 12:34:56.789 (prog.exe/ks/test): msg 8\nmsg 9\n");
}

TEST(ImsgSettings, AppNameNeverWritesCallerString) {
    // A writable array, so that a change made in place would show up in the comparison instead of
    // crashing on a literal.
    char name[] = "/usr/bin/tool.exe";
    imsg_set_app_name(name);
    EXPECT_STREQ(name, "/usr/bin/tool.exe");
    EXPECT_STREQ(imsg_get_app_name(), "tool.exe");
    // Null brings back the default name, which also cleans up for later tests.
    imsg_set_app_name(nullptr);
    EXPECT_STREQ(imsg_get_app_name(), "noname");
}

// Must point to a live vector before collect is installed as a procedure. The tests aim it at a
// local one, so the route has to be removed before they return.
std::vector<std::string> *g_seen;
// The user pointer is just a small number here; written in front of the text, it tells which route
// delivered the message.
void collect(void *user, const char *text) {
    g_seen->push_back(std::to_string((long)(intptr_t)user) + ":" + text);
}

TEST(ImsgRouting, RedirectKeepsSeparateValues) {
    std::vector<std::string> seen;
    g_seen = &seen;
    imsg_append_proc_t saved[IMSG_NTYPES];
    void *saved_user;
    imsg_get_redirect_procs(IMSG_NTYPES, saved, &saved_user);
    // Copied into a string of its own, because the name is changed before it is put back.
    const std::string saved_name = imsg_get_app_name();
    imsg_set_app_name("app");
    imsg_redirect_output(collect, (void *)1, collect, (void *)2);
    EXPECT_EQ(imsg_in_gui(), 1);
    imsg_print(IMSG_TYPE_OUTPUT, &test_table, 0, 1);
    imsg_print(IMSG_TYPE_ERROR, &test_table, 0, 2);
    imsg_print(IMSG_TYPE_SUPPRESS, &test_table, 0, 3);
    // Restored before the checks, and before the local vector that collect writes to goes away.
    imsg_set_redirect_procs(saved, IMSG_NTYPES, saved_user);
    imsg_set_app_name(saved_name.c_str());
    EXPECT_EQ(imsg_in_gui(), 0);
    EXPECT_EQ(seen, (std::vector<std::string>{"1:msg 1\n", "2:app: Error: msg 2\n"}));
}

// What imsg_get_redirect_info gives before any redirection, given back,
// is the default output again: nothing printed later is lost.
TEST(ImsgRouting, SavedRedirectInfoRestoresTheDefaultOutput) {
    // Runs the rest in a process where nothing has been redirected yet, since earlier tests here
    // may already have set procedures.
    ORVO_IN_FRESH_PROCESS();  // before any redirection of this process
    imsg_append_proc_t op, ep;
    void *ov, *ev;
    imsg_get_redirect_info(&op, &ov, &ep, &ev);
    std::vector<std::string> seen;
    g_seen = &seen;
    imsg_redirect_output(collect, (void *)1, collect, (void *)2);
    imsg_print(IMSG_TYPE_OUTPUT, &test_table, 0, 1);
    imsg_redirect_output(op, ov, ep, ev);
    EXPECT_EQ(imsg_in_gui(), 0);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    imsg_print(IMSG_TYPE_OUTPUT, &test_table, 0, 1);
    imsg_print(IMSG_TYPE_ERROR, &test_table, 0, 2);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "msg 1\n");
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Error: msg 2\n"), std::string::npos);
    // The collector holds the one message printed while it was installed; those after the restore
    // went to the streams.
    EXPECT_EQ(seen, std::vector<std::string>{"1:msg 1\n"});
}

// Small numbers are those of Microsoft's C runtime: 41 is ENOTEMPTY and 38 ENAMETOOLONG, where
// Linux has 39 and 36, so they must be translated before strerror sees them. 15 and 35 are gaps in
// that numbering. Zero, negative and unknown large numbers come back as plain digits.
TEST(ImsgErrors, StrerrorTable) {
    struct row {
        int n;
        std::string want;
    } rows[] = {
        {10061, "[WINSOCK] Connection refused"}, {123456, "123456"}, {-3, "-3"}, {0, "0"},
        {87, "[WINSOCK] One or more parameters are invalid"},
        {10004, "[WINSOCK] Interrupted system call"}, {10035, "[WINSOCK] Resource temporarily unavailable"},
        {10071, "[WINSOCK] Too many levels of remote in path"}, {11004, "[WINSOCK] Valid name, no data record of requested type"},
        {10112, "[WINSOCK] A database query failed because it was actively refused"},
        {2, strerror(ENOENT)}, {41, strerror(ENOTEMPTY)}, {38, strerror(ENAMETOOLONG)},
        {15, "Unknown error"}, {35, "Unknown error"},
    };
    for (auto &r : rows) EXPECT_EQ(imsg_strerror(r.n), r.want) << r.n;
}

CHILD_SCENARIO(strerror_flag) { fputs(imsg_strerror(2), stdout); }

// The flag puts two status words in front of the text; both are zero in a child that has had no
// failure.
TEST(ImsgErrors, Win32StatusWords) {
    child_result c = child_run("strerror_flag", {"KORVEL_PRINT_WIN32_STATUS=1"});
    EXPECT_EQ(c.out, std::string("[0x00000000, 0x00000000] ") + strerror(ENOENT));
}

TEST(ImsgLists, CollectResetAndPrint) {
    imsg_list_t l;
    imsg_list_create(&l);
    // Ten messages of 6 characters and ninety of 7 make 690, more than one 512-byte step, so the
    // buffer has to grow.
    for (int i = 0; i < 100; ++i) imsg_list_add_msg(&l, &test_table, 0, i);
    imsg_list_add_str(&l, nullptr);
    imsg_list_add_str(&l, "");
    size_t len;
    const char *buf = imsg_list_get_buf(&l, &len);
    EXPECT_EQ(len, strlen(buf));
    EXPECT_EQ(std::string(buf).substr(0, 12), "msg 0\nmsg 1\n");
    EXPECT_GT(l.list_buf_size, 512u);
    EXPECT_EQ(l.list_buf_size % 512, 0u);
    // Reset gives up the growth as well as the text, and the list stays usable.
    imsg_list_reset(&l);
    EXPECT_EQ(l.list_buf_size, 512u);
    EXPECT_STREQ(imsg_list_get_buf(&l, nullptr), "");
    std::string big(20000, 'y');
    imsg_list_add_msg(&l, &test_table, 1, big.c_str());
    // The 8 extra characters are "second " and the newline.
    EXPECT_EQ(strlen(imsg_list_get_buf(&l, nullptr)), big.size() + 8);
    imsg_list_destroy(&l);
}

TEST(ImsgWidth, TruncateMakeWidthDetabStrip) {
    char t[16] = "abcdef";
    // Returns 1 when something was cut. The second call finds exactly three characters, which fit,
    // and returns 0.
    EXPECT_EQ(imsg_truncate(t, 3), 1);
    EXPECT_STREQ(t, "abc");
    EXPECT_EQ(imsg_truncate(t, 3), 0);

    char buf[32];
    int cols = 0;
    // At most four columns of text go into a field of six. The two flags choose which end survives
    // and where the blanks go: 1, 0 keeps the tail and pads on the right, 0, 1 keeps the head and
    // pads on the left.
    EXPECT_EQ(imsg_make_width("0123456789", 6, 4, 1, 0, sizeof buf, buf, &cols), 1);
    EXPECT_STREQ(buf, "6789  ");
    EXPECT_EQ(cols, 6);
    EXPECT_EQ(imsg_make_width("0123456789", 6, 4, 0, 1, sizeof buf, buf, &cols), 1);
    EXPECT_STREQ(buf, "  0123");
    // Ten columns and a terminator need 11 bytes, so a size of 8 is refused.
    EXPECT_EQ(imsg_make_width("abc", 10, -1, 0, 0, 8, buf, &cols), 0);

    const char *end;
    // With tab stops every four columns "a" gets three blanks and "bc" two. The newline ends the
    // line and is copied, and end points just after it.
    EXPECT_EQ(imsg_detabify_general(4, 0, "a\tbc\td\nrest", -1, buf + sizeof buf, buf, &cols, &end), 1);
    EXPECT_STREQ(buf, "a   bc  d\n");
    EXPECT_STREQ(end, "rest");
    // Starting at column 2, the tab needs just two blanks to reach column 4. A carriage return
    // also ends the piece but is left for the caller to handle.
    EXPECT_EQ(imsg_detabify_general(4, 2, "\tx\ry", -1, buf + sizeof buf, buf, &cols, &end), 1);
    EXPECT_STREQ(buf, "  x");
    EXPECT_STREQ(end, "\ry");
    // The result is 0 when the text is cut short, here by the limit of five columns and below by a
    // four-byte buffer that holds three characters and the terminator.
    EXPECT_EQ(imsg_detabify_general(4, 0, "abcdefgh", 5, buf + sizeof buf, buf, &cols, &end), 0);
    EXPECT_STREQ(buf, "abcde");
    EXPECT_EQ(imsg_detabify_general(4, 0, "abcdefgh", -1, buf + 4, buf, &cols, &end), 0);
    EXPECT_STREQ(buf, "abc");

    // An octal escape takes at most three digits, so "\0011B" is the byte 1 followed by "1B". Two
    // such bytes, a digit and a letter form a style mark and are removed; before the "x" no digit
    // follows, so those bytes stay. Source and destination are the same buffer.
    char s[32] = "\001\0011Bbold\001\0010B \001\001x";
    imsg_strip_style_chars(s, s);
    EXPECT_STREQ(s, "bold \001\001x");
}

CHILD_SCENARIO(detab_env) {
    char buf[32];
    int cols;
    const char *end;
    imsg_detabify("\tx", -1, buf + sizeof buf, buf, &cols, &end);
    fputs(buf, stdout);
}

// Each size needs its own process with its own environment. A size of 0 gives no usable tab stops
// and falls back to 8, as when the variable is unset.
TEST(ImsgWidth, DetabifyTabSizeFromEnvironment) {
    EXPECT_EQ(child_run("detab_env", {"KORVEL_TAB_SIZE=3"}).out, "   x");
    EXPECT_EQ(child_run("detab_env", {}).out, "        x");
    EXPECT_EQ(child_run("detab_env", {"KORVEL_TAB_SIZE=0"}).out, "        x");
}

}  // namespace

namespace {
// Starts at -1, so a procedure that is never called can't pass for one that saw a count of 0.
int g_proc_inhibits = -1;
void note_inhibits(void *, const char *) { g_proc_inhibits = pfm_inhibit_count(); }
}  // namespace

TEST(ImsgPrint, DeliversPendingRaiseAndHoldsRaisesOnlyUnderItsLock) {
    // A raise posted to the thread is taken when the next print starts.
    ASSERT_EQ(pfm_inhibit_count(), 0);  // the thread is known to the thread layer
    bool printed = false;
    // The guard returns the raised status. The print must raise before it writes, so the line
    // setting printed is never reached.
    int st = pfm_guarded([&] {
        kvthread_set_raise_status_all(77);
        imsg_print(IMSG_TYPE_OUTPUT, &test_table, 2);
        printed = true;
    });
    EXPECT_EQ(st, 77);
    EXPECT_FALSE(printed);
    // Has to follow the caught raise: the next check, and the count seen by the procedure later
    // on, need to start from zero.
    pfm_enable();
    EXPECT_EQ(pfm_inhibit_count(), 0);

    // The lock is released around a caller's procedure: no inhibit leaks into it.
    imsg_append_proc_t saved[IMSG_NTYPES];
    void *saved_user;
    imsg_get_redirect_procs(IMSG_NTYPES, saved, &saved_user);
    imsg_append_proc_t procs[IMSG_NTYPES];
    // The procedure is installed for each type, so it runs whichever one is printed.
    for (auto &p : procs) p = note_inhibits;
    imsg_set_redirect_procs(procs, IMSG_NTYPES, nullptr);
    imsg_print(IMSG_TYPE_OUTPUT, &test_table, 2);
    imsg_set_redirect_procs(saved, IMSG_NTYPES, saved_user);
    EXPECT_EQ(g_proc_inhibits, 0);
    EXPECT_EQ(pfm_inhibit_count(), 0);
}

TEST(ImsgBlock, ThreadBlockLivesInItsOwnArea) {
    // A second call in the same thread must return the same block, while another thread gets a
    // block and an area of its own.
    tls_impl_block_t *b = tls_impl_get_block();
    ASSERT_NE(b->area, nullptr);
    EXPECT_EQ(tls_impl_get_block(), b);
    // The block of the first thread stays valid for the comparison because that thread waits in
    // join until the other has finished.
    std::thread([b] {
        tls_impl_block_t *other = tls_impl_get_block();
        EXPECT_NE(other, b);
        EXPECT_NE(other->area, b->area);
        EXPECT_NE(imsg_get_app_name(), nullptr);  // a region freed at thread exit
    }).join();
}
