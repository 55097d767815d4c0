// The control counters over both schemas on a new database: sequences and
// their limits, dbids and their classes, transaction ids with the
// area-locked flags, the generation number and the replica fields, the
// lookup by dbid; and the schema-free helpers (hash, oid order).
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <string>

#include "lib/db/core/db__misc.h"
#include "lib/db/core/db__misc_common.h"
#include "lib/db/core/db__seq.h"
#include "lib/db/engine/dbe_record.h"
#include "lib/db/engine/dbe_set.h"
#include "lib/db/tests/support/db_fixture.h"

namespace {

using db_test::msg;

// The database starts with its control records.
template <class S>
class Counters : public DbSchemaTest<S> {
protected:
    db_handle_t *h() { return &this->h_; }
    // Runs body as a call; its result, with what it printed on stderr.
    int run(const std::function<void()> &body, std::string *err = nullptr) {
        // The -1 remains if the body never reaches a result, so it cannot pass for success (0) or
        // a refusal (1).
        int r = -1;
        std::string e = db_test::stderr_of([&] { r = db_test::call(body); });
        if (err) *err = e;
        return r;
    }
    // Reads the stored counter, which is the last number issued and 0 before the first.
    int32_t seq(int32_t i) {
        int32_t v = -1;
        EXPECT_EQ(run([&] { v = db__seq_get_seq_state<S>(h(), i); }), 0);
        return v;
    }
};
TYPED_TEST_SUITE(Counters, DbSchemas);

TYPED_TEST(Counters, SequencesIssueFromOneAndPeekWithoutStoring) {
    using S = TypeParam;
    db_handle_t *h = this->h();
    int32_t a = 0, b = 0, c = 0;
    ASSERT_EQ(this->run([&] { a = db__seq_next_seq_num<S>(h, 0); }), 0);
    EXPECT_EQ(a, 1);
    // The peek answered 1 but the stored value is still 0, so the first number issued below is 1
    // again.
    EXPECT_EQ(this->seq(0), 0);
    // Two issues inside one call have to differ, so the second must see the counter the first one
    // stored.
    ASSERT_EQ(this->run([&] {
        b = db__seq_gen_seq_num<S>(h, 0);
        c = db__seq_gen_seq_num<S>(h, 0);
    }), 0);
    EXPECT_EQ(b, 1);
    EXPECT_EQ(c, 2);
    // The counters are independent of each other.
    for (int32_t i = 1; i < DB_SEQ_COUNT; ++i) EXPECT_EQ(this->seq(i), 0) << i;
}

// What each call leaves, from a counter already set to `start`; result 1
// is the refusal (message 24), which changes nothing.
TYPED_TEST(Counters, SequenceLimitsAndBackwardSets) {
    using S = TypeParam;
    db_handle_t *h = this->h();
    struct row {
        const char *name;
        int32_t start;
        // The set calls return nothing, so their rows return a 0 of their own just to fit this
        // type.
        std::function<int32_t()> op;
        int result;
        int32_t returned;  // when result is 0
        int32_t after;     // counter 2 afterwards
    };
    // An issued number is the counter plus one, and 0x7fffffff is the last: from 0x7ffffffe it is
    // still given out, after that both issue and peek are refused. A set may keep or raise the
    // counter freely but needs the last argument as 1 to lower it, as from 10 to 3. Indexes 5 and
    // -1 lie just outside the valid range.
    const row rows[] = {
        {"issue below the limit", 0x7ffffffd, [&] { return db__seq_gen_seq_num<S>(h, 2); }, 0,
         0x7ffffffe, 0x7ffffffe},
        {"issue of the last number", 0x7ffffffe, [&] { return db__seq_gen_seq_num<S>(h, 2); }, 0,
         0x7fffffff, 0x7fffffff},
        {"issue past the limit", 0x7fffffff, [&] { return db__seq_gen_seq_num<S>(h, 2); }, 1, 0,
         0x7fffffff},
        {"peek past the limit", 0x7fffffff, [&] { return db__seq_next_seq_num<S>(h, 2); }, 1, 0,
         0x7fffffff},
        {"issue from a negative counter", -5, [&] { return db__seq_gen_seq_num<S>(h, 2); }, 1, 0, -5},
        {"forward set", 10, [&] { db__seq_set_seq_state<S>(h, 2, 20, 0); return 0; }, 0, 0, 20},
        {"same value set", 10, [&] { db__seq_set_seq_state<S>(h, 2, 10, 0); return 0; }, 0, 0, 10},
        {"forced backward set", 10, [&] { db__seq_set_seq_state<S>(h, 2, 3, 1); return 0; }, 0, 0, 3},
        {"unforced backward set", 10, [&] { db__seq_set_seq_state<S>(h, 2, 3, 0); return 0; }, 1, 0, 10},
        {"index 5", 10, [&] { return db__seq_gen_seq_num<S>(h, 5); }, 1, 0, 10},
        {"index -1", 10, [&] { return db__seq_get_seq_state<S>(h, -1); }, 1, 0, 10},
        {"set of index 5", 10, [&] { db__seq_set_seq_state<S>(h, 5, 11, 1); return 0; }, 1, 0, 10},
    };
    for (const row &w : rows) {
        SCOPED_TRACE(w.name);
        // The set is forced because many rows start below the point where the previous one ended.
        ASSERT_EQ(this->run([&] { db__seq_set_seq_state<S>(h, 2, w.start, 1); }), 0);
        int32_t got = -1;
        std::string err;
        EXPECT_EQ(this->run([&] { got = w.op(); }, &err), w.result);
        if (w.result == 0) {
            // A `returned` of 0 means there is no number to compare; every row that issues one
            // expects more than 0.
            if (w.returned) {
                EXPECT_EQ(got, w.returned);
            }
            EXPECT_EQ(err, "");
        } else {
            EXPECT_NE(err.find("Internal error in \"lib/db/db__seq\""), std::string::npos) << err;
        }
        // Counter 2 is read in the rows with a bad index too, to show that such a call did not
        // land on it.
        EXPECT_EQ(this->seq(2), w.after);
        h->trans_failed = 0;
    }
}

TYPED_TEST(Counters, DbidsOfBothClassesAndTheirOverflow) {
    using S = TypeParam;
    db_handle_t *h = this->h();
    tbs_dbid_t obj = 0, other = 0, obj2 = 0;
    // Object dbids count on counter 0 and the others on counter 3, so the call in between does not
    // make a gap: the objects get 1 and 2. The other class has 0x20000000 added to its number.
    ASSERT_EQ(this->run([&] {
        obj = db__misc_gen_obj_dbid<S>(h);
        other = db__misc_gen_dbid<S>(h);
        obj2 = db__misc_gen_obj_dbid<S>(h);
    }), 0);
    EXPECT_EQ(obj, 1u);
    EXPECT_EQ(obj2, 2u);
    EXPECT_EQ(other, 0x20000001u);

    struct row {
        int32_t counter, start;
        // A plain function pointer is enough, since the generators need nothing but the handle.
        tbs_dbid_t (*gen)(db_handle_t *);
        int result;
        tbs_dbid_t dbid;
    };
    // Both classes stop at 0x1fffffff. From 0x1ffffffe, counter 3 moves to 0x1fffffff and the dbid
    // is 0x20000000 more, 0x3fffffff. One further would run out of the class, so it is refused, as
    // is a counter already far beyond the limit.
    const row rows[] = {
        {0, 0x1ffffffe, db__misc_gen_obj_dbid<S>, 0, 0x1fffffff},
        {0, 0x1fffffff, db__misc_gen_obj_dbid<S>, 1, 0},
        {3, 0x1ffffffe, db__misc_gen_dbid<S>, 0, 0x3fffffff},
        {3, 0x1fffffff, db__misc_gen_dbid<S>, 1, 0},
        {3, 0x5fffffff, db__misc_gen_dbid<S>, 1, 0},
    };
    for (const row &w : rows) {
        SCOPED_TRACE(testing::Message() << w.counter << " at " << std::hex << w.start);
        ASSERT_EQ(this->run([&] { db__seq_set_seq_state<S>(h, w.counter, w.start, 1); }), 0);
        tbs_dbid_t got = 0;
        std::string err;
        EXPECT_EQ(this->run([&] { got = w.gen(h); }, &err), w.result);
        if (w.result == 0) {
            EXPECT_EQ(got, w.dbid);
            EXPECT_EQ(this->seq(w.counter), w.start + 1);
        } else {
            // The number that did not fit is printed and nothing is issued.
            EXPECT_NE(err.find(msg(DB_MSG_DBID_OVERFLOW, long(w.start + 1))), std::string::npos) << err;
            EXPECT_EQ(this->seq(w.counter), w.start);
            // Running out of dbids fails the call with 1 but does not mark the transaction as
            // failed.
            EXPECT_EQ(h->trans_failed, 0);
        }
    }
    std::string err;
    // The message gives the counter's number without the class part: 0x1fffffff plus one is
    // printed as 0x20000000, not 0x40000000.
    ASSERT_EQ(this->run([&] { db__seq_set_seq_state<S>(h, 3, 0x1fffffff, 1); }), 0);
    EXPECT_EQ(this->run([&] { db__misc_gen_dbid<S>(h); }, &err), 1);
    EXPECT_NE(err.find("(dbid would be 0x20000000)"), std::string::npos) << err;
}

TYPED_TEST(Counters, TransactionIdsAndAreaLockedFlags) {
    using S = TypeParam;
    db_handle_t *h = this->h();
    int32_t id1 = 0, id1b = 0, id2 = 0, next = 0, locked = -1, locked2 = -1, flag = -1;
    // The order matters. The peek comes first and must match the id issued next; the lock flag is
    // set between the two ids of area 1, so the first reports 0 and the second 1.
    ASSERT_EQ(this->run([&] {
        next = db__misc_next_tid<S>(h, 1);
        id1 = db__misc_gen_tid<S>(h, 1, &locked);
        int32_t on = 1;
        db__misc_access_area_lock<S>(h, 1, 1, &on);
        id1b = db__misc_gen_tid<S>(h, 1, &locked2);
        id2 = db__misc_gen_tid<S>(h, 2, &flag);
    }), 0);
    EXPECT_EQ(next, 1);
    EXPECT_EQ(id1, 1);
    EXPECT_EQ(locked, 0);
    EXPECT_EQ(id1b, 2);
    EXPECT_EQ(locked2, 1);
    // Area 2 keeps its own id and flag.
    EXPECT_EQ(id2, 1);
    EXPECT_EQ(flag, 0);
    int32_t read = -1;
    ASSERT_EQ(this->run([&] {
        next = db__misc_next_tid<S>(h, 1);
        // The third argument chooses the direction: 0 reads the flag into the variable, 1 stores
        // from it.
        db__misc_access_area_lock<S>(h, 1, 0, &read);
    }), 0);
    EXPECT_EQ(next, 3);
    EXPECT_EQ(read, 1);

    // Areas other than 1 and 2, and an id that cannot grow, are refused.
    const struct {
        const char *name;
        std::function<void()> body;
    } refused[] = {
        {"gen_tid area 0", [&] { db__misc_gen_tid<S>(h, 0, &flag); }},
        {"next_tid area 3", [&] { db__misc_next_tid<S>(h, 3); }},
        {"area lock area -1", [&] { db__misc_access_area_lock<S>(h, -1, 0, &flag); }},
    };
    for (const auto &r : refused) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(this->run(r.body), 1);
    }
    // The write below goes to the current record, so the control record of area 2 has to be made
    // current first.
    ASSERT_EQ(d_first_of_type(S::AREA2_CTRL, this->task(), -1), 0);
    // The array covers the whole record, with the id in the first word. At INT32_MAX no further id
    // can be issued, yet the peek still succeeds and answers INT32_MAX.
    const int32_t last[3] = {INT32_MAX, 0, 0};
    ASSERT_EQ(d_write_record(last, this->task(), -1), 0);
    EXPECT_EQ(this->run([&] { db__misc_gen_tid<S>(h, 2, &flag); }), 1);
    EXPECT_EQ(this->run([&] { next = db__misc_next_tid<S>(h, 2); }), 0);
    EXPECT_EQ(next, INT32_MAX);
}

TYPED_TEST(Counters, GenerationNumberAndReplicaFields) {
    using S = TypeParam;
    db_handle_t *h = this->h();
    int32_t gen = 0, gen2 = 0, repl = -1, repl2 = -1;
    // The 99 has to be replaced by 0, which shows that an unset replica dbid is really written to
    // the result.
    tbs_dbid_t rep = 99, rep2 = 0;
    // Each field is read, written and read again within one call, so the second read must already
    // see the new value. A generation number of 2 is what a new database starts with.
    ASSERT_EQ(this->run([&] {
        gen = db__misc_get_db_gen_num<S>(h);
        db__misc_set_db_gen_num<S>(h, 7);
        gen2 = db__misc_get_db_gen_num<S>(h);
        db__misc_access_this_replica_dbid<S>(h, 0, &rep);
        tbs_dbid_t w = 0x20000042;
        db__misc_access_this_replica_dbid<S>(h, 1, &w);
        db__misc_access_this_replica_dbid<S>(h, 0, &rep2);
        db__misc_access_replicated_flag<S>(h, 0, &repl);
        int32_t on = 1;
        db__misc_access_replicated_flag<S>(h, 1, &on);
        db__misc_access_replicated_flag<S>(h, 0, &repl2);
    }), 0);
    EXPECT_EQ(gen, 2);
    EXPECT_EQ(gen2, 7);
    EXPECT_EQ(rep, 0u);
    EXPECT_EQ(rep2, 0x20000042u);
    EXPECT_EQ(repl, 0);
    EXPECT_EQ(repl2, 1);
    // The sequences share the record and are untouched by the field writes.
    for (int32_t i = 0; i < DB_SEQ_COUNT; ++i) EXPECT_EQ(this->seq(i), 0) << i;
}

TYPED_TEST(Counters, FindByDbidMakesTheRecordCurrentOrClassifiesTheMiss) {
    using S = TypeParam;
    db_handle_t *h = this->h();
    typename S::OBJECT_t obj{};
    obj.dbid = 5;
    obj.mtype = 1;
    ASSERT_EQ(d_create_record(S::OBJECT, &obj, this->task(), -1), 0);
    // With another record current, the mtype read below can give 1 only if the lookup itself moved
    // to the object.
    ASSERT_EQ(d_first_member(S::SET_DB_CTRL, this->task(), -1), 0);  // move away
    int32_t mtype = 0;
    ASSERT_EQ(this->run([&] {
        db__misc_really_find_dbid<S>(h, S::OBJECT_F::dbid, 5, "lib/db/db__test", 1);
        // The field read names no dbid; it takes whichever record is current.
        DB__CHECK(h, d_read_field(S::OBJECT_F::mtype, &mtype, this->task(), -1), "lib/db/db__test");
    }), 0);
    EXPECT_EQ(mtype, 1);
    std::string err;
    EXPECT_EQ(this->run([&] {
        // Declaring 6 as a dbid the caller passed in turns the miss into result 8 with nothing
        // printed, since the caller's input is at fault.
        db__err_input_dbids(1, tbs_dbid_t(6));
        db__misc_really_find_dbid<S>(h, S::OBJECT_F::dbid, 6, "lib/db/db__test", 2);
    }, &err), 8);
    EXPECT_EQ(err, "");
    // The same miss without that declaration counts as an internal error and prints the place and
    // line given in the call. It also shows that the declaration lasted only for its own call.
    EXPECT_EQ(this->run([&] {
        db__misc_really_find_dbid<S>(h, S::OBJECT_F::dbid, 6, "lib/db/db__test", 3);
    }, &err), 1);
    EXPECT_NE(err.find("\"lib/db/db__test\" line 3"), std::string::npos) << err;
}

// A cached VOB oid is answered from the handle without a lookup.
TYPED_TEST(Counters, VobOidComesFromTheHandleCache) {
    using S = TypeParam;
    db_handle_t *h = this->h();
    // Two fields at opposite ends of the oid are set, so a copy that stops early would be noticed.
    h->vob_oid.time_low = 0x1234;
    h->vob_oid.node[5] = 9;
    tbs_oid_t got = {};
    EXPECT_EQ(this->run([&] { db__misc_get_vob_obj_oid<S>(h, &got); }), 0);
    EXPECT_EQ(std::memcmp(&got, &h->vob_oid, sizeof got), 0);
    // The made-up oid is taken out of the handle again so that nothing after this uses it as the
    // real one.
    h->vob_oid = TBS_OID_NULL;
}

TYPED_TEST(Counters, ForceWriteFollowsTheChoice) {
    db_handle_t *h = this->h();
    // Going 1, 0, 1 switches the setting in both directions, whatever value the handle began with.
    for (int32_t on : {1, 0, 1}) {
        EXPECT_EQ(this->run([&] { db__misc_set_force_write(h, on); }), 0);
        EXPECT_EQ(h->force_write, on);
    }
}

TEST(MiscCommon, Hash) {
    // The values follow from rotating the hash left by 5 and adding the next byte. For "abc" that
    // is 0x61 << 10, plus 0x62 << 5, plus 0x63: 0x18400 + 0xc40 + 0x63 = 0x190a3. With seven 0xff
    // bytes, bits leave at the top and come back at the bottom; if they were dropped the result
    // would be 0xce739cdf.
    const struct {
        std::string bytes;
        uint32_t hash;
    } rows[] = {
        {"", 0},
        {"abc", 0x190a3},
        {"\xff", 0xff},  // bytes add unsigned
        {std::string(7, '\xff'), 0xce739d20},  // bits rotate out of the top
        {std::string("a\0b", 3), 0x18462},    // NUL bytes count
    };
    for (const auto &r : rows)
        EXPECT_EQ(db__misc_hash(r.bytes.data(), r.bytes.size()), r.hash) << r.bytes.size();
}

TEST(MiscCommon, OidOrderIsByUnsignedWordsInOrder) {
    // Builds an oid from four words in the machine's own byte order, so the comparison sees the
    // same words the rows show.
    auto oid = [](uint32_t w0, uint32_t w1, uint32_t w2, uint32_t w3) {
        tbs_oid_t o;
        const uint32_t w[4] = {w0, w1, w2, w3};
        std::memcpy(&o, w, sizeof o);
        return o;
    };
    // In the first two rows a signed comparison would take 0xffffffff for -1 and turn the result
    // round. The fourth pair differs in the last word alone, so all four have to be compared.
    const struct {
        tbs_oid_t a, b;
        int32_t order;
    } rows[] = {
        {oid(0xffffffff, 0, 0, 0), oid(1, 0, 0, 0), 1},
        {oid(1, 0, 0, 0), oid(0xffffffff, 0, 0, 0), -1},
        {oid(1, 0xffffffff, 0, 0), oid(2, 0, 0, 0), -1},  // the first word decides
        {oid(7, 7, 7, 8), oid(7, 7, 7, 7), 1},
        {oid(7, 7, 7, 7), oid(7, 7, 7, 7), 0},
    };
    for (const auto &r : rows) EXPECT_EQ(db__misc_compare_db_oids(&r.a, &r.b), r.order);
    tbs_oid_t a = oid(1, 2, 3, 4), b = {};
    tbs_uuid_t u = {}, v = {};
    // The uuid is given the oid's bytes, so both assign functions are tested on the same non-zero
    // pattern. The target comes first in each of them.
    std::memcpy(&u, &a, sizeof u);
    db__misc_assign_oid(&b, &a);
    db__misc_assign_uuid(&v, &u);
    EXPECT_EQ(db__misc_compare_db_oids(&a, &b), 0);
    EXPECT_EQ(std::memcmp(&u, &v, sizeof u), 0);
}

}  // namespace
