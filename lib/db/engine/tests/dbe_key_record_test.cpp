// Keys through the record operations: creation, rewriting and deletion keep
// the key entries, and unique keys refuse duplicates.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "lib/db/engine/dbe_filelayout.h"
#include "lib/db/engine/dbe_key.h"
#include "lib/db/engine/dbe_open.h"
#include "lib/db/engine/dbe_record.h"
#include "lib/db/engine/dbe_slots.h"
#include "lib/db/engine/dbe_status.h"
#include "lib/db/engine/tests/support/dbe_keycheck.h"
#include "lib/db/engine/tests/support/dbe_open_fixture.h"

namespace {

// Runs record calls on a small database and compares walks over its three key fields with id lists
// worked out by hand. A walk reads the record behind each key entry, so an entry that leads to the
// wrong record shows up as well as a wrong order. The tests lean on the engine's current record:
// creating, looking up and stepping move it, while rewriting and deleting act on it.
constexpr int32_t REC = 10001, F_ID = 1000, F_NAME = 1001, F_CT = 1004;

class KeyRecordTest : public DbeOpenTest {
protected:
    void SetUp() override {
        DbeOpenTest::SetUp();
        btree_reset_for_tests();
        // Capacity 4 lets a node hold three entries at most, so the nine key entries of three
        // records already split the tree.
        write_dict("m", btree_test_schema(4, 32).c_str());
        ASSERT_EQ(d_open_db("m", "o", nullptr), 0);
        ASSERT_EQ(d_init_database(nullptr, 0), 0);
        ASSERT_EQ(d_close_db(nullptr), 0);
        ASSERT_EQ(d_open_db("m", "o", nullptr), 0);
    }
    void TearDown() override {
        d_close_db(nullptr);
        DbeOpenTest::TearDown();
    }
    // Returns the status instead of asserting it, so that a test can also expect a refusal.
    static int32_t create(int32_t id, const char *name, int16_t code = 0, const char *tag = "") {
        uint8_t d[KT_DATA];
        kt_data({id, name, code, tag, 0}, d);
        return d_create_record(REC, d, nullptr, 0);
    }
    static db_address current() {
        db_address a = 0;
        d_get_current_address(&a, nullptr, 0);
        return a;
    }
    // Gives the ids in the order of the walked key, whichever field that is. The walk moves the
    // current record, so it is saved first and put back at the end.
    static std::vector<int32_t> ids_by(int32_t field) {
        std::vector<int32_t> out;
        db_address keep = current();
        for (int32_t st = d_first_key(field, nullptr, 0); st == 0; st = d_next_key(field, nullptr, 0)) {
            uint8_t d[KT_DATA];
            EXPECT_EQ(d_read_record(d, nullptr, 0), 0);
            int32_t id;
            std::memcpy(&id, d, 4);
            out.push_back(id);
        }
        d_set_current_address(&keep, nullptr, 0);
        return out;
    }
    // An empty string means that the check of key file 1 found no fault.
    static void check_tree() { EXPECT_EQ(btree_check_file(1, nullptr), ""); }
};

TEST_F(KeyRecordTest, KeysFollowCreateRewriteAndDelete) {
    ASSERT_EQ(create(30, "carol", 1, "x"), 0);
    ASSERT_EQ(create(10, "alice", 2, "y"), 0);
    ASSERT_EQ(create(20, "bob", 1, "z"), 0);
    db_address bob = current();
    EXPECT_EQ(ids_by(F_ID), (std::vector<int32_t>{10, 20, 30}));
    EXPECT_EQ(ids_by(F_NAME), (std::vector<int32_t>{10, 20, 30}));
    EXPECT_EQ(ids_by(F_CT), (std::vector<int32_t>{20, 30, 10}));  // code 1: z before x

    // A unique value that exists: status 3, no slot, current record kept,
    // the key positioned on the existing value.
    int64_t slots = dio_next_slot(0);
    EXPECT_EQ(create(10, "dave"), DBE_DUPLICATE);
    EXPECT_EQ(dio_next_slot(0), slots);
    EXPECT_EQ(current(), bob);
    int32_t v;
    ASSERT_EQ(d_read_key(&v, nullptr), 0);
    EXPECT_EQ(v, 10);

    // Rewriting bob: the changed keys move, the unchanged one stays.
    uint8_t d[KT_DATA];
    kt_data({25, "bob", 3, "z", 0}, d);
    ASSERT_EQ(d_write_record(d, nullptr, 0), 0);
    EXPECT_EQ(ids_by(F_ID), (std::vector<int32_t>{10, 25, 30}));
    // Codes are now carol 1, alice 2 and bob 3.
    EXPECT_EQ(ids_by(F_CT), (std::vector<int32_t>{30, 10, 25}));
    int32_t probe = 20;
    EXPECT_EQ(d_lookup_key(F_ID, &probe, nullptr, 0), DBE_NOT_FOUND);
    // Rewriting to another record's unique value is refused and changes
    // nothing.
    kt_data({30, "zed", 3, "z", 0}, d);
    EXPECT_EQ(d_set_current_address(&bob, nullptr, 0), 0);
    EXPECT_EQ(d_write_record(d, nullptr, 0), DBE_DUPLICATE);
    EXPECT_EQ(ids_by(F_ID), (std::vector<int32_t>{10, 25, 30}));
    // Had "zed" gone in before the refusal, 25 would come last here.
    EXPECT_EQ(ids_by(F_NAME), (std::vector<int32_t>{10, 25, 30}));
    // One field at a time.
    EXPECT_EQ(d_write_field(F_ID, &(probe = 10), nullptr, 0), DBE_DUPLICATE);
    char name[8] = "aaron";
    ASSERT_EQ(d_write_field(F_NAME, name, nullptr, 0), 0);
    // "aaron" sorts before "alice", so 25 moves to the front.
    EXPECT_EQ(ids_by(F_NAME), (std::vector<int32_t>{25, 10, 30}));
    check_tree();

    // Deleting takes every key entry out; the value is free again.
    ASSERT_EQ(d_delete_record(nullptr, 0), 0);
    EXPECT_EQ(ids_by(F_ID), (std::vector<int32_t>{10, 30}));
    EXPECT_EQ(ids_by(F_NAME), (std::vector<int32_t>{10, 30}));
    EXPECT_EQ(ids_by(F_CT), (std::vector<int32_t>{30, 10}));
    ASSERT_EQ(create(25, "again"), 0);
    check_tree();
}

TEST_F(KeyRecordTest, ManyRecordsSurviveReopen) {
    for (int32_t i = 0; i < 300; ++i) {
        char name[8];
        std::snprintf(name, sizeof name, "n%d", i % 17);
        // 7 and 300 share no factor, so i * 7 % 300 gives each id from 0 to 299 once, out of
        // order: i = 43 gives 1. Names and codes repeat, which fills the other two keys with
        // duplicates.
        ASSERT_EQ(create(i * 7 % 300, name, int16_t(i % 5), "t"), 0) << i;
    }
    for (int32_t id = 0; id < 300; id += 3) {
        // The lookup makes the record current for the delete below. Ids 0, 3, up to 297 go, which
        // is 100 of the 300.
        ASSERT_EQ(d_lookup_key(F_ID, &id, nullptr, 0), 0);
        ASSERT_EQ(d_delete_record(nullptr, 0), 0);
    }
    ASSERT_EQ(d_close_db(nullptr), 0);
    ASSERT_EQ(d_open_db("m", "o", nullptr), 0);
    check_tree();
    std::vector<int32_t> want;
    for (int32_t id = 0; id < 300; ++id)
        if (id % 3) want.push_back(id);
    EXPECT_EQ(ids_by(F_ID), want);
    EXPECT_EQ(ids_by(F_NAME).size(), 200u);
    EXPECT_EQ(ids_by(F_CT).size(), 200u);
}

}  // namespace
