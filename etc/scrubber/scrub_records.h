// The scrubber's records (VOBs, pools, files of a pool, file systems), the
// run's lists and option globals, and the records' allocation and release.
//
// Ownership: the run's VOB list owns its VOBs; a VOB owns its pools (in
// listing order) and its derived-object table; a pool owns its files and
// its pool information (released through vob_pool_free_info); the
// file-system list owns the file systems, each of which only points at the
// pools it holds.  scrub_pool_free unlinks a pool from its VOB and its file
// system; scrub_vob_free frees its pools, closes the VOB's database
// resources and unlinks the VOB; scrub_fs_free wants an empty pool list.
// A file's derived-object entry points back at it; freeing the file clears
// that link.
//
// Pathnames of files are relative to their pool directory, with '/' between
// components.  Sizes are KB, each file rounded up to whole KB.  Out of
// memory: "unable to allocate storage" and the process ends.
#pragma once

#include <sys/time.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "include/tbs_status.h"
#include "include/tbs_types.h"
#include "include/tbs_uuid.h"
#include "lib/tbs/tbs_vob_xdr.h"

struct vobinfo_t;
struct scrub_pool_t;
struct scrub_file_t;
struct scrub_do_t;
struct scrub_do_vob_t;

// Pool kinds (scrub_poolkinds bit numbers and scrub_pool_ops rows).
enum : int { SCRUB_KIND_SOURCE = 1, SCRUB_KIND_DO = 2, SCRUB_KIND_CLTXT = 3, SCRUB_KINDS = 4 };
inline constexpr uint32_t SCRUB_DEFAULT_KINDS = (1u << SCRUB_KIND_DO) | (1u << SCRUB_KIND_CLTXT);
// Pool flags.
inline constexpr uint32_t SCRUB_POOL_NONZERO_DOS = 1, SCRUB_POOL_DISABLED = 2;
// File-system flags.
inline constexpr uint32_t SCRUB_FS_SCRUBBED = 1;

// A scrub operation's answer for a file left in place and neither counted
// nor subtracted (a cleartext file in use, or gone).
inline constexpr tbs_status_t SCRUB_FILE_SKIPPED = -1;

struct scrub_pool_ops_t {
    tbs_status_t (*setup)(scrub_pool_t *pool);
    int (*ok_to_scrub)(scrub_pool_t *pool, scrub_file_t *file);
    tbs_status_t (*scrub)(scrub_pool_t *pool, scrub_file_t *file);
    void (*print)(scrub_pool_t *pool);
};

struct scrub_vob_t {
    std::string host;
    std::string stg_path;  // global storage pathname
    tbs_uuid_t replica_uuid{};
    tbs_uuid_t vob_uuid{};
    vobinfo_t *vobh = nullptr;
    std::vector<scrub_pool_t *> pools;
    std::string name;  // "host:path"
    scrub_do_vob_t *do_table = nullptr;
};

struct scrub_file_t {
    std::string pathname;
    tbs_fstat_db_t fstat{};
    scrub_do_t *sdo = nullptr;
};

struct scrub_fs_t {
    std::string mount;
    uint64_t free_now = 0;    // KB
    uint64_t saved_free = 0;  // KB, 0 when none
    uint32_t saved_time = 0;  // 0 when none
    uint32_t flags = 0;
    std::vector<scrub_pool_t *> sfs_pool_list;
    // The least headroom (maximum less current size, KB) of the pools that
    // were freed from the list, and their number.
    int64_t least_headroom = INT64_MAX;
    int pools_gone = 0;
};

struct scrub_pool_t {
    scrub_vob_t *vob = nullptr;
    std::string name;
    std::string pathname;  // the pool's storage directory
    tbs_dbid_t sp_dbid = 0;
    uint32_t flags = 0;
    scrub_fs_t *fs = nullptr;
    const scrub_pool_ops_t *ops = nullptr;
    scrub_do_vob_t *do_table = nullptr;
    vob_pool_info_t info{};  // kind, maximum KB, reclaim KB, age hours, alert command
    bool has_info = false;   // info holds the object library's record
    std::vector<scrub_file_t *> files;
    uint64_t cur_size = 0;  // KB
    struct timeval times[4]{};  // start, walked, set up, scrubbed
    int start_files = 0, deleted_files = 0, removed_subdirs = 0;
    uint64_t start_size = 0, deleted_size = 0;
    int dir_fd = -1;   // the pool directory while it is scrubbed
    dev_t dev = 0;     // its file system
};

// ---- option and state globals ----
extern const scrub_pool_ops_t scrub_pool_ops[SCRUB_KINDS];
extern uint32_t scrub_poolkinds;
extern int max_dos, max_del_dos;
extern std::vector<std::string> scrub_vob_list;  // storage directories named
extern int scrub_vob_count;
extern std::vector<std::string> scrub_pool_list;  // pool names named (-p)
extern int scrub_pool_count;
extern std::vector<scrub_fs_t *> scrub_fs_list;
extern std::vector<scrub_vob_t *> scrub_vobs;  // the run's VOBs, in order
extern int scrub_debug, do_all_vobs, do_nonzero_dos, do_forced_scrub, do_scrub_everything;
extern tbs_status_t first_nonfatal_error;

// Records the status as the run's first non-fatal error when there is none.
void scrub_nonfatal(tbs_status_t status);

// Empties the file-system list and the VOB and pool-name lists (room for
// 8 to start), counts 0.
void init_lists();
scrub_vob_t *scrub_vob_alloc_host_pname(const char *host, const char *stg_path,
                                        const tbs_uuid_t *replica_uuid, const tbs_uuid_t *vob_uuid);
scrub_pool_t *scrub_pool_alloc(const char *name);
// directory empty: the leaf alone; else directory "/" leaf.
scrub_file_t *scrub_file_alloc(const char *directory, const char *leaf, const tbs_fstat_db_t *fstat);
scrub_fs_t *scrub_fs_alloc(const char *mount, uint64_t free_now, uint64_t saved_free,
                           uint32_t saved_time);
void scrub_file_free(scrub_file_t *file);
// A pool linked to its file system leaves its headroom there.
void scrub_pool_free(scrub_pool_t *pool);
void scrub_vob_free(scrub_vob_t *vob);
void scrub_fs_free(scrub_fs_t *fs);
// Every VOB of the run, then every file system.
void scrub_free_all();
