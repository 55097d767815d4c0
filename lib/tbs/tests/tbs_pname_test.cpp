// Version-extended pathnames, derived-object names and view roots: the
// forms built and taken apart with the default suffix, the suffix and
// view roots that an in-process driver device answers, the driver
// parameter in the driver's absence, and the workstation flags.
#include "lib/tbs/tbs_pname.h"

#include "lib/nimfs/tests/support/nimfs_fake.h"
#include "lib/tbs/tests/support/host_root.h"

#include "lib/ks/date.h"
#include "lib/ks/ntregy.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>

namespace {

// Every test computes the values anew; this host has no driver.
class TbsPname : public ::testing::Test {
  protected:
    void SetUp() override {
        tbs_test_host_root();
        unsetenv("ORVO_NO_WS");
        tbs_pname_forget();
    }
    void TearDown() override {
        unsetenv("ORVO_NO_WS");
        tbs_pname_forget();
    }
    char buf[TBS_PNAME_BUF_SIZE];
};

TEST_F(TbsPname, VersionExtendedNames) {
    struct row {
        const char *pname, *ext, *want;
    } rows[] = {
        {"foo.txt", nullptr, "foo.txt@@"},
        {nullptr, nullptr, "@@"},
        {"a/b.c", "/main/3", "a/b.c@@/main/3"},
        {"", "", "@@"},
    };
    for (const row &c : rows) {
        EXPECT_EQ(tbs_version_ext_pname(buf, c.pname, c.ext), 0);
        EXPECT_STREQ(buf, c.want);
    }
    std::string long_name(1022, 'n');
    EXPECT_EQ(tbs_version_ext_pname(buf, long_name.c_str(), nullptr), 1001) << "1024 bytes with the end";
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(tbs_version_ext_pname(buf, long_name.substr(1).c_str(), nullptr), 0);
}

TEST_F(TbsPname, VersionPrefixedNames) {
    struct row {
        std::string pname;
        const char *ext;
        tbs_status_t st;
        const char *want;
    } rows[] = {
        {"dir/file.txt", nullptr, 0, "dir/^@@/file.txt"},
        {"file.txt", nullptr, 0, "^@@/file.txt"},
        {"", nullptr, 0, "^@@"},
        {"/file", nullptr, 0, "/^@@/file"},
        {"a/b/", nullptr, 0, "a/^@@/b"},
        {"d/f", ".keep", 0, "d/^@@/f.keep"},
        {"d/" + std::string(255, 'l'), nullptr, 0, nullptr},
        {"d/" + std::string(256, 'l'), nullptr, 1001, ""},
    };
    for (const row &c : rows) {
        EXPECT_EQ(tbs_version_prefix_pname(buf, c.pname.c_str(), c.ext), c.st) << c.pname;
        if (c.want) {
            EXPECT_STREQ(buf, c.want) << c.pname;
        }
    }
    EXPECT_EQ(tbs_version_prefix_pname(buf, nullptr, nullptr), 0);
    EXPECT_STREQ(buf, "^@@");
}

TEST_F(TbsPname, SuffixInTheNameOrAnAncestor) {
    struct row {
        std::string pname;
        int found, index;
    } rows[] = {
        {"a@@/main/3", 1, 1},
        {"a/b", 0, -1},
        {"x@@", 1, 1},
        {"/vobs/src/f.c@@/main/br/4", 1, 13},
        {"@@", 1, 0},
        {"a@/b", 0, -1},
        {"a@@b/c", 0, -1},
        {"/", 0, -1},
        {std::string(1000, 'p') + "@@/x", 1, 1000},
        {std::string(1024, 'p') + "@@", 0, -1},
    };
    for (const row &c : rows) {
        int index = -1;
        EXPECT_EQ(tbs_pname_contains_version_suffix_at_index(c.pname.c_str(), &index), c.found) << c.pname;
        EXPECT_EQ(index, c.index) << c.pname;
        EXPECT_EQ(tbs_pname_contains_version_suffix(c.pname.c_str()), c.found) << c.pname;
    }
}

TEST_F(TbsPname, StripCutsOnlyATrailingSuffix) {
    struct row {
        const char *in, *out;
    } rows[] = {{"x@@", "x"}, {"x@", "x@"}, {"x@@y", "x@@y"}, {"@@", ""}, {"", ""}, {"x@@@@", "x@@"}};
    for (const row &c : rows) {
        std::string s = c.in;
        tbs_strip_ver_ext_chars(s.data());
        EXPECT_STREQ(s.c_str(), c.out) << c.in;
    }
    tbs_strip_ver_ext_chars(nullptr);
}

TEST_F(TbsPname, DerivedObjectNames) {
    struct row {
        const char *pname;
        tbs_status_t st;
        int pos;
        unsigned long number;
    } rows[] = {
        {"hello.x@@t.12345", 0, 7, 12345},
        {"x@@id", 1001, -1, 0},
        {"x@@a/b.3", 1001, -1, 0},
        {"x@@a\\b.3", 1001, -1, 0},
        {"x@@t.", 1001, -1, 0},
        {"x@@t.12a", 1001, -1, 0},
        {"plain.7", 1001, -1, 0},
        {"a@@b@@12-Mar.09.40", 0, 4, 40},
    };
    for (const row &c : rows) {
        int pos = -1;
        unsigned long number = 0;
        EXPECT_EQ(tbs_decode_do_pname(c.pname, &pos, &number), c.st) << c.pname;
        EXPECT_EQ(pos, c.pos) << c.pname;
        EXPECT_EQ(number, c.number) << c.pname;
    }
    EXPECT_EQ(tbs_decode_do_pname("hello.x@@t.12345", nullptr, nullptr), 0);
}

TEST_F(TbsPname, DerivedObjectIdStrings) {
    tbs_fstat_db_t st{};
    st.times[2].tv_sec = 1000000000;
    std::string date = date_fmt_token_short_date_time(1000000000);
    EXPECT_EQ(tbs_format_do_idstr(buf, 1, st, 42), 0);
    EXPECT_EQ(buf, date + ".42");
    st.times[2].tv_sec = -5;
    EXPECT_EQ(tbs_format_do_idstr(buf, 1, st, 42), 1001);
}

TEST_F(TbsPname, WithoutADriver) {
    EXPECT_EQ(tbs_nimfs_ws_flags(), TBS_NIMFS_WS_NO_DRIVER);
    EXPECT_EQ(tbs_nimfs_ws_dyn_flags(), TBS_NIMFS_WS_NO_DYNAMIC_VIEWS);
    EXPECT_EQ(tbs_view_root(buf, "x"), 0);
    EXPECT_STREQ(buf, "/x");
    EXPECT_EQ(tbs_view_root(buf, nullptr), 1001);
    EXPECT_EQ(tbs_view_root_type(1, buf, ""), 1001);
}

TEST_F(TbsPname, WithoutADriverTheParameterGivesTheSuffix) {
    ASSERT_EQ(ntregy_set_nimfs_param(NTREGY_NIMFS_HISTORYMODESUFFIX, "#v", nullptr), 0u);
    EXPECT_EQ(tbs_version_ext_pname(buf, "f", nullptr), 0);
    EXPECT_STREQ(buf, "f#v");
    EXPECT_EQ(tbs_version_prefix_pname(buf, "d/f", nullptr), 0);
    EXPECT_STREQ(buf, "d/^#v/f");
    ntregy_del_nimfs_param(NTREGY_NIMFS_HISTORYMODESUFFIX);
    tbs_pname_forget();
    EXPECT_EQ(tbs_version_ext_pname(buf, "f", nullptr), 0);
    EXPECT_STREQ(buf, "f@@");
}

TEST_F(TbsPname, TheDriverGivesSuffixAndViewRoots) {
    nimfs_fake dev;
    dev.suffix = "++";
    EXPECT_EQ(tbs_nimfs_ws_flags(), 0u);
    EXPECT_EQ(tbs_nimfs_ws_dyn_flags(), 0u);
    EXPECT_EQ(tbs_version_ext_pname(buf, "f", nullptr), 0);
    EXPECT_STREQ(buf, "f++");
    EXPECT_EQ(tbs_version_prefix_pname(buf, "d/f", nullptr), 0);
    EXPECT_STREQ(buf, "d/^++/f");
    EXPECT_EQ(tbs_view_root(buf, nullptr), 0);
    EXPECT_STREQ(buf, "/view");
    EXPECT_EQ(tbs_view_root(buf, "tag"), 0);
    EXPECT_STREQ(buf, "/view/tag");
    EXPECT_EQ(tbs_view_root_type(NIMFS_AUVWROOT, buf, nullptr), 0);
    EXPECT_STREQ(buf, "/aview");
    EXPECT_FALSE(dev.is_open(0) || dev.is_open(1)) << "every device is closed again";
    // Kept: the driver is asked once.
    size_t sent = dev.commands.size();
    tbs_version_ext_pname(buf, "g", nullptr);
    tbs_view_root(buf, nullptr);
    EXPECT_EQ(dev.commands.size(), sent);
}

TEST_F(TbsPname, ViewRootQueriesThatFailAreAskedAgain) {
    nimfs_fake dev;
    dev.present[1] = false;
    EXPECT_EQ(tbs_nimfs_ws_flags(), 0u) << "one device is enough";
    EXPECT_EQ(tbs_view_root_type(NIMFS_AUVWROOT, buf, nullptr), 1003);
    dev.control_errno = EIO;
    EXPECT_EQ(tbs_view_root(buf, nullptr), 1002);
    dev.control_errno = 0;
    dev.present[1] = true;
    EXPECT_EQ(tbs_view_root(buf, nullptr), 0);
    EXPECT_STREQ(buf, "/view");
    EXPECT_EQ(tbs_view_root_type(NIMFS_AUVWROOT, buf, "x"), 0);
    EXPECT_STREQ(buf, "/aview/x");
}

TEST_F(TbsPname, DriverSuffixFallsBackWhenTheDriverDoesNotAnswer) {
    nimfs_fake dev;
    dev.control_errno = EIO;
    EXPECT_EQ(tbs_version_ext_pname(buf, "f", nullptr), 0);
    EXPECT_STREQ(buf, "f@@");
}

TEST_F(TbsPname, WorkstationFlags) {
    struct row {
        bool driver[2];
        const char *no_ws;
        uint32_t flags, dyn;
    } rows[] = {
        {{true, true}, "TRUE", TBS_NIMFS_WS_NO_WS, 0},
        {{true, true}, "true", 0, 0},
        {{false, true}, nullptr, 0, TBS_NIMFS_WS_NO_DYNAMIC_VIEWS},
        {{false, false}, "TRUE", TBS_NIMFS_WS_NO_DRIVER | TBS_NIMFS_WS_NO_WS, TBS_NIMFS_WS_NO_DYNAMIC_VIEWS},
    };
    for (const row &c : rows) {
        nimfs_fake dev;
        dev.present[0] = c.driver[0], dev.present[1] = c.driver[1];
        if (c.no_ws) setenv("ORVO_NO_WS", c.no_ws, 1);
        else unsetenv("ORVO_NO_WS");
        tbs_pname_forget();
        EXPECT_EQ(tbs_nimfs_ws_flags(), c.flags) << (c.no_ws ? c.no_ws : "(unset)");
        EXPECT_EQ(tbs_nimfs_ws_dyn_flags(), c.dyn);
    }
}

}  // namespace
