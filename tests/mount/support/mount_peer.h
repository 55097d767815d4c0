// The rpcgen-built MOUNT server as a peer process of the tests.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace mount_test {

// Whether the peer program was built and loopback rpcbind answers; *why
// says what is missing.
bool peer_available(std::string *why);

// A program number of this test process's own (MOUNT v1 served there).
uint32_t private_program();

// The peer serving prog (0: 100005) with exports such as "/a=g1,g2".
class server {
public:
    server(uint32_t prog, const std::vector<std::string> &exports);
    ~server();
    server(const server &) = delete;
    server &operator=(const server &) = delete;
    bool ready() const { return pid_ > 0 && ready_; }

private:
    pid_t pid_ = -1;
    bool ready_ = false;
};

// Holds program 100005 for this process: tests that serve it, whichever
// user runs them, run one at a time (a lock not taken fails the test).
class program_lock {
public:
    program_lock();
    ~program_lock();

private:
    int fd_;
};

}  // namespace mount_test
