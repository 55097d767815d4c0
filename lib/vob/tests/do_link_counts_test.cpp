// Link counts of derived objects in area 2: steps of one per unit of the
// delta in one transaction, the record-less object, the bounds of the
// delta, a failing step undoing the earlier ones, a caller's area-1
// transaction, the batch form and the per-view listing.
#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <string>
#include <vector>

#include "lib/db/api/db3_do.h"
#include "lib/db/api/db_trans.h"
#include "lib/vob/model/do_link_counts.h"
#include "lib/vob/handle/map_session.h"
#include "lib/vob/tests/support/vob_env.h"
#include "lib/vob/tests/support/vob_objects.h"

using namespace vob_test;

namespace {

// Two derived objects with counts 5 and 1 in one view; a third oid with no
// record.
class DoLinkCounts : public vob_fixture {
protected:
    void SetUp() override {
        // Must be set before open, since the callback uses view_ for the updates that build the
        // starting counts.
        view_.time_low = 0x77;
        open("do link counts", [&](db_handle_t *h, db_test::vob_builder &) {
            ASSERT_EQ(db_start_trans(h, 2, 2), 0);
            const int start[2] = {5, 1};
            for (int i = 0; i < 2; ++i) {
                // The count records are made for bare OIDs; no derived object is created behind
                // them.
                oids_[i] = fresh_oid();
                ASSERT_EQ(db_do_lc_create(h, &oids_[i]), 0);
                // A new record starts at 0 and each update moves it by one, so a count of 5 takes
                // five calls.
                for (int k = 0; k < start[i]; ++k) ASSERT_EQ(db_do_lc_update(h, &oids_[i], &view_, 1), 0);
            }
        });
        none_ = fresh_oid();
    }
    // The view's counts by oid, listed in calls of one.
    std::map<std::string, int32_t> counts() {
        // One entry per call makes the listing depend on its cursor. The call limit stops a
        // listing that never ends, and the open-cursor check afterwards reports it.
        std::map<std::string, int32_t> got;
        ob_cursor_t *cursor = nullptr;
        int calls = 0;
        do {
            tbs_oid_t oids[1];
            int32_t c[1];
            int n = -1;
            EXPECT_EQ(do_lc_next_view_link_counts(v_, &view_, &cursor, 1, oids, c, &n), 0);
            for (int i = 0; i < n; ++i) got[text(oids[i])] = c[i];
            if (++calls > 6) break;
        } while (cursor);
        EXPECT_EQ(v_->open_cursors, 0);
        EXPECT_EQ(v_->tr_on, 0);
        return got;
    }
    // An OID missing from the listing also reads as 0 here, because the map inserts a default; use
    // counts() to tell the two apart.
    int32_t count0() { return counts()[text(oids_[0])]; }
    tbs_uuid_t view_{};
    tbs_oid_t oids_[2]{}, none_{};
    call_hook hook_;
};

TEST_F(DoLinkCounts, EachUnitOfTheDeltaIsOneStepInOneTransaction) {
    EXPECT_EQ(do_oid_update_ref(v_, &oids_[0], &view_, -3), 0);
    // A delta of -3 is three updates and takes 5 to 2; the delta of 4 below then gives 6.
    EXPECT_EQ(hook_.count("db_do_lc_update"), 3);
    EXPECT_EQ(count0(), 2);
    EXPECT_EQ(do_oid_update_ref(v_, &oids_[0], &view_, 4), 0);
    EXPECT_EQ(count0(), 6);
    EXPECT_EQ(v_->tr_on, 0);
    EXPECT_EQ(v_->tr_lvl, 0);
}

TEST_F(DoLinkCounts, ZeroDeltaTouchesNothing) {
    std::vector<std::string> calls;
    hook_.watch([&](const std::string &c) { calls.push_back(c); });
    EXPECT_EQ(do_oid_update_ref(v_, &oids_[0], &view_, 0), 0);
    // The message is evaluated only when the check fails, so front() is never called on an empty
    // list.
    EXPECT_TRUE(calls.empty()) << calls.front();
    EXPECT_EQ(v_->tr_lvl, 0);
}

TEST_F(DoLinkCounts, NoCountRecordStopsAtTheFirstStepAsSuccess) {
    EXPECT_EQ(do_oid_update_ref(v_, &none_, &view_, -4), 0);
    // The first step finds no record, so the other three are not tried.
    EXPECT_EQ(hook_.count("db_do_lc_update"), 1);
    EXPECT_EQ(v_->tr_on, 0);
    EXPECT_EQ(take_error_log(), "");
}

TEST_F(DoLinkCounts, DeltasBeyondTheBoundAreRefusedBeforeAnyCall) {
    // The nearest refused values are one beyond 2^20 on either side. The others would change value
    // if cut to 32 bits, or, like LLONG_MIN and INT_MIN, have no positive counterpart in their own
    // type, so the bound must be tested on the full 64-bit delta before any negation.
    for (int64_t delta : {int64_t{1} << 31, int64_t{INT_MIN}, (int64_t{1} << 20) + 1,
                          -(int64_t{1} << 20) - 1, int64_t{LLONG_MIN}}) {
        hook_.reset();
        EXPECT_EQ(do_oid_update_ref(v_, &oids_[0], &view_, delta), 1072) << delta;
        EXPECT_EQ(hook_.count("db_do_lc_update"), 0) << delta;
        EXPECT_EQ(v_->tr_lvl, 0);
    }
    take_error_log();
    EXPECT_EQ(count0(), 5);
}

TEST_F(DoLinkCounts, AFailedStepLeavesTheCountUnchanged) {
    int step = 0;
    // The first two steps really add 1 in the transaction that is running, and the third fails.
    // Had those steps been kept, the count would be 7 and not 5.
    hook_.replace("db_do_lc_update", [&]() -> int32_t {
        if (++step == 3) return 7;
        db_handle_t *dbh = nullptr;
        EXPECT_EQ(map_get_dbh(v_, 0, 1, &dbh), 0);
        return db_do_lc_update(dbh, &oids_[0], &view_, 1);
    });
    EXPECT_NE(do_oid_update_ref(v_, &oids_[0], &view_, 5), 0);
    EXPECT_EQ(step, 3);
    hook_.clear("db_do_lc_update");
    EXPECT_EQ(v_->tr_on, 0);
    EXPECT_EQ(count0(), 5);
    take_error_log();
}

TEST_F(DoLinkCounts, InsideAnArea1TransactionTheDatabaseRefusesAndNothingChanges) {
    db_handle_t *dbh = nullptr;
    ASSERT_EQ(map_db_start_trans(v_, 1, 2, &dbh), 0);
    tbs_status_t st = do_oid_update_ref(v_, &oids_[0], &view_, 2);
    EXPECT_NE(st, 0);
    EXPECT_EQ(st, map_db_report_error(v_, 24));
    // The failure may already have ended the caller's transaction, so it is aborted only if a
    // level is still open. It must be closed before count0, which expects none running afterwards.
    if (v_->tr_lvl) EXPECT_EQ(map_db_abort_trans(v_, &dbh), 0);
    take_error_log();
    EXPECT_EQ(count0(), 5);
}

TEST_F(DoLinkCounts, BatchAppliesEveryDeltaAndToleratesAMissingRecord) {
    const tbs_oid_t oids[3] = {oids_[0], none_, oids_[1]};
    const int32_t deltas[3] = {-1, -1, 1};  // the middle one has no record
    // One database call carries all three deltas: 5 - 1 = 4 and 1 + 1 = 2. The OID without a
    // record neither fails the batch nor gains a record.
    EXPECT_EQ(do_oid_update_ref_batch(v_, oids, &view_, deltas, 3), 0);
    EXPECT_EQ(hook_.count("db_do_lc_update_batch"), 1);
    auto got = counts();
    EXPECT_EQ(got[text(oids_[0])], 4);
    EXPECT_EQ(got[text(oids_[1])], 2);
    EXPECT_EQ(got.count(text(none_)), 0u);
    hook_.answer("db_do_lc_update_batch", 7, 1);
    EXPECT_NE(do_oid_update_ref_batch(v_, oids, &view_, deltas, 3), 0);
    EXPECT_EQ(v_->tr_on, 0);
    take_error_log();
}

TEST_F(DoLinkCounts, ListingEndsAndAFailedBatchKeepsTheCursor) {
    auto got = counts();
    EXPECT_EQ(got.size(), 2u);
    EXPECT_EQ(got[text(oids_[1])], 1);
    ob_cursor_t *cursor = nullptr;
    hook_.answer("db_do_lc_next_view_link_counts", 7, 1);
    tbs_oid_t oids[2];
    int32_t c[2];
    int n = -1;
    EXPECT_NE(do_lc_next_view_link_counts(v_, &view_, &cursor, 2, oids, c, &n), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(v_->tr_on, 0);
    // After a failed batch the cursor is still the caller's to close; n is 0, so the arrays hold
    // nothing to use.
    EXPECT_EQ(ob_cursor_close(v_, &cursor), 0);
    EXPECT_EQ(v_->open_cursors, 0);
    take_error_log();
}

}  // namespace
