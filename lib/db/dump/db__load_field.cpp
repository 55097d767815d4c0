/*
 * Turns the raw fields of the current dump record into values the database calls accept, and
 * raises out of the load when a field, a string or a call fails. Words, oids and counts are parsed
 * straight from the record, while texts arrive as offsets: fetch brings the string into the
 * session's one string buffer, from the cache or the strings file, and the dup functions copy it
 * into the record area. The next fetch overwrites that buffer, so a caller that needs two texts at
 * once must take copies. Object references are looked up in the session's oid map first and in the
 * database second.
 */
#include "lib/db/dump/db__load_field.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "include/ks_errno.h"
#include "include/tbs_status.h"
#include "lib/db/api/db1.h"
#include "lib/db/api/db2_wkobj.h"
#include "lib/db/api/db4.h"
#include "lib/db/core/db__cache.h"
#include "lib/db/core/db__err.h"
#include "lib/db/core/db__src.h"
#include "lib/ks/hash.h"
#include "lib/ks/imsg.h"
#include "lib/ks/pfm.h"
#include "lib/ks/stg.h"

namespace {

constexpr const char *kSrc = DB__SRC_LOAD;
constexpr int kTbsRead = 20, kMsgViewAnomaly = 26;
// The separator of container pathnames and derived-object names in the
// database; dumps carry '/' instead.
constexpr char kDbSep = '\\';

// Keeps the low 32 bits of the offset, so 0x10 and 0x100000010 share a hash value; offset_eq then
// compares the full 8 bytes to tell them apart.
uint32_t offset_hash(const void *key) {
    uint64_t o;
    std::memcpy(&o, key, sizeof o);
    return uint32_t(o);
}
int offset_eq(const void *a, const void *b) { return std::memcmp(a, b, sizeof(uint64_t)) == 0; }

// The string buffer holds at least n bytes (it doubles).
void grow_to(db__load_t *s, size_t n) {
    size_t size = size_t(s->str_buf_size);
    while (size < n) {
        // Keeps the size within the int32_t that holds it: 0x20000000 may still double to
        // 0x40000000, but 0x40000000 is above half of INT32_MAX and raises.
        if (size > size_t(INT32_MAX) / 2) db__load_internal(s, __LINE__);
        size *= 2;
    }
    if (size == size_t(s->str_buf_size)) return;
    // The session's pointer is replaced only once the new one is known not to be null. Pointers
    // taken into the buffer before this do not survive a move.
    char *p = static_cast<char *>(stg_realloc(s->str_buf, size));
    if (!p) db__load_internal(s, __LINE__);
    s->str_buf = p;
    s->str_buf_size = int32_t(size);
}

void fetch(db__load_t *s, uint64_t offset, bool cached) {
    // Recorded before anything can fail, so that db__load_string_error can name this string.
    s->str_offset = offset;
    if (offset == 0) {
        s->str_buf[0] = 0;
        return;
    }
    if (cached) {
        void *value = nullptr;
        if (db__cache_find_entry(s->str_cache, &offset, &value)) {
            const size_t n = std::strlen(static_cast<const char *>(value)) + 1;
            grow_to(s, n);
            std::memcpy(s->str_buf, value, n);
            return;
        }
    }
    for (;;) {
        errno = 0;
        // 1 ends the loop with the text in the buffer, 0 is answered by doubling the buffer and
        // reading the same offset again, and -1 is reported as a read error from errno, which is
        // why errno is cleared first.
        const int32_t r = strfile_read(s->strings, offset, s->str_buf_size, s->str_buf);
        if (r == 1) break;
        if (r == 0) {
            grow_to(s, size_t(s->str_buf_size) * 2);
            continue;
        }
        if (r != -1) db__load_internal(s, __LINE__);
        imsg_print_shared(IMSG_TYPE_ERROR, "libdb", _tbs_cmsg_tbs_msg_table_adr(), kTbsRead,
                          DB__DUMP_STRING_NAME, imsg_strerror(ks_errno_from_host(errno)));
        imsg_print(IMSG_TYPE_ERROR, _db_db_msg_table_adr(), 34, long(s->record_no), db__load_file_name(s));
        pfm_raise(DB_ERR_UNWIND);
    }
    if (cached) {
        const size_t n = std::strlen(s->str_buf) + 1;
        void **value = nullptr;
        // The entry is made without data: the cache gives back its place, and the n bytes, NUL
        // included, are copied in. A later hit can then be measured with strlen.
        db__cache_add_entry(s->str_cache, &offset, sizeof offset, uint32_t(n), nullptr, &value);
        std::memcpy(*value, s->str_buf, n);
    }
}

char *dup_buf(db__load_t *s) {
    char *p = stg_area_strdup(s->area, s->str_buf);
    if (!p) db__load_internal(s, __LINE__);
    return p;
}

void check(db__load_t *s, db_status_t st, int line) { db__load_check_status(s, st, kSrc, line); }

}  // namespace

db__cache_t *db__load_str_cache_alloc() {
    return db__cache_alloc(DB__LOAD_STR_CACHE_BUCKETS, DB__LOAD_STR_CACHE_BUDGET, 1, 1, offset_hash, offset_eq,
                           nullptr);
}

void db__load_read_uuid(db__load_t *s, tbs_uuid_t *uuid) {
    if (!db__dump_get_uuid(s->current, uuid)) db__load_decode_error(s, kSrc, __LINE__);
}

void db__load_oid_from_str(db__load_t *s, tbs_oid_t *oid, const char *text) {
    if (!text) db__load_decode_error(s, kSrc, __LINE__);
    // The string error names the last string fetched, so text should be that string.
    if (!db__dump_oid_from_text(text, oid)) db__load_string_error(s, DB__LOAD_UNDECODABLE, kSrc, __LINE__);
}

tbs_dbid_t db__load_read_obj(db__load_t *s) {
    tbs_oid_t oid;
    if (!db__dump_get_oid(s->current, &oid)) db__load_decode_error(s, kSrc, __LINE__);
    return db__load_dbid_of(s, oid, kSrc, __LINE__);
}

tbs_dbid_t db__load_dbid_of(db__load_t *s, const tbs_oid_t &oid, const char *src, int line) {
    if (tbs_oid_eq(&oid, &TBS_OID_NULL)) return 0;
    try {
        if (const tbs_dbid_t *known = s->oid_map.find(oid)) return *known;
    } catch (const std::bad_alloc &) {
        db__load_internal(s, __LINE__);
    }
    tbs_dbid_t dbid = 0;
    // A dbid learned this way is not added to the map, so a later reference asks the database
    // again.
    db__load_check_status(s, db_obj_oid_to_dbid(s->handle, &oid, &dbid), src, line);
    return dbid;
}

// Objects are never deleted during a load, so an object's dbid stays
// what its create gave: references to it need no lookup in the database.
void db__load_note_obj(db__load_t *s, const tbs_oid_t &oid, tbs_dbid_t dbid) {
    try {
        s->oid_map.put(oid, dbid);
    } catch (const std::bad_alloc &) {
        db__load_internal(s, __LINE__);
    }
}

void db__load_get_str(db__load_t *s, uint64_t offset) { fetch(s, offset, true); }

char *db__load_dup_str(db__load_t *s, uint64_t offset) {
    // Tested before the fetch, so an absent string stays distinct from an empty one and the buffer
    // keeps its text.
    if (offset == 0) return nullptr;
    fetch(s, offset, true);
    return dup_buf(s);
}

void db__load_get_raw_str(db__load_t *s, uint64_t offset) { fetch(s, offset, false); }

char *db__load_dup_raw_str(db__load_t *s, uint64_t offset) {
    if (offset == 0) return nullptr;
    fetch(s, offset, false);
    return dup_buf(s);
}

uint8_t *db__load_get_bytes(db__load_t *s, uint64_t offset, uint32_t length, uint32_t *decoded) {
    if (decoded) *decoded = 0;
    if (offset == 0) return nullptr;
    fetch(s, offset, false);
    std::vector<uint8_t> bytes;
    if (!db__dump_unescape(s->str_buf, length, &bytes)) db__load_string_error(s, DB__LOAD_UNDECODABLE, kSrc, __LINE__);
    auto *out = static_cast<uint8_t *>(stg_alloc(s->area, bytes.size()));
    if (!out) db__load_internal(s, __LINE__);
    // data() of an empty vector may be null, which memcpy must not be given even for 0 bytes.
    if (!bytes.empty()) std::memcpy(out, bytes.data(), bytes.size());
    if (decoded) *decoded = uint32_t(bytes.size());
    return out;
}

void db__load_to_backslashes(char *text) {
    for (char *p = text; p && *p; ++p)
        if (*p == '/') *p = kDbSep;
}

void db__load_wk_lookup(db__load_t *s, const tbs_oid_t *oid, tbs_dbid_t *dbid, int32_t *index) {
    *dbid = 0;
    *index = 0;
    void *data = nullptr;
    if (!s->wk_cache || !hash_flen_lookup(s->wk_cache, oid, nullptr, &data)) return;
    auto *e = static_cast<db__load_wk_t *>(data);
    // A dbid of 0 in the entry means not resolved yet. The call writes into the entry itself, so
    // later lookups of the same oid skip the database. An object missing there (status 2) is an
    // internal error, not a database message.
    if (e->dbid == 0) {
        const db_status_t r = db_obj_oid_to_dbid(s->handle, oid, &e->dbid);
        if (r == 2) db__load_internal(s, __LINE__);
        check(s, r, __LINE__);
    }
    *dbid = e->dbid;
    *index = e->index;
}

int32_t db__load_wk_index_of(db__load_t *s, tbs_dbid_t dbid) {
    if (!s->wk_cache) return 0;
    void *cursor = nullptr;
    const void *key = nullptr;
    void *data = nullptr;
    while (hash_flen_next(s->wk_cache, &cursor, &key, &data)) {
        const auto *e = static_cast<const db__load_wk_t *>(data);
        // Unresolved entries hold 0, so without the second test a dbid of 0 would match one of
        // them. An entry not yet resolved cannot be found by its real dbid.
        if (e->dbid == dbid && dbid != 0) {
            hash_term_scan(&cursor);
            return e->index;
        }
    }
    return 0;
}

void db__load_obj_type_of(db__load_t *s, const tbs_oid_t *obj, tbs_oid_t *type) {
    *type = TBS_OID_NULL;
    // When the table exists its answer is final: an object it lacks gets the null oid and the
    // database is not asked.
    if (s->type_table) {
        void *data = nullptr;
        if (hash_flen_lookup(s->type_table, obj, nullptr, &data)) std::memcpy(type, data, sizeof *type);
        return;
    }
    if (!s->types_in_db) db__load_internal(s, __LINE__);
    check(s, db_obj_type_get_and_rm_type(s->handle, obj, type), __LINE__);
}

void db__load_get_value(db__load_t *s, db_attr_value_t *value, int32_t vtype, uint64_t offset) {
    *value = {};
    if (offset == 0) return;
    const char *text = db__load_dup_str(s, offset);
    db__dump_value_t v;
    const int32_t r = db__dump_value_from_text(vtype, text, &v);
    if (r < 0) db__load_internal(s, __LINE__);
    if (r == 0) db__load_string_error(s, DB__LOAD_UNDECODABLE, kSrc, __LINE__);
    switch (vtype) {
    case DB__DUMP_VALUE_INTEGER:
        value->integer = v.integer;
        break;
    case DB__DUMP_VALUE_REAL:
        value->real = v.real;
        break;
    case DB__DUMP_VALUE_TIME:
        value->time = {int32_t(v.seconds), int32_t(v.microseconds)};
        break;
    case DB__DUMP_VALUE_STRING: {
        db_attr_bytes_h_t holder = 0;
        // The length counts the NUL, so "abc" is passed as 4 bytes; the opaque case below passes
        // the decoded bytes with no terminator added.
        check(s, db_attr_create_value(s->handle, text, int32_t(std::strlen(text) + 1), &holder), __LINE__);
        value->holder = int32_t(holder);
        break;
    }
    case DB__DUMP_VALUE_OPAQUE: {
        if (v.bytes.size() > size_t(INT32_MAX)) db__load_internal(s, __LINE__);
        db_attr_bytes_h_t holder = 0;
        check(s, db_attr_create_value(s->handle, v.bytes.data(), int32_t(v.bytes.size()), &holder), __LINE__);
        value->holder = int32_t(holder);
        break;
    }
    default:
        db__load_internal(s, __LINE__);
    }
}

void db__load_free_value(db__load_t *s, db_attr_value_t *value) {
    check(s, db_attr_free_value(s->handle, db_attr_bytes_h_t(value->holder)), __LINE__);
    value->holder = 0;
}

tbs_dbid_t db__load_view_by_uuid(db__load_t *s, const tbs_uuid_t *uuid, const char *text1, const char *text2) {
    const char *t1 = text1 ? text1 : "", *t2 = text2 ? text2 : "";
    tbs_dbid_t view = 0;
    int32_t created = 0;
    const db_status_t r = db_view_find(s->handle, uuid, &view);
    if (r == 2) {
        check(s, db_view_create(s->handle, uuid, t1, t2, &view, &created), __LINE__);
        return view;
    }
    check(s, r, __LINE__);
    tbs_uuid_t stored;
    char b1[256], b2[1024];
    check(s, db_view_get(s->handle, view, &stored, sizeof b1, b1, sizeof b2, b2), __LINE__);
    // Null texts were taken as empty, so a null matches a stored "". On a difference the warning
    // lists the stored pair and then the wanted pair, and the second create call sets view again
    // for the same uuid.
    if (std::strcmp(b1, t1) == 0 && std::strcmp(b2, t2) == 0) return view;
    imsg_print(IMSG_TYPE_WARNING, _db_db_msg_table_adr(), kMsgViewAnomaly, b1, b2, t1, t2);
    check(s, db_view_create(s->handle, uuid, t1, t2, &view, &created), __LINE__);
    return view;
}

void *db__load_alloc_zeroed(db__load_t *s, size_t n) {
    if (n == 0) return nullptr;
    void *p = stg_alloc(s->area, n);
    if (!p) db__load_internal(s, __LINE__);
    // Readers rely on the zeroes: db__load_timeline_elements, for one, leaves dbid untouched for a
    // null oid.
    std::memset(p, 0, n);
    return p;
}

// ---- the record readers' fields ----

namespace {
[[noreturn]] void bad(db__load_t *s, db__load_at_t at) { db__load_decode_error(s, kSrc, int(at.line())); }
// The string just fetched for the field does not decode.
[[noreturn]] void bad_string(db__load_t *s, db__load_at_t at) {
    db__load_string_error(s, DB__LOAD_UNDECODABLE, kSrc, int(at.line()));
}
}  // namespace

uint32_t db__load_word(db__load_t *s, db__load_at_t at) {
    uint32_t w = 0;
    if (!db__dump_get_word(s->current, &w)) bad(s, at);
    return w;
}

uint64_t db__load_wide(db__load_t *s, db__load_at_t at) {
    uint64_t w = 0;
    if (!db__dump_get_wide(s->current, &w)) bad(s, at);
    return w;
}

// Drops the upper half before the sign is applied: 0xFFFFFFFF gives -1 and 0x100000005 gives 5.
int64_t db__load_time32(db__load_t *s, db__load_at_t at) { return int32_t(uint32_t(db__load_wide(s, at))); }

tbs_timeval_t db__load_timeval(db__load_t *s, db__load_at_t at) {
    uint32_t sec = 0, usec = 0;
    if (!db__dump_get_timeval(s->current, &sec, &usec)) bad(s, at);
    return {int32_t(sec), int32_t(usec)};
}

tbs_oid_t db__load_oid(db__load_t *s, db__load_at_t at) {
    tbs_oid_t oid;
    if (!db__dump_get_oid(s->current, &oid)) bad(s, at);
    return oid;
}

char *db__load_str(db__load_t *s, db__load_at_t at) { return db__load_dup_str(s, db__load_wide(s, at)); }

tbs_oid_t db__load_oid_str(db__load_t *s, db__load_at_t at) {
    const uint64_t offset = db__load_wide(s, at);
    // Raised as a decode error of the record; otherwise fetch would yield "" and the error would
    // name a string at offset 0.
    if (offset == 0) bad(s, at);
    db__load_get_str(s, offset);
    tbs_oid_t oid;
    if (!db__dump_oid_from_text(s->str_buf, &oid)) bad_string(s, at);
    return oid;
}

uint8_t *db__load_bytes(db__load_t *s, uint32_t *count, db__load_at_t at) {
    const uint32_t n = db__load_word(s, at);
    // Both fields are taken before the count is looked at, so the next reader starts at the right
    // field even when the count is 0.
    const uint64_t offset = db__load_wide(s, at);
    *count = n;
    if (n == 0) {
        // No bytes: the text, when there is one, must decode to none.
        uint32_t got = 0;
        if (offset != 0) db__load_get_bytes(s, offset, 0, &got);
        if (got != 0) bad_string(s, at);
        return nullptr;
    }
    if (offset == 0) bad(s, at);
    return db__load_get_bytes(s, offset, n, nullptr);
}

namespace {
// n entries fit in the fields left in the record.
uint32_t bounded(db__load_t *s, uint32_t n, db__load_at_t at) {
    const db__dump_in_t *in = s->current;
    // Every field takes a blank and at least one character.
    const size_t room = in->end > in->pos ? (in->end - in->pos) / 2 : 0;
    // With 11 bytes left room is 5, so a count of 5 passes and 6 raises. This stops a damaged
    // count before an array is sized by it.
    if (n > room) bad(s, at);
    return n;
}
}  // namespace

uint32_t db__load_count(db__load_t *s, db__load_at_t at) { return bounded(s, db__load_word(s, at), at); }

uint32_t db__load_count_or_none(db__load_t *s, db__load_at_t at) {
    // As a signed word 0xFFFFFFFF is -1 and means no entries, where db__load_count would reject it
    // as too large.
    const int32_t n = int32_t(db__load_word(s, at));
    return n <= 0 ? 0 : bounded(s, uint32_t(n), at);
}

tbs_dbid_t *db__load_objs(db__load_t *s, uint32_t n) {
    tbs_dbid_t *list = db__load_array<tbs_dbid_t>(s, n);
    for (uint32_t i = 0; i < n; ++i) list[i] = db__load_read_obj(s);
    return list;
}
