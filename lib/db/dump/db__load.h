// The loader: a dump directory read back into a new, empty database that
// is open without transactions, one slice per db__load_more.
//
// The session (db__load_t) is one heap block that db__load_open makes and
// db__load_close frees with everything it holds (files, string reader,
// record area, string buffer, caches and tables).  Every record is applied
// under the pseudo-transaction: the handle is marked as inside an update
// transaction of area 1 (area 2 for the derived-object link counts of
// pass 2) without any engine call, so that the update calls accept the
// loader's work.
//
// Nothing a dump directory holds ends the process: a decode error (15), an
// unexpected kind (13), records after the end record (17), an early end
// (18), a failed database call (33 and 34) and every internal error (24)
// print their message and raise 666, which the session calls turn into 1.
// Each pass file is read by the line reader (db__dump_in.h): record #N is
// line N of the file named.
//
// db__load_open / more / close fill db__dl_table's load entries
// (db__dl.cpp).  The session owns the three pass files, the string reader,
// the per-record memory area (released after every record), the string
// buffer (0x4000 bytes, doubling) and cache (4093 buckets, 0x40000 bytes,
// keyed by the 8-byte offset), the well-known-object cache and the
// in-memory object-type table (4093 buckets, growing above 32 per bucket).
// States 1 to 8 as db__load_state_t: formats 38 and 39 and loads into
// schema 54 go from 1 to pass 1; formats 34 and 35 into 80 run the
// project-VOB test, and a project VOB the well-known pre-pass (the whole of
// pass 1 is scanned for kind 14: a block of well-known records can be
// longer than a window from the end) and the object-type pre-pass (in the
// database through db_obj_type_set_type, or in memory with
// ZEPH_LOADER_OBJ_TYPE_IN_MEMORY).  The session maps the oid of every
// object it creates to its dbid in a bounded map (db__load_oid_map: the
// objects made or named last), so references to them need no lookup in
// the database; other oids are asked of the database.
//
// The pseudo-transaction marks the handle kind 2, area 1, 'i', time-out
// 240, id 1, deadman 59; it moves to area 2 at pass 2's first link-count
// record and is renewed every 200 (pass 1) or 400 actions.  The database is
// open without engine transactions, so the close of an open
// pseudo-transaction drops the queued string-file frees and the handle's
// transaction marks itself instead of calling the engine's abort.  The pass
// tables (db__load_kinds.cpp) list each pass's kinds with their readers; a
// listed kind without a reader stops the load (message 24).  A string the
// string file cannot serve is 20 and 34.  A derived object that no
// configuration record names (db_cr_lookup_by_do answers 2; a derived
// object may have none) is stored without one, and one without names (a
// derived-object version that an object record alone made) is given no
// names: set info refuses a count of 0, so only its storage is applied, by
// a move (a record without names of any other kind is a decode error).  Each link of a link-count record is one update: the links of a
// dump together are at most the bytes of its pass files, and a count
// beyond what is left is a decode error (15), so that no count drives the
// load past what the dump holds.  fuzz/db_load_fuzz.cpp feeds it damaged
// dumps.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "include/tbs_types.h"
#include "include/tbs_uuid.h"
#include "lib/db/dump/db__dump_in.h"
#include "lib/db/dump/db__strfile.h"
#include "lib/db/api/db_handle.h"

struct stg_area_t;
struct hash_table_t;

// The loader's object map, oid -> dbid, of bounded size: two tables of
// open addressing with linear probes, each a power of two at most half
// full and at most kSlots slots.  Puts go into the newer table; when it is
// full it becomes the older one (the older one dropped) and a new table
// starts; a find in the older table moves the entry into the newer, so the
// objects still named stay (at most two full tables: 12 MiB).  An oid the
// map has let go is asked of the database (objects are never deleted
// during a load).  Oids are random, so their own bits spread them.  put
// and find raise std::bad_alloc when a table cannot be had.
class db__load_oid_map {
  public:
    static constexpr size_t kSlots = size_t(1) << 18;
    // A table's largest size (a power of two, at least 1024; tests use small ones).
    explicit db__load_oid_map(size_t slots = kSlots) : max_slots_(slots) {}

    const tbs_dbid_t *find(const tbs_oid_t &oid) {
        const key k(oid);
        if (const tbs_dbid_t *d = newer_.find(k)) return d;
        const tbs_dbid_t *d = older_.find(k);
        if (!d) return nullptr;
        return put_key(k, *d);
    }
    void put(const tbs_oid_t &oid, tbs_dbid_t dbid) { put_key(key(oid), dbid); }
    size_t count() const { return newer_.count + older_.count; }

  private:
    struct key {
        uint64_t a = 0, b = 0;
        key() = default;
        explicit key(const tbs_oid_t &oid) {
            std::memcpy(&a, &oid, 8);
            std::memcpy(&b, reinterpret_cast<const char *>(&oid) + 8, 8);
        }
        bool operator==(const key &o) const { return a == o.a && b == o.b; }
        size_t hash() const {
            uint64_t h = (a ^ (b * 0x9e3779b97f4a7c15ull)) * 0xbf58476d1ce4e5b9ull;
            return size_t(h ^ (h >> 31));
        }
    };
    struct slot {
        key k;
        tbs_dbid_t dbid = 0;
        bool used = false;
    };
    struct table {
        std::vector<slot> slots;
        size_t count = 0;
        size_t mask() const { return slots.size() - 1; }
        tbs_dbid_t *find(const key &k) {
            if (slots.empty()) return nullptr;
            for (size_t i = k.hash() & mask(); slots[i].used; i = (i + 1) & mask())
                if (slots[i].k == k) return &slots[i].dbid;
            return nullptr;
        }
        // Adds k (the table has room) or changes its dbid.
        tbs_dbid_t *put(const key &k, tbs_dbid_t dbid) {
            size_t i = k.hash() & mask();
            for (; slots[i].used; i = (i + 1) & mask())
                if (slots[i].k == k) break;
            if (!slots[i].used) ++count;
            slots[i] = {k, dbid, true};
            return &slots[i].dbid;
        }
        void grow(size_t size) {
            table next;
            next.slots.resize(size);
            for (const slot &e : slots)
                if (e.used) next.put(e.k, e.dbid);
            *this = std::move(next);
        }
    };
    tbs_dbid_t *put_key(const key &k, tbs_dbid_t dbid) {
        if (tbs_dbid_t *d = newer_.find(k)) {
            *d = dbid;
            return d;
        }
        if (2 * (newer_.count + 1) > newer_.slots.size()) {
            if (newer_.slots.size() >= max_slots_) {
                // Full: the older table goes, a new one starts at the
                // largest size (it will fill).
                older_ = std::move(newer_);
                newer_ = table{};
                newer_.grow(max_slots_);
            } else {
                newer_.grow(newer_.slots.empty() ? 1024 : 2 * newer_.slots.size());
            }
        }
        return newer_.put(k, dbid);
    }
    size_t max_slots_;
    table newer_, older_;
};
struct db__cache_t;

// The load states, in their order.
enum db__load_state_t : int32_t {
    DB__LOAD_START = 1,
    DB__LOAD_PVOB_PREPASS = 2,
    DB__LOAD_WK_PREPASS = 3,
    DB__LOAD_TYPE_PREPASS = 4,
    DB__LOAD_PASS1 = 5,
    DB__LOAD_PASS2 = 6,
    DB__LOAD_PASS3 = 7,
    DB__LOAD_DONE = 8,
};

// An entry of the well-known-object cache (key: the oid).
struct db__load_wk_t {
    tbs_dbid_t dbid;  // 0 until resolved
    int32_t index;
};

struct db__load_session_t {
    db_handle_t *handle = nullptr;
    int32_t format = 0;
    int32_t dumped_schema = 0;
    int32_t requested_schema = 0;
    strfile_t *strings = nullptr;
    db__dump_in_t pass[3];         // pass 1 to 3 (pass 3 closed below format 39)
    db__dump_in_t *current = nullptr;
    int64_t pass_size[3] = {};
    int64_t bytes_before = 0;
    int64_t total_bytes = 0;
    stg_area_t *area = nullptr;    // per-record memory, released after each record
    int32_t state = DB__LOAD_START;
    char *str_buf = nullptr;       // the last string fetched; only grows
    uint64_t str_offset = 0;       // the offset of the last string fetched
    int32_t str_buf_size = 0;
    hash_table_t *wk_cache = nullptr;    // oid -> db__load_wk_t
    hash_table_t *event_map = nullptr;   // dumped event dbid -> new event dbid
    db__load_oid_map oid_map;  // objects this load made
    hash_table_t *type_table = nullptr;  // object oid -> type oid (types in memory)
    int32_t project_vob = 0;
    int32_t convert_kinds = 0;
    int32_t types_in_db = 1;
    tbs_oid_t replica_oid{};
    tbs_dbid_t replica_dbid = 0, vob_dbid = 0, fl_type_dbid = 0;
    db__cache_t *str_cache = nullptr;
    int32_t trans_area = 0;        // of the pseudo-transaction; 0 none
    int64_t record_no = 0;         // records started in the current file
    int64_t events = 0;
    int64_t types_found = 0;
    int64_t actions = 0;
    int64_t config_recs = 0, config_recs_since = 0;
    int32_t last_kind = 0;
    int64_t last_event_time = 0;   // of the last event record (its progress date)
    int32_t feature_level = 1;     // of the VOB loaded, from its "FeatureLevel" value
    int64_t links_left = 0;        // link-count updates the dump may still ask (its pass files' bytes)
};
typedef db__load_session_t db__load_t;

// Opens the dump in dump_dir for a load into h (schema requested), reads
// and checks its header: the session in state 1, *dumped the dump's
// schema.  Failures print and raise; nothing is left open.
db__load_t *db__load_open(db_handle_t *h, const char *dump_dir, int32_t requested, int32_t *dumped);
// One slice; the progress text in text (at most length - 1 characters and
// a NUL, empty when there is nothing to say), *done 1 once the load is
// complete.  Failures raise.
void db__load_more(db_handle_t *h, db__load_t *s, int32_t length, char *text, int32_t *done);
// Ends an open pseudo-transaction (aborting the handle's transaction),
// closes and frees everything and nulls *s; a null session is ignored.
// Raises held back in it come through at its end.
void db__load_close(db_handle_t *h, db__load_t **s);
// The schema of the dump in dir: "[ 1 format schema" as the first record
// of its pass1_dump_file, else 0 (basic-types message 18 when the file
// cannot be opened).
int32_t db__load_get_schema_version(const char *dir);

// ---- the pseudo-transaction ----
void db__load_trans_start(db__load_t *s, int32_t area);
void db__load_trans_end(db__load_t *s);
void db__load_trans_renew(db__load_t *s);
// The handle checked and the VOB owner's identity taken, as the start of
// the pseudo-transaction does.
void db__load_check_handle(db__load_t *s);

// ---- record readers' tables ----
typedef void (*db__load_reader_t)(db__load_t *s);
// The reader of kind in pass 1 to 3, and whether the pass expects the kind
// at all (*listed; the end record is listed with no reader).
db__load_reader_t db__load_reader_of(int32_t pass, int32_t kind, bool *listed);
