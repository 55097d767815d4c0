// Object-library entries that delete history: events by id, operation-log
// entries by creation time, replica export rows by export time; and the
// comment of one event, which the long event record does not carry.
//
// Each runs under a raise guard of its own (a raise aborts the open
// transaction and gives 1001).  Changes run in update transactions of area
// 1: a VOB whose area is locked answers 1020 and nothing changes.  Times are
// 64-bit second counts passed as two 32-bit halves (low, high); operation-log
// times, which the database keeps in 32 bits, compare as unsigned 32-bit
// values widened to 64 bits.  Every count is checked before it sizes
// anything (1072).  Each entry passes the test builds' call hook under its
// own name before it touches the database.
#pragma once

#include <cstddef>
#include <cstdint>

#include "include/tbs_status.h"
#include "include/tbs_types.h"
#include "lib/vob/handle/ob_frame.h"
#include "lib/vob/handle/vobinfo.h"

// Most events one vob_events_delete takes.
inline constexpr int VOB_EVENTS_DELETE_MAX = 4096;
// Most operation-log entries one update transaction of the trim deletes.
inline constexpr int VOB_OPLOG_TRIM_BATCH = 1000;
// Most export times one listing call returns.
inline constexpr int VOB_EXPORT_TIMES_MAX = 1024;

// Deletes the events in one update transaction: all of them, or none when
// a status comes back (1020 locked, or the translation of the database's
// refusal, such as an id that names no event).
tbs_status_t vob_events_delete(vobinfo_t *vobh, const tbs_dbid_t *events, int count);

// Deletes the operation-log entries whose operation time is before the
// time, oldest first, in transactions of VOB_OPLOG_TRIM_BATCH; *count gets
// the number deleted, also when a later transaction fails (1020 locked).
tbs_status_t vob_oplog_trim_entries(vobinfo_t *vobh, uint32_t before_lo, uint32_t before_hi,
                                    int *count);

// The replica's distinct export times, ascending, under the cursor
// protocol of the object library (a null cell starts; the cell comes back
// null after the last batch).  *n is set on every path.
tbs_status_t vob_replica_next_export_times(vobinfo_t *vobh, tbs_dbid_t replica,
                                           ob_cursor_t **cursor, int max, int64_t *times, int *n);

// Deletes the replica's export row of that time: 0, 1002 when it has none,
// 1020 when the VOB is locked.
tbs_status_t vob_replica_delete_export_row(vobinfo_t *vobh, tbs_dbid_t replica, uint32_t when_lo,
                                           uint32_t when_hi);

// The event's comment into buf (size bytes, cut and terminated; "" when it
// has none).
tbs_status_t vob_event_get_comment(vobinfo_t *vobh, tbs_dbid_t event, size_t size, char *buf);
