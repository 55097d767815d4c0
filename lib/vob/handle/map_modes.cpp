#include "lib/vob/handle/map_modes.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "lib/ks/ks_env.h"
#include "lib/ks/pfm.h"
#include "lib/vob/handle/map_getters.h"
#include "lib/vob/handle/map_msgs.h"
#include "lib/vob/handle/ob_frame.h"

namespace {

constexpr int kMsgOriginator = 84;
constexpr int64_t kVobInfoSeconds = 300, kRecoverySeconds = 60;
constexpr const char *kRecoveryEnv = "ZEPH_ACL_RECOVERY_MODE";

int g_in_server = 0;

void trace_called(const char *name) { ob__entry_trace("vob/map", name); }

// Reads the VOB object's flags with mask (the read refreshes the handle).
tbs_status_t read_vob_flags(vobinfo_t *vobh, uint32_t mask) {
    tbs_dbid_t vob = 0;
    if (tbs_status_t st = map_get_wk_obj(vobh, 1, &vob)) return st;
    int set = 0;
    return obj_get_flag(vobh, vob, mask, &set);
}

}  // namespace

tbs_status_t map_set_server() {
    g_in_server = 1;
    return 0;
}
namespace {
thread_local const credutl_whole_credentials_t *t_caller_creds = nullptr;
}  // namespace

int map_is_server() { return g_in_server && !t_caller_creds; }

void map_set_caller_creds(const credutl_whole_credentials_t *creds) { t_caller_creds = creds; }
const credutl_whole_credentials_t *map_caller_creds() { return t_caller_creds; }

tbs_status_t map_set_mkvob(vobinfo_t *vobh, int flag) {
    if (map__validate(vobh)) return TBS_ST_ERROR;
    vobh->making_vob = flag;
    return 0;
}
int map_is_making_vob(vobinfo_t *vobh) { return map__validate(vobh) ? 0 : vobh->making_vob; }

tbs_status_t map_set_replication(vobinfo_t *vobh, int flag) {
    if (map__validate(vobh)) return TBS_ST_ERROR;
    vobh->replicated = flag;
    return 0;
}

tbs_status_t map_is_replicated(vobinfo_t *vobh, int *flag) {
    *flag = 0;
    if (tbs_status_t st = map__validate(vobh)) return st;
    if (vobh->dbh) {
        if (map__now() - vobh->vob_info_time > kVobInfoSeconds) vobh->vob_info_stale = 1;
    } else if (tbs_status_t st = read_vob_flags(vobh, 0)) {
        return st;
    }
    *flag = vobh->replicated;
    return 0;
}

tbs_status_t map_is_replicated_ext(vobinfo_t *vobh, int *flag) {
    *flag = 0;
    if (tbs_status_t st = map__validate(vobh)) return st;
    vobh->vob_info_stale = 1;
    if (tbs_status_t st = read_vob_flags(vobh, 0)) return st;
    *flag = vobh->replicated;
    return 0;
}

tbs_status_t map_set_replay(vobinfo_t *vobh, int flag, const tbs_oid_t *originator) {
    if (map__validate(vobh)) return TBS_ST_ERROR;
    vobh->replaying = flag;
    vobh->exporter_oid = originator ? *originator : TBS_OID_NULL;
    return 0;
}
int map_is_replaying(vobinfo_t *vobh) { return map__validate(vobh) ? 0 : vobh->replaying != 0; }

tbs_status_t map_set_repair(vobinfo_t *vobh, int flag, const tbs_oid_t *originator) {
    if (map__validate(vobh)) return TBS_ST_ERROR;
    if (!originator || !tbs_oid_eq(originator, &vobh->exporter_oid)) {
        MAP_INT_ERROR(kMsgOriginator);
        return TBS_ST_ERROR;
    }
    vobh->repairing = flag;
    return 0;
}
int map_is_repairing(vobinfo_t *vobh) { return map__validate(vobh) ? 0 : vobh->repairing != 0; }

tbs_status_t map_set_fix_cntr_ign_locks(vobinfo_t *vobh, int flag) {
    if (map__validate(vobh)) return TBS_ST_ERROR;
    vobh->fix_cntr_ign_locks = flag;
    return 0;
}
int map_is_fix_cntr_ign_locks(vobinfo_t *vobh) {
    return map__validate(vobh) ? 0 : vobh->fix_cntr_ign_locks;
}

tbs_status_t map_raise_feature_level(vobinfo_t *vobh, int level) {
    if (map__validate(vobh)) return TBS_ST_ERROR;
    vobh->feature_level = level;
    return 0;
}

int map_is_pc_line_count(vobinfo_t *vobh) {
    if (map__validate(vobh)) return 0;
    if (!vobh->dbh && read_vob_flags(vobh, 0x1000) != 0) return 0;
    return vobh->pc_line_count;
}

tbs_status_t map_set_vob_type(vobinfo_t *vobh, int type) {
    if (map__validate(vobh)) return TBS_ST_ERROR;
    if (type == 0) vobh->pvob_flag = vobh->pvob2_flag = 0;
    else if (type == 1) vobh->pvob_flag = 1, vobh->pvob2_flag = 0;
    else if (type == 2) vobh->pvob_flag = vobh->pvob2_flag = 1;
    return 0;
}

tbs_status_t map_get_vob_type(vobinfo_t *vobh, int *type) {
    *type = 0;
    if (tbs_status_t st = map__validate(vobh)) return st;
    if (!vobh->dbh) {
        if (tbs_status_t st = read_vob_flags(vobh, 0x20000)) return st;
        if (tbs_status_t st = read_vob_flags(vobh, 0x100000)) return st;
    }
    *type = !vobh->pvob_flag ? 0 : vobh->pvob2_flag ? 2 : 1;
    return 0;
}

tbs_status_t map_is_pvob(vobinfo_t *vobh, int *flag) {
    int type = 0;
    tbs_status_t st = map_get_vob_type(vobh, &type);
    *flag = type == 1 || type == 2;
    return st;
}

tbs_status_t map_set_curr_domain_dbid(vobinfo_t *vobh, const char *domain, tbs_dbid_t dbid) {
    if (map__validate(vobh)) return TBS_ST_ERROR;
    pfm_inhibit();
    map__set_string(&vobh->domain_name, domain);
    vobh->domain_dbid = dbid;
    pfm_enable();
    return 0;
}

tbs_status_t map_get_curr_domain_dbid(vobinfo_t *vobh, const char *domain, tbs_dbid_t *dbid) {
    *dbid = 0;
    if (tbs_status_t st = map__validate(vobh)) return st;
    if (!vobh->domain_name || !domain || std::strcmp(vobh->domain_name, domain) != 0)
        return TBS_ST_NOT_FOUND;
    *dbid = vobh->domain_dbid;
    return 0;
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

int map_get_acl_recovery_mode(vobinfo_t *vobh) {
    trace_called("map_get_acl_recovery_mode");
    if (map__validate(vobh)) return 0;
    pfm_inhibit();
    int64_t now = map__now();
    // 64-bit seconds; a clock stepped back is not elapsed time.
    if (now - vobh->acl_recovery_time > kRecoverySeconds) {
        std::string v;
        const bool set = ks_getenv_string(kRecoveryEnv, &v);
        const bool quiet = set && strcasecmp(v.c_str(), "QUIET") == 0;
        bool on = quiet || (set && strcasecmp(v.c_str(), "TRUE") == 0);
        vobh->acl_recovery = on || vobh->acls_off;
        vobh->acl_recovery_quiet = quiet;
        vobh->acl_recovery_time = now;
    }
    if (vobh->acls_off) vobh->acl_recovery = 1;
    pfm_enable();
    return vobh->acl_recovery;
}

tbs_status_t map_reset_acl_recovery_mode_check_time(vobinfo_t *vobh) {
    trace_called("map_reset_acl_recovery_mode_check_time");
    if (map__validate(vobh)) return TBS_ST_ERROR;
    vobh->acl_recovery_time = 0;
    return 0;
}

int map_is_quiet_acl_recovery(vobinfo_t *vobh) {
    trace_called("map_is_quiet_acl_recovery");
    if (map__validate(vobh)) return 0;
    return vobh->acl_recovery && vobh->acl_recovery_quiet;
}

tbs_status_t map_acls_off(vobinfo_t *vobh) {
    trace_called("map_acls_off");
    if (map__validate(vobh)) return TBS_ST_ERROR;
    vobh->acls_off = 1;
    return 0;
}

tbs_status_t map_acls_on(vobinfo_t *vobh) {
    trace_called("map_acls_on");
    if (map__validate(vobh)) return TBS_ST_ERROR;
    vobh->acls_off = 0;
    return 0;
}
