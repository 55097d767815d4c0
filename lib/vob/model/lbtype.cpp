#include "lib/vob/model/lbtype.h"

#include "include/tbs_status.h"
#include "lib/db/api/db3_label.h"
#include "lib/vob/handle/map_getters.h"
#include "lib/vob/handle/map_modes.h"
#include "lib/vob/model/obj_master.h"
#include "lib/vob/model/obj_ident.h"
#include "lib/vob/names/vob_hook.h"
#include "lib/vob/names/vob_msg_tables.h"

namespace {

constexpr const char *kMod = "vob/lbtype";
constexpr vob_mtype_t kLbtypeKind[] = {20};
constexpr int kMsgRemoteModmaster = 10;

#define FAIL(dbh, fn, r, st) ob__failure(vobh, dbh, kMod, fn, __FILE__, __LINE__, r, st)

}  // namespace

tbs_status_t lbtype_next_objs(vobinfo_t *vobh, tbs_dbid_t lbtype, tbs_dbid_t scope, int filter,
                              ob_cursor_t **cursor, int max, tbs_dbid_t *versions, int *n) {
    return ob__next_batch_checked(
        vobh, kMod, "lbtype_next_objs", __FILE__, __LINE__, lbtype, kLbtypeKind, 1, cursor, n,
        [&](db_handle_t *h, int32_t *c, int32_t *got) {
            return vob_call("db_label_next_vers", [&] {
                return db_label_next_vers(h, lbtype, scope, filter, c, max, versions, got);
            });
        });
}

tbs_status_t lbtype_labels_exist(vobinfo_t *vobh, tbs_dbid_t lbtype, int *exist) {
    if (!exist) return ob__null_argument("lbtype_labels_exist", __FILE__, __LINE__);
    *exist = 0;
    return ob__any_entry(vobh, exist, [&](ob_cursor_t **cursor, tbs_dbid_t *v, int *n) {
        return lbtype_next_objs(vobh, lbtype, 0, 0, cursor, 1, v, n);
    });
}

tbs_status_t lbtype_check_modmaster(vobinfo_t *vobh, tbs_dbid_t lbtype, int *refused) {
    using sig = tbs_status_t(vobinfo_t *, tbs_dbid_t, int *);
    const char *fn = "lbtype_check_modmaster";
    if (!refused) return ob__null_argument(fn, __FILE__, __LINE__);
    *refused = 0;
    return vob_call_double<sig>(fn, [&]() -> tbs_status_t {
        ob__entry_trace(kMod, fn);
        ob_read_tx tx(vobh);
        if (tbs_status_t st = tx.start()) return FAIL(&tx.dbh, fn, 0, st);
        int replicated = 0, modmaster = 0;
        tbs_dbid_t here = 0, master = 0;
        tbs_status_t st = map_is_replicated(vobh, &replicated);
        if (!st && replicated) st = obj_get_mod_master(vobh, lbtype, &modmaster);
        if (!st && modmaster) st = map_get_wk_obj(vobh, 21, &here);
        if (!st && modmaster) st = obj_get_master(vobh, lbtype, 0, &master);
        if (st) return FAIL(&tx.dbh, fn, 0, st);
        if (modmaster && here != master) {
            char name[256];
            if ((st = obj_get_name_sil(vobh, lbtype, sizeof name, name))) return FAIL(&tx.dbh, fn, 0, st);
            *refused = 1;
            imsg_print_shared(IMSG_TYPE_WARNING, kMod, _lbtype_vob_msg_table_adr(), kMsgRemoteModmaster, name);
        }
        if ((st = tx.end())) return FAIL(&tx.dbh, fn, 0, st);
        return 0;
    }, vobh, lbtype, refused);
}
