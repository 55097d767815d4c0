// The record reader of a pass file.
#include "lib/db/dump/db__dump_in.h"

#include <cerrno>
#include <cstdlib>
#include <sys/types.h>

namespace {

// Turns each line of a pass file into a cursor over its fields. db__dump_in_next checks the frame
// and leaves pos just after the kind and end at the closing bracket; the getters then move pos
// towards end, all of them through db__dump_get_token. Unless db__dump_in_next returned 1, pos and
// end are both 0, so a getter finds no field.
bool blank(char c) { return c == ' ' || c == '\t'; }

// Reads one line without its LF (and a CR before it); false at the end of
// the file with nothing read.  A read error leaves ferror set.
bool read_line(db__dump_in_t *in) {
    std::string *line = &in->line;
    line->clear();
    // getline reuses read_buf and grows it for a longer line; a last line without LF still comes
    // back as a line.
    ssize_t n = ::getline(&in->read_buf, &in->read_cap, in->stream);
    if (n <= 0) return false;
    line->assign(in->read_buf, size_t(n));
    if (line->back() == '\n') line->pop_back();
    if (!line->empty() && line->back() == '\r') line->pop_back();
    return true;
}

}  // namespace

// The reset drops read_buf without freeing it, so a reader already in use must be closed first.
int32_t db__dump_in_open(db__dump_in_t *in, const char *path) {
    *in = db__dump_in_t{};
    in->stream = std::fopen(path, "rbe");
    if (in->stream) std::setvbuf(in->stream, nullptr, _IOFBF, 1 << 16);
    return in->stream ? 1 : 0;
}

void db__dump_in_close(db__dump_in_t *in) {
    if (in->stream) std::fclose(in->stream);
    in->stream = nullptr;
    db__dump_in_free_buffer(in);
}

void db__dump_in_free_buffer(db__dump_in_t *in) {
    // Null and 0 let a second call do nothing and let getline allocate afresh.
    std::free(in->read_buf);
    in->read_buf = nullptr;
    in->read_cap = 0;
}

int32_t db__dump_in_next(db__dump_in_t *in, dump_rec_kind *kind) {
    in->kind = 0;
    in->pos = in->end = 0;
    // Cleared so that an old errno is not reported as the cause of a read error.
    errno = 0;
    if (!in->stream) {
        errno = EBADF;
        return -2;
    }
    if (!read_line(in)) {
        if (std::ferror(in->stream)) {
            if (errno == 0) errno = EIO;
            return -2;
        }
        return 0;
    }
    // Counted before the frame is checked, so a malformed line also has its number.
    ++in->record_no;
    const std::string &l = in->line;
    // "[", blanks, the kind, ..., blanks, "]".
    size_t p = 0;
    while (p < l.size() && blank(l[p])) ++p;
    if (p >= l.size() || l[p] != '[') return -1;
    size_t q = ++p;
    while (q < l.size() && blank(l[q])) ++q;
    if (q == p) return -1;
    size_t e = l.size();
    while (e > q && blank(l[e - 1])) --e;
    if (e == q || l[e - 1] != ']') return -1;
    size_t close = e - 1;
    // Refuses "[ ]", which has no kind, and "[ 4]", which lacks the blank before the bracket.
    if (close <= q || !blank(l[close - 1])) return -1;
    size_t k = q;
    while (k < close && !blank(l[k])) ++k;
    uint32_t word;
    // Only the range is checked here: "51" passes as 81, above DB__DUMP_KIND_MAX.
    if (!db__dump_parse_word(std::string_view(l).substr(q, k - q), &word) || word == 0 ||
        word > uint32_t(INT32_MAX))
        return -1;
    in->kind = dump_rec_kind(word);
    // For "[ 1f 2a ]" the kind is 31, pos is 4 and end is 8.
    in->pos = k;
    in->end = close;
    *kind = in->kind;
    return 1;
}

bool db__dump_get_token(db__dump_in_t *in, std::string_view *token) {
    const std::string &l = in->line;
    size_t p = in->pos;
    while (p < in->end && blank(l[p])) ++p;
    if (p >= in->end) {
        in->pos = p;
        return false;
    }
    size_t q = p;
    while (q < in->end && !blank(l[q])) ++q;
    *token = std::string_view(l).substr(p, q - p);
    // Moved before the caller parses the token, so a field that fails to parse is still consumed.
    in->pos = q;
    return true;
}

bool db__dump_get_word(db__dump_in_t *in, uint32_t *word) {
    std::string_view t;
    return db__dump_get_token(in, &t) && db__dump_parse_word(t, word);
}

bool db__dump_get_int(db__dump_in_t *in, int32_t *word) {
    uint32_t w;
    if (!db__dump_get_word(in, &w)) return false;
    *word = int32_t(w);
    return true;
}

bool db__dump_get_time32(db__dump_in_t *in, int64_t *seconds) {
    int32_t w;
    // Passing through int32_t extends the sign: "ffffffff" gives -1, not 4294967295.
    if (!db__dump_get_int(in, &w)) return false;
    *seconds = w;
    return true;
}

bool db__dump_get_timeval(db__dump_in_t *in, uint32_t *seconds, uint32_t *microseconds) {
    // When only the second field fails, *seconds has already been set.
    return db__dump_get_word(in, seconds) && db__dump_get_word(in, microseconds);
}

bool db__dump_get_wide(db__dump_in_t *in, uint64_t *wide) {
    std::string_view t;
    return db__dump_get_token(in, &t) && db__dump_parse_wide(t, wide);
}

bool db__dump_get_oid(db__dump_in_t *in, tbs_oid_t *oid) {
    std::string_view t;
    return db__dump_get_token(in, &t) && db__dump_oid_from_text(t, oid);
}

bool db__dump_get_uuid(db__dump_in_t *in, tbs_uuid_t *uuid) {
    std::string_view t;
    return db__dump_get_token(in, &t) && db__dump_uuid_from_text(t, uuid);
}

bool db__dump_at_end(const db__dump_in_t *in) {
    size_t p = in->pos;
    while (p < in->end && blank(in->line[p])) ++p;
    return p >= in->end;
}
