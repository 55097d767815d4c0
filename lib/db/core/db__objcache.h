// The object cache: by dbid, the fields of object records that the getters
// read (oid, mtype, name, type, flags) with the record's address, one
// process-wide table that takes half of the page budget the first open
// fixes, at most 8 MiB (db__objcache_budget), so that the two together use
// no more memory than the page cache alone did.
//
// What it holds is what the engine would read.  The engine tells every
// handle's cache (its task's record observer, dbe_record_observer) of each
// object record it creates (the entry is made), of each record whose data
// area is about to change or go (the object's entry goes), and of every drop
// of the task's cached pages (all of the handle's entries go: a transaction
// undone, a file that another process changed since this task last held it,
// files that a replay or a roll-forward wrote).  A hit is served only while a
// read of the object through its dbid key would pass the shared-mode lock
// test (d_record_readable), so another process's change is always seen
// first by the engine's change counts, as with cached pages.  A hit makes the
// object the current record, as the lookup it saves would.
//
// The table: sets of four 48-byte entries, found by a hash of (owner,
// dbid); a new entry takes a free or dead way of its set, else one in turn.
// An entry is live while its owner number's generation is the one it was
// made in: a drop of the pages moves the generation on, which ends every
// entry of that handle at once.
#pragma once

#include <cstddef>
#include <cstdint>

#include "include/tbs_types.h"
#include "include/tbs_uuid.h"
#include "lib/db/api/db_handle.h"
#include "lib/db/core/db__build.h"
#include "lib/db/engine/dbe_config.h"

// The fields of an object that the cache keeps.
struct db__objcache_fields {
    tbs_oid_t oid;
    int32_t mtype;
    uint64_t name;
    tbs_dbid_t type;
    uint32_t flags;
};

// The budget of the table in bytes (0: no cache), for the table the next
// attach makes when none is there (the open that fixes the page cache sets
// it).
void db__objcache_budget(size_t bytes);

// Gives h an owner number and sets its task's record observer (after the
// open of its database); without a table or a free number h has no cache.
template <class S> void db__objcache_attach(db_handle_t *h);
DB__BUILDS(db__objcache_attach);
// Ends h's entries, frees its number and clears the observer (before the
// close of its database).
void db__objcache_detach(db_handle_t *h);

// The object's fields when h holds a live entry that a read may use now (the
// object then is the current record); false otherwise.
template <class S> bool db__objcache_find(db_handle_t *h, tbs_dbid_t dbid, db__objcache_fields *out);
// After a read of the object (its record current at addr): the entry.
template <class S> void db__objcache_put(db_handle_t *h, const typename S::OBJECT_t &r, db_address addr);

// Statistics of the process: lookups, hits, entries made; the table's bytes.
struct db__objcache_stats_t {
    int64_t lookups, hits, puts;
    size_t bytes;
};
db__objcache_stats_t db__objcache_stats();
