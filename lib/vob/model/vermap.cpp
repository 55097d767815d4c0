#include "lib/vob/model/vermap.h"

#include "include/tbs_status.h"
#include "lib/vob/model/elem.h"
#include "lib/vob/handle/map_getters.h"
#include "lib/vob/model/obj_hlinks.h"
#include "lib/vob/model/type.h"

namespace {

constexpr const char *kMod = "vob/vermap";
constexpr vob_mtype_t kLbtypeKind[] = {20};
constexpr vob_mtype_t kElemKinds[] = {2, 5};

#define FAIL(dbh, fn, r, st) ob__failure(vobh, dbh, kMod, fn, __FILE__, __LINE__, r, st)

tbs_status_t supertype_of(vobinfo_t *vobh, const char *fn, tbs_dbid_t lbtype, tbs_dbid_t *super) {
    return ob__get(vobh, kMod, fn, __FILE__, __LINE__, super,
                   [&](db_handle_t *, tbs_dbid_t *out, db_status_t *) -> tbs_status_t {
                       if (tbs_status_t st = ob__debug_kind_check(vobh, kMod, fn, lbtype, kLbtypeKind, 1, __FILE__, __LINE__))
                           return st;
                       return type_get_supertype(vobh, lbtype, out);
                   });
}

}  // namespace

tbs_status_t vermap_is_vermap(vobinfo_t *vobh, tbs_dbid_t lbtype, int *is_vermap) {
    if (!is_vermap) return ob__null_argument("vermap_is_vermap", __FILE__, __LINE__);
    *is_vermap = 0;
    tbs_dbid_t super = 0;
    if (tbs_status_t st = supertype_of(vobh, "vermap_is_vermap", lbtype, &super)) return st;
    *is_vermap = super != 0;
    return 0;
}

tbs_status_t vermap_get_info(vobinfo_t *vobh, tbs_dbid_t lbtype, tbs_dbid_t *base) {
    return supertype_of(vobh, "vermap_get_info", lbtype, base);
}

tbs_status_t vermap_lookup_ver(vobinfo_t *vobh, tbs_dbid_t lbtype, tbs_dbid_t elem,
                               tbs_dbid_t *version) {
    const char *fn = "vermap_lookup_ver";
    ob__entry_trace(kMod, fn);
    if (!version) return ob__null_argument(fn, __FILE__, __LINE__);
    *version = 0;
    ob_read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return FAIL(&tx.dbh, fn, 0, st);
    if (tbs_status_t st = ob__debug_kind_check(vobh, kMod, fn, elem, kElemKinds, 2, __FILE__, __LINE__))
        return FAIL(&tx.dbh, fn, 0, st);
    tbs_dbid_t v = 0;
    tbs_status_t st = elem_get_label_ver(vobh, elem, lbtype, &v);
    if (st == TBS_ST_NOT_FOUND) {
        tbs_dbid_t stop = 0, super = 0;
        if ((st = map_get_wk_obj(vobh, 75, &stop))) return FAIL(&tx.dbh, fn, 0, st);
        if ((st = type_get_supertype(vobh, lbtype, &super))) return FAIL(&tx.dbh, fn, 0, st);
        st = !super || super == stop ? TBS_ST_NOT_FOUND : elem_get_label_ver(vobh, elem, super, &v);
    }
    if (st && st != TBS_ST_NOT_FOUND) return FAIL(&tx.dbh, fn, 0, st);
    if (tbs_status_t e = tx.end()) return FAIL(&tx.dbh, fn, 0, e);
    if (st) return st;
    *version = v;
    return 0;
}

tbs_status_t vermap_ok_to_remove_lbtype(vobinfo_t *vobh, tbs_dbid_t lbtype, int *ok) {
    const char *fn = "vermap_ok_to_remove_lbtype";
    ob__entry_trace(kMod, fn);
    if (!ok) return ob__null_argument(fn, __FILE__, __LINE__);
    *ok = 0;
    ob_read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return FAIL(&tx.dbh, fn, 0, st);
    if (tbs_status_t st = ob__debug_kind_check(vobh, kMod, fn, lbtype, kLbtypeKind, 1, __FILE__, __LINE__))
        return FAIL(&tx.dbh, fn, 0, st);
    tbs_dbid_t hltype = 0;
    if (tbs_status_t st = map_get_wk_obj(vobh, 69, &hltype)) return FAIL(&tx.dbh, fn, 0, st);
    ob_cursor_t *cursor = nullptr;
    tbs_dbid_t links[10];
    int n = 0;
    tbs_status_t st = obj_next_hlinks(vobh, lbtype, hltype, 0, &cursor, 10, links, &n);
    ob_cursor_close(vobh, &cursor);
    if (st) return FAIL(&tx.dbh, fn, 0, st);
    if ((st = tx.end())) return FAIL(&tx.dbh, fn, 0, st);
    *ok = n == 0;
    return 0;
}
