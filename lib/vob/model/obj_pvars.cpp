// Process variables and tasks of an object (trace name "vob/obj").  An
// object-valued variable (kind 2) reads as the object's selector.  A
// variable that differs from the expected text is an answer (1087), not a
// failure: the level ends normally and an enclosing transaction stays.
#include "lib/vob/model/obj_pvars.h"

#include <cstring>

#include "lib/db/api/db5_proc.h"
#include "lib/db/api/db6_task.h"
#include "lib/ks/stg.h"
#include "lib/vob/handle/map_msgs.h"
#include "lib/vob/handle/map_props.h"
#include "lib/vob/handle/map_session.h"
#include "lib/vob/names/utl_names.h"
#include "lib/vob/names/utl_naming.h"
#include "lib/vob/names/vob_hook.h"
#include "lib/vob/handle/map_hooks.h"

namespace {

constexpr const char *kMod = "vob/obj";
#define FAIL(dbh, fn, r, st) ob__failure(vobh, dbh, kMod, fn, __FILE__, __LINE__, r, st)

// The caller's copy of a value (the selector for kind 2); null after the
// storage message when the copy fails.
char *copy_value(stg_area_t *area, vob_procdef_pvar_type_t kind, vob_mtype_t mtype,
                 const char *value) {
    char sel[1024] = "";
    const char *text = value ? value : "";
    if (kind == 2) {
        utl_create_objsel(utl_mtype_to_objsel_kind(mtype), text, nullptr, sizeof sel, sel);
        text = sel;
    }
    char *c = stg_area_strdup(area, text);
    if (!c) imsg_print(IMSG_TYPE_ERROR, _tbs_cmsg_tbs_msg_table_adr(), MAP_B_NO_STORAGE);
    return c;
}

}  // namespace

tbs_status_t obj_get_process_var(vobinfo_t *vobh, tbs_dbid_t dbid, const char *name,
                                 stg_area_t *area, char **value) {
    const char *fn = "obj_get_process_var";
    ob__entry_trace(kMod, fn);
    if (!vobh || !dbid || !area || !value || !name) return ob__null_argument(fn, __FILE__, __LINE__);
    *value = nullptr;
    ob_read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return FAIL(&tx.dbh, fn, 0, st);
    vob_procdef_pvar_type_t kind = 0;
    vob_mtype_t mtype = 0;
    char *v = nullptr;
    db_status_t r = vob_call("db_process_get_var",
                             [&] { return db_process_get_var(tx.dbh, dbid, name, &kind, &mtype, &v); });
    if (r == 2) {
        if (tbs_status_t st = tx.end()) return FAIL(&tx.dbh, fn, 0, st);
        return TBS_ST_NOT_FOUND;
    }
    if (r) return FAIL(&tx.dbh, fn, r, 0);
    *value = copy_value(area, kind, mtype, v);
    db_process_free_var(tx.dbh, v);
    if (!*value) return FAIL(&tx.dbh, fn, 0, TBS_ST_ERROR);
    if (tbs_status_t st = tx.end()) {
        stg_free(*value);
        *value = nullptr;
        return FAIL(&tx.dbh, fn, 0, st);
    }
    return 0;
}

tbs_status_t obj_free_process_var(vobinfo_t *vobh, char *value) {
    if (!vobh || !value) return ob__null_argument("obj_free_process_var", __FILE__, __LINE__);
    stg_free(value);
    return 0;
}

tbs_status_t obj_next_process_var(vobinfo_t *vobh, tbs_dbid_t dbid, ob_cursor_t **cursor,
                                  stg_area_t *area, char **name, char **value) {
    const char *fn = "obj_next_process_var";
    if (!vobh || !dbid || !cursor || !area || !name || !value)
        return ob__null_argument(fn, __FILE__, __LINE__);
    int n = 0;
    char *got_name = nullptr, *got_value = nullptr;
    tbs_status_t st = ob__next_batch(
        vobh, kMod, fn, __FILE__, __LINE__, cursor, &n,
        [&](db_handle_t *dbh, int32_t *db_cursor, int32_t *got) {
            vob_procdef_pvar_type_t kind = 0;
            vob_mtype_t mtype = 0;
            char *nm = nullptr, *v = nullptr;
            db_status_t r = vob_call("db_process_next_vars", [&] {
                return db_process_next_vars(dbh, dbid, db_cursor, &nm, &kind, &mtype, &v);
            });
            *got = 0;
            if (r == 0 && nm) {
                got_value = copy_value(area, kind, mtype, v);
                got_name = got_value ? stg_area_strdup(area, nm) : nullptr;
                if (got_value && !got_name)
                    imsg_print(IMSG_TYPE_ERROR, _tbs_cmsg_tbs_msg_table_adr(), MAP_B_NO_STORAGE);
                *got = 1;
            }
            if (nm || v) db_process_free_next_vars(dbh, nm, v);
            return r;
        },
        [&](db_handle_t *, int32_t got) -> tbs_status_t {
            return got && !got_name ? TBS_ST_ERROR : 0;
        });
    if (st || n == 0) {
        if (got_value) stg_free(got_value);
        if (got_name) stg_free(got_name);
        return st;
    }
    *name = got_name;
    *value = got_value;
    return 0;
}

tbs_status_t obj_free_next_process_var(vobinfo_t *vobh, char *name, char *value) {
    if (!vobh || !name || !value)
        return ob__null_argument("obj_free_next_process_var", __FILE__, __LINE__);
    stg_free(name);
    stg_free(value);
    return 0;
}

tbs_status_t obj_test_process_var(vobinfo_t *vobh, tbs_dbid_t dbid, const char *name,
                                  const char *expected) {
    const char *fn = "obj_test_process_var";
    ob__entry_trace(kMod, fn);
    if (!vobh || !dbid || !name) return ob__null_argument(fn, __FILE__, __LINE__);
    ob_read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return FAIL(&tx.dbh, fn, 0, st);
    char *value = nullptr;
    tbs_status_t got = obj_get_process_var(vobh, dbid, name, STG_AREA_HEAP, &value);
    if (got != 0 && got != TBS_ST_NOT_FOUND) return FAIL(&tx.dbh, fn, 0, got);
    bool equal = got == 0 ? expected && std::strcmp(value, expected) == 0 : !expected;
    if (value) stg_free(value);
    if (tbs_status_t st = tx.end()) return FAIL(&tx.dbh, fn, 0, st);
    return equal ? got : 1087;
}

tbs_status_t obj_get_tasks(vobinfo_t *vobh, tbs_dbid_t dbid, ob_cursor_t **cursor, int max,
                           vob_task_info_t *tasks, int *n) {
    const char *fn = "obj_get_tasks";
    if (!vobh || !dbid || !tasks) return ob__null_argument(fn, __FILE__, __LINE__);
    int level = 0;
    if (n) *n = 0;
    if (cursor && map_get_feature_level(vobh, &level) == 0 && level < 7) {
        ob__entry_trace(kMod, fn);
        int finished = 0;
        if (tbs_status_t st = ob__cursor_begin(vobh, cursor, &finished)) return FAIL(nullptr, fn, 0, st);
        if (!finished) ob__cursor_after_batch(vobh, cursor, 0);
        return 0;
    }
    return ob__next_batch(vobh, kMod, fn, __FILE__, __LINE__, cursor, n,
                          [&](db_handle_t *dbh, int32_t *db_cursor, int32_t *got) {
                              return vob_call("db_obj_get_tasks", [&] {
                                  return db_obj_get_tasks(dbh, dbid, 1, db_cursor, max, tasks, got);
                              });
                          });
}

tbs_status_t obj_free_tasks(vobinfo_t *vobh, int count, vob_task_info_t *tasks) {
    if (!vobh || !tasks) return ob__null_argument("obj_free_tasks", __FILE__, __LINE__);
    db_handle_t *dbh = nullptr;
    if (tbs_status_t st = map_get_dbh(vobh, 1, 0, &dbh)) return st;
    db_status_t r = vob_call("db_obj_free_tasks", [&] { return db_obj_free_tasks(dbh, count, tasks); });
    return r ? map_db_report_error(vobh, r) : 0;
}
