// Replica objects (meta-type 24), read side, traced under "vob": the
// information record and preserve mode, epoch rows (for each other replica
// the highest oplog id this replica holds of it; this replica's own row
// ends with its own entry, the last id issued here), export rows and their
// times, the feature level (-1 when none is stored), the replica flags, and
// the disable and deleted-replica checks.  The wide rows, which read the
// operation log, are the log's (lib/vob/query/replica_wide.h).
//
// Results in a memory area: area 1 (STG_AREA_HEAP) is the heap and is
// freed with the matching free call; rows in another area live as long as
// the area.  Out rows and counts are written only on success.  Order and
// id comparisons are unsigned.
#pragma once

#include <cstdint>
#include <ctime>

#include "lib/ks/stg.h"
#include "lib/tbs/tbs_vob_xdr.h"
#include "lib/vob/handle/ob_frame.h"
#include "lib/vob/handle/vobinfo.h"

tbs_status_t replica_get_info(vobinfo_t *vobh, tbs_dbid_t replica, stg_area_t *area,
                              vob_replica_info_t *info, vob_fx_preserve_t *preserve);
// Frees a record read into area 1.
tbs_status_t replica_free_info(vobinfo_t *vobh, vob_replica_info_t *info);
// 1062 when the row cannot be allocated in the area.
tbs_status_t replica_get_epoch_row(vobinfo_t *vobh, tbs_dbid_t replica, stg_area_t *area,
                                   vob_epoch_row_entry_t **row, int32_t *count);
tbs_status_t replica_free_epoch_row(vobinfo_t *vobh, tbs_dbid_t replica,
                                    vob_epoch_row_entry_t *row, int32_t count);
// The entry for `wanted` in replica's row (replica asked in its own row,
// not this replica: this replica's row); 1002 when the row has none.
tbs_status_t replica_get_epoch_row_entry(vobinfo_t *vobh, tbs_dbid_t replica, tbs_dbid_t wanted,
                                         vob_epoch_row_entry_t *entry);
// Flags 0x400, 0x200, 0x800; connected: flag 0x1000 clear.
tbs_status_t replica_is_deleted(vobinfo_t *vobh, tbs_dbid_t replica, int *flag);
tbs_status_t replica_delete_is_inprogress(vobinfo_t *vobh, tbs_dbid_t replica, int *flag);
tbs_status_t replica_is_awaiting_recovery(vobinfo_t *vobh, tbs_dbid_t replica, int *awaiting);
tbs_status_t replica_is_connected(vobinfo_t *vobh, tbs_dbid_t replica, int *connected);
tbs_status_t replica_get_feature_level(vobinfo_t *vobh, tbs_dbid_t replica, int32_t *level);
// The database's export row at `when` (new, for replica_free_export_row).
tbs_status_t replica_get_export_row(vobinfo_t *vobh, tbs_dbid_t replica, time_t when,
                                    vob_epoch_row_entry_t **row, int32_t *count);
tbs_status_t replica_free_export_row(vobinfo_t *vobh, tbs_dbid_t replica,
                                     vob_epoch_row_entry_t *row, int32_t count);
// The distinct export times, ascending, under the cursor protocol.
tbs_status_t replica_next_export_times(vobinfo_t *vobh, tbs_dbid_t replica, ob_cursor_t **cursor,
                                       int max, time_t *times, int *n);
// 1 when no replica other than this one and `replica` (0: none) is live
// (deleted flag clear).
tbs_status_t replica_disable_is_allowed(vobinfo_t *vobh, tbs_dbid_t replica, int *allowed);
// 0 for a live replica; a deleted one: 1001 outside replay ("vob/replica"
// 5); in replay 0 with warning 29 when the VOB object has flag 0x1000000,
// else 1001 with error 32.
tbs_status_t replica_ensure_not_removed(vobinfo_t *vobh, tbs_dbid_t replica);
