// A stand-in lock manager started for one test, with its script channel,
// and the database fixture of the shared-mode tests.
#pragma once

#include <gtest/gtest.h>
#include "tests/common/script_proc.h"
#include <sys/types.h>

#include <string>
#include <vector>

class warden_proc {
public:
    // Starts the warden with the arguments (after -n name -c); false when it
    // did not report its port within a few seconds.
    bool start(const std::string &name, const std::vector<std::string> &args = {});
    // Sends one script command and returns its answer line.
    std::string command(const std::string &line);
    void stop();
    ~warden_proc() { stop(); }
    int port = 0;

private:
    orvo_test::script_proc proc_;
};

// Record types of the shared fixture: sys (system) and item (no sets), one
// data file.
enum : int { SH_REC_ITEM = 10001 };
struct sh_item {
    char name[16];
    int32_t n;
};

// A temporary directory with the dictionary "s", its files initialised, the
// activity file and logs in it; the environment points there.
std::string shared_fixture_dir();
void shared_fixture_remove(const std::string &dir);

// In a forked child: runs fn and ends the process with its result (0 ok).
pid_t run_child(int (*fn)(void *), void *arg);
using orvo_test::wait_child;

// The fixture of the shared-mode tests: the database directory, a lock
// manager the test may start, and short client waits.
class SharedDbTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    std::string dir_;
    warden_proc w_;
};
