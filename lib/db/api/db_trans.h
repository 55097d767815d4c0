// Transactions of a database handle, the area locks, and the deadman timer.
//
// A handle has at most one transaction: read (kind 1, lock 'r') or update
// (kind 2, or 3 to ignore the area's persistent locked flag; lock 'i'
// promoted to 'w' at commit in area 1, 'w' from the start in area 2).
// Area 1 is the usual area, 2 the derived-object link counts.  While a
// transaction is open, the deadman counts the handle's idle seconds on the
// event loop and rolls the transaction back after db_deadman_timeout of
// them; the next read or update call then returns 1 until the handle's
// next transaction end, abort or start.
//
// Results: 0; 1 reported (a refused call: the open update transaction is
// marked failed and its end aborts it); 4 a lock not granted in time; 11
// the area is locked; 2 (unlock) the area was not locked; 8 a missing
// input dbid.
//
// The start re-reads db.conf when due, gives the engine the transaction
// time-out when it changed, requests the area's lock packet once
// (db__lock_area: message 90 and 4 on a time-out; nothing stays held),
// reads the family feature level (area 1, db_start_trans only; a level that
// cannot be read refuses the start with 1) and, for an update, takes the
// area's transaction id (11 in a locked area for kind 2, rolled back).  A
// nested start, a bad kind, area or intent are refusals (24, 1); the open
// transaction goes on.  db_end_trans: deferred string-file frees returned,
// promotion to 'w' (refused: 4, the transaction stays open with its 'i' for
// a retry or db_abort_trans), string file synced, commit (a failure prints
// message 28, keeps the task's log and exits with 1); a read frees its
// locks.  After db_area_lock (which asks the lock manager for a checkpoint)
// the end waits for the checkpoint by reading area 2 (message 48 when that
// times out; the commit stands).  The deadman is a one-second event-loop
// tick per handle with a transaction (none with db_deadman_timeout
// 31536000); every call sets the activity flag; the roll-back prints
// message 64.  Area 2's control record lies in area 2's files (its updates
// write it under area 2's packet).
#pragma once

#include <cstdint>

#include "lib/db/api/db_handle.h"

db_status_t db_start_trans(db_handle_t *h, int32_t kind, int32_t area);
// The start on behalf of a running call: no name, error state, handle
// check or activity of its own.
db_status_t db_start_trans_piggy(db_handle_t *h, int32_t kind, int32_t area);
// Commits an update (4: the promotion was refused, the transaction stays
// open; 1: the transaction was marked failed and was rolled back instead)
// or releases a read transaction's locks.  0 when none is open.
db_status_t db_end_trans(db_handle_t *h);
// Rolls back the open transaction; 0 also when none is open.
db_status_t db_abort_trans(db_handle_t *h);
// Sets (0, or 11 when already set) or clears (0, or 2 when not set) the
// persistent locked flag of the open update transaction's area.
db_status_t db_area_lock(db_handle_t *h);
db_status_t db_area_unlock(db_handle_t *h);
// A read call in area: the area's persistent locked flag.
db_status_t db_area_get_lock(db_handle_t *h, int32_t area, int32_t *locked);

// The common body of the starts (refresh: re-read the family feature level).
db_status_t db_trans_begin(db_handle_t *h, int32_t kind, int32_t area, int32_t refresh);
// One request of the area's lock: 1 granted, 0 refused in time.
int32_t db_trans_lock_area(db_handle_t *h, int32_t area, char lock_char);
// Abandons the open transaction (abort, deadman); 0.
int32_t db_trans_close(db_handle_t *h);

void db_deadman_start(db_handle_t *h);
void db_deadman_schedule(db_handle_t *h);
void db_deadman_cancel(db_handle_t *h);
