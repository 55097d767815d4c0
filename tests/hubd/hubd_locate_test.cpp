// Locations of remote names on other hosts: the broker of 127.0.0.2 turns
// its shares into local pathnames (procedure 23); a broker without that
// procedure is reported as too old, a host without a broker cannot be
// located.
#include "lib/hubd/client/tests/support/hubd_env.h"
#include "tests/hubd/support/broker_proc.h"

#include "lib/ks/fileutl.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace {

// The tests call the fileutl functions on //host/share names and check the host, the local path
// and the mount point that come back, with errno on failure. Resolving a local path depends on the
// answer of the named host's broker, while fileutl_get_location still succeeds without one and
// falls back to the share's bare name. The brokers are shared by the suite: a_ starts first
// because b_ uses its port, and the share is set on b_ once for all tests. A test that removes
// procedure 23 has to give it back.
class HubdLocate : public testing::Test {
protected:
    static void SetUpTestSuite() {
        hubd_env();
        a_ = new broker_proc;
        b_ = new broker_proc;
        ASSERT_TRUE(a_->start({}));
        ASSERT_TRUE(b_->start({"-a", "127.0.0.2", "-p", std::to_string(a_->port), "-n", "other"}));
        ASSERT_EQ(b_->cmd("localpath //127.0.0.2/vobs /export/vobs"), "ok");
        short_times();
    }
    static void TearDownTestSuite() {
        delete a_;
        delete b_;
    }
    static broker_proc *a_, *b_;
};
broker_proc *HubdLocate::a_, *HubdLocate::b_;

TEST_F(HubdLocate, AShareOfAnotherHostIsLocatedByItsBroker) {
    char host[64], local[64], copy[64];
    ASSERT_EQ(fileutl_path_locate("//127.0.0.2/vobs/a/b", host, sizeof host, local, sizeof local,
                                  copy, sizeof copy), 0);
    EXPECT_STREQ(host, "127.0.0.2");
    EXPECT_STREQ(local, "/export/vobs/a/b");
    // The third buffer receives the name as it was given; calls that do not want it pass a null
    // pointer and size 0.
    EXPECT_STREQ(copy, "//127.0.0.2/vobs/a/b");
    char out[128];
    ASSERT_EQ(fileutl_where("//127.0.0.2/vobs/a", out, sizeof out), 0);
    EXPECT_STREQ(out, "127.0.0.2:/export/vobs/a");
    char mount[64];
    ASSERT_EQ(fileutl_get_location("//127.0.0.2/vobs/a", host, sizeof host, mount, sizeof mount), 0);
    EXPECT_STREQ(host, "127.0.0.2");
    EXPECT_STREQ(mount, "//127.0.0.2/vobs/");
    // A share its broker does not know.
    errno = 0;
    // errno was cleared just before, so the EINVAL checked next comes from this call and not from
    // an earlier one.
    EXPECT_EQ(fileutl_path_locate("//127.0.0.2/other/x", host, sizeof host, local, sizeof local,
                                  nullptr, 0), -1);
    EXPECT_EQ(errno, EINVAL);
    ASSERT_EQ(fileutl_get_location("//127.0.0.2/other/x", host, sizeof host, mount, sizeof mount), 0);
    EXPECT_STREQ(host, "127.0.0.2");
    EXPECT_STREQ(mount, "/other");
}

TEST_F(HubdLocate, ABrokerWithoutTheProcedureMustBeUpdated) {
    ASSERT_EQ(b_->cmd("noproc 23"), "ok");
    char host[64], local[64], out[128];
    testing::internal::CaptureStderr();
    errno = 0;
    EXPECT_EQ(fileutl_path_locate("//127.0.0.2/vobs/a", host, sizeof host, local, sizeof local,
                                  nullptr, 0), -1);
    // errno is saved at once because the calls that follow may change it.
    int locate_errno = errno;
    EXPECT_EQ(fileutl_where("//127.0.0.2/vobs/a", out, sizeof out), -1);
    std::string err = testing::internal::GetCapturedStderr();
    // The procedure comes back before the checks, so a failed assertion cannot leave b_ without
    // it.
    ASSERT_EQ(b_->cmd("proc 23"), "ok");
    EXPECT_EQ(locate_errno, EINVAL);
    size_t first = err.find("The HUBD server on host \"127.0.0.2\" must be updated to be\n"
                            "compatible with this product version.\n");
    ASSERT_NE(first, std::string::npos) << err;
    EXPECT_NE(err.find("must be updated", first + 1), std::string::npos) << err;  // both calls
}

TEST_F(HubdLocate, AHostWithoutABrokerCannotBeLocated) {
    char host[64], local[64], mount[64];
    errno = 0;
    EXPECT_EQ(fileutl_path_locate("//127.0.0.3/vobs/a", host, sizeof host, local, sizeof local,
                                  nullptr, 0), -1);
    EXPECT_EQ(errno, EINVAL);
    // The host is filled in even though the call failed, since it is read from the name and needs
    // no broker.
    EXPECT_STREQ(host, "127.0.0.3");
    ASSERT_EQ(fileutl_get_location("//127.0.0.3/vobs/a", host, sizeof host, mount, sizeof mount), 0);
    EXPECT_STREQ(host, "127.0.0.3");
    EXPECT_STREQ(mount, "/vobs");
}

}  // namespace
