// The hosts of an administrative-client test process: the credential-
// mapping tests' hosts (stand-in brokers on 127.0.0.1, this machine;
// 127.0.0.2, a UNIX host with a credential-mapping service, where the
// stand-in admind registers; 127.0.0.3, a host without either), started
// once.
#pragma once

#include "tests/common/script_proc.h"
#include "tests/credmap/support/credmap_env.h"
#include "tests/hubd/support/broker_proc.h"

#include <gtest/gtest.h>

#include <string>

namespace admind_test {

inline constexpr const char *kAdminHost = credmap_test::kUnixHost;
inline constexpr const char *kBareHost = credmap_test::kBareHost;

struct server {
    orvo_test::script_proc proc;
    int port = 0;
    std::string cmd(const std::string &line) { return proc.command(line); }
    unsigned calls(uint32_t proc_number);
};

struct env {
    broker_proc &local, &admin_host, &bare_host;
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
