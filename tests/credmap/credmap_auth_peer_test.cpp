// The authentications made for other hosts, as a libtirpc server decodes
// them: AUTH_UNIX with the ids the UNIX host 127.0.0.2 uses, the nobody
// fallback, the refusal of a host that denies the credentials, and the
// identity flavour for Windows hosts and calls without a host.
#include "lib/credmap/client/credmap_int.h"
#include "lib/ks/clnt.h"
#include "lib/tbs/tests/support/acl_env.h"
#include "tests/common/peer.h"
#include "tests/credmap/support/credmap_env.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace credmap_test;

constexpr uint32_t PROG = 0x20000620;

class CredmapAuthPeer : public fixture {
protected:
    static void SetUpTestSuite() {
        fixture::SetUpTestSuite();
        peer_ = new orvo_test::script_proc;
        if (access(AUTH_PEER, X_OK) == 0 && peer_->start({AUTH_PEER, std::to_string(PROG)})) {
            std::string l = peer_->read_line(10000);
            if (l.rfind("port ", 0) == 0) port_ = std::atoi(l.c_str() + 5);
        }
    }
    static void TearDownTestSuite() {
        delete peer_;
        peer_ = nullptr;
    }
    void SetUp() override { ORVO_REQUIRE_PEER(port_ > 0, "the libtirpc server peer"); }

    // What the peer decoded of a call made with the authentication (which
    // this takes over).
    std::string peer_sees(ks_auth_t *auth) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port_));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int fd = -1;
        ks_clnt_t *c = ks_clntudp_create_sockaddr(reinterpret_cast<sockaddr *>(&a), PROG, 1,
                                                  {0, 200000}, &fd);
        if (!c) {
            ks_auth_destroy(auth);
            return "no client";
        }
        ks_auth_destroy(c->cl_auth);
        c->cl_auth = auth;
        char *out = nullptr;
        int rs = ks_clnt_call(c, 1, ks_xdrproc<xdr_void>, nullptr, ks_xdrproc<xdr_wrapstring>, &out,
                              {10, 0});
        std::string seen = rs == KS_RPC_SUCCESS && out ? out : "call failed " + std::to_string(rs);
        xdr_free(ks_xdrproc<xdr_wrapstring>, &out);
        ks_auth_destroy(c->cl_auth);
        c->cl_auth = nullptr;
        ks_clnt_destroy(c);  // and its socket
        return seen;
    }
    static orvo_test::script_proc *peer_;
    static int port_;
};
orvo_test::script_proc *CredmapAuthPeer::peer_;
int CredmapAuthPeer::port_;

std::string machname() {
    char m[64];
    return credutl_mk_authunix_machname(m, sizeof m);
}

TEST_F(CredmapAuthPeer, TwentyGroupsCarryTheFirstSixteenTheHostKnows) {
    // The ids the host gives this process's groups, in the process's order.
    credutl_whole_credentials_t w{};
    ASSERT_EQ(credutl_get_whole_credentials(&w), 0);
    std::vector<int> expected;
    for (int i = 0; i < w.count; ++i)
        for (int n = 1; n <= kGroups; ++n) {
            bool unknown = false;
            for (int u : kUnknownGroups) unknown = unknown || u == n;
            const credutl_sid_t g = corp(2000 + n);
            if (!unknown && credutl_sid_eq(&w.groups[i], &g) && expected.size() < 16)
                expected.push_back(kUsersGid + n);
        }
    credutl_free_whole_credentials(&w);
    ASSERT_EQ(expected.size(), 16u);
    std::ostringstream want;
    want << "1 " << machname() << " " << kJoeUid << " " << kUsersGid << " 16";
    for (int g : expected) want << " " << g;

    ks_auth_t *a = credmap_authunix_create_default(kUnixHost);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(peer_sees(a), want.str());
    // The same through the choice of flavour for a UNIX host.
    a = credmap_auth_create_default(kUnixHost);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(peer_sees(a), want.str());
}

TEST_F(CredmapAuthPeer, AHostThatDeniesTheCredentialsGetsNoAuthentication) {
    ASSERT_EQ(svc().cmd("status 4 1063 2"), "ok");
    credutl_sid_credentials_t bob{};
    bob.user = sid("NT:S-1-5-21-1-2-3-1003");
    bob.group = corp(2004);
    ks_auth_t *a;
    std::string err;
    {
        acl_test::capture c;
        a = credmap_authunix_create(kUnixHost, &bob);
        err = c.err;
    }
    ASSERT_EQ(svc().cmd("nostatus 4"), "ok");
    EXPECT_EQ(a, nullptr);
    EXPECT_NE(err.find("Credentials DENIED on host 127.0.0.2\n"), std::string::npos) << err;
}

TEST_F(CredmapAuthPeer, WithoutAServiceTheCallIsMadeAsNobody) {
    ks_auth_t *a;
    {
        acl_test::capture c;
        a = credmap_auth_create_default(kBareHost);
        EXPECT_TRUE(c.has("Warning: Can't get credentials for use on host 127.0.0.3; using \"nobody\"\n"))
            << c.err;
    }
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(peer_sees(a), "1 " + machname() + " -2 -2 0");
}

TEST_F(CredmapAuthPeer, WindowsHostsAndNoHostGetTheIdentityFlavour) {
    unsigned calls = svc().all_calls();
    unsigned hostinfo = the().local.calls(HUBD_PROC_HOSTINFO) + the().unix_host.calls(HUBD_PROC_HOSTINFO);
    ks_auth_t *a = credmap_auth_create(nullptr, nullptr);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->ah_cred.oa_flavor, AUTH_FLAVOUR_127);
    ks_auth_destroy(a);
    EXPECT_EQ(the().local.calls(HUBD_PROC_HOSTINFO) + the().unix_host.calls(HUBD_PROC_HOSTINFO), hostinfo);
    a = credmap_auth_create_default(kWindowsHost);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->ah_cred.oa_flavor, AUTH_FLAVOUR_127);
    ks_auth_destroy(a);
    EXPECT_EQ(svc().all_calls(), calls);
}

}  // namespace
