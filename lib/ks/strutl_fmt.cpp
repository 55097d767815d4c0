// The runtime's printf formatter: glibc's vsnprintf behind a rewrite of the
// Windows forms that message texts use.
#include "lib/ks/strutl_fmt.h"

#include <cstdio>
#include <cstring>

#include "lib/ks/strutl.h"

namespace {

bool is_flag(char c) { return c == '-' || c == '+' || c == ' ' || c == '#' || c == '0' || c == '\''; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

enum class len_mod { none, hh, h, l, ll, L, z, j, t };

}  // namespace

int fmt_next_directive(const char *f, size_t from, fmt_directive *d, size_t *next) {
    const char *pct = strchr(f + from, '%');
    if (!pct) {
        *next = from + strlen(f + from);
        return 0;
    }
    size_t i = pct - f;
    *d = fmt_directive{};
    d->start = i;
    std::string nat = "%";
    size_t p = i + 1;
    while (is_flag(f[p])) nat += f[p++];
    if (f[p] == '*') {
        d->star_width = true;
        nat += f[p++];
    } else {
        while (is_digit(f[p])) nat += f[p++];
    }
    if (f[p] == '.') {
        nat += f[p++];
        if (f[p] == '*') {
            d->star_precision = true;
            nat += f[p++];
        } else {
            while (is_digit(f[p])) nat += f[p++];
        }
    }
    len_mod lm = len_mod::none;
    bool h_seen = false;
    if (f[p] == 'I' && f[p + 1] == '6' && f[p + 2] == '4') {
        lm = len_mod::ll, p += 3;
    } else if (f[p] == 'I' && f[p + 1] == '3' && f[p + 2] == '2') {
        p += 3;
    } else if (f[p] == 'I') {
        lm = len_mod::z, p += 1;
    } else if (f[p] == 'h' && f[p + 1] == 'h') {
        lm = len_mod::hh, p += 2;
    } else if (f[p] == 'h') {
        lm = len_mod::h, h_seen = true, p += 1;
    } else if (f[p] == 'l' && f[p + 1] == 'l') {
        lm = len_mod::ll, p += 2;
    } else if (f[p] == 'l') {
        lm = len_mod::l, p += 1;
    } else if (f[p] == 'q') {
        lm = len_mod::ll, p += 1;
    } else if (f[p] == 'L') {
        lm = len_mod::L, p += 1;
    } else if (f[p] == 'z' || f[p] == 'j' || f[p] == 't') {
        lm = f[p] == 'z' ? len_mod::z : f[p] == 'j' ? len_mod::j : len_mod::t;
        p += 1;
    }
    char c = f[p];
    static const char *const mods[] = {"", "hh", "h", "l", "ll", "L", "z", "j", "t"};
    auto sized = [&](fmt_arg n, fmt_arg l, fmt_arg ll, fmt_arg z) {
        switch (lm) {
        case len_mod::l: return l;
        case len_mod::ll: case len_mod::j: return ll;
        case len_mod::z: case len_mod::t: return z;
        case len_mod::none: case len_mod::hh: case len_mod::h: return n;
        default: return fmt_arg::none;
        }
    };
    bool ok = true;
    switch (c) {
    case '%':
        d->arg = fmt_arg::none;
        ok = nat == "%" && lm == len_mod::none;
        break;
    case 'd': case 'i':
        d->arg = sized(fmt_arg::i32, fmt_arg::l, fmt_arg::i64, fmt_arg::sz);
        ok = lm != len_mod::L;
        break;
    case 'o': case 'u': case 'x': case 'X':
        d->arg = sized(fmt_arg::u32, fmt_arg::ul, fmt_arg::u64, fmt_arg::usz);
        ok = lm != len_mod::L;
        break;
    case 'e': case 'E': case 'f': case 'F': case 'g': case 'G': case 'a': case 'A':
        d->arg = lm == len_mod::L ? fmt_arg::ldbl : fmt_arg::dbl;
        ok = lm == len_mod::none || lm == len_mod::L || lm == len_mod::l;
        break;
    case 'c': case 's':
        // %hs / %hc are the narrow forms; wide forms are not supported.
        d->arg = c == 'c' ? fmt_arg::chr : fmt_arg::str;
        ok = lm == len_mod::none || h_seen;
        lm = len_mod::none;
        break;
    case 'p':
        d->arg = fmt_arg::ptr;
        ok = lm == len_mod::none;
        break;
    default:
        ok = false;  // %n, wide forms, unknown conversions, end of text
    }
    if (!ok) {
        *next = i;
        return -1;
    }
    nat += mods[static_cast<int>(lm)];
    nat += c;
    d->native = std::move(nat);
    d->end = p + 1;
    *next = d->end;
    return 1;
}

bool fmt_translate(const char *format, std::string *out) {
    out->clear();
    size_t from = 0, next = 0;
    fmt_directive d;
    for (;;) {
        int r = fmt_next_directive(format, from, &d, &next);
        if (r < 0) return false;
        if (r == 0) {
            out->append(format + from);
            return true;
        }
        out->append(format + from, d.start - from);
        out->append(d.native);
        from = next;
    }
}

int strutl_vsnprintf(char *buf, size_t size, const char *format, va_list ap) {
    if (!format) return -1;
    if (!strchr(format, '%')) return snprintf(buf, size, "%s", format);
    std::string native;
    if (!fmt_translate(format, &native)) {
        if (buf && size) buf[0] = '\0';
        return -1;
    }
    return vsnprintf(buf, size, native.c_str(), ap);
}

int strutl_snprintf(char *buf, size_t size, const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    int r = strutl_vsnprintf(buf, size, format, ap);
    va_end(ap);
    return r;
}
