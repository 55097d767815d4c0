// objectd's versions of the object library's program hooks.  objectd runs
// on the VOB's own host and never looks at mounted file systems: every
// lookup through a mounted pathname is an architectural violation (an
// internal error under "vobrpc" naming the pathname, 1001); pool maps are
// reloaded from the registry tag's mount options at every registration.
#include "lib/vob/handle/map_register.h"
#include "lib/vob/handle/map_hooks.h"
#include "lib/vob/api/vob_ob.h"

namespace {

// Plain texts (no translation).
constexpr imsg_msg_def kViolationDefs[] = {
    {-1, "Invalid architectural violation calling map_mount_pname_to_vobh(%s)\n"},
    {-1, "Invalid architectural violation calling map_get_default_vobtag_by_pname(%s)\n"},
    {-1, "Invalid architectural violation calling nmf_mount_pname_to_vob_info(%s)\n"},
};
IMSG_DEFINE_TABLE(kViolations, "vob_lib", "vobrpc", -1, kViolationDefs);

tbs_status_t violation(int index, int line, const char *pname) {
    tbs_log_int_error("vobrpc", &kViolations, index, __FILE__, line, nullptr, pname ? pname : "");
    return TBS_ST_ERROR;
}

void close_idle() {}

tbs_status_t view_cache(int) { return 0; }

tbs_status_t mount_pname_to_vobh(const char *mount, int, const char *, vobinfo_t **) {
    return violation(0, __LINE__, mount);
}

tbs_status_t vobtag_by_pname(const char *pname, int, size_t, char *) {
    return violation(1, __LINE__, pname);
}

tbs_status_t nmf_mount(const char *mount_dir, int, int, tbs_oid_t *, tbs_uuid_t *, size_t, char *,
                       size_t, char *, size_t, char *, size_t, char *, int *) {
    return violation(2, __LINE__, mount_dir);
}

}  // namespace

void vobrpc_install_hooks() {
    vob_ob_set_hooks(close_idle, view_cache, mount_pname_to_vobh, vobtag_by_pname);
    map_set_refresh_poolmaps_hook(map_rgy_load_poolmaps);
    map_set_mount_pname_hook(nmf_mount);
}
