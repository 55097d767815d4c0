// The host of a credential-mapping test process: the broker tests' host
// root with an account directory (CORP\joe in twenty groups), stand-in
// brokers on 127.0.0.1 (this machine), 127.0.0.2 (a UNIX host with a
// credential-mapping service), 127.0.0.3 (a host without one) and 127.0.0.4
// (a Windows host of another domain), short time-outs and names that the
// tests resolve themselves.
#pragma once

#include "tests/common/script_proc.h"
#include "tests/hubd/support/broker_proc.h"

#include "lib/ks/credutl.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace credmap_test {

// The local accounts' domain SIDs.
inline constexpr const char *kCorp = "S-1-5-21-10-20-30";
inline constexpr int kGroups = 20;
// Groups the remote service does not know (1-based numbers of gNN).
inline constexpr int kUnknownGroups[] = {3, 11};
// Remote ids: joe 5001, "Domain Users" 6000, gNN 6000 + NN.
inline constexpr int kJoeUid = 5001, kUsersGid = 6000;

struct service {
    orvo_test::script_proc proc;
    int port = 0;
    std::string cmd(const std::string &line) { return proc.command(line); }
    unsigned calls(uint32_t proc_number);
    unsigned all_calls();
};

struct env {
    broker_proc local, unix_host, bare_host, windows_host;
    service credmapd;
    std::string accounts_file;
};

// Starts everything once per process; false when a peer did not start.
bool start();
env &the();

// Names: "<anything>.two.test" is 127.0.0.2, "<anything>.four.test" is
// 127.0.0.4.
inline constexpr const char *kUnixHost = "127.0.0.2";
inline constexpr const char *kBareHost = "127.0.0.3";
inline constexpr const char *kWindowsHost = "127.0.0.4";

// The tests of a suite share the host: the suite starts it once.
class fixture : public testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(start()); }
    service &svc() { return the().credmapd; }
};

credutl_sid_t sid(const std::string &text);
std::string text(const credutl_sid_t &sid);
credutl_sid_t corp(int rid);
credutl_sid_t unix_uid(int id);
credutl_sid_t unix_gid(int id);
// The process's own SID credentials.
credutl_sid_credentials_t own();

}  // namespace credmap_test
