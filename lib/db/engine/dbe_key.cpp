/*
 * Keeps the keys of records in B-trees, one to a key file, and serves lookups, ordered walks,
 * inserts and deletes on them. Several key fields may share a tree, so entries sort by prefix,
 * then value, then record address. A call first runs btree_check_key_field, which fills the global
 * btree_ctx that the node code reads. find then descends from page 1 and leaves its way down in
 * the key's path, which inserts, deletes and steps follow. A change to a tree marks the positions
 * held in it as stale, and the next step searches for the saved entry again.
 */
#include "lib/db/engine/dbe_key.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "lib/db/engine/dbe_cache.h"
#include "lib/db/engine/dbe_country.h"
#include "lib/db/engine/dbe_filelayout.h"
#include "lib/db/engine/dbe_record.h"
#include "lib/db/engine/dbe_services.h"
#include "lib/db/engine/dbe_set.h"
#include "lib/db/engine/dbe_slots.h"
#include "lib/db/engine/dbe_status.h"

// The one key field being worked on: its file, entry length, node capacity, prefix, path and
// comparison kind. btree_check_key_field fills it, and the helpers below take their sizes from it,
// so running them after that call was made for another field would read the same node bytes
// wrongly.
btree_key_ctx btree_ctx;

namespace {

using L = dbe_lay;
btree_key_ctx &ctx = btree_ctx;

dbe_task &cur() { return dbe_cur(); }
dbe_key_path &path() { return cur().key_paths[size_t(ctx.path)]; }

// The epoch of key file f's tree shape (0 for a file without one).
uint64_t file_epoch(int f) {
    // The epochs of key files start at 1 (btree_alloc_paths), so the 0 for a file without one
    // can't be mistaken for the epoch of a file that has it.
    const std::vector<uint64_t> &e = cur().key_file_epochs;
    return f >= 0 && size_t(f) < e.size() ? e[size_t(f)] : 0;
}
// The context's tree changes shape: the hints into it end.
void tree_changed() {
    // Bumping the file's own epoch leaves the hints into other trees usable; only a file without
    // one ends every hint of the task through key_epoch. An insert that splits nothing doesn't
    // come here, because no separator moves.
    dbe_task &t = cur();
    if (ctx.file >= 0 && size_t(ctx.file) < t.key_file_epochs.size()) ++t.key_file_epochs[size_t(ctx.file)];
    else ++t.key_epoch;
}

// Gives the context's path a position (state 1 on an entry, 2 in a gap)
// and lists it for btree_invalidate_paths.
void set_positioned(dbe_key_path &p, int16_t state) {
    p.state = state;
    // The flag keeps a path that is positioned again and again from being listed twice.
    if (!p.listed) {
        p.listed = true;
        cur().positioned_paths.push_back(ctx.path);
    }
}

// Lists every path that holds a position again, after key numbers moved.
void relist_paths(dbe_task &t) {
    // The list holds indexes into key_paths, so once paths are erased the old numbers would name
    // other paths. State 3 stays off the list: it already means that the next step searches again.
    t.positioned_paths.clear();
    for (size_t i = 0; i < t.key_paths.size(); ++i) {
        dbe_key_path &p = t.key_paths[i];
        p.listed = p.state == 1 || p.state == 2;
        if (p.listed) t.positioned_paths.push_back(int32_t(i));
    }
}

// After the count a node holds entries of entry_len bytes and then one more child pointer. An
// entry begins with its left child, followed by its body with the prefix, the value and, right
// after the value, the record address. Child i thus leads to what sorts before entry i, and child
// n to what sorts after the last one. A child of -1 marks a leaf.
int offset_of(int i) { return BT_ENTRIES + i * ctx.entry_len; }
uint8_t *ent(uint8_t *node, int i) { return node + offset_of(i); }
int count_of(const uint8_t *node) { return le_get_i16(node + BT_COUNT); }
void set_count(uint8_t *node, int n) { le_put16(node + BT_COUNT, uint16_t(n)); }
// The child below entry i; i == n is the trailing pointer.
int64_t child_at(uint8_t *node, int i) { return lay_get_link<L>(ent(node, i)); }
void set_child(uint8_t *node, int i, int64_t c) { lay_put_link<L>(ent(node, i), c); }
int16_t prefix_of(const uint8_t *e) { return le_get_i16(e + BT_PREFIX); }
db_address addr_of(const uint8_t *e, int key_len) { return lay_get_addr<L>(e + BT_VALUE + key_len); }
// Count, entries and trailing pointer, from the count on.
int whole_len(int n) { return 2 + n * ctx.entry_len + BT_CHILD_BYTES; }
// Everything of an entry but its child pointer.
void copy_body(uint8_t *dst, const uint8_t *src) {
    // The child pointer belongs to the position in the node rather than to the entry, so entries
    // that move between nodes leave the pointers of their new place alone.
    std::memmove(dst + BT_CHILD_BYTES, src + BT_CHILD_BYTES, size_t(ctx.entry_len - BT_CHILD_BYTES));
}

// What a search looks for under the context's prefix. With use_addr false an entry of any address
// matches on its value alone; with it true the address decides among equal values, which makes one
// exact entry or one exact place the answer.
struct probe {
    const uint8_t *value;
    db_address addr;
    bool use_addr;
};

// The values are copied out first because they stand at arbitrary byte offsets in a node, where a
// direct load through a typed pointer could be misaligned.
template <class T> int compare_one(const uint8_t *a, const uint8_t *b) {
    T x, y;
    std::memcpy(&x, a, sizeof x);
    std::memcpy(&y, b, sizeof y);
    return x < y ? -1 : y < x ? 1 : 0;
}

int compare_str(const uint8_t *a, const uint8_t *b, int len) {
    // strncmp stops at a terminating zero, so bytes behind the end of a string don't take part,
    // and a value that fills all len bytes needs no terminator.
    int d = std::strncmp(reinterpret_cast<const char *>(a), reinterpret_cast<const char *>(b), size_t(len));
    return d < 0 ? -1 : d > 0 ? 1 : 0;
}

// One component of a BT_CMP_STEPS key.
int compare_step(const btree_key_ctx::step &s, const uint8_t *a, const uint8_t *b) {
    a += s.offset;
    b += s.offset;
    switch (s.cmp) {
    case BT_CMP_I32: return compare_one<int32_t>(a, b);
    case BT_CMP_U32: return compare_one<uint32_t>(a, b);
    case BT_CMP_I16: return compare_one<int16_t>(a, b);
    case BT_CMP_U16: return compare_one<uint16_t>(a, b);
    default: return compare_str(a, b, s.length);
    }
}

// Values compared the way kind K says (the context's kind).
template <int8_t K> int compare_as(const uint8_t *a, const uint8_t *b) {
    if constexpr (K == BT_CMP_I32) return compare_one<int32_t>(a, b);
    else if constexpr (K == BT_CMP_U32) return compare_one<uint32_t>(a, b);
    else if constexpr (K == BT_CMP_I16) return compare_one<int16_t>(a, b);
    else if constexpr (K == BT_CMP_U16) return compare_one<uint16_t>(a, b);
    else if constexpr (K == BT_CMP_STR) return compare_str(a, b, ctx.key_len);
    else if constexpr (K == BT_CMP_STEPS) {
        // The first component that differs decides. With steps (int at 0, string at 4), the keys
        // {7,"b"} and {7,"a"} tie on the int and are ordered by the string.
        for (int i = 0; i < ctx.steps; ++i)
            if (int d = compare_step(ctx.step_at[i], a, b)) return d;
        return 0;
    } else {
        return btree_compare_value(ctx.field, a, b);
    }
}

// Runs f<K>() for the context's comparison kind K.
template <class F> [[gnu::always_inline]] inline decltype(auto) by_kind(F &&f) {
    // The kind is looked at once here and becomes a template argument, so the loop of a node
    // search runs with its comparison fixed instead of switching for every entry.
    switch (ctx.cmp) {
    case BT_CMP_I32: return f.template operator()<BT_CMP_I32>();
    case BT_CMP_U32: return f.template operator()<BT_CMP_U32>();
    case BT_CMP_I16: return f.template operator()<BT_CMP_I16>();
    case BT_CMP_U16: return f.template operator()<BT_CMP_U16>();
    case BT_CMP_STR: return f.template operator()<BT_CMP_STR>();
    case BT_CMP_STEPS: return f.template operator()<BT_CMP_STEPS>();
    default: return f.template operator()<BT_CMP_FIELD>();
    }
}

int compare_value(const uint8_t *a, const uint8_t *b) {
    return by_kind([&]<int8_t K>() { return compare_as<K>(a, b); });
}

// The comparison of a field's values, as dbe_compare_field makes it.
int8_t compare_kind(const dbe_field_row &f) {
    // Only a single integer of the exact width gets a scalar kind: a signed 4-byte 'i' field gives
    // BT_CMP_I32, while an array of them, or an 'l' of another length, goes to BT_CMP_FIELD and
    // its slower general comparison.
    bool uns = f.flags & DBE_FLD_UNSIGNED;
    bool one = dbe_field_elements(f) == 1;
    switch (f.type) {
    case 'i':
    case 'l': return one && f.length == 4 ? (uns ? BT_CMP_U32 : BT_CMP_I32) : BT_CMP_FIELD;
    case 's': return one && f.length == 2 ? (uns ? BT_CMP_U16 : BT_CMP_I16) : BT_CMP_FIELD;
    case 'c':
        // Only a one-dimensional character array is compared by strncmp, and only while no country
        // table is present, since such a table gives characters another order.
        return f.dims[0] && !f.dims[1] && !cur().country_present ? BT_CMP_STR : BT_CMP_FIELD;
    default: return BT_CMP_FIELD;
    }
}

// A compound key whose every component compares as one scalar or one
// string gets its components listed in the context (BT_CMP_STEPS), the
// ones dbe_compare_field would compare, in its order; any other compound
// key compares through dbe_compare_field.
int8_t compound_kind(const dbe_field_row &kf, int k) {
    const dbe_task &t = cur();
    ctx.steps = 0;
    // The component rows of a compound key stand together, starting at the row the key field's
    // offset names; the first row of another compound field ends them. A 4-byte signed int at 0
    // and a 20-character string at 4 become the steps {0, 4, I32} and {4, 20, STR}.
    for (size_t r = size_t(kf.offset); r < t.keys.size() && t.keys[r].compound_field == k; ++r) {
        int comp = t.keys[r].component_field;
        if (comp < 0 || size_t(comp) >= t.fields.size()) break;
        const dbe_field_row &c = t.fields[size_t(comp)];
        int off = t.keys[r].offset;
        // A component that would reach outside the key's bytes is passed over, so that no step
        // compares past the value.
        if (off < 0 || off + c.length > kf.length) continue;
        int8_t kind = compare_kind(c);
        // One component without a simple kind, or more of them than step_at holds, sends the whole
        // key to the general comparison: a partial list would order entries differently from the
        // tree.
        if (kind == BT_CMP_FIELD || ctx.steps == btree_key_ctx::kMaxSteps) return BT_CMP_FIELD;
        ctx.step_at[ctx.steps++] = {int16_t(off), c.length, kind};
    }
    return BT_CMP_STEPS;
}

template <int8_t K> [[gnu::always_inline]] inline int compare_entry(const probe &p, const uint8_t *e) {
    // The prefix comes first, which keeps the entries of each key field together in a shared tree.
    // The address counts only when the probe asks for it, so 0 can mean "equal value, whatever the
    // record".
    int16_t ep = prefix_of(e);
    if (ctx.prefix != ep) return ctx.prefix < ep ? -1 : 1;
    int c = compare_as<K>(p.value, e + BT_VALUE);
    if (c || !p.use_addr) return c;
    db_address ea = addr_of(e, ctx.key_len);
    return p.addr < ea ? -1 : p.addr > ea ? 1 : 0;
}

// Binary search of a node's n entries (n > 0) for the probe: the position
// of the first entry not below it, and whether that entry equals it (a gap
// search never finds one equal: it stands before every equal entry).  The
// halving takes no branch on the comparisons, and fetches both entries the
// next step may look at while it compares this one.
template <int8_t K> int search_entries(uint8_t *node, int n, const probe &pr, bool gap, bool *eq) {
    // The first entry not below the probe lies in base .. base + len; b is
    // entry base.
    const int L = ctx.entry_len;
    // With entries 10 20 30 40 50 and probe 35: half is 2 and entry 1 (20) is below, so base is 2
    // and len 3; entry 2 (30) is below, so base is 3 and len 2; entry 3 (40) is not, so len falls
    // to 1. The answer is position 3, the gap before 40.
    int base = 0, len = n;
    const uint8_t *b = ent(node, 0);
    while (len > 1) {
        int half = len / 2;
        size_t step = size_t(half) * size_t(L);
        __builtin_prefetch(b + step / 2 + BT_PREFIX);
        __builtin_prefetch(b + step + step / 2 + BT_PREFIX);
        // The entry compared is the last one of the lower half. If it is below the probe, so is
        // that whole half, and base may pass over it.
        bool below = compare_entry<K>(pr, b + step - size_t(L)) > 0;
        b = below ? b + step : b;
        base = below ? base + half : base;
        len -= half;
    }
    int c = compare_entry<K>(pr, ent(node, base));
    int pos = base;
    // With one candidate left the answer is base or the place after it. For a probe of 60 in the
    // example above pos becomes 5, which equals n: no entry is read there, and the position stands
    // for the trailing pointer.
    if (c > 0 && ++pos < n) c = compare_entry<K>(pr, ent(node, pos));
    *eq = c == 0 && !gap && pos < n;
    return pos;
}

// The probe against one whole entry, compared the way the context's kind says.
int compare_as_entry(const probe &pr, const uint8_t *e) {
    return by_kind([&]<int8_t K>() { return compare_entry<K>(pr, e); });
}

int btree_search_node(uint8_t *node, int n, const probe &pr, bool gap, bool *eq) {
    return by_kind([&]<int8_t K>() { return search_entries<K>(node, n, pr, gap, eq); });
}

bool same_key(const uint8_t *a, const uint8_t *b) {
    // The address is left out on purpose: two records with the same value under one prefix count
    // as the same key here.
    return prefix_of(a) == prefix_of(b) && compare_value(a + BT_VALUE, b + BT_VALUE) == 0;
}

// Reads node `page` of the context's key file and checks its count.
int32_t read_node(int64_t page, bool pin, int page_site, int count_site, uint8_t **node, int *n) {
    // Page numbers come from other nodes, so they are checked against the file's slot range before
    // the page is fetched. A result of 0 or less means the range itself could not be had, and the
    // status is already in db_status.
    int64_t next = dio_next_slot(ctx.file);
    if (next <= 0) return db_status;
    if (page <= 0 || page >= next)
        return dbe_error(DBE_E_BAD_KEY_FILE, page_site, "node %lld", (long long)page);
    uint8_t *p;
    if (int32_t st = dio_get(page, &p, pin)) return st;
    int c = count_of(p);
    // Only page 1, the root, may be empty. The sizes of the moves in the callers are computed from
    // this count, so a value outside 0 to capacity has to stop here.
    if (c < 0 || c > ctx.capacity || (c == 0 && page != 1)) {
        // A failed call leaves no pin behind. After a successful one with pin set, the caller owes
        // the page either a dio_touch, when it changed, or a dio_unpin_page.
        if (pin) dio_unpin_page(page);
        return dbe_error(DBE_E_BAD_KEY_FILE, count_site, "node %lld holds %d", (long long)page, c);
    }
    *node = p;
    *n = c;
    return DBE_OK;
}

int32_t journal(int64_t page, const uint8_t *node, int off, int len, int kind) {
    // The bytes are taken from the node as it stands, so a caller changes the node first and
    // journals afterwards, before it hands the page back through dio_touch.
    if constexpr (!dbe_config::journal) return DBE_OK;
    return dbe_journal.log_bytes(ctx.file, page, off, node + off, len, kind);
}

// Writes back every page, then reports the first failure.
int32_t touch_all(std::initializer_list<int64_t> pages, int32_t st) {
    // Every page is touched even when st already holds a failure, because the pins of the callers
    // end here. A failure passed in is kept over one from touching.
    for (int64_t p : pages) {
        int32_t s = dio_touch(p);
        if (st == DBE_OK) st = s;
    }
    return st;
}

void save_value(dbe_key_path &p, const uint8_t *value, db_address a, bool gap) {
    // A step from a stale position searches with p.saved itself as the value, so source and target
    // can be the same bytes; memmove allows that.
    std::memmove(p.saved.data(), value, size_t(ctx.key_len));
    p.saved_addr = a;
    p.saved_gap = gap;
}
void save_scratch(dbe_key_path &p) {
    const uint8_t *s = cur().key_scratch.data();
    save_value(p, s + BT_VALUE, addr_of(s, ctx.key_len), false);
}

// Ends a search on the entry in the scratch, found at depth `level`.
int32_t btree_load_current(dbe_key_path &p, int level, db_address *addr) {
    // An entry may be found above the leaf level, so top says which level holds it. A caller who
    // passed address 0 gets the address of the entry that was found.
    p.top = int16_t(level);
    set_positioned(p, 1);
    save_scratch(p);
    if (*addr == 0) *addr = p.saved_addr;
    return DBE_OK;
}

// Ends a search between entries, before pos of the leaf at depth `level`:
// the leaf position is the insertion point; the saved position is that
// gap, so a stale path finds the same place again.
int32_t end_in_gap(dbe_key_path &p, int level, uint8_t *node, int pos, const uint8_t *value, db_address addr) {
    p.top = int16_t(level);
    set_positioned(p, 2);
    // The scratch gets the entry before the gap, or the first one when the gap is at the front.
    // d_read_key takes its value from the scratch, so after a lookup that found nothing it gives
    // this neighbour.
    std::memcpy(cur().key_scratch.data(), ent(node, pos > 0 ? pos - 1 : pos), size_t(ctx.entry_len));
    save_value(p, value, addr, true);
    return DBE_NOT_FOUND;
}

// The end of a search in a leaf at depth `leaf` (p.levels set down to it):
// an entry equal to the probe at pos (eq), or the gap before pos.
int32_t end_in_leaf(dbe_key_path &p, const probe &pr, uint8_t *node, int leaf, int pos, bool eq,
                    const uint8_t *value, db_address *addr) {
    if (eq && !pr.use_addr && !ctx.unique)
        while (pos > 0 && same_key(ent(node, pos - 1), ent(node, pos))) --pos;
    // The index is set for a hit and a miss alike: on a hit it is the entry to remove or step
    // from, on a miss the place where btree_insert_entry puts the new entry.
    p.levels[size_t(leaf)].index = int16_t(pos);
    if (!eq) return end_in_gap(p, leaf, node, pos, value, *addr);
    std::memcpy(cur().key_scratch.data(), ent(node, pos), size_t(ctx.entry_len));
    return btree_load_current(p, leaf, addr);
}

// The search through the path's hint: 1 when it answered (*st set), 0 when
// the probe lies outside the hinted leaf and a full search must run.  Every
// entry of the tree between the two separators stands in that leaf, so an
// answer found there is the full search's answer.
int hinted(dbe_key_path &p, const probe &pr, bool gap, const uint8_t *value, db_address *addr, int32_t *st) {
    // Either epoch having moved means that the kept path may lead elsewhere by now. A plain insert
    // into the leaf changes neither, so a run of inserts in key order can stay on the hint until
    // the leaf splits.
    if (p.hint_epoch != cur().key_epoch || p.hint_file_epoch != file_epoch(p.file)) return 0;
    // A probe equal to a separator is refused as well, because the matching entry then stands in
    // an inner node and not in the hinted leaf. With separators 20 and 40 the hint serves 21 to
    // 39.
    if (p.hint_has_lo && compare_as_entry(pr, p.hint_lo.data()) <= 0) return 0;
    if (p.hint_has_hi && compare_as_entry(pr, p.hint_hi.data()) >= 0) return 0;
    const int leaf = p.hint_leaf;
    uint8_t *node = nullptr;
    int n = 0;
    if ((*st = read_node(p.hint_levels[size_t(leaf)].page, false, 412, 413, &node, &n))) return 1;
    // The page is read afresh, so it is asked again whether it is a leaf with entries. If not, the
    // hint is dropped and the full search decides.
    if (n == 0 || child_at(node, 0) != -1) {
        p.hint_epoch = 0;
        return 0;
    }
    // The levels above the leaf are restored too: a split, a rebalance or a step past the end of
    // the leaf climbs through them.
    std::copy_n(p.hint_levels.begin(), leaf + 1, p.levels.begin());
    bool eq = false;
    int pos = btree_search_node(node, n, pr, gap, &eq);
    *st = end_in_leaf(p, pr, node, leaf, pos, eq, value, addr);
    return 1;
}

// Search of (value[, address]).  A gap search treats equality as "below"
// and always ends in a leaf, before every entry equal to the probe.
int32_t find(const uint8_t *value, db_address *addr, bool gap) {
    dbe_key_path &p = path();
    uint8_t *scratch = cur().key_scratch.data();
    // Without gap and with address 0 the search takes the first entry of the value. A gap search
    // compares the address even when it is 0, which is what places it before the equal entries.
    probe pr{value, *addr, gap || *addr != 0};
    if (int32_t st; hinted(p, pr, gap, value, addr, &st)) return st;
    // The hint is void while the path is being rebuilt, so an error halfway leaves none. It
    // becomes valid again only if the descent reaches a leaf without stopping on an exact match.
    p.hint_epoch = 0;
    p.hint_has_lo = p.hint_has_hi = false;
    int found_level = -1, top = 0, pos = 0, n = 0;
    int64_t page = 1;
    uint8_t *node = nullptr;
    for (;;) {
        if (top >= p.size) return dbe_error(DBE_E_BAD_KEY_FILE, 411);
        if (int32_t st = read_node(page, false, 412, 413, &node, &n)) return st;
        p.levels[size_t(top)].page = page;
        // An empty tree, since read_node lets only the root be empty. Level 0 with index 0 is left
        // as the insertion point, and state -1 says that there is no entry to stand on.
        if (n == 0) {
            p.levels[size_t(top)].index = 0;
            p.top = int16_t(top);
            p.state = -1;
            return DBE_NOT_FOUND;
        }
        bool eq = false;
        pos = btree_search_node(node, n, pr, gap, &eq);
        if (eq && !pr.use_addr && !ctx.unique)
            while (pos > 0 && same_key(ent(node, pos - 1), ent(node, pos))) --pos;
        p.levels[size_t(top)].index = int16_t(pos);
        if (eq) {
            std::memcpy(scratch, ent(node, pos), size_t(ctx.entry_len));
            // A unique key, or a probe with an address, has one possible match, so the search may
            // end in an inner node. Otherwise equal entries may still stand in the subtree to the
            // left: the descent goes on and a deeper hit replaces this one, which gives the first
            // in order.
            if (ctx.unique || pr.use_addr) {
                found_level = top;
                break;
            }
            found_level = top;
        }
        int64_t child = child_at(node, pos);
        if (child == 0) return dbe_error(DBE_E_BAD_KEY_FILE, 415);
        if (child == -1) {
            // A leaf: it is the hint of the next search.
            p.hint_leaf = int16_t(top);
            std::copy_n(p.levels.begin(), top + 1, p.hint_levels.begin());
            p.hint_epoch = cur().key_epoch;
            p.hint_file_epoch = file_epoch(p.file);
            break;
        }
        // The nearest separators of the subtree below, so far.
        if (pos > 0) {
            // Entries pos - 1 and pos enclose the child taken. When pos is 0 or n, one side has no
            // entry here and the bound from a higher node stays in force.
            std::memcpy(p.hint_lo.data(), ent(node, pos - 1), size_t(ctx.entry_len));
            p.hint_has_lo = true;
        }
        if (pos < n) {
            std::memcpy(p.hint_hi.data(), ent(node, pos), size_t(ctx.entry_len));
            p.hint_has_hi = true;
        }
        page = child;
        ++top;
    }
    // The deepest hit wins even if the leaf itself held no equal entry; the scratch still holds
    // that hit's bytes.
    if (found_level >= 0) return btree_load_current(p, found_level, addr);
    return end_in_gap(p, top, node, pos, value, *addr);
}

// Inserts an entry (its body; the child pointer is given) at a level of the
// path; splits a node that fills up.
int32_t btree_insert_entry(int level, const uint8_t *e, int64_t child);

int32_t btree_split_node(int level, int64_t page, uint8_t *node) {
    // The node holds C entries at this point. With C = 5 and h = 2, entries 0 and 1 stay, entry 2
    // goes up as the separator, and 3 and 4 move to the new page. A node at rest can hold fewer
    // than half: with C = 4 the new page gets only one.
    tree_changed();
    const int C = ctx.capacity, h = ctx.half, Le = ctx.entry_len;
    std::vector<uint8_t> mid;
    try {
        // The separator is copied out because the node is handed back before the parent is
        // changed, and its bytes can't be relied on after that.
        mid.assign(ent(node, h), ent(node, h) + Le);
    } catch (const std::bad_alloc &) {
        dio_touch(page);
        return dbe_error(DBE_E_NO_MEMORY, 429);
    }
    int64_t q;
    // The node already holds the new entry, so it is touched on the failure paths too.
    if (int32_t st = dio_alloc_slot(ctx.file, &q)) return touch_all({page}, st);
    uint8_t *qn;
    if (int32_t st = dio_get(q, &qn, true)) return touch_all({page}, st);
    int rn = C - h - 1;
    std::memcpy(qn + BT_ENTRIES, ent(node, h + 1), size_t(rn * Le + BT_CHILD_BYTES));
    set_count(qn, rn);
    set_count(node, h);  // entry h's child is the trailing pointer now
    int32_t st = journal(page, node, BT_COUNT, 2, BT_JRN_SPLIT_OLD);
    if (st == DBE_OK) st = journal(q, qn, BT_COUNT, whole_len(rn), BT_JRN_SPLIT_NEW);
    st = touch_all({page, q}, st);
    if (st != DBE_OK) return st;
    // The old page keeps its place in the parent as the left part. The separator goes in at the
    // parent's path index, with the new page as the child to its right.
    return btree_insert_entry(level - 1, mid.data(), q);
}

int32_t btree_split_root(uint8_t *root) {
    // The root stays at page 1, where every descent begins, so its entries move out into two new
    // pages and the tree gains a level. With C = 5, page a gets entries 0 and 1, page b gets 3 and
    // 4, and the root keeps entry 2 with a and b as its children.
    tree_changed();
    const int C = ctx.capacity, h = ctx.half, Le = ctx.entry_len;
    int64_t a, b;
    uint8_t *an, *bn;
    if (int32_t st = dio_alloc_slot(ctx.file, &a)) return touch_all({1}, st);
    if (int32_t st = dio_get(a, &an, true)) return touch_all({1}, st);
    if (int32_t st = dio_alloc_slot(ctx.file, &b)) return touch_all({1, a}, st);
    if (int32_t st = dio_get(b, &bn, true)) return touch_all({1, a}, st);
    int rn = C - h - 1;
    std::memcpy(an + BT_ENTRIES, root + BT_ENTRIES, size_t(h * Le + BT_CHILD_BYTES));
    set_count(an, h);
    std::memcpy(bn + BT_ENTRIES, ent(root, h + 1), size_t(rn * Le + BT_CHILD_BYTES));
    set_count(bn, rn);
    copy_body(ent(root, 0), ent(root, h));
    set_child(root, 0, a);
    set_child(root, 1, b);
    set_count(root, 1);
    int32_t st = journal(a, an, BT_COUNT, whole_len(h), BT_JRN_ROOT_A);
    if (st == DBE_OK) st = journal(b, bn, BT_COUNT, whole_len(rn), BT_JRN_ROOT_B);
    if (st == DBE_OK) st = journal(1, root, BT_COUNT, whole_len(1), BT_JRN_ROOT);
    return touch_all({a, b, 1}, st);
}

int32_t btree_insert_entry(int level, const uint8_t *e, int64_t child) {
    dbe_key_path &p = path();
    if (level < 0) return dbe_error(DBE_E_BAD_KEY_FILE, 427);
    int64_t page = p.levels[size_t(level)].page;
    int pos = p.levels[size_t(level)].index;
    uint8_t *node;
    int n;
    if (int32_t st = read_node(page, true, 427, 428, &node, &n)) return st;
    // A node at rest holds at most C - 1 entries, because one that reaches C is split at once. A
    // full node here therefore means a damaged file, and there would be no room for the entry.
    if (n >= ctx.capacity || pos < 0 || pos > n) {
        dio_unpin_page(page);
        return dbe_error(DBE_E_BAD_KEY_FILE, 428, "node %lld holds %d", (long long)page, n);
    }
    // The move includes the trailing pointer. The child at pos stays where it is, to the left of
    // the new entry, and the given child goes to its right; in a leaf that is another -1.
    std::memmove(ent(node, pos + 1), ent(node, pos), size_t((n - pos) * ctx.entry_len + BT_CHILD_BYTES));
    copy_body(ent(node, pos), e);
    set_child(node, pos + 1, child);
    set_count(node, n + 1);
    int32_t st = journal(page, node, BT_COUNT, 2, BT_JRN_INS_COUNT);
    if (st == DBE_OK)
        st = journal(page, node, offset_of(pos), (n + 1 - pos) * ctx.entry_len + BT_CHILD_BYTES,
                     BT_JRN_INS_BYTES);
    // The split is taken as soon as the count reaches C, not at the next insert. With C = 5, the
    // insert that makes four entries five splits the node.
    if (st != DBE_OK || n + 1 < ctx.capacity) return touch_all({page}, st);
    return level == 0 ? btree_split_root(node) : btree_split_node(level, page, node);
}

// Removes entry idx of a pinned node at `level` and rebalances upwards.
int32_t remove_at(int level, int64_t page, uint8_t *node, int n, int idx);

int32_t rebalance(int level, int64_t page, uint8_t *node, int n) {
    // The root may hold any number of entries. Elsewhere a node can stay below half, but not
    // empty: capacity is at least 3, so an empty node merges with a sibling of up to C - 2 entries
    // and borrows from one of C - 1.
    if (level == 0 || n >= ctx.half) return dio_touch(page);
    tree_changed();  // a sibling or the parent may change
    dbe_key_path &p = path();
    const int C = ctx.capacity, Le = ctx.entry_len;
    int pl = level - 1;
    int64_t pp = p.levels[size_t(pl)].page;
    int pidx = p.levels[size_t(pl)].index;
    uint8_t *par;
    int pn;
    if (int32_t st = read_node(pp, true, 436, 437, &par, &pn)) return touch_all({page}, st);
    // The path must name the child the descent took, or the separator and sibling chosen below
    // would be the wrong ones. The page number in the parent is compared to make sure.
    if (pn < 1 || pidx < 0 || pidx > pn || child_at(par, pidx) != page) {
        dio_unpin_page(pp);
        return touch_all({page}, dbe_error(DBE_E_BAD_KEY_FILE, 438, "parent %lld", (long long)pp));
    }
    int sep;
    int64_t lp, rp;
    // The last child has no right neighbour and pairs with its left one; any other child pairs
    // with its right one. In both cases sep is the parent entry between the two pages.
    if (pidx == pn) {
        sep = pn - 1;
        lp = child_at(par, sep);
        rp = page;
    } else {
        sep = pidx;
        lp = page;
        rp = child_at(par, sep + 1);
    }
    int64_t sib = lp == page ? rp : lp;
    uint8_t *sn;
    int sc;
    if (int32_t st = read_node(sib, true, 439, 440, &sn, &sc)) {
        dio_unpin_page(pp);
        return touch_all({page}, st);
    }
    // Both nodes must be leaves or both inner nodes, because their child pointers are about to be
    // mixed.
    if (sc < 1 || (child_at(sn, sc) == -1) != (child_at(node, n) == -1)) {
        dio_unpin_page(pp);
        dio_unpin_page(sib);
        return touch_all({page}, dbe_error(DBE_E_BAD_KEY_FILE, 441, "sibling %lld", (long long)sib));
    }
    uint8_t *left = lp == page ? node : sn, *right = lp == page ? sn : node;
    int l = lp == page ? n : sc, r = lp == page ? sc : n;
    int32_t st = DBE_OK;
    // Root and both children fit into one node, so the tree loses a level and the root stays at
    // page 1. With C = 6 and two entries on each side, the root ends with 5 entries, still below
    // C.
    if (l + r + 1 < C && pl == 0 && pn == 1) {
        // Collapse into the root: left, separator, right.
        std::vector<uint8_t> tmp;
        try {
            tmp.resize(size_t((l + r + 1) * Le + BT_CHILD_BYTES));
        } catch (const std::bad_alloc &) {
            st = dbe_error(DBE_E_NO_MEMORY, 429);
        }
        if (st == DBE_OK) {
            // The new content is put together aside because it includes the root's own entry 0,
            // which it then overwrites. Each copy carries its node's trailing pointer; the left
            // one's becomes the left child of the separator.
            std::memcpy(tmp.data(), left + BT_ENTRIES, size_t(l * Le + BT_CHILD_BYTES));
            copy_body(tmp.data() + l * Le, ent(par, 0));
            std::memcpy(tmp.data() + (l + 1) * Le, right + BT_ENTRIES, size_t(r * Le + BT_CHILD_BYTES));
            std::memcpy(par + BT_ENTRIES, tmp.data(), tmp.size());
            set_count(par, l + r + 1);
            set_count(left, 0);
            set_count(right, 0);
            st = journal(lp, left, BT_COUNT, 2, BT_JRN_COLLAPSE_LEFT);
            if (st == DBE_OK) st = journal(rp, right, BT_COUNT, 2, BT_JRN_COLLAPSE_RIGHT);
            if (st == DBE_OK) st = journal(pp, par, BT_COUNT, whole_len(l + r + 1), BT_JRN_COLLAPSE_ROOT);
        }
        st = touch_all({lp, rp, pp}, st);
        // The two pages are freed only after they were journalled with a count of 0 and touched.
        if (st == DBE_OK) st = dio_free_slot(ctx.file, lp);
        if (st == DBE_OK) st = dio_free_slot(ctx.file, rp);
        return st;
    }
    // The strict comparison counts the separator and keeps the merged node below C, so a merge
    // can't call for a split. The right page has to be the one that stays: remove_at drops the
    // separator together with its left child pointer, which names the left page.
    if (l + r + 1 < C) {
        // Merge into the right node, then drop the separator.
        std::memmove(right + BT_ENTRIES + (l + 1) * Le, right + BT_ENTRIES, size_t(r * Le + BT_CHILD_BYTES));
        std::memcpy(right + BT_ENTRIES, left + BT_ENTRIES, size_t(l * Le + BT_CHILD_BYTES));
        copy_body(ent(right, l), ent(par, sep));
        set_count(right, l + r + 1);
        set_count(left, 0);
        st = journal(lp, left, BT_COUNT, 2, BT_JRN_MERGE_LEFT);
        if (st == DBE_OK) st = journal(rp, right, BT_COUNT, whole_len(l + r + 1), BT_JRN_MERGE_RIGHT);
        st = touch_all({lp, rp}, st);
        if (st == DBE_OK) st = dio_free_slot(ctx.file, lp);
        if (st != DBE_OK) return touch_all({pp}, st);
        // The parent loses an entry and may fall below half in turn, so this can go on up to the
        // root. The parent's pin passes to remove_at.
        return remove_at(pl, pp, par, pn, sep);
    }
    // One entry moves, and only when that doesn't leave the giver with fewer than the taker. With
    // C = 6 and l = 2, r = 4, a merge would make 7, so both sides end with 3. The separator comes
    // down and the right node's first entry replaces it, which keeps the order.
    if (l + 1 < r) {
        // Borrow from the right.
        copy_body(ent(left, l), ent(par, sep));
        // The subtree before the right node's first entry sorts after the old separator, so it
        // becomes the left node's trailing child.
        set_child(left, l + 1, child_at(right, 0));
        set_count(left, l + 1);
        copy_body(ent(par, sep), ent(right, 0));
        std::memmove(right + BT_ENTRIES, ent(right, 1), size_t((r - 1) * Le + BT_CHILD_BYTES));
        set_count(right, r - 1);
        st = journal(lp, left, BT_COUNT, 2, BT_JRN_BORROW_R_LEFT);
        if (st == DBE_OK) st = journal(lp, left, offset_of(l), Le + BT_CHILD_BYTES, BT_JRN_BORROW_R_ENTRY);
        if (st == DBE_OK) st = journal(rp, right, BT_COUNT, whole_len(r - 1), BT_JRN_BORROW_R_RIGHT);
        if (st == DBE_OK)
            st = journal(pp, par, offset_of(sep) + BT_CHILD_BYTES, Le - BT_CHILD_BYTES, BT_JRN_BORROW_R_SEP);
        return touch_all({lp, rp, pp}, st);
    }
    if (r + 1 < l) {
        // Borrow from the left.
        std::memmove(ent(right, 1), ent(right, 0), size_t(r * Le + BT_CHILD_BYTES));
        // The left node's trailing subtree sorts between its last entry and the old separator, so
        // it goes in front of the entry that comes down. This has to be read before the left count
        // is lowered.
        set_child(right, 0, child_at(left, l));
        copy_body(ent(right, 0), ent(par, sep));
        set_count(right, r + 1);
        copy_body(ent(par, sep), ent(left, l - 1));
        set_count(left, l - 1);
        st = journal(lp, left, BT_COUNT, 2, BT_JRN_BORROW_L_LEFT);
        if (st == DBE_OK) st = journal(rp, right, BT_COUNT, whole_len(r + 1), BT_JRN_BORROW_L_RIGHT);
        if (st == DBE_OK)
            st = journal(pp, par, offset_of(sep) + BT_CHILD_BYTES, Le - BT_CHILD_BYTES, BT_JRN_BORROW_L_SEP);
        return touch_all({lp, rp, pp}, st);
    }
    // Too many entries to merge and too even to borrow: with C = 6, nodes of 2 and 3 would merge
    // to 6, and moving one would only swap the counts. The node stays below half, and only it is
    // marked as changed.
    dio_unpin_page(sib);
    dio_unpin_page(pp);
    return dio_touch(page);
}

int32_t remove_at(int level, int64_t page, uint8_t *node, int n, int idx) {
    // The move drops the entry with its left child pointer; the pointer to its right takes that
    // place. In a leaf both are -1. With idx the last entry, just the trailing pointer moves.
    std::memmove(ent(node, idx), ent(node, idx + 1), size_t((n - idx - 1) * ctx.entry_len + BT_CHILD_BYTES));
    set_count(node, n - 1);
    int32_t st = journal(page, node, BT_COUNT, 2, BT_JRN_REM_COUNT);
    if (st == DBE_OK)
        st = journal(page, node, offset_of(idx), (n - 1 - idx) * ctx.entry_len + BT_CHILD_BYTES,
                     BT_JRN_REM_BYTES);
    if (st != DBE_OK) return touch_all({page}, st);
    return rebalance(level, page, node, n - 1);
}

// Removes the entry at the path's position.
int32_t btree_remove_entry() {
    dbe_key_path &p = path();
    int level = p.top;
    int64_t page = p.levels[size_t(level)].page;
    int idx = p.levels[size_t(level)].index;
    uint8_t *node;
    int n;
    if (int32_t st = read_node(page, true, 430, 431, &node, &n)) return st;
    if (n < 1 || idx < 0 || idx >= n) {
        dio_unpin_page(page);
        return dbe_error(DBE_E_BAD_KEY_FILE, 431, "node %lld holds %d", (long long)page, n);
    }
    int64_t right = child_at(node, idx + 1);
    if (right != -1) {
        // An internal entry: its successor, the first entry of the leftmost
        // leaf of the right subtree, takes its place and is removed instead.
        tree_changed();
        // The descent goes to the right of the entry, and rebalance expects the index of the child
        // taken, so the path is moved on by one. The levels down to the leaf are filled in with
        // index 0.
        p.levels[size_t(level)].index = int16_t(idx + 1);
        int64_t c = right;
        int d = level;
        uint8_t *leaf = nullptr;
        int ln = 0;
        for (;;) {
            if (++d >= p.size) {
                dio_unpin_page(page);
                return dbe_error(DBE_E_BAD_KEY_FILE, 411);
            }
            if (int32_t st = read_node(c, false, 432, 433, &leaf, &ln)) return touch_all({page}, st);
            if (ln < 1) return touch_all({page}, dbe_error(DBE_E_BAD_KEY_FILE, 433));
            p.levels[size_t(d)] = {c, 0};
            int64_t nc = child_at(leaf, 0);
            if (nc == -1) break;
            if (nc <= 0) return touch_all({page}, dbe_error(DBE_E_BAD_KEY_FILE, 434));
            c = nc;
        }
        // Only the body is replaced: the entry's left subtree keeps its place. The successor sorts
        // directly after the old entry, so the order holds.
        copy_body(ent(node, idx), ent(leaf, 0));
        int32_t st = journal(page, node, offset_of(idx) + BT_CHILD_BYTES, ctx.entry_len - BT_CHILD_BYTES,
                             BT_JRN_SUCCESSOR);
        st = touch_all({page}, st);
        if (st != DBE_OK) return st;
        level = d;
        page = c;
        idx = 0;
        // The leaf was read without a pin on the way down, so it is fetched again, pinned, before
        // the inner entry's copy is taken out of it.
        if ((st = read_node(page, true, 434, 435, &node, &n))) return st;
    }
    p.top = int16_t(level);
    return remove_at(level, page, node, n, idx);
}

int prefix_field(int16_t prefix) {
    // Key number less prefix is the database's first key number. From key number 12 with prefix 2,
    // a neighbour of prefix 3 is key number 13. It counts only if that key lives in the same file.
    int kn = ctx.key_number - ctx.prefix + prefix;
    const dbe_task &t = cur();
    if (kn < 0 || kn >= int(t.key_paths.size()) || t.key_paths[size_t(kn)].file != ctx.file) return -1;
    return t.key_paths[size_t(kn)].field;
}

int16_t levels_for(int capacity) {
    // 1 + the smallest k with C^k >= the slot-number range.
    __int128 span = 1, limit = __int128(1) << L::file_shift;
    // If the range were 2^24 and the capacity 50, then 50^4 = 6250000 is too small and 50^5 is
    // enough, so k is 5 and the path gets 6 levels. The loop needs a capacity above 1;
    // btree_alloc_paths has refused anything below 3 by then.
    int16_t k = 0;
    while (span < limit) {
        span *= capacity;
        ++k;
    }
    return int16_t(k + 1);
}

int db_of_field(int fi) {
    const dbe_task &t = cur();
    for (size_t d = 0; d < t.dbs.size(); ++d) {
        const dbe_db_entry &e = t.dbs[d];
        if (fi >= e.first[DBT_FIELD] && fi < e.first[DBT_FIELD] + e.count[DBT_FIELD]) return int(d);
    }
    return -1;
}

}  // namespace

int32_t btree_alloc_paths() {
    dbe_task &t = cur();
    try {
        size_t scratch = t.key_scratch.size();
        for (int db = t.first_new_db; db < t.db_count; ++db) {
            const dbe_db_entry &e = t.dbs[size_t(db)];
            int keys = 0;
            for (int i = 0; i < e.count[DBT_FIELD]; ++i)
                keys += t.fields[size_t(e.first[DBT_FIELD] + i)].key_kind != 'n';
            // Key numbers are indexes into key_paths, so a new database's first number must be the
            // current length.
            if (e.first_key_field != int(t.key_paths.size()))
                return dbe_error(DBE_E_BAD_DICT, 408, "key numbers of %s", e.name.c_str());
            t.key_paths.resize(t.key_paths.size() + size_t(keys));
            for (int i = 0; i < e.count[DBT_FIELD]; ++i) {
                int fi = e.first[DBT_FIELD] + i;
                const dbe_field_row &f = t.fields[size_t(fi)];
                if (f.key_kind == 'n') continue;
                int kn = f.key_number;
                bool kf_ok = f.key_file >= e.first[DBT_FILE] &&
                             f.key_file < e.first[DBT_FILE] + e.count[DBT_FILE];
                const dbe_file_row *row = kf_ok ? &t.files[size_t(f.key_file)] : nullptr;
                // The node must fit its page, with room for one entry over C.
                if (kn < e.first_key_field || kn >= e.first_key_field + keys ||
                    t.key_paths[size_t(kn)].field >= 0 || !row || row->type != 'k' ||
                    row->slots < 3 || f.length < 1 || f.length > BT_MAX_KEY ||
                    row->slot_size < f.length + BT_ENTRY_EXTRA ||
                    BT_ENTRIES + int64_t(row->slots) * row->slot_size + BT_CHILD_BYTES > row->page_size)
                    return dbe_error(DBE_E_BAD_DICT, 408, "key field %d", fi);
                // The path's arrays get their full size here, so that a search copies entries into
                // them without allocating. The saved and hint buffers hold a whole entry, not just
                // the value.
                dbe_key_path &p = t.key_paths[size_t(kn)];
                p.size = levels_for(row->slots);
                p.levels.assign(size_t(p.size), dbe_key_level{});
                p.saved.assign(size_t(row->slot_size), 0);
                p.hint_epoch = 0;
                p.hint_levels.assign(size_t(p.size), dbe_key_level{});
                p.hint_lo.assign(size_t(row->slot_size), 0);
                p.hint_hi.assign(size_t(row->slot_size), 0);
                p.top = 0;
                p.state = 0;
                p.field = int16_t(fi);
                p.file = f.key_file;
                scratch = std::max(scratch, size_t(row->slot_size));
            }
            t.key_field_count += keys;
        }
        // One scratch entry serves all paths of the task, so it is sized for the longest entry of
        // any of them.
        t.key_scratch.resize(scratch);
        if (t.key_file_epochs.size() < t.files.size()) t.key_file_epochs.resize(t.files.size(), 1);
    } catch (const std::bad_alloc &) {
        return dbe_error(DBE_E_NO_MEMORY, 409);
    }
    return DBE_OK;
}

void btree_free_paths(int db) {
    dbe_task &t = cur();
    // The files behind the closed database get new numbers, and a hint's file epoch is looked up
    // by number. Ending every hint of the task avoids comparing against another file's epoch. The
    // context goes too, as it holds such numbers.
    ++t.key_epoch;
    ctx = btree_key_ctx{};
    if (db < 0) {
        t.key_paths.clear();
        t.positioned_paths.clear();
        t.key_field_count = 0;
        return;
    }
    if (db >= int(t.dbs.size())) return;
    const dbe_db_entry &e = t.dbs[size_t(db)];
    // The ranges come from the database's entry, so it must still be in dbs with its counts when
    // this runs.
    int lo = e.first[DBT_FIELD], hi = lo + e.count[DBT_FIELD];
    auto gone = [&](const dbe_key_path &p) { return p.field >= lo && p.field < hi; };
    int removed = int(std::count_if(t.key_paths.begin(), t.key_paths.end(), gone));
    t.key_paths.erase(std::remove_if(t.key_paths.begin(), t.key_paths.end(), gone), t.key_paths.end());
    for (dbe_key_path &p : t.key_paths)
        if (p.field >= hi) {
            // Fields and files of later databases move down by the counts of the one removed: with
            // 10 fields gone, field 25 becomes 15.
            p.field = int16_t(p.field - e.count[DBT_FIELD]);
            p.file = int16_t(p.file - e.count[DBT_FILE]);
        }
    t.key_field_count -= removed;
    relist_paths(t);
}

int32_t btree_check_key_field(int fi) {
    dbe_task &t = cur();
    const dbe_field_row &f = t.fields[size_t(fi)];
    if (f.key_kind == 'n') return dbe_error(DBE_E_NOT_KEY, 410);
    int kn = f.key_number, db = db_of_field(fi);
    // The path must point back at the field; key numbers and paths that have drifted apart would
    // otherwise move another key's position.
    if (db < 0 || kn < 0 || kn >= int(t.key_paths.size()) || t.key_paths[size_t(kn)].field != fi)
        return dbe_error(DBE_E_SYSTEM, 410, "no key path for field %d", fi);
    const dbe_file_row &row = t.files[size_t(f.key_file)];
    ctx.field = fi;
    ctx.key_number = kn;
    // The prefix is the key's number within its database, so it doesn't depend on which other
    // databases are open.
    ctx.prefix = int16_t(kn - t.dbs[size_t(db)].first_key_field);
    ctx.key_len = f.length;
    ctx.unique = f.key_kind == 'u';
    ctx.file = f.key_file;
    ctx.capacity = row.slots;
    ctx.entry_len = row.slot_size;
    ctx.half = row.slots / 2;
    ctx.path = kn;
    // A compound key writes its component list into the context, so this has to be redone whenever
    // another field is selected.
    ctx.cmp = f.type == 'k' ? compound_kind(f, fi) : compare_kind(f);
    dio_set_current_file(ctx.file);
    return DBE_OK;
}

int32_t btree_find(const uint8_t *value, db_address *addr) { return find(value, addr, false); }

int32_t btree_descend(int mode, db_address *addr) {
    dbe_key_path &p = path();
    // With state 0 the next step begins at the first entry, or at the last when it goes backwards.
    if (mode == BT_RESET) {
        p.state = 0;
        return DBE_OK;
    }
    uint8_t *scratch = cur().key_scratch.data();
    int top = 0, remembered = -1;
    int64_t page = 1;
    for (;;) {
        if (top >= p.size) return dbe_error(DBE_E_BAD_KEY_FILE, 411);
        uint8_t *node = nullptr;
        int n = 0;
        if (int32_t st = read_node(page, false, 424, 425, &node, &n)) return st;
        p.levels[size_t(top)].page = page;
        if (n == 0) break;
        int i;
        int64_t child;
        if (mode == BT_FIRST) {
            // Only prefixes are compared. For BT_FIRST the left child of the first entry not below
            // the prefix may hold an earlier one, so the descent goes on there and a hit found
            // deeper replaces the remembered one.
            for (i = 0; i < n && prefix_of(ent(node, i)) < ctx.prefix;) ++i;
            child = child_at(node, i);
        } else {
            for (i = n - 1; i >= 0 && prefix_of(ent(node, i)) > ctx.prefix;) --i;
            child = child_at(node, i + 1);
        }
        p.levels[size_t(top)].index = int16_t(i);
        if (i >= 0 && i < n && prefix_of(ent(node, i)) == ctx.prefix) {
            remembered = top;
            std::memcpy(scratch, ent(node, i), size_t(ctx.entry_len));
        }
        if (child == -1) break;
        if (child <= 0) return dbe_error(DBE_E_BAD_KEY_FILE, 424);
        page = child;
        ++top;
    }
    if (remembered < 0) {
        p.top = 0;
        p.state = -1;
        return DBE_NOT_FOUND;
    }
    p.top = int16_t(remembered);
    save_scratch(p);
    // The levels are not fit to climb from: for BT_LAST they hold the entry passed, not the child
    // taken. State 3 makes the next step search for the saved entry and build a proper path.
    p.state = 3;
    *addr = p.saved_addr;
    return DBE_OK;
}

int32_t btree_step(int dir, db_address *addr) {
    dbe_key_path &p = path();
    bool next = dir == BT_NEXT;
    // A walk that ran off either end has state -1, so the following call starts over from an end
    // of the key: forwards from the first entry, backwards from the last.
    if (p.state == 0 || p.state == -1) return btree_descend(next ? BT_FIRST : BT_LAST, addr);
    if (p.state == 3) {
        db_address a = p.saved_addr;
        // If the saved entry is gone, the search ends in the gap where it stood, and the step goes
        // on from there without skipping a neighbour.
        int32_t st = find(p.saved.data(), &a, p.saved_gap);
        if (st < 0) return st;
        if (p.state == -1) return DBE_NOT_FOUND;
    }
    uint8_t *scratch = cur().key_scratch.data();
    int top = p.top;
    int idx = p.levels[size_t(top)].index;
    // In a gap the entry at idx already is the next one, so only a position on an entry moves
    // forward. Backwards, idx - 1 is right in both states.
    if (p.state == 1 && next) ++idx;
    uint8_t *node;
    int n;
    if (int32_t st = read_node(p.levels[size_t(top)].page, false, 416, 417, &node, &n)) return st;
    if (child_at(node, n) == -1) {
        if (!next) --idx;
        while (next ? idx >= n : idx < 0) {
            if (top == 0) {
                p.state = -1;
                return DBE_NOT_FOUND;
            }
            --top;
            if (int32_t st = read_node(p.levels[size_t(top)].page, false, 418, 419, &node, &n)) return st;
            // The index of an upper level is that of the child the path came from. The entry with
            // the same index follows that subtree, and the one before it precedes it.
            idx = p.levels[size_t(top)].index;
            if (!next) --idx;
        }
        p.levels[size_t(top)].index = int16_t(idx);
    } else {
        if (idx < 0 || idx > n) return dbe_error(DBE_E_BAD_KEY_FILE, 420);
        p.levels[size_t(top)].index = int16_t(idx);
        int64_t c = child_at(node, idx);
        for (;;) {
            if (c <= 0) return dbe_error(DBE_E_BAD_KEY_FILE, 421);
            if (++top >= p.size) return dbe_error(DBE_E_BAD_KEY_FILE, 411);
            if (int32_t st = read_node(c, false, 422, 423, &node, &n)) return st;
            if (n < 1) return dbe_error(DBE_E_BAD_KEY_FILE, 423);
            // From an inner entry the neighbour is at the edge of a subtree: first in the leftmost
            // leaf going forward, last in the rightmost leaf going back. Until the leaf is reached
            // the indexes name children, so n is valid here and the leaf's own index is corrected
            // to n - 1 below.
            p.levels[size_t(top)] = {c, int16_t(next ? 0 : n)};
            c = child_at(node, next ? 0 : n);
            if (c == -1) break;
        }
        if (!next) p.levels[size_t(top)].index = int16_t(n - 1);
        idx = p.levels[size_t(top)].index;
    }
    p.top = int16_t(top);
    std::memcpy(scratch, ent(node, idx), size_t(ctx.entry_len));
    // The neighbouring entry may belong to another key field in the same tree, and that is the end
    // of this key.
    if (prefix_of(scratch) != ctx.prefix) {
        p.state = -1;
        return DBE_NOT_FOUND;
    }
    save_scratch(p);
    set_positioned(p, 1);
    *addr = p.saved_addr;
    // A walk reads the record of the following entry next: when that entry
    // stands in this leaf, its slot starts coming into the processor's cache.
    int ahead = next ? idx + 1 : idx - 1;
    if (ahead >= 0 && ahead < n && child_at(node, ahead) == -1)
        dio_prefetch_record(addr_of(ent(node, ahead), ctx.key_len));
    return DBE_OK;
}

void btree_invalidate_paths(int file) {
    dbe_task &t = cur();
    // A file number equal to the number of files stands for every file.
    bool all = file == dbe_file_count();
    size_t kept = 0;
    for (int32_t kn : t.positioned_paths) {
        dbe_key_path &p = t.key_paths[size_t(kn)];
        if (p.state == 1 || p.state == 2) {
            if (!all && p.file != file) {
                // The kept entries are packed to the front of the same list; kept can't pass the
                // entry being read, so nothing unread is overwritten.
                t.positioned_paths[kept++] = kn;
                continue;
            }
            p.state = 3;
        }
        p.listed = false;
    }
    t.positioned_paths.resize(kept);
}

int32_t btree_insert_key(int field, const uint8_t *value, db_address addr) {
    if (int32_t st = btree_check_key_field(field)) return st;
    db_address a = addr;
    // The address is part of the comparison, so an equal value under another address is not
    // noticed here. For a unique key the caller has to look for the value beforehand, as
    // d_store_optional_key does. The value must not lie in key_scratch, which the search and the
    // memset overwrite.
    int32_t st = find(value, &a, false);
    if (st == DBE_OK) return dbe_error(DBE_E_SYSTEM, 426, "key entry exists");
    if (st != DBE_NOT_FOUND) return st;
    dbe_key_path &p = path();
    uint8_t *e = cur().key_scratch.data();
    std::memset(e, 0, size_t(ctx.entry_len));
    le_put16(e + BT_PREFIX, uint16_t(ctx.prefix));
    std::memcpy(e + BT_VALUE, value, size_t(ctx.key_len));
    lay_put_addr<L>(e + BT_VALUE + ctx.key_len, addr);
    // A search with an address that finds nothing ends in a leaf, or in the empty root, so top is
    // the level where the entry belongs and -1 its child.
    if ((st = btree_insert_entry(p.top, e, -1))) return st;
    save_value(p, value, addr, false);
    // The path is given a position and then turned stale with all others in the file, since splits
    // may have moved the entry. It keeps the saved value, so a walk goes on from the new key.
    set_positioned(p, 1);
    btree_invalidate_paths(ctx.file);
    return DBE_OK;
}

int32_t btree_delete_key(int field, const uint8_t *value, db_address addr) {
    if (int32_t st = btree_check_key_field(field)) return st;
    db_address a = addr;
    int32_t st = find(value, &a, false);
    if (st != DBE_OK) return st;
    if ((st = btree_remove_entry())) return st;
    dbe_key_path &p = path();
    // The deleted entry remains the saved position. The next step searches for it, lands in the
    // gap it left and returns its neighbour, so entries can be deleted in the middle of a walk.
    save_value(p, value, addr, false);
    set_positioned(p, 1);
    btree_invalidate_paths(ctx.file);
    return DBE_OK;
}

namespace {

int32_t key_entry(int32_t number, dbe_task **task, int dbn, int *fi) {
    if (int32_t st = dbe_select(dbn, task)) return st;
    if (int32_t st = btree_field_index(number, fi)) return st;
    return btree_check_key_field(*fi);
}

int32_t set_status(int32_t st) {
    // Only statuses of 0 and above are stored here; a negative one is passed on and db_status is
    // left as it is.
    if (st >= 0) db_status = st;
    return st;
}

int32_t walk(int32_t number, dbe_task **task, int dbn, int mode, int dir) {
    int fi;
    if (int32_t st = key_entry(number, task, dbn, &fi)) return st;
    db_address a = 0;
    // A nonzero mode goes to an end of the key and 0 steps from the position held. The current
    // record changes only when an entry was found.
    int32_t st = mode ? btree_descend(mode, &a) : btree_step(dir, &a);
    if (st == DBE_OK) {
        cur().current_record = a;
        dio_prefetch_record(a);
    }
    return set_status(st);
}

}  // namespace

int32_t d_lookup_key(int32_t number, const void *value, dbe_task **task, int dbn) {
    int fi;
    if (int32_t st = key_entry(number, task, dbn, &fi)) return st;
    // No value means that the position is dropped, and the next walk starts from an end of the
    // key.
    if (!value) {
        db_address a = 0;
        return set_status(btree_descend(BT_RESET, &a));
    }
    uint8_t buf[BT_MAX_KEY];
    btree_make_search_key(fi, static_cast<const uint8_t *>(value), buf);
    // Address 0 asks for the first entry of the value, so with duplicates a walk forward from here
    // passes through all of them.
    db_address a = 0;
    int32_t st = btree_find(buf, &a);
    if (st == DBE_OK) {
        cur().current_record = a;
        dio_prefetch_record(a);
    }
    return set_status(st);
}

int32_t d_lookup_key_in_owner(int32_t number, const void *value, int32_t set, dbe_task **task, int dbn) {
    int fi;
    if (int32_t st = key_entry(number, task, dbn, &fi)) return st;
    int s;
    if (int32_t st = dbe_check_set(set, &s, nullptr)) return st;
    dbe_task &t = cur();
    if (!value) return dbe_error(-10, 480);
    const db_address owner = t.cur_owner[size_t(s)];
    if (!owner) return dbe_error(-8, 481);
    if (setp_member_row(s, t.fields[size_t(fi)].record) < 0) return dbe_error(-19, 482);
    uint8_t buf[BT_MAX_KEY];
    btree_make_search_key(fi, static_cast<const uint8_t *>(value), buf);
    db_address a = 0;
    int32_t st = btree_find(buf, &a);
    const bool some = st == DBE_OK;
    // The value's entries in address order, each record's member block read
    // with the lock check, until one of them names the owner.
    while (st == DBE_OK) {
        uint8_t *slot;
        if ((st = rec_read_slot(a, &slot, false, true))) return st;
        dbe_member_block mb;
        if ((st = rec_member_pointers(s, slot, &mb))) return st;
        if (mb.owner == owner) {
            t.current_record = a;
            t.cur_member[size_t(s)] = a;
            dio_prefetch_record(a);
            return set_status(DBE_OK);
        }
        // A unique value has one entry, and a step would only reach another value.
        if (ctx.unique) break;
        // btree_step stops at the end of the key field but not at the end of a value, so the entry
        // just loaded into the scratch is compared with the one looked up.
        if ((st = btree_step(BT_NEXT, &a)) == DBE_OK &&
            compare_value(t.key_scratch.data() + BT_VALUE, buf) != 0)
            st = DBE_NOT_FOUND;
    }
    if (st < 0) return st;
    // Not among the owner's members: the key position lies before the
    // value's entries, as after a lookup of a value that is absent.
    if (some) {
        db_address z = 0;
        // The walk left the path on or after the value's entries. The gap search with address 0
        // puts it before them, so the next step forward gives the first one.
        if ((st = find(buf, &z, true)) < 0) return st;
    }
    return set_status(DBE_NOT_FOUND);
}

int32_t d_first_key(int32_t number, dbe_task **task, int dbn) {
    return walk(number, task, dbn, BT_FIRST, 0);
}
int32_t d_last_key(int32_t number, dbe_task **task, int dbn) {
    return walk(number, task, dbn, BT_LAST, 0);
}
int32_t d_next_key(int32_t number, dbe_task **task, int dbn) {
    return walk(number, task, dbn, 0, BT_NEXT);
}
int32_t d_prev_key(int32_t number, dbe_task **task, int dbn) {
    return walk(number, task, dbn, 0, BT_PREV);
}

int32_t d_read_key(void *buf, dbe_task **task) {
    if (int32_t st = dbe_select(DBE_DB_NONE, task)) return st;
    const dbe_task &t = cur();
    // The context may come from an earlier call, so the path must still exist and belong to its
    // field before its state is believed.
    if (ctx.path < 0 || ctx.path >= int(t.key_paths.size()) ||
        t.key_paths[size_t(ctx.path)].field != ctx.field)
        return set_status(DBE_NO_CURRENT_KEY);
    int state = t.key_paths[size_t(ctx.path)].state;
    if (state != 1 && state != 2 && state != 3) return set_status(DBE_NO_CURRENT_KEY);
    const uint8_t *e = t.key_scratch.data();
    // After a lookup that missed, the scratch holds a neighbour that may belong to another key
    // field of the tree. The entry's own prefix therefore says which field's form the value is
    // converted to.
    int fi = prefix_field(prefix_of(e));
    if (fi < 0) return set_status(DBE_NO_CURRENT_KEY);
    btree_caller_form(fi, e + BT_VALUE, static_cast<uint8_t *>(buf));
    return set_status(DBE_OK);
}

namespace {

// A slot's value of key field fi in stored form.
const uint8_t *slot_key(int fi, const uint8_t *slot, uint8_t *buf) {
    const dbe_field_row &f = cur().fields[size_t(fi)];
    // For a plain field the result points into the slot itself and lasts only as long as the slot
    // does; only a compound key is put together in buf.
    if (f.type != 'k') return slot + f.offset;
    btree_build_key_at(fi, slot, 0, buf, true);
    return buf;
}

// The common checks of the optional-key calls: the field, the current
// record (read, pinned when asked) owning it, and the field being an
// optional key.  On success the slot stays pinned when pin was asked.
int32_t optional_key_entry(int32_t number, dbe_task **task, int dbn, bool pin, int owner_site,
                           int opt_site, int *fi, db_address *addr, uint8_t **slot) {
    if (int32_t st = dbe_select(dbn, task)) return st;
    if (int32_t st = btree_field_index(number, fi)) return st;
    *addr = cur().current_record;
    if (!*addr) return dbe_error(-7, 405);
    if (int32_t st = rec_read_slot(*addr, slot, pin, true)) return st;
    const dbe_field_row &f = cur().fields[size_t(*fi)];
    int32_t st = DBE_OK;
    // The field must belong to the record's own type, and a nonzero value in the six flag bits
    // from bit 10 up is what marks an optional key.
    if (rec_slot_type(*slot) != f.record) st = dbe_error(-38, owner_site);
    else if (f.key_kind == 'n' || !((uint16_t(f.flags) >> 10) & 0x3F)) st = dbe_error(-37, opt_site);
    if (st != DBE_OK && pin) dio_unpin_record(*addr);
    return st;
}

}  // namespace

int32_t d_current_to_keys(dbe_task **task, int dbn) {
    if (int32_t st = dbe_select(dbn, task)) return st;
    dbe_task &t = cur();
    db_address a = t.current_record;
    if (!a) return dbe_error(-7, 443);
    uint8_t *slot;
    if (int32_t st = rec_read_slot(a, &slot, false, false)) return st;
    if (le_get_i16(slot + DBE_SLOT_ID) < 0) return dbe_error(DBE_E_BAD_ADDRESS, 444);
    int ri = rec_slot_type(slot);
    if (ri < 0) return dbe_error(-3, 445);
    uint8_t buf[BT_MAX_KEY];
    // Every key of the record's type gets the record as its saved position in state 3, so no tree
    // is searched now. After a lookup by one key, a step along another goes on from the same
    // record. Optional keys that the record hasn't stored keep their old position.
    for (dbe_key_path &p : t.key_paths) {
        if (p.field < 0 || t.fields[size_t(p.field)].record != ri) continue;
        if (!rec_key_stored(p.field, slot)) continue;
        const dbe_field_row &f = t.fields[size_t(p.field)];
        std::memcpy(p.saved.data(), slot_key(p.field, slot, buf), size_t(f.length));
        p.saved_addr = a;
        p.saved_gap = false;
        p.state = 3;
    }
    return set_status(DBE_OK);
}

int32_t d_store_optional_key(int32_t number, dbe_task **task, int dbn) {
    int fi;
    db_address a;
    uint8_t *slot;
    if (int32_t st = optional_key_entry(number, task, dbn, true, 406, 407, &fi, &a, &slot)) return st;
    dbe_task &t = cur();
    int32_t st = rec_optional_key_stored(fi, slot);
    // DBE_DUPLICATE says here that the record already has this key stored, so the call succeeds
    // and changes nothing.
    if (st == DBE_DUPLICATE) {
        dio_unpin_record(a);
        return set_status(DBE_OK);
    }
    uint8_t buf[BT_MAX_KEY];
    const uint8_t *v = slot_key(fi, slot, buf);
    // btree_insert_key would accept the same value under another address, so a unique key is
    // looked up by value alone first, and a hit becomes DBE_DUPLICATE.
    if (st == DBE_OK && t.fields[size_t(fi)].key_kind == 'u') {
        if ((st = btree_check_key_field(fi)) == DBE_OK) {
            db_address probe = 0, saved = t.current_record;
            st = btree_find(v, &probe);
            t.current_record = saved;
            st = st == DBE_OK ? DBE_DUPLICATE : st == DBE_NOT_FOUND ? DBE_OK : st;
        }
    }
    if (st == DBE_OK) st = btree_insert_key(fi, v, a);
    // The bit in the record follows the entry in the tree, so a failed insert leaves the record
    // saying that the key is not stored. The value may point into the slot, which is why the pin
    // lasts until here.
    if (st == DBE_OK) st = rec_set_optional_key_bit(fi, slot, a);
    if (st != DBE_OK) {
        dio_unpin_record(a);
        return set_status(st);
    }
    return set_status(dio_write_record(a, nullptr, true));
}

int32_t d_delete_optional_key(int32_t number, dbe_task **task, int dbn) {
    int fi;
    db_address a;
    uint8_t *slot;
    if (int32_t st = optional_key_entry(number, task, dbn, true, 448, 449, &fi, &a, &slot)) return st;
    int32_t st = rec_optional_key_stored(fi, slot);
    // The two statuses swap meaning for a delete: DBE_OK from the check says the key isn't stored,
    // which is DBE_NOT_FOUND to the caller, while DBE_DUPLICATE is the case with something to
    // remove.
    if (st == DBE_OK) st = DBE_NOT_FOUND;
    if (st == DBE_DUPLICATE) {
        uint8_t buf[BT_MAX_KEY];
        st = btree_delete_key(fi, slot_key(fi, slot, buf), a);
        if (st == DBE_OK) st = rec_clear_optional_key_bit(fi, slot, a);
        if (st == DBE_OK) return set_status(dio_write_record(a, nullptr, true));
    }
    dio_unpin_record(a);
    return set_status(st);
}

int32_t d_test_optional_key(int32_t number, dbe_task **task, int dbn) {
    int fi;
    db_address a;
    uint8_t *slot;
    if (int32_t st = optional_key_entry(number, task, dbn, false, 446, 447, &fi, &a, &slot)) return st;
    int32_t st = rec_optional_key_stored(fi, slot);
    // Stored gives DBE_OK, not stored gives DBE_NOT_FOUND, and any other status passes through
    // unchanged.
    return set_status(st == DBE_DUPLICATE ? DBE_OK : st == DBE_OK ? DBE_NOT_FOUND : st);
}

namespace {
int32_t service_lookup(int field, const uint8_t *value) {
    if (int32_t st = btree_check_key_field(field)) return st;
    uint8_t buf[BT_MAX_KEY];
    btree_make_search_key(field, value, buf);
    db_address a = 0;
    int32_t st = btree_find(buf, &a);
    if (st == DBE_OK) cur().current_record = a;
    return set_status(st);
}
}  // namespace

void btree_install() {
    // The functions are assigned by position, so their order must match the members of dbe_keys.
    dbe_keys = {service_lookup, btree_insert_key, btree_delete_key, btree_build_key_at,
                btree_alloc_paths, btree_free_paths};
}

void btree_reset_for_tests() { ctx = btree_key_ctx{}; }
