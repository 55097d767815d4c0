/*
 * Keeps the file that lists transaction logs still to be applied, and replays those logs into the
 * database files. Changes to the list follow one cycle: taf_acquire opens, locks and reads the
 * file into the shared names array, the array is edited, and taf_write_and_unlock stores it and
 * releases the lock. At open, taf_check_at_open walks a copy of the list, skips logs of other
 * databases and replays the rest. A replay first checks the log and its targets, then writes page
 * images, then the header, and only then removes the log's entry.
 */
#include "lib/db/engine/dbe_taf.h"

#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "lib/db/engine/dbe_cache.h"
#include "lib/db/engine/dbe_fileio.h"
#include "lib/db/engine/dbe_filelayout.h"
#include "lib/db/engine/dbe_journal.h"
#include "lib/db/engine/dbe_lockmgr.h"
#include "lib/db/engine/dbe_paths.h"
#include "lib/db/engine/dbe_print.h"
#include "lib/db/engine/dbe_slots.h"
#include "lib/db/engine/dbe_status.h"
#include "lib/db/engine/dbe_trx.h"
#include "lib/db/engine/dbe_trxlog.h"

namespace {

dbe_task &cur() { return dbe_cur(); }

// The entries as last read or edited; an empty string is a free entry. The array is shared by the
// process and refilled by each taf_read_file, so edits are meaningful only between taf_acquire and
// the unlock.
std::string names[TAF_ENTRIES];
// The defaults allow 24 pauses of 5000 ms, about two minutes, before a full file is given up on.
int full_rounds = 24, full_pause_ms = 5000;

void sleep_ms(int ms) {
    if (ms <= 0) return;
    struct timespec ts {ms / 1000, long(ms % 1000) * 1000000L};
    // nanosleep stores the unslept time back into ts, so a signal neither shortens the pause nor
    // starts it again from the beginning.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {}
}

std::string taf_path() {
    dbe_task &t = cur();
    return t.taf_path.empty() ? std::string("kestrel.taf") : t.taf_path;
}

bool all_in_use() {
    for (const std::string &n : names)
        if (n.empty()) return false;
    return true;
}

// Loops because a read may deliver fewer bytes than asked. End of file before n bytes is a
// failure, just like a read error.
int32_t read_exact(int fd, uint8_t *b, size_t n) {
    size_t got = 0;
    while (got < n) {
        long r = dbe_fio_read(fd, b + got, n - got);
        if (r <= 0) return -1;
        got += size_t(r);
    }
    return 0;
}

// Reads n bytes at off of an open descriptor: 0, -912 or -914 reported.
int32_t read_at(int fd, int64_t off, void *buf, size_t n, int site) {
    // A failed seek is reported at site 335 whatever the caller's site; only the read failure uses
    // the site passed in.
    if (dbe_fio_seek(fd, off) < 0) return dbe_error(DBE_E_SEEK, 335);
    if (read_exact(fd, static_cast<uint8_t *>(buf), n) != 0) return dbe_error(DBE_E_READ, site);
    return DBE_OK;
}

// Called with the lock held on an empty file. Gives it a new creation time and identity and writes
// a table of free entries.
int32_t new_file(int fd) {
    dbe_task &t = cur();
    t.taf_fd = fd;
    t.taf_magic = TAF_MAGIC;
    t.taf_created = int32_t(dbe_time_now());
    dio_new_identity(t.taf_ident);
    for (std::string &n : names) n.clear();
    return taf_write_file();
}

}  // namespace

// A 16-bit sum that wraps and stops at the terminator or at TAF_NAME_BYTES. "A" gives 0xBEEF +
// 0x41 = 0xBF30. An empty name gives 0xBEEF, so an entry whose sum field is zero does not pass as
// a free one.
uint16_t taf_checksum(const char *name) {
    uint16_t sum = 0xBEEF;
    for (size_t i = 0; i < size_t(TAF_NAME_BYTES) && name[i]; ++i)
        sum = uint16_t(sum + static_cast<unsigned char>(name[i]));
    return sum;
}

// The index is not checked and must lie in 0 to TAF_ENTRIES - 1. The reference is to the live
// array, so the next read of the file changes what it shows.
const std::string &taf_entry_name(int i) { return names[i]; }

void taf_set_full_wait(int rounds, int pause_ms) {
    full_rounds = rounds;
    full_pause_ms = pause_ms;
}

int32_t taf_file_open() {
    dbe_task &t = cur();
    // Repeated calls are harmless: an open descriptor is kept, and the file is not read again
    // here.
    if (t.taf_fd >= 0) return DBE_OK;
    std::string path = taf_path();
    if (int32_t st = dbpath_normalize(path)) return st;
    int flags = (t.options & DBE_OPT_READ_ONLY) ? DBE_FIO_READ : DBE_FIO_READ | DBE_FIO_WRITE;
    int fd = dbe_fio_open(path.c_str(), flags);
    // Only a missing file is created, and not by a read-only task. Other open failures, and a
    // missing file in read-only mode, are reported below.
    if (fd < 0 && errno == ENOENT && !(t.options & DBE_OPT_READ_ONLY)) {
        fd = dbe_fio_open(path.c_str(), flags | DBE_FIO_CREATE);
        if (fd < 0) return dbe_error(DBE_E_TAF, 288, "%s: %s", path.c_str(), dbe_sys_text(errno));
    }
    if (fd < 0) return dbe_error(DBE_E_TAF, 289, "%s: %s", path.c_str(), dbe_sys_text(errno));
    // Set before locking because the lock, read and write helpers take the descriptor from the
    // task. The failure paths put it back to -1 so that a later call opens afresh.
    t.taf_fd = fd;
    int32_t st = taf_lock_file();
    if (st != DBE_OK) {
        dbe_fio_close(fd);
        t.taf_fd = -1;
        return st;
    }
    // A file another process created but has not written yet is empty too:
    // whoever holds the lock first writes the new file.
    if (dbe_fio_size(fd) == 0) st = new_file(fd);
    else st = taf_read_file();
    taf_unlock_file();
    if (st != DBE_OK) {
        dbe_fio_close(fd);
        t.taf_fd = -1;
    }
    return st;
}

int32_t taf_file_close() {
    dbe_task &t = cur();
    if (t.taf_fd < 0) return DBE_OK;
    dbe_fio_close(t.taf_fd);
    t.taf_fd = -1;
    return DBE_OK;
}

// The byte lock is taken in every mode: single-user processes on one
// directory share the file too.
int32_t taf_lock_file() {
    dbe_task &t = cur();
    // A call without an open file is an error here, while taf_unlock_file accepts it quietly.
    if (t.taf_fd < 0) return dbe_error(DBE_E_SEEK, 291);
    // An unset or negative attempt count still gives one try. The pause falls only between tries,
    // so three attempts pause twice.
    int attempts = t.taf_attempts > 0 ? t.taf_attempts : 1;
    for (int i = 0; i < attempts; ++i) {
        if (dbe_fio_lock(t.taf_fd, 0, TAF_LOCK_BYTES) == 0) return DBE_OK;
        if (i + 1 < attempts) sleep_ms(t.taf_pause);
    }
    return dbe_error(-906, 292, "taf lock failed");
}

int32_t taf_unlock_file() {
    dbe_task &t = cur();
    // The result is ignored and OK returned, so error paths can unlock without losing the status
    // they are about to return.
    if (t.taf_fd >= 0) dbe_fio_unlock(t.taf_fd, 0, TAF_LOCK_BYTES);
    return DBE_OK;
}

// The whole file in one read (an old-style file has its entries right after
// the 2-byte magic).
int32_t taf_read_file() {
    dbe_task &t = cur();
    std::vector<uint8_t> f(TAF_FILE_BYTES);
    size_t got = 0;
    while (got < f.size()) {
        long r = dbe_fio_pread(t.taf_fd, f.data() + got, f.size() - got, int64_t(got));
        // End of file and a read error both just end the loop; the length checks below decide
        // whether enough arrived.
        if (r <= 0) break;
        got += size_t(r);
    }
    if (got < 2) return dbe_error(DBE_E_TAF, 283);
    const uint8_t *b = f.data();
    int16_t magic = le_get_i16(b);
    size_t entries_at = 2;
    // The old layout has no creation time or identity. Setting the current magic in memory makes
    // the next taf_write_file store the file in the new layout.
    if (magic == TAF_MAGIC_OLD) {
        t.taf_created = 1;
        t.taf_magic = TAF_MAGIC;
    } else if (magic == TAF_MAGIC || magic == TAF_MAGIC_JOURNAL) {
        t.taf_magic = magic;
        if (got < 6) return dbe_error(DBE_E_TAF, 284);
        t.taf_created = int32_t(le_get32(b + 2));
        if (got < 14) return dbe_error(DBE_E_TAF, 285);
        t.taf_ident[0] = le_get32(b + 6);
        t.taf_ident[1] = le_get32(b + 10);
        entries_at = 14;
    } else {
        return dbe_error(DBE_E_TAF, 286);
    }
    // The whole table must be present; a short file is refused before any of the names is
    // replaced.
    if (got < entries_at + size_t(TAF_ENTRIES) * TAF_ENTRY_BYTES) return dbe_error(DBE_E_TAF, 287);
    for (int i = 0; i < TAF_ENTRIES; ++i) {
        const uint8_t *p = b + entries_at + size_t(i) * TAF_ENTRY_BYTES;
        const char *name = reinterpret_cast<const char *>(p + 2);
        size_t len = strnlen(name, TAF_NAME_BYTES);
        names[i].clear();
        // An entry needs a terminator within TAF_NAME_BYTES and a matching checksum. One that
        // fails stays empty in memory, so it counts as free and the next write stores it that way.
        if (len == size_t(TAF_NAME_BYTES) || le_get16(p) != taf_checksum(name)) {
            dbe_message(534, 1, "Note:  TAF entry #%d is corrupt, skipping", i);
            continue;
        }
        names[i].assign(name, len);
    }
    return DBE_OK;
}

int32_t taf_write_file() {
    dbe_task &t = cur();
    // The single-user build journals nothing, so it never marks the file.
    if (dbe_config::journal && t.taf_magic == TAF_MAGIC && (t.options & DBE_OPT_FORCE_WRITE))
        t.taf_magic = TAF_MAGIC_JOURNAL;
    // The zero fill supplies the names' terminators and clears the rest of each entry.
    std::vector<uint8_t> b(TAF_FILE_BYTES, 0);
    le_put16(b.data(), uint16_t(t.taf_magic));
    le_put32(b.data() + 2, uint32_t(t.taf_created));
    le_put32(b.data() + 6, t.taf_ident[0]);
    le_put32(b.data() + 10, t.taf_ident[1]);
    for (int i = 0; i < TAF_ENTRIES; ++i) {
        uint8_t *p = b.data() + TAF_HEADER_BYTES + size_t(i) * TAF_ENTRY_BYTES;
        // Copies at most TAF_NAME_BYTES - 1 bytes, so the last byte stays zero and the reader
        // finds a terminator.
        std::memcpy(p + 2, names[i].data(), std::min<size_t>(names[i].size(), TAF_NAME_BYTES - 1));
        // Summed over the bytes just placed in the buffer, which are the ones the reader will sum.
        le_put16(p, taf_checksum(reinterpret_cast<const char *>(p + 2)));
    }
    long w = dbe_fio_pwrite(t.taf_fd, b.data(), b.size(), 0);
    // A short write counts as a failure too, since the table would be only partly replaced.
    if (w < 0 || size_t(w) != b.size()) return dbe_error(DBE_E_TAF, 281);
    if ((t.options & DBE_OPT_SYNC_WRITES) && dbe_fio_sync(t.taf_fd) != 0)
        return dbe_error(DBE_E_TAF, 281, "%s", dbe_sys_text(errno));
    return DBE_OK;
}

// On success the lock is held and names is fresh, so the caller must finish with
// taf_write_and_unlock or taf_unlock_file; on failure no lock is left. Mode 1 is for adding and
// waits for a free entry, while mode 0 takes the file as it is.
int32_t taf_acquire(int mode) {
    dbe_task &t = cur();
    if (int32_t st = taf_file_open()) return st;
    auto take = [&]() -> int32_t {
        if (int32_t st = taf_lock_file()) {
            // Closing resets the task's descriptor, so the next operation opens the file again.
            taf_file_close();
            return st;
        }
        if (int32_t st = taf_read_file()) {
            taf_unlock_file();
            return st;
        }
        return DBE_OK;
    };
    if (int32_t st = take()) return st;
    // A full file is waited on, but not for ever.
    for (int round = 0; mode == 1 && all_in_use() && round < full_rounds; ++round) {
        if (round == 0)
            dbe_message(290, 1, "All %d TAF entries are in use, waiting", TAF_ENTRIES);
        // The lock is dropped during the pause, since other processes need it to remove their
        // entries. take then reads the file again to see what they changed. If it is still full
        // after the last round the result is OK, and taf_add reports that no entry is free.
        taf_unlock_file();
        sleep_ms(full_pause_ms);
        if (int32_t st = take()) return st;
    }
    (void)t;
    return DBE_OK;
}

int32_t taf_write_and_unlock() {
    int32_t st = DBE_OK;
    // A read-only task skips the write but still unlocks. A failed write is returned only after
    // the lock has been released.
    if (!(cur().options & DBE_OPT_READ_ONLY)) st = taf_write_file();
    taf_unlock_file();
    return st;
}

int32_t taf_add(const char *name) {
    if (int32_t st = taf_acquire(1)) return st;
    size_t len = strnlen(name, TAF_NAME_BYTES);
    // strnlen returns TAF_NAME_BYTES when no terminator lies within the field, so a name that
    // would leave no room for one is refused.
    if (len >= size_t(TAF_NAME_BYTES)) {
        taf_unlock_file();
        return dbe_error(DBE_E_NAME_TOO_LONG, 290);
    }
    // Takes the first free entry without looking for the same name elsewhere; a name added twice
    // holds two entries.
    for (std::string &n : names) {
        if (!n.empty()) continue;
        n.assign(name, len);
        return taf_write_and_unlock();
    }
    taf_unlock_file();
    return dbe_error(DBE_E_TAF, 290, "no free TAF entry");
}

// Compares with the stored string exactly and clears the first match only. A name that is not
// listed is no error, and the file is written back either way.
int32_t taf_remove_entry(const char *name) {
    if (int32_t st = taf_acquire(0)) return st;
    for (std::string &n : names)
        if (n == name) {
            n.clear();
            break;
        }
    return taf_write_and_unlock();
}

int32_t taf_file_sync() {
    if (int32_t st = taf_file_open()) return st;
    // Syncs whether or not DBE_OPT_SYNC_WRITES is set, so a removed entry is forced out before
    // recovery reports success.
    if (dbe_fio_sync(cur().taf_fd) != 0) return dbe_error(DBE_E_WRITE, 384, "%s", dbe_sys_text(errno));
    return DBE_OK;
}

namespace {

// One file of a log: its row from the name table joined with its index, whose bitmap read_log
// fills in. A map_offset of 0 means the log changes nothing in that file.
struct log_file_entry {
    int16_t page_size;
    std::string name;
    o_index_entry index;
};

// The dictionary row of a database file named in a log, if it is open.
const dbe_file_row *open_row(const std::string &name) {
    for (const dbe_file_row &r : cur().files)
        if ((r.type == 'd' || r.type == 'k') && r.name == name) return &r;
    return nullptr;
}

// Replays the images of one file; fd is the open database file.  Nothing is
// written unless every image lies in the log and names a page of the extent
// the log recorded, and the header image holds only slots on the pages the
// file then has.
int32_t replay_file(int lfd, int64_t lsize, const log_file_entry &e, int fd,
                    std::vector<uint8_t> &image) {
    int ps = e.page_size;
    // p is the file's page count as the log recorded it, m the number of map pages covering p, and
    // w the number of 32-bit words in the bitmap that tells which map pages exist.
    int64_t p = e.index.pages_at_start, m = o_map_pages(p), w = o_bitmap_words(p);
    struct planned { int64_t log_off, page; };
    // Offsets are collected and checked here first and the writing is left to a second pass, so a
    // bad entry found late does not leave the file half changed.
    std::vector<planned> plan;
    int64_t last_page = 0;
    uint8_t map[O_PAGE];
    for (int64_t u = 0; u < m; ++u) {
        // Bits run from the high end of each word: map page 33 is word 1, mask 0x40000000. A clear
        // bit means that map page holds no images.
        if (!(e.index.bitmap[size_t(u / 32)] & (0x80000000u >> (u % 32)))) continue;
        if (int32_t st = read_at(lfd, e.index.map_offset + 4 * w + int64_t(O_PAGE) * u, map,
                                 O_PAGE, 336))
            return st;
        for (int k = 0; k < O_MAP_ENTRIES; ++k) {
            int64_t off = o_lay::get_word(map + o_lay::word * k);
            // A zero entry means that page has no image in the log.
            if (!off) continue;
            // The image must fit wholly in the log: with 10000 bytes and 4096-byte pages the
            // highest accepted offset is 5904. Subtracting on the right avoids overflowing a huge
            // offset.
            if (off < 0 || off > lsize - ps) return dbe_error(DBE_E_READ, 336, "image @ %lld", (long long)off);
            // Map entries count from page 1, since the start of the file belongs to the header: u
            // = 0, k = 0 is page 1, written at byte offset ps.
            int64_t page = u * O_MAP_ENTRIES + k + 1;
            if (page > p)
                return dbe_error(DBE_E_READ, 336, "%s: image of page %lld beyond the %lld logged",
                                 e.name.c_str(), (long long)page, (long long)p);
            plan.push_back({off, page});
            last_page = std::max(last_page, page);
        }
    }
    uint8_t h[O_HEADER_IMAGE];
    if (e.index.header_logged) {
        // The header image follows the bitmap and the m map pages.
        if (int32_t st = read_at(lfd, e.index.map_offset + 4 * w + int64_t(O_PAGE) * m, h,
                                 size_t(dbe_lay::header_bytes), 336))
            return st;
        if (const dbe_file_row *row = open_row(e.name)) {
            dio_file_header hd;
            lay_decode_header<dbe_lay>(h, hd);
            // The size the file will have after the replay, since page images may extend it. With
            // last_page 9 and 1024-byte pages that is at least 10240 bytes.
            int64_t size = std::max(dbe_fio_size(fd), (last_page + 1) * int64_t(row->page_size));
            if (int32_t st = dio_check_header(*row, hd, size, 336)) return st;
        }
    }
    for (const planned &pl : plan) {
        if (int32_t st = read_at(lfd, pl.log_off, image.data(), size_t(ps), 336)) return st;
        int64_t at = pl.page * ps;
        long wr = -1;
        if (dbe_fio_seek(fd, at) >= 0) wr = dbe_fio_write(fd, image.data(), size_t(ps));
        if (wr != ps)
            return dbe_error(DBE_E_NO_SPACE, 332, "Auto-recovery: write of %s @ %lld failed: %d",
                             e.name.c_str(), (long long)at, errno);
    }
    // The header goes last, so a failed page write returns before the header can describe pages
    // that were not written.
    if (e.index.header_logged) {
        long wr = -1;
        if (dbe_fio_seek(fd, 0) >= 0) wr = dbe_fio_write(fd, h, size_t(dbe_lay::header_bytes));
        if (wr != dbe_lay::header_bytes)
            return dbe_error(DBE_E_WRITE, 333, "Auto-recovery: write of %s @ 0 failed: %d",
                             e.name.c_str(), errno);
    }
    return DBE_OK;
}

// Reads and checks a log's header, names and index.
int32_t read_log(int lfd, int64_t lsize, std::vector<log_file_entry> &files, int32_t *jid) {
    uint8_t b[O_FILE_ENTRY];
    // The log starts with a 2-byte file count and a 4-byte transaction number.
    if (int32_t st = read_at(lfd, 0, b, 6, 336)) return st;
    int16_t n = le_get_i16(b);
    *jid = int32_t(le_get32(b + 2));
    // The count must not be negative, and the tables it implies must end within the log. This also
    // bounds the resize below.
    if (n < 0 || o_lay::data_start(n) > lsize) return dbe_error(DBE_E_READ, 336, "bad log header");
    files.resize(size_t(n));
    for (int f = 0; f < n; ++f) {
        if (int32_t st = read_at(lfd, 6 + int64_t(O_FILE_ENTRY) * f, b, O_FILE_ENTRY, 336)) return st;
        log_file_entry &e = files[size_t(f)];
        e.page_size = le_get_i16(b);
        // The name field may fill all 1024 bytes without a terminator, so its length is bounded by
        // hand.
        e.name.assign(reinterpret_cast<const char *>(b + 2), strnlen(reinterpret_cast<const char *>(b + 2), 1024));
        // Also rules out zero and negative sizes, which the division by page_size further down
        // depends on.
        if (e.page_size < dbe_lay::header_bytes) return dbe_error(DBE_E_READ, 336, "bad page size");
        if (int32_t st = dbpath_normalize(e.name)) return st;
    }
    for (int f = 0; f < n; ++f) {
        // The index entries form a second table after all n name rows, in the same order.
        if (int32_t st = read_at(lfd, 6 + int64_t(O_FILE_ENTRY) * n + O_INDEX_ENTRY * f, b,
                                 O_INDEX_ENTRY, 336))
            return st;
        o_index_entry &x = files[size_t(f)].index;
        o_lay::get_index(b, x);
        if (!x.map_offset) continue;
        int64_t p = x.pages_at_start;
        // The tests run left to right: p is bounded before o_bitmap_words uses it, and the bitmap
        // must then end within the log. That keeps the allocation below no larger than the log.
        if (p < 0 || p > dbe_lay::offset_max / files[size_t(f)].page_size || x.map_offset < 0 ||
            x.map_offset > lsize - 4 * o_bitmap_words(p))
            return dbe_error(DBE_E_SYSTEM, 329, "bad map of %s", files[size_t(f)].name.c_str());
        std::vector<uint8_t> bm(size_t(4 * o_bitmap_words(p)));
        if (int32_t st = read_at(lfd, x.map_offset, bm.data(), bm.size(), 336)) return st;
        x.bitmap.resize(bm.size() / 4);
        for (size_t w = 0; w < x.bitmap.size(); ++w) x.bitmap[w] = le_get32(bm.data() + 4 * w);
    }
    return DBE_OK;
}

// The index of the task's own database file that a log row names: the
// same normalised name, or the same device and inode (a link at the end of
// the row's name is not followed); -1 when none.
int own_file_of(const std::string &name) {
    dbe_task &t = cur();
    struct stat rs {};
    // A name that is missing or not a regular file can still match a row by its text; only the
    // device and inode comparison is skipped.
    bool known = lstat(name.c_str(), &rs) == 0 && S_ISREG(rs.st_mode);
    for (int f = 0; f < dbe_file_count(); ++f) {
        const dbe_file_row &row = t.files[size_t(f)];
        if (row.name.empty()) continue;
        if (row.name == name) return f;
        struct stat fs {};
        if (known && stat(row.name.c_str(), &fs) == 0 && fs.st_dev == rs.st_dev &&
            fs.st_ino == rs.st_ino)
            return f;
    }
    return -1;
}

// Every file the log changes must be one of the task's own database files
// with the row's page size; target[f] is that file's index.
int32_t check_targets(const std::string &log, const std::vector<log_file_entry> &files,
                      std::vector<int> &target) {
    // Entries the log does not change keep -1. recover_log skips the same entries, so it does not
    // index the task's files with -1.
    target.assign(files.size(), -1);
    for (size_t i = 0; i < files.size(); ++i) {
        const log_file_entry &e = files[i];
        if (!e.index.map_offset) continue;
        int f = own_file_of(e.name);
        if (f < 0)
            return dbe_error(DBE_E_TAF, 331, "log %s changes %s, which is not a file of the open databases",
                             log.c_str(), e.name.c_str());
        int ps = cur().files[size_t(f)].page_size;
        // Replay computes positions as page number times the log's page size, so a different size
        // would put images at the wrong offsets.
        if (ps != e.page_size)
            return dbe_error(DBE_E_TAF, 331, "log %s gives page size %d for %s, whose page size is %d",
                             log.c_str(), int(e.page_size), e.name.c_str(), ps);
        target[i] = f;
    }
    return DBE_OK;
}

// Replays one log.  *refused: the log was refused before anything was
// written (its name or a file it changes lies outside the databases).
int32_t recover_log(const char *name, dbe_task **task, bool *refused) {
    *refused = false;
    if (dbe_select(DBE_DB_NONE, task) != DBE_OK) return db_status;
    // Sets db_status to DBE_E_RECOVERY; the last line of a successful replay puts it back to
    // DBE_OK.
    dbe_recovery_notice();
    std::string path = name;
    if (int32_t st = dbpath_normalize(path)) return st;
    dbe_write_text(dbe_stream::err, dbe_format("Auto-recovery of %s\n", path.c_str()));
    // Tested before the open, so a log outside the databases' directories is not even read.
    if (!lmc_name_inside_databases(path)) {
        *refused = true;
        return dbe_error(DBE_E_TAF, 328, "log %s lies outside the database's directories",
                         path.c_str());
    }
    int lfd = dbe_fio_open(path.c_str(), DBE_FIO_READ);
    if (lfd < 0) return dbe_error(DBE_E_OPEN_FILE, 328, "%s: %s", path.c_str(), dbe_sys_text(errno));
    int64_t lsize = dbe_fio_size(lfd);
    std::vector<log_file_entry> files;
    std::vector<int> target;
    int32_t jid = 0;
    int32_t st = read_log(lfd, lsize, files, &jid);
    // Runs before any database file is opened for writing, which is what lets a failure here count
    // as refused.
    if (st == DBE_OK && (st = check_targets(path, files, target))) {
        dbe_fio_close(lfd);
        *refused = true;
        return st;
    }
    if (st == DBE_OK && jid != 0) {
        st = tjf_was_committed(jid);
        // The answer 2 means the transaction was not committed. The log is then dropped without a
        // replay: its entry is removed and the list synced.
        if (st == 2) {
            dbe_fio_close(lfd);
            dbe_write_text(dbe_stream::err,
                           dbe_format("Auto-recovery of %s: tfj_tid %ld not commited\n", path.c_str(),
                                      long(jid)));
            if ((st = taf_remove_entry(name))) return st;
            return taf_file_sync();
        }
    }
    std::vector<uint8_t> image;
    // Stops at the first file that fails. Files already replayed stay as written; the log stays
    // listed, and replaying it again writes the same images to the same places.
    for (size_t f = 0; st == DBE_OK && f < files.size(); ++f) {
        const log_file_entry &e = files[f];
        if (!e.index.map_offset) continue;
        image.resize(size_t(e.page_size));
        // The file written is the database's own, whatever name the row used.
        const std::string &db_file = cur().files[size_t(target[f])].name;
        int fd = dbe_fio_open(db_file.c_str(), DBE_FIO_READ | DBE_FIO_WRITE);
        if (fd < 0) {
            st = dbe_error(DBE_E_OPEN_FILE, 331, "%s: %s", e.name.c_str(), dbe_sys_text(errno));
            break;
        }
#ifdef ORVO_DBE_FAILPOINTS
        if (dbe_commit_failpoint) dbe_commit_failpoint(500);
#endif
        st = replay_file(lfd, lsize, e, fd, image);
        if (dbe_fio_sync(fd) != 0)
            dbe_write_text(dbe_stream::err, dbe_format("Auto-recovery: sync_file of %s failed: %d\n",
                                                       e.name.c_str(), errno));
        if (dbe_fio_close(fd) != 0)
            dbe_write_text(dbe_stream::err, dbe_format("Auto-recovery: DB_CLOSE of %s failed: %d\n",
                                                       e.name.c_str(), errno));
    }
    dbe_fio_close(lfd);
    dio_forget_file_ends();  // the replay wrote the files through descriptors of its own
    if (st != DBE_OK) return st;
    // Reached only when no file failed. The entry is removed under the name as listed, not the
    // normalised path, because taf_remove_entry compares exact strings.
    if ((st = taf_remove_entry(name))) return st;
    if ((st = taf_file_sync())) return st;
    return db_status = DBE_OK;
}

// Engine errors raised while a log is only looked at are not printed and
// leave the status as it was.
class quiet_errors {
public:
    // Held as a local object, so the destructor restores the callback and status on each return
    // path of taf_log_is_foreign.
    quiet_errors() : saved_(cur().error_callback), status_(db_status) {
        cur().error_callback = [](int32_t, const char *) {};
    }
    ~quiet_errors() {
        cur().error_callback = saved_;
        db_status = status_;
    }

private:
    dbe_error_callback saved_;
    int32_t status_;
};

[[noreturn]] void recovery_failed(const char *name) {
    dbe_message(535, 3, "*** KESTRLDB auto-recovery of '%s' failed, exiting", name);
    // abort need not flush stdio buffers, so the message could be lost without these calls.
    std::fflush(stdout);
    std::fflush(stderr);
    std::abort();
}

}  // namespace

// True only for a readable, well-formed regular file that changes none of this task's files; a log
// that changes no file at all also qualifies. In doubt it answers false, and taf_check_at_open
// then tries to recover the log.
bool taf_log_is_foreign(const char *name) {
    std::string path = name;
    if (dbpath_normalize(path) != DBE_OK) return false;
    // A log kept with the open databases is theirs, whatever it holds.
    if (lmc_name_with_databases(path)) return false;
    struct stat ls {};
    if (lstat(path.c_str(), &ls) != 0 || !S_ISREG(ls.st_mode)) return false;
    quiet_errors quiet;
    int lfd = dbe_fio_open(path.c_str(), DBE_FIO_READ);
    if (lfd < 0) return false;
    std::vector<log_file_entry> files;
    int32_t jid = 0;
    int32_t st = read_log(lfd, dbe_fio_size(lfd), files, &jid);
    dbe_fio_close(lfd);
    if (st != DBE_OK) return false;
    for (const log_file_entry &e : files)
        if (e.index.map_offset && own_file_of(e.name) >= 0) return false;
    return true;
}

int32_t taf_recover_log(const char *name, dbe_task **task) {
    bool refused;
    return recover_log(name, task, &refused);
}

// Returns only on success; on failure the process is aborted.
int32_t taf_recover_or_exit(const char *name, dbe_task **task) {
    int32_t st = taf_recover_log(name, task);
    if (st != DBE_OK) recovery_failed(name);
    return st;
}

int32_t taf_check_at_open() {
    if (int32_t st = taf_file_open()) return st;
    int32_t st = taf_acquire(0);
    // Writing back what was just read stores an old-style file in the new layout and clears
    // corrupt entries. The lock is released before any replay because taf_remove_entry takes it
    // again itself.
    if (st == DBE_OK) st = taf_write_and_unlock();
    if (st != DBE_OK) return st;
    // A copy is needed because each finished replay reads the list again and changes names while
    // this loop runs.
    std::string listed[TAF_ENTRIES];
    for (int i = 0; i < TAF_ENTRIES; ++i) listed[i] = names[i];
    for (const std::string &n : listed) {
        // Another database's log waits for that database's opener.
        if (n.empty() || taf_log_is_foreign(n.c_str())) continue;
        // A file marked for journaling is not replayed when the task has no lock manager in use;
        // the open fails with -920 and the log stays listed.
        if (cur().taf_magic == TAF_MAGIC_JOURNAL && !cur().lockmgr_in_use)
            return dbe_error(-920, 98, "Roll forward recovery needed may be needed");
        // A log that would write outside the databases fails the open and
        // stays listed; any other failure of a replay ends the process.
        bool refused = false;
        if (int32_t st = recover_log(n.c_str(), nullptr, &refused)) {
            if (refused) return st;
            recovery_failed(n.c_str());
        }
    }
    return DBE_OK;
}
