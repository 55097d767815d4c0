// Persistent object locks over both schemas: exempt lists stored as shared
// strings, checks, reads, deletes and the listing; refusals of a second
// lock and of a missing one; the area-lock request against a holder.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "lib/db/core/db__lock.h"
#include "lib/db/core/db__str.h"
#include "lib/db/api/db_trans.h"
#include "lib/db/engine/dbe_key.h"
#include "lib/db/engine/dbe_lock.h"
#include "lib/db/engine/dbe_record.h"
#include "lib/db/tests/support/db_api_support.h"

namespace {

using db_test::call;
using db_test::msg;
using db_test::stderr_of;

// The three parts lean on each other: info.users points into ptrs, and ptrs points at the
// characters held by names. Pass &info only while this object is alive. A copy would still point
// into the object it was copied from. An empty list gives n_users 0 and a null users pointer.
struct exempt_list {
    std::vector<std::string> names;
    std::vector<char *> ptrs;
    vob_lock_info_t info{};
    explicit exempt_list(std::vector<std::string> n) : names(std::move(n)) {
        // The pointers are taken from the member, after the move. A short string may keep its
        // characters inside the string object itself, so pointers taken from the parameter n could
        // be left dangling.
        for (std::string &s : names) ptrs.push_back(s.data());
        info.n_users = int32_t(ptrs.size());
        info.users = ptrs.empty() ? nullptr : ptrs.data();
    }
};

// Every test body runs inside one transaction, opened in SetUp and ended with an expected result
// of 0 in TearDown. A test that ends the transaction itself must start another before it returns.
template <class S>
class ObjLocks : public DbApiTest<S> {
protected:
    void SetUp() override {
        DbApiTest<S>::SetUp();
        ASSERT_EQ(db_start_trans(this->h(), 2, 1), 0);
    }
    void TearDown() override {
        EXPECT_EQ(db_end_trans(this->h()), 0);
        DbApiTest<S>::TearDown();
    }
    // Runs body as one call: its result and what it printed on stderr.
    template <class F>
    int run(F &&body, std::string *err = nullptr) {
        int r = -1;
        std::string e = stderr_of([&] { r = call(body); });
        if (err) *err = e;
        return r;
    }
    // ASSERT_EQ returns only from this helper, so a failed lock does not stop the test body that
    // called it.
    void lock(tbs_dbid_t obj, const std::vector<std::string> &names, int32_t flags = 0) {
        exempt_list l(names);
        ASSERT_EQ(run([&] { db__lock_set_lock<S>(this->h(), obj, &l.info, flags); }), 0);
    }
    // The lock's names and flags; false when the object has none.
    bool info(tbs_dbid_t obj, std::vector<std::string> *names, int32_t *flags) {
        vob_lock_info_t l{};
        int32_t got = -1;
        EXPECT_EQ(run([&] { got = db__lock_get_lock_info<S>(this->h(), obj, &l, flags); }), 0);
        names->clear();
        // A lock with an empty exempt list must still come back with a non-null users pointer.
        // Null is expected only when the object has no lock.
        if (got) EXPECT_NE(l.users, nullptr);
        else EXPECT_EQ(l.users, nullptr);
        for (int32_t i = 0; i < l.n_users; ++i) names->push_back(l.users[i]);
        // The names were copied into std::string above, so they outlive this release. It also runs
        // when no lock was found, and users must be null afterwards in both cases.
        db__lock_free_lock_info<S>(this->h(), &l);
        EXPECT_EQ(l.users, nullptr);
        return got == 1;
    }
    typename S::OBJ_LOCK_t record(tbs_dbid_t obj) {
        typename S::OBJ_LOCK_t r{};
        // The lookup makes the record current and the read then takes the current record, so the
        // order matters.
        EXPECT_EQ(d_lookup_key(S::OBJ_LOCK_F::dbid, &obj, this->task(), -1), 0);
        EXPECT_EQ(d_read_record(&r, this->task(), -1), 0);
        return r;
    }
    int32_t check(std::vector<tbs_dbid_t> objs) {
        int32_t r = -1;
        EXPECT_EQ(run([&] { r = db__lock_check_locks<S>(this->h(), objs.data(), int32_t(objs.size())); }), 0);
        return r;
    }
};
TYPED_TEST_SUITE(ObjLocks, DbSchemas);

TYPED_TEST(ObjLocks, ALockKeepsItsExemptNamesInOrderAndTheFlagsWord) {
    std::vector<std::string> names;
    int32_t flags = 0;
    // "zoe" before "adam" would expose a sorted list, the 200-character name a truncated one, and
    // the wide flags value a word cut to its low bits.
    this->lock(7, {"zoe", "adam", std::string(200, 'n')}, 0x7ffffff2);
    ASSERT_TRUE(this->info(7, &names, &flags));
    EXPECT_EQ(names, (std::vector<std::string>{"zoe", "adam", std::string(200, 'n')}));
    EXPECT_EQ(flags, 0x7ffffff2);
    EXPECT_FALSE(this->info(8, &names, &flags));
    // The vector held three names from the previous call. The helper clears it and adds n_users
    // names, so this shows that a missing lock reports a count of zero.
    EXPECT_TRUE(names.empty());
}

TYPED_TEST(ObjLocks, AnEmptyExemptListIsListIdZero) {
    this->lock(5, {}, 2);
    // No string is stored for an empty list, yet the object is still locked, as the read below
    // shows.
    EXPECT_EQ(this->record(5).exempt, 0u);
    std::vector<std::string> names{"x"};
    int32_t flags = 0;
    ASSERT_TRUE(this->info(5, &names, &flags));
    EXPECT_TRUE(names.empty());
    EXPECT_EQ(flags, 2);
    EXPECT_EQ(this->run([&] { db__lock_delete_lock<TypeParam>(this->h(), 5); }), 0);
    EXPECT_FALSE(this->info(5, &names, &flags));
}

TYPED_TEST(ObjLocks, EqualListsShareOneStringThatOutlivesOneDelete) {
    this->lock(10, {"ann", "bob"});
    this->lock(11, {"ann", "bob"});
    // The list text is stored once, so both lock records carry the same string id.
    EXPECT_EQ(this->record(10).exempt, this->record(11).exempt);
    EXPECT_EQ(this->run([&] { db__lock_delete_lock<TypeParam>(this->h(), 10); }), 0);
    std::vector<std::string> names;
    int32_t flags = 0;
    EXPECT_FALSE(this->info(10, &names, &flags));
    ASSERT_TRUE(this->info(11, &names, &flags));
    EXPECT_EQ(names, (std::vector<std::string>{"ann", "bob"}));
    // The last delete drops every string of the lock.
    db__str_id_t list = this->record(11).exempt;
    EXPECT_EQ(this->run([&] { db__lock_delete_lock<TypeParam>(this->h(), 11); }), 0);
    // Starting from 1 means the 0 expected below has to come from the call.
    db__str_id_t found = 1;
    EXPECT_EQ(this->run([&] { found = db__str_find_ascii_str<TypeParam>(this->h(), "ann"); }), 0);
    EXPECT_EQ(found, 0u);
    // The shared id was a real one, so the equality of the two records above was not just zero
    // matching zero.
    EXPECT_NE(list, 0u);
}

TYPED_TEST(ObjLocks, CheckStopsAtTheFirstLockedObject) {
    this->lock(3, {});
    EXPECT_EQ(this->check({1, 2, 3}), 1);
    EXPECT_EQ(this->check({1, 2}), 0);
    EXPECT_EQ(this->check({}), 0);
    // A dbid that names no object counts as unlocked.
    EXPECT_EQ(this->check({0x1fffffff, 0x20000001}), 0);
}

// A second lock and the deletion of a missing one are refused with message
// 24; the update that tried cannot commit.
TYPED_TEST(ObjLocks, ASecondLockAndAMissingDeleteAreRefused) {
    this->lock(4, {"a"});
    exempt_list l({"b"});
    std::string err;
    EXPECT_EQ(this->run([&] { db__lock_set_lock<TypeParam>(this->h(), 4, &l.info, 0); }, &err), 1);
    EXPECT_NE(err.find("Internal error in \"lib/db/db__lock\""), std::string::npos) << err;
    EXPECT_EQ(this->run([&] { db__lock_delete_lock<TypeParam>(this->h(), 9); }, &err), 1);
    EXPECT_NE(err.find("Internal error in \"lib/db/db__lock\""), std::string::npos) << err;
    exempt_list bad({});
    // A negative user count is refused like the two cases above, before any lock on object 6 can
    // be relied on.
    bad.info.n_users = -1;
    EXPECT_EQ(this->run([&] { db__lock_set_lock<TypeParam>(this->h(), 6, &bad.info, 0); }), 1);
    // The failed calls make the end of the transaction return 1, and the valid lock on object 4
    // from the same transaction is lost with them.
    EXPECT_EQ(db_end_trans(this->h()), 1);
    // TearDown expects a transaction that ends with 0, and the check below needs one to see what
    // was really committed.
    EXPECT_EQ(db_start_trans(this->h(), 2, 1), 0);
    EXPECT_EQ(this->check({4}), 0) << "the refused update was committed";
}

// The listing in dbid order across batches, resuming after a lock deleted
// between two batches.
TYPED_TEST(ObjLocks, TheListingResumesInDbidOrder) {
    // The locks are set out of order, so a listing in order of creation would fail the comparisons
    // below.
    for (tbs_dbid_t d : {40u, 10u, 30u, 20u, 50u}) this->lock(d, {});
    db__cursor_t *c = nullptr;
    tbs_dbid_t out[2];
    int32_t n = -1;
    std::vector<tbs_dbid_t> seen;
    // The cursor c carries the position from one batch to the next. Five locks in batches of two
    // come as 2, 2 and 1, and the cursor is null only after the short last batch.
    auto batch = [&] {
        ASSERT_EQ(this->run([&] { db__lock_next_locks<TypeParam>(this->h(), &c, 2, out, &n); }), 0);
        seen.insert(seen.end(), out, out + n);
    };
    batch();
    EXPECT_EQ(seen, (std::vector<tbs_dbid_t>{10, 20}));
    ASSERT_NE(c, nullptr);
    // The last one returned goes away: the walk goes on after it.
    EXPECT_EQ(this->run([&] { db__lock_delete_lock<TypeParam>(this->h(), 20); }), 0);
    batch();
    EXPECT_EQ(seen, (std::vector<tbs_dbid_t>{10, 20, 30, 40}));
    ASSERT_NE(c, nullptr);
    batch();
    EXPECT_EQ(seen, (std::vector<tbs_dbid_t>{10, 20, 30, 40, 50}));
    EXPECT_EQ(c, nullptr);
}

// ---- the area-lock request ----

template <class S>
class AreaRequest : public DbApiTest<S> {};
TYPED_TEST_SUITE(AreaRequest, DbSchemas);

TYPED_TEST(AreaRequest, EachTimedOutTryPrints90) {
    db_handle_t *h = this->h();
    db_test::holder other;
    other.hold(this->dir_, TypeParam::schema, 2, 2);
    // The warden must have answered before the request is made, because the request below depends
    // on its tries timing out.
    ASSERT_EQ(db_test::warden().command("expire 2"), "ok");
    int32_t got = -1;
    std::string err = stderr_of([&] {
        EXPECT_EQ(call([&] { got = db__lock_area<TypeParam>(h, 2, 'r', 2); }), 0);
    });
    // Not getting the area is an ordinary outcome: the call itself ends with 0 and only its return
    // value says that nothing was granted.
    EXPECT_EQ(got, 0);
    const std::string m = msg(90, this->dir_.c_str());
    size_t first = err.find(m);
    ASSERT_NE(first, std::string::npos) << err;
    // The second search starts behind the first match, so one printed message cannot be counted
    // twice. Two tries were asked for, so two messages are needed.
    EXPECT_NE(err.find(m, first + m.size()), std::string::npos) << err;
    // Area 1 is not the holder's: granted at once.
    EXPECT_EQ(call([&] { got = db__lock_area<TypeParam>(h, 1, 'r', 1); }), 0);
    EXPECT_EQ(got, 1);
    EXPECT_EQ(d_free_all_locks(this->task()), 0);
    other.release();
    // This is the area that was refused before, now with a single try. Only the holder's release
    // has changed.
    EXPECT_EQ(call([&] { got = db__lock_area<TypeParam>(h, 2, 'r', 1); }), 0);
    EXPECT_EQ(got, 1);
    EXPECT_EQ(d_free_all_locks(this->task()), 0);
}

}  // namespace
