// Activity filter, set-work checks up the tree, the view-name template,
// change-set modification lists that outgrow their first block, tasks
// below feature level 7, and the state types and process definitions
// they rest on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/db/api/db1_util.h"
#include "lib/db/api/db5_proc.h"
#include "lib/db/tests/support/seeded_vob.h"
#include "lib/ks/stg.h"
#include "lib/vob/model/act.h"
#include "lib/vob/handle/map_getters.h"
#include "lib/vob/model/procdef.h"
#include "lib/vob/tests/support/act_model.h"
#include "lib/vob/tests/support/vob_env.h"
#include "lib/vob/tests/support/vob_objects.h"

using namespace vob_test;

namespace {

// Exercises activity functions that depend on an activity's state, users, parent or children, over
// a seeded VOB whose activity records come from an act_model. The fixture sets up a small chain of
// state types and a parent with one child activity that passes the set-work check for one user.
// Each test then bends the model, for instance by closing a state or making a cycle, and calls the
// function again. Besides results and messages, tests check that records and cursors are released
// and, in places, that the database was not asked.
constexpr vob_mtype_t kStateType = 29, kState = 30, kUser = 32;

class ActWork : public vob_fixture {
protected:
    void SetUp() override {
        open("work", [&](db_handle_t *h, db_test::vob_builder &b) {
            // Puts an object into a well-known slot. The object has to be created first, since its
            // dbid is what the slot stores.
            auto wk = [&](int slot, tbs_dbid_t d) {
                EXPECT_EQ(db_test::update_in(h, [&] { return db_set_wk_obj(h, slot, d); }), 0) << slot;
                b.flags(d, 0x1);
            };
            active_type_ = b.type(kStateType, "active");
            closed_type_ = b.type(kStateType, "closed");
            sub_active_ = b.type(kStateType, "reviewing");
            // Only active_type_ sits in slot 38. A state of type sub_active_ counts as active
            // through this supertype link, which is how review_ passes the set-work check.
            b.supertypes(sub_active_, {active_type_});
            wk(38, active_type_);
            wk(39, closed_type_);
            active_ = b.object(kState, "open", active_type_);
            review_ = b.object(kState, "in_review", sub_active_);
            closed_ = b.object(kState, "done", closed_type_);
            parent_ = b.object(db_test::kMtypeBranchType, "parent");
            act_ = b.object(db_test::kMtypeBranchType, "fix");
            kim_ = b.object(kUser, "kim");
            lee_ = b.object(kUser, "lee");
            u41_ = b.object(kUser, "unassigned");
            wk(41, u41_);
        });
        m_.add(parent_);
        m_.add(act_, parent_);
        m_.acts[parent_].state = active_;
        act_rec &r = m_.acts[act_];
        r.state = review_;
        r.users = {kim_};
        // No role object is created for 5; the filter cases only compare the number.
        r.role = 5;
        r.stamp = (time_t{7} << 32) | 1000;  // the high word is not compared
    }
    // act_validate_setwork's status and what it printed.
    tbs_status_t setwork(tbs_dbid_t user, std::string *err) {
        tbs_status_t st = 0;
        *err = stderr_of([&] { st = act_validate_setwork(v_, act_, user); });
        return st;
    }
    tbs_dbid_t active_type_ = 0, closed_type_ = 0, sub_active_ = 0, active_ = 0, review_ = 0, closed_ = 0;
    tbs_dbid_t parent_ = 0, act_ = 0, kim_ = 0, lee_ = 0, u41_ = 0;
    call_hook hook_;
    act_model m_;
};

// For review_ the chain runs from sub_active_ to active_type_, found in slot 38. The state active_
// has that type directly and gives the same 38. After the parent's state is changed to closed_ the
// next call gives 39, so the answer follows the current record.
TEST_F(ActWork, StateTypeIsTheWellKnownRootOfTheChain) {
    vob_wkobj_t wk = 0;
    EXPECT_EQ(state_get_sttype_wkobj(v_, review_, &wk), 0);
    EXPECT_EQ(wk, 38);
    EXPECT_EQ(act_get_sttype_wkobj(v_, parent_, &wk), 0);
    EXPECT_EQ(wk, 38);
    m_.acts[parent_].state = closed_;
    EXPECT_EQ(act_get_sttype_wkobj(v_, parent_, &wk), 0);
    EXPECT_EQ(wk, 39);
    EXPECT_EQ(state_get_sttype_wkobj(v_, review_, nullptr), 1072);
    EXPECT_EQ(m_.live, 0);
    take_error_log();
}

TEST_F(ActWork, FilterTestsOnlyTheGivenCriteria) {
    int match = -1;
    hook_.reset();
    // Zero means that a criterion is not given. With none given the activity matches, and its
    // record is not even fetched.
    EXPECT_EQ(act_filter(v_, act_, 0, 0, 0, 0, 0, 0, &match), 0);
    EXPECT_EQ(match, 1);
    EXPECT_EQ(hook_.count("db_activity_get_info"), 0);
    struct Case { const char *what; time_t time; tbs_dbid_t stype, state, role, user; int want; };
    // The stamp's low word is 1000, so time 1001 fails although the full stamp is far larger, and
    // a time with high word 9 and low word 999 passes although it is larger than the full stamp.
    // The state type has to be equal: active_type_ does not match, even though it is the supertype
    // of the activity's sub_active_.
    const Case cases[] = {
        {"stamp reached", 1000, 0, 0, 0, 0, 1},
        {"time after the stamp", 1001, 0, 0, 0, 0, 0},
        {"high words ignored", (time_t{9} << 32) | 999, 0, 0, 0, 0, 1},
        {"state type", 0, sub_active_, 0, 0, 0, 1},
        {"other state type", 0, active_type_, 0, 0, 0, 0},
        {"state", 0, 0, review_, 0, 0, 1},
        {"other state", 0, 0, active_, 0, 0, 0},
        {"role", 0, 0, 0, 5, 0, 1},
        {"other role", 0, 0, 0, 6, 0, 0},
        {"assigned user", 0, 0, 0, 0, kim_, 1},
        {"user not assigned", 0, 0, 0, 0, lee_, 0},
        {"all at once", 1000, sub_active_, review_, 5, kim_, 1},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(act_filter(v_, act_, c.time, 0, c.stype, c.state, c.role, c.user, &match), 0) << c.what;
        EXPECT_EQ(match, c.want) << c.what;
    }
    EXPECT_EQ(m_.live, 0);
}

// The order of the checks decides which message appears: the user first, then the activity's own
// state, then its parent's. The steps build on each other, as the parent stays closed from the
// second step on.
TEST_F(ActWork, SetWorkChecksTheUserThenEveryStateUpTheTree) {
    std::string err;
    EXPECT_EQ(setwork(kim_, &err), 0) << err;
    EXPECT_EQ(setwork(lee_, &err), 1001);
    EXPECT_NE(err.find("Unable to set work for activity \"fix\": \"lee\" is not an assigned user."),
              std::string::npos) << err;
    m_.acts[parent_].state = closed_;
    EXPECT_EQ(setwork(kim_, &err), 1001);
    EXPECT_NE(err.find("Unable to set work for activity \"fix\": Parent activity \"parent\" must be in "
                       "active state (current state is \"done\")."),
              std::string::npos) << err;
    // Both activities are closed now, and the complaint has to be about the activity itself. The
    // text searched for cannot match the parent's message, where the name stands between
    // "activity" and "must".
    m_.acts[act_].state = closed_;
    EXPECT_EQ(setwork(kim_, &err), 1001);
    EXPECT_NE(err.find("activity must be in active state (current state is \"done\")."), std::string::npos) << err;
    EXPECT_EQ(m_.live, 0);
    take_error_log();
}

TEST_F(ActWork, SetWorkWithNobodyAssignedIsMessage60) {
    const std::string want = "Unable to set work for activity \"fix\": no user has been assigned.";
    // The user in slot 41 stands for nobody: with u41_ in the list, kim_ is refused even though
    // she is listed too. An empty list gives the same message.
    for (std::vector<tbs_dbid_t> users : {std::vector<tbs_dbid_t>{u41_, kim_}, std::vector<tbs_dbid_t>{}}) {
        m_.acts[act_].users = users;
        std::string err;
        EXPECT_EQ(setwork(kim_, &err), 1001) << users.size();
        EXPECT_NE(err.find(want), std::string::npos) << err;
    }
    EXPECT_EQ(m_.live, 0);
    take_error_log();
}

// kim_ is assigned and both states are active, so no other check ends the walk before it comes
// back to act_.
TEST_F(ActWork, SetWorkStopsAtAParentCycle) {
    m_.acts[parent_].parent = act_;
    std::string err;
    EXPECT_EQ(setwork(kim_, &err), 1001);
    EXPECT_NE(take_error_log().find("Unexpected error."), std::string::npos);
    EXPECT_EQ(m_.live, 0);
}

TEST_F(ActWork, ViewNameTemplateReplacesTheFirstPlaceholder) {
    struct Case { const char *templ; const char *want; };
    const Case cases[] = {
        {"%USER%_view_%USER%", "kim_view_%USER%"}, {"plain", "plain"}, {"", ""}, {nullptr, ""},
    };
    for (const Case &c : cases) {
        // The old content shows whether an empty result was really written: for "" and for a null
        // template the buffer has to be emptied, not left as it was.
        char buf[64] = "junk";
        EXPECT_EQ(act_expand_view_str(v_, c.templ, kim_, sizeof buf, buf), 0);
        EXPECT_STREQ(buf, c.want);
    }
    char small[8];
    EXPECT_EQ(act_expand_view_str(v_, "a%USER%bcd", lee_, sizeof small, small), 1001);
    take_error_log();
}

TEST_F(ActWork, ModificationListOutgrowsItsFirstBlock) {
    m_.acts[act_].mods = 3;
    std::vector<tbs_dbid_t> kids;
    // Each child gets its own count, 0 to 199, so an entry of the list can be checked against its
    // dbid. The child with no modifications still has to be listed.
    for (tbs_dbid_t k = 90000; k < 90200; ++k) {
        kids.push_back(k);
        m_.add(k, act_);
        m_.acts[k].mods = k - 90000;
    }
    // Database order is not dbid order.
    std::swap(m_.children[act_][0], m_.children[act_][199]);
    act_cset_mod_t *list = nullptr;
    int n = 0;
    ASSERT_EQ(act_get_cset_mod_list(v_, act_, STG_AREA_HEAP, &list, &n), 0);
    ASSERT_EQ(n, 201);
    // The activity itself comes first, which makes 201 entries for 200 children and shifts child i
    // - 1 to entry i.
    EXPECT_EQ(list[0].act, act_);
    EXPECT_EQ(list[0].count, 3u);
    for (int i = 1; i < n; ++i) {
        EXPECT_EQ(list[i].act, m_.children[act_][i - 1]) << i;
        EXPECT_EQ(list[i].count, list[i].act - 90000) << i;
    }
    EXPECT_EQ(act_free_cset_mod_list(v_, list), 0);
    // Only direct children count: parent_ gives itself and act_, not the 200 activities below
    // act_.
    ASSERT_EQ(act_get_cset_mod_list(v_, parent_, STG_AREA_HEAP, &list, &n), 0);
    EXPECT_EQ(n, 2);
    act_free_cset_mod_list(v_, list);
    m_.children.erase(act_);
    ASSERT_EQ(act_get_cset_mod_list(v_, act_, STG_AREA_HEAP, &list, &n), 0);
    EXPECT_EQ(n, 1);
    act_free_cset_mod_list(v_, list);
    EXPECT_EQ(v_->open_cursors, 0);
    EXPECT_EQ(m_.live, 0);
}

TEST_F(ActWork, TimelinesOnTheHeapOrCopiedAndChangeSetsOnlyInTheirVobType) {
    m_.timelines[act_] = {{100, 1, 7}, {200, 2, 8}};
    vob_timeline_t *t = nullptr;
    uint32_t n = 0;
    ASSERT_EQ(act_get_timeline(v_, act_, STG_AREA_HEAP, &t, &n), 0);
    ASSERT_EQ(n, 2u);
    EXPECT_EQ(t[1].time, 200);
    // On the heap the caller holds the database's own list until act_free_timeline. The area form
    // below is a copy, so live is already 0 there.
    EXPECT_EQ(m_.live, 1);
    EXPECT_EQ(act_free_timeline(v_, t, n), 0);
    stg_area_t *area = stg_create_area(0);
    ASSERT_EQ(act_get_timeline(v_, act_, area, &t, &n), 0);
    EXPECT_EQ(m_.live, 0);
    ASSERT_EQ(n, 2u);
    EXPECT_EQ(t[0].dbid, 7u);
    stg_free_area(area, 0);
    // This VOB is not of type 2: no change-set list, nothing read.
    hook_.reset();
    // n still holds 2 from the call before; the refusal has to reset it.
    EXPECT_EQ(act_get_cset_list(v_, act_, STG_AREA_HEAP, &t, &n), 1001);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(hook_.count("db_activity_get_timeline"), 0);
    take_error_log();
}

TEST_F(ActWork, ADefinitionThatCannotBeFetchedIsMessage16) {
    // No process definition is stored under a fresh uuid, so the activity record is read but the
    // fetch that follows fails. The record has to be released on that path too.
    m_.acts[act_].uuid = fresh_uuid();
    vob_procdef_rec_t *def = nullptr;
    tbs_status_t st = 0;
    std::string err = stderr_of([&] { st = act_get_procdef(v_, act_, &def); });
    EXPECT_NE(st, 0);
    EXPECT_NE(err.find("Unable to fetch activity process definition from VOB \"" +
                       std::string(map_get_any_vob_name(v_)) + "\"."),
              std::string::npos) << err;
    EXPECT_EQ(m_.live, 0);
    take_error_log();
}

TEST_F(ActWork, TasksBelowFeatureLevel7AreNone) {
    db_handle_t *h = nullptr;
    // A whole transaction runs before the level is overwritten, so nothing that the first
    // transaction sets up in v_ can replace the 6.
    ASSERT_EQ(map_db_start_trans(v_, 1, 1, &h), 0);
    ASSERT_EQ(map_db_end_trans(v_, &h), 0);
    v_->feature_level = 6;
    ob_cursor_t *cursor = nullptr;
    tbs_dbid_t objs[4];
    int n = -1;
    // Status 0, no objects and a null cursor: a caller's loop ends at once, as with an empty
    // result.
    EXPECT_EQ(act_task_get_acts(v_, "T-1", nullptr, &cursor, 4, objs, &n), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(cursor, nullptr);
    EXPECT_EQ(hook_.count("db_task_get_objs"), 0);
    // The null task name is refused even at level 6, so arguments are checked before the feature
    // level.
    EXPECT_EQ(act_task_get_acts(v_, nullptr, nullptr, &cursor, 4, objs, &n), 1072);
    take_error_log();
}

}  // namespace
