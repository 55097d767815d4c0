#include "lib/vob/query/brpath.h"

#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

#include "lib/db/api/db1.h"
#include "lib/db/api/db_frame.h"
#include "lib/ks/imsg.h"
#include "lib/ks/strutl.h"
#include "lib/vob/model/branch.h"
#include "lib/vob/model/elem.h"
#include "lib/vob/handle/map_getters.h"
#include "lib/vob/handle/map_msgs.h"
#include "lib/vob/query/query_eval.h"
#include "lib/vob/query/query_parse.h"
#include "lib/vob/model/type.h"
#include "lib/vob/model/vermap.h"
#include "lib/vob/names/vob_hook.h"
#include "lib/vob/names/vob_msg_tables.h"

namespace {

constexpr const char *kMod = "vob/elem";
constexpr vob_mtype_t kElemKinds[] = {5, 2};
constexpr size_t kBuf = 1024;
constexpr int kTooSmall = 45;  // basic types: "String buffer too small."

enum { M_BAD_IDSTR = 4, M_AMBIGUOUS_IDSTR = 5, M_AMBIGUOUS_PNAME = 8, M_MALFORMED = 29 };

#define FAIL(dbh, fn, r, st) ob__failure(vobh, dbh, kMod, fn, __FILE__, __LINE__, r, st)

void print(int index, ...) {
    va_list ap;
    va_start(ap, index);
    imsg_print_sharedv(IMSG_TYPE_ERROR, kMod, _elem_vob_msg_table_adr(), index, ap);
    va_end(ap);
}

tbs_status_t too_small(int line) {
    tbs_log_int_error("vob", _tbs_cmsg_tbs_msg_table_adr(), kTooSmall, __FILE__, line, nullptr);
    return 1084;
}

bool is_sep(char c) { return c == '\\' || c == '/'; }

// The branch names of a pathname.
tbs_status_t names_of(const char *pname, std::vector<std::string> *out) {
    int pos = 0;
    char buf[kBuf];
    for (;;) {
        if (tbs_status_t st = branch_pname_next_brname(pname, &pos, sizeof buf, buf)) return st;
        if (!buf[0]) return 0;
        out->push_back(buf);
    }
}

// The ordinary pathname from the main branch down.
tbs_status_t plain_branch(vobinfo_t *vobh, db_handle_t *h, tbs_dbid_t elem, const char *pname,
                          tbs_dbid_t *branch, db_status_t *r) {
    std::vector<std::string> names;
    if (tbs_status_t st = names_of(pname, &names)) return st;
    tbs_dbid_t cur = 0;
    for (size_t i = 0; i < names.size(); ++i) {
        tbs_dbid_t type = 0;
        if (tbs_status_t st = map_obj_resolve_name(vobh, 14, names[i].c_str(), &type)) return st;
        if (i == 0) {
            tbs_dbid_t main = 0, main_type = 0;
            if (tbs_status_t st = elem_get_main_branch(vobh, elem, &main)) return st;
            if (tbs_status_t st = map_obj_get_type(vobh, main, &main_type)) return st;
            if (main_type != type) return TBS_ST_NOT_FOUND;
            cur = main;
            continue;
        }
        tbs_dbid_t sub = 0;
        db_status_t d = vob_call("db_branch_lookup_sub_branch", [&] {
            return db_branch_lookup_sub_branch(h, cur, type, &sub);
        });
        if (d == 2) return TBS_ST_NOT_FOUND;
        if (d) {
            *r = d;
            return 0;
        }
        cur = sub;
    }
    *branch = cur;
    return 0;
}

// Whether the names begin with prefix and end with suffix (non-overlapping).
bool matches(const std::vector<std::string> &names, const std::vector<std::string> &prefix,
             const std::vector<std::string> &suffix) {
    if (names.size() < prefix.size() + suffix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (names[i] != prefix[i]) return false;
    size_t off = names.size() - suffix.size();
    for (size_t i = 0; i < suffix.size(); ++i)
        if (names[off + i] != suffix[i]) return false;
    return true;
}

tbs_status_t extended_branch(vobinfo_t *vobh, db_handle_t *h, tbs_dbid_t elem, const char *caller,
                             const std::string &prefix, const std::string &suffix,
                             tbs_dbid_t *branch, db_status_t *r) {
    std::vector<std::string> pre, suf;
    if (tbs_status_t st = names_of(prefix.c_str(), &pre)) return st;
    if (tbs_status_t st = names_of(suffix.c_str(), &suf)) return st;
    if (suf.empty()) return TBS_ST_NOT_FOUND;
    tbs_dbid_t type = 0;
    if (tbs_status_t st = map_obj_resolve_name(vobh, 14, suf.back().c_str(), &type)) return st;
    int32_t iter = 0;
    tbs_dbid_t found = 0;
    tbs_status_t st = 0;
    do {
        tbs_dbid_t ids[20];
        int32_t got = 0;
        db_status_t d = vob_call("db_branch_next_named_branches", [&] {
            return db_branch_next_named_branches(h, elem, type, &iter, 20, ids, &got);
        });
        if (d) {
            *r = d;
            break;
        }
        for (int32_t i = 0; i < got && !st; ++i) {
            char pname[kBuf];
            std::vector<std::string> names;
            st = branch_get_pname(vobh, ids[i], sizeof pname, pname);
            if (!st) st = names_of(pname, &names);
            if (st || !matches(names, pre, suf)) continue;
            if (found) {
                print(M_AMBIGUOUS_PNAME, caller);
                st = TBS_ST_ERROR;
            }
            found = ids[i];
        }
    } while (!st && iter);
    if (iter) db_cursor_close(h, &iter);
    if (st || *r) return st;
    if (!found) return TBS_ST_NOT_FOUND;
    *branch = found;
    return 0;
}

// The two parts of a version id: at the braced query, else at the last
// separator.
tbs_status_t split_idstr(const char *idstr, char *path, char *sel) {
    size_t len = std::strlen(idstr);
    if (len && idstr[len - 1] == '}') return query_strip_query(idstr, kBuf, path, kBuf, sel);
    size_t cut = len;
    while (cut > 0 && !is_sep(idstr[cut - 1])) --cut;
    if (cut == 0) {
        path[0] = '\0';
    } else {
        size_t plen = cut - 1 == 0 ? 1 : cut - 1;  // a leading separator alone stays
        if (plen >= kBuf) return too_small(__LINE__);
        std::memcpy(path, idstr, plen);
        path[plen] = '\0';
    }
    if (len - cut >= kBuf) return too_small(__LINE__);
    std::memcpy(sel, idstr + cut, len - cut + 1);
    return 0;
}

}  // namespace

tbs_status_t elem_get_branch(vobinfo_t *vobh, tbs_dbid_t elem, const char *pname, tbs_dbid_t *branch) {
    const char *fn = "elem_get_branch";
    ob__entry_trace(kMod, fn);
    if (!branch || !pname) return ob__null_argument(fn, __FILE__, __LINE__);
    *branch = 0;
    std::string full = is_sep(pname[0]) ? std::string(pname) : "\\" + std::string(pname);
    if (full.size() >= kBuf) {
        print(M_MALFORMED, pname);
        return FAIL(nullptr, fn, 0, TBS_ST_ERROR);
    }
    size_t dots = full.find("...");
    std::string prefix, suffix;
    if (dots != std::string::npos) {
        bool after_sep = dots == 0 || is_sep(full[dots - 1]);
        bool sep_next = dots + 3 < full.size() && is_sep(full[dots + 3]);
        if (full.find("...", dots + 3) != std::string::npos || !after_sep || !sep_next) {
            print(M_MALFORMED, pname);
            return FAIL(nullptr, fn, 0, TBS_ST_ERROR);
        }
        prefix = full.substr(0, dots);
        suffix = full.substr(dots + 3);
    }
    ob_read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return FAIL(&tx.dbh, fn, 0, st);
    if (tbs_status_t st = ob__debug_kind_check(vobh, kMod, fn, elem, kElemKinds, 2, __FILE__, __LINE__))
        return FAIL(&tx.dbh, fn, 0, st);
    tbs_dbid_t found = 0;
    db_status_t r = 0;
    tbs_status_t st = dots == std::string::npos
                          ? plain_branch(vobh, tx.dbh, elem, full.c_str(), &found, &r)
                          : extended_branch(vobh, tx.dbh, elem, pname, prefix, suffix, &found, &r);
    if (st == TBS_ST_NOT_FOUND && !r) {
        if ((st = tx.end())) return FAIL(&tx.dbh, fn, 0, st);
        return TBS_ST_NOT_FOUND;
    }
    if (st || r) return FAIL(&tx.dbh, fn, r, st);
    if ((st = tx.end())) return FAIL(&tx.dbh, fn, 0, st);
    *branch = found;
    return 0;
}

tbs_status_t elem_idstr_time_to_version(vobinfo_t *vobh, tbs_dbid_t elem, const char *idstr,
                                        const time_t *time, tbs_dbid_t *version, int *newer) {
    const char *fn = "elem_idstr_time_to_version";
    ob__entry_trace(kMod, fn);
    if (!version) return ob__null_argument(fn, __FILE__, __LINE__);
    *version = 0;
    if (!idstr || !idstr[0]) {
        tbs_log_int_error("vob", _tbs_cmsg_tbs_msg_table_adr(), MAP_B_BAD_ARGS, __FILE__, __LINE__,
                          nullptr, fn);
        return TBS_ST_ERROR;
    }
    int flag = 0;
    if (newer) *newer = 0;
    ob_read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return FAIL(&tx.dbh, fn, 0, st);
    if (tbs_status_t st = ob__debug_kind_check(vobh, kMod, fn, elem, kElemKinds, 2, __FILE__, __LINE__))
        return FAIL(&tx.dbh, fn, 0, st);
    char path[kBuf], sel[kBuf];
    if (tbs_status_t st = split_idstr(idstr, path, sel)) return FAIL(&tx.dbh, fn, 0, st);
    if (!sel[0]) {
        print(M_BAD_IDSTR, idstr);
        return FAIL(&tx.dbh, fn, 0, TBS_ST_ERROR);
    }
    tbs_dbid_t branch = 0, found = 0;
    tbs_status_t st = 0;
    if (path[0]) st = elem_get_branch(vobh, elem, path, &branch);
    if (!st && sel[0] == '{') {
        query_t *q = nullptr;
        st = query_parse(sel, &q);
        tbs_dbid_t *objs = nullptr;
        int n = 0;
        if (!st) st = query_eval(q, vobh, elem, branch, 4, 1, STG_AREA_HEAP, &objs, &n);
        if (q) query_free(&q);
        if (!st && n == 0) st = TBS_ST_NOT_FOUND;
        if (!st) found = objs[0];
        if (objs) stg_free(objs);
    } else if (!st) {
        unsigned long num = 0;
        if (strutl_strtoul(sel, 10, &num) != 0) {
            tbs_dbid_t lbtype = 0;
            st = type_lookup(vobh, 20, sel, 0, &lbtype);
            time_t limit = time ? *time : 0;
            if (!st && branch) {
                st = branch_get_time_label_ver(vobh, branch, lbtype, limit, &found, &flag);
            } else if (!st) {
                using vermap_sig = tbs_status_t(vobinfo_t *, tbs_dbid_t, tbs_dbid_t, tbs_dbid_t *);
                st = vob_call_double<vermap_sig>(
                    "vermap_lookup_ver", [&] { return vermap_lookup_ver(vobh, lbtype, elem, &found); },
                    vobh, lbtype, elem, &found);
                if (st == TBS_ST_NOT_FOUND) st = elem_get_label_ver(vobh, elem, lbtype, &found);
            }
        } else if (branch) {
            st = branch_get_ver(vobh, branch, static_cast<vob_ver_num_t>(num), &found);
        } else {
            print(M_AMBIGUOUS_IDSTR, idstr);
            st = TBS_ST_ERROR;
        }
    }
    if (st == TBS_ST_NOT_FOUND) {
        if ((st = tx.end())) return FAIL(&tx.dbh, fn, 0, st);
        return TBS_ST_NOT_FOUND;
    }
    if (st) return FAIL(&tx.dbh, fn, 0, st);
    if ((st = tx.end())) return FAIL(&tx.dbh, fn, 0, st);
    *version = found;
    if (newer) *newer = flag;
    return 0;
}

tbs_status_t elem_idstr_to_version(vobinfo_t *vobh, tbs_dbid_t elem, const char *idstr,
                                   tbs_dbid_t *version) {
    return elem_idstr_time_to_version(vobh, elem, idstr, nullptr, version, nullptr);
}
