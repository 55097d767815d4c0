// Key values: stored and caller's forms of simple and compound keys.
#include <cstring>

#include "lib/db/engine/dbe_country.h"
#include "lib/db/engine/dbe_key.h"
#include "lib/db/engine/dbe_status.h"

namespace {

dbe_task &cur() { return dbe_cur(); }

// A string field: type c without a second dimension.
bool bounded_string(const dbe_field_row &f) { return f.type == 'c' && f.dims[1] == 0; }

// Copies up to the first zero byte and fills the rest with zeros, so bytes left behind a string's
// end never reach a key. With len 5, "ab", 0, "xy" becomes "ab" and three zeros. A string that
// fills all len bytes is copied whole, without a terminator.
void bounded_copy(uint8_t *dst, const uint8_t *src, int len) {
    int n = int(strnlen(reinterpret_cast<const char *>(src), size_t(len)));
    std::memcpy(dst, src, size_t(n));
    std::memset(dst + n, 0, size_t(len - n));
}

void copy_field(const dbe_field_row &f, uint8_t *dst, const uint8_t *src) {
    if (bounded_string(f)) bounded_copy(dst, src, f.length);
    else std::memcpy(dst, src, size_t(f.length));
}

// Inverts one descending component in place (both directions).
void invert_component(const dbe_field_row &c, uint8_t *p) {
    // Inverting makes an ascending comparison yield descending order, and a second call restores
    // numbers: an integer 5 becomes -6 and then 5 again.
    int n = dbe_field_elements(c);
    if (c.type == 'F' || c.type == 'f') {
        for (int i = 0; i < n; ++i) {
            if (c.type == 'F') {
                double v;
                std::memcpy(&v, p + i * 8, 8);
                // Subtracting from 0 keeps zero as +0, where a plain sign change would turn it
                // into -0 with different bytes.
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
    // Inverting turns a terminator into 255, so the last byte is set to 0 in both directions and
    // the string stays bounded. A one-byte char is left out because its single byte is the value.
    if (c.type == 'c' && c.dims[0] > 1 && c.dims[1] == 0) p[c.length - 1] = 0;
}

template <class Fn> void each_component(int fi, Fn fn) {
    const dbe_task &t = cur();
    const dbe_field_row &f = t.fields[size_t(fi)];
    // For a compound field, offset is the index of its first row in the key table, and its rows
    // follow one another until compound_field changes.
    for (int k = f.offset; k >= 0 && k < int(t.keys.size()) && t.keys[size_t(k)].compound_field == fi;
         ++k) {
        const dbe_key_row &r = t.keys[size_t(k)];
        const dbe_field_row &c = t.fields[size_t(r.component_field)];
        // A component that would reach outside the key value is skipped, which keeps the callers'
        // writes within f.length bytes.
        if (r.offset < 0 || r.offset + c.length > f.length) continue;
        fn(r, c);
    }
}

}  // namespace

void btree_copy_inverted(uint8_t *dst, const uint8_t *src, int len) {
    // Works byte by byte, so dst and src may be the same buffer, as invert_component has it.
    for (int i = 0; i < len; ++i) dst[i] = uint8_t(~src[i]);
}

int btree_compare_value(int field, const uint8_t *a, const uint8_t *b) {
    return dbe_compare_field(field, a, b);
}

void btree_build_key_at(int field, const uint8_t *base, int base_offset, uint8_t *buf, bool stored) {
    const dbe_task &t = cur();
    const dbe_field_row &f = t.fields[size_t(field)];
    int len = t.records[size_t(f.record)].length - base_offset;
    // A field outside the image contributes zeros.
    auto place = [&](const dbe_field_row &c, uint8_t *dst) {
        // Field offsets count from the record's start: with base_offset 12, a field at 20 is read
        // at base + 8.
        int pos = c.offset - base_offset;
        if (pos < 0 || pos + c.length > len) std::memset(dst, 0, size_t(c.length));
        else copy_field(c, dst, base + pos);
    };
    if (f.type != 'k') {
        place(f, buf);
        return;
    }
    // Clears bytes that no component covers, so equal component values give equal key bytes.
    std::memset(buf, 0, size_t(f.length));
    each_component(field, [&](const dbe_key_row &r, const dbe_field_row &c) {
        place(c, buf + r.offset);
        if (stored && r.order == 'd') invert_component(c, buf + r.offset);
    });
}

void btree_build_key(int field, const uint8_t *data, uint8_t *buf, bool stored) {
    const dbe_task &t = cur();
    int rec = t.fields[size_t(field)].record;
    btree_build_key_at(field, data, t.records[size_t(rec)].data_offset, buf, stored);
}

void btree_make_search_key(int field, const uint8_t *value, uint8_t *buf) {
    const dbe_field_row &f = cur().fields[size_t(field)];
    if (f.type != 'k') {
        copy_field(f, buf, value);
        return;
    }
    // The caller's value already has the compound layout, so it is copied whole and just the
    // descending components change.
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
    return dbe_check_field(number, nullptr, field, nullptr, nullptr);
}
