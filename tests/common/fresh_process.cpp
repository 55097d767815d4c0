#include "tests/common/fresh_process.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "tests/common/run_cmd.h"

namespace orvo_test {

namespace {

constexpr char kVar[] = "ORVO_FRESH_PROCESS_TEST";

std::string quoted(const std::string &w) {
    std::string q = "'";
    for (char c : w) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

}  // namespace

static std::string this_test() {
    const ::testing::TestInfo *t = ::testing::UnitTest::GetInstance()->current_test_info();
    return t ? std::string(t->test_suite_name()) + "." + t->name() : std::string();
}

bool is_fresh_process_of_this_test() {
    const char *mine = std::getenv(kVar);
    return mine && this_test() == mine;
}

bool ran_in_fresh_process() {
    const std::string name = this_test();
    if (name.empty() || is_fresh_process_of_this_test()) return false;
    char exe[PATH_MAX] = {};
    if (readlink("/proc/self/exe", exe, sizeof exe - 1) <= 0) {
        ADD_FAILURE() << "no path of this program";
        return true;
    }
    const std::string out =
        run_cmd("env " + quoted(std::string(kVar) + "=" + name) + " timeout 300 " + quoted(exe) +
                " --gtest_also_run_disabled_tests --gtest_filter=" + quoted(name) + " 2>&1; echo \"exit $?\"");
    if (out.find("[  SKIPPED ] 1 test") != std::string::npos && out.find("exit 0\n") != std::string::npos) {
        [&] { GTEST_SKIP() << "skipped in the new process:\n" << out; }();
        return true;
    }
    const bool passed = out.size() >= 7 && out.compare(out.size() - 7, 7, "exit 0\n") == 0 &&
                        out.find("[  PASSED  ] 1 test") != std::string::npos;
    EXPECT_TRUE(passed) << "the run in a new process:\n" << out;
    return true;
}

}  // namespace orvo_test
