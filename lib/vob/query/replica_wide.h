// A replica's wide epoch row: its epoch row (replica.h) with each entry's
// time, the second time of that entry in the operation log (0 for id 0 or
// a scrubbed entry).  It reads the log through the reader (oplog_read.h),
// so it sits with the log rather than with the replica's accessors; traced
// under "vob" as they are.
//
// Results in a memory area: area 1 (STG_AREA_HEAP) is the heap, freed with
// replica_free_wide_epoch_row; a row in another area lives as long as the
// area.  The out row is written before its entries are filled (the caller
// frees it after a failure too); the count only on success.
#pragma once

#include <cstdint>
#include <ctime>

#include "lib/ks/stg.h"
#include "lib/tbs/tbs_vob_xdr.h"
#include "lib/vob/handle/vobinfo.h"

// One entry of a wide epoch row (16 bytes).
struct replica_wide_epoch_row_entry_t {
    time_t time;  // the entry's second time; 0: no entry, or scrubbed
    vob_oplog_id_t id;
    tbs_dbid_t replica;
};

// 1062 when the row cannot be allocated.
tbs_status_t replica_get_wide_epoch_row(vobinfo_t *vobh, tbs_dbid_t replica, stg_area_t *area,
                                        replica_wide_epoch_row_entry_t **row, int32_t *count);
tbs_status_t replica_free_wide_epoch_row(vobinfo_t *vobh, tbs_dbid_t replica,
                                         replica_wide_epoch_row_entry_t *row);
