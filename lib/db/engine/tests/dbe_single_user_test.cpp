// The single-user configuration: one static state, opens that ignore the
// mode and touch no activity file, log or lock manager, the environment,
// and every line on standard output.  Runs in the single-user builds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "lib/db/engine/dbe_open.h"
#include "lib/db/engine/dbe_single_user.h"
#include "lib/db/engine/dbe_record.h"
#include "lib/db/engine/dbe_set.h"
#include "lib/db/engine/dbe_slots.h"
#include "lib/db/engine/dbe_filelayout.h"
#include "lib/db/engine/dbe_status.h"
#include "lib/db/engine/dbe_trx.h"
#include "lib/db/engine/tests/support/dbe_open_fixture.h"

namespace {

namespace fs = std::filesystem;

class SingleUserTest : public DbeOpenTest {
protected:
    void SetUp() override {
        if (!dbe_config::single_user) GTEST_SKIP() << "not the single-user build";
        DbeOpenTest::SetUp();
        // Were they read, these would name a lock manager and a log.
        setenv("LOCKMGR", "no-such-lock-manager", 1);
        setenv("DBTAF", (dir_ + "/taf").c_str(), 1);
        setenv("DBLOG", (dir_ + "/logs/").c_str(), 1);
        create_db();
        ASSERT_EQ(d_close_db(nullptr), 0);
    }
    void TearDown() override {
        if (!dbe_config::single_user) return;
        unsetenv("LOCKMGR");
        unsetenv("DBTAF");
        unsetenv("DBLOG");
        unsetenv("DBUSERID");
        DbeOpenTest::TearDown();
    }
    // Files of the directory other than the dictionary and the data file.
    int stray_files() {
        int n = 0;
        for (const auto &e : fs::directory_iterator(dir_)) {
            std::string f = e.path().filename();
            if (f != "s.dbd" && f != "s.d01") ++n;
        }
        return n;
    }
};

TEST_F(SingleUserTest, EveryModeOpensExclusiveWithoutActivityFileOrLog) {
    for (const char *mode : {"c", "s", "x", "o", "q", ""}) {
        SCOPED_TRACE(mode);
        capture_engine_output();
        ASSERT_EQ(d_open_db("s", mode, nullptr), 0);
        EXPECT_EQ(engine_errors(), "");
        EXPECT_EQ(dbe_cur().open_state, 2);
        item_t r = item("x", 1);
        ASSERT_EQ(d_create_record(REC_ITEM, &r, nullptr, 0), 0);  // no transaction needed
        ASSERT_EQ(d_close_db(nullptr), 0);
        EXPECT_EQ(stray_files(), 0);
    }
    ASSERT_EQ(d_open_db("s", "s", nullptr), 0);
    capture_engine_output();
    EXPECT_EQ(d_begin_trans("t", nullptr), DBE_E_SYSTEM);
    EXPECT_NE(engine_errors().find("no transactions in the single-user build"), std::string::npos);
    int count = 0;
    for (int32_t st = d_first_of_type(REC_ITEM, nullptr, 0); st == 0; st = d_next_of_type(nullptr, 0))
        ++count;
    EXPECT_EQ(count, 6);
    // The sync writes the cached pages and forces the files, nothing else.
    const size_t before = read_file("s.d01").size();
    item_t r = item("synced", 7);
    ASSERT_EQ(d_create_record(REC_ITEM, &r, nullptr, 0), 0);
    ASSERT_EQ(d_sync_files(nullptr), 0);
    EXPECT_EQ(stray_files(), 0);
    const std::vector<uint8_t> f = read_file("s.d01");
    EXPECT_GE(f.size(), before);
    EXPECT_NE(std::search(f.begin(), f.end(), std::begin("synced"), std::end("synced") - 1), f.end());
}

// No timestamping: a stamped type's records keep both stamp words 0, a
// stamped set's stamp stays as it is and the file's stamp counter stays.
TEST_F(SingleUserTest, StampedTypesAndSetsGetNoStamps) {
    write_dict("t", R"(
file t.d01 d 1024 8 100
record sys t.d01 40 40 system
record item t.d01 54 50 timestamped
field n l 4 50
set ts l sys 10 timestamped
member item 20
)");
    ASSERT_EQ(d_open_db("t", "o", nullptr), 0);
    ASSERT_EQ(d_init_database(nullptr, 0), 0);
    const int32_t first_stamp = dbe_cur().headers[0].stamp;
    int32_t n = 5;
    ASSERT_EQ(d_create_record(10001, &n, nullptr, 0), 0);
    ASSERT_EQ(d_connect_member(20000, nullptr, 0), 0);
    n = 6;
    ASSERT_EQ(d_write_field(1000, &n, nullptr, 0), 0);
    db_address a = 0;
    ASSERT_EQ(d_get_current_address(&a, nullptr, 0), 0);
    uint8_t *slot = nullptr;
    ASSERT_EQ(dio_read(a, &slot, false), 0);
    EXPECT_EQ(le_get32(slot + DBE_SLOT_STAMPS), 0u);
    EXPECT_EQ(le_get32(slot + DBE_SLOT_STAMPS + 4), 0u);
    uint8_t *owner = nullptr;
    ASSERT_EQ(dio_read(dbe_make_addr(0, 1), &owner, false), 0);
    EXPECT_EQ(le_get32(owner + 10), 1u);  // one member
    EXPECT_EQ(le_get32(owner + 10 + 4 + 2 * dbe_lay::addr_bytes), 0u);  // the set's stamp
    EXPECT_EQ(dbe_cur().headers[0].stamp, first_stamp);
    ASSERT_EQ(d_close_db(nullptr), 0);
}

#if ORVO_DBE_SINGLE_USER
// The entry points as the inspecting tools call them: no task argument.
TEST_F(SingleUserTest, EntryPointsWithoutTheTaskArgument) {
    write_dict("a", R"(
file a.d01 d 512 4 60
file a.k01 k 512 10 40
record sys a.d01 34 34 system
record obj a.d01 56 40
field name c 16 40 key=u:a.k01 dims=16
set objs n sys 10
member obj 12
)");
    ASSERT_EQ(d_set_options(DBE_OPT_REUSE_DELETED), 0);
    ASSERT_EQ(d_set_max_files(4), 0);
    ASSERT_EQ(d_set_taf_retries(10, 50), 0);
    ASSERT_EQ(d_open_db("a", "x"), 0);
    ASSERT_EQ(d_init_database(nullptr, 0), 0);
    ASSERT_EQ(d_close_db(), 0);
    ASSERT_EQ(d_open_db("a", "s"), 0);
    char name[16] = "kestrel";
    ASSERT_EQ(d_stage_key(1000, name, 0), 0);
    ASSERT_EQ(d_create_from_staged(10001, 0), 0);
    ASSERT_EQ(d_connect_member(20000, 0), 0);
    char key[16] = {};
    ASSERT_EQ(d_lookup_key(1000, name, 0), 0);
    ASSERT_EQ(d_read_key(key), 0);
    EXPECT_STREQ(key, "kestrel");
    int32_t members = 0;
    ASSERT_EQ(d_member_count(20000, &members, nullptr, 0), 0);
    EXPECT_EQ(members, 1);
    ASSERT_EQ(d_disconnect_member(20000, 0), DBE_END_OF_SET);  // the set is empty again
    ASSERT_EQ(d_member_count(20000, &members, nullptr, 0), 0);
    EXPECT_EQ(members, 0);
    ASSERT_EQ(d_sync_files(), 0);
    dbe_chain_stats st{};
    ASSERT_EQ(d_delete_chain_stats("a.d01", &st, 0), 0);
    EXPECT_EQ(st.live, 2);  // the system record and the new one
    ASSERT_EQ(d_open_more_db("s"), 0);
    EXPECT_EQ(dbe_cur().db_count, 2);
    ASSERT_EQ(d_close_db(), 0);
    ASSERT_EQ(d_clear_options(DBE_OPT_REUSE_DELETED), 0);
    EXPECT_EQ(dbe_cur().options & DBE_OPT_REUSE_DELETED, 0);
}
#endif

TEST_F(SingleUserTest, ErrorsGoToStandardOutputOnly) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(d_open_more_db("s", nullptr), DBE_E_NOT_OPEN);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, "KSTRL0091E *** KESTRLDB database error -1 - database not opened\n");
    EXPECT_EQ(err, "");
    EXPECT_EQ(db_status, DBE_E_NOT_OPEN);
    // A task handed in is not swapped in: the one state answers.
    dbe_task *other = nullptr;
    ASSERT_EQ(d_open_db("s", "o", nullptr), 0);
    EXPECT_EQ(dbe_select(DBE_DB_NONE, &other), 0);
    EXPECT_EQ(other, nullptr);
    EXPECT_EQ(dbe_cur().open_state, 2);
}

TEST_F(SingleUserTest, UserIdFromTheEnvironment) {
    struct { const char *value; int32_t st; const char *id; } cases[] = {
        {nullptr, 0, "kestrel"}, {"a-b", DBE_E_BAD_USERID, ""},
        {"\xC3\xA9t\xC3\xA9", DBE_E_BAD_USERID, ""}, {"user_7", 0, "user_7"},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        if (c.value) setenv("DBUSERID", c.value, 1);
        else unsetenv("DBUSERID");
        dbe_cur().user_id.clear();
        capture_engine_output();
        EXPECT_EQ(d_open_db("s", "o", nullptr), c.st);
        std::string err = engine_errors();
        if (c.st) {
            EXPECT_NE(err.find("database error -42 - bad DBUSERID"), std::string::npos) << err;
            EXPECT_EQ(dbe_cur().open_state, 0);
        } else {
            EXPECT_EQ(dbe_cur().user_id, c.id);
            ASSERT_EQ(d_close_db(nullptr), 0);
        }
    }
}

}  // namespace
