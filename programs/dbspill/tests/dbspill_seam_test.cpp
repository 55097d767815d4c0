// dbspill's main against a stand-in dump writer linked in place of the
// database calls: the order of the calls, what is printed for each step,
// the one area switch, and every failure's message and exit status.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "lib/db/api/db4_dl.h"
#include "lib/db/api/db_open.h"
#include "lib/db/api/db_trans.h"
#include "programs/dbspill/dbspill.h"
#include "tests/common/temp_dir.h"

namespace {

// One answer of the stand-in db_dump_more.
struct step {
    std::string text;
    int next_area = 0, done = 0, status = 0;
};

// What the stand-ins answer, and the calls they saw.
struct fake_db {
    std::vector<step> steps;
    db_status_t open = 0, dump_open = 0, dump_close = 0, close = 0;
    std::vector<db_status_t> starts;  // results of the starts in turn (0 after)
    std::vector<db_status_t> ends;    // results of the ends in turn (0 after)
    std::vector<std::string> calls;
    size_t next = 0, n_starts = 0, n_ends = 0;
    std::string dump_dir, db_dir, client;
    int32_t replica = -1, intent = -1, level = -1, version = -1;
};
fake_db g;
alignas(64) char g_handle_bytes[64];
db_handle_t *const kHandle = reinterpret_cast<db_handle_t *>(g_handle_bytes);

}  // namespace

db_status_t db_set_effective_ids_from_db_dir(const char *dir) {
    g.calls.push_back(std::string("ids ") + dir);
    return 0;
}

db_status_t db_open_db_skip_host_check(const char *client, const char *path, int32_t intent,
                                       vob_feature_level_t client_fl, db_handle_t **out) {
    g.calls.push_back("open");
    g.client = client, g.db_dir = path, g.intent = intent, g.level = int32_t(client_fl);
    *out = g.open ? nullptr : kHandle;
    return g.open;
}

db_status_t db_client_version(db_handle_t *h, int32_t version) {
    g.calls.push_back(h ? "version" : "version null");
    g.version = version;
    return h ? 0 : 1;
}

db_status_t db_start_trans(db_handle_t *, int32_t kind, int32_t area) {
    g.calls.push_back("start " + std::to_string(kind) + " " + std::to_string(area));
    return g.n_starts < g.starts.size() ? g.starts[g.n_starts++] : 0;
}

db_status_t db_end_trans(db_handle_t *) {
    g.calls.push_back("end");
    return g.n_ends < g.ends.size() ? g.ends[g.n_ends++] : 0;
}

db_status_t db_dump_open(db_handle_t *, const char *dump_dir, int32_t replica_dump, int32_t *session) {
    g.calls.push_back("dump_open");
    g.dump_dir = dump_dir, g.replica = replica_dump;
    *session = 77;
    return g.dump_open;
}

db_status_t db_dump_more(db_handle_t *, int32_t session, int32_t max, char *text, int32_t *next_area,
                         int32_t *done) {
    g.calls.push_back("more " + std::to_string(session) + " " + std::to_string(max));
    if (g.next >= g.steps.size()) return 99;
    const step &s = g.steps[g.next++];
    snprintf(text, size_t(max), "%s", s.text.c_str());
    *next_area = s.next_area;
    *done = s.done;
    return s.status;
}

db_status_t db_dump_close(db_handle_t *, int32_t *session) {
    g.calls.push_back("dump_close " + std::to_string(*session));
    *session = 0;
    return g.dump_close;
}

db_status_t db_close_db(db_handle_t *) {
    g.calls.push_back("close");
    return g.close;
}

namespace {

struct run_result {
    int status;
    std::string out, err;
};

run_result run(std::vector<std::string> args) {
    args.insert(args.begin(), "dbspill");
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    run_result r;
    r.status = dbspill_main(int(args.size()), argv.data());
    fflush(stdout);
    fflush(stderr);
    r.out = testing::internal::GetCapturedStdout();
    r.err = testing::internal::GetCapturedStderr();
    return r;
}

class DbspillSeam : public testing::Test {
protected:
    // The host's accounts know the product group, so the start-up prints
    // no warning of its own.
    static void SetUpTestSuite() {
        static orvo_test::temp_dir accounts("orvo_dbspill_accounts_");
        std::ofstream(accounts / "accounts") << "account-domain|HOST|S-1-5-21-1-2-3\n"
                                                "account|group|HOST|korvel|S-1-5-21-1-2-3-2000|\n";
        setenv("ORVO_ACCOUNTS_FILE", (accounts / "accounts").c_str(), 1);
    }
    void SetUp() override { g = fake_db{}; }
    // The calls after the open and the version declaration.
    std::vector<std::string> after_open() const {
        return std::vector<std::string>(g.calls.begin() + 3, g.calls.end());
    }
};

// The calls of a dump whose writer asks for area 2 on one call and
// reports done on a later one, and what each call printed.
TEST_F(DbspillSeam, TheCallsOfADumpInOrder) {
    g.steps = {{"first", 0, 0}, {"", 0, 0}, {"switch", 1, 0}, {"last", 0, 1}};
    run_result r = run({"-mkreplica", "/dumps/x", "/vobs/db", "hostA"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "first\nswitch\nlast\nDumper done.\n");
    EXPECT_EQ(g.calls, (std::vector<std::string>{"ids /vobs/db", "open", "version", "start 1 1", "dump_open",
                                                 "more 77 1024", "more 77 1024", "more 77 1024", "end", "start 1 2",
                                                 "more 77 1024", "dump_close 77", "end", "close"}));
    EXPECT_EQ(g.client, "hostA");
    EXPECT_EQ(g.db_dir, "/vobs/db");
    EXPECT_EQ(g.intent, 1);
    EXPECT_EQ(g.level, 9);
    EXPECT_EQ(g.version, 11);
    EXPECT_EQ(g.dump_dir, "/dumps/x");
    EXPECT_EQ(g.replica, 1);
}

// An area switch reported with done is made before the closing calls,
// and the text of that call is printed before "Dumper done.".
TEST_F(DbspillSeam, ASwitchReportedWithDoneComesBeforeTheClose) {
    g.steps = {{"a", 0, 0}, {"both", 1, 1}};
    run_result r = run({"/vobs/db"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "a\nboth\nDumper done.\n");
    EXPECT_EQ(after_open(), (std::vector<std::string>{"start 1 1", "dump_open", "more 77 1024", "more 77 1024", "end",
                                                      "start 1 2", "dump_close 77", "end", "close"}));
    EXPECT_EQ(g.client, "");
    EXPECT_EQ(g.replica, 0);
}

// Empty texts print nothing; a writer that never asks for area 2 keeps
// the whole dump in the one read transaction of area 1.
TEST_F(DbspillSeam, EmptyTextsPrintNothingAndNoSwitchKeepsOneTransaction) {
    g.steps = {{"", 0, 0}, {"", 0, 0}, {"", 0, 0}, {"", 0, 1}};
    run_result r = run({"/vobs/db"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Dumper done.\n");
    int starts = 0;
    for (const std::string &c : g.calls) starts += c.rfind("start ", 0) == 0;
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(std::count(g.calls.begin(), g.calls.end(), "start 1 1"), 1);
    EXPECT_EQ(std::count(g.calls.begin(), g.calls.end(), "end"), 1);
}

// No arguments: the database of "." into the current directory, named
// absolutely for the writer; a relative dump directory likewise.
TEST_F(DbspillSeam, DefaultsAndARelativeDumpDirectory) {
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    g.steps = {{"", 0, 1}};
    EXPECT_EQ(run({}).status, 0);
    EXPECT_EQ(g.db_dir, ".");
    EXPECT_EQ(g.dump_dir, cwd);
    g = fake_db{};
    g.steps = {{"", 0, 1}};
    EXPECT_EQ(run({"-mkreplica", "no_such_dump_dir", "-mkreplica", "."}).status, 0);
    EXPECT_EQ(g.dump_dir, cwd) << "the last -mkreplica counts";
    g = fake_db{};
    g.steps = {{"", 0, 1}};
    EXPECT_EQ(run({"-mkreplica", "no_such_dump_dir"}).status, 0);
    EXPECT_EQ(g.dump_dir, std::string(cwd) + "/no_such_dump_dir");
    // ".." of a directory that exists is resolved; of a missing one the
    // path goes as it is, for the writer to refuse.
    const struct {
        const char *arg;
        std::string want;
    } dotdot[] = {
        {"..", std::filesystem::path(cwd).parent_path().string()},
        {"/no_such_dir/../x", "/no_such_dir/../x"},
    };
    for (const auto &c : dotdot) {
        SCOPED_TRACE(c.arg);
        g = fake_db{};
        g.steps = {{"", 0, 1}};
        EXPECT_EQ(run({"-mkreplica", c.arg}).status, 0);
        EXPECT_EQ(g.dump_dir, c.want);
    }
}

// Each failing call: its message, exit 1, and nothing called after it.
TEST_F(DbspillSeam, EachFailureStopsTheRunWithItsMessage) {
    const std::string e = "dbspill: Error: ";
    struct {
        const char *name;
        void (*arrange)();
        std::string err, last_call;
    } cases[] = {
        {"open", [] { g.open = 12; }, e + "Cannot open database in '/vobs/db': Error from libdb (12)\n",
         "version null"},
        {"start 1", [] { g.starts = {4}; }, e + "Timeout trying to start a transaction\n", "start 1 1"},
        {"start 1 other", [] { g.starts = {9}; }, e + "Error from libdb (9)\n", "start 1 1"},
        {"dump open", [] { g.dump_open = 1; }, e + "Error from libdb (1)\n", "dump_open"},
        {"more", [] { g.steps = {{"x", 0, 0, 3}}; }, e + "Error from libdb (3)\n", "more 77 1024"},
        {"end at the switch", [] { g.steps = {{"", 1, 0}}, g.ends = {9}; }, e + "Error from libdb (9)\n", "end"},
        {"start 2", [] { g.steps = {{"", 1, 0}}, g.starts = {0, 4}; }, e + "Timeout trying to start a transaction\n",
         "start 1 2"},
        {"dump close", [] { g.steps = {{"", 0, 1}}, g.dump_close = 1; }, e + "Error from libdb (1)\n",
         "dump_close 77"},
        {"end", [] { g.steps = {{"", 0, 1}}, g.ends = {4}; }, e + "Error from libdb (4)\n", "end"},
        {"close", [] { g.steps = {{"", 0, 1}}, g.close = 2; }, e + "Error from libdb (2)\n", "close"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        g = fake_db{};
        c.arrange();
        run_result r = run({"/vobs/db"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out.find("Dumper done."), std::string::npos) << r.out;
        ASSERT_FALSE(g.calls.empty());
        EXPECT_EQ(g.calls.back(), c.last_call);
    }
}

// Arguments that would be cut to fit their buffers are refused with the
// usage message before anything is opened.
TEST_F(DbspillSeam, ArgumentsTooLongForTheirBuffersAreRefused) {
    const std::string usage =
        "dbspill: Error: Usage: dbspill [-mkreplica dump_dir_pname] [db_dir_pname [hostname]]\n";
    struct {
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {{std::string(DBSPILL_DIR_BYTES - 1, 'd')}, 0},
        {{std::string(DBSPILL_DIR_BYTES, 'd')}, 1},
        {{"/vobs/db", std::string(DBSPILL_HOST_BYTES - 1, 'h')}, 0},
        {{"/vobs/db", std::string(DBSPILL_HOST_BYTES, 'h')}, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args.back().size());
        g = fake_db{};
        g.steps = {{"", 0, 1}};
        run_result r = run(c.args);
        EXPECT_EQ(r.status, c.status);
        if (c.status) {
            EXPECT_EQ(r.err, usage);
            EXPECT_TRUE(g.calls.empty());
        } else {
            EXPECT_EQ(g.db_dir, c.args[0]);
            EXPECT_EQ(g.client, c.args.size() > 1 ? c.args[1] : "");
        }
    }
}

}  // namespace
