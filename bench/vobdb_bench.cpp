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
// Two pairings, each printed with its target ratio:
//   loader: ours opened as the loader opens (no transactions, engine mode
//           "o", the string file without O_DSYNC; the batches of 1,000 are
//           SQLite's transactions only) against SQLite with journal and
//           sync off (target 1.0);
//   shared: ours in shared mode through the stand-in warden against SQLite
//           in WAL mode with synchronous=FULL (target 0.5).
//
//   vobdb_bench [--objects N] [--events M] [--cache MIB] [--only loader|shared]
//       defaults 100,000 objects, 500,000 events, 8 MiB; built with the
//       tree, run by hand (not in CI).
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "include/tbs_uuid.h"
#include "lib/db/db1.h"
#include "lib/db/db__err.h"
#include "lib/db/db__event.h"
#include "lib/db/db__misc_common.h"
#include "lib/db/db__obj.h"
#include "lib/db/db_conf.h"
#include "lib/db/db_open.h"
#include "lib/db/db_trans.h"
#include "lib/ks/ntregy.h"
#include "lib/ks/pfm.h"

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
    int objects = 100000, events = 500000, cache_mib = 8;
    std::string only;
};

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

// The timed rows of one side: operations per second.
struct results {
    double create = 0, get = 0, get_api = 0, lookup = 0, append = 0;
};

// In batches of kPerTxn operations, each batch inside begin/end.
template <class Op>
double timed(int n, const std::function<void()> &begin, const std::function<void()> &end, Op op) {
    auto t0 = clock_t_::now();
    for (int i = 0; i < n; i += kPerTxn) {
        begin();
        for (int k = i; k < std::min(n, i + kPerTxn); ++k) op(k);
        end();
    }
    return n / seconds_since(t0);
}

// ---- ours ----

template <class F>
void call(F &&body) {
    db__err_init_call();
    int st = pfm_guarded(std::forward<F>(body));
    if (st != 0) fail("a record-layer call failed", st);
}

results run_ours(const options &o, const std::string &dir, bool shared,
                 const std::vector<int> &order) {
    fs::create_directories(dir);
    // Created in a child: the first database a process opens fixes its page
    // cache, and the create would fix the small one.
    pid_t child = fork();
    if (child == 0) _exit(db_create_db_schema("vobdb_bench", dir.c_str(), 0, 80) == 0 ? 0 : 1);
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status))
        fail("the database was not created", status);
    db_handle_t *h = nullptr;
    int32_t pages = o.cache_mib * 256;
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
    if (shared) CHECK(db_open_db_skip_host_check("vobdb_bench", dir.c_str(), 2, 9, &h));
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
    });
    r.get = timed(o.objects, rd, end, [&](int k) {
        int i = order[size_t(k)];
        tbs_oid_t oid;
        vob_mtype_t m;
        uint64_t name;
        tbs_dbid_t type;
        vob_object_flags_t flags;
        call([&] { db__obj_get_obj_80(h, dbids[size_t(i)], &oid, &m, &name, &type, &flags); });
        if (oid.time_low != uint32_t(i) + 1 || m != kMtype) fail("wrong object", i);
    });
    r.get_api = timed(o.objects, rd, end, [&](int k) {
        int i = order[size_t(k)];
        tbs_oid_t oid;
        vob_mtype_t m;
        tbs_dbid_t type;
        vob_object_flags_t flags;
        CHECK(db_obj_get_info(h, dbids[size_t(i)], &flags, &m, &type, &oid));
        if (oid.time_low != uint32_t(i) + 1) fail("wrong object", i);
    });
    r.lookup = timed(o.objects, rd, end, [&](int k) {
        int i = order[size_t(k)];
        tbs_dbid_t d = 0;
        call([&] { d = db__obj_resolve_obj_name_80(h, kMtype, names[size_t(i)].c_str(), 0); });
        if (d != dbids[size_t(i)]) fail("wrong name lookup", i);
    });
    std::string user = "builder", group = "staff", full = "The Build Account", host = "buildhost",
                comment = "nightly load";
    r.append = timed(o.events, upd, end, [&](int i) {
        vob_event_info_t ev{nullptr, 1, {1000000 + i / 4, i % 4}, user.data(), group.data(),
                            full.data(), host.data(), comment.data(), 0, 10};
        tbs_dbid_t obj = dbids[size_t(i % o.objects)];
        call([&] { db__event_create_event_80(h, &ev, obj, obj); });
    });
    // The exported read leaves its read transaction open for the caller.
    CHECK(db_end_trans(h));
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

results run_sqlite(const options &o, const std::string &path, bool wal, const std::vector<int> &order) {
    sq s(path, wal, o.cache_mib * 256);
    auto b = [&] { sq::step_done(s.begin); };
    auto e = [&] { sq::step_done(s.commit); };
    results r;
    std::vector<int64_t> dbids(size_t(o.objects));
    std::vector<std::string> names(size_t(o.objects));
    for (int i = 0; i < o.objects; ++i) names[size_t(i)] = name_of(i);
    r.create = timed(o.objects, b, e, [&](int i) {
        tbs_oid_t oid = oid_of(i);
        int64_t name = s.store_str(names[size_t(i)].data(), int(names[size_t(i)].size()));
        int64_t d = s.next_dbid(0);
        sqlite3_bind_int64(s.obj_add, 1, d);
        sqlite3_bind_blob(s.obj_add, 2, &oid, sizeof oid, SQLITE_STATIC);
        sqlite3_bind_int64(s.obj_add, 3, db__misc_hash(&oid, sizeof oid));
        sqlite3_bind_int(s.obj_add, 4, kMtype);
        sqlite3_bind_int64(s.obj_add, 5, name);
        sq::step_done(s.obj_add);
        dbids[size_t(i)] = d;
    });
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
    r.get = timed(o.objects, b, e, get);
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
    });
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
    });
    return r;
}
#endif

void print(const char *pairing, double target, const results &ours, const results *peer) {
    std::printf("\n%s (target ratio %.1f)\n", pairing, target);
    std::printf("  %-34s %14s %14s %8s\n", "operation", "ours ops/s", "sqlite ops/s", "ratio");
    const struct {
        const char *name;
        double results::*v;
    } rows[] = {{"object create", &results::create},
                {"get by dbid (db__obj_get_obj_80)", &results::get},
                {"get by dbid (db_obj_get_info)", &results::get_api},
                {"name lookup", &results::lookup},
                {"event append", &results::append}};
    for (const auto &row : rows) {
        if (peer)
            std::printf("  %-34s %14.0f %14.0f %8.2f%s\n", row.name, ours.*row.v, peer->*row.v,
                        ours.*row.v / peer->*row.v, ours.*row.v / peer->*row.v >= target ? "" : "  below target");
        else
            std::printf("  %-34s %14.0f %14s %8s\n", row.name, ours.*row.v, "-", "-");
    }
}

}  // namespace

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
        else if (a == "--cache") o.cache_mib = std::max(1, num());
        else if (a == "--only" && i + 1 < argc) o.only = argv[++i];
        else {
            std::fprintf(stderr, "usage: vobdb_bench [--objects N] [--events M] [--cache MIB] [--only loader|shared]\n");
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
    std::printf("vobdb_bench: %d objects, %d events, %d MiB page cache, transactions of %d\n",
                o.objects, o.events, o.cache_mib, kPerTxn);

    // The loader pairing first: its open fixes the process's page cache,
    // which the shared open then keeps (run alone, the shared pairing fixes
    // the same size itself).
    if (o.only.empty() || o.only == "loader") {
        results ours = run_ours(o, root + "/loader_vob", false, order);
#ifdef ORVO_BENCH_SQLITE
        results peer = run_sqlite(o, root + "/loader.sqlite", false, order);
        print("loader: no transactions / SQLite journal and sync off", 1.0, ours, &peer);
#else
        print("loader: no transactions (SQLite not installed)", 1.0, ours, nullptr);
#endif
    }
    if (o.only.empty() || o.only == "shared") {
#ifdef ORVO_BENCH_WARDEN
        warden_proc warden;
        if (!warden.start("warden")) fail("the warden did not start", 0);
        results ours = run_ours(o, root + "/shared_vob", true, order);
        warden.stop();
#ifdef ORVO_BENCH_SQLITE
        results peer = run_sqlite(o, root + "/shared.sqlite", true, order);
        print("shared: through the warden / SQLite WAL, synchronous=FULL", 0.5, ours, &peer);
#else
        print("shared: through the warden (SQLite not installed)", 0.5, ours, nullptr);
#endif
#else
        std::printf("\nshared: not built (the warden's test helper needs ORVO_TESTS)\n");
#endif
    }
    std::error_code ec;
    fs::remove_all(root, ec);
    return 0;
}
