// The worker-pool mode: settings freeze at set-up, and calls on
// connections and datagrams are served by the workers.
#include "lib/ks/svc.h"
#include "lib/ks/tests/support/svc_loop.h"
#include "tests/common/fresh_process.h"

#include <gtest/gtest.h>

namespace {

using namespace svc_test;

constexpr uint32_t PROG = 0x20000400;
std::atomic<int> served;

void dispatch(ks_svc_req_t *, ks_xprt_t *xprt) {
    ++served;
    ks_svc_sendreply(xprt, ks_xdrproc<xdr_void>, nullptr);
}

TEST(RpcSvcWorkers, SettingsFreezeAndWorkersServe) {
    // The worker mode is set up once per process and stays.
    ORVO_IN_FRESH_PROCESS();
    int v = 1;
    ASSERT_EQ(1, ks_rpc_control(2, &v));
    v = 2;
    ASSERT_EQ(1, ks_rpc_control(4, &v));
    ASSERT_EQ(1, ks_svc_setup_threads());
    EXPECT_EQ(0, ks_svc_setup_threads());
    v = 4;
    EXPECT_EQ(0, ks_rpc_control(4, &v));
    v = 0;
    EXPECT_EQ(0, ks_rpc_control(2, &v));
    ASSERT_EQ(1, ks_rpc_control(5, &v));
    EXPECT_EQ(2, v);
    v = 500;
    EXPECT_EQ(1, ks_rpc_control(0, &v));  // not frozen

    ASSERT_EQ(1, ks_svc_register(nullptr, PROG, 1, dispatch, 0));
    ks_xprt_t *t = ks_svctcp_create(-1, 0, 0);
    ks_xprt_t *u = ks_svcudp_create(-1);
    ASSERT_NE(nullptr, t);
    ASSERT_NE(nullptr, u);
    {
        loop lp;
        std::vector<int> fds;
        for (int i = 0; i < 4; i++) fds.push_back(tcp_connect(t->xp_port));
        for (int round = 0; round < 3; round++)
            for (int fd : fds)
                EXPECT_EQ(KS_RPC_SUCCESS, tcp_call(fd, call_bytes(round, PROG, 1, 0)).err.re_status);
        for (int fd : fds) close(fd);
        int d = socket(AF_INET, SOCK_DGRAM, 0);
        timeval tv = {2, 0};
        setsockopt(d, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        sockaddr_in a = loopback(u->xp_port);
        for (uint32_t i = 0; i < 5; i++) {
            bytes c = call_bytes(40 + i, PROG, 1, 0);
            sendto(d, c.data(), c.size(), 0, reinterpret_cast<sockaddr *>(&a), sizeof a);
            bytes r(1000);
            ssize_t n = recv(d, r.data(), r.size(), 0);
            ASSERT_GT(n, 0);
            r.resize(n);
            EXPECT_EQ(40 + i, parse_reply(r).msg.rm_xid);
        }
        close(d);
    }
    EXPECT_EQ(17, served.load());
    ks_svc_destroy(t);
    ks_svc_destroy(u);
}

}  // namespace
