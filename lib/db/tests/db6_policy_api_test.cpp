// The exported calls of policies, role maps and effective ACLs on schema
// 80: policies read whole or in pieces (a refused piece size leaves the
// list alone), a role map's policy without its bindings, effective ACLs
// read with kind, permission and credential filters, the default role map,
// and the role maps of a policy.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/db/api/db1_util.h"
#include "lib/db/api/db6_policy.h"
#include "lib/db/core/db__obj.h"
#include "lib/db/tests/support/db_api_support.h"
#include "lib/db/tests/support/db_sec_support.h"
#include "lib/db/tests/support/vob_builder.h"

namespace {

using namespace db_test;
constexpr vob_mtype_t kDirElem = 2, kElem = 5, kVersion = 8, kPolicy = 43, kRolemap = 44;
constexpr tbs_acl_permission_set_t R = 0x1, W = 0x2, X = 0x4;

class PolicyApi : public DbApiTest<S80> {
protected:
    void SetUp() override {
        DbApiTest<S80>::SetUp();
        vob_builder b(h());
        P = b.object(kPolicy, "P");
        Q = b.object(kPolicy, "Q");
        RM = b.object(kRolemap, "RM");
        DEF = b.object(kRolemap, "default");
    }
    void set_policy(tbs_dbid_t p, acl_list &acls) { db_test::set_policy(h(), p, acls); }
    void set_rolemap(tbs_dbid_t rm, tbs_dbid_t p, bindings &b) { db_test::set_rolemap(h(), rm, p, b); }
    // The effective ACL of the role map through the filter: kind -> (id
    // kind, perms) per entry.
    using eacl_view = std::vector<std::pair<vob_mtype_t, std::vector<std::pair<int, uint32_t>>>>;
    db_status_t eacl(tbs_dbid_t rm, const db_eacl_filter_t *f, eacl_view *out) {
        db_mtype_acl_list_t l{};
        int32_t it = 0;
        const db_status_t r = db_effective_acl_get_info(h(), rm, &it, &l, 5, f);
        EXPECT_EQ(it, 0);
        out->clear();
        for (uint32_t i = 0; i < l.count; ++i) {
            out->push_back({l.entries[i].mtype, {}});
            unsigned c = 0;
            while (tbs_acl_cooked_ent_t *e = tbs_sid_acl_next_entry(l.entries[i].acl, &c))
                out->back().second.push_back({e->id.kind, e->perms});
        }
        EXPECT_EQ(db_effective_acl_free_data(h(), &l), 0);
        EXPECT_EQ(l.entries, nullptr);
        return r;
    }
    sec_accounts accounts_;
    tbs_dbid_t P = 0, Q = 0, RM = 0, DEF = 0;
};

TEST_F(PolicyApi, APolicyOf44KindsReadsWholeAndAnEmptyOneInOneStep) {
    acl_list all;
    for (vob_mtype_t m = 1; m <= 44; ++m) all.add(m, {{sec_user("alice"), m}});
    set_policy(P, all);
    db_mtype_acl_list_t l{};
    int32_t it = 0;
    ASSERT_EQ(db_policy_get_info(h(), P, &it, &l, -1), 0);
    EXPECT_EQ(it, 0);
    ASSERT_EQ(l.count, 44u);
    for (uint32_t i = 0; i < l.count; ++i) {
        EXPECT_EQ(l.entries[i].mtype, vob_mtype_t(i + 1));
        tbs_sid_acl_id_t alice = sec_user("alice");
        tbs_acl_cooked_ent_t *e = tbs_sid_acl_find_entry(l.entries[i].acl, &alice);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->perms, i + 1);
    }
    EXPECT_EQ(db_policy_free_data(h(), &l), 0);

    // Pieces of 20: 20, 20, 4 and the end.
    std::vector<uint32_t> pieces;
    it = 0;
    do {
        ASSERT_EQ(db_policy_get_info(h(), P, &it, &l, 20), 0);
        pieces.push_back(l.count);
        EXPECT_EQ(db_policy_free_data(nullptr, &l), 0);  // no handle needed
    } while (it != 0 && pieces.size() < 5);
    EXPECT_EQ(pieces, (std::vector<uint32_t>{20, 20, 4}));

    ASSERT_EQ(db_policy_get_info(h(), Q, &it, &l, -1), 0);
    EXPECT_EQ(l.count, 0u);
    EXPECT_EQ(it, 0);
    EXPECT_EQ(db_policy_free_data(h(), &l), 0);
}

// A piece size the list cannot hold is refused before the list is
// written.
TEST_F(PolicyApi, APieceSizeOf0OrBelowIsRefusedWithTheListUntouched) {
    acl_list one{{kElem, {{sec_everyone(), R}}}};
    set_policy(P, one);
    for (int32_t max : {0, -2, -45}) {
        SCOPED_TRACE(max);
        tbs_mtype_sid_acl_t sentinel{};
        db_mtype_acl_list_t l{&sentinel, 99};
        int32_t it = 0;
        std::string err;
        EXPECT_EQ(run_err([&] { return db_policy_get_info(h(), P, &it, &l, max); }, &err), 1);
        EXPECT_NE(err.find("Internal error in \"lib\\db\\db6\""), std::string::npos) << err;
        EXPECT_EQ(l.entries, &sentinel);
        EXPECT_EQ(l.count, 99u);
        EXPECT_EQ(it, 0);
        ASSERT_EQ(db_abort_trans(h()), 0);
    }
}

TEST_F(PolicyApi, ARolemapReadWithMax0GivesItsPolicyAndNoBindings) {
    acl_list acls{{kElem, {{sec_role("dev"), W}}}};
    set_policy(P, acls);
    bindings b{{"dev", {sec_user("alice"), sec_group("ops")}}, {"lead", {sec_user("bob")}}};
    set_rolemap(RM, P, b);
    db_rolemap_info_t info{0, reinterpret_cast<tbs_rolemap_acl_h_t>(0x1)};
    int32_t it = 0;
    ASSERT_EQ(db_rolemap_get_info(h(), RM, &it, &info, 0), 0);
    EXPECT_EQ(info.policy, P);
    EXPECT_EQ(info.bindings, nullptr);
    EXPECT_EQ(it, 0);
    EXPECT_EQ(db_rolemap_free_data(h(), &info), 0);
    EXPECT_EQ(info.policy, P);  // the free leaves the policy

    // All bindings, then one a step.
    ASSERT_EQ(db_rolemap_get_info(h(), RM, &it, &info, -1), 0);
    EXPECT_NE(info.bindings, nullptr);
    EXPECT_EQ(it, 0);
    EXPECT_EQ(db_rolemap_free_data(nullptr, &info), 0);
    EXPECT_EQ(info.bindings, nullptr);
    int calls = 0;
    do {
        ASSERT_EQ(db_rolemap_get_info(h(), RM, &it, &info, 1), 0);
        EXPECT_EQ(info.policy, P);
        EXPECT_NE(info.bindings, nullptr);
        EXPECT_EQ(db_rolemap_free_data(h(), &info), 0);
    } while (it != 0 && ++calls < 5);
    EXPECT_EQ(calls, 1);  // the second piece holds the last binding and ends it
}

TEST_F(PolicyApi, EffectiveAclFilters) {
    acl_list acls{{kElem, {{sec_everyone(), R}, {sec_user("alice"), W}, {sec_role("dev"), X}}},
                  {kVersion, {{sec_user("bob"), R}}}};
    set_policy(P, acls);
    bindings b{{"dev", {sec_group("devs")}}};
    set_rolemap(RM, P, b);
    const int USER = TBS_ACL_ID_KIND_USER, GROUP = TBS_ACL_ID_KIND_GROUP,
              EVERYONE = TBS_ACL_ID_KIND_EVERYONE;
    eacl_view v;

    // No filter: every kind; the role is replaced by its group.
    ASSERT_EQ(eacl(RM, nullptr, &v), 0);
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(v[0].first, kElem);
    EXPECT_EQ(v[0].second.size(), 3u);
    EXPECT_EQ(v[1], (eacl_view::value_type{kVersion, {{USER, R}}}));

    // Kind 2 reads the element entries, under 5, and the filter says 5.
    vob_mtype_t m = kDirElem;
    db_eacl_filter_t f{nullptr, &m, nullptr};
    ASSERT_EQ(eacl(RM, &f, &v), 0);
    EXPECT_EQ(m, kElem);
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].first, kElem);
    EXPECT_EQ(v[0].second.size(), 3u);

    // alice's credentials keep her own entry and her group's, no Everyone;
    // a permission filter keeps the exact set only.
    credutl_sid_credentials_t alice = account_creds("alice");
    f = {&alice, nullptr, nullptr};
    ASSERT_EQ(eacl(RM, &f, &v), 0);
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].second, (std::vector<std::pair<int, uint32_t>>{{USER, W}, {GROUP, X}}));
    const tbs_acl_permission_set_t just_r = R;
    f = {nullptr, nullptr, &just_r};
    ASSERT_EQ(eacl(RM, &f, &v), 0);
    EXPECT_EQ(v, (eacl_view{{kElem, {{EVERYONE, R}}}, {kVersion, {{USER, R}}}}));

    // Credentials no entry names: nothing, result 0.
    credutl_sid_credentials_t carol = account_creds("carol");
    f = {&carol, nullptr, nullptr};
    ASSERT_EQ(eacl(RM, &f, &v), 0);
    EXPECT_TRUE(v.empty());

    // The whole-credentials form answers the same.
    credutl_whole_credentials_t w{};
    ASSERT_EQ(credutl_sid_credentials_to_whole(&alice, &w), 0);
    f = {&w, nullptr, nullptr};
    db_mtype_acl_list_t l{};
    int32_t it = 0;
    ASSERT_EQ(db_effective_acl_get_info_whole(h(), RM, &it, &l, 0, &f), 0);
    ASSERT_EQ(l.count, 1u);
    EXPECT_EQ(db_effective_acl_free_data(h(), &l), 0);
    credutl_free_whole_credentials(&w);
}

TEST_F(PolicyApi, Rolemap0IsTheDefaultRolemapAndOneWithoutEaclGives8) {
    eacl_view v;
    ASSERT_EQ(update([&] { return db_set_wk_obj(h(), DB_WK_DEFAULT_ROLEMAP, DEF); }), 0);
    EXPECT_EQ(eacl(RM, nullptr, &v), 8);  // never given a policy
    EXPECT_TRUE(v.empty());
    int32_t id = 99;
    EXPECT_EQ(db_rolemap_get_eacl(h(), RM, &id), 0);
    EXPECT_EQ(id, 0);

    acl_list acls{{kVersion, {{sec_group("qa"), W}}}};
    set_policy(Q, acls);
    bindings none{};
    set_rolemap(DEF, Q, none);
    ASSERT_EQ(eacl(0, nullptr, &v), 0);
    EXPECT_EQ(v, (eacl_view{{kVersion, {{TBS_ACL_ID_KIND_GROUP, W}}}}));
    EXPECT_EQ(db_rolemap_get_eacl(h(), DEF, &id), 0);
    EXPECT_NE(id, 0);
}

TEST_F(PolicyApi, TheRolemapsOfAPolicy) {
    acl_list acls{{kElem, {{sec_everyone(), R}}}};
    set_policy(P, acls);
    auto rolemaps = [&](tbs_dbid_t p) {
        return iterate(1, [&](int32_t *it, int32_t max, tbs_dbid_t *out, int32_t *n) {
            return db_policy_get_rolemaps(h(), p, it, max, out, n);
        });
    };
    EXPECT_TRUE(rolemaps(P).empty());  // no role map implements it yet
    bindings none{};
    set_rolemap(DEF, P, none);
    set_rolemap(RM, P, none);
    EXPECT_EQ(rolemaps(P), (std::vector<tbs_dbid_t>{RM, DEF}));
    // Moving one to another policy moves it in the lists.
    int32_t changed = 0;
    ASSERT_EQ(update([&] { return db_rolemap_set_policy(h(), RM, Q, &changed); }), 0);
    EXPECT_EQ(rolemaps(P), (std::vector<tbs_dbid_t>{DEF}));
    EXPECT_EQ(rolemaps(Q), (std::vector<tbs_dbid_t>{RM}));
}

}  // namespace
