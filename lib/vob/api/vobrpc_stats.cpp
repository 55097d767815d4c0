// objectd's call statistics.
#include "lib/vob/api/vobrpc_stats.h"

#include <sched.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "include/tbs_status.h"
#include "lib/ks/imsg.h"
#include "lib/ks/rt.h"
#include "lib/ks/stg.h"
#include "lib/ks/svc.h"
#include "lib/hubd/client/svr_frame.h"
#include "lib/tbs/tbs_stats.h"
#include "lib/vob/api/vobrpc_c_server.h"

namespace {

// Adds up calls and times per procedure, and turns them into a printed report and into records for
// the statistics service. vobrpc_stats_call_start leaves its start values in globals and
// vobrpc_stats_call_end adds the difference to a row, so the two run in pairs and calls cannot
// nest. The report compares rows with a snapshot and shows the interval since the last report,
// while vobrpc_stats_rpc sums the running totals. CPU time comes from a cached clock that skips
// readings which could not change the tick count.
struct row {
    const char *label = nullptr;
    int32_t calls = 0;
    int32_t sec = 0, usec = 0;
    int32_t qsec = 0, qusec = 0;
    int32_t cpu = 0;
};

row g_rows[VOBRPC_NPROCS];
row g_snap[VOBRPC_NPROCS];
std::string g_name = "objectd";
bool g_debug = false;
timeval g_start{};
clock_t g_start_ticks = 0;
// The longest call since the last vobrpc_stats_rpc, which sets it back to zero.
int32_t g_long_sec = 0, g_long_usec = 0;
bool g_printed = false;
timeval g_last{};
clock_t g_last_ticks = 0;
void *g_last_break = nullptr;
// Non-null while a report is scheduled; the signal handler tests it so as not to schedule a second
// one.
rt_event *g_pending = nullptr;
rt_event g_sigint_event;
clock_t (*g_ticks_fn)() = nullptr;
int32_t (*g_fetch)(stg_area_t *, int32_t *, db_stats_t **) = nullptr;

int64_t clock_ns(clockid_t id) {
    timespec t{};
    clock_gettime(id, &t);
    return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
}
int64_t process_cpu_ns() { return clock_ns(CLOCK_PROCESS_CPUTIME_ID); }
int64_t monotonic_ns() { return clock_ns(CLOCK_MONOTONIC); }

// The processors this thread may run on (the server's threads start from
// its mask), else every configured one.
int64_t allowed_cpus() {
    const int64_t all = std::max(1L, sysconf(_SC_NPROCESSORS_CONF));
    cpu_set_t set;
    CPU_ZERO(&set);
    // The call can fail, for instance when the kernel's mask is larger than cpu_set_t; the
    // configured count is then the upper limit.
    if (sched_getaffinity(0, sizeof set, &set) != 0) return all;
    return std::clamp<int64_t>(CPU_COUNT(&set), 1, all);
}

vobrpc_cpu_ticks &process_ticks() {
    // At 100 clock ticks per second one tick is 10,000,000 ns. The object is built on first use,
    // and its processor count is refreshed at each report.
    static vobrpc_cpu_ticks t{process_cpu_ns, monotonic_ns, 1000000000 / std::max(1L, sysconf(_SC_CLK_TCK)),
                              allowed_cpus()};
    return t;
}

clock_t ticks() {
    if (g_ticks_fn) return g_ticks_fn();
    return process_ticks().ticks();
}

// Adds a time with its carry, for values that are not negative: 1 s 700000 us plus 2 s 600000 us
// first gives 1300000 us, then 4 s 300000 us. The carry must reach the seconds before the
// microseconds are reduced.
void add_time(int32_t *sec, int32_t *usec, int32_t s, int32_t us) {
    *usec += us;
    *sec += s + *usec / 1000000;
    *usec %= 1000000;
}

double secs(int32_t s, int32_t us) { return s + us * 0.000001; }

}  // namespace

// Returns the process's CPU time in ticks, reading the CPU clock only if the tick may have
// changed. The bound assumes that all allowed processors were busy since the last reading. With 10
// ms ticks, 4 processors and 23 ms read, 1 ms later the bound is about 27 ms, still tick 2, so
// nothing is read; after 2 ms it is about 31 ms and the clock is read.
clock_t vobrpc_cpu_ticks::ticks() {
    const int64_t now = mono_ns();
    // A negative value means there is no earlier reading to build on.
    if (cpu >= 0) {
        // The most the CPU time can have reached meanwhile, with room for
        // the monotonic clock's slewing.
        const int64_t spent = std::max<int64_t>(now - at, 0);
        const int64_t most = cpu + spent * cpus + spent / 1024 + 1000;
        if (most / tick_ns == cpu / tick_ns) return static_cast<clock_t>(cpu / tick_ns);
    }
    // This time was taken before the CPU clock is read, so later spans come out slightly long and
    // the bound remains an upper one.
    at = now;
    cpu = cpu_ns();
    ++reads;
    return static_cast<clock_t>(cpu / tick_ns);
}

void vobrpc_stats_setup(const char *name, bool debug) {
    g_name = name ? name : "objectd";
    g_debug = debug;
}

void vobrpc_stats_call_start() {
    rt_gettime(&g_start);
    g_start_ticks = ticks();
}

void vobrpc_stats_call_end(uint32_t proc, const char *label) {
    // Ticks are read before the wall clock here and after it at the start, so the CPU span lies
    // inside the wall span.
    clock_t now_ticks = ticks();
    timeval now;
    rt_gettime(&now);
    int32_t s = static_cast<int32_t>(now.tv_sec - g_start.tv_sec);
    int32_t us = static_cast<int32_t>(now.tv_usec - g_start.tv_usec);
    // Borrows a second: from 5.9 s to 7.1 s the differences are 2 s and -800000 us, which become 1
    // s and 200000 us.
    if (us < 0) us += 1000000, --s;
    // Comes before the range check, so a procedure number without a row still counts for the
    // longest call.
    if (s > g_long_sec || (s == g_long_sec && us > g_long_usec)) g_long_sec = s, g_long_usec = us;
    if (proc >= VOBRPC_NPROCS) return;
    row &r = g_rows[proc];
    if (!r.label) r.label = label;
    add_time(&r.sec, &r.usec, s, us);
    ++r.calls;
    r.cpu += static_cast<int32_t>(now_ticks - g_start_ticks);
}

void vobrpc_stats_print() {
    process_ticks().cpus = allowed_cpus();  // follows a changed affinity
    timeval now;
    rt_gettime(&now);
    clock_t now_ticks = ticks();
    // The first report has no earlier one to compare with; it only sets the starting point and
    // prints the lines further down.
    if (g_printed) {
        double interval = (now.tv_sec - g_last.tv_sec) + (now.tv_usec - g_last.tv_usec) * 0.000001;
        // Avoids dividing by zero and leaves the earlier starting point in place for the next
        // report.
        if (interval == 0) return;
        const double t = static_cast<double>(sysconf(_SC_CLK_TCK));
        const double proc_cpu = (now_ticks - g_last_ticks) / t;
        std::printf("%-40scalls--q/call-cpu/call-rt/call--%%rt\n", g_name.c_str());
        int total_calls = 0;
        double tq = 0, tcpu = 0, trt = 0;
        for (int i = 0; i < VOBRPC_NPROCS; ++i) {
            row &r = g_rows[i], &p = g_snap[i];
            // Skipping rows without new calls also keeps the divisor below from being zero.
            if (r.calls == p.calls) continue;
            int calls = r.calls - p.calls;
            double rt = secs(r.sec, r.usec) - secs(p.sec, p.usec);
            double q = secs(r.qsec, r.qusec) - secs(p.qsec, p.qusec);
            double cpu = (r.cpu - p.cpu) / t;
            std::printf("%-40s %4d %7.3f %7.3f %7.3f %3.0f%%\n", r.label ? r.label : "", calls,
                        q / calls, cpu / calls, rt / calls, 100 * rt / interval);
            p = r;
            total_calls += calls, tq += q, tcpu += cpu, trt += rt;
        }
        // The last figure is the process's CPU time that no measured call accounts for, such as
        // decoding requests and sending replies.
        std::printf("Totals for %25.1fsecs %4d %7.3f %7.3f %7.3f %3.0f%%, load %3.0f%%, miss-cpu %7.3f \n",
                    interval, total_calls, tq, tcpu, trt, 100 * trt / interval,
                    100 * proc_cpu / interval, proc_cpu - tcpu);
    }
    g_printed = true;
    g_last = now;
    g_last_ticks = now_ticks;
    void *brk = sbrk(0);
    if (brk != g_last_break) {
        std::printf("%s\tsbrk = %p\n", g_name.c_str(), brk);
        g_last_break = brk;
    }
    const long load = svr_frame_load();
    // The load is scaled by 100000: 123456 is printed as 1.23.
    std::printf("%s: %d clients, busy %3ld.%02ld\n", g_name.c_str(), svr_frame_num_clients(),
                load / 100000, (load / 1000) % 100);
    std::printf("(cur_busy %ld)\n", load);
    std::fflush(stdout);
}

void vobrpc_stats_timer(void *) {
    // The event has fired, so it no longer counts as pending; with the debug flag on, the next
    // report is scheduled 60 s later.
    g_pending = nullptr;
    vobrpc_stats_print();
    if (g_debug) g_pending = rt_sched(vobrpc_stats_timer, nullptr, 60, 0);
}

void vobrpc_stats_on_sigint(int) {
    if (g_pending) return;
    // The event uses one static buffer, which the test above keeps from being scheduled again
    // while it is still waiting.
    g_pending = rt_sched_int(vobrpc_stats_timer, nullptr, 0, 0, &g_sigint_event,
                             sizeof g_sigint_event);
}

const svrstats_callbacks_t vobrpc_stats_callbacks = {
    3, vobrpc_stats_rpc, vobrpc_stats_db, vobrpc_stats_clients, svr_frame_mark_transport,
    nullptr, nullptr,
};

int32_t vobrpc_stats_rpc(stg_area_t *area, int32_t *count, void **out) {
    int32_t calls = 0, sec = 0, usec = 0, qsec = 0, qusec = 0, cpu = 0;
    for (const row &r : g_rows) {
        if (r.calls == 0) continue;
        calls += r.calls;
        add_time(&sec, &usec, r.sec, r.usec);
        add_time(&qsec, &qusec, r.qsec, r.qusec);
        cpu += r.cpu;
    }
    // Tags and values alternate, and the count returned is in words, not pairs: 14 pairs make 28.
    // A new pair means changing both the array size and the count.
    const uint32_t w[28] = {
        0, VOBRPC_PROGRAM,
        0x80000000u, uint32_t(qusec), 0x80000001u, uint32_t(qsec),
        0x80000004u, 0, 0x80000005u, 0,
        2, uint32_t(calls), 41, uint32_t(svr_frame_num_clients()),
        0x80000003u, uint32_t(svr_frame_load()), 5, uint32_t(cpu),
        6, uint32_t(sysconf(_SC_CLK_TCK)), 3, uint32_t(usec), 4, uint32_t(sec),
        39, uint32_t(g_long_usec), 40, uint32_t(g_long_sec),
    };
    auto *p = static_cast<uint32_t *>(stg_alloc(area, sizeof w));
    std::memcpy(p, w, sizeof w);
    *count = 28;
    *out = p;
    g_long_sec = g_long_usec = 0;
    return 0;
}

int32_t vobrpc_stats_db(stg_area_t *area, int32_t *count, void **out) {
    *count = 0;
    *out = nullptr;
    int32_t n = 0;
    db_stats_t *all = nullptr;
    if ((g_fetch ? g_fetch : db__stats_get_all_stats)(STG_AREA_HEAP, &n, &all) != 0) {
        // A failed fetch is reported but still returns 0 with no record, so the requester gets an
        // empty answer instead of an error.
        imsg_print(IMSG_TYPE_ERROR, _vobrpc_vob_msg_table_adr(), VOBRPC_MSG_NO_DB_STATS);
        return 0;
    }
    if (n <= 0) return 0;
    auto *r = static_cast<vobrpc_db_stats_rec_t *>(stg_alloc(area, sizeof(vobrpc_db_stats_rec_t)));
    std::memset(r, 0, sizeof *r);
    // The strings are copied into the caller's area because the fetched array is freed before the
    // return.
    r->vob_pname = stg_area_strdup(area, all[0].vob_pname);
    r->client = stg_area_strdup(area, all[0].stats_client);
    r->ticks = static_cast<uint32_t>(sysconf(_SC_CLK_TCK));
    for (int32_t i = 0; i < n; ++i) {
        // One VOB per server: another VOB's figures are not added.
        if (std::strcmp(all[i].vob_pname, all[0].vob_pname) != 0) continue;
        num_stats_combine_d(&r->call_wall, &all[i].call_wall);
        num_stats_combine_i(&r->call_cpu, &all[i].call_cpu);
        for (int k = 0; k < 2 * DB_STATS_LOCK_SLOTS; ++k)
            num_stats_combine_d(&r->locks[k], &all[i].lock_stats[k]);
    }
    stg_free(all);
    *count = 1;
    *out = r;
    return 0;
}

int32_t vobrpc_stats_clients(stg_area_t *area, int32_t *count, void **out) {
    const int n = svr_frame_num_clients();
    *count = 0;
    *out = nullptr;
    if (n <= 0) return 0;
    std::vector<ks_xprt_t *> xs(n);
    const int got = svr_frame_transports(SVR_CONN_CLIENT, xs.data(), n);
    auto *recs = static_cast<vobrpc_client_rec_t *>(stg_alloc(area, sizeof(vobrpc_client_rec_t) * n));
    std::memset(recs, 0, sizeof(vobrpc_client_rec_t) * n);
    int k = 0;
    for (int i = 0; i < got; ++i) {
        sockaddr_storage self{}, peer{};
        socklen_t a = sizeof self, b = sizeof peer;
        const int fd = xs[i]->xp_fd;
        if (getsockname(fd, reinterpret_cast<sockaddr *>(&self), &a) != 0 ||
            getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &b) != 0) {
            imsg_print(IMSG_TYPE_ERROR, _tbs_cmsg_tbs_msg_table_adr(), 46,
                       "getpeername/getsockname", std::strerror(errno));
            // k moves on only for a complete record, so a skipped connection leaves no gap and the
            // count may be smaller than the number of clients.
            continue;
        }
        vobrpc_client_rec_t &r = recs[k++];
        r.name = "";
        // The copy stops at 28 bytes; a 16-byte IPv4 address leaves the rest zero from the memset.
        std::memcpy(r.local_addr, &self, std::min<size_t>(a, 28));
        std::memcpy(r.peer_addr, &peer, std::min<size_t>(b, 28));
        r.one = 1;
    }
    *count = k;
    *out = recs;
    return 0;
}

// Passing null goes back to the process's own clock.
void vobrpc_stats_set_ticks_for_tests(clock_t (*t)()) { g_ticks_fn = t; }
void vobrpc_stats_set_fetch_for_tests(int32_t (*f)(stg_area_t *, int32_t *, db_stats_t **)) {
    g_fetch = f;
}
