// objectd's dispatch and statistics over the shared frame in process, with
// the stand-in broker: the clients record comes from the connection table
// (only connections that called, with both addresses), and the RPC record
// counts the clients (null calls are not measured).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "lib/ks/rt.h"
#include "lib/ks/stg.h"
#include "lib/hubd/client/tests/support/svr_frame_env.h"
#include "lib/vob/tests/support/vob_env.h"
#include "lib/vob/api/vobrpc_c_server.h"
#include "lib/vob/api/vobrpc_stats.h"

using namespace vob_test;

namespace {

TEST(VobrpcFrame, TheClientsRecordListsTheConnectionsThatCalled) {
    setup();
    svr_frame_config_t c;
    c.program = VOBRPC_PROGRAM, c.version = VOBRPC_VERSION;
    c.uuid = fresh_uuid();
    c.stats = &vobrpc_stats_callbacks;
    c.dispatch = vobrpc_dispatch;
    c.load_reports = true;
    svr_frame_env f;
    ASSERT_TRUE(f.start(broker(), c));

    // The measured calls so far (of earlier tests in this process).
    stg_area_t *first = stg_create_area(4096);
    int32_t first_n = 0;
    void *first_out = nullptr;
    ASSERT_EQ(vobrpc_stats_rpc(first, &first_n, &first_out), 0);
    const uint32_t calls_before = static_cast<const uint32_t *>(first_out)[11];
    stg_delete_area(&first);

    int quiet = f.connect_one();
    int a = f.connect_one(), b = f.connect_one();
    ASSERT_GE(quiet, 0);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    EXPECT_EQ(f.call(a, 1).size(), 7u);
    EXPECT_EQ(f.call(b, 2).size(), 7u);
    EXPECT_EQ(f.call(b, 3).size(), 7u);

    stg_area_t *area = stg_create_area(4096);
    int32_t n = 0;
    void *out = nullptr;
    ASSERT_EQ(vobrpc_stats_clients(area, &n, &out), 0);
    ASSERT_EQ(n, 2);
    const auto *r = static_cast<const vobrpc_client_rec_t *>(out);
    for (int i = 0; i < 2; ++i) {
        // The peer address is the client socket's own.
        sockaddr_in peer, mine;
        std::memcpy(&peer, r[i].peer_addr, sizeof peer);
        socklen_t len = sizeof mine;
        ASSERT_EQ(getsockname(i == 0 ? a : b, reinterpret_cast<sockaddr *>(&mine), &len), 0);
        EXPECT_EQ(peer.sin_port, mine.sin_port) << i;
        sockaddr_in local;
        std::memcpy(&local, r[i].local_addr, sizeof local);
        EXPECT_EQ(ntohs(local.sin_port), f.port) << i;
        EXPECT_STREQ(r[i].name, "");
        EXPECT_EQ(r[i].one, 1u);
    }
    ASSERT_EQ(vobrpc_stats_rpc(area, &n, &out), 0);
    const auto *w = static_cast<const uint32_t *>(out);
    EXPECT_EQ(w[10], 2u);
    EXPECT_EQ(w[11], calls_before);  // calls: the null procedure is not measured
    EXPECT_EQ(w[12], 41u);
    EXPECT_EQ(w[13], 2u);  // clients
    stg_delete_area(&area);
    close(quiet);
    close(a);
    close(b);
    f.settle();
    EXPECT_EQ(f.last_report(), "idle " + f.pid + " 0");
    rt_set_clock(nullptr);
}

}  // namespace
