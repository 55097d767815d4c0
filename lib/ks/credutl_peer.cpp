// The kernel's identity of a transport's peer, taken once per connection
// (and per datagram) and kept with the transport: see credutl_peer.h.
#include "lib/ks/credutl_peer.h"

#include "lib/ks/svc.h"
#include "lib/ks/sysutl.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace {

bool same_addr(const sockaddr *a, const sockaddr *b) {
    if (a->sa_family != b->sa_family) return false;
    if (a->sa_family == AF_INET)
        return reinterpret_cast<const sockaddr_in *>(a)->sin_addr.s_addr ==
               reinterpret_cast<const sockaddr_in *>(b)->sin_addr.s_addr;
    if (a->sa_family == AF_INET6)
        return std::memcmp(&reinterpret_cast<const sockaddr_in6 *>(a)->sin6_addr,
                           &reinterpret_cast<const sockaddr_in6 *>(b)->sin6_addr, 16) == 0;
    return false;
}

// The peer's address from the transport's counted buffer; false when it
// holds less than its family's address.
bool peer_address(const ks_xprt_t *x, sockaddr_storage *peer) {
    *peer = {};
    const ks_netbuf &nb = x->xp_rtaddr;
    if (!nb.buf || nb.len < sizeof(sa_family_t)) return false;
    std::memcpy(peer, nb.buf, nb.len < sizeof *peer ? nb.len : sizeof *peer);
    const size_t need = peer->ss_family == AF_INET    ? sizeof(sockaddr_in)
                        : peer->ss_family == AF_INET6 ? sizeof(sockaddr_in6)
                                                      : 0;
    return need && nb.len >= need;
}

}  // namespace

bool credutl_addr_is_this_host(const sockaddr *sa) {
    if (!sa) return false;
    sockaddr_in v4{};
    if (sa->sa_family == AF_INET6) {
        const auto *a6 = reinterpret_cast<const sockaddr_in6 *>(sa);
        if (IN6_IS_ADDR_LOOPBACK(&a6->sin6_addr)) return true;
        if (IN6_IS_ADDR_V4MAPPED(&a6->sin6_addr)) {
            v4.sin_family = AF_INET;
            std::memcpy(&v4.sin_addr, a6->sin6_addr.s6_addr + 12, 4);
            sa = reinterpret_cast<const sockaddr *>(&v4);
        }
    } else if (sa->sa_family != AF_INET) {
        return false;
    }
    if (sa->sa_family == AF_INET &&
        (ntohl(reinterpret_cast<const sockaddr_in *>(sa)->sin_addr.s_addr) >> 24) == 127)
        return true;
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0) return false;
    bool found = false;
    for (ifaddrs *i = list; i && !found; i = i->ifa_next) found = i->ifa_addr && same_addr(i->ifa_addr, sa);
    freeifaddrs(list);
    return found;
}

void credutl_take_transport_peer(ks_xprt_t *x, const sockaddr_storage *own) {
    if (!x) return;
    x->xp_peer = {KS_PEER_UNKNOWN, -1};
    if (x->xp_fd < 0) return;
    sockaddr_storage self{};
    if (own) {
        self = *own;
    } else {
        socklen_t n = sizeof self;
        if (getsockname(x->xp_fd, reinterpret_cast<sockaddr *>(&self), &n) != 0) return;
    }
    const bool datagram = x->xp_type == KS_NC_TPI_CLTS;
    if (self.ss_family == AF_UNIX) {
        if (datagram) return;
        ucred uc{};
        socklen_t m = sizeof uc;
        if (getsockopt(x->xp_fd, SOL_SOCKET, SO_PEERCRED, &uc, &m) == 0 && uc.pid != 0)
            x->xp_peer = {KS_PEER_LOCAL, int64_t(uc.uid)};
        return;
    }
    sockaddr_storage peer;
    if ((self.ss_family != AF_INET && self.ss_family != AF_INET6) || !peer_address(x, &peer)) return;
    if (!credutl_addr_is_this_host(reinterpret_cast<const sockaddr *>(&peer))) {
        x->xp_peer.kind = KS_PEER_REMOTE;
        return;
    }
    // The peer's own socket: its end is the peer's address, its other end
    // ours.
    const int protocol = datagram ? IPPROTO_UDP : IPPROTO_TCP;
    sysutl_sock_row_t row;
    if (sysutl_socket_row(protocol, &peer, &self, &row) == 1 && sysutl_sock_row_live(protocol, row))
        x->xp_peer = {KS_PEER_LOCAL, row.uid};
}

ks_peer_t credutl_transport_peer(const ks_xprt_t *x) {
    if (!x || (x->xp_peer.kind != KS_PEER_LOCAL && x->xp_peer.kind != KS_PEER_REMOTE))
        return {KS_PEER_UNKNOWN, -1};
    return x->xp_peer;
}

long credutl_transport_peer_uid(const ks_xprt_t *x) {
    const ks_peer_t p = credutl_transport_peer(x);
    return p.kind == KS_PEER_LOCAL ? long(p.uid) : -1;
}
