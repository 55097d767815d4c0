/*
 * Runs a task's transaction from begin to commit or abort; a non-empty transaction_id marks one in
 * progress. A logged commit completes the log, lists it in the activity file, writes the database
 * and then takes the log off the list, so that a commit broken off during the writing can be
 * replayed. The commit_writing flag divides failures: before it is set, the error goes back to the
 * caller; once it is set, d_commit_trans ends the process. Syncing outside a transaction is
 * handled here too.
 */
#include "lib/db/engine/dbe_trx.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "lib/db/engine/dbe_cache.h"
#include "lib/db/engine/dbe_journal.h"
#include "lib/db/engine/dbe_lock.h"
#include "lib/db/engine/dbe_lockmgr.h"
#include "lib/db/engine/dbe_print.h"
#include "lib/db/engine/dbe_slots.h"
#include "lib/db/engine/dbe_status.h"
#include "lib/db/engine/dbe_taf.h"
#include "lib/db/engine/dbe_trxlog.h"

#ifdef ORVO_DBE_FAILPOINTS
// When set, it is called with a step number as logged_commit passes each point: 41 to 49, then 410
// to 413.
void (*dbe_commit_failpoint)(int step) = nullptr;
#define FAILPOINT(n) \
    do { if (dbe_commit_failpoint) dbe_commit_failpoint(n); } while (0)
#else
#define FAILPOINT(n) do {} while (0)
#endif

namespace {

dbe_task &cur() { return dbe_cur(); }

void say(const char *fmt, const std::string &id) {
    dbe_write_text(dbe_stream::err, dbe_format(fmt, id.c_str()));
}

// Forces every database file written since its last sync (option 0x10).
int32_t sync_written_files() {
    dbe_task &t = cur();
    for (int f = 0; f < dbe_file_count(); ++f) {
        dbe_file_row &row = t.files[size_t(f)];
        if (!(row.flags & DBE_FILE_WRITTEN)) continue;
        if (t.options & DBE_OPT_SYNC_WRITES) {
            if (int32_t st = dio_open_file(f)) return st;
            if (int32_t st = sync_file(row.desc)) return st;
        }
        // Reached only if the sync, when asked for, succeeded; a failed one returns above and
        // leaves the file marked. Without DBE_OPT_SYNC_WRITES the mark is cleared with no sync.
        row.flags &= ~DBE_FILE_WRITTEN;
    }
    return DBE_OK;
}

int32_t logged_commit() {
    dbe_task &t = cur();
    const std::string id = t.transaction_id;
    // The spilled pages and the log's maps and index go out together, one
    // write per contiguous range of the log, before anything is announced.
    dio_hold_log_writes();
    const bool held = dio_log_held();
    int32_t st = dio_flush();
    if (st) {
        // Held log writes are let out on the error paths too, so the hold does not outlast this
        // call. The flush error is the one returned.
        dio_write_held_log();
        say("Trend, dio_flush failed %s\n", id);
        return st;
    }
    FAILPOINT(41);
    if ((st = sync_written_files())) {
        dio_write_held_log();
        return st;
    }
    FAILPOINT(42);
    st = o_flush();
    const int32_t wst = dio_write_held_log();
    // The first failure wins: the result of the held write counts only if o_flush succeeded, and
    // o_force runs only if both did.
    if (st == DBE_OK) st = wst;
    if (st == DBE_OK && held) st = o_force();
    if (st) {
        say("Trend, o_flush failed %s\n", id);
        return st;
    }
    FAILPOINT(43);
    if ((st = tjf_write_files())) return st;
    FAILPOINT(44);
    if ((st = lk_promote_intents())) return st;
    FAILPOINT(45);
    // From here an error can no longer be handed back for the caller to abort the transaction. The
    // flag goes up before the lock manager and the activity file are told of the log.
    dbe_state.commit_writing = true;
    FAILPOINT(46);
    if (t.shared_mode && (st = lmc_tell_commit_log(t.shared_mode->slot, t.log_name.c_str())))
        return dbe_error(st, 513);
    FAILPOINT(47);
    // The log has to be listed before o_update and the second dio_flush write the database;
    // otherwise a stop halfway would leave a partly written database and no entry pointing to the
    // log that completes it.
    if ((st = taf_add(t.log_name.c_str())))
        return dbe_error(st, 672, "Trend, taf_add failed %s", id.c_str());
    FAILPOINT(48);
    if ((st = tjf_commit())) return dbe_error(st, 673, "Trend, tjf_commit failed %s", id.c_str());
    FAILPOINT(49);
    if (t.log_overflow && (st = o_update()))
        return dbe_error(st, 674, "Trend, o_update failed %s", id.c_str());
    FAILPOINT(410);
    if ((st = dio_flush())) return dbe_error(st, 675, "Trend, dio_flush(2) failed %s", id.c_str());
    FAILPOINT(411);
    // The entry goes only after the last database write has succeeded. Any earlier, a failed write
    // would find its log no longer listed.
    if ((st = taf_remove_entry(t.log_name.c_str()))) return dbe_error(st, 676);
    FAILPOINT(412);
    if (t.shared_mode) lmc_tell_committed_with_next(t.shared_mode->slot);
    FAILPOINT(413);
    return DBE_OK;
}

// A journal past its limit asks the lock manager for a checkpoint.
void send_pending_checkpoint() {
    dbe_task &t = cur();
    if (t.shared_mode && t.shared_mode->checkpoint_pending) {
        // Cleared along with the request, so a flag once set leads to one message, from either a
        // commit or an abort.
        t.shared_mode->checkpoint_pending = false;
        lmc_tell_checkpoint(t.shared_mode->slot);
    }
}

}  // namespace

// Trend calls the begin and end hooks around a commit when DBE_OPT_HOOKS is set, and ignores their
// results.
int32_t o_commit_begin_hook() { return 0; }
int32_t o_commit_end_hook() { return 0; }
int32_t o_page_write_hook(int, int64_t, const uint8_t *, int) { return 0; }

int32_t d_begin_trans(const char *id, dbe_task **task) {
    if (dbe_select(DBE_DB_NONE, task) != DBE_OK) return db_status;
    dbe_task &t = cur();
    if constexpr (dbe_config::single_user)
        return dbe_error(DBE_E_SYSTEM, 144, "no transactions in the single-user build");
    if (t.options & DBE_OPT_READ_ONLY) return dbe_error(DBE_E_READ_ONLY, 144);
    if (t.open_state == 0) return dbe_error(DBE_E_NOT_OPEN, 145);
    if (!id || !*id) return dbe_error(-25, 146);
    if (t.in_transaction()) return dbe_error(-26, 147);
    // Changes made before the transaction are written out while transaction_id is still empty,
    // ahead of the log reset, so they do not become part of it.
    if (int32_t st = dio_flush()) return st;
    if (int32_t st = taf_file_open()) return st;
    if (int32_t st = o_reset_log()) return st;
    tjf_begin();
    // Set last, because a non-empty id is what in_transaction() tests: a failure above leaves no
    // transaction open. An id of 25 characters keeps its first 20.
    t.transaction_id.assign(id, std::char_traits<char>::length(id) > 20 ? 20
                                : std::char_traits<char>::length(id));
    return DBE_OK;
}

int32_t Trend() {
    dbe_task &t = cur();
    if (!t.in_transaction()) return dbe_error(-27, 148);
    send_pending_checkpoint();
    bool hooks = t.options & DBE_OPT_HOOKS;
    if (hooks) o_commit_begin_hook();
    int32_t st;
    if (t.options & DBE_OPT_LOGGING) {
        st = logged_commit();
    } else {
        const std::string id = t.transaction_id;
        st = DBE_OK;
        // When o_update succeeds its 0 makes this condition false, so the else branch still runs
        // dio_flush; only a failed o_update skips it.
        if (t.log_overflow && (st = o_update()))
            st = dbe_error(st, 677, "Trend, o_update failed %s", id.c_str());
        else if ((st = dio_flush()))
            st = dbe_error(st, 678, "Trend, dio_flush(2) failed %s", id.c_str());
    }
    // transaction_id stays set on failure, so d_abort_trans can still be called if the process
    // goes on.
    if (st != DBE_OK) return st;
    // The database is written by now, so the flag drops first: an error from the log reset or the
    // lock release below is returned as an ordinary one.
    dbe_state.commit_writing = false;
    if (hooks) o_commit_end_hook();
    t.transaction_id.clear();
    if ((st = o_reset_log())) return st;
    return lk_end_transaction();
}

int32_t d_commit_trans(dbe_task **task) {
    if (dbe_select(DBE_DB_NONE, task) != DBE_OK) return db_status;
    int32_t st = Trend();
    if (dbe_cur().shared_mode) {
        // The commit's end goes out with the lock release, or alone here;
        // a failure to send it is a failure during the commit's writing.
        dbe_shared_mode &s = dbe_sm();
        // Runs even when Trend failed. If the held message could not be sent, its error replaces
        // st, with -917 standing in when there is no code, and the raised flag leads into the
        // abort below.
        const int32_t hst = lmc_send_held();
        if (s.held_failed) {
            s.held_failed = false;
            st = dbe_error(hst ? hst : -917, 514);
            dbe_state.commit_writing = true;
        }
    }
    if (st != DBE_OK && dbe_state.commit_writing) {
        dbe_error(st, 549, "*** KESTRLDB error during commit, exiting");
        // abort() need not flush stdio, so pending output is written first.
        std::fflush(stdout);
        std::fflush(stderr);
        std::abort();
    }
    return db_status = st;
}

int32_t d_abort_trans(dbe_task **task) {
    if (dbe_select(DBE_DB_NONE, task) != DBE_OK) return db_status;
    dbe_task &t = cur();
    send_pending_checkpoint();
    if (!t.in_transaction()) return dbe_error(-27, 151);
    // The abort works by dropping state: the journal's part, the log, the cached file headers and
    // the task's pages. The id is cleared before the log reset, as in Trend.
    tjf_abort();
    lk_clear_keeps();
    t.transaction_id.clear();
    o_reset_log();
    dio_forget_file_headers();
    // Locks are freed only for a shared open (1), not for an exclusive one (2).
    if (t.open_state == 1) d_free_all_locks(nullptr);
    dio_discard_task_pages();
    dio_drop_task_pages();
    return db_status = DBE_OK;
}

int32_t dbe_sync_files(int db) {
    dbe_task &t = cur();
    if (t.open_state == 0) return DBE_OK;
    if (t.in_transaction()) return dbe_error(-26, 157);
    if (int32_t st = dio_flush()) return st;
    int lo = 0, hi = dbe_file_count();
    // A single database is picked out only when several are open; -1 or a number past the end
    // covers all files. With a first file of 3 and a count of 2, the loop syncs files 3 and 4.
    if (db >= 0 && t.db_count > 1 && db < int(t.dbs.size())) {
        lo = t.dbs[size_t(db)].first[DBT_FILE];
        hi = lo + t.dbs[size_t(db)].count[DBT_FILE];
    }
    for (int f = lo; f < hi; ++f) {
        if (int32_t st = dio_open_file(f)) return st;
        if (int32_t st = sync_file(t.files[size_t(f)].desc)) return st;
        // Clearing the mark spares the next commit from syncing this file again unless it is
        // written in between.
        t.files[size_t(f)].flags &= ~DBE_FILE_WRITTEN;
    }
    if constexpr (dbe_config::single_user) return DBE_OK;  // no activity file
    return taf_file_sync();
}

int32_t d_sync_files(dbe_task **task) {
    if (dbe_select(DBE_DB_NONE, task) != DBE_OK) return db_status;
    return dbe_sync_files(-1);
}
