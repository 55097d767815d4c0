// The rule for peer tests whose peer is missing and for tests that need
// root, tried on stand-in tests run as children of this binary.
#include "tests/common/peer.h"
#include "tests/common/run_cmd.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

// Stands for a peer test that finds its peer missing; run only below.
TEST(PeerRule, DISABLED_PeerIsMissing) { ORVO_PEER_MISSING("the stand-in peer"); }

TEST(PeerRule, MissingPeerFailsUnderCiAndSkipsElsewhere) {
    const struct {
        const char *ci;  // null: unset
        bool fails;
    } cases[] = {{"true", true}, {nullptr, false}, {"false", false}, {"", false}};
    const std::string self = "/proc/" + std::to_string(getpid()) + "/exe";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.ci ? c.ci : "(unset)");
        std::string env = c.ci ? std::string("CI='") + c.ci + "'" : "-u CI";
        std::string out = orvo_test::run_cmd("env " + env + " '" + self +
                                             "' --gtest_also_run_disabled_tests"
                                             " --gtest_filter=PeerRule.DISABLED_PeerIsMissing;"
                                             " echo \"exit $?\"");
        EXPECT_NE(out.find("peer missing: the stand-in peer"), std::string::npos) << out;
        EXPECT_NE(out.find(c.fails ? "exit 1" : "exit 0"), std::string::npos) << out;
        EXPECT_EQ(out.find("[  SKIPPED ]") != std::string::npos, !c.fails) << out;
    }
}

// Stand for tests that need root, in the body and in a fixture's SetUp;
// run only below.
TEST(PeerRule, DISABLED_NeedsRoot) {
    ORVO_NEEDS_ROOT("the stand-in's owners");
    std::puts("the root part ran");
}

class PeerRuleRoot : public testing::Test {
protected:
    void SetUp() override { ORVO_NEEDS_ROOT("the stand-in's owners"); }
};

TEST_F(PeerRuleRoot, DISABLED_NeedsRoot) { std::puts("the root part ran"); }

TEST(PeerRule, ATestThatNeedsRootRunsForRootSkipsForOthersAndFailsUnderCi) {
    char exe[PATH_MAX] = {};
    ASSERT_GT(readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
    // Root runs the stand-ins once as itself and once as nobody.
    std::vector<std::string> users = {""};
    if (geteuid() == 0) {
        ORVO_REQUIRE_PEER(!orvo_test::run_cmd("command -v setpriv").empty(), "setpriv");
        users.push_back("setpriv --reuid=65534 --regid=65534 --clear-groups ");
    }
    for (const std::string &as : users) {
        const bool root = geteuid() == 0 && as.empty();
        for (const char *stand_in : {"PeerRule.DISABLED_NeedsRoot", "PeerRuleRoot.DISABLED_NeedsRoot"}) {
            for (bool ci : {true, false}) {
                SCOPED_TRACE(std::string(stand_in) + (ci ? " CI=true " : " no CI ") + as);
                std::string out = orvo_test::run_cmd(as + "env " + (ci ? "CI=true" : "-u CI") + " '" + exe +
                                                     "' --gtest_also_run_disabled_tests --gtest_filter=" +
                                                     stand_in + "; echo \"exit $?\"");
                EXPECT_EQ(out.find("the root part ran") != std::string::npos, root) << out;
                EXPECT_EQ(out.find("needs root: the stand-in's owners") != std::string::npos, !root) << out;
                EXPECT_EQ(out.find("[  SKIPPED ]") != std::string::npos, !root && !ci) << out;
                EXPECT_NE(out.find(!root && ci ? "exit 1" : "exit 0"), std::string::npos) << out;
            }
        }
    }
}

}  // namespace
