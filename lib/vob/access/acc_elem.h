// Element, branch and version checks: checkout, checkin, removal, type
// change, metadata, hyperlinks, pools, protection, derived objects,
// symbolic links, tasks and mastership.  Each is mastership, then the lock
// set and its test, then the ACL test where ACLs govern the kind (elements
// are asked as kind 5) or else the identity masks.  Set-ID bits on an
// element replace the identity test of checkout and checkin (message 17
// after a refusal) but never the ACL test.  Checkout holds one read
// transaction across its reads (one database transaction, not one per
// read); it is ended on every exit.
#pragma once

#include "lib/vob/access/acc_frame.h"

// rolemap 0: the default.
tbs_status_t acc_check_mkelem(vobinfo_t *vobh, tbs_dbid_t obj, tbs_dbid_t obj2,
                              tbs_dbid_t rolemap, const credutl_group_sid_t *group);
tbs_status_t acc_check_mkbranch(vobinfo_t *vobh, tbs_dbid_t elem, tbs_dbid_t brtype,
                                int skip_master);
tbs_status_t acc_check_rmelem(vobinfo_t *vobh, tbs_dbid_t elem);
tbs_status_t acc_check_rmbranch(vobinfo_t *vobh, tbs_dbid_t elem, tbs_dbid_t branch);
tbs_status_t acc_check_checkout(vobinfo_t *vobh, tbs_dbid_t elem, tbs_dbid_t branch,
                                int reserved, int nonmastered);
// op 37 or 41.
tbs_status_t acc_check_modcheckout(vob_op_t op, vobinfo_t *vobh, tbs_dbid_t branch);
tbs_status_t acc_check_checkin(vobinfo_t *vobh, tbs_dbid_t elem, tbs_dbid_t branch,
                               tbs_dbid_t ckout_ver);
tbs_status_t acc_check_uncheckout(vobinfo_t *vobh, tbs_dbid_t ckout_ver);
tbs_status_t acc_check_rmver(vobinfo_t *vobh, tbs_dbid_t elem, tbs_dbid_t version);
tbs_status_t acc_check_chtype(vobinfo_t *vobh, tbs_dbid_t obj, tbs_dbid_t new_type,
                              int include_pool);
// op 17 or 32.
tbs_status_t acc_check_moddir(vob_op_t op, vobinfo_t *vobh, tbs_dbid_t dirver, int skip_ident,
                              int check_master);
// op 8 or 9.
tbs_status_t acc_check_lock_unlock(vob_op_t op, vobinfo_t *vobh, tbs_dbid_t obj,
                                   int check_master);
// op 16, 19, 20, 22, 23, 24 or 26; type: a label, attribute or trigger type.
tbs_status_t acc_check_modify_md(vob_op_t op, vobinfo_t *vobh, tbs_dbid_t obj, tbs_dbid_t type);
// op 21 or 25.
tbs_status_t acc_check_modify_hlink(vob_op_t op, vobinfo_t *vobh, tbs_dbid_t obj,
                                    tbs_dbid_t hltype, tbs_dbid_t hlink, int skip_master,
                                    int skip_locks, int master_only, int vob_obj_exempt,
                                    int *pending_remote);
tbs_status_t acc_check_chpool(vobinfo_t *vobh, tbs_dbid_t elem, tbs_dbid_t pool,
                              tbs_dbid_t pool2);
tbs_status_t acc_check_protect(vobinfo_t *vobh, tbs_dbid_t obj, const credutl_group_sid_t *group,
                               int preserve_only);
tbs_status_t acc_check_rmdo(vobinfo_t *vobh, tbs_dbid_t dobj, tbs_dbid_t lock_obj,
                            int vob_owner_only);
tbs_status_t acc_check_mkslink(vobinfo_t *vobh, const credutl_group_sid_t *group);
tbs_status_t acc_check_rmslink(vobinfo_t *vobh, tbs_dbid_t slink);
tbs_status_t acc_check_modtask(vobinfo_t *vobh, tbs_dbid_t obj, vob_op_t op);
tbs_status_t acc_check_chmaster(vobinfo_t *vobh, tbs_dbid_t obj, tbs_dbid_t lock_obj);
tbs_status_t acc_check_reqmaster(vobinfo_t *vobh, tbs_dbid_t obj, tbs_dbid_t replica,
                                 int ident_test, int *deleting, int *deleted, int max,
                                 tbs_oid_t *oids, int *count);
// The new object's group must be in the VOB's group list (the VOB owner's
// credentials hold it), else catalogue message index with its name and 1001.
tbs_status_t acc__group_in_vob(vobinfo_t *vobh, const credutl_group_sid_t *group, int index);
