// Record-layer benchmark against SQLite on the loader's hot paths: named
// objects (names of 8 to 40 bytes, one in ten of 120), then events that
// share their user, group, host and comment, every update in transactions
// of 1,000 operations.  Timed, each as operations per second and as the
// ratio ours / SQLite (above 1: ours is faster):
//   - object create            db__obj_create_obj_80
//   - get by dbid              db__obj_get_obj_80, and the exported
//                              db_obj_get_info with its call frame
//   - name lookup              db__obj_resolve_obj_name_80
//   - event append             db__event_create_event_80
//   - object create, one transaction per call (shared pairing only)
// Reads run in read transactions of 1,000 lookups, in random order.
//
// SQLite does the same work through prepared statements, with a page cache
// of as many 4096-byte pages as ours and the same transactions:
//   strings(id key, hash, uses, bytes) indexed on hash;
//   objects(dbid key, oid, oid_hash, mtype, name_id, type, eacl, flags,
//           master, stat columns) indexed on oid_hash and on name_id where
//           not 0;
//   counters(id key, value), one update per dbid;
//   events(dbid key, obj, elem, op_dbid, secs, usecs, kind, op, names_id,
//          host_id, comment_id) indexed on (secs, usecs, dbid) descending,
//          on (obj, same) and on (elem, same) where elem is not 0.
// A create finds or inserts each string by hash and bytes as ours does
// (a found string gains a use).
//
// Three pairings, each row printed with its target ratio:
//   loader: ours opened as the loader opens (no transactions, engine mode
//           "o", the string file without O_DSYNC; the batches of 1,000 are
//           SQLite's transactions only) against SQLite with journal and
//           sync off (target 1.0);
//   shared: ours in shared mode through the stand-in warden against SQLite
//           in WAL mode with synchronous=FULL (targets: creates 0.5,
//           event appends 1.0, creates of a transaction each 0.8);
//   whole:  the loader pairing's reads with caches that hold the whole
//           database on both sides (--whole MIB), where no page is read
//           (target 1.0).
//
// Every run of a side is a child process of its own (the first open fixes
// a process's page cache), the sides alternate within each of --rounds
// rounds, and each row prints the median and range of both sides' rates
// and the ratio of the medians.  Pin the whole run to one processor
// (taskset -c N).  The benchmark counts its own system calls (not the
// warden's): fsyncs (fsync, fdatasync, and each write that is durable by
// itself: O_DSYNC or RWF_DSYNC), write calls and bytes written per
// committed transaction of 1,000 and of 1 creates, and read calls and bytes
// per read operation; per committed transaction of 1 create, 1,000 creates
// and 1,000 event appends, the write calls, bytes and forced writes of each
// file (told apart by name: journal, control, activity, log, data, key and
// string files; SQLite's WAL and database), the time spent forcing, and
// the lock manager's round trips, sends and the time in its socket's calls;
// sanitizer builds do not count.  Below the counts, in the round of the
// median get: the share of our gets that the object cache answered
// (lib/db/core/db__objcache.h), and where our engine's page reads of a get
// and a name lookup went (bench/page_faults.h: per file, key leaves and
// inner nodes, re-reads of pages read before).
//
//   vobdb_bench [--objects N] [--events M] [--single K] [--cache MIB]
//               [--whole MIB] [--rounds R] [--only loader|shared|whole]
//       defaults 100,000 objects, 500,000 events, 1,000 single creates,
//       8 MiB, 512 MiB, 5 rounds; built with the tree, run by hand (not in
//       CI).
//
// As run by hand (bench/README.md gives the builds and the pinning):
//
// Times object creates, gets by dbid, name lookups and event appends against
// SQLite (WAL, synchronous=FULL) in the loader's, the shared and the
// whole-cache pairing (caches of 512 MiB on both sides), each run in a child
// process, the two sides alternating within each of 5 rounds; each row prints
// both sides' median [min-max] rates, the ratio of the medians and its target
// (its opening comment gives them), and the benchmark's own counts of fsyncs,
// write calls and bytes per committed transaction and of pages read per
// operation.  Pin it (`taskset -c 7`).  Figures printed on one loaded machine
// (100,000 objects, 500,000 events, 8 MiB caches), ours / SQLite ops/s:
//
// | shared pairing | before the batched string and journal writes | after | target |
// | --- | --- | --- | --- |
// | creates, 1,000 a transaction | 14,356 / 65,727 (0.22) | 34,541 [25,771-38,018] / 63,246 [49,335-68,571] (0.55); a second run 0.58 | 0.5 |
// | event appends | 30,296 / 76,228 (0.40) | 39,995 / 76,698 (0.52) | 0.8 |
// | creates, a transaction each | 890 / 3,009 (0.30) | 795 / 1,301 (0.61); a second run 0.66 | 0.8 |
//
// Counts per committed transaction (fsyncs, write calls, bytes): 1,000
// creates 101.3, 3,170, 9.0 MB before; 2.2, 710, 9.1 MB after; SQLite 1.9,
// 838, 2.0 MB.  One create: 1.1, 43.8, 101 KB before; 1.1, 29.3, 108 KB
// after; SQLite 1.0, 14.6, 33 KB.  Pages read per get and per name lookup
// at 8 MiB: ours 1.50 and 2.40, SQLite 0.01 and 0.02.  Whole-cache pairing:
// gets 0.74-0.91, name lookups 1.04-1.17 (target 1.0).  The loader pairing's
// rows did not fall (creates 1.38 -> 1.61, gets 0.32 -> 0.39, lookups 0.64
// -> 0.65, event appends 3.02 -> 2.89 within the noise).  What bounds the
// unmet rows: event appends by the journalled bytes (every key insert
// journals its shifted node bytes, about 5.5 MB per 1,000 creates against
// SQLite's 235 KB), single creates by one fsync per commit on both sides
// plus the log, activity-file, journal and page-copy writes the commit
// makes; whole-cache gets by the node search and record copy.
//
// After the held commit-log writes and the page map's buffer pointers (a
// later run on a machine whose cores were 78-99% busy): creates, 1,000 a
// transaction, 29,963 [29,108-33,601] / 55,805 [31,359-68,607] (0.54); event
// appends 35,741 / 71,398 (0.50); creates, a transaction each, 774
// [561-964] / 1,392 [1,373-1,631] (0.56).  One create: 1.1 fsyncs, 25.0
// write calls (the log's 11 -> 6), 108 KB; lock-manager sends 5 -> 4, two
// of them waiting for a reply.  Whole-cache gets 0.82 before, 0.90 and 0.91
// after (7 rounds; ours 694,517 and 698,670, SQLite 768,918
// [736,961-1,099,083]); name lookups 1.09.  A whole-cache get makes 5 page
// lookups: 4 levels of the area's key file and the data page.
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "include/tbs_uuid.h"
#include "lib/db/api/db1.h"
#include "lib/db/core/db__err.h"
#include "lib/db/core/db__event.h"
#include "lib/db/core/db__objcache.h"
#include "lib/db/core/db__misc_common.h"
#include "lib/db/core/db__obj.h"
#include "lib/db/api/db_conf.h"
#include "lib/db/api/db_open.h"
#include "lib/db/api/db_trans.h"
#include "lib/db/engine/dbe_lockmgr.h"
#include "lib/ks/ntregy.h"
#include "lib/ks/pfm.h"
#include "bench/page_faults.h"

#ifdef ORVO_BENCH_SQLITE
#include <sqlite3.h>
#endif
#ifdef ORVO_BENCH_WARDEN
#include "tests/common/warden_proc.h"
#endif

namespace fs = std::filesystem;

namespace {

constexpr int kPerTxn = 1000;
constexpr vob_mtype_t kMtype = 5;  // elements: named here, one kind record each

[[noreturn]] void fail(const char *what, long v) {
    std::fprintf(stderr, "vobdb_bench: %s (%ld)\n", what, v);
    std::exit(1);
}
#define CHECK(x)                    \
    do {                            \
        long _st = (x);             \
        if (_st) fail(#x, _st);     \
    } while (0)

struct options {
    int objects = 100000, events = 500000, single = 1000, cache_mib = 8, whole_mib = 512, rounds = 5;
    std::string only;
};

// ---- system-call counters ----
// The process's own descriptor calls, counted by wrappers that take the
// place of the C library's (the engine, the string file and SQLite all
// call these); off in sanitizer builds, whose run-time wraps them itself.
// The files a commit writes, told apart by name: ours, then SQLite's.
enum file_class { fc_journal, fc_control, fc_activity, fc_log, fc_data, fc_key, fc_strings, fc_wal,
                  fc_sqlite_db, fc_other, fc_count };
constexpr const char *kClassName[fc_count] = {"journal", "control", "activity", "log", "data", "key",
                                              "strings", "wal", "db", "other"};
struct io_count {
    double syncs = 0, writes = 0, wbytes = 0, reads = 0, rbytes = 0;
    // Per file class: write calls, bytes, forced writes; time in forced
    // writes (us); lock-manager sends and replies awaited.
    double cw[fc_count] = {}, cb[fc_count] = {}, cs[fc_count] = {};
    double sync_us = 0, lm_sends = 0, lm_replies = 0, lm_us = 0;
};
io_count g_io;
// Fills g_io's lock-manager counts (set by the shared runs of ours).
void (*g_sample_lm)() = nullptr;

#if defined(__SANITIZE_ADDRESS__)
#define VOBDB_COUNTING 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VOBDB_COUNTING 0
#endif
#endif
#ifndef VOBDB_COUNTING
#define VOBDB_COUNTING 1
#endif

// Applies f to every pair of counts of a and b into r.
template <class F>
io_count combine(const io_count &a, const io_count &b, F f) {
    io_count r;
    r.syncs = f(a.syncs, b.syncs);
    r.writes = f(a.writes, b.writes);
    r.wbytes = f(a.wbytes, b.wbytes);
    r.reads = f(a.reads, b.reads);
    r.rbytes = f(a.rbytes, b.rbytes);
    for (int c = 0; c < fc_count; ++c) {
        r.cw[c] = f(a.cw[c], b.cw[c]);
        r.cb[c] = f(a.cb[c], b.cb[c]);
        r.cs[c] = f(a.cs[c], b.cs[c]);
    }
    r.sync_us = f(a.sync_us, b.sync_us);
    r.lm_sends = f(a.lm_sends, b.lm_sends);
    r.lm_replies = f(a.lm_replies, b.lm_replies);
    r.lm_us = f(a.lm_us, b.lm_us);
    return r;
}
io_count operator-(const io_count &a, const io_count &b) {
    return combine(a, b, [](double x, double y) { return x - y; });
}
io_count per(const io_count &c, double n) {
    return combine(c, c, [n](double x, double) { return x / n; });
}

std::string name_of(int i) {
    std::string n = "n" + std::to_string(i) + "-";
    size_t len = i % 10 == 9 ? 120 : 8 + size_t((uint32_t(i) * 2654435761u >> 16) % 33);
    while (n.size() < len) n.push_back(char('a' + n.size() % 26));
    return n;
}
tbs_oid_t oid_of(int i) {
    tbs_oid_t o{};
    o.time_low = uint32_t(i) + 1;
    o.time_mid = 0x4242;
    o.node[0] = 0x77;
    return o;
}

using clock_t_ = std::chrono::steady_clock;
double seconds_since(clock_t_::time_point t0) {
    return std::chrono::duration<double>(clock_t_::now() - t0).count();
}

// The timed rows of one side: operations per second; the calls of the
// creates per committed transaction and of the reads per operation.
// Trivially copyable: a child hands it to the parent through a pipe.
struct results {
    double create = 0, get = 0, get_api = 0, lookup = 0, append = 0, create1 = 0;
    io_count create_io, create1_io, get_io, lookup_io, append_io;
    bench_faults::summary get_where, lookup_where;  // ours: the engine's page reads
    double get_hits = 0;  // ours: object-cache hits per get
};

// In batches of per operations, each batch inside begin/end; the calls
// made, per batch (update) or per operation (reads), go to io.
template <class Op>
double timed(int n, int per_txn, const std::function<void()> &begin, const std::function<void()> &end, Op op,
             io_count *io = nullptr, bool per_op = false) {
    if (g_sample_lm) g_sample_lm();
    const io_count c0 = g_io;
    auto t0 = clock_t_::now();
    int batches = 0;
    for (int i = 0; i < n; i += per_txn, ++batches) {
        begin();
        for (int k = i; k < std::min(n, i + per_txn); ++k) op(k);
        end();
    }
    double rate = n / seconds_since(t0);
    if (g_sample_lm) g_sample_lm();
    if (io) *io = per(g_io - c0, per_op ? n : batches);
    return rate;
}
template <class Op>
double timed(int n, const std::function<void()> &begin, const std::function<void()> &end, Op op,
             io_count *io = nullptr, bool per_op = false) {
    return timed(n, kPerTxn, begin, end, op, io, per_op);
}

// ---- ours ----

template <class F>
void call(F &&body) {
    db__err_init_call();
    int st = pfm_guarded(std::forward<F>(body));
    if (st != 0) fail("a record-layer call failed", st);
}

// What one run does: the pairing's opens, the page cache, and whether the
// events and the single creates run.
struct run_kind {
    bool shared;
    int cache_mib;
    bool updates;  // events and single creates
};

results run_ours(const options &o, const std::string &dir, const run_kind &k,
                 const std::vector<int> &order) {
    const bool shared = k.shared;
    fs::create_directories(dir);
    // Created in a child: the first database a process opens fixes its page
    // cache, and the create would fix the small one.
    pid_t child = fork();
    if (child == 0) _exit(db_create_db_schema("vobdb_bench", dir.c_str(), 0, 80) == 0 ? 0 : 1);
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status))
        fail("the database was not created", status);
    db_handle_t *h = nullptr;
    int32_t pages = k.cache_mib * 256;
    // The shared open takes the page cache an earlier open fixed; run
    // alone, it would get the small one unless an open without
    // transactions fixes SQLite's size first.
    static bool cache_fixed = false;
    if (shared && !cache_fixed) {
        CHECK(db_open_db_no_trans("vobdb_bench", dir.c_str(), 2, pages, 0, &h));
        CHECK(db_close_db(h));
        h = nullptr;
    }
    cache_fixed = true;
    // Sync off on both sides of the loader pairing: the string file is
    // written without O_DSYNC there, with it in the shared pairing.
    suppress_str_file_dsync = shared ? 0 : 1;
    if (shared) {
        g_sample_lm = [] {
            const lmc_traffic_t t = lmc_traffic();
            g_io.lm_sends = double(t.sends);
            g_io.lm_replies = double(t.replies);
        };
        CHECK(db_open_db_skip_host_check("vobdb_bench", dir.c_str(), 2, 9, &h));
    }
    else CHECK(db_open_db_no_trans("vobdb_bench", dir.c_str(), 2, pages, 0, &h));
    // The loader's open has no transactions: its batches are only counted.
    auto upd = [&] {
        if (shared) CHECK(db_start_trans(h, 2, 1));
    };
    auto rd = [&] {
        if (shared) CHECK(db_start_trans(h, 1, 1));
    };
    auto end = [&] {
        if (shared) CHECK(db_end_trans(h));
    };
    results r;
    std::vector<tbs_dbid_t> dbids(size_t(o.objects));
    std::vector<std::string> names(size_t(o.objects));
    for (int i = 0; i < o.objects; ++i) names[size_t(i)] = name_of(i);

    r.create = timed(o.objects, upd, end, [&](int i) {
        tbs_oid_t oid = oid_of(i);
        call([&] { dbids[size_t(i)] = db__obj_create_obj_80(h, &oid, kMtype, names[size_t(i)].c_str(), 0, 0, nullptr, 0); });
    }, &r.create_io);
    bench_faults::recorder rec;
    rec.start();
    const db__objcache_stats_t c0 = db__objcache_stats();
    r.get = timed(o.objects, rd, end, [&](int k) {
        int i = order[size_t(k)];
        tbs_oid_t oid;
        vob_mtype_t m;
        uint64_t name;
        tbs_dbid_t type;
        vob_object_flags_t flags;
        call([&] { db__obj_get_obj_80(h, dbids[size_t(i)], &oid, &m, &name, &type, &flags); });
        if (oid.time_low != uint32_t(i) + 1 || m != kMtype) fail("wrong object", i);
    }, &r.get_io, true);
    r.get_where = rec.stop(o.objects);
    const db__objcache_stats_t c1 = db__objcache_stats();
    r.get_hits = double(c1.hits - c0.hits) / o.objects;
    r.get_api = timed(o.objects, rd, end, [&](int k) {
        int i = order[size_t(k)];
        tbs_oid_t oid;
        vob_mtype_t m;
        tbs_dbid_t type;
        vob_object_flags_t flags;
        CHECK(db_obj_get_info(h, dbids[size_t(i)], &flags, &m, &type, &oid));
        if (oid.time_low != uint32_t(i) + 1) fail("wrong object", i);
    });
    rec.start();
    r.lookup = timed(o.objects, rd, end, [&](int k) {
        int i = order[size_t(k)];
        tbs_dbid_t d = 0;
        call([&] { d = db__obj_resolve_obj_name_80(h, kMtype, names[size_t(i)].c_str(), 0); });
        if (d != dbids[size_t(i)]) fail("wrong name lookup", i);
    }, &r.lookup_io, true);
    r.lookup_where = rec.stop(o.objects);
    std::string user = "builder", group = "staff", full = "The Build Account", host = "buildhost",
                comment = "nightly load";
    // The exported read leaves its read transaction open for the caller.
    CHECK(db_end_trans(h));
    if (k.updates) {
        r.append = timed(o.events, upd, end, [&](int i) {
            vob_event_info_t ev{nullptr, 1, {1000000 + i / 4, i % 4}, user.data(), group.data(),
                                full.data(), host.data(), comment.data(), 0, 10};
            tbs_dbid_t obj = dbids[size_t(i % o.objects)];
            call([&] { db__event_create_event_80(h, &ev, obj, obj); });
        }, &r.append_io);
    }
    if (k.updates && shared) {
        r.create1 = timed(o.single, 1, upd, end, [&](int i) {
            tbs_oid_t oid = oid_of(o.objects + i);
            std::string n = name_of(o.objects + i);
            call([&] { db__obj_create_obj_80(h, &oid, kMtype, n.c_str(), 0, 0, nullptr, 0); });
        }, &r.create1_io);
    }
    CHECK(db_close_db(h));
    return r;
}

// ---- SQLite ----

#ifdef ORVO_BENCH_SQLITE
struct sq {
    sqlite3 *db = nullptr;
    sqlite3_stmt *begin, *commit, *str_find, *str_use, *str_add, *counter, *obj_add, *obj_get,
        *name_find, *ev_add;
    sqlite3_stmt *prep(const char *sql) {
        sqlite3_stmt *s = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK) fail(sqlite3_errmsg(db), 0);
        return s;
    }
    void exec(const char *sql) {
        if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) fail(sqlite3_errmsg(db), 0);
    }
    static void step_done(sqlite3_stmt *s) {
        int rc = sqlite3_step(s);
        if (rc != SQLITE_DONE && rc != SQLITE_ROW) fail("sqlite step", rc);
        sqlite3_reset(s);
    }
    sq(const std::string &path, bool wal, int pages) {
        if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) fail("sqlite open", 0);
        exec("PRAGMA page_size=4096");
        exec(("PRAGMA cache_size=" + std::to_string(pages)).c_str());
        if (wal) {
            exec("PRAGMA journal_mode=WAL");
            exec("PRAGMA synchronous=FULL");
        } else {
            exec("PRAGMA journal_mode=OFF");
            exec("PRAGMA synchronous=OFF");
        }
        exec("CREATE TABLE strings(id INTEGER PRIMARY KEY, hash INTEGER, uses INTEGER, bytes BLOB)");
        exec("CREATE INDEX strings_hash ON strings(hash)");
        exec("CREATE TABLE objects(dbid INTEGER PRIMARY KEY, oid BLOB, oid_hash INTEGER, mtype INTEGER,"
             " name_id INTEGER, type INTEGER, eacl INTEGER, flags INTEGER, master INTEGER,"
             " fs_words BLOB, fs_owner INTEGER, fs_group INTEGER, fs_size INTEGER, fs_times BLOB)");
        exec("CREATE INDEX objects_oid ON objects(oid_hash)");
        exec("CREATE INDEX objects_name ON objects(name_id, mtype) WHERE name_id <> 0");
        exec("CREATE TABLE counters(id INTEGER PRIMARY KEY, value INTEGER)");
        exec("INSERT INTO counters VALUES (0, 1), (3, 1)");
        exec("CREATE TABLE events(dbid INTEGER PRIMARY KEY, obj INTEGER, elem INTEGER, op_dbid INTEGER,"
             " secs INTEGER, usecs INTEGER, kind INTEGER, op INTEGER, names_id INTEGER,"
             " host_id INTEGER, comment_id INTEGER)");
        exec("CREATE INDEX events_time ON events(secs DESC, usecs DESC, dbid DESC)");
        exec("CREATE INDEX events_obj ON events(obj, secs DESC, usecs DESC, dbid DESC)");
        exec("CREATE INDEX events_elem ON events(elem, secs DESC, usecs DESC, dbid DESC) WHERE elem <> 0");
        begin = prep("BEGIN");
        commit = prep("COMMIT");
        str_find = prep("SELECT id, bytes FROM strings WHERE hash = ?");
        str_use = prep("UPDATE strings SET uses = uses + 1 WHERE id = ?");
        str_add = prep("INSERT INTO strings(hash, uses, bytes) VALUES (?, 1, ?)");
        counter = prep("UPDATE counters SET value = value + 1 WHERE id = ? RETURNING value");
        obj_add = prep("INSERT INTO objects VALUES (?, ?, ?, ?, ?, 0, 0, 0, 0, NULL, 0, 0, 0, NULL)");
        obj_get = prep("SELECT oid, mtype, name_id, type, flags FROM objects WHERE dbid = ?");
        name_find = prep("SELECT dbid FROM objects WHERE name_id = ? AND mtype = ? AND name_id <> 0");
        ev_add = prep("INSERT INTO events VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    }
    ~sq() {
        for (sqlite3_stmt *s : {begin, commit, str_find, str_use, str_add, counter, obj_add, obj_get,
                                name_find, ev_add})
            sqlite3_finalize(s);
        sqlite3_close(db);
    }
    // The string's id, 0 when no string has these bytes.
    int64_t find_str(const void *bytes, int n, uint32_t hash) {
        sqlite3_bind_int64(str_find, 1, hash);
        int64_t id = 0;
        while (sqlite3_step(str_find) == SQLITE_ROW) {
            if (sqlite3_column_bytes(str_find, 1) == n &&
                std::memcmp(sqlite3_column_blob(str_find, 1), bytes, size_t(n)) == 0) {
                id = sqlite3_column_int64(str_find, 0);
                break;
            }
        }
        sqlite3_reset(str_find);
        return id;
    }
    int64_t store_str(const void *bytes, int n) {
        uint32_t hash = db__misc_hash(bytes, size_t(n));
        if (int64_t id = find_str(bytes, n, hash)) {
            sqlite3_bind_int64(str_use, 1, id);
            step_done(str_use);
            return id;
        }
        sqlite3_bind_int64(str_add, 1, hash);
        sqlite3_bind_blob(str_add, 2, bytes, n, SQLITE_STATIC);
        step_done(str_add);
        return sqlite3_last_insert_rowid(db);
    }
    int64_t next_dbid(int which) {
        sqlite3_bind_int(counter, 1, which);
        if (sqlite3_step(counter) != SQLITE_ROW) fail("counter", 0);
        int64_t v = sqlite3_column_int64(counter, 0);
        sqlite3_reset(counter);
        return v;
    }
};

results run_sqlite(const options &o, const std::string &path, const run_kind &k, const std::vector<int> &order) {
    sq s(path, k.shared, k.cache_mib * 256);
    auto b = [&] { sq::step_done(s.begin); };
    auto e = [&] { sq::step_done(s.commit); };
    results r;
    std::vector<int64_t> dbids(size_t(o.objects));
    std::vector<std::string> names(size_t(o.objects));
    for (int i = 0; i < o.objects; ++i) names[size_t(i)] = name_of(i);
    auto create = [&](int i, const std::string &n) {
        tbs_oid_t oid = oid_of(i);
        int64_t name = s.store_str(n.data(), int(n.size()));
        int64_t d = s.next_dbid(0);
        sqlite3_bind_int64(s.obj_add, 1, d);
        sqlite3_bind_blob(s.obj_add, 2, &oid, sizeof oid, SQLITE_STATIC);
        sqlite3_bind_int64(s.obj_add, 3, db__misc_hash(&oid, sizeof oid));
        sqlite3_bind_int(s.obj_add, 4, kMtype);
        sqlite3_bind_int64(s.obj_add, 5, name);
        sq::step_done(s.obj_add);
        return d;
    };
    r.create = timed(o.objects, b, e, [&](int i) { dbids[size_t(i)] = create(i, names[size_t(i)]); },
                     &r.create_io);
    auto get = [&](int k) {
        int i = order[size_t(k)];
        sqlite3_bind_int64(s.obj_get, 1, dbids[size_t(i)]);
        if (sqlite3_step(s.obj_get) != SQLITE_ROW) fail("missing object", i);
        tbs_oid_t oid;
        std::memcpy(&oid, sqlite3_column_blob(s.obj_get, 0), sizeof oid);
        if (oid.time_low != uint32_t(i) + 1 || sqlite3_column_int(s.obj_get, 1) != kMtype)
            fail("wrong object", i);
        sqlite3_reset(s.obj_get);
    };
    r.get = timed(o.objects, b, e, get, &r.get_io, true);
    r.get_api = r.get;
    r.lookup = timed(o.objects, b, e, [&](int k) {
        int i = order[size_t(k)];
        const std::string &n = names[size_t(i)];
        int64_t id = s.find_str(n.data(), int(n.size()), db__misc_hash(n.data(), n.size()));
        sqlite3_bind_int64(s.name_find, 1, id);
        sqlite3_bind_int(s.name_find, 2, kMtype);
        if (sqlite3_step(s.name_find) != SQLITE_ROW || sqlite3_column_int64(s.name_find, 0) != dbids[size_t(i)])
            fail("wrong name lookup", i);
        sqlite3_reset(s.name_find);
    }, &r.lookup_io, true);
    if (!k.updates) return r;
    std::string names3 = std::string("builder") + '\0' + "staff" + '\0' + "The Build Account" + '\0';
    std::string host = "buildhost", comment = "nightly load";
    r.append = timed(o.events, b, e, [&](int i) {
        int64_t nid = s.store_str(names3.data(), int(names3.size()));
        int64_t hid = s.store_str(host.data(), int(host.size()));
        int64_t cid = s.store_str(comment.data(), int(comment.size()));
        int64_t d = s.next_dbid(3);
        int64_t obj = dbids[size_t(i % o.objects)];
        sqlite3_stmt *st = s.ev_add;
        sqlite3_bind_int64(st, 1, d);
        sqlite3_bind_int64(st, 2, obj);
        sqlite3_bind_int64(st, 3, obj);
        sqlite3_bind_int64(st, 4, 0);
        sqlite3_bind_int(st, 5, 1000000 + i / 4);
        sqlite3_bind_int(st, 6, i % 4);
        sqlite3_bind_int(st, 7, 1);
        sqlite3_bind_int(st, 8, 10);
        sqlite3_bind_int64(st, 9, nid);
        sqlite3_bind_int64(st, 10, hid);
        sqlite3_bind_int64(st, 11, cid);
        sq::step_done(st);
    }, &r.append_io);
    if (k.shared)
        r.create1 = timed(o.single, 1, b, e, [&](int i) { create(o.objects + i, name_of(o.objects + i)); },
                          &r.create1_io);
    return r;
}
#endif

// ---- rounds ----

// Runs fn in a child process and returns what it returned.
results in_child(const std::function<results()> &fn) {
    int fds[2];
    if (pipe(fds) != 0) fail("no pipe", errno);
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) fail("no child", errno);
    if (pid == 0) {
        close(fds[0]);
        results r = fn();
        const char *p = reinterpret_cast<const char *>(&r);
        for (size_t done = 0; done < sizeof r;) {
            ssize_t n = write(fds[1], p + done, sizeof r - done);
            if (n <= 0) _exit(3);
            done += size_t(n);
        }
        std::fflush(nullptr);
        _exit(0);
    }
    close(fds[1]);
    results r;
    char *p = reinterpret_cast<char *>(&r);
    size_t got = 0;
    while (got < sizeof r) {
        ssize_t n = read(fds[0], p + got, sizeof r - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += size_t(n);
    }
    close(fds[0]);
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || got != sizeof r)
        fail("a measured run failed", status);
    return r;
}

struct spread {
    double median, lo, hi;
};
spread spread_of(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    if (v.empty()) return {0, 0, 0};
    size_t n = v.size();
    double m = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    return {m, v.front(), v.back()};
}

// The rounds of one pairing: ours[i] and peer[i] ran in round i.
struct pairing_runs {
    std::vector<results> ours, peer;
};

template <class F>
spread over(const std::vector<results> &rs, F get) {
    std::vector<double> v;
    for (const results &r : rs) v.push_back(get(r));
    return spread_of(v);
}

// Each row's target ratio: the pairing's, or in the shared pairing the
// update rows' own (creates 0.5, event appends 1.0, single creates 0.8; its
// reads have none).
void print_rates(const char *title, double target, const pairing_runs &p, bool updates, bool shared) {
    std::printf("\n%s (median [min-max] of %zu rounds)\n", title, p.ours.size());
    std::printf("  %-34s %24s %24s %7s %6s\n", "operation", "ours ops/s", "sqlite ops/s", "ratio", "target");
    struct row {
        const char *name;
        double results::*v;
        bool update, shared_only;
        double shared_target;
    };
    const row rows[] = {{"object create", &results::create, false, false, 0.5},
                        {"get by dbid (db__obj_get_obj_80)", &results::get, false, false, 0},
                        {"get by dbid (db_obj_get_info)", &results::get_api, false, false, 0},
                        {"name lookup", &results::lookup, false, false, 0},
                        {"event append", &results::append, true, false, 1.0},
                        {"object create, a transaction each", &results::create1, true, true, 0.8}};
    for (const row &w : rows) {
        if ((w.update && !updates) || (w.shared_only && !shared)) continue;
        const double want = shared ? w.shared_target : target;
        spread a = over(p.ours, [&](const results &r) { return r.*w.v; });
        char ours[64], peer[64] = "-", ratio[32] = "-", goal[16] = "-";
        std::snprintf(ours, sizeof ours, "%.0f [%.0f-%.0f]", a.median, a.lo, a.hi);
        if (want > 0) std::snprintf(goal, sizeof goal, "%.1f", want);
        bool below = false;
        if (!p.peer.empty()) {
            spread b = over(p.peer, [&](const results &r) { return r.*w.v; });
            std::snprintf(peer, sizeof peer, "%.0f [%.0f-%.0f]", b.median, b.lo, b.hi);
            std::snprintf(ratio, sizeof ratio, "%.2f", a.median / b.median);
            below = want > 0 && a.median / b.median < want;
        }
        std::printf("  %-34s %24s %24s %7s %6s%s\n", w.name, ours, peer, ratio, goal, below ? "  below target" : "");
    }
}

// The calls per committed transaction of the creates, and per operation of
// the reads (medians over the rounds).
void print_counts(const pairing_runs &p, bool shared) {
    if (!VOBDB_COUNTING) {
        std::printf("  (system calls not counted in a sanitizer build)\n");
        return;
    }
    auto side = [&](const std::vector<results> &rs, io_count results::*c, double io_count::*f) {
        return over(rs, [&](const results &r) { return r.*c.*f; }).median;
    };
    std::printf("  %-34s %12s %12s %14s | %12s %12s %14s\n", "calls", "ours fsyncs", "writes", "bytes",
                "sqlite fsyncs", "writes", "bytes");
    struct row {
        const char *name;
        io_count results::*c;
    };
    const row upd[] = {{"per transaction of 1,000 creates", &results::create_io},
                       {"per transaction of 1 create", &results::create1_io}};
    for (const row &w : upd) {
        if (w.c == &results::create1_io && !shared) continue;
        double v[6] = {side(p.ours, w.c, &io_count::syncs), side(p.ours, w.c, &io_count::writes),
                       side(p.ours, w.c, &io_count::wbytes), 0, 0, 0};
        if (!p.peer.empty()) {
            v[3] = side(p.peer, w.c, &io_count::syncs);
            v[4] = side(p.peer, w.c, &io_count::writes);
            v[5] = side(p.peer, w.c, &io_count::wbytes);
        }
        std::printf("  %-34s %12.1f %12.1f %14.0f | %12.1f %12.1f %14.0f\n", w.name, v[0], v[1], v[2], v[3], v[4], v[5]);
    }
    std::printf("  %-34s %12s %12s %14s | %12s %12s %14s\n", "", "ours reads", "pages", "bytes",
                "sqlite reads", "pages", "bytes");
    const row rd[] = {{"per get by dbid", &results::get_io}, {"per name lookup", &results::lookup_io}};
    for (const row &w : rd) {
        double a = side(p.ours, w.c, &io_count::reads), ab = side(p.ours, w.c, &io_count::rbytes);
        double b = p.peer.empty() ? 0 : side(p.peer, w.c, &io_count::reads);
        double bb = p.peer.empty() ? 0 : side(p.peer, w.c, &io_count::rbytes);
        std::printf("  %-34s %12.2f %12.2f %14.0f | %12.2f %12.2f %14.0f\n", w.name, a, ab / 4096, ab, b, bb / 4096, bb);
    }
    // Where our page reads went, in the round of the median get rate.
    std::vector<size_t> idx(p.ours.size());
    for (size_t i = 0; i < idx.size(); ++i) idx[i] = i;
    std::sort(idx.begin(), idx.end(), [&](size_t a, size_t b) { return p.ours[a].get < p.ours[b].get; });
    if (!idx.empty()) {
        const results &m = p.ours[idx[idx.size() / 2]];
        std::printf("  our object-cache hits per get by dbid: %.2f\n", m.get_hits);
        std::printf("  our page reads per get by dbid:  %s\n", bench_faults::describe(m.get_where).c_str());
        std::printf("  our page reads per name lookup:  %s\n", bench_faults::describe(m.lookup_where).c_str());
    }
}

// Where a committed transaction's writes go, by file (medians over the
// rounds): write calls, bytes and forced writes of each file class, the
// time spent forcing, and ours' lock-manager round trips (replies awaited),
// sends and the time in the socket calls.
void print_commit_split(const pairing_runs &p) {
    if (!VOBDB_COUNTING) return;
    struct row {
        const char *name;
        io_count results::*c;
    };
    const row rows[] = {{"1 create", &results::create1_io},
                        {"1,000 creates", &results::create_io},
                        {"1,000 event appends", &results::append_io}};
    std::printf("  per committed transaction, by file: write calls / bytes (forced writes)\n");
    for (const row &w : rows) {
        for (int side = 0; side < 2; ++side) {
            const std::vector<results> &rs = side == 0 ? p.ours : p.peer;
            if (rs.empty()) continue;
            auto med = [&](auto f) { return over(rs, [&](const results &r) { return f(r.*w.c); }).median; };
            std::printf("  %-20s %-6s", w.name, side == 0 ? "ours" : "sqlite");
            for (int c = 0; c < fc_count; ++c) {
                double n = med([c](const io_count &x) { return x.cw[c]; });
                double fs = med([c](const io_count &x) { return x.cs[c]; });
                if (n < 0.005 && fs < 0.005) continue;
                std::printf(" %s %.1f/%.0f", kClassName[c], n, med([c](const io_count &x) { return x.cb[c]; }));
                if (fs >= 0.005) std::printf(" (%.2f)", fs);
            }
            std::printf("; forcing %.0f us", med([](const io_count &x) { return x.sync_us; }));
            if (side == 0)
                std::printf("; warden round trips %.2f, sends %.2f, %.0f us", med([](const io_count &x) { return x.lm_replies; }),
                            med([](const io_count &x) { return x.lm_sends; }), med([](const io_count &x) { return x.lm_us; }));
            std::printf("\n");
        }
    }
}

}  // namespace

#if VOBDB_COUNTING
// The wrappers: each counts, then calls the C library's function.
namespace {
template <class F>
F next_fn(F, const char *name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}
}  // namespace
// A write to a descriptor opened O_DSYNC, or one asking for it, is also
// a forced write.
// Whether each descriptor was opened O_DSYNC: 0 not known yet, 1 no, 2
// yes; learnt at its first write, forgotten when it is closed.
static unsigned char g_dsync[4096];
// Each descriptor's file class + 1 (0: not known yet), learnt from its name.
static unsigned char g_class[4096];
static int class_of_path(const std::string &p) {
    auto ends = [&](const char *x) {
        size_t n = std::strlen(x);
        return p.size() >= n && p.compare(p.size() - n, n, x) == 0;
    };
    if (ends(".tjf")) return fc_journal;
    if (ends(".tcf")) return fc_control;
    if (ends(".taf")) return fc_activity;
    if (ends(".log")) return fc_log;
    if (ends(".str_file")) return fc_strings;
    if (ends("-wal")) return fc_wal;
    if (ends(".sqlite")) return fc_sqlite_db;
    size_t dot = p.rfind('.');
    if (dot != std::string::npos && p.size() - dot == 4 && (p[dot + 1] == 'd' || p[dot + 1] == 'k') &&
        std::isdigit((unsigned char)p[dot + 2]) && std::isdigit((unsigned char)p[dot + 3]))
        return p[dot + 1] == 'd' ? fc_data : fc_key;
    return fc_other;
}
static int class_of(int fd) {
    if (fd >= 0 && fd < int(sizeof g_class) && g_class[fd]) return g_class[fd] - 1;
    char link[64], buf[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, buf, sizeof buf - 1);
    int c = n > 0 ? class_of_path(std::string(buf, size_t(n))) : fc_other;
    if (fd >= 0 && fd < int(sizeof g_class)) g_class[fd] = (unsigned char)(c + 1);
    return c;
}
static void count_write(int fd, ssize_t r, bool durable = false, double us = 0) {
    const int c = class_of(fd);
    g_io.writes++;
    g_io.cw[c]++;
    if (r > 0) g_io.wbytes += double(r);
    if (r > 0) g_io.cb[c] += double(r);
    bool dsync = false;
    if (fd >= 0 && fd < int(sizeof g_dsync)) {
        if (!g_dsync[fd]) g_dsync[fd] = (fcntl(fd, F_GETFL) & O_DSYNC) == O_DSYNC ? 2 : 1;
        dsync = g_dsync[fd] == 2;
    } else {
        dsync = (fcntl(fd, F_GETFL) & O_DSYNC) == O_DSYNC;
    }
    if (durable || dsync) {
        g_io.syncs++;
        g_io.cs[c]++;
        g_io.sync_us += us;
    }
}
static double us_since(clock_t_::time_point t0) { return seconds_since(t0) * 1e6; }
static void count_sync(int fd, clock_t_::time_point t0) {
    g_io.syncs++;
    g_io.cs[class_of(fd)]++;
    g_io.sync_us += us_since(t0);
}
#define VOBDB_NEXT(fn) static auto real = next_fn(&::fn, #fn)
extern "C" {
int close(int fd) {
    VOBDB_NEXT(close);
    if (fd >= 0 && fd < int(sizeof g_dsync)) g_dsync[fd] = g_class[fd] = 0;
    return real(fd);
}
int fsync(int fd) {
    VOBDB_NEXT(fsync);
    auto t0 = clock_t_::now();
    int r = real(fd);
    count_sync(fd, t0);
    return r;
}
int fdatasync(int fd) {
    VOBDB_NEXT(fdatasync);
    auto t0 = clock_t_::now();
    int r = real(fd);
    count_sync(fd, t0);
    return r;
}
ssize_t write(int fd, const void *b, size_t n) {
    VOBDB_NEXT(write);
    ssize_t r = real(fd, b, n);
    count_write(fd, r);
    return r;
}
ssize_t pwrite(int fd, const void *b, size_t n, off_t o) {
    VOBDB_NEXT(pwrite);
    ssize_t r = real(fd, b, n, o);
    count_write(fd, r);
    return r;
}
ssize_t pwrite64(int fd, const void *b, size_t n, off64_t o) {
    VOBDB_NEXT(pwrite64);
    ssize_t r = real(fd, b, n, o);
    count_write(fd, r);
    return r;
}
ssize_t writev(int fd, const struct iovec *v, int c) {
    VOBDB_NEXT(writev);
    ssize_t r = real(fd, v, c);
    count_write(fd, r);
    return r;
}
ssize_t pwritev(int fd, const struct iovec *v, int c, off_t o) {
    VOBDB_NEXT(pwritev);
    ssize_t r = real(fd, v, c, o);
    count_write(fd, r);
    return r;
}
ssize_t pwritev2(int fd, const struct iovec *v, int c, off_t o, int fl) {
    VOBDB_NEXT(pwritev2);
    auto t0 = clock_t_::now();
    ssize_t r = real(fd, v, c, o, fl);
    count_write(fd, r, fl & (RWF_DSYNC | RWF_SYNC), us_since(t0));
    return r;
}
// The lock manager's socket: the time its calls take (a reply's wait).
ssize_t recv(int fd, void *b, size_t n, int fl) {
    VOBDB_NEXT(recv);
    auto t0 = clock_t_::now();
    ssize_t r = real(fd, b, n, fl);
    g_io.lm_us += us_since(t0);
    return r;
}
ssize_t send(int fd, const void *b, size_t n, int fl) {
    VOBDB_NEXT(send);
    auto t0 = clock_t_::now();
    ssize_t r = real(fd, b, n, fl);
    g_io.lm_us += us_since(t0);
    return r;
}
int poll(struct pollfd *p, nfds_t n, int ms) {
    VOBDB_NEXT(poll);
    auto t0 = clock_t_::now();
    int r = real(p, n, ms);
    g_io.lm_us += us_since(t0);
    return r;
}
ssize_t read(int fd, void *b, size_t n) {
    VOBDB_NEXT(read);
    ssize_t r = real(fd, b, n);
    g_io.reads++;
    if (r > 0) g_io.rbytes += double(r);
    return r;
}
ssize_t pread(int fd, void *b, size_t n, off_t o) {
    VOBDB_NEXT(pread);
    ssize_t r = real(fd, b, n, o);
    g_io.reads++;
    if (r > 0) g_io.rbytes += double(r);
    return r;
}
ssize_t pread64(int fd, void *b, size_t n, off64_t o) {
    VOBDB_NEXT(pread64);
    ssize_t r = real(fd, b, n, o);
    g_io.reads++;
    if (r > 0) g_io.rbytes += double(r);
    return r;
}
}
#endif

int main(int argc, char **argv) {
    options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto num = [&] {
            if (i + 1 >= argc) fail("a number is missing", 0);
            return std::atoi(argv[++i]);
        };
        if (a == "--objects") o.objects = std::max(1000, num());
        else if (a == "--events") o.events = std::max(1000, num());
        else if (a == "--single") o.single = std::max(10, num());
        else if (a == "--cache") o.cache_mib = std::max(1, num());
        else if (a == "--whole") o.whole_mib = std::max(1, num());
        else if (a == "--rounds") o.rounds = std::max(1, num());
        else if (a == "--only" && i + 1 < argc) o.only = argv[++i];
        else {
            std::fprintf(stderr, "usage: vobdb_bench [--objects N] [--events M] [--single K] [--cache MIB]"
                                 " [--whole MIB] [--rounds R] [--only loader|shared|whole]\n");
            return 2;
        }
    }
    char tmpl[] = "/tmp/vobdb_bench_XXXXXX";
    if (!mkdtemp(tmpl)) fail("no temporary directory", errno);
    std::string root = tmpl;
    setenv("ORVO_HOST_ROOT", root.c_str(), 1);
    setenv("DBUSERID", "vobdbbench", 1);
    fs::create_directories(root + "/var/log");
    CHECK(ntregy_set_param(NTREGY_HOST_DATA, root.c_str(), nullptr));
    CHECK(ntregy_set_param(NTREGY_PRODUCT_HOME, fs::path(DB_DICT_DIR).parent_path().c_str(), nullptr));

    std::vector<int> order(size_t(o.objects));
    for (int i = 0; i < o.objects; ++i) order[size_t(i)] = i;
    std::shuffle(order.begin(), order.end(), std::mt19937(42));
    std::printf("vobdb_bench: %d objects, %d events, %d single creates, %d MiB page cache (whole: %d MiB),"
                " transactions of %d, %d rounds\n",
                o.objects, o.events, o.single, o.cache_mib, o.whole_mib, kPerTxn, o.rounds);

    auto want = [&](const char *p) { return o.only.empty() || o.only == p; };
    const run_kind loader{false, o.cache_mib, true}, shared{true, o.cache_mib, true},
        whole{false, o.whole_mib, false};
    bool have_peer = false, have_shared = false;
#ifdef ORVO_BENCH_SQLITE
    have_peer = true;
#endif
#ifdef ORVO_BENCH_WARDEN
    have_shared = true;
#endif
    std::error_code ec;
    auto ours_run = [&](const std::string &name, const run_kind &k) {
        std::string dir = root + "/" + name;
        results r = in_child([&] {
#ifdef ORVO_BENCH_WARDEN
            if (k.shared) {
                warden_proc warden;
                if (!warden.start("warden")) fail("the warden did not start", 0);
                results x = run_ours(o, dir, k, order);
                warden.stop();
                return x;
            }
#endif
            return run_ours(o, dir, k, order);
        });
        fs::remove_all(dir, ec);
        // The host's journal and control file start empty in every round.
        fs::remove(root + "/var/db/kestrel.tjf", ec);
        fs::remove(root + "/var/db/kestrel.tcf", ec);
        return r;
    };
    auto peer_run = [&](const std::string &name, const run_kind &k) {
        results r{};
#ifdef ORVO_BENCH_SQLITE
        std::string path = root + "/" + name + ".sqlite";
        r = in_child([&] { return run_sqlite(o, path, k, order); });
        for (const char *suffix : {"", "-wal", "-shm", "-journal"}) fs::remove(path + suffix, ec);
#else
        (void)name;
        (void)k;
#endif
        return r;
    };
    pairing_runs lo, sh, wh;
    for (int round = 0; round < o.rounds; ++round) {
        // The sides alternate which goes first.
        auto both = [&](pairing_runs &p, const char *name, const run_kind &k) {
            if (round % 2 == 0) p.ours.push_back(ours_run(name, k));
            if (have_peer) p.peer.push_back(peer_run(name, k));
            if (round % 2 == 1) p.ours.push_back(ours_run(name, k));
        };
        if (want("loader")) both(lo, "loader", loader);
        if (want("shared") && have_shared) both(sh, "shared", shared);
        if (want("whole")) both(wh, "whole", whole);
        std::fprintf(stderr, "vobdb_bench: round %d of %d done\n", round + 1, o.rounds);
    }
    if (want("loader")) {
        print_rates(have_peer ? "loader: no transactions / SQLite journal and sync off"
                              : "loader: no transactions (SQLite not installed)",
                    1.0, lo, true, false);
        print_counts(lo, false);
    }
    if (want("shared")) {
        if (!have_shared) {
            std::printf("\nshared: not built (the warden's test helper needs ORVO_TESTS)\n");
        } else {
            print_rates(have_peer ? "shared: through the warden / SQLite WAL, synchronous=FULL"
                                  : "shared: through the warden (SQLite not installed)",
                        0.5, sh, true, true);
            print_counts(sh, true);
            print_commit_split(sh);
        }
    }
    if (want("whole")) {
        print_rates("whole: the loader's reads, caches holding the whole database", 1.0, wh, false, false);
        print_counts(wh, false);
    }
    fs::remove_all(root, ec);
    return 0;
}
