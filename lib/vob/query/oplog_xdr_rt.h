// Coding helpers of the generated operation-log entry records.
//
// oplog_xdr_counted: a counted array whose count travels as its own field
// before it.  Encoding sends `count` as the array's length, then the
// elements.  Decoding reads the length, fails when it differs from
// `count` or the stream cannot hold that many units, and allocates (C
// heap) only then; a length of 0 decodes to a null array.  A failed
// element decode frees what the array held at once and nulls it.  Free
// releases `count` elements and the array, and nulls it.
#pragma once

#include <cstdint>
#include <cstring>

#include "lib/ks/xdr.h"
#include "lib/ks/xdr_rt.h"

int oplog_xdr_counted(ks_xdr_t *x, void **arrp, uint32_t count, uint32_t elsize,
                      xdr_zq_proc_t proc);
// One element of a string array: a 32-bit length (-1 null), the bytes.
int oplog_xdr_string_elem(ks_xdr_t *x, void *sp, void *arg);

// In-place coding of a run of fixed-size fields: the run's bytes in the
// stream's buffer, or null (free direction, or the stream cannot lend
// them) for field-by-field coding.
inline char *oplog_xdr_run(ks_xdr_t *x, uint32_t n) {
    return x->op != XDR_FREE && x->ops->inline_ ? xdr_inline(x, n) : nullptr;
}
inline void oplog_put_word(char *p, uint32_t w) {
    p[0] = char(w >> 24), p[1] = char(w >> 16), p[2] = char(w >> 8), p[3] = char(w);
}
inline uint32_t oplog_get_word(const char *p) {
    auto *b = reinterpret_cast<const unsigned char *>(p);
    return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
}
// Ids as xdr_tbs_oid_t codes them: time_low, hi_and_version << 16 |
// time_mid, then bytes 8 to 15 as they stand.
template <class Id> inline void oplog_put_id(char *p, const Id *id) {
    oplog_put_word(p, id->time_low);
    oplog_put_word(p + 4, uint32_t(id->time_hi_and_version) << 16 | id->time_mid);
    std::memcpy(p + 8, reinterpret_cast<const char *>(id) + 8, 8);
}
template <class Id> inline void oplog_get_id(const char *p, Id *id) {
    id->time_low = oplog_get_word(p);
    uint32_t w = oplog_get_word(p + 4);
    id->time_hi_and_version = uint16_t(w >> 16);
    id->time_mid = uint16_t(w);
    std::memcpy(reinterpret_cast<char *>(id) + 8, p + 8, 8);
}

// A string field: encoded in place when the stream lends the bytes, else
// (and always when decoding or freeing) by xdr_zq_string8 without a bound.
inline int oplog_xdr_string(ks_xdr_t *x, char **sp) {
    if (x->op == XDR_ENCODE && *sp && x->ops->inline_) {
        size_t n = std::strlen(*sp);
        uint32_t padded = uint32_t((n + 3) & ~size_t(3));
        if (n <= 0x7fffffff - 4) {
            if (char *p = xdr_inline(x, 4 + padded)) {
                oplog_put_word(p, uint32_t(n));
                std::memcpy(p + 4, *sp, n);
                std::memset(p + 4 + n, 0, padded - n);
                return 1;
            }
        }
    }
    return xdr_zq_string8(x, sp, -1);
}
