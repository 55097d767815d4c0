// The cached object getters: an object's kind, flags, type, oid, name,
// file status and permission, well-known objects and a version's element
// and branch, from the per-VOB caches or the database.
//
// Quick reads (outside a transaction) are used until the database refuses
// one (12).  Reads with the caller's credentials (names, name lookups, file
// status) never serve a cached answer to a caller who must be checked.  A
// name that does not fit its buffer is 1084 and never cached.  Well-known
// numbers outside 0..87 are 1072.
#pragma once

#include "lib/tbs/tbs_vob_xdr.h"
#include "lib/vob/handle/vobinfo.h"

// Each out-value may be null; missed: 0 when all came from the caches.
tbs_status_t map_obj_get_info_general(vobinfo_t *vobh, tbs_dbid_t dbid, uint32_t *flags,
                                      vob_mtype_t *mtype, tbs_dbid_t *type, tbs_oid_t *oid,
                                      int *missed);
tbs_status_t map_obj_get_info(vobinfo_t *vobh, tbs_dbid_t dbid, uint32_t *flags,
                              vob_mtype_t *mtype, tbs_dbid_t *type, tbs_oid_t *oid);
tbs_status_t map_obj_get_mtype(vobinfo_t *vobh, tbs_dbid_t dbid, vob_mtype_t *mtype);
tbs_status_t map_obj_get_mtype_general(vobinfo_t *vobh, tbs_dbid_t dbid, vob_mtype_t *mtype,
                                       int *missed);
tbs_status_t map_obj_get_flags(vobinfo_t *vobh, tbs_dbid_t dbid, uint32_t *flags);
tbs_status_t map_obj_get_type(vobinfo_t *vobh, tbs_dbid_t dbid, tbs_dbid_t *type);
tbs_status_t map_obj_get_oid(vobinfo_t *vobh, tbs_dbid_t dbid, tbs_oid_t *oid);
tbs_status_t map_obj_get_oid_readthru(vobinfo_t *vobh, tbs_dbid_t dbid, tbs_oid_t *oid);
tbs_status_t map_obj_get_oid_general(vobinfo_t *vobh, tbs_dbid_t dbid, tbs_oid_t *oid,
                                     int use_cache);
tbs_status_t map_obj_oid_to_dbid(vobinfo_t *vobh, const tbs_oid_t *oid, tbs_dbid_t *dbid);
tbs_status_t map_get_wk_obj(vobinfo_t *vobh, vob_wkobj_t number, tbs_dbid_t *dbid);
tbs_status_t map_find_wk_obj(vobinfo_t *vobh, tbs_dbid_t dbid, vob_mtype_t mtype,
                             vob_wkobj_t *number);
tbs_status_t map_ver_get_elem(vobinfo_t *vobh, tbs_dbid_t version, tbs_dbid_t *element);
tbs_status_t map_ver_get_branch(vobinfo_t *vobh, tbs_dbid_t version, tbs_dbid_t *branch);
tbs_status_t map_obj_get_name(vobinfo_t *vobh, tbs_dbid_t dbid, size_t size, char *buf);
tbs_status_t map_obj_resolve_name(vobinfo_t *vobh, vob_mtype_t mtype, const char *name,
                                  tbs_dbid_t *dbid);
tbs_status_t map_obj_get_fstat_db(vobinfo_t *vobh, tbs_dbid_t dbid, tbs_fstat_db_t *fstat);
tbs_status_t map_obj_get_fstat_db_no_perm(vobinfo_t *vobh, tbs_dbid_t dbid,
                                          tbs_fstat_db_t *fstat);
tbs_status_t map_obj_get_permission(vobinfo_t *vobh, tbs_dbid_t dbid,
                                    tbs_acl_permission_set_t *perm);
tbs_status_t map_get_whole_creds_ok(vobinfo_t *vobh, int *ok);
tbs_status_t map_set_whole_creds_ok(vobinfo_t *vobh, int ok);
// *set 1 when a bit of mask is set in the object's flags (traced under
// "vob/obj").
tbs_status_t obj_get_flag(vobinfo_t *vobh, tbs_dbid_t dbid, uint32_t mask, int *set);
