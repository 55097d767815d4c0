// Attribute types and values over both schemas: values of every value
// type on objects and versions, the inline and overflow parts of a raw
// value, the bytes holders, the searches by type and by value (hash
// collisions, a branch's newest version first, checkout placeholders left
// out), defaults, bounds and enumerations, and the deletes of an attribute
// type and of an object that carry values away.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "lib/db/core/db__attr.h"
#include "lib/db/core/db__bra.h"
#include "lib/db/core/db__ckout.h"
#include "lib/db/core/db__misc_common.h"
#include "lib/db/core/db__type.h"
#include "lib/db/core/db__ver.h"
#include "lib/db/core/db__view.h"
#include "lib/db/core/db__vob.h"
#include "lib/db/tests/support/db_obj_support.h"

namespace {

// Calls the internal db__attr functions directly on a test database of each schema and checks both
// their results and the raw records they leave. The fixture creates objects and attribute types,
// sets and reads values through run(), whose result is 0 for success and 1 for a refusal, and
// drives cursor listings to their end. Tests that need versions call tree() first, which fills the
// shared element, main branch and version list. Counts of records and strings taken before and
// after a step show whether anything was left behind. Holders made along the way stay on the
// handle until they are freed or the database is closed.
constexpr vob_mtype_t kVob = 1, kElem = 5, kVersion = 8, kBranch = 11, kElemType = 13,
                      kBranchType = 14, kAttrType = 15;

template <class S>
class Attr : public ObjTest<S> {
protected:
    db_handle_t *h() { return ObjTest<S>::h(); }
    // Goes up with each object made, and is also the source of generated names, so two unnamed
    // types do not collide.
    uint32_t serial_ = 100;
    tbs_dbid_t make(vob_mtype_t m, const char *name = nullptr, tbs_dbid_t type = 0) {
        return this->ObjTest<S>::make(m, name, serial_++, nullptr, type);
    }
    // A new attribute type of the value type.
    tbs_dbid_t attype(vob_vtype_t vtype, const char *name = nullptr) {
        // The name is built before make() raises the serial: with serial_ at 103 the type is
        // called "at103", and the next unnamed one gets a higher number.
        std::string n = name ? name : "at" + std::to_string(serial_);
        tbs_dbid_t at = make(kAttrType, n.c_str());
        // The flags value 7 is arbitrary but fixed; the restriction check in the bounds test reads
        // it back.
        EXPECT_EQ(this->run([&] { db__attr_set_info<S>(h(), at, vtype, 7); }), 0);
        return at;
    }
    // A value: the integer, or a holder of the bytes for types 4 and 5.
    db_attr_value_t bytes(const std::string &b) {
        db_attr_value_t v{};
        // The holder belongs to the handle and is not freed by set(). Tests that pass a temporary
        // value here leave the holder to the closing of the database.
        EXPECT_EQ(this->run([&] { v.holder = db__attr_create_bytes_value<S>(h(), b.data(), int32_t(b.size())); }), 0);
        return v;
    }
    // Copies the bytes into a string of its own, since the pointer received refers to memory that
    // the holder keeps.
    std::string text_of(const db_attr_value_t &v) {
        const void *p = nullptr;
        int32_t n = -1;
        EXPECT_EQ(this->run([&] { db__attr_get_bytes_value<S>(h(), v.holder, &p, &n); }), 0);
        // n stays -1 if the call fails, and the check keeps that from being used as a huge length.
        return n < 0 ? "" : std::string(static_cast<const char *>(p), size_t(n));
    }
    // Returns the status instead of asserting it, because some tests expect the set to be refused.
    int set(tbs_dbid_t obj, tbs_dbid_t at, const db_attr_value_t &v) {
        return this->run([&] { db__attr_set_obj_attr<S>(h(), obj, at, &v); });
    }
    // The object's value; r 0 when it has none.
    db_attr_value_t get(tbs_dbid_t obj, tbs_dbid_t at, int32_t *r = nullptr) {
        db_attr_value_t v{};
        // A missing value is not an error: the call succeeds and its result says 1 for found or 0
        // for absent. Tests that care pass r to see it.
        int32_t got = -1;
        EXPECT_EQ(this->run([&] { got = db__attr_get_obj_attr<S>(h(), obj, at, &v); }), 0);
        if (r) *r = got;
        return v;
    }
    // The record of the object's value of the type.
    typename S::ATTR_VALUE_t record(tbs_dbid_t obj, tbs_dbid_t at) {
        // The members have to stand in the order of the by_object key, object first and type
        // second, because the lookup takes the raw bytes of this struct.
        struct {
            tbs_dbid_t o, t;
        } k{obj, at};
        typename S::ATTR_VALUE_t r{};
        // The lookup makes the record current and the read fetches the current record, so the two
        // must stay together. A caller may then write the record back without another lookup.
        EXPECT_EQ(d_lookup_key(S::ATTR_VALUE_F::by_object, &k, this->task(), -1), 0);
        EXPECT_EQ(d_read_record(&r, this->task(), -1), 0);
        return r;
    }
    // The small default of two per call makes longer listings go through several calls, so
    // resuming a cursor is tested along with the results.
    template <class F>
    std::vector<tbs_dbid_t> all(F &&next, int32_t max = 2, int *calls = nullptr) {
        return this->listing(std::forward<F>(next), max, calls);
    }
    // Lists the objects that have a value of the type. Filter 0 means no filter, otherwise it is
    // an element or a branch; skip 1 leaves out checkout placeholders.
    std::vector<tbs_dbid_t> carrying(tbs_dbid_t at, tbs_dbid_t filter = 0, int32_t skip = 0) {
        return all([&](db__cursor_t **c, int32_t max, tbs_dbid_t *out, int32_t *n) {
            db__attr_next_objs<S>(h(), at, filter, skip, c, max, out, n);
        });
    }
    // The same listing narrowed to objects whose value equals v, with filter and skip meaning the
    // same.
    std::vector<tbs_dbid_t> with_value(tbs_dbid_t at, const db_attr_value_t &v, tbs_dbid_t filter = 0,
                                       int32_t skip = 0) {
        return all([&](db__cursor_t **c, int32_t max, tbs_dbid_t *out, int32_t *n) {
            db__attr_next_attr_value_objs<S>(h(), at, &v, filter, skip, c, max, out, n);
        });
    }
    // An element with a main branch and n versions appended.
    void tree(int n) {
        // The branch must be sprouted from the element before versions can be appended to it,
        // hence the order of the steps.
        tbs_dbid_t bt = make(kBranchType, ("main" + std::to_string(serial_)).c_str());
        E = make(kElem);
        M = make(kBranch, nullptr, bt);
        EXPECT_EQ(this->run([&] { db__bra_sprout_bra<S>(h(), M, E, 0); }), 0);
        // Times rise by a second per version, starting at 100, so vers runs from the oldest to the
        // newest.
        for (int i = 0; i < n; ++i) vers.push_back(append(make(kVersion), M, 100 + i));
    }
    tbs_dbid_t append(tbs_dbid_t v, tbs_dbid_t branch, int32_t sec) {
        const tbs_timeval_t t{sec, 0};
        EXPECT_EQ(this->run([&] { db__ver_append_ver_to_bra<S>(h(), v, branch, &t); }), 0);
        return v;
    }
    // Both stay 0 and vers stays empty until tree() has run.
    tbs_dbid_t E = 0, M = 0;
    std::vector<tbs_dbid_t> vers;
};
TYPED_TEST_SUITE(Attr, DbSchemas);

TYPED_TEST(Attr, AValueOfEachTypeRoundTripsOnAnObjectAndAVersion) {
    using S = TypeParam;
    this->tree(1);
    const tbs_dbid_t objects[] = {this->make(kElemType, "et"), this->vers[0]};
    // The explicit length keeps the zero byte and what follows it; the literal alone would be cut
    // to one byte.
    const std::string opaque("a\0b\xff", 4);
    for (tbs_dbid_t obj : objects) {
        SCOPED_TRACE(obj);
        db_attr_value_t in[5] = {};
        in[0].integer = -42;
        in[1].real = 2.5e-300;
        in[2].time = {1234567, 890};
        in[3] = this->bytes("a string");
        in[4] = this->bytes(opaque);
        // Value types run from 1 to 5 and index the inputs from 0, so type 4 uses in[3]. A new
        // attribute type is made for each one, so values do not replace one another.
        for (vob_vtype_t vt = 1; vt <= 5; ++vt) {
            tbs_dbid_t at = this->attype(vt);
            ASSERT_EQ(this->set(obj, at, in[vt - 1]), 0) << vt;
            int32_t found = -1;
            db_attr_value_t out = this->get(obj, at, &found);
            EXPECT_EQ(found, 1);
            switch (vt) {
            case 1: EXPECT_EQ(out.integer, -42); break;
            case 2: EXPECT_EQ(out.real, 2.5e-300); break;
            case 3: EXPECT_EQ(out.time.tv_sec, 1234567); EXPECT_EQ(out.time.tv_usec, 890); break;
            case 4: EXPECT_EQ(this->text_of(out), "a string"); break;
            case 5: EXPECT_EQ(this->text_of(out), opaque); break;
            }
            // Types 4 and 5 come back in a holder made by the read, so its id must differ from the
            // one that was passed in.
            if (vt >= 4) EXPECT_NE(out.holder, in[vt - 1].holder);
        }
    }
    tbs_dbid_t none = this->attype(1);
    int32_t found = -1;
    this->get(objects[0], none, &found);
    EXPECT_EQ(found, 0);
    int32_t r = -1;
    // Dropping a value the object does not have succeeds and reports 0, which matches the result
    // of reading it.
    ASSERT_EQ(this->run([&] { r = db__attr_drop_obj_attr<S>(this->h(), objects[0], none); }), 0);
    EXPECT_EQ(r, 0);
}

// 81 bytes fit the record; the 82nd goes to an overflow string, which a
// replacing value drops again.
TYPED_TEST(Attr, AStringOf82BytesOverflowsAndAReplacedValueDropsItsString) {
    tbs_dbid_t at = this->attype(4), obj = this->make(kElemType, "et");
    // Taken after the type and the object exist, so the strings for their names do not count as
    // overflow.
    const int before = this->strings();
    for (int len : {81, 82}) {
        std::string s(size_t(len), 'x');
        // A different last byte shows that the end of the value is kept. At length 82 it is the
        // very byte that no longer fits the record.
        s.back() = 'z';
        ASSERT_EQ(this->set(obj, at, this->bytes(s)), 0);
        EXPECT_EQ(this->text_of(this->get(obj, at)), s) << len;
        auto r = this->record(obj, at);
        EXPECT_EQ(r.size, len);
        EXPECT_EQ(r.overflow != 0, len == 82) << len;
        // The comparison adds 0 or 1: at 81 bytes the count is unchanged, at 82 there is one
        // string more.
        EXPECT_EQ(this->strings(), before + (len == 82)) << len;
    }
    ASSERT_EQ(this->set(obj, at, this->bytes("short")), 0);
    EXPECT_EQ(this->strings(), before);
    // Three sets on the same object and type leave one record, since a new value replaces the old
    // one.
    EXPECT_EQ(this->count(TypeParam::ATTR_VALUE), 1);
}

TYPED_TEST(Attr, EveryReadMakesAHolderOfItsOwnUntilItIsFreed) {
    using S = TypeParam;
    tbs_dbid_t at = this->attype(5), obj = this->make(kElemType, "et");
    ASSERT_EQ(this->set(obj, at, this->bytes("bytes")), 0);
    db_attr_value_t a = this->get(obj, at), b = this->get(obj, at);
    EXPECT_NE(a.holder, b.holder);
    ASSERT_EQ(this->run([&] { db__attr_free_bytes_value<S>(this->h(), &a.holder); }), 0);
    // The free clears the caller's id, so using the variable again means no holder instead of a
    // stale one.
    EXPECT_EQ(a.holder, 0);
    EXPECT_EQ(this->text_of(b), "bytes");
    // Id 0 is accepted and does nothing, which makes freeing a cleared variable harmless.
    int32_t zero = 0;
    EXPECT_EQ(this->run([&] { db__attr_free_bytes_value<S>(this->h(), &zero); }), 0);
    // An id that is not on the handle is refused, and in a conversion too.
    int32_t gone = b.holder;
    // The id was copied beforehand because this call sets b.holder to 0, and the next lines need
    // the old number.
    ASSERT_EQ(this->run([&] { db__attr_free_bytes_value<S>(this->h(), &b.holder); }), 0);
    EXPECT_EQ(this->run([&] { db__attr_free_bytes_value<S>(this->h(), &gone); }), 1);
    db_attr_value_t stale{};
    stale.holder = gone;
    // Setting a value has to turn the holder id into bytes, so a freed id is refused there too and
    // the stored value cannot be built from it.
    EXPECT_EQ(this->set(obj, at, stale), 1);
    // Holders left are freed with the handle's database.
    this->get(obj, at);
    EXPECT_NE(this->h()->bytes_values, nullptr);
    this->close_db();
    EXPECT_EQ(this->h()->bytes_values, nullptr);
}

// Values whose raw forms hash alike: only the equal one is found, among
// objects and among versions.
TYPED_TEST(Attr, TheValueSearchReturnsOnlyEqualValuesOfOneHash) {
    const std::string x("\x01\x01", 2), y("\x00\x21", 2);
    // A precondition of the test: if the hash ever told these two apart, the searches below would
    // pass without comparing any bytes.
    ASSERT_EQ(db__misc_hash(x.data(), 2), db__misc_hash(y.data(), 2));
    this->tree(2);
    tbs_dbid_t at = this->attype(5);
    tbs_dbid_t a = this->make(kElemType, "a"), b = this->make(kElemType, "b");
    ASSERT_EQ(this->set(a, at, this->bytes(x)), 0);
    ASSERT_EQ(this->set(b, at, this->bytes(y)), 0);
    // The values are crossed over: the older version gets y and the newer one x, so each value is
    // held by one plain object and one version.
    ASSERT_EQ(this->set(this->vers[0], at, this->bytes(y)), 0);
    ASSERT_EQ(this->set(this->vers[1], at, this->bytes(x)), 0);
    // The plain object comes before the version, and those holding y are left out although their
    // hash is the same.
    EXPECT_EQ(this->with_value(at, this->bytes(x)), (std::vector<tbs_dbid_t>{a, this->vers[1]}));
    // The branch filter also drops b, which has the value but is no version.
    EXPECT_EQ(this->with_value(at, this->bytes(y), this->M), (std::vector<tbs_dbid_t>{this->vers[0]}));
    EXPECT_EQ(this->with_value(at, this->bytes("\x01\x02")), std::vector<tbs_dbid_t>{});
}

// A branch's versions come newest first; a checkout placeholder's value
// has a negative order (left out with the skip flag) until its version is
// appended, and a version appended later is refiled first.
TYPED_TEST(Attr, TheBranchSearchGivesTheNewestFirstAndSkipsPlaceholders) {
    using S = TypeParam;
    this->tree(3);
    // The second type is there to show that appending a version updates the records of all its
    // types and not just the one searched.
    tbs_dbid_t at = this->attype(1), other = this->attype(1);
    db_attr_value_t one{};
    one.integer = 1;
    for (tbs_dbid_t v : this->vers) ASSERT_EQ(this->set(v, at, one), 0);
    tbs_uuid_t u{};
    u.time_low = 77;
    // P becomes a checkout placeholder below, while U is a version that is on no branch yet.
    tbs_dbid_t view = 0, P = this->make(kVersion), U = this->make(kVersion);
    ASSERT_EQ(this->run([&] {
        // The view has to exist first, because the checkout is stored with its dbid.
        view = db__view_create_view<S>(this->h(), &u, "host:/v", "v");
        db__ckout_store_ckout<S>(this->h(), P, this->M, 2, view, 1, 0);
    }), 0);
    ASSERT_EQ(this->set(P, at, one), 0);
    ASSERT_EQ(this->set(U, at, one), 0);
    ASSERT_EQ(this->set(U, other, one), 0);
    EXPECT_LT(this->record(P, at).order, 0);
    // A placeholder's order is its value record's own dbid negated: record 12 gets -12.
    // Placeholders thus differ from one another and sort behind the appended versions.
    EXPECT_EQ(this->record(P, at).order, -int32_t(this->record(P, at).dbid));
    // A version on no branch gets -1, so its value is negative as well but carries no record
    // number.
    EXPECT_EQ(this->record(U, at).order, -1);
    const std::vector<tbs_dbid_t> newest{this->vers[2], this->vers[1], this->vers[0]};
    std::vector<tbs_dbid_t> with_p = newest;
    // The orders are 2, 1, 0 and then a negative one, so listing from the highest down puts the
    // placeholder last.
    with_p.push_back(P);
    EXPECT_EQ(this->carrying(at, this->M), with_p);
    EXPECT_EQ(this->carrying(at, this->M, 1), newest);
    // The element filter gives the same list, since the element has just this one branch.
    EXPECT_EQ(this->carrying(at, this->E, 1), newest);
    EXPECT_EQ(this->with_value(at, one, this->M, 1), newest);
    this->append(U, this->M, 500);
    // The three versions hold orders 0 to 2, so the appended one becomes 3 and moves to the front
    // of the listing.
    EXPECT_EQ(this->record(U, at).order, 3);
    EXPECT_EQ(this->record(U, other).branch, this->M);
    EXPECT_EQ(this->carrying(at, this->M, 1).front(), U);
    // Without a filter: the objects that are no versions, then the versions.
    tbs_dbid_t plain = this->make(kElemType, "plain");
    ASSERT_EQ(this->set(plain, at, one), 0);
    std::vector<tbs_dbid_t> every = this->carrying(at);
    // Six are the plain object, the three first versions, U and the placeholder, which counts
    // because skip is 0 here.
    ASSERT_EQ(every.size(), 6u);
    EXPECT_EQ(every.front(), plain);
    // A filter that is neither an element nor a branch is refused.
    db__cursor_t *c = nullptr;
    tbs_dbid_t out[2];
    int32_t n = 0;
    EXPECT_EQ(this->run([&] { db__attr_next_objs<S>(this->h(), at, plain, 0, &c, 2, out, &n); }), 1);
    // The cursor stays null after the refusal, so there is nothing to close.
    EXPECT_EQ(c, nullptr);
}

TYPED_TEST(Attr, BoundsEnumerationsAndDefaultsOfAType) {
    using S = TypeParam;
    db_handle_t *h = this->h();
    tbs_dbid_t at = this->attype(1);
    auto restriction = [&] {
        int32_t r = -1, has_default = -1, flags = 0;
        vob_vtype_t vt = 0;
        EXPECT_EQ(this->run([&] { db__attr_get_info<S>(h, at, &vt, &r, &has_default, &flags); }), 0);
        EXPECT_EQ(vt, 1);
        EXPECT_EQ(flags, 7);
        // Packs both results into one number: 10 is unrestricted without a default, 11 the same
        // with one, 20 an enumeration and 30 bounds.
        return r * 10 + has_default;
    };
    EXPECT_EQ(restriction(), 10);
    db_attr_value_t lo{}, hi{}, got_lo{}, got_hi{};
    lo.integer = 3;
    hi.integer = 9;
    int32_t lk = 0, uk = 0;
    ASSERT_EQ(this->run([&] { db__attr_set_bounds<S>(h, at, 2, &lo, 2, &hi); }), 0);
    // Replaces the first pair without a delete. The lower value may be null because its kind says
    // there is no bound, and the upper one is lo, so 3 is read back.
    ASSERT_EQ(this->run([&] { db__attr_set_bounds<S>(h, at, DB_ATTR_NO_BOUND, nullptr, 4, &lo); }), 0);
    ASSERT_EQ(this->run([&] { db__attr_get_bounds<S>(h, at, &lk, &got_lo, &uk, &got_hi); }), 0);
    EXPECT_EQ(lk, DB_ATTR_NO_BOUND);
    EXPECT_EQ(uk, 4);
    EXPECT_EQ(got_hi.integer, 3);
    // Still one record after two sets, which shows that the old bounds were not left beside the
    // new ones.
    EXPECT_EQ(this->count(S::ATTR_BOUNDS), 1);
    // The enumeration's delete leaves a bounded type alone; setting one is
    // refused.
    ASSERT_EQ(this->run([&] { db__attr_delete_enum<S>(h, at); }), 0);
    EXPECT_EQ(restriction(), 30);
    EXPECT_EQ(this->run([&] { db__attr_set_enum<S>(h, at, &lo, 1); }), 1);
    ASSERT_EQ(this->run([&] { db__attr_delete_bounds<S>(h, at); }), 0);
    EXPECT_EQ(this->count(S::ATTR_BOUNDS), 0);
    // Reading bounds that are not there is refused with 1, unlike reading an object's missing
    // value, which succeeds with 0.
    EXPECT_EQ(this->run([&] { db__attr_get_bounds<S>(h, at, &lk, &got_lo, &uk, &got_hi); }), 1);

    db_attr_value_t values[3] = {};
    for (int i = 0; i < 3; ++i) values[i].integer = 100 - i;
    ASSERT_EQ(this->run([&] { db__attr_set_enum<S>(h, at, values, 3); }), 0);
    // The new list of 99 and 98 takes the place of 100, 99, 98 as a whole and is not merged with
    // it.
    ASSERT_EQ(this->run([&] { db__attr_set_enum<S>(h, at, values + 1, 2); }), 0);
    EXPECT_EQ(restriction(), 20);
    EXPECT_EQ(this->run([&] { db__attr_set_bounds<S>(h, at, 2, &lo, 2, &hi); }), 1);
    std::vector<int32_t> listed;
    // A null cursor starts the listing and a null cursor after a call ends it, so the loop has to
    // test at the bottom. The last call may bring no value, hence the check of n.
    db__cursor_t *c = nullptr;
    do {
        db_attr_value_t out[1] = {};
        int32_t n = 0;
        ASSERT_EQ(this->run([&] { db__attr_next_enums<S>(h, at, &c, 1, out, &n); }), 0);
        if (n) listed.push_back(out[0].integer);
    } while (c);
    EXPECT_EQ(listed, (std::vector<int32_t>{99, 98}));
    ASSERT_EQ(this->run([&] { db__attr_delete_enum<S>(h, at); }), 0);
    EXPECT_EQ(this->count(S::ATTR_ENUM), 0);

    db_attr_value_t dflt{}, out{};
    dflt.integer = 55;
    EXPECT_EQ(this->run([&] { db__attr_get_default<S>(h, at, &out); }), 1);
    ASSERT_EQ(this->run([&] { db__attr_set_default<S>(h, at, &dflt); }), 0);
    // Setting a default twice is allowed; the flag still reads 1 afterwards.
    ASSERT_EQ(this->run([&] { db__attr_set_default<S>(h, at, &dflt); }), 0);
    EXPECT_EQ(restriction(), 11);
    ASSERT_EQ(this->run([&] { db__attr_get_default<S>(h, at, &out); }), 0);
    EXPECT_EQ(out.integer, 55);
    ASSERT_EQ(this->run([&] { db__attr_delete_default<S>(h, at); }), 0);
    EXPECT_EQ(restriction(), 10);
}

// Deleting an attribute type takes its values, its places in type lists,
// its restriction and default strings and its record; deleting an object
// takes all its values (more than one batch of them).
TYPED_TEST(Attr, DeletesTakeTheValuesWithThem) {
    using S = TypeParam;
    db_handle_t *h = this->h();
    // Taken before anything is created, so the comparison at the end covers names, overflow parts,
    // enumeration values and the default.
    const int strings = this->strings();
    tbs_dbid_t at = this->attype(4, "Doomed");
    tbs_dbid_t t1 = this->make(kElemType, "t1"), t2 = this->make(kElemType, "t2");
    ASSERT_EQ(this->run([&] {
        db__type_add_atype<S>(h, t1, at);
        db__type_add_atype<S>(h, t2, at);
        // A pair that does not involve the doomed type; it must outlive the delete.
        db__type_add_atype<S>(h, t2, t1);
    }), 0);
    // 100 bytes do not fit the record, so the delete has an overflow string to remove here, while
    // the value on t2 is stored inline.
    ASSERT_EQ(this->set(t1, at, this->bytes(std::string(100, 'q'))), 0);
    ASSERT_EQ(this->set(t2, at, this->bytes("v")), 0);
    db_attr_value_t e[2] = {this->bytes("e1"), this->bytes("e2")};
    ASSERT_EQ(this->run([&] {
        db__attr_set_enum<S>(h, at, e, 2);
        db__attr_set_default<S>(h, at, &e[0]);
    }), 0);
    // One type per call, so the listing of two types has to resume its cursor.
    std::vector<tbs_dbid_t> types = this->all([&](db__cursor_t **c, int32_t max, tbs_dbid_t *out, int32_t *n) {
        db__attr_next_types<S>(h, at, c, max, out, n);
    }, 1);
    EXPECT_EQ(types, (std::vector<tbs_dbid_t>{t1, t2}));
    // The general object delete is used, which has to clean up what belongs to an attribute type
    // when given one.
    ASSERT_EQ(this->run([&] { db__obj_delete_obj<S>(h, at); }), 0);
    EXPECT_EQ(this->count(S::ATTR_VALUE), 0);
    EXPECT_EQ(this->count(S::ATTR_TYPE), 0);
    EXPECT_EQ(this->count(S::ATTR_ENUM), 0);
    EXPECT_EQ(this->count(S::TYPE_ATYPE), 1);  // t2's pair with t1 stays
    int32_t r = -1;
    // The result 1 says the pair was still there, so the delete removed the right two of the three
    // pairs.
    ASSERT_EQ(this->run([&] { r = db__type_drop_atype<S>(h, t2, t1); }), 0);
    EXPECT_EQ(r, 1);

    std::vector<tbs_dbid_t> ats;
    for (int i = 0; i < 33; ++i) ats.push_back(this->attype(1));
    db_attr_value_t v{};
    for (tbs_dbid_t a : ats) ASSERT_EQ(this->set(t1, a, v), 0);
    EXPECT_EQ(this->count(S::ATTR_VALUE), 33);
    // Here the object goes and the 33 attribute types stay, the reverse of the case above.
    ASSERT_EQ(this->run([&] { db__obj_delete_obj<S>(h, t1); }), 0);
    EXPECT_EQ(this->count(S::ATTR_VALUE), 0);
    // The types are deleted one by one so that their name strings are gone before the final count.
    for (tbs_dbid_t a : ats) ASSERT_EQ(this->run([&] { db__obj_delete_obj<S>(h, a); }), 0);
    ASSERT_EQ(this->run([&] { db__obj_delete_obj<S>(h, t2); }), 0);
    EXPECT_EQ(this->strings(), strings);
}

// A stored size that its overflow string does not hold is refused before
// it sizes a buffer; a fixed-width value of another size too.
TYPED_TEST(Attr, DamagedStoredValuesAreRefused) {
    using S = TypeParam;
    tbs_dbid_t s_at = this->attype(4), i_at = this->attype(1), obj = this->make(kElemType, "et");
    // 90 bytes put part of the value in an overflow string, whose real length the damaged sizes
    // then contradict.
    ASSERT_EQ(this->set(obj, s_at, this->bytes(std::string(90, 'd'))), 0);
    db_attr_value_t one{};
    ASSERT_EQ(this->set(obj, i_at, one), 0);
    // The first size is far too large, the second is off by just five from the stored 90, and the
    // third does not match the width of an integer.
    for (auto [at, size] : {std::pair{s_at, INT32_MAX}, std::pair{s_at, 85}, std::pair{i_at, 3}}) {
        auto r = this->record(obj, at);
        r.size = size;
        // Writes the record directly, past the attribute functions. It relies on record() having
        // left this record current, so no other lookup may come between.
        ASSERT_EQ(d_write_record(&r, this->task(), -1), 0);
        db_attr_value_t v{};
        EXPECT_EQ(this->run([&, at = at] { db__attr_get_obj_attr<S>(this->h(), obj, at, &v); }), 1) << size;
    }
}

TYPED_TEST(Attr, AttributeTypesAreListedByTheirKind) {
    using S = TypeParam;
    // The types are made from left to right and with different value types, which must not affect
    // the listing or its order.
    std::vector<tbs_dbid_t> made = {this->attype(1), this->attype(2), this->attype(3)};
    this->make(kElemType, "not one");
    std::vector<tbs_dbid_t> listed = this->all([&](db__cursor_t **c, int32_t max, tbs_dbid_t *out, int32_t *n) {
        db__obj_next_objs<S>(this->h(), kAttrType, c, max, out, n);
    });
    EXPECT_EQ(listed, made);
    db__cursor_t *c = nullptr;
    tbs_dbid_t out[2];
    int32_t n = 0;
    // The attribute type listing refuses a kind other than its own, even though objects of that
    // kind exist.
    EXPECT_EQ(this->run([&] { db__attr_type_next_objs<S>(this->h(), kElemType, &c, 2, out, &n); }), 1);
}

// The family feature level is the VOB object's "FeatureLevel" value.
TYPED_TEST(Attr, TheFamilyFeatureLevelIsTheVobObjectsAttribute) {
    using S = TypeParam;
    tbs_dbid_t vob = this->make(kVob, "vob"), at = this->attype(1, "FeatureLevel");
    // The level is looked up through this well-known entry, so the object has to be registered
    // under it before the call.
    ASSERT_EQ(this->run([&] { db__obj_add_wk_obj<S>(this->h(), DB_WK_VOB_OBJECT, vob); }), 0);
    db_attr_value_t v{};
    v.integer = 8;
    // The type's name has to be exactly the one looked for; the level returned is then the plain
    // integer stored here, 8.
    ASSERT_EQ(this->set(vob, at, v), 0);
    int32_t level = 0;
    ASSERT_EQ(this->run([&] { db__vob_get_family_fl<S>(this->h(), &level); }), 0);
    EXPECT_EQ(level, 8);
}

}  // namespace
