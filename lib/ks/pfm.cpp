#include "lib/ks/pfm.h"

#include "lib/ks/imsg.h"
#include "lib/ks/kvthread.h"

#include <errno.h>
#include <poll.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <vector>

namespace {

const char kSource[] = "lib/ks/pfm";

constexpr imsg_msg_def pfm_defs[] = {
    /* 0 */ {1, "***ABORT***  '%s':%d\n"},
    /* 1 */ {2, "PFM_ASSERT:(%s) failed: '%s':%d\n"},
};
IMSG_DEFINE_TABLE(pfm_table, "ks_lib", "pfm", 19, pfm_defs);

constexpr int kMaxSig = NSIG;

struct on_exit_entry {
    pfm_on_exit_fn_t handler;
    void *user_data;
    on_exit_entry *next;
};

kvthread_mutex_t pfm_lock = KVTHREAD_MUTEX_NORAISE_INITIALIZER;
kvthread_mutex_t exit_lock = KVTHREAD_MUTEX_NORAISE_INITIALIZER;
kvthread_mutex_t signal_lock = KVTHREAD_MUTEX_NORAISE_INITIALIZER;

std::atomic<int> proc_kind{PFM_PROCESS_INVALID};
std::atomic<bool> pfm_inited{false};
pfm_exit_fn_t exit_fn = ::exit;
std::atomic<bool> exit_pending{false};
int pending_exit_status = 0;
on_exit_entry *on_exit_list = nullptr;
bool atexit_registered = false;

pfm_signal_t inherited[kMaxSig];
pfm_signal_t handler_sigvec[kMaxSig];
std::atomic<uint64_t> pending_signals{0};
std::atomic<int> delivery_state{0};
std::atomic<kvthread_t> signal_handler_tid{KVTHREAD_INVALID_TID};

// The notification channel: the bound thread reads raise_socket, senders
// write notify_peer.
std::atomic<int> raise_socket{-1};
std::atomic<int> notify_peer{-1};

// The thread that takes SIGINT and SIGTERM with sigwait.
pthread_t sig_thread;
bool sig_thread_running = false;
std::atomic<bool> sig_thread_stop{false};

pthread_key_t tls_key;
pthread_once_t tls_once = PTHREAD_ONCE_INIT;

char abort_buffer[2048];

void write_stderr(const char *text, size_t len) {
    while (len > 0) {
        ssize_t w = write(2, text, len);
        if (w <= 0) {
            if (w < 0 && errno == EINTR) continue;
            return;
        }
        text += w;
        len -= static_cast<size_t>(w);
    }
}

// Depth of fatal prints on this thread: an assertion met while one is being
// printed (the message system itself failing) is written straight to stderr.
thread_local int fatal_print_depth = 0;

void print_direct(int index, va_list ap) {
    char buf[4096];
    int n = vsnprintf(buf, sizeof buf, pfm_defs[index].text, ap);
    if (n < 0) return;
    write_stderr(buf, static_cast<size_t>(n) < sizeof buf ? n : sizeof buf - 1);
}

// Prints one of pfm's messages as an error on the way to the abort path.
// Raises are held off around the print so that no pending raise or exit is
// taken instead of the abort.
void print_fatal(int index, ...) {
    va_list ap;
    va_start(ap, index);
    if (fatal_print_depth > 0) {
        print_direct(index, ap);
    } else {
        fatal_print_depth++;
        pfm_tls_t *tls = pfm_get_tls();
        tls->pfm_inh_count++;
        va_list aq;
        va_copy(aq, ap);
        try {
            imsg_print_sharedv(IMSG_TYPE_ERROR, nullptr, &pfm_table, index, aq);
        } catch (...) {
            print_direct(index, ap);
        }
        va_end(aq);
        tls->pfm_inh_count--;
        fatal_print_depth--;
    }
    va_end(ap);
}

bool on_signal_thread() {
    kvthread_t t = signal_handler_tid.load();
    return !kvthread_is_null(t) && kvthread_equal(t, kvthread_self());
}

bool on_bound_thread() {
    kvthread_t b = kvthread_attached_tid();
    return !kvthread_is_null(b) && kvthread_equal(b, kvthread_self());
}

bool is_function(pfm_signal_t h) {
    return h != SIG_DFL && h != SIG_IGN && h != SIG_ERR && h != nullptr;
}

void tls_destroy(void *p) {
    auto *block = static_cast<pfm_tls_t *>(p);
    pthread_setspecific(tls_key, nullptr);
    pfm_tls_block = nullptr;
    kvthread_state_list_drop(block->state);
    free(block);
}

void tls_make_key() {
    if (pthread_key_create(&tls_key, tls_destroy) != 0) {
        char buf[128];
        int n = snprintf(buf, sizeof buf, " (pfm): [P%u][T%lu]Unable to set PFM TLS %x\n",
                         static_cast<unsigned>(getpid()),
                         static_cast<unsigned long>(kvthread_host_tid()), 0u);
        write_stderr(buf, n);
        abort();
    }
}

void write_notify(int status) {
    int fd = notify_peer.load();
    if (fd < 0) return;
    int32_t v = status;
    ssize_t w = send(fd, &v, sizeof v, MSG_DONTWAIT | MSG_NOSIGNAL);
    (void)w;
}

void post_raise_all(int status) {
    kvthread_set_raise_status_all(status);
    write_notify(status);
}

void deliver_deferred_signals();

// Delivering what is pending: a pending exit, then a pending raise, both
// only at an inhibit count of 0.
void deliver_pending(pfm_tls_t *tls) {
    if (on_signal_thread()) return;
    // The first look registers the thread for raises; after that an
    // inhibited thread has nothing to look at.
    if (tls->state != nullptr && tls->pfm_inh_count != 0) return;
    int status = tls->state ? tls->state->raise_status.load() : kvthread_get_raise_status(tls);
    if (tls->pfm_inh_count != 0) return;
    if (exit_pending.load()) {
        kvthread_mutex_lock(&exit_lock);
        int st = pending_exit_status;
        kvthread_mutex_unlock(&exit_lock);
        pfm_exit(st);
    }
    if (status != 0) {
        if (on_bound_thread()) pfm_drain_notify_channel();
        pfm_raise(status);
    }
}

bool kind_2_or_3() {
    int k = proc_kind.load();
    return k == PFM_PROCESS_KIND2 || k == PFM_PROCESS_SAFE;
}

void pfm_interrupt_handler(int) {
    if (pfm_inited.load()) post_raise_all(PFM_STATUS_INTERRUPT);
}

void run_exit_handlers(int status) {
    kvthread_mutex_lock(&pfm_lock);
    while (on_exit_list != nullptr) {
        on_exit_entry *e = on_exit_list;
        on_exit_list = e->next;
        e->handler(status, e->user_data);
        free(e);
    }
    kvthread_mutex_unlock(&pfm_lock);
}

void atexit_hook() { run_exit_handlers(0); }

void pfm_signal_trampoline(int sig);

void c_trampoline(int sig) { pfm_signal_trampoline(sig); }

void install_c_handler(int sig, pfm_signal_t h) {
    if (sig == SIGINT || sig == SIGTERM) return;  // taken by the sigwait thread
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = h;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
}

void *signal_thread_main(void *) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    for (;;) {
        int sig = 0;
        if (sigwait(&set, &sig) != 0) continue;
        if (sig_thread_stop.load()) break;
        kvthread_mutex_lock(&pfm_lock);
        pfm_signal_t h = handler_sigvec[sig];
        kvthread_mutex_unlock(&pfm_lock);
        if (h == SIG_IGN) continue;
        if (h == SIG_DFL || h == nullptr) {
            // The default action: end the process by the signal.
            signal(sig, SIG_DFL);
            sigset_t one;
            sigemptyset(&one);
            sigaddset(&one, sig);
            pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
            raise(sig);
            continue;
        }
        pfm_signal_trampoline(sig);
    }
    return nullptr;
}

void block_console_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void start_signal_thread() {
    if (sig_thread_running) return;
    block_console_signals();
    sig_thread_stop.store(false);
    if (pthread_create(&sig_thread, nullptr, signal_thread_main, nullptr) == 0)
        sig_thread_running = true;
}

void stop_signal_thread() {
    if (!sig_thread_running) return;
    sig_thread_stop.store(true);
    pthread_kill(sig_thread, SIGTERM);
    pthread_join(sig_thread, nullptr);
    sig_thread_running = false;
}

void after_fork_child() {
    // The child has no signal thread; its own pfm_init starts one.
    sig_thread_running = false;
}

void close_notify_channel() {
    int r = raise_socket.exchange(-1);
    int w = notify_peer.exchange(-1);
    if (r >= 0) close(r);
    if (w >= 0) close(w);
}

void pfm_signal_trampoline(int sig) {
    if (pfm_in_safe_mode()) pfm_assert_fail("!pfm_in_safe_mode()", kSource, __LINE__);
    pfm_signal_t h = handler_sigvec[sig];
    if (!is_function(h))
        pfm_assert_fail("(handler_sigvec[sig] != SIG_DFL) && (handler_sigvec[sig] != SIG_IGN)",
                        kSource, __LINE__);
    if (!kvthread_is_null(signal_handler_tid.load()))
        pfm_assert_fail("kvthread_equal(pfm_signal_handler_tid, KVTHREAD_INVALID_TID)", kSource,
                        __LINE__);
    signal_handler_tid.store(kvthread_self());
    if (on_bound_thread()) {
        // A signal raised synchronously on the bound thread: its own action.
        install_c_handler(sig, inherited[sig]);
        raise(sig);
        install_c_handler(sig, c_trampoline);
    } else {
        uint64_t bit = 1ull << (sig - 1);
        if (!(pending_signals.load() & bit)) {
            if (sig == SIGINT || sig == SIGTERM) {
                delivery_state.store(2);
                pending_signals.fetch_or(bit);
            } else if (is_function(inherited[sig])) {
                if (delivery_state.load() != 2) delivery_state.store(1);
                pending_signals.fetch_or(bit);
            }
        }
        h(sig);
        deliver_deferred_signals();
        write_notify(PFM_STATUS_INTERRUPT);
    }
    kvthread_run_tls_cleanups();
    signal_handler_tid.store(KVTHREAD_INVALID_TID);
}

void deliver_deferred_signals() {
    if (proc_kind.load() != PFM_PROCESS_KIND2 || pfm_in_safe_mode()) return;
    kvthread_mutex_lock(&signal_lock);
    if (exit_pending.load() || delivery_state.load() == 1) {
        delivery_state.store(0);
        for (int sig = 1; sig < kMaxSig && sig <= 64; sig++) {
            uint64_t bit = 1ull << (sig - 1);
            if (!(pending_signals.load() & bit)) continue;
            pending_signals.fetch_and(~bit);
            kvthread_mutex_unlock(&signal_lock);
            pfm_signal_t prev = pfm_signal(sig, inherited[sig]);
            if (sig != SIGINT && sig != SIGTERM) raise(sig);
            pfm_signal(sig, prev);
            kvthread_mutex_lock(&signal_lock);
        }
    }
    kvthread_mutex_unlock(&signal_lock);
}

// Per-thread scratch of select_sets, kept from call to call: the poll
// entries, and for each set entry in turn the index of its poll entry.
struct poll_scratch {
    std::vector<pollfd> fds;
    std::vector<uint32_t> slot;
    int lead = -1;  // the descriptor the last poll found ready first
};
thread_local poll_scratch scratch;

// select() over Windows-shaped sets, by poll().  `extra`, unless -1, is
// polled for reading as well and reported in *extra_ready only (it is not
// counted, nor added to a set).
int select_sets(ks_fd_set *r, ks_fd_set *w, ks_fd_set *e, struct timeval *timeout,
                int extra = -1, bool *extra_ready = nullptr) {
    const size_t entries = (r ? r->fd_count : 0) + (w ? w->fd_count : 0) + (e ? e->fd_count : 0);
    if (scratch.slot.size() < entries + 2) {
        scratch.fds.resize(entries + 2);
        scratch.slot.resize(entries + 2);
    }
    pollfd *fds = scratch.fds.data();
    uint32_t *slot = scratch.slot.data();
    // The descriptor found ready last time goes first: when it is ready at
    // once again, poll then waits on none of the others.  (Left unasked for
    // by the sets, its entry is -1, which poll passes over.)
    fds[0] = {scratch.lead, 0, 0};
    uint32_t nfds = 1;
    // Each descriptor once; slot[] maps every set entry in turn to its entry.
    auto entry_of = [&](int fd, short ev) {
        uint32_t k = 0;
        while (k < nfds && fds[k].fd != fd) k++;
        if (k == nfds) fds[nfds++] = {fd, 0, 0};
        fds[k].events |= ev;
        return k;
    };
    size_t next = 0;
    size_t first[3];
    auto add = [&](const ks_fd_set *set, short ev, size_t &start) {
        start = next;
        if (set == nullptr) return;
        for (uint32_t i = 0; i < set->fd_count; i++) slot[next++] = entry_of(set->fd_array[i], ev);
    };
    add(r, POLLIN, first[0]);
    add(w, POLLOUT, first[1]);
    add(e, POLLPRI, first[2]);
    const uint32_t extra_at = extra >= 0 ? entry_of(extra, POLLIN) : 0;
    if (fds[0].events == 0) fds[0].fd = -1;
    int ms = -1;
    if (timeout != nullptr) {
        long long t = static_cast<long long>(timeout->tv_sec) * 1000 + (timeout->tv_usec + 999) / 1000;
        ms = t > 0x7fffffff ? 0x7fffffff : static_cast<int>(t);
    }
    int n = poll(fds, nfds, ms);
    if (n < 0) return -1;
    for (uint32_t k = 0; k < nfds; k++)
        if (fds[k].revents) {
            scratch.lead = fds[k].fd;
            break;
        }
    const short readable = POLLIN | POLLHUP | POLLERR | POLLNVAL;
    if (extra >= 0) *extra_ready = (fds[extra_at].revents & readable) != 0;
    int count = 0;
    // A set passed twice was already cut down by its first keep: its
    // entries are found by descriptor then.
    auto keep = [&](ks_fd_set *set, short ready_mask, size_t start, bool again) {
        if (set == nullptr) return;
        uint32_t out = 0;
        for (uint32_t i = 0; i < set->fd_count; i++) {
            int fd = set->fd_array[i];
            uint32_t k = 0;
            if (again)
                while (fds[k].fd != fd) k++;
            else
                k = slot[start + i];
            if (fds[k].revents & ready_mask) {
                set->fd_array[out++] = fd;
                count++;
            }
        }
        set->fd_count = out;
    };
    keep(r, readable, first[0], false);
    keep(w, POLLOUT | POLLERR | POLLHUP | POLLNVAL, first[1], w == r);
    keep(e, POLLPRI, first[2], e == r || e == w);
    return count;
}

}  // namespace

// The key's value, read without a call once the thread's block is made.
thread_local constinit pfm_tls_t *pfm_tls_block = nullptr;

pfm_tls_t *pfm_make_tls() {
    pthread_once(&tls_once, tls_make_key);
    auto *block = static_cast<pfm_tls_t *>(pthread_getspecific(tls_key));
    if (block == nullptr) {
        block = static_cast<pfm_tls_t *>(calloc(1, sizeof(pfm_tls_t)));
        if (block == nullptr || pthread_setspecific(tls_key, block) != 0) {
            char buf[128];
            int n = snprintf(buf, sizeof buf, " (pfm): [P%u][T%lu]Unable to set PFM TLS %x\n",
                             static_cast<unsigned>(getpid()),
                             static_cast<unsigned long>(kvthread_host_tid()),
                             static_cast<unsigned>(reinterpret_cast<uintptr_t>(block)));
            write_stderr(buf, n);
            abort();
        }
    }
    pfm_tls_block = block;
    return block;
}

void pfm_init() {
    if (pfm_inited.load()) return;
    kvthread_mutex_lock(&pfm_lock);
    if (!pfm_inited.load()) {
        pfm_inited.store(true);
        kvthread_init();
        exit_pending.store(false);
        static const int handled[] = {SIGINT, SIGILL, SIGABRT, SIGFPE, SIGSEGV, SIGTERM};
        for (int sig = 1; sig < kMaxSig; sig++) inherited[sig] = SIG_IGN;
        for (int sig : handled) {
            struct sigaction old;
            inherited[sig] = sigaction(sig, nullptr, &old) == 0 ? old.sa_handler : SIG_IGN;
        }
        for (int sig = 1; sig < kMaxSig; sig++) handler_sigvec[sig] = inherited[sig];
        pending_signals.store(0);
        delivery_state.store(0);
        exit_fn = ::exit;
        if (proc_kind.load() != PFM_PROCESS_SAFE) {
            pfm_signal(SIGINT, pfm_interrupt_handler);
            pfm_signal(SIGTERM, pfm_interrupt_handler);
            if (!atexit_registered) {
                atexit_registered = true;
                atexit(atexit_hook);
                pthread_atfork(nullptr, nullptr, after_fork_child);
            }
            int expected = PFM_PROCESS_INVALID;
            proc_kind.compare_exchange_strong(expected, PFM_PROCESS_DEFAULT);
            start_signal_thread();
            if (kvthread_try_attach_lib() != 0)
                pfm_assert_fail("kvthread_try_attach_lib() == 0", kSource, __LINE__);
        }
    }
    kvthread_mutex_unlock(&pfm_lock);
}

void pfm_proc_init(int kind) {
    if (kind == PFM_PROCESS_INVALID)
        pfm_assert_fail("proc_type != PFM_PROCESS_INVALID", kSource, __LINE__);
    if (kind == PFM_PROCESS_SAFE && pfm_inited.load())
        pfm_assert_fail("pfm_inited == 0", kSource, __LINE__);
    int expected = PFM_PROCESS_INVALID;
    proc_kind.compare_exchange_strong(expected, kind);
}

int pfm_in_safe_mode() { return proc_kind.load() == PFM_PROCESS_SAFE; }

int pfm_cleanup_start(pfm_cleanup_rec_t *rec, int flag) {
    pfm_tls_t *tls = pfm_get_tls();
    if (rec->status == 0) {
        deliver_pending(tls);
        pfm_init();
        pfm_cleanup_rec_t *root = tls->cl_rec_root;
        if (root != nullptr && !kvthread_equal(root->thr_id, kvthread_self()))
            pfm_assert_fail("kvthread_equal(cl_rec_root->thr_id, kvthread_self())", kSource,
                            __LINE__);
        const int32_t count = tls->pfm_inh_count;
        if (flag) pfm_inhibit();
        rec->thr_id = kvthread_self();
        rec->inh = count;
        rec->inh_susp = tls->pfm_inh_susp;
        if (rec->magic == MAGIC_SET)
            for (pfm_cleanup_rec_t *cl_tmp = root; cl_tmp; cl_tmp = cl_tmp->next)
                if (cl_tmp == rec) pfm_assert_fail("cl_tmp != cl_rec", kSource, __LINE__);
        rec->next = root;
        rec->magic = MAGIC_SET;
        tls->cl_rec_root = rec;
        if (flag) tls->pfm_inh_count = count;
        return 0;
    }
    if (rec->status > 0) {
        // A raise arrived.  Nothing is delivered here: a raise taken now would
        // leave this record armed under the next one out.
        if (!(rec == tls->cl_rec_root && rec->magic == MAGIC_SET))
            pfm_assert_fail("cl_rec == cl_rec_root && cl_rec->magic == MAGIC_SET", kSource,
                            __LINE__);
        if (!kvthread_equal(kvthread_self(), rec->thr_id))
            pfm_assert_fail("kvthread_equal(kvthread_self(), cl_rec->thr_id)", kSource, __LINE__);
        if (!(tls->pfm_inh_count >= rec->inh))
            pfm_assert_fail("pfm_inh_count >= cl_rec->inh", kSource, __LINE__);
        if (!(tls->pfm_inh_susp >= rec->inh_susp))
            pfm_assert_fail("pfm_inh_susp >= cl_rec->inh_susp", kSource, __LINE__);
        rec->magic = MAGIC_TRIPPED;
        tls->cl_rec_root = rec->next;
        tls->pfm_inh_count = rec->inh + 1;
        tls->pfm_inh_susp = rec->inh_susp;
        return rec->status;
    }
    deliver_pending(tls);
    return rec->status;
}

int pfm_cleanup_rls(pfm_cleanup_rec_t *rec) {
    pfm_tls_t *tls = pfm_get_tls();
    if (!(rec == tls->cl_rec_root && rec->magic == MAGIC_SET))
        pfm_assert_fail("cl_rec == cl_rec_root && cl_rec->magic == MAGIC_SET", kSource, __LINE__);
    if (kind_2_or_3()) deliver_pending(tls);
    rec->magic = MAGIC_TRIPPED;
    tls->cl_rec_root = rec->next;
    return 0;
}

int pfm_cleanup_reset(pfm_cleanup_rec_t *rec) {
    pfm_tls_t *tls = pfm_get_tls();
    if (rec->magic != MAGIC_TRIPPED)
        pfm_assert_fail("cl_rec->magic == MAGIC_TRIPPED", kSource, __LINE__);
    if (kind_2_or_3()) deliver_pending(tls);
    rec->magic = MAGIC_SET;
    rec->next = tls->cl_rec_root;
    tls->cl_rec_root = rec;
    pfm_enable();
    return 0;
}

void pfm_guard::pfm_guard_leave(pfm_cleanup_rec_t *rec) noexcept {
    pfm_tls_t *tls = pfm_get_tls();
    if (rec->magic == MAGIC_SET && tls->cl_rec_root == rec) {
        rec->magic = MAGIC_TRIPPED;
        tls->cl_rec_root = rec->next;
    }
}

void pfm_raise(int status) {
    if (on_signal_thread()) {
        if (pfm_inited.load()) post_raise_all(status);
        return;
    }
    pfm_tls_t *tls = pfm_get_tls();
    pfm_cleanup_rec_t *root = tls->cl_rec_root;
    if (root == nullptr) {
        pfm_exit(status);
        return;
    }
    if (!kvthread_equal(kvthread_self(), root->thr_id))
        pfm_assert_fail("kvthread_equal(kvthread_self(), cl_rec_root->thr_id)", kSource, __LINE__);
    kvthread_clear_raise_status(tls);
    // A jump with 0 arrives as 1.
    throw pfm_raised{status == 0 ? 1 : status};
}

void pfm_inhibit() {
    if (on_signal_thread()) return;
    pfm_init();
    pfm_tls_t *tls = pfm_get_tls();
    deliver_pending(tls);
    tls->pfm_inh_count++;
}

void pfm_enable() {
    if (on_signal_thread()) return;
    pfm_tls_t *tls = pfm_get_tls();
    int inh_count = --tls->pfm_inh_count;
    if (!(inh_count >= 0)) pfm_assert_fail("inh_count >=0", kSource, __LINE__);
    deliver_pending(tls);
}

void pfm_inhibit_suspend() { deliver_pending(pfm_get_tls()); }
void pfm_enable_suspend() { deliver_pending(pfm_get_tls()); }

int pfm_inhibit_count() {
    pfm_tls_t *tls = pfm_get_tls();
    int count = tls->pfm_inh_count;
    deliver_pending(tls);
    return count;
}

int pfm_inhibit_suspend_count() {
    pfm_tls_t *tls = pfm_get_tls();
    deliver_pending(tls);
    return tls->pfm_inh_susp;
}

void pfm_test_raise(pfm_tls_t *block) { deliver_pending(block ? block : pfm_get_tls()); }

int pfm_select_inhibited(int nfds, ks_fd_set *readfds, ks_fd_set *writefds,
                         ks_fd_set *exceptfds, struct timeval *timeout) {
    (void)nfds;
    pfm_tls_t *tls = pfm_get_tls();
    if (tls->pfm_inh_count != 1) pfm_assert_fail("pfm_inh_count == 1", kSource, __LINE__);
    if (kind_2_or_3()) deliver_pending(tls);
    if (!on_bound_thread()) return select_sets(readfds, writefds, exceptfds, timeout);
    // The notification channel is polled beside the sets, as if it were in
    // the read set: unless that holds 1024 descriptors without it.
    const int ch = pfm_get_notify_channel();
    const bool watch =
        !readfds || readfds->fd_count < KS_FD_SETSIZE || ks_fd_isset(ch, readfds);
    bool notified = false;
    errno = 0;
    int n = select_sets(readfds, writefds, exceptfds, timeout, watch ? ch : -1, &notified);
    if (n < 0 || !notified) return n;
    pfm_drain_notify_channel();
    errno = EINTR;
    return -1;
}

void pfm_exit(int status) {
    pfm_init();
    if (on_signal_thread()) {
        kvthread_mutex_lock(&exit_lock);
        pending_exit_status = status;
        exit_pending.store(true);
        kvthread_mutex_unlock(&exit_lock);
        return;
    }
    // With no bound thread at all the caller carries the exit out, so the
    // process never ends with a status lost.
    if (!kvthread_is_null(kvthread_attached_tid()) && !on_bound_thread())
        kvthread_exit(reinterpret_cast<void *>(static_cast<intptr_t>(status)));
    run_exit_handlers(status);
    kvthread_mutex_lock(&exit_lock);
    pending_exit_status = status;
    exit_pending.store(true);
    kvthread_mutex_unlock(&exit_lock);
    if (proc_kind.load() == PFM_PROCESS_KIND2) {
        static const int handled[] = {SIGINT, SIGILL, SIGABRT, SIGFPE, SIGSEGV, SIGTERM};
        for (int sig : handled) pfm_signal(sig, inherited[sig]);
    }
    deliver_deferred_signals();
    kvthread_mutex_lock(&pfm_lock);
    pfm_exit_fn_t fn = exit_fn;
    kvthread_mutex_unlock(&pfm_lock);
    if (kind_2_or_3() && fn == ::exit) return;

    kvthread_leave_critical_section_all();
    pfm_drain_notify_channel();
    close_notify_channel();
    stop_signal_thread();
    signal_handler_tid.store(KVTHREAD_INVALID_TID);
    proc_kind.store(PFM_PROCESS_INVALID);
    pfm_inited.store(false);
    exit_pending.store(false);
    if (fn == ::exit && (status < 0 || status > 255)) {
        char buf[96];
        int n = snprintf(buf, sizeof buf, "pfm_exit: status %d exits with code %d\n", status,
                         PFM_EXIT_CODE_WIDE);
        write_stderr(buf, n);
        ::exit(PFM_EXIT_CODE_WIDE);
    }
    fn(status);
}

pfm_exit_fn_t pfm_set_exit(pfm_exit_fn_t fn) {
    pfm_init();
    kvthread_mutex_lock(&pfm_lock);
    pfm_exit_fn_t prev = exit_fn;
    exit_fn = fn;
    kvthread_mutex_unlock(&pfm_lock);
    return prev;
}

void pfm_on_exit(pfm_on_exit_fn_t handler, void *user_data) {
    pfm_init();
    on_exit_entry *entry;
    if ((entry = static_cast<on_exit_entry *>(malloc(sizeof(on_exit_entry)))) == nullptr)
        pfm_assert_fail(
            "(new = (struct on_exit_entry *)malloc(sizeof(struct on_exit_entry))) != NULL",
            kSource, __LINE__);
    entry->handler = handler;
    entry->user_data = user_data;
    kvthread_mutex_lock(&pfm_lock);
    entry->next = on_exit_list;
    on_exit_list = entry;
    kvthread_mutex_unlock(&pfm_lock);
}

pfm_signal_t pfm_signal(int sig, pfm_signal_t handler) {
    if (pfm_in_safe_mode())
        pfm_assert_fail("!pfm_in_safe_mode() || pfm_is_safemode_signal(sig)", kSource, __LINE__);
    if (sig < 1 || sig >= kMaxSig) return SIG_ERR;
    pfm_init();
    kvthread_mutex_lock(&pfm_lock);
    pfm_signal_t prev = handler_sigvec[sig];
    pfm_signal_t c = (is_function(handler) && handler != inherited[sig]) ? c_trampoline : handler;
    install_c_handler(sig, c);
    handler_sigvec[sig] = handler;
    kvthread_mutex_unlock(&pfm_lock);
    return prev;
}

int pfm_get_notify_channel() {
    int fd = raise_socket.load();
    if (fd >= 0) return fd;
    kvthread_mutex_lock(&pfm_lock);
    if (raise_socket.load() < 0) {
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, sv) != 0)
            pfm_assert_fail("raise_socket != KS_INVALID_SOCKET", kSource, __LINE__);
        notify_peer.store(sv[1]);
        raise_socket.store(sv[0]);
    }
    fd = raise_socket.load();
    kvthread_mutex_unlock(&pfm_lock);
    return fd;
}

void pfm_notify_kv_thread(int status) {
    if (!pfm_inited.load()) return;
    post_raise_all(status);
}

void pfm_drain_notify_channel() {
    int fd = raise_socket.load();
    if (fd < 0 || !on_bound_thread()) return;
    for (;;) {
        int32_t v = 0;
        ssize_t n = recv(fd, &v, sizeof v, MSG_DONTWAIT);
        if (n != static_cast<ssize_t>(sizeof v) || v <= 0) break;
    }
}

int pfm_proc_asignals(int how, ...) {
    if (!((how == SIG_BLOCK) || (how == SIG_UNBLOCK)))
        pfm_assert_fail("(how == SIG_BLOCK) || (how == SIG_UNBLOCK)", kSource, __LINE__);
    return 0;
}

void pfm_panic(const char *file, int line) {
    print_fatal(0, file, line);
    pfm_abort("*** Panic ***", file, line);
}

void pfm_assert_fail(const char *expr, const char *file, int line) {
    print_fatal(1, expr, file, line);
    pfm_abort(expr, file, line);
}

void pfm_abort(const char *text, const char *file, int line) {
    kvthread_mutex_lock(&pfm_lock);
    int n = snprintf(abort_buffer, sizeof abort_buffer, "pfm_abort: %s at '%s':%d", text, file,
                     line);
    if (n < 0 || n >= static_cast<int>(sizeof abort_buffer))
        abort_buffer[sizeof abort_buffer - 1] = '\0';
    kvthread_mutex_unlock(&pfm_lock);
    abort();
}

const char *pfm_abort_text() { return abort_buffer; }

const imsg_msg_table_t *_pfm_ks_msg_table_adr() { return &pfm_table; }
