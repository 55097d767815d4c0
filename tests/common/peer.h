// Tests against real peers: a peer that is missing fails the test when CI
// is "true" (the CI run must have every peer) and skips it elsewhere.
#pragma once

#include <cstdlib>
#include <cstring>

namespace orvo_test {

inline bool in_ci() {
    const char *v = std::getenv("CI");
    return v && std::strcmp(v, "true") == 0;
}

}  // namespace orvo_test

// Inside a test body or SetUp: stops the test unless cond holds.
#define ORVO_REQUIRE_PEER(cond, what)                                   \
    do {                                                                \
        if (!(cond)) {                                                  \
            if (orvo_test::in_ci()) FAIL() << (what) << " is missing";  \
            GTEST_SKIP() << (what) << " is missing";                    \
        }                                                               \
    } while (0)
