// Security identities: conversions to and from Windows SIDs and numeric
// ids, comparison, hashing and the text forms.
#include "include/credutl_sid.h"

#include "lib/ks/imsg.h"
#include "nt/lib/nt_domain.h"
#include "nt/lib/nt_groups.h"
#include "nt/lib/nt_sid.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Body offsets of an NT identity: revision, count, authority, sub-authorities.
constexpr int kNtHead = 8;
constexpr int kMaxNtSubs = (CREDUTL_SID_BODY - kNtHead) / 4;  // 6

uint32_t be32(const uint8_t *p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
void put_be32(uint8_t *p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

// An NT record that describes a SID the platform can build: revision 1, at
// most 8 sub-authorities, filling exactly the bytes in use.
bool nt_shape(const credutl_sid_t *s) {
    if (s->type != CREDUTL_SID_TYPE_NT || s->length < CREDUTL_SID_HEAD + kNtHead ||
        s->length > CREDUTL_SID_MAX)
        return false;
    int subs = s->body[1];
    return s->body[0] == 1 && subs <= 8 && CREDUTL_SID_HEAD + kNtHead + 4 * subs == s->length;
}

credutl_sid_t make_unix(int32_t id, uint8_t kind) {
    credutl_sid_t s{};
    s.length = CREDUTL_SID_UNIX_LEN;
    s.type = CREDUTL_SID_TYPE_UNIX;
    put_be32(s.body, static_cast<uint32_t>(id));
    s.body[4] = kind;
    return s;
}

int32_t unix_id(const credutl_sid_t *s, uint8_t kind) {
    if (!s || s->type != CREDUTL_SID_TYPE_UNIX || s->length != CREDUTL_SID_UNIX_LEN ||
        s->body[4] != kind)
        return CREDUTL_UID_NOBODY;
    return static_cast<int32_t>(be32(s->body));
}

// The id of an NT identity through the account mapping; -2 when none.
int32_t nt_to_id(const credutl_sid_t *s) {
    unsigned char buf[CREDUTL_NT_SID_BUF];
    if (credutl_sid_to_nt_sid(s, sizeof buf, buf) != 0) return CREDUTL_UID_NOBODY;
    int32_t id = nt_sid_to_uid(buf);
    return id == -1 ? CREDUTL_UID_NOBODY : id;
}

}  // namespace

void credutl_nt_sid_to_sid(const credutl_nt_sid_t *sid, credutl_sid_t *out) {
    std::memset(out, 0, sizeof *out);
    size_t len = sid ? nt_sid_length(sid) : 0;
    if (len == 0) {
        // Not a valid SID: nothing to describe.
        *out = CREDUTL_SID_NOBODY;
        return;
    }
    if (len > CREDUTL_SID_BODY) {
        if (imsg_should_trace("credutl", 2)) {
            char text[200];
            imsg_print(IMSG_TYPE_TRACE, "Sid %s won't fit\n", -1,
                       nt_sid_to_str(sid, text, sizeof text));
        }
        *out = CREDUTL_SID_NOBODY;
        return;
    }
    out->type = CREDUTL_SID_TYPE_NT;
    out->length = static_cast<uint8_t>(len + CREDUTL_SID_HEAD);
    std::memcpy(out->body, sid, kNtHead);
    unsigned n = sid[1];
    for (unsigned i = 0; i < n; i++) put_be32(out->body + kNtHead + 4 * i, nt_sid_sub(sid, i));
}

int credutl_sid_to_nt_sid(const credutl_sid_t *sid, size_t size, credutl_nt_sid_t *buf) {
    std::memset(buf, 0, size);
    if (sid->type == CREDUTL_SID_TYPE_NOBODY || sid->type == CREDUTL_SID_TYPE_DONTCARE) {
        const nt_sid_t *null_sid = nt_get_enum_sid(26);
        size_t n = null_sid ? nt_sid_length(null_sid) : 0;
        if (n == 0 || n > size) return 1;
        std::memcpy(buf, null_sid, n);
        return 0;
    }
    // UNIX identities and records that describe no SID (they can come from
    // the wire) are refused.
    if (!nt_shape(sid)) return 1;
    unsigned n = sid->body[1];
    uint64_t authority = 0;
    for (int i = 2; i < kNtHead; i++) authority = authority << 8 | sid->body[i];
    uint32_t subs[8];
    for (unsigned i = 0; i < n; i++) subs[i] = be32(sid->body + kNtHead + 4 * i);
    nt_sid_t *made = nt_sid_make(authority, n, subs);
    if (!made) return 1;
    size_t len = nt_sid_length(made);
    int rc = 1;
    if (len == size_t(kNtHead) + 4 * n && made[0] == sid->body[0] && len <= size) {
        std::memcpy(buf, made, len);
        rc = 0;
    }
    nt_free_sid(made);
    return rc;
}

void credutl_unix_uid_to_sid(credutl_uid_t id, credutl_sid_t *out) {
    *out = make_unix(id, CREDUTL_SID_UNIX_UID);
}
void credutl_unix_gid_to_sid(credutl_gid_t id, credutl_sid_t *out) {
    *out = make_unix(id, CREDUTL_SID_UNIX_GID);
}
credutl_uid_t credutl_sid_to_unix_uid(const credutl_sid_t *sid) {
    return unix_id(sid, CREDUTL_SID_UNIX_UID);
}
credutl_gid_t credutl_sid_to_unix_gid(const credutl_sid_t *sid) {
    return unix_id(sid, CREDUTL_SID_UNIX_GID);
}

credutl_sid_t credutl_uid_to_sid(credutl_uid_t id) {
    if (id == CREDUTL_UID_NOBODY) return CREDUTL_SID_NOBODY;
    if (id == CREDUTL_UID_DONTCARE) return CREDUTL_SID_DONTCARE;
    nt_sid_t *sid = nullptr;
    credutl_sid_t out = CREDUTL_SID_NOBODY;
    if (nt_uid_to_sid(static_cast<uint32_t>(id), &sid) == 0 && sid) credutl_nt_sid_to_sid(sid, &out);
    if (sid) nt_free_sid(sid);
    return out;
}
credutl_sid_t credutl_gid_to_sid(credutl_gid_t id) { return credutl_uid_to_sid(id); }

credutl_uid_t credutl_sid_to_uid(const credutl_sid_t *sid) {
    switch (sid->type) {
    case CREDUTL_SID_TYPE_DONTCARE: return CREDUTL_UID_DONTCARE;
    case CREDUTL_SID_TYPE_UNIX: return credutl_sid_to_unix_uid(sid);
    case CREDUTL_SID_TYPE_NT: return nt_to_id(sid);
    default: return CREDUTL_UID_NOBODY;
    }
}
credutl_gid_t credutl_sid_to_gid(const credutl_sid_t *sid) {
    switch (sid->type) {
    case CREDUTL_SID_TYPE_DONTCARE: return CREDUTL_GID_DONTCARE;
    case CREDUTL_SID_TYPE_UNIX: return credutl_sid_to_unix_gid(sid);
    case CREDUTL_SID_TYPE_NT: return nt_to_id(sid);
    default: return CREDUTL_GID_NOBODY;
    }
}

credutl_sid_t credutl_sid_nobody() { return CREDUTL_SID_NOBODY; }
credutl_sid_t credutl_sid_dontcare() { return CREDUTL_SID_DONTCARE; }
credutl_sid_t credutl_sid_unix(uint32_t id, uint8_t kind) {
    return make_unix(static_cast<int32_t>(id), kind);
}
bool credutl_sid_unix_id(const credutl_sid_t *sid, uint32_t *id, uint8_t *kind) {
    if (!sid || sid->type != CREDUTL_SID_TYPE_UNIX || sid->length != CREDUTL_SID_UNIX_LEN) return false;
    if (id) *id = be32(sid->body);
    if (kind) *kind = sid->body[4];
    return true;
}

int credutl_sid_eq(const credutl_sid_t *a, const credutl_sid_t *b) {
    if (a == b) return 1;
    if (!a || !b || a->length != b->length) return 0;
    size_t n = a->length > CREDUTL_SID_MAX ? CREDUTL_SID_MAX : a->length;
    return std::memcmp(a, b, n) == 0;
}

uint32_t credutl_sid_hash_fn(const void *key) {
    auto *s = static_cast<const credutl_sid_t *>(key);
    if (s->type == CREDUTL_SID_TYPE_NOBODY || s->type == CREDUTL_SID_TYPE_DONTCARE) return s->type;
    if (s->type != CREDUTL_SID_TYPE_UNIX && s->type != CREDUTL_SID_TYPE_NT) return 0;
    uint32_t h = s->type;
    int n = s->length > CREDUTL_SID_MAX ? CREDUTL_SID_BODY : s->length - CREDUTL_SID_HEAD;
    for (int i = 0; i < n; i++) {
        uint32_t b = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(s->body[i])));
        h = h + (b ^ (h << 7));
    }
    return h;
}

int credutl_sid_keycmp_fn(const void *a, const void *b) {
    auto *x = static_cast<const credutl_sid_t *>(a);
    auto *y = static_cast<const credutl_sid_t *>(b);
    if (x->type != y->type) return 0;
    switch (x->type) {
    case CREDUTL_SID_TYPE_NOBODY:
    case CREDUTL_SID_TYPE_DONTCARE: return 1;
    case CREDUTL_SID_TYPE_UNIX:
    case CREDUTL_SID_TYPE_NT: return credutl_sid_eq(x, y);
    default: return 0;
    }
}

char *credutl_sid_to_str_raw(const credutl_sid_t *sid, char *buf) {
    int n = std::snprintf(buf, CREDUTL_SID_STR_MAX, "SID:%d.", sid->type);
    int used = sid->length > CREDUTL_SID_MAX ? CREDUTL_SID_BODY
               : sid->length < CREDUTL_SID_HEAD ? 0
                                                : sid->length - CREDUTL_SID_HEAD;
    for (int i = 0; i < used && n + 2 <= 183; ++i)
        n += std::snprintf(buf + n, CREDUTL_SID_STR_MAX - n, "%02x", sid->body[i]);
    return buf;
}

char *credutl_sid_to_str(const credutl_sid_t *sid, char *buf) {
    switch (sid->type) {
    case CREDUTL_SID_TYPE_NOBODY: std::snprintf(buf, CREDUTL_SID_STR_MAX, "NOBODY"); return buf;
    case CREDUTL_SID_TYPE_DONTCARE: std::snprintf(buf, CREDUTL_SID_STR_MAX, "DONTCARE"); return buf;
    case CREDUTL_SID_TYPE_UNIX:
        if (sid->length == CREDUTL_SID_UNIX_LEN &&
            (sid->body[4] == CREDUTL_SID_UNIX_UID || sid->body[4] == CREDUTL_SID_UNIX_GID)) {
            std::snprintf(buf, CREDUTL_SID_STR_MAX, "%s%s-%d", "UNIX:",
                          sid->body[4] == CREDUTL_SID_UNIX_UID ? "UID" : "GID",
                          static_cast<int32_t>(be32(sid->body)));
            return buf;
        }
        break;
    case CREDUTL_SID_TYPE_NT: {
        unsigned char nt[CREDUTL_NT_SID_BUF];
        char text[CREDUTL_SID_STR_MAX - 3];
        if (credutl_sid_to_nt_sid(sid, sizeof nt, nt) != 0 || !ntx_sid_to_str(nt, text, sizeof text))
            break;
        // Only a text the parser reads back (its authority and count are
        // bounded); any other SID keeps its raw form.
        nt_sid_t *back = nullptr;
        bool reads = nt_str_to_sid(text, &back) == 0 && back;
        nt_free_sid(back);
        if (!reads) break;
        std::snprintf(buf, CREDUTL_SID_STR_MAX, "NT:%s", text);
        return buf;
    }
    default: break;
    }
    return credutl_sid_to_str_raw(sid, buf);
}

namespace {

int hexval(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

int credutl_str_to_sid(const char *text, credutl_sid_t *sid) {
    if (!text || !sid) return 1;
    if (std::strcmp(text, "NOBODY") == 0) {
        *sid = CREDUTL_SID_NOBODY;
        return 0;
    }
    if (std::strcmp(text, "DONTCARE") == 0) {
        *sid = CREDUTL_SID_DONTCARE;
        return 0;
    }
    if (std::strncmp(text, "UNIX:", 5) == 0) {
        const char *p = text + 5;
        bool uid = std::strncmp(p, "UID-", 4) == 0;
        if (!uid && std::strncmp(p, "GID-", 4) != 0) return 1;
        // The whole rest must be a number: an account name that merely
        // starts like an identity is not read as id 0.
        const char *num = p + 4;
        char *end;
        errno = 0;
        long long v = std::strtoll(num, &end, 10);
        if (end == num || *end || errno || v < INT32_MIN || v > UINT32_MAX) return 1;
        *sid = make_unix(static_cast<int32_t>(static_cast<uint32_t>(v)),
                         uid ? CREDUTL_SID_UNIX_UID : CREDUTL_SID_UNIX_GID);
        return 0;
    }
    if (std::strncmp(text, "NT:", 3) == 0) {
        nt_sid_t *nt = nullptr;
        if (nt_str_to_sid(text + 3, &nt) != 0 || !nt) return 1;
        // A SID too long for the record is not a form the printer writes.
        bool fits = nt_sid_length(nt) <= size_t(CREDUTL_SID_BODY);
        if (fits) credutl_nt_sid_to_sid(nt, sid);
        nt_free_sid(nt);
        return fits ? 0 : 1;
    }
    if (std::strncmp(text, "SID:", 4) == 0) {
        const char *p = text + 4;
        char *end;
        // The type's digits, then the dot.
        if (*p < '0' || *p > '9') return 1;
        long type = std::strtol(p, &end, 10);
        if (type < 0 || type > 255 || *end != '.') return 1;
        p = end + 1;
        // Whole pairs of hexadecimal digits to the end, at most a body's
        // worth; the rest of the record stays as it was.
        size_t digits = std::strlen(p);
        if (digits % 2 || digits / 2 > size_t(CREDUTL_SID_BODY)) return 1;
        for (size_t i = 0; i < digits; i++)
            if (hexval(p[i]) < 0) return 1;
        int n = 0;
        for (; p[0]; p += 2) sid->body[n++] = static_cast<uint8_t>(hexval(p[0]) << 4 | hexval(p[1]));
        sid->type = static_cast<uint8_t>(type);
        sid->length = static_cast<uint8_t>(CREDUTL_SID_HEAD + n);
        return 0;
    }
    return 1;
}
