// XDR routines of the credential-mapping protocol.
#include "lib/credmap/client/credmap_xdr.h"

#include "lib/ks/xdr_int.h"
#include "lib/ks/xdr_rt.h"
#include "lib/tbs/tbs_xdr.h"

#include <cstring>

namespace {

int u32(ks_xdr_t *x, uint32_t *v) { return xdr_u_int32_t(x, v); }
int i32(ks_xdr_t *x, int32_t *v) { return xdr_int32_t(x, v); }
int req(ks_xdr_t *x, credmap_hdr_req_t *h) { return xdr_credmap_hdr_req_t(x, h); }

// A reply header; *body tells whether a status-0 body follows.
int reply(ks_xdr_t *x, credmap_hdr_reply_t *h, bool *body) {
    if (!xdr_credmap_hdr_reply_t(x, h)) return 0;
    *body = h->status == 0;
    return 1;
}

// An optional body: present when `body`; on decode the record is zero
// otherwise, so that the free direction finds nothing to release.
template <class T, class F>
int optional(ks_xdr_t *x, bool body, T *p, F code) {
    if (body) return code(x, p);
    if (x->op == XDR_DECODE) std::memset(p, 0, sizeof *p);
    return 1;
}

int group_elem(ks_xdr_t *x, void *g, void *) {
    return xdr_credutl_group_sid_t(x, static_cast<credutl_group_sid_t *>(g));
}

}  // namespace

// ---- headers ----

int xdr_credmap_hdr_req_t(ks_xdr_t *x, credmap_hdr_req_t *p) {
    return orvo_xdr_int64(x, &p->uniquifier) && u32(x, &p->sequence);
}

int xdr_credmap_hdr_reply_t(ks_xdr_t *x, credmap_hdr_reply_t *p) {
    return u32(x, &p->sequence) && i32(x, &p->status);
}

int xdr_credmap_null_req_t(ks_xdr_t *x, credmap_null_req_t *p) { return req(x, &p->hdr); }
int xdr_credmap_null_reply_t(ks_xdr_t *x, credmap_null_reply_t *p) {
    return xdr_credmap_hdr_reply_t(x, &p->hdr);
}

// ---- requests ----

int xdr_credmap_contact_req_t(ks_xdr_t *x, credmap_contact_req_t *p) {
    return req(x, &p->hdr) && u32(x, &p->version);
}

int xdr_credmap_svr_get_credentials_req_t(ks_xdr_t *x, credmap_svr_get_credentials_req_t *p) {
    return req(x, &p->hdr) && xdr_string(x, &p->name, CREDMAP_NAME_MAX);
}

int xdr_credmap_lookup_string_credentials_req_t(ks_xdr_t *x,
                                                credmap_lookup_string_credentials_req_t *p) {
    return req(x, &p->hdr) && xdr_credutl_string_credentials_t(x, &p->credentials);
}

int xdr_credmap_lookup_user_sid_req_t(ks_xdr_t *x, credmap_lookup_user_sid_req_t *p) {
    return req(x, &p->hdr) && xdr_string(x, &p->name, CREDMAP_NAME_MAX) && i32(x, &p->selector);
}

int xdr_credmap_lookup_user_sid_credentials_req_t(ks_xdr_t *x,
                                                  credmap_lookup_user_sid_credentials_req_t *p) {
    return req(x, &p->hdr) && xdr_wrapstring(x, &p->name);
}

int xdr_credmap_svr_getpwuid_req_t(ks_xdr_t *x, credmap_svr_getpwuid_req_t *p) {
    return req(x, &p->hdr) && xdr_credutl_uid_t(x, &p->uid);
}

int xdr_credmap_svr_getpwsid_req_t(ks_xdr_t *x, credmap_svr_getpwsid_req_t *p) {
    return req(x, &p->hdr) && xdr_credutl_sid_t(x, &p->sid);
}

int xdr_credmap_svr_getgrgid_req_t(ks_xdr_t *x, credmap_svr_getgrgid_req_t *p) {
    return req(x, &p->hdr) && xdr_credutl_gid_t(x, &p->gid);
}

int xdr_credmap_lookup_credentials_req_t(ks_xdr_t *x, credmap_lookup_credentials_req_t *p) {
    return req(x, &p->hdr) && u32(x, &p->format) &&
           xdr_credutl_credentials_t(x, &p->credentials);
}

int xdr_credmap_lookup_string_credentials_sid_req_t(
    ks_xdr_t *x, credmap_lookup_string_credentials_sid_req_t *p) {
    return req(x, &p->hdr) && u32(x, &p->format) &&
           xdr_credutl_string_credentials_t(x, &p->credentials);
}

int xdr_credmap_lookup_sid_credentials_req_t(ks_xdr_t *x, credmap_lookup_sid_credentials_req_t *p) {
    return req(x, &p->hdr) && u32(x, &p->format) &&
           xdr_credutl_sid_credentials_t(x, &p->credentials);
}

int xdr_credmap_lookup_whole_string_credentials_req_t(
    ks_xdr_t *x, credmap_lookup_whole_string_credentials_req_t *p) {
    return req(x, &p->hdr) && u32(x, &p->format) &&
           xdr_credutl_whole_string_credentials_t(x, &p->credentials);
}

// ---- replies ----

int xdr_credmap_contact_reply_t(ks_xdr_t *x, credmap_contact_reply_t *p) {
    return xdr_credmap_hdr_reply_t(x, &p->hdr) && u32(x, &p->version) && u32(x, &p->attributes);
}

int xdr_credmap_svr_get_credentials_reply_t(ks_xdr_t *x, credmap_svr_get_credentials_reply_t *p) {
    return xdr_credmap_hdr_reply_t(x, &p->hdr) && xdr_credutl_credentials_t(x, &p->credentials);
}

int xdr_credmap_lookup_user_sid_reply_t(ks_xdr_t *x, credmap_lookup_user_sid_reply_t *p) {
    if (x->op == XDR_FREE) return xdr_string(x, &p->text, CREDMAP_NAME_MAX);
    if (x->op == XDR_DECODE) p->text = nullptr;
    return xdr_credmap_hdr_reply_t(x, &p->hdr) && xdr_string(x, &p->text, CREDMAP_NAME_MAX);
}

int xdr_credmap_user_sid_credentials_t(ks_xdr_t *x, credmap_user_sid_credentials_t *p) {
    if (x->op == XDR_FREE) {
        xdr_credutl_user_sid_t(x, &p->user);
        xdr_credutl_group_sid_t(x, &p->group);
        for (uint32_t i = 0; p->groups && i < p->count; ++i) xdr_credutl_group_sid_t(x, &p->groups[i]);
        ks_xdr_release(p->groups);
        p->groups = nullptr;
        p->count = 0;
        return 1;
    }
    if (x->op == XDR_DECODE) std::memset(p, 0, sizeof *p);
    if (!xdr_credutl_user_sid_t(x, &p->user) || !xdr_credutl_group_sid_t(x, &p->group)) return 0;
    uint32_t n = x->op == XDR_ENCODE && p->groups ? p->count : 0;
    if (!u32(x, &n)) return 0;
    if (x->op == XDR_ENCODE) {
        for (uint32_t i = 0; i < n; ++i)
            if (!xdr_credutl_group_sid_t(x, &p->groups[i])) return 0;
        return 1;
    }
    if (n == 0) return 1;
    // Each entry takes three units at least: name length, id, SID length.
    if (!ks_xdr_can_supply(x, uint64_t(n) * 12)) return 0;
    void *list = nullptr;
    if (!ks_xdr_decode_new_array(x, &list, n, sizeof(credutl_group_sid_t), group_elem, nullptr,
                                 "xdr_credmap_user_sid_credentials_t: out of memory\n"))
        return 0;
    p->groups = static_cast<credutl_group_sid_t *>(list);
    p->count = n;
    return 1;
}

int xdr_credmap_lookup_user_sid_credentials_reply_t(
    ks_xdr_t *x, credmap_lookup_user_sid_credentials_reply_t *p) {
    if (x->op == XDR_FREE) return xdr_credmap_user_sid_credentials_t(x, &p->record);
    bool body;
    return reply(x, &p->hdr, &body) &&
           optional(x, body, &p->record, xdr_credmap_user_sid_credentials_t);
}

int xdr_credmap_svr_getpwnam_reply_t(ks_xdr_t *x, credmap_svr_getpwnam_reply_t *p) {
    if (x->op == XDR_FREE) return xdr_credutl_passwd_sid_t(x, &p->entry);
    bool body;
    return reply(x, &p->hdr, &body) && optional(x, body, &p->entry, xdr_credutl_passwd_sid_t);
}

int xdr_credmap_svr_getgrnam_reply_t(ks_xdr_t *x, credmap_svr_getgrnam_reply_t *p) {
    if (x->op == XDR_FREE) return xdr_credutl_group_sid_t(x, &p->group);
    bool body;
    return reply(x, &p->hdr, &body) && optional(x, body, &p->group, xdr_credutl_group_sid_t);
}

int xdr_credmap_lookup_credentials_reply_t(ks_xdr_t *x, credmap_lookup_credentials_reply_t *p) {
    if (x->op == XDR_FREE) return xdr_credutl_string_credentials_t(x, &p->credentials);
    return xdr_credmap_hdr_reply_t(x, &p->hdr) &&
           xdr_credutl_string_credentials_t(x, &p->credentials);
}

int xdr_credmap_lookup_string_credentials_sid_reply_t(
    ks_xdr_t *x, credmap_lookup_string_credentials_sid_reply_t *p) {
    if (x->op == XDR_FREE) return 1;
    bool body;
    return reply(x, &p->hdr, &body) &&
           optional(x, body, &p->credentials, xdr_credutl_sid_credentials_t);
}

int xdr_credmap_lookup_whole_string_credentials_reply_t(
    ks_xdr_t *x, credmap_lookup_whole_string_credentials_reply_t *p) {
    if (x->op == XDR_FREE) return xdr_credutl_whole_credentials_t(x, &p->credentials);
    bool body;
    return reply(x, &p->hdr, &body) &&
           optional(x, body, &p->credentials, xdr_credutl_whole_credentials_t);
}

// ---- decoding a buffer ----

namespace {

template <class T, int (*Code)(ks_xdr_t *, T *)>
int decode_one(const void *bytes, size_t length) {
    T value;
    std::memset(&value, 0, sizeof value);
    ks_xdr_t x;
    xdrmem_create(&x, static_cast<char *>(const_cast<void *>(bytes)), uint32_t(length), XDR_DECODE);
    int ok = Code(&x, &value);
    xdr_free(ks_xdrproc<Code>, &value);
    return ok;
}

}  // namespace

int credmap_decode_bytes(uint32_t proc, int is_reply, const void *bytes, size_t length) {
    if (length > UINT32_MAX) return 0;
    switch (proc) {
#define CREDMAP_X(n, name, rq, rp)                                                   \
    case n:                                                                          \
        return is_reply ? decode_one<rp, xdr_##rp>(bytes, length)                     \
                        : decode_one<rq, xdr_##rq>(bytes, length);
        CREDMAP_PROC_TABLE(CREDMAP_X)
#undef CREDMAP_X
    }
    return 0;
}
