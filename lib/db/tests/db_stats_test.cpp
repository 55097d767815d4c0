// Call statistics with injected clocks: when the call tables print and
// exactly what, lock waits and holds with their thresholds, slow served
// calls, the one owner of the engine's page hook and its page map, and the
// records handed to the servers.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>

#include "lib/db/core/db__fwd.h"
#include "lib/db/core/db__stats.h"
#include "lib/db/api/db_conf.h"
#include "lib/db/engine/dbe_cache.h"
#include "lib/db/engine/dbe_record.h"
#include "lib/db/tests/support/db_fixture.h"
#include "lib/ks/stg.h"

namespace {

using db_test::msg;
using db_test::stderr_of;
using db_test::stdout_of;

// These two globals are the only time the statistics code sees while kFake is installed. They move
// only when a test moves them, so averages, waits and thresholds can be checked exactly. Every
// test of the Stats fixture shares them, and SetUp winds them back.
date_timeval_t g_wall;
int32_t g_cpu[4];
void fake_wall(date_timeval_t *t) { *t = g_wall; }
// The size is taken from the global array because the parameter ms is only a pointer here; sizeof
// ms would copy too little.
void fake_cpu(int32_t ms[4]) { std::memcpy(ms, g_cpu, sizeof g_cpu); }
const db__stats_clock_t kFake = {fake_wall, fake_cpu};

// The sum is formed in 64-bit microseconds so that the carry into the seconds comes out right:
// {1000000, 999000} plus 2000 becomes {1000001, 1000}. The starting time alone, 10^12
// microseconds, would overflow 32 bits.
void advance_us(int64_t us) {
    int64_t t = int64_t(g_wall.tv_sec) * 1000000 + g_wall.tv_usec + us;
    g_wall = {int32_t(t / 1000000), int32_t(t % 1000000)};
}
void advance_s(int64_t s) { advance_us(s * 1000000); }

// Runs the statistics calls against a bare handle, with no database behind it. Records come from
// make(), calls are simulated by call(), and TearDown checks that no record and no page hook
// outlives the test.
class Stats : public ::testing::Test {
protected:
    void SetUp() override {
        db_conf_set_defaults();
        db__stats_set_clock(&kFake);
        g_wall = {1000000, 0};
        std::memset(g_cpu, 0, sizeof g_cpu);
        // The handle borrows the buffers of client_ and dir_, so neither string may be reassigned
        // while a record still uses h_.
        h_.client = client_.data();
        h_.directory = dir_.data();
        h_.trans_timeout = 240;
    }
    void TearDown() override {
        // Retention has to be off before the records are freed; with it on, a freed record stays
        // in the list and would be counted below.
        db_stats_state.stats_retain = 0;
        // The loop takes each slot by reference since db__stats_free sets it to null. Slots a test
        // has already freed are null and are passed in again.
        for (db__stats_t *&s : made_) db__stats_free(&s);
        int32_t n = 0;
        db_stats_t *all = nullptr;
        // Fetching also drops the records retained earlier. With no records the call leaves the
        // pointer as it was, so all must start as null for stg_free to get a defined value.
        db__stats_get_all_stats(STG_AREA_HEAP, &n, &all);
        stg_free(all);
        EXPECT_EQ(db__stats_record_count(), 0);
        EXPECT_FALSE(db__stats_hook_owned());
        db__stats_set_clock(nullptr);
        db_conf_set_defaults();
    }
    // Returns the slot itself, not a copy of the pointer. A test that frees a record must bind it
    // as db__stats_t *& so that the slot becomes null; through a plain copy TearDown would free
    // the same record twice.
    db__stats_t *&make(db_handle_t *h = nullptr) {
        made_.push_back(db__stats_alloc(h ? h : &h_));
        return made_.back();
    }
    // One exported call as the call frame drives it.
    void call(db__stats_t *s, const char *name, int64_t wall_us, int32_t cpu_ms = 0) {
        // The order matters: changed switches take effect first, then an interval that is due is
        // printed before the new call can count in it, and only then does the timing start. Both
        // clocks move between start and end, so the call lasts exactly wall_us and uses cpu_ms.
        db__stats_collect_test(s);
        db__stats_print_cond(s);
        db__stats_start_call(s, name);
        advance_us(wall_us);
        g_cpu[0] += cpu_ms;
        db__stats_end_call(s, name);
    }
    // Builds the first line of a whole print. With an empty rest it serves as a prefix, for checks
    // that do not care about the averages.
    std::string overall(int calls, const char *rest) {
        return "Overall statistics (pid " + std::to_string(getpid()) + " client cli VOB /vob/d), " +
               std::to_string(calls) + " calls, " + rest;
    }
    std::string end_line() { return "End statistics (pid " + std::to_string(getpid()) + ")\n"; }
    std::string client_ = "cli", dir_ = "/vob/d";
    db_handle_t h_{};
    std::deque<db__stats_t *> made_;  // references to elements stay valid
};

// An hour passes after each call, yet the conditional print inside call() stays silent, because no
// interval has been set.
TEST_F(Stats, CollectAlonePrintsOnlyAtCloseAndWhenSwitchedOff) {
    db_stats_state.stats_collect = 1;
    db__stats_t *s = make();
    std::string out = stdout_of([&] {
        for (int i = 0; i < 3; ++i) {
            call(s, "db_obj_get_oid", 1000);
            advance_s(3600);
        }
    });
    EXPECT_EQ(out, "");
    out = stdout_of([&] { db__stats_print(s, 0); });
    // rfind with position 0 can match only at the start, so a result of 0 means that the output
    // begins with this text.
    EXPECT_EQ(out.rfind(overall(3, "1.0 ms/call, 0.0% cpu\n"), 0), 0u) << out;
    EXPECT_NE(out.find(end_line()), std::string::npos);
    // Switching collection off prints the whole statistics once more.
    db_stats_state.stats_collect = 0;
    // The changed switch is noticed only in db__stats_collect_test. The count is 3 again because
    // the print above did not reset the totals; after this one the record no longer collects and a
    // further print is empty.
    out = stdout_of([&] { db__stats_collect_test(s); });
    EXPECT_EQ(out.rfind(overall(3, ""), 0), 0u) << out;
    EXPECT_EQ(s->stats_collecting, 0);
    EXPECT_EQ(stdout_of([&] { db__stats_print(s, 0); }), "");
}

// Covers all three occasions for a print: the conditional one inside call(), the explicit one and
// the one at switching off.
TEST_F(Stats, ANegativeIntervalPrintsNothing) {
    db_stats_state.stats_collect = 1;
    db_stats_state.stats_interval = -1;
    db__stats_t *s = make();
    std::string out = stdout_of([&] {
        for (int i = 0; i < 3; ++i) {
            call(s, "db_obj_get_oid", 1000);
            advance_s(100);
        }
        db__stats_print(s, 0);
        db_stats_state.stats_collect = 0;
        db__stats_collect_test(s);
    });
    EXPECT_EQ(out, "");
    EXPECT_EQ(s->stats_call_wall.count, 3u);  // collected all the same
}

TEST_F(Stats, DeltaCoversTheIntervalAndNothingWithoutCalls) {
    db_stats_state.stats_collect = 1;
    db_stats_state.stats_interval = 10;
    db__stats_t *s = make();
    call(s, "db_obj_get_oid", 2000);
    call(s, "db_obj_get_oid", 2000);
    // The two calls took 4 ms, so 9.004 s have passed since the first began, short of the interval
    // of 10; one more second makes the print due.
    advance_s(9);
    EXPECT_EQ(stdout_of([&] { db__stats_print_cond(s); }), "");
    advance_s(1);
    std::string out = stdout_of([&] { db__stats_print_cond(s); });
    EXPECT_EQ(out.rfind("Delta statistics (pid " + std::to_string(getpid()) +
                            " client cli VOB /vob/d), 2 calls, 2.0 ms/call",
                        0),
              0u)
        << out;
    EXPECT_NE(out.find(" obj_get_oid              :      2 calls"), std::string::npos) << out;
    // No call since that print: not even "End statistics".
    advance_s(10);
    EXPECT_EQ(stdout_of([&] { db__stats_print_cond(s); }), "");
    // The next delta counts only the calls after the last print.
    call(s, "db_obj_get_oid", 4000);
    advance_s(10);
    out = stdout_of([&] { db__stats_print_cond(s); });
    // An average of 4.0 ms proves that the earlier calls are left out: with them it would be 8 ms
    // over 3 calls, or 2.7.
    EXPECT_NE(out.find("), 1 calls, 4.0 ms/call"), std::string::npos) << out;
}

// The whole output is compared, so any additional section would fail the test. Wall time is 3 + 1
// + 0 = 4 ms over 3 calls, hence 1.3 ms per call and shares of 75% and 25%; 2 ms of cpu in 4 ms of
// wall time gives 50%. A name loses its db_ prefix if it has one, and one too long for the column
// is cut to 24 characters and a $.
TEST_F(Stats, CallLinesShowShortNamesTimesAndShares) {
    db_stats_state.stats_collect = 1;
    db__stats_t *s = make();
    call(s, "db_view_get", 3000, 2);
    call(s, "db_abcdefghijklmnopqrstuvwxyz0123456", 1000, 0);  // 33 characters after db_
    call(s, "open_db", 0, 0);
    std::string out = stdout_of([&] { db__stats_print(s, 0); });
    EXPECT_EQ(out, overall(3, "1.3 ms/call, 50.0% cpu\n") +
                       " view_get                 :      1 calls    3.0 ms/call 75.0%   2.0 cpu ms/call\n"
                       " abcdefghijklmnopqrstuvwx$:      1 calls    1.0 ms/call 25.0%   0.0 cpu ms/call\n"
                       " open_db                  :      1 calls    0.0 ms/call  0.0%   0.0 cpu ms/call\n" +
                       end_line());
    // The units differ: cpu sums are kept in milliseconds, wall sums in seconds.
    EXPECT_EQ(s->stats_call_cpu.sum, 2);
    EXPECT_DOUBLE_EQ(s->stats_call_wall.sum, 0.004);
}

TEST_F(Stats, NestedCallsAreReportedAndBothCounted) {
    db_stats_state.stats_collect = 1;
    db__stats_t *s = make();
    db__stats_collect_test(s);
    std::string err = stderr_of([&] {
        db__stats_start_call(s, "db_outer");
        db__stats_start_call(s, "db_inner");
        advance_us(1000);
        db__stats_end_call(s, "db_inner");
        db__stats_end_call(s, "db_outer");
    });
    // Here the call already running is named first and the new one second. In the message from
    // db__stats_abort_call below, the name passed in comes first and the remembered one second.
    EXPECT_NE(err.find(msg(DB_MSG_NESTED_CALLS, "db_outer", "db_inner")), std::string::npos) << err;
    std::string out = stdout_of([&] { db__stats_print(s, 0); });
    EXPECT_NE(out.find(" outer "), std::string::npos) << out;
    EXPECT_NE(out.find(" inner "), std::string::npos) << out;
    // A restart of the timing under another name is reported; the same is not.
    err = stderr_of([&] {
        db__stats_abort_call(s, "db_inner");
        db__stats_abort_call(s, "db_other");
    });
    EXPECT_EQ(err.find("(db_inner, db_inner)"), std::string::npos) << err;
    EXPECT_NE(err.find(msg(DB_MSG_NESTED_CALLS, "db_other", "db_inner")), std::string::npos) << err;
    // An end under a name the table never saw accounts nothing.
    uint32_t before = s->stats_call_wall.count;
    stderr_of([&] { db__stats_end_call(s, "db_never"); });
    EXPECT_EQ(s->stats_call_wall.count, before);
}

// A new interval empties the table, so a call in progress ends unaccounted.
TEST_F(Stats, ZeroStartsAnEmptyInterval) {
    db_stats_state.stats_collect = 1;
    db__stats_t *s = make();
    call(s, "db_a", 1000);
    db__stats_start_call(s, "db_b");
    db__stats_zero(s);
    db__stats_end_call(s, "db_b");
    // The finished db_a was wiped along with db_b, and a record without calls prints nothing.
    EXPECT_EQ(stdout_of([&] { db__stats_print(s, 0); }), "");
    EXPECT_EQ(s->stats_interval_start.tv_sec, g_wall.tv_sec);
}

TEST_F(Stats, AFailedLockRequestAlwaysReportsAndKeepsTheHeldLock) {
    db_stats_state.stats_locks = 1;
    db__stats_t *s = make();
    db__stats_request_locks(s);
    db__stats_locks_granted(s, &h_, 0, 1, 'r');
    db__stats_request_locks(s);
    advance_s(2);
    // The third argument is the result of the lock request, and 1 means it failed. The message
    // names the mode and area asked for, while the record goes on describing the 'r' lock it still
    // holds, and the failed wait is not added to the counts.
    std::string err = stderr_of([&] { db__stats_locks_granted(s, &h_, 1, 1, 'w'); });
    EXPECT_NE(err.find(msg(DB_MSG_LOCK_WAITED, "cli", 2, 'w', "usual", "/vob/d")), std::string::npos) << err;
    EXPECT_EQ(s->stats_lock_mode, 'r');
    EXPECT_EQ(s->stats_lock_area, 1);
    // The slots run by area, then by mode in the order r, w, i: 'w' in area 1 is 1, 'w' in area 2
    // is 4, and 'i' in area 2 is 3 + 2 = 5.
    EXPECT_EQ(s->stats_lock_wait[1].count, 0u);  // 'w' in area 1
    EXPECT_EQ(s->stats_lock_wait[0].count, 1u);  // the earlier 'r'
    // A long wait that succeeds is reported and the lock counts.
    db_stats_state.stats_locks_wait = 5;
    db__stats_locks_freed(s, &h_);
    struct {
        int wait;
        bool reported;
    } rows[] = {{5, false}, {6, true}};
    // The limit is exclusive: with stats_locks_wait at 5, a wait of 5 s is silent and one of 6 s
    // is reported. The null handle makes both the client and the VOB print as "unknown".
    for (const auto &w : rows) {
        db__stats_request_locks(s);
        advance_s(w.wait);
        err = stderr_of([&] { db__stats_locks_granted(s, nullptr, 0, 2, 'i'); });
        EXPECT_EQ(err.find(msg(DB_MSG_LOCK_WAITED, "unknown", w.wait, 'i', "DO link counts", "unknown")) !=
                      std::string::npos,
                  w.reported)
            << err;
        EXPECT_EQ(s->stats_lock_mode, 'i');
        db__stats_locks_freed(s, nullptr);
    }
    EXPECT_EQ(s->stats_lock_wait[5].count, 2u);  // 'i' in area 2
    // Both waits are accounted, 5 + 6 seconds, whether or not they were reported.
    EXPECT_DOUBLE_EQ(s->stats_lock_wait[5].sum, 11.0);
}

// Holds longer than the smaller of stats_locks_held and the handle's lock
// time-out are reported.
TEST_F(Stats, HoldThresholds) {
    db_stats_state.stats_locks = 1;
    db__stats_t *s = make();
    // The debug string is a global that appears in the message, so it is cleared again at the end
    // of the test.
    std::strcpy(db_debug_string, "dbg");
    const struct {
        int32_t held_limit, timeout, hold;
        bool reported;
    } rows[] = {
        {86400, 240, 241, true},   // the default time-out wins
        {86400, 240, 240, false},
        {86400, 0, 241, true},     // no time-out given yet: the tunable's
        {10, 240, 11, true},
        {10, 240, 10, false},
        {86400, DB_NO_LIMIT, 241, false},
    };
    for (const auto &w : rows) {
        SCOPED_TRACE(testing::Message() << w.held_limit << " " << w.timeout << " " << w.hold);
        db_stats_state.stats_locks_held = w.held_limit;
        h_.trans_timeout = w.timeout;
        // All rows use one record whose totals keep growing, so each row compares with the values
        // from before its own lock.
        uint32_t count = s->stats_lock_hold[0].count;
        double sum = s->stats_lock_hold[0].sum;
        db__stats_request_locks(s);
        db__stats_locks_granted(s, &h_, 0, 1, 'r');
        advance_s(w.hold);
        std::string err = stderr_of([&] { db__stats_locks_freed(s, &h_); });
        std::string m71 = msg(DB_MSG_LOCK_HELD, "cli", "dbg", db_this_call, w.hold, 'r', "usual", "/vob/d");
        EXPECT_EQ(err.find(m71) != std::string::npos, w.reported) << err;
        if (!w.reported) {
            EXPECT_EQ(err, "");
        }
        EXPECT_EQ(s->stats_lock_hold[0].count, count + 1);
        EXPECT_DOUBLE_EQ(s->stats_lock_hold[0].sum - sum, w.hold);
        EXPECT_EQ(s->stats_lock_mode, 0);
    }
    db_debug_string[0] = '\0';
}

// On the test's clock the intent lock is granted at 0 s, the write lock is requested at 5,
// promoted and granted at 6 and freed at 9. That gives an intent hold of 6 s, a write wait of 1 s
// and a write hold of 3 s. The intent hold runs on through the wait, because the lock is still
// held then.
TEST_F(Stats, APromotionEndsTheIntentHoldAndStartsTheWriteHold) {
    db_stats_state.stats_locks = 1;
    db__stats_t *s = make();
    db__stats_request_locks(s);
    db__stats_locks_granted(s, &h_, 0, 2, 'i');
    advance_s(5);
    db__stats_request_locks(s);
    advance_s(1);
    // Must come before the grant: it closes the hold of the 'i' lock while that is still the noted
    // one, and the grant then notes 'w' in its place.
    db__stats_locks_promoted(s, &h_);
    db__stats_locks_granted(s, &h_, 0, 2, 'w');
    advance_s(3);
    db__stats_locks_freed(s, &h_);
    EXPECT_EQ(s->stats_lock_hold[5].count, 1u);  // 'i' in area 2
    EXPECT_DOUBLE_EQ(s->stats_lock_hold[5].sum, 6.0);
    EXPECT_EQ(s->stats_lock_wait[4].count, 1u);  // 'w' in area 2
    EXPECT_DOUBLE_EQ(s->stats_lock_wait[4].sum, 1.0);
    EXPECT_EQ(s->stats_lock_hold[4].count, 1u);
    EXPECT_DOUBLE_EQ(s->stats_lock_hold[4].sum, 3.0);
    // A release with no lock noted (statistics switched on inside the
    // transaction) measures and reports nothing.
    advance_s(100000);
    EXPECT_EQ(stderr_of([&] { db__stats_locks_freed(s, &h_); }), "");
    EXPECT_EQ(s->stats_lock_hold[4].count, 1u);
    // Off, nothing is noted.
    db_stats_state.stats_locks = 0;
    db__stats_request_locks(s);
    db__stats_locks_granted(s, &h_, 0, 1, 'r');
    EXPECT_EQ(s->stats_lock_mode, 0);
}

TEST_F(Stats, SlowServedCallsNeedAKeptCopy) {
    db_stats_state.stats_rpc = 1;
    const uint8_t data[] = {1, 2, 3, 4, 0xab};
    const std::string m108 = msg(DB_MSG_SLOW_RPC, 7, 1001, "01 02 03 04 ab ");
    struct row {
        const char *name;
        bool copy;
        int64_t us;
        bool reported;
    };
    // The rows build on each other and must stay in this order, since a kept copy survives from
    // row to row until it is replaced or reported. The report in the third row uses up its copy,
    // so the 5 s call after it is silent; the copy from the fifth row is the one reported in the
    // sixth. Times are compared in whole milliseconds: 1000999 us counts as 1000 and is not over
    // the limit, 1001000 us counts as 1001.
    const row rows[] = {
        {"exactly the threshold", true, 1000000, false},
        {"below the next millisecond", true, 1000999, false},
        {"one millisecond more", true, 1001000, true},
        {"no copy", false, 5000000, false},
        {"fast call keeps the copy", true, 10000, false},
        {"the kept copy reports a later call", false, 1001000, true},
        {"reported copies are forgotten", false, 1001000, false},
    };
    for (const row &w : rows) {
        SCOPED_TRACE(w.name);
        db__stats_rpc_start();
        if (w.copy) {
            EXPECT_NE(db__stats_rpc_copy_Sover(7, data, sizeof data), nullptr);
        }
        advance_us(w.us);
        std::string err = stderr_of([] { db__stats_rpc_end(); });
        EXPECT_EQ(err.find(m108) != std::string::npos, w.reported) << err;
    }
    // No data forgets the copy; off, nothing is kept or timed.
    EXPECT_NE(db__stats_rpc_copy_Sover(7, data, sizeof data), nullptr);
    // A length of 0 drops the copy made just before, so the 5 s call that follows has nothing to
    // report.
    EXPECT_EQ(db__stats_rpc_copy_Sover(7, data, 0), nullptr);
    db__stats_rpc_start();
    advance_s(5);
    EXPECT_EQ(stderr_of([] { db__stats_rpc_end(); }), "");
    db_stats_state.stats_rpc = 0;
    EXPECT_EQ(db__stats_rpc_copy_Sover(7, data, sizeof data), nullptr);
}

TEST_F(Stats, ThePageHookHasOneOwnerAtATime) {
    db_stats_state.stats_collect = 1;
    db_stats_state.stats_cache = 1;
    // Bound by reference because a and b are freed below through their slots.
    db__stats_t *&a = make();
    db__stats_t *&b = make();
    db__stats_collect_test(a);
    db__stats_collect_test(b);
    // The first record to run db__stats_collect_test takes the hook; the second finds it taken and
    // goes on without page statistics.
    EXPECT_EQ(a->stats_buffer, 1);
    EXPECT_EQ(b->stats_buffer, 0);
    EXPECT_EQ(dio_cache.hook, &db__stats_mark_page);
    EXPECT_EQ(dio_cache.hook_arg, a);
    // Closing the owner releases it; the other takes it at its next call.
    db__stats_pre_free(a);
    db__stats_free(&a);
    EXPECT_EQ(a, nullptr);
    EXPECT_EQ(dio_cache.hook, nullptr);
    db__stats_collect_test(b);
    EXPECT_EQ(dio_cache.hook_arg, b);
    // A record kept for fetching does not keep the hook either.
    db__stats_t *&c = make();
    db_stats_state.stats_retain = 1;
    db__stats_collect_test(c);
    // This time there is no db__stats_pre_free, so db__stats_free has to release the hook itself.
    // The record stays in the list, hence the count of 2, but the engine no longer calls into it.
    db__stats_free(&b);
    EXPECT_EQ(db__stats_record_count(), 2);
    EXPECT_FALSE(db__stats_hook_owned());
    // c was refused the hook while b owned it. Nothing hands the hook over; c gets it by asking
    // again at its next call.
    db__stats_collect_test(c);
    EXPECT_EQ(dio_cache.hook_arg, c);
    // "-cache" gone: released.
    db_stats_state.stats_cache = 0;
    db__stats_collect_test(c);
    EXPECT_EQ(c->stats_buffer, 0);
    EXPECT_EQ(dio_cache.hook, nullptr);
    // Collection off clears the cache switch as well.
    db_stats_state.stats_cache = 1;
    db__stats_collect_test(c);
    // Switching collection off clears the global stats_cache too, so switching it on again later
    // does not bring the page hook back unless stats_cache is also set. The output is captured
    // because switching off prints the statistics.
    db_stats_state.stats_collect = 0;
    stdout_of([&] { db__stats_collect_test(c); });
    EXPECT_EQ(db_stats_state.stats_cache, 0);
    EXPECT_FALSE(db__stats_hook_owned());
}

// Each pair of file mod 8 and page mod 65536 has two bits in the map, the first for read and the
// second for written. File 9 with page 65541 therefore falls on the pair (1, 5) and adds nothing.
// A page counts as written only if its read bit is set as well, which is why the write to (2, 7)
// changes neither count.
TEST_F(Stats, PageMapBitsAndTheirCounts) {
    db_stats_state.stats_collect = 1;
    db_stats_state.stats_cache = 1;
    db__stats_t *s = make();
    db__stats_collect_test(s);
    const struct {
        int written, file;
        int64_t page;
        long accessed, written_pages;
    } rows[] = {
        {0, 1, 5, 1, 0},          // read on a miss
        {1, 1, 5, 1, 1},          // then written
        {0, 9, 65536 + 5, 1, 1},  // the same pair: file mod 8, page mod 65536
        {1, 2, 7, 1, 1},          // written, never read: not counted
        {0, 7, 65535, 2, 1},      // the last pair
    };
    for (const auto &w : rows) {
        db__stats_mark_page(s, w.written, w.file, w.page);
        long acc = 0, wr = 0;
        db__stats_page_counts(s, &acc, &wr);
        EXPECT_EQ(acc, w.accessed) << w.file << "/" << w.page;
        EXPECT_EQ(wr, w.written_pages) << w.file << "/" << w.page;
    }
    // Pair (1, 5) is bits 131082 and 131083, most significant bit first.
    EXPECT_EQ(s->stats_page_map[131082 / 8], 0x30);
    // The last pair starts at bit 6 of its byte. Only its read bit is set, which gives 0x02; the
    // written bit would be 0x01.
    EXPECT_EQ(s->stats_page_map[(7 * 65536 + 65535) * 2 / 8], 0x02);
    // A print without any call is empty, so one call is needed to see the buffer section. Its
    // accesses and misses stay 0 because the pages were marked directly and did not pass through
    // the engine's cache.
    call(s, "db_x", 1000);
    std::string out = stdout_of([&] { db__stats_print(s, 0); });
    EXPECT_NE(out.find("DBMS buffer statistics:\n 0 accesses (100.0% redund.), 0 misses (100.0%), "
                       "2 pages accessed (1 written)\n" +
                       end_line()),
              std::string::npos)
        << out;
    // A delta print leaves the buffer statistics out.
    call(s, "db_x", 1000);
    out = stdout_of([&] { db__stats_print(s, 1); });
    EXPECT_EQ(out.find("DBMS buffer"), std::string::npos) << out;
}

TEST_F(Stats, FetchingCopiesEveryRecordAndFreesTheRetained) {
    int32_t n = -1;
    // A marker address that is never dereferenced; it shows that the call leaves the output
    // pointer alone when there are no records.
    auto *untouched = reinterpret_cast<db_stats_t *>(0x10);
    db_stats_t *all = untouched;
    EXPECT_EQ(db__stats_get_all_stats(STG_AREA_HEAP, &n, &all), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(all, untouched);

    db_stats_state.stats_collect = 1;
    db_stats_state.stats_locks = 1;
    // Longer than the name field of the result, which keeps 1023 characters and the terminating
    // NUL. The handle has no client either, which must come out as an empty string.
    std::string long_dir(2000, 'd');
    db_handle_t other{};
    other.directory = long_dir.data();
    db__stats_t *a = make();
    db__stats_t *&b = make(&other);
    db__stats_t *&c = make();
    call(a, "db_x", 2000);
    db__stats_request_locks(a);
    db__stats_locks_granted(a, &h_, 0, 1, 'w');
    call(c, "db_y", 1000);
    db_stats_state.stats_retain = 1;
    db__stats_collect_test(a);
    db__stats_pre_free(c);
    db__stats_free(&c);
    // a and b are live, and c is still counted although it was freed, because retention is on.
    EXPECT_EQ(db__stats_record_count(), 3);

    stg_area_t *area = stg_create_area(4096);
    // The copies come in the order in which the records were made: a, b, c. They are allocated in
    // the given area, so deleting the area releases them all together.
    ASSERT_EQ(db__stats_get_all_stats(area, &n, &all), 0);
    ASSERT_EQ(n, 3);
    EXPECT_STREQ(all[0].vob_pname, "/vob/d");
    EXPECT_STREQ(all[0].stats_client, "cli");
    EXPECT_EQ(all[0].call_wall.count, 1u);
    EXPECT_EQ(all[0].lock_stats[1].count, 1u);  // the 'w' wait in area 1
    EXPECT_EQ(std::strlen(all[1].vob_pname), 1023u);
    EXPECT_STREQ(all[1].stats_client, "");
    EXPECT_EQ(all[1].call_wall.count, 0u);  // never collected
    EXPECT_STREQ(all[2].vob_pname, "/vob/d");
    EXPECT_EQ(all[2].call_wall.count, 1u);
    EXPECT_EQ(db__stats_record_count(), 2);  // the retained one went
    stg_delete_area(&area);

    // Retained records also go when "-retain" is switched off.
    db__stats_free(&b);
    // Retention is still on, so b stays as a retained record beside the live a. Switching it off
    // takes effect at the next db__stats_collect_test, which drops b and leaves a.
    EXPECT_EQ(db__stats_record_count(), 2);
    db_stats_state.stats_retain = 0;
    db__stats_collect_test(a);
    EXPECT_EQ(db__stats_record_count(), 1);
}

// The engine's own page reads and writes reach the owner's page map.
class StatsOnEngine : public DbFixture {
protected:
    // One schema is enough here, and it must be 80 because the test fills S80 records.
    void SetUp() override { make_db(80); }
};

TEST_F(StatsOnEngine, EnginePagesReachThePageMap) {
    // This fixture does not set the tunables itself, so the test puts them at their defaults first
    // and again at the end; they are global and would otherwise carry over into later tests.
    db_conf_set_defaults();
    db_stats_state.stats_collect = 1;
    db_stats_state.stats_cache = 1;
    db__stats_t *s = db__stats_alloc(&h_);
    db__stats_collect_test(s);
    db__stats_start_call(s, "db_fill");
    for (int i = 0; i < 50; ++i) {
        S80::OBJECT_t obj{};
        obj.dbid = tbs_dbid_t(i + 1);
        ASSERT_EQ(d_create_record(S80::OBJECT, &obj, task(), -1), 0);
    }
    // The database is closed before the counts are read, so that page writes caused by closing it
    // still reach the hook.
    close_db();
    db__stats_end_call(s, "db_fill");
    long accessed = 0, written = 0;
    db__stats_page_counts(s, &accessed, &written);
    // More than zero means that at least one page was both read and written through the engine,
    // since pages only written are not counted.
    EXPECT_GT(written, 0);
    std::string out = stdout_of([&] { db__stats_print(s, 0); });
    EXPECT_NE(out.find("DBMS buffer statistics:\n"), std::string::npos) << out;
    db_stats_state.stats_retain = 0;
    db__stats_free(&s);
    // Freeing the owner must detach the hook, or the engine would go on calling it with a record
    // that no longer exists.
    EXPECT_EQ(dio_cache.hook, nullptr);
    db_conf_set_defaults();
}

}  // namespace
