// The rule for peer tests whose peer is missing, tried on a stand-in test
// run as a child of this binary.
#include "tests/common/peer.h"
#include "tests/common/run_cmd.h"

#include <gtest/gtest.h>

#include <string>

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

}  // namespace
