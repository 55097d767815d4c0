// The servers' shared frame: the listening sockets (taken over from the
// broker or made, listened on with a backlog of 1 and registered), the
// table of connections indexed by descriptor, the client count and the
// busy, scheduling and idle reports, the connect time-out, the per-call
// entry, the sweep of dropped transports, and the peer checks (loopback or
// an allow-list setting; the peer's identity that the service layer took
// at accept, credutl_peer.h).
//
// Every accepted connection reads without blocking: a request waits until
// it is whole (at most the configured size), so half a request never holds
// up another connection.  A longer request closes the connection, or
// (answer_oversize) is read to its end and answered as its decode fails
// where the size was passed.  A write to a peer that does not read waits
// at most write_wait_seconds, then the connection is dropped.
// One thread: everything runs in the event loop; no locks.
//
// The servers' shared frame.
//
// svr_frame is what every RPC server of a VOB (recordd, objectd, and later
// poold and xferd) does around its procedures: taking over the broker's
// sockets or making its own (stream sockets, listened on with a backlog of 1,
// registered {program, version, TCP} with the broker and reported idle),
// handing them to the statistics service, accepting connections, the table of
// connections indexed by descriptor, counting the connections that made a call
// (clients), the busy, scheduling (every 10 s) and idle reports, the connect
// time-out, the per-call entry, the sweep of dropped transports and the peer
// checks. A server with datagram transports of its own (poold) registers them
// with svr_frame_call, which hands their calls straight to its dispatcher;
// busy_reports off leaves out the busy and idle reports, and on_close tells it
// of each closed connection (svr_frame_close closes one at once).
//
// - Connections are taken from loopback or from a host of the server's
//   allow-list setting, and only when the kernel names the peer: a local
//   peer whose socket was closed before the accept (unknown) is closed
//   unserved.  A connection is free, then new (accepted, no call),
//   then a client at its first call, or a statistics connection when the
//   statistics service marks it.  A statistics connection that calls, or
//   (one-client servers) a second connection while there is a client, gets
//   AUTH_TOOWEAK and is closed after the pass; nothing aborts.
// - No stalls: every connection reads without blocking: a request waits until
//   it is whole, so half a request on one connection never holds up another; a
//   request longer than the server's limit closes its connection, or
//   (answer_oversize, recordd) is read and dropped as it arrives and answered
//   as its decode fails where the limit was passed.  No reply waits in a
//   write: what the socket does not take is held (lib/ks, "Held replies")
//   while the loop serves everyone else; the reply has one deadline, the
//   server's write wait (write_wait_seconds: 30 s unless its setting says
//   otherwise) from its first held byte, then the connection is dropped and
//   never written again.  A connection whose reply waits is open (in
//   ks_svc_output_fdset); drops at the deadline reach the sweep through the
//   output hook.  Connections send with TCP_NODELAY and a 64 KiB send size: an
//   ordinary reply is one fragment in one send.
// - The table is made at the first accept with room for descriptor + 16; a
//   descriptor beyond the room grows it to the larger of twice the room and
//   descriptor + 1; it never shrinks.
// - Reports: busy at the first call of the first client, then (servers with
//   load reports) the client count and the load every 10 s, where load =
//   load/2 + busy/2 and busy is the time spent serving (a sum beyond 32 bits
//   shows as 10,000,000); idle(0) when the sweep finds no client left; idle(1)
//   at exit.  A connection that never calls is never a client and does not
//   stop the connect time-out.
// - Accept errors: ECONNABORTED, ENOBUFS (and EINTR, EAGAIN) warn; a refused
//   SO_KEEPALIVE with EINVAL warns and closes; any other error stops the
//   server with exit status 1.
// - One thread: everything runs in the event loop; no locks.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <string>

#include "platform/svrstats.h"
#include "include/tbs_uuid.h"
#include "lib/hubd/client/hubd.h"
#include "lib/ks/imsg.h"

struct ks_xprt_t;
struct ks_svc_req_t;
struct ks_fd_set;

// Connection states.
enum { SVR_CONN_NEW = 0, SVR_CONN_STATS = 1, SVR_CONN_CLIENT = 2 };

// Message indexes of the server's own table (-1: none printed).
struct svr_frame_msgs_t {
    const imsg_msg_table_t *table;
    int accept, create_fd, register_fd, listen, handle_fd, handle_fdset, sched_connect,
        sched_update, idle;
};

struct svr_frame_config_t {
    uint32_t program = 0, version = 0;
    tbs_uuid_t uuid{};                 // the broker's and the statistics service's key
    const char *register_path = "";    // the registration's pathname
    const svrstats_callbacks_t *stats = nullptr;
    void (*dispatch)(ks_svc_req_t *, ks_xprt_t *) = nullptr;
    void (*on_client)(ks_xprt_t *) = nullptr;  // a connection's first call made it a client
    // No client is left after a sweep (went: the last one has just gone).
    void (*on_idle)(bool went) = nullptr;
    svr_frame_msgs_t msgs{};
    bool one_client = false;       // calls on a second connection are refused
    int32_t any_conn_proc = -1;    // a procedure served on any connection, making no client
    bool answer_oversize = false;  // a request past max_call_bytes is answered, not closed
    bool load_reports = false;     // busy with the uuid, sched every sched_seconds
    bool stats_failure_stops = false;  // a refused transport stops the server
    bool connect_timer = true;
    bool busy_reports = true;      // false: no busy or idle report for the first and last client
    // A connection has closed (called after its entry is gone; the pointer
    // is only a key).
    void (*on_close)(ks_xprt_t *) = nullptr;
    int connect_seconds = 60;
    int sched_seconds = 10;
    uint64_t max_call_bytes = 64u << 20;
    int write_wait_seconds = 30;  // a reply to a peer that does not read waits at most this
    const char *allow_env = nullptr;  // the allow-list setting's name
};

// Starts serving: with by_hand, makes the sockets (stream, program), listens
// with a backlog of 1, registers {program, version, TCP} and reports idle
// (0); then hands the sockets to the statistics service and enters the
// handlers and the connect timer.  0, or 1 after the message.
int svr_frame_start(const svr_frame_config_t &config, hubd_handle_t *handle,
                    hubd_server_socket_t *sockets, int *count, bool by_hand);
// Ends serving: every connection of the table destroyed (on_close runs for
// each), the handlers of the listening sockets and of the transports' set,
// the output hook and the timers removed, the program's registration with
// the service table dropped, the counts zeroed.  The sockets
// stay the caller's; nothing is reported.  A start that fails ends so, so a
// later start in the same process finds nothing of it registered.
void svr_frame_stop();
// Stops the load reports, zeroes the busy figures, reports idle (exiting).
tbs_status_t svr_frame_report_idle(int exiting);
// Set by a fatal accept error or a failed start of the load reports.
int svr_frame_exit_status();
// A server's setting of seconds (environment `name`): fallback unless it is
// a positive number.
int svr_frame_seconds_setting(const char *name, int fallback);

void svr_frame_accept(int fd, void *arg);
void svr_frame_sweep(ks_fd_set *ready, void *arg);
// The entry of every call; calls on datagram transports go straight to
// the dispatcher.
void svr_frame_call(ks_svc_req_t *rq, ks_xprt_t *xprt);
int32_t svr_frame_mark_transport(void *unused, ks_xprt_t *xprt);
// Destroys a connection of the table at once (on_close runs for it); one
// no longer in the table (closed in the same sweep) is left alone.
void svr_frame_close(ks_xprt_t *xprt);

int svr_frame_num_clients();
int32_t svr_frame_load();
int32_t svr_frame_busy();
size_t svr_frame_table_size();
// The transports of state state in descriptor order (at most n), for the
// statistics callbacks.
int svr_frame_transports(int state, ks_xprt_t **out, int n);

// For tests: the load figure.
void svr_frame_set_load_for_tests(int32_t load);

// Peers.
bool svr_is_loopback(const sockaddr_storage &a);
// Loopback, or an address of a host in the list setting allow_env (names or
// addresses separated by commas or blanks).
bool svr_peer_allowed(const sockaddr_storage &peer, const char *allow_env);
// The peer's address (the datagram's sender on a datagram transport).
bool svr_peer_address(const ks_xprt_t *xprt, sockaddr_storage *peer);
// The kept identity (credutl_peer.h) is a local peer of root or of the
// server's user, or a remote allowed host from a privileged port.  A
// privileged peer is one the server would serve as root by its uid.
bool svr_peer_privileged(ks_xprt_t *xprt, const char *allow_env);
