// Peer checks of recordd's connections.
#include "lib/recordd/dbrpc_peer.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "lib/ks/svc.h"
#include "lib/ks/sysutl.h"

namespace {

bool same_host(const sockaddr_storage &a, const sockaddr *b) {
    if (a.ss_family != b->sa_family) {
        // An IPv4 peer seen through an IPv6 socket.
        if (a.ss_family == AF_INET6 && b->sa_family == AF_INET) {
            auto &s6 = reinterpret_cast<const sockaddr_in6 &>(a);
            return IN6_IS_ADDR_V4MAPPED(&s6.sin6_addr) &&
                   std::memcmp(&s6.sin6_addr.s6_addr[12],
                               &reinterpret_cast<const sockaddr_in *>(b)->sin_addr, 4) == 0;
        }
        return false;
    }
    if (a.ss_family == AF_INET)
        return reinterpret_cast<const sockaddr_in &>(a).sin_addr.s_addr ==
               reinterpret_cast<const sockaddr_in *>(b)->sin_addr.s_addr;
    if (a.ss_family == AF_INET6)
        return std::memcmp(&reinterpret_cast<const sockaddr_in6 &>(a).sin6_addr,
                           &reinterpret_cast<const sockaddr_in6 *>(b)->sin6_addr, 16) == 0;
    return false;
}

bool peer_and_self(ks_xprt_t *xprt, sockaddr_storage *peer, sockaddr_storage *self) {
    socklen_t n = sizeof *peer, m = sizeof *self;
    std::memset(peer, 0, sizeof *peer);
    std::memset(self, 0, sizeof *self);
    return getpeername(xprt->xp_fd, reinterpret_cast<sockaddr *>(peer), &n) == 0 &&
           getsockname(xprt->xp_fd, reinterpret_cast<sockaddr *>(self), &m) == 0;
}

}  // namespace

bool dbrpc_is_loopback(const sockaddr_storage &a) {
    if (a.ss_family == AF_INET)
        return (ntohl(reinterpret_cast<const sockaddr_in &>(a).sin_addr.s_addr) >> 24) == 127;
    if (a.ss_family == AF_INET6) {
        const in6_addr &s = reinterpret_cast<const sockaddr_in6 &>(a).sin6_addr;
        return IN6_IS_ADDR_LOOPBACK(&s) || (IN6_IS_ADDR_V4MAPPED(&s) && s.s6_addr[12] == 127);
    }
    return false;
}

bool dbrpc_peer_allowed(const sockaddr_storage &peer) {
    if (dbrpc_is_loopback(peer)) return true;
    const char *list = std::getenv("RECORDD_ALLOW_HOSTS");
    if (!list) return false;
    std::string text(list);
    for (char &c : text)
        if (c == ',') c = ' ';
    std::istringstream in(text);
    for (std::string host; in >> host;) {
        addrinfo hints{}, *res = nullptr;
        hints.ai_socktype = SOCK_STREAM;
        if (getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0) continue;
        bool hit = false;
        for (addrinfo *r = res; r && !hit; r = r->ai_next) hit = same_host(peer, r->ai_addr);
        freeaddrinfo(res);
        if (hit) return true;
    }
    return false;
}

int64_t dbrpc_socket_owner_in(const std::string &table, const sockaddr_storage &local,
                              const sockaddr_storage &remote) {
    return sysutl_socket_owner_in(table.c_str(), &local, &remote);
}

int64_t dbrpc_socket_owner(const sockaddr_storage &local, const sockaddr_storage &remote) {
    return sysutl_socket_owner(local.ss_family == AF_INET6 ? "/proc/net/tcp6" : "/proc/net/tcp", &local, &remote);
}

bool dbrpc_peer_privileged(ks_xprt_t *xprt) {
    sockaddr_storage peer, self;
    if (!peer_and_self(xprt, &peer, &self)) return false;
    if (dbrpc_is_loopback(peer)) {
        // The client's end of the connection: its local address is our peer.
        int64_t uid = dbrpc_socket_owner(peer, self);
        return uid == 0 || uid == static_cast<int64_t>(geteuid());
    }
    return dbrpc_peer_allowed(peer) && ntohs(sysutl_sockaddr_get_port(reinterpret_cast<sockaddr *>(&peer))) < 1024;
}
