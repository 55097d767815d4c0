// VOB-wide scans on a real database: kinds beyond the feature level,
// unfiltered lists for a privileged local caller in ACL recovery, the
// event history from level 8 in a VOB without a default role map, and the
// evil-twin search below level 7.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "lib/db/api/db1_util.h"
#include "lib/db/api/db_trans.h"
#include "lib/db/tests/support/db_sec_support.h"
#include "lib/ks/stg.h"
#include "lib/vob/handle/map_modes.h"
#include "lib/vob/handle/map_session.h"
#include "lib/vob/model/ob_scan.h"
#include "lib/vob/names/utl_names.h"
#include "lib/vob/tests/support/vob_env.h"
#include "lib/vob/tests/support/vob_objects.h"
#include "lib/vob/handle/map_hooks.h"

using namespace vob_test;

namespace {

class ObScan : public vob_fixture {
protected:
    void SetUp() override {
        open("scan", [&](db_handle_t *h, db_test::vob_builder &b) {
            x_ = b.object(db_test::kMtypeBranchType, "x");
            for (int i = 0; i < 40; ++i) made_.push_back(b.event(x_, 0, 1000 + i));
            // Events of the VOB object, which the visible scan checks.
            tbs_dbid_t vob = 0;
            ASSERT_EQ(db_start_trans(h, 2, 1), 0);
            ASSERT_EQ(db_get_wk_obj(h, 1, &vob), 0);
            EXPECT_EQ(db_end_trans(h), 0);
            for (int i = 0; i < 5; ++i) made_.push_back(b.event(vob, 0, 2000 + i));
            policy_ = b.object(43, "P");
            db_test::acl_list acls{{43, {{db_test::sec_everyone(), 0x1}}}};
            db_test::set_policy(h, policy_, acls);
        });
        db_handle_t *h = nullptr;
        ASSERT_EQ(map_db_start_trans(v_, 1, 1, &h), 0);
        ASSERT_EQ(map_db_end_trans(v_, &h), 0);
        unsetenv("ZEPH_ACL_RECOVERY_MODE");
    }
    void TearDown() override {
        unsetenv("ZEPH_ACL_RECOVERY_MODE");
        vob_fixture::TearDown();
    }
    void recovery() {
        v_->is_local_known = 1;
        v_->is_local = 1;
        hook_.answer("vobsvr_get_handle", 0);
        hook_.answer("vobsvr_get_vob_owner", 0);
        setenv("ZEPH_ACL_RECOVERY_MODE", "TRUE", 1);
        ASSERT_EQ(map_reset_acl_recovery_mode_check_time(v_), 0);
    }
    tbs_dbid_t x_ = 0, policy_ = 0;
    std::vector<tbs_dbid_t> made_;
    test_clock clock_;
    call_hook hook_;
};

TEST_F(ObScan, KindsBeyondTheFeatureLevelAreRefused) {
    struct Case { int level; vob_mtype_t mtype; tbs_status_t want; };
    const Case cases[] = {{6, 35, 1001}, {6, 34, 0}, {7, 43, 1001}, {7, 42, 0}, {8, 44, 0}, {8, 45, 1001}};
    for (const Case &c : cases) {
        v_->feature_level = c.level;
        ob_cursor_t *cursor = nullptr;
        tbs_dbid_t out[8];
        int n = -1;
        std::string err = stderr_of([&] { EXPECT_EQ(ob_next_objs(v_, c.mtype, &cursor, 8, out, &n), c.want); });
        if (c.want) {
            char want[128];
            std::snprintf(want, sizeof want, "\"%s\" objects are not available at VOB feature level %d.",
                          utl_mtype_to_str(c.mtype), c.level);
            EXPECT_NE(err.find(want), std::string::npos) << err;
            EXPECT_EQ(n, 0);
        }
        if (cursor) {
            EXPECT_EQ(ob_cursor_close(v_, &cursor), 0);
        }
    }
}

TEST_F(ObScan, PrivilegedLocalCallerInRecoverySeesEveryObject) {
    ORVO_NEEDS_ROOT(storage_test::kCallerIsRoot);
    v_->feature_level = 8;
    recovery();
    ob_cursor_t *cursor = nullptr;
    tbs_dbid_t out[8];
    int n = 0;
    ASSERT_EQ(ob_next_objs_visible(v_, db_test::kMtypeBranchType, &cursor, 8, out, &n), 0);
    EXPECT_EQ(hook_.count("db_next_objs"), 1);
    EXPECT_EQ(hook_.count("db_next_objs_visible_whole") + hook_.count("db_next_objs_visible"), 0);
    if (cursor) {
        EXPECT_EQ(ob_cursor_close(v_, &cursor), 0);
    }
    // Out of recovery the caller's rights filter the list.
    unsetenv("ZEPH_ACL_RECOVERY_MODE");
    ASSERT_EQ(map_reset_acl_recovery_mode_check_time(v_), 0);
    ASSERT_EQ(ob_next_objs_visible(v_, db_test::kMtypeBranchType, &cursor, 8, out, &n), 0);
    EXPECT_EQ(hook_.count("db_next_objs_visible_whole") + hook_.count("db_next_objs_visible"), 1);
    if (cursor) {
        EXPECT_EQ(ob_cursor_close(v_, &cursor), 0);
    }
}

TEST_F(ObScan, EventHistoryAtLevel8WithoutDefaultRoleMapListsEveryEvent) {
    for (int level : {6, 7, 8}) {
        v_->feature_level = level;
        hook_.reset();
        std::vector<tbs_dbid_t> got;
        ob_cursor_t *cursor = nullptr;
        vob_event_long_info_t out[16];
        int n = 0, calls = 0;
        do {
            ASSERT_EQ(ob_next_long_events(v_, &cursor, 16, out, &n), 0) << level;
            for (int i = 0; i < n; ++i) got.push_back(out[i].dbid);
        } while (cursor && ++calls < 10);
        EXPECT_EQ(got.size(), 45u) << level;
        EXPECT_EQ(hook_.count("db_next_lh_events_visible") > 0, level >= 8) << level;
        EXPECT_EQ(hook_.count("db_next_lh_events_legacy") > 0, level < 7) << level;
    }
}

// On the heap the database's own list comes back and is given back to the
// database when freed (the sanitizer sees a wrong free); in an area, a copy.
TEST_F(ObScan, PrincipalListsAreTheDatabasesOnTheHeapElseCopies) {
    ORVO_NEEDS_ROOT(storage_test::kCallerIsRoot);
    v_->feature_level = 8;
    recovery();
    tbs_dbid_t *list = nullptr;
    int n = 0;
    ASSERT_EQ(ob_next_acl_objs_prin_visible(v_, 43, "Everyone", STG_AREA_HEAP, &list, &n), 0);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(list[0], policy_);
    EXPECT_EQ(ob_free_acl_objs_prin(v_, list), 0);
    hook_.reset();
    stg_area_t *area = stg_create_area(0);
    ASSERT_EQ(ob_next_acl_objs_prin_visible(v_, 43, "Everyone", area, &list, &n), 0);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(list[0], policy_);
    EXPECT_EQ(hook_.count("db_security_principal_free_list"), 0);  // released inside
    stg_delete_area(&area);
    // Rolemaps: none names Everyone; other kinds: 1072 with count 0.
    ASSERT_EQ(ob_next_acl_objs_prin_visible(v_, 44, "Everyone", STG_AREA_HEAP, &list, &n), 0);
    EXPECT_EQ(n, 0);
    n = 5;
    EXPECT_EQ(ob_next_acl_objs_prin_visible(v_, 20, "Everyone", STG_AREA_HEAP, &list, &n), 1072);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(list, nullptr);
}

TEST_F(ObScan, WhatChangedReadsOneBatchAfterTheKey) {
    v_->feature_level = 8;
    vob_event_long_info_t out[16];
    int n = 0;
    ASSERT_EQ(ob_what_changed(v_, {0, 0}, 16, out, &n), 0);
    ASSERT_EQ(n, 16);
    EXPECT_EQ(out[0].dbid, made_.front());
    ASSERT_EQ(ob_what_changed(v_, {0, out[15].dbid}, 16, out, &n), 0);
    ASSERT_EQ(n, 16);
    EXPECT_EQ(out[0].dbid, made_[16]);
}

TEST_F(ObScan, EvilTwinsNeedLevel7) {
    v_->feature_level = 6;
    ob_cursor_t *cursor = nullptr;
    tbs_dbid_t e = 0, v1 = 0, v2 = 0, o1 = 0, o2 = 0;
    int n = -1;
    std::string err = stderr_of([&] {
        EXPECT_EQ(ob_find_evil_twins(v_, 0, 0, 0, &cursor, 1, &n, &e, &v1, &v2, &o1, &o2), 1001);
    });
    EXPECT_NE(err.find("Searching for evil twins not supported at feature level 6 (requires feature level 7)."),
              std::string::npos) << err;
    EXPECT_EQ(n, 0);
    v_->feature_level = 7;
    int steps = 0;
    do {
        ASSERT_EQ(ob_find_evil_twins(v_, 0, 0, 0, &cursor, 1, &n, &e, &v1, &v2, &o1, &o2), 0);
        EXPECT_EQ(n, 0);
    } while (cursor && ++steps < 20);
    EXPECT_EQ(cursor, nullptr);
}

}  // namespace
