#include "lib/db/engine/dbe_journal.h"

#include <dirent.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "lib/db/engine/dbe_cache.h"
#include "lib/db/engine/dbe_dict.h"
#include "lib/db/engine/dbe_fileio.h"
#include "lib/db/engine/dbe_filelayout.h"
#include "lib/db/engine/dbe_lock.h"
#include "lib/db/engine/dbe_lockmgr.h"
#include "lib/db/engine/dbe_paths.h"
#include "lib/db/engine/dbe_print.h"
#include "lib/db/engine/dbe_services.h"
#include "lib/db/engine/dbe_status.h"

namespace {

dbe_task &cur() { return dbe_cur(); }

int32_t jerr(int site, const char *fmt = nullptr, ...) __attribute__((format(printf, 2, 3)));
int32_t jerr(int site, const char *fmt, ...) {
    if (!fmt) return dbe_error(DBE_E_JOURNAL, site);
    va_list ap;
    va_start(ap, fmt);
    std::string d = dbe_vformat(fmt, ap);
    va_end(ap);
    return dbe_error(DBE_E_JOURNAL, site, "%s", d.c_str());
}

void say(const std::string &s) { dbe_write_text(dbe_stream::err, s); }

std::string norm(const std::string &p) {
    std::string s = p;
    dbpath_normalize(s);
    return s;
}
std::string tjf_path() { return norm(cur().tjf_path.empty() ? "kestrel.tjf" : cur().tjf_path); }
std::string tcf_path() { return norm(cur().tcf_path.empty() ? "kestrel.tcf" : cur().tcf_path); }

bool read_exact_at(int fd, int64_t off, void *buf, size_t n) {
    size_t got = 0;
    while (got < n) {
        long r = dbe_fio_pread(fd, static_cast<uint8_t *>(buf) + got, n - got, off + int64_t(got));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        got += size_t(r);
    }
    return true;
}

// tjf_write_bytes: writes fully; -900 when the disk is full or short, -919
// otherwise.
int32_t tjf_write_bytes(int fd, const void *data, size_t n, int site) {
    size_t done = 0;
    while (done < n) {
        long r = dbe_fio_write(fd, static_cast<const uint8_t *>(data) + done, n - done);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return dbe_error(errno == ENOSPC ? DBE_E_NO_SPACE : DBE_E_WRITE, site);
        if (r == 0) return dbe_error(DBE_E_NO_SPACE, site);
        done += size_t(r);
    }
    return DBE_OK;
}

// The same at offset off (the file position is left alone).
int32_t write_at(int fd, int64_t off, const void *data, size_t n, int site) {
    size_t done = 0;
    while (done < n) {
        long r = dbe_fio_pwrite(fd, static_cast<const uint8_t *>(data) + done, n - done, off + int64_t(done));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return dbe_error(errno == ENOSPC ? DBE_E_NO_SPACE : DBE_E_WRITE, site);
        if (r == 0) return dbe_error(DBE_E_NO_SPACE, site);
        done += size_t(r);
    }
    return DBE_OK;
}

// The journal grows ahead of its length by this much at a time (whole
// blocks), so that its appends seldom change its size.
constexpr int64_t kJournalStep = int64_t(1) << 20;
// Entries that would take the buffer past this size send the buffer to the
// journal first and start its writing to disk, so that a large
// transaction's entries are mostly on disk before its commit forces the
// journal; a commit's entries below it reach the journal in one write.
constexpr size_t kJournalFlushAt = size_t(1) << 20;

int32_t block_size() {
    dbe_shared_mode &s = dbe_sm();
    return s.block > 0 ? s.block : 4096;
}

// Grows a file in whole blocks to at least end bytes, in one call: the
// journal by a large step ahead when ahead (a commit's entries, so that the
// small commits after it write over zeros; the entries a large transaction
// sends before its commit, and that commit, grow it to the next block
// only), the control file to the next block.  The step ahead is best
// effort: where its zeros do not fit, what they took is given back and the
// file grows to the next block only, so that the space left goes to the
// entries.  *had: the size the file had.  The checkpoint limit is watched
// on the journal's length rounded up to whole blocks (from: its length
// before the append), as if it grew a block at a time.
int32_t tjf_extend(int fd, int64_t from, int64_t end, bool check, bool ahead = true, int64_t *had = nullptr) {
    int64_t size = dbe_fio_size(fd);
    if (size < 0) return dbe_error(DBE_E_TAF, 209);
    if (had) *had = size;
    int64_t b = block_size();
    if (check && size % b) return jerr(210, "The transaction journal file has a suspicious length (%d)", int(size));
    const bool journal = fd == cur().tjf_fd;
    auto round_up = [b](int64_t v) { return (v + b - 1) / b * b; };
    if (size < end) {
        const int64_t to = round_up(end);
        // The journal's caller writes [from, end) next: only the bytes after
        // it are zeroed (a hole left by a failed write reads as zeros).
        const int64_t zero_from = journal ? std::max(size, end) : size;
        const int64_t far = journal && ahead ? std::max(to, round_up(size + kJournalStep)) : to;
        bool grown = false;
        if (far > to) {
            grown = dbe_fio_extend(fd, zero_from, far) == 0;
            if (!grown && dbe_fio_truncate(fd, size) != 0) return dbe_error(DBE_E_WRITE, 208);
        }
        if (!grown && to > zero_from && dbe_fio_extend(fd, zero_from, to) != 0) {
            const int err = errno;
            dbe_fio_truncate(fd, size);
            errno = err;
            return dbe_error(err == ENOSPC ? DBE_E_NO_SPACE : DBE_E_WRITE, err == ENOSPC ? 207 : 208);
        }
    }
    if (journal && round_up(end) > round_up(from) && round_up(end) >= dbe_sm().limit)
        dbe_sm().checkpoint_pending = true;
    return DBE_OK;
}

void put_tjf_header(uint8_t *h, int32_t len, int32_t len_commit, int32_t last, int32_t from,
                    int32_t last_commit) {
    le_put32(h, TJF_MAGIC);
    le_put32(h + 4, 3);
    le_put32(h + 8, uint32_t(len));
    le_put32(h + 12, uint32_t(len_commit));
    le_put32(h + 16, uint32_t(last));
    le_put32(h + 20, uint32_t(from));
    le_put32(h + 24, uint32_t(last_commit));
}

void put_tcf_header(uint8_t *h, int32_t len) {
    le_put32(h, TCF_MAGIC);
    le_put32(h + 4, 2);
    le_put32(h + 8, uint32_t(len));
}

int32_t tjf_write_header(int fd, const uint8_t *h, int n) {
    if (int32_t st = tjf_extend(fd, 0, n, false)) return st;
    if (int32_t st = write_at(fd, 0, h, size_t(n), 208)) return st;
    if (dbe_fio_sync(fd) != 0) return dbe_error(DBE_E_WRITE, 208);
    return DBE_OK;
}

// Takes the header lock of the journal open as fd.
int32_t lock_fd(int fd) {
    int tries = 0;
    while (dbe_fio_lock(fd, 0, TJF_HEADER) != 0) {
        if (++tries >= 61) return dbe_error(-906, 216, "tjf lock failed");
        struct timespec ts {0, 20 * 1000000L};
        nanosleep(&ts, nullptr);
    }
    return DBE_OK;
}

int32_t tjf_lock_header(uint8_t *h) {
    dbe_task &t = cur();
    if (t.tjf_fd < 0 || t.tcf_fd < 0) return dbe_error(DBE_E_SYSTEM, 215, "journal not open");
    if (int32_t st = lock_fd(t.tjf_fd)) return st;
    if (!h) return DBE_OK;
    int32_t st = DBE_OK;
    if (!read_exact_at(t.tjf_fd, 0, h, TJF_HEADER)) st = jerr(218, "Unable to read the tjf header");
    else if (le_get32(h) != TJF_MAGIC || le_get32(h + 4) != 3) st = jerr(219, "Invalid TJF file hdr");
    if (st) dbe_fio_unlock(t.tjf_fd, 0, TJF_HEADER);
    return st;
}

int32_t tjf_unlock_header(const uint8_t *h) {
    dbe_task &t = cur();
    int32_t st = DBE_OK;
    if (h) st = write_at(t.tjf_fd, 0, h, TJF_HEADER, 208);
    dbe_fio_unlock(t.tjf_fd, 0, TJF_HEADER);
    return st;
}

// Writes the buffered entries at the journal's length; with a commit id the
// header records the commit.  at: where they went.
int32_t flush_buffer(int32_t commit_id, int64_t *at = nullptr) {
    dbe_task &t = cur();
    dbe_shared_mode &s = dbe_sm();
    if (s.jfill == 0 && !commit_id) return DBE_OK;
    uint8_t h[TJF_HEADER];
    if (int32_t st = tjf_lock_header(h)) return st;
    int32_t len = int32_t(le_get32(h + 8));
    if (at) *at = len;
    // Zeros ahead for the small commits that follow, unless this one's
    // entries mostly went out already (they would be forced with it).
    const int64_t end = int64_t(len) + int64_t(s.jfill);
    int64_t had = -1;
    int32_t st = tjf_extend(t.tjf_fd, len, end, true, commit_id != 0 && !s.jsent, &had);
    if (st == DBE_OK && (st = write_at(t.tjf_fd, len, s.jbuf.data(), s.jfill, 207))) {
        // Entries that do not fit leave the journal as it was: its size,
        // and zeros past its length.
        const int err = errno;
        dbe_fio_truncate(t.tjf_fd, had);
        if (std::min(end, had) > len) dbe_fio_extend(t.tjf_fd, len, std::min(end, had));
        errno = err;
    }
    if (st == DBE_OK) {
        len += int32_t(s.jfill);
        le_put32(h + 8, uint32_t(len));
        if (commit_id) {
            le_put32(h + 12, uint32_t(len));
            le_put32(h + 24, uint32_t(commit_id));
        }
        st = tjf_unlock_header(h);
    } else {
        tjf_unlock_header(nullptr);
    }
    if (st == DBE_OK) s.jfill = 0;
    if (st == DBE_OK && commit_id) s.jsent = false;
    return st;
}

// Room for an entry of size bytes in the buffer (null on failure), its first
// zeroed bytes and its padding zero (the caller writes the rest).  A full
// buffer doubles up to kJournalFlushAt; entries past that are flushed first,
// their writing to disk started.
uint8_t *tjf_reserve_entry(size_t size, size_t zeroed = SIZE_MAX) {
    dbe_shared_mode &s = dbe_sm();
    size_t even = size + (size & 1);
    if (s.jfill > 0 && s.jfill + even > kJournalFlushAt) {
        const size_t n = s.jfill;
        int64_t at = 0;
        if (flush_buffer(0, &at) != DBE_OK) return nullptr;
        dbe_fio_start_writeback(cur().tjf_fd, at, n);
        s.jsent = true;
    }
    if (even > s.jbuf.size()) s.jbuf.resize(even);  // a larger entry than the buffer
    if (s.jfill + even > s.jbuf.size()) {
        try {
            s.jbuf.resize(std::min(kJournalFlushAt, std::max(s.jbuf.size() * 2, s.jfill + even)));
        } catch (const std::bad_alloc &) {
        }
    }
    if (s.jfill + even > s.jbuf.size() && flush_buffer(0) != DBE_OK) return nullptr;
    uint8_t *p = s.jbuf.data() + s.jfill;
    std::memset(p, 0, std::min(zeroed, even));
    if (even > size) p[size] = 0;
    s.jfill += even;
    return p;
}

int32_t put_simple(int16_t type, int32_t id) {
    uint8_t *e = tjf_reserve_entry(TJF_ENTRY_HEADER);
    if (!e) return db_status;
    tjf_seal_entry(e, id, type, TJF_ENTRY_HEADER);
    return DBE_OK;
}

// ---- changes journalled once a page ----

}  // namespace

// The bytes of changed pages held for their entries; past it, the held
// pages are journalled first.
#ifdef ORVO_DBE_FAILPOINTS
size_t tjf_held_limit = size_t(4) << 20;
#else
constexpr size_t tjf_held_limit = size_t(4) << 20;
#endif

namespace {

void clear_pending(dbe_shared_mode &s) {
    s.jpages.clear();
    s.jbytes.clear();
    // A large transaction's room is given back.
    if (s.jbytes.capacity() > (size_t(1) << 20)) std::vector<uint8_t>().swap(s.jbytes);
    s.jpage_of.clear();
    s.jlast_key = ~uint64_t(0);
}

// Journals every held page's ranges, in (file, page) order, and forgets
// them; on failure they stay held.
int32_t emit_pending() {
    dbe_shared_mode &s = dbe_sm();
    if (s.jpages.empty()) return DBE_OK;
    std::vector<uint32_t> order(s.jpages.size());
    for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
        const dbe_jpage &x = s.jpages[a], &y = s.jpages[b];
        return x.file != y.file ? x.file < y.file : x.page < y.page;
    });
    for (uint32_t i : order) {
        const dbe_jpage &p = s.jpages[i];
        const int64_t base = p.page * cur().files[size_t(p.file)].page_size;
        for (const dbe_jrange &r : p.ranges)
            for (int32_t lo = r.lo; lo < r.hi;) {
                const int n = std::min(r.hi - lo, int32_t(tjf_change::max_bytes));
                uint8_t *e = tjf_reserve_entry(tjf_change::length(n), size_t(tjf_change::header));
                if (!e) return db_status;
                tjf_change::put(e, s.jid, base + lo, p.file, r.kind, s.jbytes.data() + p.at + size_t(lo), n);
                lo += n;
            }
    }
    clear_pending(s);
    return DBE_OK;
}

// Adds [lo, hi) to a page's ranges, joining those it overlaps or touches.
void add_range(std::vector<dbe_jrange> &v, int32_t lo, int32_t hi, int16_t kind) {
    auto first = std::lower_bound(v.begin(), v.end(), lo,
                                  [](const dbe_jrange &r, int32_t x) { return r.hi < x; });
    auto last = first;
    while (last != v.end() && last->lo <= hi) ++last;
    if (first == last) {
        v.insert(first, dbe_jrange{lo, hi, kind});
        return;
    }
    first->lo = std::min(first->lo, lo);
    first->hi = std::max((last - 1)->hi, hi);
    v.erase(first + 1, last);
}

// A change within one page: its bytes go to the page's held image and its
// range to the page's ranges, journalled at the commit (or when the held
// pages outgrow tjf_held_limit) as the bytes the range last got.  The
// roll-forward writes the same bytes as with an entry a change.
int32_t hook(int file, int64_t page, int offset, const uint8_t *bytes, int len, int kind) {
    dbe_task &t = cur();
    if (file < 0 || size_t(file) >= t.files.size()) return dbe_error(DBE_E_SYSTEM, 232);
    if (!tjf_journalling()) return DBE_OK;
    const int32_t ps = t.files[size_t(file)].page_size;
    const int64_t off = page * ps + offset;
    if (page < 0 || page >= (int64_t(1) << 47) || ps <= 0 || offset < 0 || len <= 0 || offset + len > ps ||
        !tjf_change::offset_fits(off + ps))
        return tjf_log_bytes(file, off, bytes, len, kind);
    dbe_shared_mode &s = dbe_sm();
    if (!s.jid)
        if (int32_t st = tjf_start_transaction()) return st;
    if (s.journalled.size() <= size_t(file)) s.journalled.resize(size_t(file) + 1, 0);
    s.journalled[size_t(file)] = 1;
    const uint64_t key = uint64_t(file) << 48 | uint64_t(page);
    uint32_t i;
    if (key == s.jlast_key) {
        i = s.jlast;
    } else {
        auto it = s.jpage_of.find(key);
        if (it != s.jpage_of.end()) {
            i = it->second;
        } else {
            if (s.jbytes.size() + size_t(ps) > tjf_held_limit)
                if (int32_t st = emit_pending()) return st;
            try {
                i = uint32_t(s.jpages.size());
                dbe_jpage p;
                p.file = int16_t(file);
                p.page = page;
                p.at = s.jbytes.size();
                s.jbytes.resize(p.at + size_t(ps));
                s.jpages.push_back(std::move(p));
                s.jpage_of.emplace(key, i);
            } catch (const std::bad_alloc &) {
                clear_pending(s);
                return dbe_error(DBE_E_NO_MEMORY, 232);
            }
        }
        s.jlast_key = key;
        s.jlast = i;
    }
    dbe_jpage &p = s.jpages[i];
    std::memcpy(s.jbytes.data() + p.at + size_t(offset), bytes, size_t(len));
    add_range(p.ranges, offset, offset + len, int16_t(kind));
    return DBE_OK;
}

// ---- readers ----

struct reader {
    int fd = -1;
    int64_t pos = 0, end = 0;
    bool damaged = false;
    // The control file's entries read in one call (empty: read each piece).
    std::vector<uint8_t> buf;
    int64_t buf_at = 0;
};

bool reader_get(const reader &r, int64_t off, void *dst, size_t n) {
    if (off >= r.buf_at && off - r.buf_at + int64_t(n) <= int64_t(r.buf.size())) {
        std::memcpy(dst, r.buf.data() + (off - r.buf_at), n);
        return true;
    }
    return read_exact_at(r.fd, off, dst, n);
}

enum { R_ENTRY = 0, R_END = 1, R_DAMAGED = 2 };

// A control entry with an empty name is released: the database of its file
// was deleted after the file was forced to disk (tjf_release_files).
// Checkpoints and roll-forwards pass it by, and no file matches it again.
struct tcf_item {
    std::string name;
    int fd = -1;
    // Roll-forward: a committed transaction changes the file; its page size
    // (0: unknown), to which the roll-forward rounds the file's end up.
    bool written = false;
    int32_t page_size = 0;
    // Roll-forward: the file is absent and nothing is written to it.
    bool absent = false;
    bool released() const { return name.empty(); }
};

int32_t tcf_read_header(int fd, reader *r) {
    int64_t size = dbe_fio_size(fd);
    if (size < 0) return dbe_error(DBE_E_TAF, 220);
    uint8_t h[TCF_HEADER];
    if (!read_exact_at(fd, 0, h, TCF_HEADER)) return dbe_error(DBE_E_READ, 222, "Unable to read the tcf header");
    uint32_t ver = le_get32(h + 4);
    int32_t len = int32_t(le_get32(h + 8));
    if (le_get32(h) != TCF_MAGIC || (ver == 2 && len < TCF_HEADER) || (ver != 1 && ver != 2))
        return jerr(224, "Invalid TCF file hdr");
    r->fd = fd;
    if (ver == 1) {
        r->pos = 13;
        r->end = size;
    } else {
        r->pos = TCF_HEADER;
        r->end = len;
        if (len > size) {
            jerr(521, "TCF file hdr read error, file_length (0x%08X) less than actual size (0x%08X)",
                 unsigned(len), unsigned(size));
            r->end = size;
        }
    }
    const int64_t n = r->end - r->pos;
    if (n > 0 && n <= (int64_t(1) << 20)) {
        r->buf.resize(size_t(n));
        r->buf_at = r->pos;
        if (!read_exact_at(fd, r->pos, r->buf.data(), size_t(n))) r->buf.clear();
    }
    return DBE_OK;
}

// One control entry; *result R_ENTRY, R_END or R_DAMAGED.
int32_t tcf_read_entry(reader &r, bool tolerant, std::string *name, int *result) {
    *result = R_ENTRY;
    auto damaged = [&](int site, const char *what) -> int32_t {
        if (tolerant) {
            *result = R_DAMAGED;
            r.damaged = true;
            return DBE_OK;
        }
        return jerr(site, what, (unsigned long)r.pos);
    };
    if (r.pos >= r.end) { *result = R_END; return DBE_OK; }
    if (r.end - r.pos < 4) return damaged(225, "TCF entry (0x%08lX), premature EOF");
    uint8_t h[4];
    if (!reader_get(r, r.pos, h, 4)) return dbe_error(DBE_E_READ, 226, "TCF entry (0x%08lX) hdr: errno = %d", (unsigned long)r.pos, errno);
    int len = le_get_i16(h);
    if (len < 1 || len > 1024) return damaged(229, "TCF entry (0x%08lX) checksum");
    if (r.end - r.pos - 4 < len) return damaged(227, "TCF entry (0x%08lX), premature EOF");
    std::vector<char> b(static_cast<size_t>(len));
    if (!reader_get(r, r.pos + 4, b.data(), size_t(len)))
        return dbe_error(DBE_E_READ, 228, "TCF entry (0x%08lX) name read failed: error = %d", (unsigned long)r.pos, errno);
    if (b[size_t(len - 1)] != 0 || tcf_checksum(b.data()) != le_get16(h + 2))
        return damaged(229, "TCF entry (0x%08lX) checksum");
    *name = b.data();
    r.pos += (len + 5) & ~1;
    return DBE_OK;
}

int32_t tcf_read_all(std::vector<tcf_item> &items, bool *damaged) {
    reader r;
    if (int32_t st = tcf_read_header(cur().tcf_fd, &r)) return st;
    for (;;) {
        std::string n;
        int res = 0;
        if (int32_t st = tcf_read_entry(r, true, &n, &res)) return st;
        if (res != R_ENTRY) break;
        items.push_back({n, -1});
    }
    *damaged = r.damaged;
    return DBE_OK;
}

int32_t tjf_read_header(reader *r) {
    dbe_task &t = cur();
    int64_t size = dbe_fio_size(t.tjf_fd);
    if (size < 0) return dbe_error(DBE_E_TAF, 243);
    dbe_fio_sync(t.tjf_fd);
    uint8_t h[TJF_HEADER] = {};
    size_t n = size_t(std::min<int64_t>(size, TJF_HEADER));
    if (!read_exact_at(t.tjf_fd, 0, h, n)) return dbe_error(DBE_E_READ, 245, "TJF file hdr read error");
    r->fd = t.tjf_fd;
    uint32_t ver = le_get32(h + 4);
    int32_t len = int32_t(le_get32(h + 8));
    if (le_get32(h) == TJF_MAGIC && ver == 3 && n == TJF_HEADER && len >= TJF_HEADER) {
        r->pos = TJF_HEADER;
        r->end = len;
        if (len > size) {
            jerr(531, "TJF file hdr read error, file_length (0x%08X) less than actual size (0x%08X)",
                 unsigned(len), unsigned(size));
            r->end = size;
        }
        return DBE_OK;
    }
    if (le_get32(h) == TJF_MAGIC && ver == 1 && size >= 9) {
        r->pos = 9;
        r->end = size;
        return DBE_OK;
    }
    return jerr(247, "Invalid TJF file hdr");
}

struct jentry {
    int64_t at = 0;
    int32_t id = 0;
    int16_t type = 0;
    std::vector<uint8_t> body;
};

int32_t tjf_read_entry(reader &r, bool tolerant, jentry *e, int *result) {
    *result = R_ENTRY;
    auto damaged = [&](int site, const char *what) -> int32_t {
        if (tolerant) {
            say(dbe_format("Ignoring remaining bytes (0x%08lX) of TJF\n", (unsigned long)(r.end - r.pos)));
            *result = R_DAMAGED;
            r.damaged = true;
            return DBE_OK;
        }
        return jerr(site, what, (unsigned long)r.pos);
    };
    if (r.pos >= r.end) { *result = R_END; return DBE_OK; }
    if (r.end - r.pos < TJF_ENTRY_HEADER) return damaged(248, "Unable to read tjf entry (0x%08lX), junk on end");
    uint8_t h[TJF_ENTRY_HEADER];
    if (!read_exact_at(r.fd, r.pos, h, sizeof h))
        return dbe_error(DBE_E_READ, 249, "TJF entry (0x%08lX) hdr: errno = %d", (unsigned long)r.pos, errno);
    int32_t id = int32_t(le_get32(h));
    uint16_t len = le_get16(h + 4);
    int16_t type = le_get_i16(h + 6);
    uint16_t body = le_get16(h + 8);
    if (tjf_header_checksum(id, type, body, len) != le_get16(h + 10))
        return damaged(250, "tjf hdr checksum error (0x%08lX)");
    if (id == 0 || len <= 10 || len < TJF_ENTRY_HEADER)
        return jerr(251, "Suspicious tjf entry looking for changes (0x%08lX)", (unsigned long)r.pos);
    if (r.end - r.pos < len) return damaged(252, "Unable to read tjf entry (0x%08lX), junk on end");
    e->body.resize(size_t(len - TJF_ENTRY_HEADER));
    if (!e->body.empty() && !read_exact_at(r.fd, r.pos + TJF_ENTRY_HEADER, e->body.data(), e->body.size()))
        return dbe_error(DBE_E_READ, 253, "Unable to read tjf entry (0x%08lX): error = %d", (unsigned long)r.pos, errno);
    if (tjf_body_checksum(e->body.data(), e->body.size()) != body)
        return damaged(254, "tjf entry checksum error (0x%08lX)");
    e->at = r.pos;
    e->id = id;
    e->type = type;
    r.pos += len + (len & 1);
    return DBE_OK;
}

struct open_txn {
    int64_t at;
    int32_t id;
    std::vector<std::pair<int16_t, int16_t>> files;  // file number, tcf slot
    bool has_files = false;
};

// Roll_forward: the descriptor of a control slot's database file.
int32_t Roll_forward(std::vector<tcf_item> &items, int slot, int *fd) {
    tcf_item &it = items[size_t(slot)];
    if (it.fd >= 0) { *fd = it.fd; return DBE_OK; }
    std::string path = norm(it.name);
    // Names from the shared control file are checked before anything is written.
    if (!lmc_name_inside_databases(path))
        return jerr(240, "Roll_forward: TCF entry(%d) file \"%s\": error = %d", slot, path.c_str(), EACCES);
    int f = dbe_fio_open(path.c_str(), DBE_FIO_READ | DBE_FIO_WRITE);
    if (f < 0 && (errno == EMFILE || errno == ENFILE)) {
        for (tcf_item &o : items)
            if (o.fd >= 0) {
                if (dbe_fio_close(o.fd) != 0) return dbe_error(DBE_E_WRITE, 241);
                o.fd = -1;
                break;
            }
        f = dbe_fio_open(path.c_str(), DBE_FIO_READ | DBE_FIO_WRITE);
        if (f < 0) return dbe_error(DBE_E_OPEN_FILE, 242);
    }
    if (f < 0) return jerr(240, "Roll_forward: TCF entry(%d) file \"%s\": error = %d", slot, path.c_str(), errno);
    it.fd = f;
    *fd = f;
    return DBE_OK;
}

bool has_dot_dot(const std::string &p);

// The last component of a path ("/" or "\\" separated).
std::string base_name(const std::string &p) {
    size_t cut = p.find_last_of("/\\");
    return cut == std::string::npos ? p : p.substr(cut + 1);
}

std::string g_database_marker;

// The page size that the regular dictionary file (not a link) at path gives
// the file called base (the first row of its table with that name): 0 when
// no row has it, -1 when that row's page size is no size.
int32_t dictionary_page_size(const std::string &path, const std::string &base) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    int fd = dbe_fio_open(path.c_str(), DBE_FIO_READ | DBE_FIO_NOFOLLOW);
    if (fd < 0) return 0;
    int32_t found = 0;
    uint8_t head[DBD_HEADER_BYTES];
    int64_t size = dbe_fio_size(fd);
    if (size >= DBD_HEADER_BYTES && read_exact_at(fd, 0, head, sizeof head) &&
        std::memcmp(head, DBD_VERSION, sizeof DBD_VERSION) == 0) {
        int count = le_get_i16(head + 8);
        // The count is bounded by what the file holds.
        if (count > 0 && count <= (size - DBD_HEADER_BYTES) / DBD_FILE_ROW) {
            std::vector<char> row(DBD_FILE_ROW);
            for (int i = 0; i < count && !found; ++i) {
                if (!read_exact_at(fd, DBD_HEADER_BYTES + int64_t(i) * DBD_FILE_ROW, row.data(), row.size()))
                    break;
                std::string name(row.data(), strnlen(row.data(), DBD_FILE_NAME_BYTES - 1));
                if (name.empty() || base_name(name) != base) continue;
                // A named row without a usable page size still names it.
                const int16_t ps = le_get_i16(reinterpret_cast<const uint8_t *>(row.data()) + DBD_FILE_PAGE_SIZE_AT);
                found = ps > 0 ? ps : -1;
            }
        }
    }
    dbe_fio_close(fd);
    return found;
}

std::string dir_of(const std::string &path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// What the dictionaries of the file's directory say of it: the page size of
// the first that names it, -1 when it names it without a usable page size,
// 0 when none names it (or the directory cannot be read).
int32_t directory_page_size(const std::string &path) {
    const std::string dir = dir_of(path), base = base_name(path);
    DIR *d = opendir(dir.c_str());
    if (!d) return 0;
    int32_t ps = 0;
    for (dirent *e; !ps && (e = readdir(d));) {
        std::string n = e->d_name;
        if (n.size() > 4 && n.compare(n.size() - 4, 4, ".dbd") == 0) ps = dictionary_page_size(dir + "/" + n, base);
    }
    closedir(d);
    return ps;
}

// Another database's file named by the control file, as the checkpoint
// takes it (a normalised name without "..", a regular file, no link at its
// end), lying in a database directory: one that holds a dictionary whose
// file table names it, and the database marker when one is set.
// FOREIGN_ABSENT: the file is not there, nor perhaps its directory (removed,
// renamed away, on a file system not mounted yet: the opener cannot tell
// which, so the file may come back).
enum { FOREIGN_OK, FOREIGN_ABSENT, FOREIGN_REFUSED };
int foreign_database_file(const std::string &path, int32_t *page_size) {
    *page_size = 0;
    if (path.empty() || has_dot_dot(path)) return FOREIGN_REFUSED;
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return errno == ENOENT ? FOREIGN_ABSENT : FOREIGN_REFUSED;
    if (!S_ISREG(st.st_mode)) return FOREIGN_REFUSED;
    *page_size = directory_page_size(path);
    bool ok = *page_size != 0;
    if (ok && !g_database_marker.empty()) {
        struct stat ms {};
        ok = lstat((dir_of(path) + "/" + g_database_marker).c_str(), &ms) == 0 && S_ISREG(ms.st_mode);
    }
    return ok ? FOREIGN_OK : FOREIGN_REFUSED;
}

// Roll_forward: another database's file, checked, opened for writing
// without following a link.
int32_t open_foreign(tcf_item &it, const std::string &path, int slot) {
    it.fd = dbe_fio_open(path.c_str(), DBE_FIO_READ | DBE_FIO_WRITE | DBE_FIO_NOFOLLOW);
    if (it.fd >= 0) return DBE_OK;
    return jerr(240, "Roll_forward: TCF entry(%d) file \"%s\": error = %d", slot, path.c_str(), errno);
}

// The page size of one of the task's own files named path, else what the
// dictionaries of its directory say (directory_page_size).
int32_t own_page_size(const std::string &path) {
    for (const dbe_file_row &f : cur().files)
        if (f.type != 'o' && f.name == path && f.page_size > 0) return f.page_size;
    return directory_page_size(path);
}

// Roll_forward: before anything is written, every control entry passes and
// every file a committed transaction changes is open.  The task's own files
// must be there; another database's file must be a database file as
// foreign_database_file says.  Only released entries are passed by: a file
// a committed transaction changes that is absent, or whose directory is,
// stops the roll-forward before anything is written, and the journal keeps
// every transaction until the file is back.
int32_t check_control_entries(std::vector<tcf_item> &items) {
    for (size_t i = 0; i < items.size(); ++i) {
        tcf_item &it = items[i];
        if (it.released()) continue;
        std::string path = norm(it.name);
        if (lmc_name_inside_databases(path)) {
            if (!it.written) continue;
            it.page_size = own_page_size(path);
            int fd = -1;
            if (int32_t st = Roll_forward(items, int(i), &fd)) return st;
            continue;
        }
        int32_t ps = 0;
        int r = foreign_database_file(path, &ps);
        if (r == FOREIGN_REFUSED)
            return jerr(240, "Roll_forward: TCF entry(%d) file \"%s\": error = %d", int(i), path.c_str(), EACCES);
        if (r == FOREIGN_ABSENT) {
            if (it.written)
                return jerr(240, "Roll_forward: TCF entry(%d) file \"%s\" is missing: nothing is applied",
                            int(i), path.c_str());
            it.absent = true;
            continue;
        }
        if (!it.written) continue;
        it.page_size = ps;
        if (int32_t st = open_foreign(it, path, int(i))) return st;
    }
    return DBE_OK;
}

// Roll_forward: a file it wrote ends on a whole page of its own: the rest of
// a last page that its changes began is zeros (the bytes a writer's page
// holds there before its first write).
int32_t end_on_whole_page(const tcf_item &it, int fd, int slot) {
    if (it.page_size <= 0) return DBE_OK;
    const int64_t size = dbe_fio_size(fd);
    if (size < 0) return jerr(258, "Roll_forward: TCF entry(%d) file \"%s\": error = %d", slot, it.name.c_str(), errno);
    const int64_t rest = size % it.page_size;
    if (rest == 0 || dbe_fio_extend(fd, size, size - rest + it.page_size) == 0) return DBE_OK;
    return dbe_error(errno == ENOSPC ? DBE_E_NO_SPACE : DBE_E_WRITE, 258, "%s", it.name.c_str());
}

int32_t tjf_apply_changes(const open_txn &tx, int64_t end, std::vector<tcf_item> &items) {
    reader r;
    r.fd = cur().tjf_fd;
    r.end = end;
    // Past the START entry (always 16 bytes).
    r.pos = tx.at + 16;
    for (;;) {
        jentry e;
        int res = 0;
        if (int32_t st = tjf_read_entry(r, false, &e, &res)) return st;
        if (res != R_ENTRY) return jerr(256, "TJF_ENTRY_COMMIT missing (0x%08X)", unsigned(tx.id));
        if (e.id != tx.id) continue;
        if (e.type == TJF_ENTRY_FILES) continue;
        if (e.type == TJF_ENTRY_COMMIT) return DBE_OK;
        tjf_change_fields c;
        if (e.type != TJF_ENTRY_CHANGE || !tjf_change::get(e.body.data(), e.body.size(), &c))
            return jerr(259, "Unknown tjf entry looking for changes (0x%08X)", unsigned(e.at));
        int slot = -1;
        for (const auto &[f, s] : tx.files)
            if (f == c.file) slot = s;
        if (slot < 0 || size_t(slot) >= items.size() || c.offset < 0)
            return jerr(257, "Invalid file_no in tjf change entry (0x%08X)", unsigned(e.at));
        // The file was forced to disk before its database was deleted.
        if (items[size_t(slot)].released()) continue;
        int fd = -1;
        if (int32_t st = Roll_forward(items, slot, &fd)) return st;
        if (dbe_fio_seek(fd, c.offset) < 0) return dbe_error(DBE_E_SEEK, 258);
        if (int32_t st = tjf_write_bytes(fd, c.bytes, c.n, 258)) return st;
    }
}

std::string now_text() {
    time_t now = time(nullptr);
    char b[64];
    struct tm tmv;
    localtime_r(&now, &tmv);
    strftime(b, sizeof b, "%a %b %d %H:%M:%S %Y", &tmv);
    return b;
}

int32_t open_one(int *fd, const std::string &path, bool *created) {
    *created = false;
    if (*fd >= 0) return DBE_OK;
    int f = dbe_fio_open(path.c_str(), DBE_FIO_READ | DBE_FIO_WRITE);
    if (f < 0 && errno == ENOENT) {
        f = dbe_fio_open(path.c_str(), DBE_FIO_READ | DBE_FIO_WRITE | DBE_FIO_CREATE);
        *created = f >= 0;
    }
    if (f < 0) return DBE_E_JOURNAL;
    *fd = f;
    return DBE_OK;
}

bool has_dot_dot(const std::string &p) {
    for (size_t pos = 0; pos <= p.size();) {
        size_t e = std::min(p.find('/', pos), p.size());
        if (p.compare(pos, e - pos, "..") == 0) return true;
        pos = e + 1;
    }
    return false;
}

// A regular file opened for reading, never through a link at its end; -1
// with errno (EINVAL: no regular file).
int open_regular(const std::string &p) {
    struct stat st {};
    if (lstat(p.c_str(), &st) != 0) return -1;
    if (!S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return -1;
    }
    return dbe_fio_open(p.c_str(), DBE_FIO_READ | DBE_FIO_NOFOLLOW);
}

// Checkpoint: a listed file opened to be forced to disk.  The checkpoint
// writes nothing, so a file of any database of the host may be listed.  A
// file that is gone (*fd -1) has nothing left to force; any other failure
// fails the checkpoint.
int32_t open_to_sync(const std::string &p, int slot, int *fd) {
    *fd = has_dot_dot(p) ? (errno = EACCES, -1) : open_regular(p);
    if (*fd >= 0 || errno == ENOENT) return DBE_OK;
    return jerr(238, "TCF entry(%d) open of %s failed, errno=%d", slot, p.c_str(), errno);
}

struct file_id {
    dev_t dev;
    ino_t ino;
    bool operator==(const file_id &o) const { return dev == o.dev && ino == o.ino; }
};

// The identity of a regular file at path (a link at its end not followed).
bool regular_id(const std::string &path, file_id *id) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    *id = {st.st_dev, st.st_ino};
    return true;
}

// Release: forces a database file to disk; a file that is gone or is no
// regular file holds nothing of the journal.
int32_t sync_released(const std::string &path) {
    int fd = open_regular(path);
    if (fd < 0 && (errno == ENOENT || errno == EINVAL)) return DBE_OK;
    int err = fd < 0 ? errno : dbe_fio_sync(fd) != 0 ? errno : 0;
    if (fd >= 0 && dbe_fio_close(fd) != 0 && !err) err = errno;
    if (err) return jerr(270, "sync of %s failed, errno=%d", path.c_str(), err);
    return DBE_OK;
}

// Release: empties the names of the entries that name one of paths (the
// same name, or the same file) in the control file open as fd.
int32_t release_entries(int fd, const std::vector<std::string> &paths) {
    std::vector<file_id> ids;
    for (const std::string &p : paths) {
        file_id id{};
        if (regular_id(p, &id)) ids.push_back(id);
    }
    reader r;
    if (int32_t st = tcf_read_header(fd, &r)) return st;
    // An empty name's checksum and its NUL, over the old name's first byte.
    uint8_t mark[3] = {0, 0, 0};
    le_put16(mark, tcf_checksum(""));
    bool changed = false;
    for (;;) {
        int64_t at = r.pos;
        std::string n;
        int res = 0;
        if (int32_t st = tcf_read_entry(r, true, &n, &res)) return st;
        if (res != R_ENTRY) break;
        if (n.empty()) continue;
        file_id id{};
        bool named = std::find(paths.begin(), paths.end(), n) != paths.end() ||
                     (regular_id(n, &id) && std::find(ids.begin(), ids.end(), id) != ids.end());
        if (!named) continue;
        if (dbe_fio_pwrite(fd, mark, sizeof mark, at + 2) != long(sizeof mark))
            return jerr(270, "TCF entry (0x%08lX) release failed: errno = %d", (unsigned long)at, errno);
        changed = true;
    }
    if (changed && dbe_fio_sync(fd) != 0) return jerr(270, "TCF sync failed: errno = %d", errno);
    return DBE_OK;
}

}  // namespace

int32_t tjf_release_files(const std::string &dir, const std::vector<std::string> &paths) {
    // What the journal holds of the files is in the files from here on.
    for (const std::string &p : paths)
        if (int32_t st = sync_released(p)) return st;
    std::string d = dir.empty() || dir.back() == '/' ? dir : dir + "/";
    std::string tcf = d + "kestrel.tcf", tjf = d + "kestrel.tjf";
    int cfd = dbe_fio_open(tcf.c_str(), DBE_FIO_READ | DBE_FIO_WRITE);
    if (cfd < 0) {
        if (errno == ENOENT) return DBE_OK;  // no journal: nothing listed
        return jerr(270, "TCF open of %s failed: errno = %d", tcf.c_str(), errno);
    }
    // The header lock serialises the change with every other process's
    // appends; without a journal file nobody appends.
    int jfd = dbe_fio_open(tjf.c_str(), DBE_FIO_READ | DBE_FIO_WRITE);
    int32_t st = DBE_OK;
    if (jfd < 0 && errno != ENOENT) st = jerr(270, "TJF open of %s failed: errno = %d", tjf.c_str(), errno);
    bool locked = false;
    if (st == DBE_OK && jfd >= 0 && (st = lock_fd(jfd)) == DBE_OK) locked = true;
    if (st == DBE_OK) st = release_entries(cfd, paths);
    if (locked) dbe_fio_unlock(jfd, 0, TJF_HEADER);
    if (jfd >= 0) dbe_fio_close(jfd);
    dbe_fio_close(cfd);
    return st;
}

uint16_t tjf_body_checksum(const uint8_t *body, size_t n) {
    uint32_t s = 0x1EAF;
    for (size_t i = 0; i < n; ++i) s += body[i];
    return uint16_t(s);
}

uint16_t tjf_header_checksum(int32_t id, int16_t type, uint16_t body_sum, uint16_t length) {
    return uint16_t(uint32_t(id) + uint16_t(type) + body_sum + length + 7855u);
}

void tjf_seal_entry(uint8_t *e, int32_t id, int16_t type, uint16_t len) {
    uint16_t body = tjf_body_checksum(e + TJF_ENTRY_HEADER, size_t(len - TJF_ENTRY_HEADER));
    le_put32(e, uint32_t(id));
    le_put16(e + 4, len);
    le_put16(e + 6, uint16_t(type));
    le_put16(e + 8, body);
    le_put16(e + 10, tjf_header_checksum(id, type, body, len));
}

uint16_t tcf_checksum(const char *name) {
    uint32_t s = 0xBEEF;
    for (const char *p = name; *p; ++p) s += static_cast<unsigned char>(*p);
    return uint16_t(s);
}

void tjf_install() { dbe_journal.log_bytes = hook; }

bool tjf_journalling() {
    dbe_task &t = cur();
    return dbe_config::journal && (t.options & DBE_OPT_FORCE_WRITE) && t.in_transaction() &&
           !(t.options & DBE_OPT_READ_ONLY);
}

int32_t tjf_check_limit(int64_t bytes) {
    if (bytes < 0) return jerr(206, "Invalid TJF checkpoint limit %d", int(bytes));
    int64_t v = bytes == 0 ? 0x10000000 : bytes > 0x40000000 ? 0x40000000 : std::max<int64_t>(bytes, 0x100000);
    dbe_sm().limit = v;
    return DBE_OK;
}

int32_t d_set_tjf_limit(int64_t bytes, dbe_task **task) {
    if (dbe_select(DBE_DB_NONE, task) != DBE_OK) return db_status;
    if (cur().open_state == 0) return dbe_error(DBE_E_NOT_OPEN, 158);
    return tjf_check_limit(bytes);
}

int32_t tjf_files_open() {
    dbe_task &t = cur();
    dbe_shared_mode &s = dbe_sm();
    bool made_c = false, made_j = false;
    int32_t st = open_one(&t.tcf_fd, tcf_path(), &made_c);
    if (st == DBE_OK && s.block <= 0) dbe_block_size(t.tcf_fd, &s.block);
    if (st == DBE_OK && made_c) {
        uint8_t h[TCF_HEADER];
        put_tcf_header(h, TCF_HEADER);
        if (tjf_write_header(t.tcf_fd, h, TCF_HEADER)) st = jerr(519, "TCF init hdr failed");
    }
    if (st == DBE_OK) st = open_one(&t.tjf_fd, tjf_path(), &made_j);
    if (st == DBE_OK && made_j) {
        uint8_t h[TJF_HEADER];
        put_tjf_header(h, TJF_HEADER, 0, 0, 0, 0);
        if (tjf_write_header(t.tjf_fd, h, TJF_HEADER)) st = jerr(520, "TJF init hdr failed");
    }
    if (st == DBE_OK && s.jbuf.empty()) {
        try {
            s.jbuf.assign(size_t(4 * std::max<int>(t.max_page_size, 1024)), 0);
        } catch (const std::bad_alloc &) {
            st = dbe_error(DBE_E_NO_MEMORY, 213);
        }
    }
    if (st == DBE_OK) return DBE_OK;
    tjf_files_close();
    if (made_c) std::remove(tcf_path().c_str());
    if (made_j) std::remove(tjf_path().c_str());
    return dbe_error(DBE_E_JOURNAL, 214);
}

int32_t tjf_files_close() {
    dbe_task &t = cur();
    if (t.tjf_fd >= 0) dbe_fio_close(t.tjf_fd);
    if (t.tcf_fd >= 0) dbe_fio_close(t.tcf_fd);
    t.tjf_fd = t.tcf_fd = -1;
    if (t.shared_mode) {
        t.shared_mode->jbuf.clear();
        t.shared_mode->jbuf.shrink_to_fit();
        t.shared_mode->jfill = 0;
    }
    return DBE_OK;
}

int32_t tjf_begin() {
    if (!cur().shared_mode && !(cur().options & DBE_OPT_FORCE_WRITE)) return DBE_OK;
    dbe_shared_mode &s = dbe_sm();
    std::fill(s.journalled.begin(), s.journalled.end(), 0);
    s.jid = 0;
    clear_pending(s);
    return DBE_OK;
}

int32_t tjf_transaction_id() {
    const dbe_task &t = cur();
    return t.shared_mode ? t.shared_mode->jid : 0;
}

int32_t tjf_start_transaction() {
    if (!tjf_journalling()) return DBE_OK;
    dbe_shared_mode &s = dbe_sm();
    if (s.jid) return DBE_OK;
    if (s.journalled.size() < cur().files.size()) s.journalled.resize(cur().files.size(), 0);
    std::fill(s.journalled.begin(), s.journalled.end(), 0);
    if (int32_t st = tjf_files_open()) return st;
    uint8_t h[TJF_HEADER];
    if (int32_t st = tjf_lock_header(h)) return st;
    int32_t id = int32_t(le_get32(h + 16)) + 1;
    if (id == 0) id = 1;
    le_put32(h + 16, uint32_t(id));
    if (int32_t st = tjf_unlock_header(h)) return st;
    s.jfill = 0;
    s.jsent = false;
    uint8_t *e = tjf_reserve_entry(16);
    if (!e) return db_status;
    le_put32(e + 12, uint32_t(dbe_time_now()));
    tjf_seal_entry(e, id, TJF_START, 16);
    s.jid = id;
    return DBE_OK;
}

int32_t tjf_log_bytes(int file, int64_t offset, const uint8_t *bytes, int len, int kind) {
    if (!tjf_journalling()) return DBE_OK;
    dbe_shared_mode &s = dbe_sm();
    // A change before any lock grant (always so without a lock manager)
    // starts the journal transaction itself.
    if (!s.jid)
        if (int32_t st = tjf_start_transaction()) return st;
    // Held pages first: their bytes are older than these.
    if (int32_t st = emit_pending()) return st;
    if (len < 0 || len > tjf_change::max_bytes) return dbe_error(DBE_E_SYSTEM, 232, "change of %d bytes", len);
    if (!tjf_change::offset_fits(offset))
        return dbe_error(DBE_E_SYSTEM, 232, "change at offset %lld", (long long)offset);
    if (s.journalled.size() <= size_t(file)) s.journalled.resize(size_t(file) + 1, 0);
    s.journalled[size_t(file)] = 1;
    uint8_t *e = tjf_reserve_entry(tjf_change::length(len), size_t(tjf_change::header));
    if (!e) return db_status;
    tjf_change::put(e, s.jid, offset, file, kind, bytes, len);
    return DBE_OK;
}

int32_t tjf_write_files() {
    if (!tjf_journalling()) return DBE_OK;
    dbe_task &t = cur();
    dbe_shared_mode &s = dbe_sm();
    if (!s.jid) return DBE_OK;
    if (int32_t st = emit_pending()) return st;
    std::vector<int> marked;
    for (size_t f = 0; f < s.journalled.size(); ++f)
        if (s.journalled[f]) marked.push_back(int(f));
    // Every committed journal must roll forward: refuse what its FILES
    // entry cannot hold, before the point of no return.
    if (marked.size() > size_t(TJF_MAX_FILES))
        return jerr(265, "Too many files in TJF_ENTRY_FILES found (0x%08X)", unsigned(s.jid));
    if (int32_t st = tjf_files_open()) return st;
    if (int32_t st = tjf_lock_header(nullptr)) return st;
    std::vector<std::pair<int16_t, int16_t>> pairs;
    reader r;
    int32_t st = tcf_read_header(t.tcf_fd, &r);
    int slot = 0;
    std::vector<std::string> rel(t.files.size());
    for (int f : marked) rel[size_t(f)] = o_log_relative_name(t.files[size_t(f)].name);  // already normalised
    while (st == DBE_OK && !marked.empty()) {
        std::string n;
        int res = 0;
        if ((st = tcf_read_entry(r, false, &n, &res)) || res != R_ENTRY) break;
        for (auto it = marked.begin(); it != marked.end(); ++it)
            if (rel[size_t(*it)] == n) {
                pairs.emplace_back(int16_t(*it), int16_t(slot));
                s.journalled[size_t(*it)] = 0;
                marked.erase(it);
                break;
            }
        ++slot;
    }
    if (st == DBE_OK && r.pos < r.end && !marked.empty()) {
        // Count the remaining entries so new slots follow them.
        for (;;) {
            std::string n;
            int res = 0;
            if ((st = tcf_read_entry(r, false, &n, &res)) || res != R_ENTRY) break;
            ++slot;
        }
    }
    int64_t len = r.end;
    bool appended = false;
    for (int f : marked) {
        if (st) break;
        const std::string &n = rel[size_t(f)];
        size_t nl = n.size() + 1;
        if (nl > 1024) { st = jerr(233, "name too long"); break; }
        size_t size = (nl + 5) & ~size_t(1);
        std::vector<uint8_t> b(size, 0);
        le_put16(b.data(), uint16_t(nl));
        le_put16(b.data() + 2, tcf_checksum(n.c_str()));
        std::memcpy(b.data() + 4, n.c_str(), nl);
        if ((st = tjf_extend(t.tcf_fd, len, len + int64_t(size), false))) break;
        if ((st = write_at(t.tcf_fd, len, b.data(), size, 233))) break;
        s.journalled[size_t(f)] = 0;
        pairs.emplace_back(int16_t(f), int16_t(slot++));
        len += int64_t(size);
        appended = true;
    }
    if (st == DBE_OK && appended) {
        uint8_t h[TCF_HEADER];
        put_tcf_header(h, int32_t(len));
        if (!(st = write_at(t.tcf_fd, 0, h, TCF_HEADER, 234))) dbe_fio_sync(t.tcf_fd);
    }
    tjf_unlock_header(nullptr);
    if (st || pairs.empty()) return st;
    uint8_t *e = tjf_reserve_entry(14 + 4 * pairs.size());
    if (!e) return db_status;
    le_put16(e + 12, uint16_t(pairs.size()));
    for (size_t i = 0; i < pairs.size(); ++i) {
        le_put16(e + 14 + 4 * i, uint16_t(pairs[i].first));
        le_put16(e + 16 + 4 * i, uint16_t(pairs[i].second));
    }
    tjf_seal_entry(e, s.jid, TJF_ENTRY_FILES, uint16_t(14 + 4 * pairs.size()));
    return DBE_OK;
}

int32_t tjf_commit() {
    if (!tjf_journalling()) return DBE_OK;
    dbe_shared_mode &s = dbe_sm();
    if (!s.jid) return DBE_OK;
    if (int32_t st = emit_pending()) return st;
    int32_t id = s.jid;
    s.jid = 0;
    if (int32_t st = put_simple(TJF_ENTRY_COMMIT, id)) return st;
    if (int32_t st = flush_buffer(id)) return st;
    if (dbe_fio_datasync(cur().tjf_fd) != 0) return dbe_error(DBE_E_WRITE, 208);
    return DBE_OK;
}

int32_t tjf_abort() {
    if (!cur().shared_mode) return DBE_OK;
    dbe_shared_mode &s = dbe_sm();
    clear_pending(s);
    if (!tjf_journalling() || !s.jid) return DBE_OK;
    int32_t id = s.jid;
    s.jid = 0;
    if (int32_t st = put_simple(TJF_ENTRY_ABORT, id)) return st;
    return flush_buffer(0);
}

int32_t tjf_was_committed(int32_t id) {
    if (id == 0) return DBE_OK;
    if (int32_t st = tjf_files_open()) return st;
    uint8_t h[TJF_HEADER];
    if (int32_t st = tjf_lock_header(h)) return st;
    reader r;
    r.fd = cur().tjf_fd;
    r.pos = TJF_HEADER;
    r.end = std::min<int64_t>(int32_t(le_get32(h + 8)), dbe_fio_size(r.fd));
    int32_t result = 2;
    for (;;) {
        jentry e;
        int res = 0;
        int32_t st = tjf_read_entry(r, true, &e, &res);
        if (st) { result = st; break; }
        if (res != R_ENTRY) break;
        if (e.type < 1 || e.type > 5) {
            result = jerr(271, "Unknown tjf entry type (0x%08lX)", (unsigned long)e.at);
            break;
        }
        if (e.id != id) continue;
        if (e.type == TJF_ENTRY_COMMIT) { result = 0; break; }
        if (e.type == TJF_ENTRY_ABORT) break;
    }
    tjf_unlock_header(nullptr);
    return result;
}

std::string tjf_rename_old(const std::string &path) {
    char b[64];
    std::snprintf(b, sizeof b, ".%x", unsigned(time(nullptr)));
    std::string base = path + b;
    if (dbe_fio_exists(base.c_str()) != 0) return base;
    for (int i = 0; i < 10; ++i) {
        std::string n = base + "." + std::to_string(i);
        if (dbe_fio_exists(n.c_str()) != 0) return n;
    }
    return "";
}

int32_t Tjf_truncate(bool rename_old, int32_t next_id) {
    dbe_task &t = cur();
    int32_t st = DBE_OK;
    struct one {
        int *fd;
        std::string path;
        int hdr;
        int pre, close_site, open_site, init;
    } files[2] = {{&t.tjf_fd, tjf_path(), TJF_HEADER, 522, 524, 236, 525},
                  {&t.tcf_fd, tcf_path(), TCF_HEADER, 526, 528, 237, 529}};
    for (one &f : files) {
        uint8_t h[TJF_HEADER];
        if (f.hdr == TJF_HEADER) put_tjf_header(h, TJF_HEADER, 0, next_id, next_id, 0);
        else put_tcf_header(h, TCF_HEADER);
        if (!rename_old && *f.fd >= 0) {
            if (dbe_fio_seek(*f.fd, 0) < 0 || tjf_write_bytes(*f.fd, h, size_t(f.hdr), f.pre))
                return jerr(f.pre, "pre truncate write failed: errno = %d", errno);
        }
        if (*f.fd >= 0 && dbe_fio_close(*f.fd) != 0) jerr(f.close_site, "close failed, errno=%d", errno);
        *f.fd = -1;
        if (rename_old) {
            std::string keep = tjf_rename_old(f.path);
            if (!keep.empty() && std::rename(f.path.c_str(), keep.c_str()) != 0 && errno != ENOENT)
                jerr(235, "TJF rename of \"%s\" to \"%s\" failed: errno = %d", f.path.c_str(),
                     keep.c_str(), errno);
        }
        int fd = dbe_fio_open(f.path.c_str(), DBE_FIO_READ | DBE_FIO_WRITE | DBE_FIO_CREATE | DBE_FIO_TRUNC);
        if (fd < 0) return jerr(f.open_site, "open failed: errno = %d", errno);
        *f.fd = fd;
        if (tjf_write_header(fd, h, f.hdr)) st = jerr(f.init, "init hdr failed");
        if (st) return st;
    }
    return st;
}

int32_t tjf_checkpoint() {
    dbe_task &t = cur();
    if (t.shared_mode && t.shared_mode->jid) return dbe_error(DBE_E_SYSTEM, 238, "journal transaction in progress");
    if (int32_t st = tjf_files_open()) return st;
    std::vector<tcf_item> items;
    bool damaged = false;
    if (int32_t st = tcf_read_all(items, &damaged)) return st;
    for (size_t i = 0; i < items.size(); ++i) {
        if (items[i].released()) continue;
        std::string p = norm(items[i].name);
        int fd = -1;
        if (int32_t st = open_to_sync(p, int(i), &fd)) return st;
        if (fd < 0) continue;
        if (dbe_fio_sync(fd) != 0) {
            dbe_fio_close(fd);
            return jerr(530, "TCF entry(%d) sync of %s failed, errno=%d", int(i), p.c_str(), errno);
        }
        if (dbe_fio_close(fd) != 0) return jerr(239);
    }
    uint8_t h[TJF_HEADER];
    if (int32_t st = tjf_lock_header(h)) return st;
    tjf_unlock_header(nullptr);
    if (items.empty() && int32_t(le_get32(h + 8)) == TJF_HEADER) return DBE_OK;
    return Tjf_truncate(false, int32_t(le_get32(h + 16)));
}

void tjf_set_database_marker(const char *name) { g_database_marker = name ? name : ""; }

int32_t tjf_roll_forward() {
    dbe_task &t = cur();
    if (t.options & DBE_OPT_READ_ONLY) return dbe_error(DBE_E_READ_ONLY, 260);
    std::string path = tjf_path();
    dbe_message(532, 2, "Rollforward recovery using \"%s\" started %s", path.c_str(), now_text().c_str());
    std::vector<tcf_item> items;
    std::vector<open_txn> open, committed;
    bool tcf_damaged = false;
    int32_t last_id = 0;
    reader r;
    int32_t st = tjf_files_open();
    bool locked = false;
    if (st == DBE_OK && (st = tjf_lock_header(nullptr)) == DBE_OK) locked = true;
    if (st == DBE_OK) st = tcf_read_all(items, &tcf_damaged);
    if (st == DBE_OK) st = tjf_read_header(&r);
    if (st == DBE_OK) {
        uint8_t h[TJF_HEADER] = {};
        if (read_exact_at(t.tjf_fd, 0, h, TJF_HEADER)) last_id = int32_t(le_get32(h + 16));
    }
    while (st == DBE_OK) {
        jentry e;
        int res = 0;
        if ((st = tjf_read_entry(r, true, &e, &res)) || res != R_ENTRY) break;
        auto it = std::find_if(open.begin(), open.end(), [&](const open_txn &x) { return x.id == e.id; });
        switch (e.type) {
        case TJF_START:
            if (it != open.end()) { st = jerr(261, "Duplicate TJF_START found (0x%08X) for 0x%08X", unsigned(e.at), unsigned(e.id)); break; }
            open.push_back({e.at, e.id, {}, false});
            break;
        case TJF_ENTRY_CHANGE:
            if (it == open.end()) st = jerr(262, "TJF_START missing for TJF_ENTRY_CHANGE (0x%08X)", unsigned(e.at));
            break;
        case TJF_ENTRY_FILES: {
            if (it == open.end()) { st = jerr(263, "TJF_START missing for TJF_ENTRY_FILES (0x%08X)", unsigned(e.at)); break; }
            if (it->has_files) { st = jerr(264, "Duplicate TJF_ENTRY_FILES found (0x%08X) for 0x%08X", unsigned(e.at), unsigned(e.id)); break; }
            int n = e.body.size() >= 2 ? le_get_i16(e.body.data()) : -1;
            if (n < 0 || n > TJF_MAX_FILES || e.body.size() < size_t(2 + 4 * n)) { st = jerr(265, "Too many files in TJF_ENTRY_FILES found (0x%08X)", unsigned(e.at)); break; }
            for (int i = 0; i < n && st == DBE_OK; ++i) {
                int16_t fno = le_get_i16(e.body.data() + 2 + 4 * i);
                int16_t slot = le_get_i16(e.body.data() + 4 + 4 * i);
                if (slot < 0 || size_t(slot) >= items.size()) st = jerr(266, "tjf files tcf_slot %d out of range (0x%08X)", slot, unsigned(e.at));
                it->files.emplace_back(fno, slot);
            }
            it->has_files = true;
            break;
        }
        case TJF_ENTRY_COMMIT:
        case TJF_ENTRY_ABORT:
            if (it == open.end()) { st = jerr(267, "TJF_START missing for TJF_ENTRY_COMMIT/ABORT (0x%08X)", unsigned(e.at)); break; }
            if (e.type == TJF_ENTRY_COMMIT) committed.push_back(*it);
            open.erase(it);
            break;
        default:
            say(dbe_format("Unknown tjf entry type (0x%08X)\n", unsigned(e.at)));
            st = jerr(268);
        }
    }
    // Every file that a committed transaction changes is checked (and
    // another database's opened) before the first write; then the
    // transactions are applied in the journal's order.
    if (st == DBE_OK) {
        for (const open_txn &tx : committed)
            for (const auto &[f, slot] : tx.files) items[size_t(slot)].written = true;
        st = check_control_entries(items);
    }
    for (size_t k = 0; k < committed.size() && st == DBE_OK; ++k) st = tjf_apply_changes(committed[k], r.end, items);
    if (st == DBE_OK) {
        for (size_t i = 0; i < items.size() && st == DBE_OK; ++i) {
            int fd = -1;
            if (items[i].released() || items[i].absent) continue;
            std::string p = norm(items[i].name);
            if (items[i].fd < 0 && !lmc_name_inside_databases(p)) {
                // Another database's file (its descriptor closed when there
                // were too many): one nothing was written to is forced as the
                // checkpoint forces it.
                if (items[i].written) {
                    if ((st = open_foreign(items[i], p, int(i)))) break;
                } else {
                    if ((st = open_to_sync(p, int(i), &fd)) || fd < 0) continue;
                    items[i].fd = fd;
                }
            }
            if (items[i].fd < 0 && dbe_fio_exists(p.c_str()) != 0) continue;
            if ((st = Roll_forward(items, int(i), &fd))) break;
            if (items[i].written && (st = end_on_whole_page(items[i], fd, int(i)))) break;
            dbe_fio_sync(fd);
            if (dbe_fio_close(fd) != 0) st = dbe_error(DBE_E_WRITE, 269);
            items[i].fd = -1;
        }
    }
    if (st == DBE_OK) {
        if (locked) dbe_fio_unlock(t.tjf_fd, 0, TJF_HEADER);
        locked = false;
        st = Tjf_truncate(tcf_damaged || r.damaged, last_id);
    }
    if (locked) dbe_fio_unlock(t.tjf_fd, 0, TJF_HEADER);
    for (tcf_item &it : items)
        if (it.fd >= 0) dbe_fio_close(it.fd);
    if (st) dbe_message(533, 3, "Rollforward recovery using \"%s\" failed %s: status %d", path.c_str(), now_text().c_str(), st);
    else dbe_message(605, 2, "Rollforward recovery using \"%s\" finished %s", path.c_str(), now_text().c_str());
    return st;
}
