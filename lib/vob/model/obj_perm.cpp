#include "lib/vob/model/obj_perm.h"

#include "include/tbs_status.h"
#include "lib/db/api/db6_perm.h"
#include "lib/db/api/db6_policy.h"
#include "lib/db/api/db_frame.h"
#include "lib/vob/access/acc_acl.h"
#include "lib/vob/access/acc_create.h"
#include "lib/vob/handle/map_getters.h"
#include "lib/vob/handle/map_props.h"
#include "lib/vob/names/vob_hook.h"

namespace {

constexpr const char *kMod = "vob/obj";
#define FAIL(dbh, fn, r, st) ob__failure(vobh, dbh, kMod, fn, __FILE__, __LINE__, r, st)

bool acl_bearing(vob_mtype_t m) { return m == 1 || m == 2 || m == 5 || m == 43 || m == 44; }

tbs_status_t level_of(vobinfo_t *vobh, int *level) {
    *level = 0;
    return map_get_feature_level(vobh, level);
}

}  // namespace

tbs_status_t obj_is_visible(vobinfo_t *vobh, tbs_dbid_t dbid, int pass, int *visible) {
    const char *fn = "obj_is_visible";
    ob__entry_trace(kMod, fn);
    if (!visible) return ob__null_argument(fn, __FILE__, __LINE__);
    *visible = 0;
    ob_read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return FAIL(&tx.dbh, fn, 0, st);
    tbs_status_t st = acc_check_obj_visibility(vobh, dbid, pass, 1, visible);
    if (st) return FAIL(&tx.dbh, fn, 0, st);
    if (tbs_status_t s = tx.end()) return FAIL(&tx.dbh, fn, 0, s);
    return 0;
}

tbs_status_t obj_is_readable(vobinfo_t *vobh, tbs_dbid_t dbid, int pass, int *readable) {
    const char *fn = "obj_is_readable";
    ob__entry_trace(kMod, fn);
    if (!readable) return ob__null_argument(fn, __FILE__, __LINE__);
    *readable = 1;
    int level = 0;
    if (tbs_status_t st = level_of(vobh, &level)) return st;
    if (level < 8) return 0;
    vob_acl_enforced_t e = 0;
    if (tbs_status_t st = map_get_acl_enforcement(vobh, &e)) return st;
    if (e < 2) return 0;
    *readable = 0;
    ob_read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return FAIL(&tx.dbh, fn, 0, st);
    tbs_status_t st = acc_check_obj_readability(vobh, dbid, pass, 1, readable);
    if (st) return FAIL(&tx.dbh, fn, 0, st);
    if (tbs_status_t s = tx.end()) return FAIL(&tx.dbh, fn, 0, s);
    return 0;
}

tbs_status_t obj_get_permission(vobinfo_t *vobh, tbs_dbid_t dbid,
                                tbs_acl_permission_set_t *perm) {
    const char *fn = "obj_get_permission";
    ob__entry_trace(kMod, fn);
    if (!vobh || !perm) return ob__null_argument(fn, __FILE__, __LINE__);
    *perm = 0;
    ob_read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return FAIL(&tx.dbh, fn, 0, st);
    int level = 0;
    if (tbs_status_t st = level_of(vobh, &level)) return FAIL(&tx.dbh, fn, 0, st);
    if (level < 8) {
        tbs_log_int_error(kMod, _tbs_cmsg_tbs_msg_table_adr(), 35, __FILE__, __LINE__, nullptr);
        return FAIL(&tx.dbh, fn, 0, TBS_ST_ERROR);
    }
    int readable = 0;
    if (tbs_status_t st = acc_check_obj_readability(vobh, dbid, 0, 1, &readable))
        return FAIL(&tx.dbh, fn, 0, st);
    if (!readable) return FAIL(&tx.dbh, fn, 0, 1063);
    db_handle_t *h = tx.dbh;
    tbs_acl_permission_set_t p = 0;
    db_status_t r = 0;
    tbs_status_t st = ob__with_creds(
        vobh,
        [&](const credutl_whole_credentials_t *c) {
            return vob_call("db_obj_get_permission_whole",
                            [&] { return db_obj_get_permission_whole(h, dbid, c, &p); });
        },
        [&](const credutl_sid_credentials_t *c) {
            return vob_call("db_obj_get_permission",
                            [&] { return db_obj_get_permission(h, dbid, c, &p); });
        },
        &r);
    if (st) return FAIL(&tx.dbh, fn, 0, st);
    if (r) return FAIL(&tx.dbh, fn, r, TBS_ST_ERROR);
    if (tbs_status_t s = tx.end()) return FAIL(&tx.dbh, fn, 0, s);
    *perm = p;
    return 0;
}

tbs_status_t obj_get_rolemap(vobinfo_t *vobh, tbs_dbid_t dbid, int skip_check, int pass,
                             int use_default, tbs_dbid_t *rolemap) {
    const char *fn = "obj_get_rolemap";
    ob__entry_trace(kMod, fn);
    if (!rolemap) return ob__null_argument(fn, __FILE__, __LINE__);
    *rolemap = 0;
    ob_read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return FAIL(&tx.dbh, fn, 0, st);
    int level = 0;
    if (tbs_status_t st = level_of(vobh, &level)) return FAIL(&tx.dbh, fn, 0, st);
    if (level < 8) {
        if (tbs_status_t st = tx.end()) return FAIL(&tx.dbh, fn, 0, st);
        return 1072;
    }
    vob_mtype_t m = 0;
    if (tbs_status_t st = map_obj_get_mtype(vobh, dbid, &m)) return FAIL(&tx.dbh, fn, 0, st);
    if (!acl_bearing(m)) return FAIL(&tx.dbh, fn, 0, 1072);
    if (!skip_check) {
        int granted = 0;
        // The pass-through word travels as the check's quiet flag.
        if (tbs_status_t st = acc_check_get_rolemap(vobh, dbid, m, pass, &granted))
            return FAIL(&tx.dbh, fn, 0, st);
        if (!granted) {
            if (tbs_status_t st = tx.end()) return FAIL(&tx.dbh, fn, 0, st);
            return 1063;
        }
    }
    db_handle_t *h = tx.dbh;
    tbs_dbid_t rm = 0;
    db_status_t r = vob_call("db_obj_get_rolemap", [&] { return db_obj_get_rolemap(h, dbid, &rm); });
    if (r) return FAIL(&tx.dbh, fn, r, 0);
    if (rm == 0 && use_default == 1)
        if (tbs_status_t st = map_get_wk_obj(vobh, 81, &rm)) return FAIL(&tx.dbh, fn, 0, st);
    if (tbs_status_t st = tx.end()) return FAIL(&tx.dbh, fn, 0, st);
    *rolemap = rm;
    return 0;
}

tbs_status_t obj_get_policy(vobinfo_t *vobh, tbs_dbid_t dbid, tbs_dbid_t *policy) {
    const char *fn = "obj_get_policy";
    ob__entry_trace(kMod, fn);
    if (!policy) return ob__null_argument(fn, __FILE__, __LINE__);
    *policy = 0;
    ob_read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return FAIL(&tx.dbh, fn, 0, st);
    int level = 0;
    if (tbs_status_t st = level_of(vobh, &level)) return FAIL(&tx.dbh, fn, 0, st);
    tbs_dbid_t p = 0;
    if (level >= 8) {
        db_handle_t *h = tx.dbh;
        tbs_dbid_t rm = 0;
        db_status_t r = vob_call("db_obj_get_rolemap", [&] { return db_obj_get_rolemap(h, dbid, &rm); });
        if (r) return FAIL(&tx.dbh, fn, r, 0);
        if (rm) {
            int32_t iter = 0;
            db_rolemap_info_t info{};
            r = vob_call("db_rolemap_get_info",
                         [&] { return db_rolemap_get_info(h, rm, &iter, &info, 0); });
            if (iter) db_cursor_close(h, &iter);
            if (r == 8)
                imsg_print_shared(IMSG_TYPE_ERROR, kMod,
                                  "Unable to continue list operation due to missing data. "
                                  "Please try again.\n", -1);
            if (r) return FAIL(&tx.dbh, fn, r, 0);
            p = info.policy;
            db_rolemap_free_data(h, &info);
        }
    }
    if (tbs_status_t st = tx.end()) return FAIL(&tx.dbh, fn, 0, st);
    *policy = p;
    return 0;
}

tbs_status_t obj_allowed_to_create_obj(vobinfo_t *vobh, vob_mtype_t mtype, int *allowed) {
    const char *fn = "obj_allowed_to_create_obj";
    ob__entry_trace(kMod, fn);
    if (!allowed) return ob__null_argument(fn, __FILE__, __LINE__);
    *allowed = 0;
    const bool type = (mtype >= 13 && mtype <= 18) || mtype == 20 || mtype == 27 || mtype == 29 ||
                      mtype == 43;
    if (type) {
        if (acc_check_mktype(vobh, mtype, 0) != 0) return TBS_ST_ERROR;
        *allowed = 1;
        return 0;
    }
    if (mtype == 44) return acc_check_mkrolemap(vobh, 0, 0, 1, allowed) ? TBS_ST_ERROR : 0;
    return 1072;
}
