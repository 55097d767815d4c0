// Process variables and tasks on a real database: the test's answers, a
// differing variable inside an enclosing update that still commits, the
// walk of one variable per call, and tasks below feature level 7.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "lib/db/api/db5_proc.h"
#include "lib/db/api/db6_task.h"
#include "lib/db/api/db_trans.h"
#include "lib/ks/stg.h"
#include "lib/vob/handle/map_session.h"
#include "lib/vob/model/obj_pvars.h"
#include "lib/vob/names/utl_names.h"
#include "lib/vob/names/utl_naming.h"
#include "lib/vob/tests/support/vob_env.h"
#include "lib/vob/tests/support/vob_objects.h"

using namespace vob_test;

namespace {

// SetUp stores the kind 2 variable with this value and the selector test builds its expected text
// from it, so both sides name the same type.
constexpr vob_mtype_t kActivityMtype = 38;

class ObjPvars : public vob_fixture {
protected:
    void SetUp() override {
        open("pvars", [&](db_handle_t *h, db_test::vob_builder &b) {
            act_ = b.object(db_test::kMtypeBranchType, "act");
            bare_ = b.object(db_test::kMtypeBranchType, "bare");
            // One transaction stores all the variables. act_ gets exactly two, the number the walk
            // test counts on, and bare_ gets none called state, which the not-found case relies
            // on.
            ASSERT_EQ(db_start_trans(h, 2, 1), 0);
            EXPECT_EQ(db_process_set_var(h, act_, "state", 1, 0, "open"), 0);
            EXPECT_EQ(db_process_set_var(h, act_, "owner", 1, 0, "kim"), 0);
            EXPECT_EQ(db_process_set_var(h, bare_, "work", 2, kActivityMtype, "fix_42"), 0);
            EXPECT_EQ(db_end_trans(h), 0);
        });
    }
    tbs_dbid_t act_ = 0, bare_ = 0;
    test_clock clock_;
    call_hook hook_;
};

TEST_F(ObjPvars, TestAnswersByPresenceAndExpectedText) {
    struct Case { const char *name; const char *expected; tbs_status_t want; };
    // Status 0 needs the whole text to match: opened against the stored open gives 1087. A null
    // expectation stands for no variable, and then the answer is 1002 when there is none and 1087
    // when there is one. A text expected of an absent variable differs as well, 1087.
    const Case cases[] = {
        {"state", "open", 0},     {"state", "opened", 1087}, {"state", "", 1087},
        {"state", nullptr, 1087}, {"none", nullptr, 1002},   {"none", "open", 1087},
    };
    for (const Case &c : cases)
        EXPECT_EQ(obj_test_process_var(v_, act_, c.name, c.expected), c.want)
            << c.name << " " << (c.expected ? c.expected : "(null)");
    // The pointer starts out non-null, so the null seen after 1002 was written by the call itself.
    char *value = reinterpret_cast<char *>(1);
    EXPECT_EQ(obj_get_process_var(v_, bare_, "state", STG_AREA_HEAP, &value), 1002);
    EXPECT_EQ(value, nullptr);
    ASSERT_EQ(obj_get_process_var(v_, act_, "state", STG_AREA_HEAP, &value), 0);
    EXPECT_STREQ(value, "open");
    EXPECT_EQ(obj_free_process_var(v_, value), 0);
    EXPECT_EQ(obj_test_process_var(v_, 0, "state", nullptr), 1072);
    take_error_log();
}

// An object-valued variable (kind 2) reads as the selector of the activity
// it names, not as its stored text.
TEST_F(ObjPvars, AnObjectValuedVariableReadsAsItsSelector) {
    char want[256] = "";
    ASSERT_EQ(utl_create_objsel(utl_mtype_to_objsel_kind(kActivityMtype), "fix_42", nullptr, sizeof want, want), 0);
    // Without this check the test would also pass if both the selector and the value were the
    // plain stored text.
    ASSERT_STRNE(want, "fix_42");
    EXPECT_NE(std::string(want).find("fix_42"), std::string::npos) << want;
    char *value = nullptr;
    ASSERT_EQ(obj_get_process_var(v_, bare_, "work", STG_AREA_HEAP, &value), 0);
    EXPECT_STREQ(value, want);
    EXPECT_EQ(obj_free_process_var(v_, value), 0);
}

TEST_F(ObjPvars, DifferingVariableLeavesTheEnclosingUpdateToCommit) {
    db_handle_t *h = nullptr;
    ASSERT_EQ(map_db_start_trans(v_, 1, 2, &h), 0);
    // This write is the witness: it is pending while the two tests below report 1087, and it can
    // be read at the end only if they left the transaction alive.
    ASSERT_EQ(db_process_set_var(h, bare_, "mark", 1, 0, "set inside"), 0);
    EXPECT_EQ(obj_test_process_var(v_, act_, "state", "closed"), 1087);
    EXPECT_EQ(obj_test_process_var(v_, act_, "state", nullptr), 1087);
    EXPECT_EQ(hook_.count("db_abort_trans"), 0);
    ASSERT_EQ(map_db_end_trans(v_, &h), 0);
    EXPECT_EQ(obj_test_process_var(v_, bare_, "mark", "set inside"), 0);
}

TEST_F(ObjPvars, WalkGivesOneVariablePerCallAndEndsOnTheThird) {
    ob_cursor_t *cursor = nullptr;
    // A set, because the order in which the two variables come is not part of what is checked.
    std::set<std::string> seen;
    for (int call = 0; call < 2; ++call) {
        char *name = nullptr, *value = nullptr;
        ASSERT_EQ(obj_next_process_var(v_, act_, &cursor, STG_AREA_HEAP, &name, &value), 0);
        ASSERT_NE(cursor, nullptr) << call;
        ASSERT_NE(name, nullptr);
        seen.insert(std::string(name) + "=" + value);
        EXPECT_EQ(obj_free_next_process_var(v_, name, value), 0);
    }
    EXPECT_EQ(seen, (std::set<std::string>{"owner=kim", "state=open"}));
    // The call that ends the walk still returns 0; the null cursor is the sign of the end. The odd
    // start value of name shows that no name was handed out, so there is nothing to free.
    char *name = reinterpret_cast<char *>(2), *value = reinterpret_cast<char *>(3);
    ASSERT_EQ(obj_next_process_var(v_, act_, &cursor, STG_AREA_HEAP, &name, &value), 0);
    EXPECT_EQ(cursor, nullptr);
    EXPECT_EQ(name, reinterpret_cast<char *>(2));  // untouched
    EXPECT_EQ(v_->open_cursors, 0);
}

TEST_F(ObjPvars, TasksBelowLevel7EndAtOnce) {
    db_handle_t *h = nullptr;
    ASSERT_EQ(map_db_start_trans(v_, 1, 1, &h), 0);
    ASSERT_EQ(map_db_end_trans(v_, &h), 0);
    v_->feature_level = 6;
    ob_cursor_t *cursor = nullptr;
    vob_task_info_t tasks[4];
    int n = -1;
    ASSERT_EQ(obj_get_tasks(v_, act_, &cursor, 4, tasks, &n), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(cursor, nullptr);
    EXPECT_EQ(hook_.count("db_obj_get_tasks"), 0);
    // SetUp adds no tasks, so n is 0 at this level too; only the call count, 0 before and 1 now,
    // tells the two paths apart.
    v_->feature_level = 8;
    ASSERT_EQ(obj_get_tasks(v_, act_, &cursor, 4, tasks, &n), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(hook_.count("db_obj_get_tasks"), 1);
    // The call may or may not leave a cursor here; one that is left has to be closed by the
    // caller.
    if (cursor) {
        EXPECT_EQ(ob_cursor_close(v_, &cursor), 0);
    }
}

}  // namespace
