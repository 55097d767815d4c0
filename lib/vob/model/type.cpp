#include "lib/vob/model/type.h"

#include <cstring>
#include <vector>

#include "include/tbs_status.h"
#include "lib/db/api/db2_obj.h"
#include "lib/db/api/db3_attr.h"
#include "lib/db/api/db1.h"
#include "lib/db/api/db_frame.h"
#include "lib/ks/stg.h"
#include "lib/vob/model/eltype.h"
#include "lib/vob/model/hltype.h"
#include "lib/vob/handle/map_getters.h"
#include "lib/vob/handle/map_msgs.h"
#include "lib/vob/handle/map_session.h"
#include "lib/vob/model/ob_scan.h"
#include "lib/vob/model/obj_attrs.h"
#include "lib/vob/model/obj_ident.h"
#include "lib/vob/model/trtype.h"
#include "lib/vob/names/utl_names.h"
#include "lib/vob/names/vob_hook.h"
#include "lib/vob/names/vob_msg_tables.h"

namespace {

constexpr const char *kMod = "vob/type";

// Texts of the "vob/type" catalogue.
constexpr int kObsolete = 0, kNoGlobal = 9, kTooManyGlobal = 10, kUnsupported = 18,
              kDuplicateGlobal = 22;
const imsg_msg_table_t *type_table() { return _type_vob_msg_table_adr(); }

constexpr vob_mtype_t kTypeKinds[] = {13, 14, 15, 16, 17, 18, 20, 27, 29, 43, 44};
constexpr int kNTypeKinds = sizeof kTypeKinds / sizeof kTypeKinds[0];
constexpr int kMaxChain = 1000;

#define FAIL(dbh, fn, r, st) ob__failure(vobh, dbh, kMod, fn, __FILE__, __LINE__, r, st)
#define KIND_CHECK(fn, dbid) \
    ob__debug_kind_check(vobh, kMod, fn, dbid, kTypeKinds, kNTypeKinds, __FILE__, __LINE__)

tbs_status_t unexpected(int line) {
    tbs_log_int_error("vob", _tbs_cmsg_tbs_msg_table_adr(), MAP_B_UNEXPECTED, __FILE__, line,
                      nullptr);
    return TBS_ST_ERROR;
}

#ifdef ORVO_VOB_FAILPOINTS
type_hlink_objs_fn g_hlink_objs = nullptr;
#endif

tbs_status_t next_hlink_objs(vobinfo_t *vobh, tbs_dbid_t dbid, tbs_dbid_t hltype, int direction,
                             ob_cursor_t **cursor, int max, vobinfo_t **vobhs, tbs_dbid_t *dbids,
                             int *unavailable, int *n) {
#ifdef ORVO_VOB_FAILPOINTS
    if (g_hlink_objs)
        return g_hlink_objs(vobh, dbid, hltype, direction, cursor, max, vobhs, dbids, unavailable, n);
#endif
    return obj_next_hlink_objs(vobh, dbid, hltype, direction, cursor, max, vobhs, dbids,
                               unavailable, n);
}

// The bound of a supertype walk: a type met again or a chain deeper than
// kMaxChain is 1001.
class chain_guard {
public:
    explicit chain_guard(tbs_dbid_t start) { seen_.push_back(start); }
    tbs_status_t step(tbs_dbid_t next, int line) {
        if (static_cast<int>(seen_.size()) > kMaxChain) return unexpected(line);
        for (tbs_dbid_t d : seen_)
            if (d == next) return unexpected(line);
        seen_.push_back(next);
        return 0;
    }

private:
    std::vector<tbs_dbid_t> seen_;
};

bool names_kind(vob_mtype_t m) { return (m >= 12 && m <= 18) || m == 20 || m == 24 || (m >= 27 && m <= 44); }

// The type's name for a message, "???" when it has none or cannot be read.
void name_for_message(vobinfo_t *vobh, tbs_dbid_t type, vob_mtype_t mtype, char (&buf)[256]) {
    std::strcpy(buf, "???");
    if (!names_kind(mtype)) return;
    if (map_obj_get_name(vobh, type, sizeof buf, buf) != 0) std::strcpy(buf, "???");
}

}  // namespace

bool type_is_type_kind(vob_mtype_t mtype) {
    for (vob_mtype_t k : kTypeKinds)
        if (k == mtype) return true;
    return false;
}

#ifdef ORVO_VOB_FAILPOINTS
void type_set_hlink_objs_double(type_hlink_objs_fn fn) { g_hlink_objs = fn; }
#endif

tbs_status_t type_get_occurs(vobinfo_t *vobh, tbs_dbid_t type, vob_occurs_t *occurs) {
    const char *fn = "type_get_occurs";
    return ob__get(vobh, kMod, fn, __FILE__, __LINE__, occurs,
                   [&](db_handle_t *h, vob_occurs_t *o, db_status_t *r) {
                       if (tbs_status_t st = KIND_CHECK(fn, type)) return st;
                       char name[256];
                       vob_mtype_t m = 0;
                       *r = vob_call("db_type_get_info", [&] {
                           return db_type_get_info(h, type, o, &m, sizeof name, name);
                       });
                       return tbs_status_t(0);
                   });
}

tbs_status_t type_get_mgr_name(vobinfo_t *vobh, tbs_dbid_t type, size_t size, char *buf) {
    const char *fn = "type_get_mgr_name";
    ob__entry_trace(kMod, fn);
    if (!buf || size == 0) return ob__null_argument(fn, __FILE__, __LINE__);
    buf[0] = '\0';
    ob_read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return FAIL(&tx.dbh, fn, 0, st);
    vob_mtype_t m = 0;
    vob_occurs_t o = 0;
    const int32_t sz = size > 0x7fffffff ? 0x7fffffff : static_cast<int32_t>(size);
    db_status_t r = vob_call("db_type_get_info",
                             [&] { return db_type_get_info(tx.dbh, type, &o, &m, sz, buf); });
    if (r) {
        buf[0] = '\0';
        return FAIL(&tx.dbh, fn, r, 0);
    }
    if (tbs_status_t st = tx.end()) {
        buf[0] = '\0';
        return FAIL(&tx.dbh, fn, 0, st);
    }
    return buf[0] ? 0 : TBS_ST_NOT_FOUND;
}

namespace {

// A type cursor accessor over iter.
template <class Iter>
tbs_status_t type_next(vobinfo_t *vobh, const char *fn, tbs_dbid_t type, ob_cursor_t **cursor,
                       int *n, Iter iter) {
    return ob__next_batch_checked(vobh, kMod, fn, __FILE__, __LINE__, type, kTypeKinds,
                                  kNTypeKinds, cursor, n, iter);
}

}  // namespace

tbs_status_t type_next_objs(vobinfo_t *vobh, tbs_dbid_t type, ob_cursor_t **cursor, int max,
                            tbs_dbid_t *objs, int *n) {
    return type_next(vobh, "type_next_objs", type, cursor, n,
                     [&](db_handle_t *h, int32_t *it, int32_t *got) {
                         return vob_call("db_type_next_objs",
                                         [&] { return db_type_next_objs(h, type, it, max, objs, got); });
                     });
}

tbs_status_t type_next_supertypes(vobinfo_t *vobh, tbs_dbid_t type, ob_cursor_t **cursor,
                                  int max, tbs_dbid_t *supertypes, int *n) {
    return type_next(vobh, "type_next_supertypes", type, cursor, n,
                     [&](db_handle_t *h, int32_t *it, int32_t *got) {
                         return vob_call("db_type_next_supertypes", [&] {
                             return db_type_next_supertypes(h, type, it, max, supertypes, got);
                         });
                     });
}

tbs_status_t type_next_attr_types(vobinfo_t *vobh, tbs_dbid_t type, ob_cursor_t **cursor,
                                  int max, tbs_dbid_t *attr_types, int *n) {
    return type_next(vobh, "type_next_attr_types", type, cursor, n,
                     [&](db_handle_t *h, int32_t *it, int32_t *got) {
                         return vob_call("db_type_next_attr_types", [&] {
                             return db_type_next_attr_types(h, type, it, max, attr_types, got);
                         });
                     });
}

tbs_status_t type_objs_exist(vobinfo_t *vobh, tbs_dbid_t type, int *exist) {
    if (!exist) return ob__null_argument("type_next_objs", __FILE__, __LINE__);
    *exist = 0;
    return ob__any_entry(vobh, exist, [&](ob_cursor_t **c, tbs_dbid_t *obj, int *n) {
        return type_next_objs(vobh, type, c, 1, obj, n);
    });
}

namespace {

tbs_status_t get_supertype(vobinfo_t *vobh, const char *fn, tbs_dbid_t type, tbs_dbid_t *super) {
    ob__entry_trace(kMod, fn);
    if (!super) return ob__null_argument(fn, __FILE__, __LINE__);
    *super = 0;
    ob_read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return FAIL(&tx.dbh, fn, 0, st);
    ob_cursor_t *cursor = nullptr;
    tbs_dbid_t first = 0;
    int count = 0;
    do {
        tbs_dbid_t batch[2] = {0, 0};
        int n = 0;
        if (tbs_status_t st = type_next_supertypes(vobh, type, &cursor, 2, batch, &n)) {
            ob_cursor_close(vobh, &cursor);
            return FAIL(&tx.dbh, fn, 0, st);
        }
        for (int i = 0; i < n; ++i) {
            if (count++ == 0) first = batch[i];
        }
        if (count > 1) {
            ob_cursor_close(vobh, &cursor);
            return FAIL(&tx.dbh, fn, 0, unexpected(__LINE__));
        }
    } while (cursor);
    if (tbs_status_t st = tx.end()) return FAIL(&tx.dbh, fn, 0, st);
    *super = first;
    return 0;
}

}  // namespace

tbs_status_t type_get_supertype(vobinfo_t *vobh, tbs_dbid_t type, tbs_dbid_t *supertype) {
    return get_supertype(vobh, "type_get_supertype", type, supertype);
}

tbs_status_t type_get_root_type(vobinfo_t *vobh, tbs_dbid_t type, tbs_dbid_t *root) {
    const char *fn = "type_get_root_type";
    ob__entry_trace(kMod, fn);
    if (!vobh || !type || !root) return ob__null_argument(fn, __FILE__, __LINE__);
    *root = 0;
    ob_read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return FAIL(&tx.dbh, fn, 0, st);
    chain_guard guard(type);
    tbs_dbid_t t = type;
    for (;;) {
        tbs_dbid_t s = 0;
        if (tbs_status_t st = type_get_supertype(vobh, t, &s)) return FAIL(&tx.dbh, fn, 0, st);
        if (!s) break;
        if (tbs_status_t st = guard.step(s, __LINE__)) return FAIL(&tx.dbh, fn, 0, st);
        t = s;
    }
    if (tbs_status_t st = tx.end()) return FAIL(&tx.dbh, fn, 0, st);
    *root = t;
    return 0;
}

tbs_status_t type_has_supertype(vobinfo_t *vobh, tbs_dbid_t type, tbs_dbid_t candidate, int *has) {
    const char *fn = "type_get_supertype";
    ob__entry_trace(kMod, fn);
    if (!has) return ob__null_argument(fn, __FILE__, __LINE__);
    *has = 0;
    if (!type) return 0;
    ob_read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return FAIL(&tx.dbh, fn, 0, st);
    chain_guard guard(type);
    tbs_dbid_t t = type;
    int found = 0;
    for (;;) {
        tbs_dbid_t s = 0;
        if (tbs_status_t st = type_get_supertype(vobh, t, &s)) return FAIL(&tx.dbh, fn, 0, st);
        if (!s) break;
        if (s == candidate) {
            found = 1;
            break;
        }
        if (tbs_status_t st = guard.step(s, __LINE__)) return FAIL(&tx.dbh, fn, 0, st);
        t = s;
    }
    if (tbs_status_t st = tx.end()) return FAIL(&tx.dbh, fn, 0, st);
    *has = found;
    return 0;
}

namespace {

// Whether the chain above obj (its supertype upwards) reaches type.
tbs_status_t chain_reaches(vobinfo_t *vobh, tbs_dbid_t obj, tbs_dbid_t type, int *reaches) {
    *reaches = 0;
    chain_guard guard(obj);
    tbs_dbid_t t = obj;
    for (;;) {
        tbs_dbid_t s = 0;
        if (tbs_status_t st = type_get_supertype(vobh, t, &s)) return st;
        if (!s) return 0;
        if (s == type) {
            *reaches = 1;
            return 0;
        }
        if (tbs_status_t st = guard.step(s, __LINE__)) return st;
        t = s;
    }
}

// The mtype read always, then the trace-gated kind check.
tbs_status_t read_kind(vobinfo_t *vobh, const char *fn, tbs_dbid_t dbid, vob_mtype_t *m,
                       const vob_mtype_t *kinds, int nkinds, int line) {
    if (tbs_status_t st = map_obj_get_mtype(vobh, dbid, m)) return st;
    if (imsg_get_desired_verbosity() < 1 || !imsg_should_trace(kMod, 1)) return 0;
    for (int i = 0; i < nkinds; ++i)
        if (kinds[i] == *m) return 0;
    return ob__kind_not_supported(kMod, fn, *m, __FILE__, line);
}

// Visits the objects of the mtype in batches of 8 until visit(obj, &stop)
// sets stop; the cursor is closed on every path.
template <class Visit>
tbs_status_t scan_objs(vobinfo_t *vobh, vob_mtype_t mtype, Visit visit) {
    ob_cursor_t *cursor = nullptr;
    bool stop = false;
    do {
        tbs_dbid_t batch[8];
        int n = 0;
        tbs_status_t st = ob_next_objs(vobh, mtype, &cursor, 8, batch, &n);
        for (int i = 0; i < n && !st && !stop; ++i) st = visit(batch[i], &stop);
        if (st) {
            ob_cursor_close(vobh, &cursor);
            return st;
        }
        if (stop) return ob_cursor_close(vobh, &cursor);
    } while (cursor);
    return 0;
}

}  // namespace

tbs_status_t type_has_subtype(vobinfo_t *vobh, tbs_dbid_t type, int *has) {
    const char *fn = "type_has_subtype";
    ob__entry_trace(kMod, fn);
    if (!has) return ob__null_argument(fn, __FILE__, __LINE__);
    *has = 0;
    ob_read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return FAIL(&tx.dbh, fn, 0, st);
    vob_mtype_t m = 0;
    if (tbs_status_t st = read_kind(vobh, fn, type, &m, kTypeKinds, kNTypeKinds, __LINE__))
        return FAIL(&tx.dbh, fn, 0, st);
    int found = 0;
    tbs_status_t st = scan_objs(vobh, m, [&](tbs_dbid_t obj, bool *stop) {
        tbs_dbid_t super = 0;
        tbs_status_t sst = type_get_supertype(vobh, obj, &super);
        *stop = found = sst == 0 && super == type;
        return sst;
    });
    if (st) return FAIL(&tx.dbh, fn, 0, st);
    if (tbs_status_t st = tx.end()) return FAIL(&tx.dbh, fn, 0, st);
    *has = found;
    return 0;
}

tbs_status_t type_get_subtypes(vobinfo_t *vobh, tbs_dbid_t type, stg_area_t *area, int *count,
                               tbs_dbid_t **subtypes) {
    const char *fn = "type_get_subtypes";
    ob__entry_trace(kMod, fn);
    if (!count || !subtypes || !area) return ob__null_argument(fn, __FILE__, __LINE__);
    *count = 0;
    *subtypes = nullptr;
    tbs_dbid_t *arr = static_cast<tbs_dbid_t *>(ob__array_new(area, sizeof(tbs_dbid_t), 3));
    int have = 0;
    ob_read_tx tx(vobh);
    auto fail = [&](int line, tbs_status_t st) {
        ob__array_free(arr);
        return ob__failure(vobh, &tx.dbh, kMod, fn, __FILE__, line, 0, st);
    };
    if (!arr) return fail(__LINE__, TBS_ST_ERROR);
    if (tbs_status_t st = tx.start()) return fail(__LINE__, st);
    vob_mtype_t m = 0;
    tbs_status_t st = read_kind(vobh, fn, type, &m, kTypeKinds, kNTypeKinds, __LINE__);
    if (st) return fail(__LINE__, st);
    st = scan_objs(vobh, m, [&](tbs_dbid_t obj, bool *) {
        int reaches = 0;
        if (tbs_status_t rst = chain_reaches(vobh, obj, type, &reaches)) return rst;
        if (!reaches) return tbs_status_t(0);
        auto *grown = static_cast<tbs_dbid_t *>(
            ob__array_grow(arr, area, sizeof(tbs_dbid_t), static_cast<uint32_t>(have)));
        arr = grown;
        if (!grown) return TBS_ST_ERROR;
        arr[have++] = obj;
        return tbs_status_t(0);
    });
    if (st || (st = tx.end())) return fail(__LINE__, st);
    *count = have;
    *subtypes = arr;
    return 0;
}

tbs_status_t type_refd_by_trtype(vobinfo_t *vobh, tbs_dbid_t obj, int *refd) {
    static constexpr vob_mtype_t kinds[] = {2,  5,  13, 14, 15, 16, 17, 18, 20, 27, 28, 29,
                                            33, 35, 36, 37, 38, 39, 41, 42, 43, 44};
    const char *fn = "type_refd_by_trtype";
    ob__entry_trace(kMod, fn);
    if (!refd) return ob__null_argument(fn, __FILE__, __LINE__);
    *refd = 0;
    ob_read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return FAIL(&tx.dbh, fn, 0, st);
    vob_mtype_t m = 0;
    if (tbs_status_t st = read_kind(vobh, fn, obj, &m, kinds, sizeof kinds / sizeof kinds[0], __LINE__))
        return FAIL(&tx.dbh, fn, 0, st);
    int found = 0;
    tbs_status_t st = scan_objs(vobh, 17, [&](tbs_dbid_t trtype, bool *stop) {
        vob_trtype_info_t info{};
        if (tbs_status_t ist = trtype_get_info(vobh, trtype, STG_AREA_HEAP, &info)) return ist;
        for (uint32_t k = 0; k < info.n_mtype_dbids && !found; ++k)
            found = info.mtype_dbids[k].dbid == obj;
        trtype_free_info(&info);
        *stop = found;
        return tbs_status_t(0);
    });
    if (st) return FAIL(&tx.dbh, fn, 0, st);
    if (tbs_status_t st = tx.end()) return FAIL(&tx.dbh, fn, 0, st);
    *refd = found;
    return 0;
}

tbs_status_t type_lookup(vobinfo_t *vobh, vob_mtype_t mtype, const char *name,
                         int check_obsolete, tbs_dbid_t *type) {
    const char *fn = "type_lookup";
    ob__entry_trace(kMod, fn);
    if (!name || !type) return ob__null_argument(fn, __FILE__, __LINE__);
    *type = 0;
    if (!type_is_type_kind(mtype)) return ob__kind_not_supported(kMod, fn, mtype, __FILE__, __LINE__);
    ob_read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return FAIL(&tx.dbh, fn, 0, st);
    tbs_dbid_t d = 0;
    tbs_status_t st = map_obj_resolve_name(vobh, mtype, name, &d);
    if (st == TBS_ST_NOT_FOUND) {
        if (tbs_status_t est = tx.end()) return FAIL(&tx.dbh, fn, 0, est);
        *type = d;
        return st;
    }
    if (st) return FAIL(&tx.dbh, fn, 0, st);
    if (check_obsolete) {
        int obsolete = 0;
        if ((st = obj_get_obsolete(vobh, d, &obsolete))) return FAIL(&tx.dbh, fn, 0, st);
        if (obsolete) {
            imsg_print(IMSG_TYPE_ERROR, type_table(), kObsolete, name);
            return FAIL(&tx.dbh, fn, 0, TBS_ST_ERROR);
        }
    }
    if ((st = tx.end())) return FAIL(&tx.dbh, fn, 0, st);
    *type = d;
    return 0;
}

namespace {

// Depth-first manager search from t: 0 and *holder, 1002 when none along
// the chain, else a failure.
tbs_status_t find_mgr(vobinfo_t *vobh, db_handle_t *dbh, tbs_dbid_t t, tbs_dbid_t *holder,
                      size_t size, char *buf, std::vector<tbs_dbid_t> &path) {
    tbs_status_t st = type_get_mgr_name(vobh, t, size, buf);
    if (st == 0) {
        *holder = t;
        return 0;
    }
    if (st != TBS_ST_NOT_FOUND) return st;
    if (path.size() > static_cast<size_t>(kMaxChain)) return unexpected(__LINE__);
    path.push_back(t);
    int32_t it = 0;
    st = TBS_ST_NOT_FOUND;
    do {
        tbs_dbid_t batch[32];
        int32_t got = 0;
        db_status_t r = vob_call("db_type_next_supertypes",
                                 [&] { return db_type_next_supertypes(dbh, t, &it, 32, batch, &got); });
        if (r) {
            st = map_db_report_error_trace(vobh, r, kMod, __FILE__, __LINE__);
            break;
        }
        for (int32_t i = 0; i < got && st == TBS_ST_NOT_FOUND; ++i) {
            bool repeated = false;
            for (tbs_dbid_t p : path) repeated = repeated || p == batch[i];
            st = repeated ? unexpected(__LINE__) : find_mgr(vobh, dbh, batch[i], holder, size, buf, path);
        }
    } while (it != 0 && st == TBS_ST_NOT_FOUND);
    if (it != 0) {
        db_status_t r = vob_call("db_cursor_close", [&] { return db_cursor_close(dbh, &it); });
        if (r) unexpected(__LINE__);
    }
    path.pop_back();
    if (st) buf[0] = '\0';
    return st;
}

}  // namespace

tbs_status_t type_find_mgr_name(vobinfo_t *vobh, tbs_dbid_t eltype, tbs_dbid_t *holder,
                                size_t size, char *buf) {
    const char *fn = "type_find_mgr";
    ob__entry_trace(kMod, fn);
    if (!holder || !buf || size == 0) return ob__null_argument(fn, __FILE__, __LINE__);
    *holder = 0;
    buf[0] = '\0';
    ob_read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return FAIL(&tx.dbh, fn, 0, st);
    if (tbs_status_t st = KIND_CHECK(fn, eltype)) return FAIL(&tx.dbh, fn, 0, st);
    std::vector<tbs_dbid_t> path;
    tbs_status_t st = find_mgr(vobh, tx.dbh, eltype, holder, size, buf, path);
    if (st == TBS_ST_NOT_FOUND) {
        *holder = 0;
        if (tbs_status_t est = tx.end()) return FAIL(&tx.dbh, fn, 0, est);
        return st;
    }
    if (st) {
        *holder = 0;
        return FAIL(&tx.dbh, fn, 0, st);
    }
    if ((st = tx.end())) {
        *holder = 0;
        buf[0] = '\0';
        return FAIL(&tx.dbh, fn, 0, st);
    }
    return 0;
}

tbs_status_t type_get_master_kind(vobinfo_t *vobh, tbs_dbid_t obj, int *kind) {
    return ob__get(vobh, kMod, "type_get_master_kind", __FILE__, __LINE__, kind,
                   [&](db_handle_t *, int *k, db_status_t *) {
                       vob_mtype_t m = 0;
                       if (tbs_status_t st = map_obj_get_mtype(vobh, obj, &m)) return st;
                       if (!(m == 15 || m == 16 || m == 20 || m == 27 || m == 29)) return tbs_status_t(0);
                       int set = 0;
                       tbs_status_t st = obj_get_flag(vobh, obj, 0x80, &set);
                       *k = set ? 1 : 2;
                       return st;
                   });
}

namespace {

tbs_status_t get_globalness(vobinfo_t *vobh, tbs_dbid_t type, int *globalness) {
    const char *fn = "type_get_globalness";
    return ob__get(vobh, kMod, fn, __FILE__, __LINE__, globalness,
                   [&](db_handle_t *, int *g, db_status_t *) {
                       if (tbs_status_t st = KIND_CHECK(fn, type)) return st;
                       int global = 0, local = 0;
                       if (tbs_status_t st = obj_get_flag(vobh, type, 0x4000, &global)) return st;
                       if (!global) {
                           if (tbs_status_t st = obj_get_flag(vobh, type, 0x8000, &local)) return st;
                       }
                       *g = global ? 1 : local ? 2 : 0;
                       return tbs_status_t(0);
                   });
}

tbs_status_t find_gtype(vobinfo_t *vobh, tbs_dbid_t type, vobinfo_t **gvobh, tbs_dbid_t *gtype) {
    const char *fn = "type_find_gtype";
    ob__entry_trace(kMod, fn);
    if (!gvobh || !gtype) return ob__null_argument(fn, __FILE__, __LINE__);
    *gvobh = nullptr;
    *gtype = 0;
    vob_mtype_t m = 0;
    tbs_status_t st = map_obj_get_mtype(vobh, type, &m);
    char name[256];
    auto trouble = [&](tbs_status_t s) {
        name_for_message(vobh, type, m, name);
        imsg_print(IMSG_TYPE_ERROR, type_table(), kNoGlobal, name);
        return s;
    };
    if (st) return trouble(st);
    if (!(m == 13 || m == 14 || m == 15 || m == 16 || m == 20)) return 0;
    int g = 0;
    if ((st = type_get_globalness(vobh, type, &g))) return trouble(st);
    if (g != 2) return 0;
    tbs_dbid_t link_type = 0;
    if ((st = map_get_wk_obj(vobh, 24, &link_type))) return trouble(st);
    ob_cursor_t *cursor = nullptr;
    vobinfo_t *vobhs[2] = {nullptr, nullptr};
    tbs_dbid_t ends[2] = {0, 0};
    int unavailable[2] = {0, 0};
    int n = 0;
    st = next_hlink_objs(vobh, type, link_type, 1, &cursor, 2, vobhs, ends, unavailable, &n);
    if (cursor) {
        tbs_status_t cst = ob_cursor_close(vobh, &cursor);
        if (!st) st = cst;
    }
    if (st) return trouble(st);
    if (n <= 0 || unavailable[0]) {
        name_for_message(vobh, type, m, name);
        imsg_print(IMSG_TYPE_WARNING, type_table(), kNoGlobal, name);
        return TBS_ST_NOT_FOUND;
    }
    if (n >= 2) {
        name_for_message(vobh, type, m, name);
        if (vobhs[0] != vobhs[1] || ends[0] != ends[1]) {
            imsg_print(IMSG_TYPE_ERROR, type_table(), kTooManyGlobal, name);
            return TBS_ST_ERROR;
        }
        imsg_print(IMSG_TYPE_WARNING, type_table(), kDuplicateGlobal, name);
    }
    *gvobh = vobhs[0];
    *gtype = ends[0];
    return 0;
}

}  // namespace

tbs_status_t type_get_globalness(vobinfo_t *vobh, tbs_dbid_t type, int *globalness) {
    if (globalness) *globalness = 0;
    return vob_call_double<tbs_status_t(vobinfo_t *, tbs_dbid_t, int *)>(
        "type_get_globalness", [&] { return get_globalness(vobh, type, globalness); }, vobh, type,
        globalness);
}

tbs_status_t type_find_gtype(vobinfo_t *vobh, tbs_dbid_t type, vobinfo_t **gvobh,
                             tbs_dbid_t *gtype) {
    if (gvobh) *gvobh = nullptr;
    if (gtype) *gtype = 0;
    return vob_call_double<tbs_status_t(vobinfo_t *, tbs_dbid_t, vobinfo_t **, tbs_dbid_t *)>(
        "type_find_gtype", [&] { return find_gtype(vobh, type, gvobh, gtype); }, vobh, type, gvobh,
        gtype);
}

namespace {

// A manager name, a missing one (1002) as the empty string.
tbs_status_t mgr_or_empty(vobinfo_t *vobh, tbs_dbid_t type, char (&buf)[256]) {
    tbs_status_t st = type_get_mgr_name(vobh, type, sizeof buf, buf);
    if (st == TBS_ST_NOT_FOUND) {
        buf[0] = '\0';
        return 0;
    }
    return st;
}

// One value of both sides: read(va, a) and read(vb, b), or the record's
// value for side B when b is 0.
template <class T, class Read>
tbs_status_t both(vobinfo_t *va, tbs_dbid_t a, vobinfo_t *vb, tbs_dbid_t b, T rec_value, T *av,
                  T *bv, Read read) {
    if (tbs_status_t st = read(va, a, av)) return st;
    if (!b) {
        *bv = rec_value;
        return 0;
    }
    return read(vb, b, bv);
}

struct name_t {
    char text[256];
    bool operator!=(const name_t &o) const { return std::strcmp(text, o.text) != 0; }
};

name_t rec_text(const char (&field)[256]) {
    name_t n{};
    std::memcpy(n.text, field, sizeof n.text);
    n.text[255] = '\0';
    return n;
}

tbs_status_t read_name(vobinfo_t *v, tbs_dbid_t t, name_t *n) {
    return map_obj_get_name(v, t, sizeof n->text, n->text);
}

tbs_status_t read_mgr(vobinfo_t *v, tbs_dbid_t t, name_t *n) { return mgr_or_empty(v, t, n->text); }

struct elem_kind_t {
    vob_mtype_t mtype;
    int flag;
    bool operator!=(const elem_kind_t &o) const { return mtype != o.mtype || flag != o.flag; }
};

struct rules_t {
    vob_occurs_t first, second;
    bool operator!=(const rules_t &o) const { return first != o.first || second != o.second; }
};

tbs_status_t compare(vobinfo_t *va, tbs_dbid_t a, vobinfo_t *vb, tbs_dbid_t b,
                     const vob_type_data_t *rec, int *same, int depth) {
    *same = 0;
    if (depth > kMaxChain) return unexpected(__LINE__);
    const vob_type_data_t none{};
    const vob_type_data_t &r = rec ? *rec : none;
    tbs_status_t st;
    // Stops with *same 0 at the first difference.
#define SAME(T, field, read)                                              \
    do {                                                                  \
        T av_{}, bv_{};                                                   \
        if ((st = both<T>(va, a, vb, b, field, &av_, &bv_, read))) return st; \
        if (av_ != bv_) return 0;                                         \
    } while (0)
    SAME(name_t, rec_text(r.name), read_name);
    vob_mtype_t am = 0, bm = 0;
    if ((st = both<vob_mtype_t>(va, a, vb, b, r.mtype, &am, &bm, map_obj_get_mtype))) return st;
    if (am != bm) return 0;
    if (am == 15 || am == 16 || am == 20 || am == 27 || am == 29)
        SAME(int, r.master_kind, type_get_master_kind);
    switch (am) {
    case 13: {
        tbs_dbid_t as = 0, bs = 0;
        if ((st = both<tbs_dbid_t>(va, a, vb, b, r.supertype, &as, &bs, type_get_supertype))) return st;
        if ((as == 0) != (bs == 0)) return 0;
        if (as) {
            int sub = 0;
            if ((st = compare(va, as, vb, bs, nullptr, &sub, depth + 1))) return st;
            if (!sub) return 0;
        }
        SAME(name_t, rec_text(r.mgr_name), read_mgr);
        SAME(int, r.mergetype, eltype_get_mergetype);
        SAME(elem_kind_t, (elem_kind_t{r.elem_mtype, r.eltype_flag}),
             [](vobinfo_t *v, tbs_dbid_t t, elem_kind_t *k) { return eltype_get_info(v, t, &k->mtype, &k->flag); });
        break;
    }
    case 14:
    case 15:
    case 20: {
        SAME(vob_occurs_t, r.occurs, type_get_occurs);
        if (am == 15) {
            vob_attype_vinfo_t ai{}, bi{};
            if ((st = attype_get_info(va, a, STG_AREA_HEAP, &ai))) return st;
            if (b && (st = attype_get_info(vb, b, STG_AREA_HEAP, &bi))) {
                attype_free_vinfo(&ai);
                return st;
            }
            int eq = attype_cmp_info(&ai, b ? &bi : &r.attype_info);
            attype_free_vinfo(&ai);
            if (b) attype_free_vinfo(&bi);
            if (!eq) return 0;
        }
        break;
    }
    case 16:
        SAME(rules_t, (rules_t{r.occurs2, r.occurs}),
             [](vobinfo_t *v, tbs_dbid_t t, rules_t *x) { return hltype_get_occurs(v, t, &x->first, &x->second); });
        break;
    default:
        imsg_print(IMSG_TYPE_ERROR, type_table(), kUnsupported);
        return TBS_ST_ERROR;
    }
#undef SAME
    *same = 1;
    return 0;
}

}  // namespace

tbs_status_t type_compare_type_data(vobinfo_t *vobh, tbs_dbid_t type, vobinfo_t *vobh2,
                                    tbs_dbid_t type2, const vob_type_data_t *rec, int *same) {
    const char *fn = "type_compare_type_data";
    ob__entry_trace(kMod, fn);
    if (!same) return ob__null_argument(fn, __FILE__, __LINE__);
    *same = 0;
    if (!type && !type2 && !rec) {
        *same = 1;
        return 0;
    }
    if (!type || (!type2 && !rec)) return ob__null_argument(fn, __FILE__, __LINE__);
    return compare(vobh, type, vobh2 ? vobh2 : vobh, type2, type2 ? nullptr : rec, same, 0);
}
