// keyforge's rebuild of a database's key files against Berkeley DB's
// db5.3_load building one btree per key from the same (key, address)
// pairs in the same (slot) order, with equal caches; SQLite's REINDEX of
// the same rows is printed beside them (it sorts first, so it is no target).
//
// The fixture databases: N records of one type, an id (unique key) and a
// name (key with duplicates) in two key files, made once in DIR/N and kept
// (--dir, default ./var/keyforge_bench).  Each side runs three times; the
// median is taken.  Printed: keys/s of each, and keyforge's ratio to
// db5.3_load with its target (>= 0.8).
//
//   keyforge_bench [--dir DIR] [--records N ...]   (default 1000000 5000000)
//       built with the tree (Release for the figures), run by hand.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "lib/db/engine/dbe_dictgen.h"
#include "lib/db/engine/dbe_filelayout.h"
#include "lib/db/engine/dbe_open.h"
#include "lib/db/engine/dbe_record.h"
#include "lib/db/engine/dbe_slots.h"
#include "lib/db/engine/dbe_task.h"

namespace fs = std::filesystem;

namespace {

// keyforge's engine cache: the engine's default 16 pages of the fixture's
// 4096 bytes; db5.3_load gets the same bytes of cache.
constexpr long CACHE_BYTES = 16L * 4096;

[[noreturn]] void fail(const std::string &what) {
    std::fprintf(stderr, "keyforge_bench: %s\n", what.c_str());
    std::exit(1);
}

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Runs a shell command in dir: its wall time (fails the bench on non-zero).
double timed(const std::string &cmd, const std::string &dir) {
    std::fflush(stdout);
    double a = now();
    int st = std::system(("cd '" + dir + "' && " + cmd).c_str());
    double b = now();
    if (st != 0) fail("failed: " + cmd);
    return b - a;
}

double median3(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[1];
}

std::string name_of(long i) {
    char b[17];
    std::snprintf(b, sizeof b, "name%011ld", (i * 7919) % 100003);
    return b;
}

// The database (data file, two key files) and the pair files of each key.
void make_fixture(const std::string &dir, long n) {
    if (fs::exists(dir + "/made")) return;
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string schema = "file k.d01 d 4096 64 60\n"
                               "file k.k01 k 4096 140 28\n"
                               "file k.k02 k 4096 100 40\n"
                               "record ksys k.d01 20 10 system\n"
                               "record rec k.d01 40 10\n"
                               "field id l 4 10 key=u:k.k01\n"
                               "field name c 16 14 key=d:k.k02 dims=16\n";
    dbd_schema s;
    std::string err;
    if (!dbd_parse_text(schema, s, &err)) fail(err);
    if (dbd_write_file(s, dir + "/k.dbd", &err) != 0) fail(err);
    // The engine's activity file beside the fixture, not in the current directory.
    if (d_set_taf_dir((dir + "/").c_str(), nullptr) != 0) fail("taf directory");
    if (d_open_db((dir + "/k").c_str(), "o", nullptr) != 0 || d_init_database(nullptr, 0) != 0) fail("open");
    std::ofstream ids(dir + "/pairs.id"), names(dir + "/pairs.name");
    for (long i = 0; i < n; ++i) {
        uint8_t d[30] = {};
        int32_t id = int32_t((i * 2654435761u) % 2147483647u);
        std::memcpy(d, &id, 4);
        std::string nm = name_of(i);
        std::memcpy(d + 4, nm.data(), 16);
        if (d_create_record(10001, d, nullptr, 0) != 0) fail("create");
        db_address a = 0;
        d_get_current_address(&a, nullptr, 0);
        // db5.3_load -T: a key line, then its data line.
        ids << id << "\n" << (long long)a << "\n";
        names << nm << "\n" << (long long)a << "\n";
    }
    if (d_close_db(nullptr) != 0) fail("close");
    // SQLite: the same rows, indexed like the two keys.
    std::ofstream sql(dir + "/rows.sql");
    sql << "PRAGMA synchronous=OFF;\nBEGIN;\nCREATE TABLE t(id INTEGER, name TEXT, addr INTEGER);\n";
    std::ifstream in(dir + "/pairs.id");
    std::ifstream in2(dir + "/pairs.name");
    std::string k, v, k2, v2;
    while (std::getline(in, k) && std::getline(in, v) && std::getline(in2, k2) && std::getline(in2, v2))
        sql << "INSERT INTO t VALUES(" << k << ",'" << k2 << "'," << v << ");\n";
    sql << "CREATE UNIQUE INDEX t_id ON t(id);\nCREATE INDEX t_name ON t(name);\nCOMMIT;\n";
    sql.close();
    timed("sqlite3 rows.db < rows.sql", dir);
    std::ofstream(dir + "/made") << n << "\n";
}

}  // namespace

int main(int argc, char **argv) {
    std::string dir = "var/keyforge_bench";
    std::vector<long> sizes;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--dir") && i + 1 < argc) dir = argv[++i];
        else if (!std::strcmp(argv[i], "--records") && i + 1 < argc) sizes.push_back(std::atol(argv[++i]));
        else fail("usage: keyforge_bench [--dir DIR] [--records N ...]");
    }
    if (sizes.empty()) sizes = {1000000, 5000000};
    char self[4096];
    ssize_t len = readlink("/proc/self/exe", self, sizeof self - 1);
    if (len <= 0) fail("readlink");
    self[len] = 0;
    std::string keyforge = fs::path(self).parent_path().parent_path().string() + "/bin/keyforge";
    if (!fs::exists(keyforge)) fail(keyforge + " is not built");
    for (long n : sizes) {
        std::string d = fs::absolute(dir + "/" + std::to_string(n)).string();
        make_fixture(d, n);
        std::ofstream(d + "/DB_CONFIG") << "set_cachesize 0 " << CACHE_BYTES << " 1\n";
        const double keys = 2.0 * double(n);
        std::vector<double> kf, bdb, sq;
        for (int r = 0; r < 3; ++r) {
            kf.push_back(timed("'" + keyforge + "' k >/dev/null", d));
            fs::remove(d + "/id.db");
            fs::remove(d + "/name.db");
            bdb.push_back(timed("db5.3_load -h . -T -t btree -f pairs.id id.db && "
                                "db5.3_load -h . -T -t btree -f pairs.name name.db",
                                d));
            sq.push_back(timed("sqlite3 rows.db 'PRAGMA synchronous=OFF; REINDEX;'", d));
        }
        double k = keys / median3(kf), b = keys / median3(bdb), s = keys / median3(sq);
        std::printf("%ld records, %.0f keys\n", n, keys);
        std::printf("  keyforge          %12.0f keys/s\n", k);
        std::printf("  db5.3_load        %12.0f keys/s\n", b);
        std::printf("  sqlite REINDEX    %12.0f keys/s (sorts; printed only)\n", s);
        std::printf("  keyforge / db5.3_load = %.2f (target >= 0.80): %s\n", k / b, k / b >= 0.8 ? "met" : "not met");
    }
    return 0;
}
