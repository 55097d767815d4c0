/*
 * Keeps sets as doubly linked chains: an owner record holds the member count and both ends, and a
 * member record holds its owner and two neighbours. The d_ calls select a database, resolve the
 * set to a joined index, then work on the task's current record and on the current owner and
 * member of that set. Link blocks are copied out of a slot, changed, and put back by the rec_store
 * functions, which journal the bytes but leave writing the record to the caller. An owner must be
 * current before members are connected, walked or counted. Address 0 stands for no record.
 */
#include "lib/db/engine/dbe_set.h"

#include <vector>

#include "lib/db/engine/dbe_cache.h"
#include "lib/db/engine/dbe_country.h"
#include "lib/db/engine/dbe_filelayout.h"
#include "lib/db/engine/dbe_record.h"
#include "lib/db/engine/dbe_slots.h"
#include "lib/db/engine/dbe_status.h"

namespace {

using L = dbe_lay;
constexpr int A = L::addr_bytes;
// Owner block: member count (of the link width), first, last, then the stamp.
constexpr int OWNER_FIRST = L::link_bytes, OWNER_STAMP = L::link_bytes + 2 * A;

dbe_task &cur() { return dbe_cur(); }
const dbe_db_entry &db() { return *cur().entry(); }

bool set_stamped(int s) { return cur().sets[size_t(s)].flags & DBE_SET_TIMESTAMPED; }

// Pinned slots of one operation; released unless written back.
struct pins {
    // Holds one entry per pinned read, so an address read twice is listed twice and released
    // twice.
    std::vector<db_address> held;
    int32_t read(db_address a, uint8_t **p, bool lock_check = true) {
        int32_t st = rec_read_slot(a, p, true, lock_check);
        if (st == DBE_OK) held.push_back(a);
        return st;
    }
    // The entry leaves held before the write, whatever its outcome, so the destructor does not
    // unpin the record a second time. The last argument says whether a pin was held here.
    int32_t write(db_address a) {
        for (auto it = held.begin(); it != held.end(); ++it)
            if (*it == a) {
                held.erase(it);
                return dio_write_record(a, nullptr, true);
            }
        return dio_write_record(a, nullptr, false);
    }
    ~pins() {
        for (db_address a : held) dio_unpin_record(a);
    }
};

// Changes only the block in memory; the caller must store it afterwards. File numbers inside an
// address count from the database's own first file, so file 2 of a database whose files start at 5
// is joined file 7. A negative timestamp is an error status and is passed on.
int32_t owner_stamp(int s, dbe_owner_block &ob, db_address owner, int site) {
    // The single-user builds leave a set's stamp as it is.
    if (!(cur().sets[size_t(s)].flags & DBE_SET_TIMESTAMPED) || dbe_config::single_user)
        return DBE_OK;
    int fn = dbe_addr_file(owner);
    if (fn >= db().count[DBT_FILE]) return dbe_error(DBE_E_SYSTEM, site);
    int32_t st = dio_file_timestamp(db().first[DBT_FILE] + fn);
    if (st < 0) return st;
    ob.stamp = st;
    return DBE_OK;
}

}  // namespace

// A set can take several record types as members, each with its own row and pointer offset. The
// rows of one set are consecutive; -1 means the type is no member of it.
int setp_member_row(int s, int rec) {
    const dbe_task &t = cur();
    const dbe_set_row &sr = t.sets[size_t(s)];
    for (int m = sr.first_member; m < sr.first_member + sr.member_count; ++m)
        if (t.members[size_t(m)].record == rec) return m;
    return -1;
}

int32_t rec_member_pointers(int s, const uint8_t *slot, dbe_member_block *out) {
    int m = setp_member_row(s, rec_slot_type(slot));
    if (m < 0) return dbe_error(-19, 340);
    const uint8_t *b = slot + cur().members[size_t(m)].offset;
    out->owner = lay_get_addr<L>(b);
    out->prev = lay_get_addr<L>(b + A);
    out->next = lay_get_addr<L>(b + 2 * A);
    return DBE_OK;
}

// Alters the slot in place and journals all three addresses, even if one changed. The caller must
// still write the record.
int32_t rec_store_member_pointers(int s, uint8_t *slot, const dbe_member_block &blk,
                                  db_address addr) {
    int m = setp_member_row(s, rec_slot_type(slot));
    if (m < 0) return dbe_error(-19, 344);
    int off = cur().members[size_t(m)].offset;
    uint8_t *b = slot + off;
    lay_put_addr<L>(b, blk.owner);
    lay_put_addr<L>(b + A, blk.prev);
    lay_put_addr<L>(b + 2 * A, blk.next);
    return rec_journal(addr, slot, off, 3 * A, REC_JRN_MEMBER);
}

int32_t rec_owner_pointers(int s, const uint8_t *slot, dbe_owner_block *out) {
    const dbe_set_row &sr = cur().sets[size_t(s)];
    if (rec_slot_type(slot) != sr.owner) return dbe_error(-18, 341);
    const uint8_t *b = slot + sr.owner_offset;
    out->count = lay_get_link<L>(b);
    out->first = lay_get_addr<L>(b + OWNER_FIRST);
    out->last = lay_get_addr<L>(b + OWNER_FIRST + A);
    // Without the flag the block ends after the last address, so a stamp read there would pick up
    // unrelated bytes.
    out->stamp = set_stamped(s) ? int32_t(le_get32(b + OWNER_STAMP)) : 0;
    return DBE_OK;
}

int32_t rec_store_owner_pointers(int s, uint8_t *slot, const dbe_owner_block &blk,
                                 db_address addr) {
    const dbe_set_row &sr = cur().sets[size_t(s)];
    if (rec_slot_type(slot) != sr.owner) return dbe_error(-18, 345);
    uint8_t *b = slot + sr.owner_offset;
    lay_put_link<L>(b, blk.count);
    lay_put_addr<L>(b + OWNER_FIRST, blk.first);
    lay_put_addr<L>(b + OWNER_FIRST + A, blk.last);
    // The journalled length must match the bytes stored: with 4-byte links and 8-byte addresses it
    // is 20, or 24 for a stamped set.
    int n = OWNER_STAMP;
    if (set_stamped(s)) {
        le_put32(b + n, uint32_t(blk.stamp));
        n += 4;
    }
    return rec_journal(addr, slot, sr.owner_offset, n, REC_JRN_OWNER);
}

// The two members may be of different record types, so sort fields are paired by position, not by
// field number. The first difference decides; 0 means equal, or that one of the slots is no
// member.
int setp_compare_members(int s, const uint8_t *a, const uint8_t *b) {
    const dbe_task &t = cur();
    int ma = setp_member_row(s, rec_slot_type(a)), mb = setp_member_row(s, rec_slot_type(b));
    if (ma < 0 || mb < 0) return 0;
    const dbe_member_row &ra = t.members[size_t(ma)], &rb = t.members[size_t(mb)];
    // Only the sort fields both types have are compared: with 2 and 3 fields, the third is
    // ignored.
    int k = ra.sort_count < rb.sort_count ? ra.sort_count : rb.sort_count;
    for (int i = 0; i < k; ++i) {
        int fa = t.sorts[size_t(ra.first_sort + i)].field;
        int fb = t.sorts[size_t(rb.first_sort + i)].field;
        if (int d = dbe_compare_field(fa, a + t.fields[size_t(fa)].offset,
                                      b + t.fields[size_t(fb)].offset))
            return d;
    }
    return 0;
}

// Takes the owner from the member's own links, so current owner and member always change together.
// An unconnected record gives -16 and leaves both as they were. The current record is not touched.
int32_t setp_make_current_member(db_address addr, int s) {
    uint8_t *p;
    if (int32_t st = rec_read_slot(addr, &p, false, true)) return st;
    dbe_member_block mb;
    if (int32_t st = rec_member_pointers(s, p, &mb)) return st;
    if (!mb.owner) return dbe_error(-16, 346);
    cur().cur_owner[size_t(s)] = mb.owner;
    cur().cur_member[size_t(s)] = addr;
    return DBE_OK;
}

int32_t setp_set_member(int s, const db_address *addr) {
    // A null or zero address clears the current member but keeps the current owner.
    if (!addr || !*addr) {
        cur().cur_member[size_t(s)] = 0;
        return DBE_OK;
    }
    if (int32_t st = dbe_check_address(*addr)) return st;
    uint8_t *p;
    // This read serves only to check the type; the lock check comes with the second read in
    // setp_make_current_member.
    if (int32_t st = rec_read_slot(*addr, &p, false, false)) return st;
    if (setp_member_row(s, rec_slot_type(p)) < 0) return dbe_error(-19, 182);
    return setp_make_current_member(*addr, s);
}

// The result is numbered within the selected database. Callers add the database's first record
// index and subtract DBE_RECORD_BASE before comparing it with a set's owner, which is a joined
// index.
int32_t setp_member_type(int s, int32_t *out) {
    db_address m = cur().cur_member[size_t(s)];
    if (!m) return dbe_error(-9, 1);
    uint8_t *p;
    if (int32_t st = rec_read_slot(m, &p, false, false)) return st;
    *out = DBE_RECORD_BASE + (le_get_i16(p) & ~DBE_LOCK_BIT);
    return DBE_OK;
}

// Links the current record into the current owner's chain at the place the set's order letter asks
// for. All new links are worked out in local blocks first, so an error before the first store
// leaves the slots unmodified.
int32_t d_connect_member(int32_t set, dbe_task **task, int dbn) {
    if (dbe_select(dbn, task) != DBE_OK) return db_status;
    int s;
    if (int32_t st = dbe_check_set(set, &s, nullptr)) return st;
    dbe_task &t = cur();
    db_address r = t.current_record, o = t.cur_owner[size_t(s)];
    if (!r) return dbe_error(-7, 192);
    if (!o) return dbe_error(-8, 193);
    const char order = char(t.sets[size_t(s)].order);
    // The slots of the record, owner and neighbours are used again after further reads, so they
    // must stay pinned until written.
    pins pn;
    uint8_t *rp, *op;
    if (int32_t st = pn.read(r, &rp)) return st;
    if (int32_t st = pn.read(o, &op)) return st;
    dbe_member_block nb;
    if (int32_t st = rec_member_pointers(s, rp, &nb)) return st;
    // A nonzero owner marks a record as connected; linking it again would break the chain it is
    // already in.
    if (nb.owner) return dbe_error(-14, 194);
    dbe_owner_block ob;
    if (rec_owner_pointers(s, op, &ob)) return dbe_error(DBE_E_SYSTEM, 195);
    nb.owner = o;
    db_address m = t.cur_member[size_t(s)];
    // Neighbours changed, in write order: (address, slot, new block).
    db_address na = 0, nn = 0;
    uint8_t *np = nullptr, *nnp = nullptr;
    dbe_member_block nbk, nnb;
    // In an empty set the new record is both ends and has no neighbours, so the order letter is
    // not looked at.
    if (!ob.first) {
        nb.prev = nb.next = 0;
        ob.first = ob.last = r;
    } else {
        char mode = order;
        if (order == 'a' || order == 'd') {
            mode = 'n';
            // If the walk finds no later member, the record goes after the last one.
            m = ob.last;
            for (db_address w = ob.first; w;) {
                uint8_t *wp;
                if (int32_t st = rec_read_slot(w, &wp, false, true)) return st;
                dbe_member_block wb;
                if (int32_t st = rec_member_pointers(s, wp, &wb)) return st;
                int c = setp_compare_members(s, rp, wp);
                // Equal keys do not stop the walk, so a new record lands behind its equals.
                // Ascending 10, 20, 30 with a new 20 stops at 30 and takes its predecessor, the
                // old 20. Stopping at the first member gives 0, which becomes an insertion at the
                // front below.
                if ((order == 'a' && c < 0) || (order == 'd' && c > 0)) {
                    m = wb.prev;
                    break;
                }
                w = wb.next;
            }
        } else if (order == 'l') {
            mode = 'n';
            m = ob.last;
        } else if (order != 'n' && order != 'f') {
            return dbe_error(DBE_E_SYSTEM, 196);
        }
        // Order n inserts after the current member; with none there is nothing to follow, so the
        // record goes first.
        if (mode == 'n' && !m) mode = 'f';
        if (mode == 'n') {
            // Slots seen during the walk were not pinned, so the predecessor is read again with a
            // pin.
            if (int32_t st = pn.read(m, &np)) return st;
            if (int32_t st = rec_member_pointers(s, np, &nbk)) return st;
            na = m;
            nb.prev = m;
            nb.next = nbk.next;
            nbk.next = r;
            if (!nb.next) {
                ob.last = r;
            } else {
                nn = nb.next;
                if (int32_t st = pn.read(nn, &nnp)) return st;
                if (int32_t st = rec_member_pointers(s, nnp, &nnb)) return st;
                nnb.prev = r;
            }
        } else {
            // At the front the only neighbour is the old first member, which now follows the new
            // record.
            na = ob.first;
            if (int32_t st = pn.read(na, &np)) return st;
            if (int32_t st = rec_member_pointers(s, np, &nbk)) return st;
            nb.prev = 0;
            nb.next = ob.first;
            nbk.prev = r;
            ob.first = r;
        }
    }
    ++ob.count;
    // Runs before the first store, so a failed timestamp leaves the chain as it was.
    if (int32_t st = owner_stamp(s, ob, o, 197)) return st;
    if (na) {
        if (int32_t st = rec_store_member_pointers(s, np, nbk, na)) return st;
        if (int32_t st = pn.write(na)) return st;
    }
    if (nn) {
        if (int32_t st = rec_store_member_pointers(s, nnp, nnb, nn)) return st;
        if (int32_t st = pn.write(nn)) return st;
    }
    if (int32_t st = rec_store_owner_pointers(s, op, ob, o)) return st;
    if (int32_t st = pn.write(o)) return st;
    if (int32_t st = rec_store_member_pointers(s, rp, nb, r)) return st;
    if (int32_t st = pn.write(r)) return st;
    t.cur_member[size_t(s)] = r;
    return db_status = DBE_OK;
}

// Unlinks the current member, makes it the current record and moves the current member on to its
// successor, so repeated calls empty the chain from that point on.
int32_t d_disconnect_member(int32_t set, dbe_task **task, int dbn) {
    if (dbe_select(dbn, task) != DBE_OK) return db_status;
    int s;
    if (int32_t st = dbe_check_set(set, &s, nullptr)) return st;
    dbe_task &t = cur();
    db_address o = t.cur_owner[size_t(s)], m = t.cur_member[size_t(s)];
    if (!o) return dbe_error(-8, 3);
    if (!m) return dbe_error(-9, 4);
    pins pn;
    uint8_t *mp, *op;
    if (int32_t st = pn.read(m, &mp)) return st;
    dbe_member_block mb;
    if (int32_t st = rec_member_pointers(s, mp, &mb)) return st;
    // Sets the status directly, without going through dbe_error.
    if (!mb.owner) return db_status = -16;
    if (int32_t st = pn.read(o, &op)) return st;
    dbe_owner_block ob;
    if (int32_t st = rec_owner_pointers(s, op, &ob)) return st;
    // Needs no pin because the neighbour is read, changed and written with no other read in
    // between.
    auto relink = [&](db_address a, bool set_prev, db_address v) -> int32_t {
        uint8_t *p;
        if (int32_t st = rec_read_slot(a, &p, false, true)) return st;
        dbe_member_block b;
        if (int32_t st = rec_member_pointers(s, p, &b)) return st;
        (set_prev ? b.prev : b.next) = v;
        if (int32_t st = rec_store_member_pointers(s, p, b, a)) return st;
        return dio_write_record(a, nullptr, false);
    };
    // A missing neighbour means the owner's end moves instead. Taking B out of A, B, C sets C's
    // prev to A and A's next to C; taking out a sole member sets both ends to 0.
    if (!mb.next) ob.last = mb.prev;
    else if (int32_t st = relink(mb.next, true, mb.prev)) return st;
    if (!mb.prev) ob.first = mb.next;
    else if (int32_t st = relink(mb.prev, false, mb.next)) return st;
    if (int32_t st = owner_stamp(s, ob, o, 5)) return st;
    --ob.count;
    if (int32_t st = rec_store_owner_pointers(s, op, ob, o)) return st;
    if (int32_t st = pn.write(o)) return st;
    t.current_record = m;
    t.cur_member[size_t(s)] = mb.next;
    db_address next = mb.next;
    // Clearing the owner is what lets the record be connected again.
    if (int32_t st = rec_store_member_pointers(s, mp, dbe_member_block{}, m)) return st;
    if (int32_t st = pn.write(m)) return st;
    // The end status here still means the member was disconnected; it only reports that no
    // successor is left.
    return db_status = next ? DBE_OK : DBE_END_OF_SET;
}

int32_t d_first_member(int32_t set, dbe_task **task, int dbn) {
    if (dbe_select(dbn, task) != DBE_OK) return db_status;
    int s;
    if (int32_t st = dbe_check_set(set, &s, nullptr)) return st;
    dbe_task &t = cur();
    db_address o = t.cur_owner[size_t(s)];
    if (!o) return dbe_error(-8, 492);
    uint8_t *p;
    if (int32_t st = rec_read_slot(o, &p, false, true)) return st;
    dbe_owner_block ob;
    if (rec_owner_pointers(s, p, &ob)) return dbe_error(DBE_E_SYSTEM, 493);
    // For an empty set this clears the current member, while the current record stays where it
    // was.
    t.cur_member[size_t(s)] = ob.first;
    if (!ob.first) return db_status = DBE_END_OF_SET;
    t.current_record = ob.first;
    return DBE_OK;
}

int32_t d_next_member(int32_t set, dbe_task **task, int dbn) {
    if (dbe_select(dbn, task) != DBE_OK) return db_status;
    int s;
    if (int32_t st = dbe_check_set(set, &s, nullptr)) return st;
    dbe_task &t = cur();
    if (!t.cur_owner[size_t(s)]) return dbe_error(-8, 489);
    db_address m = t.cur_member[size_t(s)];
    // With no current member the walk starts at the first one, so a call after the end status
    // begins again. The task is already selected, hence the null.
    if (!m) return d_first_member(set, nullptr, t.selected_db);
    uint8_t *p;
    if (int32_t st = rec_read_slot(m, &p, false, true)) return st;
    dbe_member_block mb;
    if (int32_t st = rec_member_pointers(s, p, &mb)) return st;
    // At the end the current member becomes 0, but the current record stays on the last member.
    t.cur_member[size_t(s)] = mb.next;
    if (!mb.next) return db_status = DBE_END_OF_SET;
    t.current_record = mb.next;
    return DBE_OK;
}

// Reads the count kept in the owner's block rather than walking the chain, so each connect and
// disconnect must maintain it.
int32_t d_member_count(int32_t set, int32_t *out, dbe_task **task, int dbn) {
    if (dbe_select(dbn, task) != DBE_OK) return db_status;
    int s;
    if (int32_t st = dbe_check_set(set, &s, nullptr)) return st;
    db_address o = cur().cur_owner[size_t(s)];
    if (!o) return dbe_error(-8, 389);
    uint8_t *p;
    if (int32_t st = rec_read_slot(o, &p, false, false)) return st;
    dbe_owner_block ob;
    if (rec_owner_pointers(s, p, &ob)) return dbe_error(DBE_E_SYSTEM, 390);
    *out = int32_t(uint32_t(uint64_t(ob.count)));
    return DBE_OK;
}

int32_t d_current_to_owner(int32_t set, dbe_task **task, int dbn) {
    if (dbe_select(dbn, task) != DBE_OK) return db_status;
    int s;
    if (int32_t st = dbe_check_set(set, &s, nullptr)) return st;
    dbe_task &t = cur();
    int32_t type;
    if (int32_t st = d_current_record_type(&type, nullptr, t.selected_db)) return st;
    // Type DBE_RECORD_BASE + 2 in a database whose records start at 7 is joined record 9, the form
    // the set row uses.
    if (db().first[DBT_RECORD] + type - DBE_RECORD_BASE != t.sets[size_t(s)].owner)
        return dbe_error(-18, 303);
    t.cur_owner[size_t(s)] = t.current_record;
    // A member left from the previous owner would let d_next_member carry on in the wrong chain.
    t.cur_member[size_t(s)] = 0;
    return DBE_OK;
}

// Moves only the current record; the set's owner and member stay, so a walk can go on afterwards.
int32_t d_owner_to_current(int32_t set, dbe_task **task, int dbn) {
    if (dbe_select(dbn, task) != DBE_OK) return db_status;
    int s;
    if (int32_t st = dbe_check_set(set, &s, nullptr)) return st;
    dbe_task &t = cur();
    if (!t.cur_owner[size_t(s)]) return dbe_error(-8, 301);
    t.current_record = t.cur_owner[size_t(s)];
    return DBE_OK;
}

int32_t d_current_to_member(int32_t set, dbe_task **task, int dbn) {
    if (dbe_select(dbn, task) != DBE_OK) return db_status;
    int s;
    if (int32_t st = dbe_check_set(set, &s, nullptr)) return st;
    dbe_task &t = cur();
    db_address r = t.current_record;
    if (!r) return dbe_error(-7, 307);
    uint8_t *p;
    if (int32_t st = rec_read_slot(r, &p, false, false)) return st;
    // Tells a record type that cannot belong to the set (-19) from one that can but is
    // unconnected, which gives -16 in the call below.
    if (setp_member_row(s, rec_slot_type(p)) < 0) return dbe_error(-19, 308);
    return setp_make_current_member(r, s);
}

// Goes from a member up to its owner: the old current record becomes the set's current member, so
// the walk can resume from it.
int32_t d_find_owner(int32_t set, dbe_task **task, int dbn) {
    if (dbe_select(dbn, task) != DBE_OK) return db_status;
    int s;
    if (int32_t st = dbe_check_set(set, &s, nullptr)) return st;
    dbe_task &t = cur();
    db_address r = t.current_record;
    if (!r) return dbe_error(-7, 494);
    uint8_t *p;
    if (int32_t st = rec_read_slot(r, &p, false, true)) return st;
    dbe_member_block mb;
    if (int32_t st = rec_member_pointers(s, p, &mb)) return st;
    if (!mb.owner) return dbe_error(-16, 495);
    t.cur_owner[size_t(s)] = mb.owner;
    t.cur_member[size_t(s)] = r;
    t.current_record = mb.owner;
    return DBE_OK;
}

int32_t d_member_to_owner(int32_t target, int32_t source, dbe_task **task, int dbn) {
    if (dbe_select(dbn, task) != DBE_OK) return db_status;
    int src, dst;
    if (int32_t st = dbe_check_set(source, &src, nullptr)) return st;
    int32_t type;
    if (int32_t st = setp_member_type(src, &type)) return st;
    if (int32_t st = dbe_check_set(target, &dst, nullptr)) return st;
    dbe_task &t = cur();
    if (db().first[DBT_RECORD] + type - DBE_RECORD_BASE != t.sets[size_t(dst)].owner)
        return dbe_error(-18, 306);
    // Lets a walk descend a level: the member reached in the source set now owns the target set,
    // whose own walk starts afresh. The current record is left alone.
    t.cur_owner[size_t(dst)] = t.cur_member[size_t(src)];
    t.cur_member[size_t(dst)] = 0;
    return DBE_OK;
}

// Answers through the status and changes nothing current: DBE_OK when connected, DBE_END_OF_SET
// when not, and -19 for a type that is no member of the set.
int32_t d_test_connected(int32_t set, dbe_task **task, int dbn) {
    if (dbe_select(dbn, task) != DBE_OK) return db_status;
    int s;
    if (int32_t st = dbe_check_set(set, &s, nullptr)) return st;
    db_address r = cur().current_record;
    if (!r) return dbe_error(-7, 452);
    uint8_t *p;
    if (int32_t st = rec_read_slot(r, &p, false, false)) return st;
    dbe_member_block mb;
    if (int32_t st = rec_member_pointers(s, p, &mb)) return st;
    return db_status = mb.owner ? DBE_OK : DBE_END_OF_SET;
}
