// Mastership of objects and requests for mastership, with their reports.
// The raw flag answers 0 for default mastership instead of resolving it.
// The blocker search and the request check are stubs (stubs.tab) until
// the lock and request checks of the access layer are built.
#pragma once

#include "lib/vob/ob_frame.h"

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
struct obj_chmaster_blockers_t;   // blockers of a type's mastership transfer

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
