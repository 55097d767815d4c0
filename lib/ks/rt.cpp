// The event loop.
#include "lib/ks/rt.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <atomic>
#include <mutex>
#include <new>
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
// Whether `timers` holds an event; set under the lock, read without it by a
// pass that needs no lock when nothing is scheduled.
std::atomic<bool> any_timers{false};
fd_list fd_lists[4];         // readable, writable, exception, second readable
set_handler *set_lists[3];   // readable, writable, exception
std::atomic<bool> shutdown_requested{false};
bool lists_changed = false;
ks_fd_set *pass_sets = nullptr;  // read, write, exception, ready subset
// Counts changes of the handler lists (made under the lock).
std::atomic<uint64_t> list_changes{0};

// A handler as the pass's build saw it: its node and a copy of it.  While
// no list has changed since, the copies are what the lists hold, and a
// pass serves from them without the lock.
template <class H>
struct seen {
    H *node;
    H copy;
};
std::vector<seen<fd_handler>> seen_fds[4];
std::vector<seen<set_handler>> seen_sets[3];
uint64_t seen_at = ~0ull;  // list_changes when the copies were made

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
    any_timers.store(true, std::memory_order_release);
}

// Under the lock: unlinks a scheduled event and retires it.
void retire_event(rt_event *ev) {
    if (ev->prev) ev->prev->next = ev->next;
    else timers = ev->next;
    if (ev->next) ev->next->prev = ev->prev;
    ev->state = RT_EVENT_DONE;
    any_timers.store(timers != nullptr, std::memory_order_release);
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

// Adds the descriptors of the copied handlers and sets to `set`.
void build_set(ks_fd_set *set, const std::vector<seen<fd_handler>> *a,
               const std::vector<seen<fd_handler>> *b, const std::vector<seen<set_handler>> &sets) {
    ks_fd_zero(set);
    for (const auto *l : {a, b}) {
        if (!l) continue;
        for (const seen<fd_handler> &h : *l) ks_fd_add(h.copy.fd, set);
    }
    for (const seen<set_handler> &h : sets) {
        const ks_fd_set *mine = h.copy.set;
        uint32_t n = mine->fd_count;
        if (n == 0 || set->fd_count + n > MAX_FD_HANDLERS) continue;
        for (uint32_t i = 0; i < n; ++i) ks_fd_add(mine->fd_array[i], set);
    }
}

// One handler against the ready set: takes its descriptors out of the set
// and says whether it is to be called (by call, without the lock).
bool take(const fd_handler &h, ks_fd_set *ready) {
    if (!ks_fd_isset(h.fd, ready)) return false;
    ks_fd_clr(h.fd, ready);
    return true;
}
void call(const fd_handler &h) { h.callback(h.fd, h.arg); }

bool take(const set_handler &h, ks_fd_set *ready) {
    ks_fd_set *subset = &pass_sets[3];
    ks_fd_zero(subset);
    const ks_fd_set *mine = h.set;
    for (uint32_t i = 0; i < mine->fd_count && ready->fd_count; ++i) {
        const int fd = mine->fd_array[i];
        for (uint32_t k = 0; k < ready->fd_count; k++)
            if (ready->fd_array[k] == fd) {
                subset->fd_array[subset->fd_count++] = fd;
                ready->fd_array[k] = ready->fd_array[--ready->fd_count];
                break;
            }
    }
    return subset->fd_count != 0;
}
void call(const set_handler &h) { h.callback(&pass_sets[3], h.arg); }

fd_handler **head_of(fd_list *l) { return &l->head; }
set_handler **head_of(set_handler **l) { return l; }

// Entered under the lock: serves a list from node h on against the ready
// set.  Returns with the lock held, or, once a callback leaves nothing
// ready in the set, without it (false).
template <class H>
bool walk_live(H **head, H *h, ks_fd_set *ready) {
    while (h) {
        if (!take(*h, ready)) {
            h = h->next;
            continue;
        }
        const H one = *h;
        unlock();
        call(one);
        if (ready->fd_count == 0) return false;
        lock();
        if (lists_changed) {
            lists_changed = false;
            h = *head;
        } else {
            h = h->next;
        }
    }
    return true;
}

// How a pass walks its lists: from what its build saw (no lock), or the
// lists themselves with the lock held, or not held.
enum class walk { seen, held, free };

// Entered without the lock while no list has changed since the build:
// serves a list from its copies.  Once a callback changed a list, the rest
// is walked live from where the lists then say.
template <class H>
walk walk_seen(H **head, const std::vector<seen<H>> &list, ks_fd_set *ready, uint64_t built) {
    for (size_t i = 0; i < list.size(); i++) {
        const seen<H> one = list[i];  // a callback may run a pass of its own
        if (!take(one.copy, ready)) continue;
        call(one.copy);
        const bool same = list_changes.load(std::memory_order_acquire) == built;
        if (ready->fd_count == 0) return same ? walk::seen : walk::free;
        if (same) continue;
        lock();
        // Without a removal since the build the node is still in its list.
        H *h = lists_changed ? *head : one.node->next;
        lists_changed = false;
        return walk_live(head, h, ready) ? walk::held : walk::free;
    }
    return walk::seen;
}

// Under the lock: the sets of one pass, from the handlers; the write and
// exception sets are null when no handler wants them.
struct pass {
    ks_fd_set *rd, *wr, *ex;
    uint64_t changes;  // list_changes at the build
};

template <class H>
void see(std::vector<seen<H>> &into, H *h) {
    into.clear();
    try {
        for (; h; h = h->next) into.push_back({h, *h});
    } catch (const std::bad_alloc &) {
        malloc_failed(__LINE__);
        pfm_panic(kSource, __LINE__);
    }
}

// Under the lock: the copies of the handler lists, made anew when a
// registration changed since they were made.
void refresh_copies() {
    const uint64_t changes = list_changes.load(std::memory_order_relaxed);
    if (seen_at != changes) {
        for (int k = 0; k < 4; k++) see(seen_fds[k], fd_lists[k].head);
        for (int k = 0; k < 3; k++) see(seen_sets[k], set_lists[k]);
        seen_at = changes;
    }
    lists_changed = false;
}

// Whether the copies are what the lists hold (read without the lock).
bool copies_current() { return list_changes.load(std::memory_order_acquire) == seen_at; }

// The sets of one pass, from the copies (main thread; no lock needed).
pass build_pass() {
    if (!pass_sets) {
        pass_sets = static_cast<ks_fd_set *>(stg_malloc(4 * sizeof(ks_fd_set)));
        if (!pass_sets) {
            malloc_failed(__LINE__);
            pfm_panic(kSource, __LINE__);
        }
    }
    pass p{&pass_sets[0], nullptr, nullptr, seen_at};
    build_set(p.rd, &seen_fds[0], &seen_fds[3], seen_sets[0]);
    if (!seen_fds[1].empty() || !seen_sets[1].empty()) {
        p.wr = &pass_sets[1];
        build_set(p.wr, &seen_fds[1], nullptr, seen_sets[1]);
    }
    if (!seen_fds[2].empty() || !seen_sets[2].empty()) {
        p.ex = &pass_sets[2];
        build_set(p.ex, &seen_fds[2], nullptr, seen_sets[2]);
    }
    return p;
}

// One descriptor pass over sets that build_pass made; entered without the
// lock and with one raise inhibit held.
void descriptor_pass(const pass &p, struct timeval *wait) {
    int n = pfm_select_inhibited(0, p.rd, p.wr, p.ex, wait);
    if (n == 0 || (n < 0 && errno == EINTR)) {
        pfm_enable();
        return;
    }
    RT_ASSERT(errno == EINTR || n > 0);
    pfm_enable();
    // Each list in turn against its ready set; a set with nothing left
    // ready is not walked.  While the lists are as the build saw them, the
    // pass serves from its copies; else it walks them under the lock.
    walk state = walk::seen;
    auto serve = [&](auto list, const auto &seen_list, ks_fd_set *ready) {
        if (!ready || ready->fd_count == 0) return;
        if (state == walk::seen) {
            if (list_changes.load(std::memory_order_acquire) == p.changes) {
                state = walk_seen(head_of(list), seen_list, ready, p.changes);
                return;
            }
            state = walk::free;
        }
        if (state == walk::free) {
            lock();
            lists_changed = false;
        }
        state = walk_live(head_of(list), *head_of(list), ready) ? walk::held : walk::free;
    };
    serve(&fd_lists[0], seen_fds[0], p.rd);
    serve(&fd_lists[3], seen_fds[3], p.rd);
    serve(&set_lists[0], seen_sets[0], p.rd);
    serve(&fd_lists[1], seen_fds[1], p.wr);
    serve(&set_lists[1], seen_sets[1], p.wr);
    serve(&fd_lists[2], seen_fds[2], p.ex);
    serve(&set_lists[2], seen_sets[2], p.ex);
    if (state == walk::held) unlock();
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
    list_changes.fetch_add(1, std::memory_order_release);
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
        list_changes.fetch_add(1, std::memory_order_release);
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
    list_changes.fetch_add(1, std::memory_order_release);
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
        list_changes.fetch_add(1, std::memory_order_release);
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
        if (shutdown_requested.load(std::memory_order_acquire)) {
            pfm_enable();
            break;
        }
        // With nothing scheduled and no registration changed, a pass needs
        // no lock at all.
        if (!any_timers.load(std::memory_order_acquire) && copies_current()) {
            descriptor_pass(build_pass(), nullptr);
            continue;
        }
        lock();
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
        refresh_copies();
        unlock();
        descriptor_pass(build_pass(), wait);
    }
    lock();
    shutdown_requested = false;
    unlock();
}

void rt_poll() {
    RT_ASSERT(KVTHREAD_IS_MAIN_THREAD());
    struct timeval zero{0, 0};
    pfm_inhibit();
    if (!copies_current()) {
        lock();
        refresh_copies();
        unlock();
    }
    descriptor_pass(build_pass(), &zero);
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
