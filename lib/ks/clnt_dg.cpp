// Datagram client: one call per datagram to one server address,
// retransmitted with a growing back-off until the reply with the same
// transaction id arrives from that address or the total time-out is used up.
#include "include/ks_errno.h"
#include "lib/ks/clnt_int.h"
#include "lib/ks/rpc_auth.h"
#include "lib/ks/rpc_msg.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr uint32_t ADDR_AREA = 128;
constexpr int OTHER_FAILURES_MAX = 100;

struct cu_data {
    int fd;
    bool closeit;
    alignas(sockaddr_storage) char addr[ADDR_AREA];
    socklen_t addrlen;
    struct timeval wait;
    struct timeval total;
    ks_rpc_err_t error;
    ks_xdr_t outxdrs;
    uint32_t xdrpos;
    uint32_t sendsz;
    char *outbuf;
    uint32_t recvsz;
    char inbuf[1];  // recvsz bytes, then the send buffer
};

cu_data *data(ks_clnt_t *cl) { return static_cast<cu_data *>(cl->cl_private); }

uint32_t get_word(const char *p) {
    uint32_t w;
    std::memcpy(&w, p, 4);
    return ntohl(w);
}
void put_word(char *p, uint32_t v) {
    v = htonl(v);
    std::memcpy(p, &v, 4);
}

bool tv_less(const timeval &a, const timeval &b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_usec < b.tv_usec);
}
void tv_add(timeval *a, const timeval &b) {
    a->tv_sec += b.tv_sec;
    a->tv_usec += b.tv_usec;
    while (a->tv_usec >= 1000000) {
        a->tv_sec++;
        a->tv_usec -= 1000000;
    }
}

// The datagram came from the server's address.
bool from_server(const cu_data *cu, const sockaddr_storage &from, socklen_t flen) {
    auto *srv = reinterpret_cast<const sockaddr *>(cu->addr);
    if (from.ss_family != srv->sa_family) return false;
    if (from.ss_family == AF_INET) {
        auto *a = reinterpret_cast<const sockaddr_in *>(&from);
        auto *b = reinterpret_cast<const sockaddr_in *>(cu->addr);
        return flen >= sizeof *a && a->sin_port == b->sin_port &&
               a->sin_addr.s_addr == b->sin_addr.s_addr;
    }
    if (from.ss_family == AF_INET6) {
        auto *a = reinterpret_cast<const sockaddr_in6 *>(&from);
        auto *b = reinterpret_cast<const sockaddr_in6 *>(cu->addr);
        return flen >= sizeof *a && a->sin6_port == b->sin6_port &&
               std::memcmp(&a->sin6_addr, &b->sin6_addr, sizeof a->sin6_addr) == 0;
    }
    return flen == cu->addrlen && std::memcmp(&from, cu->addr, flen) == 0;
}

// Waits one retransmission interval for the reply.  Its length, 0 when the
// interval ended, -1 with the error set.
ssize_t await_reply(cu_data *cu) {
    ks_clnt_slicer sl;
    sl.wait = cu->wait;
    int others = 0;
    for (;;) {
        int r = ks_clnt_slice_wait(&sl, cu->fd);
        if (r == 0) return 0;
        if (r < 0) {
            if (errno == EINTR) {
                cu->error.re_status = KS_RPC_INTR;
                cu->error.ru.RE_errno = ks_clnt_sockerr();
                return -1;
            }
            if (errno == EBADF || errno == ENOTSOCK || ++others > OTHER_FAILURES_MAX) {
                cu->error.re_status = KS_RPC_CANTRECV;
                cu->error.ru.RE_errno = ks_clnt_sockerr();
                return -1;
            }
            continue;
        }
        sockaddr_storage from;
        socklen_t flen;
        ssize_t n;
        do {
            flen = sizeof from;
            n = recvfrom(cu->fd, cu->inbuf, cu->recvsz, 0, reinterpret_cast<sockaddr *>(&from), &flen);
        } while (n < 0 && errno == EINTR);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) continue;
            cu->error.re_status = KS_RPC_CANTRECV;
            cu->error.ru.RE_errno = ks_clnt_sockerr();
            return -1;
        }
        if (n < 4 || !from_server(cu, from, flen)) continue;
        if (std::memcmp(cu->inbuf, cu->outbuf, 4) != 0) continue;
        return n;
    }
}

int dg_call(ks_clnt_t *cl, uint32_t proc, ks_xdrproc_t xargs, void *args, ks_xdrproc_t xres,
            void *res, struct timeval timeout) {
    cu_data *cu = data(cl);
    kvthread_mutex_lock(&cl->cl_mutex);
    timeval total = cu->total.tv_sec == -1 ? timeout : cu->total;
    timeval backoff = cu->wait;
    int refreshes = 2;
    timeval waited = {0, 0};
    for (;;) {
        ks_xdr_t *xdrs = &cu->outxdrs;
        xdrs->op = XDR_ENCODE;
        xdr_setpos(xdrs, cu->xdrpos);
        put_word(cu->outbuf, get_word(cu->outbuf) + 1);
        uint32_t p = proc;
        if (!xdr_u_int32_t(xdrs, &p) || !cl->cl_auth->ah_ops->ah_marshal(cl->cl_auth, xdrs) ||
            (xargs && !xargs(xdrs, args, ~0u))) {
            cu->error.re_status = KS_RPC_CANTENCODEARGS;
            break;
        }
        uint32_t outlen = xdr_getpos(xdrs);
        ssize_t inlen = 0;
        for (;;) {
            ssize_t s = sendto(cu->fd, cu->outbuf, outlen, MSG_NOSIGNAL,
                               reinterpret_cast<sockaddr *>(cu->addr), cu->addrlen);
            if (s != static_cast<ssize_t>(outlen)) {
                cu->error.re_status = KS_RPC_CANTSEND;
                cu->error.ru.RE_errno = s < 0 ? ks_clnt_sockerr() : 0;
                inlen = -1;
                break;
            }
            if (total.tv_sec == 0 && total.tv_usec == 0) {
                cu->error.re_status = KS_RPC_TIMEDOUT;
                inlen = -1;
                break;
            }
            inlen = await_reply(cu);
            if (inlen != 0) break;
            tv_add(&waited, backoff);
            if (backoff.tv_sec < 30) tv_add(&backoff, backoff);
            if (!tv_less(waited, total)) {
                cu->error.re_status = KS_RPC_TIMEDOUT;
                inlen = -1;
                break;
            }
        }
        if (inlen < 0) break;
        ks_rpc_message_t reply;
        std::memset(&reply, 0, sizeof reply);
        ks_clnt_results results;
        results.expect(&reply, get_word(cu->outbuf), xres, res);
        ks_xdr_t in;
        xdrmem_create(&in, cu->inbuf, static_cast<uint32_t>(inlen), XDR_DECODE);
        bool ok = xdr_ks_replymsg(&in, &reply);
        ks_opaque_auth *verf = &reply.ru.RM_rmb.ru.RP_ar.ar_verf;
        bool retry = false;
        if (ok) {
            _ks_seterr_reply(&reply, &cu->error);
            if (cu->error.re_status == KS_RPC_SUCCESS &&
                !cl->cl_auth->ah_ops->ah_validate(cl->cl_auth, verf)) {
                cu->error.re_status = KS_RPC_AUTHERROR;
                cu->error.ru.RE_why = KS_AUTH_INVALIDRESP;
            }
            if (cu->error.re_status == KS_RPC_AUTHERROR && refreshes > 0 &&
                cl->cl_auth->ah_ops->ah_refresh(cl->cl_auth)) {
                refreshes--;
                retry = true;
            }
        } else {
            cu->error.re_status = KS_RPC_CANTDECODERES;
        }
        if (reply.ru.RM_rmb.rp_stat == KS_MSG_ACCEPTED && verf->oa_base) {
            in.op = XDR_FREE;
            xdr_ks_opaque_auth(&in, verf);
        }
        xdr_destroy(&in);
        if (!retry) break;
        results.release();  // the next reply decodes into empty places
    }
    int st = cu->error.re_status;
    kvthread_mutex_unlock(&cl->cl_mutex);
    return st;
}

void dg_destroy(ks_clnt_t *cl) {
    cu_data *cu = data(cl);
    kvthread_mutex_lock(&cl->cl_mutex);
    if (cu->closeit && cu->fd >= 0) close(cu->fd);
    xdr_destroy(&cu->outxdrs);
    std::free(cu);
    ks_clnt_free_ids(cl);
    kvthread_mutex_unlock(&cl->cl_mutex);
    kvthread_mutex_destroy(&cl->cl_mutex);
    std::free(cl);
}

int dg_control(ks_clnt_t *cl, unsigned code, void *arg) {
    cu_data *cu = data(cl);
    kvthread_mutex_lock(&cl->cl_mutex);
    int ok = 1;
    if (code == KS_CLSET_FD_CLOSE) {
        cu->closeit = true;
    } else if (code == KS_CLSET_FD_NCLOSE) {
        cu->closeit = false;
    } else if (!arg) {
        ok = 0;
    } else {
        switch (code) {
        case KS_CLSET_TIMEOUT:
        case KS_CLSET_RETRY_TIMEOUT: {
            auto *tv = static_cast<struct timeval *>(arg);
            if (!ks_clnt_timeout_valid(*tv)) {
                ok = 0;
                break;
            }
            (code == KS_CLSET_TIMEOUT ? cu->total : cu->wait) = *tv;
            break;
        }
        case KS_CLGET_TIMEOUT: *static_cast<struct timeval *>(arg) = cu->total; break;
        case KS_CLGET_RETRY_TIMEOUT: *static_cast<struct timeval *>(arg) = cu->wait; break;
        case KS_CLGET_SERVER_ADDR: std::memcpy(arg, cu->addr, cu->addrlen); break;
        case KS_CLGET_FD: *static_cast<int *>(arg) = cu->fd; break;
        case KS_CLGET_SVC_ADDR: {
            auto *nb = static_cast<ks_netbuf *>(arg);
            nb->maxlen = ADDR_AREA;
            nb->len = cu->addrlen;
            nb->buf = cu->addr;
            break;
        }
        case KS_CLGET_XID: *static_cast<uint32_t *>(arg) = get_word(cu->outbuf); break;
        // The next call increments before use.
        case KS_CLSET_XID: put_word(cu->outbuf, *static_cast<uint32_t *>(arg) - 1); break;
        case KS_CLGET_VERS: *static_cast<uint32_t *>(arg) = get_word(cu->outbuf + 16); break;
        case KS_CLSET_VERS: put_word(cu->outbuf + 16, *static_cast<uint32_t *>(arg)); break;
        case KS_CLGET_PROG: *static_cast<uint32_t *>(arg) = get_word(cu->outbuf + 12); break;
        case KS_CLSET_PROG: put_word(cu->outbuf + 12, *static_cast<uint32_t *>(arg)); break;
        case KS_CLSET_SVC_ADDR: {
            auto *nb = static_cast<const ks_netbuf *>(arg);
            if (nb->len > ADDR_AREA || !nb->buf) {
                ok = 0;
                break;
            }
            std::memcpy(cu->addr, nb->buf, nb->len);
            cu->addrlen = nb->len;
            break;
        }
        default: ok = 0;
        }
    }
    kvthread_mutex_unlock(&cl->cl_mutex);
    return ok;
}

const ks_clnt_ops_t dg_ops = {dg_call, ks_clnt_noabort, ks_clnt_locked_geterr<cu_data>, ks_clnt_locked_freeres,
                             dg_destroy, dg_control};

uint32_t round4(uint32_t n) { return (n + 3) & ~3u; }

}  // namespace

ks_clnt_t *ks_clnt_dg_create(int fd, const ks_netbuf *svcaddr, uint32_t prog, uint32_t vers,
                             uint32_t sendsz, uint32_t recvsz) {
    if (!svcaddr || !svcaddr->buf) {
        ks_clnt_set_createerr(KS_RPC_UNKNOWNADDR, 0);
        return nullptr;
    }
    if (svcaddr->len > ADDR_AREA) {
        ks_clnt_set_createerr(KS_RPC_UNKNOWNADDR, 0);
        return nullptr;
    }
    ks_sockinfo si;
    if (!ks_sock_info(fd, &si)) {
        ks_clnt_set_createerr(KS_RPC_TLIERROR, 0);
        return nullptr;
    }
    sendsz = round4(ks_transport_size(si.proto, sendsz));
    recvsz = round4(ks_transport_size(si.proto, recvsz));
    auto *cl = static_cast<ks_clnt_t *>(std::calloc(1, sizeof(ks_clnt_t)));
    auto *cu = static_cast<cu_data *>(std::calloc(1, sizeof(cu_data) + sendsz + recvsz));
    if (!cl || !cu) {
        std::free(cl);
        std::free(cu);
        std::fprintf(stderr, "ks_clnt_dg_create: out of memory\n");
        ks_clnt_set_createerr(KS_RPC_SYSTEMERROR, ks_clnt_sockerr());
        return nullptr;
    }
    cu->fd = fd;
    std::memcpy(cu->addr, svcaddr->buf, svcaddr->len);
    cu->addrlen = svcaddr->len;
    cu->wait = {15, 0};
    cu->total = {-1, -1};
    cu->sendsz = sendsz;
    cu->recvsz = recvsz;
    cu->outbuf = cu->inbuf + recvsz;
    ks_rpc_message_t call{};
    call.rm_xid = ks_rpc_initial_xid();
    call.ru.RM_cmb.cb_prog = prog;
    call.ru.RM_cmb.cb_vers = vers;
    xdrmem_create(&cu->outxdrs, cu->outbuf, sendsz, XDR_ENCODE);
    if (!xdr_ks_callhdr(&cu->outxdrs, &call)) {
        xdr_destroy(&cu->outxdrs);
        std::free(cu);
        std::free(cl);
        ks_clnt_set_createerr(KS_RPC_CANTENCODEARGS, 0);
        return nullptr;
    }
    cu->xdrpos = xdr_getpos(&cu->outxdrs);
    int fl = fcntl(fd, F_GETFL);
    if (fl >= 0) fcntl(fd, F_SETFL, fl | O_NONBLOCK);
    cl->cl_ops = &dg_ops;
    cl->cl_private = cu;
    cl->cl_auth = ks_authnone_create();
    if (!cl->cl_auth) {
        xdr_destroy(&cu->outxdrs);
        std::free(cu);
        std::free(cl);
        std::fprintf(stderr, "ks_clnt_dg_create: out of memory\n");
        ks_clnt_set_createerr(KS_RPC_SYSTEMERROR, 0);
        return nullptr;
    }
    kvthread_mutex_init_noraise(&cl->cl_mutex);
    return cl;
}
