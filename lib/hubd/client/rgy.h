// The registry client: the host's registry properties and the region map,
// entries and their items, lookups and changes through the brokers of the
// registry hosts, the short-lived lookup cache, registry timestamps and the
// administration calls.
//
// Results are tbs_status_t values unless said otherwise.  Every registry
// call of the process holds rgy_lock (recursive) for its work, taken before
// the broker client's hubd_call_lock, never after it.  Texts handed to the
// caller through pointers live in the calling thread's registry block until
// that thread asks again.
#pragma once

#include "lib/hubd/client/rgy_xdr.h"
#include "lib/ks/kvthread.h"

#include <cstddef>
#include <cstdint>

extern kvthread_mutex_t rgy_lock;

// Statuses the registry client uses beside the basic ones.
inline constexpr tbs_status_t RGY_ST_MODIFIED = 1026;      // the stamp is stale
inline constexpr tbs_status_t RGY_ST_NOT_REGISTRY = 1029;  // the host serves no registry
inline constexpr tbs_status_t RGY_ST_NO_ENTRY = 1052;
inline constexpr tbs_status_t RGY_ST_NO_MEMORY = 1062;
inline constexpr tbs_status_t RGY_ST_DENIED = 1063;
inline constexpr tbs_status_t RGY_ST_EXISTS = 1067;
inline constexpr tbs_status_t RGY_ST_INVALID = 1072;
inline constexpr tbs_status_t RGY_ST_NO_SPACE = 1078;

// ---- databases and items ----
typedef int rgy_db_t;
inline constexpr rgy_db_t RGY_DB_COUNT = 12;
// Every database at once, where caches are emptied.
inline constexpr rgy_db_t RGY_DB_ALL = 12;
#define RGY_DB_TABLE(X)                                                                \
    X(0, VIEW_OBJECT, "view_object") X(1, VIEW_TAG, "view_tag")                        \
    X(2, VOB_OBJECT, "vob_object") X(3, VOB_TAG, "vob_tag") X(4, REGIONS, "regions")   \
    X(5, BBASE_OBJECT, "bbase_object") X(6, BBASE_TAG, "bbase_tag")                    \
    X(7, SITE_CONFIG, "site_config") X(8, STORAGE_PATH, "storage_path")                \
    X(9, DCT_DBS, "dct_dbs") X(10, CT_SERVERS, "ct_servers") X(11, DOMAINS, "domains")
enum : int {
#define RGY_X(n, c, name) RGY_DB_##c = n,
    RGY_DB_TABLE(RGY_X)
#undef RGY_X
};

typedef unsigned rgy_item_t;
inline constexpr rgy_item_t RGY_ITEM_COUNT = 40;
#define RGY_ITEM_TABLE(X)                                                                      \
    X(0, ACL, "-acl") X(1, DTM, "-dtm") X(2, GLOBAL_PATH, "-global_path")                       \
    X(3, HOSTNAME, "-hostname") X(4, ID, "-id") X(5, LOCAL_PATH, "-local_path")                 \
    X(6, MOUNT_ACCESS, "-mount_access") X(7, MOUNT_OPTIONS, "-mount_options")                   \
    X(8, NAME, "-name") X(9, REGION, "-region") X(10, TAG, "-tag") X(11, TITLE, "-title")        \
    X(12, VALUE, "-value") X(13, VERSION, "-version") X(14, VIEW_UUID, "-view_uuid")            \
    X(15, VOB_FAMILY, "-vob_family") X(16, VOB_REPLICA, "-vob_replica")                         \
    X(17, VOB_SET, "-vob_set") X(18, ATTRIBUTES, "-attributes") X(19, VIEW_EXID, "-view_exid")   \
    X(20, DEFAULT_VIEWSIZE, "-default_viewsize") X(21, TYPE, "-type")                           \
    X(22, PROJECT, "-project") X(23, OWNER, "-owner") X(24, CONNECT_INFO1, "-connect_info1")     \
    X(25, CONNECT_INFO2, "-connect_info2") X(26, CONNECT_OPTIONS, "-connect_options")           \
    X(27, DATABASE, "-database") X(28, DBSET, "-dbset") X(29, DOMAIN, "-domain")                \
    X(30, DOMAIN_TYPE, "-domain_type") X(31, DOMAIN_UUID, "-domain_uuid")                       \
    X(32, FAMILY, "-family") X(33, NDCS_URL, "-ndcs_url") X(34, OS, "-os")                      \
    X(35, REPLICA, "-replica") X(36, RNP_URL, "-rnp_url") X(37, SERVER_UNIX, "-server_unix")    \
    X(38, SERVER_WIN, "-server_win") X(39, WEBDAV_URL, "-webdav_url")
enum : rgy_item_t {
#define RGY_X(n, c, name) RGY_ITEM_##c = n,
    RGY_ITEM_TABLE(RGY_X)
#undef RGY_X
};

// "" for a number outside the tables.
const char *registry_db_name(rgy_db_t db);
const char *registry_item_name(rgy_item_t item);

// ---- item lists and their text form (-name=value;-name2=value2;) ----
struct rgy_item_pair_t {
    char *name;
    char *value;
};
// room: the array's size; it starts at 1 and grows to twice the room or the
// needed size, whichever is larger.
struct rgy_items_t {
    int count;
    int room;
    rgy_item_pair_t *array;
};
// The last item of that name (exact comparison), or null.
rgy_item_pair_t *rgy_find_item(const rgy_items_t *items, const char *name);
// 1072 when the text holds ";" or a line end, else 0 (also for null).
tbs_status_t rgy_validate_string(const char *text);
// A value ends at the first ";" followed by "-", or at the ";" that ends
// the text.  0, 1062, or 1072 for a malformed text (the list left empty).
tbs_status_t rgy_expand_flex_entry(const char *text, rgy_items_t *items);
// A new 4096-byte heap text (stg_free); 1001 for a value holding ";" or a
// line end, or a text that does not fit.
tbs_status_t rgy_gather_flex_entry(const rgy_items_t *items, char **text);
void rgy_destroy_flex_entry(rgy_items_t *items);

// ---- registry properties of this host ----
// Buffer sizes are the caller's; lengths out count the terminating NUL.
// Registry host (parameter 0) and backup hosts (parameter 18).
tbs_status_t registry_prop_get_hostnames_local(size_t host_size, size_t backup_size,
                                               size_t *host_len, size_t *backup_len, char *host,
                                               char *backup);
tbs_status_t registry_prop_set_hostnames_local(const void *, const void *, const char *host,
                                               const char *backup);
// Region (the process default region when set, else parameter 1) and the
// interoperation region (parameter 2).
tbs_status_t registry_prop_get_region_names_local(size_t region_size, size_t interop_size,
                                                  size_t *region_len, size_t *interop_len,
                                                  char *region, char *interop);
tbs_status_t registry_prop_set_region_names_local(const void *, const void *, const char *region,
                                                  const char *interop);
// Null or empty clears it.
tbs_status_t registry_prop_set_process_default_region_local(const char *region);
// The region of the calling process's user in the map file.
tbs_status_t registry_prop_get_user_region(const char *map_file, size_t size, char *region);
// "rgy_hosts.conf" in the host's configuration directory, and the same name
// with ".old" appended; formed once per process.  Null when too long.
const char *registry_prop_rgy_hosts_conf();
const char *registry_prop_rgy_hosts_conf_old();

// ---- entries ----
inline constexpr uint32_t RGY_ENTRY_MAGIC = 0xDEADBEEF;
inline constexpr size_t RGY_HOST_SIZE = 64;  // registry host names: 63 characters
struct rgy_entry_t {
    uint32_t magic;
    char *host;  // where the entry came from or goes to
    rgy_dtm_t dtm;
    uint32_t id;  // 0 for an entry made here
    rgy_items_t items;
};

rgy_elist_t rgy_elist_alloc(int count);
void rgy_elist_free(rgy_elist_t elist, int count);

// position: a place in the item list, not an item number.
tbs_status_t rgy_get_item_from_entry(const rgy_entry_t *entry, int position, size_t name_size,
                                     char *name, size_t value_size, char *value);
tbs_status_t rgy_getstring_from_entry_const(const rgy_entry_t *entry, rgy_item_t item,
                                            const char **value);
tbs_status_t rgy_getstring_from_entry(const rgy_entry_t *entry, rgy_item_t item, size_t size,
                                      char *buf);
tbs_status_t rgy_getuuid_from_entry(const rgy_entry_t *entry, rgy_item_t item, tbs_uuid_t *uuid);
tbs_status_t rgy_getuuid_from_entry_fast(const rgy_entry_t *entry, rgy_item_t item,
                                         tbs_uuid_t *uuid);
// Values of 1024 bytes or more, or holding ";" or a line end: 1072.
tbs_status_t rgy_setstring_in_entry(rgy_entry_t *entry, rgy_item_t item, const char *value);
tbs_status_t rgy_setuuid_in_entry(rgy_entry_t *entry, rgy_item_t item, const tbs_uuid_t *uuid);
tbs_status_t rgy_delete_entry(rgy_entry_t **entry);
// Deletes every non-null entry of the list and clears its pointer; an
// invalid one stops the walk with 1072.
tbs_status_t rgy_delete_entry_list(rgy_entry_t **entries, int count);
// A new entry of host and stamp from an element; null on failure (*status).
rgy_entry_t *rgy_entry_from_elem(const char *host, const rgy_dtm_t *dtm,
                                 const rgy_elist_elem_t *elem, tbs_status_t *status);
// The attribute name in "a=1, b=2,c" (split in place): 0 with *value in
// attrs (null for a name alone), 1002, or 1072.  Attribute names and values
// of more than 1023 bytes never match.
tbs_status_t rgy_find_attrval(char *attrs, const char *name, char **value);

// ---- lookups and changes ----
inline constexpr uint32_t RGY_CURSOR_TAG = 0xFEEDFEED;
struct rgy_cursor_t {
    uint32_t position;
    rgy_dtm_t dtm;
    uint32_t tag;
    int done;
    char *host;
};

// A lookup returns up to count new entries (the caller deletes them) and
// their number in *found; the cursor variable starts null and comes back
// null when the iteration is over.  host null: the default registry host;
// region null: the server's default.
tbs_status_t rgy_get_entry(rgy_db_t db, const char *host, const char *region,
                           rgy_cursor_t **cursor, int count, rgy_entry_t **entries, int *found);
tbs_status_t rgy_get_pattern_entry(rgy_db_t db, const char *host, const char *region,
                                   rgy_cursor_t **cursor, const char *const *patterns,
                                   int pattern_count, int count, rgy_entry_t **entries,
                                   int *found);
tbs_status_t rgy_findbystring_entry(rgy_db_t db, const char *host, const char *region,
                                    rgy_item_t item, const char *string, rgy_cursor_t **cursor,
                                    int count, rgy_entry_t **entries, int *found);
tbs_status_t rgy_findbyuuid_entry(rgy_db_t db, const char *host, const char *region,
                                  rgy_item_t item, const tbs_uuid_t *uuid, rgy_cursor_t **cursor,
                                  int count, rgy_entry_t **entries, int *found);
tbs_status_t rgy_findbyattr_entry(rgy_db_t db, const char *host, const char *region,
                                  rgy_item_t item, const char *attr, const char *value,
                                  rgy_cursor_t **cursor, int count, rgy_entry_t **entries,
                                  int *found);
tbs_status_t rgy_get_entry_unexpanded(rgy_db_t db, const char *host, const char *region,
                                      rgy_cursor_t **cursor, int count, rgy_elist_t elist,
                                      int *found);
tbs_status_t rgy_close_cursor(rgy_cursor_t **cursor);

tbs_status_t rgy_create_entry(rgy_db_t db, const char *host, rgy_entry_t **entry);
tbs_status_t rgy_add_entry(rgy_db_t db, const rgy_entry_t *entry);
tbs_status_t rgy_remove_entry(rgy_db_t db, const rgy_entry_t *entry);

// A null buffer or a size of 0 skips that item.
tbs_status_t rgy_getinfo_by_uuid(rgy_db_t db, const char *host, const char *region,
                                 rgy_item_t item, const tbs_uuid_t *uuid, size_t host_size,
                                 char *host_buf, size_t local_size, char *local_buf,
                                 size_t global_size, char *global_buf, size_t mount_size,
                                 char *mount_buf);
tbs_status_t rgy_getinfo_by_string(rgy_db_t db, const char *host, const char *region,
                                   rgy_item_t item, const char *string, size_t host_size,
                                   char *host_buf, size_t local_size, char *local_buf,
                                   size_t global_size, char *global_buf);
tbs_status_t rgy_getstring_by_uuid(rgy_db_t db, const char *host, const char *region,
                                   rgy_item_t item, const tbs_uuid_t *uuid, rgy_item_t want,
                                   size_t size, char *buf, int *ambiguous);
tbs_status_t rgy_getstring_by_string(rgy_db_t db, const char *host, const char *region,
                                     rgy_item_t item, const char *string, rgy_item_t want,
                                     size_t size, char *buf, int *ambiguous);
tbs_status_t rgy_getuuid_by_uuid(rgy_db_t db, const char *host, const char *region,
                                 rgy_item_t item, const tbs_uuid_t *uuid, rgy_item_t want,
                                 tbs_uuid_t *result, int *ambiguous);
tbs_status_t rgy_getuuid_by_string(rgy_db_t db, const char *host, const char *region,
                                   rgy_item_t item, const char *string, rgy_item_t want,
                                   tbs_uuid_t *result, int *ambiguous);
tbs_status_t rgy_remove_by_uuid(rgy_db_t db, const char *host, const char *region,
                                rgy_item_t item, const tbs_uuid_t *uuid);
tbs_status_t rgy_remove_by_string(rgy_db_t db, const char *host, const char *region,
                                  rgy_item_t item, const char *string);
// 1067 when an entry for the uuid exists; 1026 after ten stale stamps.
tbs_status_t rgy_addinfo(rgy_db_t db, const char *host, const char *region, rgy_item_t item,
                         const tbs_uuid_t *uuid, const char *hostname, const char *local_path,
                         const char *global_path, const tbs_uuid_t *uuid2, rgy_item_t item2,
                         int argc, const char *const *argv);
tbs_status_t rgy_add_view_object(const char *host, const char *owner, const tbs_uuid_t *view_uuid,
                                 const char *hostname, const char *local_path, int argc,
                                 const char *const *argv);
tbs_status_t rgy_add_vob_object(const char *host, const tbs_uuid_t *replica_uuid,
                                const char *hostname, const char *local_path,
                                const tbs_uuid_t *family_uuid, int argc, const char *const *argv);

// The default registry host as a heap copy (stg_free).
tbs_status_t rgy_get_server_host(const void *, const void *, char **host);
tbs_status_t rgy_get_server_host_sil(const void *, const void *, char **host);
tbs_status_t rgy_hostname_cache_inval();
// The backup list (parameter 18) as a heap copy (stg_free).
tbs_status_t rgy_get_cached_backup_list(char **list);

// ---- the lookup cache and timestamps ----
// Returns the previous setting; 0 also makes everything stored invalid.
int rgy_cache_action(int enable);
struct rgy_timestamp_t {
    rgy_dtm_t dtm;
    tbs_uuid_t uuid_a;
    tbs_uuid_t uuid_b;
    char *host;
};
tbs_status_t rgy_create_timestamp(rgy_db_t db, const char *host, rgy_timestamp_t **ts);
tbs_status_t rgy_check_timestamp(rgy_db_t db, const char *host, rgy_timestamp_t *ts,
                                 int *changed);
tbs_status_t rgy_destroy_timestamp(rgy_timestamp_t **ts);

// ---- administration ----
enum rgy_svr_type_t : int {
    RGY_SVR_NONE = 0, RGY_SVR_MASTER = 1, RGY_SVR_SLAVE = 2, RGY_SVR_BACKUP = 3,
    RGY_SVR_STANDBY = 4,
};
// Configuration-change kinds of the notices.
enum : int {
    RGY_CONF_REGISTRY_HOST = 10, RGY_CONF_BACKUP_HOST = 11, RGY_CONF_START_SERVICE = 12,
    RGY_CONF_STOP_SERVICE = 13,
};
// A 32-byte malloc buffer (free), "" when the parameter is missing.
char *rgy_get_svr_type_str();
rgy_svr_type_t rgy_get_svr_type();
tbs_status_t rgy_set_svr_type(int type);
tbs_status_t rgy_change_server_type(int type);
tbs_status_t rgy_promote_standby_svr(const char *host);
tbs_status_t rgy_svr_conf_change(const char *host, int kind);
tbs_status_t rgy_clnt_conf_change(int kind, const char *host);
// *buffer points to 513 bytes.
tbs_status_t rgy_get_current_backup(char **buffer);
tbs_status_t rgy_set_current_backup(const char *backup);
// 0 granted, 1002 no password configured, 1063 denied.
tbs_status_t rgy_chk_access(rgy_db_t db, const char *host, const char *password);
// An empty password is asked for without echo and copied into the caller's
// buffer of password_size bytes (1072 when it does not fit); the prompt's
// own copy is wiped.
tbs_status_t rgy_chk_tag_priv(const char *host, char *password, size_t password_size);
// *count: the room of infos on entry, the elements copied on return.
tbs_status_t rgy_get_db_list(const char *host, int selector, hubd_registry_db_info_t *infos,
                             uint32_t *count);
tbs_status_t rgy_get_default_region(const char **region);
tbs_status_t rgy_fetch_default_region(size_t size, char *buffer);
tbs_status_t rgy_set_process_default_region(const char *region);
