// Broker handles and the per-process cache of broker connections.
//
// A connection record is filed in one of ten buckets after its first good
// contact and lives while handles refer to it or it waits on the idle list
// (at most 5 records, at most 2 of them with an open RPC client).  An
// event-loop timer sweeps records idle for more than 60 seconds.
#include "lib/hubd/client/hubd_int.h"

#include "platform/registry.h"
#include "lib/credmap/client/credmap.h"
#include "lib/ks/imsg.h"
#include "lib/ks/pfm.h"
#include "lib/ks/rt.h"
#include "lib/ks/ks_env.h"
#include "lib/ks/stg.h"
#include "lib/ks/sysutl.h"
#include "lib/tbs/tbs_product.h"

#include "include/ks_errno.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

kvthread_mutex_t hubd_call_lock = KVTHREAD_MUTEX_INITIALIZER;
const char *const hubd_protocol_names[3] = {nullptr, "udp", "tcp"};
int (*hubd_resolve_hook)(const char *host, struct addrinfo **res) = nullptr;

namespace {

constexpr const char *kSource = "lib/hubd/client/hubd_handle.cpp";
constexpr int BUCKETS = 10;
constexpr int MAX_IDLE = 5, MAX_IDLE_OPEN = 2;
constexpr int64_t CONTACT_SKIP = 5, IDLE_LIMIT = 60, SWEEP_DELAY = 61;
constexpr int WELL_KNOWN_PORT = 371;
constexpr size_t HOSTNAME_BUF = 64;

const hubd_times_t kDefaultTimes = {{25, 0}, {4, 0}, {3, 0}};
hubd_times_t g_times = kDefaultTimes;

hubd_connection_t *g_buckets[BUCKETS];
hubd_connection_t *g_lru_head, *g_lru_tail;
int g_lru_len;
rt_event *hubd_handle_cache_close_h;
char *g_local_name;
hubd_addr_block_t g_local_addrs;
bool g_local_addrs_cached;
uint16_t g_port_net;

const imsg_msg_table_t *tab() { return _hubd_hubd_msg_table_adr(); }

int bucket_of(const char *host, int protocol) {
    uint32_t h = uint32_t(protocol);
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(host); *p; ++p)
        h = ((h << 5) | (h >> 27)) + *p;
    return int(h % BUCKETS);
}

void lru_unlink(hubd_connection_t *c) {
    if (c->lru_prev) c->lru_prev->lru_next = c->lru_next;
    else g_lru_head = c->lru_next;
    if (c->lru_next) c->lru_next->lru_prev = c->lru_prev;
    else g_lru_tail = c->lru_prev;
    c->lru_prev = c->lru_next = nullptr;
    --g_lru_len;
}

void lru_append(hubd_connection_t *c) {
    c->lru_prev = g_lru_tail;
    c->lru_next = nullptr;
    if (g_lru_tail) g_lru_tail->lru_next = c;
    else g_lru_head = c;
    g_lru_tail = c;
    ++g_lru_len;
}

bool on_lru(const hubd_connection_t *c) { return c->lru_prev || c->lru_next || g_lru_head == c; }

int lru_open_count() {
    int n = 0;
    for (hubd_connection_t *c = g_lru_head; c; c = c->lru_next) n += c->client != nullptr;
    return n;
}

void unfile(hubd_connection_t *c) {
    if (c->bucket < 0) return;
    for (hubd_connection_t **p = &g_buckets[c->bucket]; *p; p = &(*p)->next)
        if (*p == c) {
            *p = c->next;
            break;
        }
    c->next = nullptr;
    c->bucket = -1;
}

void drop_hostinfo(hubd_connection_t *c) {
    if (!c->hostinfo) return;
    hubd_hostinfo_free(c->hostinfo);
    std::free(c->hostinfo);
    c->hostinfo = nullptr;
}

void close_client(hubd_connection_t *c) {
    if (c->client) {
        if (c->client->cl_auth) ks_auth_destroy(c->client->cl_auth);
        c->client->cl_auth = nullptr;
        ks_clnt_destroy(c->client);
        c->client = nullptr;
    }
    if (c->socket >= 0) close(c->socket);
    c->socket = -1;
}

void destroy(hubd_connection_t *c) {
    if (on_lru(c)) lru_unlink(c);
    unfile(c);
    close_client(c);
    drop_hostinfo(c);
    std::free(c->host);
    std::free(c);
}

// Destroys every record at the head of the idle list idle for too long.
void sweep() {
    int64_t now = hubd_now();
    while (g_lru_head && now - g_lru_head->idle_since > IDLE_LIMIT) destroy(g_lru_head);
}

void expiry(void *);

void schedule_sweep(int seconds) {
    hubd_handle_cache_close_h = rt_sched(expiry, nullptr, seconds, 0);
    if (!hubd_handle_cache_close_h)
        tbs_log_int_error("xdr/hubd", _tbs_cmsg_tbs_msg_table_adr(), TBS_MSG_OPERATION_FAILED,
                          kSource, __LINE__, nullptr, "rt_sched", imsg_strerror(KS_ENOMEM));
}

void expiry(void *) {
    hubd_lock lk;
    PFM_ASSERT(hubd_handle_cache_close_h != NULL, kSource);
    hubd_handle_cache_close_h = nullptr;
    pfm_inhibit();
    sweep();
    pfm_enable();
    if (g_lru_head) {
        int64_t delay = g_lru_head->idle_since + SWEEP_DELAY - hubd_now();
        schedule_sweep(int(delay > 0 ? delay : 0));
    }
}

hubd_connection_t *new_record(const char *host, int protocol, int cred_kind, int generic,
                              uint32_t program) {
    auto *c = static_cast<hubd_connection_t *>(std::calloc(1, sizeof(hubd_connection_t)));
    if (!c) return nullptr;
    c->host = strdup(host);
    if (!c->host) {
        std::free(c);
        return nullptr;
    }
    c->refs = 1;
    c->bucket = -1;
    c->socket = -1;
    c->protocol = protocol;
    c->cred_kind = cred_kind;
    c->generic = generic;
    c->program = program;
    return c;
}

// The broker's port, network order, looked up once: the site's port file in
// the host root, the services "hubd" and "korvel", else 371.
uint16_t broker_port() {
    if (g_port_net) return g_port_net;
    const char *service, *proto, *file;
    int port;
    hubdsvr_get_server_socket(&service, &proto, &file, &port);
    long v = 0;
    std::ifstream in(host_root() + "/" + file);
    if (in >> v && v > 0 && v <= 65535) {
        g_port_net = htons(uint16_t(v));
    } else if (const servent *s = getservbyname(service, proto)) {
        g_port_net = uint16_t(s->s_port);
    } else if (const servent *k = getservbyname("korvel", proto)) {
        g_port_net = uint16_t(k->s_port);
    } else {
        g_port_net = htons(uint16_t(port));
    }
    return g_port_net;
}

tbs_status_t resolve_status(int err) {
    if (err == ks_errnum::KS_WSAHOST_NOT_FOUND) return TBS_ST_NOT_FOUND;
    if (err == ks_errnum::KS_WSATRY_AGAIN) return 1031;
    return TBS_ST_ERROR;
}

// Step 6: the broker's addresses of a new record.
tbs_status_t find_addresses(hubd_connection_t *c, bool local, int quiet) {
    if (local && g_local_addrs_cached) {
        c->server_addr = g_local_addrs;
        return 0;
    }
    addrinfo *res = nullptr;
    int err = hubd_resolve(c->host, &res);
    if (err != 0) {
        if (!quiet) imsg_print(IMSG_TYPE_ERROR, tab(), HUBD_MSG_UNKNOWN_HOST, c->host,
                               hubd_system_error_text(err));
        return resolve_status(err);
    }
    hubd_addr_block_t b{};
    bool v4 = false, v6 = false;
    for (addrinfo *a = res; a && b.addr_count < 2; a = a->ai_next) {
        bool take = (a->ai_family == AF_INET && !v4) || (a->ai_family == AF_INET6 && !v6);
        if (!take || a->ai_addrlen > sizeof(sockaddr_storage)) continue;
        std::memcpy(&b.addr[b.addr_count++], a->ai_addr, a->ai_addrlen);
        (a->ai_family == AF_INET ? v4 : v6) = true;
    }
    freeaddrinfo(res);
    c->server_addr = b;
    if (local) {
        g_local_addrs = b;
        g_local_addrs_cached = true;
    }
    return 0;
}

void set_cloexec(int fd) {
    if (fd < 0) return;
    int f = fcntl(fd, F_GETFD);
    if (f >= 0) fcntl(fd, F_SETFD, f | FD_CLOEXEC);
}

// Step 7: a fresh RPC client for a record.  *ends: the failure ends the
// set-up at once, without a message.
tbs_status_t make_client(hubd_connection_t *c, int quiet, bool *ends) {
    c->uniquifier = sysutl_sock_port_uniquifier();
    c->last_contact = 0;
    c->sequence = 0;
    const int type = c->protocol == HUBD_PROTOCOL_TCP ? SOCK_STREAM : SOCK_DGRAM;
    hubd_server_socket_t s{};
    int chosen = -1;
    for (int i = 0; i < c->server_addr.addr_count && chosen < 0; ++i)
        if (hubd_alloc_socket_family(c->server_addr.addr[i].ss_family, type == SOCK_STREAM ? 1 : 2,
                                     HUBD_PROGRAM, 1, 1, &s) == 0)
            chosen = i;
    if (chosen < 0) return TBS_ST_ERROR;
    int fd = s.fd;
    if (imsg_get_desired_verbosity() >= 4 && imsg_should_trace("xdr/hubd", 4)) {
        hubd_sockaddr_u a{};
        socklen_t len = sizeof a;
        if (getsockname(fd, &a.sa, &len) != 0) {
            imsg_print(IMSG_TYPE_ERROR, tab(), HUBD_MSG_GETSOCKNAME,
                       hubd_system_error_text(ks_wsa_from_host(errno)));
            close(fd);
            return TBS_ST_ERROR;
        }
        imsg_print(IMSG_TYPE_TRACE, tab(), HUBD_MSG_HANDLE_PORT,
                   int(ntohs(sysutl_sockaddr_get_port(&a.sa))));
    }
    auto *addr = reinterpret_cast<sockaddr *>(&c->server_addr.addr[chosen]);
    uint16_t low, high;
    int strict = 0;
    if (type == SOCK_DGRAM) {
        c->client = ks_clntudp_create_sockaddr(addr, HUBD_PROGRAM, HUBD_VERSION,
                                               g_times.retry_wait, &fd);
        if (!c->client) {
            if (!quiet) ks_clnt_pcreateerror("rpcudp_create");
            close(fd);
            return TBS_ST_ERROR;
        }
        c->socket = fd;
    } else if (c->generic && hubd_bindport_has_port_range(c->program, &low, &high, &strict) &&
               strict) {
        close(fd);
        if (hubd_alloc_socket_family(addr->sa_family, 1, c->program, 1, 1, &s) != 0)
            return TBS_ST_ERROR;
        fd = s.fd;
        if (connect(fd, addr, sysutl_sockaddr_size(addr)) != 0) {
            if (!quiet) imsg_print(IMSG_TYPE_ERROR, tab(), HUBD_MSG_CONNECT_FAILED,
                                   hubd_system_error_text(ks_wsa_from_host(errno)));
            close(fd);
            return TBS_ST_ERROR;
        }
        c->client = ks_clnttcp_create_sockaddr(addr, HUBD_PROGRAM, HUBD_VERSION, &fd, 0, 0);
        if (!c->client) {
            if (!quiet) ks_clnt_pcreateerror("rpctcp_create");
            close(fd);
            return TBS_ST_ERROR;
        }
        ks_clnt_control(c->client, KS_CLSET_FD_CLOSE, nullptr);
    } else {
        close(fd);
        fd = -1;
        c->client = sysutl_clnttcp_create_ext(addr, HUBD_PROGRAM, HUBD_VERSION, &fd, 0, 0);
        if (!c->client) {
            if (!quiet) ks_clnt_pcreateerror("rpctcp_create");
            return TBS_ST_ERROR;
        }
    }
    int client_fd = -1;
    if (ks_clnt_control(c->client, KS_CLGET_FD, &client_fd)) set_cloexec(client_fd);
    ks_auth_t *auth = c->cred_kind ? credmap_auth_create_default(c->host)
                                   : credmap_authunix_create_nobody();
    if (!auth) {
        *ends = true;
        return TBS_ST_ERROR;
    }
    if (c->client->cl_auth) ks_auth_destroy(c->client->cl_auth);
    c->client->cl_auth = auth;
    return 0;
}

// Step 8: the contact call, at most once every 5 seconds.
tbs_status_t contact(hubd_handle_t *h, int quiet, bool *rpc_failed) {
    hubd_connection_t *c = h->connection;
    int64_t now = hubd_now();
    if (c->last_contact && now - c->last_contact < CONTACT_SKIP) return 0;
    hubd_contact_req_t req{};
    req.version = HUBD_PROTOCOL_CURRENT;
    hubd_contact_reply_t rep{};
    int st = hubd_call<xdr_hubd_contact_req_t, xdr_hubd_contact_reply_t>(h, HUBD_PROC_CONTACT, &req,
                                                                          &rep);
    if (st != KS_RPC_SUCCESS) {
        if (!quiet && st != KS_RPC_TIMEDOUT) ks_clnt_perror(c->client, "hubd_contact call failed");
        *rpc_failed = true;
        return TBS_ST_TIMED_OUT;
    }
    if (rep.hdr.status != 0 && rep.hdr.status != TBS_ST_INCOMPAT_VERSIONS) return rep.hdr.status;
    if (rep.version != HUBD_PROTOCOL_CURRENT && rep.version != HUBD_PROTOCOL_OLD)
        return TBS_ST_INCOMPAT_VERSIONS;
    c->version = int(rep.version);
    c->last_contact = now;
    return 0;
}

tbs_status_t get_handle(const char *host, int protocol, int cred_kind, struct timeval timeout,
                        int quiet, int generic, uint32_t program, hubd_handle_t **out) {
    hubd_lock lk;
    *out = nullptr;
    const char *local = hubd_local_hostname(!host || !*host ? quiet : 1);
    bool is_local = false;
    if (!host || !*host) {
        if (!local) return TBS_ST_NOT_FOUND;
        host = local;
        is_local = true;
    } else if (local && std::strcmp(host, local) == 0) {
        host = local;
        is_local = true;
    }
    if (protocol != HUBD_PROTOCOL_UDP && protocol != HUBD_PROTOCOL_TCP) pfm_panic(kSource, __LINE__);

    auto *h = static_cast<hubd_handle_t *>(std::calloc(1, sizeof(hubd_handle_t)));
    if (!h) return 1062;
    h->timeout = timeout;
    *out = h;
    tbs_status_t result = 0;
    int st = pfm_guarded([&] {
        const int b = bucket_of(host, protocol);
        hubd_connection_t *c = g_buckets[b];
        while (c && !(ks::strcasecmp(c->host, host) == 0 && c->protocol == protocol &&
                      c->cred_kind == cred_kind))
            c = c->next;
        if (c) {
            pfm_inhibit();
            if (c->refs++ == 0 && on_lru(c)) lru_unlink(c);
            pfm_enable();
        }
        bool fresh = false;
        for (;;) {
            if (!c) {
                c = new_record(host, protocol, cred_kind, generic, program);
                if (!c) {
                    result = 1062;
                    return;
                }
                fresh = true;
            }
            h->connection = c;
            tbs_status_t s = 0;
            bool client_only = false, rpc_failed = false, ends = false;
            if (fresh) {
                s = find_addresses(c, is_local, quiet);
                if (s) {
                    result = s;
                    return;
                }
                if (is_local && !(tbs_product_comp_test(TBS_COMP_HUBD) & TBS_COMP_HUBD)) {
                    s = TBS_ST_TIMED_OUT;
                    client_only = true;
                } else {
                    for (int i = 0; i < c->server_addr.addr_count; ++i)
                        hubd_get_port(c->host, reinterpret_cast<sockaddr *>(&c->server_addr.addr[i]));
                }
            }
            if (!s && !c->client) {
                s = make_client(c, quiet, &ends);
                if (ends) {
                    result = s;
                    return;
                }
            }
            if (!s) {
                s = contact(h, quiet, &rpc_failed);
                if (s && !rpc_failed) {
                    result = s;
                    return;
                }
            }
            if (!s) {
                if (c->bucket < 0) {
                    pfm_inhibit();
                    c->bucket = b;
                    c->next = g_buckets[b];
                    g_buckets[b] = c;
                    pfm_enable();
                }
                result = 0;
                return;
            }
            // Step 10: a record never filed ends the set-up; a filed one
            // that went bad is dropped and a new record tried once.
            if (c->bucket < 0) {
                if (!quiet)
                    imsg_print(IMSG_TYPE_ERROR, tab(),
                               client_only ? HUBD_MSG_CLIENT_ONLY : HUBD_MSG_NO_CONTACT, host);
                result = s;
                return;
            }
            pfm_inhibit();
            unfile(c);
            if (--c->refs == 0) destroy(c);
            pfm_enable();
            h->connection = nullptr;
            c = nullptr;
        }
    });
    if (st) {
        pfm_enable();
        hubd_free_handle(h);
        *out = nullptr;
        pfm_raise(st);
    }
    if (result != 0) {
        hubd_free_handle(h);
        *out = nullptr;
    }
    return result;
}

}  // namespace

int64_t hubd_now() {
    struct timeval tv;
    rt_gettime(&tv);
    return int64_t(tv.tv_sec);
}

const hubd_times_t *hubd_times() { return &g_times; }
void hubd_set_times(const hubd_times_t *t) { g_times = t ? *t : kDefaultTimes; }

struct timeval hubd_scaled_timeout(int seconds) {
    int64_t us = (int64_t(g_times.hostinfo_timeout.tv_sec) * 1000000 +
                  g_times.hostinfo_timeout.tv_usec) * seconds / 4;
    return {time_t(us / 1000000), suseconds_t(us % 1000000)};
}

int hubd_resolve(const char *host, struct addrinfo **res) {
    if (hubd_resolve_hook) return hubd_resolve_hook(host, res);
    return sysutl_host_addr(host, nullptr, 0, res);
}

const char *hubd_local_hostname(int quiet) {
    hubd_lock lk;
    if (g_local_name) return g_local_name;
    char buf[HOSTNAME_BUF];
    if (gethostname(buf, sizeof buf) != 0) {
        if (!quiet)
            imsg_print(IMSG_TYPE_ERROR, _tbs_cmsg_tbs_msg_table_adr(), TBS_MSG_OPERATION_FAILED,
                       "gethostname", hubd_system_error_text(ks_wsa_from_host(errno)));
        return nullptr;
    }
    buf[sizeof buf - 1] = 0;
    g_local_name = strdup(buf);
    return g_local_name;
}

const char *hubd_system_error_text(int code) {
    static thread_local char text[1024];
    const char *s;
    switch (code) {
    case ks_errnum::KS_WSAHOST_NOT_FOUND: s = gai_strerror(EAI_NONAME); break;
    case ks_errnum::KS_WSATRY_AGAIN: s = gai_strerror(EAI_AGAIN); break;
    case ks_errnum::KS_WSANO_RECOVERY: s = gai_strerror(EAI_FAIL); break;
    case ks_errnum::KS_WSANO_DATA: s = gai_strerror(EAI_NODATA); break;
    default: {
        int host = code >= 10000 ? ks_wsa_to_host(code) : ks_errno_to_host(code);
        s = host > 0 ? strerror(host) : nullptr;
    }
    }
    if (s) std::snprintf(text, sizeof text, "%s", s);
    else std::snprintf(text, sizeof text, "Unknown error %d", code);
    for (char *p = text; *p; ++p)
        if (*p == '\n' || *p == '\r') *p = ' ';
    return text;
}

tbs_status_t hubd_get_handle(const char *host, hubd_handle_t **out) {
    return get_handle(host, HUBD_PROTOCOL_UDP, 0, g_times.handle_timeout, 0, 0, 0, out);
}

tbs_status_t hubd_get_handle_prim(const char *host, int cred_kind, hubd_handle_t **out) {
    return get_handle(host, HUBD_PROTOCOL_UDP, cred_kind, g_times.handle_timeout, 0, 0, 0, out);
}

tbs_status_t hubd_get_handle_proto(const char *host, int protocol, hubd_handle_t **out) {
    return get_handle(host, protocol, 0, g_times.handle_timeout, 0, 0, 0, out);
}

tbs_status_t hubd_get_handle_prim_proto(const char *host, int protocol, int cred_kind, int quiet,
                                        hubd_handle_t **out) {
    return get_handle(host, protocol, cred_kind, g_times.handle_timeout, quiet, 0, 0, out);
}

tbs_status_t hubd_get_generic_service_handle(const char *host, int protocol, uint32_t program,
                                             hubd_handle_t **out) {
    return get_handle(host, protocol, 0, g_times.handle_timeout, 0, 1, program, out);
}

// The handle kinds with a time-out of their own (host information, time zone).
tbs_status_t hubd_get_handle_timeout(const char *host, struct timeval timeout, int quiet,
                                     hubd_handle_t **out) {
    return get_handle(host, HUBD_PROTOCOL_UDP, 0, timeout, quiet, 0, 0, out);
}

void hubd_free_handle(hubd_handle_t *h) {
    if (!h) return;
    hubd_lock lk;
    pfm_inhibit();
    if (hubd_connection_t *c = h->connection) {
        if (--c->refs < 0) pfm_panic(kSource, __LINE__);
        if (c->refs == 0) {
            if (c->bucket < 0) {
                destroy(c);
            } else {
                c->idle_since = hubd_now();
                lru_append(c);
            }
        }
    }
    while (g_lru_len > MAX_IDLE) destroy(g_lru_head);
    int open = lru_open_count();
    for (hubd_connection_t *c = g_lru_head; c && open > MAX_IDLE_OPEN; c = c->lru_next) {
        drop_hostinfo(c);
        if (c->client) {
            close_client(c);
            --open;
        }
    }
    pfm_enable();
    if (!hubd_handle_cache_close_h) schedule_sweep(int(SWEEP_DELAY));
    std::free(h);
}

void hubd_forget_idle_handles() {
    hubd_lock lk;
    pfm_inhibit();
    while (g_lru_head) destroy(g_lru_head);
    pfm_enable();
}

void hubd_free_cached_handles() {
    hubd_lock lk;
    pfm_inhibit();
    sweep();
    pfm_enable();
}

ks_clnt_t *hubd_get_rpc_clnt(hubd_handle_t *h) {
    return h && h->connection ? h->connection->client : nullptr;
}

tbs_status_t hubd_get_addr(hubd_handle_t *h, hubd_addr_block_t *out) {
    hubd_lock lk;
    if (!h || !h->connection || !out) return TBS_ST_ERROR;
    *out = h->connection->server_addr;
    return 0;
}

int hubd_get_server_protocol_version(hubd_handle_t *h) {
    hubd_lock lk;
    return h && h->connection ? h->connection->version : 0;
}

int hubd_get_port(const char *, struct sockaddr *addr) {
    hubd_lock lk;
    sysutl_sockaddr_set_port(addr, broker_port());
    return 0;
}

int hubd_call_raw(hubd_handle_t *h, uint32_t proc, ks_xdrproc_t xreq, void *req,
                  ks_xdrproc_t xrep, void *rep, const struct timeval *timeout) {
    hubd_lock lk;
    hubd_connection_t *c = h ? h->connection : nullptr;
    if (!c || !c->client) return KS_RPC_FAILED;
    auto *hdr = static_cast<hubd_hdr_req_t *>(req);
    hdr->uniquifier = c->uniquifier;
    hdr->sequence = c->sequence++;
    return ks_clnt_call(c->client, proc, xreq, req, xrep, rep, timeout ? *timeout : h->timeout);
}

tbs_status_t hubd_quiet_failure_status(int rs) {
    return rs == KS_RPC_TIMEDOUT      ? TBS_ST_TIMED_OUT
           : rs == KS_RPC_PROCUNAVAIL ? TBS_ST_INCOMPAT_VERSIONS
                                      : TBS_ST_ERROR;
}

void hubd_call_failed(hubd_handle_t *h, const char *what) {
    char text[128];
    std::snprintf(text, sizeof text, "%s call failed", what);
    if (ks_clnt_t *cl = hubd_get_rpc_clnt(h)) ks_clnt_perror(cl, text);
}

void hubd_cache_state(hubd_cache_state_t *out) {
    hubd_lock lk;
    *out = {};
    for (hubd_connection_t *b : g_buckets)
        for (hubd_connection_t *c = b; c; c = c->next) ++out->filed;
    out->idle = g_lru_len;
    out->idle_open = lru_open_count();
    out->timer = hubd_handle_cache_close_h != nullptr;
}

int hubd_cache_find(const char *host, int protocol, int cred_kind, int *has_client) {
    hubd_lock lk;
    for (hubd_connection_t *b : g_buckets)
        for (hubd_connection_t *c = b; c; c = c->next)
            if (ks::strcasecmp(c->host, host) == 0 && c->protocol == protocol &&
                c->cred_kind == cred_kind) {
                if (has_client) *has_client = c->client != nullptr;
                return 1;
            }
    return 0;
}
