// The VOB's servers on a test clock: the storage-pool server handle's
// ping age and lock rules, the file-transfer probe's hold, the refusal of
// a remote VOB without a usable storage path, and the privilege table
// (owner, privileged, stranger against local, remote, remote allowed).
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "lib/db/api/db1.h"
#include "lib/db/api/db1_util.h"
#include "lib/ks/credutl.h"
#include "lib/ks/tests/support/storage_env.h"
#include "lib/vob/clients/vobsvr_clnt.h"
#include "lib/vob/handle/map_modes.h"
#include "lib/vob/handle/map_servers.h"
#include "lib/vob/handle/map_session.h"
#include "lib/vob/handle/ob_vob.h"
#include "lib/vob/tests/support/vob_env.h"
#include "lib/vob/tests/support/vob_objects.h"
#include "lib/vob/handle/map_hooks.h"

using namespace vob_test;
using storage_test::as;
using storage_test::child_out;
using storage_test::run_as;

namespace {

// Accounts of the test host (storage_env.h): alice owns the VOB, bob is a
// stranger; both run with the DAC override the account lookups need here.
constexpr uid_t kOwner = 1001;
constexpr uid_t kStranger = 1002;
constexpr const char *kOwnerSid = "NT:S-1-5-21-10-20-30-1001";

class MapServers : public vob_fixture {
protected:
    void SetUp() override {
        // The VOB forbids privileged work by a remote owner (flag 0x800000).
        open("servers", [](db_handle_t *h, db_test::vob_builder &) {
            tbs_dbid_t vob = 0;
            ASSERT_EQ(db_start_trans(h, 2, 1), 0);
            ASSERT_EQ(db_get_wk_obj(h, 1, &vob), 0);
            EXPECT_EQ(db_obj_set_info(h, vob, 0x800000), 0);
            EXPECT_EQ(db_end_trans(h), 0);
        });
        vobsvr_standin()->owner = credutl_sid_credentials_t{CREDUTL_SID_NOBODY, CREDUTL_SID_NOBODY, 0, {}};
        hook_.answer("vobsvr_get_handle", 0);
        hook_.answer("vobsvr_contact_call", 0);
        hook_.answer("vobsvr_get_vob_owner", 0);
        unsetenv("ZEPH_ACL_RECOVERY_MODE");
    }
    void TearDown() override {
        unsetenv("ZEPH_ACL_RECOVERY_MODE");
        vob_fixture::TearDown();
    }
    void set_owner(const char *sid) {
        credutl_sid_credentials_t o{};
        credutl_str_to_sid(sid, &o.user);
        credutl_str_to_sid("NT:S-1-5-21-10-20-30-513", &o.group);
        vobsvr_standin()->owner = o;
        ASSERT_EQ(map_clear_vob_owner(v_), 0);
    }
    void set_local(int local) {
        v_->is_local_known = 1;
        v_->is_local = local;
    }
    test_clock clock_;
    call_hook hook_;
};

TEST_F(MapServers, HandleIsPingedOnlyAfter119Seconds) {
    vobsvr_handle_t *h1 = nullptr, *h2 = nullptr;
    ASSERT_EQ(map_get_vobsvrh(v_, &h1), 0);
    ASSERT_NE(h1, nullptr);
    clock_.advance_s(119);
    ASSERT_EQ(map_get_vobsvrh(v_, &h2), 0);
    EXPECT_EQ(h2, h1);
    EXPECT_EQ(hook_.count("vobsvr_contact_call"), 0);
    EXPECT_EQ(hook_.count("vobsvr_get_handle"), 1);
    clock_.advance_s(1);
    ASSERT_EQ(map_get_vobsvrh(v_, &h2), 0);
    EXPECT_EQ(hook_.count("vobsvr_contact_call"), 1);
    EXPECT_EQ(h2, h1);
    // A failed ping drops the handle and makes a new one.
    hook_.answer("vobsvr_contact_call", 1004);
    clock_.advance_s(120);
    ASSERT_EQ(map_get_vobsvrh(v_, &h2), 0);
    EXPECT_EQ(hook_.count("vobsvr_get_handle"), 2);
    // A sticky error drops it without a ping.
    hook_.answer("vobsvr_geterror", 1001, 1);
    ASSERT_EQ(map_get_vobsvrh(v_, &h2), 0);
    EXPECT_EQ(hook_.count("vobsvr_get_handle"), 3);
    EXPECT_EQ(hook_.count("vobsvr_contact_call"), 2);
}

TEST_F(MapServers, LockNeedsTcpAndKeepsTheCachedHandle) {
    vobsvr_handle_t *h = nullptr, *again = nullptr;
    ASSERT_EQ(map_get_vobsvrh(v_, &h), 0);
    take_error_log();
    std::string err = stderr_of([&] { EXPECT_EQ(map_get_vobsvrh_proto(v_, 1, 1, &again), 1001); });
    err += take_error_log();
    EXPECT_NE(err.find("map_get_vobsvrh_proto"), std::string::npos) << err;
    EXPECT_EQ(again, nullptr);
    EXPECT_EQ(v_->vobsvrh, h);
    // TCP asked of a UDP handle: a new one, made TCP only; with lock, locked.
    ASSERT_EQ(map_get_vobsvrh_proto(v_, 2, 0, &again), 0);
    EXPECT_EQ(vobsvr_get_protocol(again), 2);
    EXPECT_EQ(hook_.count("vobsvr_get_handle"), 2);
    hook_.answer("vobsvr_lock_server", 0);
    ASSERT_EQ(map_get_vobsvrh_proto(v_, 2, 1, &again), 0);
    EXPECT_EQ(hook_.count("vobsvr_lock_server"), 1);
    hook_.answer("vobsvr_lock_server", 1004);
    hook_.answer("vobsvr_get_handle_locked", 0);
    ASSERT_EQ(map_get_vobsvrh_proto(v_, 2, 1, &again), 0);
    EXPECT_EQ(hook_.count("vobsvr_get_handle_locked"), 1);
}

TEST_F(MapServers, FailedTransferProbeHolds55Seconds) {
    set_local(0);
    EXPECT_EQ(map_kvfs_is_reachable(v_), 0);
    EXPECT_EQ(hook_.count("kvfs_get_handle_flags"), 1);
    clock_.advance_s(54);
    EXPECT_EQ(map_kvfs_is_reachable(v_), 0);
    kvfs_handle_t *k = nullptr;
    EXPECT_EQ(map_get_kvfsh(v_, 0, &k), 1002);
    EXPECT_EQ(hook_.count("kvfs_get_handle_flags"), 1);
    clock_.advance_s(1);
    hook_.answer("kvfs_get_handle_flags", 0);
    EXPECT_EQ(map_kvfs_is_reachable(v_), 1);
    EXPECT_EQ(hook_.count("kvfs_get_handle_flags"), 2);
    EXPECT_EQ(hook_.count("kvfs_free_handle"), 1);
}

TEST_F(MapServers, RemoteVobWithoutStoragePathAndNoTransferIsRefused) {
    set_local(0);
    char *held = v_->stg_pname;
    char nogpath[] = "<no-gpath>";
    v_->stg_pname = nogpath;
    int use = 7;
    std::string err = stderr_of([&] { EXPECT_EQ(map_use_kvfs(v_, &use), 1001); });
    v_->stg_pname = held;
    EXPECT_EQ(use, 0);
    EXPECT_NE(err.find(msg(86, v_->fs_host, v_->fs_path)), std::string::npos) << err;
    // A local VOB never uses file transfer.
    set_local(1);
    EXPECT_EQ(map_use_kvfs(v_, &use), 0);
    EXPECT_EQ(use, 0);
}

TEST_F(MapServers, LocalityComesFromTheServerHostAndIsRemembered) {
    EXPECT_EQ(map_is_local_vob(v_), 1);
    EXPECT_EQ(v_->is_local_known, 1);
    v_->is_local = 0;
    EXPECT_EQ(map_is_local_vob(v_), 0);
}

TEST_F(MapServers, OwnerIsAskedOnceUntilCleared) {
    set_owner(kOwnerSid);
    credutl_sid_credentials_t *o = nullptr;
    ASSERT_EQ(map_get_vob_owner(v_, &o), 0);
    ASSERT_EQ(map_get_vob_owner(v_, &o), 0);
    EXPECT_EQ(hook_.count("vobsvr_get_vob_owner"), 1);
    credutl_sid_t want{};
    credutl_str_to_sid(kOwnerSid, &want);
    EXPECT_TRUE(credutl_sid_eq(&o->user, &want));
    credutl_credentials_t *c = nullptr;
    ASSERT_EQ(map_get_vob_owner_compat(v_, &c), 0);
    EXPECT_NE(c->uid, static_cast<credutl_uid_t>(-1));
    ASSERT_EQ(map_clear_vob_owner(v_), 0);
    hook_.answer("vobsvr_get_vob_owner", 1004);
    std::string err = stderr_of([&] { EXPECT_EQ(map_get_vob_owner(v_, &o), 1004); });
    EXPECT_NE(err.find("vobsvr_get_vob_owner"), std::string::npos) << err;
}

// The broker's stand-in keeps a hand-registered entry, so the poll runs
// out; without a matching entry (another replica, path in other case) it
// stops at once.  The one-second sleeps are the hook's.
TEST_F(MapServers, ExitPollsTheBrokerAtMostTenTimes) {
    hook_.answer("vobsvr_exit", 0);
    hook_.answer("sleep", 0);
    const tbs_uuid_t held = v_->replica_uuid;
    v_->replica_uuid = tbs_uuid_t{};
    v_->replica_uuid.time_low = 0x4f4f34u;
    std::string path = v_->fs_path;
    for (char &c : path) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    ASSERT_EQ(broker().cmd("server 390514 3 1 " + path + " inet:7100 " +
                           std::to_string(0x4f4f34u)).rfind("ok", 0), 0u);
    ASSERT_EQ(map_vobsvr_exit(v_), 0);
    EXPECT_EQ(v_->vobsvrh, nullptr);
    EXPECT_EQ(hook_.count("vobsvr_exit"), 1);
    EXPECT_EQ(hook_.count("sleep"), 1 + 10);
    v_->replica_uuid.time_low = 0x4f4f35u;
    hook_.reset();
    ASSERT_EQ(map_vobsvr_exit(v_), 0);
    EXPECT_EQ(hook_.count("sleep"), 1);
    v_->replica_uuid = held;
    // A server handle that cannot be made is the result.
    hook_.answer("vobsvr_get_handle", 1002);
    EXPECT_EQ(map_vobsvr_exit(v_), 1002);
    take_error_log();
}

// 0 allowed; 89 and 33: refused with that message.
struct PrivRow {
    const char *where;
    int local, replay;
    int plain, and_local, anywhere;
};
const PrivRow kPrivRows[] = {
    {"local", 1, 0, 0, 0, 0},
    {"remote", 0, 0, 89, 89, 0},
    {"remote allowed", 0, 1, 0, 89, 0},
};

// The three answers as a code: 0 allowed, else the message printed.
int answer(vobinfo_t *v, tbs_status_t (*f)(vobinfo_t *, int)) {
    std::string err = stderr_of([&] {});
    tbs_status_t st = 0;
    err = stderr_of([&] { st = f(v, 0); });
    if (st == 0) return err.empty() ? 0 : -1;
    if (st != 1051) return -st;
    if (err.find(msg(89)) != std::string::npos) return 89;
    if (err.find(msg(33)) != std::string::npos) return 33;
    return -2;
}

int row_code(vobinfo_t *v) {
    return answer(v, map_is_privileged) * 10000 + answer(v, map_is_privileged_and_local) * 100 +
           answer(v, map_is_privileged_anywhere);
}

TEST_F(MapServers, PrivilegeTable) {
    ORVO_NEEDS_ROOT(storage_test::kRunsAsOtherUsers);
    tbs_oid_t originator{};
    for (const PrivRow &r : kPrivRows) {
        set_local(r.local);
        ASSERT_EQ(map_set_replay(v_, r.replay, &originator), 0);
        int want = r.plain * 10000 + r.and_local * 100 + r.anywhere;
        // Privileged (this process), the VOB owned by someone else.
        set_owner(kOwnerSid);
        EXPECT_EQ(row_code(v_), want) << "privileged, " << r.where;
        // The owner, unprivileged.
        child_out owner = run_as(as::user_overriding_dac, kOwner, [&] {
            int got = row_code(v_);
            std::printf("%d\n", got);
            return got == want ? 0 : 1;
        });
        EXPECT_EQ(owner.code, 0) << "owner, " << r.where << owner.out << owner.err;
        // A stranger is refused everywhere with message 33.
        child_out stranger = run_as(as::user_overriding_dac, kStranger, [&] {
            credutl_sid_credentials_t *o = nullptr;
            if (map_get_vob_owner(v_, &o)) return 2;
            int got = row_code(v_);
            std::printf("%d\n", got);
            return got == 33 * 10000 + 33 * 100 + 33 ? 0 : 1;
        });
        EXPECT_EQ(stranger.code, 0) << "stranger, " << r.where << stranger.out << stranger.err;
    }
    ASSERT_EQ(map_set_replay(v_, 0, &originator), 0);
    // Without replay the VOB's flag decides whether remote work is allowed.
    EXPECT_EQ(ob_remote_privileged_allowed(v_), 0);
}

TEST_F(MapServers, PrivilegedLocalInRecoveryNeedsLevel8RecoveryAndLocality) {
    ORVO_NEEDS_ROOT(storage_test::kCallerIsRoot);
    set_owner(kOwnerSid);
    setenv("ZEPH_ACL_RECOVERY_MODE", "TRUE", 1);
    ASSERT_EQ(map_reset_acl_recovery_mode_check_time(v_), 0);
    struct Case { int level, recovery, local, want; };
    const Case cases[] = {{8, 1, 1, 1}, {7, 1, 1, 0}, {8, 0, 1, 0}, {8, 1, 0, 0}, {9, 1, 1, 1}};
    db_handle_t *h = nullptr;
    ASSERT_EQ(map_db_start_trans(v_, 1, 1, &h), 0);
    ASSERT_EQ(map_db_end_trans(v_, &h), 0);
    for (const Case &c : cases) {
        v_->feature_level = c.level;
        if (c.recovery) setenv("ZEPH_ACL_RECOVERY_MODE", "TRUE", 1); else unsetenv("ZEPH_ACL_RECOVERY_MODE");
        ASSERT_EQ(map_reset_acl_recovery_mode_check_time(v_), 0);
        set_local(c.local);
        EXPECT_EQ(map_is_privileged_local_in_recovery(v_), c.want)
            << c.level << " " << c.recovery << " " << c.local;
    }
    set_local(0);
    EXPECT_EQ(map_has_priv_creds_on_server(v_), 0);
    set_local(1);
    EXPECT_EQ(map_has_priv_creds_on_server(v_), 1);
}

TEST_F(MapServers, PrivilegeOfAClosedVob) {
    ORVO_NEEDS_ROOT(storage_test::kCallerIsRoot);
    int flag = 5;
    set_owner("NT:S-1-5-21-1-2-3-1002");
    ASSERT_EQ(map_is_privileged_closed("h", "/p", &s_.replica, &flag), 0);
    EXPECT_EQ(flag, 1);  // this process is privileged
    hook_.answer("vobsvr_get_vob_owner", 1004);
    std::string err = stderr_of([&] { EXPECT_EQ(map_is_privileged_closed("h", "/p", &s_.replica, &flag), 0); });
    EXPECT_EQ(flag, 0);
    EXPECT_NE(err.find("vobsvr_get_vob_owner"), std::string::npos);
    hook_.answer("vobsvr_get_handle", 1002);
    EXPECT_EQ(map_is_privileged_closed("h", "/p", &s_.replica, &flag), 1002);
}

}  // namespace
