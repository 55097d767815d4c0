// ACL permission tables, mappable permissions and policy comparison.
#include "lib/vob/access/utl_acl.h"

#include "lib/ks/credutl.h"
#include "lib/ks/sysutl.h"
#include "lib/vob/tests/support/vob_env.h"
#include "lib/tbs/tbs_acl.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

struct expected_table {
    vob_mtype_t mtype;
    std::vector<std::pair<std::string, tbs_acl_permission_set_t>> rows;
    tbs_acl_generic_map_t map;
};

const std::vector<std::pair<std::string, tbs_acl_permission_set_t>> kPolicyRows = {
    {"read-info", 0x4000}, {"read-name", 0x2000},  {"mod-props", 0x8000}, {"chmaster", 0x800000},
    {"lock", 0x4000000},   {"mod-attr", 0x1000000}, {"mod-hlink", 0x2000000},
};
const std::vector<std::pair<std::string, tbs_acl_permission_set_t>> kElemRows = {
    {"read-info", 0x4000},  {"mod-props", 0x8000},     {"chmaster", 0x800000},
    {"mod-checkout", 0x1},  {"rmver", 0x8},            {"mod-branch", 0x4},
    {"mod-label", 0x10},    {"write-dir", 0x40},       {"lookup-dir", 0x80},
    {"lock", 0x4000000},    {"mod-task", 0x20},        {"mod-attr", 0x1000000},
    {"mod-hlink", 0x2000000}, {"mod-trig", 0x2},
};

const expected_table kTables[] = {
    {1,
     {{"read-info", 0x4000}, {"read-name", 0x2000}, {"mod-props", 0x8000}, {"chmaster", 0x800000},
      {"mkpolicy", 0x1}, {"mkrolemap", 0x2}, {"rmelem", 0x4}, {"lock", 0x4000000},
      {"mod-attr", 0x1000000}, {"mod-hlink", 0x2000000}},
     {0x26000, 0x302e000, 0, 0x787e007}},
    {2, kElemRows, {0x24080, 0x302c0e7, 0, 0x787c0ff}},
    {5, kElemRows, {0x24080, 0x302c0e7, 0, 0x787c0ff}},
    {43, kPolicyRows, {0x26000, 0x302e000, 0, 0x787e000}},
    {44, kPolicyRows, {0x26000, 0x302e000, 0, 0x787e000}},
};

bool has_table(vob_mtype_t m) { return m == 1 || m == 2 || m == 5 || m == 43 || m == 44; }

TEST(UtlAclPermTable, EveryTableRowByRow) {
    for (const expected_table &e : kTables) {
        int count = -1;
        const tbs_acl_perm_name_t *table = nullptr;
        tbs_acl_generic_map_t map{1, 1, 1, 1};
        ASSERT_EQ(utl_mtype_get_acl_perms(e.mtype, &count, &table, &map), 0) << e.mtype;
        ASSERT_EQ(count, static_cast<int>(e.rows.size())) << e.mtype;
        ASSERT_NE(table, nullptr);
        for (int i = 0; i < count; ++i) {
            EXPECT_EQ(table[i].name, e.rows[i].first) << e.mtype << " row " << i;
            EXPECT_EQ(table[i].bits, e.rows[i].second) << e.mtype << " row " << i;
        }
        EXPECT_EQ(map.read, e.map.read) << e.mtype;
        EXPECT_EQ(map.change, e.map.change) << e.mtype;
        EXPECT_EQ(map.execute, e.map.execute) << e.mtype;
        EXPECT_EQ(map.full, e.map.full) << e.mtype;
    }
    // Directory and file elements share one table.
    const tbs_acl_perm_name_t *dir = nullptr, *file = nullptr;
    ASSERT_EQ(utl_mtype_get_acl_perms(2, nullptr, &dir, nullptr), 0);
    ASSERT_EQ(utl_mtype_get_acl_perms(5, nullptr, &file, nullptr), 0);
    EXPECT_EQ(dir, file);
}

// What holds across every table: one bit a name, no name twice, no
// standard bit; Full grants every name and the standard rights, and the
// other generic rights grant no more than Full.
TEST(UtlAclPermTable, TablesAreConsistent) {
    for (const expected_table &e : kTables) {
        int count = 0;
        const tbs_acl_perm_name_t *table = nullptr;
        tbs_acl_generic_map_t map{};
        ASSERT_EQ(utl_mtype_get_acl_perms(e.mtype, &count, &table, &map), 0);
        std::set<std::string> names;
        tbs_acl_permission_set_t all = 0;
        for (int i = 0; i < count; ++i) {
            tbs_acl_permission_set_t b = table[i].bits;
            EXPECT_TRUE(b && (b & (b - 1)) == 0) << table[i].name;
            EXPECT_EQ(all & b, 0u) << table[i].name;
            EXPECT_EQ(b & 0x70000u, 0u) << table[i].name;
            EXPECT_TRUE(names.insert(table[i].name).second) << table[i].name;
            all |= b;
        }
        EXPECT_EQ(map.full, all | 0x70000u) << e.mtype;
        EXPECT_EQ(map.read & ~map.full, 0u) << e.mtype;
        EXPECT_EQ(map.change & ~map.full, 0u) << e.mtype;
        EXPECT_EQ(map.read & ~map.change, 0u) << e.mtype;
    }
}

TEST(UtlAclPermTable, ElementRightsOfChangeAndFull) {
    int count = 0;
    const tbs_acl_perm_name_t *table = nullptr;
    tbs_acl_generic_map_t map{};
    ASSERT_EQ(utl_mtype_get_acl_perms(5, &count, &table, &map), 0);
    for (int i = 0; i < count; ++i) EXPECT_STRNE(table[i].name, "read-name");
    EXPECT_EQ(map.full, 0x787c0ffu);
    EXPECT_EQ(map.full & 0x2000u, 0u);
    for (tbs_acl_permission_set_t b : {0x8u, 0x10u}) {
        EXPECT_EQ(map.change & b, 0u) << b;
        EXPECT_EQ(map.full & b, b) << b;
    }
}

TEST(UtlAclPermTable, MetaTypesWithoutATableWriteNothing) {
    for (vob_mtype_t m = -1; m <= 50; ++m) {
        if (has_table(m)) continue;
        int count = 77;
        const tbs_acl_perm_name_t sentinel{"x", 9};
        const tbs_acl_perm_name_t *table = &sentinel;
        tbs_acl_generic_map_t map{1, 2, 3, 4};
        EXPECT_EQ(utl_mtype_get_acl_perms(m, &count, &table, &map), 1002) << m;
        EXPECT_EQ(count, 77) << m;
        EXPECT_EQ(table, &sentinel) << m;
        EXPECT_EQ(map.read, 1u);
        EXPECT_EQ(map.change, 2u);
        EXPECT_EQ(map.execute, 3u);
        EXPECT_EQ(map.full, 4u) << m;
    }
}

// The ACL layer prints and parses permission sets through the tables.
TEST(UtlAclPermTable, PermissionTextsThroughTheAclLayer) {
    struct {
        vob_mtype_t mtype;
        const char *text;
        tbs_status_t st;
        tbs_acl_permission_set_t perms;
    } parses[] = {
        {5, "Change", 0, 0x302c0e7},
        {5, "Full", 0, 0x787c0ff},
        {5, "rmver,mod-label", 0, 0x18},
        {5, "Read,lookup-dir", 0, 0x24080},
        {5, "read-name", 1072, 0},
        {1, "read-name,rmelem", 0, 0x2004},
        {1, "Full", 0, 0x787e007},
        {43, "mkpolicy", 1072, 0},
        {44, "Read", 0, 0x26000},
    };
    for (const auto &c : parses) {
        int count = 0;
        const tbs_acl_perm_name_t *table = nullptr;
        tbs_acl_generic_map_t map{};
        ASSERT_EQ(utl_mtype_get_acl_perms(c.mtype, &count, &table, &map), 0);
        tbs_acl_permission_set_t perms = 0;
        testing::internal::CaptureStderr();
        EXPECT_EQ(tbs_acl_utl_perm_set_from_str(c.text, table, count, &map, &perms), c.st)
            << c.mtype << " " << c.text;
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(perms, c.perms) << c.mtype << " " << c.text;
    }
    int count = 0;
    const tbs_acl_perm_name_t *table = nullptr;
    tbs_acl_generic_map_t map{};
    ASSERT_EQ(utl_mtype_get_acl_perms(2, &count, &table, &map), 0);
    EXPECT_STREQ(tbs_acl_utl_perm_set_to_str(0x18, table, count, &map), "rmver,mod-label");
    // Change with "rmver" is no Full.
    std::string change_rmver = tbs_acl_utl_perm_set_to_str(0x302c0ef, table, count, &map);
    EXPECT_EQ(change_rmver.find("Full"), std::string::npos) << change_rmver;
    EXPECT_NE(change_rmver.find("rmver"), std::string::npos) << change_rmver;
}

TEST(UtlAclMappable, OnlyElementsMapOntoContainers) {
    for (vob_mtype_t m = -1; m <= 50; ++m) {
        tbs_acl_permission_set_t perms = 0xdead;
        bool element = m == 2 || m == 5;
        EXPECT_EQ(utl_mtype_get_mappable_perms(m, &perms), element ? 0 : 1002) << m;
        EXPECT_EQ(perms, element ? 0x4000u : 0xdeadu) << m;
    }
}

// Nobody is exempt from a lock without names in its list, whatever the
// names beyond its count.
TEST(UtlAclLockExemption, NoNamesNoExemption) {
    char root[] = "root";
    char *names[] = {root};
    credutl_sid_credentials_t creds{};
    struct {
        const char *what;
        vob_lock_info_t lock;
    } cases[] = {
        {"empty list", {0, nullptr, 0}},
        {"count 0", {0, names, 0}},
        {"negative count", {-1, names, 0}},
        {"obsolete lock", {0, nullptr, 1}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(utl_lock_excludes_user(&c.lock, nullptr), 0) << c.what;
        EXPECT_EQ(utl_lock_excludes_user(&c.lock, &creds), 0) << c.what;
    }
    EXPECT_EQ(utl_lock_excludes_user(nullptr, nullptr), 0);
}

// A lock exempts the user its list names, by the credentials given.
TEST(UtlAclLockExemption, TheListedUserIsExempt) {
    vob_test::host();
    credutl_sid_t bob;
    ASSERT_EQ(sysutl_user_to_usid("bob", 1, &bob), 0);
    credutl_sid_credentials_t as_bob;
    credutl_init_sid_credentials(&bob, &bob, 0, nullptr, &as_bob);
    char alice[] = "alice", bobn[] = "bob";
    char *both[] = {alice, bobn};
    vob_lock_info_t listed{2, both, 0}, others{1, both, 0};
    EXPECT_EQ(utl_lock_excludes_user(&listed, &as_bob), 1);
    EXPECT_EQ(utl_lock_excludes_user(&others, &as_bob), 0);
}

// ACLs the test owns: one User entry per (uid, rights).
class UtlAclPolicyCmp : public testing::Test {
protected:
    ~UtlAclPolicyCmp() override {
        for (tbs_sid_acl_h_t &a : acls_) tbs_sid_acl_free(&a);
    }
    tbs_sid_acl_h_t acl(std::initializer_list<std::pair<uint32_t, tbs_acl_permission_set_t>> ents) {
        tbs_sid_acl_h_t a = nullptr;
        EXPECT_EQ(tbs_sid_acl_create(&a), 0);
        for (auto [uid, perms] : ents) {
            tbs_sid_acl_id_t id{TBS_ACL_ID_KIND_USER, nullptr, nullptr, {}};
            credutl_unix_uid_to_sid(uid, &id.sid);
            EXPECT_EQ(tbs_sid_acl_set_entry(a, &id, perms), 0);
        }
        acls_.push_back(a);
        return a;
    }

private:
    std::vector<tbs_sid_acl_h_t> acls_;
};

TEST_F(UtlAclPolicyCmp, SameAclsPerKind) {
    tbs_sid_acl_h_t vob = acl({{7, 0x4000}}), elem = acl({{7, 0x24080}, {8, 0x1}});
    tbs_sid_acl_h_t elem_copy = acl({{8, 0x1}, {7, 0x24080}});
    tbs_sid_acl_h_t elem_more = acl({{7, 0x24080}, {8, 0x3}});
    tbs_sid_acl_h_t elem_other = acl({{7, 0x24080}, {9, 0x1}});
    tbs_sid_acl_h_t pol = acl({{7, 0x2000}}), empty = acl({});
    struct {
        const char *what;
        vob_policy_info_t a, b;
        int want;
    } cases[] = {
        {"same order", {3, {{1, vob}, {5, elem}, {43, pol}}}, {3, {{1, vob}, {5, elem_copy}, {43, pol}}}, 1},
        {"any order", {3, {{1, vob}, {5, elem}, {43, pol}}}, {3, {{43, pol}, {1, vob}, {5, elem_copy}}}, 1},
        {"directory matched with file", {2, {{2, elem}, {1, vob}}}, {2, {{1, vob}, {5, elem_copy}}}, 1},
        {"both null", {1, {{5, nullptr}}}, {1, {{5, nullptr}}}, 1},
        {"null first", {1, {{5, nullptr}}}, {1, {{5, empty}}}, 0},
        {"null second", {1, {{5, empty}}}, {1, {{5, nullptr}}}, 0},
        {"no counts", {0, {}}, {0, {{5, elem}}}, 1},
        {"negative counts", {-1, {}}, {-1, {}}, 1},
        {"counts differ", {1, {{1, vob}}}, {2, {{1, vob}, {5, elem}}}, 0},
        {"negative against none", {-1, {}}, {0, {}}, 0},
        {"kind missing", {2, {{1, vob}, {44, pol}}}, {2, {{1, vob}, {43, pol}}}, 0},
        {"other identity", {1, {{5, elem}}}, {1, {{5, elem_other}}}, 0},
        {"more rights second", {1, {{5, elem}}}, {1, {{5, elem_more}}}, 0},
        {"more rights first", {1, {{5, elem_more}}}, {1, {{5, elem}}}, 0},
        {"empty against entries", {1, {{5, empty}}}, {1, {{5, elem}}}, 0},
        // One kind listed twice against the same kind and one the first lacks.
        {"a kind twice", {2, {{1, vob}, {1, vob}}}, {2, {{1, vob}, {5, elem}}}, 0},
        {"a directory kind twice", {2, {{2, elem}, {5, elem}}}, {2, {{5, elem}, {43, pol}}}, 0},
        {"directory on both sides", {1, {{2, elem}}}, {1, {{2, elem_copy}}}, 1},
    };
    // Equality is symmetric: every case answers the same both ways.
    for (auto &c : cases) {
        EXPECT_EQ(policy_cmp_info(&c.a, &c.b), c.want) << c.what;
        EXPECT_EQ(policy_cmp_info(&c.b, &c.a), c.want) << c.what << ", the other way";
    }
}

TEST_F(UtlAclPolicyCmp, OnlyFourEntriesAreRead) {
    tbs_sid_acl_h_t a = acl({{7, 1}});
    vob_policy_info_t x{9, {{1, a}, {5, a}, {43, a}, {44, a}}};
    vob_policy_info_t y{9, {{44, a}, {43, a}, {5, a}, {1, a}}};
    EXPECT_EQ(policy_cmp_info(&x, &y), 1);
    EXPECT_EQ(policy_cmp_info(nullptr, nullptr), 1);
    EXPECT_EQ(policy_cmp_info(&x, nullptr), 0);
    EXPECT_EQ(policy_cmp_info(nullptr, &y), 0);
}

}  // namespace
