// The utility calls over both schemas: well-known slots, the sequence
// counters and generation number the dump carries, version times, next
// version numbers and their repair, whole checkouts, the force-write
// switch, and the schema queries without a handle (version files, dumps
// through the dump and load table, directories with neither).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "lib/db/api/db1.h"
#include "lib/db/api/db1_util.h"
#include "lib/db/core/db__ckout.h"
#include "lib/db/dump/db__dl.h"
#include "lib/db/core/db__seq.h"
#include "lib/db/api/db_trans.h"
#include "lib/db/tests/support/db_api_support.h"

namespace {

namespace fs = std::filesystem;

// The mtype numbers for make. Branches are made with a branch type as their type, and versions and
// elements without one.
constexpr vob_mtype_t kElem = 5, kVersion = 8, kBranch = 11, kBranchType = 14;

// Fixture that keeps an update transaction open around each test body. Work lasts past a refusal
// only if commit() was called before it.
template <class S>
class UtilApi : public DbApiTest<S> {
protected:
    void SetUp() override {
        DbApiTest<S>::SetUp();
        ASSERT_EQ(db_start_trans(this->h(), 2, 1), 0);
    }
    void TearDown() override {
        // Ends the open update first, while the base class still has its handle and database, and
        // so drops whatever the test did not commit.
        db_abort_trans(this->h());
        DbApiTest<S>::TearDown();
    }
    // The object id is built from serial and a fixed node byte, so each object in a test needs its
    // own serial. On a failed create the result stays 0.
    tbs_dbid_t make(vob_mtype_t mtype, const char *name, uint32_t serial, tbs_dbid_t type = 0) {
        tbs_oid_t o{};
        o.time_low = serial;
        o.node[3] = 0x4d;
        tbs_dbid_t d = 0;
        EXPECT_EQ(db_obj_create(this->h(), &o, mtype, name, type, 0, nullptr, &d), 0);
        return d;
    }
    // Commits what the test did so far and starts the next update.
    void commit() {
        ASSERT_EQ(db_end_trans(this->h()), 0);
        ASSERT_EQ(db_start_trans(this->h(), 2, 1), 0);
    }
    // A refusal poisons the update: it is rolled back and a new one starts.
    int refused(const std::function<int()> &call) {
        const int r = db_test::run_err(call);
        db_abort_trans(this->h());
        // An EXPECT, because the ASSERT macros return without a value and cannot be used in a
        // function that returns int.
        EXPECT_EQ(db_start_trans(this->h(), 2, 1), 0);
        return r;
    }
};
TYPED_TEST_SUITE(UtilApi, DbSchemas);

TYPED_TEST(UtilApi, WellKnownSlots) {
    db_handle_t *h = this->h();
    tbs_dbid_t e = this->make(kElem, nullptr, 1), out = 99;
    // An empty slot answers 2 and sets the output to 0, so the 99 from above must be gone.
    EXPECT_EQ(db_get_wk_obj(h, 40, &out), 2);
    EXPECT_EQ(out, 0u);
    ASSERT_EQ(db_set_wk_obj(h, 40, e), 0);
    EXPECT_EQ(db_get_wk_obj(h, 40, &out), 0);
    EXPECT_EQ(out, e);
    db__cursor_t *c = nullptr;
    bool seen = false;
    // The bound keeps a cursor that never closes from hanging the test. The check for a null
    // cursor after the loop shows that the list really ended.
    for (int i = 0; i < 200; ++i) {
        int32_t slot = -1;
        tbs_dbid_t d = 0;
        ASSERT_EQ(db_dl_utl_next_wk_obj(h, &c, &slot, &d), 0);
        // Compares the dbid as well, so slot 40 listed with another object leaves seen false.
        if (slot == 40) seen = d == e;
        if (!c) break;
    }
    EXPECT_TRUE(seen);
    EXPECT_EQ(c, nullptr);
    // Storing 0 empties the slot, and the lookup answers 2 again as it did at the start.
    ASSERT_EQ(db_set_wk_obj(h, 40, 0), 0);
    EXPECT_EQ(db_get_wk_obj(h, 40, &out), 2);
}

TYPED_TEST(UtilApi, SequenceCountersAndTheGenerationNumber) {
    using S = TypeParam;
    db_handle_t *h = this->h();
    ASSERT_EQ(db_test::call([&] {
        db__seq_set_seq_state<S>(h, DB_SEQ_OPLOG_ID, 40, 0);
        db__seq_set_seq_state<S>(h, DB_SEQ_DUMP, 9, 0);
    }), 0);
    int32_t ids[2] = {-1, -1}, values[2] = {-1, -1}, total = -1;
    // Room for one entry while two are stored: one pair is filled, and total still tells the
    // caller how much room the full list needs.
    ASSERT_EQ(db_dl_utl_get_seq_state(h, 1, ids, values, &total), 0);
    EXPECT_EQ(ids[0], 2);
    EXPECT_EQ(values[0], 40);
    EXPECT_EQ(ids[1], -1);  // not filled
    EXPECT_EQ(total, 2);
    ASSERT_EQ(db_dl_utl_get_seq_state(h, 2, ids, values, &total), 0);
    EXPECT_EQ(ids[1], 4);
    EXPECT_EQ(values[1], 9);
    // Setting a counter to its present value is accepted. In lower the first value rises from 40
    // to 41 but the second falls from 9 to 8, and one falling value refuses the whole call.
    const int32_t same[] = {40, 9}, lower[] = {41, 8};
    EXPECT_EQ(db_dl_utl_set_seq_state(h, ids, same, 2), 0);
    // Without this commit the rollback in refused() would also take back the 40 and 9, and the
    // check below would have nothing to find.
    this->commit();
    EXPECT_EQ(this->refused([&] { return db_dl_utl_set_seq_state(h, ids, lower, 2); }), 1);
    ASSERT_EQ(db_dl_utl_get_seq_state(h, 2, ids, values, &total), 0);
    EXPECT_EQ(values[0], 40);  // the refused update was rolled back
    int32_t gen = -1;
    ASSERT_EQ(db_dl_utl_set_db_gen_num(h, 77), 0);
    ASSERT_EQ(db_get_db_gen_num(h, &gen), 0);
    EXPECT_EQ(gen, 77);
}

TYPED_TEST(UtilApi, NextVersionNumbersTimesAndCheckouts) {
    db_handle_t *h = this->h();
    tbs_dbid_t main_type = this->make(kBranchType, "main", 1), e = this->make(kElem, nullptr, 2);
    tbs_dbid_t b = this->make(kBranch, nullptr, 3, main_type);
    ASSERT_EQ(db_elem_sprout_main_branch(h, e, b), 0);
    tbs_dbid_t v = 0;
    // Adds eight versions with times 100 to 107, which get the numbers 0 to 7. After the loop v is
    // the last one and serves the time calls below.
    for (uint32_t i = 0; i < 8; ++i) {
        v = this->make(kVersion, nullptr, 10 + i);
        const tbs_timeval_t t{int32_t(100 + i), 0};
        ASSERT_EQ(db_branch_add_ver(h, b, v, &t), 0);
    }
    uint32_t next = 0;
    // Moves the next number ahead of the versions, leaving a gap from 8 to 11. The reset then
    // works it out again from the latest version: 7 + 1 = 8.
    ASSERT_EQ(db_dl_utl_set_next_ver_num(h, b, 12), 0);
    ASSERT_EQ(db_branch_get_next_ver_num(h, b, &next), 0);
    EXPECT_EQ(next, 12u);
    ASSERT_EQ(db_vtr_utl_reset_next_gen_num(h, b), 0);
    ASSERT_EQ(db_branch_get_next_ver_num(h, b, &next), 0);
    EXPECT_EQ(next, 8u);  // latest is number 7
    this->commit();
    // The next number is 8 here, so 5 would hand out numbers that existing versions already have.
    EXPECT_EQ(this->refused([&] { return db_dl_utl_set_next_ver_num(h, b, 5); }), 1);
    const tbs_timeval_t when{123456, 789};
    tbs_timeval_t got{};
    ASSERT_EQ(db_dl_utl_set_ver_ctime(h, v, &when), 0);
    ASSERT_EQ(db_dl_utl_get_ver_ctime(h, v, &got), 0);
    EXPECT_EQ(got.tv_sec, when.tv_sec);
    EXPECT_EQ(got.tv_usec, when.tv_usec);
    tbs_dbid_t p = this->make(kVersion, nullptr, 30);
    // 0x1fffff00 is a dbid this test never made, and the call answers 8. The abort and restart
    // after it do by hand what refused() does.
    EXPECT_EQ(db_test::run_err([&] { return db_dl_utl_ckout_create(h, p, b, 7, 0x1fffff00, 1, 0); }), 8);
    db_abort_trans(h);
    ASSERT_EQ(db_start_trans(h, 2, 1), 0);
    EXPECT_EQ(db_dl_utl_set_force_write(h, 1), 0);
    // Read straight from the handle, as the switch is a field there and the call has to set and
    // clear it.
    EXPECT_EQ(h->force_write, 1);
    EXPECT_EQ(db_dl_utl_set_force_write(h, 0), 0);
    EXPECT_EQ(h->force_write, 0);
}

// ---- schema queries ----

int32_t dumped_schema(const char *dir) {
    return fs::exists(std::string(dir) + "/dump_pass_1") ? 54 : 0;
}

// Fixture for the queries that take a directory instead of a handle. It swaps one entry of a table
// shared by the whole program, so the entry must be put back after each test.
class SchemaQuery : public DbFixture {
protected:
    // The loader's entry as linked; each test starts without it.
    void SetUp() override {
        linked_ = db__dl_table.load_get_schema_version;
        db__dl_table.load_get_schema_version = nullptr;
    }
    void TearDown() override {
        db__dl_table.load_get_schema_version = linked_;
        for (const auto &d : made_) fs::remove_all(d);
        DbFixture::TearDown();
    }
    // Notes the directory in made_, and TearDown then removes it with all the files a test put
    // inside.
    std::string empty_dir(const char *name) {
        std::string d = db_test::host_root() + "/" + name;
        fs::create_directories(d);
        made_.push_back(d);
        return d;
    }
    std::vector<std::string> made_;
    int32_t (*linked_)(const char *) = nullptr;
};

TEST_F(SchemaQuery, VersionFilesDumpsAndNeither) {
    make_db(54);
    int32_t schema = -1, current = -1;
    EXPECT_EQ(db_get_schema_version("any", dir_.c_str(), &schema, &current), 0);
    EXPECT_EQ(schema, 54);
    EXPECT_EQ(current, 80);
    // With neither a name nor a directory the query succeeds and reports schema 0, overwriting the
    // 54 left by the call before.
    EXPECT_EQ(db_get_schema_version(nullptr, nullptr, &schema, &current), 0);
    EXPECT_EQ(schema, 0);
    // Without the dump reader an empty directory is a refusal.
    const std::string empty = empty_dir("empty");
    std::string err;
    EXPECT_EQ(db_test::run_err([&] { return db_get_schema_version("c", empty.c_str(), &schema, &current); }, &err), 1);
    EXPECT_NE(err.find("Internal error in \"lib/db/db1\""), std::string::npos) << err;
    db__dl_table.load_get_schema_version = dumped_schema;
    // Now the entry is there but finds no dump: still error 1, this time with schema set to 0.
    EXPECT_EQ(db_test::run_err([&] { return db_get_schema_version("c", empty.c_str(), &schema, &current); }), 1);
    EXPECT_EQ(schema, 0);
    const std::string dump = empty_dir("dump");
    // The unnamed stream is destroyed at the end of this statement, so the file is written and
    // closed before the query looks for it.
    std::ofstream(dump + "/dump_pass_1") << "x";
    EXPECT_EQ(db_test::run_err([&] { return db_get_schema_version("c", dump.c_str(), &schema, &current); }), 0);
    EXPECT_EQ(schema, 54);
    int32_t supported = -1, values[2] = {}, count = -1, total = -1;
    // Asks whether schema 54 is supported and offers room for two versions; the answer is yes, and
    // both places are filled.
    EXPECT_EQ(db_get_schema_versions("c", 54, &supported, 2, values, &count, &total), 0);
    EXPECT_EQ(supported, 1);
    EXPECT_EQ(count, 2);
}

}  // namespace
