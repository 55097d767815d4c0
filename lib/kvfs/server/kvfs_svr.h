// xferd: the file-transfer server of one VOB or view storage directory,
// program 390527 version 1 over TCP (390528 unshared, option -1).
//
//   xferd [-1] [-d level] <stg_dir>
//
// Start-up: broker init, version queries, socket take-over (by hand: the
// data-stream library's listening sockets), options (a path followed by
// one flag changes places with it), the storage directory (a VOB's when
// its identity files name one, else a view's by its "view_uuid" file),
// umask, log file "kvfs_log" (unless -d 1), the identity, the service,
// the event loop, the idle report, the exit path.
//
// Configuration: system limit (descriptors - 5) / 2; registry parameters
// 29 (disable), 31 (maximum), 32 (data time-out); then "kvfs.conf" of the
// host's configuration directory and, for a VOB, "poold.conf" of the
// storage directory, read by poold.conf's rule: KvfsMaxConnections,
// KvfsServer (yes / no), KvfsDataTimeout and, unshared only,
// KvfsBufferSize; a later file wins.
//
// Connections: each accepted socket is an RPC transport of the program;
// connections and transfers are counted together ("%d+%d"); the first
// makes the server busy, the last idle with the idle timer (58 s, or the
// XFERD_IDLE_SECONDS setting), whose firing ends the server.  The
// unshared server refuses a second connection (message 45) and sends no
// load figures.  A transfer takes its connection out of the RPC layer as
// soon as its reply has gone, so no stream byte is read as a request.
//
// Requests (kvfs_procs.cpp): contact, exit, send, receive, file status.
// Callers: the peer's identity is the one the service layer took at
// accept (credutl_peer.h); a connection whose peer the kernel cannot name
// is closed unserved.  Credentials are believed only from a local peer
// whose socket is root's, the VOB owner's or the claimed user's, or from a
// host of XFERD_ALLOW_HOSTS; others get AUTH_TOOWEAK.  Exit only from a
// local peer of root or the VOB owner.  Pathnames: relative, no ".."
// (1072), resolved below the storage directory without following links,
// or, in a pool that the VOB's pool maps (loaded at start-up, as poold
// loads them) place elsewhere, below the mapped root the same way; a
// translation of the object library that names another file is 1063;
// stores only into pool directories (s, c, d), through a temporary file
// renamed into place when complete, owned by the server, mode & 0777 &
// ~umask.
//
// One thread: accepts, RPCs, transfers and timers run in the event loop.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "include/tbs_status.h"
#include "include/tbs_types.h"
#include "include/tbs_uuid.h"
#include "lib/hubd/client/hubd.h"
#include "lib/ks/credutl.h"

struct ks_xprt_t;
struct ks_svc_req_t;
struct ks_fd_set;
struct rt_event;
struct vobinfo_t;
struct kvfs_handle_t;

inline constexpr char KVFS_VIEW_UUID_FILE[] = "view_uuid";
inline constexpr char KVFS_CONF[] = "kvfs.conf";

enum kvfs_stg_kind_t : int { KVFS_STG_VOB = 0, KVFS_STG_VIEW = 1 };

struct kvfs_svr_state_t {
    std::string path;  // the storage path as given
    int kind = KVFS_STG_VOB;
    vobinfo_t *vobh = nullptr;
    tbs_uuid_t uuid{};  // served: the replica's or the view's
    credutl_sid_credentials_t ids{};
    uid_t owner_uid = 0;
    int root = -1;  // the storage directory (O_PATH)
    uint32_t program = 390527;
    bool unshared = false;
    bool disabled = false;
    int max_xfers = 0;
    int num_xfers = 0;
    int num_conn = 0;
    int starting = 0;  // transfers accepted whose start has not run yet
    int64_t data_timeout = 480;
    int buffer = 0;
    int debug = 0;
    int idle_seconds = 58;
    rt_event *idle_timer = nullptr;
    hubd_handle_t *hubd = nullptr;
    hubd_server_socket_t sockets[16]{};
    int nsockets = 0;
};
kvfs_svr_state_t &kvfs_svr();

// Exported by xferd (in its dynamic symbol table) and called by nothing in
// it: no file-transfer handle to another server (the handle becomes none,
// 0), and a release that does nothing.
extern "C" {
tbs_status_t kvfs_get_handle(const char *host, const tbs_uuid_t *replica, const char *path,
                             kvfs_handle_t **handle);
void kvfs_free_handle(void *handle);
}

// The configuration read into s (limits, disable, time-out, buffer):
// host_conf and stg_conf are the files' paths (null or unreadable: not
// read); sys_limit -1 means unknown.
void kvfs_svr_configure(kvfs_svr_state_t &s, const char *host_conf, const char *stg_conf,
                        int sys_limit);

// The view library: 0 and the uuid of a view storage directory (its
// "view_uuid" file holds the uuid's text), else a status.
tbs_status_t view_get_uuid_from_pname(const char *pname, tbs_uuid_t *uuid);

// ---- connections (kvfs_svr.cpp) ----
void kvfs_svr_accept(int fd, void *arg);
void kvfs_svr_fdset(ks_fd_set *ready, void *arg);
// The end-of-activity rule after a connection or transfer went: idle with
// the timer at 0, else the load figure; traces "Close, IDLE" / "Close, BUSY".
void kvfs_svr_activity_ended(const char *idle_trace, const char *busy_trace);
// The load figure to the broker (shared server only) with trace format.
void kvfs_svr_load_figure(const char *trace_format, const char *extra);
// Traces of the server (facility "kvfs", level 4, only with -d).
void kvfs_svr_trace(const char *format, ...);

// ---- requests (kvfs_procs.cpp) ----
void kvfs_svr_dispatch(ks_svc_req_t *rq, ks_xprt_t *xprt);
// The contact answer for a request's version and uuid.
void kvfs_svr_contact(const kvfs_svr_state_t &s, uint32_t version, const tbs_uuid_t &uuid,
                      int32_t *status, uint32_t *server_version, uint32_t *sharing);
// The pathname check: 0, or 1072 for an absolute pathname or one with a
// ".." component (either separator), an empty one, or one whose wire
// bytes held a NUL (decoded by xdr_vobsvr_pname).
tbs_status_t kvfs_svr_check_pname(const char *pname);
// True for a pathname a store may write: inside a pool directory of a VOB
// (first component "s", "c" or "d" and at least one more), and for a view
// anything but its top-level files.
bool kvfs_svr_store_allowed(int kind, const char *pname);

// xferd's main: the process's exit status.
int xferd_main(int argc, char **argv);
