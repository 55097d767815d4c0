// The dump format: kind table, format choice and the field texts.
#include "lib/db/dump/db__dump_fmt.h"

#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "lib/db/api/db1.h"
#include "lib/db/api/db1_util.h"
#include "lib/db/api/db3_attr.h"
#include "lib/db/core/db__attr.h"
#include "lib/db/core/db__obj.h"

namespace {

// A kind without a row stays DB__DUMP_NOT_WRITTEN in kind_table. Names must begin with the five
// characters "DUMP_", which db__dump_kind_by_name cuts off by position.
struct kind_row {
    dump_rec_kind kind;
    const char *name;
    db__dump_file_t file;
};

// Every kind the writer writes and its file; the others are never written.
constexpr kind_row kind_rows[] = {
    {DUMP_HEADER, "DUMP_HEADER", DB__DUMP_PASS1},
    {DUMP_END, "DUMP_END", DB__DUMP_EVERY_PASS},
    {DUMP_EVENT_LEGACY, "DUMP_EVENT_LEGACY", DB__DUMP_PASS1},
    {DUMP_OBJECT, "DUMP_OBJECT", DB__DUMP_PASS1},
    {DUMP_FSTAT, "DUMP_FSTAT", DB__DUMP_PASS1},
    {DUMP_BRANCH, "DUMP_BRANCH", DB__DUMP_PASS1},
    {DUMP_VERSION, "DUMP_VERSION", DB__DUMP_PASS1},
    {DUMP_CHECKOUT, "DUMP_CHECKOUT", DB__DUMP_PASS1},
    {DUMP_NSDIR_ENTRY, "DUMP_NSDIR_ENTRY", DB__DUMP_PASS2},
    {DUMP_SLINK_TEXT, "DUMP_SLINK_TEXT", DB__DUMP_PASS1},
    {DUMP_TYPE, "DUMP_TYPE", DB__DUMP_PASS1},
    {DUMP_WK_OBJ, "DUMP_WK_OBJ", DB__DUMP_PASS1},
    {DUMP_SEQ_STATE, "DUMP_SEQ_STATE", DB__DUMP_PASS1},
    {DUMP_LABEL, "DUMP_LABEL", DB__DUMP_PASS2},
    {DUMP_DO, "DUMP_DO", DB__DUMP_PASS2},
    {DUMP_CONFIG_REC, "DUMP_CONFIG_REC", DB__DUMP_PASS1},
    {DUMP_OBJ_TYPE, "DUMP_OBJ_TYPE", DB__DUMP_PASS2},
    {DUMP_DO_LINK_COUNT, "DUMP_DO_LINK_COUNT", DB__DUMP_PASS2},
    {DUMP_SUPERTYPES, "DUMP_SUPERTYPES", DB__DUMP_PASS2},
    {DUMP_TYPE_ATYPES, "DUMP_TYPE_ATYPES", DB__DUMP_PASS2},
    {DUMP_ATYPE_DEFAULT, "DUMP_ATYPE_DEFAULT", DB__DUMP_PASS1},
    {DUMP_ATYPE_ENUM, "DUMP_ATYPE_ENUM", DB__DUMP_PASS1},
    {DUMP_ATYPE_BOUNDS, "DUMP_ATYPE_BOUNDS", DB__DUMP_PASS1},
    {DUMP_ATTR_VALUE, "DUMP_ATTR_VALUE", DB__DUMP_PASS2},
    {DUMP_HLINK_TYPE, "DUMP_HLINK_TYPE", DB__DUMP_PASS1},
    {DUMP_HLINK_ARROW, "DUMP_HLINK_ARROW", DB__DUMP_PASS2},
    {DUMP_ELEM_INFO, "DUMP_ELEM_INFO", DB__DUMP_PASS2},
    {DUMP_POOL, "DUMP_POOL", DB__DUMP_PASS1},
    {DUMP_TRIGGER_TYPE_LEGACY, "DUMP_TRIGGER_TYPE_LEGACY", DB__DUMP_PASS2},
    {DUMP_OBJ_TRIGGER, "DUMP_OBJ_TRIGGER", DB__DUMP_PASS2},
    {DUMP_OBJ_LOCK, "DUMP_OBJ_LOCK", DB__DUMP_PASS1},
    {DUMP_DO_LC_VIEW, "DUMP_DO_LC_VIEW", DB__DUMP_PASS2},
    {DUMP_AREA_LOCK, "DUMP_AREA_LOCK", DB__DUMP_PASS1},
    {DUMP_NEXT_VER_NUM, "DUMP_NEXT_VER_NUM", DB__DUMP_PASS2},
    {DUMP_REPLICA_TYPE, "DUMP_REPLICA_TYPE", DB__DUMP_PASS2},
    {DUMP_REPLICA, "DUMP_REPLICA", DB__DUMP_PASS2},
    {DUMP_OPLOG_ENTRY, "DUMP_OPLOG_ENTRY", DB__DUMP_PASS2},
    {DUMP_MASTER, "DUMP_MASTER", DB__DUMP_PASS2},
    {DUMP_ACTIVITY_TYPE, "DUMP_ACTIVITY_TYPE", DB__DUMP_PASS2},
    {DUMP_ACTIVITY, "DUMP_ACTIVITY", DB__DUMP_PASS2},
    {DUMP_USER, "DUMP_USER", DB__DUMP_PASS2},
    {DUMP_WORK_ENTRY, "DUMP_WORK_ENTRY", DB__DUMP_PASS1},
    {DUMP_ROLE_MAP, "DUMP_ROLE_MAP", DB__DUMP_PASS2},
    {DUMP_DOMAIN, "DUMP_DOMAIN", DB__DUMP_PASS1},
    {DUMP_EXPORT_ROW, "DUMP_EXPORT_ROW", DB__DUMP_PASS2},
    {DUMP_CHECKPOINT, "DUMP_CHECKPOINT", DB__DUMP_PASS2},
    {DUMP_PROCDEF, "DUMP_PROCDEF", DB__DUMP_PASS1},
    {DUMP_PROC_VAR, "DUMP_PROC_VAR", DB__DUMP_PASS1},
    {DUMP_VIEW_DB, "DUMP_VIEW_DB", DB__DUMP_PASS1},
    {DUMP_POLICY, "DUMP_POLICY", DB__DUMP_PASS1},
    {DUMP_ROLEMAP, "DUMP_ROLEMAP", DB__DUMP_PASS2},
    {DUMP_FOLDER, "DUMP_FOLDER", DB__DUMP_PASS2},
    {DUMP_VOB_SECURITY, "DUMP_VOB_SECURITY", DB__DUMP_PASS1},
    {DUMP_OBJ_ROLEMAP, "DUMP_OBJ_ROLEMAP", DB__DUMP_PASS3},
    {DUMP_COMPONENT, "DUMP_COMPONENT", DB__DUMP_PASS2},
    {DUMP_TQX_ACTIVITY, "DUMP_TQX_ACTIVITY", DB__DUMP_PASS2},
    {DUMP_BASELINE, "DUMP_BASELINE", DB__DUMP_PASS2},
    {DUMP_TIMELINE, "DUMP_TIMELINE", DB__DUMP_PASS2},
    {DUMP_STREAM, "DUMP_STREAM", DB__DUMP_PASS2},
    {DUMP_PROJECT, "DUMP_PROJECT", DB__DUMP_PASS2},
    {DUMP_PVOB_INFO, "DUMP_PVOB_INFO", DB__DUMP_PASS2},
    {DUMP_VIEW_ASSOC, "DUMP_VIEW_ASSOC", DB__DUMP_PASS1},
    {DUMP_TRIGGER_TYPE, "DUMP_TRIGGER_TYPE", DB__DUMP_PASS2},
    {DUMP_TASKS, "DUMP_TASKS", DB__DUMP_PASS2},
    {DUMP_EVENT, "DUMP_EVENT", DB__DUMP_PASS1},
};

// Spreads the rows over a table with a slot for every kind from 1 to DB__DUMP_KIND_MAX, kind k at
// index k - 1. Slots are first filled as not written, with a null name, then overwritten from the
// rows. It runs at compile time, so a row whose kind is out of range stops the build.
constexpr std::array<db__dump_kind_info_t, DB__DUMP_KIND_MAX> make_kind_table() {
    std::array<db__dump_kind_info_t, DB__DUMP_KIND_MAX> t{};
    for (int i = 0; i < DB__DUMP_KIND_MAX; ++i) t[size_t(i)] = {i + 1, nullptr, DB__DUMP_NOT_WRITTEN};
    for (const kind_row &r : kind_rows) t[size_t(r.kind - 1)] = {r.kind, r.name, r.file};
    return t;
}
constexpr auto kind_table = make_kind_table();

// Counts in the finished table and not in kind_rows, so two rows of the same kind count once and
// trip the assertion below. Adding or dropping a kind means changing both numbers there.
constexpr int count_written() {
    int n = 0;
    for (const auto &k : kind_table) n += k.file != DB__DUMP_NOT_WRITTEN;
    return n;
}
static_assert(count_written() == 65, "65 kinds are written, 15 are not");

// A hex digit's value by byte, -1 for every other byte.
constexpr std::array<int8_t, 256> make_hex_table() {
    std::array<int8_t, 256> t{};
    for (int c = 0; c < 256; ++c)
        t[size_t(c)] = c >= '0' && c <= '9'   ? int8_t(c - '0')
                       : c >= 'a' && c <= 'f' ? int8_t(c - 'a' + 10)
                       : c >= 'A' && c <= 'F' ? int8_t(c - 'A' + 10)
                                              : int8_t(-1);
    return t;
}
constexpr auto hex_table = make_hex_table();

// The cast matters where char is signed: a byte of 0x80 or more would otherwise be a negative
// index.
int hex_digit(char c) { return hex_table[uint8_t(c)]; }

// 1 to max_digits hex digits, the whole view.
bool parse_hex(std::string_view t, size_t max_digits, uint64_t *v) {
    if (t.empty()) return false;
    // Leading zeros do not count against max_digits, and the last digit is kept even when it is a
    // zero. With a limit of 8, "000000012" loses seven zeros and gives 0x12, and "0000" is read as
    // 0.
    size_t zeros = 0;
    while (zeros + 1 < t.size() && t[zeros] == '0') ++zeros;
    t.remove_prefix(zeros);
    if (t.size() > max_digits) return false;
    uint64_t r = 0;
    for (char c : t) {
        // One bad character refuses the whole text, and *v is set only after the last digit, so a
        // failed call leaves it as it was.
        int d = hex_digit(c);
        if (d < 0) return false;
        r = (r << 4) | uint64_t(d);
    }
    *v = r;
    return true;
}

// Leading digits of a hex part of an oid text, ending in a dot.
bool oid_part(std::string_view *t, size_t max_digits, uint64_t *v) {
    // Moves the view past the dot only on success, which lets id_from_text chain the calls, each
    // one starting where the last ended.
    size_t dot = t->find('.');
    if (dot == std::string_view::npos || !parse_hex(t->substr(0, dot), max_digits, v)) return false;
    t->remove_prefix(dot + 1);
    return true;
}

// v in lower-case hex at p, without leading zeros (width 0) or in width
// digits; the end.
char *hex_at(char *p, uint32_t v, int width) {
    // Counts the digits v needs, at least one: 0x1a2 gives 3. The n < 8 test comes first because a
    // shift by 32 bits would be undefined. With width 2, the value 5 becomes "05".
    int n = 1;
    while (n < 8 && v >> (4 * n)) ++n;
    if (n < width) n = width;
    // Fills from the right, taking the lowest four bits each time.
    for (int i = n - 1; i >= 0; --i, v >>= 4) p[i] = "0123456789abcdef"[v & 15];
    return p + n;
}

// "%x.%x.%x.%02x%02x%02x%02x%02x%02x%02x%02x" of the id's fields.
template <class T>
char *id_to_text(const T *id, char *buf) {
    // The first three fields lose their leading zeros, the last eight bytes keep two digits each:
    // 0x1a, 2 and 0x11d3 start the text as "1a.2.11d3.". With fields of 8, 4 and 4 digits the text
    // has at most 35 characters, so buf needs 36 with the null.
    char *p = hex_at(buf, uint32_t(id->time_low), 0);
    *p++ = '.';
    p = hex_at(p, uint32_t(id->time_mid), 0);
    *p++ = '.';
    p = hex_at(p, uint32_t(id->time_hi_and_version), 0);
    *p++ = '.';
    p = hex_at(p, uint32_t(id->clock_seq_hi_and_reserved), 2);
    p = hex_at(p, uint32_t(id->clock_seq_low), 2);
    for (int i = 0; i < 6; ++i) p = hex_at(p, uint32_t(id->node[i]), 2);
    *p = '\0';
    return buf;
}

// The reverse of id_to_text: three dotted hex parts, then exactly 16 hex digits. Upper-case digits
// and extra leading zeros in the dotted parts are accepted, so a text may differ from the one
// id_to_text would give. *id is written only once the whole text has passed.
template <class T>
bool id_from_text(std::string_view t, T *id) {
    uint64_t a, b, c;
    if (!oid_part(&t, 8, &a) || !oid_part(&t, 4, &b) || !oid_part(&t, 4, &c) || t.size() != 16)
        return false;
    uint8_t bytes[8];
    for (size_t i = 0; i < 8; ++i) {
        int hi = hex_digit(t[2 * i]), lo = hex_digit(t[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        bytes[i] = uint8_t(hi << 4 | lo);
    }
    id->time_low = uint32_t(a);
    id->time_mid = uint16_t(b);
    id->time_hi_and_version = uint16_t(c);
    id->clock_seq_hi_and_reserved = bytes[0];
    id->clock_seq_low = bytes[1];
    // The first two of the eight bytes went into the clock_seq fields; the other six are the node.
    std::memcpy(id->node, bytes + 2, 6);
    return true;
}

// std::to_chars ignores the locale, so the mark is a point everywhere. It adds no terminating
// null, hence the string built from the two pointers.
std::string to_chars_text(double x, std::chars_format fmt) {
    char buf[512];  // %.20f of 9.9e105 needs 127
    auto r = std::to_chars(buf, buf + sizeof buf, x, fmt, 20);
    return std::string(buf, r.ptr);
}

// A decimal prefix of a real: sign, digits, one mark, digits, exponent.
bool real_prefix(std::string_view t, double *x) {
    std::string s(t);
    size_t comma = s.find(',');
    // A comma is taken as the decimal mark only if the text has no point: "1,5" is read as 1.5,
    // while in "1,234.5" the comma stays and the number ends at 1.
    if (comma != std::string::npos && s.find('.') == std::string::npos) s[comma] = '.';
    const char *p = s.data(), *e = s.data() + s.size();
    while (p < e && (*p == ' ' || *p == '\t')) ++p;
    // std::from_chars does not accept a leading plus, so one is skipped by hand.
    if (p < e && *p == '+') ++p;
    if (p < e && *p == '+') return false;
    // Text after the number is ignored: "2.5abc" gives 2.5. No digits, or a value out of range,
    // gives false.
    auto r = std::from_chars(p, e, *x, std::chars_format::general);
    return r.ec == std::errc();
}

}  // namespace

const char *db__dump_pass_name(int32_t pass) {
    switch (pass) {
    case 1: return DB__DUMP_PASS1_NAME;
    case 2: return DB__DUMP_PASS2_NAME;
    case 3: return DB__DUMP_PASS3_NAME;
    default: return nullptr;
    }
}

// A kind in range but not written still gets an entry, with a null name, so a caller must look at
// its file and not only test for a null result.
const db__dump_kind_info_t *db__dump_kind_info(dump_rec_kind kind) {
    if (kind < 1 || kind > DB__DUMP_KIND_MAX) return nullptr;
    return &kind_table[size_t(kind - 1)];
}

// A number out of range and a kind that is not written give the same answer.
db__dump_file_t db__dump_kind_file(dump_rec_kind kind) {
    const db__dump_kind_info_t *k = db__dump_kind_info(kind);
    return k ? k->file : DB__DUMP_NOT_WRITTEN;
}

// Takes the name with or without its prefix and in either case: "label" and "DUMP_Label" both find
// DUMP_LABEL. The result 0 means not found, as kinds start at 1. Only kinds that have a row can be
// found.
dump_rec_kind db__dump_kind_by_name(std::string_view name) {
    for (const kind_row &r : kind_rows) {
        std::string_view full(r.name), bare = full.substr(5);
        auto same = [](std::string_view a, std::string_view b) {
            if (a.size() != b.size()) return false;
            for (size_t i = 0; i < a.size(); ++i)
                if (std::toupper(static_cast<unsigned char>(a[i])) !=
                    std::toupper(static_cast<unsigned char>(b[i])))
                    return false;
            return true;
        };
        if (same(name, full) || same(name, bare)) return r.kind;
    }
    return 0;
}

// Schemas 53 and 54 fix the format alone; for schema 80 the feature level decides: up to 6 gives
// format 35, 7 gives 38, and 8 or more gives 39. The level 1 that db__dump_feature_level falls
// back to therefore means format 35. The result 0 marks a schema with no format.
int32_t db__dump_choose_format(int32_t schema, int32_t feature_level) {
    switch (schema) {
    case 53: return DB__DUMP_FORMAT_34;
    case 54: return DB__DUMP_FORMAT_35;
    case 80:
        if (feature_level <= 6) return DB__DUMP_FORMAT_35;
        return feature_level == 7 ? DB__DUMP_FORMAT_38 : DB__DUMP_FORMAT_39;
    default: return 0;
    }
}

// The third file starts with format 39. DUMP_OBJ_ROLEMAP is the one kind assigned to it alone.
int32_t db__dump_pass_count(int32_t format) { return format >= DB__DUMP_FORMAT_39 ? 3 : 2; }

// The level is the value of an attribute on the object in well-known slot 1. Status 2, at any step
// but the reading of that slot, means there is no such attribute and leaves level 1 with status 0.
// Other failures are returned, also with level 1.
db_status_t db__dump_feature_level(db_handle_t *h, int32_t *level) {
    *level = 1;
    tbs_dbid_t type = 0;
    db_status_t st = db_get_wk_obj(h, 70, &type);
    // An empty slot 70 counts like a missing one, and the type is then looked up by name.
    if (st == 2 || (st == 0 && type == 0)) {
        st = db_obj_resolve_name(h, VOB_MTYPE_ATTR_TYPE, "FeatureLevel", &type);
        if (st == 2) return 0;
    }
    if (st != 0) return st;
    if (type == 0) return 0;
    tbs_dbid_t vob = 0;
    st = db_get_wk_obj(h, 1, &vob);
    if (st != 0) return st;
    db_attr_value_t value{};
    st = db_obj_get_attr(h, vob, type, &value);
    if (st == 2) return 0;
    if (st != 0) return st;
    *level = value.integer;
    return 0;
}

// Changes a type only for schema 80 written in format 35, and there only 35 to 42: 41 becomes 33
// and the other seven become 28, so they cannot be told apart afterwards. 34 and 43 pass
// unchanged.
vob_mtype_t db__dump_old_mtype(int32_t schema, int32_t format, vob_mtype_t mtype) {
    if (schema != 80 || format != DB__DUMP_FORMAT_35 || mtype < 35 || mtype > 42) return mtype;
    return mtype == 41 ? 33 : 28;
}

char *db__dump_oid_to_text(const tbs_oid_t *oid, char *buf) { return id_to_text(oid, buf); }
char *db__dump_uuid_to_text(const tbs_uuid_t *uuid, char *buf) { return id_to_text(uuid, buf); }
bool db__dump_oid_from_text(std::string_view text, tbs_oid_t *oid) { return id_from_text(text, oid); }
bool db__dump_uuid_from_text(std::string_view text, tbs_uuid_t *uuid) {
    return id_from_text(text, uuid);
}

// Each byte is written as its complement, which turns 0x00 into 0xFF. The two bytes whose
// complement would be a null or the mark 0x01 become pairs instead, so the text never holds a
// null: 41 FF becomes BE 01 02. It can be twice as long as the input, hence the reserve.
std::string db__dump_escape(const void *bytes, size_t length) {
    const uint8_t *b = static_cast<const uint8_t *>(bytes);
    std::string out;
    out.reserve(2 * length);
    for (size_t i = 0; i < length; ++i) {
        if (b[i] == 0xFF) {
            out += '\x01';
            out += '\x02';
        } else if (b[i] == 0xFE) {
            out += '\x01';
            out += '\x01';
        } else {
            out += char(uint8_t(~b[i]));
        }
    }
    return out;
}

// A length of 0 means that the length is not known, and any count is accepted. Otherwise the
// result must match exactly: BE 01 02 gives 41 FF with length 2 and fails with 3. After a failure
// bytes may hold the part decoded so far.
bool db__dump_unescape(std::string_view text, uint32_t length, std::vector<uint8_t> *bytes) {
    bytes->clear();
    size_t limit = length ? length : text.size();
    bytes->reserve(std::min(limit, text.size()));
    for (size_t i = 0; i < text.size(); ++i) {
        uint8_t c = uint8_t(text[i]);
        uint8_t b;
        if (c == 0x01) {
            // A mark as the last byte has lost its partner.
            if (i + 1 >= text.size()) return false;
            uint8_t n = uint8_t(text[++i]);
            if (n == 0x02) b = 0xFF;
            else if (n == 0x01) b = 0xFE;
            else return false;
        } else {
            b = uint8_t(~c);
        }
        // Checked before each push, so a text that is too long stops at the expected length.
        if (bytes->size() >= limit) return false;
        bytes->push_back(b);
    }
    return length == 0 || bytes->size() == length;
}

std::string db__dump_real_to_text(double real) {
    double a = std::fabs(real);
    // 20 decimals still leave 17 significant digits at 1e-4, enough to restore a double; smaller
    // values would lose some, so they go out in scientific form. The upper bound keeps the fixed
    // form within the buffer of to_chars_text. Zero is kept out of the small range and stays
    // fixed.
    bool exp = real > 9.9e105 || real < -9.9e105 || (real != 0 && a < 1e-4) || std::isnan(real);
    return to_chars_text(real, exp ? std::chars_format::scientific : std::chars_format::fixed);
}

// An unknown vtype gives false and leaves *text alone.
bool db__dump_value_to_text(int32_t vtype, const db__dump_value_t &value, std::string *text) {
    char buf[64];
    switch (vtype) {
    case DB__DUMP_VALUE_INTEGER:
        std::snprintf(buf, sizeof buf, "%d", int(value.integer));
        *text = buf;
        return true;
    case DB__DUMP_VALUE_REAL:
        *text = db__dump_real_to_text(value.real);
        return true;
    case DB__DUMP_VALUE_TIME:
        // Both parts are hex whole numbers, and the second is not a fraction: 16 seconds and 255
        // microseconds become "10.ff".
        std::snprintf(buf, sizeof buf, "%x.%x", unsigned(value.seconds), unsigned(value.microseconds));
        *text = buf;
        return true;
    // Ends at the first null byte. Without one, find gives npos and substr takes everything.
    case DB__DUMP_VALUE_STRING:
        *text = value.bytes.substr(0, value.bytes.find('\0'));
        return true;
    case DB__DUMP_VALUE_OPAQUE: {
        static const char digits[] = "0123456789abcdef";
        text->clear();
        text->reserve(2 * value.bytes.size());
        // The loop variable is unsigned so that the shift gives an index from 0 to 15 for bytes of
        // 0x80 and above too.
        for (unsigned char c : value.bytes) {
            *text += digits[c >> 4];
            *text += digits[c & 15];
        }
        return true;
    }
    default: return false;
    }
}

// Returns 1 for a value, 0 for a text that does not fit the vtype, and -1 for an unknown vtype.
// *value is cleared first, so it never keeps an earlier content, even on failure.
int32_t db__dump_value_from_text(int32_t vtype, std::string_view text, db__dump_value_t *value) {
    *value = db__dump_value_t{};
    switch (vtype) {
    case DB__DUMP_VALUE_INTEGER: {
        const char *p = text.data(), *e = text.data() + text.size();
        while (p < e && (*p == ' ' || *p == '\t')) ++p;
        if (p < e && *p == '+') ++p;
        int32_t v = 0;
        // Reads a prefix, so "12abc" gives 12. 2147483648 does not fit an int32_t and gives 0, the
        // failure result.
        auto r = std::from_chars(p, e, v, 10);
        if (r.ec != std::errc()) return 0;
        value->integer = v;
        return 1;
    }
    case DB__DUMP_VALUE_REAL: return real_prefix(text, &value->real) ? 1 : 0;
    case DB__DUMP_VALUE_TIME: {
        size_t dot = text.find('.');
        uint64_t s, us;
        // Unlike the numbers above, the text must match to its end: both parts are needed, each of
        // at most 8 digits after leading zeros.
        if (dot == std::string_view::npos || !parse_hex(text.substr(0, dot), 8, &s) ||
            !parse_hex(text.substr(dot + 1), 8, &us))
            return 0;
        value->seconds = uint32_t(s);
        value->microseconds = uint32_t(us);
        return 1;
    }
    case DB__DUMP_VALUE_STRING: value->bytes.assign(text); return 1;
    case DB__DUMP_VALUE_OPAQUE: {
        // Every byte takes two digits, so an odd length cannot be right. An empty text is valid
        // and gives no bytes.
        if (text.size() % 2) return 0;
        value->bytes.resize(text.size() / 2);
        for (size_t i = 0; i < text.size() / 2; ++i) {
            int hi = hex_digit(text[2 * i]), lo = hex_digit(text[2 * i + 1]);
            if (hi < 0 || lo < 0) return 0;
            value->bytes[i] = char(hi << 4 | lo);
        }
        return 1;
    }
    default: return -1;
    }
}

// Takes up to 8 digits after leading zeros, so the value fits the 32-bit word; *word is left alone
// on failure.
bool db__dump_parse_word(std::string_view token, uint32_t *word) {
    uint64_t v;
    if (!parse_hex(token, 8, &v)) return false;
    *word = uint32_t(v);
    return true;
}

// 16 digits are the most a uint64_t holds, so the shifts in parse_hex lose nothing.
bool db__dump_parse_wide(std::string_view token, uint64_t *wide) { return parse_hex(token, 16, wide); }
