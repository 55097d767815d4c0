#include "lib/ks/xdr_rt.h"

#include "lib/ks/fileutl_name.h"
#include "lib/ks/kvthread.h"
#include "lib/ks/stg.h"
#include "lib/ks/sysutl.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/ks/xdr_int.h"

namespace {

void out_of_memory(const char *line) { std::fputs(line, stderr); }

bool can_supply(ks_xdr_t *x, uint64_t n) { return ks_xdr_can_supply(x, n); }

bool valid_op(ks_xdr_t *x) {
    return x->op == XDR_ENCODE || x->op == XDR_DECODE || x->op == XDR_FREE;
}

// Two units, high word first.
int hyper(ks_xdr_t *x, uint64_t *v) {
    uint32_t hi = static_cast<uint32_t>(*v >> 32), lo = static_cast<uint32_t>(*v);
    if (!xdr_u_int32_t(x, &hi) || !xdr_u_int32_t(x, &lo)) return 0;
    if (x->op == XDR_DECODE) *v = uint64_t(hi) << 32 | lo;
    return 1;
}

struct mutex_hold {
    kvthread_mutex_t *m;
    explicit mutex_hold(kvthread_mutex_t *mu) : m(mu) {
        if (m) kvthread_mutex_lock(m);
    }
    ~mutex_hold() {
        if (m) kvthread_mutex_unlock(m);
    }
};

}  // namespace

// ---- numbers ----

int xdr_ks_uint32_t(ks_xdr_t *x, ks_uint32_t *p) { return xdr_u_int32_t(x, p); }
int xdr_ks_boolean_t(ks_xdr_t *x, ks_boolean_t *p) { return xdr_int32_t(x, p); }
int xdr_ks_byte_t(ks_xdr_t *x, ks_byte_t *p) { return xdr_u_char(x, p); }
int xdr_ks_off32_t(ks_xdr_t *x, ks_off32_t *p) { return xdr_int32_t(x, p); }

int xdr_ks_char_t(ks_xdr_t *x, ks_char_t *p) {
    int32_t v = *p;
    if (!xdr_int32_t(x, &v)) return 0;
    if (x->op == XDR_DECODE) *p = static_cast<ks_char_t>(static_cast<uint8_t>(v));
    return 1;
}

int xdr_ks_int64_t(ks_xdr_t *x, ks_int64_t *p) {
    uint64_t v = static_cast<uint64_t>(*p);
    if (!hyper(x, &v)) return 0;
    if (x->op == XDR_DECODE) *p = static_cast<int64_t>(v);
    return 1;
}
int xdr_ks_off64_t(ks_xdr_t *x, ks_off64_t *p) { return xdr_ks_int64_t(x, p); }
int xdr_ks_uint64_t(ks_xdr_t *x, ks_uint64_t *p) { return hyper(x, p); }

int xdr_float(ks_xdr_t *x, float *p) {
    uint32_t bits;
    memcpy(&bits, p, 4);
    if (!xdr_u_int32_t(x, &bits)) return 0;
    if (x->op == XDR_DECODE) memcpy(p, &bits, 4);
    return 1;
}

int xdr_double(ks_xdr_t *x, double *p) {
    uint64_t bits;
    memcpy(&bits, p, 8);
    uint32_t lo = static_cast<uint32_t>(bits), hi = static_cast<uint32_t>(bits >> 32);
    if (!xdr_u_int32_t(x, &lo) || !xdr_u_int32_t(x, &hi)) return 0;
    if (x->op == XDR_DECODE) {
        bits = uint64_t(hi) << 32 | lo;
        memcpy(p, &bits, 8);
    }
    return 1;
}

int xdr_stg_area_rpc_ptr_t(ks_xdr_t *x, stg_area_t **p) {
    if (x->op == XDR_FREE) return 1;
    uint32_t zero = 0;
    if (!xdr_u_int32_t(x, &zero)) return 0;
    if (x->op == XDR_DECODE) *p = nullptr;
    return 1;
}

int xdr_string_pointer(ks_xdr_t *x, char **pp, uint32_t maxsize) {
    int32_t present = *pp != nullptr;
    if (!xdr_bool(x, &present)) return 0;
    if (!present) {
        if (x->op == XDR_DECODE) *pp = nullptr;
        return 1;
    }
    return xdr_string(x, pp, maxsize);
}

int xdr_strutl_flag_item_t(ks_xdr_t *x, strutl_flag_item_t *item) {
    char **name = const_cast<char **>(&item->name);
    return xdr_string(x, name, UINT32_MAX) && xdr_u_int32_t(x, &item->bits);
}

// ---- socket addresses ----

int xdr_sockaddr_in(ks_xdr_t *x, struct sockaddr_in *sa) {
    if (x->op == XDR_FREE) return 1;
    uint32_t addr = ntohl(sa->sin_addr.s_addr), port = ntohs(sa->sin_port);
    if (!xdr_u_int32_t(x, &addr) || !xdr_u_int32_t(x, &port)) return 0;
    if (x->op == XDR_DECODE) {
        if (port > 0xFFFF) return 0;
        memset(sa, 0, sizeof *sa);
        sa->sin_family = AF_INET;
        sa->sin_addr.s_addr = htonl(addr);
        sa->sin_port = htons(static_cast<uint16_t>(port));
    }
    return 1;
}

int xdr_sockaddr_in6(ks_xdr_t *x, struct sockaddr_in6 *sa) {
    if (x->op == XDR_FREE) return 1;
    uint32_t unit[16], port = ntohs(sa->sin6_port);
    for (int i = 0; i < 16; ++i) unit[i] = sa->sin6_addr.s6_addr[i];
    for (auto &u : unit)
        if (!xdr_u_int32_t(x, &u)) return 0;
    if (!xdr_u_int32_t(x, &port)) return 0;
    if (x->op == XDR_DECODE) {
        if (port > 0xFFFF) return 0;
        memset(sa, 0, sizeof *sa);
        sa->sin6_family = AF_INET6;
        for (int i = 0; i < 16; ++i) sa->sin6_addr.s6_addr[i] = static_cast<uint8_t>(unit[i]);
        sa->sin6_port = htons(static_cast<uint16_t>(port));
    }
    return 1;
}

int xdr_ks_sockaddr_storage_t(ks_xdr_t *x, ks_sockaddr_storage_t *sa) {
    if (x->op == XDR_FREE) return 1;
    int32_t code = x->op == XDR_ENCODE ? sysutl_sa_family_to_ks_addrfamily(sa->ss_family) : 0;
    if (!xdr_enum(x, &code)) return 0;
    if (code == KS_ADDRFAMILY_IPV4) return xdr_sockaddr_in(x, reinterpret_cast<sockaddr_in *>(sa));
    if (code == KS_ADDRFAMILY_IPV6) return xdr_sockaddr_in6(x, reinterpret_cast<sockaddr_in6 *>(sa));
    return 0;
}

// ---- security identities ----

int xdr_credutl_sid_t(ks_xdr_t *x, credutl_sid_t *sid) {
    if (x->op == XDR_FREE) return 1;
    int32_t len = sid->length, type = sid->type;
    if (!xdr_int32_t(x, &len)) return 0;
    if (x->op == XDR_DECODE) memset(sid, 0, sizeof *sid);
    if (len == 0) return 1;
    if (len < CREDUTL_SID_HEAD || len > CREDUTL_SID_MAX) return 0;
    if (!xdr_int32_t(x, &type)) return 0;
    if (x->op == XDR_DECODE) {
        sid->length = static_cast<uint8_t>(len);
        sid->type = static_cast<uint8_t>(type);
    }
    return xdr_opaque(x, sid->body, static_cast<uint32_t>(len - CREDUTL_SID_HEAD));
}

// ---- canonical pathnames ----

namespace {

constexpr const char *kCanonOom = "xdr_ks_canon_pname_t: out of memory\n";

// Decodes a length-counted text into *pp (allocating when null) or into a
// buffer of capacity bytes.
int canon_decode(ks_xdr_t *x, char **pp, uint32_t capacity) {
    int32_t len;
    if (!xdr_int32_t(x, &len)) return 0;
    if (len == -1) {
        if (capacity) return 0;  // a caller buffer cannot stand for null
        *pp = nullptr;
        return 1;
    }
    if (len < 0) return 0;
    uint32_t n = static_cast<uint32_t>(len);
    char *buf = *pp;
    if (buf) {
        if (n >= capacity) return 0;
    } else {
        if (!can_supply(x, n)) return 0;
        if (ks_xdr_supply_unknown(x)) return ks_xdr_decode_new_opaque(x, pp, n, 1, kCanonOom);
        buf = static_cast<char *>(std::malloc(size_t(n) + 1));
        if (!buf) {
            out_of_memory(kCanonOom);
            return 0;
        }
        *pp = buf;
    }
    buf[n] = '\0';
    return n == 0 || xdr_opaque(x, buf, n);
}

}  // namespace

int xdr_ks_canon_pname_p_t(ks_xdr_t *x, ks_canon_pname_p_t *pp) {
    switch (x->op) {
    case XDR_ENCODE: {
        size_t n = *pp ? strlen(*pp) : 0;
        if (n > INT32_MAX) return 0;
        int32_t len = *pp ? static_cast<int32_t>(n) : -1;
        if (!xdr_int32_t(x, &len)) return 0;
        return len < 1 || xdr_opaque(x, *pp, static_cast<uint32_t>(len));
    }
    case XDR_DECODE:
        return canon_decode(x, pp, *pp ? static_cast<uint32_t>(FILEUTL_MAXPATHLEN) : 0);
    case XDR_FREE:
        std::free(*pp);
        *pp = nullptr;
        return 1;
    }
    return 0;
}

int xdr_ks_canon_pname_c_p_t(ks_xdr_t *x, ks_canon_pname_c_p_t *pp) {
    return xdr_ks_canon_pname_p_t(x, const_cast<char **>(pp));
}

int xdr_ks_canon_pname_t(ks_xdr_t *x, char *buf, uint32_t capacity) {
    if (x->op == XDR_FREE) return 1;
    if (capacity == UINT32_MAX) capacity = static_cast<uint32_t>(FILEUTL_MAXPATHLEN);
    if (x->op == XDR_ENCODE) {
        char *p = buf;
        if (strnlen(buf, capacity) >= capacity) return 0;
        return xdr_ks_canon_pname_p_t(x, &p);
    }
    char *p = buf;
    return capacity > 0 && canon_decode(x, &p, capacity);
}

// ---- cursor table ----

namespace {

constexpr size_t kCursorHead = offsetof(ks_cursor_table_t, slot);

ks_cursor_table_t *cursor_table_new(uint32_t capacity) {
    auto *t = static_cast<ks_cursor_table_t *>(
        stg_malloc(kCursorHead + size_t(capacity) * sizeof(uint32_t)));
    if (!t) return nullptr;
    t->capacity = capacity;
    t->elem_size = 4;
    t->area = STG_AREA_HEAP;
    t->spare = nullptr;
    memset(t->slot, 0, size_t(capacity) * sizeof(uint32_t));
    return t;
}

}  // namespace

int xdr_ks_generic_cursor_t(ks_xdr_t *x, uint32_t *cursor, uint32_t *slot,
                            ks_cursor_table_t **table, uint32_t *count,
                            kvthread_mutex_t *mutex) {
    if (!valid_op(x)) return 0;
    {
        mutex_hold hold(mutex);
        if (!*table) {
            ks_cursor_table_t *t = cursor_table_new(4);
            if (!t) return 0;
            *table = t;
            *count = 1;
        }
    }
    switch (x->op) {
    case XDR_ENCODE: {
        if (*slot != 0) {
            mutex_hold hold(mutex);
            if (*slot >= *count) return 0;  // not a slot of this table
            (*table)->slot[*slot] = *cursor;
            if (*cursor == 0) *slot = 0;
        } else if (*cursor != 0) {
            mutex_hold hold(mutex);
            ks_cursor_table_t *t = *table;
            uint32_t s = 1;
            while (s < *count && t->slot[s] != 0) ++s;
            if (s == *count) {
                if (s >= t->capacity) {
                    uint32_t ncap = t->capacity * 2 > s + 1 ? t->capacity * 2 : s + 1;
                    ks_cursor_table_t *n = cursor_table_new(ncap);
                    if (!n) return 0;
                    memcpy(n->slot, t->slot, size_t(t->capacity) * sizeof(uint32_t));
                    if (t->area == STG_AREA_HEAP) stg_free(t);
                    *table = t = n;
                }
                ++*count;
            }
            t->slot[s] = *cursor;
            *slot = s;
        }
        uint32_t wire = *slot;
        if (!xdr_u_int32_t(x, &wire)) return 0;
        *slot = 0;
        return 1;
    }
    case XDR_DECODE: {
        if (!xdr_u_int32_t(x, slot)) return 0;
        if (*slot == 0) {
            *cursor = 0;
            return 1;
        }
        mutex_hold hold(mutex);
        if (*slot >= *count || (*table)->slot[*slot] == 0) return 0;
        *cursor = (*table)->slot[*slot];
        return 1;
    }
    default:
        *slot = 0;
        return 1;
    }
}

// ---- the xdr_zq_ family ----

int xdr_zq_free(void *obj, xdr_zq_proc_t proc, void *arg) {
    ks_xdr_t x{};
    x.op = XDR_FREE;
    return proc(&x, obj, arg);
}

int xdr_zq_string8(ks_xdr_t *x, char **sp, int32_t maxsize) {
    if (!valid_op(x)) return 0;
    int32_t len = 0;
    if (x->op == XDR_FREE) {
        if (!*sp) return 1;
        len = static_cast<int32_t>(strlen(*sp));
        if (maxsize != -1 && len > maxsize) return 0;
        std::free(*sp);
        *sp = nullptr;
        return 1;
    }
    if (x->op == XDR_ENCODE) {
        size_t n = *sp ? strlen(*sp) : 0;
        if (n > INT32_MAX) return 0;
        len = *sp ? static_cast<int32_t>(n) : -1;
    }
    if (!xdr_int32_t(x, &len)) return 0;
    if (maxsize != -1 && len > maxsize) return 0;
    if (x->op == XDR_ENCODE) return len <= 0 || xdr_opaque(x, *sp, static_cast<uint32_t>(len));
    if (len == -1) {
        *sp = nullptr;
        return 1;
    }
    if (len < 0) return 0;
    uint32_t n = static_cast<uint32_t>(len);
    if (*sp) {
        // An existing buffer is safe only under a maximum.
        if (maxsize == -1) return 0;
    } else {
        if (!can_supply(x, n)) return 0;
        if (ks_xdr_supply_unknown(x))
            return ks_xdr_decode_new_opaque(x, sp, n, 1, "xdr_zq_string8: out of memory\n");
        *sp = static_cast<char *>(std::malloc(size_t(n) + 1));
        if (!*sp) {
            out_of_memory("xdr_zq_string8: out of memory\n");
            return 0;
        }
    }
    (*sp)[n] = '\0';
    return n == 0 || xdr_opaque(x, *sp, n);
}

int xdr_zq_wrapstring8(ks_xdr_t *x, char **sp) { return xdr_zq_string8(x, sp, -1) ? 1 : 0; }

int xdr_zq_reference(ks_xdr_t *x, void **pp, uint32_t size, xdr_zq_proc_t proc, void *arg) {
    if (!valid_op(x)) return 0;
    if (!*pp) {
        if (x->op == XDR_FREE) return 1;
        if (x->op == XDR_ENCODE) return 0;
        if (!can_supply(x, size ? 1 : 0)) return 0;
        *pp = std::calloc(1, size ? size : 1);
        if (!*pp) {
            out_of_memory("xdr_reference: out of memory\n");
            return 0;
        }
    }
    int r = proc(x, *pp, arg);
    if (x->op == XDR_FREE) {
        std::free(*pp);
        *pp = nullptr;
    }
    return r;
}

int xdr_zq_pointer(ks_xdr_t *x, void **pp, uint32_t size, xdr_zq_proc_t proc, void *arg) {
    int32_t present = *pp != nullptr;
    if (!xdr_bool(x, &present)) return 0;
    if (!present) {
        if (x->op == XDR_DECODE) *pp = nullptr;
        return 1;
    }
    return xdr_zq_reference(x, pp, size, proc, arg);
}

namespace {

// The element routine of a pointer array, for the growing decode.
struct zq_cell {
    uint32_t elsize;
    xdr_zq_proc_t proc;
    void *arg;
    static int run(ks_xdr_t *x, void *cell, void *ctx) {
        auto *c = static_cast<zq_cell *>(ctx);
        return xdr_zq_pointer(x, static_cast<void **>(cell), c->elsize, c->proc, c->arg);
    }
};

}  // namespace

int xdr_zq_array(ks_xdr_t *x, void **arrp, uint32_t *countp, uint32_t maxcount,
                 uint32_t elsize, xdr_zq_proc_t proc, void *arg) {
    if (!valid_op(x)) return 0;
    if (!xdr_u_int32_t(x, countp)) return 0;
    uint32_t n = *countp;
    uint64_t total = uint64_t(n) * elsize;
    if (x->op != XDR_FREE && (n > maxcount || total > UINT32_MAX)) return 0;
    char *arr = static_cast<char *>(*arrp);
    if (!arr) {
        if (x->op == XDR_FREE) return 1;
        if (x->op == XDR_ENCODE) return n == 0;
        if (n == 0) return 1;
        if (!can_supply(x, uint64_t(n) * 4)) return 0;  // an element takes a unit at least
        if (ks_xdr_supply_unknown(x))
            return ks_xdr_decode_new_array(x, arrp, n, elsize, proc, arg,
                                           "xdr_array: out of memory\n");
        arr = static_cast<char *>(std::calloc(n, elsize ? elsize : 1));
        if (!arr) {
            out_of_memory("xdr_array: out of memory\n");
            return 0;
        }
        *arrp = arr;
    }
    int r = 1;
    for (uint32_t i = 0; i < n && r; ++i) r = proc(x, arr + size_t(i) * elsize, arg);
    if (x->op == XDR_FREE) {
        std::free(*arrp);
        *arrp = nullptr;
    }
    return r;
}

int xdr_zq_vector(ks_xdr_t *x, void *arr, uint32_t count, uint32_t elsize, xdr_zq_proc_t proc,
                  void *arg) {
    char *p = static_cast<char *>(arr);
    for (uint32_t i = 0; i < count; ++i)
        if (!proc(x, p + size_t(i) * elsize, arg)) return 0;
    return 1;
}

int xdr_zq_pvector(ks_xdr_t *x, void **arr, uint32_t count, uint32_t elsize,
                   xdr_zq_proc_t proc, void *arg) {
    for (uint32_t i = 0; i < count; ++i) {
        if (x->op == XDR_FREE) {
            // Release the element; the array's cell keeps its value.
            void *el = arr[i];
            if (!xdr_zq_pointer(x, &el, elsize, proc, arg)) return 0;
        } else if (!xdr_zq_pointer(x, &arr[i], elsize, proc, arg)) {
            return 0;
        }
    }
    return 1;
}

int xdr_zq_parray(ks_xdr_t *x, void ***arrp, uint32_t *countp, uint32_t maxcount,
                  uint32_t elsize, xdr_zq_proc_t proc, void *arg) {
    if (!valid_op(x)) return 0;
    if (!xdr_u_int32_t(x, countp)) return 0;
    uint32_t n = *countp;
    if (x->op != XDR_FREE && n > maxcount) return 0;
    if (!*arrp) {
        if (x->op == XDR_FREE) return 1;
        if (x->op == XDR_ENCODE) return n == 0;
        if (n == 0) return 1;
        if (!can_supply(x, uint64_t(n) * 4)) return 0;  // one presence unit each
        if (ks_xdr_supply_unknown(x)) {
            zq_cell c{elsize, proc, arg};
            return ks_xdr_decode_new_array(x, reinterpret_cast<void **>(arrp), n,
                                           sizeof(void *), zq_cell::run, &c,
                                           "xdr_zq_parray: out of memory\n");
        }
        *arrp = static_cast<void **>(std::calloc(n, sizeof(void *)));
        if (!*arrp) {
            out_of_memory("xdr_zq_parray: out of memory\n");
            return 0;
        }
    }
    int r = 1;
    for (uint32_t i = 0; i < n && r; ++i) r = xdr_zq_pointer(x, &(*arrp)[i], elsize, proc, arg);
    if (x->op == XDR_FREE) {
        std::free(*arrp);
        *arrp = nullptr;
    }
    return r;
}

namespace {

// Presence of the out-cell, then body(cell) for a present cell.
template <class Body> int through_cell(ks_xdr_t *x, void ***cellp, Body body) {
    if (!valid_op(x)) return 0;
    int32_t present = *cellp != nullptr;
    if (x->op != XDR_FREE && !xdr_bool(x, &present)) return 0;
    if (!present) {
        if (x->op == XDR_DECODE) *cellp = nullptr;
        return 1;
    }
    if (!*cellp) {
        *cellp = static_cast<void **>(std::calloc(1, sizeof(void *)));
        if (!*cellp) {
            out_of_memory("xdr_reference: out of memory\n");
            return 0;
        }
    }
    int r = body(*cellp);
    if (x->op == XDR_FREE) {
        std::free(*cellp);
        *cellp = nullptr;
    }
    return r;
}

}  // namespace

int xdr_zq_p2array(ks_xdr_t *x, void ***cellp, uint32_t *countp, uint32_t maxcount,
                   uint32_t elsize, xdr_zq_proc_t proc, void *arg) {
    return through_cell(x, cellp, [&](void **cell) {
        return xdr_zq_array(x, cell, countp, maxcount, elsize, proc, arg);
    });
}

int xdr_zq_ppointer(ks_xdr_t *x, void ***cellp, uint32_t size, xdr_zq_proc_t proc, void *arg) {
    return through_cell(x, cellp, [&](void **cell) {
        return xdr_zq_pointer(x, cell, size, proc, arg);
    });
}
