// The registry client: the binding table of registry hosts, the default
// registry host and its backups, cursors, the lookups and changes, and the
// convenience calls built on them.
#include "lib/hubd/client/rgy_int.h"

#include "lib/ks/imsg.h"
#include "lib/ks/pfm.h"
#include "lib/ks/stg.h"
#include "lib/ks/strutl.h"
#include "lib/ks/strutl_text.h"

#include <cstring>
#include <functional>
#include <string>

kvthread_mutex_t rgy_lock = KVTHREAD_MUTEX_INITIALIZER;

namespace {

constexpr const char *kSource = "lib/hubd/client/rgy_client.cpp";
constexpr int FIRST_TABLE = 8, MAX_ADD_ATTEMPTS = 10, REMOVE_BATCH = 20;
constexpr size_t ATTRS_SIZE = 1024;

rgy_binding_t *rpc_binding;
int rpc_binding_count;

kvthread_mutex_t rgy_hostname_lock = KVTHREAD_MUTEX_INITIALIZER;
char g_default_host[RGY_HOST_SIZE];
bool g_default_valid;

void drop_caches(rgy_binding_t &b, rgy_db_t db) {
    for (rgy_db_t d = 0; d < RGY_DB_COUNT; ++d)
        if (db == RGY_DB_ALL || d == db) rgy_cache_drop(&b.caches[d]);
}

void at_exit(int, void *) {
    rgy_locked lk;
    for (int i = 0; i < rpc_binding_count; ++i) {
        drop_caches(rpc_binding[i], RGY_DB_ALL);
        if (rpc_binding[i].handle) hubd_free_handle(rpc_binding[i].handle);
    }
    stg_free(rpc_binding);
    rpc_binding = nullptr;
    rpc_binding_count = 0;
    rgy_cache_print_stats();
}

// Fills record i for host: 0, or the broker's status with the record cleared.
tbs_status_t fill(int i, const char *host, int update, rgy_binding_h *h) {
    rgy_binding_t &b = rpc_binding[i];
    std::memset(&b, 0, sizeof b);
    strutl_cpy_buf(b.host, host, sizeof b.host);
    hubd_handle_t *handle = nullptr;
    tbs_status_t st = hubd_get_handle_prim(host, update, &handle);
    if (st != 0) {
        std::memset(&b, 0, sizeof b);
        return st;
    }
    b.handle = handle;
    b.refcount = 1;
    b.update = update;
    h->index = i;
    return 0;
}

// A null-terminated copy of a text, or "".
const char *z(const char *s) { return s ? s : ""; }

// ---- cursors ----

tbs_status_t bind_cursor(rgy_cursor_t *c, const char *host) {
    if (c->host) return host && std::strcmp(host, c->host) != 0 ? RGY_ST_INVALID : 0;
    const char *h = host;
    if (!h) {
        if (tbs_status_t st = rgy_default_host(&h)) return st;
    }
    c->host = stg_strdup(h);
    return c->host ? 0 : RGY_ST_NO_MEMORY;
}

void free_cursor(rgy_cursor_t **c) {
    stg_free((*c)->host);
    (*c)->tag = 0;
    stg_free(*c);
    *c = nullptr;
}

// One lookup: send(handle, &dtm, &position, count, elist, &found) makes the
// broker call; q, when given, puts the cache in front of it.
struct lookup {
    rgy_db_t db;
    const char *host;
    rgy_cursor_t **cursor;
    int count;
    rgy_entry_t **entries;   // entries to make, or
    rgy_elist_t user_elist;  // the caller's element list
    int *found;
    std::function<tbs_status_t(hubd_handle_t *, rgy_dtm_t *, uint32_t *, int32_t, rgy_elist_t,
                               int32_t *)>
        send;
    rgy_cache_question_t *q = nullptr;
    bool pattern = false;

    tbs_status_t run();
};

tbs_status_t lookup::run() {
    if (!cursor || !found || count <= 0 || (!entries && !user_elist)) return RGY_ST_INVALID;
    if (!*cursor) {
        auto *c = static_cast<rgy_cursor_t *>(stg_malloc(sizeof(rgy_cursor_t)));
        if (!c) return RGY_ST_NO_MEMORY;
        std::memset(c, 0, sizeof *c);
        c->tag = RGY_CURSOR_TAG;
        *cursor = c;
    }
    rgy_cursor_t *cur = *cursor;
    if (cur->tag != RGY_CURSOR_TAG) return RGY_ST_INVALID;
    if (cur->done) {
        free_cursor(cursor);
        return 0;
    }
    if (tbs_status_t st = bind_cursor(cur, host)) return st;

    rgy_locked lk;
    rgy_binding_h bh;
    if (tbs_status_t st = rgy_get_binding(cur->host, &bh, 0, db)) return st;
    rgy_binding_t *b = rgy_binding(bh);
    rgy_cache_t *cache = q ? rgy_cache_get(b, db) : nullptr;
    rgy_cache_answer_t hit{};
    bool cached = false;
    if (cache) {
        q->count = count;
        q->position = cur->position;
        q->dtm = cur->dtm;
        cached = rgy_cache_lookup(cache, q, &hit) == 1;
    }
    rgy_elist_t elist;
    int32_t got = 0;
    rgy_dtm_t dtm = cur->dtm;
    uint32_t position = cur->position;
    tbs_status_t st = 0;
    if (cached) {
        elist = hit.elist;
        got = hit.found;
        dtm = hit.dtm;
        position = hit.position;
    } else {
        elist = user_elist ? user_elist : rgy_elist_alloc(count);
        if (!elist) {
            rgy_release_binding(&bh);
            return RGY_ST_NO_MEMORY;
        }
        st = send(b->handle, &dtm, &position, count, elist, &got);
    }
    rgy_release_binding(&bh);
    if (st != 0) {
        if (!user_elist) rgy_elist_free(elist, count);
        if (pattern && st == TBS_ST_INCOMPAT_VERSIONS) return st;
        rgy_trouble(cur->host, st);
        return TBS_ST_ERROR;
    }
    cur->dtm = dtm;
    cur->position = position;
    if (entries) {
        for (int i = 0; i < got; ++i) entries[i] = nullptr;
        for (int i = 0; i < got && st == 0; ++i) {
            entries[i] = rgy_entry_from_elem(cur->host, &dtm, &elist[i], &st);
            if (st != 0) rgy_delete_entry_list(entries, i);
        }
    }
    if (!cached) {
        bool kept = st == 0 && cache && got <= 1 && entries &&
                    rgy_cache_store(cache, q, got, position, &dtm, elist) == 1;
        if (!kept && !user_elist) rgy_elist_free(elist, count);
    }
    if (st != 0) return st;
    *found = got;
    if (position == 0) {
        if (got == 0) free_cursor(cursor);
        else cur->done = 1;
    }
    return 0;
}

// Finds for the convenience calls: by uuid or by string.
struct key {
    const tbs_uuid_t *uuid;
    const char *string;
    const char *find_name() const { return uuid ? "rgy_findbyuuid_entry" : "rgy_findbystring_entry"; }
    tbs_status_t find(rgy_db_t db, const char *host, const char *region, rgy_item_t item,
                      rgy_cursor_t **cursor, int count, rgy_entry_t **entries, int *found) const {
        return uuid ? rgy_findbyuuid_entry(db, host, region, item, uuid, cursor, count, entries, found)
                    : rgy_findbystring_entry(db, host, region, item, string, cursor, count, entries,
                                             found);
    }
};

struct info_buffers {
    size_t host_size;
    char *host;
    size_t local_size;
    char *local;
    size_t global_size;
    char *global;
    size_t mount_size;
    char *mount;
};

tbs_status_t getinfo(const key &k, rgy_db_t db, const char *host, const char *region,
                     rgy_item_t item, const info_buffers &out) {
    rgy_cursor_t *cur = nullptr;
    rgy_entry_t *e[1] = {nullptr};
    int found = 0;
    tbs_status_t st = k.find(db, host, region, item, &cur, 1, e, &found);
    if (st != 0) {
        rgy_op_failed(k.find_name(), st);
        if (cur) rgy_close_cursor(&cur);
        return k.uuid ? st : TBS_ST_ERROR;
    }
    if (!cur || found == 0) return TBS_ST_NOT_FOUND;
    struct wanted {
        rgy_item_t item;
        size_t size;
        char *buf;
    } items[] = {{RGY_ITEM_HOSTNAME, out.host_size, out.host},
                 {RGY_ITEM_LOCAL_PATH, out.local_size, out.local},
                 {RGY_ITEM_GLOBAL_PATH, out.global_size, out.global},
                 {RGY_ITEM_MOUNT_OPTIONS, out.mount_size, out.mount}};
    for (const wanted &w : items) {
        if (!w.buf || !w.size) continue;
        st = rgy_getstring_from_entry(e[0], w.item, w.size, w.buf);
        if (st != 0) {
            rgy_op_failed("rgy_getstring_from_entry", st);
            break;
        }
    }
    rgy_delete_entry(&e[0]);
    rgy_close_cursor(&cur);
    return st;
}

// Up to two matching entries: the first one's value through copy(entry).
tbs_status_t get_first(const key &k, bool in_one_call, rgy_db_t db, const char *host,
                       const char *region, rgy_item_t item, int *ambiguous,
                       const std::function<tbs_status_t(const rgy_entry_t *)> &copy) {
    rgy_cursor_t *cur = nullptr;
    rgy_entry_t *e[2] = {nullptr, nullptr};
    int n = 0;
    tbs_status_t st = 0;
    if (in_one_call) {
        st = k.find(db, host, region, item, &cur, 2, e, &n);
    } else {
        while (n < 2) {
            int found = 0;
            st = k.find(db, host, region, item, &cur, 1, e + n, &found);
            if (st != 0) break;
            n += found;
            if (!cur) break;
        }
    }
    if (st != 0) {
        rgy_op_failed(k.find_name(), st);
        st = TBS_ST_ERROR;
    } else if (n == 0) {
        st = TBS_ST_NOT_FOUND;
    } else {
        st = copy(e[0]);
        if (ambiguous) *ambiguous = n == 2;
    }
    rgy_delete_entry_list(e, 2);
    if (cur) rgy_close_cursor(&cur);
    return st;
}

tbs_status_t remove_matches(const key &k, rgy_db_t db, const char *host, const char *region,
                            rgy_item_t item) {
    rgy_cursor_t *cur = nullptr;
    rgy_entry_t *e[REMOVE_BATCH] = {};
    bool removed = false;
    tbs_status_t result = 0;
    while (result == 0) {
        int found = 0;
        tbs_status_t st = k.find(db, host, region, item, &cur, REMOVE_BATCH, e, &found);
        if (st != 0) {
            rgy_op_failed(k.find_name(), st);
            result = st;
            break;
        }
        if (!cur) break;
        for (int i = 0; i < found && result == 0; ++i) {
            st = rgy_remove_entry(db, e[i]);
            if (st != 0) {
                rgy_op_failed("rgy_remove_entry", st);
                result = st;
            } else {
                removed = true;
            }
            rgy_delete_entry(&e[i]);
        }
        rgy_delete_entry_list(e, REMOVE_BATCH);
    }
    rgy_delete_entry_list(e, REMOVE_BATCH);
    if (cur) rgy_close_cursor(&cur);
    if (result != 0) return result;
    return removed ? 0 : TBS_ST_NOT_FOUND;
}

tbs_status_t addinfo(rgy_db_t db, const char *host, const char *region, rgy_item_t item,
                     const tbs_uuid_t *uuid, const char *hostname, const char *local_path,
                     const char *global_path, const char *owner, const tbs_uuid_t *uuid2,
                     rgy_item_t item2, int argc, const char *const *argv) {
    if (!uuid) return RGY_ST_INVALID;
    rgy_locked lk;
    tbs_status_t st = 0;
    const char *step = "rgy_create_entry";
    for (int attempt = 0; attempt < MAX_ADD_ATTEMPTS; ++attempt) {
        rgy_entry_t *e = nullptr;
        step = "rgy_create_entry";
        st = rgy_create_entry(db, host, &e);
        if (st != 0) break;
        struct text_item {
            rgy_item_t item;
            const char *value;
        } texts[] = {{RGY_ITEM_HOSTNAME, hostname}, {RGY_ITEM_LOCAL_PATH, local_path},
                     {RGY_ITEM_GLOBAL_PATH, global_path}, {RGY_ITEM_REGION, region},
                     {RGY_ITEM_OWNER, owner}};
        step = "rgy_setstring_in_entry";
        for (const text_item &t : texts)
            if (st == 0 && t.value) st = rgy_setstring_in_entry(e, t.item, t.value);
        if (st == 0) {
            step = "rgy_setuuid_in_entry";
            st = rgy_setuuid_in_entry(e, item, uuid);
            if (st == 0 && uuid2) st = rgy_setuuid_in_entry(e, item2, uuid2);
            if (st == 0 && argc > 0 && argv) {
                char attrs[ATTRS_SIZE] = "";
                for (int i = 0; i < argc; ++i)
                    strutl_concat(attrs, sizeof attrs, 3, attrs, i ? "," : "", z(argv[i]));
                st = rgy_setstring_in_entry(e, RGY_ITEM_ATTRIBUTES, attrs);
            }
        }
        if (st == 0) {
            step = "rgy_add_entry";
            if (rgy_getinfo_by_uuid(db, host, region, item, uuid, 0, nullptr, 0, nullptr, 0,
                                    nullptr, 0, nullptr) == 0)
                st = RGY_ST_EXISTS;
            else
                st = rgy_add_entry(db, e);
        }
        rgy_delete_entry(&e);
        if (st != RGY_ST_MODIFIED) break;
    }
    if (st != 0) rgy_op_failed(step, st);
    return st;
}

}  // namespace

// ---- bindings ----

rgy_binding_t *rgy_binding(rgy_binding_h h) {
    PFM_ASSERT(rpc_binding != NULL && h.index >= 0 && h.index < rpc_binding_count, kSource);
    return &rpc_binding[h.index];
}

void rgy_flush_host_caches(const char *host, rgy_db_t db) {
    rgy_locked lk;
    pfm_inhibit();
    for (int i = 0; i < rpc_binding_count; ++i)
        if (rpc_binding[i].handle && std::strcmp(rpc_binding[i].host, host) == 0)
            drop_caches(rpc_binding[i], db);
    pfm_enable();
}

tbs_status_t rgy_get_binding(const char *host, rgy_binding_h *h, int update, rgy_db_t db) {
    rgy_locked lk;
    h->index = -1;
    if (!host || !*host || std::strlen(host) >= RGY_HOST_SIZE) return RGY_ST_INVALID;
    if (update) rgy_flush_host_caches(host, db);
    for (int i = 0; i < rpc_binding_count; ++i) {
        rgy_binding_t &b = rpc_binding[i];
        if (b.handle && std::strcmp(b.host, host) == 0 && (!update || b.update == update)) {
            ++b.refcount;
            h->index = i;
            return 0;
        }
    }
    for (int i = 0; i < rpc_binding_count; ++i)
        if (!rpc_binding[i].handle) return fill(i, host, update, h);
    for (int i = 0; i < rpc_binding_count; ++i) {
        rgy_binding_t &b = rpc_binding[i];
        if (b.refcount == 0) {
            pfm_inhibit();
            hubd_free_handle(b.handle);
            b.handle = nullptr;
            drop_caches(b, RGY_DB_ALL);
            pfm_enable();
            return fill(i, host, update, h);
        }
    }
    int grown = rpc_binding_count ? rpc_binding_count * 2 : FIRST_TABLE;
    auto *table = static_cast<rgy_binding_t *>(stg_malloc(sizeof(rgy_binding_t) * size_t(grown)));
    if (!table) return RGY_ST_NO_MEMORY;
    std::memset(table, 0, sizeof(rgy_binding_t) * size_t(grown));
    if (rpc_binding_count)
        std::memcpy(table, rpc_binding, sizeof(rgy_binding_t) * size_t(rpc_binding_count));
    else
        pfm_on_exit(at_exit, nullptr);
    int first = rpc_binding_count;
    stg_free(rpc_binding);
    rpc_binding = table;
    rpc_binding_count = grown;
    return fill(first, host, update, h);
}

void rgy_release_binding(rgy_binding_h *h) {
    rgy_locked lk;
    if (h->index >= 0 && h->index < rpc_binding_count) {
        rgy_binding_t &b = rpc_binding[h->index];
        if (b.handle && b.refcount > 0) --b.refcount;
    }
    h->index = -1;
}

int rgy_binding_count(const char *host, int update) {
    rgy_locked lk;
    int n = 0;
    for (int i = 0; i < rpc_binding_count; ++i)
        n += rpc_binding[i].handle && std::strcmp(rpc_binding[i].host, host) == 0 &&
             (update < 0 || rpc_binding[i].update == update);
    return n;
}

// ---- the registry host ----

tbs_status_t rgy_default_host(const char **host) {
    rgy_thread_block_t *tb = rgy_thread_block();
    {
        kvthread_mutex_lock(&rgy_hostname_lock);
        if (!g_default_valid) {
            char h[RGY_HOST_SIZE], b[RGY_HOST_SIZE];
            tbs_status_t st = registry_prop_get_hostnames_local(sizeof h, sizeof b, nullptr, nullptr,
                                                               h, b);
            if (st != 0) {
                kvthread_mutex_unlock(&rgy_hostname_lock);
                return st;
            }
            std::memcpy(g_default_host, h, sizeof h);
            g_default_valid = true;
        }
        std::memcpy(tb->host, g_default_host, sizeof tb->host);
        kvthread_mutex_unlock(&rgy_hostname_lock);
    }
    *host = tb->host;
    return 0;
}

tbs_status_t rgy_get_server_host(const void *, const void *, char **host) {
    if (!host) return RGY_ST_INVALID;
    *host = nullptr;
    const char *h = nullptr;
    if (tbs_status_t st = rgy_default_host(&h)) return st;
    *host = stg_strdup(h);
    return *host ? 0 : RGY_ST_NO_MEMORY;
}

tbs_status_t rgy_get_server_host_sil(const void *a, const void *b, char **host) {
    return rgy_get_server_host(a, b, host);
}

tbs_status_t rgy_hostname_cache_inval() {
    kvthread_mutex_lock(&rgy_hostname_lock);
    g_default_valid = false;
    kvthread_mutex_unlock(&rgy_hostname_lock);
    return 0;
}

tbs_status_t rgy_get_cached_backup_list(char **list) {
    if (!list) return RGY_ST_INVALID;
    *list = nullptr;
    char h[RGY_HOST_SIZE], b[RGY_HOST_SIZE];
    if (tbs_status_t st = registry_prop_get_hostnames_local(sizeof h, sizeof b, nullptr, nullptr, h, b))
        return st;
    *list = stg_strdup(b);
    return *list ? 0 : RGY_ST_NO_MEMORY;
}

tbs_status_t rgy_choose_host(const char **host, rgy_binding_h *h, int update, rgy_db_t db) {
    if (*host) return rgy_get_binding(*host, h, update, db);
    thread_local std::string tried;
    const char *def = nullptr;
    if (tbs_status_t st = rgy_default_host(&def)) return st;
    tried = def;
    *host = tried.c_str();
    tbs_status_t st = rgy_get_binding(def, h, update, db);
    if (st != TBS_ST_TIMED_OUT && st != RGY_ST_NOT_REGISTRY) return st;
    char *list = nullptr;
    if (rgy_get_cached_backup_list(&list) != 0) return TBS_ST_ERROR;
    for (char *t = strutl_tokenize(list, " \n\t:;"); t; t = strutl_tokenize(nullptr, " \n\t:;")) {
        tried = t;
        *host = tried.c_str();
        st = rgy_get_binding(t, h, update, db);
        if (st != TBS_ST_TIMED_OUT && st != RGY_ST_NOT_REGISTRY) {
            stg_free(list);
            return st;
        }
    }
    stg_free(list);
    return TBS_ST_ERROR;
}

// ---- lookups ----

tbs_status_t rgy_get_entry(rgy_db_t db, const char *host, const char *region,
                           rgy_cursor_t **cursor, int count, rgy_entry_t **entries, int *found) {
    lookup l{db, host, cursor, count, entries, nullptr, found,
             [&](hubd_handle_t *h, rgy_dtm_t *dtm, uint32_t *pos, int32_t n, rgy_elist_t el,
                 int32_t *got) { return hubd_rgy_get_entry(h, db, RGY_FORM, region, dtm, pos, n, el, got); }};
    return l.run();
}

tbs_status_t rgy_get_entry_unexpanded(rgy_db_t db, const char *host, const char *region,
                                      rgy_cursor_t **cursor, int count, rgy_elist_t elist,
                                      int *found) {
    if (!elist) return RGY_ST_INVALID;
    lookup l{db, host, cursor, count, nullptr, elist, found,
             [&](hubd_handle_t *h, rgy_dtm_t *dtm, uint32_t *pos, int32_t n, rgy_elist_t el,
                 int32_t *got) { return hubd_rgy_get_entry(h, db, RGY_FORM, region, dtm, pos, n, el, got); }};
    return l.run();
}

tbs_status_t rgy_get_pattern_entry(rgy_db_t db, const char *host, const char *region,
                                   rgy_cursor_t **cursor, const char *const *patterns,
                                   int pattern_count, int count, rgy_entry_t **entries,
                                   int *found) {
    lookup l{db, host, cursor, count, entries, nullptr, found,
             [&](hubd_handle_t *h, rgy_dtm_t *dtm, uint32_t *pos, int32_t n, rgy_elist_t el,
                 int32_t *got) {
                 return hubd_rgy_get_pattern_entry(h, db, RGY_FORM, region, dtm, pos, patterns,
                                                   pattern_count, n, el, got);
             }};
    l.pattern = true;
    return l.run();
}

tbs_status_t rgy_findbystring_entry(rgy_db_t db, const char *host, const char *region,
                                    rgy_item_t item, const char *string, rgy_cursor_t **cursor,
                                    int count, rgy_entry_t **entries, int *found) {
    rgy_cache_question_t q{};
    q.string = z(string);
    q.region = region;
    q.item = item;
    lookup l{db, host, cursor, count, entries, nullptr, found,
             [&](hubd_handle_t *h, rgy_dtm_t *dtm, uint32_t *pos, int32_t n, rgy_elist_t el,
                 int32_t *got) {
                 return hubd_rgy_findbystring_entry(h, db, RGY_FORM, region, registry_item_name(item),
                                                    string, dtm, pos, n, el, got);
             }};
    l.q = &q;
    return l.run();
}

tbs_status_t rgy_findbyuuid_entry(rgy_db_t db, const char *host, const char *region,
                                  rgy_item_t item, const tbs_uuid_t *uuid, rgy_cursor_t **cursor,
                                  int count, rgy_entry_t **entries, int *found) {
    if (!uuid) return RGY_ST_INVALID;
    rgy_cache_question_t q{};
    q.uuid = uuid;
    q.region = region;
    q.item = item;
    lookup l{db, host, cursor, count, entries, nullptr, found,
             [&](hubd_handle_t *h, rgy_dtm_t *dtm, uint32_t *pos, int32_t n, rgy_elist_t el,
                 int32_t *got) {
                 return hubd_rgy_findbyuuid_entry(h, db, RGY_FORM, region, registry_item_name(item),
                                                  uuid, dtm, pos, n, el, got);
             }};
    l.q = &q;
    return l.run();
}

tbs_status_t rgy_findbyattr_entry(rgy_db_t db, const char *host, const char *region,
                                  rgy_item_t item, const char *attr, const char *value,
                                  rgy_cursor_t **cursor, int count, rgy_entry_t **entries,
                                  int *found) {
    lookup l{db, host, cursor, count, entries, nullptr, found,
             [&](hubd_handle_t *h, rgy_dtm_t *dtm, uint32_t *pos, int32_t n, rgy_elist_t el,
                 int32_t *got) {
                 return hubd_rgy_findbyattr_entry(h, db, RGY_FORM, region, registry_item_name(item),
                                                  attr, value, dtm, pos, n, el, got);
             }};
    return l.run();
}

tbs_status_t rgy_close_cursor(rgy_cursor_t **cursor) {
    if (!cursor || !*cursor) return RGY_ST_INVALID;
    free_cursor(cursor);
    return 0;
}

// ---- changes ----

tbs_status_t rgy_create_entry(rgy_db_t db, const char *host, rgy_entry_t **entry) {
    if (!entry) return RGY_ST_INVALID;
    *entry = nullptr;
    rgy_locked lk;
    const char *h = host;
    rgy_binding_h bh;
    if (tbs_status_t st = rgy_choose_host(&h, &bh, 1, db)) return st;
    rgy_dtm_t dtm{};
    tbs_status_t st = hubd_rgy_get_id(rgy_binding(bh)->handle, db, RGY_FORM, &dtm);
    rgy_release_binding(&bh);
    if (st != 0) {
        rgy_trouble(h, st);
        return TBS_ST_ERROR;
    }
    *entry = rgy_entry_new(h, &dtm, &st);
    return st;
}

tbs_status_t rgy_add_entry(rgy_db_t db, const rgy_entry_t *entry) {
    if (!entry || entry->magic != RGY_ENTRY_MAGIC || !entry->host || !*entry->host)
        return RGY_ST_INVALID;
    char *text = nullptr;
    if (tbs_status_t st = rgy_gather_flex_entry(&entry->items, &text)) return st;
    rgy_locked lk;
    rgy_binding_h bh;
    tbs_status_t st = rgy_get_binding(entry->host, &bh, 1, db);
    if (st == 0) {
        st = hubd_rgy_add_entry(rgy_binding(bh)->handle, db, RGY_FORM, &entry->dtm, text);
        rgy_release_binding(&bh);
        if (st == RGY_ST_DENIED) {
            rgy_op_failed("rgy_add_entry", st);
        } else if (st != 0 && st != RGY_ST_MODIFIED) {
            rgy_trouble(entry->host, st);
            st = TBS_ST_ERROR;
        }
    }
    stg_free(text);
    return st;
}

tbs_status_t rgy_remove_entry(rgy_db_t db, const rgy_entry_t *entry) {
    if (!entry || entry->magic != RGY_ENTRY_MAGIC || !entry->host || !*entry->host)
        return RGY_ST_INVALID;
    rgy_locked lk;
    rgy_binding_h bh;
    tbs_status_t st = rgy_get_binding(entry->host, &bh, 1, db);
    if (st == 0) {
        st = hubd_rgy_remove_entry(rgy_binding(bh)->handle, db, RGY_FORM, &entry->dtm, &entry->id);
        rgy_release_binding(&bh);
    }
    if (st != 0) {
        rgy_trouble(entry->host, st);
        st = TBS_ST_ERROR;
    }
    return st;
}

// ---- convenience calls ----

tbs_status_t rgy_getinfo_by_uuid(rgy_db_t db, const char *host, const char *region,
                                 rgy_item_t item, const tbs_uuid_t *uuid, size_t host_size,
                                 char *host_buf, size_t local_size, char *local_buf,
                                 size_t global_size, char *global_buf, size_t mount_size,
                                 char *mount_buf) {
    if (!uuid) return RGY_ST_INVALID;
    return getinfo(key{uuid, nullptr}, db, host, region, item,
                   {host_size, host_buf, local_size, local_buf, global_size, global_buf,
                    mount_size, mount_buf});
}

tbs_status_t rgy_getinfo_by_string(rgy_db_t db, const char *host, const char *region,
                                   rgy_item_t item, const char *string, size_t host_size,
                                   char *host_buf, size_t local_size, char *local_buf,
                                   size_t global_size, char *global_buf) {
    return getinfo(key{nullptr, z(string)}, db, host, region, item,
                   {host_size, host_buf, local_size, local_buf, global_size, global_buf, 0, nullptr});
}

tbs_status_t rgy_getstring_by_uuid(rgy_db_t db, const char *host, const char *region,
                                   rgy_item_t item, const tbs_uuid_t *uuid, rgy_item_t want,
                                   size_t size, char *buf, int *ambiguous) {
    if (!uuid) return RGY_ST_INVALID;
    return get_first(key{uuid, nullptr}, true, db, host, region, item, ambiguous,
                     [&](const rgy_entry_t *e) { return rgy_getstring_from_entry(e, want, size, buf); });
}

tbs_status_t rgy_getstring_by_string(rgy_db_t db, const char *host, const char *region,
                                     rgy_item_t item, const char *string, rgy_item_t want,
                                     size_t size, char *buf, int *ambiguous) {
    return get_first(key{nullptr, z(string)}, false, db, host, region, item, ambiguous,
                     [&](const rgy_entry_t *e) { return rgy_getstring_from_entry(e, want, size, buf); });
}

tbs_status_t rgy_getuuid_by_uuid(rgy_db_t db, const char *host, const char *region,
                                 rgy_item_t item, const tbs_uuid_t *uuid, rgy_item_t want,
                                 tbs_uuid_t *result, int *ambiguous) {
    if (!uuid) return RGY_ST_INVALID;
    return get_first(key{uuid, nullptr}, false, db, host, region, item, ambiguous,
                     [&](const rgy_entry_t *e) { return rgy_getuuid_from_entry(e, want, result); });
}

tbs_status_t rgy_getuuid_by_string(rgy_db_t db, const char *host, const char *region,
                                   rgy_item_t item, const char *string, rgy_item_t want,
                                   tbs_uuid_t *result, int *ambiguous) {
    return get_first(key{nullptr, z(string)}, false, db, host, region, item, ambiguous,
                     [&](const rgy_entry_t *e) { return rgy_getuuid_from_entry(e, want, result); });
}

tbs_status_t rgy_remove_by_uuid(rgy_db_t db, const char *host, const char *region,
                                rgy_item_t item, const tbs_uuid_t *uuid) {
    if (!uuid) return RGY_ST_INVALID;
    return remove_matches(key{uuid, nullptr}, db, host, region, item);
}

tbs_status_t rgy_remove_by_string(rgy_db_t db, const char *host, const char *region,
                                  rgy_item_t item, const char *string) {
    return remove_matches(key{nullptr, z(string)}, db, host, region, item);
}

tbs_status_t rgy_addinfo(rgy_db_t db, const char *host, const char *region, rgy_item_t item,
                         const tbs_uuid_t *uuid, const char *hostname, const char *local_path,
                         const char *global_path, const tbs_uuid_t *uuid2, rgy_item_t item2,
                         int argc, const char *const *argv) {
    return addinfo(db, host, region, item, uuid, hostname, local_path, global_path, nullptr, uuid2,
                   item2, argc, argv);
}

tbs_status_t rgy_add_view_object(const char *host, const char *owner, const tbs_uuid_t *view_uuid,
                                 const char *hostname, const char *local_path, int argc,
                                 const char *const *argv) {
    return addinfo(RGY_DB_VIEW_OBJECT, host, nullptr, RGY_ITEM_VIEW_UUID, view_uuid, hostname,
                   local_path, nullptr, owner, nullptr, 0, argc, argv);
}

tbs_status_t rgy_add_vob_object(const char *host, const tbs_uuid_t *replica_uuid,
                                const char *hostname, const char *local_path,
                                const tbs_uuid_t *family_uuid, int argc, const char *const *argv) {
    return addinfo(RGY_DB_VOB_OBJECT, host, nullptr, RGY_ITEM_VOB_REPLICA, replica_uuid, hostname,
                   local_path, nullptr, nullptr, family_uuid, RGY_ITEM_VOB_FAMILY, argc, argv);
}

// ---- messages ----

void rgy_trouble(const char *host, tbs_status_t status) {
    imsg_print(IMSG_TYPE_ERROR, _registry_hubd_msg_table_adr(), RGY_MSG_TROUBLE, z(host),
               tbs_strerror(status));
}

void rgy_op_failed(const char *operation, tbs_status_t status) {
    imsg_print(IMSG_TYPE_ERROR, _tbs_cmsg_tbs_msg_table_adr(), TBS_MSG_OPERATION_FAILED, operation,
               tbs_strerror(status));
}
