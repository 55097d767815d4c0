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
//
// As run by hand (bench/README.md gives the builds and the pinning):
//
// N libtirpc clients at once (N = 1, 8, 32, a thread and a connection
// each) call procedure 0 and procedure 2 (`vob_branch_get_elem` of a random
// branch, operation-group modes 0 and 1) on objectd and on a libtirpc
// server whose procedure 2 makes the same exported call on the same VOB,
// each call in a transaction of its own.  The VOB of 100,000 branches is
// made once and kept (`build/release/var/objectd_bench_vob`, with the
// registry entries beside it).  Both servers, the lock manager and the
// clients share the processors of the run; the two servers alternate
// within each round, each going first in every other round.  Each row prints both servers' calls a second
// (median [range]), the ratio of the medians, p50 and p99 of the round
// trips (microseconds), each server's system calls a call (perf stat of
// raw_syscalls:sys_enter in a pass of its own) and each server's CPU time
// a call over the rounds (microseconds, /proc).  `--syscalls` counts with
// `strace -c -f` instead and prints the calls by name under each row
// (strace slows each call, so time-bounded work such as the CPU clock's
// reads shows more often than in the perf count); `--clients` runs one N.
// Targets at every N: procedure 0 >= 1.00, procedure 2 in mode 0 >= 0.90.
// Without `-d` objectd keeps its log file (daemon mode: stray output goes
// through the log drain's pipe); `-d` has none, as `recordd_bench` runs
// recordd.
//
// System calls a call (perf), objectd / libtirpc:
//
// | | procedure 0 | 2, mode 0 | 2, mode 1 |
// | --- | --- | --- | --- |
// | before, `-d` | 4.00 / 4.00 | 12.84 / 10.84 | 8.84 to 8.85 |
// | before, log file | 4.00 / 4.00 | 18.89 to 19.37 / 10.84 | 13.41 to 13.67 |
// | after, `-d` | 3.00 / 4.00 | 9.93 to 10.00 / 10.84 | 5.88 to 5.90 |
// | after, log file | 3.00 / 4.00 | 10.92 to 11.11 / 10.84 | 6.87 to 6.90 |
//
// By name before (strace -c -f, log file, procedure 2 mode 0): objectd
// poll 1, recvfrom 4 (the record mark and the body apart, the lock
// manager's 2 answers), sendto 3 (the reply, 2 lock-manager requests),
// pread64 2.84, times 2 (the call statistics' CPU ticks), write 1 and read 1
// (the log drain's mark and its reader), gettid 1 (the drain's lock test),
// futex 0.08 and more under perf (the drain's wait and wake); libtirpc
// poll 2, read 1, write 1, sendto 2, recvfrom 2, pread64 2.84.  Procedure
// 0: objectd poll 1, recvfrom 2, sendto 1; libtirpc poll 2, read 1,
// write 1.  What took them out:
//
// - Non-blocking connections read as much as the buffer has room for: the
//   record mark, the body and whatever follows come in one `recv`; bytes
//   past a record stay in the stream for the next record, and a whole
//   record among them is served before the loop polls again (-1 a call).
// - The log drain sends its mark and waits for the reader only when the
//   pipe holds bytes or the reader holds an unfinished line: one `ioctl`
//   (FIONREAD) a reply instead of the mark's write, the wait and the
//   reader's read and wake; the drain's lock test uses the thread's kept
//   id (no `gettid`).
// - The call statistics keep per-procedure CPU ticks (process CPU time,
//   user plus system, in clock ticks) but ask the kernel
//   (CLOCK_PROCESS_CPUTIME_ID) only when the monotonic time since its last
//   answer (the vDSO's clock) could have carried the CPU time past a tick,
//   the bound being the processors of the server's affinity mask times the
//   elapsed time: the same tick counts, about 0.1 reads a call at two
//   processors instead of two `times`.
//
// After (perf): objectd `-d` 3 for the call (poll, recvfrom, sendto), 4
// lock-manager calls, 2.84 pread64 and the CPU clock's reads; with the log
// file 1 ioctl more.
//
// Figures before (Release, `taskset -c 12,13`, a machine shared with other
// builds; calls a second, objectd / libtirpc, ratio):
//
// | run | N | 0 null | 2 mode 0 | 2 mode 1 (objectd) |
// | --- | --- | --- | --- | --- |
// | log file, 1 | 1 | 5,265 / 6,294, 0.84 | 4,845 / 6,269, 0.77 | 6,141 |
// | log file, 1 | 8 | 63,116 / 62,753, 1.01 | 5,416 / 9,280, 0.58 | 14,463 |
// | log file, 1 | 32 | 45,155 / 43,294, 1.04 | 1,586 / 2,019, 0.79 | 20,569 |
// | log file, 2 | 1 | 44,857 / 44,400, 1.01 | 9,377 / 10,470, 0.90 | 13,859 |
// | log file, 2 | 8 | 43,795 / 41,033, 1.07 | 9,105 / 10,533, 0.86 | 18,579 |
// | log file, 2 | 32 | 46,184 / 59,578, 0.78 | 11,669 / 13,381, 0.87 | 23,878 |
// | -d, 1 | 1 | 11,538 / 11,734, 0.98 | 6,704 / 7,940, 0.84 | 14,903 |
// | -d, 1 | 8 | 28,478 / 28,894, 0.99 | 8,755 / 10,196, 0.86 | 28,090 |
// | -d, 1 | 32 | 57,328 / 46,751, 1.23 | 4,579 / 4,885, 0.94 | 20,453 |
// | -d, 2 | 1 | 38,134 / 37,486, 1.02 | 9,568 / 10,167, 0.94 | 26,095 |
// | -d, 2 | 8 | 37,144 / 37,800, 0.98 | 9,901 / 11,865, 0.83 | 27,004 |
// | -d, 2 | 32 | 53,460 / 54,655, 0.98 | 8,213 / 8,139, 1.01 | 29,259 |
//
// Figures after (Release, `taskset -c 12,13`, both servers, the lock
// manager and the clients on those two processors of 15, while other
// helpers' builds loaded the machine: the load averages at the start and
// end of each run are given; calls a second, objectd median [range] /
// libtirpc median [range], ratio of the medians; mode 1 is objectd's alone
// with its ratio to libtirpc's procedure 2; the servers' CPU time a call
// over the rounds, objectd / libtirpc):
//
// | run | N | 0 null | 2 mode 0 | 2 mode 1 | CPU us a call (0; 2 mode 0) |
// | --- | --- | --- | --- | --- | --- |
// | 1: log file, 7 rounds, load 2.17-1.61 | 1 | 15,688 [14,739-18,442] / 15,352 [12,068-18,592], 1.02 | 6,605 [4,833-7,855] / 7,673 [7,124-8,084], 0.86 | 13,990 [11,591-14,682], 1.71 | 25.8 / 27.4; 76.8 / 68.1 |
// |  | 8 | 63,774 [57,513-72,892] / 61,340 [50,825-64,972], 1.04 | 9,011 [3,587-10,985] / 9,282 [3,316-10,096], 0.97 | 44,295 [38,696-55,897], 4.75 | 10.9 / 12.0; 70.4 / 76.3 |
// |  | 32 | 88,494 [84,518-105,969] / 82,982 [72,301-87,486], 1.07 | 9,199 [8,006-10,609] / 9,482 [8,348-10,324], 0.97 | 49,197 [37,543-53,230], 5.00 | 9.2 / 10.8; 60.3 / 59.4 |
// | 2: log file, 7 rounds, load 1.61-45.44 | 1 | 12,384 [10,864-17,734] / 13,798 [11,847-15,315], 0.90 | 7,854 [7,556-8,667] / 7,958 [7,303-8,899], 0.99 | 12,435 [11,963-13,970], 1.47 | 31.9 / 29.8; 65.6 / 63.8 |
// |  | 8 | 74,177 [66,082-80,156] / 68,348 [63,572-79,074], 1.09 | 11,289 [10,778-14,069] / 12,132 [9,987-14,819], 0.93 | 32,621 [28,747-46,179], 7.85 | 10.1 / 10.7; 48.3 / 46.4 |
// |  | 32 | 58,647 [44,140-81,491] / 51,930 [38,786-55,400], 1.13 | 11,465 [10,973-11,988] / 11,342 [10,627-11,817], 1.01 | 29,964 [28,382-35,561], 2.59 | 11.9 / 14.1; 44.6 / 44.0 |
// | 3: log file, 9 rounds, load 11.77-7.95 | 1 | 47,633 [41,140-54,546] / 48,146 [42,434-50,082], 0.99 | 9,648 [5,343-12,050] / 11,309 [4,094-12,874], 0.85 | 31,102 [14,540-39,918], 2.57 | 10.7 / 10.7; 57.2 / 55.4 |
// |  | 8 | 50,812 [37,989-61,029] / 47,549 [40,990-57,804], 1.07 | 9,401 [7,916-11,233] / 9,514 [9,084-11,942], 0.99 | 38,956 [34,599-48,325], 4.48 | 13.2 / 14.9; 60.6 / 56.3 |
// |  | 32 | 61,828 [56,450-76,351] / 62,528 [48,268-78,204], 0.99 | 7,963 [7,743-9,073] / 8,569 [8,054-9,321], 0.93 | 44,374 [37,894-54,563], 4.42 | 12.5 / 13.8; 68.3 / 63.9 |
// | 4: log file, 9 rounds, load 7.95-4.62 | 1 | 21,629 [18,450-23,850] / 21,312 [19,435-26,135], 1.01 | 7,563 [6,710-8,308] / 8,127 [6,974-9,612], 0.93 | 14,159 [9,332-16,544], 1.75 | 19.2 / 18.7; 70.3 / 63.4 |
// |  | 8 | 76,268 [64,430-91,590] / 71,877 [56,917-92,063], 1.06 | 8,832 [7,703-15,728] / 9,773 [8,410-14,483], 0.90 | 38,792 [33,002-51,673], 4.73 | 9.2 / 10.3; 56.3 / 54.1 |
// |  | 32 | 72,078 [44,897-82,142] / 69,024 [51,986-81,872], 1.04 | 6,279 [2,142-7,297] / 6,355 [3,113-8,672], 0.99 | 47,869 [37,368-51,773], 4.74 | 11.0 / 12.3; 101.9 / 90.8 |
// | 5: -d, 7 rounds, load 45.44-40.88 | 1 | 39,339 [38,311-41,920] / 39,879 [39,164-43,096], 0.99 | 4,344 [3,038-8,761] / 4,130 [2,266-11,762], 1.05 | 10,982 [6,905-13,966], 1.52 | 12.4 / 12.4; 103.2 / 112.1 |
// |  | 8 | 61,503 [54,292-73,773] / 57,552 [47,725-62,834], 1.07 | 9,455 [2,044-11,514] / 8,777 [4,336-10,557], 1.08 | 41,074 [37,449-49,432], 4.99 | 11.4 / 12.9; 77.8 / 67.6 |
// |  | 32 | 50,444 [40,944-62,965] / 44,022 [39,063-71,689], 1.15 | 3,749 [1,739-11,040] / 3,352 [1,659-9,974], 1.12 | 29,631 [28,505-32,035], 2.73 | 13.4 / 14.4; 118.0 / 122.0 |
// | 6: -d, 7 rounds, load 40.88-4.62 | 1 | 41,215 [40,228-42,950] / 40,655 [39,374-42,439], 1.01 | 11,602 [10,629-12,448] / 11,927 [11,449-12,476], 0.97 | 30,914 [4,218-31,844], 2.69 | 12.0 / 12.0; 42.9 / 41.0 |
// |  | 8 | 52,613 [43,855-61,574] / 52,961 [38,753-59,257], 0.99 | 9,150 [6,413-10,114] / 8,910 [6,858-10,558], 1.03 | 55,117 [42,992-60,326], 5.01 | 12.9 / 13.9; 60.6 / 61.4 |
// |  | 32 | 89,652 [77,562-105,838] / 94,862 [60,444-99,117], 0.95 | 11,287 [10,489-12,168] / 11,369 [10,225-12,776], 0.99 | 55,477 [41,876-58,380], 5.15 | 9.0 / 10.1; 48.2 / 50.9 |
//
// Since then the two servers take turns going first in each round (what a
// round leaves behind, such as the lock manager's work, falls on both alike).
// Figures with the turns (same set-up; the hypervisor took a large part of
// processors 12 and 13 in steal time during these runs, so the absolute rates
// swing between runs):
//
// | run | N | 0 null | 2 mode 0 | 2 mode 1 | CPU us a call (0; 2 mode 0) |
// | --- | --- | --- | --- | --- | --- |
// | 7: log file, 7 rounds, load 1.47-4.55 | 1 | 13,014 [11,526-15,008] / 12,588 [10,725-13,351], 1.03 | 6,313 [3,518-6,760] / 6,633 [4,394-7,156], 0.95 | 7,754 [6,543-9,626], 1.58 | 32.4 / 33.4; 95.6 / 82.9 |
// |  | 8 | 56,443 [46,172-65,690] / 51,292 [44,413-61,518], 1.10 | 9,399 [5,422-10,634] / 10,003 [8,248-10,634], 0.94 | 40,850 [35,768-45,959], 4.65 | 12.2 / 13.3; 65.9 / 57.0 |
// |  | 32 | 67,433 [52,871-79,326] / 58,025 [55,667-84,101], 1.16 | 7,925 [5,783-8,554] / 8,412 [7,779-9,096], 0.94 | 40,133 [34,386-43,177], 4.56 | 13.0 / 13.6; 71.8 / 65.7 |
// | 8: -d, 7 rounds, load 4.55 (stopped after N = 8, procedure 0) | 1 | 13,466 [13,156-15,778] / 14,019 [12,201-16,106], 0.96 | 7,839 [7,253-8,637] / 8,191 [7,052-8,789], 0.96 | 4,000 [2,672-12,417], 0.58 | 29.9 / 28.9; 65.9 / 62.1 |
// |  | 8 | 26,511 [20,856-32,823] / 26,387 [24,341-34,287], 1.00 | | | 13.6 / 13.4 |
// | 9: log file, 9 rounds, N = 1 only, load 2.56 | 1 | 48,515 [18,847-50,738] / 46,646 [19,487-52,326], 1.04 | 14,861 [11,347-15,776] / 14,410 [9,223-15,840], 1.03 | 31,046 [10,547-38,138], 2.57 | 11.6 / 11.8; 34.6 / 36.3 |
// | 10: log file, 9 rounds, N = 1 only, load 3.62 | 1 | 13,466 [11,044-15,304] / 12,875 [11,917-14,174], 1.05 | 6,173 [3,660-7,684] / 6,831 [4,727-7,726], 0.90 | 11,249 [9,408-12,263], 1.64 | 30.5 / 29.9; 85.1 / 77.9 |
//
// With the log file, objectd's CPU time a call in procedure 2, mode 0 runs
// from 5% below libtirpc's to 16% above it in these runs (1 ioctl a call
// more than `-d`), 6% above it in the one `-d` row; procedure 0 is at or
// above 1.00 in 6 of 7 rows, procedure 2 in mode 0 at or above 0.90 in all
// 6 rows.
//
// Procedure 0 is at parity: with one system call less, objectd's CPU time
// a call runs from 7% above libtirpc's to 16% below it (at or below it in
// 16 of 18 rows), and its medians are 0.90 to 1.15 of libtirpc's, below
// 1.00 in 6 of 18 rows, each time with overlapping ranges.  Procedure 2 in
// mode 0 is 0.85 to 1.12, below 0.90 in 2 of 18 rows (N = 1 with the log
// file, runs 1 and 3); there objectd's CPU time a call is 3% to 13% above
// libtirpc's at 10.93 system calls a call against 10.84, and four
// back-to-back runs of N = 1 (log file, `-d`, log file, `-d`; 7 rounds of
// 10,000 calls) printed 0.92, 1.00, 0.97 and 0.94.  The rest of a call is
// the kernel's (about 85% of either server's samples in `perf record`: the
// lock manager's round trips, the loopback TCP sends and the wake-ups they
// make) and the same exported call on both sides.  Mode 1 is 1.47 to 7.85
// times libtirpc's procedure 2.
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
#include "lib/db/api/db1.h"
#include "lib/db/api/db1_util.h"
#include "lib/db/api/db2_obj.h"
#include "lib/db/api/db_open.h"
#include "lib/db/api/db_trans.h"
#include "lib/hubd/client/tests/support/hubd_env.h"
#include "lib/ks/ntregy.h"
#include "lib/ks/tests/support/storage_env.h"
#include "lib/ks/xdr.h"
#include "lib/tbs/tbs_xdr.h"
#include "lib/vob/handle/map_modes.h"
#include "lib/vob/api/vob_calls.h"
#include "lib/vob/api/vob_ob.h"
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
