// The VOB database schema: one constexpr table of every record type, field,
// key and set of schemas 80 and 54 (db__schema_tab.h holds the rows), and the
// numbering rules over it.
//
// A record row gives its schema-80 and schema-54 numbers (-1: absent) and its
// fields in field-number order: the field at position f of record n is
// engine field n * 1000 + f.  Compound keys follow the data fields and take
// the next numbers.  A record whose layout differs in schema 54 carries a
// second field list; all others use one list for both schemas.
//
// From this table the build writes the two dictionaries (db__dict.h) and the
// layout structs and traits S80 / S54 (generated db__layout.h).
//
// The table is checked at compile time (data fields before compound keys,
// every field inside its record and aligned, sets naming known records);
// the lookups are record, number, fields, data_len, compound_offset and
// compound_len.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace db__sch {

// Value kinds of a field.
enum class vk : char {
    i32 = 'i',    // signed 32-bit
    u32 = 'u',    // unsigned 32-bit (dbids, hashes, flag words)
    i64 = 'q',    // signed 64-bit (offsets, 64-bit times)
    sid = 's',    // 64-bit string id or record address
    bytes = 'b',  // inline bytes (oids, uuids, text heads)
    flag = 'f',   // one unsigned byte
    group = 'g',  // a group over the member fields that follow it
    compound = 'k',
};

// Key kinds.
enum class kk : char { none = 'n', unique = 'u', dups = 'd' };

// One component of a compound key: a field position of the same record.
struct kpart {
    int8_t field = -1;
    bool desc = false;
};
inline constexpr int kMaxParts = 6;

struct fdef {
    const char *name = "";  // the member name in the layout struct
    vk kind = vk::u32;
    int16_t len = 4;        // bytes (elements * element size)
    int16_t off = 0;        // offset in the record's data area
    kk key = kk::none;
    bool optional = false;  // an optional key (stored on request)
    bool member = false;    // a member of the group above
    int8_t elems = 1;       // array elements of an i32/u32 field
    std::array<kpart, kMaxParts> parts{};
    int8_t nparts = 0;

    constexpr fdef uk() const { fdef f = *this; f.key = kk::unique; return f; }
    constexpr fdef dk() const { fdef f = *this; f.key = kk::dups; return f; }
    constexpr fdef opt() const { fdef f = *this; f.optional = true; return f; }
    constexpr fdef in_group() const { fdef f = *this; f.member = true; return f; }
};

// Field makers (name, offset in the data area).
constexpr fdef I(const char *n, int off) { return {n, vk::i32, 4, int16_t(off)}; }
constexpr fdef U(const char *n, int off) { return {n, vk::u32, 4, int16_t(off)}; }
constexpr fdef Q(const char *n, int off) { return {n, vk::i64, 8, int16_t(off)}; }
constexpr fdef S(const char *n, int off) { return {n, vk::sid, 8, int16_t(off)}; }
// A one-word address (schema 53's own lists).
constexpr fdef S4(const char *n, int off) { return {n, vk::sid, 4, int16_t(off)}; }
constexpr fdef B(const char *n, int off, int len) { return {n, vk::bytes, int16_t(len), int16_t(off)}; }
constexpr fdef F1(const char *n, int off) { return {n, vk::flag, 1, int16_t(off)}; }
constexpr fdef UA(const char *n, int off, int count) {
    fdef f{n, vk::u32, int16_t(4 * count), int16_t(off)};
    f.elems = int8_t(count);
    return f;
}
constexpr fdef IA(const char *n, int off, int count) {
    fdef f{n, vk::i32, int16_t(4 * count), int16_t(off)};
    f.elems = int8_t(count);
    return f;
}
constexpr fdef G(const char *n, int off, int len) { return {n, vk::group, int16_t(len), int16_t(off)}; }
// A compound key over field positions; desc is a mask over the parts (bit i:
// part i runs from high to low).
constexpr fdef K(const char *n, kk kind, std::initializer_list<int> fields, unsigned desc = 0) {
    fdef f{n, vk::compound, 0, 0, kind};
    int i = 0;
    for (int p : fields) {
        f.parts[size_t(i)] = {int8_t(p), bool(desc >> i & 1)};
        ++i;
    }
    f.nparts = int8_t(i);
    return f;
}
inline constexpr unsigned D0 = 1, D1 = 2, D2 = 4, D3 = 8, D4 = 16, D5 = 32;

// Storage area of a record type (which area lock covers it).
enum class area : int8_t { one = 1, two = 2 };

struct rdef {
    const char *name;       // the record constant (OBJECT, BRANCH, ...)
    int16_t n80, n54;       // record numbers; -1 when the schema lacks it
    int16_t len80;          // data-area bytes
    std::span<const fdef> f80;
    int16_t len54 = 0;      // 0: as schema 80
    std::span<const fdef> f54 = {};  // empty: as schema 80
    area ar = area::one;
    bool system = false;    // the system record: no fields, owner at open
    const char *alias = nullptr;  // a descriptive second name
    std::span<const fdef> f53 = {};  // empty: schema 54's, narrowed (fields53)
};

struct sdef {
    const char *name;      // SET_... constant
    int16_t n80, n54;      // set numbers without the 20000 base; -1 absent
    const char *owner;     // record constants
    const char *member;
};

}  // namespace db__sch

#include "lib/db/core/db__schema_tab.h"

namespace db__sch {

inline constexpr int kRecordBase = 10000;
inline constexpr int kSetBase = 20000;

// The row of a record constant (nullptr when unknown).
constexpr const rdef *record(std::string_view name) {
    for (const rdef &r : kRecords)
        if (name == r.name) return &r;
    return nullptr;
}
constexpr bool has_record(std::string_view name) {
    for (const rdef &r : kRecords)
        if (name == r.name) return true;
    return false;
}
// Schema 53 has schema 54's records, sets and numbers.
constexpr int number(const rdef &r, int schema) { return schema == 54 || schema == 53 ? r.n54 : r.n80; }
std::span<const fdef> fields53(const rdef &r);
int data_len53(const rdef &r);
constexpr std::span<const fdef> fields(const rdef &r, int schema) {
    if (schema == 53) return fields53(r);
    return schema == 54 && !r.f54.empty() ? r.f54 : r.f80;
}
constexpr int data_len(const rdef &r, int schema) {
    if (schema == 53) return data_len53(r);
    return schema == 54 && r.len54 ? r.len54 : r.len80;
}
constexpr int set_number(const sdef &s, int schema) { return schema == 54 || schema == 53 ? s.n54 : s.n80; }

// The bytes a field's value occupies inside a compound key and its alignment.
constexpr int key_align(const fdef &f) {
    switch (f.kind) {
    case vk::i64: return 8;
    case vk::sid: return f.len;  // 8; 4 in schema 53
    case vk::bytes:
    case vk::flag: return 1;
    default: return 4;
    }
}

// Offset of part p within a compound key value, and the key's length: the
// components in order, each aligned to its width.
constexpr int compound_offset(std::span<const fdef> fs, const fdef &k, int p) {
    int at = 0;
    for (int i = 0; i <= p; ++i) {
        const fdef &c = fs[size_t(k.parts[size_t(i)].field)];
        int a = key_align(c);
        at = (at + a - 1) / a * a;
        if (i == p) return at;
        at += c.len;
    }
    return at;
}
constexpr int compound_len(std::span<const fdef> fs, const fdef &k) {
    int last = k.nparts - 1;
    return compound_offset(fs, k, last) + fs[size_t(k.parts[size_t(last)].field)].len;
}

// Sound-table checks, run at compile time below.
constexpr bool fields_sound(std::span<const fdef> fs, int len) {
    bool seen_compound = false;
    for (size_t i = 0; i < fs.size(); ++i) {
        const fdef &f = fs[i];
        if (f.kind == vk::compound) {
            seen_compound = true;
            if (f.key == kk::none || f.nparts < 1) return false;
            for (int p = 0; p < f.nparts; ++p) {
                int c = f.parts[size_t(p)].field;
                if (c < 0 || size_t(c) >= fs.size() || fs[size_t(c)].kind == vk::compound) return false;
            }
            continue;
        }
        if (seen_compound) return false;  // data fields come first
        if (f.off < 0 || f.off + f.len > len) return false;
        if (f.kind != vk::bytes && f.kind != vk::flag && f.kind != vk::group &&
            f.off % key_align(f) != 0)
            return false;
    }
    return true;
}
constexpr bool table_sound() {
    for (const rdef &r : kRecords) {
        if (r.system) continue;
        if (!fields_sound(r.f80, r.len80)) return false;
        if (r.n54 >= 0 && !fields_sound(fields(r, 54), data_len(r, 54))) return false;
    }
    for (const sdef &s : kSets)
        if (!has_record(s.owner) || !has_record(s.member)) return false;
    return true;
}
static_assert(table_sound(), "the schema table has a misplaced field or key");

// Schema 53: schema 54's fields in the same order, each address (S) and each
// 64-bit offset or size (Q) one 32-bit word, no alignment gaps, the inline
// byte areas of kNarrow53 shorter; a record with its own f53 list keeps it.
// The data area ends right after the last field.
struct narrow53 {
    const char *record, *field;
    int16_t len;
};
inline constexpr narrow53 kNarrow53[] = {
    {"STRING", "head", 65},
    {"ATTR_VALUE", "head", 49},
    {"NS_ENTRY", "name_head", 62},
    {"ROLE_MAP_ENTRY", "head", 70},
    {"PROC_RULE", "states_head", 26},
    {"PROC_VAR", "head", 62},
};

// The narrowed field list of each record (empty for records schema 54
// lacks and the system record), built once (db__schema53.cpp).
std::vector<fdef> derive53(const rdef &r);

}  // namespace db__sch
