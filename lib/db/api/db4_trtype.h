// Exported calls of trigger types (their info, attachments to objects and
// the candidates that may fire for an operation), with the legacy forms
// of older clients (a 4-word operation vector, no words 8 to 11 in the
// info, object kinds mapped), and of persistent object locks.  Each runs
// in the call frame (db_frame.h).  Results: 0; 1 after a reported error;
// 8 for a missing input dbid; 2 from db_obj_get_lock_info for an unlocked
// object.  Free calls need no transaction and work after the deadman.
//
// The legacy record is the current one without vector words 4 to 7; its
// references' kinds are mapped on set when the second setting is 3
// (well-known objects 34, 55 to 58 and 61 to 63 for the operations 0x80 and
// 0x100) and read back through the old clients' mapping.  The lock check
// registers all its dbids but reads only locks.
#pragma once

#include <cstdint>

#include "include/tbs_types.h"
#include "lib/db/api/db_handle.h"
#include "lib/tbs/tbs_vob_xdr.h"

// ---- trigger types ----

db_status_t db_trtype_set_info(db_handle_t *h, tbs_dbid_t trtype, const vob_trtype_info_t *info);
// The kinds of the object-reference list are rewritten in place.
db_status_t db_trtype_legacy_set_info(db_handle_t *h, tbs_dbid_t trtype,
                                      vob_trtype_legacy_info_t *info);
db_status_t db_trtype_get_info(db_handle_t *h, tbs_dbid_t trtype, vob_trtype_info_t *info);
db_status_t db_trtype_legacy_get_info(db_handle_t *h, tbs_dbid_t trtype,
                                      vob_trtype_legacy_info_t *info);
db_status_t db_trtype_free_info(db_handle_t *h, vob_trtype_info_t *info);
db_status_t db_trtype_legacy_free_info(db_handle_t *h, vob_trtype_legacy_info_t *info);
db_status_t db_obj_add_trtype(db_handle_t *h, tbs_dbid_t obj, tbs_dbid_t trtype, int32_t kind);
db_status_t db_obj_drop_trtype(db_handle_t *h, tbs_dbid_t obj, tbs_dbid_t trtype, int32_t kind);
db_status_t db_obj_next_trtypes(db_handle_t *h, tbs_dbid_t obj, int32_t kind, int32_t *iter_h,
                                int32_t max, tbs_dbid_t *dbids, int32_t *count);
db_status_t db_trtype_next_objs(db_handle_t *h, tbs_dbid_t trtype, int32_t kind, int32_t *iter_h,
                                int32_t max, tbs_dbid_t *dbids, int32_t *count);
db_status_t db_obj_next_trtype_candidates(db_handle_t *h, tbs_dbid_t obj, const vob_opvec_t *ops,
                                          int32_t *iter_h, int32_t max, tbs_dbid_t *dbids,
                                          int32_t *count);
// The legacy vector is widened with 4 zero words.
db_status_t db_obj_next_trtype_legacy_candidates(db_handle_t *h, tbs_dbid_t obj,
                                                 const vob_opvec_legacy_t *ops, int32_t *iter_h,
                                                 int32_t max, tbs_dbid_t *dbids, int32_t *count);

// ---- object locks ----

// A second lock of one object is refused.
db_status_t db_obj_set_lock(db_handle_t *h, tbs_dbid_t obj, const vob_lock_info_t *exempt,
                            int32_t flags);
// *locked 1 when one of the n objects is locked; a dbid naming no object
// counts as unlocked.
db_status_t db_obj_check_locks(db_handle_t *h, const tbs_dbid_t *objs, int32_t n, int32_t *locked);
db_status_t db_obj_get_lock_info(db_handle_t *h, tbs_dbid_t obj, vob_lock_info_t *exempt,
                                 int32_t *flags);
db_status_t db_free_lock_info(db_handle_t *h, vob_lock_info_t *exempt);
// A missing lock is refused.
db_status_t db_obj_delete_lock(db_handle_t *h, tbs_dbid_t obj);
db_status_t db_next_locked_objs(db_handle_t *h, int32_t *iter_h, int32_t max, tbs_dbid_t *dbids,
                                int32_t *count);
