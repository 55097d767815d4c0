// Creation, modification, type, policy and rolemap checks.  Granted
// outputs are written 0 or 1.  Two bodies carry most of them: the creation
// body and the simple-modify body (options: privilege-exempt, identity-
// exempt, mastership-exempt, the pending-remote flag's start, keep-set, and
// privilege-waived, which with identity-exempt counts as identity-tested).
// A refused type-operation ACL is 1001 in the modify checks and 1063 in
// acc_check_mktype; acc_check_mkrolemap and acc_check_set_rolemap report a
// refusal as granted 0, answer 0.
#pragma once

#include "lib/vob/access/acc_frame.h"

// op 0, 38 or 70.
tbs_status_t acc_check_simple(vob_op_t op, vobinfo_t *vobh);
// type 0: none.
tbs_status_t acc_check_simple_create(vob_op_t op, vobinfo_t *vobh, tbs_dbid_t type);
// group may be null.
tbs_status_t acc_check_do_create(vob_op_t op, vobinfo_t *vobh, const credutl_group_sid_t *group);
tbs_status_t acc_check_simple_modify(vob_op_t op, vobinfo_t *vobh, tbs_dbid_t obj,
                                     int ident_exempt);
tbs_status_t acc_check_simple_modify_perm_opt_master_opt(vob_op_t op, vobinfo_t *vobh,
                                                         tbs_dbid_t obj, int ident_exempt,
                                                         int master_exempt);
tbs_status_t acc_check_simple_modify_no_root(vob_op_t op, vobinfo_t *vobh, tbs_dbid_t obj,
                                             int ident_exempt, int priv_waived);
// The creation body: type 0 none, group null none.
tbs_status_t acc_check_simple_create_subr(vob_op_t op, vobinfo_t *vobh, tbs_dbid_t type,
                                          const credutl_group_sid_t *group);
// The simple-modify body.
tbs_status_t acc_check_simple_modify_perm_opt_master_opt_int(vob_op_t op, vobinfo_t *vobh,
                                                             tbs_dbid_t obj, int priv_exempt,
                                                             int ident_exempt, int master_exempt,
                                                             int pending_remote, int keep_set,
                                                             int priv_waived);
tbs_status_t acc_check_modify_type_int(vob_op_t op, vobinfo_t *vobh, tbs_dbid_t type,
                                       int ident_exempt, int pending_remote);
// op 35 or 6.
tbs_status_t acc_check_modify_type(vob_op_t op, vobinfo_t *vobh, tbs_dbid_t type,
                                   int ident_exempt, int pending_remote);
// op 130 or 124.
tbs_status_t acc_check_modify_policy(vob_op_t op, vobinfo_t *vobh, tbs_dbid_t policy,
                                     int pending_remote, int check_master);
// op 131 (new_policy required) or 126.
tbs_status_t acc_check_modify_rolemap(vob_op_t op, vobinfo_t *vobh, int unused,
                                      tbs_dbid_t rolemap, tbs_dbid_t new_policy,
                                      tbs_dbid_t cur_policy, int pending_remote,
                                      int check_master);
// rolemap 0: the default.
tbs_status_t acc_check_mktype(vobinfo_t *vobh, vob_mtype_t type_mtype, tbs_dbid_t rolemap);
tbs_status_t acc_check_mkrolemap(vobinfo_t *vobh, tbs_dbid_t policy, tbs_dbid_t rolemap,
                                 int quiet, int *granted);
tbs_status_t acc_check_set_rolemap(vobinfo_t *vobh, tbs_dbid_t obj, vob_mtype_t mtype,
                                   tbs_dbid_t rolemap, int master_rule, int *granted);
