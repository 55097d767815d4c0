// Object walks, file attributes, view info, containers and types through
// the exported calls over both schemas, on element E (main versions 0 and
// 1, branch S sprouted at main/0) with a reserved checkout of main in view
// V; view W has none.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "lib/db/api/db1.h"
#include "lib/db/api/db2_obj.h"
#include "lib/db/api/db5_info.h"
#include "lib/db/api/db6_timeline.h"
#include "lib/db/core/db__type.h"
#include "lib/db/api/db_frame.h"
#include "lib/db/api/db_trans.h"
#include "lib/db/tests/support/db_api_support.h"
#include "lib/db/tests/support/vob_builder.h"

namespace {

using db_test::run_err;
using ids = std::vector<tbs_dbid_t>;

// An id that no object has. Reads and attribute writes through it give 8, but
// db_type_set_supertypes stores it as given and the mastership scan just finds nothing it masters.
constexpr tbs_dbid_t kUnknown = 654321;
constexpr vob_mtype_t kElemType = 13;

// Compares raw bytes and not single fields, so a field that a read leaves unwritten shows up as a
// difference whatever its name.
bool same(const tbs_fstat_db_t &a, const tbs_fstat_db_t &b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// A record of file attributes with every stored field set from seed.
tbs_fstat_db_t attrs(uint32_t seed) {
    // The empty braces leave word and times[1] at 0. The store accepts no other value there, and
    // FileAttributes sets each of them in turn to see the refusal.
    tbs_fstat_db_t f{};
    for (int i = 0; i < 4; ++i) f.words[i] = seed + uint32_t(i);
    credutl_unix_uid_to_sid(int32_t(seed), &f.owner);
    // The group takes seed + 1 so that a swapped owner and group would not compare equal:
    // attrs(500) has uid 500 and gid 501.
    credutl_unix_gid_to_sid(int32_t(seed + 1), &f.group);
    // The size lies above 32 bits, so a store that cut it would be noticed: attrs(500) has size
    // 4294967796.
    f.size = 0x100000000ull + seed;
    // Each stored time has its index plus one as the second member, so times that trade places are
    // told apart although the seconds are equal.
    f.times[0] = {int32_t(seed), 1};
    f.times[2] = {int32_t(seed), 3};
    f.times[3] = {int32_t(seed), 4};
    return f;
}

// What a read fills in for an object that has no stored attributes: zeros throughout, with NOBODY
// in both SIDs. db_obj_get_fstat_db reports that case with status 2.
tbs_fstat_db_t nobody() {
    tbs_fstat_db_t f{};
    f.owner = CREDUTL_SID_NOBODY;
    f.group = CREDUTL_SID_NOBODY;
    return f;
}

// Gives each test the same small VOB, built anew in SetUp, and runs it once for each schema in
// DbSchemas. The base class depends on S, so the tests reach its members and these ones through
// this->.
template <class S>
class ObjApi : public DbApiTest<S> {
protected:
    void SetUp() override {
        // The base has to be set up first, because the builder is constructed from the handle that
        // h() returns.
        DbApiTest<S>::SetUp();
        b_ = std::make_unique<db_test::vob_builder>(this->h());
        db_test::vob_builder &b = *b_;
        e = b.element(2);
        S_ = b.sprout(e.versions[0], b.branch_type("S"));
        V = b.view("V");
        W = b.view("W");
        // The checkout is a version object of its own, so a listing of mtype 8 finds P besides the
        // two entries of e.versions.
        P = b.checkout_in(e.main, V, 1);
    }
    // Lists one mtype in batches of n ids. Tests call it with several n, because the result may
    // not depend on where the batches break.
    ids walk(vob_mtype_t mtype, int32_t n) {
        return this->iterate(n, [&](int32_t *it, int32_t max, tbs_dbid_t *out, int32_t *count) {
            return db_next_objs(this->h(), mtype, it, max, out, count);
        });
    }
    // Held by pointer because it can only be made in SetUp, once the base has a handle, and not
    // while the fixture is constructed.
    std::unique_ptr<db_test::vob_builder> b_;
    db_test::vob_builder::element_t e;
    tbs_dbid_t S_ = 0, V = 0, W = 0, P = 0;
};
TYPED_TEST_SUITE(ObjApi, DbSchemas);

TYPED_TEST(ObjApi, FileAttributes) {
    db_handle_t *h = this->h();
    const tbs_dbid_t v = this->e.versions[1];
    // Starts with other contents, so the read below equals nobody() only if it overwrites the
    // whole record, even though it returns 2.
    tbs_fstat_db_t got = attrs(1);
    EXPECT_EQ(db_obj_get_fstat_db(h, v, &got), 2);
    EXPECT_TRUE(same(got, nobody()));
    EXPECT_EQ(db_end_trans(h), 0);
    const tbs_fstat_db_t a = attrs(500);
    EXPECT_EQ(this->update([&] {
        const db_status_t r = db_obj_set_fstat_db(h, v, &a);
        // Checked inside the lambda, directly after the call, before update goes on to finish. The
        // recorded name does not carry the _db ending of the function.
        EXPECT_STREQ(db_this_call, "db_obj_set_fstat");
        return r;
    }), 0);
    EXPECT_EQ(db_obj_get_fstat_db(h, v, &got), 0);
    EXPECT_TRUE(same(got, a));
    EXPECT_EQ(db_end_trans(h), 0);
    // A word after the size or a second time the database cannot keep is
    // refused and changes nothing.
    tbs_fstat_db_t word = attrs(600), time = attrs(600);
    word.word = 1;
    time.times[1].tv_usec = 1;
    // Each bad record is a valid attrs(600) but for one field, so that field alone causes the
    // refusal. The stored record has seed 500, which makes even a partial write visible in the
    // read after the loop.
    for (const tbs_fstat_db_t *bad : {&word, &time}) {
        std::string err;
        EXPECT_EQ(run_err([&] { return this->update([&] { return db_obj_set_fstat_db(h, v, bad); }); }, &err), 1);
        EXPECT_NE(err.find("Internal error in \"lib/db/db__obj\" line "), std::string::npos) << err;
    }
    EXPECT_EQ(db_obj_get_fstat_db(h, v, &got), 0);
    EXPECT_TRUE(same(got, a));
    // An unknown object gives 8, which keeps it distinct from the 2 for a known object without
    // attributes.
    EXPECT_EQ(db_obj_get_fstat_db(h, kUnknown, &got), 8);
    EXPECT_EQ(db_end_trans(h), 0);
    EXPECT_EQ(this->update([&] { return db_obj_set_fstat_db(h, kUnknown, &a); }), 8);
}

TYPED_TEST(ObjApi, ViewInfo) {
    db_handle_t *h = this->h();
    const tbs_dbid_t E = this->e.element, v1 = this->e.versions[1];
    // Different seeds for the element and its version show which record a call returned: size
    // 0x100000000 plus 10 or plus 20.
    const tbs_fstat_db_t ea = attrs(10), va = attrs(20);
    ASSERT_EQ(this->update([&] { return db_obj_set_fstat_db(h, E, &ea); }), 0);
    ASSERT_EQ(this->update([&] { return db_obj_set_fstat_db(h, v1, &va); }), 0);
    const tbs_dbid_t lt = this->b_->label_type("LT");
    // One call with its inputs and expected outputs. With want 0 both attribute records must keep
    // the attrs(99) that the loop puts there, while the oid, mtype, element and checkout flag are
    // still given.
    struct row {
        const char *name;
        tbs_dbid_t obj, view;
        int32_t want;
        vob_mtype_t mtype;
        tbs_dbid_t element;
        tbs_fstat_db_t attrs, elem_attrs;  // elem_attrs attrs(99): not written
        int32_t checked_out;
    } rows[] = {
        {"version, its element's attributes", v1, 0, 1, 8, E, va, ea, 0},
        {"version without attributes", this->e.versions[0], this->V, 1, 8, E, nobody(), ea, 0},
        {"branch", this->S_, 0, 1, 11, E, nobody(), ea, 0},
        {"element: both records equal", E, 0, 1, 5, E, ea, ea, 0},
        {"element checked out in V", E, this->V, 1, 5, E, ea, ea, 1},
        {"element in W, no checkout there", E, this->W, 1, 5, E, ea, ea, 0},
        {"element checked out in V, no attributes wanted", E, this->V, 0, 5, E, attrs(99), attrs(99), 1},
        {"no element: element attributes not written", lt, this->V, 1, 20, 0, nobody(), attrs(99), 0},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        tbs_oid_t oid{}, want_oid{};
        vob_mtype_t mtype = 0;
        tbs_dbid_t element = 9;
        tbs_fstat_db_t a = attrs(99), ae = attrs(99);
        // The flag can only be 0 or 1, so a 9 left standing fails the row. In the same way the 9
        // in element shows whether the label type row really had its 0 written.
        int32_t co = 9;
        EXPECT_EQ(db_obj_get_view_info(h, r.obj, r.want, r.view, &oid, &mtype, &element, &a, &ae, &co), 0);
        // The oid from the plain call serves as the reference, so the table need not know which
        // oids the builder hands out.
        ASSERT_EQ(db_obj_get_oid(h, r.obj, &want_oid), 0);
        EXPECT_EQ(std::memcmp(&oid, &want_oid, sizeof oid), 0);
        EXPECT_EQ(mtype, r.mtype);
        EXPECT_EQ(element, r.element);
        EXPECT_TRUE(same(a, r.attrs));
        EXPECT_TRUE(same(ae, r.elem_attrs));
        EXPECT_EQ(co, r.checked_out);
    }
    tbs_oid_t oid;
    vob_mtype_t mtype;
    tbs_dbid_t element;
    tbs_fstat_db_t a, ae;
    int32_t co;
    // The outputs are passed uninitialised and are not looked at afterwards, as only the status
    // matters for an unknown object.
    EXPECT_EQ(db_obj_get_view_info(h, kUnknown, 1, 0, &oid, &mtype, &element, &a, &ae, &co), 8);
    EXPECT_EQ(h->iter_nodes, nullptr) << "the checkout search keeps no iteration";
    EXPECT_EQ(db_end_trans(h), 0);
}

// mtype 19 has no objects; an mtype no kind keeps is refused; the key
// walks examine a bounded number of keys a step, so a step may give
// nothing and the walk goes on.
TYPED_TEST(ObjApi, WalksOfOneMtype) {
    db_handle_t *h = this->h();
    // The count starts at -1 so that the 0 for mtype 19 must have been written by the call.
    int32_t it = 0, n = -1;
    tbs_dbid_t out[8];
    EXPECT_EQ(db_next_objs(h, 19, &it, 8, out, &n), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(it, 0);
    std::string err;
    EXPECT_EQ(run_err([&] { return db_next_objs(h, 21, &it, 8, out, &n); }, &err), 1);
    EXPECT_NE(err.find("Internal error in \"lib/db/db__obj\" line "), std::string::npos) << err;
    // A refused walk must leave no iteration behind: the caller's number stays 0 and no node hangs
    // on the handle.
    EXPECT_EQ(it, 0);
    EXPECT_EQ(h->iter_nodes, nullptr);
    ids versions = this->e.versions;
    versions.push_back(this->P);
    std::sort(versions.begin(), versions.end());
    ids got = this->walk(8, 1);
    // Both lists are sorted because the test is about which versions are found and not about their
    // order.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, versions);
    EXPECT_EQ(db_end_trans(h), 0);
    // 150 more objects, then the VOB object: its walk looks at every
    // object's key, at most 128 a step.
    for (int i = 0; i < 150; ++i) this->b_->object(kElemType);
    // With more than 150 keys to look at and at most 128 a step, the walk needs several steps, and
    // one of them returns n 0 with it still nonzero.
    const tbs_dbid_t vob = this->b_->object(1);
    int empty_steps = 0, steps = 0;
    ids found;
    it = 0;
    // The walk ends when it becomes 0, not when a step gives nothing; stopping at the first empty
    // step could miss the VOB object. The limit of 20 steps keeps a walk that never ends from
    // hanging the test.
    do {
        ASSERT_EQ(db_next_objs(h, 1, &it, 1, out, &n), 0);
        if (n == 0 && it != 0) ++empty_steps;
        found.insert(found.end(), out, out + n);
    } while (it != 0 && ++steps < 20);
    EXPECT_EQ(found, ids{vob});
    EXPECT_GT(empty_steps, 0);
    EXPECT_EQ(db_end_trans(h), 0);
}

// Tree elements (mtype 4) list like the file elements (5), each kind only
// its own.
TYPED_TEST(ObjApi, TreeElementsListByTheirKind) {
    db_handle_t *h = this->h();
    ids trees;
    for (int i = 0; i < 3; ++i) trees.push_back(this->b_->object(4));
    ids got = this->walk(4, 1);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, trees);
    // The fixture's element is the one file element, so a tree element in this listing would make
    // it too long.
    got = this->walk(5, 2);
    EXPECT_EQ(got, (ids{this->e.element}));
    EXPECT_EQ(db_end_trans(h), 0);
}

// On schema 80, 28 walks the change-management kinds but the baselines,
// kind by kind, one batch across kinds; 33 walks the baselines.  Schema
// 54 keeps the older model's activities under 28 and checkpoints under 33.
TYPED_TEST(ObjApi, ChangeManagementWalks) {
    db_handle_t *h = this->h();
    db_test::vob_builder &b = *this->b_;
    if (TypeParam::schema == 54) {
        const ids acts{b.object(28), b.object(28)}, checkpoints{b.object(33)};
        EXPECT_EQ(this->walk(28, 1), acts);
        EXPECT_EQ(this->walk(33, 1), checkpoints);
        EXPECT_EQ(db_end_trans(h), 0);
        return;
    }
    // Indexed by the mtype itself; 43 entries make 42 the highest index.
    std::vector<ids> by_kind(43);
    // The kinds are created mostly from high to low, with 35, 41 and 42 made twice. The creation
    // order thus differs from the order the walk must give, and some kinds have more than one
    // object.
    for (vob_mtype_t m : {42, 41, 40, 39, 38, 37, 36, 35, 35, 41, 42})
        by_kind[size_t(m)].push_back(b.object(m));
    ids want;
    // The expected order is by kind, then by creation within a kind, with 41 left to the walk of
    // 33. That makes nine ids: a batch of 3 starts with 35, 35, 36 and so crosses kinds, and a
    // batch of 16 takes them all at once.
    for (vob_mtype_t m : {35, 36, 37, 38, 39, 40, 42})
        want.insert(want.end(), by_kind[size_t(m)].begin(), by_kind[size_t(m)].end());
    for (int32_t n : {1, 3, 16}) {
        SCOPED_TRACE(n);
        EXPECT_EQ(this->walk(28, n), want);
        EXPECT_EQ(this->walk(33, n), by_kind[41]);
    }
    // Walks that ran to their end must have given their iteration nodes back.
    EXPECT_EQ(h->iter_nodes, nullptr);
    EXPECT_EQ(db_end_trans(h), 0);
}

// A free legacy slot names no object: the instance record made with empty
// slots (as a process definition makes it) or a deleted legacy object
// leaves 0 in a slot, and the walks of 42 and 28 and the mastership scan
// of 42 pass it by, whatever the batch.
TYPED_TEST(ObjApi, FreeLegacySlotsAreNoObjects) {
    if (TypeParam::schema == 54) return;  // no legacy objects there
    db_handle_t *h = this->h();
    db_test::vob_builder &b = *this->b_;
    const vob_tqx_pvob_info_t empty{};
    ASSERT_EQ(this->update([&] { return db_vob_set_tqx_pvob_info(h, &empty); }), 0);
    const tbs_dbid_t stream = b.object(39);
    // want is taken by value, so the lambda may change its own copy while it goes through the
    // batch sizes.
    auto scan = [&](ids want) {
        for (int32_t n : {1, 2, 16}) {
            SCOPED_TRACE(n);
            EXPECT_EQ(this->walk(42, n), want);
            // The walk of 28 lists 39 before 42, so the stream goes in front of the same ids. It
            // is taken off again below, ready for the next batch size.
            want.insert(want.begin(), stream);
            EXPECT_EQ(this->walk(28, n), want);
            want.erase(want.begin());
        }
        int32_t mastered = 9;
        // Nothing is mastered by kUnknown, so no early hit can end the scan and it has to pass the
        // free slots too.
        EXPECT_EQ(db_obj_mastered_by_replica(h, 42, kUnknown, &mastered), 0);
        EXPECT_EQ(mastered, 0);
        EXPECT_EQ(h->iter_nodes, nullptr);
        EXPECT_EQ(db_end_trans(h), 0);
    };
    scan({});
    const tbs_dbid_t first = b.object(42), second = b.object(42);
    scan({first, second});
    // Deleting the first object puts the free slot ahead of the live one, so the walk has to step
    // over a 0 to reach the second.
    ASSERT_EQ(this->update([&] { return db_obj_delete(h, first); }), 0);
    scan({second});
}

TYPED_TEST(ObjApi, Containers) {
    db_handle_t *h = this->h();
    const tbs_dbid_t v = this->e.versions[1];
    tbs_dbid_t c = 0, c2 = 0, found = 9;
    ASSERT_EQ(this->update([&] { return db_container_create(h, "/vobs/p/Cnt", &c); }), 0);
    ASSERT_EQ(this->update([&] { return db_container_create(h, "/vobs/p/other", &c2); }), 0);
    char buf[32];
    db_test::run_scenarios(TypeParam::schema, {
        {"exact path", {0, 0}, [&] { return db_container_lookup(h, "/vobs/p/Cnt", &found) + (found == c ? 0 : 50); }},
        {"other case", {2, 2}, [&] { return db_container_lookup(h, "/vobs/p/cnt", &found) + (found == 0 ? 0 : 50); }},
        {"path", {0, 0}, [&] { return db_container_get_pname(h, c, 32, buf) + (std::string(buf) == "/vobs/p/Cnt" ? 0 : 50); }},
        {"path cut", {14, 14}, [&] { return db_container_get_pname(h, c, 4, buf) + (std::string(buf) == "/vo" ? 0 : 50); }},
        {"no container", {2, 2}, [&] { return db_ver_get_container(h, v, &found) + (found == 0 ? 0 : 50); }},
        {"unknown container", {8, 8}, [&] { return db_container_get_pname(h, kUnknown, 32, buf); }},
        {"unknown version", {8, 8}, [&] { return db_ver_get_container(h, kUnknown, &found); }},
        {"no path", {1, 1}, [&] { return run_err([&] { return db_container_lookup(h, nullptr, &found); }); }},
    });
    EXPECT_EQ(db_end_trans(h), 0);
    // The path changes and the id stays. The lookup must follow at once: the old path gives 2 and
    // the new one gives the same c.
    ASSERT_EQ(this->update([&] { return db_container_set_pname(h, c, "/vobs/p/New"); }), 0);
    EXPECT_EQ(db_container_lookup(h, "/vobs/p/Cnt", &found), 2);
    EXPECT_EQ(db_container_lookup(h, "/vobs/p/New", &found), 0);
    EXPECT_EQ(found, c);
    EXPECT_EQ(db_end_trans(h), 0);
    // The version's current container again changes no count: one drop
    // later takes the container's last reference, and the container goes.
    ASSERT_EQ(this->update([&] { return db_ver_set_container(h, v, c); }), 0);
    ASSERT_EQ(this->update([&] { return db_ver_set_container(h, v, c); }), 0);
    EXPECT_EQ(db_ver_get_container(h, v, &found), 0);
    EXPECT_EQ(found, c);
    EXPECT_EQ(db_end_trans(h), 0);
    // Had the repeated set above raised the count to 2, one reference would be left after this
    // change and the next lookup would still find /vobs/p/New.
    ASSERT_EQ(this->update([&] { return db_ver_set_container(h, v, c2); }), 0);
    EXPECT_EQ(db_container_lookup(h, "/vobs/p/New", &found), 2);
    EXPECT_EQ(db_container_lookup(h, "/vobs/p/other", &found), 0);
    EXPECT_EQ(db_end_trans(h), 0);
    EXPECT_EQ(this->update([&] { return db_ver_set_container(h, v, kUnknown); }), 8);
}

TYPED_TEST(ObjApi, Types) {
    using S = TypeParam;
    db_handle_t *h = this->h();
    db_test::vob_builder &b = *this->b_;
    const tbs_dbid_t t = b.object(kElemType, "text_file"), t1 = b.object(kElemType, "t1"),
                     t2 = b.object(kElemType, "t2"), t3 = b.object(kElemType, "t3"),
                     at = b.object(kElemType, "at");
    ASSERT_EQ(this->update([&] { return db_type_set_info(h, t, 2, 5, "text_file_delta"); }), 0);
    vob_occurs_t occurs = 0;
    vob_mtype_t mtype = 0;
    // The old text is there to show that a buffer of size 1 still gets its terminator.
    char buf[32] = "xyz";
    // Size 1 has room for the terminator only, so the string is cut and the status is 14. The
    // occurrence and mtype are filled in all the same, as the checks below show.
    EXPECT_EQ(db_type_get_info(h, t, &occurs, &mtype, 1, buf), 14);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(occurs, 2);
    EXPECT_EQ(mtype, 5);
    EXPECT_EQ(db_type_get_info(h, t, &occurs, &mtype, 32, buf), 0);
    EXPECT_STREQ(buf, "text_file_delta");
    EXPECT_EQ(db_type_get_info(h, kUnknown, &occurs, &mtype, 32, buf), 8);
    EXPECT_EQ(db_end_trans(h), 0);
    ASSERT_EQ(this->update([&] { return db_type_set_info(h, t, 1, 4, ""); }), 0);
    // An empty string fits a buffer of size 1, so the same size that gave 14 above now gives 0.
    EXPECT_EQ(db_type_get_info(h, t, &occurs, &mtype, 1, buf), 0);
    EXPECT_EQ(db_end_trans(h), 0);

    // Batches of 2 make the list of three supertypes take more than one step.
    auto supertypes = [&] {
        return this->iterate(2, [&](int32_t *it, int32_t max, tbs_dbid_t *out, int32_t *n) {
            return db_type_next_supertypes(h, t, it, max, out, n);
        });
    };
    // The ids are deliberately not in creation order, so reading back t3, t1, t2 proves that the
    // given order is kept.
    const tbs_dbid_t list[] = {t3, t1, t2};
    ASSERT_EQ(this->update([&] { return db_type_set_supertypes(h, t, list, 3); }), 0);
    EXPECT_EQ(supertypes(), (ids{t3, t1, t2}));
    EXPECT_EQ(db_end_trans(h), 0);
    // Setting replaces the whole list and adds nothing to it: list + 1 with count 1 leaves t1
    // alone.
    ASSERT_EQ(this->update([&] { return db_type_set_supertypes(h, t, list + 1, 1); }), 0);
    EXPECT_EQ(supertypes(), ids{t1});
    EXPECT_EQ(db_end_trans(h), 0);
    // A count of 0 empties the list, and the listing then ends at once with n 0 and it 0.
    ASSERT_EQ(this->update([&] { return db_type_set_supertypes(h, t, list, 0); }), 0);
    int32_t it = 0, n = -1;
    tbs_dbid_t out[4];
    EXPECT_EQ(db_type_next_supertypes(h, t, &it, 4, out, &n), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(it, 0);
    EXPECT_EQ(db_end_trans(h), 0);
    EXPECT_EQ(this->update([&] { return db_type_set_supertypes(h, kUnknown, list, 1); }), 0)
        << "keys only: an unknown type is stored as given";

    // Attribute types: a pair added twice is one; dropping a missing one
    // is no error.
    auto atypes = [&] {
        ids all;
        EXPECT_EQ(db_test::call([&] {
            db__cursor_holder c(h);
            tbs_dbid_t got[8];
            int32_t k = 0;
            // The ids are appended before the cursor is tested, because the call that ends the
            // walk may still deliver some.
            do {
                db__type_next_atypes<S>(h, t, &c.c, 8, got, &k);
                all.insert(all.end(), got, got + k);
            } while (c.c);
        }), 0);
        return all;
    };
    // The bitwise or evaluates both calls whatever the first returns, and the sum is 0 only if
    // both succeeded.
    ASSERT_EQ(this->update([&] { return db_type_add_attr_type(h, t, at) | db_type_add_attr_type(h, t, at); }), 0);
    ASSERT_EQ(db_start_trans(h, 1, 1), 0);
    EXPECT_EQ(atypes(), ids{at});
    EXPECT_EQ(db_end_trans(h), 0);
    EXPECT_EQ(this->update([&] { return db_type_drop_attr_type(h, t, t1); }), 0);
    EXPECT_EQ(this->update([&] { return db_type_drop_attr_type(h, t, at); }), 0);
    ASSERT_EQ(db_start_trans(h, 1, 1), 0);
    EXPECT_EQ(atypes(), ids{});
    EXPECT_EQ(db_end_trans(h), 0);
}

}  // namespace
