// Datagram server transport: one call per datagram, each reply one
// datagram to the sender of the call being served; each datagram's sender
// identified as it is received (credutl_peer.h), by the address it was
// sent to (IP_PKTINFO).  No reply cache.
// Clones share the socket and have their own buffer and message area,
// for the service layer's worker threads.
#include "lib/ks/credutl_peer.h"
#include "lib/ks/rpc_msg.h"
#include "lib/ks/svc.h"
#include "lib/ks/svc_int.h"

#include <errno.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

constexpr uint32_t ADDR_BUF = 128;
constexpr uint32_t MIN_CALL = 16;

struct dg_data {
    uint32_t iosz;
    uint32_t xid;
    ks_xdr_t xdrs;
    char verf_body[KS_MAX_AUTH_BYTES];
    char *msgarea;  // clones only
};

// A clone's message area: the message, then the credential and verifier bodies.
struct msg_area {
    ks_rpc_message_t msg;
    char cred[KS_MAX_AUTH_BYTES];
    char verf[KS_MAX_AUTH_BYTES];
};

dg_data *data(ks_xprt_t *x) { return static_cast<dg_data *>(x->xp_p2); }
char *buffer(ks_xprt_t *x) { return static_cast<char *>(x->xp_p1); }

// The address a datagram was sent to: its packet information, else the
// transport's own address (null when that is not known either).
const sockaddr_storage *sent_to(const ks_xprt_t *x, msghdr &mh, sockaddr_storage *to) {
    *to = {};
    const ks_netbuf &own = x->xp_ltaddr;
    if (own.buf && own.len >= sizeof(sa_family_t))
        std::memcpy(to, own.buf, own.len < sizeof *to ? own.len : sizeof *to);
    else if (socklen_t l = sizeof *to; getsockname(x->xp_fd, reinterpret_cast<sockaddr *>(to), &l) != 0)
        return nullptr;
    if (mh.msg_flags & MSG_CTRUNC) return to;
    for (cmsghdr *c = CMSG_FIRSTHDR(&mh); c; c = CMSG_NXTHDR(&mh, c)) {
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO && to->ss_family == AF_INET) {
            in_pktinfo pi;
            std::memcpy(&pi, CMSG_DATA(c), sizeof pi);
            reinterpret_cast<sockaddr_in *>(to)->sin_addr = pi.ipi_addr;
        } else if (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_PKTINFO && to->ss_family == AF_INET6) {
            in6_pktinfo pi;
            std::memcpy(&pi, CMSG_DATA(c), sizeof pi);
            reinterpret_cast<sockaddr_in6 *>(to)->sin6_addr = pi.ipi6_addr;
        }
    }
    return to;
}

int dg_recv(ks_xprt_t *x, ks_rpc_message_t *msg) {
    dg_data *d = data(x);
    // No datagram's sender outlives its datagram.
    x->xp_peer = {KS_PEER_UNKNOWN, -1};
    if (!msg) {
        if (!d->msgarea) return 0;
        auto *a = reinterpret_cast<msg_area *>(d->msgarea);
        std::memset(a, 0, sizeof *a);
        msg = &a->msg;
        msg->ru.RM_cmb.cb_cred.oa_base = a->cred;
        msg->ru.RM_cmb.cb_verf.oa_base = a->verf;
    }
    sockaddr_storage from;
    socklen_t flen;
    ssize_t n;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in6_pktinfo)) + CMSG_SPACE(sizeof(in_pktinfo))];
    msghdr mh{};
    do {
        iovec io = {buffer(x), d->iosz};
        mh = {};
        mh.msg_name = &from;
        mh.msg_namelen = sizeof from;
        mh.msg_iov = &io;
        mh.msg_iovlen = 1;
        mh.msg_control = control;
        mh.msg_controllen = sizeof control;
        n = recvmsg(x->xp_fd, &mh, MSG_DONTWAIT);
        flen = mh.msg_namelen;
    } while (n < 0 && errno == EINTR);
    if (n < static_cast<ssize_t>(MIN_CALL)) return 0;
    if (!ks_netbuf_set(&x->xp_rtaddr, flen > ADDR_BUF ? flen : ADDR_BUF,
                       reinterpret_cast<sockaddr *>(&from), flen))
        return 0;
    if (from.ss_family == AF_INET) {
        std::memcpy(x->xp_raddr, &from, sizeof(sockaddr_in));
        x->xp_addrlen = sizeof(sockaddr_in);
    }
    // Decoding stops at the datagram's end.
    xdrmem_create(&d->xdrs, buffer(x), static_cast<uint32_t>(n), XDR_DECODE);
    if (!xdr_ks_callmsg(&d->xdrs, msg)) return 0;
    d->xid = msg->rm_xid;
    sockaddr_storage to;
    credutl_take_transport_peer(x, sent_to(x, mh, &to));
    return 1;
}

int dg_stat(ks_xprt_t *) { return KS_XPRT_IDLE; }

int dg_getargs(ks_xprt_t *x, ks_xdrproc_t proc, void *where) {
    return proc(&data(x)->xdrs, where, 0xFFFFFFFFu);
}

int dg_freeargs(ks_xprt_t *, ks_xdrproc_t proc, void *where) { return xdr_free(proc, where); }

int dg_reply(ks_xprt_t *x, ks_rpc_message_t *msg) {
    dg_data *d = data(x);
    ks_xdr_t enc;
    xdrmem_create(&enc, buffer(x), d->iosz, XDR_ENCODE);
    msg->rm_xid = d->xid;
    if (!xdr_ks_replymsg(&enc, msg)) return 0;
    uint32_t len = xdr_getpos(&enc);
    ssize_t n = sendto(x->xp_fd, buffer(x), len, MSG_NOSIGNAL,
                       static_cast<sockaddr *>(x->xp_rtaddr.buf), x->xp_rtaddr.len);
    return n == static_cast<ssize_t>(len);
}

ks_xdr_t *dg_reply_stream(ks_xprt_t *) { std::abort(); }
int dg_finish_reply(ks_xprt_t *, ks_rpc_message_t *) { std::abort(); }

void free_dg(ks_xprt_t *x) {
    if (dg_data *d = data(x)) {
        std::free(d->msgarea);
        std::free(d);
    }
    std::free(x->xp_p1);
    ks_netbuf_free(&x->xp_rtaddr);
    ks_netbuf_free(&x->xp_ltaddr);
    std::free(x->xp_netid);
    std::free(x->xp_tp);
    std::free(x->xp_stream_msg);
    std::free(x);
}

void dg_destroy(ks_xprt_t *x) {
    if (!data(x)->msgarea) {
        ks_xprt_unregister(x);
        if (x->xp_fd != -1) close(x->xp_fd);
    }
    free_dg(x);
}

char *dup_or_null(const char *s) { return s ? strdup(s) : nullptr; }

int copy_netbuf(ks_netbuf *to, const ks_netbuf &from) {
    *to = {};
    if (!from.buf) return 1;
    to->buf = std::malloc(from.maxlen ? from.maxlen : 1);
    if (!to->buf) return 0;
    std::memcpy(to->buf, from.buf, from.len);
    to->maxlen = from.maxlen;
    to->len = from.len;
    return 1;
}

ks_xprt_t *make_clone(ks_xprt_t *x) {
    auto *c = static_cast<ks_xprt_t *>(std::calloc(1, sizeof(ks_xprt_t)));
    auto *d = static_cast<dg_data *>(std::calloc(1, sizeof(dg_data)));
    char *buf = static_cast<char *>(std::calloc(1, data(x)->iosz));
    char *area = static_cast<char *>(std::calloc(1, sizeof(msg_area)));
    if (!c || !d || !buf || !area) {
        std::free(c);
        std::free(d);
        std::free(buf);
        std::free(area);
        return nullptr;
    }
    *c = *x;
    *d = *data(x);
    d->msgarea = area;
    c->xp_p1 = buf;
    c->xp_p2 = d;
    c->xp_verf.oa_base = d->verf_body;
    c->xp_stream_msg = nullptr;
    xdrmem_create(&d->xdrs, buf, d->iosz, XDR_DECODE);
    c->xp_netid = dup_or_null(x->xp_netid);
    c->xp_tp = dup_or_null(x->xp_tp);
    bool ok = (!x->xp_netid || c->xp_netid) && (!x->xp_tp || c->xp_tp);
    ok = copy_netbuf(&c->xp_rtaddr, x->xp_rtaddr) && ok;
    ok = copy_netbuf(&c->xp_ltaddr, x->xp_ltaddr) && ok;
    if (!ok) {
        free_dg(c);
        return nullptr;
    }
    return c;
}

int dg_control(ks_xprt_t *x, unsigned code, void *arg) {
    switch (code) {
    case KS_SVCGET_CLONE: {
        ks_xprt_t *c = make_clone(x);
        if (!c) return 0;
        *static_cast<ks_xprt_t **>(arg) = c;
        return 1;
    }
    case KS_SVCGET_IS_CLONE: return data(x)->msgarea != nullptr;
    case KS_SVCGET_CLONE_MSG:
        if (!data(x)->msgarea) return 0;
        *static_cast<ks_rpc_message_t **>(arg) = reinterpret_cast<ks_rpc_message_t *>(data(x)->msgarea);
        return 1;
    }
    return 0;
}

const ks_xp_ops dg_ops = {dg_recv,         dg_stat,         dg_getargs,  dg_reply,
                          dg_reply_stream, dg_finish_reply, dg_freeargs, dg_destroy};
const ks_xp_ops2 dg_ops2 = {dg_control, nullptr};

}  // namespace

ks_xprt_t *ks_svc_dg_create(int fd, uint32_t sendsize, uint32_t recvsize) {
    ks_sockinfo si;
    if (!ks_sock_info(fd, &si)) {
        std::fprintf(stderr, "ks_svc_dg_create: %s\n", "could not get transport information");
        return nullptr;
    }
    sendsize = ks_transport_size(si.proto, sendsize);
    recvsize = ks_transport_size(si.proto, recvsize);
    if (!sendsize || !recvsize) {
        std::fprintf(stderr, "ks_svc_dg_create: %s\n", " transport does not support data transfer");
        return nullptr;
    }
    uint32_t iosz = ((sendsize > recvsize ? sendsize : recvsize) + 3) & ~3u;
    auto *x = static_cast<ks_xprt_t *>(std::calloc(1, sizeof(ks_xprt_t)));
    auto *d = static_cast<dg_data *>(std::calloc(1, sizeof(dg_data)));
    char *buf = static_cast<char *>(std::calloc(1, iosz));
    sockaddr_storage ss;
    socklen_t l = sizeof ss;
    bool ok = x && d && buf;
    if (ok) {
        d->iosz = iosz;
        xdrmem_create(&d->xdrs, buf, iosz, XDR_DECODE);
        x->xp_fd = fd;
        x->xp_p1 = buf;
        x->xp_p2 = d;
        x->xp_verf.oa_base = d->verf_body;
        x->xp_ops = &dg_ops;
        x->xp_ops2 = &dg_ops2;
        x->xp_type = KS_NC_TPI_CLTS;
        x->xp_netid = strdup(ks_netid_of(si));
        // Each datagram tells the address it was sent to.
        int one = 1;
        if (si.family == AF_INET) setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &one, sizeof one);
        if (si.family == AF_INET6) setsockopt(fd, IPPROTO_IPV6, IPV6_RECVPKTINFO, &one, sizeof one);
        ok = x->xp_netid && getsockname(fd, reinterpret_cast<sockaddr *>(&ss), &l) == 0 &&
             ks_netbuf_set(&x->xp_ltaddr, ADDR_BUF, reinterpret_cast<sockaddr *>(&ss), l) &&
             ks_netbuf_set(&x->xp_rtaddr, ADDR_BUF, reinterpret_cast<sockaddr *>(&ss), 0);
    }
    if (ok) ok = ks_xprt_register(x);
    if (!ok) {
        std::fprintf(stderr, "ks_svc_dg_create: %s\n", "out of memory");
        if (x) {
            x->xp_p1 = buf;
            x->xp_p2 = d;
            free_dg(x);
        } else {
            std::free(d);
            std::free(buf);
        }
        return nullptr;
    }
    return x;
}

// Buffer size of a datagram transport (for tests of the size rule).
uint32_t ks_svc_dg_bufsize(ks_xprt_t *x) { return data(x)->iosz; }
