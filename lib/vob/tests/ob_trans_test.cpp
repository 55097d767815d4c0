// Work in transactions on three VOBs at once: no VOB, a failing work
// function, a failing third commit (partial-commit report for updates
// only), a failing open, a raise in the work, and hold counts afterwards.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/db/api/db_trans.h"
#include "lib/ks/pfm.h"
#include "lib/vob/handle/map_session.h"
#include "lib/vob/model/ob_trans.h"
#include "lib/vob/tests/support/vob_env.h"
#include "lib/vob/tests/support/vob_objects.h"

using namespace vob_test;

namespace {

struct work_t {
    std::vector<vobinfo_t *> vobs;
    std::vector<int> holds_before;
    tbs_status_t result = 0;
    int raise = 0;
    int runs = 0;
    bool all_open = true;
};

tbs_status_t work_fn(void *arg) {
    auto *w = static_cast<work_t *>(arg);
    ++w->runs;
    for (size_t i = 0; i < w->vobs.size(); ++i) {
        vobinfo_t *v = w->vobs[i];
        if (!map_db_trans_in_progress(v) || v->hold_count != w->holds_before[i] + 1) w->all_open = false;
    }
    if (w->raise) pfm_raise(w->raise);
    return w->result;
}

class ObTrans : public vob_fixture {
protected:
    void SetUp() override {
        open("trans a", [](db_handle_t *, db_test::vob_builder &) {});
        vobs_.push_back(v_);
        for (const char *name : {"trans b", "trans c"}) {
            extra_.push_back(make_storage(name));
            vobs_.push_back(register_storage(extra_.back()));
            ASSERT_NE(vobs_.back(), nullptr);
        }
        vobs_[1]->hold_count = 2;  // a hold of someone else's
        w_.vobs = vobs_;
        for (vobinfo_t *v : vobs_) w_.holds_before.push_back(v->hold_count);
        take_error_log();
    }
    void TearDown() override {
        for (size_t i = 1; i < vobs_.size(); ++i) {
            vobs_[i]->hold_count = 0;
            EXPECT_EQ(map_db_close_vob(&vobs_[i]), 0);
        }
        vob_fixture::TearDown();
    }
    void expect_closed_and_holds(bool reset) {
        for (size_t i = 0; i < vobs_.size(); ++i) {
            EXPECT_EQ(vobs_[i]->tr_lvl, 0) << i;
            EXPECT_EQ(vobs_[i]->tr_on, 0) << i;
            EXPECT_EQ(vobs_[i]->hold_count, reset ? 0 : w_.holds_before[i]) << i;
        }
    }
    // The n-th db_end_trans (1-based) answers st; the others run.
    void fail_end(int nth, int32_t st) {
        hook_.replace("db_end_trans", [this, nth, st]() -> int32_t {
            int k = ++ends_;
            if (k == nth) return st;
            return db_end_trans(vobs_[static_cast<size_t>(k - 1)]->dbh);
        });
    }
    std::vector<storage> extra_;
    std::vector<vobinfo_t *> vobs_;
    work_t w_;
    call_hook hook_;
    int ends_ = 0;
};

TEST_F(ObTrans, NoVobRunsTheWorkAlone) {
    w_.vobs.clear();
    w_.holds_before.clear();
    w_.result = 9;
    std::vector<std::string> calls;
    hook_.watch([&](const std::string &c) { calls.push_back(c); });
    EXPECT_EQ(ob_trans(nullptr, 0, 1, work_fn, &w_), 9);
    EXPECT_EQ(w_.runs, 1);
    EXPECT_TRUE(calls.empty());
    w_.result = 0;
    EXPECT_EQ(ob_trans(nullptr, 0, 0, work_fn, &w_), 0);
}

TEST_F(ObTrans, AllCommitAfterTheWork) {
    EXPECT_EQ(ob_trans(vobs_.data(), 3, 1, work_fn, &w_), 0);
    EXPECT_TRUE(w_.all_open);
    EXPECT_EQ(hook_.count("db_end_trans"), 3);
    EXPECT_EQ(hook_.count("db_abort_trans"), 0);
    expect_closed_and_holds(false);
}

TEST_F(ObTrans, FailingWorkAbortsEveryVobSilently) {
    w_.result = 5;
    std::string err = stderr_of([&] { EXPECT_EQ(ob_trans(vobs_.data(), 3, 1, work_fn, &w_), 5); });
    EXPECT_EQ(err, "");
    EXPECT_EQ(take_error_log(), "");
    EXPECT_TRUE(w_.all_open);
    EXPECT_EQ(hook_.count("db_end_trans"), 0);
    EXPECT_EQ(hook_.count("db_abort_trans"), 3);
    expect_closed_and_holds(false);
}

TEST_F(ObTrans, ThirdCommitFailingReportsAPartialCommitForUpdatesOnly) {
    struct row {
        int write;
        bool report;
    };
    for (row r : {row{1, true}, row{0, false}}) {
        ends_ = 0;
        hook_.reset();
        fail_end(3, 7);
        tbs_status_t st = 0;
        stderr_of([&] { st = ob_trans(vobs_.data(), 3, r.write, work_fn, &w_); });
        EXPECT_NE(st, 0);
        std::string log = take_error_log();
        const std::string want =
            "Transaction on 3 VOB(s) was not completed consistently (2 VOB(s) committed, 1 VOB(s) aborted).";
        EXPECT_EQ(log.find(want) != std::string::npos, r.report) << log;
        EXPECT_EQ(ends_, 3);
        hook_.clear("db_end_trans");
        expect_closed_and_holds(false);
    }
}

TEST_F(ObTrans, AFailedOpenReleasesTheVobsBeforeIt) {
    vobinfo_t bad{};  // not a handle: refused by the hold-count change
    vobinfo_t *list[3] = {vobs_[0], vobs_[1], &bad};
    stderr_of([&] { EXPECT_EQ(ob_trans(list, 3, 1, work_fn, &w_), 1002); });
    EXPECT_EQ(w_.runs, 0);
    std::string log = take_error_log();
    EXPECT_EQ(log.find("not completed consistently"), std::string::npos) << log;
    EXPECT_EQ(hook_.count("db_end_trans"), 0);
    expect_closed_and_holds(false);
}

TEST_F(ObTrans, ARaiseInTheWorkResetsHoldsAndPassesOn) {
    w_.raise = 77;
    int raised = pfm_guarded([&] { ob_trans(vobs_.data(), 3, 1, work_fn, &w_); });
    if (raised) pfm_enable();
    EXPECT_EQ(raised, 77);
    EXPECT_EQ(pfm_inhibit_count(), 0);
    EXPECT_EQ(hook_.count("db_abort_trans"), 3);
    expect_closed_and_holds(true);
}

}  // namespace
