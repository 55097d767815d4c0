// The database session against real databases (the stand-in broker's
// registry and lock manager): areas and intents, the read start without a
// database call, nesting, commits and aborts that fail, the generation
// check after an idle close, the end-of-call check with held levels,
// operation groups, closes and the status table.  The event loop runs on a
// test clock; the call hook counts the database calls and makes them fail.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "lib/db/api/db_open.h"
#include "lib/ks/clp.h"
#include "lib/vob/handle/map_getters.h"
#include "lib/vob/handle/map_modes.h"
#include "lib/vob/handle/map_msgs.h"
#include "lib/vob/handle/map_register.h"
#include "lib/vob/handle/map_session.h"
#include "lib/vob/api/vob_ob.h"
#include "lib/vob/tests/support/vob_env.h"

using namespace vob_test;

namespace {

class VobSession : public ::testing::Test {
protected:
    void SetUp() override {
        setup();
        s_ = make_storage("sess");
        v_ = register_storage(s_);
        ASSERT_NE(v_, nullptr);
        take_error_log();
    }
    void TearDown() override {
        if (v_) {
            map_db_adjust_hold_count(v_, 0);
            map_db_abort_on_exception(v_);
            EXPECT_EQ(map_db_close_vob(&v_), 0);
        }
    }
    tbs_status_t start(int area, int intent) {
        db_handle_t *h = nullptr;
        tbs_status_t st = map_db_start_trans(v_, area, intent, &h);
        if (st == 0) {
            EXPECT_NE(h, nullptr);
        }
        return st;
    }
    tbs_status_t end() {
        db_handle_t *h = v_->dbh;
        return map_db_end_trans(v_, &h);
    }
    tbs_status_t abort() {
        db_handle_t *h = v_->dbh;
        return map_db_abort_trans(v_, &h);
    }
    test_clock clock_;
    call_hook hook_;
    storage s_;
    vobinfo_t *v_ = nullptr;
};

TEST_F(VobSession, SecondAreaIsRefusedAndTheOpenTransactionStays) {
    ASSERT_EQ(start(1, 2), 0);
    ASSERT_EQ(start(1, 1), 0);
    std::string err = stderr_of([&] { EXPECT_EQ(start(2, 2), 1001); });
    EXPECT_NE(take_error_log().find(msg(MAP_TWO_AREAS, 1, 2)), std::string::npos);
    EXPECT_EQ(v_->area, 1);
    EXPECT_EQ(v_->tr_lvl, 2);
    EXPECT_EQ(v_->tr_on, 1);
    EXPECT_EQ(v_->intent, 2);
    EXPECT_EQ(end(), 0);
    EXPECT_EQ(end(), 0);
    EXPECT_EQ(hook_.count("db_end_trans"), 1);
    EXPECT_EQ(v_->tr_on, 0);
}

TEST_F(VobSession, IntentRulesInsideTransactions) {
    // Update inside a read transaction: message 19.
    ASSERT_EQ(start(1, 1), 0);
    stderr_of([&] { EXPECT_EQ(start(1, 2), 1001); });
    EXPECT_NE(take_error_log().find(msg(MAP_INTENT_IN_TRANS)), std::string::npos);
    EXPECT_EQ(v_->tr_lvl, 1);
    EXPECT_EQ(v_->intent, 1);
    EXPECT_EQ(end(), 0);
    // Read inside an update transaction: accepted, the intent stays.
    ASSERT_EQ(start(1, 2), 0);
    EXPECT_EQ(v_->intent, 2);
    ASSERT_EQ(start(1, 1), 0);
    EXPECT_EQ(v_->intent, 2);
    EXPECT_EQ(v_->tr_lvl, 2);
    EXPECT_EQ(end(), 0);
    EXPECT_EQ(end(), 0);
    // Intent 3 is 2 to the open database: no intent change between them.
    hook_.reset();
    ASSERT_EQ(start(1, 3), 0);
    EXPECT_EQ(hook_.count("db_set_intent"), 0);
    EXPECT_EQ(v_->intent, 3);
    EXPECT_EQ(end(), 0);
}

TEST_F(VobSession, ReadStartWithinOneCommandMakesNoDatabaseCall) {
    hook_.reset();  // the registration's pool-map reload
    // The first start opens the database and asks for the VOB object.
    ASSERT_EQ(start(1, 1), 0);
    EXPECT_EQ(hook_.count("db_open_db"), 1);
    EXPECT_EQ(hook_.count("db_start_trans_get_info"), 1);
    EXPECT_EQ(v_->wkobj_cache[1] != 0, true);
    EXPECT_EQ(end(), 0);
    // Fresh facts, same command: no start call; the end still ends the
    // frame's read transaction.
    ASSERT_EQ(start(1, 1), 0);
    EXPECT_EQ(hook_.count("db_start_trans_get_info"), 1);
    EXPECT_EQ(v_->tr_on, 1);
    EXPECT_EQ(end(), 0);
    EXPECT_EQ(hook_.count("db_end_trans"), 2);
    // A new command on the stack: the start asks again.
    clp_push_cmd("vobtest");
    ASSERT_EQ(start(1, 1), 0);
    EXPECT_EQ(hook_.count("db_start_trans_get_info"), 2);
    EXPECT_EQ(end(), 0);
    // Stale facts: asked again, and fresh afterwards.
    v_->vob_info_stale = 1;
    ASSERT_EQ(start(1, 1), 0);
    EXPECT_EQ(hook_.count("db_start_trans_get_info"), 3);
    EXPECT_EQ(v_->vob_info_stale, 0);
    EXPECT_EQ(end(), 0);
    // An update always asks.
    ASSERT_EQ(start(1, 2), 0);
    EXPECT_EQ(hook_.count("db_start_trans_get_info"), 4);
    EXPECT_EQ(end(), 0);
    // With tracing off, no transaction looks the VOB's name up in the
    // registry.
    EXPECT_EQ(hook_.count("rgy_getstring_by_uuid"), 0);
}

TEST_F(VobSession, CommitEverythingAndNestAgain) {
    for (int i = 0; i < 3; ++i) ASSERT_EQ(start(1, 2), 0);
    int n = 0;
    ASSERT_EQ(map_really_end_trans(v_, &n), 0);
    EXPECT_EQ(n, 3);
    EXPECT_EQ(hook_.count("db_end_trans"), 1);
    EXPECT_EQ(v_->tr_lvl, 0);
    EXPECT_EQ(v_->tr_on, 0);
    ASSERT_EQ(map_restart_trans_at_level(v_, 1, 2, 3), 0);
    EXPECT_EQ(v_->tr_lvl, 3);
    EXPECT_EQ(v_->tr_on, 1);
    ASSERT_EQ(map_really_end_trans(v_, &n), 0);
    EXPECT_EQ(n, 3);
}

TEST_F(VobSession, InnerAbortThenNestedStartFailsWithoutStopping) {
    ASSERT_EQ(start(1, 2), 0);
    ASSERT_EQ(start(1, 2), 0);
    EXPECT_EQ(abort(), 0);
    EXPECT_EQ(hook_.count("db_abort_trans"), 1);
    EXPECT_EQ(v_->tr_on, 0);
    EXPECT_EQ(v_->tr_lvl, 1);
    // A nested start at the aborted level: an internal error and 1001.
    stderr_of([&] { EXPECT_EQ(start(1, 2), 1001); });
    EXPECT_NE(take_error_log().find(msg(MAP_TRANS_COUNT, 1)), std::string::npos);
    // The enclosing level only counts down; nothing is committed.
    EXPECT_EQ(end(), 0);
    EXPECT_EQ(hook_.count("db_end_trans"), 0);
    EXPECT_EQ(v_->tr_lvl, 0);
    // The session goes on.
    ASSERT_EQ(start(1, 2), 0);
    EXPECT_EQ(end(), 0);
    // A transaction flag at level 0 (state no pair of calls leaves): the
    // outer start refuses with message 22 and the process goes on.
    v_->tr_on = 1;
    stderr_of([&] { EXPECT_EQ(start(1, 1), 1001); });
    EXPECT_NE(take_error_log().find(msg(MAP_TRANS_ON)), std::string::npos);
    EXPECT_EQ(v_->tr_lvl, 0);
    v_->tr_on = 0;
    ASSERT_EQ(start(1, 1), 0);
    EXPECT_EQ(end(), 0);
}

TEST_F(VobSession, FailedStartLeavesTheLevelAndTheDatabaseOpen) {
    ASSERT_EQ(start(1, 1), 0);
    ASSERT_EQ(end(), 0);
    const struct {
        int32_t db;
        tbs_status_t result;
    } rows[] = {{2, 1002}, {4, 1031}, {8, 1005}, {12, 1007}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.db);
        hook_.answer("db_start_trans_get_info", r.db, 1);
        stderr_of([&] { EXPECT_EQ(start(1, 2), r.result); });
        EXPECT_EQ(v_->tr_lvl, 0);
        EXPECT_EQ(v_->tr_on, 0);
        EXPECT_NE(v_->dbh, nullptr);
    }
    take_error_log();
    // A failed open: message 9 names the VOB and the database stays closed.
    ASSERT_EQ(map_db_close(v_), 0);
    hook_.answer("db_open_db", 5, 1);
    std::string err = stderr_of([&] { EXPECT_EQ(start(1, 1), 1001); });
    EXPECT_NE(err.find(msg(MAP_DB_TOO_OLD, map_get_any_vob_name(v_))), std::string::npos) << err;
    EXPECT_NE(err.find(msg(MAP_OPEN_TROUBLE, map_get_any_vob_name(v_))), std::string::npos) << err;
    EXPECT_EQ(v_->dbh, nullptr);
    ASSERT_EQ(start(1, 2), 0);
    EXPECT_EQ(end(), 0);
}

TEST_F(VobSession, FailedCommitKeepsTheTransactionAndFailedAbortCloses) {
    ASSERT_EQ(start(1, 2), 0);
    hook_.answer("db_end_trans", 4, 1);
    std::string err = stderr_of([&] { EXPECT_EQ(end(), 1031); });
    EXPECT_NE(err.find(msg(MAP_DB_TIMEOUT, map_get_any_vob_name(v_))), std::string::npos);
    EXPECT_EQ(v_->tr_on, 1);
    EXPECT_EQ(v_->tr_lvl, 1);
    // Another status is an internal error (message 65) as well.
    hook_.answer("db_end_trans", 7, 1);
    stderr_of([&] { EXPECT_EQ(end(), 1001); });
    EXPECT_NE(take_error_log().find(msg(MAP_COMMIT_FAILED, map_get_any_vob_name(v_), 7L)),
              std::string::npos);
    EXPECT_EQ(v_->tr_on, 1);
    // The caller's abort undoes it.
    EXPECT_EQ(abort(), 0);
    EXPECT_EQ(v_->tr_on, 0);
    EXPECT_NE(v_->dbh, nullptr);
    // A failed abort: message 40, tr_on cleared, the database closed.
    ASSERT_EQ(start(1, 2), 0);
    hook_.answer("db_abort_trans", 1, 1);
    stderr_of([&] { EXPECT_EQ(abort(), 1001); });
    EXPECT_NE(take_error_log().find(msg(MAP_ABORT_FAILED, map_get_any_vob_name(v_))), std::string::npos);
    EXPECT_EQ(v_->tr_on, 0);
    EXPECT_EQ(v_->dbh, nullptr);
    // The next start opens it again.
    ASSERT_EQ(start(1, 1), 0);
    EXPECT_EQ(end(), 0);
}

TEST_F(VobSession, RecreatedDatabaseAfterIdleCloseIsRefused) {
    ASSERT_EQ(start(1, 1), 0);
    ASSERT_EQ(end(), 0);
    const int32_t gen = v_->db_gen_num;
    EXPECT_NE(gen, -1);
    // 59 s: still open; 61 s: the idle timer closed it.
    clock_.advance_s(59);
    test_clock::run_due();
    EXPECT_NE(v_->dbh, nullptr);
    clock_.advance_s(2);
    test_clock::run_due();
    EXPECT_EQ(v_->dbh, nullptr);
    // The same database opens again.
    ASSERT_EQ(start(1, 1), 0);
    ASSERT_EQ(end(), 0);
    clock_.advance_s(61);
    test_clock::run_due();
    ASSERT_EQ(v_->dbh, nullptr);
    recreate_db(s_);
    std::string err = stderr_of([&] { EXPECT_EQ(start(1, 1), 1001); });
    EXPECT_NE(err.find(msg(MAP_GEN_CHANGED, map_get_any_vob_name(v_))), std::string::npos) << err;
    EXPECT_EQ(v_->dbh, nullptr);
    EXPECT_EQ(v_->tr_on, 0);
    EXPECT_EQ(v_->tr_lvl, 0);
    EXPECT_EQ(v_->db_gen_num, gen);
}

TEST_F(VobSession, ChangedVobObjectIsRefusedAfterAFreshOpen) {
    ASSERT_EQ(start(1, 1), 0);
    ASSERT_EQ(end(), 0);
    ASSERT_EQ(map_db_close(v_), 0);
    v_->vob_oid = fresh_oid();
    std::string err = stderr_of([&] { EXPECT_EQ(start(1, 1), 1001); });
    EXPECT_NE(err.find(msg(MAP_OID_CHANGED, map_get_any_vob_name(v_))), std::string::npos) << err;
    EXPECT_EQ(v_->dbh, nullptr);
    v_->vob_oid = s_.vob_oid;
}

// A quick read opens the idle-closed database itself (map_get_dbh): that
// fresh open is checked as a start's is, so another VOB object or a
// database re-created under the same storage path is refused with the
// check's message and nothing is read from it.
TEST_F(VobSession, AQuickReadChecksTheDatabaseItOpens) {
    ASSERT_EQ(start(1, 1), 0);
    ASSERT_EQ(end(), 0);
    const tbs_dbid_t vob = v_->wkobj_cache[1];
    ASSERT_NE(vob, 0u);
    const int32_t gen = v_->db_gen_num;
    struct Case {
        const char *what;
        std::function<void()> change;
        int msg;
    } cases[] = {
        {"another VOB object", [&] { v_->vob_oid = fresh_oid(); }, MAP_OID_CHANGED},
        {"re-created", [&] { recreate_db(s_); }, MAP_GEN_CHANGED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The idle timer closes it.
        ASSERT_EQ(start(1, 1), 0);
        ASSERT_EQ(end(), 0);
        clock_.advance_s(61);
        test_clock::run_due();
        ASSERT_EQ(v_->dbh, nullptr);
        c.change();
        hook_.reset();
        char name[64] = "";
        std::string err = stderr_of([&] { EXPECT_EQ(map_obj_get_name(v_, vob, sizeof name, name), 1001); });
        EXPECT_NE(err.find(msg(c.msg, map_get_any_vob_name(v_))), std::string::npos) << err;
        EXPECT_EQ(hook_.count("db_obj_get_name_quick") + hook_.count("db_obj_get_name"), 0);
        EXPECT_STREQ(name, "");
        EXPECT_EQ(v_->dbh, nullptr);
        EXPECT_EQ(v_->tr_on, 0);
        EXPECT_EQ(v_->tr_lvl, 0);
        EXPECT_EQ(v_->db_gen_num, gen);
        v_->vob_oid = s_.vob_oid;
        if (c.msg == MAP_OID_CHANGED) {
            // Put right, the same database is read again.
            EXPECT_EQ(map_obj_get_name(v_, vob, sizeof name, name), 0);
            EXPECT_STREQ(name, "vob");
        }
    }
}

TEST_F(VobSession, EndOfCallAbortsUnheldLevelsAndKeepsHeldOnes) {
    // A second VOB with a level held by a multi-VOB transaction.
    storage s2 = make_storage("sess2");
    vobinfo_t *w = register_storage(s2);
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(map_db_start_trans(w, 1, 2, nullptr), 0);
    ASSERT_EQ(map_db_adjust_hold_count(w, 1), 0);
    ASSERT_EQ(vob_ob_start_trans(v_, 1), 0);
    EXPECT_EQ(v_->hold_count, 1);
    // Held levels survive the end-of-call check.
    EXPECT_EQ(map_db_check_end_of_call(v_), 0);
    EXPECT_EQ(map_db_check_end_of_call(w), 0);
    EXPECT_EQ(v_->tr_lvl, 1);
    EXPECT_EQ(w->tr_lvl, 1);
    // An unheld level left open by a call is aborted: message 21, 1001.
    ASSERT_EQ(vob_ob_end_trans(v_), 0);
    ASSERT_EQ(start(1, 2), 0);
    ASSERT_EQ(start(1, 2), 0);
    stderr_of([&] { EXPECT_EQ(map_db_check_end_of_call(v_), 1001); });
    EXPECT_NE(take_error_log().find(msg(MAP_FORCING_ABORT, map_get_any_vob_name(v_))),
              std::string::npos);
    EXPECT_EQ(v_->tr_lvl, 0);
    EXPECT_EQ(v_->tr_on, 0);
    EXPECT_EQ(map_db_check_end_of_call(v_), 0);
    // w's held level is untouched; its holder ends it.
    EXPECT_EQ(w->tr_on, 1);
    ASSERT_EQ(map_db_adjust_hold_count(w, -1), 0);
    db_handle_t *h = w->dbh;
    EXPECT_EQ(map_db_end_trans(w, &h), 0);
    EXPECT_EQ(map_db_close_vob(&w), 0);
    // A raise through a call aborts and resets the level.
    ASSERT_EQ(start(1, 2), 0);
    ASSERT_EQ(start(1, 2), 0);
    EXPECT_EQ(map_db_abort_on_exception(v_), 0);
    EXPECT_EQ(v_->tr_lvl, 0);
    EXPECT_EQ(v_->tr_on, 0);
}

TEST_F(VobSession, OperationGroupEndsAfterFiftyMilliseconds) {
    ASSERT_EQ(map_db_start_op_group(v_), 0);
    EXPECT_EQ(v_->tr_on, 1);
    EXPECT_EQ(v_->hold_count, 1);
    EXPECT_NE(v_->op_group_timer, nullptr);
    // A group inside a transaction is nothing.
    EXPECT_EQ(map_db_start_op_group(v_), 0);
    EXPECT_EQ(v_->hold_count, 1);
    clock_.advance_ms(49);
    test_clock::run_due();
    EXPECT_EQ(v_->tr_on, 1);
    clock_.advance_ms(1);
    test_clock::run_due();
    EXPECT_EQ(v_->tr_on, 0);
    EXPECT_EQ(v_->hold_count, 0);
    EXPECT_EQ(v_->op_group_timer, nullptr);
    EXPECT_EQ(map_db_stop_op_group(v_), 0);
    // Stopped in time: the level ends and the timer goes.
    ASSERT_EQ(map_db_start_op_group(v_), 0);
    EXPECT_EQ(map_db_stop_op_group(v_), 0);
    EXPECT_EQ(v_->tr_on, 0);
    EXPECT_EQ(v_->op_group_timer, nullptr);
    // An abort inside the group ends the group too.
    ASSERT_EQ(map_db_start_op_group(v_), 0);
    ASSERT_EQ(start(1, 1), 0);
    EXPECT_EQ(abort(), 0);
    EXPECT_EQ(v_->op_group_timer, nullptr);
    EXPECT_EQ(v_->hold_count, 0);
    EXPECT_EQ(v_->tr_lvl, 0);
}

TEST_F(VobSession, UnregisteringAHandleCancelsItsTimers) {
    storage s2 = make_storage("sess_timer");
    vobinfo_t *w = register_storage(s2);
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(map_db_start_op_group(w), 0);
    ASSERT_EQ(map_db_abort_on_exception(w), 0);  // the group's level ends
    ASSERT_NE(w->idle_timer, nullptr);
    db_handle_t *h = w->dbh;
    w->dbh = nullptr;  // left open by hand: unregistering skips the close
    ASSERT_EQ(map_unregister_vob(&w), 0);
    // The idle timer's time passes: nothing runs on the freed handle.
    clock_.advance_s(61);
    test_clock::run_due();
    EXPECT_EQ(db_close_db(h), 0);
}

TEST_F(VobSession, ClosesRefuseOpenCursorsAndTransactions) {
    ASSERT_EQ(start(1, 1), 0);
    ASSERT_EQ(end(), 0);
    ASSERT_EQ(map_new_open_cursor(v_), 0);
    std::string err = stderr_of([&] { EXPECT_EQ(map_db_close(v_), 1001); });
    EXPECT_NE(err.find(msg(MAP_OPEN_CURSORS, map_get_any_vob_name(v_))), std::string::npos);
    EXPECT_NE(v_->dbh, nullptr);
    stderr_of([&] { EXPECT_EQ(map_db_close_all(), 1001); });
    ASSERT_EQ(map_removed_open_cursor(v_), 0);
    ASSERT_EQ(map_removed_open_cursor(v_), 0);  // never below 0
    EXPECT_EQ(v_->open_cursors, 0);
    ASSERT_EQ(start(1, 1), 0);
    stderr_of([&] { EXPECT_EQ(map_db_close(v_), 1001); });
    EXPECT_NE(take_error_log().find(msg(MAP_CLOSE_IN_TRANS, map_get_any_vob_name(v_))),
              std::string::npos);
    ASSERT_EQ(end(), 0);
    EXPECT_EQ(map_db_close_all(), 0);
    EXPECT_EQ(v_->dbh, nullptr);
    // map_get_dbh opens for reading, and wants a transaction when asked.
    db_handle_t *h = nullptr;
    EXPECT_EQ(map_get_dbh(v_, 1, 0, &h), 0);
    EXPECT_NE(h, nullptr);
    stderr_of([&] { EXPECT_EQ(map_get_dbh(v_, 0, 1, &h), 1001); });
    EXPECT_NE(take_error_log().find(msg(MAP_NO_TRANS)), std::string::npos);
}

TEST_F(VobSession, IdleSweepWaitsThreeHundredSecondsOfRealProgress) {
    map_db_enable_idle_timeout(v_, 0);
    ASSERT_EQ(start(1, 1), 0);
    ASSERT_EQ(end(), 0);
    EXPECT_EQ(v_->idle_timer, nullptr);
    clock_.advance_s(300);
    EXPECT_EQ(map_db_close_idle(), 0);
    EXPECT_NE(v_->dbh, nullptr);
    // A clock stepped back is not elapsed time.
    clock_.advance_s(-100000);
    EXPECT_EQ(map_db_close_idle(), 0);
    EXPECT_NE(v_->dbh, nullptr);
    clock_.advance_s(100000 + 1);
    EXPECT_EQ(map_db_close_idle(), 0);
    EXPECT_EQ(v_->dbh, nullptr);
    // Switching the idle timer on with an open database schedules it.
    db_handle_t *h = nullptr;
    ASSERT_EQ(map_get_dbh(v_, 1, 0, &h), 0);
    map_db_enable_idle_timeout(v_, 1);
    EXPECT_NE(v_->idle_timer, nullptr);
}

// The status table: message, where it goes and the result.
TEST_F(VobSession, DatabaseStatusesMapToMessagesAndResults) {
    const char *name = map_get_any_vob_name(v_);
    std::string vob = name;
    struct row {
        int db, msg;
        bool internal;
        tbs_status_t result;
    } rows[] = {
        {1, MAP_DB_ERROR, false, 1001},     {2, MAP_DB_NOT_FOUND, true, 1002},
        {3, MAP_DB_DEADLOCK, true, 1001},   {4, MAP_DB_TIMEOUT, false, 1031},
        {5, MAP_DB_TOO_OLD, false, 1001},   {6, MAP_DB_TOO_NEW, false, 1001},
        {7, MAP_DB_INCOMPLETE, true, 1001}, {8, MAP_DB_NO_DBID, false, 1005},
        {9, MAP_DB_RECOVER, false, 1019},   {10, MAP_DB_NO_RECOVER, false, 1001},
        {11, MAP_DB_LOCKED, false, 1020},   {12, MAP_DB_INCOMPAT, false, 1007},
        {13, MAP_DB_COMM, false, 1001},     {14, MAP_DB_TOO_LONG, false, 1001},
        {15, MAP_DB_IN_USE, false, 1001},   {16, MAP_DB_EXISTS, false, 1001},
        {17, MAP_DB_NO_PERM, false, 1001},
    };
    EXPECT_EQ(map_db_report_error(v_, 0), 0);
    for (const row &r : rows) {
        SCOPED_TRACE(r.db);
        take_error_log();
        testing::internal::CaptureStdout();
        tbs_status_t st = 0;
        std::string err = stderr_of([&] { st = map_db_report_error(v_, r.db); });
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(st, r.result);
        const std::string text = msg(r.msg, vob.c_str());
        if (r.internal) {
            EXPECT_NE(take_error_log().find(text), std::string::npos);
        } else {
            EXPECT_NE(err.find(text), std::string::npos) << err;
        }
        if (r.db == 13) {
            EXPECT_NE((out + err).find(msg(MAP_DB_CHECK_LOG, v_->fs_host)), std::string::npos);
        }
    }
    std::string err = stderr_of([&] { EXPECT_EQ(map_db_report_error(v_, 99), 1001); });
    EXPECT_NE(err.find(msg(MAP_DB_UNKNOWN, 99L, vob.c_str())), std::string::npos);
}

}  // namespace
