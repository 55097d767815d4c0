// Stream client: calls over one connection with record marking, one call
// at a time, replies matched by transaction id; TCP_NODELAY on TCP.
#include "include/ks_errno.h"
#include "lib/ks/clnt_int.h"
#include "lib/ks/rpc_auth.h"
#include "lib/ks/rpc_msg.h"
#include "lib/ks/xdr_rec.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

constexpr uint32_t MCALL_MSG_SIZE = 24;

struct ct_data {
    int fd;
    bool closeit;
    struct timeval wait;
    bool waitset;
    ks_netbuf addr;
    ks_rpc_err_t error;
    char mcall[MCALL_MSG_SIZE];
    uint32_t mpos;
    ks_xdr_t xdrs;
    // The last read filled all it asked for: more is likely waiting, so the
    // next read tries before it waits.
    bool readable;
};

std::mutex xid_lock;
uint32_t xid_counter;
bool xid_seeded;

ct_data *data(ks_clnt_t *cl) { return static_cast<ct_data *>(cl->cl_private); }

uint32_t get_word(const char *p) {
    uint32_t w;
    std::memcpy(&w, p, 4);
    return ntohl(w);
}
void put_word(char *p, uint32_t v) {
    v = htonl(v);
    std::memcpy(p, &v, 4);
}

int read_vc(void *h, char *buf, int len) {
    auto *ct = static_cast<ct_data *>(h);
    if (len == 0) return 0;
    ssize_t n = -1;
    bool done = false;
    if (ct->readable) {
        n = recv(ct->fd, buf, static_cast<size_t>(len), MSG_DONTWAIT);
        done = n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
    }
    if (!done) {
        ks_clnt_slicer sl;
        sl.wait = ct->wait;
        int r = ks_clnt_slice_wait(&sl, ct->fd);
        if (r == 0) {
            ct->error.re_status = KS_RPC_TIMEDOUT;
            return -1;
        }
        if (r < 0) {
            ct->error.re_status = errno == EINTR ? static_cast<int>(KS_RPC_INTR) : static_cast<int>(KS_RPC_CANTRECV);
            ct->error.ru.RE_errno = ks_clnt_sockerr();
            return -1;
        }
        n = recv(ct->fd, buf, static_cast<size_t>(len), 0);
    }
    ct->readable = n == len;
    if (n < 0) {
        ct->error.re_status = KS_RPC_CANTRECV;
        ct->error.ru.RE_errno = ks_clnt_sockerr();
        return -1;
    }
    if (n == 0) {
        ct->error.re_status = KS_RPC_CANTRECV;
        ct->error.ru.RE_errno = KS_WSAECONNRESET;
        return -1;
    }
    return static_cast<int>(n);
}

int write_vc(void *h, const char *buf, int len) {
    auto *ct = static_cast<ct_data *>(h);
    int done = 0;
    while (done < len) {
        ssize_t n = send(ct->fd, buf + done, static_cast<size_t>(len - done), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ct->error.re_status = KS_RPC_CANTSEND;
            ct->error.ru.RE_errno = ks_clnt_sockerr();
            return -1;
        }
        done += static_cast<int>(n);
    }
    return len;
}

int vc_call(ks_clnt_t *cl, uint32_t proc, ks_xdrproc_t xargs, void *args, ks_xdrproc_t xres,
            void *res, struct timeval timeout) {
    ct_data *ct = data(cl);
    kvthread_mutex_lock(&cl->cl_mutex);
    ks_xdr_t *xdrs = &ct->xdrs;
    if (!ct->waitset && ks_clnt_timeout_valid(timeout)) ct->wait = timeout;
    bool zero = timeout.tv_sec == 0 && timeout.tv_usec == 0;
    bool shipnow = !(xres == nullptr && zero);
    int refreshes = 2;
    uint32_t xid;
    ks_rpc_message_t reply;
    ks_clnt_results results;
    for (;;) {
        xid = get_word(ct->mcall) - 1;
        put_word(ct->mcall, xid);
        ct->error = {};
        ct->error.re_status = KS_RPC_SUCCESS;
        xdrs->op = XDR_ENCODE;
        uint32_t p = proc;
        if (!xdrs->ops->putbytes(xdrs, ct->mcall, ct->mpos) || !xdr_u_int32_t(xdrs, &p) ||
            !cl->cl_auth->ah_ops->ah_marshal(cl->cl_auth, xdrs) ||
            (xargs && !xargs(xdrs, args, ~0u))) {
            if (ct->error.re_status == KS_RPC_SUCCESS) ct->error.re_status = KS_RPC_CANTENCODEARGS;
            ks_xdrrec_endofrecord(xdrs, 1);
            break;
        }
        if (!ks_xdrrec_endofrecord(xdrs, shipnow)) {
            ct->error.re_status = KS_RPC_CANTSEND;
            break;
        }
        if (!shipnow) break;
        ct->readable = false;  // the reply is still to come
        if (zero) {
            ct->error.re_status = KS_RPC_TIMEDOUT;
            break;
        }
        // Replies until one carries our id.
        bool got = false;
        for (;;) {
            std::memset(&reply, 0, sizeof reply);
            results.expect(&reply, xid, xres, res);
            xdrs->op = XDR_DECODE;
            if (!ks_xdrrec_skiprecord(xdrs)) {
                if (ct->error.re_status == KS_RPC_SUCCESS) ct->error.re_status = KS_RPC_CANTDECODERES;
                break;
            }
            if (!xdr_ks_replymsg(xdrs, &reply)) {
                ks_opaque_auth *v = &reply.ru.RM_rmb.ru.RP_ar.ar_verf;
                if (v->oa_base) {
                    xdrs->op = XDR_FREE;
                    xdr_ks_opaque_auth(xdrs, v);
                }
                if (ct->error.re_status != KS_RPC_SUCCESS) break;
                results.release();
                continue;
            }
            if (reply.rm_xid == xid) {
                got = true;
                break;
            }
            ks_opaque_auth *v = &reply.ru.RM_rmb.ru.RP_ar.ar_verf;
            if (reply.ru.RM_rmb.rp_stat == KS_MSG_ACCEPTED && v->oa_base) {
                xdrs->op = XDR_FREE;
                xdr_ks_opaque_auth(xdrs, v);
            }
        }
        if (!got) break;
        _ks_seterr_reply(&reply, &ct->error);
        bool accepted = reply.ru.RM_rmb.rp_stat == KS_MSG_ACCEPTED;
        ks_opaque_auth *verf = &reply.ru.RM_rmb.ru.RP_ar.ar_verf;
        if (ct->error.re_status == KS_RPC_SUCCESS) {
            if (!cl->cl_auth->ah_ops->ah_validate(cl->cl_auth, verf)) {
                ct->error.re_status = KS_RPC_AUTHERROR;
                ct->error.ru.RE_why = KS_AUTH_INVALIDRESP;
            }
        }
        if (accepted && verf->oa_base) {
            xdrs->op = XDR_FREE;
            xdr_ks_opaque_auth(xdrs, verf);
        }
        if (ct->error.re_status == KS_RPC_SUCCESS || refreshes-- <= 0 ||
            !cl->cl_auth->ah_ops->ah_refresh(cl->cl_auth))
            break;
        results.release();  // the next reply decodes into empty places
    }
    int st = ct->error.re_status;
    kvthread_mutex_unlock(&cl->cl_mutex);
    return st;
}

void vc_destroy(ks_clnt_t *cl) {
    ct_data *ct = data(cl);
    kvthread_mutex_lock(&cl->cl_mutex);
    if (ct->closeit && ct->fd >= 0) close(ct->fd);
    xdr_destroy(&ct->xdrs);
    std::free(ct->addr.buf);
    std::free(ct);
    ks_clnt_free_ids(cl);
    kvthread_mutex_unlock(&cl->cl_mutex);
    kvthread_mutex_destroy(&cl->cl_mutex);
    std::free(cl);
}

int vc_control(ks_clnt_t *cl, unsigned code, void *arg) {
    ct_data *ct = data(cl);
    kvthread_mutex_lock(&cl->cl_mutex);
    int ok = 1;
    if (code == KS_CLSET_FD_CLOSE) {
        ct->closeit = true;
    } else if (code == KS_CLSET_FD_NCLOSE) {
        ct->closeit = false;
    } else if (!arg) {
        ok = 0;
    } else {
        switch (code) {
        case KS_CLSET_TIMEOUT: {
            auto *tv = static_cast<struct timeval *>(arg);
            if (!ks_clnt_timeout_valid(*tv)) {
                ok = 0;
                break;
            }
            ct->wait = *tv;
            ct->waitset = true;
            break;
        }
        case KS_CLGET_TIMEOUT: *static_cast<struct timeval *>(arg) = ct->wait; break;
        case KS_CLGET_SERVER_ADDR: std::memcpy(arg, ct->addr.buf, ct->addr.len); break;
        case KS_CLGET_FD: *static_cast<int *>(arg) = ct->fd; break;
        case KS_CLGET_SVC_ADDR: *static_cast<ks_netbuf *>(arg) = ct->addr; break;
        case KS_CLGET_XID: *static_cast<uint32_t *>(arg) = get_word(ct->mcall); break;
        // The next call decrements before use.
        case KS_CLSET_XID: put_word(ct->mcall, *static_cast<uint32_t *>(arg) + 1); break;
        case KS_CLGET_VERS: *static_cast<uint32_t *>(arg) = get_word(ct->mcall + 16); break;
        case KS_CLSET_VERS: put_word(ct->mcall + 16, *static_cast<uint32_t *>(arg)); break;
        case KS_CLGET_PROG: *static_cast<uint32_t *>(arg) = get_word(ct->mcall + 12); break;
        case KS_CLSET_PROG: put_word(ct->mcall + 12, *static_cast<uint32_t *>(arg)); break;
        default: ok = 0;
        }
    }
    kvthread_mutex_unlock(&cl->cl_mutex);
    return ok;
}

const ks_clnt_ops_t vc_ops = {vc_call, ks_clnt_noabort, ks_clnt_locked_geterr<ct_data>, ks_clnt_locked_freeres,
                             vc_destroy, vc_control};

void oom() {
    std::fprintf(stderr, "ks_clnt_vc_create: out of memory\n");
    ks_clnt_set_createerr(KS_RPC_SYSTEMERROR, ks_clnt_sockerr());
}

}  // namespace

ks_clnt_t *ks_clnt_vc_create(int fd, const ks_netbuf *raddr, uint32_t prog, uint32_t vers,
                             uint32_t sendsz, uint32_t recvsz) {
    {
        std::lock_guard<std::mutex> g(xid_lock);
        if (!xid_seeded) {
            xid_counter = ks_rpc_initial_xid();
            xid_seeded = true;
        }
    }
    auto *cl = static_cast<ks_clnt_t *>(std::calloc(1, sizeof(ks_clnt_t)));
    auto *ct = static_cast<ct_data *>(std::calloc(1, sizeof(ct_data)));
    if (!cl || !ct) {
        std::free(cl);
        std::free(ct);
        oom();
        return nullptr;
    }
    auto fail = [&](int stat, int err) {
        ks_clnt_set_createerr(stat, err);
        std::free(ct->addr.buf);
        std::free(ct);
        std::free(cl);
        return nullptr;
    };
    if (!raddr || !raddr->buf || raddr->len == 0) return fail(KS_RPC_UNKNOWNADDR, 0);
    sockaddr_storage peer;
    socklen_t pl = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &pl) != 0) {
        int r;
        do {
            r = connect(fd, static_cast<const sockaddr *>(raddr->buf), raddr->len);
        } while (r != 0 && errno == EINTR);
        if (r != 0) return fail(KS_RPC_SYSTEMERROR, ks_clnt_sockerr());
    }
    ks_sockinfo si;
    if (!ks_sock_info(fd, &si)) return fail(KS_RPC_TLIERROR, 0);
    if (si.proto == IPPROTO_TCP) {
        // No call or reply waits for the peer's delayed ACK.
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    ct->fd = fd;
    ct->addr.buf = std::malloc(raddr->len);
    if (!ct->addr.buf) {
        oom();
        return fail(KS_RPC_SYSTEMERROR, ks_clnt_sockerr());
    }
    std::memcpy(ct->addr.buf, raddr->buf, raddr->len);
    ct->addr.len = ct->addr.maxlen = raddr->len;
    uint32_t xid;
    {
        std::lock_guard<std::mutex> g(xid_lock);
        xid = ++xid_counter ^ ks_rpc_initial_xid();
    }
    ks_rpc_message_t call{};
    call.rm_xid = xid;
    call.ru.RM_cmb.cb_prog = prog;
    call.ru.RM_cmb.cb_vers = vers;
    ks_xdr_t hx;
    xdrmem_create(&hx, ct->mcall, MCALL_MSG_SIZE, XDR_ENCODE);
    if (!xdr_ks_callhdr(&hx, &call)) return fail(KS_RPC_CANTENCODEARGS, 0);
    ct->mpos = xdr_getpos(&hx);
    xdr_destroy(&hx);
    uint32_t ssz = ks_transport_size(si.proto, sendsz), rsz = ks_transport_size(si.proto, recvsz);
    if (!ks_xdrrec_create(&ct->xdrs, ssz, rsz, ct, read_vc, write_vc)) {
        oom();
        return fail(KS_RPC_SYSTEMERROR, ks_clnt_sockerr());
    }
    ks_xdrrec_stage_output(&ct->xdrs, KS_XDRREC_STAGE_DEFAULT);
    cl->cl_ops = &vc_ops;
    cl->cl_private = ct;
    cl->cl_auth = ks_authnone_create();
    if (!cl->cl_auth) {
        xdr_destroy(&ct->xdrs);
        oom();
        return fail(KS_RPC_SYSTEMERROR, ks_clnt_sockerr());
    }
    kvthread_mutex_init_noraise(&cl->cl_mutex);
    return cl;
}
