// In-memory hash tables with string, integer and fixed-length keys.  Each
// table lives in a memory area of its own, keeps a fixed-size data area in
// every entry, can grow its bucket array and can remember entry order.
#pragma once

#include <cstddef>
#include <cstdint>

struct list_t;
struct stg_area_t;

enum { HASH_KEY_INT = 0, HASH_KEY_STR = 1, HASH_KEY_FLEN = 2 };

struct hash_table_t;
// key: the searched key (a text, a pointer to the long, or the key bytes).
typedef uint32_t (*hash_hash_fn_t)(const hash_table_t *ht, const void *key);
// Non-zero when the stored key equals the searched one.
typedef int (*hash_cmp_fn_t)(const hash_table_t *ht, const void *stored, const void *searched);

struct hash_cell_t {
    hash_cell_t *next;  // next in the bucket; the free-list link once removed
    union {
        const char *str;
        long i;
        const void *flen;
    } key;
    uint32_t hval;
    // the data area follows, 8-byte aligned
};

struct hash_table_t {
    hash_cell_t **buckets;
    stg_area_t *area;
    uint32_t ncells;
    hash_cell_t *first, *last;  // entry order (ordered tables)
    hash_cell_t *free_list;
    size_t dbytes;
    uint32_t key_bytes;
    uint32_t nbuckets;
    uint32_t limit;
    uint32_t climit;
    int key_kind;
    int copy_keys;
    int ordered;
    hash_hash_fn_t hash;
    hash_cmp_fn_t cmp;
};

// Creation; size is the wanted bucket count, dbytes the data bytes per cell.
// A null table after the "Out of memory" error.
hash_table_t *hash_create_ht(uint32_t size, size_t dbytes, int key_kind, int copy_keys,
                             uint32_t key_bytes, hash_hash_fn_t hash, hash_cmp_fn_t cmp);
hash_table_t *hash_str_create(uint32_t size, size_t dbytes, int copy_keys);
void hash_str_ignore_spaces(hash_table_t *ht);
hash_table_t *hash_int_create(uint32_t size, size_t dbytes);
hash_table_t *hash_flen_create(uint32_t size, size_t dbytes, int copy_keys, uint32_t key_bytes);
hash_table_t *hash_flen_create_with_fns(uint32_t size, size_t dbytes, int copy_keys,
                                        uint32_t key_bytes, hash_hash_fn_t hash, hash_cmp_fn_t cmp);

// The bucket count a wanted size gives.
uint32_t hash_next_size(uint32_t n);

void hash_set_dynamic(hash_table_t *ht, uint32_t n);
void hash_set_order(hash_table_t *ht);
void hash_resize(hash_table_t *ht);
uint32_t hash_get_key_bytes(const hash_table_t *ht);

// Each returns 1 when the key was present, 0 when not.
int hash_str_enter(hash_table_t *ht, const char *key, const char **key_out, void **data_out);
int hash_str_lookup(hash_table_t *ht, const char *key, const char **key_out, void **data_out);
int hash_str_free(hash_table_t *ht, const char *key, const char **key_out, void **data_out);
int hash_int_enter(hash_table_t *ht, long key, long **key_out, void **data_out);
int hash_int_lookup(hash_table_t *ht, long key, long **key_out, void **data_out);
int hash_int_free(hash_table_t *ht, long key, long **key_out, void **data_out);
int hash_flen_enter(hash_table_t *ht, const void *key, const void **key_out, void **data_out);
int hash_flen_lookup(hash_table_t *ht, const void *key, const void **key_out, void **data_out);
int hash_flen_free(hash_table_t *ht, const void *key, const void **key_out, void **data_out);
int hash_str_enter_list(hash_table_t *ht, list_t *list);

// Iteration: the cursor starts null and is freed (and nulled) at the end.
int hash_next(hash_table_t *ht, void **cursor, hash_cell_t **cell);
int hash_str_next(hash_table_t *ht, void **cursor, const char **key, void **data);
int hash_int_next(hash_table_t *ht, void **cursor, long **key, void **data);
int hash_flen_next(hash_table_t *ht, void **cursor, const void **key, void **data);
int hash_next_in_order(hash_table_t *ht, void **cursor, hash_cell_t **cell);
int hash_str_next_in_order(hash_table_t *ht, void **cursor, const char **key, void **data);
int hash_int_next_in_order(hash_table_t *ht, void **cursor, long **key, void **data);
int hash_flen_next_in_order(hash_table_t *ht, void **cursor, const void **key, void **data);
void hash_term_scan(void **cursor);

// Generic cell operations.
hash_cell_t *hash_create_cell(hash_table_t *ht, uint32_t hval);
void hash_free_cell(hash_table_t *ht, hash_cell_t *cell, hash_cell_t *pred);
void *hash_cell_data(hash_cell_t *cell);

void hash_delete_ht(hash_table_t **ht);

void hash_dump_stats(const hash_table_t *ht);
void hash_dump(const hash_table_t *ht);
