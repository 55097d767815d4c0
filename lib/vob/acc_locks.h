// Lock checks: the process-wide lock set, the locks on objects, types and
// the VOB, global types included, and their denial reports.  Stubs
// (stubs.tab) until the module is built, but for clearing the global-type
// list, which does nothing (vob_neighbours.cpp).
#pragma once

#include "lib/vob/acc_frame.h"

tbs_status_t acc_lock_set_add(tbs_dbid_t dbid);
tbs_status_t acc_lock_set_add_obj(vobinfo_t *vobh, tbs_dbid_t obj, int include_pool);
tbs_status_t acc_lock_set_add_rolemap(vobinfo_t *vobh, tbs_dbid_t obj, vob_mtype_t mtype,
                                      tbs_dbid_t rolemap, int include_pool);
// 0, 1040 after the denial messages, or a failure.
tbs_status_t acc_check_locks(vobinfo_t *vobh, vob_op_t op,
                             const credutl_whole_credentials_t *creds);
// A positive max collects up to max locked oids silently.
tbs_status_t acc_check_locks_genl(vobinfo_t *vobh, const credutl_whole_credentials_t *creds,
                                  vob_op_t op, int max, tbs_oid_t *oids, int *count);
tbs_status_t acc_check_locks_on_obj_genl(vobinfo_t *vobh, tbs_dbid_t obj, int global,
                                         vob_op_t op, const credutl_sid_credentials_t *creds,
                                         int quiet);
tbs_status_t acc_check_locks_on_obj(vobinfo_t *vobh, tbs_dbid_t obj, int global, vob_op_t op,
                                    const credutl_sid_credentials_t *creds);
tbs_status_t acc_report_lock_on_obj(vobinfo_t *vobh, vob_mtype_t mtype, tbs_dbid_t obj,
                                    int global, vob_op_t op, const vob_lock_info_t *lock,
                                    int awaiting_recovery);
tbs_status_t acc_check_referenced_objs(vobinfo_t *vobh, vob_op_t op, int count,
                                       const tbs_dbid_t *objs);
// Empties the global-type list when the flush switch is on.
void acc_clear_type_locked();
void acc_set_flush_lock_cache(int on);
