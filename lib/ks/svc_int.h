// Shared by the service layer and its transports.
#pragma once

#include "lib/ks/clnt_int.h"
#include "lib/ks/svc.h"

#include <sys/socket.h>

// A connection's reply waits for its peer: it leaves ks_svc_fdset for
// ks_svc_output_fdset, with a timer at its deadline (ms_left from now).
void ks_xprt_output_waits(ks_xprt_t *xprt, int ms_left);
// Authenticates and dispatches one received call.
void ks_svc_serve_call(ks_xprt_t *xprt, ks_rpc_message_t *msg, void *cooked);
// The maximum record size setting (0: none).
int ks_svc_max_record();

// Copies an address into a counted buffer of `cap` bytes; 0 when memory is short.
int ks_netbuf_set(ks_netbuf *nb, uint32_t cap, const sockaddr *sa, socklen_t len);
void ks_netbuf_free(ks_netbuf *nb);
uint32_t ks_svc_dg_bufsize(ks_xprt_t *x);
