// Shared by the client modules.
#pragma once

#include "lib/ks/clnt.h"

#include <sys/socket.h>
#include <time.h>

#include <string>

// The results of one call.  Only the reply to that call (its transaction
// id) decodes into them; once a reply has touched them they are released
// in free mode before another reply may decode into the same places.
struct ks_clnt_results {
    const ks_rpc_message_t *reply;
    uint32_t xid;
    ks_xdrproc_t proc;
    void *where;
    bool touched;

    // Points the reply's result slot at these results.
    void expect(ks_rpc_message_t *msg, uint32_t call_xid, ks_xdrproc_t xres, void *res) {
        reply = msg;
        xid = call_xid;
        proc = xres ? xres : ks_xdrproc<xdr_void>;
        where = res;
        touched = false;
        msg->ru.RM_rmb.ru.RP_ar.ru.AR_results.where = this;
        msg->ru.RM_rmb.ru.RP_ar.ru.AR_results.proc = &decode;
    }
    void release() {
        if (touched) xdr_free(proc, where);
        touched = false;
    }
    static int decode(ks_xdr_t *x, void *self, uint32_t max) {
        auto *r = static_cast<ks_clnt_results *>(self);
        if (r->reply->rm_xid != r->xid) return 1;  // another call's: left undecoded
        r->touched = true;
        return r->proc(x, r->where, max);
    }
};

// Sets the thread's create error; the detail word is an error number.
void ks_clnt_set_createerr(int stat, int err);

// The operations both clients share: nothing to abort, and the last error and
// the freeing of results under the client's mutex.  D is the client's own
// data record, reached through cl_private, with its last error in `error`.
void ks_clnt_noabort(ks_clnt_t *cl);
int ks_clnt_locked_freeres(ks_clnt_t *cl, ks_xdrproc_t proc, void *res);
template <class D>
void ks_clnt_locked_geterr(ks_clnt_t *cl, ks_rpc_err_t *e) {
    kvthread_mutex_lock(&cl->cl_mutex);
    *e = static_cast<D *>(cl->cl_private)->error;
    kvthread_mutex_unlock(&cl->cl_mutex);
}
// A time-out value is valid when seconds lie in -1..100,000,000 and
// microseconds in -1..1,000,000.
bool ks_clnt_timeout_valid(const struct timeval &tv);
// A wait for readability in slices: 1 second while whole seconds remain,
// then one slice of the microseconds.  A wait resumed after readability
// continues the slice it was in.
struct ks_clnt_slicer {
    struct timeval wait;
    long secs_done = 0;
    bool usec_done = false;
    bool in_slice = false;
    bool slice_is_sec = false;
    struct timespec slice_end = {};
};
// 1 readable, 0 time is up, -1 failed (errno kept).
int ks_clnt_slice_wait(ks_clnt_slicer *s, int fd);
// Test hook: called with each slice's length in microseconds.
extern void (*ks_clnt_slice_hook)(long usec);
// The socket error of the last failed socket call.
int ks_clnt_sockerr();
// Copies into a fresh heap text; empty for null.  Null when memory is short.
char *ks_clnt_strdup(const char *s);
// Frees the network id and provider name of a client being destroyed.
void ks_clnt_free_ids(ks_clnt_t *cl);
// Sets the id and provider from an entry (empty texts without one).
void ks_clnt_set_ids(ks_clnt_t *cl, const ks_netconfig *nc);

// Socket information: family, type and protocol read from the socket;
// stream sockets count as TCP, datagram sockets as UDP.  1, or 0 for any
// other socket.
struct ks_sockinfo {
    int family;
    int type;   // SOCK_STREAM or SOCK_DGRAM
    int proto;  // IPPROTO_TCP or IPPROTO_UDP
};
int ks_sock_info(int fd, ks_sockinfo *si);
// Transport buffer sizes: up to 262,144; 0 gives 8192 (TCP), 8800 (UDP),
// 9000 (other).
uint32_t ks_transport_size(int proto, uint32_t size);
// The network id of a socket's family and protocol: "tcp", "udp", "tcp6", "udp6".
const char *ks_netid_of(const ks_sockinfo &si);

// Socket address helpers.
socklen_t ks_addr_size(int family);  // 16, 28, else 1024
int ks_nconf_family(const ks_netconfig *nc);       // AF_INET, AF_INET6 or -1
int ks_nconf_socktype(const ks_netconfig *nc);     // SOCK_DGRAM, SOCK_STREAM, SOCK_RAW or -1
int ks_nconf_proto(const ks_netconfig *nc);        // IPPROTO_TCP / IPPROTO_UDP or 0
int ks_nconf_socket(const ks_netconfig *nc);       // a new socket, or -1

// Universal addresses "h.o.s.t.p1.p2" (heap text / heap netbuf, null on failure).
char *ks_taddr2uaddr(const ks_netconfig *nc, const ks_netbuf *taddr);
ks_netbuf *ks_uaddr2taddr(const ks_netconfig *nc, const char *uaddr);
void ks_netbuf_delete(ks_netbuf *nb);
// Copies the IPv6 scope id of `found` into `client` when both are
// link-local or both site-local.
void ks_fixup_scope(ks_netbuf *client, const ks_netbuf *found);

// Entry lists by network type (null when the type is refused).
void *ks_rpc_setconf(const char *nettype);
const ks_netconfig *ks_rpc_getconf(void *handle);
void ks_rpc_endconf(void *handle);
