// Derived objects, pools and link counts over both schemas: names and
// locations set, moved and read back; the name, shopping, kind and storage
// listings; the containers call; the kind changes of versions and derived
// objects; deletes that drop their references; pools; and the link counts
// of area 2 with shared hashes resumed by record address.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "lib/db/core/db__container.h"
#include "lib/db/cm/db__cr.h"
#include "lib/db/core/db__do.h"
#include "lib/db/core/db__pool.h"
#include "lib/db/core/db__view.h"
#include "lib/db/engine/dbe_key.h"
#include "lib/db/engine/dbe_set.h"
#include "lib/db/tests/support/db_ref_support.h"

namespace {

// These kinds decide which records `make` leaves behind. In the counts below, kVersion adds a
// VERSION record, kDo a DERIVED_OBJ record, and kDoVersion one of each.
constexpr vob_mtype_t kDoVersion = 6, kVersion = 8, kDo = 9, kPool = 12;
// The tests make no objects for these two directory ids. They serve only as distinct numbers to
// file names under.
constexpr tbs_dbid_t kDir = 0x100, kDir2 = 0x200;

// Shared fixture for one schema S. The making helpers return the new id and record a failure with
// EXPECT, since ASSERT cannot be used in a function that returns a value. A test therefore goes on
// after a failed helper, with the id still 0.
template <class S>
class Do : public RefTest<S> {
protected:
    db_handle_t *h() { return ObjTest<S>::h(); }
    // The number n goes into the uuid, so different numbers give different views.
    tbs_dbid_t view(uint32_t n) {
        tbs_uuid_t u{};
        u.time_low = n;
        u.node[3] = 0x41;
        tbs_dbid_t v = 0;
        EXPECT_EQ(this->run([&] { v = db__view_create_view<S>(h(), &u, "host:/v", "v"); }), 0);
        return v;
    }
    tbs_dbid_t container(const char *path) {
        tbs_dbid_t c = 0;
        EXPECT_EQ(this->run([&] { c = db__container_store_container<S>(h(), path); }), 0);
        return c;
    }
    // The delete test expects -1 from here, not 0, once a container's last reference is gone.
    int32_t container_refs(tbs_dbid_t c) {
        return RefTest<S>::refs(S::CONTAINER_F::dbid, S::CONTAINER_F::ref_count, c);
    }
    int32_t cr_refs(tbs_dbid_t c) {
        return RefTest<S>::refs(S::CONFIG_REC_F::dbid, S::CONFIG_REC_F::ref_count, c);
    }
    // A configuration record of the derived object made with serial n.
    tbs_dbid_t cr_of(uint32_t serial, uint32_t shop1, uint32_t shop2, std::vector<db__cr_item_t> items = {}) {
        tbs_oid_t o = ObjTest<S>::oid(serial);
        unsigned char b = 'b';
        tbs_cr_compressed_t body{1, 1, &b};
        tbs_dbid_t d = 0;
        EXPECT_EQ(this->run([&] {
            // An empty item list passes a count of 0, and `items.data()` may then be null. The
            // serial must be that of the object the record is meant for, because `set_info`
            // refuses a record made for another one.
            db__cr_create_cr<S>(h(), 0, 0, &body, 1, &o, 0, nullptr, shop1, shop2,
                                int32_t(items.size()), items.data(), &d);
        }), 0);
        return d;
    }
    // Returns the status instead of checking it, so that refusals can be tested as well. The count
    // comes from `dirs` alone, so `leaves` must hold at least as many entries.
    int set_info(tbs_dbid_t d, std::vector<tbs_dbid_t> dirs, std::vector<const char *> leaves,
                 int32_t kind, tbs_dbid_t location, tbs_dbid_t pool, tbs_dbid_t cr) {
        return this->run([&] {
            db__do_set_info<S>(h(), d, dirs.data(), leaves.data(), int32_t(dirs.size()), kind, location,
                               pool, cr);
        });
    }
    using next_fn = std::function<void(db__cursor_t **, int32_t, tbs_dbid_t *, int32_t *)>;
    // Drives any cursor listing to its end. The cursor starts null, each call takes up where the
    // last one stopped, and a null cursor after a call means the listing is complete. The limit of
    // 100 keeps a cursor that never finishes from hanging the test.
    std::vector<tbs_dbid_t> all(int32_t max, const next_fn &next, int *calls_out = nullptr) {
        std::vector<tbs_dbid_t> out;
        db__cursor_t *c = nullptr;
        int calls = 0;
        do {
            std::vector<tbs_dbid_t> buf(static_cast<size_t>(max));
            int32_t n = -1;
            EXPECT_EQ(this->run([&] { next(&c, max, buf.data(), &n); }), 0);
            // If the call fails before it sets n, n is still -1. Clamping it to 0 keeps the copied
            // range valid.
            out.insert(out.end(), buf.begin(), buf.begin() + std::max(n, 0));
        } while (c && ++calls < 100);
        if (calls_out) *calls_out = calls;
        return out;
    }
    // A null leaf lists every name in the directory. The small default page makes longer results
    // depend on resuming from the cursor.
    std::vector<tbs_dbid_t> named(tbs_dbid_t dir, const char *leaf, int32_t max = 2) {
        return all(max, [&](db__cursor_t **c, int32_t m, tbs_dbid_t *o, int32_t *n) {
            db__do_next_named_dos<S>(h(), dir, leaf, c, m, o, n);
        });
    }
    // The directory and leaf are fixed, so only objects named "x.o" in kDir can turn up here.
    std::vector<tbs_dbid_t> shopping(uint32_t shop1, uint32_t shop2, std::vector<db__cr_item_t> items,
                                     int32_t max = 2) {
        return all(max, [&](db__cursor_t **c, int32_t m, tbs_dbid_t *o, int32_t *n) {
            db__do_next_shopping_dos<S>(h(), kDir, "x.o", shop1, shop2, c, items.data(),
                                        int32_t(items.size()), m, o, n);
        });
    }
    // Scans all the name records directly, past the listing calls, and returns one location kind
    // for each name of d. It shows whether the copies of the kind held in the names follow the
    // object.
    std::vector<int32_t> name_kinds(tbs_dbid_t d) {
        std::vector<int32_t> out;
        for (int32_t st = d_first_of_type(S::DO_NAME, this->task(), -1); st == 0;
             st = d_next_of_type(this->task(), -1)) {
            typename S::DO_NAME_t r{};
            EXPECT_EQ(d_read_record(&r, this->task(), -1), 0);
            if (r.dbid == d) out.push_back(r.location_kind);
        }
        return out;
    }
    // Any lookup status other than 0 counts as absent.
    bool view_exists(tbs_dbid_t v) { return d_lookup_key(S::VIEW_F::dbid, &v, this->task(), -1) == 0; }
};
TYPED_TEST_SUITE(Do, DbSchemas);

TYPED_TEST(Do, NamesAndLocationsReadBackAsSet) {
    using S = TypeParam;
    tbs_dbid_t v = this->view(1);
    tbs_dbid_t d = this->make(kDo, nullptr, 10);
    tbs_dbid_t cr = this->cr_of(10, 5, 6);
    ASSERT_EQ(this->set_info(d, {kDir, kDir2}, {"a.o", "b.o"}, 0, v, 0, cr), 0);
    EXPECT_EQ(this->view_refs(v), 1);
    EXPECT_EQ(this->cr_refs(cr), 1);
    // A second set replaces every name and keeps the references.
    const int strings = this->strings();
    // The set drops the old references and takes the new ones, so setting the same view and
    // configuration record again must leave both counts at 1. Had the old ones not been dropped,
    // they would read 2.
    ASSERT_EQ(this->set_info(d, {kDir2, kDir}, {"c.o", "a.o"}, 0, v, 0, cr), 0);
    EXPECT_EQ(this->strings(), strings);  // "b.o" went, "c.o" came
    EXPECT_EQ(this->view_refs(v), 1);
    EXPECT_EQ(this->cr_refs(cr), 1);

    // The 9 and the -1 differ from the expected zeros, so the checks on pool and kind pass only if
    // the call writes them.
    tbs_dbid_t *dirs = nullptr, location = 0, pool = 9, got_cr = 0;
    char **leaves = nullptr;
    int32_t n = 0, kind = -1;
    ASSERT_EQ(this->run([&] {
        db__do_get_info<S>(this->h(), d, &dirs, &leaves, &n, &kind, &location, &pool, &got_cr);
    }), 0);
    // This has to stop the test on failure, because the lines after it index both arrays up to
    // entry 1.
    ASSERT_EQ(n, 2);
    EXPECT_EQ(dirs[0], kDir2);
    EXPECT_STREQ(leaves[0], "c.o");
    EXPECT_EQ(dirs[1], kDir);
    EXPECT_STREQ(leaves[1], "a.o");
    EXPECT_EQ(kind, 0);
    EXPECT_EQ(location, v);
    EXPECT_EQ(pool, 0u);
    EXPECT_EQ(got_cr, cr);
    // The arrays belong to the caller after `db__do_get_info` and are released together with their
    // count, after the last use of the strings.
    db__do_free_do_info<S>(dirs, leaves, n);

    struct row {
        int32_t kind;
        tbs_dbid_t location, pool, cr;
    };
    tbs_dbid_t other_cr = this->cr_of(11, 1, 2);
    // Each row must be refused with 1. The first two have no location but name a pool, and the
    // third gives kind 1 a view and no pool. The last matches the accepted call in kind, location
    // and pool, but its configuration record was made for serial 11 while d has serial 10.
    for (row r : {row{0, 0, 7, cr}, row{1, 0, 7, cr}, row{1, v, 0, cr}, row{0, v, 0, other_cr}}) {
        EXPECT_EQ(this->set_info(d, {kDir}, {"a.o"}, r.kind, r.location, r.pool, r.cr), 1)
            << r.kind << " " << r.location << " " << r.pool;
    }
    // All the other arguments are those accepted above, so the refusal comes from the empty name
    // list: a set needs at least one name.
    EXPECT_EQ(this->run([&] { db__do_set_info<S>(this->h(), d, nullptr, nullptr, 0, 0, v, 0, cr); }), 1);
    tbs_dbid_t missing = d + 1000;
    db__err_input_dbids(1, missing);
    // An unknown id ends with 8, while the refused arguments above end with 1, so the two failures
    // can be told apart.
    EXPECT_EQ(this->run([&] {
        db__err_input_dbids(1, missing);
        db__do_move_do<S>(this->h(), missing, 0, v, 0);
    }), 8);
}

TYPED_TEST(Do, AMoveToAContainerMovesTheReferencesAndTheNameKinds) {
    using S = TypeParam;
    tbs_dbid_t v = this->view(1), c = this->container("/pool/c1"), c2 = this->container("/pool/c2");
    tbs_dbid_t p = this->make(kPool, "pool", 5);
    tbs_dbid_t older = this->make(kDo, nullptr, 10), newer = this->make(kDo, nullptr, 11);
    tbs_dbid_t cr_old = this->cr_of(10, 5, 6), cr_new = this->cr_of(11, 5, 6);
    // Kind 1 goes with a container and a pool, kind 0 with a view and pool 0. The two objects
    // start on different sides so that the move below changes the kind of one of them.
    ASSERT_EQ(this->set_info(older, {kDir}, {"x.o"}, 1, c, p, cr_old), 0);
    ASSERT_EQ(this->set_info(newer, {kDir, kDir2}, {"x.o", "x.o"}, 0, v, 0, cr_new), 0);
    // Derived objects in containers come first.
    EXPECT_EQ(this->named(kDir, "x.o"), (std::vector<tbs_dbid_t>{older, newer}));

    std::string err;
    ASSERT_EQ(this->run([&] { db__do_move_do<S>(this->h(), newer, 1, c2, p); }, &err), 0) << err;
    // A view record is removed when its count drops to nothing, so the move out of it deletes it.
    EXPECT_FALSE(this->view_exists(v));  // its only reference went
    EXPECT_EQ(this->container_refs(c2), 1);
    // Both names of the object must change. The name listing puts containers first, so a name left
    // at 0 would be sorted as if the object were still in a view.
    EXPECT_EQ(this->name_kinds(newer), (std::vector<int32_t>{1, 1}));
    // The order has turned round: with both objects in containers, the newer one leads.
    EXPECT_EQ(this->named(kDir, "x.o"), (std::vector<tbs_dbid_t>{newer, older}));
    EXPECT_EQ(this->named(kDir2, nullptr), (std::vector<tbs_dbid_t>{newer}));
    // Both stored under the pool now, newest first.
    EXPECT_EQ(this->all(1, [&](db__cursor_t **cur, int32_t m, tbs_dbid_t *o, int32_t *n) {
        db__do_next_storage_dos<S>(this->h(), p, 1, cur, m, o, n);
    }), (std::vector<tbs_dbid_t>{newer, older}));
    // The same location with another kind is refused.
    EXPECT_EQ(this->run([&] { db__do_move_do<S>(this->h(), newer, 2, c2, p); }), 1);

    // Delete: the names, the record and both references go.
    const int32_t refs = this->container_refs(c);
    ASSERT_EQ(this->run([&] { db__obj_delete_obj<S>(this->h(), older); }), 0);
    // The helper is expected to read one less, or -1 where that would be 0. With refs at 1, 1 - 1
    // is not above 0, so -1 is expected.
    EXPECT_EQ(this->container_refs(c), refs - 1 > 0 ? refs - 1 : -1);
    EXPECT_EQ(this->named(kDir, "x.o"), (std::vector<tbs_dbid_t>{newer}));
    // The configuration record is expected to read 0 here, not -1: losing its last user does not
    // remove it as it does a view.
    EXPECT_EQ(this->cr_refs(cr_old), 0);
    EXPECT_EQ(this->count(S::DERIVED_OBJ), 1);
}

TYPED_TEST(Do, NameListingsKeepToTheirDirectoryAndLeaf) {
    tbs_dbid_t v = this->view(1);
    tbs_dbid_t a = this->make(kDo, nullptr, 10), b = this->make(kDo, nullptr, 11);
    ASSERT_EQ(this->set_info(a, {kDir}, {"x.o"}, 0, v, 0, 0), 0);
    // This object shares the leaf "x.o" with the first and the directory kDir with it too, but
    // never both in one name. A listing that matched only one of the two would return it wrongly.
    ASSERT_EQ(this->set_info(b, {kDir2, kDir}, {"x.o", "y.o"}, 0, v, 0, 0), 0);
    EXPECT_EQ(this->named(kDir, "x.o"), (std::vector<tbs_dbid_t>{a}));
    EXPECT_EQ(this->named(kDir2, "x.o"), (std::vector<tbs_dbid_t>{b}));
    // The null leaf finds "x.o" of one object and "y.o" of the other. Only the number is checked,
    // so the order is left open.
    EXPECT_EQ(this->named(kDir, nullptr, 1).size(), 2u);
    // A leaf never stored: nothing and no cursor, and nothing stored.
    const int strings = this->strings();
    db__cursor_t *c = nullptr;
    tbs_dbid_t out[2];
    int32_t n = -1;
    // Called directly and not through `named`, so that the cursor itself can be checked. The count
    // starts at -1, so a 0 shows that the call wrote it.
    ASSERT_EQ(this->run([&] { db__do_next_named_dos<TypeParam>(this->h(), kDir, "never.o", &c, 2, out, &n); }), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(c, nullptr);
    EXPECT_EQ(this->strings(), strings);
}

TYPED_TEST(Do, ShoppingMatchesTheItemsOfEachList) {
    tbs_dbid_t v = this->view(1);
    constexpr uint32_t A = 0xa, B = 0xb;
    struct made {
        uint32_t serial, shop2;
        std::vector<db__cr_item_t> items;
    };
    // Filled in row order, so d[0] has serial 10 and d[3] serial 13.
    std::vector<tbs_dbid_t> d;
    for (const made &m : {made{10, 6, {{A, 1}}}, made{11, 6, {{B, 5}}}, made{12, 6, {{A, 2}, {B, 5}}},
                          made{13, 7, {}}}) {
        d.push_back(this->make(kDo, nullptr, m.serial));
        tbs_dbid_t cr = this->cr_of(m.serial, 5, m.shop2, m.items);
        ASSERT_EQ(this->set_info(d.back(), {kDir}, {"x.o"}, 0, v, 0, cr), 0);
    }
    // Newest first within one pair of shopping values.
    struct row {
        uint32_t shop2;
        std::vector<db__cr_item_t> items;
        std::vector<tbs_dbid_t> want;
    };
    // An item rules an object out only if its list holds the same first value with a different
    // second one; a list without that first value still matches. Asking for {A, 2} drops d[0],
    // which has {A, 1}, but keeps d[1], which has no A. Asking for {0xc, 9} drops nothing. A
    // second shopping value of 0 takes every pair: d[3] then comes last although it is the newest,
    // because the order is by pair first.
    for (const row &r : {row{6, {}, {d[2], d[1], d[0]}},
                         row{6, {{A, 2}}, {d[2], d[1]}},
                         row{6, {{A, 1}}, {d[1], d[0]}},
                         row{6, {{A, 1}, {B, 5}}, {d[1], d[0]}},
                         row{6, {{0xc, 9}}, {d[2], d[1], d[0]}},
                         row{7, {{A, 1}}, {d[3]}},
                         row{0, {{A, 2}}, {d[2], d[1], d[3]}}}) {
        EXPECT_EQ(this->shopping(5, r.shop2, r.items), r.want) << r.shop2 << " " << r.items.size();
        // The same rows one at a time, so the cursor must keep its place inside a pair and, in the
        // last row, across two pairs.
        EXPECT_EQ(this->shopping(5, r.shop2, r.items, 1), r.want);
    }
    // The first shopping value has to match: 4 finds nothing even with the second one left open.
    EXPECT_TRUE(this->shopping(4, 0, {}).empty());
}

TYPED_TEST(Do, KindsChangeAndListTheirRecords) {
    using S = TypeParam;
    tbs_dbid_t ver = this->make(kVersion, nullptr, 10);
    tbs_dbid_t dov = this->make(kDoVersion, nullptr, 11);
    tbs_dbid_t d = this->make(kDo, nullptr, 12);
    // Two of each: the derived objects are dov and d, the versions ver and dov.
    EXPECT_EQ(this->count(S::DERIVED_OBJ), 2);
    EXPECT_EQ(this->count(S::VERSION), 2);
    // A kind change adds the record the object lacks. The version gains a derived object record
    // and, in the next call, the derived object gains a version record, which takes both counts
    // from 2 to 3.
    ASSERT_EQ(this->run([&] { db__obj_set_obj_mtype<S>(this->h(), ver, kDoVersion); }), 0);
    ASSERT_EQ(this->run([&] { db__obj_set_obj_mtype<S>(this->h(), d, kDoVersion); }), 0);
    EXPECT_EQ(this->count(S::DERIVED_OBJ), 3);
    EXPECT_EQ(this->count(S::VERSION), 3);
    auto kind = [&](vob_mtype_t m) {
        return this->all(1, [&](db__cursor_t **c, int32_t mx, tbs_dbid_t *o, int32_t *n) {
            db__do_next_objs<S>(this->h(), m, c, mx, o, n);
        });
    };
    // The order is that of creation, not that of the kind changes: dov had this kind first but is
    // listed second.
    EXPECT_EQ(kind(kDoVersion), (std::vector<tbs_dbid_t>{ver, dov, d}));
    EXPECT_TRUE(kind(kDo).empty());
    tbs_dbid_t d2 = this->make(kDo, nullptr, 13);
    EXPECT_EQ(kind(kDo), (std::vector<tbs_dbid_t>{d2}));
    db__cursor_t *c = nullptr;
    tbs_dbid_t out[1];
    int32_t n = 0;
    // Kind 5 is not one this listing accepts, and it is refused with 1 instead of giving an empty
    // result.
    EXPECT_EQ(this->run([&] { db__do_next_objs<S>(this->h(), 5, &c, 1, out, &n); }), 1);
    // A derived object version's delete takes its version too.
    ASSERT_EQ(this->run([&] { db__obj_delete_obj<S>(this->h(), dov); }), 0);
    // With d2 there were four derived object records and three versions. The delete takes one of
    // each, which leaves 3 and 2.
    EXPECT_EQ(this->count(S::DERIVED_OBJ), 3);
    EXPECT_EQ(this->count(S::VERSION), 2);
}

TYPED_TEST(Do, ContainersAnswerUntilANameDoesNotFit) {
    tbs_dbid_t c = this->container("/pools/cdft/1a");
    tbs_dbid_t p = this->make(kPool, "cdft", 5);
    tbs_dbid_t v = this->view(1);
    tbs_dbid_t in_c = this->make(kDo, nullptr, 10), in_v = this->make(kDo, nullptr, 11);
    // A plain version has an oid but no derived object record, so it must be answered like the
    // unknown serial 99.
    this->make(kVersion, nullptr, 12);
    ASSERT_EQ(this->set_info(in_c, {kDir}, {"a"}, 1, c, p, 0), 0);
    ASSERT_EQ(this->set_info(in_v, {kDir}, {"b"}, 0, v, 0, 0), 0);
    tbs_oid_t oids[4] = {this->oid(10), this->oid(11), this->oid(12), this->oid(99)};
    vob_do_container_info_t info[4];
    // Filled with a nonzero pattern, so the zeros checked below must come from the call.
    std::memset(info, 0x7f, sizeof info);
    char buf[64];
    int32_t used = -1, n = -1;
    ASSERT_EQ(this->run([&] { db__do_containers<TypeParam>(this->h(), oids, 4, info, 64, buf, &used, &n); }), 0);
    // The count covers every oid answered, including the two without a derived object.
    EXPECT_EQ(n, 4);
    // The path has 14 characters and its terminator makes 15. Each of the other three oids adds an
    // empty name of one byte.
    EXPECT_EQ(used, 15 + 3);
    EXPECT_EQ(info[0].do_dbid, in_c);
    EXPECT_EQ(info[0].has_container, 1);
    // The id reported is that of the pool, not that of the container; the container appears only
    // as its path in the buffer.
    EXPECT_EQ(info[0].dbid, p);
    EXPECT_EQ(info[1].do_dbid, in_v);
    EXPECT_EQ(info[1].has_container, 0);
    EXPECT_EQ(info[2].do_dbid, 0u);
    EXPECT_EQ(info[3].do_dbid, 0u);
    EXPECT_STREQ(buf, "/pools/cdft/1a");
    EXPECT_EQ(std::string(buf + 15, 3), std::string(3, '\0'));
    // A name fits while the bytes used and its length stay below the size.
    struct row {
        int32_t size, n, used;
    };
    // With size 14 the path fails at once, as 0 + 14 is not below 14. With 15 it fits and uses 15
    // bytes, but the empty name after it fails, as 15 + 0 is not below 15. From there each further
    // byte admits one more empty name, until 18 holds all four. Running out of room is not an
    // error: the status stays 0 and n tells how many were answered.
    for (row r : {row{0, 0, 0}, row{14, 0, 0}, row{15, 1, 15}, row{16, 2, 16}, row{17, 3, 17}, row{18, 4, 18}}) {
        ASSERT_EQ(this->run([&] { db__do_containers<TypeParam>(this->h(), oids, 4, info, r.size, buf, &used, &n); }), 0);
        EXPECT_EQ(n, r.n) << r.size;
        EXPECT_EQ(used, r.used) << r.size;
    }
}

TYPED_TEST(Do, APoolReadsZerosUntilSetAndHoldsOneUseOfItsName) {
    using S = TypeParam;
    tbs_dbid_t p = this->make(kPool, "sdft", 5);
    // Started with nonzero values, so the zeros below show that the call overwrites them for a
    // pool never set.
    vob_pool_info_t info{1, 2, 3, 4, nullptr};
    ASSERT_EQ(this->run([&] { db__pool_get_info<S>(this->h(), p, &info); }), 0);
    EXPECT_EQ(info.kind, 0);
    EXPECT_EQ(info.int1, 0);
    EXPECT_EQ(info.int2, 0);
    EXPECT_EQ(info.int3, 0);
    EXPECT_STREQ(info.name, "");
    // The name filled in by `db__pool_get_info` must be given back here, even when it is empty.
    // The call also clears the pointer, which lets the struct be used again below.
    db__pool_free_info<S>(this->h(), &info);
    EXPECT_EQ(info.name, nullptr);

    const int strings = this->strings();
    char name[] = "/vobstore/pools/sdft";
    vob_pool_info_t set{7, -1, 9, 10, name};
    ASSERT_EQ(this->run([&] { db__pool_set_info<S>(this->h(), p, &set); }), 0);
    // Setting the same name again must not add a second use. Otherwise the count checked below
    // would be 2, and the delete would leave the string behind.
    ASSERT_EQ(this->run([&] { db__pool_set_info<S>(this->h(), p, &set); }), 0);
    EXPECT_EQ(this->strings(), strings + 1);
    // Read directly from the record to get at the stored string itself. The copy outlives the
    // record, and its name is used after the delete to check that the string has gone.
    typename S::POOL_t r{};
    ASSERT_EQ(d_lookup_key(S::POOL_F::dbid, &p, this->task(), -1), 0);
    ASSERT_EQ(d_read_record(&r, this->task(), -1), 0);
    EXPECT_EQ(this->str_.template record<S>(r.name).use_count, 1);
    ASSERT_EQ(this->run([&] { db__pool_get_info<S>(this->h(), p, &info); }), 0);
    EXPECT_EQ(info.kind, 7);
    EXPECT_EQ(info.int1, -1);
    EXPECT_STREQ(info.name, name);
    db__pool_free_info<S>(this->h(), &info);
    auto pools = this->all(1, [&](db__cursor_t **c, int32_t m, tbs_dbid_t *o, int32_t *n) {
        db__pool_next_objs<S>(this->h(), kPool, c, m, o, n);
    });
    EXPECT_EQ(pools, std::vector<tbs_dbid_t>{p});
    ASSERT_EQ(this->run([&] { db__obj_delete_obj<S>(this->h(), p); }), 0);
    EXPECT_FALSE(this->str_.is_string(r.name));
    EXPECT_EQ(this->count(S::POOL), 0);
}

// ---- link counts ----

tbs_oid_t lc_oid(uint32_t n) {
    tbs_oid_t o{};
    o.time_low = n;
    o.time_mid = 0x33;
    return o;
}
tbs_uuid_t lc_view(uint32_t n) {
    tbs_uuid_t u{};
    u.time_low = n;
    u.node[0] = 0x66;
    return u;
}

// Adds helpers that fold a call's found flag and its value into one number, so that a test can
// tell a count of 0 from no record.
template <class S>
class LinkCount : public Do<S> {
protected:
    // Returns the call's own result, or -1 if it failed before giving one. In the tests 0 means
    // there was no total to lower. A result of 1 does not prove that a count changed.
    int32_t update(const tbs_oid_t &o, const tbs_uuid_t &v, int32_t step) {
        int32_t r = -1;
        EXPECT_EQ(this->run([&] { r = db__do_update_link_count<S>(this->h(), &o, &v, step); }), 0);
        return r;
    }
    // Gives -1 when there is no total record and the total otherwise. If the call fails outright,
    // r stays at -1, which counts as true, so the starting -99 comes back and stands out.
    int32_t total(const tbs_oid_t &o) {
        int32_t t = -99, r = -1;
        EXPECT_EQ(this->run([&] { r = db__do_get_link_count<S>(this->h(), &o, &t); }), 0);
        return r ? t : -1;
    }
    // Works like `total` for a single view, and also requires the call to set the count to 0 when
    // it finds none.
    int32_t of_view(const tbs_oid_t &o, const tbs_uuid_t &v) {
        int32_t c = -99, r = -1;
        EXPECT_EQ(this->run([&] { r = db__do_link_count_view<S>(this->h(), &o, &v, &c); }), 0);
        if (!r) {
            EXPECT_EQ(c, 0);
        }
        return r ? c : -1;
    }
    std::vector<std::pair<uint32_t, int32_t>> totals(int32_t threshold, int32_t max) {
        std::vector<std::pair<uint32_t, int32_t>> out;
        db__cursor_t *c = nullptr;
        int calls = 0;
        do {
            std::vector<tbs_oid_t> oids(static_cast<size_t>(max));
            std::vector<int32_t> counts(static_cast<size_t>(max));
            int32_t n = -1;
            EXPECT_EQ(this->run([&] {
                db__do_next_link_counts<S>(this->h(), threshold, &c, max, oids.data(), counts.data(), &n);
            }), 0);
            for (int32_t i = 0; i < n; ++i) out.push_back({oids[size_t(i)].time_low, counts[size_t(i)]});
        } while (c && ++calls < 100);
        // Sorted so that the expected lists do not depend on the order in which the store returns
        // them.
        std::sort(out.begin(), out.end());
        return out;
    }
    std::vector<uint32_t> all_views(int32_t max) {
        std::vector<uint32_t> out;
        db__cursor_t *c = nullptr;
        int calls = 0;
        do {
            std::vector<tbs_uuid_t> us(static_cast<size_t>(max));
            int32_t n = -1;
            EXPECT_EQ(this->run([&] { db__do_all_next_link_count_views<S>(this->h(), &c, max, us.data(), &n); }), 0);
            for (int32_t i = 0; i < n; ++i) out.push_back(us[size_t(i)].time_low);
        } while (c && ++calls < 100);
        // The call limit can end the loop with a cursor still open, so it is closed here.
        db__cursor_close(this->h(), &c);
        return out;
    }
};
TYPED_TEST_SUITE(LinkCount, DbSchemas);

TYPED_TEST(LinkCount, UpdatesGoUpAndBackToNothing) {
    using S = TypeParam;
    const tbs_oid_t o = lc_oid(0x1000);
    const tbs_uuid_t v = lc_view(1);
    EXPECT_EQ(this->update(o, v, -1), 0);  // no record: nothing made
    EXPECT_EQ(this->count(S::DO_LINK_TOTAL), 0);
    EXPECT_EQ(this->update(o, v, 1), 1);
    EXPECT_EQ(this->update(o, v, 1), 1);
    EXPECT_EQ(this->total(o), 2);
    EXPECT_EQ(this->of_view(o, v), 2);
    EXPECT_EQ(this->update(o, v, -1), 1);
    EXPECT_EQ(this->update(o, v, -1), 1);
    // The view's record goes when its count reaches 0, while the total record stays and reads 0,
    // not -1.
    EXPECT_EQ(this->count(S::DO_LINK_COUNT), 0);
    EXPECT_EQ(this->total(o), 0);
    EXPECT_EQ(this->of_view(o, v), -1);
    // A further drop falls back to the nil view, which has none.
    EXPECT_EQ(this->update(o, v, -1), 1);
    EXPECT_EQ(this->total(o), 0);
    // With links of the nil view the fallback takes one of them.
    EXPECT_EQ(this->update(o, TBS_UUID_NULL, 1), 1);
    // The view has no links left, so the one link of the nil view is taken: the total goes from 1
    // to 0 and its count record disappears.
    EXPECT_EQ(this->update(o, v, -1), 1);
    EXPECT_EQ(this->total(o), 0);
    EXPECT_EQ(this->count(S::DO_LINK_COUNT), 0);
    // A step of 2 is refused with 1, and so is the null oid in the next call.
    EXPECT_EQ(this->run([&] { db__do_update_link_count<S>(this->h(), &o, &v, 2); }), 1);
    EXPECT_EQ(this->run([&] { db__do_create_link_count<S>(this->h(), &TBS_OID_NULL); }), 1);
}

TYPED_TEST(LinkCount, ANegativeTotalIsReportedAndAbortsTheCall) {
    using S = TypeParam;
    const tbs_oid_t o = lc_oid(0x1000);
    const tbs_uuid_t v = lc_view(1);
    ASSERT_EQ(this->update(o, v, 1), 1);
    // Damage: a total below its views' counts.
    ASSERT_EQ(d_first_of_type(S::DO_LINK_TOTAL, this->task(), -1), 0);
    int32_t zero = 0;
    ASSERT_EQ(d_write_field(S::DO_LINK_TOTAL_F::total, &zero, this->task(), -1), 0);
    std::string err;
    // The view's count of 1 can drop to 0, but the total would go from 0 to -1. That is the value
    // expected in the message, and the call must end with 1.
    EXPECT_EQ(this->run([&] { db__do_update_link_count<S>(this->h(), &o, &v, -1); }, &err), 1);
    char text[TBS_UUID_STR_SIZE];
    EXPECT_NE(err.find(db_test::msg(35, tbs_oid_to_str(&o, text), -1)), std::string::npos) << err;
}

TYPED_TEST(LinkCount, TotalsAreListedByThreshold) {
    using S = TypeParam;
    // 0x2000 and 0x2001 share a hash.
    const tbs_oid_t a = lc_oid(0x2000), b = lc_oid(0x2001), c = lc_oid(0x3000);
    ASSERT_EQ(tbs_oid_to_hash32(&a), tbs_oid_to_hash32(&b));
    const tbs_uuid_t v = lc_view(1);
    ASSERT_EQ(this->run([&] { db__do_create_link_count<S>(this->h(), &a); }), 0);
    // Creating again is accepted while the total is 0. For an oid with links it is refused, as the
    // call on c below shows.
    ASSERT_EQ(this->run([&] { db__do_create_link_count<S>(this->h(), &a); }), 0);  // total 0 stays
    this->update(b, v, 1);
    this->update(c, v, 1);
    this->update(c, lc_view(2), 1);
    EXPECT_EQ(this->count(S::DO_LINK_TOTAL), 3);
    EXPECT_EQ(this->total(a), 0);
    EXPECT_EQ(this->total(b), 1);
    using list = std::vector<std::pair<uint32_t, int32_t>>;
    // A threshold of 0 or more lists the totals up to and including it, and -1 lists them all.
    // With a page of 1 the listing must stop between the two oids that share a hash and resume
    // without losing or repeating either.
    for (int32_t max : {1, 2, 10}) {
        EXPECT_EQ(this->totals(0, max), (list{{0x2000, 0}})) << max;
        EXPECT_EQ(this->totals(1, max), (list{{0x2000, 0}, {0x2001, 1}})) << max;
        EXPECT_EQ(this->totals(-1, max), (list{{0x2000, 0}, {0x2001, 1}, {0x3000, 2}})) << max;
    }
    EXPECT_EQ(this->run([&] { db__do_create_link_count<S>(this->h(), &c); }), 1);  // total 2
    int32_t r = -1;
    ASSERT_EQ(this->run([&] { r = db__do_delete_link_count<S>(this->h(), &b); }), 0);
    EXPECT_EQ(r, 1);
    // Only b may go. Its neighbour under the same hash keeps its total of 0, so the delete must
    // compare the whole oid.
    EXPECT_EQ(this->total(b), -1);
    EXPECT_EQ(this->total(a), 0);
    // There were three count records, one for b and two for c; the delete takes b's along with its
    // total.
    EXPECT_EQ(this->count(S::DO_LINK_COUNT), 2);
    // Deleting what is already gone gives 0 and no error.
    ASSERT_EQ(this->run([&] { r = db__do_delete_link_count<S>(this->h(), &b); }), 0);
    EXPECT_EQ(r, 0);
}

TYPED_TEST(LinkCount, ViewsAndTheirDerivedObjectsAreListedEachOnce) {
    using S = TypeParam;
    // Views 0x100 and 0x101 share a hash; so do oids 0x4000 and 0x4001.
    const tbs_uuid_t u1 = lc_view(0x100), u2 = lc_view(0x101);
    ASSERT_EQ(tbs_uuid_to_hash32(&u1), tbs_uuid_to_hash32(&u2));
    std::vector<tbs_oid_t> o = {lc_oid(0x4000), lc_oid(0x4001), lc_oid(0x8000), lc_oid(0xc000)};
    // u1 links to o[0] and o[3], u2 to o[1] and o[2]: in key order the two
    // views alternate.
    this->update(o[0], u1, 1);
    this->update(o[1], u2, 1);
    this->update(o[2], u2, 1);
    this->update(o[3], u1, 1);
    // A second link to the same view raises its count to 2 and must not make the view or the oid
    // appear twice below.
    this->update(o[3], u1, 1);
    this->update(o[3], TBS_UUID_NULL, 1);
    for (int32_t max : {1, 2, 10}) {
        std::vector<uint32_t> got = this->all_views(max);
        // The sorted copy brings equal values together so that a repeat can be found. The list may
        // hold more than the two views looked for, since the nil view has a link too and its
        // presence is not checked.
        std::vector<uint32_t> sorted = got;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_TRUE(std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end()) << max;
        EXPECT_NE(std::find(got.begin(), got.end(), 0x100u), got.end());
        EXPECT_NE(std::find(got.begin(), got.end(), 0x101u), got.end());
    }
    // Returns pairs of view and count for one oid. The loop has no call limit, so it ends only
    // when the cursor comes back null.
    auto views_of = [&](const tbs_oid_t &oid, int32_t max) {
        std::vector<std::pair<uint32_t, int32_t>> out;
        db__cursor_t *c = nullptr;
        do {
            std::vector<tbs_uuid_t> us(static_cast<size_t>(max));
            std::vector<int32_t> ns(static_cast<size_t>(max));
            int32_t n = -1;
            EXPECT_EQ(this->run([&] {
                db__do_next_link_count_views<S>(this->h(), &oid, &c, max, us.data(), ns.data(), &n);
            }), 0);
            for (int32_t i = 0; i < n; ++i) out.push_back({us[size_t(i)].time_low, ns[size_t(i)]});
        } while (c);
        std::sort(out.begin(), out.end());
        return out;
    };
    using list = std::vector<std::pair<uint32_t, int32_t>>;
    // The nil view gives {0, 1}, and u1 gives a count of 2 from its two links.
    EXPECT_EQ(views_of(o[3], 1), (list{{0, 1}, {0x100, 2}}));
    // The oid shares its hash with o[0], which is linked to u1. Only u2 may come back.
    EXPECT_EQ(views_of(o[1], 1), (list{{0x101, 1}}));
    // The opposite direction: the oids linked to one view, again one per call.
    auto oids_of = [&](const tbs_uuid_t &view, int32_t max) {
        std::vector<uint32_t> out;
        db__cursor_t *c = nullptr;
        do {
            std::vector<tbs_oid_t> os(static_cast<size_t>(max));
            std::vector<int32_t> ns(static_cast<size_t>(max));
            int32_t n = -1;
            EXPECT_EQ(this->run([&] {
                db__do_next_view_link_counts<S>(this->h(), &view, &c, max, os.data(), ns.data(), &n);
            }), 0);
            for (int32_t i = 0; i < n; ++i) out.push_back(os[size_t(i)].time_low);
        } while (c);
        std::sort(out.begin(), out.end());
        return out;
    };
    // The two views share a hash, so each must list only its own oids. 0xc000 appears once
    // although it has two links to u1.
    EXPECT_EQ(oids_of(u1, 1), (std::vector<uint32_t>{0x4000, 0xc000}));
    EXPECT_EQ(oids_of(u2, 1), (std::vector<uint32_t>{0x4001, 0x8000}));
}

}  // namespace
