// The storage directory of a VOB: its items' names, the identity files
// "vob_oid" and "replica_uuid" (one text line each, mode 0444 once written)
// and the pools' "pool_id" files, verification that a directory holds a
// given VOB, and the listings of the storage directory and the pools.
//
// Pathnames are built with '/'; stored item names with a separator
// ("db/logs") use '/', and '\' is accepted when a name is read.  Identity
// tokens are at most 50 characters and "pool_id" lines at most 512 bytes;
// longer input is refused with the file's message, never cut.  A reader
// keeps nothing on failure: the outputs are the null oid or uuid.
#pragma once

#include <cstddef>

#include "lib/vob/handle/vobinfo.h"

// Storage items.
enum : int {
    MAP_STG_DB = 1, MAP_STG_DB_LOGS = 2, MAP_STG_CLTXT = 3, MAP_STG_DO = 4, MAP_STG_SRC = 5,
    MAP_STG_CLTXT_POOL = 6, MAP_STG_DO_POOL = 7, MAP_STG_SRC_POOL = 8, MAP_STG_REFORMAT = 9,
    MAP_STG_DUMP_DONE = 10, MAP_STG_DUMP_INPROG = 11, MAP_STG_VOB_OID = 12,
    MAP_STG_REPLICA_UUID = 13, MAP_STG_DB_OTHER = 14, MAP_STG_PID = 15,
    MAP_STG_SETUP_LOG = 21,
};
// Pool kinds.
enum : int { MAP_POOL_SRC = 1, MAP_POOL_DO = 2, MAP_POOL_CLTXT = 3 };

struct map_pool_id_t {
    int32_t poolkind;
    tbs_oid_t pool_oid;
    tbs_uuid_t replica_uuid;
    tbs_oid_t vob_oid;
};

struct map_pool_stg_t {
    char *name;       // VOB-relative pool name
    char *pname;      // pathname of the pool directory
    int remote;       // from the pool maps
    tbs_status_t status;
    map_pool_id_t *pool_id;  // null when none
};

struct map_poolmaps_t {
    int count;
    char **names;
    char **pnames;
};

tbs_status_t map_get_stg_item_leaf_name(int item, const char **leaf);
tbs_status_t map_get_stg_item_name(vobinfo_t *vobh, int item, int leaf_only, int server_side,
                                   const char **name);
tbs_status_t map_get_pool_dir_pname(vobinfo_t *vobh, int poolkind, int letter_only,
                                    const char **pname);
tbs_status_t map_get_pool_pname(vobinfo_t *vobh, int poolkind, const char *pool, int vrel_only,
                                size_t size, char *buf);
tbs_status_t map_get_poolmaps(vobinfo_t *vobh, map_poolmaps_t *maps);
// Translations through the pool maps: 0, 1084 too long; a pool name not
// mapped gives 1002, a pathname no map applies to 0 and an empty result.
tbs_status_t map_get_pool_mapping(const map_poolmaps_t *maps, const char *pool, size_t size,
                                  char *buf);
tbs_status_t map_translate_vrel_pathname(const map_poolmaps_t *maps, const char *vrel,
                                         size_t size, char *buf);
// The pathnames of the VOB's pool objects, of the given kinds (none: all);
// a heap array of heap strings (map_free_strings).
tbs_status_t map_get_all_pools_pnames(vobinfo_t *vobh, int nkinds, const int *kinds,
                                      int *count, char ***pnames);
void map_free_strings(char **strings, int count);

tbs_status_t map_make_vob_oid_file(const char *stg, const tbs_oid_t *oid);
tbs_status_t map_make_replica_uuid_file(const char *stg, const tbs_uuid_t *uuid);
tbs_status_t map_read_vob_oid(const char *stg, int quiet, tbs_oid_t *oid);
tbs_status_t map_read_replica_uuid(const char *stg, int quiet, tbs_uuid_t *uuid);
tbs_status_t map_stg_pname_to_vob_uuid(const char *stg, tbs_oid_t *oid);
tbs_status_t map_stg_pname_to_replica_uuid(const char *stg, tbs_uuid_t *uuid);
tbs_status_t map_vrfy_stg_dir(const char *stg);
// verdict: 0 the VOB, 1 not a VOB storage directory, 2 another VOB.
tbs_status_t map_vrfy_stg_path(const char *stg, const tbs_oid_t *want_oid,
                               const tbs_uuid_t *want_replica, int *verdict, tbs_oid_t *oid,
                               tbs_uuid_t *replica);

// "pool_id": read the file of a pool directory; a missing file is 0 with
// *status the errno status and a zero record.
tbs_status_t map_get_pool_stg_id_info(vobinfo_t *vobh, const char *pool_dir,
                                      map_pool_id_t *id, tbs_status_t *status);
// Reads an open "pool_id" stream (name for the messages).
tbs_status_t map__read_pool_id(FILE *f, const char *name, map_pool_id_t *id);
tbs_status_t map_set_pool_stg_id_info(vobinfo_t *vobh, tbs_dbid_t pool, const char *path);

// The pools of one kind: the pool maps' entries below the kind's letter
// (remote) and the directories of the pool-kind directory, each with the
// status of its directory and its "pool_id" record when it has one.  A heap
// array (map_free_pool_stg_info).
tbs_status_t map_get_pool_stg_info(vobinfo_t *vobh, int poolkind, int *count,
                                   map_pool_stg_t **pools);
void map_free_pool_stg_info(map_pool_stg_t *pools, int count);
// The pool maps' pathnames with status 0 each (heap arrays).
tbs_status_t map_get_remotepool_stg_info(vobinfo_t *vobh, char ***pnames, int *count,
                                         tbs_status_t **statuses);

// The storage listing: heap arrays of names (stg_free each and the array)
// and kinds.
tbs_status_t map_get_stg_info(vobinfo_t *vobh, char ***names, int *count, int **kinds);
void map_free_stg_info(char **names, int count, int *kinds);
