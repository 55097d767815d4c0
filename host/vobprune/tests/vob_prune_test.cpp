// The maintenance tools' entries on real databases (the stand-in broker
// with its registry, the stand-in lock manager): deleting events, trimming
// the operation log and export rows, comments, the host's VOBs, waiting for
// unlocked VOBs, the operation names.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "host/vobprune/vob_opnames.h"
#include "host/vobprune/vob_prune.h"
#include "host/vobprune/vob_voblist.h"
#include "lib/db/api/db1.h"
#include "lib/db/api/db1_util.h"
#include "lib/db/api/db2_event.h"
#include "lib/db/api/db4_trtype.h"
#include "lib/db/api/db5_replica.h"
#include "lib/db/api/db_trans.h"
#include "lib/ks/stg.h"
#include "lib/ks/tests/support/storage_env.h"
#include "lib/vob/handle/map_session.h"
#include "lib/vob/tests/support/vob_env.h"
#include "lib/vob/api/vob_ob.h"
#include "tests/common/temp_dir.h"
#include "tests/common/vob_storage.h"

namespace {

using vob_test::call_hook;

// A registered VOB whose database the test changes through the handle's
// own session, ignoring the areas' locks.
class VobPrune : public testing::Test {
protected:
    // Well-known object 1 is looked up last; the helpers hang events, locks and log entries on it.
    void SetUp() override {
        vob_test::setup();
        s_ = vob_test::make_storage("prune");
        v_ = vob_test::register_storage(s_);
        ASSERT_NE(v_, nullptr);
        change([&](db_handle_t *h) { ASSERT_EQ(db_get_wk_obj(h, 1, &vob_), 0); });
    }
    template <class F>
    void change(F &&f, int area = 1) {
        // Mode 3 gets past locked areas, so lock_areas(false) can undo lock_areas(true). An ASSERT
        // failing inside f returns from f alone, and the transaction is still ended here.
        db_handle_t *h = nullptr;
        ASSERT_EQ(map_db_start_trans(v_, area, 3, &h), 0);
        f(h);
        ASSERT_EQ(map_db_end_trans(v_, &h), 0);
    }
    tbs_dbid_t event(int32_t time, const char *comment = "c") {
        tbs_dbid_t e = 0;
        change([&](db_handle_t *h) {
            char u[] = "u", g[] = "g", f[] = "f", host[] = "h";
            std::string c = comment;
            vob_event_info_t info{nullptr, 6, {time, 0}, u, g, f, host, c.data(), 0, 18};
            ASSERT_EQ(db_event_create(h, vob_, 0, &info, &e), 0);
        });
        return e;
    }
    std::set<tbs_dbid_t> events() {
        std::set<tbs_dbid_t> all;
        change([&](db_handle_t *h) {
            int32_t iter = 0, n = 0;
            tbs_dbid_t batch[64];
            // A full batch may have more behind it: 130 events take calls of 64, 64 and 2.
            do {
                ASSERT_EQ(db_obj_next_events(h, vob_, 1, &iter, 64, batch, &n), 0);
                all.insert(batch, batch + n);
            } while (n == 64 && iter);
        });
        return all;
    }
    void lock_areas(bool on) {
        // change opens one area at a time, so areas 1 and 2 take a transaction each.
        change([&](db_handle_t *h) { ASSERT_EQ(on ? db_area_lock(h) : db_area_unlock(h), 0); });
        change([&](db_handle_t *h) { ASSERT_EQ(on ? db_area_lock(h) : db_area_unlock(h), 0); }, 2);
    }
    void lock_object(bool on) {
        change([&](db_handle_t *h) {
            const vob_lock_info_t none{0, nullptr, 0};
            ASSERT_EQ(on ? db_obj_set_lock(h, vob_, &none, 0) : db_obj_delete_lock(h, vob_), 0);
        });
    }
    void oplog(uint32_t time) {
        change([&](db_handle_t *h) {
            int32_t ints[1] = {0};
            char data[] = "op";
            // The time is widened from unsigned 32 bits, so values from 2^31 up stay positive.
            db_oplog_entry_t entry{vob_, 0, time_t(time), 0, 1, ints, 2, data, time_t(time), 0};
            vob_oplog_order_t order = 0;
            ASSERT_EQ(db_dl_utl_oplog_append_entry(h, &entry, &order), 0);
        });
    }
    std::vector<uint32_t> oplog_times() {
        std::vector<uint32_t> t;
        change([&](db_handle_t *h) {
            // The order of the last entry seen; the next call goes on after it.
            vob_oplog_order_t start = 0;
            int32_t n = 0;
            do {
                db_oplog_entry_t batch[64];
                ASSERT_EQ(db_oplog_next_entries(h, 0, start, 64, batch, &n), 0);
                for (int32_t i = 0; i < n; ++i) {
                    t.push_back(uint32_t(batch[i].op_time));
                    start = batch[i].order;
                }
                // Released per batch, once times and orders are copied. A log of exactly 64
                // entries takes a second call, which returns none.
                db_oplog_free_entries(h, batch, n);
            } while (n == 64);
        });
        return t;
    }
    std::vector<int64_t> export_times(tbs_dbid_t replica) {
        std::vector<int64_t> all;
        // Null starts a listing, and the call sets it back to null when the rows have run out.
        ob_cursor_t *c = nullptr;
        do {
            int64_t t[3];
            // -1 exposes a call that never sets n; the max with 0 below then keeps the copied
            // range valid.
            int n = -1;
            EXPECT_EQ(vob_replica_next_export_times(v_, replica, &c, 3, t, &n), 0);
            EXPECT_GE(n, 0);
            all.insert(all.end(), t, t + std::max(n, 0));
        } while (c);
        return all;
    }
    vob_test::storage s_;
    vobinfo_t *v_ = nullptr;
    tbs_dbid_t vob_ = 0;
};

TEST_F(VobPrune, EventsGoInOneTransactionAllOrNone) {
    const tbs_dbid_t a = event(100), b = event(200), c = event(300);
    {
        call_hook hook;
        const tbs_dbid_t two[] = {a, c};
        ASSERT_EQ(vob_events_delete(v_, two, 2), 0);
        EXPECT_EQ(hook.count("vob_events_delete"), 1);
        EXPECT_EQ(hook.count("db_events_delete"), 1);
    }
    EXPECT_EQ(events(), (std::set<tbs_dbid_t>{b}));
    // An id that names no event: nothing goes.
    const tbs_dbid_t d = event(400);
    // d exists but a is already gone. The valid id comes first, so d still being there shows that
    // a bad id further on also spares those before it.
    const tbs_dbid_t mixed[] = {d, a};
    EXPECT_NE(vob_events_delete(v_, mixed, 2), 0);
    EXPECT_EQ(events(), (std::set<tbs_dbid_t>{b, d}));
    EXPECT_EQ(v_->tr_on, 0);
    // Counts out of range and null arrays are refused before anything.
    call_hook hook;
    // Zero events is a success, even with a null array, and makes no database call.
    EXPECT_EQ(vob_events_delete(v_, nullptr, 0), 0);
    EXPECT_EQ(vob_events_delete(v_, nullptr, 1), 1072);
    EXPECT_EQ(vob_events_delete(v_, mixed, -1), 1072);
    // The array has only two ids, so the count must be refused before the array is read.
    EXPECT_EQ(vob_events_delete(v_, mixed, VOB_EVENTS_DELETE_MAX + 1), 1072);
    EXPECT_EQ(hook.count("db_events_delete"), 0);
}

TEST_F(VobPrune, ALockedAreaRefusesEveryChangeWith1020) {
    const tbs_dbid_t a = event(100);
    oplog(100);
    tbs_dbid_t replica = 0;
    change([&](db_handle_t *h) {
        const tbs_oid_t o = vob_test::fresh_oid();
        ASSERT_EQ(db_obj_create(h, &o, 24, "r2", 0, 0, nullptr, &replica), 0);
        const vob_epoch_row_entry_t e{vob_, 1};
        ASSERT_EQ(db_replica_set_exprt_row(h, replica, 500, 1, &e), 0);
    });
    lock_areas(true);
    vob_test::stderr_of([&] {
        EXPECT_EQ(vob_events_delete(v_, &a, 1), 1020);
        // Starts at -1, so the 0 below shows that a refused trim still sets the count.
        int n = -1;
        EXPECT_EQ(vob_oplog_trim_entries(v_, 1000, 0, &n), 1020);
        EXPECT_EQ(n, 0);
        EXPECT_EQ(vob_replica_delete_export_row(v_, replica, 500, 0), 1020);
    });
    EXPECT_EQ(v_->tr_on, 0);
    // After unlocking, the event, the log entry and the export row are all still there: a refusal
    // does no part of the work.
    lock_areas(false);
    EXPECT_EQ(events().count(a), 1u);
    EXPECT_EQ(oplog_times().size(), 1u);
    EXPECT_EQ(export_times(replica), (std::vector<int64_t>{500}));
}

TEST_F(VobPrune, TheOplogIsTrimmedBeforeATimeInBatchesComparedUnsigned) {
    // 2147483648 is the lowest value when read as a signed 32-bit number, so a signed comparison
    // would find nothing before it.
    const uint32_t t31 = 1u << 31;
    // Interleaved: old, new, old, new, ... and two past 2^31.
    std::vector<uint32_t> times;
    // Even steps give 600 times from 1000 to 2198, odd steps give 3000000000 another 600 times;
    // with the two below there are 1202. As old and new alternate, a trim that stopped at the
    // first new entry would remove just one.
    for (int i = 0; i < 1200; ++i) times.push_back(i % 2 ? 3000000000u : 1000u + uint32_t(i));
    times.push_back(t31 + 5);
    times.push_back(t31 - 5);
    change([&](db_handle_t *h) {
        int32_t ints[1] = {0};
        char data[] = "op";
        for (uint32_t t : times) {
            db_oplog_entry_t entry{vob_, 0, time_t(t), 0, 1, ints, 2, data, time_t(t), 0};
            vob_oplog_order_t order = 0;
            ASSERT_EQ(db_dl_utl_oplog_append_entry(h, &entry, &order), 0);
        }
    });
    call_hook hook;
    int n = -1;
    // Before 2^31: the 600 old ones, 2^31 - 5, not 2^31 + 5.
    ASSERT_EQ(vob_oplog_trim_entries(v_, t31, 0, &n), 0);
    EXPECT_EQ(n, 601);
    // 601 entries fit in one batch, so there is one delete call.
    EXPECT_EQ(hook.count("db_oplog_delete_entries"), 1);
    std::vector<uint32_t> left = oplog_times();
    EXPECT_EQ(left.size(), 601u);
    for (uint32_t t : left) EXPECT_TRUE(t == 3000000000u || t == t31 + 5) << t;
    // A time past 2^32: everything, in batches of VOB_OPLOG_TRIM_BATCH.
    hook.reset();
    // The time is passed as a low and a high word: 0 and 1 make 2^32, above every 32-bit time.
    ASSERT_EQ(vob_oplog_trim_entries(v_, 0, 1, &n), 0);
    EXPECT_EQ(n, 601);
    EXPECT_TRUE(oplog_times().empty());
    // Nothing before 0.
    EXPECT_EQ(vob_oplog_trim_entries(v_, 0, 0, &n), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(vob_oplog_trim_entries(v_, 0, 0, nullptr), 1072);
}

TEST_F(VobPrune, TheOplogGoesInTransactionsOfABatch) {
    change([&](db_handle_t *h) {
        int32_t ints[1] = {0};
        char data[] = "op";
        for (int i = 0; i < VOB_OPLOG_TRIM_BATCH + 10; ++i) {
            db_oplog_entry_t entry{vob_, 0, time_t(10 + i), 0, 1, ints, 2, data, time_t(10 + i), 0};
            vob_oplog_order_t order = 0;
            ASSERT_EQ(db_dl_utl_oplog_append_entry(h, &entry, &order), 0);
        }
    });
    call_hook hook;
    int n = 0;
    ASSERT_EQ(vob_oplog_trim_entries(v_, 100000, 0, &n), 0);
    EXPECT_EQ(n, VOB_OPLOG_TRIM_BATCH + 10);
    // One call for the full batch and one for the last 10.
    EXPECT_EQ(hook.count("db_oplog_delete_entries"), 2);
}

TEST_F(VobPrune, ExportRowsAreListedAscendingAndDeletedByTime) {
    tbs_dbid_t replica = 0;
    const int64_t big = (int64_t{1} << 32) + 7;
    change([&](db_handle_t *h) {
        const tbs_oid_t o = vob_test::fresh_oid();
        ASSERT_EQ(db_obj_create(h, &o, 24, "r2", 0, 0, nullptr, &replica), 0);
        const vob_epoch_row_entry_t e{vob_, 1};
        // Stored out of order, so the ascending list is the listing's doing. 2^31 would come first
        // if it were read as a negative number.
        for (int64_t t : {int64_t{700}, int64_t{100}, int64_t{400}, int64_t{900}, int64_t{1} << 31})
            ASSERT_EQ(db_replica_set_exprt_row(h, replica, time_t(t), 1, &e), 0);
    });
    EXPECT_EQ(export_times(replica), (std::vector<int64_t>{100, 400, 700, 900, int64_t{1} << 31}));
    EXPECT_EQ(vob_replica_delete_export_row(v_, replica, 400, 0), 0);
    // The time has to match exactly; the nearest row below is not taken instead.
    EXPECT_EQ(vob_replica_delete_export_row(v_, replica, 401, 0), TBS_ST_NOT_FOUND);
    // 2^32 + 7 is passed as the words 7 and 1, and no row has that time.
    EXPECT_EQ(vob_replica_delete_export_row(v_, replica, uint32_t(big), uint32_t(big >> 32)), TBS_ST_NOT_FOUND);
    EXPECT_EQ(vob_replica_delete_export_row(v_, replica, 1u << 31, 0), 0);
    EXPECT_EQ(export_times(replica), (std::vector<int64_t>{100, 700, 900}));
    // Deleting while listing: every row before a time goes.
    ob_cursor_t *c = nullptr;
    // Each row is deleted right after it is returned, so the cursor must be able to go on when its
    // last row is gone. 100 and 700 are below 800 and go, 900 stays.
    do {
        int64_t t[1];
        int n = 0;
        ASSERT_EQ(vob_replica_next_export_times(v_, replica, &c, 1, t, &n), 0);
        // A call may return no row, and t[0] need not be set then.
        if (n == 1 && t[0] < 800) EXPECT_EQ(vob_replica_delete_export_row(v_, replica, uint32_t(t[0]), 0), 0);
    } while (c);
    EXPECT_EQ(export_times(replica), (std::vector<int64_t>{900}));
    int n = -1;
    int64_t t[2];
    ob_cursor_t *none = nullptr;
    EXPECT_EQ(vob_replica_next_export_times(v_, replica, &none, 0, t, &n), 1072);
    // The refused limit also sets n to 0, so a caller's loop over n does nothing.
    EXPECT_EQ(n, 0);
    EXPECT_EQ(vob_replica_next_export_times(v_, replica, &none, VOB_EXPORT_TIMES_MAX + 1, t, &n), 1072);
}

TEST_F(VobPrune, AnEventsCommentIsReadCutToTheBuffer) {
    const tbs_dbid_t a = event(100, "a comment"), b = event(200, "");
    char buf[64];
    ASSERT_EQ(vob_event_get_comment(v_, a, sizeof buf, buf), 0);
    EXPECT_STREQ(buf, "a comment");
    ASSERT_EQ(vob_event_get_comment(v_, b, sizeof buf, buf), 0);
    EXPECT_STREQ(buf, "");
    // Four bytes hold three characters and the terminating null, so the comment is cut and the
    // call still succeeds.
    char small[4];
    ASSERT_EQ(vob_event_get_comment(v_, a, sizeof small, small), 0);
    EXPECT_STREQ(small, "a c");
    vob_test::stderr_of([&] { EXPECT_NE(vob_event_get_comment(v_, b + 1000, sizeof buf, buf), 0); });
    EXPECT_EQ(vob_event_get_comment(v_, a, 0, buf), 1072);
}

TEST_F(VobPrune, TheHostsVobsAreThoseItsRegistryListsForThisHost) {
    // s_ is listed for this host (by SetUp); a second one too, a third for
    // another host, a fourth for this host whose storage is gone.
    vobinfo_t **vobs = nullptr;
    // local is the count before this test adds any; VOBs listed by earlier tests of the process
    // may be in it, so the check below is relative.
    int count = 0, local = 0;
    ASSERT_EQ(vob_utl_get_all_vobs(1, STG_AREA_HEAP, &vobs, &local), 0);
    stg_free(vobs);
    const vob_test::storage two = vob_test::make_storage("two"), far = vob_test::make_storage("far"),
                            gone = vob_test::make_storage("gone", false);
    vob_test::rgy_object(two);
    vob_test::rgy_tag(two, "/vobs/two");
    vob_test::rgy_object(far, "elsewhere.example");
    vob_test::rgy_tag(far, "/vobs/far");
    vob_test::rgy_object(gone);
    orvo_test::remove_tree(gone.dir);
    std::string err = vob_test::stderr_of([&] { EXPECT_EQ(vob_utl_get_all_vobs(1, STG_AREA_HEAP, &vobs, &count), 0); });
    // Only two adds to the count: far belongs to another host and gone has no storage.
    EXPECT_EQ(count, local + 1);
    std::set<std::string> dirs;
    for (int i = 0; i < count; ++i) {
        char buf[1024];
        ASSERT_EQ(vob_ob_get_stg_pname(vobs[i], sizeof buf, buf), 0);
        dirs.insert(buf);
    }
    stg_free(vobs);
    EXPECT_EQ(dirs.count(s_.dir), 1u);
    EXPECT_EQ(dirs.count(two.dir), 1u);
    EXPECT_EQ(dirs.count(far.dir), 0u);
    // A VOB that is skipped does not fail the call, but stderr names its directory.
    EXPECT_NE(err.find(gone.dir), std::string::npos) << err;
    EXPECT_EQ(vob_utl_get_all_vobs(1, nullptr, &vobs, &count), 1072);
    EXPECT_EQ(vob_utl_get_all_vobs(0, STG_AREA_HEAP, &vobs, &count), 1072);
    EXPECT_EQ(count, 0);
}

// A clock that moves only when slept; fn runs after each sleep.
struct sleepy {
    int64_t now = 1800000000;
    int sleeps = 0;
    std::function<void()> fn;
    sleepy() {
        // The lambdas capture nothing, so they convert to function pointers and find the object
        // through the context pointer. That is this, so the object must not be copied or moved
        // while its clock is set.
        const vob_utl_clock_t c{[](void *s) { return static_cast<sleepy *>(s)->now; },
                                [](void *s, int64_t secs) {
                                    auto *me = static_cast<sleepy *>(s);
                                    // Time moves first, so fn already sees the clock after the
                                    // sleep.
                                    me->now += secs;
                                    ++me->sleeps;
                                    if (me->fn) me->fn();
                                },
                                this};
        vob_utl_set_clock(&c);
    }
    // The installed clock points at this object and must be gone before it is.
    ~sleepy() { vob_utl_set_clock(nullptr); }
};

TEST_F(VobPrune, AWaitEndsWhenTheVobIsUnlockedOrTheMinutesHavePassed) {
    vobinfo_t *one[] = {v_};
    {
        sleepy clock;
        EXPECT_EQ(vob_utl_wait4_unlock_voblist(one, 1, 1, 1, 5), 0);
        // An unlocked VOB is found at the first look, so nothing is slept although 5 minutes are
        // allowed.
        EXPECT_EQ(clock.sleeps, 0);
    }
    // Either lock alone keeps the VOB locked, so each is tried by itself too.
    struct row {
        const char *what;
        bool object, areas;
    } rows[] = {{"locked", true, true}, {"only its object", true, false}, {"only its areas", false, true}};
    for (const row &r : rows) {
        if (r.object) lock_object(true);
        if (r.areas) lock_areas(true);
        sleepy clock;
        const int64_t start = clock.now;
        std::string out = storage_test::stdout_of([&] { EXPECT_EQ(vob_utl_wait4_unlock_voblist(one, 1, 0, 1, 2), 1020); });
        // Two minutes are 120 seconds, spent in steps of VOB_UNLOCK_POLL_SECONDS and not overrun.
        EXPECT_EQ(clock.now - start, 120) << r.what;
        EXPECT_EQ(clock.sleeps, 120 / VOB_UNLOCK_POLL_SECONDS) << r.what;
        EXPECT_EQ(out, "Waiting up to 2 minutes for VOB " + s_.dir + " to be unlocked.\n") << r.what;
        // Quiet, and none at all: one look.
        out = storage_test::stdout_of([&] { EXPECT_EQ(vob_utl_wait4_unlock_voblist(one, 1, 1, 1, 0), 1020); });
        EXPECT_EQ(out, "");
        EXPECT_EQ(clock.now - start, 120);
        // Undone so the next row starts from an unlocked VOB.
        if (r.object) lock_object(false);
        if (r.areas) lock_areas(false);
    }
    // Unlocked while waiting.
    lock_object(true);
    lock_areas(true);
    sleepy clock;
    // Lifts both locks right after the seventh sleep, so the next look finds the VOB unlocked and
    // no eighth sleep follows.
    clock.fn = [&] {
        if (clock.sleeps == 7) {
            lock_object(false);
            lock_areas(false);
        }
    };
    EXPECT_EQ(vob_utl_wait4_unlock_voblist(one, 1, 1, 1, 5), 0);
    EXPECT_EQ(clock.sleeps, 7);
    // The call refuses 2 as its fourth argument, a negative count and negative minutes.
    EXPECT_EQ(vob_utl_wait4_unlock_voblist(one, 1, 1, 2, 5), 1072);
    EXPECT_EQ(vob_utl_wait4_unlock_voblist(one, -1, 1, 1, 5), 1072);
    EXPECT_EQ(vob_utl_wait4_unlock_voblist(one, 1, 1, 1, -1), 1072);
}

TEST(VobPruneNames, OperationNamesGoBothWaysAndEventKindsPrint) {
    const struct {
        vob_op_t op;
        const char *name;
    } rows[] = {{3, "MODIFY_DATA"}, {8, "lock"}, {13, "checkin"}, {19, "mklabel"}, {34, "mkdo"},
                {47, "chreplica"}, {50, "exportsync"}, {53, "restorereplica"}, {131, "modrolemap"}};
    for (const auto &r : rows) {
        EXPECT_STREQ(vob_utl_op_to_str(r.op), r.name);
        EXPECT_EQ(vob_utl_str_to_op(r.name), r.op) << r.name;
    }
    // Case matters: lock is operation 8, but LOCK is no name and gives 0.
    EXPECT_EQ(vob_utl_str_to_op("LOCK"), 0);
    EXPECT_EQ(vob_utl_str_to_op(""), 0);
    EXPECT_EQ(vob_utl_str_to_op(nullptr), 0);
    EXPECT_STREQ(vob_utl_evkind_to_str(7), "modify meta-data");
    // Event kinds have their own numbers: lock is kind 5 here but operation 8 above.
    EXPECT_STREQ(vob_utl_evkind_to_str(5), "lock");
}

}  // namespace
