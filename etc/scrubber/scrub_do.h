// Derived-object pools: the VOB's derived-object table and the pool kind's
// four operations.
//
// The table lists the VOB's derived objects whose reference count is at
// most 0 (vob_ob_next_do_oid_refs with 0), max_dos a call, with their
// containers (vob_do_oids_get_containers, 8192-byte name buffers).  An oid
// that names no derived object is a lost reference, deleted max_dos at a
// time; a derived object without a container and without references is a
// strand, queued for deletion; one with a container gets an entry, chained
// by the name hash h = h + (c ^ (h << 7)) over the name's signed bytes.
// The chains grow with the entries (same matches, same output).  Container
// names are pool-relative; a '\' the database holds reads as '/'.
// The table is made at the setup of the VOB's first derived-object pool,
// its counters restart at each later one, and it goes with the VOB.
//
// Deletions are queued and go max_del_dos a call of vob_do_delete_dos; the
// print operation flushes the rest, deletes stranded configuration records
// at least an hour old and prints the pool's derived-object counts.  A
// failing deletion in the print operation is the run's non-fatal error.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "etc/scrubber/scrub_records.h"

struct scrub_do_t {
    scrub_do_t *next = nullptr;
    std::string name;
    uint32_t hash = 0;
    scrub_file_t *sdo_file = nullptr;
    tbs_dbid_t dbid = 0;
    tbs_dbid_t sdo_pool_dbid = 0;
    int32_t refs = 0;
};

struct scrub_do_vob_t {
    scrub_vob_t *vob = nullptr;
    int32_t max_refs_scrubbed = 0;
    int dos = 0, lost_refs = 0, strands = 0, no_dos = 0, scrubs = 0, no_fscntrs = 0;
    std::vector<scrub_do_t *> buckets;  // chains
    size_t entries = 0;
    std::vector<tbs_dbid_t> batch;      // queued deletions
    bool batch_made = false;
};

inline constexpr int SCRUB_DO_NAME_BUF = 8192;

// The name hash of the table's chains.
uint32_t scrub_do_hash(const char *name);
// The entry of that name, or null.
scrub_do_t *scrub_do_lookup(scrub_do_vob_t *table, const char *name);
// A new entry at the front of its chain.
scrub_do_t *scrub_do_insert(scrub_do_vob_t *table, const char *name, tbs_dbid_t dbid, tbs_dbid_t pool,
                            int32_t refs);
// Reads the answers of one containers call: infos[0..n) and their names
// one after another in buf (size bytes, each ended by a zero byte).
// false when a name runs past the buffer.
bool scrub_do_split_names(const char *buf, size_t size, int n, std::vector<std::string> *names);

// The VOB's table, loaded or with its counters reset: 0 or the status.
tbs_status_t scrub_do_get_table(scrub_pool_t *pool, scrub_do_vob_t **table);
tbs_status_t scrub_do_load_dos(scrub_do_vob_t *table);
void scrub_do_match_files(scrub_pool_t *pool);
tbs_status_t scrub_do_find_missing(scrub_pool_t *pool);
tbs_status_t scrub_do_queue_delete(scrub_do_vob_t *table, tbs_dbid_t dbid);
tbs_status_t scrub_do_flush(scrub_do_vob_t *table);
void scrub_do_table_free(scrub_do_vob_t **table);
// Clears the entry's link to a file that goes.
void scrub_do_unlink_file(scrub_file_t *file);

tbs_status_t scrub_do_setup_op(scrub_pool_t *pool);
int scrub_do_ok_to_scrub_op(scrub_pool_t *pool, scrub_file_t *file);
tbs_status_t scrub_do_scrub_op(scrub_pool_t *pool, scrub_file_t *file);
void scrub_do_print_op(scrub_pool_t *pool);
