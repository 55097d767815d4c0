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
#include "lib/vob/map_register.h"

#include <cstdio>
#include <cstring>

namespace {

map_poolmap_hook_t g_poolmap_hook = map_rgy_load_poolmaps;
map_mount_hook_t g_mount_hook = nullptr;

}  // namespace

tbs_status_t ob_gen_oid(tbs_oid_t *oid) {
    return vob_call("ob_gen_oid", [&] { return tbs_uuid_gen(oid); });
}

tbs_status_t tsop_find_mgr_name(vobinfo_t *, tbs_dbid_t, size_t size, char *buf, int *whole_copy) {
    *whole_copy = 0;
    if (size > 0) buf[0] = '\0';
    return vob_call("tsop_find_mgr_name", [] { return 0; });
}

tbs_status_t kvfs_get_handle_flags(const char *, const tbs_uuid_t *, const char *, int, int,
                                   kvfs_handle_t **h) {
    *h = nullptr;
    return vob_call("kvfs_get_handle_flags", [] { return TBS_ST_NOT_FOUND; });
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
    vob_call("kvfs_free_handle", [] { return 0; });
    *h = nullptr;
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
