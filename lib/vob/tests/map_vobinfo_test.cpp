// The VOB handle: the index's preference for replicas with a mount
// directory, unregistering one replica of a family, validation of bad
// handles, the identity getters and the printable name's fallbacks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "lib/hubd/client/tests/support/hubd_env.h"
#include "lib/vob/handle/map_msgs.h"
#include "lib/vob/handle/map_register.h"
#include "lib/vob/handle/map_session.h"
#include "lib/vob/tests/support/vob_env.h"
#include "lib/vob/handle/vobinfo.h"

using namespace vob_test;

namespace {

class VobInfo : public ::testing::Test {
protected:
    void SetUp() override {
        host();
        // No registry in these tests: every tag lookup finds nothing.
        hook_.answer("rgy_getstring_by_uuid", 1002);
        take_error_log();
    }
    // A handle in the index, as registration makes it.
    vobinfo_t *made(const tbs_uuid_t &replica, const tbs_oid_t &oid, const char *mount) {
        vobinfo_t *v = nullptr;
        EXPECT_EQ(map_long_register_replica(&replica, &oid, mount, nullptr, nullptr, nullptr, 1, 1, &v), 0);
        return v;
    }
    call_hook hook_;
};

TEST_F(VobInfo, IndexPrefersTheReplicaWithAMountDirectoryAndSurvivesUnregistering) {
    const tbs_oid_t family = fresh_oid();
    const tbs_uuid_t ra = fresh_uuid(), rb = fresh_uuid(), rc = fresh_uuid();
    vobinfo_t *a = made(ra, family, "/vobs/a");
    vobinfo_t *b = made(rb, family, nullptr);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // b has no mount directory: a keeps the family's entry; each replica
    // entry is its own.
    EXPECT_EQ(map_vob_oid_to_vobinfo(&family), a);
    EXPECT_EQ(map_replica_uuid_to_vobinfo(&ra), a);
    EXPECT_EQ(map_replica_uuid_to_vobinfo(&rb), b);
    // Registering b again finds the same handle.
    EXPECT_EQ(made(rb, family, nullptr), b);

    // Unregistering the replica the oid entry does not name leaves it.
    vobinfo_t *p = b;
    EXPECT_EQ(map_unregister_vob(&p), 0);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(map_replica_uuid_to_vobinfo(&rb), nullptr);
    EXPECT_EQ(map_vob_oid_to_vobinfo(&family), a);

    // Unregistering the one it names hands the family to another replica.
    vobinfo_t *c = made(rc, family, nullptr);
    p = a;
    EXPECT_EQ(map_unregister_vob(&p), 0);
    EXPECT_EQ(map_replica_uuid_to_vobinfo(&ra), nullptr);
    EXPECT_EQ(map_vob_oid_to_vobinfo(&family), c);
    p = c;
    EXPECT_EQ(map_unregister_vob(&p), 0);
    EXPECT_EQ(map_vob_oid_to_vobinfo(&family), nullptr);
    EXPECT_EQ(take_error_log(), "");  // no index inconsistency was reported
}

TEST_F(VobInfo, BadHandlesAreReportedAndTouchNothing) {
    vobinfo_t bogus;
    bogus.tag = 0x12345678;
    struct {
        vobinfo_t *h;
        std::string text;
    } cases[] = {
        {nullptr, msg(MAP_NULL_HANDLE)},
        {&bogus, msg(MAP_BAD_HANDLE, static_cast<unsigned long>(reinterpret_cast<uintptr_t>(&bogus)))},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        tbs_oid_t oid = fresh_oid();
        EXPECT_EQ(map_get_vob_oid(c.h, &oid), 1001);
        EXPECT_NE(take_error_log().find(c.text), std::string::npos);
        EXPECT_EQ(map_set_half_trans_committed(c.h, 1), 1001);
        take_error_log();
        EXPECT_EQ(map_db_trans_in_progress(c.h), 0);  // a truth value: 0
        EXPECT_STREQ(map_get_any_vob_name(c.h), "?");
    }
    EXPECT_EQ(bogus.half_trans_committed, 0);
    EXPECT_EQ(bogus.tag, 0x12345678u);
}

TEST_F(VobInfo, IdentityGettersRefuseNullIdentities) {
    const tbs_uuid_t r = fresh_uuid();
    const tbs_oid_t oid = fresh_oid();
    vobinfo_t *v = made(r, oid, nullptr);
    tbs_uuid_t u;
    tbs_oid_t o, ro;
    ASSERT_EQ(map_get_replica_uuid(v, &u), 0);
    ASSERT_EQ(map_get_replica_oid(v, &ro), 0);
    EXPECT_EQ(std::memcmp(&u, &ro, 16), 0);
    EXPECT_TRUE(tbs_uuid_eq(&u, &r));
    ASSERT_EQ(map_get_vob_oid(v, &o), 0);
    EXPECT_TRUE(tbs_oid_eq(&o, &oid));
    // No replay originator: an internal error and 1001.
    EXPECT_EQ(map_get_exporter_oid(v, &o), 1001);
    EXPECT_NE(take_error_log(), "");
    // A null VOB oid is refused at registration.
    vobinfo_t *none = nullptr;
    EXPECT_EQ(map_long_register_replica(&r, &TBS_OID_NULL, nullptr, nullptr, nullptr, nullptr, 1, 1, &none), 1001);
    EXPECT_EQ(none, nullptr);
    map_unregister_vob(&v);
}

TEST_F(VobInfo, PrintableNameFallsBackInOrder) {
    const tbs_uuid_t r = fresh_uuid();
    struct row {
        const char *mount, *stg, *host, *path;
        std::string want;
    } rows[] = {
        {"/vobs/m", "/stg/x", "h", "/p", "/vobs/m"},
        {nullptr, "/stg/x", "h", "/p", "/stg/x"},
        {nullptr, "<no-gpath>", "h", "/p", "h:/p"},
        {nullptr, nullptr, nullptr, "/p", "/p"},
        {nullptr, "<no-gpath>", nullptr, nullptr, text(r)},
    };
    for (const row &w : rows) {
        SCOPED_TRACE(w.want);
        vobinfo_t *v = made(r, fresh_oid(), nullptr);
        map_set_rgy_strings(v, w.mount, w.stg, w.host, w.path);
        EXPECT_EQ(map_get_any_vob_name(v), w.want);
        map_unregister_vob(&v);
    }
    // The tag stands in for a mount directory.
    vobinfo_t *v = made(r, fresh_oid(), nullptr);
    hook_.replace("rgy_getstring_by_uuid", [] { return 0; });
    map__set_string(&v->vob_tag, "/vobs/tagged");
    EXPECT_STREQ(map_get_any_vob_name(v), "/vobs/tagged");
    // Without any identity or string: "?".
    v->replica_uuid = TBS_UUID_NULL;
    v->vob_oid = TBS_OID_NULL;
    map__set_string(&v->vob_tag, nullptr);
    hook_.answer("rgy_getstring_by_uuid", 1002);
    EXPECT_STREQ(map_get_any_vob_name(v), "?");
    map_free_vobinfo(v);
}

}  // namespace
