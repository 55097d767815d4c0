// The journal with the stand-in lock manager: roll-forward at open after a
// crash, a cut journal kept under its old name, checkpoints.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "lib/db/engine/dbe_cache.h"
#include "lib/db/engine/dbe_filelayout.h"
#include "lib/db/engine/dbe_journal.h"
#include "lib/db/engine/dbe_lock.h"
#include "lib/db/engine/dbe_lockmgr.h"
#include "lib/db/engine/dbe_open.h"
#include "lib/db/engine/dbe_record.h"
#include "lib/db/engine/dbe_taf.h"
#include "lib/db/engine/dbe_trx.h"
#include "tests/engine_shared/support/shared_fixture.h"

namespace {

class JournalTest : public SharedDbTest {
protected:
    std::vector<uint8_t> file(const std::string &name) {
        std::ifstream in(dir_ + "/" + name, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    }
    void put_file(const std::string &name, const std::vector<uint8_t> &b) {
        std::ofstream o(dir_ + "/" + name, std::ios::binary | std::ios::trunc);
        o.write(reinterpret_cast<const char *>(b.data()), long(b.size()));
    }
    int count_named(const std::string &prefix) {
        int n = 0;
        for (const auto &e : std::filesystem::directory_iterator(dir_))
            if (e.path().filename().string().rfind(prefix, 0) == 0) ++n;
        return n;
    }
};

int write_item(const char *name, int n) {
    const char w = 'w';
    if (d_begin_trans("t", nullptr)) return 10;
    if (d_lock_record_type(SH_REC_ITEM, &w, nullptr, -1)) return 11;
    sh_item it{};
    std::strncpy(it.name, name, sizeof it.name);
    it.n = n;
    if (d_create_record(SH_REC_ITEM, &it, nullptr, -1)) return 12;
    return 0;
}

bool has_item(const char *name) {
    sh_item it{};
    for (int st = d_first_of_type(SH_REC_ITEM, nullptr, -1); st == 0;
         st = d_next_of_type(nullptr, -1))
        if (d_read_record(&it, nullptr, -1) == 0 && std::strcmp(it.name, name) == 0) return true;
    return false;
}

// T1 commits; T2 dies right after its journal COMMIT, before the database
// files were written.
int journalling_child(void *) {
    dbe_reset_for_tests();
    dio_cache = dio_cache_t{};
    d_set_userid("child", nullptr);
    d_set_options(DBE_OPT_FORCE_WRITE, nullptr);
    if (d_open_db("s", "s", nullptr)) return 40;
    if (int st = write_item("t1", 1)) return st;
    if (d_commit_trans(nullptr)) return 41;
    if (int st = write_item("t2", 2)) return st + 20;
    dbe_commit_failpoint = [](int step) {
        if (step == 49) raise(SIGKILL);
    };
    d_commit_trans(nullptr);
    return 42;
}

// Runs the child, then restarts the lock manager (as after a host crash)
// asking for a roll-forward at the next first open.
void crash_child(warden_proc &w) {
    ASSERT_TRUE(w.start("t"));
    pid_t p = run_child(journalling_child, nullptr);
    ASSERT_EQ(wait_child(p, 15000), -SIGKILL);
    w.stop();
    ASSERT_TRUE(w.start("t", {"-k", "0"}));
}

TEST_F(JournalTest, RollForwardAppliesCommittedTransactionsAndTruncates) {
    crash_child(w_);
    ASSERT_GT(file("kestrel.tjf").size(), size_t(TJF_HEADER));
    testing::internal::CaptureStdout();
    d_set_options(DBE_OPT_FORCE_WRITE, nullptr);
    int32_t st = d_open_db("s", "s", nullptr);
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(st, 0) << out;
    std::string path = dir_ + "/kestrel.tjf";
    EXPECT_NE(out.find("KSTRL0532I Rollforward recovery using \"" + path + "\" started "),
              std::string::npos) << out;
    EXPECT_NE(out.find("KSTRL0605I Rollforward recovery using \"" + path + "\" finished "),
              std::string::npos) << out;
    const char r = 'r';
    ASSERT_EQ(d_lock_record_type(SH_REC_ITEM, &r, nullptr, -1), 0);
    EXPECT_TRUE(has_item("t1"));
    EXPECT_TRUE(has_item("t2"));
    // Both files hold their empty headers; the ids go on from the old ones.
    std::vector<uint8_t> j = file("kestrel.tjf"), c = file("kestrel.tcf");
    ASSERT_GE(j.size(), size_t(TJF_HEADER));
    ASSERT_GE(c.size(), size_t(TCF_HEADER));
    EXPECT_EQ(le_get32(j.data()), TJF_MAGIC);
    EXPECT_EQ(le_get32(j.data() + 8), uint32_t(TJF_HEADER));
    EXPECT_EQ(le_get32(j.data() + 16), 2u);
    EXPECT_EQ(le_get32(j.data() + 20), 2u);
    EXPECT_EQ(le_get32(c.data() + 8), uint32_t(TCF_HEADER));
    for (int i = 0; i < TAF_ENTRIES; ++i) EXPECT_EQ(taf_entry_name(i), "");
    EXPECT_EQ(count_named("kestrel.tjf."), 0);
}

TEST_F(JournalTest, CutLastEntryIsIgnoredAndTheOldFilesKept) {
    crash_child(w_);
    // Cut the journal inside T2's COMMIT entry.
    std::vector<uint8_t> j = file("kestrel.tjf");
    uint32_t len = le_get32(j.data() + 8);
    le_put32(j.data() + 8, len - 6);
    put_file("kestrel.tjf", j);
    testing::internal::CaptureStderr();
    d_set_options(DBE_OPT_FORCE_WRITE, nullptr);
    int32_t st = d_open_db("s", "s", nullptr);
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(st, 0) << err;
    EXPECT_NE(err.find("Ignoring remaining bytes (0x00000006) of TJF"), std::string::npos) << err;
    const char r = 'r';
    ASSERT_EQ(d_lock_record_type(SH_REC_ITEM, &r, nullptr, -1), 0);
    EXPECT_TRUE(has_item("t1"));
    EXPECT_FALSE(has_item("t2"));
    EXPECT_EQ(count_named("kestrel.tjf."), 1);
    EXPECT_EQ(count_named("kestrel.tcf."), 1);
    EXPECT_EQ(le_get32(file("kestrel.tjf").data() + 8), uint32_t(TJF_HEADER));
}

// T2's journal ends just before its COMMIT entry: a whole journal without a
// damaged tail, where only T1 committed.
TEST_F(JournalTest, TransactionWithoutCommitIsNotRolledForward) {
    crash_child(w_);
    std::string p = dir_ + "/kestrel.tjf";
    std::vector<uint8_t> j = file("kestrel.tjf");
    uint32_t len = le_get32(j.data() + 8);
    ASSERT_GT(len, uint32_t(TJF_HEADER + TJF_ENTRY_HEADER));
    ASSERT_LE(len, j.size());
    const uint8_t *commit = j.data() + len - TJF_ENTRY_HEADER;
    ASSERT_EQ(le_get_i16(commit + 6), TJF_ENTRY_COMMIT);
    int32_t t2 = int32_t(le_get32(commit));
    le_put32(j.data() + 8, len - TJF_ENTRY_HEADER);
    std::memset(j.data() + len - TJF_ENTRY_HEADER, 0, TJF_ENTRY_HEADER);
    put_file("kestrel.tjf", j);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    d_set_options(DBE_OPT_FORCE_WRITE, nullptr);
    int32_t st = d_open_db("s", "s", nullptr);
    std::string err = testing::internal::GetCapturedStderr();
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(st, 0) << out << err;
    EXPECT_NE(out.find("KSTRL0605I Rollforward recovery using \"" + p + "\" finished "),
              std::string::npos) << out;
    EXPECT_EQ(err.find("Ignoring remaining bytes"), std::string::npos) << err;
    const char r = 'r';
    ASSERT_EQ(d_lock_record_type(SH_REC_ITEM, &r, nullptr, -1), 0);
    EXPECT_TRUE(has_item("t1"));
    EXPECT_FALSE(has_item("t2"));
    // Nothing was damaged, so nothing is kept; the ids go on past T2's.
    EXPECT_EQ(count_named("kestrel.tjf."), 0);
    EXPECT_EQ(count_named("kestrel.tcf."), 0);
    std::vector<uint8_t> now = file("kestrel.tjf");
    EXPECT_EQ(le_get32(now.data() + 8), uint32_t(TJF_HEADER));
    EXPECT_EQ(int32_t(le_get32(now.data() + 16)), t2);
}

// A lock reply -7 makes the task force the control file's database files
// to disk, truncate the journal and report it done.
TEST_F(JournalTest, CheckpointAskedByTheLockManager) {
    ASSERT_TRUE(w_.start("t"));
    d_set_options(DBE_OPT_FORCE_WRITE, nullptr);
    ASSERT_EQ(d_open_db("s", "s", nullptr), 0);
    ASSERT_EQ(write_item("c1", 1), 0);
    ASSERT_EQ(d_commit_trans(nullptr), 0);
    EXPECT_GT(le_get32(file("kestrel.tjf").data() + 8), uint32_t(TJF_HEADER));
    EXPECT_GT(le_get32(file("kestrel.tcf").data() + 8), uint32_t(TCF_HEADER));
    ASSERT_EQ(w_.command("checkpoint"), "ok");
    const char rr = 'r';
    ASSERT_EQ(d_lock_record_type(SH_REC_ITEM, &rr, nullptr, -1), 0);
    EXPECT_EQ(le_get32(file("kestrel.tjf").data() + 8), uint32_t(TJF_HEADER));
    EXPECT_EQ(le_get32(file("kestrel.tcf").data() + 8), uint32_t(TCF_HEADER));
    std::string status;
    for (int i = 0; i < 100; ++i) {
        status = w_.command("status");
        if (status.find("checkpoint 0") != std::string::npos) break;
        usleep(10 * 1000);
    }
    EXPECT_EQ(status, "ok users 1 files 1 orphans 0 checkpoint 0");
    EXPECT_TRUE(has_item("c1"));
}

}  // namespace
