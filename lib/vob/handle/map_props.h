// The VOB, replica and type property getters: feature level, ACL
// enforcement, preserve modes, pool kinds, type managers, masters, user
// objects and effective ACLs.
#pragma once

#include "lib/ks/credutl.h"
#include "lib/tbs/tbs_vob_xdr.h"
#include "lib/vob/handle/vobinfo.h"

tbs_status_t map_get_feature_level(vobinfo_t *vobh, int *level);
tbs_status_t map_get_acl_enforcement(vobinfo_t *vobh, vob_acl_enforced_t *enforced);
tbs_status_t map_replica_get_fx_preserve(vobinfo_t *vobh, tbs_dbid_t replica,
                                         vob_fx_preserve_t *mode);
// 1, 2 or 3.
tbs_status_t map_pool_get_poolkind(vobinfo_t *vobh, tbs_dbid_t pool, int *kind);
tbs_status_t map_eltype_get_tsop_wc_mgr(vobinfo_t *vobh, tbs_dbid_t eltype, int *whole_copy);
tbs_status_t map_get_master(vobinfo_t *vobh, tbs_dbid_t obj, tbs_dbid_t *replica);
tbs_status_t map_get_userobj(vobinfo_t *vobh, int kind, const char *ident, tbs_dbid_t *dbid);
// The caller frees the ACLs (rolemap_effective_acl_free_info).
tbs_status_t map_get_effective_acl_info(vobinfo_t *vobh, tbs_dbid_t rolemap,
                                        const credutl_whole_credentials_t *creds,
                                        const vob_mtype_t *kind, const int *selector,
                                        vob_eacl_info_t *info);
// Whether ACLs decide for objects of mtype: from feature level 8, always
// for kinds 43 and 44, for kinds 1, 2, 3, 5, 6 and 8 when the VOB's
// enforcement is 2 or more; never while the VOB is being made.  Traced
// under "vob/acc": the access checks ask it, and so do the cached getters.
tbs_status_t acc_check_acls_enforced(vobinfo_t *vobh, vob_mtype_t mtype, int *enforced);
