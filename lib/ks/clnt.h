// RPC clients: the client handle, creation by host, network type, entry or
// socket address, one-shot calls, metering callbacks and error texts.
#pragma once

#include "lib/ks/kvthread.h"
#include "lib/ks/rpc.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cstdint>

// Client statuses beyond the classic set.
enum {
    KS_RPC_INTR = 18,
    KS_RPC_UNKNOWNADDR = 19,
    KS_RPC_TLIERROR = 20,
    KS_RPC_N2AXLATEFAILURE = 22,
};

// Authentication reasons beyond RFC 5531's.
enum { KS_AUTH_INVALIDRESP = 6, KS_AUTH_FAILED = 7 };

// Control codes.
enum {
    KS_CLSET_TIMEOUT = 1,
    KS_CLGET_TIMEOUT = 2,
    KS_CLGET_SERVER_ADDR = 3,
    KS_CLSET_RETRY_TIMEOUT = 4,
    KS_CLGET_RETRY_TIMEOUT = 5,
    KS_CLGET_FD = 6,
    KS_CLGET_SVC_ADDR = 7,
    KS_CLSET_FD_CLOSE = 8,
    KS_CLSET_FD_NCLOSE = 9,
    KS_CLGET_XID = 10,
    KS_CLSET_XID = 11,
    KS_CLGET_VERS = 12,
    KS_CLSET_VERS = 13,
    KS_CLGET_PROG = 14,
    KS_CLSET_PROG = 15,
    KS_CLSET_SVC_ADDR = 16,
};

struct ks_clnt_t;
struct ks_clnt_ops_t {
    int (*cl_call)(ks_clnt_t *, uint32_t proc, ks_xdrproc_t xargs, void *args,
                   ks_xdrproc_t xres, void *res, struct timeval timeout);
    void (*cl_abort)(ks_clnt_t *);
    void (*cl_geterr)(ks_clnt_t *, ks_rpc_err_t *);
    int (*cl_freeres)(ks_clnt_t *, ks_xdrproc_t, void *);
    void (*cl_destroy)(ks_clnt_t *);
    int (*cl_control)(ks_clnt_t *, unsigned, void *);
};

struct ks_clnt_t {
    ks_auth_t *cl_auth;
    const ks_clnt_ops_t *cl_ops;
    void *cl_private;
    char *cl_netid;
    char *cl_tp;
    kvthread_mutex_t cl_mutex;
};

inline int ks_clnt_call(ks_clnt_t *c, uint32_t proc, ks_xdrproc_t xargs, void *args,
                        ks_xdrproc_t xres, void *res, struct timeval timeout) {
    return c->cl_ops->cl_call(c, proc, xargs, args, xres, res, timeout);
}
inline void ks_clnt_geterr(ks_clnt_t *c, ks_rpc_err_t *e) { c->cl_ops->cl_geterr(c, e); }
inline int ks_clnt_freeres(ks_clnt_t *c, ks_xdrproc_t p, void *r) {
    return c->cl_ops->cl_freeres(c, p, r);
}
inline int ks_clnt_control(ks_clnt_t *c, unsigned code, void *arg) {
    return c->cl_ops->cl_control(c, code, arg);
}
inline void ks_clnt_destroy(ks_clnt_t *c) { c->cl_ops->cl_destroy(c); }

// The error of the last client creation, one per thread.
struct ks_rpc_createerr_t {
    int32_t cf_stat;
    ks_rpc_err_t cf_error;
};
ks_rpc_createerr_t *ks_rpc_get_createerr();

// Transports (stream and datagram clients).
ks_clnt_t *ks_clnt_vc_create(int fd, const ks_netbuf *svcaddr, uint32_t prog, uint32_t vers,
                             uint32_t sendsz, uint32_t recvsz);
ks_clnt_t *ks_clnt_dg_create(int fd, const ks_netbuf *svcaddr, uint32_t prog, uint32_t vers,
                             uint32_t sendsz, uint32_t recvsz);

// Creation.
ks_clnt_t *ks_clnt_create(const char *host, uint32_t prog, uint32_t vers, const char *nettype);
ks_clnt_t *ks_clnt_create_vers(const char *host, uint32_t prog, uint32_t *vers_out,
                               uint32_t vers_low, uint32_t vers_high, const char *nettype);
ks_clnt_t *ks_clnt_tp_create(const char *host, uint32_t prog, uint32_t vers,
                             const ks_netconfig *nconf);
ks_clnt_t *ks_clnt_tli_create(int fd, const ks_netconfig *nconf, const ks_netbuf *svcaddr,
                              uint32_t prog, uint32_t vers, uint32_t sendsz, uint32_t recvsz);
ks_clnt_t *ks_clnttcp_create(sockaddr_in *raddr, uint32_t prog, uint32_t vers, int *sockp,
                             uint32_t sendsz, uint32_t recvsz);
ks_clnt_t *ks_clntudp_bufcreate(sockaddr_in *raddr, uint32_t prog, uint32_t vers,
                                struct timeval wait, int *sockp, uint32_t sendsz,
                                uint32_t recvsz);
ks_clnt_t *ks_clntudp_create(sockaddr_in *raddr, uint32_t prog, uint32_t vers,
                             struct timeval wait, int *sockp);
ks_clnt_t *ks_clnttcp_create_sockaddr(sockaddr *raddr, uint32_t prog, uint32_t vers,
                                      int *sockp, uint32_t sendsz, uint32_t recvsz);
ks_clnt_t *ks_clntudp_create_sockaddr(sockaddr *raddr, uint32_t prog, uint32_t vers,
                                      struct timeval wait, int *sockp);

int ks_bindresvport_sa(int fd, sockaddr *sa, const sockaddr *peer);
int ks_bindresvport(int fd, sockaddr *sa, const sockaddr *peer);
uint16_t ks_pmap_getport(sockaddr_in *address, uint32_t prog, uint32_t vers, uint32_t proto);
int ks_get_myaddress(sockaddr_in *addr);

// One-shot calls with a per-thread cached client.
int ks_rpc_call(const char *host, uint32_t prog, uint32_t vers, uint32_t proc,
                ks_xdrproc_t inproc, void *in, ks_xdrproc_t outproc, void *out,
                const char *nettype);
int ks_callrpc(const char *host, uint32_t prog, uint32_t vers, uint32_t proc,
               ks_xdrproc_t inproc, void *in, ks_xdrproc_t outproc, void *out);

typedef void (*ks_clnt_meter_t)(uint32_t prog, uint32_t vers, ks_clnt_t *clnt);
void ks_client_metering_enable(ks_clnt_meter_t tcp, ks_clnt_meter_t udp);
void ks_client_metering_disable();

// Error texts.  The s- forms return the thread's text buffer (sperrno: a
// fixed text); the p- forms print to standard error.
const char *ks_clnt_sperrno(int stat);
void ks_clnt_perrno(int stat);
const char *ks_clnt_spcreateerror(const char *prefix);
void ks_clnt_pcreateerror(const char *prefix);
const char *ks_clnt_sperror(ks_clnt_t *clnt, const char *prefix);
void ks_clnt_perror(ks_clnt_t *clnt, const char *prefix);

// The thread's 256-byte error-text block, and error-number texts.
struct ks_clnt_errbuf_t {
    char *buf;
    uint32_t size;
};
ks_clnt_errbuf_t *ks_clnt_errbuf();
int ks_clnt_errno_text(char *buf, uint32_t size, const char *format, int number);
