// Type-manager ids and their names, and the pools of a kind.
#include "lib/vob/pools/utl_mgrs.h"

#include <cstring>
#include <string>

#include "lib/mgrs/mgrs.h"
#include "lib/ks/imsg.h"
#include "lib/ks/strutl.h"
#include "lib/vob/handle/ob_frame.h"
#include "lib/vob/model/ob_scan.h"
#include "lib/vob/pools/pool.h"
#include "lib/vob/model/type.h"
#include "lib/vob/names/vob_msg_tables.h"

namespace {

constexpr const char *kMod = "vob/utl";
constexpr const char *kBuiltin[] = {"text_file_delta", "z_text_file_delta", "whole_copy",
                                    "z_whole_copy",    "directory",         "binary_delta",
                                    "tree_manager"};
constexpr const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
constexpr int kTbsTooSmall = 45, kTbsBadArgs = 38, kTbsUnexpected = 35;
enum : int { MSG_MALFORMED = 377, MSG_NO_MATCH = 378, MSG_NO_MAP = 379, MSG_CONFLICT = 380,
             MSG_KNOWN_AS = 381, MSG_WILL_FAIL = 382, MSG_PICK = 383 };

void utl_msg(int type, int index, ...) {
    va_list ap;
    va_start(ap, index);
    imsg_print_sharedv(type, kMod, _utl_vob_msg_table_adr(), index, ap);
    va_end(ap);
}

tbs_status_t too_small(int line) {
    tbs_log_int_error(kMod, _tbs_cmsg_tbs_msg_table_adr(), kTbsTooSmall, __FILE__, line, nullptr);
    return 1084;
}

tbs_status_t copy_out(const std::string &s, size_t size, char *buf, int line) {
    if (s.size() >= size) return too_small(line);
    std::memcpy(buf, s.c_str(), s.size() + 1);
    return 0;
}

std::string mgrid(const char *mgr, bool builtin) {
    if (builtin)
        for (int i = 0; i < 7; ++i)
            if (std::strcmp(mgr, kBuiltin[i]) == 0) return std::string(1, kDigits[i]);
    uint32_t h = utl_mgr_name_hash(mgr);
    int n = mgr[0] == '_' ? 2 : 3;
    std::string id(size_t(n), '0');
    for (int i = n - 1; i >= 0; --i, h /= 36) id[size_t(i)] = kDigits[h % 36];
    return id;
}

// Every element type's manager name until visit returns true (the walk
// stops, its cursor closed); types without a manager are skipped.
template <class Visit>
tbs_status_t each_type_mgr(vobinfo_t *vobh, size_t size, char *buf, Visit visit) {
    ob_cursor_t *cursor = nullptr;
    do {
        tbs_dbid_t types[16];
        int n = 0;
        if (tbs_status_t st = ob_next_objs(vobh, 13, &cursor, 16, types, &n)) {
            ob_cursor_close(vobh, &cursor);
            return st;
        }
        for (int i = 0; i < n; ++i) {
            tbs_dbid_t holder = 0;
            tbs_status_t st = type_find_mgr_name(vobh, types[i], &holder, size, buf);
            if (st == TBS_ST_NOT_FOUND) continue;
            if (st) {
                ob_cursor_close(vobh, &cursor);
                return st;
            }
            if (visit(buf)) return ob_cursor_close(vobh, &cursor);
        }
    } while (cursor);
    return 0;
}

// Whether a known manager's id equals the new name's (not the name itself).
tbs_status_t conflict_search(vobinfo_t *vobh, const char *mgr, bool quiet, bool *conflict) {
    *conflict = false;
    const std::string id = mgrid(mgr, true);
    char name[256];
    return each_type_mgr(vobh, sizeof name, name, [&](const char *known) {
        if (std::strcmp(known, mgr) == 0) return true;
        if (mgrid(known, true) != id) return false;
        *conflict = true;
        if (!quiet) utl_msg(IMSG_TYPE_ERROR, MSG_CONFLICT, mgr, id.c_str(), known);
        return true;
    });
}

}  // namespace

uint32_t utl_mgr_name_hash(const char *name) {
    uint32_t h = 0;
    for (const char *c = name; *c; ++c)
        h = h + ((h << 7) ^ static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(*c))));
    return h;
}

tbs_status_t utl_mgr_to_mgrid_buf(const char *mgr, int skip_builtin, size_t size, char *buf) {
    if (!mgr || !*mgr) {
        tbs_log_int_error(kMod, _tbs_cmsg_tbs_msg_table_adr(), kTbsBadArgs, __FILE__, __LINE__,
                          nullptr, "utl_mgr_to_mgrid_buf");
        return TBS_ST_ERROR;
    }
    return copy_out(mgrid(mgr, !skip_builtin), size, buf, __LINE__);
}

const char *utl_mgr_to_mgrid(const char *mgr, int skip_builtin) {
    static char id[4];
    if (utl_mgr_to_mgrid_buf(mgr, skip_builtin, sizeof id, id)) id[0] = '\0';
    return id;
}

tbs_status_t utl_check_mgr_name(vobinfo_t *vobh, const char *mgr, int make_unique, size_t size,
                                char *buf) {
    const std::string wanted = mgr ? mgr : "";
    bool conflict = false;
    if (!wanted.empty())
        if (tbs_status_t st = conflict_search(vobh, wanted.c_str(), false, &conflict)) return st;
    std::string result = wanted;
    if (conflict) {
        if (!make_unique) {
            utl_msg(IMSG_TYPE_ERROR_CONT, MSG_PICK);
            return TBS_ST_ERROR;
        }
        bool found = false;
        for (int i = 1; i <= 100 && !found; ++i) {
            std::string cand = wanted + "." + std::to_string(i);
            if (cand.size() > 255) return too_small(__LINE__);
            if (tbs_status_t st = conflict_search(vobh, cand.c_str(), true, &conflict)) return st;
            if (!conflict) {
                result = cand;
                found = true;
            }
        }
        if (!found) {
            tbs_log_int_error(kMod, _tbs_cmsg_tbs_msg_table_adr(), kTbsUnexpected, __FILE__,
                              __LINE__, nullptr);
            return TBS_ST_ERROR;
        }
        utl_msg(IMSG_TYPE_OUTPUT, MSG_KNOWN_AS, result.c_str());
        utl_msg(IMSG_TYPE_OUTPUT, MSG_WILL_FAIL);
    }
    return copy_out(result, size, buf, __LINE__);
}

tbs_status_t utl_mgrid_to_mgr(vobinfo_t *vobh, const char *id, int skip_installed, int quiet,
                              size_t size, char *buf) {
    const char *fn = "utl_mgrid_to_mgr";
    ob__entry_trace(kMod, fn);
    if (!id) return ob__null_argument(fn, __FILE__, __LINE__);
    if (size) buf[0] = '\0';
    auto malformed = [&] {
        utl_msg(IMSG_TYPE_ERROR, MSG_MALFORMED, id);
        if (!quiet) utl_msg(IMSG_TYPE_ERROR, MSG_NO_MAP);
        return TBS_ST_ERROR;
    };
    auto no_match = [&] {
        if (quiet) return TBS_ST_NOT_FOUND;
        utl_msg(IMSG_TYPE_ERROR, MSG_NO_MATCH, id);
        utl_msg(IMSG_TYPE_ERROR, MSG_NO_MAP);
        return TBS_ST_ERROR;
    };
    const size_t len = std::strlen(id);
    if (len >= 4) return malformed();
    if (len == 1) {
        unsigned long v = 0;
        if (strutl_strtoul(id, 36, &v) != 0) return malformed();
        if (v <= 6) return copy_out(kBuiltin[v], size, buf, __LINE__);
        return no_match();
    }
    for (bool builtin : {true, false}) {
        bool found = false;
        ob__entry_trace(kMod, "utl_lookup_mgr");
        tbs_status_t st = each_type_mgr(vobh, size, buf, [&](const char *known) {
            return found = mgrid(known, builtin) == id;
        });
        if (!st && found) return 0;
        if (!st && !skip_installed) {
            ob__entry_trace(kMod, "utl_lookup_installed_mgr");
            int count = 0;
            char **list = nullptr;
            st = tbs_mgr_get_mgr_list(1, &count, &list);
            for (int i = 0; !st && i < count && !found; ++i) {
                if (mgrid(list[i], builtin) != id) continue;
                found = true;
                st = copy_out(list[i], size, buf, __LINE__);
            }
            tbs_mgr_free_mgr_list(count, list);
            if (!st && found) return 0;
        }
        if (st) {
            if (!quiet) utl_msg(IMSG_TYPE_ERROR, MSG_NO_MAP);
            return st;
        }
    }
    return no_match();
}

tbs_status_t utl_get_all_pools(vobinfo_t *vobh, stg_area_t *area, int kind, int *count,
                               tbs_dbid_t **pools, char ***pnames) {
    *count = 0;
    *pools = static_cast<tbs_dbid_t *>(ob__array_new(area, sizeof(tbs_dbid_t), 1));
    if (pnames) *pnames = static_cast<char **>(ob__array_new(area, sizeof(char *), 1));
    if (!*pools || (pnames && !*pnames)) return 1062;
    ob_cursor_t *cursor = nullptr;
    do {
        tbs_dbid_t batch[16];
        int n = 0;
        if (tbs_status_t st = ob_next_objs(vobh, 12, &cursor, 16, batch, &n)) {
            ob_cursor_close(vobh, &cursor);
            return st;
        }
        for (int i = 0; i < n; ++i) {
            int k = 0;
            tbs_status_t st = pool_get_poolkind(vobh, batch[i], &k);
            if (!st && k != kind) continue;
            char pname[256];
            if (!st && pnames) st = pool_get_pname(vobh, batch[i], 1, sizeof pname, pname);
            if (!st) {
                auto *grown = static_cast<tbs_dbid_t *>(
                    ob__array_grow(*pools, area, sizeof(tbs_dbid_t), uint32_t(*count)));
                char **names = pnames ? static_cast<char **>(ob__array_grow(
                                            *pnames, area, sizeof(char *), uint32_t(*count)))
                                      : nullptr;
                if (grown) *pools = grown;
                if (names) *pnames = names;
                if (!grown || (pnames && !names)) st = 1062;
                if (!st) {
                    (*pools)[*count] = batch[i];
                    if (pnames && !((*pnames)[*count] = stg_area_strdup(area, pname))) st = 1062;
                }
                if (!st) ++*count;
            }
            if (st) {
                ob_cursor_close(vobh, &cursor);
                return st;
            }
        }
    } while (cursor);
    return 0;
}
