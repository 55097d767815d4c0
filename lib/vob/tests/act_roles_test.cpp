// Role maps of activities: inherited mappings with the nearest activity,
// the predefined roles and users, unmapped roles, the batch bound, and
// the lists in the two memory areas.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/db/api/db1_util.h"
#include "lib/db/tests/support/seeded_vob.h"
#include "lib/ks/stg.h"
#include "lib/vob/model/act.h"
#include "lib/vob/tests/support/act_model.h"
#include "lib/vob/tests/support/vob_env.h"
#include "lib/vob/tests/support/vob_objects.h"

using namespace vob_test;

namespace {

// Seeds a VOB with two activities, roles and users, lays role mappings over them in an act_model,
// and asks the act_* role functions who holds which role. The child activity has its own mapping
// for one role and gets another from its parent, which separates own maps from inherited ones. The
// ids exist only once the seeding callback has run, so the model is filled after it. Several tests
// end by checking open_cursors and live, which must be back at 0 when cursors and records have
// been released.
constexpr vob_mtype_t kRole = 31, kUser = 32;

class ActRoles : public vob_fixture {
protected:
    void SetUp() override {
        open("roles", [&](db_handle_t *h, db_test::vob_builder &b) {
            parent_ = b.object(db_test::kMtypeBranchType, "parent");
            child_ = b.object(db_test::kMtypeBranchType, "child");
            dev_ = b.object(kRole, "developer");
            lead_ = b.object(kRole, "lead");
            anyone_ = b.object(kRole, "anyone");
            owner_ = b.object(kRole, "owner");
            none_ = b.object(kRole, "nobody_role");
            kim_ = b.object(kUser, "kim");
            lee_ = b.object(kUser, "lee");
            u41_ = b.object(kUser, "unassigned");
            u42_ = b.object(kUser, "creator");
            // The first element spells out std::pair to fix the type of the list; the others can
            // then be bare braces. The lambda copies slot and d by init-capture because C++17 does
            // not let a lambda capture structured bindings directly. The case names in
            // PredefinedRolesAndUsers refer to these slot numbers.
            for (auto [slot, d] : {std::pair{43, anyone_}, {44, owner_}, {54, none_}, {41, u41_}, {42, u42_}})
            {
                EXPECT_EQ(db_test::update_in(h, [&, slot = slot, d = d] { return db_set_wk_obj(h, slot, d); }), 0) << slot;
                b.flags(d, 0x1);
            }
        });
        m_.add(parent_);
        m_.add(child_, parent_);
        // dev_ is mapped at both levels, to different users, and lead_ at the parent only. Seen
        // from child_, dev_ has to mean kim_ and lead_ has to mean lee_.
        m_.role_maps[child_][dev_] = {kim_};
        m_.role_maps[parent_][dev_] = {lee_};
        m_.role_maps[parent_][lead_] = {lee_};
        m_.role_users[child_][dev_] = {kim_};
        // lead_ stands here although role_maps[child_] lacks it: lee_ is what child_ inherits from
        // parent_.
        m_.role_users[child_][lead_] = {lee_};
    }
    // act_user_has_role's flag and what it printed.
    int has(tbs_dbid_t user, tbs_dbid_t role, int quiet, std::string *err) {
        // -1 is neither answer, so a call that returns 0 without setting the flag fails the
        // caller's comparison.
        int flag = -1;
        tbs_status_t st = 0;
        *err = stderr_of([&] { st = act_user_has_role(v_, child_, user, role, quiet, &flag); });
        // Not holding a role is an answer, not an error: the status stays 0 even when a message is
        // printed.
        EXPECT_EQ(st, 0);
        return flag;
    }
    tbs_dbid_t parent_ = 0, child_ = 0, dev_ = 0, lead_ = 0, anyone_ = 0, owner_ = 0, none_ = 0;
    tbs_dbid_t kim_ = 0, lee_ = 0, u41_ = 0, u42_ = 0;
    call_hook hook_;
    act_model m_;
};

// The two output arrays run in parallel: roles[i] was found at acts[i]. From child_ the result is
// dev_ at child_, then lead_ at parent_; the parent's own dev_ entry adds nothing.
TEST_F(ActRoles, ARoleMappedTwiceStandsOnceWithTheNearerActivity) {
    tbs_dbid_t *acts = nullptr, *roles = nullptr;
    int n = -1;
    ASSERT_EQ(act_get_inh_mapped_roles(v_, child_, STG_AREA_HEAP, &acts, &roles, &n), 0);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(std::vector<tbs_dbid_t>(roles, roles + n), (std::vector<tbs_dbid_t>{dev_, lead_}));
    EXPECT_EQ(std::vector<tbs_dbid_t>(acts, acts + n), (std::vector<tbs_dbid_t>{child_, parent_}));
    EXPECT_EQ(act_free_inh_mapped_roles(v_, acts, roles, n), 0);
    // Without any map: nothing, in an area as well.
    m_.role_maps.clear();
    stg_area_t *area = stg_create_area(0);
    ASSERT_EQ(act_get_inh_mapped_roles(v_, child_, area, &acts, &roles, &n), 0);
    EXPECT_EQ(n, 0);
    // The free call is also valid for a list from an area, and it comes before the area itself is
    // freed.
    EXPECT_EQ(act_free_inh_mapped_roles(v_, acts, roles, n), 0);
    stg_free_area(area, 0);
    EXPECT_EQ(v_->open_cursors, 0);
    EXPECT_EQ(m_.live, 0);
}

// With child_ and parent_ as each other's parent the walk has no top to end at. It has to fail
// with 1001 and report 0 roles, not the two that these activities map.
TEST_F(ActRoles, AParentCycleStopsTheWalkUp) {
    m_.acts[parent_].parent = child_;
    tbs_dbid_t *acts = nullptr, *roles = nullptr;
    int n = -1;
    EXPECT_EQ(act_get_inh_mapped_roles(v_, child_, STG_AREA_HEAP, &acts, &roles, &n), 1001);
    EXPECT_EQ(n, 0);
    EXPECT_NE(take_error_log().find("Unexpected error."), std::string::npos);
    EXPECT_EQ(v_->open_cursors, 0);
    EXPECT_EQ(m_.live, 0);
}

TEST_F(ActRoles, PredefinedRolesAndUsers) {
    struct Case { const char *what; tbs_dbid_t user, role; int quiet, want; const char *msg; };
    // The table keeps only c_str() of this string, so it has to outlive cases.
    const std::string not_holder = "Assigned user \"kim\" does not have assigned role \"owner\".";
    const std::string no_map = "Can't assign role \"anyone_else\" because it has no mapping.";
    // A null msg means that nothing at all may be printed. In the last case lee_ is mapped to dev_
    // at parent_, yet the answer is 0 because the child's own map, with kim_ alone, takes
    // precedence.
    const Case cases[] = {
        {"43 for anyone", kim_, anyone_, 0, 1, nullptr},
        {"43 for 41", u41_, anyone_, 0, 1, nullptr},
        {"44 for 42", u42_, owner_, 0, 1, nullptr},
        {"44 for another", kim_, owner_, 0, 0, not_holder.c_str()},
        {"44 quiet", kim_, owner_, 1, 0, nullptr},
        {"54", u42_, none_, 0, 0, nullptr},
        {"41 holds a mapped role", u41_, dev_, 0, 1, nullptr},
        {"41 holds the parent's role", u41_, lead_, 0, 1, nullptr},
        {"mapped user", kim_, dev_, 0, 1, nullptr},
        {"mapped role, other user", lee_, dev_, 0, 0, "Assigned user \"lee\" does not have assigned role \"developer\"."},
    };
    for (const Case &c : cases) {
        std::string err;
        EXPECT_EQ(has(c.user, c.role, c.quiet, &err), c.want) << c.what;
        if (c.msg) EXPECT_NE(err.find(c.msg), std::string::npos) << c.what << ": " << err;
        else EXPECT_EQ(err, "") << c.what;
    }
    EXPECT_EQ(m_.live, 0);
}

// Only role_maps is cleared; kim_ is still listed for dev_ in role_users and is refused all the
// same. User 41, who holds dev_ while it is mapped, loses it too, and quiet suppresses the
// message.
TEST_F(ActRoles, AnUnmappedOrdinaryRoleIsMessage5AndNoFailure) {
    m_.role_maps.clear();
    std::string err;
    EXPECT_EQ(has(kim_, dev_, 0, &err), 0);
    EXPECT_NE(err.find("Can't assign role \"developer\" because it has no mapping."), std::string::npos) << err;
    EXPECT_EQ(has(u41_, dev_, 1, &err), 0);
    EXPECT_EQ(err, "");
}

TEST_F(ActRoles, OwnMapsInBothAreas) {
    tbs_dbid_t *list = nullptr;
    int32_t n = -1;
    ASSERT_EQ(act_get_role_map(v_, child_, dev_, STG_AREA_HEAP, &list, &n), 0);
    EXPECT_EQ(std::vector<tbs_dbid_t>(list, list + n), (std::vector<tbs_dbid_t>{kim_}));
    EXPECT_EQ(act_free_role_map(v_, list, n), 0);
    stg_area_t *area = stg_create_area(0);
    ASSERT_EQ(act_get_role_map_users(v_, child_, lead_, area, &list, &n), 0);
    EXPECT_EQ(std::vector<tbs_dbid_t>(list, list + n), (std::vector<tbs_dbid_t>{lee_}));
    // The list in the area is still alive here, but it is a copy, so no database record is held
    // for it.
    EXPECT_EQ(m_.live, 0);
    stg_free_area(area, 0);
    // A non-null marker shows that the failing call resets the pointer itself. lead_ is mapped
    // only at parent_, and act_get_role_map does not look there, hence 1002.
    list = reinterpret_cast<tbs_dbid_t *>(1);
    EXPECT_EQ(act_get_role_map(v_, child_, lead_, STG_AREA_HEAP, &list, &n), 1002);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(n, 0);
    int flag = -1;
    // The same missing map is a plain 0 flag with status 0 here, where act_get_role_map returns
    // 1002.
    EXPECT_EQ(act_has_role_map(v_, child_, lead_, &flag), 0);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(act_has_role_map(v_, parent_, lead_, &flag), 0);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(hook_.count("db_abort_trans"), 0);
}

TEST_F(ActRoles, BatchesOfMappedRolesAreAtMost512) {
    // These role ids exist only in the model; no database objects stand behind them.
    for (tbs_dbid_t r = 1; r <= 1000; ++r) m_.role_maps[child_][50000 + r] = {kim_};
    std::vector<tbs_dbid_t> roles(1000);
    ob_cursor_t *cursor = nullptr;
    std::vector<int> batches;
    // A null cursor starts the walk and a null cursor ends it, so the batch size alone does not
    // tell the caller when to stop. Each call offers room for 1000.
    do {
        int n = 0;
        ASSERT_EQ(act_next_mapped_roles(v_, child_, &cursor, 1000, roles.data(), &n), 0);
        batches.push_back(n);
    } while (cursor);
    // dev_ too: 1001 in all; the call after the last batch only ends it.
    EXPECT_EQ(batches, (std::vector<int>{512, 489, 0}));
    EXPECT_EQ(v_->open_cursors, 0);
}

}  // namespace
