// Exported calls of views, view db objects, pools and element info (the
// calls of this source file built so far).  Each runs in the call frame
// (db_frame.h) around the record code of the handle's schema.  Results: 0;
// 1 after a reported error or a refused handle; 8 when an input dbid does
// not exist; 2 for a uuid no view has; 14 when a text does not fit its
// buffer.  Iterators take an in-out iteration handle (0 starts), a
// maximum, the output array and the count.
#pragma once

#include <cstdint>

#include "include/tbs_types.h"
#include "include/tbs_uuid.h"
#include "lib/db/db_handle.h"
#include "lib/tbs/tbs_vob_xdr.h"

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
