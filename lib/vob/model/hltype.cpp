#include "lib/vob/model/hltype.h"

#include "include/tbs_status.h"
#include "lib/db/api/db4.h"
#include "lib/vob/handle/map_session.h"
#include "lib/vob/names/vob_hook.h"

namespace {

constexpr const char *kMod = "vob/hltype";
constexpr vob_mtype_t kHltypeKind[] = {16};
// The database's answer for a text cut to its buffer.
constexpr db_status_t kTextCut = 14;

#define FAIL(dbh, fn, r, st) ob__failure(vobh, dbh, kMod, fn, __FILE__, __LINE__, r, st)

}  // namespace

tbs_status_t hltype_get_occurs(vobinfo_t *vobh, tbs_dbid_t hltype, vob_occurs_t *first,
                               vob_occurs_t *second) {
    const char *fn = "hltype_get_info";
    ob__entry_trace(kMod, fn);
    if (!first || !second) return ob__null_argument(fn, __FILE__, __LINE__);
    *first = 0;
    *second = 0;
    ob_read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return FAIL(&tx.dbh, fn, 0, st);
    if (tbs_status_t st =
            ob__debug_kind_check(vobh, kMod, fn, hltype, kHltypeKind, 1, __FILE__, __LINE__))
        return FAIL(&tx.dbh, fn, 0, st);
    int32_t flags = 0;
    char t1[1], t2[1];
    vob_occurs_t o1 = 0, o2 = 0;
    db_status_t r = vob_call("db_hlink_type_get_info", [&] {
        return db_hlink_type_get_info(tx.dbh, hltype, &flags, 1, t1, &o1, 1, t2, &o2);
    });
    // The texts are not wanted: cutting them leaves the rules read.
    if (r == kTextCut) r = 0;
    if (r) return FAIL(&tx.dbh, fn, r, 0);
    if (tbs_status_t st = tx.end()) return FAIL(&tx.dbh, fn, 0, st);
    *first = o1;
    *second = o2;
    return 0;
}

tbs_status_t hltype_next_hlinks(vobinfo_t *vobh, tbs_dbid_t hltype, ob_cursor_t **cursor, int max,
                                tbs_dbid_t *hlinks, int *n) {
    return ob__next_batch_checked(vobh, kMod, "hltype_next_hlinks", __FILE__, __LINE__, hltype,
                                  kHltypeKind, 1, cursor, n,
                                  [&](db_handle_t *h, int32_t *it, int32_t *got) {
                                      return vob_call("db_hlink_type_next_arrows", [&] {
                                          return db_hlink_type_next_arrows(h, hltype, it, max,
                                                                           hlinks, got);
                                      });
                                  });
}

tbs_status_t hltype_hlinks_exist(vobinfo_t *vobh, tbs_dbid_t hltype, int *exist) {
    if (!exist) return ob__null_argument("hltype_next_hlinks", __FILE__, __LINE__);
    *exist = 0;
    return ob__any_entry(vobh, exist, [&](ob_cursor_t **c, tbs_dbid_t *arrow, int *n) {
        return hltype_next_hlinks(vobh, hltype, c, 1, arrow, n);
    });
}
