#include "lib/vob/handle/map_hooks.h"

#include "lib/vob/handle/map_msgs.h"
#include "lib/vob/handle/map_register.h"

namespace {

map_poolmap_hook_t g_poolmap_hook = map_rgy_load_poolmaps;
map_mount_hook_t g_mount_hook = nullptr;

}  // namespace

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

tbs_status_t map__unset_hook(const char *name) {
    map__tbs_int_error_at(__FILE__, __LINE__, MAP_B_UNEXPECTED_AT, name, 0);
    return 1001;
}

namespace {

tbs_status_t unset(const char *name) { return map__unset_hook(name); }

constexpr map_upcalls_t kUnset = {
    [](vobinfo_t *, int, int *granted) {
        *granted = 0;
        return unset("acc_check_open_vob");
    },
    [] {},
    [](vobinfo_t *, tbs_dbid_t, size_t, char *, int *whole_copy) {
        *whole_copy = 0;
        return unset("tsop_find_mgr_name");
    },
    [](vobinfo_t *, vob_mtype_t, ob_cursor_t **, int, tbs_dbid_t *, int *n) {
        *n = 0;
        return unset("ob_next_objs");
    },
    [](vobinfo_t *, tbs_dbid_t, int, size_t, char *) { return unset("pool_get_pname"); },
};

constinit map_upcalls_t g_upcalls = kUnset;

}  // namespace

const map_upcalls_t &map__upcalls() { return g_upcalls; }

void map_set_upcalls(const map_upcalls_t *up) {
    g_upcalls = kUnset;
    if (!up) return;
    if (up->acc_check_open_vob) g_upcalls.acc_check_open_vob = up->acc_check_open_vob;
    if (up->acc_clear_type_locked) g_upcalls.acc_clear_type_locked = up->acc_clear_type_locked;
    if (up->tsop_find_mgr_name) g_upcalls.tsop_find_mgr_name = up->tsop_find_mgr_name;
    if (up->ob_next_objs) g_upcalls.ob_next_objs = up->ob_next_objs;
    if (up->pool_get_pname) g_upcalls.pool_get_pname = up->pool_get_pname;
}
