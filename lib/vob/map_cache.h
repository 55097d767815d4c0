// The per-VOB caches: eighteen caches of what the object library reads from
// a VOB's database, their actions (switch, flush, statistics), saves and
// lookups.  Until the module is built the caches hold nothing: actions and
// saves do nothing, lookups miss (1002) (stubs.tab).
#pragma once

#include "lib/tbs/tbs_vob_xdr.h"
#include "lib/vob/vobinfo.h"

tbs_status_t map_wkobj_cache_action(vobinfo_t *vobh, int action);
tbs_status_t map_mtype_cache_action(vobinfo_t *vobh, int action);
tbs_status_t map_poolkind_cache_action(vobinfo_t *vobh, int action);
tbs_status_t map_tsop_wc_mgr_cache_action(vobinfo_t *vobh, int action);
tbs_status_t map_name_cache_action(vobinfo_t *vobh, int action);
tbs_status_t map_oid_cache_action(vobinfo_t *vobh, int action);
tbs_status_t map_userobj_cache_action(vobinfo_t *vobh, int action);
tbs_status_t map_objflags_cache_action(vobinfo_t *vobh, int action);
tbs_status_t map_objperm_cache_action(vobinfo_t *vobh, int action);
tbs_status_t map_objtype_cache_action(vobinfo_t *vobh, int action);
tbs_status_t map_fstat_cache_action(vobinfo_t *vobh, int action);
tbs_status_t map_master_cache_action(vobinfo_t *vobh, int action);
tbs_status_t map_acl_enforcement_cache_action(vobinfo_t *vobh, int action);
tbs_status_t map_feature_level_cache_action(vobinfo_t *vobh, int action);
tbs_status_t map_fx_preserve_mode_cache_action(vobinfo_t *vobh, int action);
tbs_status_t map_effective_acl_cache_action(vobinfo_t *vobh, int action);
tbs_status_t map_ver_get_elem_cache_action(vobinfo_t *vobh, int action);
tbs_status_t map_ver_get_branch_cache_action(vobinfo_t *vobh, int action);
// A null handle: every open handle.
tbs_status_t map_all_cache_action(vobinfo_t *vobh, int action, int global);

tbs_status_t map_mtype_cache_enter(vobinfo_t *vobh, tbs_dbid_t dbid, vob_mtype_t mtype);
tbs_status_t map_oid_cache_enter(vobinfo_t *vobh, tbs_dbid_t dbid, const tbs_oid_t *oid);
tbs_status_t map_objflags_cache_enter(vobinfo_t *vobh, tbs_dbid_t dbid, uint32_t flags);
tbs_status_t map_objperm_cache_enter(vobinfo_t *vobh, tbs_dbid_t dbid,
                                     tbs_acl_permission_set_t perm);
tbs_status_t map_objtype_cache_enter(vobinfo_t *vobh, tbs_dbid_t dbid, tbs_dbid_t type);
tbs_status_t map_fstat_cache_enter(vobinfo_t *vobh, tbs_dbid_t dbid, const tbs_fstat_db_t *fstat);

void map_mtype_cache_save(vobinfo_t *vobh, tbs_dbid_t dbid, vob_mtype_t mtype);
void map_oid_cache_save(vobinfo_t *vobh, tbs_dbid_t dbid, const tbs_oid_t *oid);
void map_objflags_cache_save(vobinfo_t *vobh, tbs_dbid_t dbid, uint32_t flags);
void map_objperm_cache_save(vobinfo_t *vobh, tbs_dbid_t dbid, tbs_acl_permission_set_t perm);
void map_objtype_cache_save(vobinfo_t *vobh, tbs_dbid_t dbid, tbs_dbid_t type);
void map_fstat_cache_save(vobinfo_t *vobh, tbs_dbid_t dbid, const tbs_fstat_db_t *fstat);
void map_name_cache_save(vobinfo_t *vobh, tbs_dbid_t dbid, vob_mtype_t mtype, const char *name);
void map_effective_acl_info_cache_save(vobinfo_t *vobh, const vob_eacl_info_t *info,
                                       tbs_dbid_t rolemap);

// 0 and the value on a hit, 1002 on a miss.
tbs_status_t map_mtype_cache_lookup(vobinfo_t *vobh, tbs_dbid_t dbid, vob_mtype_t *mtype);
tbs_status_t map_objflags_cache_lookup(vobinfo_t *vobh, tbs_dbid_t dbid, uint32_t *flags);
tbs_status_t map_objtype_cache_lookup(vobinfo_t *vobh, tbs_dbid_t dbid, tbs_dbid_t *type);
tbs_status_t map_objperm_cache_lookup(vobinfo_t *vobh, tbs_dbid_t dbid,
                                      tbs_acl_permission_set_t *perm);
tbs_status_t map_oid_cache_lookup(vobinfo_t *vobh, tbs_dbid_t dbid, tbs_oid_t *oid);
tbs_status_t map_fstat_cache_lookup(vobinfo_t *vobh, tbs_dbid_t dbid, tbs_fstat_db_t *fstat);
tbs_status_t map_effective_acl_info_cache_lookup(vobinfo_t *vobh, tbs_dbid_t rolemap,
                                                 const vob_mtype_t *kind, vob_eacl_info_t *info);
tbs_status_t map_effective_acl_info_cache_invalidate(vobinfo_t *vobh, tbs_dbid_t rolemap);
