// The load session over hand-written dump directories, on a new database
// open without transactions: the states of each format and schema, the
// pseudo-transaction and the close, the progress texts cut to the
// caller's buffer, the schema of a dump directory, the well-known
// pre-pass over a whole pass 1, and the field readers' strings, bytes and
// oids.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "lib/db/api/db1.h"
#include "lib/db/api/db1_util.h"
#include "lib/db/core/db__cache.h"
#include "lib/db/dump/db__load.h"
#include "lib/db/dump/db__load_field.h"
#include "lib/db/api/db_open.h"
#include "lib/db/tests/support/db_fixture.h"
#include "lib/ks/hash.h"

namespace {

using db_test::call;
using db_test::stderr_of;

// Fixture run once per schema type S. SetUp builds a fresh database and an empty dump directory; a
// test writes its pass files, opens a session into s_ and steps it one slice at a time with
// more(). Both h_ and s_ belong to the fixture, and TearDown releases whatever the test left open.
template <class S>
class LoadSession : public ::testing::Test {
protected:
    void SetUp() override {
        // Each schema's instantiation has its own counter, so the schema and the process id in the
        // path keep the directories of different suites and parallel runs apart.
        static int serial = 0;
        base_ = db_test::host_root() + "/load" + std::to_string(S::schema) + "_" + std::to_string(getpid()) + "_" +
                std::to_string(serial++);
        std::filesystem::create_directories(base_ + "/db");
        std::filesystem::create_directories(base_ + "/dump");
        ASSERT_EQ(db_create_db_schema(nullptr, (base_ + "/db").c_str(), 0, S::schema), 0);
        ASSERT_EQ(db_open_db_no_trans(nullptr, (base_ + "/db").c_str(), 2, 512, 0, &h_), 0);
        // Two zero bytes take offsets 0 and 1, so the first real string a test appends sits at
        // offset 2.
        write("string_dump_file", std::string(2, '\0'));
    }
    void TearDown() override {
        // The session goes first because its close still works on h_. s_ is null here when a test
        // closed the session itself or did not open one.
        if (s_) EXPECT_EQ(call([&] { db__load_close(h_, &s_); }), 0);
        if (h_) {
            // The pseudo-transaction is a mark on the handle, so the mark is cleared by hand
            // before the database is closed.
            h_->trans_kind = 0;
            EXPECT_EQ(db_close_db(h_), 0);
        }
    }
    std::string dump() const { return base_ + "/dump"; }
    void write(const std::string &name, const std::string &bytes) {
        // The temporary stream is flushed and closed at the end of the statement, so the loader
        // sees the full bytes. It also truncates, which lets a test rewrite a file for its next
        // case.
        std::ofstream(dump() + "/" + name, std::ios::binary) << bytes;
    }
    // A dump whose pass files hold the header (format and schema in hex)
    // and the records given; pass 3 only when given.
    void files(const std::string &header, const std::string &p1, const std::string &p2,
               const char *p3 = nullptr) {
        // The header becomes the first record: "23 36" gives "[ 1 23 36 ]", format 35 and schema
        // 54 in decimal, and "27 50" gives format 39 and schema 80.
        write("pass1_dump_file", "[ 1 " + header + " ]\n" + p1);
        write("pass2_dump_file", p2);
        if (p3) write("pass3_dump_file", p3);
    }
    int open(int32_t requested) {
        int32_t dumped = 0;
        // s_ is set only when db__load_open returns; the result is the status from call, 0 on
        // success.
        return call([&] { s_ = db__load_open(h_, dump().c_str(), requested, &dumped); });
    }
    // One slice with a buffer of length: its result, *text its text.
    int more(int32_t length = 1024, std::string *text = nullptr, int32_t *done = nullptr) {
        // Filled with 'x' rather than zeros, so an empty text shows that the loader wrote the
        // terminator itself.
        std::vector<char> buf(size_t(length) + 1, 'x');
        int32_t d = 0;
        const int r = call([&] { db__load_more(h_, s_, length, buf.data(), &d); });
        if (text) *text = buf.data();
        if (done) *done = d;
        return r;
    }
    db_handle_t *h_ = nullptr;
    db__load_t *s_ = nullptr;
    std::string base_;
};
// The tests below run once for each type in DbSchemas. Members need this-> because the fixture is
// a template base that depends on TypeParam.
TYPED_TEST_SUITE(LoadSession, DbSchemas);

// Header and end records only: 1, 5, 6, (7,) 8; the done flag only at 8.
TYPED_TEST(LoadSession, StatesOfHeaderOnlyDumps) {
    const bool s80 = TypeParam::schema == 80;
    if (s80) this->files("27 50", "[ 2 ]\n", "[ 2 ]\n", "[ 2 ]\n");
    else this->files("23 36", "[ 2 ]\n", "[ 2 ]\n");
    ASSERT_EQ(this->open(TypeParam::schema), 0);
    EXPECT_EQ(this->s_->state, DB__LOAD_START);
    EXPECT_EQ(this->s_->format, s80 ? 39 : 35);
    std::vector<int32_t> states;
    std::vector<std::string> texts;
    // The limit of 10 slices turns a load that does not report done into a failed comparison
    // instead of an endless loop.
    for (int32_t done = 0; !done && states.size() < 10;) {
        std::string text;
        ASSERT_EQ(this->more(1024, &text, &done), 0);
        states.push_back(this->s_->state);
        texts.push_back(text);
    }
    if (s80) {
        EXPECT_EQ(states, (std::vector<int32_t>{5, 6, 7, 8}));
        // The first slice starts the pseudo-transaction and has no text. The closing "[ 2 ]"
        // record counts as an action in passes 2 and 3, hence 1, while pass 1 counts events and
        // finds 0.
        EXPECT_EQ(texts, (std::vector<std::string>{"", "0 events loaded.", "1 pass 2 actions performed.",
                                                   "1 pass 3 actions performed."}));
    } else {
        // With no pass 3 in this dump, pass 2 leads straight to the end state 8.
        EXPECT_EQ(states, (std::vector<int32_t>{5, 6, 8}));
    }
}

// The pseudo-transaction marks the handle without the engine; the close
// of an open one aborts it, after the end there is nothing to abort.
TYPED_TEST(LoadSession, ThePseudoTransactionAndTheClose) {
    // Format 26 is given here without a pass 3 file, unlike the format 27 dump of the test above.
    const char *header = TypeParam::schema == 80 ? "26 50" : "23 36";
    // Both rounds use the same handle and expect the same marks, so the second round also shows
    // that the close after an abort leaves the handle ready for another load.
    for (bool finish : {false, true}) {
        SCOPED_TRACE(finish);
        this->files(header, "[ 2 ]\n", "[ 2 ]\n");
        ASSERT_EQ(this->open(TypeParam::schema), 0);
        ASSERT_EQ(this->more(), 0);
        ASSERT_EQ(this->s_->state, DB__LOAD_PASS1);
        db_handle_t *h = this->h_;
        EXPECT_EQ(h->activity, 1);
        EXPECT_EQ(h->trans_kind, 2);
        EXPECT_EQ(h->trans_area, 1);
        EXPECT_EQ(h->lock_char, 'i');
        EXPECT_EQ(h->trans_timeout, 240);
        EXPECT_EQ(h->trans_id, 1);
        EXPECT_EQ(h->deadman_countdown, 59);
        if (finish) {
            int32_t done = 0;
            while (!done) ASSERT_EQ(this->more(1024, nullptr, &done), 0);
            // Checked before the close: the last slice has already ended the pseudo-transaction by
            // itself.
            EXPECT_EQ(h->trans_kind, 0);
            EXPECT_EQ(h->lock_char, 'w');
        }
        EXPECT_EQ(call([&] { db__load_close(h, &this->s_); }), 0);
        // The close takes the address of the pointer and nulls it, so TearDown does not close the
        // session twice.
        EXPECT_EQ(this->s_, nullptr);
        EXPECT_EQ(h->trans_kind, 0);
        EXPECT_EQ(h->trans_area, 0);
        // An abort clears the lock character; the pseudo-transaction's end
        // leaves 'w'.
        EXPECT_EQ(h->lock_char, finish ? 'w' : 0);
    }
}

TYPED_TEST(LoadSession, TextsAreCutToTheBuffer) {
    this->files(TypeParam::schema == 80 ? "26 50" : "23 36", "[ 2 ]\n", "[ 2 ]\n");
    ASSERT_EQ(this->open(TypeParam::schema), 0);
    ASSERT_EQ(this->more(), 0);
    std::string text;
    // The length includes the terminator: of "0 events loaded." a buffer of 5 keeps four
    // characters, "0 ev", and a buffer of 1 keeps none.
    ASSERT_EQ(this->more(5, &text), 0);
    EXPECT_EQ(text, "0 ev");
    ASSERT_EQ(this->more(1, &text), 0);
    EXPECT_EQ(text, "");
}

TYPED_TEST(LoadSession, TheSchemaOfADumpDirectory) {
    // One complete header record is enough, even with no end record after it: hex 50 gives 80 and
    // hex 36 gives 54. A cut header, another record kind, a missing or non-hex schema and an empty
    // file all give 0.
    struct {
        const char *pass1;
        int32_t schema;
    } cases[] = {
        {"[ 1 27 50 ]\n", 80}, {"[ 1 23 36 ]\n[ 2 ]\n", 54}, {"[ 1 27 50", 0}, {"[ 2 ]\n", 0},
        {"[ 1 27 ]\n", 0},     {"", 0},                       {"[ 1 27 zz ]\n", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.pass1);
        this->write("pass1_dump_file", c.pass1);
        EXPECT_EQ(db__load_get_schema_version(this->dump().c_str()), c.schema);
    }
    // The exported schema query of a directory without a database asks
    // the loader.
    this->write("pass1_dump_file", "[ 1 27 50 ]\n");
    // Starting from -1 shows that both results are written. The current schema is 80 in both runs,
    // whatever schema the fixture's own database has.
    int32_t in_dir = -1, current = -1;
    EXPECT_EQ(db_get_schema_version(nullptr, this->dump().c_str(), &in_dir, &current), 0);
    EXPECT_EQ(in_dir, 80);
    EXPECT_EQ(current, 80);
    std::filesystem::remove(this->dump() + "/pass1_dump_file");
    int32_t schema = -1;
    // A missing file also gives 0, like a malformed one, but with a message on stderr.
    const std::string err = stderr_of([&] { schema = db__load_get_schema_version(this->dump().c_str()); });
    EXPECT_EQ(schema, 0);
    EXPECT_NE(err.find("Unable to open file \"" + this->dump() + "/pass1_dump_file\""), std::string::npos) << err;
}

// The well-known pre-pass of a project VOB reads the whole of pass 1: a
// block of well-known records longer than any window from the end, a pass
// 1 under 4001 bytes, and one without them.
TYPED_TEST(LoadSession, TheWellKnownPrePassReadsAllOfPass1) {
    if (TypeParam::schema != 80) GTEST_SKIP() << "the pre-passes load into schema 80";
    const std::string vob = "1.0.0.00000000000000aa";
    // Gives a distinct oid per i: 10 becomes "10a.0.0.000000000000000a". Two hex digits hold i up
    // to 255, enough for the 200 filler records.
    auto oid = [](int i) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%x.0.0.00000000000000%02x", 0x100 + i, i);
        return std::string(buf);
    };
    struct {
        const char *what;
        int wk;
        int filler;
    } cases[] = {{"a long block", 87, 200}, {"a short file", 2, 0}, {"none", 0, 10}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::string p1 = "[ 4 1 " + vob + " 1 0 20000 ]\n";
        for (int i = 0; i < c.filler; ++i) p1 += "[ 4 " + std::to_string(i + 2) + " " + oid(i) + " 5 0 0 ]\n";
        // The numbers i + 1 differ, so each record must become its own entry in the cache counted
        // below.
        for (int i = 0; i < c.wk; ++i) p1 += "[ e " + std::to_string(i + 1) + " " + oid(i) + " ]\n";
        p1 += "[ 2 ]\n";
        this->files("23 36", p1, "[ 2 ]\n");
        // These guard the premise of the cases, so that an edit to the record text cannot quietly
        // move a file to the other side of the size it stands for.
        if (c.wk == 2) ASSERT_LE(p1.size(), 4001u);
        if (c.wk == 87) ASSERT_GT(p1.size(), 8000u);
        // A schema 54 dump loaded into schema 80 is what brings in the pre-passes. The first slice
        // opens the pseudo-transaction, the second reaches the well-known pre-pass, and the third
        // runs it whole.
        ASSERT_EQ(this->open(80), 0);
        ASSERT_EQ(this->more(), 0);
        // Captures what the pre-pass prints. A failed ASSERT leaves only the lambda, so the state
        // is asserted again after it.
        db_test::stdout_of([&] {
            ASSERT_EQ(this->more(), 0);
            ASSERT_EQ(this->s_->state, DB__LOAD_WK_PREPASS);
            ASSERT_EQ(this->more(), 0);
        });
        ASSERT_EQ(this->s_->state, DB__LOAD_TYPE_PREPASS);
        int entries = 0;
        // The cache is not created when pass 1 has no well-known records, so a null pointer stands
        // for zero entries.
        if (this->s_->wk_cache) {
            void *cursor = nullptr;
            const void *key = nullptr;
            void *data = nullptr;
            while (hash_flen_next(this->s_->wk_cache, &cursor, &key, &data)) ++entries;
        }
        EXPECT_EQ(entries, c.wk);
        EXPECT_EQ(this->s_->wk_cache == nullptr, c.wk == 0);
        // Closed inside the loop, in the middle of the load, because the next case opens a new
        // session on the same handle.
        ASSERT_EQ(call([&] { db__load_close(this->h_, &this->s_); }), 0);
    }
}

// ---- field readers ----

TYPED_TEST(LoadSession, StringsFromTheStringFile) {
    const std::string long_text(20000, 'q');
    std::string strings(2, '\0');
    strings += "abc";
    strings += '\0';
    // The offset is 6: two zero bytes, "abc" and its terminator come before the long text.
    const uint64_t long_at = strings.size();
    strings += long_text;
    strings += '\0';
    this->write("string_dump_file", strings);
    this->files(TypeParam::schema == 80 ? "26 50" : "23 36", "[ 2 ]\n", "[ 2 ]\n");
    ASSERT_EQ(this->open(TypeParam::schema), 0);
    db__load_t *s = this->s_;
    // A non-null start value, so the null expected for offset 0 must come from the call. Offset 0
    // reads as an empty string but duplicates as null.
    char *dup = reinterpret_cast<char *>(1);
    ASSERT_EQ(call([&] {
        db__load_get_str(s, 0);
        dup = db__load_dup_str(s, 0);
    }), 0);
    EXPECT_STREQ(s->str_buf, "");
    EXPECT_EQ(dup, nullptr);
    ASSERT_EQ(call([&] { dup = db__load_dup_str(s, 2); }), 0);
    EXPECT_STREQ(dup, "abc");
    ASSERT_EQ(call([&] { db__load_get_str(s, long_at); }), 0);
    EXPECT_EQ(std::string(s->str_buf), long_text);
    // The text needs 20001 bytes with its terminator, more than 0x4000 (16384), so the buffer has
    // grown to 32768.
    EXPECT_EQ(s->str_buf_size, 0x8000);
    // The second fetch of an offset comes from the cache.
    uint32_t used = 0, largest = 0;
    int32_t entries = 0, lookups = 0, hits = 0;
    db__cache_stats(s->str_cache, &used, &largest, &entries, &lookups, &hits);
    // Earlier fetches may have counted hits, so the difference is compared. Offset 2 was read
    // before by db__load_dup_str, which shows that both readers share the cache.
    const int32_t hits_before = hits;
    ASSERT_EQ(call([&] { db__load_get_str(s, 2); }), 0);
    db__cache_stats(s->str_cache, &used, &largest, &entries, &lookups, &hits);
    EXPECT_EQ(hits, hits_before + 1);
    EXPECT_STREQ(s->str_buf, "abc");
    // An offset the file cannot serve: message 20, then 34.
    std::string err;
    err = stderr_of([&] { EXPECT_EQ(call([&] { db__load_get_str(s, strings.size() + 5); }), 1); });
    EXPECT_NE(err.find("Unable to read file \"string_dump_file\""), std::string::npos) << err;
    EXPECT_NE(err.find("Error while processing dump record #1 in \"pass1_dump_file\""), std::string::npos) << err;
}

TYPED_TEST(LoadSession, EscapedBytes) {
    // The cases fit a byte-wise complement: fe gives 01 and ff gives 00. Byte 01 is an escape,
    // with 01 02 for ff and 01 01 for fe, whose complements would be the terminator and the escape
    // itself. A nonzero length must equal the decoded count, so 3 or 5 bytes fail against 4;
    // length 0 accepts any count.
    struct {
        std::string text;
        uint32_t length;
        bool ok;
        std::string bytes;
    } cases[] = {
        {"\x01\x02", 1, true, "\xff"},     {"\x01\x01", 1, true, "\xfe"}, {"\xff", 1, true, std::string(1, '\0')},
        {"\x01\x03", 1, false, ""},        {"\xfe\xfe\xfe", 4, false, ""}, {"\xfe\xfe\xfe\xfe\xfe", 4, false, ""},
        {"\xfe\xfe\xfe", 0, true, "\x01\x01\x01"}, {"", 0, true, ""},
    };
    std::string strings(2, '\0');
    std::vector<uint64_t> at;
    for (const auto &c : cases) {
        at.push_back(strings.size());
        strings += c.text;
        strings += '\0';
    }
    this->write("string_dump_file", strings);
    this->files(TypeParam::schema == 80 ? "26 50" : "23 36", "[ 2 ]\n", "[ 2 ]\n");
    ASSERT_EQ(this->open(TypeParam::schema), 0);
    // One session serves all the cases, so the good ones at the end also show that a failed decode
    // leaves it usable.
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        uint8_t *out = nullptr;
        uint32_t n = 0;
        std::string err = stderr_of([&] {
            EXPECT_EQ(call([&] { out = db__load_get_bytes(this->s_, at[i], cases[i].length, &n); }), cases[i].ok ? 0 : 1);
        });
        if (!cases[i].ok) {
            EXPECT_NE(err.find("Cannot read/decode dump record #1 in \"pass1_dump_file\""), std::string::npos) << err;
            continue;
        }
        // An empty text still gives a non-null pointer with count 0; null is kept for offset 0,
        // where even a wanted length of 3 is no error.
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(out), n), cases[i].bytes);
    }
    uint8_t *none = reinterpret_cast<uint8_t *>(1);
    EXPECT_EQ(call([&] { none = db__load_get_bytes(this->s_, 0, 3); }), 0);
    EXPECT_EQ(none, nullptr);
}

// Oid fields: the null oid is dbid 0 without a lookup; an object the
// database does not hold ends the load with 33 (status 2) and 34.
TYPED_TEST(LoadSession, ObjectFields) {
    this->files(TypeParam::schema == 80 ? "26 50" : "23 36", "[ 4 0.0.0.0000000000000000 5.0.0.0000000000000005 x ]\n[ 2 ]\n",
                "[ 2 ]\n");
    ASSERT_EQ(this->open(TypeParam::schema), 0);
    ASSERT_EQ(this->more(), 0);  // the pseudo-transaction
    db__load_t *s = this->s_;
    int32_t kind = 0;
    // Advances the reader by hand from the header to record 2, in place of a slice. The session's
    // own record number must follow, as the messages below name record #2.
    ASSERT_EQ(db__dump_in_next(s->current, &kind), 1);
    s->record_no = s->current->record_no;
    tbs_dbid_t d = 99;
    ASSERT_EQ(call([&] { d = db__load_read_obj(s); }), 0);
    EXPECT_EQ(d, 0u);
    std::string err = stderr_of([&] { EXPECT_EQ(call([&] { d = db__load_read_obj(s); }), 1); });
    EXPECT_NE(err.find("Unexpected error from database library (2) in \"lib/db/db__load\" line "), std::string::npos)
        << err;
    EXPECT_NE(err.find("Error while processing dump record #2 in \"pass1_dump_file\""), std::string::npos) << err;
    // The failed lookup had already consumed its field, so this read meets "x", which is no oid: a
    // decode error, not a database error.
    err = stderr_of([&] { EXPECT_EQ(call([&] { db__load_read_obj(s); }), 1); });
    EXPECT_NE(err.find("Cannot read/decode dump record #2 in \"pass1_dump_file\" at line "), std::string::npos)
        << err;
}

// The object map is bounded: once past its two tables an object it let go
// is found in the database (the same dbid), while one named in each
// table's life stays in the map.
TYPED_TEST(LoadSession, TheObjectMapIsBoundedAndLosesNoObject) {
    this->files(TypeParam::schema == 80 ? "26 50" : "23 36", "[ 2 ]\n", "[ 2 ]\n");
    ASSERT_EQ(this->open(TypeParam::schema), 0);
    ASSERT_EQ(this->more(), 0);  // the pseudo-transaction
    db__load_t *s = this->s_;
    // Replaces the session's map with a small one, so that 3000 objects overflow its bound of
    // 1024.
    s->oid_map = db__load_oid_map(1024);
    std::vector<tbs_oid_t> oids;
    std::vector<tbs_dbid_t> dbids;
    for (uint32_t i = 0; i < 3000; ++i) {
        tbs_oid_t o{};
        o.time_low = 0x1000 + i;
        o.time_mid = 0x77;
        o.node[2] = 0x3c;
        tbs_dbid_t d = 0;
        // The objects are really created, because an oid dropped from the map can be resolved only
        // through the database.
        ASSERT_EQ(db_obj_create(this->h_, &o, 5, nullptr, 0, 0, nullptr, &d), 0) << i;
        ASSERT_EQ(call([&] { db__load_note_obj(s, o, d); }), 0);
        oids.push_back(o);
        dbids.push_back(d);
        // Naming the first object every 100 inserts, a small part of the bound, keeps carrying it
        // into the newer table.
        if (i % 100 == 0) {
            tbs_dbid_t first = 0;
            ASSERT_EQ(call([&] { first = db__load_dbid_of(s, oids[0], "test", 1); }), 0);
            EXPECT_EQ(first, dbids[0]);
        }
    }
    EXPECT_LE(s->oid_map.count(), 1024u);
    EXPECT_NE(s->oid_map.find(oids[0]), nullptr);
    // oids[1] was named once, at i = 1, and the 2998 objects after it pushed it out, while oids[0]
    // stayed.
    EXPECT_EQ(s->oid_map.find(oids[1]), nullptr);
    ASSERT_NE(s->oid_map.find(oids.back()), nullptr);
    EXPECT_EQ(*s->oid_map.find(oids.back()), dbids.back());
    // With at most 1024 of the 3000 in the map, at least 1976 must be found in the database, with
    // the same dbids as at their creation.
    for (size_t i = 0; i < oids.size(); ++i) {
        tbs_dbid_t d = 0;
        ASSERT_EQ(call([&] { d = db__load_dbid_of(s, oids[i], "test", 1); }), 0) << i;
        EXPECT_EQ(d, dbids[i]) << i;
    }
}

}  // namespace
