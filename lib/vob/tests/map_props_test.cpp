// The VOB, replica and type properties and the modes on real databases:
// the feature level's 300-second age, ACL enforcement by feature level and
// stored value, preserve modes by flag and level, repair and its
// originator, the VOB type, domains and the ACL recovery mode's minute.
#include <gtest/gtest.h>

#include <cstdlib>

#include "lib/db/api/db1.h"
#include "lib/db/api/db5_info.h"
#include "lib/db/api/db6.h"
#include "lib/db/api/db1_util.h"
#include "lib/db/api/db2_event_batch.h"
#include "lib/db/api/db6_perm.h"
#include "lib/db/tests/support/db_sec_support.h"
#include "lib/ks/tests/support/storage_env.h"
#include "lib/vob/access/acc_acl.h"
#include "lib/vob/handle/map_cache.h"
#include "lib/vob/handle/map_modes.h"
#include "lib/vob/handle/map_props.h"
#include "lib/vob/handle/map_session.h"
#include "lib/vob/tests/support/vob_env.h"
#include "lib/vob/tests/support/vob_objects.h"
#include "tests/common/fresh_process.h"

using namespace vob_test;

namespace {

// Each test gets a database with one replica object, a movable clock for the age rules and a hook
// that counts database calls. A test picks its feature level by writing the handle's field, mostly
// through set_db.
class VobProps : public ::testing::Test {
protected:
    void SetUp() override {
        setup();
        s_ = make_storage("props");
        edit_db(s_, [&](db_handle_t *h, db_test::vob_builder &b) {
            replica_ = b.object(24, "r1");
            // The replica's flag 0x10000 is stored in an update transaction of its own;
            // PreserveModeByFlagAndFeatureLevel depends on it.
            ASSERT_EQ(db_start_trans(h, 2, 1), 0);
            EXPECT_EQ(db_obj_set_info(h, replica_, 0x10000), 0);
            EXPECT_EQ(db_end_trans(h), 0);
        });
        v_ = register_storage(s_);
        ASSERT_NE(v_, nullptr);
        take_error_log();
        // A value from the surrounding environment would otherwise decide the recovery mode.
        // TearDown clears it again, because the environment outlives the test.
        unsetenv("ZEPH_ACL_RECOVERY_MODE");
    }
    void TearDown() override {
        unsetenv("ZEPH_ACL_RECOVERY_MODE");
        if (v_) {
            EXPECT_EQ(map_db_close_vob(&v_), 0);
        }
    }
    // An empty read transaction: its start reloads the VOB info when that is unread or stale, and
    // clears the stale mark.
    void read_level() {
        db_handle_t *h = nullptr;
        ASSERT_EQ(map_db_start_trans(v_, 1, 1, &h), 0);
        ASSERT_EQ(map_db_end_trans(v_, &h), 0);
    }
    // The stored ACL enforcement (the handle's database closed first), and
    // the feature level the handle holds after a fresh read start.
    void set_db(int level, int enforcement) {
        ASSERT_EQ(map_db_close(v_), 0);
        edit_db(s_, [&](db_handle_t *h, db_test::vob_builder &) {
            ASSERT_EQ(db_start_trans(h, 2, 1), 0);
            EXPECT_EQ(db_vob_set_acl_enforcement(h, enforcement), 0);
            EXPECT_EQ(db_end_trans(h), 0);
        }, 0x3000 + level);
        read_level();
        v_->feature_level = level;
        hook_.reset();
    }
    // Sums the ways in which the VOB object can be read outside a transaction start, so that "no
    // read" does not depend on which one the getter prefers.
    int vob_reads() {
        return hook_.count("db_obj_get_info_quick") + hook_.count("db_obj_get_info") +
               hook_.count("db_get_wk_obj");
    }
    test_clock clock_;
    call_hook hook_;
    storage s_;
    vobinfo_t *v_ = nullptr;
    tbs_dbid_t replica_ = 0;
};

// The getter returns the level it holds even when that is too old; it only marks the info stale.
// The next transaction start does the refresh, so the level does not change between two starts.
TEST_F(VobProps, FeatureLevelHeldFor300SecondsThenRefreshed) {
    read_level();
    const int held = v_->feature_level;
    hook_.reset();
    // Exactly 300 seconds is still fresh and costs no read. One second more sets the mark.
    clock_.advance_s(300);
    int level = -1;
    ASSERT_EQ(map_get_feature_level(v_, &level), 0);
    EXPECT_EQ(level, held);
    EXPECT_EQ(v_->vob_info_stale, 0);
    EXPECT_EQ(vob_reads(), 0);
    clock_.advance_s(1);
    ASSERT_EQ(map_get_feature_level(v_, &level), 0);
    EXPECT_EQ(level, held);
    EXPECT_EQ(v_->vob_info_stale, 1);
    // The aged getter reads the object info once and starts no info-reading transaction; that
    // happens in read_level below.
    EXPECT_EQ(hook_.count("db_obj_get_info_quick") + hook_.count("db_obj_get_info"), 1);
    EXPECT_EQ(hook_.count("db_start_trans_get_info"), 0);
    read_level();
    EXPECT_EQ(hook_.count("db_start_trans_get_info"), 1);
    EXPECT_EQ(v_->vob_info_stale, 0);
    // The feature-level flush marks it stale as well.
    ASSERT_EQ(map_feature_level_cache_action(v_, 3), 0);
    EXPECT_EQ(v_->vob_info_stale, 1);
    // A clock stepped back is not age.
    read_level();
    // The difference is now -1000 seconds. Treated as an unsigned number it would look like a huge
    // age.
    clock_.advance_s(-1000);
    ASSERT_EQ(map_get_feature_level(v_, &level), 0);
    EXPECT_EQ(v_->vob_info_stale, 0);
}

// The stored value counts only from feature level 8. It is then read once, held in the handle, and
// combined with the object's kind to decide whether ACLs apply.
TEST_F(VobProps, AclEnforcementByLevelAndStoredValue) {
    // Level 7 reports 0 without reading the stored 2, and even a role map (44) is not enforced.
    set_db(7, 2);
    hook_.reset();
    vob_acl_enforced_t e = -1;
    ASSERT_EQ(map_get_acl_enforcement(v_, &e), 0);
    EXPECT_EQ(e, 0);
    EXPECT_EQ(hook_.count("db_vob_get_acl_enforcement"), 0);
    int enforced = -1;
    ASSERT_EQ(acc_check_acls_enforced(v_, 44, &enforced), 0);
    EXPECT_EQ(enforced, 0);

    set_db(8, 4);
    // A stored 4 is out of range: the getter fails and leaves the held value at 0, so the bad
    // number is not used later.
    stderr_of([&] { EXPECT_EQ(map_get_acl_enforcement(v_, &e), 1001); });
    EXPECT_EQ(v_->acl_enforcement, 0);

    set_db(8, 2);
    ASSERT_EQ(map_get_acl_enforcement(v_, &e), 0);
    EXPECT_EQ(e, 2);
    hook_.reset();
    // The second read is answered from the handle, hence the count of 0.
    ASSERT_EQ(map_get_acl_enforcement(v_, &e), 0);
    EXPECT_EQ(hook_.count("db_vob_get_acl_enforcement"), 0);
    struct {
        vob_mtype_t mtype;
        int enforced;
    } kinds[] = {{1, 1}, {2, 1}, {5, 1}, {8, 1}, {43, 1}, {44, 1}, {20, 0}, {11, 0}};
    for (auto k : kinds) {
        SCOPED_TRACE(k.mtype);
        ASSERT_EQ(acc_check_acls_enforced(v_, k.mtype, &enforced), 0);
        EXPECT_EQ(enforced, k.enforced);
    }
    // While the VOB is being made nothing is enforced, although the held value is still 2 and kind
    // 5 was enforced just before.
    ASSERT_EQ(map_set_mkvob(v_, 1), 0);
    ASSERT_EQ(acc_check_acls_enforced(v_, 5, &enforced), 0);
    EXPECT_EQ(enforced, 0);
    // The flush forgets the value.
    ASSERT_EQ(map_acl_enforcement_cache_action(v_, 3), 0);
    EXPECT_EQ(v_->acl_enforcement, 0);
}

// Elements and versions are governed by ACLs from stored level 2 (level 3
// refuses this library's client at the open); policies and role maps at
// every stored level.
TEST_F(VobProps, AclsGovernObjectsFromStoredLevelTwo) {
    const struct {
        int stored;
        int element, version, policy;
    } rows[] = {{0, 0, 0, 1}, {1, 0, 0, 1}, {2, 1, 1, 1}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.stored);
        set_db(8, r.stored);
        // Drops the value held from the row before, which would otherwise answer for this one.
        ASSERT_EQ(map_acl_enforcement_cache_action(v_, 3), 0);
        int element = -1, version = -1, policy = -1;
        ASSERT_EQ(acc_check_acls_enforced(v_, 5, &element), 0);
        ASSERT_EQ(acc_check_acls_enforced(v_, 8, &version), 0);
        ASSERT_EQ(acc_check_acls_enforced(v_, 43, &policy), 0);
        EXPECT_EQ(element, r.element);
        EXPECT_EQ(version, r.version);
        EXPECT_EQ(policy, r.policy);
    }
}

// The replica's flag stays set throughout, so only the level decides: mode 2 at level 3, mode 3
// from level 4.
TEST_F(VobProps, PreserveModeByFlagAndFeatureLevel) {
    read_level();
    struct {
        int level;
        vob_fx_preserve_t want;
    } rows[] = {{3, 2}, {4, 3}};
    for (auto r : rows) {
        SCOPED_TRACE(r.level);
        v_->feature_level = r.level;
        // The mode is held per handle and does not follow a changed level by itself; without the
        // flush the second row would still see mode 2.
        ASSERT_EQ(map_fx_preserve_mode_cache_action(v_, 3), 0);
        vob_fx_preserve_t m = -1;
        ASSERT_EQ(map_replica_get_fx_preserve(v_, replica_, &m), 0);
        EXPECT_EQ(m, r.want);
        // Held without a switch, until the flush.
        hook_.reset();
        ASSERT_EQ(map_replica_get_fx_preserve(v_, replica_, &m), 0);
        EXPECT_EQ(m, r.want);
        EXPECT_EQ(hook_.count("db_obj_get_info_quick") + hook_.count("db_obj_get_info"), 0);
    }
    // A failed read leaves no entry.
    ASSERT_EQ(map_fx_preserve_mode_cache_action(v_, 3), 0);
    hook_.answer("db_obj_get_info", 8, 1);
    vob_fx_preserve_t m = -1;
    // A failure sets the output to 0, not leaving the -1. The read after it reaches the database
    // again and gets 3, the answer for level 4 left by the last row.
    stderr_of([&] { EXPECT_NE(map_replica_get_fx_preserve(v_, replica_, &m), 0); });
    EXPECT_EQ(m, 0);
    ASSERT_EQ(map_replica_get_fx_preserve(v_, replica_, &m), 0);
    EXPECT_EQ(m, 3);
}

TEST_F(VobProps, ModesAndProperties) {
    // The server mode it sets stays for the process (every later access
    // check would grant).
    ORVO_IN_FRESH_PROCESS();
    const tbs_oid_t a = fresh_oid(), b = fresh_oid();
    // Replay stores the originator's OID, and repair has to name the same one. The other OID is
    // refused with 1001 and leaves repair off; the matching one turns it on.
    ASSERT_EQ(map_set_replay(v_, 1, &a), 0);
    EXPECT_EQ(map_is_replaying(v_), 1);
    EXPECT_EQ(map_set_repair(v_, 1, &b), 1001);
    EXPECT_NE(take_error_log().find("Given originator OID does not match the stored OID"),
              std::string::npos);
    EXPECT_EQ(map_is_repairing(v_), 0);
    EXPECT_EQ(map_set_repair(v_, 1, &a), 0);
    EXPECT_EQ(map_is_repairing(v_), 1);

    read_level();
    int type = -1;
    // Pairs of the value set and the value read back. Only 3 changes, coming back as 1.
    for (auto [set, want] : {std::pair{2, 2}, {1, 1}, {3, 1}, {0, 0}}) {
        SCOPED_TRACE(set);
        ASSERT_EQ(map_set_vob_type(v_, set), 0);
        ASSERT_EQ(map_get_vob_type(v_, &type), 0);
        EXPECT_EQ(type, want);
    }
    int pvob = -1;
    // The last pair left the type at 0, so this is no pvob.
    ASSERT_EQ(map_is_pvob(v_, &pvob), 0);
    EXPECT_EQ(pvob, 0);

    ASSERT_EQ(map_set_curr_domain_dbid(v_, "north", 42), 0);
    tbs_dbid_t d = 0;
    // Domain names are compared with their case, so "North" does not find "north".
    EXPECT_EQ(map_get_curr_domain_dbid(v_, "North", &d), 1002);
    ASSERT_EQ(map_get_curr_domain_dbid(v_, "north", &d), 0);
    EXPECT_EQ(d, 42u);

    // Replication read from the VOB object when the database is closed.
    ASSERT_EQ(map_db_close(v_), 0);
    int rep = -1;
    ASSERT_EQ(map_is_replicated(v_, &rep), 0);
    EXPECT_EQ(rep, 0);
    EXPECT_EQ(map_is_server(), 0);
    ASSERT_EQ(map_set_server(), 0);
    EXPECT_EQ(map_is_server(), 1);
}

// The variable is read again only when the last look is more than 60 seconds old or its time was
// reset. A change in between goes unnoticed, which the test shows by changing it before each step.
TEST_F(VobProps, AclRecoveryModeIsReadAtMostOnceAMinute) {
    setenv("ZEPH_ACL_RECOVERY_MODE", "quiet", 1);
    // "quiet" turns on two things, the recovery mode and its quiet form; "TRUE" further down turns
    // on the mode alone.
    EXPECT_EQ(map_get_acl_recovery_mode(v_), 1);
    EXPECT_EQ(map_is_quiet_acl_recovery(v_), 1);
    setenv("ZEPH_ACL_RECOVERY_MODE", "no", 1);
    // At 60 seconds the old answer still stands; at 61 the "no" is read and the mode goes to 0.
    clock_.advance_s(60);
    EXPECT_EQ(map_get_acl_recovery_mode(v_), 1);
    clock_.advance_s(1);
    EXPECT_EQ(map_get_acl_recovery_mode(v_), 0);
    setenv("ZEPH_ACL_RECOVERY_MODE", "TRUE", 1);
    // No time has passed since the last look, so the new value is not seen until the reset below.
    EXPECT_EQ(map_get_acl_recovery_mode(v_), 0);
    ASSERT_EQ(map_reset_acl_recovery_mode_check_time(v_), 0);
    EXPECT_EQ(map_get_acl_recovery_mode(v_), 1);
    EXPECT_EQ(map_is_quiet_acl_recovery(v_), 0);
    unsetenv("ZEPH_ACL_RECOVERY_MODE");
    // Switching the ACLs off gives recovery mode with the variable unset. It too shows only at the
    // next look, here after 61 seconds, and is not quiet.
    ASSERT_EQ(map_acls_off(v_), 0);
    clock_.advance_s(61);
    EXPECT_EQ(map_get_acl_recovery_mode(v_), 1);
    EXPECT_EQ(map_is_quiet_acl_recovery(v_), 0);
    // Both calls are needed: the first removes the cause, the second makes the next read look
    // again instead of returning the held 1.
    ASSERT_EQ(map_acls_on(v_), 0);
    ASSERT_EQ(map_reset_acl_recovery_mode_check_time(v_), 0);
    EXPECT_EQ(map_get_acl_recovery_mode(v_), 0);
}

// One VOB object, read by the object library and by the database: at a
// stored level of 1 the library governs no element by ACLs while the
// database used to filter element events by them.  A caller without
// rights is refused by the database's listings exactly where the library
// enforces ACLs: element events from level 2, policies at every level.
class VobAclReading : public vob_fixture {
protected:
    void SetUp() override {
        open("aclreading", [&](db_handle_t *h, db_test::vob_builder &b) {
            policy_ = b.object(43, "DP");
            const tbs_dbid_t deflt = b.object(44, "default");
            elem_ = b.element(1);
            b.event(elem_.element, elem_.element, 1000);
            tbs_sid_acl_id_t root{TBS_ACL_ID_KIND_USER, nullptr, nullptr, CREDUTL_SID_NOBODY};
            credutl_str_to_sid(storage_test::kRoot, &root.sid);
            // Root alone holds 0x4000 on each of the four kinds. The listings below ask for the
            // same bit, so any other caller fails exactly where ACLs are applied.
            db_test::acl_list acls{{1, {{root, 0x4000}}}, {5, {{root, 0x4000}}},
                                   {43, {{root, 0x4000}}}, {44, {{root, 0x4000}}}};
            db_test::set_policy(h, policy_, acls);
            db_test::bindings none{};
            db_test::set_rolemap(h, deflt, policy_, none);
            db_test::store_in_update(h, [&] { return db_set_wk_obj(h, 81, deflt); });
        });
    }
    tbs_dbid_t policy_ = 0;
    db_test::vob_builder::element_t elem_;
};

TEST_F(VobAclReading, TheDatabaseFiltersWhereTheLibraryEnforces) {
    credutl_sid_credentials_t stranger{};
    ASSERT_EQ(credutl_str_to_sid(storage_test::kBob, &stranger.user), 0);
    // User and group are the same SID, so no right can reach the stranger by way of a group.
    stranger.group = stranger.user;
    for (int stored : {1, 2}) {  // 3 refuses this library's client at the open
        SCOPED_TRACE(stored);
        db_handle_t *h = nullptr;
        ASSERT_EQ(map_db_start_trans(v_, 1, 2, &h), 0);
        // Stored in an update transaction through the handle itself, so the listings read the same
        // database that the library judges.
        ASSERT_EQ(db_vob_set_acl_enforcement(h, stored), 0);
        ASSERT_EQ(map_db_end_trans(v_, &h), 0);
        // The level is set after that transaction and used by both checks before the next one
        // starts, since a start may reload it. The flush makes the checks read the value just
        // stored.
        v_->feature_level = 8;
        ASSERT_EQ(map_acl_enforcement_cache_action(v_, 3), 0);
        int element = -1, policy = -1;
        ASSERT_EQ(acc_check_acls_enforced(v_, 5, &element), 0);
        ASSERT_EQ(acc_check_acls_enforced(v_, 43, &policy), 0);
        ASSERT_EQ(map_db_start_trans(v_, 1, 1, &h), 0);
        // The iterator is 0 both before the first batch and after the last, which is why the loops
        // test it at the end. The step limit stops a listing that never finishes after 100 batches
        // of four.
        int32_t it = 0, events = 0, steps = 0;
        do {
            vob_event_long_info_t out[4];
            int32_t n = 0;
            ASSERT_EQ(db_next_lh_events_visible(h, &it, 4, &stranger, 0x4000, 0x4000, out, &n), 0);
            // Only entries with an id count as listed; a slot returned with id 0 shows the caller
            // nothing.
            for (int32_t i = 0; i < n; ++i) events += out[i].dbid != 0;
        } while (it != 0 && ++steps < 100);
        int32_t pit = 0, policies = 0;
        steps = 0;
        do {
            tbs_dbid_t out[4];
            int32_t n = 0;
            ASSERT_EQ(db_next_objs_visible(h, 43, &pit, 4, &stranger, 0x4000, out, &n), 0);
            // Counts the fixture's own policy and no other object of that kind.
            for (int32_t i = 0; i < n; ++i) policies += out[i] == policy_;
        } while (pit != 0 && ++steps < 100);
        ASSERT_EQ(map_db_end_trans(v_, &h), 0);
        EXPECT_EQ(element, stored >= 2 ? 1 : 0);
        EXPECT_EQ(policy, 1);
        // Compares two yes-or-no answers. At stored level 1 events are listed and the library
        // enforces nothing, so both sides are false; at level 2 the list is empty and both are
        // true.
        EXPECT_EQ(events == 0, element == 1) << events << " events listed";
        // Policies are enforced at both stored levels, so the stranger must find none in either
        // round.
        EXPECT_EQ(policies == 0, policy == 1);
    }
}

}  // namespace
