// The record writer of the dump.
#include "lib/db/dump/db__dump_out.h"

#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "include/tbs_status.h"
#include "lib/db/core/db__err.h"
#include "lib/db/core/db__misc_common.h"
#include "lib/db/core/db__src.h"
#include "lib/ks/imsg.h"

namespace {

// Basic types messages.
enum { TBS_MSG_OPEN = 18, TBS_MSG_CLOSE = 19, TBS_MSG_WRITE = 21 };

constexpr int32_t STR_CACHE_BUCKETS = 4093;
constexpr uint32_t STR_CACHE_BUDGET = 0x80000;

// Hashes the characters without the terminator. It must agree with str_equal: two keys that
// compare equal have to give the same hash, or a cached string would not be found.
uint32_t str_hash(const void *key) {
    const char *s = static_cast<const char *>(key);
    return db__misc_hash(s, std::strlen(s));
}

// Returns 1 for equal keys and 0 otherwise, the reverse of strcmp's own zero for a match.
int str_equal(const void *a, const void *b) {
    return std::strcmp(static_cast<const char *>(a), static_cast<const char *>(b)) == 0;
}

// Takes the reason from errno, so a caller must not run anything that could change errno between
// the failed write and this call.
[[noreturn]] void write_failed(const char *bare_name) {
    imsg_print(IMSG_TYPE_ERROR, _tbs_cmsg_tbs_msg_table_adr(), TBS_MSG_WRITE, bare_name,
               imsg_strerror(errno));
    db__err_abort_call();
}

// Returns null with errno describing the step that failed. O_NOFOLLOW makes the open fail when the
// last path component is a symbolic link, and O_TRUNC empties an existing file.
FILE *create_text(const std::string &path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    FILE *f = ::fdopen(fd, "w");
    if (!f) {
        // The descriptor has no stream to own it at this point and must be closed by hand. close
        // may change errno, so the fdopen error is kept across it.
        int e = errno;
        ::close(fd);
        errno = e;
    }
    return f;
}

// A blank (or the text lead) and v in lower-case hex without leading zeros.
void append_hex(std::string *line, const char *lead, uint64_t v) {
    // Sixteen characters are enough for any 64-bit value, at four bits a digit.
    char buf[16];
    size_t n = 0;
    do {
        // Digits are filled from the end of the buffer, lowest first. For 0x2a, 'a' lands in
        // buf[15] and '2' in buf[14], n is 2, and "2a" is appended from buf + 14. The test at the
        // bottom of the loop makes zero come out as "0", not as an empty field.
        buf[sizeof buf - ++n] = "0123456789abcdef"[v & 15];
        v >>= 4;
    } while (v);
    line->append(lead);
    line->append(buf + sizeof buf - n, n);
}

void put_offset(db__dump_out_t *out, uint64_t offset) { append_hex(&out->line, " ", offset); }

// The record under way; a field outside a record is a broken writer.
void need_record(db__dump_out_t *out, int line) {
    if (out->kind == 0) db__err_internal(nullptr, DB__SRC_DUMP, line);
}

}  // namespace

int32_t db__dump_out_open(db__dump_out_t *out, const char *dir, int32_t format, int32_t schema) {
    out->format = format;
    out->schema = schema;
    std::string base(dir);
    // A directory "d" becomes "d/", and one that already ends in a slash is left alone. An empty
    // one stays empty, so the names are then relative to the current directory.
    if (!base.empty() && base.back() != '/') base += '/';
    for (int32_t p = 1; p <= db__dump_pass_count(format); ++p) {
        std::string path = base + db__dump_pass_name(p);
        // Pass p lives in slot p - 1. The stream is stored before it is tested, so
        // db__dump_out_close can find everything opened so far when a later file fails.
        out->pass[p - 1] = create_text(path);
        if (!out->pass[p - 1]) {
            // Saved first, because errno may change before the message is formatted.
            int e = errno;
            imsg_print(IMSG_TYPE_ERROR, _tbs_cmsg_tbs_msg_table_adr(), TBS_MSG_OPEN, path.c_str(),
                       imsg_strerror(e));
            db__dump_out_close(out);
            return 0;
        }
    }
    std::string path = base + DB__DUMP_STRING_NAME;
    if (!strfile_start_dump(path.c_str(), &out->strings)) {
        int e = errno;
        imsg_print(IMSG_TYPE_ERROR, _tbs_cmsg_tbs_msg_table_adr(), TBS_MSG_OPEN, path.c_str(),
                   imsg_strerror(e));
        db__dump_out_close(out);
        return 0;
    }
    return 1;
}

void db__dump_out_close(db__dump_out_t *out) {
    db__cache_free(&out->str_cache);
    // Goes over all three slots, not the format's pass count. Slots that were never opened are
    // null and skipped, which lets this run after a partly failed open.
    for (int32_t p = 0; p < 3; ++p) {
        if (!out->pass[p]) continue;
        if (std::fclose(out->pass[p]) != 0)
            imsg_print(IMSG_TYPE_ERROR, _tbs_cmsg_tbs_msg_table_adr(), TBS_MSG_CLOSE,
                       db__dump_pass_name(p + 1), imsg_strerror(errno));
        // Cleared even after a failed fclose, since the stream must not be used again either way.
        // The null also makes a second call skip this slot.
        out->pass[p] = nullptr;
    }
    if (out->strings && strfile_close_and_free(&out->strings) != 0)
        imsg_print(IMSG_TYPE_ERROR, _tbs_cmsg_tbs_msg_table_adr(), TBS_MSG_CLOSE, DB__DUMP_STRING_NAME,
                   imsg_strerror(errno));
    out->strings = nullptr;
    out->kind = 0;
    out->line.clear();
}

// Format 39 and schema 80 give the line "[ 1 27 50 ]", as numbers are written in hex.
void db__dump_out_header(db__dump_out_t *out) {
    db__dump_rec_begin(out, DUMP_HEADER);
    db__dump_put_int(out, out->format);
    db__dump_put_int(out, out->schema);
    db__dump_rec_end(out);
}

void db__dump_out_end(db__dump_out_t *out) {
    for (int32_t p = 0; p < db__dump_pass_count(out->format); ++p) {
        FILE *f = out->pass[p];
        if (!f) db__err_internal(nullptr, DB__SRC_DUMP, __LINE__);
        // A stdio failure need not set errno. Starting from 0 lets such a failure be told apart
        // and reported as EIO, not with a stale reason.
        errno = 0;
        // The flush pushes out the records still buffered, so a full disk can raise here.
        // db__dump_out_close only prints its failures and would let the dump count as complete.
        if (std::fputs("[ 2 ]\n", f) == EOF || std::fflush(f) != 0) {
            if (errno == 0) errno = EIO;
            write_failed(db__dump_pass_name(p + 1));
        }
        // Each pass file's end record counts, so format 39 adds three to the total.
        ++out->records;
    }
}

// The put functions need a begin before them, and db__dump_rec_end must close the record before
// the next begin. There is one line buffer, and starting again discards whatever it holds.
void db__dump_rec_begin(db__dump_out_t *out, dump_rec_kind kind) {
    db__dump_file_t file = db__dump_kind_file(kind);
    if (file < DB__DUMP_PASS1 || file > DB__DUMP_PASS3 || !out->pass[file - 1])
        db__err_internal(nullptr, DB__SRC_DUMP, __LINE__);
    out->kind = kind;
    out->line.clear();
    append_hex(&out->line, "[ ", unsigned(kind));
}

void db__dump_rec_end(db__dump_out_t *out) {
    need_record(out, __LINE__);
    // Must be read before the kind is cleared, because it selects both the stream and the file
    // name in the error message.
    int32_t pass = db__dump_kind_file(out->kind);
    out->line += " ]\n";
    out->kind = 0;
    FILE *f = out->pass[pass - 1];
    errno = 0;
    // ferror also catches an earlier error on the stream that is still set, even if this fwrite
    // took every byte.
    if (std::fwrite(out->line.data(), 1, out->line.size(), f) != out->line.size() ||
        std::ferror(f)) {
        if (errno == 0) errno = EIO;
        write_failed(db__dump_pass_name(pass));
    }
    out->line.clear();
    ++out->records;
}

void db__dump_put_word(db__dump_out_t *out, uint32_t word) {
    need_record(out, __LINE__);
    append_hex(&out->line, " ", word);
}

void db__dump_put_int(db__dump_out_t *out, int32_t word) { db__dump_put_word(out, uint32_t(word)); }

void db__dump_put_time32(db__dump_out_t *out, int64_t seconds) {
    // The check is made on the 64-bit value, before the narrowing could hide an overflow. Negative
    // times are allowed: -1 is written as ffffffff.
    if (seconds < INT32_MIN || seconds > INT32_MAX)
        db__dump_cannot_carry(out, __LINE__, "a time beyond the signed 32-bit range");
    db__dump_put_word(out, uint32_t(int32_t(seconds)));
}

void db__dump_put_timeval(db__dump_out_t *out, uint32_t seconds, uint32_t microseconds) {
    db__dump_put_word(out, seconds);
    db__dump_put_word(out, microseconds);
}

void db__dump_put_wide(db__dump_out_t *out, uint64_t wide) {
    need_record(out, __LINE__);
    put_offset(out, wide);
}

// Returns the string's offset in the string file. Zero is reserved for a null text, which is why a
// zero from strfile_write can be treated as a failed write.
uint64_t db__dump_store_str(db__dump_out_t *out, const char *text, int32_t share) {
    if (!out->strings) db__err_internal(nullptr, DB__SRC_DUMP, __LINE__);
    // Runs before the null test, so the first call of any sort stores "" first and it gets the
    // lowest offset.
    if (out->empty_offset == 0) {
        out->empty_offset = strfile_write(out->strings, "");
        if (out->empty_offset == 0) write_failed(DB__DUMP_STRING_NAME);
    }
    if (!text) return 0;
    if (!*text) return out->empty_offset;
    if (!share) {
        uint64_t at = strfile_write(out->strings, text);
        if (at == 0) write_failed(DB__DUMP_STRING_NAME);
        return at;
    }
    if (!out->str_cache)
        out->str_cache = db__cache_alloc(STR_CACHE_BUCKETS, STR_CACHE_BUDGET, 1, 8, str_hash,
                                         str_equal, nullptr);
    void *value = nullptr;
    if (db__cache_find_entry(out->str_cache, text, &value)) {
        uint64_t at;
        // The cache value is the 8-byte offset itself. It is copied with memcpy, as the cache
        // gives no typed or aligned pointer to rely on.
        std::memcpy(&at, value, sizeof at);
        return at;
    }
    uint64_t at = strfile_write(out->strings, text);
    if (at == 0) write_failed(DB__DUMP_STRING_NAME);
    void **value_word = nullptr;
    // The key length includes the terminator, 4 for "abc", because str_hash and str_equal read the
    // stored key as a C string.
    db__cache_add_entry(out->str_cache, text, uint32_t(std::strlen(text) + 1), 8, nullptr,
                        &value_word);
    std::memcpy(*value_word, &at, sizeof at);
    return at;
}

void db__dump_put_str(db__dump_out_t *out, const char *text) {
    need_record(out, __LINE__);
    put_offset(out, db__dump_store_str(out, text, 1));
}

void db__dump_put_raw_str(db__dump_out_t *out, const char *text) {
    need_record(out, __LINE__);
    put_offset(out, db__dump_store_str(out, text, 0));
}

void db__dump_put_bytes(db__dump_out_t *out, const void *bytes, uint32_t length) {
    db__dump_put_word(out, length);
    // The store takes a C string, so raw bytes have to pass through db__dump_escape first. The
    // count written before it is that of the raw bytes, not of the escaped text.
    std::string text = length ? db__dump_escape(bytes, length) : std::string();
    put_offset(out, db__dump_store_str(out, text.c_str(), 0));
}

// Puts the oid's text directly into the record line, whereas db__dump_put_oid_str stores the same
// text in the string file and writes its offset. The two are not interchangeable for a reader.
void db__dump_put_oid(db__dump_out_t *out, const tbs_oid_t *oid) {
    need_record(out, __LINE__);
    char buf[DB__DUMP_OID_TEXT_SIZE];
    db__dump_oid_to_text(oid ? oid : &TBS_OID_NULL, buf);
    out->line += ' ';
    out->line += buf;
}

void db__dump_put_oid_str(db__dump_out_t *out, const tbs_oid_t *oid) {
    char buf[DB__DUMP_OID_TEXT_SIZE];
    db__dump_put_str(out, db__dump_oid_to_text(oid ? oid : &TBS_OID_NULL, buf));
}

void db__dump_put_uuid_str(db__dump_out_t *out, const tbs_uuid_t *uuid) {
    char buf[DB__DUMP_OID_TEXT_SIZE];
    db__dump_put_str(out, db__dump_uuid_to_text(uuid ? uuid : &TBS_UUID_NULL, buf));
}

void db__dump_put_sid(db__dump_out_t *out, const credutl_sid_t *sid) {
    if (!sid) {
        db__dump_put_str(out, nullptr);
        return;
    }
    char buf[CREDUTL_SID_STR_MAX];
    db__dump_put_str(out, credutl_sid_to_str_raw(sid, buf));
}

void db__dump_put_value(db__dump_out_t *out, int32_t vtype, const db__dump_value_t *value) {
    if (!value) {
        db__dump_put_str(out, nullptr);
        return;
    }
    std::string text;
    if (!db__dump_value_to_text(vtype, *value, &text))
        db__dump_cannot_carry(out, __LINE__, "an unknown value kind");
    // A value whose text is empty gets the offset of "", which keeps it distinct from the 0 of a
    // null value.
    db__dump_put_str(out, text.c_str());
}

void db__dump_cannot_carry(db__dump_out_t *out, int line, const char *what) {
    imsg_print(IMSG_TYPE_ERROR, _db_db_msg_table_adr(), DB_MSG_INTERNAL, DB__SRC_DUMP, line);
    imsg_print(IMSG_TYPE_ERROR_CONT, "A dump record of kind %d cannot carry %s.\n", -1,
               int(out->kind), what);
    // Dropped only after the message has used the kind. With the kind at 0, a put or an end that
    // came later would hit the internal error in need_record and not extend the refused record.
    out->kind = 0;
    out->line.clear();
    db__err_abort_call();
}
