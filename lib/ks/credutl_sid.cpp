// Security identities: text forms, comparison, and the interim account
// lookups over the host's user and group database.
#include "include/credutl_sid.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

credutl_sid_t credutl_sid_nobody() {
    credutl_sid_t s{};
    s.length = CREDUTL_SID_HEAD;
    s.type = CREDUTL_SID_NOBODY;
    return s;
}

credutl_sid_t credutl_sid_dontcare() {
    credutl_sid_t s{};
    s.length = CREDUTL_SID_HEAD;
    s.type = CREDUTL_SID_DONTCARE;
    return s;
}

credutl_sid_t credutl_sid_unix(uint32_t id, uint8_t kind) {
    credutl_sid_t s{};
    s.length = CREDUTL_SID_UNIX_LEN;
    s.type = CREDUTL_SID_UNIX;
    s.body[0] = static_cast<uint8_t>(id >> 24);
    s.body[1] = static_cast<uint8_t>(id >> 16);
    s.body[2] = static_cast<uint8_t>(id >> 8);
    s.body[3] = static_cast<uint8_t>(id);
    s.body[4] = kind;
    return s;
}

bool credutl_sid_unix_id(const credutl_sid_t *sid, uint32_t *id, uint8_t *kind) {
    if (!sid || sid->type != CREDUTL_SID_UNIX || sid->length != CREDUTL_SID_UNIX_LEN) return false;
    if (id)
        *id = uint32_t(sid->body[0]) << 24 | uint32_t(sid->body[1]) << 16 |
              uint32_t(sid->body[2]) << 8 | sid->body[3];
    if (kind) *kind = sid->body[4];
    return true;
}

int credutl_sid_eq(const credutl_sid_t *a, const credutl_sid_t *b) {
    if (a == b) return 1;
    if (!a || !b || a->length != b->length) return 0;
    size_t n = a->length > CREDUTL_SID_MAX ? CREDUTL_SID_MAX : a->length;
    return memcmp(a, b, n) == 0;
}

namespace {

// A well-formed Windows SID in the body: revision 1, n sub-authorities that
// fill exactly the bytes in use.
bool nt_sid_shape(const credutl_sid_t *s) {
    if (s->length < CREDUTL_SID_HEAD + 8 || s->length > CREDUTL_SID_MAX) return false;
    int subs = s->body[1];
    return s->body[0] == 1 && CREDUTL_SID_HEAD + 8 + 4 * subs == s->length;
}

}  // namespace

char *credutl_sid_to_str(const credutl_sid_t *sid, char *buf) {
    uint32_t id;
    uint8_t kind;
    if (!sid) {
        snprintf(buf, CREDUTL_SID_STR_MAX, "NOBODY");
    } else if (sid->type == CREDUTL_SID_NOBODY && sid->length == CREDUTL_SID_HEAD) {
        snprintf(buf, CREDUTL_SID_STR_MAX, "NOBODY");
    } else if (sid->type == CREDUTL_SID_DONTCARE && sid->length == CREDUTL_SID_HEAD) {
        snprintf(buf, CREDUTL_SID_STR_MAX, "DONTCARE");
    } else if (credutl_sid_unix_id(sid, &id, &kind) &&
               (kind == CREDUTL_UNIX_USER || kind == CREDUTL_UNIX_GROUP)) {
        snprintf(buf, CREDUTL_SID_STR_MAX, "%s%s-%d", "UNIX:",
                 kind == CREDUTL_UNIX_USER ? "UID" : "GID", static_cast<int32_t>(id));
    } else if (sid->type == CREDUTL_SID_NT && nt_sid_shape(sid)) {
        uint64_t auth = 0;
        for (int i = 2; i < 8; ++i) auth = auth << 8 | sid->body[i];
        int n = snprintf(buf, CREDUTL_SID_STR_MAX, "NT:S-%u-", sid->body[0]);
        n += snprintf(buf + n, CREDUTL_SID_STR_MAX - n,
                      auth < (uint64_t(1) << 32) ? "%" PRIu64 : "0x%012" PRIX64, auth);
        for (int k = 0; k < sid->body[1]; ++k) {
            const uint8_t *p = sid->body + 8 + 4 * k;
            uint32_t sub = p[0] | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
            n += snprintf(buf + n, CREDUTL_SID_STR_MAX - n, "-%u", sub);
        }
    } else {
        int n = snprintf(buf, CREDUTL_SID_STR_MAX, "SID:%d.", sid->type);
        int used = sid->length > CREDUTL_SID_MAX ? CREDUTL_SID_BODY
                   : sid->length < CREDUTL_SID_HEAD ? 0
                                                    : sid->length - CREDUTL_SID_HEAD;
        for (int i = 0; i < used; ++i)
            n += snprintf(buf + n, CREDUTL_SID_STR_MAX - n, "%02x", sid->body[i]);
    }
    return buf;
}

namespace {

bool parse_u64(const char *&p, uint64_t *v, int base = 10) {
    if (*p < '0' || *p > '9') return false;
    errno = 0;
    char *end;
    unsigned long long x = strtoull(p, &end, base);
    if (errno || end == p) return false;
    *v = x;
    p = end;
    return true;
}

int hexval(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

int credutl_str_to_sid(const char *text, credutl_sid_t *sid) {
    if (!text || !sid) return 1;
    credutl_sid_t s{};
    if (strcmp(text, "NOBODY") == 0) {
        s = credutl_sid_nobody();
    } else if (strcmp(text, "DONTCARE") == 0) {
        s = credutl_sid_dontcare();
    } else if (strncmp(text, "UNIX:UID-", 9) == 0 || strncmp(text, "UNIX:GID-", 9) == 0) {
        const char *p = text + 9;
        bool neg = *p == '-';
        if (neg) ++p;
        uint64_t v;
        if (!parse_u64(p, &v) || *p || v > (neg ? 0x80000000ull : 0xFFFFFFFFull)) return 1;
        uint32_t id = neg ? static_cast<uint32_t>(-static_cast<int64_t>(v)) : static_cast<uint32_t>(v);
        s = credutl_sid_unix(id, text[5] == 'U' ? CREDUTL_UNIX_USER : CREDUTL_UNIX_GROUP);
    } else if (strncmp(text, "NT:S-", 5) == 0) {
        const char *p = text + 5;
        uint64_t rev, auth, sub;
        if (!parse_u64(p, &rev) || rev != 1 || *p++ != '-') return 1;
        if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
            p += 2;
            if (hexval(*p) < 0 || !parse_u64(p, &auth, 16)) return 1;
        } else if (!parse_u64(p, &auth)) {
            return 1;
        }
        if (auth >> 48) return 1;
        s.type = CREDUTL_SID_NT;
        s.body[0] = 1;
        for (int i = 7; i >= 2; --i, auth >>= 8) s.body[i] = static_cast<uint8_t>(auth);
        int n = 0;
        while (*p == '-') {
            ++p;
            if (n == 6 || !parse_u64(p, &sub) || sub > 0xFFFFFFFFull) return 1;
            uint8_t *q = s.body + 8 + 4 * n++;
            for (int k = 0; k < 4; ++k) q[k] = static_cast<uint8_t>(sub >> (8 * k));
        }
        if (*p) return 1;
        s.body[1] = static_cast<uint8_t>(n);
        s.length = static_cast<uint8_t>(CREDUTL_SID_HEAD + 8 + 4 * n);
    } else if (strncmp(text, "SID:", 4) == 0) {
        const char *p = text + 4;
        uint64_t type;
        if (!parse_u64(p, &type) || type > 255 || *p++ != '.') return 1;
        size_t hex = strlen(p);
        if (hex % 2 || hex / 2 > CREDUTL_SID_BODY) return 1;
        for (size_t i = 0; i < hex / 2; ++i) {
            int hi = hexval(p[2 * i]), lo = hexval(p[2 * i + 1]);
            if (hi < 0 || lo < 0) return 1;
            s.body[i] = static_cast<uint8_t>(hi << 4 | lo);
        }
        s.type = static_cast<uint8_t>(type);
        s.length = static_cast<uint8_t>(CREDUTL_SID_HEAD + hex / 2);
    } else {
        return 1;
    }
    *sid = s;
    return 0;
}

// ---- interim account lookups ----------------------------------------------

namespace {

struct pw_slot {
    credutl_passwd_t rec{};
    std::string name, full, home;
};
struct gr_slot {
    credutl_group_t rec{};
    std::string name;
};

thread_local credutl_sid_t t_usid, t_gsid;
thread_local pw_slot t_pw_name, t_pw_sid;
thread_local gr_slot t_gr_name, t_gr_sid;

const credutl_passwd_t *fill_pw(pw_slot &slot, const passwd *pw) {
    if (!pw) return nullptr;
    slot.name = pw->pw_name ? pw->pw_name : "";
    std::string gecos = pw->pw_gecos ? pw->pw_gecos : "";
    slot.full = gecos.substr(0, gecos.find(','));
    slot.home = pw->pw_dir ? pw->pw_dir : "";
    slot.rec.name = slot.name.c_str();
    slot.rec.full_name = slot.full.c_str();
    slot.rec.home_dir = slot.home.c_str();
    slot.rec.usid = credutl_sid_unix(pw->pw_uid, CREDUTL_UNIX_USER);
    slot.rec.gsid = credutl_sid_unix(pw->pw_gid, CREDUTL_UNIX_GROUP);
    return &slot.rec;
}

const credutl_group_t *fill_gr(gr_slot &slot, const group *gr) {
    if (!gr) return nullptr;
    slot.name = gr->gr_name ? gr->gr_name : "";
    slot.rec.name = slot.name.c_str();
    slot.rec.gsid = credutl_sid_unix(gr->gr_gid, CREDUTL_UNIX_GROUP);
    return &slot.rec;
}

// Runs a reentrant lookup with a buffer that grows as needed; the record
// is used before the buffer goes.
template <class T, class L, class U> auto lookup(L call, U use) -> decltype(use(nullptr)) {
    std::vector<char> buf(16384);
    for (;;) {
        T rec, *res = nullptr;
        int rc = call(&rec, buf.data(), buf.size(), &res);
        if (rc == ERANGE && buf.size() < (1u << 20)) {
            buf.resize(buf.size() * 4);
            continue;
        }
        return use(rc == 0 ? res : nullptr);
    }
}

}  // namespace

const credutl_sid_t *credutl_getusid() {
    t_usid = credutl_sid_unix(geteuid(), CREDUTL_UNIX_USER);
    return &t_usid;
}

const credutl_sid_t *credutl_getgsid() {
    t_gsid = credutl_sid_unix(getegid(), CREDUTL_UNIX_GROUP);
    return &t_gsid;
}

const credutl_passwd_t *credutl_getpwnam(const char *name) {
    if (!name || !*name) return nullptr;
    return lookup<passwd>(
        [&](passwd *r, char *b, size_t n, passwd **o) { return getpwnam_r(name, r, b, n, o); },
        [](const passwd *pw) { return fill_pw(t_pw_name, pw); });
}

const credutl_passwd_t *credutl_getpwsid(const credutl_sid_t *sid) {
    uint32_t id;
    uint8_t kind;
    if (!credutl_sid_unix_id(sid, &id, &kind) || kind != CREDUTL_UNIX_USER) return nullptr;
    return lookup<passwd>(
        [&](passwd *r, char *b, size_t n, passwd **o) { return getpwuid_r(id, r, b, n, o); },
        [](const passwd *pw) { return fill_pw(t_pw_sid, pw); });
}

const credutl_group_t *credutl_getgrnam(const char *name) {
    if (!name || !*name) return nullptr;
    return lookup<group>(
        [&](group *r, char *b, size_t n, group **o) { return getgrnam_r(name, r, b, n, o); },
        [](const group *gr) { return fill_gr(t_gr_name, gr); });
}

const credutl_group_t *credutl_getgrsid(const credutl_sid_t *sid) {
    uint32_t id;
    uint8_t kind;
    if (!credutl_sid_unix_id(sid, &id, &kind) || kind != CREDUTL_UNIX_GROUP) return nullptr;
    return lookup<group>(
        [&](group *r, char *b, size_t n, group **o) { return getgrgid_r(id, r, b, n, o); },
        [](const group *gr) { return fill_gr(t_gr_sid, gr); });
}
