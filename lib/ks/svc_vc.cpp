// Stream server transports: connections on accepted or inherited sockets
// (TCP_NODELAY on each: no reply waits for the peer's delayed ACK; the
// peer's identity taken as the transport is made, credutl_peer.h), the
// listening transport that accepts for them, and creation by network
// configuration (which hands datagram sockets to svc_dg.cpp).
#include "include/ks_errno.h"
#include "lib/ks/credutl_peer.h"
#include "lib/ks/imsg.h"
#include "lib/ks/rpc_msg.h"
#include "lib/ks/svc.h"
#include "lib/ks/netconfig.h"
#include "lib/ks/svc_int.h"
#include "lib/ks/sysutl.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr uint32_t ADDR_BUF = 128;
// Incremented before use, so the first connection is number 1; atomic, so transports made at the
// same moment on different threads get different numbers.
std::atomic<uint32_t> next_serial{0};

// State of one connection, reached through xp_p1. It comes from calloc and goes back with free, so
// each field must be valid as zero bytes and no member may need a constructor.
struct conn_data {
    // KS_XPRT_DIED is final: makefd_xprt sets KS_XPRT_IDLE once and no code here leaves the dead
    // state. Reads, writes and vc_stat test it first.
    int strm_stat;
    // The id of the last call decoded whole; vc_reply stamps it on the answer.
    uint32_t x_id;
    ks_xdr_t xdrs;
    // xp_verf.oa_base points into this array, so the struct must not be moved or freed while the
    // transport is in use.
    char verf_body[KS_MAX_AUTH_BYTES];
    uint32_t sendsize;
    uint32_t recvsize;
    int maxrec;
    // Set once by make_nonblocking and not cleared. It picks the branch in read_vc, write_vc and
    // vc_recv, so the socket's own mode must agree with it.
    int nonblock;
    int write_wait_ms;  // non-blocking: the longest a reply waits for the peer
    // Non-blocking: the reply bytes the socket has not taken, [held +
    // held_off, held + held_len), sent as it becomes writable, and the
    // reply's deadline (monotonic ms; 0 while nothing is held).  `waiting`:
    // the connection is in ks_svc_output_fdset.
    char *held;
    size_t held_off, held_len, held_cap;
    int64_t deadline;
    bool waiting;
    uint32_t serial;     // names the connection in the traces
    uint64_t held_sent;  // bytes sent from `held` since its reply waited
    struct timeval last_recv;
    // Data is known to wait on the socket (the loop saw it readable, or the
    // last read filled all it asked for): read before waiting.
    bool readable;
};

// State of a listening transport, also kept in xp_p1. Accepted connections take their sizes from
// it, and a nonzero maxrec makes them non-blocking.
struct listen_data {
    uint32_t sendsize;
    uint32_t recvsize;
    int maxrec;
};

// Valid for connection transports only: on a listener the same xp_p1 points to a listen_data.
conn_data *conn(ks_xprt_t *x) { return static_cast<conn_data *>(x->xp_p1); }

void stamp_now(conn_data *cd) { gettimeofday(&cd->last_recv, nullptr); }

// Monotonic, so a change of the wall clock neither shortens nor stretches a reply's deadline.
// Example: 12 s and 345678901 ns give 12345.
int64_t now_ms() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1000000;
}

// Input callback of the record stream. It returns the bytes read, or -1 for a dead stream.
// Non-blocking connections also get 0, which means either nothing yet or closed by the peer;
// strm_stat tells the two apart.
int read_vc(void *handle, char *buf, int len) {
    auto *x = static_cast<ks_xprt_t *>(handle);
    conn_data *cd = conn(x);
    // A dead stream is never read again (a blocking read would wait anew).
    if (cd->strm_stat == KS_XPRT_DIED) return -1;
    if (cd->nonblock) {
        ssize_t n = recv(x->xp_fd, buf, len, 0);
        // An interrupted read counts as no data yet: the connection lives on, and a later read
        // tries again.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return 0;
        if (n == 0) {
            // The peer closed.  Marked here: "no data yet" and "closed" both
            // read as 0 to the record layer.
            cd->strm_stat = KS_XPRT_DIED;
            return 0;
        }
        if (n < 0) {
            cd->strm_stat = KS_XPRT_DIED;
            return -1;
        }
        stamp_now(cd);
        return static_cast<int>(n);
    }
    ssize_t n = -1;
    bool done = false;
    // The blocking branch first tries a read that cannot wait, which saves a poll when data is
    // expected. Should the hint be stale (EAGAIN), done stays false and the poll below takes over.
    // End of stream or a real error counts as done.
    if (cd->readable) {
        n = recv(x->xp_fd, buf, len, MSG_DONTWAIT);
        done = n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
    }
    if (!done) {
        struct pollfd p = {x->xp_fd, POLLIN, 0};
        int r;
        do {
            r = poll(&p, 1, ks_svc_read_wait());
        } while (r < 0 && errno == EINTR);
        // r is 0 when the wait ran out; n is then -1, and the silent peer is treated below like a
        // lost one.
        n = r > 0 ? recv(x->xp_fd, buf, len, 0) : -1;
    }
    if (n <= 0) {
        cd->strm_stat = KS_XPRT_DIED;
        return -1;
    }
    // A full buffer suggests that more is queued: 4000 of 4000 bytes read sets the hint, 120 of
    // 4000 clears it, and the next read polls first.
    cd->readable = n == len;
    stamp_now(cd);
    return static_cast<int>(n);
}

// Traces of held replies (subsystem "ks/svc", level 1).
void trace(const char *format, ...) __attribute__((format(printf, 1, 2)));
void trace(const char *format, ...) {
    // Tested before formatting, so a trace that is switched off costs no more than this call.
    // Longer texts are cut to 255 characters by vsnprintf.
    if (!imsg_should_trace("ks/svc", 1)) return;
    char line[256];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    imsg_print(IMSG_TYPE_TRACE, "ks/svc: %s\n", -1, line);
}

// Bytes not yet sent. Nonzero means that new output must queue behind them and that the connection
// takes no further request.
size_t held_bytes(const conn_data *cd) { return cd->held_len - cd->held_off; }

// Sends what the socket takes now: the count, or -1 when the peer is gone.
ssize_t send_now(int fd, const char *buf, size_t len) {
    // MSG_DONTWAIT keeps each send from waiting whatever the socket's mode, and MSG_NOSIGNAL turns
    // a closed peer into an error instead of SIGPIPE. A full socket buffer ends the loop with a
    // short count, possibly 0. An error after partial progress still returns -1, since the stream
    // cannot be continued.
    size_t done = 0;
    while (done < len) {
        ssize_t n = send(fd, buf + done, len - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            break;
        } else {
            return -1;
        }
    }
    return static_cast<ssize_t>(done);
}

// Holds bytes behind those held already; the reply's deadline starts with
// its first held byte.
bool hold(conn_data *cd, const char *buf, size_t len) {
    // With nothing unsent the buffer is filled from its start again. Otherwise the sent part stays
    // in front and new bytes are appended, so held_len counts sent bytes too.
    if (cd->held_off == cd->held_len) cd->held_off = cd->held_len = 0;
    if (cd->held_len + len > cd->held_cap) {
        // Capacity doubles from 16384 until the bytes fit: 10000 held plus 30000 new need 40000,
        // so 16384 grows through 32768 to 65536.
        size_t cap = cd->held_cap ? cd->held_cap : 16384;
        while (cap < cd->held_len + len) cap *= 2;
        // The result goes to a separate pointer because a failed realloc leaves the old block
        // allocated; cd->held must still point to it so that release_held can free it.
        char *nb = static_cast<char *>(std::realloc(cd->held, cap));
        if (!nb) return false;
        cd->held = nb;
        cd->held_cap = cap;
    }
    std::memcpy(cd->held + cd->held_len, buf, len);
    cd->held_len += len;
    // Later bytes of the same reply do not move the deadline, nor does partial progress in
    // sending. With the clock at 50000 and a wait of 2000 it stays at 52000 until release_held
    // clears it.
    if (cd->deadline == 0) {
        cd->deadline = now_ms() + cd->write_wait_ms;
        cd->held_sent = 0;
    }
    return true;
}

// The held bytes are gone (sent, or dropped with the connection).
void release_held(conn_data *cd) {
    std::free(cd->held);
    cd->held = nullptr;
    cd->held_off = cd->held_len = cd->held_cap = 0;
    cd->deadline = 0;
}

// Output callback of the record stream. It returns len or -1, never a short count: on a
// non-blocking connection len means sent or held, so a caller cannot conclude that the peer has
// the bytes.
int write_vc(void *handle, const char *buf, int len) {
    auto *x = static_cast<ks_xprt_t *>(handle);
    conn_data *cd = conn(x);
    // A dead stream is never written again.
    if (cd->strm_stat == KS_XPRT_DIED) return -1;
    if (cd->nonblock) {
        // Never waits: what the socket does not take now is held, and so is
        // everything behind held bytes.
        ssize_t sent = held_bytes(cd) ? 0 : send_now(x->xp_fd, buf, static_cast<size_t>(len));
        if (sent >= 0 && (sent == len || hold(cd, buf + sent, static_cast<size_t>(len - sent)))) return len;
    } else {
        for (int left = len; left > 0;) {
            ssize_t n = send(x->xp_fd, buf, left, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) break;
            buf += n;
            left -= static_cast<int>(n);
            if (left == 0) return len;
        }
    }
    // Reached when the peer is gone or memory for holding ran out. Part of a record may already be
    // out, so the stream cannot be resumed and the connection is given up.
    cd->strm_stat = KS_XPRT_DIED;
    return -1;
}

// Moves a held reply on and returns 0 when nothing is left, -1 when the connection is dead, or
// else the milliseconds to the deadline. KS_HELD_ASK sends nothing, KS_HELD_FLUSH waits until the
// bytes are out or the deadline passes, and other values send what fits now and return.
int vc_send_held(ks_xprt_t *x, int how) {
    conn_data *cd = conn(x);
    if (cd->strm_stat == KS_XPRT_DIED) return -1;
    while (held_bytes(cd) > 0) {
        // Taken anew on each pass, but before the send. Even past the deadline the socket is
        // offered the bytes once more, and a pass that makes progress goes round again instead of
        // dropping the connection.
        const int64_t left = cd->deadline - now_ms();
        if (how != KS_HELD_ASK) {
            ssize_t n = send_now(x->xp_fd, cd->held + cd->held_off, held_bytes(cd));
            if (n < 0) {
                trace("connection %u: the peer went while a reply waited", cd->serial);
                cd->strm_stat = KS_XPRT_DIED;
                return -1;
            }
            if (n > 0) {
                cd->held_off += static_cast<size_t>(n);
                cd->held_sent += static_cast<uint64_t>(n);
                trace("connection %u: sent %zd bytes of a waiting reply, %zu held", cd->serial, n,
                      held_bytes(cd));
                continue;
            }
        }
        if (left <= 0) {
            trace("connection %u: dropped at its write deadline (%d ms): %llu bytes sent while its reply "
                  "waited, %zu held",
                  cd->serial, cd->write_wait_ms, static_cast<unsigned long long>(cd->held_sent),
                  held_bytes(cd));
            // Only marked dead here: the held bytes stay allocated until vc_destroy releases them.
            cd->strm_stat = KS_XPRT_DIED;
            return -1;
        }
        // left is positive at this point, so the result cannot be confused with the 0 that means
        // all sent.
        if (how != KS_HELD_FLUSH) return static_cast<int>(left);
        struct pollfd p = {x->xp_fd, POLLOUT, 0};
        // The result is not needed: ready, timed out or interrupted, the loop tries to send again
        // and works out the time left afresh.
        poll(&p, 1, static_cast<int>(left));
    }
    if (cd->deadline != 0) trace("connection %u: the waiting reply went out whole", cd->serial);
    // Clears the deadline as well, so the next reply that has to wait gets a full write wait of
    // its own. Clearing waiting lets vc_stat announce that reply again.
    release_held(cd);
    cd->waiting = false;
    return 0;
}

// ---- connection operations ----

int vc_recv(ks_xprt_t *x, ks_rpc_message_t *msg) {
    // Returns 1 with a decoded call in msg, or 0 without one. A 0 alone does not say whether the
    // connection is finished; vc_stat does, from strm_stat.
    conn_data *cd = conn(x);
    ks_xdr_t *xdrs = &cd->xdrs;
    if (cd->nonblock) {
        // A read that finds nothing yet is not a death: the body of a record
        // may arrive after its header.
        int stat = KS_XPRT_MOREREQS;
        if (!ks_xdrrec_get_record(xdrs, &stat, 0)) {
            if (stat == KS_XPRT_DIED) cd->strm_stat = KS_XPRT_DIED;
            return 0;
        }
    } else {
        cd->readable = true;  // served because it was readable or had input left
        if (!ks_xdrrec_skiprecord(xdrs)) {
            cd->strm_stat = KS_XPRT_DIED;
            return 0;
        }
    }
    xdrs->op = XDR_DECODE;
    if (xdr_ks_callmsg(xdrs, msg)) {
        // Kept in the connection because the reply is encoded later from another message, whose
        // rm_xid is overwritten with this value.
        cd->x_id = msg->rm_xid;
        return 1;
    }
    // A record that does not decode as a call ends the connection.
    cd->strm_stat = KS_XPRT_DIED;
    return 0;
}

// Tells the server what to do next: destroy the transport, leave it idle, or serve it again
// because input is left in the stream. A held reply takes precedence over buffered requests, so a
// client that sends many calls without reading answers is not served further meanwhile.
int vc_stat(ks_xprt_t *x) {
    conn_data *cd = conn(x);
    if (cd->strm_stat == KS_XPRT_DIED) return KS_XPRT_DIED;
    if (held_bytes(cd)) {
        // The one serving it is done with it: it waits for its peer, and
        // reads no request until the reply is sent.
        if (!cd->waiting) {
            // At least 1 ms: a deadline that passed 5 ms ago gives -5 and is raised to 1, so the
            // timer gets a positive time.
            const int left = static_cast<int>(std::max<int64_t>(cd->deadline - now_ms(), 1));
            trace("connection %u: a reply waits for the peer, %zu bytes held, %d ms to its deadline",
                  cd->serial, held_bytes(cd), left);
            // Makes the announcement happen once per waiting reply, however often vc_stat is
            // asked; vc_send_held resets it when the last byte is out.
            cd->waiting = true;
            ks_xprt_output_waits(x, left);
        }
        return KS_XPRT_IDLE;
    }
    // Skipping the rest of a record may find the stream dead.
    const bool idle = ks_xdrrec_eof(&cd->xdrs);
    if (cd->strm_stat == KS_XPRT_DIED) return KS_XPRT_DIED;
    return idle ? KS_XPRT_IDLE : KS_XPRT_MOREREQS;
}

int vc_getargs(ks_xprt_t *x, ks_xdrproc_t proc, void *where) {
    // One XDR handle serves both directions, so each user sets op first. After a reply it still
    // says XDR_ENCODE, and the argument routine would write instead of read.
    ks_xdr_t *xdrs = &conn(x)->xdrs;
    xdrs->op = XDR_DECODE;
    return proc(xdrs, where, 0xFFFFFFFFu);
}

int vc_freeargs(ks_xprt_t *, ks_xdrproc_t proc, void *where) { return xdr_free(proc, where); }

int vc_reply(ks_xprt_t *x, ks_rpc_message_t *msg) {
    conn_data *cd = conn(x);
    ks_xdr_t *xdrs = &cd->xdrs;
    xdrs->op = XDR_ENCODE;
    msg->rm_xid = cd->x_id;
    if (!xdr_ks_replymsg(xdrs, msg)) {
        // Nothing of a reply that failed to encode goes out while the
        // stream still holds all of it; else its record is ended as it
        // stands (its peer fails to decode it).
        if (!ks_xdrrec_drop_record(xdrs)) ks_xdrrec_endofrecord(xdrs, 1);
        // Cleared so that a later vc_finish_reply does not end a record that is already dropped or
        // ended.
        x->xp_streamed = 0;
        return 0;
    }
    // A streamed reply has only its header encoded here. The record stays open for the body
    // written through vc_reply_stream, and vc_finish_reply ends it; a plain reply is ended and
    // sent at once.
    return x->xp_streamed || ks_xdrrec_endofrecord(xdrs, 1);
}

ks_xdr_t *vc_reply_stream(ks_xprt_t *x) {
    return x->xp_streamed ? &conn(x)->xdrs : nullptr;
}

int vc_finish_reply(ks_xprt_t *x, ks_rpc_message_t *) {
    // The flag is cleared before the record is ended, so a second call returns 0 and cannot emit
    // an extra record.
    if (!x->xp_streamed) return 0;
    x->xp_streamed = 0;
    ks_xdr_t *xdrs = &conn(x)->xdrs;
    xdrs->op = XDR_ENCODE;
    return ks_xdrrec_endofrecord(xdrs, 1);
}

// Frees memory only: closing the socket and unregistering are the caller's part. The flag must
// match the transport's kind, since it decides how xp_p1 is read. Partly built transports are
// accepted, as their unset pointers are null from calloc.
void free_xprt(ks_xprt_t *x, bool listening) {
    if (listening) {
        std::free(x->xp_p1);
    } else if (conn_data *cd = conn(x)) {
        // ops is null when the stream could not be created. The stream lives inside cd, so it is
        // destroyed before cd is freed.
        if (cd->xdrs.ops) xdr_destroy(&cd->xdrs);
        std::free(cd->held);
        std::free(cd);
    }
    ks_netbuf_free(&x->xp_rtaddr);
    ks_netbuf_free(&x->xp_ltaddr);
    std::free(x->xp_netid);
    std::free(x->xp_tp);
    std::free(x->xp_stream_msg);
    std::free(x);
}

void vc_destroy(ks_xprt_t *x) {
    // What a reply held goes with the connection.
    conn_data *cd = conn(x);
    release_held(cd);
    cd->strm_stat = KS_XPRT_DIED;
    // Unregistered while the descriptor is still open: once closed, its number may be given to a
    // new socket, and the removal could hit the wrong entry.
    ks_xprt_unregister(x);
    if (x->xp_fd != -1) close(x->xp_fd);
    free_xprt(x, false);
}

// A connection reads without blocking from now on: a request waits in the
// stream until it is whole (at most maxrec bytes; skip: a longer one is
// dropped as it arrives and answered); what a reply cannot write at once is
// held (at most the write wait).  0 when the socket cannot be switched.
int make_nonblocking(conn_data *cd, int fd, uint32_t maxrec, bool skip) {
    // The limit is stored as an int, hence the range check. Both checks come before any change to
    // cd, so on failure the connection's own state is as it was.
    if (maxrec > uint32_t(INT32_MAX) || sysutl_set_socket_nonblocking(fd, 1) != 0) return 0;
    cd->maxrec = int(maxrec);
    // With a recvsize of 9000 and a maxrec of 4096 the size becomes 4096; a maxrec of 0 leaves it
    // alone.
    if (maxrec && cd->recvsize > maxrec) cd->recvsize = maxrec;
    cd->nonblock = 1;
    ks_xdrrec_set_nonblock(&cd->xdrs, maxrec);
    if (skip) ks_xdrrec_skip_oversize(&cd->xdrs);
    return 1;
}

// The type behind arg depends on the code: int for the write wait, uint64_t for the record limit,
// uint32_t for the two non-blocking codes. Returns 1 when the setting took effect, 0 when it was
// refused or unknown.
int vc_control(ks_xprt_t *x, unsigned code, void *arg) {
    conn_data *cd = conn(x);
    if (code == KS_SVCSET_WRITEWAIT) {
        const int ms = *static_cast<int *>(arg);
        if (ms < 0) return 0;
        // Used when the next reply starts to wait; a deadline already running is not changed.
        cd->write_wait_ms = ms;
        return 1;
    }
    // Everything below applies to blocking connections only, so the switch to non-blocking happens
    // once and its record limit is fixed with it.
    if (cd->nonblock) return 0;
    if (code == KS_SVCSET_RECLIMIT)
        return ks_xdrrec_set_record_limit(&cd->xdrs, *static_cast<uint64_t *>(arg));
    if (code == KS_SVCSET_NONBLOCK || code == KS_SVCSET_NONBLOCK_SKIP)
        return make_nonblocking(cd, x->xp_fd, *static_cast<uint32_t *>(arg),
                                code == KS_SVCSET_NONBLOCK_SKIP);
    return 0;
}

// Filled by position, so the order must follow the members of ks_xp_ops.
const ks_xp_ops conn_ops = {vc_recv,         vc_stat,         vc_getargs,  vc_reply,
                            vc_reply_stream, vc_finish_reply, vc_freeargs, vc_destroy};
const ks_xp_ops2 conn_ops2 = {vc_control, vc_send_held};

// ---- listening operations ----

ks_xprt_t *makefd_xprt(int fd, uint32_t sendsize, uint32_t recvsize);

// The listener's receive operation. It accepts one connection and registers a transport for it,
// and returns 0 in every case, because a listener itself has no call to dispatch.
int rendezvous_request(ks_xprt_t *x, ks_rpc_message_t *) {
    auto *ld = static_cast<listen_data *>(x->xp_p1);
    sockaddr_storage addr;
    socklen_t alen;
    int fd;
    do {
        // Set again on each try, since accept overwrites it with the length of the address.
        alen = sizeof addr;
        fd = sysutl_accept(x->xp_fd, reinterpret_cast<sockaddr *>(&addr), &alen);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return 0;
    ks_xprt_t *nx = makefd_xprt(fd, ld->sendsize, ld->recvsize);
    if (!nx) {
        // makefd_xprt leaves the descriptor open when it fails, and free_xprt does not close it
        // either, so each early exit here closes it.
        close(fd);
        std::fprintf(stderr, "new accepted socket out of fd_set range\n");
        return 0;
    }
    if (!ks_netbuf_set(&nx->xp_rtaddr, alen, reinterpret_cast<sockaddr *>(&addr), alen)) {
        close(fd);
        free_xprt(nx, false);
        return 0;
    }
    // xp_raddr is filled for IPv4 peers only; for other families the address is in xp_rtaddr
    // alone.
    if (addr.ss_family == AF_INET) {
        std::memcpy(nx->xp_raddr, &addr, sizeof(sockaddr_in));
        nx->xp_addrlen = sizeof(sockaddr_in);
    }
    conn_data *cd = conn(nx);
    cd->sendsize = ld->sendsize;
    cd->recvsize = ld->recvsize;
    if (ld->maxrec && !make_nonblocking(cd, fd, uint32_t(ld->maxrec), false)) {
        close(fd);
        free_xprt(nx, false);
        return 0;
    }
    // Who the peer is, once, now.
    credutl_take_transport_peer(nx, nullptr);
    stamp_now(cd);
    // From here vc_destroy does the whole cleanup, including the close, because makefd_xprt stored
    // the descriptor in xp_fd.
    if (!ks_xprt_register(nx)) vc_destroy(nx);
    return 0;
}

// Reports no further requests, so one receive accepts at most one connection.
int rv_stat(ks_xprt_t *) { return KS_XPRT_IDLE; }
// This and the next two stand for operations on a call. rendezvous_request delivers none, so
// arriving here means a program error, and the process stops.
int rv_abort_args(ks_xprt_t *, ks_xdrproc_t, void *) { std::abort(); }
int rv_abort_reply(ks_xprt_t *, ks_rpc_message_t *) { std::abort(); }
ks_xdr_t *rv_abort_stream(ks_xprt_t *) { std::abort(); }
void rv_destroy(ks_xprt_t *x) {
    ks_xprt_unregister(x);
    if (x->xp_fd != -1) close(x->xp_fd);
    free_xprt(x, true);
}
int rv_control(ks_xprt_t *x, unsigned code, void *arg) {
    auto *ld = static_cast<listen_data *>(x->xp_p1);
    switch (code) {
    case KS_SVCGET_CONNMAXREC: *static_cast<int *>(arg) = ld->maxrec; return 1;
    // Applies to connections accepted from now on; those already accepted keep the mode they were
    // given.
    case KS_SVCSET_CONNMAXREC: ld->maxrec = *static_cast<int *>(arg); return 1;
    }
    return 0;
}
const ks_xp_ops listen_ops = {rendezvous_request, rv_stat,        rv_abort_args, rv_abort_reply,
                              rv_abort_stream,    rv_abort_reply, rv_abort_args, rv_destroy};
const ks_xp_ops2 listen_ops2 = {rv_control, nullptr};

// Builds a connection transport that is not yet registered and has no addresses. On failure it
// returns null and the descriptor remains the caller's.
ks_xprt_t *makefd_xprt(int fd, uint32_t sendsize, uint32_t recvsize) {
    auto *x = static_cast<ks_xprt_t *>(std::calloc(1, sizeof(ks_xprt_t)));
    if (!x) {
        std::fprintf(stderr, "svc_vc: ks_makefd_xprt: out of memory\n");
        return nullptr;
    }
    auto *cd = static_cast<conn_data *>(std::calloc(1, sizeof(conn_data)));
    if (!cd) {
        std::fprintf(stderr, "svc_tcp: ks_makefd_xprt: out of memory\n");
        std::free(x);
        return nullptr;
    }
    cd->strm_stat = KS_XPRT_IDLE;
    cd->write_wait_ms = 2000;
    cd->serial = ++next_serial;
    // Set before the stream is created, because free_xprt finds cd through it, and so do read_vc
    // and write_vc, which get x as their handle.
    x->xp_p1 = cd;
    if (!ks_xdrrec_create(&cd->xdrs, sendsize, recvsize, x, read_vc, write_vc)) {
        // Tells free_xprt that there is no stream to destroy.
        cd->xdrs.ops = nullptr;
        free_xprt(x, false);
        return nullptr;
    }
    ks_xdrrec_stage_output(&cd->xdrs, KS_XDRREC_STAGE_DEFAULT);
    x->xp_fd = fd;
    x->xp_port = 0;
    x->xp_ops = &conn_ops;
    x->xp_ops2 = &conn_ops2;
    x->xp_verf.oa_base = cd->verf_body;
    x->xp_type = KS_NC_TPI_COTS_ORD;
    ks_sockinfo si;
    if (ks_sock_info(fd, &si)) {
        // Without socket information or a known id, xp_netid stays null and the transport is still
        // returned.
        if (const char *id = ks_netid_of(si)) x->xp_netid = strdup(id);
        if (si.proto == IPPROTO_TCP) {
            int one = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        }
    }
    return x;
}

// Listens, accepting a socket that listens already.
bool do_listen(int fd, int backlog, const char *who) {
    if (listen(fd, backlog) == 0) return true;
    // Only the invalid-argument error leads on to the question whether the socket listens already;
    // other errors are final.
    int err = ks_wsa_from_host(errno);
    if (err != KS_WSAEINVAL) {
        std::fprintf(stderr, "%s: cannot listen (%d)\n", who, err);
        return false;
    }
    int on = 0;
    socklen_t l = sizeof on;
    if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &on, &l) != 0) {
        std::fprintf(stderr, "%s: cannot getsockopt (%d)\n", who, ks_wsa_from_host(errno));
        return false;
    }
    if (!on) {
        std::fprintf(stderr, "%s: cannot listen and not already listening\n", who);
        return false;
    }
    return true;
}

// Binds to any port of the family's any address.
int bind_any(int fd, int family) {
    // Zeroed, so the port is 0 and the system picks a free one. Families other than AF_INET6 are
    // bound as IPv4.
    sockaddr_storage ss{};
    socklen_t len;
    if (family == AF_INET6) {
        auto *s6 = reinterpret_cast<sockaddr_in6 *>(&ss);
        s6->sin6_family = AF_INET6;
        s6->sin6_addr = in6addr_any;
        len = sizeof *s6;
    } else {
        auto *s4 = reinterpret_cast<sockaddr_in *>(&ss);
        s4->sin_family = AF_INET;
        s4->sin_addr.s_addr = htonl(INADDR_ANY);
        len = sizeof *s4;
    }
    return bind(fd, reinterpret_cast<sockaddr *>(&ss), len);
}

// Port in host byte order, or 0 when the socket is unbound, is of another family, or cannot be
// queried. ks_svc_tli_create takes 0 as not bound yet.
uint16_t bound_port(int fd) {
    sockaddr_storage ss{};
    socklen_t l = sizeof ss;
    if (getsockname(fd, reinterpret_cast<sockaddr *>(&ss), &l) != 0) return 0;
    if (ss.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in *>(&ss)->sin_port);
    if (ss.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6 *>(&ss)->sin6_port);
    return 0;
}

// Creates a transport for a network id on the given socket, or on a new one when fd is -1. The
// socket is bound, and a stream socket told to listen, before ks_svc_tli_create sees it.
ks_xprt_t *com_create(int fd, uint32_t sendsize, uint32_t recvsize, const char *netid) {
    const ks_netconfig *nc = ks_getnetconfigent(netid);
    if (!nc) {
        std::fprintf(stderr, "Could not get %s transport\n", netid);
        return nullptr;
    }
    bool made = false;
    if (fd == -1) {
        fd = ks_nconf_socket(nc);
        if (fd < 0) {
            std::fprintf(stderr, "svc%s_create: could not open connection\n", netid);
            return nullptr;
        }
        made = true;
    }
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    ks_bindresvport(fd, reinterpret_cast<sockaddr *>(&any), nullptr);  // fails harmlessly on a bound socket
    int type = 0;
    socklen_t l = sizeof type;
    getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &l);
    if (type == SOCK_STREAM) do_listen(fd, SOMAXCONN, "ks_svc_com_create");
    ks_xprt_t *x = ks_svc_tli_create(fd, nc, nullptr, sendsize, recvsize);
    if (!x) {
        // ks_svc_tli_create was handed an open descriptor and does not close it, so a socket
        // opened here is closed here. One passed in stays with the caller.
        if (made) close(fd);
        return nullptr;
    }
    x->xp_port = bound_port(fd);
    return x;
}

}  // namespace

// ---- helpers shared with svc_dg.cpp ----

int ks_netbuf_set(ks_netbuf *nb, uint32_t cap, const sockaddr *sa, socklen_t len) {
    // A longer address is cut to the buffer, so len never exceeds maxlen.
    if (len > cap) len = cap;
    if (!nb->buf || nb->maxlen < cap) {
        // A cap of 0 still asks for one byte, so that null means out of memory and nothing else.
        // The old buffer is freed only after the new one exists, and a failure leaves nb
        // unchanged.
        void *b = std::calloc(1, cap ? cap : 1);
        if (!b) return 0;
        std::free(nb->buf);
        nb->buf = b;
        nb->maxlen = cap;
    }
    std::memcpy(nb->buf, sa, len);
    nb->len = len;
    return 1;
}

void ks_netbuf_free(ks_netbuf *nb) {
    std::free(nb->buf);
    *nb = {};
}

// ---- creation ----

ks_xprt_t *ks_svc_fd_create(int fd, uint32_t sendsize, uint32_t recvsize) {
    // Makes a transport for a socket that is already connected; both addresses must be readable.
    // Registration comes last, so the failure path can free the transport without unregistering
    // it.
    ks_xprt_t *x = makefd_xprt(fd, sendsize, recvsize);
    if (!x) return nullptr;
    sockaddr_storage ss;
    socklen_t l = sizeof ss;
    const char *fail = nullptr;
    if (getsockname(fd, reinterpret_cast<sockaddr *>(&ss), &l) != 0) {
        fail = "ks_svc_fd_create: could not retrieve local addr";
    } else if (!ks_netbuf_set(&x->xp_ltaddr, ADDR_BUF, reinterpret_cast<sockaddr *>(&ss), l)) {
        fail = "ks_svc_fd_create: no mem for local addr";
    } else if (l = sizeof ss, getpeername(fd, reinterpret_cast<sockaddr *>(&ss), &l) != 0) {
        fail = "ks_svc_fd_create: could not retrieve remote addr";
    } else if (!ks_netbuf_set(&x->xp_rtaddr, ADDR_BUF, reinterpret_cast<sockaddr *>(&ss), l)) {
        fail = "ks_svc_fd_create: no mem for local addr";
    } else {
        if (ss.ss_family == AF_INET) {
            std::memcpy(x->xp_raddr, &ss, sizeof(sockaddr_in));
            x->xp_addrlen = sizeof(sockaddr_in);
        }
        // Who the peer is, once, now: a server makes the transport as it
        // accepts the connection.
        credutl_take_transport_peer(x, nullptr);
        stamp_now(conn(x));
        if (!ks_xprt_register(x)) fail = "ks_svc_fd_create: can not register xprt";
    }
    if (fail) {
        std::fprintf(stderr, "%s\n", fail);
        free_xprt(x, false);  // the socket stays the caller's
        return nullptr;
    }
    return x;
}

ks_xprt_t *ks_svcfd_create(int fd, uint32_t sendsize, uint32_t recvsize) {
    return ks_svc_fd_create(fd, sendsize, recvsize);
}

ks_xprt_t *ks_svc_vc_create(int fd, uint32_t sendsize, uint32_t recvsize) {
    ks_sockinfo si;
    if (!ks_sock_info(fd, &si)) return nullptr;
    auto *ld = static_cast<listen_data *>(std::calloc(1, sizeof(listen_data)));
    // Attempted only if ld was allocated, so a null x covers both failures, and freeing ld is
    // right in either case.
    auto *x = ld ? static_cast<ks_xprt_t *>(std::calloc(1, sizeof(ks_xprt_t))) : nullptr;
    if (!x) {
        std::fprintf(stderr, "ks_svc_vc_create: out of memory\n");
        std::free(ld);
        return nullptr;
    }
    ld->sendsize = ks_transport_size(si.proto, sendsize);
    ld->recvsize = ks_transport_size(si.proto, recvsize);
    // Copied now: accepted connections follow this value, or what rv_control stores over it, and
    // not later changes of the global setting.
    ld->maxrec = ks_svc_max_record();
    x->xp_fd = fd;
    x->xp_port = 0xFFFF;
    x->xp_ops = &listen_ops;
    x->xp_ops2 = &listen_ops2;
    x->xp_p1 = ld;
    x->xp_type = KS_NC_TPI_COTS_ORD;
    x->xp_netid = strdup(ks_netid_of(si));
    sockaddr_storage ss;
    socklen_t l = sizeof ss;
    const char *fail = nullptr;
    if (getsockname(fd, reinterpret_cast<sockaddr *>(&ss), &l) != 0) {
        fail = "ks_svc_vc_create: could not retrieve local addr";
    } else if (!ks_netbuf_set(&x->xp_ltaddr, ADDR_BUF, reinterpret_cast<sockaddr *>(&ss), l)) {
        fail = "ks_svc_vc_create: no mem for local addr";
    } else if (!ks_xprt_register(x)) {
        fail = "ks_svc_vc_create: out of memory";
    }
    if (fail) {
        std::fprintf(stderr, "%s\n", fail);
        free_xprt(x, true);
        return nullptr;
    }
    return x;
}

// Turns a socket, or a new one opened from nconf when fd is -1, into a transport of the fitting
// kind: connected stream, listening stream or datagram. It binds and listens first where needed.
ks_xprt_t *ks_svc_tli_create(int fd, const ks_netconfig *nconf, const ks_t_bind *bindaddr,
                             uint32_t sendsize, uint32_t recvsize) {
    bool made = false;
    ks_sockinfo si{};
    if (fd == -1) {
        if (!nconf) {
            std::fprintf(stderr, "ks_svc_tli_create: invalid netconfig\n");
            return nullptr;
        }
        fd = ks_nconf_socket(nconf);
        if (fd < 0) {
            std::fprintf(stderr, "ks_svc_tli_create: could not open connection for %s\n",
                         nconf->nc_netid);
            return nullptr;
        }
        made = true;
    }
    // Closes only a socket opened by this function; one passed in stays open for its owner. Null
    // text means that a message was already printed.
    auto fail = [&](const char *text) -> ks_xprt_t * {
        if (text) std::fprintf(stderr, "%s\n", text);
        if (made) close(fd);
        return nullptr;
    };
    if (!ks_sock_info(fd, &si))
        return fail("ks_svc_tli_create: could not get transport information");
    // A passed socket that has a port skips both the bind and the listen, so a stream socket meant
    // for accepting must be listening when it arrives.
    if (made || bound_port(fd) == 0) {
        if (bindaddr) {
            if (bind(fd, static_cast<const sockaddr *>(bindaddr->addr.buf), bindaddr->addr.len) != 0)
                return fail("ks_svc_tli_create: could not bind to requested address");
            if (si.type == SOCK_STREAM && !do_listen(fd, bindaddr->qlen, "ks_svc_tli_create"))
                return fail(nullptr);
        } else {
            // ks_bindresvport is tried first; if it fails, any free port of the socket's family
            // will do.
            if (ks_bindresvport(fd, nullptr, nullptr) != 0 && bind_any(fd, si.family) != 0)
                return fail("ks_svc_tli_create: could not bind to anonymous port");
            if (si.type == SOCK_STREAM && !do_listen(fd, SOMAXCONN, "ks_svc_tli_create"))
                return fail(nullptr);
        }
    }
    ks_xprt_t *x = nullptr;
    if (si.type == SOCK_STREAM) {
        sockaddr_storage ss;
        socklen_t l = sizeof ss;
        // Having a peer is what separates an accepted connection from a listening socket; both are
        // SOCK_STREAM.
        if (getpeername(fd, reinterpret_cast<sockaddr *>(&ss), &l) == 0) {
            x = ks_svc_fd_create(fd, sendsize, recvsize);
        } else {
            x = ks_svc_vc_create(fd, sendsize, recvsize);
        }
    } else if (si.type == SOCK_DGRAM) {
        x = ks_svc_dg_create(fd, sendsize, recvsize);
    } else {
        return fail("ks_svc_tli_create: bad service type");
    }
    if (!x) return fail(nullptr);
    x->xp_type = si.type == SOCK_STREAM ? KS_NC_TPI_COTS_ORD : KS_NC_TPI_CLTS;
    // The caller's configuration overrides the id derived from the socket. The old strings are
    // freed first, as the transport owns them and free_xprt releases the copies.
    if (nconf) {
        std::free(x->xp_netid);
        std::free(x->xp_tp);
        x->xp_netid = strdup(nconf->nc_netid);
        x->xp_tp = strdup(nconf->nc_device);
    }
    return x;
}

ks_xprt_t *ks_svctcp_create(int fd, uint32_t sendsize, uint32_t recvsize) {
    return com_create(fd, sendsize, recvsize, "tcp");
}
ks_xprt_t *ks_svcudp_bufcreate(int fd, uint32_t sendsize, uint32_t recvsize) {
    return com_create(fd, sendsize, recvsize, "udp");
}
ks_xprt_t *ks_svcudp_create(int fd) { return ks_svcudp_bufcreate(fd, 8800, 8800); }
