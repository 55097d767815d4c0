/*
 * Walks, scans, compares, copies, removes, renames and locks files on a Linux host, and matches
 * names against pattern lists. Remove, disk usage and copy are callbacks on one recursive walker,
 * which runs under a global mutex and calls a chain of nodes before or after a directory's
 * contents. Callback results carry control flags in their two low bits and a result code in the
 * rest, and the codes are or-ed into the walk's return value. Tree scans are a separate iterator
 * that keeps its own stack of open directories between calls. Many failures travel through errno,
 * so it is often saved around clean-up calls.
 */
#include "lib/ks/fileutl.h"

#include "include/ks_errno.h"
#include "lib/ks/imsg.h"
#include "lib/ks/kvthread.h"
#include "lib/ks/list.h"
#include "lib/ks/pfm.h"
#include "lib/ks/stg.h"
#include "lib/ks/strutl.h"
#include "nt/lib/ntutil.h"
#include "nt/lib/unix_nt.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/statvfs.h>
#include <sys/time.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

// Buffer size the walk's paths must fit: a root of 1025 characters is refused and one of 1024
// passes. level() tests against one less, so a joined path holds at most 1023.
constexpr size_t kWalkBuf = 1025;
constexpr const char *kSrc = "lib/ks/fileutl";

const imsg_msg_table_t *ks_tab() { return _ks_ks_msg_table_adr(); }

// A host errno is mapped to the ks numbering before its text is looked up.
const char *err_text(int host_errno) { return imsg_strerror(ks_errno_from_host(host_errno)); }

// ks message 5, "%s: %s\n".
void report(const char *path, int host_errno, unsigned flags) {
    if (flags & FILEUTL_WALK_QUIET) return;
    // Printing may change errno, and run() leaves errno for its own caller after reporting, so it
    // is put back.
    int saved = errno;
    imsg_print(IMSG_TYPE_ERROR, ks_tab(), 5, path, err_text(host_errno));
    errno = saved;
}

// Masks off the two control bits, so the unsigned forms of -4, -3, -2 and -1 all count as errors:
// -3 is 0xFFFFFFFD, which masks to 0xFFFFFFFC, the same as -4. A positive code never matches.
bool is_error(unsigned r) { return (r & ~3u) == (static_cast<unsigned>(-4) & ~3u); }

// Held for a whole walk, callbacks included. A walk can start another on the same thread:
// cp_before calls fileutl_rm inside the copy's walk, so this mutex is then taken again while held.
kvthread_mutex_t g_walk_mutex = KVTHREAD_MUTEX_NORAISE_INITIALIZER;

struct walk_lock {
    walk_lock() { kvthread_mutex_lock(&g_walk_mutex); }
    ~walk_lock() { kvthread_mutex_unlock(&g_walk_mutex); }
};

void *ops_opendir(const char *path) { return fileutl_opendir(path); }
int ops_readdir(void *d, int fold, fileutl_dirent_t *e, fileutl_dirent_t **out) {
    return fileutl_readdir_r(static_cast<fileutl_dir_t *>(d), fold, e, out);
}
int ops_closedir(void *d) { return fileutl_closedir(static_cast<fileutl_dir_t *>(d)); }
// The host file system as a walk source. A table passed to fileutl_walk_tree_any must keep the
// same contract: stat returns nonzero and sets errno on failure, and readdir returns 0 with a null
// entry at the end.
const fileutl_walk_ops_t kFileOps = {fileutl_stat, ops_opendir, ops_readdir, ops_closedir};

// State of one walk. A non-directory gets the nodes in chain order in a single pass, whatever
// their when bits say; a directory gets its BEFORE nodes, then its contents, then its AFTER nodes.
// Once stop is set, all levels of the recursion unwind.
struct walker {
    const fileutl_walk_node_t *nodes;
    const fileutl_walk_ops_t *ops;
    unsigned flags;
    const char *root;
    bool stop = false;

    // Applies one callback result; true when no more calls for this object.
    bool take(unsigned r, int *acc) {
        *acc |= static_cast<int>(r & ~3u);
        // An error code ends the walk if the caller asked for that; otherwise it stays in acc and
        // the walk goes on.
        if ((r & FILEUTL_WALK_STOP) || (is_error(r) && (flags & FILEUTL_WALK_STOP_ON_ERROR))) {
            stop = true;
            return true;
        }
        // Pruning ends the calls for this object alone. For a directory still in its BEFORE pass
        // it also skips the contents and the AFTER nodes.
        return (r & FILEUTL_WALK_PRUNE) != 0;
    }

    // Visits the entries of dir, which lies at rel below the root (empty at depth 1), and returns
    // the or of all results. Each level keeps its directory open while it recurses, so a deep tree
    // holds one stream per depth.
    int level(const std::string &dir, const std::string &rel, int depth) {
        int acc = 0;
        void *d = ops->opendir(dir.c_str());
        if (!d) {
            report(dir.c_str(), errno, flags);
            return FILEUTL_WALK_ERROR;
        }
        for (;;) {
            fileutl_dirent_t ent, *got = nullptr;
            int rc = ops->readdir(d, 0, &ent, &got);
            if (rc != 0) {
                // A positive code is a host errno. fileutl_readdir_r gives a name over 255 bytes a
                // code of its own, which is shown as ENAMETOOLONG.
                report(dir.c_str(), rc > 0 ? rc : ENAMETOOLONG, flags);
                acc |= FILEUTL_WALK_ERROR;
                if (flags & FILEUTL_WALK_STOP_ON_ERROR) stop = true;
                break;
            }
            if (!got) break;
            if (!strcmp(got->d_name, ".") || !strcmp(got->d_name, "..")) continue;
            std::string full = dir;
            // A directory such as "/" already ends in a separator, so its entry becomes "/etc" and
            // not "//etc".
            if (full.empty() || !fileutl_is_sep(full.back())) full += '/';
            full += got->d_name;
            if (full.size() >= kWalkBuf - 1) {
                report(full.c_str(), ENAMETOOLONG, flags);
                acc |= FILEUTL_WALK_ERROR;
                continue;
            }
            fileutl_stat_t st;
            // With FILEUTL_WALK_FOLLOW_ALL a link to a directory is descended like a directory. A
            // cycle of links then ends at the latest when the joined path reaches the length limit
            // above.
            if (ops->stat(full.c_str(), (flags & FILEUTL_WALK_FOLLOW_ALL) != 0, &st) != 0) {
                report(full.c_str(), errno, flags);
                acc |= FILEUTL_WALK_ERROR;
                continue;
            }
            bool isdir = fileutl_stat_is_dir(st);
            // Callbacks get the parent's path relative to the root, null for direct children: for
            // root/a/b/c it is "a/b" with the name "c", for root/a it is null. target_of rebuilds
            // the copy's paths from these two parts.
            const char *relp = depth == 1 ? nullptr : rel.c_str();
            bool skip = false;
            for (const fileutl_walk_node_t *n = nodes; n && !skip; n = n->next) {
                if (isdir && !(n->when & FILEUTL_WALK_BEFORE)) continue;
                unsigned r = n->callback(n->user, full.c_str(), root, relp, got->d_name, &st, 1, depth);
                skip = take(r, &acc);
            }
            // Leaves by break rather than return, so that the directory is still closed below.
            if (stop) break;
            if (skip || !isdir) continue;
            std::string sub = rel.empty() ? std::string(got->d_name) : rel + "/" + got->d_name;
            acc |= level(full, sub, depth + 1);
            if (stop) break;
            for (const fileutl_walk_node_t *n = nodes; n && !skip; n = n->next) {
                if (!(n->when & FILEUTL_WALK_AFTER)) continue;
                unsigned r = n->callback(n->user, full.c_str(), root, relp, got->d_name, &st, 1, depth);
                skip = take(r, &acc);
            }
            if (stop) break;
        }
        if (ops->closedir(d) != 0) acc |= FILEUTL_WALK_ERROR;
        return acc;
    }

    int run() {
        int acc = 0;
        fileutl_stat_t st;
        if (strlen(root) >= kWalkBuf) {
            report(root, ENAMETOOLONG, flags);
            errno = ENAMETOOLONG;
            return FILEUTL_WALK_ERROR;
        }
        // Either flag follows a link given as the root; links further down need
        // FILEUTL_WALK_FOLLOW_ALL.
        bool follow = (flags & (FILEUTL_WALK_FOLLOW_ROOT | FILEUTL_WALK_FOLLOW_ALL)) != 0;
        if (ops->stat(root, follow, &st) != 0) {
            report(root, errno, flags);
            return FILEUTL_WALK_ERROR;
        }
        bool isdir = fileutl_stat_is_dir(st);
        for (const fileutl_walk_node_t *n = nodes; n; n = n->next) {
            if (isdir && !(n->when & FILEUTL_WALK_BEFORE)) continue;
            if (take(n->callback(n->user, root, root, nullptr, nullptr, &st, 1, 0), &acc) )
                return acc;
        }
        // A root that is not a directory has already had its AFTER nodes in the loop above, so
        // going on would call them twice.
        if (!isdir) return acc;
        // Without this flag the root's nodes still run, before and after, but no child is visited.
        // Removing a directory that is not empty then fails at the rmdir.
        if (flags & FILEUTL_WALK_DESCEND) {
            acc |= level(root, "", 1);
            if (stop) return acc;
        }
        for (const fileutl_walk_node_t *n = nodes; n; n = n->next) {
            if (!(n->when & FILEUTL_WALK_AFTER)) continue;
            if (take(n->callback(n->user, root, root, nullptr, nullptr, &st, 2, 0), &acc))
                return acc;
        }
        return acc;
    }
};

int fail_errno(int e) {
    errno = e;
    return 1;
}

}  // namespace

// ---- stat and free space ----

int fileutl_stat(const char *path, int follow, fileutl_stat_t *st) {
    int rc = follow ? ::stat(path, st) : ::lstat(path, st);
    if (rc != 0) {
        int e = errno;
        // A failed call leaves a zeroed status instead of stale data. same_object treats a zero
        // link count as no match, so such a status equals nothing.
        memset(st, 0, sizeof *st);
        nt_note_host_failure(e);
        errno = e;
        return -1;
    }
    return 0;
}

namespace {

// Fills buf from fd as far as it goes: the count, or -1.
ssize_t read_full(int fd, char *buf, size_t size) {
    size_t at = 0;
    // A read may return less than asked before the end of the file. Joining short reads keeps the
    // chunks of both files in fileutl_cmp at the same offset.
    while (at < size) {
        ssize_t n = read(fd, buf + at, size - at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        at += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(at);
}

}  // namespace

// The return value says whether the comparison could be made, *equal what it found. *equal stays 0
// on an error and becomes 1 for two empty files.
int fileutl_cmp(const char *a, const char *b, unsigned, int *equal) {
    *equal = 0;
    int fa = open(a, O_RDONLY | O_CLOEXEC);
    if (fa < 0) return -1;
    int fb = open(b, O_RDONLY | O_CLOEXEC);
    if (fb < 0) {
        int e = errno;
        close(fa);
        errno = e;
        return -1;
    }
    static constexpr size_t kChunk = 65536;
    std::vector<char> x(kChunk), y(kChunk);
    int rc = 0, same = 1;
    for (;;) {
        ssize_t n = read_full(fa, x.data(), kChunk), m = read_full(fb, y.data(), kChunk);
        if (n < 0 || m < 0) {
            rc = -1;
            break;
        }
        // Unequal counts mean that one file ended sooner. They are tested first, so memcmp runs
        // just over bytes that both reads filled.
        if (n != m || std::memcmp(x.data(), y.data(), static_cast<size_t>(n)) != 0) same = 0;
        if (!same || n == 0) break;
    }
    int e = errno;
    close(fa);
    close(fb);
    errno = e;
    if (rc == 0) *equal = same;
    return rc;
}

// Any failure of the stat counts as absence, including a directory that may not be searched. With
// follow 0 a dangling link exists.
int fileutl_exists(const char *path, int follow) {
    fileutl_stat_t st;
    return fileutl_stat(path, follow, &st) == 0;
}

int fileutl_statfs(const char *path, void *out, size_t size) {
    char full[FILEUTL_MAXPATHLEN];
    if (!path || strlen(path) > 1023 || fileutl_abspn(path, full, sizeof full) != 0) return -1;
    struct statvfs vs;
    if (statvfs(full, &vs) != 0) return -1;
    // The block counts are in units of f_frsize; f_bsize stands in where the file system reports
    // no fragment size.
    uint64_t unit = vs.f_frsize ? vs.f_frsize : vs.f_bsize;
    uint64_t total = static_cast<uint64_t>(vs.f_blocks) * unit;
    uint64_t avail = static_cast<uint64_t>(vs.f_bavail) * unit;
    // Sizes are given in blocks of 8192 bytes, rounded down: 1000 host blocks of 4096 bytes are
    // 4096000 bytes, and shifted right by 13 that is 500.
    fileutl_statfs_t r{8192, 8192, total >> 13, avail >> 13, avail >> 13, -1, -1};
    // A caller with a smaller structure gets the leading part; in a larger one the bytes past
    // sizeof r stay untouched.
    memcpy(out, &r, size < sizeof r ? size : sizeof r);
    return 0;
}

// As with readlink itself, the result is a byte count without a terminator, and a target longer
// than buf is cut without an error.
long fileutl_readlink(const char *path, char *buf, size_t size) {
    return static_cast<long>(::readlink(path, buf, size));
}

// The two halves form a 64-bit size, and the largest that passes is 2^31 - 1: high 0 with low
// 0x7FFFFFFF gives 0, low 0x80000000 gives 1. Without a path the result is the same but no message
// is printed.
int fileutl_chk_large_file_overflow(uint32_t low, uint32_t high, const char *path) {
    if (high == 0 && low <= 0x7FFFFFFFu) return 0;
    if (path && *path) imsg_print(IMSG_TYPE_ERROR, ks_tab(), 42, path);
    return 1;
}

// ---- directory streams ----

fileutl_dir_t *fileutl_opendir(const char *path) {
    unix_nt_dir *s = unix_nt_opendir(path);
    if (!s) return nullptr;
    auto *d = static_cast<fileutl_dir_t *>(stg_malloc(sizeof(fileutl_dir_t)));
    if (!d) {
        unix_nt_closedir(s);
        // Set after the close, which may change errno itself.
        errno = ENOMEM;
        return nullptr;
    }
    memset(d, 0, sizeof *d);
    d->stream = s;
    d->case_preserving = 1;  // the host's file systems keep the case of names
    return d;
}

int fileutl_readdir_r(fileutl_dir_t *dir, int fold_case, fileutl_dirent_t *entry,
                      fileutl_dirent_t **out) {
    *out = nullptr;
    unix_nt_dirent e, *got = nullptr;
    int rc = unix_nt_readdir_r(dir->stream, &e, &got);
    if (rc != 0) return rc;
    if (!got) return 0;
    size_t n = strlen(got->d_name);
    // Bounds the copy below to 256 bytes, terminator included.
    if (n > 255) return FILEUTL_WALK_NEGATIVE;
    // fileutl_opendir sets case_preserving, so its streams return names unchanged even when
    // folding is asked for.
    if (dir->case_preserving || !fold_case) {
        memcpy(entry->d_name, got->d_name, n + 1);
    } else if (strutl_cvt_case_string(got->d_name, 0, sizeof entry->d_name, entry->d_name) != 0) {
        return FILEUTL_WALK_NEGATIVE;
    }
    entry->d_namlen = static_cast<uint16_t>(strlen(entry->d_name));
    entry->d_reclen = static_cast<uint16_t>(entry->d_namlen + 6);
    *out = entry;
    return 0;
}

// The entry lives in the stream object, so the next call on the same stream overwrites it and
// fileutl_closedir frees it. Null means the end or a failure; a positive code is put in errno.
fileutl_dirent_t *fileutl_readdir(fileutl_dir_t *dir, int fold_case) {
    fileutl_dirent_t *out = nullptr;
    int rc = fileutl_readdir_r(dir, fold_case, &dir->entry, &out);
    if (rc > 0) errno = rc;
    return rc == 0 ? out : nullptr;
}

// The object is freed even if closing the stream fails, so it must not be used again whatever the
// result.
int fileutl_closedir(fileutl_dir_t *dir) {
    if (!dir) return 1;
    int rc = unix_nt_closedir(dir->stream);
    stg_free(dir);
    return rc == 0 ? 0 : 1;
}

// ---- tree scans ----

struct fileutl_scan_t {
    int option;
    struct level {
        fileutl_dir_t *dir;
        std::string path;
    };
    // One open directory per depth; the last one is being read, and those below it wait at the
    // place where the scan left them.
    std::vector<level> stack;
    // Back the pointers handed out by the last step, which therefore hold until the next step or
    // the end of the scan.
    std::string path, leaf;
};

// Opens the root alone; the rest is opened as the scan reaches it. A null root gives EINVAL. On
// success the caller owns the scan and releases it with fileutl_scan_tree_end, unless the buffer
// form of the next call has run to the end.
int fileutl_scan_tree_begin(const char *root, int option, fileutl_scan_t **scan, int *status) {
    *scan = nullptr;
    fileutl_dir_t *d = root ? fileutl_opendir(root) : nullptr;
    if (!d) {
        *status = root ? errno : EINVAL;
        return 1;
    }
    auto *s = new fileutl_scan_t;
    s->option = option;
    s->stack.push_back({d, root});
    *scan = s;
    *status = 0;
    return 0;
}

namespace {

// The one body of both forms: the next entry and its lstat status; 0 with
// a null *path at the end.
int scan_next(fileutl_scan_t *scan, const char **path, const char **leaf, fileutl_stat_t *out,
              int *status) {
    *path = nullptr;
    *leaf = nullptr;
    *status = 0;
    while (!scan->stack.empty()) {
        fileutl_scan_t::level &top = scan->stack.back();
        fileutl_dirent_t entry, *got = nullptr;
        int rc = fileutl_readdir_r(top.dir, 0, &entry, &got);
        if (rc != 0) {
            *status = rc > 0 ? rc : ENAMETOOLONG;
            return 1;
        }
        if (!got) {
            // A finished directory is closed and dropped, and the loop resumes its parent.
            fileutl_closedir(top.dir);
            scan->stack.pop_back();
            continue;
        }
        if (!strcmp(got->d_name, ".") || !strcmp(got->d_name, "..")) continue;
        std::string full = top.path + "/" + got->d_name;
        fileutl_stat_t st;
        if (fileutl_stat(full.c_str(), 0, &st) != 0) {
            *status = errno;
            return 1;
        }
        const bool dir = S_ISDIR(st.st_mode);
        // In this mode the directories directly under the root are returned, other entries are
        // skipped and nothing is pushed, so the scan stays at one level.
        if (scan->option & FILEUTL_SCAN_DIRS_ONE_LEVEL) {
            if (!dir) continue;
        } else if (dir) {
            // The directory is returned now and its contents by the following calls. If it cannot
            // be opened, this call fails without returning it, and the next call goes on with the
            // entry after it.
            fileutl_dir_t *sub = fileutl_opendir(full.c_str());
            if (!sub) {
                *status = errno;
                return 1;
            }
            // The push may move the vector's storage and leave top dangling, so top is not used
            // from here on.
            scan->stack.push_back({sub, full});
        }
        scan->path = full;
        scan->leaf = got->d_name;
        *path = scan->path.c_str();
        *leaf = scan->leaf.c_str();
        if (out) *out = st;
        return 0;
    }
    return 0;
}

}  // namespace

int fileutl_scan_tree_next(fileutl_scan_t *scan, const char **path, const char **leaf,
                           int *status) {
    return scan_next(scan, path, leaf, nullptr, status);
}

int fileutl_scan_tree_next(fileutl_scan_t **cell, char *buf, size_t size, fileutl_stat_t *st,
                           int *status) {
    *status = 0;
    if (size) buf[0] = '\0';
    // The cell is null once the scan has ended, so further calls keep returning 0 with an empty
    // text.
    if (!*cell) return 0;
    const char *path = nullptr, *leaf = nullptr;
    if (scan_next(*cell, &path, &leaf, st, status)) return 1;
    if (!path) {
        // This form ends the scan itself when nothing is left; the other form leaves that to the
        // caller.
        fileutl_scan_tree_end(*cell);
        *cell = nullptr;
        return 0;
    }
    // The entry has been consumed by now: after this error the next call returns the following
    // one, not this one again.
    if (strlen(path) >= size) {
        *status = ENAMETOOLONG;
        return 1;
    }
    memcpy(buf, path, strlen(path) + 1);
    return 0;
}

void fileutl_scan_tree_end(fileutl_scan_t *scan) {
    if (!scan) return;
    for (auto &l : scan->stack) fileutl_closedir(l.dir);
    delete scan;
}

// Returns the number of names. The array sits in one block right behind a header with its
// capacity, element size and area, so *names points inside the block and is not itself the address
// to free.
int fileutl_read_whole_dir(const char *path, stg_area_t *area, char ***names) {
    fileutl_dir_t *d = fileutl_opendir(path);
    if (!d) return -1;
    const size_t head = sizeof(fileutl_vec_head_t);
    auto make = [&](uint32_t cap) -> char * {
        auto *b = static_cast<char *>(stg_alloc(area, head + size_t(cap) * sizeof(char *)));
        if (b) {
            auto *h = reinterpret_cast<fileutl_vec_head_t *>(b);
            *h = {cap, static_cast<uint32_t>(sizeof(char *)), area, nullptr};
        }
        return b;
    };
    uint32_t cap = 512, count = 0;
    char *block = make(cap);
    if (!block) {
        fileutl_closedir(d);
        return -1;
    }
    for (;;) {
        fileutl_dirent_t e, *got = nullptr;
        if (fileutl_readdir_r(d, 0, &e, &got) != 0 || !got) break;
        // The array doubles when full: the 513th name moves the first 512 pointers to a block for
        // 1024. The name texts are separate allocations and stay where they are.
        if (count == cap) {
            uint32_t ncap = cap * 2;
            char *nb = make(ncap);
            if (!nb) break;
            memcpy(nb + head, block + head, size_t(count) * sizeof(char *));
            // A heap block can be freed singly; in another area the old block is simply left
            // behind.
            if (area == STG_AREA_HEAP) stg_free(block);
            block = nb, cap = ncap;
        }
        char *copy = stg_area_strdup(area, got->d_name);
        if (!copy) break;
        reinterpret_cast<char **>(block + head)[count++] = copy;
    }
    *names = reinterpret_cast<char **>(block + head);
    if (fileutl_closedir(d) != 0) return -1;
    return static_cast<int>(count);
}

// ---- walk ----

int fileutl_walk_tree_any(const char *root, const fileutl_walk_node_t *nodes,
                          const fileutl_walk_ops_t *ops, unsigned flags) {
    walk_lock lock;
    walker w{nodes, ops, flags, root};
    return w.run();
}

int fileutl_walk_tree(const char *root, const fileutl_walk_node_t *nodes, unsigned flags) {
    return fileutl_walk_tree_any(root, nodes, &kFileOps, flags);
}

// ---- remove ----

namespace {

unsigned rm_cb(void *user, const char *path, const char *, const char *, const char *,
               const fileutl_stat_t *st, int, int) {
    unsigned flags = *static_cast<unsigned *>(user);
    if (flags & FILEUTL_WALK_TRACE) printf("unlink( %s )\n", path);
    // Files come here in the first pass of the walk and directories in the AFTER pass, so a
    // directory's contents are dealt with before its rmdir.
    int rc = fileutl_stat_is_dir(*st) ? unix_nt_rmdir(path) : unix_nt_unlink(path);
    if (rc != 0) {
        report(path, errno, flags);
        return static_cast<unsigned>(FILEUTL_WALK_ERROR);
    }
    return 0;
}

}  // namespace

int fileutl_rm(const char *path, unsigned flags) {
    // Links are never followed here, so a link inside the tree is removed itself and what it
    // points to is left alone.
    flags &= ~(FILEUTL_WALK_FOLLOW_ROOT | FILEUTL_WALK_FOLLOW_ALL);
    fileutl_walk_node_t node{nullptr, FILEUTL_WALK_AFTER, rm_cb, &flags};
    return fileutl_walk_tree(path, &node, flags);
}

// ---- disk usage ----

namespace {

// Adds allocated space, not length: st_blocks counts units of 512 bytes, so 8 blocks add 4096. A
// file with two hard links in the tree is counted twice.
unsigned du_cb(void *user, const char *, const char *, const char *, const char *,
               const fileutl_stat_t *st, int, int) {
    *static_cast<double *>(user) += static_cast<double>(st->st_blocks) * 512.0;
    return 0;
}

}  // namespace

int fileutl_du(const char *path, unsigned flags, double *usage) {
    double sum = 0;
    fileutl_walk_node_t node{nullptr, FILEUTL_WALK_BEFORE, du_cb, &sum};
    const int rc = fileutl_walk_tree(path, &node,
                                     flags & (FILEUTL_WALK_STOP_ON_ERROR | FILEUTL_WALK_DESCEND |
                                              FILEUTL_WALK_FOLLOW_ROOT | FILEUTL_WALK_FOLLOW_ALL |
                                              FILEUTL_WALK_QUIET));
    // A partial sum is not handed out: any nonzero walk result gives a usage of 0.
    if (usage) *usage = rc == 0 ? sum : 0;
    return rc;
}

// ---- copy ----

namespace {

struct cp_ctx {
    std::string source, target;
    unsigned flags;
    std::set<std::string> made_dirs;  // directories this copy created
};

// Device and inode together identify an object. The link counts rule out a status that
// fileutl_stat zeroed on failure.
bool same_object(const fileutl_stat_t &a, const fileutl_stat_t &b) {
    return a.st_nlink && b.st_nlink && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Target of one walked object; false (errno ENAMETOOLONG) when too long.
bool target_of(const cp_ctx &c, const char *reldir, const char *leaf, std::string &out) {
    out = c.target;
    // The root has neither part and maps to the target itself. With target "/t", reldir "a/b" and
    // leaf "c" the result is "/t/a/b/c".
    if (reldir) (out += '/') += reldir;
    if (leaf) (out += '/') += leaf;
    if (out.size() >= kWalkBuf) {
        errno = ENAMETOOLONG;
        return false;
    }
    return true;
}

int copy_file(const char *src, const char *dst, const fileutl_stat_t &sst, unsigned flags) {
    if (flags & FILEUTL_WALK_TRACE)
        printf("cp_file( %s, %s, %o )\n", src, dst, static_cast<unsigned>(sst.st_mode & 07777));
    // Merge or replace lets an existing file be truncated, neither makes the open fail if the file
    // exists, and both together are refused.
    unsigned policy = flags & (FILEUTL_CP_MERGE | FILEUTL_CP_REPLACE);
    if (policy == (FILEUTL_CP_MERGE | FILEUTL_CP_REPLACE)) {
        report(dst, EINVAL, flags);
        errno = EINVAL;
        return FILEUTL_WALK_ERROR;
    }
    int in = open(src, O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        report(src, errno, flags);
        return FILEUTL_WALK_ERROR;
    }
    fileutl_stat_t dst_st;
    // Checked before the open below, because O_TRUNC would empty the file at once.
    if (fileutl_stat(dst, 1, &dst_st) == 0 && same_object(sst, dst_st)) {
        // The same file under another name: truncating it would lose it.
        close(in);
        report(dst, EEXIST, flags);
        errno = EEXIST;
        return FILEUTL_WALK_ERROR;
    }
    mode_t mode = sst.st_mode & 07777;
    if (flags & FILEUTL_CP_OWNER_WRITE) mode |= S_IWUSR;
    int oflags = O_WRONLY | O_CREAT | O_CLOEXEC | (policy ? O_TRUNC : O_EXCL);
    int out = open(dst, oflags, mode);
    if (out < 0) {
        int e = errno;
        close(in);
        report(dst, e, flags);
        errno = e;
        return FILEUTL_WALK_ERROR;
    }
    std::vector<char> buf(65536);
    const char *failed = nullptr;
    for (;;) {
        ssize_t n = read(in, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            failed = src;
            break;
        }
        if (n == 0) break;
        // write may take fewer bytes than offered, so the rest of the chunk is offered again from
        // off.
        for (ssize_t off = 0; off < n;) {
            ssize_t w = write(out, buf.data() + off, n - off);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                // A write of zero bytes sets no errno, so one is supplied for the report.
                if (w == 0) errno = ENOSPC;
                failed = dst;
                break;
            }
            off += w;
        }
        if (failed) break;
    }
    // Keeps the error of the copy loop, which the closes below could overwrite.
    int e = errno;
    close(in);
    if (!failed && !(flags & FILEUTL_CP_NO_SYNC) && fsync(out) != 0) failed = dst, e = errno;
    // Some file systems report a lost write at close, so its result counts too, but an earlier
    // failure keeps its own errno.
    if (close(out) != 0 && !failed) failed = dst, e = errno;
    if (failed) {
        report(failed, e, flags);
        errno = e;
        return FILEUTL_WALK_ERROR;
    }
    return 0;
}

// Creates the target of one object before the walk goes below it. Files are copied, directories
// made and links recreated; other kinds, such as pipes and devices, are passed over with success.
unsigned cp_before(void *user, const char *path, const char *, const char *reldir,
                   const char *leaf, const fileutl_stat_t *st, int, int depth) {
    auto *c = static_cast<cp_ctx *>(user);
    unsigned flags = c->flags;
    std::string dst;
    if (!target_of(*c, reldir, leaf, dst)) return static_cast<unsigned>(FILEUTL_WALK_ERROR_STOP);
    bool follow = depth == 0 ? (flags & (FILEUTL_WALK_FOLLOW_ROOT | FILEUTL_WALK_FOLLOW_ALL)) != 0
                             : (flags & FILEUTL_WALK_FOLLOW_ALL) != 0;
    bool isdir = fileutl_stat_is_dir(*st);
    fileutl_stat_t tst;
    bool exists = fileutl_stat(dst.c_str(), follow, &tst) == 0;
    // Removing what is in the way must take a link itself, not the tree behind it.
    unsigned rm_flags = flags & ~(FILEUTL_WALK_FOLLOW_ROOT | FILEUTL_WALK_FOLLOW_ALL);
    if (exists && depth == 0 && !(flags & (FILEUTL_CP_MERGE | FILEUTL_CP_REPLACE))) {
        report(dst.c_str(), EEXIST, flags);
        errno = EEXIST;
        return static_cast<unsigned>(FILEUTL_WALK_ERROR_STOP);
    }
    // Replacement happens once, at the root. Whether a target directory with contents can go
    // depends on the caller's FILEUTL_WALK_DESCEND.
    if (exists && depth == 0 && (flags & FILEUTL_CP_REPLACE)) {
        if (fileutl_rm(dst.c_str(), rm_flags) != 0) return static_cast<unsigned>(FILEUTL_WALK_ERROR_STOP);
        exists = false;
    }
    if (exists && (flags & FILEUTL_CP_MERGE)) {
        bool tdir = fileutl_stat_is_dir(tst);
        // A file in place of a directory, or the reverse, cannot be merged, so the old object goes
        // first, with all its contents.
        if (tdir != isdir) {
            if (fileutl_rm(dst.c_str(), rm_flags | FILEUTL_WALK_DESCEND) != 0)
                return static_cast<unsigned>(FILEUTL_WALK_ERROR);
            exists = false;
        } else if (isdir) {
            return 0;  // merge the contents
        }
    }
    if (S_ISREG(st->st_mode)) {
        if (copy_file(path, dst.c_str(), *st, flags) != 0) return static_cast<unsigned>(FILEUTL_WALK_ERROR);
    } else if (isdir) {
        mode_t mode = st->st_mode & 07777;
        if (flags & FILEUTL_WALK_TRACE)
            printf("mkdir( %s, %o ) from %s\n", dst.c_str(), static_cast<unsigned>(mode), path);
        // The owner keeps full access until the contents are in.
        if (unix_nt_mkdir(dst.c_str(), static_cast<int>(mode | S_IRWXU)) != 0) {
            report(dst.c_str(), errno, flags);
            return static_cast<unsigned>(FILEUTL_WALK_ERROR);
        }
        c->made_dirs.insert(dst);
    } else if (S_ISLNK(st->st_mode)) {
        char link[PATH_MAX];
        // One byte is kept back because readlink adds no terminator.
        ssize_t n = ::readlink(path, link, sizeof link - 1);
        if (n < 0 || (link[n] = '\0', symlink(link, dst.c_str()) != 0)) {
            report(dst.c_str(), errno, flags);
            return static_cast<unsigned>(FILEUTL_WALK_ERROR);
        }
        // Returns before the attribute steps, since utimensat and chmod as called below would
        // follow the link and change its target.
        return 0;
    } else {
        return 0;
    }
    bool bad = false;
    if ((flags & FILEUTL_CP_SD) && fileutl_cp_sd(path, dst.c_str()) != 0) bad = true;
    // Directories are left out: creating entries in them later would change their times again.
    if ((flags & FILEUTL_CP_TIMES) && !isdir) {
        struct timespec ts[2] = {st->st_atim, st->st_mtim};
        if (utimensat(AT_FDCWD, dst.c_str(), ts, 0) != 0) bad = true;
    }
    // Comes after fileutl_cp_sd, because a change of group can clear the set-ID bits. A
    // directory's mode waits for cp_after.
    if ((flags & FILEUTL_CP_MODE) && !isdir && chmod(dst.c_str(), st->st_mode & 07777) != 0)
        bad = true;
    if (bad) {
        report(dst.c_str(), errno, flags);
        return static_cast<unsigned>(FILEUTL_WALK_NEGATIVE);
    }
    return 0;
}

unsigned cp_after(void *user, const char *, const char *, const char *reldir, const char *leaf,
                  const fileutl_stat_t *st, int, int) {
    auto *c = static_cast<cp_ctx *>(user);
    std::string dst;
    if (!target_of(*c, reldir, leaf, dst)) return static_cast<unsigned>(FILEUTL_WALK_ERROR_STOP);
    // Directories that were there before a merge keep their mode; just those that cp_before
    // created are adjusted.
    if (!fileutl_stat_is_dir(*st) || !c->made_dirs.count(dst)) return 0;
    // The directory's final mode, now that its contents are in.
    fileutl_stat_t tst;
    if (fileutl_stat(dst.c_str(), 0, &tst) != 0) return 0;
    // Without FILEUTL_CP_MODE the created mode stays, minus owner bits the source lacks. A source
    // of 0555 is made as 0755; with a umask of 022 that stays 0755, the lacking bit is 0200, and
    // the result is 0555.
    mode_t want = (c->flags & FILEUTL_CP_MODE)
                      ? (st->st_mode & 07777)
                      : (tst.st_mode & 07777 & ~(S_IRWXU & ~st->st_mode));
    if ((tst.st_mode & 07777) != want && chmod(dst.c_str(), want) != 0) {
        report(dst.c_str(), errno, c->flags);
        return static_cast<unsigned>(FILEUTL_WALK_NEGATIVE);
    }
    return 0;
}

}  // namespace

int fileutl_cp(const char *source, const char *target, unsigned flags) {
    fileutl_stat_t s, t;
    bool follow = (flags & (FILEUTL_WALK_FOLLOW_ROOT | FILEUTL_WALK_FOLLOW_ALL)) != 0;
    // A copy onto itself is refused before anything is touched, since replacing would first remove
    // the source. Equal names are caught without a stat, other names for the same object by device
    // and inode.
    if (strcmp(source, target) == 0 ||
        (fileutl_stat(source, follow, &s) == 0 && fileutl_stat(target, follow, &t) == 0 &&
         same_object(s, t))) {
        report(target, EEXIST, flags);
        errno = EEXIST;
        return FILEUTL_WALK_ERROR;
    }
    cp_ctx c{source, target, flags, {}};
    fileutl_walk_node_t after{nullptr, FILEUTL_WALK_AFTER, cp_after, &c};
    // before is first in the chain, so a file is copied before cp_after sees it. The context lives
    // on this stack frame, which suffices because the walk finishes before the return.
    fileutl_walk_node_t before{&after, FILEUTL_WALK_BEFORE, cp_before, &c};
    return fileutl_walk_tree(source, &before, flags);
}

// Copies the group and the POSIX access ACL, not the owner. errno is EINVAL if the source has no
// readable status and EACCES if the target could not be changed.
int fileutl_cp_sd(const char *source, const char *target) {
    fileutl_stat_t st;
    if (fileutl_stat(source, 0, &st) != 0) {
        if (imsg_should_trace("ks", 1))
            imsg_print(IMSG_TYPE_TRACE, "fileutl_cp_sd: GetFileSecurity() failed - %d\n", -1, errno);
        errno = EINVAL;
        return -1;
    }
    thread_local std::vector<char> acl;
    // The first call asks for the size alone. A result of 0 or less means there is no ACL to copy,
    // and the target's own is then left as it is.
    ssize_t n = lgetxattr(source, "system.posix_acl_access", nullptr, 0);
    if (n > 0) {
        acl.resize(static_cast<size_t>(n));
        n = lgetxattr(source, "system.posix_acl_access", acl.data(), acl.size());
    }
    bool ok = lchown(target, static_cast<uid_t>(-1), st.st_gid) == 0;
    if (ok && n > 0) ok = lsetxattr(target, "system.posix_acl_access", acl.data(), n, 0) == 0;
    if (!ok) {
        if (imsg_should_trace("ks", 1))
            imsg_print(IMSG_TYPE_TRACE, "fileutl_cp_sd: SetFileSecurity() failed - %d\n", -1, errno);
        errno = EACCES;
        return -1;
    }
    return 0;
}

// ---- rename, paths ----

int fileutl_rename(const char *from, const char *to) {
    return unix_nt_rename(from, to) == 0 ? 0 : 1;
}

int fileutl_rename_unique(const char *path, const char *suffix, size_t size, char *out) {
    return fileutl_rename_unique_ext(path, suffix, '.', size, out);
}

int fileutl_rename_unique_ext(const char *path, const char *suffix, char sep, size_t size,
                              char *out) {
    // Candidate 0 is the path with its suffix, later ones add a number: "a.log" with ".bak" and
    // '.' tries "a.log.bak", then "a.log.bak.1". Without a suffix an existing path is itself
    // taken, so the first free name is numbered.
    std::string base = std::string(path) + (suffix ? suffix : "");
    for (long n = 0; n < INT_MAX; ++n) {
        std::string cand = base;
        if (n > 0) {
            char num[24];
            snprintf(num, sizeof num, "%c%ld", sep, n);
            cand += num;
        }
        // Tested for each candidate, since the number makes the name longer; out needs room for
        // the terminator too.
        if (cand.size() >= FILEUTL_MAXPATHLEN || cand.size() >= size) return fail_errno(ENAMETOOLONG);
        // A name that may not be examined is treated as taken.
        if (access(cand.c_str(), F_OK) == 0 || errno == EACCES) continue;
        // Never replaces a file that appeared since the test.
        if (renameat2(AT_FDCWD, path, AT_FDCWD, cand.c_str(), RENAME_NOREPLACE) != 0) {
            if (errno == EEXIST) continue;
            if (errno != EINVAL && errno != ENOSYS) return 1;
            // No such rename on this file system: link, then unlink.
            if (link(path, cand.c_str()) != 0) {
                // link also fails if the name exists, so this way replaces nothing either.
                if (errno == EEXIST) continue;
                return 1;
            }
            if (unlink(path) != 0) {
                int e = errno;
                // Takes the new name away again, so that a failure leaves the file under its old
                // name alone.
                unlink(cand.c_str());
                return fail_errno(e);
            }
        }
        memcpy(out, cand.c_str(), cand.size() + 1);
        errno = 0;
        return 0;
    }
    return fail_errno(EEXIST);
}

// Creates the missing directories above path and, if make_last is set, path itself: for "a/b/c"
// without make_last it makes "a" and "a/b". Parents are made by recursion, outermost first, with
// the same mode.
int fileutl_mkpath(const char *path, int mode, int make_last) {
    char dir[FILEUTL_MAXPATHLEN], leaf[FILEUTL_MAXPATHLEN];
    if (fileutl_strip_leaf(path, sizeof dir, dir, sizeof leaf, leaf) != 0) return 1;
    // A bare name has no directory part, so its parent is the current directory.
    if (!*dir) strcpy(dir, ".");
    if (access(dir, F_OK) != 0) {
        // Ends the recursion where stripping a leaf leads no higher.
        if (fileutl_is_root_pn(dir) || !strcmp(dir, path)) return fail_errno(ENOENT);
        if (fileutl_mkpath(dir, mode, 1) != 0) return 1;
    }
    if (make_last && unix_nt_mkdir(path, mode) != 0) return 1;
    return 0;
}

// ---- locks ----

namespace {

// Sets or clears a lock without waiting. Returns 0 on success, 1 with errno EBADF for a bad
// descriptor, and otherwise the ks form of the errno. type matters just as F_UNLCK or not, as the
// kind of lock follows from the descriptor.
int lock_range(int fd, short type, uint32_t off_lo, uint32_t off_hi, uint32_t len_lo,
               uint32_t len_hi) {
    int fl = fcntl(fd, F_GETFL);
    if (fl < 0) {
        errno = EBADF;
        return 1;
    }
    // Each pair holds the low and high halves: off_hi 1 with off_lo 0 is offset 4294967296.
    uint64_t off = uint64_t(off_hi) << 32 | off_lo, len = uint64_t(len_hi) << 32 | len_lo;
    if (off > uint64_t(INT64_MAX)) off = uint64_t(INT64_MAX);
    // The range must not pass the largest signed offset. fcntl reads length 0 as up to the end of
    // the file, however far it grows, so a length of all ones locks everything from off on. A
    // length of 0 from the caller means the same.
    if (len > uint64_t(INT64_MAX) - off) len = 0;  // to any end
    // The zeroed structure matters: F_OFD_SETLK requires l_pid to be 0.
    struct flock lk {};
    // A descriptor open only for reading can hold only a shared lock.
    lk.l_type = type == F_UNLCK ? F_UNLCK : ((fl & O_ACCMODE) == O_RDONLY ? F_RDLCK : F_WRLCK);
    lk.l_whence = SEEK_SET;
    lk.l_start = static_cast<off_t>(off);
    lk.l_len = static_cast<off_t>(len);
    // The lock belongs to the open file description, not the process. Closing another descriptor
    // of the same file does not drop it, and two separate opens in one process can conflict.
    if (fcntl(fd, F_OFD_SETLK, &lk) == 0) return 0;
    if (errno == EAGAIN) errno = EACCES;  // held elsewhere
    return ks_errno_from_host(errno);
}

}  // namespace

int fileutl_lockfd(int fd, uint32_t off_lo, uint32_t off_hi, uint32_t len_lo, uint32_t len_hi) {
    return lock_range(fd, F_WRLCK, off_lo, off_hi, len_lo, len_hi);
}

int fileutl_unlockfd(int fd, uint32_t off_lo, uint32_t off_hi, uint32_t len_lo, uint32_t len_hi) {
    return lock_range(fd, F_UNLCK, off_lo, off_hi, len_lo, len_hi);
}

// ---- lines ----

int fileutl_fgets_or_timeout(FILE *stream, int, size_t size, char *buf, int *eof,
                             int *timed_out) {
    if (size) buf[0] = '\0';
    if (eof) *eof = 0;
    if (timed_out) *timed_out = 0;
    for (;;) {
        // Clears a remembered end of file, so that a later call sees lines added since then.
        clearerr(stream);
        if (fgets(buf, static_cast<int>(size > INT_MAX ? INT_MAX : size), stream)) return 0;
        // The end of input is a success with *eof set. A last line without a newline is returned
        // first, with *eof still 0, and the next call reports the end.
        if (feof(stream)) {
            if (eof) *eof = 1;
            return 0;
        }
        if (errno == EINTR) continue;
        return 1;
    }
}

// ---- pattern lists ----

namespace {

int count_seps(const char *s) {
    int n = 0;
    for (; *s; ++s) n += fileutl_is_sep(*s);
    return n;
}

// The tail of name that holds its last n separators.
const char *tail_with(const char *name, int n) {
    const char *p = name + strlen(name);
    while (p > name) {
        --p;
        // Counts separators from the right and cuts behind the one after the nth: "a/b/c.o" with n
        // 1 gives "b/c.o". With no more than n separators in the name, all of it is returned.
        if (fileutl_is_sep(*p) && n-- == 0) return p + 1;
    }
    return name;
}

}  // namespace

int fileutl_patt_list_matched_cell(list_t *patterns, const char *name,
                                   list_elem_t **match_cursor_p, int *exact) {
    PFM_ASSERT(name != NULL, kSrc);
    PFM_ASSERT(match_cursor_p != NULL, kSrc);
    PFM_ASSERT(exact != NULL, kSrc);
    list_elem_t *&cursor = *match_cursor_p;
    *exact = 0;
    cursor = nullptr;
    if (!patterns || list_is_empty(patterns)) return 0;
    int seps = count_seps(name);
    void *data = nullptr;
    // The first match in list order wins, and its cell goes to the cursor; with no match the
    // cursor stays null.
    for (list_elem_t *e = list_next(patterns, nullptr, &data); e; e = list_next(patterns, e, &data)) {
        const char *pat = static_cast<const char *>(data);
        if (!pat) continue;
        int ps = count_seps(pat);
        // A pattern is compared with as many trailing components as it has itself, so "%.o" is
        // tried on "x.o" for the name "src/x.o". A name with fewer separators than the pattern
        // cannot match.
        if (seps < ps) continue;
        const char *tail = tail_with(name, ps);
        // The first '%' is the wildcard, and the texts on its two sides must begin and end the
        // tail. For "b/%.o" and "a/b/c.o" the tail is "b/c.o", which begins with "b/" and ends in
        // ".o". *exact stays 0 for such a match.
        if (const char *pc = strchr(pat, '%')) {
            size_t before = static_cast<size_t>(pc - pat);
            const char *after = pc + 1;
            size_t al = strlen(after), tl = strlen(tail);
            if (fileutl_find_pname_sep_left(after)) continue;
            if (strncmp(tail, pat, before) == 0 && tl >= al && strcmp(tail + tl - al, after) == 0) {
                cursor = e;
                return 1;
            }
        } else if (fileutl_pname_equal(tail, pat)) {
            *exact = 1;
            cursor = e;
            return 1;
        }
    }
    return 0;
}

int fileutl_patt_list_match(list_t *patterns, const char *name, int *exact) {
    list_elem_t *cell;
    return fileutl_patt_list_matched_cell(patterns, name, &cell, exact);
}
