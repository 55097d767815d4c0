// The exported permission, object-security and principal calls on schema
// 80: the steps of the check (Everyone, the user's own entry, groups, the
// element kinds, the default role map), the denial log and the silent
// operations, objects created with security, the visible objects of the
// security kinds by enforcement level, default role maps given in steps,
// and the principal lists.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "lib/db/api/db1_util.h"
#include "lib/db/api/db2_event_batch.h"
#include "lib/db/api/db6.h"
#include "lib/db/api/db6_perm.h"
#include "lib/db/api/db6_policy.h"
#include "lib/db/core/db__obj.h"
#include "lib/db/tests/support/db_api_support.h"
#include "lib/db/tests/support/db_sec_support.h"
#include "lib/db/tests/support/vob_builder.h"

namespace {

using namespace db_test;
constexpr vob_mtype_t kVob = 1, kDirElem = 2, kElem = 5, kBranch = 11, kLabelType = 20,
                      kPolicy = 43, kRolemap = 44;
constexpr tbs_acl_permission_set_t R = 0x1, W = 0x2, X = 0x4;

// The default role map's policy: elements Everyone R, alice W, devs X;
// policies bob R.  A second role map lets Everyone read policies.
class PermApi : public DbApiTest<S80> {
protected:
    void SetUp() override {
        DbApiTest<S80>::SetUp();
        vob_builder b(h());
        DP = b.object(kPolicy, "DP");
        OP = b.object(kPolicy, "OP");
        DEF = b.object(kRolemap, "default");
        OPEN = b.object(kRolemap, "open");
        acl_list d{{kElem, {{sec_everyone(), R}, {sec_user("alice"), W}, {sec_group("devs"), X}}},
                   {kPolicy, {{sec_user("bob"), R}}},
                   {kLabelType, {{sec_user("alice"), R}}}};
        acl_list o{{kPolicy, {{sec_everyone(), R}}}};
        set_policy(DP, d);
        set_policy(OP, o);
        bindings none{};
        set_rolemap(DEF, DP, none);
        set_rolemap(OPEN, OP, none);
        ASSERT_EQ(update([&] { return db_set_wk_obj(h(), DB_WK_DEFAULT_ROLEMAP, DEF); }), 0);
        elem = b.object(kElem);
        dir = b.object(kDirElem);
        alice = account_creds("alice");
        bob = account_creds("bob");
        carol = account_creds("carol");
    }
    void set_policy(tbs_dbid_t p, acl_list &acls) { db_test::set_policy(h(), p, acls); }
    void set_rolemap(tbs_dbid_t rm, tbs_dbid_t p, bindings &b) { db_test::set_rolemap(h(), rm, p, b); }
    uint32_t check(tbs_dbid_t obj, const credutl_sid_credentials_t &c, uint32_t wanted,
                   vob_op_t op = 0) {
        uint32_t allowed = 7;
        EXPECT_EQ(db_obj_check_permission(h(), obj, op, &c, wanted, &allowed), 0);
        return allowed;
    }
    static std::string access_log() {
        std::ifstream f(host_root() + "/var/log/access_log");
        return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
    }
    // Creates an object with security in an update of its own.
    db_status_t create(vob_mtype_t mtype, const char *name, tbs_dbid_t rolemap, tbs_dbid_t *obj,
                       std::string *err = nullptr) {
        tbs_oid_t oid{};
        oid.time_low = ++serial_;
        oid.node[0] = 0x6b;
        return run_err([&] {
            return update([&] {
                return db_obj_create_with_security(h(), &oid, mtype, name, 0, 0, nullptr, rolemap, obj);
            });
        }, err);
    }
    sec_accounts accounts_;
    tbs_dbid_t DP = 0, OP = 0, DEF = 0, OPEN = 0, elem = 0, dir = 0;
    credutl_sid_credentials_t alice{}, bob{}, carol{};
    uint32_t serial_ = 0x7000;
};

// Each row: the credentials, the wanted set, the answer.
TEST_F(PermApi, TheStepsOfTheCheck) {
    struct row {
        const char *what;
        const credutl_sid_credentials_t *c;
        tbs_dbid_t obj;
        uint32_t wanted, allowed;
    };
    const row rows[] = {
        {"Everyone alone grants read", &carol, elem, R, 1},
        {"Everyone and the user's entry cover R|W", &alice, elem, R | W, 1},
        {"the user's group adds X", &alice, elem, R | W | X, 1},
        {"another user has R only", &bob, elem, R | W, 0},
        {"a directory element is judged by the element entries", &alice, dir, R | W | X, 1},
        {"policies: bob reads", &bob, DP, R, 1},
        {"policies: alice does not", &alice, DP, R, 0},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(check(r.obj, *r.c, r.wanted), r.allowed);
    }
    tbs_acl_permission_set_t perms = 0;
    EXPECT_EQ(db_obj_get_permission(h(), elem, &alice, &perms), 0);
    EXPECT_EQ(perms, R | W | X);
    credutl_whole_credentials_t w{};
    ASSERT_EQ(credutl_sid_credentials_to_whole(&bob, &w), 0);
    EXPECT_EQ(db_obj_get_permission_whole(h(), elem, &w, &perms), 0);
    EXPECT_EQ(perms, R);
    uint32_t allowed = 9;
    EXPECT_EQ(db_obj_check_permission_whole(h(), elem, 0, &w, R | X, &allowed), 0);
    EXPECT_EQ(allowed, 0u);
    credutl_free_whole_credentials(&w);

    // The object's own role map instead of the default one.
    tbs_dbid_t open_policy = 0;
    ASSERT_EQ(create(kPolicy, "open_p", OPEN, &open_policy), 0);
    EXPECT_EQ(check(open_policy, alice, R), 1u);
    tbs_dbid_t rm = 0;
    EXPECT_EQ(db_obj_get_rolemap(h(), open_policy, &rm), 0);
    EXPECT_EQ(rm, OPEN);
    EXPECT_EQ(db_obj_get_rolemap(h(), elem, &rm), 0);
    EXPECT_EQ(rm, 0u);  // none: the default role map judges it
    ASSERT_EQ(update([&] { return db_obj_assoc_rolemap(h(), elem, OPEN); }), 0);
    EXPECT_EQ(db_obj_get_rolemap(h(), elem, &rm), 0);
    EXPECT_EQ(rm, OPEN);
    EXPECT_EQ(check(elem, carol, R), 0u);  // OPEN's policy grants no element rights
}

TEST_F(PermApi, DenialsAreLoggedWithTheOperationsNameUnlessSilent) {
    struct row {
        vob_op_t op;
        const char *logged;  // null: nothing
    };
    const row rows[] = {{10, "obj op:checkout "}, {7, "obj op:op_kind(7) "}, {124, "obj op:rmpolicy "},
                        {0, nullptr}, {129, nullptr}};
    for (const row &r : rows) {
        SCOPED_TRACE(r.op);
        const std::string before = access_log();
        EXPECT_EQ(check(elem, bob, W, r.op), 0u);
        const std::string added = access_log().substr(before.size());
        if (!r.logged) {
            EXPECT_EQ(added, "");
            continue;
        }
        EXPECT_NE(added.find("Permission denied, obj oid:"), std::string::npos) << added;
        EXPECT_NE(added.find(r.logged), std::string::npos) << added;
        EXPECT_NE(added.find("client info:\"tester\""), std::string::npos) << added;
    }
    // A granted check and a get never log.
    const std::string before = access_log();
    EXPECT_EQ(check(elem, alice, W, 10), 1u);
    tbs_acl_permission_set_t perms = 0;
    EXPECT_EQ(db_obj_get_permission(h(), elem, &carol, &perms), 0);
    EXPECT_EQ(perms, R);
    EXPECT_EQ(access_log(), before);
}

TEST_F(PermApi, CreateWithSecurity) {
    tbs_dbid_t a = 0, b = 0, c = 0, keep = 12345;
    // Unnamed and empty names never clash.
    EXPECT_EQ(create(kPolicy, "", 0, &a), 0);
    EXPECT_EQ(create(kPolicy, "", 0, &b), 0);
    EXPECT_EQ(create(kPolicy, nullptr, 0, &c), 0);
    EXPECT_NE(a, b);
    EXPECT_NE(b, c);
    // A taken name: 17, nothing made, the out dbid unwritten.
    EXPECT_EQ(create(kPolicy, "DP", DEF, &keep), 17);
    EXPECT_EQ(keep, 12345u);
    // A branch may not take the default role map by 0.
    std::string err;
    EXPECT_EQ(create(kBranch, nullptr, 0, &keep, &err), 1);
    EXPECT_NE(err.find("Internal error in"), std::string::npos) << err;
    EXPECT_EQ(keep, 12345u);
    // An unknown role map is an unknown input dbid.
    EXPECT_EQ(create(kPolicy, nullptr, 987654, &keep), 8);
    // A role map never given a policy has no effective ACL to take: 8 too.
    vob_builder builder(h(), 0x8000);
    const tbs_dbid_t bare = builder.object(kRolemap, "bare");
    EXPECT_EQ(create(kPolicy, nullptr, bare, &keep), 8);
    EXPECT_EQ(keep, 12345u);
    EXPECT_EQ(update([&] { return db_obj_assoc_rolemap(h(), a, bare); }), 8);
    EXPECT_EQ(update([&] { return db_obj_assoc_rolemap(h(), a, 987654); }), 8);
    // Objects of a role map show in its walk.
    tbs_dbid_t p = 0;
    ASSERT_EQ(create(kPolicy, "walked", OPEN, &p), 0);
    int32_t eacl = 0;
    ASSERT_EQ(db_rolemap_get_eacl(h(), OPEN, &eacl), 0);
    const std::vector<tbs_dbid_t> objs = iterate(4, [&](int32_t *it, int32_t max, tbs_dbid_t *out, int32_t *n) {
        return db_rolemap_next_objs(h(), tbs_dbid_t(eacl), 0, it, max, out, n);
    });
    EXPECT_EQ(objs, (std::vector<tbs_dbid_t>{p}));
}

TEST_F(PermApi, VisiblePoliciesByEnforcementLevel) {
    tbs_dbid_t open_policy = 0, vob = 0;
    ASSERT_EQ(create(kPolicy, "open_p", OPEN, &open_policy), 0);
    ASSERT_EQ(create(kVob, "vob", 0, &vob), 0);
    auto visible = [&](const credutl_sid_credentials_t &c) {
        return iterate(2, [&](int32_t *it, int32_t max, tbs_dbid_t *out, int32_t *n) {
            return db_next_objs_visible(h(), kPolicy, it, max, &c, R, out, n);
        });
    };
    const std::vector<tbs_dbid_t> all{DP, OP, open_policy};
    // Policies are governed by ACLs at every stored level.
    for (int32_t level : {1, 2, 3}) {
        SCOPED_TRACE(level);
        ASSERT_EQ(update([&] { return db_vob_set_acl_enforcement(h(), level); }), 0);
        EXPECT_EQ(visible(alice), (std::vector<tbs_dbid_t>{open_policy}));
        EXPECT_EQ(visible(bob), all);
    }
    // Other kinds are never filtered.
    const std::vector<tbs_dbid_t> elems = iterate(8, [&](int32_t *it, int32_t max, tbs_dbid_t *out, int32_t *n) {
        return db_next_objs_visible(h(), kElem, it, max, &carol, W, out, n);
    });
    EXPECT_EQ(elems, (std::vector<tbs_dbid_t>{elem}));
}

// The visible lh batch: element events by the element rights from level
// 2, events of policies and role maps by the object rights at every level,
// every other event kept; a short step keeps its continuation.
TEST_F(PermApi, TheVisibleEventBatchLeavesOutWhatTheCredentialsMayNotSee) {
    tbs_dbid_t vob = 0;
    ASSERT_EQ(create(kVob, "vob", 0, &vob), 0);
    // Bob reads role maps too.
    acl_list d{{kElem, {{sec_everyone(), R}, {sec_user("alice"), W}, {sec_group("devs"), X}}},
               {kPolicy, {{sec_user("bob"), R}}},
               {kRolemap, {{sec_user("bob"), R}}},
               {kLabelType, {{sec_user("alice"), R}}}};
    set_policy(DP, d);
    vob_builder b(h(), 0x9400);
    const tbs_dbid_t lt = b.object(kLabelType, "lt");
    if (h()->trans_kind) ASSERT_EQ(db_end_trans(h()), 0);
    const tbs_dbid_t on_elem = b.event(elem, elem, 10), on_policy = b.event(DP, 0, 20),
                     on_rolemap = b.event(OPEN, 0, 25), on_type = b.event(lt, 0, 30),
                     on_dir = b.event(dir, dir, 40);
    int short_steps = 0;
    auto visible = [&](const credutl_sid_credentials_t &c, tbs_acl_permission_set_t obj_rights,
                       tbs_acl_permission_set_t elem_rights) {
        std::vector<tbs_dbid_t> all;
        int32_t it = 0, steps = 0;
        do {
            vob_event_long_info_t out[2];
            int32_t count = -1;
            EXPECT_EQ(db_next_lh_events_visible(h(), &it, 2, &c, obj_rights, elem_rights, out, &count), 0);
            if (it != 0 && count < 2) ++short_steps;
            for (int32_t i = 0; i < count; ++i) all.push_back(out[i].dbid);
        } while (it != 0 && ++steps < 20);
        return all;
    };
    using ids = std::vector<tbs_dbid_t>;
    const ids everything{on_dir, on_type, on_rolemap, on_policy, on_elem};
    struct row {
        const char *what;
        const credutl_sid_credentials_t *c;
        tbs_acl_permission_set_t obj_rights, elem_rights;
        ids seen;
    };
    // Levels 0 and 1 do not govern elements by ACLs; policies and role maps
    // still are: a caller who may not read them does not see their events.
    const row unenforced[] = {
        {"carol reads no policy nor role map", &carol, R, W, {on_dir, on_type, on_elem}},
        {"alice writes elements, reads no policy", &alice, R, W, {on_dir, on_type, on_elem}},
        {"bob reads policies and role maps", &bob, R, W, everything},
    };
    const row enforced[] = {
        {"alice writes elements, reads no policy", &alice, R, W, {on_dir, on_type, on_elem}},
        {"bob reads policies, writes no element", &bob, R, W, {on_type, on_rolemap, on_policy}},
        {"carol reads elements only", &carol, R, R, {on_dir, on_type, on_elem}},
        {"bob reads elements and policies", &bob, R, R, everything},
    };
    for (int32_t level : {0, 1, 2, 3}) {
        ASSERT_EQ(update([&] { return db_vob_set_acl_enforcement(h(), level); }), 0);
        for (const row &r : level < 2 ? std::span<const row>(unenforced) : std::span<const row>(enforced)) {
            SCOPED_TRACE(r.what + std::string(" at level ") + std::to_string(level));
            EXPECT_EQ(visible(*r.c, r.obj_rights, r.elem_rights), r.seen);
        }
    }
    EXPECT_GT(short_steps, 0);
}

TEST_F(PermApi, DefaultRolemapsAreGiven50AStep) {
    vob_builder b(h(), 0x9000);
    ASSERT_EQ(db_start_trans(h(), 2, 1), 0);
    std::vector<tbs_dbid_t> made;
    for (int i = 0; i < 120; ++i) made.push_back(b.object(kLabelType));
    ASSERT_EQ(db_end_trans(h()), 0);
    std::vector<int32_t> steps;
    int32_t it = 0;
    do {
        int32_t n = -1;
        ASSERT_EQ(update([&] { return db_obj_set_default_rolemap(h(), kLabelType, &it, &n); }), 0);
        steps.push_back(n);
    } while (it != 0 && steps.size() < 6);
    EXPECT_EQ(steps, (std::vector<int32_t>{50, 50, 20}));
    for (tbs_dbid_t d : {made.front(), made.back()}) {
        tbs_dbid_t rm = 0;
        EXPECT_EQ(db_obj_get_rolemap(h(), d, &rm), 0);
        EXPECT_EQ(rm, DEF);
    }
}

TEST_F(PermApi, PrincipalLists) {
    db_dbid_array_t sentinel = reinterpret_cast<db_dbid_array_t>(0x10);
    db_dbid_array_t list = sentinel;
    uint32_t n = 9;
    // carol is named nowhere.
    EXPECT_EQ(db_security_principal_get_policies(h(), sec_user("carol"), nullptr, 0, 0, &list, &n), 0);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(list, sentinel);
    // alice is named by two kinds of one policy: the policy once.
    list = nullptr;
    EXPECT_EQ(db_security_principal_get_policies(h(), sec_user("alice"), nullptr, 0, 0, &list, &n), 0);
    ASSERT_EQ(n, 1u);
    EXPECT_EQ(list[0], DP);
    EXPECT_EQ(db_security_principal_free_list(h(), list, int32_t(n)), 0);
    // Everyone: both policies; checked for bob's read, only those he may read.
    list = nullptr;
    EXPECT_EQ(db_security_principal_get_policies(h(), sec_everyone(), nullptr, 0, 0, &list, &n), 0);
    ASSERT_EQ(n, 2u);
    EXPECT_EQ(list[0] + list[1], DP + OP);
    EXPECT_EQ(db_security_principal_free_list(h(), list, 0), 0);
    list = nullptr;
    EXPECT_EQ(db_security_principal_get_policies(h(), sec_everyone(), &alice, R, 1, &list, &n), 0);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(db_security_principal_free_list(h(), list, 0), 0);

    // Role maps that bind a role, and those binding a role to an identity.
    bindings b{{"dev", {sec_user("alice"), sec_group("qa")}}, {"lead", {sec_user("alice")}}};
    set_rolemap(OPEN, OP, b);
    list = nullptr;
    EXPECT_EQ(db_security_principal_get_rolemaps(h(), sec_user("alice"), nullptr, 0, 0, &list, &n), 0);
    ASSERT_EQ(n, 1u);
    EXPECT_EQ(list[0], OPEN);
    EXPECT_EQ(db_security_principal_free_list(h(), list, 0), 0);
    credutl_whole_credentials_t w{};
    ASSERT_EQ(credutl_sid_credentials_to_whole(&bob, &w), 0);
    list = nullptr;
    EXPECT_EQ(db_security_principal_get_rolemaps_whole(h(), sec_role("dev"), &w, 0, 0, &list, &n), 0);
    ASSERT_EQ(n, 1u);
    EXPECT_EQ(db_security_principal_free_list(h(), list, 0), 0);
    list = nullptr;
    EXPECT_EQ(db_security_principal_get_policies_whole(h(), sec_user("bob"), &w, R, 1, &list, &n), 0);
    ASSERT_EQ(n, 1u);
    EXPECT_EQ(list[0], DP);
    EXPECT_EQ(db_security_principal_free_list(h(), list, 0), 0);
    EXPECT_EQ(db_security_principal_free_list(h(), nullptr, 0), 0);
    credutl_free_whole_credentials(&w);
}

}  // namespace
