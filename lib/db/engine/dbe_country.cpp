#include "lib/db/engine/dbe_country.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "lib/db/engine/dbe_fileio.h"
#include "lib/db/engine/dbe_filelayout.h"
#include "lib/db/engine/dbe_paths.h"
#include "lib/db/engine/dbe_status.h"

namespace {

dbe_task &cur() { return dbe_cur(); }

// Read buffer of ctb_getc.
struct ctb_reader {
    uint8_t buf[30];
    int n = 0, pos = 0;
} reader;

int ctb_getc(int fd) {
    if (reader.pos >= reader.n) {
        long r = dbe_fio_read(fd, reader.buf, sizeof reader.buf);
        if (r <= 0) return -1;
        reader.n = int(r);
        reader.pos = 0;
    }
    return reader.buf[reader.pos++];
}

const uint8_t *entry_of(uint8_t c) { return cur().country.data() + size_t(c) * 4; }
int primary(uint8_t c) { return entry_of(c)[1] ? entry_of(c)[1] : c; }

template <class T> int compare_elements(const uint8_t *a, const uint8_t *b, int n) {
    for (int i = 0; i < n; ++i) {
        T x, y;
        std::memcpy(&x, a + i * int(sizeof(T)), sizeof(T));
        std::memcpy(&y, b + i * int(sizeof(T)), sizeof(T));
        if (x < y) return -1;
        if (y < x) return 1;
    }
    return 0;
}

int compare_at(int field, const uint8_t *a, const uint8_t *b, int depth);

int compare_group(int g, const uint8_t *a, const uint8_t *b, int depth) {
    const auto &fields = cur().fields;
    const dbe_field_row &gf = fields[size_t(g)];
    int n = dbe_field_elements(gf);
    int elsize = n > 0 ? gf.length / n : 0;
    for (int e = 0; e < n; ++e) {
        for (size_t m = size_t(g) + 1; m < fields.size() && (fields[m].flags & DBE_FLD_GROUP_MEMBER);
             ++m) {
            int off = fields[m].offset - gf.offset + e * elsize;
            if (off < 0 || off + fields[m].length > gf.length) continue;
            if (int d = compare_at(int(m), a + off, b + off, depth + 1)) return d;
        }
    }
    return 0;
}

int compare_compound(int k, const uint8_t *a, const uint8_t *b, int depth) {
    const dbe_task &t = cur();
    const dbe_field_row &kf = t.fields[size_t(k)];
    for (size_t r = size_t(kf.offset); r < t.keys.size() && t.keys[r].compound_field == k; ++r) {
        int comp = t.keys[r].component_field;
        if (comp < 0 || size_t(comp) >= t.fields.size()) break;
        int off = t.keys[r].offset;
        if (off < 0 || off + t.fields[size_t(comp)].length > kf.length) continue;
        if (int d = compare_at(comp, a + off, b + off, depth + 1)) return d;
    }
    return 0;
}

int compare_at(int field, const uint8_t *a, const uint8_t *b, int depth) {
    const dbe_field_row &f = cur().fields[size_t(field)];
    bool uns = f.flags & DBE_FLD_UNSIGNED;
    int n = dbe_field_elements(f);
    if (depth > 8) return 0;  // groups do not nest deeper in a sound dictionary
    switch (f.type) {
    case 'c':
        if (f.dims[0] && f.dims[1]) {
            int d = std::memcmp(a, b, size_t(f.length));
            return d < 0 ? -1 : d > 0 ? 1 : 0;
        }
        if (f.dims[0]) {
            if (cur().country_present) return ctb_compare_strings(a, b, f.length);
            int d = std::strncmp(reinterpret_cast<const char *>(a),
                                 reinterpret_cast<const char *>(b), size_t(f.length));
            return d < 0 ? -1 : d > 0 ? 1 : 0;
        }
        return uns ? int(a[0]) - int(b[0]) : int(int8_t(a[0])) - int(int8_t(b[0]));
    case 's':
        return uns ? compare_elements<uint16_t>(a, b, n) : compare_elements<int16_t>(a, b, n);
    case 'i':
    case 'l':
        return uns ? compare_elements<uint32_t>(a, b, n) : compare_elements<int32_t>(a, b, n);
    case 'f': return compare_elements<float>(a, b, n);
    case 'F': return compare_elements<double>(a, b, n);
    case 'd':
        for (int i = 0; i < n; ++i) {
            db_address x = lay_get_addr<dbe_lay>(a + i * dbe_lay::addr_bytes);
            db_address y = lay_get_addr<dbe_lay>(b + i * dbe_lay::addr_bytes);
            if (int d = dbe_compare_address(x, y)) return d;
        }
        return 0;
    case 'g': return compare_group(field, a, b, depth);
    case 'k': return compare_compound(field, a, b, depth);
    default: return 0;
    }
}

}  // namespace

int ctb_read_line(char *buf, int fd, int size) {
    int n = 0, c = 0;
    while (n < size - 1 && (c = ctb_getc(fd)) != -1 && c != '\n')
        if (c != '\r') buf[n++] = char(c);
    buf[n] = '\0';
    return c == -1 && n == 0 ? -1 : n;
}

int32_t ctb_set_entry(int ch, int second, const char *sort, int subsort, dbe_task **task) {
    if (dbe_select(DBE_DB_NONE, task) != DBE_OK) return db_status;
    dbe_task &t = cur();
    if (!sort) sort = "";
    if (std::strlen(sort) > 2) return dbe_error(-47, 391);
    if (int32_t st = ctb_alloc()) return st;
    uint8_t *e = t.country.data() + size_t(uint8_t(ch)) * 4;
    e[0] = uint8_t(second);
    e[1] = uint8_t(sort[0]);
    e[2] = sort[0] ? uint8_t(sort[1]) : 0;
    e[3] = uint8_t(subsort);
    return DBE_OK;
}

int32_t ctb_alloc() {
    dbe_task &t = cur();
    if (t.country_present) return DBE_OK;
    try {
        t.country.assign(256 * 4 + 1, 0);
    } catch (const std::bad_alloc &) {
        return dbe_error(DBE_E_NO_MEMORY, 392);
    }
    t.country_present = 1;
    return DBE_OK;
}

int32_t ctb_load() {
    dbe_task &t = cur();
    std::string path = t.ctb_dir + DBE_CTB_NAME;
    int fd = dbe_fio_open(path.c_str(), DBE_FIO_READ);
    if (fd < 0) return DBE_OK;
    reader = ctb_reader{};
    int32_t st = DBE_OK;
    char line[20];
    while (ctb_read_line(line, fd, sizeof line) > 0) {
        if (std::strcmp(line, "ignorecase") == 0) {
            st = d_set_options(DBE_OPT_IGNORECASE, nullptr);
        } else {
            char c = 0, second = 0, sort[20] = {};
            short sub = 0;
            std::sscanf(line, "%c,%c,%hd,%19s", &c, &second, &sub, sort);
            st = ctb_set_entry(uint8_t(c), uint8_t(second), sort, sub & 0xFF, nullptr);
        }
        if (st != DBE_OK) break;
    }
    dbe_fio_close(fd);
    return st;
}

void ctb_free() {
    dbe_task &t = cur();
    t.country.clear();
    t.country.shrink_to_fit();
    t.country_present = 0;
}

int ctb_compare_strings(const uint8_t *a, const uint8_t *b, int length) {
    if (length <= 0) return 0;
    // Positions at or past the field's length read as the end of the string.
    auto at = [length](const uint8_t *s, int i) -> uint8_t { return i < length ? s[i] : 0; };
    int i = 0, j = 0, n = 0;
    while (at(a, i) && at(b, j)) {
        uint8_t ca = at(a, i), cb = at(b, j);
        int c1 = primary(ca), c2 = primary(cb);
        if (c1 != c2) return c1 - c2;
        int e = entry_of(ca)[2], f = entry_of(cb)[2];
        int d;
        if (!e && !f) {
            d = int(entry_of(ca)[3]) - int(entry_of(cb)[3]);
        } else if (!e) {
            uint8_t g = at(a, ++i);
            int gp = g ? primary(g) : 0;
            if (gp != f) return gp - f;
            d = int(entry_of(g)[3]) - int(entry_of(cb)[3]);
        } else if (!f) {
            uint8_t g = at(b, ++j);
            int gp = g ? primary(g) : 0;
            if (e != gp) return e - gp;
            d = int(entry_of(ca)[3]) - int(entry_of(g)[3]);
        } else {
            d = e - f;
        }
        if (d) return d;
        ++i;
        ++j;
        if (++n == length) return 0;
    }
    if (at(a, i)) return 1;
    if (at(b, j)) return -1;
    return 0;
}

int dbe_field_elements(const dbe_field_row &f) {
    int n = 1;
    for (int d : f.dims) {
        if (d == 0) break;
        n *= d;
    }
    return n;
}

int dbe_compare_field(int field, const uint8_t *a, const uint8_t *b) {
    if (field < 0 || size_t(field) >= cur().fields.size()) return 0;
    return compare_at(field, a, b, 0);
}

int dbe_compare_address(db_address a, db_address b) {
    int fa = dbe_addr_file(a), fb = dbe_addr_file(b);
    if (fa != fb) return fa - fb;
    uint64_t sa = uint64_t(dbe_addr_slot(a)), sb = uint64_t(dbe_addr_slot(b));
    return sa < sb ? -1 : sa > sb ? 1 : 0;
}

int btree_compare_prefix(const uint8_t *a, const uint8_t *b) {
    return int(le_get_i16(a)) - int(le_get_i16(b));
}

bool dbe_record_index(int n, int *index, const dbe_record_row **row) {
    dbe_task &t = cur();
    const dbe_db_entry *e = t.entry();
    if (!e || n < 0 || n >= e->count[DBT_RECORD]) return false;
    *index = e->first[DBT_RECORD] + n;
    if (row) *row = &t.records[size_t(*index)];
    return true;
}

int32_t dbe_check_record(int32_t number, int *index, const dbe_record_row **row) {
    if (!dbe_record_index(number - DBE_RECORD_BASE, index, row)) return dbe_error(-3, 402);
    return DBE_OK;
}

int32_t dbe_check_set(int32_t number, int *index, const dbe_set_row **row) {
    dbe_task &t = cur();
    const dbe_db_entry *e = t.entry();
    int n = number - DBE_SET_BASE;
    if (!e || n < 0 || n >= e->count[DBT_SET]) return dbe_error(-2, 400);
    *index = e->first[DBT_SET] + n;
    if (row) *row = &t.sets[size_t(*index)];
    return DBE_OK;
}

int32_t dbe_check_field(int32_t number, int *record, int *field, const dbe_record_row **rrow,
                        const dbe_field_row **frow) {
    dbe_task &t = cur();
    const dbe_db_entry *e = t.entry();
    int r = number / 1000;
    int f = number - 1000 * r;
    if (!e || number < 0 || r < 0 || r >= e->count[DBT_RECORD] || f < 0 ||
        f >= e->count[DBT_FIELD])
        return dbe_error(-5, 401);
    int ri = e->first[DBT_RECORD] + r;
    int fi = t.records[size_t(ri)].first_field + f;
    if (fi < 0 || size_t(fi) >= t.fields.size()) return dbe_error(-5, 401);
    if (record) *record = ri;
    if (field) *field = fi;
    if (rrow) *rrow = &t.records[size_t(ri)];
    if (frow) *frow = &t.fields[size_t(fi)];
    return DBE_OK;
}
