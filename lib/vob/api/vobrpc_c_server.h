// objectd: the object server of one VOB (program 390518 version 2, TCP).
// `objectd [-d] <vob_stg_dir>`, started by the location broker (sockets and
// lifeline in its last argument) or by hand (its own socket, backlog 1,
// registered with the broker under the replica uuid).  Start-up enters the
// storage directory, checks its host and reads its identity; the shared
// frame (lib/hubd/client) accepts connections from loopback or the hosts of
// OBJECTD_ALLOW_HOSTS, counts clients and reports busy, sched every 10 s
// (OBJECTD_SCHED_INTERVAL seconds for tests) and idle.  The server stops
// 60 s after start when no call came (OBJECTD_CONNECT_TIMEOUT seconds for
// tests, -d too) or when the lifeline closes (exit 0), and after a fatal
// accept error or a transport the statistics service refuses (exit 1).  A
// reply to a client that does not read waits at most 30 s
// (OBJECTD_WRITE_WAIT seconds), then the client is dropped.
#pragma once

#include <cstdint>

#include "lib/ks/imsg.h"

struct ks_xprt_t;
struct ks_svc_req_t;

inline constexpr uint32_t VOBRPC_PROGRAM = 390518;
inline constexpr uint32_t VOBRPC_VERSION = 2;
// The largest request; a longer one is read to its end and fails to
// decode at the fragment that passes the size.
inline constexpr uint32_t VOBRPC_MAX_CALL_BYTES = 64u << 20;

// The "vobrpc" table ("vob_lib", table 51) and the indexes objectd prints.
const imsg_msg_table_t *_vobrpc_vob_msg_table_adr();
enum {
    VOBRPC_MSG_ACCEPT = 0, VOBRPC_MSG_CREATE_FD = 1, VOBRPC_MSG_REGISTER = 2,
    VOBRPC_MSG_USAGE = 3, VOBRPC_MSG_GET_HANDLE = 4, VOBRPC_MSG_LISTEN = 8,
    VOBRPC_MSG_HANDLE_FD = 9, VOBRPC_MSG_HANDLE_FDSET = 10, VOBRPC_MSG_SCHED_CONNECT = 11,
    VOBRPC_MSG_SCHED_UPDATE = 12, VOBRPC_MSG_NO_DB_STATS = 24,
};

// The program: the exit status.
int objectd_main(int argc, char **argv);
// Every call of program 390518 version 2 (vobrpc_dispatch.h).
void vobrpc_dispatch(ks_svc_req_t *rq, ks_xprt_t *xprt);
