/*
 * Wraps POSIX threads in a layer that knows who holds each mutex, which threads are running and
 * when raises must be held off. The lock paths compare the stored owner with the caller's cached
 * host id, so relocking is a matter of counting, and they move a per-thread inhibit counter around
 * each hold. One no-raise mutex, state_mutex, guards both the list of thread states and the key
 * registry. Threads made here are entered in that list by their creator, and on ending they leave
 * it, give up the critical section and run their key cleanups. The unwinding entry points at the
 * end read and set a raise status kept in each list entry.
 */
#include "lib/ks/kvthread.h"

#include "include/ks_errno.h"
#include "lib/ks/ks_env.h"
#include "lib/ks/pfm.h"
#include "lib/ks/stg.h"

#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <new>
#include <vector>

namespace {

constexpr int kMaxKeys = 99;
// 0x100000 is 1048576 bytes, the 1 MiB floor that kvthread_create applies to stack sizes.
constexpr size_t kMinStack = 0x100000;

bool trace_on = false;
pthread_once_t init_once = PTHREAD_ONCE_INIT;
// Set inside do_init and tested by KV_TRACE, so nothing is traced before initialisation has got
// that far.
bool inited = false;

// Guards state_list, key_registry and key_count. It is taken again by a thread that already holds
// it, for example when kvthread_create calls kvthread_state_list_add, and that works because
// mutex_lock counts relocks by owner. Being no-raise and without a lock class, it is locked
// without looking up the thread's pfm block.
kvthread_mutex_t state_mutex = KVTHREAD_MUTEX_NORAISE_INITIALIZER;
llist_d_elem_t state_list = {nullptr, nullptr, nullptr};

// One registered key with its cleanup. The pair is kept because kvthread_run_tls_cleanups has to
// run cleanups while the thread lives on, which POSIX destructors cannot do.
struct key_pair {
    kvthread_key_t key;
    void (*cleanup)(void *);
};
key_pair key_registry[kMaxKeys];
int key_count = 0;

// The thread currently bound to the library, or the null identifier. Entering the critical section
// sets it and the last leave clears it; the attach functions set it without taking the section.
std::atomic<kvthread_t> lib_attached_tid{KVTHREAD_INVALID_TID};
kvthread_mutex_t critical_section = KVTHREAD_MUTEX_NORAISE_INITIALIZER;

// 0 means not asked yet. It can serve as that mark, and as the free mark in the owner and writer
// fields, because gettid does not return 0.
thread_local uint32_t my_host_tid = 0;

// The calling thread's host id, asked of the kernel once.
[[gnu::noinline]] uint32_t fetch_host_tid() {
    my_host_tid = static_cast<uint32_t>(syscall(SYS_gettid));
    return my_host_tid;
}
inline uint32_t self_tid() {
    uint32_t t = my_host_tid;
    return t ? t : fetch_host_tid();
}

void trace_line(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// Tracing is off in nearly every run: the check comes before the call, so
// the lock paths pay a load and a branch, not a variadic call.
#define KV_TRACE(...)                                      \
    do {                                                   \
        if (trace_on && inited) trace_line(__VA_ARGS__);   \
    } while (0)

void trace_line(const char *fmt, ...) {
    // Tracing sits between failing calls and their callers, so errno is put back at the end and
    // switching tracing on does not change what a caller sees there.
    int saved = errno;
    char line[4096];
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    struct tm tm;
    time_t secs = tv.tv_sec;
    localtime_r(&secs, &tm);
    char hms[16];
    strftime(hms, sizeof hms, "%H:%M:%S", &tm);
    // Microseconds are cut to milliseconds and padded to three digits: 45678 us prints as .045.
    int n = snprintf(line, sizeof line, ">>> %s.%.3lld (kvthread): [P%u][T%lu]", hms,
                     static_cast<long long>(tv.tv_usec / 1000),
                     static_cast<unsigned>(getpid()),
                     static_cast<unsigned long>(kvthread_host_tid()));
    if (n > 0 && n < static_cast<int>(sizeof line)) {
        va_list ap;
        va_start(ap, fmt);
        vsnprintf(line + n, sizeof line - n, fmt, ap);
        va_end(ap);
    }
    // A message too long for the buffer has been cut by vsnprintf, so the length is measured from
    // the text itself and not taken from its return value.
    size_t len = strnlen(line, 4095);
    ssize_t w = write(2, line, len);
    (void)w;
    errno = saved;
}

[[noreturn]] void kv_assert_fail(const char *cond, int line) {
    char buf[1024];
    // The number printed is the literal that the calling place passes in, not a position taken
    // from __LINE__.
    int n = snprintf(buf, sizeof buf, "kvthread assertion fail: [%lu] %s at 'kvthread':%d\n",
                     static_cast<unsigned long>(kvthread_host_tid()), cond, line);
    if (n > 0) {
        // snprintf returns the length it wanted, which may exceed the buffer; the write is then
        // limited to the 1023 characters stored.
        ssize_t w = write(2, buf, static_cast<size_t>(n) < sizeof buf ? n : sizeof buf - 1);
        (void)w;
    }
    abort();
}

// The condition is evaluated in every build, with no switch to turn it off. kvthread_cond_wait
// relies on this, as its actual wait is inside the assertion.
#define KV_ASSERT(cond, line)                      \
    do {                                           \
        if (!(cond)) kv_assert_fail(#cond, line);  \
    } while (0)

// Many callers pass their result through here without testing it first, so 0 has to come back as 0
// for success to be reported.
int status_of(int host_err) { return ks_errno_from_host(host_err); }

void now(kvthread_time_t *t) {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    t->sec = static_cast<uint32_t>(tv.tv_sec);
    t->usec = static_cast<uint32_t>(tv.tv_usec);
}

// total += to - from, carrying microseconds into seconds.
void add_span(kvthread_time_t *total, const kvthread_time_t &from, const kvthread_time_t &to) {
    // Worked example: from 10 s 900000 us to 12 s 100000 us is 1200000 us. Added to a total of 3 s
    // 900000 us, the microseconds sum to 1100000, so seconds grow by 1 + 1 and the total becomes 5
    // s 100000 us.
    int64_t us = (static_cast<int64_t>(to.sec) - from.sec) * 1000000 +
                 (static_cast<int64_t>(to.usec) - from.usec);
    // gettimeofday follows the wall clock, which can be set back between two readings; such a span
    // counts as zero instead of shrinking the total.
    if (us < 0) us = 0;
    uint64_t sum = static_cast<uint64_t>(total->usec) + us % 1000000;
    total->sec += static_cast<uint32_t>(us / 1000000 + sum / 1000000);
    total->usec = static_cast<uint32_t>(sum % 1000000);
}

// Changes the calling thread's own counter, so each +1 must be matched by a -1 made on the same
// thread.
void inhibit_adjust(int delta) { pfm_get_tls()->pfm_inh_count += delta; }

// The caller must hold state_mutex, and keep it for as long as it needs the entry to stay in the
// list. Returns null when the thread has no entry, including when the list head has not been used
// yet.
kvthread_state_t *find_state(kvthread_t tid) {
    if (state_list.next == nullptr) return nullptr;
    for (llist_d_elem_t *e = llist_d_first(&state_list); e; e = llist_d_next(&state_list, e)) {
        auto *s = static_cast<kvthread_state_t *>(e->data);
        if (kvthread_equal(s->thread, tid)) return s;
    }
    return nullptr;
}

// Runs once, through pthread_once in kvthread_init. Nothing called from here may call
// kvthread_init again, since that would wait for this very run to finish.
void do_init() {
    char value[16];
    if (ks_getenv("TRACE_KVTHREAD", value, sizeof value, nullptr) && value[0] != '\0' &&
        ks::strcasecmp(value, "TRUE") == 0)
        trace_on = true;
    (void)pfm_get_tls();
    // The list must still be empty, so adding a thread state before kvthread_init has run ends in
    // an abort here.
    if (llist_d_first(&state_list) != nullptr || llist_d_last(&state_list) != nullptr)
        kv_assert_fail("KVTHREAD_LIST_FIRST(&kvthread_state_list) == NULL && "
                       "KVTHREAD_LIST_LAST(&kvthread_state_list) == NULL",
                       304);
    // Set before the first thread is added so that this addition can already be traced.
    inited = true;
    kvthread_state_list_add(kvthread_self());
}

// What a thread does when it ends: leave the state list and the critical
// section, run the key cleanups.
void thread_ending() {
    // The section is left only if this thread is the attached one, because
    // kvthread_leave_critical_section aborts otherwise. Its last leave already runs the cleanups;
    // the second run below finds those values null and passes over them.
    kvthread_state_list_remove(kvthread_self());
    if (kvthread_equal(lib_attached_tid.load(), kvthread_self())) kvthread_leave_critical_section_all();
    kvthread_run_tls_cleanups();
}

// Carries the start routine and its argument to the new thread. Allocated by kvthread_create and
// freed by thread_start, or by kvthread_create itself if no thread came into being.
struct start_args {
    void *(*start)(void *);
    void *arg;
};

void *thread_start(void *p) {
    // Copied and freed before the routine runs, because a routine that ends through kvthread_exit
    // never comes back here.
    start_args a = *static_cast<start_args *>(p);
    delete static_cast<start_args *>(p);
    void *result = a.start(a.arg);
    thread_ending();
    return result;
}

// Common path of the four read-write lock calls. The inhibit count goes up before the lock is
// tried and down again on failure, so a type 1 lock is never held with raises let through.
int rw_lock(kvthread_rwlock_t *lock, bool write, bool try_form) {
    const char *call = write ? (try_form ? "pthread_rwlock_trywrlock" : "pthread_rwlock_wrlock")
                             : (try_form ? "pthread_rwlock_tryrdlock" : "pthread_rwlock_rdlock");
    KV_TRACE("%s rwlock %p\n", call, static_cast<void *>(lock));
    if (lock->type == 1) inhibit_adjust(1);
    bool own_writer = lock->writer.load() == self_tid();
    int err;
    // A thread that already holds the write lock would wait for itself, so its request is turned
    // into the try form and comes back as an error at once.
    if (try_form || own_writer)
        err = write ? pthread_rwlock_trywrlock(&lock->lock) : pthread_rwlock_tryrdlock(&lock->lock);
    else
        err = write ? pthread_rwlock_wrlock(&lock->lock) : pthread_rwlock_rdlock(&lock->lock);
    if (err != 0) {
        if (lock->type == 1) inhibit_adjust(-1);
        KV_TRACE(write ? "Unable to wrlock rwlock ('%s' failed): %s\n"
                    : "Unable to rdlock rwlock ('%s' failed): %s\n",
              write ? "pthread_rwlock_wrlock" : "pthread_rwlock_rdlock", strerror(err));
        return status_of(err);
    }
    if (write) lock->writer.store(self_tid());
    KV_TRACE(write ? "Got WRITE rwlock: rwlock: %p, type %d, owner %lu\n"
                : "Got READ rwlock: rwlock: %p, type %d, owner %lu\n",
          static_cast<void *>(lock), lock->type, static_cast<unsigned long>(lock->writer.load()));
    return 0;
}

// Common path of lock and trylock. Relocking by the owner is settled by counting, so the POSIX
// mutex is locked once per hold whatever its type.
int mutex_lock(kvthread_mutex_t *m, bool try_form) {
    if (try_form) KV_TRACE("pthread_mutex_trylock mutex %p\n", static_cast<void *>(m));
    const uint32_t self = self_tid();
    // A relaxed load is enough: only this thread ever stores its own id here, so a match cannot be
    // stale, and any other value leads to the POSIX lock, which does the ordering.
    if (m->owner.load(std::memory_order_relaxed) == self) {
        m->recursion_count++;
        KV_TRACE("Mutex %p is locked for %d times\n", static_cast<void *>(m),
              static_cast<int>(m->recursion_count));
        return 0;
    }
    // The thread block is fetched only for mutexes that count raises or have a lock class; for the
    // others tls stays null and is not touched below.
    pfm_tls_t *tls = (m->raise_mode == KVTHREAD_RAISE_INHIBIT || m->lock_class) ? pfm_get_tls()
                                                                                : nullptr;
    // Order check, made before blocking. With a mutex of level 5 held, locking one of level 2 in
    // the same class calls check; holding 2 and locking 5 does not. The try form is exempt, as it
    // cannot wait and so cannot complete a deadlock.
    if (!try_form && m->lock_class && tls->held.next) {
        for (llist_d_elem_t *e = llist_d_first(&tls->held); e; e = llist_d_next(&tls->held, e)) {
            auto *h = static_cast<kvthread_mutex_t *>(e->data);
            if (h->lock_class == m->lock_class && h->level > m->level) m->lock_class->check(m, h);
        }
    }
    // Raised before the lock is taken, so there is no moment at which the mutex is held and a
    // raise could get through. The failure path below takes it back.
    if (m->raise_mode == KVTHREAD_RAISE_INHIBIT) tls->pfm_inh_count++;
    kvthread_time_t start{};
    const bool timing = m->flags & KVTHREAD_MUTEX_TIMING;
    if (timing) now(&start);
    int err = try_form ? pthread_mutex_trylock(&m->lock) : pthread_mutex_lock(&m->lock);
    if (err != 0) {
        KV_TRACE("Unable to lock mutex ('%s' failed): %s\n",
              try_form ? "pthread_mutex_trylock" : "pthread_mutex_lock", strerror(err));
        if (m->raise_mode == KVTHREAD_RAISE_INHIBIT) tls->pfm_inh_count--;
        return status_of(err);
    }
    // From here on the mutex is held, which is what protects the times, the counters and the held
    // link from other threads.
    if (timing) {
        now(&m->acquired_at);
        add_span(&m->wait_time, start, m->acquired_at);
    }
    m->acquisitions++;
    m->owner.store(self, std::memory_order_relaxed);
    m->recursion_count = 1;
    if (m->lock_class) llist_d_insert(&tls->held, m, &m->held, nullptr);
    KV_TRACE("Mutex %p is locked\n", static_cast<void *>(m));
    return 0;
}

// Bookkeeping of giving the POSIX mutex up (unlock or condition wait).
void note_release(kvthread_mutex_t *m) {
    // Must run while the POSIX mutex is still held: done after the release, these stores could
    // overwrite what the next holder has written.
    m->recursion_count = 0;
    m->owner.store(0, std::memory_order_relaxed);
    if (m->flags & KVTHREAD_MUTEX_TIMING) {
        kvthread_time_t t;
        now(&t);
        add_span(&m->hold_time, m->acquired_at, t);
        m->acquired_at = {0, 0};
    }
}

// Restores ownership once a condition wait has returned with the mutex locked again. The lock
// class link is not touched here or in note_release, so the mutex stays in the thread's held list
// throughout the wait.
void note_cond_return(kvthread_mutex_t *m, const kvthread_time_t &wait_start) {
    if (m->flags & KVTHREAD_MUTEX_TIMING) {
        now(&m->acquired_at);
        add_span(&m->cond_wait_time, wait_start, m->acquired_at);
    }
    if (m->raise_mode == KVTHREAD_RAISE_INHIBIT) inhibit_adjust(1);
    m->recursion_count = 1;
    m->acquisitions++;
    m->owner.store(self_tid(), std::memory_order_relaxed);
}

}  // namespace

void kvthread_set_null(kvthread_t *tid) { *tid = KVTHREAD_INVALID_TID; }

uint32_t kvthread_host_tid() { return self_tid(); }

void kvthread_init() { pthread_once(&init_once, do_init); }

int kvthread_try_attach_lib() {
    // On failure the exchange leaves the current holder in expected, which tells a repeated attach
    // by the same thread (0) from one that finds another thread attached (1).
    kvthread_t expected = KVTHREAD_INVALID_TID;
    if (lib_attached_tid.compare_exchange_strong(expected, kvthread_self())) return 0;
    return kvthread_equal(expected, kvthread_self()) ? 0 : 1;
}

int kvthread_force_attach_lib() {
    lib_attached_tid.store(kvthread_self());
    return 0;
}

kvthread_t kvthread_attached_tid() { return lib_attached_tid.load(); }

// Called with the section held. The notify channel is drained only if this thread was attached
// beforehand, through an outer entry or one of the attach functions, so the test has to come
// before the store.
static void entered_critical_section() {
    if (kvthread_equal(lib_attached_tid.load(), kvthread_self())) pfm_drain_notify_channel();
    lib_attached_tid.store(kvthread_self());
    kvthread_state_list_add(kvthread_self());
    KV_TRACE("Has entered Korvel critical section\n");
}

void kvthread_enter_critical_section() {
    kvthread_init();
    KV_TRACE("Will enter Korvel critical section\n");
    kvthread_mutex_lock(&critical_section);
    entered_critical_section();
}

// Returns 1 when the section was entered and 0 when it was not, the reverse of the 0-for-success
// results elsewhere.
int kvthread_try_enter_critical_section() {
    kvthread_init();
    if (kvthread_mutex_trylock(&critical_section) != 0) return 0;
    entered_critical_section();
    return 1;
}

// The caller must be both the attached thread and the holder, or the process aborts. If entered
// three times, the first two calls only lower the count and the third detaches and runs the
// cleanups.
void kvthread_leave_critical_section() {
    if (!kvthread_equal(lib_attached_tid.load(), kvthread_self()))
        kv_assert_fail("kvthread_equal(kvthread_lib_attached_tid, kvthread_self())", 1061);
    if (!(critical_section.recursion_count > 0 &&
          critical_section.owner.load(std::memory_order_relaxed) == kvthread_host_tid()))
        kv_assert_fail("CRITICAL_SECTION_RECUR_COUNT > 0", 1062);
    if (critical_section.recursion_count == 1) {
        // Detaching comes before the unlock; afterwards it could wipe the identifier that the next
        // thread to enter has just stored.
        lib_attached_tid.store(KVTHREAD_INVALID_TID);
        kvthread_run_tls_cleanups();
    }
    kvthread_mutex_unlock(&critical_section);
    KV_TRACE("Has left Korvel critical section\n");
}

void kvthread_leave_critical_section_all() {
    // The owner is tested first, so the count is read only by the thread that holds the section. A
    // thread that does not hold it returns at once.
    while (critical_section.owner.load(std::memory_order_relaxed) == kvthread_host_tid() &&
           critical_section.recursion_count > 0)
        kvthread_leave_critical_section();
}

int kvthread_create(kvthread_t *tid, kvthread_attr_t *attr, void *(*start)(void *), void *arg) {
    kvthread_init();
    pthread_attr_t local;
    pthread_attr_t *use = attr;
    if (use == nullptr) {
        int err = pthread_attr_init(&local);
        if (err != 0) {
            KV_TRACE("Unable to create thread ('%s' failed): %s\n", "pthread_attr_init",
                  strerror(err));
            return status_of(err);
        }
        use = &local;
    }
    size_t stack = 0;
    int err = 0;
    // Also taken when the size cannot be read. With a caller's attribute object, the larger size
    // is written into that object and remains there after the call.
    if (pthread_attr_getstacksize(use, &stack) != 0 || stack < kMinStack) {
        err = pthread_attr_setstacksize(use, kMinStack);
        if (err != 0)
            KV_TRACE("Unable to create thread ('%s' failed): %s\n", "pthread_attr_setstacksize",
                  strerror(err));
    }
    if (err == 0) {
        auto *a = new (std::nothrow) start_args{start, arg};
        if (a == nullptr) {
            err = ENOMEM;
        } else {
            // A new thread inherits its creator's signal mask, so the two signals are blocked
            // around the creation and the creator's own mask is restored afterwards.
            sigset_t block, old;
            sigemptyset(&block);
            sigaddset(&block, SIGINT);
            sigaddset(&block, SIGTERM);
            pthread_sigmask(SIG_BLOCK, &block, &old);
            // Held across creation and registration. A thread that ends at once has to wait in
            // kvthread_state_list_remove until its entry exists; otherwise the entry could be
            // added after the thread had gone.
            kvthread_mutex_lock(&state_mutex);
            err = pthread_create(tid, use, thread_start, a);
            if (err == 0)
                kvthread_state_list_add(*tid);
            else
                KV_TRACE("Unable to create thread ('%s' failed): %s\n", "pthread_create",
                      strerror(err));
            kvthread_mutex_unlock(&state_mutex);
            pthread_sigmask(SIG_SETMASK, &old, nullptr);
            // Without a thread there is nobody else to free the arguments; on success they belong
            // to thread_start.
            if (err != 0) delete a;
        }
    }
    if (use == &local) pthread_attr_destroy(&local);
    return status_of(err);
}

int kvthread_join(kvthread_t tid, void **result) {
    int err = pthread_join(tid, result);
    if (err != 0)
        KV_TRACE("Unable to wait for thread termination ('%s' failed): %s\n", "pthread_join",
              strerror(err));
    return status_of(err);
}

void kvthread_exit(void *value) {
    // pthread_exit does not return to thread_start, so the ending work is done here and still
    // happens once.
    thread_ending();
    pthread_exit(value);
}

int kvthread_once(kvthread_once_t *once, void (*routine)()) {
    return status_of(pthread_once(once, routine));
}

void kvthread_sleep(unsigned milliseconds) {
    // 1500 ms becomes 1 s and 500000000 ns. An interrupted nanosleep writes the remaining time
    // back into ts, so the loop goes on with what is left.
    struct timespec ts = {static_cast<time_t>(milliseconds / 1000),
                          static_cast<long>(milliseconds % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

int kvthread_kill(kvthread_t tid, int sig) { return status_of(pthread_kill(tid, sig)); }

void kvthread_dump_thread() {
    kvthread_mutex_lock(&state_mutex);
    KV_TRACE(">>>>Start to dump thread<<<<\n");
    if (state_list.next)
        for (llist_d_elem_t *e = llist_d_first(&state_list); e; e = llist_d_next(&state_list, e)) {
            auto *s = static_cast<kvthread_state_t *>(e->data);
            KV_TRACE("thread %u, raise status %d\n", static_cast<unsigned>(s->thread & 0xFFFFFFFFu),
                  s->raise_status.load());
        }
    KV_TRACE("<<<<End to dump thread>>>>\n");
    kvthread_mutex_unlock(&state_mutex);
}

// The cleanup is given to POSIX as the key's destructor and also recorded in the registry. With 99
// keys recorded, the next request returns KS_ENOMEM without creating a key.
int kvthread_key_create(kvthread_key_t *key, void (*cleanup)(void *)) {
    kvthread_init();
    *key = 0;
    kvthread_mutex_lock(&state_mutex);
    int rc = 0;
    if (key_count >= kMaxKeys) {
        rc = KS_ENOMEM;
    } else {
        int err = pthread_key_create(key, cleanup);
        if (err != 0)
            rc = status_of(err);
        else
            key_registry[key_count++] = {*key, cleanup};
    }
    kvthread_mutex_unlock(&state_mutex);
    return rc;
}

int kvthread_key_delete(kvthread_key_t key) { return status_of(pthread_key_delete(key)); }

int kvthread_set_tls(kvthread_key_t key, const void *value) {
    return status_of(pthread_setspecific(key, value));
}

void *kvthread_get_tls(kvthread_key_t key) {
    KV_TRACE("kvthread_get_tls(key=%u)\n", static_cast<unsigned>(key));
    return pthread_getspecific(key);
}

void *kvthread_alloc_tls(unsigned size) {
    KV_TRACE("kvthread_alloc_tls(size=%u)\n", size);
    stg_area_t *area = stg_create_area_quiet(1024);
    KV_ASSERT(area != STG_AREA_NULL, 1671);
    stg_set_zero(area);
    // The first word will hold the area pointer, so a request for 4 bytes grows to the size of a
    // pointer.
    if (size < sizeof(stg_area_t *)) size = sizeof(stg_area_t *);
    void *block = stg_alloc_quiet(area, size);
    if (block == nullptr) {
        stg_delete_area_quiet(&area);
        return nullptr;
    }
    *static_cast<stg_area_t **>(block) = area;
    return block;
}

void kvthread_free_tls(void *block) {
    KV_TRACE("kvthread_free_tls(tls=%u)\n",
          static_cast<unsigned>(reinterpret_cast<uintptr_t>(block)));
    if (block == nullptr) return;
    // The block lies inside the area it names, so the pointer is copied out before the area is
    // deleted, and deleting the area frees the block with it.
    stg_area_t *area = *static_cast<stg_area_t **>(block);
    if (area) stg_delete_area_quiet(&area);
}

void kvthread_run_tls_cleanups() {
    kvthread_mutex_lock(&state_mutex);
    // Works on a copy, so state_mutex is not kept locked by this function while the cleanups run,
    // and keys registered meanwhile do not disturb the loop.
    std::vector<key_pair> pairs(key_registry, key_registry + key_count);
    kvthread_mutex_unlock(&state_mutex);
    for (const key_pair &p : pairs) {
        void *v = kvthread_get_tls(p.key);
        if (v != nullptr && p.cleanup != nullptr) {
            p.cleanup(v);
            // Clearing the value keeps a later run, or the POSIX destructor at thread end, from
            // cleaning up the same value twice.
            pthread_setspecific(p.key, nullptr);
        }
    }
}

int kvthread_mutex_init_full(kvthread_mutex_t *mutex, int type, int level, int flags,
                             kvthread_lock_class_t *lock_class) {
    pthread_mutexattr_t attr;
    int err = pthread_mutexattr_init(&attr);
    if (err != 0) {
        KV_TRACE("Unable to initialize mutex attribute ('%s' failed): %s\n",
              "pthread_mutexattr_init", strerror(err));
        return status_of(err);
    }
    err = pthread_mutexattr_settype(&attr, type);
    if (err != 0) {
        KV_TRACE("Unable to set type for mutex ('%s' failed): %s\n", "pthread_mutexattr_settype",
              strerror(err));
        pthread_mutexattr_destroy(&attr);
        return status_of(err);
    }
    err = pthread_mutex_init(&mutex->lock, &attr);
    // An initialised mutex no longer depends on its attribute object, so this is released whether
    // or not the initialisation worked.
    pthread_mutexattr_destroy(&attr);
    if (err != 0) {
        KV_TRACE("Unable to initialize mutex ('%s' failed): %s\n", "pthread_mutex_init",
              strerror(err));
        return status_of(err);
    }
    mutex->owner.store(0);
    mutex->held = {nullptr, nullptr, nullptr};
    mutex->lock_class = lock_class;
    mutex->level = static_cast<int16_t>(level);
    mutex->flags = static_cast<uint16_t>(flags);
    mutex->recursion_count = 0;
    mutex->raise_mode = KVTHREAD_RAISE_INHIBIT;
    mutex->acquisitions = 0;
    mutex->wait_time = mutex->hold_time = mutex->cond_wait_time = mutex->acquired_at = {0, 0};
    return 0;
}

int kvthread_mutex_init(kvthread_mutex_t *mutex) {
    return kvthread_mutex_init_full(mutex, PTHREAD_MUTEX_DEFAULT, 0, 0, nullptr);
}

int kvthread_mutex_init_noraise(kvthread_mutex_t *mutex) {
    int rc = kvthread_mutex_init(mutex);
    if (rc == 0) mutex->raise_mode = KVTHREAD_RAISE_NORAISE;
    return rc;
}

// To be called while the mutex is free: unlock looks at the mode again, so a change during a hold
// would leave the holder's inhibit count one too high.
int kvthread_mutex_set_noraise(kvthread_mutex_t *mutex) {
    if (mutex == nullptr) return KS_EINVAL;
    mutex->raise_mode = KVTHREAD_RAISE_NORAISE;
    return 0;
}

int kvthread_mutex_destroy(kvthread_mutex_t *mutex) {
    int err = pthread_mutex_destroy(&mutex->lock);
    if (err != 0)
        KV_TRACE("Unable to destroy mutex %u\n",
              static_cast<unsigned>(reinterpret_cast<uintptr_t>(mutex)));
    return status_of(err);
}

int kvthread_mutex_lock(kvthread_mutex_t *mutex) { return mutex_lock(mutex, false); }
int kvthread_mutex_trylock(kvthread_mutex_t *mutex) { return mutex_lock(mutex, true); }

// Returns 1, with nothing changed, if the caller is not the owner. At a count of 3, two calls only
// count down and the third releases the POSIX mutex.
int kvthread_mutex_unlock(kvthread_mutex_t *m) {
    if (m->owner.load(std::memory_order_relaxed) != self_tid()) {
        KV_TRACE("Fail to unlock mutex %u, for it's not the owner\n",
              static_cast<unsigned>(reinterpret_cast<uintptr_t>(m)));
        return 1;
    }
    if (m->recursion_count >= 2) {
        m->recursion_count--;
        KV_TRACE("Mutex %p recursion count decrease to %d\n", static_cast<void *>(m),
              static_cast<int>(m->recursion_count));
        return 0;
    }
    // Unlinked before the release, since the next holder uses the same link for its own held list.
    if (m->lock_class) llist_d_remove(&m->held);
    note_release(m);
    int err = pthread_mutex_unlock(&m->lock);
    if (err != 0) {
        KV_TRACE("Unable to unlock mutex ('%s' failed): %s\n", "pthread_mutex_unlock", strerror(err));
        return status_of(err);
    }
    // Lowered only after the mutex is free, so raises stay held off for the whole hold.
    if (m->raise_mode == KVTHREAD_RAISE_INHIBIT) inhibit_adjust(-1);
    KV_TRACE("Mutex %p is unlocked\n", static_cast<void *>(m));
    return 0;
}

// The count must be exactly 1 because the wait gives the POSIX mutex up completely. Raises are let
// through during the wait and held off again after it. As with any POSIX condition, a return does
// not prove the awaited state, so callers test it again.
int kvthread_cond_wait(kvthread_cond_t *cond, kvthread_mutex_t *mutex) {
    const uint32_t self = self_tid();
    KV_ASSERT(mutex->owner == self, 1964);
    KV_ASSERT(mutex->recursion_count == 1, 1965);
    KV_TRACE("Waiting for condition %u\n", static_cast<unsigned>(reinterpret_cast<uintptr_t>(cond)));
    note_release(mutex);
    if (mutex->raise_mode == KVTHREAD_RAISE_INHIBIT) inhibit_adjust(-1);
    kvthread_time_t start{};
    if (mutex->flags & KVTHREAD_MUTEX_TIMING) now(&start);
    KV_ASSERT(pthread_cond_wait(cond, &(mutex->lock)) == 0, 1995);
    note_cond_return(mutex, start);
    KV_TRACE("Got condition %u\n", static_cast<unsigned>(reinterpret_cast<uintptr_t>(cond)));
    return 0;
}

int kvthread_cond_timedwait(kvthread_cond_t *cond, kvthread_mutex_t *mutex,
                            const struct timespec *abstime) {
    const uint32_t self = self_tid();
    KV_ASSERT(mutex->owner == self, 2051);
    KV_ASSERT(mutex->recursion_count == 1, 2052);
    KV_TRACE("Waiting for condition %u\n", static_cast<unsigned>(reinterpret_cast<uintptr_t>(cond)));
    note_release(mutex);
    if (mutex->raise_mode == KVTHREAD_RAISE_INHIBIT) inhibit_adjust(-1);
    kvthread_time_t start{};
    if (mutex->flags & KVTHREAD_MUTEX_TIMING) now(&start);
    int err = pthread_cond_timedwait(cond, &mutex->lock, abstime);
    // A timed-out wait also returns with the mutex locked, so ownership is restored before the
    // result is looked at.
    note_cond_return(mutex, start);
    KV_ASSERT(err == 0 || err == ETIMEDOUT, 2095);
    KV_TRACE("Got condition %u\n", static_cast<unsigned>(reinterpret_cast<uintptr_t>(cond)));
    return err == ETIMEDOUT ? KS_ETIMEDOUT : 0;
}

int kvthread_rwlock_init(kvthread_rwlock_t *lock, int type) {
    int err = pthread_rwlock_init(&lock->lock, nullptr);
    if (err != 0) {
        KV_TRACE("Unable to initialize rwlock ('%s' failed): %s\n", "pthread_rwlock_init",
              strerror(err));
        return status_of(err);
    }
    lock->type = type;
    lock->writer.store(0);
    return 0;
}

int kvthread_rwlock_destroy(kvthread_rwlock_t *lock) {
    int err = pthread_rwlock_destroy(&lock->lock);
    if (err != 0)
        KV_TRACE("Unable to destroy rwlock %u\n",
              static_cast<unsigned>(reinterpret_cast<uintptr_t>(lock)));
    return status_of(err);
}

int kvthread_rwlock_rdlock(kvthread_rwlock_t *lock) { return rw_lock(lock, false, false); }
int kvthread_rwlock_rdlock_trylock(kvthread_rwlock_t *lock) { return rw_lock(lock, false, true); }
int kvthread_rwlock_wrlock(kvthread_rwlock_t *lock) { return rw_lock(lock, true, false); }
int kvthread_rwlock_wrlock_trylock(kvthread_rwlock_t *lock) { return rw_lock(lock, true, true); }

int kvthread_rwlock_unlock(kvthread_rwlock_t *lock) {
    // The write holder clears its mark while it still holds the lock, so
    // that it never wipes the mark of the writer after it; a reader has
    // none to clear.
    const uint32_t self = self_tid();
    const bool writer = lock->writer.load(std::memory_order_relaxed) == self;
    if (writer) lock->writer.store(0);
    int err = pthread_rwlock_unlock(&lock->lock);
    if (err != 0) {
        // The lock was not released, so the write mark is put back.
        if (writer) lock->writer.store(self);
        KV_TRACE("Unable to unlock rwlock ('%s' failed): %s\n", "pthread_rwlock_unlock",
              strerror(err));
        return status_of(err);
    }
    if (lock->type == 1) inhibit_adjust(-1);
    KV_TRACE("Unlocked rwlock: %p\n", static_cast<void *>(lock));
    return 0;
}

// Reaches every thread in the list, the caller included. The field is atomic because
// kvthread_get_raise_status reads it without the mutex.
void kvthread_set_raise_status_all(int status) {
    kvthread_mutex_lock(&state_mutex);
    if (state_list.next)
        for (llist_d_elem_t *e = llist_d_first(&state_list); e; e = llist_d_next(&state_list, e))
            static_cast<kvthread_state_t *>(e->data)->raise_status.store(status);
    kvthread_mutex_unlock(&state_mutex);
}

// Finds the thread's list entry once and keeps it in the block, so later calls need no lock. The
// search is for the calling thread, so a block passed in must be the caller's own; null selects
// it.
int kvthread_get_raise_status(pfm_tls_t *block) {
    if (block == nullptr) block = pfm_get_tls();
    if (block->state == nullptr) {
        kvthread_init();
        kvthread_mutex_lock(&state_mutex);
        kvthread_state_t *s = find_state(kvthread_self());
        if (s == nullptr) s = kvthread_state_list_add(kvthread_self());
        block->state = s;
        kvthread_mutex_unlock(&state_mutex);
    }
    return block->state->raise_status.load();
}

void kvthread_clear_raise_status(pfm_tls_t *block) {
    if (block == nullptr) block = pfm_get_tls();
    // Without a remembered entry nothing is changed, and none is looked up or created.
    if (block->state) block->state->raise_status.store(0);
}

// Adding a thread twice is harmless: the existing entry is returned with its raise status
// unchanged. The result is never null, since running out of memory aborts. The trace lines show
// the caller's host id, which differs from the added thread's when kvthread_create calls this.
kvthread_state_t *kvthread_state_list_add(kvthread_t tid) {
    kvthread_mutex_lock(&state_mutex);
    KV_TRACE("Adding thread %lu to process\n", static_cast<unsigned long>(kvthread_host_tid()));
    kvthread_state_t *s = find_state(tid);
    if (s != nullptr) {
        KV_TRACE("thread %lu has already been in state list.\n",
              static_cast<unsigned long>(kvthread_host_tid()));
    } else {
        s = new (std::nothrow) kvthread_state_t;
        if (s == nullptr) {
            KV_TRACE("Fail to add thread %lu to process",
                  static_cast<unsigned long>(kvthread_host_tid()));
            abort();
        }
        s->thread = tid;
        s->raise_status.store(0);
        s->link = {nullptr, nullptr, nullptr};
        llist_d_insert(&state_list, s, &s->link, nullptr);
    }
    kvthread_mutex_unlock(&state_mutex);
    return s;
}

void kvthread_state_list_remove(kvthread_t tid) {
    kvthread_mutex_lock(&state_mutex);
    kvthread_state_t *s = find_state(tid);
    if (s == nullptr) {
        KV_TRACE("thread %lu does not exist in state list.\n",
              static_cast<unsigned long>(kvthread_host_tid()));
    } else {
        llist_d_remove(&s->link);
        if (kvthread_equal(tid, kvthread_self())) {
            // The thread's block may still remember this entry; it is cleared before the delete so
            // that kvthread_get_raise_status does not read freed memory.
            pfm_tls_t *block = pfm_get_tls();
            if (block->state == s) block->state = nullptr;
        }
        delete s;
    }
    kvthread_mutex_unlock(&state_mutex);
}

void kvthread_state_list_drop(kvthread_state_t *entry) {
    if (entry == nullptr) return;
    kvthread_mutex_lock(&state_mutex);
    // A null next pointer marks an entry that is not linked; it is then only freed.
    if (entry->link.next != nullptr) llist_d_remove(&entry->link);
    delete entry;
    kvthread_mutex_unlock(&state_mutex);
}
