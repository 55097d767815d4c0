// ACL checks on a real feature-level-8 database: a default rolemap whose
// policy lets this process's user (root under CI) and alice read the VOB
// and its elements, alice check out, make policies, read a policy's rolemap
// and the rolemap itself; bob (a stranger) holds nothing.  Alice and bob
// run in children with the test host's accounts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "include/credutl_sid.h"
#include "lib/db/api/db1.h"
#include "lib/db/api/db1_util.h"
#include "lib/db/api/db2_obj.h"
#include "lib/db/api/db6.h"
#include "lib/db/api/db6_perm.h"
#include "lib/db/api/db6_policy.h"
#include "lib/db/api/db_trans.h"
#include "lib/db/tests/support/db_sec_support.h"
#include "lib/ks/credutl.h"
#include "lib/ks/stg.h"
#include "lib/ks/tests/support/storage_env.h"
#include "lib/vob/access/acc_acl.h"
#include "lib/vob/access/acc_locks.h"
#include "lib/vob/handle/map_cache.h"
#include "lib/vob/handle/map_getters.h"
#include "lib/vob/handle/map_modes.h"
#include "lib/vob/handle/map_register.h"
#include "lib/vob/handle/map_servers.h"
#include "lib/vob/handle/map_session.h"
#include "lib/vob/model/obj_events.h"
#include "lib/vob/model/obj_perm.h"
#include "lib/vob/tests/support/vob_env.h"
#include "lib/vob/tests/support/vob_objects.h"
#include "lib/vob/names/utl_naming.h"
#include "lib/vob/handle/map_hooks.h"
#include "lib/vob/model/ver_ident.h"
#include "lib/vob/names/vob_ops.h"

using namespace vob_test;
using storage_test::as;
using storage_test::child_out;
using storage_test::run_as;

namespace {

constexpr uid_t kAlice = 1001, kBob = 1002;
constexpr const char *kRootSid = "NT:S-1-5-21-1-2-3-500", *kAliceSid = "NT:S-1-5-21-10-20-30-1001",
                     *kBobSid = "NT:S-1-5-21-1-2-3-1002";
constexpr tbs_acl_permission_set_t kReadInfo = 0x4000, kModCheckout = 0x1;

tbs_sid_acl_id_t user(const char *sid) {
    tbs_sid_acl_id_t id{TBS_ACL_ID_KIND_USER, nullptr, nullptr, CREDUTL_SID_NOBODY};
    credutl_str_to_sid(sid, &id.sid);
    return id;
}

class AccAcl : public vob_fixture {
protected:
    void SetUp() override {
        open("accacl", [&](db_handle_t *h, db_test::vob_builder &b) {
            policy_ = b.object(43, "DP");
            deflt_ = b.object(44, "default");
            elem_ = b.element(1);
            event_ = b.event(elem_.element, elem_.element, 1000);
            branch_type_ = b.branch_type("dev");
            const std::string self = storage_test::this_user_sid();
            const tbs_sid_acl_id_t root = user(self.c_str()), alice = user(kAliceSid);
            db_test::acl_list acls{
                {1, {{root, kReadInfo}, {alice, kReadInfo | kModCheckout}}},
                {5, {{root, kReadInfo}, {alice, kReadInfo | kModCheckout}}},
                {43, {{alice, 0x8000 | 0x20000}}},
                {44, {{alice, 0x20000 | 0x2000 | kReadInfo}}}};
            db_test::set_policy(h, policy_, acls);
            db_test::bindings none{};
            db_test::set_rolemap(h, deflt_, policy_, none);
            tbs_fstat_db_t f{};
            f.words[0] = 1;
            credutl_str_to_sid(kRootSid, &f.owner);
            f.group = f.owner;
            db_test::store_in_update(h, [&] {
                db_status_t r = db_set_wk_obj(h, 81, deflt_);
                if (!r) r = db_obj_set_fstat_db(h, elem_.versions[0], &f);
                return r ? r : db_vob_set_acl_enforcement(h, 2);
            });
        });
        // The database opened here (children cannot reach the registry).
        db_handle_t *h = nullptr;
        ASSERT_EQ(map_db_start_trans(v_, 1, 1, &h), 0);
        ASSERT_EQ(map_db_end_trans(v_, &h), 0);
        level(8, 2);
        unsetenv("ZEPH_ACL_RECOVERY_MODE");
    }
    void TearDown() override {
        unsetenv("ZEPH_ACL_RECOVERY_MODE");
        vob_fixture::TearDown();
    }
    void level(int feature, int enforcement) {
        v_->feature_level = feature;
        v_->acl_enforcement = enforcement;
    }
    // The answer of a yes/no test in a child as uid: 'y', 'n' or '!' (failure).
    template <class F>
    char as_user(uid_t uid, F &&f, std::string *err = nullptr) {
        child_out r = run_as(as::user_overriding_dac, uid, [&] {
            int granted = -1;
            tbs_status_t st = f(&granted);
            return st ? 2 : granted == 1 ? 0 : granted == 0 ? 1 : 3;
        });
        if (err) *err = r.err;
        return r.code == 0 ? 'y' : r.code == 1 ? 'n' : '!';
    }
    tbs_dbid_t policy_ = 0, deflt_ = 0, event_ = 0, branch_type_ = 0;
    db_test::vob_builder::element_t elem_;
    test_clock clock_;
    call_hook hook_;
};

TEST_F(AccAcl, EnforcementByFeatureLevelAndKind) {
    ORVO_NEEDS_ROOT(storage_test::kRunsAsOtherUsers);
    struct Case { int level, enforcement; const char *want; };
    // Kinds 1, 2, 3, 5, 6, 8, 43, 44, 20.
    const Case cases[] = {{7, 2, "000000000"}, {8, 1, "000000110"}, {8, 2, "111111110"},
                          {9, 3, "111111110"}};
    const vob_mtype_t kinds[] = {1, 2, 3, 5, 6, 8, 43, 44, 20};
    for (const Case &c : cases) {
        level(c.level, c.enforcement);
        std::string got;
        for (vob_mtype_t k : kinds) {
            int enforced = -1;
            ASSERT_EQ(acc_check_acls_enforced(v_, k, &enforced), 0);
            got += enforced ? '1' : '0';
        }
        EXPECT_EQ(got, c.want) << c.level << "/" << c.enforcement;
    }
    // Below level 8 a stranger reads everything without a database test.
    level(7, 2);
    hook_.reset();
    EXPECT_EQ(as_user(kBob, [&](int *g) { return acc_check_obj_readability(v_, elem_.element, 0, 0, g); }), 'y');
    EXPECT_EQ(hook_.count("db_obj_check_permission_whole"), 0);
    // Level 8, enforcement 1: elements are open, policies are not.
    level(8, 1);
    EXPECT_EQ(as_user(kBob, [&](int *g) { return acc_check_obj_readability(v_, elem_.versions[0], 0, 1, g); }), 'y');
    EXPECT_EQ(as_user(kBob, [&](int *g) { return acc_check_get_rolemap(v_, policy_, 43, 1, g); }), 'n');
    EXPECT_EQ(as_user(kAlice, [&](int *g) { return acc_check_get_rolemap(v_, policy_, 43, 1, g); }), 'y');
}

TEST_F(AccAcl, CallersAgainstElementsVersionsAndTheVob) {
    ORVO_NEEDS_ROOT(storage_test::kRunsAsOtherUsers);
    struct Case { const char *what; std::function<tbs_status_t(int *)> f; const char *want; };
    const tbs_dbid_t e = elem_.element, ver = elem_.versions[0];
    const Case cases[] = {
        {"read an element", [&](int *g) { return acc_check_obj_readability(v_, e, 0, 1, g); }, "yyn"},
        {"read a version through its element", [&](int *g) { return acc_check_obj_readability(v_, ver, 8, 1, g); }, "yyn"},
        {"mod-checkout", [&](int *g) { return acc_check_obj_subr(v_, e, 10, 5, kModCheckout, 1, g); }, "nyn"},
        {"open the VOB", [&](int *g) { return acc_check_open_vob(v_, 1, g); }, "yyn"},
        {"make a policy", [&](int *g) { return acc_check_type_operation_acl(v_, 123, 0, 43, g); }, "nyn"},
    };
    for (const Case &c : cases) {
        std::string got;
        int granted = -1;
        stderr_of([&] { ASSERT_EQ(c.f(&granted), 0) << c.what; });
        got += granted == 1 ? 'y' : 'n';
        got += as_user(kAlice, c.f);
        got += as_user(kBob, c.f);
        EXPECT_EQ(got, c.want) << c.what;
    }
    take_error_log();
}

TEST_F(AccAcl, SourcesInOrderAndTheirEnd) {
    const tbs_dbid_t e = elem_.element;
    int granted = -1;
    // No source selected: not granted.
    ASSERT_EQ(acc_check_acl_sources(v_, 1, 10, e, 5, 0, 0, 0, kModCheckout, 0, &granted), 0);
    EXPECT_EQ(granted, 0);
    // The object's denial ends the test before the VOB's ACL is read.
    hook_.reset();
    ASSERT_EQ(acc_check_acl_sources(v_, 1, 10, e, 5, 0, 0, 0x2 | 0x8, kModCheckout, 0, &granted), 0);
    EXPECT_EQ(granted, 0);
    EXPECT_EQ(hook_.count("db_obj_check_permission_whole"), 1);
    // Both grant.
    ASSERT_EQ(acc_check_acl_sources(v_, 1, 129, e, 5, 0, 0, 0x2 | 0x8, kReadInfo, 0, &granted), 0);
    EXPECT_EQ(granted, 1);
    // Privileged on the server (this process: root, or a member of the
    // product group) passes where the ACL does not.
    ASSERT_EQ(acc_check_acl_sources(v_, 1, 10, 0, 0, 0, 0, 0x20, kModCheckout, 0, &granted), 0);
    EXPECT_EQ(granted, 1);
    // Replay grants without a test.
    tbs_oid_t originator{};
    ASSERT_EQ(map_set_replay(v_, 1, &originator), 0);
    hook_.reset();
    ASSERT_EQ(acc_check_acl_sources(v_, 1, 10, e, 5, 0, 0, 0x2, kModCheckout, 0, &granted), 0);
    EXPECT_EQ(granted, 1);
    EXPECT_EQ(hook_.count("db_obj_check_permission_whole"), 0);
    ASSERT_EQ(map_set_replay(v_, 0, &originator), 0);
}

TEST_F(AccAcl, PermissionCacheHitAndFlushByADatabaseGrant) {
    const tbs_dbid_t e = elem_.element, vob_obj = [&] {
        tbs_dbid_t d = 0;
        EXPECT_EQ(map_get_wk_obj(v_, 1, &d), 0);
        return d;
    }();
    ASSERT_EQ(map_objperm_cache_action(v_, 1), 0);
    int granted = -1;
    ASSERT_EQ(acc_check_db_acl(&granted, v_, 129, e, 5, kReadInfo, 1), 0);
    EXPECT_EQ(granted, 1);
    // A hit opens no transaction: the closed database stays closed.
    ASSERT_EQ(map_db_close(v_), 0);
    hook_.reset();
    ASSERT_EQ(acc_check_db_acl(&granted, v_, 129, e, 5, kReadInfo, 1), 0);
    EXPECT_EQ(granted, 1);
    EXPECT_EQ(v_->dbh, nullptr);
    EXPECT_EQ(hook_.count("db_obj_get_permission_whole") + hook_.count("db_obj_check_permission_whole"), 0);
    // The permission read fails for the VOB object: the database's test
    // grants and the cache is flushed, so the element is read again.
    hook_.answer("db_obj_get_permission_whole", 2, 1);
    stderr_of([&] { ASSERT_EQ(acc_check_db_acl(&granted, v_, 129, vob_obj, 1, kReadInfo, 1), 0); });
    EXPECT_EQ(granted, 1);
    EXPECT_EQ(hook_.count("db_obj_check_permission_whole"), 1);
    hook_.reset();
    ASSERT_EQ(acc_check_db_acl(&granted, v_, 129, e, 5, kReadInfo, 1), 0);
    EXPECT_EQ(hook_.count("db_obj_get_permission_whole"), 1);
    take_error_log();
    // A database without whole credentials (12): the SID form from then on.
    hook_.answer("db_obj_get_permission_whole", 2, 1);
    hook_.answer("db_obj_check_permission_whole", 12, 1);
    ASSERT_EQ(map_objperm_cache_action(v_, 2), 0);
    stderr_of([&] { ASSERT_EQ(acc_check_db_acl(&granted, v_, 129, vob_obj, 1, kReadInfo, 1), 0); });
    EXPECT_EQ(granted, 1);
    EXPECT_EQ(v_->whole_creds_ok, 0);
    EXPECT_EQ(hook_.count("db_obj_check_permission"), 1);
    take_error_log();
}

TEST_F(AccAcl, DenialsNameTheOperationAndTheKind) {
    ORVO_NEEDS_ROOT(storage_test::kRunsAsOtherUsers);
    std::string err;
    EXPECT_EQ(as_user(kBob, [&](int *g) { return acc_check_obj_readability(v_, elem_.element, 0, 0, g); }, &err), 'n');
    EXPECT_NE(err.find(acc_text(0, "read info")), std::string::npos) << err;
    // The rolemap of an object is not readable yet here: message 43; the
    // permission is named by the element kind's table.
    const std::string head = "ACL on \"" + std::string(utl_policy_acl_type_to_str(5)) +
                             "\" kind does not grant you \"read-info\" permission.\n";
    EXPECT_NE(err.find(head), std::string::npos) << err;
    // Quiet: nothing.
    EXPECT_EQ(as_user(kBob, [&](int *g) { return acc_check_obj_readability(v_, elem_.element, 0, 1, g); }, &err), 'n');
    EXPECT_EQ(err, "");
    // The VOB access of a given caller: bob's credentials are refused.
    credutl_sid_credentials_t bob{};
    credutl_str_to_sid(kBobSid, &bob.user);
    credutl_str_to_sid("NT:S-1-5-21-1-2-3-513", &bob.group);
    credutl_whole_credentials_t whole{};
    ASSERT_EQ(credutl_sid_credentials_to_whole(&bob, &whole), 0);
    int granted = -1;
    err = stderr_of([&] { EXPECT_EQ(acc_check_vob_access(v_, &whole, 0, &granted), 0); });
    EXPECT_EQ(granted, 0);
    EXPECT_NE(err.find(acc_text(0, "read info")), std::string::npos) << err;
    credutl_free_whole_credentials(&whole);
    acc_creds mine;
    ASSERT_EQ(mine.fetch(), 0);
    EXPECT_EQ(acc_check_vob_access(v_, mine.get(), 0, &granted), 0);
    EXPECT_EQ(granted, 1);
    take_error_log();
}

TEST_F(AccAcl, DenialOnAPolicyNamesItsRolemap) {
    ORVO_NEEDS_ROOT(storage_test::kRunsAsOtherUsers);
    // Alice may read the policy's rolemap (the default one) but not delete it.
    std::string err;
    EXPECT_EQ(as_user(kAlice, [&](int *g) { return acc_check_type_operation_acl(v_, 6, policy_, 43, g); }, &err), 'n');
    EXPECT_NE(err.find(acc_text(0, utl_op_to_long_str(6))), std::string::npos) << err;
    EXPECT_NE(err.find("ACL on \"" + std::string(utl_policy_acl_type_to_str(43)) +
                       "\" kind (rolemap: \"default\") does not grant you \""), std::string::npos) << err;
    // Bob may not read it: message 43.
    EXPECT_EQ(as_user(kBob, [&](int *g) { return acc_check_type_operation_acl(v_, 6, policy_, 43, g); }, &err), 'n');
    EXPECT_NE(err.find("ACL on \"" + std::string(utl_policy_acl_type_to_str(43)) +
                       "\" kind does not grant you \""), std::string::npos) << err;
    // Kinds outside the type operations are refused; arguments outside the
    // type kinds are logged as invalid and the test goes on.
    int granted = -1;
    EXPECT_EQ(acc_check_type_operation_acl(v_, 10, policy_, 43, &granted), 1001);
    take_error_log();
    struct Case { vob_op_t op; tbs_dbid_t type; vob_mtype_t kind; tbs_status_t st; bool logged; };
    const Case cases[] = {
        {123, 0, 43, 0, false},          // make a policy: root lacks mkpolicy
        {5, 0, 20, 1001, true},          // make a label type: no ACL governs it
        {5, policy_, 43, 0, true},       // making names no type
        {6, 0, 43, 0, true},             // removing needs one
        {6, elem_.main, 0, 0, true},     // a branch is not a type
    };
    for (const Case &c : cases) {
        stderr_of([&] { EXPECT_EQ(acc_check_type_operation_acl(v_, c.op, c.type, c.kind, &granted), c.st) << c.op; });
        EXPECT_EQ(granted, 0) << c.op;
        std::string log = take_error_log();
        bool logged = log.find("Invalid input arguments to \"acc_check_type_operation_acl\"") != std::string::npos;
        EXPECT_EQ(logged, c.logged) << c.op << " " << c.kind << log;
    }
}

TEST_F(AccAcl, StrangerCannotRegisterTheVob) {
    ORVO_NEEDS_ROOT(storage_test::kRunsAsOtherUsers);
    child_out r = run_as(as::user_overriding_dac, kBob, [&] {
        vobinfo_t *again = nullptr;
        tbs_status_t first = map_register_replica(&s_.replica, "", "", 0, &again);
        tbs_status_t second = map_register_replica(&s_.replica, "", "", 0, &again);
        return first == 1063 && second == 1063 && again == nullptr ? 0 : 1;
    });
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("is not accessible to the current user"), std::string::npos) << r.err;
    // Alice may.
    r = run_as(as::user_overriding_dac, kAlice, [&] {
        vobinfo_t *again = nullptr;
        return map_register_replica(&s_.replica, "", "", 0, &again) == 0 && again == v_ ? 0 : 1;
    });
    EXPECT_EQ(r.code, 0) << r.err;
}

TEST_F(AccAcl, InsideAServerEveryAclTestGrants) {
    ORVO_NEEDS_ROOT(storage_test::kRunsAsOtherUsers);
    EXPECT_EQ(as_user(kBob, [&](int *g) {
        map_set_server();
        return acc_check_obj_readability(v_, elem_.element, 0, 0, g);
    }), 'y');
}

TEST_F(AccAcl, RecoveryWarnsUnlessQuiet) {
    credutl_sid_credentials_t o{};
    credutl_str_to_sid(kAliceSid, &o.user);
    credutl_str_to_sid("NT:S-1-5-21-10-20-30-513", &o.group);
    v_->owner_sid_creds = o;  // as the pool server told it
    v_->is_local_known = 1;
    v_->is_local = 1;
    for (const char *mode : {"TRUE", "QUIET"}) {
        setenv("ZEPH_ACL_RECOVERY_MODE", mode, 1);
        ASSERT_EQ(map_reset_acl_recovery_mode_check_time(v_), 0);
        int granted = -1;
        std::string err = stderr_of([&] { EXPECT_EQ(acc_check_open_vob(v_, 0, &granted), 0); });
        EXPECT_EQ(granted, 1);
        bool warned = err.find(acc_text(46)) != std::string::npos;
        EXPECT_EQ(warned, std::string(mode) == "TRUE") << err;
    }
}

TEST_F(AccAcl, ObjectReadersRefuseAStrangerFromLevel8Enforcement2) {
    ORVO_NEEDS_ROOT(storage_test::kRunsAsOtherUsers);
    const tbs_dbid_t ver = elem_.versions[0];
    auto readers = [&] {
        char id[256];
        tbs_dbid_t ev = 0;
        tbs_status_t a = ver_get_idstr(v_, ver, sizeof id, id);
        tbs_status_t b = obj_find_event(v_, elem_.element, 1, STG_AREA_HEAP, &ev, nullptr);
        int readable = -1;
        tbs_status_t c = obj_is_readable(v_, ver, 0, &readable);
        tbs_fstat_db_t f{};
        tbs_status_t d = map_obj_get_fstat_db(v_, ver, &f);
        return std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(c) + ":" +
               std::to_string(readable) + " " + std::to_string(d);
    };
    auto in_child = [&](uid_t uid) {
        child_out r = run_as(as::user_overriding_dac, uid, [&] {
            std::printf("%s", readers().c_str());
            return 0;
        });
        return r.out;
    };
    EXPECT_EQ(in_child(kBob), "1002 1002 0:0 1002");
    EXPECT_EQ(in_child(kAlice), "0 0 0:1 0");
    EXPECT_EQ(readers(), "0 0 0:1 0");
    // Enforcement 1: readable with no permission read or test.
    level(8, 1);
    hook_.reset();
    int readable = -1;
    EXPECT_EQ(obj_is_readable(v_, ver, 0, &readable), 0);
    EXPECT_EQ(readable, 1);
    EXPECT_EQ(hook_.count("db_obj_get_permission_whole") + hook_.count("db_obj_check_permission_whole"), 0);
}

TEST_F(AccAcl, LockSetOfTheGoverningRolemap) {
    tbs_dbid_t vob = 0;
    ASSERT_EQ(map_get_wk_obj(v_, 1, &vob), 0);
    auto set = [&](tbs_dbid_t obj, vob_mtype_t m, tbs_dbid_t rm) {
        acc__lock_set_clear();
        EXPECT_EQ(acc_lock_set_add_rolemap(v_, obj, m, rm, 1), 0);
        int n = 0;
        const tbs_dbid_t *d = acc__lock_set(&n);
        return std::vector<tbs_dbid_t>(d, d + n);
    };
    using V = std::vector<tbs_dbid_t>;
    EXPECT_EQ(set(elem_.element, 5, 0), (V{vob, deflt_}));       // none of its own: the default
    EXPECT_EQ(set(elem_.main, 11, policy_), (V{vob, deflt_}));   // a branch takes none
    EXPECT_EQ(set(0, 0, deflt_), (V{vob, deflt_}));              // the given one
    level(7, 2);
    EXPECT_EQ(set(elem_.element, 5, 0), (V{vob}));
}

TEST_F(AccAcl, RolemapPolicyAndPermissionOfAnObject) {
    tbs_dbid_t rm = 99;
    EXPECT_EQ(obj_get_rolemap(v_, elem_.element, 1, 0, 0, &rm), 0);
    EXPECT_EQ(rm, 0u);
    EXPECT_EQ(obj_get_rolemap(v_, elem_.element, 1, 0, 1, &rm), 0);
    EXPECT_EQ(rm, deflt_);
    stderr_of([&] { EXPECT_EQ(obj_get_rolemap(v_, elem_.main, 1, 0, 1, &rm), 1072); });
    EXPECT_EQ(rm, 0u);
    // Checked: root may not read an element's rolemap.
    EXPECT_EQ(obj_get_rolemap(v_, elem_.element, 0, 1, 1, &rm), 1063);
    tbs_dbid_t policy = 99;
    EXPECT_EQ(obj_get_policy(v_, deflt_, &policy), 0);
    EXPECT_EQ(policy, 0u);  // the default rolemap has none of its own
    int allowed = -1;
    stderr_of([&] { EXPECT_EQ(obj_allowed_to_create_obj(v_, 11, &allowed), 1072); });
    EXPECT_EQ(allowed, 0);
    // Whole credentials refused (12): the SID form, then at once.
    hook_.answer("db_obj_get_permission_whole", 12);
    hook_.answer("db_obj_check_permission_whole", 12);
    tbs_acl_permission_set_t perm = 0;
    EXPECT_EQ(obj_get_permission(v_, elem_.element, &perm), 0);
    EXPECT_EQ(perm & kReadInfo, kReadInfo);
    EXPECT_EQ(v_->whole_creds_ok, 0);
    hook_.reset();
    EXPECT_EQ(obj_get_permission(v_, elem_.element, &perm), 0);
    EXPECT_EQ(hook_.count("db_obj_get_permission_whole"), 0);
    EXPECT_GE(hook_.count("db_obj_get_permission"), 1);
    // Below level 8 the permission read is an internal error.
    level(7, 2);
    stderr_of([&] { EXPECT_EQ(obj_get_permission(v_, elem_.element, &perm), 1001); });
    EXPECT_EQ(obj_get_rolemap(v_, elem_.element, 1, 0, 1, &rm), 1072);
    take_error_log();
}

}  // namespace
