// Restart of long read transactions on a real VOB with an injected clock:
// when the clock is read (every divisor-th step), how the divisor adapts,
// when the transaction is handed back and what a failing end leaves; the
// environment's quantum and divisor in fresh processes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "lib/ks/tests/support/child_run.h"
#include "lib/vob/handle/map_session.h"
#include "lib/vob/tests/support/vob_objects.h"
#include "lib/vob/model/utl_restart.h"

using namespace vob_test;

namespace {

// Time stands still until a test moves it, which makes elapsed seconds exact. The counter tells
// how often the code under test asked.
int64_t g_now = 0;
int g_reads = 0;
int64_t fake_clock() {
    ++g_reads;
    return g_now;
}

// Each test gets an open VOB with one running transaction and the fake clock in place. A test
// makes its own record in rec_, and the fixture frees it.
class VobRestart : public vob_fixture {
protected:
    void SetUp() override {
        open("restart", [](db_handle_t *, db_test::vob_builder &) {});
        g_now = 1'700'000'000;
        g_reads = 0;
        // The clock is set without naming a record, so it stays in force beyond this test until
        // TearDown puts null back.
        utl__set_restart_clock(fake_clock);
        ASSERT_EQ(map_db_start_trans(v_, 1, 1, &dbh_), 0);
    }
    void TearDown() override {
        // A test may end with its transaction still open, and it has to go before the base class
        // closes the VOB. The check of v_ covers an open that failed.
        if (v_ && v_->tr_lvl) map_db_abort_trans(v_, &dbh_);
        utl_free_transaction_restart(rec_);
        utl__set_restart_clock(nullptr);
        vob_fixture::TearDown();
    }
    // n steps at the current time; the first failure is returned.
    tbs_status_t steps(int n) {
        for (int i = 0; i < n; ++i)
            if (tbs_status_t st = utl_restart_trans(rec_, v_, &dbh_)) return st;
        return 0;
    }
    call_hook hook_;
    db_handle_t *dbh_ = nullptr;
    utl_transaction_restart_t *rec_ = nullptr;
};

TEST_F(VobRestart, DefaultsReadTheClockEachStepAndRestartAfterTwoSeconds) {
    // Two zeros ask for the defaults: a quantum of 2 s and a divisor that adapts, starting from 1.
    ASSERT_EQ(utl_setup_transaction_restart(0, 0, &rec_), 0);
    EXPECT_EQ(rec_->quantum, 2);
    EXPECT_EQ(rec_->static_flag, 0);
    EXPECT_EQ(rec_->divisor, 1);
    EXPECT_EQ(rec_->max_divisor, 7);
    EXPECT_EQ(rec_->checks_per_sec, 20);
    // Readings made during the set-up must not count as readings made by steps.
    g_reads = 0;
    ASSERT_EQ(steps(1), 0);
    EXPECT_EQ(g_reads, 1);
    // One second is below the quantum of 2, so the step reads the clock and leaves the transaction
    // alone.
    g_now += 1;
    ASSERT_EQ(steps(1), 0);
    EXPECT_EQ(rec_->restarts, 0);
    hook_.reset();
    // Exactly 2 s after the start is already enough: the quantum is an inclusive limit.
    g_now += 1;
    db_handle_t *before = dbh_;
    ASSERT_EQ(steps(1), 0);
    EXPECT_EQ(rec_->restarts, 1);
    // The count since the last start begins again, while the total in calls runs on to 3.
    EXPECT_EQ(rec_->calls_since, 0);
    EXPECT_EQ(rec_->last_start, g_now);
    EXPECT_EQ(hook_.count("db_end_trans"), 1);
    EXPECT_NE(dbh_, nullptr);
    EXPECT_EQ(dbh_, before);  // the same database, a fresh transaction
    EXPECT_EQ(v_->tr_lvl, 1);
    EXPECT_EQ(rec_->calls, 3);
}

// With a divisor of 10 the clock is read on calls 10, 20 and 30. Time that passes between those
// calls goes unnoticed until the next reading.
TEST_F(VobRestart, CallerDivisorFixesWhenTheClockIsRead) {
    ASSERT_EQ(utl_setup_transaction_restart(0, 10, &rec_), 0);
    EXPECT_EQ(rec_->static_flag, 1);
    g_reads = 0;
    ASSERT_EQ(steps(9), 0);
    EXPECT_EQ(g_reads, 0);
    ASSERT_EQ(steps(1), 0);
    EXPECT_EQ(g_reads, 1);
    g_now += 1;
    ASSERT_EQ(steps(10), 0);
    EXPECT_EQ(g_reads, 2);
    // A divisor given by the caller stays as it is, although a second has passed by this reading.
    EXPECT_EQ(rec_->divisor, 10);
    g_now += 1;
    ASSERT_EQ(steps(10), 0);  // call 30 reads, 2 s: restart
    EXPECT_EQ(g_reads, 4);    // the reading and the new start's time
    EXPECT_EQ(rec_->restarts, 1);
    EXPECT_EQ(rec_->divisor, 10);
}

TEST_F(VobRestart, AdaptiveDivisorIsBounded) {
    // The divisor is calls / seconds / 20, held between 1 and the quantum plus 5. The second row
    // gives 10 / 5 / 20 = 0 and so 1; the third gives 1000 / 5 / 20 = 10, under its cap of 15.
    struct {
        int32_t quantum;
        int calls, seconds;
        int32_t want;
    } const cases[] = {
        {0, 1000, 2, 7},  // 1000 / 2 / 20 = 25, capped at 2 + 5
        {10, 10, 5, 1},   // 0 raised to 1
        {10, 1000, 5, 10},
    };
    for (const auto &k : cases) {
        utl_free_transaction_restart(rec_);
        ASSERT_EQ(utl_setup_transaction_restart(k.quantum, 0, &rec_), 0);
        // Time has not moved during these steps, so there is no rate to compute and the divisor
        // stays at 1. The last step of the row then reads the clock with the seconds elapsed. In
        // the rows with quantum 10 only 5 s pass, so the divisor adapts without a restart being
        // due.
        ASSERT_EQ(steps(k.calls - 1), 0);
        EXPECT_EQ(rec_->divisor, 1);
        g_now += k.seconds;
        ASSERT_EQ(steps(1), 0);
        EXPECT_EQ(rec_->divisor, k.want) << k.calls << " calls in " << k.seconds << " s";
    }
}

TEST_F(VobRestart, CallerQuantumAndNullRecord) {
    ASSERT_EQ(utl_setup_transaction_restart(1, 0, &rec_), 0);
    g_now += 1;
    ASSERT_EQ(steps(1), 0);
    EXPECT_EQ(rec_->restarts, 1);
    // The restart above ended a transaction too, so the counts start afresh before the part with
    // no record.
    hook_.reset();
    for (int i = 0; i < 50; ++i) {
        g_now += 100;
        // Without a record a step succeeds and does nothing, even with 5000 s gone by in total.
        ASSERT_EQ(utl_restart_trans(nullptr, v_, &dbh_), 0);
    }
    EXPECT_EQ(hook_.count("db_end_trans"), 0);
}

TEST_F(VobRestart, FailingEndKeepsTheCell) {
    ASSERT_EQ(utl_setup_transaction_restart(0, 0, &rec_), 0);
    g_now += 2;
    // The injected answer makes the end of the transaction fail at the moment a restart is due.
    // The step must report it, keep the caller's handle and count no restart.
    hook_.answer("db_end_trans", 8, 1);
    db_handle_t *cell = dbh_;
    tbs_status_t st = 0;
    stderr_of([&] { st = utl_restart_trans(rec_, v_, &dbh_); });
    EXPECT_NE(st, 0);
    EXPECT_EQ(dbh_, cell);
    EXPECT_EQ(rec_->restarts, 0);
    take_error_log();
}

// Set-up in a fresh process: the environment's settings as the record
// holds them, then whether steps at 4 and 5 s try to hand the transaction
// back (no VOB here: the attempt fails).
CHILD_SCENARIO(restart_env) {
    host();  // the failed attempt logs an internal error
    utl__set_restart_clock(fake_clock);
    g_now = 1000;
    // A quantum of 0 leaves the choice to the environment or the default; 1 comes from the caller
    // and wins over both.
    for (int32_t caller : {0, 1}) {
        utl_transaction_restart_t *r = nullptr;
        // An early return leaves the output short, which the parent notices as a mismatch.
        if (utl_setup_transaction_restart(caller, 0, &r)) return;
        std::printf("caller=%d quantum=%d static=%d divisor=%d\n", caller, r->quantum,
                    r->static_flag, r->divisor);
        utl_free_transaction_restart(r);
    }
    utl_transaction_restart_t *r = nullptr;
    // Divisor 1 lets a single step at each time decide, since that step reads the clock.
    if (utl_setup_transaction_restart(0, 1, &r)) return;
    db_handle_t *cell = nullptr;
    g_now = 1004;
    // The start was at 1000, so this is 4 s later. A printed 1 means that the step tried to
    // restart and failed for want of a VOB; 0 means that the quantum had not run out.
    std::printf("at 4: %d\n", utl_restart_trans(r, nullptr, &cell) != 0);
    g_now = 1005;
    std::printf("at 5: %d\n", utl_restart_trans(r, nullptr, &cell) != 0);
    utl_free_transaction_restart(r);
}

TEST(VobRestartEnv, SettingsComeFromTheEnvironmentOnce) {
    // A quantum of 0 is kept and makes both steps try, whereas an empty setting falls back to 2. A
    // static divisor of 0 or -3 is ignored and leaves the adaptive one.
    struct {
        std::vector<std::string> env;
        const char *want;
    } const cases[] = {
        {{"KORVEL_VOB_TRANS_QUANTUM=5"},
         "caller=0 quantum=5 static=0 divisor=1\ncaller=1 quantum=1 static=0 divisor=1\n"
         "at 4: 0\nat 5: 1\n"},
        {{"KORVEL_VOB_STATIC_DIVISOR=4"},
         "caller=0 quantum=2 static=1 divisor=4\ncaller=1 quantum=1 static=1 divisor=4\n"},
        {{"KORVEL_VOB_TRANS_QUANTUM=0"},
         "caller=0 quantum=0 static=0 divisor=1\ncaller=1 quantum=1 static=0 divisor=1\n"
         "at 4: 1\nat 5: 1\n"},
        {{"KORVEL_VOB_STATIC_DIVISOR=0"}, "caller=0 quantum=2 static=0 divisor=1\n"},
        {{"KORVEL_VOB_STATIC_DIVISOR=-3", "KORVEL_VOB_TRANS_QUANTUM="},
         "caller=0 quantum=2 static=0 divisor=1\n"},
    };
    for (const auto &k : cases) {
        child_result r = child_run("restart_env", k.env);
        EXPECT_EQ(r.status, 0) << k.env[0] << r.err;
        // Only the beginning of the output is compared, so a row may stop before the lines it does
        // not care about.
        EXPECT_EQ(r.out.compare(0, std::strlen(k.want), k.want), 0) << k.env[0] << ": " << r.out;
    }
}

}  // namespace
