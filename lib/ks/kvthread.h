// Thread layer: threads, owner-tracked recursive mutexes, read-write locks,
// condition waits, thread-specific keys, the library critical section and
// the bound (main) thread, over POSIX threads.
//
// Results are 0 or an error number in the status numbering of
// include/ks_errno.h (a busy lock is 16, a timed-out wait KS_ETIMEDOUT 138).
// While a thread holds a mutex of raise mode 1 (the default) or a read-write
// lock of type 1, raises are held off exactly as by pfm_inhibit.
#pragma once

#include "lib/ks/llist.h"

#include <pthread.h>
#include <stdint.h>
#include <time.h>

#include <atomic>

struct pfm_tls_t;

// A thread identifier: the POSIX thread id.  The null identifier is all zero.
typedef pthread_t kvthread_t;
#define KVTHREAD_INVALID_TID (static_cast<kvthread_t>(0))

typedef pthread_key_t kvthread_key_t;
typedef pthread_once_t kvthread_once_t;
typedef pthread_cond_t kvthread_cond_t;
typedef pthread_attr_t kvthread_attr_t;
#define KVTHREAD_ONCE_INIT PTHREAD_ONCE_INIT

struct kvthread_mutex_t;

// Lock class: the check routine is called as check(mutex being locked, mutex
// already held) for every held mutex of the same class with a higher level.
struct kvthread_lock_class_t {
    void (*check)(kvthread_mutex_t *locking, kvthread_mutex_t *held);
};

struct kvthread_time_t {
    uint32_t sec;
    uint32_t usec;
};

// Mutex flag: keep the wait, hold and condition-wait times.
#define KVTHREAD_MUTEX_TIMING 1

// Raise modes.
#define KVTHREAD_RAISE_INHIBIT 1
#define KVTHREAD_RAISE_NORAISE 2

struct kvthread_mutex_t {
    pthread_mutex_t lock;
    std::atomic<uint32_t> owner;  // host thread id of the holder, 0 when free
    llist_d_elem_t held;          // link in the holder's held list (lock class only)
    kvthread_lock_class_t *lock_class;
    int16_t level;
    uint16_t flags;
    uint32_t recursion_count;
    uint32_t raise_mode;
    uint32_t acquisitions;
    kvthread_time_t wait_time;
    kvthread_time_t hold_time;
    kvthread_time_t cond_wait_time;
    kvthread_time_t acquired_at;
};

#define KVTHREAD_MUTEX_INIT_(mode)                                                 \
    {PTHREAD_MUTEX_INITIALIZER, 0, {nullptr, nullptr, nullptr}, nullptr, 0, 0, 0, \
     (mode), 0, {0, 0}, {0, 0}, {0, 0}, {0, 0}}
#define KVTHREAD_MUTEX_INITIALIZER KVTHREAD_MUTEX_INIT_(KVTHREAD_RAISE_INHIBIT)
#define KVTHREAD_MUTEX_NORAISE_INITIALIZER KVTHREAD_MUTEX_INIT_(KVTHREAD_RAISE_NORAISE)

// Read-write lock; type 1 holds raises off while held.
struct kvthread_rwlock_t {
    pthread_rwlock_t lock;
    int32_t type;
    std::atomic<uint32_t> writer;  // host thread id of the write holder, 0 otherwise
};
#define KVTHREAD_RWLOCK_INITIALIZER(type) {PTHREAD_RWLOCK_INITIALIZER, (type), 0}

// One entry of the thread state list.
struct kvthread_state_t {
    kvthread_t thread;
    std::atomic<int32_t> raise_status;
    llist_d_elem_t link;
};

// Identifiers.
inline kvthread_t kvthread_self() { return pthread_self(); }
inline int kvthread_equal(kvthread_t a, kvthread_t b) {
    if (a == KVTHREAD_INVALID_TID || b == KVTHREAD_INVALID_TID) return a == b;
    return pthread_equal(a, b) != 0;
}
inline int kvthread_is_null(kvthread_t tid) { return tid == KVTHREAD_INVALID_TID; }
void kvthread_set_null(kvthread_t *tid);
uint32_t kvthread_host_tid();  // the calling thread's host thread id (gettid)

// Initialisation and attachment.
void kvthread_init();
int kvthread_try_attach_lib();
int kvthread_force_attach_lib();
kvthread_t kvthread_attached_tid();

// Library critical section.
void kvthread_enter_critical_section();
int kvthread_try_enter_critical_section();
void kvthread_leave_critical_section();
// Leaves as often as the caller holds the section.
void kvthread_leave_critical_section_all();

// Threads.  A caller attribute object whose stack size is below 1 MiB is
// raised to 1 MiB.  SIGINT and SIGTERM are blocked in every new thread.
int kvthread_create(kvthread_t *tid, kvthread_attr_t *attr,
                    void *(*start)(void *), void *arg);
int kvthread_join(kvthread_t tid, void **result);
[[noreturn]] void kvthread_exit(void *value);
int kvthread_once(kvthread_once_t *once, void (*routine)());
void kvthread_sleep(unsigned milliseconds);
int kvthread_kill(kvthread_t tid, int sig);
void kvthread_dump_thread();

// Thread-specific data.
int kvthread_key_create(kvthread_key_t *key, void (*cleanup)(void *));
int kvthread_key_delete(kvthread_key_t key);
int kvthread_set_tls(kvthread_key_t key, const void *value);
void *kvthread_get_tls(kvthread_key_t key);
// A per-thread block of `size` bytes in a zero-filled area of its own; the
// block's first word holds that area (the caller's layout must begin with a
// stg_area_t * word).
void *kvthread_alloc_tls(unsigned size);
void kvthread_free_tls(void *block);
// Runs the calling thread's cleanups of the registered keys.
void kvthread_run_tls_cleanups();

// Mutexes.
int kvthread_mutex_init_full(kvthread_mutex_t *mutex, int type, int level, int flags,
                             kvthread_lock_class_t *lock_class);
int kvthread_mutex_init(kvthread_mutex_t *mutex);
int kvthread_mutex_init_noraise(kvthread_mutex_t *mutex);
int kvthread_mutex_set_noraise(kvthread_mutex_t *mutex);
int kvthread_mutex_destroy(kvthread_mutex_t *mutex);
int kvthread_mutex_lock(kvthread_mutex_t *mutex);
int kvthread_mutex_trylock(kvthread_mutex_t *mutex);
int kvthread_mutex_unlock(kvthread_mutex_t *mutex);

// Condition waits (conditions are made, signalled and destroyed with the
// pthread calls).  The caller must hold the mutex exactly once.
int kvthread_cond_wait(kvthread_cond_t *cond, kvthread_mutex_t *mutex);
// 0, or KS_ETIMEDOUT (138) when the absolute time passed.
int kvthread_cond_timedwait(kvthread_cond_t *cond, kvthread_mutex_t *mutex,
                            const struct timespec *abstime);

// Read-write locks.
int kvthread_rwlock_init(kvthread_rwlock_t *lock, int type);
int kvthread_rwlock_destroy(kvthread_rwlock_t *lock);
int kvthread_rwlock_rdlock(kvthread_rwlock_t *lock);
int kvthread_rwlock_rdlock_trylock(kvthread_rwlock_t *lock);
int kvthread_rwlock_wrlock(kvthread_rwlock_t *lock);
int kvthread_rwlock_wrlock_trylock(kvthread_rwlock_t *lock);
int kvthread_rwlock_unlock(kvthread_rwlock_t *lock);

// Used by the unwinding layer.
void kvthread_set_raise_status_all(int status);
int kvthread_get_raise_status(pfm_tls_t *block);
void kvthread_clear_raise_status(pfm_tls_t *block);
kvthread_state_t *kvthread_state_list_add(kvthread_t tid);
void kvthread_state_list_remove(kvthread_t tid);
// Unlinks and frees one entry (the ending thread's, from its block's destructor).
void kvthread_state_list_drop(kvthread_state_t *entry);
