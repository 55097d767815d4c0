// What objectd's generated procedure code (vobrpc_procs.tab, written by
// dbrpc_gen) builds on: the lead word, the VOB handle and cursor on the
// wire, the bounds of a reply's out-cells, per-call cells and the dispatch
// table's row.
//
// - Bounds: a batch maximum outside 0..64 Ki, an array whose bytes pass
//   1 MiB, a buffer size past 1 MiB, or an absent required option: the
//   call is refused with 1072 before the operation.
// - Out-cells are per-call memory (lib/zqrpc/zqrpc.h): the dispatcher releases
//   them after the reply.  Arguments are the C heap, freed by the
//   argument routine in free mode.
// - Client stubs send the handle number vobrpc_client_handle_index and the
//   operation-group mode vobrpc_client_mode.
#pragma once

#include <sys/time.h>

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "lib/zqrpc/zqrpc.h"
#include "include/tbs_status.h"
#include "include/tbs_types.h"
#include "lib/ks/clnt.h"
#include "lib/ks/credutl.h"
#include "lib/ks/rpc_cells.h"
#include "lib/ks/svc.h"
#include "lib/ks/xdr.h"
#include "lib/ks/xdr_rt.h"
#include "lib/tbs/tbs_vob_xdr.h"
#include "lib/tbs/tbs_xdr.h"
#include "lib/vob/api/vobrpc_handles.h"

struct vobinfo_t;
struct ob_cursor_t;

constexpr int VOBRPC_PROC_LIMIT = 499;  // numbers 0 to 498
constexpr int32_t VOBRPC_MAX_INPUT_BYTES = 1 << 20;
constexpr uint32_t VOBRPC_MAX_ELEMS = 65536;
constexpr size_t VOBRPC_MAX_OUTPUT_BYTES = 1 << 20;
// A call refused before its operation.
constexpr tbs_status_t VOBRPC_ST_REFUSED = 1072;

// Wire types of the table.
typedef vobinfo_t *vobrpc_vobh_t;
typedef ob_cursor_t *vobrpc_cursor_t;
typedef struct timeval vobrpc_timeval_t;
typedef unsigned long vobrpc_ulong_t;

// The lead word: decodes only when its low-order byte is 0.
int xdr_vobrpc_args_hdr(ks_xdr_t *x, int32_t *lead);
// The handle of a client stub's request: its number, then its mode.
extern thread_local int32_t vobrpc_client_handle_index;
extern thread_local int32_t vobrpc_client_mode;
int xdr_vobrpc_client_vobh(ks_xdr_t *x);
// Client stubs (another process than objectd): a VOB handle and a cursor
// in a record are objectd's numbers, which the client's cells hold in
// place of the server's objects (vobrpc_client_number, vobrpc_client_cell).
// A handle cell goes out as its number and vobrpc_client_mode and comes
// back as the number only (0x7fffffff: none); a cursor cell travels as its
// number both ways (0: none), so a listing is walked batch by batch with
// the number each reply gives.
int xdr_vobrpc_client_vobh_cell(ks_xdr_t *x, vobinfo_t **cell);
int xdr_vobrpc_client_cursor(ks_xdr_t *x, ob_cursor_t **cell);
template <class T>
uint32_t vobrpc_client_number(T *cell) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(cell));
}
template <class T>
T *vobrpc_client_cell(uint32_t number) {
    return reinterpret_cast<T *>(static_cast<uintptr_t>(number));
}
// A pathname ("/" on the wire); null only when nullable.
int vobrpc_xdr_pname(ks_xdr_t *x, char **p, int nullable = 0);
// An optional argument: absent gives null (the handler refuses a required
// one), or with absent 2 a zeroed cell.
int vobrpc_xdr_opt(ks_xdr_t *x, void **p, uint32_t size, xdr_zq_proc_t proc, int absent);
// A result array of as many elements as the count says, never more than
// max (decoding: bounded by the stream).
int vobrpc_xdr_out_array_n(ks_xdr_t *x, void **arr, uint32_t *len, uint32_t count, uint32_t max,
                           uint32_t elsize, xdr_zq_proc_t proc);
template <class C>
uint32_t vobrpc_count_of(const C *cell) {
    return cell && *cell > 0 ? static_cast<uint32_t>(*cell) : 0;
}
template <class C>
int vobrpc_xdr_out_array(ks_xdr_t *x, void **arr, uint32_t *len, const C *count_cell, uint32_t max,
                         uint32_t elsize, xdr_zq_proc_t proc, int via_plain) {
    (void)via_plain;  // the classic routine codes the same bytes
    return vobrpc_xdr_out_array_n(x, arr, len, vobrpc_count_of(count_cell), max, elsize, proc);
}
// Result bytes, as many as count, never more than max.
int vobrpc_xdr_out_bytes(ks_xdr_t *x, char **p, uint32_t *len, uint32_t count, uint32_t max);
// The used part of a names buffer: to the end of the last entry's name,
// its zero byte included (0 without entries).
uint32_t vobrpc_names_used(const char *names, uint32_t size, const tbs_dirent_t *entries, uint32_t count);
// Result directory entries whose names lie in names.
int vobrpc_xdr_out_dirents(ks_xdr_t *x, tbs_dirent_t **arr, uint32_t *len, char *names, uint32_t count,
                           uint32_t max);
template <class T>
bool vobrpc_negative(T v) {
    if constexpr (std::is_signed_v<T>) return v < 0;
    else return false;
}
// A maximum count of elements of elsize bytes that a reply may carry.
template <class T>
bool vobrpc_count_ok(T n, size_t elsize) {
    if (vobrpc_negative(n) || static_cast<uint64_t>(n) > VOBRPC_MAX_ELEMS) return false;
    return static_cast<uint64_t>(n) * elsize <= VOBRPC_MAX_OUTPUT_BYTES;
}
// A buffer size a reply may carry.
template <class T>
bool vobrpc_bytes_ok(T n) {
    return !vobrpc_negative(n) && static_cast<uint64_t>(n) <= VOBRPC_MAX_OUTPUT_BYTES;
}

// Zeroed per-call cells of n elements of T.
template <class T>
T *vobrpc_alloc(size_t n) {
    return static_cast<T *>(zq_mallocM(sizeof(T) * (n ? n : 1), zq_free));
}
// A cell that could not be had: the call is not made.
template <class R>
void *vobrpc_no_memory(tbs_status_t *status, R *rep) {
    if (status) *status = TBS_ST_ERROR;
    return rep;
}

// A cell handed to a call whose parameter names the value by another type
// of the same size (int for a tbs_boolean_t); a cell's value or zero.
template <class U>
rpc_cell_t<U> vobrpc_cell(U *p) {
    return {p};
}
template <class U>
rpc_cell_t<U *> vobrpc_cell2(U **p) {
    return {p};
}
template <class T>
T vobrpc_deref(T *p) {
    return rpc_deref(p);
}

typedef void *(*vobrpc_handler_t)(void *args, void *result, ks_xprt_t *xprt);
typedef void (*vobrpc_free_t)(int32_t proc, void *args, void *result);

enum : uint32_t {
    VOBRPC_F_ADMIN = 1,    // only for a privileged loopback peer
    VOBRPC_F_PENDING = 2,  // its operation not built yet: PROC_UNAVAIL
};

// One row of the dispatch table; a number without procedure has a null
// argument routine, a pending one no handler.
struct vobrpc_proc_t {
    int32_t proc;
    const char *call;
    uint32_t flags;
    uint32_t req_size, rep_size;
    ks_xdrproc_t req_xdr, rep_xdr;
    vobrpc_handler_t handler;
    vobrpc_free_t free_fn;
};
extern const vobrpc_proc_t vobrpc_procs[VOBRPC_PROC_LIMIT];
// One line per procedure: number, call (pending marked), arguments, results.
extern const char *const vobrpc_wire_layout;

// After every reply: the log drained, the call kept for the statistics.
void vobrpc_free_result(int32_t proc, void *args, void *result);
