// The program hooks of the VOB-level calls.  The defaults: nothing to do
// before idle databases close, no view cache to update (0), no mount
// lookups (1002).  objectd installs its own (vobrpc_hooks.cpp).
#include "lib/vob/api/vob_ob.h"

namespace {

vob_ob_close_idle_hook_t g_close_idle = nullptr;
vob_ob_view_cache_hook_t g_view_cache = nullptr;
map_mount_pname_hook_t g_mount_pname = nullptr;
map_vobtag_pname_hook_t g_vobtag_pname = nullptr;

}  // namespace

void vob_ob_set_hooks(vob_ob_close_idle_hook_t close_idle, vob_ob_view_cache_hook_t view_cache,
                      map_mount_pname_hook_t mount_pname, map_vobtag_pname_hook_t vobtag_pname) {
    g_close_idle = close_idle;
    g_view_cache = view_cache;
    g_mount_pname = mount_pname;
    g_vobtag_pname = vobtag_pname;
}

void vob_ob_close_idle_hook() {
    if (g_close_idle) g_close_idle();
}

tbs_status_t vob_ob_view_cache_hook(int action) { return g_view_cache ? g_view_cache(action) : 0; }

tbs_status_t map_mount_pname_to_vobh(const char *mount, int follow, const char *region,
                                     vobinfo_t **vobh) {
    if (g_mount_pname) return g_mount_pname(mount, follow, region, vobh);
    return TBS_ST_NOT_FOUND;
}

tbs_status_t map_get_default_vobtag_by_pname(const char *pname, int quiet, size_t size,
                                             char *buf) {
    if (g_vobtag_pname) return g_vobtag_pname(pname, quiet, size, buf);
    if (size > 0 && buf) buf[0] = '\0';
    return TBS_ST_NOT_FOUND;
}
