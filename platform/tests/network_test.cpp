#include "platform/network.h"

#include "platform/registry.h"

#include "tests/common/temp_dir.h"
#include "tests/common/text.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

struct HostNetwork : testing::Test {
    orvo_test::host_root root{"hostnet_"};
    void table(const std::string &text) {
        root.make_dirs("network");
        std::ofstream(host_net_path(), std::ios::binary) << text;
    }
};

TEST(HostNetParse, EntriesAndUnreadLines) {
    const std::string text =
        "# shares and drives\r\n"
        "share //srv/data\r\n"
        "share   //srv/my share  \n"
        "drive y connected //srv/exp /mnt/y dir\n"
        "drive Z offered srv:/export/x /z\n"
        "drive Y offered //srv/again /dup\n"   // a second line for Y
        "drive 1 offered //srv/x /x\n"         // not a letter
        "drive Q maybe //srv/x /x\n"           // no such state
        "drive R offered //srv/x\n"            // no directory
        "share\n"
        "mystery line\n"
        "\n";
    host_net_table t;
    EXPECT_EQ(host_net_parse(text.data(), text.size(), &t), 6u);
    EXPECT_EQ(t.shares, (std::vector<std::string>{"//srv/data", "//srv/my share"}));
    ASSERT_EQ(t.drives.size(), 2u);
    EXPECT_EQ(t.drives[0].letter, 'Y');
    EXPECT_TRUE(t.drives[0].connected);
    EXPECT_EQ(t.drives[0].remote, "//srv/exp");
    EXPECT_EQ(t.drives[0].directory, "/mnt/y dir");
    EXPECT_EQ(t.drives[0].line, 3u);
    EXPECT_EQ(t.drives[1].letter, 'Z');
    EXPECT_FALSE(t.drives[1].connected);
    EXPECT_EQ(t.lines.size(), 12u);
}

TEST(HostNetCanonical, RemoteNameForms) {
    struct row {
        const char *in, *out;
    } rows[] = {{"//srv/exp", "\\\\srv\\exp"},          {"srv:/export/dir", "\\\\srv\\export\\dir"},
                {"\\\\srv\\share\\", "\\\\srv\\share\\"}, {"//srv/", "\\\\srv\\"},
                {"srv", "\\\\srv\\"},                 {"::srv::/a/b", "\\\\srv\\a\\b"},
                {"", "\\\\\\"}};
    for (const row &r : rows) EXPECT_EQ(host_net_canonical(r.in), r.out) << r.in;
}

TEST(HostNetParse, AnyBytesAreRead) {
    const std::string good = "share //a/b\ndrive C connected //a/c /c\n";
    host_net_table t;
    for (size_t i = 0; i < good.size(); i++)
        for (char v : {'\0', '\n', ' ', '\xff', 'Z'}) {
            std::string b = good;
            b[i] = v;
            host_net_parse(b.data(), b.size(), &t);
            for (const host_net_drive &d : t.drives) EXPECT_TRUE(d.letter >= 'A' && d.letter <= 'Z');
        }
    EXPECT_EQ(host_net_parse(nullptr, 5, &t), 0u);
}

TEST_F(HostNetwork, ConnectionsFollowTheTable) {
    table("# kept\ndrive Y offered //srv/exp /dirs/y\ndrive X connected srv:/other /dirs/x\nshare //srv/data\n");
    std::string s;
    EXPECT_EQ(host_net_logical_drives(), 1u << ('X' - 'A'));
    EXPECT_EQ(host_net_query_dos_device('Y', &s), 2u);
    EXPECT_EQ(host_net_get_connection('Y', &s), 2250u);
    EXPECT_EQ(host_net_get_connection('x', &s), 0u);
    EXPECT_EQ(s, "srv:/other");
    // Only the offered letter for its name connects ('/' and '\' alike).
    EXPECT_EQ(host_net_add_connection('Z', "\\\\srv\\exp"), 67u);
    EXPECT_EQ(host_net_add_connection('Y', "\\\\srv\\other"), 67u);
    EXPECT_EQ(host_net_add_connection('Y', "\\\\srv\\exp"), 0u);
    EXPECT_EQ(host_net_add_connection('Y', "//srv/exp"), 85u);
    EXPECT_EQ(host_net_query_dos_device('Y', &s), 0u);
    EXPECT_EQ(s, "/dirs/y");
    EXPECT_EQ(host_net_logical_drives(), (1u << ('X' - 'A')) | (1u << ('Y' - 'A')));
    EXPECT_EQ(orvo_test::file_text(host_net_path()),
              "# kept\ndrive Y connected //srv/exp /dirs/y\ndrive X connected srv:/other /dirs/x\n"
              "share //srv/data\n");
    EXPECT_EQ(host_net_cancel_connection('Y'), 0u);
    EXPECT_EQ(host_net_cancel_connection('Y'), 2250u);
    EXPECT_EQ(host_net_cancel_connection('Q'), 2250u);
    EXPECT_EQ(host_net_logical_drives(), 1u << ('X' - 'A'));
}

// A rewrite keeps every other line as it reads, a final CR of its own
// included (a drive's directory may end in one).
TEST_F(HostNetwork, ConnectingKeepsTheOtherLines) {
    table("# note\r\r\ndrive Z connected //srv/z /dirs/z\r\r\ndrive Y offered //srv/exp /dirs/y\r\n");
    std::string s;
    ASSERT_EQ(host_net_query_dos_device('Z', &s), 0u);
    EXPECT_EQ(s, "/dirs/z\r");
    ASSERT_EQ(host_net_add_connection('Y', "//srv/exp"), 0u);
    ASSERT_EQ(host_net_cancel_connection('Y'), 0u);
    ASSERT_EQ(host_net_query_dos_device('Z', &s), 0u);
    EXPECT_EQ(s, "/dirs/z\r");
    host_net_table t;
    host_net_load(&t);
    EXPECT_EQ(t.lines, (std::vector<std::string>{"# note\r", "drive Z connected //srv/z /dirs/z\r",
                                                 "drive Y offered //srv/exp /dirs/y"}));
}

TEST_F(HostNetwork, ProvidersAndTheirResources) {
    table("share //SRV/data\nshare \\\\srv\\tools\nshare //other/x\ndrive Y offered srv:/exp /y\n");
    EXPECT_EQ(host_net_providers(), (std::vector<std::string>{"Microsoft Windows Network", "NFS"}));
    std::vector<std::string> r;
    EXPECT_EQ(host_net_enum_resources("Microsoft Windows Network", "srv", &r), 0u);
    EXPECT_EQ(r, (std::vector<std::string>{"//SRV/data", "\\\\srv\\tools"}));
    EXPECT_EQ(host_net_enum_resources("NFS", "SRV", &r), 0u);
    EXPECT_EQ(r, (std::vector<std::string>{"srv:/exp"}));
    EXPECT_EQ(host_net_enum_resources("NFS", "nobody", &r), 0u);
    EXPECT_TRUE(r.empty());
    host_hkey_t k;
    ASSERT_EQ(host_reg_create_key(HOST_HKEY_LOCAL_MACHINE,
                                  "SYSTEM\\CurrentControlSet\\Services\\LanmanWorkstation\\networkprovider", &k),
              0u);
    ASSERT_EQ(host_reg_set_value(k, "Name", HOST_REG_SZ, "Lan Net", 8), 0u);
    host_reg_close_key(k);
    EXPECT_EQ(host_net_providers(), (std::vector<std::string>{"Lan Net", "NFS"}));
    EXPECT_EQ(host_net_enum_resources("Lan Net", "srv", &r), 0u);
    EXPECT_EQ(r.size(), 2u);
}

}  // namespace
