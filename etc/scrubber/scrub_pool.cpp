// The pools of a VOB and the scrub of one pool.
#include "etc/scrubber/scrub_pool.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "etc/scrubber/scrub_do.h"
#include "etc/scrubber/scrub_fs.h"
#include "etc/scrubber/scrub_msgs.h"
#include "platform/filesec.h"
#include "host/vobscrub/vob_scrub_calls.h"
#include "include/ks_errno.h"
#include "lib/ks/sysutl_run.h"
#include "lib/vob/names/tbs_fstat.h"
#include "lib/vob/api/vob_calls.h"
#include "lib/vob/api/vob_ob.h"

namespace {

// Finds the pools of a VOB and brings a pool down to its size limits. scrubber_load_pools builds
// the selected pools and ties them to their file systems; scrubber_scrub_pool then opens the
// pool's directory, has the walk gather files and sizes, runs the kind's setup and lets
// scrub_policy_mgr delete from the oldest on. The steps share the scrub_pool_t: dir_fd and dev
// must be set before the walk, files and cur_size filled before the policy runs. Paths below the
// pool are opened component by component from dir_fd, with no link followed.
constexpr vob_mtype_t kPool = 12;
int g_log_fd = -1;

const char *text_of(tbs_status_t st) { return tbs_strerror(st); }
tbs_status_t status_of(int host_errno) { return ks_errno_from_host(host_errno); }

int64_t now_us() {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return int64_t(tv.tv_sec) * 1000000 + tv.tv_usec;
}

// Rounds up without adding first, so no size overflows: 1025 bytes count as 2 KB, 1024 as 1 and 0
// as 0.
uint64_t kb_of(uint64_t bytes) { return bytes / 1024 + (bytes % 1024 ? 1 : 0); }

// The components of a relative pathname; false for an empty one, "." or "..".
bool components(const std::string &rel, std::vector<std::string> *out) {
    size_t at = 0;
    // at may equal the size, so a trailing slash yields an empty component and is refused: "a/b"
    // gives a and b, while "a/" and "a//b" fail. After a failure out may hold the parts before the
    // bad one.
    while (at <= rel.size()) {
        const size_t slash = rel.find('/', at);
        const std::string c = rel.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
        if (c.empty() || c == "." || c == "..") return false;
        out->push_back(c);
        if (slash == std::string::npos) break;
        at = slash + 1;
    }
    return !out->empty();
}

// Opens each component below base with no link followed; closes base.
int open_below(int base, const std::vector<std::string> &parts, size_t count) {
    for (size_t i = 0; i < count && base >= 0; ++i) {
        const int next = openat(base, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // base is closed on success and failure alike, so the caller gives it up. errno is kept
        // across close for the caller's message. With count 0, base itself comes back.
        const int e = errno;
        close(base);
        base = next;
        errno = e;
    }
    return base;
}

std::string shown(const scrub_pool_t *pool, const std::string &rel) {
    return rel.empty() ? pool->pathname : pool->pathname + "/" + rel;
}

void elapsed(const struct timeval &a, const struct timeval &b, int *sec, int *usec) {
    int64_t d = (int64_t(b.tv_sec) - a.tv_sec) * 1000000 + (int64_t(b.tv_usec) - a.tv_usec);
    if (d < 0) d = 0;
    *sec = int(d / 1000000);
    *usec = int(d % 1000000);
}

// The number of seconds the alert command may run.
int alert_seconds() {
    const char *v = std::getenv("SCRUBBER_ALERT_SECONDS");
    if (!v || !*v) return SCRUB_ALERT_SECONDS;
    char *end = nullptr;
    const long n = std::strtol(v, &end, 10);
    // The variable can only shorten the limit: text after the number, a value below 1 or one above
    // SCRUB_ALERT_SECONDS gives the built-in limit.
    return *end || n < 1 || n > SCRUB_ALERT_SECONDS ? SCRUB_ALERT_SECONDS : int(n);
}

}  // namespace

int64_t scrub_file_time(const tbs_fstat_db_t &st) {
    return int64_t(st.times[1].tv_sec) * 1000000 + st.times[1].tv_usec;
}

void scrub_set_log_fd(int fd) { g_log_fd = fd; }

int scrub_open_pool_dir(const std::string &stg_path, const std::string &pool_path) {
    std::string stg = stg_path;
    while (stg.size() > 1 && stg.back() == '/') stg.pop_back();
    std::string base_path, rest;
    // The slash test keeps storage /v/a from matching /v/ab/p. With storage /v/a and pool
    // /v/a/c/p, the base is /v/a, and c/p is opened without following links.
    if (!stg.empty() && pool_path.size() > stg.size() + 1 && pool_path.compare(0, stg.size(), stg) == 0 &&
        pool_path[stg.size()] == '/') {
        base_path = stg;
        rest = pool_path.substr(stg.size() + 1);
    } else {
        // A pool outside the storage directory: its parent becomes the base, where links are
        // followed, and just the last component is opened without following one. /x/p gives base
        // /x and rest p.
        const size_t cut = pool_path.find_last_of('/');
        if (cut == std::string::npos) {
            errno = EINVAL;
            return -1;
        }
        base_path = cut == 0 ? "/" : pool_path.substr(0, cut);
        rest = pool_path.substr(cut + 1);
    }
    while (!rest.empty() && rest.back() == '/') rest.pop_back();
    std::vector<std::string> parts;
    if (!components(rest, &parts)) {
        errno = EINVAL;
        return -1;
    }
    const int base = open(base_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (base < 0) return -1;
    return open_below(base, parts, parts.size());
}

int scrub_pool_open_parent(const scrub_pool_t *pool, const std::string &rel, std::string *leaf) {
    std::vector<std::string> parts;
    if (pool->dir_fd < 0 || !components(rel, &parts)) {
        errno = EINVAL;
        return -1;
    }
    *leaf = parts.back();
    // open_below closes what it is given, so it gets a duplicate and pool->dir_fd stays open. For
    // a name right in the pool's directory, that duplicate is what the caller receives and must
    // close.
    const int base = dup(pool->dir_fd);
    if (base < 0) return -1;
    return open_below(base, parts, parts.size() - 1);
}

int scrub_pool_stat(const scrub_pool_t *pool, const std::string &rel, tbs_fstat_db_t *out) {
    std::string leaf;
    const int dir = scrub_pool_open_parent(pool, rel, &leaf);
    if (dir < 0) return errno;
    struct stat st;
    const int r = fstatat(dir, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW);
    const int e = errno;
    close(dir);
    if (r != 0) return e;
    tbs_fstat_db_from_stat(&st, out);
    return 0;
}

bool scrubber_pool_selected(const char *name, int kind) {
    // The range check also guards the later use of the kind as an index into scrub_pool_ops. After
    // it, a list of names outweighs the kinds; without names, a scrub_poolkinds of 8 selects kind
    // 3 alone.
    if (kind < SCRUB_KIND_SOURCE || kind > SCRUB_KIND_CLTXT) return false;
    if (scrub_pool_count > 0) return std::find(scrub_pool_list.begin(), scrub_pool_list.end(), name) != scrub_pool_list.end();
    return (scrub_poolkinds >> kind) & 1;
}

tbs_status_t scrubber_load_pools(scrub_vob_t *vob) {
    vobinfo_t *vobh = vob->vobh;
    ob_cursor_t *cursor = nullptr;
    std::vector<tbs_dbid_t> dbids(SCRUB_MAX_POOLS);
    // An error leaves the loop early, perhaps with the cursor still open, so it is closed here.
    // Pools already put on the lists stay there.
    auto fail = [&](tbs_status_t st) {
        if (cursor) vob_ob_cursor_close(vobh, &cursor);
        return st;
    };
    do {
        int n = 0;
        if (tbs_status_t st = vob_ob_next_objs(vobh, kPool, &cursor, SCRUB_MAX_POOLS, dbids.data(), &n)) {
            scrub_error(SM_NEXT_POOLS_FAILED, vob->name.c_str(), text_of(st));
            return fail(st);
        }
        n = std::clamp(n, 0, SCRUB_MAX_POOLS);
        for (int i = 0; i < n; ++i) {
            const tbs_dbid_t dbid = dbids[size_t(i)];
            char name[256];
            if (tbs_status_t st = vob_obj_get_name(vobh, dbid, sizeof name, name)) {
                scrub_error(SM_NO_POOL_NAME, vob->name.c_str(), dbid, text_of(st));
                return fail(st);
            }
            vob_pool_info_t info{};
            if (tbs_status_t st = vob_pool_get_info(vobh, dbid, 1, &info)) {
                scrub_error(SM_NO_POOL_INFO, vob->name.c_str(), name, text_of(st));
                return fail(st);
            }
            if (!scrubber_pool_selected(name, info.kind)) {
                // No pool has taken over info yet, so it is freed here; once it is in pool->info,
                // the failure paths free the pool instead.
                vob_pool_free_info(vobh, &info);
                continue;
            }
            scrub_pool_t *pool = scrub_pool_alloc(name);
            pool->vob = vob;
            pool->sp_dbid = dbid;
            pool->info = info;
            pool->has_info = true;
            pool->flags = do_nonzero_dos ? SCRUB_POOL_NONZERO_DOS : 0;
            pool->ops = &scrub_pool_ops[info.kind];
            char path[1024];
            if (tbs_status_t st = vob_pool_get_pname(vobh, dbid, 0, sizeof path, path)) {
                scrub_error(SM_NO_POOL_PNAME, vob->name.c_str(), name, text_of(st));
                scrub_pool_free(pool);
                return fail(st);
            }
            pool->pathname = path;
            scrub_fs_t *fs = nullptr;
            if (tbs_status_t st = scrub_fs_get_info(path, &fs)) {
                scrub_pool_free(pool);
                return fail(st);
            }
            pool->fs = fs;
            // Listed only after the last step that can fail, so the failure paths above never free
            // a pool that a list points at.
            fs->sfs_pool_list.push_back(pool);
            vob->pools.push_back(pool);
        }
    } while (cursor);
    return 0;
}

tbs_status_t scrubber_walk_pool_dir(scrub_pool_t *pool, int parent_fd, const std::string &parent,
                                    const std::string &directory) {
    const std::string rel = directory.empty() ? parent : parent.empty() ? directory : parent + "/" + directory;
    if (rel.size() > SCRUB_PNAME_MAX) {
        scrub_error(SM_WALK_NAME_TOO_LONG);
        return status_of(ENAMETOOLONG);
    }
    // closedir closes the descriptor under the stream, so the top level walks a duplicate and
    // pool->dir_fd survives.
    const int fd = directory.empty() ? dup(parent_fd)
                                     : openat(parent_fd, directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        scrub_error(SM_NO_POOL_DIR_WALK, shown(pool, rel).c_str(), std::strerror(errno));
        return TBS_ST_ERROR;
    }
    DIR *d = fdopendir(fd);
    if (!d) {
        const int e = errno;
        close(fd);
        scrub_error(SM_OPENDIR_FAILED, shown(pool, rel).c_str(), std::strerror(e));
        return status_of(e);
    }
    const int dfd = dirfd(d);
    int count = 0;
    std::vector<std::string> subdirs;
    for (;;) {
        // readdir returns null both at the end and on an error; errno, cleared before the call,
        // tells them apart after the loop.
        errno = 0;
        const struct dirent *e = readdir(d);
        if (!e) break;
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        // Counted before the filters, so a directory holding just a dot file, a link or pool_id is
        // not taken for empty.
        ++count;
        if (name[0] == '.') continue;
        struct stat st;
        if (fstatat(dfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            const int err = errno;
            scrub_warn(SM_STAT_FAILED, shown(pool, rel).c_str(), name.c_str(), std::strerror(err));
            if (err == EACCES || err == ENOENT) continue;  // unreadable, or gone meanwhile
            closedir(d);
            return status_of(err);
        }
        if (S_ISREG(st.st_mode)) {
            if (name == "pool_id") continue;
            tbs_fstat_db_t db;
            tbs_fstat_db_from_stat(&st, &db);
            pool->cur_size += kb_of(db.size);
            pool->files.push_back(scrub_file_alloc(rel.c_str(), name.c_str(), &db));
        } else if (S_ISDIR(st.st_mode) && name != "lost+found" && st.st_dev == pool->dev) {
            // Reached only on the pool's own device, so a file system mounted inside the pool is
            // left alone. The descent waits until this directory is read through.
            subdirs.push_back(name);
        }
    }
    if (errno) {
        const int err = errno;
        closedir(d);
        scrub_error(SM_READDIR_FAILED, shown(pool, rel).c_str(), std::strerror(err));
        return status_of(err);
    }
    for (const std::string &sub : subdirs) {
        if (tbs_status_t st = scrubber_walk_pool_dir(pool, dfd, rel, sub)) {
            closedir(d);
            return st;
        }
    }
    closedir(d);
    // A directory is removed only if it held nothing when read. One that loses its last
    // subdirectory in this walk had a count of 1 and stays until a later run; the pool's own
    // directory, walked with an empty name, stays in any case.
    if (!directory.empty() && count == 0) {
        if (unsigned e = host_delete_object_at(parent_fd, directory.c_str())) {
            const tbs_status_t st = ks_errno_from_win32(e);
            scrub_warn(SM_NO_RMDIR, shown(pool, rel).c_str(), text_of(st));
            scrub_nonfatal(st);
        } else {
            ++pool->removed_subdirs;
        }
    }
    return 0;
}

void scrub_run_alert(const scrub_pool_t *pool) {
    // info.name is handed to the shell as a command line. The strings are local because argv and
    // env take writable pointers, and they must live until the call returns.
    std::string sh = "/bin/sh", c = "-c", text = pool->info.name ? pool->info.name : "";
    char *argv[] = {sh.data(), c.data(), text.data(), nullptr};
    std::string path = "PATH=/usr/local/bin:/usr/bin:/bin", home = "HOME=/";
    char *env[] = {path.data(), home.data(), nullptr};
    sysutl_confined_t how{env, g_log_fd, -1, -1, alert_seconds()};
    struct stat st;
    // As root, the command gets the owner and group of the VOB storage directory.
    if (geteuid() == 0 && pool->vob && stat(pool->vob->stg_path.c_str(), &st) == 0) {
        how.uid = long(st.st_uid);
        how.gid = long(st.st_gid);
    }
    scrub_flush();
    int timed_out = 0, error = 0;
    sysutl_invokev_confined(sh.c_str(), argv, &how, &timed_out, &error);
}

int scrub_policy_mgr(scrub_pool_t *pool) {
    // Negative settings count as 0. A maximum of 0 means no size limit, so files past the age may
    // go whatever the pool's size.
    const uint64_t max = uint32_t(std::max(pool->info.int1, 0)), reclaim = uint32_t(std::max(pool->info.int2, 0));
    const int64_t age_hours = std::max(pool->info.int3, 0);
    uint64_t cur = pool->cur_size;
    const int64_t now = now_us();
    int64_t limit = 0;
    if (!do_scrub_everything) {
        if (max != 0 && cur <= max) {
            scrub_trace(3, SM_UNDER_LIMIT, pool->name.c_str());
            return 0;
        }
        // Even 2147483647 hours make about 7.7e18 microseconds, which int64_t still holds.
        limit = now - age_hours * 3600 * 1000000;
    } else {
        limit = now - int64_t(120) * 1000000;
    }
    std::stable_sort(pool->files.begin(), pool->files.end(), [](const scrub_file_t *a, const scrub_file_t *b) {
        return scrub_file_time(a->fstat) < scrub_file_time(b->fstat);
    });
    for (scrub_file_t *&f : pool->files) {
        // With a maximum of 1000, a reclaim size of 800 and 1005 KB in old files of 100 KB, the
        // size falls to 905, 805 and 705, then the loop ends.
        if (!do_scrub_everything && max != 0 && cur <= reclaim) break;
        // The list is sorted by time, so the files after this one are too new as well.
        if (scrub_file_time(f->fstat) > limit) break;
        tbs_fstat_db_t now_st{};
        // The list dates from the walk; this second look catches a file that was changed or
        // removed since.
        if (int err = scrub_pool_stat(pool, f->pathname, &now_st)) {
            if (err == EACCES) continue;
            scrub_warn(SM_STAT_FAILED_POLICY, pool->pathname.c_str(), f->pathname.c_str(), std::strerror(err));
            if (err != ENOENT && err != ENOTDIR) scrub_nonfatal(status_of(err));
            continue;
        }
        if (scrub_file_time(now_st) > limit || !pool->ops->ok_to_scrub(pool, f)) continue;
        const tbs_status_t st = pool->ops->scrub(pool, f);
        if (st == SCRUB_FILE_SKIPPED) continue;
        if (st) {
            scrub_warn(SM_SCRUB_FAILED, f->pathname.c_str(), pool->name.c_str(), text_of(st));
            scrub_nonfatal(st);
            continue;
        }
        // The size noted by the walk is used, so that cur loses exactly what the walk added for
        // this file.
        const uint64_t kb = kb_of(f->fstat.size);
        ++pool->deleted_files;
        pool->deleted_size += kb;
        cur = cur > kb ? cur - kb : 0;
        scrub_file_free(f);
        // Cleared rather than erased, as erasing would disturb the loop; the null entries go in
        // one pass afterwards.
        f = nullptr;
    }
    pool->files.erase(std::remove(pool->files.begin(), pool->files.end(), nullptr), pool->files.end());
    pool->cur_size = cur;
    // Deletion can stop short of the reclaim size when files are too new, in use or refused by the
    // pool's kind. Up to the maximum this draws a warning; above it the alert command runs too.
    if (max != 0 && cur > reclaim) {
        if (cur <= max) {
            scrub_warn(SM_ABOVE_RECLAIM, pool->name.c_str(), (unsigned long long)cur, int(reclaim));
        } else {
            scrub_warn(SM_ABOVE_MAXIMUM, pool->name.c_str(), (unsigned long long)cur, int(max));
            if (pool->info.name && *pool->info.name) scrub_run_alert(pool);
        }
        scrub_nonfatal(TBS_ST_ERROR);
    }
    return 0;
}

void scrubber_print_pool_stats(scrub_pool_t *pool) {
    const struct timeval *t = pool->times;
    int s = 0, us = 0;
    scrub_out(SM_STATS, pool->vob->name.c_str(), pool->name.c_str());
    // The four times are the start, the end of the walk, the end of setup and the end of the
    // policy run, so neighbours give the phases and the outer two the total.
    elapsed(t[0], t[1], &s, &us);
    scrub_out(SM_GET_TIME, s, us);
    elapsed(t[1], t[2], &s, &us);
    scrub_out(SM_SETUP_TIME, s, us);
    elapsed(t[2], t[3], &s, &us);
    scrub_out(SM_SCRUB_TIME, s, us);
    elapsed(t[0], t[3], &s, &us);
    scrub_out(SM_TOTAL_TIME, s, us);
    scrub_out(SM_SIZES, (unsigned long long)pool->start_size, (unsigned long long)pool->deleted_size,
              unsigned(std::max(pool->info.int1, 0)));
    scrub_out(SM_FILES, pool->start_files, pool->deleted_files, pool->removed_subdirs);
    pool->ops->print(pool);
}

tbs_status_t scrubber_scrub_pool(scrub_pool_t *pool) {
    const char *vob = pool->vob->name.c_str(), *name = pool->name.c_str();
    if (!scrub_fs_need_scrub(pool->fs)) {
        scrub_out(SM_FS_UNDER_LIMIT, vob, name);
        return 0;
    }
    scrub_out(SM_START_SCRUB, vob, name);
    gettimeofday(&pool->times[0], nullptr);
    const int fd = scrub_open_pool_dir(pool->vob->stg_path, pool->pathname);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        scrub_error(SM_NO_POOL_DIR, pool->pathname.c_str(), std::strerror(errno));
        if (fd >= 0) close(fd);
        return TBS_ST_ERROR;
    }
    pool->dir_fd = fd;
    pool->dev = st.st_dev;
    auto done = [&](tbs_status_t result) {
        close(pool->dir_fd);
        // Back to -1, so that scrub_pool_open_parent refuses a later call instead of using a
        // closed descriptor.
        pool->dir_fd = -1;
        scrub_flush();
        return result;
    };
    // After a failed walk the size would be too low to judge by, so the policy does not run.
    if (tbs_status_t s = scrubber_walk_pool_dir(pool, fd, "", "")) return done(s);
    pool->start_files = int(pool->files.size());
    pool->start_size = pool->cur_size;
    gettimeofday(&pool->times[1], nullptr);
    if (tbs_status_t s = pool->ops->setup(pool)) return done(s);
    gettimeofday(&pool->times[2], nullptr);
    scrub_policy_mgr(pool);
    gettimeofday(&pool->times[3], nullptr);
    scrubber_print_pool_stats(pool);
    return done(0);
}
