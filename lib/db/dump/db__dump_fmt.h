// The dump format shared by the dump writer and the loader: the files of a
// dump directory, the record kinds and the pass file each goes to, the
// format numbers and their choice, and the texts of the field encodings
// (object ids, escaped bytes, attribute values).  Everything here is pure
// text work, independent of any locale: numbers are formatted and parsed
// in the "C" numeric form whatever setlocale chose.
//
// A record is one line: "[ " and the kind in lower-case hex, one blank
// before each field, " ]\n".  Every field is lower-case hex; strings live
// in "string_dump_file" (db__strfile.h) and the record holds their offset.
//
// A dump directory holds "pass1_dump_file", "pass2_dump_file", from format
// 39 on "pass3_dump_file", and "string_dump_file".  Words print as
// uint32_t, wides as PRIx64; an oid is "%x.%x.%x." and eight "%02x" (not
// tbs_oid_to_str's form).  db__dump_kind_file is the table of kinds 1 to 80
// and their file (15 kinds are never written); formats 34/35/38/39 by
// schema and feature level (db__dump_choose_format; db__dump_feature_level
// through the exported calls: slot 70, else "FeatureLevel" by name, else
// 1). Numbers go through std::to_chars and std::from_chars, overflow
// checked; a real is "%.20e" above 9.9e105 in magnitude and for non-zero
// values below 1e-4 (so tiny values keep their digits), else "%.20f"; the
// reader also takes ',' as the mark.  Escaped bytes: 0xFF is 01 02, 0xFE is
// 01 01, any other b is ~b.  Files are created O_CREAT|O_TRUNC|O_NOFOLLOW,
// mode 0600: a symbolic link in the dump directory is refused, never
// followed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "include/tbs_types.h"
#include "include/tbs_uuid.h"
#include "lib/db/api/db_handle.h"

// ---- files of a dump directory ----
inline constexpr char DB__DUMP_PASS1_NAME[] = "pass1_dump_file";
inline constexpr char DB__DUMP_PASS2_NAME[] = "pass2_dump_file";
inline constexpr char DB__DUMP_PASS3_NAME[] = "pass3_dump_file";
inline constexpr char DB__DUMP_STRING_NAME[] = "string_dump_file";

// Where a record kind goes.
enum db__dump_file_t : int8_t {
    DB__DUMP_NOT_WRITTEN = 0,
    DB__DUMP_PASS1 = 1,
    DB__DUMP_PASS2 = 2,
    DB__DUMP_PASS3 = 3,
    DB__DUMP_EVERY_PASS = 4,  // the end record: last of each pass file
};
// The bare name of pass file 1 to 3; null for any other number.
const char *db__dump_pass_name(int32_t pass);

// ---- record kinds ----
typedef int32_t dump_rec_kind;
enum : dump_rec_kind {
    DUMP_HEADER = 1,
    DUMP_END = 2,
    DUMP_EVENT_LEGACY = 3,
    DUMP_OBJECT = 4,
    DUMP_FSTAT = 5,
    DUMP_BRANCH = 6,
    DUMP_VERSION = 7,
    DUMP_CHECKOUT = 8,
    DUMP_NSDIR_ENTRY = 9,
    DUMP_SLINK_TEXT = 10,
    DUMP_TYPE = 11,
    DUMP_WK_OBJ = 14,
    DUMP_SEQ_STATE = 15,
    DUMP_LABEL = 17,
    DUMP_DO = 18,
    DUMP_CONFIG_REC = 19,
    DUMP_OBJ_TYPE = 26,
    DUMP_DO_LINK_COUNT = 27,
    DUMP_SUPERTYPES = 28,
    DUMP_TYPE_ATYPES = 29,
    DUMP_ATYPE_DEFAULT = 30,
    DUMP_ATYPE_ENUM = 31,
    DUMP_ATYPE_BOUNDS = 32,
    DUMP_ATTR_VALUE = 33,
    DUMP_HLINK_TYPE = 35,
    DUMP_HLINK_ARROW = 36,
    DUMP_ELEM_INFO = 38,
    DUMP_POOL = 40,
    DUMP_TRIGGER_TYPE_LEGACY = 41,
    DUMP_OBJ_TRIGGER = 42,
    DUMP_OBJ_LOCK = 43,
    DUMP_DO_LC_VIEW = 44,
    DUMP_AREA_LOCK = 45,
    DUMP_NEXT_VER_NUM = 46,
    DUMP_REPLICA_TYPE = 47,
    DUMP_REPLICA = 48,
    DUMP_OPLOG_ENTRY = 49,
    DUMP_MASTER = 50,
    DUMP_ACTIVITY_TYPE = 53,
    DUMP_ACTIVITY = 54,
    DUMP_USER = 55,
    DUMP_WORK_ENTRY = 56,
    DUMP_ROLE_MAP = 58,
    DUMP_DOMAIN = 59,
    DUMP_EXPORT_ROW = 60,
    DUMP_CHECKPOINT = 61,
    DUMP_PROCDEF = 62,
    DUMP_PROC_VAR = 63,
    DUMP_VIEW_DB = 64,
    DUMP_POLICY = 65,
    DUMP_ROLEMAP = 66,
    DUMP_FOLDER = 67,
    DUMP_VOB_SECURITY = 68,
    DUMP_OBJ_ROLEMAP = 69,
    DUMP_COMPONENT = 70,
    DUMP_TQX_ACTIVITY = 71,
    DUMP_BASELINE = 72,
    DUMP_TIMELINE = 73,
    DUMP_STREAM = 74,
    DUMP_PROJECT = 75,
    DUMP_PVOB_INFO = 76,
    DUMP_VIEW_ASSOC = 77,
    DUMP_TRIGGER_TYPE = 78,
    DUMP_TASKS = 79,
    DUMP_EVENT = 80,
};
inline constexpr dump_rec_kind DB__DUMP_KIND_MAX = 80;

struct db__dump_kind_info_t {
    dump_rec_kind kind;
    const char *name;     // "DUMP_OBJECT"; null for a kind never written
    db__dump_file_t file;
};
// The row of kind 1 to 80 (a kind never written has file NOT_WRITTEN and
// a null name); null outside 1 to 80.
const db__dump_kind_info_t *db__dump_kind_info(dump_rec_kind kind);
// The file of the kind; NOT_WRITTEN outside 1 to 80 too.
db__dump_file_t db__dump_kind_file(dump_rec_kind kind);
// The kind named name ("DUMP_OBJECT", or without the prefix, any case);
// 0 when none.
dump_rec_kind db__dump_kind_by_name(std::string_view name);

// ---- format numbers ----
inline constexpr int32_t DB__DUMP_FORMAT_34 = 34;  // schema 53
inline constexpr int32_t DB__DUMP_FORMAT_35 = 35;  // schema 54; schema 80 up to feature level 6
inline constexpr int32_t DB__DUMP_FORMAT_38 = 38;  // schema 80 at feature level 7
inline constexpr int32_t DB__DUMP_FORMAT_39 = 39;  // schema 80 from feature level 8; pass 3
// The format for a database of schema at feature level; 0 for a schema
// that has no format (the writer's internal error).
int32_t db__dump_choose_format(int32_t schema, int32_t feature_level);
// Number of pass files the format has: 3 from format 39 on, else 2.
int32_t db__dump_pass_count(int32_t format);
// The family feature level of the open database h, by the exported calls:
// well-known slot 70, else the attribute type named "FeatureLevel", then
// that attribute's integer on the VOB object (well-known 1); 1 when there
// is no such type or attribute.  0 and the level, or the failing call's
// status (the writer closes its session and raises).
db_status_t db__dump_feature_level(db_handle_t *h, int32_t *level);
// An object kind as format writes it for a database of schema: for a
// schema-80 database in format 35, 35 to 42 become 28 except 41, which
// becomes 33; otherwise mtype.
vob_mtype_t db__dump_old_mtype(int32_t schema, int32_t format, vob_mtype_t mtype);

// ---- object id text: "%x.%x.%x." and eight "%02x" ----
inline constexpr size_t DB__DUMP_OID_TEXT_SIZE = 36;  // 8+1+4+1+4+1+16 and the NUL
// Writes the text with its NUL into buf; returns buf.
char *db__dump_oid_to_text(const tbs_oid_t *oid, char *buf);
char *db__dump_uuid_to_text(const tbs_uuid_t *uuid, char *buf);
// The text back: hex words of at most 8, 4 and 4 digits, each ending in a
// dot, then exactly 16 hex digits and nothing else.  false when the text is
// anything else (the oid is then unchanged).
bool db__dump_oid_from_text(std::string_view text, tbs_oid_t *oid);
bool db__dump_uuid_from_text(std::string_view text, tbs_uuid_t *uuid);

// ---- escaped bytes ----
// The NUL-free text of at most 2 x length bytes: 0xFF is 01 02, 0xFE is
// 01 01, any other byte b is ~b.
std::string db__dump_escape(const void *bytes, size_t length);
// The bytes of an escaped text: 01 02 -> 0xFF, 01 01 -> 0xFE, any other
// byte b -> ~b.  With length non-zero the text must decode to exactly
// length bytes; with length 0 it may decode to at most text.size() bytes.
// false on a bad escape (01 followed by anything else, or 01 at the end) or
// a count mismatch.
bool db__dump_unescape(std::string_view text, uint32_t length, std::vector<uint8_t> *bytes);

// ---- attribute value texts ----
// Value kinds.
enum : int32_t {
    DB__DUMP_VALUE_INTEGER = 1,
    DB__DUMP_VALUE_REAL = 2,
    DB__DUMP_VALUE_TIME = 3,
    DB__DUMP_VALUE_STRING = 4,
    DB__DUMP_VALUE_OPAQUE = 5,
};
// A value as the writer hands it over and the reader hands it back.  A
// string's bytes are its characters (the writer stops at a NUL; the
// reader hands back the text without a NUL); an opaque value's bytes are
// its bytes.
struct db__dump_value_t {
    int32_t integer = 0;
    double real = 0;
    uint32_t seconds = 0;
    uint32_t microseconds = 0;
    std::string bytes;
};
// The text of a real: "%.20e" when |x| > 9.9e105 or 0 < |x| < 1e-4, else
// "%.20f"; always with a '.' mark.
std::string db__dump_real_to_text(double real);
// The value's text by its kind into text; false for an unknown kind.
bool db__dump_value_to_text(int32_t vtype, const db__dump_value_t &value, std::string *text);
// The value of a text, as the loader converts it: 1 integer, a decimal
// int32 prefix ("12.5" is 12); 2 real, a decimal prefix with '.' or ','
// as mark, exponent allowed; 3 time, "%x.%x" of two 32-bit words; 4
// string, the text; 5 opaque, an even number of hex digits, two a byte.
// 1 done, 0 the text does not convert (a decode error), -1 an unknown
// kind (an internal error).
int32_t db__dump_value_from_text(int32_t vtype, std::string_view text, db__dump_value_t *value);

// ---- numbers ----
// Parse a whole token of 1 to 8 (word) or 1 to 16 (wide) hex digits, either
// case; false on anything else (an overflow included).
bool db__dump_parse_word(std::string_view token, uint32_t *word);
bool db__dump_parse_wide(std::string_view token, uint64_t *wide);
