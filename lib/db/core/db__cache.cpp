/*
 * Keeps each entry in two structures at once: a chain per hash bucket for lookup, and a doubly
 * linked list in order of last use for eviction. Adding charges the new entry first, evicts from
 * the old end until the budget holds or no entry is left, then links the new block into both; a
 * hit moves its entry to the front. Both structures and the byte and entry counters must change
 * together, or eviction ends in the fatal error of unlink_bucket.
 */
#include "lib/db/core/db__cache.h"

#include <cstring>

#include "lib/db/core/db__err.h"
#include "lib/db/core/db__src.h"
#include "lib/ks/imsg.h"
#include "lib/ks/stg.h"

namespace {

constexpr const char *kSrc = DB__SRC_CACHE;
constexpr size_t kWords = sizeof(db__cache_entry_t);

// Rounds up to a multiple of 8 (5 gives 8, 8 stays 8), so that the value area behind a copied key
// starts aligned.
size_t round8(size_t n) { return (n + 7) & ~size_t(7); }

db__cache_entry_t **bucket_of(db__cache_t *c, const void *key) {
    return &c->buckets[c->hash(key) % uint32_t(c->bucket_count)];
}

void unlink_recent(db__cache_t *c, db__cache_entry_t *e) {
    if (e->newer) e->newer->older = e->older;
    else c->most_recent = e->older;
    if (e->older) e->older->newer = e->newer;
    else c->least_recent = e->newer;
    e->older = e->newer = nullptr;
}

void push_front(db__cache_t *c, db__cache_entry_t *e) {
    e->newer = nullptr;
    e->older = c->most_recent;
    if (c->most_recent) c->most_recent->newer = e;
    else c->least_recent = e;
    c->most_recent = e;
}

void unlink_bucket(db__cache_t *c, db__cache_entry_t *e) {
    // Hashes the stored key again to find its chain, so a key held by pointer must stay readable
    // and hash the same while its entry is in the cache.
    for (db__cache_entry_t **p = bucket_of(c, e->key); *p; p = &(*p)->next) {
        if (*p == e) {
            *p = e->next;
            return;
        }
    }
    db__err_fatal(kSrc, __LINE__);  // an entry missing from its bucket
}

void evict_oldest(db__cache_t *c) {
    db__cache_entry_t *e = c->least_recent;
    unlink_recent(c, e);
    // Reads the key, so it must come before the free function, which may release what the key
    // points to.
    unlink_bucket(c, e);
    c->cache_used -= uint32_t(e->charge);
    if (c->free_fn) c->free_fn(e->key, e->value);
    if (imsg_should_trace("libdb", 3))
        imsg_print(IMSG_TYPE_OUTPUT, "shrink: dumping entry sized %#lx\n", -1,
                   static_cast<unsigned long>(e->charge));
    stg_free(e);
    --c->entries;
}

}  // namespace

db__cache_t *db__cache_alloc(int32_t bucket_count, uint32_t budget, int32_t key_copy,
                             int32_t value_space, db__cache_hash_fn_t hash,
                             db__cache_eq_fn_t equal, db__cache_free_fn_t free_fn) {
    if (bucket_count < 1) bucket_count = 1;
    auto *c = static_cast<db__cache_t *>(stg_malloc(sizeof(db__cache_t)));
    auto *b = static_cast<db__cache_entry_t **>(stg_malloc(sizeof(void *) * size_t(bucket_count)));
    if (!c || !b) db__err_fatal(kSrc, __LINE__);
    std::memset(b, 0, sizeof(void *) * size_t(bucket_count));
    *c = {bucket_count, budget, hash, equal, free_fn, b, nullptr, nullptr, 0, 0, 0, 0, 0,
          key_copy ? 1 : 0, value_space ? 1 : 0};
    return c;
}

void db__cache_add_entry(db__cache_t *c, const void *key, uint32_t key_length,
                         uint32_t value_size, void ***key_word, void ***value_word) {
    const uint32_t charge = key_length + value_size + 8;
    // Charged before evicting, so the loop makes room for the newcomer: with budget 100, two
    // entries of 40 and a new charge of 30, the sum is 110 and one eviction leaves 70.
    c->cache_used += charge;
    while (c->cache_used > c->cache_budget && c->entries > 0) evict_oldest(c);

    // The 8 spare bytes cover the key's padding: a 5-byte key and a 4-byte value get 48 + 8 + 5 +
    // 4 = 65 bytes, and the value ends at 48 + 8 + 4 = 60.
    const size_t size = kWords + 8 + (c->key_copy ? key_length : 0) +
                        (c->value_space ? value_size : 0);
    auto *e = static_cast<db__cache_entry_t *>(stg_malloc(size));
    if (!e) db__err_fatal(kSrc, __LINE__);
    std::memset(e, 0, kWords);
    e->charge = charge;
    if (charge > c->cache_largest) c->cache_largest = charge;
    char *area = reinterpret_cast<char *>(e) + kWords;
    if (c->key_copy) {
        if (key_length) std::memcpy(area, key, key_length);
        e->key = area;
        area += round8(key_length);
    } else {
        e->key = const_cast<void *>(key);
    }
    e->value = c->value_space ? area : nullptr;
    // Both addresses lie inside the entry, so they hold only until it is evicted, which a later
    // add can do.
    if (key_word) *key_word = &e->key;
    if (value_word) *value_word = &e->value;

    db__cache_entry_t **b = bucket_of(c, key);
    e->next = *b;
    *b = e;
    push_front(c, e);
    ++c->entries;
}

int32_t db__cache_find_entry(db__cache_t *c, const void *key, void **value) {
    ++c->cache_lookups;
    for (db__cache_entry_t *e = *bucket_of(c, key); e; e = e->next) {
        if (!c->equal(key, e->key)) continue;
        if (value) *value = e->value;
        if (c->most_recent != e) {
            unlink_recent(c, e);
            push_front(c, e);
        }
        ++c->cache_hits;
        return 1;
    }
    return 0;
}

void db__cache_stats(const db__cache_t *c, uint32_t *used, uint32_t *largest, int32_t *entries,
                     int32_t *lookups, int32_t *hits) {
    if (used) *used = c->cache_used;
    // The largest charge added so far; eviction does not lower it.
    if (largest) *largest = c->cache_largest;
    if (entries) *entries = c->entries;
    if (lookups) *lookups = c->cache_lookups;
    if (hits) *hits = c->cache_hits;
}

void db__cache_free(db__cache_t **cache) {
    db__cache_t *c = *cache;
    if (!c) return;
    for (int32_t i = 0; i < c->bucket_count; ++i) {
        for (db__cache_entry_t *e = c->buckets[i]; e;) {
            db__cache_entry_t *next = e->next;
            if (c->free_fn) c->free_fn(e->key, e->value);
            stg_free(e);
            e = next;
        }
    }
    stg_free(c->buckets);
    stg_free(c);
    *cache = nullptr;
}
