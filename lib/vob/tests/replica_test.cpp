// Replica queries on a real database with three replicas: epoch rows with
// this replica's own entry, single entries, flags, feature levels, export
// rows, the disable check, the deleted-replica check and printed rows.
#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <vector>

#include "lib/db/api/db1.h"
#include "lib/db/api/db1_util.h"
#include "lib/db/api/db3_attr.h"
#include "lib/db/api/db5_info.h"
#include "lib/db/api/db5_replica.h"
#include "lib/ks/imsg.h"
#include "lib/vob/handle/map_getters.h"
#include "lib/vob/handle/map_modes.h"
#include "lib/vob/handle/map_session.h"
#include "lib/vob/model/replica.h"
#include "lib/vob/model/utl_epoch.h"
#include "lib/vob/tests/support/oplog_log.h"
#include "lib/vob/tests/support/vob_env.h"
#include "lib/vob/tests/support/vob_objects.h"

using namespace vob_test;

namespace {

// Bits handed to b.flags in SetUp. kDisconnected is the one read in reverse: replica_is_connected
// answers 0 for C, which carries it, and 1 for the two replicas that don't.
constexpr uint32_t kDeleted = 0x400, kInProgress = 0x200, kAwaiting = 0x800, kDisconnected = 0x1000;

// Builds the database anew for each test. here_ is this replica, b_ is live although its deletion
// is in progress, and c_ is deleted. The numbers in the tests' tables come from SetUp, so a change
// to a row, a flag or the count of appended entries there has to be followed through the
// expectations below.
class ReplicaQueries : public vob_fixture {
protected:
    void SetUp() override {
        open("replica", [&](db_handle_t *h, db_test::vob_builder &b) {
            here_ = b.object(24, "here");
            b_ = b.object(24, "b");
            c_ = b.object(24, "C");
            const tbs_dbid_t level = b.object(15, "FeatureLevel");
            ASSERT_EQ(db_start_trans(h, 2, 1), 0);
            ASSERT_EQ(db_attr_type_set_info(h, level, DB_VTYPE_INTEGER, 0), 0);
            // Well-known object 21 makes here_ this replica. The queries treat its row specially,
            // and object 1 read next is the VOB object.
            ASSERT_EQ(db_set_wk_obj(h, 21, here_), 0);
            ASSERT_EQ(db_get_wk_obj(h, 1, &vob_), 0);
            vob_replica_info_t info{const_cast<char *>("b's record"), 42};
            ASSERT_EQ(db_replica_set_info(h, b_, &info), 0);
            b.flags(c_, kDeleted | kAwaiting | kDisconnected);
            b.flags(b_, kInProgress);
            // No stored row has an entry for the replica that owns it: here_'s row names b and C,
            // b's names here_ and C. An own entry therefore has to be worked out by the queries,
            // which is what several tests check. C has no row at all.
            for (auto [row, other, n] : {std::tuple{here_, b_, 5u}, {here_, c_, 7u}, {b_, here_, 9u}, {b_, c_, 4u}}) {
                vob_epoch_row_entry_t e{other, n};
                ASSERT_EQ(db_replica_set_epoch_row_entry(h, row, &e), 0);
            }
            tbs_oid_t o = fresh_oid();
            // Three entries on a new oplog bring the last issued id to 3, the number expected for
            // here_'s own entry.
            for (int i = 0; i < 3; ++i) oplog_test::append(h, {here_, 0, 100 + i, oplog_test::rmreplica(o)});
            ASSERT_EQ(db_oplog_get_info(h, &last_), 0);
            // Only here_ is given a level, so C can serve as the replica without one.
            ASSERT_EQ(db_replica_raise_feature_level(h, here_, 8), 0);
            vob_epoch_row_entry_t x[1] = {{b_, 3}};
            // The later time is stored first, so that the walk over export times shows time order
            // and not order of storing.
            ASSERT_EQ(db_replica_set_exprt_row(h, b_, 700, 1, x), 0);
            ASSERT_EQ(db_replica_set_exprt_row(h, b_, 600, 1, x), 0);
        });
    }
    // Replay is switched off before the base class takes the session down, because the replay test
    // ends with it still on. TearDown also runs when an ASSERT has ended a test early.
    void TearDown() override {
        map_set_replay(v_, 0, nullptr);
        vob_fixture::TearDown();
    }
    // Stores the bits in a transaction of its own, ended before the query under test begins. A
    // failed ASSERT returns from this helper only; the calling test goes on.
    void set_vob_flag(uint32_t bits) {
        db_handle_t *h = nullptr;
        ASSERT_EQ(map_db_start_trans(v_, 1, 2, &h), 0);
        db_test::vob_builder(h).flags(vob_, bits);
        ASSERT_EQ(map_db_end_trans(v_, &h), 0);
    }
    tbs_dbid_t here_ = 0, b_ = 0, c_ = 0, vob_ = 0;
    vob_oplog_id_t last_ = 0;
};

using row_t = std::vector<std::pair<tbs_dbid_t, uint32_t>>;

// Turns a counted row into a value that gtest can compare and print. With n at 0 or below r is not
// touched and the result is empty, so a count left at its starting -1 shows up as a mismatch.
row_t as_pairs(const vob_epoch_row_entry_t *r, int32_t n) {
    row_t out;
    for (int32_t i = 0; i < n; ++i) out.emplace_back(r[i].replica, r[i].number);
    return out;
}

TEST_F(ReplicaQueries, ThisReplicasRowEndsWithItsOwnLastIssuedId) {
    // The literal 3 in the rows below rests on this, so the test stops here if the oplog was
    // numbered otherwise.
    ASSERT_EQ(last_, 3u);
    struct row {
        tbs_dbid_t replica;
        row_t want;
    };
    // here_'s row comes back as stored, 5 and 7, with its own last id 3 added at the end. b's row
    // is returned with the stored 9 and 4 and gets no entry for b.
    for (const row &r : {row{here_, {{b_, 5}, {c_, 7}, {here_, 3}}}, row{b_, {{here_, 9}, {c_, 4}}}}) {
        vob_epoch_row_entry_t *got = nullptr;
        int32_t n = -1;
        ASSERT_EQ(replica_get_epoch_row(v_, r.replica, STG_AREA_HEAP, &got, &n), 0);
        EXPECT_EQ(as_pairs(got, n), r.want) << r.replica;
        // A heap row goes back through its own free call with the count it came with. The row read
        // into the area further down is not freed this way.
        EXPECT_EQ(replica_free_epoch_row(v_, r.replica, got, n), 0);
    }
    // In an area the row lives as long as the area; a failed allocation is
    // 1062 and leaves the outputs alone.
    stg_area_t *area = stg_create_area(256);
    vob_epoch_row_entry_t *got = nullptr;
    int32_t n = 0;
    ASSERT_EQ(replica_get_epoch_row(v_, here_, area, &got, &n), 0);
    EXPECT_EQ(as_pairs(got, n), (row_t{{b_, 5}, {c_, 7}, {here_, 3}}));
    stg_delete_area(&area);
    call_hook hook;
    hook.answer("replica_epoch_row_alloc", 1);
    got = nullptr;
    // Values the call would not produce itself, so that an output written on the failing path is
    // noticed.
    n = 42;
    EXPECT_EQ(replica_get_epoch_row(v_, here_, STG_AREA_HEAP, &got, &n), 1062);
    EXPECT_EQ(got, nullptr);
    EXPECT_EQ(n, 42);
    // The row already fetched from the database is still given back when the caller's copy can't
    // be allocated.
    EXPECT_EQ(hook.count("db_replica_free_epoch_row"), 1);
    EXPECT_FALSE(map_db_trans_in_progress(v_));
}

TEST_F(ReplicaQueries, InformationOnTheHeapAndInAnArea) {
    vob_replica_info_t info{};
    vob_fx_preserve_t mode{};
    ASSERT_EQ(replica_get_info(v_, b_, STG_AREA_HEAP, &info, &mode), 0);
    EXPECT_STREQ(info.name, "b's record");
    EXPECT_EQ(info.time, 42);
    EXPECT_EQ(replica_free_info(v_, &info), 0);
    stg_area_t *area = stg_create_area(256);
    // Created after the heap read, so the count below covers the area read alone.
    call_hook hook;
    ASSERT_EQ(replica_get_info(v_, b_, area, &info, &mode), 0);
    EXPECT_STREQ(info.name, "b's record");
    // The database's record was freed at once.
    EXPECT_EQ(hook.count("db_replica_free_info"), 1);
    stg_delete_area(&area);
    EXPECT_FALSE(map_db_trans_in_progress(v_));
}

// Asking for a replica in its own row finds nothing stored there. For here_ the answer is the last
// issued oplog id, 3; for b and C it is what here_'s row says of them, 5 and 7. Other pairs are
// read from the asked row, such as 9 for here_ in b's.
TEST_F(ReplicaQueries, SingleEntries) {
    struct row {
        const char *what;
        tbs_dbid_t replica, wanted;
        tbs_status_t st;
        uint32_t number;
    };
    const row rows[] = {
        {"this replica's own entry", here_, here_, 0, 3},
        {"b asked in its own row: from this replica's row", b_, b_, 0, 5},
        {"this replica in b's row", b_, here_, 0, 9},
        {"C in b's row", b_, c_, 0, 4},
        {"C asked in its own row", c_, c_, 0, 7},
        {"nothing for the VOB object", here_, vob_, 1002, 0},
    };
    for (const row &r : rows) {
        vob_epoch_row_entry_t e{0, 0};
        EXPECT_EQ(replica_get_epoch_row_entry(v_, r.replica, r.wanted, &e), r.st) << r.what;
        if (r.st) continue;
        EXPECT_EQ(e.replica, r.wanted) << r.what;
        EXPECT_EQ(e.number, r.number) << r.what;
    }
    EXPECT_FALSE(map_db_trans_in_progress(v_));
    // The 1002 for the VOB object is an ordinary answer and leaves nothing in the error log.
    EXPECT_EQ(take_error_log(), "");
}

TEST_F(ReplicaQueries, FlagsAndFeatureLevels) {
    using flag_fn = tbs_status_t (*)(vobinfo_t *, tbs_dbid_t, int *);
    struct row {
        const char *what;
        flag_fn f;
        int here, b, c;
    };
    const row rows[] = {
        {"deleted", replica_is_deleted, 0, 0, 1},
        {"delete in progress", replica_delete_is_inprogress, 0, 1, 0},
        {"awaiting recovery", replica_is_awaiting_recovery, 0, 0, 1},
        {"connected", replica_is_connected, 1, 1, 0},
    };
    for (const row &r : rows) {
        for (auto [replica, want] : {std::pair{here_, r.here}, {b_, r.b}, {c_, r.c}}) {
            // Starts at neither 0 nor 1, so a flag function that succeeds without writing its
            // answer fails the comparison.
            int got = -1;
            EXPECT_EQ(r.f(v_, replica, &got), 0) << r.what;
            EXPECT_EQ(got, want) << r.what << " " << replica;
        }
    }
    {
        // The entry trace keeps its historical spelling.
        imsg_set_trace_subsys("vob");
        imsg_set_trace_verbosity(3);
        int flag = 0;
        testing::internal::CaptureStdout();
        std::string err = stderr_of([&] { replica_delete_is_inprogress(v_, b_, &flag); });
        // The trace is looked for on both streams together, so the test does not depend on which
        // one carries it.
        std::string all = err + testing::internal::GetCapturedStdout();
        imsg_set_trace_verbosity(0);
        imsg_set_trace_subsys("");
        EXPECT_NE(all.find("replica_detete_is_inprogress called"), std::string::npos) << all;
    }
    int32_t level = 0;
    EXPECT_EQ(replica_get_feature_level(v_, here_, &level), 0);
    EXPECT_EQ(level, 8);
    // A replica without a level is no failure: the status is 0 and the 8 left from the call before
    // is replaced by -1.
    EXPECT_EQ(replica_get_feature_level(v_, c_, &level), 0);
    EXPECT_EQ(level, -1);
}

TEST_F(ReplicaQueries, ExportRowsAndTimes) {
    vob_epoch_row_entry_t *row = nullptr;
    int32_t n = 0;
    ASSERT_EQ(replica_get_export_row(v_, b_, 700, &row, &n), 0);
    EXPECT_EQ(as_pairs(row, n), (row_t{{b_, 3}}));
    EXPECT_EQ(replica_free_export_row(v_, b_, row, n), 0);
    std::vector<time_t> times;
    ob_cursor_t *cursor = nullptr;
    // Batches of one make the walk cross a batch boundary. got is zeroed on each pass, so a last
    // call that ends the walk without touching the count adds nothing.
    do {
        time_t t[1];
        int got = 0;
        ASSERT_EQ(replica_next_export_times(v_, b_, &cursor, 1, t, &got), 0);
        times.insert(times.end(), t, t + got);
    } while (cursor);
    EXPECT_EQ(times, (std::vector<time_t>{600, 700}));
    call_hook hook;
    // The database's status 5 does not reach the caller, who gets 1001 instead.
    hook.answer("db_replica_free_epoch_row", 5);
    EXPECT_EQ(replica_free_export_row(v_, b_, nullptr, 0), 1001);
}

// This replica itself does not stand in the way, nor does a deleted one, nor the one passed in.
// With 0 passed, b blocks the disable even though its deletion is in progress; with b passed, only
// C remains and the answer is 1.
TEST_F(ReplicaQueries, DisableIsAllowedWhenNoOtherLiveReplica) {
    struct row {
        const char *what;
        tbs_dbid_t passed;
        int want;
    };
    const row rows[] = {
        {"b is live", 0, 0},
        {"passing b leaves only the deleted C", b_, 1},
        {"passing C leaves b", c_, 0},
    };
    for (const row &r : rows) {
        int allowed = -1;
        EXPECT_EQ(replica_disable_is_allowed(v_, r.passed, &allowed), 0) << r.what;
        EXPECT_EQ(allowed, r.want) << r.what;
    }
    EXPECT_FALSE(map_db_trans_in_progress(v_));
}

TEST_F(ReplicaQueries, DeletedReplicasInAndOutsideReplay) {
    struct row {
        const char *what;
        tbs_dbid_t replica;
        bool replay;
        uint32_t vob_flag;
        tbs_status_t want;
        std::string text;  // "": nothing printed
        const char *kind;  // printed as an error or as a warning
    };
    // The row that sets the VOB flag has to stay last, since the flag is stored in the database
    // and not cleared again for later rows.
    const row rows[] = {
        {"a live replica", b_, false, 0, 0, "", ""},
        {"deleted, outside replay", c_, false, 0, 1001, "Replica has been deleted.\n", "Error: "},
        {"deleted, in replay without the VOB flag", c_, true, 0, 1001,
         "Importing oplog(s) from a deleted replica \"C\" is not allowed.\n", "Error: "},
        {"deleted, in replay with the VOB flag", c_, true, 0x1000000, 0,
         "Replaying operation from deleted replica \"C\"", "Warning: "},
    };
    for (const row &r : rows) {
        if (r.vob_flag) set_vob_flag(r.vob_flag);
        ASSERT_EQ(map_set_replay(v_, r.replay ? 1 : 0, nullptr), 0);
        tbs_status_t st = -1;
        std::string err = stderr_of([&] { st = replica_ensure_not_removed(v_, r.replica); });
        EXPECT_EQ(st, r.want) << r.what;
        // The prefix and the text are searched for as one string, so the message must follow its
        // "Error: " or "Warning: " directly.
        if (r.text.empty()) EXPECT_EQ(err, "") << r.what;
        else EXPECT_NE(err.find(r.kind + r.text), std::string::npos) << r.what << "\n" << err;
    }
}

// The printed row in the locale's collation: "b" before "C" in en_US, the
// reverse in C.
TEST_F(ReplicaQueries, PrintedRowsSortByNameInTheLocalesCollation) {
    tbs_oid_t ob{}, oc{}, oh{};
    ASSERT_EQ(map_obj_get_oid(v_, b_, &ob), 0);
    ASSERT_EQ(map_obj_get_oid(v_, c_, &oc), 0);
    ASSERT_EQ(map_obj_get_oid(v_, here_, &oh), 0);
    // Builds the expected line. The number is left-justified in eleven columns, so 5 is followed
    // by ten spaces and then the one before the bracket.
    auto line = [](const tbs_oid_t &o, unsigned long n, const char *name) {
        char buf[160];
        std::snprintf(buf, sizeof buf, " oid:%s=%-11lu (%s)\n", text(o).c_str(), n, name);
        return std::string(buf);
    };
    const std::string lb = line(ob, 5, "b"), lc = line(oc, 7, "C"), lh = line(oh, 3, "here");
    struct row {
        const char *locale;
        std::string want;
    };
    // "here" sorts after both other names in either collation, so its last place does not show
    // that the own entry is kept at the end. Only b and C change places.
    for (const row &r : {row{"en_US.UTF-8", lb + lc + lh}, row{"C", lc + lb + lh}}) {
        ASSERT_NE(std::setlocale(LC_COLLATE, r.locale), nullptr) << r.locale;
        tbs_status_t st = -1;
        testing::internal::CaptureStdout();
        std::string err = stderr_of([&] { st = utl_print_epoch_row(v_, here_); });
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(st, 0);
        // Both streams are compared as a whole, so any extra output fails the test too.
        EXPECT_EQ(out + err, r.want) << r.locale;
    }
    // The locale belongs to the whole process and would otherwise carry over into later tests.
    std::setlocale(LC_COLLATE, "C");
    {
        // The print entries cannot be had: 1062, nothing printed.
        call_hook hook;
        hook.answer("utl_epoch_row_alloc", 1);
        tbs_status_t st = 0;
        testing::internal::CaptureStdout();
        stderr_of([&] { st = utl_print_epoch_row(v_, here_); });
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(st, 1062);
        EXPECT_FALSE(map_db_trans_in_progress(v_));
    }
    // Inside a transaction: 1001 and nothing of the row.
    db_handle_t *h = nullptr;
    // The print call wants to run its own transaction, so one left open by the caller is enough to
    // have it refused.
    ASSERT_EQ(map_db_start_trans(v_, 1, 1, &h), 0);
    tbs_status_t st = 0;
    testing::internal::CaptureStdout();
    std::string err = stderr_of([&] { st = utl_print_epoch_row(v_, here_); });
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(st, 1001);
    EXPECT_EQ(out, "");
    const std::string logged = take_error_log();
    EXPECT_NE(logged.find("Can't perform operation \"utl_print_epoch_row\" while transaction in progress."),
              std::string::npos) << logged;
    EXPECT_EQ(err.find(" oid:"), std::string::npos);
    ASSERT_EQ(map_db_end_trans(v_, &h), 0);
}

}  // namespace
