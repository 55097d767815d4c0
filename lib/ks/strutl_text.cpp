// Higher text services of the string module.
#include "lib/ks/strutl_text.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "lib/ks/imsg.h"
#include "lib/ks/ks_env.h"
#include "lib/ks/pfm.h"
#include "lib/ks/stg.h"
#include "lib/ks/strutl.h"

namespace {

int mbl(const char *s) {
    int n = strutl_mblen(s, MB_CUR_MAX);
    return n < 1 ? 1 : n;
}

const char *sep_or_blank(const char *sep) { return sep && *sep ? sep : " "; }

char *area_dup(stg_area_t *area, const char *s, size_t n) {
    char *p = static_cast<char *>(area == STG_AREA_HEAP ? stg_malloc(n + 1) : stg_alloc(area, n + 1));
    if (!p) return nullptr;
    memcpy(p, s, n);
    p[n] = '\0';
    return p;
}

// The growable array: a 16-byte header before the elements.
struct list_hdr {
    uint32_t capacity;
    uint32_t elem_size;
    stg_area_t *area;
};
static_assert(sizeof(list_hdr) == 16);

char **list_grow(char **elems, uint32_t need) {
    list_hdr *h = elems ? reinterpret_cast<list_hdr *>(elems) - 1 : nullptr;
    uint32_t cap = h ? h->capacity : 0;
    if (h && need <= cap) return elems;
    uint32_t ncap = h ? (2 * cap > need ? 2 * cap : need) : (need > 1 ? need : 1);
    auto *nh = static_cast<list_hdr *>(stg_malloc(sizeof(list_hdr) + ncap * sizeof(char *)));
    if (!nh) return nullptr;
    *nh = {ncap, 4, STG_AREA_HEAP};
    char **ne = reinterpret_cast<char **>(nh + 1);
    if (h) {
        memcpy(ne, elems, cap * sizeof(char *));
        stg_free(h);
    }
    return ne;
}

}  // namespace

// ---- flag tables ----

const char *strutl_flags_to_str(uint32_t flags, const char *sep, const strutl_flag_tbl_t *table,
                                int count) {
    thread_local char buf[1024];
    std::string out;
    uint32_t named = 0;
    for (int i = 0; i < count; ++i) {
        if (!(flags & table[i].bits)) continue;
        if (!out.empty()) out += sep_or_blank(sep);
        out += table[i].name;
        named |= table[i].bits;
    }
    if (flags & ~named) {
        char u[32];
        snprintf(u, sizeof u, " UNKNOWN(0x%x)", flags & ~named);
        out += u;
    }
    strutl_cpy_buf(buf, out.c_str(), sizeof buf);
    return buf;
}

void strutl_flags_to_str_list(uint32_t flags, const strutl_flag_tbl_t *table, int count,
                              char ***list, int *n) {
    char **elems = nullptr;
    uint32_t used = 0, named = 0;
    auto add = [&](const char *s) {
        char **g = list_grow(elems, used + 1);
        if (!g) return;
        elems = g;
        elems[used++] = stg_strdup(s);
    };
    for (int i = 0; i < count; ++i) {
        if (table[i].bits && (flags & table[i].bits) == table[i].bits) {
            add(table[i].name);
            named |= table[i].bits;
        }
    }
    if (flags & ~named) {
        char u[32];
        snprintf(u, sizeof u, " UNKNOWN(0x%x)", flags & ~named);
        add(u);
    }
    *list = elems;
    *n = static_cast<int>(used);
}

void strutl_flags_str_list_free(char **list, int n) {
    if (!list) return;
    for (int i = 0; i < n; ++i) stg_free(list[i]);
    stg_free(reinterpret_cast<list_hdr *>(list) - 1);
}

uint32_t strutl_flags_from_str(const char *text, int exact, const char *sep,
                               const strutl_flag_tbl_t *table, int count, const char **bad) {
    *bad = nullptr;
    if (!text) return 0;
    const char *s = sep_or_blank(sep);
    size_t sl = strlen(s), len = strnlen(text, 1023);
    uint32_t bits = 0;
    for (size_t pos = 0;;) {
        const char *hit = nullptr;
        for (size_t k = pos; k + sl <= len; ++k)
            if (memcmp(text + k, s, sl) == 0) {
                hit = text + k;
                break;
            }
        size_t end = hit ? static_cast<size_t>(hit - text) : len;
        std::string w(text + pos, end - pos);
        int row = -1;
        for (int i = 0; i < count && row < 0; ++i)
            if (exact ? w == table[i].name : strutl_stricoll(w.c_str(), table[i].name) == 0) row = i;
        if (row < 0) {
            *bad = text + pos;
            return 0;
        }
        bits |= table[row].bits;
        if (!hit) break;
        pos = end + sl;
    }
    return bits;
}

// ---- tokenizer ----

char *strutl_tokenize(char *text, const char *seps) {
    thread_local char *pos = nullptr;
    if (text) pos = text;
    if (!pos) return nullptr;
    auto is_sep = [&](const char *p) { return mbl(p) == 1 && *p && strchr(seps, *p); };
    while (*pos && is_sep(pos)) ++pos;
    if (!*pos) {
        pos = nullptr;
        return nullptr;
    }
    char *tok = pos;
    while (*pos && !is_sep(pos)) pos += mbl(pos);
    if (*pos) *pos++ = '\0';
    else pos = nullptr;
    return tok;
}

// ---- environment expansion ----

char *strutl_expand_evs_status(const char *text, int *found) {
    if (found) *found = 0;
    if (!text) return nullptr;
    std::string out;
    for (const char *p = text; *p;) {
        if (*p == '\\' && p[1]) {
            int n = mbl(p + 1);
            out.append(p + 1, n);
            p += 1 + n;
            continue;
        }
        unsigned char nx = static_cast<unsigned char>(p[1]);
        if (*p == '$' && (isalnum(nx) || nx == '_' || nx == '{')) {
            std::string name;
            if (nx == '{') {
                p += 2;
                while (*p && *p != '}') {
                    int n = mbl(p);
                    name.append(p, n);
                    p += n;
                }
                if (*p == '}') ++p;
            } else {
                ++p;
                while (isalnum(static_cast<unsigned char>(*p)) || *p == '_') name += *p++;
            }
            if (found) *found = 1;
            pfm_inhibit();
            ks_env_lock();
            const char *v = getenv(name.c_str());
            if (v) out += v;
            ks_env_unlock();
            pfm_enable();
            continue;
        }
        out += *p++;
    }
    return stg_strdup(out.c_str());
}

char *strutl_expand_evs(const char *text) { return strutl_expand_evs_status(text, nullptr); }

char *strutl_expand_evs_iterate(const char *text, int max) {
    int passes = (max == 0 ? 8 : max) + 1;
    char *cur = nullptr;
    int found = 1;
    for (int i = 0; i < passes && found; ++i) {
        char *next = strutl_expand_evs_status(cur ? cur : text, &found);
        stg_free(cur);
        if (!next) {
            errno = ENOMEM;
            return nullptr;
        }
        cur = next;
    }
    if (found) {
        stg_free(cur);
        errno = EINVAL;
        return nullptr;
    }
    return cur;
}

// ---- C escapes ----

int strutl_cstr_to_str(const char *text, int quoted, char **out) {
    *out = nullptr;
    if (!text) return 1;
    size_t len = strlen(text);
    const char *p = text, *end = text + len;
    if (quoted) {
        if (len < 2 || text[0] != '"' || text[len - 1] != '"') return 1;
        ++p;
        --end;
    }
    std::string r;
    while (p < end) {
        char c = *p;
        if (c == '"') {
            if (p + 1 < end && p[1] == '"') {
                p += 2;
                continue;
            }
            return 1;
        }
        if (c != '\\') {
            int n = mbl(p);
            if (p + n > end) return 1;
            r.append(p, n);
            p += n;
            continue;
        }
        if (++p >= end) return 1;
        c = *p++;
        switch (c) {
        case '"': case '\'': case '?': case '\\': r += c; break;
        case 'a': r += '\a'; break;
        case 'b': r += '\b'; break;
        case 'f': r += '\f'; break;
        case 'n': r += '\n'; break;
        case 'r': r += '\r'; break;
        case 't': r += '\t'; break;
        case 'v': r += '\v'; break;
        case '0': r += '\0'; break;
        case 'x': {
            int v = 0, k = 0;
            while (k < 2 && p < end && isxdigit(static_cast<unsigned char>(*p))) {
                v = v * 16 + (isdigit(static_cast<unsigned char>(*p)) ? *p - '0' : (tolower(*p) - 'a' + 10));
                ++p;
                ++k;
            }
            if (k == 0) return 1;
            r += static_cast<char>(v);
            break;
        }
        default:
            if (c >= '1' && c <= '9') {
                int v = 0, k = 0;
                --p;
                while (k < 3 && p < end && isdigit(static_cast<unsigned char>(*p))) {
                    if (*p > '7') return 1;
                    v = v * 8 + (*p - '0');
                    ++p;
                    ++k;
                }
                if (v > 255) return 1;
                r += static_cast<char>(v);
                break;
            }
            return 1;
        }
    }
    char *m = static_cast<char *>(stg_malloc(r.size() + 1));
    if (!m) return 1;
    memcpy(m, r.data(), r.size());
    m[r.size()] = '\0';
    *out = m;
    return 0;
}

// ---- whole files ----

char *strutl_read_fp(stg_area_t *area, size_t size, FILE *stream, int quiet, int *cut) {
    if (cut) *cut = 0;
    bool grow = size == 0;
    size_t cap = grow ? 8192 : size;
    std::string buf;
    std::string line(cap, '\0');
    for (;;) {
        if (!grow && buf.size() + 1 >= cap) {
            if (cut) *cut = 1;
            break;
        }
        size_t room = grow ? line.size() : cap - buf.size();
        if (!fgets(&line[0], static_cast<int>(room > INT_MAX ? INT_MAX : room), stream)) break;
        buf.append(line.c_str());
    }
    if (ferror(stream)) {
        if (!quiet) imsg_print(IMSG_TYPE_ERROR, _ks_ks_msg_table_adr(), 2, "read", strerror(errno));
        return nullptr;
    }
    char *r = area_dup(area, buf.data(), buf.size());
    if (!r && !quiet)
        imsg_print(area == STG_AREA_HEAP ? IMSG_TYPE_WARNING : IMSG_TYPE_ERROR, _strutl_ks_msg_table_adr(), 2);
    return r;
}

char *strutl_read(stg_area_t *area, const char *path, int binary, int quiet, int missing_ok) {
    struct stat sb;
    if (stat(path, &sb) != 0) {
        if (errno == ENOENT && missing_ok) return area_dup(area, "", 0);
        if (!quiet) imsg_print(IMSG_TYPE_ERROR, _ks_ks_msg_table_adr(), 4, path, strerror(errno));
        return nullptr;
    }
    pfm_inhibit();
    FILE *f = fopen(path, binary ? "rb" : "r");
    if (!f) {
        int e = errno;
        pfm_enable();
        if (!quiet) imsg_print(IMSG_TYPE_ERROR, _ks_ks_msg_table_adr(), 4, path, strerror(e));
        return nullptr;
    }
    int cut = 0;
    char *r = strutl_read_fp(area, static_cast<size_t>(sb.st_size) + 2, f, quiet, &cut);
    fclose(f);
    pfm_enable();
    if (r && cut) {
        if (area == STG_AREA_HEAP) stg_free(r);
        errno = EFBIG;
        if (!quiet) imsg_print(IMSG_TYPE_ERROR, _ks_ks_msg_table_adr(), 33, path);
        return nullptr;
    }
    return r;
}

int strutl_write(const char *text, const char *path, int binary, int quiet) {
    if (!text) return 0;
    pfm_inhibit();
    FILE *f = fopen(path, binary ? "wb" : "w");
    if (!f) {
        int e = errno;
        pfm_enable();
        if (!quiet) imsg_print(IMSG_TYPE_ERROR, _ks_ks_msg_table_adr(), 4, path, strerror(e));
        return 1;
    }
    bool ok = fputs(text, f) >= 0;
    int e = errno;
    if (fclose(f) != 0 && ok) {
        ok = false;
        e = errno;
    }
    pfm_enable();
    if (!ok && !quiet) imsg_print(IMSG_TYPE_ERROR, _ks_ks_msg_table_adr(), 3, "write", path, strerror(e));
    return ok ? 0 : 1;
}

// ---- printf directives ----

int strutl_find_printf_directive(const char *format, int from, size_t size, char *buf, int *next,
                                 int *type, int *star_width, int *star_precision) {
    *type = STRUTL_PD_START;
    if (star_width) *star_width = 0;
    if (star_precision) *star_precision = 0;
    const char *pc = strchr(format + from, '%');
    if (!pc) {
        *next = static_cast<int>(strlen(format));
        return 0;
    }
    int at = static_cast<int>(pc - format);
    *next = at;
    const char *p = pc + 1;
    if (!*p) return 0;
    if (strchr(" #'+-0", *p)) ++p;
    if (*p == '*') {
        if (star_width) *star_width = 1;
        ++p;
    } else {
        while (isdigit(static_cast<unsigned char>(*p))) ++p;
    }
    if (*p == '.') {
        ++p;
        if (*p == '*') {
            if (star_precision) *star_precision = 1;
            ++p;
        } else if (isdigit(static_cast<unsigned char>(*p))) {
            while (isdigit(static_cast<unsigned char>(*p))) ++p;
        } else {
            return 0;
        }
    }
    int size_kind = 0;  // 1 long, 2 64-bit
    if (strncmp(p, "I64", 3) == 0) {
        size_kind = 2;
        p += 3;
    } else if (*p == 'l') {
        size_kind = 1;
        ++p;
    } else if (*p == 'h') {
        ++p;
    }
    int t;
    switch (*p) {
    case '%': t = STRUTL_PD_PERCENT; break;
    case 'p': t = STRUTL_PD_PTR; break;
    case 's': t = STRUTL_PD_STR; break;
    case 'e': case 'E': case 'f': case 'g': case 'G': t = STRUTL_PD_DBL; break;
    case 'd': case 'i': t = STRUTL_PD_INT + 2 * size_kind; break;
    case 'c': case 'o': case 'u': case 'x': case 'X': t = STRUTL_PD_UINT + 2 * size_kind; break;
    default: return 0;
    }
    *type = t;
    size_t n = static_cast<size_t>(p + 1 - pc);
    if (size > 0) {
        size_t c = n < size - 1 ? n : size - 1;
        memcpy(buf, pc, c);
        buf[c] = '\0';
    }
    *next = at + static_cast<int>(n);
    return 1;
}

// ---- scrambling ----

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+-";
constexpr unsigned char kMix[64] = {
    0x2b, 0x11, 0x3e, 0x07, 0x19, 0x32, 0x0c, 0x25, 0x3a, 0x01, 0x16, 0x2f, 0x08, 0x21, 0x34, 0x1d,
    0x0e, 0x37, 0x22, 0x05, 0x3c, 0x13, 0x28, 0x0a, 0x31, 0x1a, 0x03, 0x2c, 0x17, 0x3f, 0x0f, 0x24,
    0x39, 0x12, 0x27, 0x00, 0x1e, 0x33, 0x0b, 0x20, 0x35, 0x18, 0x2d, 0x06, 0x3b, 0x14, 0x29, 0x02,
    0x1f, 0x36, 0x0d, 0x26, 0x3d, 0x10, 0x2a, 0x04, 0x1b, 0x30, 0x09, 0x23, 0x38, 0x15, 0x2e, 0x1c,
};
static_assert(sizeof(kAlphabet) == 65);

int alpha_index(char c) {
    const char *p = c ? strchr(kAlphabet, c) : nullptr;
    return p ? static_cast<int>(p - kAlphabet) : -1;
}
}  // namespace

int strutl_extract_head(const char *text, char *buf, size_t size) {
    if (!text || !buf) return 1;
    size_t len = strlen(text);
    if (len == 0) {
        if (size < 1) return 1;
        buf[0] = '\0';
        return 0;
    }
    size_t nvals = (len * 8 + 5) / 6;
    if (nvals + 2 > size) return 1;
    unsigned clock = static_cast<unsigned>(time(nullptr));
    unsigned start = clock % 64, idx = start, acc = 0;
    size_t w = 0;
    for (size_t i = 0; i < len; i += 3) {
        unsigned b[3];
        for (int k = 0; k < 3; ++k)
            b[k] = i + k < len ? static_cast<unsigned char>(text[i + k]) : ((clock >> (3 * k)) & 0xFF);
        unsigned v[4] = {b[0] & 0x3F, (b[0] >> 6) | ((b[1] & 0x0F) << 2), (b[1] >> 4) | ((b[2] & 0x03) << 4),
                         b[2] >> 2};
        size_t have = len - i >= 3 ? 4 : (len - i == 2 ? 3 : 2);
        for (size_t k = 0; k < have; ++k) {
            unsigned ci = (v[k] ^ kMix[idx]) & 0x3F;
            idx = (idx + 1) % 64;
            acc ^= ci;
            buf[w++] = kAlphabet[ci];
        }
    }
    buf[w++] = kAlphabet[start ^ acc];
    buf[w] = '\0';
    return 0;
}

int strutl_extract_tail(const char *text, char *buf, size_t size) {
    if (!text || !buf) return 1;
    size_t n = strlen(text);
    if (n == 0) {
        if (size < 1) return 1;
        buf[0] = '\0';
        return 0;
    }
    unsigned start = 0;
    for (size_t i = 0; i < n; ++i) {
        int ci = alpha_index(text[i]);
        if (ci < 0) return text[i] ? static_cast<unsigned char>(text[i]) : 1;
        start ^= static_cast<unsigned>(ci);
    }
    size_t nvals = n - 1;
    if (nvals % 4 == 1) return 1;
    size_t len = nvals / 4 * 3 + (nvals % 4 ? nvals % 4 - 1 : 0);
    if (len + 1 > size) return 1;
    unsigned idx = start;
    unsigned v[4];
    size_t w = 0;
    for (size_t i = 0; i < nvals; i += 4) {
        for (size_t k = 0; k < 4; ++k) {
            v[k] = 0;
            if (i + k < nvals) {
                v[k] = (static_cast<unsigned>(alpha_index(text[i + k])) ^ kMix[idx]) & 0x3F;
                idx = (idx + 1) % 64;
            }
        }
        unsigned b0 = v[0] | ((v[1] & 0x03) << 6), b1 = (v[1] >> 2) | ((v[2] & 0x0F) << 4),
                 b2 = (v[2] >> 4) | (v[3] << 2);
        unsigned bytes[3] = {b0, b1, b2};
        for (int k = 0; k < 3 && w < len; ++k) buf[w++] = static_cast<char>(bytes[k]);
    }
    buf[w] = '\0';
    return 0;
}
