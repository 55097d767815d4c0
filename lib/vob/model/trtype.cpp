#include "lib/vob/model/trtype.h"

#include <cstring>

#include "include/tbs_status.h"
#include "lib/db/api/db4_trtype.h"
#include "lib/ks/stg.h"
#include "lib/vob/handle/map_props.h"
#include "lib/vob/handle/map_session.h"
#include "lib/vob/model/obj_ident.h"
#include "lib/vob/names/vob_hook.h"

namespace {

constexpr const char *kMod = "vob/trtype";
constexpr vob_mtype_t kTrtypeKind[] = {17};

#define FAIL(dbh, fn, r, st) ob__failure(vobh, dbh, kMod, fn, __FILE__, __LINE__, r, st)

void *area_alloc(stg_area_t *area, size_t bytes) {
    if (bytes == 0) return nullptr;
    return area == STG_AREA_HEAP ? stg_malloc(bytes) : stg_alloc(area, bytes);
}

char *area_strdup(stg_area_t *area, const char *s) {
    if (!s) s = "";
    return area == STG_AREA_HEAP ? stg_strdup(s) : stg_area_strdup(area, s);
}

// The arrays of src copied into the area; false when an allocation failed
// (what was copied stays in dst for the caller to release).
bool copy_arrays(stg_area_t *area, const vob_trtype_info_t &src, vob_trtype_info_t *dst) {
    dst->n_mtype_dbids = 0;
    dst->n_kind_strs = 0;
    dst->n_strs = 0;
    if (src.n_mtype_dbids) {
        auto *p = static_cast<vob_mtype_dbid_t *>(
            area_alloc(area, src.n_mtype_dbids * sizeof(vob_mtype_dbid_t)));
        if (!p) return false;
        std::memcpy(p, src.mtype_dbids, src.n_mtype_dbids * sizeof(vob_mtype_dbid_t));
        dst->mtype_dbids = p;
        dst->n_mtype_dbids = src.n_mtype_dbids;
    }
    if (src.n_kind_strs) {
        auto *p = static_cast<vob_kind_str_t *>(
            area_alloc(area, src.n_kind_strs * sizeof(vob_kind_str_t)));
        if (!p) return false;
        dst->kind_strs = p;
        for (uint32_t i = 0; i < src.n_kind_strs; ++i) {
            p[i].kind = src.kind_strs[i].kind;
            p[i].str = area_strdup(area, src.kind_strs[i].str);
            if (!p[i].str) return false;
            dst->n_kind_strs = i + 1;
        }
    }
    if (src.n_strs) {
        auto *p = static_cast<char **>(area_alloc(area, src.n_strs * sizeof(char *)));
        if (!p) return false;
        dst->strs = p;
        for (uint32_t i = 0; i < src.n_strs; ++i) {
            p[i] = area_strdup(area, src.strs[i]);
            if (!p[i]) return false;
            dst->n_strs = i + 1;
        }
    }
    return true;
}

}  // namespace

tbs_status_t trtype_get_info(vobinfo_t *vobh, tbs_dbid_t trtype, stg_area_t *area,
                             vob_trtype_info_t *info) {
    const char *fn = "trtype_get_info";
    ob__entry_trace(kMod, fn);
    if (!info || !area) return ob__null_argument(fn, __FILE__, __LINE__);
    std::memset(info, 0, sizeof *info);
    ob_read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return FAIL(&tx.dbh, fn, 0, st);
    if (tbs_status_t st =
            ob__debug_kind_check(vobh, kMod, fn, trtype, kTrtypeKind, 1, __FILE__, __LINE__))
        return FAIL(&tx.dbh, fn, 0, st);
    int level = 0;
    if (tbs_status_t st = map_get_feature_level(vobh, &level)) return FAIL(&tx.dbh, fn, 0, st);
    vob_trtype_info_t work{};
    vob_trtype_legacy_info_t legacy{};
    const bool old = level <= 6;
    db_status_t r = old ? vob_call("db_trtype_legacy_get_info",
                                   [&] { return db_trtype_legacy_get_info(tx.dbh, trtype, &legacy); })
                        : vob_call("db_trtype_get_info",
                                   [&] { return db_trtype_get_info(tx.dbh, trtype, &work); });
    if (r) return FAIL(&tx.dbh, fn, r, 0);
    auto release_db = [&] {
        if (old) db_trtype_legacy_free_info(tx.dbh, &legacy);
        else db_trtype_free_info(tx.dbh, &work);
    };
    int flag = 0;
    if (tbs_status_t st = obj_get_flag(vobh, trtype, 0x20, &flag)) {
        release_db();
        return FAIL(&tx.dbh, fn, 0, st);
    }
    if (old) {
        work.flag1 = legacy.flag1;
        work.kind1 = legacy.kind1;
        work.kind2 = legacy.kind2;
        for (int i = 0; i < 4; ++i) work.opvec.words[i] = legacy.opvec.words[i];
        for (int i = 4; i < 8; ++i) work.opvec.words[i] = 0;
        work.n_kind_strs = legacy.n_kind_strs;
        work.kind_strs = legacy.kind_strs;
        work.n_strs = legacy.n_strs;
        work.strs = legacy.strs;
        work.n_mtype_dbids = legacy.n_mtype_dbids;
        work.mtype_dbids = legacy.mtype_dbids;
    }
    work.flag2 = flag ? 1 : 0;
    vob_trtype_info_t result = work;
    result.kind_strs = nullptr;
    result.strs = nullptr;
    result.mtype_dbids = nullptr;
    const bool copied = copy_arrays(area, work, &result);
    release_db();
    if (!copied) {
        if (area == STG_AREA_HEAP) trtype_free_info(&result);
        return FAIL(&tx.dbh, fn, 0, TBS_ST_ERROR);
    }
    if (tbs_status_t st = tx.end()) {
        if (area == STG_AREA_HEAP) trtype_free_info(&result);
        return FAIL(&tx.dbh, fn, 0, st);
    }
    *info = result;
    return 0;
}

tbs_status_t trtype_free_info(vob_trtype_info_t *info) {
    if (!info) return 0;
    for (uint32_t i = 0; info->kind_strs && i < info->n_kind_strs; ++i) stg_free(info->kind_strs[i].str);
    for (uint32_t i = 0; info->strs && i < info->n_strs; ++i) stg_free(info->strs[i]);
    stg_free(info->kind_strs);
    stg_free(info->strs);
    stg_free(info->mtype_dbids);
    info->kind_strs = nullptr;
    info->strs = nullptr;
    info->mtype_dbids = nullptr;
    return 0;
}

namespace {

bool trtype_cmp_str_pair(const vob_kind_str_t &a, const vob_kind_str_t &b) {
    return a.kind == b.kind && std::strcmp(a.str ? a.str : "", b.str ? b.str : "") == 0;
}

bool trtype_cmp_vector(const vob_opvec_t &a, const vob_opvec_t &b) {
    for (int i = 0; i < 8; ++i)
        if (a.words[i] != b.words[i]) return false;
    return true;
}

bool trtype_cmp_dbid_pair(const vob_mtype_dbid_t &a, const vob_mtype_dbid_t &b) {
    return a.mtype == b.mtype && a.dbid == b.dbid;
}

}  // namespace

int trtype_cmp_info(const vob_trtype_info_t *a, const vob_trtype_info_t *b) {
    if (a->flag1 != b->flag1 || a->flag2 != b->flag2) return 0;
    if (a->kind1 != b->kind1 || a->kind2 != b->kind2) return 0;
    if (!trtype_cmp_vector(a->opvec, b->opvec)) return 0;
    if (a->n_kind_strs != b->n_kind_strs || a->n_strs != b->n_strs ||
        a->n_mtype_dbids != b->n_mtype_dbids)
        return 0;
    for (uint32_t i = 0; i < a->n_kind_strs; ++i)
        if (!trtype_cmp_str_pair(a->kind_strs[i], b->kind_strs[i])) return 0;
    for (uint32_t i = 0; i < a->n_strs; ++i)
        if (std::strcmp(a->strs[i] ? a->strs[i] : "", b->strs[i] ? b->strs[i] : "") != 0) return 0;
    for (uint32_t i = 0; i < a->n_mtype_dbids; ++i)
        if (!trtype_cmp_dbid_pair(a->mtype_dbids[i], b->mtype_dbids[i])) return 0;
    return 1;
}

tbs_status_t trtype_next_objs(vobinfo_t *vobh, tbs_dbid_t trtype, int list, ob_cursor_t **cursor,
                              int max, tbs_dbid_t *objs, int *n) {
    return ob__next_batch_checked(vobh, kMod, "trtype_next_objs", __FILE__, __LINE__, trtype,
                                  kTrtypeKind, 1, cursor, n,
                                  [&](db_handle_t *h, int32_t *it, int32_t *got) {
                                      return vob_call("db_trtype_next_objs", [&] {
                                          return db_trtype_next_objs(h, trtype, list, it, max,
                                                                     objs, got);
                                      });
                                  });
}

tbs_status_t trtype_triggers_exist(vobinfo_t *vobh, tbs_dbid_t trtype, int *exist) {
    if (!exist) return ob__null_argument("trtype_next_objs", __FILE__, __LINE__);
    *exist = 0;
    for (int list : {1, 0}) {
        tbs_status_t st = ob__any_entry(vobh, exist, [&](ob_cursor_t **c, tbs_dbid_t *obj, int *n) {
            return trtype_next_objs(vobh, trtype, list, c, 1, obj, n);
        });
        if (st || *exist) return st;
    }
    return 0;
}
