// Mastership of objects and requests for mastership, with their reports.
// The raw flag answers 0 for default mastership instead of resolving it.
// Stubs (stubs.tab) until the module is built.
#pragma once

#include "lib/vob/ob_frame.h"

struct obj_reqmaster_report_t;    // what a refused request reports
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
