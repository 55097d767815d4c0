// The object library's exported object-kind calls, one row each in
// vob_api_rows.h: branches (vob_branch.cpp), elements (vob_elem.cpp),
// derived-object references (vob_do_ref_w.cpp), hyperlink
// texts (vob_hlink.cpp), rolemap records (vob_rolemap.cpp), versions
// (vob_ver.cpp), version maps (vob_vermap.cpp), work lists (vob_work.cpp),
// objects (vob_obj.cpp), types (vob_type.cpp), directories (vob_nsdir.cpp),
// symbolic links (vob_slink.cpp), name tables (vob_utl.cpp), storage pools
// (vob_pool.cpp).
#pragma once

#include "lib/vob/model/branch.h"
#include "lib/vob/model/elem.h"
#include "lib/vob/model/hlink.h"
#include "lib/vob/handle/ob_frame.h"
#include "lib/vob/model/obj_master.h"
#include "lib/vob/access/rolemap.h"
#include "lib/vob/model/ver_ckout.h"
#include "lib/vob/handle/vobinfo.h"

// ---- branches ----
tbs_status_t vob_branch_get_pname(vobinfo_t *vobh, tbs_dbid_t branch, size_t size, char *buf);
tbs_status_t vob_branch_get_elem(vobinfo_t *vobh, tbs_dbid_t branch, tbs_dbid_t *elem);
tbs_status_t vob_branch_get_elems_crdes(vobinfo_t *vobh, int flag, int count,
                                        const tbs_dbid_t *branches, tbs_dbid_t *elems,
                                        tbs_dbid_t *crdes);
tbs_status_t vob_branch_get_pred_ver(vobinfo_t *vobh, tbs_dbid_t branch, tbs_dbid_t *version);
tbs_status_t vob_branch_get_parent_branch(vobinfo_t *vobh, tbs_dbid_t branch, tbs_dbid_t *parent);
// 1002 when there is none.
tbs_status_t vob_branch_get_sub_branch(vobinfo_t *vobh, tbs_dbid_t branch, tbs_dbid_t brtype,
                                       tbs_dbid_t *sub);
// 1002 when there is none.
tbs_status_t vob_branch_get_ver(vobinfo_t *vobh, tbs_dbid_t branch, vob_ver_num_t number,
                                tbs_dbid_t *version);
tbs_status_t vob_branch_get_latest_ver(vobinfo_t *vobh, tbs_dbid_t branch, tbs_dbid_t *version);
tbs_status_t vob_branch_get_ckout_ver(vobinfo_t *vobh, tbs_dbid_t branch, const tbs_uuid_t *view,
                                      tbs_dbid_t *version);
tbs_status_t vob_branch_get_label_ver(vobinfo_t *vobh, tbs_dbid_t branch, tbs_dbid_t lbtype,
                                      tbs_dbid_t *version);
tbs_status_t vob_branch_next_sub_branches(vobinfo_t *vobh, tbs_dbid_t branch, ob_cursor_t **cursor,
                                          int max, tbs_dbid_t *branches, int *n);
tbs_status_t vob_branch_next_vers(vobinfo_t *vobh, tbs_dbid_t branch, ob_cursor_t **cursor, int max,
                                  tbs_dbid_t *versions, int *n);
// The number is 0 after a failure.
tbs_status_t vob_branch_get_next_ver_num(vobinfo_t *vobh, tbs_dbid_t branch, vob_ver_num_t *number);

// ---- elements ----
tbs_status_t vob_elem_get_main_branch(vobinfo_t *vobh, tbs_dbid_t elem, tbs_dbid_t *branch);
tbs_status_t vob_elem_get_branch(vobinfo_t *vobh, tbs_dbid_t elem, const char *pname,
                                 tbs_dbid_t *branch);
// 1002 when there is none.
tbs_status_t vob_elem_get_ckout_branch(vobinfo_t *vobh, tbs_dbid_t elem, const char *text1,
                                       const char *text2, const tbs_uuid_t *view, int flag,
                                       tbs_dbid_t *branch);
tbs_status_t vob_elem_get_ckout(vobinfo_t *vobh, tbs_dbid_t elem, const tbs_uuid_t *view,
                                vob_ckout_info_t *ckout);
tbs_status_t vob_elem_get_label_ver(vobinfo_t *vobh, tbs_dbid_t elem, tbs_dbid_t lbtype,
                                    tbs_dbid_t *version);
// Indexes from 0; past the pool list: 0 and pool 0.
tbs_status_t vob_elem_get_pool(vobinfo_t *vobh, tbs_dbid_t elem, int index, tbs_dbid_t *pool);
tbs_status_t vob_elem_idstr_to_version(vobinfo_t *vobh, tbs_dbid_t elem, const char *idstr,
                                       tbs_dbid_t *version);
// time: null for none; only its seconds count.
tbs_status_t vob_elem_idstr_time_to_version(vobinfo_t *vobh, tbs_dbid_t elem, const char *idstr,
                                            const tbs_timeval_t *time, tbs_dbid_t *version,
                                            tbs_boolean_t *newer);
tbs_status_t vob_elem_next_ckouts(vobinfo_t *vobh, tbs_dbid_t elem, ob_cursor_t **cursor, int max,
                                  vob_ckout_info_t *ckouts, int *n);
tbs_status_t vob_elem_next_long_events(vobinfo_t *vobh, tbs_dbid_t elem, ob_cursor_t **cursor,
                                       int max, vob_event_long_info_t *events, int *n);
tbs_status_t vob_elem_next_label_vers(vobinfo_t *vobh, tbs_dbid_t elem, ob_cursor_t **cursor,
                                      int max, tbs_dbid_t *versions, tbs_dbid_t *lbtypes, int *n);
tbs_status_t vob_elem_is_text_file(vobinfo_t *vobh, tbs_dbid_t elem, tbs_boolean_t *answer);
// The objects of the element (obj: 0, a branch or a version) that the query
// selects for its kind (1 the element, 2 branches, 3 versions, 4 one
// version): at most max (-1 all) in an array allocated in the result area
// (1: the heap, freed with stg_free; null and 0 when none).
tbs_status_t vob_elem_eval_query(vobinfo_t *vobh, tbs_dbid_t elem, tbs_dbid_t obj, const char *query,
                                 int qkind, int max, int area, tbs_dbid_t **objs, int *n);
// Whether the element's object flag 0x80000 is set.
tbs_status_t vob_elem_is_sync_locked(vobinfo_t *vobh, tbs_dbid_t elem, int *answer);
tbs_status_t vob_elem_get_crde(vobinfo_t *vobh, tbs_dbid_t elem, tbs_dbid_t *crde);
tbs_status_t vob_elem_has_large_versions(vobinfo_t *vobh, tbs_dbid_t elem, tbs_boolean_t *answer);
tbs_status_t vob_elem_get_vers_with_tasks(vobinfo_t *vobh, tbs_dbid_t elem, ob_cursor_t **cursor,
                                          int max, tbs_dbid_t *versions, int *n);

// ---- derived-object references ----
// change 0 does nothing (no transaction).
tbs_status_t vob_do_oid_update_ref(vobinfo_t *vobh, const tbs_oid_t *dobj, const tbs_uuid_t *view,
                                   int change);
tbs_status_t vob_do_oid_update_ref_batch(vobinfo_t *vobh, const tbs_oid_t *dobjs,
                                         const tbs_uuid_t *view, const int32_t *changes, int count);
tbs_status_t vob_do_lc_next_view_link_counts(vobinfo_t *vobh, const tbs_uuid_t *view,
                                             ob_cursor_t **cursor, int max, tbs_oid_t *dobjs,
                                             int32_t *counts, int *n);

// ---- hyperlinks (no VOB handle) ----
tbs_status_t vob_hlink_fmt_info(const vob_hlink_info_t *info, const char *from_text,
                                const char *to_text, stg_area_t *area, char **out);

tbs_status_t vob_hlink_fmt_single_ended_info(const vob_hlink_info_t *info, int show_from,
                                             const char *name, stg_area_t *area, char **out);

// ---- rolemaps (no VOB handle) ----
tbs_status_t vob_rolemap_free_info(vob_rolemap_info_t *info);
int vob_rolemap_effective_acl_free_info(vob_eacl_info_t *info);

// ---- versions ----
tbs_status_t vob_ver_get_elem(vobinfo_t *vobh, tbs_dbid_t version, tbs_dbid_t *elem);
tbs_status_t vob_ver_get_elems(vobinfo_t *vobh, int count, const tbs_dbid_t *versions,
                               tbs_dbid_t *elems);
tbs_status_t vob_ver_get_elems_crdes(vobinfo_t *vobh, int count, const tbs_dbid_t *versions,
                                     tbs_dbid_t *elems, tbs_dbid_t *crdes);
tbs_status_t vob_ver_get_branch(vobinfo_t *vobh, tbs_dbid_t version, tbs_dbid_t *branch);
tbs_status_t vob_ver_get_branch_types(vobinfo_t *vobh, int count, const tbs_dbid_t *versions,
                                      tbs_dbid_t *brtypes);
// 1002 and 0 for a checked-out version; the number is 0 after a failure.
tbs_status_t vob_ver_get_ver_num(vobinfo_t *vobh, tbs_dbid_t version, vob_ver_num_t *number);
tbs_status_t vob_ver_get_details(vobinfo_t *vobh, int count, const tbs_dbid_t *versions,
                                 tbs_dbid_t *elems, tbs_dbid_t *branches, vob_ver_num_t *numbers);
tbs_status_t vob_ver_get_idstr(vobinfo_t *vobh, tbs_dbid_t version, size_t size, char *buf);
// elem 0: looked up; 1002 when the version has no container.
tbs_status_t vob_ver_get_source_pname(vobinfo_t *vobh, tbs_dbid_t version, tbs_dbid_t elem,
                                      tbs_boolean_t local_form, size_t size, char *buf);
tbs_status_t vob_ver_get_data(vobinfo_t *vobh, tbs_dbid_t version, int option, size_t size,
                              char *buf);
tbs_status_t vob_ver_get_data_text_mode(vobinfo_t *vobh, tbs_dbid_t version, int option,
                                        const tbs_text_mode_t *mode, size_t size, char *buf);
// A null oid or element 0: looked up.
tbs_status_t vob_ver_get_data_pname(vobinfo_t *vobh, tbs_dbid_t version, const tbs_oid_t *oid,
                                    tbs_dbid_t elem, tbs_boolean_t local_form, size_t size,
                                    char *buf);
// output goes to the element type manager's annotate operation.
tbs_status_t vob_ver_get_annotated_data(vobinfo_t *vobh, tbs_dbid_t version, int option,
                                        void *output);
tbs_status_t vob_ver_construct_cltxt_prep_suf(vobinfo_t *vobh, tbs_dbid_t version,
                                              const tbs_oid_t *oid, tbs_dbid_t elem,
                                              tbs_boolean_t local_form, const char *suffix,
                                              size_t size, char *buf, vob_cltxt_info_t *ctx);
tbs_status_t vob_ver_construct_cltxt_pname(vobinfo_t *vobh, tbs_dbid_t version,
                                           const tbs_oid_t *oid, tbs_dbid_t elem,
                                           tbs_text_mode_t mode, size_t size, char *buf,
                                           tbs_boolean_t *exists);
tbs_status_t vob_ver_construct_cltxt_cleanup(vobinfo_t *vobh, vob_cltxt_info_t *ctx, size_t size,
                                             char *buf);
tbs_status_t vob_ver_get_ckout_info(vobinfo_t *vobh, tbs_dbid_t version, vob_ckout_info_t *info);
tbs_status_t vob_ver_get_pred_ver(vobinfo_t *vobh, tbs_dbid_t version, tbs_dbid_t *pred);
tbs_status_t vob_ver_has_label(vobinfo_t *vobh, tbs_dbid_t version, tbs_dbid_t lbtype, int *has);
// 1002 when there is none.
tbs_status_t vob_ver_find_merge(vobinfo_t *vobh, tbs_dbid_t version, tbs_dbid_t other,
                                tbs_dbid_t *hlink);
tbs_status_t vob_ver_next_sub_branches(vobinfo_t *vobh, tbs_dbid_t version, ob_cursor_t **cursor,
                                       int max, tbs_dbid_t *branches, int *n);
tbs_status_t vob_ver_next_labels(vobinfo_t *vobh, tbs_dbid_t version, ob_cursor_t **cursor, int max,
                                 tbs_dbid_t *lbtypes, int *n);
tbs_status_t vob_ver_next_inh_hlinks(vobinfo_t *vobh, tbs_dbid_t ancestor, tbs_dbid_t version,
                                     tbs_dbid_t hltype, int flag, ob_cursor_t **cursor, int max,
                                     vob_inh_hlink_t *hlinks, int *n);
tbs_status_t vob_ver_is_checked_out(vobinfo_t *vobh, tbs_dbid_t version, int *answer);
// flags: 0x1 hyperlinks, 0x2 labels, 0x4 sub-branches, 0x8 attributes,
// 0x10 tasks (feature level 7 on); found: the asked kinds present.
tbs_status_t vob_ver_is_interesting(vobinfo_t *vobh, tbs_dbid_t version, int flags, int *found);
tbs_status_t vob_ver_ckout_get_master(vobinfo_t *vobh, const vob_ckout_info_t *info,
                                      tbs_dbid_t *replica);
// The largest max vob_ver_get_tasks takes (above: 1072 before allocating).
inline constexpr int VOB_VER_TASKS_MAX = 64 * 1024;
// The version's tasks as names (stg_strdup copies; vob_ver_free_tasks);
// its scratch array unobtainable: 1062.
tbs_status_t vob_ver_get_tasks(vobinfo_t *vobh, tbs_dbid_t version, ob_cursor_t **cursor, int max,
                               char **names, int *n);
// Frees count names, not the array.
void vob_ver_free_tasks(int count, char **names);
tbs_status_t vob_ver_task_get_vers(vobinfo_t *vobh, tbs_dbid_t task, ob_cursor_t **cursor, int max,
                                   tbs_dbid_t *versions, int *n);

// ---- version maps ----
// 1002 when neither the map's label nor its base's is on the element.
tbs_status_t vob_vermap_lookup_ver(vobinfo_t *vobh, tbs_dbid_t vermap, tbs_dbid_t elem,
                                   tbs_dbid_t *version);
// The map's base label type (its supertype); 0 when none.
tbs_status_t vob_vermap_get_info(vobinfo_t *vobh, tbs_dbid_t vermap, tbs_dbid_t *base);

// ---- work lists ----
tbs_status_t vob_work_view_has_work(vobinfo_t *vobh, const tbs_uuid_t *view, tbs_boolean_t *has);

// ---- objects: identity, kind, status, lock, mastership, permission ----
// answer 1 when the database knows the dbid, else 0 (status 0).
tbs_status_t vob_obj_exists(vobinfo_t *vobh, tbs_dbid_t obj, int *answer);
// 1002 for an unknown oid.
tbs_status_t vob_obj_oid_to_dbid(vobinfo_t *vobh, const tbs_oid_t *oid, tbs_dbid_t *dbid);
tbs_status_t vob_obj_oids_to_dbids(vobinfo_t *vobh, const tbs_oid_t *oids, int count,
                                   tbs_dbid_t *dbids);
tbs_status_t vob_obj_get_oid(vobinfo_t *vobh, tbs_dbid_t obj, tbs_oid_t *oid);
tbs_status_t vob_obj_get_name(vobinfo_t *vobh, tbs_dbid_t obj, size_t size, char *buf);
tbs_status_t vob_obj_get_name_ext(vobinfo_t *vobh, tbs_dbid_t obj, size_t size, char *buf);
// Names copied into area; a null dbid gives a null name.
tbs_status_t vob_obj_get_name_exts(vobinfo_t *vobh, const tbs_dbid_t *objs, int count,
                                   stg_area_t *area, char **names);
// 1002 when there is none.
tbs_status_t vob_obj_resolve(vobinfo_t *vobh, vob_mtype_t kind, const char *name, tbs_dbid_t *dbid);
tbs_status_t vob_obj_get_mtype(vobinfo_t *vobh, tbs_dbid_t obj, vob_mtype_t *kind);
tbs_status_t vob_obj_get_mtypes(vobinfo_t *vobh, const tbs_dbid_t *objs, int count,
                                vob_mtype_t *kinds);
tbs_status_t vob_obj_get_type(vobinfo_t *vobh, tbs_dbid_t obj, tbs_dbid_t *type);
tbs_status_t vob_obj_find_wkobj(vobinfo_t *vobh, tbs_dbid_t obj, vob_wkobj_t *number);
tbs_status_t vob_obj_is_predefined(vobinfo_t *vobh, tbs_dbid_t obj, int *answer);
tbs_status_t vob_obj_is_file(vobinfo_t *vobh, tbs_dbid_t obj, int *answer);
tbs_status_t vob_obj_is_dir(vobinfo_t *vobh, tbs_dbid_t obj, int *answer);
tbs_status_t vob_obj_is_slink(vobinfo_t *vobh, tbs_dbid_t obj, int *answer);
tbs_status_t vob_obj_get_fstat_db(vobinfo_t *vobh, tbs_dbid_t obj, tbs_text_mode_t mode,
                                  tbs_fstat_db_t *fstat);
tbs_status_t vob_obj_get_stored_fstat_db(vobinfo_t *vobh, tbs_dbid_t obj, tbs_fstat_db_t *fstat);
// A local copy of a global type is read at its global definition (in the
// administrative VOB) unless this_only; 1002 when not locked.
tbs_status_t vob_obj_get_lock(vobinfo_t *vobh, tbs_dbid_t obj, int this_only, stg_area_t *area,
                              vob_lock_info_t *lock);
tbs_status_t vob_obj_get_obsolete(vobinfo_t *vobh, tbs_dbid_t obj, int this_only, int *answer);
tbs_status_t vob_obj_get_guard_flag(vobinfo_t *vobh, tbs_dbid_t obj, int *answer);
tbs_status_t vob_obj_get_msdos_flag(vobinfo_t *vobh, tbs_dbid_t obj, int *answer);
tbs_status_t vob_obj_get_mod_master(vobinfo_t *vobh, tbs_dbid_t obj, int *answer);
tbs_status_t vob_obj_get_master(vobinfo_t *vobh, tbs_dbid_t obj, int option, tbs_dbid_t *replica);
tbs_status_t vob_obj_has_local_mastership(vobinfo_t *vobh, tbs_dbid_t obj, int *answer);
tbs_status_t vob_obj_chk_req_master_genl(vobinfo_t *vobh, tbs_dbid_t obj, tbs_dbid_t replica,
                                         int report, obj_reqmaster_report_t *rec);
tbs_status_t vob_obj_reqmaster_is_denied_instances(vobinfo_t *vobh, tbs_dbid_t type, int *answer);
tbs_status_t vob_obj_reqmaster_is_denied_object(vobinfo_t *vobh, tbs_dbid_t obj, int *answer);
tbs_status_t vob_obj_reqmaster_is_enabled_replica(vobinfo_t *vobh, tbs_dbid_t replica, int *answer);
// The two pending-checkout bits (the second read only when the first is set).
tbs_status_t vob_obj_has_pending_res_ckout(vobinfo_t *vobh, tbs_dbid_t obj, int *first,
                                           int *second);
tbs_status_t vob_obj_refd_by_trtype(vobinfo_t *vobh, tbs_dbid_t obj, int *answer);
tbs_status_t vob_obj_is_readable(vobinfo_t *vobh, tbs_dbid_t obj, int *answer);
tbs_status_t vob_obj_get_permission(vobinfo_t *vobh, tbs_dbid_t obj, tbs_acl_permission_set_t *perm);
// 0 when the caller may modify at least one of count (1 or more) objects.
tbs_status_t vob_obj_tqx_check_permission(vobinfo_t *vobh, int count, const tbs_dbid_t *objs);
// use_default 1: an object without a rolemap gets the VOB's default.
tbs_status_t vob_obj_get_rolemap(vobinfo_t *vobh, tbs_dbid_t obj, int option, int use_default,
                                 tbs_dbid_t *rolemap);
tbs_status_t vob_obj_get_rolemap_oid(vobinfo_t *vobh, tbs_dbid_t obj, int option, tbs_oid_t *oid);
// 0 when the object's rolemap has none.
tbs_status_t vob_obj_get_policy(vobinfo_t *vobh, tbs_dbid_t obj, tbs_dbid_t *policy);

// ---- types ----
// 2: a local copy of a global type.
tbs_status_t vob_type_get_globalness(vobinfo_t *vobh, tbs_dbid_t type, vob_globalness_t *globalness);
// The global definition of a local copy and its VOB.
tbs_status_t vob_type_find_gtype(vobinfo_t *vobh, tbs_dbid_t type, vobinfo_t **gvobh,
                                 tbs_dbid_t *gtype);

// ---- objects: attributes, triggers, hyperlinks, events, views, process variables ----
// 1002 when the object has none; a null argument: 1072 with the value cleared.
tbs_status_t vob_obj_get_attr(vobinfo_t *vobh, tbs_dbid_t obj, tbs_dbid_t attype, stg_area_t *area,
                              vob_value_t *value);
tbs_status_t vob_obj_has_attr(vobinfo_t *vobh, tbs_dbid_t obj, tbs_dbid_t attype, int *answer);
tbs_status_t vob_obj_next_attrs(vobinfo_t *vobh, tbs_dbid_t obj, ob_cursor_t **cursor, int max,
                                stg_area_t *area, tbs_dbid_t *attypes, vob_value_t *values, int *n);
tbs_status_t vob_obj_has_trigger(vobinfo_t *vobh, tbs_dbid_t obj, tbs_dbid_t trtype, int option,
                                 int *answer);
tbs_status_t vob_obj_next_triggers(vobinfo_t *vobh, tbs_dbid_t obj, int option, ob_cursor_t **cursor,
                                   int max, tbs_dbid_t *trtypes, int *n);
tbs_status_t vob_obj_has_hlink(vobinfo_t *vobh, tbs_dbid_t obj, tbs_dbid_t hltype, int direction,
                               int *answer);
// 1002 when no hyperlink of the type leads to the other object.
tbs_status_t vob_obj_find_hlink(vobinfo_t *vobh, tbs_dbid_t obj, vobinfo_t *other_vobh,
                                tbs_dbid_t other, tbs_dbid_t hltype, vobinfo_t **hlink_vobh,
                                tbs_dbid_t *hlink);
tbs_status_t vob_obj_find_wk_hlink(vobinfo_t *vobh, tbs_dbid_t obj, vobinfo_t *other_vobh,
                                   tbs_dbid_t other, vob_wkobj_t wk_hltype, vobinfo_t **hlink_vobh,
                                   tbs_dbid_t *hlink);
// Cursors over hyperlink handles (arrows) of the type and direction.
tbs_status_t vob_obj_next_hlinks(vobinfo_t *vobh, tbs_dbid_t obj, tbs_dbid_t hltype, int direction,
                                 ob_cursor_t **cursor, int max, tbs_dbid_t *hlinkhs, int *n);
tbs_status_t vob_obj_next_batch_hlinks(vobinfo_t *vobh, tbs_dbid_t obj, tbs_dbid_t hltype,
                                       int direction, ob_cursor_t **cursor, int max, int per_trans,
                                       tbs_dbid_t *hlinkhs, int *n);
// The far ends with their VOB handles, at most 128 a call.
tbs_status_t vob_obj_next_hlink_objs(vobinfo_t *vobh, tbs_dbid_t obj, tbs_dbid_t hltype,
                                     int direction, ob_cursor_t **cursor, int max,
                                     vobinfo_t **vobhs, tbs_dbid_t *objs, int *unavailable, int *n);
tbs_status_t vob_obj_next_hlink_objs_always_true(vobinfo_t *vobh, tbs_dbid_t obj, tbs_dbid_t hltype,
                                                 int direction, ob_cursor_t **cursor, int max,
                                                 vobinfo_t **vobhs, tbs_dbid_t *objs,
                                                 int *unavailable, int *n);
tbs_status_t vob_obj_next_evenths(vobinfo_t *vobh, tbs_dbid_t obj, int filter, ob_cursor_t **cursor,
                                  int max, tbs_dbid_t *events, int *n);
tbs_status_t vob_obj_next_long_events(vobinfo_t *vobh, tbs_dbid_t obj, uint32_t filter,
                                      ob_cursor_t **cursor, uint32_t f1, uint32_t f2, uint32_t f3,
                                      uint32_t f4, uint32_t f5, int max, uint32_t filter2,
                                      vob_event_long_info_t *events, int *n);
// The first readable event of the kind: its record, or its handle.
tbs_status_t vob_obj_find_event(vobinfo_t *vobh, tbs_dbid_t obj, vob_evkind_t kind, stg_area_t *area,
                                vob_event_info_t *info);
tbs_status_t vob_obj_find_eventh(vobinfo_t *vobh, tbs_dbid_t obj, vob_evkind_t kind, tbs_dbid_t *event);
tbs_status_t vob_obj_find_md_event(vobinfo_t *vobh, tbs_dbid_t obj, int32_t op_value,
                                   tbs_dbid_t related, stg_area_t *area, vob_event_info_t *info);
tbs_status_t vob_obj_next_parent_nsdirs(vobinfo_t *vobh, tbs_dbid_t obj, tbs_boolean_t option,
                                        ob_cursor_t **cursor, int max, tbs_dbid_t *dirs, int *n);
tbs_status_t vob_obj_next_parent_nsdir_vers_byelem(vobinfo_t *vobh, tbs_dbid_t obj, tbs_dbid_t dir_elem,
                                                   ob_cursor_t **cursor, int max, tbs_dbid_t *dirvers,
                                                   int *n);
// 1002 for a dbid the database does not know.
tbs_status_t vob_obj_get_view_info(vobinfo_t *vobh, tbs_dbid_t obj, tbs_boolean_t option,
                                   vob_view_info_h_t view, tbs_text_mode_t mode, tbs_oid_t *oid,
                                   vob_mtype_t *kind, tbs_dbid_t *elem, tbs_fstat_db_t *fstat,
                                   tbs_boolean_t *checked_out);
tbs_status_t vob_obj_get_view_info_by_oid(vobinfo_t *vobh, const tbs_oid_t *oid, tbs_boolean_t option,
                                          vob_view_info_h_t view, tbs_text_mode_t mode,
                                          tbs_dbid_t *obj, vob_mtype_t *kind, tbs_dbid_t *elem,
                                          tbs_fstat_db_t *fstat, tbs_boolean_t *checked_out);
tbs_status_t vob_obj_get_data_pname(vobinfo_t *vobh, tbs_dbid_t obj, const tbs_oid_t *oid,
                                    tbs_dbid_t elem, tbs_boolean_t local_form, size_t size, char *buf);
// 1002 when the object has no such variable.
tbs_status_t vob_obj_get_process_var(vobinfo_t *vobh, tbs_dbid_t obj, const char *name,
                                     stg_area_t *area, char **value);
tbs_status_t vob_obj_free_process_var(vobinfo_t *vobh, char *value);
tbs_status_t vob_obj_next_process_var(vobinfo_t *vobh, tbs_dbid_t obj, ob_cursor_t **cursor,
                                      stg_area_t *area, char **name, char **value);
tbs_status_t vob_obj_free_next_process_var(vobinfo_t *vobh, char *name, char *value);
// 0 equal; 1002 absent with a null value; 1087 otherwise.
tbs_status_t vob_obj_test_process_var(vobinfo_t *vobh, tbs_dbid_t obj, const char *name,
                                      const char *value);

// ---- hyperlinks ----
// "type@number@vob".
tbs_status_t vob_hlink_get_idstr(vobinfo_t *vobh, tbs_dbid_t hlink, size_t size, char *buf);
tbs_status_t vob_hlink_get_info(vobinfo_t *vobh, tbs_dbid_t hlink, stg_area_t *area,
                                vob_hlink_info_t *info);
tbs_status_t vob_hlink_hlinkh_get_hlink(vobinfo_t *vobh, tbs_dbid_t hlinkh, vobinfo_t **hlink_vobh,
                                        tbs_dbid_t *hlink);
tbs_status_t vob_hlink_hlinkh_get_arrow(vobinfo_t *vobh, tbs_dbid_t hlinkh, vob_arrow_info_t *arrow);
tbs_status_t vob_hlink_hlinkh_get_info(vobinfo_t *vobh, tbs_dbid_t hlinkh, stg_area_t *area,
                                       vob_hlink_info_t *info);
tbs_status_t vob_hlink_hlinkh_get_one_obj(vobinfo_t *vobh, tbs_dbid_t hlinkh, int end, int flag,
                                          vobinfo_t **obj_vobh, tbs_dbid_t *obj, int *unavailable);
tbs_status_t vob_hlink_hlinkhs_get_objs(vobinfo_t *vobh, const tbs_dbid_t *hlinkhs, int count, int end,
                                        int flag, vobinfo_t **vobhs, tbs_dbid_t *objs,
                                        int *unavailable);
tbs_status_t vob_hlink_get_text(vobinfo_t *vobh, tbs_dbid_t hlink, stg_area_t *area, int flag,
                                char **text);
tbs_status_t vob_hlink_view_has_hlink(vobinfo_t *vobh, const tbs_uuid_t *view, tbs_boolean_t *has);

// ---- directories and symbolic links ----
// 1002 when the name is absent.
tbs_status_t vob_nsdir_lookup_obj(vobinfo_t *vobh, tbs_dbid_t dir_version, const char *name,
                                  tbs_dbid_t *obj);
tbs_status_t vob_nsdir_next_entries(vobinfo_t *vobh, tbs_dbid_t dir_version, vob_nsdir_offset_t offset,
                                    char *names, size_t names_size, tbs_dirent_t *entries, int max,
                                    int *count, int *end);
tbs_status_t vob_nsdir_obj_next_entries(vobinfo_t *vobh, tbs_dbid_t dir_version, tbs_dbid_t obj,
                                        vob_nsdir_offset_t offset, char *names, size_t names_size,
                                        tbs_dirent_t *entries, int max, int *count, int *end);
tbs_status_t vob_nsdir_check_writable(vobinfo_t *vobh, tbs_dbid_t dir_version, int option, int *answer);
// A directory element or version only; another kind: 1001, answer 0, an
// internal error naming the call and the kind.
tbs_status_t vob_nsdir_is_view_writable(vobinfo_t *vobh, tbs_dbid_t dir, int *answer);
tbs_status_t vob_nsdir_is_searchable(vobinfo_t *vobh, tbs_dbid_t dir, int *answer);
tbs_status_t vob_slink_get_text(vobinfo_t *vobh, tbs_dbid_t slink, size_t size, char *buf);

// ---- types ----
tbs_status_t vob_type_get_name(vobinfo_t *vobh, tbs_dbid_t type, size_t size, char *buf);
tbs_status_t vob_type_get_occurs(vobinfo_t *vobh, tbs_dbid_t type, vob_occurs_t *occurs);
// 1002 when the type names no manager of its own.
tbs_status_t vob_type_get_mgr_name(vobinfo_t *vobh, tbs_dbid_t type, size_t size, char *buf);
// The manager name of the type or its nearest supertype naming one (holder).
tbs_status_t vob_type_find_mgr_name(vobinfo_t *vobh, tbs_dbid_t type, tbs_dbid_t *holder, size_t size,
                                    char *buf);
tbs_status_t vob_type_next_objs(vobinfo_t *vobh, tbs_dbid_t type, ob_cursor_t **cursor, int max,
                                tbs_dbid_t *objs, int *n);
tbs_status_t vob_type_get_supertype(vobinfo_t *vobh, tbs_dbid_t type, tbs_dbid_t *supertype);
tbs_status_t vob_type_next_supertypes(vobinfo_t *vobh, tbs_dbid_t type, ob_cursor_t **cursor, int max,
                                      tbs_dbid_t *supertypes, int *n);
tbs_status_t vob_type_next_attr_types(vobinfo_t *vobh, tbs_dbid_t type, ob_cursor_t **cursor, int max,
                                      tbs_dbid_t *attr_types, int *n);
// check_obsolete: a type locked obsolete gives 1001.
tbs_status_t vob_type_lookup(vobinfo_t *vobh, vob_mtype_t kind, const char *name, int check_obsolete,
                             tbs_dbid_t *type);
tbs_status_t vob_type_get_master_kind(vobinfo_t *vobh, tbs_dbid_t type, vob_master_kind_t *kind);

// ---- rolemaps ----
// 1063 when the caller may not read the rolemap.
tbs_status_t vob_rolemap_get_info(vobinfo_t *vobh, tbs_dbid_t rolemap, vob_rolemap_info_t *info);
// The policy's readability checked; creds, kind and selector may be null.
tbs_status_t vob_rolemap_get_effective_acl_info(vobinfo_t *vobh, tbs_dbid_t rolemap,
                                                const credutl_whole_credentials_t *creds,
                                                const vob_mtype_t *kind, const int *selector,
                                                vob_eacl_info_t *info);
// The objects of the kind the rolemap governs, through its effective ACL.
tbs_status_t vob_rolemap_next_objs(vobinfo_t *vobh, tbs_dbid_t rolemap, vob_mtype_t kind,
                                   ob_cursor_t **cursor, int max, tbs_dbid_t *objs, int *n);
tbs_status_t vob_rolemap_get_policy(vobinfo_t *vobh, tbs_dbid_t rolemap, tbs_dbid_t *policy);
// At a replica that preserves identities: warnings for "Owner-User" and
// "Owner-Group" in the VOB object's effective ACL; 0 unless a read fails.
tbs_status_t vob_rolemap_warn_if_modifying_vob_acl(vobinfo_t *vobh, tbs_dbid_t rolemap,
                                                   const vob_rolemap_info_t *info, tbs_dbid_t policy);
tbs_status_t vob_rolemap_warn_if_protecting_vob_acl(vobinfo_t *vobh, tbs_dbid_t obj, tbs_dbid_t rolemap);

// ---- name tables and storage pools (for the maintenance tools) ----
// The kind's text ("file element"); never null.
const char *vob_utl_mtype_to_str(vob_mtype_t kind);
// untranslated 1: "<kind dir>/<name>"; 0: through the pool maps; 1084
// when it does not fit.
tbs_status_t vob_pool_get_pname(vobinfo_t *vobh, tbs_dbid_t pool, int untranslated, size_t size,
                                char *buf);
