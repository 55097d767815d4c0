// This host's registry properties: the registry host and backups, the
// regions and the process default region, the region map of web users
// (the process runs as CORP\alice, primary group Staff), the names of the
// configuration files and the per-thread answers.
#include "lib/hubd/client/rgy_int.h"

#include "lib/ks/ks_product.h"
#include "lib/ks/ntregy.h"
#include "lib/ks/tests/support/cred_env.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

namespace {

// The account table of the simulated host. The 1100 in alice's record matches the end of Staff's
// SID and so makes it her primary group. The token line selects the user the process appears to
// run as.
const char kAlice[] =
    "account-domain|HOST|S-1-5-21-1-2-3\n"
    "primary-domain|CORP|S-1-5-21-10-20-30\n"
    "account|user|CORP|alice|S-1-5-21-10-20-30-1001|1100|Alice Smith|||uid=1001\n"
    "account|group|CORP|Staff|S-1-5-21-10-20-30-1100|\n"
    "account|user|CORP|bob|S-1-5-21-10-20-30-1002|1100|Bob|||\n"
    "token|CORP\\alice\n";

// One simulated host serves the whole suite, so stored properties outlive a test and have to be
// cleared before the next one.
class RegistryProp : public testing::Test {
protected:
    static void SetUpTestSuite() {
        env_ = new cred_test::host_env(kAlice);
        env_->dir.make_dirs("var/config");
        // Registry data is redirected below the temporary root, which must exist by then. Without
        // this the tests would work on the real host's settings.
        ntregy_set_param(NTREGY_HOST_DATA, env_->root.c_str(), nullptr);
    }
    static void TearDownTestSuite() { delete env_; }
    void SetUp() override {
        // Results are ignored because a property may not have been set. The process default is
        // cleared as well, since it would hide the stored region.
        for (int id : {NTREGY_ORVO_REGY, NTREGY_REG_BACKUP, NTREGY_REGION, NTREGY_INTEROP_REGION})
            ntregy_del_param(id, nullptr);
        registry_prop_set_process_default_region_local(nullptr);
    }
    static std::string map_file(const std::string &text) {
        std::string path = env_->root + "/regions.map";
        // The temporary stream is flushed and closed at the end of this statement, so the file is
        // complete when its path is returned. Each call overwrites the same file.
        std::ofstream(path) << text;
        return path;
    }
    static cred_test::host_env *env_;
};
cred_test::host_env *RegistryProp::env_;

// The switch of the web interface is read once per process: this test
// comes first.
TEST_F(RegistryProp, TheWebInterfaceTakesItsRegionFromTheMap) {
    // This has to precede the first question for the default region, because the answer to the
    // switch is then kept for the process.
    ks_set_web_gui(1);
    ASSERT_EQ(registry_prop_set_region_names_local(nullptr, nullptr, "north", ""), 0);
    const char *r = nullptr;
    unsetenv("KVWEB_USER_REGION_MAPFILE");
    // Without a map file the web interface falls back to the stored region.
    ASSERT_EQ(rgy_get_default_region(&r), 0);
    EXPECT_STREQ(r, "north");
    setenv("KVWEB_USER_REGION_MAPFILE", map_file("web { alice }\n").c_str(), 1);
    ASSERT_EQ(rgy_get_default_region(&r), 0);
    EXPECT_STREQ(r, "web");
    setenv("KVWEB_USER_REGION_MAPFILE", map_file("web { bob }\n").c_str(), 1);
    // Once a map is named it is binding: alice is not listed, and the answer is an error, not a
    // fallback to "north".
    EXPECT_EQ(rgy_get_default_region(&r), TBS_ST_ERROR);
    unsetenv("KVWEB_USER_REGION_MAPFILE");
    ks_set_web_gui(0);
}

TEST_F(RegistryProp, TheRegistryHostAndItsBackups) {
    char host[64] = "x", backup[64] = "x";
    // The lengths and texts start with junk, so the empty host after the failed call shows that
    // outputs are written on failure too.
    size_t hl = 9, bl = 9;
    EXPECT_EQ(registry_prop_get_hostnames_local(64, 64, &hl, &bl, host, backup), TBS_ST_ERROR);
    EXPECT_STREQ(host, "");
    ASSERT_EQ(registry_prop_set_hostnames_local(nullptr, nullptr, "reg", "b1 b2"), 0);
    ASSERT_EQ(registry_prop_get_hostnames_local(64, 64, &hl, &bl, host, backup), 0);
    EXPECT_STREQ(host, "reg");
    EXPECT_EQ(hl, 4u);  // the NUL counts
    EXPECT_STREQ(backup, "b1 b2");
    EXPECT_EQ(bl, 6u);
    // A host that does not fit: 1001, the backups still copied.
    EXPECT_EQ(registry_prop_get_hostnames_local(3, 64, &hl, &bl, host, backup), TBS_ST_ERROR);
    EXPECT_STREQ(backup, "b1 b2");
    EXPECT_EQ(registry_prop_get_hostnames_local(64, 5, &hl, &bl, host, backup), TBS_ST_ERROR);
    // Backups are optional: without them the call succeeds with an empty string of length 1. A
    // missing registry host is an error.
    ntregy_del_param(NTREGY_REG_BACKUP, nullptr);
    ASSERT_EQ(registry_prop_get_hostnames_local(64, 64, &hl, &bl, host, backup), 0);
    EXPECT_STREQ(backup, "");
    EXPECT_EQ(bl, 1u);
}

TEST_F(RegistryProp, RegionsAndTheProcessDefaultRegion) {
    // Room for a region name of 32 characters and its NUL.
    char region[33], interop[33];
    EXPECT_EQ(registry_prop_get_region_names_local(33, 33, nullptr, nullptr, region, interop),
              TBS_ST_ERROR);
    ASSERT_EQ(registry_prop_set_region_names_local(nullptr, nullptr, "north", "mixed"), 0);
    ASSERT_EQ(registry_prop_get_region_names_local(33, 33, nullptr, nullptr, region, interop), 0);
    EXPECT_STREQ(region, "north");
    EXPECT_STREQ(interop, "mixed");
    // The process default takes precedence over the stored region but leaves the interop region
    // alone.
    ASSERT_EQ(rgy_set_process_default_region("south"), 0);
    ASSERT_EQ(registry_prop_get_region_names_local(33, 33, nullptr, nullptr, region, interop), 0);
    EXPECT_STREQ(region, "south");
    // Five characters do not fit five bytes; the interop region still comes.
    interop[0] = 0;
    EXPECT_EQ(registry_prop_get_region_names_local(5, 33, nullptr, nullptr, region, interop),
              TBS_ST_ERROR);
    EXPECT_STREQ(interop, "mixed");
    // An empty name removes the process default, so the stored "north" shows through again.
    ASSERT_EQ(rgy_set_process_default_region(""), 0);
    const char *r = nullptr;
    ASSERT_EQ(rgy_get_default_region(&r), 0);
    EXPECT_STREQ(r, "north");
    EXPECT_EQ(rgy_get_default_region(nullptr), RGY_ST_INVALID);
    char buf[6];
    // "north" needs 6 bytes with its NUL. Five are refused, not filled with a shortened name.
    EXPECT_EQ(rgy_fetch_default_region(5, buf), RGY_ST_INVALID);
    EXPECT_EQ(rgy_fetch_default_region(6, buf), 0);
    EXPECT_STREQ(buf, "north");
    EXPECT_EQ(rgy_fetch_default_region(6, nullptr), RGY_ST_INVALID);
}

TEST_F(RegistryProp, EachThreadKeepsItsOwnAnswer) {
    ASSERT_EQ(registry_prop_set_region_names_local(nullptr, nullptr, "north", ""), 0);
    const char *mine = nullptr;
    ASSERT_EQ(rgy_get_default_region(&mine), 0);
    const char *theirs = nullptr;
    // The process default set here holds for all threads, but the answer is kept per thread. The
    // text is checked inside the thread, while its storage is certain to exist, and afterwards
    // only the addresses are compared.
    std::thread([&] {
        ASSERT_EQ(rgy_set_process_default_region("west"), 0);
        ASSERT_EQ(rgy_get_default_region(&theirs), 0);
        EXPECT_STREQ(theirs, "west");
    }).join();
    EXPECT_NE(mine, theirs);
    EXPECT_STREQ(mine, "north");  // this thread has not asked again
    // Pins the size of the per-thread block, so a changed field shows up here.
    EXPECT_EQ(sizeof(rgy_thread_block_t), 104u);
}

TEST_F(RegistryProp, TheRegionMapOfWebUsers) {
    // A user match beats a group match wherever it stands, and %DEFAULT% serves when neither is
    // found. Names compare without regard to case, and a domain prefix must match too. "=" can
    // open a region just as "{" does, and text after "}" on the same line is ignored, so the
    // trailing Alice does not select north. A 40-character region name is cut to 32.
    struct row {
        const char *what, *map;
        tbs_status_t st;
        const char *region;
    } rows[] = {
        {"a user line after a group line wins",
         "east {\n  group:Staff\n}\nwest {\n  Alice\n}\n", 0, "west"},
        {"the group", "east {\n  group:CORP\\staff bob\n}\n", 0, "east"},
        {"a group with blanks", "far { group_spaces: \"Build Team\" group_spaces: \"Staff\" }\n", 0, "far"},
        {"the default", "any {\n %DEFAULT%\n}\nnorth {\n bob\n}\n", 0, "any"},
        {"nothing matches", "north {\n bob\n OTHER\\alice\n}\n", TBS_ST_ERROR, nullptr},
        {"a domain that matches", "corp {\n CORP\\Alice\n}\n", 0, "corp"},
        {"a closing word first", "}\nnorth { Alice }\n", TBS_ST_ERROR, nullptr},
        {"comments and the rest of a closing line",
         "# regions\nnorth { bob } Alice\nsouth=alice # her\n}\n", 0, "south"},
        {"a long region name is cut",
         "a234567890123456789012345678901234567890 { alice }\n", 0, "a2345678901234567890123456789012"},
    };
    for (const row &r : rows) {
        // Rows that fail check only the status, so what the buffer holds after an error is left
        // open.
        char region[33] = "unset";
        EXPECT_EQ(registry_prop_get_user_region(map_file(r.map).c_str(), sizeof region, region), r.st)
            << r.what;
        if (r.region) {
            EXPECT_STREQ(region, r.region) << r.what;
        }
    }
    char region[33];
    // A missing map file gives the same error as a map without a match.
    EXPECT_EQ(registry_prop_get_user_region((env_->root + "/none").c_str(), sizeof region, region),
              TBS_ST_ERROR);

}

TEST_F(RegistryProp, TheConfigurationFiles) {
    // Both pointers are held at the same time, so the two names must not share one static buffer.
    const char *conf = registry_prop_rgy_hosts_conf(), *old = registry_prop_rgy_hosts_conf_old();
    ASSERT_NE(conf, nullptr);
    ASSERT_NE(old, nullptr);
    EXPECT_EQ(std::string(conf), env_->root + "/var/config/rgy_hosts.conf");
    EXPECT_EQ(std::string(old), std::string(conf) + ".old");
}

}  // namespace
