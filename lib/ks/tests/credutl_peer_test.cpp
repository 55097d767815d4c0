// The kernel's identity of a transport's peer: taken when a connection's
// transport is made and kept whatever becomes of the peer's socket, taken
// anew for each datagram, unknown for a socket already closed, remote for
// another host's address.  Sockets of another uid are made by this
// process with that file-system uid (the kernel names a socket's owner so).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "lib/ks/credutl_peer.h"
#include "lib/ks/rpc_msg.h"
#include "lib/ks/svc.h"
#include "lib/ks/tests/support/sock_env.h"
#include "tests/common/peer.h"

namespace {

using namespace sock_test;

// It must not be 0: the rows of a closed socket read uid 0, so only another uid shows that a real
// owner was found.
constexpr uid_t kNobody = 65534;

void pause_ms(int ms) {
    // The whole pause goes into the nanosecond field, which must stay below one second, so ms has
    // to be under 1000; 50 gives 50,000,000.
    struct timespec ts {0, ms * 1000000L};
    nanosleep(&ts, nullptr);
}

// A listener on the family's wildcard address (v6only off: it takes IPv4
// peers too, as IPv4-mapped addresses); -1 when the host has no such
// family.
int listener(int family) {
    // Port 0 lets the kernel choose a free port, which the tests read back with port_of.
    const int fd = socket(family, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    int off = 0;
    // This option has to be set before bind; afterwards Linux refuses to change it.
    if (family == AF_INET6) setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    sockaddr_storage any = inet(family == AF_INET ? "0.0.0.0" : "::", 0);
    if (bind(fd, reinterpret_cast<sockaddr *>(&any), len_of(any)) != 0 || listen(fd, 8) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Each row connects a client of a given uid, accepts it and builds a transport. For a local peer
// the client is then closed and the identity read once more, to show that it was stored and not
// looked up again.
TEST(CredutlPeer, AConnectionsPeerIsTakenAtAcceptAndKept) {
    ORVO_NEEDS_ROOT("sockets of another uid");
    const int l4 = listener(AF_INET), l6 = listener(AF_INET6);
    ASSERT_GE(l4, 0);
    const uint16_t port4 = port_of(l4), port6 = l6 >= 0 ? port_of(l6) : 0;
    // The target "v6" is a marker, not an address: an IPv4 client then goes to the IPv6 listener's
    // port over IPv4 loopback and arrives there as an IPv4-mapped peer.
    struct c {
        const char *what;
        uid_t uid;
        int family;
        const char *to;
        bool closed_before_accept;
        int kind;
    } cases[] = {
        {"another user's client", kNobody, AF_INET, "127.0.0.1", false, KS_PEER_LOCAL},
        {"root's client", 0, AF_INET, "127.0.0.1", false, KS_PEER_LOCAL},
        {"to another loopback address", kNobody, AF_INET, "127.0.0.2", false, KS_PEER_LOCAL},
        {"closed before the accept (its rows read uid 0)", kNobody, AF_INET, "127.0.0.1", true, KS_PEER_UNKNOWN},
        {"an IPv4 client of an IPv6 listener", kNobody, AF_INET, "v6", false, KS_PEER_LOCAL},
        {"an IPv6 client", kNobody, AF_INET6, "::1", false, KS_PEER_LOCAL},
    };
    for (const c &k : cases) {
        SCOPED_TRACE(k.what);
        const bool to_v6 = k.family == AF_INET6 || std::string(k.to) == "v6";
        if (to_v6 && l6 < 0) continue;  // no IPv6 here
        const int lfd = to_v6 ? l6 : l4;
        const sockaddr_storage to = std::string(k.to) == "v6" ? inet("127.0.0.1", port6)
                                    : k.family == AF_INET6     ? inet(k.to, port6)
                                                               : inet(k.to, port4);
        const int client = socket_of(k.uid, k.family, SOCK_STREAM);
        // The connection completes in the listener's backlog, so connect and accept can run one
        // after the other in a single thread.
        ASSERT_EQ(connect(client, reinterpret_cast<const sockaddr *>(&to), len_of(to)), 0);
        if (k.closed_before_accept) {
            // The accept below still succeeds, but the client's owner can no longer be learned.
            // Uid 0 in its rows must not pass for root, hence the unknown kind.
            close(client);
            pause_ms(50);
        }
        const int fd = accept(lfd, nullptr, nullptr);
        ASSERT_GE(fd, 0);
        // The identity is taken inside this call, so the client must be in the state under test
        // before it.
        ks_xprt_t *x = ks_svc_fd_create(fd, 0, 0);
        ASSERT_NE(x, nullptr);
        ks_peer_t p = credutl_transport_peer(x);
        EXPECT_EQ(p.kind, k.kind);
        if (k.kind == KS_PEER_LOCAL) {
            EXPECT_EQ(p.uid, int64_t(k.uid));
            EXPECT_EQ(credutl_transport_peer_uid(x), long(k.uid));
            // The peer goes: its rows turn to root's with inode 0, the
            // transport's identity stays.
            close(client);
            pause_ms(50);
            p = credutl_transport_peer(x);
            EXPECT_EQ(p.kind, KS_PEER_LOCAL);
            EXPECT_EQ(p.uid, int64_t(k.uid));
        } else {
            // -1 stands for no known uid, which keeps it apart from root's 0.
            EXPECT_EQ(credutl_transport_peer_uid(x), -1);
        }
        ks_svc_destroy(x);
    }
    close(l4);
    if (l6 >= 0) close(l6);
}

// A minimal RPC call: the datagram transport decodes it before it names
// the sender.
std::string null_call(uint32_t xid) {
    // An ONC RPC call header: transaction id, 0 for a call, RPC version 2, program, program
    // version 1, procedure 0, then an empty credential and an empty verifier, each as flavour 0
    // and length 0. That makes ten words or 40 bytes.
    const uint32_t words[] = {xid, 0, 2, 0x20000099, 1, 0, 0, 0, 0, 0};
    std::string s;
    for (uint32_t w : words) {
        // XDR sends its integers in big-endian order.
        const uint32_t n = htonl(w);
        s.append(reinterpret_cast<const char *>(&n), 4);
    }
    return s;
}

// Room for one decoded call. The message points into the object's own two buffers, so a copy would
// still point into the original.
struct received {
    char cred[KS_MAX_AUTH_BYTES], verf[KS_MAX_AUTH_BYTES];
    ks_rpc_message_t msg{};
    // The pointers must be set before the receive, because decoding writes the credential and
    // verifier bytes through them.
    received() {
        msg.ru.RM_cmb.cb_cred.oa_base = cred;
        msg.ru.RM_cmb.cb_verf.oa_base = verf;
    }
};

TEST(CredutlPeer, ADatagramsSenderIsTakenAsItIsReceived) {
    ORVO_NEEDS_ROOT("sockets of another uid");
    // The server on the wildcard address, as poold's.
    const int u = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_storage any = inet("0.0.0.0", 0);
    ASSERT_EQ(bind(u, reinterpret_cast<sockaddr *>(&any), sizeof(sockaddr_in)), 0);
    const uint16_t port = port_of(u);
    // One transport serves all the rows, so each datagram has to replace the identity left by the
    // previous sender. The uids alternate between rows, which would expose a stale one.
    ks_xprt_t *x = ks_svc_dg_create(u, 0, 0);
    ASSERT_NE(x, nullptr);
    struct c {
        const char *what;
        uid_t uid;
        const char *to;
        bool connected, closed_before_read;
        int kind;
    } cases[] = {
        {"connected, another user", kNobody, "127.0.0.1", true, false, KS_PEER_LOCAL},
        {"not connected, root", 0, "127.0.0.1", false, false, KS_PEER_LOCAL},
        {"connected to another loopback address", kNobody, "127.0.0.3", true, false, KS_PEER_LOCAL},
        {"not connected, another user", kNobody, "127.0.0.1", false, false, KS_PEER_LOCAL},
        {"closed before its datagram is read", kNobody, "127.0.0.1", true, true, KS_PEER_UNKNOWN},
    };
    uint32_t xid = 1;
    for (const c &k : cases) {
        SCOPED_TRACE(k.what);
        const sockaddr_storage to = inet(k.to, port);
        const int s = socket_of(k.uid, AF_INET, SOCK_DGRAM);
        const std::string call = null_call(xid++);
        // A connected socket has the server's address recorded as its remote end, while one that
        // uses sendto has none, so the sender must be found in both situations.
        if (k.connected) {
            ASSERT_EQ(connect(s, reinterpret_cast<const sockaddr *>(&to), sizeof(sockaddr_in)), 0);
            ASSERT_EQ(send(s, call.data(), call.size(), 0), ssize_t(call.size()));
        } else {
            ASSERT_EQ(sendto(s, call.data(), call.size(), 0, reinterpret_cast<const sockaddr *>(&to),
                             sizeof(sockaddr_in)),
                      ssize_t(call.size()));
        }
        // The datagram is already queued at the server and outlives its sender's socket, so the
        // receive still returns 1; only the sender's identity is lost.
        if (k.closed_before_read) close(s);
        received r;
        ASSERT_EQ(x->xp_ops->xp_recv(x, &r.msg), 1);
        const ks_peer_t p = credutl_transport_peer(x);
        EXPECT_EQ(p.kind, k.kind);
        if (k.kind == KS_PEER_LOCAL) EXPECT_EQ(p.uid, int64_t(k.uid));
        if (!k.closed_before_read) close(s);
    }
    ks_svc_destroy(x);
}

TEST(CredutlPeer, UnixPeersByTheirCredentialsOtherHostsRemote) {
    int sv[2];
    // Both ends are made by this process, so the credentials of the other end are its own
    // effective uid.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    ks_xprt_t *x = ks_svc_fd_create(sv[0], 0, 0);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(credutl_transport_peer(x).kind, KS_PEER_LOCAL);
    EXPECT_EQ(credutl_transport_peer_uid(x), long(geteuid()));
    ks_svc_destroy(x);
    close(sv[1]);

    // Transports whose peer address is given: another host's is remote
    // (its uid the kernel cannot know), a loopback one without a socket
    // behind it unknown.
    const int l = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_storage lo = inet("127.0.0.1", 0);
    ASSERT_EQ(bind(l, reinterpret_cast<sockaddr *>(&lo), sizeof(sockaddr_in)), 0);
    ASSERT_EQ(listen(l, 1), 0);
    const uint16_t lport = port_of(l);
    // The last two rows show that a loopback address is not enough. One has no socket behind it,
    // and the other names the listener, which is no connected peer; both stay unknown.
    struct c {
        const char *what;
        sockaddr_storage peer;
        int type, kind;
    } cases[] = {
        {"another host over TCP", inet("192.0.2.1", 5000), KS_NC_TPI_COTS_ORD, KS_PEER_REMOTE},
        {"another host over UDP", inet("192.0.2.1", lport), KS_NC_TPI_CLTS, KS_PEER_REMOTE},
        {"another IPv6 host", inet("2001:db8::1", 5000), KS_NC_TPI_COTS_ORD, KS_PEER_REMOTE},
        {"loopback, no such socket", inet("127.0.0.1", 9), KS_NC_TPI_COTS_ORD, KS_PEER_UNKNOWN},
        {"loopback, the listener itself", inet("127.0.0.1", lport), KS_NC_TPI_COTS_ORD,
         KS_PEER_UNKNOWN},
    };
    for (const c &k : cases) {
        SCOPED_TRACE(k.what);
        // The transport keeps a pointer to the address, so this writable copy has to live as long
        // as the transport does.
        sockaddr_storage peer = k.peer;
        ks_xprt_t t{};
        t.xp_fd = l;
        t.xp_type = k.type;
        t.xp_rtaddr = {sizeof peer, len_of(peer), &peer};
        // Starting out as local root makes a call that leaves the field alone visible: the kind
        // would stay local and the uid 0 instead of -1.
        t.xp_peer = {KS_PEER_LOCAL, 0};  // whatever was there before
        credutl_take_transport_peer(&t, nullptr);
        EXPECT_EQ(credutl_transport_peer(&t).kind, k.kind);
        EXPECT_EQ(credutl_transport_peer_uid(&t), -1);
    }
    close(l);
    // A zero-filled transport already reads as unknown, so forgetting to take the peer cannot
    // grant an identity.
    ks_xprt_t never{};
    EXPECT_EQ(credutl_transport_peer(&never).kind, KS_PEER_UNKNOWN) << "never taken: unknown";
    EXPECT_EQ(credutl_transport_peer(nullptr).kind, KS_PEER_UNKNOWN);

    // Loopback counts as this host for the IPv4 block beyond its first address, for IPv6 and for
    // IPv4-mapped form. A mapped address is judged by the IPv4 address inside it, so mapping alone
    // does not make it local.
    struct a {
        sockaddr_storage s;
        bool here;
    } addrs[] = {
        {inet("127.0.0.1", 0), true},     {inet("127.9.9.9", 0), true},
        {inet("::1", 0), true},          {inet("::ffff:127.0.0.1", 0), true},
        {inet("192.0.2.1", 0), false},    {inet("::ffff:192.0.2.1", 0), false},
        {inet("2001:db8::1", 0), false},
    };
    for (const a &k : addrs) EXPECT_EQ(credutl_addr_is_this_host(reinterpret_cast<const sockaddr *>(&k.s)), k.here);
}

}  // namespace
