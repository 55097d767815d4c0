/*
 * Turns byte strings into ids and back, keeping the first bytes in an engine record and the rest
 * in the string file. The store functions share one routine, which for shared strings searches by
 * hash first and raises a use count on a match. The getters make the record of an id current,
 * check its stored length and tail, and only then size or fill a buffer. The engine steps work on
 * the current record of h->task, so their order matters: a field read, write or delete acts on the
 * record that the step before it left current.
 */
#include "lib/db/core/db__str.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>

#include "lib/db/core/db__misc_common.h"
#include "lib/db/core/db__src.h"
#include "lib/db/engine/dbe_key.h"
#include "lib/db/engine/dbe_record.h"
#include "lib/ks/stg.h"

namespace {

template <class S>
using rec_t = typename S::STRING_t;
#if !ORVO_DB_SCHEMA53
// The inline size used in the code is taken from the head field itself; this ties the public
// constant to that layout, so changing one without the other fails to build.
static_assert(sizeof(S80::STRING_t::head) == DB__STR_INLINE);
#endif
static_assert(S80::STRING == S54::STRING && S80::STRING_FREE == S54::STRING_FREE);

// The part of a string that lies in its record. With 89 inline bytes, a length of 200 gives 89 and
// leaves a tail of 111; a length of 40 gives 40 and no tail.
template <class S>
int32_t inline_len(int32_t length) {
    return length < db__str_inline<S> ? length : db__str_inline<S>;
}

void *alloc_or_die(size_t n) {
    void *p = stg_malloc(n);
    if (!p) db__err_fatal(DB__SRC_STR, __LINE__);
    return p;
}

// Matches stg_malloc, so a buffer is freed on each path that leaves the scope before release()
// hands it to the caller.
struct stg_deleter {
    void operator()(void *p) const { stg_free(p); }
};
using stg_buf = std::unique_ptr<char[], stg_deleter>;

// Makes id current; anything but a STRING record is refused.
template <class S>
void db__str_check_string_record(db_handle_t *h, db__str_id_t id) {
    db_address a = id;
    DB__CHECK(h, d_set_current_address(&a, &h->task, -1), DB__SRC_STR);
    int32_t type = 0;
    DB__CHECK(h, d_current_record_type(&type, &h->task, -1), DB__SRC_STR);
    DB__REQUIRE(h, type == S::STRING, DB__SRC_STR);
}

// A STRING record as stored data: a length of 2^31 or more and a tail that
// the string file does not hold (checked when tails is set) are damage.
template <class S>
void check(db_handle_t *h, const rec_t<S> &r, bool tails) {
    // A negative length would pass through inline_len unchanged and become a huge size_t in the
    // copies.
    DB__STORED(h, r.length >= 0, DB__SRC_STR);
    if (r.length > db__str_inline<S>) {
        int64_t tail = int64_t(r.length) - db__str_inline<S>;
        // The limit is subtracted rather than the offset added, so the sum cannot overflow. With
        // 65 inline bytes and a 2147483647-byte file, a length of 165 has a tail of 100 and an
        // offset of at most 2147483547.
        DB__STORED(h, r.tail_offset >= 0 && r.tail_offset <= db__str_free_all<S> - tail, DB__SRC_STR);
        if (tails) db__str_file_require_held(h, r.tail_offset, tail, DB__SRC_STR);
    }
}

template <class S>
rec_t<S> read_current(db_handle_t *h, bool tails) {
    rec_t<S> r{};
    DB__CHECK(h, d_read_record(&r, &h->task, -1), DB__SRC_STR);
    check<S>(h, r, tails);
    return r;
}

template <class S>
rec_t<S> read_string(db_handle_t *h, db__str_id_t id) {
    db__str_check_string_record<S>(h, id);
    return read_current<S>(h, true);
}

// The whole string of a checked record into out (length bytes).
template <class S>
void copy_out(db_handle_t *h, const rec_t<S> &r, char *out) {
    // Writes exactly r.length bytes and no NUL; callers that want one allocate a byte more and set
    // it themselves.
    std::memcpy(out, r.head, size_t(inline_len<S>(r.length)));
    if (r.length > db__str_inline<S>)
        db__str_file_get<S>(h, int64_t(r.length) - db__str_inline<S>, r.tail_offset, out + db__str_inline<S>);
}

// An engine key step that may find nothing: true when it found a record.
bool found(db_handle_t *h, int32_t status) {
    // Status 2 means nothing was found and ends a search quietly; other statuses go through
    // DB__CHECK.
    if (status == 2) return false;
    DB__CHECK(h, status, DB__SRC_STR);
    return true;
}

template <class S>
db__str_id_t find(db_handle_t *h, const void *bytes, int32_t length, uint32_t hash) {
    auto *b = static_cast<const char *>(bytes);
    // Allocated at the first candidate that needs it and reused after that: tails are read only
    // for records of equal length, so the size stays right.
    stg_buf scratch;  // one tail buffer per search
    for (int32_t st = d_lookup_key(S::STRING_F::hash, &hash, &h->task, -1); found(h, st);
         st = d_next_key(S::STRING_F::hash, &h->task, -1)) {
        rec_t<S> r{};
        DB__CHECK(h, d_read_record(&r, &h->task, -1), DB__SRC_STR);
        // The key steps run on past the equal hashes, so the first differing hash ends the search.
        if (r.hash != hash) break;
        check<S>(h, r, true);
        // Length and inline bytes are compared first, so the string file is read only for
        // candidates that agree on both.
        if (r.length != length || std::memcmp(r.head, b, size_t(inline_len<S>(length))) != 0) continue;
        if (length > db__str_inline<S>) {
            size_t tail = size_t(length - db__str_inline<S>);
            if (!scratch) scratch.reset(static_cast<char *>(alloc_or_die(tail)));
            // Reads the file without moving the current record, so d_next_key and the address step
            // below still start from this candidate.
            db__str_file_get<S>(h, int64_t(tail), r.tail_offset, scratch.get());
            if (std::memcmp(scratch.get(), b + db__str_inline<S>, tail) != 0) continue;
        }
        db_address a = 0;
        DB__CHECK(h, d_get_current_address(&a, &h->task, -1), DB__SRC_STR);
        return a;
    }
    return 0;
}

template <class S>
db__str_id_t db__str_really_store_str(db_handle_t *h, const void *bytes, int32_t length, bool shared) {
    if (!bytes || length == 0) return 0;
    DB__REQUIRE(h, length > 0, DB__SRC_STR);
    uint32_t hash = db__misc_hash(bytes, size_t(length));
    if (shared) {
        if (db__str_id_t id = find<S>(h, bytes, length, hash)) {
            db__str_check_string_record<S>(h, id);
            int32_t uses = 0;
            DB__CHECK(h, d_read_field(S::STRING_F::use_count, &uses, &h->task, -1), DB__SRC_STR);
            // Keeps the increment from overflowing. Storing the same shared bytes twice gives one
            // id with a count of 2, which then takes two deletes to remove.
            DB__REQUIRE(h, uses >= 0 && uses < INT32_MAX, DB__SRC_STR);
            ++uses;
            DB__CHECK(h, d_write_field(S::STRING_F::use_count, &uses, &h->task, -1), DB__SRC_STR);
            return id;
        }
    }
    rec_t<S> r{};
    r.length = length;
    r.hash = hash;
    r.use_count = 1;
    std::memcpy(r.head, bytes, size_t(inline_len<S>(length)));
    // The tail is saved before the record is created: the record needs its offset, and saving
    // makes a free-space record current, which would misdirect the steps after the creation.
    if (length > db__str_inline<S>)
        r.tail_offset = db__str_file_save<S>(h, int64_t(length) - db__str_inline<S>,
                                             static_cast<const char *>(bytes) + db__str_inline<S>);
    DB__CHECK(h, d_create_record(S::STRING, &r, &h->task, -1), DB__SRC_STR);
    // Acts on the record just created. Without this key the hash lookup in find does not reach the
    // string, which is what keeps unshared strings apart.
    if (shared) DB__CHECK(h, d_store_optional_key(S::STRING_F::hash, &h->task, -1), DB__SRC_STR);
    db_address self = 0;
    DB__CHECK(h, d_get_current_address(&self, &h->task, -1), DB__SRC_STR);
    db__str_id_t id = self;
    // The address exists only once the record does, so it is written in a second step.
    DB__CHECK(h, d_write_field(S::STRING_F::self, &id, &h->task, -1), DB__SRC_STR);
    return id;
}

// The length of a NUL-terminated text, which a string can hold.
int32_t text_len(db_handle_t *h, const char *text) {
    size_t n = std::strlen(text);
    // Checked before the cast, which would otherwise cut a longer length down to a wrong value.
    DB__REQUIRE(h, n <= size_t(INT32_MAX), DB__SRC_STR);
    return int32_t(n);
}

}  // namespace

template <class S>
db__str_id_t db__str_store_str(db_handle_t *h, const void *bytes, int32_t length) {
    return db__str_really_store_str<S>(h, bytes, length, true);
}
DB__INSTANTIATE(db__str_store_str);

template <class S>
db__str_id_t db__str_store_unshared_str(db_handle_t *h, const void *bytes, int32_t length) {
    return db__str_really_store_str<S>(h, bytes, length, false);
}
DB__INSTANTIATE(db__str_store_unshared_str);

template <class S>
db__str_id_t db__str_store_ascii_str(db_handle_t *h, const char *text) {
    return text ? db__str_really_store_str<S>(h, text, text_len(h, text), true) : 0;
}
DB__INSTANTIATE(db__str_store_ascii_str);

// Leaves the use count as it is, so the returned id does not stand for a use of its own: the
// record goes when the other holders have deleted theirs.
template <class S>
db__str_id_t db__str_find_str(db_handle_t *h, const void *bytes, int32_t length) {
    if (!bytes || length == 0) return 0;
    DB__REQUIRE(h, length > 0, DB__SRC_STR);
    return find<S>(h, bytes, length, db__misc_hash(bytes, size_t(length)));
}
DB__INSTANTIATE(db__str_find_str);

template <class S>
db__str_id_t db__str_find_ascii_str(db_handle_t *h, const char *text) {
    return text ? db__str_find_str<S>(h, text, text_len(h, text)) : 0;
}
DB__INSTANTIATE(db__str_find_ascii_str);

template <class S>
void db__str_get_str(db_handle_t *h, db__str_id_t id, char **out, int32_t *out_length) {
    // Even the empty string gets an allocated buffer, so callers free every result the same way.
    if (id == 0) {
        *out = static_cast<char *>(alloc_or_die(1));
        **out = 0;
        *out_length = 0;
        return;
    }
    rec_t<S> r = read_string<S>(h, id);
    // One is added as size_t, since a length of INT32_MAX would overflow in 32 bits.
    stg_buf buf(static_cast<char *>(alloc_or_die(size_t(r.length) + 1)));
    copy_out<S>(h, r, buf.get());
    // The outputs are set only after the copy has succeeded; until then buf owns the memory.
    buf[size_t(r.length)] = 0;
    *out = buf.release();
    *out_length = r.length;
}
DB__INSTANTIATE(db__str_get_str);

// The length is dropped, so a string with a NUL byte inside appears to end there; db__str_get_str
// reports the full length.
template <class S>
char *db__str_get_ascii_str(db_handle_t *h, db__str_id_t id) {
    char *s = nullptr;
    int32_t n = 0;
    db__str_get_str<S>(h, id, &s, &n);
    return s;
}
DB__INSTANTIATE(db__str_get_ascii_str);

template <class S>
void db__str_get_str_no_alloc(db_handle_t *h, db__str_id_t id, int32_t capacity, void *buffer,
                              int32_t *out_length) {
    if (id == 0) {
        *out_length = 0;
        return;
    }
    rec_t<S> r = read_string<S>(h, id);
    // Must come before the copy, which writes r.length bytes without looking at capacity.
    DB__REQUIRE(h, r.length <= capacity, DB__SRC_STR);
    copy_out<S>(h, r, static_cast<char *>(buffer));
    *out_length = r.length;
}
DB__INSTANTIATE(db__str_get_str_no_alloc);

template <class S>
void db__str_free_str(char **buffer) {
    if (!buffer) return;
    if (*buffer) stg_free(*buffer);
    *buffer = nullptr;
}
DB__INSTANTIATE(db__str_free_str);

template <class S>
void db__str_delete_str(db_handle_t *h, db__str_id_t id) {
    if (id == 0) return;
    db__str_check_string_record<S>(h, id);
    // The tail is not checked against the file here, so a string whose tail the file no longer
    // holds can still be deleted.
    rec_t<S> r = read_current<S>(h, false);
    DB__REQUIRE(h, r.use_count > 0, DB__SRC_STR);
    int32_t uses = r.use_count - 1;
    if (uses > 0) {
        DB__CHECK(h, d_write_field(S::STRING_F::use_count, &uses, &h->task, -1), DB__SRC_STR);
        return;
    }
    // The copy in r outlives the record and still supplies the offset and length of the tail to
    // queue.
    DB__CHECK(h, d_delete_record(&h->task, -1), DB__SRC_STR);
    if (r.length > db__str_inline<S>)
        db__str_file_rm<S>(h, r.tail_offset, int64_t(r.length) - db__str_inline<S>);
}
DB__INSTANTIATE(db__str_delete_str);

template <class S>
db__str_id_t db__str_store_ovf_str(db_handle_t *h, const void *bytes, int32_t length, void *fixed,
                                   int32_t fixed_size) {
    // Returns without writing to fixed, which keeps its earlier content.
    if (!bytes || length == 0) return 0;
    DB__REQUIRE(h, length > 0 && fixed_size >= 0, DB__SRC_STR);
    // With a length of 100 and a fixed size of 40, 40 bytes go into fixed and 60 into a shared
    // string; a length of 40 fits whole and gives id 0.
    int32_t head = length < fixed_size ? length : fixed_size;
    std::memcpy(fixed, bytes, size_t(head));
    if (head == length) return 0;
    return db__str_store_str<S>(h, static_cast<const char *>(bytes) + head, length - head);
}
DB__INSTANTIATE(db__str_store_ovf_str);

template <class S>
char *db__str_get_ovf_str(const db__str_ovf_t *v) {
    db_handle_t *h = v->h;
    DB__REQUIRE(h, v->fixed_size >= 0, DB__SRC_STR);
    DB__STORED(h, v->total >= 0, DB__SRC_STR);
    bool fits = v->total <= v->fixed_size;
    // Id and length must agree: an id is present exactly when the value is longer than the fixed
    // field.
    DB__STORED(h, fits == (v->id == 0), DB__SRC_STR);
    int32_t head = fits ? v->total : v->fixed_size;
    // The stored rest must hold the whole length before it sizes a buffer.
    rec_t<S> r{};
    if (!fits) {
        r = read_string<S>(h, v->id);
        // For a total of 100 and a fixed size of 40 the stored rest must be 60 bytes; a longer one
        // would make copy_out write past the buffer.
        DB__STORED(h, r.length == v->total - head, DB__SRC_STR);
    }
    stg_buf buf(static_cast<char *>(alloc_or_die(size_t(v->total) + 1)));
    std::memcpy(buf.get(), v->fixed, size_t(head));
    if (!fits) copy_out<S>(h, r, buf.get() + head);
    buf[size_t(v->total)] = 0;
    return buf.release();
}
DB__INSTANTIATE(db__str_get_ovf_str);

template <class S>
int32_t db__str_dump_str_table(db_handle_t *h) {
    int32_t none = 1;
    for (int32_t st = d_first_of_type(S::STRING, &h->task, -1); found(h, st);
         st = d_next_of_type(&h->task, -1)) {
        // No type check is needed, as the walk visits STRING records only. Copying the string out
        // leaves the record current for the address and the next step.
        rec_t<S> r = read_current<S>(h, true);
        stg_buf buf(static_cast<char *>(alloc_or_die(size_t(r.length) + 1)));
        copy_out<S>(h, r, buf.get());
        buf[size_t(r.length)] = 0;
        db_address a = 0;
        DB__CHECK(h, d_get_current_address(&a, &h->task, -1), DB__SRC_STR);
        if constexpr (S::addr_bytes == 4)
            std::printf("String strid == %lu, string == '%s'\n", (unsigned long)a, buf.get());
        else
            std::printf("String strid == %" PRIu64 ", string == '%s'\n", uint64_t(a), buf.get());
        none = 0;
    }
    return none;
}
DB__INSTANTIATE(db__str_dump_str_table);
