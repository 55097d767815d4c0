// The host-wide shared-memory area "KVshmemV3": a file-backed mapping divided
// into sub-areas reserved by 16-byte identifier, guarded by one cross-process
// mutex (robust, recursive, process-shared, kept in a lock file beside the
// area file).
//
// Area file layout (little-endian), a 616-byte header then the sub-areas:
//   0 "KVsh", 4 version 3, 8 last update (int64 seconds), 16 capacity 24,
//   20 entries in use, 24 directory (24 x {16-byte id, offset, size}),
//   600 total size, 604 used size, 608 "mem2", 612 zero.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct shmem_lock_block_t;

struct shmem_area_t {
    int initialised;
    int mapped;
    int readonly;
    uint32_t total_size;
    uint32_t dir_capacity;
    char *mapping_name;
    char *mutex_name;
    char *file_path;
    int mapping_fd;                  // the area file while mapping, else -1
    shmem_lock_block_t *mutex;       // the mapped lock file (null in debug scope)
    unsigned char *view;
    int failed;                      // set-up or mapping failed; not retried
};

struct shmem_subarea_t {
    shmem_area_t *area;
    uint32_t index;
};

#define SHMEM_HEADER_SIZE 616u
#define SHMEM_DIR_CAPACITY 24u
#define SHMEM_VERSION 3u
#define SHMEM_DEFAULT_AREA_SIZE 0x300000u
#define SHMEM_LOCK_TIMEOUT_MS 30000u

int shmem_create_area(void *ignored, int global, shmem_area_t **area);
int shmem_create_subarea(shmem_area_t *area, uint32_t size, const unsigned char id[16],
                         shmem_subarea_t **subarea);
void *shmem_get_subarea_addr(shmem_subarea_t *subarea);
uint32_t shmem_get_subarea_size(shmem_subarea_t *subarea);
int shmem_free_subarea(shmem_subarea_t *subarea);
int shmem_lock_area_mutex(shmem_area_t *area);
int shmem_unlock_area_mutex(shmem_area_t *area);
int shmem_lock_mutex(shmem_subarea_t *subarea);
int shmem_unlock_mutex(shmem_subarea_t *subarea);
void shmem_commit_subarea(shmem_subarea_t *subarea);
void shmem_commit_area(shmem_area_t *area);
int shmem_is_area_readonly(shmem_area_t *area);
int shmem_walk_subarea_info(shmem_area_t *area, int *index, void **address, uint32_t *size);
int shmem_free_area(shmem_area_t *area);
void shmem_display_stats(shmem_area_t *area);

// The area size from the ShmemTotalAreaSize parameter (present or not); the
// total size of a mapping is this plus the header.
uint32_t shmem_area_size_from_param(int present, uint32_t value);
// The identifier as "%08X.%04X%04X.%02X%02X.%02X:%02X:..." (buffer of 48).
char *shmem_format_id(const unsigned char id[16], char *buf);

// Test hooks: the host's start time (seconds since 1970; default /proc/stat
// btime) and the mutex wait.
void shmem_set_boot_time_fn(int64_t (*fn)());
void shmem_set_lock_timeout_ms(unsigned ms);
