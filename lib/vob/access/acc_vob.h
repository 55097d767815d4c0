// VOB-wide, event, replica, pool and version-map checks.  None uses ACLs.
// The protectvob variants test the VOB object's locks alone; replay passes
// the privileged ones.  A refused process-execution override is reported
// as warnings and answers 1002.  acc_check_chevent accepts the owner of
// the event's second object only when the event names one.
#pragma once

#include "lib/vob/access/acc_frame.h"

tbs_status_t acc_check_protectvob(vobinfo_t *vobh);
tbs_status_t acc_check_protectvob_atomic_checkin(vobinfo_t *vobh);
tbs_status_t acc_check_protectvob_srfm(vobinfo_t *vobh);
tbs_status_t acc_check_protectvob_evil_twin(vobinfo_t *vobh);
tbs_status_t acc_check_setevent(vobinfo_t *vobh);
// vobh may be null.
tbs_status_t acc_check_proceng_override(vobinfo_t *vobh);
tbs_status_t acc_check_chevent(vobinfo_t *vobh, tbs_dbid_t event);
tbs_status_t acc_check_rmreplica(vobinfo_t *vobh, tbs_dbid_t replica);
tbs_status_t acc_check_modpool_data(vobinfo_t *vobh, tbs_dbid_t pool);
tbs_status_t acc_check_mkvermap(vobinfo_t *vobh, tbs_dbid_t lbtype);
tbs_status_t acc_check_rmvermap(vobinfo_t *vobh, tbs_dbid_t lbtype);
tbs_status_t acc_check_modpvar(vobinfo_t *vobh, tbs_dbid_t obj, vob_op_t op, int check_master);
