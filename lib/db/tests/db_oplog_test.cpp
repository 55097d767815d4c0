// The operation log over both schemas: ids from sequence 2 or given, the
// times an append fills in, the int list's stored forms, scans both ways
// and their starts, lookups by (replica, id), deletes that stop at a
// missing order or strand a configuration record, resets of the id, and
// damaged stored lists.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lib/db/cm/db__cr.h"
#include "lib/db/core/db__misc.h"
#include "lib/db/cm/db__oplog.h"
#include "lib/db/core/db__seq.h"
#include "lib/db/engine/dbe_key.h"
#include "lib/db/engine/dbe_set.h"
#include "lib/db/tests/support/db_obj_support.h"
#include "nt/lib/unix_nt.h"

namespace {

// A replica id different from kSelf, so entries appended under it count as another replica's and
// must carry ids of their own.
constexpr tbs_dbid_t kOther = 0x20000077;

// Runs each test over both schemas on top of ObjTest. append and scan go through the log's own
// calls inside run, while record reads the stored record directly, so a test can compare what a
// caller gets with what was written.
template <class S>
class Oplog : public ObjTest<S> {
protected:
    // The base set-up comes first because run and h() depend on it. The database is then told that
    // it is replica kSelf; without this, appends under kSelf would not count as local, and neither
    // the id sequence nor the reset check would apply to them.
    void SetUp() override {
        ObjTest<S>::SetUp();
        ASSERT_EQ(this->run([&] {
            tbs_dbid_t self = kSelf;
            db__misc_access_this_replica_dbid<S>(h(), 1, &self);
        }), 0);
    }
    db_handle_t *h() { return ObjTest<S>::h(); }
    static constexpr tbs_dbid_t kSelf = 0x20000001;

    // Appends an entry of op data text; its order (0 when refused).
    vob_oplog_order_t append(tbs_dbid_t replica, vob_oplog_id_t id, const std::string &text,
                             std::vector<int32_t> ints = {}, time_t op_time = 0, time_t second = 0,
                             tbs_dbid_t cr = 0, int *result = nullptr) {
        // The entry only points at the caller's ints and text, which stay alive until run returns.
        // Fields left at 0 ask the append to fill them in: the id from the sequence, op_time from
        // the clock and second_time from op_time.
        db_oplog_entry_t e{};
        e.replica_dbid = replica;
        e.oplog_id = id;
        e.op_time = op_time;
        e.second_time = second;
        e.config_rec = cr;
        e.int_count = int32_t(ints.size());
        e.int_list = ints.data();
        e.op_size = uint32_t(text.size());
        e.op_data = const_cast<char *>(text.data());
        vob_oplog_order_t order = 0;
        int r = this->run([&] { db__oplog_append_entry<S>(h(), &e, &order); });
        // A caller that passes result expects a possible refusal and checks the status itself;
        // otherwise a refusal fails the test here.
        if (result) *result = r;
        else EXPECT_EQ(r, 0);
        return r == 0 ? order : 0;
    }
    // A copy of one scanned entry that stays valid after the entries are freed. null_ints is kept
    // apart because an empty vector cannot tell a null list from an empty one.
    struct got {
        vob_oplog_order_t order;
        vob_oplog_id_t id;
        std::string data;
        std::vector<int32_t> ints;
        bool null_ints;
        time_t op_time, second_time;
    };
    std::vector<got> scan(int32_t backward, vob_oplog_order_t start, int32_t max = 10) {
        // n starts at -1, so a scan that fails before setting it copies nothing, and the max below
        // turns the count to free into 0.
        std::vector<db_oplog_entry_t> es(static_cast<size_t>(max));
        int32_t n = -1;
        EXPECT_EQ(this->run([&] { db__oplog_next_entries<S>(h(), backward, start, max, es.data(), &n); }), 0);
        std::vector<got> out;
        for (int32_t i = 0; i < n; ++i) {
            const db_oplog_entry_t &e = es[size_t(i)];
            out.push_back({e.order, e.oplog_id, std::string(e.op_data, e.op_size),
                           e.int_list ? std::vector<int32_t>(e.int_list, e.int_list + e.int_count)
                                      : std::vector<int32_t>{},
                           e.int_list == nullptr, e.op_time, e.second_time});
        }
        // Freed only after every string and list has been copied out, since the entries hold
        // pointers to them.
        db__oplog_free_entries<S>(es.data(), std::max(n, 0));
        return out;
    }
    std::vector<vob_oplog_order_t> orders(int32_t backward, vob_oplog_order_t start, int32_t max = 10) {
        std::vector<vob_oplog_order_t> out;
        for (const got &g : scan(backward, start, max)) out.push_back(g.order);
        return out;
    }
    int32_t seq(int32_t index) {
        int32_t v = -1;
        EXPECT_EQ(this->run([&] { v = db__seq_get_seq_state<S>(h(), index); }), 0);
        return v;
    }
    // Looks the order up by its 32-bit key, which makes the record current, and then reads that
    // current record; the two calls cannot be swapped.
    typename S::OPLOG_ENTRY_t record(vob_oplog_order_t order) {
        typename S::OPLOG_ENTRY_t r{};
        uint32_t o = uint32_t(order);
        EXPECT_EQ(d_lookup_key(S::OPLOG_ENTRY_F::order, &o, this->task(), -1), 0);
        EXPECT_EQ(d_read_record(&r, this->task(), -1), 0);
        return r;
    }
    vob_oplog_order_t id_to_order(tbs_dbid_t replica, vob_oplog_id_t id) {
        // The -5 is a marker that shows up in the comparison if the lookup leaves start unset.
        vob_oplog_order_t start = -5;
        EXPECT_EQ(this->run([&] { db__oplog_id_to_order<S>(h(), replica, id, &start); }), 0);
        return start;
    }
};
TYPED_TEST_SUITE(Oplog, DbSchemas);

TYPED_TEST(Oplog, LocalIdsComeFromTheSequenceAndGivenOnesLeaveIt) {
    // The sequence holds the last id handed out, so with n here the two local appends get n + 1
    // and n + 2.
    const int32_t before = this->seq(DB_SEQ_OPLOG_ID);
    vob_oplog_order_t a = this->append(this->kSelf, 0, "a");
    vob_oplog_order_t b = this->append(this->kSelf, 0, "b");
    EXPECT_EQ(b, a + 1);
    EXPECT_EQ(this->record(a).oplog_id, uint32_t(before + 1));
    EXPECT_EQ(this->record(b).oplog_id, uint32_t(before + 2));
    this->append(kOther, 500, "c");
    EXPECT_EQ(this->seq(DB_SEQ_OPLOG_ID), before + 2);
    // Orders are shared by all replicas and run on without a gap, so the third append has order a
    // + 2 although its id is 500.
    EXPECT_EQ(this->record(a + 2).oplog_id, 500u);
    // The pair names one entry: a second append of it is refused.
    int r = 0;
    EXPECT_EQ(this->append(kOther, 500, "again", {}, 0, 0, 0, &r), 0);
    EXPECT_EQ(r, 1);
}

TYPED_TEST(Oplog, TimesLeftZeroAreFilledIn) {
    const int64_t before = unix_nt_time(nullptr);
    vob_oplog_order_t both = this->append(this->kSelf, 0, "x");
    const int64_t after = unix_nt_time(nullptr);
    vob_oplog_order_t second = this->append(this->kSelf, 0, "y", {}, 1000000);
    // Both times need more than 32 bits: 0x123456789 comes back as 0x23456789 and 0x200000005 as
    // 5.
    vob_oplog_order_t wide = this->append(this->kSelf, 0, "z", {}, time_t(0x123456789LL), time_t(0x200000005LL));
    auto es = this->scan(0, 0);
    ASSERT_EQ(es.size(), 3u);
    EXPECT_GE(es[0].op_time, before);
    EXPECT_LE(es[0].op_time, after);
    EXPECT_EQ(es[0].second_time, es[0].op_time);
    EXPECT_EQ(es[1].op_time, 1000000);
    EXPECT_EQ(es[1].second_time, 1000000);
    EXPECT_EQ(es[2].op_time, 0x23456789);  // the low 32 bits
    EXPECT_EQ(es[2].second_time, 5);
    // Only the schema 80 branch names op_time_hi, and if constexpr keeps it from being compiled
    // for schema 54. It stays 0 even though the time given had a bit above the low 32.
    if constexpr (TypeParam::schema == 80) {
        EXPECT_EQ(this->record(wide).op_time_hi, 0u);
    }
    (void)both;
    (void)second;
}

TYPED_TEST(Oplog, TheIntListIsStoredPastItsFirstElement) {
    struct row {
        std::vector<int32_t> ints;
        int strings;  // besides the op data's
        int32_t list_len;
    };
    // Only elements after the first need a string of their own. {7, 8, 9} stores 8 and 9, two of 4
    // bytes, hence length 8; a single element adds no string and leaves int_list 0.
    for (const row &r : {row{{}, 0, 0}, row{{0x20000040}, 0, 0}, row{{7, 8, 9}, 1, 8}}) {
        const int strings = this->strings();
        vob_oplog_order_t o = this->append(this->kSelf, 0, "op", r.ints);
        EXPECT_EQ(this->strings(), strings + 1 + r.strings) << r.ints.size();
        auto rec = this->record(o);
        EXPECT_EQ(rec.int_count, int32_t(r.ints.size()));
        if (r.list_len) EXPECT_EQ(this->str_.template record<TypeParam>(rec.int_list).length, r.list_len);
        else EXPECT_EQ(rec.int_list, 0u);
        // A scan begins after its start, so o - 1 with a maximum of 1 yields just the entry o.
        auto es = this->scan(0, o - 1, 1);
        ASSERT_EQ(es.size(), 1u);
        EXPECT_EQ(es[0].ints, r.ints);
        EXPECT_EQ(es[0].null_ints, r.ints.empty());
        EXPECT_EQ(es[0].data, "op");
    }
}

TYPED_TEST(Oplog, ScansStartAfterTheirStartInTheirDirection) {
    EXPECT_TRUE(this->scan(0, 0).empty());
    EXPECT_TRUE(this->scan(1, 0).empty());
    std::vector<vob_oplog_order_t> o;
    for (int i = 0; i < 5; ++i) o.push_back(this->append(this->kSelf, 0, "e" + std::to_string(i)));
    EXPECT_EQ(this->orders(0, 0), o);
    // Start 0 means the near end in either direction: the oldest entry going forward, the newest
    // going backward.
    EXPECT_EQ(this->orders(1, 0, 2), (std::vector<vob_oplog_order_t>{o[4], o[3]}));
    // The start itself is left out both ways. With orders 1 to 5 and start 3, forward gives 4, 5
    // and backward gives 2, 1.
    EXPECT_EQ(this->orders(0, o[2]), (std::vector<vob_oplog_order_t>{o[3], o[4]}));
    EXPECT_EQ(this->orders(0, o[2] - 1, 1), (std::vector<vob_oplog_order_t>{o[2]}));
    EXPECT_EQ(this->orders(1, o[2]), (std::vector<vob_oplog_order_t>{o[1], o[0]}));
    EXPECT_EQ(this->scan(0, o[1], 1)[0].data, "e2");
}

TYPED_TEST(Oplog, IdsLeadToScanStartsAndFinds) {
    using S = TypeParam;
    vob_oplog_order_t a = this->append(kOther, 10, "a");
    this->append(this->kSelf, 0, "mine");
    vob_oplog_order_t b = this->append(kOther, 20, "b");
    // The start returned lies just before the replica's first entry with an id above the one
    // asked. With a at order 1, the local entry at 2 and b at 3, id 5 gives 0, ids 10 and 15 both
    // give 2, and id 20 has nothing after it, so the result is the end marker.
    EXPECT_EQ(this->id_to_order(kOther, 5), a - 1);
    EXPECT_EQ(this->id_to_order(kOther, 10), b - 1);
    EXPECT_EQ(this->id_to_order(kOther, 15), b - 1);
    EXPECT_EQ(this->id_to_order(kOther, 20), DB_OPLOG_ORDER_END);
    EXPECT_EQ(this->id_to_order(kOther + 1, 0), DB_OPLOG_ORDER_END);

    vob_oplog_order_t order = -9, start = -9;
    int32_t found = -1;
    ASSERT_EQ(this->run([&] { found = db__oplog_find_entry<S>(this->h(), kOther, 20, &order, &start); }), 0);
    EXPECT_EQ(found, 1);
    EXPECT_EQ(order, b);
    EXPECT_EQ(start, b - 1);
    // A find needs the exact id, unlike the lookup above. The markers are set again to prove that
    // a miss leaves both outputs untouched.
    order = start = -9;
    ASSERT_EQ(this->run([&] { found = db__oplog_find_entry<S>(this->h(), kOther, 15, &order, &start); }), 0);
    EXPECT_EQ(found, 0);
    EXPECT_EQ(order, -9);
    EXPECT_EQ(start, -9);
}

TYPED_TEST(Oplog, ADeleteStopsAtTheFirstMissingOrder) {
    using S = TypeParam;
    for (int i = 0; i < 6; ++i) this->append(this->kSelf, 0, "e", {1, 2});
    const int strings = this->strings();
    // The six appends have orders 1 to 6. Order 5 is deleted, 7 does not exist, and 6 is never
    // reached, so it must survive. The call reports 0, yet run succeeds and the delete of 5
    // stands.
    const vob_oplog_order_t del[3] = {5, 7, 6};
    int32_t r = -1;
    ASSERT_EQ(this->run([&] { r = db__oplog_delete_entries<S>(this->h(), del, 3); }), 0);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(this->orders(0, 0), (std::vector<vob_oplog_order_t>{1, 2, 3, 4, 6}));
    // The one deleted entry owned two strings: its op data and the int list's second element.
    EXPECT_EQ(this->strings(), strings - 2);
    const vob_oplog_order_t rest[2] = {1, 2};
    ASSERT_EQ(this->run([&] { r = db__oplog_delete_entries<S>(this->h(), rest, 2); }), 0);
    EXPECT_EQ(r, 1);
}

TYPED_TEST(Oplog, TheLogHoldsAReferenceOnItsConfigurationRecord) {
    using S = TypeParam;
    tbs_oid_t o{};
    o.time_low = 0x4440;
    unsigned char byte = 'b';
    tbs_cr_compressed_t body{1, 1, &byte};
    tbs_dbid_t cr = 0;
    ASSERT_EQ(this->run([&] {
        db__cr_create_cr<S>(this->h(), 0, 0, &body, 1, &o, 0, nullptr, 1, 2, 0, nullptr, &cr);
    }), 0);
    vob_oplog_order_t a = this->append(this->kSelf, 0, "a", {}, 0, 0, cr);
    // True when the configuration record is in the stranded set. The lookup must come first,
    // because the membership test asks about the current record, and d_test_connected answers 0
    // for a member.
    auto listed = [&] {
        EXPECT_EQ(d_lookup_key(S::CONFIG_REC_F::dbid, &cr, this->task(), -1), 0);
        return d_test_connected(S::SET_STRANDED_CRS, this->task(), -1) == 0;
    };
    EXPECT_FALSE(listed());
    int32_t r = -1;
    ASSERT_EQ(this->run([&] { r = db__oplog_delete_entries<S>(this->h(), &a, 1); }), 0);
    EXPECT_EQ(r, 1);
    EXPECT_TRUE(listed());
    // A stranded record cannot be referenced again.
    int result = 0;
    EXPECT_EQ(this->append(this->kSelf, 0, "b", {}, 0, 0, cr, &result), 0);
    EXPECT_EQ(result, 1);
}

TYPED_TEST(Oplog, AResetIsRefusedBelowAnEntryOfThisReplica) {
    using S = TypeParam;
    this->append(this->kSelf, 0, "a");
    this->append(this->kSelf, 0, "b");
    vob_oplog_order_t c = this->append(this->kSelf, 0, "c");
    const vob_oplog_id_t last = this->record(c).oplog_id;
    // This id is far above the reset asked for later, which still succeeds, so only this replica's
    // own entries can block a reset.
    this->append(kOther, last + 50, "other");
    // Refused because c still holds the id last, which the next append after such a reset would
    // hand out again.
    EXPECT_EQ(this->run([&] { db__oplog_reset_oplog_id<S>(this->h(), last - 1); }), 1);
    EXPECT_EQ(this->run([&] { db__oplog_reset_oplog_id<S>(this->h(), vob_oplog_id_t(-3)); }), 1);
    // Past this replica's last entry a reset may go backwards.
    const vob_oplog_order_t gone[1] = {c};
    ASSERT_EQ(this->run([&] { db__oplog_delete_entries<S>(this->h(), gone, 1); }), 0);
    ASSERT_EQ(this->run([&] { db__oplog_reset_oplog_id<S>(this->h(), last - 1); }), 0);
    vob_oplog_order_t d = this->append(this->kSelf, 0, "d");
    // The reset sets the last id used, not the next one: after last - 1 the next append gets last,
    // free again since c was deleted.
    EXPECT_EQ(this->record(d).oplog_id, last);
}

TYPED_TEST(Oplog, DamagedIntListsAreRefused) {
    using S = TypeParam;
    vob_oplog_order_t o = this->append(this->kSelf, 0, "a", {1, 2, 3});
    // The stored list keeps its 8 bytes for two elements while the count is made to disagree: 2
    // would need 4 bytes and 4 would need 12. -1 is no count, and 0x7fffffff makes the byte length
    // overflow 32 bits.
    for (int32_t count : {2, 4, -1, 0x7fffffff}) {
        uint32_t key = uint32_t(o);
        // Each round looks the entry up again because the field write goes to the current record,
        // and the scan in the round before may have moved it.
        ASSERT_EQ(d_lookup_key(S::OPLOG_ENTRY_F::order, &key, this->task(), -1), 0);
        ASSERT_EQ(d_write_field(S::OPLOG_ENTRY_F::int_count, &count, this->task(), -1), 0);
        db_oplog_entry_t es[2]{};
        int32_t n = -1;
        EXPECT_EQ(this->run([&] { db__oplog_next_entries<S>(this->h(), 0, 0, 2, es, &n); }), 1) << count;
    }
}

}  // namespace
