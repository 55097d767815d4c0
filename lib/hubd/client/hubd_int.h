// Inside the broker library: the connection record, the call helper, the
// clock and the settings tests may change.
#pragma once

#include "lib/hubd/client/hubd.h"
#include "lib/hubd/client/hubd_msgs.h"

#include <netdb.h>

#include <cstdint>

struct hubd_connection_t {
    uint32_t sequence;
    int64_t uniquifier;
    hubd_addr_block_t server_addr;
    ks_clnt_t *client;
    char *host;
    int64_t last_contact;
    int64_t idle_since;
    hubd_connection_t *next;      // bucket chain
    hubd_connection_t *lru_prev;  // idle list, oldest first
    hubd_connection_t *lru_next;
    int refs;
    int bucket;  // -1 while not filed
    int socket;
    int32_t protocol;
    int cred_kind;
    clnt_hostinfo_t *hostinfo;
    int generic;
    uint32_t program;  // of a generic handle
    int version;
};

// Seconds since 1970 by the event loop's clock.
int64_t hubd_now();

// Timings a test may shorten; the defaults are 25 s, 4 s and 3 s.
struct hubd_times_t {
    struct timeval handle_timeout;    // ordinary handles
    struct timeval hostinfo_timeout;  // host-information and time-zone calls
    struct timeval retry_wait;        // UDP retry of broker handles
};
const hubd_times_t *hubd_times();
void hubd_set_times(const hubd_times_t *t);  // null restores the defaults
// A host-information time-out of `seconds`, as the settings scale it.
struct timeval hubd_scaled_timeout(int seconds);

// Tests: resolves host names in place of the system's resolver (null
// restores it).  Same contract as sysutl_host_addr.
extern int (*hubd_resolve_hook)(const char *host, struct addrinfo **res);
int hubd_resolve(const char *host, struct addrinfo **res);

// Tests: every idle connection closed and forgotten at once, whatever its
// age (a stopped stand-in broker's connections and what they learnt of
// its host).
void hubd_forget_idle_handles();

// Tests: the cache as it stands.
struct hubd_cache_state_t {
    int filed;      // records in the buckets
    int idle;       // records on the idle list
    int idle_open;  // idle records that still have an RPC client
    int timer;      // 1 while a sweep is scheduled
};
void hubd_cache_state(hubd_cache_state_t *out);
// 1 when a record of host (as given), protocol and credentials kind is
// filed; *has_client tells whether it has an RPC client.
int hubd_cache_find(const char *host, int protocol, int cred_kind, int *has_client);

// One call on a handle: the request header from the connection (its
// uniquifier and next sequence number), the handle's time-out unless one
// is given.  The RPC status.
int hubd_call_raw(hubd_handle_t *h, uint32_t proc, ks_xdrproc_t xreq, void *req,
                  ks_xdrproc_t xrep, void *rep, const struct timeval *timeout);

template <auto XReq, auto XRep, class Req, class Rep>
int hubd_call(hubd_handle_t *h, uint32_t proc, Req *req, Rep *rep,
              const struct timeval *timeout = nullptr) {
    return hubd_call_raw(h, proc, ks_xdrproc<XReq>, req, ks_xdrproc<XRep>, rep, timeout);
}

// The current procedure, or its old form on a broker of version 5.
template <auto XReq, auto XRep, auto XRepOld, class Req, class Rep>
int hubd_call_versioned(hubd_handle_t *h, bool old, uint32_t proc, uint32_t old_proc, Req *req,
                        Rep *rep) {
    return old ? hubd_call<XReq, XRepOld>(h, old_proc, req, rep)
               : hubd_call<XReq, XRep>(h, proc, req, rep);
}

// Frees what a reply decoded.
template <auto XRep, class Rep>
void hubd_free_reply(Rep *rep) {
    xdr_free(ks_xdrproc<XRep>, rep);
}

// The status of a call that failed without a message: 1004 for a
// time-out, 1007 for a procedure the broker does not have, else 1001.
tbs_status_t hubd_quiet_failure_status(int rpc_status);

// Prints "<what> call failed" with the RPC error of the handle's client.
void hubd_call_failed(hubd_handle_t *h, const char *what);

// Lock guard of hubd_call_lock.
struct hubd_lock {
    hubd_lock() { kvthread_mutex_lock(&hubd_call_lock); }
    ~hubd_lock() { kvthread_mutex_unlock(&hubd_call_lock); }
    hubd_lock(const hubd_lock &) = delete;
    hubd_lock &operator=(const hubd_lock &) = delete;
};

// A handle over UDP with a time-out of its own (host information, time zone).
tbs_status_t hubd_get_handle_timeout(const char *host, struct timeval timeout, int quiet,
                                     hubd_handle_t **out);

// The load-figures report (procedure 11) to the local broker.
tbs_status_t hubd_sched_report(hubd_handle_t *handle, hubd_sched_info_req_t *req);

// The local host's name (cached for the process); null when it cannot be
// had (message unless quiet).
const char *hubd_local_hostname(int quiet);

// Takes a handle unless one is given, releases it on scope end.
class hubd_handle_use {
public:
    explicit hubd_handle_use(hubd_handle_t *given) : h_(given) {}
    ~hubd_handle_use() {
        if (owned_) hubd_free_handle(h_);
    }
    hubd_handle_use(const hubd_handle_use &) = delete;
    hubd_handle_use &operator=(const hubd_handle_use &) = delete;
    // 0 with a handle; the set-up's status otherwise.
    tbs_status_t get(const char *host = nullptr) {
        if (h_) return 0;
        tbs_status_t st = hubd_get_handle(host, &h_);
        owned_ = st == 0;
        return st;
    }
    hubd_handle_t *handle() const { return h_; }

private:
    hubd_handle_t *h_;
    bool owned_ = false;
};
