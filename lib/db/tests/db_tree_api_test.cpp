// The exported object and version-tree calls over both schemas, on the
// fixture tree built through them (element E; main branch M with versions
// 0 to 3; sub-branch S sprouted at M/2 with version 0; a checkout
// placeholder on M): the tree's reads and iterators, the lookups that give
// 2, missing dbids, names that do not fit, oid lists, the batches of
// elements and crdes, the guarded VOB flag and the delete of the element.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "lib/db/api/db1.h"
#include "lib/db/core/db__ckout.h"
#include "lib/db/core/db__elem.h"
#include "lib/db/core/db__misc.h"
#include "lib/db/core/db__obj.h"
#include "lib/db/core/db__view.h"
#include "lib/db/api/db_trans.h"
#include "lib/db/engine/dbe_record.h"
#include "lib/db/tests/support/db_api_support.h"

namespace {

// Builds a small version tree through the exported calls in one committed update transaction, then
// reads, changes and deletes it, once for each schema in DbSchemas. A read call made with no
// transaction open starts a read transaction and leaves it open, so the tests close it with
// db_end_trans even when they never started one. Updates need an explicit db_start_trans of kind
// 2. Core functions without an exported call here go through db_test::call, whose result must be
// 0. Output variables often start at odd values such as 99 to show whether a call wrote them.
constexpr vob_mtype_t kElem = 5, kVersion = 8, kBranch = 11, kBranchType = 14, kLabelType = 20;

// Only time_low varies, so different serials give different oids, and a test can rebuild the oid
// of an object from its serial: oid(10) is E and oid(11) is M.
tbs_oid_t oid(uint32_t serial) {
    tbs_oid_t o{};
    o.time_low = serial;
    o.time_mid = 0x22;
    o.node[1] = 0x6b;
    return o;
}

template <class S>
class TreeApi : public DbApiTest<S> {
protected:
    // Everything is created in one update transaction that is ended here, so each test starts with
    // a committed tree and no open transaction. Parents come first: M is sprouted from E before it
    // takes versions, and S_ needs m[2] to sprout from.
    void SetUp() override {
        DbApiTest<S>::SetUp();
        db_handle_t *h = this->h();
        ASSERT_EQ(db_start_trans(h, 2, 1), 0);
        main_type = make(kBranchType, "main", 1);
        sub_type = make(kBranchType, "sub", 2);
        E = make(kElem, nullptr, 10);
        M = make(kBranch, nullptr, 11, main_type);
        ASSERT_EQ(db_elem_sprout_main_branch(h, E, M), 0);
        // The versions on M get the times 1000, 1010, 1020 and 1030. The version on S_ gets 1025,
        // between the last two, so a lookup by time on M that strayed to the other branch would
        // show.
        for (int i = 0; i < 4; ++i) m[i] = append(M, 20 + uint32_t(i), 1000 + 10 * i);
        S_ = make(kBranch, nullptr, 30, sub_type);
        ASSERT_EQ(db_ver_sprout_branch(h, m[2], S_), 0);
        s0 = append(S_, 31, 1025);
        P = make(kVersion, nullptr, 40);
        ASSERT_EQ(db_test::call([&] {
            tbs_uuid_t u{};
            u.time_low = 5;
            tbs_dbid_t view = db__view_create_view<S>(h, &u, "host:/v", "v");
            // P belongs to M but does not count as one of its versions: the tests still expect
            // m[3] as the latest, 4 as the next number and four versions in the listing.
            db__ckout_store_ckout<S>(h, P, M, 3, view, 1, 0);
        }), 0);
        ASSERT_EQ(db_end_trans(h), 0);
    }
    // The fixture uses serials up to 40 and the tests take theirs from 50 up, so the oids do not
    // collide. The type is 0 for objects that have none.
    tbs_dbid_t make(vob_mtype_t mtype, const char *name, uint32_t serial, tbs_dbid_t type = 0) {
        tbs_dbid_t d = 0;
        tbs_oid_t o = oid(serial);
        EXPECT_EQ(db_obj_create(this->h(), &o, mtype, name, type, 0, nullptr, &d), 0);
        return d;
    }
    // The version is created first as an object on no branch and only then added to the branch,
    // which gives it its place in the tree.
    tbs_dbid_t append(tbs_dbid_t branch, uint32_t serial, int32_t sec) {
        tbs_dbid_t v = make(kVersion, nullptr, serial);
        const tbs_timeval_t t{sec, 0};
        EXPECT_EQ(db_branch_add_ver(this->h(), branch, v, &t), 0);
        return v;
    }
    // Counts the records of one type in the whole database by walking them until the first status
    // other than 0.
    int count(int32_t rec) {
        int n = 0;
        for (int32_t st = d_first_of_type(rec, this->task(), -1); st == 0; st = d_next_of_type(this->task(), -1)) ++n;
        return n;
    }

    tbs_dbid_t main_type = 0, sub_type = 0, E = 0, M = 0, S_ = 0, P = 0, s0 = 0;
    tbs_dbid_t m[4] = {};
};
TYPED_TEST_SUITE(TreeApi, DbSchemas);

TYPED_TEST(TreeApi, TheFixtureTreeThroughTheReads) {
    db_handle_t *h = this->h();
    tbs_dbid_t v = 99;
    int32_t unchanged = -1;
    // A time of 0 means no limit, so the newest version is found and unchanged is 1. With 1025 the
    // version of 1030 is too late: m[2] of 1020 is the answer, and unchanged is 0 because a newer
    // version was passed over.
    const tbs_timeval_t none{0, 0}, between{1025, 0};
    EXPECT_EQ(db_branch_get_latest_ver(h, this->M, &none, &v, &unchanged), 0);
    EXPECT_EQ(h->trans_kind, 1);  // started and left open
    EXPECT_EQ(v, this->m[3]);
    EXPECT_EQ(unchanged, 1);
    EXPECT_EQ(db_branch_get_latest_ver(h, this->M, &between, &v, &unchanged), 0);
    EXPECT_EQ(v, this->m[2]);
    EXPECT_EQ(unchanged, 0);
    struct lookup {
        int32_t num;
        db_status_t result;
        tbs_dbid_t want;
    } numbers[] = {{-1, 2, 0}, {2, 0, this->m[2]}, {4, 2, 0}};
    // M holds the numbers 0 to 3, so -1 and 4 lie just outside. A miss gives 2 and also sets the
    // output to 0, replacing the value left by the lookup before.
    for (const lookup &l : numbers) {
        EXPECT_EQ(db_branch_get_ver(h, this->M, l.num, &v), l.result) << l.num;
        EXPECT_EQ(v, l.want) << l.num;
    }
    tbs_dbid_t got = 99;
    EXPECT_EQ(db_branch_get_pred_ver(h, this->S_, &got), 0);
    EXPECT_EQ(got, this->m[2]);
    // A main branch has no version it was sprouted from. That is an answer and not a miss: the
    // result is 0 with a dbid of 0, unlike the lookups that give 2.
    EXPECT_EQ(db_branch_get_pred_ver(h, this->M, &got), 0);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(db_branch_get_elem(h, this->S_, &got), 0);
    EXPECT_EQ(got, this->E);
    EXPECT_EQ(db_elem_get_main_branch(h, this->E, &got), 0);
    EXPECT_EQ(got, this->M);
    EXPECT_EQ(db_branch_lookup_sub_branch(h, this->E, this->main_type, &got), 0);
    EXPECT_EQ(got, this->M);
    // S_ has this type but hangs from m[2], not from the element itself, so the lookup directly
    // under E does not find it.
    EXPECT_EQ(db_branch_lookup_sub_branch(h, this->E, this->sub_type, &got), 2);
    EXPECT_EQ(got, 0u);
    uint32_t next = 0;
    EXPECT_EQ(db_branch_get_next_ver_num(h, this->M, &next), 0);
    EXPECT_EQ(next, 4u);
    const std::vector<tbs_dbid_t> mains(this->m, this->m + 4);
    // Four versions in batches of 3 need a second, partly filled batch, which checks that the
    // iterator goes on where it stopped and keeps the order.
    EXPECT_EQ(this->iterate(3, [&](int32_t *it, int32_t mx, tbs_dbid_t *out, int32_t *n) {
        return db_branch_next_vers(h, this->M, it, mx, out, n);
    }), mains);
    EXPECT_EQ(this->iterate(2, [&](int32_t *it, int32_t mx, tbs_dbid_t *out, int32_t *n) {
        return db_ver_next_sub_branches(h, this->m[2], it, mx, out, n);
    }), std::vector<tbs_dbid_t>{this->S_});
    EXPECT_EQ(this->iterate(2, [&](int32_t *it, int32_t mx, tbs_dbid_t *out, int32_t *n) {
        return db_branch_next_sub_branches(h, this->E, it, mx, out, n);
    }), std::vector<tbs_dbid_t>{this->M});
    EXPECT_EQ(this->iterate(1, [&](int32_t *it, int32_t mx, tbs_dbid_t *out, int32_t *n) {
        return db_branch_next_named_branches(h, 0, this->sub_type, it, mx, out, n);
    }), std::vector<tbs_dbid_t>{this->S_});
    EXPECT_EQ(this->iterate(1, [&](int32_t *it, int32_t mx, tbs_dbid_t *out, int32_t *n) {
        return db_type_next_objs(h, this->main_type, it, mx, out, n);
    }), std::vector<tbs_dbid_t>{this->M});
    // A dbid the caller passed that does not exist: 8, nothing printed.
    std::string err;
    EXPECT_EQ(db_test::run_err([&] { return db_branch_get_elem(h, 0x1234567, &got); }, &err), 8);
    EXPECT_EQ(err, "");
    ASSERT_EQ(db_end_trans(h), 0);
}

TYPED_TEST(TreeApi, RenumberingAndRefusedUpdates) {
    db_handle_t *h = this->h();
    // Outside an update transaction an update call is refused.
    EXPECT_EQ(db_test::run_err([&] { return db_ver_set_ver_num(h, this->m[3], 4); }), 1);
    ASSERT_EQ(db_start_trans(h, 2, 1), 0);
    // Moving the last version from 3 to 4 raises the next number to 5: it follows the highest
    // number in use, not the count of versions, which is still four.
    EXPECT_EQ(db_ver_set_ver_num(h, this->m[3], 4), 0);
    uint32_t next = 0;
    EXPECT_EQ(db_branch_get_next_ver_num(h, this->M, &next), 0);
    EXPECT_EQ(next, 5u);
    ASSERT_EQ(db_end_trans(h), 0);
    // A version on no branch cannot sprout: 1, and the update never commits.
    ASSERT_EQ(db_start_trans(h, 2, 1), 0);
    // Both objects are created in the update that is about to be spoiled. The sprout is refused
    // because loose was never added to a branch.
    tbs_dbid_t loose = this->make(kVersion, nullptr, 50);
    tbs_dbid_t b = this->make(kBranch, nullptr, 51, this->sub_type);
    std::string err;
    EXPECT_EQ(db_test::run_err([&] { return db_ver_sprout_branch(h, loose, b); }, &err), 1);
    EXPECT_NE(err.find("Internal error in \"lib/db/db1\""), std::string::npos) << err;
    // The failed call has spoiled the update, so its end gives 1 and rolls everything back. The
    // lookup of oid 50 then gives 2, which shows that the earlier, successful creation of loose
    // was undone as well.
    EXPECT_EQ(db_end_trans(h), 1);
    tbs_dbid_t d = 99;
    tbs_oid_t o = oid(50);
    EXPECT_EQ(db_obj_oid_to_dbid(h, &o, &d), 2);
    EXPECT_EQ(d, 0u);
    // Ends the read transaction that the oid lookup opened.
    ASSERT_EQ(db_end_trans(h), 0);
}

TYPED_TEST(TreeApi, ElementsAndCrdesInBatches) {
    using S = TypeParam;
    db_handle_t *h = this->h();
    ASSERT_EQ(db_start_trans(h, 2, 1), 0);
    std::vector<tbs_dbid_t> branches{this->M, this->S_};
    // Adds 118 branches to M and S_, all below the same element. 120 is more than one call answers
    // in either mode, so both limits show.
    for (uint32_t i = 0; branches.size() < 120; ++i) {
        tbs_dbid_t b = this->make(kBranch, nullptr, 100 + i, this->sub_type);
        ASSERT_EQ(db_ver_sprout_branch(h, this->m[0], b), 0);
        branches.push_back(b);
    }
    // 777 is just a recognisable value to read back. It is set once on E, so every branch of the
    // element must report it.
    ASSERT_EQ(db_test::call([&] { db__elem_set_crde<S>(h, this->E, 777); }), 0);
    ASSERT_EQ(db_end_trans(h), 0);
    // One call answers at most 50 branches when the crdes are wanted and 100 when they are not,
    // and gives the number done in n. A caller with more branches has to call again for the rest.
    struct row {
        int32_t wanted, answered;
        tbs_dbid_t crde;
    } rows[] = {{1, 50, 777}, {0, 100, 0}};
    for (const row &r : rows) {
        std::vector<tbs_dbid_t> elems(120, 99), crdes(120, 99);
        int32_t n = -1;
        EXPECT_EQ(db_branch_get_elems_crdes(h, r.wanted, branches.data(), 120, elems.data(),
                                            crdes.data(), &n),
                  0);
        ASSERT_EQ(n, r.answered);
        for (int32_t i = 0; i < n; ++i) {
            EXPECT_EQ(elems[size_t(i)], this->E) << i;
            // When crdes are not wanted their places are set to 0, not left at the 99 they started
            // with.
            EXPECT_EQ(crdes[size_t(i)], r.crde) << i;
        }
        // The entry just after the last answered one still holds 99, so nothing is written beyond
        // the count.
        EXPECT_EQ(elems[size_t(n)], 99u);
    }
    // A missing branch anywhere in the array: 8, and no count.
    branches[7] = 0x1234567;
    std::vector<tbs_dbid_t> elems(120), crdes(120);
    int32_t n = -1;
    EXPECT_EQ(db_branch_get_elems_crdes(h, 1, branches.data(), 120, elems.data(), crdes.data(), &n), 8);
    EXPECT_EQ(n, 0);
    ASSERT_EQ(db_end_trans(h), 0);
}

TYPED_TEST(TreeApi, NamesOidsAndTheirLookups) {
    db_handle_t *h = this->h();
    ASSERT_EQ(db_start_trans(h, 2, 1), 0);
    tbs_dbid_t label = this->make(kLabelType, "REL_1", 60);
    ASSERT_EQ(db_end_trans(h), 0);
    char buf[16];
    // Filled with x so that the buffer holds no zero byte by chance: the string comparison below
    // passes only if the call writes the terminator itself.
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(db_obj_get_name(h, label, 5, buf), 1);  // exactly the name's length
    // REL_1 has five characters, so 6 bytes is the smallest buffer that takes it with its
    // terminator.
    EXPECT_EQ(db_obj_get_name(h, label, 6, buf), 0);
    EXPECT_STREQ(buf, "REL_1");
    // The read just before left a transaction open, and the quick call is refused inside one.
    // After the end it works, and it leaves no transaction behind, as trans_kind shows.
    EXPECT_EQ(db_obj_get_name_quick(h, label, 16, buf), 1);  // inside a transaction
    ASSERT_EQ(db_end_trans(h), 0);
    EXPECT_EQ(db_obj_get_name_quick(h, label, 16, buf), 0);
    EXPECT_EQ(h->trans_kind, 0);
    tbs_dbid_t d = 0;
    EXPECT_EQ(db_obj_resolve_name(h, kLabelType, "REL_1", &d), 0);
    EXPECT_EQ(d, label);
    EXPECT_EQ(db_obj_resolve_name(h, kLabelType, "REL_2", &d), 2);
    EXPECT_EQ(d, 0u);
    // One unknown oid of three: 0, with 0 in its place.
    const tbs_oid_t oids[] = {oid(10), oid(9999), oid(11)};
    tbs_dbid_t dbids[3] = {9, 9, 9};
    int32_t n = -1;
    // An unknown oid in a list does not fail the call, and it still counts in n. A caller has to
    // look for 0 among the dbids, whereas the single lookup below reports the same oid with 2.
    EXPECT_EQ(db_obj_oids_to_dbids(h, oids, 3, dbids, &n), 0);
    EXPECT_EQ(n, 3);
    EXPECT_EQ(dbids[0], this->E);
    EXPECT_EQ(dbids[1], 0u);
    EXPECT_EQ(dbids[2], this->M);
    std::string err;
    EXPECT_EQ(db_test::run_err([&] { return db_obj_oid_to_dbid(h, &oids[1], &d); }, &err), 2);
    EXPECT_EQ(err, "");
    // Starts at 9 to show that a miss leaves the flags as they were.
    vob_object_flags_t flags = 9;
    vob_mtype_t mtype = 0;
    tbs_dbid_t type = 0;
    EXPECT_EQ(db_obj_oid_get_info(h, &oids[1], &d, &flags, &mtype, &type), 2);
    EXPECT_EQ(flags, 9u);
    EXPECT_EQ(db_obj_oid_get_info(h, &oids[2], &d, &flags, &mtype, &type), 0);
    EXPECT_EQ(d, this->M);
    EXPECT_EQ(mtype, kBranch);
    EXPECT_EQ(type, this->main_type);
    tbs_oid_t back{};
    // Closes the circle: the oid read back from the dbid of M must equal, byte for byte, the one
    // that led to it.
    EXPECT_EQ(db_obj_get_oid(h, this->M, &back), 0);
    EXPECT_EQ(std::memcmp(&back, &oids[2], sizeof back), 0);
    ASSERT_EQ(db_end_trans(h), 0);
}

TYPED_TEST(TreeApi, TheVobObjectsModifyByMasterFlagNeedsAnAllowedReplica) {
    using S = TypeParam;
    db_handle_t *h = this->h();
    ASSERT_EQ(db_start_trans(h, 2, 1), 0);
    tbs_dbid_t vob = this->make(1, "vob", 70);
    // This replica's object (any object serves as its record here).
    tbs_dbid_t replica = this->make(kElem, nullptr, 71);
    // Records the object as this replica's before any flag is set, since the check on the vob
    // object depends on the replica's own flags.
    ASSERT_EQ(db_test::call([&] { db__misc_access_this_replica_dbid<S>(h, 1, &replica); }), 0);
    auto flags_of = [&](tbs_dbid_t obj) {
        vob_object_flags_t f = 99;
        EXPECT_EQ(db_obj_get_info(h, obj, &f, nullptr, nullptr, nullptr), 0);
        return f;
    };
    // The replica has no flags yet, so the call is refused with 12. It is refused as a whole: the
    // harmless bit 0x1 in the same value is not stored either.
    EXPECT_EQ(db_obj_set_info(h, vob, 0x2000001), 12);
    EXPECT_EQ(flags_of(vob), 0u);
    EXPECT_EQ(db_obj_set_info(h, vob, 0x1), 0);  // without the flag
    // The restriction is for the vob object alone: an element takes the same flag with no allowed
    // replica.
    EXPECT_EQ(db_obj_set_info(h, this->E, 0x2000000), 0);
    EXPECT_EQ(flags_of(this->E), 0x2000000u);
    // Either flag on the replica is enough by itself. A set replaces the whole value, so the
    // second round runs with 0x10000 only.
    for (vob_object_flags_t allowed : {0x100u, 0x10000u}) {
        EXPECT_EQ(db_obj_set_info(h, replica, allowed), 0);
        EXPECT_EQ(db_obj_set_info(h, vob, 0x2000000), 0);
        EXPECT_EQ(flags_of(vob), 0x2000000u);
        // Back to 0, so that the next round has to set the flag anew and cannot pass on what this
        // one left.
        EXPECT_EQ(db_obj_set_info(h, vob, 0), 0);
    }
    EXPECT_EQ(db_end_trans(h), 0);
}

TYPED_TEST(TreeApi, DeletingTheElementLeavesNoTreeRecord) {
    using S = TypeParam;
    db_handle_t *h = this->h();
    ASSERT_EQ(db_start_trans(h, 2, 1), 0);
    // One delete of the element has to take its branches, versions and checkout with it, and the
    // view made for that checkout. The counts below cover the whole database, so a record left
    // anywhere shows.
    EXPECT_EQ(db_obj_delete(h, this->E), 0);
    ASSERT_EQ(db_end_trans(h), 0);
    for (int32_t rec : {S::ELEMENT, S::BRANCH, S::VERSION, S::CHECKOUT, S::VIEW})
        EXPECT_EQ(this->count(rec), 0) << rec;
    tbs_dbid_t got = 99;
    // M went with the element, so its dbid is now a missing one and gives 8. Asking for the main
    // branch of the deleted element gives 0 with no branch instead, so that result does not prove
    // that an element exists.
    EXPECT_EQ(db_branch_get_elem(h, this->M, &got), 8);
    EXPECT_EQ(db_elem_get_main_branch(h, this->E, &got), 0);  // reads no element record
    EXPECT_EQ(got, 0u);
    ASSERT_EQ(db_end_trans(h), 0);
}

}  // namespace
