// Registry entries: the names of databases and items, element lists, the
// entry record with its items, attribute strings.
#include "lib/hubd/client/rgy_int.h"

#include "lib/ks/stg.h"
#include "lib/ks/strutl.h"
#include "lib/ks/strutl_text.h"

#include <cstring>

namespace {

constexpr const char *kDbNames[] = {
#define RGY_X(n, c, name) name,
    RGY_DB_TABLE(RGY_X)
#undef RGY_X
};
constexpr const char *kItemNames[] = {
#define RGY_X(n, c, name) name,
    RGY_ITEM_TABLE(RGY_X)
#undef RGY_X
};
static_assert(sizeof kDbNames / sizeof kDbNames[0] == RGY_DB_COUNT);
static_assert(sizeof kItemNames / sizeof kItemNames[0] == RGY_ITEM_COUNT);

// Attribute names and values longer than this never match.
constexpr size_t ATTR_MAX = 1023;
constexpr size_t VALUE_MAX = 1023;

bool valid(const rgy_entry_t *e) { return e && e->magic == RGY_ENTRY_MAGIC; }

void free_entry(rgy_entry_t *e) {
    e->magic = 0;
    stg_free(e->host);
    rgy_destroy_flex_entry(&e->items);
    stg_free(e);
}

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

const char *registry_db_name(rgy_db_t db) {
    return db >= 0 && db < RGY_DB_COUNT ? kDbNames[db] : "";
}

const char *registry_item_name(rgy_item_t item) {
    return item < RGY_ITEM_COUNT ? kItemNames[item] : "";
}

// ---- element lists ----

rgy_elist_t rgy_elist_alloc(int count) {
    size_t n = count > 0 ? size_t(count) : 1;
    auto *l = static_cast<rgy_elist_t>(stg_malloc(n * sizeof(rgy_elist_elem_t)));
    if (l) std::memset(l, 0, n * sizeof(rgy_elist_elem_t));
    return l;
}

void rgy_elist_free(rgy_elist_t elist, int count) {
    if (!elist) return;
    for (int i = count - 1; i >= 0; --i) stg_free(elist[i].text);
    stg_free(elist);
}

// ---- reading ----

tbs_status_t rgy_get_item_from_entry(const rgy_entry_t *entry, int position, size_t name_size,
                                     char *name, size_t value_size, char *value) {
    if (!valid(entry) || !name || !value) return RGY_ST_INVALID;
    if (position < 0 || position >= entry->items.count) return TBS_ST_NOT_FOUND;
    const rgy_item_pair_t &p = entry->items.array[position];
    if (std::strlen(p.name) + 1 > name_size || std::strlen(p.value) + 1 > value_size)
        return RGY_ST_INVALID;
    std::strcpy(name, p.name);
    std::strcpy(value, p.value);
    return 0;
}

tbs_status_t rgy_getstring_from_entry_const(const rgy_entry_t *entry, rgy_item_t item,
                                            const char **value) {
    if (!value || !valid(entry)) return RGY_ST_INVALID;
    const rgy_item_pair_t *p = rgy_find_item(&entry->items, registry_item_name(item));
    if (!p) return TBS_ST_NOT_FOUND;
    *value = p->value;
    return 0;
}

tbs_status_t rgy_getstring_from_entry(const rgy_entry_t *entry, rgy_item_t item, size_t size,
                                      char *buf) {
    if (!buf) return RGY_ST_INVALID;
    const char *v = nullptr;
    if (tbs_status_t st = rgy_getstring_from_entry_const(entry, item, &v)) return st;
    size_t n = std::strlen(v);
    if (n < size) {
        std::memcpy(buf, v, n + 1);
        return 0;
    }
    // Too small: what fits, always terminated.
    if (size) strutl_cpy_buf(buf, v, size);
    return RGY_ST_INVALID;
}

tbs_status_t rgy_getuuid_from_entry(const rgy_entry_t *entry, rgy_item_t item, tbs_uuid_t *uuid) {
    if (!valid(entry)) return RGY_ST_INVALID;
    const char *v = nullptr;
    if (tbs_status_t st = rgy_getstring_from_entry_const(entry, item, &v)) return st;
    if (!uuid) return RGY_ST_INVALID;
    return tbs_str_to_uuid(v, uuid);
}

tbs_status_t rgy_getuuid_from_entry_fast(const rgy_entry_t *entry, rgy_item_t item,
                                         tbs_uuid_t *uuid) {
    return rgy_getuuid_from_entry(entry, item, uuid);
}

// ---- changing ----

tbs_status_t rgy_setstring_in_entry(rgy_entry_t *entry, rgy_item_t item, const char *value) {
    if (!valid(entry) || !value || std::strlen(value) >= 1024 || rgy_validate_string(value) != 0)
        return RGY_ST_INVALID;
    const char *name = registry_item_name(item);
    if (rgy_item_pair_t *p = rgy_find_item(&entry->items, name)) {
        char *copy = stg_strdup(value);
        if (!copy) return RGY_ST_NO_MEMORY;
        stg_free(p->value);
        p->value = copy;
        return 0;
    }
    return rgy_items_append(&entry->items, name, value);
}

tbs_status_t rgy_setuuid_in_entry(rgy_entry_t *entry, rgy_item_t item, const tbs_uuid_t *uuid) {
    if (!uuid) return RGY_ST_INVALID;
    char text[TBS_UUID_STR_SIZE];
    if (!tbs_uuid_to_str(uuid, text)) return RGY_ST_INVALID;
    return rgy_setstring_in_entry(entry, item, text);
}

// ---- making and freeing ----

rgy_entry_t *rgy_entry_new(const char *host, const rgy_dtm_t *dtm, tbs_status_t *status) {
    *status = RGY_ST_NO_MEMORY;
    auto *e = static_cast<rgy_entry_t *>(stg_malloc(sizeof(rgy_entry_t)));
    if (!e) return nullptr;
    std::memset(e, 0, sizeof *e);
    e->host = stg_strdup(host ? host : "");
    e->items.array = static_cast<rgy_item_pair_t *>(stg_malloc(sizeof(rgy_item_pair_t)));
    if (!e->host || !e->items.array) {
        free_entry(e);
        return nullptr;
    }
    e->items.room = 1;
    e->magic = RGY_ENTRY_MAGIC;
    if (dtm) e->dtm = *dtm;
    *status = 0;
    return e;
}

rgy_entry_t *rgy_entry_from_elem(const char *host, const rgy_dtm_t *dtm,
                                 const rgy_elist_elem_t *elem, tbs_status_t *status) {
    tbs_status_t st = RGY_ST_NO_MEMORY;
    auto *e = static_cast<rgy_entry_t *>(stg_malloc(sizeof(rgy_entry_t)));
    if (e) {
        std::memset(e, 0, sizeof *e);
        e->host = stg_strdup(host ? host : "");
        if (e->host) {
            e->magic = RGY_ENTRY_MAGIC;
            if (dtm) e->dtm = *dtm;
            e->id = elem ? elem->id : 0;
            st = rgy_expand_flex_entry(elem ? elem->text : nullptr, &e->items);
        }
        if (st != 0) {
            free_entry(e);
            e = nullptr;
        }
    }
    if (status) *status = st;
    return e;
}

tbs_status_t rgy_delete_entry(rgy_entry_t **entry) {
    if (!entry || !valid(*entry)) return RGY_ST_INVALID;
    free_entry(*entry);
    *entry = nullptr;
    return 0;
}

tbs_status_t rgy_delete_entry_list(rgy_entry_t **entries, int count) {
    for (int i = 0; entries && i < count; ++i) {
        if (!entries[i]) continue;
        if (!valid(entries[i])) {
            rgy_op_failed("rgy_delete_entry", RGY_ST_INVALID);
            return RGY_ST_INVALID;
        }
        rgy_delete_entry(&entries[i]);
    }
    return 0;
}

// ---- attributes ----

tbs_status_t rgy_find_attrval(char *attrs, const char *name, char **value) {
    if (value) *value = nullptr;
    if (!name || !value) return RGY_ST_INVALID;
    if (!attrs) return TBS_ST_NOT_FOUND;
    for (char *tok = strutl_tokenize(attrs, ","); tok; tok = strutl_tokenize(nullptr, ",")) {
        char *p = tok;
        while (blank(*p)) ++p;
        char *name_start = p;
        while (*p && *p != '=' && *p != ';' && *p != ',') ++p;
        char *name_end = p;
        char *value_start = nullptr, *value_end = nullptr;
        char *q = p;
        while (blank(*q)) ++q;
        if (*q == '=') {
            ++q;
            while (blank(*q)) ++q;
            value_start = q;
            while (*q && *q != ';' && *q != ',') ++q;
            value_end = q;
        }
        size_t name_len = size_t(name_end - name_start);
        if (name_len > ATTR_MAX || (value_start && size_t(value_end - value_start) > VALUE_MAX))
            continue;
        if (name_len != std::strlen(name) || std::memcmp(name_start, name, name_len) != 0) continue;
        if (value_start) {
            *value_end = 0;
            *value = value_start;
        }
        *name_end = 0;
        return 0;
    }
    return TBS_ST_NOT_FOUND;
}
