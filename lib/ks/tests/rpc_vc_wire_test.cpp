// The bytes that the stream transports put on the wire for large records,
// pinned whole: a 64 KiB reply of the server and a 64 KiB call of the
// client with default buffer sizes (8192-byte send buffers, so fragments of
// 8188 bytes, the last one flagged), however the writes are batched.
#include "lib/ks/clnt.h"
#include "lib/ks/svc.h"
#include "lib/ks/tests/support/svc_loop.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <string>

namespace {

using namespace svc_test;

constexpr uint32_t PROG = 0x20000210;
constexpr uint32_t BIG = 64 * 1024;
constexpr size_t FRAGMENT = 8192 - 4;

struct counted {
    char *p;
    uint32_t n;
};
int xdr_counted(ks_xdr_t *x, counted *c) { return xdr_bytes(x, &c->p, &c->n, ~0u); }

void echo(ks_svc_req_t *, ks_xprt_t *xprt) {
    counted c{nullptr, 0};
    if (ks_svc_getargs(xprt, ks_xdrproc<xdr_counted>, &c))
        ks_svc_sendreply(xprt, ks_xdrproc<xdr_counted>, &c);
    else
        ks_svcerr_decode(xprt);
    ks_svc_freeargs(xprt, ks_xdrproc<xdr_counted>, &c);
}

void put(bytes &b, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(v >> s));
}

bytes pattern() {
    bytes d(BIG);
    for (uint32_t i = 0; i < BIG; i++) d[i] = static_cast<uint8_t>(i * 31 + 7);
    return d;
}

// A record body cut into fragments of FRAGMENT bytes behind their headers.
bytes fragments(const bytes &body) {
    bytes out;
    for (size_t at = 0; at < body.size(); at += FRAGMENT) {
        size_t n = std::min(FRAGMENT, body.size() - at);
        put(out, static_cast<uint32_t>(n) | (at + n == body.size() ? 0x80000000u : 0));
        out.insert(out.end(), body.begin() + at, body.begin() + at + n);
    }
    return out;
}

// Exactly n bytes from the socket, then nothing more within 100 ms.
bytes read_exactly(int fd, size_t n) {
    bytes b(n);
    if (!read_full(fd, b.data(), n)) return {};
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 100) != 0) b.push_back(0xEE);
    return b;
}

TEST(RpcVcWire, SixtyFourKibReplyBytes) {
    ASSERT_EQ(1, ks_svc_register(nullptr, PROG, 1, echo, 0));
    ks_xprt_t *l = ks_svctcp_create(-1, 0, 0);
    ASSERT_NE(nullptr, l);
    const bytes data = pattern();
    bytes args;
    put(args, BIG);
    args.insert(args.end(), data.begin(), data.end());
    bytes body;
    for (uint32_t w : {0x51u, 1u, 0u, 0u, 0u, 0u, BIG}) put(body, w);  // xid, reply, accepted, verf, success
    body.insert(body.end(), data.begin(), data.end());
    const bytes want = fragments(body);
    ASSERT_EQ(9u * 4 + 28 + BIG, want.size());
    {
        loop lp;
        int fd = tcp_connect(l->xp_port);
        ASSERT_GE(fd, 0);
        for (int i = 0; i < 2; i++) {  // the second reply reuses what the first left
            SCOPED_TRACE(i);
            ASSERT_TRUE(send_record(fd, call_bytes(0x51, PROG, 1, 1, args)));
            EXPECT_TRUE(read_exactly(fd, want.size()) == want);
        }
        close(fd);
    }
    ks_svc_destroy(l);
    ks_svc_unregister(PROG, 1);
}

TEST(RpcVcWire, SixtyFourKibCallBytes) {
    int lsn = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = loopback(0);
    ASSERT_EQ(0, bind(lsn, reinterpret_cast<sockaddr *>(&a), sizeof a));
    ASSERT_EQ(0, listen(lsn, 1));
    a = loopback(port_of(lsn));
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    ks_netbuf nb = {sizeof a, sizeof a, &a};
    ks_clnt_t *cl = ks_clnt_vc_create(fd, &nb, PROG, 3, 0, 0);
    ASSERT_NE(nullptr, cl);
    ks_clnt_control(cl, KS_CLSET_FD_CLOSE, nullptr);
    int peer = accept(lsn, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    bytes data = pattern();
    bytes body;
    // xid, call, version 2, program, version, procedure, two empty AUTH_NONE fields
    for (uint32_t w : {0x77u, 0u, 2u, PROG, 3u, 1u, 0u, 0u, 0u, 0u, BIG}) put(body, w);
    body.insert(body.end(), data.begin(), data.end());
    const bytes want = fragments(body);
    for (int i = 0; i < 2; i++) {
        SCOPED_TRACE(i);
        uint32_t xid = 0x77;
        ASSERT_TRUE(ks_clnt_control(cl, KS_CLSET_XID, &xid));
        counted in{reinterpret_cast<char *>(data.data()), BIG}, out{nullptr, 0};
        // No time to wait: the call is sent and times out at once.
        EXPECT_EQ(KS_RPC_TIMEDOUT, ks_clnt_call(cl, 1, ks_xdrproc<xdr_counted>, &in,
                                                ks_xdrproc<xdr_counted>, &out, timeval{0, 0}));
        EXPECT_TRUE(read_exactly(peer, want.size()) == want);
    }
    ks_clnt_destroy(cl);
    close(peer);
    close(lsn);
}

}  // namespace
