// Object permissions, rolemaps and policies, with the caller's
// credentials; the pass-through word goes unchanged to the access check
// (the object's kind for the readers, 0: looked up; the quiet flag for the
// rolemap).  Below feature level 8 every object is readable and visible
// to ACLs, the policy is 0, the rolemap read is 1072 and the permission
// read an internal error; readability is tested only from ACL enforcement
// 2 on.  1063: the caller may not read the object or see its rolemap.
// An object without its own rolemap has well-known object 81's.
#pragma once

#include "lib/vob/handle/ob_frame.h"

tbs_status_t obj_is_visible(vobinfo_t *vobh, tbs_dbid_t dbid, int pass, int *visible);
tbs_status_t obj_is_readable(vobinfo_t *vobh, tbs_dbid_t dbid, int pass, int *readable);
tbs_status_t obj_get_permission(vobinfo_t *vobh, tbs_dbid_t dbid,
                                tbs_acl_permission_set_t *perm);
tbs_status_t obj_get_rolemap(vobinfo_t *vobh, tbs_dbid_t dbid, int skip_check, int pass,
                             int use_default, tbs_dbid_t *rolemap);
tbs_status_t obj_get_policy(vobinfo_t *vobh, tbs_dbid_t dbid, tbs_dbid_t *policy);
tbs_status_t obj_allowed_to_create_obj(vobinfo_t *vobh, vob_mtype_t mtype, int *allowed);
