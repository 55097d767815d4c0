// Activities: records by mask on the heap and in an area, the tree walks
// (ancestry, expected deletions in pre-order, refusal without the
// recursive flag, corrupt trees that repeat an activity), state, parent,
// isolation and process variables on a real database.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/db/api/db5_proc.h"
#include "lib/db/api/db_trans.h"
#include "lib/ks/imsg.h"
#include "lib/ks/stg.h"
#include "lib/vob/model/act.h"
#include "lib/vob/tests/support/act_model.h"
#include "lib/vob/tests/support/vob_env.h"
#include "lib/vob/tests/support/vob_objects.h"

using namespace vob_test;

namespace {

// Tracing of one subsystem at a level for a scope.
struct act_traced {
    act_traced(const char *subsys, int level) {
        imsg_set_trace_subsys(subsys);
        imsg_set_trace_verbosity(level);
    }
    ~act_traced() {
        imsg_set_trace_verbosity(0);
        imsg_set_trace_subsys("");
    }
};

class ActTree : public vob_fixture {
protected:
    void SetUp() override {
        open("act", [&](db_handle_t *h, db_test::vob_builder &b) {
            for (const char *n : {"root", "c1", "g1", "g2", "c2", "g3", "gg"})
                ids_.push_back(b.object(db_test::kMtypeBranchType, n));
            lbtype_ = b.label_type("REL");
            ASSERT_EQ(db_start_trans(h, 2, 1), 0);
            EXPECT_EQ(db_process_set_var(h, ids_[0], "release", 2, db_test::kMtypeLabelType, "REL"), 0);
            EXPECT_EQ(db_process_set_var(h, ids_[0], "owner", 1, 0, "kim"), 0);
            EXPECT_EQ(db_end_trans(h), 0);
        });
        // root { c1 { g1, g2 }, c2 { g3 { gg } } }
        m_.add(id("root"));
        m_.add(id("c1"), id("root"));
        m_.add(id("g1"), id("c1"));
        m_.add(id("g2"), id("c1"));
        m_.add(id("c2"), id("root"));
        m_.add(id("g3"), id("c2"));
        m_.add(id("gg"), id("g3"));
    }
    tbs_dbid_t id(const std::string &n) const {
        static const std::vector<std::string> names{"root", "c1", "g1", "g2", "c2", "g3", "gg"};
        for (size_t i = 0; i < names.size(); ++i)
            if (names[i] == n) return ids_[i];
        return 0;
    }
    std::vector<tbs_dbid_t> deletions(tbs_dbid_t a, int recursive, tbs_status_t *st) {
        tbs_dbid_t *out = nullptr;
        int n = -1;
        *st = act_get_expected_deletions(v_, a, recursive, STG_AREA_HEAP, &out, &n);
        if (*st) return {};
        std::vector<tbs_dbid_t> v(out, out + n);
        stg_free(out);
        return v;
    }
    std::vector<tbs_dbid_t> ids_;
    tbs_dbid_t lbtype_ = 0;
    call_hook hook_;
    act_model m_;
};

TEST_F(ActTree, AncestorOfItselfAnswersAtOnceElseAsksTheDatabase) {
    int anc = 0;
    hook_.reset();
    EXPECT_EQ(act_is_ancestor(v_, id("g1"), id("g1"), &anc), 0);
    EXPECT_EQ(anc, 1);
    EXPECT_EQ(hook_.count("db_activity_is_anc_activity"), 0);
    EXPECT_EQ(hook_.count("db_start_trans"), 0);
    EXPECT_EQ(act_is_ancestor(v_, id("root"), id("gg"), &anc), 0);
    EXPECT_EQ(anc, 1);
    EXPECT_EQ(act_is_ancestor(v_, id("c1"), id("gg"), &anc), 0);
    EXPECT_EQ(anc, 0);
    EXPECT_EQ(hook_.count("db_activity_is_anc_activity"), 2);
}

// Traced, a wrong kind is refused before the database is asked; the same
// activity twice is still its own ancestor whatever it is.
TEST_F(ActTree, TracedKindChecksRefuseOtherObjects) {
    hook_.reset();
    {
        act_traced t("vob/act", 1);
        vob_activity_info_t info{};
        stderr_of([&] { EXPECT_EQ(act_get_info(v_, id("c1"), 0x1, STG_AREA_HEAP, &info, nullptr, nullptr), 1001); });
        int anc = 0;
        stderr_of([&] { EXPECT_EQ(act_is_ancestor(v_, id("c1"), id("c1"), &anc), 0); });
        EXPECT_EQ(anc, 1);
    }
    EXPECT_EQ(hook_.count("db_activity_get_info"), 0);
    EXPECT_NE(take_error_log().find("not supported for object of type"), std::string::npos);
}

TEST_F(ActTree, ExpectedDeletionsComeInPreOrder) {
    tbs_status_t st = 0;
    EXPECT_EQ(deletions(id("root"), 1, &st),
              (std::vector<tbs_dbid_t>{id("root"), id("c1"), id("g1"), id("g2"), id("c2"), id("g3"), id("gg")}));
    EXPECT_EQ(st, 0);
    // A leaf is the activity alone, with or without the recursive flag.
    for (int recursive : {0, 1}) {
        EXPECT_EQ(deletions(id("gg"), recursive, &st), (std::vector<tbs_dbid_t>{id("gg")}));
        EXPECT_EQ(st, 0);
    }
    EXPECT_EQ(v_->open_cursors, 0);
    EXPECT_EQ(m_.live, 0);
}

TEST_F(ActTree, WithoutTheRecursiveFlagAChildIsRefusedNamingTheActivity) {
    tbs_status_t st = 0;
    std::string err = stderr_of([&] { deletions(id("c2"), 0, &st); });
    EXPECT_EQ(st, 1001);
    EXPECT_NE(err.find("Activity \"c2\" has remaining child activities."), std::string::npos) << err;
    EXPECT_EQ(v_->open_cursors, 0);
}

// A child that is also an ancestor, or a wide tree whose walk meets an
// activity twice: the walk stops with an internal error, closing cursors.
TEST_F(ActTree, ARepeatedActivityStopsTheWalk) {
    m_.children[id("gg")].push_back(id("root"));
    tbs_status_t st = 0;
    deletions(id("root"), 1, &st);
    EXPECT_EQ(st, 1001);
    EXPECT_NE(take_error_log().find("Unexpected error."), std::string::npos);
    EXPECT_EQ(v_->open_cursors, 0);
    m_.children[id("gg")] = {id("gg")};
    deletions(id("gg"), 1, &st);
    EXPECT_EQ(st, 1001);
    take_error_log();
}

// A chain deeper than the bound stops without recursion on the stack.
TEST_F(ActTree, AChainDeeperThanTheBoundStops) {
    m_.children.clear();
    for (tbs_dbid_t a = 100000; a < 101200; ++a) m_.children[a] = {a + 1};
    tbs_status_t st = 0;
    deletions(100000, 1, &st);
    EXPECT_EQ(st, 1001);
    take_error_log();
    EXPECT_EQ(v_->open_cursors, 0);
}

TEST_F(ActTree, RecordOnTheHeapIsTheDatabasesAndInAnAreaACopy) {
    act_rec &r = m_.acts[id("c1")];
    r.name = "fix it";
    r.text2 = "second";
    r.users = {7, 8, 9};
    r.stamp = 0x123456789;
    r.mods = 42;
    const vob_act_fetch_t mask = 0x1 | 0x8 | 0x80 | 0x2000 | 0x400000 | 0x800000;
    vob_activity_info_t info{};
    time_t stamp = 0;
    uint32_t mods = 0;
    ASSERT_EQ(act_get_info(v_, id("c1"), mask, STG_AREA_HEAP, &info, &stamp, &mods), 0);
    EXPECT_STREQ(info.name, "fix it");
    EXPECT_EQ(info.n_dbids, 3);
    EXPECT_EQ(stamp, 0x123456789);
    EXPECT_EQ(mods, 42u);
    EXPECT_EQ(m_.live, 1);
    EXPECT_EQ(act_free_info(v_, &info), 0);
    EXPECT_EQ(m_.live, 0);

    stg_area_t *area = stg_create_area(0);
    ASSERT_NE(area, nullptr);
    ASSERT_EQ(act_get_info(v_, id("c1"), mask, area, &info, nullptr, nullptr), 0);
    EXPECT_EQ(m_.live, 0);  // the database's record is gone already
    EXPECT_STREQ(info.name, "fix it");
    EXPECT_STREQ(info.str1, "second");
    EXPECT_EQ(info.str2, nullptr);
    ASSERT_EQ(info.n_dbids, 3);
    EXPECT_EQ(std::vector<tbs_dbid_t>(info.dbids, info.dbids + 3), (std::vector<tbs_dbid_t>{7, 8, 9}));
    // No users asked for: no list, in either form.
    ASSERT_EQ(act_get_info(v_, id("c1"), 0x1, area, &info, nullptr, nullptr), 0);
    EXPECT_EQ(info.dbids, nullptr);
    EXPECT_EQ(info.n_dbids, 0);
    stg_free_area(area, 0);
    // No record asked for: released at once.
    ASSERT_EQ(act_get_info(v_, id("c1"), mask, nullptr, nullptr, &stamp, nullptr), 0);
    EXPECT_EQ(m_.live, 0);
    EXPECT_EQ(act_get_info(v_, id("c1"), mask, nullptr, &info, nullptr, nullptr), 1072);
    take_error_log();
}

TEST_F(ActTree, SingleFieldsReleaseTheirRecords) {
    m_.acts[id("g1")].flags = 0x10;
    m_.acts[id("g1")].state = 77;
    int isolated = -1;
    EXPECT_EQ(act_get_isolated(v_, id("g1"), &isolated), 0);
    EXPECT_EQ(isolated, 1);
    EXPECT_EQ(act_get_isolated(v_, id("g2"), &isolated), 0);
    EXPECT_EQ(isolated, 0);
    tbs_dbid_t parent = 1, state = 0;
    EXPECT_EQ(act_get_parent(v_, id("root"), &parent), 0);
    EXPECT_EQ(parent, 0u);
    EXPECT_EQ(act_get_parent(v_, id("gg"), &parent), 0);
    EXPECT_EQ(parent, id("g3"));
    EXPECT_EQ(act_get_state(v_, id("g1"), &state), 0);
    EXPECT_EQ(state, 77u);
    EXPECT_EQ(m_.live, 0);
    EXPECT_EQ(act_get_parent(v_, id("g1"), nullptr), 1072);
    take_error_log();
}

TEST_F(ActTree, ProcessVariablesReadAndTest) {
    char *value = nullptr;
    ASSERT_EQ(act_get_process_var(v_, id("root"), "release", STG_AREA_HEAP, &value), 0);
    EXPECT_STREQ(value, "lbtype:REL");
    EXPECT_EQ(act_free_process_var(v_, value), 0);
    value = reinterpret_cast<char *>(1);
    EXPECT_EQ(act_get_process_var(v_, id("root"), "none", STG_AREA_HEAP, &value), 1002);
    EXPECT_EQ(value, nullptr);
    struct Case { const char *name; const char *expected; tbs_status_t want; };
    const Case cases[] = {
        {"owner", "kim", 0}, {"owner", "kimi", 1087}, {"owner", nullptr, 1087},
        {"none", nullptr, 1002}, {"none", "kim", 1087},
    };
    for (const Case &c : cases)
        EXPECT_EQ(act_test_process_var(v_, id("root"), c.name, c.expected), c.want)
            << c.name << " " << (c.expected ? c.expected : "(null)");
    // An activity without variables ends its walk on the first call.
    ob_cursor_t *cursor = nullptr;
    char *name = nullptr;
    EXPECT_EQ(act_next_process_var(v_, id("g1"), &cursor, STG_AREA_HEAP, &name, &value), 0);
    EXPECT_EQ(cursor, nullptr);
    EXPECT_EQ(v_->open_cursors, 0);
}

}  // namespace
