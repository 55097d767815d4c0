// A hash table with a byte budget: keys of any shape map to small value
// areas, and when the bytes charged by the entries exceed the budget the
// entries used least recently are forgotten.  The dump writer keeps one
// to give each string one offset in the string dump file; the loader two.
//
// Each entry is one heap block: six words {older, newer, next of the
// bucket, charge, value pointer, key pointer}, then with key copy the key
// bytes padded to 8, then with value space the value area.  An entry is
// charged key length + value size + 8 bytes whatever the flags; the
// budget counts charges.  A new entry is always added, even one whose
// charge alone exceeds the budget (every other entry goes first).  Adding
// does not look for an equal key: callers add after a failed lookup, and a
// lookup finds the newest of equal keys.  The free function runs once for
// every entry that leaves the cache, by eviction or by db__cache_free.
//
// Adding evicts from the least recently used end while the budget is
// exceeded; a hit moves the entry to the front.  Its benchmark against
// std::unordered_map is bench/db_cache_bench.cpp (bench/README.md).
#pragma once

#include <cstdint>

typedef uint32_t (*db__cache_hash_fn_t)(const void *key);
// Non-zero when the lookup key equals the stored key.
typedef int (*db__cache_eq_fn_t)(const void *lookup_key, const void *stored_key);
typedef void (*db__cache_free_fn_t)(void *stored_key, void *value);

struct db__cache_entry_t {
    db__cache_entry_t *older;   // towards the least recently used end
    db__cache_entry_t *newer;   // null at the front
    db__cache_entry_t *next;    // next entry of the same bucket
    uint64_t charge;            // a uint32 charge in a word of its own
    void *value;                // the value area, null without value space
    void *key;                  // the entry's copy, or the caller's key
};
static_assert(sizeof(db__cache_entry_t) == 48);

struct db__cache_t {
    int32_t bucket_count;
    uint32_t cache_budget;
    db__cache_hash_fn_t hash;
    db__cache_eq_fn_t equal;
    db__cache_free_fn_t free_fn;  // optional
    db__cache_entry_t **buckets;
    db__cache_entry_t *most_recent;
    db__cache_entry_t *least_recent;
    uint32_t cache_used;
    uint32_t cache_largest;
    int32_t entries;
    int32_t cache_lookups;
    int32_t cache_hits;
    int32_t key_copy;
    int32_t value_space;
};

// A new, empty cache (a bucket count below 1 is taken as 1); never null.
db__cache_t *db__cache_alloc(int32_t bucket_count, uint32_t budget, int32_t key_copy,
                             int32_t value_space, db__cache_hash_fn_t hash,
                             db__cache_eq_fn_t equal, db__cache_free_fn_t free_fn);
// Adds an entry for key (evicting first what the budget needs) and hands
// out the addresses of the words that hold its key and value pointers
// (either out may be null).  The caller writes the value through the
// value pointer.
void db__cache_add_entry(db__cache_t *cache, const void *key, uint32_t key_length,
                         uint32_t value_size, void ***key_word, void ***value_word);
// 1 and the value pointer itself when an entry with an equal key exists
// (it becomes the most recently used), else 0.
int32_t db__cache_find_entry(db__cache_t *cache, const void *key, void **value);
void db__cache_stats(const db__cache_t *cache, uint32_t *used, uint32_t *largest,
                     int32_t *entries, int32_t *lookups, int32_t *hits);
// Frees every entry (free function first), the cache, and nulls *cache;
// a null cache is ignored.
void db__cache_free(db__cache_t **cache);
