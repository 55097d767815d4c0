/*
 * Converts typed values between text, memory and database form, and compares, copies and checks
 * them. The vtype tag says which union member is valid, so the functions switch on it. Text
 * becomes a value in val_str_to_value and a database record in val_value_to_dbvalue;
 * val_dbvalue_to_value and val_value_to_str lead back. Strings and opaque bytes live outside the
 * value, in the area the caller names or on the heap, and their database form is a separate stored
 * value known by its id. User errors are printed from the message table here, internal ones are
 * logged through another table.
 */
#include "lib/vob/model/val.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "include/tbs_status.h"
#include "lib/db/api/db3_attr.h"
#include "lib/ks/date.h"
#include "lib/ks/stg.h"
#include "lib/ks/strutl.h"
#include "lib/ks/strutl_text.h"
#include "lib/vob/handle/map_msgs.h"
#include "lib/vob/handle/map_session.h"
#include "lib/vob/names/vob_hook.h"

namespace {

constexpr const char *kMod = "vob/val";

// Texts are addressed by position, the number in the trailing comment, which is one below the
// message number. Positions 1 to 5 must match the vtype codes, since the type names are looked up
// with the code itself.
constexpr imsg_msg_def kDefs[] = {
    {1, "**null value type**"},                              // 0
    {2, "integer"},                                          // 1
    {3, "real"},                                             // 2
    {4, "time"},                                             // 3
    {5, "string"},                                           // 4
    {6, "opaque"},                                           // 5
    {7, "Unrecognized value type: \"%s\".\n"},               // 6
    {8, "**unknown vtype value (%ld)**"},                    // 7
    {9, "Invalid integer value: \"%s\".\n"},                 // 8
    {10, "Invalid real value: \"%s\".\n"},                   // 9
    {11, "Invalid time value: \"%s\".\n"},                   // 10
    {12, "Invalid string value: \"%s\".\n"},                 // 11
    {13, "> %s"},                                            // 12
    {14, ">= %s"},                                           // 13
    {15, "< %s"},                                            // 14
    {16, "<= %s"},                                           // 15
    {17, " and "},                                           // 16
    {18, "Value \"%s\" is not in range (%s).\n"},            // 17
    {19, "Value \"%s\" is not a legal enumerated value.\n"}, // 18
    {20, "Invalid opaque value: \"%s\".\n"},                 // 19
    {21, "Can't compare opaque values.\n"},                  // 20
    {22, "Can't get buffer of size %d \n"},                  // 21
};
IMSG_DEFINE_TABLE(kValTable, "vob_lib", "vob/val", 36, kDefs);
// Catches an entry added or removed, but not two entries swapped.
static_assert(sizeof kDefs / sizeof kDefs[0] == 22);

// Positions in kDefs; they have to move with the table.
enum : int {
    V_BAD_VTYPE = 6, V_UNKNOWN_VTYPE = 7, V_BAD_INT = 8, V_BAD_REAL = 9, V_BAD_TIME = 10,
    V_BAD_STRING = 11, V_GT = 12, V_GE = 13, V_LT = 14, V_LE = 15, V_AND = 16,
    V_NOT_IN_RANGE = 17, V_NOT_IN_ENUMS = 18, V_BAD_OPAQUE = 19, V_CMP_OPAQUE = 20,
    V_NO_BUFFER = 21,
};
// Positions in the common message table that tbs_int_error uses, not in kDefs.
enum : int { B_UNEXPECTED = 35, B_BAD_ARGS = 38, B_BUF_SMALL = 45 };

// The arguments are not checked against the text by the compiler: they must fit its conversions in
// number and type, as V_NOT_IN_RANGE needs two strings.
void error(int index, ...) {
    va_list ap;
    va_start(ap, index);
    imsg_print_sharedv(IMSG_TYPE_ERROR, kMod, &kValTable, index, ap);
    va_end(ap);
}

template <class... A>
void tbs_int_error(const char *file, int line, int index, A... args) {
    tbs_log_int_error("vob", _tbs_cmsg_tbs_msg_table_adr(), index, file, line, nullptr, args...);
}
// These are macros so that file and line name the place of use. VAL_BAD_ARGS also yields
// TBS_ST_ERROR through the comma operator and can stand in a return.
#define VAL_UNEXPECTED() tbs_int_error(__FILE__, __LINE__, B_UNEXPECTED)
#define VAL_BAD_ARGS(fn) (tbs_int_error(__FILE__, __LINE__, B_BAD_ARGS, fn), TBS_ST_ERROR)

// The catalogue's text at index (no arguments).
std::string text_of(int index) {
    char buf[256];
    imsg_snprintf(buf, sizeof buf, &kValTable, index);
    return buf;
}

// Gives -1 for anything but a hex digit, the terminating NUL included.
int hexval(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The line is passed in so that the trace names the failed call and not this helper.
tbs_status_t db_fail(vobinfo_t *vobh, db_status_t r, int line) {
    return map_db_report_error_trace(vobh, r, kMod, __FILE__, line);
}

}  // namespace

const imsg_msg_table_t *_val_vob_msg_table_adr() { return &kValTable; }

// An unknown code is no error here: 9 gives "**unknown vtype value (9)**". Null comes back only
// when buf is null or the text does not fit.
char *val_vtype_to_str(vob_vtype_t vtype, size_t size, char *buf) {
    char text[256];
    if (vtype >= 0 && vtype <= VOB_VTYPE_OPAQUE)
        imsg_snprintf(text, sizeof text, &kValTable, vtype);
    else
        imsg_snprintf(text, sizeof text, &kValTable, V_UNKNOWN_VTYPE, static_cast<long>(vtype));
    if (!buf || strutl_cpy_buf(buf, text, size)) {
        tbs_int_error(__FILE__, __LINE__, B_BUF_SMALL);
        return nullptr;
    }
    return buf;
}

// A null text selects the string type. Otherwise the name must equal a catalogue text exactly,
// case included; on no match *vtype is left unchanged.
tbs_status_t val_str_to_vtype(const char *text, vob_vtype_t *vtype) {
    if (!vtype) return VAL_BAD_ARGS("val_str_to_vtype");
    if (!text) {
        *vtype = VOB_VTYPE_STRING;
        return 0;
    }
    // Starting at the integer type keeps the text of the null type from being accepted as a name.
    for (int t = VOB_VTYPE_INTEGER; t <= VOB_VTYPE_OPAQUE; ++t) {
        if (text_of(t) == text) {
            *vtype = t;
            return 0;
        }
    }
    error(V_BAD_VTYPE, text);
    return TBS_ST_ERROR;
}

// The text is built locally and then copied into the area; *text is set only on success. The quote
// flag affects strings alone.
tbs_status_t val_value_to_str(const vob_value_t *value, int quote, stg_area_t *area, char **text) {
    if (!value || !text) return VAL_BAD_ARGS("val_value_to_str");
    std::string s;
    char buf[64];
    switch (value->vtype) {
    case VOB_VTYPE_INTEGER:
        std::snprintf(buf, sizeof buf, "%ld", static_cast<long>(value->u.integer));
        s = buf;
        break;
    case VOB_VTYPE_REAL:
        // %g keeps six significant digits, so 3.14159265 prints as 3.14159 and does not read back
        // as the same number.
        std::snprintf(buf, sizeof buf, "%g", value->u.real);
        s = buf;
        break;
    case VOB_VTYPE_TIME:
        // Unsigned 32-bit seconds, widened.
        s = date_fmt_token_date_time(static_cast<int64_t>(static_cast<uint32_t>(value->u.time.tv_sec)));
        break;
    case VOB_VTYPE_STRING: {
        const char *str = value->u.string ? value->u.string : "";
        s = quote ? std::string("\"") + str + "\"" : std::string(str);
        break;
    }
    // Two lower-case digits for each byte, without separators: the bytes 10 and 255 become "0aff",
    // which val_str_to_value can read back. An empty value becomes an empty text, which it
    // refuses.
    case VOB_VTYPE_OPAQUE:
        for (size_t i = 0; i < value->u.opaque.count; ++i) {
            std::snprintf(buf, sizeof buf, "%02x", value->u.opaque.bytes[i]);
            s += buf;
        }
        break;
    default:
        VAL_UNEXPECTED();
        return TBS_ST_ERROR;
    }
    char *out = stg_area_strdup(area, s.c_str());
    if (!out) return TBS_ST_ERROR;
    *text = out;
    return 0;
}

// The caller must provide room for len / 2 bytes. Newlines may stand between pairs but not inside
// one: "0a\nff" is two bytes, "0\na" is an error. On failure *count tells how many bytes were
// decoded before it.
tbs_status_t val_hex_to_bytes(const char *text, size_t len, uint8_t *out, size_t *count) {
    size_t n = 0;
    size_t pos = 0;
    while (pos < len) {
        if (text[pos] == '\n') {
            ++pos;
            continue;
        }
        // The second digit may be the text's terminating NUL (odd count).
        int hi = hexval(text[pos]);
        // The length test comes before the second digit is read, so nothing at or beyond len is
        // looked at.
        int lo = hi < 0 || pos + 1 >= len ? -1 : hexval(text[pos + 1]);
        if (hi < 0 || lo < 0) {
            // The message shows the text from the offending digit on: "g4" for "12g4", and nothing
            // for "123", where the second digit is absent. As it is printed with %s, text must end
            // in a NUL even though len is given.
            error(V_BAD_OPAQUE, hi < 0 ? text + pos : pos + 1 < len ? text + pos + 1 : "");
            *count = n;
            return TBS_ST_ERROR;
        }
        out[n++] = static_cast<uint8_t>(hi << 4 | lo);
        pos += 2;
    }
    *count = n;
    return 0;
}

// The value is cleared and tagged before parsing, so after a failure it has the type but a zero
// content.
tbs_status_t val_str_to_value(vob_vtype_t vtype, const char *text, stg_area_t *area,
                              vob_value_t *value) {
    if (!value || !text) return VAL_BAD_ARGS("val_str_to_value");
    *value = vob_value_t{};
    value->vtype = vtype;
    switch (vtype) {
    case VOB_VTYPE_INTEGER: {
        long v = 0;
        // A long may be wider than the 32 bits stored, so 3000000000 is refused here and not cut.
        if (strutl_strtol(text, 0, &v) || v < INT32_MIN || v > INT32_MAX) {
            error(V_BAD_INT, text);
            return TBS_ST_ERROR;
        }
        value->u.integer = static_cast<int32_t>(v);
        return 0;
    }
    case VOB_VTYPE_REAL: {
        double d = 0;
        if (strutl_strtod(text, &d)) {
            error(V_BAD_REAL, text);
            return TBS_ST_ERROR;
        }
        value->u.real = d;
        return 0;
    }
    case VOB_VTYPE_TIME: {
        int64_t t = 0;
        // Times are unsigned 32-bit seconds.
        if (date_str_to_time(text, &t) || t < 0 || t > static_cast<int64_t>(UINT32_MAX)) {
            error(V_BAD_TIME, text);
            return TBS_ST_ERROR;
        }
        // The signed field keeps the unsigned bit pattern: 3000000000 is stored as -1294967296,
        // and the readers cast it back to uint32_t.
        value->u.time.tv_sec = static_cast<int32_t>(static_cast<uint32_t>(t));
        value->u.time.tv_usec = 0;
        return 0;
    }
    case VOB_VTYPE_STRING: {
        char *heap = nullptr;
        if (strutl_cstr_to_str(text, 1, &heap)) {
            error(V_BAD_STRING, text);
            return TBS_ST_ERROR;
        }
        // The text belongs to the caller's area.
        char *s = area == STG_AREA_HEAP ? heap : stg_area_strdup(area, heap);
        // For the heap area s is the same pointer as heap and must survive. In every other case
        // the intermediate copy is released, also when the duplication failed, which is why this
        // precedes the null test.
        if (s != heap) stg_free(heap);
        if (!s) return TBS_ST_ERROR;
        value->u.string = s;
        return 0;
    }
    case VOB_VTYPE_OPAQUE: {
        size_t len = std::strlen(text);
        // Only a text of length 0 is refused; one made of newlines alone passes and gives a count
        // of 0.
        if (len == 0) {
            error(V_BAD_OPAQUE, text);
            return TBS_ST_ERROR;
        }
        // An upper bound that is never 0: newlines take up length but yield no bytes. The true
        // count comes from val_hex_to_bytes.
        size_t size = (len + 1) / 2;
        auto *buf = static_cast<uint8_t *>(stg_alloc(area, size));
        if (!buf) {
            error(V_NO_BUFFER, static_cast<int>(len / 2));
            return TBS_ST_ERROR;
        }
        size_t n = 0;
        if (val_hex_to_bytes(text, len, buf, &n)) {
            // Only a heap buffer is freed singly; one from another area is left to that area.
            if (area == STG_AREA_HEAP) stg_free(buf);
            return TBS_ST_ERROR;
        }
        value->u.opaque.bytes = buf;
        value->u.opaque.count = n;
        return 0;
    }
    default:
        VAL_UNEXPECTED();
        return TBS_ST_ERROR;
    }
}

// Strings and opaque values are stored as a database value of their own, and the record holds just
// its id, to be released with val_free_dbvalue. The other types are copied into the record without
// touching the database. *dbvalue is written only on success.
tbs_status_t val_value_to_dbvalue(vobinfo_t *vobh, const vob_value_t *value,
                                  db_attr_value_t *dbvalue) {
    if (!value || !dbvalue) return VAL_BAD_ARGS("val_value_to_dbvalue");
    db_attr_value_t rec{};
    switch (value->vtype) {
    case VOB_VTYPE_INTEGER: rec.integer = value->u.integer; break;
    case VOB_VTYPE_REAL: rec.real = value->u.real; break;
    case VOB_VTYPE_TIME: rec.time = value->u.time; break;
    case VOB_VTYPE_STRING:
    case VOB_VTYPE_OPAQUE: {
        const void *bytes;
        size_t len;
        if (value->vtype == VOB_VTYPE_STRING) {
            bytes = value->u.string ? value->u.string : "";
            // The NUL is stored too, so "abc" takes 4 bytes and an empty or null string 1.
            // val_dbvalue_to_value relies on finding it.
            len = std::strlen(static_cast<const char *>(bytes)) + 1;
        } else {
            bytes = value->u.opaque.bytes;
            len = value->u.opaque.count;
        }
        // The database call takes a 32-bit signed length, and the cast below would change a larger
        // one.
        if (len > INT32_MAX) {
            VAL_UNEXPECTED();
            return TBS_ST_ERROR;
        }
        db_handle_t *h = nullptr;
        if (tbs_status_t st = map_get_dbh(vobh, 1, 0, &h)) return st;
        db_attr_bytes_h_t id = 0;
        db_status_t r = vob_call("db_attr_create_value", [&] {
            return db_attr_create_value(h, bytes, static_cast<int32_t>(len), &id);
        });
        if (r) return db_fail(vobh, r, __LINE__);
        rec.holder = id;
        break;
    }
    default:
        VAL_UNEXPECTED();
        return TBS_ST_ERROR;
    }
    *dbvalue = rec;
    return 0;
}

tbs_status_t val_free_dbvalue(vobinfo_t *vobh, db_attr_value_t *dbvalue) {
    if (!dbvalue) return VAL_BAD_ARGS("val_free_dbvalue");
    // A holder of 0 means there is nothing to free.
    if (!dbvalue->holder) return 0;
    db_handle_t *h = nullptr;
    if (tbs_status_t st = map_get_dbh(vobh, 1, 0, &h)) return st;
    db_status_t r = vob_call("db_attr_free_value", [&] { return db_attr_free_value(h, dbvalue->holder); });
    if (r) return db_fail(vobh, r, __LINE__);
    // Reset only after a successful free, so a repeated call does nothing and a failed one can be
    // tried again.
    dbvalue->holder = 0;
    return 0;
}

// The type comes from the caller and decides which member of the record is read, so it must be the
// one the record was written with. Strings and opaque bytes are returned in heap memory that
// val_free_value releases.
tbs_status_t val_dbvalue_to_value(vobinfo_t *vobh, vob_vtype_t vtype,
                                  const db_attr_value_t *dbvalue, vob_value_t *value) {
    if (!dbvalue || !value) return VAL_BAD_ARGS("val_dbvalue_to_value");
    vob_value_t v{};
    v.vtype = vtype;
    switch (vtype) {
    case VOB_VTYPE_INTEGER: v.u.integer = dbvalue->integer; break;
    case VOB_VTYPE_REAL: v.u.real = dbvalue->real; break;
    case VOB_VTYPE_TIME: v.u.time = dbvalue->time; break;
    case VOB_VTYPE_STRING:
    case VOB_VTYPE_OPAQUE: {
        db_handle_t *h = nullptr;
        if (tbs_status_t st = map_get_dbh(vobh, 1, 0, &h)) return st;
        int32_t size = 0;
        db_status_t r = vob_call("db_attr_get_value_size",
                                 [&] { return db_attr_get_value_size(h, dbvalue->holder, &size); });
        if (r) return db_fail(vobh, r, __LINE__);
        // INT32_MAX is excluded because size + 1 is computed below in 32 bits.
        if (size < 0 || size == INT32_MAX) {
            VAL_UNEXPECTED();
            return TBS_ST_ERROR;
        }
        // One byte more than reported is requested, to notice a stored value longer than its size:
        // for size 4, 5 bytes are asked for and exactly 4 must arrive. It also keeps the
        // allocation from being of size 0.
        auto *buf = static_cast<uint8_t *>(stg_malloc(static_cast<size_t>(size) + 1));
        if (!buf) return TBS_ST_ERROR;
        int32_t got = 0;
        r = vob_call("db_attr_next_bytes",
                     [&] { return db_attr_next_bytes(h, dbvalue->holder, 0, size + 1, buf, &got); });
        if (r) {
            stg_free(buf);
            return db_fail(vobh, r, __LINE__);
        }
        bool ok = got == size;
        // A string must bring its own terminating NUL, as later code uses it as a C string; a size
        // of 0 is therefore invalid for strings but fine for opaque values.
        if (ok && vtype == VOB_VTYPE_STRING) ok = size > 0 && buf[size - 1] == '\0';
        if (!ok) {
            stg_free(buf);
            VAL_UNEXPECTED();
            return TBS_ST_ERROR;
        }
        if (vtype == VOB_VTYPE_STRING) {
            v.u.string = reinterpret_cast<char *>(buf);
        } else {
            v.u.opaque.bytes = buf;
            v.u.opaque.count = static_cast<size_t>(size);
        }
        break;
    }
    default:
        VAL_UNEXPECTED();
        return TBS_ST_ERROR;
    }
    *value = v;
    return 0;
}

// The copy gets its own bytes in the area. It is assembled in c first, so a failed allocation
// leaves *copy unchanged. A null string stays null.
tbs_status_t val_copy_value(const vob_value_t *value, stg_area_t *area, vob_value_t *copy) {
    if (!value || !copy) return VAL_BAD_ARGS("val_copy_value");
    vob_value_t c = *value;
    if (value->vtype == VOB_VTYPE_STRING && value->u.string) {
        c.u.string = stg_area_strdup(area, value->u.string);
        if (!c.u.string) return TBS_ST_ERROR;
    } else if (value->vtype == VOB_VTYPE_OPAQUE) {
        // Without this an empty opaque value would share the source's pointer, and freeing both
        // would release the same memory twice.
        c.u.opaque.bytes = nullptr;
        if (value->u.opaque.count) {
            c.u.opaque.bytes = static_cast<uint8_t *>(stg_alloc(area, value->u.opaque.count));
            if (!c.u.opaque.bytes) return TBS_ST_ERROR;
            std::memcpy(c.u.opaque.bytes, value->u.opaque.bytes, value->u.opaque.count);
        }
    }
    *copy = c;
    return 0;
}

// Releases what the value points to, not the value itself. It uses stg_free, so it fits values
// from val_dbvalue_to_value and those made in STG_AREA_HEAP.
tbs_status_t val_free_value(vob_value_t *value) {
    if (!value) return VAL_BAD_ARGS("val_free_value");
    switch (value->vtype) {
    case VOB_VTYPE_STRING:
        stg_free(value->u.string);
        value->u.string = nullptr;
        return 0;
    case VOB_VTYPE_OPAQUE:
        stg_free(value->u.opaque.bytes);
        value->u.opaque.bytes = nullptr;
        return 0;
    case VOB_VTYPE_INTEGER:
    case VOB_VTYPE_REAL:
    case VOB_VTYPE_TIME:
        return 0;
    default:
        VAL_UNEXPECTED();
        return TBS_ST_ERROR;
    }
}

// Only the sign of *cmp counts, since strings pass on the result of strcoll. Values of different
// types are reported as bad arguments and not ordered.
tbs_status_t val_cmp_value(const vob_value_t *a, const vob_value_t *b, int *cmp) {
    if (!a || !b || !cmp || a->vtype != b->vtype) return VAL_BAD_ARGS("val_cmp_value");
    switch (a->vtype) {
    case VOB_VTYPE_INTEGER:
        *cmp = a->u.integer < b->u.integer ? -1 : a->u.integer > b->u.integer;
        return 0;
    // A NaN on either side is neither less nor equal and gives 1.
    case VOB_VTYPE_REAL:
        *cmp = a->u.real < b->u.real ? -1 : a->u.real == b->u.real ? 0 : 1;
        return 0;
    case VOB_VTYPE_TIME: {
        // Compared as unsigned, like the conversions: the stored -1294967296 stands for 3000000000
        // and sorts after 2000000000.
        auto x = static_cast<uint32_t>(a->u.time.tv_sec), y = static_cast<uint32_t>(b->u.time.tv_sec);
        *cmp = x < y ? -1 : x > y;
        return 0;
    }
    // The order follows the collation of the process's current locale; a null string counts as
    // empty.
    case VOB_VTYPE_STRING:
        *cmp = std::strcoll(a->u.string ? a->u.string : "", b->u.string ? b->u.string : "");
        return 0;
    case VOB_VTYPE_OPAQUE:
        error(V_CMP_OPAQUE);
        return TBS_ST_ERROR;
    default:
        VAL_UNEXPECTED();
        return TBS_ST_ERROR;
    }
}

tbs_status_t val_eq_value(const vob_value_t *a, const vob_value_t *b, int *equal) {
    if (!a || !b || !equal || a->vtype != b->vtype) return VAL_BAD_ARGS("val_eq_value");
    // Opaque values have equality but no order, so they are settled here and never reach
    // val_cmp_value, which would report an error.
    if (a->vtype == VOB_VTYPE_OPAQUE) {
        // With equal counts of 0, memcmp is skipped, as the byte pointers may then be null.
        size_t n = a->u.opaque.count;
        *equal = n == b->u.opaque.count &&
                 (n == 0 || std::memcmp(a->u.opaque.bytes, b->u.opaque.bytes, n) == 0);
        return 0;
    }
    if (a->vtype < VOB_VTYPE_INTEGER || a->vtype > VOB_VTYPE_STRING) {
        VAL_UNEXPECTED();
        return TBS_ST_ERROR;
    }
    int c = 0;
    if (tbs_status_t st = val_cmp_value(a, b, &c)) return st;
    *equal = c == 0;
    return 0;
}

// Returns 1 for equal and 0 for different, not an ordering. Two null pointers are equal.
int val_quickcmp_value(const vob_value_t *a, const vob_value_t *b) {
    if (!a && !b) return 1;
    // Testing the types first makes a mismatch a plain 0, without the logged error val_eq_value
    // would raise.
    if (!a || !b || a->vtype != b->vtype) return 0;
    int eq = 0;
    // A comparison that fails counts as different.
    if (val_eq_value(a, b, &eq)) return 0;
    return eq;
}

// Writes the range as text: an inclusive lower bound 1 and an exclusive upper bound 10 give ">= 1
// and < 10", and an absent bound is left out. At least one is required. A missing or too small
// buffer has its own status, 1084.
tbs_status_t val_range_to_str(const vob_value_t *lower, int lower_excl, const vob_value_t *upper,
                              int upper_excl, size_t size, char *buf) {
    if (!lower && !upper) return VAL_BAD_ARGS("val_range_to_str");
    std::string s;
    auto add = [&](const vob_value_t *v, int index) -> tbs_status_t {
        char *t = nullptr;
        if (tbs_status_t st = val_value_to_str(v, 1, STG_AREA_HEAP, &t)) return st;
        // The 256 extra bytes leave room for the comparison sign around the value, so that long
        // strings are not cut at this step.
        std::vector<char> part(std::strlen(t) + 256);
        imsg_snprintf(part.data(), part.size(), &kValTable, index, t);
        s += part.data();
        stg_free(t);
        return 0;
    };
    if (lower)
        if (tbs_status_t st = add(lower, lower_excl ? V_GT : V_GE)) return st;
    if (lower && upper) s += text_of(V_AND);
    if (upper)
        if (tbs_status_t st = add(upper, upper_excl ? V_LT : V_LE)) return st;
    if (!buf || strutl_cpy_buf(buf, s.c_str(), size)) {
        tbs_int_error(__FILE__, __LINE__, B_BUF_SMALL);
        return 1084;
    }
    return 0;
}

// Each bound is optional; with neither, any value passes.
tbs_status_t val_check_in_range(const vob_value_t *lower, int lower_excl,
                                const vob_value_t *upper, int upper_excl,
                                const vob_value_t *value) {
    if (!value) return VAL_BAD_ARGS("val_check_in_range");
    bool out = false;
    int c = 0;
    if (lower) {
        if (tbs_status_t st = val_cmp_value(lower, value, &c)) return st;
        // The bound is the first operand, so a positive result means the value lies below it. With
        // an exclusive lower bound of 1 the value 1 compares as 0 and is out; with an inclusive
        // one it is in.
        if (c > 0 || (c == 0 && lower_excl)) out = true;
    }
    if (!out && upper) {
        if (tbs_status_t st = val_cmp_value(upper, value, &c)) return st;
        if (c < 0 || (c == 0 && upper_excl)) out = true;
    }
    if (!out) return 0;
    // The range text serves the message alone, so a failure to build it is ignored and the value
    // is still reported as out of range.
    char range[128] = "";
    (void)val_range_to_str(lower, lower_excl, upper, upper_excl, sizeof range, range);
    char *vt = nullptr;
    if (tbs_status_t st = val_value_to_str(value, 1, STG_AREA_HEAP, &vt)) return st;
    error(V_NOT_IN_RANGE, vt, range);
    stg_free(vt);
    // A comparison that cannot be made, as with opaque values, gives the same status, so the
    // status alone does not tell the two apart.
    return TBS_ST_ERROR;
}

// With a count of 0 the list may be null, and every value is then rejected.
tbs_status_t val_check_in_enums(const vob_value_t *values, int count, const vob_value_t *value) {
    if (!value || (count > 0 && !values)) return VAL_BAD_ARGS("val_check_in_enums");
    for (int i = 0; i < count; ++i) {
        int eq = 0;
        // An entry of another type ends the search with an error, even if a later entry would
        // match; all entries must have the value's type.
        if (tbs_status_t st = val_eq_value(&values[i], value, &eq)) return st;
        if (eq) return 0;
    }
    char *vt = nullptr;
    // Rendered without quotes, because the message text puts its own around the value.
    if (tbs_status_t st = val_value_to_str(value, 0, STG_AREA_HEAP, &vt)) return st;
    error(V_NOT_IN_ENUMS, vt);
    stg_free(vt);
    return TBS_ST_ERROR;
}
