#include "lib/tbs/tbs_product.h"
#include "lib/tbs/tests/support/host_root.h"
#include "lib/ks/ntregy.h"

#include <gtest/gtest.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

std::string home() {
    // The directory above the test program's own directory.
    return std::filesystem::canonical("/proc/self/exe").parent_path().parent_path().string();
}

class TbsProduct : public ::testing::Test {
protected:
    static void SetUpTestSuite() { root = tbs_test_host_root(); }
    static std::string root;
};
std::string TbsProduct::root;

TEST_F(TbsProduct, DirectoriesUnderTheRoots) {
    char b[1024];
    std::string h = home(), v = root + "/var";
    struct { char *(*fn)(char *, const char *); std::string want; } cases[] = {
        {tbs_product_dir, h},
        {tbs_product_script_dir, h + "/bin"},
        {tbs_product_tool_dir, h + "/bin"},
        {tbs_product_server_dir, h + "/bin"},
        {tbs_product_etc_dir, h + "/etc"},
        {tbs_product_utils_dir, h + "/etc/utils"},
        {tbs_product_library_dir, h + "/lib"},
        {tbs_product_config_dir, h + "/config"},
        {tbs_product_ui_config_dir, h + "/config/ui"},
        {tbs_product_ui_uid_dir, h + "/lib/X11/uid"},
        {tbs_product_mgrs_dir, h + "/lib/mgrs"},
        {tbs_product_host_priv_dir, v},
        {tbs_product_rgy_dir, v + "/rgy"},
        {tbs_product_log_dir, v + "/log"},
        {tbs_product_cache_dir, v + "/cache"},
        {tbs_product_host_config_dir, v + "/config"},
        {tbs_product_common_dir, std::filesystem::path(h).parent_path().string() + "/common"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.fn(b, nullptr), c.want);
        EXPECT_EQ(c.fn(b, "leaf"), c.want + "/leaf");
    }
    EXPECT_EQ(tbs_product_logfile_pn(b), v + "/log/error_log");
    EXPECT_EQ(tbs_product_tool_dir_quoted(b, nullptr), "\"" + h + "/bin\"");
    EXPECT_EQ(tbs_product_server_dir_quoted(b, "poold"), "\"" + h + "/bin/poold\"");
    EXPECT_EQ(tbs_pxo_product_dir(b, nullptr), nullptr);
    // A long leaf is cut to the buffer, never past it.
    std::string longleaf(2000, 'x');
    EXPECT_EQ(std::strlen(tbs_product_dir(b, longleaf.c_str())), 1023u);
}

TEST_F(TbsProduct, IdentityAndSettings) {
    EXPECT_STREQ(tbs_product_name(), "Korvel");
    EXPECT_STREQ(tbs_product_version(), "9.0.1.3");
    std::string year = std::string(__DATE__).substr(7);
    EXPECT_NE(std::string(tbs_product_copyright_info()).find(year), std::string::npos);
    EXPECT_EQ(tbs_product_copyright_info(), tbs_product_copyright_info());
    EXPECT_NE(std::string(tbs_product_supplemental_info()), "");

    struct { const char *value; int native; } cases[] = {
        {nullptr, 1}, {"RVX", 0}, {"rvx", 0}, {"rVx", 0}, {"NATIVE", 1}, {"", 1}, {"RVXX", 1},
    };
    for (auto c : cases) {
        if (c.value) setenv("ZEPH_USE_GUI", c.value, 1);
        else unsetenv("ZEPH_USE_GUI");
        EXPECT_EQ(tbs_product_use_native(), c.native) << (c.value ? c.value : "(unset)");
    }
    unsetenv("ZEPH_USE_GUI");
    EXPECT_EQ(tbs_product_view_interop(), 0);  // unreadable reads as 0
}

TEST_F(TbsProduct, ViewInteropLivesInTheRegistry) {
    ASSERT_EQ(tbs_product_set_view_interop(1), 0);
    EXPECT_EQ(tbs_product_view_interop(), 1);
    uint32_t v = 0;
    ASSERT_EQ(ntregy_get_param(NTREGY_VIEW_INTEROP, sizeof v, &v, nullptr), 0u);
    EXPECT_EQ(v, 1u);
    ASSERT_EQ(tbs_product_set_view_interop(0), 0);
    EXPECT_EQ(tbs_product_view_interop(), 0);
    ntregy_del_param(NTREGY_VIEW_INTEROP, nullptr);
    EXPECT_EQ(tbs_product_view_interop(), 0);
}

TEST_F(TbsProduct, ComponentsWithUnreadableConfiguration) {
    // No component files in the test tree: only the file-less bits remain.
    EXPECT_EQ(tbs_product_comp_test(0x1fff), 0x1800u);
    EXPECT_EQ(tbs_product_comp_test(0x1), 0u);
    EXPECT_EQ(tbs_product_comp_test(0x800), 0x800u);
}

TEST_F(TbsProduct, PlatformIsThisHost) {
    const char *name = nullptr, *ver = nullptr, *cpu = nullptr;
    ASSERT_EQ(tbs_platform_info(&name, &ver, &cpu), 1);
    struct utsname u;
    ASSERT_EQ(uname(&u), 0);
    EXPECT_STREQ(name, "Linux");
    EXPECT_EQ(std::string(ver).rfind(u.release, 0), 0u);
    EXPECT_STREQ(cpu, u.machine);
    const char *again = nullptr;
    EXPECT_EQ(tbs_platform_info(nullptr, &again, nullptr), 1);
    EXPECT_EQ(again, ver);
}

}  // namespace
