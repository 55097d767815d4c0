// Client of the port mapper and rpcbind: address lookups, registration,
// listings, indirect calls, time, and the cache of rpcbind addresses.
#include "lib/ks/rpcb_clnt.h"

#include "lib/ks/clnt_int.h"
#include "lib/ks/kvthread.h"
#include "lib/ks/netconfig.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Asks a host's port mapper or rpcbind where a program listens, and carries out the other rpcbind
// requests. Most public calls get a client from ks_rpcb_getclnthandle, or from ks_rpcb_local for
// this machine, make one ks_clnt_call with an XDR routine from this file, store any failure in the
// create-error record and destroy the client. ks_rpcb_findaddr does the longest work: it tries the
// old port mapper protocol first for inet and then falls back through rpcbind versions. Clients
// are made afresh each time; only the server's address is shared, in a small cache under
// cache_lock.
constexpr timeval tottimeout = {60, 0};
// A put at this size drops the entry at the back, the oldest one, before the new one goes in
// front.
constexpr size_t CACHE_SIZE = 6;
// GETADDR and the port mapper's GETPORT share number 3; the version set on the client decides
// which of the two a call means.
enum {
    RPCBPROC_SET = 1,
    RPCBPROC_UNSET = 2,
    RPCBPROC_GETADDR = 3,
    RPCBPROC_DUMP = 4,
    RPCBPROC_CALLIT = 5,
    RPCBPROC_GETTIME = 6,
    RPCBPROC_UADDR2TADDR = 7,
    RPCBPROC_TADDR2UADDR = 8,
    RPCBPROC_GETADDRLIST = 11,
    PMAPPROC_GETPORT = 3,
};

// host and netid are the key. addr holds the raw socket address, uaddr its text form, which is
// empty when none could be made or none was given.
struct cache_entry {
    std::string host, netid;
    std::vector<char> addr;
    std::string uaddr;
};
kvthread_rwlock_t cache_lock = KVTHREAD_RWLOCK_INITIALIZER(0);
std::list<cache_entry> cache;  // newest first

// Holds the cache lock for reading or writing for one scope.
struct cache_guard {
    explicit cache_guard(bool write) {
        if (write) kvthread_rwlock_wrlock(&cache_lock);
        else kvthread_rwlock_rdlock(&cache_lock);
    }
    ~cache_guard() { kvthread_rwlock_unlock(&cache_lock); }
    cache_guard(const cache_guard &) = delete;
    cache_guard &operator=(const cache_guard &) = delete;
};

// Guards the three values below, which hold the transport and loopback address chosen for talking
// to this machine's rpcbind.
std::mutex local_lock;
bool local_chosen;
const ks_netconfig *local_nconf;
const char *local_host;

// The two answers that mean the server lacks this program version, so an older one is worth a try.
// Other failures end the attempt.
bool is_vers_retry(int st) { return st == KS_RPC_PROGUNAVAIL || st == KS_RPC_PROGVERSMISMATCH; }

ks_netbuf *netbuf_copy(const void *buf, uint32_t len) {
    auto *nb = static_cast<ks_netbuf *>(std::calloc(1, sizeof(ks_netbuf)));
    if (!nb) return nullptr;
    // malloc(0) may return null, which would look like a lack of memory; an empty address
    // therefore still gets one byte.
    nb->buf = std::malloc(len ? len : 1);
    if (!nb->buf) {
        std::free(nb);
        return nullptr;
    }
    std::memcpy(nb->buf, buf, len);
    nb->len = nb->maxlen = len;
    return nb;
}

// The name sent as owner of a registration. The reentrant lookup keeps threads from sharing a
// static record; a user without an entry yields an empty name.
std::string login_name() {
    passwd pw, *res = nullptr;
    char buf[1024];
    if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &res) == 0 && res) return pw.pw_name;
    return "";
}

// Reads the error detail out of the client, so it has to run before ks_clnt_destroy.
void set_call_error(ks_clnt_t *cl, int stat) {
    ks_rpc_createerr_t *ce = ks_rpc_get_createerr();
    ce->cf_stat = stat;
    ks_clnt_geterr(cl, &ce->cf_error);
}

// Without a host the local rpcbind is asked and nconf plays no part in choosing the transport.
ks_clnt_t *pick_client(const char *host, const ks_netconfig *nconf) {
    return host ? ks_rpcb_getclnthandle(host, nconf, nullptr) : ks_rpcb_local();
}

}  // namespace

// ---- wire records ----

int xdr_ks_pmap(ks_xdr_t *x, ks_pmap *p) {
    return xdr_u_int32_t(x, &p->pm_prog) && xdr_u_int32_t(x, &p->pm_vers) &&
           xdr_u_int32_t(x, &p->pm_prot) && xdr_u_int32_t(x, &p->pm_port);
}

int xdr_ks_rpcb(ks_xdr_t *x, ks_rpcb *p) {
    return xdr_u_int32_t(x, &p->r_prog) && xdr_u_int32_t(x, &p->r_vers) &&
           xdr_wrapstring(x, &p->r_netid) && xdr_wrapstring(x, &p->r_addr) &&
           xdr_wrapstring(x, &p->r_owner);
}

namespace {

// A chain of records, each preceded by a "one more follows" boolean.
template <class T, class F>
int xdr_chain(ks_xdr_t *x, T **rp, T *T::*next, F item) {
    // Walks in a loop, so a long list costs no stack.
    if (x->op == XDR_FREE) {
        while (*rp) {
            // The link is read before its record is freed.
            T *n = (*rp)->*next;
            item(x, *rp);
            std::free(*rp);
            *rp = n;
        }
        return 1;
    }
    T **pos = rp;
    for (;;) {
        // When encoding, this says whether a record follows; when decoding, xdr_bool overwrites it
        // with the sender's answer.
        int32_t more = *pos != nullptr;
        if (!xdr_bool(x, &more)) return 0;
        if (!more) {
            if (x->op == XDR_DECODE) *pos = nullptr;
            return 1;
        }
        if (x->op == XDR_DECODE) {
            *pos = static_cast<T *>(std::calloc(1, sizeof(T)));
            // The zeroed record matters: null strings make xdr_wrapstring allocate, and a null
            // link ends the chain, so a list cut short by a failure can still be released with
            // XDR_FREE.
            if (!*pos) return 0;
        }
        if (!item(x, *pos)) return 0;
        pos = &((*pos)->*next);
    }
}

}  // namespace

int xdr_ks_rpcblist_ptr(ks_xdr_t *x, ks_rpcblist **rp) {
    return xdr_chain(x, rp, &ks_rpcblist::rpcb_next,
                     [](ks_xdr_t *xs, ks_rpcblist *e) { return xdr_ks_rpcb(xs, &e->rpcb_map); });
}

int xdr_ks_rpcb_entry_list_ptr(ks_xdr_t *x, ks_rpcb_entry_list **rp) {
    return xdr_chain(x, rp, &ks_rpcb_entry_list::rpcb_entry_next, [](ks_xdr_t *xs, ks_rpcb_entry_list *e) {
        ks_rpcb_entry *m = &e->rpcb_entry_map;
        return xdr_wrapstring(xs, &m->r_maddr) && xdr_wrapstring(xs, &m->r_nc_netid) &&
               xdr_u_int32_t(xs, &m->r_nc_semantics) && xdr_wrapstring(xs, &m->r_nc_protofmly) &&
               xdr_wrapstring(xs, &m->r_nc_proto);
    });
}

namespace {

// Encoded bytes an indirect call carries: their length, then the bytes.
// They are encoded aside first, since a record stream cannot go back to
// fill in the length.
int encode_counted(ks_xdr_t *x, ks_xdrproc_t proc, void *obj) {
    ks_xdr_t tmp;
    if (xdrstg_create(&tmp, 512, XDR_ENCODE) != 0) return 0;
    // A null routine stands for no arguments: the length goes out as 0 and no bytes follow.
    int ok = !proc || proc(&tmp, obj, ~0u);
    uint32_t len = xdr_getpos(&tmp);
    ok = ok && xdr_u_int32_t(x, &len) && (len == 0 || x->ops->putbytes(x, tmp.base, len));
    xdrstg_destroy(&tmp);
    return ok;
}

// No reply of a client can hold more: the largest transport buffer.
constexpr uint32_t COUNTED_MAX = 262144;

// Decodes counted bytes with the routine, which sees only those bytes.  The
// length is checked against what the stream can still supply before
// anything is allocated; the bytes are decoded in place where the stream
// holds them.
int decode_counted(ks_xdr_t *x, uint32_t *lenp, ks_xdrproc_t proc, void *obj) {
    uint32_t len = 0;
    if (!xdr_u_int32_t(x, &len)) return 0;
    // Computed in 64 bits and then cut: 5 gives 8, while 0xFFFFFFFF gives 0. That 0 would pass the
    // supply test, so the next line also tests len itself.
    uint32_t padded = static_cast<uint32_t>((static_cast<uint64_t>(len) + 3) & ~uint64_t{3});
    if (len > COUNTED_MAX || (x->ops->supply && x->ops->supply(x) < padded)) return 0;
    *lenp = len;
    char *owned = nullptr;
    // Asks for the padded size, so the stream ends up behind the padding and the next item is read
    // from the right place.
    char *bytes = padded ? xdr_inline(x, padded) : nullptr;
    if (padded && !bytes) {
        owned = static_cast<char *>(std::malloc(padded));
        if (!owned) {
            std::fprintf(stderr, "xdr_bytes: out of memory\n");
            return 0;
        }
        // The stream could not lend the bytes in one piece, for instance because they span
        // fragments, so they are gathered in a buffer of our own.
        if (!x->ops->getbytes(x, owned, padded)) {
            std::free(owned);
            return 0;
        }
        bytes = owned;
    }
    ks_xdr_t in;
    // Bounded by len, not by padded: the routine can neither read the padding nor run on into the
    // rest of the message.
    xdrmem_create(&in, bytes, len, XDR_DECODE);
    int ok = !proc || proc(&in, obj, ~0u);
    xdr_destroy(&in);
    // owned is null when the bytes were used in place, and free ignores null.
    std::free(owned);
    return ok;
}

}  // namespace

// The three numbers and then the counted arguments. Under XDR_FREE there is no count to handle, so
// the arguments' own routine runs directly on args_ptr.
int xdr_ks_rpcb_rmtcallargs(ks_xdr_t *x, ks_rpcb_rmtcallargs *p) {
    if (!xdr_u_int32_t(x, &p->prog) || !xdr_u_int32_t(x, &p->vers) || !xdr_u_int32_t(x, &p->proc))
        return 0;
    if (x->op == XDR_ENCODE) return encode_counted(x, p->xdr_args, p->args_ptr);
    // The count is needed just for decoding here; the argument record has no place for it, unlike
    // results_len in the reply.
    uint32_t len = 0;
    if (x->op == XDR_DECODE) return decode_counted(x, &len, p->xdr_args, p->args_ptr);
    return !p->xdr_args || p->xdr_args(x, p->args_ptr, ~0u);
}

// The answering server's address comes before the results. When decoding into a null addr the
// string is allocated, and it stays with the caller, as in ks_rpcb_rmtcall, which frees it.
int xdr_ks_rpcb_rmtcallres(ks_xdr_t *x, ks_rpcb_rmtcallres *p) {
    if (!xdr_wrapstring(x, &p->addr)) return 0;
    if (x->op == XDR_ENCODE) return encode_counted(x, p->xdr_res, p->results_ptr);
    if (x->op == XDR_DECODE) return decode_counted(x, &p->results_len, p->xdr_res, p->results_ptr);
    return !p->xdr_res || p->xdr_res(x, p->results_ptr, ~0u);
}

namespace {

// Largest socket address a transport address may hold (the "other
// families" size of the address rule).
constexpr uint32_t TADDR_MAX = 1024;

}  // namespace

// On the wire: a maximum, then a counted run of bytes. Encoding and freeing leave the run to
// xdr_bytes; decoding does it by hand to choose its own limit.
int xdr_ks_netbuf(ks_xdr_t *x, ks_netbuf *nb) {
    uint32_t maxlen = nb->maxlen;
    if (!xdr_u_int32_t(x, &maxlen)) return 0;
    char *b = static_cast<char *>(nb->buf);
    if (x->op != XDR_DECODE) {
        int ok = xdr_bytes(x, &b, &nb->len, nb->maxlen);
        nb->buf = b;
        return ok;
    }
    // The sender's maximum does not size our buffer: a caller's buffer
    // holds its own maximum, a new one at most TADDR_MAX.
    uint32_t cap = maxlen < TADDR_MAX ? maxlen : TADDR_MAX;
    if (b) {
        // With a sender's maximum of 4096, a caller's buffer of 128 gives a cap of 128, and no
        // buffer gives 1024. A sender's maximum of 16 gives 16 in both cases.
        if (nb->maxlen < cap) cap = nb->maxlen;
    } else if (cap) {
        b = static_cast<char *>(std::calloc(cap, 1));
        if (!b) {
            std::fprintf(stderr, "xdr_bytes: out of memory\n");
            return 0;
        }
        nb->buf = b;
        // Records what was really allocated, so a later decode into the same netbuf is held to
        // that size.
        nb->maxlen = cap;
    }
    uint32_t len = 0;
    // The count is tested before the copy; a refused address leaves len at 0, so no stale length
    // is left beside the buffer.
    if (!xdr_u_int32_t(x, &len) || len > cap) {
        nb->len = 0;
        return 0;
    }
    nb->len = len;
    return xdr_opaque(x, b, len);
}

// ---- the address cache and clients of rpcbind ----

int ks_rpcb_cache_count() {
    cache_guard g(false);
    return static_cast<int>(cache.size());
}

// A null addr accepts whichever address is cached for the pair; otherwise length and bytes must
// match. Host names are compared as text, so a name and its numeric address count as different
// hosts.
bool ks_rpcb_cache_has(const char *host, const char *netid, const ks_netbuf *addr) {
    cache_guard g(false);
    for (const auto &e : cache)
        if (e.host == host && e.netid == netid &&
            (!addr || (e.addr.size() == addr->len && std::memcmp(e.addr.data(), addr->buf, addr->len) == 0)))
            return true;
    return false;
}

// Copies the address bytes, so the caller keeps its buffer. An older entry for the same pair is
// left in place, but lookups start at the front and meet the new one first.
void ks_rpcb_cache_put(const char *host, const char *netid, const ks_netbuf *addr) {
    const char *b = static_cast<const char *>(addr->buf);
    cache_guard g(true);
    if (cache.size() >= CACHE_SIZE) cache.pop_back();
    cache.push_front({host, netid, std::vector<char>(b, b + addr->len), ""});
}

void ks_rpcb_cache_clear() {
    cache_guard g(true);
    cache.clear();
}

// Returns a client of rpcbind on the host, from the cached address if one still works, else by
// resolving the name and caching the first address that answers to client creation. The caller
// destroys the client and frees the string put into targaddr. On failure it returns null with the
// create-error record set and targaddr unwritten.
ks_clnt_t *ks_rpcb_getclnthandle(const char *host, const ks_netconfig *nconf, char **targaddr) {
    if (!host || !nconf) {
        ks_clnt_set_createerr(KS_RPC_UNKNOWNPROTO, 0);
        return nullptr;
    }
    // A copy rather than a reference, because the entry may vanish once the read lock is released.
    std::vector<char> failed;  // the cached address that no longer works
    bool tried = false;
    {
        // The lock is held through the client's creation because nb points straight at the entry's
        // bytes.
        cache_guard g(false);
        for (auto &e : cache) {
            if (e.host != host || e.netid != nconf->nc_netid) continue;
            ks_netbuf nb = {static_cast<uint32_t>(e.addr.size()), static_cast<uint32_t>(e.addr.size()), e.addr.data()};
            ks_clnt_t *cl = ks_clnt_tli_create(-1, nconf, &nb, KS_PMAPPROG, KS_RPCBVERS4, 0, 0);
            if (cl) {
                if (targaddr) *targaddr = strdup(e.uaddr.c_str());
                return cl;
            }
            failed = e.addr;
            tried = true;
            // Only the newest entry for the pair is tried; after that the name is resolved again.
            break;
        }
    }
    if (tried) {
        // Only that entry goes: another thread may have cached a new one.
        cache_guard g(true);
        // The read lock cannot be turned into a write lock, so the list may have changed in
        // between. Matching on the address as well finds the entry that failed, if it is still
        // there.
        for (auto it = cache.begin(); it != cache.end(); ++it)
            if (it->host == host && it->netid == nconf->nc_netid && it->addr == failed) {
                cache.erase(it);
                break;
            }
    }
    int fam = ks_nconf_family(nconf), type = ks_nconf_socktype(nconf), proto = ks_nconf_proto(nconf);
    if (fam < 0 || type < 0) {
        ks_clnt_set_createerr(KS_RPC_UNKNOWNPROTO, 0);
        return nullptr;
    }
    addrinfo hints{}, *res = nullptr;
    hints.ai_family = fam;
    hints.ai_socktype = type;
    hints.ai_protocol = proto;
    int r = getaddrinfo(host, "sunrpc", &hints, &res);
    // The service name needs an entry in the services database; without one the port mapper's
    // number is given directly.
    if (r == EAI_SERVICE) r = getaddrinfo(host, "111", &hints, &res);
    if (r != 0 || !res) {
        ks_clnt_set_createerr(KS_RPC_UNKNOWNHOST, 0);
        return nullptr;
    }
    ks_clnt_t *cl = nullptr;
    // Addresses are tried in the resolver's order until one yields a client; for a stream
    // transport that can mean passing over unreachable ones.
    for (addrinfo *a = res; a && !cl; a = a->ai_next) {
        ks_netbuf nb = {static_cast<uint32_t>(a->ai_addrlen), static_cast<uint32_t>(a->ai_addrlen), a->ai_addr};
        cl = ks_clnt_tli_create(-1, nconf, &nb, KS_PMAPPROG, KS_RPCBVERS4, 0, 0);
        if (!cl) continue;
        char *ua = ks_taddr2uaddr(nconf, &nb);
        // The caller gets its own copy, since ua is freed below; it is null when the address has
        // no text form.
        if (targaddr) *targaddr = ua ? strdup(ua) : nullptr;
        {
            // The bytes are copied into the cache, so the entry outlives freeaddrinfo.
            const char *ab = reinterpret_cast<const char *>(a->ai_addr);
            cache_guard g(true);
            if (cache.size() >= CACHE_SIZE) cache.pop_back();
            cache.push_front({host, nconf->nc_netid, std::vector<char>(ab, ab + a->ai_addrlen), ua ? ua : ""});
        }
        std::free(ua);
    }
    freeaddrinfo(res);
    return cl;
}

ks_clnt_t *ks_rpcb_local() {
    {
        std::lock_guard<std::mutex> g(local_lock);
        // The choice is made once. If the netconfig database cannot be opened the flag stays
        // unset, so the next call tries again.
        if (!local_chosen) {
            void *h = ks_setnetconfig();
            if (!h) {
                std::fprintf(stderr, "rpc: failed to open /etc/netconfig\n");
                ks_clnt_set_createerr(KS_RPC_UNKNOWNPROTO, 0);
                return nullptr;
            }
            // The loop has no early exit, so the last usable connection-oriented entry in the
            // database is the one kept.
            while (const ks_netconfig *nc = ks_getnetconfig(h)) {
                int fam = ks_nconf_family(nc);
                if (fam < 0 || (nc->nc_semantics != KS_NC_TPI_COTS && nc->nc_semantics != KS_NC_TPI_COTS_ORD))
                    continue;
                // A trial socket shows whether the kernel supports the family at all, for example
                // on a machine without IPv6; it is closed at once.
                int fd = ks_nconf_socket(nc);
                if (fd < 0) continue;
                close(fd);
                local_nconf = nc;
                local_host = fam == AF_INET ? "127.0.0.1" : "::1";
            }
            ks_endnetconfig(h);
            // Set even when no entry was usable: later calls then fail at the test below without
            // another scan.
            local_chosen = true;
        }
        if (!local_nconf) {
            ks_clnt_set_createerr(KS_RPC_UNKNOWNPROTO, 0);
            return nullptr;
        }
    }
    // Outside the scope of local_lock, so a slow connection does not hold up other threads that
    // need the chosen values.
    return ks_rpcb_getclnthandle(local_host, local_nconf, nullptr);
}

// Finds a program's address in up to three stages: the port mapper's GETPORT for inet, rpcbind's
// address list for a connection-oriented inet transport, then GETADDR with falling versions. Each
// stage passes on to the next when the server lacks the version or, for the list, has no matching
// entry. The caller owns the address returned and, if clpp is set, a client stored there.
ks_netbuf *ks_rpcb_findaddr(uint32_t prog, uint32_t vers, const ks_netconfig *nconf,
                            const char *host, ks_clnt_t **clpp) {
    if (!nconf) {
        ks_clnt_set_createerr(KS_RPC_UNKNOWNPROTO, 0);
        return nullptr;
    }
    bool tcp = std::strcmp(nconf->nc_proto, "tcp") == 0;
    bool connless = nconf->nc_semantics == KS_NC_TPI_CLTS;
    ks_clnt_t *client = nullptr;
    ks_netbuf *address = nullptr;
    uint32_t start_vers = KS_RPCBVERS4;
    // The single way out once a client may exist. The client survives only for a connectionless
    // transport, a caller who wants it and an address found; otherwise it is destroyed and *clpp
    // becomes null.
    auto finish = [&](ks_netbuf *result) {
        if (client && !(connless && clpp && result)) {
            ks_clnt_destroy(client);
            client = nullptr;
        }
        if (clpp) *clpp = client;
        return result;
    };
    if (std::strcmp(nconf->nc_protofmly, "inet") == 0) {
        // The port of a TCP service is also asked for over UDP, which spares a connection for one
        // small question.
        const ks_netconfig *udp = tcp ? ks_getnetconfigent("udp") : nconf;
        client = ks_rpcb_getclnthandle(host, udp, nullptr);
        if (!client) return finish(nullptr);
        uint32_t v = KS_PMAPVERS;
        ks_clnt_control(client, KS_CLSET_VERS, &v);
        // The port mapper wants the IP protocol number of the service, 6 for TCP and 17 for UDP,
        // not that of the transport used for asking.
        ks_pmap parms = {prog, vers, tcp ? 6u : 17u, 0};
        uint16_t port = 0;
        int st = ks_clnt_call(client, PMAPPROC_GETPORT, ks_xdrproc<xdr_ks_pmap>, &parms,
                              ks_xdrproc<xdr_u_short>, &port, tottimeout);
        if (st == KS_RPC_SUCCESS) {
            // GETPORT has no error reply for an unknown program; it answers port 0.
            if (port == 0) {
                ks_clnt_set_createerr(KS_RPC_PROGNOTREGISTERED, 0);
                return finish(nullptr);
            }
            ks_netbuf svc{};
            // The service runs on the host that was just asked, so the client's server address is
            // reused and only its port is replaced.
            ks_clnt_control(client, KS_CLGET_SVC_ADDR, &svc);
            address = netbuf_copy(svc.buf, svc.len);
            if (!address) {
                ks_clnt_set_createerr(KS_RPC_SYSTEMERROR, 0);
                return finish(nullptr);
            }
            uint16_t np = htons(port);
            // The port field follows the two-byte family in an IPv4 socket address. Port 2049 is
            // 0x0801 and is stored as bytes 08 01.
            std::memcpy(static_cast<char *>(address->buf) + 2, &np, 2);
            return finish(address);
        }
        // A server without this version is asked as rpcbind below; anything else, such as a
        // timeout, would fail there too and ends the search.
        if (!is_vers_retry(st)) {
            set_call_error(client, KS_RPC_PMAPFAILURE);
            return finish(nullptr);
        }
    }
    ks_rpcb parms = {prog, vers, const_cast<char *>(nconf->nc_netid), const_cast<char *>(""),
                     const_cast<char *>("")};
    char *ua = nullptr;
    // A client left at this point comes from the inet branch; for a connectionless transport the
    // same client goes straight on to GETADDR.
    if (client && !connless) {
        // Address list over the datagram client of the port-mapper step.
        uint32_t v = KS_RPCBVERS4;
        ks_clnt_control(client, KS_CLSET_VERS, &v);
        ks_rpcb_entry_list *list = nullptr;
        int st = ks_clnt_call(client, RPCBPROC_GETADDRLIST, ks_xdrproc<xdr_ks_rpcb>, &parms,
                              ks_xdrproc<xdr_ks_rpcb_entry_list_ptr>, &list, tottimeout);
        if (st == KS_RPC_SUCCESS) {
            for (ks_rpcb_entry_list *e = list; e; e = e->rpcb_entry_next) {
                ks_rpcb_entry *m = &e->rpcb_entry_map;
                // The list covers the program on several transports. Semantics, protocol and
                // family must all agree with nconf, and an empty address is passed over.
                if (m->r_nc_semantics == nconf->nc_semantics && m->r_nc_proto &&
                    std::strcmp(m->r_nc_proto, nconf->nc_proto) == 0 && m->r_nc_protofmly &&
                    std::strcmp(m->r_nc_protofmly, nconf->nc_protofmly) == 0 && m->r_maddr &&
                    *m->r_maddr) {
                    address = ks_uaddr2taddr(nconf, m->r_maddr);
                    break;
                }
            }
            // Freed after the conversion, which reads its text from the list, and on the path
            // without a match as well.
            xdr_free(ks_xdrproc<xdr_ks_rpcb_entry_list_ptr>, &list);
            if (address) {
                ks_netbuf svc{};
                ks_clnt_control(client, KS_CLGET_SVC_ADDR, &svc);
                // Hands over the server's own address along with the result, which a link-local
                // address needs for its scope.
                ks_fixup_scope(address, &svc);
                return finish(address);
            }
        } else if (is_vers_retry(st)) {
            // The server lacks the newest version, so the loop below begins at the lower one
            // instead of asking in vain.
            start_vers = KS_RPCBVERS;
        } else {
            set_call_error(client, KS_RPC_PMAPFAILURE);
            return finish(nullptr);
        }
    }
    if (client && !connless) {
        // This client speaks UDP, while GETADDR is to be asked over the transport that nconf
        // names.
        ks_clnt_destroy(client);
        client = nullptr;
    }
    if (!client) {
        client = ks_rpcb_getclnthandle(host, nconf, &ua);
        if (!client) return finish(nullptr);
    }
    parms.r_addr = ua ? ua : const_cast<char *>("");
    // Goes downward because newer versions are preferred; the address list's outcome may already
    // have lowered the start.
    for (uint32_t v = start_vers; v >= KS_RPCBVERS; v--) {
        ks_clnt_control(client, KS_CLSET_VERS, &v);
        char *uaddr = nullptr;
        int st = ks_clnt_call(client, RPCBPROC_GETADDR, ks_xdrproc<xdr_ks_rpcb>, &parms,
                              ks_xdrproc<xdr_wrapstring>, &uaddr, tottimeout);
        if (st == KS_RPC_SUCCESS) {
            // A missing registration comes back as a successful call with an empty address.
            if (!uaddr || !*uaddr) {
                ks_clnt_set_createerr(KS_RPC_PROGNOTREGISTERED, 0);
            } else if (!(address = ks_uaddr2taddr(nconf, uaddr))) {
                ks_clnt_set_createerr(KS_RPC_N2AXLATEFAILURE, 0);
            } else {
                ks_netbuf svc{};
                ks_clnt_control(client, KS_CLGET_SVC_ADDR, &svc);
                ks_fixup_scope(address, &svc);
            }
            xdr_free(ks_xdrproc<xdr_wrapstring>, &uaddr);
            break;
        }
        if (st == KS_RPC_PROGVERSMISMATCH) {
            ks_rpc_err_t e;
            ks_clnt_geterr(client, &e);
            if (e.ru.RE_vers.low > KS_RPCBVERS4) break;
        } else if (st != KS_RPC_PROGUNAVAIL) {
            set_call_error(client, st);
            break;
        }
        // Reached when the lowest version is refused as well: with nothing left to ask, the
        // program counts as not registered.
        if (v == KS_RPCBVERS) ks_clnt_set_createerr(KS_RPC_PROGNOTREGISTERED, 0);
    }
    // parms.r_addr points at this string, so it can go only after the last call.
    std::free(ua);
    return finish(address);
}

// ---- public calls ----

int ks_rpcb_set(uint32_t prog, uint32_t vers, const ks_netconfig *nconf, const ks_netbuf *address) {
    if (!nconf) {
        ks_clnt_set_createerr(KS_RPC_UNKNOWNPROTO, 0);
        return 0;
    }
    if (!address) {
        ks_clnt_set_createerr(KS_RPC_UNKNOWNADDR, 0);
        return 0;
    }
    ks_clnt_t *cl = ks_rpcb_local();
    if (!cl) return 0;
    char *ua = ks_taddr2uaddr(nconf, address);
    if (!ua) {
        ks_clnt_destroy(cl);
        ks_clnt_set_createerr(KS_RPC_N2AXLATEFAILURE, 0);
        return 0;
    }
    // parms points into this string, so it has to live until the call is done.
    std::string owner = login_name();
    ks_rpcb parms = {prog, vers, const_cast<char *>(nconf->nc_netid), ua, owner.data()};
    int32_t rslt = 0;
    int st = ks_clnt_call(cl, RPCBPROC_SET, ks_xdrproc<xdr_ks_rpcb>, &parms, ks_xdrproc<xdr_bool>, &rslt, tottimeout);
    if (st != KS_RPC_SUCCESS) {
        set_call_error(cl, st);
        rslt = 0;
    }
    std::free(ua);
    ks_clnt_destroy(cl);
    return rslt;
}

// The counterpart of ks_rpcb_set. Here nconf may be null, and no address is sent.
int ks_rpcb_unset(uint32_t prog, uint32_t vers, const ks_netconfig *nconf) {
    ks_clnt_t *cl = ks_rpcb_local();
    if (!cl) return 0;
    std::string owner = login_name();
    ks_rpcb parms = {prog, vers, const_cast<char *>(nconf ? nconf->nc_netid : ""), const_cast<char *>(""),
                     owner.data()};
    int32_t rslt = 0;
    int st = ks_clnt_call(cl, RPCBPROC_UNSET, ks_xdrproc<xdr_ks_rpcb>, &parms, ks_xdrproc<xdr_bool>, &rslt, tottimeout);
    if (st != KS_RPC_SUCCESS) {
        set_call_error(cl, st);
        rslt = 0;
    }
    ks_clnt_destroy(cl);
    return rslt;
}

// Copies the found address into the caller's buffer, whose maxlen must be set beforehand. An
// address longer than that is refused whole rather than cut short, and address stays unchanged on
// failure.
int ks_rpcb_getaddr(uint32_t prog, uint32_t vers, const ks_netconfig *nconf, ks_netbuf *address,
                    const char *host) {
    ks_netbuf *na = ks_rpcb_findaddr(prog, vers, nconf, host, nullptr);
    if (!na) return 0;
    int ok = 0;
    if (na->len > address->maxlen) {
        ks_clnt_set_createerr(KS_RPC_FAILED, 0);
    } else {
        std::memcpy(address->buf, na->buf, na->len);
        address->len = na->len;
        ok = 1;
    }
    ks_netbuf_delete(na);
    return ok;
}

// Returns the host's registrations as a list that the caller releases through xdr_ks_rpcblist_ptr.
// Null means either failure or an empty list, so the create-error record is of use only for the
// former.
ks_rpcblist *ks_rpcb_getmaps(const ks_netconfig *nconf, const char *host) {
    ks_clnt_t *cl = pick_client(host, nconf);
    if (!cl) return nullptr;
    ks_rpcblist *head = nullptr;
    int st = ks_clnt_call(cl, RPCBPROC_DUMP, ks_xdrproc<xdr_void>, nullptr,
                          ks_xdrproc<xdr_ks_rpcblist_ptr>, &head, tottimeout);
    if (is_vers_retry(st)) {
        uint32_t v;
        ks_clnt_control(cl, KS_CLGET_VERS, &v);
        // The second attempt makes sense only if the first used the newest version; the client is
        // asked, since it may have been created with or moved to another.
        if (v == KS_RPCBVERS4) {
            v = KS_RPCBVERS;
            ks_clnt_control(cl, KS_CLSET_VERS, &v);
            st = ks_clnt_call(cl, RPCBPROC_DUMP, ks_xdrproc<xdr_void>, nullptr,
                              ks_xdrproc<xdr_ks_rpcblist_ptr>, &head, tottimeout);
        }
    }
    if (st != KS_RPC_SUCCESS) {
        set_call_error(cl, st);
        // A reply that broke off midway may have left some records behind, so the list is released
        // before null is returned.
        xdr_free(ks_xdrproc<xdr_ks_rpcblist_ptr>, &head);
        head = nullptr;
    }
    ks_clnt_destroy(cl);
    return head;
}

// Has the host's rpcbind call the procedure on our behalf, and returns the call's status. If
// addr_ptr is given it receives the address of the server that answered, converted with nconf.
int ks_rpcb_rmtcall(const ks_netconfig *nconf, const char *host, uint32_t prog, uint32_t vers,
                    uint32_t proc, ks_xdrproc_t xdrargs, void *argsp, ks_xdrproc_t xdrres,
                    void *resp, struct timeval tout, ks_netbuf *addr_ptr) {
    ks_clnt_t *cl = pick_client(host, nconf);
    if (!cl) return KS_RPC_FAILED;
    // The pause between resends over a datagram transport; tout still limits the call as a whole.
    timeval retry = {3, 0};
    ks_clnt_control(cl, KS_CLSET_RETRY_TIMEOUT, &retry);
    ks_rpcb_rmtcallargs a = {prog, vers, proc, xdrargs, argsp};
    ks_rpcb_rmtcallres r = {nullptr, 0, xdrres, resp};
    int st = KS_RPC_FAILED;
    for (uint32_t v = KS_RPCBVERS4; v >= KS_RPCBVERS; v--) {
        ks_clnt_control(cl, KS_CLSET_VERS, &v);
        st = ks_clnt_call(cl, RPCBPROC_CALLIT, ks_xdrproc<xdr_ks_rpcb_rmtcallargs>, &a,
                          ks_xdrproc<xdr_ks_rpcb_rmtcallres>, &r, tout);
        // The results are already in resp here. An address that cannot be converted or does not
        // fit still turns the status into a failure, with len set to 0.
        if (st == KS_RPC_SUCCESS && addr_ptr) {
            ks_netbuf *na = ks_uaddr2taddr(nconf, r.addr);
            if (!na) {
                st = KS_RPC_N2AXLATEFAILURE;
                addr_ptr->len = 0;
            } else if (na->len > addr_ptr->maxlen) {
                st = KS_RPC_FAILED;
                addr_ptr->len = 0;
            } else {
                std::memcpy(addr_ptr->buf, na->buf, na->len);
                addr_ptr->len = na->len;
            }
            ks_netbuf_delete(na);
        }
        if (!is_vers_retry(st)) break;
    }
    // The reply's address string was allocated while decoding, whether or not the caller asked for
    // an address.
    std::free(r.addr);
    ks_clnt_destroy(cl);
    return st;
}

// Reads the clock of a remote host through its rpcbind; without a host it takes the local time and
// makes no call. *timep is written only on success.
int ks_rpcb_gettime(const char *host, time_t *timep) {
    if (!host || !*host) {
        *timep = time(nullptr);
        return 1;
    }
    void *h = ks_setnetpath();
    ks_clnt_t *cl = nullptr;
    // Tries the transports of the user's network path in order and stays with the first that
    // reaches the host. If the path cannot be opened, the loop body does not run.
    while (const ks_netconfig *nc = h ? ks_getnetpath(h) : nullptr) {
        cl = ks_rpcb_getclnthandle(host, nc, nullptr);
        if (cl) break;
    }
    if (h) ks_endnetpath(h);
    if (!cl) {
        // Replaces the errors of the individual attempts by one for the whole search.
        ks_clnt_set_createerr(KS_RPC_UNKNOWNPROTO, 0);
        return 0;
    }
    int32_t t = 0;
    int st = ks_clnt_call(cl, RPCBPROC_GETTIME, ks_xdrproc<xdr_void>, nullptr, ks_xdrproc<xdr_int32_t>, &t, tottimeout);
    // The client starts at the newest version; a server without it is asked once more with the
    // older one.
    if (is_vers_retry(st)) {
        uint32_t v = KS_RPCBVERS;
        ks_clnt_control(cl, KS_CLSET_VERS, &v);
        st = ks_clnt_call(cl, RPCBPROC_GETTIME, ks_xdrproc<xdr_void>, nullptr, ks_xdrproc<xdr_int32_t>, &t, tottimeout);
    }
    // The wire value has 32 bits and is widened to time_t.
    if (st == KS_RPC_SUCCESS) *timep = t;
    else set_call_error(cl, st);
    ks_clnt_destroy(cl);
    return st == KS_RPC_SUCCESS;
}

// Leaves the translation to the local rpcbind instead of doing it in this process. The string
// returned was allocated by the decoder and belongs to the caller.
char *ks_rpcb_taddr2uaddr(const ks_netconfig *nconf, const ks_netbuf *taddr) {
    if (!nconf) {
        ks_clnt_set_createerr(KS_RPC_UNKNOWNPROTO, 0);
        return nullptr;
    }
    if (!taddr) {
        ks_clnt_set_createerr(KS_RPC_UNKNOWNADDR, 0);
        return nullptr;
    }
    ks_clnt_t *cl = ks_rpcb_local();
    if (!cl) return nullptr;
    // The XDR routine takes a writable netbuf, so a shallow copy shields the caller's const one;
    // the bytes themselves are shared.
    ks_netbuf arg = *taddr;
    char *ua = nullptr;
    int st = ks_clnt_call(cl, RPCBPROC_TADDR2UADDR, ks_xdrproc<xdr_ks_netbuf>, &arg,
                          ks_xdrproc<xdr_wrapstring>, &ua, tottimeout);
    if (st != KS_RPC_SUCCESS) {
        set_call_error(cl, st);
        ua = nullptr;
    }
    ks_clnt_destroy(cl);
    return ua;
}

// The reverse translation, also made by the local rpcbind. The caller owns both the netbuf
// returned and its buffer.
ks_netbuf *ks_rpcb_uaddr2taddr(const ks_netconfig *nconf, const char *uaddr) {
    if (!nconf) {
        ks_clnt_set_createerr(KS_RPC_UNKNOWNPROTO, 0);
        return nullptr;
    }
    if (!uaddr) {
        ks_clnt_set_createerr(KS_RPC_UNKNOWNADDR, 0);
        return nullptr;
    }
    ks_clnt_t *cl = ks_rpcb_local();
    if (!cl) return nullptr;
    // Zeroed so that xdr_ks_netbuf finds no buffer and allocates one for the address.
    auto *nb = static_cast<ks_netbuf *>(std::calloc(1, sizeof(ks_netbuf)));
    char *u = const_cast<char *>(uaddr);
    int st = nb ? ks_clnt_call(cl, RPCBPROC_UADDR2TADDR, ks_xdrproc<xdr_wrapstring>, &u,
                               ks_xdrproc<xdr_ks_netbuf>, nb, tottimeout)
                : KS_RPC_SYSTEMERROR;
    if (st != KS_RPC_SUCCESS) {
        // Decoding may have attached a buffer before it failed, so that is released first and the
        // netbuf after it.
        if (nb) {
            xdr_free(ks_xdrproc<xdr_ks_netbuf>, nb);
            std::free(nb);
        }
        nb = nullptr;
        set_call_error(cl, st);
    }
    ks_clnt_destroy(cl);
    return nb;
}
