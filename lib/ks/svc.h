// RPC server side: transports, the service layer that turns a ready socket
// into a received, authenticated and dispatched call, replies (plain,
// streamed, errors), and the worker-pool mode behind ks_rpc_control.
//
// A server registers ks_svc_fdset with the event loop (rt_handle_fd_set,
// kind 0) and hands each ready subset to ks_svc_getreqset.
//
// Replies of non-blocking connections never wait in a write: what the
// socket does not take is held by the connection, which then leaves
// ks_svc_fdset for ks_svc_output_fdset (it reads no further request) until
// the held bytes are sent.  The reply has one deadline, its write wait from
// the moment its first byte was held; no partial progress extends it.  At
// the deadline, or when the peer is gone, the connection is destroyed and
// never written again.  The event loop sends held bytes as sockets become
// writable and drops connections at their deadlines by itself (a set
// handler of kind 1 and one timer at the earliest deadline, entered with
// the first reply that waits; the timer runs on the loop's clock, so a
// test clock that stands still holds it); each such pass ends with the
// output hook.  A loop of the caller's own calls ks_svc_send_output.  A
// connection that leaves the layer for its owner's use (ks_xprt_unregister)
// first sends what it holds, waiting at most until its deadline.  Traces
// (TRACE_SUBSYS=ks/svc, level 1) name each connection by a number: its
// reply waits, what it sent while waiting, sent whole, dropped.
//
// Service layer. The transport table (at most 1023) and ks_svc_fdset change
// under the table lock; every change of the table and of the program callouts
// is counted, and a thread serving a ready set looks transports up in its own
// copy of the table (and programs in its last match) until a count moves, when
// it copies again under the lock. Once ks_xprt_register publishes a transport,
// another thread may serve and free it: the caller prepares it before, and
// nothing reads it after. In worker mode a connection belongs to one worker
// while its socket is out of the set. Locks nest: transport table, then
// update-select; workers, then one worker's mutex; no callout lock is held
// across a dispatch.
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
// How ks_svc_send_output and ks_xprt_unregister ask a transport about its
// held reply bytes.
enum { KS_HELD_ASK = 0, KS_HELD_SEND = 1, KS_HELD_FLUSH = 2 };
struct ks_xp_ops2 {
    int (*xp_control)(ks_xprt_t *, unsigned code, void *arg);
    // Non-blocking stream connections (null elsewhere): the reply bytes the
    // socket has not taken.  KS_HELD_SEND sends what it takes now,
    // KS_HELD_FLUSH waits for the rest until the deadline, KS_HELD_ASK
    // only looks.  0: nothing is held; else the milliseconds left to the
    // deadline; -1: the deadline passed or the peer is gone.
    int (*xp_send_held)(ks_xprt_t *, int how);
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
    // How long a reply of a non-blocking connection may wait for a peer that
    // does not read before the connection dies (int milliseconds; 2000 unless
    // set).  The wait starts when the reply's first byte is held.
    KS_SVCSET_WRITEWAIT = 11,
};

// The kernel's identity of a transport's peer (credutl_peer.h): taken
// once when a connection's transport is made, and for each datagram as it
// is received; never from what a request claims.
enum { KS_PEER_UNKNOWN = 0, KS_PEER_LOCAL = 1, KS_PEER_REMOTE = 2 };
struct ks_peer_t {
    int32_t kind;  // KS_PEER_*; a transport made zeroed has an unknown peer
    int64_t uid;   // KS_PEER_LOCAL: the owner of the peer's socket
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
    ks_peer_t xp_peer;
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
// worker owns, and those whose reply waits).  Read by the event loop at
// each pass.
extern ks_fd_set ks_svc_fdset;
// The connections whose reply waits for the peer to read.
extern ks_fd_set ks_svc_output_fdset;

// Registration of transports and programs.
int ks_xprt_register(ks_xprt_t *xprt);
void ks_xprt_unregister(ks_xprt_t *xprt);
int ks_svc_register(ks_xprt_t *xprt, uint32_t prog, uint32_t vers, ks_svc_dispatch_t dispatch,
                    int protocol);
void ks_svc_unregister(uint32_t prog, uint32_t vers);

// Serving.
void ks_svc_getreqset(const ks_fd_set *ready);
void ks_svc_process_request(ks_xprt_t *xprt);
// The held replies: sends what the connections of `writable` hold; one
// whose reply went out whole returns to ks_svc_fdset, and into *more when
// it holds a whole request read ahead (serve *more as a ready set).  A
// connection past its deadline or without its peer is destroyed.  The
// milliseconds to the next deadline, or -1 when no reply waits.
int ks_svc_send_output(const ks_fd_set *writable, ks_fd_set *more);
// The event loop's output pass ends with after(more, arg) (by default
// ks_svc_getreqset(more)): a server that keeps a table of its connections
// passes its handler of ks_svc_fdset, so that it sees the connections the
// pass served or destroyed.
void ks_svc_set_output_hook(void (*after)(ks_fd_set *more, void *arg), void *arg);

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
