// The dictionaries against the schema table: what the engine reads back
// from each installed template, the names, the key numbers the record layer
// relies on, and the files each area lock covers.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "lib/db/core/db__dict.h"
#include "lib/db/core/db__schema.h"
#include "lib/db/engine/dbe_task.h"
#include "lib/db/tests/support/db_fixture.h"

namespace {

using namespace db__sch;

std::vector<uint8_t> file_bytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

template <class S>
class SchemaDict : public DbSchemaTest<S> {
protected:
    // The tables the engine read from the database's dictionary.
    const dbe_task &opened() {
        dbe_select(0, this->task());
        return dbe_cur();
    }
};
TYPED_TEST_SUITE(SchemaDict, DbSchemas);

TYPED_TEST(SchemaDict, ReadBackEqualsTheTable) {
    constexpr int sc = TypeParam::schema;
    const dbe_task &t = this->opened();
    EXPECT_EQ(db__dict_verify(t, 0, sc), "");
    EXPECT_EQ(t.dbs[0].count[DBT_RECORD], sc == 80 ? 84 : 64);
    EXPECT_EQ(t.dbs[0].count[DBT_SET], sc == 80 ? 21 : 8);
    // The other schema's table does not match.
    EXPECT_NE(db__dict_verify(t, 0, sc == 80 ? 54 : 80), "");
}

// A dictionary that differs from the table in one place is caught there.
TYPED_TEST(SchemaDict, VerifyFindsTheFirstDifference) {
    constexpr int sc = TypeParam::schema;
    const int object = number(*record("OBJECT"), sc), event = number(*record("EVENT"), sc);
    struct row {
        const char *name;
        std::function<void(dbe_task &)> change;
        std::string found;
    };
    const row rows[] = {
        {"data length", [&](dbe_task &t) { t.records[size_t(object)].length -= 4; }, "OBJECT: data length"},
        {"field offset", [&](dbe_task &t) { t.fields[size_t(t.records[size_t(object)].first_field + 5)].offset += 4; },
         "OBJECT: dbid: place"},
        {"key order", [&](dbe_task &t) {
             const dbe_field_row &k = t.fields[size_t(t.records[size_t(event)].first_field) +
                                               size_t(TypeParam::EVENT_F::by_time % 1000)];
             t.keys[size_t(k.offset)].order = 'a';
         }, "EVENT: by_time: key part 0"},
        {"set owner", [&](dbe_task &t) { t.sets[0].owner = 0; }, "SET_DB_CTRL: owner"},
    };
    for (const row &w : rows) {
        SCOPED_TRACE(w.name);
        dbe_task copy = this->opened();
        w.change(copy);
        EXPECT_EQ(db__dict_verify(copy, 0, sc), w.found);
    }
}

// The installed template is the table's dictionary, and names every record,
// field (compound keys included) and set.
TYPED_TEST(SchemaDict, TemplateNamesEveryRecordFieldAndSet) {
    constexpr int sc = TypeParam::schema;
    std::vector<uint8_t> b = file_bytes(db_test::dict_template(sc));
    dbd_schema built = db__dict_build(sc);
    EXPECT_EQ(b, dbd_encode(built));
    ASSERT_GE(b.size(), size_t(DBD_HEADER_BYTES));
    int16_t counts[DBT_COUNT];
    for (int i = 0; i < DBT_COUNT; ++i) counts[i] = int16_t(b[8 + 2 * i] | b[9 + 2 * i] << 8);
    size_t at = size_t(dbd_names_offset(counts));
    ASSERT_LE(at, b.size());
    std::string names(b.begin() + long(at), b.end());
    std::string want;
    for (const rdef &r : kRecords)
        if (number(r, sc) >= 0) want += std::string(r.name) + "\n";
    std::transform(want.begin(), want.end(), want.begin(), ::tolower);
    EXPECT_EQ(names.substr(0, want.size()), want);
    for (const char *n : {"object.dbid\n", "event.by_time\n", "checkout.by_branch_view\n",
                          "set_do_names\n", "set_db_ctrl\n"})
        EXPECT_NE(names.find(n), std::string::npos) << n;
    EXPECT_EQ(names.find("set_stream_children\n") != std::string::npos, sc == 80);
}

// Compound keys at the numbers the record code uses, with their parts.
TEST(SchemaKeys, CompoundKeysWhereTheRecordCodeLooks) {
    struct row {
        int schema, number;
        const char *record;
        std::vector<int> parts;  // field numbers
    };
    const row rows[] = {
        {80, 6024, "OBJECT", {6006, 6002, 6005}},
        {80, 30007, "CHECKOUT", {30002, 30004}},
        {80, 30008, "CHECKOUT", {30001, 30004, 30000}},
        {80, 35009, "NS_ENTRY", {35000, 35002}},
        {80, 35010, "NS_ENTRY", {35000, 35001}},
        {80, 35011, "NS_ENTRY", {35005, 35004, 35003}},
        {80, 35012, "NS_ENTRY", {35005, 35004}},
        {80, 63013, "OPLOG_ENTRY", {63005, 63006}},
        {54, 12007, "CHECKOUT", {12002, 12004}},
        {54, 17007, "NS_ENTRY", {17000, 17002}},
        {54, 17008, "NS_ENTRY", {17000, 17001}},
        {54, 45011, "OPLOG_ENTRY", {45003, 45004}},
    };
    for (const row &w : rows) {
        SCOPED_TRACE(std::to_string(w.schema) + ":" + std::to_string(w.number));
        const rdef &r = *record(w.record);
        int n = number(r, w.schema);
        ASSERT_EQ(w.number / 1000, n);
        auto fs = fields(r, w.schema);
        ASSERT_LT(size_t(w.number % 1000), fs.size());
        const fdef &k = fs[size_t(w.number % 1000)];
        ASSERT_EQ(k.kind, vk::compound);
        ASSERT_EQ(size_t(k.nparts), w.parts.size());
        for (size_t p = 0; p < w.parts.size(); ++p)
            EXPECT_EQ(n * 1000 + k.parts[p].field, w.parts[p]);
    }
    // The traits name the same numbers.
    static_assert(S80::OBJECT_F::by_eacl == 6024 && S80::CHECKOUT_F::by_branch_view == 30007 &&
                  S54::CHECKOUT_F::by_branch_view == 12007 && S80::OPLOG_ENTRY_F::by_replica_id == 63013 &&
                  S54::OPLOG_ENTRY_F::by_replica_id == 45011 && S54::NS_ENTRY_F::by_offset == 17008 &&
                  S80::OBJECT_F::flags == 6008 && S54::OBJECT_F::flags == 6007 &&
                  S80::EVENT_F::by_time == 32011 && S54::EVENT_F::by_time == 14010);
    static_assert(S80::OBJ_LOCK == 10026 && S54::OBJ_LOCK == 10008 && S54::OBJ_LOCK_F::dbid == 8000);
    static_assert(S80::SET_DO_NAMES == 20014 && S54::SET_DO_NAMES == 20001 && !S54::has_TQX_STREAM &&
                  !S54::has_SET_STREAM_CHILDREN && S80::PROC_ACTION == S80::PROCESS);
}

// Each area lock takes whole files: the lock record types of an area cover
// every data and key file of the area's record types, and the two areas
// share no file.
TEST(SchemaAreas, AreaLocksCoverTheirAreasFiles) {
    struct row {
        int schema;
        std::vector<int> area1, area2;  // record numbers of the lock packets
    };
    const row rows[] = {{80, {44, 43, 20, 36}, {46}}, {54, {18, 25}, {28}}};
    for (const row &w : rows) {
        SCOPED_TRACE(w.schema);
        dbd_schema s = db__dict_build(w.schema);
        std::set<int> need1, need2;
        for (const rdef &r : kRecords) {
            int n = number(r, w.schema);
            if (n < 0) continue;
            // Every file a record type or any of its keys (compound ones
            // too) lives in.
            std::set<int> &need = r.ar == area::two ? need2 : need1;
            const dbe_record_row &rr = s.dict.records[size_t(n)];
            need.insert(rr.file);
            for (size_t f = 0; f < s.dict.fields.size(); ++f)
                if (s.dict.fields[f].record == n && s.dict.fields[f].key_kind != 'n')
                    need.insert(s.dict.fields[f].key_file);
        }
        std::vector<int> got1 = db__dict_lock_files(s.dict, w.area1);
        std::vector<int> got2 = db__dict_lock_files(s.dict, w.area2);
        EXPECT_EQ(std::set<int>(got1.begin(), got1.end()), need1);
        EXPECT_EQ(std::set<int>(got2.begin(), got2.end()), need2);
        for (int f : got1) EXPECT_EQ(need2.count(f), 0u) << f;
        EXPECT_EQ(need1.size() + need2.size(), s.dict.files.size());
    }
}

}  // namespace
