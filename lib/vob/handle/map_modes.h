// The modes and VOB properties of a handle (making a VOB, replay, repair,
// container fixing, the in-server flag, replication, PC line counting, the
// VOB type, the current domain, open cursors and the ACL recovery mode).
// ZEPH_ACL_RECOVERY_MODE ("TRUE" or "QUIET") is read at most once a
// minute (64-bit seconds); switching ACLs off implies recovery mode.
#pragma once

#include "lib/vob/handle/vobinfo.h"

tbs_status_t map_set_server();
// In the server, and no RPC caller's credentials set.
int map_is_server();
// The RPC caller's credentials while objectd checks for it (null: none,
// the caller keeps them alive): access checks use them in place of the
// process's, and the in-server grant does not apply.
void map_set_caller_creds(const credutl_whole_credentials_t *creds);
const credutl_whole_credentials_t *map_caller_creds();
tbs_status_t map_set_mkvob(vobinfo_t *vobh, int flag);
int map_is_making_vob(vobinfo_t *vobh);
tbs_status_t map_set_replication(vobinfo_t *vobh, int flag);
tbs_status_t map_is_replicated(vobinfo_t *vobh, int *flag);
tbs_status_t map_is_replicated_ext(vobinfo_t *vobh, int *flag);
tbs_status_t map_set_replay(vobinfo_t *vobh, int flag, const tbs_oid_t *originator);
int map_is_replaying(vobinfo_t *vobh);
tbs_status_t map_set_repair(vobinfo_t *vobh, int flag, const tbs_oid_t *originator);
int map_is_repairing(vobinfo_t *vobh);
tbs_status_t map_set_fix_cntr_ign_locks(vobinfo_t *vobh, int flag);
int map_is_fix_cntr_ign_locks(vobinfo_t *vobh);
tbs_status_t map_raise_feature_level(vobinfo_t *vobh, int level);
int map_is_pc_line_count(vobinfo_t *vobh);
tbs_status_t map_set_vob_type(vobinfo_t *vobh, int type);
tbs_status_t map_get_vob_type(vobinfo_t *vobh, int *type);
tbs_status_t map_is_pvob(vobinfo_t *vobh, int *flag);
tbs_status_t map_set_curr_domain_dbid(vobinfo_t *vobh, const char *domain, tbs_dbid_t dbid);
tbs_status_t map_get_curr_domain_dbid(vobinfo_t *vobh, const char *domain, tbs_dbid_t *dbid);
// The database cannot close while open_cursors is above 0.
tbs_status_t map_new_open_cursor(vobinfo_t *vobh);
tbs_status_t map_removed_open_cursor(vobinfo_t *vobh);
int map_get_acl_recovery_mode(vobinfo_t *vobh);
tbs_status_t map_reset_acl_recovery_mode_check_time(vobinfo_t *vobh);
int map_is_quiet_acl_recovery(vobinfo_t *vobh);
tbs_status_t map_acls_off(vobinfo_t *vobh);
tbs_status_t map_acls_on(vobinfo_t *vobh);
