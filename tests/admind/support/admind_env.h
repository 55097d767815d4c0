// The hosts of an administrative-client test process: stand-in brokers on
// 127.0.0.1 (this machine), 127.0.0.2 (a host with the stand-in admind
// registered) and 127.0.0.3 (a host without one), started once.
#pragma once

#include "tests/common/script_proc.h"
#include "tests/hubd/support/broker_proc.h"

#include <gtest/gtest.h>

#include <string>

namespace admind_test {

inline constexpr const char *kAdminHost = "127.0.0.2";
inline constexpr const char *kBareHost = "127.0.0.3";

struct server {
    orvo_test::script_proc proc;
    int port = 0;
    std::string cmd(const std::string &line) { return proc.command(line); }
    unsigned calls(uint32_t proc_number);
};

struct env {
    broker_proc local, admin_host, bare_host;
    server admind;
};

// Starts everything once per process; false when a peer did not start.
bool start();
env &the();

class fixture : public testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(start()); }
    server &admind() { return the().admind; }
};

}  // namespace admind_test
