#include "nt/lib/nt_sid.h"

#include "nt/lib/nt_lib.h"
#include "lib/ks/strutl.h"
#include "nt/lib/nt_private.h"
#include "nt/lib/ntutil.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

void ntp_lock_library() { nt_lock_library(); }
void ntp_unlock_library() { nt_unlock_library(); }

int nt_sid_valid(const nt_sid_t *sid) {
    return sid != nullptr && sid[0] == 1 && sid[1] <= NT_SID_MAX_SUB;
}

size_t nt_sid_length(const nt_sid_t *sid) { return nt_sid_valid(sid) ? 8u + 4u * sid[1] : 0; }

int nt_sid_equal(const nt_sid_t *a, const nt_sid_t *b) {
    size_t n = nt_sid_length(a);
    return n != 0 && n == nt_sid_length(b) && memcmp(a, b, n) == 0;
}

uint64_t nt_sid_authority(const nt_sid_t *sid) {
    uint64_t v = 0;
    for (int i = 2; i < 8; i++) v = (v << 8) | sid[i];
    return v;
}

unsigned nt_sid_sub_count(const nt_sid_t *sid) { return nt_sid_valid(sid) ? sid[1] : 0; }

uint32_t nt_sid_sub(const nt_sid_t *sid, unsigned i) {
    uint32_t v;
    memcpy(&v, sid + 8 + 4 * i, 4);
    return v;
}

nt_sid_t *nt_sid_make(uint64_t authority, unsigned count, const uint32_t *subs) {
    if (count > NT_SID_MAX_SUB) return nullptr;
    auto *s = static_cast<nt_sid_t *>(calloc(1, 8 + 4 * count));
    if (!s) return nullptr;
    s[0] = 1;
    s[1] = static_cast<unsigned char>(count);
    for (int i = 7; i >= 2; i--, authority >>= 8) s[i] = static_cast<unsigned char>(authority);
    if (count) memcpy(s + 8, subs, 4 * count);
    return s;
}

nt_sid_t *nt_sid_dup(const nt_sid_t *sid) {
    size_t n = nt_sid_length(sid);
    if (!n) return nullptr;
    auto *s = static_cast<nt_sid_t *>(malloc(n));
    if (s) memcpy(s, sid, n);
    return s;
}

void nt_free_sid(nt_sid_t *sid) { free(sid); }

int nt_sid_key(const nt_sid_t *sid, unsigned char key[NT_SID_MAX]) {
    memset(key, 0, NT_SID_MAX);
    size_t n = nt_sid_length(sid);
    if (!n) return 0;
    memcpy(key, sid, n);
    return 1;
}

char *ntx_sid_to_str(const nt_sid_t *sid, char *buf, size_t size) {
    if (!nt_sid_valid(sid) || !buf) return nullptr;
    std::string t = "S-1-";
    uint64_t auth = nt_sid_authority(sid);
    char num[32];
    if (auth >> 32)
        snprintf(num, sizeof num, "0x%012llX", static_cast<unsigned long long>(auth));
    else
        snprintf(num, sizeof num, "%llu", static_cast<unsigned long long>(auth));
    t += num;
    for (unsigned i = 0; i < sid[1]; i++) {
        snprintf(num, sizeof num, "-%u", nt_sid_sub(sid, i));
        t += num;
    }
    if (t.size() + 1 > size) return nullptr;
    memcpy(buf, t.c_str(), t.size() + 1);
    return buf;
}

char *nt_sid_to_str(const nt_sid_t *sid, char *buf, size_t size) {
    if (!ntx_sid_to_str(sid, buf, size) && buf && size) buf[0] = '\0';
    return buf;
}

int nt_str_to_sid(const char *text, nt_sid_t **sid) {
    if (sid) *sid = nullptr;
    if (!text || !sid) return -1;
    std::string copy(text, strnlen(text, 100));
    std::string pieces[12];
    size_t count = 0, start = 0;
    for (;;) {
        size_t dash = copy.find('-', start);
        if (count == 12) return -1;  // more than 8 sub-authorities
        pieces[count++] = copy.substr(start, dash == std::string::npos ? std::string::npos
                                                                       : dash - start);
        if (dash == std::string::npos) break;
        start = dash + 1;
    }
    auto number = [](const std::string &p, unsigned long long limit, unsigned long long *out) {
        if (p.empty() || p[0] == '-' || p[0] == '+') return false;
        char *end;
        unsigned long long v = strtoull(p.c_str(), &end, 0);
        if (*end != '\0' || v > limit) return false;
        *out = v;
        return true;
    };
    unsigned long long rev, auth;
    if (count < 3 || !number(pieces[1], 0xFFFFFFFFull, &rev) || rev != 1) return -1;
    if (!number(pieces[2], 255, &auth)) return -1;
    uint32_t subs[8];
    size_t n = count - 3;
    if (n > 8) return -1;
    for (size_t i = 0; i < n; i++) {
        unsigned long long v;
        if (!number(pieces[3 + i], 0xFFFFFFFFull, &v)) return -1;
        subs[i] = static_cast<uint32_t>(v);
    }
    *sid = nt_sid_make(auth, static_cast<unsigned>(n), subs);
    return *sid ? 0 : -1;
}

int nt_sid_is_integrity_label(const nt_sid_t *sid) {
    return nt_sid_valid(sid) && nt_sid_authority(sid) == 16 && sid[1] == 1;
}

int nt_sid_is_logon_sid(const nt_sid_t *sid) {
    return nt_sid_valid(sid) && nt_sid_authority(sid) == 5 && sid[1] == 3 &&
           nt_sid_sub(sid, 0) == 5;
}

nt_sid_t *nt_sid_append_rid(const nt_sid_t *sid, uint32_t rid) {
    if (!nt_sid_valid(sid) || sid[1] >= NT_SID_MAX_SUB) return nullptr;
    uint32_t subs[NT_SID_MAX_SUB];
    unsigned n = sid[1];
    for (unsigned i = 0; i < n; i++) subs[i] = nt_sid_sub(sid, i);
    subs[n] = rid;
    return nt_sid_make(nt_sid_authority(sid), n + 1, subs);
}

int ntx_sid_is_nt_domain(const nt_sid_t *sid, unsigned n) {
    if (!nt_sid_valid(sid) || nt_sid_authority(sid) != 5 || sid[1] < n || sid[1] == 0) return 0;
    uint32_t first = nt_sid_sub(sid, 0);
    return first == 21 || first == 32;
}

int ntx_get_domain_part(const nt_sid_t *sid, nt_sid_t **domain) {
    if (domain) *domain = nullptr;
    if (!domain || !ntx_sid_is_nt_domain(sid, 2)) return -1;
    uint32_t subs[NT_SID_MAX_SUB];
    unsigned n = sid[1] - 1;
    for (unsigned i = 0; i < n; i++) subs[i] = nt_sid_sub(sid, i);
    *domain = nt_sid_make(nt_sid_authority(sid), n, subs);
    return *domain ? 0 : -1;
}

int ntx_CreateLsaUnicodeStringFromAsciiz(ntx_lsa_unicode_string_t *out, const char *text) {
    if (!out) return 0;
    *out = {0, 0, nullptr};
    size_t len = text ? strlen(text) : 0;
    if (len >= 0x7FFF) return 0;  // the byte counts must fit 16 bits
    auto *w = static_cast<char16_t *>(calloc(len + 1, sizeof(char16_t)));
    if (!w) return 0;
    size_t used = 0;
    if (len && (strutl_utf8to16(w, text, len, len, &used) != 0 || used != len)) {
        free(w);
        return 0;
    }
    size_t units = 0;
    while (w[units]) units++;
    out->buffer = w;
    out->length = static_cast<uint16_t>(units * 2);
    out->maximum_length = static_cast<uint16_t>((len + 1) * 2);
    return 1;
}

void ntx_free_lsa_unicode_string(ntx_lsa_unicode_string_t *s) {
    if (!s) return;
    free(s->buffer);
    *s = {0, 0, nullptr};
}

void ntx_make_lsa_unicode_string(ntx_lsa_unicode_string_t *out, const char16_t *text) {
    if (!out) return;
    size_t units = 0;
    while (text && text[units] && units < 0x7FFE) units++;
    out->buffer = const_cast<char16_t *>(text);
    out->length = static_cast<uint16_t>(units * 2);
    out->maximum_length = text ? static_cast<uint16_t>((units + 1) * 2) : 0;
}

int ntx_CreateLsaStringFromLsaUnicodeString(ntx_lsa_string_t *out,
                                            const ntx_lsa_unicode_string_t *in) {
    if (!out) return 0;
    *out = {0, 0, nullptr};
    size_t units = in && in->buffer ? in->length / 2 : 0;
    size_t room = units * 3 + 1;  // a UTF-16 unit gives at most three bytes
    if (room > 0xFFFF) room = 0xFFFF;
    char *m = static_cast<char *>(malloc(room));
    if (!m) {
        nt_trace(NTX_TRACE_FMT, "RtlUnicodeStringToAnsiString", "nt/lib/ntutilx", __LINE__,
                 0xC0000017u);
        return 0;
    }
    if (units && strutl_utf16to8(m, in->buffer, units, room - 1) != 0) {
        free(m);
        nt_trace(NTX_TRACE_FMT, "RtlUnicodeStringToAnsiString", "nt/lib/ntutilx", __LINE__,
                 0xC0000106u);
        return 0;
    }
    if (!units) m[0] = '\0';
    out->buffer = m;
    out->length = static_cast<uint16_t>(strlen(m));
    out->maximum_length = static_cast<uint16_t>(room);
    return 1;
}
