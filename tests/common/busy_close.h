// A hostile local user's trick against a server that judged a call by the
// socket table at the moment it served it: keep the server busy on one
// connection (calls sent at once, replies read later), send a call on a
// second connection and close that at once, so that the server reaches the
// call only after the closed socket's row reads uid 0 and inode 0.  Played
// by a child of this process as another uid (its gid the same, no groups).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace orvo_test {

// An RPC call message: AUTH_NONE, or (claimed_uid >= 0) AUTH_SYS claiming
// that uid and gid from "localhost", then the argument bytes.
std::string rpc_call(uint32_t xid, uint32_t prog, uint32_t vers, uint32_t proc, const std::string &args,
                     int64_t claimed_uid = -1);
// The RPC record of a message (one last fragment).
std::string rpc_record(const std::string &message);

struct busy_close_seen {
    int busy_replies = -1;  // the busy connection's replies read back (-1: the child failed)
    bool busy_started = false;  // a reply came before the second connection was made
};

// The trick on a loopback TCP port as uid: the busy calls (RPC messages)
// on the first connection, the change (an RPC message) on the second,
// which is closed once it is sent.  Waits at most 30 s.
busy_close_seen busy_then_close(int port, uid_t uid, const std::vector<std::string> &busy,
                                const std::string &change);

// A child of this process has not ended (it is not reaped).
bool still_running(pid_t child);

}  // namespace orvo_test
