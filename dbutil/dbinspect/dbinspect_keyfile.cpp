// dbinspect's key-file checks: the delete chain, then the B-tree nodes,
// walked from the root (-k: child pointers, depth, leaf level, order,
// duplicates, two parents, stranded nodes) or read in number order; every
// entry's prefix, and with -kd the record it points to.
#include <algorithm>
#include <cstring>
#include <new>

#include "dbutil/dbinspect/dbinspect_state.h"
#include "lib/db/engine/dbe_cache.h"
#include "lib/db/engine/dbe_country.h"
#include "lib/db/engine/dbe_key.h"
#include "lib/db/engine/dbe_status.h"
#include "lib/db/engine/dbe_task.h"

namespace {

// Nonzero result that unwinds the whole tree walk. On the way up, each parent reports error 40 for
// the entry it had descended through, which prints the path to the root.
constexpr int32_t TRACEBACK = -910;
constexpr int A = dbi_lay::addr_bytes;

// Whether a node's entries have children, as set by its first entry. CS_REPORTED limits error 37
// to one per node.
enum child_state { CS_UNSET, CS_NULL, CS_NONNULL, CS_REPORTED };

struct node_ctx {
    child_state cs = CS_UNSET;
};

int slots_per_node() { return dbe_cur().files[size_t(g_dbi.cur_file)].slots; }
int entry_size() { return dbe_cur().files[size_t(g_dbi.cur_file)].slot_size; }

// Declared ahead because the walk is recursive: descend visits a node, whose entries descend into
// their children.
int32_t dbinspect_descend(int64_t node, int level);

// The cache's page of a node, or the report of its failed read.
int32_t read_node(int64_t node, uint8_t **p) {
    // The page belongs to the cache; callers that read anything else while using it copy it first.
    int32_t st = dio_get(node, p, false);
    if (st == 0) return 0;
    dbi_arg a;
    a.n1 = node;
    return dbinspect_read_failed(node, 54, a, st);
}

// Checks one entry by itself and fills in its field, length and record, on which the order check
// relies. An unusable key gets prefix -1, which makes that check pass over it.
int32_t dbinspect_check_key_entry(dbi_key_entry &e, node_ctx &ctx) {
    const dbe_task &t = dbe_cur();
    bool no_child = e.child == -1;
    // leaf_level is 0 until the first leaf entry sets it, and -1 once a mismatch is reported. With
    // the first leaf at level 3, one at level 4 gives error 38, and no more follow in this file.
    // In number order every level is 0, so the test stays idle.
    if (g_dbi.leaf_level == 0 && no_child) g_dbi.leaf_level = e.level;
    else if (g_dbi.leaf_level > 0 && no_child && e.level != g_dbi.leaf_level) {
        dbinspect_report(e.node, 38, dbi_arg{});
        g_dbi.leaf_level = -1;
    }
    // Either all entries of a node have a child or none has; slot 0 decides and the others are
    // compared with it.
    if (e.slot_index == 0) ctx.cs = no_child ? CS_NULL : CS_NONNULL;
    else if (ctx.cs != CS_REPORTED && (ctx.cs == CS_NULL) != no_child) {
        dbinspect_report(e.node, 37, dbi_arg{});
        ctx.cs = CS_REPORTED;
    }
    // The entry after the last key carries a child pointer only.
    if (e.trailing) return 0;
    dbi_arg a;
    a.entry = &e;
    // The prefix comes from the file and indexes several tables, so the range test stands before
    // all of them.
    if (e.prefix < 0 || size_t(e.prefix) >= g_dbi.keys.size()) {
        e.field = -1;
        dbinspect_report(e.node, 30, a);
        e.prefix = -1;
        return 0;
    }
    e.field = g_dbi.keys[size_t(e.prefix)].field;
    e.length = g_dbi.keys[size_t(e.prefix)].length;
    // Guards the reads below: a key of another file, or one too long for the entry, would put the
    // record address outside the entry.
    if (!g_dbi.prefix_fits[size_t(e.prefix)]) {
        dbinspect_report(e.node, 31, a);
        e.prefix = -1;
        return 0;
    }
    if (g_dbi.opt.counts) ++g_dbi.key_counts[size_t(e.prefix)];
    // An entry is child link, 2-byte prefix, key value, record address. With a 4-byte link and a
    // 10-byte key, the address is at offset 16.
    e.record = lay_get_addr<dbi_lay>(e.ptr + dbi_lay::link_bytes + 2 + e.length);
    if (!g_dbi.opt.data_from_keys) return 0;
    dbi_fetch f{DBI_FETCH_KEY};
    if (int32_t st = dbinspect_fetch_record(e.node, e.record, g_dbi.member_buf.data(), &a, f)) return st;
    // The fetch has already reported a bad or deleted record, so its contents are not compared.
    if (!f.ok || f.deleted) return 0;
    uint8_t value[BT_MAX_KEY + 8] = {};
    const dbe_field_row &fr = t.fields[size_t(e.field)];
    if (fr.record != f.type) {
        dbinspect_report(e.node, 35, a);
        return 0;
    }
    if (fr.type == 'k') btree_build_key_at(e.field, f.slot, 0, value, true);
    else std::memcpy(value, f.slot + fr.offset, size_t(std::min<int>(fr.length, BT_MAX_KEY)));
    // Equal bytes settle most entries cheaply. Differing bytes may still compare equal under the
    // key's own ordering, so error 35 needs both tests to fail.
    if (std::memcmp(value, e.ptr + dbi_lay::link_bytes + 2, size_t(e.length)) != 0 &&
        btree_compare_value(e.field, value, e.ptr + dbi_lay::link_bytes + 2) != 0)
        dbinspect_report(e.node, 35, a);
    return 0;
}

// Descends into the child before looking at the entry's own key, so keys are met in ascending
// order across the whole tree and one remembered key is enough to compare with.
int32_t dbinspect_check_child_and_order(dbi_key_entry &e) {
    if (e.child != -1) {
        dbi_arg a;
        a.entry = &e;
        // An out-of-range child is reported and not followed, but the entry's key still takes part
        // in the order check.
        if (e.child < 1 || e.child > g_dbi.files[size_t(g_dbi.cur_file)].highest) {
            dbinspect_report(e.node, 39, a);
        } else {
            if (int32_t st = dbinspect_descend(e.child, e.level + 1)) {
                dbinspect_report(e.node, 40, a);
                return st;
            }
            // The node's copy at its level is as it was: e.ptr still points
            // into it.
            if (e.trailing) return 0;
        }
    }
    if (e.trailing || e.prefix < 0) return 0;
    const uint8_t *value = e.ptr + dbi_lay::link_bytes + 2;
    bool in_order;
    // Keys sort by prefix first, then by value. After prefix 2, an entry of prefix 3 is in order
    // without comparing values, and one of prefix 1 is not.
    bool same_prefix = e.prefix == g_dbi.last_prefix;
    if (e.prefix > g_dbi.last_prefix) in_order = true;
    else if (same_prefix) in_order = btree_compare_value(e.field, value, g_dbi.last_value.data()) >= 0;
    else in_order = false;
    if (in_order) {
        // Two neighbouring entries of one prefix that point to the same record are a duplicate;
        // the remembered key stays as it was.
        if (same_prefix && e.record == g_dbi.last_record) {
            dbi_arg a;
            a.entry = &e;
            dbinspect_report(e.node, 42, a);
            return 0;
        }
        g_dbi.last_prefix = e.prefix;
        g_dbi.last_record = e.record;
        // The value, then zeros.
        const size_t n = std::min(size_t(e.length), g_dbi.last_value.size());
        std::memcpy(g_dbi.last_value.data(), value, n);
        // Clears only what a longer predecessor left behind: after a 20-byte value, a 12-byte one
        // zeroes bytes 12 to 19.
        if (n < g_dbi.last_length) std::memset(g_dbi.last_value.data() + n, 0, g_dbi.last_length - n);
        g_dbi.last_length = n;
        return 0;
    }
    dbi_arg a;
    a.entry = &e;
    dbinspect_report(e.node, 41, a);
    if (g_dbi.opt.traceback) return TRACEBACK;
    // Forgets the last key, so the next entry is accepted as a new start and one misplaced key
    // does not cause a run of reports.
    g_dbi.last_prefix = -1;
    return 0;
}

// One node's header and entries; from the tree walk (walk true) the
// child and order checks follow each entry.
int32_t dbinspect_visit_node(int64_t node, bool walk, int level) {
    ++g_dbi.nodes_visited;
    const dbi_file_info &fi = g_dbi.files[size_t(g_dbi.cur_file)];
    dbinspect_progress(g_dbi.nodes_visited);
    if (g_dbi.opt.file_percent) dbinspect_file_percent(g_dbi.cur_file, g_dbi.nodes_visited, fi.highest);
    const uint8_t *p;
    // Without the walk or the records' fetch no other page is read while
    // the node is checked: its cache page serves in place.
    if (!walk && !g_dbi.opt.data_from_keys) {
        uint8_t *in_place;
        if (int32_t st = read_node(node, &in_place)) return st;
        p = in_place;
    } else if (walk) {
        uint8_t *page;
        if (int32_t st = read_node(node, &page)) return st;
        // Each level has its own buffer, because visiting a child happens between two entries of
        // this node and would overwrite a shared one.
        std::vector<uint8_t> &copy = g_dbi.level_bufs[size_t(level)];
        std::memcpy(copy.data(), page, size_t(dbe_cur().files[size_t(g_dbi.cur_file)].page_size));
        p = copy.data();
    } else if (int32_t st = dbinspect_get_node(node, true, &p)) {
        return st;
    }
    const int c = le_get_i16(p + BT_COUNT);
    const int L = entry_size();
    // The entries a node holds must fit its page.
    const int64_t room = (dbe_cur().files[size_t(g_dbi.cur_file)].page_size - BT_ENTRIES) / (L > 0 ? L : 1);
    // c keys are followed by one more entry for the last child, so c + 1 entries must fit: with
    // room for 20, c may be at most 19.
    if (c < 0 || c > slots_per_node() - 1 || c + 1 > room) {
        dbi_arg a;
        a.n1 = c;
        dbinspect_report(node, 28, a);
        return g_dbi.opt.traceback ? TRACEBACK : 0;
    }
    // Only the root may be empty. Any other empty node must be in the delete chain, else error 48;
    // reached through a parent it is wrong in any case, error 29.
    if (c == 0 && node != 1) {
        dbinspect_test_chain_bit(node, 0, 48);
        if (walk) {
            dbinspect_report(node, 29, dbi_arg{});
            if (g_dbi.opt.traceback) return TRACEBACK;
        }
        return 0;
    }
    node_ctx ctx;
    // Runs one past the last key: with c = 3, slots 0 to 2 hold keys and slot 3 is the trailing
    // entry.
    for (int i = 0; i <= c; ++i) {
        dbi_key_entry e;
        e.level = level;
        e.node = node;
        e.slot_index = i;
        e.trailing = i == c;
        e.ptr = p + BT_ENTRIES + size_t(i) * size_t(L);
        e.child = lay_get_link<dbi_lay>(e.ptr);
        e.prefix = e.trailing ? -1 : le_get_i16(e.ptr + dbi_lay::link_bytes);
        // Has to run before the child and order check, which uses the prefix, field and record it
        // sets.
        if (int32_t st = dbinspect_check_key_entry(e, ctx)) return st;
        if (walk)
            if (int32_t st = dbinspect_check_child_and_order(e)) return st;
    }
    return 0;
}

int32_t dbinspect_descend(int64_t node, int level) {
    // Reported here, but the node is still marked as used below before the walk turns back, so it
    // is not listed as stranded afterwards.
    if (level > g_dbi.max_depth) {
        dbi_arg a;
        a.n1 = level;
        a.n2 = g_dbi.max_depth;
        dbinspect_report(node, 36, a);
    }
    if (g_dbi.used.present) {
        // A second arrival means two parents or a cycle. The walk is given up whether or not -t
        // was given, and traceback is switched on.
        if (g_dbi.used.test(node)) {
            dbinspect_report(node, 44, dbi_arg{});
            g_dbi.opt.traceback = true;
            return TRACEBACK;
        }
        g_dbi.used.set(node);
    }
    // No deeper than a consistent tree can be: past it lies a cycle or a
    // broken pointer, also when no page map can tell.
    if (level > g_dbi.max_depth) return 0;
    return dbinspect_visit_node(node, true, level);
}

// Smallest depth at which half-full nodes cover highest * slots entries, at most 64. For highest
// 100 and 20 slots, half is 10 and the total 2000: 10, 100, 1000, 10000 gives 4. The 128-bit
// products cannot overflow at these ranges.
int compute_max_depth(int64_t highest, int slots) {
    int64_t half = slots / 2;
    if (half < 2) half = 2;  // nodes of under 4 slots: a bound that ends
    __int128 total = __int128(highest) * slots;
    int depth = 1;
    __int128 v = half;
    while (v < total && depth < 64) {
        v *= half;
        ++depth;
    }
    return depth;
}

}  // namespace

// The result points into node_buf and holds until another node is fetched. With keep false the
// node is not remembered, so the next request reads it again.
int32_t dbinspect_get_node(int64_t node, bool keep, const uint8_t **out) {
    if (node == g_dbi.cached_node) {
        *out = g_dbi.node_buf.data();
        if (!keep) g_dbi.cached_node = -1;
        return 0;
    }
    uint8_t *p;
    if (int32_t st = read_node(node, &p)) return st;
    const size_t size = size_t(dbe_cur().files[size_t(g_dbi.cur_file)].page_size);
    std::memcpy(g_dbi.node_buf.data(), p, size);
    g_dbi.cached_node = keep ? node : -1;
    *out = g_dbi.node_buf.data();
    return 0;
}

// Walks the delete chain first, then resets the per-file state, then checks the nodes; both later
// steps need the chain's map.
int32_t dbinspect_check_key_file(int file) {
    if (!dbinspect_begin_file(file, true)) return 0;
    const dbi_file_info &fi = g_dbi.files[size_t(file)];
    g_dbi.used = dbi_page_map{};
    if (g_dbi.opt.key_structure)
        dbinspect_alloc_page_map(g_dbi.used, "used_pagmap", "checking for stranded key pages");
    if (int32_t st = dbinspect_check_delete_chain()) return st;
    // Below every real prefix, so the first key of the file counts as in order.
    g_dbi.last_prefix = -1;
    g_dbi.last_record = 0;
    g_dbi.last_value.assign(BT_MAX_KEY + 8, 0);
    g_dbi.last_length = 0;
    g_dbi.leaf_level = 0;
    g_dbi.nodes_visited = 0;
    g_dbi.max_depth = compute_max_depth(fi.highest, dbe_cur().files[size_t(file)].slots);
    try {
        g_dbi.prefix_fits.assign(g_dbi.keys.size(), 0);
    } catch (const std::bad_alloc &) {
        return dbe_print_error(DBE_E_NO_MEMORY);
    }
    for (size_t k = 0; k < g_dbi.keys.size(); ++k) {
        const dbi_key_info &key = g_dbi.keys[k];
        // A key is usable here if its field lives in this file and link, prefix, value and address
        // fit one entry: with 4-byte links and addresses, a 10-byte key needs 20 bytes.
        g_dbi.prefix_fits[k] = key.field >= 0 && dbe_cur().fields[size_t(key.field)].key_file == file &&
                               dbi_lay::link_bytes + 2 + key.length + A <= entry_size();
    }
    if (g_dbi.opt.key_structure) {
        try {
            // Levels start at 1 and the walk never visits below max_depth, so max_depth + 1
            // buffers cover every index used.
            g_dbi.level_bufs.resize(size_t(g_dbi.max_depth) + 1);
            for (std::vector<uint8_t> &b : g_dbi.level_bufs) b.resize(g_dbi.node_buf.size());
        } catch (const std::bad_alloc &) {
            return dbe_print_error(DBE_E_NO_MEMORY);
        }
    }
    int32_t st = 0;
    if (g_dbi.opt.key_structure) st = dbinspect_descend(1, 1);
    else
        for (int64_t n = 1; n <= fi.highest && st == 0; ++n) st = dbinspect_visit_node(n, false, 0);
    g_dbi.cached_node = -1;
    if (st != 0) {
        // A status recorded where the failure happened is kept; otherwise the result of the walk,
        // TRACEBACK included, becomes the run's status.
        if (g_dbi.db_status == 0) g_dbi.db_status = st;
        return st;
    }
    // Meaningful only after a completed walk and with both maps: a node neither reached from the
    // root nor in the delete chain is stranded, error 43.
    if (g_dbi.opt.key_structure && g_dbi.used.present && g_dbi.dchain.present)
        for (int64_t n = 1; n <= fi.highest; ++n)
            if (!g_dbi.used.test(n) && !g_dbi.dchain.test(n)) dbinspect_report(n, 43, dbi_arg{});
    g_dbi.used = dbi_page_map{};
    g_dbi.dchain = dbi_page_map{};
    return 0;
}
