#include "lib/vob/model/branch.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "include/tbs_status.h"
#include "include/tbs_uuid.h"
#include "lib/db/api/db1.h"
#include "lib/db/api/db2_ver.h"
#include "lib/db/api/db3_label.h"
#include "lib/db/api/db4.h"
#include "lib/ks/strutl.h"
#include "lib/vob/access/acc_elem.h"
#include "lib/vob/handle/map_getters.h"
#include "lib/vob/handle/map_modes.h"
#include "lib/vob/handle/map_msgs.h"
#include "lib/vob/handle/map_props.h"
#include "lib/vob/handle/map_session.h"
#include "lib/vob/handle/ob_vob.h"
#include "lib/vob/model/obj_hlinks.h"
#include "lib/vob/model/ver_ckout.h"
#include "lib/vob/names/vob_hook.h"

namespace {

constexpr const char *kMod = "vob/branch";
constexpr vob_mtype_t kBranchKind[] = {11};
constexpr vob_mtype_t kBrtypeKind[] = {14};
constexpr vob_mtype_t kLbtypeKind[] = {20};

#define FAIL(dbh, fn, r, st) ob__failure(vobh, dbh, kMod, fn, __FILE__, __LINE__, r, st)

tbs_status_t check(vobinfo_t *vobh, const char *fn, tbs_dbid_t d, const vob_mtype_t *kind, int line) {
    return ob__debug_kind_check(vobh, kMod, fn, d, kind, 1, __FILE__, line);
}

void buf_small(const char *module, int line) {
    tbs_log_int_error(module, _tbs_cmsg_tbs_msg_table_adr(), 45, __FILE__, line, nullptr);
}

// The pathname of branch appended to buf (length *len), parents first.
tbs_status_t append_pname(vobinfo_t *vobh, db_handle_t *h, tbs_dbid_t branch, size_t size,
                          char *buf, size_t *len, int depth) {
    if (depth > 10000) {
        tbs_log_int_error(kMod, _tbs_cmsg_tbs_msg_table_adr(), MAP_B_UNEXPECTED, __FILE__, __LINE__, nullptr);
        return TBS_ST_ERROR;
    }
    tbs_dbid_t pred = 0;
    db_status_t r = vob_call("db_branch_get_pred_ver", [&] { return db_branch_get_pred_ver(h, branch, &pred); });
    if (r) return map_db_report_error(vobh, r);
    if (pred) {
        tbs_dbid_t parent = 0;
        if (tbs_status_t st = map_ver_get_branch(vobh, pred, &parent)) return st;
        if (tbs_status_t st = append_pname(vobh, h, parent, size, buf, len, depth + 1)) return st;
    }
    tbs_dbid_t type = 0;
    char name[256];
    if (tbs_status_t st = map_obj_get_type(vobh, branch, &type)) return st;
    if (tbs_status_t st = map_obj_get_name(vobh, type, sizeof name, name)) return st;
    size_t nl = std::strlen(name);
    if (nl == 0) return 0;
    if (*len + nl + 2 > size) {
        buf_small(kMod, __LINE__);
        return TBS_ST_ERROR;
    }
    buf[(*len)++] = '\\';
    std::memcpy(buf + *len, name, nl + 1);
    *len += nl;
    return 0;
}

template <class Body>
tbs_status_t plain(vobinfo_t *vobh, const char *fn, tbs_dbid_t branch, tbs_dbid_t *out, Body body) {
    ob__entry_trace(kMod, fn);
    if (!out) return ob__null_argument(fn, __FILE__, __LINE__);
    ob_read_tx tx(vobh);
    tbs_status_t st = tx.start();
    if (!st) st = check(vobh, fn, branch, kBranchKind, __LINE__);
    db_status_t r = 0;
    tbs_dbid_t v = 0;
    if (!st) st = body(tx.dbh, &v, &r);
    if (st || r) {
        *out = 0;
        return FAIL(&tx.dbh, fn, r, st);
    }
    if ((st = tx.end())) {
        *out = 0;
        return FAIL(&tx.dbh, fn, 0, st);
    }
    *out = v;
    return 0;
}

}  // namespace

tbs_status_t branch_get_pname(vobinfo_t *vobh, tbs_dbid_t branch, size_t size, char *buf) {
    const char *fn = "branch_get_pname";
    ob__entry_trace(kMod, fn);
    if (!buf && size) return ob__null_argument(fn, __FILE__, __LINE__);
    ob_read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return FAIL(&tx.dbh, fn, 0, st);
    if (tbs_status_t st = check(vobh, fn, branch, kBranchKind, __LINE__)) return FAIL(&tx.dbh, fn, 0, st);
    if (size == 0) buf_small("vob", __LINE__);
    else buf[0] = '\0';
    size_t len = 0;
    if (tbs_status_t st = append_pname(vobh, tx.dbh, branch, size, buf, &len, 0))
        return FAIL(&tx.dbh, fn, 0, st);
    if (tbs_status_t st = tx.end()) return FAIL(&tx.dbh, fn, 0, st);
    return 0;
}

tbs_status_t branch_pname_next_brname(const char *pathname, int *pos, size_t size, char *buf) {
    if (!pos || !buf || size == 0) return ob__null_argument("branch_pname_next_brname", __FILE__, __LINE__);
    buf[0] = '\0';
    if (!pathname || *pos < 0) return 0;
    size_t len = std::strlen(pathname);
    size_t p = static_cast<size_t>(*pos);
    if (p >= len) return 0;
    while (p < len && (pathname[p] == '\\' || pathname[p] == '/')) ++p;
    const char *end = nullptr;
    if (strutl_ccpy_buf(buf, pathname + p, size, "/\\", &end)) {
        buf_small("vob", __LINE__);
        return 1084;
    }
    *pos = static_cast<int>(end ? end - pathname : len);
    return 0;
}

tbs_status_t branch_get_elem(vobinfo_t *vobh, tbs_dbid_t branch, tbs_dbid_t *elem) {
    return plain(vobh, "branch_get_elem", branch, elem, [&](db_handle_t *h, tbs_dbid_t *v, db_status_t *r) {
        *r = vob_call("db_branch_get_elem", [&] { return db_branch_get_elem(h, branch, v); });
        return tbs_status_t{0};
    });
}

tbs_status_t branch_get_pred_ver(vobinfo_t *vobh, tbs_dbid_t branch, tbs_dbid_t *version) {
    return plain(vobh, "branch_get_pred_ver", branch, version, [&](db_handle_t *h, tbs_dbid_t *v, db_status_t *r) {
        *r = vob_call("db_branch_get_pred_ver", [&] { return db_branch_get_pred_ver(h, branch, v); });
        return tbs_status_t{0};
    });
}

tbs_status_t branch_get_parent_branch(vobinfo_t *vobh, tbs_dbid_t branch, tbs_dbid_t *parent) {
    return plain(vobh, "branch_get_parent_branch", branch, parent,
                 [&](db_handle_t *h, tbs_dbid_t *v, db_status_t *r) -> tbs_status_t {
                     tbs_dbid_t pred = 0;
                     *r = vob_call("db_branch_get_pred_ver", [&] { return db_branch_get_pred_ver(h, branch, &pred); });
                     if (*r || !pred) return 0;
                     return map_ver_get_branch(vobh, pred, v);
                 });
}

tbs_status_t branch_get_sub_branch(vobinfo_t *vobh, tbs_dbid_t branch, tbs_dbid_t brtype,
                                   tbs_dbid_t *sub) {
    const char *fn = "branch_get_sub_branch";
    bool none = false;
    tbs_status_t st = plain(vobh, fn, branch, sub, [&](db_handle_t *h, tbs_dbid_t *v, db_status_t *r) {
        if (tbs_status_t s = check(vobh, fn, brtype, kBrtypeKind, __LINE__)) return s;
        *r = vob_call("db_branch_lookup_sub_branch", [&] { return db_branch_lookup_sub_branch(h, branch, brtype, v); });
        if (*r == 2) {
            *r = 0;
            *v = 0;
            none = true;
        }
        return tbs_status_t{0};
    });
    return st ? st : none ? TBS_ST_NOT_FOUND : 0;
}

tbs_status_t branch_get_ver(vobinfo_t *vobh, tbs_dbid_t branch, vob_ver_num_t number,
                            tbs_dbid_t *version) {
    bool none = false;
    tbs_status_t st = plain(vobh, "branch_get_ver", branch, version, [&](db_handle_t *h, tbs_dbid_t *v, db_status_t *r) {
        *r = vob_call("db_branch_get_ver", [&] { return db_branch_get_ver(h, branch, static_cast<int32_t>(number), v); });
        if (*r == 2) {
            *r = 0;
            *v = 0;
            none = true;
        }
        return tbs_status_t{0};
    });
    return st ? st : none ? TBS_ST_NOT_FOUND : 0;
}

tbs_status_t branch_get_next_ver_num(vobinfo_t *vobh, tbs_dbid_t branch, vob_ver_num_t *number) {
    const char *fn = "branch_get_next_ver_num";
    ob__entry_trace(kMod, fn);
    if (!number) return ob__null_argument(fn, __FILE__, __LINE__);
    *number = 0;
    ob_read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return FAIL(&tx.dbh, fn, 0, st);
    if (tbs_status_t st = check(vobh, fn, branch, kBranchKind, __LINE__)) return FAIL(&tx.dbh, fn, 0, st);
    uint32_t n = 0;
    db_status_t r = vob_call("db_branch_get_next_ver_num", [&] { return db_branch_get_next_ver_num(tx.dbh, branch, &n); });
    if (r) return FAIL(&tx.dbh, fn, r, 0);
    if (tbs_status_t st = tx.end()) return FAIL(&tx.dbh, fn, 0, st);
    *number = n;
    return 0;
}

tbs_status_t branch_get_time_latest_ver(vobinfo_t *vobh, tbs_dbid_t branch, time_t limit,
                                        tbs_dbid_t *version, int *newer) {
    const char *fn = "branch_get_time_latest_ver";
    ob__entry_trace(kMod, fn);
    if (!version || !newer) return ob__null_argument(fn, __FILE__, __LINE__);
    *newer = 0;
    ob_read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return FAIL(&tx.dbh, fn, 0, st);
    if (tbs_status_t st = check(vobh, fn, branch, kBranchKind, __LINE__)) return FAIL(&tx.dbh, fn, 0, st);
    tbs_timeval_t tl{static_cast<int32_t>(static_cast<uint32_t>(limit)), 0};
    tbs_dbid_t v = 0;
    int32_t unchanged = 1;
    db_status_t r = vob_call("db_branch_get_latest_ver",
                             [&] { return db_branch_get_latest_ver(tx.dbh, branch, &tl, &v, &unchanged); });
    if (r != 0 && r != 2) return FAIL(&tx.dbh, fn, r, 0);
    if (tbs_status_t st = tx.end()) return FAIL(&tx.dbh, fn, 0, st);
    if (r == 2 || v == 0) {
        *version = 0;
        *newer = 1;
        return TBS_ST_NOT_FOUND;
    }
    *version = v;
    *newer = unchanged ? 0 : 1;
    return 0;
}

tbs_status_t branch_get_latest_ver(vobinfo_t *vobh, tbs_dbid_t branch, tbs_dbid_t *version) {
    int newer = 0;
    return branch_get_time_latest_ver(vobh, branch, 0, version, &newer);
}

tbs_status_t branch_get_time_label_ver(vobinfo_t *vobh, tbs_dbid_t branch, tbs_dbid_t lbtype,
                                       time_t limit, tbs_dbid_t *version, int *newer) {
    const char *fn = "branch_get_time_label_ver";
    ob__entry_trace(kMod, fn);
    if (!version || !newer) return ob__null_argument(fn, __FILE__, __LINE__);
    *newer = 0;
    ob_read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return FAIL(&tx.dbh, fn, 0, st);
    if (tbs_status_t st = check(vobh, fn, branch, kBranchKind, __LINE__)) return FAIL(&tx.dbh, fn, 0, st);
    if (tbs_status_t st = check(vobh, fn, lbtype, kLbtypeKind, __LINE__)) return FAIL(&tx.dbh, fn, 0, st);
    vob_wkobj_t wk = 0;
    uint32_t flags = 0;
    if (tbs_status_t st = map_obj_get_flags(vobh, lbtype, &flags)) return FAIL(&tx.dbh, fn, 0, st);
    if (flags & 0x1)
        if (tbs_status_t st = map_find_wk_obj(vobh, lbtype, 20, &wk)) return FAIL(&tx.dbh, fn, 0, st);
    tbs_status_t result = 0;
    if (wk == 9) {
        result = branch_get_time_latest_ver(vobh, branch, limit, version, newer);
        if (result && result != TBS_ST_NOT_FOUND) return FAIL(&tx.dbh, fn, 0, result);
    } else {
        tbs_dbid_t v = 0;
        int32_t more = 0;
        db_status_t r = vob_call("db_label_lookup", [&] { return db_label_lookup(tx.dbh, lbtype, branch, 1, &v, &more); });
        if (r != 0 && r != 2) return FAIL(&tx.dbh, fn, r, 0);
        *version = r == 2 ? 0 : v;
        if (r == 2) result = TBS_ST_NOT_FOUND;
    }
    if (tbs_status_t st = tx.end()) return FAIL(&tx.dbh, fn, 0, st);
    return result;
}

tbs_status_t branch_get_label_ver(vobinfo_t *vobh, tbs_dbid_t branch, tbs_dbid_t lbtype,
                                  tbs_dbid_t *version) {
    int newer = 0;
    return branch_get_time_label_ver(vobh, branch, lbtype, 0, version, &newer);
}

tbs_status_t branch_get_ckout(vobinfo_t *vobh, tbs_dbid_t branch, const char *view_tag,
                              const char *view_host, const char *view_path,
                              const tbs_uuid_t *view_uuid, int quiet, tbs_dbid_t *ckout,
                              vob_ckout_info_t *info) {
    const char *fn = "branch_get_ckout";
    ob__entry_trace(kMod, fn);
    if (!view_uuid) return ob__null_argument(fn, __FILE__, __LINE__);
    ob_read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return FAIL(&tx.dbh, fn, 0, st);
    if (tbs_status_t st = check(vobh, fn, branch, kBranchKind, __LINE__)) return FAIL(&tx.dbh, fn, 0, st);
    tbs_dbid_t co = 0;
    db_status_t r = 0;
    if (info) {
        vob_ckout_info_t rec{};
        tbs_dbid_t co2 = 0, view = 0;
        int32_t reserved = 0, flags = 0;
        r = vob_call("db_ckout_get_view_info", [&] {
            return db_ckout_get_view_info(tx.dbh, branch, view_uuid, &co, &co2, &rec.dbid, &view, &reserved,
                                          &flags, &rec.dbid3, &rec.word, sizeof rec.name, rec.name,
                                          sizeof rec.pname, rec.pname);
        });
        if (r != 0 && r != 2) return FAIL(&tx.dbh, fn, r, 0);
        if (r == 2) co = 0;
        rec.flag = reserved;
        rec.dbid2 = co;
        rec.uuid = *view_uuid;
        if (co)
            if (tbs_status_t st = map_get_master(vobh, co, &rec.dbid4)) return FAIL(&tx.dbh, fn, 0, st);
        *info = rec;
    } else {
        tbs_dbid_t view = 0;
        r = vob_call("db_view_find", [&] { return db_view_find(tx.dbh, view_uuid, &view); });
        if (r != 0 && r != 2) return FAIL(&tx.dbh, fn, r, 0);
        if (r == 0) {
            r = vob_call("db_ckout_find", [&] { return db_ckout_find(tx.dbh, branch, view, &co); });
            if (r != 0 && r != 2) return FAIL(&tx.dbh, fn, r, 0);
            if (r == 2) co = 0;
        }
    }
    if (co) {
        if (ckout) *ckout = co;
        if (tbs_status_t st = tx.end()) return FAIL(&tx.dbh, fn, 0, st);
        return 0;
    }
    if (!quiet) {
        char pname[1024];
        if (branch_get_pname(vobh, branch, sizeof pname, pname)) std::strcpy(pname, "?");
        std::string id;
        if (view_tag && *view_tag) id = view_tag;
        else if (view_host && *view_host && view_path) id = std::string(view_host) + ":" + view_path;
        else {
            char u[TBS_UUID_STR_SIZE];
            id = tbs_uuid_to_str(view_uuid, u) ? u : "?";
        }
        imsg_print_shared(IMSG_TYPE_ERROR, kMod, "Branch \"%s\" of element is not checked out to view \"%s\".\n",
                          -1, pname, id.c_str());
    }
    if (tbs_status_t st = tx.end()) return FAIL(&tx.dbh, fn, 0, st);
    return quiet ? TBS_ST_NOT_FOUND : TBS_ST_ERROR;
}

tbs_status_t branch_get_ckout_ver(vobinfo_t *vobh, tbs_dbid_t branch, const tbs_uuid_t *view_uuid,
                                  tbs_dbid_t *version) {
    if (!version) return ob__null_argument("branch_get_ckout_ver", __FILE__, __LINE__);
    vob_ckout_info_t info{};
    if (tbs_status_t st = branch_get_ckout(vobh, branch, nullptr, nullptr, nullptr, view_uuid, 1, nullptr, &info))
        return st;
    *version = info.dbid2;
    return 0;
}

tbs_status_t branch_ok_to_uncheckout(vobinfo_t *vobh, tbs_dbid_t branch,
                                     const tbs_uuid_t *view_uuid, const char *view_tag,
                                     int, vob_ckout_info_t *info) {
    const char *fn = "branch_ok_to_uncheckout";
    ob__entry_trace(kMod, fn);
    if (!info) return ob__null_argument(fn, __FILE__, __LINE__);
    ob_read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return FAIL(&tx.dbh, fn, 0, st);
    tbs_status_t st = branch_get_ckout(vobh, branch, view_tag, nullptr, nullptr, view_uuid, 0, nullptr, info);
    if (!st) st = acc_check_uncheckout(vobh, info->dbid2);
    if (tbs_status_t est = tx.end()) return FAIL(&tx.dbh, fn, 0, est);
    return st;
}

tbs_status_t branch_next_sub_branches(vobinfo_t *vobh, tbs_dbid_t branch, ob_cursor_t **cursor,
                                      int max, tbs_dbid_t *branches, int *n) {
    const char *fn = "branch_next_sub_branches";
    if (tbs_status_t st = check(vobh, fn, branch, kBranchKind, __LINE__)) return st;
    return ob__next_batch(vobh, kMod, fn, __FILE__, __LINE__, cursor, n,
                          [&](db_handle_t *h, int32_t *it, int32_t *got) {
                              return vob_call("db_branch_next_sub_branches", [&] {
                                  return db_branch_next_sub_branches(h, branch, it, max, branches, got);
                              });
                          });
}

tbs_status_t branch_next_vers(vobinfo_t *vobh, tbs_dbid_t branch, ob_cursor_t **cursor, int max,
                              tbs_dbid_t *versions, int *n) {
    const char *fn = "branch_next_vers";
    if (tbs_status_t st = check(vobh, fn, branch, kBranchKind, __LINE__)) return st;
    return ob__next_batch(vobh, kMod, fn, __FILE__, __LINE__, cursor, n,
                          [&](db_handle_t *h, int32_t *it, int32_t *got) {
                              return vob_call("db_branch_next_vers", [&] {
                                  return db_branch_next_vers(h, branch, it, max, versions, got);
                              });
                          });
}

tbs_status_t branch_check_modmaster(vobinfo_t *vobh, tbs_dbid_t branch, int *forbidden) {
    const char *fn = "branch_check_modmaster";
    ob__entry_trace(kMod, fn);
    if (!forbidden) return ob__null_argument(fn, __FILE__, __LINE__);
    *forbidden = 0;
    ob_read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return FAIL(&tx.dbh, fn, 0, st);
    tbs_status_t st = ob__modmaster_walk(
        vobh,
        [&](ob_cursor_t **c, int max, tbs_dbid_t *vers, int *n) {
            return branch_next_vers(vobh, branch, c, max, vers, n);
        },
        [&](tbs_dbid_t ver) { return ver_check_modmaster(vobh, ver, forbidden); }, forbidden);
    if (st) return FAIL(&tx.dbh, fn, 0, st);
    if ((st = tx.end())) return FAIL(&tx.dbh, fn, 0, st);
    return 0;
}

tbs_status_t branch_get_elems_crdes(vobinfo_t *vobh, int crde, int n, const tbs_dbid_t *branches,
                                    tbs_dbid_t *elems, tbs_dbid_t *crdes) {
    const char *fn = "branch_get_elems_crdes";
    ob__entry_trace(kMod, fn);
    if (n < 0 || (n > 0 && (!branches || !elems || (crde && !crdes)))) return ob__null_argument(fn, __FILE__, __LINE__);
    const int cap = crde ? 50 : 100;
    for (int done = 0; done < n;) {
        int size = std::min(n - done, cap);
        ob_read_tx tx(vobh);
        if (tbs_status_t st = tx.start()) return FAIL(&tx.dbh, fn, 0, st);
        for (int i = done; i < done + size; ++i)
            if (tbs_status_t st = check(vobh, fn, branches[i], kBranchKind, __LINE__)) return FAIL(&tx.dbh, fn, 0, st);
        int32_t handled = 0;
        tbs_dbid_t scratch[100];  // the database fills crdes either way
        db_status_t r = vob_call("db_branch_get_elems_crdes", [&] {
            return db_branch_get_elems_crdes(tx.dbh, crde, branches + done, size, elems + done,
                                             crde ? crdes + done : scratch, &handled);
        });
        if (r) return FAIL(&tx.dbh, fn, r, 0);
        if (tbs_status_t st = tx.end()) return FAIL(&tx.dbh, fn, 0, st);
        if (handled <= 0) {
            tbs_log_int_error(kMod, _tbs_cmsg_tbs_msg_table_adr(), MAP_B_UNEXPECTED, __FILE__, __LINE__, nullptr);
            return TBS_ST_ERROR;
        }
        done += std::min(handled, size);
    }
    if (!crde || n == 0 || crdes[0] != 0) return 0;
    tbs_dbid_t root = 0, hltype = 0;
    if (tbs_status_t st = map_get_wk_obj(vobh, 2, &root)) return st;
    if (tbs_status_t st = map_get_wk_obj(vobh, 66, &hltype)) return st;
    int has = 0;
    if (tbs_status_t st = obj_has_hlink(vobh, root, hltype, 0, &has)) return st;
    if (has)
        for (int i = 0; i < n; ++i) crdes[i] = root;
    return 0;
}
