// Labels through the exported calls over both schemas, on a VOB of four
// elements: E0 without the label type L, E1 with L on one version, E2
// with L on a version of its main branch and one of a sub-branch, E3 with
// L only on a checked-out version.  Lookups singly and by batches of 100
// scopes, removal, and the three iterations.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "lib/db/api/db3_label.h"
#include "lib/db/core/db__misc.h"
#include "lib/db/engine/dbe_record.h"
#include "lib/db/api/db_frame.h"
#include "lib/db/api/db_trans.h"
#include "lib/db/tests/support/db_api_support.h"
#include "lib/db/tests/support/vob_builder.h"

namespace {

using db_test::run_err;
using ids = std::vector<tbs_dbid_t>;

constexpr tbs_dbid_t kUnknown = 876543;

template <class S>
class LabelApi : public DbApiTest<S> {
protected:
    void SetUp() override {
        DbApiTest<S>::SetUp();
        db_test::vob_builder b(this->h());
        L = b.label_type("L");
        L2 = b.label_type("L2");
        L3 = b.label_type("L3");
        e0 = b.element(2);
        e1 = b.element(3);
        e2 = b.element(2);
        e3 = b.element(1);
        sub = b.sprout(e2.versions[1], b.branch_type("sub"));
        s0 = b.append(sub);
        P = b.checkout(e3.main);
        b.label(L, {e1.versions[1], e2.versions[0], s0, P});
    }
    // (result, version, more) of one lookup; version and more 99 when
    // left untouched.
    struct found {
        db_status_t r;
        tbs_dbid_t v;
        int32_t more;
        bool operator==(const found &) const = default;
    };
    found lookup(tbs_dbid_t scope, int32_t skip = 0, tbs_dbid_t type = 0) {
        found f{-1, 99, 99};
        f.r = db_label_lookup(this->h(), type ? type : L, scope, skip, &f.v, &f.more);
        return f;
    }
    static ids sorted(ids v) {
        std::sort(v.begin(), v.end());
        return v;
    }
    tbs_dbid_t L = 0, L2 = 0, L3 = 0, sub = 0, s0 = 0, P = 0;
    db_test::vob_builder::element_t e0, e1, e2, e3;
};
TYPED_TEST_SUITE(LabelApi, DbSchemas);

TYPED_TEST(LabelApi, LookupsOverEachScope) {
    const tbs_dbid_t v1 = this->e1.versions[1], e2v0 = this->e2.versions[0];
    using found = typename TestFixture::found;
    struct row {
        const char *name;
        tbs_dbid_t scope;
        int32_t skip;
        found want;
    } rows[] = {
        {"no labelled version", this->e0.element, 0, {2, 99, 99}},
        {"one", this->e1.element, 0, {0, v1, 0}},
        {"one of two", this->e2.element, 0, {0, e2v0, 1}},
        {"the branch of one of them", this->e2.main, 0, {0, e2v0, 0}},
        {"the sub-branch", this->sub, 0, {0, this->s0, 0}},
        {"checked out only, passed over", this->e3.element, 1, {2, 99, 99}},
        {"checked out only, taken", this->e3.element, 0, {0, this->P, 0}},
        {"the whole VOB", 0, 0, {0, v1, 1}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        found got = this->lookup(r.scope, r.skip);
        if (r.scope == this->e2.element && got.v == this->s0) got.v = e2v0;  // either of the two
        if (r.scope == 0 && got.r == 0) got.v = v1;
        EXPECT_EQ(got.r, r.want.r);
        EXPECT_EQ(got.v, r.want.v);
        EXPECT_EQ(got.more, r.want.more);
    }
    EXPECT_EQ(this->h()->trans_kind, 1);
    EXPECT_EQ(this->h()->iter_nodes, nullptr) << "a lookup keeps no iteration";
    EXPECT_EQ(db_end_trans(this->h()), 0);
}

// Unknown label types and scopes are the caller's: 8.  A scope that is
// neither element nor branch is refused by the record code.
TYPED_TEST(LabelApi, UnknownAndWrongScopes) {
    db_handle_t *h = this->h();
    db_test::run_scenarios(TypeParam::schema, {
        {"unknown scope", {8, 8}, [&] { return this->lookup(kUnknown).r; }},
        {"unknown label type", {8, 8}, [&] { return this->lookup(this->e1.element, 0, kUnknown).r; }},
        {"a label type as scope", {1, 1}, [&] { return run_err([&] { return this->lookup(this->L2).r; }); }},
        {"a version as scope", {1, 1}, [&] { return run_err([&] { return this->lookup(this->s0).r; }); }},
    });
    std::string err;
    EXPECT_EQ(run_err([&] { return this->lookup(this->L2).r; }, &err), 1);
    EXPECT_NE(err.find("Internal error in \"lib/db/db__label\""), std::string::npos) << err;
    EXPECT_EQ(db_end_trans(h), 0);
}

// A batch answers at most 100 scopes but takes every scope as an input
// dbid; entries without a labelled version are 0 and keep their more;
// any-more is only ever set.
TYPED_TEST(LabelApi, LookupsAnswer100ScopesAndCheckThemAll) {
    db_handle_t *h = this->h();
    ids scopes(150, this->e1.element);
    scopes[1] = this->e0.element;
    scopes[2] = this->e2.element;
    ids versions(150, 5);
    std::vector<int32_t> more(150, 7);
    int32_t any = 0, done = -1;
    EXPECT_EQ(db_label_lookups(h, this->L, scopes.data(), 150, 0, versions.data(), &any, more.data(), &done), 0);
    EXPECT_EQ(done, 100);
    EXPECT_EQ(any, 1);
    EXPECT_EQ(versions[0], this->e1.versions[1]);
    EXPECT_EQ(more[0], 0);
    EXPECT_EQ(versions[1], 0u);
    EXPECT_EQ(more[1], 7);
    EXPECT_EQ(more[2], 1);
    EXPECT_EQ(versions[99], this->e1.versions[1]);
    EXPECT_EQ(versions[100], 5u);
    EXPECT_EQ(more[100], 7);
    // Scopes after the first 100 are not looked up.
    scopes[120] = kUnknown;
    EXPECT_EQ(db_label_lookups(h, this->L, scopes.data(), 150, 0, versions.data(), &any, more.data(), &done), 0);
    // But they are the caller's dbids: a version that a label of scope 0
    // names and the database lost gives 8 without a word when it is among
    // the last 50, 1 and message 103 when it is not.
    const tbs_dbid_t lost = this->e1.versions[1];
    ASSERT_EQ(db_end_trans(h), 0);
    ASSERT_EQ(db_start_trans(h, 2, 1), 0);
    ASSERT_EQ(db_test::call([&] {
        using S = TypeParam;
        db__misc_really_find_dbid<S>(h, S::VERSION_F::dbid, lost, "test", 1);
        DB__CHECK(h, d_delete_record(&h->task, -1), "test");
    }), 0);
    std::string err;
    auto with_filter = [&] {
        return db_label_lookups(h, this->L, scopes.data(), 150, 1, versions.data(), &any, more.data(), &done);
    };
    EXPECT_EQ(run_err(with_filter, &err), 1);
    EXPECT_NE(err.find("Database identifier " + std::to_string(lost)), std::string::npos) << err;
    scopes[120] = lost;
    EXPECT_EQ(run_err(with_filter, &err), 8);
    EXPECT_EQ(err, "");
    ASSERT_EQ(db_abort_trans(h), 0);
    // The caller's any-more stays set.
    any = 1;
    const tbs_dbid_t two[] = {this->e1.element, this->e0.element};
    EXPECT_EQ(db_label_lookups(h, this->L, two, 2, 0, versions.data(), &any, more.data(), &done), 0);
    EXPECT_EQ(any, 1);
    EXPECT_EQ(done, 2);
    EXPECT_EQ(db_end_trans(h), 0);
}

TYPED_TEST(LabelApi, ApplyAndRemove) {
    db_handle_t *h = this->h();
    const tbs_dbid_t v0 = this->e1.versions[0], v2 = this->e1.versions[2];
    ASSERT_EQ(db_start_trans(h, 2, 1), 0);
    const tbs_dbid_t vers[] = {v0, this->e0.versions[1]};
    EXPECT_EQ(db_label_apply_vers(h, this->L2, vers, 2), 0);
    EXPECT_EQ(db_label_apply(h, this->L3, v2), 0);
    // Count 0 changes nothing and looks nothing up.
    EXPECT_EQ(db_label_apply_vers(h, this->L3, vers, 0), 0);
    EXPECT_EQ(db_label_apply_vers(h, kUnknown, vers, 0), 0);
    EXPECT_EQ(db_label_apply(h, kUnknown, v2), 8);
    EXPECT_EQ(db_end_trans(h), 0);
    EXPECT_EQ(this->lookup(this->e1.element, 0, this->L2), (typename TestFixture::found{0, v0, 0}));
    EXPECT_EQ(this->lookup(this->e0.element, 0, this->L2).v, this->e0.versions[1]);
    EXPECT_EQ(this->lookup(this->e1.element, 0, this->L3).v, v2);
    EXPECT_EQ(db_end_trans(h), 0);
    // Removal finds the label by the version's branch.
    ASSERT_EQ(db_start_trans(h, 2, 1), 0);
    EXPECT_EQ(db_label_remove(h, this->L2, v2), 0);
    std::string err;
    EXPECT_EQ(run_err([&] { return db_label_remove(h, this->L2, v2); }, &err), 1);
    EXPECT_NE(err.find("DBMS error in \"lib/db/db__label\""), std::string::npos) << err;
    EXPECT_EQ(db_abort_trans(h), 0);
    ASSERT_EQ(db_start_trans(h, 2, 1), 0);
    EXPECT_EQ(db_label_remove(h, this->L2, v0), 0);
    EXPECT_EQ(db_end_trans(h), 0);
    EXPECT_EQ(this->lookup(this->e1.element, 0, this->L2).r, 2);
    EXPECT_EQ(this->lookup(this->e0.element, 0, this->L2).r, 0);
    EXPECT_EQ(db_end_trans(h), 0);
}

TYPED_TEST(LabelApi, TheThreeIterations) {
    db_handle_t *h = this->h();
    const tbs_dbid_t v1 = this->e1.versions[1];
    db_test::vob_builder b(h, 0x8000);
    b.label(this->L2, {v1});
    b.label(this->L3, {v1});
    for (int32_t max : {1, 2, 10}) {
        SCOPED_TRACE(max);
        // The newest label first.
        EXPECT_EQ(this->iterate(max, [&](int32_t *it, int32_t m, tbs_dbid_t *o, int32_t *n) {
            return db_ver_next_labels(h, v1, it, m, o, n);
        }), (ids{this->L3, this->L2, this->L}));
        EXPECT_EQ(this->sorted(this->iterate(max, [&](int32_t *it, int32_t m, tbs_dbid_t *o, int32_t *n) {
            return db_label_next_vers(h, this->L, 0, 0, it, m, o, n);
        })), this->sorted({v1, this->e2.versions[0], this->s0, this->P}));
        EXPECT_EQ(this->iterate(max, [&](int32_t *it, int32_t m, tbs_dbid_t *o, int32_t *n) {
            return db_label_next_vers(h, this->L, this->e3.element, 1, it, m, o, n);
        }), ids{});
        std::vector<std::pair<tbs_dbid_t, tbs_dbid_t>> pairs;
        EXPECT_EQ(this->iterate(max, [&](int32_t *it, int32_t m, tbs_dbid_t *o, int32_t *n) {
            ids types(size_t(m), 0);
            db_status_t r = db_elem_next_labelled_vers(h, this->e2.element, it, m, o, types.data(), n);
            for (int32_t i = 0; i < *n; ++i) pairs.emplace_back(o[i], types[size_t(i)]);
            return r;
        }).size(), 2u);
        std::sort(pairs.begin(), pairs.end());
        EXPECT_EQ(pairs, (std::vector<std::pair<tbs_dbid_t, tbs_dbid_t>>{{this->e2.versions[0], this->L}, {this->s0, this->L}}));
        EXPECT_EQ(h->iter_nodes, nullptr);
    }
    // A first step with an unknown key is the caller's: 8, no node.
    int32_t it = 0, n = 0;
    tbs_dbid_t out[2], types[2];
    EXPECT_EQ(db_ver_next_labels(h, kUnknown, &it, 2, out, &n), 8);
    EXPECT_EQ(db_label_next_vers(h, kUnknown, 0, 0, &it, 2, out, &n), 8);
    EXPECT_EQ(db_elem_next_labelled_vers(h, kUnknown, &it, 2, out, types, &n), 8);
    EXPECT_EQ(it, 0);
    EXPECT_EQ(h->iter_nodes, nullptr);
    EXPECT_EQ(db_end_trans(h), 0);
}

}  // namespace
