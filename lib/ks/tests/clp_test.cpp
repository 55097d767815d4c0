/*
 * Feeds word lists and command strings to the command-line parser and compares return codes,
 * option values, leftover words and message texts. A shared helper parses against one table,
 * draining options first and operands second, so a word the parser refuses turns up again among
 * the operands. The obsolete-syntax setting, the command stack, the clock and the time zone belong
 * to the whole process, so the tests that change them put them back before they end. Scenarios
 * that need a process of their own run as children, and the parent compares what they wrote on
 * both streams.
 */
#include "lib/ks/clp.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "lib/ks/imsg.h"
#include "lib/ks/ntregy.h"
#include "lib/ks/stg.h"
#include "lib/ks/tests/support/child_run.h"
#include "lib/ks/tests/support/cred_env.h"
#include "tests/common/temp_dir.h"

namespace {

// The values must differ from one another, because a table in which two rows share a value is
// refused unless the later row is marked as an alias.
enum { F_SCHEMA = 10, F_VERBOSE, F_A, F_B, F_OLD, F_S, F_SE };

// The text before a bracket is the shortest accepted form and the bracketed part may be typed in
// any shorter length. Row order matters: the first matching row wins, and an alias has to come
// after the row whose value it shares. The row with a null name ends the table.
const clp_flag_t kTable[] = {
    {"-sch[ema]", F_SCHEMA, 0},
    {"-v[erbose]", F_VERBOSE, CLP_REPEAT_FLAG},
    {"-verb", F_VERBOSE, CLP_ALIAS_FLAG},
    {"-old", F_OLD, CLP_OBSOLETE_FLAG},
    {"-s[e]", F_S, 0},
    {"-se[lect]", F_SE, 0},
    {CLP_START_MUTEX_NAME, CLP_START_MUTUAL_EXCLUSION, 0},
    {"-a", F_A, CLP_REPEAT_FLAG},
    {"-b", F_B, 0},
    {CLP_END_MUTEX_NAME, CLP_END_MUTUAL_EXCLUSION, 0},
    {nullptr, -1, 0},
};

// What one parse gave: option values in the order met, the code that ended the option loop, the
// captured stderr text, and the words then handed out as operands.
struct parsed {
    std::vector<int> values;
    int last_rc = -1;
    std::string err;
    std::vector<std::string> rest;
};

// The words come by value because the handle works on writable char pointers into them; they live
// until the function returns, after the handle is gone.
parsed run(std::vector<std::string> words, int quiet = 0) {
    std::vector<char *> argv;
    for (auto &w : words) argv.push_back(w.data());
    parsed r;
    // Capturing starts before the handle is made, so a complaint about the table would land in err
    // too.
    testing::internal::CaptureStderr();
    clp_hdl_t *h = clp_create_hdl_using_argv(static_cast<int>(argv.size()), argv.data(), kTable, nullptr);
    // A fatal ASSERT cannot be used here, since googletest allows it only in functions that return
    // void.
    EXPECT_NE(h, nullptr);
    int v;
    while ((r.last_rc = clp_get_next_flag_value(h, quiet, &v)) == CLP_FOUND) r.values.push_back(v);
    // Operands are read after an error as well. That is how callers see whether the refused word
    // was consumed: for "-sc" rest holds that one word.
    char *w;
    while (clp_get_next_arg(h, &w) == CLP_FOUND) r.rest.push_back(w);
    // The destroy call takes the address of the pointer and clears it, which the next line checks.
    clp_destroy_hdl(&h);
    EXPECT_EQ(h, nullptr);
    r.err = testing::internal::GetCapturedStderr();
    return r;
}

TEST(Clp, AbbreviationsAndOrder) {
    for (const char *w : {"-sch", "-sche", "-schem", "-schema"}) {
        parsed p = run({w});
        EXPECT_EQ(p.values, std::vector<int>{F_SCHEMA}) << w;
    }
    // One word too short for "-sch[ema]", one with a letter too many and one in the wrong case:
    // matching is exact on length limits and on case.
    for (const char *w : {"-sc", "-schemax", "-Schema"}) {
        parsed p = run({w});
        EXPECT_EQ(p.last_rc, CLP_ERROR) << w;
        EXPECT_NE(p.err.find("Unrecognized option \"" + std::string(w) + "\""), std::string::npos) << p.err;
        EXPECT_EQ(p.rest.size(), 1u);  // not consumed
    }
    // "-se" matches both "-s[e]" and "-se[lect]": the earlier row wins.
    EXPECT_EQ(run({"-se"}).values, std::vector<int>{F_S});
    // "-sel" is longer than anything "-s[e]" accepts, so the search goes on to the "-se[lect]"
    // row.
    EXPECT_EQ(run({"-sel"}).values, std::vector<int>{F_SE});
    EXPECT_EQ(run({"-verb"}).values, std::vector<int>{F_VERBOSE});  // the alias gives the owner's value
    // Quiet mode drops only the message; the caller still gets CLP_ERROR.
    parsed q = run({"-zz"}, 1);
    EXPECT_EQ(q.last_rc, CLP_ERROR);
    EXPECT_EQ(q.err, "");
}

// For "-sch -schema" the first word yields 10. The second has the same value and its row lacks
// CLP_REPEAT_FLAG, so parsing stops with an error and "-schema" stays behind as an operand. The
// message quotes the table's spelling, "-sch[ema]", not the typed word.
TEST(Clp, DuplicatesGroupsAndEndOfOptions) {
    // A null err means that stderr must stay empty; otherwise err is a part that the message must
    // contain. In the exclusion messages the flag just met comes first and the earlier one second.
    // Repeating "-a" is no conflict with its own group.
    struct {
        std::vector<std::string> words;
        std::vector<int> values;
        int rc;
        const char *err;
        std::vector<std::string> rest;
    } cases[] = {
        {{"-sch", "-schema"}, {F_SCHEMA}, CLP_ERROR, "Illegal duplicate use of flag \"-sch[ema]\"", {"-schema"}},
        {{"-v", "-verbose", "-verb"}, {F_VERBOSE, F_VERBOSE, F_VERBOSE}, CLP_DONE, nullptr, {}},
        {{"-a", "-b"}, {F_A}, CLP_ERROR, "Illegal use of mutually exclusive flags \"-b\" and \"-a\"", {"-b"}},
        {{"-b", "-a"}, {F_B}, CLP_ERROR, "Illegal use of mutually exclusive flags \"-a\" and \"-b\"", {"-a"}},
        {{"-a", "-a"}, {F_A, F_A}, CLP_DONE, nullptr, {}},
        {{"-b", "-b"}, {F_B}, CLP_ERROR, "Illegal duplicate use of flag \"-b\"", {"-b"}},
        {{"-v", "--", "-a", "x"}, {F_VERBOSE}, CLP_DONE, nullptr, {"-a", "x"}},
        {{"-v", "file", "-a"}, {F_VERBOSE}, CLP_DONE, nullptr, {"file", "-a"}},
        {{"--", "--"}, {}, CLP_DONE, nullptr, {"--"}},
    };
    for (const auto &c : cases) {
        parsed p = run(c.words);
        EXPECT_EQ(p.values, c.values) << c.words[0];
        EXPECT_EQ(p.last_rc, c.rc) << c.words[0];
        if (c.err) {
            EXPECT_NE(p.err.find(c.err), std::string::npos) << p.err;
        } else {
            EXPECT_EQ(p.err, "");
        }
        EXPECT_EQ(p.rest, c.rest) << c.words[0];
    }
}

// Asking for options again after the "--" must not eat the following word, and stepping back must
// count the "--" as a word of its own.
TEST(Clp, DoubleDashIsConsumedOnce) {
    std::string a = "--", b = "x";
    char *argv[] = {a.data(), b.data()};
    clp_hdl_t *h = clp_create_hdl_using_argv(2, argv, kTable, STG_AREA_HEAP);
    int v;
    EXPECT_EQ(clp_get_next_flag_value(h, 0, &v), CLP_DONE);
    EXPECT_EQ(clp_get_next_flag_value(h, 0, &v), CLP_DONE);
    // At the end of the options the value is set to -1, so it never keeps a stale flag value.
    EXPECT_EQ(v, -1);
    char *w;
    ASSERT_EQ(clp_get_next_arg(h, &w), CLP_FOUND);
    EXPECT_STREQ(w, "x");
    EXPECT_EQ(clp_get_next_arg(h, &w), CLP_DONE);
    EXPECT_EQ(w, nullptr);
    // Two words were taken, "--" and "x", so two steps back succeed and the third finds the start
    // of the list.
    EXPECT_EQ(clp_unget_arg(h), CLP_FOUND);
    EXPECT_EQ(clp_unget_arg(h), CLP_FOUND);
    EXPECT_EQ(clp_unget_arg(h), CLP_DONE);
    // The handle was made on the heap area and is released piece by piece here; constraints goes
    // first because it is reached through the handle.
    stg_free(h->constraints);
    stg_free(h);
}

// With the variable unset an obsolete flag only warns, as with "warn", and the setting is compared
// without regard to case. Only "fail" turns the flag into an error.
TEST(Clp, ObsoleteModes) {
    struct {
        const char *env;
        int rc;
        const char *msg;
    } cases[] = {
        {"fail", CLP_ERROR, "Error: Obsolete command or flag: \"-old\""},
        {nullptr, CLP_DONE, "Warning: Obsolete command or flag: \"-old\""},
        {"WaRn", CLP_DONE, "Warning: Obsolete"},
        {"quiet", CLP_DONE, nullptr},
    };
    for (const auto &c : cases) {
        // The final 1 makes setenv replace the previous row's value. The rows share one process,
        // so the parser has to notice each change.
        if (c.env) setenv("KORVEL_OBSO_SYN", c.env, 1);
        else unsetenv("KORVEL_OBSO_SYN");
        parsed p = run({"-old"});
        EXPECT_EQ(p.last_rc, c.rc) << (c.env ? c.env : "unset");
        if (c.msg) {
            EXPECT_NE(p.err.find(c.msg), std::string::npos) << p.err;
        } else {
            EXPECT_EQ(p.err, "");
        }
        // A second capture can start because run has already ended its own; googletest permits one
        // stderr capture at a time.
        testing::internal::CaptureStderr();
        // The call takes no handle, so it works after run has destroyed the one that met the flag.
        // It returns 1 in the "fail" mode and 0 in the others.
        EXPECT_EQ(clp_check_obsolete(), c.rc == CLP_ERROR ? 1 : 0);
        std::string e = testing::internal::GetCapturedStderr();
        EXPECT_EQ(e.find("Obsolete syntax was used.") != std::string::npos, c.msg != nullptr);
    }
    unsetenv("KORVEL_OBSO_SYN");
}

// Two kinds of refusal: a shared value is reported and gives a null handle, while a misplaced
// alias or group marker ends the process. The table is checked on creation, so zero words are
// enough.
TEST(Clp, TableRefusals) {
    const clp_flag_t same[] = {{"-x", 1, 0}, {"-y", 1, 0}, {nullptr, -1, 0}};
    testing::internal::CaptureStderr();
    EXPECT_EQ(clp_create_hdl_using_argv(0, nullptr, same, nullptr), nullptr);
    std::string e = testing::internal::GetCapturedStderr();
    EXPECT_NE(e.find("Bad flag descriptors: \"-x\" and \"-y\" have the same value. Define one as CLP_ALIAS_FLAG"),
              std::string::npos) << e;
    // No earlier row has the value 2, so the alias has no owner. EXPECT_DEATH runs the call in a
    // child and matches its stderr, which leaves this process alive.
    const clp_flag_t orphan[] = {{"-x", 1, 0}, {"-y", 2, CLP_ALIAS_FLAG}, {nullptr, -1, 0}};
    EXPECT_DEATH(clp_create_hdl_using_argv(0, nullptr, orphan, nullptr), "alias flag \"-y\" defined without");
    // The alias search stops at the group markers.
    const clp_flag_t fenced[] = {{"-x", 1, 0}, {CLP_START_MUTEX_NAME, -2, 0}, {"-y", 1, CLP_ALIAS_FLAG},
                                 {CLP_END_MUTEX_NAME, -3, 0}, {nullptr, -1, 0}};
    EXPECT_DEATH(clp_create_hdl_using_argv(0, nullptr, fenced, nullptr), "alias flag");
    const clp_flag_t nested[] = {{CLP_START_MUTEX_NAME, -2, 0}, {CLP_START_MUTEX_NAME, -2, 0}, {nullptr, -1, 0}};
    EXPECT_DEATH(clp_create_hdl_using_argv(0, nullptr, nested, nullptr), "nested");
    const clp_flag_t stray_end[] = {{CLP_END_MUTEX_NAME, -3, 0}, {nullptr, -1, 0}};
    EXPECT_DEATH(clp_create_hdl_using_argv(0, nullptr, stray_end, nullptr), "without matching");
    // A group that is opened and never closed is accepted, unlike a nested start or an end without
    // a start.
    const clp_flag_t open_group[] = {{CLP_START_MUTEX_NAME, -2, 0}, {"-x", 1, 0}, {nullptr, -1, 0}};
    clp_hdl_t *h = clp_create_hdl_using_argv(0, nullptr, open_group, nullptr);
    EXPECT_NE(h, nullptr);
    clp_destroy_hdl(&h);
    // A zero-filled handle lacks the mark that creation puts in, so its first use stops the
    // process; a null handle gets a message of its own.
    clp_hdl_t bad{};
    int v;
    EXPECT_DEATH(clp_get_next_flag_value(&bad, 0, &v), "BAD MAGIC");
    EXPECT_DEATH(clp_get_next_flag_value(nullptr, 0, &v), "NULL HANDLE");
}

// Splits text in a temporary area and returns the words as strings of their own, with the parser's
// return code in rc.
std::vector<std::string> split(const char *text, int *rc) {
    int argc = 0;
    char **argv = nullptr;
    stg_area_t *a = stg_create_area(100);
    *rc = clp_parse_string(text, a, &argc, &argv);
    // The words must be copied before the area is deleted, because they live in it.
    std::vector<std::string> r(argv, argv + argc);
    stg_delete_area(&a);
    return r;
}

TEST(Clp, SplittingCommandStrings) {
    using V = std::vector<std::string>;
    // A closing quote ends a word, but an opening quote in the middle of one continues it: after
    // "b" the text c"d e" gives the single word "cd e". A caret makes a following quote or
    // backslash literal and is kept before other characters. Blank or empty text gives no words
    // and is no error.
    struct {
        const char *text;
        V words;
        int rc;
    } cases[] = {
        {"one \"two words\" three", {"one", "two words", "three"}, 0},
        {"\"x\"y", {"x", "y"}, 0},             // no word is lost
        {"a \"b\"c\"d e\" f", {"a", "b", "cd e", "f"}, 0},
        {"^\"x", {"\"x"}, 0},
        {"^\\ ^' ^a", {"\\", "'", "^a"}, 0},
        {"'in ^\" q'", {"in \\\" q"}, 0},
        {"'single \"double\"'", {"single \"double\""}, 0},
        {"   ", {}, 0},
        {"", {}, 0},
        {"\"open", {}, 1},
        {"a 'open", {}, 1},
    };
    for (const auto &c : cases) {
        int rc;
        testing::internal::CaptureStderr();
        V w = split(c.text, &rc);
        std::string e = testing::internal::GetCapturedStderr();
        EXPECT_EQ(rc, c.rc) << c.text;
        if (rc == 0) {
            EXPECT_EQ(w, c.words) << c.text;
        } else {
            EXPECT_NE(e.find("unterminated quoted string"), std::string::npos);
        }
    }
    int rc;
    // The limit is checked from both sides: a word of 8192 characters is refused, one of 8191 is
    // still returned whole.
    std::string big(8192, 'w');
    testing::internal::CaptureStderr();
    split(big.c_str(), &rc);
    std::string e = testing::internal::GetCapturedStderr();
    EXPECT_EQ(rc, 1);
    EXPECT_NE(e.find("Token buffer overflow, max size is 8192."), std::string::npos);
    EXPECT_EQ(split(std::string(8191, 'w').c_str(), &rc).size(), 1u);
    EXPECT_EQ(rc, 0);

    clp_hdl_t *h = clp_create_hdl_using_string("dbfill -sch 80 /db", kTable, nullptr);
    ASSERT_NE(h, nullptr);
    char *name;
    ASSERT_EQ(clp_get_command_name(h, &name), 0);
    EXPECT_STREQ(name, "dbfill");
    // The command name counts as a word, so dbfill, -sch, 80 and /db make four.
    EXPECT_EQ(clp_get_argc(h), 4);
    clp_destroy_hdl(&h);
}

TEST(Clp, SubargsAndLastName) {
    // The words are writable strings because splitting "a,b" changes the text in place.
    std::string w0 = "-sch", w1 = "a,b", w2 = "c";
    char *argv[] = {w0.data(), w1.data(), w2.data()};
    clp_hdl_t *h = clp_create_hdl_using_argv(3, argv, kTable, nullptr);
    char buf[32];
    EXPECT_EQ(clp_get_last_flag_name(h, 0, sizeof buf, buf), CLP_DONE);
    int v;
    ASSERT_EQ(clp_get_next_flag_value(h, 0, &v), CLP_FOUND);
    // Mode 0 gives the name as the table spells it, mode 1 the full name without brackets.
    EXPECT_EQ(clp_get_last_flag_name(h, 0, sizeof buf, buf), 0);
    EXPECT_STREQ(buf, "-sch[ema]");
    EXPECT_EQ(clp_get_last_flag_name(h, 1, sizeof buf, buf), 0);
    EXPECT_STREQ(buf, "-schema");
    // A size of 4 leaves room for three characters and the terminating null, so "-schema" is cut
    // to "-sc".
    EXPECT_EQ(clp_get_last_flag_name(h, 1, 4, buf), 0);
    EXPECT_STREQ(buf, "-sc");
    clp_hdl_t *saved = clp_save_hdl(h);
    char *p;
    ASSERT_EQ(clp_get_next_subarg(h, &p), CLP_FOUND);
    EXPECT_STREQ(p, "a");
    ASSERT_EQ(clp_get_next_subarg(h, &p), CLP_FOUND);
    EXPECT_STREQ(p, "b");
    // The end of one comma list is reported once, with a null pointer; the next call then starts
    // on the following word.
    EXPECT_EQ(clp_get_next_subarg(h, &p), CLP_DONE);
    EXPECT_EQ(p, nullptr);
    ASSERT_EQ(clp_get_next_subarg(h, &p), CLP_FOUND);
    EXPECT_STREQ(p, "c");
    char *w;
    EXPECT_EQ(clp_get_next_arg(h, &w), CLP_DONE);
    // Restoring brings back the position, not the text: the word after the flag is read again, but
    // it now ends where its comma was.
    clp_restore_hdl(h, saved);
    ASSERT_EQ(clp_get_next_arg(h, &w), CLP_FOUND);
    EXPECT_STREQ(w, "a");  // the word as the split left it
    clp_destroy_hdl(&h);
}

// A word with a space is wrapped in double quotes so that it can be split again as one word. The
// result is allocated, and the caller frees it.
TEST(Clp, ArgvToString) {
    const char *words[] = {"a", "b c", "d"};
    char *t;
    ASSERT_EQ(clp_argv_to_string(3, const_cast<char *const *>(words), STG_AREA_HEAP, 0, &t), 0);
    EXPECT_STREQ(t, "a \"b c\" d");
    stg_free(t);
    // With an escape character, words that already carry quotes are not wrapped again; their
    // quotes get the escape in front. "*.c" is wrapped although it has no space.
    const char *q[] = {"'x y'", "*.c", "\"z\""};
    ASSERT_EQ(clp_argv_to_string(3, const_cast<char *const *>(q), STG_AREA_HEAP, '\\', &t), 0);
    EXPECT_STREQ(t, "\\'x y\\' \"*.c\" \\\"z\\\"");
    stg_free(t);
    const char *bad[] = {"'open"};
    testing::internal::CaptureStderr();
    EXPECT_EQ(clp_argv_to_string(1, const_cast<char *const *>(bad), STG_AREA_HEAP, 0, &t), 1);
    testing::internal::GetCapturedStderr();
    // No words still give an allocated empty string, which has to be freed like the others.
    ASSERT_EQ(clp_argv_to_string(0, nullptr, STG_AREA_HEAP, 0, &t), 0);
    EXPECT_STREQ(t, "");
    stg_free(t);
}

TEST(Clp, CommandStack) {
    // gen remembers which state the caller last saw. Starting at -1 makes the first read return
    // the text even though it is empty; a read with no change since then returns null.
    int gen = -1;
    EXPECT_STREQ(clp_get_cmd_stack(&gen), "");
    EXPECT_EQ(clp_get_cmd_stack(&gen), nullptr);
    clp_push_cmd("a");
    clp_push_cmd("b");
    EXPECT_STREQ(clp_get_cmd_stack(&gen), "a:b:");
    EXPECT_EQ(clp_get_cmd_stack(&gen), nullptr);
    static const char *names[] = {"c", "d", "e", "f", "g", "h", "i", "j", "k"};
    for (const char *n : names) clp_push_cmd(n);  // eleven pushes in all
    const char *s = clp_get_cmd_stack(&gen);
    EXPECT_STREQ(s, "a:b:c:d:e:f:g:h:i:j:");
    // Ten names are stored but all eleven pushes are counted. This pop only takes back the
    // unstored "k", and the next one removes "j".
    clp_pop_cmd();
    EXPECT_EQ(clp_get_cmd_stack(&gen), nullptr);  // unchanged: ten names still stored
    clp_pop_cmd();
    EXPECT_STREQ(clp_get_cmd_stack(&gen), "a:b:c:d:e:f:g:h:i:");
    // Nine commands are left, so most of these pops meet an empty stack. They must not push the
    // depth below zero, or the pushes that follow would go astray.
    for (int i = 0; i < 20; ++i) clp_pop_cmd();
    // Long names: the text stays within its bound.
    std::string longname(100, 'n');
    for (int i = 0; i < 4; ++i) clp_push_cmd(longname.c_str());
    s = clp_get_cmd_stack(&gen);
    EXPECT_LE(strlen(s), static_cast<size_t>(CLP_MAX_STACK_STRING));
    // Each name takes 101 characters with its colon. Two fit, and a name that does not fit is left
    // out whole rather than cut.
    EXPECT_EQ(strlen(s), 2 * 101u);
    for (int i = 0; i < 4; ++i) clp_pop_cmd();
}

// In UTC this is 23:31:30 on 13 February 2009, the time stamp that the history line below must
// show.
int64_t fixed_clock() { return 1234567890; }

TEST(Clp, HistoryLine) {
    cred_test::host_env env;  // the process user is CORP\\alice
    const std::string &root = env.root;
    // The host-data directory: <HostData>/var, with its log folder.
    ASSERT_EQ(ntregy_set_param(NTREGY_HOST_DATA, root.c_str(), nullptr), 0u);
    mkdir((root + "/var").c_str(), 0700);
    mkdir((root + "/var/log").c_str(), 0700);
    // The stamp is written in local time, so the zone is fixed and tzset makes the C library take
    // it up.
    setenv("TZ", "UTC", 1);
    tzset();
    date_set_now_source(fixed_clock);
    const char *args[] = {"-sch", "80", "/db dir"};
    // The command text is built even when nothing is logged.
    EXPECT_EQ(clp_log_cl_args("dbfill", 3, const_cast<char *const *>(args), nullptr), 0);
    EXPECT_STREQ(clp_get_command(), "dbfill '-sch' '80' '/db dir'");
    struct stat sb;
    EXPECT_NE(stat((root + "/var/log/korvel_history").c_str(), &sb), 0);  // no marker, no log
    mkdir((root + "/var/config").c_str(), 0700);
    // An empty file is enough: its presence alone turns logging on.
    std::ofstream(root + "/var/config/collect_history") << "";
    EXPECT_EQ(clp_log_cl_args("dbfill", 3, const_cast<char *const *>(args), "1.5 s"), 0);
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    std::ifstream in(root + "/var/log/korvel_history");
    std::stringstream ss;
    ss << in.rdbuf();
    // The user's identity text (NT:S-1-5-...) from after its first '-'.
    std::string want = "2009:02:13:23:31:30.000 (uid=1-5-21-10-20-30-1001) (pid=" +
                       std::to_string(getpid()) + ") dbfill '-sch' '80' '/db dir' in " + cwd +
                       " took 1.5 s \n";
    EXPECT_EQ(ss.str(), want);
    // A link in place of the log is not followed.
    std::string target = root + "/elsewhere";
    // The link's target does not exist, so a writer that followed the link would create it. The
    // call still returns 0.
    unlink((root + "/var/log/korvel_history").c_str());
    ASSERT_EQ(symlink(target.c_str(), (root + "/var/log/korvel_history").c_str()), 0);
    EXPECT_EQ(clp_log_cl_args("dbfill", 0, nullptr, nullptr), 0);
    EXPECT_NE(stat(target.c_str(), &sb), 0);
    // Arguments stop at the first one that would pass 256 characters.
    std::string long_arg(250, 'x');
    // With quotes and a leading space the two arguments need 8 and 253 characters, 261 together,
    // so the second is dropped whole.
    const char *two[] = {"short", long_arg.c_str()};
    clp_log_cl_args("app", 2, const_cast<char *const *>(two), nullptr);
    EXPECT_STREQ(clp_get_command(), "app 'short'");
    date_set_now_source(nullptr);
    unsetenv("TZ");
    tzset();
}

// Parses words against the test table, taking every option and operand.
void parse_quietly(std::vector<std::string> words) {
    std::vector<char *> argv;
    for (auto &w : words) argv.push_back(w.data());
    clp_hdl_t *h = clp_create_hdl_using_argv(static_cast<int>(argv.size()), argv.data(), kTable, nullptr);
    int v;
    // The quiet argument is 0, so the parser's messages do reach stderr; the scenario depends on
    // that.
    while (h && clp_get_next_flag_value(h, 0, &v) == CLP_FOUND) {}
    clp_destroy_hdl(&h);
}

// Each user error of the parser, one after another; the scenario ends each
// message with a line feed of its own.
CHILD_SCENARIO(user_error_messages) {
    // The name becomes the prefix of each message that the parent compares.
    imsg_set_app_name("clpcheck");
    auto end_line = [] {
        fflush(stdout);
        fputs("\n", stderr);
    };
    parse_quietly({"-zz"});
    end_line();
    parse_quietly({"-b", "-b"});
    end_line();
    parse_quietly({"-a", "-b"});
    end_line();
    parse_quietly({"-old"});
    end_line();
    clp_check_obsolete();
    end_line();
    int argc = 0;
    char **argv = nullptr;
    clp_parse_string("say \"open", STG_AREA_HEAP, &argc, &argv);
    end_line();
    clp_parse_string(std::string(8192, 'w').c_str(), STG_AREA_HEAP, &argc, &argv);
    end_line();
    const clp_flag_t same[] = {{"-x", 1, 0}, {"-y", 1, 0}, {nullptr, -1, 0}};
    clp_create_hdl_using_argv(0, nullptr, same, nullptr);
    end_line();
    // Reaching this line shows that none of the errors above ended the process.
    printf("done\n");
}

// The messages are the texts of the parser's table as they stand: a
// message carries no line feed of its own, on either stream.
TEST(Clp, MessagesAreTheTableTextsExactly) {
    // The parent compares the whole of stderr, so the order of calls in the scenario is part of
    // the expectation.
    child_result r = child_run("user_error_messages", {});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "done\n");
    EXPECT_EQ(r.err,
              "clpcheck: Error: Unrecognized option \"-zz\"\n"
              "clpcheck: Error: Illegal duplicate use of flag \"-b\"\n"
              "clpcheck: Error: Illegal use of mutually exclusive flags \"-b\" and \"-a\"\n"
              "clpcheck: Warning: Obsolete command or flag: \"-old\"\n"
              "clpcheck: Warning: Obsolete syntax was used.\n"
              "clpcheck: Error: Bad command line: unterminated quoted string\n"
              "clpcheck: Error: Token buffer overflow, max size is 8192.\n"
              "clpcheck: Error: Bad flag descriptors: \"-x\" and \"-y\" have the same value. Define one "
              "as CLP_ALIAS_FLAG\n");
}

// Without a host-data directory every history call writes nothing, says
// nothing and returns to its caller.
CHILD_SCENARIO(history_without_hostdata) {
    std::string missing = std::string(getenv("ORVO_HOST_ROOT")) + "/no-such-dir";
    // Returning without output makes the parent's comparison fail, so a failed setup cannot pass
    // unnoticed.
    if (ntregy_set_param(NTREGY_HOST_DATA, missing.c_str(), nullptr) != 0) return;
    const char *args[] = {"-v"};
    int a = clp_log_cl_args("dbfill", 1, const_cast<char *const *>(args), "1 s");
    int b = clp_collectdatai("points", 7);
    int c = clp_collectdatas("dbfill", "text");
    printf("went on %d %d %d %s\n", a, b, c, clp_get_command());
}

TEST(Clp, HistoryWithoutHostDataDirectory) {
    orvo_test::temp_dir dir("r9clp");
    std::string root = dir.path();
    // The directory itself exists; only the subdirectory that the scenario names below it does
    // not.
    child_result r = child_run("history_without_hostdata", {"ORVO_HOST_ROOT=" + root});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "went on 0 0 0 dbfill '-v'\n");
    EXPECT_EQ(r.err, "");
}

}  // namespace
