// Derived objects (trace name "vob/do"): id strings and lookup by extended
// pathname, records and name entries (handed over on the heap, or copied
// into a caller's area with the database's arrays freed at once), data,
// configuration records, link counts in the database's area 2, containers
// and the derived objects named in a directory.  The hash listing frees
// its cursor in the call that delivers the last batch.
#include "lib/vob/model/do_info.h"

#include "lib/vob/model/cr.h"

#include <cstring>
#include <string>
#include <vector>

#include "lib/db/api/db2_obj.h"
#include "lib/db/api/db3_cr.h"
#include "lib/db/api/db3_do.h"
#include "lib/ks/stg.h"
#include "lib/ks/strutl.h"
#include "lib/tbs/tbs_pname.h"
#include "lib/vob/handle/map_getters.h"
#include "lib/vob/handle/map_msgs.h"
#include "lib/vob/handle/map_session.h"
#include "lib/vob/model/obj_fstat.h"
#include "lib/vob/model/obj_ident.h"
#include "lib/vob/names/vob_hook.h"
#include "lib/vob/handle/map_hooks.h"

namespace {

constexpr const char *kMod = "vob/do";
constexpr vob_mtype_t kDoKinds[] = {6, 9, 22, 26};
constexpr vob_mtype_t kDirKinds[] = {2};
#define FAIL(dbh, fn, r, st) ob__failure(vobh, dbh, kMod, fn, __FILE__, __LINE__, r, st)

tbs_status_t check_do(vobinfo_t *vobh, const char *fn, tbs_dbid_t d) {
    return ob__debug_kind_check(vobh, kMod, fn, d, kDoKinds, 4, __FILE__, __LINE__);
}

tbs_status_t check_dir(vobinfo_t *vobh, const char *fn, tbs_dbid_t d) {
    return ob__debug_kind_check(vobh, kMod, fn, d, kDirKinds, 1, __FILE__, __LINE__);
}

bool is_do_kind(vob_mtype_t m) { return m == 6 || m == 9 || m == 22 || m == 26; }

tbs_status_t internal(int index, int line, const char *fn = nullptr) {
    tbs_log_int_error(kMod, _tbs_cmsg_tbs_msg_table_adr(), index, __FILE__, line, nullptr, fn);
    return TBS_ST_ERROR;
}

// Directories go with names and count.
bool names_fit(const void *dirs, const void *names, const void *count) {
    return (dirs != nullptr) == (names != nullptr) && (dirs != nullptr) == (count != nullptr);
}

// A read transaction on area 2: ok() runs inside it.
template <class F>
tbs_status_t in_area2(vobinfo_t *vobh, const char *fn, F f) {
    db_handle_t *dbh = nullptr;
    if (tbs_status_t st = map_db_start_trans(vobh, 2, 1, &dbh)) return FAIL(&dbh, fn, 0, st);
    db_status_t r = f(dbh);
    if (r == 2) {
        map_db_end_trans(vobh, &dbh);
        return TBS_ST_NOT_FOUND;
    }
    if (r) return FAIL(&dbh, fn, r, 0);
    if (tbs_status_t st = map_db_end_trans(vobh, &dbh)) return FAIL(&dbh, fn, 0, st);
    return 0;
}

db_status_t lc_get(db_handle_t *dbh, const tbs_oid_t *oid, int32_t *total) {
    return vob_call("db_do_lc_get", [&] { return db_do_lc_get(dbh, oid, total); });
}

}  // namespace

tbs_status_t do_get_idstr(vobinfo_t *vobh, tbs_dbid_t dobj, size_t size, char *buf) {
    const char *fn = "do_get_idstr";
    ob__entry_trace(kMod, fn);
    if (!vobh || !buf) return ob__null_argument(fn, __FILE__, __LINE__);
    if (tbs_status_t st = check_do(vobh, fn, dobj)) return st;
    tbs_fstat_db_t fs{};
    if (tbs_status_t st = obj_get_fstat_db(vobh, dobj, 0, &fs)) return FAIL(nullptr, fn, 0, st);
    char b[1024];
    if (tbs_status_t st = tbs_format_do_idstr(b, 1, fs, dobj)) return FAIL(nullptr, fn, 0, st);
    if (std::strlen(b) + 1 > size) {
        if (size) buf[0] = '\0';
        return FAIL(nullptr, fn, 0, (internal(45, __LINE__), 1084));
    }
    std::strcpy(buf, b);
    return 0;
}

tbs_status_t do_get_info(vobinfo_t *vobh, tbs_dbid_t dobj, stg_area_t *area, tbs_dbid_t **dirs,
                         char ***names, int *count, tbs_oid_t *oid, uint32_t *word4,
                         int *in_container, int *has_data, tbs_dbid_t *pool) {
    const char *fn = "do_get_info";
    ob__entry_trace(kMod, fn);
    if (!names_fit(dirs, names, count)) return internal(38, __LINE__, fn);
    if (!vobh) return ob__null_argument(fn, __FILE__, __LINE__);
    if (tbs_status_t st = check_do(vobh, fn, dobj)) return st;
    ob_read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return FAIL(&tx.dbh, fn, 0, st);
    tbs_dbid_t *d = nullptr;
    char **nm = nullptr;
    int32_t n = 0, inc = 0;
    tbs_dbid_t locn = 0, p = 0, w4 = 0;
    bool want_inc = in_container || has_data;
    db_status_t r = vob_call("db_do_get_info", [&] {
        return db_do_get_info(tx.dbh, dobj, dirs ? &d : nullptr, dirs ? &nm : nullptr,
                              dirs ? &n : nullptr, want_inc ? &inc : nullptr,
                              has_data ? &locn : nullptr, pool ? &p : nullptr,
                              word4 ? &w4 : nullptr);
    });
    if (r) return FAIL(&tx.dbh, fn, r, 0);
    if (dirs) {
        if (area == STG_AREA_HEAP) {
            *dirs = d;
            *names = nm;
        } else {
            auto *cd = static_cast<tbs_dbid_t *>(stg_alloc(area, sizeof(tbs_dbid_t) * (n ? n : 1)));
            auto *cn = static_cast<char **>(stg_alloc(area, sizeof(char *) * (n ? n : 1)));
            for (int i = 0; i < n && cd && cn; ++i) {
                cd[i] = d[i];
                cn[i] = stg_area_strdup(area, nm[i]);
            }
            vob_call("db_do_free_info", [&] { return db_do_free_info(tx.dbh, d, nm, n); });
            if (!cd || !cn) return FAIL(&tx.dbh, fn, 0, TBS_ST_ERROR);
            *dirs = cd;
            *names = cn;
        }
        *count = n;
    }
    if (in_container) *in_container = inc;
    if (pool) *pool = p;
    if (word4) *word4 = static_cast<uint32_t>(w4);
    tbs_oid_t o{};
    if (oid || (has_data && !inc)) {
        if (tbs_status_t st = map_obj_get_oid(vobh, dobj, &o)) return FAIL(&tx.dbh, fn, 0, st);
        if (oid) *oid = o;
    }
    if (tbs_status_t st = tx.end()) return FAIL(&tx.dbh, fn, 0, st);
    if (has_data) {
        if (inc) {
            *has_data = locn != 0;
        } else {
            int32_t total = 0;
            tbs_status_t st = in_area2(vobh, fn, [&](db_handle_t *dbh) { return lc_get(dbh, &o, &total); });
            if (st == TBS_ST_NOT_FOUND) total = 0;
            else if (st) return st;
            *has_data = total > 0;
        }
    }
    return 0;
}

tbs_status_t do_get_names(vobinfo_t *vobh, tbs_dbid_t dobj, stg_area_t *area, tbs_dbid_t **dirs,
                          char ***names, int *count) {
    return do_get_info(vobh, dobj, area, dirs, names, count, nullptr, nullptr, nullptr, nullptr,
                       nullptr);
}

tbs_status_t do_free_name_info(vobinfo_t *vobh, tbs_dbid_t *dirs, char **names, int count) {
    if ((dirs != nullptr) != (names != nullptr)) return internal(38, __LINE__, "do_free_name_info");
    db_handle_t *dbh = nullptr;
    if (tbs_status_t st = map_get_dbh(vobh, 1, 0, &dbh)) return st;
    db_status_t r = vob_call("db_do_free_info", [&] { return db_do_free_info(dbh, dirs, names, count); });
    return r ? map_db_report_error(vobh, r) : 0;
}

tbs_status_t do_get_locn_info(vobinfo_t *vobh, tbs_dbid_t dobj, int *in_container,
                              tbs_dbid_t *pool, uint32_t *location) {
    const char *fn = "do_get_locn_info";
    ob__entry_trace(kMod, fn);
    if (!vobh || !in_container || !pool || !location) return ob__null_argument(fn, __FILE__, __LINE__);
    ob_read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return FAIL(&tx.dbh, fn, 0, st);
    int32_t inc = 0;
    tbs_dbid_t locn = 0, p = 0;
    db_status_t r = vob_call("db_do_get_info", [&] {
        return db_do_get_info(tx.dbh, dobj, nullptr, nullptr, nullptr, &inc, &locn, &p, nullptr);
    });
    if (r) return FAIL(&tx.dbh, fn, r, 0);
    if (tbs_status_t st = tx.end()) return FAIL(&tx.dbh, fn, 0, st);
    *in_container = inc;
    *pool = p;
    *location = static_cast<uint32_t>(locn);
    return 0;
}

tbs_status_t do_oid_get_fstat_if_data(vobinfo_t *vobh, const tbs_oid_t *oid, int *has_data,
                                      tbs_fstat_db_t *fstat) {
    const char *fn = "vob_do_oid_get_fstat_if_data";
    ob__entry_trace(kMod, fn);
    if (!vobh || !oid || !has_data || !fstat) return ob__null_argument(fn, __FILE__, __LINE__);
    *has_data = 0;
    tbs_dbid_t dobj = 0;
    if (tbs_status_t st = map_obj_oid_to_dbid(vobh, oid, &dobj)) return st;
    if (tbs_status_t st = do_get_info(vobh, dobj, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                      nullptr, has_data, nullptr))
        return st;
    if (!*has_data) return 0;
    return obj_get_fstat_db(vobh, dobj, 0, fstat);
}

tbs_status_t do_oid_get_crh(vobinfo_t *vobh, const tbs_oid_t *oid, tbs_dbid_t *crh) {
    const char *fn = "do_oid_get_crh";
    ob__entry_trace(kMod, fn);
    if (!vobh || !oid || !crh) return ob__null_argument(fn, __FILE__, __LINE__);
    *crh = 0;
    ob_read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return FAIL(&tx.dbh, fn, 0, st);
    db_status_t r = vob_call("db_cr_lookup_by_do", [&] { return db_cr_lookup_by_do(tx.dbh, oid, crh); });
    if (r == 2) {
        *crh = 0;
        if (tbs_status_t st = tx.end()) return FAIL(&tx.dbh, fn, 0, st);
        return TBS_ST_NOT_FOUND;
    }
    if (r) {
        *crh = 0;
        return FAIL(&tx.dbh, fn, r, 0);
    }
    if (tbs_status_t st = tx.end()) return FAIL(&tx.dbh, fn, 0, st);
    return 0;
}

tbs_status_t do_get_crh(vobinfo_t *vobh, tbs_dbid_t dobj, tbs_dbid_t *crh) {
    const char *fn = "do_get_crh";
    if (!vobh || !crh) return ob__null_argument(fn, __FILE__, __LINE__);
    if (tbs_status_t st = check_do(vobh, fn, dobj)) return st;
    tbs_oid_t oid{};
    if (tbs_status_t st = map_obj_get_oid(vobh, dobj, &oid)) return st;
    return do_oid_get_crh(vobh, &oid, crh);
}

tbs_status_t do_oid_get_crhs(vobinfo_t *vobh, int n, const tbs_dbid_t *dobjs, tbs_dbid_t *crhs,
                             int *handled) {
    const char *fn = "do_oid_get_crhs";
    ob__entry_trace(kMod, fn);
    if (!vobh || n < 0 || (n && (!dobjs || !crhs)) || !handled) return ob__null_argument(fn, __FILE__, __LINE__);
    *handled = 0;
    int done = 0;
    while (done < n) {
        int size = std::min(n - done, 50);
        ob_read_tx tx(vobh);
        if (tbs_status_t st = tx.start()) return FAIL(&tx.dbh, fn, 0, st);
        // The database names the derived objects by their oids.
        std::vector<tbs_oid_t> oids(static_cast<size_t>(size));
        std::vector<const tbs_oid_t *> ptrs(static_cast<size_t>(size));
        for (int i = 0; i < size; ++i) {
            if (tbs_status_t st = map_obj_get_oid(vobh, dobjs[done + i], &oids[static_cast<size_t>(i)]))
                return FAIL(&tx.dbh, fn, 0, st);
            ptrs[static_cast<size_t>(i)] = &oids[static_cast<size_t>(i)];
        }
        int32_t got = 0;
        db_status_t r = vob_call("db_cr_lookup_by_dos", [&] {
            return db_cr_lookup_by_dos(tx.dbh, size, ptrs.data(), crhs + done, &got);
        });
        *handled += got;
        done += got;
        if (r) return FAIL(&tx.dbh, fn, r, 0);
        if (tbs_status_t st = tx.end()) return FAIL(&tx.dbh, fn, 0, st);
        if (got <= 0) break;
    }
    return 0;
}

tbs_status_t do_oid_get_cr(vobinfo_t *vobh, const tbs_oid_t *oid, void *out1, void *out2) {
    const char *fn = "do_oid_get_cr";
    ob__entry_trace(kMod, fn);
    if (!vobh || !oid) return ob__null_argument(fn, __FILE__, __LINE__);
    ob_read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return FAIL(&tx.dbh, fn, 0, st);
    tbs_dbid_t crh = 0;
    tbs_status_t st = do_oid_get_crh(vobh, oid, &crh);
    if (st == TBS_ST_NOT_FOUND) {
        tx.end();
        return st;
    }
    if (st || (st = cr_get_cr(vobh, crh, static_cast<tbs_dbid_t *>(out1),
                                 static_cast<tbs_cr_compressed_t **>(out2)))) return FAIL(&tx.dbh, fn, 0, st);
    if ((st = tx.end())) return FAIL(&tx.dbh, fn, 0, st);
    return 0;
}

tbs_status_t do_get_cr(vobinfo_t *vobh, tbs_dbid_t dobj, void *out1, void *out2) {
    const char *fn = "do_get_cr";
    if (!vobh) return ob__null_argument(fn, __FILE__, __LINE__);
    if (tbs_status_t st = check_do(vobh, fn, dobj)) return st;
    tbs_oid_t oid{};
    if (tbs_status_t st = map_obj_get_oid(vobh, dobj, &oid)) return st;
    return do_oid_get_cr(vobh, &oid, out1, out2);
}

tbs_status_t do_oid_get_ref(vobinfo_t *vobh, const tbs_oid_t *oid, int *refs) {
    const char *fn = "do_oid_get_ref";
    ob__entry_trace(kMod, fn);
    if (!vobh || !oid || !refs) return ob__null_argument(fn, __FILE__, __LINE__);
    int32_t total = 0;
    tbs_status_t st = in_area2(vobh, fn, [&](db_handle_t *dbh) { return lc_get(dbh, oid, &total); });
    *refs = st == TBS_ST_NOT_FOUND ? -1 : total;
    return st;
}

tbs_status_t do_get_ref(vobinfo_t *vobh, tbs_dbid_t dobj, int *refs) {
    const char *fn = "do_get_ref";
    ob__entry_trace(kMod, fn);
    if (!vobh || !refs) return ob__null_argument(fn, __FILE__, __LINE__);
    if (tbs_status_t st = check_do(vobh, fn, dobj)) return st;
    tbs_oid_t oid{};
    ob_read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return FAIL(&tx.dbh, fn, 0, st);
    if (tbs_status_t st = map_obj_get_oid(vobh, dobj, &oid)) return FAIL(&tx.dbh, fn, 0, st);
    if (tbs_status_t st = tx.end()) return FAIL(&tx.dbh, fn, 0, st);
    return do_oid_get_ref(vobh, &oid, refs);
}

tbs_status_t do_oid_next_ref_views(vobinfo_t *vobh, const tbs_oid_t *oid, ob_cursor_t **cursor,
                                   int max, tbs_uuid_t *views, int32_t *counts, int *n) {
    const char *fn = "do_next_ref_views";
    ob__entry_trace(kMod, fn);
    if (!vobh || !oid || !cursor || !n || max <= 0 || !views || !counts)
        return ob__null_argument(fn, __FILE__, __LINE__);
    *n = 0;
    int finished = 0;
    if (tbs_status_t st = ob__cursor_begin(vobh, cursor, &finished)) return FAIL(nullptr, fn, 0, st);
    if (finished) return 0;
    int32_t got = 0;
    tbs_status_t st = in_area2(vobh, fn, [&](db_handle_t *dbh) {
        db_status_t r = vob_call("db_do_lc_next_views", [&] {
            return db_do_lc_next_views(dbh, oid, &(*cursor)->db_cursor, max, views, counts, &got);
        });
        if (r == 0) ob__cursor_after_batch(vobh, cursor, got < 0 ? 0 : got);
        return r;
    });
    if (st) return st;
    *n = got < 0 ? 0 : got;
    return 0;
}

tbs_status_t do_get_view_link_counts(vobinfo_t *vobh, const tbs_oid_t *oid,
                                     const tbs_uuid_t *view_uuid, uint32_t flags, int *count) {
    const char *fn = "do_get_view_link_counts";
    ob__entry_trace(kMod, fn);
    if (!vobh || !oid || !view_uuid || !count) return ob__null_argument(fn, __FILE__, __LINE__);
    (void)flags;
    int32_t c = 0, done = 0;
    tbs_status_t st = in_area2(vobh, fn, [&](db_handle_t *dbh) {
        return vob_call("db_do_get_view_link_counts",
                        [&] { return db_do_get_view_link_counts(dbh, view_uuid, oid, 1, &c, &done); });
    });
    *count = c;
    return st;
}

tbs_status_t do_oids_get_containers(vobinfo_t *vobh, const tbs_oid_t *oids, int count,
                                    vob_do_container_info_t *infos, size_t buf_limit,
                                    char *buf_base, int *n) {
    const char *fn = "do_oids_get_containers";
    ob__entry_trace(kMod, fn);
    if (!vobh || count < 0 || (count && (!oids || !infos)) || !n) return ob__null_argument(fn, __FILE__, __LINE__);
    *n = 0;
    ob_read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return FAIL(&tx.dbh, fn, 0, st);
    int32_t used = 0, done = 0;
    db_status_t r = vob_call("db_do_containers", [&] {
        return db_do_containers(tx.dbh, oids, count, infos, static_cast<int32_t>(buf_limit), buf_base,
                                &used, &done);
    });
    if (r) return FAIL(&tx.dbh, fn, r, 0);
    if (tbs_status_t st = tx.end()) return FAIL(&tx.dbh, fn, 0, st);
    *n = done;
    return 0;
}

tbs_status_t do_next_named_dos(vobinfo_t *vobh, tbs_dbid_t dir, const char *name,
                               ob_cursor_t **cursor, int max, tbs_dbid_t *dobjs, int *n) {
    const char *fn = name ? "do_next_named_dos" : "do_next_dos_in_dir";
    if (!vobh || max <= 0 || !dobjs) return ob__null_argument(fn, __FILE__, __LINE__);
    if (tbs_status_t st = check_dir(vobh, fn, dir)) return st;
    return ob__next_batch(vobh, kMod, fn, __FILE__, __LINE__, cursor, n,
                          [&](db_handle_t *dbh, int32_t *db_cursor, int32_t *got) {
                              return vob_call("db_do_next_named_dos", [&] {
                                  return db_do_next_named_dos(dbh, db_cursor, dir, name, max, dobjs, got);
                              });
                          });
}

tbs_status_t do_next_dos_in_dir(vobinfo_t *vobh, tbs_dbid_t dir, ob_cursor_t **cursor, int max,
                                tbs_dbid_t *dobjs, int *n) {
    return do_next_named_dos(vobh, dir, nullptr, cursor, max, dobjs, n);
}

tbs_status_t do_next_named_hash_do(vobinfo_t *vobh, tbs_dbid_t dir, const char *name,
                                   uint32_t key1, uint32_t key2, tbs_dbid_t *dobjs, int max,
                                   ob_cursor_t **cursor, int *n) {
    const char *fn = "do_next_hash_do";
    ob__entry_trace(kMod, fn);
    if (!vobh || !cursor || !n || max <= 0 || !dobjs) return ob__null_argument(fn, __FILE__, __LINE__);
    if (tbs_status_t st = check_dir(vobh, fn, dir)) return st;
    *n = 0;
    int finished = 0;
    if (tbs_status_t st = ob__cursor_begin(vobh, cursor, &finished)) return FAIL(nullptr, fn, 0, st);
    if (finished) return 0;
    ob_read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return FAIL(&tx.dbh, fn, 0, st);
    int got = 0;
    // One candidate a database step, until max or the end.
    while (got < max) {
        db_status_t r = vob_call("db_next_shopping_dos", [&] {
            return db_next_shopping_dos(tx.dbh, dir, name, key1, key2, &(*cursor)->db_cursor, nullptr,
                                        0, &dobjs[got]);
        });
        if (r) return FAIL(&tx.dbh, fn, r, 0);
        if ((*cursor)->db_cursor == 0) break;
        ++got;
    }
    if ((*cursor)->db_cursor == 0) ob_cursor_close(vobh, cursor);
    if (tbs_status_t st = tx.end()) return FAIL(&tx.dbh, fn, 0, st);
    *n = got;
    return 0;
}

namespace {

// name lies directly in subdir: no separator after its first character
// (subdir empty), else subdir, a separator and no further one.
bool directly_in(const char *name, const char *subdir) {
    auto sep = [](char c) { return c == '/' || c == '\\'; };
    size_t plen = std::strlen(subdir);
    const char *rest = name;
    if (plen) {
        if (std::strncmp(name, subdir, plen) != 0 || !sep(name[plen])) return false;
        rest = name + plen + 1;
    } else if (*rest) {
        ++rest;
    }
    for (; *rest; ++rest)
        if (sep(*rest)) return false;
    return true;
}

}  // namespace

tbs_status_t do_next_dos_in_junk_dir(vobinfo_t *vobh, tbs_dbid_t dir, const char *subdir,
                                     ob_cursor_t **cursor, int max, tbs_dbid_t *dobjs, int *n) {
    const char *fn = "do_next_dos_in_junk_dir";
    ob__entry_trace(kMod, fn);
    if (!vobh || !cursor || !n || max <= 0 || !dobjs) return ob__null_argument(fn, __FILE__, __LINE__);
    const char *p = subdir ? subdir : "";
    *n = 0;
    int finished = 0;
    if (tbs_status_t st = ob__cursor_begin(vobh, cursor, &finished)) return FAIL(nullptr, fn, 0, st);
    if (finished) return 0;
    if (tbs_status_t st = check_dir(vobh, fn, dir)) return st;
    int found = 0;
    for (;;) {
        int want = std::min(max - found, 64);
        tbs_dbid_t batch[64];
        ob_read_tx tx(vobh);
        if (tbs_status_t st = tx.start()) return FAIL(&tx.dbh, fn, 0, st);
        int32_t got = 0;
        db_status_t r = vob_call("db_do_next_named_dos", [&] {
            return db_do_next_named_dos(tx.dbh, &(*cursor)->db_cursor, dir, nullptr, want, batch, &got);
        });
        if (r) return FAIL(&tx.dbh, fn, r, 0);
        if (got < 0) got = 0;
        bool ended = (*cursor)->db_cursor == 0;
        ob__cursor_after_batch(vobh, cursor, got);
        for (int i = 0; i < got; ++i) {
            tbs_dbid_t *dirs = nullptr;
            char **names = nullptr;
            int count = 0;
            if (tbs_status_t st = do_get_names(vobh, batch[i], STG_AREA_HEAP, &dirs, &names, &count))
                return FAIL(&tx.dbh, fn, 0, st);
            bool ok = false;
            for (int j = 0; j < count && !ok; ++j) ok = dirs[j] == dir && directly_in(names[j], p);
            do_free_name_info(vobh, dirs, names, count);
            if (ok) dobjs[found++] = batch[i];
        }
        if (tbs_status_t st = tx.end()) return FAIL(&tx.dbh, fn, 0, st);
        if (found >= max || got < want || ended || !*cursor) break;
    }
    *n = found;
    return 0;
}

tbs_status_t do_lookup_idstr(vobinfo_t *vobh, int, const char *xpname, tbs_dbid_t *dobj,
                             int *name_len) {
    const char *fn = "do_lookup_idstr";
    ob__entry_trace(kMod, fn);
    if (!vobh || !xpname || !name_len) return ob__null_argument(fn, __FILE__, __LINE__);
    int pos = 0;
    unsigned long id = 0;
    auto none = [&](tbs_status_t st) {
        *name_len = -1;
        if (dobj) *dobj = 0;
        return st;
    };
    if (tbs_decode_do_pname(xpname, &pos, &id) != 0) return none(TBS_ST_NOT_FOUND);
    *name_len = pos;
    if (!dobj) return 0;
    *dobj = static_cast<tbs_dbid_t>(id);
    int exists = 0;
    vob_mtype_t m = 0;
    if (tbs_status_t st = obj_exists(vobh, *dobj, &exists)) return none(st);
    if (!exists) {
        *dobj = 0;
        return TBS_ST_NOT_FOUND;
    }
    if (tbs_status_t st = map_obj_get_mtype(vobh, *dobj, &m)) return none(st);
    if (!is_do_kind(m)) {
        *dobj = 0;
        return TBS_ST_NOT_FOUND;
    }
    if (pos < 0 || pos >= 1024) return none(TBS_ST_NOT_FOUND);
    char want[1024], wx[1024];
    std::memcpy(want, xpname, static_cast<size_t>(pos));
    want[pos] = '\0';
    int changed = 0;
    strutl_xlate_pname_sep(want, "\\", '/', wx, sizeof wx, &changed);
    std::string wanted = changed ? wx : want;
    tbs_dbid_t *dirs = nullptr;
    char **names = nullptr;
    int count = 0;
    if (tbs_status_t st = do_get_names(vobh, *dobj, STG_AREA_HEAP, &dirs, &names, &count)) return none(st);
    bool match = false;
    for (int i = 0; i < count && !match; ++i) {
        char nb[1024], nx[1024];
        strutl_cpy_buf(nb, names[i], sizeof nb);
        int ch = 0;
        strutl_xlate_pname_sep(nb, "\\", '/', nx, sizeof nx, &ch);
        match = wanted == (ch ? nx : nb);
    }
    tbs_status_t fst = do_free_name_info(vobh, dirs, names, count);
    if (fst) return none(fst);
    if (!match) {
        *dobj = 0;
        return TBS_ST_NOT_FOUND;
    }
    return 0;
}
