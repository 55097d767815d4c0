// Hyperlinks of an object (trace name "vob/obj"): its arrows one batch
// per transaction, or several transactions' worth per call with the
// fallback to the single-transaction read when the database does not know
// the call (12), and the test for an arrow.  The searches and the other
// ends' objects are stubs (stubs.tab) until the hyperlink library is built.
#include "lib/vob/obj_hlinks.h"

#include "lib/db/db4.h"
#include "lib/ks/imsg.h"
#include "lib/vob/vob_hook.h"

namespace {

constexpr const char *kMod = "vob/obj";
constexpr vob_mtype_t kHltypeKind = 16;
#define FAIL(dbh, fn, r, st) ob__failure(vobh, dbh, kMod, fn, __FILE__, __LINE__, r, st)

void trace4(const char *format, int count) {
    if (imsg_should_trace(kMod, 4)) imsg_print_shared(IMSG_TYPE_TRACE, kMod, format, -1, count);
}

// Arguments and the hyperlink type's kind (debug only).
tbs_status_t check(vobinfo_t *vobh, const char *fn, tbs_dbid_t dbid, tbs_dbid_t hltype,
                   ob_cursor_t **cursor, int max, tbs_dbid_t *arrows, int *n) {
    if (!vobh || !dbid || !cursor || max <= 0 || !arrows || !n) return ob__null_argument(fn, __FILE__, __LINE__);
    if (!hltype) return 0;
    return ob__debug_kind_check(vobh, kMod, fn, hltype, &kHltypeKind, 1, __FILE__, __LINE__);
}

}  // namespace

tbs_status_t obj_next_hlinks(vobinfo_t *vobh, tbs_dbid_t dbid, tbs_dbid_t hltype, int direction,
                             ob_cursor_t **cursor, int max, tbs_dbid_t *arrows, int *n) {
    const char *fn = "obj_next_hlinks";
    if (tbs_status_t st = check(vobh, fn, dbid, hltype, cursor, max, arrows, n)) return st;
    return ob__next_batch(vobh, kMod, fn, __FILE__, __LINE__, cursor, n,
                          [&](db_handle_t *dbh, int32_t *db_cursor, int32_t *got) {
                              return vob_call("db_obj_next_arrows", [&] {
                                  return db_obj_next_arrows(dbh, dbid, direction, hltype, db_cursor,
                                                            max, arrows, got);
                              });
                          });
}

tbs_status_t obj_next_batch_hlinks(vobinfo_t *vobh, tbs_dbid_t dbid, tbs_dbid_t hltype,
                                   int direction, ob_cursor_t **cursor, int max, int per_trans,
                                   tbs_dbid_t *arrows, int *n) {
    const char *fn = "obj_next_batch_hlinks";
    if (tbs_status_t st = check(vobh, fn, dbid, hltype, cursor, max, arrows, n)) return st;
    return ob__next_batch(
        vobh, kMod, fn, __FILE__, __LINE__, cursor, n,
        [&](db_handle_t *dbh, int32_t *db_cursor, int32_t *got) {
            trace4("    obj_next_batch_hlinks: start trans for next %d db records.\n", per_trans);
            db_status_t r = vob_call("db_obj_next_batch_arrows", [&] {
                return db_obj_next_batch_arrows(dbh, dbid, direction, hltype, db_cursor, max,
                                                per_trans, arrows, got);
            });
            if (r != 12) return r;
            trace4("    obj_next_batch_hlinks: server does not support new RPC, falling back to single "
                   "transaction RPC.\n",
                   0);
            return vob_call("db_obj_next_arrows", [&] {
                return db_obj_next_arrows(dbh, dbid, direction, hltype, db_cursor, max, arrows, got);
            });
        });
}

tbs_status_t obj_has_hlink(vobinfo_t *vobh, tbs_dbid_t dbid, tbs_dbid_t hltype, int direction,
                           int *has) {
    const char *fn = "obj_has_hlink";
    ob__entry_trace(kMod, fn);
    if (!vobh || !dbid || !has) return ob__null_argument(fn, __FILE__, __LINE__);
    *has = 0;
    ob_read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return FAIL(&tx.dbh, fn, 0, st);
    ob_cursor_t *cursor = nullptr;
    tbs_dbid_t arrow = 0;
    int n = 0;
    do {
        if (tbs_status_t st = obj_next_hlinks(vobh, dbid, hltype, direction, &cursor, 1, &arrow, &n)) {
            ob_cursor_close(vobh, &cursor);
            return FAIL(&tx.dbh, fn, 0, st);
        }
    } while (cursor && n == 0);
    if (tbs_status_t st = ob_cursor_close(vobh, &cursor)) return FAIL(&tx.dbh, fn, 0, st);
    if (tbs_status_t st = tx.end()) return FAIL(&tx.dbh, fn, 0, st);
    *has = n > 0;
    return 0;
}
