/*
 * Checks how dictionaries are loaded into the task tables, joined with one another, released and
 * refused when their contents do not fit together. Most tests write a dictionary through the
 * fixture or the dbd_ functions, open it, and then read the rows or the status and error text. The
 * tables live in the task that dbe_cur() returns, so tests that open repeatedly release them
 * between rounds. Damage is applied in two ways: as raw bytes at computed file offsets, or as
 * changed rows in a parsed schema that is then written out.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "lib/db/engine/dbe_filelayout.h"

#include "lib/db/engine/dbe_open.h"
#include "lib/db/engine/dbe_record.h"
#include "lib/db/engine/dbe_slots.h"
#include "lib/db/engine/dbe_status.h"
#include "lib/db/engine/tests/support/dbe_fixture.h"

namespace {

class DictTest : public DbeTest {};

// Rows of all open databases share one set of tables, so b's row numbers are its own numbers plus
// a's row counts. Releasing a must subtract the same amounts again. For example, b's first field
// names record 1 in its own numbering, 1 + 2 = 3 while joined, and 1 again after the release.
TEST_F(DictTest, JoinRebasesSecondDatabaseAndReleaseBringsItBack) {
    write_dict("a", kSchemaA);
    write_dict("b", kSchemaB);
    ASSERT_EQ(open("a;b"), 0);
    dbe_task &t = dbe_cur();
    ASSERT_EQ(t.db_count, 2);
    const dbe_db_entry &b = t.dbs[1];
    // a: 2 files, 2 records, 4 fields, 1 set, 1 member, 1 sort, 2 keys.
    EXPECT_EQ(b.first[DBT_FILE], 2);
    EXPECT_EQ(b.first[DBT_RECORD], 2);
    EXPECT_EQ(b.first[DBT_FIELD], 4);
    EXPECT_EQ(b.first[DBT_SET], 1);
    EXPECT_EQ(b.first[DBT_MEMBER], 1);
    EXPECT_EQ(b.first[DBT_SORT], 1);
    EXPECT_EQ(b.first[DBT_KEY], 2);
    // Key fields are numbered separately from key rows. Here both bases are 2, but first_key_field
    // shifts key_number, while first[DBT_KEY] shifts references to rows of the key table.
    EXPECT_EQ(b.first_key_field, 2);
    ASSERT_EQ(t.files.size(), 5u);  // four files and the log row
    EXPECT_EQ(t.files[2].name, path("b.d01"));
    const dbe_record_row &item = t.records[3];
    EXPECT_EQ(item.file, 2);
    EXPECT_EQ(item.first_field, 4);
    const dbe_field_row &id = t.fields[4];
    EXPECT_EQ(id.record, 3);
    EXPECT_EQ(id.key_file, 3);
    EXPECT_EQ(id.key_number, 2);
    // Row 6 is b's own field 2, after a's four fields. For a type 'k' field, offset is a key row
    // number and so moves with the join, from 0 to 2. In an ordinary field it is a byte position
    // in the record.
    const dbe_field_row &ck = t.fields[6];
    EXPECT_EQ(ck.type, 'k');
    EXPECT_EQ(ck.offset, 2);      // first key row
    EXPECT_EQ(ck.key_number, 3);
    EXPECT_EQ(t.sets[1].owner, 2);
    EXPECT_EQ(t.sets[1].first_member, 1);
    EXPECT_EQ(t.members[1].record, 3);
    EXPECT_EQ(t.members[1].first_sort, 1);
    EXPECT_EQ(t.sorts[1].field, 4);
    EXPECT_EQ(t.sorts[1].set, 1);
    EXPECT_EQ(t.keys[2].compound_field, 6);
    EXPECT_EQ(t.keys[2].component_field, 4);
    EXPECT_EQ(t.keys[3].component_field, 5);
    // The first database of the open is selected, its system record current.
    EXPECT_EQ(t.selected_db, 0);
    EXPECT_EQ(t.current_record, dbe_make_addr(0, 1));
    EXPECT_EQ(t.cur_owner[1], dbe_make_addr(0, 1));

    ASSERT_EQ(dict_release_tables(0), 0);
    // b now sits at index 0, so its entry is fetched again. The earlier reference was bound to
    // index 1 and must not be used past the release.
    const dbe_db_entry &b2 = t.dbs[0];
    for (int tb = 0; tb < DBT_COUNT; ++tb) EXPECT_EQ(b2.first[tb], 0) << tb;
    EXPECT_EQ(b2.first_key_field, 0);
    EXPECT_EQ(t.records[1].file, 0);
    EXPECT_EQ(t.records[1].first_field, 0);
    EXPECT_EQ(t.fields[0].record, 1);
    EXPECT_EQ(t.fields[0].key_file, 1);
    EXPECT_EQ(t.fields[0].key_number, 0);
    EXPECT_EQ(t.fields[2].offset, 0);
    EXPECT_EQ(t.sets[0].owner, 0);
    EXPECT_EQ(t.sets[0].first_member, 0);
    EXPECT_EQ(t.members[0].record, 1);
    EXPECT_EQ(t.sorts[0].field, 0);
    EXPECT_EQ(t.sorts[0].set, 0);
    EXPECT_EQ(t.keys[0].compound_field, 2);
    EXPECT_EQ(t.keys[1].component_field, 1);
    // What remains is b's two files plus the log row.
    EXPECT_EQ(t.files.size(), 3u);
}

// Shared by the callback and the test, because the callback is a plain function and has no other
// place to leave what it received. It must be cleared before a run whose calls are counted.
std::vector<std::pair<int32_t, std::string>> calls;
void record_call(int32_t code, const char *text) { calls.emplace_back(code, text); }

TEST_F(DictTest, WrongVersionByteFailsWithEngineLineOrCallback) {
    write_dict("a", kSchemaA);
    {
        std::fstream f(path("a.dbd"), std::ios::in | std::ios::out | std::ios::binary);
        // Byte 5 is the last of the six version bytes that start a dictionary, "V3.00" followed by
        // 0x1A. Changing only this one shows that the whole mark is compared.
        f.seekp(5);
        f.put('\x1B');
    }
    // An arbitrary value set before the open, so that the later check can tell whether the failing
    // open and its error output leave errno as the caller had it.
    errno = 1234;
    capture_engine_output();
    EXPECT_EQ(open("a"), -21);
    std::string err = engine_errors();
    EXPECT_EQ(err, "KSTRL0457E *** KESTRLDB database error -21 - incompatible dictionary file\n");
    EXPECT_EQ(errno, 1234);
    EXPECT_EQ(db_status, -21);

    dict_release_tables(-1);
    calls.clear();
    ASSERT_EQ(d_set_error_callback(record_call, nullptr), 0);
    capture_engine_output();
    EXPECT_EQ(open("a"), -21);
    const std::string line = engine_errors();
    // With a callback set, the expected result depends on the build. A single-user build still
    // prints the line and makes no call, so the test ends here. Otherwise nothing is printed, and
    // the callback gets the code and the bare text without the line's prefix.
    if (dbe_config::single_user) {
        // No callback in this build: the line stays on standard output.
        EXPECT_EQ(captured_stdout(),
                  "KSTRL0457E *** KESTRLDB database error -21 - incompatible dictionary file\n");
        EXPECT_TRUE(calls.empty());
        return;
    }
    EXPECT_EQ(line, "");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].first, -21);
    EXPECT_EQ(calls[0].second, "incompatible dictionary file");
    EXPECT_EQ(errno, 1234);
}

TEST_F(DictTest, BadDictionariesFailCleanly) {
    // The bytes overwrite the dictionary from offset on, and a nonzero cut then shortens the file
    // to that many bytes. Numbers are 16-bit, low byte first. For example, 2122 + 20 + 14 = 2156
    // is the offset member of the second field row, and {97, 0} sets it to 97.
    struct Case { const char *what; size_t offset; std::vector<uint8_t> bytes; size_t cut; };
    // Counts at 8..20; the first file row at 22; its type at 22 + 1029.
    std::vector<Case> cases = {
        {"negative record count", 10, {0xFF, 0xFF}, 0},
        {"truncated tables", 0, {}, 1000},
        {"record file out of range", 22 + 2 * 1038, {9, 0}, 0},
        {"unknown file type", 22 + 1029, {'x'}, 0},
        {"slots larger than page", 22 + 1030, {0xFF, 0x00}, 0},
        // Records at 2098, fields at 2122, the set at 2202, the member at 2214.
        // C entries of L bytes fit a 512-byte page, the trailing child does not.
        {"key node without room for its trailing child", 22 + 1038 + 1030,
         dbe_lay::link_bytes == 8 ? std::vector<uint8_t>{10, 0, 50, 0}
                                  : std::vector<uint8_t>{11, 0, 46, 0}, 0},
        {"field beyond its slot", 2122 + 20 + 14, {97, 0}, 0},
        {"key longer than its entry", 2122 + 3 * 20 + 2, {31, 0}, 0},
        {"owner block beyond its slot", 2202 + 4, {90, 0}, 0},
        {"member block beyond its slot", 2214 + 2, {90, 0}, 0},
    };
    for (const Case &c : cases) {
        write_dict("a", kSchemaA);
        {
            // Opening for both input and output keeps the existing contents. With output alone the
            // file would be emptied, and the case would no longer test its one damaged value.
            std::fstream f(path("a.dbd"), std::ios::in | std::ios::out | std::ios::binary);
            f.seekp(long(c.offset));
            f.write(reinterpret_cast<const char *>(c.bytes.data()), long(c.bytes.size()));
        }
        // Zero means no cut. A length of 1000 ends inside the first file row, which runs from 22
        // to 1060, so the header is whole but the tables are not.
        if (c.cut) std::filesystem::resize_file(path("a.dbd"), c.cut);
        capture_engine_output();
        int32_t st = open("a");
        std::string err = engine_errors();
        EXPECT_TRUE(st == -21 || st == -914) << c.what << ": " << st;
        EXPECT_NE(err, "") << c.what;
        dict_release_tables(-1);
        dbe_cur().first_new_db = 0;
    }
}

// A record whose data starts at 20 (the first field's key would be read
// from before a caller's buffer when its offset is below that), and a
// stamped member record of the set.
const char *const kBoundsSchema = R"(
file f.d01 d 512 4 100
file f.k01 k 512 10 40
record fsys f.d01 34 34 system
record obj f.d01 60 20
field name c 16 20 key=u:f.k01
field size l 4 36
field tag c 4 40 key=d:f.k01 optkey=1
compound nk d f.k01 20 name:0 size:16:d
record other f.d01 80 42 timestamped
field o l 4 42
field p c 8 46
set others n fsys 10
member other 18 o
)";

// Damages rows by meaning instead of by byte position. Each case breaks one relation between rows
// or one bound: moving the 4-byte field size to offset 58, for instance, makes it end at 62 in a
// record of length 60.
TEST_F(DictTest, FieldsKeysAndSetsOutsideTheirRecordsAreRefused) {
    // Fields 0 name, 1 size, 2 tag, 3 nk, 4 o, 5 p; records 0 fsys, 1 obj, 2 other.
    struct Case { const char *what; void (*damage)(dbe_dictionary &); };
    const Case cases[] = {
        {"field before its record's data offset", [](dbe_dictionary &d) { d.fields[0].offset = 0; }},
        {"field past its record's length", [](dbe_dictionary &d) { d.fields[1].offset = 58; }},
        {"optional key bit inside the data", [](dbe_dictionary &d) { d.records[1].data_offset = DBE_SLOT_STAMPS; }},
        {"number shorter than its elements", [](dbe_dictionary &d) { d.fields[1].dims[0] = 2; }},
        {"negative dimension", [](dbe_dictionary &d) { d.fields[0].dims[0] = -1; }},
        {"owner block inside the owner's data", [](dbe_dictionary &d) { d.sets[0].owner_offset = 30; }},
        {"member block over the slot header", [](dbe_dictionary &d) { d.members[0].offset = 4; }},
        {"compound component of another record", [](dbe_dictionary &d) { d.keys[1].component_field = 4; }},
        {"compound key after the fields of another record", [](dbe_dictionary &d) { d.fields[3].record = 2; }},
        {"field of another record in a record's fields", [](dbe_dictionary &d) { d.fields[1].record = 2; }},
        {"sort field of another record", [](dbe_dictionary &d) { d.sorts[0].field = 1; }},
    };
    dbd_schema sound;
    std::string err;
    ASSERT_TRUE(dbd_parse_text(kBoundsSchema, sound, &err)) << err;
    write_dict("f", kBoundsSchema);
    // The undamaged schema has to open first. Otherwise the refusals below could come from the
    // schema itself and not from the damage.
    ASSERT_EQ(open("f"), 0);
    dict_release_tables(-1);
    dbe_cur().first_new_db = 0;
    for (const Case &c : cases) {
        // Works on a copy, so damage from one case does not carry over into the next.
        dbd_schema s = sound;
        c.damage(s.dict);
        // The same rows are judged twice, in memory by dbd_check and from disk by open. The writer
        // itself accepts damaged rows, which is what lets them reach the reader.
        EXPECT_NE(dbd_check(s.dict), "") << c.what;
        ASSERT_EQ(dbd_write_file(s, path("f.dbd"), &err), 0) << err;
        capture_engine_output();
        EXPECT_EQ(open("f"), -21) << c.what;
        EXPECT_NE(engine_errors().find("KSTRL0457E *** KESTRLDB database error -21"), std::string::npos)
            << c.what;
        dict_release_tables(-1);
        dbe_cur().first_new_db = 0;
    }
}

// A record row without fields (count -1) passes the check wherever its
// first field points; records of it are made and read without touching
// any field row.
TEST_F(DictTest, ARecordWithoutFieldsOwnsNoneWhereverItsFirstFieldPoints) {
    dbd_schema s;
    std::string err;
    ASSERT_TRUE(dbd_parse_text(kBoundsSchema, s, &err)) << err;
    s.dict.records[2].field_count = -1;
    // There are six field rows, 0 to 5. So -5 and 1000 lie outside the table, while 0 is a real
    // row that belongs to record 1.
    for (int first : {-5, 1000, 0}) {
        SCOPED_TRACE(first);
        s.dict.records[2].first_field = first;
        EXPECT_EQ(dbd_check(s.dict), "");
        ASSERT_EQ(dbd_write_file(s, path("f.dbd"), &err), 0) << err;
        ASSERT_EQ(open("f"), 0);
        ASSERT_EQ(d_init_database(nullptr, 0), 0);
        // 80 bytes is the length of record 2 in the schema, so the buffer covers the whole record.
        std::vector<uint8_t> buf(80, 0x5a);
        EXPECT_EQ(d_create_record(DBE_RECORD_BASE + 2, buf.data(), nullptr, 0), 0);
        EXPECT_EQ(d_read_record(buf.data(), nullptr, 0), 0);
        d_close_db(nullptr);
    }
}

TEST_F(DictTest, DatabaseNamesAndDirectories) {
    // A database name may have up to 11 characters: abcdefghijk is accepted, and one more letter
    // gives -35. The directory part does not count towards this. It is split off after the last
    // slash and keeps that slash, and a name without one gets an empty directory.
    struct Case { const char *list; int32_t st; const char *name; const char *dir; };
    const Case cases[] = {
        {"/db/vob", 0, "vob", "/db/"},
        {"vob_db", 0, "vob_db", ""},
        {"abcdefghijkl", -35, "", ""},
        {"/x/abcdefghijkl", -35, "", ""},
        {"/x/abcdefghijk", 0, "abcdefghijk", "/x/"},
    };
    for (const Case &c : cases) {
        dict_release_tables(-1);
        capture_engine_output();
        EXPECT_EQ(dict_add_databases(c.list), c.st) << c.list;
        engine_errors();
        if (c.st == 0) {
            EXPECT_EQ(dbe_cur().dbs.back().name, c.name);
            EXPECT_EQ(dbe_cur().dbs.back().directory, c.dir);
        }
    }
    dict_release_tables(-1);
    EXPECT_EQ(dict_add_databases(std::string(1025, 'x').c_str()), -35);
}

TEST_F(DictTest, WriterAppendsNameSection) {
    dbd_schema s;
    std::string err;
    ASSERT_TRUE(dbd_parse_text(kSchemaA, s, &err)) << err;
    std::vector<uint8_t> b = dbd_encode(s);
    // Row counts in header order: files, records, fields, sets, members, sorts, keys. The name
    // section starts after all these rows, so its position follows from the counts alone.
    int16_t counts[DBT_COUNT] = {2, 2, 4, 1, 1, 1, 2};
    int64_t at = dbd_names_offset(counts);
    // Stops the test if the offset lies past the end, since the iterator arithmetic below would
    // then be undefined.
    ASSERT_LE(size_t(at), b.size());
    // One name per line: two records, four fields with the compound key nk among them, then the
    // set.
    EXPECT_EQ(std::string(b.begin() + at, b.end()), "sys\nobj\nname\nsize\nwhen\nnk\nobjs\n");
    EXPECT_EQ(std::string(b.begin(), b.begin() + 6), std::string("V3.00\x1A"));
    EXPECT_FALSE(dbd_parse_text("record r nofile 10 0\n", s, &err));
    EXPECT_EQ(err, "line 1: no file 'nofile'");
}

}  // namespace
