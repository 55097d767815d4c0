// Peer tests whose peer (libtirpc, rpcbind, rpcinfo) is missing: skipped on
// a developer's machine, failed under CI=true, where every peer is
// installed (scripts/setup) and a missing one is a fault of the machine.
// Tests that need root's rights (owners of other users, another uid for a
// client, mounts) keep the same rule: CI runs as root.
#pragma once

#include <string>
#include <vector>

#include <unistd.h>

namespace orvo_test {

// CI is "true".
bool peers_required();

// The text a missing peer's test reports.
std::string peer_missing_text(const std::string &why);

// The text a test that needs root reports when run by another user.
std::string root_needed_text(const std::string &why);

// Runs a line-oriented peer program with the lines on its standard input
// and returns its output lines (none when it could not run or failed).
std::vector<std::string> peer_lines(const char *peer, const std::vector<std::string> &lines);

}  // namespace orvo_test

// Ends the current test (or fixture set-up) over a missing peer.
#define ORVO_PEER_MISSING(why)                                                 \
    do {                                                                       \
        if (orvo_test::peers_required()) GTEST_FAIL() << orvo_test::peer_missing_text(why); \
        GTEST_SKIP() << orvo_test::peer_missing_text(why);                     \
    } while (0)

// Inside a test body or SetUp: stops the test unless cond holds.
#define ORVO_REQUIRE_PEER(cond, what)                                          \
    do {                                                                       \
        if (!(cond)) ORVO_PEER_MISSING(std::string(what) + " is missing");     \
    } while (0)

// Inside a test body or SetUp: stops the test unless the process runs as
// root; why says what needs root.  After it in SetUp the body is not run.
#define ORVO_NEEDS_ROOT(why)                                                   \
    do {                                                                       \
        if (geteuid() != 0) {                                                  \
            if (orvo_test::peers_required()) GTEST_FAIL() << orvo_test::root_needed_text(why); \
            GTEST_SKIP() << orvo_test::root_needed_text(why);                  \
        }                                                                      \
    } while (0)
