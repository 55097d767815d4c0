// Socket addresses and sockets for the tests of peers and socket rows:
// addresses by number or text, a socket's own address and port, and a
// socket the kernel shows as another uid's (made with that file-system
// uid, which needs root).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

namespace sock_test {

inline sockaddr_storage v4(uint32_t host, uint16_t port) {
    sockaddr_storage s{};
    auto &a = reinterpret_cast<sockaddr_in &>(s);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(host);
    a.sin_port = htons(port);
    return s;
}

// An IPv4 or (text with a colon) IPv6 address.
inline sockaddr_storage inet(const char *text, uint16_t port) {
    sockaddr_storage s{};
    if (!std::strchr(text, ':')) {
        auto &a = reinterpret_cast<sockaddr_in &>(s);
        a.sin_family = AF_INET;
        inet_pton(AF_INET, text, &a.sin_addr);
        a.sin_port = htons(port);
    } else {
        auto &a = reinterpret_cast<sockaddr_in6 &>(s);
        a.sin6_family = AF_INET6;
        inet_pton(AF_INET6, text, &a.sin6_addr);
        a.sin6_port = htons(port);
    }
    return s;
}

inline socklen_t len_of(const sockaddr_storage &s) {
    return s.ss_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
}

inline sockaddr_storage name_of(int fd) {
    sockaddr_storage s{};
    socklen_t n = sizeof s;
    getsockname(fd, reinterpret_cast<sockaddr *>(&s), &n);
    return s;
}

// The port of a socket's own address (IPv4 and IPv6 keep it alike).
inline uint16_t port_of(int fd) {
    const sockaddr_storage s = name_of(fd);
    return ntohs(reinterpret_cast<const sockaddr_in &>(s).sin_port);
}

// A socket owned, as the kernel shows it, by uid.
inline int socket_of(uid_t uid, int family, int type) {
    setfsuid(uid);
    const int fd = socket(family, type, 0);
    setfsuid(geteuid());
    return fd;
}

}  // namespace sock_test
