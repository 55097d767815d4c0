/*
 * Lets a long read loop give up its read transaction at intervals. Set-up builds a record, each
 * loop step passes it to utl_restart_trans, and the caller frees it at the end. A step has two
 * gates: a call counter that decides whether to read the clock, then the elapsed time against the
 * quantum; only behind both is the transaction ended and a new one begun. The environment settings
 * and the clock hook are process-wide and shared by all records, while the counters belong to one
 * record.
 */
#include "lib/vob/model/utl_restart.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "include/tbs_status.h"
#include "lib/ks/imsg.h"
#include "lib/ks/ks_env.h"
#include "lib/ks/stg.h"
#include "lib/vob/handle/map_session.h"

namespace {

constexpr const char *kSub = "vob_restart_trans";
constexpr int32_t kDefaultQuantum = 2;
constexpr int32_t kChecksPerSec = 20;

int64_t (*g_clock)() = nullptr;

// The clock counts whole seconds, so steps within the same second see an elapsed time of 0.
int64_t now() { return g_clock ? g_clock() : static_cast<int64_t>(std::time(nullptr)); }

// The process's settings from the environment (divisor 0: not set).
struct env_settings {
    bool read = false;
    // A separate flag is needed because 0 is a valid quantum from the environment.
    bool quantum_set = false;
    int32_t quantum = 0;
    int32_t divisor = 0;
};
env_settings g_env;

bool traced(int level) { return imsg_get_desired_verbosity() >= level && imsg_should_trace(kSub, level); }

template <class... A>
void trace(int level, const char *format, A... args) {
    if (traced(level)) imsg_print_shared(IMSG_TYPE_TRACE, kSub, format, -1, args...);
}

// A set, non-empty variable read as a decimal integer; 0 otherwise.
int32_t env_int(const char *name, bool *set) {
    std::string v;
    *set = ks_getenv_string(name, &v) && !v.empty();
    // Text without leading digits gives 0 but still counts as set: "abc" means quantum 0, whereas
    // as a divisor it is ignored.
    return *set ? std::atoi(v.c_str()) : 0;
}

void read_env() {
    if (g_env.read) return;
    g_env.read = true;
    bool set = false;
    int32_t q = env_int("KORVEL_VOB_TRANS_QUANTUM", &set);
    if (set) {
        g_env.quantum_set = true;
        g_env.quantum = q;
        trace(2, "TRANS QUANTUM OVERRIDDEN (%d sec)!\n", q);
    }
    int32_t d = env_int("KORVEL_VOB_STATIC_DIVISOR", &set);
    // A divisor that is not above 0 would divide by zero: ignored.
    if (set && d > 0) {
        g_env.divisor = d;
        trace(2, "TRANS QUANTUM USING STATIC TIME CHECK DIVISOR (%d)!\n", d);
    }
}

}  // namespace

void utl__set_restart_clock(int64_t (*clock)()) { g_clock = clock; }

// For both settings a caller's value above 0 goes before the environment's; after that the quantum
// falls back to 2 seconds and the divisor to the adaptive mode.
tbs_status_t utl_setup_transaction_restart(int32_t quantum, int32_t divisor,
                                           utl_transaction_restart_t **rec) {
    if (!rec) return TBS_ST_ERROR;
    *rec = nullptr;
    auto *r = static_cast<utl_transaction_restart_t *>(stg_malloc(sizeof(utl_transaction_restart_t)));
    if (!r) return TBS_ST_ERROR;
    std::memset(r, 0, sizeof *r);
    read_env();
    if (quantum > 0) {
        r->quantum = quantum;
        trace(2, "Using caller TRANS QUANTUM (%d sec)!\n", quantum);
    } else {
        // The environment's value whatever it is: 0 hands the transaction
        // back at every clock reading.
        r->quantum = g_env.quantum_set ? g_env.quantum : kDefaultQuantum;
    }
    if (divisor > 0) {
        r->static_flag = 1;
        r->static_divisor = divisor;
        trace(2, "Using caller TRANS QUANTUM STATIC TIME CHECK DIVISOR (%d)!\n", divisor);
    } else if (g_env.divisor > 0) {
        r->static_flag = 1;
        r->static_divisor = g_env.divisor;
    }
    r->checks_per_sec = kChecksPerSec;
    r->max_divisor = r->quantum + 5;
    r->min_divisor = 1;
    // Timing runs from set-up, not from the first step.
    r->last_start = now();
    // The adaptive mode starts by reading the clock at every step, until a reading shows that at
    // least a second has passed.
    r->divisor = r->static_flag ? r->static_divisor : 1;
    *rec = r;
    return 0;
}

tbs_status_t utl_restart_trans(utl_transaction_restart_t *rec, vobinfo_t *vobh, db_handle_t **dbh) {
    if (!rec) return 0;
    // A start time of 0 stands for not started: this step only takes the time and is not counted.
    if (rec->last_start == 0) {
        rec->last_start = now();
        return 0;
    }
    ++rec->calls_since;
    ++rec->calls;
    // The modulo below needs a divisor of at least 1. A negative quantum from the environment can
    // pull the cap under that: -5 gives a cap of 0.
    if (rec->divisor < 1) rec->divisor = 1;
    if (rec->calls_since % rec->divisor != 0) return 0;
    ++rec->reads_since;
    ++rec->clock_reads;
    trace(3, "checking time\n");
    const int64_t t = now();
    // A clock set back gives a negative value, which leaves the divisor alone and stays below any
    // quantum of 0 or more.
    const int32_t elapsed = static_cast<int32_t>(static_cast<uint32_t>(t - rec->last_start));
    if (!rec->static_flag && elapsed > 0) {
        // Steps per second, divided by the wanted readings per second. 100 steps in 1 second give
        // 5; 600 in 2 seconds give 15, which the cap for quantum 2 lowers to 7.
        int32_t d = rec->calls_since / elapsed / rec->checks_per_sec;
        if (d < rec->min_divisor) d = rec->min_divisor;
        if (d > rec->max_divisor) d = rec->max_divisor;
        trace(3, "time check divisor: now = %d, was = %d (%d restart calls, %d sec)\n", d,
              rec->divisor, rec->calls_since, elapsed);
        rec->divisor = d;
    }
    if (elapsed < rec->quantum) return 0;
    db_handle_t *old = *dbh;
    // If the end fails, start time and counters stay as they are, so the next clock reading tries
    // again.
    if (tbs_status_t st = map_db_end_trans(vobh, &old)) return st;
    trace(2, "Restarting trans:  %d sec elapsed, restart call %d.\n", elapsed, rec->calls_since);
    ++rec->restarts;
    // The interval starts anew before the new transaction is asked for, even if that fails. The
    // totals and the current divisor carry over.
    rec->last_start = now();
    rec->calls_since = 0;
    rec->reads_since = 0;
    db_handle_t *fresh = nullptr;
    *dbh = nullptr;
    if (tbs_status_t st = map_db_start_trans(vobh, 1, 1, &fresh)) return st;
    *dbh = fresh;
    return 0;
}

tbs_status_t utl_free_transaction_restart(utl_transaction_restart_t *rec) {
    stg_free(rec);
    return 0;
}
