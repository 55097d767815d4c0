// Mastership and type-form checks: this replica masters the object (a
// master being deleted passes for "chmaster"), a type's globalness,
// predefined objects, blocked mastership changes, renaming a baseline
// under modification by master.
#pragma once

#include "lib/vob/access/acc_frame.h"

// master 0: looked up.  1072 when no object is given.
tbs_status_t acc_check_master(vobinfo_t *vobh, vob_op_t op, tbs_dbid_t obj, tbs_dbid_t master);
tbs_status_t acc_check_globalness(vob_op_t op, vobinfo_t *vobh, tbs_dbid_t type,
                                  vob_globalness_t wanted);
tbs_status_t acc_check_not_predefined(vobinfo_t *vobh, tbs_dbid_t obj, vob_op_t op);
// A label type that cannot be had (its VOB not reached, or not in it)
// answers the lookup's status, never a pass.
tbs_status_t acc_check_modmaster_blocked(vobinfo_t *vobh, tbs_dbid_t obj, vob_mtype_t mtype,
                                         vob_op_t op);
tbs_status_t acc_check_elem_set_crde(vobinfo_t *vobh, tbs_dbid_t obj);
