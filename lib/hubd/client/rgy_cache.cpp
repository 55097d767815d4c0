// The registry lookup cache: per binding and database, the answers of at
// most one entry to uuid and string finds, kept 5 seconds (a cache 60
// seconds from its last fill) and only for the same question and stamp;
// the switch, the statistics and the registry timestamps.
#include "lib/hubd/client/rgy_int.h"

#include "lib/ks/hash.h"
#include "lib/ks/imsg.h"
#include "lib/ks/pfm.h"
#include "lib/ks/rt.h"
#include "lib/ks/stg.h"

#include <cstring>

struct rgy_cache_entry_t {
    struct timeval time;
    char *region;
    rgy_item_t item;
    int count;
    int found;
    uint32_t old_position;
    rgy_dtm_t old_dtm;
    uint32_t new_position;
    rgy_dtm_t new_dtm;
    rgy_elist_t elist;
};

struct rgy_cache_t {
    hash_table_t *uuid_hash;    // 16-byte keys, copied by the table
    hash_table_t *string_hash;  // the cache's own copies of the strings
    rgy_dtm_t dtm;
    struct timeval time;
    bool filled;
};

namespace {

constexpr const char *kSource = "lib/hubd/client/rgy_cache.cpp";
constexpr long ENTRY_LIFE = 5, CACHE_LIFE = 60;
constexpr uint32_t BUCKETS = 16;

int g_enabled = 1;
struct timeval flush_time = {0, 0};
rgy_cache_counters_t g_counters;

const imsg_msg_table_t *tab() { return _registry_hubd_msg_table_adr(); }

struct timeval now() {
    struct timeval tv;
    rt_gettime(&tv);
    return tv;
}

bool later(const struct timeval &a, const struct timeval &b) {
    return a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_usec > b.tv_usec);
}

// Fresh within n seconds: not in the future, after the flush time, and at
// most n whole seconds old.
bool fresh(const struct timeval &stored, long n) {
    struct timeval t = now();
    if (later(stored, t)) return false;
    if (!later(stored, flush_time)) return false;
    return stored.tv_sec >= t.tv_sec || t.tv_sec - stored.tv_sec <= n;
}

bool same(const tbs_uuid_t &a, const tbs_uuid_t &b) { return std::memcmp(&a, &b, sizeof a) == 0; }
bool same(const rgy_dtm_t &a, const rgy_dtm_t &b) {
    return same(a.uuid[0], b.uuid[0]) && same(a.uuid[1], b.uuid[1]);
}
bool same_region(const char *a, const char *b) {
    return (!a && !b) || (a && b && std::strcmp(a, b) == 0);
}

void free_entry(rgy_cache_entry_t *e) {
    if (!e) return;
    stg_free(e->region);
    rgy_elist_free(e->elist, e->count);
    stg_free(e);
}

rgy_cache_entry_t *entry_at(void *data) { return data ? *static_cast<rgy_cache_entry_t **>(data) : nullptr; }

bool tracing(int level) {
    return imsg_get_desired_verbosity() > level - 1 && imsg_should_trace("registry", level);
}

// The text of a question's key for the traces.
const char *key_text(const rgy_cache_question_t *q, char *buf) {
    return q->uuid ? tbs_uuid_to_str(q->uuid, buf) : q->string;
}

void trace(int msg, const rgy_cache_question_t *q, const rgy_cache_entry_t *e) {
    if (!tracing(5)) return;
    char buf[TBS_UUID_STR_SIZE];
    const char *kind = q->uuid ? "uuid" : "string";
    const char *region = q->region ? q->region : "<NR>";
    if (msg == RGY_MSG_CACHE_STALE)
        imsg_print(IMSG_TYPE_TRACE, tab(), msg, kind, registry_item_name(q->item), key_text(q, buf),
                   region, (unsigned long)q->position, (long)q->count,
                   (unsigned long)e->old_position, (long)e->count, e->region ? e->region : "<NR>");
    else
        imsg_print(IMSG_TYPE_TRACE, tab(), msg, kind, registry_item_name(q->item), key_text(q, buf),
                   region, (unsigned long)q->position, (long)q->count);
}

// Removes the question's key and frees its entry.
void remove_key(rgy_cache_t *c, const rgy_cache_question_t *q) {
    void *data = nullptr;
    if (q->uuid) {
        const void *k = nullptr;
        hash_flen_lookup(c->uuid_hash, q->uuid, &k, &data);
        rgy_cache_entry_t *e = entry_at(data);
        hash_flen_free(c->uuid_hash, q->uuid, &k, &data);
        free_entry(e);
    } else {
        const char *k = nullptr;
        hash_str_lookup(c->string_hash, q->string, &k, &data);
        rgy_cache_entry_t *e = entry_at(data);
        char *own = const_cast<char *>(k);
        hash_str_free(c->string_hash, q->string, &k, &data);
        free_entry(e);
        stg_free(own);
    }
}

}  // namespace

// ---- caches ----

void rgy_cache_drop(rgy_cache_t **cache) {
    if (!cache || !*cache) return;
    rgy_cache_t *c = *cache;
    pfm_inhibit();
    void *cursor = nullptr;
    const void *fk;
    void *data;
    while (c->uuid_hash && hash_flen_next(c->uuid_hash, &cursor, &fk, &data)) free_entry(entry_at(data));
    cursor = nullptr;
    const char *sk;
    while (c->string_hash && hash_str_next(c->string_hash, &cursor, &sk, &data)) {
        free_entry(entry_at(data));
        stg_free(const_cast<char *>(sk));
    }
    hash_delete_ht(&c->uuid_hash);
    hash_delete_ht(&c->string_hash);
    stg_free(c);
    *cache = nullptr;
    pfm_enable();
}

rgy_cache_t *rgy_cache_get(rgy_binding_t *b, rgy_db_t db) {
    if (!b || db < 0 || db >= RGY_DB_COUNT) return nullptr;
    rgy_locked lk;
    rgy_cache_t *&c = b->caches[db];
    if (c) {
        // A cache without a fill holds nothing: it is kept.
        if (!c->filled || fresh(c->time, CACHE_LIFE)) return c;
        rgy_cache_drop(&c);
        ++g_counters.idleflush;
    }
    if (g_enabled != 1) return nullptr;
    auto *n = static_cast<rgy_cache_t *>(stg_malloc(sizeof(rgy_cache_t)));
    if (!n) return nullptr;
    std::memset(n, 0, sizeof *n);
    n->uuid_hash = hash_flen_create(BUCKETS, sizeof(void *), 1, sizeof(tbs_uuid_t));
    n->string_hash = hash_str_create(BUCKETS, sizeof(void *), 0);
    if (!n->uuid_hash || !n->string_hash) {
        rgy_cache_drop(&n);
        return nullptr;
    }
    hash_set_order(n->uuid_hash);
    hash_set_order(n->string_hash);
    c = n;
    return c;
}

int rgy_cache_lookup(rgy_cache_t *c, const rgy_cache_question_t *q, rgy_cache_answer_t *a) {
    rgy_locked lk;
    rgy_cache_stats_t &s = q->uuid ? g_counters.uuids : g_counters.strings;
    void *data = nullptr;
    int present = q->uuid ? hash_flen_lookup(c->uuid_hash, q->uuid, nullptr, &data)
                          : hash_str_lookup(c->string_hash, q->string, nullptr, &data);
    rgy_cache_entry_t *e = present ? entry_at(data) : nullptr;
    if (!e) {
        ++s.fills;
        ++s.misses;
        trace(RGY_MSG_CACHE_MISSING, q, nullptr);
        return 0;
    }
    bool valid = true;
    if (!same(e->new_dtm.uuid[1], c->dtm.uuid[1])) {
        ++s.svrdtm;
        valid = false;
    } else if (!fresh(e->time, ENTRY_LIFE)) {
        if (c->filled && fresh(c->time, ENTRY_LIFE)) {
            e->time = c->time;
            ++s.dtmsave;
        } else {
            ++s.timo;
            valid = false;
        }
    }
    if (valid && e->item != q->item) {
        ++s.itemcoll;
        valid = false;
    }
    if (valid && !same(e->old_dtm, q->dtm)) {
        ++s.dtm;
        valid = false;
    }
    if (valid && (e->old_position != q->position || e->count != q->count ||
                  !same_region(e->region, q->region)))
        valid = false;
    if (valid) {
        ++s.hits;
        trace(RGY_MSG_CACHE_FOUND, q, e);
        a->found = e->found;
        a->position = e->new_position;
        a->dtm = e->new_dtm;
        a->elist = e->elist;
        return 1;
    }
    trace(RGY_MSG_CACHE_STALE, q, e);
    pfm_inhibit();
    remove_key(c, q);
    pfm_enable();
    ++s.repl;
    ++s.misses;
    return 0;
}

int rgy_cache_store(rgy_cache_t *c, const rgy_cache_question_t *q, int found, uint32_t position,
                    const rgy_dtm_t *dtm, rgy_elist_t elist) {
    rgy_locked lk;
    if (!c || !q || g_enabled != 1 || found > 1) return 0;
    auto *e = static_cast<rgy_cache_entry_t *>(stg_malloc(sizeof(rgy_cache_entry_t)));
    if (!e) return 0;
    std::memset(e, 0, sizeof *e);
    if (q->region && !(e->region = stg_strdup(q->region))) {
        stg_free(e);
        return 0;
    }
    char *string_key = nullptr;
    if (!q->uuid && !(string_key = stg_strdup(q->string))) {
        free_entry(e);
        return 0;
    }
    e->time = now();
    e->item = q->item;
    e->count = q->count;
    e->found = found;
    e->old_position = q->position;
    e->old_dtm = q->dtm;
    e->new_position = position;
    e->new_dtm = *dtm;
    void *data = nullptr;
    if (q->uuid) {
        if (hash_flen_enter(c->uuid_hash, q->uuid, nullptr, &data))
            pfm_assert_fail("!hash_flen_enter(cache_p->uuid_hash, (u_char *)uuid_p, &hash_key_p, "
                            "(void **)&ent_p)",
                            kSource, __LINE__);
    } else if (hash_str_enter(c->string_hash, string_key, nullptr, &data)) {
        pfm_assert_fail("!hash_str_enter(cache_p->string_hash, stg_strdup(string_p), &hash_key_p, "
                        "(void **)&ent_p)",
                        kSource, __LINE__);
    }
    if (!data) {
        stg_free(string_key);
        free_entry(e);
        return 0;
    }
    e->elist = elist;
    *static_cast<rgy_cache_entry_t **>(data) = e;
    c->dtm = *dtm;
    c->time = e->time;
    c->filled = true;
    return 1;
}

int rgy_cache_action(int enable) {
    rgy_locked lk;
    int previous = g_enabled;
    g_enabled = enable;
    if (!enable) flush_time = now();
    return previous;
}

void rgy_cache_counters(rgy_cache_counters_t *out) {
    rgy_locked lk;
    *out = g_counters;
}

void rgy_cache_print_stats() {
    if (!tracing(3)) return;
    const rgy_cache_stats_t &s = g_counters.strings, &u = g_counters.uuids;
    imsg_print(IMSG_TYPE_TRACE, tab(), RGY_MSG_CACHE_STATS, s.hits, s.misses, s.timo, s.dtm,
               s.svrdtm, s.dtmsave, s.itemcoll, s.fills, s.repl, u.hits, u.misses, u.timo, u.dtm,
               u.svrdtm, u.dtmsave, u.itemcoll, u.fills, u.repl, g_counters.idleflush,
               g_counters.tsflush);
}

// ---- timestamps ----

tbs_status_t rgy_create_timestamp(rgy_db_t db, const char *host, rgy_timestamp_t **ts) {
    if (!ts) return RGY_ST_INVALID;
    *ts = nullptr;
    rgy_locked lk;
    const char *h = host;
    rgy_binding_h bh;
    tbs_status_t st = rgy_choose_host(&h, &bh, 0, db);
    rgy_timestamp_t got{};
    if (st == 0) {
        st = hubd_rgy_get_dtm(rgy_binding(bh)->handle, db, RGY_FORM, &got.dtm, &got.uuid_a,
                              &got.uuid_b);
        rgy_release_binding(&bh);
    }
    if (st != 0) {
        rgy_trouble(h, st);
        return TBS_ST_ERROR;
    }
    auto *t = static_cast<rgy_timestamp_t *>(stg_malloc(sizeof(rgy_timestamp_t)));
    char *copy = stg_strdup(h);
    if (!t || !copy) {
        stg_free(t);
        stg_free(copy);
        return RGY_ST_NO_MEMORY;
    }
    *t = got;
    t->host = copy;
    *ts = t;
    return 0;
}

tbs_status_t rgy_check_timestamp(rgy_db_t db, const char *host, rgy_timestamp_t *ts,
                                 int *changed) {
    if (!ts || !changed || (host && std::strcmp(host, ts->host) != 0)) return RGY_ST_INVALID;
    rgy_locked lk;
    rgy_binding_h bh;
    rgy_timestamp_t got{};
    tbs_status_t st = rgy_get_binding(ts->host, &bh, 0, db);
    if (st == 0) {
        st = hubd_rgy_get_dtm(rgy_binding(bh)->handle, db, RGY_FORM, &got.dtm, &got.uuid_a,
                              &got.uuid_b);
        bool differs = st == 0 && (!same(got.dtm, ts->dtm) || !same(got.uuid_a, ts->uuid_a) ||
                                   !same(got.uuid_b, ts->uuid_b));
        if (differs) {
            rgy_flush_host_caches(ts->host, db);
            ++g_counters.tsflush;
        }
        rgy_release_binding(&bh);
        if (st == 0) {
            *changed = differs;
            ts->dtm = got.dtm;
            ts->uuid_a = got.uuid_a;
            ts->uuid_b = got.uuid_b;
            return 0;
        }
    }
    rgy_trouble(ts->host, st);
    return TBS_ST_ERROR;
}

tbs_status_t rgy_destroy_timestamp(rgy_timestamp_t **ts) {
    if (!ts || !*ts) return RGY_ST_INVALID;
    stg_free((*ts)->host);
    stg_free(*ts);
    *ts = nullptr;
    return 0;
}
