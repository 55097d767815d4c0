/*
 * Builds a replica's epoch row with times by copying the plain row and looking up each entry in
 * the operation log: id to log order, then the entry at that order. The lookups run inside one
 * read transaction, tx.
 */
#include "lib/vob/query/replica_wide.h"

#include "lib/vob/handle/ob_frame.h"
#include "lib/vob/model/replica.h"
#include "lib/vob/names/vob_hook.h"
#include "lib/vob/query/oplog_read.h"

namespace {

constexpr const char *kMod = "vob";

// Uses the caller's locals vobh, tx and fn, so it works only after tx is declared.
#define FAIL(db, st) ob__failure(vobh, &tx.dbh, kMod, fn, __FILE__, __LINE__, (db), (st))

}  // namespace

tbs_status_t replica_get_wide_epoch_row(vobinfo_t *vobh, tbs_dbid_t replica, stg_area_t *area,
                                        replica_wide_epoch_row_entry_t **row, int32_t *count) {
    const char *fn = "replica_get_wide_epoch_row";
    ob__entry_trace(kMod, fn);
    if (!vobh || !row || !count) return ob__null_argument(fn, __FILE__, __LINE__);
    ob_read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return FAIL(0, st);
    vob_epoch_row_entry_t *er = nullptr;
    int32_t n = 0;
    if (tbs_status_t st = replica_get_epoch_row(vobh, replica, STG_AREA_HEAP, &er, &n)) return FAIL(0, st);
    static_assert(sizeof(replica_wide_epoch_row_entry_t) == 16);
    replica_wide_epoch_row_entry_t *wide = nullptr;
    // An empty row still allocates one entry, so a null wide is not confused with it. A nonzero
    // answer from vob_call also leaves wide null and ends in 1062.
    if (vob_call("replica_wide_row_alloc", [] { return 0; }) == 0)
        wide = static_cast<replica_wide_epoch_row_entry_t *>(stg_alloc(area, size_t(n ? n : 1) * sizeof *wide));
    if (!wide) {
        stg_free(er);
        return FAIL(0, 1062);
    }
    *row = wide;
    tbs_status_t st = 0;
    for (int32_t i = 0; i < n && !st; ++i) {
        wide[i] = replica_wide_epoch_row_entry_t{0, er[i].number, er[i].replica};
        if (er[i].number == 0) continue;
        vob_oplog_order_t order = 0;
        st = oplog_id_to_order(vobh, er[i].replica, er[i].number, &order);
        // The status is cleared because the loop stops on a nonzero st; the time stays 0 for this
        // entry.
        if (st == TBS_ST_NOT_FOUND) {
            st = 0;
            continue;
        }
        if (st) break;
        oplog_cursor_t *cursor = nullptr;
        vob_event_legacy_info_t event{};
        oplog_entry_t entry{};
        int got = 0;
        st = oplog_next_entries(vobh, 0, order, order, 0, nullptr, 1, 1, 0, &event, &cursor, &entry, &got);
        if (!st && got > 0) {
            wide[i].time = entry.second_time;
            oplog_free_entries(vobh, &cursor, got, &entry);
        }
        // Reached after a failed read too, before st ends the loop.
        oplog_close_cursor(vobh, &cursor);
    }
    // Freed before st is tested, so success and failure both release the temporary row.
    stg_free(er);
    if (st) return FAIL(0, st);
    if ((st = tx.end())) return FAIL(0, st);
    *count = n;
    return 0;
}

tbs_status_t replica_free_wide_epoch_row(vobinfo_t *, tbs_dbid_t, replica_wide_epoch_row_entry_t *row) {
    ob__entry_trace(kMod, "replica_free_wide_epoch_row");
    stg_free(row);
    return 0;
}
