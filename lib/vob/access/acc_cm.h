// Change-management checks: change-management objects, activities,
// streams, work items, users, checkpoints and baselines, and the summed
// permission of a list of objects.  The three family checks answer 1001,
// silently, for a kind outside 35 to 41.  The summed permission fetches the
// credentials once; a mastership or lock refusal ends it, identity refusals
// are quiet but for the array's last entry; a count of 0 is 1001, silent.
#pragma once

#include "lib/vob/access/acc_frame.h"

// A user entry of acc_check_mkuser: the check reads only the user object.
struct acc_user_entry_t {
    tbs_dbid_t user;
};

// mtype 35 to 41.
tbs_status_t acc_check_mk_tqx_vob_obj(vobinfo_t *vobh, vob_mtype_t mtype);
tbs_status_t acc_check_rm_tqx_vob_obj(vobinfo_t *vobh, tbs_dbid_t obj, vob_mtype_t mtype);
tbs_status_t acc_check_mod_tqx_vob_obj(vobinfo_t *vobh, tbs_dbid_t obj, vob_mtype_t mtype);
tbs_status_t acc_check_mkactivity(vobinfo_t *vobh, tbs_dbid_t actype);
tbs_status_t acc_check_rmactivity(vobinfo_t *vobh, tbs_dbid_t activity);
tbs_status_t acc_check_modactivity(vobinfo_t *vobh, tbs_dbid_t activity);
tbs_status_t acc_check_chstream(vobinfo_t *vobh, tbs_dbid_t stream);
// op 116 or 117.
tbs_status_t acc_check_setstream(vob_op_t op, vobinfo_t *vobh);
// op 95 or 112.
tbs_status_t acc_check_setactivity(vob_op_t op, vobinfo_t *vobh, tbs_dbid_t obj);
// op 68 or 78.
tbs_status_t acc_check_setwork(vob_op_t op, vobinfo_t *vobh, tbs_dbid_t obj,
                               const tbs_dbid_t *items, int count);
tbs_status_t acc_check_mkuser(vobinfo_t *vobh, const acc_user_entry_t *users, int count);
// obj2 0: none.
tbs_status_t acc_check_moduser(vobinfo_t *vobh, tbs_dbid_t user, tbs_dbid_t obj2,
                               int check_master);
tbs_status_t acc_check_mkcheckpoint(vobinfo_t *vobh);
tbs_status_t acc_check_rmcheckpoint(vobinfo_t *vobh, tbs_dbid_t checkpoint);
tbs_status_t acc_check_modcheckpoint(vobinfo_t *vobh, tbs_dbid_t checkpoint);
tbs_status_t acc_check_modbaseline(vobinfo_t *vobh, tbs_dbid_t baseline);
// count at least 1; 0 entries are skipped.
tbs_status_t acc_check_sum_permission(vobinfo_t *vobh, int count, const tbs_dbid_t *objs);
