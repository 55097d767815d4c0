// The registry password under every trace the runtime has.  The trace
// switches are read from the environment once, the thread trace before any
// test runs, so this program sets them before anything starts and traces
// from its first line.
#include "lib/hubd/client/tests/support/hubd_env.h"
#include "tests/hubd/support/rgy_env.h"

#include "lib/ks/imsg.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Runs before every static object of the program.
__attribute__((constructor(101))) void trace_everything() {
    setenv("TRACE_VERBOSITY", "32766", 1);  // the highest level there is
    setenv("TRACE_SUBSYS", "*", 1);
    setenv("TRACE_KVTHREAD", "TRUE", 1);
}

class RgyTrace : public testing::Test {
protected:
    static void SetUpTestSuite() {
        hubd_env();
        a_ = new broker_proc;
        // The stand-in registry itself need not trace.
        ASSERT_TRUE(a_->start({"-r"}, {"TRACE_VERBOSITY=0", "TRACE_KVTHREAD=FALSE"}));
        rgy_short_times();
        rgy_names_install();
    }
    static void TearDownTestSuite() { delete a_; }
    void SetUp() override { rgy_use_hosts("host1.test", ""); }
    static broker_proc *a_;
};
broker_proc *RgyTrace::a_;

TEST_F(RgyTrace, NoTraceShowsThePassword) {
    std::string file = hubd_env().root / "hubd/rgy_password";
    std::ofstream(file) << "opensesame\n";
    chmod(file.c_str(), 0600);
    ASSERT_TRUE(imsg_should_trace("registry", 32766));

    char given[32] = "opensesame", wrong[32] = "letmein";
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    std::vector<tbs_status_t> got = {
        rgy_chk_access(RGY_DB_VOB_TAG, nullptr, "opensesame"),
        rgy_chk_access(RGY_DB_VOB_TAG, "host1.test", "letmein"),
        rgy_chk_tag_priv(nullptr, given, sizeof given),
        rgy_chk_tag_priv("host1.test", wrong, sizeof wrong),
    };
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    std::remove(file.c_str());

    EXPECT_EQ(got, (std::vector<tbs_status_t>{0, RGY_ST_DENIED, 0, RGY_ST_DENIED}));
    // The calls were traced, by the threads layer and by the messages layer.
    size_t thread_lines = 0, message_lines = 0;
    std::istringstream lines(err);
    for (std::string l; std::getline(lines, l);)
        if (l.rfind(">>> ", 0) == 0) ++(l.find(" (kvthread): ") != std::string::npos ? thread_lines : message_lines);
    EXPECT_GT(thread_lines, 0u);
    EXPECT_GT(message_lines, 0u) << err;
    for (const std::string *text : {&out, &err})
        for (const char *secret : {"opensesame", "letmein"})
            EXPECT_EQ(text->find(secret), std::string::npos) << secret;
    // The caller's own buffers keep what the caller gave.
    EXPECT_STREQ(given, "opensesame");
    EXPECT_STREQ(wrong, "letmein");
}

}  // namespace
