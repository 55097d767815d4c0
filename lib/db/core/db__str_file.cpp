#include "lib/db/core/db__str_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "lib/db/core/db__src.h"
#include "lib/db/api/db_conf.h"
#include "lib/db/engine/dbe_key.h"
#include "lib/db/engine/dbe_record.h"
#include "lib/ks/imsg.h"
#include "lib/ks/stg.h"
#include "lib/ks/sysutl.h"
#include "nt/lib/unix_nt.h"

// The tails an update transaction saved, not yet written: one range per
// run of tails that follow each other in the file, in the order saved.
struct db__str_pending_t {
    struct range {
        int64_t offset;
        std::string bytes;
        int64_t end() const { return offset + int64_t(bytes.size()); }
    };
    std::vector<range> ranges;
    int64_t end = 0;        // the largest end of a range
    bool unsynced = false;  // ranges written early (write_back), not yet forced
};

namespace {

// Reports a failure of the string file with the system's text and aborts
// the call.  Reads and writes name their offset; a file that cannot be
// positioned (ESPIPE) is reported as a seek failure.
[[noreturn]] void file_trouble(db_handle_t *h, int msg, int err) {
    imsg_print(IMSG_TYPE_ERROR, _db_db_msg_table_adr(), msg, h->directory ? h->directory : "",
               imsg_strerror(err));
    db__err_abort_call();
}

// a + b for non-negative lengths, at most the end piece's length: a merge
// into the end piece still stands for all space from its offset on.
template <class S>
int64_t add_lengths(int64_t a, int64_t b) {
    constexpr int64_t all = db__str_free_all<S>;
    return a > all - b ? all : a + b;
}

// A key value of a STRING_FREE field (32-bit in schema 53).
template <class S>
using piece_word = decltype(S::STRING_FREE_t::length);

// The current STRING_FREE record, checked as stored data.
template <class S>
typename S::STRING_FREE_t read_piece(db_handle_t *h) {
    typename S::STRING_FREE_t p{};
    DB__CHECK(h, d_read_record(&p, &h->task, -1), DB__SRC_STR_FILE);
    DB__REQUIRE(h, p.length >= 0 && p.offset >= 0, DB__SRC_STR_FILE);
    return p;
}

// An engine key step that may find nothing: true when it found a record.
bool found(db_handle_t *h, int32_t status) {
    if (status == 2) return false;
    DB__CHECK(h, status, DB__SRC_STR_FILE);
    return true;
}

// Writes n bytes at offset in as few calls as the system allows; with
// durable, the bytes are on disk when it returns (one write asking for it,
// else the write and a forced write of the data).
void write_all(db_handle_t *h, int64_t at, const char *from, int64_t n, bool durable) {
    int flags = durable ? RWF_DSYNC : 0;
    for (int64_t left = n; left > 0;) {
        iovec v{const_cast<char *>(from), size_t(left)};
        ssize_t w = pwritev2(h->str_fd, &v, 1, off_t(at + (n - left)), flags);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && flags && (errno == EOPNOTSUPP || errno == ENOSYS || errno == EINVAL)) {
            flags = 0;  // no per-write durability here: a forced write follows
            continue;
        }
        if (w < 0) file_trouble(h, errno == ESPIPE ? DB_MSG_STR_SEEK : DB_MSG_STR_WRITE, errno);
        if (w == 0) file_trouble(h, DB_MSG_STR_WRITE, ENOSPC);
        from += w;
        left -= w;
    }
    if (durable && !flags && fdatasync(h->str_fd) != 0) file_trouble(h, DB_MSG_STR_WRITE, errno);
}

// Tails are held back while an update transaction is open, to go out at
// its commit (a load's pseudo transactions on a handle without
// transactions write at once).
bool batching(const db_handle_t *h) { return h->trans_kind == 2 && !h->no_trans; }

}  // namespace

template <class S>
int32_t db__str_file_open(db_handle_t *h, const char *dir, int32_t create) {
    std::string path = std::string(dir ? dir : "") + "/" + DB__STR_FILE_NAME;
    DB__REQUIRE(h, path.size() <= size_t(DB__STR_FILE_PATH_MAX), DB__SRC_STR_FILE);
    // Write-through is asked of each write (or of the batch at a commit),
    // not of the descriptor.
    int flags = O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0);
    int fd = unix_nt_open(path.c_str(), flags, 0640);
    if (fd < 0) {
        int err = errno;
        imsg_print(IMSG_TYPE_ERROR, _db_db_msg_table_adr(), DB_MSG_STR_OPEN, dir ? dir : "",
                   imsg_strerror(err));
        db__err_abort_call();
    }
    db__str_file_drop(h);
    h->str_fd = fd;
    h->str_written = 0;
    h->str_dsync = suppress_str_file_dsync ? 0 : 1;
    return 1;
}
DB__INSTANTIATE(db__str_file_open);

template <class S>
void db__str_file_close(db_handle_t *h) {
    db__str_file_drop(h);
    if (h->str_fd >= 0 && unix_nt_close(h->str_fd) != 0) {
        int err = errno;
        imsg_print(IMSG_TYPE_WARNING, _db_db_msg_table_adr(), DB_MSG_STR_CLOSE,
                   h->directory ? h->directory : "", imsg_strerror(err));
    }
    h->str_fd = -1;
}
DB__INSTANTIATE(db__str_file_close);

template <class S>
void db__str_file_fsync(db_handle_t *h, int32_t skip) {
    // A write-through file is on disk already.
    if (!h->str_written || !h->force_write || h->str_fd < 0 || h->str_dsync) return;
    if (!skip && sysutl_fsync(h->str_fd) != 0) file_trouble(h, DB_MSG_STR_WRITE, errno);
    h->str_written = 0;
}
DB__INSTANTIATE(db__str_file_fsync);

template <class S>
int64_t db__str_file_save(db_handle_t *h, int64_t length, const void *bytes) {
    DB__REQUIRE(h, length > 0 && bytes, DB__SRC_STR_FILE);
    constexpr int64_t all = db__str_free_all<S>;
    auto table_full = [&] {
        imsg_print(IMSG_TYPE_ERROR, _db_db_msg_table_adr(), DB_MSG_STR_TABLE_FULL,
                   h->directory ? h->directory : "");
        db__err_abort_call();
    };
    if (length > all) table_full();
    // Best fit: a piece of exactly this length, else the shortest longer one.
    piece_word<S> want = piece_word<S>(length);
    int32_t st = d_lookup_key(S::STRING_FREE_F::length, &want, &h->task, -1);
    if (st == 2) st = d_next_key(S::STRING_FREE_F::length, &h->task, -1);
    typename S::STRING_FREE_t p{};
    if (found(h, st)) p = read_piece<S>(h);
    if (st == 2) table_full();
    // Schema 53: a piece passing the end of the 31-bit offsets gives only
    // what lies below it (elsewhere the end piece stands for all space).
    if constexpr (S::addr_bytes == 4)
        if (int64_t(p.length) > all - int64_t(p.offset)) p.length = piece_word<S>(all - int64_t(p.offset));
    if (p.length < length) table_full();
    int64_t at = p.offset;
    DB__REQUIRE(h, at <= all - length, DB__SRC_STR_FILE);
    p.length -= length;
    p.offset += length;
    if (p.length == 0) DB__CHECK(h, d_delete_record(&h->task, -1), DB__SRC_STR_FILE);
    else DB__CHECK(h, d_write_record(&p, &h->task, -1), DB__SRC_STR_FILE);

    auto *from = static_cast<const char *>(bytes);
    if (batching(h) && h->str_fd >= 0) {
        if (!h->str_pending) h->str_pending = new db__str_pending_t;
        db__str_pending_t &p = *h->str_pending;
        if (!p.ranges.empty() && p.ranges.back().end() == at) p.ranges.back().bytes.append(from, size_t(length));
        else p.ranges.push_back({at, std::string(from, size_t(length))});
        p.end = std::max(p.end, at + length);
        return at;
    }
    write_all(h, at, from, length, h->str_dsync != 0);
    h->str_written = 1;
    return at;
}
DB__INSTANTIATE(db__str_file_save);

template <class S>
void db__str_file_rm(db_handle_t *h, int64_t offset, int64_t length) {
    DB__REQUIRE(h, length > 0 && offset >= 0 && offset <= db__str_free_all<S> - length, DB__SRC_STR_FILE);
    auto *e = static_cast<db__str_free_t *>(stg_malloc(sizeof(db__str_free_t)));
    if (!e) db__err_fatal(DB__SRC_STR_FILE, __LINE__);
    *e = {offset, length, h->deferred_frees};
    h->deferred_frees = e;
}
DB__INSTANTIATE(db__str_file_rm);

template <class S>
void db__str_file_really_free(db_handle_t *h, int32_t discard) {
    while (db__str_free_t *e = h->deferred_frees) {
        if (!discard) {
            typename S::STRING_FREE_t m{piece_word<S>(e->length), piece_word<S>(e->offset)};
            // The piece right after the entry.
            piece_word<S> end = piece_word<S>(m.offset + m.length);
            if (found(h, d_lookup_key(S::STRING_FREE_F::offset, &end, &h->task, -1))) {
                m.length = piece_word<S>(add_lengths<S>(m.length, read_piece<S>(h).length));
                DB__CHECK(h, d_delete_record(&h->task, -1), DB__SRC_STR_FILE);
            }
            // The piece right before it: the greatest offset below that point.
            if (found(h, d_prev_key(S::STRING_FREE_F::offset, &h->task, -1))) {
                typename S::STRING_FREE_t p = read_piece<S>(h);
                DB__REQUIRE(h, p.length <= m.offset - p.offset, DB__SRC_STR_FILE);
                if (p.offset + p.length == m.offset) {
                    m.offset = p.offset;
                    m.length = piece_word<S>(add_lengths<S>(m.length, p.length));
                    DB__CHECK(h, d_delete_record(&h->task, -1), DB__SRC_STR_FILE);
                }
            }
            DB__CHECK(h, d_create_record(S::STRING_FREE, &m, &h->task, -1), DB__SRC_STR_FILE);
        }
        h->deferred_frees = e->next;
        stg_free(e);
    }
}
DB__INSTANTIATE(db__str_file_really_free);

void db__str_file_flush(db_handle_t *h) {
    std::unique_ptr<db__str_pending_t> p(h->str_pending);
    h->str_pending = nullptr;
    if (!p || h->str_fd < 0) return;
    // Records of the transaction name these bytes: should they not reach
    // the disk, the transaction must not commit.
    h->trans_failed = 1;
    // One range is made durable by its own write, several (or any written
    // early) by one forced write after the last.
    const bool one = p->ranges.size() == 1 && !p->unsynced;
    for (const db__str_pending_t::range &r : p->ranges)
        write_all(h, r.offset, r.bytes.data(), int64_t(r.bytes.size()), h->str_dsync && one);
    if (h->str_dsync && !one && fdatasync(h->str_fd) != 0) file_trouble(h, DB_MSG_STR_WRITE, errno);
    h->trans_failed = 0;
    h->str_written = 1;
}

void db__str_file_drop(db_handle_t *h) {
    delete h->str_pending;
    h->str_pending = nullptr;
}

namespace {
// Writes the held-back ranges now, to be forced at the commit.
void write_back(db_handle_t *h) {
    db__str_pending_t &p = *h->str_pending;
    for (const db__str_pending_t::range &r : p.ranges)
        write_all(h, r.offset, r.bytes.data(), int64_t(r.bytes.size()), false);
    p.ranges.clear();
    p.unsynced = true;
    h->str_written = 1;
}

// The size of the file with the tails still held back.
bool size_of(db_handle_t *h, int64_t *size) {
    struct stat st {};
    if (fstat(h->str_fd, &st) != 0) return false;
    *size = int64_t(st.st_size);
    if (h->str_pending) *size = std::max(*size, h->str_pending->end);
    return true;
}
}  // namespace

bool db__str_file_holds(db_handle_t *h, int64_t offset, int64_t length) {
    int64_t size = 0;
    if (offset < 0 || length < 0 || h->str_fd < 0 || !size_of(h, &size)) return false;
    return offset <= size && length <= size - offset;
}

void db__str_file_require_held(db_handle_t *h, int64_t offset, int64_t length, const char *src) {
    DB__REQUIRE(h, offset >= 0 && length >= 0 && h->str_fd >= 0, src);
    int64_t size = 0;
    if (!size_of(h, &size)) file_trouble(h, DB_MSG_STR_READ, errno);
    if (offset <= size && length <= size - offset) return;
    imsg_print(IMSG_TYPE_ERROR, _db_db_msg_table_adr(), DB_MSG_STR_READ, h->directory ? h->directory : "",
               "the file ends before the bytes a string record names");
    db__err_abort_call();
}

template <class S>
void db__str_file_get(db_handle_t *h, int64_t length, int64_t offset, void *buffer) {
    db__str_file_require_held(h, offset, length, DB__SRC_STR_FILE);
    auto *to = static_cast<char *>(buffer);
    if (db__str_pending_t *p = h->str_pending) {
        // A tail of this transaction: from the range that holds it whole;
        // one that only overlaps a range is read after the ranges are
        // written (made durable at the commit all the same).
        for (const db__str_pending_t::range &r : p->ranges) {
            if (offset >= r.offset && offset + length <= r.end()) {
                std::memcpy(to, r.bytes.data() + (offset - r.offset), size_t(length));
                return;
            }
        }
        for (const db__str_pending_t::range &r : p->ranges) {
            if (offset < r.end() && r.offset < offset + length) {
                write_back(h);
                break;
            }
        }
    }
    for (int64_t left = length; left > 0;) {
        ssize_t n = pread(h->str_fd, to, size_t(left), off_t(offset + (length - left)));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) file_trouble(h, errno == ESPIPE ? DB_MSG_STR_SEEK : DB_MSG_STR_READ, errno);
        if (n == 0) file_trouble(h, DB_MSG_STR_READ, EIO);
        to += n;
        left -= n;
    }
}
DB__INSTANTIATE(db__str_file_get);
