// Engine benchmark against SQLite and LMDB on the record shape the VOB
// record layers store: a unique 4-byte id key, a 64-byte name key allowing
// duplicates (2,500 distinct names spread over the ids) and one set holding
// every record in insertion order; the ids go in in random order.
//
// Every side gets the same work and the same terms:
//   - inserts in transactions of 1,000 records; deletes of half the records
//     (random order) and their re-insertion, in transactions of 1,000;
//   - nothing forced to disk: engine options 0x3 (logged commits, no sync),
//     SQLite in WAL mode with synchronous=OFF, LMDB with MDB_NOSYNC;
//   - equal page-cache memory: the engine's data and log pools together hold
//     as many 4096-byte pages as SQLite's cache_size (LMDB reads through its
//     map and has no cache of its own);
//   - SQLite through prepared statements only (BEGIN and COMMIT too), one
//     table with the id as its primary key, an index on the name and one on
//     (owner, seq) for the set;
//   - point lookups, key walks (name order) and set walks either all inside
//     one read transaction, or each operation in a read transaction of its
//     own (engine: a read-lock group and its release, which the exclusive
//     mode grants without the lock manager; SQLite: autocommit statements,
//     a walk step being a seek past the previous row; LMDB: a renewed read
//     transaction and cursor);
//   - every result is consumed and checked: a lookup's record must carry the
//     id and name asked for, a key walk must come in name order with each
//     record's name matching its id, a set walk must come in insertion order.
// Each workload runs in 3 rounds (--rounds), the sides interleaved within a
// round, after one untimed pass of lookups has filled the caches; the table
// gives each side's median [range] in operations per second, ours/peer
// ratios of the medians (above 1: ours is
// faster) and the pages the engine read per operation; below it, where the
// last round's reads went (bench/page_faults.h: per file, key leaves and
// inner nodes, re-reads of pages read before).  The last rows repeat the
// lookups with a cache that holds the whole database.
//
//   dbe_btree_bench [--records N] [--scale] [--cache MIB] [--rounds R]
//                   [--only kestrel|sqlite|lmdb] [--key-files 1|2] [--rows TEXT]
//                   [--perf-ctl CTL[,ACK]]
//       N from 1,000 (default 100,000); --scale runs 10,000, 100,000 and
//       1,000,000; cache default 8 MiB; --rows: only the rows whose name
//       holds TEXT (the databases are built all the same); built with the
//       tree, run by hand.
//
// To profile the engine's measured runs of some rows:
//   mkfifo ctl ack
//   perf record -g -D -1 --control fifo:ctl,ack dbe_btree_bench --only kestrel
//       --rows "key walk" --perf-ctl ctl,ack
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "lib/db/engine/dbe_cache.h"
#include "lib/db/engine/dbe_dictgen.h"
#include "lib/db/engine/dbe_key.h"
#include "lib/db/engine/dbe_lock.h"
#include "lib/db/engine/dbe_open.h"
#include "lib/db/engine/dbe_record.h"
#include "lib/db/engine/dbe_set.h"
#include "lib/db/engine/dbe_slots.h"
#include "lib/db/engine/dbe_task.h"
#include "lib/db/engine/dbe_trx.h"
#include "bench/page_faults.h"

#ifdef ORVO_BENCH_SQLITE
#include <sqlite3.h>
#endif
#ifdef ORVO_BENCH_LMDB
#include <lmdb.h>
#endif

namespace {

constexpr int kPageSize = 4096;
constexpr int kLogPages = 4;  // the engine's log pool, counted in its share
constexpr int kPerTxn = 1000;
constexpr int32_t REC = 10001, F_ID = 1000, F_NAME = 1001, SET = 20000;

struct obj_t {
    int32_t id;
    char name[64];
    int32_t size;
};
static_assert(sizeof(obj_t) == 72);

int g_key_files = 2;

[[noreturn]] void fail(const char *what, long v) {
    std::fprintf(stderr, "dbe_btree_bench: %s (%ld)\n", what, v);
    std::exit(1);
}
#define CHECK(x)                          \
    do {                                  \
        long _st = (x);                   \
        if (_st) fail(#x, _st);           \
    } while (0)

// The name of an id: one of 2,500, spread over the ids by a hash, so that
// no side's record order (SQLite's follows the id) follows the name order.
constexpr char kNameHead[] = "object-name-", kNameTail[] = "-padding-to-make-it-long";
constexpr size_t kHead = sizeof kNameHead - 1, kTail = sizeof kNameTail - 1, kNameLen = kHead + 5 + kTail;
void name_of(int32_t id, char *out) {
    std::memcpy(out, kNameHead, kHead);
    int v = int((uint32_t(id) * 2654435761u >> 8) % 2500);
    for (int d = 4; d >= 0; --d, v /= 10) out[kHead + size_t(d)] = char('0' + v % 10);
    std::memcpy(out + kHead + 5, kNameTail, kTail);
}

obj_t make_obj(int32_t id) {
    obj_t o{};
    o.id = id;
    name_of(id, o.name);
    o.size = id * 3;
    return o;
}

// A record read back: its id must be the one asked for (0: any) and its
// name the one its id gives.
void check_obj(int32_t want, int32_t id, const char *name, size_t len) {
    if (want && id != want) fail("wrong record", id);
    if (id <= 0) fail("wrong record", id);
    char n[kNameLen];
    name_of(id, n);
    if (len != kNameLen || std::memcmp(name, n, kNameLen) != 0) fail("wrong name", id);
}

// Key-walk order: names never go down.
struct name_order {
    char last[64] = {};
    size_t last_len = 0;
    void next(const char *name, size_t len) {
        int c = std::memcmp(name, last, std::min(len, last_len));
        if (c < 0 || (c == 0 && len < last_len)) fail("key walk out of order", 0);
        std::memcpy(last, name, std::min(len, sizeof last));
        last_len = std::min(len, sizeof last);
    }
};

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// One side of the comparison.  Walks read the first n entries; a set walk
// must meet the ids in `order`.
struct side {
    virtual ~side() = default;
    virtual const char *name() const = 0;
    virtual void create(const std::string &dir) = 0;
    virtual void open(int cache_pages) = 0;
    virtual void close() = 0;
    virtual void insert(const std::vector<int32_t> &ids) = 0;
    virtual void remove(const std::vector<int32_t> &ids) = 0;
    virtual void lookups(const std::vector<int32_t> &ids, bool per_op) = 0;
    virtual void key_walk(int n, bool per_op) = 0;
    virtual void set_walk(const std::vector<int32_t> &order, int n, bool per_op) = 0;
    // Pages read into the cache so far, when the side counts them.
    virtual int64_t page_reads() const { return -1; }
};

// ---- the engine ----

std::string schema() {
    bool two = g_key_files == 2;
    // Each key in a key file of its own, its entries sized to the key (a
    // 4-byte key in 22-byte entries, 185 to a page); or both in one file.
    return std::string("file b.d01 d 4096 32 120\n") +
           (two ? "file b.k01 k 4096 185 22\nfile b.k02 k 4096 49 82\n" : "file b.k01 k 4096 40 90\n") +
           "record bsys b.d01 40 40 system\n"
           "record obj b.d01 106 34\n"
           "field id i 4 34 key=u:b.k01\n"
           "field name c 64 38 dims=64 key=d:" + (two ? "b.k02" : "b.k01") + "\n"
           "field size l 4 102\n"
           "set objs l bsys 10\n"
           "member obj 10\n";
}

struct kestrel : side {
    std::string dir;
    const char *name() const override { return "kestrel"; }
    void create(const std::string &d) override {
        dir = d;
        dbd_schema s;
        std::string err;
        if (!dbd_parse_text(schema().c_str(), s, &err) || dbd_write_file(s, dir + "/b.dbd", &err))
            fail(err.c_str(), -1);
        open(64);
        CHECK(d_init_database(nullptr, 0));
        close();
    }
    void open(int cache_pages) override {
        setenv("DBDPATH", dir.c_str(), 1);
        setenv("DBFPATH", dir.c_str(), 1);
        CHECK(d_setpages(cache_pages - kLogPages, kLogPages));
        CHECK(d_open_db("b", "o", nullptr));
    }
    void close() override { CHECK(d_close_db(nullptr)); }
    int64_t page_reads() const override {
        int64_t faults = 0;
        d_get_stats(nullptr, nullptr, &faults);
        return faults;
    }
    // The engine's read transaction: read locks on the record type and the
    // set, released with every other lock.
    static void read_begin() {
        static const dbe_lock_item items[] = {{REC, 'r'}, {SET, 'r'}};
        CHECK(d_lock_group(2, items, nullptr, 0));
    }
    static void read_end() { CHECK(d_free_all_locks(nullptr)); }
    void insert(const std::vector<int32_t> &ids) override {
        for (size_t i = 0; i < ids.size(); ++i) {
            if (i % kPerTxn == 0) CHECK(d_begin_trans("bench", nullptr));
            obj_t o = make_obj(ids[i]);
            CHECK(d_create_record(REC, &o, nullptr, 0));
            CHECK(d_connect_member(SET, nullptr, 0));
            if ((i + 1) % kPerTxn == 0 || i + 1 == ids.size()) CHECK(d_commit_trans(nullptr));
        }
    }
    void remove(const std::vector<int32_t> &ids) override {
        for (size_t i = 0; i < ids.size(); ++i) {
            if (i % kPerTxn == 0) CHECK(d_begin_trans("bench", nullptr));
            int32_t id = ids[i];
            CHECK(d_lookup_key(F_ID, &id, nullptr, 0));
            CHECK(d_delete_record(nullptr, 0));
            if ((i + 1) % kPerTxn == 0 || i + 1 == ids.size()) CHECK(d_commit_trans(nullptr));
        }
    }
    static void read_checked(int32_t want, name_order *order) {
        obj_t o;
        CHECK(d_read_record(&o, nullptr, 0));
        size_t len = strnlen(o.name, sizeof o.name);
        check_obj(want, o.id, o.name, len);
        if (order) order->next(o.name, len);
    }
    void lookups(const std::vector<int32_t> &ids, bool per_op) override {
        if (!per_op) read_begin();
        for (int32_t id : ids) {
            if (per_op) read_begin();
            CHECK(d_lookup_key(F_ID, &id, nullptr, 0));
            read_checked(id, nullptr);
            if (per_op) read_end();
        }
        if (!per_op) read_end();
    }
    void key_walk(int n, bool per_op) override {
        name_order order;
        if (!per_op) read_begin();
        for (int i = 0; i < n; ++i) {
            if (per_op) read_begin();
            CHECK(i == 0 ? d_first_key(F_NAME, nullptr, 0) : d_next_key(F_NAME, nullptr, 0));
            read_checked(0, &order);
            if (per_op) read_end();
        }
        if (!per_op) read_end();
    }
    void set_walk(const std::vector<int32_t> &ids, int n, bool per_op) override {
        if (!per_op) read_begin();
        for (int i = 0; i < n; ++i) {
            if (per_op) read_begin();
            CHECK(i == 0 ? d_first_member(SET, nullptr, 0) : d_next_member(SET, nullptr, 0));
            read_checked(ids[size_t(i)], nullptr);
            if (per_op) read_end();
        }
        if (!per_op) read_end();
    }
};

// ---- SQLite ----

#ifdef ORVO_BENCH_SQLITE
struct sqlite : side {
    std::string path;
    sqlite3 *db = nullptr;
    sqlite3_stmt *begin = nullptr, *commit = nullptr, *ins = nullptr, *get = nullptr, *del = nullptr,
                 *walk = nullptr, *walk_next = nullptr, *set = nullptr, *set_next = nullptr;
    int64_t seq = 0;
    const char *name() const override { return "sqlite"; }
    void exec(const char *sql) { CHECK(sqlite3_exec(db, sql, nullptr, nullptr, nullptr)); }
    void prep(const char *sql, sqlite3_stmt **s) { CHECK(sqlite3_prepare_v2(db, sql, -1, s, nullptr)); }
    static void done(sqlite3_stmt *s) {
        if (sqlite3_step(s) != SQLITE_DONE) fail("sqlite step", 0);
        sqlite3_reset(s);
    }
    void create(const std::string &dir) override {
        path = dir + "/b.sqlite";
        CHECK(sqlite3_open(path.c_str(), &db));
        exec("PRAGMA page_size=4096; PRAGMA journal_mode=WAL;"
             "CREATE TABLE obj(id INTEGER PRIMARY KEY, name TEXT, size INTEGER, owner INTEGER, seq INTEGER);"
             "CREATE INDEX obj_name ON obj(name);"
             "CREATE INDEX obj_set ON obj(owner, seq);");
        sqlite3_close(db);
        db = nullptr;
    }
    void open(int cache_pages) override {
        CHECK(sqlite3_open(path.c_str(), &db));
        exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF;");
        exec(("PRAGMA cache_size=" + std::to_string(cache_pages)).c_str());
        prep("BEGIN", &begin);
        prep("COMMIT", &commit);
        prep("INSERT INTO obj VALUES(?, ?, ?, 1, ?)", &ins);
        prep("SELECT id, name, size FROM obj WHERE id = ?", &get);
        prep("DELETE FROM obj WHERE id = ?", &del);
        prep("SELECT id, name, size FROM obj ORDER BY name, id LIMIT ?", &walk);
        prep("SELECT id, name, size FROM obj WHERE (name, id) > (?, ?) ORDER BY name, id LIMIT 1", &walk_next);
        prep("SELECT id, name, size FROM obj WHERE owner = 1 ORDER BY seq LIMIT ?", &set);
        prep("SELECT id, name, size, seq FROM obj WHERE owner = 1 AND seq > ? ORDER BY seq LIMIT 1", &set_next);
        sqlite3_stmt *s;
        prep("SELECT coalesce(max(seq), 0) FROM obj", &s);
        if (sqlite3_step(s) == SQLITE_ROW) seq = sqlite3_column_int64(s, 0);
        sqlite3_finalize(s);
    }
    void close() override {
        for (sqlite3_stmt *s : {begin, commit, ins, get, del, walk, walk_next, set, set_next})
            sqlite3_finalize(s);
        sqlite3_close(db);
        db = nullptr;
    }
    void insert(const std::vector<int32_t> &ids) override {
        for (size_t i = 0; i < ids.size(); ++i) {
            if (i % kPerTxn == 0) done(begin);
            obj_t o = make_obj(ids[i]);
            sqlite3_bind_int(ins, 1, o.id);
            sqlite3_bind_text(ins, 2, o.name, -1, SQLITE_STATIC);
            sqlite3_bind_int(ins, 3, o.size);
            sqlite3_bind_int64(ins, 4, ++seq);
            done(ins);
            if ((i + 1) % kPerTxn == 0 || i + 1 == ids.size()) done(commit);
        }
    }
    void remove(const std::vector<int32_t> &ids) override {
        for (size_t i = 0; i < ids.size(); ++i) {
            if (i % kPerTxn == 0) done(begin);
            sqlite3_bind_int(del, 1, ids[i]);
            done(del);
            if (sqlite3_changes(db) != 1) fail("delete", ids[i]);
            if ((i + 1) % kPerTxn == 0 || i + 1 == ids.size()) done(commit);
        }
    }
    // Checks the row a statement stands on.
    static int32_t row(sqlite3_stmt *s, int32_t want, name_order *order) {
        int32_t id = sqlite3_column_int(s, 0);
        const char *nm = reinterpret_cast<const char *>(sqlite3_column_text(s, 1));
        size_t len = size_t(sqlite3_column_bytes(s, 1));
        check_obj(want, id, nm, len);
        if (order) order->next(nm, len);
        return id;
    }
    void lookups(const std::vector<int32_t> &ids, bool per_op) override {
        if (!per_op) done(begin);
        for (int32_t id : ids) {
            sqlite3_bind_int(get, 1, id);
            if (sqlite3_step(get) != SQLITE_ROW) fail("lookup", id);
            row(get, id, nullptr);
            sqlite3_reset(get);
        }
        if (!per_op) done(commit);
    }
    // One statement over the first n rows, inside one read transaction.
    void walk_all(sqlite3_stmt *s, const std::vector<int32_t> *ids, int n, name_order *order) {
        done(begin);
        sqlite3_bind_int(s, 1, n);
        int got = 0;
        while (sqlite3_step(s) == SQLITE_ROW) {
            row(s, ids ? (*ids)[size_t(got)] : 0, order);
            ++got;
        }
        sqlite3_reset(s);
        done(commit);
        if (got != n) fail("walk", got);
    }
    void key_walk(int n, bool per_op) override {
        name_order order;
        if (!per_op) return walk_all(walk, nullptr, n, &order);
        // Each step its own statement: the row after the previous one.
        sqlite3_bind_int(walk, 1, 1);
        if (sqlite3_step(walk) != SQLITE_ROW) fail("walk", 0);
        std::string last_name = reinterpret_cast<const char *>(sqlite3_column_text(walk, 1));
        int32_t last_id = row(walk, 0, &order);
        sqlite3_reset(walk);
        for (int i = 1; i < n; ++i) {
            sqlite3_bind_text(walk_next, 1, last_name.c_str(), int(last_name.size()), SQLITE_TRANSIENT);
            sqlite3_bind_int(walk_next, 2, last_id);
            if (sqlite3_step(walk_next) != SQLITE_ROW) fail("walk", i);
            last_id = row(walk_next, 0, &order);
            last_name.assign(reinterpret_cast<const char *>(sqlite3_column_text(walk_next, 1)));
            sqlite3_reset(walk_next);
        }
    }
    void set_walk(const std::vector<int32_t> &ids, int n, bool per_op) override {
        if (!per_op) return walk_all(set, &ids, n, nullptr);
        int64_t last = 0;
        for (int i = 0; i < n; ++i) {
            sqlite3_bind_int64(set_next, 1, last);
            if (sqlite3_step(set_next) != SQLITE_ROW) fail("set walk", i);
            row(set_next, ids[size_t(i)], nullptr);
            last = sqlite3_column_int64(set_next, 3);
            sqlite3_reset(set_next);
        }
    }
};
#endif

// ---- LMDB ----

#ifdef ORVO_BENCH_LMDB
// main: id -> record and its set sequence; names: name -> ids (sorted
// duplicates); set: owner -> seq << 32 | id (sorted integer duplicates).
struct lmdb : side {
    struct rec_t {
        obj_t o;
        uint64_t set_value;
    };
    std::string dir;
    MDB_env *env = nullptr;
    MDB_dbi main = 0, names = 0, set = 0;
    MDB_txn *rtxn = nullptr;
    uint64_t seq = 0;
    const char *name() const override { return "lmdb"; }
    static MDB_val val(const void *p, size_t n) { return MDB_val{n, const_cast<void *>(p)}; }
    void create(const std::string &d) override {
        dir = d + "/lmdb";
        std::filesystem::create_directories(dir);
    }
    void open(int) override {
        CHECK(mdb_env_create(&env));
        CHECK(mdb_env_set_maxdbs(env, 4));
        CHECK(mdb_env_set_mapsize(env, size_t(1) << 33));
        CHECK(mdb_env_open(env, dir.c_str(), MDB_NOSYNC, 0644));
        MDB_txn *t;
        CHECK(mdb_txn_begin(env, nullptr, 0, &t));
        CHECK(mdb_dbi_open(t, "main", MDB_CREATE | MDB_INTEGERKEY, &main));
        CHECK(mdb_dbi_open(t, "names", MDB_CREATE | MDB_DUPSORT | MDB_DUPFIXED | MDB_INTEGERDUP, &names));
        CHECK(mdb_dbi_open(t, "set", MDB_CREATE | MDB_DUPSORT | MDB_DUPFIXED | MDB_INTEGERDUP, &set));
        MDB_cursor *c;
        CHECK(mdb_cursor_open(t, set, &c));
        MDB_val k, v;
        if (mdb_cursor_get(c, &k, &v, MDB_LAST) == 0) {
            uint64_t sv;
            std::memcpy(&sv, v.mv_data, 8);
            seq = sv >> 32;
        }
        mdb_cursor_close(c);
        CHECK(mdb_txn_commit(t));
        CHECK(mdb_txn_begin(env, nullptr, MDB_RDONLY, &rtxn));
        mdb_txn_reset(rtxn);
    }
    void close() override {
        mdb_txn_abort(rtxn);
        mdb_env_close(env);
    }
    void read_begin() { CHECK(mdb_txn_renew(rtxn)); }
    void read_end() { mdb_txn_reset(rtxn); }
    void insert(const std::vector<int32_t> &ids) override {
        MDB_txn *t = nullptr;
        for (size_t i = 0; i < ids.size(); ++i) {
            if (i % kPerTxn == 0) CHECK(mdb_txn_begin(env, nullptr, 0, &t));
            rec_t r{make_obj(ids[i]), 0};
            uint32_t key = uint32_t(r.o.id);
            r.set_value = ++seq << 32 | key;
            MDB_val k = val(&key, 4), v = val(&r, sizeof r);
            CHECK(mdb_put(t, main, &k, &v, MDB_NOOVERWRITE));
            MDB_val nk = val(r.o.name, std::strlen(r.o.name)), nv = val(&key, 4);
            CHECK(mdb_put(t, names, &nk, &nv, 0));
            uint32_t owner = 1;
            MDB_val sk = val(&owner, 4), sv = val(&r.set_value, 8);
            CHECK(mdb_put(t, set, &sk, &sv, 0));
            if ((i + 1) % kPerTxn == 0 || i + 1 == ids.size()) CHECK(mdb_txn_commit(t));
        }
    }
    void remove(const std::vector<int32_t> &ids) override {
        MDB_txn *t = nullptr;
        for (size_t i = 0; i < ids.size(); ++i) {
            if (i % kPerTxn == 0) CHECK(mdb_txn_begin(env, nullptr, 0, &t));
            uint32_t key = uint32_t(ids[i]);
            MDB_val k = val(&key, 4), v;
            CHECK(mdb_get(t, main, &k, &v));
            rec_t r;
            std::memcpy(&r, v.mv_data, sizeof r);
            CHECK(mdb_del(t, main, &k, nullptr));
            MDB_val nk = val(r.o.name, std::strlen(r.o.name)), nv = val(&key, 4);
            CHECK(mdb_del(t, names, &nk, &nv));
            uint32_t owner = 1;
            MDB_val sk = val(&owner, 4), sv = val(&r.set_value, 8);
            CHECK(mdb_del(t, set, &sk, &sv));
            if ((i + 1) % kPerTxn == 0 || i + 1 == ids.size()) CHECK(mdb_txn_commit(t));
        }
    }
    // The record of an id, checked in place.
    void record(uint32_t id, int32_t want, name_order *order) {
        MDB_val k = val(&id, 4), v;
        CHECK(mdb_get(rtxn, main, &k, &v));
        const char *p = static_cast<const char *>(v.mv_data);
        int32_t got;
        std::memcpy(&got, p + offsetof(obj_t, id), 4);
        const char *nm = p + offsetof(obj_t, name);
        size_t len = strnlen(nm, sizeof(obj_t::name));
        check_obj(want, got, nm, len);
        if (order) order->next(nm, len);
    }
    void lookups(const std::vector<int32_t> &ids, bool per_op) override {
        if (!per_op) read_begin();
        for (int32_t id : ids) {
            if (per_op) read_begin();
            record(uint32_t(id), id, nullptr);
            if (per_op) read_end();
        }
        if (!per_op) read_end();
    }
    // Walks dbi's duplicates in order; per operation, each step renews the
    // transaction and seeks the entry after the previous one.
    void walk(MDB_dbi dbi, const std::vector<int32_t> *ids, int n, bool per_op) {
        name_order order;
        read_begin();
        MDB_cursor *c;
        CHECK(mdb_cursor_open(rtxn, dbi, &c));
        MDB_val k, v;
        std::string last_key;
        uint64_t last_val = 0;
        size_t val_size = 0;
        for (int i = 0; i < n; ++i) {
            int rc;
            if (i == 0) {
                rc = mdb_cursor_get(c, &k, &v, MDB_FIRST);
            } else if (per_op) {
                read_end();
                read_begin();
                CHECK(mdb_cursor_renew(rtxn, c));
                MDB_val sk = val(last_key.data(), last_key.size()), sv = val(&last_val, val_size);
                CHECK(mdb_cursor_get(c, &sk, &sv, MDB_GET_BOTH));
                rc = mdb_cursor_get(c, &k, &v, MDB_NEXT);
            } else {
                rc = mdb_cursor_get(c, &k, &v, MDB_NEXT);
            }
            if (rc) fail("walk", i);
            uint32_t id;
            std::memcpy(&id, v.mv_data, 4);
            record(id, ids ? (*ids)[size_t(i)] : 0, ids ? nullptr : &order);
            if (per_op) {
                last_key.assign(static_cast<const char *>(k.mv_data), k.mv_size);
                val_size = std::min(v.mv_size, sizeof last_val);
                std::memcpy(&last_val, v.mv_data, val_size);
            }
        }
        mdb_cursor_close(c);
        read_end();
    }
    void key_walk(int n, bool per_op) override { walk(names, nullptr, n, per_op); }
    void set_walk(const std::vector<int32_t> &ids, int n, bool per_op) override { walk(set, &ids, n, per_op); }
};
#endif

// ---- the run ----

struct options {
    std::vector<long> sizes{100000};
    int cache_mib = 8;
    int rounds = 3;
    std::string only;
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct row {
    std::string what;
    std::vector<double> ops;     // per side: median operations per second
    std::vector<double> lo, hi;  // per side: the range over the rounds
    double reads = -1;           // the engine's page reads per operation
    std::string where;           // where they went (the last round)
    void add(const std::vector<double> &v) {
        ops.push_back(median(v));
        lo.push_back(*std::min_element(v.begin(), v.end()));
        hi.push_back(*std::max_element(v.begin(), v.end()));
    }
};

std::string g_rows;

// perf's control and acknowledgement fifos (perf record -D -1 --control
// fifo:CTL,ACK): profiling covers the engine's measured runs only; each
// command waits for perf's answer, so that none of the work around a run
// is sampled.
FILE *g_perf = nullptr, *g_perf_ack = nullptr;
void perf_ctl(const char *cmd) {
    if (!g_perf) return;
    std::fprintf(g_perf, "%s\n", cmd);
    std::fflush(g_perf);
    char line[16];
    if (g_perf_ack && !std::fgets(line, sizeof line, g_perf_ack)) fail("perf gave no answer", 0);
}

// Runs f on every side in every round, the sides interleaved; f returns
// the operations it did.
void measure_into(std::vector<row> &rows, const std::string &what, std::vector<std::unique_ptr<side>> &sides,
                  int rounds, const std::function<double(side &)> &f) {
    if (what.find(g_rows) == std::string::npos && what.find("insert") == std::string::npos) return;
    std::vector<std::vector<double>> rates(sides.size());
    std::vector<double> reads;
    std::string where;
    bench_faults::recorder rec;
    const bool sorted_out = what.find("insert") == std::string::npos;  // a database stays open
    bool profiled = what.find(g_rows) != std::string::npos;
    for (int r = 0; r < rounds; ++r)
        for (size_t s = 0; s < sides.size(); ++s) {
            int64_t r0 = sides[s]->page_reads();
            if (r0 >= 0 && sorted_out) rec.start();
            if (s == 0 && profiled) perf_ctl("enable");
            double t0 = now();
            double ops = f(*sides[s]);
            rates[s].push_back(ops / (now() - t0));
            if (s == 0 && profiled) perf_ctl("disable");
            if (r0 >= 0) {
                reads.push_back(double(sides[s]->page_reads() - r0) / ops);
                if (sorted_out) where = bench_faults::describe(rec.stop(ops));
            }
        }
    row out{what, {}, {}, {}};
    for (auto &v : rates) out.add(v);
    if (!reads.empty()) out.reads = median(reads);
    out.where = where;
    rows.push_back(out);
}

std::vector<row> run_size(long n, const options &o, const std::string &root,
                          std::vector<std::unique_ptr<side>> &sides) {
    std::mt19937 rng(7);
    std::vector<int32_t> ids(static_cast<size_t>(n));
    for (long i = 0; i < n; ++i) ids[size_t(i)] = int32_t(i * 2 + 1);
    std::shuffle(ids.begin(), ids.end(), rng);
    std::vector<int32_t> probe(200000);
    for (int32_t &p : probe) p = ids[rng() % ids.size()];
    std::vector<int32_t> half(ids.begin(), ids.begin() + n / 2);
    std::shuffle(half.begin(), half.end(), rng);
    // Walks of up to 100,000 entries, repeated to 200,000 steps at least.
    const int walk_n = int(std::min(n, 100000L));
    const int walks = std::max(1, 200000 / walk_n);
    const int pages = o.cache_mib * 1024 * 1024 / kPageSize;
    std::vector<row> rows;
    std::string tag = std::to_string(n);

    // Each round builds every side's database afresh, in a directory of
    // its own (the engine reads its paths once); the last build stays.
    measure_into(rows, "insert, txns of 1000", sides, o.rounds, [&](side &s) {
        std::string dir = root + "/" + s.name();
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        s.create(dir);
        s.open(pages);
        s.insert(ids);
        s.close();
        return double(n);
    });
    for (auto &s : sides) s->open(pages);
    for (auto &s : sides) s->lookups(probe, false);  // a warm cache, as in steady use
    for (bool per_op : {false, true}) {
        std::string mode = per_op ? ", txn per op" : ", one read txn";
        measure_into(rows, "point lookup" + mode, sides, o.rounds, [&](side &s) {
            s.lookups(probe, per_op);
            return double(probe.size());
        });
        measure_into(rows, "key walk" + mode, sides, o.rounds, [&](side &s) {
            for (int w = 0; w < walks; ++w) s.key_walk(walk_n, per_op);
            return double(walk_n) * walks;
        });
        measure_into(rows, "set walk" + mode, sides, o.rounds, [&](side &s) {
            for (int w = 0; w < walks; ++w) s.set_walk(ids, walk_n, per_op);
            return double(walk_n) * walks;
        });
    }
    // Each round deletes the same half and puts it back.
    if (std::string("delete half, re-insert").find(g_rows) != std::string::npos) {
        row del{"delete half, txns of 1000", {}, {}, {}}, ins{"re-insert, txns of 1000", {}, {}, {}};
        std::vector<std::vector<double>> d(sides.size()), i(sides.size());
        for (int r = 0; r < o.rounds; ++r)
            for (size_t s = 0; s < sides.size(); ++s) {
                double t0 = now();
                sides[s]->remove(half);
                double t1 = now();
                sides[s]->insert(half);
                double t2 = now();
                d[s].push_back(double(half.size()) / (t1 - t0));
                i[s].push_back(double(half.size()) / (t2 - t1));
            }
        for (size_t s = 0; s < sides.size(); ++s) {
            del.add(d[s]);
            ins.add(i[s]);
        }
        rows.push_back(del);
        rows.push_back(ins);
    }
    for (auto &s : sides) s->close();

    // A cache that holds every page of the largest database.
    uintmax_t bytes = 0;
    for (auto &s : sides) {
        uintmax_t b = 0;
        for (auto &e : std::filesystem::recursive_directory_iterator(root + "/" + s->name()))
            if (e.is_regular_file()) b += e.file_size();
        bytes = std::max(bytes, b);
    }
    int whole = int(bytes / kPageSize) + 64;
    for (auto &s : sides) s->open(whole);
    for (auto &s : sides) s->lookups(probe, false);
    measure_into(rows, "point lookup, whole db cached", sides, o.rounds, [&](side &s) {
        s.lookups(probe, false);
        return double(probe.size());
    });
    for (auto &s : sides) s->close();
    for (auto &r : rows) r.what = tag + "  " + r.what;
    rows.push_back(row{"  (whole-db cache: " + std::to_string(whole * (kPageSize / 1024) / 1024) + " MiB)", {}, {}, {}});
    return rows;
}

}  // namespace

int main(int argc, char **argv) {
    options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto arg = [&]() -> const char * {
            if (i + 1 >= argc) fail("missing value after an option", i);
            return argv[++i];
        };
        if (a == "--records") o.sizes = {std::max(1000L, std::strtol(arg(), nullptr, 10))};
        else if (a == "--scale") o.sizes = {10000, 100000, 1000000};
        else if (a == "--cache") o.cache_mib = std::max(1, int(std::strtol(arg(), nullptr, 10)));
        else if (a == "--rounds") o.rounds = std::max(1, int(std::strtol(arg(), nullptr, 10)));
        else if (a == "--only") o.only = arg();
        else if (a == "--rows") g_rows = arg();
        else if (a == "--perf-ctl") {
            std::string ctl = arg(), ack;
            if (size_t comma = ctl.find(','); comma != std::string::npos) {
                ack = ctl.substr(comma + 1);
                ctl.resize(comma);
            }
            if (!(g_perf = std::fopen(ctl.c_str(), "w"))) fail("cannot open the perf control fifo", 0);
            if (!ack.empty() && !(g_perf_ack = std::fopen(ack.c_str(), "r")))
                fail("cannot open the perf acknowledgement fifo", 0);
        }
        else if (a == "--key-files") g_key_files = std::strtol(arg(), nullptr, 10) == 1 ? 1 : 2;
        else {
            std::fprintf(stderr,
                         "usage: dbe_btree_bench [--records N] [--scale] [--cache MIB] [--rounds R]\n"
                         "                       [--only kestrel|sqlite|lmdb] [--key-files 1|2] [--rows TEXT]\n"
                         "                       [--perf-ctl CTL[,ACK]]\n");
            return 2;
        }
    }
    char tmpl[] = "/tmp/dbe_btree_bench_XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    std::string root = tmpl;
    setenv("ORVO_HOST_ROOT", root.c_str(), 1);
    // The activity file and the logs go to the working directory.
    if (chdir(root.c_str()) != 0) return 1;

    std::vector<std::unique_ptr<side>> all;
    all.emplace_back(new kestrel);
#ifdef ORVO_BENCH_SQLITE
    all.emplace_back(new sqlite);
#endif
#ifdef ORVO_BENCH_LMDB
    all.emplace_back(new lmdb);
#endif
    std::vector<std::unique_ptr<side>> sides;
    for (auto &s : all)
        if (o.only.empty() || o.only == s->name()) sides.push_back(std::move(s));
    if (sides.empty()) fail("no such side", 0);

    std::vector<row> rows;
    for (long n : o.sizes) {
        std::vector<row> r = run_size(n, o, root, sides);
        rows.insert(rows.end(), r.begin(), r.end());
    }
    std::filesystem::remove_all(root);

    bool ours = sides[0]->name() == std::string("kestrel");
    std::printf("page %d, cache %d MiB on every side, %d key file%s, median [range] of %d interleaved rounds; "
                "operations per second\n",
                kPageSize, o.cache_mib, g_key_files, g_key_files == 1 ? "" : "s", o.rounds);
    std::printf("%-42s", "records  workload");
    for (auto &s : sides) std::printf("%28s", s->name());
    if (ours)
        for (size_t s = 1; s < sides.size(); ++s) std::printf("%11s", (std::string("k/") + sides[s]->name()).c_str());
    if (ours) std::printf("%11s", "k reads/op");
    std::printf("\n");
    for (const row &r : rows) {
        std::printf("%-42s", r.what.c_str());
        for (size_t s = 0; s < r.ops.size(); ++s) {
            char b[64];
            std::snprintf(b, sizeof b, "%.0f [%.0f-%.0f]", r.ops[s], r.lo[s], r.hi[s]);
            std::printf("%28s", b);
        }
        if (ours && !r.ops.empty())
            for (size_t s = 1; s < r.ops.size(); ++s) std::printf("%11.2f", r.ops[0] / r.ops[s]);
        if (ours && r.reads >= 0) std::printf("%11.2f", r.reads);
        std::printf("\n");
    }
    if (ours) {
        std::printf("\nthe engine's page reads, last round (key files: leaves and inner nodes):\n");
        for (const row &r : rows)
            if (!r.where.empty()) std::printf("%-42s %s\n", r.what.c_str(), r.where.c_str());
    }
    return 0;
}
