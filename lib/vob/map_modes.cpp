#include "lib/vob/map_modes.h"

#include "lib/vob/map_msgs.h"

namespace {

tbs_status_t later(const char *file, int line) {
    map__tbs_int_error_at(file, line, MAP_B_UNEXPECTED);
    return TBS_ST_ERROR;
}

#define LATER() later(__FILE__, __LINE__)
#define LATER_FLAG() (LATER(), 0)

}  // namespace

tbs_status_t map_set_server() { return LATER(); }
int map_is_server() { return 0; }
tbs_status_t map_set_mkvob(vobinfo_t *, int) { return LATER(); }
int map_is_making_vob(vobinfo_t *) { return LATER_FLAG(); }
tbs_status_t map_set_replication(vobinfo_t *, int) { return LATER(); }
tbs_status_t map_is_replicated(vobinfo_t *, int *flag) {
    *flag = 0;
    return LATER();
}
tbs_status_t map_is_replicated_ext(vobinfo_t *, int *flag) {
    *flag = 0;
    return LATER();
}
tbs_status_t map_set_replay(vobinfo_t *, int, const tbs_oid_t *) { return LATER(); }
int map_is_replaying(vobinfo_t *) { return LATER_FLAG(); }
tbs_status_t map_set_repair(vobinfo_t *, int, const tbs_oid_t *) { return LATER(); }
int map_is_repairing(vobinfo_t *) { return LATER_FLAG(); }
tbs_status_t map_set_fix_cntr_ign_locks(vobinfo_t *, int) { return LATER(); }
int map_is_fix_cntr_ign_locks(vobinfo_t *) { return LATER_FLAG(); }
tbs_status_t map_raise_feature_level(vobinfo_t *, int) { return LATER(); }
int map_is_pc_line_count(vobinfo_t *) { return LATER_FLAG(); }
tbs_status_t map_set_vob_type(vobinfo_t *, int) { return LATER(); }
tbs_status_t map_get_vob_type(vobinfo_t *, int *type) {
    *type = 0;
    return LATER();
}
tbs_status_t map_is_pvob(vobinfo_t *, int *flag) {
    *flag = 0;
    return LATER();
}
tbs_status_t map_set_curr_domain_dbid(vobinfo_t *, const char *, tbs_dbid_t) { return LATER(); }
tbs_status_t map_get_curr_domain_dbid(vobinfo_t *, const char *, tbs_dbid_t *dbid) {
    *dbid = 0;
    return LATER();
}

tbs_status_t map_new_open_cursor(vobinfo_t *vobh) {
    if (tbs_status_t st = map__validate(vobh)) return st;
    vobh->open_cursors++;
    return 0;
}

tbs_status_t map_removed_open_cursor(vobinfo_t *vobh) {
    if (tbs_status_t st = map__validate(vobh)) return st;
    if (vobh->open_cursors > 0) vobh->open_cursors--;
    return 0;
}

int map_get_acl_recovery_mode(vobinfo_t *) { return LATER_FLAG(); }
tbs_status_t map_reset_acl_recovery_mode_check_time(vobinfo_t *) { return LATER(); }
int map_is_quiet_acl_recovery(vobinfo_t *) { return LATER_FLAG(); }
tbs_status_t map_acls_off(vobinfo_t *) { return LATER(); }
tbs_status_t map_acls_on(vobinfo_t *) { return LATER(); }
