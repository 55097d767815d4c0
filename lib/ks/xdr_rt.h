// XDR of the runtime's own types: fixed-width numbers, floating point,
// socket addresses, security identities, canonical pathnames, the
// server-side cursor table and the xdr_zq_ family (routines with a user
// argument that element routines receive as their third argument).
#pragma once

#include "include/credutl_sid.h"
#include "lib/ks/strutl_text.h"
#include "lib/ks/xdr.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>

struct kvthread_mutex_t;
struct stg_area_t;

typedef uint32_t ks_uint32_t;
typedef int32_t ks_boolean_t;
typedef uint8_t ks_byte_t;
typedef int8_t ks_char_t;
typedef int32_t ks_off32_t;
typedef int64_t ks_int64_t;
typedef int64_t ks_off64_t;
typedef uint64_t ks_uint64_t;
typedef struct sockaddr_storage ks_sockaddr_storage_t;

// Canonical pathname: kept in native form and sent with '/' separators,
// which is the native form here, so it travels unchanged.
typedef char *ks_canon_pname_p_t;
typedef const char *ks_canon_pname_c_p_t;

int xdr_ks_uint32_t(ks_xdr_t *x, ks_uint32_t *p);
int xdr_ks_boolean_t(ks_xdr_t *x, ks_boolean_t *p);
int xdr_ks_byte_t(ks_xdr_t *x, ks_byte_t *p);
int xdr_ks_char_t(ks_xdr_t *x, ks_char_t *p);
int xdr_ks_off32_t(ks_xdr_t *x, ks_off32_t *p);
// High 32 bits (signed), then low 32 bits.
int xdr_ks_int64_t(ks_xdr_t *x, ks_int64_t *p);
int xdr_ks_off64_t(ks_xdr_t *x, ks_off64_t *p);
int xdr_ks_uint64_t(ks_xdr_t *x, ks_uint64_t *p);
int xdr_float(ks_xdr_t *x, float *p);
// The low-order 32 bits of the pattern first, then the high-order 32 bits:
// the system's own order, not RFC 4506's.
int xdr_double(ks_xdr_t *x, double *p);
// Always one unit of 0; decodes to a null area.
int xdr_stg_area_rpc_ptr_t(ks_xdr_t *x, stg_area_t **p);
int xdr_string_pointer(ks_xdr_t *x, char **pp, uint32_t maxsize);
// The name as a string without maximum, then the bits as an unsigned unit.
// Decoding into a null name allocates it; free mode frees it.
int xdr_strutl_flag_item_t(ks_xdr_t *x, strutl_flag_item_t *item);

int xdr_sockaddr_in(ks_xdr_t *x, struct sockaddr_in *sa);
int xdr_sockaddr_in6(ks_xdr_t *x, struct sockaddr_in6 *sa);
int xdr_ks_sockaddr_storage_t(ks_xdr_t *x, ks_sockaddr_storage_t *sa);

int xdr_credutl_sid_t(ks_xdr_t *x, credutl_sid_t *sid);

// Length as a signed unit (-1 for null), then the bytes.  Decoding into a
// null pointer allocates; into an existing pointer the buffer must hold
// FILEUTL_MAXPATHLEN (1024) bytes, and longer texts are refused.
int xdr_ks_canon_pname_p_t(ks_xdr_t *x, ks_canon_pname_p_t *pp);
int xdr_ks_canon_pname_c_p_t(ks_xdr_t *x, ks_canon_pname_c_p_t *pp);
// Into a caller buffer of capacity bytes (all ones: 1024); never allocates.
int xdr_ks_canon_pname_t(ks_xdr_t *x, char *buf, uint32_t capacity);

// Cursor table: a small number on the wire in place of a server-side cursor
// value.  Slot 0 is never handed out.
struct ks_cursor_table_t {
    uint32_t capacity;
    uint32_t elem_size;  // 4
    stg_area_t *area;    // the heap
    void *spare;
    uint32_t slot[1];    // capacity slots
};
int xdr_ks_generic_cursor_t(ks_xdr_t *x, uint32_t *cursor, uint32_t *slot,
                            ks_cursor_table_t **table, uint32_t *count,
                            kvthread_mutex_t *mutex);

// ---- the xdr_zq_ family ----
typedef int (*xdr_zq_proc_t)(ks_xdr_t *x, void *obj, void *arg);

// xdr_zq_proc<fn>: a plain routine (stream, T *) as an xdr_zq_proc_t.
namespace ks_xdr_detail {
template <auto Fn> int zq_thunk(ks_xdr_t *x, void *p, void *) {
    using tr = proc_traits<decltype(Fn)>;
    if constexpr (tr::args == 2)
        return Fn(x, static_cast<typename tr::obj *>(p));
    else
        return Fn(x, static_cast<typename tr::obj *>(p), UINT32_MAX);
}
}  // namespace ks_xdr_detail
template <auto Fn>
inline constexpr xdr_zq_proc_t xdr_zq_proc = &ks_xdr_detail::zq_thunk<Fn>;

int xdr_zq_free(void *obj, xdr_zq_proc_t proc, void *arg);
// maxsize -1: no limit.
int xdr_zq_string8(ks_xdr_t *x, char **sp, int32_t maxsize);
int xdr_zq_wrapstring8(ks_xdr_t *x, char **sp);
int xdr_zq_reference(ks_xdr_t *x, void **pp, uint32_t size, xdr_zq_proc_t proc, void *arg);
int xdr_zq_pointer(ks_xdr_t *x, void **pp, uint32_t size, xdr_zq_proc_t proc, void *arg);
int xdr_zq_array(ks_xdr_t *x, void **arrp, uint32_t *countp, uint32_t maxcount,
                 uint32_t elsize, xdr_zq_proc_t proc, void *arg);
int xdr_zq_vector(ks_xdr_t *x, void *arr, uint32_t count, uint32_t elsize, xdr_zq_proc_t proc,
                  void *arg);
int xdr_zq_parray(ks_xdr_t *x, void ***arrp, uint32_t *countp, uint32_t maxcount,
                  uint32_t elsize, xdr_zq_proc_t proc, void *arg);
int xdr_zq_pvector(ks_xdr_t *x, void **arr, uint32_t count, uint32_t elsize,
                   xdr_zq_proc_t proc, void *arg);

// A list that a call hands back through an out-cell, the cell holding the
// array pointer.  Wire layout (frozen):
//   unit  present: 1 when the cell pointer *cellp is non-null, else 0
//   then, when present, exactly xdr_zq_array of the array in the cell:
//   unit  count (*countp), then count elements
// Decoding allocates the cell when *cellp is null; free mode frees the
// array and the cell and nulls *cellp.
int xdr_zq_p2array(ks_xdr_t *x, void ***cellp, uint32_t *countp, uint32_t maxcount,
                   uint32_t elsize, xdr_zq_proc_t proc, void *arg);
// An object that a call hands back through an out-cell holding its pointer.
// Wire layout (frozen):
//   unit  present: 1 when the cell pointer *cellp is non-null, else 0
//   then, when present, exactly xdr_zq_pointer of the object in the cell:
//   unit  present: 1 when the object pointer is non-null, then the object
// Decoding allocates the cell and the object; free mode frees both.
int xdr_zq_ppointer(ks_xdr_t *x, void ***cellp, uint32_t size, xdr_zq_proc_t proc, void *arg);
