// The procedures of the object protocol that run objectd's own code (the
// call= hooks of vobrpc_procs.tab), in vobrpc_dispatch.cpp.  Each gets the
// decoded request and the reply with its out-cells allocated; required
// options are present (else the call was refused before).
#pragma once

#include "lib/vob/vobrpc_gen.h"

// 1: keeps the kind for the connection; 4 to 7: 0 and the kind, others
// 1007 and 7.
tbs_status_t vobrpc_hook_contact(vobrpc_contact_req_t *req, vobrpc_contact_reply_t *rep, ks_xprt_t *xprt);
// 20: destroys the handle; its number no longer decodes and the hooks
// after the call no longer see it.
tbs_status_t vobrpc_hook_destroy(vobrpc_ob_destroy_handle_req_t *req, vobrpc_ob_destroy_handle_reply_t *rep,
                                 ks_xprt_t *xprt);
// 21: closes the cursor the request named (none: nothing, 0); the
// close's status.
tbs_status_t vobrpc_hook_cursor_close(vobrpc_ob_cursor_close_req_t *req, vobrpc_ob_cursor_close_reply_t *rep,
                                      ks_xprt_t *xprt);
// 22: sets the handle's idle time-out; the reply is always 0.
tbs_status_t vobrpc_hook_idle(vobrpc_ob_enable_idle_timeout_req_t *req,
                              vobrpc_ob_enable_idle_timeout_reply_t *rep, ks_xprt_t *xprt);
// 58: registers as the server, disables and flushes the new handle's fstat
// cache, turns its idle time-out off, then gates the connection's client
// kind (vobrpc_client_admitted): refused, 1007 and no handle.
tbs_status_t vobrpc_hook_register(vobrpc_ob_register_replica_req_t *req,
                                  vobrpc_ob_register_replica_reply_t *rep, ks_xprt_t *xprt);
// 74: a copy of the VOB owner's SID credentials.
tbs_status_t vobrpc_hook_owner_sid(vobrpc_ob_get_vob_owner_sid_req_t *req,
                                   vobrpc_ob_get_vob_owner_sid_reply_t *rep, ks_xprt_t *xprt);
// 81: the effective ACL information of the rolemap of that oid (freed
// after the reply), its policy's oid.  82: the oid of the object's rolemap
// (the VOB's default when it has none).  Both check that the RPC caller
// (its request's credentials) may read the rolemap's policy or the
// object (1063 when not); a privileged peer (svr_peer_privileged) skips
// the check.
tbs_status_t vobrpc_hook_eacl_info(vobrpc_rolemap_get_effective_acl_info_by_oid_req_t *req,
                                   vobrpc_rolemap_get_effective_acl_info_by_oid_reply_t *rep, ks_xprt_t *xprt);
tbs_status_t vobrpc_hook_rolemap_oid(vobrpc_obj_get_rolemap_oid_req_t *req, vobrpc_obj_get_rolemap_oid_reply_t *rep,
                                     ks_xprt_t *xprt);
// 76: stops the server after the reply; 0.
tbs_status_t vobrpc_hook_exit(vobrpc_exit_req_t *req, vobrpc_exit_reply_t *rep, ks_xprt_t *xprt);
