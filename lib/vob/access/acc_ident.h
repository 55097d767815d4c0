// Identity masks: operations checked against the owner, group, creator and
// VOB-owner identities of objects, elements and events.  The VOB owner's
// remote rule is asked once per check.
#pragma once

#include "lib/vob/access/acc_frame.h"

// obj, elem, event: 0 when absent.  0 when an identity matches, else 1001.
tbs_status_t acc_check_ident_mask(int *pending_remote, vobinfo_t *vobh, tbs_dbid_t obj,
                                  tbs_dbid_t elem, tbs_dbid_t event, uint32_t mask,
                                  vob_op_t op, const credutl_whole_credentials_t *creds,
                                  int quiet);
tbs_status_t acc_check_vob_owner(int *pending_remote, vob_op_t op, vobinfo_t *vobh,
                                 const credutl_whole_credentials_t *creds, int *is_owner);
void acc_print_privileged_identity(int msg_type, vobinfo_t *vobh);
tbs_status_t acc_ident_check_applies(vob_mtype_t mtype, vobinfo_t *vobh, tbs_dbid_t obj,
                                     int *applies);
tbs_status_t acc_check_independent_guard(vobinfo_t *vobh, tbs_dbid_t obj, vob_op_t op);
