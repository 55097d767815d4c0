// Platform library start, the library lock and account-type names.
#pragma once

#include <atomic>
#include <cstddef>

// Once-control record: state 0 not started, 1 running, 2 done; the event is
// published by the thread that runs the routine.  Zero-initialise it.
struct nt_once_t {
    std::atomic<int> state{0};
    std::atomic<void *> event{nullptr};
};

// Runs routine exactly once for the record; every caller returns only after it
// has finished.  Result 0.
int nt_once(nt_once_t *once, void (*routine)());

// Initialises the library when needed, then enters the (recursive) library
// lock.
void nt_lock_library();
int nt_unlock_library();
void nt_library_init();

// RAII holder of the library lock.
struct nt_library_guard {
    nt_library_guard() { nt_lock_library(); }
    ~nt_library_guard() { nt_unlock_library(); }
    nt_library_guard(const nt_library_guard &) = delete;
    nt_library_guard &operator=(const nt_library_guard &) = delete;
};

// Name of a Win32 account type 1..10; NULL for any other number.
const char *nt_account_type_name(int type);

// "domain\name" into out when the name has no backslash, the domain is not
// empty and the result fits in size bytes; else the name, cut to size bytes.
void nt_qualify_account_name(size_t size, const char *name, char *out,
                             const char *domain);

// Start and stop hook.  Reasons: 0 process detach, 1 process attach,
// 2 thread attach, 3 thread detach.  Always 1.
enum { NT_PROCESS_DETACH = 0, NT_PROCESS_ATTACH = 1, NT_THREAD_ATTACH = 2,
       NT_THREAD_DETACH = 3 };
int nt_library_hook(void *module, unsigned reason);
