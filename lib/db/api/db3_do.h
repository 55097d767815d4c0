// Exported calls of derived objects (area 1) and their link counts (area
// 2).  Each runs in the call frame; refusals name lib\db\db3.  Derived
// objects are named by dbid; the link-count calls name them by oid and
// views by uuid, record no input dbids and run in transactions of area 2
// (an open transaction of area 1 is refused, message 24).
//
// - db_do_set_info refuses a count of 0 or less in the frame's argument
//   check (db__call_n's check), which runs after the handle check and the
//   statistics but before the input dbids, the deadman and the transaction:
//   it prints 24 and gives 1 also after the deadman and outside a
//   transaction.
// - db_do_get_info looks the object up itself, so all outputs null only
//   checks that it exists (8 for an unknown one).
// - db_next_shopping_dos asks the record code for one candidate a step; a
//   step that finds none closes the cursor (iteration handle 0) and leaves
//   the output untouched.  The shopping data are the caller's 8-byte items
//   and their count.  db_view_next_dos is the storage listing of the view
//   (at most max(max, 1024) keys a step, so a step may be empty with the
//   iteration open).
// - db_do_lc_update_batch applies every entry and gives 2 when any found no
//   total; db_do_get_view_link_counts writes 0 for an oid the view does not
//   link and sets the count done to the count.
#pragma once

#include <cstdint>

#include "include/tbs_types.h"
#include "include/tbs_uuid.h"
#include "lib/db/cm/db__cr.h"
#include "lib/db/api/db_handle.h"
#include "lib/tbs/tbs_vob_xdr.h"

// ---- derived objects (area 1) ----

// Replaces the names (count pairs of directory and name), the storage (a
// container when in_container is 1, else a view), the listing view and the
// configuration record (the one the object's oid is linked to).  A count
// of 0 or less is refused before anything else (message 24, 1), even after
// the deadman and outside a transaction.
db_status_t db_do_set_info(db_handle_t *h, tbs_dbid_t dobj, const tbs_dbid_t *dirs,
                           const char *const *names, int32_t count, int32_t in_container,
                           tbs_dbid_t storage, tbs_dbid_t listing_view, tbs_dbid_t cr);
db_status_t db_do_move(db_handle_t *h, tbs_dbid_t dobj, int32_t in_container, tbs_dbid_t storage,
                       tbs_dbid_t listing_view);
// Every output may be null; the first three go together.  The arrays are
// new, for db_do_free_info.
db_status_t db_do_get_info(db_handle_t *h, tbs_dbid_t dobj, tbs_dbid_t **dirs, char ***names,
                           int32_t *count, int32_t *in_container, tbs_dbid_t *storage,
                           tbs_dbid_t *listing_view, tbs_dbid_t *cr);
db_status_t db_do_free_info(db_handle_t *h, tbs_dbid_t *dirs, char **names, int32_t count);

// Iterators: an in-out iteration handle (0 starts).
// The derived objects named in the directory (name null: any name).
db_status_t db_do_next_named_dos(db_handle_t *h, int32_t *iter_h, tbs_dbid_t dir, const char *name,
                                 int32_t max, tbs_dbid_t *dobjs, int32_t *count);
// One reuse candidate a step: a non-zero *iter_h after the step means *dobj
// was set; 0 means none is left (*dobj untouched).  shop2 0 is not compared.
db_status_t db_next_shopping_dos(db_handle_t *h, tbs_dbid_t dir, const char *name, uint32_t shop1,
                                 uint32_t shop2, int32_t *iter_h, const db__cr_item_t *items,
                                 int32_t item_count, tbs_dbid_t *dobj);
// The view's derived objects, highest dbid first; a step may give none
// with the iteration still open.
db_status_t db_view_next_dos(db_handle_t *h, tbs_dbid_t view, int32_t *iter_h, int32_t max,
                             tbs_dbid_t *dobjs, int32_t *count);
// Per oid its entry and its container's pathname ("" when not in a
// container) into buffer, up to the first name that does not fit.
db_status_t db_do_containers(db_handle_t *h, const tbs_oid_t *oids, int32_t count,
                             vob_do_container_info_t *infos, int32_t size, char *buffer,
                             int32_t *used, int32_t *done);

// ---- link counts (area 2) ----

db_status_t db_do_lc_create(db_handle_t *h, const tbs_oid_t *oid);
// 2 when the oid has no total.
db_status_t db_do_lc_delete(db_handle_t *h, const tbs_oid_t *oid);
// delta +1 or -1; 2 for -1 without a total; a total going negative prints
// message 35 and gives 1.
db_status_t db_do_lc_update(db_handle_t *h, const tbs_oid_t *oid, const tbs_uuid_t *view,
                            int32_t delta);
// Every entry applied in order; 2 when any found no total.
db_status_t db_do_lc_update_batch(db_handle_t *h, const tbs_oid_t *oids, const tbs_uuid_t *view,
                                  const int32_t *deltas, int32_t count);
// 2 (total untouched) when the oid has none.
db_status_t db_do_lc_get(db_handle_t *h, const tbs_oid_t *oid, int32_t *total);
// counts[i] is the view's count of oids[i] (0 for none); *done is count.
db_status_t db_do_get_view_link_counts(db_handle_t *h, const tbs_uuid_t *view,
                                       const tbs_oid_t *oids, int32_t count, int32_t *counts,
                                       int32_t *done);
db_status_t db_do_lc_all_next_views(db_handle_t *h, int32_t *iter_h, int32_t max,
                                    tbs_uuid_t *views, int32_t *count);
db_status_t db_do_lc_next_views(db_handle_t *h, const tbs_oid_t *oid, int32_t *iter_h,
                                int32_t max, tbs_uuid_t *views, int32_t *counts, int32_t *count);
// Totals at most max_count (negative: every one).
db_status_t db_do_lc_next_link_counts(db_handle_t *h, int32_t max_count, int32_t *iter_h,
                                      int32_t max, tbs_oid_t *oids, int32_t *totals,
                                      int32_t *count);
db_status_t db_do_lc_next_view_link_counts(db_handle_t *h, const tbs_uuid_t *view,
                                           int32_t *iter_h, int32_t max, tbs_oid_t *oids,
                                           int32_t *counts, int32_t *count);
