// In-memory hash tables.
#include "lib/ks/hash.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "lib/ks/imsg.h"
#include "lib/ks/list.h"

namespace {

// A zero-filled bucket array from the heap wrappers.
hash_cell_t **new_buckets(uint32_t n) {
    auto **b = static_cast<hash_cell_t **>(stg_malloc(static_cast<size_t>(n) * sizeof(hash_cell_t *)));
    if (b) memset(b, 0, static_cast<size_t>(n) * sizeof(hash_cell_t *));
    return b;
}

const imsg_msg_table_t *ks_tbl() { return _ks_ks_msg_table_adr(); }

constexpr uint32_t kSizes[30] = {
    1,       2,        3,        7,        17,       31,        61,        127,
    257,     509,      1021,     2053,     4093,     8191,      16381,     32771,
    65537,   131071,   262147,   524287,   1048573,  2097143,   4194301,   8388617,
    16777213, 33554467, 67108859, 134217757, 268435459, 536870909};
constexpr uint32_t kMaxBuckets = 1048573;

struct order_links {
    hash_cell_t *next, *prev;
};
order_links *links(hash_cell_t *c) { return reinterpret_cast<order_links *>(c) - 1; }

struct cursor_t {
    uint32_t bucket;
    hash_cell_t *cell;
};

uint32_t str_hash(const hash_table_t *, const void *key) {
    uint32_t h = 0;
    for (const char *p = static_cast<const char *>(key); *p; ++p) {
        uint32_t c = static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(*p)));
        h = h + (c ^ (h * 128));
    }
    return h;
}

int str_cmp(const hash_table_t *, const void *a, const void *b) {
    return strcmp(static_cast<const char *>(a), static_cast<const char *>(b)) == 0;
}

uint32_t str_hash_nospace(const hash_table_t *, const void *key) {
    uint32_t h = 0;
    for (const unsigned char *p = static_cast<const unsigned char *>(key); *p; ++p) {
        if (isspace(*p)) continue;
        h = h + (*p ^ (h * 128));
    }
    return h;
}

int str_cmp_nospace(const hash_table_t *, const void *a, const void *b) {
    // Blanks and tabs anywhere are ignored, so the keys agree once all white
    // space is dropped (the hash above skips every white-space byte too).
    const unsigned char *p = static_cast<const unsigned char *>(a);
    const unsigned char *q = static_cast<const unsigned char *>(b);
    for (;;) {
        while (*p && isspace(*p)) ++p;
        while (*q && isspace(*q)) ++q;
        if (*p != *q) return 0;
        if (!*p) return 1;
        ++p, ++q;
    }
}

uint32_t int_hash(const hash_table_t *, const void *key) {
    return static_cast<uint32_t>(*static_cast<const long *>(key) >> 2);
}

int int_cmp(const hash_table_t *, const void *a, const void *b) {
    return *static_cast<const long *>(a) == *static_cast<const long *>(b);
}

uint32_t flen_hash(const hash_table_t *ht, const void *key) {
    uint32_t h = 0;
    const unsigned char *p = static_cast<const unsigned char *>(key);
    for (uint32_t i = 0; i < ht->key_bytes; ++i) h = h + (p[i] ^ (h * 128));
    return h;
}

int flen_cmp(const hash_table_t *ht, const void *a, const void *b) {
    return memcmp(a, b, ht->key_bytes) == 0;
}

const void *stored_key(const hash_table_t *ht, const hash_cell_t *c) {
    switch (ht->key_kind) {
    case HASH_KEY_STR: return c->key.str;
    case HASH_KEY_INT: return &c->key.i;
    default: return c->key.flen;
    }
}

// Finds the cell of key; *pred gets its predecessor in the bucket chain.
hash_cell_t *search(hash_table_t *ht, const void *key, uint32_t h, hash_cell_t **pred) {
    hash_cell_t *prev = nullptr;
    for (hash_cell_t *c = ht->buckets[h % ht->nbuckets]; c; prev = c, c = c->next) {
        if (ht->key_kind != HASH_KEY_INT && c->hval != h) continue;
        if (ht->cmp(ht, stored_key(ht, c), key)) {
            if (pred) *pred = prev;
            return c;
        }
    }
    return nullptr;
}

enum class op { enter, lookup, remove };

// The shared body of the kind-specific enter / lookup / free calls.
int find_op(hash_table_t *ht, const void *key, op what, hash_cell_t **out) {
    *out = nullptr;
    if (!ht) return 0;
    if (!key) {
        imsg_print(IMSG_TYPE_ERROR, ks_tbl(), 24);
        return 0;
    }
    uint32_t h = ht->hash(ht, key);
    hash_cell_t *pred = nullptr;
    hash_cell_t *c = search(ht, key, h, &pred);
    if (c) {
        *out = c;
        if (what == op::remove) hash_free_cell(ht, c, pred);
        return 1;
    }
    if (what != op::enter) return 0;
    c = hash_create_cell(ht, h);
    if (!c) return 0;
    switch (ht->key_kind) {
    case HASH_KEY_STR: {
        const char *k = static_cast<const char *>(key);
        c->key.str = ht->copy_keys ? stg_area_strdup(ht->area, k) : k;
        break;
    }
    case HASH_KEY_INT: c->key.i = *static_cast<const long *>(key); break;
    default:
        if (ht->copy_keys) {
            void *buf = const_cast<void *>(c->key.flen);
            if (!buf) buf = stg_alloc(ht->area, ht->key_bytes);
            if (buf) memcpy(buf, key, ht->key_bytes);
            c->key.flen = buf;
        } else {
            c->key.flen = key;
        }
    }
    *out = c;
    return 0;
}

template <class K>
int outputs(int r, hash_cell_t *c, const hash_table_t *ht, K *key_out, void **data_out) {
    if (key_out) *key_out = c ? static_cast<K>(ht->key_kind == HASH_KEY_INT
                                                    ? const_cast<long *>(&c->key.i)
                                                    : const_cast<void *>(stored_key(ht, c)))
                              : nullptr;
    if (data_out) *data_out = c ? hash_cell_data(c) : nullptr;
    return r;
}

template <class K>
int kind_next(hash_table_t *ht, void **cursor, K *key, void **data, bool in_order) {
    hash_cell_t *c = nullptr;
    int r = in_order ? hash_next_in_order(ht, cursor, &c) : hash_next(ht, cursor, &c);
    return outputs(r, r ? c : nullptr, ht, key, data);
}

// Moves the cursor to cell c of bucket b; at the end (c null) frees it.
int step_to(void **cursor, uint32_t b, hash_cell_t *c, hash_cell_t **cell) {
    *cell = nullptr;
    if (!c) {
        hash_term_scan(cursor);
        return 0;
    }
    auto *cur = static_cast<cursor_t *>(*cursor);
    if (!cur) {
        cur = static_cast<cursor_t *>(stg_malloc(sizeof(cursor_t)));
        if (!cur) return 0;
        *cursor = cur;
    }
    cur->bucket = b;
    cur->cell = c;
    *cell = c;
    return 1;
}

void place(hash_cell_t **buckets, uint32_t n, hash_cell_t *c) {
    hash_cell_t **head = &buckets[c->hval % n];
    c->next = *head;
    *head = c;
}

}  // namespace

uint32_t hash_next_size(uint32_t n) {
    for (int i = 0; i < 28; ++i)
        if (kSizes[i] >= n) return kSizes[i];
    return kSizes[28];
}

void *hash_cell_data(hash_cell_t *cell) { return reinterpret_cast<char *>(cell) + sizeof(hash_cell_t); }

hash_table_t *hash_create_ht(uint32_t size, size_t dbytes, int key_kind, int copy_keys,
                             uint32_t key_bytes, hash_hash_fn_t hash, hash_cmp_fn_t cmp) {
    uint32_t n = hash_next_size(size);
    if (n > kMaxBuckets) n = kMaxBuckets;
    stg_area_t *area = stg_create_area(4 * n);
    if (area) {
        stg_set_zero(area);
        stg_set_growth(area, 1.5);
    }
    hash_table_t *ht = area ? static_cast<hash_table_t *>(stg_alloc(area, sizeof(hash_table_t))) : nullptr;
    if (ht) ht->buckets = new_buckets(n);
    if (!ht || !ht->buckets) {
        if (area) stg_delete_area(&area);
        imsg_print(IMSG_TYPE_ERROR, ks_tbl(), 23);
        return nullptr;
    }
    ht->area = area;
    ht->dbytes = dbytes;
    ht->key_bytes = key_bytes;
    ht->nbuckets = n;
    ht->key_kind = key_kind;
    ht->copy_keys = copy_keys;
    ht->hash = hash;
    ht->cmp = cmp;
    return ht;
}

hash_table_t *hash_str_create(uint32_t size, size_t dbytes, int copy_keys) {
    return hash_create_ht(size, dbytes, HASH_KEY_STR, copy_keys, 0, str_hash, str_cmp);
}

void hash_str_ignore_spaces(hash_table_t *ht) {
    ht->hash = str_hash_nospace;
    ht->cmp = str_cmp_nospace;
}

hash_table_t *hash_int_create(uint32_t size, size_t dbytes) {
    return hash_create_ht(size, dbytes, HASH_KEY_INT, 1, 0, int_hash, int_cmp);
}

hash_table_t *hash_flen_create(uint32_t size, size_t dbytes, int copy_keys, uint32_t key_bytes) {
    return hash_create_ht(size, dbytes, HASH_KEY_FLEN, copy_keys, key_bytes, flen_hash, flen_cmp);
}

hash_table_t *hash_flen_create_with_fns(uint32_t size, size_t dbytes, int copy_keys,
                                        uint32_t key_bytes, hash_hash_fn_t hash, hash_cmp_fn_t cmp) {
    return hash_create_ht(size, dbytes, HASH_KEY_FLEN, copy_keys, key_bytes, hash ? hash : flen_hash,
                          cmp ? cmp : flen_cmp);
}

void hash_set_dynamic(hash_table_t *ht, uint32_t n) {
    ht->limit = n;
    ht->climit = n * ht->nbuckets;
}

void hash_set_order(hash_table_t *ht) { ht->ordered = 1; }

uint32_t hash_get_key_bytes(const hash_table_t *ht) { return ht->key_bytes; }

void hash_resize(hash_table_t *ht) {
    if (ht->nbuckets >= kMaxBuckets) return;
    uint32_t n = hash_next_size(ht->nbuckets + 1);
    if (n > kMaxBuckets) n = kMaxBuckets;
    hash_cell_t **nb = new_buckets(n);
    if (!nb) return;  // keep the old array: the table stays usable
    for (uint32_t b = 0; b < ht->nbuckets; ++b) {
        for (hash_cell_t *c = ht->buckets[b]; c;) {
            hash_cell_t *next = c->next;
            place(nb, n, c);
            c = next;
        }
    }
    stg_free(ht->buckets);
    ht->buckets = nb;
    ht->nbuckets = n;
    ht->climit = ht->limit * n;
}

hash_cell_t *hash_create_cell(hash_table_t *ht, uint32_t hval) {
    hash_cell_t *c = ht->free_list;
    if (c) {
        ht->free_list = c->next;
    } else {
        size_t extra = ht->ordered ? sizeof(order_links) : 0;
        char *p = static_cast<char *>(stg_alloc(ht->area, extra + sizeof(hash_cell_t) + ht->dbytes));
        if (!p) return nullptr;
        c = reinterpret_cast<hash_cell_t *>(p + extra);
    }
    if (ht->ordered) {
        order_links *l = links(c);
        l->next = nullptr;
        l->prev = ht->last;
        if (ht->last) links(ht->last)->next = c;
        else ht->first = c;
        ht->last = c;
    }
    c->hval = hval;
    place(ht->buckets, ht->nbuckets, c);
    ++ht->ncells;
    if (ht->limit && ht->ncells > ht->climit) hash_resize(ht);
    return c;
}

void hash_free_cell(hash_table_t *ht, hash_cell_t *cell, hash_cell_t *pred) {
    if (ht->ordered) {
        order_links *l = links(cell);
        if (l->prev) links(l->prev)->next = l->next;
        else ht->first = l->next;
        if (l->next) links(l->next)->prev = l->prev;
        else ht->last = l->prev;
    }
    if (pred) pred->next = cell->next;
    else ht->buckets[cell->hval % ht->nbuckets] = cell->next;
    --ht->ncells;
    cell->next = ht->free_list;
    ht->free_list = cell;
}

int hash_str_enter(hash_table_t *ht, const char *key, const char **ko, void **dout) {
    hash_cell_t *c;
    int r = find_op(ht, key, op::enter, &c);
    return outputs(r, c, ht, ko, dout);
}

int hash_str_lookup(hash_table_t *ht, const char *key, const char **ko, void **dout) {
    hash_cell_t *c;
    int r = find_op(ht, key, op::lookup, &c);
    return outputs(r, c, ht, ko, dout);
}

int hash_str_free(hash_table_t *ht, const char *key, const char **ko, void **dout) {
    if (ht && ht->copy_keys) imsg_print(IMSG_TYPE_WARNING, ks_tbl(), 25);
    hash_cell_t *c;
    int r = find_op(ht, key, op::remove, &c);
    return outputs(r, c, ht, ko, dout);
}

int hash_int_enter(hash_table_t *ht, long key, long **ko, void **dout) {
    hash_cell_t *c;
    int r = find_op(ht, &key, op::enter, &c);
    return outputs(r, c, ht, ko, dout);
}

int hash_int_lookup(hash_table_t *ht, long key, long **ko, void **dout) {
    hash_cell_t *c;
    int r = find_op(ht, &key, op::lookup, &c);
    return outputs(r, c, ht, ko, dout);
}

int hash_int_free(hash_table_t *ht, long key, long **ko, void **dout) {
    hash_cell_t *c;
    int r = find_op(ht, &key, op::remove, &c);
    return outputs(r, c, ht, ko, dout);
}

int hash_flen_enter(hash_table_t *ht, const void *key, const void **ko, void **dout) {
    hash_cell_t *c;
    int r = find_op(ht, key, op::enter, &c);
    return outputs(r, c, ht, ko, dout);
}

int hash_flen_lookup(hash_table_t *ht, const void *key, const void **ko, void **dout) {
    hash_cell_t *c;
    int r = find_op(ht, key, op::lookup, &c);
    return outputs(r, c, ht, ko, dout);
}

int hash_flen_free(hash_table_t *ht, const void *key, const void **ko, void **dout) {
    hash_cell_t *c;
    int r = find_op(ht, key, op::remove, &c);
    return outputs(r, c, ht, ko, dout);
}

int hash_str_enter_list(hash_table_t *ht, list_t *list) {
    int all_present = 1;
    for (list_elem_t *e = list ? list->first : nullptr; e; e = e->next)
        if (!hash_str_enter(ht, static_cast<const char *>(e->data), nullptr, nullptr)) all_present = 0;
    return all_present;
}

int hash_next(hash_table_t *ht, void **cursor, hash_cell_t **cell) {
    auto *cur = static_cast<cursor_t *>(*cursor);
    hash_cell_t *c = nullptr;
    uint32_t b = 0;
    if (cur) {
        c = cur->cell ? cur->cell->next : nullptr;
        b = cur->bucket + 1;
    }
    if (!c) {
        for (; b < ht->nbuckets && !ht->buckets[b]; ++b) {}
        if (b < ht->nbuckets) c = ht->buckets[b];
    } else {
        b = cur->bucket;
    }
    return step_to(cursor, b, c, cell);
}

int hash_next_in_order(hash_table_t *ht, void **cursor, hash_cell_t **cell) {
    auto *cur = static_cast<cursor_t *>(*cursor);
    hash_cell_t *c = cur ? links(cur->cell)->next : (ht->ordered ? ht->first : nullptr);
    return step_to(cursor, 0, c, cell);
}

int hash_str_next(hash_table_t *ht, void **cursor, const char **key, void **data) {
    return kind_next(ht, cursor, key, data, false);
}
int hash_int_next(hash_table_t *ht, void **cursor, long **key, void **data) {
    return kind_next(ht, cursor, key, data, false);
}
int hash_flen_next(hash_table_t *ht, void **cursor, const void **key, void **data) {
    return kind_next(ht, cursor, key, data, false);
}
int hash_str_next_in_order(hash_table_t *ht, void **cursor, const char **key, void **data) {
    return kind_next(ht, cursor, key, data, true);
}
int hash_int_next_in_order(hash_table_t *ht, void **cursor, long **key, void **data) {
    return kind_next(ht, cursor, key, data, true);
}
int hash_flen_next_in_order(hash_table_t *ht, void **cursor, const void **key, void **data) {
    return kind_next(ht, cursor, key, data, true);
}

void hash_term_scan(void **cursor) {
    if (!cursor) return;
    stg_free(*cursor);
    *cursor = nullptr;
}

void hash_delete_ht(hash_table_t **ht) {
    if (!ht || !*ht) return;
    stg_free((*ht)->buckets);
    stg_area_t *area = (*ht)->area;
    stg_delete_area(&area);
    *ht = nullptr;
}

void hash_dump_stats(const hash_table_t *ht) {
    printf("-------------------------- Hash Table Statistics ------------------------------\n");
    int hist[50] = {};
    int over = 0;
    for (uint32_t b = 0; b < ht->nbuckets; ++b) {
        int n = 0;
        for (hash_cell_t *c = ht->buckets[b]; c; c = c->next) ++n;
        if (n) printf("bucket %lu: %d\n", static_cast<unsigned long>(b), n);
        if (n < 50) ++hist[n];
        else ++over;  // chains of 50 or more are counted in the last line
    }
    int nfree = 0;
    for (hash_cell_t *c = ht->free_list; c; c = c->next) ++nfree;
    if (nfree) printf("Number of entries on free list: %d\n", nfree);
    printf("\n");
    printf("number of buckets: %lu\n", static_cast<unsigned long>(ht->nbuckets));
    printf("number of cells: %lu\n", static_cast<unsigned long>(ht->ncells));
    for (int i = 0; i < 50; ++i)
        if (hist[i]) printf("#buckets with %d entries: %d\n", i, hist[i]);
    if (over) printf("#buckets with %d entries: %d\n", 50, over);
}

void hash_dump(const hash_table_t *ht) {
    auto ptr = [](const void *p) { return static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p)); };
    printf("-------------------------- Hash Table Dump ------------------------------------\n");
    printf("(hash) ht 0x%016lx: bkts=0x%016lx, #bkts=%lu, #cells=%lu, dbytes=%lu,\n", ptr(ht),
           ptr(ht->buckets), static_cast<unsigned long>(ht->nbuckets),
           static_cast<unsigned long>(ht->ncells), static_cast<unsigned long>(ht->dbytes));
    const char *kind = ht->key_kind == HASH_KEY_INT    ? "HASH_KEY_INT"
                       : ht->key_kind == HASH_KEY_STR  ? "HASH_KEY_STR"
                       : ht->key_kind == HASH_KEY_FLEN ? "HASH_KEY_FLEN"
                                                       : "*unknown*";
    printf("       area=0x%016lx, keytype=%s, copyk=%c", ptr(ht->area), kind, ht->copy_keys ? 'T' : 'F');
    if (ht->key_kind == HASH_KEY_FLEN) printf(", key_bytes=%lu", static_cast<unsigned long>(ht->key_bytes));
    printf("\n");
    if (ht->limit || ht->ordered)
        printf("       limit=%lu, climit=%lu, order=%c, 1cell=0x%016lx, lcell=0x%016lx\n",
               static_cast<unsigned long>(ht->limit), static_cast<unsigned long>(ht->climit),
               ht->ordered ? 'T' : 'F', ptr(ht->first), ptr(ht->last));
    for (uint32_t b = 0; b < ht->nbuckets; ++b) {
        if (!ht->buckets[b]) continue;
        printf("bucket %lu:\n", static_cast<unsigned long>(b));
        for (hash_cell_t *c = ht->buckets[b]; c; c = c->next) {
            printf("  cell 0x%016lx: ", ptr(c));
            if (ht->key_kind == HASH_KEY_INT) printf("key=%ld, ", c->key.i);
            printf("hval=%u, datap=0x%016lx, next=0x%016lx", c->hval, ptr(hash_cell_data(c)), ptr(c->next));
            if (ht->ordered) {
                order_links *l = links(c);
                printf(", order=0x%016lx, back=0x%016lx\n", ptr(l->next), ptr(l->prev));
            } else {
                printf("\n");
            }
            if (ht->key_kind == HASH_KEY_STR) printf("    key=\"%s\"\n", c->key.str);
        }
    }
}
