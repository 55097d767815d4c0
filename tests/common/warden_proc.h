// A stand-in lock manager started by a test, with its script channel, and
// the child-process helpers of the cross-process tests.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "tests/common/script_proc.h"

class warden_proc {
public:
    // Starts the warden with the arguments (after -n name -c); false when it
    // did not report its port within a few seconds.  Its rendezvous is made
    // under the ORVO_HOST_ROOT of the test.
    bool start(const std::string &name, const std::vector<std::string> &args = {});
    // Sends one script command and returns its answer line.
    std::string command(const std::string &line);
    void stop();
    bool running() const { return proc_.pid() > 0; }
    pid_t pid() const { return proc_.pid(); }
    ~warden_proc() { stop(); }
    int port = 0;

private:
    orvo_test::script_proc proc_;
};

// In a forked child: runs fn and ends the process with its result (0 ok).
pid_t run_child(int (*fn)(void *), void *arg);
// The exit status of a child (-signal when killed), waiting at most ms.
using orvo_test::wait_child;
