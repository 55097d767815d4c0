// Schema-53 derived-object names and link counts: one-word name and
// shopping-list ids, the shopping match, and iterations that resume over
// equal key values by record address.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "include/tbs_uuid.h"
#include "lib/db/core/db__cursor.h"
#include "lib/db/core/db__do.h"
#include "lib/db/core/db__obj.h"
#include "lib/db/core/db__str.h"
#include "lib/db/engine/dbe_record.h"
#include "lib/db/engine/dbe_set.h"
#include "lib/db/tests/support/db_fixture.h"

namespace {

using db_test::call;

// Two oids whose hashes are equal: they differ only by two swapped bytes
// that the hash adds.
std::pair<tbs_oid_t, tbs_oid_t> colliding_oids() {
    uint8_t a[16], b[16];
    for (int i = 0; i < 16; ++i) a[i] = uint8_t(0x10 + i);
    std::memcpy(b, a, 16);
    std::swap(b[9], b[10]);
    tbs_oid_t x, y;
    std::memcpy(&x, a, 16);
    std::memcpy(&y, b, 16);
    return {x, y};
}

class Do53 : public DbFixture {
protected:
    void SetUp() override { make_db(53); }
    // A derived object (mtype 9) with one name under dir, no record.
    tbs_dbid_t make_do(uint8_t seed, tbs_dbid_t dir, const char *leaf) {
        const char *leaves[] = {leaf};
        tbs_oid_t o{};
        std::memset(&o, seed, sizeof o);
        tbs_dbid_t dbid = 0;
        EXPECT_EQ(call([&] {
            dbid = db__obj_create_obj_53(&h_, &o, 9, nullptr, 0, 0, nullptr, 0);
            db__do_set_info_53(&h_, dbid, &dir, leaves, 1, 1, 0, 0, 0);
        }), 0);
        return dbid;
    }
    // The name records of the database.
    std::vector<S53::DO_NAME_t> names() {
        std::vector<S53::DO_NAME_t> out;
        for (int32_t st = d_first_of_type(S53::DO_NAME, &h_.task, -1); st == 0;
             st = d_next_of_type(&h_.task, -1)) {
            S53::DO_NAME_t r{};
            EXPECT_EQ(d_read_record(&r, &h_.task, -1), 0);
            out.push_back(r);
        }
        return out;
    }
    // Gives the name record of dbid a shopping list of {key, value} pairs.
    void set_items(tbs_dbid_t dbid, const std::vector<db__cr_item_t> &items) {
        db__str_id_t list = 0;
        ASSERT_EQ(call([&] {
            list = db__str_store_str_53(&h_, items.data(), int32_t(items.size() * sizeof(db__cr_item_t)));
        }), 0);
        for (int32_t st = d_first_of_type(S53::DO_NAME, &h_.task, -1); st == 0;
             st = d_next_of_type(&h_.task, -1)) {
            S53::DO_NAME_t r{};
            ASSERT_EQ(d_read_record(&r, &h_.task, -1), 0);
            if (r.dbid != dbid) continue;
            ASSERT_EQ(d_write_field(S53::DO_NAME_F::shop_items, &list, &h_.task, -1), 0);
            return;
        }
        ADD_FAILURE() << "no name of " << dbid;
    }
};

TEST_F(Do53, NamesWithoutAConfigurationRecordHaveNoShoppingValues) {
    const tbs_dbid_t d = make_do(90, 5, "prog.o");
    std::vector<S53::DO_NAME_t> n = names();
    ASSERT_EQ(n.size(), 1u);
    EXPECT_EQ(n[0].dbid, d);
    EXPECT_EQ(n[0].shop1, 0u);
    EXPECT_EQ(n[0].shop2, 0u);
    EXPECT_EQ(n[0].shop_items, 0u);
    db__str_id_t leaf = 0;
    ASSERT_EQ(call([&] { leaf = db__str_find_ascii_str_53(&h_, "prog.o"); }), 0);
    EXPECT_EQ(n[0].leaf, leaf);
}

// A wanted pair passes when the candidate has it or has no pair of its
// key; a pair of its key with another value drops the candidate.
TEST_F(Do53, TheShoppingMatch) {
    const tbs_dbid_t d = make_do(91, 5, "lib.a");
    set_items(d, {{0xA, 1}, {0xC, 3}});
    const struct {
        const char *name;
        std::vector<db__cr_item_t> wanted;
        int32_t found;
    } rows[] = {
        {"no wanted pairs", {}, 1},
        {"an equal pair", {{0xA, 1}}, 1},
        {"a key the candidate lacks", {{0xB, 9}}, 1},
        {"another value of its key", {{0xA, 2}}, 0},
        {"one of two fails", {{0xC, 3}, {0xA, 2}}, 0},
    };
    for (const auto &w : rows) {
        SCOPED_TRACE(w.name);
        db__cursor_t *c = nullptr;
        tbs_dbid_t out[4] = {};
        int32_t n = -1;
        ASSERT_EQ(call([&] {
            db__do_next_shopping_dos_53(&h_, 5, "lib.a", 0, 0, &c, w.wanted.data(), int32_t(w.wanted.size()), 4,
                                        out, &n);
        }), 0);
        EXPECT_EQ(n, w.found);
        if (n == 1) {
            EXPECT_EQ(out[0], d);
        }
        EXPECT_EQ(c, nullptr);
    }
    // A name no string holds: nothing, and no cursor.
    db__cursor_t *c = nullptr;
    tbs_dbid_t out[4] = {};
    int32_t n = -1;
    ASSERT_EQ(call([&] { db__do_next_named_dos_53(&h_, 5, "never.stored", &c, 4, out, &n); }), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(c, nullptr);
}

// Equal key values (two derived objects whose oid hashes collide, in one
// view): a batch of one returns the first, the next call the second.
TEST_F(Do53, EqualKeysAreBothReturnedAcrossABatchBoundary) {
    auto [x, y] = colliding_oids();
    ASSERT_EQ(tbs_oid_to_hash32(&x), tbs_oid_to_hash32(&y));
    ASSERT_NE(std::memcmp(&x, &y, sizeof x), 0);
    tbs_uuid_t view{};
    std::memset(&view, 0x44, sizeof view);
    ASSERT_EQ(call([&, &x = x, &y = y] {
        db__do_update_link_count_53(&h_, &x, &view, 1);
        db__do_update_link_count_53(&h_, &y, &view, 1);
        db__do_update_link_count_53(&h_, &y, &view, 1);
    }), 0);
    std::vector<std::pair<std::string, int32_t>> got;
    db__cursor_t *c = nullptr;
    int calls = 0;
    do {
        tbs_oid_t oid{};
        int32_t count = 0, n = -1;
        ASSERT_EQ(call([&] { db__do_next_view_link_counts_53(&h_, &view, &c, 1, &oid, &count, &n); }), 0);
        if (n == 1) got.emplace_back(std::string(reinterpret_cast<const char *>(&oid), sizeof oid), count);
    } while (c && ++calls < 5);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_NE(got[0].first, got[1].first);
    EXPECT_EQ(got[0].second + got[1].second, 3);

    std::vector<int32_t> totals;
    c = nullptr;
    calls = 0;
    do {
        tbs_oid_t oid{};
        int32_t count = 0, n = -1;
        ASSERT_EQ(call([&] { db__do_next_link_counts_53(&h_, -1, &c, 1, &oid, &count, &n); }), 0);
        if (n == 1) totals.push_back(count);
    } while (c && ++calls < 5);
    EXPECT_EQ(totals.size(), 2u);
}

}  // namespace
