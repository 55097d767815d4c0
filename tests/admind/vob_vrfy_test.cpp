// The object library's storage-path check through an administrative
// service handle: in this process for this host, through the stand-in
// admind for another, with its messages.
#include "lib/vob/api/vob_ob.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "lib/hubd/client/tests/support/hubd_env.h"
#include "lib/vob/clients/adm_clnt.h"
#include "tests/admind/support/admind_env.h"
#include "tests/common/vob_storage.h"

namespace {

using namespace admind_test;

class VobVrfyStgPath : public fixture {
protected:
    void SetUp() override {
        dir_ = hubd_env().root / "vobs/vrfy";
        tbs_uuid_t o;
        tbs_uuid_gen(&replica_);
        tbs_uuid_gen(&o);
        std::memcpy(static_cast<void *>(&vob_), &o, sizeof o);
        char a[TBS_UUID_STR_SIZE], b[TBS_UUID_STR_SIZE];
        orvo_test::make_storage_dir(dir_, tbs_uuid_to_str(&replica_, a), tbs_uuid_to_str(&o, b));
    }
    // The status and what was printed; a verdict other than want_verdict
    // fails the test.
    tbs_status_t check(adm_svch_t *s, const std::string &path, std::string *err,
                       int want_verdict = 0) {
        vob_stg_path_status_t verdict = -1;
        tbs_oid_t found_vob{};
        tbs_uuid_t found_replica{};
        testing::internal::CaptureStderr();
        tbs_status_t st = vob_ob_vrfy_stg_path(s, path.c_str(), &vob_, nullptr, &verdict,
                                               &found_vob, &found_replica);
        *err = testing::internal::GetCapturedStderr();
        if (st == 0) {
            EXPECT_EQ(verdict, want_verdict);
        }
        if (st == 0 && want_verdict == 0) {
            EXPECT_EQ(std::memcmp(&found_vob, &vob_, sizeof vob_), 0);
            EXPECT_EQ(std::memcmp(&found_replica, &replica_, sizeof replica_), 0);
        }
        return st;
    }
    std::string dir_;
    tbs_uuid_t replica_{};
    tbs_oid_t vob_{};
};

TEST_F(VobVrfyStgPath, ThisHostChecksInProcess) {
    adm_svch_t *s = nullptr;
    ASSERT_EQ(adm_get_inproc_svch(&s), 0);
    std::string err;
    EXPECT_EQ(check(s, dir_, &err), 0);
    EXPECT_EQ(err, "");
    // Not a storage directory: a verdict, no message.
    EXPECT_EQ(check(s, dir_ + "/nowhere", &err, 1), 0);
    EXPECT_EQ(err, "");
    // An identity file that does not read: the status, message 69.
    std::string bad = hubd_env().root / "vobs/vrfy_bad";
    char a[TBS_UUID_STR_SIZE];
    orvo_test::make_storage_dir(bad, tbs_uuid_to_str(&replica_, a), "not-an-oid");
    EXPECT_NE(check(s, bad, &err), 0);
    EXPECT_NE(err.find("Unable to verify vob storage path \"" + bad + "\" on local host: "),
              std::string::npos)
        << err;
    EXPECT_EQ(adm_free_svch(&s), 0);
}

TEST_F(VobVrfyStgPath, AnotherHostAsksItsAdmind) {
    adm_svch_t *s = nullptr;
    int failed = 1;
    ASSERT_EQ(adm_get_svch(kAdminHost, &s, &failed), 0);
    ASSERT_EQ(failed, 0);
    std::string err;
    EXPECT_EQ(check(s, dir_, &err), 0);
    EXPECT_EQ(err, "");
    // 1007 is silent; any other failure names the host twice.
    ASSERT_EQ(admind().cmd("status 24 1007"), "ok");
    EXPECT_EQ(check(s, dir_, &err), 1007);
    EXPECT_EQ(err, "");
    ASSERT_EQ(admind().cmd("status 24 77"), "ok");
    EXPECT_EQ(check(s, dir_, &err), 77);
    size_t first = err.find("Unable to verify vob storage path \"" + dir_ + "\" on host \"" +
                            std::string(kAdminHost) + "\": ");
    size_t second = err.find("Additional information may be available in the admin server log on host \"" +
                             std::string(kAdminHost) + "\".");
    ASSERT_NE(first, std::string::npos) << err;
    ASSERT_NE(second, std::string::npos) << err;
    EXPECT_LT(first, second);
    ASSERT_EQ(admind().cmd("clear 24"), "ok");
    EXPECT_EQ(adm_free_svch(&s), 0);
}

}  // namespace
