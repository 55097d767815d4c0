// The operation-log reader (trace name "vob/oplog"): the log's entries in
// order, forward or backward, from a start order or from what an epoch
// list says the client lacks, in batches of at most the caller's maximum.
//
// Cursor: made by the first call (cell null), owned by the caller until
// oplog_close_cursor.  It reads the database 128 entries at a time into
// batch buffers kept in a slot table (16 slots, doubled when full); a
// returned entry's data points into its batch and stays valid until the
// entry is released with oplog_free_entries, oldest batch first (by age,
// whatever slot a batch took).  The position
// is an order number: the next database read starts after it, so a scan
// survives transaction restarts.  Once a stop order is passed the cursor
// is done and later calls return nothing.  Order and id comparisons are
// unsigned.
//
// Each returned entry k has its event (if any) in the caller's event
// array at slot k; unless no-details is set, branch and checkin entries
// carry the new version's oid when the version and its data container
// are still there (else the null oid), and derived-object checkins
// (codes 39, 173) their configuration-record description.  Entries whose
// int list holds more than one int are refused (1001).
//
// An epoch list is checked when the cursor is made: for each listed
// replica whose id this replica's epoch row has passed, the next entry
// must be there with the next id; gaps print "vob/oplog" messages 22
// (23) and 17 and fail the call with 1001 once every list entry was
// examined.
//
// A failed call releases everything it produced: the entries it had
// completed, which the out count gives, and one it was taking (uncounted);
// the caller releases nothing.  It destroys a cursor it made and sets a
// cursor it was given back to where the call started.  Memory exhaustion
// while describing a configuration record ends the batch before the
// failing entry: the call succeeds with the entries before it and the
// next call resumes at that entry (1062 when there were none).
#pragma once

#include <cstdint>

#include "lib/db/api/db5_replica.h"
#include "lib/tbs/tbs_vob_xdr.h"
#include "lib/vob/query/oplog_cr.h"
#include "lib/vob/query/oplog_entry.h"
#include "lib/vob/handle/vobinfo.h"

struct oplog_batch_t {
    int32_t count;       // entries of the batch; 0: slot free
    int32_t handed_out;  // handed out and not yet released
    db_oplog_entry_t *buffer;
    uint64_t age;  // release order: the lowest first
};

struct oplog_cursor_t {
    int32_t next_index;           // of the next unread entry in the current batch
    db_oplog_entry_t *next_entry;  // null: no batch in progress
    db_oplog_entry_t *last_entry;
    oplog_batch_t *slot;           // the current batch
    oplog_batch_t *slots;
    int32_t capacity;
    vob_oplog_order_t position;
    int done;
};

// The signature of ver_get_data_pname, whose test double may stand in here.
using oplog__data_pname_sig = tbs_status_t(vobinfo_t *, tbs_dbid_t, const tbs_oid_t *, tbs_dbid_t, int,
                                           size_t, char *);

tbs_status_t oplog_next_entries(vobinfo_t *vobh, int backward, vob_oplog_order_t start,
                                vob_oplog_order_t stop, int epoch_count,
                                const vob_epoch_row_entry_t *epoch_list, int max, int single,
                                int no_details, vob_event_legacy_info_t *events,
                                oplog_cursor_t **cursor, oplog_entry_t *entries, int *count);
// Releases count entries, oldest first; no cursor: nothing.
tbs_status_t oplog_free_entries(vobinfo_t *vobh, oplog_cursor_t **cursor, int count,
                                oplog_entry_t *entries);
tbs_status_t oplog_close_cursor(vobinfo_t *vobh, oplog_cursor_t **cursor);
// The entry's event in static storage (the next call overwrites it); an
// entry without one: the record of now with the entry's second time and
// operation 0.
tbs_status_t oplog_get_event(vobinfo_t *vobh, const oplog_entry_t *entry, vob_event_info_t **event);
// 1002 when the replica has no entry of that id (scrubbed).
tbs_status_t oplog_id_to_order(vobinfo_t *vobh, tbs_dbid_t replica, vob_oplog_id_t id,
                               vob_oplog_order_t *order);
