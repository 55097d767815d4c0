// The calls of the object library's later modules that the handle layer
// uses (declared in their modules' headers), other libraries' calls, and
// the program hooks (name tables and selectors: utl_names.h, utl_naming.h).
// Until their modules land, the ones defined here act
// as on an unreplicated VOB below feature level 8: the open check grants,
// every object is readable (obj_is_readable answers 1),
// clearing the global-type list does nothing, ob_gen_oid makes a fresh
// uuid (cache actions do nothing: quiet rows of stubs.tab).  The others are
// stubs (stubs.tab).
#pragma once

#include <cstdint>
#include <ctime>

#include "include/tbs_status.h"
#include "include/tbs_types.h"
#include "include/tbs_uuid.h"
#include "lib/ks/credutl.h"
#include "lib/vob/acc_acl.h"
#include "lib/vob/acc_locks.h"
#include "lib/vob/map_getters.h"
#include "lib/vob/utl_names.h"
#include "lib/vob/utl_naming.h"
#include "lib/vob/map_props.h"
#include "lib/vob/ob_scan.h"
#include "lib/vob/ob_vob.h"

struct vobinfo_t;
struct kvfs_handle_t;

// The storage-pool server's client.  Stand-ins until that client is built:
// every call passes the hook by its name; unhooked they answer 1002 (no
// server).  A hooked success of a handle call makes a handle of the
// stand-in; the owner call answers the stand-in's owner (nobody unless a
// test sets it), and the storage calls record the relative path given.
struct vobsvr_handle_t {
    int protocol;  // 1 UDP, 2 TCP
    int locked;
};
struct vobsvr_standin_t {
    credutl_sid_credentials_t owner;
    char last_path[1024];
};
vobsvr_standin_t *vobsvr_standin();
tbs_status_t vobsvr_get_handle(const char *host, const char *path, const tbs_uuid_t *replica,
                               int tcp_only, vobsvr_handle_t **h);
tbs_status_t vobsvr_get_handle_locked(const char *host, const char *path,
                                      const tbs_uuid_t *replica, vobsvr_handle_t **h);
void vobsvr_free_handle(vobsvr_handle_t **h);
// The handle's sticky error, 0 for none.
tbs_status_t vobsvr_geterror(vobsvr_handle_t *h);
tbs_status_t vobsvr_contact_call(vobsvr_handle_t *h);
int vobsvr_get_protocol(vobsvr_handle_t *h);
tbs_status_t vobsvr_lock_server(vobsvr_handle_t *h);
tbs_status_t vobsvr_exit(vobsvr_handle_t *h);
// The server host's current time.
tbs_status_t vobsvr_get_time(vobsvr_handle_t *h, time_t *now);
tbs_status_t vobsvr_get_vob_owner(vobsvr_handle_t *h, credutl_sid_credentials_t *owner);
tbs_status_t vobsvr_create_container(vobsvr_handle_t *h, const char *rel,
                                     const credutl_sid_credentials_t *owner, int kind, int mode,
                                     size_t size, char *buf);
tbs_status_t vobsvr_symlink(vobsvr_handle_t *h, const char *target, const char *rel);
tbs_status_t vobsvr_remove_container(vobsvr_handle_t *h, const char *rel);
// The file-transfer client.  Until it is built every call passes the hook
// and answers 1002 (unreachable).
tbs_status_t kvfs_get_handle_flags(const char *host, const tbs_uuid_t *replica, const char *path,
                                   int mode, int open_flags, kvfs_handle_t **h);
tbs_status_t kvfs_get_handle_addr(const uint8_t *addr, const char *host,
                                  const tbs_uuid_t *replica, int open_flags, kvfs_handle_t **h);
tbs_status_t kvfs_get_attribute(kvfs_handle_t *h, uint32_t *attrs);
tbs_status_t kvfs_get_addr(kvfs_handle_t *h, uint8_t *addr);
void kvfs_free_handle(kvfs_handle_t **h);
// Whether an element type's manager is "whole_copy", in a read
// transaction of its own.  Until the type managers are built every type
// has another manager: 0 with *whole_copy 0.
tbs_status_t tsop_find_mgr_name(vobinfo_t *vobh, tbs_dbid_t eltype, size_t size, char *buf,
                                int *whole_copy);
// A type's globalness (2: a local copy of a global type) and the global
// type of a local copy in its administrative VOB (built in type.cpp).
tbs_status_t type_get_globalness(vobinfo_t *vobh, tbs_dbid_t type, int *globalness);
tbs_status_t type_find_gtype(vobinfo_t *vobh, tbs_dbid_t type, vobinfo_t **gvobh,
                             tbs_dbid_t *gtype);
// 1 in *forbidden when only the label type's master may modify and another
// replica masters it.  Until the type library is built no label type
// forbids (0).
tbs_status_t lbtype_check_modmaster(vobinfo_t *vobh, tbs_dbid_t lbtype, int *forbidden);
// The element's checkout in the view of the uuid; 1002 when none (stub).
tbs_status_t elem_get_ckout(vobinfo_t *vobh, tbs_dbid_t elem, const tbs_uuid_t *view_uuid,
                            tbs_dbid_t *ckout);
// A pool's pathname (stub).
tbs_status_t pool_get_pname(vobinfo_t *vobh, tbs_dbid_t pool, size_t size, char *buf);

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
