/*
 * Measures exported calls, area locks, page-cache use and served calls, and reports the results
 * through imsg_print. db__stats_collect_test turns the switches in db_stats_state into the state
 * of one record: it makes the call table and takes or gives up the page hook, and until it has
 * done so the call hooks count nothing. A start then notes the clocks and the table entry, the end
 * adds the difference to that entry, and db__stats_print reads the table. Records are linked in
 * g_records, whereas served calls share the single state in g_rpc.
 */
#include "lib/db/core/db__stats.h"

#include <unistd.h>

#include <bit>
#include <cstdio>
#include <cstring>
#include <new>

#include "lib/db/core/db__err.h"
#include "lib/db/core/db__fwd.h"
#include "lib/db/core/db__src.h"
#include "lib/db/api/db_conf.h"
#include "lib/db/engine/dbe_cache.h"
#include "lib/ks/hash.h"
#include "lib/ks/imsg.h"
#include "lib/ks/stg.h"
#include "nt/lib/unix_nt.h"

// Has room for g_rpc.cap bytes, of which the first g_rpc.len are the current copy. The block is
// reused from call to call, so a length of 0, not a null pointer, marks that no copy is kept.
uint8_t *db_stats_rpc_dump = nullptr;

namespace {

constexpr uint32_t kCallBuckets = 512;
constexpr int64_t kMicro = 1000000;

void real_wall(date_timeval_t *now) { date_get_timeval(now); }

// The casts narrow the times to 32 bits. db__stats_end_call subtracts them as unsigned numbers, so
// a counter that wraps between start and end still gives the right difference.
void real_cpu(int32_t ms[4]) {
    struct tms t = {};
    unix_nt_times(&t);
    ms[0] = int32_t(t.tms_utime);
    ms[1] = int32_t(t.tms_stime);
    ms[2] = int32_t(t.tms_cutime);
    ms[3] = int32_t(t.tms_cstime);
}

db__stats_clock_t g_clock = {real_wall, real_cpu};

// The module's state.
llist_d_elem_t g_records = {};  // every record, in order of creation
// True exactly while one record has stats_buffer set; take_hook and release_hook change both
// together.
bool g_hook_owned = false;
long g_ticks = 0;               // clock ticks per second, at the first print
// Lets db__stats_collect_test see retention being switched off, which is when leftover retained
// records are freed.
int32_t g_prev_retain = 0;      // stats_retain at the previous collect test
// One set for the whole process: a second start before the end replaces the first start time.
struct {
    bool started = false;
    date_timeval_t start = {};
    size_t cap = 0, len = 0;    // the kept copy (db_stats_rpc_dump)
    int32_t proc = 0;
    char *text = nullptr;       // its hexadecimal rendering
    size_t text_cap = 0;
} g_rpc;

const db_stats_state_t &state() { return db_stats_state; }

date_timeval_t now() {
    date_timeval_t t = {};
    g_clock.wall(&t);
    return t;
}

// later - earlier in microseconds.
int64_t elapsed_us(const date_timeval_t &later, const date_timeval_t &earlier) {
    return (int64_t(later.tv_sec) - earlier.tv_sec) * kMicro + (int64_t(later.tv_usec) - earlier.tv_usec);
}
// The whole seconds of a difference, as the messages print them.
int whole_seconds(int64_t us) {
    int64_t s = us / kMicro;
    return s > INT32_MAX ? INT32_MAX : s < INT32_MIN ? INT32_MIN : int(s);
}

db__stats_t *record_of(llist_d_elem_t *e) { return static_cast<db__stats_t *>(e->data); }

// Has to run before the record or its page map is freed, because the engine's hook was given the
// record's address and db__stats_mark_page writes through it.
void release_hook(db__stats_t *s) {
    s->stats_buffer = 0;
    g_hook_owned = false;
    if (d_set_fault_hook(nullptr, nullptr) != 0) db__err_internal(nullptr, DB__SRC_STATS, __LINE__);
}

// The caller must have checked that no record owns the hook. The page map is allocated the first
// time and kept after a release, so a later take only clears it.
void take_hook(db__stats_t *s) {
    g_hook_owned = true;
    s->stats_buffer = 1;
    if (!s->stats_page_map) {
        s->stats_page_map = static_cast<uint8_t *>(stg_malloc(DB_STATS_PAGE_MAP_BYTES));
        if (!s->stats_page_map) db__err_fatal(DB__SRC_STATS, __LINE__);
    }
    // Map and engine counters are cleared together, before the hook goes in, so that both cover
    // the same period.
    std::memset(s->stats_page_map, 0, DB_STATS_PAGE_MAP_BYTES);
    d_reset_stats();
    if (d_set_fault_hook(db__stats_mark_page, s) != 0) db__err_internal(nullptr, DB__SRC_STATS, __LINE__);
}

hash_table_t *new_call_table() {
    hash_table_t *t = hash_str_create(kCallBuckets, sizeof(db__stats_call_t), 0);
    if (!t) db__err_fatal(DB__SRC_STATS, __LINE__);
    // db__stats_print walks the table with hash_str_next_in_order, so each new table is given an
    // order here.
    hash_set_order(t);
    return t;
}

void drop_call_table(db__stats_t *s) {
    // stats_current_entry points into the table, so it must not outlive it. With the current call
    // cleared, a late db__stats_end_call returns without touching freed memory.
    s->stats_current_call = nullptr;
    s->stats_current_entry = nullptr;
    if (s->stats_call_table) hash_delete_ht(&s->stats_call_table);
    s->stats_call_table = nullptr;
}

// Order matters: the hook is released before the page map goes, and the record is unlinked before
// the delete, since its list link lies inside it. Borrowed names belong to the handle and are left
// alone.
void free_record(db__stats_t *s) {
    if (s->stats_collecting) drop_call_table(s);
    if (s->stats_buffer) release_hook(s);
    stg_free(s->stats_page_map);
    if (s->stats_names_owned) {
        stg_free(const_cast<char *>(s->stats_vob_name));
        stg_free(const_cast<char *>(s->stats_client_name));
    }
    llist_d_remove(&s->link);
    delete s;
}

void free_retained() {
    for (llist_d_elem_t *e = llist_d_first(&g_records); e;) {
        // The next element is fetched first because free_record destroys the current one.
        llist_d_elem_t *next = llist_d_next(&g_records, e);
        if (record_of(e)->stats_retained) free_record(record_of(e));
        e = next;
    }
}

// "Delta" when the record's interval has passed.
void interval_check(db__stats_t *s, date_timeval_t t) {
    int32_t iv = state().stats_interval;
    // With an interval of 60 and a start at second 1000, a check at 1059 does nothing and one at
    // 1060 prints. A negative interval can get past this test, but db__stats_print refuses it.
    if (iv == 0 || int64_t(t.tv_sec) - s->stats_interval_start.tv_sec < iv) return;
    db__stats_print(s, 1);
    s->stats_interval_start = t;
}

const char *or_unknown(const char *s) { return s && *s ? s : "unknown"; }
const char *area_name(int area) { return area == 1 ? "usual" : "DO link counts"; }

// Maps mode and area to an index into the wait and hold arrays: 'w' in area 2 gives 1 + 3 = 4. An
// unknown mode or area gives -1, which add_lock_time drops.
int lock_slot(int mode, int area) {
    int m = mode == 'r' ? 0 : mode == 'w' ? 1 : mode == 'i' ? 2 : -1;
    if (m < 0 || (area != 1 && area != 2)) return -1;
    return m + 3 * (area - 1);
}

void add_lock_time(num_stats_d_t *recs, int mode, int area, int64_t us) {
    int i = lock_slot(mode, area);
    if (i >= 0) num_stats_accumulate_d(double(us) / kMicro, &recs[i]);
}

// Holds longer than the smaller of stats_locks_held and the lock time-out
// the handle gave the engine are reported.
int hold_threshold(const db_handle_t *h) {
    // A handle without a positive time-out of its own falls back to db_transaction_timeout.
    int32_t timeout = h && h->trans_timeout > 0 ? h->trans_timeout : db_transaction_timeout;
    return state().stats_locks_held < timeout ? state().stats_locks_held : timeout;
}

void report_hold(const db__stats_t *s, const db_handle_t *h, int64_t held) {
    // Only whole seconds above the threshold count: with a threshold of 5, a hold of 5.9 s stays
    // silent and one of 6 s is reported.
    if (whole_seconds(held) <= hold_threshold(h)) return;
    imsg_print(IMSG_TYPE_WARNING, _db_db_msg_table_adr(), DB_MSG_LOCK_HELD,
               or_unknown(h ? h->client : nullptr), db_debug_string, db_this_call ? db_this_call : "",
               whole_seconds(held), s->stats_lock_mode, area_name(s->stats_lock_area),
               or_unknown(h ? h->directory : nullptr));
}

void forget_copy() {
    g_rpc.len = 0;
    g_rpc.proc = 0;
}

}  // namespace

void db__stats_set_clock(const db__stats_clock_t *clock) {
    // The structure is copied, so the caller's need not outlive this call.
    g_clock = clock ? *clock : db__stats_clock_t{real_wall, real_cpu};
}

// ---- records ----

db__stats_t *db__stats_alloc(db_handle_t *h) {
    auto *s = new (std::nothrow) db__stats_t{};
    if (!s) db__err_fatal(DB__SRC_STATS, __LINE__);
    llist_d_insert(&g_records, s, &s->link, nullptr);
    s->stats_vob_name = h ? h->directory : nullptr;
    s->stats_client_name = h ? h->client : nullptr;
    return s;
}

void db__stats_pre_free(db__stats_t *s) {
    // Names already owned are not copied again, which lets db__stats_free call this after an
    // earlier explicit call. A null name becomes an empty owned string.
    if (!s || s->stats_names_owned) return;
    char *vob = stg_strdup(s->stats_vob_name ? s->stats_vob_name : "");
    char *client = stg_strdup(s->stats_client_name ? s->stats_client_name : "");
    if (!vob || !client) db__err_fatal(DB__SRC_STATS, __LINE__);
    s->stats_vob_name = vob;
    s->stats_client_name = client;
    s->stats_names_owned = 1;
}

void db__stats_free(db__stats_t **sp) {
    db__stats_t *s = sp ? *sp : nullptr;
    if (!s) return;
    *sp = nullptr;
    if (!state().stats_retain) {
        free_record(s);
        return;
    }
    // The handle goes: its names and the page hook do not stay with it.
    db__stats_pre_free(s);
    if (s->stats_buffer) release_hook(s);
    s->stats_current_call = nullptr;
    s->stats_current_entry = nullptr;
    s->stats_retained = 1;
}

// The per-call accumulators and the lock statistics are not reset here.
void db__stats_zero(db__stats_t *s) {
    if (!s || !s->stats_collecting) return;
    drop_call_table(s);
    s->stats_call_table = new_call_table();
    s->stats_interval_start = now();
    if (s->stats_buffer) {
        std::memset(s->stats_page_map, 0, DB_STATS_PAGE_MAP_BYTES);
        d_reset_stats();
    }
}

int32_t db__stats_get_all_stats(stg_area_t *area, int32_t *count, db_stats_t **out) {
    int32_t n = db__stats_record_count();
    *count = n;
    if (n == 0) return 0;
    auto *all = static_cast<db_stats_t *>(stg_alloc(area, size_t(n) * sizeof(db_stats_t)));
    if (!all) db__err_fatal(DB__SRC_STATS, __LINE__);
    db_stats_t *d = all;
    for (llist_d_elem_t *e = llist_d_first(&g_records); e; ++d) {
        llist_d_elem_t *next = llist_d_next(&g_records, e);
        db__stats_t *s = record_of(e);
        // Clearing first leaves zeros in the statistics of a record that is not collecting. Names
        // longer than 1023 characters are cut by the snprintf calls.
        std::memset(d, 0, sizeof *d);
        std::snprintf(d->vob_pname, sizeof d->vob_pname, "%s", s->stats_vob_name ? s->stats_vob_name : "");
        std::snprintf(d->stats_client, sizeof d->stats_client, "%s",
                      s->stats_client_name ? s->stats_client_name : "");
        if (s->stats_collecting) {
            d->call_wall = s->stats_call_wall;
            d->call_cpu = s->stats_call_cpu;
            for (int i = 0; i < DB_STATS_LOCK_SLOTS; ++i) {
                // Holds follow the six waits: slot 4 ('w' in area 2) lands in lock_stats[4] as a
                // wait and in lock_stats[10] as a hold.
                d->lock_stats[i] = s->stats_lock_wait[i];
                d->lock_stats[DB_STATS_LOCK_SLOTS + i] = s->stats_lock_hold[i];
            }
        }
        if (s->stats_retained) free_record(s);
        e = next;
    }
    *out = all;
    return 0;
}

int32_t db__stats_record_count() {
    int32_t n = 0;
    for (llist_d_elem_t *e = llist_d_first(&g_records); e; e = llist_d_next(&g_records, e)) ++n;
    return n;
}

bool db__stats_hook_owned() { return g_hook_owned; }

// ---- the hooks of every call ----

void db__stats_collect_test(db__stats_t *s) {
    if (!s) return;
    if (!state().stats_collect) {
        if (s->stats_collecting) {
            // Must come before the flag is cleared and the hook released: db__stats_print does
            // nothing for a record that is not collecting, and prints buffer statistics only for
            // the hook's owner.
            db__stats_print(s, 0);
            s->stats_collecting = 0;
            drop_call_table(s);
        }
        // This clears the process-wide switch, so turning collection on again does not bring back
        // page-cache statistics until stats_cache is set anew.
        db_stats_state.stats_cache = 0;
        if (s->stats_buffer) release_hook(s);
    } else {
        if (!s->stats_collecting) {
            s->stats_collecting = 1;
            s->stats_call_table = new_call_table();
            s->stats_interval_start = now();
        }
        if (state().stats_cache) {
            // The first record to get here becomes the owner. Others go without until it releases
            // the hook, and can then take it at their own next test.
            if (!s->stats_buffer && !g_hook_owned) take_hook(s);
        } else if (s->stats_buffer) {
            release_hook(s);
        }
    }
    if (g_prev_retain && !state().stats_retain) free_retained();
    g_prev_retain = state().stats_retain;
}

void db__stats_print_cond(db__stats_t *s) {
    if (!s || !s->stats_collecting || state().stats_interval <= 0) return;
    interval_check(s, now());
}

void db__stats_start_call(db__stats_t *s, const char *name) {
    if (!s || !s->stats_collecting) return;
    date_timeval_t t = now();
    // The interval is checked before the call is entered, so a "Delta" print covers only earlier
    // calls.
    interval_check(s, t);
    void *data = nullptr;
    // A zero result with data set is a new entry, whose totals have to start at zero; a zero
    // result without data is treated as out of memory.
    if (!hash_str_enter(s->stats_call_table, name, nullptr, &data)) {
        if (!data) db__err_fatal(DB__SRC_STATS, __LINE__);
        std::memset(data, 0, sizeof(db__stats_call_t));
    }
    s->stats_call_start = t;
    g_clock.cpu(s->stats_call_start_cpu);
    // Only the pointer is kept, so the name must stay valid for the comparison in
    // db__stats_end_call.
    s->stats_current_call = name;
    s->stats_current_entry = static_cast<db__stats_call_t *>(data);
}

void db__stats_end_call(db__stats_t *s, const char *name) {
    if (!s || !s->stats_collecting || !s->stats_current_call) return;
    date_timeval_t t = now();
    int32_t cpu[4] = {};
    g_clock.cpu(cpu);
    db__stats_call_t *e = s->stats_current_entry;
    if (std::strcmp(name, s->stats_current_call) != 0) {
        imsg_print(IMSG_TYPE_WARNING, _db_db_msg_table_adr(), DB_MSG_NESTED_CALLS, name,
                   s->stats_current_call);
        void *data = nullptr;
        // On a name mismatch the time goes to the entry of the name given here, still measured
        // from the latest start. A name that was never entered is not counted.
        if (!hash_str_lookup(s->stats_call_table, name, nullptr, &data)) return;
        e = static_cast<db__stats_call_t *>(data);
    }
    int64_t us = elapsed_us(t, s->stats_call_start);
    // A wall clock set back during the call would give a negative time, which counts as zero.
    if (us < 0) us = 0;
    // User plus system time of this process; the children's times in slots 2 and 3 are not used.
    int32_t used = int32_t(uint32_t(cpu[0]) + uint32_t(cpu[1]) - uint32_t(s->stats_call_start_cpu[0]) -
                           uint32_t(s->stats_call_start_cpu[1]));
    e->calls = int32_t(uint32_t(e->calls) + 1);
    // Carries microseconds into seconds so that usec stays below 1000000: 700000 held plus a call
    // of 1500000 us gives 1200000, so sec grows by 1 + 1 and usec becomes 200000.
    int64_t usec = int64_t(e->usec) + us % kMicro;
    e->sec = int32_t(uint32_t(e->sec) + uint32_t(us / kMicro + usec / kMicro));
    e->usec = int32_t(usec % kMicro);
    e->cpu_ms = int32_t(uint32_t(e->cpu_ms) + uint32_t(used));
    num_stats_accumulate_i(used, &s->stats_call_cpu);
    num_stats_accumulate_d(double(us) / kMicro, &s->stats_call_wall);
}

// Only warns when the names differ; no count or time is added for an aborted call.
void db__stats_abort_call(db__stats_t *s, const char *name) {
    if (!s || !s->stats_collecting) return;
    const char *cur = s->stats_current_call ? s->stats_current_call : "";
    if (std::strcmp(name, cur) != 0)
        imsg_print(IMSG_TYPE_WARNING, _db_db_msg_table_adr(), DB_MSG_NESTED_CALLS, name, cur);
}

// Walks the table twice: first for the totals, which the header line and the percentages need,
// then for one line per call name.
void db__stats_print(db__stats_t *s, int delta) {
    if (!s || !s->stats_collecting || state().stats_interval < 0 || !s->stats_call_table) return;
    // An entry's calls, wall microseconds and processor milliseconds since
    // its last print (delta) or in all.
    struct span {
        int64_t calls, us, cpu_ms;
    };
    auto of = [delta](const db__stats_call_t &e) {
        span v = {e.calls, int64_t(e.sec) * kMicro + e.usec, e.cpu_ms};
        if (delta) {
            v.calls -= e.last_calls;
            v.us -= int64_t(e.last_sec) * kMicro + e.last_usec;
            v.cpu_ms -= e.last_cpu_ms;
        }
        return v;
    };
    span total = {0, 0, 0};
    void *cur = nullptr;
    const char *key = nullptr;
    void *data = nullptr;
    while (hash_str_next_in_order(s->stats_call_table, &cur, &key, &data)) {
        span v = of(*static_cast<db__stats_call_t *>(data));
        total.calls += v.calls;
        total.us += v.us;
        total.cpu_ms += v.cpu_ms;
    }
    // Without calls nothing is printed, which also keeps the averages below from dividing by zero.
    if (total.calls == 0) return;
    if (g_ticks <= 0) g_ticks = unix_nt_sysconf(2);
    double ticks = g_ticks > 0 ? double(g_ticks) : 1000.0;
    double wall = double(total.us) / kMicro;
    // With 1000 ticks per second, 250 units of processor time over 2 s of wall time give 0.25 *
    // 100 / 2 = 12.5 percent.
    double cpu_share = wall > 0 ? double(total.cpu_ms) / ticks * 100.0 / wall : 0.0;
    const imsg_msg_table_t *tab = _db_db_msg_table_adr();
    imsg_print(IMSG_TYPE_OUTPUT, tab, DB_MSG_STATISTICS, delta ? "Delta" : "Overall", int(getpid()),
               s->stats_client_name ? s->stats_client_name : "",
               s->stats_vob_name ? s->stats_vob_name : "", long(total.calls),
               wall * 1000.0 / double(total.calls), cpu_share);
    cur = nullptr;
    while (hash_str_next_in_order(s->stats_call_table, &cur, &key, &data)) {
        auto *e = static_cast<db__stats_call_t *>(data);
        span v = of(*e);
        if (v.calls != 0) {
            // The "db_" prefix is dropped, and a name still over 24 characters is cut to 24 plus a
            // "$". Those 25 characters and the terminator fill shown exactly.
            const char *n = std::strncmp(key, "db_", 3) == 0 ? key + 3 : key;
            char shown[26];
            if (std::strlen(n) > 24) std::snprintf(shown, sizeof shown, "%.24s$", n);
            else std::snprintf(shown, sizeof shown, "%s", n);
            double ew = double(v.us) / kMicro;
            imsg_print(IMSG_TYPE_OUTPUT,
                       " %-25s:%7ld calls %6.1f ms/call%5.1f%%%6.1f cpu ms/call\n", -1, shown,
                       long(v.calls), ew * 1000.0 / double(v.calls),
                       wall > 0 ? ew * 100.0 / wall : 0.0,
                       double(v.cpu_ms) / ticks * 1000.0 / double(v.calls));
        }
        // Both kinds of print move this baseline, so a "Delta" after an "Overall" counts only what
        // came since.
        e->last_calls = e->calls;
        e->last_sec = e->sec;
        e->last_usec = e->usec;
        e->last_cpu_ms = e->cpu_ms;
    }
    // Limited to "Overall" prints, as no last-print values are kept for the engine counters or the
    // page map.
    if (!delta && s->stats_buffer) {
        int64_t req = 0, red = 0, miss = 0;
        d_get_stats(&req, &red, &miss);
        long accessed = 0, written = 0;
        db__stats_page_counts(s, &accessed, &written);
        imsg_print(IMSG_TYPE_OUTPUT, "DBMS buffer statistics:\n", -1);
        imsg_print(IMSG_TYPE_OUTPUT,
                   " %ld accesses (%.1f%% redund.), %ld misses (%.1f%%), %ld pages accessed (%ld written)\n",
                   -1, long(req), req ? double(red) * 100.0 / double(req) : 100.0, long(miss),
                   req ? double(miss) * 100.0 / double(req) : 100.0, accessed, written);
    }
    imsg_print(IMSG_TYPE_OUTPUT, tab, DB_MSG_END_STATS, int(getpid()));
}

// ---- page map ----

void db__stats_mark_page(void *record, int written, int file, int64_t page) {
    auto *s = static_cast<db__stats_t *>(record);
    if (!s || !s->stats_page_map) return;
    // File 1, page 3, written gives (65536 + 3) * 2 + 1 = 131079, which is mask 0x01 in byte
    // 16384. File 9, page 65539 falls on the same bit, so the counts can come out low for large
    // databases.
    uint32_t bit = ((uint32_t(file) & 7u) * 65536u + uint32_t(uint64_t(page) & 0xffffu)) * 2u +
                   (written ? 1u : 0u);
    s->stats_page_map[bit >> 3] |= uint8_t(0x80u >> (bit & 7u));
}

void db__stats_page_counts(const db__stats_t *s, long *accessed, long *written) {
    *accessed = *written = 0;
    if (!s || !s->stats_page_map) return;
    // Each byte holds four pairs, the read bit first.
    for (size_t i = 0; i < DB_STATS_PAGE_MAP_BYTES; ++i) {
        unsigned b = s->stats_page_map[i];
        // 0xAA picks the read bits and 0x55 the written bits, shifted to line up with them. A byte
        // of 0xD0 adds one to each count: its first pair has both bits, while its second has only
        // the written bit and is skipped.
        unsigned read = b & 0xAAu;
        *accessed += std::popcount(read);
        *written += std::popcount(read & ((b & 0x55u) << 1));
    }
}

// ---- area locks ----

void db__stats_request_locks(db__stats_t *s) {
    if (!s || !state().stats_locks) return;
    s->stats_lock_requested = now();
}

void db__stats_locks_granted(db__stats_t *s, db_handle_t *h, int failed, int area, int mode) {
    if (!s || !state().stats_locks) return;
    date_timeval_t t = now();
    int64_t wait = elapsed_us(t, s->stats_lock_requested);
    // A failed request is reported however short the wait was, but leaves the lock state and
    // statistics untouched.
    if (failed || whole_seconds(wait) > state().stats_locks_wait)
        imsg_print(IMSG_TYPE_WARNING, _db_db_msg_table_adr(), DB_MSG_LOCK_WAITED,
                   or_unknown(h ? h->client : nullptr), whole_seconds(wait), mode, area_name(area),
                   or_unknown(h ? h->directory : nullptr));
    if (failed) return;
    // Must be tested before the mode is overwritten: a further grant while a lock is held keeps
    // the first start time.
    if (s->stats_lock_mode == 0) s->stats_lock_held_since = t;
    s->stats_lock_area = area;
    s->stats_lock_mode = mode;
    add_lock_time(s->stats_lock_wait, mode, area, wait);
}

void db__stats_locks_promoted(db__stats_t *s, db_handle_t *h) {
    if (!s || !state().stats_locks) return;
    date_timeval_t t = now();
    int64_t held = elapsed_us(t, s->stats_lock_held_since);
    // Comes before the mode changes, so the warning names the mode held so far.
    report_hold(s, h, held);
    if (s->stats_lock_mode == 'i') add_lock_time(s->stats_lock_hold, 'i', s->stats_lock_area, held);
    s->stats_lock_mode = 'w';
    // The hold restarts here: 'i' granted at 10 s, promoted at 14 s and freed at 20 s gives 4 s
    // for 'i' and 6 s for 'w'.
    s->stats_lock_held_since = t;
}

void db__stats_locks_freed(db__stats_t *s, db_handle_t *h) {
    if (!s || !state().stats_locks || s->stats_lock_mode == 0) return;
    int64_t held = elapsed_us(now(), s->stats_lock_held_since);
    report_hold(s, h, held);
    add_lock_time(s->stats_lock_hold, s->stats_lock_mode, s->stats_lock_area, held);
    // Mode 0 lets the next grant set a new start time and makes a second free do nothing.
    s->stats_lock_mode = 0;
    s->stats_lock_area = 0;
}

// ---- served calls ----

void db__stats_rpc_start() {
    if (!state().stats_rpc) return;
    g_rpc.started = true;
    g_rpc.start = now();
}

const uint8_t *db__stats_rpc_copy_Sover(int32_t proc, const void *data, int32_t length) {
    if (!state().stats_rpc) return nullptr;
    if (length <= 0 || !data || proc == 0) {
        forget_copy();
        return nullptr;
    }
    if (size_t(length) > g_rpc.cap) {
        // The old pointer is replaced only on success, because a failed realloc leaves the old
        // block allocated.
        auto *grown = static_cast<uint8_t *>(stg_realloc(db_stats_rpc_dump, size_t(length)));
        if (!grown) {
            forget_copy();
            return nullptr;
        }
        db_stats_rpc_dump = grown;
        g_rpc.cap = size_t(length);
    }
    std::memcpy(db_stats_rpc_dump, data, size_t(length));
    g_rpc.len = size_t(length);
    g_rpc.proc = proc;
    return db_stats_rpc_dump;
}

void db__stats_rpc_end() {
    if (g_rpc.started && state().stats_rpc) {
        int64_t ms = elapsed_us(now(), g_rpc.start) / 1000;
        if (ms > state().stats_rpc_time && g_rpc.len > 0) {
            // Each byte takes two digits and a space, plus one terminator at the end: the bytes 0a
            // ff become "0a ff " and need 7.
            size_t need = 3 * g_rpc.len + 1;
            if (need > g_rpc.text_cap) {
                auto *grown = static_cast<char *>(stg_realloc(g_rpc.text, need));
                if (grown) {
                    g_rpc.text = grown;
                    g_rpc.text_cap = need;
                }
            }
            // If the text buffer could not grow, the report is skipped, but the copy is still
            // forgotten.
            if (need <= g_rpc.text_cap) {
                for (size_t i = 0; i < g_rpc.len; ++i)
                    std::snprintf(g_rpc.text + 3 * i, 4, "%02x ", db_stats_rpc_dump[i]);
                g_rpc.text[3 * g_rpc.len] = '\0';
                imsg_print(IMSG_TYPE_WARNING, _db_db_msg_table_adr(), DB_MSG_SLOW_RPC, int(g_rpc.proc),
                           int(ms > INT32_MAX ? INT32_MAX : ms), g_rpc.text);
            }
            forget_copy();
        }
    }
    // Cleared on every path, so an end without a new start reports nothing.
    g_rpc.started = false;
}
