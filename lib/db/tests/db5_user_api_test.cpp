// The exported calls of users, the work list, role maps and domains over
// both schemas: memberships replaced and looked up per domain, images,
// work entries (schema 54 records, schema 80 view associations with the
// well-known users 59 and 60), role maps read back and deleted, who holds
// a role up an activity's parents (the fallback of well-known role 54, the
// refused long chain and cycle), and domains.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "lib/db/api/db1_util.h"
#include "lib/db/api/db5_user.h"
#include "lib/db/api/db_frame.h"
#include "lib/db/tests/support/db_api_support.h"
#include "lib/db/tests/support/db_model_support.h"

namespace {

using db_test::run_err;
using ids = std::vector<tbs_dbid_t>;

// The names come from the test support. kActivity54 is the kind used for activities and tasks
// under schema 54; kActivity and kStream are the two kinds accepted as a task under schema 80.
constexpr vob_mtype_t kActivity54 = db_test::kMtypeActivity54, kRole = db_test::kMtypeRole,
                      kUser = db_test::kMtypeUser, kDomain = db_test::kMtypeDomain,
                      kActivity = db_test::kMtypeActivity, kStream = db_test::kMtypeStream;
constexpr tbs_dbid_t kUnknown = 987654;
// A slot number for db_set_wk_obj. It has nothing to do with schema 54, and the test using it runs
// under both schemas.
constexpr int32_t kWkRoleUsers = 54;
using db_test::kWkActivityUser;
using db_test::kWkStreamUser;
// Refusals are recognised by this part of their text, searched for with find() so that the rest of
// the message does not matter.
const std::string kRefusal = "Internal error in ";

// Covers users, work entries, role maps and domains with one set of helpers. get_map() and users()
// return status, members and a null marker as one value, free what they received and end the
// transaction, so that a test can compare a whole answer in one line.
template <class S>
class UserApi : public DbApiTest<S> {
protected:
    void SetUp() override {
        DbApiTest<S>::SetUp();
        b_ = std::make_unique<db_test::vob_builder>(this->h(), 0x6100);
    }
    // The serial number gives each object its own name ("u1", "u2" and so on), so objects of one
    // kind do not share a name.
    tbs_dbid_t obj(vob_mtype_t m) { return b_->object(m, ("u" + std::to_string(++serial_)).c_str()); }
    void set_activity54(tbs_dbid_t a, tbs_dbid_t parent, ids users) {
        db_test::set_activity54<S>(this->h(), a, parent, std::move(users));
    }
    db_test::model_chain make_chain() { return db_test::make_model_chain<S>(*b_); }
    // Does not catch a raised refusal itself; a test that expects one wraps the call in run_err.
    db_status_t set_map(tbs_dbid_t o, tbs_dbid_t r, ids members) {
        return this->update([&] { return db_role_set_map(this->h(), o, r, members.data(), int32_t(members.size())); });
    }
    // The result, the members and whether the array was null.
    struct got {
        db_status_t r;
        ids members;
        bool null;
        bool operator==(const got &o) const { return r == o.r && members == o.members && null == o.null; }
    };
    got get_map(tbs_dbid_t o, tbs_dbid_t r) {
        tbs_dbid_t *m = reinterpret_cast<tbs_dbid_t *>(this);  // must be overwritten
        int32_t n = -1;
        got g{db_role_get_map(this->h(), o, r, &m, &n), {}, false};
        // Just the results 0 and 2 are taken to have set the outputs. After any other result m may
        // still be the meaningless start value, which must be neither read nor freed.
        if (g.r == 0 || g.r == 2) {
            g.null = m == nullptr;
            if (g.r == 0) g.members.assign(m, m + n);
            if (g.r == 2) EXPECT_EQ(n, 0);
            EXPECT_EQ(db_role_free_map(this->h(), m, n), 0);
        }
        EXPECT_EQ(db_end_trans(this->h()), 0);
        return g;
    }
    // Goes through run_err because the search up the parents can be refused with an error. The
    // outputs start as null and 0, so freeing them is possible after every result.
    got users(tbs_dbid_t o, tbs_dbid_t r, std::string *err = nullptr) {
        tbs_dbid_t *u = nullptr;
        int32_t n = 0;
        got g{run_err([&] { return db_role_get_users(this->h(), o, r, &u, &n); }, err), {}, false};
        g.null = u == nullptr;
        if (g.r == 0) g.members.assign(u, u + n);
        EXPECT_EQ(db_role_free_users(this->h(), u, n), 0);
        // A refused call may have left no transaction, so the handle is asked before one is ended.
        if (this->h()->trans_kind) {
            EXPECT_EQ(db_end_trans(this->h()), 0);
        }
        return g;
    }
    std::unique_ptr<db_test::vob_builder> b_;
    int serial_ = 0;
};
TYPED_TEST_SUITE(UserApi, DbSchemas);

TYPED_TEST(UserApi, MembershipsAreReplacedAndLookedUpPerDomain) {
    db_handle_t *h = this->h();
    const tbs_dbid_t user = this->obj(kUser), other = this->obj(kUser);
    const tbs_dbid_t d1 = this->obj(kDomain), d2 = this->obj(kDomain);
    char s1[] = "first", s2[] = "second", alice[] = "alice", sid[] = "S-1-5-21-7", bob[] = "bob";
    // Each pair is a domain, a login name and an identity text. The login differs between the two
    // domains while the identity is the same, so the lookups can tell whether the domain is taken
    // into account.
    vob_dbid_name_pair_t pairs[] = {{d1, alice, sid}, {d2, bob, sid}};
    vob_user_info_t info{s1, s2, 2, pairs};
    ASSERT_EQ(this->update([&] { return db_user_set_info(h, user, &info); }), 0);

    vob_user_info_t back{};
    ASSERT_EQ(db_user_get_info(h, user, &back), 0);
    EXPECT_STREQ(back.str1, "first");
    EXPECT_STREQ(back.str2, "second");
    ASSERT_EQ(back.n_pairs, 2);
    EXPECT_EQ(db_user_free_info(h, &back), 0);

    // (domain, text, result, user): a login stored only for the other
    // domain, a text never stored and a domain that does not exist give 2.
    struct lookup {
        tbs_dbid_t domain;
        const char *text;
        bool by_login;
        db_status_t r;
        tbs_dbid_t user;
    };
    // "alice" is a login of d1 and is not found as an identity there, so the two texts are kept
    // apart. The shared identity is found through either domain.
    const std::vector<lookup> table = {
        {d1, "alice", true, 0, user},     {d2, "bob", true, 0, user},  {d2, "alice", true, 2, 0},
        {d1, "nobody", true, 2, 0},       {kUnknown, "alice", true, 2, 0},
        {d1, "S-1-5-21-7", false, 0, user}, {d2, "S-1-5-21-7", false, 0, user},
        {d1, "alice", false, 2, 0},
    };
    for (const lookup &l : table) {
        SCOPED_TRACE(std::string(l.text) + " in " + std::to_string(l.domain));
        // No expected answer is 12345, so a lookup that gives 2 must have set the output to 0.
        tbs_dbid_t found = 12345;
        EXPECT_EQ(l.by_login ? db_user_lookup_login_name(h, l.domain, l.text, &found)
                             : db_user_lookup_identity(h, l.domain, l.text, &found),
                  l.r);
        EXPECT_EQ(found, l.user);
    }
    EXPECT_EQ(db_end_trans(h), 0);

    // Two users with one login name in different domains are told apart.
    vob_dbid_name_pair_t theirs[] = {{d2, alice, s1}};
    vob_user_info_t other_info{s1, s2, 1, theirs};
    ASSERT_EQ(this->update([&] { return db_user_set_info(h, other, &other_info); }), 0);
    tbs_dbid_t found = 0;
    EXPECT_EQ(db_user_lookup_login_name(h, d2, "alice", &found), 0);
    EXPECT_EQ(found, other);
    EXPECT_EQ(db_user_lookup_login_name(h, d1, "alice", &found), 0);
    EXPECT_EQ(found, user);
    EXPECT_EQ(db_end_trans(h), 0);

    // Count 0 removes every membership.
    vob_user_info_t none{s1, s2, 0, nullptr};
    ASSERT_EQ(this->update([&] { return db_user_set_info(h, user, &none); }), 0);
    ASSERT_EQ(db_user_get_info(h, user, &back), 0);
    EXPECT_EQ(back.n_pairs, 0);
    EXPECT_EQ(db_user_free_info(h, &back), 0);
    // The lookups must forget the user together with the memberships. Otherwise a login would
    // still lead to a user who no longer has it.
    EXPECT_EQ(db_user_lookup_login_name(h, d1, "alice", &found), 2);
    EXPECT_EQ(db_user_lookup_identity(h, d2, "S-1-5-21-7", &found), 2);
    EXPECT_EQ(db_end_trans(h), 0);

    // A membership's domain is an input dbid.
    vob_dbid_name_pair_t lost[] = {{kUnknown, alice, sid}};
    vob_user_info_t bad{s1, s2, 1, lost};
    std::string err;
    EXPECT_EQ(run_err([&] { return this->update([&] { return db_user_set_info(h, user, &bad); }); }, &err), 8);
    // The unknown domain is reported as a status alone, with no error text, unlike the refusals
    // that carry kRefusal.
    EXPECT_EQ(err, "");
}

TYPED_TEST(UserApi, ImagesAndDomainsReadBackWhatWasStored) {
    db_handle_t *h = this->h();
    const tbs_dbid_t user = this->obj(kUser), domain = this->obj(kDomain);
    // The first image has a zero byte inside, so its length is given explicitly; a string built
    // from the literal alone would stop at that byte. The other two are a large image and an empty
    // one, stored over the one before.
    for (const std::string &image : {std::string("\x01\x00\x02", 3), std::string(5000, 'i'), std::string()}) {
        SCOPED_TRACE(image.size());
        ASSERT_EQ(this->update([&] { return db_user_set_image(h, user, 3, image.data(), int32_t(image.size())); }), 0);
        vob_image_kind_t kind = 0;
        char *bytes = nullptr;
        int32_t len = -1;
        ASSERT_EQ(db_user_get_image(h, user, &kind, &bytes, &len), 0);
        EXPECT_EQ(kind, 3);
        // The pointer may be null for the empty image, and building a std::string from null is not
        // allowed, so an empty literal is used in its place.
        EXPECT_EQ(std::string(bytes ? bytes : "", size_t(len)), image);
        EXPECT_EQ(db_user_free_image(h, bytes), 0);
        EXPECT_EQ(db_end_trans(h), 0);
    }
    for (const char *name : {"corp", "", "a much longer domain name than fits in a string record's inline part"}) {
        // The name in vob_domain_info_t is a writable char pointer, so the text is copied into a
        // buffer that is large enough for the longest of the three names.
        char text[128];
        std::snprintf(text, sizeof text, "%s", name);
        vob_domain_info_t info{text};
        ASSERT_EQ(this->update([&] { return db_domain_set_info(h, domain, &info); }), 0);
        vob_domain_info_t back{};
        ASSERT_EQ(db_domain_get_info(h, domain, &back), 0);
        EXPECT_STREQ(back.name, name);
        EXPECT_EQ(db_domain_free_info(h, &back), 0);
        EXPECT_EQ(db_end_trans(h), 0);
    }
    vob_domain_info_t back{};
    EXPECT_EQ(db_domain_get_info(h, kUnknown, &back), 8);
    EXPECT_EQ(db_end_trans(h), 0);
}

// Schema 54: entries of (task, user, view), a second of a triple refused;
// schema 80: the view's associations, the user read as well-known object
// 59 for an activity and 60 for a stream.
TYPED_TEST(UserApi, WorkEntries) {
    using S = TypeParam;
    db_handle_t *h = this->h();
    const tbs_dbid_t user = this->obj(kUser), v1 = this->b_->view("w1"), v2 = this->b_->view("w2");
    // Runs the creation in an update and returns a refusal as a status, with its text in err if
    // asked for.
    auto create = [&](tbs_dbid_t task, tbs_dbid_t u, tbs_dbid_t v, tbs_dbid_t *entry, std::string *err = nullptr) {
        return run_err([&] { return this->update([&] { return db_work_create_entry(h, task, u, v, entry); }); }, err);
    };
    auto get = [&](tbs_dbid_t entry) {
        // The order is task, user, view, the same as the arguments of create().
        ids out(3);
        EXPECT_EQ(db_work_get_entry(h, entry, &out[0], &out[1], &out[2]), 0);
        EXPECT_EQ(db_end_trans(h), 0);
        return out;
    };
    // An argument of 0 leaves that part open: list(task, 0, 0) takes every user and view, and
    // list(0, user, 0) every task and view. Entries are fetched at most four at a time.
    auto list = [&](tbs_dbid_t task, tbs_dbid_t u, tbs_dbid_t v) {
        ids got = this->iterate(4, [&](int32_t *it, int32_t max, tbs_dbid_t *out, int32_t *n) {
            return db_work_next_entries(h, task, u, v, it, max, out, n);
        });
        EXPECT_EQ(db_end_trans(h), 0);
        return got;
    };
    tbs_dbid_t e1 = 0, e2 = 0;
    std::string err;
    if constexpr (S::schema == 54) {
        const tbs_dbid_t task = this->obj(kActivity54);
        ASSERT_EQ(create(task, user, v1, &e1), 0);
        ASSERT_EQ(create(task, user, v2, &e2), 0);
        EXPECT_NE(e1, 0u);
        EXPECT_NE(e1, e2);
        // e1 is passed as the output once more, and it still has to name the first entry
        // afterwards, as the next check reads that entry through it.
        EXPECT_EQ(create(task, user, v1, &e1, &err), 1);
        EXPECT_NE(err.find(kRefusal), std::string::npos) << err;
        EXPECT_EQ(get(e1), (ids{task, user, v1}));
        EXPECT_EQ(list(task, 0, 0), (ids{e1, e2}));
        EXPECT_EQ(list(task, user, v2), (ids{e2}));
        EXPECT_EQ(list(0, user, 0), (ids{e1, e2}));
        tbs_dbid_t e3 = 0;
        EXPECT_EQ(create(task, kUnknown, v1, &e3), 8);
    } else {
        const tbs_dbid_t u59 = this->obj(kUser), u60 = this->obj(kUser);
        // The two slots must be filled before entries are read, as the user reported for an entry
        // is taken from them.
        ASSERT_EQ(this->update([&] { return db_set_wk_obj(h, kWkActivityUser, u59); }), 0);
        ASSERT_EQ(this->update([&] { return db_set_wk_obj(h, kWkStreamUser, u60); }), 0);
        const tbs_dbid_t stream = this->obj(kStream), activity = this->obj(kActivity);
        ASSERT_EQ(create(stream, user, v1, &e1), 0);
        ASSERT_EQ(create(activity, user, v2, &e2), 0);
        EXPECT_NE(e1, 0u);
        EXPECT_NE(e2, 0u);
        // The entry was created with user, yet u60 is what comes back, because the task is a
        // stream. The same holds for u59 and the activity on the next line.
        EXPECT_EQ(get(e1), (ids{stream, u60, v1}));
        EXPECT_EQ(get(e2), (ids{activity, u59, v2}));
        // Filtering by user follows the same rule, so the two entries are separated by the kind of
        // their task.
        EXPECT_EQ(list(0, u60, 0), (ids{e1}));
        EXPECT_EQ(list(0, u59, 0), (ids{e2}));
        // Any other kind as the task is refused.
        tbs_dbid_t e3 = 0;
        // Every dbid here exists; it is the kind of the first one that causes the refusal, hence 1
        // and not 8.
        EXPECT_EQ(create(user, user, v2, &e3, &err), 1);
        EXPECT_NE(err.find(kRefusal), std::string::npos) << err;
    }
    // Both branches leave a valid entry in e1, so deletion is checked once for the two schemas.
    ASSERT_EQ(this->update([&] { return db_work_delete_entry(h, e1); }), 0);
    tbs_dbid_t t = 0, u = 0, v = 0;
    EXPECT_EQ(db_work_get_entry(h, e1, &t, &u, &v), 8);
    EXPECT_EQ(db_end_trans(h), 0);
    tbs_dbid_t e3 = 0;
    EXPECT_EQ(create(kUnknown, user, v1, &e3), 8);
}

TYPED_TEST(UserApi, RoleMapsReadBackAndDelete) {
    db_handle_t *h = this->h();
    const tbs_dbid_t obj = this->obj(kUser), u = this->obj(kUser), r1 = this->obj(kRole), r2 = this->obj(kRole);
    using got = typename TestFixture::got;
    // The members are a user and a role, the two kinds a map accepts, and they are expected back
    // in this order.
    ASSERT_EQ(this->set_map(obj, r1, {u, r2}), 0);
    ASSERT_EQ(this->set_map(obj, r2, {}), 0);
    // The members with the role flag removed; an empty entry is an entry.
    EXPECT_EQ(this->get_map(obj, r1), (got{0, {u, r2}, false}));
    EXPECT_EQ(this->get_map(obj, r2).r, 0);
    EXPECT_EQ(this->get_map(obj, r2).members, ids{});
    // No map was set on u, so the result is 2 with a null array and a count of 0, whereas an
    // object that does not exist gives 8.
    EXPECT_EQ(this->get_map(u, r1), (got{2, {}, true}));
    EXPECT_EQ(this->get_map(kUnknown, r1).r, 8);
    // A member that is neither a user nor a role is refused, the entry kept.
    const tbs_dbid_t domain = this->obj(kDomain);
    std::string err;
    EXPECT_EQ(run_err([&] { return this->set_map(obj, r1, {domain}); }, &err), 1);
    EXPECT_NE(err.find(kRefusal), std::string::npos) << err;
    EXPECT_EQ(this->get_map(obj, r1), (got{0, {u, r2}, false}));

    ids os, rs;
    int32_t it = 0, n = 0;
    tbs_dbid_t o[4], r[4];
    // Room for four is more than the two entries stored, so a single call fetches them all and the
    // iterator is back at 0.
    ASSERT_EQ(db_role_next_map_entries(h, obj, &it, 4, o, r, &n), 0);
    EXPECT_EQ(it, 0);
    // Two entries for obj: the one for r2 is listed although it has no members.
    EXPECT_EQ(ids(o, o + n), (ids{obj, obj}));
    EXPECT_EQ(db_end_trans(h), 0);

    // Role 0 deletes every entry of the object.
    ASSERT_EQ(this->update([&] { return db_role_delete_map(h, obj, 0); }), 0);
    EXPECT_EQ(this->get_map(obj, r1).r, 2);
    EXPECT_EQ(this->get_map(obj, r2).r, 2);
    // The iterator is 0 from the earlier call and so starts a new walk.
    ASSERT_EQ(db_role_next_map_entries(h, obj, &it, 4, o, r, &n), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(db_end_trans(h), 0);
}

TYPED_TEST(UserApi, RoleUsersComeFromTheNearestEntryUpTheParents) {
    db_handle_t *h = this->h();
    using got = typename TestFixture::got;
    const auto c = this->make_chain();
    const tbs_dbid_t u1 = this->obj(kUser), u2 = this->obj(kUser), role = this->obj(kRole),
                     inner = this->obj(kRole), wk = this->obj(kRole);
    // Makes wk the role in slot 54, which can then be answered for without any map on the chain.
    ASSERT_EQ(this->update([&] { return db_set_wk_obj(h, kWkRoleUsers, wk); }), 0);
    // The parent's map answers; a nested role resolves where it was found.
    ASSERT_EQ(this->set_map(c.parent, role, {u1, inner, u1}), 0);
    ASSERT_EQ(this->set_map(c.parent, inner, {u2, u1}), 0);
    EXPECT_EQ(this->users(c.child, role), (got{0, {u1, u2}, false}));
    // The child's own entry comes first.
    ASSERT_EQ(this->set_map(c.child, role, {u2}), 0);
    // The search stops at the first object that has an entry. The parent's users are not added, or
    // u1 would be in the answer.
    EXPECT_EQ(this->users(c.child, role), (got{0, {u2}, false}));
    // Nothing on the chain: 2; well-known role 54: the assigned users.
    EXPECT_EQ(this->users(c.child, this->obj(kRole)), (got{2, {}, true}));
    // No map names this role. The answer comes from the user assigned to the activity itself.
    EXPECT_EQ(this->users(c.child, wk), (got{0, {c.own_user}, false}));
    EXPECT_EQ(this->users(kUnknown, role).r, 8);
}

// 100 objects without an entry for the role answer 2; 101 are refused,
// and so is a cycle of parents, without running on.
// Schema 54, whose activities keep parents of their own.
using UserApi54 = UserApi<S54>;
TEST_F(UserApi54, LongChainsAndCyclesOfParentsAreRefused) {
    const tbs_dbid_t role = obj(kRole);
    ids chain;
    for (int i = 0; i < 101; ++i) chain.push_back(obj(kActivity54));
    // Links each activity to the next, so chain[0] has the longest way up. The loop ends one
    // short, which leaves chain[100] as the top without a parent.
    for (int i = 0; i + 1 < 101; ++i) set_activity54(chain[size_t(i)], chain[size_t(i) + 1], {});
    // From chain[1] the way up covers chain[1] to chain[100], 100 objects, the longest that is
    // still searched to its end. Starting at chain[0] makes it 101.
    EXPECT_EQ(users(chain[1], role), (got{2, {}, true}));
    std::string err;
    EXPECT_EQ(users(chain[0], role, &err).r, 1);
    EXPECT_NE(err.find(kRefusal), std::string::npos) << err;
    // The top now points back to chain[99], whose parent it is, so a search from either of them
    // goes round the two without end unless the search itself stops.
    set_activity54(chain[100], chain[99], {});
    EXPECT_EQ(users(chain[99], role, &err).r, 1);
    EXPECT_NE(err.find(kRefusal), std::string::npos) << err;
    // A role nested in itself is refused too.
    ASSERT_EQ(set_map(chain[99], role, {role}), 0);
    EXPECT_EQ(users(chain[99], role, &err).r, 1);
    EXPECT_NE(err.find(kRefusal), std::string::npos) << err;
}

}  // namespace
