// Datagram server transport: one call per datagram, each reply one
// datagram to the sender of the call being served.  No reply cache.
// Clones share the socket and have their own buffer and message area,
// for the service layer's worker threads.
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

int dg_recv(ks_xprt_t *x, ks_rpc_message_t *msg) {
    dg_data *d = data(x);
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
    do {
        flen = sizeof from;
        n = recvfrom(x->xp_fd, buffer(x), d->iosz, MSG_DONTWAIT,
                     reinterpret_cast<sockaddr *>(&from), &flen);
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
