// The pools of a VOB and the scrub of one pool: the pool list and its
// selection, the walk of a pool's tree, the size-and-age policy, the alert
// command and the statistics.
//
// Pools: every pool object of the VOB (256 a call until the cursor ends);
// with -p the pools of those names, else those of the kinds chosen.  A
// pool's directory is opened once for its scrub: the storage directory
// (symbolic links in its pathname allowed), then each component below it
// with no link followed (a pool directory elsewhere, through a pool map:
// its last component so); every later file operation is relative to that
// descriptor, so nothing outside the pool is ever reached.
//
// Walk: entries other than "." and ".." count; names starting with "."
// are passed over; regular files other than "pool_id" are the pool's files
// (their size rounded up to whole KB); directories other than "lost+found"
// on the pool's own file system are walked, never a symbolic link or a
// mount point.  A directory below the pool's that had no entries at all is
// removed.  A relative pathname of more than 1023 bytes ends the pool's
// walk ("name too long for buffer", ENAMETOOLONG), not the run.
//
// Policy (M maximum, R reclaim, A age, C current size, KB): unless -e, a
// pool with M not 0 and C <= M is left alone; else its files go oldest
// first (the access time: the second stored time) while older than now - A
// hours (-e: now - 120 s, sizes not looked at), until C <= R when M is not
// 0.  A file is looked at again before it goes: gone (no error), used
// meanwhile, or refused by the kind: passed over.  When C stays above R:
// a warning and a non-fatal error; above M the alert command runs too.
//
// Alert command: "/bin/sh -c TEXT" through the runtime's confined run:
// only PATH and HOME in its environment, standard input /dev/null, its
// output into the log (the console with -d), as the owner of the VOB's
// storage directory when the scrubber runs as root, killed with its
// process group after 300 s (SCRUBBER_ALERT_SECONDS may set fewer).
#pragma once

#include <string>

#include "etc/scrubber/scrub_records.h"

inline constexpr int SCRUB_MAX_POOLS = 256;
inline constexpr size_t SCRUB_PNAME_MAX = 1023;
inline constexpr int SCRUB_ALERT_SECONDS = 300;

tbs_status_t scrubber_load_pools(scrub_vob_t *vob);
bool scrubber_pool_selected(const char *name, int kind);
tbs_status_t scrubber_scrub_pool(scrub_pool_t *pool);
// Walks the directory (empty: the pool directory itself, parent_fd its
// descriptor) below parent (a pool-relative pathname, empty at the top).
tbs_status_t scrubber_walk_pool_dir(scrub_pool_t *pool, int parent_fd, const std::string &parent,
                                    const std::string &directory);
int scrub_policy_mgr(scrub_pool_t *pool);
void scrubber_print_pool_stats(scrub_pool_t *pool);

// The pool's directory opened as the header says: a descriptor, or -1
// with errno.
int scrub_open_pool_dir(const std::string &stg_path, const std::string &pool_path);
// The directory of a pool-relative pathname below the pool's descriptor,
// no link followed: a descriptor (the caller closes it) and the leaf; -1
// with errno.
int scrub_pool_open_parent(const scrub_pool_t *pool, const std::string &rel, std::string *leaf);
// The stored status of a pool-relative pathname (its own, not a link's
// target): 0, or an errno value.
int scrub_pool_stat(const scrub_pool_t *pool, const std::string &rel, tbs_fstat_db_t *out);
// The file's time stamp the policy goes by (microseconds since 1970).
int64_t scrub_file_time(const tbs_fstat_db_t &st);
// The alert command of the pool as the header says.
void scrub_run_alert(const scrub_pool_t *pool);
// The log's descriptor for the alert command's output (-1: the console).
void scrub_set_log_fd(int fd);
