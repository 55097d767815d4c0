// objectd's procedure frame on a real database: the client-kind gate of
// replica registration (ACL enforcement, feature level and the minimum
// client level against the kinds 4 to 7) and the hooks' operation groups
// and fstat cache.
#include <gtest/gtest.h>

#include "lib/db/api/db1.h"
#include "lib/db/api/db6.h"
#include "lib/vob/handle/map_session.h"
#include "lib/vob/tests/support/vob_env.h"
#include "lib/vob/tests/support/vob_objects.h"
#include "lib/vob/api/vob_ob.h"
#include "lib/vob/api/vobrpc_dispatch.h"
#include "lib/vob/api/vobrpc_handles.h"

using namespace vob_test;

namespace {

class VobrpcDispatch : public ::testing::Test {
protected:
    void SetUp() override {
        setup();
        s_ = make_storage("gate");
        edit_db(s_, [](db_handle_t *, db_test::vob_builder &) {});
        v_ = register_storage(s_);
        ASSERT_NE(v_, nullptr);
    }
    void TearDown() override {
        if (v_) EXPECT_EQ(map_db_close_vob(&v_), 0);
    }
    // The enforcement and minimum client level at feature level level (the
    // handle's database closed first).  A database enforcing level 3 does
    // not open for this library (level 9): the handle holds that value.
    void set_db(int level, int enforcement, int min_client) {
        ASSERT_EQ(map_db_close(v_), 0);
        edit_db(s_, [&](db_handle_t *h, db_test::vob_builder &) {
            ASSERT_EQ(db_start_trans(h, 2, 1), 0);
            EXPECT_EQ(db_vob_set_acl_enforcement(h, enforcement == 3 ? 0 : enforcement), 0);
            EXPECT_EQ(db_vob_set_min_client_fl(h, vob_feature_level_t(min_client)), 0);
            EXPECT_EQ(db_end_trans(h), 0);
        }, serial_ += 0x100);
        set_feature_level(v_, level);
        v_->acl_enforcement = enforcement == 3 ? 3 : 0;
    }
    test_clock clock_;
    storage s_;
    vobinfo_t *v_ = nullptr;
    uint32_t serial_ = 0x3000;
};

TEST_F(VobrpcDispatch, KindsAgainstEnforcementAndClientLevels) {
    struct row {
        int level, enforcement, min_client;
        bool admitted[4];  // kinds 4, 5, 6, 7
    } rows[] = {
        {8, 0, 5, {true, true, true, true}},
        {8, 0, 7, {false, true, true, true}},
        {8, 0, 8, {false, false, true, true}},
        {8, 0, 9, {false, false, false, true}},
        {8, 2, 0, {false, false, true, true}},
        {8, 2, 9, {false, false, false, true}},
        {8, 3, 0, {false, false, false, true}},
        {8, 4, 0, {false, false, false, true}},
        // Below 8 nothing is enforced; below 7 no minimum is read.
        {7, 2, 8, {false, false, true, true}},
        {6, 3, 9, {true, true, true, true}},
    };
    for (const row &r : rows) {
        ASSERT_NO_FATAL_FAILURE(set_db(r.level, r.enforcement, r.min_client));
        for (int k = 4; k <= 7; ++k)
            EXPECT_EQ(vobrpc_client_admitted(v_, k), r.admitted[k - 4])
                << "level " << r.level << " enforcement " << r.enforcement << " minimum " << r.min_client
                << " kind " << k;
        for (int k : {0, 3, 8, -1}) EXPECT_FALSE(vobrpc_client_admitted(v_, k)) << k;
    }
}

// One call's hooks with the handle decoded in mode.
void hooked(vobinfo_t *v, uint32_t proc, int mode) {
    vobrpc_current = {v, mode};
    vobrpc_pre_call(proc);
    vobrpc_post_call(proc);
    vobrpc_current_reset();
}

TEST_F(VobrpcDispatch, ModesOpenAndCloseOperationGroups) {
    struct step {
        uint32_t proc;
        int mode;
        bool open_after;
        const char *why;
    } steps[] = {
        {2, 0, false, "mode 0 runs alone"},
        {2, 2, false, "mode 2: a group of this call only"},
        {2, 1, true, "mode 1 opens a group"},
        {2, 0, true, "which outlives a mode-0 call"},
        {2, 1, true, "and a second mode-1 call"},
        {2, 3, false, "mode 3 closes it"},
        {58, 1, false, "registration: no hooks"},
    };
    for (const step &s : steps) {
        hooked(v_, s.proc, s.mode);
        EXPECT_EQ(v_->op_group_timer != nullptr, s.open_after) << s.why;
    }
    // Closed by procedure 52's operation, and by the group's own timer.
    hooked(v_, 2, 1);
    ASSERT_NE(v_->op_group_timer, nullptr);
    EXPECT_EQ(vob_ob_stop_op_group(v_), 0);
    EXPECT_EQ(v_->op_group_timer, nullptr);
    hooked(v_, 2, 1);
    clock_.advance_ms(50);
    test_clock::run_due();
    EXPECT_EQ(v_->op_group_timer, nullptr);
    // Without a decoded handle the hooks do nothing.
    vobrpc_current_reset();
    vobrpc_pre_call(51);
    EXPECT_EQ(v_->op_group_timer, nullptr);
}

TEST_F(VobrpcDispatch, CacheActionCallLeavesTheFstatCacheOff) {
    ASSERT_EQ(vob_ob_fstat_cache_action(v_, vob_cache_actn_t(1)), 0);
    ASSERT_EQ(v_->fstat_cache_on, 1);
    hooked(v_, 19, 0);
    EXPECT_EQ(v_->fstat_cache_on, 0);
    ASSERT_EQ(vob_ob_fstat_cache_action(v_, vob_cache_actn_t(1)), 0);
    hooked(v_, 2, 0);
    EXPECT_EQ(v_->fstat_cache_on, 1);
}

}  // namespace
