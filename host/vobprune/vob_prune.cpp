/*
 * Deletes events, old operation-log entries and export rows, lists export times and reads an
 * event's comment. Each public entry checks its arguments first, then runs its work inside
 * vob_call and, within that, guarded, so a raise comes back as a status. The deleting entries
 * share one order: map_db_start_trans, the database call, map_db_end_trans, with errors leaving
 * through FAIL before the transaction is ended. The log trim repeats that sequence in trim_batch,
 * carrying its scan position from one committed batch to the next.
 */
#include "host/vobprune/vob_prune.h"

#include <cstring>
#include <ctime>
#include <vector>

#include "lib/db/api/db2_event.h"
#include "lib/db/api/db5_replica.h"
#include "lib/ks/pfm.h"
#include "lib/ks/strutl.h"
#include "lib/vob/handle/map_session.h"
#include "lib/vob/model/replica.h"
#include "lib/vob/names/vob_hook.h"

namespace {

constexpr const char *kMod = "vob/prune";
// Expands to use a variable named vobh, so it works only where the handle is in scope under that
// name.
#define FAIL(dbh, fn, r, st) ob__failure(vobh, dbh, kMod, fn, __FILE__, __LINE__, r, st)

// body() under a raise guard: a raise aborts what the handle holds open
// and gives 1001.
template <class F>
tbs_status_t guarded(vobinfo_t *vobh, F &&body) {
    tbs_status_t result = 0;
    // The body's status travels out through the captured result, because pfm_guarded's own return
    // value only tells whether a raise happened.
    int raised = pfm_guarded([&] { result = body(); });
    if (raised) {
        map_db_abort_on_exception(vobh);
        pfm_enable();
        return TBS_ST_ERROR;
    }
    return result;
}

// The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined. For
// example lo 5 and hi 1 give 4294967301; a high half with its top bit set gives a negative result.
int64_t join(uint32_t lo, uint32_t hi) {
    return static_cast<int64_t>((static_cast<uint64_t>(hi) << 32) | lo);
}

// One update transaction of the trim: the orders of up to
// VOB_OPLOG_TRIM_BATCH entries before the time, scanned forward from
// *start, deleted.  *start moves past the entries scanned; *done when the
// log's end was reached.
tbs_status_t trim_batch(vobinfo_t *vobh, uint64_t before, vob_oplog_order_t *start, bool *done,
                        int *deleted) {
    const char *fn = "vob_oplog_trim_entries";
    constexpr int kScan = 128;
    *deleted = 0;
    db_handle_t *dbh = nullptr;
    if (tbs_status_t st = map_db_start_trans(vobh, 1, 2, &dbh)) return FAIL(&dbh, fn, 0, st);
    // Collects only the orders to delete, while at follows every entry scanned, so entries that
    // are too new are not read again by the next batch.
    std::vector<vob_oplog_order_t> orders;
    vob_oplog_order_t at = *start;
    db_oplog_entry_t entries[kScan];
    while (static_cast<int>(orders.size()) < VOB_OPLOG_TRIM_BATCH) {
        int32_t got = 0;
        // Asks for no more than the batch still has room for. If every entry qualifies, seven
        // reads of 128 collect 896 and the eighth asks for 104, which makes exactly 1000.
        const int32_t want = std::min<int32_t>(kScan, VOB_OPLOG_TRIM_BATCH - static_cast<int>(orders.size()));
        db_status_t r = vob_call("db_oplog_next_entries",
                                 [&] { return db_oplog_next_entries(dbh, 0, at, want, entries, &got); });
        if (r) return FAIL(&dbh, fn, r, 0);
        // A count outside the request is taken as nothing returned, which keeps the loop below
        // inside entries. As want is at least 1 here, the short-read test then ends the scan.
        if (got < 0 || got > want) got = 0;
        for (int32_t i = 0; i < got; ++i) {
            // Going through uint32_t first prevents sign extension: a stored bit pattern of
            // 0x80000000 compares as 2147483648, not as a huge 64-bit number.
            if (static_cast<uint64_t>(static_cast<uint32_t>(entries[i].op_time)) < before)
                orders.push_back(entries[i].order);
            at = entries[i].order;
        }
        db_oplog_free_entries(dbh, entries, got);
        // A short read means the end of the log. When the batch fills up just as the log ends,
        // done stays false and one more batch runs, finds nothing and sets it.
        if (got < want) {
            *done = true;
            break;
        }
    }
    // Deletion waits until the scan is over, so the log is not changed while it is being walked.
    // With nothing to delete, the transaction is still ended below.
    if (!orders.empty()) {
        const int32_t n = static_cast<int32_t>(orders.size());
        db_status_t r = vob_call("db_oplog_delete_entries",
                                 [&] { return db_oplog_delete_entries(dbh, orders.data(), n); });
        if (r) return FAIL(&dbh, fn, r, 0);
    }
    // The position and the count are handed back only after this succeeds, so a failed batch adds
    // nothing to the caller's total.
    if (tbs_status_t st = map_db_end_trans(vobh, &dbh)) return FAIL(&dbh, fn, 0, st);
    *start = at;
    *deleted = static_cast<int>(orders.size());
    return 0;
}

}  // namespace

tbs_status_t vob_events_delete(vobinfo_t *vobh, const tbs_dbid_t *events, int count) {
    const char *fn = "vob_events_delete";
    ob__entry_trace(kMod, fn);
    if (!vobh || count < 0 || count > VOB_EVENTS_DELETE_MAX || (count > 0 && !events))
        return ob__null_argument(fn, __FILE__, __LINE__);
    // An empty list succeeds without a transaction, so it gives 0 even on a locked VOB; events may
    // then be null.
    if (count == 0) return 0;
    return vob_call(fn, [&] {
        return guarded(vobh, [&]() -> tbs_status_t {
            db_handle_t *dbh = nullptr;
            if (tbs_status_t st = map_db_start_trans(vobh, 1, 2, &dbh)) return FAIL(&dbh, fn, 0, st);
            // The whole list goes to the database in one call, so no partial progress has to be
            // tracked here.
            db_status_t r = vob_call("db_events_delete", [&] { return db_events_delete(dbh, events, count); });
            if (r) return FAIL(&dbh, fn, r, 0);
            if (tbs_status_t st = map_db_end_trans(vobh, &dbh)) return FAIL(&dbh, fn, 0, st);
            return 0;
        });
    });
}

tbs_status_t vob_oplog_trim_entries(vobinfo_t *vobh, uint32_t before_lo, uint32_t before_hi,
                                    int *count) {
    const char *fn = "vob_oplog_trim_entries";
    ob__entry_trace(kMod, fn);
    if (!vobh || !count) return ob__null_argument(fn, __FILE__, __LINE__);
    *count = 0;
    const int64_t before = join(before_lo, before_hi);
    // Negative times must stop here, because trim_batch compares unsigned: both halves 0xffffffff
    // join to -1, which as uint64_t would lie after every 32-bit operation time and select the
    // whole log.
    if (before <= 0) return 0;
    return vob_call(fn, [&] {
        return guarded(vobh, [&]() -> tbs_status_t {
            vob_oplog_order_t start = 0;
            bool done = false;
            while (!done) {
                int n = 0;
                tbs_status_t st = trim_batch(vobh, static_cast<uint64_t>(before), &start, &done, &n);
                // Batches committed earlier stay deleted and are already in *count when a later
                // one fails or raises.
                if (st) return st;
                *count += n;
            }
            return 0;
        });
    });
}

tbs_status_t vob_replica_next_export_times(vobinfo_t *vobh, tbs_dbid_t replica,
                                           ob_cursor_t **cursor, int max, int64_t *times, int *n) {
    const char *fn = "vob_replica_next_export_times";
    ob__entry_trace(kMod, fn);
    // Cleared ahead of the argument check so that a refused call also leaves a zero count,
    // provided n itself is not null.
    if (n) *n = 0;
    if (!vobh || !cursor || !times || !n || max < 1 || max > VOB_EXPORT_TIMES_MAX)
        return ob__null_argument(fn, __FILE__, __LINE__);
    // The caller's int64_t array is filled through a time_t pointer below, which needs both types
    // to have the same width.
    static_assert(sizeof(time_t) == sizeof(int64_t));
    return vob_call(fn, [&] {
        return guarded(vobh, [&] {
            return replica_next_export_times(vobh, replica, cursor, max, reinterpret_cast<time_t *>(times), n);
        });
    });
}

tbs_status_t vob_replica_delete_export_row(vobinfo_t *vobh, tbs_dbid_t replica, uint32_t when_lo,
                                           uint32_t when_hi) {
    const char *fn = "vob_replica_delete_export_row";
    ob__entry_trace(kMod, fn);
    if (!vobh || !replica) return ob__null_argument(fn, __FILE__, __LINE__);
    const time_t when = static_cast<time_t>(join(when_lo, when_hi));
    return vob_call(fn, [&] {
        return guarded(vobh, [&]() -> tbs_status_t {
            db_handle_t *dbh = nullptr;
            if (tbs_status_t st = map_db_start_trans(vobh, 1, 2, &dbh)) return FAIL(&dbh, fn, 0, st);
            db_status_t r = vob_call("db_replica_delete_exprt_row",
                                     [&] { return db_replica_delete_exprt_row(dbh, replica, when); });
            // Status 2 is the database's answer for a missing row. It is an expected outcome, so
            // the transaction is aborted directly and the status returned without going through
            // FAIL.
            if (r == 2) {
                map_db_abort_trans(vobh, &dbh);
                return TBS_ST_NOT_FOUND;
            }
            if (r) return FAIL(&dbh, fn, r, 0);
            if (tbs_status_t st = map_db_end_trans(vobh, &dbh)) return FAIL(&dbh, fn, 0, st);
            return 0;
        });
    });
}

tbs_status_t vob_event_get_comment(vobinfo_t *vobh, tbs_dbid_t event, size_t size, char *buf) {
    const char *fn = "vob_event_get_comment";
    ob__entry_trace(kMod, fn);
    // Size 0 is refused because the terminator is written to buf[0] straight away; that write also
    // leaves an empty string behind if a later step fails.
    if (!vobh || !event || !buf || size == 0) return ob__null_argument(fn, __FILE__, __LINE__);
    buf[0] = '\0';
    return vob_call(fn, [&] {
        return guarded(vobh, [&]() -> tbs_status_t {
            ob_read_tx tx(vobh);
            if (tbs_status_t st = tx.start()) return FAIL(&tx.dbh, fn, 0, st);
            vob_event_info_t info{};
            db_status_t r = vob_call("db_event_get_info", [&] { return db_event_get_info(tx.dbh, event, &info); });
            if (r) return FAIL(&tx.dbh, fn, r, 0);
            // The copy has to come before db_event_free, since str5 belongs to info. A null str5
            // is copied as an empty string.
            strutl_cpy_buf(buf, info.str5 ? info.str5 : "", size);
            vob_call("db_event_free", [&] { return db_event_free(tx.dbh, &info); });
            if (tbs_status_t st = tx.end()) return FAIL(&tx.dbh, fn, 0, st);
            return 0;
        });
    });
}
