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
#include "lib/vob/access/acc_acl.h"
#include "lib/vob/access/acc_locks.h"
#include "lib/vob/model/brtype.h"
#include "lib/vob/model/elem.h"
#include "lib/vob/model/event.h"
#include "lib/vob/model/lbtype.h"
#include "lib/vob/model/hlink.h"
#include "lib/vob/handle/map_getters.h"
#include "lib/vob/names/utl_names.h"
#include "lib/vob/names/utl_naming.h"
#include "lib/vob/handle/map_props.h"
#include "lib/vob/handle/ob_frame.h"
#include "lib/vob/model/ob_scan.h"
#include "lib/vob/handle/ob_vob.h"
#include "lib/vob/model/replica.h"
#include "lib/vob/clients/vobsvr_clnt.h"

struct vobinfo_t;
struct kvfs_handle_t;

// The storage-pool server's client: lib/vob/clients/vobsvr_clnt.h.
// The file-transfer client (lib/kvfs/client/kvfs_clnt.h): every call passes the
// hook, then a test's double of its signature (vob_double), else calls the
// client; mode 2 asks for the unshared server, the credentials are a
// credutl_sid_credentials_t.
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
