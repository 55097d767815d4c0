// Views and checkouts on a real database: a view record's optional
// outputs, views by uuid, the checkouts of one view or all, an unknown
// view ending the list with the cursor closed, the derived-object views on
// a database that does not know the call, the per-call limits of
// checkouts (1024) and work items (128), work items by view and activity,
// and the link counts of area 2.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "lib/db/api/db1_util.h"
#include "lib/db/api/db3_do.h"
#include "lib/db/api/db4.h"
#include "lib/db/api/db5_user.h"
#include "lib/db/api/db_trans.h"
#include "lib/vob/model/ob_views.h"
#include "lib/vob/tests/support/vob_env.h"
#include "lib/vob/tests/support/vob_objects.h"

using namespace vob_test;

namespace {

// The three views split the checkouts two, one and none, so a filter that returned too much or too
// little shows up, and an existing view without checkouts can be told apart from an unknown one.
class ObViews : public vob_fixture {
protected:
    void SetUp() override {
        open("views", [&](db_handle_t *h, db_test::vob_builder &b) {
            va_ = b.view("alpha");
            vb_ = b.view("beta");
            idle_ = b.view("idle");
            for (int i = 0; i < 3; ++i) {
                auto e = b.element(1);
                // i 0 and 1 go to alpha and i 2 to beta, so ckouts_[0] and ckouts_[1] are alpha's
                // and ckouts_[2] is beta's. The filter test depends on that order.
                ckouts_.push_back(b.checkout_in(e.main, i < 2 ? va_ : vb_, 1));
            }
            ASSERT_EQ(db_start_trans(h, 1, 1), 0);
            char t1[256], t2[1024];
            ASSERT_EQ(db_view_get(h, va_, &ua_, sizeof t1, t1, sizeof t2, t2), 0);
            ASSERT_EQ(db_view_get(h, idle_, &uidle_, sizeof t1, t1, sizeof t2, t2), 0);
        });
    }
    // The checkouts of the view (null: all) in calls of max.
    std::set<tbs_dbid_t> ckouts(const tbs_uuid_t *uuid, int max) {
        // Tests compare sets because they promise which checkouts are delivered, not in what
        // order.
        std::set<tbs_dbid_t> seen;
        ob_cursor_t *cursor = nullptr;
        int calls = 0;
        // A null cursor both starts a list and marks its end, so the loop must test it after the
        // call. Each round passes the same cursor back to continue where the last batch stopped.
        do {
            std::vector<vob_ckout_info_t> recs(static_cast<size_t>(max));
            int n = -1;
            EXPECT_EQ(ob_next_ckouts(v_, uuid, &cursor, max, recs.data(), &n), 0);
            for (int i = 0; i < n; ++i) seen.insert(recs[i].dbid2);
            // EXPECT does not leave the loop on failure, so the counter does: the eleventh call
            // breaks out of a list whose cursor never becomes null, and the test fails instead of
            // hanging.
            if (++calls > 10) break;
        } while (cursor);
        EXPECT_EQ(v_->open_cursors, 0);
        return seen;
    }
    tbs_dbid_t va_ = 0, vb_ = 0, idle_ = 0;
    tbs_uuid_t ua_{}, uidle_{};
    std::vector<tbs_dbid_t> ckouts_;
    call_hook hook_;
};

TEST_F(ObViews, ViewRecordOutputsAreOptionalAndBounded) {
    char host[256], path[1024];
    tbs_uuid_t uuid{};
    ASSERT_EQ(ob_view_get_info(v_, va_, sizeof host, host, sizeof path, path, &uuid), 0);
    EXPECT_STREQ(host, "host:/alpha");
    EXPECT_STREQ(path, "alpha");
    EXPECT_EQ(std::memcmp(&uuid, &ua_, sizeof uuid), 0);
    hook_.reset();
    // Sizes of 0 with null pointers ask for nothing, yet the view record is still read exactly
    // once. The reset just before makes the count cover this call alone.
    EXPECT_EQ(ob_view_get_info(v_, va_, 0, nullptr, 0, nullptr, nullptr), 0);
    EXPECT_EQ(hook_.count("db_view_get"), 1);
    char tiny[5];
    // "host:/alpha" needs 12 bytes with its terminator and tiny has 5, so the call must answer
    // 1084 rather than shorten the text. The size passed is the whole buffer, terminator included.
    stderr_of([&] { EXPECT_EQ(ob_view_get_info(v_, va_, sizeof tiny, tiny, 0, nullptr, nullptr), 1084); });
    take_error_log();
    tbs_dbid_t view = 0;
    EXPECT_EQ(ob_view_uuid_to_view(v_, &ua_, &view), 0);
    EXPECT_EQ(view, va_);
    tbs_uuid_t unknown{};
    unknown.time_low = 0xdead;
    // Looking up a uuid that no view has is an error here, 1002. The checkout and work lists treat
    // the same situation as an empty list with status 0.
    EXPECT_EQ(ob_view_uuid_to_view(v_, &unknown, &view), 1002);
    EXPECT_EQ(v_->tr_on, 0);
}

TEST_F(ObViews, ViewsAndCheckoutsOfOneViewOrAll) {
    std::set<tbs_dbid_t> views;
    ob_cursor_t *cursor = nullptr;
    do {
        // Two slots for three views force at least two calls, so the cursor has to keep its place
        // between them.
        tbs_dbid_t batch[2];
        int n = 0;
        ASSERT_EQ(ob_next_views(v_, &cursor, 2, batch, &n), 0);
        views.insert(batch, batch + n);
    } while (cursor);
    EXPECT_EQ(views, (std::set<tbs_dbid_t>{va_, vb_, idle_}));

    const std::set<tbs_dbid_t> all(ckouts_.begin(), ckouts_.end());
    const tbs_uuid_t null_uuid{};
    // An all-zero uuid and a null pointer both mean every view. The batch of 2 makes the three
    // checkouts span calls, while 5000 asks for more than one call may deliver and must still be
    // accepted.
    EXPECT_EQ(ckouts(&null_uuid, 2), all);
    EXPECT_EQ(ckouts(nullptr, 5000), all);
    EXPECT_EQ(ckouts(&ua_, 1), (std::set<tbs_dbid_t>{ckouts_[0], ckouts_[1]}));
    EXPECT_TRUE(ckouts(&uidle_, 4).empty());
    EXPECT_EQ(v_->tr_on, 0);
}

TEST_F(ObViews, UnknownViewEndsTheCheckoutsWithTheCursorClosed) {
    vob_ckout_info_t rec[1];
    ob_cursor_t *cursor = nullptr;
    int n = 0;
    // One record out of three leaves the list unfinished, which is what puts an open cursor in the
    // caller's hands for the next step.
    ASSERT_EQ(ob_next_ckouts(v_, nullptr, &cursor, 1, rec, &n), 0);
    ASSERT_NE(cursor, nullptr);
    EXPECT_EQ(v_->open_cursors, 1);
    tbs_uuid_t unknown{};
    unknown.time_low = 0xbeef;
    // Starting from -1 proves that the 0 checked below was written by the call and not left over.
    n = -1;
    EXPECT_EQ(ob_next_ckouts(v_, &unknown, &cursor, 1, rec, &n), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(cursor, nullptr);
    EXPECT_EQ(v_->open_cursors, 0);
    EXPECT_EQ(v_->tr_on, 0);
}

TEST_F(ObViews, DerivedObjectViewsEndOnAnswer12) {
    // The hook replaces the database's answer with 12. The model must take it as the end of the
    // list: status 0, no views and no cursor, so callers need no special case for such a database.
    hook_.answer("db_do_lc_all_next_views", 12);
    tbs_uuid_t views[4];
    ob_cursor_t *cursor = nullptr;
    int n = -1;
    EXPECT_EQ(ob_next_do_views(v_, &cursor, 4, views, &n), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(cursor, nullptr);
    EXPECT_EQ(v_->open_cursors, 0);
    // With the hook cleared the real call runs. This fixture creates no derived objects, so the
    // list is empty again, and the cursor, null since the previous call, starts a new one.
    hook_.clear("db_do_lc_all_next_views");
    n = -1;
    EXPECT_EQ(ob_next_do_views(v_, &cursor, 4, views, &n), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(cursor, nullptr);
    EXPECT_EQ(v_->tr_on, 0);
}

}  // namespace

// Work items of schema 80: views associated with activities (the entries'
// users are the well-known object 59, which lists them all).
class ObWork : public vob_fixture {
protected:
    void SetUp() override {
        open("work", [&](db_handle_t *h, db_test::vob_builder &b) {
            // The two user objects must be created back to back. The second one's dbid is not
            // kept, and the registration of object 60 below takes it to be user59_ + 1.
            user59_ = b.object(32, "activity users");
            b.object(32, "stream users");
            act_ = b.object(38, "act");
            other_ = b.object(38, "other");
            // 130 views are two more than the 128 items one call may deliver, so a full listing
            // cannot finish in a single call.
            for (int i = 0; i < 130; ++i) views_.push_back(b.view(("w" + std::to_string(i)).c_str()));
            ASSERT_EQ(db_start_trans(h, 2, 1), 0);
            ASSERT_EQ(db_set_wk_obj(h, 59, user59_), 0);
            ASSERT_EQ(db_set_wk_obj(h, 60, user59_ + 1), 0);
            for (size_t i = 0; i < views_.size(); ++i) {
                tbs_dbid_t entry = 0;
                // Only the first view goes to other_, the remaining 129 to act_. The entry is
                // created with 0 as its third argument, and the listing test expects user59_ back
                // as the user of every item.
                ASSERT_EQ(db_work_create_entry(h, i == 0 ? other_ : act_, 0, views_[i], &entry), 0);
                ASSERT_NE(entry, 0u);
            }
            char t1[256], t2[1024];
            // uuids_[0] therefore belongs to the one view of other_, and uuids_[1] to a view of
            // act_.
            for (tbs_dbid_t v : {views_[0], views_[1]}) {
                tbs_uuid_t u{};
                ASSERT_EQ(db_view_get(h, v, &u, sizeof t1, t1, sizeof t2, t2), 0);
                uuids_.push_back(u);
            }
        });
    }
    tbs_dbid_t user59_ = 0, act_ = 0, other_ = 0;
    std::vector<tbs_dbid_t> views_;
    std::vector<tbs_uuid_t> uuids_;
    call_hook hook_;
};

TEST_F(ObWork, AtMost128ItemsACallEachWithItsViewsUuid) {
    std::vector<int> sizes;
    std::vector<ob_work_item_t> all;
    ob_cursor_t *cursor = nullptr;
    do {
        std::vector<ob_work_item_t> items(500);
        int n = -1;
        ASSERT_EQ(ob_next_work(v_, user59_, nullptr, 0, &cursor, 500, items.data(), &n), 0);
        ASSERT_LE(n, 128);
        if (n) sizes.push_back(n);
        all.insert(all.end(), items.begin(), items.begin() + n);
        ASSERT_LT(sizes.size(), 10u);
    } while (cursor);
    EXPECT_EQ(all.size(), 130u);
    ASSERT_FALSE(sizes.empty());
    // Only the first batch's size is pinned at 128. The other two items are covered by the total
    // of 130, however they are split.
    EXPECT_EQ(sizes.front(), 128);
    int of_act = 0;
    bool second_view = false;
    for (const ob_work_item_t &w : all) {
        of_act += w.task == act_;
        EXPECT_EQ(w.user, user59_);
        second_view = second_view || std::memcmp(&w.view_uuid, &uuids_[1], sizeof w.view_uuid) == 0;
    }
    EXPECT_EQ(of_act, 129);
    EXPECT_TRUE(second_view);  // read from its view record
    EXPECT_EQ(v_->open_cursors, 0);
    EXPECT_EQ(v_->tr_on, 0);
}

TEST_F(ObWork, FiltersByViewAndActivityAndAnUnknownViewClosesTheCursor) {
    ob_work_item_t items[4];
    ob_cursor_t *cursor = nullptr;
    int n = -1;
    hook_.reset();
    // A 0 for user or activity and a null uuid each switch that filter off, so this call filters
    // by view alone and finds the single entry made for it.
    ASSERT_EQ(ob_next_work(v_, 0, &uuids_[0], 0, &cursor, 4, items, &n), 0);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(items[0].task, other_);
    EXPECT_EQ(std::memcmp(&items[0].view_uuid, &uuids_[0], sizeof items[0].view_uuid), 0);
    EXPECT_EQ(hook_.count("db_view_get"), 0);  // the asked view's uuid is the given one
    // The cursor variable is used again with a different filter, so the current list has to be
    // closed first or the next call would be asked to continue it.
    ob_cursor_close(v_, &cursor);
    ASSERT_EQ(ob_next_work(v_, 0, nullptr, other_, &cursor, 4, items, &n), 0);
    EXPECT_EQ(n, 1);
    ob_cursor_close(v_, &cursor);
    // Mid-list, an unknown view ends it: no items, the cursor closed.
    ASSERT_EQ(ob_next_work(v_, 0, nullptr, act_, &cursor, 4, items, &n), 0);
    // act_ has 129 entries, so a batch of 4 surely leaves the cursor open for the unknown view to
    // close.
    ASSERT_EQ(n, 4);
    ASSERT_NE(cursor, nullptr);
    tbs_uuid_t unknown{};
    unknown.time_low = 0xfeed;
    n = -1;
    EXPECT_EQ(ob_next_work(v_, 0, &unknown, act_, &cursor, 4, items, &n), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(cursor, nullptr);
    EXPECT_EQ(v_->open_cursors, 0);
    // A null item array is refused with 1072, and the refusal must leave no transaction open
    // either.
    EXPECT_EQ(ob_next_work(v_, 0, nullptr, 0, &cursor, 4, nullptr, &n), 1072);
    EXPECT_EQ(v_->tr_on, 0);
    take_error_log();
}

// More checkouts than one call delivers.
class ObManyCkouts : public vob_fixture {
protected:
    void SetUp() override {
        open("many ckouts", [&](db_handle_t *h, db_test::vob_builder &b) {
            ASSERT_EQ(db_start_trans(h, 2, 1), 0);  // one transaction for all
            // 1030 is 1024 + 6, one checkout on each of as many new elements, so exactly one full
            // batch and a short one are expected.
            for (int i = 0; i < 1030; ++i) b.checkout(b.element(0).main);
        });
    }
};

TEST_F(ObManyCkouts, AtMost1024RecordsACallOfEveryView) {
    std::vector<vob_ckout_info_t> recs(5000);
    const tbs_uuid_t null_uuid{};
    std::vector<int> sizes;
    std::set<tbs_dbid_t> seen;
    ob_cursor_t *cursor = nullptr;
    do {
        int n = -1;
        ASSERT_EQ(ob_next_ckouts(v_, &null_uuid, &cursor, 5000, recs.data(), &n), 0);
        // An empty closing batch is left out, so the size check holds whether the list ends with
        // its last records or with one further call.
        if (n) sizes.push_back(n);
        for (int i = 0; i < n; ++i) seen.insert(recs[size_t(i)].dbid2);
        ASSERT_LT(sizes.size(), 4u);
    } while (cursor);
    EXPECT_EQ(sizes, (std::vector<int>{1024, 6}));
    // 1030 distinct dbids show that nothing was repeated or skipped where the first batch ends.
    EXPECT_EQ(seen.size(), 1030u);
    EXPECT_EQ(v_->open_cursors, 0);
}

// Derived-object link counts of area 2: three derived objects with totals
// 0, 1 and 2.  The argument is the highest total listed (negative: all),
// never a dbid: totals below every dbid of the VOB list what they say.
class ObLinkCounts : public vob_fixture {
protected:
    void SetUp() override {
        open("link counts", [&](db_handle_t *h, db_test::vob_builder &) {
            ASSERT_EQ(db_start_trans(h, 2, 2), 0);
            tbs_uuid_t view{};
            view.time_low = 0x51;
            for (int i = 0; i < 3; ++i) {
                oids_[i] = fresh_oid();
                ASSERT_EQ(db_do_lc_create(h, &oids_[i]), 0);
                // The inner loop runs i times and adds 1 each time: object 0 stays at 0, object 1
                // gets 1, and object 2 gets two updates from the same view, for a total of 2.
                for (int k = 0; k < i; ++k) ASSERT_EQ(db_do_lc_update(h, &oids_[i], &view, 1), 0);
            }
        });
    }
    // Every count listed in calls of one, for the highest total.
    std::map<std::string, int32_t> counts(int32_t max_total) {
        // Keyed by the oid's text, so the expected map can be written without knowing the order in
        // which the database lists the counts.
        std::map<std::string, int32_t> got;
        ob_cursor_t *cursor = nullptr;
        int calls = 0;
        do {
            tbs_oid_t oids[1];
            int32_t totals[1];
            int n = -1;
            EXPECT_EQ(ob_next_do_oid_refs(v_, max_total, &cursor, 1, oids, totals, &n), 0);
            for (int i = 0; i < n; ++i) got[text(oids[i])] = totals[i];
            if (++calls > 5) break;
        } while (cursor);
        EXPECT_EQ(v_->open_cursors, 0);
        return got;
    }
    tbs_oid_t oids_[3]{};
    call_hook hook_;
};

TEST_F(ObLinkCounts, CountsComeInBatchesFromArea2) {
    using counts_t = std::map<std::string, int32_t>;
    const counts_t all{{text(oids_[0]), 0}, {text(oids_[1]), 1}, {text(oids_[2]), 2}};
    // The largest int32_t excludes nothing and -1 means no limit, so both give all three. The
    // limit is inclusive: 1 keeps totals 0 and 1 and drops 2.
    EXPECT_EQ(counts(0x7fffffff), all);
    EXPECT_EQ(counts(-1), all);
    EXPECT_EQ(counts(1), (counts_t{{text(oids_[0]), 0}, {text(oids_[1]), 1}}));
    // The scrubber's question: the derived objects nothing refers to.
    EXPECT_EQ(counts(0), (counts_t{{text(oids_[0]), 0}}));
    EXPECT_EQ(v_->tr_on, 0);
    ob_cursor_t *cursor = nullptr;
    // A failing batch keeps the cursor for the caller's close.
    hook_.answer("db_do_lc_next_link_counts", 7, 1);
    tbs_oid_t oids[1];
    int32_t totals[1];
    int n = -1;
    EXPECT_NE(ob_next_do_oid_refs(v_, 0x7fffffff, &cursor, 1, oids, totals, &n), 0);
    // Even on failure the count is set to 0, so a caller that loops up to n reads no stale
    // records. The transaction is ended as well; only the cursor is left to the caller.
    EXPECT_EQ(n, 0);
    EXPECT_EQ(v_->tr_on, 0);
    EXPECT_EQ(ob_cursor_close(v_, &cursor), 0);
    EXPECT_EQ(v_->open_cursors, 0);
    take_error_log();
}
