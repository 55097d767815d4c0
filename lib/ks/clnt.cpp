// Client creation, binding to a port of the product's range, one-shot
// calls, metering callbacks, and the texts of RPC errors.
#include "lib/ks/clnt.h"

#include "include/ks_errno.h"
#include "lib/ks/clnt_int.h"
#include "lib/ks/ks_env.h"
#include "lib/ks/netconfig.h"
#include "lib/ks/rpcb_clnt.h"
#include "lib/ks/sysutl.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

void (*ks_clnt_slice_hook)(long usec) = nullptr;

namespace {

kvthread_key_t cerr_key, netid_key, call_key;
kvthread_once_t keys_once = KVTHREAD_ONCE_INIT;
kvthread_mutex_t create_lock = KVTHREAD_MUTEX_INITIALIZER;
ks_clnt_meter_t meter_tcp, meter_udp;

struct call_cache {
    bool valid;
    ks_clnt_t *client;
    pid_t pid;
    uint32_t prog, vers;
    char host[64];
    char nettype[32];
};

void call_cache_free(void *p) {
    auto *c = static_cast<call_cache *>(p);
    if (c->client) ks_clnt_destroy(c->client);
    std::free(c);
}

// Key cleanups do not run for the thread that calls exit.
void free_exiting_thread() {
    for (kvthread_key_t k : {cerr_key, netid_key}) {
        std::free(kvthread_get_tls(k));
        kvthread_set_tls(k, nullptr);
    }
    if (void *c = kvthread_get_tls(call_key)) call_cache_free(c);
    kvthread_set_tls(call_key, nullptr);
}

void init_keys() {
    kvthread_key_create(&cerr_key, std::free);
    kvthread_key_create(&netid_key, std::free);
    kvthread_key_create(&call_key, call_cache_free);
    std::atexit(free_exiting_thread);
}

// Per-thread network ids of "tcp" and "udp".
struct netid_cache {
    bool filled;
    const ks_netconfig *tcp, *udp;
};

const ks_netconfig *netid_entry(bool tcp) {
    kvthread_once(&keys_once, init_keys);
    auto *c = static_cast<netid_cache *>(kvthread_get_tls(netid_key));
    if (!c) {
        c = static_cast<netid_cache *>(std::calloc(1, sizeof *c));
        if (!c) return nullptr;
        kvthread_set_tls(netid_key, c);
    }
    if (!c->filled) {
        void *h = ks_setnetconfig();
        while (const ks_netconfig *nc = ks_getnetconfig(h)) {
            if (std::strcmp(nc->nc_protofmly, "inet") != 0) continue;
            if (!c->tcp && std::strcmp(nc->nc_proto, "tcp") == 0) c->tcp = nc;
            if (!c->udp && std::strcmp(nc->nc_proto, "udp") == 0) c->udp = nc;
        }
        ks_endnetconfig(h);
        c->filled = true;
    }
    return tcp ? c->tcp : c->udp;
}

struct nettype_name {
    const char *name;
    int type;
};
constexpr nettype_name nettypes[] = {
    {"netpath", 1}, {"visible", 2}, {"circuit_v", 3}, {"datagram_v", 4},
    {"circuit_n", 5}, {"datagram_n", 6}, {"tcp", 7}, {"udp", 8},
};

int nettype_of(const char *name) {
    if (!name || !*name) return 1;
    for (const auto &n : nettypes)
        if (ks::strcasecmp(n.name, name) == 0) return n.type;
    return 0;
}

struct conf_walk {
    int type;
    void *handle;  // NETPATH walk or table walk
};

bool is_stream(const ks_netconfig *nc) {
    return nc->nc_semantics == KS_NC_TPI_COTS || nc->nc_semantics == KS_NC_TPI_COTS_ORD;
}
bool is_inet(const ks_netconfig *nc) {
    return std::strcmp(nc->nc_protofmly, "inet") == 0 || std::strcmp(nc->nc_protofmly, "inet6") == 0;
}

bool matches(int type, const ks_netconfig *nc) {
    bool visible = nc->nc_flag & 1;
    bool dg = nc->nc_semantics == KS_NC_TPI_CLTS;
    if (!dg && !is_stream(nc)) return false;
    switch (type) {
    case 1: return true;
    case 2: return visible;
    case 3: return visible && !dg;
    case 4: return visible && dg;
    case 5: return !dg;
    case 6: return dg;
    case 7: return !dg && is_inet(nc) && std::strcmp(nc->nc_proto, "tcp") == 0;
    case 8: return dg && is_inet(nc) && std::strcmp(nc->nc_proto, "udp") == 0;
    }
    return false;
}

bool netpath_type(int t) { return t == 1 || t == 5 || t == 6; }

void set_cloexec(int fd) { sysutl_set_cloexec_other(fd, 1); }

ks_clnt_t *call_meter(ks_clnt_meter_t *which, uint32_t prog, uint32_t vers, ks_clnt_t *cl,
                      bool even_null) {
    kvthread_mutex_lock(&create_lock);
    ks_clnt_meter_t m = *which;
    kvthread_mutex_unlock(&create_lock);
    if (m && (cl || even_null)) m(prog, vers, cl);
    return cl;
}

}  // namespace

// ---- shared helpers ----

ks_rpc_createerr_t *ks_rpc_get_createerr() {
    kvthread_once(&keys_once, init_keys);
    auto *e = static_cast<ks_rpc_createerr_t *>(kvthread_get_tls(cerr_key));
    if (!e) {
        e = static_cast<ks_rpc_createerr_t *>(std::calloc(1, sizeof *e));
        if (!e) {
            static thread_local ks_rpc_createerr_t fallback;
            return &fallback;
        }
        kvthread_set_tls(cerr_key, e);
    }
    return e;
}

void ks_clnt_set_createerr(int stat, int err) {
    ks_rpc_createerr_t *ce = ks_rpc_get_createerr();
    ce->cf_stat = stat;
    ce->cf_error = {};
    ce->cf_error.re_status = stat;
    ce->cf_error.ru.RE_errno = err;
}

bool ks_clnt_timeout_valid(const struct timeval &tv) {
    return tv.tv_sec >= -1 && tv.tv_sec <= 100000000 && tv.tv_usec >= -1 && tv.tv_usec <= 1000000;
}

int ks_clnt_slice_wait(ks_clnt_slicer *s, int fd) {
    for (;;) {
        if (!s->in_slice) {
            long usec;
            if (s->secs_done < s->wait.tv_sec) {
                usec = 1000000;
                s->slice_is_sec = true;
            } else if (!s->usec_done && s->wait.tv_usec > 0) {
                usec = s->wait.tv_usec;
                s->slice_is_sec = false;
            } else {
                return 0;
            }
            if (ks_clnt_slice_hook) ks_clnt_slice_hook(usec);
            clock_gettime(CLOCK_MONOTONIC, &s->slice_end);
            s->slice_end.tv_sec += usec / 1000000;
            s->slice_end.tv_nsec += (usec % 1000000) * 1000;
            if (s->slice_end.tv_nsec >= 1000000000) {
                s->slice_end.tv_sec++;
                s->slice_end.tv_nsec -= 1000000000;
            }
            s->in_slice = true;
        }
        timespec now, left;
        clock_gettime(CLOCK_MONOTONIC, &now);
        left.tv_sec = s->slice_end.tv_sec - now.tv_sec;
        left.tv_nsec = s->slice_end.tv_nsec - now.tv_nsec;
        if (left.tv_nsec < 0) {
            left.tv_sec--;
            left.tv_nsec += 1000000000;
        }
        if (left.tv_sec < 0) left = {0, 0};
        pollfd p = {fd, POLLIN, 0};
        int r = ppoll(&p, 1, &left, nullptr);
        if (r > 0) {
            if (p.revents & POLLNVAL) {
                errno = EBADF;
                return -1;
            }
            return 1;
        }
        if (r < 0) return -1;
        s->in_slice = false;
        if (s->slice_is_sec) {
            s->secs_done++;
        } else {
            s->usec_done = true;
        }
    }
}

int ks_clnt_sockerr() { return ks_wsa_from_host(errno); }

char *ks_clnt_strdup(const char *s) { return strdup(s ? s : ""); }

void ks_clnt_noabort(ks_clnt_t *) {}

int ks_clnt_locked_freeres(ks_clnt_t *cl, ks_xdrproc_t proc, void *res) {
    kvthread_mutex_lock(&cl->cl_mutex);
    int r = xdr_free(proc, res);
    kvthread_mutex_unlock(&cl->cl_mutex);
    return r;
}

void ks_clnt_free_ids(ks_clnt_t *cl) {
    std::free(cl->cl_netid);
    std::free(cl->cl_tp);
    cl->cl_netid = cl->cl_tp = nullptr;
}

void ks_clnt_set_ids(ks_clnt_t *cl, const ks_netconfig *nc) {
    ks_clnt_free_ids(cl);
    cl->cl_netid = ks_clnt_strdup(nc ? nc->nc_netid : "");
    cl->cl_tp = ks_clnt_strdup(nc ? nc->nc_device : "");
}

socklen_t ks_addr_size(int family) {
    if (family == AF_INET) return sizeof(sockaddr_in);
    if (family == AF_INET6) return sizeof(sockaddr_in6);
    return 1024;
}

int ks_nconf_family(const ks_netconfig *nc) {
    if (std::strcmp(nc->nc_protofmly, "inet") == 0) return AF_INET;
    if (std::strcmp(nc->nc_protofmly, "inet6") == 0) return AF_INET6;
    return -1;
}

int ks_nconf_socktype(const ks_netconfig *nc) {
    switch (nc->nc_semantics) {
    case KS_NC_TPI_CLTS: return SOCK_DGRAM;
    case KS_NC_TPI_COTS:
    case KS_NC_TPI_COTS_ORD: return SOCK_STREAM;
    case KS_NC_TPI_RAW: return SOCK_RAW;
    }
    return -1;
}

int ks_nconf_proto(const ks_netconfig *nc) {
    if (std::strcmp(nc->nc_proto, "tcp") == 0) return IPPROTO_TCP;
    if (std::strcmp(nc->nc_proto, "udp") == 0) return IPPROTO_UDP;
    return 0;
}

int ks_nconf_socket(const ks_netconfig *nc) {
    int fam = ks_nconf_family(nc), type = ks_nconf_socktype(nc);
    if (fam < 0 || type < 0) {
        errno = EAFNOSUPPORT;
        return -1;
    }
    return socket(fam, type, ks_nconf_proto(nc));
}

int ks_sock_info(int fd, ks_sockinfo *si) {
    socklen_t l = sizeof(int);
    if (getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &si->family, &l) != 0) return 0;
    l = sizeof(int);
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &si->type, &l) != 0) return 0;
    if (si->family != AF_INET && si->family != AF_INET6) return 0;
    if (si->type == SOCK_STREAM) {
        si->proto = IPPROTO_TCP;
    } else if (si->type == SOCK_DGRAM) {
        si->proto = IPPROTO_UDP;
    } else {
        return 0;
    }
    return 1;
}

uint32_t ks_transport_size(int proto, uint32_t size) {
    if (size) return size < 262144 ? size : 262144;
    if (proto == IPPROTO_TCP) return 8192;
    if (proto == IPPROTO_UDP) return 8800;
    return 9000;
}

const char *ks_netid_of(const ks_sockinfo &si) {
    bool v6 = si.family == AF_INET6;
    if (si.proto == IPPROTO_TCP) return v6 ? "tcp6" : "tcp";
    return v6 ? "udp6" : "udp";
}


char *ks_taddr2uaddr(const ks_netconfig *nc, const ks_netbuf *taddr) {
    if (!nc || !taddr || !taddr->buf) return nullptr;
    char host[INET6_ADDRSTRLEN];
    unsigned port;
    int fam = ks_nconf_family(nc);
    if (fam == AF_INET && taddr->len >= sizeof(sockaddr_in)) {
        auto *s = static_cast<const sockaddr_in *>(taddr->buf);
        if (!inet_ntop(AF_INET, &s->sin_addr, host, sizeof host)) return nullptr;
        port = ntohs(s->sin_port);
    } else if (fam == AF_INET6 && taddr->len >= sizeof(sockaddr_in6)) {
        auto *s = static_cast<const sockaddr_in6 *>(taddr->buf);
        if (!inet_ntop(AF_INET6, &s->sin6_addr, host, sizeof host)) return nullptr;
        port = ntohs(s->sin6_port);
    } else {
        return nullptr;
    }
    char out[INET6_ADDRSTRLEN + 16];
    std::snprintf(out, sizeof out, "%s.%u.%u", host, port >> 8, port & 0xff);
    return strdup(out);
}

ks_netbuf *ks_uaddr2taddr(const ks_netconfig *nc, const char *uaddr) {
    if (!nc || !uaddr || uaddr[0] == '/') return nullptr;
    std::string s(uaddr);
    size_t d2 = s.rfind('.');
    if (d2 == std::string::npos || d2 == 0) return nullptr;
    size_t d1 = s.rfind('.', d2 - 1);
    if (d1 == std::string::npos) return nullptr;
    char *end;
    unsigned long hi = std::strtoul(s.c_str() + d1 + 1, &end, 10);
    if (end != s.c_str() + d2 || hi > 255) return nullptr;
    unsigned long lo = std::strtoul(s.c_str() + d2 + 1, &end, 10);
    if (*end || lo > 255 || d2 + 1 == s.size()) return nullptr;
    std::string hostpart = s.substr(0, d1);
    auto *nb = static_cast<ks_netbuf *>(std::calloc(1, sizeof(ks_netbuf)));
    if (!nb) return nullptr;
    uint16_t port = htons(static_cast<uint16_t>(hi * 256 + lo));
    int fam = ks_nconf_family(nc);
    sockaddr_in s4{};
    sockaddr_in6 s6{};
    const void *src = nullptr;
    socklen_t len = 0;
    if (fam == AF_INET && inet_pton(AF_INET, hostpart.c_str(), &s4.sin_addr) == 1) {
        s4.sin_family = AF_INET;
        s4.sin_port = port;
        src = &s4;
        len = sizeof s4;
    } else if (fam == AF_INET6 && inet_pton(AF_INET6, hostpart.c_str(), &s6.sin6_addr) == 1) {
        s6.sin6_family = AF_INET6;
        s6.sin6_port = port;
        src = &s6;
        len = sizeof s6;
    }
    if (!src || !(nb->buf = std::malloc(len))) {
        std::free(nb);
        return nullptr;
    }
    std::memcpy(nb->buf, src, len);
    nb->len = nb->maxlen = len;
    return nb;
}

void ks_netbuf_delete(ks_netbuf *nb) {
    if (!nb) return;
    std::free(nb->buf);
    std::free(nb);
}

void ks_fixup_scope(ks_netbuf *client, const ks_netbuf *found) {
    if (!client || !found || client->len < sizeof(sockaddr_in6) || found->len < sizeof(sockaddr_in6))
        return;
    auto *c = static_cast<sockaddr_in6 *>(client->buf);
    auto *f = static_cast<const sockaddr_in6 *>(found->buf);
    if (c->sin6_family != AF_INET6 || f->sin6_family != AF_INET6) return;
    if ((IN6_IS_ADDR_LINKLOCAL(&c->sin6_addr) && IN6_IS_ADDR_LINKLOCAL(&f->sin6_addr)) ||
        (IN6_IS_ADDR_SITELOCAL(&c->sin6_addr) && IN6_IS_ADDR_SITELOCAL(&f->sin6_addr)))
        c->sin6_scope_id = f->sin6_scope_id;
}

void *ks_rpc_setconf(const char *nettype) {
    int t = nettype_of(nettype);
    if (!t) return nullptr;
    auto *w = new (std::nothrow) conf_walk{t, nullptr};
    if (!w) return nullptr;
    w->handle = netpath_type(t) ? ks_setnetpath() : ks_setnetconfig();
    if (!w->handle) {
        delete w;
        return nullptr;
    }
    return w;
}

const ks_netconfig *ks_rpc_getconf(void *handle) {
    auto *w = static_cast<conf_walk *>(handle);
    if (!w) return nullptr;
    for (;;) {
        const ks_netconfig *nc = netpath_type(w->type) ? ks_getnetpath(w->handle) : ks_getnetconfig(w->handle);
        if (!nc) return nullptr;
        if (matches(w->type, nc)) return nc;
    }
}

void ks_rpc_endconf(void *handle) {
    auto *w = static_cast<conf_walk *>(handle);
    if (!w) return;
    if (netpath_type(w->type)) {
        ks_endnetpath(w->handle);
    } else {
        ks_endnetconfig(w->handle);
    }
    delete w;
}

// ---- creation ----

ks_clnt_t *ks_clnt_tli_create(int fd, const ks_netconfig *nconf, const ks_netbuf *svcaddr,
                              uint32_t prog, uint32_t vers, uint32_t sendsz, uint32_t recvsz) {
    bool made = false;
    uint32_t sem;
    if (fd == -1) {
        if (!nconf) {
            ks_clnt_set_createerr(KS_RPC_UNKNOWNPROTO, 0);
            return nullptr;
        }
        fd = ks_nconf_socket(nconf);
        if (fd < 0) {
            ks_clnt_set_createerr(KS_RPC_SYSTEMERROR, ks_clnt_sockerr());
            return nullptr;
        }
        made = true;
        sem = nconf->nc_semantics;
        ks_bindresvport(fd, nullptr, nullptr);
    } else {
        ks_sockinfo si;
        int type = 0;
        socklen_t l = sizeof type;
        if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &l) != 0) {
            ks_clnt_set_createerr(KS_RPC_SYSTEMERROR, ks_clnt_sockerr());
            return nullptr;
        }
        if (type == SOCK_STREAM) {
            sem = KS_NC_TPI_COTS_ORD;
        } else if (type == SOCK_DGRAM) {
            sem = KS_NC_TPI_CLTS;
        } else if (type == SOCK_RAW) {
            sem = KS_NC_TPI_RAW;
        } else {
            ks_clnt_set_createerr(KS_RPC_UNKNOWNPROTO, 0);
            return nullptr;
        }
        (void)si;
    }
    int family = 0;
    socklen_t l = sizeof family;
    getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &family, &l);
    if (!svcaddr || !svcaddr->buf || svcaddr->len < sizeof(sa_family_t) ||
        static_cast<const sockaddr *>(svcaddr->buf)->sa_family != family) {
        if (made) close(fd);
        ks_clnt_set_createerr(KS_RPC_UNKNOWNHOST, 0);
        return nullptr;
    }
    ks_clnt_t *cl = nullptr;
    if (sem == KS_NC_TPI_CLTS) {
        cl = ks_clnt_dg_create(fd, svcaddr, prog, vers, sendsz, recvsz);
    } else if (sem == KS_NC_TPI_COTS_ORD || sem == KS_NC_TPI_COTS) {
        cl = ks_clnt_vc_create(fd, svcaddr, prog, vers, sendsz, recvsz);
    } else {
        ks_clnt_set_createerr(KS_RPC_SYSTEMERROR, 0);
    }
    if (!cl) {
        if (made) close(fd);
        return nullptr;
    }
    ks_clnt_set_ids(cl, nconf);
    if (made) {
        ks_clnt_control(cl, KS_CLSET_FD_CLOSE, nullptr);
        set_cloexec(fd);
    }
    return cl;
}

ks_clnt_t *ks_clnt_tp_create(const char *host, uint32_t prog, uint32_t vers,
                             const ks_netconfig *nconf) {
    if (!nconf) {
        ks_clnt_set_createerr(KS_RPC_UNKNOWNPROTO, 0);
        return nullptr;
    }
    ks_clnt_t *cl = nullptr;
    ks_netbuf *addr = ks_rpcb_findaddr(prog, vers, nconf, host, &cl);
    if (!addr) {
        if (cl) ks_clnt_destroy(cl);
        return nullptr;
    }
    if (cl) {
        if (ks_clnt_control(cl, KS_CLSET_SVC_ADDR, addr)) {
            if (!cl->cl_netid || !*cl->cl_netid) ks_clnt_set_ids(cl, nconf);
            ks_clnt_control(cl, KS_CLSET_PROG, &prog);
            ks_clnt_control(cl, KS_CLSET_VERS, &vers);
        } else {
            ks_clnt_destroy(cl);
            cl = nullptr;
        }
    }
    if (!cl) cl = ks_clnt_tli_create(-1, nconf, addr, prog, vers, 0, 0);
    ks_netbuf_delete(addr);
    return cl;
}

ks_clnt_t *ks_clnt_create(const char *host, uint32_t prog, uint32_t vers, const char *nettype) {
    void *h = ks_rpc_setconf(nettype);
    if (!h) {
        ks_clnt_set_createerr(KS_RPC_UNKNOWNPROTO, 0);
        return nullptr;
    }
    ks_rpc_createerr_t *ce = ks_rpc_get_createerr();
    ce->cf_stat = KS_RPC_SUCCESS;
    ks_rpc_createerr_t saved{};
    bool have_saved = false;
    ks_clnt_t *cl = nullptr;
    while (const ks_netconfig *nc = ks_rpc_getconf(h)) {
        cl = ks_clnt_tp_create(host, prog, vers, nc);
        if (cl) break;
        if (ce->cf_stat != KS_RPC_N2AXLATEFAILURE) {
            saved = *ce;
            have_saved = true;
        }
    }
    if (!cl) {
        if (ce->cf_stat == KS_RPC_SUCCESS) ks_clnt_set_createerr(KS_RPC_UNKNOWNPROTO, 0);
        else if (ce->cf_stat == KS_RPC_N2AXLATEFAILURE && have_saved) *ce = saved;
    }
    ks_rpc_endconf(h);
    return cl;
}

ks_clnt_t *ks_clnt_create_vers(const char *host, uint32_t prog, uint32_t *vers_out,
                               uint32_t vers_low, uint32_t vers_high, const char *nettype) {
    ks_clnt_t *cl = ks_clnt_create(host, prog, vers_high, nettype);
    if (!cl) return nullptr;
    timeval to = {10, 0};
    int st = ks_clnt_call(cl, 0, nullptr, nullptr, nullptr, nullptr, to);
    if (st == KS_RPC_SUCCESS) {
        *vers_out = vers_high;
        return cl;
    }
    ks_rpc_err_t e;
    ks_clnt_geterr(cl, &e);
    if (st == KS_RPC_PROGVERSMISMATCH) {
        uint32_t v = vers_high;
        if (e.ru.RE_vers.high < v) v = e.ru.RE_vers.high;
        uint32_t floor = vers_low > e.ru.RE_vers.low ? vers_low : e.ru.RE_vers.low;
        if (v >= floor) {
            ks_clnt_control(cl, KS_CLSET_VERS, &v);
            st = ks_clnt_call(cl, 0, nullptr, nullptr, nullptr, nullptr, to);
            if (st == KS_RPC_SUCCESS) {
                *vers_out = v;
                return cl;
            }
            ks_clnt_geterr(cl, &e);
        }
    }
    ks_rpc_createerr_t *ce = ks_rpc_get_createerr();
    ce->cf_stat = st;
    ce->cf_error = e;
    ks_clnt_destroy(cl);
    return nullptr;
}

namespace {

// Creation on an IPv4 socket address.
ks_clnt_t *create_v4(sockaddr_in *raddr, uint32_t prog, uint32_t vers, int *sockp,
                     uint32_t sendsz, uint32_t recvsz, bool tcp) {
    kvthread_mutex_lock(&create_lock);
    const ks_netconfig *nc = netid_entry(tcp);
    if (!nc) {
        kvthread_mutex_unlock(&create_lock);
        ks_clnt_set_createerr(KS_RPC_UNKNOWNPROTO, 0);
        return nullptr;
    }
    int fd = *sockp;
    bool made = false;
    if (fd == -1) {
        fd = ks_nconf_socket(nc);
        if (fd < 0) {
            kvthread_mutex_unlock(&create_lock);
            ks_clnt_set_createerr(KS_RPC_SYSTEMERROR, ks_clnt_sockerr());
            return nullptr;
        }
        made = true;
    }
    if (raddr->sin_port == 0) {
        kvthread_mutex_unlock(&create_lock);
        uint16_t port = ks_pmap_getport(raddr, prog, vers, tcp ? IPPROTO_TCP : IPPROTO_UDP);
        if (port == 0) {
            if (made) close(fd);
            return nullptr;
        }
        raddr->sin_port = htons(port);
        kvthread_mutex_lock(&create_lock);
    }
    if (made && tcp) {
        int attempts = 0;
        for (;;) {
            ks_bindresvport(fd, nullptr, nullptr);
            if (connect(fd, reinterpret_cast<sockaddr *>(raddr), sizeof *raddr) == 0) break;
            int err = errno;
            close(fd);
            if (err != EADDRINUSE || ++attempts >= 1024) {
                kvthread_mutex_unlock(&create_lock);
                errno = err;
                ks_clnt_set_createerr(KS_RPC_SYSTEMERROR, ks_clnt_sockerr());
                return nullptr;
            }
            fd = ks_nconf_socket(nc);
            if (fd < 0) {
                kvthread_mutex_unlock(&create_lock);
                ks_clnt_set_createerr(KS_RPC_SYSTEMERROR, ks_clnt_sockerr());
                return nullptr;
            }
        }
    } else {
        ks_bindresvport(fd, nullptr, reinterpret_cast<sockaddr *>(raddr));
    }
    ks_netbuf nb = {sizeof *raddr, sizeof *raddr, raddr};
    ks_clnt_t *cl = ks_clnt_tli_create(fd, nc, &nb, prog, vers, sendsz, recvsz);
    if (cl && made) {
        ks_clnt_control(cl, KS_CLSET_FD_CLOSE, nullptr);
        *sockp = fd;
    } else if (!cl && made) {
        close(fd);
    }
    kvthread_mutex_unlock(&create_lock);
    return cl;
}

ks_clnt_t *create_v6(sockaddr_in6 *raddr, uint32_t prog, uint32_t vers, int *sockp,
                     uint32_t sendsz, uint32_t recvsz, bool tcp) {
    if (raddr->sin6_port == 0) {
        ks_clnt_set_createerr(KS_RPC_SYSTEMERROR, KS_EINVAL);
        return nullptr;
    }
    int fd = *sockp;
    bool made = false;
    if (fd == -1) {
        fd = socket(AF_INET6, tcp ? SOCK_STREAM : SOCK_DGRAM, 0);
        if (fd < 0) {
            ks_clnt_set_createerr(KS_RPC_SYSTEMERROR, ks_clnt_sockerr());
            return nullptr;
        }
        made = true;
    }
    ks_bindresvport(fd, nullptr, nullptr);
    ks_netbuf nb = {sizeof *raddr, sizeof *raddr, raddr};
    ks_clnt_t *cl = tcp ? ks_clnt_vc_create(fd, &nb, prog, vers, sendsz, recvsz)
                        : ks_clnt_dg_create(fd, &nb, prog, vers, sendsz, recvsz);
    if (!cl) {
        if (made) close(fd);
        return nullptr;
    }
    ks_clnt_set_ids(cl, netid_entry(tcp));
    if (made) {
        ks_clnt_control(cl, KS_CLSET_FD_CLOSE, nullptr);
        set_cloexec(fd);
        *sockp = fd;
    }
    return cl;
}

}  // namespace

ks_clnt_t *ks_clnttcp_create(sockaddr_in *raddr, uint32_t prog, uint32_t vers, int *sockp,
                             uint32_t sendsz, uint32_t recvsz) {
    ks_clnt_t *cl = create_v4(raddr, prog, vers, sockp, sendsz, recvsz, true);
    return call_meter(&meter_tcp, prog, vers, cl, true);
}

ks_clnt_t *ks_clntudp_bufcreate(sockaddr_in *raddr, uint32_t prog, uint32_t vers,
                                struct timeval wait, int *sockp, uint32_t sendsz,
                                uint32_t recvsz) {
    ks_clnt_t *cl = create_v4(raddr, prog, vers, sockp, sendsz, recvsz, false);
    if (!cl) return nullptr;
    call_meter(&meter_udp, prog, vers, cl, false);
    ks_clnt_control(cl, KS_CLSET_RETRY_TIMEOUT, &wait);
    return cl;
}

ks_clnt_t *ks_clntudp_create(sockaddr_in *raddr, uint32_t prog, uint32_t vers,
                             struct timeval wait, int *sockp) {
    return ks_clntudp_bufcreate(raddr, prog, vers, wait, sockp, 8800, 8800);
}

ks_clnt_t *ks_clnttcp_create_sockaddr(sockaddr *raddr, uint32_t prog, uint32_t vers,
                                      int *sockp, uint32_t sendsz, uint32_t recvsz) {
    if (raddr->sa_family == AF_INET)
        return ks_clnttcp_create(reinterpret_cast<sockaddr_in *>(raddr), prog, vers, sockp, sendsz, recvsz);
    if (raddr->sa_family != AF_INET6) {
        ks_clnt_set_createerr(KS_RPC_UNKNOWNADDR, 0);
        return nullptr;
    }
    ks_clnt_t *cl = create_v6(reinterpret_cast<sockaddr_in6 *>(raddr), prog, vers, sockp, sendsz, recvsz, true);
    return call_meter(&meter_tcp, prog, vers, cl, false);
}

ks_clnt_t *ks_clntudp_create_sockaddr(sockaddr *raddr, uint32_t prog, uint32_t vers,
                                      struct timeval wait, int *sockp) {
    if (raddr->sa_family == AF_INET)
        return ks_clntudp_create(reinterpret_cast<sockaddr_in *>(raddr), prog, vers, wait, sockp);
    if (raddr->sa_family != AF_INET6) {
        ks_clnt_set_createerr(KS_RPC_UNKNOWNADDR, 0);
        return nullptr;
    }
    ks_clnt_t *cl = create_v6(reinterpret_cast<sockaddr_in6 *>(raddr), prog, vers, sockp, 8800, 8800, false);
    if (!cl) return nullptr;
    ks_clnt_control(cl, KS_CLSET_RETRY_TIMEOUT, &wait);
    return call_meter(&meter_udp, prog, vers, cl, false);
}

int ks_bindresvport_sa(int fd, sockaddr *sa, const sockaddr *peer) {
    sockaddr_storage ss{};
    int family, type = 0;
    socklen_t l;
    if (sa) {
        family = sa->sa_family;
    } else {
        l = sizeof family;
        if (getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &family, &l) != 0) return -1;
        ss.ss_family = static_cast<sa_family_t>(family);
        sa = reinterpret_cast<sockaddr *>(&ss);
    }
    l = sizeof type;
    getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &l);
    socklen_t len;
    if (family == AF_INET) {
        len = sizeof(sockaddr_in);
    } else if (family == AF_INET6) {
        len = sizeof(sockaddr_in6);
    } else {
        errno = EPFNOSUPPORT;
        return -1;
    }
    if (type == SOCK_DGRAM && peer && peer->sa_family == family) {
        if (family == AF_INET)
            reinterpret_cast<sockaddr_in *>(sa)->sin_addr = reinterpret_cast<const sockaddr_in *>(peer)->sin_addr;
        else
            reinterpret_cast<sockaddr_in6 *>(sa)->sin6_addr = reinterpret_cast<const sockaddr_in6 *>(peer)->sin6_addr;
    }
    int r = -1;
    for (int tries = 0; tries < 16384; tries++) {
        uint16_t port = htons(ks_bindresvport_next_port());
        if (family == AF_INET) reinterpret_cast<sockaddr_in *>(sa)->sin_port = port;
        else reinterpret_cast<sockaddr_in6 *>(sa)->sin6_port = port;
        r = bind(fd, sa, len);
        if (r == 0 || errno != EADDRINUSE) break;
    }
    return r;
}

int ks_bindresvport(int fd, sockaddr *sa, const sockaddr *peer) { return ks_bindresvport_sa(fd, sa, peer); }

uint16_t ks_pmap_getport(sockaddr_in *address, uint32_t prog, uint32_t vers, uint32_t proto) {
    uint16_t port = 0;
    int sock = -1;
    address->sin_port = htons(KS_PMAPPORT);
    ks_clnt_t *cl = ks_clntudp_bufcreate(address, KS_PMAPPROG, KS_PMAPVERS, {5, 0}, &sock, 400, 400);
    if (cl) {
        ks_pmap parms = {prog, vers, proto, 0};
        int st = ks_clnt_call(cl, 3, ks_xdrproc<xdr_ks_pmap>, &parms, ks_xdrproc<xdr_u_short>, &port, {60, 0});
        if (st != KS_RPC_SUCCESS) {
            ks_rpc_createerr_t *ce = ks_rpc_get_createerr();
            ce->cf_stat = KS_RPC_PMAPFAILURE;
            ks_clnt_geterr(cl, &ce->cf_error);
            port = 0;
        } else if (port == 0) {
            ks_clnt_set_createerr(KS_RPC_PROGNOTREGISTERED, 0);
        }
        ks_clnt_destroy(cl);
    }
    address->sin_port = 0;
    return port;
}

int ks_get_myaddress(sockaddr_in *addr) {
    std::memset(addr, 0, sizeof *addr);
    addr->sin_family = AF_INET;
    addr->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr->sin_port = htons(KS_PMAPPORT);
    return 0;
}

int ks_rpc_call(const char *host, uint32_t prog, uint32_t vers, uint32_t proc,
                ks_xdrproc_t inproc, void *in, ks_xdrproc_t outproc, void *out,
                const char *nettype) {
    kvthread_once(&keys_once, init_keys);
    auto *c = static_cast<call_cache *>(kvthread_get_tls(call_key));
    if (!c) {
        c = static_cast<call_cache *>(std::calloc(1, sizeof *c));
        if (!c) {
            ks_clnt_set_createerr(KS_RPC_SYSTEMERROR, ks_clnt_sockerr());
            return KS_RPC_SYSTEMERROR;
        }
        kvthread_set_tls(call_key, c);
    }
    if (!nettype || !*nettype) nettype = "netpath";
    if (!(c->valid && c->pid == getpid() && c->prog == prog && c->vers == vers &&
          std::strcmp(c->host, host) == 0 && std::strcmp(c->nettype, nettype) == 0)) {
        c->valid = false;
        if (c->client) ks_clnt_destroy(c->client);
        c->client = ks_clnt_create(host, prog, vers, nettype);
        c->pid = getpid();
        if (!c->client) return ks_rpc_get_createerr()->cf_stat;
        timeval rw = {5, 0};
        ks_clnt_control(c->client, KS_CLSET_RETRY_TIMEOUT, &rw);
        int fd;
        if (ks_clnt_control(c->client, KS_CLGET_FD, &fd)) set_cloexec(fd);
        c->prog = prog;
        c->vers = vers;
        if (std::strlen(host) < sizeof c->host && std::strlen(nettype) < sizeof c->nettype) {
            std::strcpy(c->host, host);
            std::strcpy(c->nettype, nettype);
            c->valid = true;
        }
    }
    int st = ks_clnt_call(c->client, proc, inproc, in, outproc, out, {25, 0});
    if (st != KS_RPC_SUCCESS) c->valid = false;
    return st;
}

int ks_callrpc(const char *host, uint32_t prog, uint32_t vers, uint32_t proc,
               ks_xdrproc_t inproc, void *in, ks_xdrproc_t outproc, void *out) {
    return ks_rpc_call(host, prog, vers, proc, inproc, in, outproc, out, "udp");
}

void ks_client_metering_enable(ks_clnt_meter_t tcp, ks_clnt_meter_t udp) {
    kvthread_mutex_lock(&create_lock);
    meter_tcp = tcp;
    meter_udp = udp;
    kvthread_mutex_unlock(&create_lock);
}

void ks_client_metering_disable() { ks_client_metering_enable(nullptr, nullptr); }

// ---- error texts ----

namespace {

constexpr const char *stat_texts[] = {
    "RPC: Success",
    "RPC: Can't encode arguments",
    "RPC: Can't decode result",
    "RPC: Unable to send",
    "RPC: Unable to receive",
    "RPC: Timed out",
    "RPC: Incompatible versions of RPC",
    "RPC: Authentication error",
    "RPC: Program unavailable",
    "RPC: Program/version mismatch",
    "RPC: Procedure unavailable",
    "RPC: Server can't decode arguments",
    "RPC: Remote system error",
    "RPC: Unknown host",
    "RPC: Port mapper failure",
    "RPC: Program not registered",
    "RPC: Failed (unspecified error)",
    "RPC: Unknown protocol",
};

constexpr const char *auth_texts[] = {
    "Authentication OK",
    "Invalid client credential",
    "Server ks_rejected credential",
    "Invalid client verifier",
    "Server ks_rejected verifier",
    "Client credential too weak",
    "Invalid server verifier",
    "Failed (unspecified error)",
};

// Appends a formatted text, cut at the buffer's end.
template <class... A>
void append(char *buf, uint32_t size, const char *fmt, A... args) {
    size_t used = std::strlen(buf);
    if (used + 1 >= size) return;
    std::snprintf(buf + used, size - used, fmt, args...);
}

void append_errno(char *buf, uint32_t size, const char *withtext, const char *without, int num) {
    size_t used = std::strlen(buf);
    if (used + 1 >= size) return;
    if (ks_clnt_errno_text(buf + used, static_cast<uint32_t>(size - used), withtext, num) <= 0) {
        buf[used] = '\0';
        append(buf, size, without, num);
    }
}

}  // namespace

const char *ks_clnt_sperrno(int stat) {
    if (stat >= 0 && stat < static_cast<int>(sizeof stat_texts / sizeof stat_texts[0]))
        return stat_texts[stat];
    return "RPC: (unknown error code)";
}

void ks_clnt_perrno(int stat) { std::fprintf(stderr, "%s\n", ks_clnt_sperrno(stat)); }

const char *ks_clnt_spcreateerror(const char *prefix) {
    ks_clnt_errbuf_t *b = ks_clnt_errbuf();
    if (!b) return nullptr;
    ks_rpc_createerr_t *ce = ks_rpc_get_createerr();
    b->buf[0] = '\0';
    append(b->buf, b->size, "%s: ", prefix ? prefix : "");
    append(b->buf, b->size, "%s", ks_clnt_sperrno(ce->cf_stat));
    if (ce->cf_stat == KS_RPC_SYSTEMERROR) {
        append(b->buf, b->size, " - ");
        append_errno(b->buf, b->size, "%s", "Error %d", ce->cf_error.ru.RE_errno);
    } else if (ce->cf_stat == KS_RPC_PMAPFAILURE) {
        append(b->buf, b->size, " - %s", ks_clnt_sperrno(ce->cf_error.re_status));
    }
    return b->buf;
}

void ks_clnt_pcreateerror(const char *prefix) {
    const char *t = ks_clnt_spcreateerror(prefix);
    if (t) std::fprintf(stderr, "%s\n", t);
}

const char *ks_clnt_sperror(ks_clnt_t *clnt, const char *prefix) {
    ks_clnt_errbuf_t *b = ks_clnt_errbuf();
    if (!b || !clnt) return nullptr;
    ks_rpc_err_t e;
    ks_clnt_geterr(clnt, &e);
    b->buf[0] = '\0';
    append(b->buf, b->size, "%s: ", prefix ? prefix : "");
    append(b->buf, b->size, "%s", ks_clnt_sperrno(e.re_status));
    switch (e.re_status) {
    case KS_RPC_CANTSEND:
    case KS_RPC_CANTRECV:
        append_errno(b->buf, b->size, "; errno = %s", "; error %d", e.ru.RE_errno);
        break;
    case KS_RPC_VERSMISMATCH:
    case KS_RPC_PROGVERSMISMATCH:
        append(b->buf, b->size, "; low version = %u, high version = %u", e.ru.RE_vers.low, e.ru.RE_vers.high);
        break;
    case KS_RPC_AUTHERROR:
        append(b->buf, b->size, "; why = ");
        if (e.ru.RE_why >= 0 && e.ru.RE_why < 8)
            append(b->buf, b->size, "%s", auth_texts[e.ru.RE_why]);
        else
            append(b->buf, b->size, "(unknown authentication error - %d)", e.ru.RE_why);
        break;
    default:
        if (e.re_status > KS_RPC_UNKNOWNPROTO)
            append(b->buf, b->size, "; s1 = %u, s2 = %u", static_cast<unsigned>(e.ru.RE_lb.s1),
                   static_cast<unsigned>(e.ru.RE_lb.s2));
        break;
    }
    return b->buf;
}

void ks_clnt_perror(ks_clnt_t *clnt, const char *prefix) {
    const char *t = ks_clnt_sperror(clnt, prefix);
    if (t) std::fprintf(stderr, "%s\n", t);
}
