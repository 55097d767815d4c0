#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/db/engine/dbe_filelayout.h"
#include "lib/db/engine/dbe_open.h"
#include "lib/db/engine/dbe_record.h"
#include "lib/db/engine/dbe_set.h"
#include "lib/db/engine/dbe_status.h"
#include "lib/db/engine/tests/support/dbe_open_fixture.h"

namespace {

class SetTest : public DbeOpenTest {
protected:
    void SetUp() override {
        DbeOpenTest::SetUp();
        create_db();
    }
    db_address here() {
        db_address a = 0;
        d_get_current_address(&a, nullptr, 0);
        return a;
    }
    db_address new_item(const char *name) {
        item_t r = item(name, 0);
        EXPECT_EQ(d_create_record(REC_ITEM, &r, nullptr, 0), 0);
        return here();
    }
    db_address new_sub(const char *tag, int n) {
        sub_t r = sub(tag, n);
        EXPECT_EQ(d_create_record(REC_SUB, &r, nullptr, 0), 0);
        return here();
    }
    // (tag, n) of the members of subs under the current owner, in order.
    std::vector<std::string> walk() {
        std::vector<std::string> out;
        for (int32_t st = d_first_member(SET_SUBS, nullptr, 0); st == 0;
             st = d_next_member(SET_SUBS, nullptr, 0)) {
            sub_t s;
            EXPECT_EQ(d_read_record(&s, nullptr, 0), 0);
            out.push_back(std::string(s.tag) + std::to_string(s.n));
        }
        return out;
    }
};

TEST_F(SetTest, SortedSetKeepsEqualValuesInArrivalOrderAndEmptiesByDisconnects) {
    db_address owner = new_item("owner");
    ASSERT_EQ(d_current_to_owner(SET_SUBS, nullptr, 0), 0);
    struct { const char *tag; int n; } subs[] = {{"m", 1}, {"b", 2}, {"m", 3}, {"z", 4}, {"b", 5}, {"m", 6}};
    for (auto s : subs) {
        new_sub(s.tag, s.n);
        ASSERT_EQ(d_connect_member(SET_SUBS, nullptr, 0), 0);
        db_address cm = 0;
        EXPECT_EQ(dbe_cur().cur_member[1], here());
        (void)cm;
    }
    EXPECT_EQ(walk(), (std::vector<std::string>{"b2", "b5", "m1", "m3", "m6", "z4"}));
    int32_t count;
    ASSERT_EQ(d_member_count(SET_SUBS, &count, nullptr, 0), 0);
    EXPECT_EQ(count, 6);
    // Connecting a member twice fails.
    capture_engine_output();
    EXPECT_EQ(d_connect_member(SET_SUBS, nullptr, 0), -14);
    engine_errors();
    // A sort field change moves the record; the set's currency stays.
    ASSERT_EQ(d_first_member(SET_SUBS, nullptr, 0), 0);
    db_address first = here();
    ASSERT_EQ(d_next_member(SET_SUBS, nullptr, 0), 0);
    db_address second = here();
    ASSERT_EQ(d_set_current_address(&first, nullptr, 0), 0);
    char tag[8] = "y";
    ASSERT_EQ(d_write_field(FLD_TAG, tag, nullptr, 0), 0);
    EXPECT_EQ(dbe_cur().cur_member[1], second);
    EXPECT_EQ(walk(), (std::vector<std::string>{"b5", "m1", "m3", "m6", "y2", "z4"}));
    // Emptying by first-member disconnects.
    int n = 0;
    while (d_first_member(SET_SUBS, nullptr, 0) == 0) {
        int32_t st = d_disconnect_member(SET_SUBS, nullptr, 0);
        ASSERT_EQ(st, ++n == 6 ? 1 : 0);
    }
    EXPECT_EQ(n, 6);
    ASSERT_EQ(d_member_count(SET_SUBS, &count, nullptr, 0), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(dbe_cur().cur_member[1], 0u);
    EXPECT_TRUE(walk().empty());
    EXPECT_EQ(dbe_cur().cur_owner[1], owner);
}

// The stored owner and member blocks, byte for byte at the build's width.
TEST_F(SetTest, PointerBlocksAsStored) {
    constexpr int A = dbe_lay::addr_bytes;  // also the width of the member count
    auto put = [](uint8_t *p, uint64_t v) {
        if (A == 8) le_put64(p, v);
        else le_put32(p, uint32_t(v));
    };
    db_address a = new_item("a");
    ASSERT_EQ(d_connect_member(SET_ITEMS, nullptr, 0), 0);
    db_address b = new_item("b");
    ASSERT_EQ(d_connect_member(SET_ITEMS, nullptr, 0), 0);
    ASSERT_EQ(reopen(), 0);
    std::vector<uint8_t> f = read_file("s.d01");
    ASSERT_GE(f.size(), 1024u + 4 + 3 * 100);
    const uint8_t *sys = &f[1024 + 4], *sa = sys + 100, *sb = sa + 100;
    // Owner block of items in the system record (at 10): count, first, last.
    uint8_t owner[3 * A] = {};
    put(owner, 2);
    put(owner + A, a);
    put(owner + 2 * A, b);
    EXPECT_EQ(std::vector<uint8_t>(sys + 10, sys + 10 + 3 * A),
              std::vector<uint8_t>(owner, owner + 3 * A));
    // Member blocks of items (at 18): owner, previous, next.
    uint8_t ma[3 * A] = {}, mb[3 * A] = {};
    put(ma, dbe_make_addr(0, 1));
    put(ma + 2 * A, b);
    put(mb, dbe_make_addr(0, 1));
    put(mb + A, a);
    EXPECT_EQ(std::vector<uint8_t>(sa + 18, sa + 18 + 3 * A), std::vector<uint8_t>(ma, ma + 3 * A));
    EXPECT_EQ(std::vector<uint8_t>(sb + 18, sb + 18 + 3 * A), std::vector<uint8_t>(mb, mb + 3 * A));
    EXPECT_EQ(b, dbe_make_addr(0, 3));
}

TEST_F(SetTest, OrdersFirstLastNext) {
    // items (order l) under the system record; subs forms need an owner.
    db_address a = new_item("a");
    ASSERT_EQ(d_connect_member(SET_ITEMS, nullptr, 0), 0);
    new_item("b");
    ASSERT_EQ(d_connect_member(SET_ITEMS, nullptr, 0), 0);
    // 'l' appends whatever the current member is.
    ASSERT_EQ(d_set_current_address(&a, nullptr, 0), 0);
    ASSERT_EQ(d_current_to_member(SET_ITEMS, nullptr, 0), 0);
    new_item("c");
    ASSERT_EQ(d_connect_member(SET_ITEMS, nullptr, 0), 0);
    std::vector<std::string> names;
    for (int32_t st = d_first_member(SET_ITEMS, nullptr, 0); st == 0;
         st = d_next_member(SET_ITEMS, nullptr, 0)) {
        item_t r;
        ASSERT_EQ(d_read_record(&r, nullptr, 0), 0);
        names.push_back(r.name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c"}));
    // After status 1 a next starts over.
    EXPECT_EQ(d_next_member(SET_ITEMS, nullptr, 0), 0);
    item_t r;
    ASSERT_EQ(d_read_record(&r, nullptr, 0), 0);
    EXPECT_STREQ(r.name, "a");
    // Finding the owner from a member.
    ASSERT_EQ(d_find_owner(SET_ITEMS, nullptr, 0), 0);
    int32_t type;
    ASSERT_EQ(d_current_record_type(&type, nullptr, 0), 0);
    EXPECT_EQ(type, REC_SYS);
}

TEST_F(SetTest, DeletingAnOwnerDisconnectsItsMembersAndTheSystemRecordStays) {
    db_address owner = new_item("owner");
    ASSERT_EQ(d_connect_member(SET_ITEMS, nullptr, 0), 0);
    ASSERT_EQ(d_current_to_owner(SET_SUBS, nullptr, 0), 0);
    std::vector<db_address> members;
    for (int i = 0; i < 3; ++i) {
        members.push_back(new_sub("t", i));
        ASSERT_EQ(d_connect_member(SET_SUBS, nullptr, 0), 0);
    }
    // Wrong owner type leaves the currency as it was.
    capture_engine_output();
    EXPECT_EQ(d_current_to_owner(SET_SUBS, nullptr, 0), -18);
    engine_errors();
    EXPECT_EQ(dbe_cur().cur_owner[1], owner);
    // A member still connected cannot be removed by the last stage alone.
    ASSERT_EQ(d_set_current_address(&owner, nullptr, 0), 0);
    ASSERT_EQ(d_delete_record(nullptr, 0), 0);
    EXPECT_EQ(dbe_cur().cur_owner[1], 0u);
    EXPECT_EQ(dbe_cur().cur_member[1], 0u);
    EXPECT_NE(dbe_cur().cur_owner[0], 0u);  // the system record stays owner of items
    for (db_address m : members) {
        ASSERT_EQ(d_set_current_address(&m, nullptr, 0), 0);
        EXPECT_EQ(d_test_connected(SET_SUBS, nullptr, 0), 1);
        sub_t s;
        EXPECT_EQ(d_read_record(&s, nullptr, 0), 0);
    }
    int32_t count;
    ASSERT_EQ(d_member_count(SET_ITEMS, &count, nullptr, 0), 0);
    EXPECT_EQ(count, 0);
    // The system record: its members are disconnected, then -22.
    new_item("x");
    ASSERT_EQ(d_connect_member(SET_ITEMS, nullptr, 0), 0);
    db_address sys = dbe_make_addr(0, 1);
    ASSERT_EQ(d_set_current_address(&sys, nullptr, 0), 0);
    capture_engine_output();
    EXPECT_EQ(d_delete_record(nullptr, 0), -22);
    engine_errors();
    // The delete cleared the currency that named the record.
    EXPECT_EQ(dbe_cur().cur_owner[0], 0u);
    ASSERT_EQ(d_current_to_owner(SET_ITEMS, nullptr, 0), 0);
    ASSERT_EQ(d_member_count(SET_ITEMS, &count, nullptr, 0), 0);
    EXPECT_EQ(count, 0);
}

TEST_F(SetTest, DeletingTheCurrentMemberKeepsTheOwner) {
    db_address owner = new_item("owner");
    ASSERT_EQ(d_current_to_owner(SET_SUBS, nullptr, 0), 0);
    new_sub("a", 1);
    ASSERT_EQ(d_connect_member(SET_SUBS, nullptr, 0), 0);
    db_address m = new_sub("b", 2);
    ASSERT_EQ(d_connect_member(SET_SUBS, nullptr, 0), 0);
    ASSERT_EQ(d_set_current_address(&m, nullptr, 0), 0);
    ASSERT_EQ(d_delete_record(nullptr, 0), 0);
    EXPECT_EQ(dbe_cur().cur_owner[1], owner);
    EXPECT_EQ(dbe_cur().cur_member[1], 0u);
    EXPECT_EQ(walk(), (std::vector<std::string>{"a1"}));
    // Disconnecting a member that is no longer connected: -16, no message.
    ASSERT_EQ(d_first_member(SET_SUBS, nullptr, 0), 0);
    ASSERT_EQ(d_disconnect_member(SET_SUBS, nullptr, 0), 1);
    db_address gone;
    ASSERT_EQ(d_get_current_address(&gone, nullptr, 0), 0);
    dbe_cur().cur_member[1] = gone;
    capture_engine_output();
    EXPECT_EQ(d_disconnect_member(SET_SUBS, nullptr, 0), -16);
    EXPECT_EQ(engine_errors(), "");
}

}  // namespace
