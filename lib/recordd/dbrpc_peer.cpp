// Peer checks of recordd's connections.
#include "lib/recordd/dbrpc_peer.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "lib/ks/svc.h"
#include "lib/hubd/client/svr_frame.h"
#include "lib/ks/sysutl.h"


bool dbrpc_is_loopback(const sockaddr_storage &a) { return svr_is_loopback(a); }

bool dbrpc_peer_allowed(const sockaddr_storage &peer) {
    return svr_peer_allowed(peer, "RECORDD_ALLOW_HOSTS");
}

int64_t dbrpc_socket_owner_in(const std::string &table, const sockaddr_storage &local,
                              const sockaddr_storage &remote) {
    return sysutl_socket_owner_in(table.c_str(), &local, &remote);
}

int64_t dbrpc_socket_owner(const sockaddr_storage &local, const sockaddr_storage &remote) {
    return svr_socket_owner(local, remote);
}

bool dbrpc_peer_privileged(ks_xprt_t *xprt) { return svr_peer_privileged(xprt, "RECORDD_ALLOW_HOSTS"); }
