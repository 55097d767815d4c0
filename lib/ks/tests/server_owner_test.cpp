// Owner changes that a process without the ownership privileges leaves
// pending in new.owner, and their completion by the new owner.
#include "lib/ks/server_id_nt.h"
#include "lib/ks/tests/support/storage_env.h"

#include "platform/filesec.h"
#include "include/ks_errno.h"
#include "tests/common/vob_storage.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

using namespace storage_test;

namespace {

// A storage directory whose owner change to alice is pending.
std::string pending(env &e, child_out *r) {
    std::string d = e.path("vob");
    mkdir(d.c_str(), 0755);
    *r = run_as(as::unprivileged_root, 0, [&] {
        auto a = ids(kAlice, kStaff);
        return server_set_ids(d.c_str(), &a);
    });
    return d;
}

// The new owner's process: alice's uid, with CAP_DAC_OVERRIDE standing for
// the WRITE_OWNER right her owner entries carry (the kernel has no right
// that lets a non-owner change what describes a file it may not write).
child_out take_as(uid_t uid, const std::string &d) {
    return run_as(as::user_overriding_dac, uid, [&] {
        int t = -1;
        int rc = server_take_ownership(d.c_str(), &t);
        return rc * 10 + (t == 1 ? 1 : 0);
    });
}

}  // namespace

TEST(ServerOwner, PendingChangeIsTakenByTheNewOwner) {
    ORVO_NEEDS_ROOT(orvo_test::kIdentityFilesNeedRoot);
    env e;
    child_out r;
    std::string d = pending(e, &r);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("unable to set the owner for " + d), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Please re-login as the new owner \"CORP\\alice\""), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("\"protectvob -force\""), std::string::npos);
    EXPECT_EQ(read_file(d + "/new.owner"), "CORP\\alice S-1-5-21-10-20-30-1001\n");
    credutl_sid_credentials_t got;
    ASSERT_EQ(server_get_ids(d.c_str(), &got), 0);
    EXPECT_EQ(text(got.user), kAlice);

    // Another user is told to log in as the new owner.
    r = take_as(1002, d);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("Please re-login as the new owner \"CORP\\alice\""), std::string::npos) << r.err;
    EXPECT_TRUE(exists(d + "/new.owner"));

    r = take_as(1001, d);
    EXPECT_EQ(r.code, 11) << r.err;
    EXPECT_NE(r.out.find("Protecting \"" + d + "\"..."), std::string::npos) << r.out;
    EXPECT_FALSE(exists(d + "/new.owner"));
    r = run_as(as::user_overriding_dac, 1001, [&] {
        host_sd_t sd;
        return host_get_file_security(d.c_str(), &sd) == 0 && sd.owner == nt(kAlice) ? 0 : 1;
    });
    EXPECT_EQ(r.code, 0);
    // Nothing pending any more.
    r = take_as(1001, d);
    EXPECT_EQ(r.code, 10);
}

TEST(ServerOwner, NewOwnerFileMustBeSound) {
    ORVO_NEEDS_ROOT(orvo_test::kIdentityFilesNeedRoot);
    env e;
    child_out r;
    std::string d = pending(e, &r);
    ASSERT_EQ(r.code, 0) << r.err;
    std::string f = d + "/new.owner";
    // One field.
    chmod(f.c_str(), 0644);
    std::ofstream(f) << "CORP\\alice\n";
    r = take_as(1001, d);
    EXPECT_EQ(r.code, 0);
    EXPECT_NE(r.err.find("corrupted ownership file " + f + " found"), std::string::npos) << r.err;
    // A file of another uid that claims to come from the server.
    std::ofstream(f) << "CORP\\alice S-1-5-21-10-20-30-1001\n";
    ASSERT_EQ(chown(f.c_str(), 1002, 1002), 0);
    r = take_as(1001, d);
    EXPECT_EQ(r.code, 0);
    EXPECT_NE(r.err.find("misprotected ownership file " + f + " found"), std::string::npos) << r.err;
    ASSERT_EQ(chown(f.c_str(), 0, 0), 0);
    // An owner entry that names someone else.
    auto bob = ids(kBob, kStaff);
    ASSERT_EQ(server_protect_fsobj_sd(f.c_str(), &bob, -1, 0444, nullptr), 0);
    r = take_as(1001, d);
    EXPECT_NE(r.err.find("misprotected ownership file"), std::string::npos) << r.err;
    EXPECT_TRUE(exists(f));
}

TEST(ServerOwner, AlreadyOwnedOrNothingPending) {
    ORVO_NEEDS_ROOT(orvo_test::kIdentityFilesNeedRoot);
    env e;
    std::string d = e.path("vob");
    mkdir(d.c_str(), 0755);
    int taken = -1;
    EXPECT_EQ(server_take_ownership(d.c_str(), &taken), 1);
    EXPECT_EQ(taken, 0);
    // The caller already owns the directory: new.owner simply goes.
    auto root = ids(kRoot, kStaff);
    ASSERT_EQ(server_set_ids(d.c_str(), &root), 0);
    credutl_sid_credentials_t working = ids(kRoot, kStaff);
    ASSERT_EQ(server_write_new_owner(nt(kKorvel).data(), d.c_str(), &working, &root), 0);
    ASSERT_TRUE(exists(d + "/new.owner"));
    EXPECT_EQ(server_take_ownership(d.c_str(), &taken), 1);
    EXPECT_EQ(taken, 0);
    EXPECT_FALSE(exists(d + "/new.owner"));
}
