// Reads with the caller's credentials at feature level 8 with ACLs
// enforced: the caller who filled the caches (this process, root) and a
// second caller (bob, a run_as child of it, which inherits its caches).
// The policy of the VOB's default rolemap lets only root read.
#include <gtest/gtest.h>

#include <string>

#include "lib/db/api/db1_util.h"
#include "lib/db/api/db6.h"
#include "lib/db/core/db__obj.h"
#include "lib/db/tests/support/db_sec_support.h"
#include "lib/ks/tests/support/storage_env.h"
#include "lib/vob/handle/map_cache.h"
#include "lib/vob/handle/map_getters.h"
#include "lib/vob/handle/map_props.h"
#include "lib/vob/handle/map_session.h"
#include "lib/vob/access/rolemap.h"
#include "lib/vob/tests/support/vob_env.h"
#include "lib/vob/tests/support/vob_objects.h"

using namespace vob_test;

namespace {

// The two object kinds that the fixture's ACLs cover; the objects below are created with these
// numbers.
constexpr vob_mtype_t kPolicy = 43, kRolemap = 44;
// The low 27 bits, so the 0x2000 tested further down is among the rights granted to root.
constexpr tbs_acl_permission_set_t kAll = 0x07FFFFFF;
// A user id. The 1002 that the tests compare with a status is a different value that happens to be
// equal.
constexpr uid_t kBob = 1002;

class VobChecked : public ::testing::Test {
protected:
    // Order matters here: the policy and role map must be in the database before the handle is
    // registered, and the caches are switched on last, so a test starts with none of the setup's
    // reads in its counts.
    void SetUp() override {
        setup();
        credutl_whole_credentials_t me{};
        ASSERT_EQ(credutl_get_complete_whole_credentials(&me), 0);
        tbs_sid_acl_id_t root{TBS_ACL_ID_KIND_USER, nullptr, nullptr, me.user};
        credutl_free_whole_credentials(&me);
        s_ = make_storage("checked");
        edit_db(s_, [&](db_handle_t *h, db_test::vob_builder &b) {
            const tbs_dbid_t policy = b.object(kPolicy, "P"), def = b.object(kRolemap, "default");
            def_ = def;
            secret_ = b.object(kPolicy, "secret");
            // Root is the only identity in both lists, so a caller with any other SID finds no
            // entry that grants it a right.
            db_test::acl_list acls{{kPolicy, {{root, kAll}}}, {kRolemap, {{root, kAll}}}};
            db_test::set_policy(h, policy, acls);
            db_test::bindings none{};
            db_test::set_rolemap(h, def, policy, none);
            db_test::store_in_update(h, [&] { return db_set_wk_obj(h, DB_WK_DEFAULT_ROLEMAP, def); });
            db_test::store_in_update(h, [&] { return db_vob_set_acl_enforcement(h, 2); });
        });
        v_ = register_storage(s_);
        ASSERT_NE(v_, nullptr);
        db_handle_t *h = nullptr;
        // An empty read transaction makes the handle load its VOB info. It has to come before the
        // assignment below, which a later load of that info would overwrite.
        ASSERT_EQ(map_db_start_trans(v_, 1, 1, &h), 0);
        ASSERT_EQ(map_db_end_trans(v_, &h), 0);
        v_->feature_level = 8;  // the level the handle holds
        // Action 1 switches caches on; the tests rely on it to find entries and count hits. Action
        // 3, used later, flushes.
        ASSERT_EQ(map_all_cache_action(v_, 1, 0), 0);
        take_error_log();
    }
    void TearDown() override {
        // The handle is null when SetUp stopped early, because gtest runs TearDown even then.
        if (v_) {
            EXPECT_EQ(map_db_close_vob(&v_), 0);
        }
    }
    test_clock clock_;
    storage s_;
    vobinfo_t *v_ = nullptr;
    tbs_dbid_t secret_ = 0, def_ = 0;
};

// Root reads first, so the name is already in the cache that the child inherits. A lookup that
// trusted the cache without checking the caller would hand bob the name.
TEST_F(VobChecked, ACallerWithoutReadNameGetsNotFoundForANameAnotherCached) {
    ORVO_NEEDS_ROOT(storage_test::kRunsAsOtherUsers);
    char buf[64];
    ASSERT_EQ(map_obj_get_name(v_, secret_, sizeof buf, buf), 0);
    EXPECT_STREQ(buf, "secret");
    ASSERT_NE(map__name_cache_find(v_, secret_), nullptr);
    // The lambda runs in the child and reports through its exit code, as a gtest failure recorded
    // there would not reach this process. 0 is success, 2 a leaked name, 3 a lost cache entry, and
    // 10 or more a wrong status: status 0 gives 10, 1001 gives 11.
    storage_test::child_out r = storage_test::run_as(storage_test::as::user_overriding_dac, kBob, [&] {
        char b[64] = "untouched";
        tbs_status_t st = map_obj_get_name(v_, secret_, sizeof b, b);
        if (st != 1002) return 10 + static_cast<int>(st % 100);
        if (std::string(b) == "secret") return 2;
        // The root caller's entry stays, for root.
        return map__name_cache_find(v_, secret_) ? 0 : 3;
    });
    EXPECT_EQ(r.code, 0) << r.err;
    // Resolving the name is checked the same way.
    tbs_dbid_t d = 0;
    ASSERT_EQ(map_obj_resolve_name(v_, kPolicy, "secret", &d), 0);
    EXPECT_EQ(d, secret_);
    r = storage_test::run_as(storage_test::as::user_overriding_dac, kBob, [&] {
        tbs_dbid_t got = 0;
        tbs_status_t st = map_obj_resolve_name(v_, kPolicy, "secret", &got);
        // Both the status and the output count: a refusal with 1002 that still wrote an id would
        // end with code 12.
        return st == 1002 && got == 0 ? 0 : 10 + static_cast<int>(st % 100);
    });
    EXPECT_EQ(r.code, 0) << r.err;
}

TEST_F(VobChecked, TheSecondCallersPermissionsNeverReachTheFirst) {
    ORVO_NEEDS_ROOT(storage_test::kRunsAsOtherUsers);
    tbs_acl_permission_set_t mine = 0;
    ASSERT_EQ(map_obj_get_permission(v_, secret_, &mine), 0);
    // Shows that root's set is not empty, so the comparisons with bob's set mean something.
    EXPECT_NE(mine & 0x2000, 0u);
    storage_test::child_out r = storage_test::run_as(storage_test::as::user_overriding_dac, kBob, [&] {
        tbs_acl_permission_set_t bobs = 0, held = 0;
        // Asked twice, since the second answer could come from a cache that the first one filled.
        // Neither may be root's set.
        for (int i = 0; i < 2; ++i) {
            if (map_obj_get_permission(v_, secret_, &bobs) != 0) return 10;
            if (bobs == mine) return 11;  // never the owner's entry
        }
        // The direct lookup must still find root's set in the inherited cache: 12 means the entry
        // is gone, 13 that bob's set replaced it.
        if (map_objperm_cache_lookup(v_, secret_, &held) != 0) return 12;
        return held == mine ? 0 : 13;
    });
    EXPECT_EQ(r.code, 0) << r.err;
    tbs_acl_permission_set_t again = 0;
    ASSERT_EQ(map_obj_get_permission(v_, secret_, &again), 0);
    EXPECT_EQ(again, mine);
    // The child worked on its own copy of the memory, so this hit comes from root's reads in this
    // process.
    EXPECT_GE(v_->objperm_cache_hits, 1);
}

TEST_F(VobChecked, EffectiveAclFilteredAlikeFromTheDatabaseAndTheCache) {
    call_hook hook;
    // Two kinds in two passes make four reads. The first, for role maps, fills the cache for the
    // policies too, although its own answer holds only the kind asked for.
    for (vob_mtype_t kind : {kRolemap, kPolicy}) {
        SCOPED_TRACE(kind);
        for (int pass = 0; pass < 2; ++pass) {
            vob_eacl_info_t info{};
            ASSERT_EQ(map_get_effective_acl_info(v_, def_, nullptr, &kind, nullptr, &info), 0);
            ASSERT_EQ(info.count, 1);
            EXPECT_EQ(info.acls[0].mtype, kind);
            EXPECT_NE(info.acls[0].acl, nullptr);
            rolemap_effective_acl_free_info(&info);
        }
    }
    // One database read; the rest from the cache, which holds every kind.
    EXPECT_EQ(hook.count("db_effective_acl_get_info_whole") + hook.count("db_effective_acl_get_info"), 1);
    // Four reads less the one that went to the database.
    EXPECT_EQ(v_->eacl_cache_hits, 3);
    vob_eacl_info_t all{};
    // Without a kind filter the entry shows both ACLs, so the filter was applied to the answers
    // and not to what was stored.
    ASSERT_EQ(map_effective_acl_info_cache_lookup(v_, def_, nullptr, &all), 0);
    EXPECT_EQ(all.count, 2);
    rolemap_effective_acl_free_info(&all);
    // With credentials the cache is passed by.
    credutl_whole_credentials_t me{};
    ASSERT_EQ(credutl_get_complete_whole_credentials(&me), 0);
    vob_eacl_info_t mine{};
    // The same object is cached by now, yet naming the credentials explicitly raises the database
    // count from 1 to 2.
    ASSERT_EQ(map_get_effective_acl_info(v_, def_, &me, nullptr, nullptr, &mine), 0);
    credutl_free_whole_credentials(&me);
    rolemap_effective_acl_free_info(&mine);
    EXPECT_EQ(hook.count("db_effective_acl_get_info_whole") + hook.count("db_effective_acl_get_info"), 2);
    ASSERT_EQ(map_effective_acl_cache_action(v_, 3), 0);
    EXPECT_EQ(v_->eacl_cache_count, 0);
}

}  // namespace
