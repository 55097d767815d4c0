// Version checkouts, sub-branches, labels, merges, inherited hyperlinks,
// interest masks and tasks.
//
// A checkout record (vob_ckout_info_t): flag reserved, dbid the branch,
// uuid, name and pname the view's uuid, host and storage path, dbid2 the
// checked-out version, dbid3 and word the version it was made from and its
// number, dbid4 the checkout's own master (0 for an ordinary checkout).
//
// The checkout's master is its own from feature level 2, else the
// branch's.  The label test reads batches of 16 and stops at its match.
// The interest probe reads only the asked bits; tasks exist from feature
// level 7 (below it none, the cursor released).  Modify-by-master reads
// labels only in a replicated VOB with it enabled.  Inherited hyperlinks
// are read into records of the database's size, into a caller's area
// other than the heap, sorted by depth when asked.  The merge of two
// versions is the well-known search with type 13.
#pragma once

#include "lib/vob/handle/ob_frame.h"

// One inherited hyperlink: the version it is on, the hyperlink, its arrow
// handle and the depth from the asked version.
struct vob_inh_hlink_t {
    tbs_dbid_t ver;
    tbs_dbid_t hlink;
    tbs_dbid_t hlinkh;
    int32_t depth;
};

tbs_status_t ver_is_checked_out(vobinfo_t *vobh, tbs_dbid_t version, int *checked_out);
// 1002 when the version is not checked out.
tbs_status_t ver_get_ckout_info(vobinfo_t *vobh, tbs_dbid_t version, vob_ckout_info_t *info);
tbs_status_t ver_ckout_get_info(vobinfo_t *vobh, tbs_dbid_t ckout, vob_ckout_info_t *info);
tbs_status_t ver_ckout_get_master(vobinfo_t *vobh, const vob_ckout_info_t *info,
                                  tbs_dbid_t *replica);
tbs_status_t ver_next_sub_branches(vobinfo_t *vobh, tbs_dbid_t version, ob_cursor_t **cursor,
                                   int max, tbs_dbid_t *branches, int *n);
tbs_status_t ver_next_labels(vobinfo_t *vobh, tbs_dbid_t version, ob_cursor_t **cursor, int max,
                             tbs_dbid_t *lbtypes, int *n);
tbs_status_t ver_has_label(vobinfo_t *vobh, tbs_dbid_t version, tbs_dbid_t lbtype, int *has);
// 1002 when there is none.
tbs_status_t ver_find_merge(vobinfo_t *vobh, tbs_dbid_t from, tbs_dbid_t to, tbs_dbid_t *hlink);
tbs_status_t ver_next_inh_hlinks(vobinfo_t *vobh, tbs_dbid_t version, tbs_dbid_t stop,
                                 tbs_dbid_t hltype, int flag, ob_cursor_t **cursor, int max,
                                 vob_inh_hlink_t *hlinks, int *n);
tbs_status_t ver_get_inh_hlinks(vobinfo_t *vobh, tbs_dbid_t version, tbs_dbid_t stop,
                                tbs_dbid_t hltype, int flag, int sort, stg_area_t *area,
                                vob_inh_hlink_t **hlinks, int *count);
tbs_status_t ver_is_interesting(vobinfo_t *vobh, tbs_dbid_t version, uint32_t mask,
                                uint32_t *found);
tbs_status_t ver_check_modmaster(vobinfo_t *vobh, tbs_dbid_t version, int *forbidden);
tbs_status_t ver_get_tasks(vobinfo_t *vobh, tbs_dbid_t version, ob_cursor_t **cursor, int max,
                           vob_task_info_t *tasks, int *n);
tbs_status_t ver_free_tasks(vobinfo_t *vobh, int count, vob_task_info_t *tasks);
tbs_status_t ver_task_get_vers(vobinfo_t *vobh, const char *task, tbs_dbid_t *task_dbid,
                               ob_cursor_t **cursor, int max, tbs_dbid_t *versions, int *n);
