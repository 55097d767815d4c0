#include "lib/ks/shmem.h"

#include "lib/ks/ks_env.h"
#include "lib/ks/ntregy.h"

#include "nt/lib/nt_account.h"
#include "nt/lib/nt_evlog.h"
#include "nt/lib/nt_groups.h"
#include "nt/lib/nt_priv.h"
#include "nt/lib/nt_private.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the area layout is little-endian");

// The lock file: a process-shared robust recursive mutex behind a magic word.
struct shmem_lock_block_t {
    uint32_t magic;
    uint32_t pad;
    pthread_mutex_t mutex;
};

namespace {

constexpr uint32_t kLockMagic = 0x4b4c636bu;  // "kcLK"
constexpr uint32_t kMaxPath = 260;

// Header offsets.
constexpr size_t kMagic1 = 0, kVersion = 4, kUpdate = 8, kCapacity = 16, kCount = 20,
                 kDir = 24, kTotal = 600, kUsed = 604, kMagic2 = 608;
constexpr size_t kEntrySize = 24;

int64_t proc_boot_time() {
    FILE *f = fopen("/proc/stat", "re");
    if (!f) return 0;
    char line[256];
    long long bt = 0;
    while (fgets(line, sizeof line, f))
        if (sscanf(line, "btime %lld", &bt) == 1) break;
    fclose(f);
    return bt;
}

int64_t (*boot_time_fn)() = proc_boot_time;
unsigned lock_timeout_ms = SHMEM_LOCK_TIMEOUT_MS;

shmem_area_t global_area{0, 0, 0, 0, 0, nullptr, nullptr, nullptr, -1, nullptr, nullptr, 0};
shmem_area_t private_area{0, 0, 0, 0, 0, nullptr, nullptr, nullptr, -1, nullptr, nullptr, 0};
shmem_area_t debug_area{0, 0, 0, 0, 0, nullptr, nullptr, nullptr, -1, nullptr, nullptr, 0};

uint32_t get32(const unsigned char *p, size_t off) {
    uint32_t v;
    memcpy(&v, p + off, 4);
    return v;
}
void put32(unsigned char *p, size_t off, uint32_t v) { memcpy(p + off, &v, 4); }
int64_t get64(const unsigned char *p, size_t off) {
    int64_t v;
    memcpy(&v, p + off, 8);
    return v;
}
void put64(unsigned char *p, size_t off, int64_t v) { memcpy(p + off, &v, 8); }

bool header_valid(const unsigned char *h, uint32_t total) {
    return memcmp(h + kMagic1, "KVsh", 4) == 0 && memcmp(h + kMagic2, "mem2", 4) == 0 &&
           get32(h, kVersion) == SHMEM_VERSION && get32(h, kCapacity) == SHMEM_DIR_CAPACITY &&
           get32(h, kTotal) == total;
}

bool area_ok(const shmem_area_t *a) {
    return a && a->mapped && a->view && header_valid(a->view, a->total_size);
}

// The entry count, bounded by the directory's capacity.
uint32_t entry_count(const shmem_area_t *a) {
    uint32_t n = get32(a->view, kCount);
    return n > SHMEM_DIR_CAPACITY ? SHMEM_DIR_CAPACITY : n;
}

// An entry's offset and size, when they lie inside the area.
bool entry_bounds(const shmem_area_t *a, uint32_t index, uint32_t *off, uint32_t *size) {
    const unsigned char *e = a->view + kDir + index * kEntrySize;
    uint32_t o = get32(e, 16), s = get32(e, 20);
    if (o < SHMEM_HEADER_SIZE || o > a->total_size || s > a->total_size - o) return false;
    *off = o;
    *size = s;
    return true;
}

std::string env_value(const char *name) {
    char buf[kMaxPath + 1];
    return ks_getenv(name, buf, sizeof buf, nullptr) ? buf : "";
}

// The directory of the area file: the HostData parameter, else ProductHome,
// else the host root.
std::string host_data_dir() {
    for (int id : {NTREGY_HOST_DATA, NTREGY_PRODUCT_HOME}) {
        char v[1024] = "";
        if (ntregy_get_param(id, sizeof v - 1, v, nullptr) == 0 && v[0]) return v;
    }
    return host_root();
}

uint32_t area_size() {
    uint32_t v = 0;
    int present = ntregy_get_param(NTREGY_SHMEM_TOTAL_AREA_SIZE, sizeof v, &v, nullptr) == 0;
    return shmem_area_size_from_param(present, v);
}

void init_lock_mutex(pthread_mutex_t *m) {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(m, &attr);
    pthread_mutexattr_destroy(&attr);
}

// Whether a file found at a shared path may be trusted: a regular file with
// one link, not writable by others, owned by the expected owner.
bool file_trusted(const struct stat &st, bool global) {
    if (!S_ISREG(st.st_mode) || st.st_nlink != 1) return false;
    if (!global) return st.st_uid == geteuid() && (st.st_mode & 077) == 0;
    if (st.st_mode & S_IWOTH) return false;
    if (st.st_uid == 0) return true;
    gid_t g;
    return nt_korvel_group_gid(&g) && st.st_gid == g;
}

int open_checked(const std::string &path, int flags, bool global, bool *created) {
    mode_t mode = global ? 0664 : 0600;
    int fd = open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_CREAT | O_EXCL, mode);
    if (fd >= 0) {
        if (created) *created = true;
        fchmod(fd, mode);  // not cut by the umask
        return fd;
    }
    if (errno != EEXIST) return -1;
    if (created) *created = false;
    fd = open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !file_trusted(st, global)) {
        close(fd);
        errno = EACCES;
        return -1;
    }
    return fd;
}

shmem_lock_block_t *open_lock_file(const std::string &path, bool global) {
    int fd = open_checked(path, O_RDWR, global, nullptr);
    if (fd < 0) return nullptr;
    shmem_lock_block_t *blk = nullptr;
    if (flock(fd, LOCK_EX) == 0) {
        struct stat st;
        if (fstat(fd, &st) == 0 &&
            (st.st_size >= static_cast<off_t>(sizeof(shmem_lock_block_t)) ||
             ftruncate(fd, sizeof(shmem_lock_block_t)) == 0)) {
            void *p = mmap(nullptr, sizeof(shmem_lock_block_t), PROT_READ | PROT_WRITE,
                           MAP_SHARED, fd, 0);
            if (p != MAP_FAILED) {
                blk = static_cast<shmem_lock_block_t *>(p);
                if (blk->magic != kLockMagic) {
                    init_lock_mutex(&blk->mutex);
                    blk->magic = kLockMagic;
                    msync(blk, sizeof *blk, MS_SYNC);
                }
            }
        }
        flock(fd, LOCK_UN);
    }
    close(fd);
    return blk;
}

int lock_block(shmem_area_t *a) {
    struct timespec until;
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += lock_timeout_ms / 1000;
    until.tv_nsec += static_cast<long>(lock_timeout_ms % 1000) * 1000000L;
    if (until.tv_nsec >= 1000000000L) {
        until.tv_sec++;
        until.tv_nsec -= 1000000000L;
    }
    int rc = pthread_mutex_timedlock(&a->mutex->mutex, &until);
    if (rc == EOWNERDEAD) {
        // The holder died: the mutex counts as acquired.
        pthread_mutex_consistent(&a->mutex->mutex);
        return 1;
    }
    if (rc == 0) return 1;
    if (rc == ETIMEDOUT)
        fprintf(stderr,
                "Internal error: shmem_win32_lock_area_mutex(%s) timed out waiting for "
                "mutex.\nReboot if this problem persists.\n",
                a->mutex_name);
    return 0;
}

void unlock_block(shmem_area_t *a) { pthread_mutex_unlock(&a->mutex->mutex); }

void write_header(unsigned char *v, uint32_t total) {
    memcpy(v + kMagic1, "KVsh", 4);
    put32(v, kVersion, SHMEM_VERSION);
    put64(v, kUpdate, static_cast<int64_t>(time(nullptr)));
    put32(v, kCapacity, SHMEM_DIR_CAPACITY);
    put32(v, kCount, 0);
    put32(v, kTotal, total);
    put32(v, kUsed, SHMEM_HEADER_SIZE);
    memcpy(v + kMagic2, "mem2", 4);
    put32(v, 612, 0);
}

void detach(shmem_area_t *a) {
    if (a->view) munmap(a->view, a->total_size);
    if (a->mutex) munmap(a->mutex, sizeof(shmem_lock_block_t));
    if (a->mapping_fd >= 0) close(a->mapping_fd);
    a->view = nullptr;
    a->mutex = nullptr;
    a->mapping_fd = -1;
    a->mapped = 0;
}

void free_names(shmem_area_t *a) {
    free(a->mapping_name);
    free(a->mutex_name);
    free(a->file_path);
    a->mapping_name = a->mutex_name = a->file_path = nullptr;
}

bool map_debug(shmem_area_t *a) {
    int fd = open(a->file_path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= a->total_size;
    if (ok) {
        void *p = mmap(nullptr, a->total_size, PROT_READ, MAP_SHARED, fd, 0);
        if (p != MAP_FAILED) a->view = static_cast<unsigned char *>(p);
    }
    close(fd);
    if (!a->view || !header_valid(a->view, a->total_size)) {
        detach(a);
        return false;
    }
    a->mapped = 1;
    return true;
}

bool map_writable(shmem_area_t *a, bool global) {
    std::string path = a->file_path;
    a->mutex = open_lock_file(path + ".lock", global);
    if (!a->mutex) return false;
    if (!lock_block(a)) {
        detach(a);
        return false;
    }
    bool created = false;
    a->mapping_fd = open_checked(path, O_RDWR, global, &created);
    bool ok = a->mapping_fd >= 0;
    struct stat st;
    bool init = created;
    if (ok && fstat(a->mapping_fd, &st) != 0) ok = false;
    if (ok && st.st_size != static_cast<off_t>(a->total_size)) {
        init = true;
        if (ftruncate(a->mapping_fd, a->total_size) != 0) ok = false;
    }
    if (ok) {
        void *p = mmap(nullptr, a->total_size, PROT_READ | PROT_WRITE, MAP_SHARED,
                       a->mapping_fd, 0);
        if (p == MAP_FAILED)
            ok = false;
        else
            a->view = static_cast<unsigned char *>(p);
    }
    if (ok) {
        int64_t boot = boot_time_fn ? boot_time_fn() : 0;
        if (!header_valid(a->view, a->total_size) || get64(a->view, kUpdate) <= boot)
            init = true;
        if (init) {
            if (!created) memset(a->view, 0, a->total_size);
            write_header(a->view, a->total_size);
            msync(a->view, a->total_size, MS_SYNC);
        }
    }
    if (a->mapping_fd >= 0) {
        close(a->mapping_fd);
        a->mapping_fd = -1;
    }
    unlock_block(a);
    if (!ok) {
        detach(a);
        return false;
    }
    if (!header_valid(a->view, a->total_size)) {
        fprintf(stderr, "Internal error: Data integrity check failed on \"%s\".\n", a->file_path);
        detach(a);
        return false;
    }
    a->mapped = 1;
    return true;
}

// Set-up of a scope: sizes and names, then the mapping.
bool set_up(shmem_area_t *a, int scope /* 0 global, 1 private, 2 debug */) {
    a->initialised = 1;
    a->total_size = area_size() + SHMEM_HEADER_SIZE;
    a->dir_capacity = SHMEM_DIR_CAPACITY;
    a->mapping_fd = -1;
    if (scope == 2) {
        std::string file = env_value("ORVO_DEBUG_SHMEM_FILE");
        fprintf(stderr, "Debug Shmem File: %s\n\n", file.c_str());
        a->readonly = 1;
        a->file_path = strdup(file.c_str());
        return a->file_path && map_debug(a);
    }
    std::string map_name = "KVshmemV3_area", mutex_name = "KVshmemV3_mutex";
    std::string file = host_data_dir() + "/var/cache/KVshmemV3";
    bool prefix = nt_ob_has_global_prefix() != 0;
    if (scope == 1) {
        char sid[200];
        if (nt_get_user_sid_string(sid, sizeof sid) != 0) return false;
        prefix = prefix && nt_has_create_global_privilege();
        map_name += std::string(".") + sid;
        mutex_name += std::string(".") + sid;
        file += std::string(".") + sid;
    }
    if (prefix) {
        map_name = "Global\\" + map_name;
        mutex_name = "Global\\" + mutex_name;
    }
    if (file.size() >= kMaxPath) return false;
    struct stat st;
    if (stat(file.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return false;
    a->readonly = 0;
    a->mapping_name = strdup(map_name.c_str());
    a->mutex_name = strdup(mutex_name.c_str());
    a->file_path = strdup(file.c_str());
    if (!a->mapping_name || !a->mutex_name || !a->file_path) return false;
    return map_writable(a, scope == 0);
}

bool valid_index(shmem_subarea_t *s) {
    return s && area_ok(s->area) && s->index < entry_count(s->area);
}

void stamp(shmem_area_t *a) { put64(a->view, kUpdate, static_cast<int64_t>(time(nullptr))); }

}  // namespace

uint32_t shmem_area_size_from_param(int present, uint32_t value) {
    if (present && value > 0x300000u && value < 0x40000000u) return value;
    return SHMEM_DEFAULT_AREA_SIZE;
}

char *shmem_format_id(const unsigned char id[16], char *buf) {
    uint32_t d1;
    uint16_t d2, d3;
    memcpy(&d1, id, 4);
    memcpy(&d2, id + 4, 2);
    memcpy(&d3, id + 6, 2);
    snprintf(buf, 48, "%08X.%04X%04X.%02X%02X.%02X:%02X:%02X:%02X:%02X:%02X", d1, d2, d3, id[8],
             id[9], id[10], id[11], id[12], id[13], id[14], id[15]);
    return buf;
}

void shmem_set_boot_time_fn(int64_t (*fn)()) { boot_time_fn = fn ? fn : proc_boot_time; }
void shmem_set_lock_timeout_ms(unsigned ms) { lock_timeout_ms = ms; }

int shmem_create_area(void *, int global, shmem_area_t **area) {
    int scope;
    if (!env_value("ORVO_DEBUG_SHMEM_FILE").empty())
        scope = 2;
    else if (global || nt_get_process_logon_id(getpid()) == 999)
        scope = 0;
    else
        scope = 1;
    shmem_area_t *a = scope == 0 ? &global_area : scope == 1 ? &private_area : &debug_area;
    ntp_lock_library();
    if (!a->initialised && !set_up(a, scope)) {
        detach(a);
        a->failed = 1;
    }
    bool ok = a->mapped != 0;
    ntp_unlock_library();
    if (ok && area) *area = a;
    return ok ? 1 : 0;
}

int shmem_create_subarea(shmem_area_t *area, uint32_t size, const unsigned char id[16],
                         shmem_subarea_t **subarea) {
    if (subarea) *subarea = nullptr;
    if (!area && !shmem_create_area(nullptr, 0, &area)) return 0;
    if (!area_ok(area) || !shmem_lock_area_mutex(area)) return 0;
    uint32_t rounded = size > 0xFFFFFFF8u ? 0xFFFFFFF8u : (size + 7u) & ~7u;
    int result = 0;
    if (area_ok(area)) {
        unsigned char *v = area->view;
        uint32_t n = entry_count(area);
        uint32_t found = n;
        for (uint32_t i = 0; i < n; i++)
            if (memcmp(v + kDir + i * kEntrySize, id, 16) == 0) {
                found = i;
                break;
            }
        if (found == n && !area->readonly && n < SHMEM_DIR_CAPACITY) {
            uint32_t used = get32(v, kUsed);
            if (used < SHMEM_HEADER_SIZE || used > area->total_size) used = area->total_size;
            uint32_t off = (used + 7u) & ~7u;
            if (off > area->total_size || rounded > area->total_size - off) {
                char text[48];
                nt_report_event(NT_EVENT_WARNING,
                                "Failed to create shmem subarea for sub-area with id %s\n",
                                shmem_format_id(id, text));
            } else {
                unsigned char *e = v + kDir + n * kEntrySize;
                memcpy(e, id, 16);
                put32(e, 16, off);
                put32(e, 20, rounded);
                put32(v, kUsed, off + rounded);
                put32(v, kCount, n + 1);
                found = n;
                n++;
            }
        }
        uint32_t off, sz;
        if (found < n && entry_bounds(area, found, &off, &sz) && sz == rounded) {
            auto *s = static_cast<shmem_subarea_t *>(malloc(sizeof(shmem_subarea_t)));
            if (s) {
                s->area = area;
                s->index = found;
                if (subarea) *subarea = s; else free(s);
                result = 1;
            }
        }
    }
    shmem_unlock_area_mutex(area);
    return result;
}

void *shmem_get_subarea_addr(shmem_subarea_t *s) {
    uint32_t off, size;
    if (!valid_index(s) || !entry_bounds(s->area, s->index, &off, &size)) return nullptr;
    return s->area->view + off;
}

uint32_t shmem_get_subarea_size(shmem_subarea_t *s) {
    uint32_t off, size;
    if (!valid_index(s) || !entry_bounds(s->area, s->index, &off, &size)) return 0;
    return size;
}

int shmem_free_subarea(shmem_subarea_t *s) {
    if (!s || !s->area || !s->area->mapped) return 0;
    free(s);
    return 1;
}

int shmem_lock_area_mutex(shmem_area_t *area) {
    if (!area || !area->mapped) return 0;
    if (!area->mutex) return 1;  // debug scope
    return lock_block(area);
}

int shmem_unlock_area_mutex(shmem_area_t *area) {
    if (!area || !area->mapped) return 0;
    if (area->mutex) unlock_block(area);
    return 1;
}

int shmem_lock_mutex(shmem_subarea_t *s) { return s ? shmem_lock_area_mutex(s->area) : 0; }
int shmem_unlock_mutex(shmem_subarea_t *s) { return s ? shmem_unlock_area_mutex(s->area) : 0; }

void shmem_commit_subarea(shmem_subarea_t *s) {
    if (valid_index(s) && !s->area->readonly) stamp(s->area);
}

void shmem_commit_area(shmem_area_t *area) {
    if (!area_ok(area) || area->readonly) return;
    stamp(area);
    msync(area->view, area->total_size, MS_ASYNC);
}

int shmem_is_area_readonly(shmem_area_t *area) {
    if (!area || !area->mapped) return 1;
    return area->readonly;
}

int shmem_walk_subarea_info(shmem_area_t *area, int *index, void **address, uint32_t *size) {
    if (index && *index >= 0 && area_ok(area)) {
        uint32_t off, sz;
        while (static_cast<uint32_t>(*index) < entry_count(area)) {
            uint32_t i = static_cast<uint32_t>((*index)++);
            if (!entry_bounds(area, i, &off, &sz)) continue;
            if (address) *address = area->view + off;
            if (size) *size = sz;
            return 1;
        }
    }
    if (index) *index = -1;
    return 0;
}

int shmem_free_area(shmem_area_t *area) {
    if (!area) return 0;
    ntp_lock_library();
    int was = area->mapped;
    area->initialised = 0;
    area->failed = 0;
    detach(area);
    free_names(area);
    ntp_unlock_library();
    return was ? 1 : 0;
}

void shmem_display_stats(shmem_area_t *area) {
    printf("--------------------- Shared Memory Area Statistics ---------------------------\n");
    if (!area || !area->mapped) {
        fflush(stdout);
        fprintf(stderr, "Can not attach to the shared memory\n");
        return;
    }
    printf("  Section: %s\n  Mutex: %s\n  File: %s\n", area->mapping_name ? area->mapping_name : "",
           area->mutex_name ? area->mutex_name : "", area->file_path ? area->file_path : "");
    if (!area_ok(area)) {
        fflush(stdout);
        fprintf(stderr, "Data integrity check failed on the shared memory.\nPlease remove \"%s\" and reboot.\n",
                area->file_path);
        return;
    }
    if (!shmem_lock_area_mutex(area)) {
        fflush(stdout);
        fprintf(stderr, "Can not lock the shared memory.\n");
        return;
    }
    const unsigned char *v = area->view;
    time_t upd = static_cast<time_t>(get64(v, kUpdate));
    char tbuf[64];
    const char *t = ctime_r(&upd, tbuf);
    uint32_t n = entry_count(area);
    printf("  Version: %-6d           Last Update: 0x%llx %s  # of Sub-Areas: %3d/%-3d          "
           "Size: 0x%08X/0x%08X (Used/Total)\n\n",
           static_cast<int>(get32(v, kVersion)), static_cast<long long>(upd), t ? t : "\n",
           static_cast<int>(n), static_cast<int>(SHMEM_DIR_CAPACITY), get32(v, kUsed),
           get32(v, kTotal));
    printf("Sec.       UUID                                   Offset       Size\n");
    for (uint32_t i = 0; i < n; i++) {
        const unsigned char *e = v + kDir + i * kEntrySize;
        char id[48];
        printf("%3d  %s 0x%08X 0x%08X\n", static_cast<int>(i), shmem_format_id(e, id),
               get32(e, 16), get32(e, 20));
    }
    shmem_unlock_area_mutex(area);
}
