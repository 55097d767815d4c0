// Events and parent directories of an object (trace name "vob/obj").
// Event records are copied into the caller's area (strings included) and
// the database's copy freed at once; searches close their cursor on every
// exit.
#include "lib/vob/model/obj_events.h"

#include <algorithm>
#include <vector>

#include "lib/db/api/db2_event.h"
#include "lib/db/api/db2_event_batch.h"
#include "lib/db/api/db2_ns.h"
#include "lib/ks/stg.h"
#include "lib/vob/handle/map_msgs.h"
#include "lib/vob/handle/map_props.h"
#include "lib/vob/handle/map_session.h"
#include "lib/vob/model/obj_perm.h"
#include "lib/vob/names/vob_hook.h"
#include "lib/vob/handle/map_hooks.h"

namespace {

constexpr const char *kMod = "vob/obj";
constexpr int kMaxEventsBatch = 1024;
constexpr int kFindBatch = 16;
#define FAIL(dbh, fn, r, st) ob__failure(vobh, dbh, kMod, fn, __FILE__, __LINE__, r, st)

// The event record of ev copied into area; 1001 when a copy fails.
tbs_status_t read_event(db_handle_t *dbh, tbs_dbid_t ev, stg_area_t *area, vob_event_info_t *out) {
    vob_event_info_t db{};
    if (db_status_t r = vob_call("db_event_get_info", [&] { return db_event_get_info(dbh, ev, &db); }))
        return r;
    *out = db;
    out->area = area;
    char **strs[] = {&out->str1, &out->str2, &out->str3, &out->str4, &out->str5};
    char *src[] = {db.str1, db.str2, db.str3, db.str4, db.str5};
    bool ok = true;
    for (int i = 0; i < 5; ++i) {
        *strs[i] = src[i] && ok ? stg_area_strdup(area, src[i]) : nullptr;
        if (src[i] && !*strs[i]) ok = false;
    }
    db_event_free(dbh, &db);
    if (!ok) {
        imsg_print(IMSG_TYPE_ERROR, _tbs_cmsg_tbs_msg_table_adr(), MAP_B_NO_STORAGE);
        for (int i = 0; i < 5; ++i)
            if (*strs[i] && area == STG_AREA_HEAP) stg_free(*strs[i]);
        return -1;
    }
    return 0;
}

void free_heap_event(vob_event_info_t *e) {
    for (char *s : {e->str1, e->str2, e->str3, e->str4, e->str5})
        if (s) stg_free(s);
}

// Moves a heap record into area (copying its strings there).
bool move_event(vob_event_info_t *e, stg_area_t *area) {
    if (area == STG_AREA_HEAP) return true;
    vob_event_info_t c = *e;
    c.area = area;
    char **strs[] = {&c.str1, &c.str2, &c.str3, &c.str4, &c.str5};
    bool ok = true;
    for (char **s : strs)
        if (*s && ok) ok = (*s = stg_area_strdup(area, *s)) != nullptr;
    free_heap_event(e);
    *e = c;
    return ok;
}

// The search of obj_find_event and obj_find_md_event.
template <class Match>
tbs_status_t find(vobinfo_t *vobh, const char *fn, tbs_dbid_t dbid, int newest_first,
                  stg_area_t *area, tbs_dbid_t *event, vob_event_info_t *info, bool check_read,
                  Match match) {
    ob__entry_trace(kMod, fn);
    if (!vobh || !dbid) return ob__null_argument(fn, __FILE__, __LINE__);
    ob_read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return FAIL(&tx.dbh, fn, 0, st);
    if (check_read) {
        int readable = 0;
        if (tbs_status_t st = obj_is_readable(vobh, dbid, 0, &readable)) return FAIL(&tx.dbh, fn, 0, st);
        if (!readable) {
            if (tbs_status_t st = tx.end()) return FAIL(&tx.dbh, fn, 0, st);
            return TBS_ST_NOT_FOUND;
        }
    }
    if (info && !area) {
        tbs_log_int_error(kMod, _tbs_cmsg_tbs_msg_table_adr(), MAP_B_BAD_ARGS, __FILE__, __LINE__,
                          nullptr, fn);
        return FAIL(&tx.dbh, fn, 0, TBS_ST_ERROR);
    }
    ob_cursor_t *cursor = nullptr;
    tbs_dbid_t evs[kFindBatch];
    tbs_status_t result = TBS_ST_NOT_FOUND;
    for (;;) {
        int n = 0;
        if (tbs_status_t st = obj_next_evenths(vobh, dbid, newest_first, &cursor, kFindBatch, evs, &n)) {
            ob_cursor_close(vobh, &cursor);
            return FAIL(&tx.dbh, fn, 0, st);
        }
        if (n == 0 && !cursor) break;
        for (int i = 0; i < n && result == TBS_ST_NOT_FOUND; ++i) {
            vob_event_info_t rec{};
            if (tbs_status_t st = read_event(tx.dbh, evs[i], STG_AREA_HEAP, &rec)) {
                ob_cursor_close(vobh, &cursor);
                return st > 0 ? FAIL(&tx.dbh, fn, st, 0) : FAIL(&tx.dbh, fn, 0, TBS_ST_ERROR);
            }
            if (!match(rec)) {
                free_heap_event(&rec);
                continue;
            }
            result = 0;
            if (event) *event = evs[i];
            if (info) {
                if (!move_event(&rec, area)) result = TBS_ST_ERROR;
                *info = rec;
            } else {
                free_heap_event(&rec);
            }
        }
        if (result != TBS_ST_NOT_FOUND || !cursor) break;
    }
    ob_cursor_close(vobh, &cursor);
    if (result == TBS_ST_ERROR) return FAIL(&tx.dbh, fn, 0, result);
    if (tbs_status_t st = tx.end()) return FAIL(&tx.dbh, fn, 0, st);
    return result;
}

}  // namespace

tbs_status_t obj_next_evenths(vobinfo_t *vobh, tbs_dbid_t dbid, int newest_first,
                              ob_cursor_t **cursor, int max, tbs_dbid_t *events, int *n) {
    if (!events) return ob__null_argument("obj_next_evenths", __FILE__, __LINE__);
    return ob__next_batch(vobh, kMod, "obj_next_evenths", __FILE__, __LINE__, cursor, n,
                          [&](db_handle_t *dbh, int32_t *c, int32_t *got) {
                              return vob_call("db_obj_next_events", [&] {
                                  return db_obj_next_events(dbh, dbid, newest_first, c, max, events, got);
                              });
                          });
}

tbs_status_t obj_next_events(vobinfo_t *vobh, tbs_dbid_t dbid, int newest_first,
                             stg_area_t *area, ob_cursor_t **cursor, int max,
                             vob_event_info_t *events, int *n) {
    const char *fn = "obj_next_events";
    if (!events || !area) return ob__null_argument(fn, __FILE__, __LINE__);
    const int batch = std::max(0, std::min(max, kMaxEventsBatch));
    std::vector<tbs_dbid_t> evs(static_cast<size_t>(batch) + 1);
    return ob__next_batch(
        vobh, kMod, fn, __FILE__, __LINE__, cursor, n,
        [&](db_handle_t *dbh, int32_t *c, int32_t *got) {
            return vob_call("db_obj_next_events", [&] {
                return db_obj_next_events(dbh, dbid, newest_first, c, batch, evs.data(), got);
            });
        },
        [&](db_handle_t *dbh, int32_t got) -> tbs_status_t {
            for (int32_t i = 0; i < got; ++i)
                if (tbs_status_t st = read_event(dbh, evs[static_cast<size_t>(i)], area, &events[i]))
                    return st > 0 ? map_db_report_error(vobh, st) : TBS_ST_ERROR;
            return 0;
        });
}

// filter: the object's kind; f1 to f4: the time bounds (start low, high,
// stop low, high); f5 is not used; filter2: want the element's events.
tbs_status_t obj_next_long_events(vobinfo_t *vobh, tbs_dbid_t dbid, uint32_t filter,
                                  ob_cursor_t **cursor, uint32_t f1, uint32_t f2, uint32_t f3,
                                  uint32_t f4, uint32_t, int max, uint32_t filter2,
                                  vob_event_long_info_t *events, int *n) {
    const char *fn = "obj_next_long_events";
    if (!events) return ob__null_argument(fn, __FILE__, __LINE__);
    int level = 0;
    if (tbs_status_t st = map_get_feature_level(vobh, &level)) return FAIL(nullptr, fn, 0, st);
    db_event_bounds_t b{f1, static_cast<int32_t>(f2), f3, static_cast<int32_t>(f4)};
    const vob_mtype_t mtype = static_cast<vob_mtype_t>(filter);
    const int32_t want = static_cast<int32_t>(filter2);
    if (level >= 7)
        return ob__next_batch(vobh, kMod, fn, __FILE__, __LINE__, cursor, n,
                              [&](db_handle_t *dbh, int32_t *c, int32_t *got) {
                                  return vob_call("db_obj_next_long_events", [&] {
                                      return db_obj_next_long_events(dbh, dbid, mtype, c, b, max,
                                                                     want, events, got);
                                  });
                              });
    std::vector<vob_event_legacy_long_info_t> legacy(static_cast<size_t>(std::max(max, 0)) + 1);
    return ob__next_batch(
        vobh, kMod, fn, __FILE__, __LINE__, cursor, n,
        [&](db_handle_t *dbh, int32_t *c, int32_t *got) {
            return vob_call("db_obj_next_long_events_legacy", [&] {
                return db_obj_next_long_events_legacy(dbh, dbid, mtype, c, b, max, want,
                                                      legacy.data(), got);
            });
        },
        [&](db_handle_t *, int32_t got) -> tbs_status_t {
            ob__convert_legacy_events(legacy.data(), got, events);
            return 0;
        });
}

tbs_status_t obj_find_event(vobinfo_t *vobh, tbs_dbid_t dbid, vob_evkind_t kind,
                            stg_area_t *area, tbs_dbid_t *event, vob_event_info_t *info) {
    const int newest_first = kind == 1 || kind == 3 ? 0 : 1;
    return find(vobh, "obj_find_event", dbid, newest_first, area, event, info, true,
                [&](const vob_event_info_t &e) { return e.kind == kind; });
}

tbs_status_t obj_find_md_event(vobinfo_t *vobh, tbs_dbid_t dbid, int32_t op_value,
                               tbs_dbid_t related, stg_area_t *area, tbs_dbid_t *event,
                               vob_event_info_t *info) {
    return find(vobh, "obj_find_md_event", dbid, 1, area, event, info, false,
                [&](const vob_event_info_t &e) { return e.order == op_value && e.dbid == related; });
}

tbs_status_t obj_next_parent_nsdirs(vobinfo_t *vobh, tbs_dbid_t dbid, int flag,
                                    ob_cursor_t **cursor, int max, tbs_dbid_t *dirs, int *n) {
    const char *fn = "obj_next_parent_nsdirs";
    static const vob_mtype_t kinds[] = {2, 5, 7};
    if (!dbid || !dirs) return ob__null_argument(fn, __FILE__, __LINE__);
    if (tbs_status_t st = ob__debug_kind_check(vobh, kMod, fn, dbid, kinds, 3, __FILE__, __LINE__))
        return st;
    return ob__next_batch(vobh, kMod, fn, __FILE__, __LINE__, cursor, n,
                          [&](db_handle_t *dbh, int32_t *c, int32_t *got) {
                              return vob_call("db_obj_next_parent_nsdirs", [&] {
                                  return db_obj_next_parent_nsdirs(dbh, dbid, flag, c, max, dirs, got);
                              });
                          });
}

tbs_status_t obj_next_parent_nsdir_vers_byelem(vobinfo_t *vobh, tbs_dbid_t dbid,
                                               tbs_dbid_t selector, ob_cursor_t **cursor,
                                               int max, tbs_dbid_t *dirvers, int *n) {
    const char *fn = "obj_next_parent_nsdir_vers_byelem";
    static const vob_mtype_t kinds[] = {2, 5, 7};
    if (!dbid || !dirvers) return ob__null_argument(fn, __FILE__, __LINE__);
    if (tbs_status_t st = ob__debug_kind_check(vobh, kMod, fn, dbid, kinds, 3, __FILE__, __LINE__))
        return st;
    return ob__next_batch(vobh, kMod, fn, __FILE__, __LINE__, cursor, n,
                          [&](db_handle_t *dbh, int32_t *c, int32_t *got) {
                              return vob_call("db_obj_next_parent_nsdir_vers_byelem", [&] {
                                  return db_obj_next_parent_nsdir_vers_byelem(dbh, dbid, selector, c,
                                                                              max, dirvers, got);
                              });
                          });
}
