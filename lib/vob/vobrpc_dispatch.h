// objectd's dispatcher of the object protocol and the procedures it serves
// so far, with their request and reply records.
//
// Every request starts with a lead word whose low-order byte must be 0,
// then (unless the procedure says otherwise) a VOB handle in its request
// form (vobrpc_handles.h).  A request that does not decode gets
// GARBAGE_ARGS and runs nothing; retired and unknown numbers get
// PROC_UNAVAIL; procedure 0 an empty reply.  A reply's out-cells are
// per-call memory (host/zqrpc.h), all released after the reply (and after a
// failed decode).  Served:
// - 1 contact: u_int kind -> status, u_int? answer.  The kind is kept for
//   the connection; 4 to 7 answer 0 and the kind, others 1007 and 7.
// - 2 to 6, 10, 12, 13 branch and element lookups: dbid (and a dbid, a
//   number, a string or a pathname) -> status, dbid?.
// - 7, 8 (one array), 15 (two) batches: dbid, cur?, int maximum ->
//   int? count, status, cur?, maximum, the arrays (count entries each).
//   A maximum below 0 or above 64 Ki: 1072, the operation not called; an
//   absent cursor counts as 0.
// - 19 cache action: action, bool -> status (then the fstat cache off).
// - 24, 25, 59, 63 (nothing) and 27, 57, 78 (one word) -> status and one
//   word: generation number, dbid or bool.
// - 9 reference update: oid?, uuid?, int -> status; absent: 1072.
// - 21 cursor close: cur? -> cur? (0 once closed).
// - 20 destroy handle: V? -> status.  An absent handle: 1072, nothing
//   called; a destroyed handle's number no longer decodes.
// - 22 idle time-out: V, bool -> the word 0 (no status).
// - 51, 52, 53 operation groups: V -> status.
// - 58 registration: uuid?, oid?, str host, pname, bool -> status, V?.
//   The new handle's fstat cache is disabled and flushed, its idle
//   time-out turned off; then the connection's client kind is gated
//   (vobrpc_client_admitted).  A refused or failed registration sends the
//   handle number 0x7fffffff.  An absent uuid: 1072, nothing called.
// - 76 exit: the server-exit request -> the server-exit reply (0); the
//   server stops after the reply.  Only a loopback peer the kernel shows
//   as root or the server's own user may call it, others get AUTH_TOOWEAK.
#pragma once

#include <cstddef>
#include <cstdint>

#include "include/tbs_status.h"
#include "lib/ks/xdr.h"

struct ks_xprt_t;
struct vobinfo_t;

inline constexpr tbs_status_t VOBRPC_ST_GATE = 1007;  // unsupported client kind

// A served procedure's request record and its routine.
struct vobrpc_proc_t {
    uint32_t number;
    ks_xdrproc_t req_xdr;
    size_t req_size;
};
// The served procedure of that number, or null (PROC_UNAVAIL).
const vobrpc_proc_t *vobrpc_proc_of(uint32_t number);

// The lead word of every request.
int xdr_vobrpc_lead(ks_xdr_t *x, int32_t *lead);

// The hooks around every operation, acting on the handle the request
// decoded (none: nothing; procedure 58: nothing).  Before: mode 1 or 2
// starts an operation group, mode 3 stops it.  After: procedure 19 then
// disables and flushes the handle's fstat cache; mode 2 stops the group.
void vobrpc_pre_call(uint32_t proc);
void vobrpc_post_call(uint32_t proc);

// The gate of procedure 58: whether a client of kind k may have handle h.
bool vobrpc_client_admitted(vobinfo_t *vobh, int kind);

// A connection's client kind (0 before a contact call); forgets it when
// the connection closes.
int vobrpc_client_kind(ks_xprt_t *xprt);
void vobrpc_forget_client(ks_xprt_t *xprt);
