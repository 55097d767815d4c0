// The exported calls of replica types, replicas, epoch and export rows and
// the operation log over both schemas: entry kinds refused before any
// change, a 64-bit replica time, export rows of several entries listed
// once, lookups that give 2, and the log's ids, orders, scans and deletes.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "lib/db/api/db1.h"
#include "lib/db/api/db5_replica.h"
#include "lib/db/core/db__misc.h"
#include "lib/db/api/db_frame.h"
#include "lib/db/api/db_trans.h"
#include "lib/db/tests/support/db_api_support.h"
#include "lib/ks/stg.h"

namespace {

using db_test::run_err;

constexpr vob_mtype_t kReplicaType = 18, kReplica = 24;
// No test here creates this dbid; db_replica_get_info gives 8 for it.
constexpr tbs_dbid_t kUnknown = 987654;
// Stops before the line number, so a match with find() does not depend on where in the source the
// refusal was raised.
const std::string kRefusal = "Internal error in \"lib\\db\\db5\" line ";

// Runs each test once per schema on three replicas, with self_ registered as this replica. Entries
// appended for self_ with id 0 take their ids from the sequence that last_id() reads.
template <class S>
class ReplicaApi : public DbApiTest<S> {
protected:
    // The base must be set up first, since make() and update() need its handle. The replicas must
    // exist before self_ is registered by its dbid.
    void SetUp() override {
        DbApiTest<S>::SetUp();
        self_ = make(kReplica, 1);
        other_ = make(kReplica, 2);
        third_ = make(kReplica, 3);
        EXPECT_EQ(this->update([&] {
            DB__BY_SCHEMA(this->h(), db__misc_access_this_replica_dbid)(this->h(), 1, &self_);
            return db_status_t(0);
        }), 0);
    }
    // The serial is the one part of the oid that varies, so it must differ for each object of a
    // test: SetUp takes 1 to 3 and the replica type test takes 10.
    tbs_dbid_t make(vob_mtype_t mtype, uint32_t serial) {
        tbs_oid_t o{};
        o.time_low = serial;
        o.node[3] = 0x52;
        tbs_dbid_t d = 0;
        EXPECT_EQ(this->update([&] { return db_obj_create(this->h(), &o, mtype, nullptr, 0, 0, nullptr, &d); }), 0);
        return d;
    }
    // Appends an entry of the replica and id with op data text: its order.
    vob_oplog_order_t append(tbs_dbid_t replica, vob_oplog_id_t id, const std::string &text,
                             db_status_t want = 0) {
        // op_time stays 0 because db_oplog_append_entry refuses an entry that brings its own time.
        db_oplog_entry_t e{};
        e.replica_dbid = replica;
        e.oplog_id = id;
        e.op_size = uint32_t(text.size());
        // The entry only borrows the text, which has to outlive the call; the cast is there
        // because the field is not const.
        e.op_data = const_cast<char *>(text.data());
        vob_oplog_order_t order = 0;
        EXPECT_EQ(run_err([&] { return this->update([&] { return db_oplog_append_entry(this->h(), &e, &order); }); }),
                  want);
        return order;
    }
    // (order, op data) of a scan.
    std::vector<std::pair<vob_oplog_order_t, std::string>> scan(int32_t backward, vob_oplog_order_t start,
                                                                int32_t max) {
        std::vector<db_oplog_entry_t> es(static_cast<size_t>(max));
        int32_t n = -1;
        EXPECT_EQ(db_oplog_next_entries(this->h(), backward, start, max, es.data(), &n), 0);
        std::vector<std::pair<vob_oplog_order_t, std::string>> out;
        // Op data goes by its size, not by a terminator, and is copied into a string here because
        // the entries are freed next.
        for (int32_t i = 0; i < n; ++i) out.push_back({es[size_t(i)].order, std::string(es[size_t(i)].op_data, es[size_t(i)].op_size)});
        EXPECT_EQ(db_oplog_free_entries(this->h(), es.data(), n), 0);
        // Reads made outside update() leave a transaction to end, so these tests call db_end_trans
        // after them and before the next update.
        EXPECT_EQ(db_end_trans(this->h()), 0);
        return out;
    }
    // The id last issued, not the next one: it goes up by one when an entry is appended with id 0,
    // and reads 100 right after a reset to 100.
    vob_oplog_id_t last_id() {
        vob_oplog_id_t id = 99;
        EXPECT_EQ(db_oplog_get_info(this->h(), &id), 0);
        EXPECT_EQ(db_end_trans(this->h()), 0);
        return id;
    }
    tbs_dbid_t self_ = 0, other_ = 0, third_ = 0;
};
TYPED_TEST_SUITE(ReplicaApi, DbSchemas);

TYPED_TEST(ReplicaApi, AppendsKeepOrIssueIds) {
    db_handle_t *h = this->h();
    const vob_oplog_id_t before = this->last_id();
    // Orders count through the whole log whatever the replica, so self_ gets 1 and other_ gets 2,
    // while ids belong to their replica.
    EXPECT_EQ(this->append(this->self_, 0, "a"), 1);
    EXPECT_EQ(this->last_id(), before + 1);
    EXPECT_EQ(this->append(this->other_, 57, "b"), 2);
    EXPECT_EQ(this->last_id(), before + 1);  // 57 left the sequence alone
    vob_oplog_order_t order = 0, start = 0;
    // start comes out one below the entry's order. Scans leave out their start, so a forward scan
    // from it meets the entry first: id 57 has order 2 and start 1.
    ASSERT_EQ(db_oplog_find_entry(h, this->self_, before + 1, &order, &start), 0);
    EXPECT_EQ(order, 1);
    EXPECT_EQ(start, 0);
    ASSERT_EQ(db_oplog_find_entry(h, this->other_, 57, &order, &start), 0);
    EXPECT_EQ(order, 2);
    EXPECT_EQ(start, 1);
    // Replica and id must both match: other_ has no 58, and 57 exists but not for third_.
    EXPECT_EQ(db_oplog_find_entry(h, this->other_, 58, &order, &start), 2);
    EXPECT_EQ(db_oplog_find_entry(h, this->third_, 57, &order, &start), 2);
    // Gives the start for what follows an id. After 56 comes 57 at order 2, so start is 1; after
    // 57 other_ has nothing, and start is a value above the orders in the log.
    ASSERT_EQ(db_oplog_id_to_order(h, this->other_, 56, &start), 0);
    EXPECT_EQ(start, 1);
    ASSERT_EQ(db_oplog_id_to_order(h, this->other_, 57, &start), 0);
    EXPECT_EQ(start, 0x7fffffff);
    EXPECT_EQ(db_end_trans(h), 0);

    // An operation time from the caller is refused; a load keeps its own.
    db_oplog_entry_t e{};
    e.replica_dbid = this->other_;
    e.oplog_id = 60;
    e.op_time = 12345;
    std::string err;
    EXPECT_EQ(run_err([&] { return this->update([&] { return db_oplog_append_entry(h, &e, &order); }); }, &err), 1);
    EXPECT_NE(err.find(kRefusal), std::string::npos) << err;
    ASSERT_EQ(this->update([&] { return db_dl_utl_oplog_append_entry(h, &e, &order); }), 0);
    // Order 3 follows directly on 2, so the refused append used up no order.
    EXPECT_EQ(order, 3);
    db_oplog_entry_t got[2];
    int32_t n = 0;
    // Starting after order 2 with room for two entries finds just the loaded one.
    ASSERT_EQ(db_oplog_next_entries(h, 0, 2, 2, got, &n), 0);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(got[0].op_time, 12345);
    // The load was given op_time alone, yet second_time comes back with the same value.
    EXPECT_EQ(got[0].second_time, 12345);
    EXPECT_EQ(db_oplog_free_entries(h, got, n), 0);
    EXPECT_EQ(db_end_trans(h), 0);
    // The id sequence resets forward; below an entry of this replica it is refused.
    EXPECT_EQ(this->update([&] { return db_oplog_reset_oplog_id(h, 100); }), 0);
    EXPECT_EQ(this->last_id(), 100);
    // self_ still holds the id issued by the first append, and 0 lies below it; issuing from there
    // would give that id out again.
    EXPECT_EQ(run_err([&] { return this->update([&] { return db_oplog_reset_oplog_id(h, 0); }); }), 1);
}

TYPED_TEST(ReplicaApi, ScansDeletesAndOrders) {
    db_handle_t *h = this->h();
    this->append(this->self_, 0, "one");
    this->append(this->self_, 0, "two");
    this->append(this->self_, 0, "three");
    using entries = std::vector<std::pair<vob_oplog_order_t, std::string>>;
    // A forward scan returns orders above start, so 0 begins at the oldest entry and 2 begins at
    // order 3. The limit of 2 cuts off "three" here.
    EXPECT_EQ(this->scan(0, 0, 2), (entries{{1, "one"}, {2, "two"}}));
    EXPECT_EQ(this->scan(0, 2, 2), (entries{{3, "three"}}));
    // Going backward, start 0 means the end of the log and gives 3, then 2. Start 2 gives the
    // orders below it, which leaves one entry although five were allowed.
    EXPECT_EQ(this->scan(1, 0, 2), (entries{{3, "three"}, {2, "two"}}));
    EXPECT_EQ(this->scan(1, 2, 5), (entries{{1, "one"}}));
    // A delete stops at the first order without an entry.
    const vob_oplog_order_t orders[3] = {1, 9, 2};
    // The transaction is opened and ended by hand, so the delete can return 2 and what it did
    // before stopping is still kept.
    ASSERT_EQ(db_start_trans(h, 2, 1), 0);
    // Order 1 is deleted, 9 has no entry and ends the call with 2, and order 2 is not reached, so
    // "two" survives.
    EXPECT_EQ(db_oplog_delete_entries(h, orders, 3), 2);
    ASSERT_EQ(db_end_trans(h), 0);
    EXPECT_EQ(this->scan(0, 0, 5), (entries{{2, "two"}, {3, "three"}}));
    vob_oplog_id_t last = this->last_id();
    vob_oplog_order_t start = 0;
    // An id beyond the last one is no error here, unlike in db_oplog_find_entry, which gives 2 for
    // an id without an entry.
    ASSERT_EQ(db_oplog_id_to_order(h, this->self_, last + 5, &start), 0);
    EXPECT_EQ(start, 0x7fffffff);
    EXPECT_EQ(db_end_trans(h), 0);
}

TYPED_TEST(ReplicaApi, ReplicaTypesRefuseOtherEntryKindsBeforeAnyChange) {
    db_handle_t *h = this->h();
    const tbs_dbid_t rt = this->make(kReplicaType, 10);
    vob_rptype_entry_t entries[2] = {{1, this->other_}, {1, this->third_}};
    vob_rptype_info_t info{this->self_, 2, entries};
    ASSERT_EQ(this->update([&] { return db_rptype_set_info(h, rt, &info); }), 0);
    // The first entry stays valid and the dbid changes as well, so a call that wrote anything
    // before checking the second entry would show in the values read back.
    entries[1].kind = 2;
    info.dbid = this->third_;
    std::string err;
    EXPECT_EQ(run_err([&] { return this->update([&] { return db_rptype_set_info(h, rt, &info); }); }, &err), 1);
    EXPECT_NE(err.find(kRefusal), std::string::npos) << err;
    vob_rptype_info_t got{};
    ASSERT_EQ(db_rptype_get_info(h, rt, &got), 0);
    EXPECT_EQ(got.dbid, this->self_);
    ASSERT_EQ(got.n_entries, 2);
    EXPECT_EQ(got.entries[1].dbid, this->third_);
    EXPECT_EQ(got.entries[1].kind, 1);
    EXPECT_EQ(db_rptype_free_info(h, &got), 0);
    EXPECT_EQ(db_end_trans(h), 0);
}

TYPED_TEST(ReplicaApi, ReplicaTimesAndRows) {
    db_handle_t *h = this->h();
    // 2^40 + 7 has a lower half of 7, which is what schema 54 gives back; schema 80 keeps the
    // whole value.
    const time_t when = (time_t(1) << 40) + 7;
    char name[] = "west";
    const vob_replica_info_t info{name, when};
    ASSERT_EQ(this->update([&] { return db_replica_set_info(h, this->other_, &info); }), 0);
    vob_replica_info_t got{};
    ASSERT_EQ(db_replica_get_info(h, this->other_, &got), 0);
    EXPECT_STREQ(got.name, "west");
    EXPECT_EQ(got.time, TypeParam::schema == 54 ? time_t(7) : when);
    EXPECT_EQ(db_replica_free_info(h, &got), 0);
    EXPECT_EQ(db_end_trans(h), 0);

    // Epoch rows.
    const vob_epoch_row_entry_t e1{this->other_, 5}, e2{this->third_, 6};
    ASSERT_EQ(this->update([&] { return db_replica_set_epoch_row_entry(h, this->self_, &e1); }), 0);
    ASSERT_EQ(this->update([&] { return db_replica_set_epoch_row_entry(h, this->self_, &e2); }), 0);
    EXPECT_EQ(this->update([&] { return db_replica_delete_epoch_row_entry(h, this->self_, this->third_); }), 0);
    // The same delete again finds no entry and gives 2, which update() passes on.
    EXPECT_EQ(this->update([&] { return db_replica_delete_epoch_row_entry(h, this->self_, this->third_); }), 2);
    vob_epoch_row_entry_t *row = nullptr;
    int32_t n = 0;
    ASSERT_EQ(db_replica_get_epoch_row(h, this->self_, &row, &n), 0);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(row[0].replica, this->other_);
    EXPECT_EQ(row[0].number, 5u);
    EXPECT_EQ(db_replica_free_epoch_row(h, row, n), 0);
    EXPECT_EQ(db_end_trans(h), 0);

    // Two entries of one export time make one row, listed once.
    const vob_epoch_row_entry_t two[2] = {{this->other_, 8}, {this->third_, 9}};
    ASSERT_EQ(this->update([&] { return db_replica_set_exprt_row(h, this->self_, 500, 2, two); }), 0);
    // The count of 1 takes only the first element of two. Time 300 is stored after 500, so the
    // ascending list below cannot come from the order of storing.
    ASSERT_EQ(this->update([&] { return db_replica_set_exprt_row(h, this->self_, 300, 1, two); }), 0);
    ASSERT_EQ(db_replica_get_exprt_row(h, this->self_, 500, &row, &n), 0);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(db_replica_free_export_row(h, row, n), 0);
    std::vector<time_t> times;
    // The iterator is 0 both to begin and when the listing is done, hence the do loop; the cap on
    // calls ends a listing that would never finish.
    int32_t it = 0, calls = 0;
    do {
        time_t ts[4];
        ASSERT_EQ(db_replica_next_exprt_times(h, this->self_, &it, 4, ts, &n), 0);
        times.insert(times.end(), ts, ts + n);
    } while (it && ++calls < 10);
    EXPECT_EQ(times, (std::vector<time_t>{300, 500}));
    EXPECT_EQ(db_end_trans(h), 0);
    // One call removes both entries of time 500, so the next one finds nothing and gives 2.
    EXPECT_EQ(this->update([&] { return db_replica_delete_exprt_row(h, this->self_, 500); }), 0);
    EXPECT_EQ(this->update([&] { return db_replica_delete_exprt_row(h, this->self_, 500); }), 2);
    // An unknown replica gives 8, as opposed to the 2 for a row that is not there.
    EXPECT_EQ(this->update([&] { return db_replica_get_info(h, kUnknown, &got); }), 8);
}

}  // namespace
