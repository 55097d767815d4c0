// objectd against a libtirpc server doing the same work, in one run: N
// libtirpc clients at once (N = 1, 8, 32; each a thread with a connection
// of its own) call procedure 0 and procedure 2 (vob_branch_get_elem of a
// branch picked at random, operation-group modes 0 and 1) on objectd and
// on a libtirpc server whose procedure 2 makes the same exported call on
// the same VOB, each call in its own transaction.  The VOB has 100,000
// branches (one file element each) and is kept between runs
// (OBJECTD_BENCH_VOB, the storage directory, and the registry entries
// beside it).  Both servers are single-threaded children of this process
// and share its processor affinity: pin the run with taskset -c LIST.
//
//   objectd_bench [-d] [--syscalls] [--rounds R] [--calls C] [--branches B] [--clients N] [--events E]
//       defaults 5 rounds (the two servers alternate within each, going first in turn), 20,000
//       calls a round shared by the N clients, 100,000 branches; -d starts
//       objectd with -d (no log file), as recordd_bench starts recordd;
//       --syscalls counts with strace -c -f and prints each server's
//       system calls a call by name under each row; --clients runs one N;
//       --events adds perf events (a,b,...) to the counting pass, printed a
//       call under each row.
//
// Each row prints both servers' calls per second (the median of the rounds
// and their range), the ratio of the medians, p50 and p99 of the calls'
// round-trip times over all rounds (microseconds), and each server's
// system calls per call, counted in a pass of its own (perf stat of
// raw_syscalls:sys_enter on the server's process, else strace -c), and each
// server's CPU time per call over the rounds (/proc, every thread).  Mode 1
// keeps the calls within 50 ms in one read transaction of objectd; the
// libtirpc server has no modes and runs its procedure 2 again.  Targets at
// every N: procedure 0 at least 1.0x the libtirpc server, procedure 2 in
// mode 0 at least 0.9x.
#include <arpa/inet.h>
#include <sched.h>
#include <sys/prctl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "bench/objectd_bench_tirpc.h"
#include "include/tbs_uuid.h"
#include "lib/db/db1.h"
#include "lib/db/db1_util.h"
#include "lib/db/db2_obj.h"
#include "lib/db/db_open.h"
#include "lib/db/db_trans.h"
#include "lib/hubd/client/tests/support/hubd_env.h"
#include "lib/ks/ntregy.h"
#include "lib/ks/tests/support/storage_env.h"
#include "lib/ks/xdr.h"
#include "lib/tbs/tbs_xdr.h"
#include "lib/vob/map_modes.h"
#include "lib/vob/vob_calls.h"
#include "lib/vob/vob_ob.h"
#include "tests/common/run_cmd.h"
#include "tests/common/script_proc.h"
#include "tests/common/warden_proc.h"
#include "tests/hubd/support/broker_proc.h"
#include "tests/hubd/support/rgy_env.h"

namespace fs = std::filesystem;

namespace {

int g_rounds = 5, g_calls = 20000, g_branches = 100000;
bool g_debug = false;  // objectd -d: no log file
bool g_table = false;  // strace -c -f, the calls by name
int g_only_n = 0;      // one N only (0: 1, 8 and 32)
std::string g_events;  // more perf events of the counting pass
vobinfo_t *g_vobh = nullptr;  // the libtirpc server's handle

[[noreturn]] void fail(const std::string &what) {
    std::fprintf(stderr, "objectd_bench: %s\n", what.c_str());
    std::fflush(stderr);
    std::_Exit(1);
}

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
void pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

int32_t get_elem(uint32_t branch, uint32_t *elem) {
    tbs_dbid_t e = 0;
    tbs_status_t st = vob_branch_get_elem(g_vobh, branch, &e);
    *elem = e;
    return st;
}

std::string first_word(const std::string &path) {
    std::string s;
    std::ifstream(path) >> s;
    return s;
}

// The words a routine of ours writes.
template <class F> std::vector<uint32_t> words_of(F &&fn) {
    std::vector<char> buf(4096);
    ks_xdr_t x;
    xdrmem_create(&x, buf.data(), uint32_t(buf.size()), XDR_ENCODE);
    if (!fn(&x)) fail("an encoding");
    std::vector<uint32_t> w;
    for (uint32_t i = 0; i + 4 <= xdr_getpos(&x); i += 4) {
        uint32_t v;
        std::memcpy(&v, buf.data() + i, 4);
        w.push_back(ntohl(v));
    }
    return w;
}
std::vector<uint32_t> text_words(const std::string &t) {
    return words_of([&](ks_xdr_t *x) {
        char *p = const_cast<char *>(t.c_str());
        return xdr_string(x, &p, 4096);
    });
}

// ---- the kept VOB ----

struct kept_vob {
    std::string root, dir, registry, replica, host;
};

// The storage directory and its registry entries, made the first time:
// vobgen -storage (with an element of one version, whose main branch gives
// the branch type "main"), then one file element with its main branch per
// branch wanted, in transactions of 1,000.
kept_vob keep_vob() {
    kept_vob k;
    k.root = std::getenv("OBJECTD_BENCH_VOB") ? std::getenv("OBJECTD_BENCH_VOB") : OBJECTD_BENCH_VOB;
    k.dir = k.root + "/vobstg";
    k.registry = k.root + "/registry";
    const std::string mark = k.root + "/complete";
    if (first_word(mark) != std::to_string(g_branches)) {
        fs::remove_all(k.root);
        fs::create_directories(k.root);
        std::printf("objectd_bench: making the kept VOB of %d branches in %s\n", g_branches, k.dir.c_str());
        std::fflush(stdout);
        const std::string out = orvo_test::run_cmd(std::string(VOBGEN) + " -elements 1 -versions 1 -storage " +
                                                   k.dir + " -tag /vobs/objectd_bench 2>&1; echo rc=$?");
        const size_t at = out.find(" main branch ");
        if (out.find("rc=0") == std::string::npos || at == std::string::npos) fail("vobgen: " + out);
        const tbs_dbid_t first = tbs_dbid_t(std::strtoul(out.c_str() + at + 13, nullptr, 10));
        db_handle_t *h = nullptr;
        if (db_open_db_skip_host_check("bench", (k.dir + "/db").c_str(), 2, 9, &h) != 0) fail("open to fill");
        vob_object_flags_t flags = 0;
        vob_mtype_t mtype = 0;
        tbs_dbid_t main_type = 0;
        tbs_oid_t oid{};
        if (db_start_trans(h, 2, 1) != 0 || db_obj_get_info(h, first, &flags, &mtype, &main_type, &oid) != 0 ||
            mtype != 11 || db_end_trans(h) != 0)
            fail("the type of the first main branch");
        uint32_t serial = 0;
        auto next_oid = [&serial] {
            tbs_oid_t o{};
            o.time_low = ++serial;
            o.time_mid = 0x0b7e;
            o.node[2] = 0x5d;
            return o;
        };
        for (int done = 1; done < g_branches;) {
            if (db_start_trans(h, 2, 1) != 0) fail("a fill transaction");
            for (int i = 0; i < 1000 && done < g_branches; ++i, ++done) {
                const tbs_oid_t eo = next_oid(), bo = next_oid();
                tbs_dbid_t e = 0, b = 0;
                if (db_obj_create(h, &eo, 5, nullptr, 0, 0, nullptr, &e) != 0 ||
                    db_obj_create(h, &bo, 11, nullptr, main_type, 0, nullptr, &b) != 0 ||
                    db_elem_sprout_main_branch(h, e, b) != 0)
                    fail("an element of the fill");
            }
            if (db_end_trans(h) != 0) fail("the end of a fill transaction");
        }
        if (db_close_db(h) != 0) fail("close after the fill");
        fs::copy_file(hubd_env().root / "hubd/registry", k.registry, fs::copy_options::overwrite_existing);
        std::ofstream(mark) << g_branches << "\n";
    }
    k.replica = first_word(k.dir + "/replica_uuid");
    k.host = first_word(k.dir + "/.hostname");
    return k;
}

// Every branch of the VOB, by the database.
std::vector<uint32_t> branches_of(const kept_vob &k) {
    db_handle_t *h = nullptr;
    if (db_open_db_skip_host_check("bench", (k.dir + "/db").c_str(), 1, 9, &h) != 0 || db_start_trans(h, 1, 1) != 0)
        fail("open to list the branches");
    std::vector<uint32_t> all;
    int32_t cursor = 0;
    std::vector<uint32_t> buf(4096);
    do {
        int32_t n = 0;
        if (db_next_objs(h, 11, &cursor, int32_t(buf.size()), buf.data(), &n) != 0) fail("a branch listing");
        all.insert(all.end(), buf.begin(), buf.begin() + n);
    } while (cursor != 0);
    if (db_end_trans(h) != 0 || db_close_db(h) != 0) fail("close after the listing");
    return all;
}

// ---- the servers ----

struct servers {
    orvo_test::script_proc objectd;
    pid_t peer = -1;
    uint16_t objectd_port = 0, peer_port = 0;
};

// objectd by hand on the storage directory: its port from the broker's
// register report.
void start_objectd(servers &s, broker_proc &broker, const kept_vob &k) {
    std::vector<std::string> argv = {OBJECTD};
    if (g_debug) argv.push_back("-d");
    argv.push_back(k.dir);
    if (!s.objectd.start(argv)) fail("objectd did not start");
    const std::string tag = "register " + std::to_string(s.objectd.pid()) + " 390518 2 2 ";
    for (int i = 0; i < 1000 && !s.objectd_port; ++i) {
        for (const std::string &l : broker.lines("reports"))
            if (l.rfind(tag, 0) == 0) s.objectd_port = uint16_t(std::atoi(l.c_str() + l.rfind(':') + 1));
        if (!s.objectd_port) pause_ms(10);
    }
    if (!s.objectd_port) fail("objectd did not register");
}

// The libtirpc server in a child that registered the replica as objectd
// does (the process a server, the fstat cache and the idle time-out off).
void start_peer(servers &s, const kept_vob &k) {
    int fd[2];
    if (pipe(fd) != 0) fail("pipe");
    s.peer = fork();
    if (s.peer == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);  // it ends with the benchmark
        close(fd[0]);
        tbs_uuid_t u{};
        if (tbs_str_to_uuid(k.replica.c_str(), &u) != 0) std::_Exit(1);
        map_set_server();
        if (vob_ob_register_replica(&u, nullptr, k.host.c_str(), k.dir.c_str(), 0, &g_vobh) != 0) std::_Exit(1);
        vob_ob_fstat_cache_action(g_vobh, vob_cache_actn_t(2));
        vob_ob_enable_idle_timeout(g_vobh, 0);
        objectd_tirpc::serve(fd[1], get_elem);
    }
    close(fd[1]);
    if (read(fd[0], &s.peer_port, sizeof s.peer_port) != sizeof s.peer_port) fail("the libtirpc server");
    close(fd[0]);
}

// A client of objectd that made contact (kind 7) and registered the
// replica: the handle number in *handle.
objectd_tirpc::client *objectd_client(uint16_t port, const kept_vob &k, uint32_t *handle) {
    objectd_tirpc::client *c = objectd_tirpc::tcp_client(port);
    if (!c) fail("a connection to objectd");
    int32_t st = -1;
    uint32_t v = 0;
    const uint32_t contact[] = {0, 7};
    if (!objectd_tirpc::raw_call(c, 1, contact, 2, &st, &v) || st != 0) fail("contact");
    tbs_uuid_t u{};
    if (tbs_str_to_uuid(k.replica.c_str(), &u) != 0) fail("the replica uuid");
    std::vector<uint32_t> reg = {0, 1};
    for (uint32_t w : words_of([&](ks_xdr_t *x) { return xdr_tbs_uuid_t(x, &u); })) reg.push_back(w);
    reg.push_back(0);
    for (uint32_t w : text_words(k.host)) reg.push_back(w);
    for (uint32_t w : text_words(k.dir)) reg.push_back(w);
    reg.push_back(0);
    if (!objectd_tirpc::raw_call(c, 58, reg.data(), uint32_t(reg.size()), &st, handle) || st != 0)
        fail("the registration (status " + std::to_string(st) + ")");
    return c;
}

// ---- rounds ----

// One workload's call on a client: false when it failed.
using call_fn = std::function<bool(objectd_tirpc::client *, uint32_t pick)>;

struct side {
    std::vector<double> rates;  // calls per second, per round
    std::vector<double> us;     // round-trip times of every call
    double cpu_s = 0;           // the server's CPU time over the rounds
    long calls = 0;
};

// A process's CPU time (user plus system, every thread) in seconds.
double cpu_of(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream w(text.substr(close + 2));
    std::vector<std::string> f;
    for (std::string t; w >> t;) f.push_back(t);
    // Fields 14 and 15 of the line; f[0] is field 3.
    if (f.size() < 13) return 0;
    return (std::atof(f[11].c_str()) + std::atof(f[12].c_str())) / double(sysconf(_SC_CLK_TCK));
}

// One round: the clients together make g_calls calls.
void round_on(const std::vector<objectd_tirpc::client *> &clients, const call_fn &call, side *s) {
    const int n = int(clients.size());
    const int each = std::max(1, g_calls / n);
    std::vector<std::vector<double>> times(static_cast<size_t>(n));
    std::atomic<int> ready{0}, failed{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    double t0 = 0;
    for (int t = 0; t < n; ++t)
        threads.emplace_back([&, t] {
            uint32_t r = 12345u + uint32_t(t) * 7919u;
            times[size_t(t)].reserve(size_t(each));
            ++ready;
            while (!go) std::this_thread::yield();
            for (int i = 0; i < each; ++i) {
                r = r * 1103515245u + 12345u;
                const double a = now();
                if (!call(clients[size_t(t)], r >> 8)) ++failed;
                times[size_t(t)].push_back((now() - a) * 1e6);
            }
        });
    while (ready < n) std::this_thread::yield();
    t0 = now();
    go = true;
    for (std::thread &th : threads) th.join();
    const double secs = now() - t0;
    if (failed) fail("calls failed in a round");
    s->rates.push_back(double(each) * n / secs);
    for (const auto &v : times) s->us.insert(s->us.end(), v.begin(), v.end());
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}
double pct(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

// ---- system calls of a server ----

// The server's system calls while fn runs, or -1 when neither perf nor
// strace can count them.  With g_table strace counts (every thread) and
// *names receives its "name count" lines.
long syscalls_during(pid_t pid, const std::function<void()> &fn,
                     std::vector<std::pair<std::string, long>> *names) {
    const std::string out = (hubd_env().root / ("syscalls." + std::to_string(pid)));
    for (int tool = g_table ? 1 : 0; tool < 2; ++tool) {
        const bool perf = tool == 0;
        if (orvo_test::run_cmd(std::string("command -v ") + (perf ? "perf" : "strace")).empty()) continue;
        fs::remove(out);
        pid_t p = fork();
        if (p == 0) {
            // The runtime blocks SIGINT in this process; the counter must
            // take it.
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            const std::string ps = std::to_string(pid);
            const std::string events = "raw_syscalls:sys_enter" + (g_events.empty() ? "" : "," + g_events);
            if (perf)
                execlp("perf", "perf", "stat", "-x", ",", "-e", events.c_str(), "-o", out.c_str(), "-p", ps.c_str(),
                       nullptr);
            else
                execlp("strace", "strace", "-c", "-f", "-o", out.c_str(), "-p", ps.c_str(), nullptr);
            std::_Exit(127);
        }
        pause_ms(500);  // attached
        fn();
        pause_ms(100);
        kill(p, SIGINT);
        int status = 0;
        waitpid(p, &status, 0);
        std::ifstream in(out);
        long count = -1;
        for (std::string line; std::getline(in, line);) {
            if (perf) {
                // "value,unit,event,..."
                std::vector<std::string> f;
                std::istringstream w(line);
                for (std::string t; std::getline(w, t, ',');) f.push_back(t);
                if (f.size() < 3 || f[0].empty() || !std::isdigit(static_cast<unsigned char>(f[0][0]))) continue;
                if (f[2] == "raw_syscalls:sys_enter") count = std::atol(f[0].c_str());
                else if (names) names->emplace_back(f[2], std::atol(f[0].c_str()));
                continue;
            }
            std::istringstream w(line);
            std::vector<std::string> f;
            for (std::string t; w >> t;) f.push_back(t);
            // "% time, seconds, usecs/call, calls[, errors], name"
            if (f.size() < 5 || !std::isdigit(static_cast<unsigned char>(f[3][0]))) continue;
            if (f.back() == "total") return std::atol(f[3].c_str());
            if (names) names->emplace_back(f.back(), std::atol(f[3].c_str()));
        }
        if (perf) return count;
    }
    return -1;
}

std::string range(const std::vector<double> &v) {
    char b[64];
    std::snprintf(b, sizeof b, "%.0f-%.0f", *std::min_element(v.begin(), v.end()),
                  *std::max_element(v.begin(), v.end()));
    return b;
}
std::string per_call(long n, int calls) {
    if (n < 0) return "-";
    char b[32];
    std::snprintf(b, sizeof b, "%.2f", double(n) / calls);
    return b;
}

}  // namespace

int main(int argc, char **argv) {
    for (int i = 1; i < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "-d") {
            g_debug = true;
            --i;
            continue;
        }
        if (a == "--events" && i + 1 < argc) {
            g_events = argv[i + 1];
            continue;
        }
        if (a == "--syscalls") {
            g_table = true;
            --i;
            continue;
        }
        if (i + 1 >= argc) fail("usage: objectd_bench [-d] [--syscalls] [--rounds R] [--calls C] [--branches B] [--clients N] [--events E]");
        const int v = std::max(1, std::atoi(argv[i + 1]));
        if (a == "--rounds") g_rounds = v;
        else if (a == "--calls") g_calls = v;
        else if (a == "--branches") g_branches = v;
        else if (a == "--clients") g_only_n = v;
        else fail("usage: objectd_bench [-d] [--syscalls] [--rounds R] [--calls C] [--branches B] [--clients N] [--events E]");
    }
    // The host: the broker with its registry (the kept entries put back
    // first), the lock manager, the accounts of the storage tests.
    const hubd_test_env &env = hubd_env();
    env.root.make_dirs("hubd");
    env.root.make_dirs("var/cache");
    const std::string accounts = env.root / "accounts";
    std::ofstream(accounts) << storage_test::kAccounts;
    setenv("ORVO_ACCOUNTS_FILE", accounts.c_str(), 1);
    for (const char *t : {"vob_db_80.dbd", "vob_db_54.dbd"})
        fs::copy_file(std::string(DB_DICT_DIR) + "/" + t, env.home + "/bin/" + t, fs::copy_options::overwrite_existing);
    const std::string kept_root =
        std::getenv("OBJECTD_BENCH_VOB") ? std::getenv("OBJECTD_BENCH_VOB") : OBJECTD_BENCH_VOB;
    if (fs::exists(kept_root + "/registry"))
        fs::copy_file(kept_root + "/registry", env.root / "hubd/registry", fs::copy_options::overwrite_existing);
    broker_proc broker;
    if (!broker.start({"-r"})) fail("the broker did not start");
    warden_proc warden;
    if (!warden.start("warden")) fail("the lock manager did not start");
    rgy_use_hosts("localhost", "");
    ntregy_set_param(NTREGY_REGION, "north", nullptr);

    const kept_vob k = keep_vob();
    const std::vector<uint32_t> branches = branches_of(k);
    if (branches.size() < size_t(g_branches)) fail("the kept VOB has fewer branches than asked for");

    servers s;
    start_peer(s, k);  // forked before any thread of this process
    start_objectd(s, broker, k);

    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    std::string cpu_list;
    if (sched_getaffinity(0, sizeof cpus, &cpus) == 0)
        for (int c = 0; c < CPU_SETSIZE; ++c)
            if (CPU_ISSET(c, &cpus)) cpu_list += (cpu_list.empty() ? "" : ",") + std::to_string(c);
    std::printf("objectd_bench: %zu branches, %d rounds of %d calls a row (the servers alternate), "
                "processors %s (both servers, the lock manager and the clients), objectd %s\n",
                branches.size(), g_rounds, g_calls, cpu_list.c_str(),
                g_debug ? "-d (no log file)" : "with its log file (the log drain after each reply)");
    std::printf("calls/s: median [range]; p50, p99: microseconds over all rounds; sys/call: a pass of "
                "%d calls by one client; cpu: each server's CPU microseconds a call over the rounds\n\n",
                2000);
    std::printf("%-3s %-12s %9s %-15s %9s %-15s %6s %6s %8s %8s %8s %8s %8s %8s %6s %6s\n", "N", "call", "objectd",
                "[range]", "libtirpc", "[range]", "ratio", "target", "p50 o", "p50 t", "p99 o", "p99 t", "sys o",
                "sys t", "cpu o", "cpu t");

    struct workload {
        const char *name;
        uint32_t mode;
        bool null;
        const char *target;
    } workloads[] = {{"0 null", 0, true, ">=1.00"}, {"2 mode 0", 0, false, ">=0.90"}, {"2 mode 1", 1, false, "-"}};
    uint32_t handle = 0;
    for (int n : {1, 8, 32}) {
        if (g_only_n && n != g_only_n) continue;
        std::vector<objectd_tirpc::client *> ours, theirs;
        for (int i = 0; i < n; ++i) {
            ours.push_back(objectd_client(s.objectd_port, k, &handle));
            objectd_tirpc::client *c = objectd_tirpc::tcp_client(s.peer_port);
            if (!c) fail("a connection to the libtirpc server");
            theirs.push_back(c);
        }
        for (const workload &w : workloads) {
            auto call_of = [&](uint32_t h) -> call_fn {
                if (w.null) return [](objectd_tirpc::client *c, uint32_t) { return objectd_tirpc::null_call(c); };
                return [&, h](objectd_tirpc::client *c, uint32_t pick) {
                    uint32_t elem = 0;
                    return objectd_tirpc::get_elem_call(c, h, w.mode, branches[pick % branches.size()], &elem) &&
                           elem != 0;
                };
            };
            const call_fn ours_call = call_of(handle), theirs_call = call_of(0);
            side a, b, warm;
            round_on(ours, ours_call, &warm);
            round_on(theirs, theirs_call, &warm);
            for (int r = 0; r < g_rounds; ++r) {
                // Each round the other server goes first: what one round
                // leaves behind (the lock manager's work, the caches) falls
                // on both alike.
                auto first = std::tuple(&ours, &ours_call, &a, s.objectd.pid());
                auto second = std::tuple(&theirs, &theirs_call, &b, pid_t(s.peer));
                if (r % 2) std::swap(first, second);
                for (auto [clients, call, sd, pid] : {first, second}) {
                    const double c0 = cpu_of(pid);
                    round_on(*clients, *call, sd);
                    sd->cpu_s += cpu_of(pid) - c0;
                    sd->calls += long(std::max(1, g_calls / n)) * n;
                }
            }
            constexpr int kCount = 2000;
            auto count_pass = [&](objectd_tirpc::client *c, const call_fn &f) {
                for (int i = 0; i < kCount; ++i)
                    if (!f(c, uint32_t(i) * 2654435761u)) fail("a counted call");
            };
            std::vector<std::pair<std::string, long>> names_o, names_t;
            // Every call makes a system call at least: a smaller count is
            // a counter that attached late (a loaded machine); counted again.
            auto counted = [&](pid_t pid, objectd_tirpc::client *c, const call_fn &f, auto *names) {
                long n = -1;
                for (int tries = 0; tries < 3 && n < kCount; ++tries) {
                    names->clear();
                    n = syscalls_during(pid, [&] { count_pass(c, f); }, names);
                    if (n < 0) break;
                }
                return n;
            };
            const long so = counted(s.objectd.pid(), ours[0], ours_call, &names_o);
            const long st = counted(s.peer, theirs[0], theirs_call, &names_t);
            const double ma = median(a.rates), mb = median(b.rates);
            std::printf("%-3d %-12s %9.0f %-15s %9.0f %-15s %6.2f %6s %8.0f %8.0f %8.0f %8.0f %8s %8s %6.1f %6.1f\n", n,
                        w.name, ma, ("[" + range(a.rates) + "]").c_str(), mb, ("[" + range(b.rates) + "]").c_str(),
                        ma / mb, w.target, pct(a.us, 0.5), pct(b.us, 0.5), pct(a.us, 0.99), pct(b.us, 0.99),
                        per_call(so, kCount).c_str(), per_call(st, kCount).c_str(), 1e6 * a.cpu_s / double(a.calls),
                        1e6 * b.cpu_s / double(b.calls));
            for (const auto *names : {&names_o, &names_t}) {
                if (names->empty()) continue;
                std::printf("      %s:", names == &names_o ? "objectd" : "libtirpc");
                for (const auto &[name, count] : *names)
                    std::printf(" %s %s", name.c_str(), per_call(count, kCount).c_str());
                std::printf("\n");
            }
            std::fflush(stdout);
        }
        for (objectd_tirpc::client *c : ours) objectd_tirpc::destroy(c);
        for (objectd_tirpc::client *c : theirs) objectd_tirpc::destroy(c);
    }
    kill(s.peer, SIGKILL);  // the runtime keeps SIGTERM blocked in the child
    waitpid(s.peer, nullptr, 0);
    s.objectd.stop();
    return 0;
}
