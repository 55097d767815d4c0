// Dump and load of a whole VOB against Berkeley DB's db5.3_dump and
// db5.3_load on the same records, in one run.
//
// The VOB: schema 80 at feature level 8, N file elements (default 1,000)
// on a main branch of 10 versions each, every object with its creation
// event; each element named in a directory version, its last version
// labelled (three label types in turn) and given an integer attribute;
// per element a derived object with its configuration record.  Made
// through the exported calls in update transactions of about 1,000 calls
// (through the stand-in lock manager).
//
// Ours: dbspill writes the dump (the process, its wall time and peak RSS),
// then dbfill loads it into a new database once for each engine cache size
// ZEPH_LOADER_NEW_CACHE_SIZE 512, 4096 and 32766 (wall time, peak RSS and
// the loader's string cache probes and hits, from its progress text).
//
// The peer: the VOB's engine records, each record's bytes keyed by its
// address in one btree, plus one btree per engine key field (the key's
// value -> the record's address, duplicates allowed), written as
// db5.3_load input; db5.3_load builds them into one file and db5.3_dump
// writes them all out again.
//
// Records/s is the VOB's engine record count over each side's time; the
// ratio ours / peer is printed with its target (dump >= 1.5, load >= 1.0).
// The data is cached for both sides: every file was written just before.
//
//   dump_load_bench [--elements N] [--keep]
//       built with the tree, run by hand (not in CI).
//   dump_load_bench --from DIR [--rounds N] [--cache PAGES] [--only dump|load] [--ours BIN]
//       on a directory that --keep left: dbspill against db5.3_dump and
//       dbfill (cache PAGES, 32766 by default) against db5.3_load in N (5)
//       interleaved rounds, each round's outputs removed after it; per side
//       the time, records/s, peak RSS and the anonymous and file-backed
//       peaks (RssAnon, RssFile sampled every 2 ms), median [range], and
//       the ratios of the medians.  Pin it (taskset) for the figures.
//       --ours BIN: BIN/dbspill and BIN/dbfill (another build's) instead
//       of this tree's.
//
// As run by hand (bench/README.md gives the builds and the pinning):
//
// Makes a schema-80 level-8 VOB of N elements x 10 versions with events,
// names, labels, attributes, derived objects and configuration records,
// dumps it with dbspill and loads it with dbfill at
// `ZEPH_LOADER_NEW_CACHE_SIZE` 512, 4096 and 32766, against db5.3_load and
// db5.3_dump on the same engine records (bytes keyed by address) plus one
// btree per engine key.  It prints time, MB/s, peak RSS, the loader's string
// cache hits and records/s with the ratio to the targets (dump >= 1.5, load
// >= 1.0).  Figures measured so far:
//
// - Debug+ASan, N = 1,000 (47,056 records): dump 22,100/s against 110,600/s
//   (0.20), load 12,000-14,200/s against 140,700/s (0.09 to 0.10), string
//   cache 72,070 hits of 72,084 probes at every cache size.
// - Release (link-time optimized), N = 10,000 (470,000 records, a 44 MB dump,
//   170 MB databases): dump 2.15 to 2.70 times db5.3_dump's records/s, load
//   0.95 to 1.07 times db5.3_load's in single runs (the best of five runs:
//   1.09 to 1.13 at every cache size).
// - Release, N = 100,000 (4.7 million records, a 455 MB dump, 1.7 GB
//   databases): dump 2.15, load 1.43 to 1.62.
// - Where a load's time goes (a profile at N = 10,000, cache 4096): B-tree
//   searches about 21% (node searches, node reads through the page cache),
//   key inserts 17% (4% of it shifting a leaf's entries for random oid keys),
//   page lookups of records and nodes about 22% inclusive, system calls 12%
//   (the `pread` of pages evicted before, the write runs); by record, events
//   24%, objects 19%, versions 13%, pass 2 and 3 24% (masters 7%, attribute
//   values 6%); the pass files' parsing a few per cent.  At cache 32766 the
//   kernel's zeroing of the 128 MB of page buffers on first use adds about 9%.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "lib/db/api/db1.h"
#include "lib/db/api/db1_util.h"
#include "lib/db/api/db2_event.h"
#include "lib/db/api/db2_ns.h"
#include "lib/db/api/db3_attr.h"
#include "lib/db/api/db3_cr.h"
#include "lib/db/api/db3_do.h"
#include "lib/db/api/db3_label.h"
#include "lib/db/api/db_open.h"
#include "lib/db/api/db_trans.h"
#include "lib/db/engine/dbe_dict.h"
#include "lib/db/engine/dbe_record.h"
#include "lib/ks/ntregy.h"
#include "tests/common/warden_proc.h"

namespace fs = std::filesystem;

namespace {

constexpr int kVersions = 10, kPerTxn = 1000;
constexpr vob_mtype_t kVob = 1, kDirElem = 2, kDirVer = 3, kFileElem = 5, kVersion = 8, kDo = 9,
                      kBranch = 11, kBranchType = 14, kAttrType = 15, kLabelType = 20, kReplica = 24;

[[noreturn]] void fail(const char *what, long v = 0) {
    std::fprintf(stderr, "dump_load_bench: %s (%ld)\n", what, v);
    std::fflush(stderr);
    std::_Exit(1);
}

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// ---- the VOB ----

class filler {
public:
    explicit filler(db_handle_t *h) : h_(h) {}
    // Counts a call of the open update transaction, renewing it every kPerTxn.
    void did(db_status_t st, const char *what) {
        if (st != 0) fail(what, st);
        if (++calls_ % kPerTxn == 0) {
            end();
            begin();
        }
    }
    void begin() {
        if (db_start_trans(h_, 2, 1) != 0) fail("update transaction");
    }
    void end() {
        if (db_end_trans(h_) != 0) fail("end of transaction");
    }
    tbs_oid_t oid(uint32_t serial) {
        tbs_oid_t o{};
        o.time_low = serial;
        o.time_mid = 0xbe;
        o.node[1] = 0x5c;
        return o;
    }
    // A new object with its creation event.
    tbs_dbid_t made(vob_mtype_t mtype, const char *name = nullptr, tbs_dbid_t type = 0, tbs_dbid_t elem = 0,
                    uint32_t serial = 0) {
        const tbs_oid_t o = oid(serial ? serial : ++serial_);
        tbs_dbid_t d = 0;
        did(db_obj_create(h_, &o, mtype, name, type, 0, nullptr, &d), "object");
        event(d, elem);
        return d;
    }
    void event(tbs_dbid_t obj, tbs_dbid_t elem) {
        char u[] = "builder", g[] = "staff", f[] = "The Build Account", host[] = "buildhost", c[] = "nightly";
        vob_event_info_t info{nullptr, 1, {++when_, 0}, u, g, f, host, c, 0, 0};
        tbs_dbid_t e = 0;
        did(db_event_create(h_, obj, elem, &info, &e), "event");
    }
    void fill(int n) {
        begin();
        did(db_set_wk_obj(h_, 21, made(kReplica, "rep1")), "replica slot");
        const tbs_dbid_t vob = made(kVob, "vob");
        did(db_set_wk_obj(h_, 1, vob), "vob slot");
        const tbs_dbid_t level = made(kAttrType, "FeatureLevel");
        did(db_attr_type_set_info(h_, level, 1, 0), "level type");
        db_attr_value_t lv{};
        lv.integer = 8;
        did(db_obj_set_attr(h_, vob, level, &lv), "level");
        const tbs_dbid_t main_type = made(kBranchType, "main");
        const tbs_dbid_t weight = made(kAttrType, "weight");
        did(db_attr_type_set_info(h_, weight, 1, 0), "attribute type");
        tbs_dbid_t labels[3];
        for (int i = 0; i < 3; ++i) labels[i] = made(kLabelType, ("REL" + std::to_string(i)).c_str());
        // The directory whose version names every element, and holds the
        // derived objects.
        const tbs_dbid_t dir = made(kDirElem);
        const tbs_dbid_t dir_main = made(kBranch, nullptr, main_type, dir);
        did(db_elem_sprout_main_branch(h_, dir, dir_main), "directory branch");
        const tbs_dbid_t dir_ver = made(kDirVer, nullptr, 0, dir);
        const tbs_timeval_t t0{when_, 0};
        did(db_branch_add_ver(h_, dir_main, dir_ver, &t0), "directory version");
        unsigned char body_bytes[] = {0x01, 0x02, 'c', 'c', ' ', '-', 'c'};
        const tbs_cr_compressed_t body{1, int32_t(sizeof body_bytes), body_bytes};
        for (int i = 0; i < n; ++i) {
            const tbs_dbid_t e = made(kFileElem);
            const tbs_dbid_t br = made(kBranch, nullptr, main_type, e);
            did(db_elem_sprout_main_branch(h_, e, br), "main branch");
            tbs_dbid_t last = 0;
            for (int v = 0; v < kVersions; ++v) {
                last = made(kVersion, nullptr, 0, e);
                const tbs_timeval_t t{when_, 0};
                did(db_branch_add_ver(h_, br, last, &t), "version");
            }
            const std::string name = "file" + std::to_string(i) + ".c";
            did(db_nsdir_ver_catalog_obj(h_, dir_ver, name.c_str(), e), "name");
            did(db_label_apply(h_, labels[i % 3], last), "label");
            db_attr_value_t w{};
            w.integer = i;
            did(db_obj_set_attr(h_, last, weight, &w), "attribute");
            const uint32_t do_serial = 0x40000000u + uint32_t(i);
            const tbs_dbid_t d = made(kDo, nullptr, 0, 0, do_serial);
            const tbs_oid_t doid = oid(do_serial);
            tbs_dbid_t cr = 0;
            did(db_cr_create(h_, 0, &body, &doid, 1, nullptr, 0, 5, 6, nullptr, 0, &cr), "configuration record");
            const std::string dname = "file" + std::to_string(i) + ".o";
            const char *dn = dname.c_str();
            did(db_do_set_info(h_, d, &dir, &dn, 1, 0, 0, 0, cr), "derived object");
        }
        end();
    }

private:
    db_handle_t *h_;
    uint32_t serial_ = 0x100;
    int32_t when_ = 100000;
    long calls_ = 0;
};

// ---- the peer's input: the engine records and their keys ----

struct peer_input {
    long records = 0, keys = 0, key_fields = 0;
};

void hex(std::string &out, const uint8_t *p, size_t n) {
    static const char d[] = "0123456789abcdef";
    out.push_back(' ');
    for (size_t i = 0; i < n; ++i) {
        out.push_back(d[p[i] >> 4]);
        out.push_back(d[p[i] & 15]);
    }
    out.push_back('\n');
}

void section(std::string &out, const std::string &name, bool dups) {
    out += "VERSION=3\nformat=bytevalue\ndatabase=" + name + "\ntype=btree\n";
    if (dups) out += "duplicates=1\n";
    out += "HEADER=END\n";
}

// Walks every record type of the database open on h (a read transaction
// open) and writes db5.3_load input to path.
peer_input write_peer_input(db_handle_t *h, const std::string &path) {
    peer_input in;
    dbe_task **task = &h->task;
    // The joined dictionary tables live in the engine's current image.
    if (dbe_select(-1, task) != 0) fail("engine task");
    const std::vector<dbe_record_row> records = dbe_cur().records;
    const std::vector<dbe_field_row> fields = dbe_cur().fields;
    std::string recs;
    std::vector<std::string> by_key(fields.size());
    section(recs, "records", false);
    std::vector<uint8_t> buf, key(DBD_KEY_MAX + 8);
    for (size_t ri = 0; ri < records.size(); ++ri) {
        const int32_t rec = DBE_RECORD_BASE + int32_t(ri);
        buf.assign(size_t(std::max(0, records[ri].length - records[ri].data_offset)) + 8, 0);
        for (int32_t st = d_first_of_type(rec, task, -1); st == 0; st = d_next_of_type(task, -1)) {
            db_address a = 0;
            if (d_get_current_address(&a, task, -1) != 0) fail("record address");
            if (d_read_record(buf.data(), task, -1) != 0) fail("record read");
            uint8_t ab[sizeof a];
            for (size_t i = 0; i < sizeof a; ++i) ab[i] = uint8_t(uint64_t(a) >> (8 * (sizeof a - 1 - i)));
            hex(recs, ab, sizeof a);
            hex(recs, buf.data(), size_t(records[ri].length - records[ri].data_offset));
            ++in.records;
            uint8_t *slot = nullptr;
            if (rec_read_slot(a, &slot, false, false) != 0) fail("slot read");
            for (size_t fi = 0; fi < fields.size(); ++fi) {
                const dbe_field_row &f = fields[fi];
                if (f.record != int16_t(ri) || f.key_kind == 'n' || !rec_key_stored(int(fi), slot)) continue;
                std::fill(key.begin(), key.end(), 0);
                if (rec_copy_field(int(fi), slot, key.data()) != 0) fail("key field");
                std::string &k = by_key[fi];
                if (k.empty()) section(k, "key" + std::to_string(fi), true);
                hex(k, key.data(), size_t(std::min<int>(f.length, DBD_KEY_MAX)));
                hex(k, ab, sizeof a);
                ++in.keys;
            }
        }
    }
    recs += "DATA=END\n";
    std::ofstream out(path, std::ios::binary);
    out << recs;
    for (std::string &k : by_key) {
        if (k.empty()) continue;
        out << k << "DATA=END\n";
        ++in.key_fields;
    }
    if (!out) fail("peer input not written");
    return in;
}

// ---- processes ----

struct run_result {
    double seconds = 0;
    long peak_kib = 0, anon_kib = 0, file_kib = 0;  // peak RSS; sampled peaks
    std::string output;
};

// The child of a run: the bench program run afresh with "--measure file
// program args..." forks the program from its own small image (a child's
// peak RSS starts from its parent's), and writes the program's wall time
// and peak RSS to the file (the RSS still reads no lower than this fresh
// image's).  Its result is the program's.
// The program's anonymous and file-backed resident kB now (RssAnon,
// RssFile of /proc/PID/status), added to the peaks seen.
void sample_rss(pid_t pid, long *anon, long *file) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/status", int(pid));
    FILE *f = std::fopen(path, "r");
    if (!f) return;
    char line[256];
    long v = 0;
    while (std::fgets(line, sizeof line, f)) {
        if (std::sscanf(line, "RssAnon: %ld", &v) == 1) *anon = std::max(*anon, v);
        else if (std::sscanf(line, "RssFile: %ld", &v) == 1) *file = std::max(*file, v);
    }
    std::fclose(f);
}

int measure(int argc, char **argv) {
    if (argc < 4) return 2;
    const double t0 = now();
    pid_t pid = fork();
    if (pid < 0) return 122;
    if (pid == 0) {
        execv(argv[3], argv + 3);
        std::_Exit(121);
    }
    // Sampled every 2 ms: the anonymous and file-backed peaks (the whole
    // peak is the kernel's).
    int st = 0;
    struct rusage ru {};
    long anon = 0, file = 0;
    for (;;) {
        const pid_t w = wait4(pid, &st, WNOHANG, &ru);
        if (w == pid) break;
        if (w != 0) return 123;
        sample_rss(pid, &anon, &file);
        usleep(2000);
    }
    const double seconds = now() - t0;
    if (FILE *f = std::fopen(argv[2], "w")) {
        std::fprintf(f, "%.6f %ld %ld %ld\n", seconds, long(ru.ru_maxrss), anon, file);
        std::fclose(f);
    }
    return WIFEXITED(st) ? WEXITSTATUS(st) : 124;
}

// Runs argv in dir (its output into a file beside it), with the
// environment variables (name, value) set; fails unless it exits 0.
run_result run(const std::vector<std::string> &argv, const std::string &dir,
               const std::vector<std::pair<std::string, std::string>> &env = {}) {
    const std::string base = dir + "/../" + fs::path(argv[0]).filename().string();
    const std::string out_path = base + ".out", figures = base + ".figures";
    run_result r;
    std::fflush(stdout);
    pid_t pid = fork();
    if (pid < 0) fail("fork", errno);
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0 || !freopen(out_path.c_str(), "w", stdout)) std::_Exit(120);
        for (const auto &[name, value] : env) setenv(name.c_str(), value.c_str(), 1);
        std::vector<std::string> words = {"/proc/self/exe", "--measure", figures};
        words.insert(words.end(), argv.begin(), argv.end());
        std::vector<char *> args;
        for (const std::string &a : words) args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        std::_Exit(121);
    }
    int st = 0;
    if (waitpid(pid, &st, 0) != pid) fail("wait", errno);
    std::ifstream in(out_path);
    std::stringstream s;
    s << in.rdbuf();
    r.output = s.str();
    if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) {
        std::fprintf(stderr, "%s", r.output.c_str());
        fail(argv[0].c_str(), st);
    }
    std::ifstream fig(figures);
    if (!(fig >> r.seconds >> r.peak_kib >> r.anon_kib >> r.file_kib)) fail("no figures", 0);
    return r;
}

uint64_t bytes_under(const std::string &dir) {
    uint64_t n = 0;
    for (const auto &e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file()) n += e.file_size();
    return n;
}

// The loader's last string cache line of its progress text (its counts
// are the whole load's so far), "-" when it printed none.
std::string cache_line(const std::string &out) {
    std::string last = "-";
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        if (line.find("probes, hits") == std::string::npos) continue;
        line.erase(0, line.find_first_not_of(" \t"));
        for (char &c : line)
            if (c == '\t') c = ' ';
        last = line;
    }
    return last;
}

void row(const char *what, double seconds, uint64_t bytes, long kib, long records) {
    std::printf("  %-34s %9.3f s %9.2f MB/s %9ld KiB %12.0f rec/s\n", what, seconds, bytes / 1e6 / seconds, kib,
                records / seconds);
}

// ---- rounds on a kept directory ----

std::string median_range(std::vector<double> v, const char *fmt) {
    std::sort(v.begin(), v.end());
    char b[128], m[32], lo[32], hi[32];
    std::snprintf(m, sizeof m, fmt, v[v.size() / 2]);
    std::snprintf(lo, sizeof lo, fmt, v.front());
    std::snprintf(hi, sizeof hi, fmt, v.back());
    std::snprintf(b, sizeof b, "%s [%s-%s]", m, lo, hi);
    return b;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// dbspill against db5.3_dump and dbfill (one cache size) against
// db5.3_load on the kept directory root, in rounds interleaved; each
// round's outputs are removed after it (the kept dump is the loads' input).
void rounds(const std::string &root, long records, int count, const std::string &cache, const std::string &only,
            const std::string &spill, const std::string &fill) {
    const bool dumps = only != "load", loads = only != "dump";
    const std::string peer_dir = root + "/peer";
    struct side {
        const char *name;
        std::vector<double> secs, peak, anon, file;
    };
    side sp{"dbspill", {}, {}, {}, {}}, pd{"db5.3_dump", {}, {}, {}, {}}, fl{"dbfill", {}, {}, {}, {}},
        pl{"db5.3_load", {}, {}, {}, {}};
    auto note = [](side &x, const run_result &r) {
        x.secs.push_back(r.seconds);
        x.peak.push_back(double(r.peak_kib));
        x.anon.push_back(double(r.anon_kib));
        x.file.push_back(double(r.file_kib));
    };
    std::error_code ec;
    for (int k = 0; k < count; ++k) {
        if (dumps) {
            const std::string into = root + "/dump_round";
            fs::remove_all(into, ec);
            fs::create_directories(into);
            note(sp, run({spill, root + "/vob"}, into));
            fs::remove_all(into, ec);
            fs::remove(peer_dir + "/round.txt", ec);
            note(pd, run({"/usr/bin/db5.3_dump", "-f", "round.txt", "peer.db"}, peer_dir));
            fs::remove(peer_dir + "/round.txt", ec);
        }
        if (loads) {
            const std::string into = root + "/load_round";
            fs::remove_all(into, ec);
            fs::create_directories(into);
            note(fl, run({fill, into}, root + "/dump", {{"ZEPH_LOADER_NEW_CACHE_SIZE", cache}}));
            fs::remove_all(into, ec);
            fs::remove(peer_dir + "/round.db", ec);  // a load into a left file would add to it
            note(pl, run({"/usr/bin/db5.3_load", "-f", "input.txt", "round.db"}, peer_dir));
            fs::remove(peer_dir + "/round.db", ec);
        }
    }
    std::printf("\n  %d interleaved rounds, %ld engine records; median [range]\n", count, records);
    std::printf("  %-22s %26s %12s %30s %28s %28s\n", "", "time (s)", "records/s", "peak RSS (KiB)",
                "anonymous peak (KiB)", "file-backed peak (KiB)");
    for (side *x : {&sp, &pd, &fl, &pl}) {
        if (x->secs.empty()) continue;
        std::string name = x->name;
        if (x == &fl) name += ", cache " + cache;
        std::printf("  %-22s %26s %12.0f %30s %28s %28s\n", name.c_str(), median_range(x->secs, "%.3f").c_str(),
                    records / median(x->secs), median_range(x->peak, "%.0f").c_str(),
                    median_range(x->anon, "%.0f").c_str(), median_range(x->file, "%.0f").c_str());
    }
    std::printf("\n  ratio ours/peer (records/s of the medians), target:\n");
    if (dumps) {
        const double r = median(pd.secs) / median(sp.secs);
        std::printf("    dump %38.2f  >= 1.5 (asked: 3)%s\n", r, r >= 1.5 ? "" : "  below target");
    }
    if (loads) {
        const double r = median(pl.secs) / median(fl.secs);
        std::printf("    load, cache %-6s %25.2f  >= 1.0%s\n", cache.c_str(), r, r >= 1.0 ? "" : "  below target");
    }
}

}  // namespace

int main(int argc, char **argv) {
    if (argc > 1 && std::strcmp(argv[1], "--measure") == 0) return measure(argc, argv);
    int n = 1000, count = 0;
    bool keep = false;
    std::string from, cache = "32766", only, ours;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--elements" && i + 1 < argc) n = std::max(1, std::atoi(argv[++i]));
        else if (a == "--keep") keep = true;
        else if (a == "--from" && i + 1 < argc) from = argv[++i];
        else if (a == "--rounds" && i + 1 < argc) count = std::max(1, std::atoi(argv[++i]));
        else if (a == "--cache" && i + 1 < argc) cache = argv[++i];
        else if (a == "--ours" && i + 1 < argc) ours = argv[++i];
        else if (a == "--only" && i + 1 < argc && (std::strcmp(argv[i + 1], "dump") == 0 || std::strcmp(argv[i + 1], "load") == 0))
            only = argv[++i];
        else {
            std::fprintf(stderr, "usage: dump_load_bench [--elements N] [--keep]\n"
                                 "       dump_load_bench --from DIR [--rounds N] [--cache PAGES] [--only dump|load]"
                                 " [--ours BIN]\n");
            return 2;
        }
    }
    std::string root = from;
    if (root.empty()) {
        char tmpl[] = "/tmp/dump_load_bench_XXXXXX";
        if (!mkdtemp(tmpl)) fail("no temporary directory", errno);
        root = tmpl;
    }
    setenv("ORVO_HOST_ROOT", root.c_str(), 1);
    setenv("DBUSERID", "dumploadbench", 1);
    fs::create_directories(root + "/var/log");
    if (ntregy_set_param(NTREGY_HOST_DATA, root.c_str(), nullptr) != 0 ||
        ntregy_set_param(NTREGY_PRODUCT_HOME, fs::path(DB_DICT_DIR).parent_path().c_str(), nullptr) != 0)
        fail("host settings");
    warden_proc warden;
    if (!warden.start("warden")) fail("the warden did not start");
    if (!from.empty()) {
        long records = 0;
        if (FILE *f = std::fopen((root + "/records").c_str(), "r")) {
            if (std::fscanf(f, "%ld", &records) != 1) records = 0;
            std::fclose(f);
        }
        if (records <= 0 || !fs::exists(root + "/vob") || !fs::exists(root + "/dump") ||
            !fs::exists(root + "/peer/peer.db") || !fs::exists(root + "/peer/input.txt"))
            fail("not a directory that --keep left", 0);
        const std::string spill = ours.empty() ? DBSPILL : ours + "/dbspill";
        const std::string fill = ours.empty() ? DBFILL : ours + "/dbfill";
        std::printf("dump_load_bench: %s, %s\n", spill.c_str(), fill.c_str());
        rounds(root, records, count > 0 ? count : 5, cache, only, spill, fill);
        return 0;
    }

    const std::string db = root + "/vob";
    fs::create_directories(db);
    const double tf = now();
    if (db_create_db_schema("bench", db.c_str(), 0, 80) != 0) fail("create");
    db_handle_t *h = nullptr;
    if (db_open_db_skip_host_check("bench", db.c_str(), 2, 10, &h) != 0) fail("open");
    filler(h).fill(n);
    // The peer's input from the same records.
    if (db_start_trans(h, 1, 1) != 0) fail("read transaction");
    const std::string peer_dir = root + "/peer";
    fs::create_directories(peer_dir);
    const peer_input pin = write_peer_input(h, peer_dir + "/input.txt");
    if (db_end_trans(h) != 0 || db_close_db(h) != 0) fail("close");
    std::printf("dump_load_bench: %d elements x %d versions, %ld engine records, %ld key entries in %ld keys"
                " (made in %.1f s)\n",
                n, kVersions, pin.records, pin.keys, pin.key_fields, now() - tf);

    // Ours: the dump, then a load per cache size.
    const std::string dump = root + "/dump";
    fs::create_directories(dump);
    const run_result d = run({DBSPILL, db}, dump);
    const uint64_t dump_bytes = bytes_under(dump);
    warden.stop();
    struct load_row {
        const char *size;
        run_result r;
        uint64_t bytes;
    };
    std::vector<load_row> loads;
    for (const char *size : {"512", "4096", "32766"}) {
        const std::string into = root + "/load_" + size;
        fs::create_directories(into);
        // Traced at level 2, the loader's pass-1 progress texts carry its
        // string cache's probes and hits.
        run_result r = run({DBFILL, into}, dump,
                           {{"ZEPH_LOADER_NEW_CACHE_SIZE", size}, {"TRACE_VERBOSITY", "2"}, {"TRACE_SUBSYS", "libdb"}});
        loads.push_back({size, r, bytes_under(into)});
    }
    // The peer: the load builds the btrees, the dump writes them out.
    const run_result pl = run({"/usr/bin/db5.3_load", "-f", "input.txt", "peer.db"}, peer_dir);
    const uint64_t peer_db = fs::file_size(peer_dir + "/peer.db");
    const run_result pd = run({"/usr/bin/db5.3_dump", "-f", "output.txt", "peer.db"}, peer_dir);
    const uint64_t peer_text = fs::file_size(peer_dir + "/output.txt");

    std::printf("\n  %-34s %11s %14s %13s %16s\n", "", "time", "MB/s", "peak RSS", "records/s");
    row("dump: dbspill", d.seconds, dump_bytes, d.peak_kib, pin.records);
    row("dump: db5.3_dump", pd.seconds, peer_text, pd.peak_kib, pin.records);
    for (const load_row &l : loads) {
        const std::string what = std::string("load: dbfill, cache ") + l.size;
        row(what.c_str(), l.r.seconds, dump_bytes, l.r.peak_kib, pin.records);
    }
    row("load: db5.3_load", pl.seconds, peer_db, pl.peak_kib, pin.records);
    std::printf("\n  (MB/s: the dump's bytes for dbspill and dbfill, the text written by db5.3_dump,"
                " the file built by db5.3_load)\n");
    std::printf("  (peak RSS: a program's peak starts from the image it was forked from, here the bench\n"
                "   program just started; in a sanitizer build that alone is tens of MiB)\n");
    std::printf("  dump %.1f MB; loaded databases:", dump_bytes / 1e6);
    for (const load_row &l : loads) std::printf(" %s: %.1f MB", l.size, l.bytes / 1e6);
    std::printf("\n\n  loader string cache (printed every 3,000 events):\n");
    for (const load_row &l : loads) std::printf("    cache %-6s %s\n", l.size, cache_line(l.r.output).c_str());

    const double dump_ratio = pd.seconds / d.seconds;
    std::printf("\n  ratio ours/peer (records/s), target:\n");
    std::printf("    dump %38.2f  >= 1.5%s\n", dump_ratio, dump_ratio >= 1.5 ? "" : "  below target");
    for (const load_row &l : loads) {
        const double ratio = pl.seconds / l.r.seconds;
        std::printf("    load, cache %-6s %25.2f  >= 1.0%s\n", l.size, ratio, ratio >= 1.0 ? "" : "  below target");
    }
    if (!keep) {
        std::error_code ec;
        fs::remove_all(root, ec);
    } else {
        if (FILE *f = std::fopen((root + "/records").c_str(), "w")) {
            std::fprintf(f, "%ld\n", pin.records);
            std::fclose(f);
        }
        std::printf("\n  kept: %s\n", root.c_str());
    }
    return 0;
}
