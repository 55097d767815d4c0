// Host names: whole-name equality, hosts that share an address, this
// machine and its alternate names, and the host part of a pathname.
// Locations on this host: remote names through the share table (the
// stand-in registry's "LanmanServer\Shares" key), views of the product
// file system, the host and local pathname of a pathname.
#include "lib/ks/fileutl.h"

#include "platform/registry.h"
#include "lib/ks/ntregy.h"
#include "lib/ks/sysutl.h"
#include "tests/common/temp_dir.h"
#include "tests/common/fresh_process.h"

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
    // A missing file of alternate names is remembered for the process.
    ORVO_IN_FRESH_PROCESS();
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

constexpr const char *kShares = "\\System\\CurrentControlSet\\Services\\LanmanServer\\Shares";

// A host of its own whose share table holds "data" (/export) and "srv"
// (/srv/, its final separator dropped).
class FileutlLocations : public testing::Test {
protected:
    static void SetUpTestSuite() {
        root_ = new orvo_test::host_root("fileutl_unc_");
        root_->make_dirs("var/config");
        ntregy_set_param(NTREGY_HOST_DATA, root_->path().c_str(), nullptr);
        share("data", "Remark=x\0Path=/export\0");
        share("srv", "Path=/srv/\0");
        me_ = host_computer_name();
    }
    static void TearDownTestSuite() { delete root_; }
    template <size_t N>
    static void share(const char *name, const char (&value)[N]) {
        ASSERT_EQ(ntregy_create_value(HOST_HKEY_LOCAL_MACHINE, kShares, name, value, N,
                                      HOST_REG_MULTI_SZ, nullptr), 0u);
    }
    static orvo_test::host_root *root_;
    static std::string me_;
};
orvo_test::host_root *FileutlLocations::root_;
std::string FileutlLocations::me_;

TEST_F(FileutlLocations, RemoteNamesOfLocalPathnames) {
    const std::string c = "//" + me_;
    struct row {
        std::string path;
        int result;
        std::string unc;  // or the errno
        int non_admin;    // 0: the same, else the errno
    } rows[] = {
        {"/export/a", 0, c + "/data/a", 0},
        {"/export", 0, c + "/data", 0},
        {"/srv/x/y", 0, c + "/srv/x/y", 0},
        {"/exported/a", 0, c + "/$/exported/a", EINVAL},
        {"/EXPORT/a", 0, c + "/$/EXPORT/a", EINVAL},  // another directory here
        {"/other", 0, c + "/$/other", EINVAL},
        {"/", 0, c + "/$/", EINVAL},
        {"//beta/share/x", 0, "//beta/share/x", 0},
    };
    for (const row &r : rows) {
        char out[256] = "";
        EXPECT_EQ(fileutl_unc_pn(r.path.c_str(), out, sizeof out), r.result) << r.path;
        EXPECT_EQ(std::string(out), r.unc) << r.path;
        errno = 0;
        char na[256] = "";
        int got = fileutl_non_admin_unc_pn(r.path.c_str(), na, sizeof na);
        if (r.non_admin) {
            EXPECT_EQ(got, -1) << r.path;
            EXPECT_EQ(errno, r.non_admin) << r.path;
        } else {
            EXPECT_EQ(std::string(na), r.unc) << r.path;
        }
    }
    char small[8];
    errno = 0;
    EXPECT_EQ(fileutl_unc_pn("/export/a", small, sizeof small), -1);
    EXPECT_EQ(errno, ENAMETOOLONG);

    // A share without its directory spoils the table.
    share("bare", "Remark=nothing\0");
    char out[256];
    errno = 0;
    EXPECT_EQ(fileutl_unc_pn("/zzz", out, sizeof out), -1);
    EXPECT_EQ(errno, EINVAL);
    ASSERT_EQ(ntregy_del_value(HOST_HKEY_LOCAL_MACHINE, kShares, "bare"), 0u);
}

TEST_F(FileutlLocations, ViewsOfTheProductFileSystem) {
    struct row {
        const char *path;
        int kind;
    } rows[] = {{"//view/tag/x", 1}, {"//rview/tag/x", 2}, {"//VIEW/tag", 1}, {"//view", 1},
                {"//viewer/tag", 0}, {"/view/tag", 0}, {"//beta/view", 0}};
    for (const row &r : rows) {
        EXPECT_EQ(fileutl_nimfs_vwtype_pn(r.path), r.kind) << r.path;
        EXPECT_EQ(fileutl_is_nimfs_pn(r.path), r.kind != 0) << r.path;
    }
}

TEST_F(FileutlLocations, WhereAPathnameLives) {
    const std::string host = sysutl_myhostname(), c = "//" + me_;
    struct row {
        std::string path, where, host;
        int err;
    } rows[] = {
        {"/dir", host + ":/dir", host, 0},
        {"/dir/", host + ":/dir", host, 0},
        {c + "/data/a/b", me_ + ":/export/a/b", me_, 0},
        {c + "/$/etc/x", me_ + ":/etc/x", me_, 0},
        {c + "/nosuch/x", "", me_, ENOENT},
        {c + "/", "", me_, EINVAL},
        {c, "", "", EINVAL},
        {"///x", "", "", EINVAL},
    };
    for (const row &r : rows) {
        char out[256] = "";
        errno = 0;
        int got = fileutl_where(r.path.c_str(), out, sizeof out);
        if (r.where.empty()) {
            EXPECT_EQ(got, -1) << r.path;
            EXPECT_EQ(errno, r.err) << r.path;
        } else {
            EXPECT_EQ(got, 0) << r.path;
            EXPECT_EQ(std::string(out), r.where) << r.path;
        }
        out[0] = 0;
        got = fileutl_path_host(r.path.c_str(), out, sizeof out);
        EXPECT_EQ(got, r.host.empty() ? -1 : 0) << r.path;
        EXPECT_EQ(std::string(out), r.host) << r.path;
    }
    int same = -1;
    EXPECT_EQ(fileutl_path_host_cmp("/dir", nullptr, &same), 0);
    EXPECT_EQ(same, 1);
    EXPECT_EQ(fileutl_path_host_cmp("//localhost/s/x", (host + ":/elsewhere").c_str(), &same), 0);
    EXPECT_EQ(same, 1);
    EXPECT_EQ(fileutl_path_host_cmp("//127.0.0.2/s/x", nullptr, &same), 0);
    EXPECT_EQ(same, 0);
    EXPECT_EQ(fileutl_path_host_cmp("//", nullptr, &same), -1);
    EXPECT_EQ(fileutl_is_softmnt("/dir"), 0);
    EXPECT_EQ(fileutl_unwhere("host:/dir", nullptr, 0), -1);
}

TEST_F(FileutlLocations, LocalPathnamesOfThisHostsRemoteNames) {
    const std::string c = "//" + me_;
    char host[64], local[64], copy[64];
    ASSERT_EQ(fileutl_path_locate((c + "/data/a").c_str(), host, sizeof host, local, sizeof local,
                                  copy, sizeof copy), 0);
    EXPECT_EQ(std::string(host), me_);
    EXPECT_STREQ(local, "/export/a");
    EXPECT_EQ(std::string(copy), c + "/data/a");
    char tiny[4];
    errno = 0;
    EXPECT_EQ(fileutl_path_locate((c + "/data/a").c_str(), tiny, sizeof tiny, local, 6, nullptr, 0), -1);
    EXPECT_EQ(errno, ENAMETOOLONG);
    EXPECT_STREQ(tiny, std::string(me_.substr(0, 3)).c_str());  // the host is cut to fit
    for (const std::string &bad : {std::string("/export/a"), c, c + "/"}) {
        errno = 0;
        EXPECT_EQ(fileutl_path_locate(bad.c_str(), host, sizeof host, local, sizeof local, nullptr, 0), -1);
        EXPECT_EQ(errno, EINVAL) << bad;
    }

    int is_local = -1;
    ASSERT_EQ(fileutl_get_local_path((c + "/srv/k").c_str(), &is_local, local, sizeof local), 0);
    EXPECT_EQ(is_local, 1);
    EXPECT_STREQ(local, "/srv/k");
    ASSERT_EQ(fileutl_get_local_path("/export/a", &is_local, local, sizeof local), 0);
    EXPECT_EQ(is_local, 0);
    std::string long_server = "//" + std::string(256, 's') + "/x/y";
    EXPECT_EQ(fileutl_get_local_path(long_server.c_str(), &is_local, local, sizeof local), -1);

    char out[64];
    EXPECT_EQ(fileutl_expand_mapped_pn((c + "/data/a/").c_str(), out, sizeof out), 0);
    EXPECT_STREQ(out, "/export/a");
    EXPECT_EQ(fileutl_expand_mapped_pn("/x/y//", out, sizeof out), 0);
    EXPECT_STREQ(out, "/x/y");
    EXPECT_EQ(fileutl_expand_mapped_pn("/", out, sizeof out), 0);
    EXPECT_STREQ(out, "/");
    EXPECT_EQ(fileutl_expand_mapped_pn("/a/long/path", out, 4), 111);
    EXPECT_EQ(errno, ENAMETOOLONG);

    char mount[64];
    ASSERT_EQ(fileutl_get_location("/export/a/b", host, sizeof host, mount, sizeof mount), 0);
    EXPECT_STREQ(host, "");
    EXPECT_STREQ(mount, "/");
    ASSERT_EQ(fileutl_get_location((c + "/data/a").c_str(), host, sizeof host, mount, sizeof mount), 0);
    EXPECT_STREQ(host, "");
    EXPECT_STREQ(mount, "/");

    char path[64] = "//remote/share/x";
    ASSERT_EQ(fileutl_pick_path(nullptr, "/local/x", path, sizeof path), 0);
    EXPECT_STREQ(path, "/local/x");
    EXPECT_EQ(fileutl_pick_path(sysutl_myhostname(), std::string(70, 'l').c_str(), path, sizeof path), -1);
    EXPECT_EQ(errno, ENAMETOOLONG);
}

}  // namespace
