// Character-aware text routines of the runtime.
#include "lib/ks/strutl.h"

#include "lib/ks/imsg.h"

namespace {

constexpr imsg_msg_def strutl_defs[] = {
    {1, "Bad format in control string at or near \"%s\".\n"},
    {2, "Supplied buffer too small.\n"},
    {3, "No memory available for storage allocation.\n"},
    {4, "The string to be converted is null.\n"},
    {5, "Invalid multibyte character: %s\n"},
    {6, "Error converting string to wide char string: %s\n"},
    {7, "Error converting wide char string to string.\n"},
};
IMSG_DEFINE_TABLE(strutl_table, "ks_lib", "ks/strutl", 8, strutl_defs);

}  // namespace

const imsg_msg_table_t *_strutl_ks_msg_table_adr() { return &strutl_table; }

#include <cctype>
#include <cerrno>
#include <climits>
#include <clocale>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <string>

#include "include/tls_impl.h"
#include "lib/ks/list.h"
#include "lib/ks/pfm.h"
#include "lib/ks/stg.h"

namespace {

#define STRUTL_ASSERT(c) ((c) ? (void)0 : pfm_assert_fail(#c, "lib/ks/strutl", __LINE__))

bool single_byte() { return MB_CUR_MAX < 2; }

// Length of the character at s (1 for an invalid one, 0 at the end).
int clen(const char *s) { return strutl_mblen(s, MB_CUR_MAX); }

// True when the character at s (of length n) equals one of the characters of set;
// *index gets its offset in set.
bool char_in_set(const char *s, int n, const char *set, int *index) {
    for (int i = 0; set[i];) {
        int m = clen(set + i);
        if (m == n && memcmp(s, set + i, n) == 0) {
            if (index) *index = i;
            return true;
        }
        i += m;
    }
    return false;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

// ---- multibyte characters ----

int strutl_mblen(const char *s, size_t max) {
    if (!s || !*s) return 0;
    if (single_byte()) return 1;
    mbstate_t ps{};
    size_t n = mbrlen(s, max, &ps);
    if (n == 0) return 0;
    if (n == static_cast<size_t>(-1) || n == static_cast<size_t>(-2)) return 1;
    return static_cast<int>(n);
}

const char *strutl_mb_char_from_str(const char *s, const char **tail) {
    STRUTL_ASSERT(tail != NULL);
    char *buf = tls_impl_get_block()->strutl_mb_char;
    buf[0] = '\0';
    if (!s || !*s) {
        *tail = s;
        return buf;
    }
    int n = clen(s);
    if (n > 5) n = 5;
    memcpy(buf, s, n);
    buf[n] = '\0';
    *tail = s + n;
    return buf;
}

int strutl_mb_strlen(const char *s) {
    STRUTL_ASSERT(s != NULL);
    int count = 0;
    for (int i = 0; s[i]; i += clen(s + i)) ++count;
    return count;
}

char16_t strutl_wide_char_from_str(const char *s, const char **tail) {
    if (tail) *tail = s;
    if (!s || !*s) return 0;
    wchar_t wc = 0;
    mbstate_t ps{};
    size_t n = mbrtowc(&wc, s, MB_CUR_MAX, &ps);
    if (n == static_cast<size_t>(-1) || n == static_cast<size_t>(-2) || wc > 0xFFFF) {
        char one[6] = {};
        memcpy(one, s, clen(s) > 5 ? 5 : clen(s));
        imsg_print(IMSG_TYPE_ERROR, &strutl_table, 4, one);
        return 0;
    }
    if (tail) *tail = s + n;
    return static_cast<char16_t>(wc);
}

int strutl_wide_strlen(const char16_t *ws) {
    STRUTL_ASSERT(ws != NULL);
    int n = 0;
    while (ws[n]) ++n;
    return n;
}

char16_t *strutl_cvt_str_to_wide_str(const char *s, stg_area_t *area) {
    STRUTL_ASSERT(area != STG_AREA_NULL);
    if (!s) {
        imsg_print(IMSG_TYPE_ERROR, &strutl_table, 3);
        return nullptr;
    }
    size_t chars = static_cast<size_t>(strutl_mb_strlen(s));
    auto *out = static_cast<char16_t *>(stg_alloc(area, (chars + 1) * sizeof(char16_t)));
    if (!out) {
        imsg_print(IMSG_TYPE_ERROR, &strutl_table, 2);
        return nullptr;
    }
    mbstate_t ps{};
    size_t w = 0;
    for (const char *p = s; *p; ++w) {
        wchar_t wc = 0;
        size_t n = mbrtowc(&wc, p, strlen(p), &ps);
        // One 16-bit unit per character, or the conversion fails.
        if (n == 0 || n == static_cast<size_t>(-1) || n == static_cast<size_t>(-2) ||
            static_cast<uint32_t>(wc) > 0xFFFF || w >= chars) {
            imsg_print(IMSG_TYPE_ERROR, &strutl_table, 5, s);
            out[0] = 0;
            return out;
        }
        out[w] = static_cast<char16_t>(wc);
        p += n;
    }
    out[w] = 0;
    return out;
}

char *strutl_cvt_wide_str_to_str(const char16_t *ws, stg_area_t *area) {
    STRUTL_ASSERT(area != STG_AREA_NULL);
    if (!ws) {
        imsg_print(IMSG_TYPE_ERROR, &strutl_table, 3);
        return nullptr;
    }
    // Units to characters: a high surrogate followed by a low one is one.
    auto next = [](const char16_t *p, size_t *units) -> uint32_t {
        uint32_t c = p[0];
        *units = 1;
        if (c >= 0xD800 && c <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
            *units = 2;
            return 0x10000 + ((c - 0xD800) << 10) + (p[1] - 0xDC00);
        }
        return c;
    };
    std::string text;
    mbstate_t ps{};
    bool ok = true;
    for (const char16_t *p = ws; *p;) {
        size_t units;
        uint32_t c = next(p, &units);
        char mb[MB_LEN_MAX];
        size_t n = wcrtomb(mb, static_cast<wchar_t>(c), &ps);
        if (n == static_cast<size_t>(-1)) {
            ok = false;
            break;
        }
        text.append(mb, n);
        p += units;
    }
    char *out = static_cast<char *>(stg_alloc(area, (ok ? text.size() : 0) + 1));
    if (!out) {
        imsg_print(IMSG_TYPE_ERROR, &strutl_table, 2);
        return nullptr;
    }
    if (!ok) {
        imsg_print(IMSG_TYPE_ERROR, &strutl_table, 6);
        out[0] = '\0';
        return out;
    }
    memcpy(out, text.c_str(), text.size() + 1);
    return out;
}

int strutl_get_sys_char_type() { return single_byte() ? 1 : 0; }

int strutl_test_char(const char *s, size_t max, unsigned classes, int *len) {
    int n = strutl_mblen(s, max);
    if (len) *len = n ? n : 1;
    if (!s || !*s) return 0;
    wint_t c;
    wchar_t wc;
    mbstate_t ps{};
    size_t r = mbrtowc(&wc, s, max, &ps);
    bool valid = r != static_cast<size_t>(-1) && r != static_cast<size_t>(-2) && r != 0;
    if (valid) {
        c = static_cast<wint_t>(wc);
    } else {
        if (len) *len = 1;
        c = static_cast<unsigned char>(s[0]);
        // An invalid character is tested by its first byte.
        unsigned char b = static_cast<unsigned char>(s[0]);
        struct { unsigned bit; int (*fn)(int); } t[] = {
            {0x1, isalpha}, {0x2, isupper}, {0x4, islower}, {0x8, isdigit}, {0x10, isxdigit},
            {0x20, isalnum}, {0x40, isspace}, {0x80, ispunct}, {0x100, isprint}, {0x200, isgraph}};
        for (auto &e : t)
            if ((classes & e.bit) && !e.fn(b)) return 0;
        return 1;
    }
    struct { unsigned bit; int (*fn)(wint_t); } t[] = {
        {0x1, iswalpha}, {0x2, iswupper}, {0x4, iswlower}, {0x8, iswdigit}, {0x10, iswxdigit},
        {0x20, iswalnum}, {0x40, iswspace}, {0x80, iswpunct}, {0x100, iswprint}, {0x200, iswgraph}};
    for (auto &e : t)
        if ((classes & e.bit) && !e.fn(c)) return 0;
    return 1;
}

// ---- searching ----

int strutl_find_char(const char *s, int from, char ch, int *pos) {
    int i = from;
    while (s[i]) {
        if (s[i] == ch) {
            *pos = i;
            return 1;
        }
        i += clen(s + i);
    }
    *pos = i;
    return 0;
}

int strutl_find_char_from(const char *s, int from, const char *set, int *pos, int *index) {
    int i = from;
    while (s[i]) {
        int n = clen(s + i);
        if (char_in_set(s + i, n, set, index)) {
            *pos = i;
            return 1;
        }
        i += n;
    }
    *pos = i;
    return 0;
}

int strutl_find_str_range(const char *s, int from, int limit, const char *sub, int *pos) {
    size_t m = strlen(sub);
    int i = from;
    for (;;) {
        if (limit > 0 && i >= limit) break;
        if (strncmp(s + i, sub, m) == 0) {
            *pos = i;
            return 1;
        }
        if (!s[i]) break;
        i += clen(s + i);
    }
    *pos = i;
    return 0;
}

int strutl_find_str(const char *s, int from, const char *sub, int *pos) {
    return strutl_find_str_range(s, from, 0, sub, pos);
}

int strutl_right_char(const char *s, int end, char ch, int *pos) {
    int found = -1;
    for (int i = 0; i < end && s[i]; i += clen(s + i))
        if (s[i] == ch) found = i;
    if (found < 0) {
        *pos = 0;
        return 0;
    }
    *pos = found;
    return 1;
}

int strutl_find_end_delim(const char *s, int from, char open, char close, int *pos) {
    int depth = 0;
    int i = from;
    while (s[i]) {
        if (s[i] == close) {
            if (depth == 0) {
                *pos = i;
                return 1;
            }
            --depth;
        } else if (s[i] == open) {
            ++depth;
        }
        i += clen(s + i);
    }
    *pos = i;
    return 0;
}

int strutl_find_last_char(const char *s, int from, int to, int *pos) {
    int last = -1;
    for (int i = from; s[i] && (to < 0 || i < to); i += clen(s + i)) last = i;
    if (last < 0) {
        *pos = from;
        return 0;
    }
    *pos = last;
    return 1;
}

int strutl_match_last_char(const char *s, char ch) {
    int pos;
    return strutl_find_last_char(s, 0, -1, &pos) && s[pos] == ch && clen(s + pos) == 1;
}

const char *strutl_strrpbrk(const char *s, const char *set) {
    const char *hit = nullptr;
    for (int i = 0; s[i];) {
        int n = clen(s + i);
        if (char_in_set(s + i, n, set, nullptr)) hit = s + i;
        i += n;
    }
    return hit;
}

int strutl_match_prefix(const char *s, const char *t, int *pos) {
    int i = 0;
    while (s[i] && t[i]) {
        int n = clen(s + i);
        if (clen(t + i) != n || memcmp(s + i, t + i, n) != 0) break;
        i += n;
    }
    if (pos) *pos = i;
    return (s[i] == '\0' && t[i] == '\0') ? 0 : 1;
}

// ---- copying and joining ----

char *strutl_ncpy(char *dst, const char *src, size_t n) {
    size_t m = strnlen(src, n);
    memcpy(dst, src, m);
    dst[m] = '\0';
    return dst;
}

int strutl_ncpy_buf(char *dst, const char *src, size_t n, size_t size) {
    if (size == 0) return 1;
    size_t m = strnlen(src, n);
    int cut = 0;
    if (m >= size) m = size - 1, cut = 1;
    memcpy(dst, src, m);
    dst[m] = '\0';
    return cut;
}

int strutl_cpy_buf(char *dst, const char *src, size_t size) {
    if (size == 0) return 1;
    size_t m = strnlen(src, size);
    int cut = 0;
    if (m >= size) m = size - 1, cut = 1;
    memmove(dst, src, m);
    dst[m] = '\0';
    return cut;
}

int strutl_ccpy_buf(char *dst, const char *src, size_t size, const char *stops, const char **end) {
    size_t i = 0;
    int cut = 0;
    if (size == 0) {
        if (end) *end = src;
        return 1;
    }
    while (src[i]) {
        int n = clen(src + i);
        if (char_in_set(src + i, n, stops, nullptr)) break;
        if (i + n > size - 1) {
            cut = 1;
            break;
        }
        memcpy(dst + i, src + i, n);
        i += n;
    }
    dst[i] = '\0';
    if (end) *end = src + i;
    return cut;
}

void strutl_cpy_and_advance(char **p, const char *src, size_t n) {
    strncpy(*p, src, n);
    *p += n;
}

int strutl_concat(char *dst, size_t size, int count, ...) {
    if (size == 0) return 1;
    va_list ap;
    va_start(ap, count);
    size_t used = 0;
    int cut = 0;
    for (int i = 0; i < count; ++i) {
        const char *s = va_arg(ap, const char *);
        if (!s) continue;
        if (i == 0 && s == dst) {
            used = strnlen(dst, size);
            if (used >= size) used = size - 1, cut = 1;
            continue;
        }
        size_t n = strlen(s);
        if (used + n >= size) {
            n = size - 1 - used;
            cut = 1;
        }
        memmove(dst + used, s, n);
        used += n;
    }
    va_end(ap);
    dst[used] = '\0';
    return cut;
}

namespace {

// The joined texts in a block of exactly the needed size from area.
char *concat_in(stg_area_t *area, int count, va_list ap) {
    if (count < 0 || count > 32) return nullptr;
    const char *parts[32];
    size_t total = 0;
    for (int i = 0; i < count; ++i) {
        parts[i] = va_arg(ap, const char *);
        if (parts[i]) total += strlen(parts[i]);
    }
    char *out = static_cast<char *>(stg_alloc(area, total + 1));
    if (!out) return nullptr;
    size_t used = 0;
    for (int i = 0; i < count; ++i) {
        if (!parts[i]) continue;
        size_t n = strlen(parts[i]);
        memcpy(out + used, parts[i], n);
        used += n;
    }
    out[used] = '\0';
    return out;
}

}  // namespace

char *strutl_concat_heap(int count, ...) {
    va_list ap;
    va_start(ap, count);
    char *out = concat_in(STG_AREA_HEAP, count, ap);
    va_end(ap);
    return out;
}

char *strutl_concat_area(stg_area_t *area, int count, ...) {
    va_list ap;
    va_start(ap, count);
    char *out = concat_in(area, count, ap);
    va_end(ap);
    return out;
}

int strutl_prepend(char *buf, int size, const char *s) {
    int n = static_cast<int>(strlen(s));
    int start = size - n;
    if (start < 0) return start;
    memmove(buf + start, s, n);
    return start;
}

void strutl_slide_tail(char *s, int pos, int shift) {
    size_t n = strlen(s + pos) + 1;
    memmove(s + pos + shift, s + pos, n);
}

int strutl_replace_substr(char *s, int pos, size_t size, int old_len, const char *repl) {
    size_t len = strlen(s);
    size_t rl = strlen(repl);
    if (pos < 0 || old_len < 0 || static_cast<size_t>(pos) + old_len > len ||
        len - old_len + rl > size - 1 || size == 0) {
        imsg_print(IMSG_TYPE_ERROR, &strutl_table, 1);
        return 1;
    }
    strutl_slide_tail(s, pos + old_len, static_cast<int>(rl) - old_len);
    memcpy(s + pos, repl, rl);
    return 0;
}

int strutl_find_replace_substr(char *s, size_t size, const char *old, const char *repl) {
    int pos;
    if (!*old || !strutl_find_str(s, 0, old, &pos)) return 0;
    return strutl_replace_substr(s, pos, size, static_cast<int>(strlen(old)), repl) == 0;
}

char *strutl_strip_whitespace(char *s, int leading, int trailing) {
    if (trailing) {
        size_t n = strlen(s);
        while (n > 0 && is_blank(s[n - 1])) s[--n] = '\0';
    }
    char *p = s;
    while (is_blank(*p)) ++p;
    if (leading && p != s) {
        memmove(s, p, strlen(p) + 1);
        return s;
    }
    return leading ? s : p;
}

int strutl_xlate_pname_sep(const char *src, const char *seps, char newsep, char *buf, size_t size,
                           int *changed) {
    *changed = 0;
    bool any = false;
    for (int i = 0; src[i];) {
        int n = clen(src + i);
        if (char_in_set(src + i, n, seps, nullptr) && !(n == 1 && src[i] == newsep)) {
            any = true;
            break;
        }
        i += n;
    }
    if (!any) return 0;
    char *d = const_cast<char *>(src);
    if (buf != src) {
        if (strutl_cpy_buf(buf, src, size)) return 1;
        d = buf;
    }
    // A multibyte separator is replaced by one byte: compact as we go.
    int w = 0;
    for (int i = 0; d[i];) {
        int n = clen(d + i);
        if (char_in_set(d + i, n, seps, nullptr)) {
            d[w++] = newsep;
        } else {
            memmove(d + w, d + i, n);
            w += n;
        }
        i += n;
    }
    d[w] = '\0';
    *changed = 1;
    return 0;
}

int strutl_xlate_chars_to_strings(char *dst, const char *src, const char *chars,
                                  const char *const *table, size_t dst_size) {
    if (dst_size == 0) return -1;
    size_t w = 0;
    for (int i = 0; src[i];) {
        int n = clen(src + i), idx = 0;
        const char *piece = src + i;
        size_t plen = n;
        if (char_in_set(src + i, n, chars, &idx)) piece = table[idx], plen = strlen(piece);
        if (w + plen > dst_size - 1) {
            dst[w] = '\0';
            return -1;
        }
        memcpy(dst + w, piece, plen);
        w += plen;
        i += n;
    }
    dst[w] = '\0';
    return static_cast<int>(w);
}

// ---- case and comparison ----

int strutl_cvt_case_char(const char *s, int len, int upper, char *out) {
    wchar_t wc;
    mbstate_t ps{};
    size_t r = mbrtowc(&wc, s, len, &ps);
    if (r == static_cast<size_t>(-1) || r == static_cast<size_t>(-2) || r == 0) {
        memcpy(out, s, len);
        return len;
    }
    wchar_t cw = static_cast<wchar_t>(upper ? towupper(wc) : towlower(wc));
    char tmp[MB_LEN_MAX];
    mbstate_t ws{};
    size_t m = wcrtomb(tmp, cw, &ws);
    if (m == static_cast<size_t>(-1)) {
        memcpy(out, s, len);
        return len;
    }
    memcpy(out, tmp, m);
    return static_cast<int>(m);
}

int strutl_cvt_case_string(const char *src, int upper, size_t size, char *dst) {
    if (size == 0) return 0;
    size_t w = 0;
    for (int i = 0; src[i];) {
        int n = clen(src + i);
        char tmp[MB_LEN_MAX + 8];
        int m = strutl_cvt_case_char(src + i, n, upper, tmp);
        if (w + m > size - 1) {
            dst[w] = '\0';
            return 0;
        }
        memcpy(dst + w, tmp, m);
        w += m;
        i += n;
    }
    dst[w] = '\0';
    return 1;
}

int strutl_stricoll(const char *a, const char *b) {
    size_t na = strlen(a) * MB_LEN_MAX + 1, nb = strlen(b) * MB_LEN_MAX + 1;
    char *la = static_cast<char *>(malloc(na));
    char *lb = static_cast<char *>(malloc(nb));
    int r;
    if (la && lb) {
        strutl_cvt_case_string(a, 0, na, la);
        strutl_cvt_case_string(b, 0, nb, lb);
        r = strcoll(la, lb);
    } else {
        r = strcoll(a, b);
    }
    free(la);
    free(lb);
    return r;
}

int strutl_cmp_ignore_whitespace(const char *a, const char *b) {
    auto norm = [](const char *s) {
        std::string out;
        bool pending = false;
        for (; *s; ++s) {
            if (isspace(static_cast<unsigned char>(*s))) {
                pending = !out.empty();
            } else {
                if (pending) out += ' ';
                pending = false;
                out += *s;
            }
        }
        return out;
    };
    return norm(a) == norm(b) ? 0 : 1;
}

// ---- numbers ----

int strutl_strtol_extended(const char *s, int base, long *v, const char **end) {
    *v = 0;
    if (end) *end = s;
    if (!s) return 1;
    char *e;
    errno = 0;
    long r = strtol(s, &e, base);
    if (end) *end = e;
    if (e == s) return 1;
    *v = r;
    return errno == ERANGE ? 1 : 0;
}

int strutl_strtoul_extended(const char *s, int base, unsigned long *v, const char **end) {
    *v = 0;
    if (end) *end = s;
    if (!s) return 1;
    char *e;
    errno = 0;
    unsigned long r = strtoul(s, &e, base);
    if (end) *end = e;
    if (e == s) return 1;
    *v = r;
    const char *p = s;
    while (isspace(static_cast<unsigned char>(*p))) ++p;
    // A negative number is out of range for an unsigned result.
    if (*p == '-' && r != 0) return 1;
    return errno == ERANGE ? 1 : 0;
}

int strutl_strtod_extended(const char *s, double *d, const char **end) {
    *d = 0;
    if (end) *end = s;
    if (!s) return 1;
    char *e;
    errno = 0;
    double r = strtod(s, &e);
    if (end) *end = e;
    if (e == s) return 1;
    *d = r;
    return errno == ERANGE ? 1 : 0;
}

int strutl_strtol(const char *s, int base, long *v) {
    const char *end;
    int r = strutl_strtol_extended(s, base, v, &end);
    return (r || *end) ? 1 : 0;
}

int strutl_strtoul(const char *s, int base, unsigned long *v) {
    const char *end;
    int r = strutl_strtoul_extended(s, base, v, &end);
    return (r || *end) ? 1 : 0;
}

int strutl_strtod(const char *s, double *d) {
    const char *end;
    int r = strutl_strtod_extended(s, d, &end);
    return (r || *end) ? 1 : 0;
}

long strutl_process_long_param(const char *s, long dflt, long min, long max) {
    long v;
    if (!s || strutl_strtol(s, 10, &v)) return dflt;
    if (v < min) return min;
    if (v > max) return max;
    return v;
}

namespace {

// A number (fractions allowed) with an optional one-letter suffix.
int scaled(const char *s, double none, double k, double m, double g, double *out) {
    if (!s) return 1;
    char *e;
    errno = 0;
    double d = strtod(s, &e);
    if (e == s || errno == ERANGE || !std::isfinite(d) || d < 0) return 1;
    double f = none;
    switch (*e) {
    case '\0': break;
    case 'k': case 'K': f = k, ++e; break;
    case 'm': case 'M': f = m, ++e; break;
    case 'g': case 'G': f = g, ++e; break;
    default: return 1;
    }
    if (*e) return 1;
    double r = d * f;
    if (r >= 9.2e18) return 1;
    *out = r;
    return 0;
}

}  // namespace

int strutl_kstr_to_long(const char *s, long *kb) {
    double r;
    if (scaled(s, 1.0 / 1024, 1, 1024, 1048576, &r)) return 1;
    long v = static_cast<long>(r);
    if (v == 0 && r > 0) v = 1;
    *kb = v;
    return 0;
}

int strutl_kstr_or_str_to_long(const char *s, long *n) {
    double r;
    if (scaled(s, 1, 1024, 1048576, 1073741824.0, &r)) return 1;
    *n = static_cast<long>(r);
    return 0;
}

const char *strutl_u32tostr(uint32_t v, int base, int width) {
    if (base < 2 || base > 36) return nullptr;
    if (width < -1) width = -1;
    if (width > 32) width = 32;
    char *buf = tls_impl_get_block()->strutl_u32;
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    char tmp[33];
    int n = 0;
    do {
        tmp[n++] = digits[v % base];
        v /= base;
    } while (v && n < 32);
    if (width == -1) {
        for (int i = 0; i < n; ++i) buf[i] = tmp[n - 1 - i];
        buf[n] = '\0';
    } else {
        for (int i = 0; i < width; ++i) {
            int d = width - 1 - i;  // digit position from the right
            buf[i] = d < n ? tmp[d] : '0';
        }
        buf[width] = '\0';
    }
    return buf;
}

uint32_t strutl_str_to_hash32(uint32_t seed, const char *s) {
    uint32_t h = seed;
    for (; *s; ++s) h = h * 32 + (h >> 27) + static_cast<unsigned char>(*s);
    return h;
}

// ---- names ----

int strutl_is_ok_name(const char *name, const char *bad_first, const char *allowed) {
    if (!name || !*name) return 0;
    if (!bad_first) bad_first = "";
    if (!allowed) allowed = "";
    bool multi = !single_byte();
    for (int i = 0; name[i];) {
        int n = clen(name + i);
        if (i == 0 && char_in_set(name, n, bad_first, nullptr)) return 0;
        bool ok;
        if (char_in_set(name + i, n, allowed, nullptr)) {
            ok = true;
        } else if (!multi) {
            unsigned char c = static_cast<unsigned char>(name[i]);
            ok = isprint(c) && !iscntrl(c) && !isspace(c) && !(c < 0x80 && ispunct(c));
        } else {
            wchar_t wc;
            mbstate_t ps{};
            size_t r = mbrtowc(&wc, name + i, n, &ps);
            if (r == static_cast<size_t>(-1) || r == static_cast<size_t>(-2) || r == 0) return 0;
            bool special = wc == 0x30FC || wc == 0xFF70 || wc == 0xFF9E || wc == 0xFF9F;
            ok = (iswprint(wc) || special) && !iswcntrl(wc) && !iswspace(wc) &&
                 !(wc < 0x80 && iswpunct(wc));
        }
        if (!ok) return 0;
        i += n;
    }
    return 1;
}

// ---- lists of texts ----

int strutl_str_in_list(list_t *list, const char *s) {
    if (!list || !s) return 0;
    void *data;
    for (list_elem_t *e = list_next(list, nullptr, &data); e; e = list_next(list, e, &data))
        if (data && strcmp(static_cast<const char *>(data), s) == 0) return 1;
    return 0;
}

namespace {

void list_print_as(list_t *list, int type) {
    const imsg_msg_table_t *ks = _ks_ks_msg_table_adr();
    void *data;
    if (list)
        for (list_elem_t *e = list_next(list, nullptr, &data); e; e = list_next(list, e, &data))
            imsg_print(type, ks, 0, data ? static_cast<const char *>(data) : "");
    imsg_print(type, ks, 1);
}

}  // namespace

void strutl_list_print(list_t *list) { list_print_as(list, IMSG_TYPE_OUTPUT_CONT); }

void strutl_list_trace_print(list_t *list) { list_print_as(list, IMSG_TYPE_TRACE_CONT); }
