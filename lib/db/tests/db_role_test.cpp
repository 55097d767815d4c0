// Roles and role maps over both schemas: the stored member list (role bit,
// inline part and overflow), the references an entry holds and gives back,
// the listing of entries, and who holds a role on an activity: the nearest
// ancestor's entry (schema 80 along the older model's parents), nested
// roles, each user once, the fallback of well-known role 54 and the refusal
// of a role inside its own expansion.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lib/db/cm/db__activity.h"
#include "lib/db/cm/db__role.h"
#include "lib/db/cm/db__stream.h"
#include "lib/db/core/db__str.h"
#include "lib/db/engine/dbe_key.h"
#include "lib/ks/fileutl.h"
#include "lib/db/tests/support/db_ref_support.h"

namespace {

using ids = std::vector<tbs_dbid_t>;
constexpr vob_mtype_t kRole = 31, kUser = 32;

template <class S>
class Role : public RefTest<S> {
protected:
    db_handle_t *h() { return ObjTest<S>::h(); }
    uint32_t serial_ = 1;
    tbs_dbid_t obj(vob_mtype_t m) { return this->make(m, ("o" + std::to_string(serial_)).c_str(), serial_++); }
    int32_t role_refs(tbs_dbid_t r) { return this->refs(S::ROLE_F::dbid, S::ROLE_F::ref_count, r); }
    int set_map(tbs_dbid_t o, tbs_dbid_t r, ids members) {
        int res = this->run([&] { db__role_set_map<S>(h(), o, r, members.data(), int32_t(members.size())); });
        h()->trans_failed = 0;
        return res;
    }
    // 1 and the members, or 0.
    std::pair<int32_t, ids> get_map(tbs_dbid_t o, tbs_dbid_t r) {
        tbs_dbid_t *m = nullptr;
        int32_t n = -1, res = -1;
        EXPECT_EQ(this->run([&] { res = db__role_get_map<S>(h(), o, r, &m, &n); }), 0);
        ids out(m, m + std::max(n, 0));
        db__role_free_map<S>(m);
        return {res, out};
    }
    // The result (-1: the call failed) and the users.
    std::pair<int32_t, ids> users(tbs_dbid_t a, tbs_dbid_t r) {
        tbs_dbid_t *u = nullptr;
        int32_t n = -1, res = -1;
        int call = this->run([&] { res = db__role_get_users<S>(h(), a, r, &u, &n); });
        h()->trans_failed = 0;
        if (call != 0) return {-1, {}};
        ids out(u, u + std::max(n, 0));
        if (u) {
            auto *head = reinterpret_cast<fileutl_vec_head_t *>(u) - 1;
            EXPECT_GE(head->capacity, uint32_t(n));
            EXPECT_GE(head->capacity, 4u);
            EXPECT_EQ(head->elem_size, 4u);
        }
        db__role_free_users<S>(u);
        return {res, out};
    }
    // An activity with an ancestor above it and an own user: schema 54 two
    // process-model activities, schema 80 a change-management activity in
    // its stream's activity folder (its parent in the older model).
    struct chain {
        tbs_dbid_t child, ancestor, own_user;
    };
    chain make_chain() {
        chain c{};
        c.own_user = obj(kUser);
        if constexpr (S::v54) {
            c.ancestor = obj(28);
            c.child = obj(28);
            vob_activity_info_t in{};
            in.dbid1 = c.ancestor;
            in.n_dbids = 1;
            in.dbids = &c.own_user;
            EXPECT_EQ(this->run([&] { db__activity_set_info<S>(h(), c.child, DB_ACT_PARENT | DB_ACT_USERS, &in); }), 0);
        } else {
            c.ancestor = obj(39);
            tbs_dbid_t folder = obj(42);
            c.child = obj(38);
            EXPECT_EQ(this->run([&] {
                db__tqx_stream_set_legacy_info<S>(h(), c.ancestor, folder, 0, 0);
                vob_tqx_activity_info_t ai{nullptr, c.ancestor, 0, 0};
                db__tqx_activity_set_info<S>(h(), c.child, &ai);
                db__obj_add_wk_obj<S>(h(), 59, c.own_user);
            }), 0);
        }
        return c;
    }
};
TYPED_TEST_SUITE(Role, DbSchemas);

TYPED_TEST(Role, AMapHoldsItsMembersAndGivesThemBack) {
    using S = TypeParam;
    tbs_dbid_t a = this->obj(kUser), u = this->obj(kUser), s = this->obj(kRole), r = this->obj(kRole);
    // One reference each beforehand, so that every release shows in both schemas.
    ASSERT_EQ(this->run([&] {
        db__user_add_ref<S>(this->h(), u);
        db__role_add_ref<S>(this->h(), s);
        db__role_add_ref<S>(this->h(), r);
    }), 0);
    ASSERT_EQ(this->set_map(a, r, {u, s}), 0);
    typename S::ROLE_MAP_ENTRY_t e{};
    struct { tbs_dbid_t o, r; } k{a, r};
    ASSERT_EQ(d_lookup_key(S::ROLE_MAP_ENTRY_F::by_object, &k, this->task(), -1), 0);
    ASSERT_EQ(d_read_record(&e, this->task(), -1), 0);
    uint32_t stored[2];
    std::memcpy(stored, e.head, 8);
    EXPECT_EQ(e.member_count, 2);
    EXPECT_EQ(stored[0], u);
    EXPECT_EQ(stored[1], s | DB_ROLE_MEMBER_BIT);
    EXPECT_EQ(e.overflow, 0u);
    EXPECT_EQ((std::vector<int32_t>{this->user_refs(u), this->role_refs(s), this->role_refs(r)}),
              (std::vector<int32_t>{2, 2, 2}));
    EXPECT_EQ(this->get_map(a, r), std::make_pair(1, ids{u, s}));
    EXPECT_EQ(this->get_map(a, s), std::make_pair(0, ids{}));
    // Setting the same map again first releases the old one.
    ASSERT_EQ(this->set_map(a, r, {u, s}), 0);
    EXPECT_EQ((std::vector<int32_t>{this->user_refs(u), this->role_refs(s), this->role_refs(r)}),
              (std::vector<int32_t>{2, 2, 2}));
    ASSERT_EQ(this->set_map(a, s, {u}), 0);
    tbs_dbid_t b = this->obj(kUser);
    ASSERT_EQ(this->set_map(b, r, {}), 0);
    // The pairs with entries, of one object or of all.
    for (int32_t max : {1, 2, 5}) {
        std::vector<std::pair<tbs_dbid_t, tbs_dbid_t>> got;
        db__cursor_t *c = nullptr;
        for (int guard = 0; guard < 10; ++guard) {
            tbs_dbid_t os[5], rs[5];
            int32_t n = 0;
            ASSERT_EQ(this->run([&] { db__role_next_map_entries<S>(this->h(), 0, &c, max, os, rs, &n); }), 0);
            for (int32_t i = 0; i < n; ++i) got.push_back({os[i], rs[i]});
            if (!c) break;
        }
        EXPECT_EQ(got, (std::vector<std::pair<tbs_dbid_t, tbs_dbid_t>>{{a, s}, {a, r}, {b, r}})) << max;
        tbs_dbid_t os[5], rs[5];
        int32_t n = 0;
        ASSERT_EQ(this->run([&] { db__role_next_map_entries<S>(this->h(), b, &c, 5, os, rs, &n); }), 0);
        EXPECT_EQ(n, 1);
        EXPECT_EQ(c, nullptr);
    }
    // A role that a map names cannot go.
    int32_t res = -1;
    ASSERT_EQ(this->run([&] { res = db__role_delete_obj<S>(this->h(), s); }), 0);
    EXPECT_EQ(res, 15);
    // Deleting all of a's maps releases every member and role.
    ASSERT_EQ(this->run([&] { db__role_delete_map<S>(this->h(), a, 0); }), 0);
    EXPECT_EQ((std::vector<int32_t>{this->user_refs(u), this->role_refs(s), this->role_refs(r)}),
              (std::vector<int32_t>{1, 1, 2}));
    EXPECT_EQ(this->get_map(b, r), std::make_pair(1, ids{}));
    // Members that are neither users nor roles are refused.
    EXPECT_EQ(this->set_map(a, r, {u, this->obj(30)}), 1);
}

TYPED_TEST(Role, LongListsOverflowPastTheInlinePart) {
    using S = TypeParam;
    tbs_dbid_t a = this->obj(kUser), r = this->obj(kRole);
    ids members;
    for (int i = 0; i < 30; ++i) members.push_back(this->obj(kUser));
    ASSERT_EQ(this->set_map(a, r, members), 0);
    typename S::ROLE_MAP_ENTRY_t e{};
    struct { tbs_dbid_t o, r; } k{a, r};
    ASSERT_EQ(d_lookup_key(S::ROLE_MAP_ENTRY_F::by_object, &k, this->task(), -1), 0);
    ASSERT_EQ(d_read_record(&e, this->task(), -1), 0);
    ASSERT_NE(e.overflow, 0u);
    EXPECT_EQ(this->str_.template record<S>(e.overflow).length, 30 * 4 - DB_ROLE_MAP_INLINE);
    EXPECT_EQ(std::memcmp(e.head, members.data(), DB_ROLE_MAP_INLINE), 0);
    EXPECT_EQ(this->get_map(a, r), std::make_pair(1, members));
    // A damaged count that the stored list cannot hold is refused.
    for (int32_t bad : {31, 20, -1}) {
        SCOPED_TRACE(bad);
        ASSERT_EQ(d_lookup_key(S::ROLE_MAP_ENTRY_F::by_object, &k, this->task(), -1), 0);
        ASSERT_EQ(d_write_field(S::ROLE_MAP_ENTRY_F::member_count, &bad, this->task(), -1), 0);
        tbs_dbid_t *m = nullptr;
        int32_t n = 0;
        this->h()->trans_failed = 0;
        EXPECT_EQ(this->run([&] { db__role_get_map<S>(this->h(), a, r, &m, &n); }), 1);
        EXPECT_EQ(m, nullptr);
    }
    this->h()->trans_failed = 0;
}

// Replacing or deleting a map with an overflow deletes the entry itself,
// gives every member's reference back (schema 80 keeps a count at 1 once
// it was raised) and frees the overflow string.
TYPED_TEST(Role, AnOverflowingMapIsReplacedAndDeletedWhole) {
    tbs_dbid_t a = this->obj(kUser), r = this->obj(kRole), u = this->obj(kUser);
    const int before = this->strings();
    const int32_t kept = TypeParam::v54 ? 0 : 1;
    ASSERT_EQ(this->user_refs(u), 0);
    ASSERT_EQ(this->set_map(a, r, ids(30, u)), 0);
    EXPECT_EQ(this->user_refs(u), 30);
    EXPECT_EQ(this->role_refs(r), 1);
    ASSERT_EQ(this->set_map(a, r, ids(40, u)), 0);
    EXPECT_EQ(this->user_refs(u), kept + 40);
    EXPECT_EQ(this->get_map(a, r), std::make_pair(1, ids(40, u)));
    ASSERT_EQ(this->run([&] { db__role_delete_map<TypeParam>(this->h(), a, r); }), 0);
    EXPECT_EQ(this->user_refs(u), kept);
    EXPECT_EQ(this->role_refs(r), kept);
    EXPECT_EQ(this->strings(), before);
    EXPECT_EQ(this->get_map(a, r).first, 0);
}

TYPED_TEST(Role, UsersOfARoleUpTheTreeWithNestedRoles) {
    using S = TypeParam;
    auto c = this->make_chain();
    tbs_dbid_t u1 = this->obj(kUser), u2 = this->obj(kUser);
    tbs_dbid_t r = this->obj(kRole), s = this->obj(kRole), lone = this->obj(kRole), outer = this->obj(kRole);
    ASSERT_EQ(this->set_map(c.ancestor, r, {u1, s}), 0);
    ASSERT_EQ(this->set_map(c.ancestor, s, {u2, u1}), 0);
    // The nearest ancestor's entry; a user named directly and through a role once.
    EXPECT_EQ(this->users(c.child, r), std::make_pair(1, ids{u1, u2}));
    EXPECT_EQ(this->users(c.ancestor, s), std::make_pair(1, ids{u2, u1}));
    // The child's own entry hides the ancestor's.
    ASSERT_EQ(this->set_map(c.child, r, {u2}), 0);
    EXPECT_EQ(this->users(c.child, r), std::make_pair(1, ids{u2}));
    // No entry anywhere up the tree.
    EXPECT_EQ(this->users(c.child, lone), std::make_pair(0, ids{}));
    // A nested role without an entry fails the whole collection ...
    ASSERT_EQ(this->set_map(c.ancestor, outer, {u1, lone}), 0);
    EXPECT_EQ(this->users(c.child, outer), std::make_pair(0, ids{}));
    // ... unless the outer role is well-known object 54: the activity's own users.
    ASSERT_EQ(this->run([&] { db__obj_add_wk_obj<S>(this->h(), 54, outer); }), 0);
    EXPECT_EQ(this->users(c.child, outer), std::make_pair(1, ids{u1, c.own_user}));
    // Twenty users through five nested roles: the array grows past its first room.
    tbs_dbid_t top = this->obj(kRole);
    ids want, inner;
    for (int i = 0; i < 5; ++i) {
        tbs_dbid_t ri = this->obj(kRole);
        ids us;
        for (int j = 0; j < 4; ++j) us.push_back(this->obj(kUser));
        ASSERT_EQ(this->set_map(c.ancestor, ri, us), 0);
        want.insert(want.end(), us.begin(), us.end());
        inner.push_back(ri);
    }
    ASSERT_EQ(this->set_map(c.ancestor, top, inner), 0);
    EXPECT_EQ(this->users(c.child, top), std::make_pair(1, want));
}

TYPED_TEST(Role, ARoleInsideItsOwnExpansionIsRefused) {
    auto c = this->make_chain();
    tbs_dbid_t u = this->obj(kUser), r = this->obj(kRole), s = this->obj(kRole), t = this->obj(kRole),
               self = this->obj(kRole), twice = this->obj(kRole);
    ASSERT_EQ(this->set_map(c.ancestor, r, {u, s}), 0);
    ASSERT_EQ(this->set_map(c.ancestor, s, {t}), 0);
    ASSERT_EQ(this->set_map(c.ancestor, t, {r}), 0);
    ASSERT_EQ(this->set_map(c.ancestor, self, {self}), 0);
    // R containing S containing R.
    tbs_dbid_t r2 = this->obj(kRole), s2 = this->obj(kRole);
    ASSERT_EQ(this->set_map(c.ancestor, r2, {s2}), 0);
    ASSERT_EQ(this->set_map(c.ancestor, s2, {u, r2}), 0);
    for (tbs_dbid_t role : {r, s, self, r2}) {
        std::string err;
        tbs_dbid_t *list = nullptr;
        int32_t n = 0;
        this->h()->trans_failed = 0;
        EXPECT_EQ(this->run([&] { db__role_get_users<TypeParam>(this->h(), c.child, role, &list, &n); }, &err), 1);
        EXPECT_NE(err.find("Internal error in \"lib/db/db__role\""), std::string::npos) << err;
    }
    this->h()->trans_failed = 0;
    // The same role twice side by side is no cycle.
    tbs_dbid_t leaf = this->obj(kRole);
    ASSERT_EQ(this->set_map(c.ancestor, leaf, {u}), 0);
    ASSERT_EQ(this->set_map(c.ancestor, twice, {leaf, leaf}), 0);
    EXPECT_EQ(this->users(c.child, twice), std::make_pair(1, ids{u}));
}

TYPED_TEST(Role, RoleObjectsAndTheirCounts) {
    using S = TypeParam;
    tbs_dbid_t r = this->obj(kRole), q = this->obj(kRole);
    int32_t res = -1;
    ASSERT_EQ(this->run([&] {
        db__role_add_ref<S>(this->h(), r);
        db__role_drop_ref<S>(this->h(), r);
        res = db__role_delete_obj<S>(this->h(), r);
    }), 0);
    // Schema 80 keeps a count of 1; schema 54 goes back to 0.
    EXPECT_EQ(res, S::v54 ? 0 : 15);
    this->h()->trans_failed = 0;
    EXPECT_EQ(this->run([&] { db__role_drop_ref<S>(this->h(), q); }), 1);
    this->h()->trans_failed = 0;
    db__cursor_t *c = nullptr;
    tbs_dbid_t buf[4];
    int32_t n = 0;
    EXPECT_EQ(this->run([&] { db__role_next_objs<S>(this->h(), kUser, &c, 4, buf, &n); }), 1);
    this->h()->trans_failed = 0;
    ASSERT_EQ(this->run([&] { db__role_next_objs<S>(this->h(), kRole, &c, 4, buf, &n); }), 0);
    EXPECT_EQ(n, S::v54 ? 1 : 2);
}

}  // namespace
