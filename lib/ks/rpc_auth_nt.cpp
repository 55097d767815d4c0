// Flavour 127: a credential of Windows security identifiers.  On the wire
// the SIDs travel as a table of domains and a table of {domain index,
// relative id} entries; entry 0 is the user, the entry at the primary-group
// index the primary group, and every later entry a further group.
#include "lib/ks/rpc_auth.h"
#include "lib/ks/rpc_auth_int.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

struct nt_entry {
    uint32_t dom;
    uint32_t rid;
};

int xdr_nt_entry(ks_xdr_t *x, nt_entry *e) {
    return xdr_u_int32_t(x, &e->dom) && xdr_u_int32_t(x, &e->rid);
}

constexpr uint64_t NT_AUTHORITY = 5;
constexpr uint32_t MAX_ENTRIES = 35;  // user, primary group and 33 groups

// The sub-authorities of a SID (at most KS_SID_MAX_SUB are read).
unsigned subs_of(const ks_sid_t *sid, uint32_t *subs) {
    unsigned n = nt_sid_sub_count(sid);
    if (n > KS_SID_MAX_SUB) n = KS_SID_MAX_SUB;
    for (unsigned i = 0; i < n; i++) subs[i] = nt_sid_sub(sid, i);
    return n;
}

// The SID without its last sub-authority (the caller checked there is one).
ks_sid_t *domain_of(const ks_sid_t *sid) {
    uint32_t subs[NT_SID_MAX_SUB];
    unsigned n = nt_sid_sub_count(sid);
    for (unsigned i = 0; i + 1 < n; i++) subs[i] = nt_sid_sub(sid, i);
    return nt_sid_make(nt_sid_authority(sid), n - 1, subs);
}

struct tables {
    std::vector<ks_sid_t *> domains;
    std::vector<nt_entry> entries;
    ~tables() {
        for (ks_sid_t *d : domains) nt_free_sid(d);
    }
    // 0 only when a domain SID could not be made.
    int add(const ks_sid_t *sid) {
        unsigned count = sid ? nt_sid_sub_count(sid) : 0;
        if (count == 0 || count >= 10) return 1;
        ks_sid_t *dom = domain_of(sid);
        if (!dom) return 0;
        uint32_t i = 0;
        while (i < domains.size() && !nt_sid_equal(domains[i], dom)) i++;
        if (i < domains.size()) {
            nt_free_sid(dom);
        } else {
            domains.push_back(dom);
        }
        entries.push_back({i, nt_sid_sub(sid, count - 1)});
        return 1;
    }
};

int encode_parms(ks_xdr_t *x, authnt_parms *p) {
    if (!xdr_u_int32_t(x, &p->ant_time) ||
        !xdr_string(x, &p->ant_machname, KS_AUTHUNIX_MAX_MACHNAME))
        return 0;
    tables t;
    if (!t.add(p->ant_user) || !t.add(p->ant_group)) return 0;
    if (t.entries.size() < 2) return 0;
    for (uint32_t i = 0; i < p->ant_len && t.entries.size() < MAX_ENTRIES; i++) {
        const ks_sid_t *g = p->ant_groups[i];
        if (!g || nt_sid_authority(g) != NT_AUTHORITY || nt_sid_sub_count(g) < 1 ||
            nt_sid_sub(g, 0) != 21)
            continue;
        if (!t.add(g)) return 0;
    }
    uint32_t index = 1;
    uint32_t ndom = static_cast<uint32_t>(t.domains.size());
    uint32_t nent = static_cast<uint32_t>(t.entries.size());
    void *dp = t.domains.data(), *ep = t.entries.data();
    return xdr_u_int32_t(x, &index) &&
           xdr_array(x, &dp, &ndom, 0xFFFFFFFFu, sizeof(ks_sid_t *), ks_xdrproc<xdr_ks_sid>) &&
           xdr_array(x, &ep, &nent, 0xFFFFFFFFu, sizeof(nt_entry), ks_xdrproc<xdr_nt_entry>);
}

ks_sid_t *rebuild(const nt_entry &e, ks_sid_t *const *doms, uint32_t ndom) {
    if (e.dom >= ndom || !doms[e.dom] || nt_sid_sub_count(doms[e.dom]) > 7) return nullptr;
    const ks_sid_t *d = doms[e.dom];
    uint32_t subs[KS_SID_MAX_SUB];
    unsigned n = subs_of(d, subs);
    subs[n] = e.rid;
    return nt_sid_make(nt_sid_authority(d), n + 1, subs);
}

void free_groups(authnt_parms *p, bool allocated_here) {
    if (p->ant_groups)
        for (uint32_t i = 0; i < p->ant_len; i++) {
            nt_free_sid(p->ant_groups[i]);
            p->ant_groups[i] = nullptr;
        }
    if (allocated_here) {
        std::free(p->ant_groups);
        p->ant_groups = nullptr;
    }
    p->ant_len = 0;
}

void free_domains(ks_sid_t **doms, uint32_t n) {
    if (!doms) return;
    for (uint32_t i = 0; i < n; i++) nt_free_sid(doms[i]);
    std::free(doms);
}

int decode_parms(ks_xdr_t *x, authnt_parms *p) {
    if (!xdr_u_int32_t(x, &p->ant_time) ||
        !xdr_string(x, &p->ant_machname, KS_AUTHUNIX_MAX_MACHNAME))
        return 0;
    uint32_t index = 0, ndom = 0, nent = 0;
    ks_sid_t **doms = nullptr;
    nt_entry *ents = nullptr;
    bool preset = p->ant_groups != nullptr;
    uint32_t capacity = preset ? p->ant_len : 0;
    int ok = xdr_u_int32_t(x, &index) &&
             xdr_array(x, reinterpret_cast<void **>(&doms), &ndom, 0xFFFFFFFFu,
                       sizeof(ks_sid_t *), ks_xdrproc<xdr_ks_sid>) &&
             xdr_array(x, reinterpret_cast<void **>(&ents), &nent, 0xFFFFFFFFu,
                       sizeof(nt_entry), ks_xdrproc<xdr_nt_entry>);
    ok = ok && index != 0 && nent > index;
    p->ant_user = p->ant_group = nullptr;
    if (!preset) p->ant_len = 0;
    if (ok) {
        uint32_t n = nent - index - 1;
        if (preset) {
            n = n < capacity ? n : capacity;
        } else if (n) {
            p->ant_groups = static_cast<ks_sid_t **>(std::calloc(n, sizeof(ks_sid_t *)));
            ok = p->ant_groups != nullptr;
        }
        p->ant_user = ok ? rebuild(ents[0], doms, ndom) : nullptr;
        p->ant_group = ok ? rebuild(ents[index], doms, ndom) : nullptr;
        ok = ok && p->ant_user && p->ant_group;
        p->ant_len = 0;
        for (uint32_t i = 0; ok && i < n; i++) {
            p->ant_groups[i] = rebuild(ents[index + 1 + i], doms, ndom);
            if (!p->ant_groups[i]) ok = 0;
            else p->ant_len = i + 1;
        }
    }
    free_domains(doms, ndom);
    std::free(ents);
    if (!ok) {
        nt_free_sid(p->ant_user);
        nt_free_sid(p->ant_group);
        p->ant_user = p->ant_group = nullptr;
        free_groups(p, !preset);
    }
    return ok;
}

}  // namespace

int xdr_ks_sid(ks_xdr_t *xdrs, ks_sid_t **sidp) {
    switch (xdrs->op) {
    case XDR_ENCODE: {
        const ks_sid_t *s = *sidp;
        if (!nt_sid_valid(s) || s[0] != 1 || nt_sid_sub_count(s) > KS_SID_MAX_SUB) return 0;
        int32_t count = static_cast<int32_t>(nt_sid_sub_count(s));
        uint8_t auth[6];
        uint64_t a = nt_sid_authority(s);
        for (int i = 5; i >= 0; i--, a >>= 8) auth[i] = static_cast<uint8_t>(a);
        if (!xdr_int32_t(xdrs, &count) || !xdr_opaque(xdrs, auth, 6)) return 0;
        for (int32_t i = 0; i < count; i++) {
            uint32_t sub = nt_sid_sub(s, static_cast<unsigned>(i));
            if (!xdr_u_int32_t(xdrs, &sub)) return 0;
        }
        return 1;
    }
    case XDR_DECODE: {
        int32_t count;
        uint8_t auth[6];
        uint32_t subs[KS_SID_MAX_SUB];
        if (!xdr_int32_t(xdrs, &count) || static_cast<uint32_t>(count) > KS_SID_MAX_SUB ||
            !xdr_opaque(xdrs, auth, 6))
            return 0;
        for (int32_t i = 0; i < count; i++)
            if (!xdr_u_int32_t(xdrs, &subs[i])) return 0;
        uint64_t a = 0;
        for (uint8_t byte : auth) a = a << 8 | byte;
        *sidp = nt_sid_make(a, static_cast<unsigned>(count), subs);
        return *sidp != nullptr;
    }
    case XDR_FREE:
        nt_free_sid(*sidp);
        *sidp = nullptr;
        return 1;
    }
    return 0;
}

int xdr_authnt_parms(ks_xdr_t *xdrs, authnt_parms *p) {
    switch (xdrs->op) {
    case XDR_ENCODE: return encode_parms(xdrs, p);
    case XDR_DECODE: return decode_parms(xdrs, p);
    case XDR_FREE:
        nt_free_sid(p->ant_user);
        nt_free_sid(p->ant_group);
        p->ant_user = p->ant_group = nullptr;
        free_groups(p, true);
        std::free(p->ant_machname);
        p->ant_machname = nullptr;
        return 1;
    }
    return 0;
}

namespace {
const au_flavour nt_flavour = {AUTH_FLAVOUR_127, 816, "auth_nt - Fatal marshalling problem",
                               ks_xdrproc<xdr_authnt_parms>};
}

ks_auth_t *authnt_create(const char *machname, const ks_sid_t *user, const ks_sid_t *group,
                         int len, ks_sid_t *const *groups) {
    char buf[KS_MAX_AUTH_BYTES];
    authnt_parms p = {ks_auth_now_seconds(), const_cast<char *>(machname),
                      const_cast<ks_sid_t *>(user), const_cast<ks_sid_t *>(group), 0,
                      const_cast<ks_sid_t **>(groups)};
    if (!machname) return nullptr;
    for (int n = len < 0 ? 0 : len; n >= 0; n--) {
        p.ant_len = static_cast<uint32_t>(n);
        ks_xdr_t x;
        xdrmem_create(&x, buf, sizeof buf, XDR_ENCODE);
        if (encode_parms(&x, &p))
            return ks_au_make(&nt_flavour, buf, xdr_getpos(&x), "authnt_create: out of memory");
    }
    std::fprintf(stderr, "authnt_create: xdr_authnt_parms failed\n");
    return nullptr;
}
