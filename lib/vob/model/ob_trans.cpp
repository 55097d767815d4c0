/*
 * Runs a caller's work inside one transaction on each of several VOBs. ob_trans has run take a
 * hold and start a transaction on each VOB in array order, call the work, then commit in the same
 * order. A nonzero status or a raised exception leads to unwind, which uses the state and held
 * arrays to see what is left to undo. The commits are separate, so a late failure can leave some
 * VOBs committed and the others aborted.
 */
#include "lib/vob/model/ob_trans.h"

#include <cstring>

#include "lib/ks/pfm.h"
#include "lib/ks/stg.h"
#include "lib/vob/handle/map_session.h"
#include "lib/vob/handle/ob_frame.h"

namespace {

constexpr const char *kMod = "vob/ob";
// run moves a VOB from 0 to 1 to 2; only unwind sets 3, and only from 1, so a committed
// transaction is left alone.
enum { kNotStarted = 0, kStarted = 1, kCommitted = 2, kAborted = 3 };

// state and held are indexed like vobhs. They are separate because a hold can exist without a
// transaction (the start failed) and a transaction without a hold (during commit).
struct trans_state {
    vobinfo_t **vobhs;
    int n;
    int write;
    int32_t *state = nullptr;
    int32_t *held = nullptr;
};

// Aborts what is still started and drops this call's holds (reset: to 0);
// the partial-commit report for update transactions.
void unwind(trans_state &t, bool reset) {
    pfm_inhibit();
    int committed = 0;
    for (int i = 0; i < t.n && t.state; ++i) {
        vobinfo_t *v = t.vobhs[i];
        if (t.state[i] == kCommitted) ++committed;
        if (t.state[i] == kStarted) {
            db_handle_t *dbh = nullptr;
            map_get_dbh(v, 0, 0, &dbh);
            map_db_abort_trans(v, &dbh);
            t.state[i] = kAborted;
        }
        if (t.held[i]) {
            map_db_adjust_hold_count(v, reset ? 0 : -1);
            t.held[i] = 0;
        }
    }
    pfm_enable();
    // With 3 VOBs and the second commit failing, the states end as 2, 3, 3 and the report carries
    // 3, 1 and 2.
    if (t.write && committed > 0 && committed < t.n)
        tbs_log_int_error(kMod, _ob_vob_msg_table_adr(), 10, __FILE__, __LINE__, nullptr, t.n,
                          committed, t.n - committed);
}

void free_arrays(trans_state &t) {
    stg_free(t.state);
    stg_free(t.held);
    t.state = t.held = nullptr;
}

// Steps 1 to 4; the first nonzero status, the arrays left for the caller.
tbs_status_t run(trans_state &t, ob_trans_work_fn work, void *arg) {
    const size_t bytes = static_cast<size_t>(t.n) * sizeof(int32_t);
    pfm_inhibit();
    if (t.n > 0) {
        t.state = static_cast<int32_t *>(stg_malloc(bytes));
        t.held = static_cast<int32_t *>(stg_malloc(bytes));
        if (!t.state || !t.held) {
            pfm_enable();
            return TBS_ST_ERROR;
        }
        std::memset(t.state, 0, bytes);
        std::memset(t.held, 0, bytes);
    }
    const int intent = t.write ? 2 : 1;
    for (int i = 0; i < t.n; ++i) {
        vobinfo_t *v = t.vobhs[i];
        if (tbs_status_t st = map_db_adjust_hold_count(v, 1)) {
            pfm_enable();
            return st;
        }
        t.held[i] = 1;
        db_handle_t *dbh = nullptr;
        if (tbs_status_t st = map_db_start_trans(v, 1, intent, &dbh)) {
            pfm_enable();
            return st;
        }
        t.state[i] = kStarted;
    }
    pfm_enable();
    if (tbs_status_t st = work(arg)) return st;
    pfm_inhibit();
    for (int i = 0; i < t.n; ++i) {
        vobinfo_t *v = t.vobhs[i];
        // The hold is dropped and noted before the commit. If the commit then fails, unwind aborts
        // the transaction without dropping the hold twice.
        if (tbs_status_t st = map_db_adjust_hold_count(v, -1)) {
            pfm_enable();
            return st;
        }
        t.held[i] = 0;
        db_handle_t *dbh = nullptr;
        tbs_status_t st = map_get_dbh(v, 0, 1, &dbh);
        if (!st) st = map_db_end_trans(v, &dbh);
        if (st) {
            pfm_enable();
            return st;
        }
        t.state[i] = kCommitted;
    }
    pfm_enable();
    return 0;
}

}  // namespace

tbs_status_t ob_trans(vobinfo_t **vobhs, int count, int write, ob_trans_work_fn work, void *arg) {
    ob__entry_trace(kMod, "ob_trans");
    // A count of 0 is valid even with null vobhs: the work then runs without a transaction.
    if (!work || count < 0 || (count > 0 && !vobhs))
        return ob__null_argument("ob_trans", __FILE__, __LINE__);
    trans_state t{vobhs, count, write};
    pfm_cleanup_rec_t rec;
    pfm_guard guard(&rec);
    try {
        tbs_status_t st = run(t, work, arg);
        if (st) unwind(t, false);
        free_arrays(t);
        guard.release();
        return st;
    } catch (const pfm_raised &e) {
        int st = guard.caught(e);
        unwind(t, true);
        free_arrays(t);
        pfm_enable();
        pfm_raise(st);
        return st;
    }
}
