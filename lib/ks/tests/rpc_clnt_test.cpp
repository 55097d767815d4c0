// RPC clients against in-process servers on loopback: datagram
// retransmission and filtering, stream time-outs and errors, the error
// texts, NETPATH walks and the port sequence.
#include "include/ks_errno.h"
#include "lib/ks/clnt.h"
#include "lib/ks/clnt_int.h"
#include "lib/ks/netconfig.h"
#include "lib/ks/rpc_auth.h"
#include "lib/ks/rpcb_clnt.h"

#include <arpa/inet.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

sockaddr_in loopback(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    return a;
}

uint16_t port_of(int fd) {
    sockaddr_in a{};
    socklen_t l = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &l);
    return ntohs(a.sin_port);
}

int bound_socket(int type) {
    int fd = socket(AF_INET, type, 0);
    sockaddr_in a = loopback(0);
    bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    return fd;
}

uint32_t word(const char *p) {
    uint32_t w;
    std::memcpy(&w, p, 4);
    return ntohl(w);
}

// An accepted reply with one unsigned result.
std::string reply(uint32_t xid, uint32_t result) {
    uint32_t w[] = {htonl(xid), htonl(1), 0, 0, 0, 0, htonl(result)};
    return std::string(reinterpret_cast<char *>(w), sizeof w);
}

timeval tv(long s, long us) { return {s, us}; }

struct udp_client {
    int srv = bound_socket(SOCK_DGRAM);
    int fd = -1;
    ks_clnt_t *cl = nullptr;
    udp_client() {
        fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a = loopback(port_of(srv));
        ks_netbuf nb = {sizeof a, sizeof a, &a};
        cl = ks_clnt_dg_create(fd, &nb, 0x20000123, 1, 0, 0);
        ks_clnt_control(cl, KS_CLSET_FD_CLOSE, nullptr);
    }
    ~udp_client() {
        ks_clnt_destroy(cl);
        close(srv);
    }
    // Datagrams that reach the server within ms.
    std::vector<std::string> drain(int ms) {
        std::vector<std::string> out;
        pollfd p = {srv, POLLIN, 0};
        while (poll(&p, 1, ms) > 0) {
            char b[9000];
            ssize_t n = recv(srv, b, sizeof b, 0);
            out.emplace_back(b, static_cast<size_t>(n));
        }
        return out;
    }
};

int call_uint(ks_clnt_t *cl, uint32_t arg, uint32_t *res, timeval to) {
    return ks_clnt_call(cl, 1, ks_xdrproc<xdr_u_int32_t>, &arg, ks_xdrproc<xdr_u_int32_t>, res, to);
}

TEST(RpcClntDg, RetransmitsWithBackOffUntilTotalTimeOut) {
    udp_client u;
    ASSERT_NE(u.cl, nullptr);
    // Interval 0.2 s, total 0.5 s: sends at 0 and 0.2 s; the time charged is
    // 0.2 then 0.2 + 0.4, so the call gives up after two real intervals.
    timeval retry = tv(0, 200000), total = tv(0, 500000);
    ASSERT_TRUE(ks_clnt_control(u.cl, KS_CLSET_RETRY_TIMEOUT, &retry));
    ASSERT_TRUE(ks_clnt_control(u.cl, KS_CLSET_TIMEOUT, &total));
    uint32_t res = 0;
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(call_uint(u.cl, 7, &res, tv(25, 0)), KS_RPC_TIMEDOUT);
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_GE(secs, 0.39);
    EXPECT_LT(secs, 1.5);
    auto sent = u.drain(50);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], sent[1]);  // same transaction id
    ks_rpc_err_t e;
    ks_clnt_geterr(u.cl, &e);
    EXPECT_EQ(e.re_status, KS_RPC_TIMEDOUT);

    // Send and forget.
    timeval zero = tv(0, 0);
    ASSERT_TRUE(ks_clnt_control(u.cl, KS_CLSET_TIMEOUT, &zero));
    t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(call_uint(u.cl, 7, &res, tv(25, 0)), KS_RPC_TIMEDOUT);
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 0.1);
    EXPECT_EQ(u.drain(50).size(), 1u);
}

TEST(RpcClntDg, DropsShortStaleAndForeignDatagrams) {
    udp_client u;
    timeval retry = tv(2, 0);
    ks_clnt_control(u.cl, KS_CLSET_RETRY_TIMEOUT, &retry);
    int other = bound_socket(SOCK_DGRAM);
    std::thread srv([&] {
        char b[9000];
        sockaddr_in from{};
        socklen_t fl = sizeof from;
        ssize_t n = recvfrom(u.srv, b, sizeof b, 0, reinterpret_cast<sockaddr *>(&from), &fl);
        if (n < 4) return;
        uint32_t xid = word(b);
        auto send_from = [&](int s, const std::string &d) {
            sendto(s, d.data(), d.size(), 0, reinterpret_cast<sockaddr *>(&from), fl);
        };
        send_from(u.srv, std::string("\x01\x02\x03", 3));  // short
        send_from(u.srv, reply(xid - 1, 111));             // stale id
        send_from(other, reply(xid, 222));                 // not the server's address
        send_from(u.srv, reply(xid, 333));
    });
    uint32_t res = 0;
    EXPECT_EQ(call_uint(u.cl, 1, &res, tv(5, 0)), KS_RPC_SUCCESS);
    EXPECT_EQ(res, 333u);
    srv.join();
    close(other);
}

TEST(RpcClntDg, Controls) {
    udp_client u;
    uint32_t xid = 0x12345678, got = 0;
    ASSERT_TRUE(ks_clnt_control(u.cl, KS_CLSET_XID, &xid));
    timeval zero = tv(0, 0);
    ks_clnt_control(u.cl, KS_CLSET_TIMEOUT, &zero);
    uint32_t res;
    call_uint(u.cl, 1, &res, zero);
    auto sent = u.drain(50);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(word(sent[0].data()), xid);
    ASSERT_TRUE(ks_clnt_control(u.cl, KS_CLGET_XID, &got));
    EXPECT_EQ(got, xid);

    char big[129] = {};
    ks_netbuf nb = {129, 129, big};
    EXPECT_FALSE(ks_clnt_control(u.cl, KS_CLSET_SVC_ADDR, &nb));
    timeval bad = tv(0, 1000001);
    EXPECT_FALSE(ks_clnt_control(u.cl, KS_CLSET_RETRY_TIMEOUT, &bad));
    EXPECT_FALSE(ks_clnt_control(u.cl, KS_CLGET_FD, nullptr));
    EXPECT_FALSE(ks_clnt_control(u.cl, 99, &got));
    timeval r;
    ASSERT_TRUE(ks_clnt_control(u.cl, KS_CLGET_RETRY_TIMEOUT, &r));
    EXPECT_EQ(r.tv_sec, 15);
}

struct tcp_pair {
    int lsn = bound_socket(SOCK_STREAM);
    int peer = -1;
    ks_clnt_t *cl = nullptr;
    tcp_pair() {
        listen(lsn, 1);
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = loopback(port_of(lsn));
        ks_netbuf nb = {sizeof a, sizeof a, &a};
        cl = ks_clnt_vc_create(fd, &nb, 0x20000123, 1, 0, 0);
        ks_clnt_control(cl, KS_CLSET_FD_CLOSE, nullptr);
        peer = accept(lsn, nullptr, nullptr);
    }
    ~tcp_pair() {
        if (cl) ks_clnt_destroy(cl);
        if (peer >= 0) close(peer);
        close(lsn);
    }
    // One whole record from the client (a single fragment here).
    std::string record() {
        char h[4];
        if (recv(peer, h, 4, MSG_WAITALL) != 4) return {};
        uint32_t len = word(h) & 0x7fffffff;
        std::string s(len, '\0');
        recv(peer, s.data(), len, MSG_WAITALL);
        return s;
    }
    void send_record(const std::string &body) {
        uint32_t h = htonl(0x80000000u | static_cast<uint32_t>(body.size()));
        std::string r(reinterpret_cast<char *>(&h), 4);
        r += body;
        send(peer, r.data(), r.size(), MSG_NOSIGNAL);
    }
};

TEST(RpcClntVc, ZeroTimeOutAndSkippedReplies) {
    tcp_pair t;
    ASSERT_NE(t.cl, nullptr);
    uint32_t arg = 5, res = 0;
    // No result routine and no time: queued (batched), success, no wait.
    EXPECT_EQ(ks_clnt_call(t.cl, 1, ks_xdrproc<xdr_u_int32_t>, &arg, nullptr, nullptr, tv(0, 0)),
              KS_RPC_SUCCESS);
    pollfd p = {t.peer, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 50), 0);
    // A result routine and no time: both records go out, then TIMED_OUT.
    EXPECT_EQ(call_uint(t.cl, 5, &res, tv(0, 0)), KS_RPC_TIMEDOUT);
    std::string first = t.record(), second = t.record();
    ASSERT_EQ(first.size(), second.size());
    EXPECT_EQ(word(first.data()), word(second.data()) + 1);  // ids count down

    uint32_t want = 0x0badcafe;
    ASSERT_TRUE(ks_clnt_control(t.cl, KS_CLSET_XID, &want));
    std::thread srv([&] {
        std::string call = t.record();
        uint32_t xid = word(call.data());
        t.send_record(reply(xid + 7, 1));  // someone else's
        t.send_record(reply(xid, 99));
    });
    EXPECT_EQ(call_uint(t.cl, 5, &res, tv(5, 0)), KS_RPC_SUCCESS);
    EXPECT_EQ(res, 99u);
    srv.join();
    uint32_t got = 0;
    ks_clnt_control(t.cl, KS_CLGET_XID, &got);
    EXPECT_EQ(got, want);
}

TEST(RpcClntVc, PeerCloseGivesConnectionReset) {
    tcp_pair t;
    std::thread srv([&] {
        t.record();
        close(t.peer);
        t.peer = -1;
    });
    uint32_t res;
    EXPECT_EQ(call_uint(t.cl, 1, &res, tv(5, 0)), KS_RPC_CANTRECV);
    srv.join();
    ks_rpc_err_t e;
    ks_clnt_geterr(t.cl, &e);
    EXPECT_EQ(e.ru.RE_errno, KS_WSAECONNRESET);
    EXPECT_STREQ(ks_clnt_sperror(t.cl, "x"),
                 "x: RPC: Unable to receive; errno = [WINSOCK] Connection reset by peer");
}

std::vector<long> slices;
void record_slice(long us) { slices.push_back(us); }

TEST(RpcClntVc, WaitsInOneSecondSlices) {
    tcp_pair t;
    timeval wait = tv(2, 500000);
    ASSERT_TRUE(ks_clnt_control(t.cl, KS_CLSET_TIMEOUT, &wait));
    slices.clear();
    ks_clnt_slice_hook = record_slice;
    uint32_t res;
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(call_uint(t.cl, 1, &res, tv(25, 0)), KS_RPC_TIMEDOUT);
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ks_clnt_slice_hook = nullptr;
    EXPECT_EQ(slices, (std::vector<long>{1000000, 1000000, 500000}));
    EXPECT_GE(secs, 2.45);
    EXPECT_LT(secs, 3.5);
}

// ---- a reply with a bad verifier, then a refresh ----

// Takes only an AUTH_NONE verifier and always refreshes.
struct picky_auth {
    ks_auth_t a{};
    ks_auth_t *saved = nullptr;
    ks_clnt_t *cl;
    static inline int refreshes = 0;
    explicit picky_auth(ks_clnt_t *c) : cl(c) {
        static const ks_auth_ops_t ops = {
            [](ks_auth_t *) {},
            [](ks_auth_t *, ks_xdr_t *x) -> int {
                uint32_t z = 0;  // AUTH_NONE credential and verifier
                return xdr_u_int32_t(x, &z) && xdr_u_int32_t(x, &z) && xdr_u_int32_t(x, &z) &&
                       xdr_u_int32_t(x, &z);
            },
            [](ks_auth_t *, ks_opaque_auth *v) { return v->oa_flavor == KS_AUTH_NONE ? 1 : 0; },
            [](ks_auth_t *) -> int {
                ++refreshes;
                return 1;
            },
            [](ks_auth_t *) {}};
        a.ah_ops = &ops;
        refreshes = 0;
        saved = cl->cl_auth;
        cl->cl_auth = &a;
    }
    ~picky_auth() { cl->cl_auth = saved; }
};

// An accepted, successful reply carrying one string, with a verifier of
// the given flavour.
std::string string_reply(uint32_t xid, int32_t verf_flavor, const std::string &text) {
    std::string out;
    auto put = [&](uint32_t w) {
        w = htonl(w);
        out.append(reinterpret_cast<char *>(&w), 4);
    };
    put(xid);
    put(1);  // reply
    put(0);  // accepted
    put(static_cast<uint32_t>(verf_flavor));
    put(verf_flavor ? 4 : 0);
    if (verf_flavor) out += "bad!";
    put(0);  // success
    put(static_cast<uint32_t>(text.size()));
    out += text;
    out.append((4 - text.size() % 4) % 4, '\0');
    return out;
}

const std::string kLong(100, 'L');

// Calls for a string result while `srv` answers; one refresh, then `want`.
void expect_refreshed_result(ks_clnt_t *cl, std::thread &srv, const std::string &want) {
    char *res = nullptr;
    uint32_t arg = 1;
    EXPECT_EQ(ks_clnt_call(cl, 1, ks_xdrproc<xdr_u_int32_t>, &arg, ks_xdrproc<xdr_wrapstring>,
                           &res, tv(5, 0)),
              KS_RPC_SUCCESS);
    srv.join();
    EXPECT_EQ(picky_auth::refreshes, 1);
    ASSERT_NE(res, nullptr);
    EXPECT_EQ(res, want);
    ks_clnt_freeres(cl, ks_xdrproc<xdr_wrapstring>, &res);
    EXPECT_EQ(res, nullptr);
}

// A reply whose verifier fails, answered by a refresh and a new call:
// the second reply decodes into fresh places, not into the first's string.
TEST(RpcClntRetry, DatagramResultsOfARejectedReplyAreReleased) {
    udp_client u;
    picky_auth auth(u.cl);
    std::thread srv([&] {
        for (int i = 0; i < 2; ++i) {
            char b[9000];
            sockaddr_in from{};
            socklen_t fl = sizeof from;
            ssize_t n = recvfrom(u.srv, b, sizeof b, 0, reinterpret_cast<sockaddr *>(&from), &fl);
            if (n < 4) return;
            std::string r = i == 0 ? string_reply(word(b), 99, "short") : string_reply(word(b), 0, kLong);
            sendto(u.srv, r.data(), r.size(), 0, reinterpret_cast<sockaddr *>(&from), fl);
        }
    });
    expect_refreshed_result(u.cl, srv, kLong);
}

// Over a connection the results also stay untouched by another call's
// reply that comes first.
TEST(RpcClntRetry, StreamResultsOfSkippedAndRejectedRepliesAreReleased) {
    tcp_pair t;
    ASSERT_NE(t.cl, nullptr);
    picky_auth auth(t.cl);
    std::thread srv([&] {
        uint32_t xid = word(t.record().data());
        // Each reply longer than the one before it.
        t.send_record(string_reply(xid + 7, 0, "stale"));
        t.send_record(string_reply(xid, 99, kLong));
        xid = word(t.record().data());
        t.send_record(string_reply(xid, 0, kLong + kLong));
    });
    expect_refreshed_result(t.cl, srv, kLong + kLong);
}

// ---- error texts ----

struct fake_client {
    ks_rpc_err_t err{};
    ks_clnt_ops_t ops{};
    ks_clnt_t cl{};
    fake_client() {
        ops.cl_geterr = [](ks_clnt_t *c, ks_rpc_err_t *e) { *e = *static_cast<ks_rpc_err_t *>(c->cl_private); };
        cl.cl_ops = &ops;
        cl.cl_private = &err;
    }
};

TEST(RpcClntText, StatusTable) {
    const char *want[] = {
        "RPC: Success", "RPC: Can't encode arguments", "RPC: Can't decode result",
        "RPC: Unable to send", "RPC: Unable to receive", "RPC: Timed out",
        "RPC: Incompatible versions of RPC", "RPC: Authentication error",
        "RPC: Program unavailable", "RPC: Program/version mismatch",
        "RPC: Procedure unavailable", "RPC: Server can't decode arguments",
        "RPC: Remote system error", "RPC: Unknown host", "RPC: Port mapper failure",
        "RPC: Program not registered", "RPC: Failed (unspecified error)",
        "RPC: Unknown protocol",
    };
    for (int i = 0; i < 18; i++) EXPECT_STREQ(ks_clnt_sperrno(i), want[i]) << i;
    for (int i : {18, 19, 20, 21, 22, 1000, -1}) EXPECT_STREQ(ks_clnt_sperrno(i), "RPC: (unknown error code)") << i;
}

TEST(RpcClntText, CreateErrors) {
    struct {
        int stat, err, inner;
        const char *text;
    } cases[] = {
        {KS_RPC_SYSTEMERROR, 0, 0, "p: RPC: Remote system error - Error 0"},
        {KS_RPC_SYSTEMERROR, 12345, 0, "p: RPC: Remote system error - Error 12345"},
        {KS_RPC_SYSTEMERROR, KS_WSAECONNREFUSED, 0, "p: RPC: Remote system error - [WINSOCK] Connection refused"},
        {KS_RPC_PMAPFAILURE, 0, KS_RPC_TIMEDOUT, "p: RPC: Port mapper failure - RPC: Timed out"},
        {KS_RPC_PROGNOTREGISTERED, 0, 0, "p: RPC: Program not registered"},
        {KS_RPC_N2AXLATEFAILURE, 0, 0, "p: RPC: (unknown error code)"},
    };
    for (const auto &c : cases) {
        ks_clnt_set_createerr(c.stat, c.err);
        if (c.inner) ks_rpc_get_createerr()->cf_error.re_status = c.inner;
        EXPECT_STREQ(ks_clnt_spcreateerror("p"), c.text);
    }
    // Cut at the 256-byte buffer.
    ks_clnt_set_createerr(KS_RPC_UNKNOWNHOST, 0);
    std::string longp(400, 'a');
    EXPECT_EQ(std::strlen(ks_clnt_spcreateerror(longp.c_str())), 255u);
}

TEST(RpcClntText, CallErrors) {
    struct {
        int stat;
        int32_t a, b;
        const char *text;
    } cases[] = {
        {KS_RPC_CANTSEND, KS_WSAECONNRESET, 0, "c: RPC: Unable to send; errno = [WINSOCK] Connection reset by peer"},
        {KS_RPC_CANTRECV, 0, 0, "c: RPC: Unable to receive; error 0"},
        {KS_RPC_CANTSEND, KS_EPIPE, 0, "c: RPC: Unable to send; errno = Broken pipe"},
        {KS_RPC_VERSMISMATCH, 2, 3, "c: RPC: Incompatible versions of RPC; low version = 2, high version = 3"},
        {KS_RPC_PROGVERSMISMATCH, 1, 4, "c: RPC: Program/version mismatch; low version = 1, high version = 4"},
        {KS_RPC_AUTHERROR, 2, 0, "c: RPC: Authentication error; why = Server ks_rejected credential"},
        {KS_RPC_AUTHERROR, 6, 0, "c: RPC: Authentication error; why = Invalid server verifier"},
        {KS_RPC_AUTHERROR, 8, 0, "c: RPC: Authentication error; why = (unknown authentication error - 8)"},
        {KS_RPC_TLIERROR, 1, 2, "c: RPC: (unknown error code); s1 = 1, s2 = 2"},
        {KS_RPC_TIMEDOUT, 9, 9, "c: RPC: Timed out"},
        {KS_RPC_FAILED, 1, 5, "c: RPC: Failed (unspecified error)"},
    };
    fake_client f;
    for (const auto &c : cases) {
        f.err = {};
        f.err.re_status = c.stat;
        f.err.ru.RE_lb.s1 = c.a;
        f.err.ru.RE_lb.s2 = c.b;
        EXPECT_STREQ(ks_clnt_sperror(&f.cl, "c"), c.text);
    }
}

TEST(RpcClntText, ErrorNumbers) {
    char buf[256];
    EXPECT_GT(ks_clnt_errno_text(buf, sizeof buf, "<%s>", 10054), 0);
    EXPECT_STREQ(buf, "<[WINSOCK] Connection reset by peer>");
    ks_clnt_errno_text(buf, sizeof buf, "%s", 6);  // the C library's, not the table's 6
    EXPECT_STREQ(buf, "No such device or address");
    ks_clnt_errno_text(buf, sizeof buf, "%s", 87);
    EXPECT_STREQ(buf, "[WINSOCK] One or more parameters are invalid");
    ks_clnt_errno_text(buf, sizeof buf, "%s", 11004);
    EXPECT_STREQ(buf, "[WINSOCK] Valid name, no data record of requested type");
    for (int n : {0, -1, 12345, 43}) EXPECT_EQ(ks_clnt_errno_text(buf, sizeof buf, "%s", n), 0) << n;
    // Each thread has its own buffer.
    char *mine = ks_clnt_errbuf()->buf;
    char *theirs = nullptr;
    std::thread([&] { theirs = ks_clnt_errbuf()->buf; }).join();
    EXPECT_NE(mine, theirs);
}

// ---- network configuration ----

std::vector<std::string> walk_netpath(const char *value) {
    if (value) setenv("NETPATH", value, 1);
    else unsetenv("NETPATH");
    std::vector<std::string> ids;
    void *h = ks_setnetpath();
    while (const ks_netconfig *nc = ks_getnetpath(h)) ids.push_back(nc->nc_netid);
    EXPECT_EQ(ks_endnetpath(h), 0);
    unsetenv("NETPATH");
    return ids;
}

TEST(RpcClntNetconfig, NetpathWalks) {
    using v = std::vector<std::string>;
    EXPECT_EQ(walk_netpath(nullptr), v{});
    EXPECT_EQ(walk_netpath("tcp:bogus::udp"), (v{"tcp", "udp"}));
    EXPECT_EQ(walk_netpath("udp6:tcp6:"), (v{"udp6", "tcp6"}));
    EXPECT_EQ(walk_netpath("t\\cp:tc\\:p:udp"), v{"udp"});
    EXPECT_EQ(walk_netpath(""), v{});
    int bogus = 0;
    EXPECT_EQ(ks_endnetpath(&bogus), -1);
    EXPECT_EQ(ks_getnetpath(&bogus), nullptr);
}

TEST(RpcClntNetconfig, TableAndNetworkTypes) {
    std::vector<std::string> ids;
    void *h = ks_setnetconfig();
    while (const ks_netconfig *nc = ks_getnetconfig(h)) ids.push_back(nc->nc_netid);
    ks_endnetconfig(h);
    EXPECT_EQ(ids, (std::vector<std::string>{"udp6", "tcp6", "udp", "tcp"}));
    EXPECT_EQ(ks_getnetconfigent("tcp "), nullptr);
    EXPECT_EQ(ks_getnetconfigent(nullptr), nullptr);
}

TEST(RpcClntNetconfig, RefusedNetworkType) {
    EXPECT_EQ(ks_clnt_create("127.0.0.1", 100000, 2, "carrier_pigeon"), nullptr);
    EXPECT_EQ(ks_rpc_get_createerr()->cf_stat, KS_RPC_UNKNOWNPROTO);
    // Names compare without regard to case; the built-in table carries no
    // visible entries, so "visible" finds nothing to try.
    EXPECT_EQ(ks_clnt_create("127.0.0.1", 100000, 2, "VISIBLE"), nullptr);
    EXPECT_EQ(ks_rpc_get_createerr()->cf_stat, KS_RPC_UNKNOWNPROTO);
}

TEST(RpcClntNetconfig, PortSequenceWraps) {
    ks_bindresvport_set_port(65534);
    EXPECT_EQ(ks_bindresvport_next_port(), 65535);
    EXPECT_EQ(ks_bindresvport_next_port(), 49152);
    EXPECT_EQ(ks_bindresvport_next_port(), 49153);
    ks_bindresvport_set_port(0);
    uint16_t first = ks_bindresvport_next_port();
    EXPECT_GE(first, 49152);
}

TEST(RpcClntNetconfig, BindToPortRange) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_EQ(ks_bindresvport(fd, nullptr, nullptr), 0);
    uint16_t p = port_of(fd);
    EXPECT_GE(p, 49152);
    // Already bound: fails and the socket keeps its port.
    EXPECT_EQ(ks_bindresvport(fd, nullptr, nullptr), -1);
    EXPECT_EQ(port_of(fd), p);
    close(fd);
}

// The scope id of a newly found server address goes to the client's
// address only when both are link-local or both site-local.
TEST(RpcClntNetconfig, Ipv6ScopeFixUp) {
    auto v6 = [](const char *text, uint32_t scope) {
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        inet_pton(AF_INET6, text, &a.sin6_addr);
        a.sin6_scope_id = scope;
        return a;
    };
    struct {
        const char *client, *found;
        uint32_t want;
    } cases[] = {
        {"fe80::1", "fe80::2", 7},      // both link-local
        {"febf::1", "fe80::2", 7},      // fe80::/10 reaches febf::
        {"fec0::1", "feff::2", 7},      // both site-local
        {"fe80::1", "fec0::2", 0},      // one of each
        {"fec0::1", "fe80::2", 0},
        {"::1", "fe80::2", 0},          // loopback is neither
        {"fe80::1", "::1", 0},
        {"2001:db8::1", "2001:db8::2", 0},
        {"fe80::1", "fc00::2", 0},      // unique-local is not site-local
    };
    for (const auto &c : cases) {
        sockaddr_in6 cl = v6(c.client, 0), found = v6(c.found, 7);
        ks_netbuf cnb = {sizeof cl, sizeof cl, &cl}, fnb = {sizeof found, sizeof found, &found};
        ks_fixup_scope(&cnb, &fnb);
        EXPECT_EQ(cl.sin6_scope_id, c.want) << c.client << " / " << c.found;
    }
    // IPv4 or short addresses are left alone.
    sockaddr_in6 cl = v6("fe80::1", 3), found = v6("fe80::2", 7);
    ks_netbuf cnb = {sizeof cl, sizeof cl, &cl}, fnb = {sizeof found, sizeof(sockaddr_in), &found};
    ks_fixup_scope(&cnb, &fnb);
    EXPECT_EQ(cl.sin6_scope_id, 3u);
    fnb.len = sizeof found;
    found.sin6_family = AF_INET;
    ks_fixup_scope(&cnb, &fnb);
    EXPECT_EQ(cl.sin6_scope_id, 3u);
    ks_fixup_scope(&cnb, nullptr);
    ks_fixup_scope(nullptr, &fnb);
}

TEST(RpcClntNetconfig, AddressTexts) {
    unsigned char a[16];
    EXPECT_EQ(ks_inet_pton(17, "1.2.3.4", a), -1);
    EXPECT_EQ(ks_inet_last_error(), KS_WSAEAFNOSUPPORT);
    EXPECT_EQ(ks_inet_pton(AF_INET, "1.2.3.4", a), 1);
    EXPECT_EQ(ks_inet_pton(AF_INET, "1.2.3", a), 0);
    char t[8];
    EXPECT_EQ(ks_inet_ntop(AF_INET6, a, t, sizeof t), nullptr);
    EXPECT_EQ(ks_inet_last_error(), 8);

    const ks_netconfig *tcp = ks_getnetconfigent("tcp"), *tcp6 = ks_getnetconfigent("tcp6");
    sockaddr_in s = loopback(0x1234);
    ks_netbuf nb = {sizeof s, sizeof s, &s};
    char *ua = ks_taddr2uaddr(tcp, &nb);
    EXPECT_STREQ(ua, "127.0.0.1.18.52");
    ks_netbuf *back = ks_uaddr2taddr(tcp, ua);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(std::memcmp(back->buf, &s, sizeof s), 0);
    ks_netbuf_delete(back);
    std::free(ua);
    back = ks_uaddr2taddr(tcp6, "::1.0.111");
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(ntohs(static_cast<sockaddr_in6 *>(back->buf)->sin6_port), 111);
    ks_netbuf_delete(back);
    for (const char *badua : {"/tmp/sock", "1.2.3.4", "1.2.3.4.256.1", "1.2.3.4.1.", "x.1.1"})
        EXPECT_EQ(ks_uaddr2taddr(tcp, badua), nullptr) << badua;
}

}  // namespace
