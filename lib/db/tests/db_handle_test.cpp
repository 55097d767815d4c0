// The handle record and the table of open handles: zero-filled handles,
// stable indexes while the table grows, lowest free slot reused.
#include <gtest/gtest.h>

#include <vector>

#include "lib/db/api/db_handle.h"
#include "lib/ks/fileutl.h"
#include "lib/ks/stg.h"

namespace {

// Fixture for the process-wide table of open handles. It resets the table before and after each
// test, so indexes and capacity start from nothing, and it owns the handles in made_.
class KnownDbs : public ::testing::Test {
protected:
    void SetUp() override { db__known_dbs_reset_for_tests(); }
    void TearDown() override {
        for (db_handle_t *h : made_) db__handle_free(h);
        db__known_dbs_reset_for_tests();
    }
    // Allocates a handle without entering it in the table. TearDown frees it, so a test must not,
    // even after removing it from the table.
    db_handle_t *open_one() {
        made_.push_back(db__handle_alloc());
        return made_.back();
    }
    // The vector's header sits directly before its first element, so this needs a non-null
    // db_known_dbs, that is, at least one handle entered.
    const fileutl_vec_head_t &head() const {
        return *(reinterpret_cast<const fileutl_vec_head_t *>(db_known_dbs) - 1);
    }
    std::vector<db_handle_t *> made_;
};

TEST_F(KnownDbs, AHandleStartsZeroFilled) {
    db_handle_t *h = open_one();
    EXPECT_EQ(h->magic, 0u);
    EXPECT_EQ(h->trans_kind, 0);
    EXPECT_EQ(h->trans_area, 0);
    EXPECT_EQ(h->lock_char, 0);
    EXPECT_EQ(h->client_version, 0);
    EXPECT_EQ(h->iter_nodes, nullptr);
    EXPECT_EQ(h->stats, nullptr);
    EXPECT_TRUE(tbs_oid_eq(&h->vob_oid, &TBS_OID_NULL));
}

TEST_F(KnownDbs, IndexesStayWhileTheTableGrowsAndFreedSlotsAreReused) {
    EXPECT_EQ(db_known_dbs, nullptr);
    EXPECT_EQ(db__known_dbs_capacity(), 0u);
    std::vector<db_handle_t *> hs;
    for (int i = 0; i < 6; ++i) {
        hs.push_back(open_one());
        EXPECT_EQ(db__known_dbs_enter(hs.back()), i);
        // Entries 0 to 4 fill the first five slots; the sixth makes the table grow to ten.
        EXPECT_EQ(db__known_dbs_capacity(), i < 5 ? 5u : 10u) << i;
    }
    EXPECT_EQ(head().elem_size, sizeof(db_handle_t *));
    EXPECT_EQ(head().area, STG_AREA_HEAP);
    EXPECT_EQ(db_num_known_dbs, 6);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(db_known_dbs[i], hs[size_t(i)]);
        EXPECT_EQ(db__known_dbs_find(hs[size_t(i)]), i);
    }
    for (int i = 6; i < 10; ++i) EXPECT_EQ(db_known_dbs[i], nullptr);

    db__known_dbs_remove(hs[0]);
    EXPECT_EQ(db_known_dbs[0], nullptr);
    EXPECT_EQ(db__known_dbs_find(hs[0]), -1);
    db_handle_t *again = open_one();
    EXPECT_EQ(db__known_dbs_enter(again), 0);
    // This is the high-water mark, not a count of open handles: refilling slot 0 leaves it at 6.
    EXPECT_EQ(db_num_known_dbs, 6);

    // The lowest empty slot below the high-water mark goes first.
    db__known_dbs_remove(hs[4]);
    db__known_dbs_remove(hs[2]);
    EXPECT_EQ(db__known_dbs_enter(open_one()), 2);
    EXPECT_EQ(db__known_dbs_enter(open_one()), 4);
    // With no gap left below the mark, the next handle takes slot 6 and raises the mark to 7.
    EXPECT_EQ(db__known_dbs_enter(open_one()), 6);
    EXPECT_EQ(db_num_known_dbs, 7);

    // Removing what the table does not hold changes nothing.
    db__known_dbs_remove(hs[0]);
    db__known_dbs_remove(nullptr);
    // Slots 7 to 9 are null here, yet a null handle must not match them.
    EXPECT_EQ(db__known_dbs_find(nullptr), -1);
    EXPECT_EQ(db_known_dbs[0], again);
    EXPECT_EQ(db_num_known_dbs, 7);
}

// Growth doubles the capacity: 5, 10, 20 slots, the old entries copied.
TEST_F(KnownDbs, GrowthDoublesAndKeepsEverySlot) {
    std::vector<db_handle_t *> hs;
    for (int i = 0; i < 11; ++i) {
        hs.push_back(open_one());
        db__known_dbs_enter(hs.back());
    }
    // The sixth entry grows the table from 5 to 10 slots, the eleventh from 10 to 20.
    EXPECT_EQ(db__known_dbs_capacity(), 20u);
    for (int i = 0; i < 11; ++i) EXPECT_EQ(db_known_dbs[i], hs[size_t(i)]);
}

}  // namespace
