// Wire forms of the credential records and client identities.  Every count
// and length from the wire is bounded by what the stream still holds before
// it sizes anything, and where the stream cannot tell (a record before its
// last fragment) lists and names grow only as their data arrives.  Lists
// and names live on the runtime heap, as the record operations expect.
#include "lib/ks/credutl.h"

#include "lib/ks/stg.h"
#include "lib/ks/xdr_int.h"
#include "lib/ks/xdr_rt.h"

#include <cstring>

namespace {

constexpr uint32_t kNameMax = 1023;         // the names the wire bounds
constexpr uint32_t kNoBound = 0xFFFFFFFFu;  // names and lists it does not

bool in_range(int32_t count) { return count >= 0 && count <= CREDUTL_MAX_GROUPS; }

// A new runtime-heap name of n bytes from the wire, terminated.
int decode_new_name(ks_xdr_t *x, char **p, uint32_t n) {
    if (n == kNoBound || !ks_xdr_can_supply(x, n)) return 0;
    // The heap reports its own failures.
    return ks_xdr_decode_new_opaque(x, p, n, 1, "", ks_xdr_heap::runtime);
}

// A name: length, then the bytes padded to 4.  minus_one_null: a null name
// travels as the length -1 (otherwise as an empty string).
int code_name(ks_xdr_t *x, char **p, uint32_t max, bool minus_one_null) {
    if (x->op == XDR_FREE) {
        stg_free(*p);
        *p = nullptr;
        return 1;
    }
    if (x->op == XDR_ENCODE) {
        if (!*p && minus_one_null) {
            uint32_t none = 0xFFFFFFFFu;
            return xdr_u_int32_t(x, &none);
        }
        const char *s = *p ? *p : "";
        size_t len = std::strlen(s);
        if (len > max || len >= kNoBound) return 0;
        uint32_t n = static_cast<uint32_t>(len);
        return xdr_u_int32_t(x, &n) && xdr_opaque(x, const_cast<char *>(s), n);
    }
    uint32_t n;
    if (!xdr_u_int32_t(x, &n)) return 0;
    if (n == 0xFFFFFFFFu && minus_one_null) {
        *p = nullptr;
        return 1;
    }
    if (n > max) return 0;
    return decode_new_name(x, p, n);
}

// A counted list of n elements decoded into a new runtime-heap array that
// grows as its elements arrive (each takes a unit of the wire at least).
int decode_new_list(ks_xdr_t *x, void **out, uint32_t n, uint32_t elsize, ks_xdr_elem_t el) {
    *out = nullptr;
    if (n == 0) return 1;
    if (n > uint32_t(INT32_MAX) || !ks_xdr_can_supply(x, uint64_t(n) * 4)) return 0;
    return ks_xdr_decode_new_array(x, out, n, elsize, el, nullptr, "", ks_xdr_heap::runtime);
}

int code_id(ks_xdr_t *x, int32_t *v) {
    uint32_t u = static_cast<uint32_t>(*v);
    if (!xdr_u_int32_t(x, &u)) return 0;
    *v = static_cast<int32_t>(u);
    return 1;
}

template <class T>
void zero_on_decode(ks_xdr_t *x, T *p) {
    if (x->op == XDR_DECODE) std::memset(p, 0, sizeof *p);
}

// Element routines of the growing list decode.
int sid_elem(ks_xdr_t *x, void *sid, void *) {
    return xdr_credutl_sid_t(x, static_cast<credutl_sid_t *>(sid));
}
int group_name_elem(ks_xdr_t *x, void *name, void *) {
    return code_name(x, static_cast<char **>(name), kNoBound, false);
}

}  // namespace

int xdr_credutl_uid_t(ks_xdr_t *x, credutl_uid_t *p) { return code_id(x, p); }
int xdr_credutl_gid_t(ks_xdr_t *x, credutl_gid_t *p) { return code_id(x, p); }

int xdr_credutl_credentials_t(ks_xdr_t *x, credutl_credentials_t *p) {
    if (x->op == XDR_FREE) return 1;
    if (x->op == XDR_ENCODE && !in_range(p->count)) return 0;
    if (!code_id(x, &p->uid) || !code_id(x, &p->gid) || !xdr_int32_t(x, &p->count)) return 0;
    // A count past the 32 entries is refused rather than carried.
    if (!in_range(p->count)) return 0;
    for (credutl_gid_t &g : p->groups)
        if (!code_id(x, &g)) return 0;
    return 1;
}

int xdr_credutl_sid_credentials_t(ks_xdr_t *x, credutl_sid_credentials_t *p) {
    if (x->op == XDR_FREE) return 1;
    zero_on_decode(x, p);
    if (x->op == XDR_ENCODE && !in_range(p->count)) return 0;
    if (!xdr_credutl_sid_t(x, &p->user) || !xdr_credutl_sid_t(x, &p->group) ||
        !xdr_int32_t(x, &p->count) || !in_range(p->count))
        return 0;
    for (int i = 0; i < p->count; i++)
        if (!xdr_credutl_sid_t(x, &p->groups[i])) return 0;
    return 1;
}

int xdr_credutl_whole_credentials_t(ks_xdr_t *x, credutl_whole_credentials_t *p) {
    if (x->op == XDR_FREE) {
        credutl_free_whole_credentials(p);
        return 1;
    }
    zero_on_decode(x, p);
    if (!xdr_credutl_sid_t(x, &p->user) || !xdr_credutl_sid_t(x, &p->group)) return 0;
    uint32_t n = x->op == XDR_ENCODE ? (p->groups && p->count > 0 ? uint32_t(p->count) : 0) : 0;
    if (!xdr_u_int32_t(x, &n)) return 0;
    if (x->op == XDR_DECODE) {
        void *list;
        if (!decode_new_list(x, &list, n, sizeof(credutl_sid_t), sid_elem)) return 0;
        p->groups = static_cast<credutl_sid_t *>(list);
        p->count = static_cast<int32_t>(n);
        return 1;
    }
    for (uint32_t i = 0; i < n; i++)
        if (!xdr_credutl_sid_t(x, &p->groups[i])) return 0;
    return 1;
}

int xdr_credutl_string_credentials_t(ks_xdr_t *x, credutl_string_credentials_t *p) {
    if (x->op == XDR_FREE) {
        credutl_free_string_credentials(p);
        return 1;
    }
    zero_on_decode(x, p);
    if (x->op == XDR_ENCODE && !in_range(p->count)) return 0;
    bool ok = code_name(x, &p->user, kNameMax, false) && code_name(x, &p->group, kNameMax, false) &&
              xdr_int32_t(x, &p->count) && in_range(p->count);
    for (int i = 0; ok && i < p->count; i++) ok = code_name(x, &p->groups[i], kNoBound, false);
    if (!ok && x->op == XDR_DECODE) {
        if (!in_range(p->count)) p->count = 0;
        credutl_free_string_credentials(p);
    }
    return ok;
}

int xdr_credutl_whole_string_credentials_t(ks_xdr_t *x, credutl_whole_string_credentials_t *p) {
    if (x->op == XDR_FREE) {
        credutl_free_whole_string_credentials(p);
        return 1;
    }
    zero_on_decode(x, p);
    if (!code_name(x, &p->user, kNameMax, true) || !code_name(x, &p->group, kNameMax, true)) {
        if (x->op == XDR_DECODE) credutl_free_whole_string_credentials(p);
        return 0;
    }
    uint32_t n = x->op == XDR_ENCODE ? (p->groups && p->count > 0 ? uint32_t(p->count) : 0) : 0;
    bool ok = xdr_u_int32_t(x, &n);
    if (ok && x->op == XDR_DECODE) {
        void *list;
        ok = decode_new_list(x, &list, n, sizeof(char *), group_name_elem);
        if (ok) {
            p->groups = static_cast<char **>(list);
            p->count = static_cast<int32_t>(n);
        }
    } else {
        for (uint32_t i = 0; ok && i < n; i++) ok = code_name(x, &p->groups[i], kNoBound, false);
    }
    if (!ok && x->op == XDR_DECODE) credutl_free_whole_string_credentials(p);
    return ok;
}

namespace {

// Decoded names of the account records are runtime-heap strings that the
// free direction releases.
int code_record_name(ks_xdr_t *x, const char **p) {
    char *s = const_cast<char *>(*p);
    int ok = code_name(x, &s, kNoBound, false);
    *p = s;
    return ok;
}

}  // namespace

int xdr_credutl_user_sid_t(ks_xdr_t *x, credutl_user_sid_t *p) {
    zero_on_decode(x, p);
    if (!code_record_name(x, &p->name)) return 0;
    if (x->op == XDR_FREE) return 1;
    return code_id(x, &p->uid) && xdr_credutl_sid_t(x, &p->sid);
}

int xdr_credutl_group_sid_t(ks_xdr_t *x, credutl_group_sid_t *p) {
    zero_on_decode(x, p);
    if (!code_record_name(x, &p->name)) return 0;
    if (x->op == XDR_FREE) return 1;
    return code_id(x, &p->gid) && xdr_credutl_sid_t(x, &p->sid);
}

int xdr_credutl_passwd_sid_t(ks_xdr_t *x, credutl_passwd_sid_t *p) {
    zero_on_decode(x, p);
    if (x->op == XDR_FREE) {
        for (const char **s : {&p->name, &p->group_name, &p->full_name, &p->home_dir})
            code_record_name(x, s);
        return 1;
    }
    return code_record_name(x, &p->name) && code_id(x, &p->uid) && xdr_credutl_sid_t(x, &p->usid) &&
           code_record_name(x, &p->group_name) && code_id(x, &p->gid) &&
           xdr_credutl_sid_t(x, &p->gsid) && code_record_name(x, &p->full_name) &&
           code_record_name(x, &p->home_dir);
}

namespace {

// A bounded text into a fixed 256-character array.
int code_array(ks_xdr_t *x, char (&a)[256]) {
    uint32_t n = x->op == XDR_ENCODE ? static_cast<uint32_t>(strnlen(a, 255)) : 0;
    if (!xdr_u_int32_t(x, &n) || n > 255) return 0;
    if (!xdr_opaque(x, a, n)) return 0;
    if (x->op == XDR_DECODE) a[n] = 0;
    return 1;
}

}  // namespace

int xdr_credutl_auth_korvel_t(ks_xdr_t *x, credutl_auth_korvel_t *p) {
    if (x->op == XDR_FREE) {
        if (p->kind == CREDUTL_AUTH_KORVEL_CREDENTIALS) credutl_free_string_credentials(&p->creds);
        return 1;
    }
    if (!xdr_enum(x, &p->kind)) return 0;
    if (p->kind != CREDUTL_AUTH_KORVEL_IDENTITY && p->kind != CREDUTL_AUTH_KORVEL_CREDENTIALS)
        return 0;
    if (!code_array(x, p->domain) || !code_array(x, p->host)) return 0;
    if (p->kind == CREDUTL_AUTH_KORVEL_IDENTITY) return 1;
    return xdr_credutl_string_credentials_t(x, &p->creds);
}

int xdr_credutl_client_t(ks_xdr_t *x, credutl_client_t *p) {
    if (x->op == XDR_FREE) {
        if (p->auth_family == CREDUTL_AUTH_FAMILY_KORVEL && p->body) {
            xdr_credutl_auth_korvel_t(x, static_cast<credutl_auth_korvel_t *>(p->body));
            stg_free(p->body);
        }
        p->body = nullptr;
        return 1;
    }
    if (!xdr_enum(x, &p->auth_family) || p->auth_family != CREDUTL_AUTH_FAMILY_KORVEL) return 0;
    if (x->op == XDR_DECODE) {
        auto *body = static_cast<credutl_auth_korvel_t *>(stg_malloc(sizeof(credutl_auth_korvel_t)));
        if (!body) return 0;
        std::memset(body, 0, sizeof *body);
        p->body = body;
    }
    if (!p->body) return 0;
    return xdr_credutl_auth_korvel_t(x, static_cast<credutl_auth_korvel_t *>(p->body));
}

int xdr_credutl_auth_korvel_p_t(ks_xdr_t *x, credutl_auth_korvel_t **p) {
    if (x->op == XDR_FREE) {
        if (*p) {
            xdr_credutl_auth_korvel_t(x, *p);
            stg_free(*p);
        }
        *p = nullptr;
        return 1;
    }
    int32_t present = x->op == XDR_ENCODE && *p != nullptr;
    if (!xdr_bool(x, &present)) return 0;
    if (!present) {
        if (x->op == XDR_DECODE) *p = nullptr;
        return 1;
    }
    if (x->op == XDR_DECODE && !*p) {
        *p = static_cast<credutl_auth_korvel_t *>(stg_malloc(sizeof(credutl_auth_korvel_t)));
        if (!*p) return 0;
        std::memset(*p, 0, sizeof **p);
    }
    return xdr_credutl_auth_korvel_t(x, *p);
}
