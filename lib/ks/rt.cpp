// The event loop.
#include "lib/ks/rt.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "lib/ks/imsg.h"
#include "lib/ks/svc.h"
#include "lib/ks/kvthread.h"
#include "lib/ks/pfm.h"
#include "lib/ks/stg.h"

namespace {

constexpr const char *kSource = "lib/ks/rt";

constexpr imsg_msg_def rt_defs[] = {
    {2, "Rt event 0x%X(0x%X) at %X.%d"},
    {3, "Select failed: %s\n"},
    {4, "Malloc failed at \"%s\":%d\n"},
    {5, "rt_proc: child death signal handler conflict!\n"},
    {6, "Socket select occurred: Unknown error status %d\n"},
    {7, "Unable to allocate timer\n"},
    {8, "rt_proc: WaitForMultipleObjects failed: %ld\n"},
    {9, "File descriptor (%d) too large for rt\n"},
    {10, "File descriptors too large for select, limiting\n"},
    {11, "Unable to set multithread mode\n"},
    {12, "Unable to set worker threads number\n"},
    {13, "Unable to get current multithread mode\n"},
    {14, "Unable to get current worker threads number\n"},
};
IMSG_DEFINE_TABLE(rt_table, "ks_lib", "rt", 15, rt_defs);
static_assert(rt_table.count == 13);

kvthread_mutex_t loop_mutex = KVTHREAD_MUTEX_INITIALIZER;
void lock() { kvthread_mutex_lock(&loop_mutex); }
void unlock() { kvthread_mutex_unlock(&loop_mutex); }

// The thread layer's bound thread (pfm binds the first thread that starts it).
bool is_main_thread() {
    pfm_init();
    return kvthread_equal(kvthread_attached_tid(), kvthread_self());
}
#define KVTHREAD_IS_MAIN_THREAD() is_main_thread()

#define RT_ASSERT(cond)                                              \
    do {                                                             \
        if (!(cond)) pfm_assert_fail(#cond, kSource, __LINE__);      \
    } while (0)

// rt message 2, printed as an error.
void malloc_failed(int line) { imsg_print(IMSG_TYPE_ERROR, &rt_table, 2, kSource, line); }

}  // namespace

const imsg_msg_table_t *_rt_ks_msg_table_adr() { return &rt_table; }

namespace {

// ---- loop state (under the loop lock) ----

constexpr int MAX_FD_HANDLERS = 1023;

struct fd_handler {
    fd_handler *next;
    rt_fd_callback_t callback;
    int fd;
    void *arg;
};

struct set_handler {
    set_handler *next;
    rt_fd_set_callback_t callback;
    const ks_fd_set *set;
    void *arg;
};

struct fd_list {
    fd_handler *head = nullptr;
    int count = 0;
};

rt_event *timers = nullptr;
rt_event *free_events = nullptr;
fd_list fd_lists[4];         // readable, writable, exception, second readable
set_handler *set_lists[3];   // readable, writable, exception
bool shutdown_requested = false;
bool lists_changed = false;
ks_fd_set *pass_sets = nullptr;  // read, write, exception, ready subset

void (*clock_fn)(struct timeval *) = nullptr;

void now(struct timeval *tv) {
    if (clock_fn) clock_fn(tv);
    else gettimeofday(tv, nullptr);
}

// Kind -> list; null for kind 5.  Other kinds end the process.
fd_list *list_of_kind(int kind) {
    static const int map[] = {0, 1, 2, 3, 1};
    if (kind == 5) return nullptr;
    if (kind < 0 || kind > 5) pfm_panic(kSource, __LINE__);
    return &fd_lists[map[kind]];
}

set_handler **set_list_of_kind(int kind) {
    if (kind < 0 || kind > 2) pfm_panic(kSource, __LINE__);
    return &set_lists[kind];
}

bool earlier_or_equal(const struct timeval &a, const struct timeval &b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_usec <= b.tv_usec);
}

// Under the lock: an event from the caller's memory, the free list or the heap.
rt_event *take_event(rt_event *memory) {
    if (memory) {
        memory->user_memory = 1;
        return memory;
    }
    rt_event *ev = free_events;
    if (ev) {
        free_events = ev->next;
    } else {
        ev = static_cast<rt_event *>(stg_malloc(sizeof(rt_event)));
        if (!ev) return nullptr;
    }
    ev->user_memory = 0;
    return ev;
}

// Under the lock: inserts behind every event due at the same time or earlier.
void insert_event(rt_event *ev) {
    rt_event *prev = nullptr, *cur = timers;
    while (cur && earlier_or_equal(cur->when, ev->when)) {
        prev = cur;
        cur = cur->next;
    }
    ev->prev = prev;
    ev->next = cur;
    if (cur) cur->prev = ev;
    if (prev) prev->next = ev;
    else timers = ev;
    ev->state = RT_EVENT_SCHEDULED;
}

// Under the lock: unlinks a scheduled event and retires it.
void retire_event(rt_event *ev) {
    if (ev->prev) ev->prev->next = ev->next;
    else timers = ev->next;
    if (ev->next) ev->next->prev = ev->prev;
    ev->state = RT_EVENT_DONE;
    if (!ev->user_memory) {
        ev->next = free_events;
        free_events = ev;
    }
}

rt_event *schedule(rt_callback_t cb, void *arg, const struct timeval &when, rt_event *memory) {
    lock();
    rt_event *ev = take_event(memory);
    if (!ev) {
        unlock();
        malloc_failed(__LINE__);
        return nullptr;
    }
    ev->when = when;
    ev->callback = cb;
    ev->arg = arg;
    insert_event(ev);
    unlock();
    return ev;
}

struct timeval after_seconds(int seconds) {
    struct timeval t;
    now(&t);
    t.tv_sec += seconds;
    return t;
}

// Under the lock: adds the handlers' descriptors and sets to `set`.
void build_set(ks_fd_set *set, const fd_list *a, const fd_list *b, const set_handler *sets) {
    ks_fd_zero(set);
    for (const fd_list *l : {a, b}) {
        if (!l) continue;
        for (const fd_handler *h = l->head; h; h = h->next) ks_fd_add(h->fd, set);
    }
    for (const set_handler *h = sets; h; h = h->next) {
        uint32_t n = h->set->fd_count;
        if (n == 0 || set->fd_count + n > MAX_FD_HANDLERS) continue;
        for (uint32_t i = 0; i < n; ++i) ks_fd_add(h->set->fd_array[i], set);
    }
}

// Under the lock: serves one descriptor list against the ready set.
void dispatch_fds(fd_list *list, ks_fd_set *ready) {
    fd_handler *h = list->head;
    while (h) {
        if (!ks_fd_isset(h->fd, ready)) {
            h = h->next;
            continue;
        }
        ks_fd_clr(h->fd, ready);
        rt_fd_callback_t cb = h->callback;
        int fd = h->fd;
        void *arg = h->arg;
        unlock();
        cb(fd, arg);
        lock();
        if (lists_changed) {
            lists_changed = false;
            h = list->head;
        } else {
            h = h->next;
        }
    }
}

// Under the lock: serves one set-handler list against the ready set.
void dispatch_sets(set_handler **list, ks_fd_set *ready) {
    ks_fd_set *subset = &pass_sets[3];
    set_handler *h = *list;
    while (h) {
        ks_fd_zero(subset);
        const ks_fd_set *mine = h->set;
        for (uint32_t i = 0; i < mine->fd_count; ++i)
            if (ks_fd_isset(mine->fd_array[i], ready)) ks_fd_add(mine->fd_array[i], subset);
        for (uint32_t i = 0; i < mine->fd_count; ++i) ks_fd_clr(mine->fd_array[i], ready);
        if (subset->fd_count == 0) {
            h = h->next;
            continue;
        }
        rt_fd_set_callback_t cb = h->callback;
        void *arg = h->arg;
        unlock();
        cb(subset, arg);
        lock();
        if (lists_changed) {
            lists_changed = false;
            h = *list;
        } else {
            h = h->next;
        }
    }
}

// One descriptor pass; entered with one raise inhibit held.
void descriptor_pass(struct timeval *wait) {
    if (!pass_sets) {
        pass_sets = static_cast<ks_fd_set *>(stg_malloc(4 * sizeof(ks_fd_set)));
        if (!pass_sets) {
            malloc_failed(__LINE__);
            pfm_panic(kSource, __LINE__);
        }
    }
    ks_fd_set *rd = &pass_sets[0], *wr = nullptr, *ex = nullptr;
    lock();
    build_set(rd, &fd_lists[0], &fd_lists[3], set_lists[0]);
    if (fd_lists[1].head || set_lists[1]) {
        wr = &pass_sets[1];
        build_set(wr, &fd_lists[1], nullptr, set_lists[1]);
    }
    if (fd_lists[2].head || set_lists[2]) {
        ex = &pass_sets[2];
        build_set(ex, &fd_lists[2], nullptr, set_lists[2]);
    }
    unlock();
    int n = pfm_select_inhibited(0, rd, wr, ex, wait);
    if (n == 0 || (n < 0 && errno == EINTR)) {
        pfm_enable();
        return;
    }
    RT_ASSERT(errno == EINTR || n > 0);
    pfm_enable();
    lock();
    lists_changed = false;
    dispatch_fds(&fd_lists[0], rd);
    dispatch_fds(&fd_lists[3], rd);
    dispatch_sets(&set_lists[0], rd);
    if (wr) {
        dispatch_fds(&fd_lists[1], wr);
        dispatch_sets(&set_lists[1], wr);
    }
    if (ex) {
        dispatch_fds(&fd_lists[2], ex);
        dispatch_sets(&set_lists[2], ex);
    }
    unlock();
}

void ignore_sigpipe() {
    static std::once_flag once;
    std::call_once(once, [] { signal(SIGPIPE, SIG_IGN); });
}

}  // namespace

rt_event *rt_sched_abs(rt_callback_t callback, void *arg, const struct timeval *when) {
    return schedule(callback, arg, *when, nullptr);
}

rt_event *rt_sched_rel(rt_callback_t callback, void *arg, const struct timeval *delay) {
    struct timeval abs_time;
    now(&abs_time);
    const struct timeval *timeout = delay;
    RT_ASSERT(timeout->tv_sec >= 0 && timeout->tv_sec < abs_time.tv_sec);
    abs_time.tv_sec += delay->tv_sec;
    abs_time.tv_usec += delay->tv_usec;
    abs_time.tv_sec += abs_time.tv_usec / 1000000;
    abs_time.tv_usec %= 1000000;
    return schedule(callback, arg, abs_time, nullptr);
}

rt_event *rt_sched(rt_callback_t callback, void *arg, int seconds, int) {
    return schedule(callback, arg, after_seconds(seconds), nullptr);
}

rt_event *rt_sched_int(rt_callback_t callback, void *arg, int seconds, int,
                       rt_event *memory, unsigned memory_size) {
    unsigned max_event_size = memory_size;
    RT_ASSERT(max_event_size >= sizeof(struct rt_event));
    return schedule(callback, arg, after_seconds(seconds), memory);
}

int rt_unsched(rt_event *event) {
    lock();
    int r = event->state == RT_EVENT_SCHEDULED;
    if (r) retire_event(event);
    unlock();
    return r;
}

rt_event *rt_resched(rt_event *event, int seconds) {
    lock();
    if (event->state != RT_EVENT_SCHEDULED) {
        unlock();
        return nullptr;
    }
    // Taken before the old one is retired, so the handle always changes.
    rt_event *ev = take_event(nullptr);
    if (!ev) {
        unlock();
        malloc_failed(__LINE__);
        return nullptr;
    }
    ev->callback = event->callback;
    ev->arg = event->arg;
    ev->when = after_seconds(seconds);
    retire_event(event);
    insert_event(ev);
    unlock();
    return ev;
}

int rt_handle_fd(int kind, rt_fd_callback_t callback, int fd, void *arg) {
    fd_list *list = list_of_kind(kind);
    if (!list) return 1;
    lock();
    for (fd_handler *elem = list->head; elem; elem = elem->next) RT_ASSERT(elem->fd != fd);
    if (list->count >= MAX_FD_HANDLERS) {
        unlock();
        return 0;
    }
    auto *h = static_cast<fd_handler *>(stg_malloc(sizeof(fd_handler)));
    if (!h) {
        unlock();
        malloc_failed(__LINE__);
        return 0;
    }
    *h = {list->head, callback, fd, arg};
    list->head = h;
    ++list->count;
    unlock();
    return 1;
}

int rt_unhandle_fd(int kind, int fd) {
    fd_list *list = list_of_kind(kind);
    if (!list) return 1;
    lock();
    for (fd_handler **p = &list->head; *p; p = &(*p)->next) {
        if ((*p)->fd != fd) continue;
        fd_handler *gone = *p;
        *p = gone->next;
        stg_free(gone);
        --list->count;
        lists_changed = true;
        unlock();
        return 1;
    }
    unlock();
    return 0;
}

int rt_handle_fd_set(int kind, rt_fd_set_callback_t callback, const ks_fd_set *set, void *arg) {
    set_handler **list = set_list_of_kind(kind);
    const ks_fd_set *fd_set_fds = set;
    lock();
    for (set_handler *elem = *list; elem; elem = elem->next) {
        const ks_fd_set *elem_fd_set_fds = elem->set;
        RT_ASSERT(elem_fd_set_fds != fd_set_fds);
    }
    auto *h = static_cast<set_handler *>(stg_malloc(sizeof(set_handler)));
    if (!h) {
        unlock();
        malloc_failed(__LINE__);
        return 0;
    }
    *h = {*list, callback, set, arg};
    *list = h;
    unlock();
    return 1;
}

int rt_unhandle_fd_set(int kind, const ks_fd_set *set) {
    set_handler **list = set_list_of_kind(kind);
    lock();
    for (set_handler **p = list; *p; p = &(*p)->next) {
        if ((*p)->set != set) continue;
        set_handler *gone = *p;
        *p = gone->next;
        stg_free(gone);
        lists_changed = true;
        unlock();
        return 1;
    }
    unlock();
    return 0;
}

int rt_fd_validate_max_fd(int) { return 1; }

void rt_init() { ignore_sigpipe(); }

void rt_run() {
    RT_ASSERT(KVTHREAD_IS_MAIN_THREAD());
    ignore_sigpipe();
    for (;;) {
        pfm_inhibit();
        lock();
        if (shutdown_requested) {
            unlock();
            pfm_enable();
            break;
        }
        struct timeval remaining, *wait = nullptr;
        if (timers) {
            struct timeval t;
            now(&t);
            remaining.tv_sec = timers->when.tv_sec - t.tv_sec;
            remaining.tv_usec = timers->when.tv_usec - t.tv_usec;
            while (remaining.tv_usec < 0) {
                remaining.tv_usec += 1000000;
                --remaining.tv_sec;
            }
            while (remaining.tv_usec >= 1000000) {
                remaining.tv_usec -= 1000000;
                ++remaining.tv_sec;
            }
            if (remaining.tv_sec > 100000000) remaining.tv_sec = 100000000;
            if (remaining.tv_sec < 0) {
                rt_event *ev = timers;
                rt_callback_t cb = ev->callback;
                void *arg = ev->arg;
                retire_event(ev);
                unlock();
                pfm_enable();
                cb(arg);
                continue;
            }
            wait = &remaining;
        }
        unlock();
        descriptor_pass(wait);
    }
    lock();
    shutdown_requested = false;
    unlock();
}

void rt_poll() {
    RT_ASSERT(KVTHREAD_IS_MAIN_THREAD());
    struct timeval zero{0, 0};
    pfm_inhibit();
    descriptor_pass(&zero);
}

void rt_shutdown() {
    lock();
    shutdown_requested = true;
    unlock();
}

int rt_set_worker_threads(int count) {
    if (count < 0) return 1;
    int mode = count != 0 ? 1 : 0;
    if (!ks_rpc_control(KS_RPC_SET_MT_MODE, &mode)) {
        imsg_print(IMSG_TYPE_ERROR, &rt_table, 9);
        return 1;
    }
    if (mode && !ks_rpc_control(KS_RPC_SET_WORKERS, &count)) {
        imsg_print(IMSG_TYPE_ERROR, &rt_table, 10);
        return 1;
    }
    RT_ASSERT(ks_svc_setup_threads());
    return 0;
}

int rt_get_worker_threads(int *count) {
    int mode = 0;
    if (!ks_rpc_control(KS_RPC_GET_MT_MODE, &mode)) {
        imsg_print(IMSG_TYPE_ERROR, &rt_table, 11);
        return 1;
    }
    if (mode == 0) {
        *count = 0;
        return 0;
    }
    if (!ks_rpc_control(KS_RPC_GET_WORKERS, count)) {
        imsg_print(IMSG_TYPE_ERROR, &rt_table, 12);
        return 1;
    }
    return 0;
}

void rt_gettime(struct timeval *tv) {
    lock();
    now(tv);
    unlock();
}

void rt_set_clock(void (*fn)(struct timeval *)) {
    lock();
    clock_fn = fn;
    unlock();
}
