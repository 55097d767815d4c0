// Who is behind a server's transport: the kernel's identity of its peer,
// the one routine every server of the system judges callers by (poold,
// xferd, objectd, recordd, the stand-in broker), and the account
// credentials of a Linux uid.  Bodies in credutl_peer.cpp and
// credutl_auth.cpp.
//
// Invariants of the identity (ks_peer_t, kept in the transport):
// - Taken once for a connection, when its transport is made: by the
//   service layer when it accepts (the listening transport) or when a
//   server makes a transport on a socket it accepted (ks_svc_fd_create).
//   It never changes afterwards, whatever becomes of the peer's socket.
//   For a datagram transport it is taken for each datagram as it is
//   received, and holds for the call that datagram carries.
// - A Unix socket: its peer credentials (SO_PEERCRED) of a stream
//   connection; a Unix datagram has no identity (unknown).
// - A peer whose address is this host's (loopback, or an address of one
//   of its interfaces) is local: its identity is the owner of its own
//   socket, asked of the kernel by exactly that socket's ends (one
//   sock_diag query; the table file when the kernel takes none).  Only a
//   live socket counts: an inode, and for TCP the state ESTABLISHED or
//   CLOSE_WAIT.  A closed socket's leftovers (FIN_WAIT2 or TIME_WAIT rows
//   read uid 0 and inode 0), a row not found or a kernel that cannot be
//   asked leave the peer unknown, and unknown is refused by every server.
// - A peer at another host's address is remote: the kernel knows nothing
//   of it; each server serves such peers only from the hosts of its
//   *_ALLOW_HOSTS setting and judges them by their AUTH_SYS ids.
// - A UDP datagram is judged by the socket of this host that a reply to
//   its source reaches (bound to its address, or to the wildcard on its
//   port; connected to where the datagram went): the sender's, unless
//   sockets that share a port (SO_REUSEADDR on both) make the kernel's
//   choice another's.
// - A claimed AUTH_SYS identity of a local peer is never read here.
#pragma once

#include <sys/socket.h>

#include "lib/ks/credutl.h"

struct ks_xprt_t;
struct ks_peer_t;

// Takes the identity of the peer of a transport (see above): a stream
// connection's, or (a datagram transport) that of the sender of the
// datagram just received, `own` being the address it was sent to (null:
// the transport's own address).  Called by the service layer.
void credutl_take_transport_peer(ks_xprt_t *x, const sockaddr_storage *own);
// The identity kept with the transport: unknown for a null transport or
// one whose identity was never taken.
ks_peer_t credutl_transport_peer(const ks_xprt_t *x);
// The uid of a local peer; -1 for a remote or unknown one.
long credutl_transport_peer_uid(const ks_xprt_t *x);
// A loopback address (127/8, ::1, their IPv4-mapped forms) or an address
// of one of this host's interfaces.
bool credutl_addr_is_this_host(const sockaddr *sa);
// The account of a Linux uid as credentials: its user SID, primary group
// and groups (at most 32) from the account directory; 0, or 1 (NOBODY,
// no groups) when the uid has no user account.  Free with
// credutl_free_whole_credentials.
int credutl_uid_whole_credentials(long uid, credutl_whole_credentials_t *out);
