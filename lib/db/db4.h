// Exported calls of hyperlink types and arrows, the per-database halves
// of hyperlinks.  Each runs in the call frame (db_frame.h) around the
// record code of the handle's schema.  Results: 0; 1 after a reported
// error or a refused handle; 8 when an input dbid does not exist; 14 when
// a text did not fit its buffer; 2 from db_hlink_find_arrow when the
// database holds no arrow of the hyperlink.  Iterators take an in-out
// iteration handle (0 starts and 0 comes back when finished).
#pragma once

#include <cstdint>

#include "include/tbs_types.h"
#include "include/tbs_uuid.h"
#include "lib/db/db_handle.h"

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
