// VOB properties and feature levels: generation number, server time, new
// oids, schemas, feature levels, the owner recorded in the database, the
// evil-twin setting and the VOB object's flags.  ob_gen_oid takes no
// handle: registration calls it before a handle exists.
#pragma once

#include <ctime>

#include "lib/vob/handle/map_modes.h"
#include "lib/vob/handle/ob_frame.h"

tbs_status_t ob_get_gen_num(vobinfo_t *vobh, vob_gen_num_t *gen);
tbs_status_t ob_get_time(vobinfo_t *vobh, time_t *now);
// A fresh uuid.
tbs_status_t ob_gen_oid(tbs_oid_t *oid);
tbs_status_t ob_get_schema_version(vobinfo_t *vobh, int *dir_schema, int *lib_schema);
// 5 for a schema-54 database, else 9.
tbs_status_t ob_get_max_feature_level(vobinfo_t *vobh, int *level);
// 35, 43 or 45 by feature level.
tbs_status_t ob_get_num_mtypes(vobinfo_t *vobh, int *count);
tbs_status_t ob_get_min_client_flevel(vobinfo_t *vobh, int *level);
tbs_status_t ob_get_vob_owner_db(vobinfo_t *vobh, credutl_sid_credentials_t *owner);
tbs_status_t ob_evil_twin_get_info(vobinfo_t *vobh, vob_evil_twin_info_t *info);
tbs_status_t ob_is_mod_master_enabled(vobinfo_t *vobh, int *enabled);
// The modify-by-master walk: only in a replicated VOB with it enabled,
// batches of 50 from next(&cursor, 50, items, &n) and check(item) for
// each until one sets *forbidden; the cursor is closed on every exit.
template <class Next, class Check>
tbs_status_t ob__modmaster_walk(vobinfo_t *vobh, Next next, Check check, int *forbidden) {
    int replicated = 0, enabled = 0;
    tbs_status_t st = map_is_replicated(vobh, &replicated);
    if (!st && replicated) st = ob_is_mod_master_enabled(vobh, &enabled);
    if (st || !replicated || !enabled) return st;
    ob_cursor_t *cursor = nullptr;
    tbs_dbid_t items[50];
    do {
        int n = 0;
        if ((st = next(&cursor, 50, items, &n))) break;
        for (int i = 0; i < n && !*forbidden && !st; ++i) st = check(items[i]);
    } while (!st && !*forbidden && cursor);
    if (cursor) ob_cursor_close(vobh, &cursor);
    return st;
}
// The answers themselves, not statuses.
int ob_remote_privileged_allowed(vobinfo_t *vobh);
int ob_atomic_checkin_enabled(vobinfo_t *vobh);
int ob_srfm_enabled(vobinfo_t *vobh);
// Disk usage of the database directory.
tbs_status_t ob_get_db_size(vobinfo_t *vobh, double *size);
