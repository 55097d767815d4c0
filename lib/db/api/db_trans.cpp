/*
 * Starts, ends and aborts the transactions of a handle and keeps their area locks. A start locks
 * the area and fills in the handle's transaction fields only when everything succeeded; an end
 * promotes an 'i' lock to 'w', makes the string file durable and then commits; an abort drops the
 * string-file work and rolls the engine back. While a transaction is open a one-second timer
 * watches the handle's activity field and aborts the transaction of a client that stays idle too
 * long. Ends and aborts therefore cancel that timer first, and rearm it if the transaction
 * survives them.
 */
#include "lib/db/api/db_trans.h"

#include "lib/db/core/db__ctrl.h"
#include "lib/db/core/db__err.h"
#include "lib/db/core/db__fwd.h"
#include "lib/db/core/db__lock.h"
#include "lib/db/core/db__misc.h"
#include "lib/db/core/db__stats.h"
#include "lib/db/core/db__vob.h"
#include "lib/db/core/db__str_file.h"
#include "lib/db/api/db_conf.h"
#include "lib/db/api/db_frame.h"
#include "lib/db/engine/dbe_lock.h"
#include "lib/db/engine/dbe_lockmgr.h"
#include "lib/db/engine/dbe_status.h"
#include "lib/db/engine/dbe_trx.h"
#include "lib/ks/imsg.h"
#include "lib/ks/pfm.h"
#include "lib/ks/rt.h"

namespace {

constexpr char SRC[] = "lib/db/db1";
enum : int {
    MSG_COMMIT_FAILED = 28,     // "Trouble committing KESTRLDB transaction, exiting\n"
    MSG_NO_CHECKPOINT = 47,     // "Cannot request database checkpoint for "%s"\n"
    MSG_NO_CHECKPOINT_WAIT = 48,  // "Cannot wait for database checkpoint for "%s"\n"
    MSG_DEADMAN = 64,           // "Deadman lock timeout.  Client "%s" idle while holding locks.\n"
};
// The family feature level before it was read.
constexpr vob_feature_level_t kUnknownFl = 0x7ffffffd;

constexpr db_call_t kStart = {"db_start_trans", DB_CALL_NONE, 0};
constexpr db_call_t kEnd = {"db_end_trans", DB_CALL_NONE, 0};
constexpr db_call_t kAbort = {"db_abort_trans", DB_CALL_NONE, 0};
constexpr db_call_t kAreaLock = {"db_area_lock", DB_CALL_NONE, 0};
constexpr db_call_t kAreaUnlock = {"db_area_unlock", DB_CALL_NONE, 0};
constexpr db_call_t kAreaGetLock1 = {"db_area_get_lock", DB_CALL_READ, 1};
constexpr db_call_t kAreaGetLock2 = {"db_area_get_lock", DB_CALL_READ, 2};

const char *dir_of(const db_handle_t *h) { return h->directory ? h->directory : ""; }

// The locks of the task go back (a read transaction's, or a refused
// start's); an engine failure is reported and, when raise is set, unwinds.
void free_locks(db_handle_t *h, bool raise) {
    int32_t st = d_free_all_locks(&h->task);
    // A broken connection took the task's locks with it.
    int32_t lost = 0;
    // The lock manager is asked only after a failure; when it reports the connection lost, the
    // locks are gone anyway and the failure is dropped.
    if (st == 0 || (d_lockmgr_lost(&lost, &h->task) == 0 && lost)) return;
    if (raise) DB__CHECK(h, st, SRC);
    db__err_print_err_info(h);
}
// Rolls back the engine's transaction. raise is false where a failure is already being unwound, so
// that a second one is printed and does not replace the first.
void abort_engine(db_handle_t *h, bool raise) {
    int32_t st = d_abort_trans(&h->task);
    if (st == 0) return;
    if (raise) DB__CHECK(h, st, SRC);
    db__err_print_err_info(h);
}

void trans_cleared(db_handle_t *h) {
    // Told first, while the handle still carries the kind, area and lock character that the lines
    // below clear.
    db__stats_locks_freed(h->stats, h);
    h->trans_kind = 0;
    h->trans_area = 0;
    h->trans_id = 0;
    h->lock_char = 0;
}

// Runs once a second while a transaction is watched. With a time-out of 3 the start sets the
// countdown to 2; idle ticks take it to 1, 0 and -1, so the third one aborts. A tick that finds
// activity sets it back to 2, and three idle ticks are needed again.
void db_deadman_tick(void *arg) {
    auto *h = static_cast<db_handle_t *>(arg);
    int st = pfm_guarded([&] {
        if (!h->deadman_timer) db__err_fatal(SRC, __LINE__);
        // This timer has fired. The field must be empty before db_deadman_schedule, which ends the
        // process when it finds one set, and before db_trans_close, which would try to cancel it.
        h->deadman_timer = nullptr;
        if (!h->activity) {
            if (--h->deadman_countdown < 0) {
                imsg_print(IMSG_TYPE_ERROR, _db_db_msg_table_adr(), MSG_DEADMAN,
                           h->client ? h->client : "");
                db_trans_close(h);
                // Set after the close, because db_deadman_cancel inside it puts the countdown to
                // 0. The -1 lets db_area_lock and db_area_unlock answer 1 until the next start
                // clears it.
                h->deadman_countdown = -1;
            } else {
                db_deadman_schedule(h);
            }
        } else if (db_deadman_timeout != DB_NO_LIMIT) {
            h->activity = 0;
            h->deadman_countdown = db_deadman_timeout - 1;
            db_deadman_schedule(h);
        }
    });
    // The tick runs between calls: nothing may unwind out of it.
    if (st != 0) db__err_fatal(SRC, __LINE__);
}

// An end or abort that leaves the transaction open (a refused promotion, a
// failure that unwinds) hands it back to the deadman, so an idle client
// cannot keep the area for ever.
struct deadman_rearm {
    db_handle_t *h;
    explicit deadman_rearm(db_handle_t *handle) : h(handle) {}
    deadman_rearm(const deadman_rearm &) = delete;
    deadman_rearm &operator=(const deadman_rearm &) = delete;
    // Acts only when a transaction is still open and no timer is running, so after a successful
    // end or abort it does nothing. It also runs while a failure unwinds.
    ~deadman_rearm() {
        if (h->trans_kind != 0 && !h->deadman_timer && h->deadman_countdown >= 0 &&
            db_deadman_timeout != DB_NO_LIMIT)
            db_deadman_start(h);
    }
};

}  // namespace

void db_deadman_schedule(db_handle_t *h) {
    if (h->deadman_timer) db__err_fatal(SRC, __LINE__);
    struct timeval one{1, 0};
    h->deadman_timer = rt_sched_rel(db_deadman_tick, h, &one);
    if (!h->deadman_timer) db__err_fatal(SRC, __LINE__);
}

// Harmless to repeat: without a timer only the countdown is reset. That reset also wipes the
// deadman's -1.
void db_deadman_cancel(db_handle_t *h) {
    if (h->deadman_timer) {
        if (!rt_unsched(h->deadman_timer)) db__err_fatal(SRC, __LINE__);
        h->deadman_timer = nullptr;
    }
    h->deadman_countdown = 0;
}

void db_deadman_start(db_handle_t *h) {
    h->activity = 0;
    h->deadman_countdown = db_deadman_timeout - 1;
    db_deadman_schedule(h);
}

// Asks for the area lock and returns non-zero when it was granted. It does not change
// h->lock_char; the caller records the new lock, which is why the old 'i' can still be seen below
// when a promotion is counted.
int32_t db_trans_lock_area(db_handle_t *h, int32_t area, char lock_char) {
    db__err_inhibit();
    db_refresh_db_conf();
    // The engine is told the time-out only when the refreshed configuration differs from the value
    // it was last given.
    if (db_transaction_timeout != h->trans_timeout) {
        h->trans_timeout = db_transaction_timeout;
        DB__CHECK(h, d_set_trans_timeout(db_transaction_timeout, &h->task), SRC);
    }
    db__stats_request_locks(h->stats);
    int32_t got = DB__BY_SCHEMA(h, db__lock_area)(h, area, lock_char, 1);
    if (got && lock_char == 'w' && h->lock_char == 'i') db__stats_locks_promoted(h->stats, h);
    db__stats_locks_granted(h->stats, h, !got, area, lock_char);
    // A lock that was not granted is an answer, not an error, so no status is left behind.
    db_status = 0;
    db__err_enable();
    return got;
}

// Kind 1 reads; 2 and 3 update and are both recorded as trans_kind 2. Results: 0, 1 for a failure,
// 4 for a lock not granted, 11 for a locked area. On any result but 0 the transaction fields stay
// unset and whatever was begun is undone.
db_status_t db_trans_begin(db_handle_t *h, int32_t kind, int32_t area, int32_t refresh) {
    // These two record how far the start came, so both failure paths know what to undo: begun
    // calls for an engine abort, granted alone for giving back the read locks.
    bool begun = false, granted = false;
    db_status_t r = 0;
    pfm_cleanup_rec_t rec;
    pfm_guard guard(&rec);
    try {
        DB__REQUIRE(h, kind >= 1 && kind <= 3 && (area == 1 || area == 2), SRC);
        // A task whose lock-manager connection broke serves nothing more:
        // the database is opened again, logging in afresh.
        if (h->trans_kind == 0 && db__ctrl_task_lost(h) && !db__ctrl_reopen_task(h)) {
            guard.release();
            return 1;
        }
        const bool update = kind != 1;
        DB__REQUIRE(h, h->trans_kind == 0, SRC);
        DB__REQUIRE(h, !update || h->intent == 2, SRC);
        // Cached values hold for one transaction only and are read afresh in the next.
        h->replica_dbid_valid = 0;
        h->replica_dbid = 0;
        h->vob_oid = {};
        h->checkpoint_requested = 0;
        h->trans_failed = 0;
        // A start ends what the deadman left, also with the deadman off.
        h->deadman_countdown = 0;
        db__err_inhibit();
        char lock_char = 'r';
        if (update) {
            DB__CHECK(h, d_begin_trans("tid", &h->task), SRC);
            begun = true;
            // An update of area 1 starts with 'i' and is promoted to 'w' by db_end_trans; an
            // update of area 2 takes 'w' at once, so its end needs no promotion.
            lock_char = area == 1 ? 'i' : 'w';
        }
        granted = db_trans_lock_area(h, area, lock_char) != 0;
        if (!granted) r = 4;
        // Only area 1 refreshes the family level, and the piggy start skips it, so the handle then
        // keeps the level it had.
        if (r == 0 && area == 1 && refresh) {
            int32_t fl = kUnknownFl;
            DB__BY_SCHEMA(h, db__vob_get_family_fl)(h, &fl);
            h->family_fl = fl;
            // A level that could not be read refuses the start.
            if (h->family_fl == kUnknownFl) r = 1;
        }
        int32_t tid = 0;
        if (r == 0 && update) {
            int32_t locked = 0;
            tid = DB__BY_SCHEMA(h, db__misc_gen_tid)(h, area, &locked);
            // A locked area turns away kind 2 with 11, while kind 3 goes on. The engine
            // transaction begun above is then aborted below.
            if (locked && kind == 2) r = 11;
        }
        if (r == 0) {
            h->trans_id = tid;
            h->trans_kind = update ? 2 : 1;
            h->trans_area = area;
            h->lock_char = lock_char;
            if (db_deadman_timeout != DB_NO_LIMIT) db_deadman_start(h);
        } else {
            if (begun) abort_engine(h, true);
            else if (granted) free_locks(h, true);
            db_deadman_cancel(h);
        }
        db__err_enable();
        guard.release();
    } catch (const pfm_raised &e) {
        int st = guard.caught(e);
        if (begun) abort_engine(h, false);
        else if (granted) free_locks(h, false);
        db_deadman_cancel(h);
        pfm_enable();
        // The unwind status has been dealt with here and becomes 1; any other status is raised
        // again for the caller's frame.
        if (st != DB_ERR_UNWIND) pfm_raise(st);
        return 1;
    }
    return r;
}

db_status_t db_start_trans(db_handle_t *h, int32_t kind, int32_t area) {
    return db__call(kStart, h, {}, [&] { return db_trans_begin(h, kind, area, 1); });
}

// Starts without db__call, so it opens and closes the statistics entry itself under the name of
// the ordinary start.
db_status_t db_start_trans_piggy(db_handle_t *h, int32_t kind, int32_t area) {
    if (h) db__stats_start_call(h->stats, kStart.name);
    db_status_t r = db_trans_begin(h, kind, area, 0);
    if (h) db__stats_end_call(h->stats, kStart.name);
    return r;
}

// Aborts whatever is open; with no transaction it only cancels the deadman and returns 0. It
// serves db_abort_trans, the deadman and the rollback of a half-done update.
int32_t db_trans_close(db_handle_t *h) {
    db_deadman_cancel(h);
    if (h->trans_kind == 0) return 0;
    db__err_inhibit();
    // The 1 marks an abort, where db_end_trans passes 0. The string file is settled before the
    // engine rolls back.
    DB__BY_SCHEMA(h, db__str_file_really_free)(h, 1);
    db__str_file_drop(h);
    DB__BY_SCHEMA(h, db__str_file_fsync)(h, 1);
    if (h->trans_kind == 2) abort_engine(h, true);
    else free_locks(h, true);
    db__err_enable();
    // Last, because trans_kind chose between abort and lock release above. If that step unwinds,
    // the handle still counts as holding a transaction.
    trans_cleared(h);
    h->checkpoint_requested = 0;
    h->trans_failed = 0;
    return 0;
}

db_status_t db_end_trans(db_handle_t *h) {
    return db__call(kEnd, h, {}, [&]() -> db_status_t {
        db__err_inhibit();
        // The timer is stopped before the work of the end; from the next lines on, rearm restarts
        // it if the transaction stays open.
        db_deadman_cancel(h);
        db__err_enable();
        deadman_rearm rearm{h};
        if (h->trans_kind == 2 && h->trans_failed) {
            // A refused call left the update half done: roll it back.
            db_trans_close(h);
            return 1;
        }
        DB__BY_SCHEMA(h, db__str_file_really_free)(h, 0);
        if (h->trans_kind == 0) return 0;
        db__err_inhibit();
        if (h->trans_kind == 2) {
            if (h->lock_char == 'i') {
                // Readers or other holders can make the promotion fail. The caller then gets 4 and
                // may call the end again or abort.
                if (!db_trans_lock_area(h, h->trans_area, 'w')) {
                    // The transaction stays open with its 'i' lock.
                    db__err_enable();
                    return 4;
                }
                h->lock_char = 'w';
            }
            DB__REQUIRE(h, h->lock_char == 'w', SRC);
            // The transaction's tails are on disk before its commit is.
            db__str_file_flush(h);
#ifdef ORVO_DBE_FAILPOINTS
            if (dbe_commit_failpoint) dbe_commit_failpoint(DB_COMMIT_STRINGS_DURABLE);
#endif
            DB__BY_SCHEMA(h, db__str_file_fsync)(h, 0);
            // A failed commit is not returned to the caller: the handle is marked to keep its log
            // and the process exits.
            if (d_commit_trans(&h->task) != 0) {
                db__err_print_err_info(h);
                imsg_print(IMSG_TYPE_ERROR, _db_db_msg_table_adr(), MSG_COMMIT_FAILED);
                h->keep_log = 1;
                pfm_exit(1);
            }
        } else {
#ifdef ORVO_DBE_FAILPOINTS
            if (dbe_commit_failpoint) dbe_commit_failpoint(DB_END_READ_RELEASE);
#endif
            free_locks(h, true);
        }
        db__err_enable();
        trans_cleared(h);
        if (h->checkpoint_requested) {
            // The checkpoint has happened once area 2 can be read.
            if (db_trans_begin(h, 1, 2, 0) == 0) {
                if (db_trans_close(h) != 0) db__err_internal(h, SRC, __LINE__);
            } else {
                imsg_print(IMSG_TYPE_WARNING, _db_db_msg_table_adr(), MSG_NO_CHECKPOINT_WAIT,
                           dir_of(h));
            }
            h->checkpoint_requested = 0;
        }
        return 0;
    });
}

db_status_t db_abort_trans(db_handle_t *h) {
    return db__call(kAbort, h, {}, [&] {
        deadman_rearm rearm{h};
        return db_status_t(db_trans_close(h));
    });
}

db_status_t db_area_lock(db_handle_t *h) {
    return db__call(kAreaLock, h, {}, [&]() -> db_status_t {
        // Tested before the transaction check, so a client whose update the deadman aborted gets 1
        // instead of a refusal.
        if (h->deadman_countdown < 0) return 1;
        DB__REQUIRE(h, h->trans_kind == 2, SRC);
        int32_t flag = 0;
        // With 0 as the third argument the area's flag is read into flag, with 1 it is written
        // from it. A flag already set gives 11 and changes nothing.
        DB__BY_SCHEMA(h, db__misc_access_area_lock)(h, h->trans_area, 0, &flag);
        if (flag) return 11;
        flag = 1;
        DB__BY_SCHEMA(h, db__misc_access_area_lock)(h, h->trans_area, 1, &flag);
        if (d_send_checkpoint(&h->task) != 0) {
            db__err_print_err_info(h);
            imsg_print(IMSG_TYPE_WARNING, _db_db_msg_table_adr(), MSG_NO_CHECKPOINT, dir_of(h));
            // A checkpoint that cannot be requested does not fail the call: the flag stays set, 0
            // is returned, and db_end_trans will not wait for a checkpoint.
            db_status = 0;
        } else {
            h->checkpoint_requested = 1;
        }
        return 0;
    });
}

db_status_t db_area_unlock(db_handle_t *h) {
    return db__call(kAreaUnlock, h, {}, [&]() -> db_status_t {
        if (h->deadman_countdown < 0) return 1;
        DB__REQUIRE(h, h->trans_kind == 2, SRC);
        int32_t flag = 0;
        DB__BY_SCHEMA(h, db__misc_access_area_lock)(h, h->trans_area, 0, &flag);
        // Unlocking an area that is not locked gives 2 and writes nothing.
        if (!flag) return 2;
        flag = 0;
        DB__BY_SCHEMA(h, db__misc_access_area_lock)(h, h->trans_area, 1, &flag);
        return 0;
    });
}

db_status_t db_area_get_lock(db_handle_t *h, int32_t area, int32_t *locked) {
    // Every value but 1 means area 2, so 7 reads the flag of area 2. The area is also part of the
    // call record, hence the choice between two of them.
    const int32_t a = area == 1 ? 1 : 2;
    return db__call(a == 1 ? kAreaGetLock1 : kAreaGetLock2, h, {}, [&] {
        DB__BY_SCHEMA(h, db__misc_access_area_lock)(h, a, 0, locked);
        return db_status_t(0);
    });
}
