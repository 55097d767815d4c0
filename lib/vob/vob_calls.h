// The object library's exported object-kind calls, one row each in
// vob_api_rows.h: branches (vob_branch.cpp), elements (vob_elem.cpp),
// derived-object references (vob_do_ref_w.cpp), hyperlink
// texts (vob_hlink.cpp), rolemap records (vob_rolemap.cpp).
#pragma once

#include "lib/vob/branch.h"
#include "lib/vob/elem.h"
#include "lib/vob/hlink.h"
#include "lib/vob/ob_frame.h"
#include "lib/vob/rolemap.h"
#include "lib/vob/vobinfo.h"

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

// ---- rolemaps (no VOB handle) ----
tbs_status_t vob_rolemap_free_info(vob_rolemap_info_t *info);
int vob_rolemap_effective_acl_free_info(vob_eacl_info_t *info);
