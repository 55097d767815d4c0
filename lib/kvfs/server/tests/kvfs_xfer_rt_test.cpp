// The transfer runtime driven by a scripted data-stream library on the
// real event loop with a test clock: one end call per started transfer,
// waits as the codes ask, failures and time-outs, the connect and accept
// entries.
#include "lib/kvfs/server/kvfs_xfer_rt.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <deque>
#include <string>
#include <vector>

#include "lib/kvfs/client/kvfs_sockutl.h"
#include "lib/ks/imsg.h"
#include "lib/ks/rt.h"

namespace {

// Runs transfers against a script in place of the library and a clock that moves only when a test
// says so. A test queues the answers in script_t, starts a transfer through an entry, then calls
// turn() to let the event loop serve ready sockets and due timers; on_end records what the runtime
// reports. The s_ functions reach the script through g_script, so it must stay set for as long as
// a transfer is alive. Time-outs are measured on g_now, which turn() advances, so long waits cost
// no real time.
timeval g_now{1000000, 0};
void fake_clock(timeval *tv) { *tv = g_now; }
void stop(void *) { rt_shutdown(); }

// Serves ready descriptors, then every timer due after advancing the clock.
void turn(int64_t advance_ms = 0) {
    rt_poll();
    // The extra 2 microseconds make even turn(0) move the clock and leave room for the stop timer
    // between the old time and the new. From 1000000.000000, turn(0) gives 1000000.000002 with the
    // stop at 1000000.000001.
    int64_t us = int64_t(g_now.tv_sec) * 1000000 + g_now.tv_usec + advance_ms * 1000 + 2;
    g_now = {us / 1000000, us % 1000000};
    timeval just_before{g_now.tv_sec, g_now.tv_usec - 1};
    // Already due when rt_run starts, so the loop comes back instead of waiting for events.
    rt_sched_abs(stop, nullptr, &just_before);
    rt_run();
}

struct step_t {
    int st, code;
};
// What the scripted library answers, and counts of what the runtime asked of it. Each step queued
// in steps is used up by one send or receive call.
struct script_t {
    std::deque<step_t> steps;
    bool done = false;
    int calls = 0, frees = 0, closes = 0, accepts = 0;
    uint64_t bytes = 0;
    std::deque<int> accept_codes;
    int accepted_sock = -1;
};
script_t *g_script = nullptr;
// Made-up non-null addresses. The scripted functions never look behind them, so they must not
// reach the real library's calls.
kvfs_sockutl_xfer_t *const kHandle = reinterpret_cast<kvfs_sockutl_xfer_t *>(0x10);
kvfs_sockutl_accept_t *const kAccept = reinterpret_cast<kvfs_sockutl_accept_t *>(0x20);

int s_allocate(int, const char *, int, int, int, uint64_t, int, kvfs_sockutl_xfer_t **out) {
    *out = kHandle;
    return 0;
}
int s_set_socket(kvfs_sockutl_xfer_t *, int) { return 0; }
int s_set_mode(kvfs_sockutl_xfer_t *, uint32_t) { return 0; }
// Stands for both the send and the receive call. Each scripted step adds 100 bytes, even one that
// fails, so the total tells how many steps ran. A call beyond the script returns TBS_ST_ERROR,
// which shows up as a failed transfer and not as a hang.
int s_step(kvfs_sockutl_xfer_t *, int *code, uint64_t *bytes) {
    ++g_script->calls;
    if (g_script->steps.empty()) return TBS_ST_ERROR;
    step_t s = g_script->steps.front();
    g_script->steps.pop_front();
    g_script->bytes += 100;
    *bytes = g_script->bytes;
    *code = s.code;
    // Only a successful step with code 5 completes the transfer; s_state reports 5 from then on.
    if (s.st == 0 && s.code == 5) g_script->done = true;
    return s.st;
}
int s_state(kvfs_sockutl_xfer_t *, uint64_t *bytes) {
    *bytes = g_script->bytes;
    return g_script->done ? 5 : 1;
}
void s_free(kvfs_sockutl_xfer_t *) { ++g_script->frees; }
int s_accept_allocate(int, kvfs_sockutl_accept_t **out) {
    *out = kAccept;
    return 0;
}
// Hands out the accepted socket only with code 3 and -1 otherwise. Once the script is empty it
// answers 9.
int s_accept(kvfs_sockutl_accept_t *, int *code, int *sock) {
    ++g_script->accepts;
    *code = g_script->accept_codes.empty() ? 9 : g_script->accept_codes.front();
    if (!g_script->accept_codes.empty()) g_script->accept_codes.pop_front();
    *sock = *code == 3 ? g_script->accepted_sock : -1;
    return 0;
}
void s_accept_free(kvfs_sockutl_accept_t *) {}
// Closes the descriptor for real as well as counting, so a test must not close a socket again that
// the runtime has closed.
int s_close(int fd) {
    ++g_script->closes;
    return close(fd) == 0 ? 0 : 1;
}

const kvfs_xfer_lib_t kScripted = [] {
    // Starts from the real table, so the connect calls and xfer_set_file, which are not replaced
    // below, stay real.
    kvfs_xfer_lib_t l = kvfs_xfer_real_library();
    l.xfer_allocate = s_allocate;
    l.xfer_set_socket = s_set_socket;
    l.xfer_set_mode = s_set_mode;
    l.sendfile_nonblock = s_step;
    l.recvfile_nonblock = s_step;
    l.xfer_get_state = s_state;
    l.xfer_free = s_free;
    l.accept_allocate = s_accept_allocate;
    l.accept_nonblock = s_accept;
    l.accept_free = s_accept_free;
    l.close = s_close;
    return l;
}();

// Keeps every end call in a list, so a second one for the same transfer shows as a size of 2.
struct ends_t {
    std::vector<std::pair<tbs_status_t, uint64_t>> seen;
};
void on_end(tbs_status_t st, uint64_t bytes, void *arg) {
    static_cast<ends_t *>(arg)->seen.push_back({st, bytes});
}

class KvfsXferRt : public testing::Test {
protected:
    void SetUp() override {
        rt_set_clock(fake_clock);
        g_script = &script_;
        kvfs_xfer_set_library(&kScripted);
        int f[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, f), 0);
        mine_ = f[0], peer_ = f[1];
        fstat_.words[0] = 1;
        fstat_.size = 1000;
    }
    void TearDown() override {
        // Ends leftover transfers while the script and the scripted library are still in place,
        // since their end calls s_free and perhaps s_close. Each turn advances 1000 seconds,
        // beyond the longest time-out used here, 480.
        for (int i = 0; i < 5 && kvfs_xfer_active(); ++i) turn(1000000);
        EXPECT_EQ(kvfs_xfer_active(), 0);
        kvfs_xfer_set_library(nullptr);
        rt_set_clock(nullptr);
        g_script = nullptr;
        close(peer_);
        // A failed transfer has already had its socket closed by the runtime, so the descriptor is
        // tested before it is closed.
        if (fcntl(mine_, F_GETFD) != -1) close(mine_);
    }
    // Passes send as the direction too, so the two always agree.
    tbs_status_t start(int send, int64_t timeout) {
        return kvfs_xfer_file_rt(mine_, "s/sdft/f", send, send, &fstat_, 0, timeout, on_end, &ends_);
    }
    script_t script_;
    ends_t ends_;
    tbs_fstat_db_t fstat_{};
    int mine_ = -1, peer_ = -1;
};

TEST_F(KvfsXferRt, CompleteAtTheFirstStepEndsOnceOnTheNextTurn) {
    script_.steps = {{0, 5}};
    ASSERT_EQ(start(1, 480), 0);
    EXPECT_TRUE(ends_.seen.empty());  // never from inside the entry
    for (int i = 0; i < 3; ++i) turn(1);
    ASSERT_EQ(ends_.seen.size(), 1u);
    EXPECT_EQ(ends_.seen[0].first, 0);
    EXPECT_EQ(ends_.seen[0].second, 100u);
    EXPECT_EQ(script_.frees, 1);
    EXPECT_EQ(script_.closes, 0);  // a connection the caller keeps
}

TEST_F(KvfsXferRt, EntryRefusalsCallNoEndRoutine) {
    EXPECT_EQ(kvfs_xfer_file_rt(-1, "x", 1, 1, &fstat_, 0, 1, on_end, &ends_), TBS_ST_INVALID_ARGUMENT);
    EXPECT_EQ(kvfs_xfer_file_rt(mine_, "", 1, 1, &fstat_, 0, 1, on_end, &ends_), TBS_ST_INVALID_ARGUMENT);
    EXPECT_EQ(kvfs_xfer_file_rt(mine_, "x", 1, 1, nullptr, 0, 1, on_end, &ends_), TBS_ST_INVALID_ARGUMENT);
    EXPECT_EQ(kvfs_xfer_file_connect_rt(nullptr, 0, "x", 1, &fstat_, 0, 1, 1, on_end, &ends_),
              TBS_ST_INVALID_ARGUMENT);
    EXPECT_EQ(kvfs_xfer_file_accept_rt(-1, "x", 1, &fstat_, 0, 1, 1, on_end, &ends_), TBS_ST_INVALID_ARGUMENT);
    // The five refusals above come from the argument checks, before any library step.
    EXPECT_EQ(script_.calls, 0);
    // A first step that fails, or answers a code of no meaning: the status,
    // the socket closed, no end call.
    struct row {
        step_t first;
        tbs_status_t want;
    } rows[] = {{{1063, 0}, 1063}, {{0, 7}, TBS_ST_ERROR}};
    for (const row &r : rows) {
        int f[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, f), 0);
        script_.steps = {r.first};
        // Reset for each row, so the count of 1 belongs to this row's socket alone.
        script_.closes = 0;
        EXPECT_EQ(kvfs_xfer_file_rt(f[0], "x", 0, 0, &fstat_, 0, 1, on_end, &ends_), r.want);
        EXPECT_EQ(script_.closes, 1);
        close(f[1]);
    }
    // Goes well past the 1-second time-out, so a timer left behind by a failed entry would show as
    // an end call.
    for (int i = 0; i < 3; ++i) turn(2000);
    EXPECT_TRUE(ends_.seen.empty());
}

TEST_F(KvfsXferRt, WaitsFollowTheCodesUntilDone) {
    // 4: writable at once; 2 while sending: readable; 3: readable.
    script_.steps = {{0, 4}, {0, 2}, {0, 3}, {0, 5}};
    // The entry itself makes the first library call, so calls is 1 before any turn. After that one
    // socket event gives one call, and four steps of 100 bytes make the 400 checked at the end.
    ASSERT_EQ(start(1, 30), 0);
    EXPECT_EQ(script_.calls, 1);
    turn();
    EXPECT_EQ(script_.calls, 2);  // the socket was writable
    turn();
    EXPECT_EQ(script_.calls, 2);  // waiting for readable: nothing to read
    // Makes mine_ readable. Nothing reads the byte, so the socket stays readable for the fourth
    // step too.
    ASSERT_EQ(write(peer_, "x", 1), 1);
    turn();
    EXPECT_EQ(script_.calls, 3);
    turn();  // still readable (nobody drains it)
    EXPECT_EQ(script_.calls, 4);
    ASSERT_EQ(ends_.seen.size(), 1u);
    EXPECT_EQ(ends_.seen[0], std::make_pair(tbs_status_t(0), uint64_t(400)));
    turn(60000);  // no time-out fires after the end
    EXPECT_EQ(ends_.seen.size(), 1u);
}

TEST_F(KvfsXferRt, ALibraryFailureMidwayEndsWithItsStatusAndClosesTheSocket) {
    // The entry takes the first step and succeeds, so the failure comes from the event loop and
    // has to go through the end routine. The socket is closed although the caller supplied it,
    // because the transfer failed.
    script_.steps = {{0, 4}, {10054, 0}};
    ASSERT_EQ(start(0, 30), 0);
    turn();
    ASSERT_EQ(ends_.seen.size(), 1u);
    EXPECT_EQ(ends_.seen[0].first, 10054);
    EXPECT_EQ(script_.closes, 1);
    EXPECT_EQ(script_.frees, 1);
}

TEST_F(KvfsXferRt, AStalledPeerTimesOutOnlyWithATimeOut) {
    imsg_set_trace_verbosity(1);
    imsg_set_trace_subsys("kvfs/xfer");
    script_.steps = {{0, 3}};
    testing::internal::CaptureStderr();
    ASSERT_EQ(start(1, 2), 0);
    // 1.5 seconds is short of the 2-second limit; the 600 ms of the next turn bring it to 2.1 and
    // the timer fires.
    turn(1500);
    EXPECT_TRUE(ends_.seen.empty());
    turn(600);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(ends_.seen.size(), 1u);
    EXPECT_EQ(ends_.seen[0].first, TBS_ST_TIMED_OUT);
    // "Receive" is the state that code 3 put the transfer in, and 100 bytes is the one step made
    // by the entry.
    EXPECT_NE(err.find("Receive timed out in 2 sec. (100 bytes)"), std::string::npos) << "[" << err << "]";
    imsg_set_trace_verbosity(0);
    // A time-out of 0 arms no timer: the transfer waits on.
    int f[2];
    // A new pair is needed, since the time-out closed mine_.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, f), 0);
    script_.steps = {{0, 3}, {0, 5}};
    ends_t later;
    ASSERT_EQ(kvfs_xfer_file_rt(f[0], "x", 1, 1, &fstat_, 0, 0, on_end, &later), 0);
    turn(100000000);
    EXPECT_TRUE(later.seen.empty());
    ASSERT_EQ(write(f[1], "x", 1), 1);
    turn();
    ASSERT_EQ(later.seen.size(), 1u);
    EXPECT_EQ(later.seen[0].first, 0);
    // This transfer succeeded, so the runtime left the caller's socket open.
    close(f[0]);
    close(f[1]);
}

TEST_F(KvfsXferRt, AcceptEntryWaitsForThePeerThenSteps) {
    int l = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(l, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    ASSERT_EQ(listen(l, 4), 0);
    socklen_t al = sizeof a;
    // The bind asked for port 0; this reads back the port the system chose, for the clients to
    // connect to.
    getsockname(l, reinterpret_cast<sockaddr *>(&a), &al);
    int c = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(connect(c, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    script_.accept_codes = {2, 3};
    // The test takes the first connection itself and lets the script hand it over. The scripted
    // accept takes nothing from the queue, so the second client stays pending and gives the
    // runtime a readable event on each turn.
    script_.accepted_sock = accept(l, nullptr, nullptr);
    ASSERT_GE(script_.accepted_sock, 0);
    int c2 = socket(AF_INET, SOCK_STREAM, 0);  // keeps the listening socket readable
    ASSERT_EQ(connect(c2, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    script_.steps = {{0, 5}};
    ASSERT_EQ(kvfs_xfer_file_accept_rt(l, "x", 0, &fstat_, 0, 5, 5, on_end, &ends_), 0);
    turn();  // the scripted "not yet"
    EXPECT_EQ(script_.accepts, 1);
    EXPECT_TRUE(ends_.seen.empty());
    // Code 3 delivers the socket and the first data step completes in the same turn, so the end
    // call is already there.
    turn();
    EXPECT_EQ(script_.accepts, 2);
    ASSERT_EQ(ends_.seen.size(), 1u);
    EXPECT_EQ(ends_.seen[0].first, 0);
    EXPECT_EQ(script_.closes, 1);  // the runtime owns an accepted socket
    close(c);
    close(c2);
    close(l);
}

TEST_F(KvfsXferRt, ARefusedConnectEndsWithTheRefusalsStatus) {
    kvfs_xfer_set_library(nullptr);  // the real connect
    int l = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(l, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    socklen_t al = sizeof a;
    getsockname(l, reinterpret_cast<sockaddr *>(&a), &al);
    close(l);  // nobody listens on that port
    testing::internal::CaptureStderr();
    // The entry returns 0 even though the connection cannot succeed: the refusal is reported
    // through the end routine.
    ASSERT_EQ(kvfs_xfer_file_connect_rt(reinterpret_cast<sockaddr *>(&a), sizeof a, "/nonexistent/x", 1,
                                        &fstat_, 0, 5, 5, on_end, &ends_),
              0);
    // Fifty turns of 1 ms add up to about 0.05 seconds on the test clock, far below the 5-second
    // connect time-out, so the end seen here cannot be a time-out.
    for (int i = 0; i < 50 && ends_.seen.empty(); ++i) turn(1);
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(ends_.seen.size(), 1u);
    EXPECT_EQ(ends_.seen[0].first, 10061);
    EXPECT_EQ(ends_.seen[0].second, 0u);
}

TEST(KvfsXferRtNames, StateNames) {
    // The index is the state number. 0 and 6 lie just outside the valid 1 to 5 and must still give
    // a printable name.
    const char *want[] = {"Undefined", "None", "Accept", "Connect", "Receive", "Send", "Undefined"};
    for (int s = 0; s <= 6; ++s) EXPECT_STREQ(kvfs_xfer_state_name(s), want[s]) << s;
}

}  // namespace
