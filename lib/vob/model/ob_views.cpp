// Views and checkouts of a VOB (trace name "vob/ob"): one view record, a
// view by uuid, the views, the views holding derived-object link counts
// (area 2; a database that does not know the call, 12, ends the list), a
// derived object's link counts (area 2), work items and the checkouts of
// one view or all.  A string longer than the caller's buffer is 1084.
#include "lib/vob/model/ob_views.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "lib/db/api/db2_ver.h"
#include "lib/db/api/db3_do.h"
#include "lib/db/api/db4.h"
#include "lib/db/api/db5_user.h"
#include "lib/ks/strutl.h"
#include "lib/vob/handle/map_msgs.h"
#include "lib/vob/handle/map_session.h"
#include "lib/vob/model/ver_ckout.h"
#include "lib/vob/names/vob_hook.h"

namespace {

// Serves read-only queries about a VOB's views, work items and checkouts, each run inside a
// database transaction. Single lookups open an ob_read_tx, call the database and write their
// outputs before or after ending it. Listings hand out batches through a caller-held cursor:
// area-1 lists mostly go through ob__next_batch, while area2_batch does the same job for the
// link-count lists in area 2. Failures go through FAIL, which passes the transaction's handle and
// the failing status to ob__failure. A caller repeats a listing with the same cursor until it is
// finished, taking n as the number of valid entries.
constexpr const char *kMod = "vob/ob";
constexpr int kMaxCkouts = 1024, kMaxWork = 128;
// Needs a variable named vobh in scope. Callers give either a database status in r or a tbs status
// in st and pass 0 for the other, so the two number ranges are not mixed up.
#define FAIL(dbh, fn, r, st) ob__failure(vobh, dbh, kMod, fn, __FILE__, __LINE__, r, st)

// Compares the raw bytes, so a uuid counts as null just when all of them are zero. The listings
// treat such a uuid like a missing pointer: no view filter.
bool null_uuid(const tbs_uuid_t *u) {
    static const tbs_uuid_t zero{};
    return std::memcmp(u, &zero, sizeof zero) == 0;
}

// Copies text into an optional buffer; 1084 after the internal error when cut.
tbs_status_t copy_out(const char *text, size_t size, char *buf) {
    // Size 0 or a null buffer means the caller does not want this text, which is success and not
    // truncation.
    if (!size || !buf) return 0;
    if (strutl_cpy_buf(buf, text, size)) {
        tbs_log_int_error(kMod, _tbs_cmsg_tbs_msg_table_adr(), 45, __FILE__, __LINE__, nullptr);
        return 1084;
    }
    return 0;
}

// One batch of an area-2 iteration under the cursor protocol: iter(dbh,
// &count) reads it; with end12 a database that does not know the call (12)
// ends the iteration.
template <class Iter>
tbs_status_t area2_batch(vobinfo_t *vobh, const char *fn, ob_cursor_t **cursor, int *n, bool end12,
                         Iter iter) {
    *n = 0;
    int finished = 0;
    // The cursor has to be prepared before iter runs, because the callers' lambdas dereference
    // *cursor to reach db_cursor. No transaction is open yet, hence the null handle in the failure
    // call.
    if (tbs_status_t st = ob__cursor_begin(vobh, cursor, &finished)) return FAIL(nullptr, fn, 0, st);
    if (finished) return 0;
    db_handle_t *dbh = nullptr;
    if (tbs_status_t st = map_db_start_trans(vobh, 2, 1, &dbh)) return FAIL(&dbh, fn, 0, st);
    int32_t got = 0;
    db_status_t r = iter(dbh, &got);
    // Answer 12 becomes an ordinary empty batch: position and count are both set to 0, and the
    // normal path below then updates the cursor and ends the transaction. Without end12 the same
    // answer is a failure.
    if (r == 12 && end12) {
        (*cursor)->db_cursor = 0;
        got = 0;
    } else if (r) {
        return FAIL(&dbh, fn, r, 0);
    }
    // A negative count would otherwise reach the cursor update and the caller's n.
    if (got < 0) got = 0;
    ob__cursor_after_batch(vobh, cursor, got);
    // n is filled in after the transaction has ended, so a failure here leaves it at 0 even though
    // the caller's array may already hold data.
    if (tbs_status_t st = map_db_end_trans(vobh, &dbh)) return FAIL(&dbh, fn, 0, st);
    *n = got;
    return 0;
}

}  // namespace

tbs_status_t ob_view_get_info(vobinfo_t *vobh, tbs_dbid_t view, size_t host_size, char *host,
                              size_t path_size, char *path, tbs_uuid_t *view_uuid) {
    const char *fn = "ob_view_get_info";
    ob__entry_trace(kMod, fn);
    if (!vobh || !view) return ob__null_argument(fn, __FILE__, __LINE__);
    ob_read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return FAIL(&tx.dbh, fn, 0, st);
    tbs_uuid_t uuid{};
    // The texts are read into local buffers first, so the caller's sizes are checked by copy_out
    // and never reach the database call. A 300-byte path with path_size 100 is read whole and then
    // refused with 1084.
    char h[256] = "", p[1024] = "";
    db_status_t r = vob_call("db_view_get", [&] {
        return db_view_get(tx.dbh, view, &uuid, sizeof h, h, sizeof p, p);
    });
    if (r) return FAIL(&tx.dbh, fn, r, 0);
    if (tbs_status_t st = copy_out(h, host_size, host)) return FAIL(&tx.dbh, fn, 0, st);
    if (tbs_status_t st = copy_out(p, path_size, path)) return FAIL(&tx.dbh, fn, 0, st);
    // Set after both texts have fitted, so a cut host or path leaves the caller's uuid untouched.
    if (view_uuid) *view_uuid = uuid;
    if (tbs_status_t st = tx.end()) return FAIL(&tx.dbh, fn, 0, st);
    return 0;
}

tbs_status_t ob_view_uuid_to_view(vobinfo_t *vobh, const tbs_uuid_t *view_uuid,
                                  tbs_dbid_t *view) {
    const char *fn = "ob_view_uuid_to_view";
    ob__entry_trace(kMod, fn);
    if (!vobh || !view_uuid || !view) return ob__null_argument(fn, __FILE__, __LINE__);
    ob_read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return FAIL(&tx.dbh, fn, 0, st);
    db_status_t r = vob_call("db_view_find", [&] { return db_view_find(tx.dbh, view_uuid, view); });
    // Answer 2 means the view is unknown. It is not treated as a failure: the transaction is ended
    // normally first, and the status is turned into not found at the return.
    if (r != 0 && r != 2) return FAIL(&tx.dbh, fn, r, 0);
    if (tbs_status_t st = tx.end()) return FAIL(&tx.dbh, fn, 0, st);
    return r == 2 ? TBS_ST_NOT_FOUND : 0;
}

tbs_status_t ob_next_views(vobinfo_t *vobh, ob_cursor_t **cursor, int max, tbs_dbid_t *views,
                           int *n) {
    const char *fn = "ob_next_views";
    if (!vobh || max <= 0 || !views) return ob__null_argument(fn, __FILE__, __LINE__);
    return ob__next_batch(vobh, kMod, fn, __FILE__, __LINE__, cursor, n,
                          [&](db_handle_t *dbh, int32_t *db_cursor, int32_t *got) {
                              return vob_call("db_next_views", [&] {
                                  return db_next_views(dbh, nullptr, nullptr, db_cursor, max, views, got);
                              });
                          });
}

tbs_status_t ob_next_do_views(vobinfo_t *vobh, ob_cursor_t **cursor, int max, tbs_uuid_t *views,
                              int *n) {
    const char *fn = "ob_next_do_views";
    ob__entry_trace(kMod, fn);
    if (!vobh || !cursor || max <= 0 || !views || !n) return ob__null_argument(fn, __FILE__, __LINE__);
    // The lambda reads (*cursor)->db_cursor when it is called, which is after area2_batch has
    // prepared the cursor; taking that address out here would be too early.
    return area2_batch(vobh, fn, cursor, n, true, [&](db_handle_t *dbh, int32_t *got) {
        return vob_call("db_do_lc_all_next_views", [&] {
            return db_do_lc_all_next_views(dbh, &(*cursor)->db_cursor, max, views, got);
        });
    });
}

tbs_status_t ob_next_ckouts(vobinfo_t *vobh, const tbs_uuid_t *view_uuid, ob_cursor_t **cursor,
                            int max, vob_ckout_info_t *ckouts, int *n) {
    const char *fn = "ob_next_ckouts";
    ob__entry_trace(kMod, fn);
    if (!vobh || !cursor || max <= 0 || !ckouts || !n) return ob__null_argument(fn, __FILE__, __LINE__);
    *n = 0;
    ob_read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return FAIL(&tx.dbh, fn, 0, st);
    tbs_dbid_t view = 0;
    // Without a usable uuid view stays 0, and the query below then covers every view.
    if (view_uuid && !null_uuid(view_uuid)) {
        db_status_t r = vob_call("db_view_find", [&] { return db_view_find(tx.dbh, view_uuid, &view); });
        if (r == 2) {
            // On a first call the cursor may still be null, and then there is nothing to close. n
            // is already 0, so the caller sees an empty, finished list.
            if (*cursor) {
                if (tbs_status_t st = ob_cursor_close(vobh, cursor)) return FAIL(&tx.dbh, fn, 0, st);
            }
            if (tbs_status_t st = tx.end()) return FAIL(&tx.dbh, fn, 0, st);
            return 0;
        }
        if (r) return FAIL(&tx.dbh, fn, r, 0);
    }
    // Bounds both the id buffer and the count asked of the database: max 5000 gives 1024, max 10
    // gives 10. The caller gets the rest by calling again with the cursor.
    const int cap = std::min(max, kMaxCkouts);
    std::vector<tbs_dbid_t> versions(static_cast<size_t>(cap));
    int got = 0;
    tbs_status_t st = ob__next_batch(
        vobh, kMod, fn, __FILE__, __LINE__, cursor, &got,
        [&](db_handle_t *dbh, int32_t *db_cursor, int32_t *count) {
            return vob_call("db_next_ckouts", [&] {
                return db_next_ckouts(dbh, 0, view, db_cursor, cap, versions.data(), count);
            });
        },
        [&](db_handle_t *, int32_t count) -> tbs_status_t {
            // Turns each version id into a full record in the same slot of ckouts. The first
            // failure stops the batch; n is then still 0, so records already filled in do not
            // count.
            for (int32_t i = 0; i < count && i < cap; ++i)
                if (tbs_status_t cst = ver_ckout_get_info(vobh, versions[i], &ckouts[i])) return cst;
            return 0;
        });
    if (st) return FAIL(&tx.dbh, fn, 0, st);
    if (tbs_status_t est = tx.end()) return FAIL(&tx.dbh, fn, 0, est);
    *n = got;
    return 0;
}

tbs_status_t ob_next_do_oid_refs(vobinfo_t *vobh, int32_t max_total, ob_cursor_t **cursor,
                                 int max, tbs_oid_t *oids, int32_t *totals, int *n) {
    const char *fn = "ob_next_do_oid_refs";
    ob__entry_trace(kMod, fn);
    if (!vobh || !cursor || max <= 0 || !oids || !totals || !n)
        return ob__null_argument(fn, __FILE__, __LINE__);
    // Passing false makes answer 12 a failure here, unlike in ob_next_do_views.
    return area2_batch(vobh, fn, cursor, n, false, [&](db_handle_t *dbh, int32_t *got) {
        return vob_call("db_do_lc_next_link_counts", [&] {
            return db_do_lc_next_link_counts(dbh, max_total, &(*cursor)->db_cursor, max, oids, totals, got);
        });
    });
}

tbs_status_t ob_next_work(vobinfo_t *vobh, tbs_dbid_t user, const tbs_uuid_t *view_uuid,
                          tbs_dbid_t activity, ob_cursor_t **cursor, int max,
                          ob_work_item_t *items, int *n) {
    const char *fn = "ob_next_work";
    if (!vobh || !cursor || !items || !n || max <= 0) return ob__null_argument(fn, __FILE__, __LINE__);
    ob__entry_trace(kMod, fn);
    *n = 0;
    int finished = 0;
    // This listing does not use ob__next_batch, so it prepares the cursor itself, and a finished
    // cursor returns before any transaction is opened.
    if (tbs_status_t st = ob__cursor_begin(vobh, cursor, &finished)) return FAIL(nullptr, fn, 0, st);
    if (finished) return 0;
    ob_read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return FAIL(&tx.dbh, fn, 0, st);
    static const vob_mtype_t kUser = 32, kActivity = 28;
    // 0 stands for any user, and likewise for any activity below, so there is no object whose kind
    // could be checked.
    if (user)
        if (tbs_status_t st = ob__debug_kind_check(vobh, kMod, fn, user, &kUser, 1, __FILE__, __LINE__))
            return FAIL(&tx.dbh, fn, 0, st);
    if (activity)
        if (tbs_status_t st = ob__debug_kind_check(vobh, kMod, fn, activity, &kActivity, 1, __FILE__, __LINE__))
            return FAIL(&tx.dbh, fn, 0, st);
    tbs_dbid_t view = 0;
    if (view_uuid && !null_uuid(view_uuid)) {
        db_status_t r = vob_call("db_view_find", [&] { return db_view_find(tx.dbh, view_uuid, &view); });
        if (r == 2) {
            if (tbs_status_t st = ob_cursor_close(vobh, cursor)) return FAIL(&tx.dbh, fn, 0, st);
            if (tbs_status_t st = tx.end()) return FAIL(&tx.dbh, fn, 0, st);
            return 0;
        }
        if (r) return FAIL(&tx.dbh, fn, r, 0);
    }
    const int cap = std::min(max, kMaxWork);
    tbs_dbid_t entries[kMaxWork];
    int32_t got = 0;
    db_status_t r = vob_call("db_work_next_entries", [&] {
        return db_work_next_entries(tx.dbh, activity, user, view, &(*cursor)->db_cursor, cap, entries, &got);
    });
    if (r) return FAIL(&tx.dbh, fn, r, 0);
    // Keeps the loop inside entries and items whatever count comes back: with cap 128, -1 becomes
    // 0 and 200 becomes 128.
    got = std::clamp(got, 0, cap);
    ob__cursor_after_batch(vobh, cursor, got);
    for (int32_t i = 0; i < got; ++i) {
        ob_work_item_t &item = items[i];
        tbs_dbid_t entry_view = 0;
        r = vob_call("db_work_get_entry", [&] {
            return db_work_get_entry(tx.dbh, entries[i], &item.task, &item.user, &entry_view);
        });
        if (r) return FAIL(&tx.dbh, fn, r, 0);
        // When the list is filtered by view, the caller's own uuid is reused and the lookup saved.
        // Otherwise the entry's view is looked up, with sizes 0 and null buffers so that only the
        // uuid is returned.
        if (view && entry_view == view) item.view_uuid = *view_uuid;
        else if (tbs_status_t st = ob_view_get_info(vobh, entry_view, 0, nullptr, 0, nullptr, &item.view_uuid))
            return FAIL(&tx.dbh, fn, 0, st);
    }
    if (tbs_status_t st = tx.end()) return FAIL(&tx.dbh, fn, 0, st);
    *n = got;
    return 0;
}
