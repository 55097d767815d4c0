// Raw RPC records over loopback for the tests that send what no client
// library would: big-endian words, and a TCP peer that sends one record
// and reads one back.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace orvo_test {

inline void put_word(std::string *s, uint32_t v) {
    uint32_t n = htonl(v);
    s->append(reinterpret_cast<const char *>(&n), 4);
}

// Word i of s (0 past its end).
inline uint32_t word_at(const std::string &s, size_t i) {
    uint32_t n = 0;
    if (s.size() >= 4 * (i + 1)) std::memcpy(&n, s.data() + 4 * i, 4);
    return ntohl(n);
}

inline sockaddr_in loopback_addr(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// A TCP connection to a loopback port; every wait is at most 5 s.
struct raw_tcp_peer {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    explicit raw_tcp_peer(int port) : raw_tcp_peer(loopback_addr(port), nullptr) {}
    // A connection whose receive buffer is set before it connects.
    raw_tcp_peer(int port, int rcvbuf) {
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
        const sockaddr_in to = loopback_addr(port);
        connected = connect(fd, reinterpret_cast<const sockaddr *>(&to), sizeof to) == 0;
    }
    // A connection to an address, from the local address from (null: any).
    raw_tcp_peer(const sockaddr_in &to, const sockaddr_in *from) {
        connected = (!from || bind(fd, reinterpret_cast<const sockaddr *>(from), sizeof *from) == 0) &&
                    connect(fd, reinterpret_cast<const sockaddr *>(&to), sizeof to) == 0;
    }
    ~raw_tcp_peer() { close(fd); }
    raw_tcp_peer(const raw_tcp_peer &) = delete;
    raw_tcp_peer &operator=(const raw_tcp_peer &) = delete;
    bool send_raw(const std::string &s) {
        return send(fd, s.data(), s.size(), MSG_NOSIGNAL) == ssize_t(s.size());
    }
    bool read_n(size_t n, std::string *out) {
        out->assign(n, '\0');
        size_t got = 0;
        while (got < n) {
            pollfd p = {fd, POLLIN, 0};
            if (poll(&p, 1, 5000) <= 0) return false;
            ssize_t k = recv(fd, out->data() + got, n - got, 0);
            if (k <= 0) return false;
            got += size_t(k);
        }
        return true;
    }
    // Sends msg as one record; the reply record's body, or "" when none
    // comes.
    std::string ask(const std::string &msg) {
        std::string mark;
        put_word(&mark, 0x80000000u | uint32_t(msg.size()));
        if (!send_raw(mark + msg)) return "";
        std::string m, body;
        if (!read_n(4, &m) || !read_n(word_at(m, 0) & 0x7fffffffu, &body)) return "";
        return body;
    }
    // Whether the peer closes the connection (what it sends before is
    // read and dropped).
    bool closed() {
        for (;;) {
            pollfd p = {fd, POLLIN, 0};
            char buf[256];
            if (poll(&p, 1, 5000) != 1) return false;
            if (recv(fd, buf, sizeof buf, 0) <= 0) return true;
        }
    }
    bool connected = false;
};

}  // namespace orvo_test
