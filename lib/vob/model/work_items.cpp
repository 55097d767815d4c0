#include "lib/vob/model/work_items.h"

#include "lib/db/api/db4.h"
#include "lib/db/api/db5_user.h"
#include "lib/db/api/db_frame.h"
#include "lib/vob/names/vob_hook.h"

namespace {
constexpr const char *kMod = "vob/work";
#define FAIL(dbh, fn, r, st) ob__failure(vobh, dbh, kMod, fn, __FILE__, __LINE__, r, st)
}  // namespace

tbs_status_t work_next_view_items(vobinfo_t *vobh, tbs_dbid_t user, const tbs_uuid_t *view_uuid,
                                  ob_cursor_t **cursor, int max, ob_work_item_t *items, int *n) {
    ob__entry_trace(kMod, "work_next_view_items");
    return ob_next_work(vobh, user, view_uuid, 0, cursor, max, items, n);
}

tbs_status_t work_view_has_work(vobinfo_t *vobh, const tbs_uuid_t *view_uuid, int *has_work) {
    const char *fn = "work_view_has_work";
    ob__entry_trace(kMod, fn);
    if (!vobh || !view_uuid || !has_work) return ob__null_argument(fn, __FILE__, __LINE__);
    *has_work = 0;
    ob_read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return FAIL(&tx.dbh, fn, 0, st);
    tbs_dbid_t view = 0;
    db_status_t r = vob_call("db_view_find", [&] { return db_view_find(tx.dbh, view_uuid, &view); });
    if (r != 0 && r != 2) return FAIL(&tx.dbh, fn, r, 0);
    if (r == 0) {
        int32_t cursor = 0;
        for (;;) {
            tbs_dbid_t entry = 0;
            int32_t got = 0;
            r = vob_call("db_work_next_entries",
                         [&] { return db_work_next_entries(tx.dbh, 0, 0, view, &cursor, 1, &entry, &got); });
            if (r) {
                if (cursor) db_cursor_close(tx.dbh, &cursor);
                return FAIL(&tx.dbh, fn, r, 0);
            }
            if (got > 0) {
                *has_work = 1;
                if (cursor) {
                    r = vob_call("db_cursor_close", [&] { return db_cursor_close(tx.dbh, &cursor); });
                    if (r) return FAIL(&tx.dbh, fn, r, 0);
                }
                break;
            }
            if (!cursor) break;
        }
    }
    if (tbs_status_t st = tx.end()) return FAIL(&tx.dbh, fn, 0, st);
    return 0;
}
