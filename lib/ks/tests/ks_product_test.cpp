/*
 * Runs small scenarios in child processes and compares what they print, their exit status and
 * their error output with the expected text. A test prepares registry parameters and files under a
 * temporary host root, then starts the child with the same root in ORVO_HOST_ROOT, so the
 * preparation has to come first. A new process per run matters because the initialisation result
 * and the mode flags are kept for the life of a process.
 */
#include "lib/ks/ks_product.h"

#include "lib/ks/ntregy.h"
#include "lib/ks/sysutl.h"
#include "lib/ks/tests/support/child_run.h"

#include "tests/common/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

CHILD_SCENARIO(init_twice) {
    // Set before the first init, so the printed mask shows whether 027 is still reported after
    // both calls.
    umask(027);
    int first = ks_system_init();
    int second = ks_system_init();
    mode_t m = 0;
    sysutl_get_umask(&m);
    printf("%d %d %03o\n", first, second, static_cast<unsigned>(m));
}

CHILD_SCENARIO(init_only) { printf("%d\n", ks_system_init()); }

CHILD_SCENARIO(hostdata) {
    char buf[1024];
    // The buffer is reused, so each path is printed before the next call overwrites it. Null names
    // give the bare directory; two names are appended as /a/b.
    printf("%s\n", ks_hostdata_dir(buf, nullptr, nullptr));
    printf("%s\n", ks_host_config_dir(buf, "alternate_hostnames"));
    printf("%s\n", ks_hostdata_dir(buf, "a", "b"));
}

CHILD_SCENARIO(product_dirs) {
    char buf[1024];
    printf("%s\n", ks_product_dir(buf, nullptr));
    printf("%s\n", ks_product_tool_dir(buf, "korvask"));
    printf("%s\n", ks_product_tool_dir_quoted(buf, "korvask"));
    // A null result selects the fixed text, because buf may still hold the quoted path from the
    // call above.
    printf("%s\n", ks_pxo_product_dir(buf, "x") ? buf : "(none)");
}

CHILD_SCENARIO(flags) {
    // Both flags are read before the setter runs, so that a cached value would show up as
    // unchanged in the second read.
    printf("%d %d", ks_web_gui(), ks_no_bold());
    int rc = ks_set_web_gui(1);
    const char *env = getenv("ORVO_WEB_GUI");
    printf(" %d %d %s\n", rc, ks_web_gui(), env ? env : "(unset)");
}

CHILD_SCENARIO(connected) {
    // Separate printf calls fix the order. As arguments of one call, the reads and the setter
    // could be evaluated in any order.
    printf("%d", ks_connected());
    printf(" %u", ks_set_connected(0));
    printf(" %d\n", ks_connected());
}

// The member dir has to stay declared before root: members are initialised in declaration order
// and root is taken from dir.
class KsProduct : public ::testing::Test {
protected:
    orvo_test::host_root dir{"ksprod"};
    std::string root = dir.path();
    void TearDown() override { unsetenv("ORVO_HOST_ROOT"); }
    // The list is taken by value, so adding the root here leaves the caller's variables untouched.
    child_result run(const char *name, std::vector<std::string> env = {}) {
        env.push_back("ORVO_HOST_ROOT=" + root);
        return child_run(name, env);
    }
};

TEST_F(KsProduct, SecondInitReturnsZeroAndKeepsTheMask) {
    child_result r = run("init_twice");
    EXPECT_EQ(r.status, 0);
    // The first init answers 1, the repeated one 0, and the mask is the 027 that the scenario set.
    EXPECT_EQ(r.out, "1 0 027\n");
}

// The product group comes from the account directory: the warning appears
// only when the directory has no group of the configured name.
TEST_F(KsProduct, ProductGroupWarningOnlyWhenTheGroupIsMissing) {
    std::string accounts = root + "/accounts";
    FILE *f = fopen(accounts.c_str(), "w");
    ASSERT_NE(f, nullptr);
    // Both korvel, the default name, and builders exist as groups here, so the first three rows
    // find theirs. Nothing defines nosuch.
    fputs("account-domain|HOST|S-1-5-21-1-2-3\n"
          "account|group|HOST|korvel|S-1-5-21-1-2-3-2000|\n"
          "account|group|HOST|builders|S-1-5-21-1-2-3-2001|\n"
          "account|user|HOST|bob|S-1-5-21-1-2-3-1002|513|Bob||\n"
          "token|HOST\\bob\n",
          f);
    fclose(f);
    struct row {
        const char *group;  // KorvelGroupName, null: not set
        const char *missing;  // the name in the warning, null: no warning
    } rows[] = {
        {nullptr, nullptr}, {"builders", nullptr}, {"HOST\\builders", nullptr},
        {"nosuch", "nosuch"},
    };
    for (const row &w : rows) {
        // The result of the delete goes unchecked, since in the first row there is no parameter to
        // remove yet.
        if (w.group)
            ASSERT_EQ(ntregy_set_param(NTREGY_KORVEL_GROUP_NAME, w.group, nullptr), 0u);
        else
            ntregy_del_param(NTREGY_KORVEL_GROUP_NAME, nullptr);
        child_result r = run("init_only", {"ORVO_ACCOUNTS_FILE=" + accounts});
        EXPECT_EQ(r.status, 0) << r.err;
        // Init succeeds in the warning row too: a missing group costs a message, not the start.
        EXPECT_EQ(r.out, "1\n");
        if (w.missing)
            EXPECT_NE(r.err.find(std::string("Can not find a group named \"") + w.missing + "\"."),
                      std::string::npos)
                << r.err;
        else
            EXPECT_EQ(r.err.find("Can not find a group"), std::string::npos) << r.err;
    }
    // An account directory without the default group warns about "korvel".
    ntregy_del_param(NTREGY_KORVEL_GROUP_NAME, nullptr);
    // Mode "w" truncates the file, so the group records are gone and just the domain line remains.
    f = fopen(accounts.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs("account-domain|HOST|S-1-5-21-1-2-3\n", f);
    fclose(f);
    child_result r = run("init_only", {"ORVO_ACCOUNTS_FILE=" + accounts});
    EXPECT_NE(r.err.find("Can not find a group named \"korvel\"."), std::string::npos) << r.err;
}

TEST_F(KsProduct, HostDataDirectoryAndConfiguration) {
    std::string data = root + "/data";
    ASSERT_EQ(mkdir(data.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((data + "/var").c_str(), 0700), 0);
    ASSERT_EQ(ntregy_set_param(NTREGY_HOST_DATA, data.c_str(), nullptr), 0u);
    // The product home points somewhere else on purpose, to show that HostData wins when both are
    // set.
    ASSERT_EQ(ntregy_set_param(NTREGY_PRODUCT_HOME, "/elsewhere", nullptr), 0u);
    child_result r = run("hostdata");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, data + "/var\n" + data + "/var/config/alternate_hostnames\n" + data +
                         "/var/a/b\n");

    // Without HostData: the product directory's var.
    ASSERT_EQ(ntregy_del_param(NTREGY_HOST_DATA, nullptr), 0u);
    ASSERT_EQ(ntregy_set_param(NTREGY_PRODUCT_HOME, data.c_str(), nullptr), 0u);
    r = run("hostdata");
    // The 5 is the length of "/var" plus the newline, so just the first printed line is compared.
    EXPECT_EQ(r.out.substr(0, data.size() + 5), data + "/var\n");
}

TEST_F(KsProduct, MissingVarDirectoryEndsTheProgramAfterTwoMessages) {
    std::string data = root + "/novar";
    ASSERT_EQ(mkdir(data.c_str(), 0700), 0);
    // The directory itself exists but has no var below it, which is the case that ends the child.
    ASSERT_EQ(ntregy_set_param(NTREGY_HOST_DATA, data.c_str(), nullptr), 0u);
    child_result r = run("hostdata");
    EXPECT_EQ(r.status, 2);
    // The program ends inside the first ks_hostdata_dir call, before the scenario prints a line.
    EXPECT_EQ(r.out, "");
    size_t a = r.err.find("This product is not installed correctly.");
    size_t b = r.err.find("Can't find host data directory, tried: \"" + data + "/var\".");
    EXPECT_NE(a, std::string::npos) << r.err;
    EXPECT_NE(b, std::string::npos) << r.err;
    EXPECT_LT(a, b);
}

TEST_F(KsProduct, ProductDirectoriesOfABuildTree) {
    char self[1024];
    // readlink writes no terminator, so one byte is kept free for it.
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = '\0';
    std::string home(self);
    // The first cut drops the file name and the second the directory holding it: /b/bin/t becomes
    // /b/bin, then /b.
    home.resize(home.rfind('/'));
    home.resize(home.rfind('/'));
    child_result r = run("product_dirs");
    EXPECT_EQ(r.out, home + "\n" + home + "/bin/korvask\n\"" + home + "/bin/korvask\"\n(none)\n");

    ASSERT_EQ(ntregy_set_param(NTREGY_PRODUCT_HOME, "/opt/orvo", nullptr), 0u);
    r = run("product_dirs");
    // "/opt/orvo" and its newline are 10 characters.
    EXPECT_EQ(r.out.substr(0, 10), "/opt/orvo\n");
}

TEST_F(KsProduct, ModeFlagValuesAndSetterReachOnlyChildren) {
    struct row {
        const char *value;
        const char *want;
    } rows[] = {
        {"0", "0"}, {"00", "0"}, {"x", "1"}, {"12", "1"}, {"", "0"}, {"TRUE", "1"},
    };
    // Only the first printed character counts here, the first ks_web_gui result. Zeros and the
    // empty string mean off, while text that is no number, such as x, means on.
    for (auto &r : rows) {
        child_result c = run("flags", {std::string("ORVO_WEB_GUI=") + r.value});
        EXPECT_EQ(c.out.substr(0, 1), r.want) << "ORVO_WEB_GUI=" << r.value;
    }
    // Unset: off; then the setter changes the environment, not the cached flag.
    child_result c = run("flags", {"ORVO_NO_BOLD="});
    // In order: web GUI off, no-bold on although its variable is empty, setter result 0, web GUI
    // still off from the cached value, and 1 now in the environment.
    EXPECT_EQ(c.out, "0 1 0 0 1\n");
}

TEST_F(KsProduct, ConnectedWhenNeverWritten) {
    child_result r = run("connected");
    // Without an earlier write the state reads 1. The setter answers 0 and the next read gives the
    // 0 just written.
    EXPECT_EQ(r.out, "1 0 0\n");
}

}  // namespace
