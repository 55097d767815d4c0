// The database session of a VOB handle: at most one open database and one
// nested transaction on it.  Only the outer level talks to the database;
// nested starts and ends count levels.
//
// Intent: 1 read, 2 update, 3 update ignoring the area's lock (sent to the
// open and set-intent calls as 2).  Area: 1 usual, 2 derived-object link
// counts, 0 while no transaction is open.  A read start on an open
// database with fresh VOB-object facts and an unchanged command stack
// makes no database call (the level counts as a transaction, tr_on); it is
// still ended, so the frame's read transaction never stays open.
//
// Held levels (hold_count) outlive the exported call; an operation group
// is a held read level of at most 50 ms.  The idle-close timer closes the
// database 60 s after the last outer transaction; map_db_close_idle closes
// databases unused for more than 300 s (64-bit differences; a clock
// stepped back is not elapsed).  After a fresh open the database
// generation number and VOB object oid must match the first open's; the
// open of map_get_dbh is checked through a read level started and ended
// at once, so a quick read never reads a database re-created under the
// same path.
//
// Nesting faults (a level without a transaction, a transaction at level 0)
// log an internal error and answer 1001; the process goes on.  A failed
// commit leaves the transaction for the caller's abort; a failed abort
// clears tr_on and closes the database.  Session changes that involve a
// database call run with raises deferred.
#pragma once

#include "lib/vob/handle/vobinfo.h"

tbs_status_t map_db_open(vobinfo_t *vobh, int intent);
tbs_status_t map_db_change_intent(vobinfo_t *vobh, int intent);
tbs_status_t map_db_start_trans(vobinfo_t *vobh, int area, int intent, db_handle_t **dbh);
tbs_status_t map_db_end_trans(vobinfo_t *vobh, db_handle_t **dbh);
tbs_status_t map_db_abort_trans(vobinfo_t *vobh, db_handle_t **dbh);
int map_db_trans_in_progress(vobinfo_t *vobh);
tbs_status_t map_get_curr_trans_info(vobinfo_t *vobh, int *area, int *intent, int *level);
tbs_status_t map_half_trans_committed(vobinfo_t *vobh, int *flag);
tbs_status_t map_set_half_trans_committed(vobinfo_t *vobh, int flag);
tbs_status_t map_get_dbh(vobinfo_t *vobh, int open, int need_trans, db_handle_t **dbh);

tbs_status_t map_db_close(vobinfo_t *vobh);
tbs_status_t map_db_close_vob(vobinfo_t **vobh);
tbs_status_t map_db_close_resources(vobinfo_t **vobh);
tbs_status_t map_db_close_all();
tbs_status_t map_db_close_idle();
void map_db_idle_timer(void *vobh);
void map_db_enable_idle_timeout(vobinfo_t *vobh, int on);

tbs_status_t map_db_start_held_trans(vobinfo_t *vobh, int area, int intent);
tbs_status_t map_db_end_held_trans(vobinfo_t *vobh);
tbs_status_t map_db_abort_held_trans(vobinfo_t *vobh);
tbs_status_t map_db_adjust_hold_count(vobinfo_t *vobh, int delta);

tbs_status_t map_db_start_op_group(vobinfo_t *vobh);
tbs_status_t map_db_stop_op_group(vobinfo_t *vobh);
void map_db_op_group_timer(void *vobh);

tbs_status_t map_db_check_end_of_call(vobinfo_t *vobh);
tbs_status_t map_db_abort_on_exception(vobinfo_t *vobh);
tbs_status_t map_really_end_trans(vobinfo_t *vobh, int *count);
tbs_status_t map_restart_trans_at_level(vobinfo_t *vobh, int area, int intent, int count);

tbs_status_t map_db_report_error(vobinfo_t *vobh, db_status_t status);
tbs_status_t map_db_report_error_trace(vobinfo_t *vobh, db_status_t status, const char *module,
                                       const char *file, int line);
