// Branch accessors: pathname, element, versions, sub-branches, checkouts
// and latest or labelled versions of a branch, and the "vob/branch"
// catalogue.  Branch pathnames split at "\" and "/".
#pragma once

#include <ctime>

#include "lib/vob/handle/ob_frame.h"

tbs_status_t branch_get_pname(vobinfo_t *vobh, tbs_dbid_t branch, size_t size, char *buf);
// The next branch name of pathname from *pos on.
tbs_status_t branch_pname_next_brname(const char *pathname, int *pos, size_t size, char *buf);
tbs_status_t branch_get_elem(vobinfo_t *vobh, tbs_dbid_t branch, tbs_dbid_t *elem);
tbs_status_t branch_get_elems_crdes(vobinfo_t *vobh, int crde, int n, const tbs_dbid_t *branches,
                                    tbs_dbid_t *elems, tbs_dbid_t *crdes);
// 0 for an element's first branch.
tbs_status_t branch_get_pred_ver(vobinfo_t *vobh, tbs_dbid_t branch, tbs_dbid_t *version);
tbs_status_t branch_get_parent_branch(vobinfo_t *vobh, tbs_dbid_t branch, tbs_dbid_t *parent);
// 1002 when none.
tbs_status_t branch_get_sub_branch(vobinfo_t *vobh, tbs_dbid_t branch, tbs_dbid_t brtype,
                                   tbs_dbid_t *sub);
tbs_status_t branch_get_ver(vobinfo_t *vobh, tbs_dbid_t branch, vob_ver_num_t number,
                            tbs_dbid_t *version);
tbs_status_t branch_get_next_ver_num(vobinfo_t *vobh, tbs_dbid_t branch, vob_ver_num_t *number);
tbs_status_t branch_get_time_latest_ver(vobinfo_t *vobh, tbs_dbid_t branch, time_t limit,
                                        tbs_dbid_t *version, int *newer);
tbs_status_t branch_get_latest_ver(vobinfo_t *vobh, tbs_dbid_t branch, tbs_dbid_t *version);
tbs_status_t branch_get_time_label_ver(vobinfo_t *vobh, tbs_dbid_t branch, tbs_dbid_t lbtype,
                                       time_t limit, tbs_dbid_t *version, int *newer);
tbs_status_t branch_get_label_ver(vobinfo_t *vobh, tbs_dbid_t branch, tbs_dbid_t lbtype,
                                  tbs_dbid_t *version);
tbs_status_t branch_get_ckout(vobinfo_t *vobh, tbs_dbid_t branch, const char *view_tag,
                              const char *view_host, const char *view_path,
                              const tbs_uuid_t *view_uuid, int quiet, tbs_dbid_t *ckout,
                              vob_ckout_info_t *info);
tbs_status_t branch_get_ckout_ver(vobinfo_t *vobh, tbs_dbid_t branch, const tbs_uuid_t *view_uuid,
                                  tbs_dbid_t *version);
// 0 when the caller may cancel the view's checkout of the branch.
tbs_status_t branch_ok_to_uncheckout(vobinfo_t *vobh, tbs_dbid_t branch,
                                     const tbs_uuid_t *view_uuid, const char *view_tag,
                                     int unused, vob_ckout_info_t *info);
tbs_status_t branch_next_sub_branches(vobinfo_t *vobh, tbs_dbid_t branch, ob_cursor_t **cursor,
                                      int max, tbs_dbid_t *branches, int *n);
tbs_status_t branch_next_vers(vobinfo_t *vobh, tbs_dbid_t branch, ob_cursor_t **cursor, int max,
                              tbs_dbid_t *versions, int *n);
tbs_status_t branch_check_modmaster(vobinfo_t *vobh, tbs_dbid_t branch, int *forbidden);
