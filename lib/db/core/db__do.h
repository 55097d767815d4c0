// Derived objects: one DERIVED_OBJ record beside each derived object (mtypes
// 6 and 9) with its location (a view, kind 0, or a container, kind 1 or 2,
// with the pool holding it), its storage (the pool, else the location) and
// the configuration record that built it; it holds one reference on each of
// location and configuration record.  Its names are DO_NAME records in the
// record's name set, each with the directory, the leaf name and a copy of
// the building record's shopping values and item-list id, found by key
// 45007 (directory, leaf, shopping values, kind and dbid descending).
//
// Link counts live in area 2 and by oid, apart from the object record: a
// DO_LINK_TOTAL {oid, oid hash, total} and one DO_LINK_COUNT per view
// {oid, oid hash, view uuid, uuid hash, count} while its count is above 0
// (the nil uuid stands for links made without a view).  The total is the
// sum of the per-view counts.  Equal hashes are told apart by the stored
// oid or uuid and resumed by record address.
//
// Kind do: mtype 6 also has its version record, created and deleted with
// it; a version turned 6 gains only the derived-object record, a derived
// object turned 6 its version record.  The configuration record must be the
// one linked to its oid.  Key 44006 (dbid, storage) finds it (lookup at
// (dbid, 0), else the next key) and orders the kind listing (forward, at
// most max(max, 128) keys a call) and the storage listing (backward from
// 0x7fffffff, at most max(max, 1024)).  DO_NAME copies the shopping values
// and item-list id without a reference, keeps the leaf as a shared string
// and the location kind; key 45007 puts higher kinds and newer dbids first.
// Set info replaces every name; a move copies a changed kind into every
// name (the whole record is rewritten: the kind is part of 45007).
// Shopping accepts a list when every caller item (a, b) finds no stored
// item beginning with a, or one equal to (a, b); the cursor keeps the
// walk's fixed part apart from its position.
//
// Link counts: keys 47005 (oid hash, uuid hash) and 47006 (uuid hash, oid
// hash).  Resumed walks look the last pair up again and pass over records
// of that pair at or below the last record's address (the engine keeps
// duplicates in address order).  A -1 for a view without a count falls back
// to the nil view; a total going negative prints message 35 and aborts the
// call.  The all-views listing keeps the uuids it returned under the
// current uuid hash (a vector owned by the cursor, freed by its close
// callback), so two views sharing a hash are each listed once; a new
// listing passes over a first record of the nil view.
#pragma once

#include <cstdint>

#include "include/tbs_types.h"
#include "include/tbs_uuid.h"
#include "lib/db/core/db__build.h"
#include "lib/db/cm/db__cr.h"
#include "lib/db/core/db__cursor.h"
#include "lib/tbs/tbs_vob_xdr.h"

// The derived object record; for version kinds (3, 6, 8) also the version
// record (mtype 0: the record alone, for a version becoming one).
template <class S>
void db__do_create_obj(db_handle_t *h, tbs_dbid_t dbid, vob_mtype_t mtype);
DB__BUILDS(db__do_create_obj);
// Replaces every name (n at least 1) and the location, pool and record
// (the one linked to the object's oid, or 0).
template <class S>
void db__do_set_info(db_handle_t *h, tbs_dbid_t dbid, const tbs_dbid_t *dirs,
                     const char *const *leaves, int32_t n, int32_t kind, tbs_dbid_t location,
                     tbs_dbid_t pool, tbs_dbid_t cr);
DB__BUILDS(db__do_set_info);
// New location fields; a changed kind is copied into every name.
template <class S>
void db__do_move_do(db_handle_t *h, tbs_dbid_t dbid, int32_t kind, tbs_dbid_t location,
                    tbs_dbid_t pool);
DB__BUILDS(db__do_move_do);
// Any output may be null; the names (all three or none) are new arrays
// for db__do_free_do_info.
template <class S>
void db__do_get_info(db_handle_t *h, tbs_dbid_t dbid, tbs_dbid_t **dirs, char ***leaves,
                     int32_t *n, int32_t *kind, tbs_dbid_t *location, tbs_dbid_t *pool,
                     tbs_dbid_t *cr);
DB__BUILDS(db__do_get_info);
template <class S>
void db__do_free_do_info(tbs_dbid_t *dirs, char **leaves, int32_t n);
DB__BUILDS(db__do_free_do_info);
// Names, record and references; the version too for version kinds.  Link
// counts stay.
template <class S>
void db__do_delete_obj(db_handle_t *h, tbs_dbid_t dbid, vob_mtype_t mtype);
DB__BUILDS(db__do_delete_obj);

// Iterators (null cursor starts; closed when finished).
// Derived objects of one kind (6 goes to the version listing); a call
// examines at most max(max, 128) keys.
template <class S>
int32_t db__do_next_objs(db_handle_t *h, vob_mtype_t mtype, db__cursor_t **cursor, int32_t max,
                         tbs_dbid_t *dbids, int32_t *count);
DB__BUILDS(db__do_next_objs);
// Derived objects named under the directory (with the leaf, or any).
template <class S>
void db__do_next_named_dos(db_handle_t *h, tbs_dbid_t dir, const char *leaf,
                           db__cursor_t **cursor, int32_t max, tbs_dbid_t *dbids, int32_t *count);
DB__BUILDS(db__do_next_named_dos);
// Reuse candidates: the name and shopping values (shop2 0: any) match and
// every caller item agrees with the stored list.
template <class S>
void db__do_next_shopping_dos(db_handle_t *h, tbs_dbid_t dir, const char *leaf, uint32_t shop1,
                              uint32_t shop2, db__cursor_t **cursor, const db__cr_item_t *items,
                              int32_t item_count, int32_t max, tbs_dbid_t *dbids, int32_t *count);
DB__BUILDS(db__do_next_shopping_dos);
// Derived objects stored under the pool or view, newest first; a call
// examines at most max(max, 1024) keys.
template <class S>
void db__do_next_storage_dos(db_handle_t *h, tbs_dbid_t storage, int32_t is_pool,
                             db__cursor_t **cursor, int32_t max, tbs_dbid_t *dbids,
                             int32_t *count);
DB__BUILDS(db__do_next_storage_dos);
// Per oid {dbid (0: no derived object), in a container, pool} and the
// container's pathname (or "") in buf; stops before a name that does not
// fit.
template <class S>
void db__do_containers(db_handle_t *h, const tbs_oid_t *oids, int32_t n,
                       vob_do_container_info_t *infos, int32_t size, char *buf, int32_t *used,
                       int32_t *count);
DB__BUILDS(db__do_containers);

// Link counts (area 2).
template <class S>
void db__do_create_link_count(db_handle_t *h, const tbs_oid_t *oid);
DB__BUILDS(db__do_create_link_count);
// 1 after deleting the total and every per-view count, 0 when none.
template <class S>
int32_t db__do_delete_link_count(db_handle_t *h, const tbs_oid_t *oid);
DB__BUILDS(db__do_delete_link_count);
// step +1 or -1; 1 when the total exists or was made.  A -1 for a view
// without links falls back to the nil view.
template <class S>
int32_t db__do_update_link_count(db_handle_t *h, const tbs_oid_t *oid, const tbs_uuid_t *view,
                                 int32_t step);
DB__BUILDS(db__do_update_link_count);
// 1 and the total, or 0 (out untouched).
template <class S>
int32_t db__do_get_link_count(db_handle_t *h, const tbs_oid_t *oid, int32_t *total);
DB__BUILDS(db__do_get_link_count);
// 1 and the view's count, or 0 and 0.
template <class S>
int32_t db__do_link_count_view(db_handle_t *h, const tbs_oid_t *oid, const tbs_uuid_t *view,
                               int32_t *count);
DB__BUILDS(db__do_link_count_view);
// Totals at most threshold (negative: all).
template <class S>
void db__do_next_link_counts(db_handle_t *h, int32_t threshold, db__cursor_t **cursor, int32_t max,
                             tbs_oid_t *oids, int32_t *counts, int32_t *number);
DB__BUILDS(db__do_next_link_counts);
template <class S>
void db__do_next_link_count_views(db_handle_t *h, const tbs_oid_t *oid, db__cursor_t **cursor,
                                  int32_t max, tbs_uuid_t *views, int32_t *counts,
                                  int32_t *number);
DB__BUILDS(db__do_next_link_count_views);
// Every view holding a link count, each once; a call examines at most 1024
// records beyond the first.
template <class S>
void db__do_all_next_link_count_views(db_handle_t *h, db__cursor_t **cursor, int32_t max,
                                      tbs_uuid_t *views, int32_t *number);
DB__BUILDS(db__do_all_next_link_count_views);
template <class S>
void db__do_next_view_link_counts(db_handle_t *h, const tbs_uuid_t *view, db__cursor_t **cursor,
                                  int32_t max, tbs_oid_t *oids, int32_t *counts, int32_t *number);
DB__BUILDS(db__do_next_view_link_counts);
