// The exported element calls.
#include "lib/vob/query/brpath.h"
#include "lib/vob/model/elem.h"
#include "lib/vob/model/obj_ident.h"
#include "lib/vob/query/query_eval.h"
#include "lib/vob/api/vob_api.h"
#include "lib/vob/api/vob_calls.h"

// Exposes element lookups, label and checkout paging, and queries as calls that take a vob handle
// and an element id. Most wrappers hand their arguments unchanged to a model function through
// vob__fwd. Those that must adapt an argument, reject a value or supply a constant do so in a
// lambda given to vob__frame, under that call's own id.
tbs_status_t vob_elem_get_main_branch(vobinfo_t *vobh, tbs_dbid_t elem, tbs_dbid_t *branch) {
    return vob__fwd<kElemGetMainBranch, elem_get_main_branch>(vobh, elem, branch);
}
tbs_status_t vob_elem_get_branch(vobinfo_t *vobh, tbs_dbid_t elem, const char *pname,
                                 tbs_dbid_t *branch) {
    return vob__fwd<kElemGetBranch, elem_get_branch>(vobh, elem, pname, branch);
}
tbs_status_t vob_elem_get_ckout_branch(vobinfo_t *vobh, tbs_dbid_t elem, const char *text1,
                                       const char *text2, const tbs_uuid_t *view, int flag,
                                       tbs_dbid_t *branch) {
    // text1 and text2 share a type, so swapping them would still compile; their order here has to
    // match elem_get_ckout_branch.
    return vob__fwd<kElemGetCkoutBranch, elem_get_ckout_branch>(vobh, elem, text1, text2, view, flag,
                                                                branch);
}
tbs_status_t vob_elem_get_ckout(vobinfo_t *vobh, tbs_dbid_t elem, const tbs_uuid_t *view,
                                vob_ckout_info_t *ckout) {
    return vob__fwd<kElemGetCkout, elem_get_ckout>(vobh, elem, view, ckout);
}
tbs_status_t vob_elem_get_label_ver(vobinfo_t *vobh, tbs_dbid_t elem, tbs_dbid_t lbtype,
                                    tbs_dbid_t *version) {
    return vob__fwd<kElemGetLabelVer, elem_get_label_ver>(vobh, elem, lbtype, version);
}
tbs_status_t vob_elem_get_pool(vobinfo_t *vobh, tbs_dbid_t elem, int index, tbs_dbid_t *pool) {
    return vob__fwd<kElemGetPool, elem_get_pool>(vobh, elem, index, pool);
}
tbs_status_t vob_elem_idstr_to_version(vobinfo_t *vobh, tbs_dbid_t elem, const char *idstr,
                                       tbs_dbid_t *version) {
    return vob__fwd<kElemIdstrToVersion, elem_idstr_to_version>(vobh, elem, idstr, version);
}
tbs_status_t vob_elem_idstr_time_to_version(vobinfo_t *vobh, tbs_dbid_t elem, const char *idstr,
                                            const tbs_timeval_t *time, tbs_dbid_t *version,
                                            tbs_boolean_t *newer) {
    // The lambda captures by reference, so it has to run before this wrapper returns, while the
    // parameters still exist.
    return vob__frame<kElemIdstrTimeToVersion>(vobh, [&] {
        // Only tv_sec is read, so a time of 100 seconds plus a fraction goes down as 100. The 0
        // for a null time merely initializes the variable and is never passed on.
        const time_t seconds = time ? time_t(time->tv_sec) : 0;
        // A null time stays a null pointer, which keeps "no time given" distinct from a real time
        // of 0. The address of seconds is good only during this call, as the variable ends with
        // the lambda.
        return elem_idstr_time_to_version(vobh, elem, idstr, time ? &seconds : nullptr, version, newer);
    });
}
tbs_status_t vob_elem_next_ckouts(vobinfo_t *vobh, tbs_dbid_t elem, ob_cursor_t **cursor, int max,
                                  vob_ckout_info_t *ckouts, int *n) {
    // The address of the caller's cursor goes down, not a copy, so a position stored there is
    // still in the caller's hands for the next call.
    return vob__fwd<kElemNextCkouts, elem_next_ckouts>(vobh, elem, cursor, max, ckouts, n);
}
tbs_status_t vob_elem_next_long_events(vobinfo_t *vobh, tbs_dbid_t elem, ob_cursor_t **cursor,
                                       int max, vob_event_long_info_t *events, int *n) {
    return vob__fwd<kElemNextLongEvents, elem_next_long_events>(vobh, elem, cursor, max, events, n);
}
tbs_status_t vob_elem_next_label_vers(vobinfo_t *vobh, tbs_dbid_t elem, ob_cursor_t **cursor,
                                      int max, tbs_dbid_t *versions, tbs_dbid_t *lbtypes, int *n) {
    // versions and lbtypes are both tbs_dbid_t arrays, so the compiler would not notice if they
    // were exchanged.
    return vob__fwd<kElemNextLabelVers, elem_next_label_vers>(vobh, elem, cursor, max, versions,
                                                              lbtypes, n);
}
tbs_status_t vob_elem_is_text_file(vobinfo_t *vobh, tbs_dbid_t elem, tbs_boolean_t *answer) {
    return vob__fwd<kElemIsTextFile, elem_is_text_file>(vobh, elem, answer);
}
tbs_status_t vob_elem_eval_query(vobinfo_t *vobh, tbs_dbid_t elem, tbs_dbid_t obj, const char *query,
                                 int qkind, int max, int area, tbs_dbid_t **objs, int *n) {
    // The stated return type converts both returns to tbs_status_t; without it, deduction would
    // need the two expressions to have exactly the same type.
    return vob__frame<kElemEvalQuery>(vobh, [&]() -> tbs_status_t {
        // An int names no area but the heap.
        if (area != 1) {
            // Outputs are cleared before the error return, so a caller that ignores the status
            // sees a null list and a count of 0. Either pointer may be null on this path. With
            // area 0 or 2, for example, the query is never evaluated.
            if (objs) *objs = nullptr;
            if (n) *n = 0;
            return TBS_ST_INVALID_ARGUMENT;
        }
        // Only area 1 gets here, and it is replaced by STG_AREA_HEAP because the int itself cannot
        // serve as the area argument.
        return elem_eval_query(vobh, elem, obj, query, qkind, max, STG_AREA_HEAP, objs, n);
    });
}
tbs_status_t vob_elem_is_sync_locked(vobinfo_t *vobh, tbs_dbid_t elem, int *answer) {
    // Answered by the general object flag reader with the single-bit mask 0x80000 (1 << 19), not
    // by an element function; answer is an int pointer, unlike the tbs_boolean_t used by the other
    // yes/no calls here.
    return vob__frame<kElemIsSyncLocked>(vobh, [&] { return obj_get_flag(vobh, elem, 0x80000, answer); });
}
tbs_status_t vob_elem_get_crde(vobinfo_t *vobh, tbs_dbid_t elem, tbs_dbid_t *crde) {
    return vob__fwd<kElemGetCrde, elem_get_crde>(vobh, elem, crde);
}
tbs_status_t vob_elem_has_large_versions(vobinfo_t *vobh, tbs_dbid_t elem, tbs_boolean_t *answer) {
    return vob__fwd<kElemHasLargeVersions, elem_has_large_versions>(vobh, elem, answer);
}
tbs_status_t vob_elem_get_vers_with_tasks(vobinfo_t *vobh, tbs_dbid_t elem, ob_cursor_t **cursor,
                                          int max, tbs_dbid_t *versions, int *n) {
    return vob__fwd<kElemGetVersWithTasks, elem_get_vers_with_tasks>(vobh, elem, cursor, max,
                                                                     versions, n);
}
