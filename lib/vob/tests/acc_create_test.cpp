// Making types and rolemaps: the kinds each feature level accepts, the
// locks tested, and the creation question of the object module.
#include <gtest/gtest.h>

#include <string>

#include "lib/db/api/db1_util.h"
#include "lib/db/api/db2_obj.h"
#include "lib/db/api/db4_trtype.h"
#include "lib/vob/access/acc_create.h"
#include "lib/vob/handle/map_modes.h"
#include "lib/vob/handle/map_session.h"
#include "lib/vob/model/obj_perm.h"
#include "lib/vob/tests/support/vob_env.h"
#include "lib/vob/tests/support/vob_objects.h"

using namespace vob_test;

namespace {

// Has just two objects to lock, a policy and the VOB object. The tests choose the feature level by
// writing it into the handle, so one database serves the cases on both sides of level 8.
class AccCreate : public vob_fixture {
protected:
    void SetUp() override {
        open("acccreate", [&](db_handle_t *h, db_test::vob_builder &b) {
            policy_ = b.object(43, "DP");
            ASSERT_EQ(db_start_trans(h, 2, 1), 0);
            ASSERT_EQ(db_get_wk_obj(h, 1, &vob_), 0);
        });
        own_locally(v_, "NT:S-1-5-21-10-20-30-1999");
    }
    // There is no counterpart that unlocks, so a test must make the calls that need an unlocked
    // object first.
    void lock(tbs_dbid_t obj) { lock_obj(v_, obj); }
    tbs_dbid_t policy_ = 0, vob_ = 0;
    test_clock clock_;
    call_hook hook_;
};

TEST_F(AccCreate, TypeKindsByFeatureLevel) {
    ORVO_NEEDS_ROOT(storage_test::kCallerIsRoot);
    struct Case {
        int level;
        vob_mtype_t kind;
        tbs_status_t want;
    };
    // Rolemaps are types below level 8 only; elements never.
    const Case cases[] = {{7, 44, 0}, {8, 44, 1072}, {7, 17, 0}, {8, 20, 0}, {7, 5, 1072}, {8, 12, 1072}};
    for (const Case &c : cases) {
        // The check follows the level held in the handle: kind 44 gives 0 at level 7 and 1072 at
        // level 8, with nothing changed in the database between.
        v_->feature_level = c.level;
        stderr_of([&] { EXPECT_EQ(acc_check_mktype(v_, c.kind, 0), c.want) << c.level << "/" << c.kind; });
    }
    take_error_log();
    // Below level 8 only the VOB object's lock counts.
    v_->feature_level = 7;
    // The policy is locked first and the check still passes; locking the VOB object next turns the
    // same call into 1040. In the other order the policy's lock could not be told apart.
    lock(policy_);
    EXPECT_EQ(acc_check_mktype(v_, 44, 0), 0);
    lock(vob_);
    stderr_of([&] { EXPECT_EQ(acc_check_mktype(v_, 44, 0), 1040); });
    take_error_log();
}

TEST_F(AccCreate, RolemapsNeedAPolicy) {
    // Starts at -1 so that the 0 expected below proves the check wrote its result even though it
    // failed with 1072.
    int granted = -1;
    stderr_of([&] { EXPECT_EQ(acc_check_mkrolemap(v_, 0, 0, 1, &granted), 1072); });
    EXPECT_EQ(granted, 0);
    take_error_log();
    // In replay every rolemap may be made.
    const tbs_oid_t origin = fresh_oid();
    // The call after this has the same arguments as the refused one above, so replay alone
    // accounts for the change from 1072 and 0 to 0 and 1.
    ASSERT_EQ(map_set_replay(v_, 1, &origin), 0);
    EXPECT_EQ(acc_check_mkrolemap(v_, 0, 0, 1, &granted), 0);
    EXPECT_EQ(granted, 1);
}

TEST_F(AccCreate, CreationQuestionOfTheObjectModule) {
    v_->feature_level = 7;
    int allowed = -1;
    EXPECT_EQ(obj_allowed_to_create_obj(v_, 16, &allowed), 0);
    EXPECT_EQ(allowed, 1);
    EXPECT_EQ(obj_allowed_to_create_obj(v_, 5, &allowed), 1072);
    // Kind 16 was allowed a moment ago; with the VOB object locked, the same question has to fail.
    // Any non-zero status will do here, unlike the exact 1072 for kind 5.
    lock(vob_);
    stderr_of([&] { EXPECT_NE(obj_allowed_to_create_obj(v_, 16, &allowed), 0); });
    take_error_log();
}

}  // namespace
