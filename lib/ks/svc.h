// RPC server side: transports, the service layer that turns a ready socket
// into a received, authenticated and dispatched call, replies (plain,
// streamed, errors), and the worker-pool mode behind ks_rpc_control.
//
// A server registers ks_svc_fdset with the event loop (rt_handle_fd_set,
// kind 0) and hands each ready subset to ks_svc_getreqset.
#pragma once

#include "lib/ks/pfm.h"
#include "lib/ks/rpc.h"
#include "lib/ks/rpc_auth.h"
#include "lib/ks/xdr_rec.h"

#include <cstdint>

struct ks_xprt_t;

// Transport status: KS_XPRT_DIED, KS_XPRT_MOREREQS, KS_XPRT_IDLE.

struct ks_xp_ops {
    int (*xp_recv)(ks_xprt_t *, ks_rpc_message_t *);
    int (*xp_stat)(ks_xprt_t *);
    int (*xp_getargs)(ks_xprt_t *, ks_xdrproc_t, void *);
    int (*xp_reply)(ks_xprt_t *, ks_rpc_message_t *);
    ks_xdr_t *(*xp_reply_stream)(ks_xprt_t *);
    int (*xp_finish_reply)(ks_xprt_t *, ks_rpc_message_t *);
    int (*xp_freeargs)(ks_xprt_t *, ks_xdrproc_t, void *);
    void (*xp_destroy)(ks_xprt_t *);
};
struct ks_xp_ops2 {
    int (*xp_control)(ks_xprt_t *, unsigned code, void *arg);
};

// Control codes.
enum {
    KS_SVCGET_CONNMAXREC = 3,
    KS_SVCSET_CONNMAXREC = 4,
    KS_SVCGET_CLONE = 5,
    KS_SVCGET_IS_CLONE = 6,
    KS_SVCGET_CLONE_MSG = 7,
    // A connection's largest request in bytes (uint64_t; 0: none), blocking mode.
    KS_SVCSET_RECLIMIT = 8,
    // Non-blocking mode for a connection made by ks_svcfd_create, before it
    // reads (uint32_t: the largest request; 0: the receive size).
    KS_SVCSET_NONBLOCK = 9,
    // As KS_SVCSET_NONBLOCK, but a request past the largest is read to its
    // end and answered as blocking mode with that record limit answers it
    // (its decode fails where the limit was passed); the connection stays.
    KS_SVCSET_NONBLOCK_SKIP = 10,
    // How long one write of a non-blocking connection waits for a peer that
    // does not read before the connection dies (int milliseconds; 2000 unless
    // set).
    KS_SVCSET_WRITEWAIT = 11,
};

struct ks_xprt_t {
    int xp_fd;
    uint16_t xp_port;  // 0xFFFF listening, the bound port, or 0 on a connection
    const ks_xp_ops *xp_ops;
    int xp_addrlen;
    unsigned char xp_raddr[16];  // IPv4 peers only
    const ks_xp_ops2 *xp_ops2;
    char *xp_tp;
    char *xp_netid;
    ks_netbuf xp_ltaddr;
    ks_netbuf xp_rtaddr;
    ks_opaque_auth xp_verf;
    void *xp_p1;
    void *xp_p2;
    void *xp_p3;
    int xp_type;  // 1 datagram, 3 stream
    int xp_streamed;
    ks_rpc_message_t *xp_stream_msg;
};

struct ks_svc_req_t {
    uint32_t rq_prog;
    uint32_t rq_vers;
    uint32_t rq_proc;
    ks_opaque_auth rq_cred;
    void *rq_clntcred;  // the cooked credentials
    ks_xprt_t *rq_xprt;
};

typedef void (*ks_svc_dispatch_t)(ks_svc_req_t *, ks_xprt_t *);

// The descriptors of every registered transport (minus connections a
// worker owns).  Read by the event loop at each pass.
extern ks_fd_set ks_svc_fdset;

// Registration of transports and programs.
int ks_xprt_register(ks_xprt_t *xprt);
void ks_xprt_unregister(ks_xprt_t *xprt);
int ks_svc_register(ks_xprt_t *xprt, uint32_t prog, uint32_t vers, ks_svc_dispatch_t dispatch,
                    int protocol);
void ks_svc_unregister(uint32_t prog, uint32_t vers);

// Serving.
void ks_svc_getreqset(const ks_fd_set *ready);
void ks_svc_process_request(ks_xprt_t *xprt);

// Inside a dispatch routine.
inline int ks_svc_getargs(ks_xprt_t *x, ks_xdrproc_t proc, void *where) {
    return x->xp_ops->xp_getargs(x, proc, where);
}
inline int ks_svc_freeargs(ks_xprt_t *x, ks_xdrproc_t proc, void *where) {
    return x->xp_ops->xp_freeargs(x, proc, where);
}
inline void ks_svc_destroy(ks_xprt_t *x) { x->xp_ops->xp_destroy(x); }
inline int ks_svc_control(ks_xprt_t *x, unsigned code, void *arg) {
    return x->xp_ops2->xp_control(x, code, arg);
}

int ks_svc_sendreply(ks_xprt_t *xprt, ks_xdrproc_t proc, void *results);
int ks_svc_sendreply_start(ks_xprt_t *xprt, ks_xdrproc_t proc, void *results);
ks_xdr_t *ks_svc_sendreply_get_xdrs(ks_xprt_t *xprt);
int ks_svc_sendreply_finish(ks_xprt_t *xprt, ks_xdrproc_t proc, void *last);

int ks_svcerr_noprog(ks_xprt_t *xprt);
int ks_svcerr_progvers(ks_xprt_t *xprt, uint32_t low, uint32_t high);
int ks_svcerr_noproc(ks_xprt_t *xprt);
int ks_svcerr_decode(ks_xprt_t *xprt);
int ks_svcerr_systemerr(ks_xprt_t *xprt);
int ks_svcerr_auth(ks_xprt_t *xprt, int why);
int ks_svcerr_weakauth(ks_xprt_t *xprt);

// Settings: 0 set / 1 get the maximum record size, 2 set / 3 get the
// multithreaded mode, 4 set / 5 get the worker count.  1 done, 0 refused.
enum {
    KS_RPC_SET_MAXREC = 0,
    KS_RPC_GET_MAXREC = 1,
    KS_RPC_SET_MT_MODE = 2,
    KS_RPC_GET_MT_MODE = 3,
    KS_RPC_SET_WORKERS = 4,
    KS_RPC_GET_WORKERS = 5,
};
int ks_rpc_control(int code, void *value);
int ks_svc_setup_threads();
void ks_mk_update_select_pipe();

// Transports.  Each returns a registered transport, or null.
ks_xprt_t *ks_svc_fd_create(int fd, uint32_t sendsize, uint32_t recvsize);
ks_xprt_t *ks_svcfd_create(int fd, uint32_t sendsize, uint32_t recvsize);
ks_xprt_t *ks_svc_vc_create(int fd, uint32_t sendsize, uint32_t recvsize);
ks_xprt_t *ks_svc_dg_create(int fd, uint32_t sendsize, uint32_t recvsize);
// A bind request: the address and the listen backlog of a stream socket.
struct ks_t_bind {
    ks_netbuf addr;
    uint32_t qlen;
};
ks_xprt_t *ks_svc_tli_create(int fd, const ks_netconfig *nconf, const ks_t_bind *bindaddr,
                             uint32_t sendsize, uint32_t recvsize);
ks_xprt_t *ks_svctcp_create(int fd, uint32_t sendsize, uint32_t recvsize);
ks_xprt_t *ks_svcudp_bufcreate(int fd, uint32_t sendsize, uint32_t recvsize);
ks_xprt_t *ks_svcudp_create(int fd);

// How long a blocking connection waits for the rest of a record before it
// is dropped (35 seconds; tests shorten it).  Milliseconds.
void ks_svc_set_read_wait(int milliseconds);
int ks_svc_read_wait();
