// The server's check of a call's credential: AUTH_NONE, AUTH_UNIX and
// flavour 127 built in, further flavours registered.  The checks cook the
// credential into the request's area and allocate nothing that outlives
// them.
#include "lib/ks/kvthread.h"
#include "lib/ks/rpc_auth.h"
#include "lib/ks/svc.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Turns the raw credential of a decoded call into a form a service can read, and answers with an
// authentication status. _ks_authenticate copies the credential into the request, sets an empty
// verifier and picks a check by flavour. The two built-in cooks lay out rq_clntcred as a parameter
// record followed by the storage its pointers lead to, so the result lasts no longer than that
// area. Flavours outside the switch are looked up in a list that ks_svc_auth_reg extends and
// reg_lock guards.
constexpr size_t NAME_BUF = KS_AUTHUNIX_MAX_MACHNAME + 1;

struct unix_area {
    ks_authunix_parms parms;
    char name[NAME_BUF];
    uint32_t gids[KS_AUTHUNIX_NGRPS];
};
static_assert(sizeof(unix_area) <= KS_SVC_COOKED_AREA);

constexpr size_t NT_GROUPS_AT = sizeof(authnt_parms) + NAME_BUF;
// The most group pointers that fit behind the name buffer. The SIDs share that space, so a count
// at this bound may leave them no room; _ks_svcauth_nt then keeps what fits.
constexpr size_t NT_GROUP_CAPACITY = [] {
    size_t fit = (KS_SVC_COOKED_AREA - NT_GROUPS_AT) / sizeof(ks_sid_t *);
    return fit < KS_AUTHNT_MAX_GROUP_PTRS ? fit : KS_AUTHNT_MAX_GROUP_PTRS;
}();
// The pointer array is made by casting a byte offset, so the offset itself has to be aligned.
static_assert(NT_GROUPS_AT % alignof(ks_sid_t *) == 0);

struct reg_entry {
    reg_entry *next;
    int flavour;
    ks_svc_auth_check_t check;
};
kvthread_mutex_t reg_lock = KVTHREAD_MUTEX_NORAISE_INITIALIZER;
reg_entry *reg_head;

// XDR pads to four bytes: 5 gives 8, 8 stays 8. Values above 0xFFFFFFFC would wrap to 0, so n has
// to be bounded first.
uint32_t rndup(uint32_t n) { return (n + 3) & ~3u; }

// Reads big-endian words from a body, each read checked against its end.
struct body_reader {
    const unsigned char *p;
    uint32_t left;
    // On a short body nothing moves and *w keeps its value. The copy goes through memcpy because p
    // need not be aligned.
    bool word(uint32_t *w) {
        if (left < 4) return false;
        std::memcpy(w, p, 4);
        *w = ntohl(*w);
        p += 4;
        left -= 4;
        return true;
    }
};

void bad_len(uint32_t gids, uint32_t str, uint32_t auth) {
    std::printf("bad auth_len gid %ld str %ld auth %u\n", static_cast<long>(gids),
                static_cast<long>(str), auth);
}

}  // namespace

int _ks_svcauth_unix(ks_svc_req_t *rqst, ks_rpc_message_t *msg) {
    auto *area = static_cast<unix_area *>(rqst->rq_clntcred);
    ks_authunix_parms *aup = &area->parms;
    aup->aup_machname = area->name;
    aup->aup_gids = area->gids;
    const ks_opaque_auth &cred = msg->ru.RM_cmb.cb_cred;
    uint32_t len = cred.oa_length;
    ks_xdr_t x;
    xdrmem_create(&x, cred.oa_base, len, XDR_DECODE);
    if (const char *buf = xdr_inline(&x, len)) {
        body_reader r{reinterpret_cast<const unsigned char *>(buf), len};
        uint32_t namelen = 0, count = 0;
        if (!r.word(&aup->aup_time) || !r.word(&namelen)) {
            bad_len(0, 0, len);
            return KS_AUTH_BADCRED;
        }
        // This bound comes before rndup and the copy: it keeps the rounding from wrapping and
        // leaves the buffer's last byte for the terminator.
        if (namelen > KS_AUTHUNIX_MAX_MACHNAME) return KS_AUTH_BADCRED;
        uint32_t str = rndup(namelen);
        // A name of 5 bytes takes 8 in the body, so 8 must be left and are skipped, while 5 are
        // copied.
        if (r.left < str) {
            bad_len(0, str, len);
            return KS_AUTH_BADCRED;
        }
        std::memcpy(area->name, r.p, namelen);
        area->name[namelen] = 0;
        r.p += str;
        r.left -= str;
        if (!r.word(&aup->aup_uid) || !r.word(&aup->aup_gid) || !r.word(&count)) {
            bad_len(0, str, len);
            return KS_AUTH_BADCRED;
        }
        if (count > KS_AUTHUNIX_NGRPS) return KS_AUTH_BADCRED;
        // count is already bounded, so the product cannot wrap. Once this test passes, the reads
        // in the loop below cannot fail.
        if (r.left < 4 * count) {
            bad_len(count, str, len);
            return KS_AUTH_BADCRED;
        }
        for (uint32_t i = 0; i < count; i++) r.word(&area->gids[i]);
        aup->aup_len = count;
    } else {
        // Going in, aup_len gives the room in gids.
        aup->aup_len = KS_AUTHUNIX_NGRPS;
        if (!xdr_ks_authunix_parms(&x, aup)) return KS_AUTH_BADCRED;
    }
    // An empty AUTH_NONE verifier; oa_base is carried over so that the transport keeps its buffer.
    rqst->rq_xprt->xp_verf = {KS_AUTH_NONE, rqst->rq_xprt->xp_verf.oa_base, 0};
    return KS_AUTH_OK;
}

// Decodes into the zeroed area, then moves the SIDs from the heap to behind the pointer array. A
// user or group SID that does not fit refuses the credential, while further groups that do not fit
// are dropped.
int _ks_svcauth_nt(ks_svc_req_t *rqst, ks_rpc_message_t *msg) {
    char *area = static_cast<char *>(rqst->rq_clntcred);
    char *end = area + KS_SVC_COOKED_AREA;
    std::memset(area, 0, KS_SVC_COOKED_AREA);
    auto *p = reinterpret_cast<authnt_parms *>(area);
    p->ant_machname = area + sizeof(authnt_parms);
    p->ant_groups = reinterpret_cast<ks_sid_t **>(area + NT_GROUPS_AT);
    p->ant_len = NT_GROUP_CAPACITY;
    const ks_opaque_auth &cred = msg->ru.RM_cmb.cb_cred;
    ks_xdr_t x;
    xdrmem_create(&x, cred.oa_base, cred.oa_length, XDR_DECODE);
    if (!xdr_authnt_parms(&x, p)) return KS_AUTH_BADCRED;

    // SIDs start behind the pointers in use, not behind the full capacity, so fewer groups leave
    // more room for them.
    char *pos = area + NT_GROUPS_AT + p->ant_len * sizeof(ks_sid_t *);
    pos = area + ((pos - area + 3) & ~size_t{3});
    // Moves one heap SID into the area; false when it does not fit.
    auto place = [&](ks_sid_t **sidp) {
        size_t n = nt_sid_length(*sidp);
        if (static_cast<size_t>(end - pos) < n) return false;
        std::memcpy(pos, *sidp, n);
        nt_free_sid(*sidp);
        *sidp = reinterpret_cast<ks_sid_t *>(pos);
        pos += (n + 3) & ~size_t{3};
        return true;
    };
    uint32_t moved = 0;
    bool heads = place(&p->ant_user);
    heads = heads && place(&p->ant_group);
    if (heads)
        while (moved < p->ant_len && place(&p->ant_groups[moved])) moved++;
    if (!heads) {
        // Whatever is still on the heap goes.
        char *lo = area, *hi = end;
        // The user SID may have moved before the group SID failed to fit. A moved one lies inside
        // the area and must not go to nt_free_sid.
        auto on_heap = [&](ks_sid_t *s) {
            return s && !(reinterpret_cast<char *>(s) >= lo && reinterpret_cast<char *>(s) < hi);
        };
        if (on_heap(p->ant_user)) nt_free_sid(p->ant_user);
        if (on_heap(p->ant_group)) nt_free_sid(p->ant_group);
        // Groups move only after both heads have, so none of these points into the area yet.
        for (uint32_t i = 0; i < p->ant_len; i++) nt_free_sid(p->ant_groups[i]);
        p->ant_user = p->ant_group = nullptr;
        p->ant_len = 0;
        return KS_AUTH_BADCRED;
    }
    // Moving stops at the first group that does not fit, even if a later one is smaller; the rest
    // are released here.
    for (uint32_t i = moved; i < p->ant_len; i++) {
        nt_free_sid(p->ant_groups[i]);
        p->ant_groups[i] = nullptr;
    }
    p->ant_len = moved;
    rqst->rq_xprt->xp_verf = {KS_AUTH_NONE, rqst->rq_xprt->xp_verf.oa_base, 0};
    return KS_AUTH_OK;
}

int _ks_authenticate(ks_svc_req_t *rqst, ks_rpc_message_t *msg) {
    rqst->rq_cred = msg->ru.RM_cmb.cb_cred;
    ks_xprt_t *xprt = rqst->rq_xprt;
    xprt->xp_verf.oa_flavor = KS_AUTH_NONE;
    xprt->xp_verf.oa_length = 0;
    switch (rqst->rq_cred.oa_flavor) {
    case KS_AUTH_NONE: return KS_AUTH_OK;
    case KS_AUTH_UNIX: return _ks_svcauth_unix(rqst, msg);
    case KS_AUTH_SHORT: return KS_AUTH_REJECTEDCRED;
    case AUTH_FLAVOUR_127: return _ks_svcauth_nt(rqst, msg);
    }
    ks_svc_auth_check_t check = nullptr;
    kvthread_mutex_lock(&reg_lock);
    for (reg_entry *e = reg_head; e && !check; e = e->next)
        if (e->flavour == rqst->rq_cred.oa_flavor) check = e->check;
    // Dropped before the check runs, so a check may itself register a flavour. Nothing here
    // unlinks an entry, and the function pointer has been copied out.
    kvthread_mutex_unlock(&reg_lock);
    return check ? check(rqst, msg) : KS_AUTH_REJECTEDCRED;
}

// Returns 0 when added, 1 when the flavour is refused or already registered, -1 without memory.
// Search and insertion share one hold of the lock, so two threads cannot both add the same
// flavour.
int ks_svc_auth_reg(int flavour, ks_svc_auth_check_t check) {
    if (flavour == KS_AUTH_NONE || flavour == KS_AUTH_UNIX || flavour == KS_AUTH_SHORT) return 1;
    int result = 0;
    kvthread_mutex_lock(&reg_lock);
    for (reg_entry *e = reg_head; e && result == 0; e = e->next)
        if (e->flavour == flavour) result = 1;
    if (result == 0) {
        auto *e = static_cast<reg_entry *>(std::malloc(sizeof(reg_entry)));
        if (e) {
            *e = {reg_head, flavour, check};
            reg_head = e;
        } else {
            result = -1;
        }
    }
    kvthread_mutex_unlock(&reg_lock);
    return result;
}
