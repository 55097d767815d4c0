// Version checkouts (trace name "vob/ver"): whether a version is checked
// out, its checkout record and the checkout's master.  Record fields:
// flag reserved, dbid the checkout, uuid/name/pname the view's uuid, host
// and path, dbid2 the branch, dbid3 and word the version and number it was
// checked out from, dbid4 the checkout's own master (0 for an ordinary
// checkout).  Labels and sub-branches come in cursors, one database call
// a batch; the label test reads batches of 16 and stops at its match.  The
// rest of the module are stubs (stubs.tab) until built.
#include "lib/vob/ver_ckout.h"

#include "lib/db/db1.h"
#include "lib/db/db2_ver.h"
#include "lib/db/db3_label.h"
#include "lib/vob/map_props.h"
#include "lib/vob/obj_master.h"
#include "lib/vob/vob_hook.h"

namespace {

constexpr const char *kMod = "vob/ver";
constexpr vob_mtype_t kVersionKinds[] = {3, 6, 8};
#define FAIL(dbh, fn, r, st) ob__failure(vobh, dbh, kMod, fn, __FILE__, __LINE__, r, st)

// db_ver_get_ckout of version: 0 checked out (*ckout), 2 not.
db_status_t get_ckout(db_handle_t *dbh, tbs_dbid_t version, tbs_dbid_t *ckout) {
    return vob_call("db_ver_get_ckout", [&] { return db_ver_get_ckout(dbh, version, ckout); });
}

}  // namespace

tbs_status_t ver_is_checked_out(vobinfo_t *vobh, tbs_dbid_t version, int *checked_out) {
    const char *fn = "ver_is_checked_out";
    ob__entry_trace(kMod, fn);
    if (!vobh || !version || !checked_out) return ob__null_argument(fn, __FILE__, __LINE__);
    *checked_out = 0;
    ob_read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return FAIL(&tx.dbh, fn, 0, st);
    tbs_dbid_t ck = 0;
    db_status_t r = get_ckout(tx.dbh, version, &ck);
    if (r != 0 && r != 2) return FAIL(&tx.dbh, fn, r, 0);
    if (tbs_status_t st = tx.end()) return FAIL(&tx.dbh, fn, 0, st);
    *checked_out = r == 0;
    return 0;
}

tbs_status_t ver_get_ckout_info(vobinfo_t *vobh, tbs_dbid_t version, vob_ckout_info_t *info) {
    const char *fn = "ver_get_ckout_info";
    ob__entry_trace(kMod, fn);
    if (!vobh || !version || !info) return ob__null_argument(fn, __FILE__, __LINE__);
    ob_read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return FAIL(&tx.dbh, fn, 0, st);
    tbs_dbid_t ck = 0;
    db_status_t r = get_ckout(tx.dbh, version, &ck);
    if (r == 2) {
        if (tbs_status_t st = tx.end()) return FAIL(&tx.dbh, fn, 0, st);
        return TBS_ST_NOT_FOUND;
    }
    if (r) return FAIL(&tx.dbh, fn, r, 0);
    if (tbs_status_t st = ver_ckout_get_info(vobh, ck, info)) return FAIL(&tx.dbh, fn, 0, st);
    if (tbs_status_t st = tx.end()) return FAIL(&tx.dbh, fn, 0, st);
    return 0;
}

tbs_status_t ver_ckout_get_info(vobinfo_t *vobh, tbs_dbid_t ckout, vob_ckout_info_t *info) {
    const char *fn = "ver_ckout_get_info";
    ob__entry_trace(kMod, fn);
    if (!vobh || !ckout || !info) return ob__null_argument(fn, __FILE__, __LINE__);
    ob_read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return FAIL(&tx.dbh, fn, 0, st);
    vob_ckout_info_t c{};
    tbs_dbid_t view = 0;
    int32_t reserved = 0, flags = 0;
    vob_ver_num_t num{};
    db_status_t r = vob_call("db_ckout_get_info", [&] {
        return db_ckout_get_info(tx.dbh, ckout, &c.dbid, &c.dbid2, &view, &reserved, &flags, &c.dbid3,
                                 &num, &c.dbid4, &c.uuid, sizeof c.name, c.name, sizeof c.pname,
                                 c.pname);
    });
    if (r) return FAIL(&tx.dbh, fn, r, 0);
    c.flag = reserved ? 1 : 0;
    c.word = static_cast<uint32_t>(num);
    if (tbs_status_t st = tx.end()) return FAIL(&tx.dbh, fn, 0, st);
    *info = c;
    return 0;
}

tbs_status_t ver_ckout_get_master(vobinfo_t *vobh, const vob_ckout_info_t *info,
                                  tbs_dbid_t *replica) {
    if (!vobh || !info || !replica) return ob__null_argument("ver_ckout_get_master", __FILE__, __LINE__);
    int level = 0;
    if (tbs_status_t st = map_get_feature_level(vobh, &level)) return st;
    if (level >= 2 && info->dbid4) {
        *replica = info->dbid4;
        return 0;
    }
    return obj_get_master(vobh, info->dbid2, 0, replica);
}

namespace {

tbs_status_t check_version(vobinfo_t *vobh, const char *fn, tbs_dbid_t version) {
    return ob__debug_kind_check(vobh, kMod, fn, version, kVersionKinds, 3, __FILE__, __LINE__);
}

}  // namespace

tbs_status_t ver_next_sub_branches(vobinfo_t *vobh, tbs_dbid_t version, ob_cursor_t **cursor,
                                   int max, tbs_dbid_t *branches, int *n) {
    const char *fn = "ver_next_sub_branches";
    if (!vobh || !version || max <= 0 || !branches) return ob__null_argument(fn, __FILE__, __LINE__);
    if (tbs_status_t st = check_version(vobh, fn, version)) return st;
    return ob__next_batch(vobh, kMod, fn, __FILE__, __LINE__, cursor, n,
                          [&](db_handle_t *dbh, int32_t *db_cursor, int32_t *got) {
                              return vob_call("db_ver_next_sub_branches", [&] {
                                  return db_ver_next_sub_branches(dbh, version, db_cursor, max, branches, got);
                              });
                          });
}

tbs_status_t ver_next_labels(vobinfo_t *vobh, tbs_dbid_t version, ob_cursor_t **cursor, int max,
                             tbs_dbid_t *lbtypes, int *n) {
    const char *fn = "ver_next_labels";
    if (!vobh || !version || max <= 0 || !lbtypes) return ob__null_argument(fn, __FILE__, __LINE__);
    if (tbs_status_t st = check_version(vobh, fn, version)) return st;
    return ob__next_batch(vobh, kMod, fn, __FILE__, __LINE__, cursor, n,
                          [&](db_handle_t *dbh, int32_t *db_cursor, int32_t *got) {
                              return vob_call("db_ver_next_labels", [&] {
                                  return db_ver_next_labels(dbh, version, db_cursor, max, lbtypes, got);
                              });
                          });
}

tbs_status_t ver_has_label(vobinfo_t *vobh, tbs_dbid_t version, tbs_dbid_t lbtype, int *has) {
    const char *fn = "ver_has_label";
    ob__entry_trace(kMod, fn);
    if (!vobh || !version || !has) return ob__null_argument(fn, __FILE__, __LINE__);
    *has = 0;
    ob_read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return FAIL(&tx.dbh, fn, 0, st);
    ob_cursor_t *cursor = nullptr;
    tbs_dbid_t batch[16];
    int found = 0;
    do {
        int n = 0;
        if (tbs_status_t st = ver_next_labels(vobh, version, &cursor, 16, batch, &n)) {
            ob_cursor_close(vobh, &cursor);
            return FAIL(&tx.dbh, fn, 0, st);
        }
        for (int i = 0; i < n && !found; ++i) found = batch[i] == lbtype;
    } while (cursor && !found);
    if (tbs_status_t st = ob_cursor_close(vobh, &cursor)) return FAIL(&tx.dbh, fn, 0, st);
    if (tbs_status_t st = tx.end()) return FAIL(&tx.dbh, fn, 0, st);
    *has = found;
    return 0;
}
