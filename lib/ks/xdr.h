// XDR streams and primitives (RFC 4506): big-endian 32-bit units, every
// item padded to a multiple of four bytes.  One routine per data type
// encodes, decodes or frees, chosen by the stream's operation.
//
// The routines have C++ linkage: their names follow the usual XDR names,
// and the mangled symbols keep them apart from any C XDR library linked
// into the same program.
#pragma once

#include <sys/time.h>

#include <cstdint>

enum { XDR_ENCODE = 0, XDR_DECODE = 1, XDR_FREE = 2 };

struct ks_xdr_t;

// The operations of one stream kind.  Word and byte operations, set
// position and inline follow the usual XDR stream contract: 1 or 0, or
// a null pointer when inline cannot reserve the bytes.
struct ks_xdr_ops_t {
    int (*getword)(ks_xdr_t *, uint32_t *);
    int (*putword)(ks_xdr_t *, const uint32_t *);
    int (*getbytes)(ks_xdr_t *, char *, uint32_t);
    int (*putbytes)(ks_xdr_t *, const char *, uint32_t);
    uint32_t (*getpos)(ks_xdr_t *);
    int (*setpos)(ks_xdr_t *, uint32_t);
    char *(*inline_)(ks_xdr_t *, uint32_t);
    void (*destroy)(ks_xdr_t *);
    void *control;  // always null
    // Bytes a decode can still take from the stream, an upper bound
    // (UINT64_MAX: not known).  Decoders size allocations by it.
    uint64_t (*supply)(ks_xdr_t *);
};

struct ks_xdr_t {
    int op;                    // XDR_ENCODE, XDR_DECODE or XDR_FREE
    const ks_xdr_ops_t *ops;
    void *public_word;         // the stream user's; never touched here
    char *private_word;        // position (memory streams) or record state
    char *base;                // start of the buffer
    uint32_t bytes_left;       // room after the position
};

// Element and object routines: (stream, object, maximum).  The layer
// always passes a maximum of all ones.
typedef int (*ks_xdrproc_t)(ks_xdr_t *, void *, uint32_t);

// Stream operations through the handle.
inline int ks_xdr_getword(ks_xdr_t *x, uint32_t *w) { return x->ops->getword(x, w); }
inline int ks_xdr_putword(ks_xdr_t *x, uint32_t w) { return x->ops->putword(x, &w); }
inline uint32_t xdr_getpos(ks_xdr_t *x) { return x->ops->getpos(x); }
inline int xdr_setpos(ks_xdr_t *x, uint32_t pos) { return x->ops->setpos(x, pos); }
inline char *xdr_inline(ks_xdr_t *x, uint32_t n) { return x->ops->inline_(x, n); }
inline void xdr_destroy(ks_xdr_t *x) {
    if (x->ops && x->ops->destroy) x->ops->destroy(x);
}

// ---- memory streams ----
void xdrmem_create(ks_xdr_t *xdrs, char *buf, uint32_t size, int op);

// Growing heap buffer.  Result 0, or 1 when no buffer could be had.
int xdrstg_create(ks_xdr_t *xdrs, uint32_t size, int op);
int xdrstg_create_decode_buf(ks_xdr_t *xdrs, char *buf, uint32_t size);
void xdrstg_destroy(ks_xdr_t *xdrs);

// ---- routines ----
struct ks_netobj_t {
    uint32_t n_len;
    char *n_bytes;
};

struct ks_xdr_discrim_t {
    int32_t value;
    ks_xdrproc_t proc;  // null ends the table
};

int xdr_void();
int xdr_free(ks_xdrproc_t proc, void *objp);

int xdr_int(ks_xdr_t *xdrs, int *ip);
int xdr_u_int(ks_xdr_t *xdrs, unsigned *up);
int xdr_long(ks_xdr_t *xdrs, long *lp);
int xdr_u_long(ks_xdr_t *xdrs, unsigned long *ulp);
int xdr_int32_t(ks_xdr_t *xdrs, int32_t *ip);
int xdr_u_int32_t(ks_xdr_t *xdrs, uint32_t *up);
int xdr_enum(ks_xdr_t *xdrs, int32_t *ep);
int xdr_short(ks_xdr_t *xdrs, short *sp);
int xdr_int16_t(ks_xdr_t *xdrs, int16_t *sp);
int xdr_u_short(ks_xdr_t *xdrs, unsigned short *usp);
int xdr_u_int16_t(ks_xdr_t *xdrs, uint16_t *usp);
int xdr_char(ks_xdr_t *xdrs, char *cp);
int xdr_u_char(ks_xdr_t *xdrs, unsigned char *ucp);
int xdr_bool(ks_xdr_t *xdrs, int32_t *bp);
int xdr_int64_t(ks_xdr_t *xdrs, int64_t *llp);
int xdr_u_int64_t(ks_xdr_t *xdrs, uint64_t *ullp);
int xdr_hyper(ks_xdr_t *xdrs, int64_t *llp);
int xdr_u_hyper(ks_xdr_t *xdrs, uint64_t *ullp);
int xdr_longlong_t(ks_xdr_t *xdrs, long long *llp);
int xdr_u_longlong_t(ks_xdr_t *xdrs, unsigned long long *ullp);
int xdr_timeval(ks_xdr_t *xdrs, struct timeval *tv);

int xdr_opaque(ks_xdr_t *xdrs, void *cp, uint32_t cnt);
int xdr_bytes(ks_xdr_t *xdrs, char **cpp, uint32_t *sizep, uint32_t maxsize);
int xdr_netobj(ks_xdr_t *xdrs, ks_netobj_t *np);
int xdr_string(ks_xdr_t *xdrs, char **cpp, uint32_t maxsize);
int xdr_wrapstring(ks_xdr_t *xdrs, char **cpp);
int xdr_union(ks_xdr_t *xdrs, int32_t *dscmp, void *unp,
              const ks_xdr_discrim_t *choices, ks_xdrproc_t dfault);
int xdr_array(ks_xdr_t *xdrs, void **addrp, uint32_t *sizep, uint32_t maxsize,
              uint32_t elsize, ks_xdrproc_t elproc);
int xdr_vector(ks_xdr_t *xdrs, void *basep, uint32_t nelem, uint32_t elsize,
               ks_xdrproc_t elproc);
int xdr_reference(ks_xdr_t *xdrs, void **pp, uint32_t size, ks_xdrproc_t proc);
int xdr_pointer(ks_xdr_t *xdrs, void **objpp, uint32_t objsize, ks_xdrproc_t proc);

// ks_xdrproc<fn>: fn as a ks_xdrproc_t, for routines of the forms
// (stream, T *), (stream, T *, uint32_t maximum) and ().
namespace ks_xdr_detail {
template <class F> struct proc_traits;
template <class T> struct proc_traits<int (*)(ks_xdr_t *, T *)> {
    using obj = T;
    static constexpr int args = 2;
};
template <class T> struct proc_traits<int (*)(ks_xdr_t *, T *, uint32_t)> {
    using obj = T;
    static constexpr int args = 3;
};
template <> struct proc_traits<int (*)()> {
    using obj = void;
    static constexpr int args = 0;
};
template <auto Fn> int thunk(ks_xdr_t *x, void *p, [[maybe_unused]] uint32_t max) {
    using tr = proc_traits<decltype(Fn)>;
    if constexpr (tr::args == 0) {
        return Fn();
    } else if constexpr (tr::args == 2) {
        return Fn(x, static_cast<typename tr::obj *>(p));
    } else {
        return Fn(x, static_cast<typename tr::obj *>(p), max);
    }
}
}  // namespace ks_xdr_detail

template <auto Fn>
inline constexpr ks_xdrproc_t ks_xdrproc = &ks_xdr_detail::thunk<Fn>;
