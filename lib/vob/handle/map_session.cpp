/*
 * Keeps one database open on a VOB handle and counts transaction levels over it.
 * map_db_start_trans opens the database on demand and starts a transaction for the outer level
 * only, and map_db_end_trans commits when the count is back at one, but an abort ends the database
 * transaction at whatever depth it is called. The shared state is in the vobinfo_t: tr_on tells
 * whether a transaction is live, tr_lvl how many starts still wait for their end or abort. The two
 * therefore differ after an inner abort. Held levels, operation groups and the idle close are
 * built on these same calls.
 */
#include "lib/vob/handle/map_session.h"

#include <cstring>

#include "lib/db/api/db1_util.h"
#include "lib/db/api/db5_info.h"
#include "lib/db/api/db_open.h"
#include "lib/db/api/db_trans.h"
#include "lib/ks/clp.h"
#include "lib/ks/pfm.h"
#include "lib/vob/handle/map_cache.h"
#include "lib/vob/handle/map_msgs.h"
#include "lib/vob/handle/map_register.h"
#include "lib/vob/handle/map_stg.h"
#include "lib/vob/names/vob_hook.h"
#include "lib/vob/handle/map_hooks.h"

namespace {

// Set by every outer start, cleared by every successful outer commit.
int g_trans_started = 0;

constexpr int kIdleSeconds = 60;
constexpr int kIdleSweepSeconds = 300;
constexpr long kGroupMicros = 50000;

// The database knows no intent 3, so 2 and 3 are the same to it. same_intent(2, 3) is therefore
// true, and a switch between them needs no database call.
int wire_intent(int intent) { return intent == 3 ? 2 : intent; }
bool same_intent(int a, int b) { return wire_intent(a) == wire_intent(b); }

// A trace naming the VOB; the name is looked up only when traced.
#define MAP_TRACE_NAME(level, format) \
    do { \
        if (map__tracing(level)) map__trace(level, format, map_get_any_vob_name(vobh)); \
    } while (0)

// This is a macro so that __FILE__ and __LINE__ name the place of the failure. It expects a
// variable called vobh in the scope where it is used and yields the translated status.
#define FAILURE_AT(st) map_db_report_error_trace(vobh, st, "vob/map", __FILE__, __LINE__)

// A pending timer is replaced, so a handle has at most one and the 60 s count from the latest
// call.
void sched_idle(vobinfo_t *vobh) {
    if (!vobh->idle_timeout_on) return;
    if (vobh->idle_timer) rt_unsched(vobh->idle_timer);
    vobh->idle_timer = rt_sched(map_db_idle_timer, vobh, kIdleSeconds, 0);
}

void cancel_idle(vobinfo_t *vobh) {
    if (vobh->idle_timer) rt_unsched(vobh->idle_timer);
    vobh->idle_timer = nullptr;
}

const char *tag_or_null(vobinfo_t *vobh) { return vobh->vob_tag ? vobh->vob_tag : "NULL"; }

void trace_state(vobinfo_t *vobh, const char *what) {
    map__trace(4, "%s: %s int=%ld; area=%ld; tr_on=%ld; tr_lvl=%ld\n", tag_or_null(vobh), what,
               static_cast<long>(vobh->intent), static_cast<long>(vobh->area),
               static_cast<long>(vobh->tr_on), static_cast<long>(vobh->tr_lvl));
}

// Closes the database without the checks of map_db_close (after a failed
// consistency check or abort).
void close_now(vobinfo_t *vobh) {
    // tr_lvl is left alone here, so the caller must have set it to 0 already. The close status is
    // ignored, because the caller returns the error that brought it here.
    pfm_inhibit();
    db_handle_t *h = vobh->dbh;
    vob_call("db_close_db", [&] { return db_close_db(h); });
    vobh->dbh = nullptr;
    vobh->intent = 0;
    vobh->area = 0;
    vobh->tr_on = 0;
    cancel_idle(vobh);
    pfm_enable();
}

// One database level aborted; the session fields follow the abort.
tbs_status_t abort_level(vobinfo_t *vobh) {
    // The database transaction goes at the first abort, however deep the nesting. From tr_lvl 3
    // that abort leaves tr_lvl 2 and tr_on 0, and the two that follow take the else branch and
    // only count down to 0.
    tbs_status_t st = 0;
    pfm_inhibit();
    if (vobh->dbh && vobh->tr_on) {
        MAP_TRACE_NAME(4, "aborting transaction for \"%s\"\n");
        db_handle_t *h = vobh->dbh;
        db_status_t r = vob_call("db_abort_trans", [&] { return db_abort_trans(h); });
        vobh->tr_lvl--;
        vobh->tr_on = 0;
        vobh->area = 0;
        sched_idle(vobh);
        // The suspension made by the outer start is lifted only if the count is still the one
        // recorded then; a different count means that somebody else has changed it since.
        if (pfm_inhibit_suspend_count() == vobh->suspend_count && vobh->suspend_count > 0)
            pfm_enable_suspend();
        vobh->suspend_count = 0;
        if (r != 0) {
            MAP_INT_ERROR(MAP_ABORT_FAILED, map_get_any_vob_name(vobh));
            st = FAILURE_AT(r);
            pfm_enable();
            // tr_on is already 0 at this point, otherwise the close would refuse because of a
            // running transaction.
            map_db_close(vobh);
            return st;
        }
    } else {
        vobh->tr_lvl--;
    }
    pfm_enable();
    return st;
}

}  // namespace

// Logs a database status and turns it into a status of this library. The status is the index into
// the rows, so their order must not change: status 4 picks the fifth row and gives 1031. Row 0
// only fills the place of success, which returns earlier.
tbs_status_t map_db_report_error(vobinfo_t *vobh, db_status_t status) {
    struct row {
        int msg;
        bool internal;
        tbs_status_t result;
    };
    static const row rows[] = {
        {-1, false, 0},
        {MAP_DB_ERROR, false, 1001},        {MAP_DB_NOT_FOUND, true, 1002},
        {MAP_DB_DEADLOCK, true, 1001},      {MAP_DB_TIMEOUT, false, 1031},
        {MAP_DB_TOO_OLD, false, 1001},      {MAP_DB_TOO_NEW, false, 1001},
        {MAP_DB_INCOMPLETE, true, 1001},    {MAP_DB_NO_DBID, false, 1005},
        {MAP_DB_RECOVER, false, 1019},      {MAP_DB_NO_RECOVER, false, 1001},
        {MAP_DB_LOCKED, false, 1020},       {MAP_DB_INCOMPAT, false, 1007},
        {MAP_DB_COMM, false, 1001},         {MAP_DB_TOO_LONG, false, 1001},
        {MAP_DB_IN_USE, false, 1001},       {MAP_DB_EXISTS, false, 1001},
        {MAP_DB_NO_PERM, false, 1001},
    };
    if (status == 0) return 0;
    const char *name = map_get_any_vob_name(vobh);
    // With 18 rows the known statuses are 0 to 17; 18 and above, or a negative one, would index
    // outside the table.
    if (status < 0 || status >= static_cast<db_status_t>(sizeof rows / sizeof rows[0])) {
        map__error(MAP_DB_UNKNOWN, static_cast<long>(status), name);
        return TBS_ST_ERROR;
    }
    const row &r = rows[status];
    if (r.internal) MAP_INT_ERROR(r.msg, name);
    else map__error(r.msg, name);
    // Status 13 is the MAP_DB_COMM row. The host is worth naming there, but the handle may be null
    // or invalid in an error path, so it is checked before fs_host is read.
    if (status == 13) {
        const char *host = vobh && map__validate(vobh) == 0 && vobh->fs_host ? vobh->fs_host : "?";
        map__output(MAP_DB_CHECK_LOG, host);
    }
    return r.result;
}

tbs_status_t map_db_report_error_trace(vobinfo_t *vobh, db_status_t status, const char *module,
                                       const char *file, int line) {
    tbs_status_t st = map_db_report_error(vobh, status);
    map__trace(1, "Failure at \"%s\":%d.\n", file, line);
    if (module && imsg_should_trace(module, 1))
        imsg_print_shared(IMSG_TYPE_TRACE, "vob", _tbs_cmsg_tbs_msg_table_adr(), MAP_B_UNEXPECTED_AT,
                          file, line);
    return st;
}

tbs_status_t map_db_change_intent(vobinfo_t *vobh, int intent) {
    if (same_intent(intent, vobh->intent)) {
        vobh->intent = intent;
        return 0;
    }
    if (vobh->tr_on || vobh->tr_lvl > 0) {
        // A nested read may run inside an update transaction. The call succeeds and vobh->intent
        // stays 2 or 3, because the transaction still has that intent; going from read to update
        // inside a transaction is refused below.
        if (intent == 1) return 0;
        MAP_INT_ERROR(MAP_INTENT_IN_TRANS);
        return TBS_ST_ERROR;
    }
    map__trace(4, "changing intent\n");
    pfm_inhibit();
    db_handle_t *h = vobh->dbh;
    // The field is changed only after the database has accepted the new intent, so after a failure
    // it still holds the last accepted one.
    db_status_t r = vob_call("db_set_intent", [&] { return db_set_intent(h, wire_intent(intent)); });
    if (r == 0) vobh->intent = intent;
    pfm_enable();
    return r == 0 ? 0 : FAILURE_AT(r);
}

tbs_status_t map_db_open(vobinfo_t *vobh, int intent) {
    map__trace(3, "%s called\n", "map_db_open");
    vobh->last_use = map__now();
    // An open database is kept and only its intent is adjusted, so repeated opens cost at most one
    // call.
    if (vobh->dbh) return map_db_change_intent(vobh, intent);
    const char *dir = nullptr, *host = nullptr, *path = nullptr;
    tbs_status_t st = map_get_stg_item_name(vobh, MAP_STG_DB, 0, 1, &dir);
    std::string dbdir = dir ? dir : "";
    if (st == 0) st = map_get_fsname(vobh, &host, &path);
    if (st == 0) {
        MAP_TRACE_NAME(2, "opening database for \"%s\"\n");
        pfm_inhibit();
        db_handle_t *h = nullptr;
        std::string client = host ? host : "";
        db_status_t r = vob_call("db_open_db", [&] {
            return db_open_db(client.c_str(), dbdir.c_str(), wire_intent(intent), 9, &h);
        });
        if (r == 0) {
            vobh->dbh = h;
            vobh->intent = intent;
            vobh->area = 0;
            // The timer starts with the open itself, so a database that never gets a transaction
            // is closed as well.
            sched_idle(vobh);
        }
        pfm_enable();
        if (r == 0) return 0;
        st = FAILURE_AT(r);
    }
    map__error(MAP_OPEN_TROUBLE, map_get_any_vob_name(vobh));
    return st;
}

// Adds one level. On success the caller owes one map_db_end_trans or map_db_abort_trans; a start
// that fails adds no level that would need one.
tbs_status_t map_db_start_trans(vobinfo_t *vobh, int area, int intent, db_handle_t **dbh) {
    if (tbs_status_t st = map__validate(vobh)) return st;
    vobh->last_use = map__now();
    bool fresh = false;
    if (!vobh->dbh) {
        if (tbs_status_t st = map_db_open(vobh, intent)) return st;
        fresh = true;
    }
    if (intent != vobh->intent)
        if (tbs_status_t st = map_db_change_intent(vobh, intent)) return st;
    if (vobh->tr_lvl > 0) {
        // This state follows an inner abort: the transaction is gone but outer levels have yet to
        // unwind. A new start must wait until they have brought tr_lvl to 0.
        if (!vobh->tr_on) {
            MAP_INT_ERROR(MAP_TRANS_COUNT, vobh->tr_lvl);
            return TBS_ST_ERROR;
        }
        // Nested levels share the single database transaction, which was started for one area and
        // cannot serve a second.
        if (area != vobh->area) {
            MAP_INT_ERROR(MAP_TWO_AREAS, vobh->area, area);
            return TBS_ST_ERROR;
        }
        vobh->tr_lvl++;
    } else {
        if (g_trans_started) map__trace(4, "Starting a transaction in multiple VOBs\n");
        g_trans_started = 1;
        if (vobh->tr_on) {
            MAP_INT_ERROR(MAP_TRANS_ON);
            return TBS_ST_ERROR;
        }
        if (map__tracing(4))
            map__trace(4, vobh->intent == 1 ? "auto-starting transaction for \"%s\"\n"
                                            : "starting transaction for \"%s\"\n",
                       map_get_any_vob_name(vobh));
        const char *stack = clp_get_cmd_stack(&vobh->cmd_stack_mark);
        tbs_dbid_t vob = 0, type = 0;
        vob_object_flags_t flags = 0;
        tbs_oid_t oid = TBS_OID_NULL;
        vob_mtype_t mtype = 0;
        vob_feature_level_t level = 0;
        bool asked = false;
        pfm_inhibit();
        db_status_t r = 0;
        // For a read on an open database with no stale facts and no new command stack, r stays 0
        // and asked stays false. The level is still recorded below like a real one, but the facts
        // are not refreshed. A fresh open does not come this way, because the checks further down
        // need the oid that the call returns.
        if (vobh->intent == 1 && !fresh && !vobh->vob_info_stale && !stack) {
            // Nothing to refresh: the read level needs no database call.
        } else {
            db_debug_info_t debug = {DB_DEBUG_INFO_TEXT, stack};
            db_handle_t *h = vobh->dbh;
            int kind = vobh->intent;
            r = vob_call("db_start_trans_get_info", [&] {
                return db_start_trans_get_info(h, kind, area, &debug, &vob, &flags, &oid, &mtype,
                                               &type, &level);
            });
            asked = true;
        }
        // The session fields change only after success and while raises are deferred, so tr_lvl,
        // tr_on and the recorded suspension count agree with each other. The idle timer is
        // cancelled because the database is now in use.
        if (r == 0) {
            vobh->tr_lvl++;
            vobh->area = area;
            vobh->tr_on = 1;
            pfm_inhibit_suspend();
            vobh->suspend_count = pfm_inhibit_suspend_count();
            cancel_idle(vobh);
        }
        pfm_enable();
        if (r != 0) return FAILURE_AT(r);
        // The start call has also returned facts about the VOB object, so the handle and its
        // caches are refreshed without further calls. A zero vob means there are none, and the old
        // values stay.
        if (area == 1 && asked && vob) {
            vobh->pc_line_count = (flags & 0x1000) != 0;
            vobh->pvob_flag = (flags & 0x20000) != 0;
            vobh->pvob2_flag = (flags & 0x100000) != 0;
            vobh->replicated = (flags & 0x40) != 0;
            vobh->feature_level = level;
            vobh->vob_info_time = map__now();
            vobh->wkobj_cache[1] = vob;
            map_objflags_cache_save(vobh, vob, flags);
            map_oid_cache_save(vobh, vob, &oid);
            map_mtype_cache_save(vobh, vob, mtype);
            map_objtype_cache_save(vobh, vob, type);
        }
        // After a reopen the path may lead to a different database. A db_gen_num of -1 means none
        // is recorded yet, so the number is accepted; with 7 recorded and 8 read, the start fails
        // with MAP_GEN_CHANGED. The oid is compared only if the call returned one that is not
        // null.
        if (area == 1 && fresh) {
            int32_t gen = 0;
            db_handle_t *h = vobh->dbh;
            db_status_t g = vob_call("db_get_db_gen_num", [&] { return db_get_db_gen_num(h, &gen); });
            tbs_status_t st = 0;
            if (g != 0) {
                st = FAILURE_AT(g);
            } else if (vobh->db_gen_num != -1 && gen != vobh->db_gen_num) {
                map__error(MAP_GEN_CHANGED, map_get_any_vob_name(vobh));
                st = TBS_ST_ERROR;
            } else if (asked && !tbs_oid_eq(&oid, &TBS_OID_NULL) &&
                       !tbs_oid_eq(&oid, &vobh->vob_oid)) {
                map__error(MAP_OID_CHANGED, map_get_any_vob_name(vobh));
                st = TBS_ST_ERROR;
            }
            // The transaction just started is undone in order: abort, level back to 0, suspension
            // lifted, then the close, which also clears tr_on. The caller gets no handle and has
            // nothing to end.
            if (st != 0) {
                pfm_inhibit();
                vob_call("db_abort_trans", [&] { return db_abort_trans(h); });
                vobh->tr_lvl = 0;
                if (vobh->suspend_count > 0 && pfm_inhibit_suspend_count() == vobh->suspend_count)
                    pfm_enable_suspend();
                vobh->suspend_count = 0;
                pfm_enable();
                close_now(vobh);
                return st;
            }
            vobh->db_gen_num = gen;
        }
        if (area == 1) vobh->vob_info_stale = 0;
    }
    trace_state(vobh, "beg");
    if (dbh) *dbh = vobh->dbh;
    return 0;
}

// Ends one level. A null *dbh counts as already ended and answers 0, and success sets *dbh to
// null, so a second end through the same variable does nothing.
tbs_status_t map_db_end_trans(vobinfo_t *vobh, db_handle_t **dbh) {
    if (!vobh || !dbh || !*dbh) return 0;
    if (tbs_status_t st = map__validate(vobh)) return st;
    vobh->last_use = map__now();
    if (vobh->tr_lvl == 0) {
        MAP_INT_ERROR(MAP_NESTING);
        return TBS_ST_ERROR;
    }
    pfm_inhibit();
    // Only the last level with a live transaction commits; the others just count down, so work
    // done in a nested level is not committed until the outer end.
    if (vobh->tr_lvl == 1 && vobh->tr_on) {
        MAP_TRACE_NAME(4, "ending transaction for \"%s\"\n");
        db_handle_t *h = vobh->dbh;
        db_status_t r = vob_call("db_end_trans", [&] { return db_end_trans(h); });
        // A failed commit leaves tr_on, tr_lvl and *dbh as they were, so the caller still has a
        // level to abort. Statuses 4 and 9, the timeout and recover rows of the table, get only
        // the message from that table.
        if (r != 0) {
            if (r != 4 && r != 9)
                MAP_INT_ERROR(MAP_COMMIT_FAILED, map_get_any_vob_name(vobh), static_cast<long>(r));
            pfm_enable();
            return FAILURE_AT(r);
        }
        vobh->tr_on = 0;
        vobh->tr_lvl = 0;
        vobh->area = 0;
        g_trans_started = 0;
        sched_idle(vobh);
        if (vobh->suspend_count > 0) pfm_enable_suspend();
        vobh->suspend_count = 0;
        map__upcalls().acc_clear_type_locked();
    } else {
        vobh->tr_lvl--;
    }
    pfm_enable();
    trace_state(vobh, "end");
    *dbh = nullptr;
    return 0;
}

// Aborts one level. At level 0 it succeeds without doing anything, so an error path may call it
// without knowing whether a transaction was started.
tbs_status_t map_db_abort_trans(vobinfo_t *vobh, db_handle_t **dbh) {
    if (!vobh) return 0;
    if (tbs_status_t st = map__validate(vobh)) return st;
    vobh->last_use = map__now();
    if (vobh->tr_lvl == 0) {
        if (dbh) *dbh = nullptr;
        return 0;
    }
    tbs_status_t st = abort_level(vobh);
    // The database transaction of an operation group is gone too, so its held level must not wait
    // for the timer. The timer field is cleared first because map_db_abort_held_trans comes back
    // into this function and would otherwise enter this block again. With the group at level 1 and
    // a command at level 2, the first abort leaves tr_lvl 1 and the held abort brings it to 0.
    if (vobh->op_group_timer) {
        rt_unsched(vobh->op_group_timer);
        vobh->op_group_timer = nullptr;
        map_db_abort_held_trans(vobh);
    }
    trace_state(vobh, "abort");
    if (dbh) *dbh = nullptr;
    return st;
}

// An invalid handle reads as no transaction. The answer comes from tr_on, so it is 0 after an
// inner abort even while outer levels remain.
int map_db_trans_in_progress(vobinfo_t *vobh) {
    if (map__validate(vobh)) return 0;
    return vobh->tr_on;
}

tbs_status_t map_get_curr_trans_info(vobinfo_t *vobh, int *area, int *intent, int *level) {
    if (tbs_status_t st = map__validate(vobh)) return st;
    *area = vobh->area;
    *intent = vobh->intent;
    *level = vobh->tr_lvl;
    return 0;
}

tbs_status_t map_half_trans_committed(vobinfo_t *vobh, int *flag) {
    if (tbs_status_t st = map__validate(vobh)) return st;
    *flag = vobh->half_trans_committed;
    return 0;
}

tbs_status_t map_set_half_trans_committed(vobinfo_t *vobh, int flag) {
    if (tbs_status_t st = map__validate(vobh)) return st;
    vobh->half_trans_committed = flag;
    return 0;
}

// The session keeps ownership of the handle and may close it, for example from the idle timer, so
// callers should fetch it again instead of storing it. With open 0 and a closed database the
// answer is 0 and a null handle.
tbs_status_t map_get_dbh(vobinfo_t *vobh, int open, int need_trans, db_handle_t **dbh) {
    *dbh = nullptr;
    if (tbs_status_t st = map__validate(vobh)) return st;
    if (open && !vobh->dbh) {
        // A fresh open is checked as a transaction start checks it (the
        // generation number and the VOB object): a read level started and
        // ended at once.
        db_handle_t *h = nullptr;
        if (tbs_status_t st = map_db_start_trans(vobh, 1, 1, &h)) return st;
        if (tbs_status_t st = map_db_end_trans(vobh, &h)) return st;
    }
    // The level used for the checked open has already ended, so need_trans still requires a
    // transaction that the caller started before.
    if (need_trans && !vobh->tr_on) {
        MAP_INT_ERROR(MAP_NO_TRANS);
        return TBS_ST_ERROR;
    }
    *dbh = vobh->dbh;
    return 0;
}

namespace {

// The close steps; stop: a refusal (1001) that stops a walk.
tbs_status_t close_steps(vobinfo_t *vobh) {
    map__trace(3, "%s called\n", "map_db_close");
    if (!vobh->dbh) return 0;
    if (vobh->open_cursors > 0) {
        map__error(MAP_OPEN_CURSORS, map_get_any_vob_name(vobh));
        return TBS_ST_ERROR;
    }
    if (vobh->tr_on) {
        MAP_INT_ERROR(MAP_CLOSE_IN_TRANS, map_get_any_vob_name(vobh));
        return TBS_ST_ERROR;
    }
    MAP_TRACE_NAME(2, "closing database for \"%s\"\n");
    pfm_inhibit();
    db_handle_t *h = vobh->dbh;
    db_status_t r = vob_call("db_close_db", [&] { return db_close_db(h); });
    // The handle is dropped whether or not the close worked, so it is never used or closed twice.
    vobh->dbh = nullptr;
    vobh->intent = 0;
    vobh->area = 0;
    cancel_idle(vobh);
    pfm_enable();
    // A failed close is logged but answers 0. Callers then go on to unregister the VOB or to the
    // next handle; only the two refusals above stop them.
    if (r != 0) {
        FAILURE_AT(r);
        map__error(MAP_CLOSE_TROUBLE, map_get_any_vob_name(vobh));
    }
    return 0;
}

}  // namespace

tbs_status_t map_db_close(vobinfo_t *vobh) {
    if (tbs_status_t st = map__validate(vobh)) return st;
    return close_steps(vobh);
}

// If the close is refused, the handle stays registered and usable and *vobh is not touched.
tbs_status_t map_db_close_vob(vobinfo_t **vobh) {
    if (tbs_status_t st = map_db_close(*vobh)) return st;
    return map_unregister_vob(vobh);
}

tbs_status_t map_db_close_resources(vobinfo_t **vobh) {
    if (tbs_status_t st = map_db_close(*vobh)) return st;
    return map_close_resources(vobh);
}

// The walk stops at the first invalid handle or refusal, and databases later in the list stay
// open.
tbs_status_t map_db_close_all() {
    for (int i = 0; i < map__vob_count(); ++i) {
        vobinfo_t *v = map__vob_at(i);
        if (tbs_status_t st = map__validate(v)) return st;
        if (!v->dbh) continue;
        if (tbs_status_t st = close_steps(v)) return st;
    }
    return 0;
}

// One clock reading serves the whole sweep. With last_use 1000 a database is kept at 1300 and
// closed at 1301. A refusal is ignored so that one busy handle does not hold up the others.
tbs_status_t map_db_close_idle() {
    const int64_t now = map__now();
    for (int i = 0; i < map__vob_count(); ++i) {
        vobinfo_t *v = map__vob_at(i);
        // A clock stepped back is not elapsed time.
        if (v->dbh && !v->tr_on && now - v->last_use > kIdleSweepSeconds) {
            vobinfo_t *p = v;
            map_db_close_resources(&p);
        }
    }
    return 0;
}

void map_db_idle_timer(void *arg) {
    auto *vobh = static_cast<vobinfo_t *>(arg);
    // The timer has fired, so its handle is forgotten before the close; cancel_idle would
    // otherwise unschedule it again.
    vobh->idle_timer = nullptr;
    if (vobh->dbh && !vobh->tr_on) map_db_close(vobh);
}

void map_db_enable_idle_timeout(vobinfo_t *vobh, int on) {
    if (map__validate(vobh)) return;
    // The value is reduced to 0 or 1 so that the comparison works: 5 on a handle that is already
    // on changes nothing and leaves the running timer alone.
    on = on != 0;
    if (on == vobh->idle_timeout_on) return;
    vobh->idle_timeout_on = on;
    if (on && vobh->dbh && !vobh->tr_on) sched_idle(vobh);
    if (!on) cancel_idle(vobh);
}

// The hold keeps map_db_check_end_of_call from aborting a level that is meant to stay open after
// the call. hold_count goes up before the start and is taken back if the start fails.
tbs_status_t map_db_start_held_trans(vobinfo_t *vobh, int area, int intent) {
    if (tbs_status_t st = map__validate(vobh)) return st;
    vobh->hold_count++;
    tbs_status_t st = map_db_start_trans(vobh, area, intent, nullptr);
    if (st) vobh->hold_count--;
    return st;
}

tbs_status_t map_db_end_held_trans(vobinfo_t *vobh) {
    if (tbs_status_t st = map__validate(vobh)) return st;
    vobh->hold_count--;
    // map_db_end_trans ignores a null handle, so it needs some value that is not null. This one is
    // only tested and then set to null, never used as a database handle.
    db_handle_t *placeholder = reinterpret_cast<db_handle_t *>(vobh);
    tbs_status_t st = map_db_end_trans(vobh, &placeholder);
    if (st) vobh->hold_count++;
    return st;
}

tbs_status_t map_db_abort_held_trans(vobinfo_t *vobh) {
    if (tbs_status_t st = map__validate(vobh)) return st;
    vobh->hold_count--;
    tbs_status_t st = map_db_abort_trans(vobh, nullptr);
    if (st) vobh->hold_count++;
    return st;
}

tbs_status_t map_db_adjust_hold_count(vobinfo_t *vobh, int delta) {
    if (tbs_status_t st = map__validate(vobh)) return st;
    // A delta of 0 is a reset, not a change by nothing.
    if (delta == 0) vobh->hold_count = 0;
    else vobh->hold_count += delta;
    return 0;
}

tbs_status_t map_db_start_op_group(vobinfo_t *vobh) {
    if (tbs_status_t st = map__validate(vobh)) return st;
    // With a transaction already running there is nothing to group, so no held level is added and
    // no timer is started.
    if (vobh->tr_on) return 0;
    if (tbs_status_t st = map_db_start_held_trans(vobh, 1, 1)) return st;
    if (vobh->op_group_timer) {
        MAP_TBS_INT_ERROR(MAP_B_UNEXPECTED);
        return TBS_ST_ERROR;
    }
    struct timeval delay = {0, kGroupMicros};
    vobh->op_group_timer = rt_sched_rel(map_db_op_group_timer, vobh, &delay);
    if (!vobh->op_group_timer) map__tbs_warning(MAP_B_OP_FAILED, "rt_sched", "?");
    return 0;
}

// Ends only the group's own level. If a command has nested inside it when the 50 ms are over,
// tr_lvl goes from 2 to 1 and the transaction lasts until that command ends its level.
void map_db_op_group_timer(void *arg) {
    auto *vobh = static_cast<vobinfo_t *>(arg);
    vobh->op_group_timer = nullptr;
    if (vobh->tr_on) map_db_end_held_trans(vobh);
}

tbs_status_t map_db_stop_op_group(vobinfo_t *vobh) {
    if (tbs_status_t st = map__validate(vobh)) return st;
    // The timer may have ended the group already, which is a normal outcome and answers 0.
    if (!vobh->tr_on) return 0;
    // The level is ended before the timer is cancelled. If the commit fails, the timer is still
    // pending and will try the end again.
    if (tbs_status_t st = map_db_end_held_trans(vobh)) return st;
    if (!vobh->op_group_timer) {
        MAP_TBS_INT_ERROR(MAP_B_UNEXPECTED);
        return TBS_ST_ERROR;
    }
    rt_unsched(vobh->op_group_timer);
    vobh->op_group_timer = nullptr;
    return 0;
}

// Catches levels that a call left open. It answers an error even when the abort works, so the
// caller learns that the work was not committed.
tbs_status_t map_db_check_end_of_call(vobinfo_t *vobh) {
    if (!vobh) return 0;
    if (tbs_status_t st = map__validate(vobh)) return st;
    if ((vobh->tr_lvl != 0 || vobh->tr_on) && vobh->hold_count <= 0) {
        MAP_INT_ERROR(MAP_FORCING_ABORT, map_get_any_vob_name(vobh));
        pfm_inhibit();
        tbs_status_t st = map_db_abort_trans(vobh, nullptr);
        // The abort takes off one level only: with three left open it leaves 2, and this line
        // drops the rest. Raises are deferred over both steps so that none can leave the old count
        // behind.
        vobh->tr_lvl = 0;
        pfm_enable();
        return st ? st : TBS_ST_ERROR;
    }
    return 0;
}

// Like the check at the end of a call, but it also aborts held levels and answers 0, since the
// exception is already the error being handled.
tbs_status_t map_db_abort_on_exception(vobinfo_t *vobh) {
    if (!vobh) return 0;
    if (tbs_status_t st = map__validate(vobh)) return st;
    pfm_inhibit();
    map_db_abort_trans(vobh, nullptr);
    vobh->tr_lvl = 0;
    pfm_enable();
    return 0;
}

// Ends as many levels as it takes to commit and reports how many, so that
// map_restart_trans_at_level can rebuild the same depth: from tr_lvl 3 it makes three passes and
// sets count to 3. If an end fails, count is not written.
tbs_status_t map_really_end_trans(vobinfo_t *vobh, int *count) {
    if (tbs_status_t st = map__validate(vobh)) return st;
    int n = 0;
    while (vobh->tr_on) {
        // The placeholder is set again on each pass because a successful end sets it to null, and
        // a null one would end nothing and keep the loop running.
        db_handle_t *placeholder = vobh->dbh;
        if (tbs_status_t st = map_db_end_trans(vobh, &placeholder)) return st;
        ++n;
    }
    *count = n;
    return 0;
}

// The first pass starts the outer transaction and the rest nest in it, so a count of 3 gives
// tr_lvl 3 again. A count of 0 starts nothing. After a failure the levels already started remain
// for the caller to end or abort.
tbs_status_t map_restart_trans_at_level(vobinfo_t *vobh, int area, int intent, int count) {
    for (int i = 0; i < count; ++i)
        if (tbs_status_t st = map_db_start_trans(vobh, area, intent, nullptr)) return st;
    return 0;
}
