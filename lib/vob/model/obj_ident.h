// Object identity and kind queries: existence, kinds, extended names,
// elements and branches, selector kinds, well-known numbers and flag bits
// (obj_get_flag is a cached getter, map_getters.h; an object's data
// pathname needs the pools, obj_data.h).  Batch readers make at most 64
// lookups a transaction; selector kinds are refined in VOBs of type 2.
#pragma once

#include "lib/vob/handle/map_getters.h"
#include "lib/vob/handle/ob_frame.h"

// 1 when the database knows the dbid.
tbs_status_t obj_exists(vobinfo_t *vobh, tbs_dbid_t dbid, int *exists);
tbs_status_t obj_get_mtypes(vobinfo_t *vobh, const tbs_dbid_t *dbids, int count,
                            vob_mtype_t *mtypes);
tbs_status_t obj_get_name_ext(vobinfo_t *vobh, tbs_dbid_t dbid, size_t size, char *buf);
// Each name copied into area; null for null dbids and failures.
tbs_status_t obj_get_name_exts(vobinfo_t *vobh, const tbs_dbid_t *dbids, int count,
                               stg_area_t *area, char **names);
tbs_status_t obj_get_name_sil(vobinfo_t *vobh, tbs_dbid_t dbid, size_t size, char *buf);
tbs_status_t obj_get_nodeid(vobinfo_t *vobh, tbs_dbid_t dbid, tbs_dbid_t *nodeid);
tbs_status_t obj_oids_to_dbids(vobinfo_t *vobh, const tbs_oid_t *oids, int count,
                               tbs_dbid_t *dbids);
tbs_status_t obj_get_elem(vobinfo_t *vobh, tbs_dbid_t dbid, tbs_dbid_t *elem);
tbs_status_t obj_get_branch(vobinfo_t *vobh, tbs_dbid_t dbid, tbs_dbid_t *branch);
tbs_status_t obj_is_slink(vobinfo_t *vobh, tbs_dbid_t dbid, int *is_slink);
tbs_status_t obj_get_selector_kind(vobinfo_t *vobh, tbs_dbid_t dbid, int *kind);
// 0 when the object is not well known.
tbs_status_t obj_find_wkobj(vobinfo_t *vobh, tbs_dbid_t dbid, vob_wkobj_t *number);
tbs_status_t obj_get_guard_flag(vobinfo_t *vobh, tbs_dbid_t dbid, int *set);
tbs_status_t obj_get_msdos_flag(vobinfo_t *vobh, tbs_dbid_t dbid, int *set);
tbs_status_t obj_get_mod_master(vobinfo_t *vobh, tbs_dbid_t dbid, int *set);
tbs_status_t obj_get_mergetype(vobinfo_t *vobh, tbs_dbid_t dbid, int *mergetype);
