// Call statistics of the database library: per-handle counts and times of
// the exported calls, area-lock waits and holds, slow served remote calls,
// and the engine's page cache for one handle at a time.  Everything is
// switched on in db.conf (db_stats_state); with it off every hook is a flag
// test.
//
// Each handle owns one record (db__stats_alloc at the open).  Records sit in
// one process-wide list in order of creation; with "-retain" a freed
// record stays there, with its statistics, until db__stats_get_all_stats
// copied it.  The engine's page hook belongs to at most one record.
//
// Names are borrowed from the handle until db__stats_pre_free copies them.
// The call frame drives db__stats_collect_test / _print_cond / _start_call
// / _end_call; the area-lock code _request_locks / _locks_granted /
// _locks_promoted / _locks_freed; the RPC servers _rpc_start /
// _rpc_copy_Sover / _rpc_end.  Wall and processor times come from one seam,
// db__stats_set_clock (default: date_get_timeval and the platform layer's
// millisecond unix_nt_times).  The page hook (d_set_fault_hook) has a 256
// KB page map of two bits per (file mod 8, page mod 65536), most
// significant bit first.  A retained record's page hook is released.
// db_stats_t is the fixed layout the servers read (static_asserts pin it).
// db_this_call and db_debug_string are printed by the lock reports.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/db/api/db_handle.h"
#include "lib/ks/date.h"
#include "lib/ks/llist.h"
#include "lib/tbs/tbs_stats.h"

struct hash_table_t;
struct stg_area_t;

// The statistics words, set from db.conf (defaults in brackets).
struct db_stats_state_t {
    int32_t stats_collect;     // call statistics wanted [0]
    int32_t stats_interval;    // seconds between "Delta" prints; <0 no prints [0]
    int32_t stats_cache;       // page-cache statistics wanted [0]
    int32_t stats_retain;      // keep closed handles' records until fetched [0]
    int32_t stats_locks;       // area-lock waits and holds [0]
    int32_t stats_rpc;         // timing of served calls [0]
    int32_t stats_locks_held;  // hold report threshold, seconds [86400]
    int32_t stats_locks_wait;  // wait report threshold, seconds [86400]
    int32_t stats_rpc_time;    // slow-call threshold, milliseconds [1000]
};
static_assert(sizeof(db_stats_state_t) == 9 * 4);
extern db_stats_state_t db_stats_state;

// One call-table entry: calls, wall seconds, wall microseconds and
// processor milliseconds at the last print, then their running totals.
struct db__stats_call_t {
    int32_t last_calls, last_sec, last_usec, last_cpu_ms;
    int32_t calls, sec, usec, cpu_ms;
};
static_assert(sizeof(db__stats_call_t) == 32);

// Lock statistics are kept per (mode, area): 'r', 'w', 'i' in area 1, then
// the same in area 2.
inline constexpr int DB_STATS_LOCK_SLOTS = 6;
// The page map: two bits (read on a miss, written) per page of 8 files x
// 65536 pages, in a fixed 256 KB block.
inline constexpr size_t DB_STATS_PAGE_MAP_BYTES = 256 * 1024;

struct db__stats_t {
    llist_d_elem_t link;          // in the list of all records
    int32_t stats_retained;
    int32_t stats_collecting;
    int32_t stats_buffer;         // owns the engine's page hook
    date_timeval_t stats_interval_start;
    date_timeval_t stats_call_start;
    int32_t stats_call_start_cpu[4];  // user, system, children's (ms)
    int32_t stats_lock_mode;      // 'r', 'i', 'w'; 0 none
    int32_t stats_lock_area;      // 1 or 2
    date_timeval_t stats_lock_requested;
    date_timeval_t stats_lock_held_since;
    num_stats_d_t stats_call_wall;  // wall seconds per call
    num_stats_i_t stats_call_cpu;   // processor milliseconds per call
    num_stats_d_t stats_lock_wait[DB_STATS_LOCK_SLOTS];
    num_stats_d_t stats_lock_hold[DB_STATS_LOCK_SLOTS];
    const char *stats_current_call;
    db__stats_call_t *stats_current_entry;
    hash_table_t *stats_call_table;  // name -> db__stats_call_t, while collecting
    uint8_t *stats_page_map;
    const char *stats_vob_name;
    const char *stats_client_name;
    int32_t stats_names_owned;
};

// What db__stats_get_all_stats hands out per record; the servers read this
// layout.  The statistics parts are zero for a record not collecting.
struct db_stats_t {
    char vob_pname[1024];
    char stats_client[1024];
    num_stats_d_t call_wall;
    num_stats_i_t call_cpu;
    num_stats_d_t lock_stats[2 * DB_STATS_LOCK_SLOTS];  // waits, then holds
};
static_assert(offsetof(db_stats_t, call_wall) == 2048 && sizeof(num_stats_d_t) == 40);
static_assert(offsetof(db_stats_t, call_cpu) == 2088 && sizeof(num_stats_i_t) == 20);
static_assert(offsetof(db_stats_t, lock_stats) == 2112 && sizeof(db_stats_t) == 2592);

// The clocks: wall time, and the process's processor times in milliseconds
// (user, system, children's user, children's system).  Tests replace them;
// by default the runtime's date source and the platform layer's times.
struct db__stats_clock_t {
    void (*wall)(date_timeval_t *now);
    void (*cpu)(int32_t ms[4]);
};
// Null restores the default clocks.
void db__stats_set_clock(const db__stats_clock_t *clock);

// ---- records ----
// A new record of h, appended to the list; borrows h's directory and client
// string.  Never null.
db__stats_t *db__stats_alloc(db_handle_t *h);
// Owned copies of the two names, before the handle is freed (null ignored).
void db__stats_pre_free(db__stats_t *s);
// With "-retain": the record stays listed as retained; else it is freed.
// *s becomes null either way (a null record is ignored).
void db__stats_free(db__stats_t **s);
// A new interval: empty call table, interval start now, page map and
// engine counters cleared when the record owns the page hook.
void db__stats_zero(db__stats_t *s);
// count copies of every listed record, in list order, in one block from
// area (STG_AREA_HEAP for the heap); retained records are freed once
// copied.  No records: count 0, *out untouched.  Returns 0.
int32_t db__stats_get_all_stats(stg_area_t *area, int32_t *count, db_stats_t **out);

// ---- the hooks of every exported call ----
void db__stats_collect_test(db__stats_t *s);
void db__stats_print_cond(db__stats_t *s);
void db__stats_start_call(db__stats_t *s, const char *name);
void db__stats_end_call(db__stats_t *s, const char *name);
void db__stats_abort_call(db__stats_t *s, const char *name);
// "Overall" (delta 0) or "Delta" (delta 1) statistics on standard output.
void db__stats_print(db__stats_t *s, int delta);

// ---- area locks (nothing unless stats_locks) ----
void db__stats_request_locks(db__stats_t *s);
void db__stats_locks_granted(db__stats_t *s, db_handle_t *h, int failed, int area, int mode);
void db__stats_locks_promoted(db__stats_t *s, db_handle_t *h);
void db__stats_locks_freed(db__stats_t *s, db_handle_t *h);

// ---- served remote calls (nothing unless stats_rpc, but the end) ----
void db__stats_rpc_start();
// Keeps a copy of length bytes of a call's data and its procedure number
// for a later report; null (and nothing kept) for no data, length 0 or
// procedure 0, or when memory runs out.
const uint8_t *db__stats_rpc_copy_Sover(int32_t proc, const void *data, int32_t length);
void db__stats_rpc_end();
// The kept copy of call data (null when none).
extern uint8_t *db_stats_rpc_dump;

// The page hook's bit for one page (written 0: read on a miss).
void db__stats_mark_page(void *record, int written, int file, int64_t page);
// Page-map counts: (file, page) pairs read on a miss, and those also written.
void db__stats_page_counts(const db__stats_t *s, long *accessed, long *written);

// For tests: the number of listed records, and whether a record owns the
// page hook.
int32_t db__stats_record_count();
bool db__stats_hook_owned();
