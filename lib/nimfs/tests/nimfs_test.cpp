// Driver control: reference-counted view-root devices, the environment
// switch that keeps every device untouched, the one message per run of
// failed opens, and commands with their traces, on an in-process device
// (and on this host, which has no driver).
#include "lib/nimfs/nimfs.h"

#include "lib/nimfs/tests/support/nimfs_fake.h"
#include "lib/tbs/tests/support/acl_env.h"

#include "lib/ks/imsg.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>

namespace {

using acl_test::capture;

const char kNotLoaded[] = "The NIMFS file system is not installed or not loaded";

struct env_var {
    explicit env_var(const char *value) {
        if (value) setenv("ORVO_NO_NIMFS", value, 1);
        else unsetenv("ORVO_NO_NIMFS");
    }
    ~env_var() { unsetenv("ORVO_NO_NIMFS"); }
};

struct nimfs_tracing {
    nimfs_tracing() {
        imsg_set_trace_subsys("nimfs");
        imsg_set_trace_verbosity(3);
    }
    ~nimfs_tracing() { imsg_set_trace_verbosity(0); }
};

TEST(Nimfs, OpensAreCountedAndTheLastCloseClosesTheDevice) {
    nimfs_fake dev;
    for (int type : {NIMFS_DYVWROOT, NIMFS_AUVWROOT}) {
        tbs_status_t st1 = -1, st2 = -1;
        nimfs_handle_t *a = nimfs_view_root_open_type(type, &st1);
        nimfs_handle_t *b = nimfs_view_root_open_type(type, &st2);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a, b);
        EXPECT_EQ(st1, 0);
        EXPECT_EQ(st2, 0);
        EXPECT_EQ(a->type, type);
        EXPECT_EQ(dev.opens[type], 1);
        EXPECT_EQ(nimfs_view_root_close_type(type, a), 0);
        EXPECT_TRUE(dev.is_open(type)) << "one reference is left";
        EXPECT_EQ(nimfs_view_root_close_type(type, b), 0);
        EXPECT_FALSE(dev.is_open(type));
        EXPECT_EQ(dev.closes[type], 1);
    }
    // Type 0 through the short names.
    tbs_status_t st;
    nimfs_handle_t *h = nimfs_view_root_open(&st);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->type, NIMFS_DYVWROOT);
    EXPECT_EQ(nimfs_view_root_close(h), 0);
    EXPECT_EQ(dev.closes[0], 2);
}

TEST(Nimfs, ClosingTheOtherTypesRecordIsRefused) {
    nimfs_fake dev;
    tbs_status_t st;
    nimfs_handle_t *h = nimfs_view_root_open_type(NIMFS_DYVWROOT, &st);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(nimfs_view_root_close_type(NIMFS_AUVWROOT, h), 1072);
    EXPECT_EQ(nimfs_view_root_close_type(7, h), 1072);
    EXPECT_TRUE(dev.is_open(NIMFS_DYVWROOT));
    EXPECT_EQ(nimfs_view_root_close_any(h), 0);
    EXPECT_FALSE(dev.is_open(NIMFS_DYVWROOT));
}

TEST(Nimfs, OnlyTrueInCapitalsKeepsTheDevicesUntouched) {
    struct row {
        const char *value;
        bool opens;
    } rows[] = {{"TRUE", false}, {"true", true}, {"TRUE ", true}, {"1", true}, {nullptr, true}};
    for (const row &c : rows) {
        nimfs_fake dev;
        env_var e(c.value);
        tbs_status_t st = -1;
        nimfs_handle_t *h = nimfs_view_root_open_any(&st, 1);
        EXPECT_EQ(h != nullptr, c.opens) << (c.value ? c.value : "(unset)");
        EXPECT_EQ(st, c.opens ? 0 : 1003);
        EXPECT_EQ(dev.opens[0] + dev.opens[1], c.opens ? 1 : 0);
        if (h) nimfs_view_root_close_any(h);
    }
}

// Ends any run of failures that earlier opens began.
void end_runs() {
    tbs_status_t st;
    for (int type : {0, 1}) nimfs_view_root_close_any(nimfs_view_root_open_no_inherit_type(type, &st));
}

TEST(Nimfs, SilentOpenPrintsOnTheFirstFailureOfARunOnly) {
    nimfs_fake dev;
    end_runs();
    dev.present[0] = false;
    tbs_status_t st;
    auto failures_printed = [&](int silent) {
        capture c;
        EXPECT_EQ(nimfs_view_root_open_sil(&st, silent), nullptr);
        EXPECT_EQ(st, 1003);
        return c.has(kNotLoaded);
    };
    EXPECT_TRUE(failures_printed(0));
    EXPECT_FALSE(failures_printed(0)) << "the same run of failures";
    dev.present[0] = true;
    nimfs_handle_t *h = nimfs_view_root_open_sil(&st, 0);
    ASSERT_NE(h, nullptr);
    nimfs_view_root_close(h);
    dev.present[0] = false;
    EXPECT_FALSE(failures_printed(1)) << "silent";
    EXPECT_FALSE(failures_printed(0)) << "the run began with the silent open";
    dev.present[0] = true;
    nimfs_view_root_close(nimfs_view_root_open_sil(&st, 0));
    dev.present[0] = false;
    EXPECT_TRUE(failures_printed(0)) << "a new run after a success";
}

TEST(Nimfs, AnyTypeOpenTriesBothAndPrintsWhenNeitherOpens) {
    nimfs_fake dev;
    end_runs();
    dev.present[0] = false;
    tbs_status_t st;
    int closes = dev.closes[1];
    nimfs_handle_t *h = nimfs_view_root_open_any(&st, 0);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->type, NIMFS_AUVWROOT);
    EXPECT_EQ(nimfs_view_root_close_any(h), 0);
    EXPECT_EQ(dev.closes[1], closes + 1);
    dev.present[1] = false;
    {
        capture c;
        EXPECT_EQ(nimfs_view_root_open_any(&st, 0), nullptr);
        EXPECT_TRUE(c.has(kNotLoaded));
    }
    {
        capture c;
        EXPECT_EQ(nimfs_view_root_open_any(&st, 0), nullptr);
        EXPECT_FALSE(c.has(kNotLoaded)) << "neither has just failed for the first time";
    }
}

TEST(Nimfs, ThisHostHasNoDriver) {
    tbs_status_t st = -1;
    EXPECT_EQ(nimfs_view_root_open_no_inherit(&st), nullptr);
    EXPECT_EQ(st, 1003);
    EXPECT_EQ(nimfs_view_root_open_type(NIMFS_AUVWROOT, &st), nullptr);
    EXPECT_EQ(st, 1003);
    EXPECT_EQ(nimfs_view_root_open_type(2, &st), nullptr);
    EXPECT_EQ(st, 1003);
}

TEST(Nimfs, CommandsAreTracedAndSentWhateverTheirNumber) {
    nimfs_fake dev;
    tbs_status_t st;
    nimfs_handle_t *h = nimfs_view_root_open(&st);
    ASSERT_NE(h, nullptr);
    nimfs_tracing t;
    struct row {
        int cmd;
        const char *name;
    } rows[] = {{0, "(invalid)"}, {1, "GET_VIEWINFO"}, {55, "(RETIRED)"}, {65, "LPC_MESSAGE"}, {66, "(invalid)"}};
    for (const row &c : rows) {
        capture cap;
        int err = -1;
        tbs_status_t status = 0;
        nimfs_cmd(h, &err, &status, c.cmd, 0, nullptr, nullptr, 0);
        EXPECT_EQ(err, 0);
        EXPECT_TRUE(cap.has(std::string("cmd=") + c.name + " (" + std::to_string(c.cmd) + "), pname=((null), (null))"))
            << cap.out << cap.err;
        ASSERT_FALSE(dev.commands.empty());
        EXPECT_EQ(dev.commands.back(), uint32_t(c.cmd));
    }
    // Pathnames appear by their lengths.
    char a[] = "/vobs/x", b[] = "/vobs/yy";
    nimfs_pname_t p[2] = {{a, 5, sizeof a}, {b, 0, sizeof b}};
    capture cap;
    int err;
    nimfs_cmd(h, &err, &st, 3, 0, p, nullptr, 0);
    EXPECT_TRUE(cap.has("pname=(/vobs, (null))")) << cap.out << cap.err;
    nimfs_view_root_close(h);
}

TEST(Nimfs, AFailedDeviceCallNeverReadsAsSuccess) {
    nimfs_fake dev;
    dev.control_errno = EIO;
    tbs_status_t st;
    nimfs_handle_t *h = nimfs_view_root_open(&st);
    ASSERT_NE(h, nullptr);
    int err = 0;
    tbs_status_t status = 0;
    EXPECT_NE(nimfs_cmd(h, &err, &status, 31, 0, nullptr, nullptr, 0), 0);
    EXPECT_EQ(err, EIO);
    EXPECT_NE(status, 0);
    // A caller's block goes as it is; the answer comes back in it.
    dev.control_errno = 0;
    char buf[64] = {};
    nimfs_vxsuffix_args_t args{buf, 0, sizeof buf};
    nimfs_mcb_t mcb{};
    mcb.cmd = NIMFS_CMD_GET_VXSUFFIX;
    mcb.arg = &args;
    mcb.arg_size = sizeof args;
    mcb.status = 99;
    nimfs_mcb_cmd(h, &mcb, &err);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(mcb.status, 0);
    EXPECT_STREQ(buf, "@@");
    nimfs_view_root_close(h);
}

TEST(Nimfs, MessageTable) {
    const imsg_msg_table_t *t = _nimfs_nimfs_msg_table_adr();
    EXPECT_STREQ(t->library, "nimfs_lib");
    EXPECT_STREQ(t->subsystem, "nimfs");
    EXPECT_EQ(t->set, 1);
    ASSERT_EQ(t->count, 6);
    EXPECT_EQ(t->ids[0], 1);
    EXPECT_EQ(t->ids[5], 6);
    EXPECT_STREQ(t->formats[5], "nimfs_mcb_cmd called; cmd=%s (%d), pname=%s\n");
}

}  // namespace
