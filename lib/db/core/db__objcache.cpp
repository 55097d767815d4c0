/*
 * Keeps object fields in one table that all handles of the process share, each handle's entries
 * marked with its owner number. Attach takes a number and registers an observer, through which the
 * engine's record events make and end entries; readers ask the table first and put back what they
 * had to fetch. Detach ends the handle's entries before its number can be taken again, and the
 * last one frees the table.
 */
#include "lib/db/core/db__objcache.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "lib/db/db__layout.h"
#include "lib/db/engine/dbe_filelayout.h"
#include "lib/db/engine/dbe_record.h"

namespace {

// The members fill 48 bytes without padding. To fit, mtype is cut to 16 bits and the slot to 32,
// so fill must turn away larger values.
struct entry {
    tbs_dbid_t dbid;
    uint32_t gen;  // 0: free
    uint64_t name;
    uint8_t oid[16];
    tbs_dbid_t type;
    uint32_t flags;
    int16_t mtype;
    uint8_t owner;
    uint8_t file;
    uint32_t slot;
};
static_assert(sizeof(entry) == 48);

constexpr int kWays = 4;
constexpr int kOwners = 256;  // numbers 1 .. 255

struct table {
    size_t budget = 0;
    // Sets of kWays, zeroed by calloc: pages no entry has reached are not
    // touched (a large table costs memory only as far as it is filled).
    entry *e = nullptr;
    uint32_t sets = 0;
    uint32_t turn = 0;     // the way a full set gives up next
    uint32_t gen[kOwners] = {};
    bool used[kOwners] = {};
    db__objcache_stats_t stats{};
};
table g;

uint32_t set_of(uint8_t owner, tbs_dbid_t dbid) {
    uint32_t x = dbid ^ (uint32_t(owner) << 24);
    x ^= x >> 16;
    x *= 0x7feb352dU;
    x ^= x >> 15;
    x *= 0x846ca68bU;
    x ^= x >> 16;
    // Scales the hash to 0 .. sets - 1 without a division: with 1000 sets, 0x80000000 gives 500.
    return uint32_t(uint64_t(x) * g.sets >> 32);
}

// The test for 0 matters for zeroed entries: their owner is 0 and g.gen[0] is 0 too, so the
// comparison alone would call them live and place would find a fresh set full.
bool live(const entry &x) { return x.gen != 0 && x.gen == g.gen[x.owner]; }

entry *find(uint8_t owner, tbs_dbid_t dbid) {
    entry *s = g.e + size_t(set_of(owner, dbid)) * kWays;
    for (int w = 0; w < kWays; ++w)
        if (s[w].dbid == dbid && s[w].owner == owner && live(s[w])) return &s[w];
    return nullptr;
}

void drop(uint8_t owner, tbs_dbid_t dbid) {
    if (entry *x = find(owner, dbid)) x->gen = 0;
}

// A new or renewed entry for (owner, dbid).
entry *place(uint8_t owner, tbs_dbid_t dbid) {
    entry *s = g.e + size_t(set_of(owner, dbid)) * kWays;
    entry *free_way = nullptr;
    // Looks at all four ways before taking a free one, since the object's own entry may sit behind
    // a dead way. Stopping early could leave two entries for one dbid, of which drop would end
    // only the first.
    for (int w = 0; w < kWays; ++w) {
        if (live(s[w])) {
            if (s[w].dbid == dbid && s[w].owner == owner) return &s[w];
        } else if (!free_way) {
            free_way = &s[w];
        }
    }
    return free_way ? free_way : &s[g.turn++ % kWays];
}

// All of an owner's entries end.
void next_generation(uint8_t owner) {
    // Skips 0 when the counter wraps, as 0 marks a free entry.
    if (++g.gen[owner] == 0) g.gen[owner] = 1;
}

template <class S>
void fill(db_handle_t *h, const typename S::OBJECT_t &r, db_address addr) {
    const uint8_t owner = uint8_t(h->obj_cache);
    const int64_t slot = dbe_addr_slot(addr);
    if (!owner || !g.e) return;
    // What an entry cannot hold is not kept.
    const int32_t mtype = r.mtype;
    if (mtype < INT16_MIN || mtype > INT16_MAX || slot <= 0 || slot > int64_t(UINT32_MAX)) {
        // An earlier entry of the object must go as well, or find would go on serving its old
        // fields.
        drop(owner, r.dbid);
        return;
    }
    entry *x = place(owner, r.dbid);
    x->dbid = r.dbid;
    x->gen = g.gen[owner];
    x->owner = owner;
    x->name = r.name;
    std::memcpy(x->oid, r.oid, sizeof x->oid);
    x->type = r.type_dbid;
    x->flags = r.flags;
    x->mtype = int16_t(mtype);
    x->file = uint8_t(dbe_addr_file(addr));
    x->slot = uint32_t(slot);
    ++g.stats.puts;
}

// The engine's news of the handle's task.
template <class S>
void observe(void *arg, int event, int db, int32_t rec, db_address addr, const uint8_t *data) {
    auto *h = static_cast<db_handle_t *>(arg);
    const uint8_t owner = uint8_t(h->obj_cache);
    if (!owner) return;
    // Handled before the record tests below, because a drop ends the owner's entries whatever
    // record it names.
    if (event == DBE_REC_DROPPED) {
        next_generation(owner);
        return;
    }
    if (db != 0 || rec != S::OBJECT || !data) return;
    typename S::OBJECT_t r;
    std::memcpy(&r, data, sizeof r);
    // Any other event on an object record only ends the entry, because its data may be about to
    // change. The next put makes it again.
    if (event == DBE_REC_CREATED) fill<S>(h, r, addr);
    else drop(owner, r.dbid);
}

}  // namespace

void db__objcache_budget(size_t bytes) { g.budget = bytes; }

template <class S>
void db__objcache_attach(db_handle_t *h) {
    h->obj_cache = 0;
    // Made at the first attach, given back at the last detach.
    const size_t sets = std::min<size_t>(g.budget / (kWays * sizeof(entry)), UINT32_MAX);
    if (!g.e && sets > 0) {
        g.e = static_cast<entry *>(std::calloc(sets * kWays, sizeof(entry)));
        g.sets = g.e ? uint32_t(sets) : 0;
    }
    if (!g.e) return;
    for (int n = 1; n < kOwners; ++n) {
        if (g.used[n]) continue;
        g.used[n] = true;
        // Needed before first use: a number never used has generation 0, and entries made with it
        // would count as free. It also separates the new handle from the number's earlier holder.
        next_generation(uint8_t(n));
        // Set before the observer is registered, since observe ignores a handle whose number is 0.
        h->obj_cache = n;
        if (d_set_record_observer(&observe<S>, h, &h->task) != 0) {
            g.used[n] = false;
            h->obj_cache = 0;
        }
        return;
    }
}

void db__objcache_detach(db_handle_t *h) {
    const int n = h->obj_cache;
    if (!n) return;
    // Cleared first, so a second detach returns at once and observe does nothing more for this
    // handle.
    h->obj_cache = 0;
    next_generation(uint8_t(n));
    g.used[n] = false;
    if (h->task) d_set_record_observer(nullptr, nullptr, &h->task);
    if (std::none_of(std::begin(g.used), std::end(g.used), [](bool u) { return u; })) {
        std::free(g.e);
        g.e = nullptr;
        g.sets = 0;
    }
}

template <class S>
bool db__objcache_find(db_handle_t *h, tbs_dbid_t dbid, db__objcache_fields *out) {
    const uint8_t owner = uint8_t(h->obj_cache);
    if (!owner) return false;
    ++g.stats.lookups;
    const entry *x = find(owner, dbid);
    if (!x || !d_record_readable(S::OBJECT, S::OBJECT_F::dbid, &h->task, -1)) return false;
    // A failure here counts as a miss. The caller's fields are filled only after both engine calls
    // have passed, so a false result leaves *out untouched.
    if (d_make_current(dbe_make_addr(x->file, int64_t(x->slot)), &h->task, -1) != 0) return false;
    std::memcpy(&out->oid, x->oid, sizeof out->oid);
    out->mtype = x->mtype;
    out->name = x->name;
    out->type = x->type;
    out->flags = x->flags;
    ++g.stats.hits;
    return true;
}

template <class S>
void db__objcache_put(db_handle_t *h, const typename S::OBJECT_t &r, db_address addr) {
    fill<S>(h, r, addr);
}

db__objcache_stats_t db__objcache_stats() {
    db__objcache_stats_t s = g.stats;
    // Computed from the present table, so it is 0 once the last detach has freed it, while the
    // counters run on.
    s.bytes = size_t(g.sets) * kWays * sizeof(entry);
    return s;
}

#define DB__OBJCACHE_FOR(S)                                                               \
    template void db__objcache_attach<S>(db_handle_t *);                                 \
    template bool db__objcache_find<S>(db_handle_t *, tbs_dbid_t, db__objcache_fields *); \
    template void db__objcache_put<S>(db_handle_t *, const S::OBJECT_t &, db_address);
#if ORVO_DB_SCHEMA53
DB__OBJCACHE_FOR(S53)
#else
DB__OBJCACHE_FOR(S80)
DB__OBJCACHE_FOR(S54)
#endif
