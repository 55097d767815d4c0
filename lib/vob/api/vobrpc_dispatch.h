// objectd's dispatcher of the object protocol.  The records, their XDR
// routines, the stubs, the dispatch table and the client stubs are written
// by dbrpc_gen from vobrpc_procs.tab (one row per procedure; its notation
// says which are served, pending or objectd's own, vobrpc_own.h).
//
// Every request starts with a lead word whose low-order byte must be 0,
// then (unless its row says otherwise) a VOB handle in its request form
// (vobrpc_handles.h).  A request that does not decode gets GARBAGE_ARGS and
// runs nothing; retired, unknown and pending numbers get PROC_UNAVAIL;
// procedure 0 an empty reply; procedure 76 from a peer that is not a
// loopback peer of root or the server's own user AUTH_TOOWEAK.  A call:
// statistics start, the pre-call hook, the stub (out-cells, bounds, the
// operation, the echoes), the post-call hook, statistics end, the reply,
// the row's free routine (the log drained, the call kept for the
// statistics; 81 also frees its ACL information), the arguments freed
// ("unable to free arguments" stops the server), then the reply's
// per-call memory released (lib/zqrpc/zqrpc.h).
// - Bounds: a batch maximum outside 0..64 Ki, a buffer size past 1 MiB or
//   an absent required option: 1072, the operation not called; an absent
//   cursor counts as 0.
// - 58 registration: the new handle's fstat cache is disabled and flushed,
//   its idle time-out turned off; then the connection's client kind is
//   gated (vobrpc_client_admitted).  A refused or failed registration
//   sends the handle number 0x7fffffff.
// - 20: a destroyed handle's number no longer decodes.
// - 81, 82: readability checked with the request's credentials, except for
//   a privileged peer (vobrpc_own.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "include/tbs_status.h"
#include "lib/ks/xdr.h"
#include "lib/vob/api/vobrpc_support.h"

struct ks_xprt_t;
struct vobinfo_t;

inline constexpr tbs_status_t VOBRPC_ST_GATE = 1007;  // unsupported client kind

// The served procedure of that number, or null (PROC_UNAVAIL); and the
// row with records of that number, pending ones included (null: none).
const vobrpc_proc_t *vobrpc_proc_of(uint32_t number);
const vobrpc_proc_t *vobrpc_record_of(uint32_t number);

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
