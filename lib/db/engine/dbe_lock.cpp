/*
 * Tracks the locks that a task holds on record types, sets and keys in shared mode, and turns them
 * into per-file requests to the lock manager. Each lockable item has an entry with a state char
 * and the files it covers, while each file has counts that decide whether a message is needed at
 * all. A lock call changes the chars and queues files in the request packet, sends it, applies the
 * file stamps of the reply and then updates the counts; a refusal puts the chars back. Freeing
 * works from the counts to a second packet. Both packets belong to the task's shared-mode state,
 * so a round of queueing has to start with clear_packets.
 */
#include "lib/db/engine/dbe_lock.h"

#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "lib/db/engine/dbe_cache.h"
#include "lib/db/engine/dbe_country.h"
#include "lib/db/engine/dbe_filelayout.h"
#include "lib/db/engine/dbe_journal.h"
#include "lib/db/engine/dbe_key.h"
#include "lib/db/engine/dbe_lockmgr.h"
#include "lib/db/engine/dbe_lockmgr_proto.h"
#include "lib/db/engine/dbe_slots.h"
#include "lib/db/engine/dbe_status.h"

namespace {

dbe_task &cur() { return dbe_cur(); }

// Record types with this flag cannot be locked: entry_of refuses them with -33, and their lock
// state reads as 's'.
constexpr int16_t REC_STATIC = 0x2;
// Both packets hold a 16-bit count at byte 16 and entries from byte 18. A request entry takes 4
// bytes, file number then lock char, so entry 2 starts at 18 + 8 = 26; a free entry is the 2-byte
// file number alone.
constexpr int PKT_COUNT = 16, PKT_ENTRIES = 18;

// Every open state except 1 counts as exclusive, including 0, in which nothing is open.
// d_free_all_locks therefore tests for 0 before it calls this.
bool exclusive() { return cur().open_state != 1; }

int16_t req_count() { return lmp_get16(dbe_sm().req.data() + PKT_COUNT); }
int16_t free_count() { return lmp_get16(dbe_sm().fre.data() + PKT_COUNT); }

// Makes the per-file tables and both packets as large as the file table.
void size_tables() {
    dbe_task &t = cur();
    dbe_shared_mode &s = dbe_sm();
    // The tables only grow here. The packets get room for one entry per file, which is enough
    // because request_file merges repeated requests for a file.
    size_t n = t.files.size();
    if (t.file_locks.size() < n) t.file_locks.resize(n);
    if (s.keep_count.size() < n) s.keep_count.resize(n, 0);
    if (s.lm_file_no.size() < n) s.lm_file_no.resize(n, 0);
    if (s.journalled.size() < n) s.journalled.resize(n, 0);
    if (s.req.size() < size_t(lm_lock_size(int(n)))) s.req.resize(size_t(lm_lock_size(int(n))), 0);
    if (s.fre.size() < size_t(lm_free_size(int(n)))) s.fre.resize(size_t(lm_free_size(int(n))), 0);
}

// The file numbers and lock chars of the latest request, kept for lk_last_request. Clearing the
// packets empties it, and so does sending an empty request.
std::vector<std::pair<int16_t, char>> last_sent;

void clear_packets() {
    last_sent.clear();
    size_tables();
    // Setting the counts to zero is enough: entries beyond the count are not read.
    lmp_put16(dbe_sm().req.data() + PKT_COUNT, 0);
    lmp_put16(dbe_sm().fre.data() + PKT_COUNT, 0);
}

dbe_file_lock &flock(int f) { return cur().file_locks[size_t(f)]; }
int16_t lm_no(int f) { return dbe_sm().lm_file_no[size_t(f)]; }

// Forgets the page remembered as last used in the cache. apply_stamps calls this before it handles
// the listed files, whose cached pages may be out of date.
void dio_page_hash_stale() {
    dio_cache.last.owner = nullptr;
    dio_cache.last.desc = -1;
}

// Adds or strengthens the request for one file.
void request_file(int f, char c) {
    dbe_shared_mode &s = dbe_sm();
    uint8_t *p = s.req.data();
    int n = req_count();
    for (int i = 0; i < n; ++i) {
        uint8_t *e = p + PKT_ENTRIES + 4 * i;
        if (lmp_get16(e) != lm_no(f)) continue;
        char held = char(lmp_get16(e + 2));
        // A queued lock is replaced only by a stronger one: 'r' gives way to anything, 'i' to 'w'
        // or 'x', and 'x' replaces all. A file queued as 'w' stays 'w' when another item of the
        // group asks for 'r'.
        if (held == 'r' || c == 'x' || (held == 'i' && c == 'w')) lmp_put16(e + 2, c);
        return;
    }
    lmp_put16(p + PKT_ENTRIES + 4 * n, lm_no(f));
    lmp_put16(p + PKT_ENTRIES + 4 * n + 2, c);
    lmp_put16(p + PKT_COUNT, n + 1);
}

void request_entry_files(const dbe_lock_entry &e, char c) {
    for (int16_t f : e.files) {
        const dbe_file_lock &l = flock(f);
        bool in_packet = false;
        // A file already queued by an earlier item of the group is merged there. Its counts still
        // show the state before the group, as they change only after the grant, so they cannot
        // answer for it.
        for (int i = 0; i < req_count(); ++i)
            if (lmp_get16(dbe_sm().req.data() + PKT_ENTRIES + 4 * i) == lm_no(f)) in_packet = true;
        if (in_packet) { request_file(f, c); continue; }
        // An exclusive lock on the file covers whatever is asked now.
        if (l.excl_count != 0) continue;
        // lock_level is 0 for no lock, a positive number of read holders, -1 for write and -2 for
        // intent. With level 2, another 'r' needs no message and merely raises the count after the
        // grant, whereas 'w' or 'i' must be requested.
        if (l.lock_level == 0 || (l.lock_level > 0 && (c == 'w' || c == 'i')) ||
            (l.lock_level == -2 && c == 'w') || c == 'x')
            request_file(f, c);
    }
}

void free_file(int f) {
    // Saved key positions on a key file no longer locked are stale.
    if (cur().files[size_t(f)].type == 'k') btree_invalidate_paths(f);
    dbe_shared_mode &s = dbe_sm();
    // Appends without looking for duplicates, so a caller may queue a file once per packet.
    // Nothing is sent until lk_send_free.
    int n = free_count();
    lmp_put16(s.fre.data() + PKT_ENTRIES + 2 * n, lm_no(f));
    lmp_put16(s.fre.data() + PKT_COUNT, n + 1);
}

// The char transition of one entry; kept tells the caller that a k request
// set the kept flag.
int32_t set_char(dbe_lock_entry &e, char c, bool *kept) {
    *kept = false;
    // Saved before any check, so that d_lock_group can restore cur from prev even when the change
    // itself is refused.
    e.prev = e.cur;
    bool txn = cur().in_transaction();
    switch (c) {
    case 'r':
        if (e.cur != 'f') return dbe_error(-23, 116);
        break;
    case 'w':
        // Write and intent locks exist only inside a transaction, whose end releases them or steps
        // them down. 'x' has no such condition and outlasts the transaction.
        if (!txn) return dbe_error(DBE_E_NO_TRANSACTION, 117);
        if (e.cur != 'f' && e.cur != 'r' && e.cur != 'i') return dbe_error(-23, 118);
        break;
    case 'x':
        if (e.cur != 'f' && e.cur != 'r') return dbe_error(-23, 119);
        break;
    case 'i':
        if (!txn) return dbe_error(DBE_E_NO_TRANSACTION, 120);
        if (e.cur != 'f' && e.cur != 'r') return dbe_error(-23, 121);
        break;
    case 'k':
        if (!txn) return dbe_error(DBE_E_NO_TRANSACTION, 114);
        if (e.cur == 'f') return dbe_error(DBE_E_UNLOCKED, 115);
        // Keeping sends nothing to the lock manager; it raises a count on each file that
        // lk_end_transaction takes as the new read level. An 'x' entry needs no keep, since the
        // end of a transaction leaves it alone, and a repeated keep is not counted twice.
        if (e.cur != 'x' && !e.kept) {
            e.kept = 1;
            for (int16_t f : e.files) ++dbe_sm().keep_count[size_t(f)];
            *kept = true;
        }
        return DBE_OK;
    default:
        return dbe_error(-11, 122);
    }
    // The new char is set before the lock is granted. d_lock_group puts the old one back if the
    // request fails.
    e.cur = c;
    request_entry_files(e, c);
    return DBE_OK;
}

// Finds the entry of a lock item of the selected database.
int32_t entry_of(int32_t item, dbe_lock_entry **out) {
    dbe_task &t = cur();
    dbe_shared_mode &s = dbe_sm();
    const dbe_db_entry *e = t.entry();
    if (!e) return dbe_error(DBE_E_NOT_OPEN, 113);
    // Item numbers fall into ascending ranges for records, sets and key fields. The distance from
    // the range's base is the index within the selected database, and adding the database's first
    // index gives the task-wide one.
    if (item < DBE_RECORD_BASE) return dbe_error(-40, 113);
    if (item < DBE_SET_BASE) {
        int n = item - DBE_RECORD_BASE;
        if (n >= e->count[DBT_RECORD]) return dbe_error(-3, 111);
        int g = e->first[DBT_RECORD] + n;
        if (t.records[size_t(g)].flags & REC_STATIC) return dbe_error(-33, 112);
        *out = &s.rec[size_t(g)];
        return DBE_OK;
    }
    if (item < DBE_KEY_BASE) {
        int n = item - DBE_SET_BASE;
        if (n >= e->count[DBT_SET]) return dbe_error(-2, 110);
        *out = &s.set[size_t(e->first[DBT_SET] + n)];
        return DBE_OK;
    }
    // Key items number the fields of the selected database.
    int k = item - DBE_KEY_BASE;
    if (k >= e->count[DBT_FIELD]) return dbe_error(-5, 109);
    // The table holds -1 for a field without a key, which has no lock entry.
    int32_t ki = s.key_of_field[size_t(e->first[DBT_FIELD] + k)];
    if (ki < 0) return dbe_error(-5, 109);
    *out = &s.key[size_t(ki)];
    return DBE_OK;
}

// Applies the file stamps of a granted reply of len bytes.
int32_t apply_stamps(const uint8_t *r, int len) {
    // A reply too short for the pair list carries no stamps, which is not an error.
    if (len < LM_LOCK_REPLY_PAIRS) return DBE_OK;
    uint32_t now = lmp_get32(r + 12);
    int n = lmp_get16(r + 16);
    // The count comes from the reply, so it is checked against the received length before any pair
    // is read. Each pair takes 8 bytes: the file number at its start and the stamp 4 bytes further
    // on.
    if (n < 0 || LM_LOCK_REPLY_PAIRS + 8L * n > len) return dbe_error(DBE_E_SYSTEM, 123, "stamp count %d", n);
    if (n > 0) dio_page_hash_stale();
    dbe_task &t = cur();
    for (int i = 0; i < n; ++i) {
        int16_t no = lmp_get16(r + 20 + 8 * i);
        uint32_t stamp = lmp_get32(r + 24 + 8 * i);
        int f = -1;
        // The reply names files by the lock manager's numbers, which are mapped back to indexes of
        // the task's file table.
        for (size_t k = 0; k < t.files.size(); ++k)
            if (dbe_sm().lm_file_no[k] == no) f = int(k);
        if (f < 0) return dbe_error(DBE_E_SYSTEM, 123, "file %d", no);
        // The counts tested here are those from before the grant, because apply_stamps runs ahead
        // of apply_grant. A file this task had already locked keeps its header and simply takes
        // the new counter; swapping the two steps would make every newly locked file look like
        // that.
        if (flock(f).lock_level || flock(f).excl_count) {
            dio_set_file_counter(f, now);
            continue;
        }
        // Another process changed the file: its header is read again too.
        if (size_t(f) < t.file_counters.size() && t.file_counters[size_t(f)] < stamp &&
            size_t(f) < t.headers.size() && !t.headers[size_t(f)].changed)
            t.headers[size_t(f)].next_slot = 0;
        dio_check_file_counter(f, stamp, now);
    }
    return DBE_OK;
}

void sleep_s(int s) {
    struct timespec ts {s, 0};
    // nanosleep leaves the remaining time in ts, so a wait interrupted by a signal goes on for the
    // rest instead of starting over.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {}
}

void apply_grant(dbe_lock_entry &e) {
    // Brings the file counts in line with a granted entry. It must run once per grant, as 'r' and
    // 'x' are counted and freeing takes the same amounts off again.
    for (int16_t f : e.files) {
        dbe_file_lock &l = flock(f);
        switch (e.cur) {
        // Under a write or intent lock the level is negative and holds no reader count, so a read
        // grant leaves it as it is.
        case 'r': if (l.lock_level >= 0) ++l.lock_level; break;
        case 'w': l.lock_level = -1; break;
        case 'i': if (l.lock_level >= 0) l.lock_level = -2; break;
        case 'x':
            ++l.excl_count;
            // An entry going from 'r' to 'x' gives up its read count: with two readers on a file,
            // one of them turning exclusive leaves level 1 and excl_count 1.
            if (e.prev == 'r') --l.lock_level;
            break;
        }
    }
}

// Sends the request packet and the free packet.
int32_t send_both() {
    // If the request fails, the free packet is not sent.
    if (int32_t st = lk_send_request()) return st;
    return lk_send_free();
}

// Meaningful only after a request was really sent, as the buffer otherwise keeps older content.
// Callers whose packet may be empty look at req_count first.
int reply_status() { return lmp_get16(lmc_reply_buffer() + 8); }

// Frees one entry's locks outside a transaction.
int32_t free_entry(dbe_lock_entry &e, int txn_site, int unlocked_site) {
    if (cur().in_transaction()) return dbe_error(-29, txn_site);
    if (e.cur == 'f') return dbe_error(DBE_E_UNLOCKED, unlocked_site);
    clear_packets();
    for (int16_t f : e.files) {
        dbe_file_lock &l = flock(f);
        if (e.cur == 'r' && l.lock_level > 0) {
            // The file is released only when its last reader goes and no exclusive lock remains.
            // At level 2 this just counts down to 1 and sends nothing.
            if (--l.lock_level == 0 && l.excl_count == 0) free_file(f);
        } else if (e.cur == 'x') {
            if (--l.excl_count == 0) {
                if (l.lock_level > 0) {
                    // Other items still read the file, so its exclusive lock is stepped down to
                    // 'r' and not freed.
                    request_file(f, 'r');
                } else {
                    // Changed pages must be written before the file is released, or another
                    // process could lock it and read old data. If the flush fails, the free packet
                    // is not sent.
                    if (int32_t st = dio_flush()) return st;
                    free_file(f);
                }
            }
        }
        if (e.kept) {
            // Takes back what a 'k' request added; a count below zero means the bookkeeping no
            // longer adds up.
            if (--dbe_sm().keep_count[size_t(f)] < 0) return dbe_error(-908, 134);
        }
    }
    e.kept = 0;
    int32_t st = send_both();
    // The entry becomes free whatever send_both returned, and the caller still gets the error.
    e.cur = 'f';
    return st;
}

template <class Fn> void each_entry(Fn fn) {
    dbe_shared_mode &s = dbe_sm();
    for (auto *v : {&s.rec, &s.set, &s.key})
        for (dbe_lock_entry &e : *v) fn(e);
}

}  // namespace

dbe_shared_mode &dbe_sm() {
    dbe_task &t = cur();
    // Creates the state on first use. lk_drop_tables and lk_clear_keeps test the pointer
    // themselves, so they do not create it just to clear it.
    if (!t.shared_mode) t.shared_mode = std::make_shared<dbe_shared_mode>();
    return *t.shared_mode;
}

std::vector<std::pair<int16_t, char>> lk_last_request() { return last_sent; }

void lk_forget_all_files() {
    // Setting next_slot to 0 makes a header be read again. Headers with changes not yet written
    // are left out, as rereading would lose those changes.
    dbe_task &t = cur();
    for (dio_file_header &h : t.headers)
        if (!h.changed) h.next_slot = 0;
    dio_discard_task_pages();
}

int32_t tbl_grow(void **table, size_t new_size, size_t old_size) {
    if (!table) return dbe_error(DBE_E_BAD_POINTER, 0);
    // The new part of the table is zeroed. A size of 0 asks for one byte, so a null result can
    // only mean that memory ran out, and then the old table is still intact.
    void *n = std::calloc(1, new_size ? new_size : 1);
    if (!n) return dbe_error(DBE_E_NO_MEMORY, 0);
    if (*table && old_size) std::memcpy(n, *table, std::min(old_size, new_size));
    std::free(*table);
    *table = n;
    return DBE_OK;
}

int32_t tbl_remove_range(void **table, int first, int last, int count, size_t entry_size) {
    if (!table || !*table) return dbe_error(DBE_E_BAD_POINTER, 0);
    // An empty range at the table's end, or one that ends before entry 0, removes nothing and
    // succeeds.
    if (first == count || last < 0) return DBE_OK;
    if (first < 0 || last < first || last >= count || entry_size == 0)
        return dbe_error(DBE_E_SYSTEM, 0);
    auto *b = static_cast<uint8_t *>(*table);
    // last is inclusive: removing 1 to 2 of 5 entries moves entries 3 and 4 down to 1 and 2. The
    // block keeps its size, and lowering the count is left to the caller.
    std::memmove(b + size_t(first) * entry_size, b + size_t(last + 1) * entry_size,
                 size_t(count - last - 1) * entry_size);
    return DBE_OK;
}

int32_t lk_build_tables() {
    dbe_task &t = cur();
    dbe_shared_mode &s = dbe_sm();
    try {
        size_tables();
        // Lists a file once per entry even if several keys or members share it. Duplicates would
        // make one lock count the file twice.
        auto add_file = [](dbe_lock_entry &e, int f) {
            if (std::find(e.files.begin(), e.files.end(), int16_t(f)) == e.files.end())
                e.files.push_back(int16_t(f));
        };
        // Entries of databases already open are kept; new ones are added.
        size_t old_rec = s.rec.size(), old_set = s.set.size(), old_fld = s.key_of_field.size();
        s.rec.resize(t.records.size());
        s.set.resize(t.sets.size());
        s.key_of_field.resize(t.fields.size(), -1);
        for (size_t r = old_rec; r < t.records.size(); ++r) {
            dbe_lock_entry &e = s.rec[r];
            e = dbe_lock_entry{};
            add_file(e, t.records[r].file);
            const dbe_record_row &row = t.records[r];
            // A record lock covers the record's data file and the key file of each of its key
            // fields.
            for (int i = 0; i < row.field_count; ++i) {
                const dbe_field_row &fr = t.fields[size_t(row.first_field + i)];
                if (fr.key_kind != 'n') add_file(e, fr.key_file);
            }
        }
        for (size_t k = old_set; k < t.sets.size(); ++k) {
            dbe_lock_entry &e = s.set[k];
            e = dbe_lock_entry{};
            const dbe_set_row &row = t.sets[k];
            // A set lock covers the files of the owner and of all member record types.
            add_file(e, t.records[size_t(row.owner)].file);
            for (int m = 0; m < row.member_count; ++m)
                add_file(e, t.records[size_t(t.members[size_t(row.first_member + m)].record)].file);
        }
        for (size_t f = old_fld; f < t.fields.size(); ++f) {
            if (t.fields[f].key_kind == 'n') continue;
            // Key entries are appended in field order, so those of one database lie side by side;
            // lk_drop_tables relies on this.
            s.key_of_field[f] = int32_t(s.key.size());
            dbe_lock_entry e;
            e.files.push_back(t.fields[f].key_file);
            s.key.push_back(std::move(e));
        }
    } catch (const std::bad_alloc &) {
        return dbe_error(DBE_E_NO_MEMORY, 0);
    }
    return DBE_OK;
}

void lk_drop_tables(int db) {
    dbe_task &t = cur();
    if (!t.shared_mode) return;
    dbe_shared_mode &s = *t.shared_mode;
    // An index outside the open databases clears the tables for all of them.
    if (db < 0 || size_t(db) >= t.dbs.size()) {
        s.rec.clear(); s.set.clear(); s.key.clear(); s.key_of_field.clear();
        s.keep_count.clear(); s.lm_file_no.clear(); s.journalled.clear();
        return;
    }
    // Reads the database's index ranges, so its entry in t.dbs must still be in place and
    // unchanged when this is called.
    const dbe_db_entry &e = t.dbs[size_t(db)];
    int f0 = e.first[DBT_FILE], nf = e.count[DBT_FILE];
    auto erase = [](auto &v, int first, int n) {
        // A range reaching beyond the table is skipped, as happens when the table was never built
        // that far.
        if (size_t(first + n) <= v.size()) v.erase(v.begin() + first, v.begin() + first + n);
    };
    // Key entries of the database's fields go; later ones are renumbered.
    int fld0 = e.first[DBT_FIELD], nfld = e.count[DBT_FIELD];
    int k_lo = -1, k_n = 0;
    for (int i = fld0; i < fld0 + nfld && size_t(i) < s.key_of_field.size(); ++i)
        if (s.key_of_field[size_t(i)] >= 0) {
            if (k_lo < 0) k_lo = s.key_of_field[size_t(i)];
            ++k_n;
        }
    if (k_lo >= 0) erase(s.key, k_lo, k_n);
    erase(s.key_of_field, fld0, nfld);
    // Later fields point past the removed entries: with entries 4 to 6 gone, k_lo is 4 and k_n is
    // 3, so index 7 becomes 4.
    for (int32_t &k : s.key_of_field)
        if (k_lo >= 0 && k >= k_lo + k_n) k -= k_n;
    erase(s.rec, e.first[DBT_RECORD], e.count[DBT_RECORD]);
    erase(s.set, e.first[DBT_SET], e.count[DBT_SET]);
    erase(s.keep_count, f0, nf);
    erase(s.lm_file_no, f0, nf);
    erase(s.journalled, f0, nf);
    // Runs after the database's own entries are gone, so the files still listed lie outside its
    // range, and those above it move down by nf.
    each_entry([&](dbe_lock_entry &x) {
        for (int16_t &f : x.files)
            if (f >= f0 + nf) f = int16_t(f - nf);
    });
}

int32_t lk_send_request() {
    dbe_shared_mode &s = dbe_sm();
    int n = req_count();
    last_sent.clear();
    for (int i = 0; i < n; ++i)
        last_sent.emplace_back(lmp_get16(s.req.data() + PKT_ENTRIES + 4 * i),
                               char(lmp_get16(s.req.data() + PKT_ENTRIES + 4 * i + 2)));
    // An empty packet is not sent and leaves the reply buffer as it was.
    if (n == 0) return DBE_OK;
    if (size_t(lm_lock_size(n)) > s.req.size()) return dbe_error(DBE_E_SYSTEM, 126);
    std::vector<std::string> left;
    // Sends the same packet until the lock manager gives a final answer; waiting, recovery and a
    // checkpoint each lead to another round.
    for (;;) {
        int32_t st = lmc_tell_lock(s.slot, s.req.data(), lm_lock_size(n), lmc_reply_buffer(),
                                   lmc_reply_room());
        if (st) return dbe_error(st, 508);
        const uint8_t *r = lmc_reply_buffer();
        int rs = reply_status();
        if (rs == LM_WAIT) {
            sleep_s(s.lock_wait);
            continue;
        }
        if (rs == LM_RECOVER) {
            // The length at the start of the reply does not count its own 4 bytes, hence len + 4.
            // The result is held between zero and the room in the buffer before the name is read.
            int len = int(lmp_get32(r));
            std::string name = lmp_name_field(r + LM_LOCK_REPLY_PAIRS,
                                              size_t(std::max(0, std::min(len + 4, lmc_reply_room()) -
                                                                    LM_LOCK_REPLY_PAIRS)));
            if ((st = lmc_answer_recover(name, left, 509))) return st;
            continue;
        }
        if (rs == LM_CHECKPOINT_FIRST) {
            // The checkpoint must be finished and reported before the request is repeated. If it
            // fails, the lock manager is told so and the caller gets the checkpoint's own error.
            st = tjf_checkpoint();
            if (st == DBE_OK) {
                if ((st = lmc_tell_recovered(s.slot))) return dbe_error(st, 511);
                continue;
            }
            if (int32_t st2 = lmc_tell_recovery_failed(s.slot)) return dbe_error(st2, 510);
            return st;
        }
        // DBE_OK means just that a final reply arrived. It may still say busy or refused, so the
        // caller has to look at reply_status.
        return db_status = DBE_OK;
    }
}

int32_t lk_send_free() {
    dbe_shared_mode &s = dbe_sm();
    int n = free_count();
    if (n == 0) return DBE_OK;
    if (size_t(lm_free_size(n)) > s.fre.size()) return dbe_error(DBE_E_SYSTEM, 137);
    if (int32_t st = lmc_tell_free(s.slot, s.fre.data(), lm_free_size(n))) return dbe_error(st, 512);
    return DBE_OK;
}

int32_t d_lock_group(int count, const dbe_lock_item *items, dbe_task **task, int dbn) {
    if (dbe_select(dbn, task) != DBE_OK) return db_status;
    // Without shared access there is nobody to lock against, so the call succeeds without looking
    // at the items.
    if (exclusive()) return DBE_OK;
    if (count < 0 || (count > 0 && !items)) return dbe_error(DBE_E_BAD_POINTER, 113);
    clear_packets();
    std::vector<dbe_lock_entry *> done;
    std::vector<bool> kept;
    int32_t st = DBE_OK;
    // All items go into one packet, so the group is granted or refused as a whole.
    for (int i = 0; i < count; ++i) {
        dbe_lock_entry *e = nullptr;
        if ((st = entry_of(items[i].item, &e))) break;
        bool k = false;
        st = set_char(*e, items[i].type, &k);
        // The item is recorded even when set_char failed, so that the roll-back covers it; prev is
        // already set by then.
        done.push_back(e);
        kept.push_back(k);
        if (st) break;
    }
    if (st == DBE_OK) {
        uint8_t *r = lmc_reply_buffer();
        // Clears the status and the stamp count, because a group that needs no message leaves the
        // reply buffer unwritten.
        lmp_put16(r + 8, 0);
        lmp_put16(r + 16, 0);
        if ((st = lk_send_request()) == DBE_OK) {
            int rs = req_count() ? reply_status() : 0;
            if (rs == LM_BUSY || rs == LM_REFUSED) st = DBE_LOCK_UNAVAILABLE;
            else if (rs != 0) st = dbe_error(DBE_E_SYSTEM, 125, "reply status %d", rs);
        }
        if (st == DBE_OK) {
            int len = req_count() ? int(lmp_get32(r)) + 4 : 0;
            if ((st = apply_stamps(r, std::min(len, lmc_reply_room())))) {
                // fall through to the roll-back
            } else {
                // Counts change only now, after the stamps were applied without error, so the
                // roll-back below has no counts of locks to undo. 'k' items did their counting in
                // set_char.
                for (int i = 0; i < count; ++i)
                    if (items[i].type != 'k') apply_grant(*done[size_t(i)]);
                int listed = req_count() ? lmp_get16(r + 16) : 0;
                if (listed > 0 && cur().in_transaction()) {
                    if (tjf_start_transaction() == -925) lmc_tell_checkpoint(dbe_sm().slot);
                }
                return db_status = DBE_OK;
            }
        }
    }
    // Roll back every item handled.
    for (size_t i = done.size(); i-- > 0;) {
        // Undoes the items last to first. A keep gives its counts back, and any other item returns
        // to its previous char.
        dbe_lock_entry &e = *done[i];
        if (kept[i]) {
            e.kept = 0;
            for (int16_t f : e.files) --dbe_sm().keep_count[size_t(f)];
        } else {
            e.cur = e.prev;
        }
    }
    return db_status = st;
}

namespace {

int32_t lock_one(int32_t item, const char *type, dbe_task **task, int dbn) {
    // A null type becomes a zero char, which set_char rejects with -11.
    dbe_lock_item it{item, type ? *type : '\0'};
    return d_lock_group(1, &it, task, dbn);
}

// The global key entry of a field number (record x 1000 + field); the item
// number of the field in the selected database goes to *item.
int32_t key_field(int32_t field, int32_t *item, int not_key_site) {
    int rec = 0, fld = 0;
    const dbe_record_row *rr = nullptr;
    const dbe_field_row *fr = nullptr;
    if (int32_t st = dbe_check_field(field, &rec, &fld, &rr, &fr)) return st;
    // key_field reports a field without a key at the caller's own error site. For a key field it
    // builds the item from the local index: with first field 40, global field 43 gives
    // DBE_KEY_BASE + 3.
    if (fr->key_kind == 'n') return dbe_error(-17, not_key_site);
    const dbe_db_entry *e = cur().entry();
    *item = DBE_KEY_BASE + (fld - e->first[DBT_FIELD]);
    return DBE_OK;
}

}  // namespace

int32_t d_lock_record_type(int32_t rec, const char *type, dbe_task **task, int dbn) {
    if (dbe_select(dbn, task) != DBE_OK) return db_status;
    int idx = 0;
    if (int32_t st = dbe_check_record(rec, &idx, nullptr)) return st;
    return lock_one(rec, type, nullptr, dbn);
}

int32_t d_lock_set(int32_t set, const char *type, dbe_task **task, int dbn) {
    if (dbe_select(dbn, task) != DBE_OK) return db_status;
    int idx = 0;
    if (int32_t st = dbe_check_set(set, &idx, nullptr)) return st;
    return lock_one(set, type, nullptr, dbn);
}

int32_t d_lock_key(int32_t field, const char *type, dbe_task **task, int dbn) {
    if (dbe_select(dbn, task) != DBE_OK) return db_status;
    int32_t item = 0;
    if (int32_t st = key_field(field, &item, 107)) return st;
    return lock_one(item, type, nullptr, dbn);
}

int32_t d_free_record_lock(int32_t rec, dbe_task **task, int dbn) {
    if (dbe_select(dbn, task) != DBE_OK) return db_status;
    int idx = 0;
    // The number is checked before the mode, so a wrong record type is reported in exclusive mode
    // too.
    if (int32_t st = dbe_check_record(rec, &idx, nullptr)) return st;
    if (exclusive()) return DBE_OK;
    return free_entry(dbe_sm().rec[size_t(idx)], 130, 131);
}

int32_t d_free_set_lock(int32_t set, dbe_task **task, int dbn) {
    if (dbe_select(dbn, task) != DBE_OK) return db_status;
    int idx = 0;
    if (int32_t st = dbe_check_set(set, &idx, nullptr)) return st;
    if (exclusive()) return DBE_OK;
    return free_entry(dbe_sm().set[size_t(idx)], 132, 133);
}

int32_t d_free_key_lock(int32_t field, dbe_task **task, int dbn) {
    if (dbe_select(dbn, task) != DBE_OK) return db_status;
    int32_t item = 0;
    if (int32_t st = key_field(field, &item, 127)) return st;
    if (exclusive()) return DBE_OK;
    if (cur().in_transaction()) return dbe_error(-29, 128);
    dbe_lock_entry *e = nullptr;
    if (int32_t st = entry_of(item, &e)) return st;
    return free_entry(*e, 128, 129);
}

int32_t lk_release_files(int db) {
    dbe_task &t = cur();
    if (exclusive()) return DBE_OK;
    clear_packets();
    int lo = 0, hi = int(t.files.size());
    if (db >= 0 && size_t(db) < t.dbs.size()) {
        lo = t.dbs[size_t(db)].first[DBT_FILE];
        hi = lo + t.dbs[size_t(db)].count[DBT_FILE];
    }
    for (int f = lo; f < hi; ++f) {
        dbe_file_lock &l = flock(f);
        if (l.lock_level == 0) continue;
        // Drops read, write and intent locks alike. A file that also has an exclusive lock loses
        // its level but stays locked.
        l.lock_level = 0;
        if (l.excl_count == 0) free_file(f);
    }
    int32_t st = lk_send_free();
    // dbe_file_count() stands for every key file, so positions on files that free_file did not
    // handle go stale as well.
    if (st == DBE_OK) btree_invalidate_paths(dbe_file_count());
    // Chars are reset here only when all databases are released. d_free_all_locks goes database by
    // database and resets them itself at the end.
    if (st == DBE_OK && db < 0) lk_end_trans_chars();
    return st;
}

void lk_end_trans_chars() {
    each_entry([](dbe_lock_entry &e) {
        // Matches the chars to the file counts after a transaction: kept entries go on as readers,
        // exclusive ones stay, and the others become free.
        if (e.kept) {
            e.cur = 'r';
            e.kept = 0;
        } else if (e.cur != 'x') {
            e.cur = 'f';
        }
    });
}

void lk_clear_keeps() {
    dbe_task &t = cur();
    if (!t.shared_mode) return;
    // Drops the keeps without touching the lock chars or telling the lock manager.
    std::fill(t.shared_mode->keep_count.begin(), t.shared_mode->keep_count.end(), 0);
    each_entry([](dbe_lock_entry &e) { e.kept = 0; });
}

int32_t d_free_all_locks(dbe_task **task) {
    if (dbe_select(DBE_DB_NONE, task) != DBE_OK) return db_status;
    dbe_task &t = cur();
    if (t.open_state == 0) return dbe_error(DBE_E_NOT_OPEN, 135);
    if (exclusive()) return DBE_OK;
    if (t.in_transaction()) return dbe_error(-29, 136);
    for (int db = 0; db < t.db_count; ++db)
        if (int32_t st = lk_release_files(db)) return st;
    lk_end_trans_chars();
    return DBE_OK;
}

int32_t lk_promote_intents() {
    dbe_task &t = cur();
    if (exclusive()) return DBE_OK;
    clear_packets();
    uint8_t *r = lmc_reply_buffer();
    lmp_put16(r + 16, 0);
    // Gathers every file with an intent lock into one request, so either all of them turn into
    // write locks or none does.
    for (size_t f = 0; f < t.files.size(); ++f)
        if (flock(int(f)).lock_level == -2) request_file(int(f), 'w');
    if (req_count() == 0) return DBE_OK;
    if (int32_t st = lk_send_request()) return st;
    int rs = reply_status();
    // On refusal the function returns before any level or char changes, so the intents stand and
    // the caller may try again.
    if (rs == LM_BUSY || rs == LM_REFUSED) return DBE_LOCK_UNAVAILABLE;
    if (rs != 0) return dbe_error(DBE_E_SYSTEM, 124, "reply status %d", rs);
    if (int32_t st = apply_stamps(r, std::min(int(lmp_get32(r)) + 4, lmc_reply_room()))) return st;
    for (size_t f = 0; f < t.files.size(); ++f)
        if (flock(int(f)).lock_level == -2) flock(int(f)).lock_level = -1;
    each_entry([](dbe_lock_entry &e) {
        if (e.cur == 'i') e.cur = 'w';
    });
    return DBE_OK;
}

int32_t lk_end_transaction() {
    dbe_task &t = cur();
    if (exclusive()) return DBE_OK;
    clear_packets();
    dbe_shared_mode &s = dbe_sm();
    for (size_t i = 0; i < t.files.size(); ++i) {
        int f = int(i);
        dbe_file_lock &l = flock(f);
        // The number of kept entries on the file, which becomes its read level once the
        // transaction's locks are gone.
        int32_t keep = s.keep_count[i];
        if (l.excl_count != 0) {
            // The exclusive lock still holds the file, so just the level changes and nothing is
            // queued.
            l.lock_level = keep;
        } else if (l.lock_level == -1) {
            l.lock_level = keep;
            // Kept entries turn the write lock into a read lock; without them the file is
            // released.
            if (keep > 0) request_file(f, 'r');
            else free_file(f);
        } else if (l.lock_level != 0) {
            // For a file with three readers, one kept entry leaves level 1 without a message,
            // while no kept entry frees it.
            l.lock_level = keep;
            if (keep == 0) free_file(f);
        }
        s.keep_count[i] = 0;
    }
    int32_t st = send_both();
    // Chars and key positions change only when both packets went out. The counts above have
    // changed by then in either case.
    if (st == DBE_OK) {
        lk_end_trans_chars();
        btree_invalidate_paths(dbe_file_count());
    }
    return st;
}

namespace {

int32_t state_of(dbe_lock_entry *e, bool is_static, char *state) {
    // The entry may be null in exclusive mode, where the state is 'f' and e is not read.
    if (!state) return dbe_error(DBE_E_BAD_POINTER, 0);
    *state = exclusive() ? 'f' : is_static ? 's' : e->cur;
    return db_status = DBE_OK;
}

}  // namespace

int32_t d_record_lock_state(int32_t rec, char *state, dbe_task **task, int dbn) {
    if (dbe_select(dbn, task) != DBE_OK) return db_status;
    int idx = 0;
    if (int32_t st = dbe_check_record(rec, &idx, nullptr)) return st;
    if (exclusive()) return state_of(nullptr, false, state);
    return state_of(&dbe_sm().rec[size_t(idx)], cur().records[size_t(idx)].flags & REC_STATIC,
                    state);
}

int32_t d_set_lock_state(int32_t set, char *state, dbe_task **task, int dbn) {
    if (dbe_select(dbn, task) != DBE_OK) return db_status;
    int idx = 0;
    if (int32_t st = dbe_check_set(set, &idx, nullptr)) return st;
    if (exclusive()) return state_of(nullptr, false, state);
    return state_of(&dbe_sm().set[size_t(idx)], false, state);
}

int32_t d_key_lock_state(int32_t field, char *state, dbe_task **task, int dbn) {
    if (dbe_select(dbn, task) != DBE_OK) return db_status;
    int32_t item = 0;
    if (int32_t st = key_field(field, &item, 108)) return st;
    if (exclusive()) return state_of(nullptr, false, state);
    dbe_lock_entry *e = nullptr;
    if (int32_t st = entry_of(item, &e)) return st;
    // A key entry lists exactly one file, its key file, so files[0] decides whether the key is
    // static.
    return state_of(e, cur().files[size_t(e->files[0])].flags & DBE_FILE_STATIC, state);
}

namespace {

// The task file of the current record; -7 / -901 at the sites given.
int32_t current_file(int none_site, int bad_site, int *f) {
    dbe_task &t = cur();
    if (t.current_record == 0) return dbe_error(-7, none_site);
    const dbe_db_entry *e = t.entry();
    // The file number inside an address counts from the database's first file, so it is checked
    // against that database's file count and then shifted to the task's table.
    int fn = dbe_addr_file(t.current_record);
    if (!e || fn >= e->count[DBT_FILE]) return dbe_error(DBE_E_SYSTEM, bad_site);
    *f = e->first[DBT_FILE] + fn;
    return DBE_OK;
}

bool held_for_write(int f) {
    const dbe_file_lock &l = flock(f);
    // A negative level means write or intent; an exclusive lock counts as well.
    return l.lock_level < 0 || l.excl_count > 0;
}

// Takes the short R lock on a file: 0, 5 when refused, or an error.
int32_t take_r_lock(int f) {
    // The grant is not entered in the file counts, so lock_level still shows what was held before
    // and drop_r_lock can return to it.
    clear_packets();
    request_file(f, 'R');
    if (int32_t st = lk_send_request()) return st;
    int rs = reply_status();
    if (rs == LM_BUSY || rs == LM_REFUSED) return DBE_LOCK_UNAVAILABLE;
    if (rs != 0) return dbe_error(DBE_E_SYSTEM, 125, "reply status %d", rs);
    // Applying the stamps before the lock word is read lets changes made by other processes be
    // noticed.
    return apply_stamps(lmc_reply_buffer(),
                        std::min(int(lmp_get32(lmc_reply_buffer())) + 4, lmc_reply_room()));
}

// Steps the R lock back to r, or frees the file.
int32_t drop_r_lock(int f) {
    clear_packets();
    if (flock(f).lock_level > 0) request_file(f, 'r');
    else free_file(f);
    return send_both();
}

int32_t change_bit(bool set, int none_site, int bad_site, dbe_task **task, int dbn) {
    if (dbe_select(dbn, task) != DBE_OK) return db_status;
    int f = 0;
    if (int32_t st = current_file(none_site, bad_site, &f)) return st;
    bool shared = !exclusive();
    bool took = false;
    if (shared) {
        // Clearing inside a transaction demands that the file is already held for write. Setting a
        // bit needs no extra lock in that case; otherwise the short R lock guards the read and the
        // write of the word.
        if (!set && cur().in_transaction()) {
            if (!held_for_write(f)) return dbe_error(DBE_E_UNLOCKED, 142);
        } else if (!set || !held_for_write(f)) {
            if (int32_t st = take_r_lock(f)) return db_status = st;
            took = true;
        }
    }
    int16_t word = 0;
    int32_t st = dio_read_lock_word(cur().current_record, &word);
    if (st == DBE_OK) {
        bool is_set = word & DBE_LOCK_BIT;
        // A bit that is already set is reported as DBE_LOCK_BIT_SET and nothing is written, which
        // tells the caller that the record was marked before.
        if (set && is_set) {
            st = DBE_LOCK_BIT_SET;
        } else {
            word = int16_t(set ? (word | DBE_LOCK_BIT) : (word & ~DBE_LOCK_BIT));
            st = dio_write_lock_bit(cur().current_record, &word);
        }
    }
    if (took) {
        int32_t st2 = drop_r_lock(f);
        // The R lock is dropped even after a failed read or write. An error from dropping it
        // replaces success or DBE_LOCK_BIT_SET, but not an earlier error.
        if (st == DBE_OK || st == DBE_LOCK_BIT_SET) st = st2 ? st2 : st;
    }
    return db_status = st;
}

}  // namespace

int32_t d_set_record_lock_bit(dbe_task **task, int dbn) {
    return change_bit(true, 138, 139, task, dbn);
}

int32_t d_clear_record_lock_bit(dbe_task **task, int dbn) {
    return change_bit(false, 140, 141, task, dbn);
}

int32_t d_test_record_lock_bit(dbe_task **task, int dbn) {
    if (dbe_select(dbn, task) != DBE_OK) return db_status;
    if (cur().current_record == 0) return dbe_error(-7, 143);
    int16_t word = 0;
    // Reads the word without requesting any lock, so the answer may be outdated as soon as another
    // process changes the bit.
    if (int32_t st = dio_read_lock_word(cur().current_record, &word)) return st;
    return db_status = (word & DBE_LOCK_BIT) ? DBE_LOCK_BIT_SET : DBE_LOCK_BIT_CLEAR;
}
