#include "lib/vob/model/do_link_counts.h"

#include "lib/db/api/db3_do.h"
#include "lib/vob/handle/map_session.h"
#include "lib/vob/names/vob_hook.h"

namespace {

constexpr const char *kMod = "vob/do";
constexpr int64_t kMaxDelta = int64_t{1} << 20;
#define FAIL(dbh, fn, r, st) ob__failure(vobh, dbh, kMod, fn, __FILE__, __LINE__, r, st)

}  // namespace

tbs_status_t do_oid_update_ref(vobinfo_t *vobh, const tbs_oid_t *dobj, const tbs_uuid_t *view,
                               int64_t delta) {
    const char *fn = "do_oid_update_ref";
    ob__entry_trace(kMod, fn);
    if (!vobh || !dobj || !view || delta > kMaxDelta || delta < -kMaxDelta)
        return ob__null_argument(fn, __FILE__, __LINE__);
    if (delta == 0) return 0;
    db_handle_t *dbh = nullptr;
    if (tbs_status_t st = map_db_start_trans(vobh, 2, 2, &dbh)) return FAIL(&dbh, fn, 0, st);
    const int32_t step = delta > 0 ? 1 : -1;
    for (int64_t left = delta > 0 ? delta : -delta; left > 0; --left) {
        db_status_t r = vob_call("db_do_lc_update", [&] { return db_do_lc_update(dbh, dobj, view, step); });
        if (r == 2) break;
        if (r) return FAIL(&dbh, fn, r, 0);
    }
    if (tbs_status_t st = map_db_end_trans(vobh, &dbh)) return FAIL(&dbh, fn, 0, st);
    return 0;
}

tbs_status_t do_oid_update_ref_batch(vobinfo_t *vobh, const tbs_oid_t *dobjs,
                                     const tbs_uuid_t *view, const int32_t *deltas, int n) {
    const char *fn = "do_oid_update_ref_batch";
    ob__entry_trace(kMod, fn);
    if (!vobh || !view || n < 0 || (n > 0 && (!dobjs || !deltas)))
        return ob__null_argument(fn, __FILE__, __LINE__);
    db_handle_t *dbh = nullptr;
    if (tbs_status_t st = map_db_start_trans(vobh, 2, 2, &dbh)) return FAIL(&dbh, fn, 0, st);
    db_status_t r = vob_call("db_do_lc_update_batch",
                             [&] { return db_do_lc_update_batch(dbh, dobjs, view, deltas, n); });
    if (r != 0 && r != 2) return FAIL(&dbh, fn, r, 0);
    if (tbs_status_t st = map_db_end_trans(vobh, &dbh)) return FAIL(&dbh, fn, 0, st);
    return 0;
}

tbs_status_t do_lc_next_view_link_counts(vobinfo_t *vobh, const tbs_uuid_t *view,
                                         ob_cursor_t **cursor, int max, tbs_oid_t *dobjs,
                                         int32_t *counts, int *n) {
    const char *fn = "do_lc_next_view_link_counts";
    ob__entry_trace(kMod, fn);
    if (!vobh || !view || !cursor || !dobjs || !counts || !n)
        return ob__null_argument(fn, __FILE__, __LINE__);
    int finished = 0;
    if (tbs_status_t st = ob__cursor_begin(vobh, cursor, &finished)) {
        *n = 0;
        return FAIL(nullptr, fn, 0, st);
    }
    if (finished) return 0;
    *n = 0;
    db_handle_t *dbh = nullptr;
    if (tbs_status_t st = map_db_start_trans(vobh, 2, 1, &dbh)) return FAIL(&dbh, fn, 0, st);
    int32_t got = 0;
    db_status_t r = vob_call("db_do_lc_next_view_link_counts", [&] {
        return db_do_lc_next_view_link_counts(dbh, view, &(*cursor)->db_cursor, max, dobjs, counts, &got);
    });
    if (r) return FAIL(&dbh, fn, r, 0);
    if (got < 0) got = 0;
    ob__cursor_after_batch(vobh, cursor, got);
    if (tbs_status_t st = map_db_end_trans(vobh, &dbh)) return FAIL(&dbh, fn, 0, st);
    *n = got;
    return 0;
}
