// Lock checks: the process-wide lock set, the locks on objects, types and
// the VOB, global types included, and their denial reports.
//
// The lock set is tested with one database test; objects are tested one
// by one only after it reports a lock.  Every object is also looked up as
// a local copy of a global type (a definition that cannot be found stops
// an unprivileged caller with 1002); a definition in another VOB is tested
// there after this VOB's transaction was committed completely and marked
// half committed, then restarted at its level.  The global-type list holds
// copies whose definition was found unlocked; it is left as found apart
// from that entry, and emptied at each transaction's end while flushing
// is on (the default).  Both lists are process-wide and unlocked.
#pragma once

#include "lib/vob/access/acc_frame.h"

tbs_status_t acc_lock_set_add(tbs_dbid_t dbid);
// Empties the lock set; its contents (count in *count).
void acc__lock_set_clear();
const tbs_dbid_t *acc__lock_set(int *count);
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
