// Key values: stored and caller's forms of simple and compound keys, and the
// order of key values.
//
// The value order here is a private stand-in for the engine's field
// comparison (typed compare, compound keys component by component, strings
// as C strings within the field); it has no country-table collation yet and
// gives way to the shared comparison once that exists.
#include <cstring>

#include "lib/db/engine/dbe_key.h"
#include "lib/db/engine/dbe_status.h"

namespace {

dbe_task &cur() { return dbe_cur(); }

int element_count(const dbe_field_row &f) {
    int n = 1;
    for (int d : f.dims) {
        if (d == 0) break;
        n *= d;
    }
    return n;
}

// A string field: type c without a second dimension.
bool bounded_string(const dbe_field_row &f) { return f.type == 'c' && f.dims[1] == 0; }

void bounded_copy(uint8_t *dst, const uint8_t *src, int len) {
    int n = int(strnlen(reinterpret_cast<const char *>(src), size_t(len)));
    std::memcpy(dst, src, size_t(n));
    std::memset(dst + n, 0, size_t(len - n));
}

void copy_field(const dbe_field_row &f, uint8_t *dst, const uint8_t *src) {
    if (bounded_string(f)) bounded_copy(dst, src, f.length);
    else std::memcpy(dst, src, size_t(f.length));
}

template <class T> int cmp3(const uint8_t *a, const uint8_t *b) {
    T x, y;
    std::memcpy(&x, a, sizeof x);
    std::memcpy(&y, b, sizeof y);
    return x < y ? -1 : y < x ? 1 : 0;
}

template <class S, class U> int cmp_ints(const dbe_field_row &f, const uint8_t *a, const uint8_t *b) {
    int n = element_count(f);
    for (int i = 0; i < n; ++i) {
        int c = (f.flags & DBE_FLD_UNSIGNED) ? cmp3<U>(a + i * sizeof(S), b + i * sizeof(S))
                                             : cmp3<S>(a + i * sizeof(S), b + i * sizeof(S));
        if (c) return c;
    }
    return 0;
}

template <class T> int cmp_elems(const dbe_field_row &f, const uint8_t *a, const uint8_t *b) {
    int n = element_count(f);
    for (int i = 0; i < n; ++i)
        if (int c = cmp3<T>(a + i * sizeof(T), b + i * sizeof(T))) return c;
    return 0;
}

int compare_field(int fi, const uint8_t *a, const uint8_t *b);

int compare_row(int fi, const dbe_field_row &f, const uint8_t *a, const uint8_t *b) {
    const dbe_task &t = cur();
    switch (f.type) {
    case 'c':
        if (f.dims[0] != 0 && f.dims[1] != 0) {
            int c = std::memcmp(a, b, size_t(f.length));
            return c < 0 ? -1 : c > 0 ? 1 : 0;
        }
        if (f.dims[0] != 0) {
            for (int i = 0; i < f.length; ++i) {
                if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
                if (a[i] == 0) break;
            }
            return 0;
        }
        if (f.flags & DBE_FLD_UNSIGNED) return int(a[0]) - int(b[0]);
        return int(int8_t(a[0])) - int(int8_t(b[0]));
    case 's': return cmp_ints<int16_t, uint16_t>(f, a, b);
    case 'i':
    case 'l': return cmp_ints<int32_t, uint32_t>(f, a, b);
    case 'f': return cmp_elems<float>(f, a, b);
    case 'F': return cmp_elems<double>(f, a, b);
    case 'd': return cmp_elems<db_address>(f, a, b);
    case 'g': {
        int n = element_count(f);
        int size = f.length / n;
        for (int e = 0; e < n; ++e)
            for (int m = fi + 1; m < int(t.fields.size()) &&
                                 (t.fields[size_t(m)].flags & DBE_FLD_GROUP_MEMBER);
                 ++m) {
                const dbe_field_row &g = t.fields[size_t(m)];
                int off = g.offset - f.offset + e * size;
                if (off < 0 || off + g.length > f.length) continue;
                if (int c = compare_row(m, g, a + off, b + off)) return c;
            }
        return 0;
    }
    case 'k':
        for (int k = f.offset; k >= 0 && k < int(t.keys.size()) && t.keys[size_t(k)].compound_field == fi;
             ++k) {
            const dbe_key_row &r = t.keys[size_t(k)];
            if (int c = compare_field(r.component_field, a + r.offset, b + r.offset)) return c;
        }
        return 0;
    default: return 0;
    }
}

int compare_field(int fi, const uint8_t *a, const uint8_t *b) {
    const dbe_task &t = cur();
    if (fi < 0 || fi >= int(t.fields.size())) return 0;
    return compare_row(fi, t.fields[size_t(fi)], a, b);
}

// Inverts one descending component in place (both directions).
void invert_component(const dbe_field_row &c, uint8_t *p) {
    int n = element_count(c);
    if (c.type == 'F' || c.type == 'f') {
        for (int i = 0; i < n; ++i) {
            if (c.type == 'F') {
                double v;
                std::memcpy(&v, p + i * 8, 8);
                v = 0 - v;
                std::memcpy(p + i * 8, &v, 8);
            } else {
                float v;
                std::memcpy(&v, p + i * 4, 4);
                v = 0 - v;
                std::memcpy(p + i * 4, &v, 4);
            }
        }
        return;
    }
    btree_copy_inverted(p, p, c.length);
    if (c.type == 'c' && c.dims[0] > 1 && c.dims[1] == 0) p[c.length - 1] = 0;
}

template <class Fn> void each_component(int fi, Fn fn) {
    const dbe_task &t = cur();
    const dbe_field_row &f = t.fields[size_t(fi)];
    for (int k = f.offset; k >= 0 && k < int(t.keys.size()) && t.keys[size_t(k)].compound_field == fi;
         ++k) {
        const dbe_key_row &r = t.keys[size_t(k)];
        const dbe_field_row &c = t.fields[size_t(r.component_field)];
        if (r.offset < 0 || r.offset + c.length > f.length) continue;
        fn(r, c);
    }
}

}  // namespace

void btree_copy_inverted(uint8_t *dst, const uint8_t *src, int len) {
    for (int i = 0; i < len; ++i) dst[i] = uint8_t(~src[i]);
}

int btree_compare_value(int field, const uint8_t *a, const uint8_t *b) {
    return compare_field(field, a, b);
}

void btree_build_key(int field, const uint8_t *data, uint8_t *buf, bool stored) {
    const dbe_task &t = cur();
    const dbe_field_row &f = t.fields[size_t(field)];
    const dbe_record_row &rec = t.records[size_t(f.record)];
    int data_len = rec.length - rec.data_offset;
    // A field outside the data area contributes zeros.
    auto place = [&](const dbe_field_row &c, uint8_t *dst) {
        int pos = c.offset - rec.data_offset;
        if (pos < 0 || pos + c.length > data_len) std::memset(dst, 0, size_t(c.length));
        else copy_field(c, dst, data + pos);
    };
    if (f.type != 'k') {
        place(f, buf);
        return;
    }
    std::memset(buf, 0, size_t(f.length));
    each_component(field, [&](const dbe_key_row &r, const dbe_field_row &c) {
        place(c, buf + r.offset);
        if (stored && r.order == 'd') invert_component(c, buf + r.offset);
    });
}

void btree_make_search_key(int field, const uint8_t *value, uint8_t *buf) {
    const dbe_field_row &f = cur().fields[size_t(field)];
    if (f.type != 'k') {
        copy_field(f, buf, value);
        return;
    }
    std::memcpy(buf, value, size_t(f.length));
    each_component(field, [&](const dbe_key_row &r, const dbe_field_row &c) {
        if (r.order == 'd') invert_component(c, buf + r.offset);
    });
}

void btree_caller_form(int field, const uint8_t *stored, uint8_t *buf) {
    const dbe_field_row &f = cur().fields[size_t(field)];
    if (f.type != 'k') {
        copy_field(f, buf, stored);
        return;
    }
    std::memset(buf, 0, size_t(f.length));
    each_component(field, [&](const dbe_key_row &r, const dbe_field_row &c) {
        std::memcpy(buf + r.offset, stored + r.offset, size_t(c.length));
        if (r.order == 'd') invert_component(c, buf + r.offset);
    });
}

int32_t btree_field_index(int32_t number, int *field) {
    const dbe_task &t = cur();
    const dbe_db_entry *e = &t.dbs[size_t(t.selected_db)];
    int32_t r = number / 1000, f = number - 1000 * r;
    if (number < 0 || r >= e->count[DBT_RECORD] || f >= e->count[DBT_FIELD])
        return dbe_error(-5, 401);
    int fi = t.records[size_t(e->first[DBT_RECORD] + r)].first_field + f;
    if (fi < e->first[DBT_FIELD] || fi >= e->first[DBT_FIELD] + e->count[DBT_FIELD])
        return dbe_error(-5, 401);
    *field = fi;
    return DBE_OK;
}
