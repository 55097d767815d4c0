// dbspill as a process, with the lock manager running and databases that
// have no registry entry and no host file (so only an open without the
// host check works): dumps of both schemas against the writer driven in
// this process, the command line, and each way a run fails.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "lib/db/api/db6.h"
#include "lib/db/api/db_open.h"
#include "lib/db/api/db_trans.h"
#include "lib/db/tests/support/db_api_support.h"
#include "lib/db/tests/support/db_fixture.h"
#include "lib/db/tests/support/dump_driver.h"
#include "tests/dbspill/support/dbspill_run.h"
#include "tests/dbspill/support/sample_vob.h"

namespace {

namespace fs = std::filesystem;
using dbspill_test::lines_of;
using dbspill_test::run_dbspill;
using dbspill_test::run_result;

const char kUsage[] = "dbspill: Error: Usage: dbspill [-mkreplica dump_dir_pname] [db_dir_pname [hostname]]";

class Dbspill : public testing::TestWithParam<int> {
protected:
    void SetUp() override {
        db_test::warden();
        root_ = db_test::host_root() + "/spill_" + std::to_string(serial_++);
        fs::create_directories(root_);
    }
    void TearDown() override {
        db_shut_all_dbs();
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    // The sample VOB in a database directory of its own.
    std::string sample(const std::string &name) {
        const std::string dir = root_ + "/" + name;
        EXPECT_TRUE(dump_test::make_sample_db(dir, GetParam()));
        return dir;
    }
    std::string dir(const std::string &name) {
        fs::create_directories(root_ + "/" + name);
        return root_ + "/" + name;
    }
    // The dump that this process's driver writes of db into a new directory.
    db_test::dump_run local_dump(const std::string &db, const std::string &into, int replica = 0) {
        db_handle_t *h = nullptr;
        EXPECT_EQ(db_open_db_skip_host_check("", db.c_str(), 1, 9, &h), 0);
        db_client_version(h, 11);
        db_test::dump_run r = db_test::run_dump(h, into, replica);
        EXPECT_EQ(db_close_db(h), 0);
        return r;
    }
    // Sets a schema-80 VOB setting through f in an update transaction.
    template <class F>
    void update(const std::string &db, F &&f) {
        db_handle_t *h = nullptr;
        ASSERT_EQ(db_open_db_skip_host_check("", db.c_str(), 2, 10, &h), 0);
        ASSERT_EQ(db_start_trans(h, 2, 1), 0);
        EXPECT_EQ(f(h), 0);
        EXPECT_EQ(db_end_trans(h), 0);
        EXPECT_EQ(db_close_db(h), 0);
    }
    std::string root_;
    static inline int serial_ = 0;
};
INSTANTIATE_TEST_SUITE_P(Schemas, Dbspill, testing::Values(80, 54));

// The writer's progress lines, then "Dumper done."; the files are those
// the writer makes when driven the same way in this process, in both
// modes, a second run writes them again byte for byte, and so does a run
// on the database that dbfill makes of them.
TEST_P(Dbspill, DumpsTheDatabaseAsTheWriterDoes) {
    const std::string db = sample("db"), out = dir("out"), replica = dir("replica"), again = dir("again");
    // The plain dump goes into the current directory.
    run_result r = run_dbspill({db}, out);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    db_test::dump_run local = local_dump(db, root_ + "/local");
    ASSERT_EQ(local.done, 1) << local.err;
    EXPECT_EQ(r.out, local.output + "Dumper done.\n");
    EXPECT_GE(lines_of(r.out).size(), 3u) << r.out;
    for (const char *f : {"pass1_dump_file", "pass2_dump_file", "string_dump_file"})
        EXPECT_TRUE(fs::is_regular_file(out + "/" + f)) << f;
    EXPECT_EQ(dump_test::dump_files(out), dump_test::dump_files(root_ + "/local"));
    for (const std::string &p : db_test::dump_problems(db_test::read_dump(out))) ADD_FAILURE() << p;
    ASSERT_EQ(run_dbspill({db, "somehost"}, again).status, 0);
    EXPECT_EQ(dump_test::dump_files(again), dump_test::dump_files(out));
    // dbfill of the dump into a fresh database, then dbspill again: the
    // same files, but for the generation the load counts.
    const std::string refilled = dir("refilled"), of_refilled = dir("of_refilled");
    orvo_test::program_result fill = orvo_test::run_program(
        DBFILL, "dbfill", {"-sch", std::to_string(GetParam()), refilled}, out,
        {"ORVO_ACCOUNTS_FILE=" + dbspill_test::accounts_file()});
    ASSERT_EQ(fill.status, 0) << fill.out << fill.err;
    ASSERT_EQ(run_dbspill({refilled}, of_refilled).status, 0);
    EXPECT_EQ(dump_test::dump_files(of_refilled), dump_test::next_generation(dump_test::dump_files(out)));
    // Replica mode.
    r = run_dbspill({"-mkreplica", replica, db}, root_);
    ASSERT_EQ(r.status, 0) << r.err;
    local = local_dump(db, root_ + "/local_replica", 1);
    ASSERT_EQ(local.done, 1) << local.err;
    EXPECT_EQ(r.out, local.output + "Dumper done.\n");
    EXPECT_EQ(dump_test::dump_files(replica), dump_test::dump_files(root_ + "/local_replica"));
    EXPECT_EQ(r.out.find("derived objects dumped"), std::string::npos) << r.out;
}

// No arguments: the database of the current directory into itself.
TEST_P(Dbspill, WithoutArgumentsTheCurrentDirectoryIsBoth) {
    const std::string db = sample("db");
    run_result r = run_dbspill({}, db);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(lines_of(r.out).back(), "Dumper done.");
    EXPECT_TRUE(fs::is_regular_file(db + "/pass1_dump_file"));
    EXPECT_TRUE(fs::is_regular_file(db + "/string_dump_file"));
}

// Command lines that are refused print the usage and make nothing; the
// version words in any case print one line; of two -mkreplica the last
// counts.
TEST_P(Dbspill, CommandLines) {
    const std::string db = sample("db"), first = dir("first"), last = dir("last");
    struct {
        std::vector<std::string> args;
    } refused[] = {
        {{"-mkreplica"}},
        {{"-MKREPLICA", first, db}},
        {{"-x", db}},
        {{"-", db}},
        {{db, "host", "third"}},
        {{std::string(1024, 'd')}},
        {{db, std::string(256, 'h')}},
    };
    for (const auto &c : refused) {
        SCOPED_TRACE(c.args[0].substr(0, 20) + " (" + std::to_string(c.args.size()) + " words)");
        run_result r = run_dbspill(c.args, first);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(lines_of(r.err), std::vector<std::string>{kUsage}) << r.err;
        EXPECT_TRUE(fs::is_empty(first));
    }
    for (const char *word : {"-VERALL", "-ver", "-Version"}) {
        SCOPED_TRACE(word);
        run_result r = run_dbspill({word, "ignored"}, first);
        EXPECT_EQ(r.status, 0);
        const auto lines = lines_of(r.out);
        ASSERT_EQ(lines.size(), 1u) << r.out;
        EXPECT_EQ(lines[0].substr(0, 34), "dbspill" + std::string(26, ' ') + " ");
        EXPECT_EQ(lines[0].back(), ')');
    }
    run_result r = run_dbspill({"-mkreplica", first, "-mkreplica", last, db}, root_);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::is_empty(first));
    EXPECT_TRUE(fs::is_regular_file(last + "/pass1_dump_file"));
}

// A directory without a database: message 3 naming it with message 0 on
// its line.
TEST_P(Dbspill, AMissingDatabaseDirectory) {
    const std::string missing = root_ + "/no_such_db";
    run_result r = run_dbspill({missing}, dir("out"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    const auto lines = lines_of(r.err);
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(std::regex_match(lines.back(), std::regex("dbspill: Error: Cannot open database in '" + missing +
                                                          "': Error from libdb \\([1-9][0-9]*\\)")))
        << r.err;
}

// A dump directory the writer cannot make its files in: the writer's
// message, then message 0.
TEST_P(Dbspill, AnUnwritableDumpDirectory) {
    const std::string db = sample("db");
    std::ofstream(root_ + "/plain_file") << "x";
    run_result r = run_dbspill({"-mkreplica", root_ + "/plain_file/dump", db}, root_);
    EXPECT_EQ(r.status, 1);
    const auto lines = lines_of(r.err);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "dbspill: Error: Error from libdb (1)") << r.err;
    EXPECT_EQ(r.out.find("Dumper done."), std::string::npos);
}

// A lock time-out when the read transaction starts: message 4.  (Schema
// 54's open takes no lock, so the start is the first request that meets
// the writer's lock.)
TEST_P(Dbspill, ALockTimeOutAtTheTransactionStart) {
    if (GetParam() != 54) GTEST_SKIP() << "the open of schema 80 reads in a transaction of its own";
    const std::string db = sample("db");
    db_test::holder writer;
    writer.hold(db, GetParam(), 2, 1, 'w');
    ASSERT_EQ(db_test::warden().command("expire 1"), "ok");
    run_result r = run_dbspill({"-mkreplica", dir("out"), db}, root_);
    db_test::warden().command("expire 0");
    writer.release();
    EXPECT_EQ(r.status, 1);
    // The library's own message of the time-out, then the program's.
    const auto lines = lines_of(r.err);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "dbspill: Error: Timeout trying to start a transaction") << r.err;
    EXPECT_EQ(r.out, "");
}

// Schema 80 refuses a client of level 9 when the VOB asks for level 10 or
// enforces ACLs at level 3: the open fails with 12.
TEST_P(Dbspill, AVobThatRefusesTheClientLevel) {
    if (GetParam() != 80) GTEST_SKIP() << "schema 54 has no such settings";
    struct {
        const char *name;
        db_status_t (*set)(db_handle_t *);
    } cases[] = {
        {"minimum client level 10", [](db_handle_t *h) { return db_vob_set_min_client_fl(h, 10); }},
        {"ACL enforcement 3", [](db_handle_t *h) { return db_vob_set_acl_enforcement(h, 3); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string db = sample(c.name[0] == 'm' ? "min_fl" : "acl");
        update(db, c.set);
        run_result r = run_dbspill({"-mkreplica", dir("out"), db}, root_);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(lines_of(r.err),
                  std::vector<std::string>{"dbspill: Error: Cannot open database in '" + db + "': Error from libdb (12)"})
            << r.err;
    }
}

}  // namespace
