// The built-in network configuration, NETPATH walks, the local port
// sequence of client sockets and text forms of addresses.
#pragma once

#include "lib/ks/rpc.h"

#include <cstddef>
#include <cstdint>

// Built-in table: "udp6", "tcp6", "udp", "tcp".  Entries are constant and
// live as long as the process.
const ks_netconfig *ks_getnetconfigent(const char *netid);
void ks_freenetconfigent(const ks_netconfig *nconf);  // nothing to free
void *ks_setnetconfig();
const ks_netconfig *ks_getnetconfig(void *handle);
int ks_endnetconfig(void *handle);

// Walk over the transports named by NETPATH.
void *ks_setnetpath();
const ks_netconfig *ks_getnetpath(void *handle);
int ks_endnetpath(void *handle);

// Next local port for client binds: 49152..65535, wrapping.
uint16_t ks_bindresvport_next_port();
// Test hook: the value the next call continues from (0: start afresh).
void ks_bindresvport_set_port(uint16_t last);

// Family AF_INET or AF_INET6.  pton: 1, 0 (not an address), or -1 with
// the socket error 10047.  ntop: the text, or null (errno 10047 or 8).
int ks_inet_pton(int family, const char *text, void *addr);
const char *ks_inet_ntop(int family, const void *addr, char *text, size_t size);
// The socket error left by ks_inet_pton / ks_inet_ntop on this thread.
int ks_inet_last_error();
