// Process definitions, state names and state types.
#include "lib/vob/model/procdef.h"

#include "lib/db/api/db5_proc.h"
#include "lib/vob/handle/map_getters.h"
#include "lib/vob/handle/map_session.h"
#include "lib/vob/model/obj_ident.h"
#include "lib/vob/model/type.h"
#include "lib/vob/names/vob_hook.h"
#include "lib/vob/names/vob_msg_tables.h"

namespace {

constexpr const char *kMod = "vob/procdef";
constexpr int kFetchFailed = 2, kFreeFailed = 13, kNoStateOid = 24, kNoDefForVersion = 30,
              kNoStateDbid = 59;

void print(int index, vobinfo_t *vobh) {
    imsg_print(IMSG_TYPE_ERROR, _procdef_vob_msg_table_adr(), index, map_get_any_vob_name(vobh));
}

#define FAIL(r, st) ob__failure(vobh, &tx.dbh, kMod, fn, __FILE__, __LINE__, r, st)

// The definition by uuid inside the caller's transaction.
db_status_t read_def(db_handle_t *dbh, const tbs_uuid_t *uuid, tbs_dbid_t *version,
                     vob_procdef_rec_t **def) {
    return vob_call("db_process_get_procdef",
                    [&] { return db_process_get_procdef(dbh, uuid, version, def); });
}

}  // namespace

tbs_status_t procdef_fetch(vobinfo_t *vobh, const tbs_uuid_t *uuid, tbs_dbid_t *version,
                           vob_procdef_rec_t **def) {
    const char *fn = "procdef_fetch";
    ob__entry_trace(kMod, fn);
    if (!uuid || !def) return ob__null_argument(fn, __FILE__, __LINE__);
    *def = nullptr;
    ob_read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return FAIL(0, st);
    tbs_dbid_t ver = 0;
    vob_procdef_rec_t *got = nullptr;
    if (db_status_t r = read_def(tx.dbh, uuid, &ver, &got)) {
        print(kFetchFailed, vobh);
        return FAIL(r, 0);
    }
    if (tbs_status_t st = tx.end()) {
        db_process_free_procdef(tx.dbh, got);
        return FAIL(0, st);
    }
    if (version) *version = ver;
    *def = got;
    return 0;
}

tbs_status_t procdef_fetch_version(vobinfo_t *vobh, const tbs_uuid_t *uuid, tbs_dbid_t *version) {
    const char *fn = "procdef_fetch_version";
    ob__entry_trace(kMod, fn);
    if (!uuid || !version) return ob__null_argument(fn, __FILE__, __LINE__);
    ob_read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return FAIL(0, st);
    vob_procdef_rec_t *got = nullptr;
    if (db_status_t r = read_def(tx.dbh, uuid, version, &got)) {
        print(kFetchFailed, vobh);
        return FAIL(r, 0);
    }
    db_status_t r = vob_call("db_process_free_procdef",
                             [&] { return db_process_free_procdef(tx.dbh, got); });
    if (r) return FAIL(r, 0);
    if (tbs_status_t st = tx.end()) return FAIL(0, st);
    return 0;
}

tbs_status_t procdef_fetch_for_ver(vobinfo_t *vobh, tbs_dbid_t version, tbs_uuid_t *uuid,
                                   vob_procdef_rec_t **def) {
    const char *fn = "procdef_fetch_for_ver";
    ob__entry_trace(kMod, fn);
    if (!def) return ob__null_argument(fn, __FILE__, __LINE__);
    *def = nullptr;
    ob_read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return FAIL(0, st);
    tbs_uuid_t id{};
    db_status_t r = vob_call("db_process_get_procdef_ver_uuid",
                             [&] { return db_process_get_procdef_ver_uuid(tx.dbh, version, &id); });
    if (r == 8) {
        imsg_print(IMSG_TYPE_ERROR, _procdef_vob_msg_table_adr(), kNoDefForVersion);
        return FAIL(0, TBS_ST_ERROR);
    }
    if (r) {
        print(kFetchFailed, vobh);
        return FAIL(r, 0);
    }
    tbs_dbid_t ver = 0;
    vob_procdef_rec_t *got = nullptr;
    if ((r = read_def(tx.dbh, &id, &ver, &got))) {
        print(kFetchFailed, vobh);
        return FAIL(r, 0);
    }
    if (tbs_status_t st = tx.end()) {
        db_process_free_procdef(tx.dbh, got);
        return FAIL(0, st);
    }
    if (uuid) *uuid = id;
    *def = got;
    return 0;
}

tbs_status_t procdef_free(vobinfo_t *vobh, vob_procdef_rec_t *def) {
    const char *fn = "procdef_free";
    ob__entry_trace(kMod, fn);
    if (!vobh || !def) return ob__null_argument(fn, __FILE__, __LINE__);
    db_handle_t *dbh = nullptr;
    if (tbs_status_t st = map_get_dbh(vobh, 1, 0, &dbh)) return st;
    db_status_t r = vob_call("db_process_free_procdef", [&] { return db_process_free_procdef(dbh, def); });
    if (!r) return 0;
    print(kFreeFailed, vobh);
    return map_db_report_error(vobh, r);
}

tbs_status_t procdef_get_state_name(vobinfo_t *vobh, const tbs_oid_t *state, size_t size, char *buf) {
    if (!state || !buf) return ob__null_argument("procdef_get_state_name", __FILE__, __LINE__);
    tbs_dbid_t dbid = 0;
    if (map_obj_oid_to_dbid(vobh, state, &dbid)) {
        char text[64] = "";
        tbs_oid_to_str(state, text);
        imsg_print(IMSG_TYPE_ERROR, _procdef_vob_msg_table_adr(), kNoStateOid, text,
                   map_get_any_vob_name(vobh));
        return TBS_ST_ERROR;
    }
    if (map_obj_get_name(vobh, dbid, size, buf)) {
        imsg_print(IMSG_TYPE_ERROR, _procdef_vob_msg_table_adr(), kNoStateDbid,
                   static_cast<unsigned>(dbid), map_get_any_vob_name(vobh));
        return TBS_ST_ERROR;
    }
    return 0;
}

tbs_status_t state_get_sttype_wkobj(vobinfo_t *vobh, tbs_dbid_t state, vob_wkobj_t *number) {
    const char *fn = "state_get_sttype_wkobj";
    const char *mod = "vob/state";
    ob__entry_trace(mod, fn);
    if (!vobh || !state || !number) return ob__null_argument(fn, __FILE__, __LINE__);
    static const vob_mtype_t kState[] = {30};
    if (tbs_status_t st = ob__debug_kind_check(vobh, mod, fn, state, kState, 1, __FILE__, __LINE__))
        return ob__failure(vobh, nullptr, mod, fn, __FILE__, __LINE__, 0, st);
    ob_read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return ob__failure(vobh, &tx.dbh, mod, fn, __FILE__, __LINE__, 0, st);
    tbs_dbid_t type = 0, root = 0;
    vob_wkobj_t wk = 0;
    tbs_status_t st = map_obj_get_type(vobh, state, &type);
    if (!st) st = type_get_root_type(vobh, type, &root);
    if (!st) st = obj_find_wkobj(vobh, root, &wk);
    if (!st) st = tx.end();
    if (st) return ob__failure(vobh, &tx.dbh, mod, fn, __FILE__, __LINE__, 0, st);
    *number = wk;
    return 0;
}
