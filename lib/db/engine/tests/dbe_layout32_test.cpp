// The 32-bit layout end to end: files written through the engine's entry
// points and page layer, read back as bytes.  Runs in the 32-bit builds.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "lib/db/engine/dbe_country.h"
#include "lib/db/engine/dbe_fileio.h"
#include "lib/db/engine/dbe_filelayout.h"
#include "lib/db/engine/dbe_journal.h"
#include "lib/db/engine/dbe_key.h"
#include "lib/db/engine/dbe_open.h"
#include "lib/db/engine/dbe_record.h"
#include "lib/db/engine/dbe_set.h"
#include "lib/db/engine/dbe_slots.h"
#include "lib/db/engine/dbe_status.h"
#include "lib/db/engine/dbe_taf.h"
#include "lib/db/engine/dbe_trx.h"
#include "lib/db/engine/tests/support/dbe_fixture.h"

namespace {

constexpr int32_t kTime = 0x5F000000;
int64_t pinned_clock() { return kTime; }

int32_t i32(const std::vector<uint8_t> &b, size_t at) { return int32_t(le_get32(&b[at])); }

// g.d01 holds obj (no system record), g.d02 the system record, g.k01 the
// name key; big.* are the files of the allocation limits.
const char *const kSchemaG = R"(
file g.d01 d 512 4 60
file g.d02 d 512 4 40
file g.k01 k 512 10 28
file big4.d01 d 4096 4 100
file big10.d01 d 1024 10 100
file big.k01 k 1024 40 22
record obj g.d01 46 30
field name c 12 30 key=d:g.k01 dims=12
field n l 4 42
record sys g.d02 34 30 system timestamped
set tsset l sys 14 timestamped
member obj 18
)";
enum : int32_t { REC_OBJ = 10000, REC_SYS = 10001, FLD_ONAME = 0, FLD_ON = 1,
                 SET_TS = 20000 };
enum : int { F_OBJ = 0, F_SYS = 1, F_KEY = 2, F_BIG4 = 3, F_BIG10 = 4, F_BIGK = 5 };

struct obj_t {
    char name[12];
    int32_t n;
};

class Layout32Test : public DbeTest {
protected:
    void SetUp() override {
        if (dbe_lay::addr_bytes != 4) GTEST_SKIP() << "64-bit build";
        DbeTest::SetUp();
        dbe_set_clock(pinned_clock);
        unsetenv("DBUSERID");
        unsetenv("DBTAF");
        unsetenv("DBLOG");
        write_dict("g", kSchemaG);
        ASSERT_EQ(d_open_db("g", "o", nullptr), 0);
        ASSERT_EQ(d_init_database(nullptr, 0), 0);
    }
    void TearDown() override {
        if (dbe_lay::addr_bytes != 4) return;
        dbe_commit_failpoint = nullptr;
        d_close_db(nullptr);
        DbeTest::TearDown();
    }
    static db_address create(const char *name, int32_t n) {
        obj_t o{};
        std::strncpy(o.name, name, sizeof o.name);
        o.n = n;
        EXPECT_EQ(d_create_record(REC_OBJ, &o, nullptr, 0), 0);
        db_address a = 0;
        EXPECT_EQ(d_get_current_address(&a, nullptr, 0), 0);
        return a;
    }
};

TEST_F(Layout32Test, NewFilesReadBackAsTheirGoldenBytes) {
    ASSERT_EQ(d_close_db(nullptr), 0);
    const char version[22] = "KESTRLDB Version 3.20";
    struct { const char *file; int32_t head, next, stamp; size_t size; } pages0[] = {
        {"g.d01", 0, 1, 1, 512},   // no system record: no page 1
        {"g.d02", 0, 2, 1, 1024},
        {"g.k01", -1, 2, 0, 1024},
    };
    for (auto c : pages0) {
        SCOPED_TRACE(c.file);
        std::vector<uint8_t> f = read_file(c.file);
        ASSERT_EQ(f.size(), c.size);
        EXPECT_EQ(i32(f, 0), c.head);
        EXPECT_EQ(i32(f, 4), c.next);
        EXPECT_EQ(i32(f, 8), c.stamp);
        EXPECT_EQ(i32(f, 12), kTime);
        EXPECT_EQ(i32(f, 16), 0);
        EXPECT_EQ(std::memcmp(&f[20], version, 22), 0);
        for (size_t i = 42; i < 512; ++i) ASSERT_EQ(f[i], 0) << i;
    }
    // Slot 1 of the second file: stamp, id 1 (sys), own address, both stamps 1.
    std::vector<uint8_t> d2 = read_file("g.d02");
    EXPECT_EQ(i32(d2, 512), kTime);
    EXPECT_EQ(le_get_i16(&d2[516]), 1);
    EXPECT_EQ(le_get32(&d2[518]), 0x01000001u);
    EXPECT_EQ(i32(d2, 522), 1);
    EXPECT_EQ(i32(d2, 526), 1);
    // The empty root: count 0, first child -1.
    std::vector<uint8_t> k = read_file("g.k01");
    EXPECT_EQ(i32(k, 512), kTime);
    EXPECT_EQ(le_get_i16(&k[516]), 0);
    EXPECT_EQ(i32(k, 518), -1);

    ASSERT_EQ(d_open_db("g", "o", nullptr), 0);
    db_address sys = 0x01000001;
    EXPECT_EQ(d_set_current_address(&sys, nullptr, 0), 0);
    int32_t type = 0;
    EXPECT_EQ(d_current_record_type(&type, nullptr, 0), 0);
    EXPECT_EQ(type, REC_SYS);
}

// Each file's counter set just below its bound: the last number is handed
// out, the next request is -909 and leaves the counter where it was.
TEST_F(Layout32Test, AllocationStopsAtTheFileLimits) {
    ASSERT_EQ(d_clear_options(DBE_OPT_REUSE_DELETED, nullptr), 0);
    struct { int file; int64_t last; } cases[] = {
        {F_BIG4, 2097144},     // page 4096, 4 slots: the offset bound
        {F_BIG10, 16777213},   // page 1024, 10 slots: the 24-bit bound first
        {F_BIGK, 2097150},     // key file, page 1024
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.file);
        dio_set_current_file(c.file);
        ASSERT_GT(dio_next_slot(c.file), 0);
        dio_file_header &h = dbe_cur().headers[size_t(c.file)];
        h.next_slot = c.last;
        int64_t got = 0;
        ASSERT_EQ(dio_alloc_slot(c.file, &got), 0);
        EXPECT_EQ(got, c.last);
        capture_engine_output();
        got = -7;
        EXPECT_EQ(dio_alloc_slot(c.file, &got), DBE_E_RECORD_LIMIT);
        std::string err = engine_errors();
        EXPECT_NE(err.find("file record limit exceeded"), std::string::npos) << err;
        EXPECT_EQ(got, -7);
        EXPECT_EQ(h.next_slot, c.last + 1);
    }
    // The last slot of the 4096-byte file lies on the last whole page below
    // 2^31 bytes and is written there.
    const db_address last = dbe_make_addr(F_BIG4, 2097144);
    uint8_t rec[100] = {};
    le_put16(rec, 0);
    le_put32(rec + 2, last);
    rec[99] = 0xAB;
    ASSERT_EQ(dio_write_record(last, rec, false), 0);
    ASSERT_EQ(dio_flush(), 0);
    const int64_t page = (2097144 - 1) / 4 + 1, at = page * 4096 + 4 + 3 * 100;
    EXPECT_EQ(page * 4096 + 4096, (int64_t(1) << 31) - 4096);
    struct stat st {};
    ASSERT_EQ(stat(path("big4.d01").c_str(), &st), 0);
    EXPECT_EQ(int64_t(st.st_size), (int64_t(1) << 31) - 4096);
    std::ifstream in(path("big4.d01"), std::ios::binary);
    in.seekg(at);
    uint8_t back[100];
    in.read(reinterpret_cast<char *>(back), 100);
    EXPECT_EQ(std::memcmp(back, rec, 100), 0);
}

TEST_F(Layout32Test, AddressesCurrencyOrderAndEmptyFileStatistics) {
    db_address a = create("a", 1), b = create("b", 2);
    EXPECT_EQ(a, 0x00000001u);
    EXPECT_EQ(b, 0x00000002u);
    ASSERT_EQ(d_set_current_address(&a, nullptr, 0), 0);
    ASSERT_EQ(d_delete_record(nullptr, 0), 0);
    capture_engine_output();
    EXPECT_EQ(d_set_current_address(&a, nullptr, 0), DBE_E_BAD_ADDRESS);
    db_address now = 77;
    EXPECT_EQ(d_get_current_address(&now, nullptr, 0), -7);
    engine_errors();

    // File number orders first, then the slot, unsigned.
    struct { db_address x, y; int sign; } order[] = {
        {0x00FFFFFF, 0x01000001, -1}, {0x01000001, 0x00000002, 1},
        {0x01000002, 0x01000001, 1},  {0x01000001, 0x01000001, 0},
        {0xFF000001, 0x01FFFFFF, 1},
    };
    for (auto c : order) {
        int r = dbe_compare_address(c.x, c.y);
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << std::hex << c.x << " " << c.y;
    }
    EXPECT_EQ(dbe_compare_address(0x03000001, 0x01FFFFFF), 2);

    struct { const char *file; int32_t type; int64_t capacity, live, limit; } stats[] = {
        {"g.d02", 1, 4, 1, 4 * (0x7FFFFFFF / 512 - 1)},
        {"g.k01", 2, 1, 0, 0x7FFFFFFF / 512 - 1},
        {"big10.d01", 1, 0, 0, 0xFFFFFF},
    };
    for (auto c : stats) {
        SCOPED_TRACE(c.file);
        dbe_chain_stats s{};
        ASSERT_EQ(d_delete_chain_stats(c.file, &s, nullptr, 0), 0);
        EXPECT_STREQ(s.name, c.file);
        EXPECT_EQ(s.type, c.type);
        EXPECT_EQ(s.capacity, c.capacity);
        EXPECT_EQ(s.live, c.live);
        EXPECT_EQ(s.limit, c.limit);
    }
}

TEST_F(Layout32Test, FreedSlotsOfOnePageComeBackFirstFreedFirst) {
    db_address a[6];
    for (int i = 0; i < 6; ++i) a[i] = create(("r" + std::to_string(i)).c_str(), i);
    // Slots 5 and 6 share page 2 (4 slots a page).
    for (int i : {4, 5}) {
        ASSERT_EQ(d_set_current_address(&a[i], nullptr, 0), 0);
        ASSERT_EQ(d_delete_record(nullptr, 0), 0);
    }
    ASSERT_EQ(dio_flush(), 0);
    std::vector<uint8_t> f = read_file("g.d01");
    EXPECT_EQ(i32(f, 0), 5);                         // head: the first freed
    const size_t s5 = 2 * 512 + 4, s6 = s5 + 60;
    EXPECT_EQ(le_get_i16(&f[s5]), int16_t(~0));       // deleted obj
    EXPECT_EQ(i32(f, s5 + 2), 6);                     // chains the second
    EXPECT_EQ(i32(f, s6 + 2), 0);                     // the old head
    ASSERT_EQ(d_set_options(DBE_OPT_REUSE_DELETED, nullptr), 0);
    EXPECT_EQ(create("x", 9), dbe_make_addr(F_OBJ, 5));
    EXPECT_EQ(create("y", 9), dbe_make_addr(F_OBJ, 6));
    EXPECT_EQ(create("z", 9), dbe_make_addr(F_OBJ, 7));
}

TEST_F(Layout32Test, TimestampedSetOwnerHoldsSixteenBytesOfPointers) {
    db_address sys = 0x01000001;
    ASSERT_EQ(d_set_current_address(&sys, nullptr, 0), 0);
    db_address m1 = create("m1", 1);
    ASSERT_EQ(d_connect_member(SET_TS, nullptr, 0), 0);
    db_address m2 = create("m2", 2);
    ASSERT_EQ(d_connect_member(SET_TS, nullptr, 0), 0);
    ASSERT_EQ(dio_flush(), 0);
    std::vector<uint8_t> f = read_file("g.d02");
    const size_t owner = 512 + 4 + 14;
    EXPECT_EQ(i32(f, owner), 2);
    EXPECT_EQ(le_get32(&f[owner + 4]), m1);
    EXPECT_EQ(le_get32(&f[owner + 8]), m2);
    for (size_t i = owner + 16; i < 512 + 4 + 40; ++i) EXPECT_EQ(f[i], 0) << i;  // past the 16 bytes
    // Member pointers: owner, previous, next.
    std::vector<uint8_t> d = read_file("g.d01");
    const size_t p1 = 512 + 4 + 18, p2 = p1 + 60;
    EXPECT_EQ(le_get32(&d[p1]), sys);
    EXPECT_EQ(le_get32(&d[p1 + 4]), 0u);
    EXPECT_EQ(le_get32(&d[p1 + 8]), m2);
    EXPECT_EQ(le_get32(&d[p2 + 4]), m1);
    EXPECT_EQ(le_get32(&d[p2 + 8]), 0u);
}

// 40 entries of a 12-byte key with slot length 22: 6 + 40 x 22 + 4 bytes.
// (A node splits when it fills, so 41 slots keep 40 entries in the root.)
TEST_F(Layout32Test, FullKeyNodeLayout) {
    ASSERT_EQ(d_close_db(nullptr), 0);
    const char *schema = R"(
file n.d01 d 1024 10 40
file n.k01 k 1024 41 22
record sys n.d01 10 10 system
record obj n.d01 40 24
field name c 12 24 key=d:n.k01 dims=12
)";
    write_dict("n", schema);
    ASSERT_EQ(d_open_db("n", "o", nullptr), 0);
    ASSERT_EQ(d_init_database(nullptr, 0), 0);
    std::vector<db_address> addr;
    for (int i = 39; i >= 0; --i) {
        char name[16] = {};  // the record's data: the name and 4 bytes
        std::snprintf(name, 12, "key%02d", i);
        ASSERT_EQ(d_create_record(10001, name, nullptr, 0), 0);
        db_address a = 0;
        ASSERT_EQ(d_get_current_address(&a, nullptr, 0), 0);
        addr.insert(addr.begin(), a);
    }
    ASSERT_EQ(d_close_db(nullptr), 0);
    std::vector<uint8_t> k = read_file("n.k01");
    ASSERT_GE(k.size(), 2048u);
    const uint8_t *node = &k[1024];
    EXPECT_EQ(le_get_i16(node + 4), 40);
    for (int i = 0; i < 40; ++i) {
        SCOPED_TRACE(i);
        const uint8_t *e = node + 6 + 22 * i;
        EXPECT_EQ(int32_t(le_get32(e)), -1);  // a leaf
        EXPECT_EQ(le_get16(e + 4), 0);        // key number of the field
        char want[13] = {};
        std::snprintf(want, sizeof want, "key%02d", i);
        EXPECT_EQ(std::memcmp(e + 6, want, 12), 0);
        EXPECT_EQ(le_get32(node + 6 + 22 * i + 18), addr[size_t(i)]);
    }
    EXPECT_EQ(int32_t(le_get32(node + 6 + 40 * 22)), -1);  // the last child pointer
    for (int i = 890; i < 1024; ++i) ASSERT_EQ(node[i], 0) << i;
}

std::vector<uint8_t> log_at_flush;
std::string log_path;
void copy_log(int step) {
    if (step != 43) return;
    std::ifstream in(log_path, std::ios::binary);
    log_at_flush.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A transaction touching page 257 of a 300-page file: its index area, bit,
// entry and image in the log, the page in the file after the commit.
TEST_F(Layout32Test, LogIndexAreaOfAThreeHundredPageFile) {
    if (dbe_config::single_user) GTEST_SKIP() << "no transactions in this build";
    ASSERT_EQ(d_close_db(nullptr), 0);
    // 300 pages of 4 slots: next slot 299 x 4 + 2.
    ASSERT_EQ(::truncate(path("g.d01").c_str(), 301 * 512), 0);
    {
        std::fstream f(path("g.d01"), std::ios::binary | std::ios::in | std::ios::out);
        uint8_t next[4];
        le_put32(next, 299 * 4 + 2);
        f.seekp(4);
        f.write(reinterpret_cast<const char *>(next), 4);
    }
    ASSERT_EQ(d_open_db("g", "o", nullptr), 0);
    ASSERT_EQ(dbe_file_count(), 6);
    log_path = path("kestrel.log");
    log_at_flush.clear();
    dbe_commit_failpoint = copy_log;
    ASSERT_EQ(d_begin_trans("page257", nullptr), 0);
    db_address a = dbe_make_addr(F_OBJ, 256 * 4 + 1);  // first slot of page 257
    ASSERT_EQ(d_set_current_address(&a, nullptr, 0), 0);
    const int32_t n = 0x257257;
    ASSERT_EQ(d_write_field(FLD_ON, &n, nullptr, 0), 0);
    ASSERT_EQ(d_commit_trans(nullptr), 0);

    const std::vector<uint8_t> &log = log_at_flush;
    const int F = 6, area = 6 + 1043 * F;
    ASSERT_GE(log.size(), size_t(area + 4 + 2048 + 20 + 512));
    EXPECT_EQ(le_get_i16(&log[0]), F);
    EXPECT_EQ(le_get_i16(&log[6]), 512);  // page size of the first file row
    const size_t rec = 6 + 1027 * F;      // the per-file record of g.d01
    EXPECT_EQ(i32(log, rec), 300);
    EXPECT_EQ(i32(log, rec + 4), area);
    for (int f = 1; f < F; ++f) EXPECT_EQ(i32(log, rec + 16 * f + 4), 0) << f;
    // B = 2 blocks, W = 1 bitmap word; bit 1 for block 1.
    EXPECT_EQ(le_get32(&log[size_t(area)]), 0x40000000u);
    const int images = area + 4 + 2048 + 20;
    for (int k = 0; k < 512; ++k) {
        int32_t want = k == 256 ? images : 0;  // page 257 = block 1, entry 0
        ASSERT_EQ(i32(log, size_t(area + 4 + 4 * k)), want) << k;
    }
    EXPECT_EQ(log.size(), size_t(images + 512));
    EXPECT_EQ(i32(log, size_t(images + 4 + 42)), n);  // the field in the image

    std::vector<uint8_t> d = read_file("g.d01");
    EXPECT_EQ(i32(d, 257 * 512 + 4 + 42), n);
}

// Journal change entries of 6 and 7 bytes: L = 26 and 27, the second in 28
// bytes of the journal; the check word by its formula.
TEST_F(Layout32Test, JournalChangeEntriesOfSixAndSevenBytes) {
    if (!dbe_config::journal) GTEST_SKIP() << "no journal in this build";
    ASSERT_EQ(d_set_options(DBE_OPT_FORCE_WRITE, nullptr), 0);
    ASSERT_EQ(d_begin_trans("j67", nullptr), 0);
    const uint8_t six[6] = {1, 2, 3, 4, 5, 6}, seven[7] = {9, 8, 7, 6, 5, 4, 3};
    ASSERT_EQ(tjf_log_bytes(F_OBJ, 0x1234, six, 6, 3), 0);
    ASSERT_EQ(tjf_log_bytes(F_SYS, 0x7FFFFFF0, seven, 7, 5), 0);
    ASSERT_EQ(d_commit_trans(nullptr), 0);
    std::vector<uint8_t> j = read_file("kestrel.tjf");
    ASSERT_GE(j.size(), size_t(TJF_HEADER));
    size_t end = le_get32(&j[8]), at = TJF_HEADER;
    ASSERT_LE(end, j.size());
    std::vector<size_t> changes, entries;
    for (; at + 12 <= end; at += (le_get16(&j[at + 4]) + 1u) & ~1u) {
        ASSERT_GE(le_get16(&j[at + 4]), 12);
        entries.push_back(at);
        if (le_get16(&j[at + 6]) == 2) changes.push_back(at);
    }
    ASSERT_EQ(changes.size(), 2u);
    struct { int32_t off, word16; const uint8_t *bytes; int n; } want[] = {
        {0x1234, (3 << 16) | F_OBJ, six, 6}, {0x7FFFFFF0, (5 << 16) | F_SYS, seven, 7},
    };
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const uint8_t *e = &j[changes[size_t(i)]];
        const uint32_t L = 20u + uint32_t(want[i].n);
        int32_t tag = int32_t(le_get32(e));
        EXPECT_NE(tag, 0);
        EXPECT_EQ(le_get32(e + 4), (2u << 16) | L);
        EXPECT_EQ(i32(j, changes[size_t(i)] + 12), want[i].off);
        EXPECT_EQ(i32(j, changes[size_t(i)] + 16), want[i].word16);
        EXPECT_EQ(std::memcmp(e + 20, want[i].bytes, size_t(want[i].n)), 0);
        uint32_t sum = 7855;
        for (uint32_t b = 12; b < L; ++b) sum += e[b];
        const uint32_t S = sum % 65536;
        EXPECT_EQ(le_get16(e + 8), S);
        EXPECT_EQ(le_get16(e + 10), (L + S + uint32_t(tag) + 7857) % 65536);
    }
    EXPECT_EQ(changes[1] - changes[0], 26u);
    // The 7-byte entry takes 28 bytes: whatever follows starts there.
    EXPECT_NE(std::find(entries.begin(), entries.end(), changes[1] + 28), entries.end());
}

void kill_at_48(int step) {
    if (step == 48) raise(SIGKILL);
}

// A journalled commit killed once its log is listed and before the journal
// has its COMMIT: replaying that log finds the tag uncommitted, writes
// nothing and takes the log off the activity file.
TEST_F(Layout32Test, LogWhoseTagNeverCommittedIsDroppedUnwritten) {
    if (!dbe_config::journal) GTEST_SKIP() << "no journal in this build";
    db_address a = create("a", 1);
    ASSERT_EQ(d_close_db(nullptr), 0);
    const std::vector<uint8_t> d01 = read_file("g.d01"), k01 = read_file("g.k01");
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        if (d_open_db("g", "o", nullptr) || d_set_options(DBE_OPT_FORCE_WRITE, nullptr) ||
            d_begin_trans("never", nullptr) || d_set_current_address(&a, nullptr, 0))
            _exit(10);
        const int32_t n = 99;
        if (d_write_field(FLD_ON, &n, nullptr, 0)) _exit(11);
        dbe_commit_failpoint = kill_at_48;
        d_commit_trans(nullptr);
        _exit(12);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    const std::vector<uint8_t> log = read_file("kestrel.log");
    ASSERT_GE(log.size(), 6u);
    const int32_t tag = int32_t(le_get32(&log[2]));
    ASSERT_NE(tag, 0);

    ASSERT_EQ(d_open_db("g", "c", nullptr), 0);  // no replay at this open
    ASSERT_EQ(taf_read_file(), 0);
    ASSERT_EQ(taf_entry_name(0), "kestrel.log");
    capture_engine_output();
    EXPECT_EQ(taf_recover_log("kestrel.log", nullptr), 0);
    std::string err = engine_errors();
    EXPECT_NE(err.find("Auto-recovery of " + path("kestrel.log") + ": tfj_tid " +
                       std::to_string(tag) + " not commited\n"),
              std::string::npos)
        << err;
    ASSERT_EQ(d_close_db(nullptr), 0);
    EXPECT_EQ(read_file("g.d01"), d01);
    EXPECT_EQ(read_file("g.k01"), k01);
    std::vector<uint8_t> taf = read_file("kestrel.taf");
    ASSERT_EQ(taf.size(), size_t(TAF_FILE_BYTES));
    for (int i = 0; i < TAF_ENTRIES; ++i) EXPECT_EQ(taf[size_t(TAF_HEADER_BYTES + i * TAF_ENTRY_BYTES + 2)], 0) << i;
}

// What the inspector's direct-access routines take and report.
TEST_F(Layout32Test, DirectAccessRoutines) {
    const db_address alpha = create("alpha", 1), beta = create("beta", 2);
    uint8_t *slot = nullptr;
    capture_engine_output();
    EXPECT_EQ(dio_read(dbe_make_addr(6, 1), &slot, false), DBE_E_SYSTEM);  // 6 files
    EXPECT_EQ(btree_check_key_field(FLD_ON), -17);
    std::string err = engine_errors();
    EXPECT_NE(err.find("-17 - field is not a valid key"), std::string::npos) << err;
    ASSERT_EQ(btree_check_key_field(FLD_ONAME), 0);
    const uint8_t key[12] = "alpha", missing[12] = "gamma";
    struct { const uint8_t *value; db_address with, want_addr; int32_t st; } finds[] = {
        {key, 0, alpha, 0},       // the key at all: its address
        {key, alpha, alpha, 0},   // the key with that address
        {key, beta, beta, 2},     // not with that one
        {missing, 0, 0, 2},
    };
    for (auto c : finds) {
        db_address a = c.with;
        EXPECT_EQ(btree_find(c.value, &a), c.st) << c.with;
        EXPECT_EQ(a, c.want_addr) << c.with;
    }
    ASSERT_EQ(dio_read(alpha, &slot, false), 0);
    EXPECT_EQ(le_get_i16(slot), 0);         // record id first
    EXPECT_EQ(le_get32(slot + 2), alpha);   // then its own address
    capture_engine_output();
    EXPECT_EQ(rec_optional_key_stored(FLD_ONAME, slot), DBE_E_SYSTEM);  // not optional
    engine_errors();
}

TEST_F(Layout32Test, GetOfAPagePinnedTwiceReportsAndStillHandsItOut) {
    dio_set_current_file(F_SYS);
    uint8_t *p1 = nullptr, *p2 = nullptr;
    ASSERT_EQ(dio_get(1, &p1, true), 0);
    capture_engine_output();
    EXPECT_EQ(dio_get(1, &p2, true), DBE_E_SYSTEM);
    std::string err = engine_errors();
    EXPECT_NE(err.find("database error -901 - system error"), std::string::npos) << err;
    EXPECT_EQ(p2, p1);
    EXPECT_EQ(int32_t(le_get32(p1)), kTime);  // the page's stamp
    ASSERT_EQ(dio_unpin_page(1), 0);
}

}  // namespace
