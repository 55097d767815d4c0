#include "lib/db/engine/dbe_dict.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "lib/db/engine/dbe_cache.h"
#include "lib/db/engine/dbe_fileio.h"
#include "lib/db/engine/dbe_filelayout.h"
#include "lib/db/engine/dbe_paths.h"
#include "lib/db/engine/dbe_status.h"
#include "lib/db/engine/dbe_task.h"

namespace {

dict_damage_fn g_damage_reader = nullptr;

dbe_task &cur() { return dbe_cur(); }

int16_t i16(const uint8_t *p) { return le_get_i16(p); }

void decode_file(const uint8_t *p, dbe_file_row &r) {
    size_t n = strnlen(reinterpret_cast<const char *>(p), DBD_FILE_NAME_BYTES - 1);
    r.name.assign(reinterpret_cast<const char *>(p), n);
    // Names written on Windows separate with '\'.
    std::replace(r.name.begin(), r.name.end(), '\\', '/');
    r.desc = -1;
    r.status = 'c';
    r.type = char(p[1029]);
    r.slots = i16(p + 1030);
    r.slot_size = i16(p + 1032);
    r.page_size = i16(p + DBD_FILE_PAGE_SIZE_AT);
    r.flags = static_cast<int16_t>(i16(p + 1036) & ~DBE_FILE_WRITTEN);
}

void decode_record(const uint8_t *p, dbe_record_row &r) {
    r = {i16(p), i16(p + 2), i16(p + 4), i16(p + 6), i16(p + 8), i16(p + 10)};
}

void decode_field(const uint8_t *p, dbe_field_row &r) {
    r.key_kind = char(p[0]);
    r.type = char(p[1]);
    r.length = i16(p + 2);
    for (int i = 0; i < 3; ++i) r.dims[i] = i16(p + 4 + 2 * i);
    r.key_file = i16(p + 10);
    r.key_number = i16(p + 12);
    r.offset = i16(p + 14);
    r.record = i16(p + 16);
    r.flags = i16(p + 18);
}

void decode_set(const uint8_t *p, dbe_set_row &r) {
    r = {i16(p), i16(p + 2), i16(p + 4), i16(p + 6), i16(p + 8), i16(p + 10)};
}
void decode_member(const uint8_t *p, dbe_member_row &r) {
    r = {i16(p), i16(p + 2), i16(p + 4), i16(p + 6)};
}
void decode_sort(const uint8_t *p, dbe_sort_row &r) { r = {i16(p), i16(p + 2)}; }
void decode_key(const uint8_t *p, dbe_key_row &r) {
    r = {i16(p), i16(p + 2), i16(p + 4), i16(p + 6)};
}

constexpr int row_size[DBT_COUNT] = {DBD_FILE_ROW, DBD_RECORD_ROW, DBD_FIELD_ROW, DBD_SET_ROW,
                                     DBD_MEMBER_ROW, DBD_SORT_ROW, DBD_KEY_ROW};

bool in(int v, int n) { return v >= 0 && v < n; }

bool range(int first, int count, int n) { return first >= 0 && count >= 0 && first + count <= n; }

// First byte after a record's slot header (id, own address, stamps).
int header_end(const dbe_record_row &r) {
    return DBE_SLOT_STAMPS + (r.flags & DBE_REC_TIMESTAMPED ? 8 : 0);
}
// A set pointer block of n bytes at off lies between the header and the data.
bool between_header_and_data(const dbe_record_row &r, int off, int n) {
    return off >= header_end(r) && off + n <= r.data_offset;
}

// Reads exactly n bytes: 0, or -914 reported.
int32_t read_exact(int fd, uint8_t *b, size_t n) {
    size_t got = 0;
    while (got < n) {
        long r = dbe_fio_read(fd, b + got, n - got);
        if (r <= 0) return dbe_error(DBE_E_READ, 461);
        got += size_t(r);
    }
    return DBE_OK;
}

// The dictionary path of database db (reported at the given sites).
int32_t dict_path_of(int db, std::string &path, int long_site, int path_site) {
    dbe_task &t = cur();
    const dbe_db_entry &e = t.dbs[size_t(db)];
    std::string name = e.directory + e.name;
    if (name.size() >= 1021) return dbe_error(DBE_E_NAME_TOO_LONG, long_site);
    if (int32_t st = dbpath_dict_file(path, name, dbpath_next_element(t.dict_path, db)))
        return dbe_error(st, path_site);
    return DBE_OK;
}

// Makes the rows of a database global (sign 1) or local again (sign -1).
void rebase(dbe_task &t, const dbe_db_entry &e, int s) {
    auto add = [s](int16_t &v, int16_t by) { v = static_cast<int16_t>(v + s * by); };
    const int16_t *fi = e.first;
    for (int i = 0; i < e.count[DBT_RECORD]; ++i) {
        dbe_record_row &r = t.records[size_t(fi[DBT_RECORD] + i)];
        add(r.file, fi[DBT_FILE]);
        add(r.first_field, fi[DBT_FIELD]);
    }
    for (int i = 0; i < e.count[DBT_FIELD]; ++i) {
        dbe_field_row &r = t.fields[size_t(fi[DBT_FIELD] + i)];
        add(r.record, fi[DBT_RECORD]);
        if (r.key_kind != 'n') {
            add(r.key_file, fi[DBT_FILE]);
            add(r.key_number, e.first_key_field);
        }
        if (r.type == 'k') add(r.offset, fi[DBT_KEY]);
    }
    for (int i = 0; i < e.count[DBT_SET]; ++i) {
        dbe_set_row &r = t.sets[size_t(fi[DBT_SET] + i)];
        add(r.owner, fi[DBT_RECORD]);
        add(r.first_member, fi[DBT_MEMBER]);
    }
    for (int i = 0; i < e.count[DBT_MEMBER]; ++i) {
        dbe_member_row &r = t.members[size_t(fi[DBT_MEMBER] + i)];
        add(r.record, fi[DBT_RECORD]);
        add(r.first_sort, fi[DBT_SORT]);
    }
    for (int i = 0; i < e.count[DBT_SORT]; ++i) {
        dbe_sort_row &r = t.sorts[size_t(fi[DBT_SORT] + i)];
        add(r.field, fi[DBT_FIELD]);
        add(r.set, fi[DBT_SET]);
    }
    for (int i = 0; i < e.count[DBT_KEY]; ++i) {
        dbe_key_row &r = t.keys[size_t(fi[DBT_KEY] + i)];
        add(r.compound_field, fi[DBT_FIELD]);
        add(r.component_field, fi[DBT_FIELD]);
    }
}

size_t joined(const dbe_task &t, int tb) {
    switch (tb) {
    case DBT_FILE: return t.files.empty() ? 0 : t.files.size() - 1;
    case DBT_RECORD: return t.records.size();
    case DBT_FIELD: return t.fields.size();
    case DBT_SET: return t.sets.size();
    case DBT_MEMBER: return t.members.size();
    case DBT_SORT: return t.sorts.size();
    default: return t.keys.size();
    }
}

// Joined counts of the open in progress (before the tables grow).
int32_t pending[DBT_COUNT];

}  // namespace

int dbd_element_size(char type) {
    switch (type) {
    case 'c': return 1;
    case 's': return 2;
    case 'i': case 'l': case 'f': return 4;
    case 'F': return 8;
    case 'd': return dbe_lay::addr_bytes;
    default: return 0;
    }
}

int64_t dbd_names_offset(const int16_t c[DBT_COUNT]) {
    int64_t off = DBD_HEADER_BYTES;
    for (int i = 0; i < DBT_COUNT; ++i) off += int64_t(row_size[i]) * c[i];
    return off;
}

void dict_set_damage_reader(dict_damage_fn reader) { g_damage_reader = reader; }

std::string dbd_check(const dbe_dictionary &d) {
    int nf = int(d.files.size()), nr = int(d.records.size()), nd = int(d.fields.size()),
        ns = int(d.sets.size()), nm = int(d.members.size()), nso = int(d.sorts.size()),
        nk = int(d.keys.size());
    for (int i = 0; i < nf; ++i) {
        const dbe_file_row &f = d.files[size_t(i)];
        std::string w = "file " + std::to_string(i) + ": ";
        if (f.type != 'd' && f.type != 'k') return w + "unknown type";
        if (f.page_size < int(dbe_lay::version_offset + sizeof dbe_version_text))
            return w + "page size too small";
        if (f.slots <= 0 || f.slot_size <= 0) return w + "bad slot geometry";
        if (f.type == 'd' && (f.slot_size < dbe_lay::slot_header_bytes ||
                              4 + int64_t(f.slots) * f.slot_size > f.page_size))
            return w + "slots do not fit the page";
        // A node holds one entry more than it keeps, then the trailing child.
        if (f.type == 'k' &&
            6 + int64_t(f.slots) * f.slot_size + dbe_lay::link_bytes > f.page_size)
            return w + "entries do not fit the page";
    }
    for (int i = 0; i < nr; ++i) {
        const dbe_record_row &r = d.records[size_t(i)];
        std::string w = "record " + std::to_string(i) + ": ";
        if (!in(r.file, nf) || d.files[size_t(r.file)].type != 'd') return w + "bad file";
        if (r.field_count != -1 && !range(r.first_field, r.field_count, nd)) return w + "bad fields";
        if (r.length < 0 || r.data_offset < 0 || r.data_offset > r.length ||
            r.length > d.files[size_t(r.file)].slot_size)
            return w + "bad length";
        // Its fields, then the compound keys that follow them, are its own.
        int end = r.field_count < 0 ? 0 : r.first_field + r.field_count;
        for (int f = r.field_count < 0 ? end : r.first_field; f < end; ++f)
            if (d.fields[size_t(f)].record != i) return w + "field " + std::to_string(f) + " of another record";
        for (int f = end; r.field_count >= 0 && f < nd && d.fields[size_t(f)].type == 'k'; ++f)
            if (d.fields[size_t(f)].record != i) return w + "compound key " + std::to_string(f) + " of another record";
    }
    for (int i = 0; i < nd; ++i) {
        const dbe_field_row &f = d.fields[size_t(i)];
        std::string w = "field " + std::to_string(i) + ": ";
        if (!in(f.record, nr)) return w + "bad record";
        const dbe_record_row &r = d.records[size_t(f.record)];
        if (f.length < 0) return w + "bad length";
        if (f.key_kind != 'n' && (!in(f.key_file, nf) || d.files[size_t(f.key_file)].type != 'k'))
            return w + "bad key file";
        if (f.type == 'k' && !in(f.offset, nk)) return w + "bad key row";
        // A field lies in its record's data area.
        if (f.type != 'k' && (f.offset < r.data_offset || f.offset + f.length > r.length))
            return w + "outside its record's data";
        int64_t elements = 1;
        for (int16_t dim : f.dims) {
            if (dim < 0) return w + "bad dimension";
            if (dim == 0) break;
            elements *= dim;
        }
        if (elements * dbd_element_size(f.type) > f.length) return w + "shorter than its elements";
        if (f.key_kind != 'n' &&
            (f.length > DBD_KEY_MAX ||
             f.length + 2 + 2 * dbe_lay::addr_bytes > d.files[size_t(f.key_file)].slot_size))
            return w + "key does not fit its entry";
        // The stored bit of an optional key lies before the data.
        int opt = (uint16_t(f.flags) >> 10) & 0x3F;
        if (f.key_kind != 'n' && opt && header_end(r) + (opt - 1) / 8 >= r.data_offset)
            return w + "optional key bit inside the data";
    }
    for (int i = 0; i < ns; ++i) {
        const dbe_set_row &s = d.sets[size_t(i)];
        std::string w = "set " + std::to_string(i) + ": ";
        if (!in(s.owner, nr)) return w + "bad owner";
        int ob = dbe_lay::link_bytes + 2 * dbe_lay::addr_bytes + (s.flags & DBE_SET_TIMESTAMPED ? 4 : 0);
        if (!between_header_and_data(d.records[size_t(s.owner)], s.owner_offset, ob))
            return w + "owner block outside its record's pointers";
        if (!range(s.first_member, s.member_count, nm)) return w + "bad members";
    }
    for (int i = 0; i < nm; ++i) {
        const dbe_member_row &m = d.members[size_t(i)];
        std::string w = "member " + std::to_string(i) + ": ";
        if (!in(m.record, nr) || !range(m.first_sort, m.sort_count, nso))
            return w + "bad row";
        if (!between_header_and_data(d.records[size_t(m.record)], m.offset, 3 * dbe_lay::addr_bytes))
            return w + "member block outside its record's pointers";
    }
    for (int i = 0; i < nso; ++i)
        if (!in(d.sorts[size_t(i)].field, nd) || !in(d.sorts[size_t(i)].set, ns))
            return "sort " + std::to_string(i) + ": bad row";
    // A member's sort fields are its record's; members of one set compare
    // field by field, so their sort fields agree in type and length.
    for (int i = 0; i < ns; ++i) {
        const dbe_set_row &s = d.sets[size_t(i)];
        const dbe_member_row *first = nullptr;
        for (int m = s.first_member; m < s.first_member + s.member_count; ++m) {
            const dbe_member_row &mr = d.members[size_t(m)];
            std::string w = "member " + std::to_string(m) + ": ";
            for (int k = 0; k < mr.sort_count; ++k) {
                const dbe_sort_row &so = d.sorts[size_t(mr.first_sort + k)];
                const dbe_field_row &f = d.fields[size_t(so.field)];
                if (f.record != mr.record || f.type == 'k' || so.set != i)
                    return w + "sort field not of its record and set";
                if (first && k < first->sort_count) {
                    const dbe_field_row &g = d.fields[size_t(d.sorts[size_t(first->first_sort + k)].field)];
                    if (g.type != f.type || g.length != f.length || std::memcmp(g.dims, f.dims, sizeof g.dims))
                        return w + "sort field unlike the set's other members'";
                }
            }
            if (!first) first = &mr;
        }
    }
    for (int i = 0; i < nk; ++i) {
        const dbe_key_row &k = d.keys[size_t(i)];
        std::string w = "key " + std::to_string(i) + ": ";
        if (!in(k.compound_field, nd) || !in(k.component_field, nd) || k.offset < 0 ||
            k.offset + d.fields[size_t(k.component_field)].length >
                d.fields[size_t(k.compound_field)].length)
            return w + "bad row";
        const dbe_field_row &kf = d.fields[size_t(k.compound_field)];
        const dbe_field_row &cf = d.fields[size_t(k.component_field)];
        if (kf.type != 'k' || cf.type == 'k' || cf.record != kf.record)
            return w + "component not of its compound key's record";
    }
    return {};
}

int32_t dict_add_databases(const char *names) {
    dbe_task &t = cur();
    std::string list = names ? names : "";
    int first = t.db_count;
    int n = 1 + int(std::count(list.begin(), list.end(), ';'));
    if (first + n > INT16_MAX) return dbe_error(DBE_E_NAME_TOO_LONG, 153);
    std::vector<dbe_db_entry> add(static_cast<size_t>(n));
    size_t start = 0;
    for (int i = 0; i < n; ++i) {
        size_t end = list.find(';', start);
        std::string el = list.substr(start, end == std::string::npos ? std::string::npos : end - start);
        start = end == std::string::npos ? list.size() : end + 1;
        if (el.size() >= 1025) return db_status = DBE_E_NAME_TOO_LONG;
        size_t slash = el.rfind('/');
        dbe_db_entry &e = add[size_t(i)];
        if (slash != std::string::npos) {
            e.name = el.substr(slash + 1);
            if (e.name.size() > 11) return dbe_error(DBE_E_NAME_TOO_LONG, 95);
            e.directory = el.substr(0, slash + 1);
            if (e.directory.size() >= 1010) return dbe_error(DBE_E_NAME_TOO_LONG, 96);
        } else {
            e.name = el;
            if (e.name.size() > 11) return dbe_error(DBE_E_NAME_TOO_LONG, 95);
        }
    }
    try {
        t.dbs.insert(t.dbs.end(), add.begin(), add.end());
        t.scans.resize(size_t(first + n));
    } catch (const std::bad_alloc &) {
        t.dbs.resize(size_t(first));
        return dbe_error(DBE_E_NO_MEMORY, 153);
    }
    t.db_count = static_cast<int16_t>(first + n);
    t.first_new_db = first;
    return DBE_OK;
}

int32_t dict_alloc_tables() {
    dbe_task &t = cur();
    try {
        size_t nf = size_t(pending[DBT_FILE]);
        dbe_file_row logrow;
        if (!t.files.empty()) {
            logrow = t.files.back();
            t.files.pop_back();
        }
        t.files.resize(nf);
        t.files.push_back(logrow);
        t.records.resize(size_t(pending[DBT_RECORD]));
        t.fields.resize(size_t(pending[DBT_FIELD]));
        t.sets.resize(size_t(pending[DBT_SET]));
        t.members.resize(size_t(pending[DBT_MEMBER]));
        t.sorts.resize(size_t(pending[DBT_SORT]));
        t.keys.resize(size_t(pending[DBT_KEY]));
    } catch (const std::bad_alloc &) {
        return dbe_error(DBE_E_NO_MEMORY, 153);
    }
    t.log_file_number = static_cast<int16_t>(pending[DBT_FILE]);
    return DBE_OK;
}

int32_t dict_hold_open_lock(dbe_db_entry &e, const std::string &path) {
    if constexpr (dbe_config::single_user) return DBE_OK;
    if (e.open_lock_fd >= 0) return DBE_OK;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0 && !dbe_file_gate_passes(fd, false)) fd = -1;
    if (fd < 0) return dbe_error(DBE_E_OPEN_FILE, 453, "%s: %s", path.c_str(), dbe_sys_text(errno));
    struct flock l {};
    l.l_type = F_RDLCK;
    l.l_whence = SEEK_SET;
    l.l_start = DBD_OPEN_LOCK_BYTE;
    l.l_len = 1;
    if (::fcntl(fd, F_OFD_SETLK, &l) != 0) {
        int err = errno;
        ::close(fd);
        if (err == EAGAIN || err == EACCES)
            return dbe_error(DBE_E_OPEN_FILE, 453, "%s is in use by a single-user tool", path.c_str());
        // A file system without such locks: nobody can hold one there.
        return DBE_OK;
    }
    e.open_lock_fd = fd;
    return DBE_OK;
}

void dict_drop_open_lock(dbe_db_entry &e) {
    if (e.open_lock_fd >= 0) ::close(e.open_lock_fd);  // the lock goes with it
    e.open_lock_fd = -1;
}

int32_t dict_read_all() {
    dbe_task &t = cur();
    bool read_only = t.options & DBE_OPT_READ_ONLY;
    for (int tb = 0; tb < DBT_COUNT; ++tb) pending[tb] = int32_t(joined(t, tb));

    // First pass: versions and counts.
    for (int db = t.first_new_db; db < t.db_count; ++db) {
        std::string path;
        if (int32_t st = dict_path_of(db, path, 455, 516)) return st;
        int fd = dbe_fio_open(path.c_str(), read_only ? DBE_FIO_READ : DBE_FIO_READ | DBE_FIO_WRITE);
        if (fd >= 0 && !dbe_file_gate_passes(fd, false)) fd = -1;
        if (fd < 0) return dbe_error(DBE_E_BAD_DB, 456, "%s: %s", path.c_str(), dbe_sys_text(errno));
        uint8_t h[DBD_HEADER_BYTES];
        int32_t st = read_exact(fd, h, 6);
        if (st == DBE_OK && std::memcmp(h, DBD_VERSION, 6) != 0) {
            dbe_fio_close(fd);
            return dbe_error(DBE_E_BAD_DICT, 457);
        }
        if (st == DBE_OK) st = read_exact(fd, h + 6, DBD_HEADER_BYTES - 6);
        if (dbe_fio_close(fd) != 0 && st == DBE_OK) st = dbe_error(DBE_E_READ, 461);
        if (st != DBE_OK) return st;
        dbe_db_entry &e = t.dbs[size_t(db)];
        e.system_record = 0;
        e.page_size = i16(h + 6);
        for (int tb = 0; tb < DBT_COUNT; ++tb) {
            int16_t c = i16(h + 8 + 2 * tb);
            if (c < 0) return dbe_error(DBE_E_BAD_DICT, 457, "%s: negative count", path.c_str());
            if (pending[tb] + c > INT16_MAX - 1)
                return dbe_error(DBE_E_BAD_DICT, 457, "%s: tables too large", path.c_str());
            e.count[tb] = c;
            e.first[tb] = static_cast<int16_t>(pending[tb]);
            pending[tb] += c;
        }
        if (e.page_size > t.max_page_size) t.max_page_size = e.page_size;
    }
    if (int32_t st = dict_alloc_tables()) return st;

    // Second pass: the tables.
    int32_t key_no = t.key_field_count;
    for (int db = t.first_new_db; db < t.db_count; ++db) {
        dbe_db_entry &e = t.dbs[size_t(db)];
        std::string path;
        if (int32_t st = dict_path_of(db, path, 458, 517)) return st;
        int fd = dbe_fio_open(path.c_str(), DBE_FIO_READ);
        if (fd >= 0 && !dbe_file_gate_passes(fd, false)) fd = -1;
        if (fd < 0) return dbe_error(DBE_E_BAD_DB, 456, "%s: %s", path.c_str(), dbe_sys_text(errno));
        if (dbe_fio_seek(fd, DBD_HEADER_BYTES) < 0) {
            dbe_fio_close(fd);
            return dbe_error(DBE_E_SEEK, 459);
        }
        dbe_dictionary d;
        int32_t st = DBE_OK;
        std::vector<uint8_t> buf;
        for (int tb = 0; tb < DBT_COUNT && st == DBE_OK; ++tb) {
            size_t n = size_t(e.count[tb]);
            buf.resize(n * size_t(row_size[tb]));
            if ((st = read_exact(fd, buf.data(), buf.size()))) break;
            for (size_t i = 0; i < n; ++i) {
                const uint8_t *p = buf.data() + i * size_t(row_size[tb]);
                switch (tb) {
                case DBT_FILE: d.files.emplace_back(); decode_file(p, d.files.back()); break;
                case DBT_RECORD: d.records.emplace_back(); decode_record(p, d.records.back()); break;
                case DBT_FIELD: d.fields.emplace_back(); decode_field(p, d.fields.back()); break;
                case DBT_SET: d.sets.emplace_back(); decode_set(p, d.sets.back()); break;
                case DBT_MEMBER: d.members.emplace_back(); decode_member(p, d.members.back()); break;
                case DBT_SORT: d.sorts.emplace_back(); decode_sort(p, d.sorts.back()); break;
                default: d.keys.emplace_back(); decode_key(p, d.keys.back()); break;
                }
            }
        }
        dbe_fio_close(fd);
        if (st != DBE_OK) return st;
        std::string bad = dbd_check(d);
        if (!bad.empty() && dbe_config::single_user && g_damage_reader && g_damage_reader(path, &d, bad))
            bad = dbd_check(d);
        if (!bad.empty()) return dbe_error(DBE_E_BAD_DICT, 457, "%s: %s", path.c_str(), bad.c_str());
        if (int32_t s2 = dict_hold_open_lock(e, path)) return s2;

        std::copy(d.files.begin(), d.files.end(), t.files.begin() + e.first[DBT_FILE]);
        std::copy(d.records.begin(), d.records.end(), t.records.begin() + e.first[DBT_RECORD]);
        std::copy(d.fields.begin(), d.fields.end(), t.fields.begin() + e.first[DBT_FIELD]);
        std::copy(d.sets.begin(), d.sets.end(), t.sets.begin() + e.first[DBT_SET]);
        std::copy(d.members.begin(), d.members.end(), t.members.begin() + e.first[DBT_MEMBER]);
        std::copy(d.sorts.begin(), d.sorts.end(), t.sorts.begin() + e.first[DBT_SORT]);
        std::copy(d.keys.begin(), d.keys.end(), t.keys.begin() + e.first[DBT_KEY]);
        e.first_key_field = static_cast<int16_t>(key_no);

        if (!e.directory.empty() || !t.file_path.empty() || !t.wdir.empty()) {
            std::string dbp = e.directory + e.name;
            if (dbp.size() >= 1025) return dbe_error(DBE_E_NAME_TOO_LONG, 460);
            for (int i = 0; i < e.count[DBT_FILE]; ++i) {
                dbe_file_row &r = t.files[size_t(e.first[DBT_FILE] + i)];
                std::string out;
                if (int32_t s2 = dbpath_data_file(out, r.name, dbp,
                                                  dbpath_next_element(t.file_path, db)))
                    return dbe_error(s2, 518);
                r.name = std::move(out);
            }
        }
        rebase(t, e, 1);
        for (int i = 0; i < e.count[DBT_RECORD]; ++i)
            if (t.records[size_t(e.first[DBT_RECORD] + i)].flags & DBE_REC_TIMESTAMPED)
                t.any_record_timestamped = true;
        for (int i = 0; i < e.count[DBT_SET]; ++i)
            if (t.sets[size_t(e.first[DBT_SET] + i)].flags & DBE_SET_TIMESTAMPED)
                t.any_set_timestamped = true;
        for (int i = 0; i < e.count[DBT_FIELD]; ++i)
            if (t.fields[size_t(e.first[DBT_FIELD] + i)].key_kind != 'n') ++key_no;
    }
    dio_rebuild_fd_table();
    return dict_reset_currency();
}

int32_t dict_reset_currency() {
    dbe_task &t = cur();
    for (int db = t.first_new_db; db < t.db_count; ++db) {
        t.dbs[size_t(db)].saved_current = 0;
        t.scans[size_t(db)] = dbe_scan{};
    }
    size_t nsets = t.sets.size();
    try {
        t.cur_owner.resize(nsets, 0);
        t.cur_member.resize(nsets, 0);
    } catch (const std::bad_alloc &) {
        return dbe_error(DBE_E_NO_MEMORY, 153);
    }
    if (nsets != 0) {
        for (int db = t.first_new_db; db < t.db_count; ++db) {
            dbe_db_entry &e = t.dbs[size_t(db)];
            for (int r = 0; r < e.count[DBT_RECORD]; ++r) {
                int gr = e.first[DBT_RECORD] + r;
                const dbe_record_row &rr = t.records[size_t(gr)];
                if (rr.field_count != -1) continue;
                db_address a = dbe_make_addr(rr.file - e.first[DBT_FILE], 1);
                for (int s = 0; s < e.count[DBT_SET]; ++s) {
                    int gs = e.first[DBT_SET] + s;
                    if (t.sets[size_t(gs)].owner == gr) t.cur_owner[size_t(gs)] = a;
                }
                e.system_record = a;
                e.saved_current = a;
                break;
            }
        }
    }
    if (t.first_new_db < t.db_count) {
        if (dbe_db_entry *old = t.entry()) old->saved_current = t.current_record;
        t.selected_db = t.first_new_db;
        t.default_db = t.first_new_db;
        t.current_record = t.dbs[size_t(t.first_new_db)].saved_current;
    }
    return DBE_OK;
}

int32_t dict_release_tables(int db) {
    dbe_task &t = cur();
    if (db < 0) {
        for (dbe_db_entry &e : t.dbs) dict_drop_open_lock(e);
        t.files.clear(); t.records.clear(); t.fields.clear(); t.sets.clear();
        t.members.clear(); t.sorts.clear(); t.keys.clear();
        t.cur_owner.clear(); t.cur_member.clear();
        t.dbs.clear(); t.scans.clear();
        t.db_count = 0;
        t.selected_db = t.default_db = -1;
        t.log_file_number = 0;
        t.key_field_count = 0;
        return DBE_OK;
    }
    if (db >= int(t.dbs.size())) return dbe_error(DBE_E_BAD_DB, 497);
    dict_drop_open_lock(t.dbs[size_t(db)]);
    dbe_db_entry gone = t.dbs[size_t(db)];
    int16_t gone_keys = 0;
    for (int i = 0; i < gone.count[DBT_FIELD]; ++i)
        if (t.fields[size_t(gone.first[DBT_FIELD] + i)].key_kind != 'n') ++gone_keys;
    auto cut = [&](auto &v, int tb) {
        auto b = v.begin() + gone.first[tb];
        v.erase(b, b + gone.count[tb]);
    };
    // Later databases' rows become relative to their own first rows, then
    // are rebased on the lowered first indexes.
    for (size_t k = size_t(db) + 1; k < t.dbs.size(); ++k) rebase(t, t.dbs[k], -1);
    cut(t.files, DBT_FILE);
    cut(t.records, DBT_RECORD);
    cut(t.fields, DBT_FIELD);
    cut(t.sets, DBT_SET);
    cut(t.members, DBT_MEMBER);
    cut(t.sorts, DBT_SORT);
    cut(t.keys, DBT_KEY);
    auto sb = gone.first[DBT_SET];
    t.cur_owner.erase(t.cur_owner.begin() + sb, t.cur_owner.begin() + sb + gone.count[DBT_SET]);
    t.cur_member.erase(t.cur_member.begin() + sb, t.cur_member.begin() + sb + gone.count[DBT_SET]);
    if (size_t(gone.first[DBT_FILE] + gone.count[DBT_FILE]) <= t.headers.size())
        t.headers.erase(t.headers.begin() + gone.first[DBT_FILE],
                        t.headers.begin() + gone.first[DBT_FILE] + gone.count[DBT_FILE]);
    if (size_t(gone.first[DBT_FILE] + gone.count[DBT_FILE]) <= t.file_locks.size())
        t.file_locks.erase(t.file_locks.begin() + gone.first[DBT_FILE],
                           t.file_locks.begin() + gone.first[DBT_FILE] + gone.count[DBT_FILE]);
    t.dbs.erase(t.dbs.begin() + db);
    t.scans.erase(t.scans.begin() + db);
    t.db_count = static_cast<int16_t>(t.dbs.size());
    // First indexes and key-field numbers of the later databases drop.
    for (size_t k = size_t(db); k < t.dbs.size(); ++k) {
        dbe_db_entry &e = t.dbs[k];
        for (int tb = 0; tb < DBT_COUNT; ++tb)
            e.first[tb] = static_cast<int16_t>(e.first[tb] - gone.count[tb]);
        e.first_key_field = static_cast<int16_t>(e.first_key_field - gone_keys);
        rebase(t, e, 1);
    }
    t.log_file_number = static_cast<int16_t>(dbe_file_count());
    if (t.selected_db == db) { t.selected_db = -1; t.current_record = 0; }
    else if (t.selected_db > db) --t.selected_db;
    if (t.default_db == db) t.default_db = -1;
    else if (t.default_db > db) --t.default_db;
    return DBE_OK;
}
