// The exported object calls: identity, kind, status, lock, mastership and
// permission.
#include "lib/vob/acc_cm.h"
#include "lib/vob/map_getters.h"
#include "lib/vob/obj_attrs.h"
#include "lib/vob/obj_fstat.h"
#include "lib/vob/obj_ident.h"
#include "lib/vob/obj_master.h"
#include "lib/vob/obj_perm.h"
#include "lib/vob/type.h"
#include "lib/vob/vob_calls.h"
#include "lib/vob/vob_opcall.h"

namespace {

// The object's flag bit into the caller's cell.
template <const vob_call_t &C>
tbs_status_t flag_call(vobinfo_t *vobh, tbs_dbid_t obj, uint32_t bit, int *answer) {
    return vob__frame<C>(vobh, [&] { return vob__op<obj_get_flag>("obj_get_flag", vobh, obj, bit, answer); });
}

// Where the lock of obj is read: a local copy of a global type (unless
// this object only) moves to the global definition and its VOB.
tbs_status_t lock_target(vobinfo_t *&vobh, tbs_dbid_t &obj, int this_only) {
    if (this_only) return 0;
    vob_mtype_t kind = 0;
    if (tbs_status_t st = vob__op<map_obj_get_mtype>("map_obj_get_mtype", vobh, obj, &kind)) return st;
    if (kind != 13 && kind != 14 && kind != 15 && kind != 16 && kind != 20) return 0;
    vob_globalness_t g = 0;
    if (tbs_status_t st = vob_type_get_globalness(vobh, obj, &g)) return st;
    if (g != 2) return 0;
    vobinfo_t *gvobh = nullptr;
    tbs_dbid_t gtype = 0;
    if (tbs_status_t st = vob_type_find_gtype(vobh, obj, &gvobh, &gtype)) return st;
    vobh = gvobh;
    obj = gtype;
    return 0;
}

// The frame of the two global-type calls around body(handle, object);
// the raise path and the end-of-call check follow the move.
template <const vob_call_t &C, class Body>
tbs_status_t moving_frame(vobinfo_t *vobh, tbs_dbid_t obj, int this_only, Body &&body) {
    vob__trace(C);
    vobinfo_t *at = vobh;
    return vob__armed(C, at, [&]() -> tbs_status_t {
        if (tbs_status_t st = lock_target(at, obj, this_only)) return st;
        return body(at, obj);
    });
}

}  // namespace

tbs_status_t vob_obj_exists(vobinfo_t *vobh, tbs_dbid_t obj, int *answer) {
    return vob__fwd_op<kObjExists, obj_exists>(vobh, obj, answer);
}
tbs_status_t vob_obj_oid_to_dbid(vobinfo_t *vobh, const tbs_oid_t *oid, tbs_dbid_t *dbid) {
    return vob__fwd_op<kObjOidToDbid, map_obj_oid_to_dbid>(vobh, oid, dbid);
}
tbs_status_t vob_obj_oids_to_dbids(vobinfo_t *vobh, const tbs_oid_t *oids, int count,
                                   tbs_dbid_t *dbids) {
    return vob__fwd_op<kObjOidsToDbids, obj_oids_to_dbids>(vobh, oids, count, dbids);
}
tbs_status_t vob_obj_get_oid(vobinfo_t *vobh, tbs_dbid_t obj, tbs_oid_t *oid) {
    return vob__fwd_op<kObjGetOid, map_obj_get_oid>(vobh, obj, oid);
}
tbs_status_t vob_obj_get_name(vobinfo_t *vobh, tbs_dbid_t obj, size_t size, char *buf) {
    return vob__fwd_op<kObjGetName, map_obj_get_name>(vobh, obj, size, buf);
}
tbs_status_t vob_obj_get_name_ext(vobinfo_t *vobh, tbs_dbid_t obj, size_t size, char *buf) {
    return vob__fwd_op<kObjGetNameExt, obj_get_name_ext>(vobh, obj, size, buf);
}
tbs_status_t vob_obj_get_name_exts(vobinfo_t *vobh, const tbs_dbid_t *objs, int count,
                                   stg_area_t *area, char **names) {
    return vob__fwd_op<kObjGetNameExts, obj_get_name_exts>(vobh, objs, count, area, names);
}
tbs_status_t vob_obj_resolve(vobinfo_t *vobh, vob_mtype_t kind, const char *name, tbs_dbid_t *dbid) {
    return vob__fwd_op<kObjResolve, map_obj_resolve_name>(vobh, kind, name, dbid);
}
tbs_status_t vob_obj_get_mtype(vobinfo_t *vobh, tbs_dbid_t obj, vob_mtype_t *kind) {
    return vob__fwd_op<kObjGetMtype, map_obj_get_mtype>(vobh, obj, kind);
}
tbs_status_t vob_obj_get_mtypes(vobinfo_t *vobh, const tbs_dbid_t *objs, int count,
                                vob_mtype_t *kinds) {
    return vob__fwd_op<kObjGetMtypes, obj_get_mtypes>(vobh, objs, count, kinds);
}
tbs_status_t vob_obj_get_type(vobinfo_t *vobh, tbs_dbid_t obj, tbs_dbid_t *type) {
    return vob__fwd_op<kObjGetType, map_obj_get_type>(vobh, obj, type);
}
tbs_status_t vob_obj_find_wkobj(vobinfo_t *vobh, tbs_dbid_t obj, vob_wkobj_t *number) {
    return vob__fwd_op<kObjFindWkobj, obj_find_wkobj>(vobh, obj, number);
}
tbs_status_t vob_obj_is_predefined(vobinfo_t *vobh, tbs_dbid_t obj, int *answer) {
    return flag_call<kObjIsPredefined>(vobh, obj, 0x1, answer);
}
tbs_status_t vob_obj_is_file(vobinfo_t *vobh, tbs_dbid_t obj, int *answer) {
    return vob__fwd_op<kObjIsFile, obj_is_file>(vobh, obj, answer);
}
tbs_status_t vob_obj_is_dir(vobinfo_t *vobh, tbs_dbid_t obj, int *answer) {
    return vob__fwd_op<kObjIsDir, obj_is_dir>(vobh, obj, answer);
}
tbs_status_t vob_obj_is_slink(vobinfo_t *vobh, tbs_dbid_t obj, int *answer) {
    return vob__fwd_op<kObjIsSlink, obj_is_slink>(vobh, obj, answer);
}
tbs_status_t vob_obj_get_fstat_db(vobinfo_t *vobh, tbs_dbid_t obj, tbs_text_mode_t mode,
                                  tbs_fstat_db_t *fstat) {
    return vob__fwd_op<kObjGetFstatDb, obj_get_fstat_db>(vobh, obj, mode, fstat);
}
tbs_status_t vob_obj_get_stored_fstat_db(vobinfo_t *vobh, tbs_dbid_t obj, tbs_fstat_db_t *fstat) {
    return vob__fwd_op<kObjGetStoredFstatDb, obj_get_stored_fstat_db>(vobh, obj, fstat);
}
tbs_status_t vob_obj_get_lock(vobinfo_t *vobh, tbs_dbid_t obj, int this_only, stg_area_t *area,
                              vob_lock_info_t *lock) {
    return moving_frame<kObjGetLock>(vobh, obj, this_only, [&](vobinfo_t *at, tbs_dbid_t o) {
        return vob__op<obj_get_lock>("obj_get_lock", at, o, area, lock);
    });
}
tbs_status_t vob_obj_get_obsolete(vobinfo_t *vobh, tbs_dbid_t obj, int this_only, int *answer) {
    return moving_frame<kObjGetObsolete>(vobh, obj, this_only, [&](vobinfo_t *at, tbs_dbid_t o) {
        return vob__op<obj_get_obsolete>("obj_get_obsolete", at, o, answer);
    });
}
tbs_status_t vob_obj_get_guard_flag(vobinfo_t *vobh, tbs_dbid_t obj, int *answer) {
    return vob__fwd_op<kObjGetGuardFlag, obj_get_guard_flag>(vobh, obj, answer);
}
tbs_status_t vob_obj_get_msdos_flag(vobinfo_t *vobh, tbs_dbid_t obj, int *answer) {
    return vob__fwd_op<kObjGetMsdosFlag, obj_get_msdos_flag>(vobh, obj, answer);
}
tbs_status_t vob_obj_get_mod_master(vobinfo_t *vobh, tbs_dbid_t obj, int *answer) {
    return vob__fwd_op<kObjGetModMaster, obj_get_mod_master>(vobh, obj, answer);
}
tbs_status_t vob_obj_get_master(vobinfo_t *vobh, tbs_dbid_t obj, int option, tbs_dbid_t *replica) {
    return vob__fwd_op<kObjGetMaster, obj_get_master>(vobh, obj, option, replica);
}
tbs_status_t vob_obj_has_local_mastership(vobinfo_t *vobh, tbs_dbid_t obj, int *answer) {
    return vob__fwd_op<kObjHasLocalMastership, obj_has_local_mastership>(vobh, obj, answer);
}
tbs_status_t vob_obj_chk_req_master_genl(vobinfo_t *vobh, tbs_dbid_t obj, tbs_dbid_t replica,
                                         int report, obj_reqmaster_report_t *rec) {
    return vob__fwd_op<kObjChkReqMasterGenl, obj_chk_req_master_genl>(vobh, obj, replica, report, rec);
}
tbs_status_t vob_obj_reqmaster_is_denied_instances(vobinfo_t *vobh, tbs_dbid_t type, int *answer) {
    return flag_call<kObjReqmasterIsDeniedInstances>(vobh, type, 0x400000, answer);
}
tbs_status_t vob_obj_reqmaster_is_denied_object(vobinfo_t *vobh, tbs_dbid_t obj, int *answer) {
    return flag_call<kObjReqmasterIsDeniedObject>(vobh, obj, 0x200000, answer);
}
tbs_status_t vob_obj_reqmaster_is_enabled_replica(vobinfo_t *vobh, tbs_dbid_t replica, int *answer) {
    return flag_call<kObjReqmasterIsEnabledReplica>(vobh, replica, 0x400000, answer);
}
tbs_status_t vob_obj_has_pending_res_ckout(vobinfo_t *vobh, tbs_dbid_t obj, int *first,
                                           int *second) {
    return vob__frame<kObjHasPendingResCkout>(vobh, [&]() -> tbs_status_t {
        if (!first || !second)
            return ob__null_argument("vob_obj_has_pending_res_ckout", __FILE__, __LINE__);
        *second = 0;
        if (tbs_status_t st = vob__op<obj_get_flag>("obj_get_flag", vobh, obj, uint32_t(0x8000000), first))
            return st;
        if (*first != 1) return 0;
        return vob__op<obj_get_flag>("obj_get_flag", vobh, obj, uint32_t(0x10000000), second);
    });
}
tbs_status_t vob_obj_refd_by_trtype(vobinfo_t *vobh, tbs_dbid_t obj, int *answer) {
    return vob__fwd_op<kObjRefdByTrtype, type_refd_by_trtype>(vobh, obj, answer);
}
tbs_status_t vob_obj_is_readable(vobinfo_t *vobh, tbs_dbid_t obj, int *answer) {
    return vob__frame<kObjIsReadable>(vobh, [&]() -> tbs_status_t {
        if (answer) *answer = 0;
        vob_mtype_t kind = 0;
        if (tbs_status_t st = vob__op<map_obj_get_mtype>("map_obj_get_mtype", vobh, obj, &kind)) return st;
        return vob__op<obj_is_readable>("obj_is_readable", vobh, obj, int(kind), answer);
    });
}
tbs_status_t vob_obj_get_permission(vobinfo_t *vobh, tbs_dbid_t obj, tbs_acl_permission_set_t *perm) {
    return vob__fwd_op<kObjGetPermission, obj_get_permission>(vobh, obj, perm);
}
tbs_status_t vob_obj_tqx_check_permission(vobinfo_t *vobh, int count, const tbs_dbid_t *objs) {
    return vob__fwd_op<kObjTqxCheckPermission, acc_check_sum_permission>(vobh, count, objs);
}
tbs_status_t vob_obj_get_rolemap(vobinfo_t *vobh, tbs_dbid_t obj, int option, int use_default,
                                 tbs_dbid_t *rolemap) {
    return vob__frame<kObjGetRolemap>(vobh, [&] {
        return vob__op<obj_get_rolemap>("obj_get_rolemap", vobh, obj, 0, option, use_default, rolemap);
    });
}
tbs_status_t vob_obj_get_rolemap_oid(vobinfo_t *vobh, tbs_dbid_t obj, int option, tbs_oid_t *oid) {
    return vob__frame<kObjGetRolemapOid>(vobh, [&]() -> tbs_status_t {
        tbs_dbid_t rolemap = 0;
        if (tbs_status_t st = vob__op<obj_get_rolemap>("obj_get_rolemap", vobh, obj, 0, option, 1, &rolemap))
            return st;
        return vob__op<map_obj_get_oid>("map_obj_get_oid", vobh, rolemap, oid);
    });
}
tbs_status_t vob_obj_get_policy(vobinfo_t *vobh, tbs_dbid_t obj, tbs_dbid_t *policy) {
    return vob__fwd_op<kObjGetPolicy, obj_get_policy>(vobh, obj, policy);
}
