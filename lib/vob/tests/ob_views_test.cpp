// Views and checkouts on a real database: a view record's optional
// outputs, views by uuid, the checkouts of one view or all, an unknown
// view ending the list with the cursor closed, and the derived-object
// views on a database that does not know the call.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "lib/db/db4.h"
#include "lib/db/db_trans.h"
#include "lib/vob/ob_views.h"
#include "lib/vob/tests/support/vob_env.h"
#include "lib/vob/tests/support/vob_objects.h"

using namespace vob_test;

namespace {

class ObViews : public vob_fixture {
protected:
    void SetUp() override {
        open("views", [&](db_handle_t *h, db_test::vob_builder &b) {
            va_ = b.view("alpha");
            vb_ = b.view("beta");
            idle_ = b.view("idle");
            for (int i = 0; i < 3; ++i) {
                auto e = b.element(1);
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
        std::set<tbs_dbid_t> seen;
        ob_cursor_t *cursor = nullptr;
        int calls = 0;
        do {
            std::vector<vob_ckout_info_t> recs(static_cast<size_t>(max));
            int n = -1;
            EXPECT_EQ(ob_next_ckouts(v_, uuid, &cursor, max, recs.data(), &n), 0);
            for (int i = 0; i < n; ++i) seen.insert(recs[i].dbid2);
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
    EXPECT_EQ(ob_view_get_info(v_, va_, 0, nullptr, 0, nullptr, nullptr), 0);
    EXPECT_EQ(hook_.count("db_view_get"), 1);
    char tiny[5];
    stderr_of([&] { EXPECT_EQ(ob_view_get_info(v_, va_, sizeof tiny, tiny, 0, nullptr, nullptr), 1084); });
    take_error_log();
    tbs_dbid_t view = 0;
    EXPECT_EQ(ob_view_uuid_to_view(v_, &ua_, &view), 0);
    EXPECT_EQ(view, va_);
    tbs_uuid_t unknown{};
    unknown.time_low = 0xdead;
    EXPECT_EQ(ob_view_uuid_to_view(v_, &unknown, &view), 1002);
    EXPECT_EQ(v_->tr_on, 0);
}

TEST_F(ObViews, ViewsAndCheckoutsOfOneViewOrAll) {
    std::set<tbs_dbid_t> views;
    ob_cursor_t *cursor = nullptr;
    do {
        tbs_dbid_t batch[2];
        int n = 0;
        ASSERT_EQ(ob_next_views(v_, &cursor, 2, batch, &n), 0);
        views.insert(batch, batch + n);
    } while (cursor);
    EXPECT_EQ(views, (std::set<tbs_dbid_t>{va_, vb_, idle_}));

    const std::set<tbs_dbid_t> all(ckouts_.begin(), ckouts_.end());
    const tbs_uuid_t null_uuid{};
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
    ASSERT_EQ(ob_next_ckouts(v_, nullptr, &cursor, 1, rec, &n), 0);
    ASSERT_NE(cursor, nullptr);
    EXPECT_EQ(v_->open_cursors, 1);
    tbs_uuid_t unknown{};
    unknown.time_low = 0xbeef;
    n = -1;
    EXPECT_EQ(ob_next_ckouts(v_, &unknown, &cursor, 1, rec, &n), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(cursor, nullptr);
    EXPECT_EQ(v_->open_cursors, 0);
    EXPECT_EQ(v_->tr_on, 0);
}

TEST_F(ObViews, DerivedObjectViewsEndOnAnswer12) {
    hook_.answer("db_do_lc_all_next_views", 12);
    tbs_uuid_t views[4];
    ob_cursor_t *cursor = nullptr;
    int n = -1;
    EXPECT_EQ(ob_next_do_views(v_, &cursor, 4, views, &n), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(cursor, nullptr);
    EXPECT_EQ(v_->open_cursors, 0);
    hook_.clear("db_do_lc_all_next_views");
    n = -1;
    EXPECT_EQ(ob_next_do_views(v_, &cursor, 4, views, &n), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(cursor, nullptr);
    EXPECT_EQ(v_->tr_on, 0);
}

}  // namespace
