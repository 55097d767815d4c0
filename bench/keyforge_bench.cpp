// keyforge's rebuild of a database's key files against Berkeley DB's
// db5.3_load building one btree per key from the same (key, address)
// pairs in the same (slot) order, with equal caches; SQLite's REINDEX of
// the same rows is printed beside them (it sorts first, so it is no target).
//
// The fixture databases: N records of one type, an id (unique key) and a
// name (key with duplicates) in two key files, made once in DIR/N and kept
// (--dir, default ./var/keyforge_bench).  The sides run in turn, pinned to
// the same cores (taskset), for ROUNDS interleaved rounds (default 5).
// Printed: the median and range of each side's keys/s, and keyforge's
// ratio of medians to db5.3_load with its target (>= 0.8).
//
//   keyforge_bench [--dir DIR] [--rounds R] [--cores LIST] [--records N ...]
//       (default 5 rounds, cores "1", 1000000 and 5000000 records)
//       built with the tree (Release for the figures), run by hand.
//
// As run by hand (bench/README.md gives the builds and the pinning):
//
// keyforge's rebuild of both key files of a fixture database (N records, a
// unique 4-byte id and a 16-byte name with duplicates, made once in DIR/N
// and kept) against db5.3_load building one btree per key from the same
// (key, address) pairs in the same slot order, with equal caches (16 pages
// of 4096 bytes); SQLite's REINDEX of the same rows is printed beside them
// (it sorts first, so it is no target).  The sides alternate within each of
// 5 rounds, pinned to the same cores; the median and range of each side's
// keys/s and the ratio of medians (target >= 0.8).  Two runs, Release,
// a machine loaded by other builds:
//
// | records | keyforge keys/s | db5.3_load keys/s | ratio |
// |---|---|---|---|
// | 1 M | 298,263 [250,840–334,956]; 276,117 [265,836–293,281] | 319,671 [310,140–355,779]; 307,162 [299,748–329,841] | 0.93; 0.90 |
// | 5 M | 239,998 [207,090–254,142]; 222,356 [208,904–247,572] | 264,723 [244,855–270,168]; 260,251 [243,571–281,199] | 0.91; 0.85 |
//
// The count at 1 M (strace -c): keyforge 4.08 M `pread` and 1.80 M `pwrite`
// plus 0.12 M `pwritev` for 2 M inserts; db5.3_load 3.13 M and 2.03 M.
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

// Rates (keys / seconds of each round): median, lowest, highest.
struct spread {
    double median, low, high;
};
spread rates(double keys, const std::vector<double> &secs) {
    std::vector<double> r;
    for (double t : secs) r.push_back(keys / t);
    std::sort(r.begin(), r.end());
    size_t n = r.size();
    double m = n % 2 ? r[n / 2] : (r[n / 2 - 1] + r[n / 2]) / 2;
    return {m, r.front(), r.back()};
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
    std::string cores = "1";
    int rounds = 5;
    std::vector<long> sizes;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--dir") && i + 1 < argc) dir = argv[++i];
        else if (!std::strcmp(argv[i], "--records") && i + 1 < argc) sizes.push_back(std::atol(argv[++i]));
        else if (!std::strcmp(argv[i], "--rounds") && i + 1 < argc) rounds = std::max(1, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--cores") && i + 1 < argc) cores = argv[++i];
        else fail("usage: keyforge_bench [--dir DIR] [--rounds R] [--cores LIST] [--records N ...]");
    }
    if (cores.find_first_not_of("0123456789,-") != std::string::npos) fail("--cores: a taskset core list");
    const std::string pin = "taskset -c " + cores + " ";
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
        for (int r = 0; r < rounds; ++r) {
            kf.push_back(timed(pin + "'" + keyforge + "' k >/dev/null", d));
            fs::remove(d + "/id.db");
            fs::remove(d + "/name.db");
            bdb.push_back(timed(pin + "db5.3_load -h . -T -t btree -f pairs.id id.db && " + pin +
                                    "db5.3_load -h . -T -t btree -f pairs.name name.db",
                                d));
            sq.push_back(timed(pin + "sqlite3 rows.db 'PRAGMA synchronous=OFF; REINDEX;'", d));
        }
        spread k = rates(keys, kf), b = rates(keys, bdb), s = rates(keys, sq);
        std::printf("%ld records, %.0f keys, %d rounds on cores %s\n", n, keys, rounds, cores.c_str());
        std::printf("  keyforge          %12.0f keys/s (range %.0f-%.0f)\n", k.median, k.low, k.high);
        std::printf("  db5.3_load        %12.0f keys/s (range %.0f-%.0f)\n", b.median, b.low, b.high);
        std::printf("  sqlite REINDEX    %12.0f keys/s (range %.0f-%.0f; sorts, printed only)\n", s.median, s.low,
                    s.high);
        std::printf("  keyforge / db5.3_load = %.2f (target >= 0.80): %s\n", k.median / b.median,
                    k.median / b.median >= 0.8 ? "met" : "not met");
    }
    return 0;
}
