// The database fixture of the shared-mode tests of the engine.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "tests/common/warden_proc.h"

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

// The fixture of the shared-mode tests: the database directory, a lock
// manager the test may start, and short client waits.
class SharedDbTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    std::string dir_;
    warden_proc w_;
};
