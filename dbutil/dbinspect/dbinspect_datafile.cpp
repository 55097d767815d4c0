// dbinspect's data-file checks: the record fetch shared with the key-file
// check, the delete-chain walk of both kinds of file, and per record its
// header, its sets as owner and as member, its keys and its stamps.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "dbutil/dbinspect/dbinspect_state.h"
#include "lib/db/engine/dbe_cache.h"
#include "lib/db/engine/dbe_filelayout.h"
#include "lib/db/engine/dbe_key.h"
#include "lib/db/engine/dbe_record.h"
#include "lib/db/engine/dbe_status.h"
#include "lib/db/engine/dbe_task.h"

namespace {

// Offsets in this file are built from these two widths. A live slot starts with a 2-byte type id
// and its own address (A bytes). An owner's set block is count (LINK), first, last, then a stamp
// if the set has one; a member's block is owner, previous, next.
constexpr int A = dbi_lay::addr_bytes;
constexpr int LINK = dbi_lay::link_bytes;

// Error numbers for one purpose of a fetch, where 0 means the condition is not reported. The rows
// of kSpecs are indexed by dbi_fetch::use, so their order has to match the DBI_FETCH_ values.
struct spec_row { int invalid, deleted, locked, bad_type, bad_addr; };
constexpr spec_row kSpecs[4] = {
    {0, 0, 1, 2, 3},
    {8, 9, 0, 10, 10},
    {18, 19, 0, 20, 20},
    {32, 33, 0, 34, 34},
};

// Lets table entries of 0 pass through silently.
void report(int64_t loc, int error, const dbi_arg &a) {
    if (error) dbinspect_report(loc, error, a);
}

db_address get_addr(const uint8_t *p) { return lay_get_addr<dbi_lay>(p); }

// The cache's slot of a, or the report of its failed read (the run's status).
int32_t read_slot(int64_t location, db_address a, uint8_t **p) {
    // The pointer leads into the cache, so a caller that reads further pages has to copy the slot
    // first. A failed read gives error 53 and a nonzero status that callers hand straight up.
    int32_t st = dio_read(a, p, false);
    if (st == 0) return 0;
    dbi_arg r;
    r.addr = a;
    return dbinspect_read_failed(location, 53, r, st);
}

int file_slot_size(int file) { return dbe_cur().files[size_t(file)].slot_size; }

// The member row of record type rec in set s, or null.
const dbi_member_set *member_row(int rec, int set) {
    // The range test comes first because the type number may stem from a damaged record.
    if (rec < 0 || size_t(rec) >= g_dbi.member.size()) return nullptr;
    for (const dbi_member_set &m : g_dbi.member[size_t(rec)])
        if (m.set == set) return &m;
    return nullptr;
}

// Counterpart of member_row for the owner side; null also means the type does not own the set.
const dbi_owned_set *owned_row(int rec, int set) {
    if (rec < 0 || size_t(rec) >= g_dbi.owned.size()) return nullptr;
    for (const dbi_owned_set &o : g_dbi.owned[size_t(rec)])
        if (o.set == set) return &o;
    return nullptr;
}

// Follows each owned set from its first member to the end of the chain, checking back pointers,
// owner and length. The slot must be a private copy, because fetching members reads other pages. A
// nonzero return is a failed read; inconsistencies are only reported.
int32_t dbinspect_check_owned_sets(const uint8_t *slot, int type, db_address own) {
    const int64_t loc = g_dbi.location;
    for (const dbi_owned_set &o : g_dbi.owned[size_t(type)]) {
        const uint8_t *b = slot + o.owner_offset;
        int64_t count = lay_get_link<dbi_lay>(b);
        db_address first = get_addr(b + LINK), last = get_addr(b + LINK + A);
        // Adds the count the owner declares, not the number of members the walk finds.
        if (g_dbi.opt.counts) g_dbi.set_counts[size_t(o.set)] += count;
        dbi_arg a;
        a.set = o.set;
        // A bad last pointer does not stop the walk, which needs only first. A bad first leaves
        // nothing to follow, so the set is skipped. Null is valid: an empty set has first 0 and
        // count 0 and passes without a report.
        if (!dbinspect_valid_address(last)) { a.addr = last; dbinspect_report(loc, 7, a); }
        if (!dbinspect_valid_address(first)) {
            a.addr = first;
            dbinspect_report(loc, 6, a);
            continue;
        }
        // The walk is bounded by the records that exist, whatever the owner
        // declares: a chain longer than every data file's slots together
        // returns to a member it has passed.
        const int64_t bound = std::min<int64_t>(count, g_dbi.total_data_slots);
        db_address prev = 0, m = first;
        int64_t n = 0;
        while (m != 0) {
            // Counted before the bound test, so an overlong chain shows in the total. With a
            // declared count of 3 and a fourth member, n becomes 4, error 12 ends the walk, and
            // error 17 then reports 3 against 4.
            ++n;
            a.addr = m;
            if (n > bound) { dbinspect_report(loc, 12, a); break; }
            // One buffer serves every member in turn, so all links needed later are taken out of
            // it before the next fetch.
            std::vector<uint8_t> &copy = g_dbi.member_buf;
            dbi_fetch f{DBI_FETCH_MEMBER};
            if (int32_t st = dbinspect_fetch_record(loc, m, copy.data(), &a, f)) return st;
            // The fetch has already reported the damage; only this set is abandoned. A deleted
            // member with a good type is reported too but keeps ok set, so the walk goes on
            // through it.
            if (!f.ok) {
                if (prev) std::printf("    (last good member-dba=%s)\n", dbinspect_address_text(prev));
                break;
            }
            // The links lie at an offset that depends on the member's type, so a type outside the
            // set leaves no place to read them from.
            const dbi_member_set *mr = member_row(f.type, o.set);
            if (!mr) {
                a.n1 = f.type;
                dbinspect_report(loc, 11, a);
                break;
            }
            const uint8_t *mb = copy.data() + mr->member_offset;
            db_address owner = get_addr(mb), mprev = get_addr(mb + A), mnext = get_addr(mb + 2 * A);
            // A wrong owner is reported, yet the chain is still followed through the member's own
            // next pointer.
            if (owner != own) dbinspect_report(loc, 16, a);
            // The first member must have no predecessor, and every later one must point back to
            // the member just visited.
            if (m == first && mprev != 0) dbinspect_report(loc, 13, a);
            else if (m != first && mprev != prev) {
                dbinspect_report(loc, 15, a);
                std::printf("    (last good member-dba=%s)\n", dbinspect_address_text(prev));
            }
            // The chain has to end at the owner's last pointer. Going on past it would count
            // members the owner does not claim.
            if (m == last && mnext != 0) { dbinspect_report(loc, 14, a); break; }
            prev = m;
            m = mnext;
        }
        // Also reached after a break: if the second of 5 members is unreadable as a record, n is 2
        // and error 17 follows the first report.
        if (n != count) {
            dbi_arg c;
            c.set = o.set;
            c.n1 = count;
            c.n2 = n;
            dbinspect_report(loc, 17, c);
        }
    }
    return 0;
}

// The view from the member: one fetch of the owner per set, without visiting the neighbours. Only
// a member at an end of the chain can be compared with the owner's pointers; the links in between
// are covered by the owner's walk.
int32_t dbinspect_check_member_sets(const uint8_t *slot, int type, db_address own) {
    const int64_t loc = g_dbi.location;
    for (const dbi_member_set &ms : g_dbi.member[size_t(type)]) {
        const uint8_t *b = slot + ms.member_offset;
        db_address owner = get_addr(b), prev = get_addr(b + A), next = get_addr(b + 2 * A);
        dbi_arg a;
        a.set = ms.set;
        // A record not connected to the set has a null owner, and then both neighbours must be
        // null as well.
        if (owner == 0) {
            if (prev || next) dbinspect_report(loc, 22, a);
            continue;
        }
        a.addr = owner;
        std::vector<uint8_t> &copy = g_dbi.member_buf;
        dbi_fetch f{DBI_FETCH_OWNER};
        if (int32_t st = dbinspect_fetch_record(loc, owner, copy.data(), &a, f)) return st;
        if (!f.ok) continue;
        // Must be settled before the owner's block is read, since the block's offset belongs to
        // the owner's type.
        if (f.type != ms.owner_type) {
            a.n1 = f.type;
            dbinspect_report(loc, 21, a);
            continue;
        }
        const dbi_owned_set *o = owned_row(f.type, ms.set);
        if (!o) continue;
        const uint8_t *ob = copy.data() + o->owner_offset;
        db_address first = get_addr(ob + LINK), last = get_addr(ob + LINK + A);
        // A sole member has both neighbours null, so it must be the owner's first and last at
        // once, and both tests apply.
        if (prev == 0 && first != own) dbinspect_report(loc, 23, a);
        if (next == 0 && last != own) dbinspect_report(loc, 24, a);
    }
    return 0;
}

// Looks up each key of the record in its key file and compares presence with what the record calls
// for. The lookups read key pages, so slot must be a copy outside the cache.
int32_t dbinspect_check_record_keys(const uint8_t *slot, int type, db_address own) {
    const dbe_task &t = dbe_cur();
    for (int field : g_dbi.key_fields[size_t(type)]) {
        const dbe_field_row &fr = t.fields[size_t(field)];
        // A key file whose header was refused has had its report.
        if (size_t(fr.key_file) < g_dbi.files.size() && g_dbi.files[size_t(fr.key_file)].refused) continue;
        if (int32_t st = btree_check_key_field(field)) return st;
        // Zero-filled, so a value shorter than the buffer is followed by zeros. Fields of type 'k'
        // are assembled by the engine; others are copied from the record, at most BT_MAX_KEY
        // bytes.
        uint8_t value[BT_MAX_KEY + 8] = {};
        if (fr.type == 'k') btree_build_key_at(field, slot, 0, value, true);
        else std::memcpy(value, slot + fr.offset, size_t(std::min<int>(fr.length, BT_MAX_KEY)));
        // A separate variable, because btree_find takes the address by pointer and own is needed
        // unchanged for the next key.
        db_address addr = own;
        int32_t st = btree_find(value, &addr);
        // Negative is an engine failure and ends the check; 0 means found, and a positive status
        // means not found, which is a finding about the database.
        if (st < 0) return st;
        bool found = st == 0;
        dbi_arg a;
        a.field = field;
        // With none of these flag bits set, the key must be present for every record. Otherwise
        // the key is optional and the record itself tells whether it was stored; tree and record
        // must then agree in both directions.
        if ((fr.flags & 0xFC00) == 0) {
            if (!found) dbinspect_report(g_dbi.location, 27, a);
        } else {
            int32_t bit = rec_optional_key_stored(field, slot);
            if (bit < 0) return bit;
            bool stored = bit == DBE_DUPLICATE;
            if (!stored && found) dbinspect_report(g_dbi.location, 26, a);
            if (stored && !found) dbinspect_report(g_dbi.location, 25, a);
        }
    }
    return 0;
}

// No stamp in a record may be later than the stamp held for its file. Both record stamps share one
// report; each stamped set gets its own.
void dbinspect_check_timestamps(const uint8_t *slot, int type, int file) {
    const dbe_task &t = dbe_cur();
    uint32_t T = g_dbi.files[size_t(file)].stamp;
    if (t.records[size_t(type)].flags & DBE_REC_TIMESTAMPED) {
        // The stamps follow the type id and the record's own address: with A = 8, created is at
        // offset 10 and updated at 14.
        uint32_t created = le_get32(slot + 2 + A), updated = le_get32(slot + 6 + A);
        if (created > T || updated > T) dbinspect_report(g_dbi.location, 4, dbi_arg{});
    }
    for (const dbi_owned_set &o : g_dbi.owned[size_t(type)]) {
        if (!o.stamped) continue;
        if (le_get32(slot + o.owner_offset + LINK + 2 * A) > T) {
            dbi_arg a;
            a.set = o.set;
            dbinspect_report(g_dbi.location, 5, a);
        }
    }
}

}  // namespace

// The engine's db_status takes precedence over the status of the call. The result is stored for
// the run and returned, and is nonzero whenever st is, so callers can return it directly.
int32_t dbinspect_read_failed(int64_t location, int error, const dbi_arg &a, int32_t st) {
    dbinspect_report(location, error, a);
    g_dbi.db_status = db_status ? db_status : st;
    return g_dbi.db_status;
}

bool dbinspect_valid_address(db_address a) {
    // Null passes as the legal end of a chain. A caller that needs a record has to test for 0
    // itself, as dbinspect_fetch_record does.
    if (a == 0) return true;
    int f = lay_addr_file<dbi_lay>(a);
    int64_t s = lay_addr_slot<dbi_lay>(a);
    // Has to precede the lookups below, because the file number comes straight from the database.
    if (f < 0 || size_t(f) >= g_dbi.files.size()) return false;
    if (dbe_cur().files[size_t(f)].type != 'd' || g_dbi.files[size_t(f)].refused) return false;
    return s >= 1 && s <= g_dbi.files[size_t(f)].highest;
}

// Returns nonzero only for a failed read; damage is reported and shown by f.ok. A non-null at must
// be the slot of a itself, since it skips both the address check and the read. With copy given,
// f.slot points into the copy, else into the cache page. Reports use the caller's arg if there is
// one.
int32_t dbinspect_fetch_record(int64_t location, db_address a, uint8_t *copy, const dbi_arg *arg,
                               dbi_fetch &f, const uint8_t *at) {
    const spec_row &sp = kSpecs[f.use];
    f.ok = false;
    dbi_arg dflt;
    const uint8_t *p = at;
    if (!p && (a == 0 || !dbinspect_valid_address(a))) {
        if (sp.invalid) report(location, sp.invalid, arg ? *arg : dflt);
        return 0;
    }
    if (!p) {
        uint8_t *in_cache = nullptr;
        if (int32_t st = read_slot(location, a, &in_cache)) return st;
        p = in_cache;
    }
    int file = lay_addr_file<dbi_lay>(a);
    size_t size = size_t(file_slot_size(file));
    // Copied before anything is decoded, so the later checks see the same bytes whatever pages are
    // read. The buffer must hold a slot of the record's file.
    if (copy) { std::memcpy(copy, p, size); p = copy; }
    // A deleted record stores the complement of its type, and bit 0x4000 marks a lock. Type 5
    // reads as 5, locked as 16389, deleted as -6, and deleted with the lock bit as -16390; all
    // four decode to 5.
    int16_t id = le_get_i16(p);
    f.deleted = id < 0;
    int type = f.deleted ? int16_t(~id) : id;
    f.locked = (type & 0x4000) != 0;
    type &= ~0x4000;
    f.type = type;
    f.slot = p;
    f.ok = true;
    if (f.deleted && sp.deleted) report(location, sp.deleted, arg ? *arg : dflt);
    if (f.locked && sp.locked) report(location, sp.locked, arg ? *arg : dflt);
    const dbe_task &t = dbe_cur();
    bool bad_type = false;
    // A type is accepted only if the dictionary places it in the file the slot was read from.
    if (type < 0 || size_t(type) >= t.records.size() || t.records[size_t(type)].file != file) {
        bad_type = true;
        if (sp.bad_type) {
            dbi_arg r = arg ? *arg : dflt;
            if (!arg) r.n1 = type;
            report(location, sp.bad_type, r);
        }
        f.ok = false;
    }
    // Deleted slots are exempt: at offset 2 they hold the link of the delete chain instead of
    // their own address.
    if (!f.deleted) {
        db_address self = get_addr(p + 2);
        if (self != a) {
            // Where both faults share one error number, a slot with both gets a single report. The
            // data scan has separate numbers, 2 and 3, and can print both.
            if (sp.bad_addr && !(bad_type && sp.bad_addr == sp.bad_type)) {
                dbi_arg r = arg ? *arg : dflt;
                if (!arg) r.addr = self;
                report(location, sp.bad_addr, r);
            }
            f.ok = false;
        }
    }
    return 0;
}

// Sized from cur_file, so dbinspect_begin_file must have run. After one failed allocation, later
// calls return false at once and the checks that need a map are left out.
bool dbinspect_alloc_page_map(dbi_page_map &m, const char *name, const char *purpose) {
    m.present = false;
    m.bits.clear();
    if (g_dbi.no_memory) return false;
    try {
        // Numbers run up to highest inclusive, which needs the extra byte: for highest 16 the
        // division gives 2 bytes, bits 0 to 15, and bit 16 lies in the third.
        m.bits.assign(size_t((g_dbi.files[size_t(g_dbi.cur_file)].highest + 7) / 8 + 1), 0);
        m.present = true;
    } catch (const std::bad_alloc &) {
        std::fprintf(stderr, "*** Insufficient memory for %s (used for %s)\n", name, purpose);
        g_dbi.no_memory = true;
    }
    return m.present;
}

// Reports when the bit equals expected, so expected 0 means "should be in the chain but is not".
// Without a map nothing can be told: the result is true with no report.
bool dbinspect_test_chain_bit(int64_t n, int expected, int error) {
    if (g_dbi.no_memory || !g_dbi.dchain.present) return true;
    if (int(g_dbi.dchain.test(n)) == expected) {
        dbinspect_report(n, error, dbi_arg{});
        return true;
    }
    return false;
}

// Fills dchain, which the later passes over slots and nodes consult, so it has to run before them.
// An entry that is not free is reported but still followed.
int32_t dbinspect_check_delete_chain() {
    g_dbi.chain_entries = 0;
    if (!dbinspect_alloc_page_map(g_dbi.dchain, "dchain_pagmap", "delete chain validation")) return 0;
    const int file = g_dbi.cur_file;
    const dbi_file_info &fi = g_dbi.files[size_t(file)];
    const bool key = g_dbi.key_file;
    // Key files end the chain with -1 and data files with 0. Node 1 is the tree's root and can
    // never be free, so the lowest key node allowed is 2.
    const int64_t end = key ? -1 : 0, lowest = key ? 2 : 1;
    int64_t n = fi.head, prev = 0;
    while (n != end) {
        ++g_dbi.chain_entries;
        // Reported at the entry that held the bad link, or at 0 when the file's head itself is
        // bad.
        if (n < lowest || n > fi.highest) {
            dbi_arg a;
            a.n1 = n;
            dbinspect_report(prev, 45, a);
            break;
        }
        // A number met twice closes a loop. Each round marks a new bit, so the walk ends after at
        // most highest steps.
        if (g_dbi.dchain.test(n)) {
            dbinspect_report(n, key ? 50 : 51, dbi_arg{});
            break;
        }
        g_dbi.dchain.set(n);
        int64_t next;
        if (key) {
            const uint8_t *node;
            if (int32_t st = dbinspect_get_node(n, true, &node)) return st;
            // A free node must hold no keys; its link stands where the first entry would be.
            if (le_get_i16(node + BT_COUNT) != 0) dbinspect_report(n, 46, dbi_arg{});
            next = lay_get_link<dbi_lay>(node + BT_ENTRIES);
        } else {
            uint8_t *p;
            if (int32_t st = read_slot(n, lay_make_addr<dbi_lay>(file, n), &p)) return st;
            // A free data slot must carry a negative type id.
            if (le_get_i16(p) >= 0) dbinspect_report(n, 47, dbi_arg{});
            next = lay_get_link<dbi_lay>(p + 2);
        }
        prev = n;
        n = next;
    }
    return 0;
}

// Sets the current file that the other checks read from g_dbi, so it must come first for each
// file. False means the file has been reported and must be skipped.
bool dbinspect_begin_file(int file, bool key) {
    g_dbi.key_file = key;
    g_dbi.cur_file = file;
    // Node numbers repeat from file to file, so a node kept from the previous file must not match
    // here.
    g_dbi.cached_node = -1;
    g_dbi.chain_entries = 0;
    dio_set_current_file(file);
    dbinspect_progress(0);
    if (!g_dbi.files[size_t(file)].refused) return true;
    // The engine refused the file's header: page 0 is unusable.
    dbi_arg a;
    a.n1 = 0;
    dbinspect_report(0, 54, a);
    return false;
}

int32_t dbinspect_check_data_file(int file) {
    if (!dbinspect_begin_file(file, false)) return 0;
    const dbi_file_info &fi = g_dbi.files[size_t(file)];
    if (int32_t st = dbinspect_check_delete_chain()) return st;
    // Only the set and key checks read other pages while a record is
    // checked: without them the record is checked in its cache page.
    const bool copy = g_dbi.opt.sets || g_dbi.opt.keys_from_data;
    // Checked in place, the records of one page are found in the page the
    // first of them brought.
    const dbe_file_row &row = dbe_cur().files[size_t(file)];
    // Start of the cache page found last. It is reused only in the mode without copies, where
    // nothing between two records reads another page.
    int64_t held_page = -1;
    const uint8_t *held = nullptr;
    for (int64_t s = 1; s <= fi.highest; ++s) {
        g_dbi.location = s;
        dbinspect_progress(s);
        if (g_dbi.opt.file_percent) dbinspect_file_percent(file, s, fi.highest);
        db_address a = lay_make_addr<dbi_lay>(file, s);
        dbi_fetch f{DBI_FETCH_DATA};
        const dbe_slot_pos pos = dbe_slot_position(s, row.slots, row.slot_size);
        const uint8_t *at = !copy && pos.page == held_page ? held + pos.offset_in_page : nullptr;
        if (int32_t st = dbinspect_fetch_record(s, a, copy ? g_dbi.work.data() : nullptr, nullptr, f, at)) return st;
        // Only a slot fetched through the cache renews the held page. If it lies 400 bytes into
        // its page, held becomes f.slot - 400.
        if (!copy && !at && f.slot) {
            held_page = pos.page;
            held = f.slot - pos.offset_in_page;
        }
        // Tested before f.ok, so a deleted slot with a damaged type is still looked up in the
        // chain. Deleted slots are neither counted nor checked further.
        if (f.deleted) {
            dbinspect_test_chain_bit(s, 0, 49);
            continue;
        }
        if (!f.ok) continue;
        if (g_dbi.opt.counts) ++g_dbi.rec_counts[size_t(f.type)];
        const uint8_t *slot = f.slot;
        if (g_dbi.opt.sets) {
            if (int32_t st = dbinspect_check_owned_sets(slot, f.type, a)) return st;
            if (int32_t st = dbinspect_check_member_sets(slot, f.type, a)) return st;
        }
        if (g_dbi.opt.keys_from_data)
            if (int32_t st = dbinspect_check_record_keys(slot, f.type, a)) {
                // Statuses from the key lookup come straight from the engine, without passing
                // through dbinspect_read_failed, so the run's status is recorded here.
                g_dbi.db_status = st;
                return st;
            }
        if (g_dbi.opt.timestamps) dbinspect_check_timestamps(slot, f.type, file);
    }
    g_dbi.dchain = dbi_page_map{};
    return 0;
}
