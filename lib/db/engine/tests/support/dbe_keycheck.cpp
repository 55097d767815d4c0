/*
 * Verifies the B-tree in a key file by one in-order walk from page 1, then follows the chain of
 * free nodes and accounts for every page handed out. The walker carries its state through the
 * recursion: the pages seen, the previous entry, the depth of the first leaf and the first fault,
 * which is the one reported. The rest builds a small test dictionary and turns kt_record values
 * into key entries, going from kt_data through btree_build_key to the insert or delete call.
 */
#include "lib/db/engine/tests/support/dbe_keycheck.h"

#include <cstring>
#include <set>
#include <vector>

#include "lib/db/engine/dbe_cache.h"
#include "lib/db/engine/dbe_filelayout.h"
#include "lib/db/engine/dbe_key.h"
#include "lib/db/engine/dbe_slots.h"

namespace {

// next comes from dio_next_slot and bounds the page numbers: a valid page is 1 to next - 1. C is
// the number of slots in a node and L the length of one slot.
struct walker {
    int file, C, L;
    int64_t next;
    std::set<int64_t> seen;
    std::vector<uint8_t> prev;  // last entry in key order
    int leaf_depth = -1;
    btree_shape shape;
    std::string fault;

    // Prefixes stored in entries count from the first key of the database that owns the file, so
    // the base is found by testing which database's range of file numbers contains this one.
    int first_key() const {
        for (const dbe_db_entry &e : dbe_cur().dbs)
            if (file >= e.first[DBT_FILE] && file < e.first[DBT_FILE] + e.count[DBT_FILE])
                return e.first_key_field;
        return 0;
    }
    // Gives -1 for a prefix out of range and also for one that names an existing key kept in a
    // different file.
    int field_of(int16_t prefix) const {
        const auto &paths = dbe_cur().key_paths;
        int kn = first_key() + prefix;
        if (kn < 0 || kn >= int(paths.size()) || paths[size_t(kn)].file != file) return -1;
        return paths[size_t(kn)].field;
    }
    // Strict order by prefix, then value, then record address. Duplicates of one value must
    // therefore rise by address, and two identical entries count as out of order.
    bool in_order(const uint8_t *a, const uint8_t *b) const {
        int16_t pa = le_get_i16(a + BT_PREFIX), pb = le_get_i16(b + BT_PREFIX);
        if (pa != pb) return pa < pb;
        int f = field_of(pa);
        int c = btree_compare_value(f, a + BT_VALUE, b + BT_VALUE);
        if (c) return c < 0;
        int len = dbe_cur().fields[size_t(f)].length;
        return lay_get_addr<dbe_lay>(a + BT_VALUE + len) < lay_get_addr<dbe_lay>(b + BT_VALUE + len);
    }
    bool fail(const std::string &s) {
        if (fault.empty()) fault = s;
        return false;
    }
    // The prefix is checked before in_order runs, because in_order uses the field number as an
    // index without testing it. prev holds only entries that passed this check.
    void visit_entry(const uint8_t *e) {
        if (field_of(le_get_i16(e + BT_PREFIX)) < 0) { fail("entry of no key field"); return; }
        if (!prev.empty() && !in_order(prev.data(), e)) fail("entries out of order");
        prev.assign(e, e + L);
        ++shape.entries;
    }
    // Visits child 0, entry 0, child 1 and so on to child n, so entries reach visit_entry in key
    // order. Recording the page in seen before reading it ends a cycle at the second visit.
    bool walk(int64_t page, int depth) {
        if (page <= 0 || page >= next) return fail("child page " + std::to_string(page) + " outside the file");
        if (!seen.insert(page).second) return fail("page " + std::to_string(page) + " used twice");
        ++shape.nodes;
        uint8_t *p;
        dio_set_current_file(file);
        if (dio_get(page, &p, false)) return fail("page " + std::to_string(page) + " unreadable");
        // The node is copied out of the cache page, so the loop below does not depend on p while
        // the recursion fetches other pages.
        std::vector<uint8_t> node(p, p + BT_ENTRIES + C * L + BT_CHILD_BYTES);
        int n = le_get_i16(&node[BT_COUNT]);
        if (page == 1) shape.root_count = n;
        // With C = 10, a node other than the root holds 1 to 9 entries; page 1 may also hold 0.
        if (n < (page == 1 ? 0 : 1) || n > C - 1)
            return fail("page " + std::to_string(page) + " holds " + std::to_string(n));
        auto child = [&](int i) { return lay_get_link<dbe_lay>(&node[size_t(BT_ENTRIES + i * L)]); };
        // A node of n entries has n + 1 child links, and either all of them are -1, which makes it
        // a leaf, or none is.
        bool leaf = child(n) == -1;
        for (int i = 0; i <= n; ++i)
            if ((child(i) == -1) != leaf) return fail("page " + std::to_string(page) + " mixes leaf and child pointers");
        if (leaf) {
            if (leaf_depth < 0) leaf_depth = depth;
            else if (leaf_depth != depth) return fail("leaves at depths " + std::to_string(leaf_depth) + " and " + std::to_string(depth));
            for (int i = 0; i < n; ++i) visit_entry(&node[size_t(BT_ENTRIES + i * L)]);
            return fault.empty();
        }
        if (n == 0) return fail("empty internal root");
        for (int i = 0; i <= n; ++i) {
            if (!walk(child(i), depth + 1)) return false;
            if (i < n) visit_entry(&node[size_t(BT_ENTRIES + i * L)]);
        }
        return fault.empty();
    }
};

}  // namespace

std::string btree_check_file(int file, btree_shape *shape) {
    const dbe_file_row &row = dbe_cur().files[size_t(file)];
    walker w{file, row.slots, row.slot_size, dio_next_slot(file), {}, {}, -1, {}, {}};
    if (w.next < 2) return "no header";
    if (w.walk(1, 1)) {
        w.shape.height = w.leaf_depth;
        if (w.shape.root_count == 0 && w.shape.nodes != 1) w.fail("empty root over nodes");
        // The free chain.
        int64_t f = dbe_cur().headers[size_t(file)].head;
        // A free node can be neither page 0 nor the root, page 1. Sharing seen with the walk
        // exposes a node that is both free and in the tree, and it also ends a chain that loops.
        while (f != -1 && w.fault.empty()) {
            if (f <= 1 || f >= w.next) { w.fail("free node " + std::to_string(f) + " outside the file"); break; }
            if (!w.seen.insert(f).second) { w.fail("free node " + std::to_string(f) + " in the tree or twice"); break; }
            ++w.shape.free_nodes;
            uint8_t *p;
            dio_set_current_file(file);
            if (dio_get(f, &p, false)) { w.fail("free node unreadable"); break; }
            if (le_get_i16(p + BT_COUNT) != 0) w.fail("free node " + std::to_string(f) + " not empty");
            f = lay_get_link<dbe_lay>(p + DBE_NODE_NEXT_FREE);
        }
        // Pages 1 to next - 1 must all have been seen. With next at 8 that is 7 pages, so 5 tree
        // nodes and 1 free node leave 1 to report.
        if (w.fault.empty() && int64_t(w.seen.size()) != w.next - 1)
            w.fail(std::to_string(w.next - 1 - int64_t(w.seen.size())) + " nodes neither in the tree nor free");
    }
    if (shape) *shape = w.shape;
    return w.fault;
}

// Record data starts at offset 10, so name at 14 is byte 4 of the kt_data buffer, and the length
// of rec is 10 + 30 = 40.
std::string btree_test_schema(int capacity, int entry_len) {
    return "file m.d01 d 512 4 100\n"
           "file m.k01 k 512 " + std::to_string(capacity) + " " + std::to_string(entry_len) + "\n"
           "record msys m.d01 20 10 system\n"
           "record rec m.d01 40 10\n"
           "field id l 4 10 key=u:m.k01\n"
           "field name c 8 14 key=d:m.k01 dims=8\n"
           "field code s 2 22\n"
           "field tag c 6 24 dims=6\n"
           "compound ct d m.k01 8 code:0 tag:2:d\n";
}

void kt_data(const kt_record &r, uint8_t d[KT_DATA]) {
    std::memset(d, 0, KT_DATA);
    std::memcpy(d, &r.id, 4);
    // strncpy fills a short name with zeros and stores no terminator when the name has 8
    // characters or more.
    std::strncpy(reinterpret_cast<char *>(d + 4), r.name.c_str(), 8);
    std::memcpy(d + 12, &r.code, 2);
    std::strncpy(reinterpret_cast<char *>(d + 14), r.tag.c_str(), 6);
}

namespace {
int32_t key_op(int fi, const kt_record &r, bool insert) {
    uint8_t d[KT_DATA], k[BT_MAX_KEY];
    kt_data(r, d);
    btree_build_key(fi, d, k, true);
    return insert ? btree_insert_key(fi, k, r.addr) : btree_delete_key(fi, k, r.addr);
}
}  // namespace

int32_t kt_insert_key(int fi, const kt_record &r) { return key_op(fi, r, true); }
int32_t kt_delete_key(int fi, const kt_record &r) { return key_op(fi, r, false); }

// Stops at the first key that fails and keeps the entries already added: a failure at KT_NAME
// leaves the KT_ID entry in the tree.
int32_t kt_insert(const kt_record &r) {
    for (int fi : {KT_ID, KT_NAME, KT_CT})
        if (int32_t st = kt_insert_key(fi, r)) return st;
    return 0;
}
int32_t kt_delete(const kt_record &r) {
    for (int fi : {KT_ID, KT_NAME, KT_CT})
        if (int32_t st = kt_delete_key(fi, r)) return st;
    return 0;
}
