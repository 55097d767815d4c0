// The calls of the object library's later modules that the handle layer
// uses (declared in their modules' headers), other libraries' calls, and
// the program hooks (name tables and selectors: utl_names.h, utl_naming.h).
// Until their modules land, the ones defined here act
// as on an unreplicated VOB: ob_gen_oid makes a fresh
// uuid (cache actions do nothing: quiet rows of stubs.tab).  The others are
// stubs (stubs.tab).
#pragma once

#include <map>
#include <string>
#include <utility>
#include <cstdint>
#include <ctime>
#include <functional>

#include "include/tbs_status.h"
#include "include/tbs_types.h"
#include "include/tbs_uuid.h"
#include "lib/ks/credutl.h"
#include "lib/vob/acc_acl.h"
#include "lib/vob/acc_locks.h"
#include "lib/vob/hlink.h"
#include "lib/vob/map_getters.h"
#include "lib/vob/utl_names.h"
#include "lib/vob/utl_naming.h"
#include "lib/vob/map_props.h"
#include "lib/vob/ob_frame.h"
#include "lib/vob/ob_scan.h"
#include "lib/vob/ob_vob.h"
#include "lib/vob/vobsvr_clnt.h"

struct vobinfo_t;
struct kvfs_handle_t;

// The storage-pool server's client: lib/vob/vobsvr_clnt.h.
// The file-transfer client.  Until it is built every call passes the hook,
// then a test's double of its signature (vob_double), else answers 1002
// (unreachable).
tbs_status_t kvfs_get_handle_flags(const char *host, const tbs_uuid_t *replica, const char *path,
                                   int mode, int open_flags, kvfs_handle_t **h);
tbs_status_t kvfs_get_handle_addr(const uint8_t *addr, const char *host,
                                  const tbs_uuid_t *replica, int open_flags, kvfs_handle_t **h);
tbs_status_t kvfs_get_attribute(kvfs_handle_t *h, uint32_t *attrs);
tbs_status_t kvfs_get_addr(kvfs_handle_t *h, uint8_t *addr);
void kvfs_free_handle(kvfs_handle_t **h);
// The transfers: 0, 1033 (busy), 1002 (disabled) or another status.
tbs_status_t kvfs_contact(kvfs_handle_t *h, int arg);
tbs_status_t kvfs_store_file(kvfs_handle_t *h, const char *local, const char *remote,
                             tbs_fstat_db_t *rec);
tbs_status_t kvfs_retrieve_file(kvfs_handle_t *h, const char *remote, const char *local,
                                tbs_fstat_db_t *rec);
tbs_status_t kvfs_get_fstat(kvfs_handle_t *h, const char *remote, int flag, tbs_fstat_db_t *rec);
tbs_status_t kvfs_handle_set_credentials(kvfs_handle_t *h, void *creds);
// A type's globalness (2: a local copy of a global type) and the global
// type of a local copy in its administrative VOB (built in type.cpp).
tbs_status_t type_get_globalness(vobinfo_t *vobh, tbs_dbid_t type, int *globalness);
tbs_status_t type_find_gtype(vobinfo_t *vobh, tbs_dbid_t type, vobinfo_t **gvobh,
                             tbs_dbid_t *gtype);
// 1 in *forbidden when only the label type's master may modify and another
// replica masters it.  Until the type library is built no label type
// forbids (0).
tbs_status_t lbtype_check_modmaster(vobinfo_t *vobh, tbs_dbid_t lbtype, int *forbidden);
// Stand-ins of other libraries' calls used by the access checks, until
// those libraries are built; each passes the hook and answers from
// vob_neighbour_answers() (tests set it; empty: nothing there).
// The element's pool at index (1 source, 3 cleartext); 0 when none.
tbs_status_t elem_get_pool(vobinfo_t *vobh, tbs_dbid_t elem, int index, tbs_dbid_t *pool);
// The event's record; its strings are the stand-in's own (str1: user name,
// str2: group name).  1002 for an unknown event.
tbs_status_t event_get_info(vobinfo_t *vobh, tbs_dbid_t event, stg_area_t *area,
                            vob_event_info_t *info);
// The event's object and second object (0: none), read from the database.
tbs_status_t event_get_obj(vobinfo_t *vobh, tbs_dbid_t event, tbs_dbid_t *obj, tbs_dbid_t *obj2);
// Whether the replica object carries flag 0x800 (read from the database).
tbs_status_t replica_is_awaiting_recovery(vobinfo_t *vobh, tbs_dbid_t replica, int *awaiting);
struct vob_neighbour_answers_t {
    std::map<tbs_dbid_t, int> lbtype_forbidden;  // lbtype_check_modmaster
    std::map<tbs_dbid_t, tbs_dbid_t> pools;       // elem_get_pool, index 1
    std::map<tbs_dbid_t, tbs_dbid_t> cltxt_pools;  // elem_get_pool, index 3
    std::map<tbs_dbid_t, std::pair<std::string, std::string>> events;  // user, group
};
vob_neighbour_answers_t *vob_neighbour_answers();
// The element and branch-type calls.  Until their modules are built each
// logs an internal error and answers 1001, unless a test double answers.
// The element's checkout in the view of the uuid; 1002 when none.
tbs_status_t elem_get_ckout(vobinfo_t *vobh, tbs_dbid_t elem, const tbs_uuid_t *view_uuid,
                            vob_ckout_info_t *ckout);
// The element's checkouts under the cursor protocol.
tbs_status_t elem_next_ckouts(vobinfo_t *vobh, tbs_dbid_t elem, ob_cursor_t **cursor, int max,
                              vob_ckout_info_t *ckouts, int *n);
// The branches of a branch type under the cursor protocol (filter: null).
tbs_status_t brtype_next_objs(vobinfo_t *vobh, tbs_dbid_t brtype, const void *filter,
                              ob_cursor_t **cursor, int max, tbs_dbid_t *branches, int *n);

// Program hooks.  The pool-map refresh of every registration; objectd's
// is map_rgy_load_poolmaps.  Null: no refresh.
using map_poolmap_hook_t = tbs_status_t (*)(vobinfo_t *vobh, const char *host, int flag);
void map_set_refresh_poolmaps_hook(map_poolmap_hook_t hook);
tbs_status_t map_refresh_poolmaps(vobinfo_t *vobh, const char *host, int flag);
// A mount directory turned into VOB facts; the default refuses (1002), as
// objectd's does.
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
