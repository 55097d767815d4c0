/*
 * Formats printf-style text into strings and writes text to stdout or stderr, flushing after each
 * write.
 */
#include "lib/db/engine/dbe_print.h"

#include <cstdio>
#include <cstring>

std::string dbe_vformat(const char *fmt, va_list ap) {
    std::string f;
    for (const char *p = fmt; *p; ++p) {
        // "%I64d" becomes "%lld"; other text is copied unchanged.
        if (p[0] == '%' && p[1] == 'I' && p[2] == '6' && p[3] == '4') {
            f += "%ll";
            p += 3;
        } else {
            f += *p;
        }
    }
    va_list aq;
    va_copy(aq, ap);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    // The first pass measures the length on a copy, because vsnprintf uses up the argument list
    // and the second pass needs it whole. A formatting error or an empty result gives an empty
    // string.
    int n = std::vsnprintf(nullptr, 0, f.c_str(), aq);
    va_end(aq);
    if (n <= 0) return {};
    std::string out(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(out.data(), out.size(), f.c_str(), ap);
#pragma GCC diagnostic pop
    out.resize(static_cast<size_t>(n));
    return out;
}

std::string dbe_format(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string s = dbe_vformat(fmt, ap);
    va_end(ap);
    return s;
}

void dbe_write_text(dbe_stream s, const std::string &text) {
    FILE *f = s == dbe_stream::err ? stderr : stdout;
    std::fwrite(text.data(), 1, text.size(), f);
    std::fflush(f);
}
