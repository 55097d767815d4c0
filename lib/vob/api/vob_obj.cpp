// The exported object calls: identity, kind, status, lock, mastership and
// permission; attributes, triggers, hyperlinks, events, parent directories,
// view records and process variables.
#include "lib/vob/access/acc_cm.h"
#include "lib/vob/handle/map_getters.h"
#include "lib/vob/model/obj_attrs.h"
#include "lib/vob/model/obj_events.h"
#include "lib/vob/model/obj_fstat.h"
#include "lib/vob/model/obj_hlinks.h"
#include "lib/vob/model/obj_ident.h"
#include "lib/vob/model/obj_master.h"
#include "lib/vob/model/obj_perm.h"
#include "lib/vob/model/obj_pvars.h"
#include "lib/vob/model/type.h"
#include "lib/vob/api/vob_calls.h"
#include "lib/vob/api/vob_opcall.h"
#include "lib/vob/pools/obj_data.h"

namespace {

// The object's flag bit into the caller's cell.
template <const vob_call_t &C>
tbs_status_t flag_call(vobinfo_t *vobh, tbs_dbid_t obj, uint32_t bit, int *answer) {
    // Shared by the calls whose whole answer is one flag bit; C selects the call's identity for
    // the frame and bit the flag to read.
    return vob__frame<C>(vobh, [&] { return vob__op<obj_get_flag>("obj_get_flag", vobh, obj, bit, answer); });
}

// Where the lock of obj is read: a local copy of a global type (unless
// this object only) moves to the global definition and its VOB.
tbs_status_t lock_target(vobinfo_t *&vobh, tbs_dbid_t &obj, int this_only) {
    // The caller asked about this very object, so no lookup is made at all.
    if (this_only) return 0;
    vob_mtype_t kind = 0;
    if (tbs_status_t st = vob__op<map_obj_get_mtype>("map_obj_get_mtype", vobh, obj, &kind)) return st;
    // Only these five kinds go on to the globalness test; an object of another kind keeps its own
    // handle and id, and this also spares it the two type lookups below.
    if (kind != 13 && kind != 14 && kind != 15 && kind != 16 && kind != 20) return 0;
    vob_globalness_t g = 0;
    if (tbs_status_t st = vob_type_get_globalness(vobh, obj, &g)) return st;
    // Globalness 2 is the local copy; with another value the lock is read where the object already
    // is.
    if (g != 2) return 0;
    // The global type may live in another VOB, so the search fills a handle as well as an id.
    // Locals are used so that a failed search cannot leave the caller with half a pair.
    vobinfo_t *gvobh = nullptr;
    tbs_dbid_t gtype = 0;
    if (tbs_status_t st = vob_type_find_gtype(vobh, obj, &gvobh, &gtype)) return st;
    // The id was found together with gvobh and must be used with it; changing one without the
    // other would look up a wrong object.
    vobh = gvobh;
    obj = gtype;
    return 0;
}

// The frame of the two global-type calls around body(handle, object);
// the raise path and the end-of-call check follow the move.
template <const vob_call_t &C, class Body>
tbs_status_t moving_frame(vobinfo_t *vobh, tbs_dbid_t obj, int this_only, Body &&body) {
    vob__trace(C);
    // A separate variable that lock_target changes through the reference capture. It is declared
    // outside the lambda so that vob__armed can be given the same variable.
    vobinfo_t *at = vobh;
    return vob__armed(C, at, [&]() -> tbs_status_t {
        // The move runs inside the armed call, so an error raised during the type lookups is
        // handled like one raised by body. A failed move returns before body runs.
        if (tbs_status_t st = lock_target(at, obj, this_only)) return st;
        return body(at, obj);
    });
}

}  // namespace

// The pattern of most calls here: the call's identity and the model operation are template
// arguments, and the runtime arguments go on in the order given. Nothing is checked at this level,
// so rules about null or unknown ids are those of the operation.
tbs_status_t vob_obj_exists(vobinfo_t *vobh, tbs_dbid_t obj, int *answer) {
    return vob__fwd_op<kObjExists, obj_exists>(vobh, obj, answer);
}
tbs_status_t vob_obj_oid_to_dbid(vobinfo_t *vobh, const tbs_oid_t *oid, tbs_dbid_t *dbid) {
    return vob__fwd_op<kObjOidToDbid, map_obj_oid_to_dbid>(vobh, oid, dbid);
}
// One count is given for the input and the output array, so the caller sizes both by it.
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
// The kind is part of the key: the name is looked up for that kind, so the same name can be asked
// for under another kind.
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
// Reads bit 0x1 of the object's flags through flag_call, as the reqmaster calls further down do
// with their own bits.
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
// Takes a text mode, which the stored variant below has no parameter for; the two run different
// operations, so do not swap one for the other.
tbs_status_t vob_obj_get_fstat_db(vobinfo_t *vobh, tbs_dbid_t obj, tbs_text_mode_t mode,
                                  tbs_fstat_db_t *fstat) {
    return vob__fwd_op<kObjGetFstatDb, obj_get_fstat_db>(vobh, obj, mode, fstat);
}
tbs_status_t vob_obj_get_stored_fstat_db(vobinfo_t *vobh, tbs_dbid_t obj, tbs_fstat_db_t *fstat) {
    return vob__fwd_op<kObjGetStoredFstatDb, obj_get_stored_fstat_db>(vobh, obj, fstat);
}
// With this_only zero, the lock of a local copy is the lock of its global type, read in that
// type's VOB. A nonzero this_only reads the lock of obj itself. The area is handed to the
// operation for the lock record.
tbs_status_t vob_obj_get_lock(vobinfo_t *vobh, tbs_dbid_t obj, int this_only, stg_area_t *area,
                              vob_lock_info_t *lock) {
    return moving_frame<kObjGetLock>(vobh, obj, this_only, [&](vobinfo_t *at, tbs_dbid_t o) {
        return vob__op<obj_get_lock>("obj_get_lock", at, o, area, lock);
    });
}
// Uses the same move as vob_obj_get_lock, so for the same this_only both calls answer about the
// same object. Changing the move in one of them would let the two disagree.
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
// Bit 0x400000 is also read by vob_obj_reqmaster_is_enabled_replica. Its meaning depends on the
// kind of object: denied instances on a type, enabled on a replica. The kind is not checked here,
// so the caller must pass the right one.
tbs_status_t vob_obj_reqmaster_is_denied_instances(vobinfo_t *vobh, tbs_dbid_t type, int *answer) {
    return flag_call<kObjReqmasterIsDeniedInstances>(vobh, type, 0x400000, answer);
}
// Uses a bit of its own, 0x200000, so the answer for the object itself is independent of the one
// for a type's instances.
tbs_status_t vob_obj_reqmaster_is_denied_object(vobinfo_t *vobh, tbs_dbid_t obj, int *answer) {
    return flag_call<kObjReqmasterIsDeniedObject>(vobh, obj, 0x200000, answer);
}
tbs_status_t vob_obj_reqmaster_is_enabled_replica(vobinfo_t *vobh, tbs_dbid_t replica, int *answer) {
    return flag_call<kObjReqmasterIsEnabledReplica>(vobh, replica, 0x400000, answer);
}
// Reads two flags, the second only if the first is set. With bit 0x8000000 clear the answers are 0
// and 0, even if 0x10000000 is set; with both set they are 1 and 1.
tbs_status_t vob_obj_has_pending_res_ckout(vobinfo_t *vobh, tbs_dbid_t obj, int *first,
                                           int *second) {
    return vob__frame<kObjHasPendingResCkout>(vobh, [&]() -> tbs_status_t {
        // Both cells are needed: first is read back to decide on the second lookup, and second is
        // cleared before any lookup so that an early return leaves it 0.
        if (!first || !second)
            return ob__null_argument("vob_obj_has_pending_res_ckout", __FILE__, __LINE__);
        *second = 0;
        if (tbs_status_t st = vob__op<obj_get_flag>("obj_get_flag", vobh, obj, uint32_t(0x8000000), first))
            return st;
        // An answer other than exactly 1 ends the call with success and second still 0.
        if (*first != 1) return 0;
        return vob__op<obj_get_flag>("obj_get_flag", vobh, obj, uint32_t(0x10000000), second);
    });
}
// Runs an operation of the type model, unlike its neighbours, which run object operations.
tbs_status_t vob_obj_refd_by_trtype(vobinfo_t *vobh, tbs_dbid_t obj, int *answer) {
    return vob__fwd_op<kObjRefdByTrtype, type_refd_by_trtype>(vobh, obj, answer);
}
// Two lookups: the kind is read first because the readability test takes it as an argument.
tbs_status_t vob_obj_is_readable(vobinfo_t *vobh, tbs_dbid_t obj, int *answer) {
    return vob__frame<kObjIsReadable>(vobh, [&]() -> tbs_status_t {
        // Cleared before the kind is read, so a failure there leaves the answer as not readable
        // instead of whatever the cell held.
        if (answer) *answer = 0;
        vob_mtype_t kind = 0;
        if (tbs_status_t st = vob__op<map_obj_get_mtype>("map_obj_get_mtype", vobh, obj, &kind)) return st;
        return vob__op<obj_is_readable>("obj_is_readable", vobh, obj, int(kind), answer);
    });
}
tbs_status_t vob_obj_get_permission(vobinfo_t *vobh, tbs_dbid_t obj, tbs_acl_permission_set_t *perm) {
    return vob__fwd_op<kObjGetPermission, obj_get_permission>(vobh, obj, perm);
}
// The count comes before the array here, the other way round from the batch calls above. There is
// no answer cell; the outcome is the status alone.
tbs_status_t vob_obj_tqx_check_permission(vobinfo_t *vobh, int count, const tbs_dbid_t *objs) {
    return vob__fwd_op<kObjTqxCheckPermission, acc_check_sum_permission>(vobh, count, objs);
}
// The caller decides through use_default, while vob_obj_get_rolemap_oid passes 1 in its place.
tbs_status_t vob_obj_get_rolemap(vobinfo_t *vobh, tbs_dbid_t obj, int option, int use_default,
                                 tbs_dbid_t *rolemap) {
    return vob__frame<kObjGetRolemap>(vobh, [&] {
        return vob__op<obj_get_rolemap>("obj_get_rolemap", vobh, obj, 0, option, use_default, rolemap);
    });
}
// Finds the rolemap's id first, then its oid through the same handle. If the first step fails the
// second is skipped and oid is not written, so it holds an answer only on status 0.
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

// ---- attributes, triggers, hyperlinks, events, parents, views, process variables ----

tbs_status_t vob_obj_get_attr(vobinfo_t *vobh, tbs_dbid_t obj, tbs_dbid_t attype, stg_area_t *area,
                              vob_value_t *value) {
    // A frame is written out here, and not a plain forward, because the value has to be cleared
    // before the operation runs. A caller that ignores the status then sees an empty value and not
    // old contents.
    return vob__frame<kObjGetAttr>(vobh, [&] {
        // Cleared whatever the operation refuses.
        if (value) *value = vob_value_t{};
        return vob__op<obj_get_attr>("obj_get_attr", vobh, obj, attype, area, value);
    });
}
tbs_status_t vob_obj_has_attr(vobinfo_t *vobh, tbs_dbid_t obj, tbs_dbid_t attype, int *answer) {
    return vob__fwd_op<kObjHasAttr, obj_has_attr>(vobh, obj, attype, answer);
}
// The cursor belongs to the caller and is passed by address; no position is kept in this layer.
// Types and values share the one count n, so entry i of one array goes with entry i of the other.
tbs_status_t vob_obj_next_attrs(vobinfo_t *vobh, tbs_dbid_t obj, ob_cursor_t **cursor, int max,
                                stg_area_t *area, tbs_dbid_t *attypes, vob_value_t *values, int *n) {
    return vob__fwd_op<kObjNextAttrs, obj_next_attrs>(vobh, obj, cursor, max, area, attypes, values, n);
}
// The operation takes its option unsigned, so the cast keeps the bit pattern: -1 arrives as
// 0xFFFFFFFF.
tbs_status_t vob_obj_has_trigger(vobinfo_t *vobh, tbs_dbid_t obj, tbs_dbid_t trtype, int option,
                                 int *answer) {
    return vob__fwd_op<kObjHasTrigger, obj_has_trigger>(vobh, obj, trtype, uint32_t(option), answer);
}
tbs_status_t vob_obj_next_triggers(vobinfo_t *vobh, tbs_dbid_t obj, int option, ob_cursor_t **cursor,
                                   int max, tbs_dbid_t *trtypes, int *n) {
    return vob__fwd_op<kObjNextTriggers, obj_next_triggers>(vobh, obj, uint32_t(option), cursor, max,
                                                            trtypes, n);
}
tbs_status_t vob_obj_has_hlink(vobinfo_t *vobh, tbs_dbid_t obj, tbs_dbid_t hltype, int direction,
                               int *answer) {
    return vob__fwd_op<kObjHasHlink, obj_has_hlink>(vobh, obj, hltype, direction, answer);
}
// The answer is a pair: hlink must be used with the handle returned in hlink_vobh, which need not
// be vobh, since the two ends may be in different VOBs.
tbs_status_t vob_obj_find_hlink(vobinfo_t *vobh, tbs_dbid_t obj, vobinfo_t *other_vobh,
                                tbs_dbid_t other, tbs_dbid_t hltype, vobinfo_t **hlink_vobh,
                                tbs_dbid_t *hlink) {
    return vob__fwd_op<kObjFindHlink, obj_find_hlink>(vobh, obj, other_vobh, other, hltype, hlink_vobh,
                                                      hlink);
}
// Like vob_obj_find_hlink, but the type is given as a vob_wkobj_t number, the form
// vob_obj_find_wkobj returns, so the caller needs no type id beforehand.
tbs_status_t vob_obj_find_wk_hlink(vobinfo_t *vobh, tbs_dbid_t obj, vobinfo_t *other_vobh,
                                   tbs_dbid_t other, vob_wkobj_t wk_hltype, vobinfo_t **hlink_vobh,
                                   tbs_dbid_t *hlink) {
    return vob__fwd_op<kObjFindWkHlink, obj_find_wk_hlink>(vobh, obj, other_vobh, other, wk_hltype,
                                                           hlink_vobh, hlink);
}
tbs_status_t vob_obj_next_hlinks(vobinfo_t *vobh, tbs_dbid_t obj, tbs_dbid_t hltype, int direction,
                                 ob_cursor_t **cursor, int max, tbs_dbid_t *hlinkhs, int *n) {
    return vob__fwd_op<kObjNextHlinks, obj_next_hlinks>(vobh, obj, hltype, direction, cursor, max,
                                                        hlinkhs, n);
}
// Adds per_trans, which sits right after max. Both are plain ints, so exchanging them would
// compile without complaint.
tbs_status_t vob_obj_next_batch_hlinks(vobinfo_t *vobh, tbs_dbid_t obj, tbs_dbid_t hltype,
                                       int direction, ob_cursor_t **cursor, int max, int per_trans,
                                       tbs_dbid_t *hlinkhs, int *n) {
    return vob__fwd_op<kObjNextBatchHlinks, obj_next_batch_hlinks>(vobh, obj, hltype, direction, cursor,
                                                                   max, per_trans, hlinkhs, n);
}
// Objects come back with their handles in two arrays of equal index: objs[i] is to be used with
// vobhs[i], not with the vobh of the call. Unavailable is a separate cell and is not part of n.
tbs_status_t vob_obj_next_hlink_objs(vobinfo_t *vobh, tbs_dbid_t obj, tbs_dbid_t hltype,
                                     int direction, ob_cursor_t **cursor, int max,
                                     vobinfo_t **vobhs, tbs_dbid_t *objs, int *unavailable, int *n) {
    return vob__fwd_op<kObjNextHlinkObjs, obj_next_hlink_objs>(vobh, obj, hltype, direction, cursor,
                                                               max, vobhs, objs, unavailable, n);
}
// Goes straight to the general operation to set arguments the plain call does not expose: 0 before
// the direction, then 1 and 0 after it. The order matters, as these are small integers that the
// compiler would accept in another order.
tbs_status_t vob_obj_next_hlink_objs_always_true(vobinfo_t *vobh, tbs_dbid_t obj, tbs_dbid_t hltype,
                                                 int direction, ob_cursor_t **cursor, int max,
                                                 vobinfo_t **vobhs, tbs_dbid_t *objs,
                                                 int *unavailable, int *n) {
    return vob__frame<kObjNextHlinkObjsAlwaysTrue>(vobh, [&] {
        return vob__op<obj_next_hlink_objs_genl>("obj_next_hlink_objs_genl", vobh, obj, hltype, 0,
                                                 direction, 1, 0, cursor, max, vobhs, objs,
                                                 unavailable, n);
    });
}
tbs_status_t vob_obj_next_evenths(vobinfo_t *vobh, tbs_dbid_t obj, int filter, ob_cursor_t **cursor,
                                  int max, tbs_dbid_t *events, int *n) {
    return vob__fwd_op<kObjNextEvenths, obj_next_evenths>(vobh, obj, filter, cursor, max, events, n);
}
// The values f1 to f5 stand between cursor and max, and filter2 comes after max. Nearly all are
// unsigned numbers, so a swapped pair would pass the compiler; keep the order equal to that of the
// operation.
tbs_status_t vob_obj_next_long_events(vobinfo_t *vobh, tbs_dbid_t obj, uint32_t filter,
                                      ob_cursor_t **cursor, uint32_t f1, uint32_t f2, uint32_t f3,
                                      uint32_t f4, uint32_t f5, int max, uint32_t filter2,
                                      vob_event_long_info_t *events, int *n) {
    return vob__fwd_op<kObjNextLongEvents, obj_next_long_events>(vobh, obj, filter, cursor, f1, f2, f3,
                                                                 f4, f5, max, filter2, events, n);
}
// Shares its operation with vob_obj_find_eventh. The operation has one output for the event id and
// one for the record; here the id is not wanted and its slot gets null. The cast gives that null a
// definite pointer type, which a bare nullptr lacks.
tbs_status_t vob_obj_find_event(vobinfo_t *vobh, tbs_dbid_t obj, vob_evkind_t kind, stg_area_t *area,
                                vob_event_info_t *info) {
    return vob__frame<kObjFindEvent>(vobh, [&] {
        return vob__op<obj_find_event>("obj_find_event", vobh, obj, kind, area,
                                       static_cast<tbs_dbid_t *>(nullptr), info);
    });
}
// The mirror of vob_obj_find_event: the id is wanted and the record slot is null. With no record
// to fill there is nothing to allocate, hence STG_AREA_NULL.
tbs_status_t vob_obj_find_eventh(vobinfo_t *vobh, tbs_dbid_t obj, vob_evkind_t kind, tbs_dbid_t *event) {
    return vob__frame<kObjFindEventh>(vobh, [&] {
        return vob__op<obj_find_event>("obj_find_event", vobh, obj, kind, STG_AREA_NULL, event,
                                       static_cast<vob_event_info_t *>(nullptr));
    });
}
// Follows vob_obj_find_event, with an operation value and a related object in place of the event
// kind; the event id slot is again null.
tbs_status_t vob_obj_find_md_event(vobinfo_t *vobh, tbs_dbid_t obj, int32_t op_value,
                                   tbs_dbid_t related, stg_area_t *area, vob_event_info_t *info) {
    return vob__frame<kObjFindMdEvent>(vobh, [&] {
        return vob__op<obj_find_md_event>("obj_find_md_event", vobh, obj, op_value, related, area,
                                          static_cast<tbs_dbid_t *>(nullptr), info);
    });
}
tbs_status_t vob_obj_next_parent_nsdirs(vobinfo_t *vobh, tbs_dbid_t obj, tbs_boolean_t option,
                                        ob_cursor_t **cursor, int max, tbs_dbid_t *dirs, int *n) {
    return vob__fwd_op<kObjNextParentNsdirs, obj_next_parent_nsdirs>(vobh, obj, option, cursor, max,
                                                                     dirs, n);
}
// Narrower than the call above: dir_elem names one directory element, and the ids returned are
// versions of it.
tbs_status_t vob_obj_next_parent_nsdir_vers_byelem(vobinfo_t *vobh, tbs_dbid_t obj, tbs_dbid_t dir_elem,
                                                   ob_cursor_t **cursor, int max, tbs_dbid_t *dirvers,
                                                   int *n) {
    return vob__fwd_op<kObjNextParentNsdirVersByelem, obj_next_parent_nsdir_vers_byelem>(
        vobh, obj, dir_elem, cursor, max, dirvers, n);
}
// Goes from id to oid; the by-oid call below goes the other way, taking the oid and returning the
// id. The remaining outputs are the same in both, so a change to one list belongs in the other as
// well.
tbs_status_t vob_obj_get_view_info(vobinfo_t *vobh, tbs_dbid_t obj, tbs_boolean_t option,
                                   vob_view_info_h_t view, tbs_text_mode_t mode, tbs_oid_t *oid,
                                   vob_mtype_t *kind, tbs_dbid_t *elem, tbs_fstat_db_t *fstat,
                                   tbs_boolean_t *checked_out) {
    return vob__fwd_op<kObjGetViewInfo, obj_get_view_info>(vobh, obj, option, view, mode, oid, kind,
                                                           elem, fstat, checked_out);
}
tbs_status_t vob_obj_get_view_info_by_oid(vobinfo_t *vobh, const tbs_oid_t *oid, tbs_boolean_t option,
                                          vob_view_info_h_t view, tbs_text_mode_t mode,
                                          tbs_dbid_t *obj, vob_mtype_t *kind, tbs_dbid_t *elem,
                                          tbs_fstat_db_t *fstat, tbs_boolean_t *checked_out) {
    return vob__fwd_op<kObjGetViewInfoByOid, obj_get_view_info_by_oid>(vobh, oid, option, view, mode,
                                                                       obj, kind, elem, fstat,
                                                                       checked_out);
}
// The object is passed both as id and as oid, with its element; no check is made here that they
// agree, so the caller must supply a matching set.
tbs_status_t vob_obj_get_data_pname(vobinfo_t *vobh, tbs_dbid_t obj, const tbs_oid_t *oid,
                                    tbs_dbid_t elem, tbs_boolean_t local_form, size_t size, char *buf) {
    return vob__fwd_op<kObjGetDataPname, obj_get_data_pname>(vobh, obj, oid, elem, local_form, size, buf);
}
// The value comes back through a pointer and is given up with vob_obj_free_process_var, whereas
// the pair from vob_obj_next_process_var has its own call, vob_obj_free_next_process_var.
tbs_status_t vob_obj_get_process_var(vobinfo_t *vobh, tbs_dbid_t obj, const char *name,
                                     stg_area_t *area, char **value) {
    return vob__fwd_op<kObjGetProcessVar, obj_get_process_var>(vobh, obj, name, area, value);
}
tbs_status_t vob_obj_free_process_var(vobinfo_t *vobh, char *value) {
    return vob__fwd_op<kObjFreeProcessVar, obj_free_process_var>(vobh, value);
}
tbs_status_t vob_obj_next_process_var(vobinfo_t *vobh, tbs_dbid_t obj, ob_cursor_t **cursor,
                                      stg_area_t *area, char **name, char **value) {
    return vob__fwd_op<kObjNextProcessVar, obj_next_process_var>(vobh, obj, cursor, area, name, value);
}
// Takes name and value together, as the next call returned them, where the single-value form above
// takes the value alone.
tbs_status_t vob_obj_free_next_process_var(vobinfo_t *vobh, char *name, char *value) {
    return vob__fwd_op<kObjFreeNextProcessVar, obj_free_next_process_var>(vobh, name, value);
}
// There is no answer cell: the result of the test is the status itself, so a nonzero return is not
// necessarily a breakdown of the call.
tbs_status_t vob_obj_test_process_var(vobinfo_t *vobh, tbs_dbid_t obj, const char *name,
                                      const char *value) {
    return vob__fwd_op<kObjTestProcessVar, obj_test_process_var>(vobh, obj, name, value);
}
