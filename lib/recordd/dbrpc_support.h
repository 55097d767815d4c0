// What the generated procedure code of recordd builds on: the header word,
// the database handle on the wire, the bounded argument routines, the
// per-call cells and the dispatch table's row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "lib/zqrpc/zqrpc.h"
#include "lib/db/api/db_handle.h"
#include "lib/ks/clnt.h"
#include "lib/ks/rpc_cells.h"
#include "lib/ks/svc.h"
#include "lib/ks/xdr.h"
#include "lib/ks/xdr_rt.h"
#include "lib/recordd/dbrpc_types.h"

constexpr uint32_t DBRPC_PROGRAM = 390515;
constexpr uint32_t DBRPC_VERS = 3;
constexpr int DBRPC_PROC_LIMIT = 499;  // numbers 0 to 498

// Bounds of one call's input and of each output allocation.
constexpr int32_t DBRPC_MAX_INPUT_BYTES = 1 << 20;
constexpr uint32_t DBRPC_MAX_ELEMS = 65536;
constexpr size_t DBRPC_MAX_OUTPUT_BYTES = 1 << 20;
// The most a whole request may announce; its decode fails past it.
constexpr uint64_t DBRPC_MAX_CALL_BYTES = uint64_t{64} << 20;

// The header word: decodes only when its lowest byte is 0.
int xdr_dbrpc_args_hdr(ks_xdr_t *x, int32_t *hdr);
// The handle as its slot in db_known_dbs (see dbrpc_handle_index); decoding
// gives null for an index outside the table or a cleared slot.
int xdr_db_handle_t(ks_xdr_t *x, db_handle_t **h);
// The slot of h, else the first cleared slot, else -1.
int32_t dbrpc_handle_index(const db_handle_t *h);
// A pathname of the wire: absolute, without a ".." component; null only
// when nullable.
int dbrpc_xdr_pname(ks_xdr_t *x, char **p, int nullable = 0);
// An optional argument; a required one (nullable 0) must be present.
int dbrpc_xdr_opt(ks_xdr_t *x, void **p, uint32_t size, xdr_zq_proc_t proc, int nullable);
// An argument array whose length must equal its count field (0 to
// DBRPC_MAX_ELEMS).
int dbrpc_xdr_in_array(ks_xdr_t *x, void **arr, int32_t count, uint32_t elsize, xdr_zq_proc_t proc);
template <class C>
int dbrpc_xdr_in_array(ks_xdr_t *x, void **arr, C count, uint32_t elsize, xdr_zq_proc_t proc) {
    if (static_cast<uint64_t>(count) > DBRPC_MAX_ELEMS && x->op != XDR_FREE) return 0;
    return dbrpc_xdr_in_array(x, arr, static_cast<int32_t>(count), elsize, proc);
}
// After a decoded array's length disagreed with its count, or its decode
// failed part way: releases the len elements it has and nulls the array, so that the free pass (which
// goes by the count) finds nothing.  Returns 0.
int dbrpc_drop_array(void **arr, uint32_t len, uint32_t elsize, xdr_zq_proc_t proc);
// A result array of as many elements as the count cell says, never more
// than max, the elements allocated (0 when decoding: the stream bounds it).
// via_plain marks rows whose array the classic routine codes; the bytes
// are the same.
int dbrpc_xdr_out_array(ks_xdr_t *x, void **arr, uint32_t *len, uint32_t count, uint32_t max,
                        uint32_t elsize, xdr_zq_proc_t proc, int via_plain);
template <class C>
int dbrpc_xdr_out_array(ks_xdr_t *x, void **arr, uint32_t *len, const C *count_cell, uint32_t max,
                        uint32_t elsize, xdr_zq_proc_t proc, int via_plain) {
    uint32_t n = count_cell && *count_cell > 0 ? static_cast<uint32_t>(*count_cell) : 0;
    return dbrpc_xdr_out_array(x, arr, len, n, max, elsize, proc, via_plain);
}
template <class C>
uint32_t dbrpc_count_of(const C *cell) {
    return cell && *cell > 0 ? static_cast<uint32_t>(*cell) : 0;
}
// Argument bytes exactly as many as their count field (0 to
// DBRPC_MAX_INPUT_BYTES).
int dbrpc_xdr_in_bytes(ks_xdr_t *x, char **p, int64_t count);
// An argument array of count optional values (xdr_zq_parray), every one
// present; the length must equal the count field.
int dbrpc_xdr_in_parray(ks_xdr_t *x, void ***arr, int64_t count, uint32_t elsize, xdr_zq_proc_t proc);
// Result bytes: as many as the count cell says, never more than max; len
// keeps the decoded length for the free direction.
int dbrpc_xdr_out_bytes(ks_xdr_t *x, char **p, uint32_t *len, uint32_t count, uint32_t max);
template <class C>
int dbrpc_xdr_out_bytes(ks_xdr_t *x, char **p, uint32_t *len, const C *count_cell, uint32_t max) {
    return dbrpc_xdr_out_bytes(x, p, len, dbrpc_count_of(count_cell), max);
}
// A counted list out (xdr_zq_p2array) of as many elements as the count
// cell, which travels ahead of it; a decoded length that differs fails.
int dbrpc_xdr_p2array(ks_xdr_t *x, void ***cell, uint32_t *len, uint32_t count, uint32_t elsize,
                      xdr_zq_proc_t proc);
template <class C>
int dbrpc_xdr_p2array(ks_xdr_t *x, void ***cell, uint32_t *len, const C *count_cell, uint32_t elsize,
                      xdr_zq_proc_t proc) {
    return dbrpc_xdr_p2array(x, cell, len, dbrpc_count_of(count_cell), elsize, proc);
}
template <class T>
bool dbrpc_negative(T v) {
    if constexpr (std::is_signed_v<T>) return v < 0;
    else return false;
}
// An output maximum clamped to what one reply may carry (64 Ki elements,
// 1 MiB), and a text buffer's size clamped to 1 MiB; negative gives 0.
int32_t dbrpc_clamp_count(int32_t n, size_t elsize);
inline uint32_t dbrpc_clamp_count(uint32_t n, size_t elsize) {
    return static_cast<uint32_t>(dbrpc_clamp_count(n > INT32_MAX ? INT32_MAX : static_cast<int32_t>(n), elsize));
}
int32_t dbrpc_clamp_bytes(int32_t n);
size_t dbrpc_clamp_bytes(size_t n);
// Result directory entries whose names lie in names (the result bytes
// sent before them): as many as the count says, never more than max.
int dbrpc_xdr_out_dirents(ks_xdr_t *x, tbs_dirent_t **arr, uint32_t *len, char *names,
                          uint32_t count, uint32_t max);

// Zeroed per-call cells of n elements of T.
template <class T>
T *dbrpc_alloc(size_t n) {
    return static_cast<T *>(zq_mallocM(sizeof(T) * (n ? n : 1), zq_free));
}
// A cell that could not be had: the call is not made.
template <class R>
void *dbrpc_no_memory(db_status_t *status, R *rep) {
    *status = 1;
    return rep;
}

// A cell handed to a database call whose parameter names the same value
// by another type of the same size (int32_t for a uint32_t word).
template <class U>
rpc_cell_t<U> dbrpc_cell(U *p) {
    return {p};
}
template <class U>
rpc_cell_t<U *> dbrpc_cell2(U **p) {
    return {p};
}

// What a cell holds, or a zero value when there is no cell (free routines).
template <class T>
T dbrpc_deref(T *p) {
    return rpc_deref(p);
}

// The handle index that client stubs send.
extern thread_local int32_t dbrpc_client_handle_index;

typedef void *(*dbrpc_handler_t)(void *args, void *result, ks_xprt_t *xprt);
typedef void (*dbrpc_free_t)(int32_t proc, void *args, void *result);

enum : uint32_t {
    DBRPC_F_ADMIN = 1,    // only for a privileged peer
    DBRPC_F_PENDING = 2,  // not served yet: answered as a number without procedure
};

// One row of the dispatch table; a number without procedure has a null
// argument routine.
struct dbrpc_proc_t {
    int32_t proc;
    const char *call;
    uint32_t flags;
    uint32_t req_size, rep_size;
    ks_xdrproc_t req_xdr, rep_xdr;
    dbrpc_handler_t handler;
    dbrpc_free_t free_fn;
};
extern const dbrpc_proc_t dbrpc_procs[DBRPC_PROC_LIMIT];
// One line per served procedure: number, call, arguments, results.
extern const char *const dbrpc_wire_layout;

// The end of every free routine: the log drained, the call kept for the
// database library's statistics.
void dbrpc_free_result(int32_t proc, void *args, void *result);
