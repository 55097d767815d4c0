// Host names: whole-name equality, hosts that share an address, this
// machine and its alternate names, and the host part of a pathname.
#include "lib/ks/fileutl.h"

#include "lib/ks/ntregy.h"
#include "lib/ks/sysutl.h"
#include "tests/common/temp_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <string>

namespace {

TEST(FileutlHosts, NamesCompareWhole) {
    std::string a(70, 'h'), b = a;
    b[69] = 'x';
    struct row {
        const char *a, *b;
        int equal;
    } rows[] = {
        {"alpha", "alpha", 1}, {"ALPHA", "alpha", 1}, {"alpha", "alphab", 0},
        {a.c_str(), b.c_str(), 0}, {a.c_str(), a.c_str(), 1}, {nullptr, "alpha", 0},
    };
    for (const row &r : rows)
        EXPECT_EQ(fileutl_hostnames_equal(r.a, r.b), r.equal) << (r.a ? r.a : "null") << " " << r.b;
}

TEST(FileutlHosts, HostsThatShareAnAddress) {
    struct row {
        const char *a, *b;
        int equal;
    } rows[] = {
        {"localhost", "127.0.0.1", 1},
        {"127.0.0.1", "127.0.0.2", 0},
        {"::1", "127.0.0.1", 0},
        {"LOCALHOST", "localhost", 1},
    };
    for (const row &r : rows) EXPECT_EQ(fileutl_hosts_equal(r.a, r.b), r.equal) << r.a << " " << r.b;
}

TEST(FileutlHosts, ThisMachineAndItsAlternateNames) {
    orvo_test::host_root root("fileutl_loc_");
    root.make_dirs("var/config");
    ASSERT_EQ(ntregy_set_param(NTREGY_HOST_DATA, root.path().c_str(), nullptr), 0u);
    std::string alt = root / "var/config/alternate_hostnames";
    EXPECT_EQ(fileutl_is_localhost(sysutl_myhostname()), 1);
    std::ofstream(alt) << "192.0.2.77\r\n192.0.2.55\n";
    EXPECT_EQ(fileutl_is_localhost("192.0.2.55"), 1);
    EXPECT_EQ(fileutl_is_localhost("192.0.2.77"), 1);
    EXPECT_EQ(fileutl_is_localhost("192.0.2.66"), 0);
    FILE *f = fileutl_set_alt_hostname();
    ASSERT_NE(f, nullptr);
    char buf[16];
    EXPECT_STREQ(fileutl_get_alt_hostname(f, buf, sizeof buf), "192.0.2.77");
    EXPECT_STREQ(fileutl_get_alt_hostname(f, buf, sizeof buf), "192.0.2.55");
    EXPECT_EQ(fileutl_get_alt_hostname(f, buf, sizeof buf), nullptr);
    fileutl_end_alt_hostname(f);
    // Once the file was missing it is not looked for again.
    std::remove(alt.c_str());
    EXPECT_EQ(fileutl_is_localhost("192.0.2.66"), 0);
    std::ofstream(alt) << "192.0.2.66\n";
    EXPECT_EQ(fileutl_is_localhost("192.0.2.66"), 0);
    EXPECT_EQ(fileutl_is_localhost(nullptr), 0);
}

TEST(FileutlHosts, HostPartOfAPathname) {
    std::string host(70, 'b');
    struct row {
        std::string path;
        size_t size;
        int result, err;
        std::string want;
    } rows[] = {
        {"//beta/share/x", 64, 0, 0, "beta"},
        {"//beta/", 64, 0, 0, "beta"},
        {"//beta", 64, -1, EINVAL, ""},
        {"//", 64, -1, EINVAL, ""},
        {"///x", 64, -1, EINVAL, ""},
        {"/local/dir", 64, 0, 0, sysutl_myhostname()},
        {"relative", 64, 0, 0, sysutl_myhostname()},
        {"//" + host + "/s/x", 64, -1, ENAMETOOLONG, ""},
        {"//beta/s", 4, -1, ENAMETOOLONG, ""},
    };
    for (const row &r : rows) {
        char out[128] = "";
        errno = 0;
        EXPECT_EQ(fileutl_path_host(r.path.c_str(), out, r.size), r.result) << r.path;
        if (r.result == 0) {
            EXPECT_EQ(std::string(out), r.want) << r.path;
        } else {
            EXPECT_EQ(errno, r.err) << r.path;
        }
    }
}

}  // namespace
