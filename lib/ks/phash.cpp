/*
 * Keeps fixed-capacity hash tables inside sub-areas of a shared memory area, linking entries by
 * slot number so that the stored bytes hold no pointers. Lookup, enter, delete and scan run
 * between acquire, which locks and checks the table, and release, which marks it consistent and
 * unlocks it. A table found damaged through a writable handle is emptied, not salvaged, so callers
 * must be able to do without what they stored. The hash and compare functions live in the handle,
 * not in the table, so everyone who opens one table must pass functions that agree.
 */
#include "lib/ks/phash.h"

#include "lib/ks/ks_env.h"
#include "nt/lib/nt_private.h"
#include "nt/lib/nt_sid.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

// A scan position is just the next slot number to examine, so a zeroed cursor starts at the first
// slot.
struct phash_cursor_t {
    uint32_t next;
};

namespace {

// Ends a bucket chain and the free list. It cannot clash with a slot number, because phash_create
// limits the capacity to 0x100000.
constexpr uint32_t kNone = 0xFFFFFFFFu;
// Header offsets.
constexpr size_t kMagic1 = 0, kCapacity = 4, kBuckets = 8, kEntrySize = 12, kKeySize = 16,
                 kDataSize = 20, kFree = 24, kName = 28, kLookups = 60, kHits = 64, kEnters = 68,
                 kReplaces = 72, kDeletes = 76, kConsistent = 80, kFlags = 84, kMagic2 = 88;

void (*change_hook)() = nullptr;
// The key size of the table being searched: a stored key compared as text
// is read no further than that.
thread_local uint32_t compare_bound = 0;

uint32_t get(const unsigned char *p, size_t off) {
    uint32_t v;
    memcpy(&v, p + off, 4);
    return v;
}
void put(unsigned char *p, size_t off, uint32_t v) { memcpy(p + off, &v, 4); }
void bump(unsigned char *h, size_t off) { put(h, off, get(h, off) + 1); }

bool magics(const unsigned char *h) {
    return memcmp(h + kMagic1, "Phas", 4) == 0 && memcmp(h + kMagic2, "hTbl", 4) == 0;
}

// The header's dimensions agree with each other and with the sub-area.
bool dimensions_ok(const unsigned char *h, uint32_t subarea_size) {
    uint32_t cap = get(h, kCapacity), nb = get(h, kBuckets);
    uint32_t ks = get(h, kKeySize), ds = get(h, kDataSize), es = get(h, kEntrySize);
    // The bucket count and entry size are recomputed, not believed, since later code divides and
    // addresses with them. The computed size is rounded up to 8 before the comparison, so a table
    // needing 1004 bytes matches a sub-area of 1008.
    return cap > 0 && nb == phash_bucket_count(cap) && ks < 0x10000 && ds < 0x10000 &&
           es == phash_entry_size(ks, ds) &&
           ((phash_subarea_size(cap, ks, ds) + 7u) & ~7u) == subarea_size;
}

uint32_t capacity(phash_t *t) { return get(t->header, kCapacity); }
uint32_t nbuckets(phash_t *t) { return get(t->header, kBuckets); }
// An entry is a 4-byte link, the key, one used byte, then the data. With a 16-byte key and 10
// bytes of data, the used byte is at 20, the data at 21, and the entry takes 32 bytes. The data
// can therefore be unaligned and is reached by memcpy.
unsigned char *entry(phash_t *t, uint32_t i) {
    return t->entries + static_cast<size_t>(i) * get(t->header, kEntrySize);
}
uint32_t key_size(phash_t *t) { return get(t->header, kKeySize); }
uint32_t data_size(phash_t *t) { return get(t->header, kDataSize); }
unsigned char *entry_key(phash_t *t, uint32_t i) { return entry(t, i) + 4; }
unsigned char &entry_used(phash_t *t, uint32_t i) { return entry(t, i)[4 + key_size(t)]; }
unsigned char *entry_data(phash_t *t, uint32_t i) { return entry(t, i) + 5 + key_size(t); }
uint32_t bucket(phash_t *t, uint32_t b) { return get(t->buckets, 4 * b); }
void set_bucket(phash_t *t, uint32_t b, uint32_t v) { put(t->buckets, 4 * b, v); }

bool index_ok(phash_t *t, uint32_t i) { return i == kNone || i < capacity(t); }

// Needs valid dimensions in the header, and leaves the commit to the caller. Buckets must be
// filled with kNone because 0 is a real slot. With a capacity of 3 the free list becomes 0, 1, 2,
// end. The counters restart too, so enters minus deletes stays the number of live entries; name
// and flags are kept.
void empty_table(phash_t *t) {
    uint32_t cap = capacity(t), nb = nbuckets(t);
    for (uint32_t b = 0; b < nb; b++) set_bucket(t, b, kNone);
    memset(t->entries, 0, static_cast<size_t>(cap) * get(t->header, kEntrySize));
    for (uint32_t i = 0; i < cap; i++) put(entry(t, i), 0, i + 1 < cap ? i + 1 : kNone);
    put(t->header, kFree, 0);
    for (size_t off : {kLookups, kHits, kEnters, kReplaces, kDeletes}) put(t->header, off, 0);
}

void set_consistent(phash_t *t, uint32_t v) { put(t->header, kConsistent, v); }

// Every head read from the table lies inside it.
bool heads_ok(phash_t *t) {
    if (!index_ok(t, get(t->header, kFree))) return false;
    // Only the heads are checked here, which costs one pass over the buckets. Links inside the
    // chains are checked as search follows them, and the free list's next link as phash_enter
    // takes a slot.
    for (uint32_t b = 0; b < nbuckets(t); b++)
        if (!index_ok(t, bucket(t, b))) return false;
    return true;
}

// Call with the mutex held and a writable handle. Every entry is lost, and the empty table is
// committed at once, so a caller that then finds nothing has no more to commit.
void repair(phash_t *t) {
    empty_table(t);
    set_consistent(t, 1);
    shmem_commit_subarea(t->subarea);
}

// The header's dimensions are the ones the handle was opened with: other
// ones that fill the same sub-area would move the entries past the table
// or size keys and data other than the caller's.
bool usable(phash_t *t) {
    // The comparison with the handle catches what the sizes alone cannot: a 4-byte key with 12
    // bytes of data and a 12-byte key with 4 bytes of data both give 24-byte entries and the same
    // sub-area size.
    return t && magics(t->header) && dimensions_ok(t->header, shmem_get_subarea_size(t->subarea)) &&
           capacity(t) == t->capacity && key_size(t) == t->key_size && data_size(t) == t->data_size;
}

// On true the mutex is held and the caller must call release; on false nothing is held.
bool acquire(phash_t *t) {
    if (!t || !shmem_lock_mutex(t->subarea)) return false;
    if (!usable(t)) {
        shmem_unlock_mutex(t->subarea);
        return false;
    }
    // A consistent flag of 0 means that a change began and never reached release, so the links may
    // be half written. A read-only handle cannot repair and goes on with the table as it is,
    // relying on the range checks in search.
    if (!t->readonly && (get(t->header, kConsistent) == 0 || !heads_ok(t))) repair(t);
    return true;
}

// Pass changed as true whenever mark_inconsistent has run, even if nothing was stored in the end:
// the flag of 0 has been committed, and the restored 1 must follow it.
void release(phash_t *t, bool changed) {
    if (!t->readonly) {
        set_consistent(t, 1);
        if (changed) shmem_commit_subarea(t->subarea);
    }
    shmem_unlock_mutex(t->subarea);
}

// Must come before the first write of a change. Committing the 0 on its own means that a process
// dying halfway leaves a mark, which the next writable acquire answers by emptying the table. The
// hook runs with the mutex held and the flag still 0.
void mark_inconsistent(phash_t *t) {
    set_consistent(t, 0);
    shmem_commit_subarea(t->subarea);
    if (change_hook) change_hook();
}

// Finds the key: its index and the index before it in the chain (kNone when
// first).  A damaged chain ends the walk: *damaged is set.
uint32_t search(phash_t *t, const void *key, uint32_t *prev, bool *damaged) {
    uint32_t b = t->hash(key) % nbuckets(t);
    uint32_t i = bucket(t, b), before = kNone;
    *damaged = false;
    // The destructor puts back the earlier bound on every way out, including an exception from the
    // compare function, so a search nested in a callback does not disturb the outer one.
    struct bound_scope {
        uint32_t saved;
        explicit bound_scope(uint32_t v) : saved(compare_bound) { compare_bound = v; }
        ~bound_scope() { compare_bound = saved; }
    } bound(key_size(t));
    for (uint32_t steps = 0; i != kNone; steps++) {
        // The range test must precede any access to the entry. A sound chain visits each slot at
        // most once, so reaching step number capacity means a loop: with 3 slots linked 0, 1, 2,
        // 0, the walk stops at step 3.
        if (i >= capacity(t) || steps >= capacity(t)) {
            *damaged = true;
            return kNone;
        }
        if (entry_used(t, i) && t->compare(key, entry_key(t, i))) {
            // Set only on a hit, so prev means nothing to the caller when the result is kNone.
            if (prev) *prev = before;
            return i;
        }
        before = i;
        i = get(entry(t, i), 0);
    }
    return kNone;
}

uint32_t found_or_repair(phash_t *t, const void *key, uint32_t *prev) {
    bool damaged;
    uint32_t i = search(t, key, prev, &damaged);
    // After a repair the index is still kNone, which fits the emptied table: phash_enter goes on
    // to insert into it, and lookup and delete report a miss.
    if (damaged && !t->readonly) repair(t);
    return i;
}

shmem_area_t *scope_area(bool global) {
    shmem_area_t *a = nullptr;
    return shmem_create_area(nullptr, global ? 1 : 0, &a) ? a : nullptr;
}

// Empties each table that passes the header checks and lacks PHASH_KEEP. Other sub-areas are
// passed over, since the area may hold things that are not hash tables.
void flush_scope(bool global) {
    shmem_area_t *a = scope_area(global);
    if (!a || !shmem_lock_area_mutex(a)) return;
    if (!shmem_is_area_readonly(a)) {
        int index = 0;
        void *addr;
        uint32_t size;
        while (shmem_walk_subarea_info(a, &index, &addr, &size)) {
            auto *h = static_cast<unsigned char *>(addr);
            if (size < PHASH_HEADER_SIZE || !magics(h) || !dimensions_ok(h, size)) continue;
            if (get(h, kFlags) & PHASH_KEEP) continue;
            // A temporary handle with just the three addresses empty_table uses. Its subarea is
            // null, so repair, which commits through it, cannot be used here; the whole area is
            // committed once after the walk.
            phash_t t{h, h + PHASH_HEADER_SIZE, h + PHASH_HEADER_SIZE + 4 * get(h, kBuckets),
                      nullptr, 0, nullptr, nullptr};
            empty_table(&t);
            set_consistent(&t, 1);
        }
        shmem_commit_area(a);
    }
    shmem_unlock_area_mutex(a);
}

void area_stats(shmem_area_t *a) {
    shmem_display_stats(a);
    printf("\n------------------- Persistent Hash Table Statistics --------------------------\n");
    printf("      Table Name       Lookups    Hits  Enters Replaces Deletes    Size    Used\n");
    if (!shmem_lock_area_mutex(a)) return;
    int index = 0;
    void *addr;
    uint32_t size;
    while (shmem_walk_subarea_info(a, &index, &addr, &size)) {
        auto *h = static_cast<unsigned char *>(addr);
        if (size < PHASH_HEADER_SIZE || !magics(h)) continue;
        char name[31];
        // The copy is terminated here, so printing does not depend on the stored name having a
        // terminator.
        memcpy(name, h + kName, 30);
        name[30] = '\0';
        uint32_t cap = get(h, kCapacity);
        // Replaces do not count as enters, so 30 enters and 5 deletes in a table of 100 give 25
        // percent. Converting before the subtraction keeps it from wrapping as unsigned.
        double used = cap ? (static_cast<double>(get(h, kEnters)) - get(h, kDeletes)) * 100.0 / cap : 0;
        printf("%-22s %7d %7d %7d  %7d %7d %7d %6.2f%%\n", name, static_cast<int>(get(h, kLookups)),
               static_cast<int>(get(h, kHits)), static_cast<int>(get(h, kEnters)),
               static_cast<int>(get(h, kReplaces)), static_cast<int>(get(h, kDeletes)),
               static_cast<int>(cap), used);
    }
    shmem_unlock_area_mutex(a);
}

}  // namespace

uint32_t phash_bucket_count(uint32_t capacity) { return ks_next_small_prime(capacity); }

uint32_t phash_entry_size(uint32_t key_size, uint32_t data_size) {
    // The rounding always leaves room for the 4-byte link and the used byte, and keeps entries a
    // multiple of 4. A key and data of 7 bytes together need 12 and get 4 + 8 = 12; 8 bytes need
    // 13 and get 16.
    return ((key_size + data_size) & ~3u) + 8;
}

uint32_t phash_subarea_size(uint32_t capacity, uint32_t key_size, uint32_t data_size) {
    uint64_t s = static_cast<uint64_t>(capacity) * phash_entry_size(key_size, data_size) +
                 4ull * phash_bucket_count(capacity) + PHASH_HEADER_SIZE;
    // Summed in 64 bits and capped, so large dimensions cannot wrap round to a small size.
    return s > 0x7FFFFFFFu ? 0x7FFFFFFFu : static_cast<uint32_t>(s);
}

void phash_set_change_hook(void (*hook)()) { change_hook = hook; }

int phash_create(const unsigned char id[16], uint32_t cap, uint32_t ks, uint32_t ds,
                 phash_hash_fn_t hash, phash_keycmp_fn_t compare, const char *name, int flags,
                 phash_t **table) {
    if (table) *table = nullptr;
    if (!table || !hash || !compare || cap == 0 || cap > 0x100000 || ks == 0 || ks >= 0x10000 ||
        ds >= 0x10000)
        return 0;
    shmem_area_t *area = scope_area((flags & PHASH_GLOBAL) != 0);
    if (!area) return 0;
    // Zeroed because the failure path below tests subarea to decide whether there is one to free.
    auto *t = static_cast<phash_t *>(calloc(1, sizeof(phash_t)));
    if (!t) return 0;
    uint32_t nb = phash_bucket_count(cap), size = phash_subarea_size(cap, ks, ds);
    ntp_lock_library();
    bool ok = shmem_create_subarea(area, size, id, &t->subarea) != 0;
    unsigned char *h = ok ? static_cast<unsigned char *>(shmem_get_subarea_addr(t->subarea)) : nullptr;
    ntp_unlock_library();
    if (!h) {
        if (t->subarea) shmem_free_subarea(t->subarea);
        free(t);
        return 0;
    }
    t->header = h;
    t->buckets = h + PHASH_HEADER_SIZE;
    t->entries = h + PHASH_HEADER_SIZE + 4 * nb;
    t->readonly = shmem_is_area_readonly(area);
    t->hash = hash;
    t->compare = compare;
    t->capacity = cap;
    t->key_size = ks;
    t->data_size = ds;
    if (shmem_lock_mutex(t->subarea)) {
        // A bucket count of 0 marks a sub-area not yet laid out. Testing it under the mutex lets
        // one opener format the table while later ones find it done and leave its contents alone.
        if (get(h, kBuckets) == 0 && !t->readonly) {
            memcpy(h + kMagic1, "Phas", 4);
            put(h, kCapacity, cap);
            put(h, kBuckets, nb);
            put(h, kEntrySize, phash_entry_size(ks, ds));
            put(h, kKeySize, ks);
            put(h, kDataSize, ds);
            memset(h + kName, 0, 32);
            // At most 30 bytes go into the zeroed 32-byte field, so the stored name ends in a
            // zero.
            if (name) memcpy(h + kName, name, strnlen(name, 30));
            put(h, kFlags, static_cast<uint32_t>(flags) & 3u);
            memcpy(h + kMagic2, "hTbl", 4);
            empty_table(t);
            set_consistent(t, 1);
            shmem_commit_subarea(t->subarea);
        }
        shmem_unlock_mutex(t->subarea);
    }
    // Rejects an existing table whose dimensions differ from the arguments, and one that is still
    // blank because the handle is read-only or the mutex could not be taken.
    if (!usable(t)) {
        shmem_free_subarea(t->subarea);
        free(t);
        return 0;
    }
    *table = t;
    return 1;
}

int phash_lookup(phash_t *t, const void *key, void *buffer, uint32_t *length) {
    if (!acquire(t)) return 0;
    if (!t->readonly) bump(t->header, kLookups);
    uint32_t i = found_or_repair(t, key, nullptr);
    int result = 0;
    if (i != kNone) {
        if (!t->readonly) bump(t->header, kHits);
        uint32_t ds = data_size(t);
        // With 16 bytes of data and a length of 10, the caller gets 10 bytes, a length of 16 and
        // result 0, and can retry with a larger buffer. A miss also returns 0 but leaves the
        // length untouched. A null length counts as 0.
        uint32_t want = length ? *length : 0;
        if (buffer) memcpy(buffer, entry_data(t, i), std::min(want, ds));
        if (length) *length = ds;
        result = want >= ds ? 1 : 0;
    }
    release(t, false);
    return result;
}

int phash_enter(phash_t *t, const void *key, const void *data, uint32_t length) {
    if (!t || t->readonly || !acquire(t)) return 0;
    uint32_t ds = data_size(t);
    if (length > ds) {
        release(t, false);
        return 0;
    }
    mark_inconsistent(t);
    uint32_t i = found_or_repair(t, key, nullptr);
    if (i != kNone) {
        bump(t->header, kReplaces);
    } else {
        i = get(t->header, kFree);
        if (i == kNone || i >= capacity(t)) {
            release(t, true);
            return 0;
        }
        uint32_t next = get(entry(t, i), 0);
        // A bad link ends the free list here: the remaining free slots are lost and the table
        // seems full sooner, but no later enter follows the link.
        put(t->header, kFree, index_ok(t, next) ? next : kNone);
        bump(t->header, kEnters);
        // Copies the full key size, so the caller's key buffer must be that long even when it
        // holds a shorter string.
        memcpy(entry_key(t, i), key, key_size(t));
        entry_used(t, i) = 1;
        uint32_t b = t->hash(key) % nbuckets(t);
        // The new entry takes over the old head before the bucket points to it, so the rest of the
        // chain stays reachable.
        put(entry(t, i), 0, bucket(t, b));
        set_bucket(t, b, i);
    }
    // Clearing first pads short data with zeros and removes the tail of a longer value being
    // replaced.
    memset(entry_data(t, i), 0, ds);
    if (length) memcpy(entry_data(t, i), data, length);
    release(t, true);
    return 1;
}

int phash_delete(phash_t *t, const void *key) {
    if (!t || t->readonly || !acquire(t)) return 0;
    uint32_t prev = kNone;
    // Searching before mark_inconsistent means that a miss costs no commit and no hook call.
    uint32_t i = found_or_repair(t, key, &prev);
    if (i == kNone) {
        release(t, false);
        return 0;
    }
    mark_inconsistent(t);
    // One link word serves both the chain and the free list, so the successor must be read and the
    // entry unlinked before the slot is pushed onto the free list. The freed slot is the first to
    // be reused.
    uint32_t next = get(entry(t, i), 0);
    if (prev == kNone)
        set_bucket(t, t->hash(key) % nbuckets(t), next);
    else
        put(entry(t, prev), 0, next);
    put(entry(t, i), 0, get(t->header, kFree));
    put(t->header, kFree, i);
    entry_used(t, i) = 0;
    bump(t->header, kDeletes);
    release(t, true);
    return 1;
}

// Start with a null *cursor. Entries come in slot order, and the mutex is held only during each
// call, so an entry added to a slot already passed is not seen. At the end, or when the table
// cannot be acquired, the cursor is freed and nulled; a caller that stops earlier must call
// phash_term_scan.
int phash_next(phash_t *t, phash_cursor_t **cursor, void *key, uint32_t key_length, void *data,
               uint32_t data_length) {
    if (!cursor) return 0;
    if (!*cursor) {
        *cursor = static_cast<phash_cursor_t *>(calloc(1, sizeof(phash_cursor_t)));
        if (!*cursor) return 0;
    }
    int result = 0;
    if (acquire(t)) {
        for (uint32_t i = (*cursor)->next; i < capacity(t); i++) {
            if (!entry_used(t, i)) continue;
            if (key) memcpy(key, entry_key(t, i), std::min(key_length, key_size(t)));
            if (data) memcpy(data, entry_data(t, i), std::min(data_length, data_size(t)));
            (*cursor)->next = i + 1;
            result = 1;
            break;
        }
        release(t, false);
    }
    if (!result) phash_term_scan(cursor);
    return result;
}

void phash_term_scan(phash_cursor_t **cursor) {
    if (!cursor) return;
    free(*cursor);
    *cursor = nullptr;
}

void phash_close(phash_t *t) {
    if (!t) return;
    if (t->subarea) free(t->subarea);
    free(t);
}

// Success leaves the mutex held until phash_unlock, which also commits the table. Read-only
// handles are refused by both.
int phash_lock(phash_t *t) {
    if (!t || t->readonly) return 0;
    return acquire(t) ? 1 : 0;
}

int phash_unlock(phash_t *t) {
    if (!t || t->readonly) return 0;
    release(t, true);
    return 1;
}

void phash_flush_global_tables() { flush_scope(true); }
void phash_flush_private_tables() { flush_scope(false); }

void phash_display_stats() {
    fflush(stdout);
    shmem_area_t *g = scope_area(true), *p = scope_area(false);
    if (g) {
        printf("\n==========================================================\n"
               "=====================  Global Cache  =====================\n"
               "==========================================================\n\n");
        area_stats(g);
    } else {
        fprintf(stderr, "Can not attach to the global persistent hash table.\n");
    }
    // When both scopes yield the same area it is printed once.
    if (p && p != g) {
        printf("\n==========================================================\n"
               "=====================  Private Cache =====================\n"
               "==========================================================\n\n");
        area_stats(p);
    } else if (!p) {
        fprintf(stderr, "Can not attach to the private persistent hash table.\n");
    }
    fflush(stdout);
}

// The value is its own hash, so with 7 buckets the keys 8 and 15 share bucket 1.
uint32_t phash_int_hash_fn(const void *key) {
    uint32_t v;
    memcpy(&v, key, 4);
    return v;
}

// Compare functions return nonzero for equal, the reverse of memcmp.
int phash_int_keycmp_fn(const void *a, const void *b) { return memcmp(a, b, 4) == 0; }

uint32_t phash_str_hash_fn(const void *key) {
    uint32_t h = 0;
    for (const char *p = static_cast<const char *>(key); *p; p++) {
        // Going through signed char gives bytes above 127 the same value whether or not plain char
        // is signed. For "ab" the hash is 97, then 97 + (98 ^ 12416) = 12611.
        uint32_t c = static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(*p)));
        h = h + (c ^ (h * 128u));
    }
    return h;
}

int phash_str_keycmp_fn(const void *a, const void *b) {
    auto *x = static_cast<const char *>(a), *y = static_cast<const char *>(b);
    // A stored key that fills its field has no terminator, so the bound set by search stops the
    // comparison there. Outside a search the bound is 0 and both strings must be terminated.
    if (compare_bound) return strncmp(x, y, compare_bound) == 0;
    return strcmp(x, y) == 0;
}

uint32_t phash_sid_hash_fn(const void *key) {
    auto *s = static_cast<const unsigned char *>(key);
    uint32_t sum = 0;
    // The count byte is capped so that a bad one cannot carry the loop past the largest SID. The
    // sum ignores order, so sub-authorities 21, 500 and 500, 21 both give 521; the compare
    // function tells them apart.
    unsigned n = s[1] > NT_SID_MAX_SUB ? NT_SID_MAX_SUB : s[1];
    for (unsigned i = 0; i < n; i++) {
        uint32_t v;
        memcpy(&v, s + 8 + 4 * i, 4);
        sum += v;
    }
    return sum;
}

int phash_sid_keycmp_fn(const void *a, const void *b) {
    return nt_sid_equal(static_cast<const nt_sid_t *>(a), static_cast<const nt_sid_t *>(b));
}
