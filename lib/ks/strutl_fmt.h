// printf directive scanning shared by the formatter and the tagged message form.
#pragma once

#include <cstddef>
#include <string>

enum class fmt_arg {
    none,     // "%%"
    i32, i64, l, sz,        // signed integers (int, long long, long, ssize_t)
    u32, u64, ul, usz,      // unsigned integers
    chr, str, ptr, dbl, ldbl,
};

struct fmt_directive {
    size_t start = 0, end = 0;  // [start, end) in the format
    bool star_width = false, star_precision = false;
    fmt_arg arg = fmt_arg::none;
    std::string native;         // the directive as glibc's printf reads it
};

// Finds the next directive at or after `from`.  0: no more directives
// (*next at the end); -1: a malformed directive at *next; 1: found.
int fmt_next_directive(const char *format, size_t from, fmt_directive *d, size_t *next);

// `format` rewritten for glibc (I64 -> ll, I32 dropped, h before s/c dropped).
// False for a malformed or unsupported directive (%n among them).
bool fmt_translate(const char *format, std::string *out);
