#include "lib/vob/model/brtype.h"

#include "include/tbs_status.h"
#include "lib/db/api/db1.h"
#include "lib/vob/handle/map_getters.h"
#include "lib/vob/handle/map_modes.h"
#include "lib/vob/model/obj_hlinks.h"
#include "lib/vob/model/obj_ident.h"
#include "lib/vob/model/type.h"
#include "lib/vob/names/vob_hook.h"
#include "lib/vob/names/vob_msg_tables.h"
#include "lib/vob/handle/map_hooks.h"

namespace {

constexpr const char *kMod = "vob/brtype";
constexpr vob_mtype_t kBrtypeKind[] = {14};
constexpr vob_mtype_t kElemKinds[] = {2, 5};
constexpr int kMsgTqxRemoval = 7;
constexpr int kGuardBatch = 16;

}  // namespace

tbs_status_t brtype_next_objs(vobinfo_t *vobh, tbs_dbid_t brtype, tbs_dbid_t elem,
                              ob_cursor_t **cursor, int max, tbs_dbid_t *branches, int *n) {
    using sig = tbs_status_t(vobinfo_t *, tbs_dbid_t, tbs_dbid_t, ob_cursor_t **, int, tbs_dbid_t *, int *);
    const char *fn = "brtype_next_objs";
    if (n) *n = 0;
    return vob_call_double<sig>(fn, [&]() -> tbs_status_t {
        if (elem && !(cursor && *cursor && (*cursor)->done))
            if (tbs_status_t st = ob__debug_kind_check(vobh, kMod, fn, elem, kElemKinds, 2, __FILE__, __LINE__))
                return ob__failure(vobh, nullptr, kMod, fn, __FILE__, __LINE__, 0, st);
        return ob__next_batch_checked(
            vobh, kMod, fn, __FILE__, __LINE__, brtype, kBrtypeKind, 1, cursor, n,
            [&](db_handle_t *h, int32_t *c, int32_t *got) {
                return vob_call("db_branch_next_named_branches", [&] {
                    return db_branch_next_named_branches(h, elem, brtype, c, max, branches, got);
                });
            });
    }, vobh, brtype, elem, cursor, max, branches, n);
}

tbs_status_t brtype_branches_exist(vobinfo_t *vobh, tbs_dbid_t brtype, int *exist) {
    if (!exist) return ob__null_argument("brtype_branches_exist", __FILE__, __LINE__);
    *exist = 0;
    return ob__any_entry(vobh, exist, [&](ob_cursor_t **cursor, tbs_dbid_t *b, int *n) {
        return brtype_next_objs(vobh, brtype, 0, cursor, 1, b, n);
    });
}

tbs_status_t brtype_get_iguard_hlink_obj(vobinfo_t *vobh, tbs_dbid_t brtype, vobinfo_t **gvobh,
                                         tbs_dbid_t *guard) {
    const char *fn = "brtype_get_iguard_hlink_obj";
    ob__entry_trace(kMod, fn);
    if (!vobh || !brtype || !gvobh || !guard) return ob__null_argument(fn, __FILE__, __LINE__);
    *gvobh = nullptr;
    *guard = 0;
    vobinfo_t *tv = vobh;
    tbs_dbid_t type = brtype;
    {
        vobinfo_t *global_vobh = nullptr;
        tbs_dbid_t global = 0;
        if (tbs_status_t st = type_find_gtype(vobh, brtype, &global_vobh, &global)) return st;
        if (global_vobh && global) {
            tv = global_vobh;
            type = global;
        }
    }
    int guarded = 0;
    if (tbs_status_t st = obj_get_guard_flag(tv, type, &guarded)) return st;
    if (!guarded) return 0;
    tbs_dbid_t hltype = 0;
    if (tbs_status_t st = map_get_wk_obj(tv, 26, &hltype)) return st;
    // Every batch is examined (not only the last): the first end in a
    // VOB of type 2 is the guard.
    ob_cursor_t *cursor = nullptr;
    do {
        vobinfo_t *vobhs[kGuardBatch] = {};
        tbs_dbid_t ends[kGuardBatch] = {};
        int unavailable[kGuardBatch] = {};
        int n = 0;
        if (tbs_status_t st = obj_next_hlink_objs(tv, type, hltype, 0, &cursor, kGuardBatch, vobhs, ends, unavailable, &n)) {
            ob_cursor_close(tv, &cursor);
            return st;
        }
        for (int i = 0; i < n; ++i) {
            if (!vobhs[i] || unavailable[i] || !ends[i]) continue;
            int vob_type = 0;
            if (tbs_status_t st = map_get_vob_type(vobhs[i], &vob_type)) {
                ob_cursor_close(tv, &cursor);
                return st;
            }
            if (vob_type == 2) {
                *gvobh = vobhs[i];
                *guard = ends[i];
                return ob_cursor_close(tv, &cursor);
            }
        }
    } while (cursor);
    return 0;
}

tbs_status_t brtype_delete_tqx_check(vobinfo_t *vobh, tbs_dbid_t brtype) {
    const char *fn = "brtype_delete_tqx_check";
    ob__entry_trace(kMod, fn);
    if (!vobh || !brtype) return ob__null_argument(fn, __FILE__, __LINE__);
    vobinfo_t *gvobh = nullptr;
    tbs_dbid_t guard = 0;
    if (tbs_status_t st = brtype_get_iguard_hlink_obj(vobh, brtype, &gvobh, &guard)) return st;
    if (!gvobh || !guard) return 0;
    imsg_print_shared(IMSG_TYPE_ERROR, kMod, _brtype_vob_msg_table_adr(), kMsgTqxRemoval);
    return TBS_ST_ERROR;
}
