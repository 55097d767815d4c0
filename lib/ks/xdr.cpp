// XDR routines of the primitive and composite types.
#include "lib/ks/xdr.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <utility>

#include "lib/ks/stg.h"
#include "lib/ks/xdr_int.h"

namespace {

// Passed as the maximum to nested routines that have no bound of their own. As a string length it
// is refused on decode, so the value doubles as an impossible length there.
constexpr uint32_t NO_LIMIT = 0xFFFFFFFFu;

void out_of_memory(const char *routine) {
    std::fprintf(stderr, "%s: out of memory\n", routine);
}

// Routines whose last branch stands for decode or free call this first. An unknown operation value
// then fails instead of falling into that branch.
bool valid_op(const ks_xdr_t *x) {
    return x->op == XDR_ENCODE || x->op == XDR_DECODE || x->op == XDR_FREE;
}

// The first block of a decode whose length the stream cannot vouch for.
constexpr uint32_t FIRST_CHUNK = 64 * 1024;

// One 32-bit unit, as its raw bit pattern.
int xdr_unit(ks_xdr_t *x, uint32_t *u) {
    // The free case returns before the ops table is touched. It has to, because xdr_free hands in
    // a stream whose ops pointer is null.
    switch (x->op) {
    case XDR_ENCODE: return x->ops->putword(x, u);
    case XDR_DECODE: return x->ops->getword(x, u);
    case XDR_FREE: return 1;
    }
    return 0;
}

// A value carried in one unit.  Encoding fails when the value does not
// fit in 32 bits; decoding sign- or zero-extends and keeps what fits in T.
template <class T> int xdr_small(ks_xdr_t *x, T *p) {
    using wire = std::conditional_t<std::is_signed_v<T>, int32_t, uint32_t>;
    if (x->op == XDR_ENCODE) {
        // The range test is against the wire type, not T: with a 64-bit long, 5000000000 fails
        // here and nothing is written, while -1 passes and goes out as 0xFFFFFFFF.
        if (!std::in_range<wire>(*p)) return 0;
        uint32_t u = static_cast<uint32_t>(static_cast<wire>(*p));
        return x->ops->putword(x, &u);
    }
    if (x->op == XDR_DECODE) {
        uint32_t u;
        // A failed read leaves *p untouched. On success the low bits are kept without a range
        // error: a unit holding 70000 read into an int16_t gives 4464.
        if (!x->ops->getword(x, &u)) return 0;
        *p = static_cast<T>(static_cast<wire>(u));
        return 1;
    }
    return x->op == XDR_FREE;
}

// A 64-bit value travels as two units, high half first: 0x0000000100000002 is sent as 1, then 2.
// Both halves stay unsigned, so a low half with its top bit set cannot spill into the high half
// when they are joined. *p is written only after both reads succeed.
template <class T> int xdr_pair(ks_xdr_t *x, T *p) {
    uint32_t hi, lo;
    if (x->op == XDR_ENCODE) {
        uint64_t v = static_cast<uint64_t>(*p);
        hi = static_cast<uint32_t>(v >> 32);
        lo = static_cast<uint32_t>(v);
        return x->ops->putword(x, &hi) && x->ops->putword(x, &lo);
    }
    if (x->op == XDR_DECODE) {
        if (!x->ops->getword(x, &hi) || !x->ops->getword(x, &lo)) return 0;
        *p = static_cast<T>((static_cast<uint64_t>(hi) << 32) | lo);
        return 1;
    }
    return x->op == XDR_FREE;
}

// Bytes a decode may still take from the stream; UINT64_MAX when the
// stream cannot tell.
uint64_t supply_of(ks_xdr_t *x) { return x->ops->supply ? x->ops->supply(x) : UINT64_MAX; }

// A decoder block that the value's bytes fill whole before anyone sees it.
void *alloc_unzeroed(size_t n, ks_xdr_heap heap = ks_xdr_heap::c) {
    // The hook sees the requested size before the allocation is tried, so it also counts requests
    // that then fail.
    if (ks_xdr_alloc_hook) ks_xdr_alloc_hook(n);
    return heap == ks_xdr_heap::c ? std::malloc(n) : stg_malloc(n);
}

// Decodes a counted value of n bytes and its padding into a new block of
// n + extra bytes, the extra ones zero (a text's terminator).  When the
// stream holds the whole value it is copied out in place; otherwise the
// block is bounded by what the stream can supply, or grows as the bytes
// arrive when the stream cannot tell.  On failure after the block was
// made, *out keeps it for the caller's free pass.
int decode_new_counted(ks_xdr_t *x, char **out, uint32_t n, uint32_t extra,
                       const char *oom_line) {
    // Rounded up in 64 bits because n + 3 can overflow 32: 5 becomes 8, and 0xFFFFFFFE becomes
    // 0x100000000, which is too large for the inline call and takes the slower path.
    uint64_t padded = (uint64_t{n} + 3) & ~uint64_t{3};
    const char *src = padded <= UINT32_MAX ? x->ops->inline_(x, static_cast<uint32_t>(padded)) : nullptr;
    if (src) {
        char *b = static_cast<char *>(alloc_unzeroed(size_t{n} + extra));
        if (!b) {
            std::fputs(oom_line, stderr);
            return 0;
        }
        std::memcpy(b, src, n);
        std::memset(b + n, 0, extra);
        *out = b;
        return 1;
    }
    uint64_t supply = supply_of(x);
    // The supply is an upper bound, so a length beyond it can be refused before any memory is
    // requested. A length within it may still fail while reading.
    if (supply < n) return 0;
    // This path cleans up after itself: on failure it releases its block and leaves *out null,
    // unlike the allocation below, which stays in *out.
    if (supply == UINT64_MAX) return ks_xdr_decode_new_opaque(x, out, n, extra, oom_line);
    *out = static_cast<char *>(ks_xdr_alloc(size_t{n} + extra));
    if (!*out) {
        std::fputs(oom_line, stderr);
        return 0;
    }
    // The block came zeroed, so the extra bytes already hold the terminator. This call also
    // consumes the padding.
    return xdr_opaque(x, *out, n);
}

}  // namespace

// Null unless someone sets it. The allocation helpers here call it with the byte count for new
// blocks and for growth, where the count is the whole new size and not the increase.
void (*ks_xdr_alloc_hook)(size_t bytes);

// True means only that n is not ruled out: a stream that cannot tell its supply answers true for
// any n. Valid only on a stream with an ops table, so not on the one xdr_free builds.
bool ks_xdr_can_supply(ks_xdr_t *x, uint64_t n) { return supply_of(x) >= n; }

bool ks_xdr_supply_unknown(ks_xdr_t *x) { return supply_of(x) == UINT64_MAX; }

// Zeroed memory is part of the contract. Element routines take a null pointer field as "allocate a
// new block", and a free pass over a half-decoded value must find nulls in the fields not yet
// reached.
void *ks_xdr_alloc(size_t n, ks_xdr_heap heap) {
    if (ks_xdr_alloc_hook) ks_xdr_alloc_hook(n);
    if (heap == ks_xdr_heap::c) return std::calloc(n, 1);
    void *p = stg_malloc(n);
    if (p) std::memset(p, 0, n);
    return p;
}

// Bytes past the old size are not cleared, so a caller that needs zeros must fill them. Callers
// here keep the old pointer until the result is known to be non-null and release it themselves on
// failure.
void *ks_xdr_grow(void *block, size_t n, ks_xdr_heap heap) {
    if (ks_xdr_alloc_hook) ks_xdr_alloc_hook(n);
    return heap == ks_xdr_heap::c ? std::realloc(block, n) : stg_realloc(block, n);
}

// The heap must be the one the block was allocated from, since the two allocators are not
// interchangeable.
void ks_xdr_release(void *block, ks_xdr_heap heap) {
    if (heap == ks_xdr_heap::c) std::free(block);
    else stg_free(block);
}

int ks_xdr_decode_new_opaque(ks_xdr_t *x, char **out, uint32_t n, uint32_t extra,
                             const char *oom_line, ks_xdr_heap heap) {
    *out = nullptr;
    // A claimed length costs at most 64 KiB until data really arrives. For n = 150001 the capacity
    // goes 65536, 131072, 150001, the reads are 65536, 65536 and 18929 bytes, and 3 padding bytes
    // follow.
    uint64_t cap = std::min<uint64_t>(n, FIRST_CHUNK);
    // Every byte is written before the block is handed out; on failure it is released.
    char *buf = static_cast<char *>(alloc_unzeroed(cap + extra, heap));
    if (!buf) {
        std::fputs(oom_line, stderr);
        return 0;
    }
    uint64_t got = 0;
    while (got < n) {
        // Each pass fills the block to its capacity, so after the first read this holds whenever
        // bytes are still missing.
        if (got == cap) {
            cap = std::min<uint64_t>(n, cap * 2);
            char *nb = static_cast<char *>(ks_xdr_grow(buf, cap + extra, heap));
            if (!nb) {
                ks_xdr_release(buf, heap);
                std::fputs(oom_line, stderr);
                return 0;
            }
            buf = nb;
        }
        uint32_t want = static_cast<uint32_t>(cap - got);
        if (!x->ops->getbytes(x, buf + got, want)) {
            ks_xdr_release(buf, heap);
            return 0;
        }
        got += want;
    }
    char pad[4];
    uint32_t padlen = (4 - n % 4) % 4;
    if (padlen && !x->ops->getbytes(x, pad, padlen)) {
        ks_xdr_release(buf, heap);
        return 0;
    }
    // The growth steps kept room for the extra bytes on top of cap, which equals n by now.
    std::memset(buf + n, 0, extra);
    *out = buf;
    return 1;
}

int ks_xdr_decode_new_array(ks_xdr_t *x, void **out, uint32_t n, uint32_t elsize,
                            ks_xdr_elem_t el, void *ctx, const char *oom_line,
                            ks_xdr_heap heap) {
    *out = nullptr;
    // A zero element size is treated as one byte for sizing, which avoids dividing by zero and
    // asking for an empty block. Addressing still uses elsize, so such elements all share one
    // address.
    size_t esz = elsize ? elsize : 1;
    // The first block holds as many elements as fit in 64 KiB, but at least one: 2730 for 24-byte
    // elements, one for elements larger than the chunk.
    uint64_t cap = std::min<uint64_t>(n, std::max<size_t>(1, FIRST_CHUNK / esz));
    char *arr = static_cast<char *>(ks_xdr_alloc(cap * esz, heap));
    if (!arr) {
        std::fputs(oom_line, stderr);
        return 0;
    }
    uint32_t i = 0;
    bool ok = true, oom = false;
    for (; i < n; ++i) {
        if (i == cap) {
            uint64_t ncap = std::min<uint64_t>(n, cap * 2);
            char *na = static_cast<char *>(ks_xdr_grow(arr, ncap * esz, heap));
            if (!na) {
                ok = false;
                oom = true;
                break;
            }
            // Growth leaves the new part undefined, while element routines and the cleanup below
            // rely on zeroed elements. Growing may also move the array, so elements must not hold
            // pointers into themselves.
            std::memset(na + cap * esz, 0, (ncap - cap) * esz);
            arr = na;
            cap = ncap;
        }
        if (!el(x, arr + static_cast<size_t>(i) * elsize, ctx)) {
            ok = false;
            ++i;  // the failed element may hold part of its value
            break;
        }
    }
    if (!ok) {
        // Cleanup runs the element routine with a bare free stream, so that routine must not use
        // x->ops when freeing. After a failed growth i is the count of finished elements; after a
        // failed element it includes that one too.
        ks_xdr_t f{};
        f.op = XDR_FREE;
        for (uint32_t j = 0; j < i; ++j) el(&f, arr + static_cast<size_t>(j) * elsize, ctx);
        ks_xdr_release(arr, heap);
        if (oom) std::fputs(oom_line, stderr);
        return 0;
    }
    *out = arr;
    return 1;
}

int xdr_void() { return 1; }

// Releases what the object points to, not the object itself. The stream has no ops table, so proc
// must do its freeing without stream calls; its result is ignored.
int xdr_free(ks_xdrproc_t proc, void *objp) {
    ks_xdr_t x{};
    x.op = XDR_FREE;
    proc(&x, objp, NO_LIMIT);
    return 1;
}

int xdr_int(ks_xdr_t *x, int *p) { return xdr_small(x, p); }
int xdr_u_int(ks_xdr_t *x, unsigned *p) { return xdr_small(x, p); }
int xdr_long(ks_xdr_t *x, long *p) { return xdr_small(x, p); }
int xdr_u_long(ks_xdr_t *x, unsigned long *p) { return xdr_small(x, p); }
int xdr_int32_t(ks_xdr_t *x, int32_t *p) { return xdr_small(x, p); }
int xdr_u_int32_t(ks_xdr_t *x, uint32_t *p) { return xdr_small(x, p); }
int xdr_enum(ks_xdr_t *x, int32_t *p) { return xdr_small(x, p); }
int xdr_short(ks_xdr_t *x, short *p) { return xdr_small(x, p); }
int xdr_int16_t(ks_xdr_t *x, int16_t *p) { return xdr_small(x, p); }
int xdr_u_short(ks_xdr_t *x, unsigned short *p) { return xdr_small(x, p); }
int xdr_u_int16_t(ks_xdr_t *x, uint16_t *p) { return xdr_small(x, p); }
int xdr_char(ks_xdr_t *x, char *p) {
    // Going through signed char gives the same wire form whether or not plain char is signed: byte
    // 0xFF is sent as 0xFFFFFFFF, where xdr_u_char sends 0x000000FF. It is also needed because
    // std::in_range does not accept char.
    signed char c = static_cast<signed char>(*p);
    int r = xdr_small(x, &c);
    if (r && x->op == XDR_DECODE) *p = static_cast<char>(c);
    return r;
}
int xdr_u_char(ks_xdr_t *x, unsigned char *p) { return xdr_small(x, p); }

int xdr_bool(ks_xdr_t *x, int32_t *p) {
    // Any nonzero value is sent as 1, and any nonzero unit decodes to 1. When freeing, *p is left
    // alone, which xdr_pointer depends on.
    uint32_t u = (x->op == XDR_ENCODE && *p) ? 1 : 0;
    if (!xdr_unit(x, &u)) return 0;
    if (x->op == XDR_DECODE) *p = u ? 1 : 0;
    return 1;
}

int xdr_int64_t(ks_xdr_t *x, int64_t *p) { return xdr_pair(x, p); }
int xdr_u_int64_t(ks_xdr_t *x, uint64_t *p) { return xdr_pair(x, p); }
int xdr_hyper(ks_xdr_t *x, int64_t *p) { return xdr_int64_t(x, p); }
int xdr_u_hyper(ks_xdr_t *x, uint64_t *p) { return xdr_u_int64_t(x, p); }
int xdr_longlong_t(ks_xdr_t *x, long long *p) {
    // int64_t and long long can be distinct types of the same width, so the value passes through a
    // local instead of a pointer cast.
    int64_t v = *p;
    if (!xdr_int64_t(x, &v)) return 0;
    *p = v;
    return 1;
}
int xdr_u_longlong_t(ks_xdr_t *x, unsigned long long *p) {
    uint64_t v = *p;
    if (!xdr_u_int64_t(x, &v)) return 0;
    *p = v;
    return 1;
}

int xdr_timeval(ks_xdr_t *x, struct timeval *tv) {
    // Both fields travel as single 32-bit units, so encoding fails for seconds above 2147483647.
    // The structure is updated only after both units have been read.
    long sec = tv->tv_sec, usec = tv->tv_usec;
    if (!xdr_long(x, &sec) || !xdr_long(x, &usec)) return 0;
    if (x->op == XDR_DECODE) {
        tv->tv_sec = sec;
        tv->tv_usec = usec;
    }
    return 1;
}

int xdr_opaque(ks_xdr_t *x, void *cp, uint32_t cnt) {
    static const char zeros[4] = {0, 0, 0, 0};
    if (!valid_op(x)) return 0;
    if (cnt == 0 || x->op == XDR_FREE) return 1;
    // The outer remainder turns 4 into 0 for aligned counts: 5 bytes need 3 of padding, 8 need
    // none.
    uint32_t pad = (4 - cnt % 4) % 4;
    if (x->op == XDR_ENCODE)
        return x->ops->putbytes(x, static_cast<const char *>(cp), cnt) &&
               (pad == 0 || x->ops->putbytes(x, zeros, pad));
    // Padding must be consumed to keep the stream on a unit boundary; its contents are dropped
    // unexamined.
    char drop[4];
    return x->ops->getbytes(x, static_cast<char *>(cp), cnt) &&
           (pad == 0 || x->ops->getbytes(x, drop, pad));
}

int xdr_bytes(ks_xdr_t *x, char **cpp, uint32_t *sizep, uint32_t maxsize) {
    if (!valid_op(x)) return 0;
    if (!xdr_u_int32_t(x, sizep)) return 0;
    uint32_t n = *sizep;
    // The limit is not applied when freeing, so the block is released whatever the size field
    // says.
    if (x->op != XDR_FREE && n > maxsize) return 0;
    switch (x->op) {
    case XDR_DECODE:
        // An empty value allocates nothing: *cpp keeps what it had, possibly null, and callers
        // must go by the size.
        if (n == 0) return 1;
        if (!*cpp) return decode_new_counted(x, cpp, n, 0, "xdr_bytes: out of memory\n");
        // A block supplied by the caller is filled in place, so it must have room for maxsize
        // bytes.
        return xdr_opaque(x, *cpp, n);
    case XDR_ENCODE:
        return xdr_opaque(x, *cpp, n);
    default:
        std::free(*cpp);
        *cpp = nullptr;
        return 1;
    }
}

int xdr_netobj(ks_xdr_t *x, ks_netobj_t *np) {
    return xdr_bytes(x, &np->n_bytes, &np->n_len, 1024);
}

int xdr_string(ks_xdr_t *x, char **cpp, uint32_t maxsize) {
    if (!valid_op(x)) return 0;
    uint32_t len = 0;
    switch (x->op) {
    case XDR_FREE:
        if (!*cpp) return 1;
        len = static_cast<uint32_t>(std::strlen(*cpp));
        break;
    case XDR_ENCODE:
        if (!*cpp) return 0;
        {
            size_t l = std::strlen(*cpp);
            // Checked before narrowing, because a cut-off length would pass the later tests and
            // send only part of the text.
            if (l > UINT32_MAX) return 0;
            len = static_cast<uint32_t>(l);
        }
        break;
    }
    if (!xdr_u_int32_t(x, &len)) return 0;
    if (len > maxsize) return 0;
    switch (x->op) {
    case XDR_DECODE:
        // All ones leaves no room for the terminator: no string is that long.
        if (len == NO_LIMIT) return 0;
        // A null *cpp asks for a new block of len + 1 bytes. Otherwise the text goes into the
        // caller's buffer, which must hold maxsize + 1 bytes because the terminator is stored at
        // index len.
        if (!*cpp) return decode_new_counted(x, cpp, len, 1, "xdr_string: out of memory\n");
        (*cpp)[len] = '\0';
        return xdr_opaque(x, *cpp, len);
    case XDR_ENCODE:
        return xdr_opaque(x, *cpp, len);
    default:
        std::free(*cpp);
        *cpp = nullptr;
        return 1;
    }
}

int xdr_wrapstring(ks_xdr_t *x, char **cpp) { return xdr_string(x, cpp, NO_LIMIT); }

int xdr_union(ks_xdr_t *x, int32_t *dscmp, void *unp,
              const ks_xdr_discrim_t *choices, ks_xdrproc_t dfault) {
    // The discriminant comes first since it selects the arm. When freeing it is not read from the
    // stream, so *dscmp must still hold the value the union was filled under.
    if (!xdr_enum(x, dscmp)) return 0;
    for (; choices->proc; ++choices)
        if (choices->value == *dscmp) return choices->proc(x, unp, NO_LIMIT);
    // With no matching entry and no default the call fails, even though the discriminant has
    // already been transferred.
    return dfault ? dfault(x, unp, NO_LIMIT) : 0;
}

namespace {
// ctx points to the routine pointer rather than being it, since a function pointer need not fit in
// a void pointer. The pointed-to variable has to outlive the array call.
int array_elem(ks_xdr_t *x, void *elem, void *ctx) {
    return (*static_cast<ks_xdrproc_t *>(ctx))(x, elem, NO_LIMIT);
}
}  // namespace

int xdr_array(ks_xdr_t *x, void **addrp, uint32_t *sizep, uint32_t maxsize,
              uint32_t elsize, ks_xdrproc_t elproc) {
    if (!valid_op(x)) return 0;
    if (!xdr_u_int32_t(x, sizep)) return 0;
    uint32_t n = *sizep;
    // The product is formed in 64 bits so it cannot wrap: 65536 elements of 65536 bytes give 2^32
    // and are refused, where 32-bit arithmetic would give 0.
    uint64_t total = static_cast<uint64_t>(n) * elsize;
    if (x->op != XDR_FREE && (n > maxsize || total > UINT32_MAX)) return 0;
    char *arr = static_cast<char *>(*addrp);
    if (!arr) {
        if (x->op == XDR_FREE) return 1;
        if (x->op == XDR_DECODE) {
            if (n == 0) return 1;
            // Every element takes at least one unit on the wire.
            uint64_t supply = supply_of(x);
            // Ten elements need at least 40 bytes, so a supply of 39 is refused before allocating.
            if (supply < static_cast<uint64_t>(n) * 4) return 0;
            if (supply == UINT64_MAX)
                return ks_xdr_decode_new_array(x, addrp, n, elsize, array_elem, &elproc,
                                               "xdr_array: out of memory\n");
            // The block is stored in *addrp before its elements are decoded, so after a failed
            // element the caller can still release everything with a free pass.
            arr = static_cast<char *>(ks_xdr_alloc(static_cast<size_t>(n) * (elsize ? elsize : 1)));
            if (!arr) {
                out_of_memory("xdr_array");
                return 0;
            }
            *addrp = arr;
        }
    }
    if (!arr) return n == 0;  // encoding elements that are not there
    int r = 1;
    for (uint32_t i = 0; i < n && r; ++i)
        r = elproc(x, arr + static_cast<size_t>(i) * elsize, NO_LIMIT);
    if (x->op == XDR_FREE) {
        std::free(*addrp);
        *addrp = nullptr;
    }
    return r;
}

// The element count is fixed and not sent, and the storage belongs to the caller. The first
// failure stops the loop, leaving the earlier elements already processed.
int xdr_vector(ks_xdr_t *x, void *basep, uint32_t nelem, uint32_t elsize,
               ks_xdrproc_t elproc) {
    char *p = static_cast<char *>(basep);
    for (uint32_t i = 0; i < nelem; ++i)
        if (!elproc(x, p + static_cast<size_t>(i) * elsize, NO_LIMIT)) return 0;
    return 1;
}

int xdr_reference(ks_xdr_t *x, void **pp, uint32_t size, ks_xdrproc_t proc) {
    if (!*pp) {
        switch (x->op) {
        case XDR_FREE:
            return 1;
        case XDR_DECODE:
            // An object with a nonzero size is taken to need at least one byte of input, so an
            // exhausted stream fails before anything is allocated. This ends runaway chains of
            // nested references.
            if (!ks_xdr_can_supply(x, size ? 1 : 0)) return 0;
            *pp = ks_xdr_alloc(size ? size : 1);
            if (!*pp) {
                out_of_memory("xdr_reference");
                return 0;
            }
            break;
        }
    }
    // If decoding the object fails, the new block stays in *pp for the caller's free pass.
    int r = proc(x, *pp, NO_LIMIT);
    if (x->op == XDR_FREE) {
        std::free(*pp);
        *pp = nullptr;
    }
    return r;
}

int xdr_pointer(ks_xdr_t *x, void **objpp, uint32_t objsize, ks_xdrproc_t proc) {
    // The flag starts from the pointer, which is what encoding sends. Decoding overwrites it from
    // the stream, and freeing leaves it as is, so a null pointer then ends below with nothing to
    // release.
    int32_t more = *objpp != nullptr;
    if (!xdr_bool(x, &more)) return 0;
    if (!more) {
        *objpp = nullptr;
        return 1;
    }
    return xdr_reference(x, objpp, objsize, proc);
}
