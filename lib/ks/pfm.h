// Cleanup records and error unwinding, the exit path, raise inhibiting,
// signal delivery, and the fatal-error path (panic, assertions).
//
// A raise is a C++ exception of the one type pfm_raised carrying the status.
// Arming a cleanup record is a scope guard (pfm_guard); the handler is the
// catch of pfm_raised.  The record chain, the magic values and the inhibit
// accounting are kept per thread exactly as with the C-style interface
// (pfm_cleanup_start / pfm_cleanup_rls), which stays available.
//
// The guarded-function pattern:
//
//     int f() {
//         pfm_cleanup_rec_t rec;
//         pfm_guard guard(&rec);              // arms the record
//         try {
//             ... work that may pfm_raise ...
//             guard.release();                // pfm_cleanup_rls on the normal path
//         } catch (const pfm_raised &e) {
//             int st = guard.caught(e);       // trips the record: one inhibit held
//             ... free what f holds ...
//             pfm_enable();
//             if (st != 666) pfm_raise(st);   // pass it one record further out
//             return -1;                      // or convert it
//         }
//         return 0;
//     }
//
// A guard still armed when its scope ends (an early return, a foreign
// exception) releases its record.  The short form
//
//     int st = pfm_guarded([&] { ... });      // 0, or the raised status
//     if (st) { ... free ...; pfm_enable(); }
//
// runs the body under a record of its own and returns with the handler's
// inhibit held when it caught a raise.
//
// A raise with no armed record ends the process through pfm_exit.  A raise
// posted from another thread (console interrupt: status 4) or a pending exit
// is taken at the next delivery point with an inhibit count of 0.
#pragma once

#include "lib/ks/kvthread.h"
#include "lib/ks/llist.h"

#include <signal.h>
#include <stdint.h>
#include <sys/time.h>

#include <exception>
#include <utility>

#define MAGIC_SET 0xFA01BEEFu
#define MAGIC_TRIPPED 0x05FE4110u

// Process kinds.
#define PFM_PROCESS_INVALID 0
#define PFM_PROCESS_DEFAULT 1
#define PFM_PROCESS_KIND2 2
#define PFM_PROCESS_SAFE 3

// The status of an error that was already reported below.
#define PFM_STATUS_REPORTED 666
// The status of a console interrupt or termination request.
#define PFM_STATUS_INTERRUPT 4
// Exit code for a status outside 0..255 (which would otherwise truncate).
#define PFM_EXIT_CODE_WIDE 255

struct pfm_cleanup_rec_t {
    uint32_t magic;
    pfm_cleanup_rec_t *next;
    int32_t inh;
    int32_t inh_susp;
    kvthread_t thr_id;
    int32_t status;  // 0 when arming; the raised status when a raise arrives
};

// The calling thread's block.
struct pfm_tls_t {
    kvthread_state_t *state;     // the thread's state-list entry, once looked up
    llist_d_elem_t held;         // held mutexes that have a lock class
    pfm_cleanup_rec_t *cl_rec_root;
    int32_t pfm_inh_count;
    int32_t pfm_inh_susp;
};

// The raise.  Deliberately not derived from std::exception.
struct pfm_raised {
    int status;
};

typedef void (*pfm_signal_t)(int sig);
typedef void (*pfm_exit_fn_t)(int status);
typedef void (*pfm_on_exit_fn_t)(int status, void *user_data);

// Descriptor sets in the Windows shape: a count and up to 1024 descriptors,
// whatever their values.  Served by poll().
#define KS_FD_SETSIZE 1024
struct ks_fd_set {
    uint32_t fd_count;
    int fd_array[KS_FD_SETSIZE];
};
inline void ks_fd_zero(ks_fd_set *set) { set->fd_count = 0; }
inline int ks_fd_isset(int fd, const ks_fd_set *set) {
    for (uint32_t i = 0; i < set->fd_count; i++)
        if (set->fd_array[i] == fd) return 1;
    return 0;
}
// Adds fd unless present or the set is full; 1 when fd is in the set after.
inline int ks_fd_add(int fd, ks_fd_set *set) {
    if (ks_fd_isset(fd, set)) return 1;
    if (set->fd_count >= KS_FD_SETSIZE) return 0;
    set->fd_array[set->fd_count++] = fd;
    return 1;
}
inline void ks_fd_clr(int fd, ks_fd_set *set) {
    for (uint32_t i = 0; i < set->fd_count; i++)
        if (set->fd_array[i] == fd) {
            set->fd_array[i] = set->fd_array[--set->fd_count];
            return;
        }
}

// Per-thread block (allocated on first use).  pfm_tls_block is the
// calling thread's once made, so that the common case is one load.
extern thread_local constinit pfm_tls_t *pfm_tls_block;
pfm_tls_t *pfm_make_tls();
inline pfm_tls_t *pfm_get_tls() {
    if (pfm_tls_t *block = pfm_tls_block) return block;
    return pfm_make_tls();
}

// Unwinding.
int pfm_cleanup_start(pfm_cleanup_rec_t *rec, int flag);
int pfm_cleanup_rls(pfm_cleanup_rec_t *rec);
int pfm_cleanup_reset(pfm_cleanup_rec_t *rec);
void pfm_raise(int status);  // returns only on the signal-handler thread
void pfm_inhibit();
void pfm_enable();
void pfm_inhibit_suspend();
void pfm_enable_suspend();
int pfm_inhibit_count();
int pfm_inhibit_suspend_count();
void pfm_test_raise(pfm_tls_t *block);
// select() with one inhibit held; on the bound thread a notification wakes
// it with -1 and errno EINTR.  The sets keep only the ready descriptors.
int pfm_select_inhibited(int nfds, ks_fd_set *readfds, ks_fd_set *writefds,
                         ks_fd_set *exceptfds, struct timeval *timeout);

// Process control.
void pfm_init();
void pfm_proc_init(int kind);
int pfm_in_safe_mode();
void pfm_exit(int status);
pfm_exit_fn_t pfm_set_exit(pfm_exit_fn_t fn);
void pfm_on_exit(pfm_on_exit_fn_t handler, void *user_data);
pfm_signal_t pfm_signal(int sig, pfm_signal_t handler);
int pfm_get_notify_channel();
void pfm_notify_kv_thread(int status);
int pfm_proc_asignals(int how, ...);
// Reads the notification socket dry (bound thread only).
void pfm_drain_notify_channel();

// Fatal errors: printed as errors from pfm's message table, then the abort.
struct imsg_msg_table_t;
const imsg_msg_table_t *_pfm_ks_msg_table_adr();  // "pfm", set 19
[[noreturn]] void pfm_panic(const char *file, int line);
[[noreturn]] void pfm_assert_fail(const char *expr, const char *file, int line);
[[noreturn]] void pfm_abort(const char *text, const char *file, int line);
// The text of the last abort ("pfm_abort: <text> at '<file>':<line>"), for
// the crash report; empty before any.
const char *pfm_abort_text();

#define PFM_ASSERT(cond, file)                                   \
    do {                                                         \
        if (!(cond)) pfm_assert_fail(#cond, (file), __LINE__);   \
    } while (0)

// Scope guard over one cleanup record.
class pfm_guard {
public:
    explicit pfm_guard(pfm_cleanup_rec_t *rec) : rec_(rec) {
        rec_->status = 0;
        pfm_cleanup_start(rec_, 0);
    }
    pfm_guard(const pfm_guard &) = delete;
    pfm_guard &operator=(const pfm_guard &) = delete;
    ~pfm_guard() { pfm_guard_leave(rec_); }

    // Normal path: pfm_cleanup_rls.
    void release() { pfm_cleanup_rls(rec_); }
    // In the catch: trips the record and returns the status; the handler
    // then runs with the record's inh + 1 inhibits and ends with pfm_enable.
    int caught(const pfm_raised &e) {
        rec_->status = e.status;
        return pfm_cleanup_start(rec_, 0);
    }

    // Releases a record still armed at scope end, without delivery.
    static void pfm_guard_leave(pfm_cleanup_rec_t *rec) noexcept;

private:
    pfm_cleanup_rec_t *rec_;
};

// Runs body under a record; 0 on the normal path, else the raised status
// with the handler's inhibit held (the caller ends with pfm_enable).
template <class F>
int pfm_guarded(F &&body) {
    pfm_cleanup_rec_t rec;
    pfm_guard guard(&rec);
    try {
        std::forward<F>(body)();
        guard.release();
        return 0;
    } catch (const pfm_raised &e) {
        return guard.caught(e);
    }
}
