#include "lib/db/engine/dbe_trxlog.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "lib/db/engine/dbe_cache.h"
#include "lib/db/engine/dbe_fileio.h"
#include "lib/db/engine/dbe_filelayout.h"
#include "lib/db/engine/dbe_journal.h"
#include "lib/db/engine/dbe_paths.h"
#include "lib/db/engine/dbe_services.h"
#include "lib/db/engine/dbe_slots.h"
#include "lib/db/engine/dbe_status.h"
#include "lib/db/engine/dbe_trx.h"

namespace {

dbe_task &cur() { return dbe_cur(); }
int logf() { return dbe_file_count(); }

int64_t header_bytes(int n) { return o_lay::data_start(n); }

// Log positions must fit the layout's word.
int32_t reserve(int64_t bytes, int64_t *at) {
    dbe_task &t = cur();
    if (t.log_alloc > dbe_lay::offset_max - bytes)
        return dbe_error(DBE_E_SYSTEM, 372, "log beyond %lld bytes", (long long)dbe_lay::offset_max);
    *at = t.log_alloc;
    t.log_alloc += bytes;
    return DBE_OK;
}

int32_t log_write(int64_t off, const void *buf, size_t n, int seek_site, int write_site) {
    if (int32_t st = dio_open_file(logf())) return st;
    int fd = cur().files[size_t(logf())].desc;
    if (off < 0) return dbe_error(DBE_E_SEEK, seek_site);
    long w = dbe_fio_pwrite(fd, buf, n, off);
    if (w < 0 || size_t(w) != n)
        return dbe_error(DBE_E_NO_SPACE, write_site, "%s", w < 0 ? dbe_sys_text(errno) : "short write");
    return DBE_OK;
}

o_index_entry *entry_of(int file) {
    auto &v = cur().log_index;
    if (file < 0 || file >= logf()) return nullptr;
    if (v.size() < size_t(logf())) v.resize(size_t(logf()));
    return &v[size_t(file)];
}

bool o_map_bit_test(const o_index_entry &e, int64_t u) {
    size_t w = size_t(u / 32);
    return w < e.bitmap.size() && (e.bitmap[w] & (0x80000000u >> (u % 32)));
}

int64_t o_map_page_offset(const o_index_entry &e, int64_t u) {
    return e.map_offset + 4 * o_bitmap_words(e.pages_at_start) + int64_t(O_PAGE) * u;
}

// The log-pool buffer of map page u of file; created zeroed when absent.
int32_t map_page(int file, int64_t u, bool create, uint8_t **out, int *slot_out) {
    o_index_entry &e = *entry_of(file);
    bool exists = o_map_bit_test(e, u);
    if (!exists && !create) return DBE_NOT_FOUND;
    int slot;
    if (int32_t st = exists ? dio_lookup_page(logf(), o_map_page_offset(e, u), DIO_LOG, &slot)
                            : dio_lookup_fresh_log_page(o_map_page_offset(e, u), &slot))
        return st;
    uint8_t *b = dio_slot_buffer(DIO_LOG, slot);
    if (!exists) {
        // Whatever an earlier transaction left there is not this map.
        std::memset(b, 0, O_PAGE);
        e.bitmap[size_t(u / 32)] |= 0x80000000u >> (u % 32);
        dio_cache.pool[DIO_LOG].slot[size_t(slot)].changed = true;
    }
    *out = b;
    if (slot_out) *slot_out = slot;
    return DBE_OK;
}

int32_t prepare(int file) { return o_alloc_map(file); }
int32_t prepare_header(int file) { return o_write_file_header(file); }
int64_t position(int file, int64_t page) { return o_find_page(file, page); }
int32_t spill(int slot, bool *beyond) { return o_write_page(slot, beyond); }
void page_written(int file, int64_t page) {
    if (cur().options & DBE_OPT_HOOKS) o_page_write_hook(file, page, nullptr, 0);
}

}  // namespace

void o_install() {
    dbe_log.prepare_file = prepare;
    dbe_log.prepare_header = prepare_header;
    dbe_log.page_log_position = position;
    dbe_log.spill_page = spill;
    dbe_log.page_written = page_written;
}

int32_t o_build_log_names() {
    dbe_task &t = cur();
    std::string name;
    if (t.log_dir.empty()) name = t.user_id + ".log";
    else if (t.log_dir.back() == '/') name = t.log_dir + t.user_id + ".log";
    else name = t.log_dir;
    if (name.size() > DBE_PATH_MAX) return dbe_error(DBE_E_NAME_TOO_LONG, 89);
    std::string path = name;
    if (int32_t st = dbpath_normalize(path)) return st;
    t.log_name = name;
    dbe_file_row &row = t.files.back();
    if (row.status == 'o') dio_close(logf());
    row = dbe_file_row{};
    row.name = path;
    row.type = 'o';
    row.slots = 1;
    row.slot_size = O_PAGE;
    row.page_size = O_PAGE;
    t.log_file_number = int16_t(logf());
    try {
        t.log_index.resize(size_t(logf()));
    } catch (const std::bad_alloc &) {
        return dbe_error(DBE_E_NO_MEMORY, 153);
    }
    return DBE_OK;
}

int32_t o_reset_log() {
    dbe_task &t = cur();
    int n = logf();
    if (!t.log_header_written) {
        const dbe_file_row &row = t.files[size_t(n)];
        if (row.status == 'o') dio_close(n);
        int fd = dbe_open_file(row.name, DBE_FIO_READ | DBE_FIO_WRITE | DBE_FIO_CREATE | DBE_FIO_TRUNC);
        if (fd < 0) return dbe_error(DBE_E_TAF, 354, "%s: %s", row.name.c_str(), dbe_sys_text(errno));
        std::vector<uint8_t> h(size_t(6 + O_FILE_ENTRY * n), 0);
        le_put16(h.data(), uint16_t(n));
        le_put32(h.data() + 2, 0);
        for (int f = 0; f < n; ++f) {
            uint8_t *e = h.data() + 6 + O_FILE_ENTRY * f;
            le_put16(e, uint16_t(t.files[size_t(f)].page_size));
            std::string rel = o_log_relative_name(t.files[size_t(f)].name);
            std::memcpy(e + 2, rel.data(), std::min<size_t>(rel.size(), 1024));
        }
        long w = dbe_fio_write(fd, h.data(), h.size());
        if (w < 0 || size_t(w) != h.size()) {
            dbe_fio_close(fd);
            return dbe_error(DBE_E_NO_SPACE, 358);
        }
        if (dbe_fio_close(fd) != 0) return dbe_error(DBE_E_WRITE, 359);
        t.log_header_written = true;
    }
    t.log_alloc = header_bytes(n);
    t.log_overflow = false;
    t.log_index.assign(size_t(n), o_index_entry{});
    return DBE_OK;
}

int64_t o_pages_at_start(int file) {
    const dbe_file_row &row = cur().files[size_t(file)];
    int64_t s = dio_next_slot(file);
    if (s <= 0) return -1;  // the header's error is in db_status
    if (row.type == 'k') return s - 1;
    if (s - 1 <= 0) return 1;
    return (s - 2) / row.slots + 1;
}

int32_t o_alloc_map(int file) {
    dbe_task &t = cur();
    o_index_entry *e = entry_of(file);
    if (!e || !t.in_transaction() || e->map_offset) return DBE_OK;
    int64_t p = o_pages_at_start(file);
    if (p < 0) return db_status;
    try {
        e->bitmap.assign(size_t(o_bitmap_words(p)), 0);
    } catch (const std::bad_alloc &) {
        return dbe_error(DBE_E_NO_MEMORY, 334);
    }
    int64_t at = 0;
    if (int32_t st = reserve(o_map_area_bytes(p), &at)) return st;
    e->pages_at_start = p;
    e->map_offset = at;
    e->header_logged = 0;
    int32_t st = dio_bump_timestamp(file);
    return st < 0 ? st : DBE_OK;
}

int64_t o_find_page(int file, int64_t page) {
    o_index_entry *e = entry_of(file);
    if (!e || !e->map_offset || page < 1 || page > e->pages_at_start) return 0;
    int64_t u = (page - 1) / O_MAP_ENTRIES;
    uint8_t *mp;
    if (map_page(file, u, false, &mp, nullptr) != DBE_OK) return 0;
    return o_lay::get_word(mp + o_lay::word * (page - u * O_MAP_ENTRIES - 1));
}

int32_t o_write_page(int slot, bool *beyond) {
    dbe_task &t = cur();
    const dio_page &d = dio_cache.pool[DIO_MAIN].desc[size_t(slot)];
    dio_slot &s = dio_cache.pool[DIO_MAIN].slot[size_t(slot)];
    int file = d.file;
    int64_t page = d.page;
    o_index_entry *e = entry_of(file);
    if (e && !e->map_offset)
        if (int32_t st = o_alloc_map(file)) return st;
    *beyond = false;
    if (e && e->map_offset && !s.log_pos && page >= 1 && page <= e->pages_at_start) {
        int64_t off = 0;
        if (int32_t st = reserve(t.files[size_t(file)].page_size, &off)) return st;
        s.log_pos = off;
        if (int32_t st = dio_put_page(slot, true, true)) return st;
        int64_t u = (page - 1) / O_MAP_ENTRIES;
        uint8_t *mp;
        int ms;
        if (int32_t st = map_page(file, u, true, &mp, &ms)) return st;
        o_lay::put_word(mp + o_lay::word * (page - u * O_MAP_ENTRIES - 1), off);
        dio_cache.pool[DIO_LOG].slot[size_t(ms)].changed = true;
        return DBE_OK;
    }
    if (!s.log_pos) *beyond = true;
    return dio_put_page(slot, true, true);
}

int32_t o_write_file_header(int file) {
    dbe_task &t = cur();
    o_index_entry *e = entry_of(file);
    if (!e) return DBE_OK;
    if (!e->map_offset)
        if (int32_t st = o_alloc_map(file)) return st;
    e->header_logged = 1;
    uint8_t b[O_HEADER_IMAGE] = {};
    lay_encode_header<dbe_lay>(b, t.headers[size_t(file)]);
    int64_t off = e->map_offset + 4 * o_bitmap_words(e->pages_at_start) +
                  int64_t(O_PAGE) * o_map_pages(e->pages_at_start);
    int32_t st = DBE_OK;
    if (dio_log_held()) {
        if (off < 0) return dbe_error(DBE_E_SEEK, 364);
        dio_hold_log_copy(off, b, int32_t(sizeof b));
    } else {
        st = log_write(off, b, sizeof b, 364, 365);
    }
    if (t.options & DBE_OPT_CLOSE_AFTER_IO) o_close_file();
    return st;
}

int32_t o_flush() {
    dbe_task &t = cur();
    if (t.options & DBE_OPT_READ_ONLY) return dbe_error(DBE_E_READ_ONLY, 366);
    int n = logf();
    // The id, the index, the bitmaps and the changed map pages go out in
    // offset order, one write per contiguous range (held as copies: a
    // commit writes them after this returns).
    const bool hold = !(t.options & DBE_OPT_CLOSE_AFTER_IO);
    if (hold) dio_hold_log_writes();
    uint8_t jid[4];
    le_put32(jid, uint32_t(tjf_transaction_id()));
    std::vector<uint8_t> idx(size_t(O_INDEX_ENTRY * n), 0);
    for (int f = 0; f < n; ++f) {
        const o_index_entry &e = *entry_of(f);
        uint8_t *p = idx.data() + O_INDEX_ENTRY * f;
        o_lay::put_index(p, e);
    }
    std::vector<std::vector<uint8_t>> maps(static_cast<size_t>(n), std::vector<uint8_t>{});
    auto put = [&](int64_t off, const uint8_t *b, size_t len, int seek_site, int write_site) -> int32_t {
        if (!hold) return log_write(off, b, len, seek_site, write_site);
        if (off < 0) return dbe_error(DBE_E_SEEK, seek_site);
        dio_hold_log_copy(off, b, int32_t(len));
        return DBE_OK;
    };
    int32_t st = put(2, jid, 4, 367, 368);
    if (st == DBE_OK) st = put(6 + int64_t(O_FILE_ENTRY) * n, idx.data(), idx.size(), 369, 370);
    for (int f = 0; f < n && st == DBE_OK; ++f) {
        const o_index_entry &e = *entry_of(f);
        if (!e.map_offset) continue;
        std::vector<uint8_t> &bm = maps[size_t(f)];
        bm.resize(e.bitmap.size() * 4);
        for (size_t w = 0; w < e.bitmap.size(); ++w) le_put32(bm.data() + 4 * w, e.bitmap[w]);
        st = put(e.map_offset, bm.data(), bm.size(), 371, 373);
    }
    dio_pool &lp = dio_cache.pool[DIO_LOG];
    const int lps = t.files[size_t(n)].page_size;
    for (size_t i = 0; i < lp.desc.size() && st == DBE_OK; ++i) {
        if (lp.desc[i].owner != dbe_state.owner || lp.desc[i].file < 0 || !lp.slot[i].changed)
            continue;
        if (hold && lp.slot[i].buf && lps > 0 && lps <= lp.slot[i].buf_size)
            dio_hold_log_copy(lp.desc[i].page, lp.slot[i].buf, lps);
        else if ((st = dio_put_page(int(i), true, false)))
            break;
        lp.slot[i].changed = false;
    }
    if (hold) {
        int32_t wst = dio_write_held_log();
        if (st == DBE_OK) st = wst;
    }
    if (st) return st;
    // Under a caller's hold the caller forces the log once it is written.
    if (dio_log_held()) return DBE_OK;
    return o_force();
}

int32_t o_force() {
    dbe_task &t = cur();
    if (!(t.options & DBE_OPT_SYNC_WRITES)) return DBE_OK;
    const int n = logf();
    if (int32_t st = dio_open_file(n)) return st;
    return sync_file(t.files[size_t(n)].desc);
}

int32_t o_update() {
    dbe_task &t = cur();
    if (t.options & DBE_OPT_READ_ONLY) return dbe_error(DBE_E_READ_ONLY, 374);
    int n = logf();
    std::vector<uint8_t> image;
    for (int f = 0; f < n; ++f) {
        o_index_entry e = *entry_of(f);
        if (!e.map_offset) continue;
        dbe_file_row &row = t.files[size_t(f)];
        int ps = row.page_size;
        image.resize(size_t(ps));
        for (int64_t u = 0; u < o_map_pages(e.pages_at_start); ++u) {
            uint8_t *mp;
            if (!o_map_bit_test(e, u)) continue;
            if (int32_t st = map_page(f, u, false, &mp, nullptr)) return st;
            uint8_t map[O_PAGE];
            std::memcpy(map, mp, O_PAGE);
            for (int k = 0; k < O_MAP_ENTRIES; ++k) {
                int64_t off = o_lay::get_word(map + o_lay::word * k);
                if (!off) continue;
                int64_t v = u * O_MAP_ENTRIES + k + 1;
                int slot;
                if (dio_lookup_page(f, v, DIO_NO_POOL, &slot) == DBE_OK) {
                    if (!dio_cache.pool[DIO_MAIN].slot[size_t(slot)].changed) {
                        int saved = dio_current_file();
                        dio_set_current_file(f);
                        int32_t st = dio_touch(v);
                        dio_set_current_file(saved);
                        if (st) return st;
                    }
                    continue;
                }
                db_status = DBE_OK;
                if (int32_t st = dio_open_file(n)) return st;
                int lfd = t.files[size_t(n)].desc;
                if (dbe_fio_seek(lfd, off) < 0) return dbe_error(DBE_E_SEEK, 376);
                if (dbe_fio_read(lfd, image.data(), size_t(ps)) != ps) return dbe_error(DBE_E_READ, 377);
                le_put32(image.data(), uint32_t(dbe_time_now()));
                if (int32_t st = dio_open_file(f)) return st;
                int fd = row.desc;
                long w = -1;
                if (dbe_fio_seek(fd, v * ps) >= 0) w = dbe_fio_write(fd, image.data(), size_t(ps));
                if (w != ps)
                    return dbe_error(DBE_E_NO_SPACE, 379, "O_update: write of %s @ %lld failed: %d",
                                     row.name.c_str(), (long long)(v * ps), errno);
                dio_note_written(row, v * ps, ps);
                row.flags |= DBE_FILE_WRITTEN;
                if (t.options & DBE_OPT_CLOSE_AFTER_IO) dio_close(f);
                if (t.options & DBE_OPT_HOOKS) o_page_write_hook(f, v, image.data(), ps);
            }
        }
    }
    return o_close_file();
}

int32_t o_close_file() {
    if (cur().files.empty()) return DBE_OK;
    return dio_close(logf());
}

int32_t o_release_files(int db) {
    dbe_task &t = cur();
    o_close_file();
    dio_drop_task_pages();
    t.log_header_written = false;
    if (db < 0 || size_t(db) >= t.dbs.size()) {
        t.log_index.clear();
        return DBE_OK;
    }
    const dbe_db_entry &e = t.dbs[size_t(db)];
    size_t lo = size_t(e.first[DBT_FILE]), hi = lo + size_t(e.count[DBT_FILE]);
    if (hi <= t.log_index.size())
        t.log_index.erase(t.log_index.begin() + long(lo), t.log_index.begin() + long(hi));
    return DBE_OK;
}
