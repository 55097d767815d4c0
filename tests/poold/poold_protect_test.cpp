// poold's container protections as a process: protect (singly and in
// lists), check, remove rights and check_fs_acls, called by the libtirpc
// client over loopback.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "platform/filesec.h"
#include "tests/poold/support/poold_env.h"

namespace fs = std::filesystem;
using namespace poold_test;

namespace {

class PooldProtect : public PooldOnStg {
protected:
    void SetUp() override {
        PooldOnStg::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        start("protect");
    }
};

TEST_F(PooldProtect, TheModeLosesSetUidAndStickyAndSetGidBesideGroupExecute) {
    // The storage keeps no set-gid bit: a mode that keeps 02000 is passed
    // on with it, and the check then finds the container misprotected.
    struct row {
        const char *mode;
        mode_t want;
        const char *check;
    } rows[] = {
        {"02750", 0750, "flags 0 cut 0 report -1"},
        {"02740", 0740, "flags 2 cut 0 report "},
        {"04755", 0755, "flags 0 cut 0 report -1"},
        {"01775", 0775, "flags 0 cut 0 report -1"},
        {"0640", 0640, "flags 0 cut 0 report -1"},
    };
    int n = 0;
    for (const row &r : rows) {
        const std::string name = "s\\sdft\\d" + std::to_string(n++);
        ASSERT_EQ(call("create " + name + " 0 2 0700 100 vob").rfind("status 0 ", 0), 0u);
        for (const char *form : {"protect4", "protect"}) {
            EXPECT_EQ(call(std::string(form) + " " + name + " " + r.mode + " vob"), "status 0")
                << form << " " << r.mode;
            std::string rel = name;
            for (char &ch : rel)
                if (ch == '\\') ch = '/';
            EXPECT_EQ(mode_of(rel), r.want) << form << " " << r.mode;
            const std::string got = call("check " + name + " " + r.mode);
            EXPECT_EQ(got.rfind("status 0 " + std::string(r.check), 0), 0u) << r.mode << ": " << got;
        }
    }
    EXPECT_EQ(call("protect s\\sdft\\d0 0750 other"), "status 1051");
    EXPECT_TRUE(p.saw("is not in the VOB's group list")) << p.out;
}

TEST_F(PooldProtect, AListStopsAtItsFirstRefusalAndCountsWhatWasDone) {
    for (const char *n : {"s\\sdft\\a", "s\\sdft\\b"})
        ASSERT_EQ(call(std::string("create ") + n + " 0 1 0644 100 vob").rfind("status 0", 0), 0u);
    EXPECT_EQ(call("plist 0444 s\\sdft\\a ..\\x s\\sdft\\b"), "status 1063 done 1");
    EXPECT_EQ(mode_of("s/sdft/a"), 0444u);
    EXPECT_EQ(mode_of("s/sdft/b"), 0644u) << "after the refusal nothing is done";
    EXPECT_EQ(call("plist 0440 s\\sdft\\a s\\sdft\\b"), "status 0 done 2");
    EXPECT_EQ(mode_of("s/sdft/b"), 0440u);
    EXPECT_EQ(call("plist 0440 s\\sdft\\a s\\sdft\\gone s\\sdft\\b"), "status 1052 done 1");
}

TEST_F(PooldProtect, CheckTellsMissingAndMisprotectedContainersAndRightsComeOff) {
    ASSERT_EQ(call("create s\\sdft\\f 0 1 0664 100 vob").rfind("status 0", 0), 0u);
    struct row {
        std::string line, answer;
    } rows[] = {
        {"check s\\sdft\\gone 0644", "status 0 flags 1 cut 0 report -1"},
        {"check4 s\\sdft\\gone 0644", "status 0 flags 1 report -1"},
        {"check s\\sdft\\f 0664", "status 0 flags 0 cut 0 report -1"},
        {"check4 s\\sdft\\f 0664", "status 0 flags 0 report -1"},
        {"check ..\\f 0664", "status 1063"},
        {"rights s\\sdft\\f 0222", "status 0"},
        {"rights s\\sdft\\gone 0222", "status 1052"},
    };
    for (const row &r : rows) EXPECT_EQ(call(r.line), r.answer) << r.line;
    EXPECT_EQ(mode_of("s/sdft/f") & 0222, 0u);
    const std::string mis = call("check s\\sdft\\f 0664");
    EXPECT_EQ(mis.rfind("status 0 flags 2 cut 0 report ", 0), 0u) << mis;
    EXPECT_EQ(mis.find("report -1"), std::string::npos) << "the mismatch is reported";
}

TEST_F(PooldProtect, CheckFsAclsTellsAVolumeWithoutDescriptorsAndLeavesNoTestFile) {
    fs::create_directories(at("s/sdft/noacl"));
    std::ofstream(at("s/sdft/noacl/") + HOST_NO_ACL_MARKER);
    // A pool's own directory is what the check names; nothing outside a pool.
    EXPECT_EQ(call("fsacls s\\sdft"), "status 0 result 0");
    EXPECT_EQ(call("fsacls s"), "status 1063 result 0");
    EXPECT_EQ(call("fsacls db"), "status 1063 result 0");
    EXPECT_EQ(call("fsacls s\\sdft\\noacl"), "status 0 result 1112");
    EXPECT_EQ(call("fsacls s\\sdft\\none"), "status 1052 result 0");
    EXPECT_EQ(call("fsacls ..\\s"), "status 1063 result 0");
    EXPECT_FALSE(fs::exists(at("s/sdft/tmp_fs_acls_test")));
    EXPECT_FALSE(fs::exists(at("s/sdft/noacl/tmp_fs_acls_test")));
}

// Users of the host's account directory with names of 250 characters,
// RIDs 5000 to 5002: an ACL of them has a long text.
class PooldProtectAcl : public PooldOnStg {
protected:
    static constexpr int kUsers = 3;
    void SetUp() override {
        PooldOnStg::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        std::ofstream accounts(hubd_env().root / "accounts", std::ios::app);
        for (int i = 0; i < kUsers; ++i)
            accounts << "account|user|HOST|" << std::string(246, 'u') << 1000 + i
                     << "|S-1-5-21-1-2-3-" << 5000 + i << "|513|Long|||uid=" << 5000 + i << "\n";
        accounts.close();
        start("acl");
        ASSERT_EQ(call("create s\\sdft\\f 0 1 0640 100 vob").rfind("status 0", 0), 0u);
        udp = std::make_unique<client>("udp", p.udp, s.replica_uuid);
    }
    std::unique_ptr<client> udp;
};

TEST_F(PooldProtectAcl, AnAclIsAppliedAndALongReportIsCutOnlyOverUdp) {
    EXPECT_EQ(call("aprotect s\\sdft\\f 0640 2 5000"), "status 0");
    EXPECT_EQ(call("acheck s\\sdft\\f 0640 2 5000"), "status 0 flags 0 cut 0 report -1")
        << "the container holds the ACL as converted";
    // Each user of the ACL named with each of its rights: past 8,700
    // characters for three.
    const std::string tcp = call("acheck s\\sdft\\f 0640 3 5000");
    ASSERT_EQ(tcp.rfind("status 0 flags 2 cut 0 report ", 0), 0u) << tcp;
    const int full = std::atoi(tcp.c_str() + tcp.rfind(' ') + 1);
    EXPECT_GT(full, 9000);
    EXPECT_EQ(p.out.find("Misprotected container error string too large"), std::string::npos);
    EXPECT_EQ(udp->call("acheck s\\sdft\\f 0640 3 5000"), "status 0 flags 2 cut 1 report 8700");
    EXPECT_TRUE(p.saw("Misprotected container error string too large for network reply, "
                      "container \"s/sdft/f\" original error string: "))
        << p.out;
    // A report that fits goes whole over UDP.
    const std::string small = udp->call("acheck s\\sdft\\f 0640 1 5000");
    EXPECT_EQ(small.rfind("status 0 flags 2 cut 0 report ", 0), 0u) << small;
    EXPECT_LT(std::atoi(small.c_str() + small.rfind(' ') + 1), 8700);
}

}  // namespace
