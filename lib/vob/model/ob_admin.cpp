// The administrative VOB hierarchy (trace name "vob/ob"): walks of the
// VOB object's AdminVOB (well-known 35) and relocation (36) hyperlinks,
// each VOB listed once; the GlobalDefinition (24) hyperlinks of a global
// type; and the attributes string of a replica's object-registry entry.
// Lists are growable arrays in the caller's area, freed (heap) and nulled
// when a walk fails.  The walks hold no transaction of their own.
#include "lib/vob/model/ob_admin.h"

#include "lib/vob/model/type.h"
#include "lib/vob/model/utl_objects.h"

#include <algorithm>

#include "lib/ks/stg.h"
#include "lib/vob/handle/map_getters.h"
#include "lib/vob/model/obj_hlinks.h"
#include "lib/vob/names/vob_hook.h"
#include "lib/vob/names/vob_msg_tables.h"
#include "lib/vob/handle/map_hooks.h"
#include "lib/vob/handle/vobinfo.h"

namespace {

constexpr const char *kMod = "vob/ob";
constexpr vob_wkobj_t kVobObject = 1, kAdminType = 35, kRelocType = 36, kGlobalDefType = 24;
constexpr int kAdmin = 0, kClient = 1, kRelocation = 2;

void warn(int index, vobinfo_t *vobh) {
    imsg_print_shared(IMSG_TYPE_WARNING, kMod, _ob_vob_msg_table_adr(), index,
                      map_get_any_vob_name(vobh));
}

bool append(vobinfo_t ***list, stg_area_t *area, int *count, vobinfo_t *v) {
    void *grown = ob__array_grow(*list, area, sizeof(vobinfo_t *), static_cast<uint32_t>(*count));
    if (!grown) {
        *list = nullptr;
        return false;
    }
    *list = static_cast<vobinfo_t **>(grown);
    (*list)[(*count)++] = v;
    return true;
}

// The walk of kind from vobh into list (in area).
tbs_status_t walk(vobinfo_t *vobh, stg_area_t *area, int recursive, int kind, int quiet, int *count,
                  vobinfo_t ***list) {
    tbs_dbid_t vob_obj = 0, hltype = 0;
    if (tbs_status_t st = map_get_wk_obj(vobh, kVobObject, &vob_obj)) return st;
    if (tbs_status_t st = map_get_wk_obj(vobh, kind == kRelocation ? kRelocType : kAdminType, &hltype))
        return st;
    for (int direction : {1, 0}) {
        if ((direction == 1 && kind == kClient) || (direction == 0 && kind == kAdmin)) continue;
        ob_cursor_t *cursor = nullptr;
        do {
            vobinfo_t *vobhs[8] = {};
            tbs_dbid_t dbids[8] = {};
            int unavailable[8] = {}, n = 0;
            if (tbs_status_t st = obj_next_hlink_objs_genl(vobh, vob_obj, hltype, 0, direction,
                                                           kind == kClient, quiet, &cursor, 8, vobhs,
                                                           dbids, unavailable, &n)) {
                ob_cursor_close(vobh, &cursor);
                return st;
            }
            for (int i = 0; i < n; ++i) {
                if (unavailable[i] || !vobhs[i]) {
                    if (kind == kAdmin) {
                        warn(61, vobh);
                        ob_cursor_close(vobh, &cursor);
                        return TBS_ST_ERROR;
                    }
                    if (kind == kClient && !quiet) warn(72, vobh);
                    continue;
                }
                vobinfo_t *v = vobhs[i];
                if (v == vobh || (*list && std::find(*list, *list + *count, v) != *list + *count)) continue;
                if (!append(list, area, count, v)) {
                    ob_cursor_close(vobh, &cursor);
                    return TBS_ST_ERROR;
                }
                if (recursive) {
                    if (tbs_status_t st = walk(v, area, recursive, kind, quiet, count, list)) {
                        ob_cursor_close(vobh, &cursor);
                        return st;
                    }
                }
            }
        } while (cursor);
    }
    return 0;
}

tbs_status_t listed(vobinfo_t *vobh, int recursive, stg_area_t *area, int kind, int quiet,
                    int *count, vobinfo_t ***vobs) {
    if (!vobh || !count || !vobs) return ob__null_argument("ob_get_linked_vobs", __FILE__, __LINE__);
    *count = 0;
    *vobs = nullptr;
    if (!area) area = STG_AREA_HEAP;
    void *first = ob__array_grow(nullptr, area, sizeof(vobinfo_t *), 4);  // capacity 5
    if (!first) return TBS_ST_ERROR;
    *vobs = static_cast<vobinfo_t **>(first);
    tbs_status_t st = walk(vobh, area, recursive, kind, quiet, count, vobs);
    if (st) {
        if (area == STG_AREA_HEAP && *vobs) ob__array_free(*vobs);
        *vobs = nullptr;
        *count = 0;
    }
    return st;
}

}  // namespace

tbs_status_t ob_get_linked_vobs(vobinfo_t *vobh, int recursive, int walk_kind, int quiet, int *count,
                                vobinfo_t ***vobs) {
    // The list is a growable array of the heap (null: a new one).
    if (!vobh || !count || !vobs) return ob__null_argument("ob_get_linked_vobs", __FILE__, __LINE__);
    return walk(vobh, STG_AREA_HEAP, recursive, walk_kind, quiet, count, vobs);
}

tbs_status_t ob_get_admin_vobs(vobinfo_t *vobh, int recursive, stg_area_t *area, int *count,
                               vobinfo_t ***vobs) {
    return listed(vobh, recursive, area, kAdmin, 0, count, vobs);
}

tbs_status_t ob_get_client_vobs(vobinfo_t *vobh, int recursive, stg_area_t *area, int quiet,
                                int *count, vobinfo_t ***vobs) {
    return listed(vobh, recursive, area, kClient, quiet, count, vobs);
}

tbs_status_t ob_get_relocation_vobs(vobinfo_t *vobh, int recursive, stg_area_t *area,
                                    int *count, vobinfo_t ***vobs) {
    return listed(vobh, recursive, area, kRelocation, 0, count, vobs);
}

tbs_status_t ob_get_global_hierarchy(vobinfo_t *vobh, tbs_dbid_t type, vobinfo_t **global_vobh,
                                     tbs_dbid_t *global_type, int *count, vobinfo_t ***vobs,
                                     tbs_dbid_t **types) {
    const char *fn = "ob_get_global_hierarchy";
    if (!vobh || !global_vobh || !global_type || !count || !vobs || !types)
        return ob__null_argument(fn, __FILE__, __LINE__);
    *count = 0;
    int globalness = 0;
    if (tbs_status_t st = type_get_globalness(vobh, type, &globalness)) return st;
    vobinfo_t *gv = vobh;
    tbs_dbid_t gt = type;
    if (globalness == 0) return TBS_ST_NOT_FOUND;
    if (globalness == 2) {
        if (tbs_status_t st = type_find_gtype(vobh, type, &gv, &gt)) return st;
        if (!gv || !gt) return TBS_ST_NOT_FOUND;
    }
    vobinfo_t *mv = nullptr;
    tbs_dbid_t mt = 0;
    if (tbs_status_t st = utl_get_mastered_obj(gv, gt, &mv, &mt)) return st;
    *global_vobh = mv;
    *global_type = mt;
    tbs_dbid_t hltype = 0;
    if (tbs_status_t st = map_get_wk_obj(mv, kGlobalDefType, &hltype)) return st;
    ob_cursor_t *cursor = nullptr;
    do {
        vobinfo_t *vh[32] = {};
        tbs_dbid_t ids[32] = {};
        int unavailable[32] = {}, n = 0;
        if (tbs_status_t st = obj_next_hlink_objs(mv, mt, hltype, 0, &cursor, 32, vh, ids, unavailable, &n)) {
            ob_cursor_close(mv, &cursor);
            return st;
        }
        if (n == 0 && cursor) {
            ob_cursor_close(mv, &cursor);
            return TBS_ST_NOT_FOUND;
        }
        for (int i = 0; i < n; ++i) {
            if (unavailable[i] || !vh[i]) continue;
            vobinfo_t *cv = nullptr;
            tbs_dbid_t ct = 0;
            tbs_status_t st = utl_get_mastered_obj(vh[i], ids[i], &cv, &ct);
            void *gvobs = st ? nullptr : ob__array_grow(*vobs, STG_AREA_HEAP, sizeof(vobinfo_t *), static_cast<uint32_t>(*count));
            void *gtypes = gvobs ? ob__array_grow(*types, STG_AREA_HEAP, sizeof(tbs_dbid_t), static_cast<uint32_t>(*count)) : nullptr;
            if (gvobs) *vobs = static_cast<vobinfo_t **>(gvobs);
            if (gtypes) *types = static_cast<tbs_dbid_t *>(gtypes);
            if (!gvobs || !gtypes) {
                ob_cursor_close(mv, &cursor);
                return st ? st : TBS_ST_ERROR;
            }
            (*vobs)[*count] = cv;
            (*types)[*count] = ct;
            ++*count;
        }
    } while (cursor);
    return 0;
}

tbs_status_t ob_getstring_from_entry(const rgy_entry_t *entry, char *buf) {
    if (!entry || !buf) return ob__null_argument("ob_getstring_from_entry", __FILE__, __LINE__);
    return rgy_getstring_from_entry(entry, RGY_ITEM_ATTRIBUTES, 1024, buf);
}

tbs_status_t ob_get_vob_obj_rgy_attrs(const tbs_uuid_t *replica_uuid, char *buf) {
    if (!replica_uuid || !buf) return ob__null_argument("ob_get_vob_obj_rgy_attrs", __FILE__, __LINE__);
    rgy_cursor_t *cursor = nullptr;
    rgy_entry_t *entry = nullptr;
    do {
        int found = 0;
        tbs_status_t st = vob_call("rgy_findbyuuid_entry", [&] {
            return rgy_findbyuuid_entry(RGY_DB_VOB_OBJECT, nullptr, nullptr, RGY_ITEM_VOB_REPLICA,
                                        replica_uuid, &cursor, 1, &entry, &found);
        });
        if (st) {
            rgy_close_cursor(&cursor);
            return st;
        }
        if (found) {
            rgy_close_cursor(&cursor);
            break;
        }
        entry = nullptr;
    } while (cursor);
    if (!entry) return TBS_ST_NOT_FOUND;
    tbs_status_t st = ob_getstring_from_entry(entry, buf);
    if (st && st != TBS_ST_NOT_FOUND)
        imsg_print_shared(IMSG_TYPE_ERROR, kMod, _utl_vob_msg_table_adr(), 960, tbs_strerror(st));
    rgy_delete_entry(&entry);
    return st;
}
