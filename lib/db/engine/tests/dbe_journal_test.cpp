// Journal limits, entry checksums, change entries of both address widths,
// the roll-forward of a committed transaction, checkpoints, and the release
// of a deleted database's files.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "lib/db/engine/dbe_fileio.h"
#include "lib/db/engine/dbe_journal.h"
#include "lib/db/engine/dbe_lock.h"
#include "lib/db/engine/dbe_open.h"
#include "lib/db/engine/dbe_record.h"
#include "lib/db/engine/dbe_slots.h"
#include "lib/db/engine/dbe_status.h"
#include "lib/db/engine/dbe_trx.h"
#include "lib/db/engine/tests/support/dbe_open_fixture.h"

TEST(Journal, CheckpointLimit) {
    struct { int64_t asked, kept; int32_t status; } rows[] = {
        {0, 0x10000000, 0},           // default 256 MiB
        {512 * 1024, 0x100000, 0},    // at least 1 MiB
        {3 * 0x100000, 3 * 0x100000, 0},
        {int64_t(2) << 30, 0x40000000, 0},  // at most 1 GiB
        {-1, 0x40000000, -925},       // refused; the limit stays
    };
    dbe_reset_for_tests();
    for (const auto &r : rows) {
        EXPECT_EQ(tjf_check_limit(r.asked), r.status) << r.asked;
        EXPECT_EQ(dbe_sm().limit, r.kept) << r.asked;
    }
    dbe_reset_for_tests();
}

TEST(Journal, Checksums) {
    const uint8_t body[4] = {1, 2, 3, 0xFF};
    EXPECT_EQ(tjf_body_checksum(body, 4), uint16_t(0x1EAF + 1 + 2 + 3 + 0xFF));
    EXPECT_EQ(tjf_body_checksum(body, 0), 0x1EAF);
    // Id, type, body sum and length add up with 7855, in 16 bits.
    EXPECT_EQ(tjf_header_checksum(0x10001, TJF_ENTRY_COMMIT, 0x1EAF, 12),
              uint16_t(1 + 4 + 0x1EAF + 12 + 7855));
    EXPECT_EQ(tcf_checksum(""), 0xBEEF);
    EXPECT_EQ(tcf_checksum("ab"), uint16_t(0xBEEF + 'a' + 'b'));
}

// Change entries byte for byte: id 0x01020304, offset 0x12345, file 3,
// kind 7 and the bytes 1..6.  Both widths share the 12-byte header; its
// checksum words read as one check word (S | (L + S + id + 7857) << 16).
TEST(Journal, ChangeEntryBytesOfBothWidths) {
    const uint8_t data[7] = {1, 2, 3, 4, 5, 6, 7};
    const std::vector<uint8_t> want32 = {
        0x04, 0x03, 0x02, 0x01, 26, 0, 2, 0, 0x37, 0x1F, 0x06, 0x41,
        0x45, 0x23, 0x01, 0x00, 3, 0, 7, 0, 1, 2, 3, 4, 5, 6};
    const std::vector<uint8_t> want64 = {
        0x04, 0x03, 0x02, 0x01, 38, 0, 2, 0, 0x37, 0x1F, 0x12, 0x41,
        0, 0, 0, 0, 0x45, 0x23, 0x01, 0, 0, 0, 0, 0, 3, 0, 7, 0, 0, 0, 0, 0,
        1, 2, 3, 4, 5, 6};
    auto entry = [&](auto lay, int n) {
        using C = decltype(lay);
        std::vector<uint8_t> e(C::room(n), 0);
        C::put(e.data(), 0x01020304, 0x12345, 3, 7, data, n);
        return e;
    };
    using C32 = tjf_change_layout<dbe_layout<32>>;
    using C64 = tjf_change_layout<dbe_layout<64>>;
    EXPECT_EQ(entry(C32{}, 6), want32);
    EXPECT_EQ(entry(C64{}, 6), want64);
    uint32_t S = 0x1F37;
    EXPECT_EQ(le_get32(want32.data() + 8), S | ((26 + S + 0x01020304u + 7857) & 0xFFFF) << 16);
    // 7 bytes: L = 27, taking 28 bytes with a zero pad.
    std::vector<uint8_t> odd = entry(C32{}, 7);
    EXPECT_EQ(odd.size(), 28u);
    EXPECT_EQ(le_get16(odd.data() + 4), 27);
    EXPECT_EQ(odd[27], 0);
    EXPECT_EQ(C64::room(7), 40u);

    // Read back from the body; the 32-bit offset widens with its sign.
    struct { std::vector<uint8_t> e; bool is32; int64_t off; } rows[] = {
        {want32, true, 0x12345}, {want64, false, 0x12345}};
    for (const auto &r : rows) {
        const uint8_t *body = r.e.data() + TJF_ENTRY_HEADER;
        size_t n = r.e.size() - TJF_ENTRY_HEADER;
        tjf_change_fields c{};
        ASSERT_TRUE(r.is32 ? C32::get(body, n, &c) : C64::get(body, n, &c));
        EXPECT_EQ(c.offset, r.off);
        EXPECT_EQ(c.file, 3);
        EXPECT_EQ(c.kind, 7);
        ASSERT_EQ(c.n, 6u);
        EXPECT_EQ(std::vector<uint8_t>(c.bytes, c.bytes + 6), std::vector<uint8_t>(data, data + 6));
    }
    std::vector<uint8_t> neg = want32;
    le_put32(neg.data() + 12, 0xFFFFFFF0u);
    tjf_change_fields c{};
    ASSERT_TRUE(C32::get(neg.data() + 12, neg.size() - 12, &c));
    EXPECT_EQ(c.offset, -16);
    // Too short a body for the width is no change entry.
    EXPECT_FALSE(C32::get(neg.data() + 12, 7, &c));
    EXPECT_FALSE(C64::get(want64.data() + 12, 19, &c));
    // Offsets the 32-bit entry cannot carry are refused before journalling.
    EXPECT_TRUE(C32::offset_fits(INT32_MAX));
    EXPECT_FALSE(C32::offset_fits(int64_t(INT32_MAX) + 1));
    EXPECT_TRUE(C64::offset_fits(int64_t(1) << 40));
    EXPECT_FALSE(C64::offset_fits(-1));
}

namespace fs = std::filesystem;

// A control file of names in slot order (an empty name: a released entry).
std::vector<uint8_t> tcf_bytes(const std::vector<std::string> &names) {
    std::vector<uint8_t> b(TCF_HEADER, 0);
    for (const std::string &n : names) {
        size_t at = b.size(), len = n.size() + 1;
        b.resize(at + ((len + 5) & ~size_t(1)), 0);
        le_put16(&b[at], uint16_t(len));
        le_put16(&b[at + 2], tcf_checksum(n.c_str()));
        std::copy(n.begin(), n.end(), b.begin() + long(at + 4));
    }
    le_put32(b.data(), TCF_MAGIC);
    le_put32(b.data() + 4, 2);
    le_put32(b.data() + 8, uint32_t(b.size()));
    return b;
}

// The names of a control file's entries, in slot order; "?" for an entry
// whose checksum is wrong.
std::vector<std::string> tcf_names(const std::vector<uint8_t> &b) {
    std::vector<std::string> names;
    if (b.size() < size_t(TCF_HEADER)) return {"?"};
    size_t end = std::min<size_t>(le_get32(b.data() + 8), b.size());
    for (size_t at = TCF_HEADER; at + 4 < end;) {
        size_t len = le_get16(&b[at]);
        if (len < 1 || at + 4 + len > end) return names.push_back("?"), names;
        std::string n(reinterpret_cast<const char *>(&b[at + 4]));
        names.push_back(tcf_checksum(n.c_str()) == le_get16(&b[at + 2]) ? n : "?");
        at += (len + 5) & ~size_t(1);
    }
    return names;
}

void put_file(const std::string &path, const std::vector<uint8_t> &b) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char *>(b.data()), long(b.size()));
}

// The files forced to disk while the recorder is installed.
std::vector<std::string> *synced = nullptr;
void record_sync(dbe_fio_op op, int fd, int64_t, size_t) {
    char buf[4096];
    ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), buf, sizeof buf - 1);
    if (op == dbe_fio_op::sync && n > 0) synced->emplace_back(buf, size_t(n));
}

class JournalFileTest : public DbeOpenTest {
protected:
    void TearDown() override {
        dbe_fio_set_observer(nullptr);
        DbeOpenTest::TearDown();
    }
    // Database db: the sets schema with its records in db.d01, one item.
    void make(const std::string &db) {
        std::string schema = kSchemaSets;
        for (size_t at = 0; (at = schema.find("s.d01", at)) != std::string::npos; at += db.size() + 4)
            schema.replace(at, 5, db + ".d01");
        write_dict(db, schema.c_str());
        ASSERT_EQ(d_open_db(db.c_str(), "o", nullptr), 0);
        ASSERT_EQ(d_init_database(nullptr, 0), 0);
        ASSERT_EQ(d_close_db(nullptr), 0);
        ASSERT_EQ(d_open_db(db.c_str(), "o", nullptr), 0);
        item_t r = item("a", 1);
        ASSERT_EQ(d_create_record(REC_ITEM, &r, nullptr, 0), 0);
        ASSERT_EQ(d_close_db(nullptr), 0);
    }
    // Sets the item's size in a journalled transaction; db.d01 as it was
    // before.
    std::vector<uint8_t> change(const std::string &db, int32_t size) {
        std::vector<uint8_t> before = read_file(db + ".d01");
        EXPECT_EQ(d_open_db(db.c_str(), "o", nullptr), 0);
        EXPECT_EQ(d_set_options(DBE_OPT_FORCE_WRITE, nullptr), 0);
        EXPECT_EQ(d_begin_trans("j", nullptr), 0);
        EXPECT_EQ(d_first_of_type(REC_ITEM, nullptr, 0), 0);
        EXPECT_EQ(d_write_field(FLD_SIZE, &size, nullptr, 0), 0);
        EXPECT_EQ(d_commit_trans(nullptr), 0);
        EXPECT_EQ(d_close_db(nullptr), 0);
        return before;
    }
    int32_t size_in(const std::string &db) {
        int32_t got = -1;
        EXPECT_EQ(d_open_db(db.c_str(), "o", nullptr), 0);
        EXPECT_EQ(d_first_of_type(REC_ITEM, nullptr, 0), 0);
        EXPECT_EQ(d_read_field(FLD_SIZE, &got, nullptr, 0), 0);
        EXPECT_EQ(d_close_db(nullptr), 0);
        return got;
    }
};

// A journalled commit writes its change entries in the build's width; a file
// that lost the transaction gets it back from the roll-forward.
TEST_F(JournalFileTest, CommittedChangesInTheBuildsWidthRollForward) {
    if (!dbe_config::journal) GTEST_SKIP() << "no journal in this build";
    db_address a = create_closed_with(item("a", 1));
    const std::vector<uint8_t> before = read_file("s.d01");

    ASSERT_EQ(d_open_db("s", "o", nullptr), 0);
    ASSERT_EQ(d_set_options(DBE_OPT_FORCE_WRITE, nullptr), 0);
    ASSERT_EQ(d_begin_trans("j", nullptr), 0);
    ASSERT_EQ(d_set_current_address(&a, nullptr, 0), 0);
    const int32_t size = 0x4242;
    ASSERT_EQ(d_write_field(FLD_SIZE, &size, nullptr, 0), 0);
    ASSERT_EQ(d_commit_trans(nullptr), 0);
    ASSERT_EQ(d_close_db(nullptr), 0);
    const std::vector<uint8_t> after = read_file("s.d01");
    ASSERT_NE(before, after);

    EXPECT_EQ(tjf_change::header, ORVO_DBE_ADDR_BITS == 32 ? 20 : 32);
    std::vector<uint8_t> j = read_file("kestrel.tjf");
    ASSERT_GE(j.size(), size_t(TJF_HEADER));
    size_t end = le_get32(j.data() + 8), at = TJF_HEADER;
    ASSERT_LE(end, j.size());
    int changes = 0, commits = 0;
    while (at + TJF_ENTRY_HEADER <= end) {
        const uint8_t *e = j.data() + at;
        uint16_t len = le_get16(e + 4);
        int16_t type = le_get_i16(e + 6);
        ASSERT_GE(len, TJF_ENTRY_HEADER);
        ASSERT_LE(at + len, end);
        uint16_t body = tjf_body_checksum(e + TJF_ENTRY_HEADER, len - TJF_ENTRY_HEADER);
        EXPECT_EQ(le_get16(e + 8), body) << at;
        EXPECT_EQ(le_get16(e + 10), tjf_header_checksum(int32_t(le_get32(e)), type, body, len)) << at;
        if (type == TJF_ENTRY_COMMIT) ++commits;
        if (type == TJF_ENTRY_CHANGE) {
            tjf_change_fields c{};
            ASSERT_TRUE(tjf_change::get(e + TJF_ENTRY_HEADER, len - TJF_ENTRY_HEADER, &c));
            EXPECT_EQ(size_t(len), tjf_change::length(int(c.n)));
            EXPECT_EQ(c.file, 0);
            // The entry's bytes are what the file holds at its offset.
            ASSERT_LE(size_t(c.offset) + c.n, after.size()) << at;
            EXPECT_TRUE(std::equal(c.bytes, c.bytes + c.n, after.begin() + c.offset)) << at;
            ++changes;
        }
        at += (len + 1u) & ~1u;
    }
    EXPECT_EQ(at, end);
    EXPECT_GT(changes, 0);
    EXPECT_EQ(commits, 1);

    // Lose the transaction's pages, then roll the journal forward.
    std::ofstream(path("s.d01"), std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char *>(before.data()), long(before.size()));
    ASSERT_EQ(d_open_db("s", "o", nullptr), 0);
    capture_engine_output();
    int32_t st = tjf_roll_forward();
    std::string out = engine_errors();
    ASSERT_EQ(st, 0) << out;
    ASSERT_EQ(d_close_db(nullptr), 0);
    std::vector<uint8_t> now = read_file("s.d01");
    ASSERT_GE(now.size(), after.size());
    // Page stamps aside, the changed bytes are back.
    int32_t got = 0;
    ASSERT_EQ(d_open_db("s", "o", nullptr), 0);
    ASSERT_EQ(d_set_current_address(&a, nullptr, 0), 0);
    ASSERT_EQ(d_read_field(FLD_SIZE, &got, nullptr, 0), 0);
    EXPECT_EQ(got, size);
    EXPECT_EQ(le_get32(read_file("kestrel.tjf").data() + 8), uint32_t(TJF_HEADER));
}

// Two databases journalled into one journal; the first one's file goes.
// Released first, it is passed by and the roll-forward puts the second
// one's committed change back.  Merely gone, it fails the roll-forward: a
// file that only shows up later (a file system mounted late) must not lose
// its transactions.  The failure comes before anything is written, also
// when the transaction of the file that is there comes first.
TEST_F(JournalFileTest, RollForwardPassesReleasedFilesByAndFailsOnFilesMerelyGone) {
    if (!dbe_config::journal) GTEST_SKIP() << "no journal in this build";
    for (int round = 0; round < 4; ++round) {
        const bool release = round < 2, t_first = round % 2 == 0;
        SCOPED_TRACE(std::string(release ? "released" : "gone") + (t_first ? ", t first" : ", s first"));
        for (const auto &e : fs::directory_iterator(dir_)) fs::remove_all(e.path());
        make("t");
        make("s");
        std::vector<uint8_t> before;
        if (t_first) change("t", 7);
        before = change("s", 0x4242);
        if (!t_first) change("t", 7);
        const std::vector<std::string> names = t_first ? std::vector<std::string>{"t.d01", "s.d01"}
                                                       : std::vector<std::string>{"s.d01", "t.d01"};
        ASSERT_EQ(tcf_names(read_file("kestrel.tcf")), names);
        if (release) {
            ASSERT_EQ(tjf_release_files(dir_, {"t.d01"}), 0);
        }
        fs::remove(path("t.d01"));
        put_file(path("s.d01"), before);

        ASSERT_EQ(d_open_db("s", "o", nullptr), 0);
        capture_engine_output();
        int32_t st = tjf_roll_forward();
        std::string out = engine_errors();
        ASSERT_EQ(d_close_db(nullptr), 0);
        if (!release) {
            EXPECT_EQ(st, DBE_E_JOURNAL) << out;
            EXPECT_NE(out.find("t.d01"), std::string::npos) << out;
            EXPECT_EQ(tcf_names(read_file("kestrel.tcf")), names);
            EXPECT_EQ(read_file("s.d01"), before) << "written before the refusal";
            continue;
        }
        ASSERT_EQ(st, 0) << out;
        EXPECT_EQ(size_in("s"), 0x4242);
        EXPECT_FALSE(fs::exists(path("t.d01")));
        EXPECT_EQ(tcf_names(read_file("kestrel.tcf")), std::vector<std::string>{});
    }
}

// A checkpoint forces the files of every database the control file lists,
// in other directories too, and passes released entries and files that
// are gone by; a name it must not open fails it and both files stay.
TEST_F(JournalFileTest, CheckpointPassesReleasedAndGoneFilesByAndRefusesOthers) {
    if (!dbe_config::journal) GTEST_SKIP() << "no journal in this build";
    create_db();
    fs::create_directories(path("other"));
    fs::create_directories(path("adir"));
    put_file(path("other/x.d01"), {1, 2, 3});
    fs::create_symlink(path("s.d01"), path("link.d01"));
    const struct {
        const char *name;
        bool passes;
    } rows[] = {
        {"", true},                  // released
        {"gone.d01", true},          // its database removed
        {"gone/x.d01", true},        // with its directory
        {"other/x.d01", true},       // another database's directory
        {"adir", false},             // no regular file
        {"link.d01", false},         // a link is never followed
        {"other/../s.d01", false},
    };
    std::vector<std::string> seen;
    synced = &seen;
    dbe_fio_set_observer(record_sync);
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        const std::vector<uint8_t> tcf = tcf_bytes({"s.d01", r.name});
        put_file(path("kestrel.tcf"), tcf);
        seen.clear();
        capture_engine_output();
        int32_t st = tjf_checkpoint();
        std::string out = engine_errors();
        if (!r.passes) {
            EXPECT_EQ(st, DBE_E_JOURNAL) << out;
            EXPECT_NE(out.find("TCF entry(1) open of"), std::string::npos) << out;
            EXPECT_EQ(read_file("kestrel.tcf"), tcf);
            continue;
        }
        EXPECT_EQ(st, 0) << out;
        EXPECT_EQ(tcf_names(read_file("kestrel.tcf")), std::vector<std::string>{});
        EXPECT_EQ(std::count(seen.begin(), seen.end(), path("s.d01")), 1);
        if (std::string(r.name) == "other/x.d01") {
            EXPECT_EQ(std::count(seen.begin(), seen.end(), path("other/x.d01")), 1);
        }
    }
}

// The release forces the files to disk and empties the names of their
// entries in place, found by name or as the same file; the other entries
// and the journal stay.  It waits for the header lock like every writer of
// the control file, and finds nothing to do without one.
TEST_F(JournalFileTest, ReleaseEmptiesTheEntriesOfTheFilesInPlace) {
    const std::string j = path("j"), a = path("a"), b = path("b");
    for (const std::string &d : {j, a, b}) fs::create_directories(d);
    for (const std::string &f : {a + "/x.d01", a + "/x.k01", b + "/y.d01"}) put_file(f, {7});
    const std::vector<std::string> names = {a + "/x.d01", b + "/y.d01", a + "/./x.k01", a + "/z.d01"};
    const std::vector<uint8_t> tcf = tcf_bytes(names);
    std::vector<uint8_t> tjf(TJF_HEADER, 0);
    le_put32(tjf.data(), TJF_MAGIC);
    le_put32(tjf.data() + 4, 3);
    le_put32(tjf.data() + 8, TJF_HEADER);
    put_file(j + "/kestrel.tcf", tcf);
    put_file(j + "/kestrel.tjf", tjf);
    const std::vector<std::string> gone = {a + "/x.d01", a + "/x.k01"};

    std::vector<std::string> seen;
    synced = &seen;
    dbe_fio_set_observer(record_sync);
    for (int pass = 0; pass < 2; ++pass) {
        ASSERT_EQ(tjf_release_files(j, gone), 0);
        std::vector<uint8_t> now = read_file("j/kestrel.tcf");
        EXPECT_EQ(tcf_names(now), (std::vector<std::string>{"", b + "/y.d01", "", a + "/z.d01"}));
        EXPECT_EQ(now.size(), tcf.size());
        EXPECT_EQ(le_get32(now.data() + 8), le_get32(tcf.data() + 8));
        EXPECT_EQ(read_file("j/kestrel.tjf"), tjf);
    }
    for (const std::string &f : gone) EXPECT_GE(std::count(seen.begin(), seen.end(), f), 1) << f;
    EXPECT_EQ(std::count(seen.begin(), seen.end(), b + "/y.d01"), 0);

    // Another process holds the header lock: nothing changes.
    put_file(j + "/kestrel.tcf", tcf);
    int other = ::open((j + "/kestrel.tjf").c_str(), O_RDWR);
    ASSERT_GE(other, 0);
    ASSERT_EQ(dbe_fio_lock(other, 0, TJF_HEADER), 0);
    capture_engine_output();
    EXPECT_EQ(tjf_release_files(j, gone), -906);
    std::string out = engine_errors();
    EXPECT_NE(out.find("tjf lock failed"), std::string::npos) << out;
    EXPECT_EQ(read_file("j/kestrel.tcf"), tcf);
    ::close(other);

    EXPECT_EQ(tjf_release_files(path("none"), gone), 0);
    EXPECT_FALSE(fs::exists(path("none")));
}
