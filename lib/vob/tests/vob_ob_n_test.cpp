// The exported registration and naming calls: what each adds to its
// operation (the ignored VOB oid, the copy rule, the "[uuid=mount]" name,
// the mount lookups of programs without objectd's hooks).
#include "lib/vob/api/vob_ob.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "include/tbs_uuid.h"
#include "lib/vob/handle/map_register.h"
#include "lib/vob/handle/map_stg.h"
#include "lib/vob/tests/support/vob_env.h"
#include "tests/common/vob_storage.h"

using namespace vob_test;

namespace {

class VobObNames : public ::testing::Test {
protected:
    void SetUp() override {
        setup();
        hook_.answer("acc_check_open_vob", 0);
        s_ = make_storage("names", false);
        rgy_object(s_);
        rgy_tag(s_, "/vobs/names");
        take_error_log();
    }
    void TearDown() override {
        if (v_) map_unregister_vob(&v_);
    }
    call_hook hook_;
    storage s_;
    vobinfo_t *v_ = nullptr;
};

TEST_F(VobObNames, RegistrationIgnoresTheVobOidAndReusesTheHandle) {
    tbs_oid_t wrong = fresh_oid();
    ASSERT_EQ(vob_ob_register_replica(&s_.replica, &wrong, "", "", 0, &v_), 0);
    ASSERT_NE(v_, nullptr);
    tbs_oid_t oid{};
    ASSERT_EQ(vob_ob_get_vob_oid(v_, &oid), 0);
    EXPECT_TRUE(tbs_oid_eq(&oid, &s_.vob_oid));
    vobinfo_t *again = nullptr;
    ASSERT_EQ(vob_ob_register_replica(&s_.replica, nullptr, "", "", 0, &again), 0);
    EXPECT_EQ(again, v_);
    // By the replica's oid: the same handle.
    tbs_oid_t replica_oid{};
    tbs_uuid_t replica{};
    ASSERT_EQ(vob_ob_get_replica_oid(v_, &replica_oid), 0);
    ASSERT_EQ(vob_ob_get_replica_uuid(v_, &replica), 0);
    EXPECT_EQ(std::memcmp(&replica, &s_.replica, sizeof replica), 0);
    again = nullptr;
    ASSERT_EQ(vob_ob_replica_oid_to_vobh(&replica_oid, &again), 0);
    EXPECT_EQ(again, v_);
    again = nullptr;
    ASSERT_EQ(vob_ob_stg_pname_to_vobh(s_.dir.c_str(), 0, &again), 0);
    EXPECT_EQ(again, v_);
    EXPECT_EQ(take_error_log(), "");
}

TEST_F(VobObNames, StorageDirectoriesNameTheirVobAndReplica) {
    tbs_oid_t vob{};
    tbs_uuid_t replica{};
    ASSERT_EQ(vob_ob_stg_pname_to_vob_uuid(s_.dir.c_str(), &vob), 0);
    ASSERT_EQ(vob_ob_stg_pname_to_replica_uuid(s_.dir.c_str(), &replica), 0);
    EXPECT_TRUE(tbs_oid_eq(&vob, &s_.vob_oid));
    EXPECT_EQ(std::memcmp(&replica, &s_.replica, sizeof replica), 0);
    const std::string none = s_.dir + "/none";
    EXPECT_NE(vob_ob_stg_pname_to_replica_uuid(none.c_str(), &replica), 0);
    take_error_log();
}

TEST_F(VobObNames, LongRegistrationPicksThePathnameForThisMachine) {
    const std::string here = orvo_test::this_host();
    ASSERT_EQ(vob_ob_register_replica_long(&s_.vob_oid, &s_.replica, here.c_str(), s_.dir.c_str(),
                                           "/net/elsewhere/names", 0, &v_),
              0);
    ASSERT_NE(v_, nullptr);
    char buf[1024];
    ASSERT_EQ(vob_ob_get_stg_pname(v_, sizeof buf, buf), 0);
    EXPECT_EQ(buf, s_.dir);
    // A storage pathname that does not fit the 1024-byte buffer: 1084.
    const std::string long_path = "/" + std::string(1100, 'p');
    vobinfo_t *again = nullptr;
    stderr_of([&] {
        EXPECT_EQ(vob_ob_register_replica_long(&s_.vob_oid, &s_.replica, here.c_str(),
                                               s_.dir.c_str(), long_path.c_str(), 0, &again),
                  1084);
    });
    EXPECT_EQ(again, nullptr);
    EXPECT_NE(take_error_log().find("String buffer too small."), std::string::npos);
}

TEST_F(VobObNames, NamesAreCopiedWhenTheyFitElse1084) {
    ASSERT_EQ(vob_ob_register_replica(&s_.replica, nullptr, "", "", 0, &v_), 0);
    const std::string tag = "/vobs/names";
    char buf[64];
    ASSERT_EQ(vob_ob_get_tag(v_, 0, tag.size() + 1, buf), 0);
    EXPECT_EQ(buf, tag);
    stderr_of([&] { EXPECT_EQ(vob_ob_get_tag(v_, 0, tag.size(), buf), 1084); });
    std::string log = take_error_log();
    EXPECT_NE(log.find("String buffer too small."), std::string::npos) << log;
    ASSERT_EQ(vob_ob_get_stg_pname(v_, sizeof buf, buf), 0);
    EXPECT_EQ(buf, s_.dir);
    stderr_of([&] { EXPECT_EQ(vob_ob_get_stg_pname(v_, s_.dir.size(), buf), 1084); });
    char path[256], host[256];
    ASSERT_EQ(vob_ob_get_fsname(v_, sizeof path, path, sizeof host, host), 0);
    EXPECT_EQ(path, s_.dir);
    EXPECT_EQ(host, orvo_test::this_host());
    stderr_of([&] { EXPECT_EQ(vob_ob_get_fsname(v_, sizeof path, path, 1, host), 1084); });
    // No mount directory: the tag stands in.
    ASSERT_EQ(vob_ob_get_mount_dir_pname(v_, 0, 1, sizeof buf, buf), 0);
    EXPECT_EQ(buf, tag);
    take_error_log();
}

TEST_F(VobObNames, UniqueVobNameIsTheUuidAndTheMountDirectory) {
    ASSERT_EQ(vob_ob_register_replica(&s_.replica, nullptr, "", "", 0, &v_), 0);
    tbs_uuid_t u{};
    tbs_oid_to_uuid(&s_.vob_oid, &u);
    char text[64];
    tbs_uuid_to_dstr(&u, text);
    const std::string want = "[" + std::string(text) + "=/vobs/names]";
    char buf[128];
    ASSERT_EQ(vob_ob_get_uvob_pname(v_, 0, sizeof buf, buf), 0);
    EXPECT_EQ(buf, want);
    stderr_of([&] { EXPECT_EQ(vob_ob_get_uvob_pname(v_, 0, want.size(), buf), 1084); });
    take_error_log();
}

TEST_F(VobObNames, WithoutObjectdsHooksMountLookupsFindNothing) {
    vobinfo_t *v = reinterpret_cast<vobinfo_t *>(0x1);
    for (auto lookup : {vob_ob_mount_pname_to_vobh, vob_ob_l_mount_pname_to_vobh}) {
        EXPECT_EQ(lookup("/vobs/names", &v), 1002);
        EXPECT_EQ(v, reinterpret_cast<vobinfo_t *>(0x1));
    }
    char buf[8] = "x";
    EXPECT_EQ(map_get_default_vobtag_by_pname("/vobs/names", 0, sizeof buf, buf), 1002);
    EXPECT_EQ(take_error_log(), "");
}

TEST(VobObLeaf, StorageItemLeafNamesAsTheHandleLayerKnowsThem) {
    struct {
        int item;
        const char *leaf;
    } cases[] = {{1, "db"}, {12, "vob_oid"}, {19, "poold.conf"}};
    for (const auto &c : cases) EXPECT_STREQ(vob_ob_stg_item_leaf_name(c.item), c.leaf);
    std::string err = stderr_of([] { EXPECT_STREQ(vob_ob_stg_item_leaf_name(0), ""); });
    EXPECT_NE(err, "");
}

}  // namespace
