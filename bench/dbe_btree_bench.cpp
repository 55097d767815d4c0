// Engine benchmark: records with a unique 4-byte key, a 64-byte name key
// allowing duplicates and one set, against SQLite (one table, primary key and
// an index, prepared statements) and LMDB (main database plus name index), at
// equal cache memory and with nothing forced to disk (engine options 0x3,
// SQLite synchronous=OFF with a rollback journal, LMDB MDB_NOSYNC).
//
//   dbe_btree_bench [records [engine|all [cache pages [key files]]]]
//                       (default 100000 records, every engine, 256 pages,
//                        2 key files; run by hand, not in CI)
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "lib/db/engine/dbe_cache.h"
#include "lib/db/engine/dbe_dictgen.h"
#include "lib/db/engine/dbe_key.h"
#include "lib/db/engine/dbe_open.h"
#include "lib/db/engine/dbe_record.h"
#include "lib/db/engine/dbe_set.h"
#include "lib/db/engine/dbe_slots.h"
#include "lib/db/engine/dbe_task.h"
#include "lib/db/engine/dbe_trx.h"

#ifdef ORVO_BENCH_SQLITE
#include <sqlite3.h>
#endif
#ifdef ORVO_BENCH_LMDB
#include <lmdb.h>
#endif

namespace {

constexpr int kPageSize = 4096;
int kCachePages = 256;  // 1 MiB of pages each unless given
constexpr int32_t REC = 10001, F_ID = 1000, F_NAME = 1001, SET = 20000;

struct obj_t {
    int32_t id;
    char name[64];
    int32_t size;
};
static_assert(sizeof(obj_t) == 72);

int kKeyFiles = 2;

// Each key in a key file of its own, its entries sized to the key (a 4-byte
// key in 22-byte entries, 185 to a page); or both in one file of 90-byte
// entries.
std::string schema() {
    bool two = kKeyFiles == 2;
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

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

obj_t make_obj(int32_t id) {
    obj_t o{};
    o.id = id;
    std::snprintf(o.name, sizeof o.name, "object-name-%05d-padding-to-make-it-long", id % 5000);
    o.size = id * 3;
    return o;
}

void fail(const char *what, long st) {
    std::fprintf(stderr, "%s failed: %ld\n", what, st);
    std::exit(1);
}
#define CHECK(x)                               \
    do {                                       \
        long _st = (x);                        \
        if (_st) fail(#x, _st);                \
    } while (0)

// One engine under test: each workload returns seconds.
struct engine {
    virtual ~engine() = default;
    virtual void open(bool fresh) = 0;
    virtual void close() = 0;
    virtual void insert(const std::vector<int32_t> &ids, int per_txn) = 0;
    virtual void lookups(const std::vector<int32_t> &ids) = 0;
    virtual void key_walk(int n) = 0;
    virtual void set_walk(int n) = 0;
    virtual void remove(const std::vector<int32_t> &ids) = 0;
    // Pages read and written so far, when the engine counts them.
    virtual bool io(long *reads, long *writes) { (void)reads, (void)writes; return false; }
};

long g_reads = 0, g_writes = 0;
void count_io(void *, int event, int, int64_t) { ++(event == 0 ? g_reads : g_writes); }

struct kestrel : engine {
    std::string dir;
    explicit kestrel(std::string d) : dir(std::move(d)) {}
    void open(bool fresh) override {
        if (fresh) {
            dbd_schema s;
            std::string err;
            if (!dbd_parse_text(schema().c_str(), s, &err) || dbd_write_file(s, dir + "/b.dbd", &err))
                fail(err.c_str(), -1);
        }
        setenv("DBDPATH", dir.c_str(), 1);
        setenv("DBFPATH", dir.c_str(), 1);
        CHECK(d_setpages(kCachePages, 8));  // the log pool's 8 pages count too
        CHECK(d_open_db("b", "o", nullptr));
        CHECK(d_set_fault_hook(count_io, nullptr));
        if (fresh) {
            CHECK(d_init_database(nullptr, 0));
            CHECK(d_close_db(nullptr));
            CHECK(d_open_db("b", "o", nullptr));
        }
    }
    void close() override { CHECK(d_close_db(nullptr)); }
    bool io(long *reads, long *writes) override {
        *reads = g_reads;
        *writes = g_writes;
        return true;
    }
    void insert(const std::vector<int32_t> &ids, int per_txn) override {
        for (size_t i = 0; i < ids.size(); ++i) {
            if (i % size_t(per_txn) == 0) CHECK(d_begin_trans("bench", nullptr));
            obj_t o = make_obj(ids[i]);
            CHECK(d_create_record(REC, &o, nullptr, 0));
            CHECK(d_connect_member(SET, nullptr, 0));
            if ((i + 1) % size_t(per_txn) == 0 || i + 1 == ids.size()) CHECK(d_commit_trans(nullptr));
        }
    }
    void lookups(const std::vector<int32_t> &ids) override {
        obj_t o;
        for (int32_t id : ids) {
            CHECK(d_lookup_key(F_ID, &id, nullptr, 0));
            CHECK(d_read_record(&o, nullptr, 0));
            if (o.id != id) fail("lookup", id);
        }
    }
    void key_walk(int n) override {
        obj_t o;
        CHECK(d_first_key(F_NAME, nullptr, 0));
        for (int i = 0; i < n; ++i) {
            CHECK(d_read_record(&o, nullptr, 0));
            if (i + 1 < n) CHECK(d_next_key(F_NAME, nullptr, 0));
        }
    }
    void set_walk(int n) override {
        obj_t o;
        CHECK(d_first_member(SET, nullptr, 0));
        for (int i = 0; i < n; ++i) {
            CHECK(d_read_record(&o, nullptr, 0));
            if (i + 1 < n) CHECK(d_next_member(SET, nullptr, 0));
        }
    }
    void remove(const std::vector<int32_t> &ids) override {
        CHECK(d_begin_trans("bench", nullptr));
        for (size_t i = 0; i < ids.size(); ++i) {
            int32_t id = ids[i];
            CHECK(d_lookup_key(F_ID, &id, nullptr, 0));
            CHECK(d_delete_record(nullptr, 0));
            if ((i + 1) % 10000 == 0) {
                CHECK(d_commit_trans(nullptr));
                CHECK(d_begin_trans("bench", nullptr));
            }
        }
        CHECK(d_commit_trans(nullptr));
    }
};

#ifdef ORVO_BENCH_SQLITE
struct sqlite : engine {
    std::string path;
    sqlite3 *db = nullptr;
    sqlite3_stmt *ins = nullptr, *get = nullptr, *walk = nullptr, *set = nullptr, *del = nullptr;
    explicit sqlite(const std::string &dir) : path(dir + "/b.sqlite") {}
    void exec(const char *sql) { CHECK(sqlite3_exec(db, sql, nullptr, nullptr, nullptr)); }
    void prep(const char *sql, sqlite3_stmt **s) { CHECK(sqlite3_prepare_v2(db, sql, -1, s, nullptr)); }
    void open(bool fresh) override {
        if (fresh) ::unlink(path.c_str());
        CHECK(sqlite3_open(path.c_str(), &db));
        exec("PRAGMA page_size=4096; PRAGMA synchronous=OFF; PRAGMA journal_mode=DELETE;");
        // As many page buffers as the engine's two pools (data and log).
        std::string cache = "PRAGMA cache_size=" + std::to_string(kCachePages + 8);
        exec(cache.c_str());
        if (fresh)
            exec("CREATE TABLE obj(id INTEGER PRIMARY KEY, name TEXT, size INTEGER, owner INTEGER, seq INTEGER);"
                 "CREATE INDEX obj_name ON obj(name);"
                 "CREATE INDEX obj_set ON obj(owner, seq);");
        prep("INSERT INTO obj VALUES(?, ?, ?, 1, ?)", &ins);
        prep("SELECT id, name, size FROM obj WHERE id = ?", &get);
        prep("SELECT id, name, size FROM obj ORDER BY name LIMIT ?", &walk);
        prep("SELECT id, name, size FROM obj WHERE owner = 1 ORDER BY seq LIMIT ?", &set);
        prep("DELETE FROM obj WHERE id = ?", &del);
    }
    void close() override {
        for (sqlite3_stmt *s : {ins, get, walk, set, del}) sqlite3_finalize(s);
        sqlite3_close(db);
    }
    long seq = 0;
    void insert(const std::vector<int32_t> &ids, int per_txn) override {
        for (size_t i = 0; i < ids.size(); ++i) {
            if (i % size_t(per_txn) == 0) exec("BEGIN");
            obj_t o = make_obj(ids[i]);
            sqlite3_bind_int(ins, 1, o.id);
            sqlite3_bind_text(ins, 2, o.name, -1, SQLITE_STATIC);
            sqlite3_bind_int(ins, 3, o.size);
            sqlite3_bind_int64(ins, 4, ++seq);
            if (sqlite3_step(ins) != SQLITE_DONE) fail("insert", ids[i]);
            sqlite3_reset(ins);
            if ((i + 1) % size_t(per_txn) == 0 || i + 1 == ids.size()) exec("COMMIT");
        }
    }
    void read_rows(sqlite3_stmt *s, int n) {
        sqlite3_bind_int(s, 1, n);
        int got = 0;
        while (sqlite3_step(s) == SQLITE_ROW) {
            volatile int64_t sink = sqlite3_column_int(s, 0) + sqlite3_column_bytes(s, 1);
            (void)sink;
            ++got;
        }
        sqlite3_reset(s);
        if (got != n) fail("walk", got);
    }
    void lookups(const std::vector<int32_t> &ids) override {
        for (int32_t id : ids) {
            sqlite3_bind_int(get, 1, id);
            if (sqlite3_step(get) != SQLITE_ROW || sqlite3_column_int(get, 0) != id) fail("lookup", id);
            sqlite3_reset(get);
        }
    }
    void key_walk(int n) override { read_rows(walk, n); }
    void set_walk(int n) override { read_rows(set, n); }
    void remove(const std::vector<int32_t> &ids) override {
        exec("BEGIN");
        for (size_t i = 0; i < ids.size(); ++i) {
            sqlite3_bind_int(del, 1, ids[i]);
            if (sqlite3_step(del) != SQLITE_DONE) fail("delete", ids[i]);
            sqlite3_reset(del);
            if ((i + 1) % 10000 == 0) exec("COMMIT; BEGIN");
        }
        exec("COMMIT");
    }
};
#endif

#ifdef ORVO_BENCH_LMDB
// Main database id -> record; dup-sorted name -> id; dup-sorted set -> seq|id.
struct lmdb : engine {
    std::string dir;
    MDB_env *env = nullptr;
    MDB_dbi main = 0, names = 0, set = 0;
    long seq = 0;
    explicit lmdb(const std::string &d) : dir(d + "/lmdb") {}
    void open(bool fresh) override {
        if (fresh) std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        CHECK(mdb_env_create(&env));
        CHECK(mdb_env_set_maxdbs(env, 4));
        CHECK(mdb_env_set_mapsize(env, size_t(1) << 32));
        CHECK(mdb_env_open(env, dir.c_str(), MDB_NOSYNC, 0644));
        MDB_txn *t;
        CHECK(mdb_txn_begin(env, nullptr, 0, &t));
        CHECK(mdb_dbi_open(t, "main", MDB_CREATE | MDB_INTEGERKEY, &main));
        CHECK(mdb_dbi_open(t, "names", MDB_CREATE | MDB_DUPSORT | MDB_DUPFIXED | MDB_INTEGERDUP, &names));
        CHECK(mdb_dbi_open(t, "set", MDB_CREATE | MDB_DUPSORT | MDB_DUPFIXED, &set));
        CHECK(mdb_txn_commit(t));
    }
    void close() override { mdb_env_close(env); }
    static MDB_val val(const void *p, size_t n) { return MDB_val{n, const_cast<void *>(p)}; }
    void insert(const std::vector<int32_t> &ids, int per_txn) override {
        MDB_txn *t = nullptr;
        for (size_t i = 0; i < ids.size(); ++i) {
            if (i % size_t(per_txn) == 0) CHECK(mdb_txn_begin(env, nullptr, 0, &t));
            obj_t o = make_obj(ids[i]);
            uint32_t key = uint32_t(o.id);
            MDB_val k = val(&key, 4), v = val(&o, sizeof o);
            CHECK(mdb_put(t, main, &k, &v, MDB_NOOVERWRITE));
            MDB_val nk = val(o.name, std::strlen(o.name)), nv = val(&key, 4);
            CHECK(mdb_put(t, names, &nk, &nv, 0));
            uint64_t sv = uint64_t(++seq) << 32 | key;
            uint32_t owner = 1;
            MDB_val sk = val(&owner, 4), svv = val(&sv, 8);
            CHECK(mdb_put(t, set, &sk, &svv, 0));
            if ((i + 1) % size_t(per_txn) == 0 || i + 1 == ids.size()) CHECK(mdb_txn_commit(t));
        }
    }
    void lookups(const std::vector<int32_t> &ids) override {
        MDB_txn *t;
        CHECK(mdb_txn_begin(env, nullptr, MDB_RDONLY, &t));
        for (int32_t id : ids) {
            uint32_t key = uint32_t(id);
            MDB_val k = val(&key, 4), v;
            CHECK(mdb_get(t, main, &k, &v));
            obj_t o;
            std::memcpy(&o, v.mv_data, sizeof o);
            if (o.id != id) fail("lookup", id);
        }
        mdb_txn_abort(t);
    }
    // Walks an index and reads each record through the main database.
    void walk(MDB_dbi dbi, int n, bool by_seq) {
        MDB_txn *t;
        MDB_cursor *c;
        CHECK(mdb_txn_begin(env, nullptr, MDB_RDONLY, &t));
        CHECK(mdb_cursor_open(t, dbi, &c));
        MDB_val k, v;
        int got = 0;
        for (int rc = mdb_cursor_get(c, &k, &v, MDB_FIRST); rc == 0 && got < n;
             rc = mdb_cursor_get(c, &k, &v, MDB_NEXT), ++got) {
            uint32_t id;
            std::memcpy(&id, by_seq ? static_cast<char *>(v.mv_data) : static_cast<char *>(v.mv_data), 4);
            MDB_val rk = val(&id, 4), rv;
            CHECK(mdb_get(t, main, &rk, &rv));
        }
        mdb_cursor_close(c);
        mdb_txn_abort(t);
        if (got != n) fail("walk", got);
    }
    void key_walk(int n) override { walk(names, n, false); }
    void set_walk(int n) override { walk(set, n, true); }
    void remove(const std::vector<int32_t> &ids) override {
        MDB_txn *t;
        CHECK(mdb_txn_begin(env, nullptr, 0, &t));
        for (size_t i = 0; i < ids.size(); ++i) {
            uint32_t key = uint32_t(ids[i]);
            MDB_val k = val(&key, 4), v;
            CHECK(mdb_get(t, main, &k, &v));
            obj_t o;
            std::memcpy(&o, v.mv_data, sizeof o);
            CHECK(mdb_del(t, main, &k, nullptr));
            MDB_val nk = val(o.name, std::strlen(o.name)), nv = val(&key, 4);
            CHECK(mdb_del(t, names, &nk, &nv));
            // The set entry is found by scanning the owner's duplicates.
            MDB_cursor *c;
            CHECK(mdb_cursor_open(t, set, &c));
            uint32_t owner = 1;
            MDB_val sk = val(&owner, 4), sv;
            for (int rc = mdb_cursor_get(c, &sk, &sv, MDB_SET_KEY); rc == 0;
                 rc = mdb_cursor_get(c, &sk, &sv, MDB_NEXT_DUP)) {
                uint32_t low;
                std::memcpy(&low, sv.mv_data, 4);
                if (low == key) { CHECK(mdb_cursor_del(c, 0)); break; }
            }
            mdb_cursor_close(c);
            if ((i + 1) % 10000 == 0) {
                CHECK(mdb_txn_commit(t));
                CHECK(mdb_txn_begin(env, nullptr, 0, &t));
            }
        }
        CHECK(mdb_txn_commit(t));
    }
};
#endif

double timed(const std::function<void()> &f) {
    double t0 = now();
    f();
    return now() - t0;
}

}  // namespace

int main(int argc, char **argv) {
    long n = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 100000;
    if (n < 20000) n = 20000;
    char tmpl[] = "/tmp/dbe_btree_bench_XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    std::string root = tmpl;
    setenv("ORVO_HOST_ROOT", root.c_str(), 1);
    // The activity file and the logs go to the working directory.
    if (chdir(root.c_str()) != 0) return 1;
    std::mt19937 rng(7);
    std::vector<int32_t> ids(static_cast<size_t>(n));
    for (long i = 0; i < n; ++i) ids[size_t(i)] = int32_t(i * 2 + 1);
    std::shuffle(ids.begin(), ids.end(), rng);
    std::vector<int32_t> probe(10000);
    for (int32_t &p : probe) p = ids[rng() % ids.size()];
    std::vector<int32_t> half(ids.begin(), ids.begin() + n / 2);
    std::shuffle(half.begin(), half.end(), rng);

    std::vector<std::string> names;
    std::vector<std::vector<double>> results;  // per engine, per row
    std::vector<std::string> rows;
    std::vector<std::string> io_rows;  // page reads and writes per operation
    const std::string only = argc > 2 && std::strcmp(argv[2], "all") != 0 ? argv[2] : "";
    if (argc > 3) kCachePages = std::max(16, int(std::strtol(argv[3], nullptr, 10)));
    if (argc > 4) kKeyFiles = std::strtol(argv[4], nullptr, 10) == 1 ? 1 : 2;
    auto run = [&](const std::string &name, const std::function<std::unique_ptr<engine>(const std::string &)> &make) {
        if (!only.empty() && only != name) return;
        std::vector<double> r;
        rows.clear();
        engine *cur = nullptr;
        long r0 = 0, w0 = 0;
        // Runs one workload of `ops` operations and notes its page I/O.
        auto measure = [&](const std::string &row, double ops, const std::function<void()> &f) {
            long r1 = 0, w1 = 0;
            bool counted = cur->io(&r0, &w0);
            double s = timed(f);
            if (counted && cur->io(&r1, &w1)) {
                char line[160];
                std::snprintf(line, sizeof line, "%-30s%12.2f%12.2f", row.c_str(), double(r1 - r0) / ops,
                              double(w1 - w0) / ops);
                io_rows.push_back(name + ": " + line);
            }
            return s;
        };
        for (int per : {1, 100, 10000}) {
            std::string dir = root + "/" + name + std::to_string(per);
            std::filesystem::create_directories(dir);
            auto e = make(dir);
            cur = e.get();
            e->open(true);
            // Transactions of 1 are measured over the first tenth only.
            std::vector<int32_t> part(ids.begin(), ids.begin() + (per == 1 ? n / 10 : n));
            rows.push_back("insert, txn " + std::to_string(per) + " (us/rec)");
            double s = measure(rows.back(), double(part.size()), [&] { e->insert(part, per); });
            r.push_back(s * 1e6 / double(part.size()));
            if (per != 10000) { e->close(); continue; }
            e->close();
            e->open(false);
            rows.push_back("lookup cold (us/op)");
            s = measure(rows.back(), double(probe.size()), [&] { e->lookups(probe); });
            r.push_back(s * 1e6 / double(probe.size()));
            rows.push_back("lookup warm (us/op)");
            s = measure(rows.back(), double(probe.size()), [&] { e->lookups(probe); });
            r.push_back(s * 1e6 / double(probe.size()));
            rows.push_back("key walk 10000 (ms)");
            s = measure(rows.back(), 10000, [&] { e->key_walk(10000); });
            r.push_back(s * 1e3);
            rows.push_back("set walk 10000 (ms)");
            s = measure(rows.back(), 10000, [&] { e->set_walk(10000); });
            r.push_back(s * 1e3);
            rows.push_back("delete 50% (us/rec)");
            s = measure(rows.back(), double(half.size()), [&] { e->remove(half); });
            r.push_back(s * 1e6 / double(half.size()));
            rows.push_back("re-insert (us/rec)");
            s = measure(rows.back(), double(half.size()), [&] { e->insert(half, 10000); });
            r.push_back(s * 1e6 / double(half.size()));
            e->close();
        }
        names.push_back(name);
        results.push_back(r);
    };
    run("kestrel", [](const std::string &d) { return std::unique_ptr<engine>(new kestrel(d)); });
#ifdef ORVO_BENCH_SQLITE
    run("sqlite", [](const std::string &d) { return std::unique_ptr<engine>(new sqlite(d)); });
#endif
#ifdef ORVO_BENCH_LMDB
    run("lmdb", [](const std::string &d) { return std::unique_ptr<engine>(new lmdb(d)); });
#endif
    std::printf("%ld records, page %d, cache %d pages (%d KiB), %d key file%s; nothing forced to disk\n", n,
                kPageSize, kCachePages, kCachePages * kPageSize / 1024, kKeyFiles, kKeyFiles == 1 ? "" : "s");
    std::printf("%-30s", "workload");
    for (const std::string &s : names) std::printf("%12s", s.c_str());
    for (size_t e = 1; e < names.size(); ++e) std::printf("%12s", (names[e] + "/k").c_str());
    std::printf("\n");
    for (size_t i = 0; i < rows.size(); ++i) {
        std::printf("%-30s", rows[i].c_str());
        for (const auto &r : results) std::printf("%12.2f", r[i]);
        for (size_t e = 1; e < results.size(); ++e) std::printf("%12.2f", results[e][i] / results[0][i]);
        std::printf("\n");
    }
    if (!io_rows.empty()) {
        std::printf("\npage I/O per operation%20s%12s\n", "reads", "writes");
        for (const std::string &l : io_rows) std::printf("%s\n", l.c_str());
    }
    std::filesystem::remove_all(root);
    return 0;
}
