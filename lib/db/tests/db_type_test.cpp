// Type objects over both schemas: the TYPE record of a new type, its
// information, supertype lists in position order, attribute-type pairs,
// the listing of the types of one mtype, and deletion with its lists.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/db/core/db__type.h"
#include "lib/db/tests/support/db_obj_support.h"

namespace {

constexpr vob_mtype_t kElemType = 13, kBranchType = 14, kLabelType = 20, kStateType = 29;

template <class S>
class Type : public ObjTest<S> {
protected:
    using next_fn = int32_t (*)(db_handle_t *, tbs_dbid_t, db__cursor_t **, int32_t, tbs_dbid_t *,
                                int32_t *);
    // One call of a list iterator.
    std::vector<tbs_dbid_t> call(next_fn next, tbs_dbid_t type, db__cursor_t **c, int32_t max) {
        std::vector<tbs_dbid_t> out(static_cast<size_t>(max));
        int32_t n = -1;
        EXPECT_EQ(this->run([&] { next(this->h(), type, c, max, out.data(), &n); }), 0);
        out.resize(size_t(n < 0 ? 0 : n));
        return out;
    }
    // The whole list, in batches of max.
    std::vector<tbs_dbid_t> all(next_fn next, tbs_dbid_t type, int32_t max = 1) {
        std::vector<tbs_dbid_t> out;
        db__cursor_t *c = nullptr;
        do {
            auto part = call(next, type, &c, max);
            out.insert(out.end(), part.begin(), part.end());
        } while (c);
        return out;
    }
    std::vector<tbs_dbid_t> objs(vob_mtype_t m, db__cursor_t **c, int32_t max) {
        std::vector<tbs_dbid_t> out(static_cast<size_t>(max));
        int32_t n = -1;
        EXPECT_EQ(this->run([&] { db__obj_next_objs<S>(this->h(), m, c, max, out.data(), &n); }), 0);
        out.resize(size_t(n < 0 ? 0 : n));
        return out;
    }
};
TYPED_TEST_SUITE(Type, DbSchemas);

TYPED_TEST(Type, ANewTypeHasEmptyInformationUntilSet) {
    using S = TypeParam;
    db_handle_t *h = this->h();
    tbs_dbid_t t = this->make(kElemType, "text_file", 1);
    EXPECT_EQ(this->count(S::TYPE), 1);
    int32_t occurs = -1;
    vob_mtype_t info = -1;
    uint64_t mgr = 99;
    ASSERT_EQ(this->run([&] { db__type_get_info<S>(h, t, &occurs, &info, &mgr); }), 0);
    EXPECT_EQ(occurs, 0);
    EXPECT_EQ(info, 0);
    EXPECT_EQ(mgr, 0u);
    const int strings = this->strings();
    ASSERT_EQ(this->run([&] { db__type_set_info<S>(h, t, 2, 5, "text_file_delta"); }), 0);
    ASSERT_EQ(this->run([&] { db__type_get_info<S>(h, t, &occurs, &info, &mgr); }), 0);
    EXPECT_EQ(occurs, 2);
    EXPECT_EQ(info, 5);
    EXPECT_NE(mgr, 0u);
    EXPECT_EQ(this->strings(), strings + 1);
    // A new manager replaces the old one's string.
    ASSERT_EQ(this->run([&] { db__type_set_info<S>(h, t, 2, 5, "binary_delta"); }), 0);
    EXPECT_EQ(this->strings(), strings + 1);
    if constexpr (S::schema != 54) {
        typename S::TYPE_t r{};
        ASSERT_EQ(d_lookup_key(S::TYPE_F::dbid, &t, this->task(), -1), 0);
        ASSERT_EQ(d_read_record(&r, this->task(), -1), 0);
        EXPECT_EQ(r.mtype, kElemType);
    }
}

TYPED_TEST(Type, SupertypesComeInPositionOrderAndAreReplacedWhole) {
    using S = TypeParam;
    db_handle_t *h = this->h();
    tbs_dbid_t a = this->make(kElemType, "a", 1), b = this->make(kElemType, "b", 2),
               c = this->make(kElemType, "c", 3), t = this->make(kElemType, "t", 4),
               u = this->make(kElemType, "u", 5);
    const tbs_dbid_t ba[] = {b, a}, cab[] = {c, a, b};
    ASSERT_EQ(this->run([&] {
        db__type_set_supertypes<S>(h, t, ba, 2);
        db__type_set_supertypes<S>(h, u, cab, 3);
    }), 0);
    EXPECT_EQ(this->all(db__type_next_supertypes<S>, t), (std::vector<tbs_dbid_t>{b, a}));
    EXPECT_EQ(this->all(db__type_next_supertypes<S>, u, 2), (std::vector<tbs_dbid_t>{c, a, b}));
    // A batch that takes the whole list exactly keeps its cursor once more.
    db__cursor_t *cur = nullptr;
    EXPECT_EQ(this->call(db__type_next_supertypes<S>, t, &cur, 2).size(), 2u);
    EXPECT_NE(cur, nullptr);
    EXPECT_TRUE(this->call(db__type_next_supertypes<S>, t, &cur, 2).empty());
    EXPECT_EQ(cur, nullptr);
    ASSERT_EQ(this->run([&] { db__type_set_supertypes<S>(h, t, cab, 1); }), 0);
    EXPECT_EQ(this->all(db__type_next_supertypes<S>, t), (std::vector<tbs_dbid_t>{c}));
    ASSERT_EQ(this->run([&] { db__type_set_supertypes<S>(h, t, nullptr, 0); }), 0);
    EXPECT_TRUE(this->all(db__type_next_supertypes<S>, t).empty());
    EXPECT_EQ(this->all(db__type_next_supertypes<S>, u).size(), 3u);
    EXPECT_EQ(this->run([&] { db__type_set_supertypes<S>(h, t, ba, -1); }), 1);
}

TYPED_TEST(Type, AttributeTypePairsAreKeptOnce) {
    using S = TypeParam;
    db_handle_t *h = this->h();
    tbs_dbid_t t = this->make(kElemType, "t", 1), x = this->make(kBranchType, "x", 2),
               y = this->make(kBranchType, "y", 3);
    ASSERT_EQ(this->run([&] {
        db__type_add_atype<S>(h, t, y);
        db__type_add_atype<S>(h, t, x);
        db__type_add_atype<S>(h, t, x);
        db__type_add_atype<S>(h, x, y);
    }), 0);
    EXPECT_EQ(this->count(S::TYPE_ATYPE), 3);
    EXPECT_EQ(this->all(db__type_next_atypes<S>, t), (std::vector<tbs_dbid_t>{x, y}));
    int32_t first = -1, second = -1;
    ASSERT_EQ(this->run([&] {
        first = db__type_drop_atype<S>(h, t, x);
        second = db__type_drop_atype<S>(h, t, x);
    }), 0);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 0);
    EXPECT_EQ(this->all(db__type_next_atypes<S>, t), (std::vector<tbs_dbid_t>{y}));
}

// Listing one mtype: element types with max 2 over three give 2, then 1
// with a closed cursor; a state type made in between never appears.
TYPED_TEST(Type, TheTypesOfOneMtypeInDbidOrder) {
    tbs_dbid_t e1 = this->make(kElemType, "e1", 1);
    this->make(kStateType, "s", 2);
    tbs_dbid_t e2 = this->make(kElemType, "e2", 3), e3 = this->make(kElemType, "e3", 4);
    this->make(kLabelType, "l", 5);
    db__cursor_t *c = nullptr;
    EXPECT_EQ(this->objs(kElemType, &c, 2), (std::vector<tbs_dbid_t>{e1, e2}));
    ASSERT_NE(c, nullptr);
    // A started iteration keeps its own mtype.
    EXPECT_EQ(this->objs(kStateType, &c, 2), (std::vector<tbs_dbid_t>{e3}));
    EXPECT_EQ(c, nullptr);
    EXPECT_EQ(this->objs(kLabelType, &c, 5).size(), 1u);
    EXPECT_EQ(c, nullptr);
}

TYPED_TEST(Type, DeletionTakesTheListsButNotOtherTypesLists) {
    using S = TypeParam;
    db_handle_t *h = this->h();
    tbs_dbid_t a = this->make(kElemType, "a", 1), t = this->make(kElemType, "t", 2);
    const int strings = this->strings();
    const tbs_dbid_t sup[] = {a};
    ASSERT_EQ(this->run([&] {
        db__type_set_supertypes<S>(h, t, sup, 1);
        db__type_set_supertypes<S>(h, a, &t, 1);
        db__type_add_atype<S>(h, t, a);
        db__type_set_info<S>(h, t, 0, 0, "manager");
    }), 0);
    ASSERT_EQ(this->run([&] { db__obj_delete_obj<S>(h, t); }), 0);
    EXPECT_EQ(this->count(S::TYPE), 1);
    EXPECT_EQ(this->count(S::TYPE_ATYPE), 0);
    EXPECT_EQ(this->count(S::SUPERTYPE), 1);  // a's list names t still
    EXPECT_EQ(this->all(db__type_next_supertypes<S>, a), (std::vector<tbs_dbid_t>{t}));
    EXPECT_EQ(this->strings(), strings - 1);  // t's name and manager are gone
}

// Kinds whose own records live in modules not built yet are refused, and
// so are mtypes that are no type kind.
TYPED_TEST(Type, KindsWithoutTheirModuleAndNonTypesAreRefused) {
    using S = TypeParam;
    db_handle_t *h = this->h();
    tbs_dbid_t t = this->make(kElemType, "t", 1);
    for (vob_mtype_t m : {43, 1, 25}) {
        SCOPED_TRACE(m);
        // Policies have their module in schema 80; schema 54 refuses them.
        if (m == 43 && S::schema != 54) continue;
        h->trans_failed = 0;
        EXPECT_EQ(this->run([&] { db__type_create_obj<S>(h, t + 100 + tbs_dbid_t(m), m); }), 1);
        EXPECT_EQ(h->trans_failed, 1);
    }
    h->trans_failed = 0;
}

}  // namespace
