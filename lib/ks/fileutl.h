// File utilities: stat and free space, directory streams, the tree walk with
// its remove and copy, descriptor locks, directory paths, renaming to a free
// name, whole directories and pathname pattern lists.
//
// Symbolic links: stat, walks, removes and copies look at a link itself
// unless a follow flag asks for its target.  errno is the host's.
#pragma once

#include "lib/ks/fileutl_name.h"

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

struct list_t;
struct list_elem_t;
struct stg_area_t;
struct unix_nt_dir;

typedef struct stat fileutl_stat_t;

// 0, or -1 with errno; st_nlink is 0 after a failure.  follow: stat the
// target of a symbolic link instead of the link.
int fileutl_stat(const char *path, int follow, fileutl_stat_t *st);
int fileutl_exists(const char *path, int follow);
// Byte comparison of two files (options: 0): 0 when both could be read,
// with *equal set when their contents are the same; -1 with errno.
int fileutl_cmp(const char *a, const char *b, unsigned options, int *equal);
inline bool fileutl_stat_is_dir(const fileutl_stat_t &st) {
    return st.st_nlink != 0 && S_ISDIR(st.st_mode);
}

// Free-space record, 48 bytes.
struct fileutl_statfs_t {
    uint32_t f_bsize;   // always 8192
    uint32_t f_frsize;  // always 8192
    uint64_t f_blocks;
    uint64_t f_bfree;   // blocks available to the caller
    uint64_t f_bavail;
    int64_t f_files;    // -1
    int64_t f_ffree;    // -1
};
static_assert(sizeof(fileutl_statfs_t) == 48);
int fileutl_statfs(const char *path, void *out, size_t size);

// POSIX readlink.
long fileutl_readlink(const char *path, char *buf, size_t size);
int fileutl_chk_large_file_overflow(uint32_t low, uint32_t high, const char *path);

// ---- directory streams ----
struct fileutl_dirent_t {
    uint16_t d_reclen;  // name length + 6
    uint16_t d_namlen;
    char d_name[256];
};
struct fileutl_dir_t {
    int case_preserving;
    unix_nt_dir *stream;
    fileutl_dirent_t entry;
};
fileutl_dir_t *fileutl_opendir(const char *path);
fileutl_dirent_t *fileutl_readdir(fileutl_dir_t *dir, int fold_case);
// 0 (*out null at the end), the platform error, or -8 when the name does not
// fit an entry.
int fileutl_readdir_r(fileutl_dir_t *dir, int fold_case, fileutl_dirent_t *entry,
                      fileutl_dirent_t **out);
int fileutl_closedir(fileutl_dir_t *dir);

// Whole directory: *names gets the name pointers, all in area; the vector's
// head (capacity, element size, area, spare) sits right before the first
// element.  The count, or -1.
struct fileutl_vec_head_t {
    uint32_t capacity;
    uint32_t elem_size;
    stg_area_t *area;
    void *spare;
};
int fileutl_read_whole_dir(const char *path, stg_area_t *area, char ***names);

// ---- tree walk ----
enum : unsigned {
    FILEUTL_WALK_STOP_ON_ERROR = 0x1, FILEUTL_WALK_DESCEND = 0x2,
    FILEUTL_WALK_FOLLOW_ROOT = 0x4, FILEUTL_WALK_FOLLOW_ALL = 0x8,
    FILEUTL_WALK_QUIET = 0x10, FILEUTL_WALK_TRACE = 0x20,
    FILEUTL_CP_MODE = 0x100, FILEUTL_CP_TIMES = 0x200, FILEUTL_CP_SD = 0x400,
    FILEUTL_CP_MERGE = 0x1000, FILEUTL_CP_REPLACE = 0x2000,
    FILEUTL_CP_OWNER_WRITE = 0x8000, FILEUTL_CP_TEXT_IN = 0x10000,
    FILEUTL_CP_TEXT_OUT = 0x20000, FILEUTL_CP_NO_SYNC = 0x40000,
};
// Node "when" bits.
enum : unsigned { FILEUTL_WALK_BEFORE = 0x1, FILEUTL_WALK_AFTER = 0x2 };
// Callback results: bit 0 prune, bit 1 stop; other bits are ORed into the
// walk's result.  -4 is an error, -2 an error that stops, -8 a negative
// result that is not an error.
enum : unsigned { FILEUTL_WALK_PRUNE = 0x1, FILEUTL_WALK_STOP = 0x2 };
inline constexpr int FILEUTL_WALK_ERROR = -4, FILEUTL_WALK_ERROR_STOP = -2,
                     FILEUTL_WALK_NEGATIVE = -8;

typedef unsigned (*fileutl_walk_fn_t)(void *user, const char *path, const char *root,
                                      const char *reldir, const char *leaf,
                                      const fileutl_stat_t *st, int phase, int depth);
struct fileutl_walk_node_t {
    fileutl_walk_node_t *next;
    unsigned when;
    fileutl_walk_fn_t callback;
    void *user;
};
struct fileutl_walk_ops_t {
    int (*stat)(const char *path, int follow, fileutl_stat_t *st);
    void *(*opendir)(const char *path);
    int (*readdir)(void *dir, int fold_case, fileutl_dirent_t *entry, fileutl_dirent_t **out);
    int (*closedir)(void *dir);
};
int fileutl_walk_tree_any(const char *root, const fileutl_walk_node_t *nodes,
                          const fileutl_walk_ops_t *ops, unsigned flags);
int fileutl_walk_tree(const char *root, const fileutl_walk_node_t *nodes, unsigned flags);

// A tree scan that hands out one pathname per call, below root (root not
// included), never following a symbolic link (lstat).  Option
// FILEUTL_SCAN_DIRS_ONE_LEVEL: only the directories directly below root;
// otherwise every entry, depth first, a directory before its contents.
// Statuses are errno values (0 at the end of the scan: *path null).
inline constexpr int FILEUTL_SCAN_DIRS_ONE_LEVEL = 4;
struct fileutl_scan_t;
int fileutl_scan_tree_begin(const char *root, int option, fileutl_scan_t **scan, int *status);
// *path and *leaf stay valid until the next call.
int fileutl_scan_tree_next(fileutl_scan_t *scan, const char **path, const char **leaf,
                           int *status);
void fileutl_scan_tree_end(fileutl_scan_t *scan);
// The same walk handing out the full pathname (into size bytes: a longer
// one is ENAMETOOLONG) and its lstat status; at the end of the walk the
// scan is ended and *cell cleared (a null *cell: 0 at once).
int fileutl_scan_tree_next(fileutl_scan_t **cell, char *buf, size_t size, fileutl_stat_t *st,
                           int *status);

// Never descends a symbolic link, whatever the flags.
int fileutl_rm(const char *path, unsigned flags);
int fileutl_cp(const char *source, const char *target, unsigned flags);
// Disk usage of the tree at path: the allocated bytes (512 a block) of every
// object the walk with these flags meets (0x2 descends, 0x4 and 0x8 follow
// links at the root and everywhere, 0x1 and 0x10 as for the walk), the
// root included, a hard link's file once for each name.  0 with *usage
// set; else the walk's result and *usage 0.
int fileutl_du(const char *path, unsigned flags, double *usage);
// The group and access list of source onto target.  0, or -1 with errno.
int fileutl_cp_sd(const char *source, const char *target);

// 0, or 1 with errno.
int fileutl_rename(const char *from, const char *to);
int fileutl_rename_unique(const char *path, const char *suffix, size_t size, char *out);
int fileutl_rename_unique_ext(const char *path, const char *suffix, char sep, size_t size,
                              char *out);
int fileutl_mkpath(const char *path, int mode, int make_last);

// Open-file-description locks that never wait; length 0 reaches any end.
// 0; 1 for a bad descriptor; otherwise the error (status numbering, EACCES
// for a range held elsewhere), also left in errno.
int fileutl_lockfd(int fd, uint32_t off_lo, uint32_t off_hi, uint32_t len_lo, uint32_t len_hi);
int fileutl_unlockfd(int fd, uint32_t off_lo, uint32_t off_hi, uint32_t len_lo, uint32_t len_hi);

int fileutl_fgets_or_timeout(FILE *stream, int timeout, size_t size, char *buf, int *eof,
                             int *timed_out);

int fileutl_patt_list_match(list_t *patterns, const char *name, int *exact);
int fileutl_patt_list_matched_cell(list_t *patterns, const char *name, list_elem_t **cursor,
                                   int *exact);

// ---- host names and locations ----
// 1 when the names are equal as written or ignoring case (whole names).
int fileutl_hostnames_equal(const char *a, const char *b);
// 1 when the names are equal ignoring case or resolve to a common address.
int fileutl_hosts_equal(const char *a, const char *b);
// 1 when name names this machine: its own name, or a line of the host's
// "alternate_hostnames" file (not looked for again once it was missing).
int fileutl_is_localhost(const char *name);
// The alternate host names file: a stream or null, the next name without
// its line end (null at the end), and the close.
FILE *fileutl_set_alt_hostname();
char *fileutl_get_alt_hostname(FILE *stream, char *buf, size_t size);
void fileutl_end_alt_hostname(FILE *stream);
// ---- pathname locations ----
// Results are 0, or -1 with errno (EINVAL for malformed or unlocatable
// remote names, ENAMETOOLONG when a result does not fit) unless said
// otherwise.  Remote names are //host/share/rest; a local pathname's
// remote name goes through the first share of the share table whose
// directory holds it, else through the administrative share "$" ("/").
int fileutl_unc_pn(const char *path, char *out, size_t size);
// The same without the administrative share: EINVAL when no share holds it.
int fileutl_non_admin_unc_pn(const char *path, char *out, size_t size);
// A view of the product file system (//view/... or //rview/...): 1 or 0;
// the kind 1 (view), 2 (rview) or 0.  The pathname must be absolute.
int fileutl_is_nimfs_pn(const char *pname);
int fileutl_nimfs_vwtype_pn(const char *pname);
// The host (cut to host_size), the local pathname on it (this host through
// its share table, another through its location broker) and a copy of the
// remote name; copy may be null.
int fileutl_path_locate(const char *path, char *host, size_t host_size, char *local,
                        size_t local_size, char *copy, size_t copy_size);
// 0; *is_local 1 with the local pathname when path is a remote name of this
// host that can be located.  -1 with EINVAL for a server over 255 bytes.
int fileutl_get_local_path(const char *path, int *is_local, char *out, size_t size);
// The host (empty for this host) and the mount root of a pathname.
int fileutl_get_location(const char *path, char *host, size_t host_size, char *mount,
                         size_t mount_size);
// For this host (host null or local) the local pathname is copied over
// pathname; otherwise pathname is converted in place by the prefix map.
int fileutl_pick_path(const char *host, const char *local, char *pathname, size_t size);
// The full pathname, a remote name of this computer turned local, without
// trailing separators: 0, 111 with ENAMETOOLONG, or -1 with errno.
int fileutl_expand_mapped_pn(const char *path, char *out, size_t size);
// "host:local pathname"; the host part alone.
int fileutl_where(const char *path, char *out, size_t size);
int fileutl_path_host(const char *path, char *out, size_t size);
// *same: the pathname's host and host (null: this host) name one host.
int fileutl_path_host_cmp(const char *path, const char *host, int *same);
// No soft mounts here: 0.  No reverse of fileutl_where: -1.
int fileutl_is_softmnt(const char *path);
int fileutl_unwhere(const char *where, char *out, size_t size);
