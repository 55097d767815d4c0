// The handle layer's hooks: what it calls outside itself that it cannot
// include, passed in.
// - Program hooks: behaviours a program chooses (objectd installs its own,
//   vobrpc_hooks.cpp).
// - Upper routines: the few routines of the library's higher layers that
//   the handle layer calls (registration's open check, the end of a
//   session, the manager cache's lookup, the storage listings).  The
//   library's start-up fills them before main (api/vob_start.cpp); until
//   then, or after map_set_upcalls(nullptr), each answers 1001 after an
//   internal error naming it (the type-lock drop does nothing).
#pragma once

#include <cstddef>

#include "include/tbs_status.h"
#include "include/tbs_types.h"
#include "include/tbs_uuid.h"
#include "lib/tbs/tbs_vob_xdr.h"
#include "lib/vob/handle/ob_frame.h"
#include "lib/vob/handle/vobinfo.h"

// Program hooks.  The pool-map refresh of every registration: by default
// (and in objectd) map_rgy_load_poolmaps; null: no refresh.
using map_poolmap_hook_t = tbs_status_t (*)(vobinfo_t *vobh, const char *host, int flag);
void map_set_refresh_poolmaps_hook(map_poolmap_hook_t hook);
tbs_status_t map_refresh_poolmaps(vobinfo_t *vobh, const char *host, int flag);
// A mount directory turned into VOB facts; the default finds nothing
// (1002); objectd's logs an architectural violation (1001).
using map_mount_hook_t = tbs_status_t (*)(const char *mount_dir, int a, int b, tbs_oid_t *vob_oid,
                                          tbs_uuid_t *replica_uuid, size_t mount_size,
                                          char *mount, size_t stg_size, char *stg,
                                          size_t host_size, char *host, size_t path_size,
                                          char *path, int *flag);
void map_set_mount_pname_hook(map_mount_hook_t hook);
tbs_status_t nmf_mount_pname_to_vob_info(const char *mount_dir, int a, int b,
                                         tbs_oid_t *vob_oid, tbs_uuid_t *replica_uuid,
                                         size_t mount_size, char *mount, size_t stg_size,
                                         char *stg, size_t host_size, char *host,
                                         size_t path_size, char *path, int *flag);

// Upper routines, each the routine of the same name.
struct map_upcalls_t {
    // access: the open check of every registration.
    tbs_status_t (*acc_check_open_vob)(vobinfo_t *vobh, int quiet, int *granted);
    // access: the end of a session drops the checks' cache of global types'
    // locks.
    void (*acc_clear_type_locked)();
    // pools: an element type's manager, which the manager cache keeps.
    tbs_status_t (*tsop_find_mgr_name)(vobinfo_t *vobh, tbs_dbid_t eltype, size_t size, char *buf,
                                       int *whole_copy);
    // model and pools: the VOB's pools and their pathnames, which the
    // storage listings read.
    tbs_status_t (*ob_next_objs)(vobinfo_t *vobh, vob_mtype_t mtype, ob_cursor_t **cursor, int max,
                                 tbs_dbid_t *dbids, int *n);
    tbs_status_t (*pool_get_pname)(vobinfo_t *vobh, tbs_dbid_t pool, int untranslated, size_t size,
                                   char *buf);
};
// The stand-in of an entry of a hook table not filled yet (this layer's and
// the access checks' reads): an internal error naming the routine, 1001.
tbs_status_t map__unset_hook(const char *name);

// The routines in place.
const map_upcalls_t &map__upcalls();
// Replaces them (null: every entry the stand-in again); a null entry of up
// stays the stand-in.
void map_set_upcalls(const map_upcalls_t *up);
