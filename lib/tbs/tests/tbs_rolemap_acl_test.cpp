// Role maps: bindings, circular definitions (refused when made, ended when
// searched), stored forms, and effective ACLs from a policy and a map.
#include "lib/tbs/tbs_acl.h"
#include "lib/tbs/tests/support/acl_env.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace acl_test;

namespace {

const char kU[] = "NT:S-1-5-21-10-20-30-1001", kV[] = "NT:S-1-5-21-1-2-3-1002",
           kG[] = "NT:S-1-5-21-10-20-30-1100";
constexpr tbs_acl_permission_set_t READ = 0x1, DELETE = 0x00010000;

// What an effective-ACL entry should be: kind, SID or role name, rights.
struct want {
    tbs_acl_id_kind_t kind;
    const char *who;
    tbs_acl_permission_set_t perms;
};

void expect_entries(tbs_sid_acl_h_t acl, const std::vector<want> &w) {
    ASSERT_EQ(tbs_sid_acl_num_entries(acl), w.size());
    for (size_t i = 0; i < w.size(); i++) {
        SCOPED_TRACE(i);
        const tbs_acl_cooked_ent_t &e = acl->cooked->ents[i];
        EXPECT_EQ(e.id.kind, w[i].kind);
        EXPECT_EQ(e.perms, w[i].perms);
        if (w[i].kind == TBS_ACL_ID_KIND_ROLE) {
            EXPECT_STREQ(e.id.name, w[i].who);
        } else if (w[i].who) {
            credutl_sid_t s = sid_of(w[i].who);
            EXPECT_TRUE(credutl_sid_eq(&e.id.sid, &s));
        }
    }
}

struct binding {
    const char *role;
    tbs_sid_acl_id_t id;
};

TEST(TbsRolemapAcl, EffectiveAcls) {
    struct row {
        const char *what;
        std::vector<std::pair<tbs_sid_acl_id_t, tbs_acl_permission_set_t>> policy;
        std::vector<binding> map;
        std::vector<want> result;
    } rows[] = {
        {"roles give way to who plays them",
         {{role("dev"), READ}, {everyone(), READ}},
         {{"dev", group(kG)}, {"dev", user(kU)}},
         {{TBS_ACL_ID_KIND_EVERYONE, nullptr, READ}, {TBS_ACL_ID_KIND_GROUP, kG, READ}, {TBS_ACL_ID_KIND_USER, kU, READ}}},
        {"one entry per identity with all its rights",
         {{user(kU), DELETE}, {role("dev"), READ}},
         {{"dev", user(kU)}},
         {{TBS_ACL_ID_KIND_USER, kU, DELETE | READ}}},
        {"role names match without case",
         {{role("DEV"), READ}},
         {{"dev", user(kU)}, {"ops", user(kV)}},
         {{TBS_ACL_ID_KIND_USER, kU, READ}}},
        {"identities of two roles merge",
         {{role("dev"), READ}, {role("ops"), DELETE}},
         {{"dev", user(kU)}, {"ops", user(kU)}, {"ops", user(kV)}},
         {{TBS_ACL_ID_KIND_USER, kU, READ | DELETE}, {TBS_ACL_ID_KIND_USER, kV, DELETE}}},
        {"a role that plays a role stays a role",
         {{role("dev"), READ}},
         {{"dev", role("interns")}},
         {{TBS_ACL_ID_KIND_ROLE, "interns", READ}}},
        {"a policy role nobody plays gives nothing", {{role("dev"), READ}}, {}, {}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        sid_acl policy;
        for (const auto &e : r.policy) ASSERT_EQ(tbs_sid_acl_set_entry(policy.h, &e.first, e.second), 0);
        rolemap m;
        for (const binding &b : r.map) ASSERT_EQ(m.bind(b.role, b.id), 0);
        tbs_sid_acl_h_t out = nullptr;
        ASSERT_EQ(tbs_rolemap_acl_generate_effective_acl(policy.h, m.h, &out), 0);
        expect_entries(out, r.result);
        tbs_sid_acl_free(&out);
    }
}

TEST(TbsRolemapAcl, EffectiveAclOfADomainEntryFails) {
    sid_acl policy{{domain("CORP"), READ}, {role("dev"), READ}};
    rolemap m;
    m.bind("dev", user(kU));
    tbs_sid_acl_h_t out = nullptr;
    capture c;
    EXPECT_EQ(tbs_rolemap_acl_generate_effective_acl(policy.h, m.h, &out), 1001);
    EXPECT_EQ(out, nullptr);
}

TEST(TbsRolemapAcl, UndefinedRolesAreReportedWhenTraced) {
    sid_acl policy{{everyone(), READ}};
    rolemap m;
    m.bind("ops", user(kU));
    tbs_sid_acl_h_t out = nullptr;
    tracing t(4);
    capture c;
    ASSERT_EQ(tbs_rolemap_acl_generate_effective_acl(policy.h, m.h, &out), 0);
    EXPECT_TRUE(c.has("The role name \"ops\" is not defined in the specified policy.\n")) << c.err;
    expect_entries(out, {{TBS_ACL_ID_KIND_EVERYONE, nullptr, READ}});
    tbs_sid_acl_free(&out);
}

TEST(TbsRolemapAcl, CircularDefinitionsAreRefused) {
    rolemap m;
    capture c;
    // Into itself, also as the role's first binding.
    EXPECT_EQ(m.bind("A", role("A")), 1072);
    EXPECT_TRUE(c.has("Role: A is circularly defined.\n")) << c.err;
    EXPECT_EQ(tbs_rolemap_acl_num_role_bindings(m.h), 0u);
    EXPECT_EQ(m.bind("a", role("A")), 1072);
    // B plays A: A may not play B, B may play A again.
    ASSERT_EQ(m.bind("A", role("B")), 0);
    ASSERT_EQ(m.bind("B", user(kU)), 0);
    c.clear();
    EXPECT_EQ(m.bind("B", role("A")), 1072);
    EXPECT_TRUE(c.has("Role: B is circularly defined.\n")) << c.err;
    EXPECT_EQ(m.bind("A", role("B")), 0);
    // A longer circle: C plays B plays A; A may not play C, not even as C's
    // first binding.
    ASSERT_EQ(m.bind("B", role("C")), 0);
    EXPECT_EQ(m.bind("C", role("A")), 1072);
    tbs_sid_acl_id_t c_role = role("C");
    EXPECT_EQ(tbs_rolemap_acl_find_role_binding(m.h, &c_role), nullptr);
    // Nor through a replacement.
    tbs_sid_acl_id_t b = role("B"), u = user(kU), a = role("A");
    EXPECT_EQ(tbs_rolemap_acl_replace_role_binding(m.h, &b, &u, &a), 1072);
    // Who plays what.
    EXPECT_EQ(tbs_acl_id_in_role(m.h, &a, &c_role), 1);
    EXPECT_EQ(tbs_acl_id_in_role(m.h, &a, &u), 1);
    EXPECT_EQ(tbs_acl_id_in_role(m.h, &c_role, &a), 0);
    EXPECT_EQ(tbs_acl_id_in_role(m.h, &a, &a), 1);
}

TEST(TbsRolemapAcl, AStoredCircleIsSearchedToItsEnd) {
    // A stored form is taken as it is: A <- B <- A.
    tbs_sid_acl_id_t a = role("A"), b = role("B"), x = role("X"), u = user(kU);
    tbs_sid_acl_id_t a_ids[] = {b}, b_ids[] = {a, u};
    tbs_rolemap_acl_role_binding_t bindings[] = {{a, 1, 1, a_ids}, {b, 2, 2, b_ids}};
    tbs_rolemap_acl_bindings_t stored{2, 2, bindings};
    tbs_rolemap_acl_h_t m = nullptr;
    ASSERT_EQ(tbs_rolemap_acl_set_bindings(&m, &stored), 0);
    EXPECT_EQ(tbs_acl_id_in_role(m, &x, &a), 0);
    EXPECT_EQ(tbs_acl_id_in_role(m, &x, &u), 0);
    EXPECT_EQ(tbs_acl_id_in_role(m, &a, &b), 1);
    EXPECT_EQ(tbs_acl_id_in_role(m, &b, &a), 1);
    EXPECT_EQ(tbs_acl_id_in_role(m, &a, &u), 1);
    tbs_rolemap_acl_free(&m);
}

TEST(TbsRolemapAcl, RemovingAndReplacingBindings) {
    rolemap m;
    ASSERT_EQ(m.bind("dev", user(kU)), 0);
    ASSERT_EQ(m.bind("ops", user(kU)), 0);
    ASSERT_EQ(m.bind("ops", user(kV)), 0);
    ASSERT_EQ(m.bind("qa", group(kG)), 0);
    ASSERT_EQ(m.bind("dev", user(kU)), 0);  // already bound
    EXPECT_EQ(tbs_rolemap_acl_num_role_binding_ids(&m.h->bindings[0]), 1u);
    tbs_sid_acl_id_t dev = role("dev"), ops = role("ops"), u = user(kU), v = user(kV), g = group(kG);
    EXPECT_EQ(tbs_rolemap_acl_remove_role_binding(m.h, &dev, &v), 1002);
    // The last identity of dev goes: the binding goes, qa takes its slot.
    ASSERT_EQ(tbs_rolemap_acl_remove_role_binding(m.h, &dev, &u), 0);
    ASSERT_EQ(tbs_rolemap_acl_num_role_bindings(m.h), 2u);
    EXPECT_STREQ(m.h->bindings[0].role.name, "qa");
    EXPECT_EQ(tbs_rolemap_acl_remove_role_binding(m.h, &dev, &u), 1002);
    EXPECT_EQ(tbs_rolemap_contains_id(m.h, &u), 1);
    EXPECT_EQ(tbs_rolemap_contains_id(m.h, &ops), 0);
    // Replacing: equal identities, absent ones, an identity already bound,
    // a new one.
    EXPECT_EQ(tbs_rolemap_acl_replace_role_binding(m.h, &dev, &u, &u), 0);
    EXPECT_EQ(tbs_rolemap_acl_replace_role_binding(m.h, &dev, &u, &v), 1002);
    ASSERT_EQ(tbs_rolemap_acl_replace_role_binding(m.h, &ops, &u, &v), 0);
    ASSERT_EQ(tbs_rolemap_acl_num_role_binding_ids(&m.h->bindings[1]), 1u);
    ASSERT_EQ(tbs_rolemap_acl_replace_role_binding(m.h, &ops, &v, &g), 0);
    EXPECT_NE(tbs_rolemap_acl_find_binding_id(&m.h->bindings[1], &g), nullptr);
    // Roles must be roles.
    capture c;
    EXPECT_EQ(tbs_rolemap_acl_add_role_binding(m.h, &u, &g), 1072);
    EXPECT_TRUE(c.has("must be a role.\n"));
    tbs_sid_acl_id_t bad = role("-x");
    EXPECT_EQ(tbs_rolemap_acl_add_role_binding(m.h, &bad, &g), 1001);
}

TEST(TbsRolemapAcl, StoredFormsCopiesAndComparison) {
    rolemap m;
    tbs_sid_acl_id_t dev = role("dev");
    dev.sid = sid_of(kU);  // roles keep no SID in the stored form
    tbs_sid_acl_id_t u = user(kU);
    ASSERT_EQ(tbs_rolemap_acl_add_role_binding(m.h, &dev, &u), 0);
    ASSERT_EQ(m.bind("dev", group(kG)), 0);
    tbs_rolemap_acl_bindings_t *stored = nullptr;
    ASSERT_EQ(tbs_rolemap_acl_get_bindings(m.h, &stored), 0);
    ASSERT_EQ(stored->count, 1u);
    EXPECT_EQ(stored->bindings[0].role.sid.length, 0);
    EXPECT_EQ(stored->bindings[0].count, 2u);
    // A binding without identities, as a stored form may hold, is not copied.
    tbs_rolemap_acl_role_binding_t *grown = static_cast<tbs_rolemap_acl_role_binding_t *>(
        stg_realloc(stored->bindings, 2 * sizeof(tbs_rolemap_acl_role_binding_t)));
    ASSERT_NE(grown, nullptr);
    stored->bindings = grown;
    stored->bindings[1] = {{TBS_ACL_ID_KIND_ROLE, nullptr, stg_strdup("empty"), CREDUTL_SID_NOBODY}, 0, 0, nullptr};
    stored->count = stored->capacity = 2;
    tbs_rolemap_acl_h_t back = nullptr, copy = nullptr;
    ASSERT_EQ(tbs_rolemap_acl_set_bindings(&back, stored), 0);
    EXPECT_EQ(tbs_rolemap_acl_num_role_bindings(back), 2u);
    ASSERT_EQ(tbs_rolemap_acl_copy(back, &copy), 0);
    EXPECT_EQ(tbs_rolemap_acl_num_role_bindings(copy), 1u);
    EXPECT_EQ(tbs_rolemap_acl_cmp(&m.h, &copy), 1);
    EXPECT_EQ(tbs_rolemap_acl_cmp(&m.h, &back), 0);
    // Comparison: the same identities in any order; counts must agree.
    rolemap other;
    other.bind("DEV", group(kG));
    EXPECT_EQ(tbs_rolemap_acl_cmp(&other.h, &m.h), 0);
    other.bind("dev", user(kU));
    EXPECT_EQ(tbs_rolemap_acl_cmp(&other.h, &m.h), 1);
    tbs_rolemap_acl_h_t none = nullptr;
    EXPECT_EQ(tbs_rolemap_acl_cmp(&none, &none), 1);
    EXPECT_EQ(tbs_rolemap_acl_cmp(&none, &m.h), 0);
    tbs_rolemap_acl_free(&copy);
    tbs_rolemap_acl_free(&back);
    tbs_rolemap_acl_bindings_free(&stored);
    EXPECT_EQ(stored, nullptr);
}

TEST(TbsRolemapAcl, ReplacingAccountsWithOneIdentity) {
    rolemap m;
    m.bind("dev", user(kU));
    m.bind("dev", role("interns"));
    m.bind("dev", user(kV));
    m.bind("dev", group(kG));
    credutl_sid_credentials_t ids{};
    ids.user = sid_of("NT:S-1-5-21-9-9-9-500");
    ids.group = sid_of("NT:S-1-5-21-9-9-9-513");
    tbs_rolemap_acl_h_t out = nullptr;
    ASSERT_EQ(tbs_rolemap_acl_replace_sid_ids(m.h, &ids, &out), 0);
    ASSERT_EQ(tbs_rolemap_acl_num_role_bindings(out), 1u);
    const tbs_rolemap_acl_role_binding_t &b = out->bindings[0];
    ASSERT_EQ(b.count, 3u);
    EXPECT_TRUE(credutl_sid_eq(&b.ids[0].sid, &ids.user));
    EXPECT_STREQ(b.ids[1].name, "interns");
    EXPECT_TRUE(credutl_sid_eq(&b.ids[2].sid, &ids.group));
    tbs_rolemap_acl_free(&out);
}

}  // namespace
