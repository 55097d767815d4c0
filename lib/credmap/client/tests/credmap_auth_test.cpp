// The authentications of broker and server calls: their credential bodies
// as the RPC layer sends them.
#include "lib/credmap/client/credmap.h"

#include "lib/ks/credutl.h"
#include "lib/ks/rpc_auth.h"
#include "tests/common/temp_dir.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// The AUTH_UNIX body of an authentication.
bool unix_body(ks_auth_t *a, ks_authunix_parms *p) {
    if (a->ah_cred.oa_flavor != KS_AUTH_UNIX) return false;
    ks_xdr_t x;
    xdrmem_create(&x, a->ah_cred.oa_base, a->ah_cred.oa_length, XDR_DECODE);
    std::memset(p, 0, sizeof *p);
    return xdr_ks_authunix_parms(&x, p);
}

TEST(CredmapAuth, NobodyAndTheProcesssOwnIds) {
    orvo_test::host_root root("credmap_");
    root.make_dirs("var/cache");
    ks_auth_t *nobody = credmap_authunix_create_nobody();
    ASSERT_NE(nobody, nullptr);
    ks_authunix_parms p;
    ASSERT_TRUE(unix_body(nobody, &p));
    EXPECT_EQ(int32_t(p.aup_uid), -2);
    EXPECT_EQ(int32_t(p.aup_gid), -2);
    EXPECT_EQ(p.aup_len, 0u);
    char machname[64];
    EXPECT_STREQ(p.aup_machname, credutl_mk_authunix_machname(machname, sizeof machname));
    xdr_free(ks_xdrproc<xdr_ks_authunix_parms>, &p);
    ks_auth_destroy(nobody);

    credutl_sid_credentials_t own{};
    ASSERT_EQ(credutl_get_sid_credentials(&own), 0);
    credutl_credentials_t ids{};
    ASSERT_EQ(credutl_sid_credentials_to_credentials(&own, &ids), 0);
    ks_auth_t *mine = credmap_auth_create_default("otherhost");
    ASSERT_NE(mine, nullptr);
    ASSERT_TRUE(unix_body(mine, &p));
    EXPECT_EQ(int32_t(p.aup_uid), ids.uid);
    EXPECT_EQ(int32_t(p.aup_gid), ids.gid);
    EXPECT_LE(p.aup_len, 16u);
    for (uint32_t i = 0; i < p.aup_len; ++i) EXPECT_NE(int32_t(p.aup_gids[i]), -2);
    xdr_free(ks_xdrproc<xdr_ks_authunix_parms>, &p);
    ks_auth_destroy(mine);

    // No host: the identity flavour, the SIDs as they are.
    ks_auth_t *nt = credmap_auth_create_default(nullptr);
    ASSERT_NE(nt, nullptr);
    EXPECT_EQ(nt->ah_cred.oa_flavor, AUTH_FLAVOUR_127);
    EXPECT_GT(nt->ah_cred.oa_length, 8u);
    ks_auth_destroy(nt);
}

}  // namespace
