// Exported calls of objects and of the version tree (branches, versions,
// elements).  Each runs in the call frame (db_frame.h) around the record
// code of the handle's schema.  Results: 0; 1 after a reported error or a
// refused handle; 8 when an input dbid does not exist; 2 for the lookups
// that say so; 4 when the read transaction a read call starts times out.
// Iterators take an in-out iteration handle (0 starts), a maximum, the
// output array and the count.
//
// One call-table row per call (source lib/db/db1); read calls join or start
// a read transaction of area 1, updates need the open update of area 1.
// Mtypes go in and out through the old-client mapping
// (db__obj_compat_mtype_*).  Lookups that find nothing give 2 (oids, names,
// version numbers, sub-branches); db_obj_get_name gives 1 when the name did
// not fit (a buffer exactly its length included); the quick reads give 1
// inside a transaction.  db_obj_set_info refuses (12, nothing changed) the
// VOB object's flag 0x2000000 while this replica's object has neither 0x100
// nor 0x10000; the replica is read as an input dbid.
// db_branch_get_elems_crdes registers every branch of the array, answers at
// most 50 with crdes and 100 without, and looks up no further crde once the
// first element has none.  db_branch_find_merge gives 2 when the from
// branch is not merged into the to branch (the merge test of db__hlink).
#pragma once

#include <cstdint>

#include "include/tbs_types.h"
#include "lib/db/api/db_handle.h"

typedef uint32_t vob_object_flags_t;

// ---- objects ----

// Update calls.  The mtype is stored as old clients mean it.
db_status_t db_obj_create(db_handle_t *h, const tbs_oid_t *oid, vob_mtype_t mtype, const char *name,
                          tbs_dbid_t type, tbs_dbid_t master, const tbs_fstat_db_t *fstat,
                          tbs_dbid_t *dbid);
db_status_t db_obj_delete(db_handle_t *h, tbs_dbid_t obj);
db_status_t db_obj_set_name(db_handle_t *h, tbs_dbid_t obj, const char *name);
db_status_t db_obj_set_type(db_handle_t *h, tbs_dbid_t obj, tbs_dbid_t type);
db_status_t db_obj_set_oid(db_handle_t *h, tbs_dbid_t obj, const tbs_oid_t *oid);
db_status_t db_obj_set_mtype(db_handle_t *h, tbs_dbid_t obj, vob_mtype_t mtype);
db_status_t db_obj_set_master(db_handle_t *h, tbs_dbid_t obj, tbs_dbid_t replica);
// 12, changing nothing, when the flags give the VOB object 0x2000000 while
// this replica has neither 0x100 nor 0x10000.
db_status_t db_obj_set_info(db_handle_t *h, tbs_dbid_t obj, vob_object_flags_t flags);

// Read calls (mtypes as the handle's client knows them).
db_status_t db_type_next_objs(db_handle_t *h, tbs_dbid_t type, int32_t *iter_h, int32_t max,
                              tbs_dbid_t *dbids, int32_t *count);
// 2 (dbid 0) for an unknown oid.
db_status_t db_obj_oid_to_dbid(db_handle_t *h, const tbs_oid_t *oid, tbs_dbid_t *dbid);
// An unknown oid gives dbid 0 in its place; *out_count is count.
db_status_t db_obj_oids_to_dbids(db_handle_t *h, const tbs_oid_t *oids, int32_t count,
                                 tbs_dbid_t *dbids, int32_t *out_count);
// 2 for an unknown oid (dbid 0, the other outputs untouched).
db_status_t db_obj_oid_get_info(db_handle_t *h, const tbs_oid_t *oid, tbs_dbid_t *dbid,
                                vob_object_flags_t *flags, vob_mtype_t *mtype, tbs_dbid_t *type);
db_status_t db_obj_get_oid(db_handle_t *h, tbs_dbid_t obj, tbs_oid_t *oid);
// 2 (dbid 0) when no object of the mtype has the name.
db_status_t db_obj_resolve_name(db_handle_t *h, vob_mtype_t mtype, const char *name,
                                tbs_dbid_t *dbid);
// The name cut to size - 1 bytes; 1 when it did not fit.
db_status_t db_obj_get_name(db_handle_t *h, tbs_dbid_t obj, int32_t size, char *buffer);
// The same in a read transaction of its own: 1 inside a transaction.
db_status_t db_obj_get_name_quick(db_handle_t *h, tbs_dbid_t obj, int32_t size, char *buffer);
db_status_t db_obj_get_mtype(db_handle_t *h, tbs_dbid_t obj, vob_mtype_t *mtype);
db_status_t db_obj_get_type(db_handle_t *h, tbs_dbid_t obj, tbs_dbid_t *type);
db_status_t db_obj_get_info(db_handle_t *h, tbs_dbid_t obj, vob_object_flags_t *flags,
                            vob_mtype_t *mtype, tbs_dbid_t *type, tbs_oid_t *oid);
db_status_t db_obj_get_info_quick(db_handle_t *h, tbs_dbid_t obj, vob_object_flags_t *flags,
                                  vob_mtype_t *mtype, tbs_dbid_t *type, tbs_oid_t *oid);
db_status_t db_obj_get_master(db_handle_t *h, tbs_dbid_t obj, tbs_dbid_t *replica);

// ---- branches, versions, elements ----

// Update calls.
db_status_t db_ver_sprout_branch(db_handle_t *h, tbs_dbid_t version, tbs_dbid_t branch);
db_status_t db_elem_sprout_main_branch(db_handle_t *h, tbs_dbid_t element, tbs_dbid_t branch);
db_status_t db_branch_add_ver(db_handle_t *h, tbs_dbid_t branch, tbs_dbid_t version,
                              const tbs_timeval_t *created);
db_status_t db_ver_set_ver_num(db_handle_t *h, tbs_dbid_t version, int32_t num);

// Read calls.
db_status_t db_elem_get_main_branch(db_handle_t *h, tbs_dbid_t element, tbs_dbid_t *branch);
// 2 (version 0) when the branch has no version of that number.
db_status_t db_branch_get_ver(db_handle_t *h, tbs_dbid_t branch, int32_t num, tbs_dbid_t *version);
db_status_t db_branch_next_vers(db_handle_t *h, tbs_dbid_t branch, int32_t *iter_h, int32_t max,
                                tbs_dbid_t *dbids, int32_t *count);
db_status_t db_ver_next_sub_branches(db_handle_t *h, tbs_dbid_t version, int32_t *iter_h,
                                     int32_t max, tbs_dbid_t *dbids, int32_t *count);
db_status_t db_branch_get_elem(db_handle_t *h, tbs_dbid_t branch, tbs_dbid_t *element);
// The elements (and crde references when wanted) of the first 50 branches
// with crdes, else 100; *out_count says how many; the caller asks again
// for the rest.
db_status_t db_branch_get_elems_crdes(db_handle_t *h, int32_t crdes_wanted,
                                      const tbs_dbid_t *branches, int32_t count,
                                      tbs_dbid_t *elements, tbs_dbid_t *crdes, int32_t *out_count);
// The latest version no later than limit (all zeros or null: any);
// *unchanged 1 when no newer version was passed over.
db_status_t db_branch_get_latest_ver(db_handle_t *h, tbs_dbid_t branch, const tbs_timeval_t *limit,
                                     tbs_dbid_t *version, int32_t *unchanged);
// The version the branch sprouted at (0 for a main branch).
db_status_t db_branch_get_pred_ver(db_handle_t *h, tbs_dbid_t branch, tbs_dbid_t *version);
db_status_t db_branch_get_next_ver_num(db_handle_t *h, tbs_dbid_t branch, uint32_t *num);
db_status_t db_branch_next_sub_branches(db_handle_t *h, tbs_dbid_t branch, int32_t *iter_h,
                                        int32_t max, tbs_dbid_t *dbids, int32_t *count);
// 2 (branch 0) when none of the type sprouted from parent (a branch, or an
// element for its main branch).
db_status_t db_branch_lookup_sub_branch(db_handle_t *h, tbs_dbid_t parent, tbs_dbid_t type,
                                        tbs_dbid_t *branch);
// The branches of a type, of one element (0: of all).
db_status_t db_branch_next_named_branches(db_handle_t *h, tbs_dbid_t element, tbs_dbid_t type,
                                          int32_t *iter_h, int32_t max, tbs_dbid_t *dbids,
                                          int32_t *count);
// 0 when branch from is merged into branch to (*arrow the merge arrow of
// the type that says so, 0 when the tree does), else 2.
db_status_t db_branch_find_merge(db_handle_t *h, tbs_dbid_t type, tbs_dbid_t from, tbs_dbid_t to,
                                 tbs_dbid_t *arrow);
