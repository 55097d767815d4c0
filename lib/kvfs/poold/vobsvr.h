// poold: the storage-pool server of one VOB storage directory, serving
// program 390514 version 3 over UDP and TCP until the exit procedure or
// the interrupt signal.
//
//   poold [-d] [-v] [-F] [-N] [-W milliseconds] <vob_stg_dir>
//
// Start-up order: broker init, version query, socket take-over (by hand:
// none; status 1001 leaves through the exit path), options (a path
// followed by flags changes places with the last argument), log file,
// directory, identity, the ".pid_admin" check, host name, soft mount and
// host checks, the identity ("restricted" when the directory has none:
// only contact and exit are served and no ".pid" lock is taken), the
// ".pid" lock, the uuids, the umask, the service (UDP then TCP sockets,
// transports, two broker registrations), the pool maps of the VOB tag
// (vobsvr_poolmap.h), deferred deletion, the event loop, the exit path.
//
// Dispatch: one row per procedure 0 to 42 {name, request and reply
// records, handler, allowed statuses}; rows without a handler answer
// PROC_UNAVAIL.  Each request: decode (GARBAGE_ARGS), addressee (PROG_
// UNAVAIL unless the header names the VOB or replica, or the VOB uuid is
// null), the duplicate-request cache keyed by the peer, the handler, the
// status confined to its row's set (else 1001), the reply saved and sent.
// Callers (the kernel's identity of the peer decides, taken at accept for
// TCP and per datagram for UDP, lib/ks/credutl_peer.h; an unknown peer is
// refused; a claimed AUTH_SYS identity is never read):
// - exit: a local peer of root or the VOB owner, else AUTH_TOOWEAK;
// - the container procedures that create, rename, remove, replace,
//   protect, flush or make permanent, setup, symlink, check_fs_acls and
//   lock_server ("VOB users"): a local peer of root, the VOB owner (the
//   storage directory's owner or the identity's owner SID) or a member of
//   one of the VOB's groups (the account directory's groups of that uid),
//   or a host of POOLD_ALLOW_HOSTS; a remote host outside it gets
//   AUTH_TOOWEAK before decoding, anyone else the status 1063 and nothing
//   changes;
// - the rest (contact, time, feature check, owner, preserving, checks):
//   anyone.
//
// lock_server: one TCP connection at a time holds the server; others that
// ask wait (1088) and are closed when the holder's connection closes.  The
// hold is a lease: each call of the holder's connection renews it, and a
// holder idle for POOLD_LOCK_IDLE seconds (60) has its connection closed,
// so the waiters ask again; another connection asking after that time
// takes the lock at once.
// One thread: everything runs in the event loop.
#pragma once

#include <cstddef>
#include <cstdint>

#include "include/tbs_status.h"
#include "lib/ks/xdr.h"
#include "lib/vob/clients/vobsvr_xdr.h"

struct ks_xprt_t;
struct ks_svc_req_t;
struct imsg_msg_table_t;

inline constexpr uint32_t VOBSVR_NUM_PROCS = 43;

// A handler fills the reply (its header's status preset to 1001).
typedef void (*vobsvr_handler_t)(ks_xprt_t *xprt, const void *req, void *reply);

// Who a procedure is served to (vobsvr.h's opening comment).
enum class vobsvr_callers_t : uint8_t { anyone, vob_users };

struct vobsvr_row_t {
    const char *name;
    ks_xdrproc_t req;
    size_t req_size;
    ks_xdrproc_t reply;
    size_t reply_size;
    vobsvr_handler_t handler;    // null: PROC_UNAVAIL
    const tbs_status_t *allowed; // null: the status goes unchanged
    int allowed_count;
    vobsvr_callers_t callers;
    bool frees;                  // the reply has parts to free after sending
};

// The row of proc, or null past the table.
const vobsvr_row_t *vobsvr_row(uint32_t proc);
// The status a reply of proc carries: st, or 1001 when it is outside the
// row's set.
tbs_status_t vobsvr_confine_status(uint32_t proc, tbs_status_t st);
// The feature check's answer for a name (null: none) and client version.
int32_t vobsvr_feature_answer(const char *feature, int32_t version);
// Fills the contact reply for a client's level with the replica's uuid.
void vobsvr_contact_answer(uint32_t level, const tbs_uuid_t &replica,
                           vobsvr_contact_reply_t *reply);

// The dispatcher of every transport.
void vobsvr_dispatch(ks_svc_req_t *rq, ks_xprt_t *xprt);

// poold's message catalogue.
const imsg_msg_table_t *_vobsvr_svr_msg_table_adr();

// poold's main: the process's exit status.
int poold_main(int argc, char **argv);
