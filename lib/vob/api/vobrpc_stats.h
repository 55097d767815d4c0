// objectd's call statistics: per procedure (0 to 86) the label, the calls,
// the wall-clock and CPU time and (never measured) the queue time; the
// longest call; prints of what changed since the last print (every 60 s
// with -d, and on SIGINT at the next turn of the loop unless one is
// pending); and the statistics service's three callbacks.  Times come from
// the event loop's clock.  CPU ticks are the process's CPU time (user plus
// system) in clock ticks; the kernel is asked (a system call) only when the
// monotonic time since its last answer could have carried that time past a
// tick: the process's threads run on at most the processors of the
// server's affinity mask (taken at start and at each print), so its CPU
// time grows by at most that many times the elapsed time (up to the
// kernel's late accounting of other threads running at the moment of a
// read, and of a mask widened since it was taken: at worst a tick is
// counted at a later reading).  Tests replace the ticks.  Everything runs in the event loop's
// thread.
#pragma once

#include <sys/types.h>

#include <cstdint>

#include "platform/svrstats.h"
#include "lib/db/core/db__stats.h"

inline constexpr int VOBRPC_NPROCS = 87;

// The program name printed in the lines; debug: the timer prints again 60 s
// later.
void vobrpc_stats_setup(const char *name, bool debug);
void vobrpc_stats_call_start();
void vobrpc_stats_call_end(uint32_t proc, const char *label);
void vobrpc_stats_print();
void vobrpc_stats_timer(void *arg);
void vobrpc_stats_on_sigint(int sig);

// The callbacks handed to the statistics service for every transport.
extern const svrstats_callbacks_t vobrpc_stats_callbacks;
int32_t vobrpc_stats_rpc(stg_area_t *area, int32_t *count, void **out);
int32_t vobrpc_stats_db(stg_area_t *area, int32_t *count, void **out);
int32_t vobrpc_stats_clients(stg_area_t *area, int32_t *count, void **out);

// vobrpc_stats_db's record: every open database's figures added together.
struct vobrpc_db_stats_rec_t {
    const char *vob_pname;
    const char *client;
    uint32_t ticks;
    num_stats_d_t call_wall;
    num_stats_i_t call_cpu;
    num_stats_d_t locks[2 * DB_STATS_LOCK_SLOTS];
};
// vobrpc_stats_clients' record.
struct vobrpc_client_rec_t {
    unsigned char uuid[16];
    const char *name;
    unsigned char local_addr[28];
    unsigned char peer_addr[28];
    uint32_t one;
};

// Process CPU ticks read through the bound above: the same values as a
// kernel read at every call, with fewer reads.
struct vobrpc_cpu_ticks {
    int64_t (*cpu_ns)();   // the process's CPU time
    int64_t (*mono_ns)();  // a monotonic clock (the vDSO answers it)
    int64_t tick_ns;       // 1 s / clock ticks per second
    int64_t cpus;          // processors the threads may run on, at most
    int64_t cpu = -1, at = 0;  // the last kernel answer and when it was asked
    uint64_t reads = 0;
    clock_t ticks();
};

// For tests: the CPU tick source (null: the process's) and the database fetch
// (null: db__stats_get_all_stats).
void vobrpc_stats_set_ticks_for_tests(clock_t (*ticks)());
void vobrpc_stats_set_fetch_for_tests(int32_t (*fetch)(stg_area_t *, int32_t *, db_stats_t **));
