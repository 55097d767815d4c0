// Configuration records (trace name "vob/cr").
#include "lib/vob/model/cr.h"

#include "lib/vob/handle/map_session.h"
#include "lib/vob/names/vob_hook.h"

namespace {

constexpr const char *kMod = "vob/cr";

bool paired(const void *list, const int32_t *count) { return (list == nullptr) == (count == nullptr); }

tbs_status_t bad_args(const char *fn, int line) {
    ob__null_argument(fn, __FILE__, line);
    return TBS_ST_ERROR;
}

}  // namespace

tbs_status_t cr_get_cr_info(vobinfo_t *vobh, tbs_dbid_t cr, tbs_dbid_t *view,
                            tbs_cr_compressed_t **data, tbs_oid_t **dos, int32_t *do_count,
                            tbs_dbid_t **dbids, int32_t *dbid_count, int32_t *word1,
                            int32_t *word2, db__cr_item_t **items, int32_t *item_count) {
    const char *fn = "cr_get_cr_info";
    ob__entry_trace(kMod, fn);
    if (!paired(dos, do_count) || !paired(dbids, dbid_count) || !paired(items, item_count) ||
        (data && !view))
        return bad_args(fn, __LINE__);
    ob_read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return ob__failure(vobh, &tx.dbh, kMod, fn, __FILE__, __LINE__, 0, st);
    db_status_t r = vob_call("db_cr_get", [&] {
        return db_cr_get(tx.dbh, cr, view, data, dos, do_count, dbids, dbid_count, word1, word2,
                         items, item_count);
    });
    if (r) return ob__failure(vobh, &tx.dbh, kMod, fn, __FILE__, __LINE__, r, 0);
    if (tbs_status_t st = tx.end()) return ob__failure(vobh, &tx.dbh, kMod, fn, __FILE__, __LINE__, 0, st);
    return 0;
}

tbs_status_t cr_get_cr(vobinfo_t *vobh, tbs_dbid_t cr, tbs_dbid_t *view, tbs_cr_compressed_t **data) {
    ob__entry_trace(kMod, "cr_get_cr");
    using sig = tbs_status_t(vobinfo_t *, tbs_dbid_t, tbs_dbid_t *, tbs_cr_compressed_t **);
    return vob_call_double<sig>(
        "cr_get_cr",
        [&] {
            return cr_get_cr_info(vobh, cr, view, data, nullptr, nullptr, nullptr, nullptr, nullptr,
                                  nullptr, nullptr, nullptr);
        },
        vobh, cr, view, data);
}

tbs_status_t cr_get_view(vobinfo_t *vobh, tbs_dbid_t cr, tbs_dbid_t *view) {
    ob__entry_trace(kMod, "cr_get_view");
    return cr_get_cr_info(vobh, cr, view, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                          nullptr, nullptr, nullptr);
}

tbs_status_t cr_free_cr_info(vobinfo_t *vobh, tbs_cr_compressed_t *data, tbs_oid_t *dos,
                             int32_t do_count, tbs_dbid_t *dbids, int32_t dbid_count,
                             db__cr_item_t *items, int32_t item_count) {
    const char *fn = "cr_free_cr_info";
    ob__entry_trace(kMod, fn);
    if ((dos && do_count < 0) || (dbids && dbid_count < 0) || (items && item_count < 0))
        return bad_args(fn, __LINE__);
    db_handle_t *dbh = nullptr;
    if (tbs_status_t st = map_get_dbh(vobh, 1, 0, &dbh)) return st;
    db_status_t r = vob_call("db_cr_free", [&] {
        return db_cr_free(dbh, data, dos, do_count, dbids, dbid_count, items, item_count);
    });
    return r ? map_db_report_error(vobh, r) : 0;
}

tbs_status_t cr_free_cr(vobinfo_t *vobh, tbs_cr_compressed_t *data) {
    ob__entry_trace(kMod, "cr_free_cr");
    return cr_free_cr_info(vobh, data, nullptr, 0, nullptr, 0, nullptr, 0);
}
