// RPC service layer: the transport table and its descriptor sets, the
// program callouts, serving a ready set, held replies with their event-loop
// share, replies, settings and the worker-pool mode with its update-select
// channel.
//
// Locks nest: transport table, then update-select; workers, then one
// worker's mutex.  The callout lock is never held while a dispatch runs.
#include "lib/ks/svc.h"
#include "lib/ks/kvthread.h"
#include "lib/ks/rpc_msg.h"
#include "lib/ks/rt.h"
#include "lib/ks/svc_int.h"
#include "lib/ks/sysutl.h"

#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

ks_fd_set ks_svc_fdset;
ks_fd_set ks_svc_output_fdset;

namespace {

constexpr size_t MAX_XPRTS = 1023;

// A held lock of the thread layer, released at scope end.
template <typename L, int (*Lock)(L *), int (*Unlock)(L *)>
class held {
public:
    explicit held(L &l) : l_(l) { lock(); }
    ~held() {
        if (held_) unlock();
    }
    held(const held &) = delete;
    held &operator=(const held &) = delete;
    void lock() {
        Lock(&l_);
        held_ = true;
    }
    void unlock() {
        held_ = false;
        Unlock(&l_);
    }

private:
    L &l_;
    bool held_ = false;
};
using rd_lock = held<kvthread_rwlock_t, kvthread_rwlock_rdlock, kvthread_rwlock_unlock>;
using wr_lock = held<kvthread_rwlock_t, kvthread_rwlock_wrlock, kvthread_rwlock_unlock>;
using mx_lock = held<kvthread_mutex_t, kvthread_mutex_lock, kvthread_mutex_unlock>;

// ---- tables ----
kvthread_rwlock_t table_lock = KVTHREAD_RWLOCK_INITIALIZER(0);  // also guards max_record
// A plain array: never destroyed, so transports outlive static destruction.
ks_xprt_t *xprts[MAX_XPRTS];
size_t nxprts;
int max_record;
// Counts removals from the table: while it stands still, every transport
// that was registered still is.
std::atomic<uint64_t> unregistrations{0};
// Counts every change of the table (under its write lock).
std::atomic<uint64_t> table_changes{0};

// A thread's copy of the table with each transport's descriptor, made under
// the lock and good while table_changes stands still: serving a ready set
// then looks its transports up without the lock.
struct table_copy {
    struct entry {
        ks_xprt_t *x;
        int fd;
    };
    uint64_t at = ~0ull;
    size_t n = 0;
    entry *e = nullptr;  // room for MAX_XPRTS
    ~table_copy() { std::free(e); }
};
thread_local table_copy seen_table;

struct callout {
    callout *next;
    uint32_t prog;
    uint32_t vers;
    ks_svc_dispatch_t dispatch;
};
kvthread_rwlock_t callout_lock = KVTHREAD_RWLOCK_INITIALIZER(0);
callout *callouts;
// Counts changes of the callouts (under the lock, after the change).
std::atomic<uint64_t> callout_changes{0};

// What a call's program and version find among the callouts: its dispatch
// routine, or whether other versions of the program are there and their range.
struct callout_match {
    ks_svc_dispatch_t dispatch = nullptr;
    bool known = false;
    uint32_t low = 0xFFFFFFFFu, high = 0;
};

// Under the callout lock.
callout_match find_callout(uint32_t prog, uint32_t vers) {
    callout_match m;
    for (callout *s = callouts; s; s = s->next) {
        if (s->prog != prog) continue;
        if (s->vers == vers) {
            m.dispatch = s->dispatch;
            break;
        }
        m.known = true;
        m.low = std::min(m.low, s->vers);
        m.high = std::max(m.high, s->vers);
    }
    return m;
}

// Each thread's last match, good while the callouts have not changed since:
// a server that serves one program asks the lock once per change.
struct last_match {
    uint64_t changes = ~0ull;
    uint32_t prog = 0, vers = 0;
    callout_match m;
};
thread_local last_match last;

callout_match lookup_callout(uint32_t prog, uint32_t vers) {
    const uint64_t changes = callout_changes.load(std::memory_order_acquire);
    if (last.changes == changes && last.prog == prog && last.vers == vers) return last.m;
    rd_lock c(callout_lock);
    last = {callout_changes.load(std::memory_order_relaxed), prog, vers, find_callout(prog, vers)};
    return last.m;
}

// ---- settings ----
int mt_mode;
int worker_count = 16;
bool set_up;
kvthread_mutex_t settings_lock = KVTHREAD_MUTEX_NORAISE_INITIALIZER;

std::atomic<int> read_wait_ms{35000};

// ---- update-select channel ----
kvthread_rwlock_t us_lock = KVTHREAD_RWLOCK_INITIALIZER(0);
int us_write_fd = -1;
bool us_byte_pending;
bool us_in_select = true;
ks_xprt_t *us_xprt;
// Set once the channel has been made; before that its flags are unused.
std::atomic<bool> us_made{false};

// ---- workers ----
struct worker {
    worker *next;
    kvthread_cond_t cv;
    kvthread_mutex_t m;
    kvthread_t tid;
    int list;   // 0 idle, 1 busy
    int state;  // 0 idle, 1 work, 2 exit
    ks_xprt_t *xprt;
};
kvthread_rwlock_t workers_lock = KVTHREAD_RWLOCK_INITIALIZER(0);
worker *idle_list, *busy_list;
kvthread_mutex_t disp_mutex = KVTHREAD_MUTEX_NORAISE_INITIALIZER;
kvthread_cond_t disp_cond;
bool disp_waiting;

bool unlink_worker(worker **head, worker *w) {
    for (worker **p = head; *p; p = &(*p)->next)
        if (*p == w) {
            *p = w->next;
            w->next = nullptr;
            return true;
        }
    return false;
}

bool registered_locked(const ks_xprt_t *x) {
    return std::find(xprts, xprts + nxprts, x) != xprts + nxprts;
}

bool is_registered(const ks_xprt_t *x) {
    rd_lock t(table_lock);
    return registered_locked(x);
}

// The first transport, in table order, whose descriptor is in `work`;
// takes the descriptor out of `work`.  Null when none is.
ks_xprt_t *take_ready(ks_fd_set *work) {
    table_copy &c = seen_table;
    if (c.at != table_changes.load(std::memory_order_acquire)) {
        if (!c.e) c.e = static_cast<table_copy::entry *>(std::malloc(MAX_XPRTS * sizeof *c.e));
        rd_lock t(table_lock);
        if (!c.e) {  // no room for a copy: the table itself, under the lock
            for (size_t i = 0; i < nxprts; i++)
                if (ks_fd_isset(xprts[i]->xp_fd, work)) {
                    ks_fd_clr(xprts[i]->xp_fd, work);
                    return xprts[i];
                }
            return nullptr;
        }
        c.at = table_changes.load(std::memory_order_relaxed);
        c.n = nxprts;
        for (size_t i = 0; i < nxprts; i++) c.e[i] = {xprts[i], xprts[i]->xp_fd};
    }
    for (size_t i = 0; i < c.n; i++)
        if (ks_fd_isset(c.e[i].fd, work)) {
            ks_fd_clr(c.e[i].fd, work);
            return c.e[i].x;
        }
    return nullptr;
}

// Wakes the event loop's wait so that its next pass sees the table.
void wake_dispatcher() {
    {
        rd_lock u(us_lock);
        if (!us_in_select || us_byte_pending || us_write_fd < 0) return;
    }
    wr_lock u(us_lock);
    if (!us_in_select || us_byte_pending || us_write_fd < 0) return;
    char zero = 0;
    if (send(us_write_fd, &zero, 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1) us_byte_pending = true;
}

// Receive areas of one call.
struct recv_areas {
    char cred[KS_MAX_AUTH_BYTES];
    char verf[KS_MAX_AUTH_BYTES];
    alignas(16) char cooked[KS_SVC_COOKED_AREA];
};

int reply_accepted(ks_xprt_t *x, int stat, uint32_t low = 0, uint32_t high = 0) {
    ks_rpc_message_t m{};
    m.rm_direction = KS_REPLY;
    m.ru.RM_rmb.rp_stat = KS_MSG_ACCEPTED;
    ks_accepted_reply &ar = m.ru.RM_rmb.ru.RP_ar;
    ar.ar_verf = x->xp_verf;
    ar.ar_stat = stat;
    ar.ru.AR_versions.low = low;
    ar.ru.AR_versions.high = high;
    return x->xp_ops->xp_reply(x, &m);
}

void release_stream_msg(ks_xprt_t *x) {
    std::free(x->xp_stream_msg);
    x->xp_stream_msg = nullptr;
}

// ---- the update-select transport ----
int us_recv(ks_xprt_t *x, ks_rpc_message_t *) {
    char b;
    if (recv(x->xp_fd, &b, 1, MSG_DONTWAIT) != 1)
        std::fprintf(stderr, "update_select_request: bad read count\n");
    wr_lock u(us_lock);
    us_byte_pending = false;
    return 0;
}
int us_stat(ks_xprt_t *) { return KS_XPRT_IDLE; }
int us_getargs(ks_xprt_t *, ks_xdrproc_t, void *) { std::abort(); }
int us_reply(ks_xprt_t *, ks_rpc_message_t *) { std::abort(); }
ks_xdr_t *us_reply_stream(ks_xprt_t *) { std::abort(); }
void us_destroy(ks_xprt_t *x) {
    ks_xprt_unregister(x);
    close(x->xp_fd);
    wr_lock u(us_lock);
    if (us_write_fd >= 0) close(us_write_fd);
    us_write_fd = -1;
    us_xprt = nullptr;
    std::free(x);
}
const ks_xp_ops us_ops = {us_recv,   us_stat,    us_getargs, us_reply,
                          us_reply_stream, us_reply, us_getargs, us_destroy};
int us_control(ks_xprt_t *, unsigned, void *) { return 0; }
const ks_xp_ops2 us_ops2 = {us_control, nullptr};

[[noreturn]] void us_fail(const char *what) {
    std::fprintf(stderr, "ks_mk_update_select_pipe: %s\n", what);
    std::abort();
}

// ---- worker threads ----
void serve_clone(ks_xprt_t *clone) {
    ks_rpc_message_t *msg = nullptr;
    ks_svc_control(clone, KS_SVCGET_CLONE_MSG, &msg);
    alignas(16) static thread_local char cooked[KS_SVC_COOKED_AREA];
    if (msg) ks_svc_serve_call(clone, msg, cooked);
    ks_svc_destroy(clone);
}

void *worker_main(void *arg) {
    auto *w = static_cast<worker *>(arg);
    kvthread_mutex_lock(&w->m);
    for (;;) {
        if (w->state == 0) {
            w->list = 0;
            kvthread_mutex_unlock(&w->m);
            {
                mx_lock d(disp_mutex);
                if (disp_waiting) pthread_cond_broadcast(&disp_cond);
            }
            kvthread_mutex_lock(&w->m);
            while (w->state == 0) kvthread_cond_wait(&w->cv, &w->m);
            continue;
        }
        if (w->state == 1) {
            w->list = 1;
            ks_xprt_t *x = w->xprt;
            kvthread_mutex_unlock(&w->m);
            if (x && ks_svc_control(x, KS_SVCGET_IS_CLONE, nullptr)) {
                serve_clone(x);
                wr_lock t(table_lock);
                wake_dispatcher();
            } else if (x) {
                ks_svc_process_request(x);
                wr_lock t(table_lock);
                mx_lock g(w->m);
                // A connection whose reply waits stays out until it is sent.
                if (w->xprt && registered_locked(x) && !ks_fd_isset(x->xp_fd, &ks_svc_output_fdset)) {
                    ks_fd_add(x->xp_fd, &ks_svc_fdset);
                    wake_dispatcher();
                }
            }
            {
                wr_lock wl(workers_lock);
                mx_lock g(w->m);
                w->xprt = nullptr;
                if (unlink_worker(&busy_list, w)) {
                    w->next = idle_list;
                    idle_list = w;
                    w->state = 0;
                } else {
                    w->state = 2;
                }
            }
            kvthread_mutex_lock(&w->m);
            continue;
        }
        // state 2
        kvthread_mutex_unlock(&w->m);
        {
            wr_lock wl(workers_lock);
            unlink_worker(w->list ? &busy_list : &idle_list, w);
        }
        pthread_cond_destroy(&w->cv);
        kvthread_mutex_destroy(&w->m);
        delete w;
        return nullptr;
    }
}

void hand_to_worker(ks_xprt_t *x) {
    {
        mx_lock d(disp_mutex);
        for (;;) {
            {
                rd_lock wl(workers_lock);
                if (idle_list) break;
            }
            // A worker going idle signals under disp_mutex after it is on the
            // idle list, so this wait cannot miss it.
            disp_waiting = true;
            kvthread_cond_wait(&disp_cond, &disp_mutex);
        }
        disp_waiting = false;
    }
    ks_xprt_t *target = nullptr;
    if (ks_svc_control(x, KS_SVCGET_CLONE, &target) && target) {
        if (!target->xp_ops->xp_recv(target, nullptr)) {
            ks_svc_destroy(target);
            return;
        }
    } else {
        wr_lock t(table_lock);
        ks_fd_clr(x->xp_fd, &ks_svc_fdset);
        target = x;
    }
    wr_lock wl(workers_lock);
    worker *w = idle_list;
    idle_list = w->next;
    w->next = busy_list;
    busy_list = w;
    mx_lock g(w->m);
    w->state = 1;
    w->xprt = target;
    pthread_cond_signal(&w->cv);
}

void stop_idle_workers(wr_lock &wl) {
    while (worker *w = idle_list) {
        kvthread_t tid = w->tid;
        {
            mx_lock g(w->m);
            w->state = 2;
            pthread_cond_signal(&w->cv);
        }
        wl.unlock();
        kvthread_join(tid, nullptr);
        wl.lock();
    }
}

// A zeroed worker record with its condition and mutex; null on failure.
worker *new_worker() {
    auto *w = new (std::nothrow) worker();
    if (!w) return nullptr;
    if (pthread_cond_init(&w->cv, nullptr) != 0) {
        delete w;
        return nullptr;
    }
    if (kvthread_mutex_init_noraise(&w->m) != 0) {
        pthread_cond_destroy(&w->cv);
        delete w;
        return nullptr;
    }
    return w;
}

}  // namespace

// ---- registration ----

int ks_xprt_register(ks_xprt_t *xprt) {
    // Once it is in the table another thread may serve, destroy and free
    // the transport: everything it needs is done before that.
    const int fd = xprt->xp_fd;
    sysutl_set_cloexec_other(fd, 1);
    wr_lock t(table_lock);
    if (nxprts >= MAX_XPRTS) return 0;
    xprts[nxprts++] = xprt;
    table_changes.fetch_add(1, std::memory_order_release);
    ks_fd_add(fd, &ks_svc_fdset);
    wake_dispatcher();
    return 1;
}

void ks_xprt_unregister(ks_xprt_t *xprt) {
    // A connection that leaves the layer for its owner's use sends what its
    // reply left first (a destroyed one has dropped it).
    if (xprt->xp_ops2 && xprt->xp_ops2->xp_send_held) xprt->xp_ops2->xp_send_held(xprt, KS_HELD_FLUSH);
    wr_lock t(table_lock);
    ks_xprt_t **it = std::find(xprts, xprts + nxprts, xprt);
    if (it == xprts + nxprts) return;
    ks_fd_clr(xprt->xp_fd, &ks_svc_fdset);
    ks_fd_clr(xprt->xp_fd, &ks_svc_output_fdset);
    std::copy(it + 1, xprts + nxprts, it);
    nxprts--;
    unregistrations++;
    table_changes.fetch_add(1, std::memory_order_release);
    wr_lock wl(workers_lock);
    for (worker *w = busy_list; w; w = w->next) {
        mx_lock g(w->m);
        if (w->xprt == xprt) w->xprt = nullptr;
    }
}

int ks_svc_register(ks_xprt_t *, uint32_t prog, uint32_t vers, ks_svc_dispatch_t dispatch,
                    int protocol) {
    if (protocol != 0) return 0;
    wr_lock c(callout_lock);
    for (callout *s = callouts; s; s = s->next)
        if (s->prog == prog && s->vers == vers) return s->dispatch == dispatch;
    auto *s = static_cast<callout *>(std::malloc(sizeof(callout)));
    if (!s) return 0;
    *s = {callouts, prog, vers, dispatch};
    callouts = s;
    callout_changes.fetch_add(1, std::memory_order_release);
    return 1;
}

void ks_svc_unregister(uint32_t prog, uint32_t vers) {
    wr_lock c(callout_lock);
    for (callout **p = &callouts; *p; p = &(*p)->next)
        if ((*p)->prog == prog && (*p)->vers == vers) {
            callout *s = *p;
            *p = s->next;
            std::free(s);
            callout_changes.fetch_add(1, std::memory_order_release);
            return;
        }
}

// ---- serving ----

void ks_svc_serve_call(ks_xprt_t *xprt, ks_rpc_message_t *msg, void *cooked) {
    const ks_call_body &cb = msg->ru.RM_cmb;
    ks_svc_req_t r{cb.cb_prog, cb.cb_vers, cb.cb_proc, {}, cooked, xprt};
    int why = _ks_authenticate(&r, msg);
    if (why != KS_AUTH_OK) {
        ks_svcerr_auth(xprt, why);
        return;
    }
    const callout_match m = lookup_callout(r.rq_prog, r.rq_vers);
    if (m.dispatch) {
        m.dispatch(&r, xprt);
    } else if (m.known) {
        ks_svcerr_progvers(xprt, m.low, m.high);
    } else {
        ks_svcerr_noprog(xprt);
    }
}

void ks_svc_process_request(ks_xprt_t *xprt) {
    for (;;) {
        recv_areas a;
        ks_rpc_message_t msg{};
        msg.ru.RM_cmb.cb_cred.oa_base = a.cred;
        msg.ru.RM_cmb.cb_verf.oa_base = a.verf;
        uint64_t removals = unregistrations;
        if (xprt->xp_ops->xp_recv(xprt, &msg)) ks_svc_serve_call(xprt, &msg, a.cooked);
        // The dispatch routine, or another thread, may have destroyed it.
        if (unregistrations != removals && !is_registered(xprt)) return;
        int stat = xprt->xp_ops->xp_stat(xprt);
        if (stat == KS_XPRT_DIED) {
            ks_svc_destroy(xprt);
            return;
        }
        if (stat != KS_XPRT_MOREREQS) return;
    }
}

void ks_svc_getreqset(const ks_fd_set *ready) {
    const bool channel = us_made;
    if (channel) {
        wr_lock u(us_lock);
        us_in_select = false;
    }
    {
        ks_fd_set work;
        work.fd_count = std::min<uint32_t>(ready->fd_count, KS_FD_SETSIZE);
        std::memcpy(work.fd_array, ready->fd_array, work.fd_count * sizeof(int));
        // Each time from the table's start, since serving may change it.
        while (work.fd_count) {
            ks_xprt_t *x = take_ready(&work);
            if (!x) break;
            if (!mt_mode || x == us_xprt) {
                ks_svc_process_request(x);
            } else {
                hand_to_worker(x);
            }
        }
    }
    if (channel) {
        wr_lock u(us_lock);
        us_in_select = true;
    }
}

// ---- held replies ----

namespace {

int64_t monotonic_ms() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1000000;
}

// The event loop's share: the handler of ks_svc_output_fdset, entered with
// the first reply that waits, and one timer at the earliest deadline (a
// timer due later than a new deadline is left to fire for nothing).
std::mutex output_lock;
bool output_handled;
int64_t timer_due;  // monotonic ms of the pending timer; 0: none
void (*output_after)(ks_fd_set *, void *);
void *output_after_arg;

void output_pass(const ks_fd_set *writable);

void output_writable(ks_fd_set *ready, void *) { output_pass(ready); }

void output_deadline(void *arg) {
    {
        std::lock_guard<std::mutex> g(output_lock);
        if (timer_due == reinterpret_cast<intptr_t>(arg)) timer_due = 0;
    }
    ks_fd_set none;
    ks_fd_zero(&none);
    output_pass(&none);
}

// A timer `ms` from now unless one is due by then.
void arm_deadline(int ms) {
    const int64_t due = monotonic_ms() + ms;
    std::lock_guard<std::mutex> g(output_lock);
    if (!output_handled) {
        output_handled = rt_handle_fd_set(1, output_writable, &ks_svc_output_fdset, nullptr) != 0;
        if (!output_handled) std::fprintf(stderr, "ks_svc: cannot wait for writable connections\n");
    }
    if (timer_due != 0 && timer_due <= due) return;
    // One millisecond late: the deadline has passed when it runs.
    struct timeval delay = {(ms + 1) / 1000, ((ms + 1) % 1000) * 1000};
    if (rt_sched_rel(output_deadline, reinterpret_cast<void *>(static_cast<intptr_t>(due)), &delay))
        timer_due = due;
}

void output_pass(const ks_fd_set *writable) {
    ks_fd_set more;
    const int next = ks_svc_send_output(writable, &more);
    if (next > 0) arm_deadline(next);
    void (*after)(ks_fd_set *, void *);
    void *arg;
    {
        std::lock_guard<std::mutex> g(output_lock);
        after = output_after;
        arg = output_after_arg;
    }
    if (after)
        after(&more, arg);
    else
        ks_svc_getreqset(&more);
}

}  // namespace

void ks_xprt_output_waits(ks_xprt_t *xprt, int ms_left) {
    {
        wr_lock t(table_lock);
        if (!registered_locked(xprt)) return;
        ks_fd_clr(xprt->xp_fd, &ks_svc_fdset);
        ks_fd_add(xprt->xp_fd, &ks_svc_output_fdset);
        wake_dispatcher();
    }
    arm_deadline(ms_left);
}

int ks_svc_send_output(const ks_fd_set *writable, ks_fd_set *more) {
    ks_fd_zero(more);
    ks_fd_set work;
    {
        rd_lock t(table_lock);
        work.fd_count = ks_svc_output_fdset.fd_count;
        std::memcpy(work.fd_array, ks_svc_output_fdset.fd_array, work.fd_count * sizeof(int));
    }
    int next = -1;
    while (work.fd_count) {
        ks_xprt_t *x = take_ready(&work);
        if (!x) break;
        const int fd = x->xp_fd;
        const int left = x->xp_ops2->xp_send_held(x, ks_fd_isset(fd, writable) ? KS_HELD_SEND : KS_HELD_ASK);
        if (left < 0) {
            ks_svc_destroy(x);
            continue;
        }
        if (left > 0) {
            next = next < 0 ? left : std::min(next, left);
            continue;
        }
        {
            wr_lock t(table_lock);
            if (!registered_locked(x)) continue;
            ks_fd_clr(fd, &ks_svc_output_fdset);
            ks_fd_add(fd, &ks_svc_fdset);
            wake_dispatcher();
        }
        if (x->xp_ops->xp_stat(x) == KS_XPRT_MOREREQS) ks_fd_add(fd, more);
    }
    return next;
}

void ks_svc_set_output_hook(void (*after)(ks_fd_set *, void *), void *arg) {
    std::lock_guard<std::mutex> g(output_lock);
    output_after = after;
    output_after_arg = arg;
}

// ---- replies ----

int ks_svc_sendreply(ks_xprt_t *xprt, ks_xdrproc_t proc, void *results) {
    ks_rpc_message_t m{};
    m.rm_direction = KS_REPLY;
    m.ru.RM_rmb.rp_stat = KS_MSG_ACCEPTED;
    ks_accepted_reply &ar = m.ru.RM_rmb.ru.RP_ar;
    ar.ar_verf = xprt->xp_verf;
    ar.ar_stat = KS_SUCCESS;
    ar.ru.AR_results.where = results;
    ar.ru.AR_results.proc = proc;
    return xprt->xp_ops->xp_reply(xprt, &m);
}

int ks_svc_sendreply_start(ks_xprt_t *xprt, ks_xdrproc_t proc, void *results) {
    release_stream_msg(xprt);
    auto *m = static_cast<ks_rpc_message_t *>(std::calloc(1, sizeof(ks_rpc_message_t)));
    if (!m) return 0;
    m->rm_direction = KS_REPLY;
    m->ru.RM_rmb.rp_stat = KS_MSG_ACCEPTED;
    ks_accepted_reply &ar = m->ru.RM_rmb.ru.RP_ar;
    ar.ar_verf = xprt->xp_verf;
    ar.ar_stat = KS_SUCCESS;
    ar.ru.AR_results.where = results;
    ar.ru.AR_results.proc = proc;
    xprt->xp_stream_msg = m;
    xprt->xp_streamed = 1;
    if (!xprt->xp_ops->xp_reply(xprt, m)) {
        xprt->xp_streamed = 0;
        release_stream_msg(xprt);
        return 0;
    }
    return 1;
}

ks_xdr_t *ks_svc_sendreply_get_xdrs(ks_xprt_t *xprt) {
    if (!xprt->xp_streamed) return nullptr;
    return xprt->xp_ops->xp_reply_stream(xprt);
}

int ks_svc_sendreply_finish(ks_xprt_t *xprt, ks_xdrproc_t proc, void *last) {
    if (!xprt->xp_streamed) {
        release_stream_msg(xprt);
        return 0;
    }
    if (last) {
        ks_xdr_t *x = ks_svc_sendreply_get_xdrs(xprt);
        if (!x || !proc(x, last, 0xFFFFFFFFu)) {
            // The record ends as it stands (its peer fails to decode it),
            // so that the next reply goes in a record of its own.
            if (x) xprt->xp_ops->xp_finish_reply(xprt, xprt->xp_stream_msg);
            xprt->xp_streamed = 0;
            release_stream_msg(xprt);
            return 0;
        }
    }
    int ok = xprt->xp_ops->xp_finish_reply(xprt, xprt->xp_stream_msg);
    release_stream_msg(xprt);
    return ok;
}

int ks_svcerr_noprog(ks_xprt_t *xprt) { return reply_accepted(xprt, KS_PROG_UNAVAIL); }
int ks_svcerr_progvers(ks_xprt_t *xprt, uint32_t low, uint32_t high) {
    return reply_accepted(xprt, KS_PROG_MISMATCH, low, high);
}
int ks_svcerr_noproc(ks_xprt_t *xprt) { return reply_accepted(xprt, KS_PROC_UNAVAIL); }
int ks_svcerr_decode(ks_xprt_t *xprt) { return reply_accepted(xprt, KS_GARBAGE_ARGS); }
int ks_svcerr_systemerr(ks_xprt_t *xprt) { return reply_accepted(xprt, KS_SYSTEM_ERR); }

int ks_svcerr_auth(ks_xprt_t *xprt, int why) {
    ks_rpc_message_t m{};
    m.rm_direction = KS_REPLY;
    m.ru.RM_rmb.rp_stat = KS_MSG_DENIED;
    m.ru.RM_rmb.ru.RP_dr.rj_stat = KS_AUTH_ERROR;
    m.ru.RM_rmb.ru.RP_dr.ru.RJ_why = why;
    return xprt->xp_ops->xp_reply(xprt, &m);
}
int ks_svcerr_weakauth(ks_xprt_t *xprt) { return ks_svcerr_auth(xprt, KS_AUTH_TOOWEAK); }

// ---- settings ----

int ks_rpc_control(int code, void *value) {
    int *v = static_cast<int *>(value);
    switch (code) {
    case KS_RPC_SET_MAXREC: {
        if (*v <= 0) return 0;
        wr_lock t(table_lock);
        max_record = *v;
        return 1;
    }
    case KS_RPC_GET_MAXREC: {
        rd_lock t(table_lock);
        *v = max_record;
        return 1;
    }
    case KS_RPC_SET_MT_MODE: {
        mx_lock g(settings_lock);
        if ((*v != 0 && *v != 1) || set_up) return 0;
        mt_mode = *v;
        return 1;
    }
    case KS_RPC_GET_MT_MODE: {
        mx_lock g(settings_lock);
        *v = mt_mode;
        return 1;
    }
    case KS_RPC_SET_WORKERS: {
        mx_lock g(settings_lock);
        if (*v <= 0 || set_up) return 0;
        worker_count = *v;
        return 1;
    }
    case KS_RPC_GET_WORKERS: {
        mx_lock g(settings_lock);
        *v = worker_count;
        return 1;
    }
    }
    return 0;
}

int ks_svc_max_record() {
    rd_lock t(table_lock);
    return max_record;
}

int ks_svc_setup_threads() {
    int count;
    {
        mx_lock g(settings_lock);
        if (set_up) return 0;
        set_up = true;
        if (!mt_mode) return 1;
        count = worker_count;
        if (pthread_cond_init(&disp_cond, nullptr) != 0) {
            set_up = false;
            return 0;
        }
    }
    bool ok = true;
    {
        wr_lock wl(workers_lock);
        for (int i = 0; i < count && ok; i++) {
            worker *w = new_worker();
            if (!w) {
                ok = false;
                break;
            }
            if (kvthread_create(&w->tid, nullptr, worker_main, w) != 0) {
                pthread_cond_destroy(&w->cv);
                kvthread_mutex_destroy(&w->m);
                delete w;
                ok = false;
                break;
            }
            w->next = idle_list;
            idle_list = w;
        }
        if (!ok) stop_idle_workers(wl);
    }
    if (!ok) return 0;
    ks_mk_update_select_pipe();
    return 1;
}

void ks_mk_update_select_pipe() {
    wr_lock u(us_lock);
    if (us_write_fd >= 0) return;
    // A connected pair of our own: nobody else can become its peer.
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
        us_fail("problem creating write socket");
    if (sysutl_set_socket_nonblocking(sv[1], 1) != 0)
        us_fail("problem setting write socket NBIO");
    auto *x = static_cast<ks_xprt_t *>(std::calloc(1, sizeof(ks_xprt_t)));
    if (!x) us_fail("out of memory");
    x->xp_fd = sv[0];
    x->xp_ops = &us_ops;
    x->xp_ops2 = &us_ops2;
    us_write_fd = sv[1];
    us_xprt = x;
    us_made = true;
    u.unlock();
    ks_xprt_register(x);
}

void ks_svc_set_read_wait(int milliseconds) { read_wait_ms = milliseconds; }
int ks_svc_read_wait() { return read_wait_ms; }
