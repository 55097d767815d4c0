// Configuration-record information of oplog entries on a real database: a
// tree that shares a sub-record, the memo hash, failures (memo dropped,
// out record untouched, nothing left allocated).
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "include/tbs_uuid.h"
#include "lib/db/api/db3_cr.h"
#include "lib/vob/model/cr.h"
#include "lib/vob/query/oplog_cr.h"
#include "lib/vob/tests/support/oplog_log.h"
#include "lib/vob/tests/support/vob_doubles.h"
#include "lib/vob/tests/support/vob_env.h"
#include "lib/vob/tests/support/vob_objects.h"

using namespace vob_test;

namespace {

// memo_ starts null and is handed by address to the builds, which create, fill or drop it;
// whatever is left at the end is deleted by the fixture. first_do_ holds the object id that the
// memo and the references are expected to show for a record.
class OplogCrInfo : public vob_fixture {
protected:
    // A: {B, C}; B: {D}; C: {D}; D: {}; F: {E}; E without derived objects.
    void SetUp() override {
        open("oplogcr", [&](db_handle_t *h, db_test::vob_builder &) {
            ASSERT_EQ(db_start_trans(h, 2, 1), 0);
            d_ = make(h, 'd', {}, 1);
            // The records are made bottom up, since a parent is created from the ids of its
            // sub-records. B gets two derived objects, so that the memo is seen to hold the first
            // of them.
            b_ = make(h, 'b', {d_}, 2);
            c_ = make(h, 'c', {d_}, 1);
            a_ = make(h, 'a', {b_, c_}, 1);
            e_ = make(h, 'e', {}, 1);
            // make() gave E a derived object and noted its id. The test of F takes that object
            // away during the read, so the expected id is replaced here.
            first_do_[e_] = TBS_OID_NULL;
            f_ = make(h, 'f', {e_}, 1);
        });
    }
    void TearDown() override {
        if (memo_) hash_delete_ht(&memo_);
        vob_fixture::TearDown();
    }
    tbs_dbid_t make(db_handle_t *h, char tag, std::vector<tbs_dbid_t> subs, int ndos) {
        // The one-byte body carries the tag, which shape() reads back as the record's name; the
        // words 3 and 4 passed below are checked there too.
        unsigned char bytes[] = {static_cast<unsigned char>(tag)};
        tbs_cr_compressed_t body{1, 1, bytes};
        std::vector<tbs_oid_t> dos;
        for (int i = 0; i < ndos; ++i) dos.push_back(fresh_oid());
        tbs_dbid_t cr = 0;
        EXPECT_EQ(db_cr_create(h, 0, &body, dos.data(), ndos, subs.data(), int32_t(subs.size()), 3, 4,
                               nullptr, 0, &cr), 0);
        if (ndos) first_do_[cr] = dos[0];
        else first_do_[cr] = TBS_OID_NULL;
        return cr;
    }
    std::string memo_oid(tbs_dbid_t cr) {
        void *data = nullptr;
        // No memo and no entry both give absent, which differs from an entry that holds the null
        // id.
        if (!memo_ || !hash_int_lookup(memo_, long(cr), nullptr, &data)) return "absent";
        tbs_oid_t o{};
        std::memcpy(&o, data, sizeof o);
        return text(o);
    }
    // A description as text: "tag(sub sub)", a reference "=oid".
    std::string shape(const oplog_cr_info_t &r) {
        std::string s(1, r.data && r.data->length ? char(r.data->data[0]) : '?');
        if (r.word1 != 3 || r.word2 != 4) s += "!words";
        if (r.sub_count == 0) {
            // A count of 0 must come with a null array; an allocated empty one would show up in
            // the text and fail the comparison.
            if (r.subs) s += "!array";
            return s;
        }
        s += "(";
        for (int32_t i = 0; i < r.sub_count; ++i) {
            if (i) s += " ";
            const oplog_cr_sub_t &e = r.subs[i];
            // Kind 2 carries a nested description, so this recurses; any other kind is shown by
            // its object id.
            if (e.kind == 2) s += shape(*e.info);
            else s += "=" + text(e.oid);
        }
        return s + ")";
    }
    std::string ref(tbs_dbid_t cr) { return "=" + text(first_do_[cr]); }

    hash_table_t *memo_ = nullptr;
    tbs_dbid_t a_ = 0, b_ = 0, c_ = 0, d_ = 0, e_ = 0, f_ = 0;
    std::map<tbs_dbid_t, tbs_oid_t> first_do_;
};

TEST_F(OplogCrInfo, ASharedSubRecordIsDescribedOnceThenByReference) {
    oplog_cr_info_t info{};
    ASSERT_EQ(oplog_build_cr_info(v_, &memo_, a_, &info), 0);
    // B is walked before C: D is described under B and enters the memo, so under C it is only a
    // reference.
    EXPECT_EQ(shape(info), "a(b(d) c(" + ref(d_) + "))");
    EXPECT_EQ(info.do_count, 1);
    for (tbs_dbid_t cr : {a_, b_, c_, d_}) EXPECT_EQ(memo_oid(cr), text(first_do_[cr])) << cr;
    oplog_free_cr_info(v_, &info);
    EXPECT_EQ(info.subs, nullptr);
    EXPECT_EQ(info.data, nullptr);
    // Everything is in the memo now: kind-1 entries only.
    ASSERT_EQ(oplog_build_cr_info(v_, &memo_, a_, &info), 0);
    // A is in the memo too and is still described: the memo shortens sub-records, not the record
    // asked for. The same holds for D below.
    EXPECT_EQ(shape(info), "a(" + ref(b_) + " " + ref(c_) + ")");
    oplog_free_cr_info(v_, &info);
    // A record without sub-records: count 0 and no array.
    ASSERT_EQ(oplog_build_cr_info(v_, &memo_, d_, &info), 0);
    EXPECT_EQ(shape(info), "d");
    oplog_free_cr_info(v_, &info);
    oplog_free_cr_info(v_, nullptr);
}

TEST_F(OplogCrInfo, ARecordWithoutDerivedObjectsIsMemoizedAsTheNullOid) {
    // The database links every record to a derived object: E's is dropped
    // on the way.
    scoped_double<oplog__cr_get_sig> strip(
        "cr_get_cr_info",
        [&](vobinfo_t *v, tbs_dbid_t cr, tbs_dbid_t *view, tbs_cr_compressed_t **data, tbs_oid_t **dos,
            int32_t *ndos, tbs_dbid_t **subs, int32_t *nsubs, int32_t *w1, int32_t *w2,
            db__cr_item_t **items, int32_t *nitems) {
            tbs_status_t st = cr_get_cr_info(v, cr, view, data, dos, ndos, subs, nsubs, w1, w2, items, nitems);
            if (st == 0 && cr == e_) {
                // The array taken out of the result would have no owner once the pointer is null,
                // so it is freed first; the null arguments leave the other parts to the caller.
                cr_free_cr_info(v, nullptr, *dos, *ndos, nullptr, 0, nullptr, 0);
                *dos = nullptr;
                *ndos = 0;
            }
            return st;
        });
    oplog_cr_info_t info{};
    ASSERT_EQ(oplog_build_cr_info(v_, &memo_, f_, &info), 0);
    EXPECT_EQ(shape(info), "f(e)");
    EXPECT_EQ(memo_oid(e_), text(TBS_OID_NULL));
    oplog_free_cr_info(v_, &info);
}

TEST_F(OplogCrInfo, TheMemoOnlyWalkEntersTheWholeTree) {
    ASSERT_EQ(oplog__memo_cr_info(v_, &memo_, a_, nullptr, nullptr), 0);
    for (tbs_dbid_t cr : {a_, b_, c_, d_}) EXPECT_EQ(memo_oid(cr), text(first_do_[cr])) << cr;
    EXPECT_EQ(memo_oid(f_), "absent");
}

TEST_F(OplogCrInfo, ANullOutRecordIs1072AndDoesNothing) {
    // A memo with an entry is set up first, so that the check below can tell a memo left alone
    // from a dropped one.
    ASSERT_EQ(oplog__memo_cr_info(v_, &memo_, d_, nullptr, nullptr), 0);
    hash_table_t *before = memo_;
    call_hook hook;
    EXPECT_EQ(oplog_build_cr_info(v_, &memo_, a_, nullptr), 1072);
    EXPECT_EQ(oplog_build_cr_info_punctuated(v_, &memo_, a_, nullptr, nullptr, nullptr), 1072);
    EXPECT_EQ(memo_, before);
    EXPECT_EQ(hook.count("db_cr_get"), 0);
}

// Each failure drops the memo, leaves the out record as it was and frees
// what the build made (the sanitizer sees any leak).
TEST_F(OplogCrInfo, AFailureDropsTheMemoAndLeavesTheOutRecord) {
    struct row {
        const char *what;
        const char *call;
        int fail_at;  // the n-th pass fails (1-based); reads go A, B, D, C
        tbs_status_t st, want;
    };
    // Allocations go A's array, B's nested record, then B's array, so fail_at 1, 2 and 3 hit these
    // in turn. An injected status 1 comes out as 1062, and 2 as 1002.
    const row rows[] = {
        {"the sub-record array", "oplog_cr_alloc", 1, 1, 1062},
        {"a nested record", "oplog_cr_alloc", 2, 1, 1062},
        {"a deeper sub-record array", "oplog_cr_alloc", 3, 1, 1062},
        {"the memo's creation", "oplog_cr_memo_create", 1, 1, 1062},
        {"the first record's read", "db_cr_get", 1, 2, 1002},
        {"the shared record's read", "db_cr_get", 3, 2, 1002},
        {"the last record's read", "db_cr_get", 4, 2, 1002},
    };
    for (const row &r : rows) {
        const bool fresh_memo = std::string(r.call) == "oplog_cr_memo_create";
        if (!fresh_memo) {
            // F shares no record with A's tree, so A is still read and allocated in full while
            // there is a memo to lose. The creation row must start without one, and does, because
            // the row before it ended with a null memo.
            ASSERT_EQ(oplog__memo_cr_info(v_, &memo_, f_, nullptr, nullptr), 0) << r.what;
        }
        call_hook hook;
        oplog_test::fail_nth(hook, r.call, r.fail_at, r.st);
        oplog_cr_info_t info{};
        info.word1 = 77;
        tbs_status_t got = 0;
        std::string err = stderr_of([&] { got = oplog_build_cr_info(v_, &memo_, a_, &info); });
        EXPECT_EQ(got, r.want) << r.what;
        EXPECT_EQ(memo_, nullptr) << r.what;
        EXPECT_EQ(info.word1, 77) << r.what;
        EXPECT_EQ(info.subs, nullptr) << r.what;
        take_error_log();
    }
}

}  // namespace
