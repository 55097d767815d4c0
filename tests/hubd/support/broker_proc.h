// The stand-in brokers of a broker test, the client's settings for tests
// (shorter time-outs, the clock, host names that resolve as the test
// says) and small readers of what the broker recorded.
#pragma once

#include "lib/hubd/client/hubd_int.h"
#include "tests/common/script_proc.h"

#include <sys/time.h>

#include <string>
#include <vector>

struct broker_proc {
    // Starts hubd -c with the arguments; false when it did not report its
    // port.
    bool start(const std::vector<std::string> &args, const std::vector<std::string> &env = {});
    // The process's idle connections to brokers are forgotten: the next
    // broker on the same address and port is asked afresh.
    ~broker_proc();
    std::string cmd(const std::string &line) { return proc.command(line); }
    // How often the broker was called with proc.
    unsigned calls(uint32_t proc);
    std::vector<std::string> lines(const std::string &command);
    bool reported(const std::string &prefix);
    // The report lines of the server process pid ("KIND PID ...").
    std::vector<std::string> reports_of(int pid);
    orvo_test::script_proc proc;
    int port = 0;
};

// The test clock of the event loop (and so of the broker client).
void test_clock_set(time_t seconds);
time_t test_clock_now();
void test_clock_advance(time_t seconds);

// Time-outs of tests: handles 3 s, host information 0.4 s, retries 0.1 s.
void short_times();

// Names that the tests resolve themselves: "hostN.test" is 127.0.0.1,
// "dual.test" is ::1 then 127.0.0.1, "dead.test" is 127.0.0.3; anything
// else goes to the system.  How often each was looked up.
void test_names_install();
int test_name_lookups(const std::string &name);

// Runs the event loop until its due timers have run.
void run_due_timers();
