// ACL checks: whether ACLs are enforced, and operations checked against the
// ACLs of objects, types and the VOB; the yes/no tests write granted (1) or
// denied (0) and answer 0 unless a lookup failed.
//
// ACLs govern the VOB object, elements and versions (through their
// element) from feature level 8 with enforcement 2, policies and rolemaps
// from feature level 8.  A permission test asks the permission cache
// first, then the database with the caller's whole credentials (the SID
// form once the database refused them with 12); a database grant flushes
// the permission cache.  Inside a server (map_is_server) every ACL test
// grants, so a server must test its RPC caller with acc_check_vob_access;
// replay and ACL recovery for a privileged local caller grant too.  The
// open check passes the call hook under its own name.
#pragma once

#include "lib/vob/access/acc_frame.h"
#include "lib/vob/handle/map_props.h"

// mtype 0: looked up.
tbs_status_t acc_check_acl_sources(vobinfo_t *vobh, int quiet, vob_op_t op, tbs_dbid_t obj,
                                   vob_mtype_t mtype, tbs_dbid_t obj2, vob_mtype_t mtype2,
                                   uint32_t source_mask, tbs_acl_permission_set_t perms,
                                   tbs_acl_permission_set_t perms2, int *granted);
tbs_status_t acc_check_db_acl(int *granted, vobinfo_t *vobh, vob_op_t op, tbs_dbid_t obj,
                              vob_mtype_t mtype, tbs_acl_permission_set_t perms, int quiet);
void acc_report_acl_denial(vobinfo_t *vobh, vob_mtype_t mtype, vob_op_t op, tbs_dbid_t obj,
                           tbs_acl_permission_set_t perms, int msg_type);
// type 0 when making one; type_mtype 0: looked up.
tbs_status_t acc_check_type_operation_acl(vobinfo_t *vobh, vob_op_t op, tbs_dbid_t type,
                                          vob_mtype_t type_mtype, int *granted);
tbs_status_t acc_check_obj_subr(vobinfo_t *vobh, tbs_dbid_t obj, vob_op_t op,
                                vob_mtype_t mtype, tbs_acl_permission_set_t perms, int quiet,
                                int *granted);
tbs_status_t acc_check_obj_readability(vobinfo_t *vobh, tbs_dbid_t obj, vob_mtype_t mtype,
                                       int quiet, int *granted);
tbs_status_t acc_check_obj_visibility(vobinfo_t *vobh, tbs_dbid_t obj, vob_mtype_t mtype,
                                      int quiet, int *granted);
tbs_status_t acc_check_nsdir_writability(vobinfo_t *vobh, tbs_dbid_t obj, vob_mtype_t mtype,
                                         int quiet, int *granted);
tbs_status_t acc_check_nsdir_searchability(vobinfo_t *vobh, tbs_dbid_t obj, vob_mtype_t mtype,
                                           int quiet, int *granted);
tbs_status_t acc_check_get_rolemap(vobinfo_t *vobh, tbs_dbid_t obj, vob_mtype_t mtype,
                                   int quiet, int *granted);
tbs_status_t acc_check_open_vob(vobinfo_t *vobh, int quiet, int *granted);
tbs_status_t acc_check_vob_access(vobinfo_t *vobh, const credutl_whole_credentials_t *creds,
                                  int quiet, int *granted);
