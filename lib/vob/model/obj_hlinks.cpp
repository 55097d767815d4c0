// Hyperlinks of an object (trace name "vob/obj"): its arrows one batch
// per transaction, or several transactions' worth per call with the
// fallback to the single-transaction read when the database does not know
// the call (12), the test for an arrow, the objects at the other ends (at
// most 128 a call, an unreachable VOB flagged), and the two searches.
//
// The well-known search from a in A to b in B holds one VOB's transaction
// at a time: it reads b's arriving arrows first (batches of 10); with more
// than 3 in the first batch it reads a's leaving arrows too, checking each
// batch of A's unless B's first batch is smaller, when it searches B's side
// instead.  Both searches close every cursor they opened on every exit;
// not found is 1002 without a report.
#include "lib/vob/model/obj_hlinks.h"

#include "lib/db/api/db4.h"
#include "lib/ks/imsg.h"
#include "lib/ks/stg.h"
#include "lib/vob/handle/map_getters.h"
#include "lib/vob/handle/map_session.h"
#include "lib/vob/model/hlink.h"
#include "lib/vob/names/vob_hook.h"
#include "lib/vob/handle/map_hooks.h"

#include <algorithm>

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

tbs_status_t obj_next_hlink_objs_genl(vobinfo_t *vobh, tbs_dbid_t dbid, tbs_dbid_t hltype, int,
                                      int direction, int switch1, int switch2,
                                      ob_cursor_t **cursor, int max, vobinfo_t **vobhs,
                                      tbs_dbid_t *dbids, int *unavailable, int *n) {
    const char *fn = "obj_next_hlink_objs";
    ob__entry_trace(kMod, fn);
    if (!vobh || !dbid || !cursor || max <= 0 || !vobhs || !dbids || !unavailable || !n)
        return ob__null_argument(fn, __FILE__, __LINE__);
    if (hltype) {
        if (tbs_status_t st = ob__debug_kind_check(vobh, kMod, fn, hltype, &kHltypeKind, 1, __FILE__, __LINE__))
            return st;
    }
    auto fail = [&](tbs_status_t st) {
        *n = 0;
        st = ob__failure(vobh, nullptr, kMod, fn, __FILE__, __LINE__, 0, st);
        map_db_abort_trans(vobh, nullptr);
        return st;
    };
    constexpr int kMaxBatch = 128;
    tbs_dbid_t arrows[kMaxBatch];
    int got = 0;
    if (tbs_status_t st = obj_next_hlinks(vobh, dbid, hltype, direction, cursor,
                                          std::min(max, kMaxBatch), arrows, &got))
        return fail(st);
    if (*cursor && got > 0) {
        int any_unavailable = 0;
        if (tbs_status_t st = hlink_hlinkhs_get_objs(vobh, arrows, got, direction, switch1,
                                                     switch2, vobhs, dbids, &any_unavailable))
            return fail(st);
        for (int i = 0; i < got; ++i) unavailable[i] = vobhs[i] == nullptr;
    } else {
        got = 0;
    }
    *n = got;
    return 0;
}

tbs_status_t obj_next_hlink_objs(vobinfo_t *vobh, tbs_dbid_t dbid, tbs_dbid_t hltype,
                                 int direction, ob_cursor_t **cursor, int max,
                                 vobinfo_t **vobhs, tbs_dbid_t *dbids, int *unavailable, int *n) {
    return obj_next_hlink_objs_genl(vobh, dbid, hltype, 0, direction, 0, 0, cursor, max, vobhs,
                                    dbids, unavailable, n);
}

namespace {

// The hyperlink of one arrow when test(info) holds; *found then.
template <class Test>
tbs_status_t check_arrow(vobinfo_t *vobh, tbs_dbid_t arrow, Test test, bool *found,
                         vobinfo_t **hlink_vobh, tbs_dbid_t *hlink) {
    vob_hlink_info_t info{};
    if (tbs_status_t st = hlink_hlinkh_get_info(vobh, arrow, STG_AREA_HEAP, 0, &info)) return st;
    if (test(info)) {
        *found = true;
        *hlink_vobh = info.hlink_vobh;
        *hlink = info.hlink;
    }
    hlink_free_hlink_info(&info);
    return 0;
}

bool wk_hlink_type(vob_wkobj_t n) {
    return n == 13 || (n >= 23 && n <= 32) || n == 35 || n == 36 || (n >= 66 && n <= 69) ||
           n == 76;
}

}  // namespace

tbs_status_t obj_find_hlink(vobinfo_t *vobh, tbs_dbid_t dbid, vobinfo_t *to_vobh,
                            tbs_dbid_t to_dbid, tbs_dbid_t hltype, vobinfo_t **hlink_vobh,
                            tbs_dbid_t *hlink) {
    const char *fn = "obj_find_hlink";
    ob__entry_trace(kMod, fn);
    if (!vobh || !dbid || !to_vobh || !to_dbid || !hlink) return ob__null_argument(fn, __FILE__, __LINE__);
    ob_read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return FAIL(&tx.dbh, fn, 0, st);
    vob_mtype_t mtype = 0;
    if (hltype) {
        if (tbs_status_t st = map_obj_get_mtype(vobh, hltype, &mtype)) return FAIL(&tx.dbh, fn, 0, st);
    }
    if (mtype != kHltypeKind) return FAIL(&tx.dbh, fn, 0, ob__null_argument(fn, __FILE__, __LINE__));
    ob_cursor_t *cursor = nullptr;
    bool found = false;
    vobinfo_t *found_vobh = nullptr;
    tbs_dbid_t found_hlink = 0;
    do {
        tbs_dbid_t arrow = 0;
        int n = 0;
        tbs_status_t st = obj_next_hlinks(vobh, dbid, hltype, 1, &cursor, 1, &arrow, &n);
        if (st == 0 && n == 1) {
            st = check_arrow(
                vobh, arrow,
                [&](const vob_hlink_info_t &i) { return i.to_vobh == to_vobh && i.to == to_dbid; },
                &found, &found_vobh, &found_hlink);
        }
        if (st) {
            ob_cursor_close(vobh, &cursor);
            return FAIL(&tx.dbh, fn, 0, st);
        }
    } while (cursor && !found);
    if (tbs_status_t st = ob_cursor_close(vobh, &cursor)) return FAIL(&tx.dbh, fn, 0, st);
    if (hlink_vobh) *hlink_vobh = found_vobh;
    *hlink = found_hlink;
    if (tbs_status_t st = tx.end()) return FAIL(&tx.dbh, fn, 0, st);
    return found ? 0 : TBS_ST_NOT_FOUND;
}

tbs_status_t obj_find_wk_hlink(vobinfo_t *vobh, tbs_dbid_t dbid, vobinfo_t *to_vobh,
                               tbs_dbid_t to_dbid, vob_wkobj_t wk_hltype,
                               vobinfo_t **hlink_vobh, tbs_dbid_t *hlink) {
    const char *fn = "obj_find_wk_hlink";
    ob__entry_trace(kMod, fn);
    if (!wk_hlink_type(wk_hltype) || !vobh || !dbid || !to_vobh || !to_dbid || !hlink)
        return ob__null_argument(fn, __FILE__, __LINE__);
    *hlink = 0;
    if (hlink_vobh) *hlink_vobh = nullptr;

    // One side of the search: the object, its arrows of the type in the
    // given direction, the current batch.
    struct side {
        vobinfo_t *v;
        tbs_dbid_t obj;
        int direction;
        ob_read_tx tx;
        tbs_dbid_t type = 0;
        ob_cursor_t *cursor = nullptr;
        tbs_dbid_t batch[10] = {};
        int n = 0;
        side(vobinfo_t *vh, tbs_dbid_t o, int d) : v(vh), obj(o), direction(d), tx(vh) {}
    };
    side a(vobh, dbid, 1), b(to_vobh, to_dbid, 0);
    ob_read_tx *held = nullptr;
    bool found = false;
    vobinfo_t *found_vobh = nullptr;
    tbs_dbid_t found_hlink = 0;

    // Holds the transaction of s's VOB, ending the other VOB's first.
    auto hold = [&](side &s) -> tbs_status_t {
        if (held && held->v == s.v) return 0;
        if (held) {
            if (tbs_status_t st = held->end()) return st;
        }
        held = &s.tx;
        return s.tx.start();
    };
    // The type's dbid in s's VOB (0: none there, so no such arrows).
    auto type_of = [&](side &s) { return map_get_wk_obj(s.v, wk_hltype, &s.type); };
    auto next = [&](side &s) {
        s.n = 0;
        return obj_next_hlinks(s.v, s.obj, s.type, s.direction, &s.cursor, 10, s.batch, &s.n);
    };
    // Checks the batch of s: A's arrows for the to end (B, b), B's for the
    // from end (A, a).
    auto check = [&](side &s) -> tbs_status_t {
        for (int i = 0; i < s.n && !found; ++i) {
            auto test = [&](const vob_hlink_info_t &h) {
                return &s == &a ? h.to_vobh == to_vobh && h.to == to_dbid
                                : h.from_vobh == vobh && h.from == dbid;
            };
            if (tbs_status_t st = check_arrow(s.v, s.batch[i], test, &found, &found_vobh, &found_hlink))
                return st;
        }
        return 0;
    };
    auto search_b = [&]() -> tbs_status_t {
        if (tbs_status_t st = hold(b)) return st;
        for (;;) {
            if (tbs_status_t st = check(b)) return st;
            if (found || !b.cursor) return 0;
            if (tbs_status_t st = next(b)) return st;
        }
    };
    auto search = [&]() -> tbs_status_t {
        if (tbs_status_t st = hold(b)) return st;
        if (tbs_status_t st = type_of(b)) return st;
        if (!b.type) return 0;
        if (tbs_status_t st = next(b)) return st;
        if (b.n == 0) return 0;
        if (b.n <= 3) return search_b();
        if (tbs_status_t st = hold(a)) return st;
        if (tbs_status_t st = type_of(a)) return st;
        if (!a.type) return search_b();
        do {
            if (tbs_status_t st = next(a)) return st;
            if (b.n < a.n) return search_b();
            if (tbs_status_t st = check(a)) return st;
        } while (a.cursor && !found);
        return 0;
    };

    tbs_status_t st = search();
    tbs_status_t closed_a = ob_cursor_close(a.v, &a.cursor);
    tbs_status_t closed_b = ob_cursor_close(b.v, &b.cursor);
    if (!st) st = closed_a ? closed_a : closed_b;
    if (!st && held) st = held->end();
    if (st) {
        return ob__failure(held ? held->v : vobh, held ? &held->dbh : nullptr, kMod, fn, __FILE__,
                           __LINE__, 0, st);
    }
    if (!found) return TBS_ST_NOT_FOUND;
    if (hlink_vobh) *hlink_vobh = found_vobh;
    *hlink = found_hlink;
    return 0;
}
