// Inside the registry client: the per-thread block, the binding table, the
// host choice, the lookup cache and the message places.
#pragma once

#include "lib/hubd/client/hubd_msgs.h"
#include "lib/hubd/client/rgy.h"

#include <sys/time.h>

// ---- messages of the registry table ----
enum : int {
    RGY_MSG_SVR_TYPE = 16,          // "Registry server type is "%s".\n"
    RGY_MSG_TROUBLE = 29,           // "Trouble contacting registry on host "%s": %s.\n"
    RGY_MSG_SVR_TYPE_READ = 35,     // "Error %ld reading server type from the NT registry.\n"
    RGY_MSG_PASSWORD_PROMPT = 40,   // "Registry password: "
    RGY_MSG_DENIED_1 = 41,
    RGY_MSG_DENIED_2 = 42,
    RGY_MSG_NO_PASSWORD = 43,
    RGY_MSG_SVR_TYPE_WRITE = 59,
    RGY_MSG_BAD_CONF = 77,          // "Bad registry configuration request with "%s".\n"
    RGY_MSG_CACHE_STATS = 80,
    RGY_MSG_CACHE_STALE = 81,
    RGY_MSG_CACHE_FOUND = 82,
    RGY_MSG_CACHE_MISSING = 83,
    RGY_MSG_NOT_STANDBY = 92,
    RGY_MSG_NO_DEMOTE = 93,
    RGY_MSG_BAD_TYPE = 94,
    RGY_MSG_UNRECOVERABLE = 95,
    RGY_MSG_NOT_PROMOTED = 96,
    RGY_MSG_NO_START = 99,
};

// Prints message 29 for host and status.
void rgy_trouble(const char *host, tbs_status_t status);
// Prints the base types' "Operation "%s" failed: %s.\n".
void rgy_op_failed(const char *operation, tbs_status_t status);

// Appends a copy of {name, value} to an item list: 0 or 1062.
tbs_status_t rgy_items_append(rgy_items_t *items, const char *name, const char *value);

// A new empty entry (magic, host, stamp, room for one item); null with
// *status 1062.
rgy_entry_t *rgy_entry_new(const char *host, const rgy_dtm_t *dtm, tbs_status_t *status);

// ---- the per-thread block (104 bytes) ----
struct rgy_thread_block_t {
    int32_t word;
    char region[33];
    char host[64];
};
static_assert(sizeof(rgy_thread_block_t) == 104);
rgy_thread_block_t *rgy_thread_block();

// Holds rgy_lock for a scope.
struct rgy_locked {
    rgy_locked() { kvthread_mutex_lock(&rgy_lock); }
    ~rgy_locked() { kvthread_mutex_unlock(&rgy_lock); }
    rgy_locked(const rgy_locked &) = delete;
    rgy_locked &operator=(const rgy_locked &) = delete;
};

// ---- bindings ----
struct rgy_cache_t;
struct rgy_binding_t {
    int refcount;
    int update;  // 0: calls as user nobody; 1: with the process's own credentials
    hubd_handle_t *handle;
    char host[RGY_HOST_SIZE];
    rgy_cache_t *caches[RGY_DB_COUNT];
};
// A binding as callers hold it: its place in the table, -1 for none.
struct rgy_binding_h {
    int index = -1;
};
rgy_binding_t *rgy_binding(rgy_binding_h h);
// Under rgy_lock.  update nonzero first empties the caches of db (12: all)
// on every binding to the host.
tbs_status_t rgy_get_binding(const char *host, rgy_binding_h *h, int update, rgy_db_t db);
void rgy_release_binding(rgy_binding_h *h);
// The default registry host, or with the backup hosts on 1004 and 1029;
// *host names the host tried last (valid for the calling thread's call).
tbs_status_t rgy_choose_host(const char **host, rgy_binding_h *h, int update, rgy_db_t db);
// The default registry host in the calling thread's block.
tbs_status_t rgy_default_host(const char **host);
// Every binding to host loses its cache of db (12: all).
void rgy_flush_host_caches(const char *host, rgy_db_t db);

// ---- the cache ----
// The cache of a binding for db (made while caching is on), or null.
rgy_cache_t *rgy_cache_get(rgy_binding_t *b, rgy_db_t db);
void rgy_cache_drop(rgy_cache_t **cache);

// One question: the key is the uuid or the string.
struct rgy_cache_question_t {
    const tbs_uuid_t *uuid;  // for the uuid table
    const char *string;      // for the string table
    const char *region;
    rgy_item_t item;
    int count;
    uint32_t position;  // the cursor's
    rgy_dtm_t dtm;
};
// A hit: the answer stays owned by the cache.
struct rgy_cache_answer_t {
    int found;
    uint32_t position;
    rgy_dtm_t dtm;
    rgy_elist_t elist;
};
// 1 on a hit (the answer filled), 0 on a miss (a stale entry is dropped).
int rgy_cache_lookup(rgy_cache_t *cache, const rgy_cache_question_t *q, rgy_cache_answer_t *a);
// Stores an answer of at most one entry; the cache takes elist.  0 when it
// was not stored (the caller keeps elist).
int rgy_cache_store(rgy_cache_t *cache, const rgy_cache_question_t *q, int found,
                    uint32_t position, const rgy_dtm_t *dtm, rgy_elist_t elist);
// Drops every cache of the binding table at exit and prints the statistics
// when they are traced.
void rgy_cache_print_stats();

// ---- tests ----
struct rgy_cache_stats_t {
    long misses, hits, fills, timo, dtm, svrdtm, dtmsave, itemcoll, repl;
};
struct rgy_cache_counters_t {
    rgy_cache_stats_t strings, uuids;
    long idleflush, tsflush;
};
void rgy_cache_counters(rgy_cache_counters_t *out);
// The bindings as they stand: in use (with a handle) and their update kinds.
int rgy_binding_count(const char *host, int update);
