// The service layer with its stream and datagram transports, served over
// loopback and called by raw clients.
#include "lib/ks/svc.h"
#include "lib/ks/clnt.h"
#include "lib/ks/netconfig.h"
#include "lib/ks/svc_int.h"
#include "lib/ks/tests/support/svc_loop.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

using namespace svc_test;

constexpr uint32_t PROG = 0x20000200;
std::atomic<int> counted;

int xdr_u32(ks_xdr_t *x, uint32_t *v) { return xdr_u_int32_t(x, v); }

// Encodes *n words, then fails.
int xdr_fails_after(ks_xdr_t *x, uint32_t *n) {
    for (uint32_t i = 0; i < *n; i++)
        if (!xdr_u_int32_t(x, &i)) return 0;
    return 0;
}

void dispatch(ks_svc_req_t *rq, ks_xprt_t *xprt) {
    switch (rq->rq_proc) {
    case 0: ks_svc_sendreply(xprt, ks_xdrproc<xdr_void>, nullptr); return;
    case 1: {
        char *s = nullptr;
        if (!ks_svc_getargs(xprt, ks_xdrproc<xdr_wrapstring>, &s)) {
            ks_svcerr_decode(xprt);
        } else {
            ks_svc_sendreply(xprt, ks_xdrproc<xdr_wrapstring>, &s);
        }
        ks_svc_freeargs(xprt, ks_xdrproc<xdr_wrapstring>, &s);
        return;
    }
    case 2: {
        uint32_t n = static_cast<uint32_t>(++counted);
        ks_svc_sendreply(xprt, ks_xdrproc<xdr_u32>, &n);
        return;
    }
    case 3: ks_svc_destroy(xprt); return;
    case 4: {
        int32_t r = ks_svc_sendreply_finish(xprt, ks_xdrproc<xdr_void>, nullptr);
        ks_svc_sendreply(xprt, ks_xdrproc<xdr_bool>, &r);
        return;
    }
    case 5: {
        uint32_t n = 0;
        ks_svc_getargs(xprt, ks_xdrproc<xdr_u32>, &n);
        svc_test::stream_pattern(xprt, n, 4096);
        return;
    }
    case 6: {
        uint32_t n = 0;
        ks_svc_getargs(xprt, ks_xdrproc<xdr_u32>, &n);
        if (!ks_svc_sendreply(xprt, ks_xdrproc<xdr_fails_after>, &n)) ks_svcerr_systemerr(xprt);
        return;
    }
    case 7: {
        // A streamed reply whose last part fails to encode.
        uint32_t n = 0, three = 3;
        ks_svc_getargs(xprt, ks_xdrproc<xdr_u32>, &n);
        if (!ks_svc_sendreply_start(xprt, ks_xdrproc<xdr_u32>, &n)) return;
        for (uint32_t i = 0; i < n; i++) xdr_u_int32_t(ks_svc_sendreply_get_xdrs(xprt), &i);
        if (!ks_svc_sendreply_finish(xprt, ks_xdrproc<xdr_fails_after>, &three)) ks_svcerr_systemerr(xprt);
        return;
    }
    }
    ks_svcerr_noproc(xprt);
}

void other_dispatch(ks_svc_req_t *, ks_xprt_t *xprt) { ks_svcerr_systemerr(xprt); }

class RpcSvc : public testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_EQ(1, ks_svc_register(nullptr, PROG, 2, dispatch, 0));
        ASSERT_EQ(1, ks_svc_register(nullptr, PROG, 3, dispatch, 0));
    }
    void SetUp() override { ks_svc_set_read_wait(35000); }
    // A listening transport on a loopback port.
    static ks_xprt_t *listener() {
        ks_xprt_t *x = ks_svctcp_create(-1, 0, 0);
        EXPECT_NE(nullptr, x);
        return x;
    }
};

bytes u32(uint32_t v) {
    bytes b;
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(v >> s));
    return b;
}

bytes wire_string(const std::string &s) {
    bytes b = u32(static_cast<uint32_t>(s.size()));
    b.insert(b.end(), s.begin(), s.end());
    while (b.size() % 4) b.push_back(0);
    return b;
}

using ms = std::chrono::milliseconds;
std::chrono::steady_clock::duration since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::steady_clock::now() - t0;
}

// The head of a record that announces a whole call and carries its first 20 bytes.
bytes half_call() {
    bytes c = call_bytes(1, PROG, 2, 0);
    bytes b = u32(0x80000000u | static_cast<uint32_t>(c.size()));
    b.insert(b.end(), c.begin(), c.begin() + 20);
    return b;
}

TEST_F(RpcSvc, VersionsProgramsAndProcedures) {
    ks_xprt_t *l = listener();
    EXPECT_NE(0xFFFF, l->xp_port);
    {
        loop lp;
        int fd = tcp_connect(l->xp_port);
        ASSERT_GE(fd, 0);
        struct row {
            uint32_t prog, vers, proc;
            bytes args;
            int status;
            uint32_t low, high;
        } rows[] = {
            {PROG, 2, 0, {}, KS_RPC_SUCCESS, 0, 0},
            {PROG, 3, 0, {}, KS_RPC_SUCCESS, 0, 0},
            {PROG, 5, 0, {}, KS_RPC_PROGVERSMISMATCH, 2, 3},
            {PROG, 1, 0, {}, KS_RPC_PROGVERSMISMATCH, 2, 3},
            {PROG + 1, 2, 0, {}, KS_RPC_PROGUNAVAIL, 0, 0},
            {PROG, 2, 9, {}, KS_RPC_PROCUNAVAIL, 0, 0},
            {PROG, 2, 1, u32(1000), KS_RPC_CANTDECODEARGS, 0, 0},
        };
        uint32_t xid = 100;
        for (const row &r : rows) {
            SCOPED_TRACE(testing::Message() << r.prog << "/" << r.vers << "/" << r.proc);
            reply rp = tcp_call(fd, call_bytes(++xid, r.prog, r.vers, r.proc, r.args));
            ASSERT_TRUE(rp.ok);
            EXPECT_EQ(xid, rp.msg.rm_xid);
            EXPECT_EQ(r.status, rp.err.re_status);
            if (r.status == KS_RPC_PROGVERSMISMATCH) {
                EXPECT_EQ(r.low, rp.err.ru.RE_vers.low);
                EXPECT_EQ(r.high, rp.err.ru.RE_vers.high);
            }
        }
        reply echo = tcp_call(fd, call_bytes(1, PROG, 2, 1, wire_string("hello there")));
        ASSERT_TRUE(echo.ok);
        EXPECT_EQ(wire_string("hello there"), echo.results);
        // An AUTH_SHORT credential is refused with an authentication error.
        reply rej = tcp_call(fd, call_bytes(2, PROG, 2, 0, {}, {KS_AUTH_SHORT, nullptr, 0}));
        ASSERT_TRUE(rej.ok);
        EXPECT_EQ(KS_RPC_AUTHERROR, rej.err.re_status);
        EXPECT_EQ(KS_AUTH_REJECTEDCRED, rej.err.ru.RE_why);
        close(fd);
    }
    ks_svc_destroy(l);
}

TEST_F(RpcSvc, RegistrationRules) {
    EXPECT_EQ(0, ks_svc_register(nullptr, PROG + 7, 1, dispatch, IPPROTO_TCP));
    EXPECT_EQ(1, ks_svc_register(nullptr, PROG, 2, dispatch, 0));
    EXPECT_EQ(0, ks_svc_register(nullptr, PROG, 2, other_dispatch, 0));
    ks_svc_unregister(PROG + 99, 1);  // never registered
    ASSERT_EQ(1, ks_svc_register(nullptr, PROG + 7, 1, other_dispatch, 0));
    ks_xprt_t *l = listener();
    {
        loop lp;
        int fd = tcp_connect(l->xp_port);
        EXPECT_EQ(KS_RPC_SYSTEMERROR, tcp_call(fd, call_bytes(1, PROG + 7, 1, 0)).err.re_status);
        ks_svc_unregister(PROG + 7, 1);
        EXPECT_EQ(KS_RPC_PROGUNAVAIL, tcp_call(fd, call_bytes(2, PROG + 7, 1, 0)).err.re_status);
        EXPECT_EQ(KS_RPC_SUCCESS, tcp_call(fd, call_bytes(3, PROG, 2, 0)).err.re_status);
        close(fd);
    }
    ks_svc_destroy(l);
}

TEST_F(RpcSvc, DispatchThatDestroysItsTransport) {
    ks_xprt_t *l = listener();
    {
        loop lp;
        int fd = tcp_connect(l->xp_port);
        // Two records in one send: the second must never be read from the freed transport.
        bytes both;
        for (uint32_t proc : {3u, 0u}) {
            bytes c = call_bytes(proc, PROG, 2, proc);
            bytes h = u32(0x80000000u | static_cast<uint32_t>(c.size()));
            both.insert(both.end(), h.begin(), h.end());
            both.insert(both.end(), c.begin(), c.end());
        }
        ASSERT_EQ(static_cast<ssize_t>(both.size()), send(fd, both.data(), both.size(), 0));
        EXPECT_TRUE(peer_closed(fd));
        close(fd);
        int fd2 = tcp_connect(l->xp_port);
        EXPECT_EQ(KS_RPC_SUCCESS, tcp_call(fd2, call_bytes(9, PROG, 2, 0)).err.re_status);
        close(fd2);
    }
    ks_svc_destroy(l);
}

TEST_F(RpcSvc, HalfRecordIsDroppedAfterTheWait) {
    ks_svc_set_read_wait(200);
    ks_xprt_t *l = listener();
    {
        loop lp;
        int fd = tcp_connect(l->xp_port);
        bytes half = half_call();
        auto t0 = std::chrono::steady_clock::now();
        send(fd, half.data(), half.size(), 0);
        EXPECT_TRUE(peer_closed(fd));
        auto spent = std::chrono::steady_clock::now() - t0;
        EXPECT_GE(spent, std::chrono::milliseconds(150));
        EXPECT_LT(spent, std::chrono::seconds(5));
        close(fd);
        int fd2 = tcp_connect(l->xp_port);
        EXPECT_EQ(KS_RPC_SUCCESS, tcp_call(fd2, call_bytes(1, PROG, 2, 0)).err.re_status);
        close(fd2);
    }
    ks_svc_destroy(l);
}

// A blocking connection whose call was answered before its record ended
// (the null procedure reads no arguments): skipping the rest finds the
// peer silent for the read wait, and the connection ends then, once, not
// left for its next readiness.
TEST_F(RpcSvc, ARecordWhoseRestStallsEndsItsConnectionAfterOneWait) {
    ks_svc_set_read_wait(300);
    ks_xprt_t *l = listener();
    {
        loop lp;
        int fd = tcp_connect(l->xp_port);
        bytes c = call_bytes(1, PROG, 2, 0);
        bytes rec = u32(0x80000000u | static_cast<uint32_t>(c.size() + 100));
        rec.insert(rec.end(), c.begin(), c.end());
        rec.insert(rec.end(), 40, 0);  // 40 of the 100 argument bytes announced
        const auto t0 = std::chrono::steady_clock::now();
        ASSERT_EQ(ssize_t(rec.size()), send(fd, rec.data(), rec.size(), 0));
        bytes reply;
        ASSERT_TRUE(recv_record(fd, &reply));
        EXPECT_EQ(1u, parse_reply(reply).msg.rm_xid);
        pollfd p = {fd, POLLIN, 0};
        ASSERT_EQ(1, poll(&p, 1, 3000)) << "the connection outlived its read wait";
        char ch;
        EXPECT_EQ(0, recv(fd, &ch, 1, 0));
        EXPECT_GE(since(t0), ms(250));
        EXPECT_LT(since(t0), ms(2500));
        close(fd);
    }
    ks_svc_destroy(l);
}

TEST_F(RpcSvc, MaximumRecordSizeMakesConnectionsNonBlocking) {
    ks_svc_set_read_wait(60000);
    ks_xprt_t *l = listener();
    int maxrec = 1000, got = 0;
    ASSERT_EQ(1, ks_svc_control(l, KS_SVCSET_CONNMAXREC, &maxrec));
    ASSERT_EQ(1, ks_svc_control(l, KS_SVCGET_CONNMAXREC, &got));
    EXPECT_EQ(1000, got);
    {
        loop lp;
        // A silent half record does not hold the server.
        int slow = tcp_connect(l->xp_port);
        bytes half = half_call();
        send(slow, half.data(), half.size(), 0);
        int fd = tcp_connect(l->xp_port);
        auto t0 = std::chrono::steady_clock::now();
        reply e = tcp_call(fd, call_bytes(4, PROG, 2, 1, wire_string("x")));
        // Blocking, the half record would hold the loop for the whole read
        // wait; the bound sits far below it and far above a loaded machine.
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(8));
        EXPECT_EQ(wire_string("x"), e.results);
        // A header announcing more than the maximum ends the connection.
        bytes big = u32(0x80000000u | 1001);
        send(fd, big.data(), big.size(), 0);
        EXPECT_TRUE(peer_closed(fd));
        close(fd);
        close(slow);
    }
    ks_svc_destroy(l);
}

// A client that sends its calls back to back: each non-blocking read may
// take the next calls with it, and those are answered, in order, without
// the connection becoming readable again.
TEST_F(RpcSvc, PipelinedCallsOnANonBlockingConnectionAreAllAnswered) {
    ks_svc_set_read_wait(60000);
    ks_xprt_t *l = listener();
    int maxrec = 1000;
    ASSERT_EQ(1, ks_svc_control(l, KS_SVCSET_CONNMAXREC, &maxrec));
    {
        loop lp;
        int fd = tcp_connect(l->xp_port);
        bytes wire;
        auto add = [&](const bytes &call, size_t cut) {  // cut: a first fragment of that many bytes
            if (cut) {
                bytes h = u32(static_cast<uint32_t>(cut));
                wire.insert(wire.end(), h.begin(), h.end());
                wire.insert(wire.end(), call.begin(), call.begin() + cut);
            }
            bytes h = u32(0x80000000u | static_cast<uint32_t>(call.size() - cut));
            wire.insert(wire.end(), h.begin(), h.end());
            wire.insert(wire.end(), call.begin() + cut, call.end());
        };
        const std::vector<std::string> texts = {"one", "", "three, in two fragments", "four"};
        for (size_t i = 0; i < texts.size(); ++i)
            add(call_bytes(uint32_t(10 + i), PROG, 2, 1, wire_string(texts[i])), i == 2 ? 17 : 0);
        add(call_bytes(14, PROG, 2, 0), 0);
        // Half of the last call goes later.
        const size_t last = call_bytes(15, PROG, 2, 1, wire_string("five")).size() + 4;
        add(call_bytes(15, PROG, 2, 1, wire_string("five")), 0);
        ASSERT_EQ(ssize_t(wire.size() - last / 2), send(fd, wire.data(), wire.size() - last / 2, 0));
        for (uint32_t xid = 10; xid <= 14; ++xid) {
            SCOPED_TRACE(xid);
            bytes rec;
            ASSERT_TRUE(recv_record(fd, &rec));
            reply r = parse_reply(rec);
            ASSERT_TRUE(r.ok);
            EXPECT_EQ(xid, r.msg.rm_xid);
            EXPECT_EQ(KS_RPC_SUCCESS, r.err.re_status);
            EXPECT_EQ(xid < 14 ? wire_string(texts[xid - 10]) : bytes{}, r.results);
        }
        ASSERT_EQ(ssize_t(last / 2), send(fd, wire.data() + wire.size() - last / 2, last / 2, 0));
        bytes rec;
        ASSERT_TRUE(recv_record(fd, &rec));
        reply r = parse_reply(rec);
        EXPECT_EQ(15u, r.msg.rm_xid);
        EXPECT_EQ(wire_string("five"), r.results);
        // A good call and, behind it in the same send, a header past the
        // maximum: the first is answered, then the connection ends.
        bytes more;
        wire.clear();
        add(call_bytes(16, PROG, 2, 0), 0);
        bytes big = u32(0x80000000u | 1001);
        wire.insert(wire.end(), big.begin(), big.end());
        ASSERT_EQ(ssize_t(wire.size()), send(fd, wire.data(), wire.size(), 0));
        ASSERT_TRUE(recv_record(fd, &more));
        EXPECT_EQ(16u, parse_reply(more).msg.rm_xid);
        EXPECT_TRUE(peer_closed(fd));
        close(fd);
    }
    ks_svc_destroy(l);
}

TEST_F(RpcSvc, StreamedReplyAndFinishWithoutStart) {
    ks_xprt_t *l = listener();
    {
        loop lp;
        int fd = tcp_connect(l->xp_port);
        reply f = tcp_call(fd, call_bytes(1, PROG, 2, 4));
        EXPECT_EQ(u32(0), f.results);
        const uint32_t n = 1 << 20;
        reply s = tcp_call(fd, call_bytes(2, PROG, 2, 5, u32(n)));
        ASSERT_TRUE(s.ok);
        ASSERT_EQ(4u + n, s.results.size());
        EXPECT_EQ(u32(n), bytes(s.results.begin(), s.results.begin() + 4));
        bool same = true;
        for (uint32_t i = 0; i < n && same; i++) same = s.results[4 + i] == i % 251;
        EXPECT_TRUE(same);
        EXPECT_EQ(KS_RPC_SUCCESS, tcp_call(fd, call_bytes(3, PROG, 2, 0)).err.re_status);
        close(fd);
    }
    ks_svc_destroy(l);
}

TEST_F(RpcSvc, InheritedConnectionsAndCreationFailures) {
    int lfd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = loopback(0);
    ASSERT_EQ(0, bind(lfd, reinterpret_cast<sockaddr *>(&a), sizeof a));
    listen(lfd, 1);
    // Already bound: used as it is, no new bind.
    ks_xprt_t *tli = ks_svc_tli_create(lfd, ks_getnetconfigent("tcp"), nullptr, 0, 0);
    ASSERT_NE(nullptr, tli);
    EXPECT_EQ(port_of(lfd), port_of(tli->xp_fd));
    EXPECT_STREQ("tcp", tli->xp_netid);
    int cfd = tcp_connect(port_of(lfd));
    ks_svc_destroy(tli);  // closes lfd; the pending connection is gone with it
    close(cfd);

    int lfd2 = socket(AF_INET, SOCK_STREAM, 0);
    bind(lfd2, reinterpret_cast<sockaddr *>(&a), sizeof a);
    listen(lfd2, 1);
    int client = tcp_connect(port_of(lfd2));
    int server = accept(lfd2, nullptr, nullptr);
    close(lfd2);
    ks_xprt_t *x = ks_svcfd_create(server, 0, 0);
    ASSERT_NE(nullptr, x);
    EXPECT_EQ(16, x->xp_addrlen);
    EXPECT_EQ(0, x->xp_port);
    {
        loop lp;
        EXPECT_EQ(KS_RPC_SUCCESS, tcp_call(client, call_bytes(1, PROG, 3, 0)).err.re_status);
        close(client);
        // The peer's close makes the connection dead; the layer destroys it.
        auto t0 = std::chrono::steady_clock::now();
        while (fcntl(server, F_GETFD) >= 0 && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(5))
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_LT(fcntl(server, F_GETFD), 0);
    }

    // A socket that cannot become a transport stays open.
    int p[2];
    ASSERT_EQ(0, pipe(p));
    testing::internal::CaptureStderr();
    EXPECT_EQ(nullptr, ks_svc_fd_create(p[0], 0, 0));
    EXPECT_EQ("ks_svc_fd_create: could not retrieve local addr\n", testing::internal::GetCapturedStderr());
    EXPECT_GE(fcntl(p[0], F_GETFD), 0);
    close(p[0]);
    close(p[1]);
}

TEST_F(RpcSvc, ANonReadingPeerIsDroppedAfterTheConnectionsWriteWait) {
    int lfd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = loopback(0);
    ASSERT_EQ(0, bind(lfd, reinterpret_cast<sockaddr *>(&a), sizeof a));
    listen(lfd, 1);
    int client = socket(AF_INET, SOCK_STREAM, 0);
    int small = 4096;
    setsockopt(client, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in to = loopback(port_of(lfd));
    ASSERT_EQ(0, connect(client, reinterpret_cast<sockaddr *>(&to), sizeof to));
    int server = accept(lfd, nullptr, nullptr);
    close(lfd);
    setsockopt(server, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    ks_xprt_t *x = ks_svcfd_create(server, 0, 0);
    ASSERT_NE(nullptr, x);
    uint32_t most = 0;
    int wait_ms = 100, bad = -1;
    ASSERT_EQ(1, ks_svc_control(x, KS_SVCSET_NONBLOCK, &most));
    EXPECT_EQ(0, ks_svc_control(x, KS_SVCSET_WRITEWAIT, &bad));
    ASSERT_EQ(1, ks_svc_control(x, KS_SVCSET_WRITEWAIT, &wait_ms));
    {
        loop lp;
        // A 1 MiB reply (far more than both socket buffers) to a peer that
        // never reads: the first write that finds no room waits 100 ms, not
        // the 2-second default, then the connection is gone.
        bytes c = call_bytes(1, PROG, 2, 5, u32(1u << 20));
        bytes rec = u32(0x80000000u | static_cast<uint32_t>(c.size()));
        rec.insert(rec.end(), c.begin(), c.end());
        auto t0 = std::chrono::steady_clock::now();
        ASSERT_EQ(static_cast<ssize_t>(rec.size()), send(client, rec.data(), rec.size(), 0));
        while (fcntl(server, F_GETFD) >= 0 && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(10))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        auto spent = std::chrono::steady_clock::now() - t0;
        EXPECT_LT(fcntl(server, F_GETFD), 0);
        EXPECT_GE(spent, std::chrono::milliseconds(90));
        EXPECT_LT(spent, std::chrono::milliseconds(1500));
    }
    close(client);
}

// A non-blocking connection on loopback with the write wait given; small
// socket buffers on both sides make its replies wait soon.
struct nb_conn {
    int client = -1, server = -1;
    ks_xprt_t *x = nullptr;
    explicit nb_conn(int wait_ms, bool small = true) {
        int lfd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = loopback(0);
        bind(lfd, reinterpret_cast<sockaddr *>(&a), sizeof a);
        listen(lfd, 1);
        client = socket(AF_INET, SOCK_STREAM, 0);
        int tiny = 4096;
        if (small) setsockopt(client, SOL_SOCKET, SO_RCVBUF, &tiny, sizeof tiny);
        sockaddr_in to = loopback(port_of(lfd));
        connect(client, reinterpret_cast<sockaddr *>(&to), sizeof to);
        timeval tv = {10, 0};
        setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        server = accept(lfd, nullptr, nullptr);
        close(lfd);
        if (small) setsockopt(server, SOL_SOCKET, SO_SNDBUF, &tiny, sizeof tiny);
        x = ks_svcfd_create(server, 0, 0);
        uint32_t most = 0;
        EXPECT_EQ(1, ks_svc_control(x, KS_SVCSET_NONBLOCK, &most));
        EXPECT_EQ(1, ks_svc_control(x, KS_SVCSET_WRITEWAIT, &wait_ms));
    }
    ~nb_conn() { close(client); }
    // The server's side is gone (its descriptor closed).
    bool gone() const { return fcntl(server, F_GETFD) < 0; }
};

// A 1 MiB reply (far more than the socket buffers; small, so that making
// it takes no time of its own) to a peer that never reads waits in the
// connection: other connections are answered all the while, and the
// connection is dropped once, at its one deadline, not a second wait later.
TEST_F(RpcSvc, AWaitingReplyHoldsUpNoOtherConnection) {
    loop lp;
    nb_conn slow(1000);
    nb_conn other(1000, false);
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(send_record(slow.client, call_bytes(1, PROG, 2, 5, u32(1u << 20))));
    auto worst = std::chrono::steady_clock::duration::zero();
    for (uint32_t xid = 2; since(t0) < ms(1500); ++xid) {
        const auto c0 = std::chrono::steady_clock::now();
        reply r = tcp_call(other.client, call_bytes(xid, PROG, 2, 0));
        ASSERT_TRUE(r.ok) << xid;
        EXPECT_EQ(xid, r.msg.rm_xid);
        worst = std::max(worst, since(c0));
        std::this_thread::sleep_for(ms(20));
    }
    EXPECT_LT(worst, ms(500));
    while (!slow.gone() && since(t0) < ms(5000)) std::this_thread::sleep_for(ms(5));
    EXPECT_TRUE(slow.gone());
    EXPECT_GE(since(t0), ms(950));
    EXPECT_LT(since(t0), ms(1900));
    EXPECT_FALSE(other.gone());
}

// A peer that reads, but too slowly for its reply to end within the write
// wait, is dropped at the deadline: the bytes it took do not extend it.
TEST_F(RpcSvc, PartialProgressDoesNotExtendTheDeadline) {
    loop lp;
    nb_conn slow(600);
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(send_record(slow.client, call_bytes(1, PROG, 2, 5, u32(8u << 20))));
    size_t got = 0;
    std::vector<char> buf(2048);
    for (;;) {
        ssize_t n = recv(slow.client, buf.data(), buf.size(), 0);
        if (n <= 0) break;
        got += size_t(n);
        std::this_thread::sleep_for(ms(10));
    }
    EXPECT_GT(got, 0u);
    EXPECT_LT(got, size_t{8u << 20});
    EXPECT_TRUE(slow.gone());
    EXPECT_GE(since(t0), ms(550));
    EXPECT_LT(since(t0), ms(3000));
}

// A reply that waited goes out whole once the peer reads; the call that
// came behind it in the same send is answered next.  While it waits the
// connection is out of ks_svc_fdset.
TEST_F(RpcSvc, AWaitingReplyGoesOutWholeAndTheCallsBehindItFollow) {
    loop lp;
    nb_conn slow(10000);
    const uint32_t n = 4u << 20;
    bytes first = call_bytes(1, PROG, 2, 5, u32(n)), second = call_bytes(2, PROG, 2, 1, wire_string("after"));
    bytes wire = u32(0x80000000u | uint32_t(first.size()));
    wire.insert(wire.end(), first.begin(), first.end());
    bytes h = u32(0x80000000u | uint32_t(second.size()));
    wire.insert(wire.end(), h.begin(), h.end());
    wire.insert(wire.end(), second.begin(), second.end());
    ASSERT_EQ(ssize_t(wire.size()), send(slow.client, wire.data(), wire.size(), 0));
    bool waited = false;
    for (int i = 0; i < 200 && !waited; ++i) {
        std::this_thread::sleep_for(ms(5));
        waited = ks_fd_isset(slow.server, &ks_svc_output_fdset) && !ks_fd_isset(slow.server, &ks_svc_fdset);
    }
    EXPECT_TRUE(waited);
    bytes rec;
    ASSERT_TRUE(recv_record(slow.client, &rec));
    reply r = parse_reply(rec);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(1u, r.msg.rm_xid);
    ASSERT_EQ(4u + n, r.results.size());
    bool same = true;
    for (uint32_t i = 0; i < n && same; i++) same = r.results[4 + i] == i % 251;
    EXPECT_TRUE(same);
    ASSERT_TRUE(recv_record(slow.client, &rec));
    r = parse_reply(rec);
    EXPECT_EQ(2u, r.msg.rm_xid);
    EXPECT_EQ(wire_string("after"), r.results);
    EXPECT_FALSE(slow.gone());
    EXPECT_TRUE(ks_fd_isset(slow.server, &ks_svc_fdset));
    ks_svc_destroy(slow.x);
}

// A reply whose encoding fails: while the stream holds all of it, nothing
// of it is sent and the error reply comes alone; a longer one whose first
// fragments went out, and a streamed one whose last part fails (procedure
// 7), are ended as they stand.  Either way the calls after it are answered.
TEST_F(RpcSvc, AReplyThatFailsToEncodeIsNotSentHalfway) {
    struct row {
        uint32_t words, proc;
        bool alone;
        size_t sent;  // result bytes of the record ended as it stands
    } rows[] = {{10, 6, true, 0},          {1000, 6, true, 0},
                {100000, 6, false, 400000}, {2, 7, false, 4 + 8 + 12},
                {50000, 7, false, 4 + 200000 + 12}};
    ks_xprt_t *l = listener();
    {
        loop lp;
        int fd = tcp_connect(l->xp_port);
        uint32_t xid = 1;
        for (const row &w : rows) {
            SCOPED_TRACE(testing::Message() << "procedure " << w.proc << ", " << w.words << " words");
            ASSERT_TRUE(send_record(fd, call_bytes(xid, PROG, 2, w.proc, u32(w.words))));
            bytes rec;
            ASSERT_TRUE(recv_record(fd, &rec));
            reply r = parse_reply(rec);
            if (!w.alone) {
                ASSERT_TRUE(r.ok);
                EXPECT_EQ(KS_RPC_SUCCESS, r.err.re_status);
                EXPECT_EQ(r.results.size(), w.sent);
                ASSERT_TRUE(recv_record(fd, &rec));
                r = parse_reply(rec);
            }
            ASSERT_TRUE(r.ok);
            EXPECT_EQ(xid, r.msg.rm_xid);
            EXPECT_EQ(KS_RPC_SYSTEMERROR, r.err.re_status);
            reply next = tcp_call(fd, call_bytes(++xid, PROG, 2, 1, wire_string("next")));
            EXPECT_EQ(xid, next.msg.rm_xid);
            EXPECT_EQ(wire_string("next"), next.results);
            ++xid;
        }
        close(fd);
    }
    ks_svc_destroy(l);
}

// Every TCP connection of the layer, served or calling, sets TCP_NODELAY.
TEST_F(RpcSvc, EveryTcpConnectionSetsNoDelay) {
    auto nodelay = [](int fd) {
        int on = 0;
        socklen_t l = sizeof on;
        return getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &l) == 0 && on != 0;
    };
    nb_conn inherited(1000, false);
    EXPECT_TRUE(nodelay(inherited.server));
    ks_svc_destroy(inherited.x);
    ks_xprt_t *l = listener();
    {
        loop lp;
        sockaddr_in a = loopback(l->xp_port);
        int sock = -1;
        ks_clnt_t *c = ks_clnttcp_create(&a, PROG, 2, &sock, 0, 0);
        ASSERT_NE(nullptr, c);
        EXPECT_TRUE(nodelay(sock));
        struct timeval tv = {10, 0};
        EXPECT_EQ(KS_RPC_SUCCESS, ks_clnt_call(c, 0, ks_xdrproc<xdr_void>, nullptr, ks_xdrproc<xdr_void>, nullptr, tv));
        // The connection the listener accepted for it.
        int served = 0;
        for (uint32_t i = 0; i < ks_svc_fdset.fd_count; ++i)
            if (ks_svc_fdset.fd_array[i] != l->xp_fd && nodelay(ks_svc_fdset.fd_array[i])) ++served;
        EXPECT_GE(served, 1);
        ks_clnt_destroy(c);
    }
    ks_svc_destroy(l);
}

TEST_F(RpcSvc, TableHoldsAtMost1023Transports) {
    std::vector<ks_xprt_t> fake(1100);
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    size_t accepted = 0;
    for (ks_xprt_t &x : fake) {
        x.xp_fd = fd;
        if (!ks_xprt_register(&x)) break;
        accepted++;
    }
    EXPECT_LE(accepted, 1023u);
    EXPECT_GT(accepted, 1000u);
    EXPECT_EQ(0, ks_xprt_register(&fake[accepted + 1]));
    for (size_t i = 0; i < accepted; i++) ks_xprt_unregister(&fake[i]);
    EXPECT_EQ(0, ks_fd_isset(fd, &ks_svc_fdset));
    close(fd);
    ks_xprt_t *l = listener();  // the table works again
    ks_svc_destroy(l);
}

TEST_F(RpcSvc, ControlSettings) {
    int v = 0;
    struct row {
        int code, value, result;
    } rows[] = {{0, 0, 0}, {0, -1, 0}, {2, 2, 0}, {2, -1, 0}, {4, 0, 0}, {9, 1, 0},
                {2, 0, 1}, {4, 8, 1}, {4, 16, 1}};
    for (const row &r : rows) {
        v = r.value;
        EXPECT_EQ(r.result, ks_rpc_control(r.code, &v)) << r.code << " " << r.value;
    }
    ASSERT_EQ(1, ks_rpc_control(5, &v));
    EXPECT_EQ(16, v);
    ASSERT_EQ(1, ks_rpc_control(3, &v));
    EXPECT_EQ(0, v);
    ASSERT_EQ(1, ks_rpc_control(1, &v));
    EXPECT_EQ(0, v);
}

// ---- datagrams ----

int udp_socket(uint16_t port = 0) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a = loopback(port);
    bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    timeval tv = {0, 300000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return fd;
}

bool udp_send(int fd, uint16_t port, const bytes &b) {
    sockaddr_in a = loopback(port);
    return sendto(fd, b.data(), b.size(), 0, reinterpret_cast<sockaddr *>(&a), sizeof a) ==
           static_cast<ssize_t>(b.size());
}

bool udp_recv(int fd, reply *r) {
    bytes b(9000);
    ssize_t n = recv(fd, b.data(), b.size(), 0);
    if (n <= 0) return false;
    b.resize(n);
    *r = parse_reply(b);
    return r->ok;
}

TEST_F(RpcSvc, DatagramBufferSizes) {
    struct row {
        uint32_t send, recv, want;
    } rows[] = {{0, 0, 8800}, {100, 9001, 9004}, {9001, 100, 9004}, {400000, 0, 262144}};
    for (const row &r : rows) {
        int fd = udp_socket();
        ks_xprt_t *x = ks_svc_dg_create(fd, r.send, r.recv);
        ASSERT_NE(nullptr, x);
        EXPECT_EQ(r.want, ks_svc_dg_bufsize(x));
        ks_svc_destroy(x);
    }
}

TEST_F(RpcSvc, DatagramCalls) {
    ks_xprt_t *x = ks_svcudp_create(-1);
    ASSERT_NE(nullptr, x);
    uint16_t port = x->xp_port;
    ASSERT_NE(0, port);
    EXPECT_STREQ("udp", x->xp_netid);
    {
        loop lp;
        int a = udp_socket(), b = udp_socket();
        reply r;
        // 15 bytes cannot hold a call head: no answer, and the transport goes on.
        bytes call = call_bytes(1, PROG, 2, 0);
        ASSERT_TRUE(udp_send(a, port, bytes(call.begin(), call.begin() + 15)));
        EXPECT_FALSE(udp_recv(a, &r));
        ASSERT_TRUE(udp_send(a, port, bytes(call.begin(), call.begin() + 16)));
        EXPECT_FALSE(udp_recv(a, &r));
        ASSERT_TRUE(udp_send(a, port, call));
        ASSERT_TRUE(udp_recv(a, &r));
        EXPECT_EQ(KS_RPC_SUCCESS, r.err.re_status);
        // The same transaction id twice: both run, both answered.
        int before = counted;
        for (int i = 0; i < 2; i++) {
            ASSERT_TRUE(udp_send(a, port, call_bytes(77, PROG, 2, 2)));
            ASSERT_TRUE(udp_recv(a, &r));
            EXPECT_EQ(77u, r.msg.rm_xid);
        }
        EXPECT_EQ(before + 2, counted.load());
        // Each reply goes to the sender of the call being served.
        ASSERT_TRUE(udp_send(a, port, call_bytes(10, PROG, 2, 0)));
        ASSERT_TRUE(udp_send(b, port, call_bytes(20, PROG, 3, 0)));
        reply ra, rb;
        ASSERT_TRUE(udp_recv(a, &ra));
        ASSERT_TRUE(udp_recv(b, &rb));
        EXPECT_EQ(10u, ra.msg.rm_xid);
        EXPECT_EQ(20u, rb.msg.rm_xid);
        ASSERT_TRUE(udp_send(b, port, call_bytes(21, PROG, 9, 0)));
        ASSERT_TRUE(udp_recv(b, &rb));
        EXPECT_EQ(KS_RPC_PROGVERSMISMATCH, rb.err.re_status);
        close(a);
        close(b);
    }
    // Clones: marked as such, and destroying one leaves the socket open.
    EXPECT_EQ(0, ks_svc_control(x, KS_SVCGET_IS_CLONE, nullptr));
    ks_xprt_t *c = nullptr;
    ASSERT_EQ(1, ks_svc_control(x, KS_SVCGET_CLONE, &c));
    EXPECT_EQ(1, ks_svc_control(c, KS_SVCGET_IS_CLONE, nullptr));
    EXPECT_EQ(x->xp_fd, c->xp_fd);
    ks_rpc_message_t *m = nullptr;
    EXPECT_EQ(1, ks_svc_control(c, KS_SVCGET_CLONE_MSG, &m));
    EXPECT_NE(nullptr, m);
    ks_svc_destroy(c);
    EXPECT_GE(fcntl(x->xp_fd, F_GETFD), 0);
    {
        loop lp;
        int a = udp_socket();
        reply r;
        ASSERT_TRUE(udp_send(a, port, call_bytes(5, PROG, 2, 1, wire_string("dg"))));
        ASSERT_TRUE(udp_recv(a, &r));
        EXPECT_EQ(wire_string("dg"), r.results);
        close(a);
    }
    ks_svc_destroy(x);
}

}  // namespace
