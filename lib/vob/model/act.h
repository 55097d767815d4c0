// Activities of the process model (kind 28, trace name "vob/act",
// messages "vob/act"): records by field mask, state and its type, process
// definition, isolation, the activity tree, expected deletions, process
// variables; role maps and whether a user holds a role; timelines, change
// sets, modification lists, the filter, set-work checks, view-name
// templates, tasks and work.  Everything only reads.
//
// Memory areas: area 1 (the heap) hands over the database's own record or
// list, released with the matching free; any other area gets a copy
// (1062 when a copy cannot be allocated) and the database's is released
// at once.  Kind checks run only while "vob/act" traces at level 1.
//
// Walks up the tree (inherited roles, set-work) and the subtree walk of
// expected deletions stop at an activity met twice or 1000 levels deep:
// "Unexpected error." and 1001, so corrupt parent links cannot hang a
// caller.  The subtree walk keeps its own stack, not the call stack.
// An empty assigned-user list means nobody is assigned (set-work refuses
// it with message 60).  Change stamps compare on their low 32 bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "lib/tbs/tbs_procdef_xdr.h"
#include "lib/vob/handle/ob_frame.h"
#include "lib/vob/model/ob_views.h"

// ---- records, state, definition, tree, process variables ----
tbs_status_t act_get_info(vobinfo_t *vobh, tbs_dbid_t act, vob_act_fetch_t mask, stg_area_t *area,
                          vob_activity_info_t *info, time_t *stamp, uint32_t *mod_count);
tbs_status_t act_free_info(vobinfo_t *vobh, vob_activity_info_t *info);
tbs_status_t act_get_state(vobinfo_t *vobh, tbs_dbid_t act, tbs_dbid_t *state);
tbs_status_t act_get_sttype_wkobj(vobinfo_t *vobh, tbs_dbid_t act, vob_wkobj_t *number);
tbs_status_t act_get_procdef(vobinfo_t *vobh, tbs_dbid_t act, vob_procdef_rec_t **def);
tbs_status_t act_free_procdef(vobinfo_t *vobh, vob_procdef_rec_t *def);
tbs_status_t act_get_isolated(vobinfo_t *vobh, tbs_dbid_t act, int *isolated);
// 0 for a root activity.
tbs_status_t act_get_parent(vobinfo_t *vobh, tbs_dbid_t act, tbs_dbid_t *parent);
tbs_status_t act_next_child_activities(vobinfo_t *vobh, tbs_dbid_t act, ob_cursor_t **cursor,
                                       int max, tbs_dbid_t *children, int *n);
// a == b answers 1 at once.
tbs_status_t act_is_ancestor(vobinfo_t *vobh, tbs_dbid_t a, tbs_dbid_t b, int *is_anc);
// The activity, then its descendants in depth-first pre-order; without
// the recursive flag an activity with a child is message 41 and 1001.
tbs_status_t act_get_expected_deletions(vobinfo_t *vobh, tbs_dbid_t act, int recursive,
                                        stg_area_t *area, tbs_dbid_t **acts, int *n);
// 1002 and a null text for a missing variable; an object-valued one reads
// as the object's selector.
tbs_status_t act_get_process_var(vobinfo_t *vobh, tbs_dbid_t act, const char *name,
                                 stg_area_t *area, char **value);
tbs_status_t act_free_process_var(vobinfo_t *vobh, char *value);
tbs_status_t act_next_process_var(vobinfo_t *vobh, tbs_dbid_t act, ob_cursor_t **cursor,
                                  stg_area_t *area, char **name, char **value);
tbs_status_t act_free_next_process_var(vobinfo_t *vobh, char *name, char *value);
// 0 equal; 1087 different, or null expected for one that exists, or a
// text expected for a missing one; 1002 missing with null expected.
tbs_status_t act_test_process_var(vobinfo_t *vobh, tbs_dbid_t act, const char *name,
                                  const char *expected);

// ---- role maps and user roles ----
// 1002 with a null list and count 0 when the activity maps no such role.
tbs_status_t act_get_role_map(vobinfo_t *vobh, tbs_dbid_t act, tbs_dbid_t role, stg_area_t *area,
                              tbs_dbid_t **list, int32_t *n);
tbs_status_t act_free_role_map(vobinfo_t *vobh, tbs_dbid_t *list, int32_t n);
tbs_status_t act_get_role_map_users(vobinfo_t *vobh, tbs_dbid_t act, tbs_dbid_t role,
                                    stg_area_t *area, tbs_dbid_t **list, int32_t *n);
tbs_status_t act_free_role_map_users(vobinfo_t *vobh, tbs_dbid_t *list, int32_t n);
tbs_status_t act_has_role_map(vobinfo_t *vobh, tbs_dbid_t act, tbs_dbid_t role, int *has);
// At most min(max, 512) roles a call.
tbs_status_t act_next_mapped_roles(vobinfo_t *vobh, tbs_dbid_t act, ob_cursor_t **cursor, int max,
                                   tbs_dbid_t *roles, int *n);
// Each role mapped on the activity or an ancestor once, beside the nearest
// activity that maps it.
tbs_status_t act_get_inh_mapped_roles(vobinfo_t *vobh, tbs_dbid_t act, stg_area_t *area,
                                      tbs_dbid_t **acts, tbs_dbid_t **roles, int *n);
tbs_status_t act_free_inh_mapped_roles(vobinfo_t *vobh, tbs_dbid_t *acts, tbs_dbid_t *roles, int n);
// 0 whatever the flag; quiet suppresses messages 5 and 6.
tbs_status_t act_user_has_role(vobinfo_t *vobh, tbs_dbid_t act, tbs_dbid_t user, tbs_dbid_t role,
                               int quiet, int *has);

// ---- timelines, change sets, filter, set-work, templates, tasks, work ----
tbs_status_t act_get_timeline(vobinfo_t *vobh, tbs_dbid_t act, stg_area_t *area,
                              vob_timeline_t **entries, uint32_t *n);
tbs_status_t act_free_timeline(vobinfo_t *vobh, vob_timeline_t *entries, uint32_t n);
tbs_status_t act_get_cset_list(vobinfo_t *vobh, tbs_dbid_t act, stg_area_t *area,
                               vob_timeline_t **entries, uint32_t *n);
tbs_status_t act_free_cset_list(vobinfo_t *vobh, vob_timeline_t *entries, uint32_t n);
// One pair {activity, change-set modification count}.
struct act_cset_mod_t {
    tbs_dbid_t act;
    uint32_t count;
};
// The activity's pair, then one per direct child in database order.
tbs_status_t act_get_cset_mod_list(vobinfo_t *vobh, tbs_dbid_t act, stg_area_t *area,
                                   act_cset_mod_t **list, int *n);
tbs_status_t act_free_cset_mod_list(vobinfo_t *vobh, act_cset_mod_t *list);
// Criteria of 0 are not tested; every one 0 reads no record.
tbs_status_t act_filter(vobinfo_t *vobh, tbs_dbid_t act, time_t time, tbs_dbid_t act_type,
                        tbs_dbid_t state_type, tbs_dbid_t state, tbs_dbid_t role, tbs_dbid_t user,
                        int *match);
tbs_status_t act_validate_setwork(vobinfo_t *vobh, tbs_dbid_t act, tbs_dbid_t user);
// The first "%USER%" replaced by the user's name.
tbs_status_t act_expand_view_str(vobinfo_t *vobh, const char *templ, tbs_dbid_t user, size_t size,
                                 char *buf);
tbs_status_t act_get_tasks(vobinfo_t *vobh, tbs_dbid_t act, ob_cursor_t **cursor, int max,
                           vob_task_info_t *tasks, int *n);
tbs_status_t act_free_tasks(vobinfo_t *vobh, int count, vob_task_info_t *tasks);
// Below feature level 7: no objects and a null cursor.
tbs_status_t act_task_get_acts(vobinfo_t *vobh, const char *task, const tbs_dbid_t *task_dbid,
                               ob_cursor_t **cursor, int max, tbs_dbid_t *objs, int *n);
tbs_status_t act_next_work(vobinfo_t *vobh, tbs_dbid_t act, ob_cursor_t **cursor, int max,
                           ob_work_item_t *work, int *n);
