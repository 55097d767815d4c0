// Client authentication handles: AUTH_NONE and the handles whose
// credential is encoded once (AUTH_UNIX, and flavour 127 through
// rpc_auth_nt.cpp).
#include "lib/ks/rpc_auth.h"
#include "lib/ks/rpc_auth_int.h"
#include "lib/ks/rpc_msg.h"

#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

uint32_t now_seconds() {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return static_cast<uint32_t>(tv.tv_sec);
}

// ---- AUTH_NONE ----

struct none_handle {
    ks_auth_t auth;
    char marshalled[20];
    uint32_t mlen;
};

void none_nextverf(ks_auth_t *) {}
int none_marshal(ks_auth_t *a, ks_xdr_t *x) {
    auto *h = reinterpret_cast<none_handle *>(a);
    return x->ops->putbytes(x, h->marshalled, h->mlen);
}
int none_validate(ks_auth_t *, ks_opaque_auth *) { return 1; }
int none_refresh(ks_auth_t *) { return 0; }
void none_destroy(ks_auth_t *) {}

const ks_auth_ops_t none_ops = {none_nextverf, none_marshal, none_validate,
                                none_refresh, none_destroy};

std::mutex none_lock;
none_handle *none_one;

// ---- handles with a pre-encoded credential ----

audata *private_of(ks_auth_t *a) { return static_cast<audata *>(a->ah_private); }

void marshal_new(ks_auth_t *a) {
    audata *au = private_of(a);
    ks_xdr_t x;
    xdrmem_create(&x, au->marshalled, au->desc->marshal_size, XDR_ENCODE);
    if (!xdr_ks_opaque_auth(&x, &a->ah_cred) || !xdr_ks_opaque_auth(&x, &a->ah_verf)) {
        std::fprintf(stderr, "%s\n", au->desc->marshal_failure);
        return;
    }
    au->mpos = xdr_getpos(&x);
}

void au_nextverf(ks_auth_t *) {}

int au_marshal(ks_auth_t *a, ks_xdr_t *x) {
    audata *au = private_of(a);
    return x->ops->putbytes(x, au->marshalled, au->mpos);
}

void free_body(ks_opaque_auth *o) {
    std::free(o->oa_base);
    o->oa_base = nullptr;
    o->oa_length = 0;
}

int au_validate(ks_auth_t *a, ks_opaque_auth *verf) {
    audata *au = private_of(a);
    if (verf->oa_flavor == KS_AUTH_SHORT) {
        free_body(&au->shcred);
        ks_xdr_t x;
        xdrmem_create(&x, verf->oa_base, verf->oa_length, XDR_DECODE);
        if (xdr_ks_opaque_auth(&x, &au->shcred)) {
            a->ah_cred = au->shcred;
        } else {
            xdr_free(ks_xdrproc<xdr_ks_opaque_auth>, &au->shcred);
            au->shcred = {};
            a->ah_cred = au->origcred;
        }
        marshal_new(a);
    }
    return 1;
}

int au_refresh(ks_auth_t *a) {
    audata *au = private_of(a);
    if (a->ah_cred.oa_base == au->origcred.oa_base) return 0;
    au->shfaults++;
    const au_flavour &fl = *au->desc;
    alignas(8) unsigned char rec[64] = {};
    static_assert(sizeof(ks_authunix_parms) <= sizeof rec && sizeof(authnt_parms) <= sizeof rec);
    ks_xdr_t x;
    xdrmem_create(&x, au->origcred.oa_base, au->origcred.oa_length, XDR_DECODE);
    int ok = fl.proc(&x, rec, 0xFFFFFFFFu);
    if (ok) {
        // Both credential records begin with the stamp.
        uint32_t stamp = now_seconds();
        std::memcpy(rec, &stamp, sizeof stamp);
        xdrmem_create(&x, au->origcred.oa_base, au->origcred.oa_length, XDR_ENCODE);
        ok = fl.proc(&x, rec, 0xFFFFFFFFu);
    }
    a->ah_cred = au->origcred;
    marshal_new(a);
    xdr_free(fl.proc, rec);
    return ok;
}

void au_destroy(ks_auth_t *a) {
    audata *au = private_of(a);
    free_body(&au->origcred);
    free_body(&au->shcred);
    std::free(au);
    std::free(a->ah_verf.oa_base);
    std::free(a);
}

const ks_auth_ops_t au_ops = {au_nextverf, au_marshal, au_validate, au_refresh,
                              au_destroy};

const au_flavour unix_flavour = {KS_AUTH_UNIX, 400, "auth_none - Fatal marshalling problem",
                                 ks_xdrproc<xdr_ks_authunix_parms>};

}  // namespace

uint32_t ks_auth_now_seconds() { return now_seconds(); }

ks_auth_t *ks_au_make(const au_flavour *fl, const char *encoded, uint32_t len,
                      const char *oom_text) {
    auto *a = static_cast<ks_auth_t *>(std::calloc(1, sizeof(ks_auth_t)));
    auto *au = static_cast<audata *>(std::calloc(1, sizeof(audata)));
    char *body = static_cast<char *>(std::malloc(len ? len : 1));
    if (!a || !au || !body) {
        std::fprintf(stderr, "%s\n", oom_text);
        std::free(a);
        std::free(au);
        std::free(body);
        return nullptr;
    }
    std::memcpy(body, encoded, len);
    au->desc = fl;
    au->origcred = {fl->flavour, body, len};
    a->ah_private = au;
    a->ah_ops = &au_ops;
    a->ah_cred = au->origcred;
    a->ah_verf = {KS_AUTH_NONE, nullptr, 0};
    marshal_new(a);
    return a;
}

int xdr_ks_authunix_parms(ks_xdr_t *xdrs, ks_authunix_parms *p) {
    return xdr_u_int32_t(xdrs, &p->aup_time) &&
           xdr_string(xdrs, &p->aup_machname, KS_AUTHUNIX_MAX_MACHNAME) &&
           xdr_u_int32_t(xdrs, &p->aup_uid) && xdr_u_int32_t(xdrs, &p->aup_gid) &&
           xdr_array(xdrs, reinterpret_cast<void **>(&p->aup_gids), &p->aup_len,
                     KS_AUTHUNIX_NGRPS, sizeof(uint32_t), ks_xdrproc<xdr_u_int32_t>);
}

ks_auth_t *ks_authnone_create() {
    std::lock_guard<std::mutex> g(none_lock);
    if (none_one) return &none_one->auth;
    auto *h = static_cast<none_handle *>(std::calloc(1, sizeof(none_handle)));
    if (!h) return nullptr;
    h->auth.ah_cred = h->auth.ah_verf = {KS_AUTH_NONE, nullptr, 0};
    h->auth.ah_ops = &none_ops;
    ks_xdr_t x;
    xdrmem_create(&x, h->marshalled, sizeof h->marshalled, XDR_ENCODE);
    xdr_ks_opaque_auth(&x, &h->auth.ah_cred);
    xdr_ks_opaque_auth(&x, &h->auth.ah_verf);
    h->mlen = xdr_getpos(&x);
    none_one = h;
    return &h->auth;
}

ks_auth_t *ks_authunix_create(const char *machname, uint32_t uid, uint32_t gid, int len,
                              const uint32_t *gids) {
    char buf[KS_MAX_AUTH_BYTES];
    uint32_t ids[KS_AUTHUNIX_NGRPS];
    uint32_t n = len < 0 ? 0 : (len > 16 ? 16 : static_cast<uint32_t>(len));
    if (n) std::memcpy(ids, gids, n * sizeof(uint32_t));
    ks_authunix_parms p = {now_seconds(), const_cast<char *>(machname), uid, gid, n, ids};
    ks_xdr_t x;
    xdrmem_create(&x, buf, sizeof buf, XDR_ENCODE);
    if (!machname || !xdr_ks_authunix_parms(&x, &p)) return nullptr;
    return ks_au_make(&unix_flavour, buf, xdr_getpos(&x), "ks_authunix_create: out of memory");
}

ks_auth_t *ks_authunix_create_default() {
    char host[257];
    if (gethostname(host, 256) != 0) return nullptr;
    host[256] = 0;
    // The process's real identity: never a claim of another user's (or
    // root's) ids.
    int total = getgroups(0, nullptr);
    std::vector<gid_t> groups(total > 0 ? total : 0);
    int n = total > 0 ? getgroups(total, groups.data()) : 0;
    if (n < 0) n = 0;
    uint32_t ids[KS_AUTHUNIX_NGRPS];
    n = n > 16 ? 16 : n;
    for (int i = 0; i < n; i++) ids[i] = groups[i];
    return ks_authunix_create(host, getuid(), getgid(), n, ids);
}
