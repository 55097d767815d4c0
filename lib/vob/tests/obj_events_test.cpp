// Events of an object on a real database: the first-of-a-kind search in
// batches of 16, the area check, the 1024-record cap of one batch and the
// legacy long records below feature level 7.
#include <gtest/gtest.h>

#include <vector>

#include "lib/db/api/db_trans.h"
#include "lib/ks/stg.h"
#include "lib/vob/handle/map_session.h"
#include "lib/vob/model/obj_events.h"
#include "lib/vob/tests/support/vob_env.h"
#include "lib/vob/tests/support/vob_objects.h"

using namespace vob_test;

namespace {

// Drives the event readers over one object whose events lie one second apart from second 1000, so
// a record's time tells which event it is. Each test first calls make to build the object, then
// reads it through the session handle. Call counts come from hook_, which is reset before a
// measured step so that earlier calls don't blur the figure.
class ObjEvents : public vob_fixture {
protected:
    void make(int count, int usec = 0) {
        open("events", [&](db_handle_t *, db_test::vob_builder &b) {
            x_ = b.object(db_test::kMtypeBranchType, "x");
            for (int i = 0; i < count; ++i) made_.push_back(b.event(x_, 0, 1000 + i, usec));
        });
        db_handle_t *h = nullptr;
        // A failed ASSERT here returns from make only, and the calling test still goes on.
        ASSERT_EQ(map_db_start_trans(v_, 1, 1, &h), 0);
        ASSERT_EQ(map_db_end_trans(v_, &h), 0);
    }
    tbs_dbid_t x_ = 0;
    std::vector<tbs_dbid_t> made_;
    test_clock clock_;
    call_hook hook_;
};

TEST_F(ObjEvents, FirstCreateEventIsFoundInTheFirstBatchOldestFirst) {
    make(40);
    hook_.reset();
    tbs_dbid_t ev = 0;
    vob_event_info_t info{};
    ASSERT_EQ(obj_find_event(v_, x_, 1, STG_AREA_HEAP, &ev, &info), 0);
    EXPECT_EQ(ev, made_.front());
    EXPECT_EQ(info.kind, 1);
    EXPECT_EQ(info.time.tv_sec, 1000);
    EXPECT_EQ(hook_.count("db_obj_next_events"), 1);
    EXPECT_EQ(hook_.count("db_event_get_info"), 1);
    // The strings were allocated on the heap area, so the caller frees each one that is set.
    for (char *s : {info.str1, info.str2, info.str3, info.str4, info.str5})
        if (s) stg_free(s);
    // A kind no event has: every batch of 16 is read, then 1002.
    hook_.reset();
    EXPECT_EQ(obj_find_event(v_, x_, 6, STG_AREA_HEAP, &ev, nullptr), 1002);
    EXPECT_EQ(hook_.count("db_event_get_info"), 40);
    // 40 events take reads of 16, 16 and 8. A fourth is allowed, for an end seen only by an empty
    // read.
    EXPECT_GE(hook_.count("db_obj_next_events"), 3);
    EXPECT_LE(hook_.count("db_obj_next_events"), 4);
    EXPECT_EQ(v_->open_cursors, 0);
    // A record wanted without an area: 1001, no event read.
    hook_.reset();
    take_error_log();
    EXPECT_EQ(obj_find_event(v_, x_, 1, nullptr, &ev, &info), 1001);
    EXPECT_EQ(hook_.count("db_event_get_info"), 0);
    take_error_log();
    // The md search matches the trailing enumeration and the related dbid.
    EXPECT_EQ(obj_find_md_event(v_, x_, 12345, 7, STG_AREA_HEAP, &ev, nullptr), 1002);
}

TEST_F(ObjEvents, OneBatchHoldsAtMost1024Records) {
    make(1030);
    stg_area_t *area = stg_create_area(0);
    // Buffer and max both exceed 1024, so only the cap can cut the first batch. The second call
    // resumes at the cursor and gets 1030 - 1024 = 6.
    std::vector<vob_event_info_t> out(5000);
    ob_cursor_t *cursor = nullptr;
    int n = 0;
    ASSERT_EQ(obj_next_events(v_, x_, 0, area, &cursor, 5000, out.data(), &n), 0);
    EXPECT_EQ(n, 1024);
    EXPECT_EQ(out[0].time.tv_sec, 1000);
    EXPECT_EQ(out[0].area, area);
    ASSERT_EQ(obj_next_events(v_, x_, 0, area, &cursor, 5000, out.data(), &n), 0);
    EXPECT_EQ(n, 6);
    // The short last batch may or may not have closed the cursor, so both outcomes are accepted.
    if (cursor) {
        EXPECT_EQ(ob_cursor_close(v_, &cursor), 0);
    }
    stg_delete_area(&area);
}

TEST_F(ObjEvents, LegacyLongRecordsBelowLevel7HaveNoMicroseconds) {
    make(3, 500);
    struct Case { int level; long usec; };
    for (Case c : {Case{6, 0}, Case{7, 500}}) {
        // Changing the level on the open handle lets the same three events be read both ways: 6
        // takes the legacy call and loses the 500 microseconds, 7 keeps them.
        v_->feature_level = c.level;
        hook_.reset();
        std::vector<vob_event_long_info_t> out(8);
        ob_cursor_t *cursor = nullptr;
        int n = 0;
        ASSERT_EQ(obj_next_long_events(v_, x_, db_test::kMtypeBranchType, &cursor, 0, 0, 0, 0, 0, 8, 1,
                                       out.data(), &n), 0);
        ASSERT_EQ(n, 3) << c.level;
        EXPECT_EQ(out[0].time.tv_usec, c.usec) << c.level;
        EXPECT_EQ(hook_.count("db_obj_next_long_events_legacy"), c.level < 7 ? 1 : 0);
        if (cursor) {
            EXPECT_EQ(ob_cursor_close(v_, &cursor), 0);
        }
    }
}

}  // namespace
