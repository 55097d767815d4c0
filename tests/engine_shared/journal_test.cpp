// The journal with the stand-in lock manager: roll-forward at open after a
// crash, a cut journal kept under its old name, checkpoints.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "lib/db/engine/dbe_cache.h"
#include "lib/db/engine/dbe_filelayout.h"
#include "lib/db/engine/dbe_journal.h"
#include "lib/db/engine/dbe_lock.h"
#include "lib/db/engine/dbe_lockmgr.h"
#include "lib/db/engine/dbe_open.h"
#include "lib/db/engine/dbe_record.h"
#include "lib/db/engine/dbe_slots.h"
#include "lib/db/engine/dbe_taf.h"
#include "lib/db/engine/dbe_trx.h"
#include "tests/common/peer.h"
#include "tests/common/run_cmd.h"
#include "tests/common/small_fs.h"
#include "tests/engine_shared/support/shared_fixture.h"

namespace {

class JournalTest : public SharedDbTest {
protected:
    std::vector<uint8_t> file(const std::string &name) {
        std::ifstream in(dir_ + "/" + name, std::ios::binary | std::ios::ate);
        std::vector<uint8_t> b(in ? size_t(in.tellg()) : 0);
        in.seekg(0);
        in.read(reinterpret_cast<char *>(b.data()), long(b.size()));
        return b;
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

// A child's fresh engine state and its journalling open.
int32_t open_in_child() {
    dbe_reset_for_tests();
    dio_cache = dio_cache_t{};
    d_set_userid("child", nullptr);
    d_set_options(DBE_OPT_FORCE_WRITE, nullptr);
    return d_open_db("s", "s", nullptr);
}

// T1 commits; T2 dies right after its journal COMMIT, before the database
// files were written.
int journalling_child(void *) {
    if (open_in_child()) return 40;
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

// One transaction journals more than the zeros ahead of the journal's
// length (1 MiB) in 64 KiB pieces of file 0 past its used pages, then dies
// right after its journal COMMIT.
constexpr int kBigPieces = 24, kBigPiece = 60000;
constexpr int64_t kBigAt = int64_t(1) << 24;

uint8_t big_byte(int piece, int i) { return uint8_t(piece * 7 + i % 251); }

int big_journal_child(void *) {
    if (open_in_child()) return 40;
    if (int st = write_item("big", 1)) return st;
    std::vector<uint8_t> b(kBigPiece);
    for (int k = 0; k < kBigPieces; ++k) {
        for (int i = 0; i < kBigPiece; ++i) b[size_t(i)] = big_byte(k, i);
        if (tjf_log_bytes(0, kBigAt + int64_t(k) * kBigPiece, b.data(), kBigPiece, 1)) return 43;
    }
    dbe_commit_failpoint = [](int step) {
        if (step == 49) raise(SIGKILL);
    };
    d_commit_trans(nullptr);
    return 42;
}

TEST_F(JournalTest, ACommitLargerThanTheZerosAheadKeepsTheTailZeroAndRollsForward) {
    ASSERT_TRUE(w_.start("t"));
    pid_t p = run_child(big_journal_child, nullptr);
    ASSERT_EQ(wait_child(p, 15000), -SIGKILL);
    w_.stop();
    // The size is whole blocks, the length covers the entries and every
    // byte after it is zero.
    std::vector<uint8_t> j = file("kestrel.tjf");
    ASSERT_GE(j.size(), size_t(TJF_HEADER));
    EXPECT_EQ(j.size() % 512, 0u);
    const uint32_t len = le_get32(j.data() + 8);
    ASSERT_LE(size_t(len), j.size());
    EXPECT_GT(len, uint32_t(kBigPieces) * kBigPiece);
    EXPECT_EQ(le_get32(j.data() + 12), len);
    EXPECT_TRUE(std::all_of(j.begin() + len, j.end(), [](uint8_t c) { return c == 0; }));
    ASSERT_TRUE(w_.start("t", {"-k", "0"}));
    d_set_options(DBE_OPT_FORCE_WRITE, nullptr);
    testing::internal::CaptureStdout();
    int32_t st = d_open_db("s", "s", nullptr);
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(st, 0) << out;
    const char r = 'r';
    ASSERT_EQ(d_lock_record_type(SH_REC_ITEM, &r, nullptr, -1), 0);
    EXPECT_TRUE(has_item("big"));
    // Every piece reached the database file.
    std::ifstream in(dbe_cur().files[0].name, std::ios::binary);
    std::vector<uint8_t> f((std::istreambuf_iterator<char>(in)), {});
    ASSERT_GE(f.size(), size_t(kBigAt + int64_t(kBigPieces) * kBigPiece));
    for (int k = 0; k < kBigPieces; ++k)
        for (int i = 0; i < kBigPiece; i += 997)
            ASSERT_EQ(f[size_t(kBigAt + int64_t(k) * kBigPiece + i)], big_byte(k, i)) << k << " " << i;
}

// T1 commits; T2 journals more than the journal buffer holds (its first
// 1 MiB goes to the journal before its commit), then dies: before its
// commit (step 0), with its log announced but no journal COMMIT (45, 48),
// or just after the COMMIT (49).
int g_big_die_at = 0;

int early_journal_child(void *) {
    if (open_in_child()) return 40;
    if (int st = write_item("t1", 1)) return st;
    if (d_commit_trans(nullptr)) return 41;
    if (int st = write_item("big", 2)) return st + 20;
    std::vector<uint8_t> b(kBigPiece);
    for (int k = 0; k < kBigPieces; ++k) {
        for (int i = 0; i < kBigPiece; ++i) b[size_t(i)] = big_byte(k, i);
        if (tjf_log_bytes(0, kBigAt + int64_t(k) * kBigPiece, b.data(), kBigPiece, 1)) return 43;
    }
    if (g_big_die_at == 0) raise(SIGKILL);
    dbe_commit_failpoint = [](int step) {
        if (step == g_big_die_at) raise(SIGKILL);
    };
    d_commit_trans(nullptr);
    return 42;
}

TEST_F(JournalTest, EntriesSentBeforeTheCommitRollForwardOnlyOnceCommitted) {
    struct kill_case {
        int step;
        bool committed;
    };
    const kill_case cases[] = {{0, false}, {45, false}, {48, false}, {49, true}};
    for (const kill_case &c : cases) {
        SCOPED_TRACE(c.step);
        // Each case on a fresh database.
        if (&c != cases) {
            d_close_db(nullptr);
            dbe_reset_for_tests();
            dio_cache = dio_cache_t{};
            shared_fixture_remove(dir_);
            dir_ = shared_fixture_dir();
            ASSERT_FALSE(dir_.empty());
        }
        ASSERT_TRUE(w_.start("t"));
        g_big_die_at = c.step;
        pid_t p = run_child(early_journal_child, nullptr);
        ASSERT_EQ(wait_child(p, 15000), -SIGKILL);
        w_.stop();
        // T2's first MiB is in the journal past the length of the last
        // forced commit (T1's), whatever became of T2.
        std::vector<uint8_t> j = file("kestrel.tjf");
        ASSERT_GE(j.size(), size_t(TJF_HEADER));
        const uint32_t len = le_get32(j.data() + 8), at_commit = le_get32(j.data() + 12);
        ASSERT_LE(size_t(len), j.size());
        EXPECT_EQ(j.size() % 512, 0u);
        EXPECT_TRUE(std::all_of(j.begin() + len, j.end(), [](uint8_t x) { return x == 0; }));
        if (c.committed) EXPECT_EQ(at_commit, len);
        else EXPECT_GE(len - at_commit, uint32_t(1) << 19);
        ASSERT_TRUE(w_.start("t", {"-k", "0"}));
        d_set_options(DBE_OPT_FORCE_WRITE, nullptr);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        int32_t st = d_open_db("s", "s", nullptr);
        std::string err = testing::internal::GetCapturedStderr();
        std::string out = testing::internal::GetCapturedStdout();
        ASSERT_EQ(st, 0) << out << err;
        const char r = 'r';
        ASSERT_EQ(d_lock_record_type(SH_REC_ITEM, &r, nullptr, -1), 0);
        EXPECT_TRUE(has_item("t1"));
        EXPECT_EQ(has_item("big"), c.committed);
        // A byte of each piece: all there, or none.
        const int fd = open(dbe_cur().files[0].name.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        int there = 0;
        for (int k = 0; k < kBigPieces; ++k) {
            uint8_t x = 0;
            if (pread(fd, &x, 1, kBigAt + int64_t(k) * kBigPiece + 7) == 1 && x == big_byte(k, 7)) ++there;
        }
        close(fd);
        EXPECT_EQ(there, c.committed ? kBigPieces : 0);
        w_.stop();
    }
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

// ---- a full disk ----

// Item `name` created in a transaction whose journal entries also carry
// `extra` bytes of zeros far past the file's used pages, then committed:
// the first failing call's status.
int32_t commit_with_extra(const char *name, int extra) {
    int32_t st = write_item(name, 1);
    static const std::vector<uint8_t> zeros(kBigPiece, 0);
    for (int done = 0; st == 0 && done < extra; done += kBigPiece)
        st = tjf_log_bytes(0, kBigAt + done, zeros.data(), std::min(kBigPiece, extra - done), 1);
    if (st == 0) return d_commit_trans(nullptr);
    d_abort_trans(nullptr);
    return st;
}

struct full_commit {
    const char *name;
    int extra;
};
int full_disk_child(void *arg) {
    auto *c = static_cast<full_commit *>(arg);
    if (open_in_child()) return 40;
    return commit_with_extra(c->name, c->extra) == 0 ? 0 : 41;
}

// The journal on a file system with less than its zeros ahead (1 MiB)
// free.  A commit whose entries fit commits: the zeros ahead give back what
// they took.  Entries that do not fit fail the call that writes them when
// that comes before the point of no return (the piece a transaction past
// 1 MiB sends before its commit: -900), and end the process after it (the
// commit's own entries: message 549).  Either way the journal stays as it
// was (its length, its size in whole blocks, zeros past its length) and
// every committed item is there.
TEST_F(JournalTest, AJournalOnAFullDiskCommitsWhatFitsAndLosesNothingAcknowledged) {
    ORVO_NEEDS_ROOT("mounts a small tmpfs for the journal");
    const std::string j = dir_ + "/j";
    ASSERT_EQ(mkdir(j.c_str(), 0700), 0);
    orvo_test::small_fs small(j, "4m");
    ORVO_NEEDS_MOUNT(small);
    // The children take the activity directory from the environment.
    setenv("DBTAF", j.c_str(), 1);
    ASSERT_EQ(d_set_taf_dir(j.c_str(), nullptr), 0);
    ASSERT_TRUE(w_.start("t"));
    d_set_options(DBE_OPT_FORCE_WRITE, nullptr);
    ASSERT_EQ(d_open_db("s", "s", nullptr), 0);
    ASSERT_EQ(commit_with_extra("before", 0), 0);
    ASSERT_EQ(d_close_db(nullptr), 0);
    // The zeros ahead used up: the journal ends on the block of its length.
    const uint32_t len = le_get32(file("j/kestrel.tjf").data() + 8);
    std::filesystem::resize_file(j + "/kestrel.tjf", (len + 4095) / 4096 * 4096);
    ASSERT_TRUE(small.fill_to(256 * 1024));
    auto expect_as_it_was = [&](uint32_t want_len) {
        const std::vector<uint8_t> b = file("j/kestrel.tjf");
        ASSERT_GE(b.size(), size_t(TJF_HEADER));
        EXPECT_EQ(le_get32(b.data() + 8), want_len);
        EXPECT_EQ(b.size() % 4096, 0u);
        EXPECT_TRUE(std::all_of(b.begin() + le_get32(b.data() + 8), b.end(), [](uint8_t c) { return c == 0; }));
    };

    // Fits: 40 KiB of entries past the journal's end.
    full_commit fits{"fits", 40 * 1024};
    ASSERT_EQ(wait_child(run_child(full_disk_child, &fits), 15000), 0);
    const uint32_t after_fit = le_get32(file("j/kestrel.tjf").data() + 8);
    EXPECT_GT(after_fit, len + 40 * 1024);
    expect_as_it_was(after_fit);

    // Past 1 MiB: the piece sent before the commit does not fit.
    ASSERT_EQ(d_open_db("s", "s", nullptr), 0);
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    EXPECT_EQ(commit_with_extra("early", 1100 * 1024), -900);
    std::string out = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("database error -900"), std::string::npos) << out;
    ASSERT_EQ(d_close_db(nullptr), 0);
    expect_as_it_was(after_fit);

    // The commit's own entries do not fit, after the point of no return.
    full_commit late{"late", 512 * 1024};
    EXPECT_EQ(wait_child(run_child(full_disk_child, &late), 15000), -SIGABRT);
    expect_as_it_was(after_fit);

    testing::internal::CaptureStderr();
    ASSERT_EQ(d_open_db("s", "s", nullptr), 0);
    out = testing::internal::GetCapturedStderr();
    const char r = 'r';
    ASSERT_EQ(d_lock_record_type(SH_REC_ITEM, &r, nullptr, -1), 0);
    EXPECT_TRUE(has_item("before"));
    EXPECT_TRUE(has_item("fits"));
    EXPECT_FALSE(has_item("early"));
    EXPECT_FALSE(has_item("late")) << out;
    ASSERT_EQ(d_free_all_locks(nullptr), 0);
    // With room again the journal takes commits as before.
    std::filesystem::remove(j + "/fill");
    EXPECT_EQ(commit_with_extra("again", 40 * 1024), 0);
    ASSERT_EQ(d_lock_record_type(SH_REC_ITEM, &r, nullptr, -1), 0);
    EXPECT_TRUE(has_item("again"));
    ASSERT_EQ(d_close_db(nullptr), 0);
    w_.stop();
    setenv("DBTAF", dir_.c_str(), 1);
    d_set_taf_dir(dir_.c_str(), nullptr);
}

// ---- several databases on one host ----

// A database of the fixture's dictionary in a directory of its own (with
// its logs there), sharing the fixture's activity, journal and control
// files.
struct own_db {
    std::string dir, name, logs;
};

own_db make_db(const std::string &root, const char *sub) {
    own_db d{root + "/" + sub, root + "/" + sub + "/s", root + "/" + sub + "/"};
    mkdir(d.dir.c_str(), 0700);
    {
        std::ifstream in(root + "/s.dbd", std::ios::binary);
        std::ofstream(d.name + ".dbd", std::ios::binary) << in.rdbuf();
    }
    if (d_open_db(d.name.c_str(), "c", nullptr) == 0) {
        d_init_database(nullptr, 0);
        d_close_db(nullptr);
    }
    return d;
}

// A writer of one database: commits "<tag>1", then its "<tag>2" dies at
// the commit step given (49: after the journal's COMMIT, before the
// database files are written; 44: journalled without a COMMIT).
struct doomed {
    own_db db;
    const char *tag;
    int step;
};
// A child's fresh engine state and its journalling open of db as user.
int32_t open_own_in_child(const own_db &db, const char *user) {
    dbe_reset_for_tests();
    dio_cache = dio_cache_t{};
    d_set_userid(user, nullptr);
    d_set_options(DBE_OPT_FORCE_WRITE, nullptr);
    d_set_log_dir(db.logs.c_str(), nullptr);
    return d_open_db(db.name.c_str(), "s", nullptr);
}
int g_die_at = 0;
int dying_journal_writer(void *arg) {
    auto *w = static_cast<doomed *>(arg);
    if (open_own_in_child(w->db, w->tag)) return 40;
    std::string one = std::string(w->tag) + "1", two = std::string(w->tag) + "2";
    if (int st = write_item(one.c_str(), 1)) return st;
    if (d_commit_trans(nullptr)) return 41;
    if (int st = write_item(two.c_str(), 2)) return st + 20;
    g_die_at = w->step;
    dbe_commit_failpoint = [](int step) {
        if (step == g_die_at) raise(SIGKILL);
    };
    d_commit_trans(nullptr);
    return 42;
}

class HostJournalTest : public JournalTest {
protected:
    void SetUp() override {
        JournalTest::SetUp();
        a_ = make_db(dir_, "a");
        b_ = make_db(dir_, "b");
    }
    // Both writers die; the lock manager restarts (a host crash) asking the
    // next first open to roll the journal forward.
    void crash_both() {
        ASSERT_TRUE(w_.start("t"));
        doomed wa{a_, "a", 44}, wb{b_, "b", 49};
        for (doomed *w : {&wa, &wb}) {
            pid_t p = run_child(dying_journal_writer, w);
            ASSERT_EQ(wait_child(p, 15000), -SIGKILL) << w->tag;
        }
        w_.stop();
        ASSERT_TRUE(w_.start("t", {"-k", "0"}));
    }
    // Opens db in this process (its out and err captured into *out).
    int32_t open(const own_db &db, std::string *out = nullptr) {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        d_set_options(DBE_OPT_FORCE_WRITE, nullptr);
        d_set_log_dir(db.logs.c_str(), nullptr);
        int32_t st = d_open_db(db.name.c_str(), "s", nullptr);
        std::string o = testing::internal::GetCapturedStdout();
        o += testing::internal::GetCapturedStderr();
        if (out) *out = o;
        return st;
    }
    // The items of the open database, by name.
    std::vector<std::string> items() {
        std::vector<std::string> out;
        const char r = 'r';
        EXPECT_EQ(d_lock_record_type(SH_REC_ITEM, &r, nullptr, -1), 0);
        sh_item it{};
        for (int st = d_first_of_type(SH_REC_ITEM, nullptr, -1); st == 0; st = d_next_of_type(nullptr, -1))
            if (d_read_record(&it, nullptr, -1) == 0) out.push_back(it.name);
        std::sort(out.begin(), out.end());
        EXPECT_EQ(d_free_all_locks(nullptr), 0);
        return out;
    }
    std::vector<uint8_t> bytes(const own_db &db) { return file(db.dir.substr(dir_.size() + 1) + "/s.d01"); }
    own_db a_, b_;
};

// Reopening one database rolls the whole journal forward: both databases
// hold every committed transaction and neither uncommitted one; the other
// database's open then replays nothing.  In either order.
TEST_F(HostJournalTest, OneOpenRollsEveryDatabaseOfTheJournalForward) {
    for (bool a_first : {true, false}) {
        SCOPED_TRACE(a_first ? "A first" : "B first");
        if (!a_first) {
            TearDown();
            SetUp();
            // The second round with the database marker, which both hold.
            tjf_set_database_marker("vob_db_schema_version");
            for (const own_db *d : {&a_, &b_}) std::ofstream(d->dir + "/vob_db_schema_version") << "80\n";
        }
        crash_both();
        const own_db &first = a_first ? a_ : b_, &second = a_first ? b_ : a_;
        std::string out;
        ASSERT_EQ(open(first, &out), 0) << out;
        EXPECT_NE(out.find("Rollforward recovery using \"" + dir_ + "/kestrel.tjf\" finished "),
                  std::string::npos) << out;
        const std::vector<std::string> only_a{"a1"}, both_b{"b1", "b2"};
        EXPECT_EQ(items(), a_first ? only_a : both_b);
        std::vector<uint8_t> other_after = bytes(second);
        EXPECT_EQ(le_get32(file("kestrel.tjf").data() + 8), uint32_t(TJF_HEADER));
        ASSERT_EQ(d_close_db(nullptr), 0);
        ASSERT_EQ(open(second, &out), 0) << out;
        EXPECT_EQ(out.find("Auto-recovery"), std::string::npos) << out;
        EXPECT_EQ(items(), a_first ? both_b : only_a);
        EXPECT_EQ(bytes(second), other_after) << "a second replay";
        ASSERT_EQ(d_close_db(nullptr), 0);
        for (int i = 0; i < TAF_ENTRIES; ++i) EXPECT_EQ(taf_entry_name(i), "");
    }
    tjf_set_database_marker("");
}

// A writer that fills pages past its database's first data page in one
// committed transaction, then dies with nothing left to recover but the
// journal's entries (the lock manager keeps them: no checkpoint).
struct filler {
    own_db db;
    const char *tag;
};
int filling_writer(void *arg) {
    auto *w = static_cast<filler *>(arg);
    if (open_own_in_child(w->db, w->tag)) return 40;
    const char wl = 'w';
    if (d_begin_trans("fill", nullptr) || d_lock_record_type(SH_REC_ITEM, &wl, nullptr, -1)) return 41;
    for (int i = 0; i < 21; ++i) {
        sh_item it{};
        std::snprintf(it.name, sizeof it.name, "%s%02d", w->tag, i);
        it.n = i;
        if (d_create_record(SH_REC_ITEM, &it, nullptr, -1)) return 42;
    }
    if (d_commit_trans(nullptr)) return 43;
    raise(SIGKILL);
    return 44;
}

// Every regular file below dir with its bytes.
std::map<std::string, std::vector<uint8_t>> tree_bytes(const std::string &dir) {
    std::map<std::string, std::vector<uint8_t>> out;
    for (const auto &e : std::filesystem::recursive_directory_iterator(dir)) {
        if (!e.is_regular_file()) continue;
        std::ifstream in(e.path(), std::ios::binary);
        out[e.path().string()] = std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    }
    return out;
}

// A listed file that is no database file (here: the other directory's data
// file replaced by a link, or its dictionary gone) stops the roll-forward
// with nothing written.  The other database deleted through the API (its
// files released) lets the open recover its own database and cut the
// journal, writing nothing elsewhere.
TEST_F(HostJournalTest, AReleasedOrForeignFileOfAnotherDatabase) {
    crash_both();
    std::vector<uint8_t> a_before = bytes(a_);
    // Refusals first: nothing written, the journal kept.
    std::string outside = dir_ + "/outside.d01";
    std::rename((b_.name + ".d01").c_str(), outside.c_str());
    ASSERT_EQ(symlink(outside.c_str(), (b_.name + ".d01").c_str()), 0);
    std::vector<uint8_t> outside_before = file("outside.d01");
    uint32_t journal = le_get32(file("kestrel.tjf").data() + 8);
    std::string out;
    EXPECT_NE(open(a_, &out), 0) << out;
    EXPECT_NE(out.find("Roll_forward: TCF entry"), std::string::npos) << out;
    EXPECT_EQ(file("outside.d01"), outside_before);
    EXPECT_EQ(bytes(a_), a_before);
    EXPECT_EQ(le_get32(file("kestrel.tjf").data() + 8), journal);
    unlink((b_.name + ".d01").c_str());
    std::rename(outside.c_str(), (b_.name + ".d01").c_str());
    // Where databases hold a marker file (the record layer's schema version
    // file), a directory without it is no database directory.
    tjf_set_database_marker("vob_db_schema_version");
    EXPECT_NE(open(a_, &out), 0) << out;
    EXPECT_EQ(bytes(a_), a_before);
    EXPECT_EQ(le_get32(file("kestrel.tjf").data() + 8), journal);
    tjf_set_database_marker("");
    std::rename((b_.name + ".dbd").c_str(), (dir_ + "/b.dbd.saved").c_str());
    EXPECT_NE(open(a_, &out), 0) << out;
    EXPECT_EQ(bytes(a_), a_before);
    EXPECT_EQ(le_get32(file("kestrel.tjf").data() + 8), journal);
    std::filesystem::remove(dir_ + "/b.dbd.saved");

    // B deleted as the record layer deletes a database: its files released,
    // then removed with their directory.  A recovers and the journal is cut.
    ASSERT_EQ(tjf_release_files(dir_, {b_.name + ".d01"}), 0);
    std::filesystem::remove_all(b_.dir);
    ASSERT_EQ(open(a_, &out), 0) << out;
    EXPECT_NE(out.find("Rollforward recovery using \"" + dir_ + "/kestrel.tjf\" finished "), std::string::npos)
        << out;
    EXPECT_EQ(items(), std::vector<std::string>{"a1"});
    EXPECT_FALSE(std::filesystem::exists(b_.dir));
    EXPECT_EQ(le_get32(file("kestrel.tjf").data() + 8), uint32_t(TJF_HEADER));
    ASSERT_EQ(d_close_db(nullptr), 0);
}

// B's directory is away (renamed; an unmounted disk or an automount not yet
// up look the same) while A's open rolls the journal forward: the opener
// cannot tell away from gone, so it refuses with a message naming B's file
// and writes nothing; once B is back, A's open rolls everything forward
// and B holds every transaction it committed.
TEST_F(HostJournalTest, AnotherDatabaseAwayAtTheRollForwardLosesNothing) {
    crash_both();
    const std::string away = dir_ + "/b.away";
    ASSERT_EQ(std::rename(b_.dir.c_str(), away.c_str()), 0);
    const auto before = tree_bytes(dir_);
    std::string out;
    EXPECT_NE(open(a_, &out), 0) << out;
    EXPECT_NE(out.find("\"" + b_.name + ".d01\" is missing"), std::string::npos) << out;
    EXPECT_TRUE(tree_bytes(dir_) == before) << "written while B was away";
    ASSERT_EQ(std::rename(away.c_str(), b_.dir.c_str()), 0);
    ASSERT_EQ(open(a_, &out), 0) << out;
    EXPECT_NE(out.find("Rollforward recovery using \"" + dir_ + "/kestrel.tjf\" finished "), std::string::npos)
        << out;
    EXPECT_EQ(items(), std::vector<std::string>{"a1"});
    EXPECT_EQ(le_get32(file("kestrel.tjf").data() + 8), uint32_t(TJF_HEADER));
    ASSERT_EQ(d_close_db(nullptr), 0);
    ASSERT_EQ(open(b_, &out), 0) << out;
    EXPECT_EQ(items(), (std::vector<std::string>{"b1", "b2"}));
    ASSERT_EQ(d_close_db(nullptr), 0);
}

// Two databases restored from a backup copy taken before their last
// transactions, then the journal rolled forward onto them: each change
// lands at its offset, and every file the roll-forward wrote ends on a
// whole page of its own, so dbinspect finds the databases sound.
TEST_F(HostJournalTest, ARollForwardOntoABackupEndsEveryFileOnAWholePage) {
    std::map<std::string, std::vector<uint8_t>> backup;
    for (const own_db *d : {&a_, &b_}) backup[d->name + ".d01"] = bytes(*d);
    ASSERT_TRUE(w_.start("t"));
    filler fa{a_, "a"}, fb{b_, "b"};
    for (filler *f : {&fa, &fb}) {
        pid_t p = run_child(filling_writer, f);
        ASSERT_EQ(wait_child(p, 15000), -SIGKILL) << f->tag;
    }
    w_.stop();
    for (const auto &[path, b] : backup) {
        std::ofstream o(path, std::ios::binary | std::ios::trunc);
        o.write(reinterpret_cast<const char *>(b.data()), long(b.size()));
    }
    ASSERT_TRUE(w_.start("t", {"-k", "0"}));
    std::string out;
    ASSERT_EQ(open(a_, &out), 0) << out;
    EXPECT_NE(out.find("Rollforward recovery using \"" + dir_ + "/kestrel.tjf\" finished "), std::string::npos)
        << out;
    ASSERT_EQ(d_close_db(nullptr), 0);
    w_.stop();
    for (const own_db *d : {&a_, &b_}) {
        SCOPED_TRACE(d->name);
        const std::string d01 = d->name + ".d01";
        EXPECT_GT(std::filesystem::file_size(d01), backup[d01].size());
        EXPECT_EQ(std::filesystem::file_size(d01) % 1024, 0u);
        orvo_test::program_result r = orvo_test::run_program(
            ORVO_DBINSPECT, "dbinspect", {"-a", "-k", "s"}, d->dir, {"DBDPATH=" + d->dir, "DBFPATH=" + d->dir});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_NE(r.out.find("\n0 errors were encountered in "), std::string::npos) << r.out << r.err;
    }
    ASSERT_TRUE(w_.start("t"));
    ASSERT_EQ(open(b_, &out), 0) << out;
    std::vector<std::string> want;
    for (int i = 0; i < 21; ++i) want.push_back("b" + std::string(i < 10 ? "0" : "") + std::to_string(i));
    EXPECT_EQ(items(), want);
}

// The bytes every committed transaction of a journal (and its control
// file) leaves in each file, the later change over the earlier.
std::map<std::string, std::map<int64_t, uint8_t>> committed_bytes(const std::vector<uint8_t> &tjf,
                                                                    const std::vector<uint8_t> &tcf) {
    std::vector<std::string> names;
    for (size_t at = TCF_HEADER; at + 4 <= std::min<size_t>(tcf.size(), le_get32(tcf.data() + 8));) {
        int len = le_get16(tcf.data() + at);
        if (len < 1 || at + 4 + size_t(len) > tcf.size()) break;
        names.emplace_back(reinterpret_cast<const char *>(tcf.data() + at + 4));
        at += size_t(len + 5) & ~size_t(1);
    }
    struct change {
        int32_t id;
        int16_t file;
        int64_t offset;
        std::vector<uint8_t> bytes;
    };
    std::vector<change> changes;
    std::map<int32_t, std::map<int16_t, int16_t>> slots;
    std::vector<int32_t> committed;
    const size_t end = std::min<size_t>(tjf.size(), le_get32(tjf.data() + 8));
    for (size_t at = TJF_HEADER; at + TJF_ENTRY_HEADER <= end;) {
        const uint8_t *e = tjf.data() + at;
        const int32_t id = int32_t(le_get32(e));
        const uint16_t len = le_get16(e + 4);
        if (len < TJF_ENTRY_HEADER || at + len > end) break;
        const int16_t type = le_get_i16(e + 6);
        const uint8_t *body = e + TJF_ENTRY_HEADER;
        const size_t body_n = len - TJF_ENTRY_HEADER;
        tjf_change_fields c{};
        if (type == TJF_ENTRY_CHANGE && tjf_change::get(body, body_n, &c))
            changes.push_back({id, c.file, c.offset, std::vector<uint8_t>(c.bytes, c.bytes + c.n)});
        if (type == TJF_ENTRY_FILES)
            for (int i = 0; i < le_get_i16(body) && size_t(2 + 4 * i + 4) <= body_n; ++i)
                slots[id][le_get_i16(body + 2 + 4 * i)] = le_get_i16(body + 4 + 4 * i);
        if (type == TJF_ENTRY_COMMIT) committed.push_back(id);
        at += len + (len & 1);
    }
    std::map<std::string, std::map<int64_t, uint8_t>> out;
    for (const change &c : changes) {
        if (std::find(committed.begin(), committed.end(), c.id) == committed.end()) continue;
        const int16_t slot = slots[c.id].count(c.file) ? slots[c.id][c.file] : -1;
        if (slot < 0 || size_t(slot) >= names.size()) {
            ADD_FAILURE() << "a change without its file";
            continue;
        }
        for (size_t k = 0; k < c.bytes.size(); ++k) out[names[size_t(slot)]][c.offset + int64_t(k)] = c.bytes[k];
    }
    return out;
}

// One of B's data files is missing while B's directory is there: B is
// damaged, not gone.  A's open refuses the roll-forward with a message
// naming the file and writes nothing; once the file is back, the opens of
// both put every committed byte of the journal in place.
TEST_F(HostJournalTest, AMissingFileOfAnotherDatabaseStopsTheRollForwardUntilItIsBack) {
    crash_both();
    const std::vector<uint8_t> tjf = file("kestrel.tjf"), tcf = file("kestrel.tcf");
    const auto want = committed_bytes(tjf, tcf);
    const std::string d01 = b_.name + ".d01", aside = dir_ + "/b.d01.aside";
    ASSERT_TRUE(want.count(d01)) << "B's last commit is journalled";
    ASSERT_TRUE(want.count(a_.name + ".d01"));
    ASSERT_EQ(std::rename(d01.c_str(), aside.c_str()), 0);
    const auto before = tree_bytes(dir_);
    std::string out;
    EXPECT_NE(open(a_, &out), 0) << out;
    EXPECT_NE(out.find("\"" + d01 + "\" is missing"), std::string::npos) << out;
    EXPECT_NE(out.find("Rollforward recovery using"), std::string::npos) << out;
    const auto after = tree_bytes(dir_);
    for (const auto &[path, bytes] : before) {
        auto it = after.find(path);
        ASSERT_NE(it, after.end()) << path;
        EXPECT_TRUE(it->second == bytes) << path << " changed";
    }
    EXPECT_EQ(after.size(), before.size());

    ASSERT_EQ(std::rename(aside.c_str(), d01.c_str()), 0);
    ASSERT_EQ(open(a_, &out), 0) << out;
    EXPECT_NE(out.find("Rollforward recovery using \"" + dir_ + "/kestrel.tjf\" finished "), std::string::npos)
        << out;
    EXPECT_EQ(items(), std::vector<std::string>{"a1"});
    ASSERT_EQ(d_close_db(nullptr), 0);
    ASSERT_EQ(open(b_, &out), 0) << out;
    EXPECT_EQ(items(), (std::vector<std::string>{"b1", "b2"}));
    ASSERT_EQ(d_close_db(nullptr), 0);
    for (const auto &[path, bytes] : want) {
        std::ifstream in(path, std::ios::binary);
        const std::vector<uint8_t> now(std::istreambuf_iterator<char>(in), {});
        int wrong = 0;
        for (const auto &[off, b] : bytes)
            if (off >= int64_t(now.size()) || now[size_t(off)] != b) ++wrong;
        EXPECT_EQ(wrong, 0) << path << ": committed bytes not in place";
    }
}

// A's writer dies with its log listed.  A second process opens B (it
// declines A's log), then A in the same task: the lock manager asks it for
// A's log before its open-time check, so the log is replayed once and
// handed out no more.  The second process then commits to A; a third
// process's open of A replays nothing and A's pages stay as they were.
TEST_F(HostJournalTest, ALogReplayedAtOneOpenIsNotHandedOutAgain) {
    ASSERT_TRUE(w_.start("t"));
    doomed wa{a_, "a", 49};
    pid_t p = run_child(dying_journal_writer, &wa);
    ASSERT_EQ(wait_child(p, 15000), -SIGKILL);
    std::string status;
    for (int i = 0; i < 1000 && status.find(" orphans 1 ") == std::string::npos; ++i) {
        status = w_.command("status");
        usleep(10 * 1000);
    }
    ASSERT_NE(status.find(" orphans 1 "), std::string::npos) << status;

    d_set_userid("second", nullptr);
    std::string out;
    ASSERT_EQ(open(b_, &out), 0) << out;
    EXPECT_EQ(out.find("Auto-recovery"), std::string::npos) << out;
    testing::internal::CaptureStderr();
    int32_t st = d_open_more_db(a_.name.c_str(), nullptr);
    out = testing::internal::GetCapturedStderr();
    ASSERT_EQ(st, 0) << out;
    EXPECT_NE(out.find("Auto-recovery of " + a_.logs + "a.log"), std::string::npos) << out;
    EXPECT_EQ(items(), (std::vector<std::string>{"a1", "a2"}));
    ASSERT_EQ(write_item("later", 3), 0);
    ASSERT_EQ(d_commit_trans(nullptr), 0);
    ASSERT_EQ(d_close_db(nullptr), 0);
    std::vector<uint8_t> after_second = bytes(a_);
    EXPECT_NE(w_.command("status").find(" orphans 0 "), std::string::npos);

    d_set_userid("third", nullptr);
    ASSERT_EQ(open(a_, &out), 0) << out;
    EXPECT_EQ(out.find("Auto-recovery"), std::string::npos) << out;
    EXPECT_EQ(items(), (std::vector<std::string>{"a1", "a2", "later"}));
    EXPECT_EQ(bytes(a_), after_second);
    ASSERT_EQ(d_close_db(nullptr), 0);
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

// ---- a page changed often in one transaction ----

// T1 commits "t1"; T2 creates 30 items (the first data pages and the file
// header change with each), rewrites o00 40 times and deletes o05, then
// commits: to its end (step 0), or dies at step g_often_step (48: before
// the journal's COMMIT and its forced write, 49: just after).
int g_often_step = 0;
size_t g_often_limit = 0;

int often_child(void *) {
    if (open_in_child()) return 40;
    if (g_often_limit) tjf_held_limit = g_often_limit;
    if (int st = write_item("t1", 1)) return st;
    if (d_commit_trans(nullptr)) return 41;
    if (int st = write_item("o00", 0)) return st + 20;
    db_address first = 0, fifth = 0;
    if (d_get_current_address(&first, nullptr, -1)) return 43;
    for (int i = 1; i < 30; ++i) {
        sh_item it{};
        std::snprintf(it.name, sizeof it.name, "o%02d", i);
        it.n = i;
        if (d_create_record(SH_REC_ITEM, &it, nullptr, -1)) return 44;
        if (i == 5 && d_get_current_address(&fifth, nullptr, -1)) return 45;
    }
    for (int k = 1; k <= 40; ++k) {
        sh_item it{};
        std::strcpy(it.name, "o00");
        it.n = 1000 + k;
        if (d_set_current_address(&first, nullptr, -1) || d_write_record(&it, nullptr, -1)) return 46;
    }
    if (d_set_current_address(&fifth, nullptr, -1) || d_delete_record(nullptr, -1)) return 47;
    dbe_commit_failpoint = [](int step) {
        if (step == g_often_step) raise(SIGKILL);
    };
    if (d_commit_trans(nullptr)) return 48;
    return g_often_step ? 49 : 0;
}

// The change entries of a journal: per transaction id, [offset, end) of
// each, by file number.
std::map<int32_t, std::vector<std::pair<int64_t, int64_t>>> change_ranges(const std::vector<uint8_t> &j) {
    std::map<int32_t, std::vector<std::pair<int64_t, int64_t>>> out;
    const size_t end = std::min<size_t>(j.size(), le_get32(j.data() + 8));
    for (size_t at = TJF_HEADER; at + TJF_ENTRY_HEADER <= end;) {
        const uint8_t *e = j.data() + at;
        const uint16_t len = le_get16(e + 4);
        if (len < TJF_ENTRY_HEADER || at + len > end) break;
        tjf_change_fields c{};
        if (le_get_i16(e + 6) == TJF_ENTRY_CHANGE &&
            tjf_change::get(e + TJF_ENTRY_HEADER, len - TJF_ENTRY_HEADER, &c))
            out[int32_t(le_get32(e))].emplace_back(c.offset, c.offset + int64_t(c.n));
        at += len + (len & 1u);
    }
    return out;
}

// Killed before its journal COMMIT, T2 is not rolled forward: the data
// file keeps T1's bytes exactly.  Killed after it (the activity file gone,
// so that only the journal brings T2 back), the roll-forward gives the bytes
// of T2 committed to its end, page stamps aside; T2 journals each byte it
// changed once, also the page and the header it changed dozens of times.
// Held pages past the limit (here two pages) are journalled in turns, a later
// turn's bytes over an earlier one's.
TEST_F(JournalTest, APageChangedOftenInOneTransactionIsJournalledOnceAndRollsForward) {
    const auto pristine = tree_bytes(dir_);
    auto restore = [&] {
        for (const auto &e : std::filesystem::directory_iterator(dir_))
            if (!pristine.count(e.path().string())) std::filesystem::remove_all(e.path());
        for (const auto &[path, b] : pristine) {
            std::ofstream o(path, std::ios::binary | std::ios::trunc);
            o.write(reinterpret_cast<const char *>(b.data()), long(b.size()));
        }
    };
    auto run = [&](int step, size_t limit) {
        g_often_step = step;
        g_often_limit = limit;
        EXPECT_TRUE(w_.start("t"));
        pid_t p = run_child(often_child, nullptr);
        EXPECT_EQ(wait_child(p, 15000), step ? -SIGKILL : 0);
        w_.stop();
    };
    run(0, 0);
    const std::vector<uint8_t> committed = file("s.d01");
    ASSERT_GT(committed.size(), size_t(3 * 1024));
    // The runs differ in the page stamps and in the file's identity, drawn
    // at the first open of each.
    auto same_but_stamps = [](const std::vector<uint8_t> &a, const std::vector<uint8_t> &b) {
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (a[i] != b[i] && !(i >= 1024 && i % 1024 < 4) &&
                !(i >= size_t(dbe_lay::hdr_ident1) && i < size_t(dbe_lay::hdr_ident2) + 4))
                return false;
        return true;
    };
    struct kill_case {
        int step;
        size_t limit;
    };
    for (const kill_case c : {kill_case{48, 0}, kill_case{49, 0}, kill_case{49, 2048}}) {
        SCOPED_TRACE(testing::Message() << "step " << c.step << " limit " << c.limit);
        restore();
        run(c.step, c.limit);
        const std::vector<uint8_t> killed = file("s.d01");
        if (c.step == 49 && c.limit == 0) {
            const auto ranges = change_ranges(file("kestrel.tjf"));
            ASSERT_EQ(ranges.size(), 2u);
            for (auto [id, v] : ranges) {
                std::sort(v.begin(), v.end());
                int twice = 0;
                for (size_t i = 1; i < v.size(); ++i) twice += v[i - 1].second > v[i].first;
                EXPECT_EQ(twice, 0) << "transaction " << id << ": entries over bytes journalled before";
            }
            EXPECT_LE(ranges.rbegin()->second.size(), 40u);
        }
        std::filesystem::remove(dir_ + "/kestrel.taf");
        ASSERT_TRUE(w_.start("t", {"-k", "0"}));
        d_set_options(DBE_OPT_FORCE_WRITE, nullptr);
        testing::internal::CaptureStdout();
        const int32_t st = d_open_db("s", "s", nullptr);
        const std::string out = testing::internal::GetCapturedStdout();
        ASSERT_EQ(st, 0) << out;
        EXPECT_NE(out.find("Rollforward recovery using"), std::string::npos) << out;
        ASSERT_EQ(d_close_db(nullptr), 0);
        w_.stop();
        const std::vector<uint8_t> now = file("s.d01");
        if (c.step == 48) EXPECT_EQ(now, killed);
        else EXPECT_TRUE(same_but_stamps(now, committed));
        ASSERT_TRUE(w_.start("t"));
        ASSERT_EQ(d_open_db("s", "s", nullptr), 0);
        const char r = 'r';
        ASSERT_EQ(d_lock_record_type(SH_REC_ITEM, &r, nullptr, -1), 0);
        EXPECT_TRUE(has_item("t1"));
        EXPECT_EQ(has_item("o29"), c.step == 49);
        EXPECT_FALSE(has_item("o05"));
        ASSERT_EQ(d_close_db(nullptr), 0);
        w_.stop();
    }
}

}  // namespace
