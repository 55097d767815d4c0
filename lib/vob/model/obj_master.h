// Mastership of objects and requests for mastership, with their reports.
// The raw flag answers 0 for default mastership instead of resolving it.
//
// Blockers of a transfer of a branch type's mastership: its branches of
// default mastership that carry an ordinary checkout (flag 1), a lock for
// "chmaster" (2) or deny requests (4), and, asked with the denial flag, the
// type itself when locked (2).  The caller owns the list; an entry array
// made here is on the heap and freed by obj_brtype_free_chmaster_blockers.
// The request check runs the access layer's request check first, then the
// denial test, then the blockers; in report mode every check runs and only
// 1041 and failures of the steps are returned.
#pragma once

#include "lib/vob/handle/ob_frame.h"

// What a request check found.  Each state: 1 not checked, 2 failed, 3 passed.
struct obj_reqmaster_report_t {
    int done;  // 1 once a verdict was reached
    int master_check;
    int replica_flag_200_check;
    int replica_flag_400_check;
    int lock_check;
    int requests_enabled_check;
    int type_allows_check;
    int object_allows_check;
    int ckout_check;
    uint32_t locked_count;
    tbs_oid_t locked_oids[10];  // the first ten locked objects
};
// One blocker: the object and its flags (1 checkouts, 2 locked, 4 denies).
struct obj_chmaster_blocker_t {
    tbs_dbid_t dbid;
    uint32_t flags;
};
struct obj_chmaster_blockers_t {
    int count;
    obj_chmaster_blocker_t *entries;  // growable array (ob_frame.h); null: none yet
    int ckout_count;
    int locked_count;
    int denying_count;
};

tbs_status_t obj_get_master(vobinfo_t *vobh, tbs_dbid_t dbid, int raw, tbs_dbid_t *replica);
tbs_status_t obj_get_branch_master(vobinfo_t *vobh, tbs_dbid_t branch, int raw,
                                   tbs_dbid_t *replica);
tbs_status_t obj_has_local_mastership(vobinfo_t *vobh, tbs_dbid_t dbid, int *local);
tbs_status_t obj_reqmaster_is_denied_genl(vobinfo_t *vobh, tbs_dbid_t dbid, int report,
                                          int *denied, obj_reqmaster_report_t *rec);
tbs_status_t obj_reqmaster_is_denied(vobinfo_t *vobh, tbs_dbid_t dbid, int *denied);
tbs_status_t obj_branch_has_blocking_ckouts(vobinfo_t *vobh, tbs_dbid_t branch, int *has);
tbs_status_t obj_brtype_has_chmaster_blockers(vobinfo_t *vobh, tbs_dbid_t brtype, int denial,
                                              obj_chmaster_blockers_t *blockers);
tbs_status_t obj_brtype_free_chmaster_blockers(vobinfo_t *vobh,
                                               obj_chmaster_blockers_t *blockers);
// Prints what blocks each entry; in report mode fills rec.
tbs_status_t obj_brtype_report_req_master_blockers(vobinfo_t *vobh,
                                                   const obj_chmaster_blockers_t *blockers,
                                                   int report, obj_reqmaster_report_t *rec);
tbs_status_t obj_chk_req_master_genl(vobinfo_t *vobh, tbs_dbid_t dbid, tbs_dbid_t replica,
                                     int report, obj_reqmaster_report_t *rec);
tbs_status_t obj_chk_req_master(vobinfo_t *vobh, tbs_dbid_t dbid, tbs_dbid_t replica);
