// The VOB handle: one vobinfo_t per registered VOB replica, for the life
// of the process.  Every call of the object library takes it first.
//
// Process-wide: the open VOB list (every handle, in creation order) and the
// VOB index (replica uuid and VOB oid to handle; entries are never removed,
// a removed handle leaves a null entry that reads as "not found").  The
// index prefers, under a VOB oid, a handle with a mount directory to one
// without.  Unhashing clears only the entries that name the handle being
// removed, so another replica of the family stays findable.
//
// Validation: a null handle (message 27) or one whose first word is not
// VOBINFO_TAG (message 43) is an internal error; the call then returns 1001
// (a truth value: 0; a string: "?") and touches nothing.
//
// The handle owns its strings: a replaced string is freed first, freeing
// the handle frees them all.  Creation, hashing, string changes and freeing
// run with raises deferred.  Single-threaded; no locks.
#pragma once

#include <cstdint>

#include "include/tbs_status.h"
#include "include/tbs_types.h"
#include "include/tbs_uuid.h"
#include "lib/db/api/db_handle.h"
#include "lib/ks/credutl.h"
#include "lib/ks/rt.h"

inline constexpr uint32_t VOBINFO_TAG = 0x0B0B0B0B;

struct vobsvr_handle_t;
struct stg_area_t;

struct hash_table_t;

// A {dbid, value} pair of the fixed cache arrays; dbid 0: empty.
struct map_dbid_pair_t {
    tbs_dbid_t dbid;
    int32_t value;
};
// An entry of the user-object cache; ident is the handle's own copy.
struct map_userobj_t {
    int kind;
    char *ident;
    tbs_dbid_t dbid;
};

struct vobinfo_t {
    uint32_t tag = VOBINFO_TAG;
    tbs_oid_t vob_oid{};
    tbs_uuid_t replica_uuid{};
    int64_t reg_time = 0;
    char *fs_host = nullptr;
    char *fs_path = nullptr;
    char *stg_pname = nullptr;
    char *mount_dir_pname = nullptr;
    char *vob_tag = nullptr;
    char *pool_dir_pnames[4] = {};
    // The database session.
    db_handle_t *dbh = nullptr;
    int32_t db_gen_num = -1;
    int idle_timeout_on = 1;
    rt_event *idle_timer = nullptr;
    rt_event *op_group_timer = nullptr;
    int area = 0;
    int intent = 0;
    int tr_on = 0;
    int tr_lvl = 0;
    int hold_count = 0;
    int hold_lost_warned = 0;  // a raise aborted a held transaction (warned once)
    int half_trans_committed = 0;
    int suspend_count = 0;
    int64_t last_use = 0;
    // The storage-pool server and the owner.
    vobsvr_handle_t *vobsvrh = nullptr;
    int64_t vobsvr_contact_time = 0;
    credutl_sid_credentials_t owner_sid_creds{};
    credutl_credentials_t owner_creds{};
    // The per-VOB caches (map_cache.h).  Switches start as the library's
    // default; counters only grow.
    tbs_dbid_t wkobj_cache[88] = {};
    int32_t wkobj_probes = 0, wkobj_hits = 0;
    hash_table_t *mtype_cache = nullptr;
    int mtype_cache_on = 0;
    int32_t mtype_cache_probes = 0, mtype_cache_hits = 0, mtype_cache_count = 0;
    map_dbid_pair_t poolkind_cache[8] = {};
    int poolkind_cache_on = 0;
    int32_t poolkind_cache_probes = 0, poolkind_cache_hits = 0;
    map_dbid_pair_t tsop_wc_mgr_cache[8] = {};
    int tsop_wc_mgr_cache_on = 0;
    int32_t tsop_wc_mgr_cache_probes = 0, tsop_wc_mgr_cache_hits = 0;
    hash_table_t *name_cache = nullptr;
    int name_cache_on = 0;
    int32_t name_cache_count = 0, name_cache_probes = 0, name_cache_hits = 0;
    stg_area_t *name_area = nullptr;
    hash_table_t *dbid_cache = nullptr;
    hash_table_t *oid_cache = nullptr;
    int oid_cache_on = 0;
    int32_t oid_cache_probes = 0, oid_cache_hits = 0, oid_cache_count = 0;
    map_dbid_pair_t master_cache[128] = {};
    int master_cache_on = 0;
    int32_t master_cache_probes = 0, master_cache_hits = 0;
    // Modes.
    int making_vob = 0;
    int replicated = 0;
    int replaying = 0;
    int repairing = 0;
    int fix_cntr_ign_locks = 0;
    tbs_oid_t exporter_oid{};
    // VOB-object facts of the last refresh.
    int pc_line_count = 0;
    int feature_level = 0;
    int vob_info_stale = 0;
    int64_t vob_info_time = 0;
    int pvob_flag = 0;
    int pvob2_flag = 0;
    map_userobj_t userobj_cache[4] = {};
    int userobj_cache_on = 0;
    int32_t userobj_cache_probes = 0, userobj_cache_hits = 0;
    hash_table_t *objflags_cache = nullptr;
    int objflags_cache_on = 0;
    int32_t objflags_cache_probes = 0, objflags_cache_hits = 0, objflags_cache_count = 0;
    hash_table_t *objperm_cache = nullptr;
    int objperm_cache_on = 0;
    int32_t objperm_cache_probes = 0, objperm_cache_hits = 0, objperm_cache_count = 0;
    // The caller whose permissions objperm_cache holds (NOBODY: none).
    credutl_whole_credentials_t perm_creds{};
    hash_table_t *objtype_cache = nullptr;
    int objtype_cache_on = 0;
    int32_t objtype_cache_probes = 0, objtype_cache_hits = 0, objtype_cache_count = 0;
    hash_table_t *fstat_cache = nullptr;
    int fstat_cache_on = 0;
    int32_t fstat_cache_probes = 0, fstat_cache_hits = 0, fstat_cache_count = 0;
    hash_table_t *fx_preserve_cache = nullptr;
    hash_table_t *eacl_cache = nullptr;
    int eacl_cache_on = 0;
    int32_t eacl_cache_probes = 0, eacl_cache_hits = 0, eacl_cache_count = 0;
    hash_table_t *verelem_cache = nullptr;
    int verelem_cache_on = 0;
    int32_t verelem_cache_hits = 0, verelem_cache_probes = 0;
    hash_table_t *verbranch_cache = nullptr;
    int verbranch_cache_on = 0;
    int32_t verbranch_cache_hits = 0, verbranch_cache_probes = 0;
    // Pool maps (name=path pairs of the tag's mount options).
    stg_area_t *poolmap_area = nullptr;
    int poolmap_count = 0;
    char **poolmap_names = nullptr;
    char **poolmap_pnames = nullptr;
    int whole_creds_ok = 1;
    char *domain_name = nullptr;
    tbs_dbid_t domain_dbid = 0;
    int is_local_known = 0;
    int is_local = 0;
    int kvfs_checked = 0;
    int kvfs_reachable = 0;
    uint8_t kvfs_addr[28] = {};
    int64_t kvfs_time = 0;
    uint32_t kvfs_attrs = 0;
    int cmd_stack_mark = 0;
    int open_cursors = 0;
    int acl_enforcement = 0;
    int quick_read_state = 0;
    int64_t acl_recovery_time = 0;
    int acl_recovery = 0;
    int acl_recovery_quiet = 0;
    int acls_off = 0;
};

// A new handle in the open VOB list; null (basic-types message 39) when no
// memory is left.
vobinfo_t *map_new_vobinfo();
void map_free_vobinfo(vobinfo_t *vobh);
// The handle's validity: 0 valid, else the status 1001 after the report.
tbs_status_t map__validate(const vobinfo_t *vobh);
// The open VOB list, in creation order (for the close walks).
int map__vob_count();
vobinfo_t *map__vob_at(int i);

void map_hash_vobinfo(vobinfo_t *vobh, const tbs_uuid_t *replica_uuid, const tbs_oid_t *vob_oid);
vobinfo_t *map_replica_uuid_to_vobinfo(const tbs_uuid_t *replica_uuid);
vobinfo_t *map_vob_oid_to_vobinfo(const tbs_oid_t *vob_oid);
// Clears the entries of both keys that name vobh (null: whatever they name).
void map_unhash_vobinfo(const tbs_uuid_t *replica_uuid, const tbs_oid_t *vob_oid,
                        const vobinfo_t *vobh = nullptr);
tbs_status_t map_unregister_vob(vobinfo_t **vobh);
tbs_status_t map_close_resources(vobinfo_t **vobh);

tbs_status_t map_get_vob_oid(vobinfo_t *vobh, tbs_oid_t *oid);
tbs_status_t map_get_replica_uuid(vobinfo_t *vobh, tbs_uuid_t *uuid);
tbs_status_t map_get_replica_oid(vobinfo_t *vobh, tbs_oid_t *oid);
tbs_status_t map_get_exporter_oid(vobinfo_t *vobh, tbs_oid_t *oid);
// A printable name (process-wide 1024-byte buffer, overwritten by the next
// call): mount directory or tag, storage pathname, host:path, replica uuid,
// or "?".
const char *map_get_any_vob_name(vobinfo_t *vobh);

// Seconds since 1970 by the event loop's clock.
int64_t map__now();
// Replaces a handle string with a copy of value (null clears).
void map__set_string(char **field, const char *value);
