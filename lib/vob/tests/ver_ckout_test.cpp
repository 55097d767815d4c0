// Labels and sub-branches of a version on a real database: the label
// cursor's batches, the label test's early stop and its closed cursor; the
// interest probe and task versions by feature level; modify-by-master over
// the labels of a version and the versions of a branch; inherited
// hyperlinks collected across batches and sorted by depth.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "lib/db/api/db1.h"
#include "lib/db/api/db1_util.h"
#include "lib/db/api/db4.h"
#include "lib/db/api/db_trans.h"
#include "lib/ks/stg.h"
#include "lib/vob/model/branch.h"
#include "lib/vob/tests/support/vob_doubles.h"
#include "lib/vob/tests/support/vob_env.h"
#include "lib/vob/tests/support/vob_objects.h"
#include "lib/vob/model/ver_ckout.h"

using namespace vob_test;

namespace {

// Two versions are enough here: versions[1] carries 40 labels and two sub-branches, while
// versions[0] has neither and serves as the empty case. The tests change cached fields of the open
// handle v_ directly.
class VerLabels : public vob_fixture {
protected:
    void SetUp() override {
        open("labels", [&](db_handle_t *, db_test::vob_builder &b) {
            e_ = b.element(2);
            // Forty labels need three batches of 16, the last one short: 16 + 16 + 8. A count up
            // to 32 would leave the third read in the tests below untested.
            for (int i = 0; i < 40; ++i) {
                tbs_dbid_t t = b.label_type(("L" + std::to_string(i)).c_str());
                b.label(t, {e_.versions[1]});
            }
            // This label type exists in the database but is attached to no version, so looking for
            // it has to run through the whole cursor.
            absent_ = b.label_type("absent");
            dev_ = b.branch_type("dev");
            // Both sub-branches have the same type and start from the same version, so the walk
            // has to tell them apart by handle and not by type.
            subs_ = {b.sprout(e_.versions[1], dev_), b.sprout(e_.versions[1], dev_)};
        });
    }
    db_test::vob_builder::element_t e_;
    tbs_dbid_t absent_ = 0, dev_ = 0;
    std::vector<tbs_dbid_t> subs_;
    test_clock clock_;  // held still: the VOB facts (feature level) stay fresh
    call_hook hook_;
};

// The first walk records the order in which the cursor hands out labels. The second half picks
// label types by their position in that order, so it does not depend on how the database sorts
// them.
TEST_F(VerLabels, FortyLabelsComeIn16_16_8AndTheTestStopsAtItsBatch) {
    std::vector<tbs_dbid_t> order;
    std::vector<int> sizes;
    ob_cursor_t *cursor = nullptr;
    // A null cursor both starts the walk and marks its end, so the condition can only be tested
    // after the first call.
    do {
        tbs_dbid_t batch[16];
        int n = 0;
        ASSERT_EQ(ver_next_labels(v_, e_.versions[1], &cursor, 16, batch, &n), 0);
        // Empty batches are left out, so a walk that ends with one extra empty read would still
        // compare equal to 16, 16, 8.
        if (n) sizes.push_back(n);
        order.insert(order.end(), batch, batch + n);
        ASSERT_LT(sizes.size(), 5u);
    } while (cursor);
    EXPECT_EQ(sizes, (std::vector<int>{16, 16, 8}));
    ASSERT_EQ(order.size(), 40u);

    struct Case { tbs_dbid_t lbtype; int has, reads; };
    // The expected reads follow from position / 16 + 1: position 0 needs 1 batch, position 16 is
    // the first of the second batch, and position 39 is in the third. The absent type needs all 3
    // batches before the answer is no.
    const Case cases[] = {{order[0], 1, 1}, {order[16], 1, 2}, {order[39], 1, 3}, {absent_, 0, 3}};
    for (const Case &c : cases) {
        hook_.reset();
        int has = -1;
        EXPECT_EQ(ver_has_label(v_, e_.versions[1], c.lbtype, &has), 0);
        EXPECT_EQ(has, c.has) << c.lbtype;
        EXPECT_EQ(hook_.count("db_ver_next_labels"), c.reads) << c.lbtype;
        // Stopping early leaves a cursor with batches still to come, so the label test has to
        // close it itself. The count would stay at 1 for the first two cases otherwise.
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
    // A batch size of 1 with two sub-branches forces the walk to continue through the cursor. The
    // handles are compared as sets because their order does not matter.
    do {
        tbs_dbid_t batch[1];
        int n = 0;
        ASSERT_EQ(ver_next_sub_branches(v_, e_.versions[1], &cursor, 1, batch, &n), 0);
        seen.insert(batch, batch + n);
    } while (cursor);
    EXPECT_EQ(seen, std::set<tbs_dbid_t>(subs_.begin(), subs_.end()));
    EXPECT_EQ(v_->open_cursors, 0);
}

// As the expected values show, 0x2 asks for labels, 0x4 for sub-branches and 0x10 for tasks. Each
// probe should read its cursor at most once, even with 40 labels present, because one batch
// already answers the question.
TEST_F(VerLabels, InterestProbesOnlyTheMaskAndTasksFromLevel7) {
    int co = 0;
    ASSERT_EQ(ver_is_checked_out(v_, e_.versions[1], &co), 0);  // the VOB facts are read
    struct Case { int version; uint32_t mask; int level; uint32_t found; int label_reads, sub_reads, task_reads; };
    // With mask 0x1f at level 6, labels and sub-branches are found, 0x2 | 0x4 = 0x6, and tasks are
    // not read. Mask 0x10 reads nothing at level 6 but makes one task read at level 7. Version 0
    // with the full mask makes all three reads and finds nothing.
    const Case cases[] = {
        {1, 0x1f, 6, 0x6, 1, 1, 0}, {1, 0x2, 6, 0x2, 1, 0, 0}, {1, 0x10, 6, 0, 0, 0, 0},
        {1, 0x10, 7, 0, 0, 0, 1},   {0, 0x1f, 7, 0, 1, 1, 1},
    };
    for (const Case &c : cases) {
        // The level is written into the cached facts. This works only because they were read
        // before the loop; a first read after this line could replace the value.
        v_->feature_level = c.level;
        hook_.reset();
        // The starting value 99 shows that the call also writes the result when it is 0.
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
    // Another cursor stays open throughout.
    ob_cursor_t *labels = nullptr;
    tbs_dbid_t one[1];
    int got = 0;
    ASSERT_EQ(ver_next_labels(v_, e_.versions[1], &labels, 1, one, &got), 0);
    // The label cursor holds the count at 1. Seeing exactly 1 again after the task call shows both
    // that the call left no cursor of its own open and that it did not close this one.
    ASSERT_EQ(v_->open_cursors, 1);
    ob_cursor_t *cursor = nullptr;
    tbs_dbid_t out[4];
    int n = -1;
    hook_.reset();
    EXPECT_EQ(ver_task_get_vers(v_, "task", nullptr, &cursor, 4, out, &n), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(cursor, nullptr);
    EXPECT_EQ(v_->open_cursors, 1);
    EXPECT_EQ(hook_.count("db_task_get_objs"), 0);
    EXPECT_EQ(ob_cursor_close(v_, &labels), 0);
    EXPECT_EQ(v_->open_cursors, 0);
    // The same call now reaches the database once and still finds nothing. The hook has not been
    // reset in between, so the count of 1 also covers the call at level 6.
    v_->feature_level = 7;
    n = -1;
    EXPECT_EQ(ver_task_get_vers(v_, "task", nullptr, &cursor, 4, out, &n), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(cursor, nullptr);
    EXPECT_EQ(hook_.count("db_task_get_objs"), 1);
    // A null task name is refused with 1072, also at a level where tasks are supported.
    EXPECT_EQ(ver_task_get_vers(v_, nullptr, nullptr, &cursor, 4, out, &n), 1072);
    take_error_log();
}

// The version has 40 labels, so zero label reads mean that the answer came from the VOB not being
// replicated and not from an empty label list.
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
    // An arbitrary non-null pointer, never dereferenced, so that a null result must have been
    // written by the call.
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
            for (int i = 0; i < 3; ++i) {
                lbtypes_.push_back(b.label_type(("M" + std::to_string(i)).c_str()));
                b.label(lbtypes_.back(), {e_.versions[1]});
            }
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
            // The current flags are read first so that the next call only adds one bit to them.
            // Passing 0x2000000 alone would drop whatever flags the VOB object already had.
            ASSERT_EQ(db_obj_get_info(h, vob, &flags, &m, &type, &oid), 0);
            ASSERT_EQ(db_obj_set_info(h, vob, flags | 0x2000000), 0);
        });
    }
    db_test::vob_builder::element_t e_;
    std::vector<tbs_dbid_t> lbtypes_;
    test_clock clock_;
    call_hook hook_;
};

TEST_F(VerModMaster, ReplicatedVobWithModifyByMasterAsksEachLabelType) {
    int co = 0;
    ASSERT_EQ(ver_is_checked_out(v_, e_.versions[1], &co), 0);
    // Set by hand after the facts have been read, for the same reason as the feature level in the
    // tests above: a later first read could overwrite it.
    v_->replicated = 1;
    hook_.reset();
    int forbidden = -1;
    EXPECT_EQ(ver_check_modmaster(v_, e_.versions[1], &forbidden), 0);
    EXPECT_EQ(forbidden, 0);
    EXPECT_EQ(hook_.count("db_ver_next_labels"), 1);
    // The three labels fit in one batch, hence a single read, and no type forbids the change, so
    // the walk has to ask all three.
    EXPECT_EQ(hook_.count("lbtype_check_modmaster"), 3);
    EXPECT_EQ(v_->open_cursors, 0);
    EXPECT_EQ(v_->tr_on, 0);
}

}  // namespace

// Hyperlinks leaving an element's three versions: 4 on the first, 3 on
// each later one; the last version inherits all ten.
class VerInhLinks : public vob_fixture {
protected:
    void SetUp() override {
        open("inherited", [&](db_handle_t *h, db_test::vob_builder &b) {
            ht_ = b.object(16, "ht");
            tbs_dbid_t target = b.label_type("target");
            e_ = b.element(3);
            std::vector<std::pair<tbs_dbid_t, tbs_dbid_t>> links;  // (version, hyperlink)
            // Links 0 to 3 leave versions[0], 4 to 6 leave versions[1] and 7 to 9 leave
            // versions[2]; link 5, for example, belongs to the middle version.
            for (int i = 0; i < 10; ++i) links.emplace_back(e_.versions[size_t(i < 4 ? 0 : i < 7 ? 1 : 2)], b.object(10, nullptr, ht_));
            ASSERT_EQ(db_start_trans(h, 2, 1), 0);
            // Arrows are created from object identifiers and not from handles. The helper uses
            // EXPECT because a fatal gtest assertion cannot be used in a function that returns a
            // value.
            auto oid = [&](tbs_dbid_t d) {
                tbs_oid_t o{};
                EXPECT_EQ(db_obj_get_oid(h, d, &o), 0);
                return o;
            };
            const tbs_oid_t vob = s_.vob_oid, to = oid(target);
            for (auto [ver, link] : links) {
                const tbs_oid_t from = oid(ver), l = oid(link);
                tbs_dbid_t arrow = 0;
                ASSERT_EQ(db_arrow_create(h, ht_, &vob, &l, &vob, &from, &vob, &to, &arrow), 0);
                // Depth is counted back from versions[2], the version the test asks about: its own
                // links have depth 0, the middle version's 1 and the first version's 2.
                depth_of_[arrow] = ver == e_.versions[2] ? 0 : ver == e_.versions[1] ? 1 : 2;
                ver_of_[arrow] = ver;
            }
        });
    }
    db_test::vob_builder::element_t e_;
    tbs_dbid_t ht_ = 0;
    std::map<tbs_dbid_t, tbs_dbid_t> ver_of_;  // by arrow handle
    std::map<tbs_dbid_t, int> depth_of_;
    call_hook hook_;
};

TEST_F(VerInhLinks, AllTenCollectedInTheAreaSortedByDepth) {
    stg_area_t *area = stg_create_area(256);
    vob_inh_hlink_t *links = nullptr;
    int count = -1;
    ASSERT_EQ(ver_get_inh_hlinks(v_, e_.versions[2], 0, 0, 0, 1, area, &links, &count), 0);
    ASSERT_EQ(count, 10);
    ASSERT_NE(links, nullptr);
    EXPECT_GE(hook_.count("db_ver_next_inherited_hlinks"), 2);  // batches of 8
    std::set<tbs_dbid_t> seen;
    for (int i = 0; i < count; ++i) {
        const vob_inh_hlink_t &l = links[i];
        ASSERT_EQ(ver_of_.count(l.hlinkh), 1u) << l.hlinkh;
        seen.insert(l.hlinkh);
        EXPECT_EQ(l.depth, depth_of_[l.hlinkh]) << i;
        EXPECT_EQ(l.ver, ver_of_[l.hlinkh]) << i;
        // Only the depth is ordered. Links of the same depth may come in any order, which is why
        // the checks above look each one up by its handle.
        if (i) {
            EXPECT_LE(links[i - 1].depth, l.depth) << i;
        }
    }
    EXPECT_EQ(seen.size(), 10u);
    // Stopping at the middle version leaves out the first one's four.
    ASSERT_EQ(ver_get_inh_hlinks(v_, e_.versions[2], e_.versions[1], 0, 0, 1, area, &links, &count), 0);
    // Three links of the last version plus three of the middle one: the version given as the stop
    // is itself included.
    EXPECT_EQ(count, 6);
    EXPECT_EQ(v_->open_cursors, 0);
    EXPECT_EQ(v_->tr_on, 0);
    // The array lives in the area, so the area is deleted only after the last use of the links.
    stg_delete_area(&area);
}

TEST_F(VerModMaster, AForbiddingLabelTypeStopsTheVersionAndBranchWalks) {
    int co = 0;
    ASSERT_EQ(ver_is_checked_out(v_, e_.versions[1], &co), 0);
    v_->replicated = 1;
    std::vector<tbs_dbid_t> asked;
    // While this double exists it records each label type it is asked about and forbids the second
    // one, whichever type the cursor delivers there.
    scoped_double<lbtype_check_modmaster_sig> forbid{
        "lbtype_check_modmaster", [&](vobinfo_t *, tbs_dbid_t lbtype, int *forbidden) -> tbs_status_t {
            asked.push_back(lbtype);
            *forbidden = asked.size() == 2;
            return 0;
        }};
    int forbidden = -1;
    EXPECT_EQ(ver_check_modmaster(v_, e_.versions[1], &forbidden), 0);
    EXPECT_EQ(forbidden, 1);
    EXPECT_EQ(asked.size(), 2u);  // the third label type is not asked
    EXPECT_EQ(v_->open_cursors, 0);
    // The branch walks its versions: the first has no label, the second forbids.
    asked.clear();
    hook_.reset();
    forbidden = -1;
    EXPECT_EQ(branch_check_modmaster(v_, e_.main, &forbidden), 0);
    EXPECT_EQ(forbidden, 1);
    EXPECT_EQ(asked.size(), 2u);
    // One read finds that versions[0] has no labels, and one fetches the three labels of
    // versions[1]. The walk ends there because the second label forbids.
    EXPECT_EQ(hook_.count("db_ver_next_labels"), 2);
    EXPECT_EQ(v_->open_cursors, 0);
    // A failing label type check fails both walks with the cursors closed.
    hook_.answer("lbtype_check_modmaster", 1001);
    EXPECT_EQ(ver_check_modmaster(v_, e_.versions[1], &forbidden), 1001);
    EXPECT_EQ(branch_check_modmaster(v_, e_.main, &forbidden), 1001);
    EXPECT_EQ(v_->open_cursors, 0);
    EXPECT_EQ(v_->tr_on, 0);
    take_error_log();
}
