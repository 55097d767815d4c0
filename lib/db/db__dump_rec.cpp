// The dump writer's record builder: fields in their encodings, strings
// into the string dump file, each record to the pass file of its kind.
#include <cerrno>
#include <charconv>
#include <cinttypes>
#include <cstring>
#include <vector>

#include "include/ks_errno.h"
#include "include/tbs_status.h"
#include "lib/db/db1.h"
#include "lib/db/db3_attr.h"
#include "lib/db/db__dump_int.h"
#include "lib/db/db__err.h"
#include "lib/ks/imsg.h"

namespace {

// Builds each dump record as one line of text and writes it whole. A db__dump_rec opens the line
// with its kind, the field calls append to it and return the record so that they chain, and end()
// closes it and hands it to db__dump_put for the pass file that pass_of picks. Text does not stand
// in the line: it goes to the string file, and the record carries its offset there.
// db__dump_string_start has to run before the first string is stored, because it sets the offsets
// that the others follow.
constexpr int kTbsWriteFailed = 21;

const char *const kPassNames[DB__DUMP_NPASS] = {"pass1_dump_file", "pass2_dump_file",
                                                 "pass3_dump_file"};

// The pass file of each record kind that the writer writes (-1: none).
constexpr int8_t pass_of(int kind) {
    // Kind 45 goes to pass 1 and kind 69 to pass 3; kind 12 gives -1, which end() refuses.
    switch (kind) {
    case 1: case 2: case 3: case 4: case 5: case 6: case 7: case 8: case 10: case 11: case 14: case 15:
    case 19: case 30: case 31: case 32: case 35: case 40: case 43: case 45: case 56: case 59: case 62:
    case 63: case 64: case 65: case 68: case 77: case 80:
        return DB__DUMP_PASS1;
    case 9: case 17: case 18: case 26: case 27: case 28: case 29: case 33: case 36: case 38: case 41:
    case 42: case 44: case 46: case 47: case 48: case 49: case 50: case 53: case 54: case 55: case 58:
    case 60: case 61: case 66: case 67: case 70: case 71: case 72: case 73: case 74: case 75: case 76:
    case 78: case 79:
        return DB__DUMP_PASS2;
    case 69: return DB__DUMP_PASS3;
    default: return -1;
    }
}

const char *errno_text(int e) { return imsg_strerror(ks_errno_from_host(e)); }

[[noreturn]] void string_write_failed() {
    imsg_print_shared(IMSG_TYPE_ERROR, "libdb", _tbs_cmsg_tbs_msg_table_adr(), kTbsWriteFailed,
                      "string_dump_file", errno_text(errno));
    db__err_abort_call();
}

uint64_t append_string(db__dump_t *s, const char *text, size_t n) {
    const uint64_t at = s->str_size;
    // The count n + 1 takes in the terminating null, so text[n] must be 0 and a string's offset
    // alone is enough to find its end.
    if (std::fwrite(text, 1, n + 1, s->str_file) != n + 1) string_write_failed();
    s->str_size += n + 1;
    return at;
}

// A real as "%.20f", or "%.20e" for one too large for that and for a tiny
// non-zero one (whose digits "%.20f" would lose); "C" notation always.
std::string real_text(double d) {
    char buf[512];
    const double a = d < 0 ? -d : d;
    // Zero stays in fixed form. The upper bound keeps fixed text near 127 characters, well inside
    // buf.
    const bool sci = a > 9.9e105 || (a != 0 && a < 1e-4);
    auto r = std::to_chars(buf, buf + sizeof buf, d, sci ? std::chars_format::scientific : std::chars_format::fixed,
                           20);
    // to_chars writes no terminator, so r.ptr marks the end of the text.
    return std::string(buf, r.ptr);
}

// A string or opaque value's bytes from its holder.
std::vector<char> value_bytes(db__dump_t *s, db_attr_bytes_h_t holder) {
    int32_t len = 0;
    DB__DUMP_CK(s, db_attr_get_value_size(s->h, holder, &len));
    std::vector<char> bytes(size_t(len > 0 ? len : 0));
    int32_t got = 0;
    if (len > 0) DB__DUMP_CK(s, db_attr_next_bytes(s->h, holder, 0, len, bytes.data(), &got));
    // Keeps just the bytes that were really read; a length of zero or less skips the read and
    // gives an empty vector.
    bytes.resize(size_t(got));
    return bytes;
}

}  // namespace

std::string db__dump_oid_text(const tbs_oid_t &o) {
    // The last eight bytes follow the 4 + 2 + 2 bytes of the time fields. They are padded to two
    // digits each, the time fields are not: 0x1a, 2, 3 begins "1a.2.3.".
    const auto *b = reinterpret_cast<const unsigned char *>(&o) + 8;
    char buf[48];
    std::snprintf(buf, sizeof buf, "%x.%x.%x.%02x%02x%02x%02x%02x%02x%02x%02x", unsigned(o.time_low),
                  unsigned(o.time_mid), unsigned(o.time_hi_and_version), b[0], b[1], b[2], b[3], b[4], b[5],
                  b[6], b[7]);
    return buf;
}

void db__dump_put(db__dump_t *s, int pass, const std::string &line) {
    // The range test also protects the kPassNames index used in the error message.
    FILE *f = pass >= 0 && pass < DB__DUMP_NPASS ? s->pass[pass] : nullptr;
    if (!f) db__dump_internal(s, __LINE__);
    if (std::fwrite(line.data(), 1, line.size(), f) != line.size()) {
        imsg_print_shared(IMSG_TYPE_ERROR, "libdb", _tbs_cmsg_tbs_msg_table_adr(), kTbsWriteFailed,
                          kPassNames[pass], errno_text(errno));
        db__err_abort_call();
    }
}

void db__dump_string_start(db__dump_t *s) {
    // A filler byte takes offset 0, which db__dump_string gives for a null pointer. The empty
    // string then lands at 1 and the next string at 2.
    if (std::fputc(0, s->str_file) == EOF) string_write_failed();
    s->str_size = 1;
    s->empty_str = append_string(s, "", 0);
}

uint64_t db__dump_string(db__dump_t *s, const char *text, bool raw) {
    if (!text) return 0;
    const size_t n = std::strlen(text);
    if (n == 0) return s->empty_str;
    // Raw text neither searches nor fills the cache, so equal raw texts are stored again each
    // time. If "abc" is first stored at 2, a cached repeat gives 2 again, while a raw one is
    // appended at 6.
    if (raw) return append_string(s, text, n);
    ++s->str_probes;
    auto it = s->str_cache.find(text);
    if (it != s->str_cache.end()) {
        ++s->str_hits;
        return it->second;
    }
    const uint64_t at = append_string(s, text, n);
    s->str_cache.emplace(text, at);
    s->str_bytes += n + 1;
    if (n + 1 > s->str_max) s->str_max = n + 1;
    return at;
}

// The line starts without a trailing space because each field brings its own: kind 45 with word(1)
// ends as "[ 2d 1 ]".
db__dump_rec::db__dump_rec(db__dump_t *s, int kind) : s_(s), kind_(kind) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "[ %x", unsigned(kind));
    line_ = buf;
}

db__dump_rec &db__dump_rec::word(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, " %x", unsigned(v));
    line_ += buf;
    return *this;
}

db__dump_rec &db__dump_rec::time32(int64_t t) {
    // word() keeps 32 bits, so a time outside the signed range is refused before the cast could
    // cut it. A time of -1 passes and is written as ffffffff.
    if (t < INT32_MIN || t > INT32_MAX) db__dump_cannot_carry(s_, kind_, __LINE__);
    return word(uint32_t(t));
}

db__dump_rec &db__dump_rec::timeval(const tbs_timeval_t &t) {
    return word(uint32_t(t.tv_sec)).word(uint32_t(t.tv_usec));
}

db__dump_rec &db__dump_rec::wide(uint64_t v) {
    char buf[24];
    std::snprintf(buf, sizeof buf, " %" PRIx64, v);
    line_ += buf;
    return *this;
}

db__dump_rec &db__dump_rec::str(const char *text) { return wide(db__dump_string(s_, text, false)); }

db__dump_rec &db__dump_rec::raw(const char *text) { return wide(db__dump_string(s_, text, true)); }

// Inverts each byte and escapes the two results that would clash: 0xFF would become the null that
// ends a string, and 0xFE would become 0x01, the escape mark. The bytes 41 FF FE are stored as BE
// 01 02 01 01.
db__dump_rec &db__dump_rec::bytes(const void *data, uint32_t n) {
    std::string esc;
    esc.reserve(size_t(n) * 2);
    const auto *b = static_cast<const unsigned char *>(data);
    for (uint32_t i = 0; i < n; ++i) {
        if (b[i] == 0xFF) esc += "\x01\x02";
        else if (b[i] == 0xFE) esc += "\x01\x01";
        else esc += char(~b[i]);
    }
    // The count is that of the original bytes, 3 in that example, not of the escaped text.
    word(n);
    return raw(esc.c_str());
}

db__dump_rec &db__dump_rec::oid(const tbs_oid_t &o) {
    line_ += ' ';
    line_ += db__dump_oid_text(o);
    return *this;
}

db__dump_rec &db__dump_rec::dbid(tbs_dbid_t obj) {
    tbs_oid_t o{};
    db__dump_oid_of(s_, obj, &o);
    return oid(o);
}

db__dump_rec &db__dump_rec::oid_str(const tbs_oid_t &o) { return str(db__dump_oid_text(o).c_str()); }

db__dump_rec &db__dump_rec::sid(const credutl_sid_t &sid) {
    char buf[200] = "";
    const char *t = credutl_sid_to_str_raw(&sid, buf);
    // A missing or empty text is recorded as 0, not as the empty string's offset.
    return str(t && *t ? t : nullptr);
}

db__dump_rec &db__dump_rec::value(int32_t vtype, const db_attr_value_t *v) {
    // No value gives 0, which stays distinct from an empty string value, whose offset is not 0.
    if (!v) return wide(0);
    std::string text;
    char buf[32];
    switch (vtype) {
    case VOB_VTYPE_INTEGER:
        std::snprintf(buf, sizeof buf, "%d", v->integer);
        text = buf;
        break;
    case VOB_VTYPE_REAL: text = real_text(v->real); break;
    case VOB_VTYPE_TIME:
        // Both parts are hexadecimal: 16 seconds and 10 microseconds give "10.a".
        std::snprintf(buf, sizeof buf, "%x.%x", unsigned(v->time.tv_sec), unsigned(v->time.tv_usec));
        text = buf;
        break;
    case VOB_VTYPE_STRING: {
        const std::vector<char> b = value_bytes(s_, db_attr_bytes_h_t(v->holder));
        // The text ends at the first null, or at the last byte read when there is none.
        text.assign(b.data(), strnlen(b.data(), b.size()));
        break;
    }
    case VOB_VTYPE_OPAQUE: {
        const std::vector<char> b = value_bytes(s_, db_attr_bytes_h_t(v->holder));
        for (char c : b) {
            // The cast stops a byte such as 0xF0 from being sign-extended into more than two
            // digits.
            std::snprintf(buf, sizeof buf, "%02x", unsigned(static_cast<unsigned char>(c)));
            text += buf;
        }
        break;
    }
    default: db__dump_internal(s_, __LINE__);
    }
    return str(text.c_str());
}

void db__dump_rec::end() {
    line_ += " ]\n";
    const int p = pass_of(kind_);
    // The kind is tested first because a negative p must not index pass[].
    if (p < 0 || !s_->pass[p]) db__dump_internal(s_, __LINE__);
    db__dump_put(s_, p, line_);
}
