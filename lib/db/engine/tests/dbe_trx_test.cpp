#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include "lib/db/engine/dbe_fileio.h"
#include "lib/db/engine/dbe_filelayout.h"
#include "lib/db/engine/dbe_open.h"
#include "lib/db/engine/dbe_record.h"
#include "lib/db/engine/dbe_status.h"
#include "lib/db/engine/dbe_taf.h"
#include "lib/db/engine/dbe_trx.h"
#include "lib/db/engine/dbe_trxlog.h"
#include "lib/db/engine/tests/support/dbe_open_fixture.h"

namespace {

namespace fs = std::filesystem;

constexpr int kItems = 80, kNew = 20, kPage = 1024;
// Slots 2 .. 81 hold the items: 11 pages at the transaction's start.
constexpr int64_t kExtent = 11;

long kill_write = 0, writes_seen = 0;

db_address item_addr(int i) { return dbe_make_addr(0, 2 + i); }

class TrxTest : public DbeOpenTest {
protected:
    void SetUp() override {
        if (dbe_config::single_user) GTEST_SKIP() << "no transactions in this build";
        DbeOpenTest::SetUp();
        ASSERT_EQ(d_setpages(8, 2), 0);
        create_db();
        for (int i = 0; i < kItems; ++i) {
            item_t r = item(("i" + std::to_string(i)).c_str(), i);
            ASSERT_EQ(d_create_record(REC_ITEM, &r, nullptr, 0), 0);
        }
        ASSERT_EQ(d_close_db(nullptr), 0);
        before_ = read_file("s.d01");
    }
    void TearDown() override {
        if (dbe_config::single_user) return;
        dbe_fio_set_observer(nullptr);
        dbe_commit_failpoint = nullptr;
        DbeOpenTest::TearDown();
    }

    // Changes every item of database dbn and adds new ones: more pages than
    // the cache holds.
    void change_all(int dbn = 0) {
        for (int i = 0; i < kItems; ++i) {
            db_address a = item_addr(i);
            ASSERT_EQ(d_set_current_address(&a, nullptr, dbn), 0);
            int32_t size = 1000 + i;
            ASSERT_EQ(d_write_field(FLD_SIZE, &size, nullptr, dbn), 0);
        }
        for (int i = 0; i < kNew; ++i) {
            item_t r = item("new", 5000 + i);
            ASSERT_EQ(d_create_record(REC_ITEM, &r, nullptr, dbn), 0);
        }
    }

    // Of database dbn: 0: none of the transaction is there, 1: all of it;
    // -1 mixed.
    int state(int dbn = 0) {
        int old_n = 0, new_n = 0;
        for (int i = 0; i < kItems; ++i) {
            db_address a = item_addr(i);
            EXPECT_EQ(d_set_current_address(&a, nullptr, dbn), 0);
            int32_t size = -1;
            EXPECT_EQ(d_read_field(FLD_SIZE, &size, nullptr, dbn), 0);
            if (size == i) ++old_n;
            if (size == 1000 + i) ++new_n;
        }
        int count = 0;
        for (int32_t st = d_first_of_type(REC_ITEM, nullptr, dbn); st == 0;
             st = d_next_of_type(nullptr, dbn))
            ++count;
        if (old_n == kItems && count == kItems) return 0;
        if (new_n == kItems && count == kItems + kNew) return 1;
        return -1;
    }

    bool below_extent_unchanged() {
        std::vector<uint8_t> now = read_file("s.d01");
        size_t n = size_t(kExtent + 1) * kPage;
        return now.size() >= n && before_.size() >= n &&
               std::equal(before_.begin(), before_.begin() + long(n), now.begin());
    }

    // Runs the transaction in a child process; the exit status.
    int child(void (*failpoint)(int), dbe_fio_observer observer) {
        std::fflush(nullptr);
        pid_t pid = fork();
        if (pid == 0) {
            dbe_commit_failpoint = failpoint;
            if (d_open_db("s", "o", nullptr) != 0) _exit(10);
            if (child_options_ && d_set_options(child_options_, nullptr) != 0) _exit(13);
            dbe_fio_set_observer(observer);
            if (d_begin_trans("crash-matrix-transaction", nullptr) != 0) _exit(11);
            change_all();
            if (d_commit_trans(nullptr) != 0) _exit(12);
            std::ofstream(path("writes.count")) << writes_seen;
            _exit(0);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        return status;
    }

    // Names in the activity file, read as bytes.
    std::vector<std::string> taf_names(const std::string &file = "kestrel.taf") {
        std::vector<std::string> out;
        std::vector<uint8_t> b = read_file(file);
        if (b.size() < size_t(TAF_FILE_BYTES)) return out;
        for (int i = 0; i < TAF_ENTRIES; ++i) {
            const char *n = reinterpret_cast<const char *>(&b[size_t(14 + i * 1028 + 2)]);
            if (*n) out.emplace_back(n, strnlen(n, 1025));
        }
        return out;
    }

    void copy(const std::string &from, const std::string &to) {
        fs::copy_file(path(from), path(to), fs::copy_options::overwrite_existing);
    }

    std::vector<uint8_t> before_;
    int32_t child_options_ = 0;
};

int kill_step = 0;
void kill_at_step(int step) {
    if (step == kill_step) raise(SIGKILL);
}

void kill_at_write(dbe_fio_op op, int, int64_t, size_t) {
    if (op == dbe_fio_op::write && ++writes_seen == kill_write) raise(SIGKILL);
}

TEST_F(TrxTest, CrashMatrixAtEveryCommitStep) {
    struct { int step; int want; } cases[] = {
        {41, 0}, {42, 0}, {43, 0}, {46, 0}, {47, 0}, {48, 1}, {410, 1}, {411, 1}, {412, 1}, {413, 1},
    };
    std::vector<uint8_t> pristine = before_;
    for (auto c : cases) {
        SCOPED_TRACE(c.step);
        std::ofstream(path("s.d01"), std::ios::binary)
            .write(reinterpret_cast<const char *>(pristine.data()), long(pristine.size()));
        fs::remove(path("kestrel.taf"));
        kill_step = c.step;
        int status = child(kill_at_step, nullptr);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        bool listed = !taf_names().empty();
        EXPECT_EQ(listed, c.step >= 48 && c.step < 412);
        if (c.want == 0) {
            EXPECT_TRUE(below_extent_unchanged());
        }
        if (listed) {
            // Replaying twice gives the same bytes as replaying once.
            copy("kestrel.taf", "taf.saved");
            capture_engine_output();
            ASSERT_EQ(d_open_db("s", "o", nullptr), 0);
            ASSERT_EQ(d_close_db(nullptr), 0);
            std::vector<uint8_t> once = read_file("s.d01");
            copy("taf.saved", "kestrel.taf");
            ASSERT_EQ(d_open_db("s", "o", nullptr), 0);
            ASSERT_EQ(d_close_db(nullptr), 0);
            std::string err = engine_errors();
            EXPECT_NE(err.find("Auto-recovery of " + path("kestrel.log")), std::string::npos);
            EXPECT_NE(err.find("KSTRL0498I"), std::string::npos);
            EXPECT_EQ(read_file("s.d01"), once);
        }
        ASSERT_EQ(d_open_db("s", "o", nullptr), 0);
        EXPECT_EQ(state(), c.want);
        ASSERT_EQ(d_close_db(nullptr), 0);
        EXPECT_TRUE(taf_names().empty());
    }
}

// A commit whose pages fall under more map pages than the log's cache
// holds: the map pages it evicts while its log writes are held back are read
// again with the held bytes.  Killed after the journal commit, the replay
// puts every changed item in place; a complete commit gives the same file.
TEST_F(TrxTest, ACommitOverMoreMapPagesThanTheLogCacheReplaysEveryPage) {
    // Items 0 .. kMany-1 fill at least 3 x O_MAP_ENTRIES pages of s.d01
    // (a page holds fewer than 16 items).
    const int per_map = O_MAP_ENTRIES * 16;
    const int kMany = 3 * per_map + kItems;
    ASSERT_EQ(d_open_db("s", "o", nullptr), 0);
    for (int i = kItems; i < kMany; ++i) {
        item_t r = item("m", i);
        ASSERT_EQ(d_create_record(REC_ITEM, &r, nullptr, 0), 0);
    }
    ASSERT_EQ(d_close_db(nullptr), 0);
    const std::vector<uint8_t> pristine = read_file("s.d01");
    // Under map pages 0, 1, 2, 0, 1, 2, ... in turn.
    std::vector<int> changed;
    for (int round = 0; round < 3; ++round)
        for (int u = 0; u < 3; ++u) changed.push_back(u * per_map + round * 13 + 5);
    auto run = [&](int step) {
        std::fflush(nullptr);
        pid_t pid = fork();
        if (pid == 0) {
            kill_step = step;
            dbe_commit_failpoint = kill_at_step;
            if (d_open_db("s", "o", nullptr) != 0) _exit(10);
            if (d_begin_trans("over-maps", nullptr) != 0) _exit(11);
            for (int i : changed) {
                db_address a = item_addr(i);
                int32_t size = 700000 + i;
                if (d_set_current_address(&a, nullptr, 0) != 0 || d_write_field(FLD_SIZE, &size, nullptr, 0) != 0)
                    _exit(12);
            }
            if (d_commit_trans(nullptr) != 0) _exit(13);
            _exit(0);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        return status;
    };
    auto check = [&] {
        ASSERT_EQ(d_open_db("s", "o", nullptr), 0);
        for (int i = 0; i < kMany; i += 7) {
            bool is_changed = std::find(changed.begin(), changed.end(), i) != changed.end();
            db_address a = item_addr(i);
            ASSERT_EQ(d_set_current_address(&a, nullptr, 0), 0);
            int32_t size = -1;
            ASSERT_EQ(d_read_field(FLD_SIZE, &size, nullptr, 0), 0);
            EXPECT_EQ(size, is_changed ? 700000 + i : i) << i;
        }
        for (int i : changed) {
            db_address a = item_addr(i);
            ASSERT_EQ(d_set_current_address(&a, nullptr, 0), 0);
            int32_t size = -1;
            ASSERT_EQ(d_read_field(FLD_SIZE, &size, nullptr, 0), 0);
            EXPECT_EQ(size, 700000 + i) << i;
        }
        ASSERT_EQ(d_close_db(nullptr), 0);
    };
    int status = run(0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    check();
    const std::vector<uint8_t> committed = read_file("s.d01");
    std::ofstream(path("s.d01"), std::ios::binary)
        .write(reinterpret_cast<const char *>(pristine.data()), long(pristine.size()));
    fs::remove(path("kestrel.taf"));
    status = run(410);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    ASSERT_FALSE(taf_names().empty());
    capture_engine_output();
    check();
    EXPECT_NE(engine_errors().find("KSTRL0498I"), std::string::npos);
    std::vector<uint8_t> replayed = read_file("s.d01");
    // Page stamps aside (the first four bytes of a page), the bytes agree.
    ASSERT_EQ(replayed.size(), committed.size());
    for (size_t at = 0; at < replayed.size(); at += kPage)
        EXPECT_TRUE(std::equal(replayed.begin() + long(at) + 4, replayed.begin() + long(std::min(at + kPage, replayed.size())),
                               committed.begin() + long(at) + 4))
            << "page " << at / kPage;
}

TEST_F(TrxTest, CrashAtRandomWritesIsAllOrNothing) {
    // A complete run counts the writes of the transaction.
    writes_seen = 0;
    kill_write = -1;
    std::vector<uint8_t> pristine = before_;
    int status = child(nullptr, kill_at_write);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    long total = 0;
    std::ifstream(path("writes.count")) >> total;
    ASSERT_GT(total, 10);
    std::mt19937 rng(14);
    int outcomes[2] = {0, 0};
    for (int round = 0; round < 16; ++round) {
        std::ofstream(path("s.d01"), std::ios::binary)
            .write(reinterpret_cast<const char *>(pristine.data()), long(pristine.size()));
        fs::remove(path("kestrel.taf"));
        writes_seen = 0;
        kill_write = long(1 + rng() % uint32_t(total));
        SCOPED_TRACE(kill_write);
        status = child(nullptr, kill_at_write);
        ASSERT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 0));
        bool listed = !taf_names().empty();
        capture_engine_output();
        ASSERT_EQ(d_open_db("s", "o", nullptr), 0);
        engine_errors();
        int s = state();
        ASSERT_NE(s, -1);
        ++outcomes[s];
        if (listed) {
            EXPECT_EQ(s, 1);
        }
        if (s == 0) {
            EXPECT_TRUE(below_extent_unchanged());
        }
        ASSERT_EQ(d_close_db(nullptr), 0);
        EXPECT_TRUE(taf_names().empty());
    }
    // The kills fell on both sides of the point of no return.
    EXPECT_GT(outcomes[0], 0);
    EXPECT_GT(outcomes[1], 0);
}

// A replay writes only the databases' own files.  A log that the activity
// file names outside the database directories, or one whose rows change a
// file that is not one of the open databases' (or with another page size),
// fails the open with the engine's error: every file stays as it was and
// the entry stays listed.
TEST_F(TrxTest, RecoveryWritesOnlyTheDatabasesOwnFiles) {
    kill_step = 48;  // the log is listed
    int status = child(kill_at_step, nullptr);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    const std::vector<uint8_t> log = read_file("kestrel.log"), crashed = read_file("s.d01");
    // The first row: page size, then the name, of s.d01.
    ASSERT_EQ(le_get16(log.data() + 6), kPage);
    ASSERT_STREQ(reinterpret_cast<const char *>(log.data() + 8), "s.d01");
    auto with_row = [&](const std::string &name, int page_size) {
        std::vector<uint8_t> b = log;
        le_put16(b.data() + 6, uint16_t(page_size));
        std::memset(b.data() + 8, 0, 1025);
        std::memcpy(b.data() + 8, name.data(), name.size());
        return b;
    };
    auto put = [&](const std::string &file, const std::vector<uint8_t> &b) {
        std::ofstream(path(file), std::ios::binary)
            .write(reinterpret_cast<const char *>(b.data()), long(b.size()));
    };
    fs::create_directory(path("db"));
    copy("s.dbd", "db/s.dbd");
    const struct {
        const char *what, *entry, *log_at;
        std::vector<uint8_t> log;
        const char *refusal;  // null: replayed
    } cases[] = {
        {"an entry naming ../victim", "../victim", "victim", log,
         "lies outside the database's directories"},
        {"a row naming a file outside", "kestrel.log", "db/kestrel.log",
         with_row("../outside.d01", kPage), "which is not a file of the open databases"},
        {"a row naming a link to a file outside", "kestrel.log", "db/kestrel.log",
         with_row("link.d01", kPage), "which is not a file of the open databases"},
        {"a row with another page size", "kestrel.log", "db/kestrel.log", with_row("s.d01", 512),
         "gives page size 512 for"},
        {"a row naming the file by another path", "kestrel.log", "db/kestrel.log",
         with_row("./s.d01", kPage), nullptr},
    };
    const char *watched[] = {"db/s.d01", "outside.d01", "victim", "db/kestrel.log"};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(path("victim"));
        fs::remove(path("db/kestrel.log"));
        fs::remove(path("db/link.d01"));
        put("db/s.d01", crashed);
        put("outside.d01", crashed);
        fs::create_hard_link(path("outside.d01"), path("db/link.d01"));
        put(c.log_at, c.log);
        put("db/kestrel.taf", taf_bytes(TAF_MAGIC, {c.entry}));
        std::vector<std::vector<uint8_t>> before;
        for (const char *f : watched) before.push_back(read_file(f));
        ASSERT_EQ(d_set_file_path(path("db").c_str(), nullptr), 0);
        capture_engine_output();
        int32_t st = d_open_db("s", "o", nullptr);
        std::string err = engine_errors();
        if (!c.refusal) {
            ASSERT_EQ(st, 0) << err;
            EXPECT_EQ(state(), 1);
            ASSERT_EQ(d_close_db(nullptr), 0);
            EXPECT_EQ(read_file("outside.d01"), crashed);
            continue;
        }
        EXPECT_EQ(st, DBE_E_TAF) << err;
        EXPECT_NE(err.find(c.refusal), std::string::npos) << err;
        EXPECT_EQ(err.find("KSTRL0535"), std::string::npos) << err;
        EXPECT_EQ(dbe_cur().open_state, 0);
        for (size_t i = 0; i < std::size(watched); ++i)
            EXPECT_EQ(read_file(watched[i]), before[i]) << watched[i];
        std::vector<uint8_t> taf = read_file("db/kestrel.taf");
        ASSERT_EQ(taf.size(), size_t(TAF_FILE_BYTES));
        EXPECT_STREQ(reinterpret_cast<const char *>(&taf[14 + 2]), c.entry);
    }
}

TEST(LogLayout, BothWidths) {
    using L64 = o_log_layout<dbe_layout<64>>;
    using L32 = o_log_layout<dbe_layout<32>>;
    // 3 files; a file of 300 pages; its index record (300 pages, map area
    // at the first data byte, header logged).
    EXPECT_EQ(L64::data_start(3), 6 + 1051 * 3);
    EXPECT_EQ(L32::data_start(3), 3135);
    EXPECT_EQ(L64::map_area_bytes(300), 4 + 3 * 1024 + 28);
    EXPECT_EQ(L32::map_area_bytes(300), 4 + 2048 + 20);
    uint8_t b64[24], b32[16];
    o_index_entry e;
    e.pages_at_start = 300;
    e.map_offset = 3135;
    e.header_logged = 1;
    L64::put_index(b64, e);
    L32::put_index(b32, e);
    const uint8_t want64[24] = {0x2C, 1, 0, 0, 0, 0, 0, 0, 0x3F, 0x0C, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
    const uint8_t want32[16] = {0x2C, 1, 0, 0, 0x3F, 0x0C, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(b64, want64, 24), 0);
    EXPECT_EQ(std::memcmp(b32, want32, 16), 0);
    o_index_entry back;
    L32::get_index(b32, back);
    EXPECT_EQ(back.pages_at_start, 300);
    EXPECT_EQ(back.map_offset, 3135);
    EXPECT_EQ(back.header_logged, 1);
    // Page 257 is entry 0 of map page 2 (64-bit) or of map page 1 (32-bit),
    // whose bitmap bit is 0x20000000 or 0x40000000.
    EXPECT_EQ((257 - 1) / L64::map_entries, 2);
    EXPECT_EQ((257 - 1) / L32::map_entries, 1);
    uint8_t w[8];
    L32::put_word(w, -2);
    EXPECT_EQ(L32::get_word(w), -2);
}

// The log a commit leaves named in the activity file, read as bytes in the
// build's width; with journalling the log carries the journal's id.
TEST_F(TrxTest, LogBytesAndJournalledReplay) {
    for (bool journal : {false, true}) {
        SCOPED_TRACE(journal);
        std::ofstream(path("s.d01"), std::ios::binary)
            .write(reinterpret_cast<const char *>(before_.data()), long(before_.size()));
        fs::remove(path("kestrel.taf"));
        fs::remove(path("kestrel.tjf"));
        fs::remove(path("kestrel.tcf"));
        child_options_ = journal ? DBE_OPT_FORCE_WRITE : 0;
        kill_step = 48;  // the log is listed, the journal has no COMMIT yet
        int status = child(kill_at_step, nullptr);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        std::vector<uint8_t> log = read_file("kestrel.log");
        ASSERT_GE(log.size(), 6u);
        int n = le_get_i16(log.data());
        ASSERT_GE(n, 1);
        ASSERT_GE(int64_t(log.size()), o_lay::data_start(n));
        int32_t jid = int32_t(le_get32(log.data() + 2));
        EXPECT_EQ(jid != 0, journal && dbe_config::journal) << jid;
        EXPECT_EQ(le_get16(log.data() + 6), kPage);  // page size of s.d01
        o_index_entry e;
        o_lay::get_index(log.data() + 6 + o_lay::file_entry * n, e);
        EXPECT_EQ(e.pages_at_start, kExtent);
        EXPECT_EQ(e.map_offset, o_lay::data_start(n));  // the only file changed
        EXPECT_EQ(e.header_logged, 1);
        // One map page, its bit set; every logged page of the extent has an
        // image after the map area, on a page boundary.
        EXPECT_EQ(le_get32(log.data() + e.map_offset), 0x80000000u);
        const uint8_t *map = log.data() + e.map_offset + 4;
        int64_t images = e.map_offset + o_lay::map_area_bytes(kExtent), logged = 0;
        for (int k = 0; k < o_lay::map_entries; ++k) {
            int64_t off = o_lay::get_word(map + o_lay::word * k);
            if (!off) continue;
            EXPECT_LT(k, kExtent) << "a page beyond the extent was logged";
            EXPECT_GE(off, images);
            EXPECT_EQ((off - images) % kPage, 0);
            EXPECT_LE(off + kPage, int64_t(log.size()));
            ++logged;
        }
        EXPECT_GT(logged, 0);
        capture_engine_output();
        int32_t opened = d_open_db("s", "o", nullptr);
        std::string err = engine_errors();
        if (journal && dbe_config::journal) {
            // Such a database may need a roll-forward first, which only a
            // lock manager asks for; nothing has been replayed.
            EXPECT_EQ(opened, -920) << err;
            EXPECT_TRUE(below_extent_unchanged());
            continue;
        }
        ASSERT_EQ(opened, 0) << err;
        EXPECT_NE(err.find("Auto-recovery of"), std::string::npos) << err;
        EXPECT_EQ(state(), 1);
        ASSERT_EQ(d_close_db(nullptr), 0);
        EXPECT_TRUE(taf_names().empty());
    }
}

TEST_F(TrxTest, AbortAfterSpillLeavesFileBelowExtentUnchanged) {
    ASSERT_EQ(d_open_db("s", "o", nullptr), 0);
    ASSERT_EQ(d_begin_trans("abort", nullptr), 0);
    change_all();
    EXPECT_TRUE(dbe_cur().log_overflow);  // pages went to the log
    EXPECT_GT(int64_t(fs::file_size(path("kestrel.log"))), o_lay::data_start(dbe_file_count()));
    ASSERT_EQ(d_abort_trans(nullptr), 0);
    capture_engine_output();
    EXPECT_EQ(d_abort_trans(nullptr), -27);
    engine_errors();
    ASSERT_EQ(d_close_db(nullptr), 0);
    EXPECT_TRUE(below_extent_unchanged());
    ASSERT_EQ(d_open_db("s", "o", nullptr), 0);
    EXPECT_EQ(state(), 0);
}

// A page read back from the log in one transaction (it had left the full
// cache) and left unchanged keeps no log position into the next one: there,
// changed again and made to leave the cache, it goes to the new log's map
// and comes back with its change, and the commit puts it in the file.
TEST_F(TrxTest, APageReadFromTheLogKeepsNoLogPositionIntoTheNextTransaction) {
    ASSERT_EQ(d_open_db("s", "o", nullptr), 0);
    ASSERT_EQ(d_begin_trans("first", nullptr), 0);
    change_all();
    ASSERT_TRUE(dbe_cur().log_overflow);
    // Item 0's page left the cache for the log; read back, it stays clean.
    db_address a = item_addr(0);
    int32_t size = -1;
    ASSERT_EQ(d_set_current_address(&a, nullptr, 0), 0);
    ASSERT_EQ(d_read_field(FLD_SIZE, &size, nullptr, 0), 0);
    ASSERT_EQ(size, 1000);
    ASSERT_EQ(d_commit_trans(nullptr), 0);
    ASSERT_EQ(d_begin_trans("second", nullptr), 0);
    size = 777;
    ASSERT_EQ(d_set_current_address(&a, nullptr, 0), 0);
    ASSERT_EQ(d_write_field(FLD_SIZE, &size, nullptr, 0), 0);
    // Every other item's page, so that item 0's leaves the cache again.
    for (int i = 1; i < kItems; ++i) {
        db_address b = item_addr(i);
        int32_t v = 2000 + i;
        ASSERT_EQ(d_set_current_address(&b, nullptr, 0), 0);
        ASSERT_EQ(d_write_field(FLD_SIZE, &v, nullptr, 0), 0);
    }
    size = -1;
    ASSERT_EQ(d_set_current_address(&a, nullptr, 0), 0);
    ASSERT_EQ(d_read_field(FLD_SIZE, &size, nullptr, 0), 0);
    EXPECT_EQ(size, 777);
    ASSERT_EQ(d_commit_trans(nullptr), 0);
    ASSERT_EQ(d_close_db(nullptr), 0);
    ASSERT_EQ(d_open_db("s", "o", nullptr), 0);
    size = -1;
    ASSERT_EQ(d_set_current_address(&a, nullptr, 0), 0);
    ASSERT_EQ(d_read_field(FLD_SIZE, &size, nullptr, 0), 0);
    EXPECT_EQ(size, 777);
}

TEST_F(TrxTest, CommitWithAndWithoutLoggingAndIdLimits) {
    for (bool logging : {true, false}) {
        SCOPED_TRACE(logging);
        std::ofstream(path("s.d01"), std::ios::binary)
            .write(reinterpret_cast<const char *>(before_.data()), long(before_.size()));
        ASSERT_EQ(d_open_db("s", "o", nullptr), 0);
        if (!logging) {
            ASSERT_EQ(d_clear_options(DBE_OPT_LOGGING, nullptr), 0);
        }
        capture_engine_output();
        EXPECT_EQ(d_commit_trans(nullptr), -27);
        EXPECT_EQ(d_begin_trans("", nullptr), -25);
        engine_errors();
        ASSERT_EQ(d_begin_trans("a-transaction-id-of-25ch", nullptr), 0);
        EXPECT_EQ(dbe_cur().transaction_id, "a-transaction-id-of-");
        change_all();
        ASSERT_EQ(d_commit_trans(nullptr), 0);
        EXPECT_EQ(state(), 1);
        ASSERT_EQ(d_close_db(nullptr), 0);
        ASSERT_EQ(d_open_db("s", "o", nullptr), 0);
        EXPECT_EQ(state(), 1);
        ASSERT_EQ(d_close_db(nullptr), 0);
        EXPECT_TRUE(taf_names().empty());
    }
}

// Order of writes and forced writes, by file, during a commit.
struct io_event { dbe_fio_op op; std::string file; int64_t offset; };
std::vector<io_event> *io_trace = nullptr;
void trace_io(dbe_fio_op op, int fd, int64_t off, size_t) {
    char buf[4096];
    ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), buf, sizeof buf - 1);
    if (n <= 0) return;
    buf[n] = 0;
    io_trace->push_back({op, fs::path(buf).filename().string(), off});
}

TEST_F(TrxTest, SyncWritesOrderLogThenActivityFileThenOldExtent) {
    ASSERT_EQ(d_open_db("s", "o", nullptr), 0);
    ASSERT_EQ(d_set_options(DBE_OPT_SYNC_WRITES, nullptr), 0);
    ASSERT_EQ(d_begin_trans("sync", nullptr), 0);
    change_all();
    std::vector<io_event> trace;
    io_trace = &trace;
    dbe_fio_set_observer(trace_io);
    ASSERT_EQ(d_commit_trans(nullptr), 0);
    dbe_fio_set_observer(nullptr);
    auto find = [&](size_t from, auto pred) {
        for (size_t i = from; i < trace.size(); ++i)
            if (pred(trace[i])) return i;
        return trace.size();
    };
    size_t taf_write = find(0, [](const io_event &e) {
        return e.op == dbe_fio_op::write && e.file == "kestrel.taf";
    });
    ASSERT_LT(taf_write, trace.size());
    size_t log_sync = find(0, [](const io_event &e) {
        return e.op == dbe_fio_op::sync && e.file == "kestrel.log";
    });
    EXPECT_LT(log_sync, taf_write);
    for (size_t i = taf_write; i < trace.size(); ++i)
        EXPECT_FALSE(trace[i].file == "kestrel.log" && trace[i].op == dbe_fio_op::write);
    size_t taf_sync = find(taf_write, [](const io_event &e) {
        return e.op == dbe_fio_op::sync && e.file == "kestrel.taf";
    });
    size_t old_page = find(0, [](const io_event &e) {
        return e.op == dbe_fio_op::write && e.file == "s.d01" && e.offset < kExtent * kPage + kPage;
    });
    ASSERT_LT(old_page, trace.size());
    EXPECT_LT(taf_sync, old_page);
    EXPECT_LT(log_sync, old_page);
}

// Databases a/s and b/s, each with its own directory and log directory,
// share the activity file of t/ (as every database of a host does).
class SharedTafTest : public TrxTest {
protected:
    void SetUp() override {
        TrxTest::SetUp();
        if (IsSkipped()) return;
        for (const char *d : {"a", "b", "t"}) fs::create_directory(path(d));
        for (std::string d : {"a/", "b/"}) {
            copy("s.dbd", d + "s.dbd");
            copy("s.d01", d + "s.d01");
        }
    }
    // Opens names ("a/s", "a/s;b/s", ...) logging into log_dir.
    int32_t open_in(const char *names, const char *log_dir) {
        if (d_set_log_dir(log_dir, nullptr) != 0 || d_set_taf_dir("t", nullptr) != 0) return -1;
        return d_open_db(names, "o", nullptr);
    }
    // A child opens names, changes the first dbs of them in one transaction
    // and is killed once the log is listed; its exit status.
    int die_listed(const char *names, const char *log_dir, int dbs) {
        std::fflush(nullptr);
        pid_t pid = fork();
        if (pid == 0) {
            kill_step = 48;
            dbe_commit_failpoint = kill_at_step;
            if (open_in(names, log_dir) != 0) _exit(10);
            if (d_begin_trans("dies-listed", nullptr) != 0) _exit(11);
            for (int db = 0; db < dbs; ++db) change_all(db);
            d_commit_trans(nullptr);
            _exit(12);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        return status;
    }
};

// A's process dies with its log listed.  B opens, reads and commits without
// touching A's log, files or entry; then A's opener replays the log.
TEST_F(SharedTafTest, AnotherDatabasesLogWaitsForItsOwnOpener) {
    int status = die_listed("a/s", "a/", 1);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    const std::vector<std::string> listed = {"a/kestrel.log"};
    ASSERT_EQ(taf_names("t/kestrel.taf"), listed);
    const std::vector<uint8_t> a_file = read_file("a/s.d01"), a_log = read_file("a/kestrel.log");
    capture_engine_output();
    int32_t st = open_in("b/s", "b/");
    std::string err = engine_errors();
    ASSERT_EQ(st, 0) << err;
    EXPECT_EQ(state(), 0);
    ASSERT_EQ(d_begin_trans("b-commits", nullptr), 0);
    change_all();
    ASSERT_EQ(d_commit_trans(nullptr), 0);
    ASSERT_EQ(d_close_db(nullptr), 0);
    ASSERT_EQ(open_in("b/s", "b/"), 0);
    EXPECT_EQ(state(), 1);
    ASSERT_EQ(d_close_db(nullptr), 0);
    EXPECT_EQ(err.find("Auto-recovery"), std::string::npos) << err;
    EXPECT_EQ(read_file("a/s.d01"), a_file);
    EXPECT_EQ(read_file("a/kestrel.log"), a_log);
    EXPECT_EQ(taf_names("t/kestrel.taf"), listed);

    capture_engine_output();
    st = open_in("a/s", "a/");
    err = engine_errors();
    ASSERT_EQ(st, 0) << err;
    EXPECT_NE(err.find("Auto-recovery of " + path("a/kestrel.log")), std::string::npos) << err;
    EXPECT_EQ(state(), 1);
    ASSERT_EQ(d_close_db(nullptr), 0);
    EXPECT_TRUE(taf_names("t/kestrel.taf").empty());
}

// The log of a task that changed both databases names files of each: an
// opener of only one of them refuses it and writes nothing; the opener of
// both replays it.
TEST_F(SharedTafTest, ALogOfBothDatabasesIsReplayedOnlyWithBoth) {
    int status = die_listed("a/s;b/s", "a/", 2);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    const struct {
        const char *names, *log_dir, *refusal;
    } cases[] = {
        {"b/s", "b/", "lies outside the database's directories"},
        {"a/s", "a/", "which is not a file of the open databases"},
    };
    const char *watched[] = {"a/s.d01", "b/s.d01", "a/kestrel.log", "t/kestrel.taf"};
    std::vector<std::vector<uint8_t>> before;
    for (const char *f : watched) before.push_back(read_file(f));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.names);
        capture_engine_output();
        EXPECT_EQ(open_in(c.names, c.log_dir), DBE_E_TAF);
        std::string err = engine_errors();
        EXPECT_NE(err.find(c.refusal), std::string::npos) << err;
        EXPECT_EQ(err.find("KSTRL0535"), std::string::npos) << err;
        EXPECT_EQ(dbe_cur().open_state, 0);
        for (size_t i = 0; i < std::size(watched); ++i)
            EXPECT_EQ(read_file(watched[i]), before[i]) << watched[i];
    }
    capture_engine_output();
    int32_t st = open_in("a/s;b/s", "a/");
    std::string err = engine_errors();
    ASSERT_EQ(st, 0) << err;
    EXPECT_EQ(state(0), 1);
    EXPECT_EQ(state(1), 1);
    ASSERT_EQ(d_close_db(nullptr), 0);
    EXPECT_TRUE(taf_names("t/kestrel.taf").empty());
}

}  // namespace
