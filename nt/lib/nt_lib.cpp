#include "nt/lib/nt_lib.h"

#include "nt/lib/ntutil.h"

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

namespace {

// Manual-reset event of a once-control record.  Never freed, like the
// record's event handle.
struct once_event {
    std::mutex mu;
    std::condition_variable cv;
    bool set = false;
};

pthread_mutex_t g_library_lock;
std::atomic<bool> g_initialised{false};
nt_once_t g_library_once;

void library_init_routine() {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&g_library_lock, &attr);
    pthread_mutexattr_destroy(&attr);
    nt_thread_slot_alloc();
    g_initialised.store(true, std::memory_order_release);
}

constexpr const char *account_type_names[] = {
    "User", "Group", "Domain", "Alias", "Well known group", "Deleted account",
    "Invalid", "Unknown", "Computer", "Integrity level",
};

}  // namespace

int nt_once(nt_once_t *once, void (*routine)()) {
    if (once->state.load(std::memory_order_acquire) == 2) return 0;
    if (once->state.exchange(1, std::memory_order_acq_rel) != 0) {
        // Another thread runs the routine: wait for its event, then on it.
        void *ev;
        while ((ev = once->event.load(std::memory_order_acquire)) == nullptr)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        auto *e = static_cast<once_event *>(ev);
        std::unique_lock<std::mutex> lk(e->mu);
        e->cv.wait(lk, [e] { return e->set; });
        return 0;
    }
    auto *e = new once_event;
    once->event.store(e, std::memory_order_release);
    routine();
    {
        std::lock_guard<std::mutex> lk(e->mu);
        e->set = true;
    }
    e->cv.notify_all();
    once->state.store(2, std::memory_order_release);
    return 0;
}

void nt_library_init() {
    if (!g_initialised.load(std::memory_order_acquire))
        nt_once(&g_library_once, library_init_routine);
}

void nt_lock_library() {
    nt_library_init();
    pthread_mutex_lock(&g_library_lock);
}

int nt_unlock_library() {
    pthread_mutex_unlock(&g_library_lock);
    return 0;
}

const char *nt_account_type_name(int type) {
    if (type < 1 || type > 10) return nullptr;
    return account_type_names[type - 1];
}

void nt_qualify_account_name(size_t size, const char *name, char *out,
                             const char *domain) {
    if (size == 0) return;
    size_t nl = strlen(name);
    size_t dl = domain ? strlen(domain) : 0;
    if (!strchr(name, '\\') && dl > 0 && dl + 1 + nl + 1 <= size) {
        memcpy(out, domain, dl);
        out[dl] = '\\';
        memcpy(out + dl + 1, name, nl + 1);
        return;
    }
    size_t n = nl < size - 1 ? nl : size - 1;
    memmove(out, name, n);
    out[n] = '\0';
}

int nt_library_hook(void *, unsigned reason) {
    switch (reason) {
    case NT_PROCESS_ATTACH:
        nt_library_init();
        break;
    case NT_PROCESS_DETACH:
        nt_thread_slot_free();
        break;
    case NT_THREAD_DETACH:
        nt_free_thread_state(nt_get_thread_state_if_any());
        break;
    default:
        break;
    }
    return 1;
}
