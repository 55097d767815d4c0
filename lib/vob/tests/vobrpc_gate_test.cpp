// objectd's client-kind gate of replica registration on a real database:
// ACL enforcement, feature level and the minimum client level against the
// kinds 4 to 7.
#include <gtest/gtest.h>

#include "lib/db/db1.h"
#include "lib/db/db6.h"
#include "lib/vob/map_session.h"
#include "lib/vob/tests/support/vob_env.h"
#include "lib/vob/tests/support/vob_objects.h"
#include "lib/vob/vobrpc_dispatch.h"

using namespace vob_test;

namespace {

class VobrpcGate : public ::testing::Test {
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

TEST_F(VobrpcGate, KindsAgainstEnforcementAndClientLevels) {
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

}  // namespace
