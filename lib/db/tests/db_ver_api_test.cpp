// Versions and checkouts through the exported calls over both schemas, on
// one fixture: element E with main versions 0 to 3, branch S sprouted at
// main/2 with its version 0, and a reserved checkout P of main in view V.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "lib/db/api/db1.h"
#include "lib/db/api/db2_ver.h"
#include "lib/db/api/db4.h"
#include "lib/db/api/db_frame.h"
#include "lib/db/api/db_trans.h"
#include "lib/db/tests/support/db_api_support.h"
#include "lib/db/tests/support/vob_builder.h"

namespace {

using db_test::run_err;
using ids = std::vector<tbs_dbid_t>;

// A dbid that stands for no record in these tests. Version and checkout calls answer 8 for it;
// lookups and listings that merely filter by it answer 2 or come back empty.
constexpr tbs_dbid_t kUnknown = 765432;

// The fixture is a template run once for each schema in DbSchemas. Its base depends on S, so
// inherited members must be reached through this-> or DbApiTest<S>::, otherwise the names are not
// found.
template <class S>
class VerApi : public DbApiTest<S> {
protected:
    // The order matters: the base sets up first, then the builder takes the handle, and each later
    // step uses dbids made by an earlier one. S needs main/2, s0 needs S, and P needs both main
    // and V.
    void SetUp() override {
        DbApiTest<S>::SetUp();
        b_ = std::make_unique<db_test::vob_builder>(this->h());
        db_test::vob_builder &b = *b_;
        e = b.element(4);
        // Sprouting at versions[2] rather than at the last version keeps the two predecessors
        // apart: S/0 follows main/2, while the checkout P follows main/3.
        S_ = b.sprout(e.versions[2], b.branch_type("S"));
        s0 = b.append(S_);
        V = b.view("V");
        V2 = b.view("V2");
        // 1 makes the checkout reserved, so it locks main. 77 is the info word, which
        // InfoWithTheViewStrings reads back as flags.
        P = b.checkout_in(e.main, V, 1, 77);
    }
    // Lists checkouts filtered by element and view, where 0 means no filter: (0, 0) gives them all
    // and (0, V2) those of one view. The result is sorted, so callers must sort their expected
    // dbids too and nothing here depends on the listing order.
    ids checkouts(tbs_dbid_t element, tbs_dbid_t view) {
        ids all = this->iterate(1, [&](int32_t *it, int32_t max, tbs_dbid_t *out, int32_t *n) {
            return db_next_ckouts(this->h(), element, view, it, max, out, n);
        });
        std::sort(all.begin(), all.end());
        return all;
    }
    db_test::vob_builder::element_t e;
    // S_ has its underscore because a member may not redeclare the template parameter S.
    tbs_dbid_t S_ = 0, s0 = 0, V = 0, V2 = 0, P = 0;
    // Held by pointer because it can only be built in SetUp, once the base has run its own; the
    // tests reuse it to add elements and checkouts.
    std::unique_ptr<db_test::vob_builder> b_;
};
TYPED_TEST_SUITE(VerApi, DbSchemas);

TYPED_TEST(VerApi, GettersAndPredecessors) {
    db_handle_t *h = this->h();
    const ids &m = this->e.versions;
    // Expected answers per version. A first version has predecessor 0 and same_branch 0. S/0 has a
    // predecessor, but on main, so same_branch is 0 as well. A checked-out version carries -1 cast
    // to vob_ver_num_t as its number and the version it was checked out from, main/3, as its
    // predecessor.
    struct row {
        const char *name;
        tbs_dbid_t version, elem, branch;
        vob_ver_num_t num;
        tbs_dbid_t pred;
        int32_t checked_out, same_branch;
    } rows[] = {
        {"main/0", m[0], this->e.element, this->e.main, 0, 0, 0, 0},
        {"main/1", m[1], this->e.element, this->e.main, 1, m[0], 0, 1},
        {"main/3", m[3], this->e.element, this->e.main, 3, m[2], 0, 1},
        {"S/0 sprouted at main/2", this->s0, this->e.element, this->S_, 0, m[2], 0, 0},
        {"the checked-out version", this->P, this->e.element, this->e.main, vob_ver_num_t(-1), m[3], 1, 1},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        // The start values 9 and 99 differ from what the rows expect, so an output that a call
        // forgets to write fails the row instead of passing as 0.
        tbs_dbid_t elem = 0, branch = 0, pred = 9;
        vob_ver_num_t num = 99;
        int32_t co = 9, same = 9;
        EXPECT_EQ(db_ver_get_elem(h, r.version, &elem), 0);
        EXPECT_EQ(db_ver_get_branch(h, r.version, &branch), 0);
        EXPECT_EQ(db_ver_get_ver_num(h, r.version, &num), 0);
        EXPECT_EQ(db_ver_get_pred_ver(h, r.version, &pred, &co, &same), 0);
        EXPECT_EQ(elem, r.elem);
        EXPECT_EQ(branch, r.branch);
        EXPECT_EQ(num, r.num);
        EXPECT_EQ(pred, r.pred);
        EXPECT_EQ(co, r.checked_out);
        EXPECT_EQ(same, r.same_branch);
        tbs_dbid_t ck = 5;
        EXPECT_EQ(db_ver_get_ckout(h, r.version, &ck), r.checked_out ? 0 : 2);
        EXPECT_EQ(ck, r.checked_out ? r.version : 5u) << "2 leaves the output alone";
    }
    db_test::run_scenarios(TypeParam::schema, {
        {"unknown version", {8, 8}, [&] { tbs_dbid_t x; return db_ver_get_elem(h, kUnknown, &x); }},
        {"unknown version's predecessor", {8, 8}, [&] {
             tbs_dbid_t x;
             int32_t a, b;
             return db_ver_get_pred_ver(h, kUnknown, &x, &a, &b);
         }},
    });
    // No db_start_trans was called for these reads, yet a transaction of kind 1 is open after them
    // and has to be ended. The two answers of 8 did not close it.
    EXPECT_EQ(h->trans_kind, 1);
    EXPECT_EQ(db_end_trans(h), 0);
}

// The array calls answer the first 100 (50) versions and take every one
// as an input dbid; the ones after the cap are not looked up.
TYPED_TEST(VerApi, ArraysAreCapped) {
    db_handle_t *h = this->h();
    ids vers(250, this->e.versions[1]);
    // Index 99 is the last one under the cap of 100. Giving it S/0 among copies of main/1 shows
    // that the last answered slot gets its own version's values.
    vers[99] = this->s0;
    ids out(250, 7), out2(250, 7), out3(250, 7);
    std::vector<vob_ver_num_t> nums(250, 7);
    int32_t count = -1;
    EXPECT_EQ(db_ver_get_elems(h, vers.data(), 250, out.data(), &count), 0);
    EXPECT_EQ(count, 100);
    EXPECT_EQ(out[0], this->e.element);
    EXPECT_EQ(out[99], this->e.element);
    // The filler 7 is still there, so nothing is written past the cap even though the caller's
    // array has room for 250.
    EXPECT_EQ(out[100], 7u);
    // An empty input is a success with count 0, not an error.
    EXPECT_EQ(db_ver_get_elems(h, vers.data(), 0, out.data(), &count), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(db_ver_get_details(h, vers.data(), 250, out.data(), out2.data(), nums.data(), &count), 0);
    EXPECT_EQ(count, 100);
    EXPECT_EQ(out2[99], this->S_);
    EXPECT_EQ(nums[0], 1u);
    EXPECT_EQ(nums[99], 0u);
    EXPECT_EQ(nums[100], 7u);
    tbs_dbid_t main_type = 0, s_type = 0;
    // The calls above filled out[0] to out[99] with dbids. Without this refill the check below
    // that out[99] is still 7 would fail.
    std::fill(out.begin(), out.end(), 7);
    db_test::run_scenarios(TypeParam::schema, {
        {"types", {0, 0}, [&] { return db_ver_get_branch_types(h, vers.data(), 80, out.data(), &count); }},
        {"main's type", {0, 0}, [&] { return db_obj_get_type(h, this->e.main, &main_type); }},
        {"S's type", {0, 0}, [&] { return db_obj_get_type(h, this->S_, &s_type); }},
    });
    // The branch type call stops at 50, so 80 versions in give 50 answers.
    EXPECT_EQ(count, 50);
    EXPECT_EQ(out[0], main_type);
    EXPECT_NE(s_type, main_type);
    EXPECT_EQ(out[99], 7u);
    EXPECT_EQ(db_ver_get_elems_crdes(h, vers.data(), 80, out.data(), out2.data(), out3.data(), &count), 0);
    EXPECT_EQ(count, 50);
    // An unknown version among the answered ones is the caller's: 8; after
    // the cap it is not looked up.
    vers[200] = kUnknown;
    EXPECT_EQ(db_ver_get_elems(h, vers.data(), 250, out.data(), &count), 0);
    // Index 60 lies between the two caps: db_ver_get_elems reaches it and answers 8, while
    // db_ver_get_branch_types stops at index 49 and still answers 0.
    vers[60] = kUnknown;
    EXPECT_EQ(db_ver_get_elems(h, vers.data(), 250, out.data(), &count), 8);
    EXPECT_EQ(db_ver_get_branch_types(h, vers.data(), 80, out.data(), &count), 0);
    EXPECT_EQ(count, 50);
    // Index 30 is under the cap of 50, so now the branch type call meets the unknown version too.
    // Setting count to 5 first shows that the failing call itself resets it.
    vers[30] = kUnknown;
    count = 5;
    EXPECT_EQ(db_ver_get_branch_types(h, vers.data(), 80, out.data(), &count), 8);
    EXPECT_EQ(count, 0) << "the count is 0 before anything else";
    EXPECT_EQ(db_end_trans(h), 0);
}

// Each version gets its own element's crde references, also after a first
// version whose element has none.
TYPED_TEST(VerApi, MixedCrdesEachTheirOwn) {
    db_handle_t *h = this->h();
    db_test::vob_builder &b = *this->b_;
    // The references form a chain: with points to c1 and c1 to c2, while plain points straight to
    // c2. Element E has none.
    const auto with = b.element(1), plain = b.element(1), c1 = b.element(0), c2 = b.element(0);
    // The setters run in a transaction started explicitly with 2; the reads further down start
    // without one.
    ASSERT_EQ(db_start_trans(h, 2, 1), 0);
    ASSERT_EQ(db_elem_set_crde(h, with.element, c1.element), 0);
    ASSERT_EQ(db_elem_set_crde(h, c1.element, c2.element), 0);
    ASSERT_EQ(db_elem_set_crde(h, plain.element, c2.element), 0);
    ASSERT_EQ(db_end_trans(h), 0);
    // E comes first and last. The first place tests a start without a reference, the last that
    // nothing is carried over from plain just before it.
    const tbs_dbid_t vers[] = {this->e.versions[0], with.versions[0], plain.versions[0], this->e.versions[1]};
    tbs_dbid_t elems[4], crdes[4], crdes2[4];
    int32_t count = 0;
    EXPECT_EQ(db_ver_get_elems_crdes(h, vers, 4, elems, crdes, crdes2, &count), 0);
    EXPECT_EQ(count, 4);
    EXPECT_EQ(ids(elems, elems + 4), (ids{this->e.element, with.element, plain.element, this->e.element}));
    EXPECT_EQ(ids(crdes, crdes + 4), (ids{0, c1.element, c2.element, 0}));
    // The second array follows the reference one step further: with gives c1 and then c2, but
    // plain gives c2 and then 0, because c2 has no reference itself.
    EXPECT_EQ(ids(crdes2, crdes2 + 4), (ids{0, c2.element, 0, 0}));
    EXPECT_EQ(db_end_trans(h), 0);
}

// A branch takes one reserved checkout at a time, and unreserved ones do not count. The test first
// tries to break this on main, then adds an allowed checkout on main and one on S, and looks them
// up by list, by branch and by view.
TYPED_TEST(VerApi, ReservedCheckoutsLockTheirBranch) {
    db_handle_t *h = this->h();
    db_test::vob_builder &b = *this->b_;
    const ids before = this->checkouts(0, 0);
    EXPECT_EQ(before, ids{this->P});
    EXPECT_EQ(db_end_trans(h), 0);
    // A second reserved checkout of main is refused and stores nothing.
    db_status_t r = -1;
    std::string err = db_test::stderr_of([&] { b.checkout_in(this->e.main, this->V2, 1, 0, &r); });
    EXPECT_EQ(r, 1);
    // The searched text stops before the line number, so the check holds when code moves within
    // the file that reports the error.
    EXPECT_NE(err.find("Internal error in \"lib/db/db__ckout\" line "), std::string::npos) << err;
    EXPECT_EQ(this->checkouts(0, 0), before);
    EXPECT_EQ(db_end_trans(h), 0);
    // An unreserved one is accepted; so is a reserved one of another branch.
    const tbs_dbid_t u = b.checkout_in(this->e.main, this->V2, 0);
    // A reserved value of 5 counts as reserved like 1 does: this checkout becomes the one that
    // locks S.
    const tbs_dbid_t s = b.checkout_in(this->S_, this->V2, 5);
    ASSERT_NE(u, 0u);
    ASSERT_NE(s, 0u);
    ids all{this->P, u, s};
    std::sort(all.begin(), all.end());
    EXPECT_EQ(this->checkouts(0, 0), all);
    EXPECT_EQ(this->checkouts(this->e.element, this->V), ids{this->P});
    ids in_v2{u, s};
    std::sort(in_v2.begin(), in_v2.end());
    EXPECT_EQ(this->checkouts(0, this->V2), in_v2);
    // An unknown element is just a filter that matches nothing, so the list is empty.
    EXPECT_EQ(this->checkouts(kUnknown, 0), ids{});
    tbs_dbid_t ck = 9;
    // Lookups that start from a branch answer 2 for an unknown branch, the same as for a known
    // branch without a checkout.
    db_test::run_scenarios(TypeParam::schema, {
        {"main's lock", {0, 0}, [&] { return db_branch_get_locking_ckout(h, this->e.main, &ck) + (ck == this->P ? 0 : 50); }},
        {"S's lock", {0, 0}, [&] { return db_branch_get_locking_ckout(h, this->S_, &ck) + (ck == s ? 0 : 50); }},
        {"main in V2", {0, 0}, [&] { return db_ckout_find(h, this->e.main, this->V2, &ck) + (ck == u ? 0 : 50); }},
        {"S in V: none", {2, 2}, [&] { return db_ckout_find(h, this->S_, this->V, &ck) + (ck == 0 ? 0 : 50); }},
        {"unknown branch: none", {2, 2}, [&] { return db_ckout_find(h, kUnknown, this->V, &ck); }},
        {"unknown branch: no lock", {2, 2}, [&] { return db_branch_get_locking_ckout(h, kUnknown, &ck); }},
    });
    EXPECT_EQ(db_end_trans(h), 0);
}

TYPED_TEST(VerApi, InfoWithTheViewStrings) {
    db_handle_t *h = this->h();
    // Start values are chosen to differ from the expected ones; master, for example, starts at 1
    // and must come back as 0.
    struct info {
        tbs_dbid_t checkout = 1, branch = 1, view = 1, pred = 1, master = 1;
        int32_t reserved = 9, flags = 9;
        vob_ver_num_t pred_num = 9;
        tbs_uuid_t uuid{};
        char t1[4] = {'x', 'x', 'x', 'x'}, t2[16] = {};
    } i;
    // The first text is "host:/V", 7 characters and a terminator, so the 4 byte buffer gets "hos"
    // and the result is 14. The other outputs are filled all the same, as the checks below show.
    EXPECT_EQ(db_ckout_get_info(h, this->P, &i.checkout, &i.branch, &i.view, &i.reserved, &i.flags, &i.pred,
                                &i.pred_num, &i.master, &i.uuid, 4, i.t1, 16, i.t2),
              14);
    EXPECT_STREQ(i.t1, "hos");
    EXPECT_STREQ(i.t2, "V");
    EXPECT_EQ(i.checkout, this->P);
    EXPECT_EQ(i.branch, this->e.main);
    EXPECT_EQ(i.view, this->V);
    EXPECT_EQ(i.reserved, 1);
    EXPECT_EQ(i.flags, 77);
    EXPECT_EQ(i.pred, this->e.versions[3]);
    EXPECT_EQ(i.pred_num, 3u);
    EXPECT_EQ(i.master, 0u);
    tbs_uuid_t vu{};
    char t1[32], t2[32];
    ASSERT_EQ(db_view_get(h, this->V, &vu, 32, t1, 32, t2), 0);
    EXPECT_EQ(std::memcmp(&i.uuid, &vu, sizeof vu), 0);
    EXPECT_EQ(db_end_trans(h), 0);

    // Reserved 5 stores 1; the info word is kept as given.
    ASSERT_EQ(db_start_trans(h, 2, 1), 0);
    EXPECT_EQ(db_ckout_set_info(h, this->P, 5, -3), 0);
    EXPECT_EQ(db_ckout_set_info(h, kUnknown, 1, 0), 8);
    ASSERT_EQ(db_abort_trans(h), 0);
    // The first round was undone by the abort, so the change is made again and kept this time; the
    // reads below rely on it.
    ASSERT_EQ(db_start_trans(h, 2, 1), 0);
    EXPECT_EQ(db_ckout_set_info(h, this->P, 5, -3), 0);
    ASSERT_EQ(db_end_trans(h), 0);

    // By branch and view uuid; the uuid is not returned.
    info j;
    // The call returns the checkout through two outputs, and both must be P.
    tbs_dbid_t ck2 = 1;
    EXPECT_EQ(db_ckout_get_view_info(h, this->e.main, &vu, &j.checkout, &ck2, &j.branch, &j.view, &j.reserved,
                                     &j.flags, &j.pred, &j.pred_num, 4, j.t1, 16, j.t2),
              14);
    EXPECT_EQ(j.checkout, this->P);
    EXPECT_EQ(ck2, this->P);
    EXPECT_EQ(j.branch, this->e.main);
    EXPECT_EQ(j.view, this->V);
    EXPECT_EQ(j.reserved, 1);
    EXPECT_EQ(j.flags, -3);
    EXPECT_EQ(j.pred, this->e.versions[3]);
    EXPECT_STREQ(j.t1, "hos");
    EXPECT_STREQ(j.t2, "V");
    char big1[32], big2[32];
    EXPECT_EQ(db_ckout_get_view_info(h, this->e.main, &vu, &j.checkout, &ck2, &j.branch, &j.view, &j.reserved,
                                     &j.flags, &j.pred, &j.pred_num, 32, big1, 32, big2),
              0);
    EXPECT_STREQ(big1, "host:/V");
    // An unknown view, or no checkout of the branch in it: 2, checkout and
    // view 0.
    tbs_uuid_t unknown = vu;
    // Flipping the bits of one byte gives a uuid that is sure to differ from V's.
    unknown.node[0] ^= 0xff;
    // The first pass pairs the unknown uuid with main, the second V's real uuid with S, which has
    // no checkout in V. A fresh k each time starts its dbids at 1, so the zeros checked below were
    // written by the call.
    for (const tbs_uuid_t *u : {&unknown, &vu}) {
        info k;
        const tbs_dbid_t branch = u == &vu ? this->S_ : this->e.main;
        EXPECT_EQ(db_ckout_get_view_info(h, branch, u, &k.checkout, &ck2, &k.branch, &k.view, &k.reserved,
                                         &k.flags, &k.pred, &k.pred_num, 4, k.t1, 4, k.t2),
                  2);
        EXPECT_EQ(k.checkout, 0u);
        EXPECT_EQ(k.view, 0u);
    }
    // Named by dbid, a missing checkout is an error, 8, where the lookup by branch and view
    // answers 2.
    EXPECT_EQ(db_ckout_get_info(h, kUnknown, &i.checkout, &i.branch, &i.view, &i.reserved, &i.flags, &i.pred,
                                &i.pred_num, &i.master, &i.uuid, 4, i.t1, 16, i.t2),
              8);
    EXPECT_EQ(db_end_trans(h), 0);
}

// Deleting a checkout clears the version's mark and drops the view's use:
// the last checkout of an otherwise unused view takes the view with it.
TYPED_TEST(VerApi, DeleteClearsTheMark) {
    db_handle_t *h = this->h();
    ASSERT_EQ(db_start_trans(h, 2, 1), 0);
    EXPECT_EQ(db_ckout_delete(h, this->P), 0);
    EXPECT_EQ(db_ckout_delete(h, kUnknown), 8);
    ASSERT_EQ(db_abort_trans(h), 0);
    // The abort brought P back: this second delete finds it again and succeeds.
    ASSERT_EQ(db_start_trans(h, 2, 1), 0);
    EXPECT_EQ(db_ckout_delete(h, this->P), 0);
    ASSERT_EQ(db_end_trans(h), 0);
    tbs_dbid_t ck = 4;
    EXPECT_EQ(db_ver_get_ckout(h, this->P, &ck), 2);
    // This lookup writes 0 along with its 2, whereas db_ver_get_ckout leaves the output alone.
    EXPECT_EQ(db_branch_get_locking_ckout(h, this->e.main, &ck), 2);
    EXPECT_EQ(ck, 0u);
    EXPECT_EQ(this->checkouts(0, 0), ids{});
    tbs_uuid_t u{};
    char t1[16], t2[16];
    EXPECT_EQ(db_view_get(h, this->V, &u, 16, t1, 16, t2), 8);
    EXPECT_EQ(db_view_get(h, this->V2, &u, 16, t1, 16, t2), 0) << "V2 never had a checkout";
    EXPECT_EQ(db_end_trans(h), 0);
}

}  // namespace
