// Replication bookkeeping: replica types (mtype 18; a value and a list of
// 8-byte {kind, dbid} entries as one string, little-endian), replicas
// (mtype 24; a name and a 64-bit value, schema 54 its lower half only),
// each replica's epoch row (EPOCH_ROW: one record per other replica) and
// its export rows (EXPORT_ROW: one record per export time and other
// replica, the time's lower 32 bits; schema 80 keeps an upper-half field
// that is always 0).
//
// An export row is set only for a time whose upper 32 bits are 0 (any
// other is refused, since no get or delete could find it again); get and
// delete with such a time find nothing.  Export times are listed once each,
// ascending; time 0 never.  Deleting a replica removes its rows and every
// other replica's entries about it.  Rows come from stg_malloc (null when
// empty) and go back through the row free calls.
//
// The export-time listing skips the cursor's time and stops after a time
// once 128 keys were examined.  A replica's delete walks both row keys
// whole.
#pragma once

#include <cstdint>
#include <ctime>

#include "include/tbs_types.h"
#include "lib/db/core/db__build.h"
#include "lib/db/core/db__cursor.h"
#include "lib/db/core/db__fwd.h"
#include "lib/tbs/tbs_vob_xdr.h"

inline constexpr vob_mtype_t VOB_MTYPE_REPLICA_TYPE = 18;
inline constexpr vob_mtype_t VOB_MTYPE_REPLICA = 24;

// ---- replica types ----

template <class S>
void db__replica_type_create_obj(db_handle_t *h, tbs_dbid_t rtype);
DB__BUILDS(db__replica_type_create_obj);
// The value is info->dbid, the entries info->entries.
template <class S>
void db__replica_type_set_info(db_handle_t *h, tbs_dbid_t rtype, const vob_rptype_info_t *info);
DB__BUILDS(db__replica_type_set_info);
template <class S>
void db__replica_type_get_info(db_handle_t *h, tbs_dbid_t rtype, vob_rptype_info_t *info);
DB__BUILDS(db__replica_type_get_info);
template <class S>
void db__replica_type_free_info(db_handle_t *h, vob_rptype_info_t *info);
DB__BUILDS(db__replica_type_free_info);
template <class S>
void db__replica_type_delete_obj(db_handle_t *h, tbs_dbid_t rtype);
DB__BUILDS(db__replica_type_delete_obj);
// A new cursor needs mtype 18.
template <class S>
int32_t db__replica_type_next_objs(db_handle_t *h, vob_mtype_t mtype, db__cursor_t **cursor,
                                   int32_t max, tbs_dbid_t *dbids, int32_t *count);
DB__BUILDS(db__replica_type_next_objs);

// ---- replicas ----

template <class S>
void db__replica_create_obj(db_handle_t *h, tbs_dbid_t replica);
DB__BUILDS(db__replica_create_obj);
// The value is info->time.
template <class S>
void db__replica_set_info(db_handle_t *h, tbs_dbid_t replica, const vob_replica_info_t *info);
DB__BUILDS(db__replica_set_info);
// A new name and the stored value (schema 54: its lower half).
template <class S>
void db__replica_get_info(db_handle_t *h, tbs_dbid_t replica, vob_replica_info_t *info);
DB__BUILDS(db__replica_get_info);
template <class S>
void db__replica_free_info(db_handle_t *h, vob_replica_info_t *info);
DB__BUILDS(db__replica_free_info);
template <class S>
void db__replica_delete_obj(db_handle_t *h, tbs_dbid_t replica);
DB__BUILDS(db__replica_delete_obj);
// A new cursor needs mtype 24.
template <class S>
int32_t db__replica_next_objs(db_handle_t *h, vob_mtype_t mtype, db__cursor_t **cursor, int32_t max,
                              tbs_dbid_t *dbids, int32_t *count);
DB__BUILDS(db__replica_next_objs);

// ---- epoch rows ----

template <class S>
void db__replica_set_epoch_row_entry(db_handle_t *h, tbs_dbid_t replica,
                                     const vob_epoch_row_entry_t *entry);
DB__BUILDS(db__replica_set_epoch_row_entry);
// 1 when an entry was deleted, 0 when there was none.
template <class S>
int32_t db__replica_delete_epoch_row_entry(db_handle_t *h, tbs_dbid_t replica, tbs_dbid_t other);
DB__BUILDS(db__replica_delete_epoch_row_entry);
// By the other replica's dbid; null and 0 when the row is empty.
template <class S>
void db__replica_get_epoch_row(db_handle_t *h, tbs_dbid_t replica, vob_epoch_row_entry_t **row,
                               int32_t *count);
DB__BUILDS(db__replica_get_epoch_row);
template <class S>
void db__replica_free_epoch_row(db_handle_t *h, vob_epoch_row_entry_t *row);
DB__BUILDS(db__replica_free_epoch_row);

// ---- export rows ----

template <class S>
void db__replica_set_export_row(db_handle_t *h, tbs_dbid_t replica, time_t when, int32_t count,
                                const vob_epoch_row_entry_t *entries);
DB__BUILDS(db__replica_set_export_row);
template <class S>
void db__replica_get_export_row(db_handle_t *h, tbs_dbid_t replica, time_t when,
                                vob_epoch_row_entry_t **row, int32_t *count);
DB__BUILDS(db__replica_get_export_row);
// The distinct export times, ascending; a call examines about 128 keys.
template <class S>
void db__replica_next_export_times(db_handle_t *h, tbs_dbid_t replica, db__cursor_t **cursor,
                                   int32_t max, time_t *times, int32_t *count);
DB__BUILDS(db__replica_next_export_times);
// 1 when at least one record was deleted.
template <class S>
int32_t db__replica_delete_export_row(db_handle_t *h, tbs_dbid_t replica, time_t when);
DB__BUILDS(db__replica_delete_export_row);
template <class S>
void db__replica_free_export_row(db_handle_t *h, vob_epoch_row_entry_t *row);
DB__BUILDS(db__replica_free_export_row);
