/*
 * Exercises the thread layer's mutexes, read-write locks, condition waits, thread keys, critical
 * section and raise status. Many checks read lock fields such as owner, recursion_count and writer
 * directly, next to the per-thread pfm_inh_count, which an ordinary lock raises by one while it is
 * held. Checks that need a second thread mostly go through on_other_thread, which joins before it
 * returns, so locals captured by reference stay alive and the steps keep their order. Failures
 * that end the process run in death tests.
 */
#include "lib/ks/kvthread.h"

#include "include/ks_errno.h"
#include "lib/ks/pfm.h"
#include "lib/ks/stg.h"
#include "tests/common/text.h"

#include <gtest/gtest.h>

#include <time.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace {

// Runs fn on a thread of the layer and waits for it.
void on_other_thread(std::function<void()> fn) {
    kvthread_t tid;
    // The callable travels through the single void pointer a thread entry receives. The new thread
    // owns this heap copy and deletes it after the call.
    auto *f = new std::function<void()>(std::move(fn));
    ASSERT_EQ(kvthread_create(&tid, nullptr, [](void *p) -> void * {
        auto *g = static_cast<std::function<void()> *>(p);
        (*g)();
        delete g;
        return nullptr;
    }, f), 0);
    // Joining here makes the helper synchronous: callers read state changed by fn straight
    // afterwards without further locking.
    ASSERT_EQ(kvthread_join(tid, nullptr), 0);
}

// Escapes an assertion text for use in a death-test pattern, so that its parentheses and dots
// match as themselves.
std::string literal(const std::string &s) { return orvo_test::regex_literal(s); }

}  // namespace

TEST(KvthreadMutex, RecursionOwnerAndForeignUnlock) {
    kvthread_mutex_t m;
    ASSERT_EQ(kvthread_mutex_init(&m), 0);
    // Later counts are compared with this starting value, because the thread may already hold
    // inhibits of its own.
    const int base = pfm_inhibit_count();
    for (int i = 0; i < 3; i++) ASSERT_EQ(kvthread_mutex_lock(&m), 0);
    EXPECT_EQ(m.recursion_count, 3u);
    EXPECT_EQ(m.owner.load(), kvthread_host_tid());
    EXPECT_EQ(pfm_get_tls()->pfm_inh_count, base + 1);  // one inhibit for the holding
    on_other_thread([&] {
        EXPECT_EQ(kvthread_mutex_unlock(&m), 1);  // not the owner: nothing changes
        EXPECT_EQ(kvthread_mutex_trylock(&m), KS_EBUSY);
        EXPECT_EQ(pfm_get_tls()->pfm_inh_count, 0);  // busy: count as it was
    });
    EXPECT_EQ(m.recursion_count, 3u);
    EXPECT_EQ(m.owner.load(), kvthread_host_tid());
    // Two unlocks take the count from 3 to 1. The mutex is still owned, so the other thread's
    // trylock has to stay busy.
    ASSERT_EQ(kvthread_mutex_unlock(&m), 0);
    ASSERT_EQ(kvthread_mutex_unlock(&m), 0);
    on_other_thread([&] { EXPECT_EQ(kvthread_mutex_trylock(&m), KS_EBUSY); });
    ASSERT_EQ(kvthread_mutex_trylock(&m), 0);  // the holder's trylock counts one more
    EXPECT_EQ(m.recursion_count, 2u);
    ASSERT_EQ(kvthread_mutex_unlock(&m), 0);
    ASSERT_EQ(kvthread_mutex_unlock(&m), 0);  // the last level releases
    EXPECT_EQ(m.owner.load(), 0u);
    EXPECT_EQ(pfm_get_tls()->pfm_inh_count, base);
    // A different thread taking the mutex shows that it is really free, which the holder's own
    // trylock could not prove.
    on_other_thread([&] {
        EXPECT_EQ(kvthread_mutex_trylock(&m), 0);
        EXPECT_EQ(kvthread_mutex_unlock(&m), 0);
    });
    // Nobody holds the mutex now, and the unlock is refused with the same 1 that a foreign thread
    // gets.
    EXPECT_EQ(kvthread_mutex_unlock(&m), 1);
    EXPECT_EQ(kvthread_mutex_destroy(&m), 0);
}

TEST(KvthreadMutex, NoRaiseModeAndTiming) {
    kvthread_mutex_t m;
    ASSERT_EQ(kvthread_mutex_init_full(&m, PTHREAD_MUTEX_DEFAULT, 0, KVTHREAD_MUTEX_TIMING,
                                       nullptr), 0);
    // In this mode taking the mutex leaves the inhibit count alone, so the count after the lock
    // equals base and not base + 1.
    ASSERT_EQ(kvthread_mutex_set_noraise(&m), 0);
    EXPECT_EQ(kvthread_mutex_set_noraise(nullptr), KS_EINVAL);
    const int base = pfm_get_tls()->pfm_inh_count;
    ASSERT_EQ(kvthread_mutex_lock(&m), 0);
    EXPECT_EQ(pfm_get_tls()->pfm_inh_count, base);
    // The acquisition time is set while the mutex is held and goes back to zero at release, when
    // the elapsed time is in hold_time.
    EXPECT_NE(m.acquired_at.sec, 0u);
    kvthread_sleep(20);
    ASSERT_EQ(kvthread_mutex_unlock(&m), 0);
    EXPECT_EQ(m.acquired_at.sec, 0u);
    // Seconds and microseconds are joined into one number. The bound of 15000 microseconds leaves
    // some slack below the sleep of 20 milliseconds.
    EXPECT_GE(m.hold_time.sec * 1000000ull + m.hold_time.usec, 15000ull);
    // The microsecond part has to stay below a full second, with any excess carried into sec.
    EXPECT_LT(m.hold_time.usec, 1000000u);
    EXPECT_EQ(m.acquisitions, 1u);
}

namespace {
// The callback gets just the two mutexes and no context pointer, so it counts in a variable at
// namespace scope.
int checks = 0;
void count_check(kvthread_mutex_t *, kvthread_mutex_t *) { checks++; }
}  // namespace

TEST(KvthreadMutex, LockClassChecksHigherLevels) {
    kvthread_lock_class_t cls = {count_check};
    kvthread_mutex_t low, high;
    // Both mutexes share one lock class and differ in level, 1 and 5. Taking a lower level while a
    // higher one is held triggers the class's check.
    kvthread_mutex_init_full(&low, PTHREAD_MUTEX_DEFAULT, 1, 0, &cls);
    kvthread_mutex_init_full(&high, PTHREAD_MUTEX_DEFAULT, 5, 0, &cls);
    checks = 0;
    kvthread_mutex_lock(&low);
    kvthread_mutex_lock(&high);  // in order: no check
    EXPECT_EQ(checks, 0);
    kvthread_mutex_unlock(&high);
    kvthread_mutex_unlock(&low);
    kvthread_mutex_lock(&high);
    kvthread_mutex_lock(&low);  // out of order: checked against high
    EXPECT_EQ(checks, 1);
    kvthread_mutex_unlock(&low);
    kvthread_mutex_unlock(&high);
    // Every unlock has to take its mutex off the thread's held list; a leftover entry would be
    // compared with later locks.
    EXPECT_EQ(llist_d_first(&pfm_get_tls()->held), nullptr);
}

TEST(KvthreadRwlock, WriterAskingAgainIsBusyAtOnce) {
    kvthread_rwlock_t rw;
    ASSERT_EQ(kvthread_rwlock_init(&rw, 1), 0);
    const int base = pfm_get_tls()->pfm_inh_count;
    ASSERT_EQ(kvthread_rwlock_wrlock(&rw), 0);
    EXPECT_EQ(rw.writer.load(), kvthread_host_tid());
    EXPECT_EQ(pfm_get_tls()->pfm_inh_count, base + 1);
    // The writer's second request returns busy instead of blocking on itself. The refused calls
    // leave the inhibit count at base + 1, so the single unlock below is enough to balance it.
    EXPECT_EQ(kvthread_rwlock_wrlock(&rw), KS_EBUSY);
    EXPECT_EQ(kvthread_rwlock_rdlock(&rw), KS_EBUSY);
    EXPECT_EQ(pfm_get_tls()->pfm_inh_count, base + 1);
    on_other_thread([&] { EXPECT_EQ(kvthread_rwlock_rdlock_trylock(&rw), KS_EBUSY); });
    ASSERT_EQ(kvthread_rwlock_unlock(&rw), 0);
    EXPECT_EQ(rw.writer.load(), 0u);
    EXPECT_EQ(pfm_get_tls()->pfm_inh_count, base);
    // Held for reading, the lock admits a second reader from another thread but refuses a writer.
    ASSERT_EQ(kvthread_rwlock_rdlock(&rw), 0);
    on_other_thread([&] {
        EXPECT_EQ(kvthread_rwlock_rdlock_trylock(&rw), 0);
        EXPECT_EQ(kvthread_rwlock_unlock(&rw), 0);
        EXPECT_EQ(kvthread_rwlock_wrlock_trylock(&rw), KS_EBUSY);
    });
    ASSERT_EQ(kvthread_rwlock_unlock(&rw), 0);
    EXPECT_EQ(kvthread_rwlock_destroy(&rw), 0);
}

// Two writers taking turns: while one holds the lock, the writer mark is
// its own, never wiped by the other letting go a moment before.
TEST(KvthreadRwlock, WriterMarkBelongsToTheHolder) {
    kvthread_rwlock_t rw;
    ASSERT_EQ(kvthread_rwlock_init(&rw, 0), 0);
    std::atomic<int> wrong{0};
    auto turns = [&] {
        // The lambda runs on both threads, so each takes its own id here to compare with the
        // writer mark.
        const uint32_t self = kvthread_host_tid();
        for (int i = 0; i < 100000; i++) {
            if (kvthread_rwlock_wrlock(&rw) != 0) {
                wrong++;
                return;
            }
            // Twenty reads in a row widen the window in which a late store from the other thread's
            // unlock would be seen.
            for (int k = 0; k < 20; k++)
                if (rw.writer.load() != self) {
                    wrong++;
                    break;
                }
            kvthread_rwlock_unlock(&rw);
        }
    };
    std::thread a(turns), b(turns);
    a.join();
    b.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(rw.writer.load(), 0u);
    EXPECT_EQ(kvthread_rwlock_destroy(&rw), 0);
}

TEST(KvthreadCond, TimedWaitReportsStatusTimeout) {
    kvthread_mutex_t m;
    kvthread_mutex_init(&m);
    pthread_cond_t c = PTHREAD_COND_INITIALIZER;
    kvthread_mutex_lock(&m);
    // Taken with the mutex held, so it is the count that has to be back once the wait has
    // returned.
    const int held = pfm_get_tls()->pfm_inh_count;
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    // The deadline is an absolute time 20 ms ahead, and tv_nsec must stay below one second or the
    // wait rejects it. For example 990000000 + 20000000 = 1010000000 becomes one more second and
    // 10000000.
    ts.tv_nsec += 20 * 1000000L;
    if (ts.tv_nsec >= 1000000000L) {
        ts.tv_sec++;
        ts.tv_nsec -= 1000000000L;
    }
    // The timeout comes back as the layer's number, not the host's errno. The mutex is held again
    // afterwards, at one level and by the same owner.
    EXPECT_EQ(kvthread_cond_timedwait(&c, &m, &ts), KS_ETIMEDOUT);
    EXPECT_EQ(m.recursion_count, 1u);
    EXPECT_EQ(m.owner.load(), kvthread_host_tid());
    EXPECT_EQ(pfm_get_tls()->pfm_inh_count, held);
    kvthread_mutex_unlock(&m);
}

TEST(KvthreadCond, WaitIsSignalled) {
    // Static, because the thread entry has to be a lambda without captures to convert to a plain
    // function pointer.
    static kvthread_mutex_t m = KVTHREAD_MUTEX_INITIALIZER;
    static pthread_cond_t c = PTHREAD_COND_INITIALIZER;
    static bool ready = false;
    kvthread_t tid;
    // Locked before the thread exists, so the thread cannot set ready and signal until the wait
    // has released the mutex. The loop on ready covers spurious wakeups.
    kvthread_mutex_lock(&m);
    ASSERT_EQ(kvthread_create(&tid, nullptr, [](void *) -> void * {
        kvthread_mutex_lock(&m);
        ready = true;
        pthread_cond_signal(&c);
        kvthread_mutex_unlock(&m);
        return nullptr;
    }, nullptr), 0);
    while (!ready) EXPECT_EQ(kvthread_cond_wait(&c, &m), 0);
    kvthread_mutex_unlock(&m);
    kvthread_join(tid, nullptr);
}

TEST(KvthreadDeathTest, AssertionTexts) {
    // This style runs the test program anew for the dying statement instead of continuing from a
    // bare fork, which matters once threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto recursive_wait = [] {
        kvthread_mutex_t m;
        kvthread_mutex_init(&m);
        pthread_cond_t c = PTHREAD_COND_INITIALIZER;
        kvthread_mutex_lock(&m);
        // The second lock raises the count to 2, while a wait requires exactly one level.
        kvthread_mutex_lock(&m);
        kvthread_cond_wait(&c, &m);
    };
    EXPECT_DEATH(recursive_wait(), "^kvthread assertion fail: \\[[0-9]+\\] " +
                                       literal("mutex->recursion_count == 1 at 'kvthread':1965\n"));
    auto foreign_wait = [] {
        kvthread_mutex_t m;
        kvthread_mutex_init(&m);
        pthread_cond_t c = PTHREAD_COND_INITIALIZER;
        // The mutex was never locked, so the recursion count is wrong as well. The expected text
        // names the owner, which shows that this condition is tested first.
        kvthread_cond_wait(&c, &m);
    };
    EXPECT_DEATH(foreign_wait(), literal("mutex->owner == self at 'kvthread':1964"));
    // No critical section has been entered, so the calling thread is not the attached one and
    // leaving must assert.
    EXPECT_DEATH(kvthread_leave_critical_section(),
                 literal("kvthread_equal(kvthread_lib_attached_tid, kvthread_self()) at "
                         "'kvthread':1061"));
}

TEST(KvthreadThread, SmallStackRequestRunsWithOneMiB) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 64 * 1024);
    static size_t seen = 0;
    kvthread_t tid;
    ASSERT_EQ(kvthread_create(&tid, &attr, [](void *) -> void * {
        pthread_attr_t self;
        // Asks for the attributes of the running thread, which give the stack it really got and
        // not the 64 KiB requested.
        pthread_getattr_np(pthread_self(), &self);
        pthread_attr_getstacksize(&self, &seen);
        pthread_attr_destroy(&self);
        return nullptr;
    }, nullptr), 0);
    kvthread_join(tid, nullptr);
    pthread_attr_destroy(&attr);
    // 0x100000 is 1048576 bytes. Reading seen is in order because the join above has waited for
    // the thread that wrote it.
    EXPECT_GE(seen, 0x100000u);
}

TEST(KvthreadKeys, HundredthKeyIsRefused) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // In a fresh process: 99 keys register, the 100th is refused with 12.
    auto make_keys = [] {
        kvthread_key_t k;
        for (int i = 1; i <= 99; i++)
            if (kvthread_key_create(&k, nullptr) != 0) _exit(i);
        // The exit status tells what went wrong: 1 to 99 is the key refused too early, 100 means
        // that the hundredth was not refused as expected, and 0 is a pass.
        _exit(kvthread_key_create(&k, nullptr) == KS_ENOMEM ? 0 : 100);
    };
    EXPECT_EXIT(make_keys(), ::testing::ExitedWithCode(0), "");
}

namespace {
std::atomic<int> cleaned{0};
// Adds the value instead of counting calls, so the total tells which values were cleaned.
void cleanup_value(void *v) { cleaned += *static_cast<int *>(v); }
}  // namespace

TEST(KvthreadCriticalSection, DepthOneUnbindsAndRunsCleanups) {
    static kvthread_key_t with, without;
    ASSERT_EQ(kvthread_key_create(&with, cleanup_value), 0);
    ASSERT_EQ(kvthread_key_create(&without, nullptr), 0);
    // On a thread of its own, so the test's bound thread stays as it is.
    on_other_thread([] {
        static int v1 = 5, v2 = 7;
        cleaned = 0;
        kvthread_enter_critical_section();
        kvthread_enter_critical_section();
        EXPECT_TRUE(kvthread_equal(kvthread_attached_tid(), kvthread_self()));
        kvthread_set_tls(with, &v1);
        kvthread_set_tls(without, &v2);
        kvthread_leave_critical_section();  // depth 2 -> 1: still bound
        EXPECT_TRUE(kvthread_equal(kvthread_attached_tid(), kvthread_self()));
        EXPECT_EQ(cleaned.load(), 0);
        kvthread_leave_critical_section();  // depth 1 -> 0: unbound, cleanups run
        EXPECT_TRUE(kvthread_is_null(kvthread_attached_tid()));
        // 5 comes from v1 alone; had v2 been cleaned too, the total would be 12.
        EXPECT_EQ(cleaned.load(), 5);
        EXPECT_EQ(kvthread_get_tls(with), nullptr);
        EXPECT_EQ(kvthread_get_tls(without), &v2);  // no routine: left alone
        // The two calls report success in opposite ways: try_attach_lib gives 0 when the caller is
        // bound, try_enter gives 1 when it got in. The leave after them has to unbind again, or
        // the test's own thread could not attach below.
        EXPECT_EQ(kvthread_try_attach_lib(), 0);
        EXPECT_EQ(kvthread_try_enter_critical_section(), 1);
        kvthread_leave_critical_section();
    });
    EXPECT_EQ(kvthread_try_attach_lib(), 0);  // nobody bound: the caller becomes it
    on_other_thread([] { EXPECT_EQ(kvthread_try_attach_lib(), 1); });
}

TEST(KvthreadTls, AllocatedBlockLivesInItsOwnZeroedArea) {
    // The allocator is given a size and no layout, so the area pointer it fills in has to be the
    // first member.
    struct block {
        stg_area_t *area;
        char bytes[100];
    };
    auto *b = static_cast<block *>(kvthread_alloc_tls(sizeof(block)));
    ASSERT_NE(b, nullptr);
    ASSERT_NE(b->area, nullptr);
    for (char c : b->bytes) EXPECT_EQ(c, 0);
    kvthread_free_tls(b);
}

TEST(KvthreadState, RaiseStatusPostsAndClears) {
    pfm_init();
    EXPECT_EQ(kvthread_get_raise_status(nullptr), 0);
    // Posting to all states reaches the calling thread too, and the value stays until it is
    // cleared.
    kvthread_set_raise_status_all(9);
    EXPECT_EQ(kvthread_get_raise_status(nullptr), 9);
    kvthread_clear_raise_status(nullptr);
    EXPECT_EQ(kvthread_get_raise_status(nullptr), 0);
    // A thread of the layer leaves the state list when it ends.
    on_other_thread([] { EXPECT_EQ(kvthread_get_raise_status(nullptr), 0); });
}
