#include "lib/vob/vob_neighbours.h"

#include "lib/vob/obj_perm.h"
#include "lib/vob/vob_hook.h"
#include "lib/vob/vobinfo.h"

#include <cstdio>
#include <cstring>

namespace {

map_poolmap_hook_t g_poolmap_hook = nullptr;
map_mount_hook_t g_mount_hook = nullptr;

}  // namespace

// Until the permission module lands every caller may read every object.
tbs_status_t obj_is_readable(vobinfo_t *, tbs_dbid_t, int, int *readable) {
    if (readable) *readable = 1;
    return 0;
}

tbs_status_t acc_check_open_vob(vobinfo_t *, int, int *allowed) {
    *allowed = 1;
    int32_t st = vob_call("acc_check_open_vob", [] { return 0; });
    if (st == 1063) *allowed = 0;
    return st == 1063 ? 0 : st;
}

void acc_clear_type_locked() { vob_call("acc_clear_type_locked", [] { return 0; }); }

tbs_status_t ob_gen_oid(tbs_oid_t *oid) {
    return vob_call("ob_gen_oid", [&] { return tbs_uuid_gen(oid); });
}

tbs_status_t tsop_find_mgr_name(vobinfo_t *, tbs_dbid_t, size_t size, char *buf, int *whole_copy) {
    *whole_copy = 0;
    if (size > 0) buf[0] = '\0';
    return vob_call("tsop_find_mgr_name", [] { return 0; });
}

tbs_status_t lbtype_check_modmaster(vobinfo_t *, tbs_dbid_t, int *forbidden) {
    *forbidden = 0;
    return vob_call("lbtype_check_modmaster", [] { return 0; });
}

vobsvr_standin_t *vobsvr_standin() {
    static vobsvr_standin_t s{{CREDUTL_SID_NOBODY, CREDUTL_SID_NOBODY, 0, {}}, ""};
    return &s;
}

namespace {

tbs_status_t new_vobsvr(const char *call, int protocol, int locked, vobsvr_handle_t **h) {
    *h = nullptr;
    tbs_status_t st = vob_call(call, [] { return TBS_ST_NOT_FOUND; });
    if (st == 0) *h = new vobsvr_handle_t{protocol, locked};
    return st;
}

void note_path(const char *rel) {
    std::snprintf(vobsvr_standin()->last_path, sizeof vobsvr_standin()->last_path, "%s",
                  rel ? rel : "");
}

}  // namespace

tbs_status_t vobsvr_get_handle(const char *, const char *, const tbs_uuid_t *, int tcp_only,
                               vobsvr_handle_t **h) {
    return new_vobsvr("vobsvr_get_handle", tcp_only ? 2 : 1, 0, h);
}

tbs_status_t vobsvr_get_handle_locked(const char *, const char *, const tbs_uuid_t *,
                                      vobsvr_handle_t **h) {
    return new_vobsvr("vobsvr_get_handle_locked", 2, 1, h);
}

void vobsvr_free_handle(vobsvr_handle_t **h) {
    delete *h;
    *h = nullptr;
}

tbs_status_t vobsvr_geterror(vobsvr_handle_t *) {
    return vob_call("vobsvr_geterror", [] { return 0; });
}

tbs_status_t vobsvr_contact_call(vobsvr_handle_t *) {
    return vob_call("vobsvr_contact_call", [] { return TBS_ST_NOT_FOUND; });
}

int vobsvr_get_protocol(vobsvr_handle_t *h) { return h ? h->protocol : 0; }

tbs_status_t vobsvr_lock_server(vobsvr_handle_t *h) {
    tbs_status_t st = vob_call("vobsvr_lock_server", [] { return TBS_ST_NOT_FOUND; });
    if (st == 0 && h) h->locked = 1;
    return st;
}

tbs_status_t vobsvr_exit(vobsvr_handle_t *) {
    return vob_call("vobsvr_exit", [] { return TBS_ST_NOT_FOUND; });
}

tbs_status_t vobsvr_get_time(vobsvr_handle_t *, time_t *now) {
    tbs_status_t st = vob_call("vobsvr_get_time", [] { return TBS_ST_NOT_FOUND; });
    if (st == 0) *now = std::time(nullptr);
    return st;
}

tbs_status_t vobsvr_get_vob_owner(vobsvr_handle_t *, credutl_sid_credentials_t *owner) {
    tbs_status_t st = vob_call("vobsvr_get_vob_owner", [] { return TBS_ST_NOT_FOUND; });
    if (st == 0) *owner = vobsvr_standin()->owner;
    return st;
}

tbs_status_t vobsvr_create_container(vobsvr_handle_t *, const char *rel,
                                     const credutl_sid_credentials_t *, int, int, size_t size,
                                     char *buf) {
    note_path(rel);
    if (size > 0) buf[0] = '\0';
    return vob_call("vobsvr_create_container", [] { return TBS_ST_NOT_FOUND; });
}

tbs_status_t vobsvr_symlink(vobsvr_handle_t *, const char *, const char *rel) {
    note_path(rel);
    return vob_call("vobsvr_symlink", [] { return TBS_ST_NOT_FOUND; });
}

tbs_status_t vobsvr_remove_container(vobsvr_handle_t *, const char *rel) {
    note_path(rel);
    return vob_call("vobsvr_remove_container", [] { return TBS_ST_NOT_FOUND; });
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
