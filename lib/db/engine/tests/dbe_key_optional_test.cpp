// Optional keys (store, test, delete) and keys positioned on the current
// record.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "lib/db/engine/dbe_cache.h"
#include "lib/db/engine/dbe_key.h"
#include "lib/db/engine/dbe_open.h"
#include "lib/db/engine/dbe_record.h"
#include "lib/db/engine/dbe_services.h"
#include "lib/db/engine/dbe_slots.h"
#include "lib/db/engine/dbe_status.h"
#include "lib/db/engine/tests/support/dbe_keycheck.h"
#include "lib/db/engine/tests/support/dbe_open_fixture.h"

namespace {

// rec: id (unique), name (duplicates), opt (optional unique, bit 1), tag
// (optional with duplicates, bit 9, the second bitmap byte).  other: one
// optional key of another record type.
const char *const kSchemaOpt = R"(
file o.d01 d 512 4 100
file o.k01 k 512 8 40
record osys o.d01 20 12 system
record rec o.d01 36 12
field id l 4 12 key=u:o.k01
field name c 8 16 key=d:o.k01 dims=8
field opt l 4 24 key=u:o.k01 optkey=1
field tag c 8 28 key=d:o.k01 dims=8 optkey=9
record other o.d01 20 12
field x l 4 12 key=d:o.k01 optkey=1
)";

constexpr int32_t REC = 10001, OTHER = 10002;
constexpr int32_t F_ID = 1000, F_NAME = 1001, F_OPT = 1002, F_TAG = 1003, F_PLAIN = 1099;
constexpr int32_t F_X = 2000;

struct rec_t {
    int32_t id;
    char name[8];
    int32_t opt;
    char tag[8];
};
static_assert(sizeof(rec_t) == 24);

// Captures the journalled change kinds.
std::vector<std::pair<int, int>> g_journal;  // (kind, length)
int32_t record_change(int, int64_t, int, const uint8_t *, int len, int kind) {
    g_journal.emplace_back(kind, len);
    return DBE_OK;
}

class OptionalKeyTest : public DbeOpenTest {
protected:
    void SetUp() override {
        DbeOpenTest::SetUp();
        btree_reset_for_tests();
        write_dict("o", kSchemaOpt);
        ASSERT_EQ(d_open_db("o", "o", nullptr), 0);
        ASSERT_EQ(d_init_database(nullptr, 0), 0);
        ASSERT_EQ(d_close_db(nullptr), 0);
        ASSERT_EQ(d_open_db("o", "o", nullptr), 0);
    }
    void TearDown() override {
        d_close_db(nullptr);
        dbe_services_reset();
        DbeOpenTest::TearDown();
    }
    static db_address create(int32_t id, const char *name, int32_t opt = 0, const char *tag = "") {
        rec_t r{};
        r.id = id;
        std::strncpy(r.name, name, sizeof r.name);
        r.opt = opt;
        std::strncpy(r.tag, tag, sizeof r.tag);
        EXPECT_EQ(d_create_record(REC, &r, nullptr, 0), 0) << id;
        return current();
    }
    static db_address current() {
        db_address a = 0;
        d_get_current_address(&a, nullptr, 0);
        return a;
    }
    static void make_current(db_address a) { ASSERT_EQ(d_set_current_address(&a, nullptr, 0), 0); }
    static int32_t id_of_current() {
        rec_t r{};
        EXPECT_EQ(d_read_record(&r, nullptr, 0), 0);
        return r.id;
    }
    // The ids of a key's walk; the current record is kept.
    static std::vector<int32_t> walk(int32_t field) {
        std::vector<int32_t> out;
        db_address keep = current();
        for (int32_t st = d_first_key(field, nullptr, 0); st == 0; st = d_next_key(field, nullptr, 0))
            out.push_back(id_of_current());
        d_set_current_address(&keep, nullptr, 0);
        return out;
    }
    static void check_tree() { EXPECT_EQ(btree_check_file(1, nullptr), ""); }
    static int pinned() {
        int n = 0;
        for (const dio_slot &s : dio_cache.pool[DIO_MAIN].slot) n += s.pins;
        return n;
    }
};

TEST_F(OptionalKeyTest, StoreTestAndDelete) {
    db_address a = create(1, "ann", 50, "red");
    db_address b = create(2, "bob", 50, "red");
    // Optional keys are not stored at creation.
    EXPECT_EQ(walk(F_OPT), std::vector<int32_t>{});
    EXPECT_EQ(walk(F_TAG), std::vector<int32_t>{});
    make_current(a);
    EXPECT_EQ(d_test_optional_key(F_OPT, nullptr, 0), DBE_NOT_FOUND);
    EXPECT_EQ(d_delete_optional_key(F_OPT, nullptr, 0), DBE_NOT_FOUND);

    // Storing twice stores one entry and journals the bit once (the
    // single-user build journals nothing).
    const long journalled = dbe_config::journal ? 1 : 0;
    dbe_journal.log_bytes = record_change;
    g_journal.clear();
    EXPECT_EQ(d_store_optional_key(F_OPT, nullptr, 0), 0);
    EXPECT_EQ(std::count(g_journal.begin(), g_journal.end(), std::make_pair(35, 1)), journalled);
    EXPECT_EQ(d_store_optional_key(F_OPT, nullptr, 0), 0);
    EXPECT_EQ(std::count(g_journal.begin(), g_journal.end(), std::make_pair(35, 1)), journalled);
    EXPECT_EQ(d_test_optional_key(F_OPT, nullptr, 0), 0);
    EXPECT_EQ(d_test_optional_key(F_TAG, nullptr, 0), DBE_NOT_FOUND);
    EXPECT_EQ(walk(F_OPT), std::vector<int32_t>{1});
    EXPECT_EQ(current(), a);
    int32_t v = 50;
    EXPECT_EQ(d_lookup_key(F_OPT, &v, nullptr, 0), 0);
    EXPECT_EQ(current(), a);

    // A unique optional value held by another record: 3, nothing stored,
    // the current record kept.
    make_current(b);
    EXPECT_EQ(d_store_optional_key(F_OPT, nullptr, 0), DBE_DUPLICATE);
    EXPECT_EQ(current(), b);
    EXPECT_EQ(d_test_optional_key(F_OPT, nullptr, 0), DBE_NOT_FOUND);
    // Duplicates are fine for the other optional key (second bitmap byte).
    EXPECT_EQ(d_store_optional_key(F_TAG, nullptr, 0), 0);
    make_current(a);
    EXPECT_EQ(d_store_optional_key(F_TAG, nullptr, 0), 0);
    EXPECT_EQ(walk(F_TAG), (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(d_test_optional_key(F_TAG, nullptr, 0), 0);

    // Deleting frees the unique value for the other record.
    g_journal.clear();
    EXPECT_EQ(d_delete_optional_key(F_OPT, nullptr, 0), 0);
    EXPECT_EQ(std::count(g_journal.begin(), g_journal.end(), std::make_pair(36, 1)), journalled);
    EXPECT_EQ(d_test_optional_key(F_OPT, nullptr, 0), DBE_NOT_FOUND);
    EXPECT_EQ(d_delete_optional_key(F_OPT, nullptr, 0), DBE_NOT_FOUND);
    make_current(b);
    EXPECT_EQ(d_store_optional_key(F_OPT, nullptr, 0), 0);
    EXPECT_EQ(walk(F_OPT), std::vector<int32_t>{2});
    dbe_services_reset();
    EXPECT_EQ(pinned(), 0);
    check_tree();

    // The bits are stored: after reopening, a rewrite re-keys the stored
    // optional keys only, and deleting the record takes them out.
    ASSERT_EQ(d_close_db(nullptr), 0);
    ASSERT_EQ(d_open_db("o", "o", nullptr), 0);
    make_current(a);
    EXPECT_EQ(d_test_optional_key(F_OPT, nullptr, 0), DBE_NOT_FOUND);
    EXPECT_EQ(d_test_optional_key(F_TAG, nullptr, 0), 0);
    rec_t r{1, "ann", 60, "blue"};
    ASSERT_EQ(d_write_record(&r, nullptr, 0), 0);
    EXPECT_EQ(walk(F_OPT), std::vector<int32_t>{2});
    EXPECT_EQ(walk(F_TAG), (std::vector<int32_t>{1, 2}));  // "blue" < "red"
    v = 60;
    EXPECT_EQ(d_lookup_key(F_OPT, &v, nullptr, 0), DBE_NOT_FOUND);
    make_current(b);
    ASSERT_EQ(d_delete_record(nullptr, 0), 0);
    EXPECT_EQ(walk(F_OPT), std::vector<int32_t>{});
    EXPECT_EQ(walk(F_TAG), std::vector<int32_t>{1});
    check_tree();
}

TEST_F(OptionalKeyTest, Errors) {
    capture_engine_output();
    // No current record.
    for (auto call : {d_store_optional_key, d_delete_optional_key, d_test_optional_key}) {
        EXPECT_EQ(call(F_OPT, nullptr, 0), -7);
        EXPECT_EQ(db_status, -7);
    }
    EXPECT_EQ(d_current_to_keys(nullptr, 0), -7);
    create(1, "ann", 5, "t");
    struct {
        int32_t field;
        int32_t want;
    } cases[] = {
        {F_X, -38},      // a field of another record type
        {F_ID, -37},     // a mandatory key
        {F_PLAIN, -5},   // no such field
        {99000, -5},     // no such record type
    };
    for (const auto &c : cases)
        for (auto call : {d_store_optional_key, d_delete_optional_key, d_test_optional_key})
            EXPECT_EQ(call(c.field, nullptr, 0), c.want) << c.field;
    uint8_t other[8] = {};
    ASSERT_EQ(d_create_record(OTHER, other, nullptr, 0), 0);
    EXPECT_EQ(d_store_optional_key(F_OPT, nullptr, 0), -38);
    EXPECT_EQ(d_store_optional_key(F_X, nullptr, 0), 0);
    // A record that has been deleted under the current address.
    db_address gone = current();
    ASSERT_EQ(d_delete_record(nullptr, 0), 0);
    dbe_cur().current_record = gone;
    EXPECT_EQ(d_current_to_keys(nullptr, 0), -6);
    engine_errors();
    // No failed call leaves a page pinned.
    EXPECT_EQ(pinned(), 0);
}

TEST_F(OptionalKeyTest, KeysFollowTheCurrentRecord) {
    db_address r10 = create(10, "m", 1, "x");
    create(20, "k");
    db_address r30 = create(30, "a", 3, "x");
    create(40, "z");
    make_current(r30);
    ASSERT_EQ(d_store_optional_key(F_OPT, nullptr, 0), 0);
    make_current(r10);
    ASSERT_EQ(d_store_optional_key(F_OPT, nullptr, 0), 0);
    // Move every key elsewhere, then onto record 30.
    ASSERT_EQ(d_last_key(F_ID, nullptr, 0), 0);
    ASSERT_EQ(d_first_key(F_NAME, nullptr, 0), 0);
    make_current(r30);
    ASSERT_EQ(d_current_to_keys(nullptr, 0), 0);
    EXPECT_EQ(current(), r30);
    ASSERT_EQ(d_next_key(F_ID, nullptr, 0), 0);
    EXPECT_EQ(id_of_current(), 40);
    // Name order a(30) k(20) m(10) z(40): 30 is first, so prev ends.
    make_current(r30);
    ASSERT_EQ(d_current_to_keys(nullptr, 0), 0);
    EXPECT_EQ(d_prev_key(F_NAME, nullptr, 0), DBE_NOT_FOUND);
    // A record created after the call moves the keys it goes through onto
    // itself; a key file changed through another key's path leaves the
    // position to be searched again, and nothing is skipped.
    make_current(r30);
    ASSERT_EQ(d_current_to_keys(nullptr, 0), 0);
    db_address r35 = create(35, "b");
    ASSERT_EQ(d_next_key(F_ID, nullptr, 0), 0);
    EXPECT_EQ(id_of_current(), 40);
    make_current(r30);
    ASSERT_EQ(d_current_to_keys(nullptr, 0), 0);
    make_current(r35);
    ASSERT_EQ(d_store_optional_key(F_TAG, nullptr, 0), 0);
    ASSERT_EQ(d_next_key(F_ID, nullptr, 0), 0);
    EXPECT_EQ(id_of_current(), 35);
    ASSERT_EQ(d_next_key(F_NAME, nullptr, 0), 0);
    EXPECT_EQ(id_of_current(), 35);  // name order a(30) b(35) k m z
    // The stored optional key follows too: opt order 1(10) 3(30).
    make_current(r30);
    ASSERT_EQ(d_current_to_keys(nullptr, 0), 0);
    ASSERT_EQ(d_prev_key(F_OPT, nullptr, 0), 0);
    EXPECT_EQ(id_of_current(), 10);
    // A key that is not stored for the record keeps its own position: tag
    // stands on 35, the only record that stores it, so the step ends.
    make_current(r30);
    ASSERT_EQ(d_current_to_keys(nullptr, 0), 0);
    EXPECT_EQ(d_next_key(F_TAG, nullptr, 0), DBE_NOT_FOUND);
    // Record 20's optional keys are not stored: the opt key stays where
    // it was (on 30) and steps on from there.
    ASSERT_EQ(d_first_key(F_OPT, nullptr, 0), 0);
    ASSERT_EQ(d_next_key(F_OPT, nullptr, 0), 0);
    int32_t twenty = 20;
    ASSERT_EQ(d_lookup_key(F_ID, &twenty, nullptr, 0), 0);
    ASSERT_EQ(d_current_to_keys(nullptr, 0), 0);
    EXPECT_EQ(d_next_key(F_OPT, nullptr, 0), DBE_NOT_FOUND);
    ASSERT_EQ(d_lookup_key(F_ID, &twenty, nullptr, 0), 0);
    ASSERT_EQ(d_current_to_keys(nullptr, 0), 0);
    ASSERT_EQ(d_next_key(F_ID, nullptr, 0), 0);
    EXPECT_EQ(id_of_current(), 30);
    check_tree();
}

}  // namespace
