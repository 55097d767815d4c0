// The reader of a dictionary's name section (single-user builds).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "lib/db/engine/dbe_dictgen.h"
#include "lib/db/engine/dbe_dictnames.h"
#include "lib/db/engine/dbe_filelayout.h"
#include "lib/db/engine/dbe_open.h"
#include "lib/db/engine/dbe_slots.h"
#include "lib/db/engine/dbe_status.h"
#include "lib/db/engine/tests/support/dbe_open_fixture.h"

namespace {

#if ORVO_DBE_SINGLE_USER

// No sets.
const char *const kSchemaNoSets = R"(
file n.d01 d 512 4 60
record sys n.d01 10 10 system
record thing n.d01 30 10
field label c 16 10 dims=16
field weight l 4 26
)";

// set_array keeps apart what an empty sets vector cannot: no array at all, or an array with no
// names in it.
struct names_t {
    std::vector<std::string> records, fields, sets;
    bool set_array = false;
};

// Reads through dict_read_names, copies and frees what it allocated.
int32_t read_names(int dbn, names_t &out) {
    // On a nonzero status the function returns before n is looked at and leaves out as it was. On
    // success the caller owns the three arrays and every string in them.
    dict_names n;
    int32_t st = dict_read_names(&n, dbn);
    if (st) return st;
    // The arrays carry no length, so the current database's entry supplies the counts; a database
    // must therefore be open by now.
    const dbe_db_entry &e = *dbe_cur().entry();
    // Copies each string before freeing it, then frees the array itself. A null array gives an
    // empty vector.
    auto take = [](char **a, int count, std::vector<std::string> &v) {
        v.clear();
        if (!a) return;
        for (int i = 0; i < count; ++i) {
            v.emplace_back(a[i]);
            std::free(a[i]);
        }
        std::free(a);
    };
    // Must come before the take calls, since a pointer's value may not be used once its array is
    // freed.
    out.set_array = n.set_names != nullptr;
    take(n.record_names, e.count[DBT_RECORD], out.records);
    take(n.field_names, e.count[DBT_FIELD], out.fields);
    take(n.set_names, e.count[DBT_SET], out.sets);
    return st;
}

class DictNamesTest : public DbeOpenTest {
protected:
    // Writes name.dbd from schema, makes its files and opens it.
    void make(const std::string &name, const char *schema) {
        write_dict(name, schema);
        ASSERT_EQ(d_open_db(name.c_str(), "o", nullptr), 0);
        ASSERT_EQ(d_init_database(nullptr, 0), 0);
        // The same text is parsed a second time to get the expected names, so the tests compare
        // with the schema and not with the reader's own output.
        dbd_schema s;
        ASSERT_TRUE(dbd_parse_text(schema, s, nullptr));
        schema_ = s;
    }
    // Replaces the name section of name.dbd with text.
    void set_names_text(const std::string &name, const std::string &text) {
        // Needs the database open, as its counts tell where the names begin. Cutting there keeps
        // the tables whole, and the append then makes text the entire section.
        const dbe_db_entry &e = *dbe_cur().entry();
        const int64_t at = dbd_names_offset(e.count);
        ASSERT_EQ(::truncate(path(name + ".dbd").c_str(), at), 0);
        std::ofstream(path(name + ".dbd"), std::ios::binary | std::ios::app) << text;
    }
    dbd_schema schema_;
};

// The offset formula against the writer's files, and the names read back,
// for three table shapes.
TEST_F(DictNamesTest, NamesOfThreeTableShapesAtTheFormulasOffset) {
    struct { const char *name, *schema; } shapes[] = {
        {"a", kSchemaA}, {"s", kSchemaSets}, {"n", kSchemaNoSets},
    };
    for (auto c : shapes) {
        SCOPED_TRACE(c.name);
        make(c.name, c.schema);
        std::vector<uint8_t> f = read_file(std::string(c.name) + ".dbd");
        // Seven 16-bit counts start at byte 8, so the last one ends at 8 + 2 * 7 = 22, where the
        // tables begin.
        ASSERT_GE(f.size(), 22u);
        int16_t counts[DBT_COUNT];
        for (int t = 0; t < DBT_COUNT; ++t) counts[t] = le_get_i16(&f[size_t(8 + 2 * t)]);
        std::string section;
        for (const auto *v : {&schema_.record_names, &schema_.field_names, &schema_.set_names})
            for (const std::string &n : *v) section += n + "\n";
        const int64_t at = dbd_names_offset(counts);
        // The table sizes are spelled out here as a check on dbd_names_offset that does not depend
        // on it.
        EXPECT_EQ(at, 22 + 1038 * counts[0] + 12 * counts[1] + 20 * counts[2] + 12 * counts[3] +
                          8 * counts[4] + 4 * counts[5] + 8 * counts[6]);
        // Nothing may follow the last name. This also keeps the range taken from f below within
        // the file.
        ASSERT_EQ(int64_t(f.size()), at + int64_t(section.size()));
        EXPECT_EQ(std::string(f.begin() + at, f.end()), section);
        names_t got;
        ASSERT_EQ(read_names(0, got), 0);
        EXPECT_EQ(got.records, schema_.record_names);
        EXPECT_EQ(got.fields, schema_.field_names);
        EXPECT_EQ(got.sets, schema_.set_names);
        EXPECT_EQ(got.set_array, !schema_.set_names.empty());
        // Closing lets the next shape open as database 0 again.
        ASSERT_EQ(d_close_db(nullptr), 0);
    }
}

// Name sections as bytes: carriage returns, 0xFF, long names, a cut file.
TEST_F(DictNamesTest, LineRules) {
    make("n", kSchemaNoSets);  // 2 records, 2 fields, no sets
    const std::string long50(50, 'L');
    // In "long" a record name stops after 47 characters and the other 3 become the next name, so
    // "thing" and "label" slide into the fields. Names missing at the end of the file come back as
    // empty strings, not as an error.
    struct { const char *what; std::string text; std::vector<std::string> records, fields; } cases[] = {
        {"CR LF", "sys\r\nthing\r\nlabel\r\nweight\r\n", {"sys", "thing"}, {"label", "weight"}},
        {"CR inside", "s\rys\nthing\nlab\rel\nweight\n", {"sys", "thing"}, {"label", "weight"}},
        {"0xFF ends", "sys\xFFthing\nlabel\xFFweight", {"sys", "thing"}, {"label", "weight"}},
        {"cut", "sys\nthi", {"sys", "thi"}, {"", ""}},
        {"empty", "", {"", ""}, {"", ""}},
        {"long", long50 + "\nthing\nlabel\n", {long50.substr(0, 47), "LLL"}, {"thing", "label"}},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The database stays open between cases, so each read has to fetch the names from the file
        // again.
        set_names_text("n", c.text);
        names_t got;
        ASSERT_EQ(read_names(0, got), 0);
        EXPECT_EQ(got.records, c.records);
        EXPECT_EQ(got.fields, c.fields);
        EXPECT_FALSE(got.set_array);
    }
    // A name that straddles two 128-byte blocks.
    set_names_text("n", std::string(125, 'x') + "\n");
    // 125 = 47 + 47 + 31: the run fills both records and the first field, leaving no letter for
    // the second.
    names_t got;
    ASSERT_EQ(read_names(0, got), 0);
    EXPECT_EQ(got.records[0], std::string(47, 'x'));
    EXPECT_EQ(got.records[1], std::string(47, 'x'));
    EXPECT_EQ(got.fields[0], std::string(31, 'x'));
    EXPECT_EQ(got.fields[1], "");
}

TEST_F(DictNamesTest, DatabaseNumbersAndAMissingDictionary) {
    make("n", kSchemaNoSets);
    // Only database 0 is open, so each of these numbers is out of range.
    for (int dbn : {1, -1, 7}) {
        SCOPED_TRACE(dbn);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        names_t got;
        EXPECT_EQ(read_names(dbn, got), DBE_E_BAD_DB);
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "\n*** KESTRLDB database error -4 - invalid database\n");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(db_status, DBE_E_BAD_DB);
    }
    // Number 0 is still valid here; the read fails because the dictionary can no longer be opened
    // by its name.
    ASSERT_EQ(::unlink(path("n.dbd").c_str()), 0);
    capture_engine_output();
    names_t got;
    EXPECT_EQ(read_names(0, got), DBE_E_BAD_DB);
    EXPECT_EQ(engine_errors(), "\n*** KESTRLDB database error -4 - invalid database\n");
    ASSERT_EQ(d_close_db(nullptr), 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(read_names(0, got), DBE_E_BAD_DB);  // nothing open
    testing::internal::GetCapturedStdout();
}

#else

// GoogleTest forbids mixing TEST and TEST_F under one suite name; the #if lets only one kind be
// compiled.
TEST(DictNamesTest, OnlyInTheSingleUserBuilds) { GTEST_SKIP() << "not the single-user build"; }

#endif

}  // namespace
