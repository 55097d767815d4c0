// VOB-wide object and event scans: objects of a kind (visible ones too),
// policies and rolemaps of a principal, activities, the event history,
// locked objects, arrows and evil twins.
//
// Activity scans: filter points at OB_ACT_FILTER_WORDS words, each 0 when
// unused, passed to the database's filtered walk in this order:
//   OB_ACT_DOWNWARD   non-zero: newest first (dtsm order only)
//   OB_ACT_START      the stamp the walk starts after (dtsm order only)
//   OB_ACT_STATE_TYPE OB_ACT_USER (an assigned user) OB_ACT_STATE OB_ACT_ROLE
//   OB_ACT_WORK       non-zero: only activities with work entries
// The activity type is the walk's type filter and the example activity its
// ancestor filter (the example and the activities below it); with an
// example and no type the example's type is the type.  ob_next_activities'
// own user keeps, in place and in order, only the activities whose
// assigned users are exactly well-known object 41 and whose role (none:
// dropped) that user holds; the count is of those kept.
#pragma once

#include "lib/db/api/db2_event_batch.h"
#include "lib/vob/handle/ob_frame.h"

tbs_status_t ob_next_objs(vobinfo_t *vobh, vob_mtype_t mtype, ob_cursor_t **cursor, int max,
                          tbs_dbid_t *dbids, int *n);
tbs_status_t ob_next_objs_visible(vobinfo_t *vobh, vob_mtype_t mtype, ob_cursor_t **cursor,
                                  int max, tbs_dbid_t *dbids, int *n);
// mtype 43 or 44.
tbs_status_t ob_next_acl_objs_prin_visible(vobinfo_t *vobh, vob_mtype_t mtype,
                                           const char *principal, stg_area_t *area,
                                           tbs_dbid_t **dbids, int *n);
tbs_status_t ob_free_acl_objs_prin(vobinfo_t *vobh, tbs_dbid_t *dbids);
enum : int {
    OB_ACT_DOWNWARD,
    OB_ACT_START,
    OB_ACT_STATE_TYPE,
    OB_ACT_USER,
    OB_ACT_STATE,
    OB_ACT_ROLE,
    OB_ACT_WORK,
    OB_ACT_FILTER_WORDS
};
tbs_status_t ob_next_activities_by_dtsm(vobinfo_t *vobh, const uint32_t *filter,
                                        tbs_dbid_t actype, tbs_dbid_t example,
                                        ob_cursor_t **cursor, int max, tbs_dbid_t *activities,
                                        int *n);
// user 0: any.
tbs_status_t ob_next_activities(vobinfo_t *vobh, const uint32_t *filter, tbs_dbid_t actype,
                                tbs_dbid_t example, tbs_dbid_t user, ob_cursor_t **cursor,
                                int max, tbs_dbid_t *activities, int *n);
tbs_status_t ob_next_long_events(vobinfo_t *vobh, ob_cursor_t **cursor, int max,
                                 vob_event_long_info_t *events, int *n);
tbs_status_t ob_next_locked_objs(vobinfo_t *vobh, ob_cursor_t **cursor, int max,
                                 tbs_dbid_t *dbids, int *n);
tbs_status_t ob_next_hlinks_of_any_hltype(vobinfo_t *vobh, ob_cursor_t **cursor, int max,
                                          tbs_dbid_t *arrows, int *n);
tbs_status_t ob_what_changed(vobinfo_t *vobh, db_event_order_key_t key, int max,
                             vob_event_long_info_t *events, int *n);
// Each pair: its directory element, the versions holding the two entries
// and their objects.
tbs_status_t ob_find_evil_twins(vobinfo_t *vobh, tbs_dbid_t dir_elem, vob_mtype_t mtype,
                                int any_kind, ob_cursor_t **cursor, int max, int *n,
                                tbs_dbid_t *elems, tbs_dbid_t *vers1, tbs_dbid_t *vers2,
                                tbs_dbid_t *objs1, tbs_dbid_t *objs2);
