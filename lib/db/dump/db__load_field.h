// The loader's field readers: every record reader takes its fields from
// the current pass file of the session through these and turns them into
// what the database calls want (string offsets into texts, escaped byte
// texts into bytes, oids into the new database's dbids, value texts into
// db_attr_value_t, view uuids into views).  Copies they hand out come from
// the session's record area and live until the record is finished.
//
// Reporting: a field that does not parse is a decode error (message 15
// with the record number, the bare pass file name and the detecting
// place), a failed database call is messages 33 and 34, memory that cannot
// be had and impossible content are internal errors (24); each raises 666,
// which ends the load call with 1, never the process.
//
// A count of entries is bounded by the fields left in the record.
#pragma once

#include <cstdint>

#include "include/tbs_types.h"
#include "include/tbs_uuid.h"
#include "lib/db/api/db3_attr.h"
#include "lib/db/dump/db__load.h"

struct db__cache_t;

inline constexpr int32_t DB__LOAD_STR_BUF_START = 0x4000;
inline constexpr uint32_t DB__LOAD_AREA_CHUNK = 0x4000;
inline constexpr int32_t DB__LOAD_STR_CACHE_BUCKETS = 4093;
inline constexpr uint32_t DB__LOAD_STR_CACHE_BUDGET = 0x40000;

// The string cache of a session: 8-byte offsets to texts with their NUL.
db__cache_t *db__load_str_cache_alloc();

// ---- reporting ----
// "pass1_dump_file" .. "pass3_dump_file" of the current file.
const char *db__load_file_name(db__load_t *s);
[[noreturn]] void db__load_decode_error(db__load_t *s, const char *src, int line);
// A string that string_dump_file holds but its field cannot take (the last
// one fetched): "Damaged string at offset N of "string_dump_file": why",
// then with a source place message 15, else message 34, and the raise.
[[noreturn]] void db__load_string_error(db__load_t *s, const char *why, const char *src = nullptr, int line = 0);
inline constexpr char DB__LOAD_UNDECODABLE[] = "it does not decode as its field";
[[noreturn]] void db__load_kind_error(db__load_t *s, int32_t kind);
// Nothing for status 0, else messages 33 and 34 and the raise.
void db__load_check_status(db__load_t *s, db_status_t status, const char *src, int line);
[[noreturn]] void db__load_internal(db__load_t *s, int line);

// ---- fields ----
void db__load_read_uuid(db__load_t *s, tbs_uuid_t *uuid);
// The oid of an id text; a null text is a decode error too.
void db__load_oid_from_str(db__load_t *s, tbs_oid_t *oid, const char *text);
// The new dbid of the object an oid field names (0 for the null oid); an
// object the database does not hold ends the load (33 with status 2, 34).
tbs_dbid_t db__load_read_obj(db__load_t *s);
// The dbid of an object the database must know (0 for the null oid): from
// the load's own objects, else asked of the database (a failure reported
// at src and line).
tbs_dbid_t db__load_dbid_of(db__load_t *s, const tbs_oid_t &oid, const char *src, int line);
// Records the dbid an object of this load was made with.
void db__load_note_obj(db__load_t *s, const tbs_oid_t &oid, tbs_dbid_t dbid);
// The string at offset in the session's string buffer (offset 0: "").
void db__load_get_str(db__load_t *s, uint64_t offset);
// A copy in the record area; offset 0 gives null.
char *db__load_dup_str(db__load_t *s, uint64_t offset);
// As the two above without the string cache.
void db__load_get_raw_str(db__load_t *s, uint64_t offset);
char *db__load_dup_raw_str(db__load_t *s, uint64_t offset);
// The decoded bytes of an escaped text (null for offset 0); length 0
// takes as many bytes as the text gives, any other must match.
uint8_t *db__load_get_bytes(db__load_t *s, uint64_t offset, uint32_t length, uint32_t *decoded = nullptr);
// Every '/' of text becomes '\', in place.
void db__load_to_backslashes(char *text);
// The dbid and index of a well-known object by oid (dbid 0: not one).
void db__load_wk_lookup(db__load_t *s, const tbs_oid_t *oid, tbs_dbid_t *dbid, int32_t *index);
// The index of the first resolved entry of dbid; 0 when none.
int32_t db__load_wk_index_of(db__load_t *s, tbs_dbid_t dbid);
// The type oid the object-type pre-pass saw for the object (null oid when
// none).
void db__load_obj_type_of(db__load_t *s, const tbs_oid_t *obj, tbs_oid_t *type);
// A value of vtype (1 to 5) from the text at offset (0: no value).
void db__load_get_value(db__load_t *s, db_attr_value_t *value, int32_t vtype, uint64_t offset);
void db__load_free_value(db__load_t *s, db_attr_value_t *value);
// The view of the uuid with the texts, made or corrected (warning 26).
tbs_dbid_t db__load_view_by_uuid(db__load_t *s, const tbs_uuid_t *uuid, const char *text1, const char *text2);
// n zeroed bytes from the record area; null for 0.
void *db__load_alloc_zeroed(db__load_t *s, size_t n);

// ---- the record readers' fields ----
// Each takes the next field of the current record; a field that is
// missing or does not parse is a decode error naming the reader's line.
// Where a reader takes a field: the line of its call (the compilers'
// builtin; the clang of the fuzz build has no std::source_location).
struct db__load_at_t {
    int line_;
    static constexpr db__load_at_t current(int line = __builtin_LINE()) { return {line}; }
    constexpr int line() const { return line_; }
};
uint32_t db__load_word(db__load_t *s, db__load_at_t at = db__load_at_t::current());
uint64_t db__load_wide(db__load_t *s, db__load_at_t at = db__load_at_t::current());
// A wide field taken as the signed value of its low 32 bits.
int64_t db__load_time32(db__load_t *s, db__load_at_t at = db__load_at_t::current());
tbs_timeval_t db__load_timeval(db__load_t *s, db__load_at_t at = db__load_at_t::current());
// A plain oid (kept as an id, not looked up).
tbs_oid_t db__load_oid(db__load_t *s, db__load_at_t at = db__load_at_t::current());
// A string field: its copy in the record area, null for offset 0.
char *db__load_str(db__load_t *s, db__load_at_t at = db__load_at_t::current());
// An oid string field: the oid its text gives (offset 0 does not decode).
tbs_oid_t db__load_oid_str(db__load_t *s, db__load_at_t at = db__load_at_t::current());
// A bytes field (a count and the offset of its escaped text): exactly
// count decoded bytes, *count set; null when the count is 0.
uint8_t *db__load_bytes(db__load_t *s, uint32_t *count, db__load_at_t at = db__load_at_t::current());
// A count of entries that each take at least one field: a decode error
// when the record holds fewer fields than that.
uint32_t db__load_count(db__load_t *s, db__load_at_t at = db__load_at_t::current());
// The same for a count whose value 0 or less (as a signed word) means no
// entries.
uint32_t db__load_count_or_none(db__load_t *s, db__load_at_t at = db__load_at_t::current());
// n object references into an array of dbids (null for 0).
tbs_dbid_t *db__load_objs(db__load_t *s, uint32_t n);
// n zeroed elements of T from the record area (null for 0).
template <class T>
T *db__load_array(db__load_t *s, size_t n) {
    if (n > SIZE_MAX / sizeof(T)) db__load_internal(s, __LINE__);
    return static_cast<T *>(db__load_alloc_zeroed(s, n * sizeof(T)));
}
