/*
 * Creates, reads, changes, scans and deletes records held in fixed-size slots, and keeps key
 * entries, sorted sets and the journal in step with the bytes. Changing calls select a task and
 * database, pin the slot, do their work through the helpers here and finish with dio_write_record,
 * or drop the pin when they fail. Key work goes through the function table dbe_keys. Many calls
 * share the task's current record and the current owner and member of its sets, so helpers that
 * move these put them back.
 */
#include "lib/db/engine/dbe_record.h"

#include <cstring>
#include <new>
#include <vector>

#include "lib/db/engine/dbe_cache.h"
#include "lib/db/engine/dbe_country.h"
#include "lib/db/engine/dbe_filelayout.h"
#include "lib/db/engine/dbe_services.h"
#include "lib/db/engine/dbe_set.h"
#include "lib/db/engine/dbe_slots.h"
#include "lib/db/engine/dbe_status.h"

namespace {

using L = dbe_lay;

dbe_task &cur() { return dbe_cur(); }

// Defaults for dbe_keys that keep no index: a lookup finds nothing, and insert and remove, both
// served by no_insert, succeed without effect.
int32_t no_lookup(int, const uint8_t *) { return DBE_NOT_FOUND; }
int32_t no_insert(int, const uint8_t *, db_address) { return DBE_OK; }
// Builds a compound key by copying its components to their places in the key. base is a record
// image whose first byte has record offset base_offset: 0 for a whole slot, data_offset for a
// caller's data.
void plain_build(int field, const uint8_t *base, int base_offset, uint8_t *out, bool) {
    const dbe_task &t = cur();
    const dbe_field_row &kf = t.fields[size_t(field)];
    std::memset(out, 0, size_t(kf.length));
    // For a compound key, offset is not a byte position but the index of its first row in t.keys;
    // its rows follow one another.
    for (size_t r = size_t(kf.offset); r < t.keys.size() && t.keys[r].compound_field == field; ++r) {
        const dbe_field_row &c = t.fields[size_t(t.keys[r].component_field)];
        // A component that would run past the end of the key is left out, so out is not written
        // beyond the key's length.
        if (t.keys[r].offset + c.length <= kf.length)
            std::memcpy(out + t.keys[r].offset, base + c.offset - base_offset, size_t(c.length));
    }
}

int32_t no_paths() { return DBE_OK; }
void no_free(int) {}

// A key value set aside by d_stage_key for a later d_create_from_staged. The value buffer is one
// byte longer than the field, and the node is owned by the task's staged_keys list.
struct staged_key {
    int16_t field;
    std::vector<uint8_t> value;
};

const dbe_db_entry &db() { return *cur().entry(); }
int file_base() { return db().first[DBT_FILE]; }

// Fields of record type ri: its data fields, then the compound keys after them.
struct field_range { int first, data_end, end; };
field_range fields_of(int ri) {
    const dbe_task &t = cur();
    const dbe_record_row &r = t.records[size_t(ri)];
    // A record without fields (count -1) owns none, wherever its first
    // field points: the dictionary check bounds only counted rows.
    if (r.field_count < 0) return {0, 0, 0};
    int first = r.first_field, n = r.field_count;
    int end = first + n;
    const dbe_db_entry &e = db();
    int limit = e.first[DBT_FIELD] + e.count[DBT_FIELD];
    // Compound keys stand directly after the data fields. With first 10, four data fields and 'k'
    // rows at 14 and 15, the result is {10, 14, 16}. The limit keeps the walk inside the selected
    // database.
    int data_end = end;
    while (end < limit && t.fields[size_t(end)].type == 'k') ++end;
    return {first, data_end, end};
}

// The six bits from bit 10 up hold the optional key number, 1 to 63, and 0 means the key is not
// optional: 0x0C00 gives 3. The cast prevents sign extension when the top bit is set.
int opt_key_number(const dbe_field_row &f) { return (uint16_t(f.flags) >> 10) & 0x3F; }

// The bitmap of optional keys follows the two 4-byte stamps when the type has them, and otherwise
// starts where they would be.
int bitmap_offset(const dbe_record_row &r) {
    return DBE_SLOT_STAMPS + ((r.flags & DBE_REC_TIMESTAMPED) ? 8 : 0);
}

int data_len(const dbe_record_row &r) { return r.length - r.data_offset; }

// A field's value in a record image (slot, or data area when is_data).
const uint8_t *value_in(const dbe_record_row &r, const dbe_field_row &f, const uint8_t *src,
                        bool is_data) {
    // Field offsets count from the start of the slot, while a caller's data starts at data_offset.
    // A field at 20 with data_offset 12 is at byte 8 of the data.
    return is_data ? src + f.offset - r.data_offset : src + f.offset;
}

int32_t stamp_of(int file) {
    int32_t s = dio_file_timestamp(file);
    return s;
}

// Tells whether a change of sort field fi may move the record in its sets. In a shared open, each
// such set the record is connected to needs its owner's file locked or static; other open states
// pass at once.
bool lock_ok_for_sort(int fi, const uint8_t *slot) {
    dbe_task &t = cur();
    if (t.open_state != 1) return true;
    for (const dbe_sort_row &so : t.sorts) {
        if (so.field != fi) continue;
        dbe_member_block b;
        if (rec_member_pointers(so.set, slot, &b) != DBE_OK || !b.owner) continue;
        int of = t.records[size_t(t.sets[size_t(so.set)].owner)].file;
        // A file without an entry in the lock table counts as unlocked.
        const dbe_file_lock &l = size_t(of) < t.file_locks.size() ? t.file_locks[size_t(of)]
                                                                   : dbe_file_lock{};
        if (!l.lock_level && !l.excl_count && !(t.files[size_t(of)].flags & DBE_FILE_STATIC))
            return false;
    }
    return true;
}

// Moves a connected record to its sorted place in every set fi sorts.
int32_t resort(int fi, const uint8_t *slot, db_address addr) {
    dbe_task &t = cur();
    int32_t st = DBE_OK;
    int db_no = t.selected_db;
    for (size_t k = 0; k < t.sorts.size(); ++k) {
        int s = t.sorts[k].set;
        if (t.sorts[k].field != fi) continue;
        dbe_member_block b;
        if (rec_member_pointers(s, slot, &b) != DBE_OK || !b.owner) continue;
        // Disconnecting and connecting act on the set's current owner and member, so both are
        // pointed at this record for the two calls and put back afterwards, also when a call
        // fails.
        db_address so = t.cur_owner[size_t(s)], sm = t.cur_member[size_t(s)];
        t.cur_owner[size_t(s)] = b.owner;
        t.cur_member[size_t(s)] = addr;
        int32_t setno = DBE_SET_BASE + s - db().first[DBT_SET];
        int32_t r = d_disconnect_member(setno, nullptr, db_no);
        if (r >= 0) r = d_connect_member(setno, nullptr, db_no);
        // Negative results alone are failures. One is remembered and the remaining sets are still
        // handled, so the last failure is what the caller gets.
        if (r < 0) st = r;
        t.cur_owner[size_t(s)] = so;
        t.cur_member[size_t(s)] = sm;
        t.current_record = addr;
    }
    return st;
}

// Clears the whole slot and writes its header. The type number is relative to the database's first
// record type, and the slot's own address is stored so that d_read_record can check it. Clearing
// also empties the bitmap, so a new record starts with no optional key stored.
int32_t init_slot(int ri, db_address addr, uint8_t *p) {
    const dbe_task &t = cur();
    const dbe_record_row &r = t.records[size_t(ri)];
    std::memset(p, 0, size_t(t.files[size_t(r.file)].slot_size));
    le_put16(p + DBE_SLOT_ID, uint16_t(ri - db().first[DBT_RECORD]));
    lay_put_addr<L>(p + DBE_SLOT_ADDR, addr);
    // The single-user builds keep no stamps: both words stay 0.
    if ((r.flags & DBE_REC_TIMESTAMPED) && !dbe_config::single_user) {
        int32_t s = stamp_of(r.file);
        if (s < 0) return s;
        le_put32(p + DBE_SLOT_STAMPS, uint32_t(s));
        le_put32(p + DBE_SLOT_STAMPS + 4, uint32_t(s));
    }
    return DBE_OK;
}

// Allocates and pins a new zeroed slot of type ri.
int32_t new_slot(int ri, db_address *addr, uint8_t **p) {
    // On success the pin passes to the caller, who gives it up through dio_write_record. When
    // filling the header fails, it is dropped here.
    dbe_task &t = cur();
    int file = t.records[size_t(ri)].file;
    // The file's extent is taken before the slot counter moves.
    if (t.in_transaction())
        if (int32_t st = dbe_log.prepare_file(file)) return st;
    int64_t slot;
    if (int32_t st = dio_alloc_slot(file, &slot)) return st;
    *addr = dbe_make_addr(file - file_base(), slot);
    if (int32_t st = rec_read_slot(*addr, p, true, true)) return st;
    if (int32_t st = init_slot(ri, *addr, *p)) {
        dio_unpin_record(*addr);
        return st;
    }
    return DBE_OK;
}

staged_key *find_staged(int fi) {
    dblist &l = cur().staged_keys;
    for (void *n = l.rewind() ? l.first() : nullptr; n; n = l.next())
        if (static_cast<staged_key *>(n)->field == fi) return static_cast<staged_key *>(n);
    return nullptr;
}

// Unique lookup with the current record kept.
int32_t unique_probe(int fi, const uint8_t *value) {
    // Turns the lookup's answer round: a hit becomes DBE_DUPLICATE and a miss becomes DBE_OK, with
    // db_status cleared so the miss does not linger as an error.
    dbe_task &t = cur();
    db_address saved = t.current_record;
    int32_t st = dbe_keys.lookup(fi, value);
    t.current_record = saved;
    if (st == DBE_OK) return DBE_DUPLICATE;
    if (st == DBE_NOT_FOUND) return db_status = DBE_OK;
    return st;
}

}  // namespace

dbe_key_services dbe_keys = {no_lookup, no_insert, no_insert, plain_build, no_paths, no_free};
void dbe_keys_reset() {
    dbe_keys = {no_lookup, no_insert, no_insert, plain_build, no_paths, no_free};
}

// Reads a slot, pinned on request. Without lock_check, a shared task shows open_state 2 during
// dio_read, so the read is handled as in an exclusive open. The real state is put back whether or
// not the read works.
int32_t rec_read_slot(db_address addr, uint8_t **slot, bool pin, bool lock_check) {
    dbe_task &t = cur();
    int32_t saved = t.open_state;
    if (!lock_check && saved == 1) t.open_state = 2;
    int32_t st = dio_read(addr, slot, pin);
    t.open_state = saved;
    return st;
}

// Logs len bytes of the slot starting at off. The bytes are taken from the slot as it is now, so
// callers change the slot first and journal afterwards.
int32_t rec_journal(db_address addr, const uint8_t *slot, int off, int len, int kind) {
    if constexpr (!dbe_config::journal) return DBE_OK;
    const dbe_task &t = cur();
    int f = file_base() + dbe_addr_file(addr);
    const dbe_file_row &row = t.files[size_t(f)];
    // Turns the slot number into a page and an offset in that page. For a slot at page offset 100,
    // off 4 is logged at 104.
    dbe_slot_pos pos = dbe_slot_position(dbe_addr_slot(addr), row.slots, row.slot_size);
    return dbe_journal.log_bytes(f, pos.page, int(pos.offset_in_page) + off, slot + off, len,
                                 kind);
}

// Calls the task's observer, if there is one, with the record's data area. The task-wide index ri
// is turned into the caller's numbering: in a database whose first type is 10, index 12 becomes
// DBE_RECORD_BASE + 2.
void rec_observe(int event, int ri, db_address addr, const uint8_t *slot) {
    const dbe_task &t = cur();
    if (!t.observer || ri < 0) return;
    for (size_t d = 0; d < t.dbs.size(); ++d) {
        const dbe_db_entry &e = t.dbs[d];
        if (ri < e.first[DBT_RECORD] || ri >= e.first[DBT_RECORD] + e.count[DBT_RECORD]) continue;
        t.observer(t.observer_arg, event, int(d), DBE_RECORD_BASE + ri - e.first[DBT_RECORD], addr,
                   slot + t.records[size_t(ri)].data_offset);
        return;
    }
}

// Gives the task-wide record index of a slot, or -1. A negative id marks a deleted slot, and the
// lock bit has to be masked out before the id can be looked up.
int rec_slot_type(const uint8_t *slot) {
    int16_t id = le_get_i16(slot + DBE_SLOT_ID);
    if (id < 0) return -1;
    int ri;
    if (!dbe_record_index(id & ~DBE_LOCK_BIT, &ri, nullptr)) return -1;
    return ri;
}

// Tells whether the index should hold an entry for key fi of this record. A key that is not
// optional is always stored; an optional one is stored when its bit in the slot's bitmap is set.
bool rec_key_stored(int fi, const uint8_t *slot) {
    const dbe_task &t = cur();
    const dbe_field_row &f = t.fields[size_t(fi)];
    if (f.key_kind == 'n') return false;
    int k = opt_key_number(f);
    if (k == 0) return true;
    int ri = rec_slot_type(slot);
    if (ri < 0) return false;
    // Bits are numbered from 1, highest bit first: optional key 10 is in byte 1 with mask 0x40.
    int off = bitmap_offset(t.records[size_t(ri)]) + (k - 1) / 8;
    return slot[off] & (0x80 >> ((k - 1) % 8));
}

namespace {
// The bitmap byte and mask of optional key fi in a slot of its type; false
// when fi is no optional key or the slot is not of a record type.
bool opt_key_bit(int fi, const uint8_t *slot, int *off, uint8_t *mask) {
    const dbe_task &t = cur();
    const dbe_field_row &f = t.fields[size_t(fi)];
    int k = opt_key_number(f);
    int ri = rec_slot_type(slot);
    if (f.key_kind == 'n' || k == 0 || ri < 0) return false;
    *off = bitmap_offset(t.records[size_t(ri)]) + (k - 1) / 8;
    *mask = uint8_t(0x80 >> ((k - 1) % 8));
    return true;
}

// Sets or clears the bit and journals that one byte; the key index itself is not touched. site is
// the number reported on an error, which tells the two callers apart.
int32_t change_opt_bit(int fi, uint8_t *slot, db_address addr, bool set, int site) {
    int off;
    uint8_t mask;
    if (!opt_key_bit(fi, slot, &off, &mask))
        return dbe_error(DBE_E_SYSTEM, site, "field %d is no optional key", fi);
    slot[off] = uint8_t(set ? slot[off] | mask : slot[off] & ~mask);
    return rec_journal(addr, slot, off, 1, set ? REC_JRN_OPT_SET : REC_JRN_OPT_CLEAR);
}
}  // namespace

// Answers in status form: DBE_DUPLICATE when the key is stored, DBE_OK when it is not, and an
// error when fi is not an optional key of this slot.
int32_t rec_optional_key_stored(int fi, const uint8_t *slot) {
    int off;
    uint8_t mask;
    if (!opt_key_bit(fi, slot, &off, &mask))
        return dbe_error(DBE_E_SYSTEM, 349, "field %d is no optional key", fi);
    return (slot[off] & mask) ? DBE_DUPLICATE : DBE_OK;
}

int32_t rec_set_optional_key_bit(int fi, uint8_t *slot, db_address addr) {
    return change_opt_bit(fi, slot, addr, true, 347);
}

int32_t rec_clear_optional_key_bit(int fi, uint8_t *slot, db_address addr) {
    return change_opt_bit(fi, slot, addr, false, 348);
}

// Creates a record from data, which holds the data area without the slot header, and makes it the
// current record. Unique keys are tested before a slot is taken, so a duplicate needs nothing
// undone.
int32_t d_create_record(int32_t rec, const void *data, dbe_task **task, int dbn) {
    if (dbe_select(dbn, task) != DBE_OK) return db_status;
    int ri;
    const dbe_record_row *rr;
    if (int32_t st = dbe_check_record(rec, &ri, &rr)) return st;
    dbe_task &t = cur();
    const auto *src = static_cast<const uint8_t *>(data);
    field_range fr = fields_of(ri);
    std::vector<uint8_t> kv;
    // Unique values must be new.
    for (int fi = fr.first; fi < fr.end; ++fi) {
        const dbe_field_row &f = t.fields[size_t(fi)];
        // Optional keys are left out here and below because a new record starts with their bits
        // cleared.
        if (f.key_kind != 'u' || opt_key_number(f)) continue;
        const uint8_t *v = value_in(*rr, f, src, true);
        if (f.type == 'k') {
            kv.assign(size_t(f.length) + 1, 0);
            dbe_keys.build(fi, src, rr->data_offset, kv.data(), false);
            v = kv.data();
        }
        if (int32_t st = unique_probe(fi, v)) return db_status = st;
    }
    db_address addr;
    uint8_t *p;
    if (int32_t st = new_slot(ri, &addr, &p)) return st;
    std::memcpy(p + rr->data_offset, src, size_t(data_len(*rr)));
    // The slot is journalled whole, after header and data are in place, so one entry covers the
    // new record.
    int32_t st = rec_journal(addr, p, 0, t.files[size_t(rr->file)].slot_size, REC_JRN_CREATE);
    // Key entries of the new record.
    for (int fi = fr.first; st == DBE_OK && fi < fr.end; ++fi) {
        const dbe_field_row &f = t.fields[size_t(fi)];
        if (f.key_kind == 'n' || opt_key_number(f)) continue;
        const uint8_t *v = p + f.offset;
        if (f.type == 'k') {
            kv.assign(size_t(f.length) + 1, 0);
            dbe_keys.build(fi, p, 0, kv.data(), true);
            v = kv.data();
        }
        st = dbe_keys.insert(fi, v, addr);
    }
    if (st != DBE_OK) {
        dio_write_record(addr, nullptr, true);
        rec_remove(ri, addr);
        return db_status = st;
    }
    if ((st = dio_write_record(addr, nullptr, true))) return st;
    t.current_record = addr;
    rec_observe(DBE_REC_CREATED, ri, addr, p);
    return db_status = DBE_OK;
}

// Copies the current record's data area into buf, which must hold the type's full data length. A
// deleted record gives DBE_DELETED and no current record gives -7.
int32_t d_read_record(void *buf, dbe_task **task, int dbn) {
    if (dbe_select(dbn, task) != DBE_OK) return db_status;
    dbe_task &t = cur();
    db_address a = t.current_record;
    if (!a) return dbe_error(-7, 324);
    uint8_t *p;
    // No pin is taken, because the bytes are copied out before another slot is read.
    if (int32_t st = rec_read_slot(a, &p, false, false)) return st;
    if (le_get_i16(p) < 0) return db_status = DBE_DELETED;
    int ri = rec_slot_type(p);
    if (ri < 0) return dbe_error(-3, 325);
    // The slot carries its own address; a mismatch means it is not the record that was asked for.
    if (lay_get_addr<L>(p + DBE_SLOT_ADDR) != a) return dbe_error(DBE_E_BAD_ADDRESS, 326);
    const dbe_record_row &r = t.records[size_t(ri)];
    std::memcpy(buf, p + r.data_offset, size_t(data_len(r)));
    return DBE_OK;
}

int32_t rec_copy_field(int fi, const uint8_t *slot, uint8_t *buf) {
    const dbe_task &t = cur();
    const dbe_field_row &f = t.fields[size_t(fi)];
    if (f.record != rec_slot_type(slot)) return dbe_error(-5, 339);
    // A compound key has no bytes of its own in the record, so its value is put together from its
    // components.
    if (f.type == 'k') dbe_keys.build(fi, slot, 0, buf, false);
    else std::memcpy(buf, slot + f.offset, size_t(f.length));
    return DBE_OK;
}

int32_t d_read_field(int32_t field, void *buf, dbe_task **task, int dbn) {
    if (dbe_select(dbn, task) != DBE_OK) return db_status;
    int fi;
    if (int32_t st = dbe_check_field(field, nullptr, &fi, nullptr, nullptr)) return st;
    db_address a = cur().current_record;
    if (!a) return dbe_error(-7, 189);
    uint8_t *p;
    if (int32_t st = rec_read_slot(a, &p, false, false)) return st;
    if (le_get_i16(p) < 0) return db_status = DBE_DELETED;
    return rec_copy_field(fi, p, static_cast<uint8_t *>(buf));
}

// Tests whether value may replace field fi and changes nothing. This lets the callers find a
// duplicate before the first byte is written.
int32_t rec_check_field_change(int fi, const uint8_t *slot, const uint8_t *value) {
    const dbe_task &t = cur();
    const dbe_field_row &f = t.fields[size_t(fi)];
    if (f.record != rec_slot_type(slot)) return dbe_error(-5, 338);
    std::vector<uint8_t> old;
    const uint8_t *ov = slot + f.offset;
    if (f.type == 'k') {
        old.assign(size_t(f.length) + 1, 0);
        dbe_keys.build(fi, slot, 0, old.data(), false);
        ov = old.data();
    }
    // An unchanged value must leave here: the unique probe below would find this record's own
    // entry and report it as a duplicate.
    if (dbe_compare_field(fi, ov, value) == 0) return DBE_OK;
    if (f.key_kind == 'u' && rec_key_stored(fi, slot))
        if (int32_t st = unique_probe(fi, value)) return st;
    if (f.type == 'g') {
        // Members of a group may have unique keys of their own, so each is checked with its part
        // of the group's value. A group at offset 20 with a member at 24 uses value + 4. Members
        // that do not fit inside the group are skipped.
        for (size_t m = size_t(fi) + 1;
             m < t.fields.size() && (t.fields[m].flags & DBE_FLD_GROUP_MEMBER); ++m) {
            int off = t.fields[m].offset - f.offset;
            if (off < 0 || off + t.fields[m].length > f.length) continue;
            if (int32_t st = rec_check_field_change(int(m), slot, value + off)) return st;
        }
    }
    return DBE_OK;
}

// Writes one field and brings its key, its group's key and its sorted sets along. Key entries are
// exchanged first, because the old value handed to remove is still read from the slot; the sets
// follow once the new bytes are in. group_rekey is false for members written through their group,
// whose own key has been exchanged by then.
static int32_t write_field(int fi, uint8_t *slot, const uint8_t *value, db_address addr,
                           bool group_rekey) {
    dbe_task &t = cur();
    const dbe_field_row f = t.fields[size_t(fi)];
    uint8_t *old = slot + f.offset;
    if (std::memcmp(old, value, size_t(f.length)) == 0) return DBE_OK;
    // The bytes may differ while the values compare as equal. The bytes are then written, but keys
    // and sets stay as they are.
    bool changed = dbe_compare_field(fi, old, value) != 0;
    if (changed && (f.flags & DBE_FLD_SORT) && !lock_ok_for_sort(fi, slot))
        return dbe_error(DBE_E_UNLOCKED, 342);
    if (changed && rec_key_stored(fi, slot)) {
        int32_t st = dbe_keys.remove(fi, old, addr);
        // The record says this key is stored, so a missing entry means index and record disagree;
        // that gets its own error, -910.
        if (st == DBE_NOT_FOUND) return dbe_error(-910, 343);
        if (st) return st;
        if ((st = dbe_keys.insert(fi, value, addr))) return st;
    }
    int group = -1;
    // A member's bytes are part of its group's value. The group's old entry has to be removed
    // while the slot still holds the old bytes, and the new one goes in at the end. The group is
    // the nearest 'g' field before the member.
    if ((f.flags & DBE_FLD_GROUP_MEMBER) && group_rekey) {
        for (int g = fi - 1; g >= 0; --g)
            if (t.fields[size_t(g)].type == 'g') { group = g; break; }
        if (group >= 0 && changed && rec_key_stored(group, slot)) {
            int32_t st = dbe_keys.remove(group, slot + t.fields[size_t(group)].offset, addr);
            if (st == DBE_NOT_FOUND) return dbe_error(-910, 343);
            if (st) return st;
        } else {
            group = -1;
        }
    }
    int32_t st = DBE_OK;
    if (f.type == 'c' && f.dims[0] && f.dims[1]) {
        std::memcpy(old, value, size_t(f.length));
        st = rec_journal(addr, slot, f.offset, f.length, REC_JRN_ARRAY);
    } else if (f.type == 'c' && f.dims[0]) {
        // Copies the string up to its terminator and clears the rest: "abc" in a field of 8 writes
        // three bytes and five zeros. A value without a terminator fills the whole field.
        size_t n = strnlen(reinterpret_cast<const char *>(value), size_t(f.length));
        std::memcpy(old, value, n);
        std::memset(old + n, 0, size_t(f.length) - n);
        st = rec_journal(addr, slot, f.offset, f.length, REC_JRN_STRING);
    } else if (f.type == 'c') {
        old[0] = value[0];
        st = rec_journal(addr, slot, f.offset, 1, REC_JRN_CHAR);
    } else if (f.type == 'g' && !f.dims[0]) {
        // A plain group is written member by member, so each member's own key, sorting and journal
        // entry are handled. A group with dimensions is copied as bytes in the last branch.
        for (size_t m = size_t(fi) + 1;
             st == DBE_OK && m < t.fields.size() && (t.fields[m].flags & DBE_FLD_GROUP_MEMBER); ++m) {
            int off = t.fields[m].offset - f.offset;
            if (off < 0 || off + t.fields[m].length > f.length) continue;
            st = write_field(int(m), slot, value + off, addr, false);
        }
    } else {
        std::memcpy(old, value, size_t(f.length));
        st = rec_journal(addr, slot, f.offset, f.length, REC_JRN_BYTES);
    }
    if (st != DBE_OK || !changed) return st;
    if (f.flags & DBE_FLD_SORT) st = resort(fi, slot, addr);
    if (group >= 0) {
        // Done even if the sorting failed, because the group's old entry is already gone.
        int32_t s2 = dbe_keys.insert(group, slot + t.fields[size_t(group)].offset, addr);
        if (s2) return s2;
    }
    return st;
}

int32_t rec_write_field(int fi, uint8_t *slot, const uint8_t *value, db_address addr) {
    return write_field(fi, slot, value, addr, true);
}

// Sets the update stamp of a stamped type and journals it.
static int32_t touch_update_stamp(int ri, uint8_t *p, db_address a, int kind) {
    // Changes the second stamp word and leaves the first, which was set when the record was
    // created. A negative result of stamp_of is an error status.
    const dbe_record_row &r = cur().records[size_t(ri)];
    if (!(r.flags & DBE_REC_TIMESTAMPED) || dbe_config::single_user) return DBE_OK;
    int32_t s = stamp_of(r.file);
    if (s < 0) return s;
    le_put32(p + DBE_SLOT_STAMPS + 4, uint32_t(s));
    return rec_journal(a, p, DBE_SLOT_STAMPS + 4, 4, kind);
}

// Replaces the data of the current record in two passes. The first checks the fields and changes
// nothing; the second writes, so a duplicate value is found while the record is still whole.
int32_t d_write_record(const void *data, dbe_task **task, int dbn) {
    if (dbe_select(dbn, task) != DBE_OK) return db_status;
    dbe_task &t = cur();
    db_address a = t.current_record;
    if (!a) return dbe_error(-7, 318);
    uint8_t *p;
    if (int32_t st = rec_read_slot(a, &p, true, true)) return st;
    if (le_get_i16(p) < 0) {
        dio_unpin_record(a);
        return db_status = DBE_DELETED;
    }
    int ri = rec_slot_type(p);
    if (ri < 0) {
        dio_unpin_record(a);
        return dbe_error(-3, 319);
    }
    const dbe_record_row r = t.records[size_t(ri)];
    const auto *src = static_cast<const uint8_t *>(data);
    field_range fr = fields_of(ri);
    std::vector<uint8_t> nv, ov;
    // The observer is called while the slot still holds the old contents, and before the checks,
    // so it also hears of a change that is then refused.
    rec_observe(DBE_REC_CHANGING, ri, a, p);
    auto fail = [&](int32_t st) {
        dio_unpin_record(a);
        return db_status = st;
    };
    for (int fi = fr.first; fi < fr.end; ++fi) {
        const dbe_field_row &f = t.fields[size_t(fi)];
        // Group members are covered by the check and the write of their group.
        if (f.flags & DBE_FLD_GROUP_MEMBER) continue;
        const uint8_t *v = value_in(r, f, src, true);
        if (f.type == 'k') {
            nv.assign(size_t(f.length) + 1, 0);
            dbe_keys.build(fi, src, r.data_offset, nv.data(), false);
            v = nv.data();
        }
        if (int32_t st = rec_check_field_change(fi, p, v)) return fail(st);
    }
    // Runs from last to first because compound keys stand after the data fields. Their old values
    // are built from components in the slot, which must not have been overwritten yet.
    for (int fi = fr.end - 1; fi >= fr.first; --fi) {
        const dbe_field_row f = t.fields[size_t(fi)];
        if (f.type == 'k') {
            ov.assign(size_t(f.length) + 1, 0);
            nv.assign(size_t(f.length) + 1, 0);
            dbe_keys.build(fi, p, 0, ov.data(), true);
            dbe_keys.build(fi, src, r.data_offset, nv.data(), true);
            // The entry is exchanged only when the built value has changed and the key is stored;
            // an optional key whose bit is clear has no entry to remove.
            if (dbe_compare_field(fi, ov.data(), nv.data()) != 0 && rec_key_stored(fi, p)) {
                int32_t st = dbe_keys.remove(fi, ov.data(), a);
                if (st == DBE_NOT_FOUND) return fail(dbe_error(-910, 320));
                if (st || (st = dbe_keys.insert(fi, nv.data(), a))) return fail(st);
            }
        } else if (!(f.flags & DBE_FLD_GROUP_MEMBER)) {
            if (int32_t st = rec_write_field(fi, p, value_in(r, f, src, true), a)) return fail(st);
        }
    }
    if (int32_t st = touch_update_stamp(ri, p, a, REC_JRN_UPDATE)) return fail(st);
    return dio_write_record(a, nullptr, true);
}

// Changes one field of the current record. Compound keys (-15) and their components (-39) are
// refused, because this path does not rebuild compound key entries; d_write_record does.
int32_t d_write_field(int32_t field, const void *value, dbe_task **task, int dbn) {
    if (dbe_select(dbn, task) != DBE_OK) return db_status;
    int fi;
    const dbe_field_row *f;
    if (int32_t st = dbe_check_field(field, nullptr, &fi, nullptr, &f)) return st;
    if (f->type == 'k') return dbe_error(-15, 184);
    if (f->flags & DBE_FLD_COMPONENT) return dbe_error(-39, 185);
    db_address a = cur().current_record;
    if (!a) return dbe_error(-7, 186);
    uint8_t *p;
    if (int32_t st = rec_read_slot(a, &p, true, true)) return st;
    int ri = rec_slot_type(p);
    // A deleted slot also gives ri -1. The status set here skips the steps below, so that index is
    // not used.
    int32_t st = le_get_i16(p) < 0 ? DBE_DELETED : DBE_OK;
    const auto *v = static_cast<const uint8_t *>(value);
    if (st == DBE_OK) rec_observe(DBE_REC_CHANGING, ri, a, p);
    if (st == DBE_OK) st = rec_check_field_change(fi, p, v);
    if (st == DBE_OK) st = rec_write_field(fi, p, v, a);
    if (st == DBE_OK) st = touch_update_stamp(ri, p, a, REC_JRN_STAMP);
    if (st != DBE_OK) {
        dio_unpin_record(a);
        return db_status = st;
    }
    return dio_write_record(a, nullptr, true);
}

// Takes the record's stored keys out of the index, sets both stamps and frees the slot. Set
// connections are not looked at, so rec_check_delete tests them first.
int32_t rec_remove(int ri, db_address a) {
    dbe_task &t = cur();
    uint8_t *p;
    if (int32_t st = rec_read_slot(a, &p, true, true)) return st;
    rec_observe(DBE_REC_CHANGING, ri, a, p);
    field_range fr = fields_of(ri);
    std::vector<uint8_t> kv;
    for (int fi = fr.first; fi < fr.end; ++fi) {
        const dbe_field_row &f = t.fields[size_t(fi)];
        // Uses the bitmap as well, so optional keys that were not stored are not looked for in the
        // index.
        if (!rec_key_stored(fi, p)) continue;
        const uint8_t *v = p + f.offset;
        if (f.type == 'k') {
            kv.assign(size_t(f.length) + 1, 0);
            dbe_keys.build(fi, p, 0, kv.data(), true);
            v = kv.data();
        }
        if (int32_t st = dbe_keys.remove(fi, v, a)) {
            dio_unpin_record(a);
            return db_status = st;
        }
    }
    const dbe_record_row &r = t.records[size_t(ri)];
    if ((r.flags & DBE_REC_TIMESTAMPED) && !dbe_config::single_user) {
        int32_t s = stamp_of(r.file);
        if (s < 0) {
            dio_unpin_record(a);
            return s;
        }
        le_put32(p + DBE_SLOT_STAMPS, uint32_t(s));
        le_put32(p + DBE_SLOT_STAMPS + 4, uint32_t(s));
        if (int32_t st = rec_journal(a, p, DBE_SLOT_STAMPS, 8, REC_JRN_REMOVE)) {
            dio_unpin_record(a);
            return st;
        }
    }
    // The slot is written back and its pin dropped before it is handed to dio_free_slot.
    if (int32_t st = dio_write_record(a, nullptr, true)) return st;
    return dio_free_slot(r.file, dbe_addr_slot(a));
}

// Deletes the current record only if no set still holds it: an owner that has members gives -12
// and a connected member gives -13. setp_member_row returns a negative number when the type is not
// a member of the set.
int32_t rec_check_delete(dbe_task **task, int dbn) {
    if (dbe_select(dbn, task) != DBE_OK) return db_status;
    dbe_task &t = cur();
    db_address a = t.current_record;
    if (!a) return dbe_error(-7, 77);
    uint8_t *p;
    if (int32_t st = rec_read_slot(a, &p, false, true)) return st;
    if (le_get_i16(p) < 0) return db_status = DBE_DELETED;
    int ri = rec_slot_type(p);
    if (ri < 0) return dbe_error(-3, 79);
    if (t.records[size_t(ri)].field_count == -1) return dbe_error(-22, 80);
    const dbe_db_entry &e = db();
    for (int s = e.first[DBT_SET]; s < e.first[DBT_SET] + e.count[DBT_SET]; ++s) {
        if (t.sets[size_t(s)].owner == ri) {
            dbe_owner_block ob;
            if (rec_owner_pointers(s, p, &ob) == DBE_OK && ob.count != 0) return dbe_error(-12, 81);
        }
        if (setp_member_row(s, ri) >= 0) {
            dbe_member_block mb;
            if (rec_member_pointers(s, p, &mb) == DBE_OK && mb.owner) return dbe_error(-13, 82);
        }
    }
    return rec_remove(ri, a);
}

// Deletes the current record after taking it out of its sets. Members it owns are disconnected and
// not deleted. rec_check_delete then repeats the set tests and does the removal.
int32_t d_delete_record(dbe_task **task, int dbn) {
    if (dbe_select(dbn, task) != DBE_OK) return db_status;
    dbe_task &t = cur();
    int32_t type;
    if (int32_t st = d_current_record_type(&type, nullptr, t.selected_db)) return st;
    db_address a = t.current_record;
    int db_no = t.selected_db;
    int ri = db().first[DBT_RECORD] + type - DBE_RECORD_BASE;
    const dbe_db_entry e = db();
    for (int s = e.first[DBT_SET]; s < e.first[DBT_SET] + e.count[DBT_SET]; ++s) {
        int32_t setno = DBE_SET_BASE + s - e.first[DBT_SET];
        db_address so = t.cur_owner[size_t(s)], sm = t.cur_member[size_t(s)];
        if (t.sets[size_t(s)].owner == ri) {
            t.cur_owner[size_t(s)] = a;
            t.cur_member[size_t(s)] = 0;
            // Each round disconnects the first member, so the next one becomes first; the loop
            // ends when none can be found.
            while (d_first_member(setno, nullptr, db_no) == DBE_OK) {
                int32_t st = d_disconnect_member(setno, nullptr, db_no);
                if (st < 0) return st;
            }
            t.current_record = a;
        }
        if (setp_member_row(s, ri) >= 0) {
            // The test works on the current record, which the owner part or an earlier set may
            // have moved.
            t.current_record = a;
            if (d_test_connected(setno, nullptr, db_no) == DBE_OK) {
                if (int32_t st = setp_make_current_member(a, s)) return st;
                int32_t st = d_disconnect_member(setno, nullptr, db_no);
                if (st < 0) return st;
            }
        }
        t.current_record = a;
        // Puts the set's earlier owner and member back without leaving the deleted address behind.
        // If the record was the owner, both are cleared; if it was the member, that alone becomes
        // 0.
        if (so == a) {
            t.cur_owner[size_t(s)] = t.cur_member[size_t(s)] = 0;
        } else {
            t.cur_owner[size_t(s)] = so;
            t.cur_member[size_t(s)] = sm == a ? 0 : sm;
        }
    }
    // The member loop ends on a status other than DBE_OK, which must not remain as the result.
    db_status = DBE_OK;
    int32_t st = rec_check_delete(nullptr, db_no);
    if (st != DBE_OK) return st;
    for (int s = e.first[DBT_SET]; s < e.first[DBT_SET] + e.count[DBT_SET]; ++s) {
        if (t.cur_owner[size_t(s)] == a) t.cur_owner[size_t(s)] = t.cur_member[size_t(s)] = 0;
        if (t.cur_member[size_t(s)] == a) t.cur_member[size_t(s)] = 0;
    }
    t.current_record = 0;
    return db_status = DBE_OK;
}

// Gives the current record's type in the caller's numbering. The lock bit is masked out, so a
// locked record reports the same type as an unlocked one.
int32_t d_current_record_type(int32_t *out, dbe_task **task, int dbn) {
    if (dbe_select(dbn, task) != DBE_OK) return db_status;
    db_address a = cur().current_record;
    if (!a) return dbe_error(-7, 187);
    uint8_t *p;
    if (int32_t st = rec_read_slot(a, &p, false, false)) return st;
    *out = DBE_RECORD_BASE + (le_get_i16(p) & ~DBE_LOCK_BIT);
    return DBE_OK;
}

// Writes 0 to out when there is no current record, and sets -7 directly without going through
// dbe_error.
int32_t d_get_current_address(db_address *out, dbe_task **task, int dbn) {
    if (dbe_select(dbn, task) != DBE_OK) return db_status;
    *out = cur().current_record;
    if (!*out) return db_status = -7;
    return DBE_OK;
}

// Makes a checked address current. A null pointer or address 0 clears the current record and
// counts as success; a deleted slot also clears it, but gives DBE_E_BAD_ADDRESS.
int32_t d_set_current_address(const db_address *addr, dbe_task **task, int dbn) {
    if (dbe_select(dbn, task) != DBE_OK) return db_status;
    dbe_task &t = cur();
    if (!addr || !*addr) {
        t.current_record = 0;
        return DBE_OK;
    }
    if (int32_t st = dbe_check_address(*addr)) return st;
    t.current_record = *addr;
    uint8_t *p;
    if (int32_t st = rec_read_slot(*addr, &p, false, false)) return st;
    if (le_get_i16(p) < 0) {
        t.current_record = 0;
        return db_status = DBE_E_BAD_ADDRESS;
    }
    return DBE_OK;
}

// Scans slots from..next-1 of a file for a record of type idx.
static int32_t scan_from(int file, int64_t from, int idx) {
    dbe_task &t = cur();
    int64_t m = dio_next_slot(file);
    if (m <= 0) return db_status;
    int fn = file - file_base();
    for (int64_t s = from; s < m; ++s) {
        db_address a = dbe_make_addr(fn, s);
        uint8_t *p;
        if (int32_t st = rec_read_slot(a, &p, false, false)) return st;
        int16_t id = le_get_i16(p);
        // Slots of different types can share a file, so deleted slots and those of another type
        // are passed over.
        if (id < 0 || (id & ~DBE_LOCK_BIT) != idx) continue;
        t.current_record = a;
        // The scan position is kept per database and apart from current_record, so the caller may
        // move to other records between two steps. A scan that finds nothing leaves both
        // unchanged.
        t.scans[size_t(t.selected_db)] = {int16_t(idx), int64_t(a)};
        return DBE_OK;
    }
    return db_status = DBE_NOT_FOUND;
}

int32_t d_first_of_type(int32_t rec, dbe_task **task, int dbn) {
    if (dbe_select(dbn, task) != DBE_OK) return db_status;
    int ri;
    const dbe_record_row *rr;
    if (int32_t st = dbe_check_record(rec, &ri, &rr)) return st;
    return scan_from(rr->file, 1, rec - DBE_RECORD_BASE);
}

int32_t d_next_of_type(dbe_task **task, int dbn) {
    if (dbe_select(dbn, task) != DBE_OK) return db_status;
    dbe_task &t = cur();
    const dbe_scan sc = t.scans[size_t(t.selected_db)];
    // A negative type means no scan has been started in this database, so there is nothing to
    // continue.
    if (sc.record_type < 0) return dbe_error(-46, 337);
    db_address pos = db_address(sc.position);
    // Resumes in the slot after the last hit: a hit in slot 7 goes on at 8. The file in the
    // address is relative to the database, hence file_base.
    return scan_from(file_base() + dbe_addr_file(pos), dbe_addr_slot(pos) + 1, sc.record_type);
}

// Sets aside a key value for d_create_from_staged. Staging the same field again overwrites the
// value, and it stays staged after a record has been created from it.
int32_t d_stage_key(int32_t field, const void *value, dbe_task **task, int dbn) {
    if (dbe_select(dbn, task) != DBE_OK) return db_status;
    int fi;
    const dbe_field_row *f;
    if (int32_t st = dbe_check_field(field, nullptr, &fi, nullptr, &f)) return st;
    if (f->key_kind == 'n') return dbe_error(-17, 393);
    staged_key *k = find_staged(fi);
    if (!k) {
        k = new (std::nothrow) staged_key{int16_t(fi), {}};
        if (!k) return dbe_error(DBE_E_NO_MEMORY, 394);
        // The node belongs to this function until the list has taken it, so a failed allocation
        // must delete it.
        try {
            k->value.assign(size_t(f->length) + 1, 0);
            cur().staged_keys.add_rename(k);
        } catch (const std::bad_alloc &) {
            delete k;
            return dbe_error(DBE_E_NO_MEMORY, 395);
        }
    }
    const auto *v = static_cast<const uint8_t *>(value);
    // Cleared first, so a shorter string leaves nothing of an earlier, longer one behind.
    std::fill(k->value.begin(), k->value.end(), 0);
    if (f->type == 'c' && f->dims[0] && !f->dims[1])
        std::memcpy(k->value.data(), v, strnlen(reinterpret_cast<const char *>(v), size_t(f->length)));
    else if (f->type == 'c' && !f->dims[0])
        k->value[0] = v[0];
    else
        std::memcpy(k->value.data(), v, size_t(f->length));
    return DBE_OK;
}

// Creates a record with just its staged key fields filled; the other fields stay zero. Types with
// the compound flag are refused with -39.
int32_t d_create_from_staged(int32_t rec, dbe_task **task, int dbn) {
    if (dbe_select(dbn, task) != DBE_OK) return db_status;
    int ri;
    const dbe_record_row *rr;
    if (int32_t st = dbe_check_record(rec, &ri, &rr)) return st;
    if (rr->flags & DBE_REC_COMPOUND) return dbe_error(-39, 396);
    dbe_task &t = cur();
    field_range fr = fields_of(ri);
    for (int fi = fr.first; fi < fr.data_end; ++fi) {
        if (t.fields[size_t(fi)].key_kind != 'u') continue;
        staged_key *k = find_staged(fi);
        // A missing or duplicate unique value is found here, before a slot has been taken. A
        // missing value of another key shows up in the loop below.
        if (!k) return dbe_error(-10, 397);
        if (int32_t st = unique_probe(fi, k->value.data())) return db_status = st;
    }
    db_address a;
    uint8_t *p;
    if (int32_t st = new_slot(ri, &a, &p)) return st;
    int32_t st = DBE_OK;
    for (int fi = fr.first; st == DBE_OK && fi < fr.data_end; ++fi) {
        const dbe_field_row &f = t.fields[size_t(fi)];
        if (f.key_kind == 'n' || opt_key_number(f)) continue;
        staged_key *k = find_staged(fi);
        if (!k) {
            st = dbe_error(-10, 398);
            break;
        }
        st = dbe_keys.insert(fi, k->value.data(), a);
        if (st == DBE_OK) std::memcpy(p + f.offset, k->value.data(), size_t(f.length));
    }
    // Journalled after the key fields have been copied, so the entry holds the finished slot.
    if (st == DBE_OK)
        st = rec_journal(a, p, 0, t.files[size_t(rr->file)].slot_size, REC_JRN_STAGED);
    if (st != DBE_OK) {
        dio_write_record(a, nullptr, true);
        rec_remove(ri, a);
        return db_status = st;
    }
    if ((st = dio_write_record(a, nullptr, true))) return st;
    t.current_record = a;
    rec_observe(DBE_REC_CREATED, ri, a, p);
    return DBE_OK;
}

// Sets the function that rec_observe calls on this task; a null function turns the calls off.
int32_t d_set_record_observer(dbe_record_observer fn, void *arg, dbe_task **task) {
    if (dbe_select(DBE_DB_NONE, task) != DBE_OK) return db_status;
    cur().observer = fn;
    cur().observer_arg = arg;
    return DBE_OK;
}

// Takes the address as given, without the address check and the slot read that
// d_set_current_address does.
int32_t d_make_current(db_address addr, dbe_task **task, int dbn) {
    if (dbe_select(dbn, task) != DBE_OK) return db_status;
    cur().current_record = addr;
    return DBE_OK;
}

bool d_record_readable(int32_t rec, int32_t key_field, dbe_task **task, int dbn) {
    if (dbe_select(dbn, task) != DBE_OK) return false;
    int ri, fi;
    const dbe_record_row *rr;
    const dbe_field_row *f;
    if (!dbe_record_index(rec - DBE_RECORD_BASE, &ri, &rr)) return false;
    if (dbe_check_field(key_field, nullptr, &fi, nullptr, &f) != DBE_OK) {
        // This call answers a question, so an unknown key field gives false and leaves no error
        // status behind.
        db_status = DBE_OK;
        return false;
    }
    // The key's file matters only when the field has a key; for 'n' the record's file decides
    // alone.
    return dio_file_readable(rr->file) && (f->key_kind == 'n' || dio_file_readable(f->key_file));
}

// The list holds untyped pointers, so the nodes are deleted here by their real type before the
// list is emptied. close_all calls this, so staged values do not outlive a close.
void staged_keys_free() {
    dblist &l = cur().staged_keys;
    for (void *n = l.rewind() ? l.first() : nullptr; n; n = l.next())
        delete static_cast<staged_key *>(n);
    l.free_all();
}
