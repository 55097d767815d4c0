#include "lib/vob/vob_neighbours.h"

#include "lib/ks/stg.h"
#include "lib/db/db2_event.h"
#include "lib/vob/map_msgs.h"
#include "lib/vob/map_session.h"
#include "lib/vob/ob_frame.h"
#include "lib/vob/obj_perm.h"
#include "lib/vob/vob_hook.h"
#include "lib/vob/vobinfo.h"
#include "lib/vob/obj_ident.h"

#include <cstdio>
#include <cstring>

namespace {

map_poolmap_hook_t g_poolmap_hook = nullptr;
map_mount_hook_t g_mount_hook = nullptr;

}  // namespace

tbs_status_t ob_gen_oid(tbs_oid_t *oid) {
    return vob_call("ob_gen_oid", [&] { return tbs_uuid_gen(oid); });
}

vob_neighbour_answers_t *vob_neighbour_answers() {
    static vob_neighbour_answers_t a;
    return &a;
}

tbs_status_t elem_get_pool(vobinfo_t *, tbs_dbid_t elem, int index, tbs_dbid_t *pool) {
    *pool = 0;
    return vob_call("elem_get_pool", [&] {
        auto &m = index == 3 ? vob_neighbour_answers()->cltxt_pools : vob_neighbour_answers()->pools;
        if (auto it = m.find(elem); (index == 1 || index == 3) && it != m.end()) *pool = it->second;
        return 0;
    });
}

tbs_status_t event_get_info(vobinfo_t *, tbs_dbid_t event, stg_area_t *area,
                            vob_event_info_t *info) {
    *info = vob_event_info_t{};
    info->area = area;
    return vob_call("event_get_info", [&] {
        auto &m = vob_neighbour_answers()->events;
        auto it = m.find(event);
        if (it == m.end()) return TBS_ST_NOT_FOUND;
        info->str1 = it->second.first.data();
        info->str2 = it->second.second.data();
        return 0;
    });
}

tbs_status_t event_get_obj(vobinfo_t *vobh, tbs_dbid_t event, tbs_dbid_t *obj, tbs_dbid_t *obj2) {
    const char *fn = "event_get_obj";
    *obj = *obj2 = 0;
    db_handle_t *dbh = nullptr;
    if (tbs_status_t st = map_db_start_trans(vobh, 1, 1, &dbh))
        return ob__failure(vobh, &dbh, "vob/ob", fn, __FILE__, __LINE__, 0, st);
    if (db_status_t r = vob_call("db_event_get_obj", [&] { return db_event_get_obj(dbh, event, obj, obj2); }))
        return ob__failure(vobh, &dbh, "vob/ob", fn, __FILE__, __LINE__, r, 0);
    if (tbs_status_t st = map_db_end_trans(vobh, &dbh))
        return ob__failure(vobh, &dbh, "vob/ob", fn, __FILE__, __LINE__, 0, st);
    return 0;
}

tbs_status_t replica_is_awaiting_recovery(vobinfo_t *vobh, tbs_dbid_t replica, int *awaiting) {
    *awaiting = 0;
    return vob_call("replica_is_awaiting_recovery",
                    [&] { return obj_get_flag(vobh, replica, 0x800, awaiting); });
}

tbs_status_t lbtype_check_modmaster(vobinfo_t *vobh, tbs_dbid_t lbtype, int *forbidden) {
    *forbidden = 0;
    return vob_call_double<tbs_status_t(vobinfo_t *, tbs_dbid_t, int *)>(
        "lbtype_check_modmaster",
        [&] {
            auto &m = vob_neighbour_answers()->lbtype_forbidden;
            if (auto it = m.find(lbtype); it != m.end()) *forbidden = it->second;
            return 0;
        },
        vobh, lbtype, forbidden);
}

namespace {

// The answer of a call whose module is not built: an internal error, 1001.
tbs_status_t unbuilt(int line) {
    map__tbs_int_error_at(__FILE__, line, MAP_B_UNEXPECTED);
    return TBS_ST_ERROR;
}

}  // namespace

tbs_status_t elem_get_ckout(vobinfo_t *vobh, tbs_dbid_t elem, const tbs_uuid_t *view_uuid,
                            vob_ckout_info_t *ckout) {
    using sig = tbs_status_t(vobinfo_t *, tbs_dbid_t, const tbs_uuid_t *, vob_ckout_info_t *);
    return vob_call_double<sig>("elem_get_ckout", [&] { return unbuilt(__LINE__); },
                                vobh, elem, view_uuid, ckout);
}

tbs_status_t elem_next_ckouts(vobinfo_t *vobh, tbs_dbid_t elem, ob_cursor_t **cursor, int max,
                              vob_ckout_info_t *ckouts, int *n) {
    using sig = tbs_status_t(vobinfo_t *, tbs_dbid_t, ob_cursor_t **, int, vob_ckout_info_t *, int *);
    if (n) *n = 0;
    return vob_call_double<sig>("elem_next_ckouts", [&] { return unbuilt(__LINE__); },
                                vobh, elem, cursor, max, ckouts, n);
}

tbs_status_t brtype_next_objs(vobinfo_t *vobh, tbs_dbid_t brtype, const void *filter,
                              ob_cursor_t **cursor, int max, tbs_dbid_t *branches, int *n) {
    using sig = tbs_status_t(vobinfo_t *, tbs_dbid_t, const void *, ob_cursor_t **, int,
                             tbs_dbid_t *, int *);
    if (n) *n = 0;
    return vob_call_double<sig>("brtype_next_objs", [&] { return unbuilt(__LINE__); },
                                vobh, brtype, filter, cursor, max, branches, n);
}

tbs_status_t kvfs_get_handle_flags(const char *host, const tbs_uuid_t *replica, const char *path,
                                   int mode, int open_flags, kvfs_handle_t **h) {
    *h = nullptr;
    using sig = tbs_status_t(const char *, const tbs_uuid_t *, const char *, int, int,
                             kvfs_handle_t **);
    return vob_call_double<sig>("kvfs_get_handle_flags", [] { return TBS_ST_NOT_FOUND; }, host,
                                replica, path, mode, open_flags, h);
}

tbs_status_t kvfs_get_handle_addr(const uint8_t *, const char *, const tbs_uuid_t *, int,
                                  kvfs_handle_t **h) {
    *h = nullptr;
    return vob_call("kvfs_get_handle_addr", [] { return TBS_ST_NOT_FOUND; });
}

tbs_status_t kvfs_get_attribute(kvfs_handle_t *, uint32_t *attrs) {
    *attrs = 0;
    return vob_call("kvfs_get_attribute", [] { return TBS_ST_NOT_FOUND; });
}

tbs_status_t kvfs_get_addr(kvfs_handle_t *, uint8_t *addr) {
    std::memset(addr, 0, 28);
    return vob_call("kvfs_get_addr", [] { return TBS_ST_NOT_FOUND; });
}

void kvfs_free_handle(kvfs_handle_t **h) {
    vob_call_double<tbs_status_t(kvfs_handle_t **)>("kvfs_free_handle", [] { return 0; }, h);
    *h = nullptr;
}

tbs_status_t kvfs_contact(kvfs_handle_t *h, int arg) {
    return vob_call_double<tbs_status_t(kvfs_handle_t *, int)>(
        "kvfs_contact", [] { return TBS_ST_NOT_FOUND; }, h, arg);
}

tbs_status_t kvfs_store_file(kvfs_handle_t *h, const char *local, const char *remote,
                             tbs_fstat_db_t *rec) {
    using sig = tbs_status_t(kvfs_handle_t *, const char *, const char *, tbs_fstat_db_t *);
    return vob_call_double<sig>("kvfs_store_file", [] { return TBS_ST_NOT_FOUND; }, h, local,
                                remote, rec);
}

tbs_status_t kvfs_retrieve_file(kvfs_handle_t *h, const char *remote, const char *local,
                                tbs_fstat_db_t *rec) {
    using sig = tbs_status_t(kvfs_handle_t *, const char *, const char *, tbs_fstat_db_t *);
    return vob_call_double<sig>("kvfs_retrieve_file", [] { return TBS_ST_NOT_FOUND; }, h, remote,
                                local, rec);
}

tbs_status_t kvfs_get_fstat(kvfs_handle_t *h, const char *remote, int flag, tbs_fstat_db_t *rec) {
    using sig = tbs_status_t(kvfs_handle_t *, const char *, int, tbs_fstat_db_t *);
    return vob_call_double<sig>("kvfs_get_fstat", [] { return TBS_ST_NOT_FOUND; }, h, remote,
                                flag, rec);
}

tbs_status_t kvfs_handle_set_credentials(kvfs_handle_t *h, void *creds) {
    return vob_call_double<tbs_status_t(kvfs_handle_t *, void *)>(
        "kvfs_handle_set_credentials", [] { return TBS_ST_NOT_FOUND; }, h, creds);
}

void map_set_refresh_poolmaps_hook(map_poolmap_hook_t hook) { g_poolmap_hook = hook; }

tbs_status_t map_refresh_poolmaps(vobinfo_t *vobh, const char *host, int flag) {
    return g_poolmap_hook ? g_poolmap_hook(vobh, host, flag) : 0;
}

void map_set_mount_pname_hook(map_mount_hook_t hook) { g_mount_hook = hook; }

tbs_status_t nmf_mount_pname_to_vob_info(const char *mount_dir, int a, int b, tbs_oid_t *vob_oid,
                                         tbs_uuid_t *replica_uuid, size_t mount_size, char *mount,
                                         size_t stg_size, char *stg, size_t host_size, char *host,
                                         size_t path_size, char *path, int *flag) {
    if (!g_mount_hook) return TBS_ST_NOT_FOUND;
    return g_mount_hook(mount_dir, a, b, vob_oid, replica_uuid, mount_size, mount, stg_size, stg,
                        host_size, host, path_size, path, flag);
}
