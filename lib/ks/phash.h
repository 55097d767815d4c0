// Persistent hash tables: fixed-size tables kept in sub-areas of the shared
// memory area, shared by the processes of a host (global) or of one user
// (private).  Keys and data are fixed-size byte strings.
//
// Sub-area layout (little-endian): 0 "Phas", 4 capacity, 8 bucket count,
// 12 entry size, 16 key size, 20 data size, 24 free-list head, 28 name (31),
// 60 lookups, 64 hits, 68 enters, 72 replaces, 76 deletes, 80 consistent,
// 84 flags, 88 "hTbl", 92 bucket heads, then the entries
// {next index, key, in-use byte, data}.
//
// Every call checks the header first: a table whose magics or dimensions
// are wrong, or whose dimensions are not the ones the handle was opened
// with, is refused (0); damaged heads or chains empty the table.
#pragma once

#include "lib/ks/shmem.h"

#include <stdint.h>

#define PHASH_GLOBAL 1
#define PHASH_KEEP 2
#define PHASH_HEADER_SIZE 92u

typedef uint32_t (*phash_hash_fn_t)(const void *key);
typedef int (*phash_keycmp_fn_t)(const void *searched, const void *stored);

struct phash_t {
    unsigned char *header;
    unsigned char *buckets;
    unsigned char *entries;
    shmem_subarea_t *subarea;
    int readonly;
    phash_keycmp_fn_t compare;
    phash_hash_fn_t hash;
    // The dimensions the handle was opened with; its caller's keys and data
    // have these sizes.
    uint32_t capacity, key_size, data_size;
};

struct phash_cursor_t;

// Sizes a table of these dimensions takes.
uint32_t phash_bucket_count(uint32_t capacity);
uint32_t phash_entry_size(uint32_t key_size, uint32_t data_size);
uint32_t phash_subarea_size(uint32_t capacity, uint32_t key_size, uint32_t data_size);

int phash_create(const unsigned char id[16], uint32_t capacity, uint32_t key_size,
                 uint32_t data_size, phash_hash_fn_t hash, phash_keycmp_fn_t compare,
                 const char *name, int flags, phash_t **table);
int phash_lookup(phash_t *table, const void *key, void *buffer, uint32_t *length);
int phash_enter(phash_t *table, const void *key, const void *data, uint32_t length);
int phash_delete(phash_t *table, const void *key);
int phash_next(phash_t *table, phash_cursor_t **cursor, void *key, uint32_t key_length,
               void *data, uint32_t data_length);
void phash_term_scan(phash_cursor_t **cursor);
void phash_close(phash_t *table);
int phash_lock(phash_t *table);
int phash_unlock(phash_t *table);
void phash_flush_global_tables();
void phash_flush_private_tables();
void phash_display_stats();

uint32_t phash_int_hash_fn(const void *key);
int phash_int_keycmp_fn(const void *a, const void *b);
uint32_t phash_str_hash_fn(const void *key);
int phash_str_keycmp_fn(const void *a, const void *b);
uint32_t phash_sid_hash_fn(const void *key);
int phash_sid_keycmp_fn(const void *a, const void *b);

// Test hook: run between marking a table inconsistent and changing it.
void phash_set_change_hook(void (*hook)());
