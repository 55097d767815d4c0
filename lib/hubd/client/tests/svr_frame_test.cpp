// The shared frame in process, on the event loop's test clock, with the
// stand-in broker: the reports it sees, the load figure, the busy time's
// cap, the table's growth, a refused statistics connection, a reply that
// waits for its peer and the peer rules.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <time.h>

#include <cstring>
#include <string>
#include <vector>

#include "lib/hubd/client/hubd.h"
#include "lib/hubd/client/tests/support/hubd_env.h"
#include "lib/ks/rt.h"
#include "lib/ks/svc.h"
#include "lib/ks/xdr.h"
#include "lib/hubd/client/svr_frame.h"
#include "lib/hubd/client/tests/support/svr_frame_env.h"
#include "tests/hubd/support/broker_proc.h"

namespace {

constexpr uint32_t kProg = 390599, kVers = 1;
long g_dispatch_advance = 0;  // seconds the test clock moves during a call
uint32_t g_reply_bytes = 0;    // a reply of that many bytes instead of none

int xdr_reply_bytes(ks_xdr_t *x, uint32_t *n) {
    std::vector<char> b(*n, 'r');
    return xdr_opaque(x, b.data(), *n);
}

void dispatch(ks_svc_req_t *, ks_xprt_t *xprt) {
    if (g_dispatch_advance) test_clock_advance(g_dispatch_advance);
    if (g_reply_bytes)
        ks_svc_sendreply(xprt, ks_xdrproc<xdr_reply_bytes>, &g_reply_bytes);
    else
        ks_svc_sendreply(xprt, ks_xdrproc<xdr_void>, nullptr);
}

// The frame's settings in these tests: their program, a statistics table
// that marks transports, the dispatcher above.
svr_frame_config_t test_config() {
    svr_frame_config_t c;
    c.program = kProg, c.version = kVers;
    static svrstats_callbacks_t stats = {3, nullptr, nullptr, nullptr, svr_frame_mark_transport,
                                         nullptr, nullptr};
    c.stats = &stats;
    c.dispatch = dispatch;
    return c;
}

// The frame of the tests: load reports, no time-out in the way.
struct frame_fixture : svr_frame_env {
    broker_proc own;
    bool start() {
        hubd_env().set_server_component(true);
        if (!own.start({})) return false;
        svr_frame_config_t c = test_config();
        tbs_uuid_gen(&c.uuid);
        c.load_reports = true;
        return svr_frame_env::start(own, c);
    }
};

TEST(SvrFrame, ReportsLoadTableAndRefusals) {
    frame_fixture f;
    ASSERT_TRUE(f.start());

    // A connection that never calls is no client.
    int idle = f.connect_one();
    ASSERT_GE(idle, 0);
    EXPECT_EQ(svr_frame_num_clients(), 0);
    // Made at the first accept with room for the descriptor + 16.
    ks_xprt_t *first = nullptr;
    ASSERT_EQ(svr_frame_transports(SVR_CONN_NEW, &first, 1), 1);
    EXPECT_EQ(svr_frame_table_size(), static_cast<size_t>(first->xp_fd) + 16);

    // The first call: busy; 1 s spent serving it.
    int a = f.connect_one();
    g_dispatch_advance = 1;
    std::vector<uint32_t> w = f.call(a, 1);
    g_dispatch_advance = 0;
    ASSERT_GE(w.size(), 7u);
    EXPECT_EQ(w[1], 1u);
    EXPECT_EQ(w[6], 0u);  // SUCCESS
    EXPECT_EQ(svr_frame_num_clients(), 1);
    EXPECT_EQ(f.last_report().rfind("busy " + f.pid + " ", 0), 0u) << f.last_report();
    EXPECT_GE(svr_frame_busy(), 1000000);

    // A second client: sched with two clients and the load (still 0).
    int b = f.connect_one();
    EXPECT_EQ(f.call(b, 2).size(), 7u);
    std::string r = f.last_report();
    EXPECT_EQ(r.rfind("sched " + f.pid + " ", 0), 0u) << r;
    EXPECT_EQ(r.substr(r.size() - 4), " 2 0") << r;

    // Ten seconds on: load = 0/2 + busy/2.
    const int32_t busy = svr_frame_busy();
    test_clock_advance(10);
    run_due_timers();
    EXPECT_EQ(svr_frame_load(), busy / 2);
    r = f.last_report();
    EXPECT_EQ(r.substr(r.rfind(' ') + 1), std::to_string(busy / 2)) << r;

    // A call of 3,000 s passes 32 bits of microseconds: busy is 10,000,000.
    g_dispatch_advance = 3000;
    EXPECT_EQ(f.call(a, 3).size(), 7u);
    g_dispatch_advance = 0;
    EXPECT_EQ(svr_frame_busy(), 10000000);
    test_clock_advance(10);
    run_due_timers();
    EXPECT_EQ(svr_frame_load(), busy / 4 + 5000000);

    // A connection the statistics service marked: its call is refused
    // (AUTH_TOOWEAK) and the connection closed; the server goes on.
    int s = f.connect_one();
    ks_xprt_t *fresh[4];
    ASSERT_EQ(svr_frame_transports(SVR_CONN_NEW, fresh, 4), 2);  // idle and s
    ks_xprt_t *sx = fresh[1];
    EXPECT_EQ(svr_frame_mark_transport(nullptr, sx), 0);
    w = f.call(s, 4);
    ASSERT_GE(w.size(), 6u);
    EXPECT_EQ(w[3], 1u);  // MSG_DENIED
    EXPECT_EQ(w[4], 1u);  // AUTH_ERROR
    EXPECT_EQ(w[5], 5u);  // AUTH_TOOWEAK
    f.settle();
    char c;
    EXPECT_EQ(recv(s, &c, 1, 0), 0) << "the refused connection stays open";
    close(s);
    EXPECT_EQ(svr_frame_num_clients(), 2);
    EXPECT_EQ(f.call(a, 5).size(), 7u);

    // A descriptor far beyond the room: the table grows to it + 1.
    const size_t before = svr_frame_table_size();
    std::vector<int> spare;
    int high = static_cast<int>(2 * before + 40);
    int probe = dup2(idle, high);
    ASSERT_EQ(probe, high);
    close(probe);
    for (int fd = 0; fd < high; ++fd)
        if (fcntl(fd, F_GETFD) < 0) spare.push_back(dup2(idle, fd));
    int far = f.connect_one();
    EXPECT_EQ(far, high);
    ks_xprt_t *news[4];
    ASSERT_EQ(svr_frame_transports(SVR_CONN_NEW, news, 4), 2);  // idle and the far one
    EXPECT_GT(news[1]->xp_fd, static_cast<int>(2 * before));
    EXPECT_EQ(svr_frame_table_size(), static_cast<size_t>(news[1]->xp_fd) + 1);
    EXPECT_EQ(f.call(far, 6).size(), 7u);
    for (int fd : spare) close(fd);
    close(far);

    // Both clients gone: idle (0) and no more load reports.
    close(a);
    close(b);
    f.settle();
    EXPECT_EQ(svr_frame_num_clients(), 0);
    EXPECT_EQ(f.last_report(), "idle " + f.pid + " 0");
    EXPECT_EQ(svr_frame_load(), 0);
    test_clock_advance(30);
    run_due_timers();
    EXPECT_EQ(f.last_report(), "idle " + f.pid + " 0");
    close(idle);
    rt_set_clock(nullptr);
}

std::vector<ks_xprt_t *> g_closed;
ks_xprt_t *g_first = nullptr, *g_then = nullptr;  // the first's close closes the other
void note_close(ks_xprt_t *x) {
    g_closed.push_back(x);
    if (x == g_first) svr_frame_close(g_then);
}

// Without busy reports, with a close hook: connections come and go with
// no report, each close (by the peer or the server) is told once.
TEST(SvrFrame, WithoutBusyReportsClosesAreToldAndNothingIsReported) {
    svr_frame_env f;
    broker_proc own;
    hubd_env().set_server_component(true);
    ASSERT_TRUE(own.start({}));
    svr_frame_config_t c = test_config();
    c.busy_reports = false, c.connect_timer = false;
    c.on_close = note_close;
    ASSERT_TRUE(f.start(own, c));
    const std::string before = f.last_report();
    int a = f.connect_one(), b = f.connect_one();
    ASSERT_EQ(f.call(a, 1).size(), 7u);
    ASSERT_EQ(f.call(b, 2).size(), 7u);
    EXPECT_EQ(svr_frame_num_clients(), 2);
    ks_xprt_t *x[2];
    ASSERT_EQ(svr_frame_transports(SVR_CONN_CLIENT, x, 2), 2);
    // The peer closes a: told after the sweep.
    close(a);
    f.settle();
    ASSERT_EQ(g_closed.size(), 1u);
    EXPECT_EQ(g_closed[0], x[0]);
    // The server closes b at once.
    svr_frame_close(x[1]);
    ASSERT_EQ(g_closed.size(), 2u);
    EXPECT_EQ(g_closed[1], x[1]);
    EXPECT_EQ(svr_frame_num_clients(), 0);
    char ch;
    EXPECT_EQ(recv(b, &ch, 1, 0), 0) << "b's connection is closed";
    close(b);
    f.settle();
    EXPECT_EQ(g_closed.size(), 2u);
    // Two close in one sweep and the first's hook closes the second, which
    // has gone already: left alone, each told once.
    int c1 = f.connect_one(), c2 = f.connect_one();
    ASSERT_EQ(f.call(c1, 3).size(), 7u);
    ASSERT_EQ(f.call(c2, 4).size(), 7u);
    ASSERT_EQ(svr_frame_transports(SVR_CONN_CLIENT, x, 2), 2);
    g_first = x[0], g_then = x[1];
    close(c1);
    close(c2);
    f.settle();
    ASSERT_EQ(g_closed.size(), 4u);
    EXPECT_EQ(g_closed[2], x[0]);
    EXPECT_EQ(g_closed[3], x[1]);
    EXPECT_EQ(svr_frame_num_clients(), 0);
    EXPECT_EQ(f.last_report(), before) << "no busy or idle report";
    rt_set_clock(nullptr);
}

// A reply that waits for its peer keeps its connection, a client, while
// other connections are served; at its write deadline the connection is
// dropped and the frame is told as of any close.
TEST(SvrFrame, AConnectionWhoseReplyWaitsIsKeptUntilItsWriteDeadline) {
    svr_frame_env f;
    broker_proc own;
    hubd_env().set_server_component(true);
    ASSERT_TRUE(own.start({}));
    svr_frame_config_t c = test_config();
    c.connect_timer = false;
    c.write_wait_seconds = 1;
    c.on_close = note_close;
    g_closed.clear();
    g_first = g_then = nullptr;
    ASSERT_TRUE(f.start(own, c));
    int a = socket(AF_INET, SOCK_STREAM, 0);
    int tiny = 4096;
    setsockopt(a, SOL_SOCKET, SO_RCVBUF, &tiny, sizeof tiny);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(f.port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(a, reinterpret_cast<sockaddr *>(&to), sizeof to), 0);
    f.settle();
    g_reply_bytes = 8u << 20;
    const std::string call = svr_call_record(kProg, kVers, 1);
    ASSERT_EQ(send(a, call.data(), call.size(), 0), ssize_t(call.size()));
    ks_xprt_t *x = nullptr;
    for (int i = 0; i < 200 && svr_frame_transports(SVR_CONN_CLIENT, &x, 1) == 0; ++i) rt_poll();
    g_reply_bytes = 0;
    ASSERT_NE(x, nullptr);
    f.settle();
    EXPECT_TRUE(ks_fd_isset(x->xp_fd, &ks_svc_output_fdset));
    EXPECT_EQ(svr_frame_num_clients(), 1) << "a waiting reply's connection is no closed one";
    EXPECT_TRUE(g_closed.empty());
    int b = f.connect_one();
    EXPECT_EQ(f.call(b, 2).size(), 7u);
    EXPECT_EQ(svr_frame_num_clients(), 2);
    // Past the deadline; the timer runs on the loop's test clock.
    struct timespec past = {1, 100000000};
    nanosleep(&past, nullptr);
    test_clock_advance(2);
    run_due_timers();
    f.settle();
    ASSERT_EQ(g_closed.size(), 1u);
    EXPECT_EQ(g_closed[0], x);
    EXPECT_EQ(svr_frame_num_clients(), 1);
    EXPECT_EQ(f.call(b, 3).size(), 7u);
    close(a);
    close(b);
    f.settle();
    EXPECT_EQ(svr_frame_num_clients(), 0);
    EXPECT_EQ(f.last_report(), "idle " + f.pid + " 0");
    rt_set_clock(nullptr);
}

// A start that fails at its second socket (the event loop has room for one
// more handler) leaves nothing behind: the first socket is not served, and
// the next start on it succeeds.
TEST(SvrFrame, AStartThatFailsLeavesNothingRegistered) {
    frame_fixture f;
    ASSERT_TRUE(f.start());
    svr_frame_stop();
    std::vector<int> filler;
    for (int fd = 1 << 20; rt_handle_fd(0, [](int, void *) {}, fd, nullptr); ++fd) filler.push_back(fd);
    ASSERT_FALSE(filler.empty());
    rt_unhandle_fd(0, filler.back());
    filler.pop_back();
    hubd_server_socket_t two[2] = {f.sock, f.sock};
    two[1].fd = socket(AF_INET, SOCK_STREAM, 0);
    int count = 2;
    EXPECT_EQ(svr_frame_start(f.config, f.handle, two, &count, false), 1);
    for (int fd : filler) rt_unhandle_fd(0, fd);
    close(two[1].fd);
    const int early = f.connect_one();
    ASSERT_GE(early, 0);
    ks_xprt_t *t = nullptr;
    EXPECT_EQ(svr_frame_transports(SVR_CONN_NEW, &t, 1), 0) << "served by what the failed start left";
    count = 1;
    ASSERT_EQ(svr_frame_start(f.config, f.handle, &f.sock, &count, false), 0);
    const int late = f.connect_one();
    ASSERT_GE(late, 0);
    EXPECT_EQ(svr_frame_transports(SVR_CONN_NEW, &t, 1), 1);
    close(early);
    close(late);
}

TEST(SvrFrame, PeersFromLoopbackOrTheAllowList) {
    auto v4 = [](const char *text) {
        sockaddr_storage s{};
        auto &a = reinterpret_cast<sockaddr_in &>(s);
        a.sin_family = AF_INET;
        inet_pton(AF_INET, text, &a.sin_addr);
        return s;
    };
    EXPECT_TRUE(svr_peer_allowed(v4("127.0.0.1"), nullptr));
    EXPECT_TRUE(svr_peer_allowed(v4("127.9.8.7"), nullptr));
    EXPECT_FALSE(svr_peer_allowed(v4("192.0.2.7"), nullptr));
    setenv("SVR_FRAME_TEST_HOSTS", "198.51.100.1, 192.0.2.7", 1);
    EXPECT_TRUE(svr_peer_allowed(v4("192.0.2.7"), "SVR_FRAME_TEST_HOSTS"));
    EXPECT_FALSE(svr_peer_allowed(v4("192.0.2.8"), "SVR_FRAME_TEST_HOSTS"));
    unsetenv("SVR_FRAME_TEST_HOSTS");
}

}  // namespace
