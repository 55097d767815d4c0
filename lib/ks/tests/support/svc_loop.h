// Test helpers for RPC servers: a thread that serves ks_svc_fdset the way
// the event loop does, and raw loopback clients built on our XDR.
#pragma once

#include "lib/ks/rpc_msg.h"
#include "lib/ks/svc.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

namespace svc_test {

// One pass: wait up to ms for a member of ks_svc_fdset to be readable or
// of ks_svc_output_fdset to be writable, serve the ready ones, send held
// replies and drop the connections past their deadlines.
inline void serve_pass(int ms) {
    std::vector<pollfd> fds;
    for (const ks_fd_set *s : {&ks_svc_fdset, &ks_svc_output_fdset}) {
        const short events = s == &ks_svc_fdset ? POLLIN : POLLOUT;
        uint32_t n = s->fd_count;
        for (uint32_t i = 0; i < n && i < KS_FD_SETSIZE; i++) fds.push_back({s->fd_array[i], events, 0});
    }
    poll(fds.data(), fds.size(), ms);
    static ks_fd_set ready, writable, more;
    ks_fd_zero(&ready);
    ks_fd_zero(&writable);
    for (const pollfd &p : fds)
        if (p.revents) ks_fd_add(p.fd, p.events == POLLIN ? &ready : &writable);
    if (ready.fd_count) ks_svc_getreqset(&ready);
    ks_svc_send_output(&writable, &more);
    if (more.fd_count) ks_svc_getreqset(&more);
}

class loop {
public:
    loop() : t_([this] {
        while (!stop_) serve_pass(10);
    }) {}
    ~loop() {
        stop_ = true;
        t_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::thread t_;
};

using bytes = std::vector<uint8_t>;

inline sockaddr_in loopback(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

inline uint16_t port_of(int fd) {
    sockaddr_in a{};
    socklen_t l = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &l);
    return ntohs(a.sin_port);
}

// An encoded call with AUTH_NONE (or the given credential) and arguments.
inline bytes call_bytes(uint32_t xid, uint32_t prog, uint32_t vers, uint32_t proc,
                        const bytes &args = {}, ks_opaque_auth cred = {0, nullptr, 0}) {
    char buf[8192];
    ks_xdr_t x;
    xdrmem_create(&x, buf, sizeof buf, XDR_ENCODE);
    ks_rpc_message_t m{};
    m.rm_xid = xid;
    m.rm_direction = KS_CALL;
    m.ru.RM_cmb = {2, prog, vers, proc, cred, {0, nullptr, 0}};
    xdr_ks_callmsg(&x, &m);
    bytes b(buf, buf + xdr_getpos(&x));
    b.insert(b.end(), args.begin(), args.end());
    return b;
}

struct reply {
    bool ok = false;  // decoded
    ks_rpc_message_t msg{};
    ks_rpc_err_t err{};
    bytes results;    // the bytes after the reply head, on success
};

// Decodes a reply head; results are the remaining bytes.
inline reply parse_reply(const bytes &b) {
    reply r;
    std::vector<char> buf(b.begin(), b.end());
    buf.resize(buf.size() + 4);
    ks_xdr_t x;
    xdrmem_create(&x, buf.data(), static_cast<uint32_t>(b.size()), XDR_DECODE);
    r.msg.ru.RM_rmb.ru.RP_ar.ru.AR_results.proc = ks_xdrproc<xdr_void>;
    if (!xdr_ks_replymsg(&x, &r.msg)) return r;
    xdr_free(ks_xdrproc<xdr_ks_opaque_auth>, &r.msg.ru.RM_rmb.ru.RP_ar.ar_verf);
    r.ok = true;
    _ks_seterr_reply(&r.msg, &r.err);
    uint32_t pos = xdr_getpos(&x);
    r.results.assign(b.begin() + pos, b.end());
    return r;
}

inline int tcp_connect(uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = loopback(port);
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    timeval tv = {10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return fd;
}

inline bool send_record(int fd, const bytes &rec) {
    uint32_t h = htonl(0x80000000u | static_cast<uint32_t>(rec.size()));
    bytes b(reinterpret_cast<uint8_t *>(&h), reinterpret_cast<uint8_t *>(&h) + 4);
    b.insert(b.end(), rec.begin(), rec.end());
    return send(fd, b.data(), b.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(b.size());
}

inline bool read_full(int fd, void *p, size_t n) {
    char *c = static_cast<char *>(p);
    while (n) {
        ssize_t r = recv(fd, c, n, 0);
        if (r <= 0) return false;
        c += r;
        n -= r;
    }
    return true;
}

// One whole record, or false on end of connection or time-out.
inline bool recv_record(int fd, bytes *rec) {
    rec->clear();
    for (;;) {
        uint32_t h;
        if (!read_full(fd, &h, 4)) return false;
        h = ntohl(h);
        size_t at = rec->size();
        rec->resize(at + (h & 0x7FFFFFFFu));
        if (!read_full(fd, rec->data() + at, h & 0x7FFFFFFFu)) return false;
        if (h & 0x80000000u) return true;
    }
}

inline reply tcp_call(int fd, const bytes &call) {
    bytes rec;
    if (!send_record(fd, call) || !recv_record(fd, &rec)) return {};
    return parse_reply(rec);
}

// Closed by the peer: a read returns 0 (or fails) within the socket's time-out.
inline bool peer_closed(int fd) {
    char c;
    return recv(fd, &c, 1, 0) <= 0;
}

// A streamed reply: the count n, then n pattern bytes (i % 251) written in
// pieces of `chunk` straight onto the record stream.
inline int xdr_count(ks_xdr_t *x, uint32_t *v) { return xdr_u_int32_t(x, v); }
inline void stream_pattern(ks_xprt_t *xprt, uint32_t n, uint32_t chunk) {
    if (!ks_svc_sendreply_start(xprt, ks_xdrproc<xdr_count>, &n)) return;
    std::vector<char> buf(chunk);
    for (uint32_t sent = 0; sent < n;) {
        uint32_t c = n - sent < chunk ? n - sent : chunk;
        for (uint32_t i = 0; i < c; i++) buf[i] = static_cast<char>((sent + i) % 251);
        if (!xdr_opaque(ks_svc_sendreply_get_xdrs(xprt), buf.data(), c)) break;
        sent += c;
    }
    ks_svc_sendreply_finish(xprt, nullptr, nullptr);
}

}  // namespace svc_test
