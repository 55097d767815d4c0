#include "lib/vob/access/acc_acl.h"

#include <cstdio>
#include <cstring>

#include "include/tbs_status.h"
#include "lib/db/api/db6_perm.h"
#include "lib/tbs/tbs_acl.h"
#include "lib/tbs/tbs_acl_utl.h"
#include "lib/vob/access/acc_reads.h"
#include "lib/vob/access/utl_acl.h"
#include "lib/vob/handle/map_cache.h"
#include "lib/vob/handle/map_getters.h"
#include "lib/vob/handle/map_modes.h"
#include "lib/vob/handle/map_props.h"
#include "lib/vob/handle/map_servers.h"
#include "lib/vob/handle/ob_frame.h"
#include "lib/vob/names/utl_naming.h"
#include "lib/vob/names/vob_hook.h"
#include "lib/vob/names/vob_ops.h"

namespace {

constexpr const char kMod[] = "vob/acc";
constexpr tbs_acl_permission_set_t kMkPolicy = 0x1, kMkRolemap = 0x2, kLookupDir = 0x80,
                                   kWriteDir = 0x40, kReadName = 0x2000, kReadInfo = 0x4000,
                                   kModProps = 0x8000, kDelete = 0x10000, kAclRead = 0x20000;
constexpr uint32_t kSrcObj = 0x2, kSrcObj2 = 0x4, kSrcVob = 0x8, kSrcPriv = 0x20;

tbs_status_t fail(vobinfo_t *vobh, db_handle_t **dbh, const char *fn, int line, db_status_t r,
                  tbs_status_t st) {
    return ob__failure(vobh, dbh, kMod, fn, __FILE__, line, r, st);
}

bool type_kind(vob_mtype_t m) {
    return (m >= 13 && m <= 18) || m == 20 || m == 27 || m == 29 || m == 43 || m == 44;
}

// The permissions as text by the kind's permission table; the bits when
// the kind has none.
void perm_text(vob_mtype_t mtype, tbs_acl_permission_set_t perms, size_t size, char *buf) {
    int count = 0;
    const tbs_acl_perm_name_t *table = nullptr;
    tbs_acl_generic_map_t map{};
    if (utl_mtype_get_acl_perms(mtype, &count, &table, &map) == 0) {
        std::snprintf(buf, size, "%s", tbs_acl_utl_perm_set_to_str(perms, table, count, &map));
        return;
    }
    int n = std::snprintf(buf, size, "<<can't convert bits %#0.8x to string>>", perms);
    if (n < 0 || static_cast<size_t>(n) >= size)
        std::snprintf(buf, size, "%s", "<<can't convert bits to string>>");
}

}  // namespace

tbs_status_t acc_check_acl_sources(vobinfo_t *vobh, int quiet, vob_op_t op, tbs_dbid_t obj,
                                   vob_mtype_t mtype, tbs_dbid_t obj2, vob_mtype_t mtype2,
                                   uint32_t source_mask, tbs_acl_permission_set_t perms,
                                   tbs_acl_permission_set_t perms2, int *granted) {
    acc__entry_trace("acc_check_acl_sources");
    *granted = 0;
    if (map_is_privileged_local_in_recovery(vobh) || map_is_replaying(vobh)) {
        *granted = 1;
        return 0;
    }
    int g = 0;
    for (uint32_t bit : {kSrcObj, kSrcObj2, kSrcVob, kSrcPriv}) {
        if (!(source_mask & bit)) continue;
        tbs_status_t st = 0;
        if (bit == kSrcObj) {
            if (!obj) continue;
            vob_mtype_t m = mtype;
            if (m == 0)
                if (tbs_status_t s = map_obj_get_mtype(vobh, obj, &m)) return s;
            st = acc_check_db_acl(&g, vobh, op, obj, m, perms, quiet);
        } else if (bit == kSrcObj2) {
            if (!obj2) continue;
            vob_mtype_t m = mtype2;
            if (m == 0)
                if (tbs_status_t s = map_obj_get_mtype(vobh, obj2, &m)) return s;
            st = acc_check_db_acl(&g, vobh, op, obj2, m, perms2, quiet);
        } else if (bit == kSrcVob) {
            tbs_dbid_t vob = 0;
            if (tbs_status_t s = map_get_wk_obj(vobh, 1, &vob)) return s;
            st = acc_check_db_acl(&g, vobh, op, vob, 1, perms, quiet);
        } else {
            if (!map_has_priv_creds_on_server(vobh)) continue;
            *granted = 1;
            return 0;
        }
        if (st) return st;
        if (!g) return 0;
    }
    *granted = g;
    return 0;
}

tbs_status_t acc_check_db_acl(int *granted, vobinfo_t *vobh, vob_op_t op, tbs_dbid_t obj,
                              vob_mtype_t mtype, tbs_acl_permission_set_t perms, int quiet) {
    const char *fn = "acc_check_db_acl";
    acc__entry_trace(fn);
    *granted = 0;
    if (map_is_server()) {
        *granted = 1;
        return 0;
    }
    tbs_acl_permission_set_t held = 0;
    if (map_obj_get_permission(vobh, obj, &held) == 0) {
        tbs_acl_permission_set_t all = 0;
        if (tbs_acl_add_and_check_perms(perms, held, &all)) {
            *granted = 1;
            return 0;
        }
    }
    acc_creds creds;
    if (tbs_status_t st = creds.fetch()) return st;
    int whole = 0;
    if (tbs_status_t st = map_get_whole_creds_ok(vobh, &whole)) return st;
    ob_read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return fail(vobh, &tx.dbh, fn, __LINE__, 0, st);
    db_handle_t *h = tx.dbh;
    uint32_t allowed = 0;
    db_status_t r = 0;
    if (whole) {
        r = vob_call("db_obj_check_permission_whole", [&] {
            return db_obj_check_permission_whole(h, obj, op, creds.get(), perms, &allowed);
        });
        if (r == 12) {
            if (map_set_whole_creds_ok(vobh, 0)) return fail(vobh, &tx.dbh, fn, __LINE__, 12, 0);
            whole = 0;
        }
    }
    if (!whole) {
        credutl_sid_credentials_t sid{};
        credutl_whole_credentials_to_sid(creds.get(), 1, &sid);
        r = vob_call("db_obj_check_permission",
                     [&] { return db_obj_check_permission(h, obj, op, &sid, perms, &allowed); });
    }
    if (r) return fail(vobh, &tx.dbh, fn, __LINE__, r, 0);
    if (tbs_status_t st = tx.end()) return fail(vobh, &tx.dbh, fn, __LINE__, 0, st);
    if (allowed) {
        *granted = 1;
        map_objperm_cache_action(vobh, 3);
    } else if (!quiet) {
        acc_report_acl_denial(vobh, mtype, op, obj, perms, IMSG_TYPE_ERROR);
    }
    return 0;
}

void acc_report_acl_denial(vobinfo_t *vobh, vob_mtype_t mtype, vob_op_t op, tbs_dbid_t obj,
                           tbs_acl_permission_set_t perms, int msg_type) {
    acc__entry_trace("acc_report_acl_denial");
    tbs_dbid_t rolemap = 0;
    char name[1024] = "";
    bool named = acc__reads().obj_get_rolemap(vobh, obj, 0, 1, 1, &rolemap) == 0 &&
                 map_obj_get_name(vobh, rolemap, sizeof name, name) == 0;
    char perm[1024];
    perm_text(mtype, perms, sizeof perm, perm);
    const imsg_msg_table_t *t = _acc_vob_msg_table_adr();
    imsg_print_shared(msg_type, kMod, t, ACC_NO_PERMISSION, acc__op_text(op));
    const char *kind = utl_policy_acl_type_to_str(mtype);
    if (named)
        imsg_print_shared(msg_type, kMod, t, ACC_ACL_DENIED_ROLEMAP, kind, name, perm);
    else
        imsg_print_shared(msg_type, kMod, t, ACC_ACL_DENIED, kind, perm);
}

tbs_status_t acc_check_type_operation_acl(vobinfo_t *vobh, vob_op_t op, tbs_dbid_t type,
                                          vob_mtype_t type_mtype, int *granted) {
    const char *fn = "acc_check_type_operation_acl";
    acc__entry_trace(fn);
    *granted = 0;
    const bool making = op == 5 || op == 123 || op == 125;
    if (making == (type != 0)) acc__bad_args(fn, __FILE__, __LINE__);
    vob_mtype_t m = type_mtype;
    if (m == 0 && type != 0)
        if (tbs_status_t st = map_obj_get_mtype(vobh, type, &m)) return st;
    if (!type_kind(m)) acc__bad_args(fn, __FILE__, __LINE__);
    tbs_acl_permission_set_t perms = 0;
    uint32_t source = kSrcObj;
    if (making) {
        source = kSrcVob;
        if (m == 43) {
            perms = kMkPolicy;
        } else if (m == 44) {
            perms = kMkRolemap;
        } else {
            acc__bad_args(fn, __FILE__, __LINE__);
            return TBS_ST_ERROR;
        }
    } else if (op == 6 || op == 124 || op == 126) {
        perms = kDelete;
    } else if (op == 35 || op == 130 || op == 131) {
        perms = kModProps;
    } else {
        return TBS_ST_ERROR;
    }
    return acc_check_acl_sources(vobh, 0, op, type, m, 0, 0, source, perms, 0, granted);
}

tbs_status_t acc_check_obj_subr(vobinfo_t *vobh, tbs_dbid_t obj, vob_op_t op,
                                vob_mtype_t mtype, tbs_acl_permission_set_t perms, int quiet,
                                int *granted) {
    acc__entry_trace("acc_check_obj_subr");
    if (map_is_replaying(vobh)) {
        *granted = 1;
        return 0;
    }
    *granted = 0;
    if (mtype == 0)
        if (tbs_status_t st = map_obj_get_mtype(vobh, obj, &mtype)) return st;
    const bool element = mtype == 2 || mtype == 5, version = mtype == 3 || mtype == 6 || mtype == 8;
    if (element || version) {
        int enforced = 0;
        if (tbs_status_t st = acc_check_acls_enforced(vobh, mtype, &enforced)) return st;
        if (!enforced) {
            *granted = 1;
            return 0;
        }
        if (version) {
            if (tbs_status_t st = acc__reads().ver_get_elem(vobh, obj, &obj)) return st;
            if (tbs_status_t st = map_obj_get_mtype(vobh, obj, &mtype)) return st;
        }
    } else if (mtype != 43 && mtype != 44) {
        *granted = 1;
        return 0;
    }
    return acc_check_acl_sources(vobh, quiet, op, obj, mtype, 0, 0, kSrcObj, perms, perms, granted);
}

tbs_status_t acc_check_obj_readability(vobinfo_t *vobh, tbs_dbid_t obj, vob_mtype_t mtype,
                                       int quiet, int *granted) {
    acc__entry_trace("acc_check_obj_readability");
    return acc_check_obj_subr(vobh, obj, 129, mtype, kReadInfo, quiet, granted);
}

tbs_status_t acc_check_obj_visibility(vobinfo_t *vobh, tbs_dbid_t obj, vob_mtype_t mtype,
                                      int quiet, int *granted) {
    acc__entry_trace("acc_check_obj_visibility");
    return acc_check_obj_subr(vobh, obj, 128, mtype, kReadName, quiet, granted);
}

tbs_status_t acc_check_nsdir_writability(vobinfo_t *vobh, tbs_dbid_t obj, vob_mtype_t mtype,
                                         int quiet, int *granted) {
    acc__entry_trace("acc_check_nsdir_writability");
    return acc_check_obj_subr(vobh, obj, 132, mtype, kWriteDir, quiet, granted);
}

tbs_status_t acc_check_nsdir_searchability(vobinfo_t *vobh, tbs_dbid_t obj, vob_mtype_t mtype,
                                           int quiet, int *granted) {
    acc__entry_trace("acc_check_nsdir_searchability");
    return acc_check_obj_subr(vobh, obj, 133, mtype, kLookupDir, quiet, granted);
}

tbs_status_t acc_check_get_rolemap(vobinfo_t *vobh, tbs_dbid_t obj, vob_mtype_t mtype,
                                   int quiet, int *granted) {
    acc__entry_trace("acc_check_get_rolemap");
    if (map_is_replaying(vobh)) {
        *granted = 1;
        return 0;
    }
    return acc_check_acl_sources(vobh, quiet, 134, obj, mtype, 0, 0, kSrcObj, kAclRead, 0, granted);
}

namespace {

tbs_status_t open_vob(vobinfo_t *vobh, int quiet, int *granted) {
    *granted = 1;
    if (map_is_replaying(vobh) || map_is_server()) return 0;
    if (map_is_privileged_local_in_recovery(vobh)) {
        if (!map_is_quiet_acl_recovery(vobh))
            imsg_print_shared(IMSG_TYPE_WARNING, kMod, _acc_vob_msg_table_adr(), ACC_ACL_RECOVERY);
        return 0;
    }
    *granted = 0;
    if (map_is_making_vob(vobh)) {
        *granted = 1;
        return 0;
    }
    int level = 0;
    if (tbs_status_t st = map_get_feature_level(vobh, &level)) return st;
    vob_acl_enforced_t e = 0;
    if (level >= 8)
        if (tbs_status_t st = map_get_acl_enforcement(vobh, &e)) return st;
    if (level >= 8 && e >= 2)
        return acc_check_acl_sources(vobh, quiet, 129, 0, 0, 0, 0, kSrcVob, kReadInfo, 0, granted);
    *granted = 1;
    return 0;
}

}  // namespace

tbs_status_t acc_check_open_vob(vobinfo_t *vobh, int quiet, int *granted) {
    acc__entry_trace("acc_check_open_vob");
    *granted = 1;
    int32_t st = vob_call("acc_check_open_vob", [&] { return open_vob(vobh, quiet, granted); });
    if (st == 1063) {
        *granted = 0;
        return 0;
    }
    return st;
}

tbs_status_t acc_check_vob_access(vobinfo_t *vobh, const credutl_whole_credentials_t *creds,
                                  int quiet, int *granted) {
    const char *fn = "acc_check_vob_access";
    acc__entry_trace(fn);
    *granted = 0;
    if (!creds) return acc__bad_args(fn, __FILE__, __LINE__);
    ob_read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return fail(vobh, &tx.dbh, fn, __LINE__, 0, st);
    tbs_dbid_t vob = 0;
    if (tbs_status_t st = map_get_wk_obj(vobh, 1, &vob)) return fail(vobh, &tx.dbh, fn, __LINE__, 0, st);
    db_handle_t *h = tx.dbh;
    uint32_t allowed = 0;
    db_status_t r = vob_call("db_obj_check_permission_whole", [&] {
        return db_obj_check_permission_whole(h, vob, 129, creds, kReadInfo, &allowed);
    });
    if (r) return fail(vobh, &tx.dbh, fn, __LINE__, r, 0);
    if (!allowed && !quiet) acc_report_acl_denial(vobh, 1, 129, vob, kReadInfo, IMSG_TYPE_ERROR);
    if (tbs_status_t st = tx.end()) return fail(vobh, &tx.dbh, fn, __LINE__, 0, st);
    *granted = allowed ? 1 : 0;
    return 0;
}
