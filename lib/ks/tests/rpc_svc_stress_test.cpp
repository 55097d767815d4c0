// The worker-pool mode under hostile connections: four workers serve
// thousands of connections that send garbage or close at once, and the
// server stays whole (run under AddressSanitizer, a transport that one
// worker frees while another still reads it shows as a fault).
#include "lib/ks/svc.h"
#include "lib/ks/tests/support/svc_loop.h"
#include "tests/common/fresh_process.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

using namespace svc_test;

constexpr uint32_t PROG = 0x20000410;

void dispatch(ks_svc_req_t *, ks_xprt_t *xprt) { ks_svc_sendreply(xprt, ks_xdrproc<xdr_void>, nullptr); }

TEST(RpcSvcWorkersStress, HostileConnectionsLeaveTheServerWhole) {
    // The worker mode is set up once per process and stays.
    ORVO_IN_FRESH_PROCESS();
    int v = 1;
    ASSERT_EQ(1, ks_rpc_control(2, &v));
    v = 4;
    ASSERT_EQ(1, ks_rpc_control(4, &v));
    ASSERT_EQ(1, ks_svc_setup_threads());
    ASSERT_EQ(1, ks_svc_register(nullptr, PROG, 1, dispatch, 0));
    ks_xprt_t *t = ks_svctcp_create(-1, 0, 0);
    ASSERT_NE(nullptr, t);
    const uint16_t port = t->xp_port;
    {
        loop lp;
        constexpr int kClients = 4, kEach = 1250;
        std::vector<std::thread> clients;
        std::atomic<int> refused{0};
        for (int c = 0; c < kClients; c++)
            clients.emplace_back([&, c] {
                // A record header and bytes that are no call.
                static const uint8_t junk[] = {0x80, 0, 0, 8, 'g', 'a', 'r', 'b', 'a', 'g', 'e', '!'};
                for (int i = 0; i < kEach; i++) {
                    int fd = tcp_connect(port);
                    if (fd < 0) {
                        ++refused;
                        continue;
                    }
                    if ((i + c) % 2) send(fd, junk, sizeof junk, MSG_NOSIGNAL);
                    close(fd);
                }
            });
        for (std::thread &th : clients) th.join();
        EXPECT_EQ(refused.load(), 0);
        int fd = tcp_connect(port);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(KS_RPC_SUCCESS, tcp_call(fd, call_bytes(7, PROG, 1, 0)).err.re_status);
        close(fd);
    }
    ks_svc_destroy(t);
}

}  // namespace
