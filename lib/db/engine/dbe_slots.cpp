#include "lib/db/engine/dbe_slots.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

#include "lib/db/engine/dbe_cache.h"
#include "lib/db/engine/dbe_fileio.h"
#include "lib/db/engine/dbe_filelayout.h"
#include "lib/db/engine/dbe_key.h"
#include "lib/db/engine/dbe_paths.h"
#include "lib/db/engine/dbe_services.h"
#include "lib/db/engine/dbe_status.h"

namespace {

using L = dbe_lay;

dbe_task &cur() { return dbe_cur(); }

// The file's number within its database.
int file_in_db(int file) {
    for (const dbe_db_entry &e : cur().dbs)
        if (file >= e.first[DBT_FILE] && file < e.first[DBT_FILE] + e.count[DBT_FILE])
            return file - e.first[DBT_FILE];
    return 0;
}

int32_t shared_write_test(int file, int site) {
    dbe_task &t = cur();
    if (t.open_state == 1 && !t.in_transaction() &&
        (size_t(file) >= t.file_locks.size() || !t.file_locks[size_t(file)].excl_count))
        return dbe_error(DBE_E_NO_TRANSACTION, site);
    return DBE_OK;
}

int32_t ensure_header(int file) {
    if (cur().headers[size_t(file)].next_slot == 0) return dio_read_file_header(file);
    return DBE_OK;
}

void close_after_io(int file) {
    if (cur().options & DBE_OPT_CLOSE_AFTER_IO) dio_close(file);
}

// Reads or writes n bytes at off in an open file; sites for seek and I/O.
int32_t file_read(int file, int64_t off, uint8_t *buf, int n, int seek_site, int read_site) {
    if (int32_t st = dio_open_file(file)) return st;
    int fd = cur().files[size_t(file)].desc;
    if (off < 0) return dbe_error(DBE_E_SEEK, seek_site);
    long r = dbe_fio_pread(fd, buf, size_t(n), off);
    if (r != n) return dbe_error(DBE_E_READ, read_site);
    return DBE_OK;
}

int32_t file_write(int file, int64_t off, const uint8_t *buf, int n, int seek_site,
                   int write_site) {
    if (int32_t st = dio_open_file(file)) return st;
    int fd = cur().files[size_t(file)].desc;
    if (off < 0) return dbe_error(DBE_E_SEEK, seek_site);
    long w = dbe_fio_pwrite(fd, buf, size_t(n), off);
    if (w != n) return dbe_error(DBE_E_WRITE, write_site, "%s", w < 0 ? dbe_sys_text(errno) : "short write");
    dio_note_written(cur().files[size_t(file)], off, n);
    return DBE_OK;
}

int64_t slot_offset(const dbe_file_row &row, int64_t slot) {
    dbe_slot_pos pos = dbe_slot_position(slot, row.slots, row.slot_size);
    return pos.page * row.page_size + pos.offset_in_page;
}

}  // namespace

bool dbe_file_writable(int file) {
    dbe_task &t = cur();
    return t.open_state == 2 ||
           (t.open_state == 1 && size_t(file) < t.file_locks.size() &&
            t.file_locks[size_t(file)].excl_count);
}

int32_t dio_grow_file_table() {
    dbe_task &t = cur();
    try {
        if (t.headers.size() < t.files.size()) t.headers.resize(t.files.size());
        if (t.file_locks.size() < t.files.size()) t.file_locks.resize(t.files.size());
    } catch (const std::bad_alloc &) {
        return dbe_error(DBE_E_NO_MEMORY, 10);
    }
    return DBE_OK;
}

int32_t dio_read_file_header(int file) {
    dbe_task &t = cur();
    if (file < 0 || file >= dbe_file_count() || size_t(file) >= t.headers.size())
        return dbe_error(DBE_E_SYSTEM, 64, "file %d", file);
    int32_t st = dio_open_file(file);
    if (t.files[size_t(file)].desc < 0) {
        t.headers[size_t(file)] = {};
        return st != DBE_OK ? st : dbe_error(DBE_E_OPEN_FILE, 64);
    }
    uint8_t b[L::header_bytes];
    int fd = t.files[size_t(file)].desc;
    if (dbe_fio_pread(fd, b, sizeof b, 0) != long(sizeof b))
        return dbe_error(DBE_E_READ, 66, "%s", t.files[size_t(file)].name.c_str());
    dio_file_header h;
    lay_decode_header<L>(b, h);
    h.changed = false;
    if (int32_t st = dio_check_header(t.files[size_t(file)], h, dbe_fio_size(fd), 66)) return st;
    t.headers[size_t(file)] = h;
    close_after_io(file);
    return DBE_OK;
}

int32_t dio_check_header(const dbe_file_row &row, const dio_file_header &h, int64_t size,
                         int site) {
    bool key = row.type == 'k';
    int64_t pages = size < 0 || row.page_size <= 0 ? 0 : (size + row.page_size - 1) / row.page_size;
    // Slots and nodes count from 1, and node 1, the root, always exists.
    int64_t last = h.next_slot > 0 ? h.next_slot - 1 : -1, last_page = -1;
    if (key && last >= 1) last_page = last;
    if (!key && last == 0) last_page = 0;
    if (!key && last >= 1) last_page = dbe_slot_position(last, row.slots, row.slot_size).page;
    if (last_page >= 0 && last_page < pages) return DBE_OK;
    return dbe_error(key ? int32_t(DBE_E_BAD_KEY_FILE) : int32_t(DBE_E_READ), site,
                     "%s: next slot %lld, %lld pages", row.name.c_str(), (long long)h.next_slot,
                     (long long)pages);
}

int64_t dio_next_slot(int file) {
    if (file < 0 || size_t(file) >= cur().headers.size())
        return dbe_error(DBE_E_SYSTEM, 64, "file %d", file);
    if (int32_t st = ensure_header(file)) return st;
    return cur().headers[size_t(file)].next_slot;
}

void dio_forget_file_headers() {
    for (dio_file_header &h : cur().headers)
        if (h.changed) {
            h.next_slot = 0;
            h.changed = false;
        }
}

int32_t dio_write_headers() {
    dbe_task &t = cur();
    int n = dbe_file_count();
    bool logged = t.in_transaction() && (t.options & DBE_OPT_LOGGING) && !dbe_state.commit_writing;
    for (int f = 0; f < n && size_t(f) < t.headers.size(); ++f) {
        dio_file_header &h = t.headers[size_t(f)];
        if (!h.changed) continue;
        if (logged) {
            if (int32_t st = dbe_log.prepare_header(f)) return st;
            if constexpr (dbe_config::journal) {
                uint8_t b[L::header_bytes];
                lay_encode_header<L>(b, h);
                if (int32_t st = dbe_journal.log_bytes(f, 0, 0, b, L::header_bytes, DBE_JRN_HEADER))
                    return st;
            }
            continue;
        }
        uint8_t b[L::header_bytes];
        lay_encode_header<L>(b, h);
        if (int32_t st = file_write(f, 0, b, L::header_bytes, 62, 63)) return st;
        t.files[size_t(f)].flags |= DBE_FILE_WRITTEN;
        h.changed = false;
        if (dio_cache.hooks) dbe_log.page_written(f, 0);
    }
    if (logged) return DBE_OK;
    for (int f = 0; f < n; ++f) {
        dbe_file_row &row = t.files[size_t(f)];
        if (!(row.flags & DBE_FILE_WRITTEN)) continue;
        if (int32_t st = dio_open_file(f)) return st;
        if (int32_t st = dbe_sync_if_forced(f, row.desc)) return st;
        row.flags &= ~DBE_FILE_WRITTEN;
    }
    return DBE_OK;
}

int32_t dio_alloc_slot(int file, int64_t *out) {
    if (int32_t st = shared_write_test(file, 67)) return st;
    dbe_task &t = cur();
    if (file < 0 || file >= dbe_file_count()) return dbe_error(DBE_E_SYSTEM, 68, "file %d", file);
    if (int32_t st = ensure_header(file)) return st;
    const dbe_file_row &row = t.files[size_t(file)];
    dio_file_header &h = t.headers[size_t(file)];
    bool reuse = t.options & DBE_OPT_REUSE_DELETED;
    if (row.type == 'k') {
        if (dio_current_file() != file) return dbe_error(DBE_E_NO_WORKING_FILE, 69);
        if (h.head != -1 && reuse) {
            int64_t hd = h.head;
            if (hd <= 0 || hd >= h.next_slot)
                return dbe_error(DBE_E_SYSTEM, 72, "free node %lld", (long long)hd);
            uint8_t *node;
            if (int32_t st = dio_get(hd, &node, false)) return st;
            int64_t n = lay_get_link<L>(node + DBE_NODE_NEXT_FREE);
            if (!(n == -1 || (n > 0 && n < h.next_slot)))
                return dbe_error(DBE_E_SYSTEM, 72, "free node %lld links %lld", (long long)hd,
                                 (long long)n);
            h.head = n;
            h.changed = true;
            *out = hd;
            return DBE_OK;
        }
        int64_t m = h.next_slot;
        if (m >= lay_key_node_limit<L>(row.page_size)) return dbe_error(DBE_E_RECORD_LIMIT, 70);
        if (m <= 0) return dbe_error(DBE_E_SYSTEM, 72);
        h.next_slot = m + 1;
        h.changed = true;
        *out = m;
        return DBE_OK;
    }
    if (h.head != 0 && reuse) {
        int64_t hd = h.head;
        if (hd <= 0 || hd >= h.next_slot)
            return dbe_error(DBE_E_SYSTEM, 72, "deleted slot %lld", (long long)hd);
        uint8_t *slot;
        db_address a = dbe_make_addr(file_in_db(file), hd);
        if (int32_t st = dio_read(a, &slot, false)) return st;
        int16_t id = le_get_i16(slot + DBE_SLOT_ID);
        int64_t n = lay_get_link<L>(slot + DBE_SLOT_ADDR);
        if (id >= 0 || n < 0 || n >= h.next_slot || n == hd)
            return dbe_error(DBE_E_SYSTEM, 72, "deleted slot %lld", (long long)hd);
        h.head = n;
        h.changed = true;
        *out = hd;
        return DBE_OK;
    }
    int64_t m = h.next_slot;
    if (m >= lay_data_slot_limit<L>(row.page_size, row.slots))
        return dbe_error(DBE_E_RECORD_LIMIT, 71);
    if (m <= 0) return dbe_error(DBE_E_SYSTEM, 72);
    h.next_slot = m + 1;
    h.changed = true;
    *out = m;
    return DBE_OK;
}

int32_t dio_free_slot(int file, int64_t slot) {
    if (int32_t st = shared_write_test(file, 73)) return st;
    dbe_task &t = cur();
    if (file < 0 || file >= dbe_file_count()) return dbe_error(DBE_E_SYSTEM, 74, "file %d", file);
    if (int32_t st = ensure_header(file)) return st;
    const dbe_file_row &row = t.files[size_t(file)];
    dio_file_header &h = t.headers[size_t(file)];
    if (row.type == 'k') {
        if (dio_current_file() != file) return dbe_error(DBE_E_NO_WORKING_FILE, 75);
        if (slot <= 0 || slot >= h.next_slot) return dbe_error(DBE_E_SYSTEM, 74, "node %lld", (long long)slot);
        uint8_t *node;
        if (int32_t st = dio_get(slot, &node, true)) return st;
        lay_put_link<L>(node + DBE_NODE_NEXT_FREE, h.head);
        if constexpr (dbe_config::journal)
            if (int32_t st = dbe_journal.log_bytes(file, slot, DBE_NODE_NEXT_FREE,
                                                   node + DBE_NODE_NEXT_FREE, L::link_bytes,
                                                   DBE_JRN_NODE_LINK)) {
                dio_unpin_page(slot);
                return st;
            }
        h.head = slot;
        if (int32_t st = dio_touch(slot)) return st;
        h.changed = true;
        return DBE_OK;
    }
    if (slot <= 0 || slot >= h.next_slot) return dbe_error(DBE_E_SYSTEM, 74, "slot %lld", (long long)slot);
    int saved_current = dio_current_file();
    dio_set_current_file(file);
    dbe_slot_pos pos = dbe_slot_position(slot, row.slots, row.slot_size);
    uint8_t *page;
    int32_t st = dio_get(pos.page, &page, true);
    if (st != DBE_OK) { dio_set_current_file(saved_current); return st; }
    // The first deleted slot of the page, if any.
    int64_t first_slot = (pos.page - 1) * row.slots + 1;
    uint8_t *r = nullptr;
    for (int i = 0; i < row.slots; ++i) {
        uint8_t *s = page + 4 + i * row.slot_size;
        if (le_get_i16(s) < 0 && first_slot + i != slot) { r = s; break; }
    }
    uint8_t *me = page + pos.offset_in_page;
    int16_t id = le_get_i16(me);
    if (id < 0) {
        dio_unpin_page(pos.page);
        dio_set_current_file(saved_current);
        return dbe_error(DBE_E_SYSTEM, 76, "slot %lld already deleted", (long long)slot);
    }
    le_put16(me, static_cast<uint16_t>(~(id & ~DBE_LOCK_BIT)));
    int64_t off_me = pos.offset_in_page;
    if (r) {
        lay_put_link<L>(me + DBE_SLOT_ADDR, lay_get_link<L>(r + DBE_SLOT_ADDR));
        lay_put_link<L>(r + DBE_SLOT_ADDR, slot);
        if constexpr (dbe_config::journal) {
            st = dbe_journal.log_bytes(file, pos.page, int(r - page) + DBE_SLOT_ADDR,
                                       r + DBE_SLOT_ADDR, L::link_bytes, DBE_JRN_SLOT_FREE);
            if (st == DBE_OK)
                st = dbe_journal.log_bytes(file, pos.page, int(off_me), me, L::slot_header_bytes,
                                           DBE_JRN_SLOT_FREE);
        }
    } else {
        lay_put_link<L>(me + DBE_SLOT_ADDR, h.head);
        h.head = slot;
        if constexpr (dbe_config::journal)
            st = dbe_journal.log_bytes(file, pos.page, int(off_me), me, L::slot_header_bytes,
                                       DBE_JRN_SLOT_FREE);
        h.changed = true;
    }
    int32_t st2 = dio_touch(pos.page);
    dio_set_current_file(saved_current);
    return st != DBE_OK ? st : st2;
}

int32_t dio_bump_timestamp(int file) {
    dbe_task &t = cur();
    if (!t.any_record_timestamped && !t.any_set_timestamped) return 0;
    if (int32_t st = ensure_header(file)) return st;
    dio_file_header &h = t.headers[size_t(file)];
    ++h.stamp;
    h.changed = true;
    return h.stamp;
}

int32_t dio_file_timestamp(int file) {
    if (file < 0 || file >= dbe_file_count()) return dbe_error(DBE_E_SYSTEM, 64, "file %d", file);
    if (int32_t st = ensure_header(file)) return st;
    if (cur().in_transaction())
        if (int32_t st = dbe_log.prepare_file(file)) return st;
    return cur().headers[size_t(file)].stamp;
}

void dio_new_identity(uint32_t out[2]) {
    uint32_t a;
    uint16_t b, c;
    dbe_new_uuid(&a, &b, &c);
    out[0] = uint32_t(b) << 16 | c;
    out[1] = a;
}

int32_t dio_file_identity(int file, uint32_t out[2]) {
    if (file < 0 || file >= dbe_file_count()) return dbe_error(DBE_E_SYSTEM, 64, "file %d", file);
    if (int32_t st = ensure_header(file)) return st;
    dio_file_header &h = cur().headers[size_t(file)];
    if (h.ident[1] == 0) {
        dio_new_identity(h.ident);
        h.changed = true;
        if (int32_t st = dio_write_headers()) return st;
    }
    out[0] = h.ident[0];
    out[1] = h.ident[1];
    dio_close(file);
    return DBE_OK;
}

int32_t dio_read_lock_word(db_address addr, int16_t *out) {
    dbe_db_entry *e = cur().entry();
    int fn = dbe_addr_file(addr);
    if (!e || fn >= e->count[DBT_FILE]) return dbe_error(DBE_E_SYSTEM, 32, "file %d", fn);
    int f = e->first[DBT_FILE] + fn;
    int64_t slot = dbe_addr_slot(addr);
    if (slot <= 0) return dbe_error(DBE_E_BAD_ADDRESS, 32);
    uint8_t b[2];
    if (int32_t st = file_read(f, slot_offset(cur().files[size_t(f)], slot), b, 2, 33, 34))
        return st;
    *out = le_get_i16(b);
    close_after_io(f);
    return DBE_OK;
}

int32_t dio_write_lock_bit(db_address addr, int16_t *word) {
    dbe_task &t = cur();
    if (t.options & DBE_OPT_READ_ONLY) return dbe_error(DBE_E_READ_ONLY, 35);
    // Under forced journalling the word is never written behind the journal.
    if (t.options & DBE_OPT_FORCE_WRITE) return dbe_error(DBE_E_READ_ONLY, 35);
    dbe_db_entry *e = t.entry();
    int fn = dbe_addr_file(addr);
    if (!e || fn >= e->count[DBT_FILE]) return dbe_error(DBE_E_SYSTEM, 36, "file %d", fn);
    int f = e->first[DBT_FILE] + fn;
    int64_t slot = dbe_addr_slot(addr);
    if (slot <= 0) return dbe_error(DBE_E_BAD_ADDRESS, 36);
    bool clearing = !(*word & DBE_LOCK_BIT);
    bool cached = t.open_state == 2 ||
                  (size_t(f) < t.file_locks.size() &&
                   (t.file_locks[size_t(f)].lock_level || t.file_locks[size_t(f)].excl_count));
    if (cached) {
        uint8_t *s;
        if (int32_t st = dio_read(addr, &s, false)) return st;
        if (!s) return dbe_error(DBE_E_BAD_POINTER, 37);
        int16_t w = static_cast<int16_t>((le_get_i16(s) & ~DBE_LOCK_BIT) | (*word & DBE_LOCK_BIT));
        le_put16(s, static_cast<uint16_t>(w));
        *word = w;
        if (clearing && t.in_transaction()) return dio_write_record(addr, nullptr, false);
    } else if (clearing && t.in_transaction()) {
        return DBE_OK;
    }
    int64_t off = slot_offset(t.files[size_t(f)], slot);
    uint8_t b[2];
    if (int32_t st = file_read(f, off, b, 2, 38, 39)) return st;
    int16_t w = static_cast<int16_t>((le_get_i16(b) & ~DBE_LOCK_BIT) | (*word & DBE_LOCK_BIT));
    *word = w;
    le_put16(b, static_cast<uint16_t>(w));
    if (int32_t st = file_write(f, off, b, 2, 40, 41)) return st;
    close_after_io(f);
    return DBE_OK;
}

int32_t dbe_check_address(db_address addr) {
    dbe_db_entry *e = cur().entry();
    int fn = dbe_addr_file(addr);
    if (!e || fn >= e->count[DBT_FILE]) return dbe_error(DBE_E_BAD_ADDRESS, 403);
    int64_t next = dio_next_slot(e->first[DBT_FILE] + fn);
    if (next <= 0) return db_status;
    int64_t slot = dbe_addr_slot(addr);
    if (slot == 0 || slot >= next) return dbe_error(DBE_E_BAD_ADDRESS, 404);
    return DBE_OK;
}

int32_t d_init_database(dbe_task **task, int dbn) {
    if (dbe_select(dbn, task) != DBE_OK) return db_status;
    dbe_task &t = cur();
    if (t.options & DBE_OPT_READ_ONLY) return dbe_error(DBE_E_READ_ONLY, 464);
    if (t.open_state != 2) return dbe_error(DBE_E_EXCLUSIVE, 465);
    int n = t.entry()->count[DBT_FILE];
    for (int i = 0; i < n; ++i)
        if (int32_t st = dbinit_init_file(i, nullptr, DBE_DB_DEFAULT == dbn ? t.selected_db : dbn))
            return st;
    return DBE_OK;
}

static int32_t init_write_page(int fd, int64_t off, const std::vector<uint8_t> &buf) {
    if (dbe_fio_seek(fd, off) < 0) return dbe_error(DBE_E_SEEK, 463);
    long w = dbe_fio_write(fd, buf.data(), buf.size());
    if (w < 0) return dbe_error(DBE_E_WRITE, 463, "%s", dbe_sys_text(errno));
    if (size_t(w) != buf.size()) return dbe_error(DBE_E_NO_SPACE, 462);
    return DBE_OK;
}

int32_t dbinit_init_file(int file_in_db_no, dbe_task **task, int dbn) {
    if (dbe_select(dbn, task) != DBE_OK) return db_status;
    dbe_task &t = cur();
    if (t.options & DBE_OPT_READ_ONLY) return dbe_error(DBE_E_READ_ONLY, 466);
    dbe_db_entry &e = *t.entry();
    if (file_in_db_no < 0 || file_in_db_no >= e.count[DBT_FILE])
        return dbe_error(DBE_E_OPEN_FILE, 467, "file %d", file_in_db_no);
    int f = e.first[DBT_FILE] + file_in_db_no;
    if (!dbe_file_writable(f)) return dbe_error(DBE_E_EXCLUSIVE, 468);
    dbe_file_row &row = t.files[size_t(f)];
    if (row.status == 'o') dio_close(f);
    else if (t.open_files >= t.max_files) dio_close_one_file();
    dio_discard_file(f);
    int fd = dbe_open_file(row.name, DBE_FIO_READ | DBE_FIO_WRITE | DBE_FIO_CREATE | DBE_FIO_TRUNC);
    if (fd < 0) return dbe_error(DBE_E_OPEN_FILE, 469, "%s: %s", row.name.c_str(), dbe_sys_text(errno));
    std::vector<uint8_t> buf;
    try {
        buf.assign(size_t(row.page_size), 0);
    } catch (const std::bad_alloc &) {
        dbe_fio_close(fd);
        return dbe_error(DBE_E_NO_MEMORY, 470);
    }
    uint32_t now = static_cast<uint32_t>(dbe_time_now());
    dio_file_header h;
    h.ident[0] = now;
    h.ident[1] = 0;
    std::memcpy(buf.data() + L::version_offset, dbe_version_text, sizeof dbe_version_text);
    int32_t st = DBE_OK;
    if (row.type == 'k') {
        h.head = -1;
        h.next_slot = 2;
        h.stamp = 0;
        lay_encode_header<L>(buf.data(), h);
        st = init_write_page(fd, 0, buf);
        if (st == DBE_OK) {
            std::fill(buf.begin(), buf.end(), 0);
            le_put32(buf.data(), now);
            lay_put_link<L>(buf.data() + DBE_NODE_NEXT_FREE, -1);
            st = init_write_page(fd, row.page_size, buf);
        }
    } else {
        h.head = 0;
        h.stamp = 1;
        // The system record type, when this file holds it.
        int sys = -1;
        for (int r = 0; r < e.count[DBT_RECORD]; ++r) {
            const dbe_record_row &rr = t.records[size_t(e.first[DBT_RECORD] + r)];
            if (rr.field_count == -1) {
                if (rr.file == f) sys = r;
                break;
            }
        }
        h.next_slot = sys >= 0 ? 2 : 1;
        lay_encode_header<L>(buf.data(), h);
        st = init_write_page(fd, 0, buf);
        if (st == DBE_OK && sys >= 0) {
            const dbe_record_row &rr = t.records[size_t(e.first[DBT_RECORD] + sys)];
            std::fill(buf.begin(), buf.end(), 0);
            le_put32(buf.data(), now);
            uint8_t *s = buf.data() + 4;
            le_put16(s, static_cast<uint16_t>(sys));
            lay_put_addr<L>(s + DBE_SLOT_ADDR, dbe_make_addr(file_in_db_no, 1));
            if (rr.flags & DBE_REC_TIMESTAMPED) {
                le_put32(s + DBE_SLOT_STAMPS, 1);
                le_put32(s + DBE_SLOT_STAMPS + 4, 1);
            }
            st = init_write_page(fd, row.page_size, buf);
        }
    }
    if (dbe_fio_close(fd) != 0 && st == DBE_OK) st = dbe_error(DBE_E_WRITE, 471);
    if (st != DBE_OK) return st;
    return dio_read_file_header(f);
}

static int32_t count_chain(int f, dbe_chain_stats *out) {
    dbe_task &t = cur();
    const dbe_file_row &row = t.files[size_t(f)];
    if (int32_t st = dio_open_file(f)) return st;
    if (int32_t st = ensure_header(f)) return st;
    int64_t size = dbe_fio_size(t.files[size_t(f)].desc);
    if (size < 0) return dbe_error(DBE_E_TAF, 159);
    const dio_file_header &h = t.headers[size_t(f)];
    int64_t counted = 0;
    int64_t v = h.head;
    // A chain never holds more members than the file has slots.
    int64_t bound = h.next_slot;
    if (row.type == 'd') {
        while (v != 0 && counted < bound) {
            // A link that leaves the file's slots cannot be followed: warn
            // and finish with what was counted.
            if (v < 1 || v >= h.next_slot) {
                dbe_message(550, 1, "Bad deleted rec (%I64d)\n", (long long)v);
                break;
            }
            uint8_t *s;
            if (int32_t st = dio_read(dbe_make_addr(file_in_db(f), v), &s, false)) return st;
            if (le_get_i16(s) >= 0) dbe_message(550, 1, "Bad deleted rec (%I64d)\n", (long long)v);
            ++counted;
            v = lay_get_link<L>(s + DBE_SLOT_ADDR);
        }
        out->type = 1;
        out->capacity = (size / row.page_size - 1) * row.slots;
        out->live = h.next_slot - counted - 1;
        __int128 lim = (__int128(L::offset_max / row.page_size) - 1) * row.slots;
        int64_t cap = L::file_shift == 56 ? int64_t{1} << 56 : 0xFFFFFF;
        out->limit = lim > cap ? cap : int64_t(lim);
    } else {
        int saved = dio_current_file();
        dio_set_current_file(f);
        while (v > 0 && v < h.next_slot && counted < bound) {
            uint8_t *n;
            if (int32_t st = dio_get(v, &n, false)) { dio_set_current_file(saved); return st; }
            if (le_get_i16(n + DBE_NODE_COUNT) != 0)
                dbe_message(551, 1, "Bad deleted node (%I64d)\n", (long long)v);
            ++counted;
            v = lay_get_link<L>(n + DBE_NODE_NEXT_FREE);
        }
        dio_set_current_file(saved);
        out->type = 2;
        out->capacity = size / row.page_size - 1;
        out->live = h.next_slot - counted - 2;
        out->limit = L::offset_max / row.page_size - 1;
    }
    return DBE_OK;
}

int32_t d_delete_chain_stats(const char *file_name, dbe_chain_stats *out, dbe_task **task,
                             int dbn) {
    if (dbe_select(DBE_DB_NONE, task) != DBE_OK) return db_status;
    dbe_task &t = cur();
    out->name[0] = '\0';
    if (t.open_state == 0) return dbe_error(DBE_E_NOT_OPEN, 496);
    if (t.db_count > 1 && dbn != t.selected_db) return db_status = DBE_E_BAD_DB;
    dbe_db_entry *e = t.entry();
    if (!e || !file_name) return db_status = DBE_E_BAD_DB;
    std::string want = dbpath_base_name(file_name);
    for (int i = 0; i < e->count[DBT_FILE]; ++i) {
        int f = e->first[DBT_FILE] + i;
        if (dbpath_base_name(t.files[size_t(f)].name) != want) continue;
        if (t.files[size_t(f)].type != 'd' && t.files[size_t(f)].type != 'k')
            return db_status = DBE_E_OPEN_FILE;
        dbpath_copy_bounded(out->name, want.c_str(), sizeof out->name);
        int32_t st = count_chain(f, out);
        if (st != DBE_OK) out->name[0] = '\0';
        return st;
    }
    return db_status = DBE_E_BAD_DB;
}
