// A libtirpc client's AUTH_UNIX credential, cracked by our server.
#include "lib/ks/credutl.h"
#include "lib/ks/svc.h"
#include "lib/ks/tests/support/cred_env.h"
#include "lib/ks/tests/support/svc_loop.h"
#include "tests/common/run_cmd.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// Registers a program whose procedure 1 turns the caller's credential into one line of text, then
// runs the client program against it and compares what that prints. The fields are the status,
// domain, host, group count and groups, separated by bars.
constexpr uint32_t PROG = 0x20000310;

void dispatch(ks_svc_req_t *rq, ks_xprt_t *xprt) {
    if (rq->rq_proc != 1) {
        ks_svc_sendreply(xprt, ks_xdrproc<xdr_void>, nullptr);
        return;
    }
    credutl_whole_credentials_t w{};
    char domain[256], host[256];
    int rc = credutl_crack_whole_rpc_auth(rq, &w, sizeof domain, domain, sizeof host, host);
    std::string s = std::to_string(rc) + "|" + domain + "|" + host + "|" + std::to_string(w.count);
    for (int i = 0; i < w.count; i++) s += "|" + cred_test::text(w.groups[i]);
    // The group texts are already copied into s, so the credentials can be released before the
    // reply is sent.
    credutl_free_whole_credentials(&w);
    // xdr_wrapstring takes the address of a char pointer, and s must outlive the send because out
    // points into it.
    char *out = s.data();
    ks_svc_sendreply(xprt, ks_xdrproc<xdr_wrapstring>, &out);
}

using orvo_test::run_cmd;

TEST(CredPeer, TirpcAuthUnixIsCrackedIntoDomainHostAndGroups) {
    cred_test::host_env env;
    ASSERT_EQ(1, ks_svc_register(nullptr, PROG, 1, dispatch, 0));
    ks_xprt_t *tcp = ks_svctcp_create(-1, 0, 0);
    ASSERT_NE(tcp, nullptr);
    std::string out;
    {
        // The block ends the loop before the transport it serves is destroyed.
        svc_test::loop lp;
        // The groups map through the account directory: the CORP RIDs 513
        // and 1100 under the primary domain's prefix.
        out = run_cmd(std::string(CRED_CLIENT) + " " + std::to_string(tcp->xp_port) + " " +
                  std::to_string(PROG) + " CORP/buildhost 1001 513 " +
                  std::to_string(0x100000 | 513) + " " + std::to_string(0x100000 | 1100));
    }
    ks_svc_destroy(tcp);
    ks_svc_unregister(PROG, 1);
    // The count of 2 covers the two trailing group arguments, 1049089 and 1049676 (0x100000 with
    // 513 and 1100); the newline is added by the client.
    EXPECT_EQ(out, "0|CORP|buildhost|2|NT:S-1-5-21-10-20-30-513|NT:S-1-5-21-10-20-30-1100\n");
}

}  // namespace
