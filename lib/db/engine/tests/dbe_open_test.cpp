/*
 * Drives the engine through opening, reconfiguring and closing small databases in the fixture's
 * directory, and checks return codes, reports, task state and the files on disk. The tests share
 * the task behind dbe_cur(), the page cache dio_cache and the process environment, so settings
 * made by one step are seen by the next. Country tables and the renames that take effect are set
 * up while the database is closed, because the open applies them. Where a failure is expected,
 * capture_engine_output() comes before the call and engine_errors() after it collects the report.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>

#include "lib/db/engine/dbe_cache.h"
#include "lib/db/engine/dbe_country.h"
#include "lib/db/engine/dbe_fileio.h"
#include "lib/db/engine/dbe_filelayout.h"
#include "lib/db/engine/dbe_open.h"
#include "lib/db/engine/dbe_record.h"
#include "lib/db/engine/dbe_status.h"
#include "lib/db/engine/dbe_taf.h"
#include "lib/db/engine/dbe_trx.h"
#include "lib/db/engine/tests/support/dbe_open_fixture.h"

namespace {

class OpenTest : public DbeOpenTest {
protected:
    // Call this before the database is opened: the table is loaded by the open, which is also
    // where a bad one is reported. The ASSERT ends just this helper, not the test that called it.
    void ctb(const std::string &text) {
        std::ofstream(path("kestrel.ctb")) << text;
        ASSERT_EQ(d_set_ctb_path(dir_.c_str(), nullptr), 0);
    }
    // Needs an open database, because FLD_NAME is resolved to an index through the loaded
    // dictionary. The buffers are zero-filled, so "abc" against "abcd" is decided by a zero byte
    // against 'd'. The result is cut down to its sign so that the swapped call can be checked
    // against -want.
    int cmp(const char *a, const char *b) {
        uint8_t x[16] = {}, y[16] = {};
        std::strncpy(reinterpret_cast<char *>(x), a, sizeof x);
        std::strncpy(reinterpret_cast<char *>(y), b, sizeof y);
        int fi;
        dbe_check_field(FLD_NAME, nullptr, &fi, nullptr, nullptr);
        int d = dbe_compare_field(fi, x, y);
        return d < 0 ? -1 : d > 0 ? 1 : 0;
    }
};

TEST_F(OpenTest, StringsCompareByCountryTable) {
    // Without a table plain byte values decide: 'p' is 0x70 and 'P' is 0x50, so "Apple" sorts
    // after "APPLE". In "a,A,1,A" the letter a sorts as A but with sub-sort 1, so "a" comes after
    // "A", and "ab" after "Ac" although b is below c. The literal "\xDF" "a" is split because a
    // hex escape would otherwise take the a as another digit.
    struct { const char *table; const char *a, *b; int want; } cases[] = {
        {nullptr, "abc", "abd", -1},
        {nullptr, "abc", "abcd", -1},
        {nullptr, "Apple", "APPLE", 1},
        {"ignorecase\n", "Apple", "APPLE", 0},
        {"ignorecase\n", "a", "Z", -1},
        {"\xDF,s,0,ss\n", "\xDF", "ss", 0},
        {"\xDF,s,0,ss\n", "\xDF" "a", "ssb", -1},
        {"a,A,1,A\r\n", "a", "A", 1},
        {"a,A,1,A\n", "ab", "Ac", 1},  // sub-sort decides at the first position
    };
    for (auto c : cases) {
        SCOPED_TRACE(std::string(c.a) + " " + c.b);
        // A table left from the previous case would also apply to the rows that have none.
        std::filesystem::remove(path("kestrel.ctb"));
        if (c.table) ctb(c.table);
        create_db();
        EXPECT_EQ(cmp(c.a, c.b), c.want);
        EXPECT_EQ(cmp(c.b, c.a), -c.want);
        ASSERT_EQ(d_close_db(nullptr), 0);
        // The close must drop the loaded table, or the next case would start with the old
        // ordering.
        EXPECT_EQ(dbe_cur().country_present, 0);
    }
    // A sort text of three characters stops the load.
    ctb("a,A,0,AB\nb,B,0,BCD\n");
    write_dict("s", kSchemaSets);
    capture_engine_output();
    EXPECT_EQ(d_open_db("s", "c", nullptr), -47);
    EXPECT_NE(engine_errors().find("KSTRL0391E"), std::string::npos);
}

TEST_F(OpenTest, NumbersCompareByTypeAndSign) {
    create_db();
    dbe_task &t = dbe_cur();
    dbe_field_row f;
    // The scratch row goes at the end of the task's own field table because dbe_compare_field
    // takes an index, not a row. It is popped again before the dictionary lookups below.
    t.fields.push_back(f);
    int fi = int(t.fields.size()) - 1;
    auto row = [&](char type, int len, int16_t flags) {
        t.fields[size_t(fi)].type = type;
        t.fields[size_t(fi)].length = int16_t(len);
        t.fields[size_t(fi)].flags = flags;
    };
    // The same two bytes give opposite answers: 0xFFFF is 65535 when unsigned, above 1, and -1
    // when signed, below 1.
    uint16_t big = 0xFFFF, one = 1;
    row('s', 2, DBE_FLD_UNSIGNED);
    EXPECT_GT(dbe_compare_field(fi, reinterpret_cast<uint8_t *>(&big), reinterpret_cast<uint8_t *>(&one)), 0);
    row('s', 2, 0);
    EXPECT_LT(dbe_compare_field(fi, reinterpret_cast<uint8_t *>(&big), reinterpret_cast<uint8_t *>(&one)), 0);
    // The first part of an address outranks the second: (0, 9) is below (1, 1) despite the larger
    // 9. The second part decides when the first parts are equal.
    EXPECT_LT(dbe_compare_address(dbe_make_addr(0, 9), dbe_make_addr(1, 1)), 0);
    EXPECT_GT(dbe_compare_address(dbe_make_addr(1, 2), dbe_make_addr(1, 1)), 0);
    t.fields.pop_back();
    int ri, fj;
    EXPECT_EQ(dbe_check_field(1001, &ri, &fj, nullptr, nullptr), 0);
    // Field number 1001 resolves to the record's first field plus 1, so the low digits count from
    // zero within the record.
    EXPECT_EQ(fj, t.records[size_t(ri)].first_field + 1);
    capture_engine_output();
    EXPECT_EQ(dbe_check_field(-1, &ri, &fj, nullptr, nullptr), -5);
    EXPECT_EQ(dbe_check_set(20002, &ri, nullptr), -2);
    EXPECT_EQ(dbe_check_record(9999, &ri, nullptr), -3);
    std::string err = engine_errors();
    EXPECT_NE(err.find("KSTRL0401E"), std::string::npos);
    EXPECT_NE(err.find("KSTRL0400E"), std::string::npos);
    EXPECT_NE(err.find("KSTRL0402E"), std::string::npos);
}

TEST_F(OpenTest, ModesEnvironmentAndSettings) {
    write_dict("s", kSchemaSets);
    // Case matters: "S" is refused as unknown like "q", while "s" gets a code of its own.
    struct { const char *mode; int32_t want; } modes[] = {
        {"S", -11}, {"q", -11}, {"s", -34}, {"o", 0}, {"c", 0}, {"n", 0}, {"t", 0},
    };
    for (auto m : modes) {
        SCOPED_TRACE(m.mode);
        // An open fills in the user id just when it is empty, so it is cleared to make each pass
        // produce the default again.
        dbe_cur().user_id.clear();
        capture_engine_output();
        // The single-user build does not look at the mode.
        const int32_t want = dbe_config::single_user ? 0 : m.want;
        EXPECT_EQ(d_open_db("s", m.mode, nullptr), want);
        engine_errors();
        if (want == 0) {
            EXPECT_EQ(dbe_cur().user_id, "kestrel");
            EXPECT_EQ(dbe_cur().open_state, 2);
            // The task does not keep the letter that was passed; after any of these successful
            // opens the mode reads 'x'.
            EXPECT_EQ(dbe_cur().open_mode, 'x');
            ASSERT_EQ(d_close_db(nullptr), 0);
        }
        EXPECT_EQ(dbe_cur().open_state, 0);
    }
    // The cache sizes change only while nothing is open.
    EXPECT_EQ(d_setpages(4, 1), 0);
    // The sizes asked for were 4 and 1, and both come out raised, to 8 and 2.
    EXPECT_EQ(dio_cache.main_pages, 8);
    EXPECT_EQ(dio_cache.log_pages, 2);
    ASSERT_EQ(d_open_db("s", "o", nullptr), 0);
    capture_engine_output();
    EXPECT_EQ(d_setpages(20, 4), -20);
    engine_errors();
    // Neither value is reported as an error: the call returns 0 and the limit stands at 8.
    for (int n : {0, 256}) {
        EXPECT_EQ(d_set_max_files(n, nullptr), 0);
        EXPECT_EQ(dbe_cur().max_files, 8);
    }
    // A second first open of a missing database leaves nothing open.
    capture_engine_output();
    // The database s is still open here. The failed call leaves no trace of it either, neither in
    // the count nor in the cache, so a first open gives up what was open before. That is why
    // d_open_more_db then finds nothing to join and returns -1.
    EXPECT_NE(d_open_db("nosuch", "o", nullptr), 0);
    engine_errors();
    EXPECT_EQ(dbe_cur().open_state, 0);
    EXPECT_EQ(dbe_cur().db_count, 0);
    EXPECT_FALSE(dio_cache.exists);
    capture_engine_output();
    EXPECT_EQ(d_open_more_db("s", nullptr), -1);
    engine_errors();
    // Environment settings fill only empty settings.
    setenv("DBLOG", "logs/", 1);
    setenv("DBUSERID", "bad-id", 1);
    dbe_cur().user_id.clear();
    capture_engine_output();
    EXPECT_EQ(d_open_db("s", "o", nullptr), -42);
    EXPECT_NE(engine_errors().find("KSTRL0477E"), std::string::npos);
    // There is no clear before this retry: the refused "bad-id" must not have stayed in user_id,
    // or the new value would be ignored.
    setenv("DBUSERID", "u1", 1);
    // The log name is the DBLOG prefix, the user id and ".log". The file itself is looked for
    // after d_begin_trans, so the directory has to exist by then.
    std::filesystem::create_directory(path("logs"));
    ASSERT_EQ(d_open_db("s", "o", nullptr), 0);
    EXPECT_EQ(dbe_cur().user_id, "u1");
    if (!dbe_config::single_user) {
        EXPECT_EQ(dbe_cur().log_name, "logs/u1.log");
        ASSERT_EQ(d_begin_trans("t", nullptr), 0);
        EXPECT_TRUE(std::filesystem::exists(path("logs/u1.log")));
        ASSERT_EQ(d_abort_trans(nullptr), 0);
    }
    // The environment belongs to the whole process, so these values would otherwise reach the
    // opens of later tests.
    unsetenv("DBLOG");
    unsetenv("DBUSERID");
}

TEST_F(OpenTest, RenamesAndMoreDatabases) {
    create_db();
    // Registered while open: refused without a report.
    EXPECT_EQ(d_renfile("s", 0, "other.d01", nullptr), -1);
    EXPECT_EQ(db_status, 0);
    ASSERT_EQ(d_close_db(nullptr), 0);
    std::filesystem::copy_file(path("s.d01"), path("moved.d01"));
    // Both calls name file 0 of s. The later one wins, as the name in files[0] shows after the
    // open.
    ASSERT_EQ(d_renfile("s", 0, "wrong.d01", nullptr), 0);
    ASSERT_EQ(d_renfile("s", 0, "moved.d01", nullptr), 0);
    ASSERT_EQ(d_open_db("s", "o", nullptr), 0);
    EXPECT_EQ(dbe_cur().files[0].name, path("moved.d01"));
    item_t r = item("x", 1);
    ASSERT_EQ(d_create_record(REC_ITEM, &r, nullptr, 0), 0);
    // A second database joins; closing it by number keeps the first.
    write_dict("b", kSchemaB);
    ASSERT_EQ(d_open_more_db("b", nullptr), 0);
    EXPECT_EQ(dbe_cur().db_count, 2);
    // Databases are numbered from 0 in the order they were opened, so 1 is b. The record made in s
    // must still be found afterwards.
    ASSERT_EQ(dbe_close_all(nullptr, 1), 0);
    EXPECT_EQ(dbe_cur().db_count, 1);
    EXPECT_EQ(dbe_cur().open_state, 2);
    ASSERT_EQ(d_first_of_type(REC_ITEM, nullptr, 0), 0);
    // Closing the only database by number closes everything.
    ASSERT_EQ(dbe_close_all(nullptr, 0), 0);
    EXPECT_EQ(dbe_cur().open_state, 0);
    EXPECT_FALSE(dio_cache.exists);
    // The file number is not checked here: registering file 5 returns 0, and the open is what
    // fails, with -36.
    ASSERT_EQ(d_renfile("s", 5, "x", nullptr), 0);
    capture_engine_output();
    EXPECT_EQ(d_open_db("s", "o", nullptr), -36);
    EXPECT_NE(engine_errors().find("KSTRL0317E"), std::string::npos);
    EXPECT_EQ(renfile_free_all(nullptr), 0);
}

TEST_F(OpenTest, ActivityFileFormsAndDamagedEntries) {
    if (dbe_config::single_user) GTEST_SKIP() << "no activity file in this build";
    create_db();
    ASSERT_EQ(d_close_db(nullptr), 0);
    // Created at the first open: five free entries, current magic.
    std::vector<uint8_t> b = read_file("kestrel.taf");
    ASSERT_EQ(b.size(), size_t(TAF_FILE_BYTES));
    EXPECT_EQ(le_get16(b.data()), uint16_t(TAF_MAGIC));
    // Entries start after a 14-byte header and are 1028 bytes apart, so entry 1 begins at 1042.
    // Each opens with a two-byte mark, 0xBEEF when intact.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(le_get16(&b[size_t(14 + i * 1028)]), 0xBEEF);
    auto put = [&](const std::vector<uint8_t> &v) {
        std::ofstream(path("kestrel.taf"), std::ios::binary)
            .write(reinterpret_cast<const char *>(v.data()), long(v.size()));
    };
    // A damaged entry is reported and skipped.
    put(taf_bytes(TAF_MAGIC, {"", "x.log"}, 1));
    testing::internal::CaptureStdout();
    ASSERT_EQ(d_open_db("s", "o", nullptr), 0);
    // Each read of the file reports it (the open reads it, then its check).
    std::string out = testing::internal::GetCapturedStdout();
    // With a start position of 0, rfind can match just at the beginning, so this checks that the
    // output starts with the warning. Entry 0 is empty but intact and must not be mentioned.
    EXPECT_EQ(out.rfind("KSTRL0534W Note:  TAF entry #1 is corrupt, skipping\n", 0), 0u);
    EXPECT_EQ(out.find("#0"), std::string::npos);
    ASSERT_EQ(d_close_db(nullptr), 0);
    // The mark of entry 1 is whole again, so a damaged entry does not stay damaged on disk after
    // an open and close.
    EXPECT_EQ(le_get16(&read_file("kestrel.taf")[14 + 1028]), 0xBEEF);
    // The old format reads with creation time 1 and is rewritten current.
    put(taf_bytes(TAF_MAGIC_OLD, {}));
    ASSERT_EQ(d_open_db("s", "o", nullptr), 0);
    EXPECT_EQ(dbe_cur().taf_created, 1);
    ASSERT_EQ(d_close_db(nullptr), 0);
    b = read_file("kestrel.taf");
    EXPECT_EQ(le_get16(b.data()), uint16_t(TAF_MAGIC));
    // The creation time follows the two-byte magic, and the 1 given to an old file is what gets
    // written back.
    EXPECT_EQ(le_get32(b.data() + 2), 1u);
    // A journalled file listing a log cannot be replayed without the lock
    // manager; mode c does not look.
    put(taf_bytes(TAF_MAGIC_JOURNAL, {"kestrel.log"}));
    capture_engine_output();
    EXPECT_EQ(d_open_db("s", "o", nullptr), -920);
    EXPECT_NE(engine_errors().find(
                  "KSTRL0098E *** KESTRLDB database error -920 - no lock manager is installed: "
                  "Roll forward recovery needed may be needed"),
              std::string::npos);
    EXPECT_EQ(dbe_cur().open_state, 0);
    EXPECT_EQ(d_open_db("s", "c", nullptr), 0);
    // Removing a name that is not listed changes nothing.
    EXPECT_EQ(taf_remove_entry("other.log"), 0);
    // The listed log is still in entry 0, so neither the refused open nor the one in mode c
    // dropped it.
    EXPECT_EQ(taf_entry_name(0), "kestrel.log");
}

// A new file limit closes every file of the task, the activity file too;
// the next transaction opens it again.
TEST_F(OpenTest, NewFileLimitClosesTheActivityFileToo) {
    if (dbe_config::single_user) GTEST_SKIP() << "no activity file in this build";
    create_db();
    item_t r = item("x", 1);
    ASSERT_EQ(d_create_record(REC_ITEM, &r, nullptr, 0), 0);
    const dbe_task &t = dbe_cur();
    // This copy of the descriptor number is kept because t is a reference, and t.taf_fd turns to
    // -1 once the file is closed.
    const int taf = t.taf_fd;
    ASSERT_GE(taf, 0);
    ASSERT_EQ(d_set_max_files(4, nullptr), 0);
    EXPECT_EQ(t.taf_fd, -1);
    // This has to come before the next transaction, which opens files again and could be given the
    // same number.
    EXPECT_EQ(fcntl(taf, F_GETFD), -1);  // the descriptor is closed
    for (const dbe_file_row &f : t.files) EXPECT_NE(f.status, 'o') << f.name;
    ASSERT_EQ(d_begin_trans("t", nullptr), 0);
    EXPECT_GE(t.taf_fd, 0);
    r = item("y", 2);
    ASSERT_EQ(d_create_record(REC_ITEM, &r, nullptr, 0), 0);
    ASSERT_EQ(d_commit_trans(nullptr), 0);
    ASSERT_EQ(d_close_db(nullptr), 0);
}

TEST_F(OpenTest, ActivityFileWaitForAFreeEntryIsBounded) {
    create_db();
    // Five adds with no removal fill the table, so the sixth has nothing to wait for and must give
    // up with DBE_E_TAF instead of hanging.
    for (int i = 0; i < 5; ++i) ASSERT_EQ(taf_add(("l" + std::to_string(i)).c_str()), 0);
    capture_engine_output();
    EXPECT_EQ(taf_add("sixth"), DBE_E_TAF);
    std::string err = engine_errors();
    const std::string &out = captured_stdout();
    EXPECT_NE(out.find("All 5 TAF entries are in use, waiting"), std::string::npos);
    EXPECT_NE(err.find("KSTRL0290E"), std::string::npos);
    // Another descriptor of the same file cannot take the byte lock meanwhile.
    int fd = dbe_fio_open(path("kestrel.taf").c_str(), DBE_FIO_READ | DBE_FIO_WRITE);
    ASSERT_GE(fd, 0);
    // The holder is in the same process, so the test relies on byte locks that conflict between
    // two descriptors and not just between processes.
    ASSERT_EQ(dbe_fio_lock(fd, 0, TAF_LOCK_BYTES), 0);
    // A low retry limit makes the blocked removal fail soon with -906. Once fd is closed its lock
    // is gone, and the same removal succeeds.
    ASSERT_EQ(d_set_taf_retries(1, 3, nullptr), 0);
    capture_engine_output();
    EXPECT_EQ(taf_remove_entry("l0"), -906);
    EXPECT_NE(engine_errors().find("taf lock failed"), std::string::npos);
    dbe_fio_close(fd);
    EXPECT_EQ(taf_remove_entry("l0"), 0);
    EXPECT_EQ(taf_entry_name(0), "");
}

// The file gate is asked about the dictionary (read only) and about each
// data file at every open of it, the engine's opens again after it closed
// the file included; a refusal fails the call with -905 and EACCES.
struct gate_log {
    std::string dir;
    std::set<std::string> seen;
    // Compared with the bare file name, without the ":w" that seen adds for a file asked about as
    // written.
    std::string refused;
};

// The gate is handed a descriptor and no name, so the file is recognised by matching its inode
// number with the two known files. The number alone tells them apart because they lie in one
// directory. Other files are noted as "?", and returning false refuses the open.
bool note_file(void *ctx, int fd, bool written) {
    auto *g = static_cast<gate_log *>(ctx);
    struct stat st {}, named {};
    if (fstat(fd, &st) != 0) return false;
    std::string name = "?";
    for (const char *n : {"s.dbd", "s.d01"})
        if (stat((g->dir + "/" + n).c_str(), &named) == 0 && named.st_ino == st.st_ino) name = n;
    g->seen.insert(name + (written ? ":w" : ""));
    return name != g->refused;
}

TEST_F(OpenTest, TheFileGateIsAskedAtEveryOpenOfADatabaseFile) {
    const item_t r = item("a", 1);
    db_address a = create_closed_with(r);
    // The engine is given the address of this local, so the gate is taken out again before the
    // test ends.
    gate_log g{dir_, {}, ""};
    ASSERT_EQ(d_set_file_gate(note_file, &g, nullptr), 0);
    ASSERT_EQ(d_open_db("s", "o", nullptr), 0);
    // Opening the database touches just the dictionary. The data file is opened by the first read,
    // and is asked about as written even though nothing is stored.
    EXPECT_EQ(g.seen, std::set<std::string>{"s.dbd"});
    item_t back{};
    ASSERT_EQ(d_set_current_address(&a, nullptr, 0), 0);
    ASSERT_EQ(d_read_record(&back, nullptr, 0), 0);
    EXPECT_EQ(g.seen, (std::set<std::string>{"s.dbd", "s.d01:w"}));
    // Closed by the engine and out of the cache: the next read opens the
    // file again, and the gate decides.
    g.seen.clear();
    g.refused = "s.d01";
    // Both calls are needed: the new limit closes the file, and the discard drops its cached
    // pages. With the page still cached the read could succeed without an open, and the gate would
    // not be asked.
    ASSERT_EQ(d_set_max_files(8, nullptr), 0);
    ASSERT_EQ(dio_discard_task_pages(), 0);
    capture_engine_output();
    EXPECT_EQ(d_read_record(&back, nullptr, 0), DBE_E_OPEN_FILE);
    EXPECT_NE(engine_errors().find("s.d01: Permission denied"), std::string::npos);
    EXPECT_EQ(g.seen, std::set<std::string>{"s.d01:w"});
    // d_judge_files asks about every data file, open or not.
    capture_engine_output();
    EXPECT_EQ(d_judge_files(nullptr), DBE_E_OPEN_FILE);
    engine_errors();
    g.refused.clear();
    ASSERT_EQ(d_judge_files(nullptr), 0);
    // Clearing between two successful calls shows that the second one asks again, although nothing
    // changed since the first.
    g.seen.clear();
    ASSERT_EQ(d_judge_files(nullptr), 0);
    EXPECT_EQ(g.seen, std::set<std::string>{"s.d01:w"});
    // The earlier refusal must not stick: once the gate agrees, the same current record can be
    // read again and matches what was stored.
    ASSERT_EQ(d_read_record(&back, nullptr, 0), 0);
    EXPECT_EQ(std::memcmp(&back, &r, sizeof r), 0);
    ASSERT_EQ(d_close_db(nullptr), 0);
    ASSERT_EQ(d_set_file_gate(nullptr, nullptr, nullptr), 0);
}

}  // namespace
