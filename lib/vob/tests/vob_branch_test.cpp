// The exported branch calls on a real database: the version cursor in
// batches, an empty cursor, the next version number after a failure, and
// the single-object lookups against the element they were built from.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "lib/ks/imsg.h"
#include "lib/vob/tests/support/vob_objects.h"
#include "lib/vob/api/vob_calls.h"

using namespace vob_test;

namespace {

class VobBranchCalls : public vob_fixture {
protected:
    void SetUp() override {
        open("brcalls", [&](db_handle_t *, db_test::vob_builder &b) {
            big_ = b.element(versions_);
            dev_type_ = b.branch_type("dev");
            dev_ = b.sprout(big_.versions[3], dev_type_);
            full_ = b.element(20);
            empty_ = b.sprout(big_.versions[0], b.branch_type("empty"));
        });
    }
    // The counts of successive calls until the cell is null (at most 10);
    // each call starts with the count -7 and the array full of kUntouched.
    // *last_untouched: the last call left the whole array as it was.
    static constexpr tbs_dbid_t kUntouched = 0xdeadbeef;
    std::vector<int> batches(tbs_dbid_t branch, int max, std::vector<tbs_dbid_t> *all,
                             bool *last_untouched = nullptr) {
        std::vector<int> counts;
        std::vector<tbs_dbid_t> out(size_t(max) + 1, 0);
        ob_cursor_t *cur = nullptr;
        for (int i = 0; i < 10; ++i) {
            int n = -7;
            out.assign(out.size(), kUntouched);
            EXPECT_EQ(vob_branch_next_vers(v_, branch, &cur, max, out.data(), &n), 0);
            counts.push_back(n);
            if (n > 0) all->insert(all->end(), out.begin(), out.begin() + n);
            EXPECT_EQ(out[size_t(max)], kUntouched) << "written past the maximum";
            if (last_untouched)
                *last_untouched = std::all_of(out.begin(), out.end(), [](tbs_dbid_t d) { return d == kUntouched; });
            if (!cur) break;
        }
        EXPECT_EQ(cur, nullptr);
        EXPECT_EQ(v_->open_cursors, 0);
        return counts;
    }
    int versions_ = 250;
    db_test::vob_builder::element_t big_, full_;
    tbs_dbid_t dev_type_ = 0, dev_ = 0, empty_ = 0;
};

TEST_F(VobBranchCalls, VersionCursorInBatches) {
    std::vector<tbs_dbid_t> all;
    // 250 versions (and version 0) in batches of 100: the last call, after
    // a short batch that ended the iteration, only ends the cursor and
    // leaves the count and the array as they were.
    bool untouched = false;
    std::vector<int> counts = batches(big_.main, 100, &all, &untouched);
    ASSERT_EQ(counts.size(), 4u);
    EXPECT_EQ(counts[0], 100);
    EXPECT_EQ(counts[1], 100);
    EXPECT_EQ(counts[2] + counts[0] + counts[1], int(big_.versions.size()));
    EXPECT_EQ(counts[3], -7);
    EXPECT_TRUE(untouched);
    EXPECT_EQ(all, big_.versions);
    // A batch that takes exactly the rest: the database has not seen the
    // end yet, so the next call asks it once more, gets nothing and ends
    // the cursor at once (count 0, the array as it was).
    all.clear();
    untouched = false;
    counts = batches(full_.main, int(full_.versions.size()), &all, &untouched);
    ASSERT_EQ(counts.size(), 2u);
    EXPECT_EQ(counts[0], int(full_.versions.size()));
    EXPECT_EQ(counts[1], 0);
    EXPECT_TRUE(untouched);
    EXPECT_EQ(all, full_.versions);
    // An empty set: count 0 and a null cell at once.
    all.clear();
    counts = batches(dev_, 5, &all);
    EXPECT_EQ(counts, (std::vector<int>{0}));
}

// A smaller element suffices for the lookups.
class VobBranchLookups : public VobBranchCalls {
protected:
    VobBranchLookups() { versions_ = 12; }
};

TEST_F(VobBranchLookups, LookupsAndTheNextVersionNumber) {
    tbs_dbid_t out = 0;
    EXPECT_EQ(vob_branch_get_elem(v_, dev_, &out), 0);
    EXPECT_EQ(out, big_.element);
    EXPECT_EQ(vob_branch_get_parent_branch(v_, dev_, &out), 0);
    EXPECT_EQ(out, big_.main);
    EXPECT_EQ(vob_branch_get_pred_ver(v_, dev_, &out), 0);
    EXPECT_EQ(out, big_.versions[3]);
    EXPECT_EQ(vob_branch_get_sub_branch(v_, big_.main, dev_type_, &out), 0);
    EXPECT_EQ(out, dev_);
    EXPECT_EQ(vob_branch_get_ver(v_, big_.main, 7, &out), 0);
    EXPECT_EQ(out, big_.versions[7]);
    EXPECT_EQ(vob_branch_get_latest_ver(v_, big_.main, &out), 0);
    EXPECT_EQ(out, big_.versions.back());
    EXPECT_EQ(vob_branch_get_ver(v_, big_.main, 999, &out), 1002);
    vob_ver_num_t num = 99;
    EXPECT_EQ(vob_branch_get_next_ver_num(v_, big_.main, &num), 0);
    EXPECT_EQ(num, vob_ver_num_t(big_.versions.size()));
    // An element is not a branch: with kind checking on (the module
    // traced) 1001, and the number 0.
    imsg_set_trace_subsys("vob/branch");
    imsg_set_trace_verbosity(1);
    num = 99;
    stderr_of([&] { EXPECT_EQ(vob_branch_get_next_ver_num(v_, big_.element, &num), 1001); });
    imsg_set_trace_verbosity(0);
    imsg_set_trace_subsys("");
    EXPECT_EQ(num, 0u);
    take_error_log();
}

}  // namespace
