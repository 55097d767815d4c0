// The authentications of broker and server calls: their credential bodies
// as the RPC layer sends them, for the cases that need no other host.
#include "lib/credmap/client/credmap_int.h"

#include "lib/ks/credutl.h"
#include "lib/ks/rpc_auth.h"
#include "lib/ks/sysutl.h"
#include "lib/ks/tests/support/cred_env.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// The AUTH_UNIX body of an authentication.
bool unix_body(ks_auth_t *a, ks_authunix_parms *p) {
    if (a->ah_cred.oa_flavor != KS_AUTH_UNIX) return false;
    ks_xdr_t x;
    xdrmem_create(&x, a->ah_cred.oa_base, a->ah_cred.oa_length, XDR_DECODE);
    std::memset(p, 0, sizeof *p);
    return xdr_ks_authunix_parms(&x, p);
}

struct unix_ids {
    int32_t uid = 0, gid = 0;
    std::vector<int32_t> groups;
    std::string machname;
};
bool ids_of(ks_auth_t *a, unix_ids *out) {
    ks_authunix_parms p;
    if (!a || !unix_body(a, &p)) return false;
    out->uid = int32_t(p.aup_uid);
    out->gid = int32_t(p.aup_gid);
    out->groups.assign(p.aup_gids, p.aup_gids + p.aup_len);
    out->machname = p.aup_machname;
    xdr_free(ks_xdrproc<xdr_ks_authunix_parms>, &p);
    ks_auth_destroy(a);
    return true;
}

class CredmapAuth : public testing::Test {
protected:
    void SetUp() override { credmap_caches_reset(); }
    void TearDown() override { credmap_caches_reset(); }
    cred_test::host_env env;
};

TEST_F(CredmapAuth, NobodyAndTheProcesssOwnIds) {
    unix_ids nobody;
    ASSERT_TRUE(ids_of(credmap_authunix_create_nobody(), &nobody));
    EXPECT_EQ(nobody.uid, -2);
    EXPECT_EQ(nobody.gid, -2);
    EXPECT_TRUE(nobody.groups.empty());
    char machname[64];
    EXPECT_EQ(nobody.machname, credutl_mk_authunix_machname(machname, sizeof machname));

    // No host: the ids converted here, every group but -2.
    credutl_sid_credentials_t own{};
    ASSERT_EQ(credutl_get_sid_credentials(&own), 0);
    credutl_credentials_t ids{};
    ASSERT_EQ(credutl_sid_credentials_to_credentials(&own, &ids), 0);
    unix_ids mine;
    ASSERT_TRUE(ids_of(credmap_authunix_create_default(nullptr), &mine));
    EXPECT_EQ(mine.uid, ids.uid);
    EXPECT_EQ(mine.gid, ids.gid);
    EXPECT_LE(mine.groups.size(), 16u);
    for (int32_t g : mine.groups) EXPECT_NE(g, -2);

    // No host, and this machine (of the NT family): the identity flavour.
    for (const char *host : {static_cast<const char *>(nullptr), sysutl_myhostname()}) {
        ks_auth_t *nt = host ? credmap_auth_create_default(host) : credmap_auth_create(nullptr, nullptr);
        ASSERT_NE(nt, nullptr);
        EXPECT_EQ(nt->ah_cred.oa_flavor, AUTH_FLAVOUR_127);
        EXPECT_GT(nt->ah_cred.oa_length, 8u);
        ks_auth_destroy(nt);
    }
}

TEST_F(CredmapAuth, AtMostSixteenGroupsAndNoneNobody) {
    // Twenty groups, two without an id here: the first sixteen of the others.
    credutl_sid_credentials_t c{};
    c.user = cred_test::sid("NT:S-1-5-21-10-20-30-1001");
    c.group = cred_test::sid("NT:S-1-5-21-10-20-30-513");
    std::vector<int32_t> expected;
    for (int i = 0; i < 20; ++i) {
        bool none = i == 1 || i == 5;
        std::string rid = std::to_string(2000 + i);
        c.groups[i] = none ? credutl_sid_t(CREDUTL_SID_NOBODY)
                           : cred_test::sid(("NT:S-1-5-21-10-20-30-" + rid).c_str());
        int32_t id = credutl_sid_to_gid(&c.groups[i]);
        ASSERT_TRUE(none ? id == -2 : id != -2) << i;
        if (!none && expected.size() < 16) expected.push_back(id);
    }
    c.count = 20;
    unix_ids got;
    ASSERT_TRUE(ids_of(credmap_authunix_create(nullptr, &c), &got));
    EXPECT_EQ(got.groups, expected);
    EXPECT_EQ(got.uid, credutl_sid_to_uid(&c.user));
}

}  // namespace
