// The VOB's servers: the cached storage-pool server handle, asking that
// server to exit, locality, file-transfer handles, the VOB owner and the
// privilege questions that depend on the owner and on locality.
//
// The pool-server handle is pinged when its last contact is more than
// 119 s old and dropped on any trouble (sticky error, failed ping or
// lock).  A failed file-transfer probe and a remembered address hold 55 s;
// the file-transfer client's stand-in (clients/kvfs_calls.h) answers 1002.
#pragma once

#include "lib/vob/handle/vobinfo.h"

struct kvfs_handle_t;  // the file-transfer client's handle

tbs_status_t map_get_vobsvrh(vobinfo_t *vobh, vobsvr_handle_t **vobsvrh);
// lock asks for exclusive service and needs protocol 2 (TCP).
tbs_status_t map_get_vobsvrh_proto(vobinfo_t *vobh, int protocol, int lock,
                                   vobsvr_handle_t **vobsvrh);
tbs_status_t map_vobsvr_free_handle(vobinfo_t *vobh);
tbs_status_t map_vobsvr_exit(vobinfo_t *vobh);
// 1 when the server host is this host.
int map_is_local_vob(vobinfo_t *vobh);
tbs_status_t map_use_kvfs(vobinfo_t *vobh, int *use);
tbs_status_t map_kvfs_open_handle(vobinfo_t *vobh, int open_flags, kvfs_handle_t **kvfsh,
                                  int flagged_open);
int map_kvfs_is_reachable(vobinfo_t *vobh);
// 1002 when the file-transfer server is not reachable.
tbs_status_t map_get_kvfsh(vobinfo_t *vobh, int flagged_open, kvfs_handle_t **kvfsh);
tbs_status_t map_get_vob_owner(vobinfo_t *vobh, credutl_sid_credentials_t **owner);
tbs_status_t map_get_vob_owner_compat(vobinfo_t *vobh, credutl_credentials_t **owner);
tbs_status_t map_clear_vob_owner(vobinfo_t *vobh);
// 0 when allowed, else 1051.  Mode 0 plain, 1 and local, 2 anywhere.
tbs_status_t map_is_privileged_genl(int mode, vobinfo_t *vobh, int quiet);
tbs_status_t map_is_privileged(vobinfo_t *vobh, int quiet);
tbs_status_t map_is_privileged_and_local(vobinfo_t *vobh, int quiet);
tbs_status_t map_is_privileged_anywhere(vobinfo_t *vobh, int quiet);
int map_has_priv_creds_on_server(vobinfo_t *vobh);
int map_is_privileged_local_in_recovery(vobinfo_t *vobh);
// For a VOB whose database is not open.
tbs_status_t map_is_privileged_closed(const char *host, const char *path,
                                      const tbs_uuid_t *replica_uuid, int *flag);
