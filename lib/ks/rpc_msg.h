// XDR of RPC call and reply messages, and the client error record made
// from a decoded reply.
#pragma once

#include "lib/ks/rpc.h"

int xdr_ks_opaque_auth(ks_xdr_t *xdrs, ks_opaque_auth *ap);
int xdr_ks_des_block(ks_xdr_t *xdrs, unsigned char *blkp);  // 8 opaque bytes

// Call message.  Decoding reads a body into oa_base when set (the caller's
// 400-byte area), else allocates it.
int xdr_ks_callmsg(ks_xdr_t *xdrs, ks_rpc_message_t *cmsg);
// Encode only: xid, direction, RPC version, program, version.
int xdr_ks_callhdr(ks_xdr_t *xdrs, ks_rpc_message_t *cmsg);

int xdr_ks_replymsg(ks_xdr_t *xdrs, ks_rpc_message_t *rmsg);
int xdr_ks_accepted_reply(ks_xdr_t *xdrs, ks_accepted_reply *ar);
int xdr_ks_rejected_reply(ks_xdr_t *xdrs, ks_rejected_reply *rr);

void _ks_seterr_reply(const ks_rpc_message_t *msg, ks_rpc_err_t *error);

uint32_t ks_rpc_initial_xid();
