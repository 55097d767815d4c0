// dbinspect's speed on a VOB database against reading its files, and its
// full check against Berkeley DB's db5.3_verify on the same records.
//
// The database: the schema-80 database that dbfill loaded from
// dump_load_bench's dump (its load_32766), and the peer: the db5.3 copy of
// the same records and keys that dump_load_bench built (peer/peer.db).
// Given --from, a directory that `dump_load_bench --keep` left; else this
// program runs `dump_load_bench --keep --elements N` itself (the default N
// makes a small database; for the measure of record, about 1 GB of
// database files, run dump_load_bench by hand and pass its directory).
//
// Each run is timed warm (one run of each before the rounds): a sequential
// read of the database files (cat), dbinspect with no check option, with
// -k, with -a -k and with -a -k -p32767, and db5.3_verify on its copy, in 5
// interleaved rounds; then (unless --no-mp) each of those option sets with
// -mp1, -mp2 and -mp4 (one page checker pagescan per file, from the build,
// at most that many at once) in 5 interleaved rounds, every report
// compared with the serial one and one more -mp4 run through a wrapper
// that counts the checkers running at once.
// Printed: each serial run's median [range] and bytes/s, the ratios with
// their targets (no check option >= 0.5 and -k >= 0.3 of cat; -a -k
// -p32767 >= 1.5 of db5.3_verify's bytes/s on its copy), and per option
// set the four times, the median and range of the four times, -mp4 /
// serial, whether the reports are the serial one and the count.
//
//   taskset -c 0-3 dbinspect_bench [--from DIR] [--elements N] [--no-mp]
//       built with the tree (Release for the figures), run by hand; the
//       pinning holds for dbinspect and its checkers alike.
//
// As run by hand (bench/README.md gives the builds and the pinning):
//
// dbinspect warm (median of 3) on dump_load_bench's schema-80 load against a
// sequential read of its files, and its full check against db5.3_verify on
// the db5.3 copy of the same records (targets: no check option >= 0.2 of the
// read, -k >= 0.1, -a -k -p32767 >= 0.5 of db5.3_verify).  One run on a
// 1.02 GB database: read 3,329 MB/s; no check option 2,939 MB/s (0.88); -k
// 1,832 MB/s (0.55); -a -k -p32767 229 MB/s against db5.3_verify's 157 MB/s
// (1.46); -mp2 516 MB/s (0.18 of the serial run: each pagescan then ran
// every check on its file).
//
// With the checkers on the run's own options (taskset -c 0-3, Release, on
// dump_load_bench --keep --elements 100000: a 1.70 GB load of 9 files;
// median [range] of 5 interleaved rounds, s):
//
//                        serial               -mp1                 -mp2                 -mp4  mp4/ser
//   no check option  1.083 [0.994-1.124]  1.046 [1.000-1.132]  0.838 [0.721-1.042]  0.770 [0.707-0.900]  0.71
//   -k               1.660 [1.597-1.720]  1.607 [1.400-1.892]  1.327 [0.902-1.554]  1.210 [1.067-1.437]  0.73
//   -a -k           10.349 [9.302-10.678] 10.231 [9.067-11.479] 6.151 [5.689-6.360]  6.536 [6.143-6.937]  0.63
//   -a -k -p32767    7.163 [6.631-11.621] 6.950 [6.585-10.951] 4.330 [3.735-4.410]  4.664 [4.212-4.871]  0.65
//
// Every -mp report was the serial one's and the counted -mp4 runs had 4
// checkers at once.  -mp4 gains no more than -mp2: the largest of the 9
// files bounds the run.  The same run: read 6,058 MB/s; no check option
// 0.23 of it, -k 0.16; -a -k -p32767 1.02 of db5.3_verify's bytes/s.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const std::string &what) {
    std::fprintf(stderr, "dbinspect_bench: %s\n", what.c_str());
    std::exit(1);
}

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Runs argv in dir with its output to out (a file): the exit status and the
// wall time.
int run(const std::vector<std::string> &args, const std::string &dir, const std::string &out, double *secs,
        const std::string &path_prefix = "") {
    std::fflush(stdout);
    double a = now();
    pid_t pid = fork();
    if (pid < 0) fail("fork");
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(126);
        if (!freopen(out.c_str(), "w", stdout)) _exit(126);
        if (!freopen("/dev/null", "w", stderr)) _exit(126);
        if (!path_prefix.empty()) {
            const char *p = std::getenv("PATH");
            setenv("PATH", (path_prefix + ":" + (p ? p : "")).c_str(), 1);
        }
        std::vector<char *> v;
        for (const std::string &s : args) v.push_back(const_cast<char *>(s.c_str()));
        v.push_back(nullptr);
        execvp(v[0], v.data());
        _exit(127);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    *secs = now() - a;
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128;
}

std::string kept_dir(int elements) {
    std::string out = "/tmp/dbinspect_bench_make.txt";
    double s;
    if (run({DUMP_LOAD_BENCH, "--keep", "--elements", std::to_string(elements)}, ".", out, &s) != 0)
        fail("dump_load_bench failed (see " + out + ")");
    FILE *f = std::fopen(out.c_str(), "r");
    char line[4096];
    std::string dir;
    while (f && std::fgets(line, sizeof line, f))
        if (const char *k = std::strstr(line, "kept: ")) {
            dir = k + 6;
            while (!dir.empty() && (dir.back() == '\n' || dir.back() == ' ')) dir.pop_back();
        }
    if (f) std::fclose(f);
    if (dir.empty()) fail("dump_load_bench kept nothing");
    return dir;
}

}  // namespace

int main(int argc, char **argv) {
    std::string from;
    int elements = 2000;
    bool no_mp = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--no-mp") no_mp = true;
        else if (a == "--from" && i + 1 < argc) from = argv[++i];
        else if (a == "--elements" && i + 1 < argc) elements = std::max(1, std::atoi(argv[++i]));
        else {
            std::fprintf(stderr, "usage: dbinspect_bench [--from DIR] [--elements N] [--no-mp]\n");
            return 2;
        }
    }
    if (from.empty()) from = kept_dir(elements);
    const std::string db = from + "/load_32766", peer = from + "/peer/peer.db";
    if (!fs::exists(db + "/vob_db.dbd")) fail("no database in " + db);
    std::vector<std::string> files;
    uint64_t bytes = 0;
    for (const auto &e : fs::directory_iterator(db)) {
        std::string n = e.path().filename();
        if (n.rfind("vob_db.d", 0) == 0 || n.rfind("vob_db.k", 0) == 0) {
            if (n == "vob_db.dbd") continue;
            files.push_back(e.path());
            bytes += fs::file_size(e.path());
        }
    }
    std::sort(files.begin(), files.end());
    std::vector<std::string> cat{"cat"};
    cat.insert(cat.end(), files.begin(), files.end());
    const std::string out = from + "/dbinspect_bench.out";
    const std::string ps_dir = fs::path(PAGESCAN).parent_path();
    std::printf("dbinspect_bench: %s, %zu files, %.1f MB\n\n", db.c_str(), files.size(), bytes / 1e6);
    struct row { const char *name; std::vector<std::string> args; double secs; };
    std::vector<row> rows = {
        {"dbinspect", {DBINSPECT, "vob_db"}, 0},
        {"dbinspect -k", {DBINSPECT, "-k", "vob_db"}, 0},
        {"dbinspect -a -k", {DBINSPECT, "-a", "-k", "vob_db"}, 0},
        {"dbinspect -a -k -p32767", {DBINSPECT, "-a", "-k", "-p32767", "vob_db"}, 0},
    };
    bool have_peer = fs::exists(peer) && fs::exists("/usr/bin/db5.3_verify");
    const uint64_t peer_bytes = have_peer ? fs::file_size(peer) : 0;
    const std::vector<std::string> verify{"/usr/bin/db5.3_verify", "-q", "peer.db"};
    const std::string peer_dir = fs::path(peer).parent_path();
    // The serial runs, cat and db5.3_verify in 5 interleaved rounds, each
    // run warm (one run of each before the rounds).
    std::vector<std::vector<double>> warm(rows.size() + 2);
    auto one = [&](size_t k, bool keep) {
        double secs = 0;
        int st = 0;
        if (k == 0) st = run(cat, db, "/dev/null", &secs);
        else if (k <= rows.size()) st = run(rows[k - 1].args, db, out, &secs, ps_dir);
        else st = run(verify, peer_dir, "/dev/null", &secs);
        if (st != 0) fail("run failed (see " + out + ")");
        if (keep) warm[k].push_back(secs);
    };
    const size_t kinds = rows.size() + (have_peer ? 2 : 1);
    for (size_t k = 0; k < kinds; ++k) one(k, false);
    for (int round = 0; round < 5; ++round)
        for (size_t k = 0; k < kinds; ++k) one(k, true);
    auto med = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    const double t_cat = med(warm[0]);
    for (size_t k = 0; k < rows.size(); ++k) rows[k].secs = med(warm[k + 1]);
    const double t_peer = have_peer ? med(warm.back()) : 0;
    double secs_of[4];
    for (size_t k = 0; k < 4; ++k) secs_of[k] = rows[k].secs;
    if (no_mp) rows.clear();
    // Each option set serial and with 1, 2 and 4 page checkers: their
    // times, whether the report is the serial one, and how many checkers a
    // counting wrapper around pagescan saw at once.
    const std::string wrap_dir = from + "/dbinspect_bench_wrap", count_log = wrap_dir + "/log";
    fs::create_directories(wrap_dir);
    {
        FILE *w = std::fopen((wrap_dir + "/pagescan").c_str(), "w");
        if (!w) fail("cannot write the counting wrapper");
        std::fprintf(w, "#!/bin/sh\necho start >> %s\n\"%s\" \"$@\"\nst=$?\necho stop >> %s\nexit $st\n",
                     count_log.c_str(), PAGESCAN, count_log.c_str());
        std::fclose(w);
        fs::permissions(wrap_dir + "/pagescan", fs::perms::owner_all);
    }
    auto text_of = [](const std::string &path) {
        std::string t;
        if (FILE *f = std::fopen(path.c_str(), "r")) {
            char buf[65536];
            for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) t.append(buf, n);
            std::fclose(f);
        }
        return t;
    };
    auto most_at_once = [&] {
        FILE *f = std::fopen(count_log.c_str(), "r");
        int running = 0, most = 0;
        char line[64];
        while (f && std::fgets(line, sizeof line, f)) {
            running += std::strncmp(line, "start", 5) == 0 ? 1 : -1;
            most = std::max(most, running);
        }
        if (f) std::fclose(f);
        return most;
    };
    if (!rows.empty())
        std::printf("  per option set: serial, -mp1, -mp2 and -mp4, 5 interleaved rounds: median\n"
                "  [range] in s; mp4/ser of the medians; every report the serial one's; page\n"
                "  checkers seen at once by a counting wrapper in one more -mp4 run\n");
    if (!rows.empty())
        std::printf("  %-24s %21s %21s %21s %21s %7s %6s %7s\n", "", "serial", "-mp1", "-mp2", "-mp4", "mp4/ser",
                "report", "at once");
    auto median_range = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        char b[64];
        std::snprintf(b, sizeof b, "%.3f [%.3f-%.3f]", v[v.size() / 2], v.front(), v.back());
        return std::make_pair(v[v.size() / 2], std::string(b));
    };
    for (const row &r : rows) {
        const std::string serial_out = from + "/dbinspect_bench.serial", mp_out = from + "/dbinspect_bench.mp";
        std::vector<std::vector<std::string>> variants(4, r.args);
        for (int k = 1; k < 4; ++k) variants[size_t(k)].insert(variants[size_t(k)].begin() + 1, "-mp" + std::to_string(1 << (k - 1)));
        std::vector<std::vector<double>> times(4);
        bool same = true;
        double secs = 0;
        if (run(variants[0], db, serial_out, &secs, ps_dir) != 0) fail("run failed: " + std::string(r.name));
        const std::string serial_text = text_of(serial_out);
        for (int round = 0; round < 5; ++round)
            for (size_t k = 0; k < 4; ++k) {
                if (run(variants[k], db, mp_out, &secs, ps_dir) != 0) fail("run failed: " + std::string(r.name));
                times[k].push_back(secs);
                same = same && text_of(mp_out) == serial_text;
            }
        fs::remove(count_log);
        if (run(variants[3], db, mp_out, &secs, wrap_dir) != 0) fail("the counted -mp4 run failed");
        same = same && text_of(mp_out) == serial_text;
        std::printf("  %-24s", r.name);
        double med[4];
        for (size_t k = 0; k < 4; ++k) {
            auto [m, text] = median_range(times[k]);
            med[k] = m;
            std::printf(" %21s", text.c_str());
        }
        std::printf(" %7.2f %6s %7d\n", med[3] / med[0], same ? "same" : "DIFFER", most_at_once());
    }
    std::printf("\n");
    auto rate = [](uint64_t b, double s) { return s > 0 ? b / s / 1e6 : 0.0; };
    std::printf("  serial runs, cat and db5.3_verify, 5 interleaved rounds (warm)\n");
    std::printf("  %-28s %24s %12s\n", "", "time (s): median [range]", "MB/s");
    const char *names[] = {"cat of the files", "dbinspect", "dbinspect -k", "dbinspect -a -k",
                           "dbinspect -a -k -p32767", "db5.3_verify"};
    for (size_t k = 0; k < kinds; ++k) {
        std::vector<double> v = warm[k];
        std::sort(v.begin(), v.end());
        char b[64];
        std::snprintf(b, sizeof b, "%.3f [%.3f-%.3f]", v[v.size() / 2], v.front(), v.back());
        const bool is_peer = k == kinds - 1 && have_peer;
        std::printf("  %-28s %24s %12.1f%s\n", names[k], b, rate(is_peer ? peer_bytes : bytes, v[v.size() / 2]),
                    is_peer ? "   (its copy)" : "");
    }
    std::printf("\n  ratios, target:\n");
    auto ratio = [](const char *what, double r, double target) {
        std::printf("    %-40s %6.2f  >= %.1f%s\n", what, r, target, r >= target ? "" : "  below target");
    };
    ratio("no check option / cat", t_cat / secs_of[0], 0.5);
    ratio("-k / cat", t_cat / secs_of[1], 0.3);
    if (have_peer)
        ratio("-a -k -p32767 / db5.3_verify (bytes/s)", rate(bytes, secs_of[3]) / rate(peer_bytes, t_peer), 1.5);
    else
        std::printf("    (no db5.3 copy or db5.3_verify: no peer ratio)\n");
    return 0;
}
