// Lists of fixed-size entries stored as one unshared string (baseline change
// sets, component baseline lists, timelines, activity change sets): the
// entries are written field by field, little-endian, and read back only
// when the stored length is a whole number of entries.  Result arrays come
// from stg_malloc (null for an empty list) and go back through stg_free.
//
// An empty list is id 0; a new list replaces the string and drops one use
// of the old; a stored length that is no whole number of entries is refused
// before anything is sized by it.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "include/tbs_types.h"
#include "lib/db/core/db__build.h"
#include "lib/db/core/db__str.h"
#include "lib/ks/stg.h"
#include "lib/tbs/tbs_procdef_xdr.h"

// Bytes of a timeline entry {int64 value, uint32 kind, uint32 dbid} and of
// a baseline change-set entry {uint32 dbid, uint32 word}.
inline constexpr int32_t DB__TIMELINE_ENTRY = 16;
inline constexpr int32_t DB__CSET_ENTRY = 8;

// The stored bytes of list id; a length that is not a multiple of entry is
// damage and refused (src, line).
template <class S>
std::string db__entry_list_read(db_handle_t *h, db__str_id_t id, int32_t entry, const char *src,
                                int line) {
    char *bytes = nullptr;
    int32_t len = 0;
    db__str_get_str<S>(h, id, &bytes, &len);
    std::string out(bytes, size_t(len));
    db__str_free_str<S>(&bytes);
    if (len % entry != 0) db__err_internal(h, src, line);
    return out;
}

// An array of n elements of T from stg_malloc (null when n is 0); a failed
// allocation is refused.
template <class T>
T *db__entry_list_alloc(db_handle_t *h, size_t n, const char *src, int line) {
    if (n == 0) return nullptr;
    auto *p = static_cast<T *>(stg_malloc(sizeof(T) * n));
    if (!p) db__err_internal(h, src, line);
    return p;
}

// Stores bytes as a new unshared list string (empty: id 0); a list too long
// for a string is refused.
template <class S>
db__str_id_t db__entry_list_store(db_handle_t *h, const std::string &bytes, const char *src,
                                  int line) {
    if (bytes.size() > size_t(INT32_MAX)) db__err_internal(h, src, line);
    return db__str_store_unshared_str<S>(h, bytes.data(), int32_t(bytes.size()));
}

// Timeline entries: stored unchanged.
inline std::string db__timeline_encode(const vob_timeline_t *entries, int32_t count) {
    std::string out(size_t(count > 0 ? count : 0) * DB__TIMELINE_ENTRY, '\0');
    for (int32_t i = 0; i < count; ++i) {
        char *at = out.data() + size_t(i) * DB__TIMELINE_ENTRY;
        int64_t value = int64_t(entries[i].time);
        int32_t kind = int32_t(entries[i].kind);
        uint32_t dbid = entries[i].dbid;
        std::memcpy(at, &value, 8);
        std::memcpy(at + 8, &kind, 4);
        std::memcpy(at + 12, &dbid, 4);
    }
    return out;
}

// The entries of a stored timeline list: *count and a new array.
template <class S>
void db__timeline_decode(db_handle_t *h, db__str_id_t id, int32_t *count, vob_timeline_t **entries,
                         const char *src, int line) {
    std::string bytes = db__entry_list_read<S>(h, id, DB__TIMELINE_ENTRY, src, line);
    size_t n = bytes.size() / DB__TIMELINE_ENTRY;
    vob_timeline_t *out = db__entry_list_alloc<vob_timeline_t>(h, n, src, line);
    for (size_t i = 0; i < n; ++i) {
        const char *at = bytes.data() + i * DB__TIMELINE_ENTRY;
        int64_t value = 0;
        int32_t kind = 0;
        uint32_t dbid = 0;
        std::memcpy(&value, at, 8);
        std::memcpy(&kind, at + 8, 4);
        std::memcpy(&dbid, at + 12, 4);
        out[i] = {time_t(value), vob_timeline_kind_t(kind), dbid};
    }
    *count = int32_t(n);
    *entries = out;
}

// Change-set entries {dbid, word} (baselines and schema-54 checkpoints).
inline std::string db__cset_encode(const vob_checkpoint_cset_list_t *entries, int32_t count) {
    std::string out(size_t(count > 0 ? count : 0) * DB__CSET_ENTRY, '\0');
    for (int32_t i = 0; i < count; ++i) {
        std::memcpy(out.data() + size_t(i) * DB__CSET_ENTRY, &entries[i].dbid, 4);
        std::memcpy(out.data() + size_t(i) * DB__CSET_ENTRY + 4, &entries[i].word, 4);
    }
    return out;
}

// The entries of a stored change set: *count and a new array.
template <class S>
void db__cset_decode(db_handle_t *h, db__str_id_t id, int32_t *count,
                     vob_checkpoint_cset_list_t **entries, const char *src, int line) {
    std::string bytes = db__entry_list_read<S>(h, id, DB__CSET_ENTRY, src, line);
    size_t n = bytes.size() / DB__CSET_ENTRY;
    auto *out = db__entry_list_alloc<vob_checkpoint_cset_list_t>(h, n, src, line);
    for (size_t i = 0; i < n; ++i) {
        std::memcpy(&out[i].dbid, bytes.data() + i * DB__CSET_ENTRY, 4);
        std::memcpy(&out[i].word, bytes.data() + i * DB__CSET_ENTRY + 4, 4);
    }
    *count = int32_t(n);
    *entries = out;
}
