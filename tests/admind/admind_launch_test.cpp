// admind started by a host's broker from its server table at the first
// look-up, then answering the storage-path check like one started by hand.
#include "lib/vob/clients/adm_clnt.h"

#include "lib/hubd/client/tests/support/hubd_env.h"
#include "tests/admind/support/admind_env.h"
#include "tests/common/vob_storage.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>

namespace {

using namespace admind_test;

constexpr const char *kLaunchHost = "127.0.0.5";

class AdmLaunch : public fixture {};

TEST_F(AdmLaunch, TheBrokersLauncherStartsAdmindAtTheFirstLookUp) {
    const hubd_test_env &env = hubd_env();
    env.root.make_dirs("hubd");
    std::string table = env.root / "hubd/servers.conf";
    std::ofstream(table) << "390523 1 tcp - " << ADMIND << "\n";
    broker_proc host;
    ASSERT_TRUE(host.start({"-a", kLaunchHost, "-p", std::to_string(the().local.port), "-n",
                            "launchhost"}));
    adm_handle_t *h = nullptr;
    tbs_status_t st = adm_get_handle(kLaunchHost, &h);
    std::remove(table.c_str());
    ASSERT_EQ(st, 0);
    ASSERT_NE(h, nullptr);

    tbs_uuid_t replica, o;
    tbs_uuid_gen(&replica);
    tbs_uuid_gen(&o);
    char a[TBS_UUID_STR_SIZE], b[TBS_UUID_STR_SIZE];
    std::string dir = env.root / "vobs/launched";
    orvo_test::make_storage_dir(dir, tbs_uuid_to_str(&replica, a), tbs_uuid_to_str(&o, b));
    tbs_oid_t vob;
    std::memcpy(static_cast<void *>(&vob), &o, sizeof vob);
    vob_stg_path_status_t verdict = -1;
    tbs_uuid_t found{};
    EXPECT_EQ(adm_direct_vob_ob_vrfy_stg_path(h, nullptr, dir.c_str(), &vob, &replica, &verdict,
                                              nullptr, &found),
              0);
    EXPECT_EQ(verdict, 0);
    EXPECT_EQ(std::memcmp(&found, &replica, sizeof found), 0);
    // Procedures nobody gave it stay unavailable.
    EXPECT_EQ(adm_direct_rinfo_close(h, 1, 2), ADM_ST_PROC_UNAVAIL);
    EXPECT_EQ(adm_free_handle(&h), 0);
}

}  // namespace
