// Role maps and policies: their contents, effective ACLs, the objects and
// rolemaps they govern, and the warnings about the VOB's own ACL (trace
// names "vob/rolemap" and "vob/policy").
//
// Readers run in a read transaction and fail like the getters (the
// failure trace, a database status reported and translated, the
// transaction aborted).  Kind checks of the rolemap readers run only while
// tracing; a policy's kind is always checked.  A denied readability check
// is 1063 and ends the transaction normally.  A database answer 8 (data
// gone in a continued read) prints "vob" message 113 first.  The walks keep
// an ob_cursor_t from the first call to the call that finds it done (or
// ob_cursor_close); it counts as an open cursor of the handle.  The three
// warnings print rolemap message 8 for Owner-User and for Owner-Group when
// the effective ACL in question names them, and only on a replica that
// preserves identities and permissions; they fail only on a failed read.
// Info records belong to the caller and go with the matching free call.
#pragma once

#include "lib/ks/credutl.h"
#include "lib/ks/imsg.h"
#include "lib/tbs/tbs_vob_xdr.h"
#include "lib/vob/handle/map_cache.h"
#include "lib/vob/handle/ob_frame.h"
#include "lib/vob/handle/vobinfo.h"

#include "lib/vob/names/utl_naming.h"

// A rolemap's policy and role bindings.
struct vob_rolemap_info_t {
    tbs_dbid_t policy;
    tbs_rolemap_acl_h_t bindings;
};

tbs_status_t rolemap_get_info(vobinfo_t *vobh, tbs_dbid_t rolemap, int check,
                              vob_rolemap_info_t *info);
tbs_status_t rolemap_free_info(vob_rolemap_info_t *info);
tbs_status_t rolemap_get_policy(vobinfo_t *vobh, tbs_dbid_t rolemap, int skip_check,
                                tbs_dbid_t *policy);
// 0 below feature level 8.
tbs_status_t rolemap_get_eacl(vobinfo_t *vobh, tbs_dbid_t rolemap, tbs_dbid_t *eacl);
tbs_status_t rolemap_next_objs(vobinfo_t *vobh, tbs_dbid_t eacl, vob_mtype_t mtype,
                               ob_cursor_t **cursor, int max, tbs_dbid_t *dbids, int *n);
tbs_status_t rolemap_objs_exist(vobinfo_t *vobh, tbs_dbid_t rolemap, int *exist);
// 1 when both have the same policy and equal bindings.
int rolemap_cmp_info(const vob_rolemap_info_t *a, const vob_rolemap_info_t *b);
tbs_status_t rolemap_get_effective_acl_info(vobinfo_t *vobh, tbs_dbid_t rolemap,
                                            const credutl_whole_credentials_t *creds,
                                            const vob_mtype_t *kind, const int *selector,
                                            int skip_check, vob_eacl_info_t *info,
                                            int unused, tbs_oid_t *policy_oid);
tbs_status_t rolemap_warn_if_modifying_vob_acl(vobinfo_t *vobh, tbs_dbid_t rolemap,
                                               const vob_rolemap_info_t *info,
                                               tbs_dbid_t policy);
tbs_status_t rolemap_warn_if_protecting_vob_acl(vobinfo_t *vobh, tbs_dbid_t obj,
                                                tbs_dbid_t rolemap);
tbs_status_t policy_get_info(vobinfo_t *vobh, tbs_dbid_t policy, int check,
                             vob_policy_info_t *info);
void policy_free_info(vob_policy_info_t *info);
tbs_status_t policy_get_acl(vobinfo_t *vobh, tbs_dbid_t policy, vob_mtype_t mtype,
                            tbs_mtype_sid_acl_t *acl);
tbs_status_t policy_warn_if_modifying_vob_acl(vobinfo_t *vobh, tbs_dbid_t policy,
                                              const vob_policy_info_t *info);
tbs_status_t policy_next_rolemaps(vobinfo_t *vobh, tbs_dbid_t policy, ob_cursor_t **cursor,
                                  int max, tbs_dbid_t *dbids, int *n);
const imsg_msg_table_t *_rolemap_vob_msg_table_adr();
