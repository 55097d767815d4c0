// The object library's exported object-kind calls, one row each in
// vob_api_rows.h: branches (vob_branch.cpp), derived-object references (vob_do_ref_w.cpp), hyperlink
// texts (vob_hlink.cpp), rolemap records (vob_rolemap.cpp).
#pragma once

#include "lib/vob/branch.h"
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

// ---- derived-object references ----
tbs_status_t vob_do_lc_next_view_link_counts(vobinfo_t *vobh, const tbs_uuid_t *view,
                                             ob_cursor_t **cursor, int max, tbs_oid_t *dobjs,
                                             int32_t *counts, int *n);

// ---- hyperlinks (no VOB handle) ----
tbs_status_t vob_hlink_fmt_info(const vob_hlink_info_t *info, const char *from_text,
                                const char *to_text, stg_area_t *area, char **out);

// ---- rolemaps (no VOB handle) ----
tbs_status_t vob_rolemap_free_info(vob_rolemap_info_t *info);
int vob_rolemap_effective_acl_free_info(vob_eacl_info_t *info);
