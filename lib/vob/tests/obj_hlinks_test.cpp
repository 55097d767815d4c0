// Arrows of an object on a real database: batches by type and direction,
// the several-transactions read and its fallback on answer 12, and the
// arrow test, each leaving no cursor open.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "lib/db/api/db1.h"
#include "lib/db/api/db4.h"
#include "lib/db/api/db_trans.h"
#include "lib/db/api/db1_util.h"
#include "lib/vob/model/branch.h"
#include "lib/vob/model/obj_hlinks.h"
#include "lib/vob/model/ver_ident.h"
#include "lib/vob/tests/support/vob_env.h"
#include "lib/vob/tests/support/vob_objects.h"

using namespace vob_test;

namespace {

// Builds one small graph of arrows and reads it back by type and direction, in single calls, in
// batches and through the crde lookups of versions and branches. Four hyperlinks run from a_ to
// b_, three of type ht_ and one of other_, while lone_ has none. walk drives any of the readers
// through its cursor until that becomes null and checks that none stays open. The hook counts
// database calls and can force an answer to steer a reader onto its fallback.
class ObjHlinks : public vob_fixture {
protected:
    void SetUp() override {
        open("hlinks", [&](db_handle_t *h, db_test::vob_builder &b) {
            ht_ = b.object(16, "ht");
            other_ = b.object(16, "other");
            a_ = b.label_type("a");
            b_ = b.label_type("b");
            lone_ = b.label_type("lone");
            crde_type_ = b.object(16, "crde");
            root_ = b.object(2, "root");
            e_ = b.element(3);
            tbs_dbid_t crde_link = b.object(10, nullptr, crde_type_);
            std::vector<tbs_dbid_t> links;
            // Links 0 to 2 get type ht_ and link 3 gets other_, and the arrows below must repeat
            // that choice.
            for (int i = 0; i < 4; ++i) links.push_back(b.object(10, nullptr, i == 3 ? other_ : ht_));
            ASSERT_EQ(db_start_trans(h, 2, 1), 0);
            // Arrows name their ends and their hyperlink by oid, so each dbid has to be translated
            // first.
            auto oid = [&](tbs_dbid_t d) {
                tbs_oid_t o{};
                EXPECT_EQ(db_obj_get_oid(h, d, &o), 0);
                return o;
            };
            // One VOB oid serves the hyperlink and both ends, as everything here lies in the same
            // VOB.
            const tbs_oid_t vob = s_.vob_oid, from = oid(a_), to = oid(b_);
            for (int i = 0; i < 4; ++i) {
                tbs_oid_t link = oid(links[i]);
                tbs_dbid_t arrow = 0;
                ASSERT_EQ(db_arrow_create(h, i == 3 ? other_ : ht_, &vob, &link, &vob, &from, &vob, &to, &arrow), 0);
            }
            // A crde hyperlink (well-known type 66) arriving at object 2.
            ASSERT_EQ(db_set_wk_obj(h, 66, crde_type_), 0);
            ASSERT_EQ(db_set_wk_obj(h, 2, root_), 0);
            const tbs_oid_t link = oid(crde_link), root = oid(root_);
            tbs_dbid_t arrow = 0;
            // This arrow leaves b_, so it adds nothing to the arriving arrows counted at b_ or the
            // leaving ones counted at a_.
            ASSERT_EQ(db_arrow_create(h, crde_type_, &vob, &link, &vob, &to, &vob, &root, &arrow), 0);
        });
    }
    // Every arrow of the object through next (max a call), and the calls made.
    template <class Next>
    std::vector<tbs_dbid_t> walk(int max, Next next, int *calls) {
        std::vector<tbs_dbid_t> all;
        ob_cursor_t *cursor = nullptr;
        *calls = 0;
        // A null cursor both starts the read and marks its end, so the body must run once before
        // the test.
        do {
            std::vector<tbs_dbid_t> batch(static_cast<size_t>(max));
            int n = -1;
            EXPECT_EQ(next(&cursor, max, batch.data(), &n), 0);
            EXPECT_LE(n, max);
            // A call may bring no arrows, and only the first n entries of the batch are filled.
            if (n > 0) all.insert(all.end(), batch.begin(), batch.begin() + n);
            // Gives up after the 11th call, so a reader that never clears its cursor fails the
            // test instead of hanging it.
            if (++*calls > 10) break;
        } while (cursor);
        EXPECT_EQ(v_->open_cursors, 0);
        return all;
    }
    tbs_dbid_t ht_ = 0, other_ = 0, a_ = 0, b_ = 0, lone_ = 0, crde_type_ = 0, root_ = 0;
    db_test::vob_builder::element_t e_;
    call_hook hook_;
};

TEST_F(ObjHlinks, ArrowsByTypeAndDirection) {
    struct Case { tbs_dbid_t *obj, *type; int direction; size_t count; };
    tbs_dbid_t all_types = 0;
    // Direction 1 follows arrows leaving the object, 0 those arriving; type 0 means all types.
    // From a_ that makes 3 of ht_ and 4 in all, but none arriving.
    const Case cases[] = {{&a_, &ht_, 1, 3}, {&a_, &all_types, 1, 4}, {&a_, &ht_, 0, 0},
                          {&b_, &ht_, 0, 3}, {&b_, &other_, 0, 1}, {&lone_, &all_types, 1, 0}};
    for (const Case &c : cases) {
        int calls = 0;
        // At most 2 a call, so that 3 or 4 arrows need more than one batch and the cursor has to
        // carry on.
        auto got = walk(2, [&](ob_cursor_t **cur, int max, tbs_dbid_t *out, int *n) {
            return obj_next_hlinks(v_, *c.obj, *c.type, c.direction, cur, max, out, n);
        }, &calls);
        EXPECT_EQ(got.size(), c.count) << *c.obj << " " << *c.type << " " << c.direction;
        int has = -1;
        EXPECT_EQ(obj_has_hlink(v_, *c.obj, *c.type, c.direction, &has), 0);
        EXPECT_EQ(has, c.count > 0 ? 1 : 0) << *c.obj << " " << *c.type << " " << c.direction;
        EXPECT_EQ(v_->open_cursors, 0);
    }
    // The test stops at its first arrow.
    hook_.reset();
    int has = 0;
    EXPECT_EQ(obj_has_hlink(v_, a_, 0, 1, &has), 0);
    // a_ has four leaving arrows, yet one read is enough to answer yes.
    EXPECT_EQ(hook_.count("db_obj_next_arrows"), 1);
    EXPECT_EQ(v_->tr_on, 0);
}

TEST_F(ObjHlinks, BatchReadFallsBackToTheSingleCallOnAnswer12) {
    int calls = 0;
    auto next_single = [&](ob_cursor_t **cur, int max, tbs_dbid_t *out, int *n) {
        return obj_next_hlinks(v_, a_, 0, 1, cur, max, out, n);
    };
    auto next_batch = [&](ob_cursor_t **cur, int max, tbs_dbid_t *out, int *n) {
        return obj_next_batch_hlinks(v_, a_, 0, 1, cur, max, 2, out, n);
    };
    auto single = walk(10, next_single, &calls);
    ASSERT_EQ(single.size(), 4u);
    auto batched = walk(10, next_batch, &calls);
    // The batch read need not keep the order of the single calls, so both lists are sorted before
    // comparing.
    std::sort(batched.begin(), batched.end());
    auto sorted = single;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(batched, sorted);

    hook_.reset();
    // Makes the batch call answer 12, so every arrow has to come through the single call.
    hook_.answer("db_obj_next_batch_arrows", 12);
    auto fallback = walk(10, next_batch, &calls);
    // Compared unsorted: the fallback uses the same single call and must keep its order.
    EXPECT_EQ(fallback, single);
    EXPECT_GE(hook_.count("db_obj_next_batch_arrows"), 1);
    // One single read for each refused batch read, and the refusal aborts no transaction.
    EXPECT_EQ(hook_.count("db_obj_next_arrows"), hook_.count("db_obj_next_batch_arrows"));
    EXPECT_EQ(hook_.count("db_abort_trans"), 0);

    std::vector<tbs_dbid_t> out(4);
    ob_cursor_t *cursor = nullptr;
    int n = 0;
    // A max of 0 is refused, and so is object 0 in the call after it. Neither may leave a cursor
    // behind.
    EXPECT_EQ(obj_next_hlinks(v_, a_, 0, 1, &cursor, 0, out.data(), &n), 1072);
    EXPECT_EQ(obj_next_batch_hlinks(v_, 0, 0, 1, &cursor, 4, 0, out.data(), &n), 1072);
    EXPECT_EQ(cursor, nullptr);
    take_error_log();
}

TEST_F(ObjHlinks, CrdeHyperlinkAtObject2GivesEveryCrdeAsObject2) {
    // The versions and the branch carry no crde reference of their own.
    const int n = static_cast<int>(e_.versions.size());
    // The 7 is a filler that is no expected answer, so a slot the call skipped would show up.
    std::vector<tbs_dbid_t> elems(e_.versions.size()), crdes(e_.versions.size(), 7);
    ASSERT_EQ(ver_get_elems_crdes(v_, n, e_.versions.data(), elems.data(), crdes.data()), 0);
    for (tbs_dbid_t c : crdes) EXPECT_EQ(c, root_);
    tbs_dbid_t elem = 0, crde = 0;
    // A branch gets the same crde as the versions, along with the element it belongs to.
    ASSERT_EQ(branch_get_elems_crdes(v_, 1, 1, &e_.main, &elem, &crde), 0);
    EXPECT_EQ(elem, e_.element);
    EXPECT_EQ(crde, root_);
    EXPECT_EQ(v_->open_cursors, 0);
}

}  // namespace
