// Exported calls of hyperlink types and arrows (the per-database halves
// of hyperlinks), views, view db objects, pools and element info.  Each
// runs in the call frame (db_frame.h) around the record code of the
// handle's schema.  Results: 0; 1 after a reported error or a refused
// handle; 8 when an input dbid does not exist; 14 when a text did not fit
// its buffer; 2 from db_hlink_find_arrow when the database holds no arrow
// of the hyperlink, and from db_view_find for a uuid no view has.
// Iterators take an in-out iteration handle (0 starts and 0 comes back
// when finished), a maximum, the output array and the count.
//
// Rows of source lib/db/db4.  db_hlink_type_get_info copies both texts,
// each cut to its buffer; db_arrows_get_objs registers every arrow of its
// array, so a missing one gives 8.  db_ver_next_inherited_hlinks collects
// the whole list on its first call into a cursor of its own (owner word 1)
// whose close callback frees the list, so a finished iteration,
// db_cursor_close and the handle's close all free it; each call copies up
// to max 28-byte entries and the call that copies fewer than max ends the
// iteration.
//
// db_view_create reads an existing view's texts into buffers of exactly the
// given texts' lengths, so a longer stored text does not fit and counts as
// a change; equal texts change nothing; no memory for the buffers is the
// library's exhausted memory (message 24, the process ends).  db_view_find gives dbid 0 with its
// 2. db_pool_free_info is a frame row without transaction and deadman
// check. db_elem_set_info registers the element and the non-zero words (at
// most four) as input dbids; only the element is looked up.
// db_elem_get_crde reads the crde reference of the element its reference
// names; a reference to no element record is the database's own missing
// dbid (message 103, 1). db_pool_next_dos lists the pool's derived objects
// through the storage listing.
#pragma once

#include <cstdint>

#include "include/tbs_types.h"
#include "include/tbs_uuid.h"
#include "lib/db/api/db_handle.h"
#include "lib/tbs/tbs_vob_xdr.h"

// One inherited hyperlink as the callers receive it.
struct db_inherited_hlink_entry_t {
    tbs_dbid_t version;
    tbs_dbid_t hlink_type;
    tbs_oid_t hlink_oid;
    int32_t depth;
};
static_assert(sizeof(db_inherited_hlink_entry_t) == 28);

// ---- hyperlink types ----

db_status_t db_hlink_type_set_info(db_handle_t *h, tbs_dbid_t type, int32_t flags,
                                   const char *text1, vob_occurs_t occurs1, const char *text2,
                                   vob_occurs_t occurs2);
// Both texts are copied, each cut to its buffer and NUL-terminated; 14
// when one did not fit.
db_status_t db_hlink_type_get_info(db_handle_t *h, tbs_dbid_t type, int32_t *flags, int32_t size1,
                                   char *text1, vob_occurs_t *occurs1, int32_t size2, char *text2,
                                   vob_occurs_t *occurs2);

// ---- arrows ----

db_status_t db_arrow_create(db_handle_t *h, tbs_dbid_t type, const tbs_oid_t *hlink_vob_oid,
                            const tbs_oid_t *hlink_oid, const tbs_oid_t *from_vob_oid,
                            const tbs_oid_t *from_oid, const tbs_oid_t *to_vob_oid,
                            const tbs_oid_t *to_oid, tbs_dbid_t *arrow);
db_status_t db_arrow_get(db_handle_t *h, tbs_dbid_t arrow, tbs_dbid_t *type,
                         tbs_oid_t *hlink_vob_oid, tbs_oid_t *hlink_oid, tbs_oid_t *from_vob_oid,
                         tbs_oid_t *from_oid, tbs_oid_t *to_vob_oid, tbs_oid_t *to_oid);
// For the first min(n, 50) arrows the type and one end (the from-end when
// from is not 0): a local end as its dbid, an end in another VOB as that
// VOB's oid and the hyperlink's oid.
db_status_t db_arrows_get_objs(db_handle_t *h, const tbs_dbid_t *arrows, int32_t n, int32_t from,
                               tbs_dbid_t *ends, tbs_dbid_t *types, tbs_oid_t *vob_oids,
                               tbs_oid_t *oids, int32_t *count);
db_status_t db_arrows_oids_get_objs(db_handle_t *h, const tbs_oid_t *hlink_oids, int32_t n,
                                    int32_t from, tbs_dbid_t *ends, tbs_dbid_t *types,
                                    tbs_oid_t *vob_oids, tbs_oid_t *oids, int32_t *count);
db_status_t db_obj_next_arrows(db_handle_t *h, tbs_dbid_t obj, int32_t from, tbs_dbid_t type,
                               int32_t *iter_h, int32_t max, tbs_dbid_t *arrows, int32_t *count);
// A call may return fewer than max (even none) with the handle still open.
db_status_t db_obj_next_batch_arrows(db_handle_t *h, tbs_dbid_t obj, int32_t from, tbs_dbid_t type,
                                     int32_t *iter_h, int32_t max, int32_t scan_limit,
                                     tbs_dbid_t *arrows, int32_t *count);
db_status_t db_hlink_find_arrow(db_handle_t *h, const tbs_oid_t *hlink_oid, tbs_dbid_t *arrow);
db_status_t db_hlink_type_next_arrows(db_handle_t *h, tbs_dbid_t type, int32_t *iter_h, int32_t max,
                                      tbs_dbid_t *arrows, int32_t *count);
db_status_t db_arrow_delete(db_handle_t *h, tbs_dbid_t arrow);
// The hyperlinks the version inherits (collected whole on the first call),
// max a call; the iteration ends with the call that copies fewer than max.
db_status_t db_ver_next_inherited_hlinks(db_handle_t *h, tbs_dbid_t version, tbs_dbid_t stop,
                                         tbs_dbid_t type, int32_t nearest_only, int32_t *iter_h,
                                         int32_t max, db_inherited_hlink_entry_t *entries,
                                         int32_t *count);

// ---- views ----

// The view of the uuid, made (*created 1) when none has it; an existing
// one (*created 0) takes the texts when a stored one differs.
db_status_t db_view_create(db_handle_t *h, const tbs_uuid_t *uuid, const char *text1,
                           const char *text2, tbs_dbid_t *view, int32_t *created);
db_status_t db_view_get(db_handle_t *h, tbs_dbid_t view, tbs_uuid_t *uuid, int32_t size1,
                        char *text1, int32_t size2, char *text2);
// 2 (dbid 0) when no view has the uuid.
db_status_t db_view_find(db_handle_t *h, const tbs_uuid_t *uuid, tbs_dbid_t *view);
// Both filters or neither.
db_status_t db_next_views(db_handle_t *h, const char *text1, const char *text2, int32_t *iter_h,
                          int32_t max, tbs_dbid_t *views, int32_t *count);
db_status_t db_view_db_set_info(db_handle_t *h, tbs_dbid_t obj, const char *text1,
                                const char *text2);
// The buffers stay as they are while the object names no view.
db_status_t db_view_db_get_info(db_handle_t *h, tbs_dbid_t obj, int32_t size1, char *text1,
                                int32_t size2, char *text2);

// ---- pools ----

db_status_t db_pool_set_info(db_handle_t *h, tbs_dbid_t pool, const vob_pool_info_t *info);
// The name is new, for db_pool_free_info.
db_status_t db_pool_get_info(db_handle_t *h, tbs_dbid_t pool, vob_pool_info_t *info);
// Needs no transaction and runs after the deadman too.
db_status_t db_pool_free_info(db_handle_t *h, vob_pool_info_t *info);
// The derived objects and the elements the pool stores.
db_status_t db_pool_next_dos(db_handle_t *h, tbs_dbid_t pool, int32_t *iter_h, int32_t max,
                             tbs_dbid_t *dbids, int32_t *count);
db_status_t db_pool_next_elems(db_handle_t *h, tbs_dbid_t pool, int32_t *iter_h, int32_t max,
                               tbs_dbid_t *dbids, int32_t *count);

// ---- element info ----

// Word 0 of the list is 0, the others pool dbids (noted as input dbids,
// not looked up).
db_status_t db_elem_set_info(db_handle_t *h, tbs_dbid_t element, const tbs_dbid_t *info, int32_t n);
// *count is the stored count, which may exceed max.
db_status_t db_elem_get_info(db_handle_t *h, tbs_dbid_t element, int32_t max, tbs_dbid_t *info,
                             int32_t *count);
db_status_t db_elem_set_crde(db_handle_t *h, tbs_dbid_t element, tbs_dbid_t crde);
// The element's crde reference and, when not 0, that element's own.
db_status_t db_elem_get_crde(db_handle_t *h, tbs_dbid_t element, tbs_dbid_t *crde,
                             tbs_dbid_t *crde2);
