// The operation log: the ordered list of the operations that changed the
// database, kept for the other replicas to replay.  Each OPLOG_ENTRY has
// its order (sequence 1, unique key) and its (replica, oplog id) pair
// (unique key; a local operation takes its id from sequence 2, a replayed
// one keeps the id it was given).  The op data and the int list past its
// first element are unshared strings; a non-zero configuration record
// holds one reference from the entry.  Times keep their low 32 bits.
//
// Schema 80 writes time high words of 0.  A second append of one (replica,
// oplog id) pair fails as an engine failure.  Scans step the order key from
// the start (0: either end), so a scan from an order excludes it; an
// int-list string whose length is not (count - 1) x 4 refuses the scan,
// which frees the entries it converted.  A reset below an entry of this
// replica is refused; otherwise it forces sequence 2 (also backwards).
#pragma once

#include <cstdint>
#include <ctime>

#include "include/tbs_types.h"
#include "lib/db/core/db__build.h"
#include "lib/tbs/tbs_vob_xdr.h"

// One entry as callers pass it and scans return it.
struct db_oplog_entry_t {
    tbs_dbid_t replica_dbid;
    vob_oplog_id_t oplog_id;  // 0 on append: the next of sequence 2
    time_t second_time;       // 0 on append: the operation time
    tbs_dbid_t config_rec;    // 0: none
    int32_t int_count;
    int32_t *int_list;
    uint32_t op_size;
    char *op_data;
    time_t op_time;           // 0 on append: now
    vob_oplog_order_t order;  // set by the log; 0 on append
};

// The scan start that means "before everything" going backwards, and "no
// later entry" of an id lookup.
inline constexpr vob_oplog_order_t DB_OPLOG_ORDER_END = 0x7fffffff;

// Appends the entry; *order gets its order at once.  A non-zero order, or
// a second entry of one (replica, id) pair, is refused.
template <class S>
void db__oplog_append_entry(db_handle_t *h, const db_oplog_entry_t *entry, vob_oplog_order_t *order);
DB__BUILDS(db__oplog_append_entry);
// Up to max entries after start (forward: greater orders, ascending;
// backward: smaller, descending; start 0 is either end).  Each entry's op
// data and int list are new (db__oplog_free_entries).
template <class S>
void db__oplog_next_entries(db_handle_t *h, int32_t backward, vob_oplog_order_t start, int32_t max,
                            db_oplog_entry_t *entries, int32_t *count);
DB__BUILDS(db__oplog_next_entries);
template <class S>
void db__oplog_free_entries(db_oplog_entry_t *entries, int32_t count);
DB__BUILDS(db__oplog_free_entries);
// The forward-scan start of the replica's first entry with a greater id;
// 0x7fffffff when there is none.
template <class S>
void db__oplog_id_to_order(db_handle_t *h, tbs_dbid_t replica, vob_oplog_id_t id,
                           vob_oplog_order_t *start);
DB__BUILDS(db__oplog_id_to_order);
// 1 with the entry's order and order - 1; 0 (outputs untouched) for none.
template <class S>
int32_t db__oplog_find_entry(db_handle_t *h, tbs_dbid_t replica, vob_oplog_id_t id,
                             vob_oplog_order_t *order, vob_oplog_order_t *start);
DB__BUILDS(db__oplog_find_entry);
// Deletes in array order; 0 at the first order that has no entry (those
// before stay deleted), else 1.
template <class S>
int32_t db__oplog_delete_entries(db_handle_t *h, const vob_oplog_order_t *orders, int32_t count);
DB__BUILDS(db__oplog_delete_entries);
// The next local append gets id + 1.  A negative id, or one below an entry
// of this replica, is refused.
template <class S>
void db__oplog_reset_oplog_id(db_handle_t *h, vob_oplog_id_t id);
DB__BUILDS(db__oplog_reset_oplog_id);
