// The object library's entries that the maintenance tools call and no part
// of the system defines: thin wrappers over the library's own operations,
// each in the exported calls' frame (vob_api.h) under a row of its own
// (module "vob_ext").
//
// vob_resolve_vob: a VOB tag of the default region (registry) to its
// replica's handle, registered like vob_ob_register_replica; 1002 for a tag
// the registry does not hold.  vob_replica_get_info: the replica object by
// its oid; area 1 (STG_AREA_HEAP) is the only area taken (else 1072);
// *preserve is the replica's preserve mode (1: identities).
// vob_obj_set_fstat_db: the object's stored file status written inside
// the caller's write transaction (a write transaction of its own when there
// is none); the handle's file-status cache is flushed.
// vob_policy_set_acl_info and vob_rolemap_set_info store what the matching
// get calls read (a policy's ACLs, a rolemap's bindings; the rolemap's
// policy only when info's is not 0); a policy's rolemaps' effective ACLs
// are recomputed by the database, and the handle's effective-ACL cache
// is flushed.  vob_do_get_data: form 1 relative to the storage directory,
// 0 the full pathname; 1002 when the data is in no container.
// vob_utl_str_to_mtype: 0 for a name no meta type has.
// vob_utl_act_mtype_to_str: with storage 1 the storage kinds of the
// maintenance logs (1 "ROOT", 2 "DIRECTORY", 3 and 5 "FILE", 4 "TREE";
// "?" otherwise), else the meta type's name.
#pragma once

#include <cstddef>

#include "include/tbs_status.h"
#include "include/tbs_types.h"
#include "lib/tbs/tbs_vob_xdr.h"
#include "lib/vob/access/rolemap.h"
#include "lib/vob/names/utl_naming.h"
#include "lib/vob/handle/vobinfo.h"

tbs_status_t vob_resolve_vob(const char *tag, vobinfo_t **vobh);
tbs_status_t vob_replica_get_info(vobinfo_t *vobh, const tbs_oid_t *replica, int area,
                                  vob_replica_info_t *info, vob_fx_preserve_t *preserve);
tbs_status_t vob_replica_free_info(vobinfo_t *vobh, vob_replica_info_t *info);

tbs_status_t vob_obj_set_fstat_db(vobinfo_t *vobh, tbs_dbid_t obj, const tbs_fstat_db_t *fstat);
tbs_status_t vob_do_get_data(vobinfo_t *vobh, tbs_dbid_t dobj, int form, size_t size, char *buf);
tbs_status_t vob_pool_get_poolkind(vobinfo_t *vobh, tbs_dbid_t pool, int *kind);

// A policy's ACLs (the caller frees them with vob_policy_free_info).
tbs_status_t vob_policy_get_info(vobinfo_t *vobh, tbs_dbid_t policy, vob_policy_info_t *info);
void vob_policy_free_info(vob_policy_info_t *info);
tbs_status_t vob_policy_set_acl_info(vobinfo_t *vobh, tbs_dbid_t policy,
                                     const vob_policy_info_t *info);
tbs_status_t vob_rolemap_set_info(vobinfo_t *vobh, tbs_dbid_t rolemap,
                                  const vob_rolemap_info_t *info);
// The policy's entry for mtype (2 as 5): 0 with *entry, or 1002.
tbs_status_t vob_utl_get_obj_acl_from_policy_info(vob_mtype_t mtype, vob_policy_info_t *info,
                                                  tbs_mtype_sid_acl_t **entry);

vob_mtype_t vob_utl_str_to_mtype(const char *text);
const char *vob_utl_act_mtype_to_str(vob_mtype_t kind, int storage);
