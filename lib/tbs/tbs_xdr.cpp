// XDR routines of the basic types.
#include "lib/tbs/tbs_xdr.h"

#include "lib/ks/xdr_rt.h"

#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

// A 32-bit value of any unsigned memory type as one XDR unsigned unit.
template <class T> int code_u32(ks_xdr_t *x, T *v) {
    // The cast keeps only the low 32 bits, so a caller with a wider type must check the range
    // first, as xdr_size_t does before encoding.
    uint32_t u = static_cast<uint32_t>(*v);
    if (!xdr_u_int32_t(x, &u)) return 0;
    if (x->op == XDR_DECODE) *v = static_cast<T>(u);
    return 1;
}

uint32_t get_be32(const char *p) {
    // Reading through unsigned bytes keeps a byte such as 0xFF from sign-extending over its
    // neighbours, and works at any alignment: 00 00 01 02 gives 258.
    auto b = reinterpret_cast<const uint8_t *>(p);
    return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
}

void put_be32(char *p, uint32_t v) {
    auto b = reinterpret_cast<uint8_t *>(p);
    b[0] = uint8_t(v >> 24);
    b[1] = uint8_t(v >> 16);
    b[2] = uint8_t(v >> 8);
    b[3] = uint8_t(v);
}

// `n` words in one pass through the stream's inline buffer when it offers
// one, else unit by unit.  Both give the same bytes.
int code_words(ks_xdr_t *x, uint32_t *w, uint32_t n) {
    // Free must return before `w` is looked at, since xdr_tbs_fstat_t passes an array it has not
    // filled in that direction.
    if (x->op == XDR_FREE) return 1;
    // The inline hook may be absent from the ops table, and a null buffer is not an error: both
    // cases drop to the loop below.
    char *buf = x->ops->inline_ ? xdr_inline(x, n * 4) : nullptr;
    if (buf) {
        for (uint32_t i = 0; i < n; ++i) {
            if (x->op == XDR_ENCODE) put_be32(buf + 4 * i, w[i]);
            else w[i] = get_be32(buf + 4 * i);
        }
        return 1;
    }
    for (uint32_t i = 0; i < n; ++i)
        if (!xdr_u_int32_t(x, &w[i])) return 0;
    return 1;
}

// A string held in an array of `size` bytes, coded in place.
int code_inline_string(ks_xdr_t *x, char *s, uint32_t size) {
    // The array belongs to the caller, so free stops here and never hands it to xdr_string.
    if (x->op == XDR_FREE) return 1;
    // With a size of 0, `size - 1` below would wrap to 2^32 - 1 and the string would have no
    // bound.
    if (!s || size == 0) return 0;
    if (x->op == XDR_DECODE && size == std::numeric_limits<uint32_t>::max()) return 0;
    // An unterminated array is not a string.
    if (x->op == XDR_ENCODE && strnlen(s, size) == size) return 0;
    // One byte is kept back for the terminator: an array of 64 takes at most 63 characters.
    return xdr_string(x, &s, size - 1);
}

template <class Id> int code_uuid(ks_xdr_t *x, Id *id) {
    if (x->op == XDR_FREE) return 1;
    uint32_t w[4] = {};
    auto *b = reinterpret_cast<uint8_t *>(id);
    if (x->op == XDR_ENCODE) {
        w[0] = id->time_low;
        // time_hi_and_version goes in the upper half although time_mid comes first in the name
        // order: time_mid 0x1234 with time_hi_and_version 0x5678 gives 0x56781234.
        w[1] = uint32_t(id->time_hi_and_version) << 16 | id->time_mid;
        w[2] = uint32_t(b[8]) << 24 | uint32_t(b[9]) << 16 | uint32_t(b[10]) << 8 | b[11];
        w[3] = uint32_t(b[12]) << 24 | uint32_t(b[13]) << 16 | uint32_t(b[14]) << 8 | b[15];
    }
    if (!code_words(x, w, 4)) return 0;
    // The id is written only once all four words have arrived, so a failed decode leaves it as it
    // was.
    if (x->op == XDR_DECODE) {
        id->time_low = w[0];
        id->time_hi_and_version = uint16_t(w[1] >> 16);
        id->time_mid = uint16_t(w[1]);
        for (int i = 0; i < 4; ++i) {
            b[8 + i] = uint8_t(w[2] >> (24 - 8 * i));
            b[12 + i] = uint8_t(w[3] >> (24 - 8 * i));
        }
    }
    return 1;
}

int code_timeval(ks_xdr_t *x, tbs_timeval_t *tv) {
    return xdr_int32_t(x, &tv->tv_sec) && xdr_int32_t(x, &tv->tv_usec);
}

}  // namespace

int xdr_xid_t(ks_xdr_t *x, xid_t *v) { return xdr_u_int32_t(x, v); }
int xdr_pid_t(ks_xdr_t *x, pid_t *v) { return xdr_int32_t(x, v); }
int xdr_in_addr(ks_xdr_t *x, struct in_addr *v) { return code_u32(x, &v->s_addr); }
int xdr_tbs_notify_delivery_mask_t(ks_xdr_t *x, tbs_notify_delivery_mask_t *v) {
    return xdr_u_int32_t(x, v);
}

// An unsigned char: a unit above 255 decodes to its low byte.
int xdr_tbs_byte_t(ks_xdr_t *x, tbs_byte_t *v) { return xdr_u_char(x, v); }

int xdr_size_t(ks_xdr_t *x, size_t *v) {
    // Checked only when encoding, because on decode *v still holds whatever the caller had there.
    // Without the check 2^32 would be cut to 0 by code_u32.
    if (x->op == XDR_ENCODE && *v > std::numeric_limits<uint32_t>::max()) return 0;
    return code_u32(x, v);
}

int xdr_tbs_boolean_t(ks_xdr_t *x, tbs_boolean_t *v) { return xdr_int32_t(x, v); }
int xdr_tbs_status_t(ks_xdr_t *x, tbs_status_t *v) { return xdr_int32_t(x, v); }
int xdr_tbs_dbid_t(ks_xdr_t *x, tbs_dbid_t *v) { return xdr_u_int32_t(x, v); }
int xdr_tbs_ftype_t(ks_xdr_t *x, tbs_ftype_t *v) { return xdr_u_int32_t(x, v); }
int xdr_tbs_fmode_t(ks_xdr_t *x, tbs_fmode_t *v) { return xdr_u_int32_t(x, v); }
int xdr_tbs_text_mode_t(ks_xdr_t *x, tbs_text_mode_t *v) { return xdr_enum(x, v); }
int xdr_vob_mtype_t(ks_xdr_t *x, vob_mtype_t *v) { return xdr_enum(x, v); }
int xdr_tbs_timeval_t(ks_xdr_t *x, tbs_timeval_t *v) {
    return xdr_int32_t(x, &v->tv_sec) && xdr_int32_t(x, &v->tv_usec);
}

int orvo_xdr_int64(ks_xdr_t *x, int64_t *v) {
    switch (x->op) {
    case XDR_ENCODE: {
        // Both ends are inclusive: 2147483647 is sent, 2147483648 fails before the stream is
        // touched.
        if (*v < INT32_MIN || *v > INT32_MAX) return 0;
        int32_t w = int32_t(*v);
        return xdr_int32_t(x, &w);
    }
    case XDR_DECODE: {
        int32_t w;
        // *v changes only after a successful read; a unit of FFFFFFFF then widens to -1.
        if (!xdr_int32_t(x, &w)) return 0;
        *v = w;
        return 1;
    }
    case XDR_FREE:
        return 1;
    }
    return 0;
}

int xdr_time_t(ks_xdr_t *x, time_t *v) {
    static_assert(sizeof(time_t) == sizeof(int64_t));
    // A local copy avoids treating a time_t pointer as an int64_t pointer, which may be distinct
    // types of equal size. The 32-bit range of orvo_xdr_int64 applies to times too.
    int64_t t = *v;
    if (!orvo_xdr_int64(x, &t)) return 0;
    if (x->op == XDR_DECODE) *v = time_t(t);
    return 1;
}

int xdr_tbs_hostname_t(ks_xdr_t *x, char *s) {
    return code_inline_string(x, s, TBS_HOSTNAME_SIZE);
}
int xdr_tbs_name_t(ks_xdr_t *x, char *s) { return code_inline_string(x, s, TBS_NAME_SIZE); }
int xdr_tbs_pname_t(ks_xdr_t *x, char *s) { return code_inline_string(x, s, TBS_PNAME_SIZE); }
int xdr_tbs_string_t(ks_xdr_t *x, char *s, uint32_t size) {
    return code_inline_string(x, s, size);
}

int xdr_tbs_string_p_t(ks_xdr_t *x, tbs_string_p_t *s) { return xdr_wrapstring(x, s); }

int xdr_tbs_uuid_t(ks_xdr_t *x, tbs_uuid_t *id) { return code_uuid(x, id); }
int xdr_tbs_oid_t(ks_xdr_t *x, tbs_oid_t *id) { return code_uuid(x, id); }

// Gathers the record into one flat array so that code_words can move all 68 bytes in a single
// inline pass. On decode `st` is filled only after the whole array has been read.
int xdr_tbs_fstat_t(ks_xdr_t *x, tbs_fstat_t *st) {
    // Every unit is a 32-bit pattern: words, then seconds and microseconds.
    uint32_t w[17];
    if (x->op == XDR_ENCODE) {
        for (int i = 0; i < 11; ++i) w[i] = st->words[i];
        for (int i = 0; i < 3; ++i) {
            // Seconds take the odd slots and microseconds the even ones: i = 0 uses 11 and 12, i =
            // 2 uses 15 and 16.
            w[11 + 2 * i] = uint32_t(st->times[i].tv_sec);
            w[12 + 2 * i] = uint32_t(st->times[i].tv_usec);
        }
    }
    if (!code_words(x, w, 17)) return 0;
    if (x->op == XDR_DECODE) {
        for (int i = 0; i < 11; ++i) st->words[i] = w[i];
        for (int i = 0; i < 3; ++i) {
            st->times[i].tv_sec = int32_t(w[11 + 2 * i]);
            st->times[i].tv_usec = int32_t(w[12 + 2 * i]);
        }
    }
    return 1;
}

int xdr_tbs_fstat_db_t(ks_xdr_t *x, tbs_fstat_db_t *st) {
    if (x->op == XDR_FREE) return 1;
    // Fields are decoded straight into `st`, so a failure part-way leaves the earlier ones already
    // overwritten.
    for (uint32_t &w : st->words)
        if (!xdr_u_int32_t(x, &w)) return 0;
    if (!xdr_credutl_sid_t(x, &st->owner) || !xdr_credutl_sid_t(x, &st->group)) return 0;
    // A size of 4294967301 (2^32 + 5) travels as 5, then 1. On decode these initial values are
    // simply replaced.
    uint32_t lo = uint32_t(st->size);
    int32_t hi = int32_t(uint32_t(st->size >> 32));
    if (!xdr_u_int32_t(x, &lo) || !xdr_int32_t(x, &hi)) return 0;
    if (x->op == XDR_DECODE) st->size = uint64_t(uint32_t(hi)) << 32 | lo;
    if (!xdr_u_int32_t(x, &st->word)) return 0;
    for (tbs_timeval_t &tv : st->times)
        if (!code_timeval(x, &tv)) return 0;
    return 1;
}

int xdr_tbs_dirent_t(ks_xdr_t *x, tbs_dirent_t *d) {
    if (x->op == XDR_FREE) return 1;
    if (!xdr_u_int32_t(x, &d->ino) || !xdr_u_int32_t(x, &d->next_off)) return 0;
    // `name` must already point to TBS_NAME_SIZE writable bytes when decoding; a null pointer
    // fails in code_inline_string.
    return code_inline_string(x, d->name, TBS_NAME_SIZE);
}

int xdr_tbs_dirent_array(ks_xdr_t *x, tbs_dirent_t **arr, char *names, uint32_t *count,
                         uint32_t max_count) {
    if (!xdr_u_int32_t(x, count)) return 0;
    uint32_t n = *count;
    if (x->op == XDR_FREE) {
        // Only the array is released: the names point into the caller's names area.
        std::free(*arr);
        *arr = nullptr;
        return 1;
    }
    // By now a decode has already stored the count, so after a failure *count may exceed the
    // array.
    if (n > max_count) return 0;
    // An empty list succeeds with *arr untouched, so it may stay null, and `names` may be null
    // too.
    if (n == 0) return 1;
    if (!names) return 0;  // the offsets have nothing to count from
    // An array supplied by the caller is filled in place and must have room for `n` entries. For a
    // new one, 100 bytes left in the stream allow 100 / 12 = 8 entries, so a count of 9 fails;
    // dividing also avoids overflow in n * 12.
    if (x->op == XDR_DECODE && !*arr) {
        // Three units per entry: no more entries than the stream can hold.
        if (x->ops->supply && x->ops->supply(x) / 12 < n) return 0;
        *arr = static_cast<tbs_dirent_t *>(std::calloc(n, sizeof(tbs_dirent_t)));
        if (!*arr) return 0;
    }
    if (!*arr) return 0;
    // Addresses are compared as integers because ordering or subtracting pointers into different
    // objects is undefined.
    const uintptr_t base = reinterpret_cast<uintptr_t>(names);
    // If an entry fails, a newly allocated array stays in *arr for the caller to release with the
    // free direction.
    for (uint32_t i = 0; i < n; ++i) {
        tbs_dirent_t &e = (*arr)[i];
        uint32_t off = 0;
        if (x->op == XDR_ENCODE) {
            uintptr_t p = reinterpret_cast<uintptr_t>(e.name);
            // The test against `base` must precede the subtraction, which would wrap for a name
            // below it. A base of 0x1000 and a name at 0x1010 give offset 16.
            if (!e.name || p < base || p - base > UINT32_MAX) return 0;
            off = uint32_t(p - base);
        }
        if (!xdr_u_int32_t(x, &e.ino) || !xdr_u_int32_t(x, &e.next_off) ||
            !xdr_u_int32_t(x, &off))
            return 0;
        // The length of the names area is not known here, so the offset is taken as received;
        // tbs_dirent_array_names_ok must pass before a name is read.
        if (x->op == XDR_DECODE) e.name = reinterpret_cast<char *>(base + off);
    }
    return 1;
}

bool tbs_dirent_array_names_ok(const tbs_dirent_t *arr, uint32_t count, const char *names,
                               uint32_t names_len) {
    if (count == 0) return true;
    if (!arr || !names) return false;
    const uintptr_t base = reinterpret_cast<uintptr_t>(names);
    for (uint32_t i = 0; i < count; ++i) {
        uintptr_t p = reinterpret_cast<uintptr_t>(arr[i].name);
        // Using >= also rejects every entry when `names_len` is 0.
        if (p < base || p - base >= names_len) return false;
        size_t off = p - base;
        // The search covers only what is left of the area: length 10 and offset 7 leave 3 bytes to
        // hold the terminator.
        if (!std::memchr(names + off, '\0', names_len - off)) return false;
    }
    return true;
}

// The request has no body, so nothing is read from or written to the stream.
int xdr_server_exit_req(ks_xdr_t *, void *) { return 1; }
int xdr_server_exit_reply(ks_xdr_t *x, tbs_status_t *status) {
    return xdr_tbs_status_t(x, status);
}
