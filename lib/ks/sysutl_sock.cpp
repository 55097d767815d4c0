// The sockets of this host as the kernel shows them: one socket asked for
// by its ends through sock_diag (NETLINK_SOCK_DIAG, inet_diag), whose cost
// does not grow with the number of sockets on the host, or found in the
// kernel's table files when the kernel takes no such query.
#include "lib/ks/sysutl.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr int kEstablished = 1, kCloseWait = 8;

// A pair of ends in one family: IPv4-mapped IPv6 addresses become IPv4
// (the kernel keeps such sockets with the IPv4 ones).  False when the two
// are of no common family.
bool same_family(const sockaddr_storage &a, const sockaddr_storage &b, sockaddr_storage *oa,
                 sockaddr_storage *ob) {
    auto unmap = [](const sockaddr_storage &in, sockaddr_storage *out) {
        *out = in;
        if (in.ss_family != AF_INET6) return;
        const auto &s6 = reinterpret_cast<const sockaddr_in6 &>(in);
        if (!IN6_IS_ADDR_V4MAPPED(&s6.sin6_addr)) return;
        sockaddr_in v4{};
        v4.sin_family = AF_INET;
        v4.sin_port = s6.sin6_port;
        std::memcpy(&v4.sin_addr, s6.sin6_addr.s6_addr + 12, 4);
        *out = {};
        std::memcpy(out, &v4, sizeof v4);
    };
    unmap(a, oa);
    unmap(b, ob);
    return oa->ss_family == ob->ss_family && (oa->ss_family == AF_INET || oa->ss_family == AF_INET6);
}

uint16_t port_net(const sockaddr_storage &a) {
    return sysutl_sockaddr_get_port(reinterpret_cast<const sockaddr *>(&a));
}

void copy_addr(const sockaddr_storage &a, uint32_t out[4]) {
    std::memset(out, 0, 16);
    if (a.ss_family == AF_INET)
        std::memcpy(out, &reinterpret_cast<const sockaddr_in &>(a).sin_addr, 4);
    else
        std::memcpy(out, &reinterpret_cast<const sockaddr_in6 &>(a).sin6_addr, 16);
}

// One inet_diag query: 1 found, 0 none (or no handler for it), -1 the
// kernel could not be asked.  The ends as the kernel's lookup takes them:
// TCP the socket's own end first; UDP the datagram's sender first.
int diag_query(int family, int protocol, const sockaddr_storage &src, const sockaddr_storage &dst,
               sysutl_sock_row_t *out) {
    const int fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0) return -1;
    struct {
        nlmsghdr nh;
        inet_diag_req_v2 r;
    } req{};
    static std::atomic<uint32_t> serial{1};
    req.nh.nlmsg_len = sizeof req;
    req.nh.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    req.nh.nlmsg_flags = NLM_F_REQUEST;
    req.nh.nlmsg_seq = serial++;
    req.r.sdiag_family = uint8_t(family);
    req.r.sdiag_protocol = uint8_t(protocol);
    req.r.idiag_states = ~0u;
    req.r.id.idiag_sport = port_net(src);
    req.r.id.idiag_dport = port_net(dst);
    copy_addr(src, req.r.id.idiag_src);
    copy_addr(dst, req.r.id.idiag_dst);
    req.r.id.idiag_cookie[0] = req.r.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    int rc = -1;
    alignas(nlmsghdr) char buf[8192];
    if (sendto(fd, &req, sizeof req, 0, reinterpret_cast<sockaddr *>(&kernel), sizeof kernel) ==
        ssize_t(sizeof req)) {
        // The kernel answers within the send: nothing to wait for.
        ssize_t n;
        do {
            n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        } while (n < 0 && errno == EINTR);
        const auto *h = reinterpret_cast<const nlmsghdr *>(buf);
        if (n > 0 && NLMSG_OK(h, size_t(n)) && h->nlmsg_seq == req.nh.nlmsg_seq) {
            if (h->nlmsg_type == NLMSG_ERROR && h->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr))) {
                const int err = -static_cast<const nlmsgerr *>(NLMSG_DATA(h))->error;
                rc = err == ENOENT ? 0 : -1;
            } else if (h->nlmsg_type == SOCK_DIAG_BY_FAMILY &&
                       h->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
                const auto *m = static_cast<const inet_diag_msg *>(NLMSG_DATA(h));
                out->uid = m->idiag_uid;
                out->inode = m->idiag_inode;
                out->state = m->idiag_state;
                rc = 1;
            }
        }
    }
    close(fd);
    return rc;
}

// Whether the kernel answers inet_diag queries of a family and protocol:
// asked once, of a socket of our own (a kernel without the handler
// answers "none" for every socket).  0 not yet known, 1 yes, 2 no.
std::atomic<int> g_diag[2][2];

bool diag_works(int family, int protocol) {
    std::atomic<int> &known = g_diag[family == AF_INET6][protocol == IPPROTO_UDP];
    if (int k = known.load()) return k == 1;
    const bool udp = protocol == IPPROTO_UDP;
    const int fd = socket(family, (udp ? SOCK_DGRAM : SOCK_STREAM) | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;  // no such family here: nothing to ask about
    sockaddr_storage self{};
    sysutl_sockaddr_loopback_init(&self, family);
    socklen_t n = sizeof self;
    int answer = 0;
    const socklen_t len = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
    if (bind(fd, reinterpret_cast<sockaddr *>(&self), len) == 0 &&
        (udp || listen(fd, 1) == 0) && getsockname(fd, reinterpret_cast<sockaddr *>(&self), &n) == 0) {
        // TCP finds the listener on its own end; UDP the socket a datagram
        // to it reaches.
        sockaddr_storage other = self;
        sysutl_sockaddr_set_port(reinterpret_cast<sockaddr *>(&other), htons(9));
        sysutl_sock_row_t row;
        const int rc = udp ? diag_query(family, protocol, other, self, &row)
                           : diag_query(family, protocol, self, other, &row);
        // Not asked (short of descriptors, say): asked again next time.
        answer = rc == 1 ? 1 : rc == 0 ? 2 : 0;
    }
    close(fd);
    if (answer) known.store(answer);
    return answer == 1;
}

// ---- the table files ----

// The table's text of an address: the 32-bit words as stored, in hex.
std::string table_addr(const sockaddr_storage &a) {
    char buf[40] = "";
    uint32_t w[4];
    copy_addr(a, w);
    if (a.ss_family == AF_INET)
        std::snprintf(buf, sizeof buf, "%08X", w[0]);
    else
        std::snprintf(buf, sizeof buf, "%08X%08X%08X%08X", w[0], w[1], w[2], w[3]);
    return buf;
}

bool all_zero(const char *hex) {
    for (; *hex; ++hex)
        if (*hex != '0') return false;
    return true;
}

const char *table_file(int family, int protocol) {
    if (protocol == IPPROTO_UDP) return family == AF_INET6 ? "/proc/net/udp6" : "/proc/net/udp";
    return family == AF_INET6 ? "/proc/net/tcp6" : "/proc/net/tcp";
}

int table_search(int family, int protocol, const sockaddr_storage &own, const sockaddr_storage &other,
                 sysutl_sock_row_t *out) {
    FILE *f = std::fopen(table_file(family, protocol), "re");
    if (!f) return -1;
    std::string all;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) all.append(buf, n);
    std::fclose(f);
    return sysutl_socket_row_in(all.c_str(), protocol, &own, &other, out);
}

// An IPv4 end in its IPv4-mapped IPv6 form (the tcp6 and udp6 tables show
// IPv6 sockets that reach IPv4 peers so).
sockaddr_storage mapped(const sockaddr_storage &a) {
    sockaddr_storage s = a;
    sysutl_set_ipv4_as_ipv6mapped(&s);
    return s;
}

}  // namespace

bool sysutl_sock_row_live(int protocol, const sysutl_sock_row_t &row) {
    if (row.inode == 0 || row.uid < 0) return false;
    return protocol == IPPROTO_UDP || row.state == kEstablished || row.state == kCloseWait;
}

int sysutl_socket_row_in(const char *table, int protocol, const sockaddr_storage *own,
                         const sockaddr_storage *other, sysutl_sock_row_t *out) {
    if (!table || !own || !other) return 0;
    const bool udp = protocol == IPPROTO_UDP;
    const std::string want_l = table_addr(*own), want_r = table_addr(*other);
    const unsigned lport = ntohs(port_net(*own)), rport = ntohs(port_net(*other));
    // UDP: the socket the kernel would pick: bound to the address rather
    // than the wildcard, connected to the sender rather than not.
    int best = -1;
    const char *line = std::strchr(table, '\n');  // past the column heads
    while (line && *++line) {
        const char *end = std::strchr(line, '\n');
        const std::string row(line, end ? size_t(end - line) : std::strlen(line));
        line = end;
        char la[40], ra[40];
        unsigned lp, rp, st;
        unsigned long uid;
        unsigned long long inode;
        if (std::sscanf(row.c_str(), " %*u: %39[0-9A-Fa-f]:%x %39[0-9A-Fa-f]:%x %x %*s %*s %*s %lu %*d %llu", la,
                        &lp, ra, &rp, &st, &uid, &inode) != 7)
            continue;
        if (lp != lport || std::strlen(la) != want_l.size()) continue;
        int score;
        if (!udp) {
            if (strcasecmp(la, want_l.c_str()) != 0 || rp != rport || strcasecmp(ra, want_r.c_str()) != 0)
                continue;
            score = 0;
        } else {
            const bool exact = strcasecmp(la, want_l.c_str()) == 0;
            if (!exact && !all_zero(la)) continue;
            const bool connected = rp != 0 || !all_zero(ra);
            if (connected && (rp != rport || strcasecmp(ra, want_r.c_str()) != 0)) continue;
            score = (exact ? 1 : 0) + (connected ? 2 : 0);
        }
        if (score <= best) continue;
        best = score;
        out->uid = static_cast<int64_t>(uid);
        out->inode = inode;
        out->state = int(st);
        if (!udp) break;
    }
    return best >= 0 ? 1 : 0;
}

int sysutl_socket_row(int protocol, const sockaddr_storage *own, const sockaddr_storage *other,
                      sysutl_sock_row_t *out) {
    if (!own || !other || (protocol != IPPROTO_TCP && protocol != IPPROTO_UDP)) return 0;
    sockaddr_storage a, b;
    if (!same_family(*own, *other, &a, &b)) return 0;
    *out = {};
    const int family = a.ss_family;
    if (diag_works(family, protocol)) {
        const int rc = protocol == IPPROTO_UDP ? diag_query(family, protocol, b, a, out)
                                               : diag_query(family, protocol, a, b, out);
        if (rc >= 0) return rc;
    }
    int rc = table_search(family, protocol, a, b, out);
    if (rc == 0 && family == AF_INET) {
        // An IPv6 socket on IPv4-mapped addresses.
        const int rc6 = table_search(AF_INET6, protocol, mapped(a), mapped(b), out);
        if (rc6 >= 0) rc = rc6;
    }
    return rc;
}
