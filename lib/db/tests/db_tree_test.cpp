// The version tree over both schemas, on one fixture tree: element E, main
// branch M with versions 0 to 3, sub-branch S sprouted at M/2 with version
// 0, and a reserved checkout placeholder P on M started from M/3.  Latest
// versions and time limits, numbers, predecessors, the branch and version
// listings, next numbers and renumbering, checkouts and their views,
// labels in both modes, containers, element info words, and the deletes
// that take everything hanging on an object with them.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "lib/db/core/db__bra.h"
#include "lib/db/core/db__event.h"
#include "lib/db/core/db__ckout.h"
#include "lib/db/core/db__container.h"
#include "lib/db/core/db__elem.h"
#include "lib/db/core/db__label.h"
#include "lib/db/core/db__lock.h"
#include "lib/db/core/db__misc.h"
#include "lib/db/core/db__seq.h"
#include "lib/db/core/db__str.h"
#include "lib/db/core/db__ver.h"
#include "lib/db/core/db__view.h"
#include "lib/db/engine/dbe_key.h"
#include "lib/db/tests/support/db_obj_support.h"

namespace {

using db_test::msg;

// Runs the version tree library against each schema in DbSchemas, on a tree that is built again
// for every test. Library calls are wrapped in run, which these cases expect to give 0 for a call
// that went through and 1 for a refused one, so results travel out through captured variables.
// Effects are then read back in two ways: through the library's own getters and cursor listings,
// and straight from the records with the d_ engine calls, which catches leftovers that the library
// would not list. Cases that damage records do so inside a transaction they abort again. Settings
// on the handle steer label ordering and protection, so the order in which a test sets them
// matters.
constexpr vob_mtype_t kElem = 5, kVersion = 8, kBranch = 11, kBranchType = 14, kLabelType = 20;

// Equal n gives an equal uuid and different n a different one, since n fills time_low and the rest
// is fixed. This lets find_view look up what make_view created from the number alone.
tbs_uuid_t view_uuid(uint32_t n) {
    tbs_uuid_t u{};
    u.time_low = n;
    u.node[5] = 0x44;
    return u;
}

// S supplies the record ids, field ids and record structs of one schema. The base class depends on
// S, so its members must be reached through this-> or ObjTest<S>::, as unqualified names are not
// looked up there.
template <class S>
class Tree : public ObjTest<S> {
protected:
    // Order matters: the base opens the way for make and run, a branch must be sprouted before
    // versions can be appended to it, and M/2 must exist before S_ can sprout there.
    void SetUp() override {
        ObjTest<S>::SetUp();
        main_type = this->make(kBranchType, "main", 1);
        sub_type = this->make(kBranchType, "sub", 2);
        lt1 = this->make(kLabelType, "L1", 3);
        lt2 = this->make(kLabelType, "L2", 4);
        lt3 = this->make(kLabelType, "L3", 5);
        // Taken after the type names are stored but before the view and the tree. What the string
        // counts gain from here on belongs to the tree, so deleting E must bring back exactly this
        // map.
        uses_before = uses();
        view = make_view(1);
        E = this->make(kElem, nullptr, 10);
        M = this->make(kBranch, nullptr, 11, nullptr, main_type);
        // A main branch has the element as its parent and 0 as the version it sprouts at.
        EXPECT_EQ(this->run([&] { db__bra_sprout_bra<S>(h(), M, E, 0); }), 0);
        // Gives M/0 to M/3 the serials 20 to 23 and the seconds 1000, 1010, 1020 and 1030. The
        // time limit test depends on this spacing: second 1025 falls between M/2 and M/3.
        for (int i = 0; i < 4; ++i) m[i] = append(M, 20 + uint32_t(i), 1000 + 10 * i);
        S_ = this->make(kBranch, nullptr, 30, nullptr, sub_type);
        EXPECT_EQ(this->run([&] { db__bra_sprout_bra<S>(h(), S_, M, m[2]); }), 0);
        s0 = append(S_, 31, 1025);
        P = this->make(kVersion, nullptr, 40);
        // From here M has a reserved checkout, so a further reserved one on M is refused. P also
        // sits on the branch as a version object that latest and the version listing must pass
        // over.
        EXPECT_EQ(checkout(P, M, 3, view, 1), 0);
    }
    // Repeats the base accessor so that the fixture's own methods can write plain h() despite the
    // dependent base.
    db_handle_t *h() { return ObjTest<S>::h(); }

    tbs_dbid_t make_view(uint32_t n) {
        tbs_dbid_t v = 0;
        tbs_uuid_t u = view_uuid(n);
        // EXPECT is used in the helpers that return a value because the ASSERT macros return
        // without one and compile only in void functions.
        EXPECT_EQ(this->run([&] { v = db__view_create_view<S>(h(), &u, "host:/v", "v"); }), 0);
        return v;
    }
    tbs_dbid_t find_view(uint32_t n) {
        // Starts at 99 so that a lookup answering 0 for "not found" can be told from a call that
        // assigned nothing. The same trick is used for most results below.
        tbs_dbid_t v = 99;
        tbs_uuid_t u = view_uuid(n);
        EXPECT_EQ(this->run([&] { v = db__view_find_view<S>(h(), &u); }), 0);
        return v;
    }
    // A new version appended to branch at second sec.
    tbs_dbid_t append(tbs_dbid_t branch, uint32_t serial, int32_t sec) {
        tbs_dbid_t v = this->make(kVersion, nullptr, serial);
        tbs_timeval_t t{sec, 0};
        // The append reports a status of its own besides the result of run; starting from -1
        // proves that the 0 was really returned.
        int32_t r = -1;
        EXPECT_EQ(this->run([&] { r = db__ver_append_ver_to_bra<S>(h(), v, branch, &t); }), 0);
        EXPECT_EQ(r, 0);
        return v;
    }
    // Hands back the result instead of expecting success, so tests can use it for refused
    // checkouts too. A from of -1 means the checkout starts from no version.
    int checkout(tbs_dbid_t v, tbs_dbid_t branch, int32_t from, tbs_dbid_t in_view, int32_t reserved,
                 std::string *err = nullptr) {
        return this->run([&] { db__ckout_store_ckout<S>(h(), v, branch, from, in_view, reserved, 0); },
                         err);
    }
    // On return unchanged is 0 when the limit made the search pass over a newer version and 1
    // otherwise. The num pointer may be left null when the number is of no interest.
    tbs_dbid_t latest(tbs_dbid_t branch, const tbs_timeval_t *limit, int32_t *unchanged,
                      int32_t *num = nullptr) {
        tbs_dbid_t v = 99;
        EXPECT_EQ(this->run([&] {
            v = db__ver_get_latest_bra_ver_modified<S>(h(), branch, limit, unchanged, num);
        }), 0);
        return v;
    }
    uint32_t next_num(tbs_dbid_t branch) {
        uint32_t n = 0;
        // The outputs that are not wanted are passed as null; the last one is the number the next
        // appended version will get.
        EXPECT_EQ(this->run([&] { db__bra_get_bra<S>(h(), branch, nullptr, nullptr, nullptr, &n); }), 0);
        return n;
    }
    // Every result of an iterator called with batches of max.
    std::vector<tbs_dbid_t> all(int32_t max,
                                const std::function<void(db__cursor_t **, int32_t, tbs_dbid_t *, int32_t *)> &next) {
        std::vector<tbs_dbid_t> out;
        // A null cursor starts a new listing. The callee keeps it set while there may be more to
        // fetch and sets it back to null at the end, so the cursor and not the batch size decides
        // when to stop.
        db__cursor_t *c = nullptr;
        // Stops after 100 calls, so a cursor that never ends gives a wrong result instead of a
        // hanging test. A listing that needs more batches than that would be cut short.
        int calls = 0;
        do {
            std::vector<tbs_dbid_t> buf(static_cast<size_t>(max));
            int32_t n = -1;
            EXPECT_EQ(this->run([&] { next(&c, max, buf.data(), &n); }), 0);
            // When the call fails before setting n, it is still -1; without the max the end
            // iterator would lie before the start of buf.
            out.insert(out.end(), buf.begin(), buf.begin() + std::max(n, 0));
        } while (c && ++calls < 100);
        return out;
    }
    // Keeps the order in which the library lists the labels. The default batch of 2 makes a
    // version with three labels need a second call, which tests that the cursor resumes at the
    // right place.
    std::vector<tbs_dbid_t> labels_of(tbs_dbid_t v, int32_t max = 2) {
        return all(max, [&](db__cursor_t **c, int32_t mx, tbs_dbid_t *out, int32_t *n) {
            db__label_next_ver_labels<S>(h(), v, c, mx, out, n);
        });
    }
    // Walks the label records through the engine and picks those of v, so the stored orders are
    // checked independently of the label listing. Sorting makes the result independent of the
    // record order.
    std::vector<int32_t> orders_of(tbs_dbid_t v) {
        std::vector<int32_t> out;
        for (int32_t st = d_first_of_type(S::LABEL, this->task(), -1); st == 0;
             st = d_next_of_type(this->task(), -1)) {
            typename S::LABEL_t r{};
            EXPECT_EQ(d_read_record(&r, this->task(), -1), 0);
            if (r.version == v) out.push_back(r.order);
        }
        std::sort(out.begin(), out.end());
        return out;
    }
    // Returns the result so that a refused label can be tested; err receives the message when
    // given.
    int apply(tbs_dbid_t type, tbs_dbid_t v, std::string *err = nullptr) {
        return this->run([&] { db__label_apply_label<S>(h(), type, v); }, err);
    }
    // The use count of every string by id.
    std::map<db__str_id_t, int32_t> uses() {
        // Comparing two of these maps finds a string that was left behind or lost as well as a
        // wrong count, because the ids are part of the comparison.
        std::map<db__str_id_t, int32_t> out;
        for (int32_t st = d_first_of_type(S::STRING, this->task(), -1); st == 0;
             st = d_next_of_type(this->task(), -1)) {
            typename S::STRING_t r{};
            EXPECT_EQ(d_read_record(&r, this->task(), -1), 0);
            // The address of the current record serves as the string's id, so it has to be fetched
            // before the scan moves on.
            db_address a = 0;
            EXPECT_EQ(d_get_current_address(&a, this->task(), -1), 0);
            out[a] = r.use_count;
        }
        return out;
    }

    // Object ids filled in by SetUp. S_ carries the underscore because S is already the template
    // parameter, which a member may not redeclare.
    tbs_dbid_t main_type = 0, sub_type = 0, lt1 = 0, lt2 = 0, lt3 = 0, view = 0;
    tbs_dbid_t E = 0, M = 0, S_ = 0, P = 0, s0 = 0;
    // m[i] is the version numbered i on M, until a test renumbers or deletes it.
    tbs_dbid_t m[4] = {};
    std::map<db__str_id_t, int32_t> uses_before;
};
// Instantiates the tests below once for each schema; inside them the schema is TypeParam, which
// most tests shorten to S.
TYPED_TEST_SUITE(Tree, DbSchemas);

TYPED_TEST(Tree, LatestVersionsIgnoreThePlaceholderAndHonourATimeLimit) {
    // The starting values -1 and -9 are not among the expected answers for their variable, so a
    // call that leaves an output untouched fails the check.
    int32_t unchanged = -1, num = -9;
    EXPECT_EQ(this->latest(this->M, nullptr, &unchanged, &num), this->m[3]);
    EXPECT_EQ(unchanged, 1);
    EXPECT_EQ(num, 3);
    // A limit between M/2 and M/3: M/2, and a newer version was passed over.
    const tbs_timeval_t between{1025, 0};
    EXPECT_EQ(this->latest(this->M, &between, &unchanged, &num), this->m[2]);
    EXPECT_EQ(unchanged, 0);
    EXPECT_EQ(num, 2);
    // Seconds first, then microseconds: M/3 at {1030, 0} is not later.
    const tbs_timeval_t at_m3{1030, 0};
    EXPECT_EQ(this->latest(this->M, &at_m3, &unchanged), this->m[3]);
    EXPECT_EQ(unchanged, 1);
    // One microsecond before M/0 at second 1000. No version qualifies, yet versions were passed
    // over, so the indicator is 0; the empty branch below gives the same id and number but
    // indicator 1.
    const tbs_timeval_t before_all{999, 999999};
    EXPECT_EQ(this->latest(this->M, &before_all, &unchanged, &num), 0u);
    EXPECT_EQ(unchanged, 0);
    EXPECT_EQ(num, -1);
    // A branch without versions: 0, indicator 1, number -1.
    tbs_dbid_t empty = this->make(kBranch, nullptr, 50, nullptr, this->sub_type);
    ASSERT_EQ(this->run([&] { db__bra_sprout_bra<TypeParam>(this->h(), empty, this->M, this->m[1]); }), 0);
    EXPECT_EQ(this->latest(empty, nullptr, &unchanged, &num), 0u);
    EXPECT_EQ(unchanged, 1);
    EXPECT_EQ(num, -1);
}

TYPED_TEST(Tree, NumbersAndPredecessors) {
    using S = TypeParam;
    db_handle_t *h = this->h();
    // M holds numbers 0 to 3, so 4 is still free and must find nothing even though P sits on the
    // branch. Number -1 must not find P either.
    struct row {
        tbs_dbid_t branch;
        int32_t num;
        tbs_dbid_t want;
    } rows[] = {{this->M, 0, this->m[0]}, {this->M, 2, this->m[2]}, {this->M, 3, this->m[3]},
                {this->M, 4, 0},          {this->M, -1, 0},         {this->S_, 0, this->s0}};
    for (const row &r : rows) {
        tbs_dbid_t got = 99;
        EXPECT_EQ(this->run([&] { got = db__ver_gen_num_to_dbid<S>(h, r.branch, r.num); }), 0);
        EXPECT_EQ(got, r.want) << "number " << r.num;
    }
    // S/0 has M/2 as predecessor, which is on another branch, so same is 0. M/0 is the first
    // version of a main branch and has none. P answers with the version its checkout started from,
    // M/3, and is reported as checked out.
    struct pred_row {
        tbs_dbid_t v, pred;
        int32_t checked_out, same;
    } preds[] = {{this->s0, this->m[2], 0, 0},
                 {this->m[0], 0, 0, 0},
                 {this->m[3], this->m[2], 0, 1},
                 {this->P, this->m[3], 1, 1}};
    for (const pred_row &r : preds) {
        tbs_dbid_t pred = 99;
        int32_t co = -1, same = -1;
        EXPECT_EQ(this->run([&] { db__ver_get_pred_ver<S>(h, r.v, &pred, &co, &same); }), 0);
        EXPECT_EQ(pred, r.pred) << r.v;
        EXPECT_EQ(co, r.checked_out) << r.v;
        EXPECT_EQ(same, r.same) << r.v;
    }
    // A checkout from no version reads back start version 0.
    tbs_dbid_t q = this->make(kVersion, nullptr, 60);
    tbs_dbid_t other = this->make_view(2);
    ASSERT_EQ(this->checkout(q, this->S_, -1, other, 0), 0);
    tbs_dbid_t start = 99;
    // Starts at 0 so that the -1 expected below must have been read from the stored checkout.
    int32_t from = 0;
    ASSERT_EQ(this->run([&] {
        db__ckout_get_ckout<S>(h, q, nullptr, &start, &from, nullptr, nullptr, nullptr);
    }), 0);
    EXPECT_EQ(start, 0u);
    EXPECT_EQ(from, -1);
}

TYPED_TEST(Tree, ListingsOfBranchesAndVersions) {
    using S = TypeParam;
    db_handle_t *h = this->h();
    auto versions = [&](tbs_dbid_t b, int32_t max) {
        return this->all(max, [&](db__cursor_t **c, int32_t mx, tbs_dbid_t *out, int32_t *n) {
            db__ver_next_bra_vers<S>(h, b, c, mx, out, n);
        });
    };
    // The expected list leaves out P, which is on M but is a placeholder.
    const std::vector<tbs_dbid_t> mains(this->m, this->m + 4);
    // With four versions, a batch of 1 resumes after every result, 3 leaves a short last batch, 4
    // is filled exactly and 10 is never filled. The result must be the same in the four cases.
    for (int32_t max : {1, 3, 4, 10}) EXPECT_EQ(versions(this->M, max), mains) << max;
    auto sprouted = [&](tbs_dbid_t v) {
        return this->all(2, [&](db__cursor_t **c, int32_t mx, tbs_dbid_t *out, int32_t *n) {
            db__ver_next_sprouted_bras<S>(h, v, c, mx, out, n);
        });
    };
    EXPECT_EQ(sprouted(this->m[2]), std::vector<tbs_dbid_t>{this->S_});
    EXPECT_TRUE(sprouted(this->m[1]).empty());
    auto subs = [&](tbs_dbid_t parent) {
        return this->all(1, [&](db__cursor_t **c, int32_t mx, tbs_dbid_t *out, int32_t *n) {
            db__bra_next_sub_bras<S>(h, parent, c, mx, out, n);
        });
    };
    EXPECT_EQ(subs(this->E), std::vector<tbs_dbid_t>{this->M});
    EXPECT_EQ(subs(this->M), std::vector<tbs_dbid_t>{this->S_});
    tbs_dbid_t got = 99, none = 99, main = 99;
    ASSERT_EQ(this->run([&] {
        // The lookup sees direct children only. S_ has the sub type but hangs under M, so asking E
        // for that type gives 0.
        got = db__bra_lookup_sub_bra<S>(h, this->E, this->main_type);
        none = db__bra_lookup_sub_bra<S>(h, this->E, this->sub_type);
        main = db__elem_get_main_bra<S>(h, this->E);
    }), 0);
    EXPECT_EQ(got, this->M);
    EXPECT_EQ(none, 0u);
    EXPECT_EQ(main, this->M);
    // The branches of a type, of all elements by element, or of one.
    tbs_dbid_t e2 = this->make(kElem, nullptr, 70);
    tbs_dbid_t m2 = this->make(kBranch, nullptr, 71, nullptr, this->main_type);
    ASSERT_EQ(this->run([&] { db__bra_sprout_bra<S>(h, m2, e2, 0); }), 0);
    auto named = [&](tbs_dbid_t type, tbs_dbid_t elem) {
        return this->all(1, [&](db__cursor_t **c, int32_t mx, tbs_dbid_t *out, int32_t *n) {
            db__bra_next_named_bras<S>(h, type, elem, c, mx, out, n);
        });
    };
    EXPECT_EQ(named(this->main_type, 0), (std::vector<tbs_dbid_t>{this->M, m2}));
    EXPECT_EQ(named(this->main_type, e2), std::vector<tbs_dbid_t>{m2});
    EXPECT_EQ(named(this->sub_type, e2), std::vector<tbs_dbid_t>{});
    // Every branch object; a new listing needs mtype 11.
    auto objs = this->all(10, [&](db__cursor_t **c, int32_t mx, tbs_dbid_t *out, int32_t *n) {
        db__bra_next_objs<S>(h, kBranch, c, mx, out, n);
    });
    EXPECT_EQ(objs, (std::vector<tbs_dbid_t>{this->M, this->S_, m2}));
    db__cursor_t *c = nullptr;
    tbs_dbid_t out[4];
    int32_t n = 0;
    // The refusal comes before a cursor is opened, so c stays null and there is nothing to close.
    EXPECT_EQ(this->run([&] { db__bra_next_objs<S>(h, kVersion, &c, 4, out, &n); }), 1);
    EXPECT_EQ(c, nullptr);
}

TYPED_TEST(Tree, NextNumbersAndRenumbering) {
    using S = TypeParam;
    db_handle_t *h = this->h();
    // Returns the result of run, so the accepted and the refused numbers can be checked alike. It
    // works on S_ to leave the numbering of M alone for the second half.
    auto set = [&](uint32_t num, int32_t force) {
        return this->run([&] { db__bra_set_next_gen_num_force<S>(h, this->S_, num, force); });
    };
    // S_ holds version 0 alone, so the next number is 1.
    EXPECT_EQ(this->next_num(this->S_), 1u);
    // 0x7ffffff, or 134217727, is the highest number accepted. One more is refused, and force does
    // not lift that limit; it only permits going backwards, as from 0x7ffffff to 5 further down.
    EXPECT_EQ(set(0x7ffffff, 0), 0);
    EXPECT_EQ(this->next_num(this->S_), 0x7ffffffu);
    // Cleared first so that the 1 expected after the next call is known to come from that refusal.
    h->trans_failed = 0;
    EXPECT_EQ(set(0x8000000, 0), 1);
    EXPECT_EQ(h->trans_failed, 1);
    EXPECT_EQ(set(0x8000000, 1), 1);
    EXPECT_EQ(set(5, 0), 1);  // backwards without force
    EXPECT_EQ(this->next_num(this->S_), 0x7ffffffu);
    EXPECT_EQ(set(0x7ffffff, 0), 0);  // the same number changes nothing
    EXPECT_EQ(set(5, 1), 0);
    EXPECT_EQ(this->next_num(this->S_), 5u);
    // Renumbering the latest version to the next number advances it.
    EXPECT_EQ(this->run([&] { db__ver_set_gen_num<S>(h, this->m[3], 4); }), 0);
    EXPECT_EQ(this->next_num(this->M), 5u);
    tbs_dbid_t got = 0;
    ASSERT_EQ(this->run([&] { got = db__ver_gen_num_to_dbid<S>(h, this->M, 4); }), 0);
    EXPECT_EQ(got, this->m[3]);
    // Not the latest, a number below the next one, a placeholder: refused.
    EXPECT_EQ(this->run([&] { db__ver_set_gen_num<S>(h, this->m[2], 9); }), 1);
    EXPECT_EQ(this->run([&] { db__ver_set_gen_num<S>(h, this->m[3], 3); }), 1);
    EXPECT_EQ(this->run([&] { db__ver_set_gen_num<S>(h, this->P, 9); }), 1);
    EXPECT_EQ(this->next_num(this->M), 5u);
    // The next append takes the advanced number.
    tbs_dbid_t v = this->append(this->M, 80, 2000);
    int32_t num = -9;
    ASSERT_EQ(this->run([&] { db__ver_get_ver<S>(h, v, nullptr, nullptr, &num, nullptr, nullptr); }), 0);
    EXPECT_EQ(num, 5);
    // A branch never sprouted takes no version.
    tbs_dbid_t loose = this->make(kBranch, nullptr, 81, nullptr, this->sub_type);
    tbs_dbid_t w = this->make(kVersion, nullptr, 82);
    tbs_timeval_t t{1, 0};
    EXPECT_EQ(this->run([&] { db__ver_append_ver_to_bra<S>(h, w, loose, &t); }), 1);
}

TYPED_TEST(Tree, SproutingAtAVersionLockedAgainstItIsRefused) {
    using S = TypeParam;
    db_handle_t *h = this->h();
    // The lock info is left zeroed, as this test looks at the flags argument alone.
    vob_lock_info_t none{};
    ASSERT_EQ(this->run([&] { db__lock_set_lock<S>(h, this->m[1], &none, DB_LOCK_NO_SPROUT); }), 0);
    // A lock with another flag on M/0 shows that it is DB_LOCK_NO_SPROUT that refuses, and not the
    // mere presence of a lock.
    ASSERT_EQ(this->run([&] { db__lock_set_lock<S>(h, this->m[0], &none, 0x1); }), 0);
    tbs_dbid_t b = this->make(kBranch, nullptr, 90, nullptr, this->sub_type);
    std::string err;
    EXPECT_EQ(this->run([&] { db__bra_sprout_bra<S>(h, b, this->M, this->m[1]); }, &err), 1);
    EXPECT_NE(err.find("Internal error in \"lib/db/db__bra\""), std::string::npos) << err;
    // The same branch object is used again, so this also shows that the refused attempt left b
    // free to be sprouted elsewhere.
    EXPECT_EQ(this->run([&] { db__bra_sprout_bra<S>(h, b, this->M, this->m[0]); }), 0);
}

// A branch sprouted inside its own subtree would make a cycle that the
// deletes recurse through for ever: refused, the tree unchanged.
TYPED_TEST(Tree, ABranchNeverSproutsInsideItsOwnSubtree) {
    using S = TypeParam;
    db_handle_t *h = this->h();
    // Makes the chain M, S_, t, so that a cycle can be attempted over one and over two levels.
    tbs_dbid_t t = this->make(kBranch, nullptr, 95, nullptr, this->sub_type);
    ASSERT_EQ(this->run([&] { db__bra_sprout_bra<S>(h, t, this->S_, this->s0); }), 0);
    tbs_dbid_t t0 = this->append(t, 96, 1100);
    struct row {
        tbs_dbid_t branch, parent, at;
    } rows[] = {{this->S_, this->S_, this->s0},  // at its own version
                {this->M, this->S_, this->s0},   // below its sub-branch
                {this->M, t, t0},                // two levels down
                {this->S_, t, t0}};
    for (const row &r : rows) {
        // Reset in every round, since the flag set by the previous refusal would otherwise satisfy
        // the check.
        h->trans_failed = 0;
        EXPECT_EQ(this->run([&] { db__bra_sprout_bra<S>(h, r.branch, r.parent, r.at); }), 1);
        EXPECT_EQ(h->trans_failed, 1);
        tbs_dbid_t parent = 0, at = 0;
        ASSERT_EQ(this->run([&] { db__bra_get_bra<S>(h, r.branch, nullptr, &parent, &at, nullptr); }), 0);
        // The true parents are E for M and M for S_, while the rows attempt S_ or t. Differing
        // from the attempted parent therefore shows that the refused sprout was not stored.
        EXPECT_NE(parent, r.parent);
    }
    // Another branch of the element may sprout anywhere.
    tbs_dbid_t u = this->make(kBranch, nullptr, 97, nullptr, this->sub_type);
    // The new branch lies four deep, so the delete of E that follows has to recurse through M, S_,
    // t and u and leave no branch record.
    EXPECT_EQ(this->run([&] { db__bra_sprout_bra<S>(h, u, t, t0); }), 0);
    int32_t r = -1;
    EXPECT_EQ(this->run([&] { r = db__obj_delete_obj<S>(h, this->E); }), 0);
    EXPECT_EQ(this->count(S::BRANCH), 0);
}

// Damaged records that name another object where a version or branch
// belongs: the delete refuses instead of taking that object (and through
// it the tree again, for ever) along.
TYPED_TEST(Tree, DamagedTreeRecordsNeverTakeOtherObjectsAlong) {
    using S = TypeParam;
    db_handle_t *h = this->h();
    // Each row finds the record of one object by its dbid key and writes another object's id into
    // it. The tree's links then lead to a record that claims to be the element or a version.
    struct row {
        int32_t key;
        tbs_dbid_t of, becomes;
    } rows[] = {{S::VERSION_F::dbid, this->m[1], this->E},  // a version of M
                {S::BRANCH_F::dbid, this->S_, this->E},     // sprouted at M/2
                {S::BRANCH_F::dbid, this->M, this->m[0]}};  // E's main branch
    for (const row &r : rows) {
        // The damage lives in a transaction that is aborted at the end of the round, so each row
        // starts from the undamaged tree.
        ASSERT_EQ(d_begin_trans("tree-test", this->task()), 0);
        ASSERT_EQ(d_lookup_key(r.key, &r.of, this->task(), -1), 0);
        // The engine reads and writes whole records, so the buffer must hold the larger of the
        // version and branch records in both schemas. The rest of the record goes back as it was
        // read.
        uint8_t rec[64] = {};  // the dbid is the first field of both
        ASSERT_EQ(d_read_record(rec, this->task(), -1), 0);
        std::memcpy(rec, &r.becomes, sizeof r.becomes);
        ASSERT_EQ(d_write_record(rec, this->task(), -1), 0);
        std::string err;
        EXPECT_EQ(this->run([&] { db__obj_delete_obj<S>(h, this->E); }, &err), 1) << r.of;
        // Matches just the start of the message, because the module that notices the damage may
        // differ between the rows.
        EXPECT_NE(err.find("Internal error in \"lib/db/db__"), std::string::npos) << err;
        ASSERT_EQ(d_abort_trans(this->task()), 0);
    }
}

TYPED_TEST(Tree, CheckoutsReservedAndNotAndTheirViews) {
    using S = TypeParam;
    db_handle_t *h = this->h();
    const tbs_dbid_t v2 = this->make_view(2), v3 = this->make_view(3);
    // A second reserved checkout of M is refused, also in another view.
    tbs_dbid_t q = this->make(kVersion, nullptr, 100);
    // P already holds the reserved checkout of M in the first view, so this one is refused
    // although the view is another.
    EXPECT_EQ(this->checkout(q, this->M, 3, v2, 1), 1);
    // Two unreserved ones of S in two views, then a reserved one in a third.
    tbs_dbid_t a = this->make(kVersion, nullptr, 101), b = this->make(kVersion, nullptr, 102),
               c = this->make(kVersion, nullptr, 103), d = this->make(kVersion, nullptr, 104);
    EXPECT_EQ(this->checkout(a, this->S_, 0, v2, 0), 0);
    EXPECT_EQ(this->checkout(b, this->S_, 0, v3, 0), 0);
    tbs_dbid_t locking = 99, in_v3 = 99;
    ASSERT_EQ(this->run([&] {
        // Just a reserved checkout counts as locking. With the two unreserved ones on S_ the
        // answer is 0, and it becomes c once c is checked out.
        locking = db__ckout_find_locking_ckout<S>(h, this->S_);
        in_v3 = db__ckout_find_view_ckout<S>(h, this->S_, v3);
    }), 0);
    EXPECT_EQ(locking, 0u);
    EXPECT_EQ(in_v3, b);
    EXPECT_EQ(this->checkout(c, this->S_, 0, this->view, 1), 0);
    // Unreserved checkouts did not stand in the way of c, but a second reserved one is refused,
    // even in a view of its own.
    EXPECT_EQ(this->checkout(d, this->S_, 0, this->make_view(4), 1), 1);
    ASSERT_EQ(this->run([&] { locking = db__ckout_find_locking_ckout<S>(h, this->S_); }), 0);
    EXPECT_EQ(locking, c);
    // Listings by element (all views in view order), by view, by both.
    auto list = [&](tbs_dbid_t elem, tbs_dbid_t in_view) {
        auto got = this->all(1, [&](db__cursor_t **cur, int32_t mx, tbs_dbid_t *out, int32_t *n) {
            db__ckout_next_ckouts<S>(h, elem, in_view, cur, mx, out, n);
        });
        std::sort(got.begin(), got.end());
        return got;
    };
    std::vector<tbs_dbid_t> every{this->P, a, b, c};
    std::sort(every.begin(), every.end());
    EXPECT_EQ(list(this->E, 0), every);
    EXPECT_EQ(list(0, 0), every);
    // The first view holds P on M and c on S_, so a listing by view alone crosses branches.
    std::vector<tbs_dbid_t> in_main_view{this->P, c};
    std::sort(in_main_view.begin(), in_main_view.end());
    EXPECT_EQ(list(0, this->view), in_main_view);
    EXPECT_EQ(list(this->E, v2), std::vector<tbs_dbid_t>{a});
    // The placeholder's version is marked; deleting the checkout unmarks it
    // and drops the view's reference, and the last drop deletes the view.
    int32_t co = -1;
    tbs_dbid_t on = 99;
    ASSERT_EQ(this->run([&] { db__ver_get_ver<S>(h, a, nullptr, &on, nullptr, nullptr, &co); }), 0);
    EXPECT_EQ(co, 1);
    EXPECT_EQ(on, this->S_);
    ASSERT_EQ(this->run([&] { db__ckout_delete_ckout<S>(h, a); }), 0);
    ASSERT_EQ(this->run([&] { db__ver_get_ver<S>(h, a, nullptr, &on, nullptr, nullptr, &co); }), 0);
    EXPECT_EQ(co, 0);
    EXPECT_EQ(on, 0u);
    // The checkout a was the last one in view 2, so the view is gone. The refused checkout of q
    // named that view as well and must not have left a reference, or the view would still be
    // found. View 3 is kept by b.
    EXPECT_EQ(this->find_view(2), 0u);
    EXPECT_EQ(this->find_view(3), v3);
    // Set info stores 1 for any reserved value.
    int32_t reserved = -1;
    ASSERT_EQ(this->run([&] {
        // Passes 7 to show that the value is stored as 1 and not as given.
        db__ckout_set_info<S>(h, b, 7, 0x55);
        db__ckout_get_ckout<S>(h, b, nullptr, nullptr, nullptr, nullptr, &reserved, nullptr);
    }), 0);
    EXPECT_EQ(reserved, 1);
}

TYPED_TEST(Tree, OrderedLabelsAreListedNewestFirst) {
    using S = TypeParam;
    db_handle_t *h = this->h();
    // The cached VOB flag, a family level of 9 or more, an unknown level.
    struct mode {
        int32_t flag;
        vob_feature_level_t fl;
        tbs_dbid_t v;
    } modes[] = {{1, 1, this->m[0]}, {0, 9, this->m[1]}, {0, 0x7FFFFFFD, this->m[3]}};
    // The three versions are on the same branch, and a label type may be on one version of a
    // branch at a time. Each round therefore has to remove the label types again before the next
    // can apply them.
    for (const mode &md : modes) {
        h->vob_flag_20000000 = md.flag;
        h->family_fl = md.fl;
        for (tbs_dbid_t t : {this->lt1, this->lt2, this->lt3}) EXPECT_EQ(this->apply(t, md.v), 0);
        EXPECT_EQ(this->labels_of(md.v), (std::vector<tbs_dbid_t>{this->lt3, this->lt2, this->lt1}));
        // The first label gets order -1 and each later one a value one lower: lt1 -1, lt2 -2, lt3
        // -3. Listing by ascending order thus puts the newest first.
        EXPECT_EQ(this->orders_of(md.v), (std::vector<int32_t>{-3, -2, -1}));
        // Removing a label type everywhere.
        for (tbs_dbid_t t : {this->lt1, this->lt2, this->lt3})
            ASSERT_EQ(this->run([&] { db__label_delete_obj<S>(h, t); }), 0);
        EXPECT_EQ(this->labels_of(md.v), std::vector<tbs_dbid_t>{});
    }
    // The settings of the last round stay on the handle, so these labels are still ordered per
    // version.
    ASSERT_EQ(this->apply(this->lt1, this->m[0]), 0);
    // The same label type on a second version of the branch.
    std::string err;
    // M/0 already carries lt1 on this branch. The ffffffff in the message is the 32-bit pattern of
    // -1, the order that a first label on a version gets in this mode.
    EXPECT_EQ(this->apply(this->lt1, this->m[2], &err), 1);
    EXPECT_NE(err.find("dt_fillnew failed for label: " + std::to_string(this->lt1) +
                       " version: " + std::to_string(this->m[2]) + " key: @ffffffff"),
              std::string::npos)
        << err;
    // A version on no branch takes no label.
    tbs_dbid_t loose = this->make(kVersion, nullptr, 110);
    EXPECT_EQ(this->apply(this->lt1, loose), 1);
    // Versions of a label type: of a branch at most one, of an element one
    // per branch, placeholders passed over when asked.
    ASSERT_EQ(this->apply(this->lt1, this->s0), 0);
    // The filter is a branch, an element or 0 for no restriction, and skip set to 1 leaves out
    // placeholders. Results are sorted so that the batch size and listing order do not affect the
    // comparison.
    auto vers = [&](tbs_dbid_t type, tbs_dbid_t filter, int32_t skip, int32_t max) {
        auto got = this->all(max, [&](db__cursor_t **c, int32_t mx, tbs_dbid_t *out, int32_t *n) {
            db__label_next_vers<S>(h, type, filter, skip, c, mx, out, n);
        });
        std::sort(got.begin(), got.end());
        return got;
    };
    std::vector<tbs_dbid_t> both{this->m[0], this->s0};
    std::sort(both.begin(), both.end());
    for (int32_t max : {1, 2, 5}) {
        EXPECT_EQ(vers(this->lt1, this->M, 0, max), std::vector<tbs_dbid_t>{this->m[0]}) << max;
        EXPECT_EQ(vers(this->lt1, this->E, 0, max), both) << max;
        EXPECT_EQ(vers(this->lt1, 0, 0, max), both) << max;
    }
    // A filter that is neither a branch nor an element, here a label type, is refused.
    EXPECT_EQ(this->run([&] {
        db__cursor_t *c = nullptr;
        tbs_dbid_t out[2];
        int32_t n = 0;
        db__label_next_vers<S>(h, this->lt1, this->lt2, 0, &c, 2, out, &n);
    }), 1);
    h->vob_flag_20000000 = 1;
    // A placeholder can carry a label like another version; that is what makes the skip argument
    // matter in the two checks below.
    ASSERT_EQ(this->apply(this->lt2, this->P), 0);
    EXPECT_EQ(vers(this->lt2, this->M, 1, 2), std::vector<tbs_dbid_t>{});
    EXPECT_EQ(vers(this->lt2, this->M, 0, 2), std::vector<tbs_dbid_t>{this->P});
    // The labels of an element as (version, type) by version, then order.
    std::vector<std::pair<tbs_dbid_t, tbs_dbid_t>> pairs;
    db__cursor_t *c = nullptr;
    // The three expected pairs fill a batch of 3 exactly, so the listing may end with that batch
    // or with an empty one after it. The loop accepts both, as it adds n pairs and looks at the
    // cursor alone.
    do {
        tbs_dbid_t vs[3], ts[3];
        int32_t n = 0;
        ASSERT_EQ(this->run([&] { db__label_next_elem_vers<S>(h, this->E, &c, 3, vs, ts, &n); }), 0);
        for (int32_t i = 0; i < n; ++i) pairs.emplace_back(vs[i], ts[i]);
    } while (c);
    std::vector<std::pair<tbs_dbid_t, tbs_dbid_t>> want{
        {this->m[0], this->lt1}, {this->s0, this->lt1}, {this->P, this->lt2}};
    EXPECT_EQ(pairs, want);
}

TYPED_TEST(Tree, UnderflowedOrdersCountDownFromTheTop) {
    using S = TypeParam;
    db_handle_t *h = this->h();
    h->vob_flag_20000000 = 1;
    // A label at the smallest order, as a long-labelled version has it.
    ASSERT_EQ(d_begin_trans("tree-test", this->task()), 0);
    // The values follow the field order of the label record: label type, element, branch, version,
    // order. Writing the record directly avoids applying some two thousand million labels to get
    // down to this order.
    typename S::LABEL_t low{this->lt1, this->E, this->M, this->m[1], INT32_MIN};
    ASSERT_EQ(d_create_record(S::LABEL, &low, this->task(), -1), 0);
    ASSERT_EQ(d_commit_trans(this->task()), 0);
    EXPECT_EQ(this->labels_of(this->m[1], 1), std::vector<tbs_dbid_t>{this->lt1});
    // One below INT32_MIN wraps to 0x7FFFFFFF, which lt2 gets. For lt3 that order is taken, so it
    // gets 0x7FFFFFFE.
    ASSERT_EQ(this->apply(this->lt2, this->m[1]), 0);
    ASSERT_EQ(this->apply(this->lt3, this->m[1]), 0);
    EXPECT_EQ(this->orders_of(this->m[1]), (std::vector<int32_t>{INT32_MIN, 0x7FFFFFFE, 0x7FFFFFFF}));
    // Listing is by ascending order, so after the wrap lt1 at INT32_MIN stays in front, followed
    // by lt3 and lt2.
    EXPECT_EQ(this->labels_of(this->m[1], 1),
              (std::vector<tbs_dbid_t>{this->lt1, this->lt3, this->lt2}));
}

TYPED_TEST(Tree, SequenceModeTakesDistinctNegativesFromSequenceOne) {
    using S = TypeParam;
    db_handle_t *h = this->h();
    // With the flag off and a family level below 9, orders come from the database-wide sequence
    // instead of being counted per version.
    h->vob_flag_20000000 = 0;
    h->family_fl = 8;
    int32_t seq = -1;
    // Read before the first label is applied, because the expected orders are computed from this
    // starting state.
    ASSERT_EQ(this->run([&] { seq = db__seq_get_seq_state<S>(h, DB_SEQ_OPLOG_ORDER); }), 0);
    ASSERT_EQ(this->apply(this->lt1, this->m[0]), 0);
    ASSERT_EQ(this->apply(this->lt1, this->s0), 0);
    ASSERT_EQ(this->apply(this->lt2, this->m[0]), 0);
    // The three labels take seq+1, seq+2 and seq+3 in the order applied, negated. With seq at 10,
    // M/0 gets -11 for lt1 and -13 for lt2, while the label on S/0 between them uses up -12.
    EXPECT_EQ(this->orders_of(this->m[0]), (std::vector<int32_t>{-(seq + 3), -(seq + 1)}));
    EXPECT_EQ(this->orders_of(this->s0), std::vector<int32_t>{-(seq + 2)});
    EXPECT_EQ(this->labels_of(this->m[0]), (std::vector<tbs_dbid_t>{this->lt2, this->lt1}));
}

TYPED_TEST(Tree, ContainersAreSharedAndDeletedWithTheirLastUse) {
    using S = TypeParam;
    db_handle_t *h = this->h();
    const int strings = this->strings();
    tbs_dbid_t never = 99;
    // Looking up an unknown pathname must not store it, so the string count is compared right
    // afterwards.
    ASSERT_EQ(this->run([&] { never = db__container_lookup_container<S>(h, "pool/never"); }), 0);
    EXPECT_EQ(never, 0u);
    EXPECT_EQ(this->strings(), strings);
    tbs_dbid_t c = 0, found = 0;
    ASSERT_EQ(this->run([&] {
        c = db__container_store_container<S>(h, "pool/c1");
        found = db__container_lookup_container<S>(h, "pool/c1");
    }), 0);
    EXPECT_EQ(found, c);
    EXPECT_EQ(c & DB_DBID_CLASS_BITS, DB_DBID_OTHER);
    // Reads the stored count from the record, because the steps below are about when it changes.
    auto refs = [&] {
        EXPECT_EQ(d_lookup_key(S::CONTAINER_F::dbid, &c, this->task(), -1), 0);
        int32_t n = -1;
        EXPECT_EQ(d_read_field(S::CONTAINER_F::ref_count, &n, this->task(), -1), 0);
        return n;
    };
    // Storing a container takes no reference; references come from the versions that are set to
    // it.
    EXPECT_EQ(refs(), 0);
    // Renaming to its own pathname keeps the string.
    ASSERT_EQ(this->run([&] { db__container_update_pname<S>(h, c, "pool/c1"); }), 0);
    EXPECT_EQ(this->strings(), strings + 1);
    // Versions share it; add, add, drop, drop.
    ASSERT_EQ(this->run([&] {
        db__ver_set_container<S>(h, this->m[0], c);
        db__ver_set_container<S>(h, this->m[1], c);
    }), 0);
    EXPECT_EQ(refs(), 2);
    // Setting container 0 detaches the version and drops its reference.
    ASSERT_EQ(this->run([&] { db__ver_set_container<S>(h, this->m[0], 0); }), 0);
    EXPECT_EQ(refs(), 1);
    ASSERT_EQ(this->run([&] { db__container_drop_ref<S>(h, c); }), 0);
    // Status 2 is the engine's "not found": the last drop deleted the record, and the check after
    // it shows that the pathname string went too.
    EXPECT_EQ(d_lookup_key(S::CONTAINER_F::dbid, &c, this->task(), -1), 2);
    EXPECT_EQ(this->strings(), strings);
    std::string err;
    // Dropping a reference of a container that no longer exists is an error that names the id, and
    // not a silent success.
    EXPECT_EQ(this->run([&] { db__container_drop_ref<S>(h, c); }, &err), 1);
    EXPECT_NE(err.find("Database identifier " + std::to_string(c)), std::string::npos) << err;
}

TYPED_TEST(Tree, ElementInfoWordsAndTheCrdeReference) {
    using S = TypeParam;
    db_handle_t *h = this->h();
    tbs_dbid_t e = this->make(kElem, nullptr, 120);
    auto info = [&](int32_t max, int32_t *count) {
        // The buffer is filled with 77 so that slots the call did not write can be recognised.
        std::vector<tbs_dbid_t> w(4, 77);
        EXPECT_EQ(this->run([&] { db__elem_get_info<S>(h, e, max, w.data(), count); }), 0);
        return w;
    };
    auto crde = [&] {
        tbs_dbid_t c = 99;
        EXPECT_EQ(this->run([&] { db__elem_get_crde<S>(h, e, &c); }), 0);
        return c;
    };
    EXPECT_EQ(crde(), 0u);
    // The crde reference is kept in word 0, so setting it on an element without words raises the
    // count from 0 to 1.
    ASSERT_EQ(this->run([&] { db__elem_set_crde<S>(h, e, 500); }), 0);
    int32_t count = 0;
    info(4, &count);
    EXPECT_EQ(count, 1);
    // Word 0 of a list must be 0, because that slot belongs to the crde reference. Setting the
    // list leaves the stored 500 alone, and get_info reports the slot as 0 while get_crde still
    // gives 500.
    const tbs_dbid_t three[] = {0, 11, 12};
    ASSERT_EQ(this->run([&] { db__elem_set_info<S>(h, e, three, 3); }), 0);
    EXPECT_EQ(crde(), 500u);
    EXPECT_EQ(info(4, &count), (std::vector<tbs_dbid_t>{0, 11, 12, 77}));
    EXPECT_EQ(count, 3);
    const tbs_dbid_t four[] = {0, 21, 22, 23};
    ASSERT_EQ(this->run([&] { db__elem_set_info<S>(h, e, four, 4); }), 0);
    // A max of 2 limits what is written, so the last two slots keep 77, but count still reports
    // the four stored words.
    EXPECT_EQ(info(2, &count), (std::vector<tbs_dbid_t>{0, 21, 77, 77}));
    EXPECT_EQ(count, 4);
    // Refused lists; n below 1 changes nothing.
    const tbs_dbid_t bad0[] = {5, 1};
    // Refused in turn for a word 0 that is not 0, for more than four words and for a negative n.
    // With n at 0 the same bad list is accepted, since none of its words is used.
    EXPECT_EQ(this->run([&] { db__elem_set_info<S>(h, e, bad0, 2); }), 1);
    EXPECT_EQ(this->run([&] { db__elem_set_info<S>(h, e, four, 5); }), 1);
    EXPECT_EQ(this->run([&] { db__elem_set_info<S>(h, e, four, -1); }), 1);
    EXPECT_EQ(this->run([&] { db__elem_set_info<S>(h, e, bad0, 0); }), 0);
    EXPECT_EQ(count, 4);
    // A stale word 0 is cleared by a list set at count 0.
    tbs_dbid_t f = this->make(kElem, nullptr, 121);
    ASSERT_EQ(d_begin_trans("tree-test", this->task()), 0);
    ASSERT_EQ(d_lookup_key(S::ELEMENT_F::dbid, &f, this->task(), -1), 0);
    tbs_dbid_t stale = 9;
    // Written through the engine, because the library would raise the count together with the
    // word. The record now holds 9 in word 0 at count 0.
    ASSERT_EQ(d_write_field(S::ELEMENT_F::crde, &stale, this->task(), -1), 0);
    ASSERT_EQ(d_commit_trans(this->task()), 0);
    tbs_dbid_t got = 99;
    ASSERT_EQ(this->run([&] {
        // The count decides whether word 0 is valid: at count 0 the answer is 0, whatever the
        // record holds.
        db__elem_get_crde<S>(h, f, &got);
    }), 0);
    EXPECT_EQ(got, 0u);
    const tbs_dbid_t two[] = {0, 31};
    ASSERT_EQ(this->run([&] {
        // The new list raises the count to 2, which would make the old 9 visible as a crde
        // reference if it were not cleared along the way.
        db__elem_set_info<S>(h, f, two, 2);
        db__elem_get_crde<S>(h, f, &got);
    }), 0);
    EXPECT_EQ(got, 0u);
    // Elements of a pool, word 0 included; an element without a main
    // branch answers 0 and deletes.
    auto pool = [&](tbs_dbid_t p) {
        return this->all(1, [&](db__cursor_t **c, int32_t mx, tbs_dbid_t *out, int32_t *n) {
            db__elem_next_pool_elems<S>(h, p, c, mx, out, n);
        });
    };
    // At this point e holds 500, 21, 22, 23 and f holds 0, 31, so a match in the first, the second
    // or a later word has to be found.
    EXPECT_EQ(pool(22), std::vector<tbs_dbid_t>{e});
    EXPECT_EQ(pool(31), std::vector<tbs_dbid_t>{f});
    EXPECT_EQ(pool(500), std::vector<tbs_dbid_t>{e});
    EXPECT_EQ(pool(23), std::vector<tbs_dbid_t>{e});
    tbs_dbid_t main = 99;
    ASSERT_EQ(this->run([&] { main = db__elem_get_main_bra<S>(h, f); }), 0);
    EXPECT_EQ(main, 0u);
    int32_t r = -1;
    EXPECT_EQ(this->run([&] { r = db__obj_delete_obj<S>(h, f); }), 0);
    EXPECT_EQ(r, 0);
}

// A stored info count outside 0 to 4 is damage: every read of the words
// refuses instead of indexing past the record.
TYPED_TEST(Tree, AStoredInfoCountOutOfRangeIsRefused) {
    using S = TypeParam;
    db_handle_t *h = this->h();
    // One above the limit, one below it, and a value so large that using it as a length would run
    // far past the record.
    for (int32_t stored : {5, -1, INT32_MAX}) {
        ASSERT_EQ(d_begin_trans("tree-test", this->task()), 0);
        ASSERT_EQ(d_lookup_key(S::ELEMENT_F::dbid, &this->E, this->task(), -1), 0);
        ASSERT_EQ(d_write_field(S::ELEMENT_F::info_count, &stored, this->task(), -1), 0);
        tbs_dbid_t words[4];
        int32_t n = 0;
        EXPECT_EQ(this->run([&] { db__elem_get_info<S>(h, this->E, 4, words, &n); }), 1) << stored;
        db__cursor_t *c = nullptr;
        EXPECT_EQ(this->run([&] { db__elem_next_pool_elems<S>(h, 1, &c, 4, words, &n); }), 1) << stored;
        // The failed call may have left its cursor open, so it is closed before the transaction
        // under it is aborted.
        db__cursor_close(h, &c);
        ASSERT_EQ(d_abort_trans(this->task()), 0);
    }
}

TYPED_TEST(Tree, APoolScanWithoutMatchesKeepsItsPlace) {
    using S = TypeParam;
    db_handle_t *h = this->h();
    // Together with E there are 141 elements to scan, and none has pool 4242.
    for (uint32_t i = 0; i < 140; ++i) this->make(kElem, nullptr, 200 + i);
    db__cursor_t *c = nullptr;
    std::vector<int32_t> counts;
    do {
        tbs_dbid_t out[4];
        int32_t n = -1;
        ASSERT_EQ(this->run([&] { db__elem_next_pool_elems<S>(h, 4242, &c, 4, out, &n); }), 0);
        counts.push_back(n);
    } while (c && counts.size() < 10);
    // The first call gives up its turn before it has read them all and returns no result with the
    // cursor still set; the second finishes the scan. A caller must therefore not take an empty
    // batch for the end. A different scan limit per call would change the number of zeros expected
    // here.
    EXPECT_EQ(counts, (std::vector<int32_t>{0, 0}));
}

TYPED_TEST(Tree, DeletingTheElementTakesEverythingWithIt) {
    using S = TypeParam;
    db_handle_t *h = this->h();
    h->vob_flag_20000000 = 1;
    ASSERT_EQ(this->apply(this->lt1, this->m[1]), 0);
    ASSERT_EQ(this->apply(this->lt2, this->m[1]), 0);
    ASSERT_EQ(this->apply(this->lt1, this->s0), 0);
    tbs_dbid_t c = 0;
    // The container is shared between a version on M and one on S_, so it goes away only if the
    // delete drops the references on both branches.
    ASSERT_EQ(this->run([&] {
        c = db__container_store_container<S>(h, "pool/shared");
        db__ver_set_container<S>(h, this->m[0], c);
        db__ver_set_container<S>(h, this->s0, c);
    }), 0);
    tbs_dbid_t q = this->make(kVersion, nullptr, 130);
    // A view of its own for q, so that the delete has two views to remove.
    ASSERT_EQ(this->checkout(q, this->S_, 0, this->make_view(5), 0), 0);
    // Counted just before the delete, so that the objects made in this test are included; the
    // label and branch types must survive.
    const int objects = this->count(S::OBJECT);
    int32_t r = -1;
    ASSERT_EQ(this->run([&] { r = db__obj_delete_obj<S>(h, this->E); }), 0);
    EXPECT_EQ(r, 0);
    for (int32_t rec : {S::ELEMENT, S::BRANCH, S::VERSION, S::CHECKOUT, S::LABEL, S::CONTAINER})
        EXPECT_EQ(this->count(rec), 0) << rec;
    EXPECT_EQ(this->count(S::OBJECT), objects - 10);  // E, M, S, M/0-3, S/0, P, q
    EXPECT_EQ(this->count(S::VIEW), 0);
    // Pathname, label and view strings must be released as often as they were taken, or a count or
    // an id would differ from the snapshot.
    EXPECT_EQ(this->uses(), this->uses_before);
}

TYPED_TEST(Tree, DeletingABranchTakesItsCheckedOutVersions) {
    using S = TypeParam;
    db_handle_t *h = this->h();
    tbs_dbid_t q = this->make(kVersion, nullptr, 140);
    // Uses the same view as P, on the other branch; P and its checkout must outlast the delete of
    // S_.
    ASSERT_EQ(this->checkout(q, this->S_, 0, this->view, 0), 0);
    int32_t r = -1;
    ASSERT_EQ(this->run([&] { r = db__obj_delete_obj<S>(h, this->S_); }), 0);
    EXPECT_EQ(r, 0);
    tbs_dbid_t gone = 99, left = 99;
    ASSERT_EQ(this->run([&] {
        // Serial 140 is q and serial 31 is S/0. Looking them up by oid asks whether the objects
        // are gone without using their old ids.
        tbs_oid_t o = this->oid(140);
        gone = db__obj_oid_to_dbid<S>(h, &o);
        tbs_oid_t so = this->oid(31);
        left = db__obj_oid_to_dbid<S>(h, &so);
    }), 0);
    EXPECT_EQ(gone, 0u);
    EXPECT_EQ(left, 0u);
    EXPECT_EQ(this->count(S::CHECKOUT), 1);  // P on M stays
    EXPECT_EQ(this->count(S::BRANCH), 1);
    // Deleting M/2 would take the sprouted branches with it: none are left.
    ASSERT_EQ(this->run([&] { r = db__obj_delete_obj<S>(h, this->m[2]); }), 0);
    EXPECT_EQ(this->count(S::VERSION), 4);  // M/0, M/1, M/3, P
}

TYPED_TEST(Tree, AProtectedVersionIsDeletedOnlyBySync) {
    using S = TypeParam;
    db_handle_t *h = this->h();
    h->vob_flag_20000000 = 1;
    // A label type mastered by another replica, on M/3 and on S/0.
    tbs_dbid_t guarded = 0;
    tbs_oid_t o = this->oid(150);
    ASSERT_EQ(this->run([&] {
        guarded = db__obj_create_obj<S>(h, &o, kLabelType, "G", 0, this->E, nullptr, 0x2000000);
    }), 0);
    ASSERT_EQ(this->apply(guarded, this->m[3]), 0);
    ASSERT_EQ(this->apply(guarded, this->s0), 0);
    int32_t prot = -1;
    ASSERT_EQ(this->run([&] { prot = db__ver_check_mod_master<S>(h, this->m[3]); }), 0);
    EXPECT_EQ(prot, 0);  // the switch is off
    // The guarded label alone does not protect M/3; the same check gives 1 once this switch is on.
    h->modify_by_master = 1;
    ASSERT_EQ(this->run([&] { prot = db__ver_check_mod_master<S>(h, this->m[3]); }), 0);
    EXPECT_EQ(prot, 1);
    // A writable array, because the handle holds a plain char pointer. The refusal message is
    // expected to contain this name.
    char client[] = "tester";
    h->client = client;
    std::string err;
    h->trans_failed = 0;
    EXPECT_EQ(this->run([&] { db__obj_delete_obj<S>(h, this->m[3]); }, &err), 1);
    EXPECT_NE(err.find(msg(89, "tester")), std::string::npos) << err;
    EXPECT_EQ(h->trans_failed, 1);
    // Deleting M/2 reaches S/0 through the sprouted branch: refused too.
    EXPECT_EQ(this->run([&] { db__obj_delete_obj<S>(h, this->m[2]); }), 1);
    // The same delete of M/3 that was refused above goes through for a sync client.
    h->client_sync = 1;
    EXPECT_EQ(this->run([&] { db__obj_delete_obj<S>(h, this->m[3]); }), 0);
    h->client_sync = 0;
    // The handle outlives the local array, so the pointer is cleared before the test ends.
    h->client = nullptr;
    // Unguarded versions go as ever.
    EXPECT_EQ(this->run([&] { db__obj_delete_obj<S>(h, this->m[0]); }), 0);
}

TYPED_TEST(Tree, AProtectedVersionKeepsItsCommentsAgainstAReplacingClient) {
    using S = TypeParam;
    db_handle_t *h = this->h();
    h->vob_flag_20000000 = 1;
    h->modify_by_master = 1;
    tbs_dbid_t guarded = 0, event = 0;
    tbs_oid_t o = this->oid(150);
    ASSERT_EQ(this->run([&] {
        guarded = db__obj_create_obj<S>(h, &o, kLabelType, "G", 0, this->E, nullptr, 0x2000000);
    }), 0);
    ASSERT_EQ(this->apply(guarded, this->m[3]), 0);
    vob_event_info_t ev{};
    // The event hangs on M/3, so changing its comment is subject to the protection of that
    // version.
    ASSERT_EQ(this->run([&] { event = db__event_create_event<S>(h, &ev, this->m[3], this->E); }), 0);
    // The update is refused only for a client whose name carries -replace and that is not syncing.
    // Changing either of the two, as the other rows do, lets it through.
    const struct {
        const char *client;
        int32_t sync;
        int result;
    } rows[] = {{"tester -replace", 0, 1}, {"tester -replace", 1, 0}, {"tester", 0, 0}};
    for (const auto &row : rows) {
        std::string client = row.client, err;
        // Points into the string of this round, so the name has to be set again each time and
        // cleared after the loop, when the last string is gone.
        h->client = client.data();
        h->client_sync = row.sync;
        h->trans_failed = 0;
        EXPECT_EQ(this->run([&] { db__event_update_comment<S>(h, event, "new"); }, &err), row.result)
            << row.client << " " << row.sync;
        if (row.result) EXPECT_NE(err.find(msg(89, row.client)), std::string::npos) << err;
    }
    h->client = nullptr;
    h->client_sync = 0;
    h->trans_failed = 0;
}

}  // namespace
