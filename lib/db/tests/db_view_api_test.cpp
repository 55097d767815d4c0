// The exported view, pool and element-info calls over both schemas: the
// three-call view create, lookups that give 2, texts that do not fit, view
// db objects, pools set, read and freed (also outside a transaction and
// after the deadman), what a pool stores, and the element's info words and
// crde references with their missing dbids.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "lib/db/api/db1.h"
#include "lib/db/api/db4.h"
#include "lib/db/core/db__container.h"
#include "lib/db/core/db__do.h"
#include "lib/db/api/db_trans.h"
#include "lib/db/engine/dbe_key.h"
#include "lib/db/engine/dbe_record.h"
#include "lib/db/tests/support/db_api_support.h"

namespace {

using db_test::stderr_of;

// The mtype decides which calls accept an object. A kPool object, for example, has a dbid but no
// element record, which the last test uses for a reference that cannot be followed.
constexpr vob_mtype_t kElem = 5, kDo = 9, kPool = 12, kViewDb = 25;

// Only time_low varies, so each object made within a test needs a serial of its own to get a
// distinct oid.
tbs_oid_t oid(uint32_t serial) {
    tbs_oid_t o{};
    o.time_low = serial;
    o.time_mid = 0x23;
    o.node[1] = 0x6c;
    return o;
}
// The same number gives the same uuid again, which lets a test create a view twice or ask for one
// that was never stored.
tbs_uuid_t uuid(uint32_t n) {
    tbs_uuid_t u{};
    u.time_low = n;
    u.node[4] = 0x19;
    return u;
}

template <class S>
class ViewApi : public DbApiTest<S> {
protected:
    // Creates an object and returns its dbid. The tests call it inside a transaction started with
    // 2, and name may be null.
    tbs_dbid_t make(vob_mtype_t mtype, const char *name, uint32_t serial) {
        tbs_dbid_t d = 0;
        tbs_oid_t o = oid(serial);
        EXPECT_EQ(db_obj_create(this->h(), &o, mtype, name, 0, 0, nullptr, &d), 0);
        return d;
    }
    // Reads a view's two texts. The read leaves a transaction open, so the caller has to end it.
    std::pair<std::string, std::string> texts(tbs_dbid_t view) {
        char t1[64], t2[64];
        tbs_uuid_t u{};
        EXPECT_EQ(db_view_get(this->h(), view, &u, sizeof t1, t1, sizeof t2, t2), 0);
        return {t1, t2};
    }
};
TYPED_TEST_SUITE(ViewApi, DbSchemas);

TYPED_TEST(ViewApi, ACreateOfAKnownUuidReplacesOnlyDifferentTexts) {
    db_handle_t *h = this->h();
    const tbs_uuid_t u = uuid(1);
    tbs_dbid_t v = 0, again = 0;
    int32_t created = -1;
    ASSERT_EQ(db_start_trans(h, 2, 1), 0);
    ASSERT_EQ(db_view_create(h, &u, "host:/views/a.vws", "a", &v, &created), 0);
    EXPECT_EQ(created, 1);
    ASSERT_EQ(db_view_create(h, &u, "host:/views/a.vws", "a", &again, &created), 0);
    EXPECT_EQ(created, 0);
    EXPECT_EQ(again, v);
    // The stored text is a prefix of this one, so a comparison over the stored length alone would
    // miss the change.
    ASSERT_EQ(db_view_create(h, &u, "host:/views/a.vws.long", "a", &again, &created), 0);
    EXPECT_EQ(created, 0);
    EXPECT_EQ(again, v);
    // A shorter text than the stored one is a change too.
    ASSERT_EQ(db_view_create(h, &u, "host:/v", "a", &again, &created), 0);
    EXPECT_EQ(created, 0);
    ASSERT_EQ(db_end_trans(h), 0);
    EXPECT_EQ(this->texts(v), std::make_pair(std::string("host:/v"), std::string("a")));

    tbs_dbid_t found = 99;
    EXPECT_EQ(db_view_find(h, &u, &found), 0);
    EXPECT_EQ(found, v);
    const tbs_uuid_t unknown = uuid(7);
    // found held v from the lookup before, so the 0 below shows that a miss clears the output.
    EXPECT_EQ(db_view_find(h, &unknown, &found), 2);
    EXPECT_EQ(found, 0u);
    char small[4], big[64];
    tbs_uuid_t got{};
    // Four bytes are too few for "host:/v", which gives 14, but the uuid is still returned.
    EXPECT_EQ(db_view_get(h, v, &got, sizeof small, small, sizeof big, big), 14);
    EXPECT_TRUE(tbs_uuid_eq(&got, &u));
    // A view asked for by dbid must exist, so this is 8 and not the 2 of the uuid lookup.
    EXPECT_EQ(db_view_get(h, v + 1000, &got, sizeof big, big, sizeof big, big), 8);
    auto all = this->iterate(1, [&](int32_t *it, int32_t m, tbs_dbid_t *o, int32_t *n) {
        return db_next_views(h, nullptr, nullptr, it, m, o, n);
    });
    EXPECT_EQ(all, std::vector<tbs_dbid_t>{v});
    EXPECT_EQ(db_end_trans(h), 0);
}

TYPED_TEST(ViewApi, ViewDbObjectsNameTheirView) {
    db_handle_t *h = this->h();
    ASSERT_EQ(db_start_trans(h, 2, 1), 0);
    tbs_dbid_t obj = this->make(kViewDb, nullptr, 5);
    ASSERT_EQ(db_end_trans(h), 0);
    char t1[16] = "keep", t2[16] = "keep";
    // The object has no view until its info is set. Reading it then succeeds and leaves the
    // buffers untouched.
    EXPECT_EQ(db_view_db_get_info(h, obj, sizeof t1, t1, sizeof t2, t2), 0);
    EXPECT_STREQ(t1, "keep");
    // Ends the transaction that the read opened before one for writing is started.
    ASSERT_EQ(db_end_trans(h), 0);
    ASSERT_EQ(db_start_trans(h, 2, 1), 0);
    ASSERT_EQ(db_view_db_set_info(h, obj, "host:/x", "x"), 0);
    ASSERT_EQ(db_end_trans(h), 0);
    EXPECT_EQ(db_view_db_get_info(h, obj, sizeof t1, t1, sizeof t2, t2), 0);
    EXPECT_STREQ(t1, "host:/x");
    EXPECT_STREQ(t2, "x");
    // "host:/x" needs 8 bytes with its terminator, so 3 are too few.
    EXPECT_EQ(db_view_db_get_info(h, obj, 3, t1, sizeof t2, t2), 14);
    ASSERT_EQ(db_end_trans(h), 0);
}

TYPED_TEST(ViewApi, PoolInfoIsFreedWithoutATransactionAndAfterTheDeadman) {
    db_handle_t *h = this->h();
    ASSERT_EQ(db_start_trans(h, 2, 1), 0);
    tbs_dbid_t p = this->make(kPool, "sdft", 5);
    char name[] = "/vobstore/pools/sdft";
    const vob_pool_info_t set{1, 2, 3, 4, name};
    ASSERT_EQ(db_pool_set_info(h, p, &set), 0);
    ASSERT_EQ(db_end_trans(h), 0);

    vob_pool_info_t info{};
    ASSERT_EQ(db_pool_get_info(h, p, &info), 0);
    EXPECT_EQ(info.int3, 4);
    EXPECT_STREQ(info.name, name);
    ASSERT_EQ(db_end_trans(h), 0);
    // No transaction is open at this point. The call also sets name to null, so the struct no
    // longer points at freed memory.
    EXPECT_EQ(db_pool_free_info(h, &info), 0);
    EXPECT_EQ(info.name, nullptr);

    db_test::fake_clock clock;
    ASSERT_EQ(db_pool_get_info(h, p, &info), 0);
    // After 60 seconds on the fake clock the deadman has fired, seen as a countdown of -1. Its
    // output is captured here.
    stderr_of([&] { clock.run_seconds(60); });
    ASSERT_EQ(h->deadman_countdown, -1);
    vob_pool_info_t other{};
    // Until db_end_trans is called, reads are refused with 1; freeing still works because it needs
    // no transaction.
    EXPECT_EQ(db_pool_get_info(h, p, &other), 1);
    EXPECT_EQ(db_pool_free_info(h, &info), 0);
    EXPECT_EQ(info.name, nullptr);
    EXPECT_EQ(db_end_trans(h), 0);
    // The handle is usable again after the end: the answer is 8 for the missing pool, no longer 1.
    EXPECT_EQ(db_pool_get_info(h, p + 1000, &other), 8);
    EXPECT_EQ(db_end_trans(h), 0);
}

TYPED_TEST(ViewApi, APoolListsWhatItStores) {
    using S = TypeParam;
    db_handle_t *h = this->h();
    ASSERT_EQ(db_start_trans(h, 2, 1), 0);
    tbs_dbid_t p = this->make(kPool, "ddft", 5), other = this->make(kPool, "other", 6);
    tbs_dbid_t e1 = this->make(kElem, nullptr, 10), e2 = this->make(kElem, nullptr, 11);
    tbs_dbid_t e3 = this->make(kElem, nullptr, 12);
    // One array serves two elements through the count: e1 takes all three words, e3 only {0, p}.
    // Both are stored in p, while e2 below names only the other pool.
    const tbs_dbid_t words[3] = {0, p, other};
    ASSERT_EQ(db_elem_set_info(h, e1, words, 3), 0);
    ASSERT_EQ(db_elem_set_info(h, e3, words, 2), 0);
    const tbs_dbid_t others[2] = {0, other};
    ASSERT_EQ(db_elem_set_info(h, e2, others, 2), 0);
    std::vector<tbs_dbid_t> dos;
    for (uint32_t n = 0; n < 3; ++n) {
        tbs_dbid_t d = this->make(kDo, nullptr, 20 + n);
        dos.push_back(d);
        const tbs_dbid_t dir = 0x100;
        const char *leaf = "x.o";
        ASSERT_EQ(db_test::call([&] {
            std::string path = "/pools/ddft/" + std::to_string(n);
            tbs_dbid_t c = db__container_store_container<S>(h, path.c_str());
            // Object 1 goes to the other pool, so p keeps objects 0 and 2.
            db__do_set_info<S>(h, d, &dir, &leaf, 1, 1, c, n == 1 ? other : p, 0);
        }), 0);
    }
    ASSERT_EQ(db_end_trans(h), 0);
    auto elems = this->iterate(1, [&](int32_t *it, int32_t m, tbs_dbid_t *o, int32_t *n) {
        return db_pool_next_elems(h, p, it, m, o, n);
    });
    // Order is part of the check: elements come in the order they were made, derived objects below
    // with the latest first.
    EXPECT_EQ(elems, (std::vector<tbs_dbid_t>{e1, e3}));
    auto stored = this->iterate(1, [&](int32_t *it, int32_t m, tbs_dbid_t *o, int32_t *n) {
        return db_pool_next_dos(h, p, it, m, o, n);
    });
    EXPECT_EQ(stored, (std::vector<tbs_dbid_t>{dos[2], dos[0]}));
    EXPECT_EQ(db_end_trans(h), 0);
}

TYPED_TEST(ViewApi, ElementInfoAndCrdeReferences) {
    db_handle_t *h = this->h();
    ASSERT_EQ(db_start_trans(h, 2, 1), 0);
    tbs_dbid_t e = this->make(kElem, nullptr, 10), crde = this->make(kElem, nullptr, 11);
    tbs_dbid_t p = this->make(kPool, "sdft", 12), obj = this->make(kPool, "not-an-element", 13);
    // The pools of the list are not looked up: only the element decides.
    const tbs_dbid_t words[2] = {0, 0x1ffffff0};
    EXPECT_EQ(db_elem_set_info(h, 0x1ffffff1, words, 2), 8);
    EXPECT_EQ(db_elem_set_info(h, e, words, 2), 0);
    // A repeated pool is kept and not merged, so the count read back is 3.
    const tbs_dbid_t pools[3] = {0, p, p};
    EXPECT_EQ(db_elem_set_info(h, e, pools, 3), 0);
    ASSERT_EQ(db_end_trans(h), 0);

    tbs_dbid_t got[4] = {9, 9, 9, 9};
    int32_t count = -1;
    // With room for 2, the call writes two words but reports the full count of 3, and got[2] keeps
    // its 9.
    EXPECT_EQ(db_elem_get_info(h, e, 2, got, &count), 0);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(got[0], 0u);
    EXPECT_EQ(got[1], p);
    EXPECT_EQ(got[2], 9u);
    tbs_dbid_t c1 = 9, c2 = 9;
    EXPECT_EQ(db_elem_get_crde(h, e, &c1, &c2), 0);
    EXPECT_EQ(c1, 0u);
    EXPECT_EQ(c2, 0u);
    ASSERT_EQ(db_end_trans(h), 0);

    ASSERT_EQ(db_start_trans(h, 2, 1), 0);
    EXPECT_EQ(db_elem_set_crde(h, crde, e), 0);
    EXPECT_EQ(db_elem_set_crde(h, e, crde), 0);
    ASSERT_EQ(db_end_trans(h), 0);
    // The two elements refer to each other. The first output is e's reference, the second the
    // reference of that one, which leads back to e.
    EXPECT_EQ(db_elem_get_crde(h, e, &c1, &c2), 0);
    EXPECT_EQ(c1, crde);
    EXPECT_EQ(c2, e);
    ASSERT_EQ(db_end_trans(h), 0);
    // A reference that names no element record is the database's own
    // missing dbid: 1, not 8.
    ASSERT_EQ(db_start_trans(h, 2, 1), 0);
    // Setting the reference does not check that obj is an element; this shows only when the
    // reference is read.
    EXPECT_EQ(db_elem_set_crde(h, e, obj), 0);
    ASSERT_EQ(db_end_trans(h), 0);
    std::string err = stderr_of([&] { EXPECT_EQ(db_elem_get_crde(h, e, &c1, &c2), 1); });
    EXPECT_NE(err.find(std::to_string(obj)), std::string::npos) << err;
    db_end_trans(h);
}

}  // namespace
