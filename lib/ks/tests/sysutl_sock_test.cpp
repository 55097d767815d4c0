// The sockets of this host: a row of the kernel's table text found by its
// ends and judged live or not, and one sock_diag query agreeing with the
// table files on real loopback sockets.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "lib/ks/sysutl.h"
#include "lib/ks/tests/support/sock_env.h"

namespace {

using namespace sock_test;

// Heading line as the kernel prints it. The rows come after it, so a search has to get past one
// line that holds no socket.
const char kHeads[] =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";

std::string row(int n, const char *local, const char *remote, const char *state, int uid, unsigned long inode) {
    char buf[256];
    std::snprintf(buf, sizeof buf,
                  "%4d: %s %s %s 00000000:00000000 00:00000000 00000000 %5d        0 %lu 1 0000000000000000 20 0 0 10 0\n",
                  n, local, remote, state, uid, inode);
    return buf;
}

// A row is live here when it is a connection and still has an inode. States 01 and 08 pass with
// inodes 12 and 14; state 01 with inode 0 does not, and neither does the listener, although its
// inode is 11.
TEST(SysutlSock, TcpRowsOfTheTableByBothEndsAndWhetherLive) {
    const std::string table = std::string(kHeads) +
                              row(0, "0100007F:1F90", "00000000:0000", "0A", 0, 11) +      // a listener
                              row(1, "0100007F:C350", "0100007F:1F90", "01", 1000, 12) +   // established
                              row(2, "0200007F:C350", "0100007F:1F90", "01", 33, 13) +     // another address
                              row(3, "0100007F:C351", "0100007F:1F90", "05", 0, 0) +       // closed: FIN_WAIT2
                              row(4, "0100007F:C352", "0100007F:1F90", "06", 0, 0) +       // TIME_WAIT
                              row(5, "0100007F:C353", "0100007F:1F90", "08", 1001, 14) +   // CLOSE_WAIT
                              row(6, "0100007F:C354", "0100007F:1F90", "01", 1002, 0) +    // not yet accepted
                              row(7, "0100007F:C355", "0100007F:1F90", "04", 1003, 0);     // FIN_WAIT1, closed
    // One search: own has to match the row's local end and other its remote end, which is why the
    // reversed pair finds nothing. uid and live are compared only when a row is expected, so the
    // -1 and false of the other cases are fillers.
    struct c {
        const char *what;
        sockaddr_storage own, other;
        int found;
        int64_t uid;
        bool live;
    } cases[] = {
        {"established", v4(0x7f000001, 50000), v4(0x7f000001, 8080), 1, 1000, true},
        {"the same port on 127.0.0.2", v4(0x7f000002, 50000), v4(0x7f000001, 8080), 1, 33, true},
        {"no such connection", v4(0x7f000001, 50009), v4(0x7f000001, 8080), 0, -1, false},
        {"the ends reversed", v4(0x7f000001, 8080), v4(0x7f000001, 50000), 0, -1, false},
        {"a listener is no connection", v4(0x7f000001, 8080), v4(0, 0), 1, 0, false},
        {"a closed socket's FIN_WAIT2 row", v4(0x7f000001, 50001), v4(0x7f000001, 8080), 1, 0, false},
        {"TIME_WAIT", v4(0x7f000001, 50002), v4(0x7f000001, 8080), 1, 0, false},
        {"CLOSE_WAIT", v4(0x7f000001, 50003), v4(0x7f000001, 8080), 1, 1001, true},
        {"established without an inode", v4(0x7f000001, 50004), v4(0x7f000001, 8080), 1, 1002, false},
        {"FIN_WAIT1 of a closed socket", v4(0x7f000001, 50005), v4(0x7f000001, 8080), 1, 1003, false},
    };
    for (const c &k : cases) {
        SCOPED_TRACE(k.what);
        sysutl_sock_row_t r;
        EXPECT_EQ(sysutl_socket_row_in(table.c_str(), IPPROTO_TCP, &k.own, &k.other, &r), k.found);
        if (!k.found) continue;
        EXPECT_EQ(r.uid, k.uid);
        EXPECT_EQ(sysutl_sock_row_live(IPPROTO_TCP, r), k.live);
    }
    // IPv6 rows: the 32-bit words as stored.
    const std::string t6 = std::string(kHeads) +
                           row(0, "00000000000000000000000001000000:C350", "00000000000000000000000001000000:1F90",
                               "01", 77, 21);
    sysutl_sock_row_t r;
    // The last four bytes of ::1 are 00 00 00 01, which a little-endian host reads as the word
    // 01000000; hence the end of the address text above.
    const sockaddr_storage one = inet("::1", 50000), server = inet("::1", 8080);
    ASSERT_EQ(sysutl_socket_row_in(t6.c_str(), IPPROTO_TCP, &one, &server, &r), 1);
    EXPECT_EQ(r.uid, 77);
    // The local end matches, but the remote port is 50000 where the row has 8080: one matching end
    // is not enough.
    EXPECT_EQ(sysutl_socket_row_in(t6.c_str(), IPPROTO_TCP, &one, &one, &r), 0);
}

// UDP: the socket a datagram from the server reaches, as the kernel picks
// it: connected to the server before not, an exact address before the
// wildcard; a socket connected elsewhere never.
TEST(SysutlSock, UdpRowsAreTheSocketADatagramReaches) {
    const sockaddr_storage server = v4(0x7f000001, 8080);
    // rows is the table without its heading. In both two-row cases the row that must win stands
    // second, so a search that stopped at the first acceptable row would fail.
    struct c {
        const char *what;
        std::string rows;
        int found;
        int64_t uid;
    } cases[] = {
        {"bound to the wildcard", row(0, "00000000:C350", "00000000:0000", "07", 10, 1), 1, 10},
        {"bound to the address beats the wildcard",
         row(0, "00000000:C350", "00000000:0000", "07", 10, 1) + row(1, "0100007F:C350", "00000000:0000", "07", 11, 2),
         1, 11},
        {"connected to the server beats both",
         row(0, "0100007F:C350", "00000000:0000", "07", 11, 2) + row(1, "00000000:C350", "0100007F:1F90", "01", 12, 3),
         1, 12},
        {"connected elsewhere", row(0, "0100007F:C350", "0100007F:1F91", "01", 13, 4), 0, -1},
        {"bound to another address", row(0, "0200007F:C350", "00000000:0000", "07", 14, 5), 0, -1},
        {"another port", row(0, "0100007F:C351", "00000000:0000", "07", 15, 6), 0, -1},
    };
    for (const c &k : cases) {
        SCOPED_TRACE(k.what);
        const std::string table = kHeads + k.rows;
        const sockaddr_storage own = v4(0x7f000001, 50000);
        sysutl_sock_row_t r;
        EXPECT_EQ(sysutl_socket_row_in(table.c_str(), IPPROTO_UDP, &own, &server, &r), k.found);
        if (k.found) {
            EXPECT_EQ(r.uid, k.uid);
            // State 07, bound but not connected, is live for UDP as long as the row has an inode.
            EXPECT_TRUE(sysutl_sock_row_live(IPPROTO_UDP, r));
        }
    }
    // State 7 passed as live in the bound rows above, so the zero inode alone must turn this row
    // down.
    sysutl_sock_row_t closed{0, 0, 7};
    EXPECT_FALSE(sysutl_sock_row_live(IPPROTO_UDP, closed)) << "no inode: no process holds it";
}

// Reads to the end of the stream instead of asking for a size first, since files under /proc
// report a size of 0. A file that can't be opened gives an empty string.
std::string slurp(const char *path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// ms has to stay below 1000, because it all goes into the nanosecond field, which must be under
// 1000000000: 50 gives 50000000. A signal can end the pause early.
void pause_ms(int ms) {
    struct timespec ts {0, ms * 1000000L};
    nanosleep(&ts, nullptr);
}

// Asks the kernel (one query) and searches the table file it shows, for
// the same ends: both give the same row.
void expect_agree(int protocol, const sockaddr_storage &own, const sockaddr_storage &other, int found,
                  const char *what) {
    SCOPED_TRACE(what);
    sysutl_sock_row_t asked, listed;
    // A failed ASSERT leaves only this helper; the calling test goes on with its next check.
    ASSERT_EQ(sysutl_socket_row(protocol, &own, &other, &asked), found);
    // The table is read after the query, so the socket must not change state in between. Both
    // files list IPv4 sockets only, so the ends have to be IPv4 too.
    const std::string table = slurp(protocol == IPPROTO_UDP ? "/proc/net/udp" : "/proc/net/tcp");
    ASSERT_EQ(sysutl_socket_row_in(table.c_str(), protocol, &own, &other, &listed), found);
    // Without a row neither structure is compared.
    if (!found) return;
    EXPECT_EQ(asked.uid, listed.uid);
    EXPECT_EQ(asked.inode, listed.inode);
    EXPECT_EQ(asked.state, listed.state);
}

TEST(SysutlSock, OneQueryAgreesWithTheTableOnLoopbackSockets) {
    // TCP: a listener, a connection's two ends, a client closed.
    const int l = socket(AF_INET, SOCK_STREAM, 0);
    // Port 0 lets the kernel choose a free port; name_of then fetches the real one, which the
    // clients connect to.
    sockaddr_storage at = v4(0x7f000001, 0);
    ASSERT_EQ(bind(l, reinterpret_cast<sockaddr *>(&at), sizeof(sockaddr_in)), 0);
    ASSERT_EQ(listen(l, 4), 0);
    at = name_of(l);
    const int c = socket(AF_INET, SOCK_STREAM, 0), gone = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(connect(c, reinterpret_cast<sockaddr *>(&at), sizeof(sockaddr_in)), 0);
    // Both connects finish before any accept, as the listener's queue has room for them.
    ASSERT_EQ(connect(gone, reinterpret_cast<sockaddr *>(&at), sizeof(sockaddr_in)), 0);
    // Takes the connection that was made first, so s is the peer of c. The one from gone stays in
    // the queue and its server end is never closed.
    const int s = accept(l, nullptr, nullptr);
    // Both names are taken while the sockets are open; after close there is no descriptor left to
    // ask.
    const sockaddr_storage client = name_of(c), left = name_of(gone);
    close(gone);
    // Gives the closed client's FIN time to be acknowledged. Its row then rests in FIN_WAIT2, as
    // the other end stays open, and the query and the table can be compared without the state
    // moving.
    pause_ms(50);
    expect_agree(IPPROTO_TCP, client, at, 1, "the client's end");
    expect_agree(IPPROTO_TCP, at, client, 1, "the accepted end");
    expect_agree(IPPROTO_TCP, left, at, 1, "a closed client");
    expect_agree(IPPROTO_TCP, v4(0x7f000001, 9), at, 0, "no such connection");
    sysutl_sock_row_t r;
    ASSERT_EQ(sysutl_socket_row(IPPROTO_TCP, &client, &at, &r), 1);
    EXPECT_TRUE(sysutl_sock_row_live(IPPROTO_TCP, r));
    EXPECT_EQ(r.uid, int64_t(geteuid()));
    struct stat st {};
    // The inode that fstat reports for a socket is the one the kernel lists, which ties the row to
    // this very descriptor.
    ASSERT_EQ(fstat(c, &st), 0);
    EXPECT_EQ(r.inode, uint64_t(st.st_ino)) << "the client's own socket";
    ASSERT_EQ(sysutl_socket_row(IPPROTO_TCP, &left, &at, &r), 1);
    EXPECT_FALSE(sysutl_sock_row_live(IPPROTO_TCP, r)) << "state " << r.state << " inode " << r.inode;

    // UDP: a server on the wildcard, a client connected to it, one not,
    // one closed.
    const int u = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_storage any = v4(0, 0);
    ASSERT_EQ(bind(u, reinterpret_cast<sockaddr *>(&any), sizeof(sockaddr_in)), 0);
    const sockaddr_storage bound_any = name_of(u);
    sockaddr_storage server = v4(0x7f000001, ntohs(reinterpret_cast<const sockaddr_in &>(bound_any).sin_port));
    const int uc = socket(AF_INET, SOCK_DGRAM, 0), uu = socket(AF_INET, SOCK_DGRAM, 0);
    // Connecting a UDP socket sends nothing; it fixes the peer and makes the kernel choose the
    // local address and port read below.
    ASSERT_EQ(connect(uc, reinterpret_cast<sockaddr *>(&server), sizeof(sockaddr_in)), 0);
    sockaddr_storage lo = v4(0x7f000001, 0);
    ASSERT_EQ(bind(uu, reinterpret_cast<sockaddr *>(&lo), sizeof(sockaddr_in)), 0);
    const sockaddr_storage connected = name_of(uc), bound = name_of(uu);
    expect_agree(IPPROTO_UDP, connected, server, 1, "connected to the server");
    expect_agree(IPPROTO_UDP, bound, server, 1, "bound, not connected");
    ASSERT_EQ(sysutl_socket_row(IPPROTO_UDP, &connected, &server, &r), 1);
    ASSERT_EQ(fstat(uc, &st), 0);
    EXPECT_EQ(r.inode, uint64_t(st.st_ino));
    close(uu);
    // A closed UDP socket leaves no lingering state as TCP does, so its row is gone at once and no
    // pause is needed.
    expect_agree(IPPROTO_UDP, bound, server, 0, "closed");
    for (int fd : {c, s, l, u, uc}) close(fd);
}

}  // namespace
