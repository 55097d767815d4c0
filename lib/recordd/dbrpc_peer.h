// Who may talk to recordd.  A connection is taken from a loopback peer or
// from a host of the allow-list (RECORDD_ALLOW_HOSTS: names or addresses,
// separated by commas or blanks).  The administrative procedures are
// served to a loopback peer whose socket the kernel shows as owned by root
// or by the server's own user, or to an allowed host from a privileged
// port.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <string>

struct ks_xprt_t;

bool dbrpc_is_loopback(const sockaddr_storage &a);
// Loopback, or an address of an allow-listed host.
bool dbrpc_peer_allowed(const sockaddr_storage &peer);
bool dbrpc_peer_privileged(ks_xprt_t *xprt);
// The owner of the TCP socket whose local end is local and whose remote end
// is remote, from the kernel's socket tables (tcp, tcp6 text); -1 when
// none.  The text form is given for tests.
int64_t dbrpc_socket_owner(const sockaddr_storage &local, const sockaddr_storage &remote);
int64_t dbrpc_socket_owner_in(const std::string &table, const sockaddr_storage &local,
                              const sockaddr_storage &remote);
