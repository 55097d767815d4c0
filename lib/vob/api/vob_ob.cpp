// The exported VOB-level calls: transactions and operation groups, VOB
// properties, scans, caches and closes.  Each wrapper is its row's frame
// (vob_api.h) around its operation.
#include "lib/vob/api/vob_ob.h"

#include <cstring>
#include <limits>

#include "lib/hubd/client/hubd.h"
#include "lib/hubd/client/rgy.h"
#include "lib/ks/stg.h"
#include "lib/vob/access/acc_acl.h"
#include "lib/vob/handle/map_cache.h"
#include "lib/vob/handle/map_getters.h"
#include "lib/vob/handle/map_modes.h"
#include "lib/vob/handle/map_props.h"
#include "lib/vob/handle/map_servers.h"
#include "lib/vob/handle/map_session.h"
#include "lib/vob/handle/map_stg.h"
#include "lib/vob/model/ob_admin.h"
#include "lib/vob/model/ob_scan.h"
#include "lib/vob/handle/ob_vob.h"
#include "lib/vob/model/obj_attrs.h"
#include "lib/vob/api/vob_api.h"
#include "lib/vob/handle/map_hooks.h"

// ---- transactions and operation groups ----

tbs_status_t vob_ob_start_trans(vobinfo_t *vobh, int write) {
    // Folds write into two modes: 0 gives 1, and any other value gives 2, so write = 5 asks for
    // the same mode as write = 1.
    return vob__frame<kObStartTrans>(vobh, [&] { return map_db_start_held_trans(vobh, 1, write ? 2 : 1); });
}
tbs_status_t vob_ob_end_trans(vobinfo_t *vobh) {
    // Acts on the held transaction that vob_ob_start_trans opened; vob_ob_abort_trans is the other
    // way out of it.
    return vob__fwd<kObEndTrans, map_db_end_held_trans>(vobh);
}
tbs_status_t vob_ob_abort_trans(vobinfo_t *vobh) {
    return vob__fwd<kObAbortTrans, map_db_abort_held_trans>(vobh);
}
int vob_ob_is_in_trans(vobinfo_t *vobh) {
    // The int result passes through the frame unchanged and is not a tbs_status_t, so nonzero here
    // must not be handled as an error code.
    return vob__fwd<kObIsInTrans, map_db_trans_in_progress>(vobh);
}
tbs_status_t vob_ob_start_op_group(vobinfo_t *vobh) {
    return vob__fwd<kObStartOpGroup, map_db_start_op_group>(vobh);
}
tbs_status_t vob_ob_stop_op_group(vobinfo_t *vobh) {
    return vob__fwd<kObStopOpGroup, map_db_stop_op_group>(vobh);
}
tbs_status_t vob_ob_stop_op_group_next(vobinfo_t *vobh) {
    // Runs the same operation as vob_ob_stop_op_group; the two calls differ in their row alone. A
    // change to map_db_stop_op_group therefore reaches both.
    return vob__fwd<kObStopOpGroupNext, map_db_stop_op_group>(vobh);
}

// ---- VOB-level calls ----

tbs_status_t vob_ob_get_db_size(vobinfo_t *vobh, double *size) {
    return vob__fwd<kObGetDbSize, ob_get_db_size>(vobh, size);
}
tbs_status_t vob_ob_get_gen_num(vobinfo_t *vobh, unsigned long *gen) {
    return vob__frame<kObGetGenNum>(vobh, [&] {
        // The operation writes a vob_gen_num_t while the caller holds an unsigned long, so a local
        // of the right type stands between them. Passing the caller's pointer straight through
        // would tie the two widths together.
        vob_gen_num_t g = 0;
        // The status is kept until after the store below, which happens on failure too: the caller
        // then gets whatever g holds, which is 0 if the operation left it alone.
        tbs_status_t st = ob_get_gen_num(vobh, &g);
        *gen = g;
        return st;
    });
}
tbs_status_t vob_ob_get_time(vobinfo_t *vobh, struct timeval *now) {
    return vob__frame<kObGetTime>(vobh, [&] {
        time_t t = 0;
        tbs_status_t st = ob_get_time(vobh, &t);
        // The operation deals in whole seconds, so the microseconds are set to 0: a time of 1000
        // becomes {1000, 0}. On failure the caller's timeval keeps its old value.
        if (st == 0) *now = timeval{t, 0};
        return st;
    });
}
tbs_status_t vob_ob_get_root_nsdir_elem(vobinfo_t *vobh, tbs_dbid_t *elem) {
    // Object number 2 is fixed here. vob_ob_get_wk_obj with number 2 reaches the same operation
    // with the same arguments, under a different row.
    return vob__frame<kObGetRootNsdirElem>(vobh, [&] { return map_get_wk_obj(vobh, 2, elem); });
}
tbs_status_t vob_ob_get_wk_obj(vobinfo_t *vobh, vob_wkobj_t number, tbs_dbid_t *dbid) {
    return vob__fwd<kObGetWkObj, map_get_wk_obj>(vobh, number, dbid);
}
tbs_status_t vob_ob_get_global_hierarchy(vobinfo_t *vobh, tbs_dbid_t type, vobinfo_t **global_vobh,
                                         tbs_dbid_t *global_type, int *count, vobinfo_t ***vobs,
                                         tbs_dbid_t **types) {
    return vob__fwd<kObGetGlobalHierarchy, ob_get_global_hierarchy>(vobh, type, global_vobh,
                                                                     global_type, count, vobs, types);
}
tbs_status_t vob_ob_get_admin_vobs(vobinfo_t *vobh, int recursive, stg_area_t *area, int *count,
                                   vobinfo_t ***vobs) {
    return vob__fwd<kObGetAdminVobs, ob_get_admin_vobs>(vobh, recursive, area, count, vobs);
}
tbs_status_t vob_ob_get_client_vobs(vobinfo_t *vobh, int recursive, stg_area_t *area, int *count,
                                    vobinfo_t ***vobs) {
    // A frame with a lambda rather than a plain forward, because the operation takes one argument
    // more than the exported call: the fixed 1 between area and count. vob_ob_get_admin_vobs has
    // no such extra and forwards directly.
    return vob__frame<kObGetClientVobs>(
        vobh, [&] { return ob_get_client_vobs(vobh, recursive, area, 1, count, vobs); });
}
tbs_status_t vob_ob_view_get_info(vobinfo_t *vobh, tbs_dbid_t view, size_t host_size, char *host,
                                  size_t path_size, char *path, tbs_uuid_t *view_uuid) {
    return vob__fwd<kObViewGetInfo, ob_view_get_info>(vobh, view, host_size, host, path_size, path,
                                                      view_uuid);
}
tbs_status_t vob_ob_view_to_uuid(vobinfo_t *vobh, tbs_dbid_t view, tbs_uuid_t *view_uuid) {
    return vob__frame<kObViewToUuid>(vobh, [&] {
        // Scratch space for the host and path that the operation also delivers; both are dropped
        // on return and the uuid alone reaches the caller.
        char name[256], path[1024];
        // The sizes passed are one less than the arrays, 255 of 256 and 1023 of 1024, which keeps
        // the last byte of each out of the operation's stated space. Change array and size
        // together. A failure over the host or path is returned as well, although the caller asked
        // for neither.
        return ob_view_get_info(vobh, view, 255, name, 1023, path, view_uuid);
    });
}
tbs_status_t vob_ob_view_uuid_to_view(vobinfo_t *vobh, const tbs_uuid_t *view_uuid,
                                      tbs_dbid_t *view) {
    return vob__fwd<kObViewUuidToView, ob_view_uuid_to_view>(vobh, view_uuid, view);
}
tbs_status_t vob_ob_next_objs(vobinfo_t *vobh, vob_mtype_t mtype, ob_cursor_t **cursor, int max,
                              tbs_dbid_t *dbids, int *n) {
    // Binds the visible form of the scan, where vob_ob_next_objs_all binds ob_next_objs itself.
    // The arguments are the same, so this template argument is what decides which objects a caller
    // gets.
    return vob__fwd<kObNextObjs, ob_next_objs_visible>(vobh, mtype, cursor, max, dbids, n);
}
tbs_status_t vob_ob_next_objs_all(vobinfo_t *vobh, vob_mtype_t mtype, ob_cursor_t **cursor,
                                  int max, tbs_dbid_t *dbids, int *n) {
    return vob__fwd<kObNextObjsAll, ob_next_objs>(vobh, mtype, cursor, max, dbids, n);
}
tbs_status_t vob_ob_next_acl_objs_prin(vobinfo_t *vobh, vob_mtype_t mtype, const char *principal,
                                       stg_area_t *area, tbs_dbid_t **dbids, int *n) {
    // This too is the visible form. It takes no cursor and no maximum: one call sets the array
    // pointer and the count.
    return vob__fwd<kObNextAclObjsPrin, ob_next_acl_objs_prin_visible>(vobh, mtype, principal, area,
                                                                       dbids, n);
}
tbs_status_t vob_ob_free_acl_objs_prin(vobinfo_t *vobh, tbs_dbid_t *dbids) {
    // The counterpart of vob_ob_next_acl_objs_prin, taking the array pointer that call set.
    return vob__fwd<kObFreeAclObjsPrin, ob_free_acl_objs_prin>(vobh, dbids);
}
tbs_status_t vob_ob_next_activities(vobinfo_t *vobh, const uint32_t *filter, tbs_dbid_t actype,
                                    tbs_dbid_t example, tbs_dbid_t user, ob_cursor_t **cursor,
                                    int max, tbs_dbid_t *activities, int *n) {
    return vob__fwd<kObNextActivities, ob_next_activities>(vobh, filter, actype, example, user,
                                                           cursor, max, activities, n);
}
tbs_status_t vob_ob_next_work(vobinfo_t *vobh, tbs_dbid_t user, const tbs_uuid_t *view_uuid,
                              tbs_dbid_t activity, ob_cursor_t **cursor, int max,
                              ob_work_item_t *items, int *n) {
    return vob__fwd<kObNextWork, ob_next_work>(vobh, user, view_uuid, activity, cursor, max, items, n);
}
tbs_status_t vob_ob_next_ckouts(vobinfo_t *vobh, const tbs_uuid_t *view_uuid, ob_cursor_t **cursor,
                                int max, vob_ckout_info_t *ckouts, int *n) {
    return vob__fwd<kObNextCkouts, ob_next_ckouts>(vobh, view_uuid, cursor, max, ckouts, n);
}
tbs_status_t vob_ob_next_long_events(vobinfo_t *vobh, ob_cursor_t **cursor, int max,
                                     vob_event_long_info_t *events, int *n) {
    return vob__fwd<kObNextLongEvents, ob_next_long_events>(vobh, cursor, max, events, n);
}
tbs_status_t vob_ob_next_views(vobinfo_t *vobh, ob_cursor_t **cursor, int max, tbs_dbid_t *views,
                               int *n) {
    return vob__fwd<kObNextViews, ob_next_views>(vobh, cursor, max, views, n);
}
tbs_status_t vob_ob_next_do_views(vobinfo_t *vobh, ob_cursor_t **cursor, int max,
                                  tbs_uuid_t *views, int *n) {
    return vob__fwd<kObNextDoViews, ob_next_do_views>(vobh, cursor, max, views, n);
}
tbs_status_t vob_ob_next_locked_objs(vobinfo_t *vobh, ob_cursor_t **cursor, int max,
                                     tbs_dbid_t *dbids, int *n) {
    return vob__fwd<kObNextLockedObjs, ob_next_locked_objs>(vobh, cursor, max, dbids, n);
}
tbs_status_t vob_ob_next_do_oid_refs(vobinfo_t *vobh, int32_t max_total, ob_cursor_t **cursor,
                                     int max, tbs_oid_t *oids, int32_t *totals, int *n) {
    return vob__fwd<kObNextDoOidRefs, ob_next_do_oid_refs>(vobh, max_total, cursor, max, oids, totals, n);
}
tbs_status_t vob_ob_next_hlinks_of_any_hltype(vobinfo_t *vobh, ob_cursor_t **cursor, int max,
                                              tbs_dbid_t *arrows, int *n) {
    return vob__fwd<kObNextHlinksOfAnyHltype, ob_next_hlinks_of_any_hltype>(vobh, cursor, max,
                                                                            arrows, n);
}
tbs_status_t vob_ob_what_changed(vobinfo_t *vobh, int backward, tbs_dbid_t key, int max,
                                 vob_event_long_info_t *events, int *n) {
    return vob__frame<kObWhatChanged>(vobh, [&] {
        // The direction is reduced to 0 or 1 before it enters the unsigned key. A plain cast of
        // backward = -1 would give 4294967295; the comparison gives 1.
        db_event_order_key_t k{static_cast<uint32_t>(backward != 0), key};
        return ob_what_changed(vobh, k, max, events, n);
    });
}
tbs_status_t vob_ob_what_changed_legacy(vobinfo_t *vobh, int backward, tbs_dbid_t key, int max,
                                        vob_event_legacy_long_info_t *events, int *n) {
    return vob__frame<kObWhatChangedLegacy>(vobh, [&]() -> tbs_status_t {
        // Both pointers are needed further down, one for the count and one for the copied events,
        // so a null one ends the call before anything is allocated or written.
        if (!events || !n) return ob__null_argument("vob_ob_what_changed_legacy", __FILE__, __LINE__);
        // Bounded before the temporary array is sized.
        if (max < 0 || max > VOB_WHAT_CHANGED_MAX ||
            static_cast<size_t>(max) > std::numeric_limits<size_t>::max() / sizeof(vob_event_long_info_t))
            return tbs_status_t(1072);
        // A maximum of 0 still allocates one element, since a zero-byte request may return null
        // and would then look like a failed allocation.
        auto *tmp = static_cast<vob_event_long_info_t *>(
            stg_malloc(static_cast<size_t>(max ? max : 1) * sizeof(vob_event_long_info_t)));
        // Up to this point *n has not been written, so after a refused maximum or a failed
        // allocation the caller's count is unchanged.
        if (!tmp) return TBS_ST_ERROR;
        *n = 0;
        // Goes through the exported call, so the current-format query and its direction handling
        // exist in one place and its own frame runs inside this one.
        tbs_status_t st = vob_ob_what_changed(vobh, backward, key, max, tmp, n);
        // Clamped to 0..max because the loop below indexes both arrays, and each is only good for
        // max entries. With max = 10, a count of 12 copies 10 and a count of -1 copies none.
        int count = *n < 0 ? 0 : (*n > max ? max : *n);
        // The copy does not depend on st, so events counted before a failure are still delivered
        // along with the failing status.
        for (int i = 0; i < count; ++i) {
            // The field copy comes first and the time is stored after it, so the converted time is
            // the one that stays. Seconds of -1 come out as 4294967295.
            ob__copy_event_fields(tmp[i], events[i]);
            // The 32-bit seconds as unsigned: times past 2^31 stay positive.
            events[i].time = static_cast<int64_t>(static_cast<uint32_t>(tmp[i].time.tv_sec));
        }
        // Past the allocation there is no earlier return, so this one free covers success and
        // failure. A new return added above it must free tmp too.
        stg_free(tmp);
        return st;
    });
}
tbs_status_t vob_ob_is_locked(vobinfo_t *vobh, int report, int *inconsistent, int *locked) {
    return vob__fwd<kObIsLocked, ob_is_locked>(vobh, report, inconsistent, locked);
}
tbs_status_t vob_ob_free_lock_info(vobinfo_t *vobh, vob_lock_info_t *lock) {
    return vob__fwd<kObFreeLockInfo, ob_free_lock_info>(vobh, lock);
}
tbs_status_t vob_ob_cursor_close(vobinfo_t *vobh, ob_cursor_t **cursor) {
    return vob__fwd<kObCursorClose, ob_cursor_close>(vobh, cursor);
}
tbs_status_t vob_ob_close_all() {
    // There is no handle to give the frame, as the call concerns no single VOB; the frame gets a
    // null one.
    return vob__frame<kObCloseAll>(nullptr, [] { return map_db_close_all(); });
}
tbs_status_t vob_ob_close_idle() {
    return vob__frame<kObCloseIdle>(nullptr, [] {
        // The cached hubd handles go first, then the program's own hook runs, and the VOB handles
        // are closed last.
        hubd_free_cached_handles();
        vob_ob_close_idle_hook();
        // The status of this step is the result of the whole call; nothing from the two steps
        // before it is reported.
        return map_db_close_idle();
    });
}
tbs_status_t vob_ob_is_replicated(vobinfo_t *vobh, int *flag) {
    return vob__fwd<kObIsReplicated, map_is_replicated_ext>(vobh, flag);
}
tbs_status_t vob_ob_get_feature_level(vobinfo_t *vobh, int *level) {
    return vob__fwd<kObGetFeatureLevel, map_get_feature_level>(vobh, level);
}
tbs_status_t vob_ob_get_max_feature_level(vobinfo_t *vobh, int *level) {
    return vob__fwd<kObGetMaxFeatureLevel, ob_get_max_feature_level>(vobh, level);
}
tbs_status_t vob_ob_is_pc_line_count(vobinfo_t *vobh, int *flag) {
    return vob__frame<kObIsPcLineCount>(vobh, [&] {
        *flag = map_is_pc_line_count(vobh);
        // The getter returns its answer directly and has no status to pass on, so this call
        // reports success. The cast gives the lambda the status type that the wrapper returns.
        return tbs_status_t(0);
    });
}
tbs_status_t vob_ob_get_stg_info(vobinfo_t *vobh, char ***names, int *count, int **kinds) {
    return vob__fwd<kObGetStgInfo, map_get_stg_info>(vobh, names, count, kinds);
}
tbs_status_t vob_ob_get_remotepool_stg_info(vobinfo_t *vobh, char ***pnames, int *count,
                                            tbs_status_t **statuses) {
    return vob__fwd<kObGetRemotepoolStgInfo, map_get_remotepool_stg_info>(vobh, pnames, count,
                                                                          statuses);
}
tbs_status_t vob_ob_is_privileged(vobinfo_t *vobh, int mode) {
    return vob__fwd<kObIsPrivileged, map_is_privileged>(vobh, mode);
}
tbs_status_t vob_ob_evil_twin_get_info(vobinfo_t *vobh, vob_evil_twin_info_t *info) {
    return vob__fwd<kObEvilTwinGetInfo, ob_evil_twin_get_info>(vobh, info);
}
tbs_status_t vob_ob_is_pvob(vobinfo_t *vobh, int *flag) {
    return vob__fwd<kObIsPvob, map_is_pvob>(vobh, flag);
}
tbs_status_t vob_ob_get_vob_type(vobinfo_t *vobh, int *type) {
    return vob__frame<kObGetVobType>(vobh, [&] {
        // Read into a local so that a failed call leaves the caller's *type as it was.
        // vob_ob_get_min_client_flevel does the opposite and stores in both cases.
        int t = 0;
        tbs_status_t st = map_get_vob_type(vobh, &t);
        if (st == 0) *type = t;
        return st;
    });
}
tbs_status_t vob_ob_is_local_vob(vobinfo_t *vobh, int *local) {
    return vob__frame<kObIsLocalVob>(vobh, [&] {
        *local = 0;
        *local = map_is_local_vob(vobh);
        // The question has no failure path of its own, so the status is a constant 0 and the
        // answer is found in *local.
        return tbs_status_t(0);
    });
}
tbs_status_t vob_ob_use_kvfs(vobinfo_t *vobh, int *use) {
    return vob__fwd<kObUseKvfs, map_use_kvfs>(vobh, use);
}
tbs_status_t vob_ob_get_schema_version(vobinfo_t *vobh, int *dir_schema, int *lib_schema) {
    return vob__fwd<kObGetSchemaVersion, ob_get_schema_version>(vobh, dir_schema, lib_schema);
}
tbs_status_t vob_ob_vobsvr_exit(vobinfo_t *vobh) {
    return vob__fwd<kObVobsvrExit, map_vobsvr_exit>(vobh);
}
tbs_status_t vob_ob_vobsvr_free_handle(vobinfo_t *vobh) {
    return vob__fwd<kObVobsvrFreeHandle, map_vobsvr_free_handle>(vobh);
}
namespace {
// 1 in *flag when the feature level reads and is at least min.
template <const vob_call_t &C>
tbs_status_t level_at_least(vobinfo_t *vobh, int min, int *flag) {
    // Shared by the two support questions; C is the row of the one being asked, so the frame
    // belongs to that call. With level 6, a minimum of 5 gives 1 and a minimum of 8 gives 0.
    return vob__frame<C>(vobh, [&] {
        int level = 0;
        // The level comes from the exported getter, whose frame nests in this one. A failure gives
        // 0 in *flag together with the status, so a caller that looks at the flag alone reads "not
        // supported".
        tbs_status_t st = vob_ob_get_feature_level(vobh, &level);
        *flag = st == 0 && level >= min;
        return st;
    });
}
}  // namespace
tbs_status_t vob_ob_supports_acls(vobinfo_t *vobh, int *flag) {
    // The threshold is inclusive: level 7 gives 0 and level 8 gives 1.
    return level_at_least<kObSupportsAcls>(vobh, 8, flag);
}
tbs_status_t vob_ob_supports_lfs(vobinfo_t *vobh, int *flag) {
    // Level 5 is enough here, so levels 5 to 7 answer yes to this question and no to
    // vob_ob_supports_acls.
    return level_at_least<kObSupportsLfs>(vobh, 5, flag);
}
tbs_status_t vob_ob_get_dbh(vobinfo_t *vobh, int open, int need_trans, db_handle_t **dbh) {
    return vob__fwd<kObGetDbh, map_get_dbh>(vobh, open, need_trans, dbh);
}
tbs_status_t vob_ob_is_mod_master_enabled(vobinfo_t *vobh, int *enabled) {
    return vob__fwd<kObIsModMasterEnabled, ob_is_mod_master_enabled>(vobh, enabled);
}
tbs_status_t vob_ob_get_acl_enforcement(vobinfo_t *vobh, vob_acl_enforced_t *enforced) {
    return vob__fwd<kObGetAclEnforcement, map_get_acl_enforcement>(vobh, enforced);
}
tbs_status_t vob_ob_get_min_client_flevel(vobinfo_t *vobh, int *level) {
    return vob__frame<kObGetMinClientFlevel>(vobh, [&] {
        // Starts at 0 because the store below does not wait for success: after a failure the
        // caller's value is replaced, by 0 unless the operation wrote something.
        int l = 0;
        tbs_status_t st = ob_get_min_client_flevel(vobh, &l);
        *level = l;
        return st;
    });
}
tbs_status_t vob_ob_get_vob_owner_db(vobinfo_t *vobh, credutl_sid_credentials_t *owner) {
    return vob__fwd<kObGetVobOwnerDb, ob_get_vob_owner_db>(vobh, owner);
}
tbs_status_t vob_ob_get_num_mtypes(vobinfo_t *vobh, int *count) {
    return vob__fwd<kObGetNumMtypes, ob_get_num_mtypes>(vobh, count);
}
tbs_status_t vob_ob_is_enforcing_acls(vobinfo_t *vobh, vob_mtype_t mtype, int *enforced) {
    // Asks the access layer about one kind of object, whereas vob_ob_get_acl_enforcement reads the
    // setting through the handle layer.
    return vob__fwd<kObIsEnforcingAcls, acc_check_acls_enforced>(vobh, mtype, enforced);
}
tbs_status_t vob_ob_find_evil_twins(vobinfo_t *vobh, tbs_dbid_t dir_elem, vob_mtype_t mtype,
                                    int any_kind, ob_cursor_t **cursor, int max, int *n,
                                    tbs_dbid_t *elems, tbs_dbid_t *vers1, tbs_dbid_t *vers2,
                                    tbs_dbid_t *objs1, tbs_dbid_t *objs2) {
    // The five output arrays share one type, so a swapped pair would still compile; keep their
    // order the same as in the operation.
    return vob__fwd<kObFindEvilTwins, ob_find_evil_twins>(vobh, dir_elem, mtype, any_kind, cursor,
                                                          max, n, elems, vers1, vers2, objs1, objs2);
}
tbs_status_t vob_ob_check_vob_access(vobinfo_t *vobh, credutl_sid_credentials_t creds, int *ok) {
    return vob__frame<kObCheckVobAccess>(vobh, [&]() -> tbs_status_t {
        // Zeroed first, then filled by the conversion, which may attach storage that has to be
        // released afterwards.
        credutl_whole_credentials_t whole{};
        // A failed conversion becomes TBS_ST_ERROR whatever its own code was, and *ok is not
        // touched, so the caller must look at the status first.
        if (credutl_sid_credentials_to_whole(&creds, &whole) != 0) return TBS_ST_ERROR;
        tbs_status_t st = acc_check_vob_access(vobh, &whole, 1, ok);
        // Released after the check and before the return, whether access was granted, denied or
        // the check failed. The status is held in st for that reason.
        credutl_free_whole_credentials(&whole);
        return st;
    });
}
tbs_status_t vob_ob_check_vob_access_whole(vobinfo_t *vobh, credutl_whole_credentials_t creds,
                                           int *ok) {
    // The credentials are already whole, so there is nothing to convert and nothing is freed here:
    // whatever they refer to stays the caller's. The address passed is that of this call's own
    // by-value copy.
    return vob__frame<kObCheckVobAccessWhole>(vobh, [&] { return acc_check_vob_access(vobh, &creds, 1, ok); });
}
tbs_status_t vob_ob_get_vob_obj_rep_rgy_attr(vobinfo_t *vobh, int *mode) {
    // The return type is spelled out so that the error constant, the plain 0 and the parser's
    // status can leave the same lambda.
    return vob__frame<kObGetVobObjRepRgyAttr>(vobh, [&]() -> tbs_status_t {
        *mode = 0;
        tbs_uuid_t replica{};
        // The replica's uuid is the key for the registry lookup below, so without it the call
        // stops. The original status is replaced by TBS_ST_ERROR.
        if (map_get_replica_uuid(vobh, &replica) != 0) return TBS_ST_ERROR;
        // Starts as an empty string and is a writable array because the parser at the end takes a
        // non-const char pointer. Its length is not passed to the lookup, so 1024 must stay in
        // step with what that operation may write.
        char attrs[1024] = "";
        tbs_status_t st = ob_get_vob_obj_rgy_attrs(&replica, attrs);
        // Having no registry entry is a normal answer and not an error: the call succeeds with the
        // mode still at the 0 stored on entry. This test must come before the general one below.
        if (st == TBS_ST_NOT_FOUND) return 0;
        if (st) {
            vob__trace2("ob_get_vob_obj_rgy_attrs failed: %s\n", tbs_strerror(st));
            return st;
        }
        return vob_ob_get_sync_mode_from_string(attrs, mode);
    });
}
tbs_status_t vob_ob_gen_oid(vobinfo_t *vobh, tbs_oid_t *oid) {
    // The handle serves the frame alone; the operation is given just the place for the new oid.
    return vob__frame<kObGenOid>(vobh, [&] { return ob_gen_oid(oid); });
}
tbs_status_t vob_ob_close_resources(vobinfo_t **vobh) {
    // The argument is the address of a handle, which the operation may change, so the frame is
    // given null and does not depend on a handle that is being closed.
    return vob__frame<kObCloseResources>(nullptr, [&] { return map_db_close_resources(vobh); });
}
tbs_status_t vob_ob_destroy_handle(vobinfo_t **vobh) {
    return vob__frame<kObDestroyHandle>(nullptr, [&] { return map_db_close_vob(vobh); });
}
tbs_status_t vob_ob_all_cache_action(vobinfo_t *vobh, vob_cache_actn_t action, int flag) {
    return vob__frame<kObAllCacheAction>(vobh, [&] {
        tbs_status_t st = map_all_cache_action(vobh, action, flag);
        // The program's view cache is told when the action was for every open VOB and succeeded.
        // An action on one VOB, or a failed one, skips the hook.
        if (!vobh && st == 0) {
            // The hook sees 1 to 7 unchanged and anything else as 0: action 3 arrives as 3, action
            // 9 as 0. A failure here is traced and does not change the result.
            if (tbs_status_t v = vob_ob_view_cache_hook(action >= 1 && action <= 7 ? action : 0))
                vob__trace2("vob_ob_all_cache_action failed to update the view client cache: %d\n", v);
        }
        // Runs for one VOB as well as for all, and even when the cache action above failed. Its
        // own failure is traced too.
        if (tbs_status_t r = rgy_hostname_cache_inval())
            vob__trace2("vob_ob_all_cache_action failed to update the registry cache: %d\n", r);
        // Callers get the status of map_all_cache_action; failures of the two follow-up steps show
        // in the trace alone.
        return st;
    });
}
tbs_status_t vob_ob_fstat_cache_action(vobinfo_t *vobh, vob_cache_actn_t action) {
    return vob__fwd<kObFstatCacheAction, map_fstat_cache_action>(vobh, action);
}
tbs_status_t vob_ob_enable_idle_timeout(vobinfo_t *vobh, int on) {
    return vob__frame<kObEnableIdleTimeout>(vobh, [&] {
        // This operation's result is not used, so the call reports 0 whatever happens inside it.
        map_db_enable_idle_timeout(vobh, on);
        return tbs_status_t(0);
    });
}
tbs_status_t vob_ob_get_vob_owner_sid(vobinfo_t *vobh, credutl_sid_credentials_t **owner) {
    return vob__fwd<kObGetVobOwnerSid, map_get_vob_owner>(vobh, owner);
}
tbs_status_t vob_ob_get_vob_owner(vobinfo_t *vobh, credutl_credentials_t **owner) {
    return vob__fwd<kObGetVobOwner, map_get_vob_owner_compat>(vobh, owner);
}
int vob_ob_is_privileged_closed(const char *host, const char *path, const tbs_uuid_t *replica_uuid) {
    return vob__frame<kObIsPrivilegedClosed>(nullptr, [&] {
        int yes = 0;
        // Groups as (status is 0 and yes) ? 1 : 0. A failed query therefore reads as "not
        // privileged", and a nonzero yes such as 7 is reduced to 1.
        return map_is_privileged_closed(host, path, replica_uuid, &yes) == 0 && yes ? 1 : 0;
    });
}
int vob_ob_remote_privileged_allowed(vobinfo_t *vobh) {
    // Like the two calls after it, this returns the operation's int as the answer, with no
    // separate status to tell a failure from a result.
    return vob__fwd<kObRemotePrivilegedAllowed, ob_remote_privileged_allowed>(vobh);
}
int vob_ob_atomic_checkin_enabled(vobinfo_t *vobh) {
    return vob__fwd<kObAtomicCheckinEnabled, ob_atomic_checkin_enabled>(vobh);
}
int vob_ob_srfm_enabled(vobinfo_t *vobh) {
    return vob__fwd<kObSrfmEnabled, ob_srfm_enabled>(vobh);
}
