// Labels and sub-branches of a version on a real database: the label
// cursor's batches, the label test's early stop and its closed cursor.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "lib/db/db1.h"
#include "lib/db/db1_util.h"
#include "lib/db/db_trans.h"
#include "lib/ks/stg.h"
#include "lib/vob/branch.h"
#include "lib/vob/tests/support/vob_env.h"
#include "lib/vob/tests/support/vob_objects.h"
#include "lib/vob/ver_ckout.h"

using namespace vob_test;

namespace {

class VerLabels : public vob_fixture {
protected:
    void SetUp() override {
        open("labels", [&](db_handle_t *, db_test::vob_builder &b) {
            e_ = b.element(2);
            for (int i = 0; i < 40; ++i) {
                tbs_dbid_t t = b.label_type(("L" + std::to_string(i)).c_str());
                b.label(t, {e_.versions[1]});
            }
            absent_ = b.label_type("absent");
            dev_ = b.branch_type("dev");
            subs_ = {b.sprout(e_.versions[1], dev_), b.sprout(e_.versions[1], dev_)};
        });
    }
    db_test::vob_builder::element_t e_;
    tbs_dbid_t absent_ = 0, dev_ = 0;
    std::vector<tbs_dbid_t> subs_;
    test_clock clock_;  // held still: the VOB facts (feature level) stay fresh
    call_hook hook_;
};

TEST_F(VerLabels, FortyLabelsComeIn16_16_8AndTheTestStopsAtItsBatch) {
    std::vector<tbs_dbid_t> order;
    std::vector<int> sizes;
    ob_cursor_t *cursor = nullptr;
    do {
        tbs_dbid_t batch[16];
        int n = 0;
        ASSERT_EQ(ver_next_labels(v_, e_.versions[1], &cursor, 16, batch, &n), 0);
        if (n) sizes.push_back(n);
        order.insert(order.end(), batch, batch + n);
        ASSERT_LT(sizes.size(), 5u);
    } while (cursor);
    EXPECT_EQ(sizes, (std::vector<int>{16, 16, 8}));
    ASSERT_EQ(order.size(), 40u);

    struct Case { tbs_dbid_t lbtype; int has, reads; };
    const Case cases[] = {{order[0], 1, 1}, {order[16], 1, 2}, {order[39], 1, 3}, {absent_, 0, 3}};
    for (const Case &c : cases) {
        hook_.reset();
        int has = -1;
        EXPECT_EQ(ver_has_label(v_, e_.versions[1], c.lbtype, &has), 0);
        EXPECT_EQ(has, c.has) << c.lbtype;
        EXPECT_EQ(hook_.count("db_ver_next_labels"), c.reads) << c.lbtype;
        EXPECT_EQ(v_->open_cursors, 0);
    }
    int has = -1;
    EXPECT_EQ(ver_has_label(v_, e_.versions[0], order[0], &has), 0);
    EXPECT_EQ(has, 0);
    EXPECT_EQ(v_->tr_on, 0);
}

TEST_F(VerLabels, SubBranchesOfTheVersion) {
    std::set<tbs_dbid_t> seen;
    ob_cursor_t *cursor = nullptr;
    do {
        tbs_dbid_t batch[1];
        int n = 0;
        ASSERT_EQ(ver_next_sub_branches(v_, e_.versions[1], &cursor, 1, batch, &n), 0);
        seen.insert(batch, batch + n);
    } while (cursor);
    EXPECT_EQ(seen, std::set<tbs_dbid_t>(subs_.begin(), subs_.end()));
    EXPECT_EQ(v_->open_cursors, 0);
}

TEST_F(VerLabels, InterestProbesOnlyTheMaskAndTasksFromLevel7) {
    int co = 0;
    ASSERT_EQ(ver_is_checked_out(v_, e_.versions[1], &co), 0);  // the VOB facts are read
    struct Case { int version; uint32_t mask; int level; uint32_t found; int label_reads, sub_reads, task_reads; };
    const Case cases[] = {
        {1, 0x1f, 6, 0x6, 1, 1, 0}, {1, 0x2, 6, 0x2, 1, 0, 0}, {1, 0x10, 6, 0, 0, 0, 0},
        {1, 0x10, 7, 0, 0, 0, 1},   {0, 0x1f, 7, 0, 1, 1, 1},
    };
    for (const Case &c : cases) {
        v_->feature_level = c.level;
        hook_.reset();
        uint32_t found = 99;
        EXPECT_EQ(ver_is_interesting(v_, e_.versions[c.version], c.mask, &found), 0);
        std::string where = std::to_string(c.version) + " " + std::to_string(c.mask) + " " +
                            std::to_string(c.level);
        EXPECT_EQ(found, c.found) << where;
        EXPECT_EQ(hook_.count("db_ver_next_labels"), c.label_reads) << where;
        EXPECT_EQ(hook_.count("db_ver_next_sub_branches"), c.sub_reads) << where;
        EXPECT_EQ(hook_.count("db_obj_get_tasks"), c.task_reads) << where;
        EXPECT_EQ(v_->open_cursors, 0) << where;
    }
    EXPECT_EQ(v_->tr_on, 0);
}

TEST_F(VerLabels, TaskVersionsBelowLevel7AreNoneWithTheCursorReleased) {
    int co = 0;
    ASSERT_EQ(ver_is_checked_out(v_, e_.versions[1], &co), 0);
    v_->feature_level = 6;
    ob_cursor_t *cursor = nullptr;
    tbs_dbid_t out[4];
    int n = -1;
    hook_.reset();
    EXPECT_EQ(ver_task_get_vers(v_, "task", nullptr, &cursor, 4, out, &n), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(cursor, nullptr);
    EXPECT_EQ(v_->open_cursors, 0);
    EXPECT_EQ(hook_.count("db_task_get_objs"), 0);
    v_->feature_level = 7;
    n = -1;
    EXPECT_EQ(ver_task_get_vers(v_, "task", nullptr, &cursor, 4, out, &n), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(cursor, nullptr);
    EXPECT_EQ(hook_.count("db_task_get_objs"), 1);
    EXPECT_EQ(ver_task_get_vers(v_, nullptr, nullptr, &cursor, 4, out, &n), 1072);
    take_error_log();
}

TEST_F(VerLabels, UnreplicatedVobReadsNoLabelForModifyByMaster) {
    hook_.reset();
    int forbidden = -1;
    EXPECT_EQ(ver_check_modmaster(v_, e_.versions[1], &forbidden), 0);
    EXPECT_EQ(forbidden, 0);
    forbidden = -1;
    EXPECT_EQ(branch_check_modmaster(v_, e_.main, &forbidden), 0);
    EXPECT_EQ(forbidden, 0);
    EXPECT_EQ(hook_.count("db_ver_next_labels"), 0);
    EXPECT_EQ(hook_.count("lbtype_check_modmaster"), 0);
    EXPECT_EQ(v_->tr_on, 0);
}

TEST_F(VerLabels, InheritedHyperlinksNeedAnAreaAndNoneGiveNull) {
    vob_inh_hlink_t *links = reinterpret_cast<vob_inh_hlink_t *>(8);
    int count = -1;
    EXPECT_EQ(ver_get_inh_hlinks(v_, e_.versions[1], 0, 0, 0, 1, STG_AREA_HEAP, &links, &count), 1072);
    EXPECT_EQ(ver_get_inh_hlinks(v_, e_.versions[1], 0, 0, 0, 1, nullptr, &links, &count), 1072);
    take_error_log();
    stg_area_t *area = stg_create_area(256);
    EXPECT_EQ(ver_get_inh_hlinks(v_, e_.versions[1], 0, 0, 0, 1, area, &links, &count), 0);
    EXPECT_EQ(links, nullptr);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(v_->open_cursors, 0);
    EXPECT_EQ(v_->tr_on, 0);
    stg_delete_area(&area);
}

// Modify-by-master enabled on the VOB object (this replica allowing it).
class VerModMaster : public vob_fixture {
protected:
    void SetUp() override {
        open("modmaster", [&](db_handle_t *h, db_test::vob_builder &b) {
            e_ = b.element(2);
            for (int i = 0; i < 3; ++i) b.label(b.label_type(("M" + std::to_string(i)).c_str()), {e_.versions[1]});
            tbs_dbid_t here = b.object(24, "here");
            ASSERT_EQ(db_start_trans(h, 2, 1), 0);
            ASSERT_EQ(db_set_wk_obj(h, 21, here), 0);
            ASSERT_EQ(db_obj_set_info(h, here, 0x100), 0);
            tbs_dbid_t vob = 0;
            ASSERT_EQ(db_get_wk_obj(h, 1, &vob), 0);
            vob_object_flags_t flags = 0;
            vob_mtype_t m = 0;
            tbs_dbid_t type = 0;
            tbs_oid_t oid{};
            ASSERT_EQ(db_obj_get_info(h, vob, &flags, &m, &type, &oid), 0);
            ASSERT_EQ(db_obj_set_info(h, vob, flags | 0x2000000), 0);
        });
    }
    db_test::vob_builder::element_t e_;
    test_clock clock_;
    call_hook hook_;
};

TEST_F(VerModMaster, ReplicatedVobWithModifyByMasterAsksEachLabelType) {
    int co = 0;
    ASSERT_EQ(ver_is_checked_out(v_, e_.versions[1], &co), 0);
    v_->replicated = 1;
    hook_.reset();
    int forbidden = -1;
    EXPECT_EQ(ver_check_modmaster(v_, e_.versions[1], &forbidden), 0);
    EXPECT_EQ(forbidden, 0);
    EXPECT_EQ(hook_.count("db_ver_next_labels"), 1);
    EXPECT_EQ(hook_.count("lbtype_check_modmaster"), 3);
    EXPECT_EQ(v_->open_cursors, 0);
    EXPECT_EQ(v_->tr_on, 0);
}

}  // namespace
