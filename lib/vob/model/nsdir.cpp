#include "lib/vob/model/nsdir.h"

#include <climits>

#include "lib/db/api/db2_ns.h"
#include "lib/vob/access/acc_acl.h"
#include "lib/vob/handle/map_getters.h"
#include "lib/vob/names/vob_hook.h"
#include "lib/vob/names/vob_msg_tables.h"
#include "lib/vob/model/ver_ckout.h"

namespace {

constexpr const char *kMod = "vob/nsdir";
constexpr vob_mtype_t kDirVersion = 3;
constexpr vob_wkobj_t kLostFound = 17;
#define FAIL(dbh, fn, r, st) ob__failure(vobh, dbh, kMod, fn, __FILE__, __LINE__, r, st)

int32_t bounded(size_t size) { return size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(size); }

tbs_status_t next_entries(vobinfo_t *vobh, const char *fn, tbs_dbid_t dir_version, tbs_dbid_t object,
                          uint32_t offset, char *names, size_t names_size, tbs_dirent_t *entries,
                          int max, int *count, int *end, bool clear_on_failure) {
    ob__entry_trace(kMod, fn);
    if (!vobh || !names || !entries || !count || !end) return ob__null_argument(fn, __FILE__, __LINE__);
    auto fail = [&](db_handle_t **dbh, db_status_t r, tbs_status_t st) {
        if (clear_on_failure) *count = 0;
        return FAIL(dbh, fn, r, st);
    };
    if (tbs_status_t st = ob__debug_kind_check(vobh, kMod, fn, dir_version, &kDirVersion, 1, __FILE__, __LINE__))
        return fail(nullptr, 0, st);
    ob_read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return fail(&tx.dbh, 0, st);
    int32_t used = 0, got = 0, done = 0;
    db_status_t r = vob_call("db_nsdir_ver_next_entries", [&] {
        return db_nsdir_ver_next_entries(tx.dbh, dir_version, object, offset, names, bounded(names_size),
                                         &used, entries, max, &got, &done);
    });
    if (r) return fail(&tx.dbh, r, 0);
    if (tbs_status_t st = tx.end()) return fail(&tx.dbh, 0, st);
    *count = got;
    *end = done;
    return 0;
}

// A permission check inside a read transaction that is ended whatever the
// check answers.
template <class Check>
tbs_status_t checked_in_tx(vobinfo_t *vobh, const char *fn, int *answer, Check check) {
    ob__entry_trace(kMod, fn);
    if (!vobh || !answer) return ob__null_argument(fn, __FILE__, __LINE__);
    ob_read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return FAIL(&tx.dbh, fn, 0, st);
    tbs_status_t result = check();
    if (tbs_status_t st = tx.end()) return FAIL(&tx.dbh, fn, 0, st);
    return result;
}

}  // namespace

tbs_status_t nsdir_lookup_obj(vobinfo_t *vobh, tbs_dbid_t dir_version, const char *name,
                              tbs_dbid_t *object) {
    const char *fn = "nsdir_lookup_obj";
    ob__entry_trace(kMod, fn);
    if (!vobh || !name || !object) return ob__null_argument(fn, __FILE__, __LINE__);
    *object = 0;
    if (tbs_status_t st = ob__debug_kind_check(vobh, kMod, fn, dir_version, &kDirVersion, 1, __FILE__, __LINE__))
        return FAIL(nullptr, fn, 0, st);
    ob_read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return FAIL(&tx.dbh, fn, 0, st);
    tbs_dbid_t found = 0;
    db_status_t r = vob_call("db_nsdir_ver_lookup_entry",
                             [&] { return db_nsdir_ver_lookup_entry(tx.dbh, dir_version, name, &found); });
    if (r != 0 && r != 2) return FAIL(&tx.dbh, fn, r, 0);
    if (tbs_status_t st = tx.end()) return FAIL(&tx.dbh, fn, 0, st);
    if (r == 2) return TBS_ST_NOT_FOUND;
    *object = found;
    return 0;
}

tbs_status_t nsdir_next_entries(vobinfo_t *vobh, tbs_dbid_t dir_version, uint32_t offset,
                                char *names, size_t names_size, tbs_dirent_t *entries, int max,
                                int *count, int *end) {
    return next_entries(vobh, "nsdir_next_entries", dir_version, 0, offset, names, names_size, entries,
                        max, count, end, true);
}

tbs_status_t nsdir_obj_next_entries(vobinfo_t *vobh, tbs_dbid_t dir_version, tbs_dbid_t object,
                                    uint32_t offset, char *names, size_t names_size,
                                    tbs_dirent_t *entries, int max, int *count, int *end) {
    return next_entries(vobh, "nsdir_obj_next_entries", dir_version, object, offset, names, names_size,
                        entries, max, count, end, false);
}

tbs_status_t nsdir_check_writable(vobinfo_t *vobh, tbs_dbid_t dir_version, int query_only,
                                  int *writable) {
    const char *fn = "nsdir_check_writable";
    ob__entry_trace(kMod, fn);
    if (!vobh || !writable) return ob__null_argument(fn, __FILE__, __LINE__);
    *writable = 1;
    ob_read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return FAIL(&tx.dbh, fn, 0, st);
    int checked_out = 0;
    if (tbs_status_t st = ver_is_checked_out(vobh, dir_version, &checked_out)) return FAIL(&tx.dbh, fn, 0, st);
    if (!checked_out) {
        tbs_dbid_t lost_found = 0, elem = 0;
        if (tbs_status_t st = map_get_wk_obj(vobh, kLostFound, &lost_found)) return FAIL(&tx.dbh, fn, 0, st);
        if (tbs_status_t st = map_ver_get_elem(vobh, dir_version, &elem)) return FAIL(&tx.dbh, fn, 0, st);
        if (!(lost_found && elem == lost_found)) {
            *writable = 0;
            if (!query_only) {
                imsg_print_shared(IMSG_TYPE_ERROR, kMod, _nsdir_vob_msg_table_adr(), 2);
                return FAIL(&tx.dbh, fn, 0, TBS_ST_ERROR);
            }
        }
    } else {
        // A checked-out version is as writable as it is readable.
        int granted = 0;
        if (tbs_status_t st = acc_check_obj_readability(vobh, dir_version, 0, query_only, &granted))
            return FAIL(&tx.dbh, fn, 0, st);
        *writable = granted;
        if (!granted && !query_only) return FAIL(&tx.dbh, fn, 0, TBS_ST_ERROR);
    }
    if (tbs_status_t st = tx.end()) return FAIL(&tx.dbh, fn, 0, st);
    return 0;
}

tbs_status_t nsdir_is_view_writable(vobinfo_t *vobh, tbs_dbid_t dir, vob_mtype_t mtype,
                                    int *answer) {
    return checked_in_tx(vobh, "nsdir_is_view_writable", answer,
                         [&] { return acc_check_nsdir_writability(vobh, dir, mtype, 1, answer); });
}

tbs_status_t nsdir_is_searchable(vobinfo_t *vobh, tbs_dbid_t dir, vob_mtype_t mtype, int *answer) {
    return checked_in_tx(vobh, "nsdir_is_searchable", answer,
                         [&] { return acc_check_nsdir_searchability(vobh, dir, mtype, 0, answer); });
}
