// Configuration records over both schemas: the unreferenced list through a
// record's life (new, referenced, stranded, refused), creates for linked
// derived objects, the sweep of unreferenced records by count, view and
// sub-record, removal by view in batches, lookups by derived object, the
// parts read back, bodies and views replaced, and damaged stored sizes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lib/db/cm/db__cr.h"
#include "lib/db/core/db__misc.h"
#include "lib/db/core/db__view.h"
#include "lib/db/engine/dbe_key.h"
#include "lib/db/engine/dbe_set.h"
#include "lib/db/tests/support/db_ref_support.h"

namespace {

// Both uses of a stranded record, adding a reference and reading it, must print this text, so the
// test can tell that refusal from any other failure that also gives 1.
constexpr char kBadCr[] = "Bad config-rec: See bug #27932";

// The shift leaves the low four bits of time_low at 0: do_oid(1) has 0x10 there. A test can set
// one of those bits to get a different oid that no other serial produces.
tbs_oid_t do_oid(uint32_t n) {
    tbs_oid_t o{};
    o.time_low = n << 4;
    o.time_mid = 0x22;
    o.node[1] = 0x77;
    return o;
}

// Fixture run once for each schema S. Most helpers make their call through run, which gives 0 when
// the call completes and 1 when it is refused, and they expect 0 themselves. A test that provokes
// a refusal calls run directly or uses the result of add_ref or drop_ref.
template <class S>
class Cr : public RefTest<S> {
protected:
    // The base class depends on S, so a bare h() in the helpers would not be looked up there; this
    // forwarder makes the name visible.
    db_handle_t *h() { return ObjTest<S>::h(); }
    // A new record of one derived object (serial n) with a body, or of the
    // view when one is given.
    tbs_dbid_t create(uint32_t n, tbs_dbid_t view = 0, std::vector<tbs_dbid_t> subs = {},
                      std::vector<db__cr_item_t> items = {}) {
        tbs_oid_t o = do_oid(n);
        // The last byte is the serial, so bodies differ between records: create(2) stores
        // "body\x02", five bytes.
        unsigned char bytes[] = {'b', 'o', 'd', 'y', uint8_t(n)};
        tbs_cr_compressed_t body{1, sizeof bytes, bytes};
        tbs_dbid_t d = 0;
        int32_t r = -1;
        EXPECT_EQ(this->run([&] {
            // Exactly one of view and body may be given, so the body is passed only when view is
            // 0. The two shopping values follow the serial: n = 2 stores 12 and 102.
            r = db__cr_create_cr<S>(h(), view, 0, view ? nullptr : &body, 1, &o, int32_t(subs.size()),
                                    subs.data(), 10 + n, 100 + n, int32_t(items.size()), items.data(), &d);
        }), 0);
        // Checked apart from run's result because a create for an oid already linked completes
        // normally and reports it only through r. A test must therefore not reuse a serial that is
        // still linked.
        EXPECT_EQ(r, 0);
        return d;
    }
    // The uuid comes from n, so different numbers give different views although host path and name
    // are the same. Nothing refers to the new view until a record is created or set with it.
    tbs_dbid_t view(uint32_t n) {
        tbs_uuid_t u{};
        u.time_low = n;
        u.node[2] = 0x31;
        tbs_dbid_t v = 0;
        EXPECT_EQ(this->run([&] { v = db__view_create_view<S>(h(), &u, "host:/v", "v"); }), 0);
        return v;
    }
    int32_t refs(tbs_dbid_t cr) {
        // The qualification is needed: this one-argument refs hides the base's three-argument one.
        return RefTest<S>::refs(S::CONFIG_REC_F::dbid, S::CONFIG_REC_F::ref_count, cr);
    }
    // The size of the unreferenced list.
    int32_t unreferenced() {
        int32_t deleted = -1, remaining = -1;
        // A maximum of 0 deletes nothing, and with view 0 and age 0 nothing is filtered out, so
        // remaining is the length of the whole list.
        EXPECT_EQ(this->run([&] { db__cr_delete_stranded_crs<S>(h(), 0, 0, 0, &deleted, &remaining); }), 0);
        EXPECT_EQ(deleted, 0);
        return remaining;
    }
    bool listed(tbs_dbid_t cr) {
        // The membership test names no record; it works on the one this lookup has just made
        // current, so no other lookup may come between the two.
        EXPECT_EQ(d_lookup_key(S::CONFIG_REC_F::dbid, &cr, this->task(), -1), 0);
        return d_test_connected(S::SET_STRANDED_CRS, this->task(), -1) == 0;
    }
    int add_ref(tbs_dbid_t cr, std::string *err = nullptr) {
        std::string e;
        int r = this->run([&] { db__cr_add_ref<S>(h(), cr); }, &e);
        // Passing err hands the judgement to the caller; without it a refusal fails the test here.
        // drop_ref has no such check, so its callers must look at the result.
        if (err) *err = e;
        else EXPECT_EQ(r, 0) << e;
        return r;
    }
    int drop_ref(tbs_dbid_t cr, std::string *err = nullptr) {
        return this->run([&] { db__cr_drop_ref<S>(h(), cr); }, err);
    }
    tbs_dbid_t find(uint32_t n) {
        tbs_oid_t o = do_oid(n);
        // Starts at a value that is neither 0 nor a likely dbid, so a written 0, meaning no
        // record, differs from an untouched variable.
        tbs_dbid_t d = 99;
        EXPECT_EQ(this->run([&] { d = db__cr_find_do_cr<S>(h(), &o); }), 0);
        return d;
    }
    // The maximum comes before the age here, while the library call takes the age first; swapping
    // them compiles without a warning because both are int32_t.
    std::pair<int32_t, int32_t> sweep(tbs_dbid_t view, int32_t max, int32_t min_age = 0) {
        int32_t deleted = -1, remaining = -1;
        EXPECT_EQ(this->run([&] {
            db__cr_delete_stranded_crs<S>(h(), view, min_age, max, &deleted, &remaining);
        }), 0);
        return {deleted, remaining};
    }
    bool exists(tbs_dbid_t cr) {
        return d_lookup_key(S::CONFIG_REC_F::dbid, &cr, this->task(), -1) == 0;
    }
    // Stored damage: one field of the record rewritten.
    void poke(tbs_dbid_t cr, int32_t field, int32_t value) {
        // The lookup makes the record current and the write then changes that record's field. Both
        // bypass the cr functions, so no count or length is checked on the way in. A failed ASSERT
        // leaves only this helper, not the test.
        ASSERT_EQ(d_lookup_key(S::CONFIG_REC_F::dbid, &cr, this->task(), -1), 0);
        ASSERT_EQ(d_write_field(field, &value, this->task(), -1), 0);
    }
};
TYPED_TEST_SUITE(Cr, DbSchemas);

TYPED_TEST(Cr, ARecordLeavesTheListAtItsFirstReferenceAndComesBackStranded) {
    using S = TypeParam;
    tbs_dbid_t cr = this->create(1);
    EXPECT_EQ(this->refs(cr), 0);
    EXPECT_TRUE(this->listed(cr));
    EXPECT_EQ(this->unreferenced(), 1);
    EXPECT_EQ(this->find(1), cr);

    EXPECT_EQ(this->add_ref(cr), 0);
    EXPECT_EQ(this->add_ref(cr), 0);
    EXPECT_EQ(this->refs(cr), 2);
    EXPECT_FALSE(this->listed(cr));
    // 2 to 1: a record that is still referenced must stay off the list.
    EXPECT_EQ(this->drop_ref(cr), 0);
    EXPECT_FALSE(this->listed(cr));

    // 1 to 0 puts the record back on the list and also removes its derived object links. A count
    // of 0 therefore covers two states: a new record can still be found by its oid, a stranded one
    // cannot.
    EXPECT_EQ(this->drop_ref(cr), 0);
    EXPECT_EQ(this->refs(cr), 0);
    EXPECT_TRUE(this->listed(cr));
    EXPECT_EQ(this->count(S::CR_DO_LINK), 0);
    EXPECT_EQ(this->find(1), 0u);

    std::string err;
    // Stranding is final: unlike a new record with the same count of 0, this one cannot be
    // referenced again.
    EXPECT_EQ(this->add_ref(cr, &err), 1);
    EXPECT_NE(err.find(kBadCr), std::string::npos) << err;
    EXPECT_EQ(this->run([&] {
        tbs_dbid_t view = 0;
        db__cr_get_cr<S>(this->h(), cr, &view, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                         nullptr, nullptr, nullptr);
    }, &err), 1);
    EXPECT_NE(err.find(kBadCr), std::string::npos) << err;
    // A drop below 0 is refused too.
    EXPECT_EQ(this->drop_ref(cr), 1);
}

TYPED_TEST(Cr, ACreateForALinkedDerivedObjectMakesNothing) {
    using S = TypeParam;
    tbs_dbid_t first = this->create(1);
    const int strings = this->strings(), records = this->count(S::CONFIG_REC),
              links = this->count(S::CR_DO_LINK);
    // In {2, 1} the free oid comes first, so a create that linked oids one by one before noticing
    // the conflict would leave oid 2 linked; find(2) below would show it.
    for (std::vector<uint32_t> dos : {std::vector<uint32_t>{1}, {2, 1}}) {
        std::vector<tbs_oid_t> oids;
        for (uint32_t n : dos) oids.push_back(do_oid(n));
        db__cr_item_t item{1, 2};
        tbs_dbid_t d = 99;
        int32_t r = -1;
        EXPECT_EQ(this->run([&] {
            // A sub-record and an item are passed so that a partial create would leave traces: a
            // reference on first, or a new string.
            r = db__cr_create_cr<S>(this->h(), 0, 0, nullptr, int32_t(oids.size()), oids.data(), 1,
                                    &first, 1, 2, 1, &item, &d);
        }), 0);
        // An oid already linked is an ordinary result, not a refusal: run gives 0 and the dbid is
        // set to 0.
        EXPECT_EQ(r, DB_CR_DO_LINKED);
        EXPECT_EQ(d, 0u);
    }
    EXPECT_EQ(this->strings(), strings);
    EXPECT_EQ(this->count(S::CONFIG_REC), records);
    EXPECT_EQ(this->count(S::CR_DO_LINK), links);
    EXPECT_EQ(this->refs(first), 0);
    EXPECT_EQ(this->find(2), 0u);
}

TYPED_TEST(Cr, ContractBreachesAreRefused) {
    using S = TypeParam;
    tbs_oid_t o = do_oid(1);
    unsigned char byte = 'x';
    tbs_cr_compressed_t body{1, 1, &byte};
    tbs_dbid_t v = this->view(1), d = 0;
    struct row {
        tbs_dbid_t view;
        const tbs_cr_compressed_t *body;
        int32_t dos, items;
    };
    // One breach a row: no derived object, a view together with a body, a negative item count.
    for (const row &r : {row{0, &body, 0, 0}, row{v, &body, 1, 0}, row{0, &body, 1, -1}}) {
        EXPECT_EQ(this->run([&] {
            db__cr_create_cr<S>(this->h(), r.view, 0, r.body, r.dos, &o, 0, nullptr, 1, 2, r.items,
                                nullptr, &d);
        }), 1);
    }
    // Also shows that the refused creates linked nothing, since this one uses the same oid and
    // must succeed.
    tbs_dbid_t cr = this->create(1);
    // Neither a view nor a body, then both: the same rule as at create.
    EXPECT_EQ(this->run([&] { db__cr_set_cr_data<S>(this->h(), cr, 0, nullptr); }), 1);
    EXPECT_EQ(this->run([&] { db__cr_set_cr_data<S>(this->h(), cr, v, &body); }), 1);
    EXPECT_EQ(this->run([&] { db__cr_add_do<S>(this->h(), cr, &o); }), 1);  // already linked
}

TYPED_TEST(Cr, TheSweepDeletesUpToItsMaximumAndOnlyTheViewsRecords) {
    using S = TypeParam;
    for (uint32_t n = 1; n <= 5; ++n) this->create(n);
    EXPECT_EQ(this->sweep(0, 3), std::make_pair(3, 2));
    EXPECT_EQ(this->count(S::CONFIG_REC), 2);

    tbs_dbid_t v1 = this->view(1), v2 = this->view(2);
    tbs_dbid_t a = this->create(11, v1), b = this->create(12, v1), c = this->create(13, v2);
    EXPECT_EQ(this->view_refs(v1), 2);
    // The view limits what is deleted, not what is counted: the 3 remaining are the two left from
    // the first sweep and c, which belongs to v2.
    EXPECT_EQ(this->sweep(v1, 10), std::make_pair(2, 3));
    EXPECT_FALSE(this->exists(a));
    EXPECT_FALSE(this->exists(b));
    EXPECT_TRUE(this->exists(c));
    EXPECT_EQ(this->view_refs(v2), 1);
    // The view's last reference went with its records.
    tbs_dbid_t gone = v1;
    EXPECT_NE(d_lookup_key(S::VIEW_F::dbid, &gone, this->task(), -1), 0);
    // Every unreferenced record is older than a day: stranding and
    // creation keep time 0.
    EXPECT_EQ(this->sweep(0, 10, 86400), std::make_pair(3, 0));
}

TYPED_TEST(Cr, DeletingARecordReleasesItsSubRecords) {
    tbs_dbid_t sub = this->create(1), shared = this->create(2);
    EXPECT_EQ(this->add_ref(shared), 0);
    // The new record takes a reference on both sub-records: sub goes from 0 to 1 and leaves the
    // list, shared from 1 to 2. Only top is then unreferenced.
    tbs_dbid_t top = this->create(3, 0, {sub, shared});
    EXPECT_EQ(this->refs(sub), 1);
    EXPECT_EQ(this->refs(shared), 2);
    EXPECT_FALSE(this->listed(sub));
    EXPECT_EQ(this->unreferenced(), 1);

    // Deleting top strands sub during the sweep itself, and remaining already counts it. The
    // maximum of 1 keeps the sweep from going on to delete sub as well.
    EXPECT_EQ(this->sweep(0, 1), std::make_pair(1, 1));
    EXPECT_FALSE(this->exists(top));
    EXPECT_TRUE(this->listed(sub));  // stranded in turn
    EXPECT_EQ(this->find(1), 0u);
    // The reference taken by hand is still there, so shared goes from 2 to 1 and keeps its link.
    EXPECT_EQ(this->refs(shared), 1);
    EXPECT_EQ(this->find(2), shared);
}

TYPED_TEST(Cr, RemovalByViewGoesInBatchesOf32) {
    using S = TypeParam;
    tbs_dbid_t v = this->view(1);
    tbs_dbid_t kept = this->create(1);
    for (uint32_t n = 0; n < 40; ++n) {
        tbs_dbid_t cr = this->create(100 + n, v);
        if (n % 3 == 0) {
            EXPECT_EQ(this->add_ref(cr), 0);  // referenced ones go too
        }
    }
    tbs_dbid_t other = this->create(2);
    // A null cursor starts the removal, and the same variable has to be passed back for each
    // further batch. It is null again once the view has no more records: 40 go as 32 and 8.
    db__cursor_t *c = nullptr;
    int32_t n = -1;
    ASSERT_EQ(this->run([&] { db__cr_remove_by_view<S>(this->h(), v, &c, &n); }), 0);
    EXPECT_EQ(n, 32);
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(this->run([&] { db__cr_remove_by_view<S>(this->h(), v, &c, &n); }), 0);
    EXPECT_EQ(n, 8);
    EXPECT_EQ(c, nullptr);
    EXPECT_EQ(this->count(S::CONFIG_REC), 2);
    EXPECT_TRUE(this->exists(kept));
    EXPECT_TRUE(this->exists(other));
    // The links went with the 40 records; those of kept and other, which have bodies and no view,
    // remain.
    EXPECT_EQ(this->count(S::CR_DO_LINK), 2);
}

TYPED_TEST(Cr, LookupsByDerivedObjectWriteZeroForNone) {
    using S = TypeParam;
    tbs_dbid_t a = this->create(1), b = this->create(3);
    tbs_oid_t o[3] = {do_oid(1), do_oid(2), do_oid(3)};
    const tbs_oid_t *ptrs[3] = {&o[0], &o[1], &o[2]};
    tbs_dbid_t got[3] = {7, 7, 7};
    int32_t count = 5;
    ASSERT_EQ(this->run([&] { db__cr_find_dos_crs<S>(this->h(), 3, ptrs, got, &count); }), 0);
    EXPECT_EQ(got[0], a);
    EXPECT_EQ(got[1], 0u);
    EXPECT_EQ(got[2], b);
    // The call adds the number of oids to the count instead of setting it: 5 + 3 = 8. A caller
    // wanting the plain number must start from 0.
    EXPECT_EQ(count, 8);
    // Oids that share a hash are told apart by their bytes.
    tbs_oid_t twin = do_oid(1);
    // Turns 0x10 into 0x11. The assertion on the next line guards the premise: should the hash
    // ever take in the low bits, the lookups below would no longer test a collision.
    twin.time_low |= 1;
    ASSERT_EQ(tbs_oid_to_hash32(&twin), tbs_oid_to_hash32(&o[0]));
    tbs_dbid_t none = 99;
    ASSERT_EQ(this->run([&] { none = db__cr_find_do_cr<S>(this->h(), &twin); }), 0);
    EXPECT_EQ(none, 0u);
    // The shared hash does not make the oid count as linked already, so the add goes through and
    // one record then holds both oids.
    ASSERT_EQ(this->run([&] { db__cr_add_do<S>(this->h(), a, &twin); }), 0);
    ASSERT_EQ(this->run([&] { none = db__cr_find_do_cr<S>(this->h(), &twin); }), 0);
    EXPECT_EQ(none, a);
}

TYPED_TEST(Cr, ThePartsReadBackAsStored) {
    using S = TypeParam;
    tbs_dbid_t sub = this->create(1);
    std::vector<db__cr_item_t> items = {{1, 2}, {3, 4}, {5, 6}};
    tbs_dbid_t cr = this->create(2, 0, {sub}, items);
    tbs_oid_t more = do_oid(3);
    ASSERT_EQ(this->run([&] { db__cr_add_do<S>(this->h(), cr, &more); }), 0);

    tbs_dbid_t view = 99;
    tbs_cr_compressed_t *body = nullptr;
    tbs_oid_t *dos = nullptr;
    tbs_dbid_t *subs = nullptr;
    db__cr_item_t *got = nullptr;
    int32_t ndos = -1, nsubs = -1, nitems = -1;
    uint32_t s1 = 0, s2 = 0;
    ASSERT_EQ(this->run([&] {
        db__cr_get_cr<S>(this->h(), cr, &view, &body, &dos, &ndos, &subs, &nsubs, &s1, &s2, &got, &nitems);
    }), 0);
    EXPECT_EQ(view, 0u);
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(body->format_version, 1);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(body->data), body->length), std::string("body\x02", 5));
    ASSERT_EQ(ndos, 2);
    tbs_oid_t first = do_oid(2);
    EXPECT_TRUE(tbs_oid_eq(&dos[0], &first));
    // An oid added later is read back after those given at the create.
    EXPECT_TRUE(tbs_oid_eq(&dos[1], &more));
    ASSERT_EQ(nsubs, 1);
    EXPECT_EQ(subs[0], sub);
    EXPECT_EQ(s1, 12u);
    EXPECT_EQ(s2, 102u);
    ASSERT_EQ(nitems, 3);
    EXPECT_EQ(got[2].hash1, 5u);
    EXPECT_EQ(got[2].hash2, 6u);
    // The arrays and the body handed out belong to the caller until this call; the view and the
    // two shopping values are plain copies and need no freeing.
    this->run([&] { db__cr_free_cr<S>(this->h(), body, dos, got, subs); });

    uint32_t a = 0, b = 0;
    db__str_id_t id = 0;
    int32_t n = 0;
    ASSERT_EQ(this->run([&] { db__cr_get_shopping_info<S>(this->h(), cr, &a, &b, &id, &n); }), 0);
    EXPECT_EQ(a, 12u);
    EXPECT_EQ(n, 3);
    EXPECT_NE(id, 0u);
    // An array without its count is a contract breach.
    EXPECT_EQ(this->run([&] {
        db__cr_get_cr<S>(this->h(), cr, nullptr, nullptr, &dos, nullptr, nullptr, nullptr, nullptr,
                         nullptr, nullptr, nullptr);
    }), 1);
}

TYPED_TEST(Cr, ABodyAndAViewReplaceEachOther) {
    using S = TypeParam;
    tbs_dbid_t v = this->view(1);
    tbs_dbid_t cr = this->create(1);
    ASSERT_EQ(this->run([&] { db__cr_set_cr_data<S>(this->h(), cr, v, nullptr); }), 0);
    EXPECT_EQ(this->view_refs(v), 1);
    tbs_dbid_t got = 0;
    // A non-null start value, never dereferenced, shows that the read writes null for a missing
    // body and does not just leave the pointer alone.
    tbs_cr_compressed_t *body = reinterpret_cast<tbs_cr_compressed_t *>(1);
    ASSERT_EQ(this->run([&] {
        db__cr_get_cr<S>(this->h(), cr, &got, &body, nullptr, nullptr, nullptr, nullptr, nullptr,
                         nullptr, nullptr, nullptr);
    }), 0);
    EXPECT_EQ(got, v);
    EXPECT_EQ(body, nullptr);
    // The old body went back to the string file's free space at the end.
    EXPECT_NE(this->h()->deferred_frees, nullptr);

    unsigned char bytes[300];
    std::memset(bytes, 'z', sizeof bytes);
    tbs_cr_compressed_t fresh{2, sizeof bytes, bytes};
    // Without this second reference, giving cr a body would drop the view's last one and delete
    // the view, and there would be no count to read below. With it the count goes from 2 to 1.
    tbs_dbid_t keep = this->create(2, v);  // keeps the view alive
    ASSERT_EQ(this->run([&] { db__cr_set_cr_data<S>(this->h(), cr, 0, &fresh); }), 0);
    EXPECT_EQ(this->view_refs(v), 1);
    ASSERT_EQ(this->run([&] {
        db__cr_get_cr<S>(this->h(), cr, &got, &body, nullptr, nullptr, nullptr, nullptr, nullptr,
                         nullptr, nullptr, nullptr);
    }), 0);
    EXPECT_EQ(got, 0u);
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(body->format_version, 2);
    EXPECT_EQ(body->length, 300u);
    EXPECT_EQ(body->data[299], 'z');
    this->run([&] { db__cr_free_cr<S>(this->h(), body, nullptr, nullptr, nullptr); });
    (void)keep;
}

TYPED_TEST(Cr, DamagedStoredSizesAreRefused) {
    using S = TypeParam;
    tbs_dbid_t sub = this->create(1);
    std::vector<db__cr_item_t> items = {{1, 2}};
    struct row {
        int32_t field, value;
    };
    // The record really holds one item, one sub-record, one derived object and a body of five
    // bytes. The rows claim too much or a negative size, and each must be refused, not used to
    // size or fill an array.
    for (row r : {row{S::CONFIG_REC_F::shop_count, 2}, row{S::CONFIG_REC_F::shop_count, -1},
                  row{S::CONFIG_REC_F::subrec_count, 0x40000000}, row{S::CONFIG_REC_F::do_count, 5},
                  row{S::CONFIG_REC_F::body_len, 1 << 30}, row{S::CONFIG_REC_F::body_len, -4}}) {
        // Records of earlier rows stay, so every row needs a serial of its own or the create would
        // find its oid linked. Rows on the same field differ in the low three bits of the value: 2
        // gives 2 and -1 gives 7, 1 << 30 gives 0 and -4 gives 4. Starting at 10 keeps clear of
        // sub's serial 1.
        tbs_dbid_t cr = this->create(10 + uint32_t(r.field % 100) * 10 + uint32_t(r.value & 7), 0, {sub}, items);
        this->poke(cr, r.field, r.value);
        tbs_cr_compressed_t *body = nullptr;
        tbs_oid_t *dos = nullptr;
        tbs_dbid_t *subs = nullptr;
        db__cr_item_t *got = nullptr;
        int32_t a = 0, b = 0, c = 0;
        std::string err;
        EXPECT_EQ(this->run([&] {
            db__cr_get_cr<S>(this->h(), cr, nullptr, &body, &dos, &a, &subs, &b, nullptr, nullptr, &got, &c);
        }, &err), 1) << r.field << " " << r.value;
        // Only one size is damaged, yet no part at all is handed out, so after a refusal the
        // caller has nothing to free.
        EXPECT_EQ(body, nullptr);
        EXPECT_EQ(dos, nullptr);
        EXPECT_EQ(subs, nullptr);
        EXPECT_EQ(got, nullptr);
    }
}

}  // namespace
