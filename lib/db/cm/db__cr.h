// Configuration records: the stored build audit of derived objects.  A
// CONFIG_REC holds either a compressed body (its bytes in the string file)
// or a view, the derived objects it built (one CR_DO_LINK per oid, members
// of the record's link set), the configuration records of its sub-builds
// (one unshared string of dbids; each holds one reference from it) and the
// shopping data (two values and an unshared string of 8-byte items).
//
// Derived objects and operation-log entries hold counted references.  A
// record starts unreferenced, in the list of unreferenced records (set
// SET_STRANDED_CRS); its first reference takes it off.  The drop to 0
// strands it: back on the list, its links, shopping values and time
// cleared, so it can never be referenced again; db__cr_delete_stranded_crs
// or db__cr_remove_by_view deletes it later.  A cleared record (time and
// second shopping value both 0) that is referenced or read again prints
// "Bad config-rec: See bug #27932" and fails as an engine failure (2).
//
// Stored sizes are checked before use: the body must lie inside the string
// file, and every list string must hold exactly its count of items.
//
// CONFIG_REC fields: view or body (offset, length and format of its bytes
// in the string file), reference count, sub-record list and shopping item
// list with their counts, two shopping values, time (low 32 bits),
// derived-object count; each CR_DO_LINK {oid, oid hash (key, duplicates)}.
// The list of unreferenced records is set 20015 (54: 20002, owned by
// SYSTEM).  A record created with time 0 and second shopping value 0 can
// never be referenced (db_cr_create passes the clock's time).  Creation,
// stranding and the sweep's minimum age all read the time field, so every
// stranded record passes any minimum age.  The sweep walks the list,
// releases each chosen record's sub-records (one stranded in turn joins the
// list's end and may be swept in the same call), then deletes them; removal
// by view scans the dbid key and deletes up to 32 a call, referenced or
// not.  The derived-object count is checked against the link set; a damaged
// size refuses the read and frees what was read.
#pragma once

#include <cstdint>

#include "include/tbs_types.h"
#include "lib/db/core/db__build.h"
#include "lib/db/core/db__cursor.h"
#include "lib/db/core/db__str.h"
#include "lib/tbs/tbs_cr.h"

// A shopping item: two 32-bit words.
using db__cr_item_t = tbs_cr_dep_hash_t;
static_assert(sizeof(db__cr_item_t) == 8);

// The clock of the creation times and the sweep's ages (seconds since
// 1970; unix_nt_time unless a test sets another).
extern int64_t (*db__cr_clock)(int64_t *out);

// Result of a create for a derived object that already has a record.
inline constexpr int32_t DB_CR_DO_LINKED = 16;
// Records a remove-by-view call deletes at most.
inline constexpr int32_t DB_CR_REMOVE_BATCH = 32;

// 0 and the new dbid, or 16 (dbid 0, nothing made) when one of the derived
// objects already has a record.  No derived object, or both a view and a
// body, is refused.  time keeps its low 32 bits.
template <class S>
int32_t db__cr_create_cr(db_handle_t *h, tbs_dbid_t view, int64_t time,
                         const tbs_cr_compressed_t *body, int32_t do_count, const tbs_oid_t *dos,
                         int32_t sub_count, const tbs_dbid_t *subs, uint32_t shop1, uint32_t shop2,
                         int32_t item_count, const db__cr_item_t *items, tbs_dbid_t *dbid);
DB__BUILDS(db__cr_create_cr);
// Replaces the body or the view (exactly one given); the old body is
// queued for freeing, the old view loses its reference.
template <class S>
void db__cr_set_cr_data(db_handle_t *h, tbs_dbid_t cr, tbs_dbid_t view,
                        const tbs_cr_compressed_t *body);
DB__BUILDS(db__cr_set_cr_data);
template <class S>
void db__cr_add_ref(db_handle_t *h, tbs_dbid_t cr);
DB__BUILDS(db__cr_add_ref);
// At 0 the record is stranded; a drop at 0 is refused.
template <class S>
void db__cr_drop_ref(db_handle_t *h, tbs_dbid_t cr);
DB__BUILDS(db__cr_drop_ref);
// Links one more derived object (one that has no record yet).
template <class S>
void db__cr_add_do(db_handle_t *h, tbs_dbid_t cr, const tbs_oid_t *oid);
DB__BUILDS(db__cr_add_do);
// The record that built the derived object, or 0.
template <class S>
tbs_dbid_t db__cr_find_do_cr(db_handle_t *h, const tbs_oid_t *oid);
DB__BUILDS(db__cr_find_do_cr);
// db__cr_find_do_cr for each of n; *count grows by one per lookup.
template <class S>
void db__cr_find_dos_crs(db_handle_t *h, int32_t n, const tbs_oid_t *const *oids, tbs_dbid_t *crs,
                         int32_t *count);
DB__BUILDS(db__cr_find_dos_crs);
// The parts asked for (null: not wanted; an array and its count go
// together).  The arrays and the body are new, freed by db__cr_free_cr;
// empty ones are null.
template <class S>
void db__cr_get_cr(db_handle_t *h, tbs_dbid_t cr, tbs_dbid_t *view, tbs_cr_compressed_t **body,
                   tbs_oid_t **dos, int32_t *do_count, tbs_dbid_t **subs, int32_t *sub_count,
                   uint32_t *shop1, uint32_t *shop2, db__cr_item_t **items, int32_t *item_count);
DB__BUILDS(db__cr_get_cr);
template <class S>
void db__cr_free_cr(db_handle_t *h, tbs_cr_compressed_t *body, tbs_oid_t *dos,
                    db__cr_item_t *items, tbs_dbid_t *subs);
DB__BUILDS(db__cr_free_cr);
// The shopping values, the item list's string id and its count.
template <class S>
void db__cr_get_shopping_info(db_handle_t *h, tbs_dbid_t cr, uint32_t *shop1, uint32_t *shop2,
                              db__str_id_t *items_id, int32_t *item_count);
DB__BUILDS(db__cr_get_shopping_info);
// Deletes up to max unreferenced records (of the view when it is not 0, at
// least min_age seconds old when min_age is above 0), releasing their
// sub-records first; *remaining is the list's size afterwards.
template <class S>
void db__cr_delete_stranded_crs(db_handle_t *h, tbs_dbid_t view, int32_t min_age, int32_t max,
                                int32_t *deleted, int32_t *remaining);
DB__BUILDS(db__cr_delete_stranded_crs);
// Deletes up to 32 records of the view per call, whatever their counts;
// the cursor closes when fewer were deleted.
template <class S>
void db__cr_remove_by_view(db_handle_t *h, tbs_dbid_t view, db__cursor_t **cursor, int32_t *count);
DB__BUILDS(db__cr_remove_by_view);
