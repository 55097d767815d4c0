// The per-VOB caches: eighteen caches of what the object library reads from
// a VOB's database, their actions (switch, flush, statistics), saves and
// lookups.
//
// Switches: every switchable cache of a new handle starts as the library's
// default, off when the library is loaded; action 1 or 2 on a handle, or
// 1, 2, 5, 6 and 7 on every open handle (null handle), change them.  5 and
// 6 push the default on a stack, 7 pops it (only without a handle and with
// the global flag; else basic-types message 38 and 1001).
//
// Bounded tables (lib/ks hash tables, entry order kept): mtype 256; oid,
// flags, permission 128; type 64; effective ACL 32; file status 8.  A new
// key beyond the limit drops the oldest entered (O(1), the head of the
// order list); a refreshed key keeps its place.  Dbids are hashed
// multiplicatively and a bounded table starts with buckets for its limit
// (grown up front as the runtime grows tables), so probes at the limit
// walk short chains.  The name cache is flushed
// with its area before a save once it holds 4,096 names.  An oid that the
// oid cache holds for another dbid drops that pair first, so an oid names
// one dbid.  Fixed arrays: pool kinds and type managers 8 pairs, masters
// 128, user objects 4, well-known objects 88 slots.
//
// The permission cache has one owner, perm_creds, the first caller after a
// flush.  Probes and hits only grow; statistics print hits, probes and the
// rate (0 without probes).  Changes run with raises deferred; a table that
// cannot be made stops the process (pfm_assert_fail).  All storage belongs
// to the handle and goes with it.  Single-threaded; no locks.
#pragma once

#include "lib/tbs/tbs_vob_xdr.h"
#include "lib/vob/handle/vobinfo.h"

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

// Module internals (the getters and the handle's life).
int map__cache_default_on();
// A new handle's switches and permission owner.
void map__cache_init(vobinfo_t *vobh);
// Frees whatever the caches of a handle still hold.
void map__cache_release(vobinfo_t *vobh);
// The dbid the oid cache holds for oid (no counting): 0, else 1002.
tbs_status_t map__oid_cache_find_dbid(vobinfo_t *vobh, const tbs_oid_t *oid, tbs_dbid_t *dbid);
// 1 when the oid cache holds dbid with oid.
int map__oid_cache_holds(vobinfo_t *vobh, tbs_dbid_t dbid, const tbs_oid_t *oid);
// The cached name of dbid (no counting); null when none.
const char *map__name_cache_find(vobinfo_t *vobh, tbs_dbid_t dbid);
// One counted probe of the name cache for a name of mtype: entries of mtype
// 0 learn theirs through get_mtype.  0 and the dbid, 1002, or get_mtype's
// failure.
tbs_status_t map__name_cache_resolve(vobinfo_t *vobh, vob_mtype_t mtype, const char *name,
                                     tbs_dbid_t *dbid,
                                     tbs_status_t (*get_mtype)(vobinfo_t *, tbs_dbid_t,
                                                               vob_mtype_t *));
// Releases the ACLs of an effective-ACL record (the cache's entries and
// the rolemaps' records alike); the status of the last release (0 when
// none).
int rolemap_effective_acl_free_info(vob_eacl_info_t *info);
