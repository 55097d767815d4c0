// Who is behind a server's transport: the kernel's identity of a peer on
// this host and the account credentials of a Linux uid (bodies in
// credutl_auth.cpp).  Servers decide callers by these, never by the ids a
// request claims.
#pragma once

#include "lib/ks/credutl.h"

struct ks_xprt_t;

// The uid that the kernel shows as the owner of the caller's socket of a
// transport (a Unix socket's peer credentials; for TCP the socket of this
// host whose ends are the connection's; for UDP the one bound to the
// peer's address or to the wildcard on its port); -1 when none shows.
// Meaningful only for a peer on this host.
long credutl_transport_peer_uid(const ks_xprt_t *x);
// The account of a Linux uid as credentials: its user SID, primary group
// and groups (at most 32) from the account directory; 0, or 1 (NOBODY,
// no groups) when the uid has no user account.  Free with
// credutl_free_whole_credentials.
int credutl_uid_whole_credentials(long uid, credutl_whole_credentials_t *out);
