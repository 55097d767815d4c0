// Crash reports: a process that dies of a fatal signal leaves a text report
// of itself in <base>/var/log/<program>.<pid>.dmp and one error record in the
// event log; the same report can be asked for at any time.
//
// A report holds the program, process and thread ids, the comment, the
// signal with its code and fault address, the registers, a raw backtrace
// and (dump type bit 0x1) a copy of /proc/self/maps.  The writer uses only
// async-signal-safe calls; everything it needs is prepared beforehand by
// nt_gendump_init.
#pragma once

#include <signal.h>
#include <stdint.h>
#include <ucontext.h>

// What a report describes: the signal (0 for a report on request), its
// information and the interrupted context (either may be null).
struct nt_exception_info_t {
    unsigned thread_id;
    int signo;
    const siginfo_t *info;
    const ucontext_t *context;
};

// The default dump type (data segments, full memory, handle data, unloaded
// modules, process and thread data).
inline constexpr uint32_t NT_MINIDUMP_TYPE_DEFAULT = 0x127;

// Prepares reports once (again after a failure): 1 when ready, else 0.
int nt_gendump_init();
// Writes one report into file (created with 0600, never over an existing
// file) and, when it was written, one event record.  Nothing happens for a
// null or empty name or before nt_gendump_init succeeded.
void nt_gendump(const char *comment, const nt_exception_info_t *info, const char *file);
// A report of the running process now; a null file name gives
// <program>.<pid>.<tick>.dmp beside the crash report.
void nt_write_minidump(const char *file, const char *comment);
// Installs the crash handler once per process (nothing when reports cannot
// be prepared).  The flag has no effect on this host.
void nt_install_crash_handler(int no_fault_box);
// The handler's body: offers the signal to the claims, writes the crash
// report, then hands the signal to the handler that was installed before,
// else to the default action.
void nt_crash_filter(const nt_exception_info_t *info);
// A claim sees a signal before the crash report is written, as a signal
// handler gets it: it returns when the signal is not its own and does not
// return (it jumps back to code that expected the fault) when it is, so a
// fault it takes leaves no report, whichever handler was installed first.
// It must be async-signal-safe.  At most 4 (false when full); never removed.
using nt_fault_claim_t = void (*)(int sig, siginfo_t *info, void *context);
bool nt_add_fault_claim(nt_fault_claim_t claim);

// The crash report's path ("" before nt_gendump_init succeeded).
const char *nt_gendump_path();
// Test seam: the tick count of nt_write_minidump (null: milliseconds since
// boot, cut to 32 bits).
void nt_gendump_set_tick_fn(uint32_t (*fn)());
