// Registration against the stand-in registry (hubd -r on loopback): the
// 60-second refresh limit, tagged replicas of a family, incomplete tag
// entries, unknown oids, storage directories without replica identity,
// the registry getters and the pool maps of a tag's mount options.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "lib/vob/handle/map_msgs.h"
#include "lib/vob/handle/map_register.h"
#include "lib/vob/handle/map_stg.h"
#include "lib/vob/tests/support/vob_env.h"
#include "lib/vob/api/vob_ob.h"
#include "lib/vob/handle/map_hooks.h"
#include "tests/common/vob_storage.h"

using namespace vob_test;

namespace {

class VobRegister : public ::testing::Test {
protected:
    // Most storages here have no database for the open check to read: it
    // is answered (and still counted).
    void SetUp() override {
        setup();
        hook_.answer("acc_check_open_vob", 0);
    }
    void TearDown() override { map_set_refresh_poolmaps_hook(nullptr); }
    test_clock clock_;
    call_hook hook_;
};

TEST_F(VobRegister, TwoRegistrationsWithinSixtySecondsReadTheRegistryOnce) {
    storage s = make_storage("reg", false);
    rgy_object(s);
    rgy_tag(s, "/vobs/reg");
    vobinfo_t *v = nullptr;
    ASSERT_EQ(map_register_replica(&s.replica, "", "", 0, &v), 0);
    ASSERT_NE(v, nullptr);
    const int reads = hook_.count("rgy_getinfo_by_uuid");
    EXPECT_EQ(reads, 2);  // the object entry and the tag entry
    EXPECT_EQ(hook_.count("rgy_getuuid_by_uuid"), 1);
    EXPECT_TRUE(tbs_oid_eq(&v->vob_oid, &s.vob_oid));
    EXPECT_STREQ(v->stg_pname, s.dir.c_str());
    EXPECT_STREQ(v->fs_path, s.dir.c_str());
    EXPECT_EQ(v->fs_host, orvo_test::this_host());
    clock_.advance_s(60);
    vobinfo_t *again = nullptr;
    ASSERT_EQ(map_register_replica(&s.replica, "", "", 0, &again), 0);
    EXPECT_EQ(again, v);
    EXPECT_EQ(hook_.count("rgy_getinfo_by_uuid"), reads);
    EXPECT_EQ(hook_.count("acc_check_open_vob"), 2);
    // After 61 s the strings are read again; a clock stepped back is not
    // elapsed time.
    clock_.advance_s(1);
    ASSERT_EQ(map_register_replica(&s.replica, "", "", 0, &again), 0);
    EXPECT_EQ(hook_.count("rgy_getinfo_by_uuid"), reads + 2);
    clock_.advance_s(-1000);
    ASSERT_EQ(map_register_replica(&s.replica, "", "", 0, &again), 0);
    EXPECT_EQ(hook_.count("rgy_getinfo_by_uuid"), reads + 2);
    clock_.advance_s(1000 + 61);
    ASSERT_EQ(map_register_replica(&s.replica, "", "", 0, &again), 0);
    EXPECT_EQ(hook_.count("rgy_getinfo_by_uuid"), reads + 4);
    // Refused by the open check: 1063 and no handle given.
    hook_.answer("acc_check_open_vob", 1063);
    hook_.answer("rgy_findbyuuid_entry", 1002);
    std::string err = stderr_of([&] { EXPECT_EQ(map_register_replica(&s.replica, "", "", 0, &again), 1063); });
    EXPECT_EQ(again, nullptr);
    EXPECT_NE(err.find("is not accessible to the current user"), std::string::npos) << err;
    map_unregister_vob(&v);
}

TEST_F(VobRegister, UnregisteredReplicaNamesTheCaller) {
    const tbs_uuid_t u = fresh_uuid();
    vobinfo_t *v = nullptr;
    std::string err = stderr_of([&] { EXPECT_NE(map_register_replica(&u, "alpha", "beta", 0, &v), 0); });
    EXPECT_EQ(v, nullptr);
    EXPECT_NE(err.find("(alpha:beta)"), std::string::npos) << err;
    err = stderr_of([&] { EXPECT_NE(map_register_replica(&u, "", "", 1, &v), 0); });
    EXPECT_EQ(err, "");
}

TEST_F(VobRegister, RegistryTextsLongerThanTheirBuffersAreRefused) {
    // A server host name of 100 characters does not fit the 64-byte host
    // buffer: the registry read fails with its message, nothing is cut.
    storage s = make_storage("longhost", false);
    rgy_object(s, std::string(100, 'h'));
    vobinfo_t *v = nullptr;
    tbs_status_t st = 0;
    std::string err = stderr_of([&] { st = map_register_replica(&s.replica, "", "", 0, &v); });
    EXPECT_NE(st, 0);
    EXPECT_EQ(v, nullptr);
    EXPECT_NE(err.find("Unable to get VOB object registry information for replica uuid \"" + text(s.replica)),
              std::string::npos)
        << err;
    EXPECT_EQ(map_replica_uuid_to_vobinfo(&s.replica), nullptr);
}

TEST_F(VobRegister, FamilyOidFindsTheFirstCompletelyTaggedReplica) {
    struct scenario {
        const char *name;
        int replicas;          // replicas of the family, in registry order
        bool first_incomplete; // the first replica's first tag lacks -global_path
        int want_index;        // which replica is registered
        int want_flag;         // exactly one tag counted
    } rows[] = {
        {"one tagged replica", 1, false, 0, 1},
        {"two tagged replicas", 2, false, 0, 0},
        {"incomplete tag entry skipped", 1, true, 0, 1},
    };
    for (const scenario &r : rows) {
        SCOPED_TRACE(r.name);
        const tbs_oid_t family = fresh_oid();
        std::vector<storage> reps;
        for (int i = 0; i < r.replicas; ++i) {
            storage s = make_storage("fam", false);
            s.vob_oid = family;
            rgy_object(s);
            const std::string tag = "/vobs/fam" + std::to_string(i);
            if (i == 0 && r.first_incomplete) rgy_tag(s, tag + "_partial", "", false);
            rgy_tag(s, tag);
            reps.push_back(s);
        }
        vobinfo_t *v = nullptr;
        int flag = -1;
        ASSERT_EQ(map_vob_oid_to_vobh(&family, 0, &v, &flag), 0);
        ASSERT_NE(v, nullptr);
        EXPECT_TRUE(tbs_uuid_eq(&v->replica_uuid, &reps[r.want_index].replica));
        EXPECT_EQ(flag, r.want_flag);
        EXPECT_EQ(std::string(v->mount_dir_pname), "/vobs/fam" + std::to_string(r.want_index));
        EXPECT_STREQ(v->stg_pname, reps[r.want_index].dir.c_str());
        // Found again through the index, without the registry.
        hook_.reset();
        vobinfo_t *again = nullptr;
        ASSERT_EQ(map_vob_oid_to_vobh(&family, 0, &again, &flag), 0);
        EXPECT_EQ(again, v);
        EXPECT_EQ(hook_.count("rgy_findbyuuid_entry"), 0);
        map_unregister_vob(&v);
    }
}

TEST_F(VobRegister, UnknownOidReportsBothMessages) {
    const tbs_oid_t oid = fresh_oid();
    vobinfo_t *v = nullptr;
    int flag = -1;
    tbs_status_t st = 0;
    std::string err = stderr_of([&] { st = map_vob_oid_to_vobh(&oid, 0, &v, &flag); });
    EXPECT_EQ(st, 1002);
    EXPECT_EQ(v, nullptr);
    EXPECT_NE(err.find(msg(MAP_NO_TAGGED_REPLICA, text(oid).c_str())), std::string::npos) << err;
    EXPECT_NE(err.find(msg(MAP_NO_VOB_OID, text(oid).c_str())), std::string::npos) << err;
    // Without the registry: not mounted.
    int via = -1;
    err = stderr_of([&] { st = map_vob_oid_to_vobh_genl(&oid, 0, 0, &v, &via, &flag); });
    EXPECT_EQ(st, 1003);  // the driver's status: no device
    EXPECT_EQ(via, 0);
    EXPECT_NE(err.find(msg(MAP_NOT_MOUNTED)), std::string::npos) << err;
    // Quiet: nothing printed.
    err = stderr_of([&] { st = map_vob_oid_to_vobh(&oid, 1, &v, &flag); });
    EXPECT_EQ(err, "");
}

// A mounted VOB: the program's hook turns the mount directory into the
// VOB's facts, which register the replica without the registry.
tbs_oid_t g_mounted_oid;
tbs_uuid_t g_mounted_replica;
tbs_status_t mounted_facts(const char *, int, int, tbs_oid_t *oid, tbs_uuid_t *replica, size_t mount_size,
                           char *mount, size_t stg_size, char *stg, size_t host_size, char *host,
                           size_t path_size, char *path, int *flag) {
    *oid = g_mounted_oid;
    *replica = g_mounted_replica;
    std::snprintf(mount, mount_size, "/vobs/mounted");
    std::snprintf(stg, stg_size, "/stg/mounted");
    std::snprintf(host, host_size, "mhost");
    std::snprintf(path, path_size, "/srv/mounted");
    *flag = 0;
    return 0;
}

TEST_F(VobRegister, MountedVobRegistersFromTheMountDirectory) {
    g_mounted_oid = fresh_oid();
    g_mounted_replica = fresh_uuid();
    hook_.answer("nmf_vob_oid_to_mount_dir_pname", 0);
    map_set_mount_pname_hook(mounted_facts);
    vobinfo_t *v = nullptr;
    int flag = -1;
    EXPECT_EQ(map_vob_oid_to_vobh(&g_mounted_oid, 0, &v, &flag), 0);
    map_set_mount_pname_hook(nullptr);
    ASSERT_NE(v, nullptr);
    EXPECT_TRUE(tbs_uuid_eq(&v->replica_uuid, &g_mounted_replica));
    EXPECT_STREQ(v->mount_dir_pname, "/vobs/mounted");
    EXPECT_STREQ(v->fs_host, "mhost");
    EXPECT_EQ(hook_.count("rgy_findbyuuid_entry"), 0);
    // Found again by its oid: the handle with a mount directory answers.
    hook_.reset();
    vobinfo_t *again = nullptr;
    EXPECT_EQ(map_vob_oid_to_vobh(&g_mounted_oid, 0, &again, &flag), 0);
    EXPECT_EQ(again, v);
    EXPECT_EQ(hook_.count("nmf_vob_oid_to_mount_dir_pname"), 0);
    // Without the program's hook the mounted step fails: message 3.
    const tbs_oid_t other = fresh_oid();
    std::string err = stderr_of([&] { EXPECT_EQ(map_vob_oid_to_vobh(&other, 0, &again, &flag), 1002); });
    EXPECT_NE(err.find(msg(MAP_NO_VOB_OID, text(other).c_str())), std::string::npos) << err;
    map_unregister_vob(&v);
}

TEST_F(VobRegister, StorageDirectoryWithoutReplicaFileGetsANewUuid) {
    storage s = make_storage("noreplica", false);
    std::remove((s.dir + "/replica_uuid").c_str());
    tbs_uuid_t u = fresh_uuid();
    std::string err = stderr_of([&] { EXPECT_EQ(map_read_replica_uuid(s.dir.c_str(), 1, &u), 1052); });
    EXPECT_EQ(err, "");
    EXPECT_TRUE(tbs_uuid_eq(&u, &TBS_UUID_NULL));
    vobinfo_t *v = nullptr;
    ASSERT_EQ(map_stg_pname_to_vobh(s.dir.c_str(), 0, 1, &v), 0);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(hook_.count("ob_gen_oid"), 1);
    EXPECT_FALSE(tbs_uuid_eq(&v->replica_uuid, &TBS_UUID_NULL));
    EXPECT_FALSE(tbs_uuid_eq(&v->replica_uuid, &s.replica));
    EXPECT_TRUE(tbs_oid_eq(&v->vob_oid, &s.vob_oid));
    EXPECT_STREQ(v->stg_pname, s.dir.c_str());
    EXPECT_EQ(map_replica_uuid_to_vobinfo(&v->replica_uuid), v);
    // A failed generation repeats the read with its messages.
    hook_.answer("ob_gen_oid", 1001);
    storage t = make_storage("noreplica", false);
    std::remove((t.dir + "/replica_uuid").c_str());
    vobinfo_t *w = nullptr;
    err = stderr_of([&] { EXPECT_EQ(map_stg_pname_to_vobh(t.dir.c_str(), 0, 1, &w), 1052); });
    EXPECT_NE(err.find(msg(MAP_NO_REPLICA_ID, t.dir.c_str())), std::string::npos) << err;
    EXPECT_EQ(w, nullptr);
    // With the file, its uuid is the handle's.
    storage r = make_storage("withreplica", false);
    ASSERT_EQ(map_stg_pname_to_vobh(r.dir.c_str(), 0, 1, &w), 0);
    EXPECT_TRUE(tbs_uuid_eq(&w->replica_uuid, &r.replica));
    map_unregister_vob(&v);
    map_unregister_vob(&w);
}

TEST_F(VobRegister, GettersReadTheRegistryOnceAndKeepTheStrings) {
    storage s = make_storage("get", false);
    rgy_object(s);
    rgy_tag(s, "/vobs/get");
    vobinfo_t *v = nullptr;
    ASSERT_EQ(map_stg_pname_to_vobh(s.dir.c_str(), 0, 1, &v), 0);
    const char *tag = nullptr, *host = nullptr, *path = nullptr, *mount = nullptr;
    ASSERT_EQ(map_get_tag(v, 0, &tag), 0);
    EXPECT_STREQ(tag, "/vobs/get");
    ASSERT_EQ(map_get_fsname(v, &host, &path), 0);
    EXPECT_EQ(host, orvo_test::this_host());
    EXPECT_STREQ(path, s.dir.c_str());
    hook_.reset();
    ASSERT_EQ(map_get_tag(v, 0, &tag), 0);
    ASSERT_EQ(map_get_fsname(v, &host, &path), 0);
    EXPECT_EQ(hook_.count("rgy_getstring_by_uuid") + hook_.count("rgy_getinfo_by_uuid"), 0);
    // No mount directory: the tag stands in when allowed.
    ASSERT_EQ(map_get_mount_dir_pname(v, 0, 1, &mount), 0);
    EXPECT_STREQ(mount, "/vobs/get");
    std::string err = stderr_of([&] { EXPECT_EQ(map_get_mount_dir_pname(v, 0, 0, &mount), 1001); });
    EXPECT_NE(err.find(msg(MAP_NO_MOUNT_DIR)), std::string::npos);
    EXPECT_EQ(map_get_any_vob_name(v), std::string("/vobs/get"));
    map_unregister_vob(&v);
}

TEST_F(VobRegister, MountOptionsGiveThePoolMaps) {
    map_set_refresh_poolmaps_hook(map_rgy_load_poolmaps);
    storage s = make_storage("pools", false);
    rgy_object(s);
    rgy_tag(s, "/vobs/pools", "-mount_options=ro,s/sdft=/net/pools/sdft,d/ddft=/net/pools/ddft;");
    vobinfo_t *v = nullptr;
    ASSERT_EQ(map_stg_pname_to_vobh(s.dir.c_str(), 0, 1, &v), 0);
    map_poolmaps_t maps{};
    ASSERT_EQ(map_get_poolmaps(v, &maps), 0);
    ASSERT_EQ(maps.count, 2);
    EXPECT_STREQ(maps.names[0], "s/sdft");
    EXPECT_STREQ(maps.pnames[0], "/net/pools/sdft");
    char buf[1024];
    ASSERT_EQ(map_get_pool_pname(v, 1, "sdft", 0, sizeof buf, buf), 0);
    EXPECT_STREQ(buf, "/net/pools/sdft");
    ASSERT_EQ(map_get_pool_pname(v, 1, "other", 0, sizeof buf, buf), 0);
    EXPECT_EQ(std::string(buf), s.dir + "/s/other");
    ASSERT_EQ(map_get_pool_pname(v, 2, "x", 1, sizeof buf, buf), 0);
    EXPECT_STREQ(buf, "d/x");
    EXPECT_EQ(map_get_pool_pname(v, 1, "sdft", 0, 8, buf), 1084);
    // Pathnames below a map are translated; others give an empty result.
    ASSERT_EQ(map_translate_vrel_pathname(&maps, "s/sdft/3/4/leaf", sizeof buf, buf), 0);
    EXPECT_STREQ(buf, "/net/pools/sdft/3/4/leaf");
    std::strcpy(buf, "stale");
    ASSERT_EQ(vob_ob_translate_pathname(v, "s/other/leaf", sizeof buf, buf), 0);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(map_translate_vrel_pathname(&maps, "s/sdft/leaf", 8, buf), 1084);
    // A replica without a tag entry has no pool maps and no error.
    storage t = make_storage("pools", false);
    vobinfo_t *w = nullptr;
    ASSERT_EQ(map_stg_pname_to_vobh(t.dir.c_str(), 0, 1, &w), 0);
    ASSERT_EQ(map_get_poolmaps(w, &maps), 0);
    EXPECT_EQ(maps.count, 0);
    map_unregister_vob(&v);
    map_unregister_vob(&w);
}

}  // namespace
