// Exported calls of the replication state: replica types, replicas, each
// replica's epoch row and export rows, and the operation log (appended,
// scanned either way, found by a replica's oplog id, deleted by order, its
// id sequence read and reset).  Each runs in the call frame, area 1;
// refusals name lib\db\db5.  Arrays the get calls return are new, for
// the matching free call.
//
// db_rptype_set_info refuses an entry kind other than 1 (message 24) before
// anything is stored; db_oplog_append_entry refuses a non-zero operation
// time (the log takes now), db_dl_utl_oplog_append_entry keeps a loaded
// one; both register the entry's replica, its configuration record when not
// 0 and every int of its list.  db_oplog_get_info is the next value of
// sequence 2 less one (read, not taken).  Lookups that find nothing (an
// epoch entry or export row to delete, an oplog id) give 2;
// db_oplog_delete_entries gives 2 at the first order without an entry and
// leaves the ones before it deleted for the caller's commit.  Frees are
// DB_CALL_FREE rows.
#pragma once

#include <cstdint>
#include <ctime>

#include "include/tbs_types.h"
#include "lib/db/cm/db__oplog.h"
#include "lib/db/api/db_handle.h"
#include "lib/tbs/tbs_vob_xdr.h"

// ---- replica types and replicas ----

// An entry of a kind other than 1 is refused before anything changes.
db_status_t db_rptype_set_info(db_handle_t *h, tbs_dbid_t rtype, const vob_rptype_info_t *info);
db_status_t db_rptype_get_info(db_handle_t *h, tbs_dbid_t rtype, vob_rptype_info_t *info);
db_status_t db_rptype_free_info(db_handle_t *h, vob_rptype_info_t *info);
db_status_t db_replica_set_info(db_handle_t *h, tbs_dbid_t replica, const vob_replica_info_t *info);
db_status_t db_replica_get_info(db_handle_t *h, tbs_dbid_t replica, vob_replica_info_t *info);
db_status_t db_replica_free_info(db_handle_t *h, vob_replica_info_t *info);

// ---- epoch rows ----

db_status_t db_replica_set_epoch_row_entry(db_handle_t *h, tbs_dbid_t replica,
                                           const vob_epoch_row_entry_t *entry);
// 2 when the pair has no entry.
db_status_t db_replica_delete_epoch_row_entry(db_handle_t *h, tbs_dbid_t replica,
                                              tbs_dbid_t other);
db_status_t db_replica_get_epoch_row(db_handle_t *h, tbs_dbid_t replica,
                                     vob_epoch_row_entry_t **entries, int32_t *count);
db_status_t db_replica_free_epoch_row(db_handle_t *h, vob_epoch_row_entry_t *entries,
                                      int32_t count);

// ---- export rows ----

db_status_t db_replica_set_exprt_row(db_handle_t *h, tbs_dbid_t replica, time_t when,
                                     int32_t count, const vob_epoch_row_entry_t *entries);
db_status_t db_replica_get_exprt_row(db_handle_t *h, tbs_dbid_t replica, time_t when,
                                     vob_epoch_row_entry_t **entries, int32_t *count);
// The distinct export times, ascending.
db_status_t db_replica_next_exprt_times(db_handle_t *h, tbs_dbid_t replica, int32_t *iter_h,
                                        int32_t max, time_t *times, int32_t *count);
// 2 when the replica has no export row at that time.
db_status_t db_replica_delete_exprt_row(db_handle_t *h, tbs_dbid_t replica, time_t when);
db_status_t db_replica_free_export_row(db_handle_t *h, vob_epoch_row_entry_t *entries,
                                       int32_t count);

// ---- the operation log ----

// The entry's operation time must be 0 (the log takes now); *order gets the
// entry's order.
db_status_t db_oplog_append_entry(db_handle_t *h, const db_oplog_entry_t *entry,
                                  vob_oplog_order_t *order);
// The same keeping a loaded entry's operation time.
db_status_t db_dl_utl_oplog_append_entry(db_handle_t *h, const db_oplog_entry_t *entry,
                                         vob_oplog_order_t *order);
// Up to max entries after start (0: either end), forward or backward.
db_status_t db_oplog_next_entries(db_handle_t *h, int32_t backward, vob_oplog_order_t start,
                                  int32_t max, db_oplog_entry_t *entries, int32_t *count);
db_status_t db_oplog_free_entries(db_handle_t *h, db_oplog_entry_t *entries, int32_t count);
// The forward start of the replica's entries after id; 0x7fffffff for none.
db_status_t db_oplog_id_to_order(db_handle_t *h, tbs_dbid_t replica, vob_oplog_id_t id,
                                 vob_oplog_order_t *start);
// 2 when the replica has no entry of that id.
db_status_t db_oplog_find_entry(db_handle_t *h, tbs_dbid_t replica, vob_oplog_id_t id,
                                vob_oplog_order_t *order, vob_oplog_order_t *start);
// In array order up to the first order without an entry (then 2).
db_status_t db_oplog_delete_entries(db_handle_t *h, const vob_oplog_order_t *orders,
                                    int32_t count);
// The oplog id this replica issued last.
db_status_t db_oplog_get_info(db_handle_t *h, vob_oplog_id_t *id);
db_status_t db_oplog_reset_oplog_id(db_handle_t *h, vob_oplog_id_t id);
