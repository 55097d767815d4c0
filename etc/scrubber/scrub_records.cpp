// The scrubber's records, lists and globals.
#include "etc/scrubber/scrub_records.h"

#include <unistd.h>

#include <algorithm>
#include <new>

#include "etc/scrubber/scrub_do.h"
#include "etc/scrubber/scrub_msgs.h"
#include "host/vobscrub/vob_scrub_calls.h"
#include "lib/vob/api/vob_ob.h"

uint32_t scrub_poolkinds = SCRUB_DEFAULT_KINDS;
int max_dos = 64, max_del_dos = 32;
std::vector<std::string> scrub_vob_list;
int scrub_vob_count = 0;
std::vector<std::string> scrub_pool_list;
int scrub_pool_count = 0;
std::vector<scrub_fs_t *> scrub_fs_list;
std::vector<scrub_vob_t *> scrub_vobs;
int scrub_debug = 0, do_all_vobs = 0, do_nonzero_dos = 0, do_forced_scrub = 0, do_scrub_everything = 0;
tbs_status_t first_nonfatal_error = 0;

namespace {

template <class T>
T *made(T *p) {
    if (!p) scrub_no_memory();
    return p;
}

template <class T>
void unlink_from(std::vector<T *> &list, T *item) {
    list.erase(std::remove(list.begin(), list.end(), item), list.end());
}

}  // namespace

void scrub_nonfatal(tbs_status_t status) {
    if (first_nonfatal_error == 0) first_nonfatal_error = status;
}

void init_lists() {
    for (scrub_fs_t *fs : std::vector<scrub_fs_t *>(scrub_fs_list)) {
        fs->sfs_pool_list.clear();
        scrub_fs_free(fs);
    }
    scrub_fs_list.clear();
    scrub_vob_list.clear();
    scrub_vob_list.reserve(8);
    scrub_vob_count = 0;
    scrub_pool_list.clear();
    scrub_pool_list.reserve(8);
    scrub_pool_count = 0;
}

scrub_vob_t *scrub_vob_alloc_host_pname(const char *host, const char *stg_path,
                                        const tbs_uuid_t *replica_uuid, const tbs_uuid_t *vob_uuid) {
    scrub_vob_t *v = made(new (std::nothrow) scrub_vob_t);
    v->host = host ? host : "";
    v->stg_path = stg_path ? stg_path : "";
    if (replica_uuid) v->replica_uuid = *replica_uuid;
    if (vob_uuid) v->vob_uuid = *vob_uuid;
    v->name = v->host + ":" + v->stg_path;
    return v;
}

scrub_pool_t *scrub_pool_alloc(const char *name) {
    scrub_pool_t *p = made(new (std::nothrow) scrub_pool_t);
    p->name = name ? name : "";
    p->files.reserve(256);
    return p;
}

scrub_file_t *scrub_file_alloc(const char *directory, const char *leaf, const tbs_fstat_db_t *fstat) {
    scrub_file_t *f = made(new (std::nothrow) scrub_file_t);
    f->pathname = directory && *directory ? std::string(directory) + "/" + leaf : std::string(leaf);
    if (fstat) f->fstat = *fstat;
    return f;
}

scrub_fs_t *scrub_fs_alloc(const char *mount, uint64_t free_now, uint64_t saved_free, uint32_t saved_time) {
    scrub_fs_t *fs = made(new (std::nothrow) scrub_fs_t);
    fs->mount = mount ? mount : "";
    fs->free_now = free_now;
    fs->saved_free = saved_free;
    fs->saved_time = saved_time;
    return fs;
}

void scrub_file_free(scrub_file_t *file) {
    if (!file) return;
    scrub_do_unlink_file(file);
    delete file;
}

void scrub_pool_free(scrub_pool_t *pool) {
    if (!pool) return;
    if (pool->vob) unlink_from(pool->vob->pools, pool);
    if (pool->fs) {
        const int64_t room = int64_t(pool->info.int1) - int64_t(pool->cur_size);
        pool->fs->least_headroom = std::min(pool->fs->least_headroom, room);
        ++pool->fs->pools_gone;
        unlink_from(pool->fs->sfs_pool_list, pool);
    }
    for (scrub_file_t *f : pool->files) scrub_file_free(f);
    pool->files.clear();
    if (pool->dir_fd >= 0) close(pool->dir_fd);
    if (pool->has_info && pool->vob && pool->vob->vobh) vob_pool_free_info(pool->vob->vobh, &pool->info);
    delete pool;
}

void scrub_vob_free(scrub_vob_t *vob) {
    if (!vob) return;
    while (!vob->pools.empty()) scrub_pool_free(vob->pools.back());
    scrub_do_table_free(&vob->do_table);
    if (vob->vobh) vob_ob_close_resources(&vob->vobh);
    unlink_from(scrub_vobs, vob);
    delete vob;
}

void scrub_fs_free(scrub_fs_t *fs) {
    if (!fs || !fs->sfs_pool_list.empty()) return;
    unlink_from(scrub_fs_list, fs);
    delete fs;
}

void scrub_free_all() {
    while (!scrub_vobs.empty()) scrub_vob_free(scrub_vobs.back());
    init_lists();
}
