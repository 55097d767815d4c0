// The object library's exported VOB-level calls (vob_ob.cpp, vob_ob_n.cpp)
// and the program hooks they call (vob_ob_hooks.cpp).  Each is a row of
// vob_api_rows.h; the shapes and what differs from the operation are there.
//
// Transactions: vob_ob_start_trans holds a transaction across calls (the
// hold count); an operation group is a held read transaction that a 50 ms
// timer of the event loop ends.  vob_ob_what_changed_legacy refuses a
// maximum above VOB_WHAT_CHANGED_MAX (1072) before it allocates.  The
// copy rule of the name getters: a string that does not fit the caller's
// buffer is an internal error (basic types' message 45) and 1084.
#pragma once

#include <sys/time.h>

#include <cstddef>

#include "include/tbs_status.h"
#include "include/tbs_types.h"
#include "lib/db/api/db_handle.h"
#include "lib/ks/credutl.h"
#include "lib/tbs/tbs_vob_xdr.h"
#include "lib/vob/handle/ob_frame.h"
#include "lib/vob/model/ob_views.h"
#include "lib/vob/handle/vobinfo.h"

// Declares the calls through which the rest of the program works with a VOB: get a handle by
// registration or lookup, query or scan through it, then close it. Most calls return a status,
// with 0 for success, and deliver results through pointers; a few return an int answer instead.
// Scans that take a cursor pass it by address, so it carries the position from one call to the
// next until vob_ob_cursor_close. The hook part at the end lets one program supply behaviour that
// the library calls back into. Here, rgy_entry_t is used by pointer alone, so its name is enough.
struct rgy_entry_t;
struct adm_svch_t;

// 65536 events. The limit itself is accepted and 65537 is refused; the 1072 mentioned above is the
// status returned, not the maximum.
inline constexpr int VOB_WHAT_CHANGED_MAX = 64 * 1024;

// ---- transactions and operation groups ----
tbs_status_t vob_ob_start_trans(vobinfo_t *vobh, int write);
// Ends a transaction held by vob_ob_start_trans; since that hold spans calls, each exit path of
// the caller has to reach this or vob_ob_abort_trans.
tbs_status_t vob_ob_end_trans(vobinfo_t *vobh);
tbs_status_t vob_ob_abort_trans(vobinfo_t *vobh);
// The result is an answer, not a status: compare it with zero as a yes or no.
int vob_ob_is_in_trans(vobinfo_t *vobh);
tbs_status_t vob_ob_start_op_group(vobinfo_t *vobh);
tbs_status_t vob_ob_stop_op_group(vobinfo_t *vobh);
tbs_status_t vob_ob_stop_op_group_next(vobinfo_t *vobh);

// ---- VOB-level calls ----
tbs_status_t vob_ob_get_db_size(vobinfo_t *vobh, double *size);
// *gen is overwritten even when the call fails, so a caller that wants to keep its old number must
// read into a separate variable.
tbs_status_t vob_ob_get_gen_num(vobinfo_t *vobh, unsigned long *gen);
// *now is written on success alone, and its microseconds are 0, so two calls within the same
// second can give equal times.
tbs_status_t vob_ob_get_time(vobinfo_t *vobh, struct timeval *now);
tbs_status_t vob_ob_get_root_nsdir_elem(vobinfo_t *vobh, tbs_dbid_t *elem);
tbs_status_t vob_ob_get_wk_obj(vobinfo_t *vobh, vob_wkobj_t number, tbs_dbid_t *dbid);
tbs_status_t vob_ob_get_global_hierarchy(vobinfo_t *vobh, tbs_dbid_t type, vobinfo_t **global_vobh,
                                         tbs_dbid_t *global_type, int *count, vobinfo_t ***vobs,
                                         tbs_dbid_t **types);
tbs_status_t vob_ob_get_admin_vobs(vobinfo_t *vobh, int recursive, stg_area_t *area, int *count,
                                   vobinfo_t ***vobs);
// Same parameters as vob_ob_get_admin_vobs, so the compiler will not notice if one is called in
// place of the other.
tbs_status_t vob_ob_get_client_vobs(vobinfo_t *vobh, int recursive, stg_area_t *area, int *count,
                                    vobinfo_t ***vobs);
// Each size comes before its buffer, host first and path second. vob_ob_get_fsname has the
// opposite order, path and then host.
tbs_status_t vob_ob_view_get_info(vobinfo_t *vobh, tbs_dbid_t view, size_t host_size, char *host,
                                  size_t path_size, char *path, tbs_uuid_t *view_uuid);
// For callers that need no host or path, but it still runs the full view lookup and can fail where
// that fails.
tbs_status_t vob_ob_view_to_uuid(vobinfo_t *vobh, tbs_dbid_t view, tbs_uuid_t *view_uuid);
tbs_status_t vob_ob_view_uuid_to_view(vobinfo_t *vobh, const tbs_uuid_t *view_uuid,
                                      tbs_dbid_t *view);
// Returns what the visible scan lets through. Use vob_ob_next_objs_all where the caller needs the
// scan without that step, and keep one cursor to one of the two.
tbs_status_t vob_ob_next_objs(vobinfo_t *vobh, vob_mtype_t mtype, ob_cursor_t **cursor, int max,
                              tbs_dbid_t *dbids, int *n);
tbs_status_t vob_ob_next_objs_all(vobinfo_t *vobh, vob_mtype_t mtype, ob_cursor_t **cursor,
                                  int max, tbs_dbid_t *dbids, int *n);
// Delivers the whole result at once through *dbids and *n, with no cursor to close; the array has
// its own release call, declared next.
tbs_status_t vob_ob_next_acl_objs_prin(vobinfo_t *vobh, vob_mtype_t mtype, const char *principal,
                                       stg_area_t *area, tbs_dbid_t **dbids, int *n);
tbs_status_t vob_ob_free_acl_objs_prin(vobinfo_t *vobh, tbs_dbid_t *dbids);
tbs_status_t vob_ob_next_activities(vobinfo_t *vobh, const uint32_t *filter, tbs_dbid_t actype,
                                    tbs_dbid_t example, tbs_dbid_t user, ob_cursor_t **cursor,
                                    int max, tbs_dbid_t *activities, int *n);
// user, view_uuid and activity are handed on unchanged, as are the cursor and the maximum; items
// needs room for max entries.
tbs_status_t vob_ob_next_work(vobinfo_t *vobh, tbs_dbid_t user, const tbs_uuid_t *view_uuid,
                              tbs_dbid_t activity, ob_cursor_t **cursor, int max,
                              ob_work_item_t *items, int *n);
tbs_status_t vob_ob_next_ckouts(vobinfo_t *vobh, const tbs_uuid_t *view_uuid, ob_cursor_t **cursor,
                                int max, vob_ckout_info_t *ckouts, int *n);
tbs_status_t vob_ob_next_long_events(vobinfo_t *vobh, ob_cursor_t **cursor, int max,
                                     vob_event_long_info_t *events, int *n);
tbs_status_t vob_ob_next_views(vobinfo_t *vobh, ob_cursor_t **cursor, int max, tbs_dbid_t *views,
                               int *n);
tbs_status_t vob_ob_next_do_views(vobinfo_t *vobh, ob_cursor_t **cursor, int max,
                                  tbs_uuid_t *views, int *n);
tbs_status_t vob_ob_next_locked_objs(vobinfo_t *vobh, ob_cursor_t **cursor, int max,
                                     tbs_dbid_t *dbids, int *n);
// Two limits with different jobs: max_total goes to the operation as a filter value, while max is
// the room in the arrays. oids and totals both need max entries.
tbs_status_t vob_ob_next_do_oid_refs(vobinfo_t *vobh, int32_t max_total, ob_cursor_t **cursor,
                                     int max, tbs_oid_t *oids, int32_t *totals, int *n);
tbs_status_t vob_ob_next_hlinks_of_any_hltype(vobinfo_t *vobh, ob_cursor_t **cursor, int max,
                                              tbs_dbid_t *arrows, int *n);
// backward: nonzero walks from the newest event down; key: the event id
// seen last (0: from the start of that direction).
tbs_status_t vob_ob_what_changed(vobinfo_t *vobh, int backward, tbs_dbid_t key, int max,
                                 vob_event_long_info_t *events, int *n);
// Takes backward and key as vob_ob_what_changed does, but fills the older event layout, whose time
// is a 64-bit count of seconds. events and n must not be null.
tbs_status_t vob_ob_what_changed_legacy(vobinfo_t *vobh, int backward, tbs_dbid_t key, int max,
                                        vob_event_legacy_long_info_t *events, int *n);
tbs_status_t vob_ob_is_locked(vobinfo_t *vobh, int report, int *inconsistent, int *locked);
tbs_status_t vob_ob_free_lock_info(vobinfo_t *vobh, vob_lock_info_t *lock);
// Takes the address of the same cursor variable that the scans were given, which lets the
// operation reset it.
tbs_status_t vob_ob_cursor_close(vobinfo_t *vobh, ob_cursor_t **cursor);
tbs_status_t vob_ob_close_all();
// Also drops the cached hubd handles and runs the program's close-idle hook, so it reaches beyond
// the VOB handles.
tbs_status_t vob_ob_close_idle();
tbs_status_t vob_ob_is_replicated(vobinfo_t *vobh, int *flag);
// The two vob_ob_supports calls below are built on this one and fail with its status.
tbs_status_t vob_ob_get_feature_level(vobinfo_t *vobh, int *level);
tbs_status_t vob_ob_get_max_feature_level(vobinfo_t *vobh, int *level);
// Returns 0 as its status in every case, so *flag is the whole result and must point to an int.
tbs_status_t vob_ob_is_pc_line_count(vobinfo_t *vobh, int *flag);
tbs_status_t vob_ob_get_stg_info(vobinfo_t *vobh, char ***names, int *count, int **kinds);
tbs_status_t vob_ob_get_remotepool_stg_info(vobinfo_t *vobh, char ***pnames, int *count,
                                            tbs_status_t **statuses);
// There is no output pointer: the answer is in the returned status itself.
tbs_status_t vob_ob_is_privileged(vobinfo_t *vobh, int mode);
tbs_status_t vob_ob_evil_twin_get_info(vobinfo_t *vobh, vob_evil_twin_info_t *info);
tbs_status_t vob_ob_is_pvob(vobinfo_t *vobh, int *flag);
// *type is set on success alone; give it a value beforehand if it is read without a look at the
// status.
tbs_status_t vob_ob_get_vob_type(vobinfo_t *vobh, int *type);
tbs_status_t vob_ob_is_local_vob(vobinfo_t *vobh, int *local);
tbs_status_t vob_ob_use_kvfs(vobinfo_t *vobh, int *use);
tbs_status_t vob_ob_get_schema_version(vobinfo_t *vobh, int *dir_schema, int *lib_schema);
tbs_status_t vob_ob_vobsvr_exit(vobinfo_t *vobh);
tbs_status_t vob_ob_vobsvr_free_handle(vobinfo_t *vobh);
// A yes needs feature level 8 or higher. If the level cannot be read, *flag is 0 and the status
// tells why.
tbs_status_t vob_ob_supports_acls(vobinfo_t *vobh, int *flag);
// The same test with a minimum of 5.
tbs_status_t vob_ob_supports_lfs(vobinfo_t *vobh, int *flag);
tbs_status_t vob_ob_get_dbh(vobinfo_t *vobh, int open, int need_trans, db_handle_t **dbh);
tbs_status_t vob_ob_is_mod_master_enabled(vobinfo_t *vobh, int *enabled);
tbs_status_t vob_ob_get_acl_enforcement(vobinfo_t *vobh, vob_acl_enforced_t *enforced);
tbs_status_t vob_ob_get_min_client_flevel(vobinfo_t *vobh, int *level);
tbs_status_t vob_ob_get_vob_owner_db(vobinfo_t *vobh, credutl_sid_credentials_t *owner);
tbs_status_t vob_ob_get_num_mtypes(vobinfo_t *vobh, int *count);
tbs_status_t vob_ob_is_enforcing_acls(vobinfo_t *vobh, vob_mtype_t mtype, int *enforced);
// n stands before the output arrays here, while the other scans take it last. Each of the five
// arrays needs room for the caller's maximum.
tbs_status_t vob_ob_find_evil_twins(vobinfo_t *vobh, tbs_dbid_t dir_elem, vob_mtype_t mtype,
                                    int any_kind, ob_cursor_t **cursor, int max, int *n,
                                    tbs_dbid_t *elems, tbs_dbid_t *vers1, tbs_dbid_t *vers2,
                                    tbs_dbid_t *objs1, tbs_dbid_t *objs2);
// Takes sid credentials and expands them for the duration of the call; a caller that already has
// the whole form saves that step with vob_ob_check_vob_access_whole.
tbs_status_t vob_ob_check_vob_access(vobinfo_t *vobh, credutl_sid_credentials_t creds, int *ok);
tbs_status_t vob_ob_check_vob_access_whole(vobinfo_t *vobh, credutl_whole_credentials_t creds,
                                           int *ok);
// Success with *mode 0 covers two cases: the registry has no entry for this replica, or its
// attributes do not mention replication.
tbs_status_t vob_ob_get_vob_obj_rep_rgy_attr(vobinfo_t *vobh, int *mode);
tbs_status_t vob_ob_gen_oid(vobinfo_t *vobh, tbs_oid_t *oid);
// Takes the address of the handle variable, as vob_ob_destroy_handle does, so pass the variable
// that holds the handle and not a temporary copy that others do not see.
tbs_status_t vob_ob_close_resources(vobinfo_t **vobh);
tbs_status_t vob_ob_destroy_handle(vobinfo_t **vobh);
// A null handle: every open VOB, then the program's view-cache hook.
tbs_status_t vob_ob_all_cache_action(vobinfo_t *vobh, vob_cache_actn_t action, int flag);
tbs_status_t vob_ob_fstat_cache_action(vobinfo_t *vobh, vob_cache_actn_t action);
// The status is 0 in every case and tells nothing about whether the timeout took effect.
tbs_status_t vob_ob_enable_idle_timeout(vobinfo_t *vobh, int on);
// Delivers the owner in the sid form; vob_ob_get_vob_owner delivers it as credutl_credentials_t
// through a separate compatibility operation.
tbs_status_t vob_ob_get_vob_owner_sid(vobinfo_t *vobh, credutl_sid_credentials_t **owner);
tbs_status_t vob_ob_get_vob_owner(vobinfo_t *vobh, credutl_credentials_t **owner);
// Works without a handle, from host, path and replica uuid. It gives 1 or 0, and a query that
// fails gives 0 as well.
int vob_ob_is_privileged_closed(const char *host, const char *path, const tbs_uuid_t *replica_uuid);
int vob_ob_remote_privileged_allowed(vobinfo_t *vobh);
int vob_ob_atomic_checkin_enabled(vobinfo_t *vobh);
int vob_ob_srfm_enabled(vobinfo_t *vobh);

// ---- registration, names and handle lookups ----
tbs_status_t vob_ob_register_replica(const tbs_uuid_t *replica_uuid, const tbs_oid_t *vob_oid,
                                     const char *host, const char *stg_pname, int flag,
                                     vobinfo_t **vobh);
// The oid and the uuid come in the opposite order to vob_ob_register_replica, which takes the
// replica's uuid first.
tbs_status_t vob_ob_register_replica_long(const tbs_oid_t *vob_oid, const tbs_uuid_t *replica_uuid,
                                          const char *host, const char *host_pname,
                                          const char *stg_pname, int flag, vobinfo_t **vobh);
tbs_status_t vob_ob_register_replica_from_rgy(const tbs_uuid_t *replica_uuid, const char *rgy_host,
                                              const char *region, int mode, int flag,
                                              vobinfo_t **vobh);
tbs_status_t vob_ob_get_vob_oid(vobinfo_t *vobh, tbs_oid_t *oid);
tbs_status_t vob_ob_get_replica_oid(vobinfo_t *vobh, tbs_oid_t *oid);
tbs_status_t vob_ob_get_replica_uuid(vobinfo_t *vobh, tbs_uuid_t *uuid);
// In this group of name getters the size comes straight before the buffer it describes; a result
// that is too long is an error and is not cut short.
tbs_status_t vob_ob_get_tag(vobinfo_t *vobh, int quiet, size_t size, char *buf);
tbs_status_t vob_ob_get_mount_dir_pname(vobinfo_t *vobh, int quiet, int allow_tag, size_t size,
                                        char *buf);
tbs_status_t vob_ob_get_uvob_pname(vobinfo_t *vobh, int quiet, size_t size, char *buf);
tbs_status_t vob_ob_get_stg_pname(vobinfo_t *vobh, size_t size, char *buf);
tbs_status_t vob_ob_translate_pathname(vobinfo_t *vobh, const char *vrel, size_t size, char *buf);
// size1 belongs to path and size2 to host.
tbs_status_t vob_ob_get_fsname(vobinfo_t *vobh, size_t size1, char *path, size_t size2,
                               char *host);
// flag comes before the handle here and after it in vob_ob_mounted_vob_oid_to_vobh; the pointer
// types differ, so the compiler catches a swap.
tbs_status_t vob_ob_vob_oid_to_vobh(const tbs_oid_t *vob_oid, int *flag, vobinfo_t **vobh);
tbs_status_t vob_ob_replica_oid_to_vobh(const tbs_oid_t *replica_oid, vobinfo_t **vobh);
tbs_status_t vob_ob_mounted_vob_oid_to_vobh(const tbs_oid_t *vob_oid, vobinfo_t **vobh, int *flag);
tbs_status_t vob_ob_mount_pname_to_vobh(const char *mount, vobinfo_t **vobh);
tbs_status_t vob_ob_l_mount_pname_to_vobh(const char *mount, vobinfo_t **vobh);
tbs_status_t vob_ob_stg_pname_to_vobh(const char *stg_pname, int quiet, vobinfo_t **vobh);
// The VOB's and the replica's uuids read from a storage directory.
tbs_status_t vob_ob_stg_pname_to_vob_uuid(const char *stg_pname, tbs_oid_t *oid);
tbs_status_t vob_ob_stg_pname_to_replica_uuid(const char *stg_pname, tbs_uuid_t *uuid);
const char *vob_ob_stg_item_leaf_name(int item);
// Expected identity goes in through vob_oid and replica_uuid; the verdict and the identity found
// come out separately, so a caller can report both sides of a mismatch.
tbs_status_t vob_ob_vrfy_stg_path(const adm_svch_t *svch, const char *stg_pname,
                                  const tbs_oid_t *vob_oid, const tbs_uuid_t *replica_uuid,
                                  vob_stg_path_status_t *verdict, tbs_oid_t *oid_found,
                                  tbs_uuid_t *replica_found);
// Starts from a registry entry, where vob_ob_get_sync_mode_from_string takes the attribute text,
// which must be writable.
tbs_status_t vob_ob_get_sync_mode_from_entry(const rgy_entry_t *entry, int *mode);
// "replicated" alone: 1; with a value: 2; absent: 0 (not exported).
tbs_status_t vob_ob_get_sync_mode_from_string(char *attrs, int *mode);

// ---- program hooks ----
// objectd installs its versions (vobrpc_hooks.cpp); other programs keep
// the defaults: nothing to do, 0, and mount lookups not found (1002).
using vob_ob_close_idle_hook_t = void (*)();
using vob_ob_view_cache_hook_t = tbs_status_t (*)(int action);
using map_mount_pname_hook_t = tbs_status_t (*)(const char *mount, int follow, const char *region,
                                                vobinfo_t **vobh);
using map_vobtag_pname_hook_t = tbs_status_t (*)(const char *pname, int quiet, size_t size,
                                                 char *buf);
// Takes the four hooks in one call, so a program that wants to change one has to supply the other
// three as well.
void vob_ob_set_hooks(vob_ob_close_idle_hook_t close_idle, vob_ob_view_cache_hook_t view_cache,
                      map_mount_pname_hook_t mount_pname, map_vobtag_pname_hook_t vobtag_pname);
// Called by vob_ob_close_idle before the idle VOB handles are closed. It returns nothing, so a
// hook cannot stop that close.
void vob_ob_close_idle_hook();
// vob_ob_all_cache_action passes an action from 0 to 7, with 0 standing for a value outside 1 to
// 7. It traces a nonzero result and carries on.
tbs_status_t vob_ob_view_cache_hook(int action);
// Has the same parameters as map_mount_pname_hook_t. A program that installed no hook gets the
// not-found status, which callers should treat as an ordinary outcome.
tbs_status_t map_mount_pname_to_vobh(const char *mount, int follow, const char *region,
                                     vobinfo_t **vobh);
tbs_status_t map_get_default_vobtag_by_pname(const char *pname, int quiet, size_t size,
                                             char *buf);
// objectd's hooks (vobrpc_hooks.cpp): installs all of them.
void vobrpc_install_hooks();
