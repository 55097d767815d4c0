// Who may talk to recordd.  A connection is taken from a loopback peer or
// from a host of the allow-list (RECORDD_ALLOW_HOSTS: names or addresses,
// separated by commas or blanks), and only when the kernel names the peer
// at accept (credutl_peer.h; the identity is kept with the connection).
// The administrative procedures are served to a local peer of root or of
// the server's own user, or to an allowed host from a privileged port.
//
// The database rows that open, create or delete a database are judged by
// the directory rule: the peer's own identity (a local peer's kernel uid
// with that uid's groups in the system's group database; an allowed
// remote host's AUTH_SYS uid and groups) must be able to reach the
// directory with the intent asked, by access(2)'s rules: every directory
// on its canonical path searchable, and the directory itself the uid's
// own or granting read (and write for an update) to its group or to
// others.  Root passes.  A directory that does not exist passes when its
// existing part is searchable (the call then fails by itself).
#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

struct ks_xprt_t;
struct ks_svc_req_t;

bool dbrpc_is_loopback(const sockaddr_storage &a);
// Loopback, or an address of an allow-listed host.
bool dbrpc_peer_allowed(const sockaddr_storage &peer);
bool dbrpc_peer_privileged(ks_xprt_t *xprt);

// The identity that judges a call; uid -1: none (refused).
struct dbrpc_peer_ids_t {
    int64_t uid = -1;
    std::vector<gid_t> groups;
};
dbrpc_peer_ids_t dbrpc_peer_ids(const ks_svc_req_t *rq);
// The directory rule for those ids on dir (absolute).
bool dbrpc_ids_may_open(const dbrpc_peer_ids_t &ids, const char *dir, bool write);
// The call being served, for the hooks (set by the dispatcher).
extern thread_local const ks_svc_req_t *dbrpc_current_call;
