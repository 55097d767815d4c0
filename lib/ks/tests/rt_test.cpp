// The event loop: timer order, dispatch walks, set limits, many
// descriptors.
#include "lib/ks/rt.h"

#include "lib/ks/pfm.h"
#include "lib/ks/svc.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

namespace {

// Drives the event loop through its public calls and judges it by what the callbacks leave in one
// shared list of strings. A test clears the list, registers timers or descriptors that append
// their argument, and lets the loop go, either with rt_run until a callback asks for shutdown or
// with rt_poll for a single pass. Timers, handlers and the clock belong to the whole process, so
// tests undo their registrations before they end. Checks that end in an assertion or freeze
// process settings run in a child process.
std::vector<std::string> trace;

// Tests under the fake clock derive their due times from this value and not from constants,
// because advance_clock moves it and nothing sets it back. The time {1, 0} used elsewhere is long
// past on either clock.
struct timeval fake_now{1000000, 500};
void fake_clock(struct timeval *tv) { *tv = fake_now; }

// The clock is set for the whole process. Resetting it in the destructor keeps the fake one from
// leaking into later tests even when an ASSERT leaves the test early.
struct fake_clock_scope {
    fake_clock_scope() { rt_set_clock(fake_clock); }
    ~fake_clock_scope() { rt_set_clock(nullptr); }
};

// A socket pair whose first end is readable.
struct ready_pair {
    int fd[2];
    // EXPECT rather than ASSERT, since ASSERT returns from the function and cannot be used in a
    // constructor. The byte written here is not read by the handlers used with this type, so the
    // end stays readable pass after pass.
    ready_pair() {
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fd), 0);
        EXPECT_EQ(write(fd[1], "x", 1), 1);
    }
    ~ready_pair() {
        close(fd[0]);
        close(fd[1]);
    }
    int r() const { return fd[0]; }
};

// The argument must be a C string and not null, as it becomes a std::string. Tests that schedule
// this with nullptr take the event off before the loop can fire it.
void note(void *arg) { trace.push_back(static_cast<const char *>(arg)); }
void note_and_stop(void *arg) {
    note(arg);
    rt_shutdown();
}
void fd_note(int, void *arg) { note(arg); }
void fd_note_and_stop(int, void *arg) { note_and_stop(arg); }

TEST(Rt, ShutdownBeforeRunReturnsAtOnceAndClears) {
    trace.clear();
    rt_shutdown();
    rt_run();
    // The flag was cleared: this run lasts until its timer stops it.
    struct timeval past{1, 0};
    // Had the first run left the flag set, the second would return before this timer and the trace
    // would be empty.
    rt_sched_abs(note_and_stop, const_cast<char *>("timer"), &past);
    rt_run();
    EXPECT_EQ(trace, std::vector<std::string>{"timer"});
}

TEST(Rt, EqualTimesFireInSchedulingOrder) {
    fake_clock_scope clock;
    trace.clear();
    struct timeval t{fake_now.tv_sec - 5, 0}, earlier{fake_now.tv_sec - 6, 0};
    rt_sched_abs(note, const_cast<char *>("a"), &t);
    rt_sched_abs(note, const_cast<char *>("b"), &t);
    rt_sched_abs(note, const_cast<char *>("early"), &earlier);
    // The stopping timer is scheduled last among the equal times, so the run can end only after
    // the others had their turn. "early" was scheduled third but is one second older, hence first.
    rt_sched_abs(note_and_stop, const_cast<char *>("c"), &t);
    rt_run();
    EXPECT_EQ(trace, (std::vector<std::string>{"early", "a", "b", "c"}));
}

// One microsecond is the smallest step: 500 becomes 501, just enough to put a timer set for 500 in
// the past.
void advance_clock(int, void *arg) {
    note(arg);
    fake_now.tv_usec += 1;
}

TEST(Rt, ExactlyDueFiresOnTheFollowingPass) {
    fake_clock_scope clock;
    trace.clear();
    ready_pair p;
    ASSERT_EQ(rt_handle_fd(0, advance_clock, p.r(), const_cast<char *>("pass")), 1);
    // Due at exactly the current fake time. The first pass leaves it alone and serves the socket,
    // whose handler moves the clock on; the second pass finds it overdue and fires it before the
    // socket is served again, so "pass" appears once.
    rt_sched_abs(note_and_stop, const_cast<char *>("due"), &fake_now);
    rt_run();
    EXPECT_EQ(trace, (std::vector<std::string>{"pass", "due"}));
    EXPECT_EQ(rt_unhandle_fd(0, p.r()), 1);
}

void schedule_due(void *arg) {
    note(arg);
    struct timeval past{1, 0};
    rt_sched_abs(note, const_cast<char *>("from callback"), &past);
}

TEST(Rt, DueTimerFromCallbackFiresBeforeSockets) {
    trace.clear();
    ready_pair p;
    ASSERT_EQ(rt_handle_fd(0, fd_note_and_stop, p.r(), const_cast<char *>("socket")), 1);
    struct timeval past{1, 0};
    // The socket is readable from the start, yet the timer added by this callback still goes ahead
    // of it: the loop takes due timers until none is left before it serves descriptors. The stop
    // sits in the socket handler so that the run reaches it.
    rt_sched_abs(schedule_due, const_cast<char *>("first"), &past);
    rt_run();
    EXPECT_EQ(trace, (std::vector<std::string>{"first", "from callback", "socket"}));
    EXPECT_EQ(rt_unhandle_fd(0, p.r()), 1);
}

int removal_target = -1;
void remove_other(int, void *arg) {
    note(arg);
    EXPECT_EQ(rt_unhandle_fd(0, removal_target), 1);
}

TEST(Rt, RemovalDuringWalkRestartsWithoutRepeats) {
    trace.clear();
    ready_pair a, b, c;
    // A new handler goes to the head of its list, so registering c, b, a makes the walk a, b, c.
    // The first callback then removes c while the walk is under way; a must not be called twice
    // and c not at all.
    ASSERT_EQ(rt_handle_fd(0, fd_note, c.r(), const_cast<char *>("c")), 1);
    ASSERT_EQ(rt_handle_fd(0, fd_note, b.r(), const_cast<char *>("b")), 1);
    ASSERT_EQ(rt_handle_fd(0, remove_other, a.r(), const_cast<char *>("a")), 1);  // head
    removal_target = c.r();
    rt_poll();
    EXPECT_EQ(trace, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(rt_unhandle_fd(0, a.r()), 1);
    EXPECT_EQ(rt_unhandle_fd(0, b.r()), 1);
    // Zero, because remove_other already took c off.
    EXPECT_EQ(rt_unhandle_fd(0, c.r()), 0);
}

int late_fd = -1;
void add_late_once(int, void *arg) {
    note(arg);
    // The callback runs again in the second poll, and registering the same descriptor twice trips
    // an assertion, so it adds the handler once.
    static bool added = false;
    if (!added) EXPECT_EQ(rt_handle_fd(0, fd_note, late_fd, const_cast<char *>("late")), 1);
    added = true;
}

TEST(Rt, HandlerAddedByACallbackWaitsForTheNextPass) {
    trace.clear();
    ready_pair a, b, late;
    ASSERT_EQ(rt_handle_fd(0, fd_note, b.r(), const_cast<char *>("b")), 1);
    ASSERT_EQ(rt_handle_fd(0, add_late_once, a.r(), const_cast<char *>("a")), 1);  // head
    // Already readable when the callback registers it, so its absence from the first pass is due
    // to the loop and not to a lack of data.
    late_fd = late.r();
    rt_poll();
    EXPECT_EQ(trace, (std::vector<std::string>{"a", "b"}));
    rt_poll();  // the new handler is first in its list now
    EXPECT_EQ(trace, (std::vector<std::string>{"a", "b", "late", "a", "b"}));
    EXPECT_EQ(rt_unhandle_fd(0, a.r()), 1);
    EXPECT_EQ(rt_unhandle_fd(0, b.r()), 1);
    EXPECT_EQ(rt_unhandle_fd(0, late.r()), 1);
}

TEST(Rt, HandlerRemovedWhileTheLoopWaitsIsNotCalled) {
    trace.clear();
    // Plain pairs instead of ready_pair, which would be readable at once and let the run end
    // before the thread removes anything.
    int a[2], b[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, a), 0);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, b), 0);
    ASSERT_EQ(rt_handle_fd(0, fd_note, a[0], const_cast<char *>("a")), 1);
    ASSERT_EQ(rt_handle_fd(0, fd_note_and_stop, b[0], const_cast<char *>("b")), 1);
    // Both become readable only after the first is gone, while the loop
    // waits on both.
    std::thread t([&] {
        usleep(20000);
        // The removal must come before the write to a; the other way round the loop could rightly
        // call the handler first. The pause above gives the loop time to enter its wait with both
        // descriptors in it.
        EXPECT_EQ(rt_unhandle_fd(0, a[0]), 1);
        EXPECT_EQ(write(a[1], "x", 1), 1);
        EXPECT_EQ(write(b[1], "x", 1), 1);
    });
    rt_run();
    t.join();
    EXPECT_EQ(trace, std::vector<std::string>{"b"});
    EXPECT_EQ(rt_unhandle_fd(0, b[0]), 1);
    for (int fd : {a[0], a[1], b[0], b[1]}) close(fd);
}

std::vector<int> subset_seen;
// The set passed in holds the ready members, counted by fd_count. The list is replaced on each
// call, and stays empty if the handler is not called, which the tests rely on.
void set_seen(ks_fd_set *ready, void *) {
    subset_seen.assign(ready->fd_array, ready->fd_array + ready->fd_count);
}

TEST(Rt, DescriptorHandlerConsumesSocketBeforeSetHandler) {
    trace.clear();
    subset_seen.clear();
    ready_pair a, b;
    ks_fd_set set;
    ks_fd_zero(&set);
    ks_fd_add(a.r(), &set);
    ks_fd_add(b.r(), &set);
    // Socket a is in the set and also has a handler of its own. The single handler uses it up, so
    // the set handler is given b alone.
    ASSERT_EQ(rt_handle_fd(0, fd_note, a.r(), const_cast<char *>("fd")), 1);
    ASSERT_EQ(rt_handle_fd_set(0, set_seen, &set, nullptr), 1);
    rt_poll();
    EXPECT_EQ(trace, std::vector<std::string>{"fd"});
    EXPECT_EQ(subset_seen, std::vector<int>{b.r()});
    EXPECT_EQ(rt_unhandle_fd(0, a.r()), 1);
    EXPECT_EQ(rt_unhandle_fd_set(0, &set), 1);
    EXPECT_EQ(rt_unhandle_fd_set(0, &set), 0);
}

TEST(Rt, KindFiveIsAcceptedAndNeverServed) {
    trace.clear();
    ready_pair p;
    EXPECT_EQ(rt_handle_fd(5, fd_note, p.r(), const_cast<char *>("never")), 1);
    rt_poll();
    // The socket is readable, so an empty trace shows that the loop passes this kind over.
    EXPECT_TRUE(trace.empty());
    EXPECT_EQ(rt_unhandle_fd(5, p.r()), 1);
}

TEST(Rt, The1024thHandlerOfAListIsRefused) {
    // These numbers need not be open descriptors, since no pass runs while they are registered.
    // 100000 to 101022 fill the list with 1023 entries.
    for (int fd = 100000; fd < 100000 + 1023; ++fd) ASSERT_EQ(rt_handle_fd(1, fd_note, fd, nullptr), 1);
    EXPECT_EQ(rt_handle_fd(1, fd_note, 200000, nullptr), 0);
    EXPECT_EQ(rt_handle_fd(4, fd_note, 200000, nullptr), 0);  // the same list
    EXPECT_EQ(rt_handle_fd(3, fd_note, 200000, nullptr), 1);  // another list
    EXPECT_EQ(rt_unhandle_fd(3, 200000), 1);
    // Registered under kind 1 and removed under kind 4, which works because the two share a list.
    for (int fd = 100000; fd < 100000 + 1023; ++fd) ASSERT_EQ(rt_unhandle_fd(4, fd), 1);
}

TEST(Rt, ReschedReturnsANewHandle) {
    rt_event *ev = rt_sched(note, nullptr, 1000, 0);
    ASSERT_NE(ev, nullptr);
    rt_event *again = rt_resched(ev, 2000);
    ASSERT_NE(again, nullptr);
    EXPECT_NE(again, ev);
    // The old handle is spent once rescheduled: a further resched gives null and unsched gives 0.
    // Callers must carry on with the returned handle.
    EXPECT_EQ(ev->state, RT_EVENT_DONE);
    EXPECT_EQ(rt_resched(ev, 1), nullptr);
    EXPECT_EQ(rt_unsched(ev), 0);
    EXPECT_EQ(rt_unsched(again), 1);
    EXPECT_EQ(rt_unsched(again), 0);
    // Caller memory never reaches the free list.
    rt_event mine;
    ASSERT_EQ(rt_sched_int(note, nullptr, 1000, 0, &mine, sizeof mine), &mine);
    EXPECT_EQ(rt_unsched(&mine), 1);
    rt_event *next = rt_sched(note, nullptr, 1000, 0);
    // If the event on this stack frame had been put on the free list, this call could hand it out
    // again and it would dangle after the test.
    EXPECT_NE(next, &mine);
    EXPECT_EQ(rt_unsched(next), 1);
}

TEST(Rt, ShutdownFromAnotherThreadEndsTheWait) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    ASSERT_EQ(rt_handle_fd(0, [](int fd, void *) { char c; (void)read(fd, &c, 1); }, sv[0], nullptr), 1);
    std::thread t([&] {
        // The flag goes up before the byte is written, so a loop woken by the byte finds it set.
        // If the thread finishes before the run starts, the flag alone makes the run return.
        rt_shutdown();
        (void)write(sv[1], "x", 1);
    });
    rt_run();
    t.join();
    EXPECT_EQ(rt_unhandle_fd(0, sv[0]), 1);
    close(sv[0]);
    close(sv[1]);
}

TEST(Rt, NotificationWakesTheWaitAndRaisesOnTheMainThread) {
    // No timer and no descriptor: only the notification ends the wait.
    std::thread t([] {
        usleep(20000);
        pfm_notify_kv_thread(PFM_STATUS_INTERRUPT);
    });
    // The raise leaves rt_run without a normal return; pfm_guarded catches it and gives back its
    // status.
    int st = pfm_guarded([] { rt_run(); });
    t.join();
    EXPECT_EQ(st, PFM_STATUS_INTERRUPT);
    pfm_enable();
    EXPECT_EQ(pfm_inhibit_count(), 0);
    // The loop lock was not left held: registrations still work.
    rt_event *ev = rt_sched(note, const_cast<char *>("x"), 100, 0);
    ASSERT_NE(ev, nullptr);
    EXPECT_EQ(rt_unsched(ev), 1);
}

TEST(Rt, CallbacksRunWithRaisesEnabled) {
    fake_clock_scope clock;
    // Static, so that the lambda needs no capture and still converts to a plain function pointer.
    // The starting -1 tells a callback that did not run from a count of 0.
    static int seen = -1;
    struct timeval past{fake_now.tv_sec - 1, 0};
    rt_sched_abs([](void *) {
        seen = pfm_inhibit_count();
        rt_shutdown();
    }, nullptr, &past);
    rt_run();
    EXPECT_EQ(seen, 0);
}

TEST(RtDeathTest, RunOffTheMainThreadAsserts) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // pfm_init runs on the child's main thread and only the poll moves to another one. The pattern
    // is the text of the assertion, so rewording that expression breaks this test.
    EXPECT_DEATH(
        {
            pfm_init();
            std::thread([] { rt_poll(); }).join();
        },
        "KVTHREAD_IS_MAIN_THREAD\\(\\)");
}

TEST(RtDeathTest, DuplicateRegistrationAsserts) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            rt_handle_fd(0, fd_note, 77777, nullptr);
            rt_handle_fd(0, fd_note, 77777, nullptr);
        },
        "elem->fd != fd");
}

// The worker switch freezes the RPC settings for the process, so each case
// runs in a fresh child; the child exits 0 when every check held and
// prints the refusal messages.
void worker_switch_case(int count, int want_count) {
    int got = -1;
    // A negative count is refused, and the refusal must not freeze the settings, because the valid
    // switch two steps on still has to succeed. Each failed check leaves with its own exit code, 2
    // to 8, which tells which one it was.
    if (rt_set_worker_threads(-1) != 1) _exit(2);
    if (rt_get_worker_threads(&got) != 0 || got != 0) _exit(3);
    if (rt_set_worker_threads(count) != 0) _exit(4);
    if (rt_get_worker_threads(&got) != 0 || got != want_count) _exit(5);
    int mode = -1;
    if (!ks_rpc_control(KS_RPC_GET_MT_MODE, &mode) || mode != (count ? 1 : 0)) _exit(6);
    // Frozen now: a second switch is refused with the mode message.
    if (rt_set_worker_threads(count ? 0 : 3) != 1) _exit(7);
    // The refused switch changes nothing: after a count of 4 it asked for 0, and 4 is still read
    // back.
    if (rt_get_worker_threads(&got) != 0 || got != want_count) _exit(8);
    _exit(0);
}

TEST(RtWorkerThreads, SwitchWorksOnceBeforeTheFirstRequest) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(worker_switch_case(0, 0), testing::ExitedWithCode(0),
                "Unable to set multithread mode");
    EXPECT_EXIT(worker_switch_case(4, 4), testing::ExitedWithCode(0),
                "Unable to set multithread mode");
}

// With about 1100 descriptors open: a socket numbered above 1023 is served,
// and a set that would take the read set past 1023 entries is left out.
TEST(RtManyDescriptors, HighSocketServedAndOversizeSetSkipped) {
    struct rlimit rl;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &rl), 0);
    if (rl.rlim_max < 1300) GTEST_SKIP() << "descriptor limit too low";
    struct rlimit raised = rl;
    // Only the soft limit moves, and not past the hard one, which an unprivileged process cannot
    // exceed. The saved limits are put back at the end.
    raised.rlim_cur = std::min<rlim_t>(rl.rlim_max, 4096);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &raised), 0);

    std::vector<int> filler;
    int null_fd = open("/dev/null", O_RDONLY);
    ASSERT_GE(null_fd, 0);
    while (filler.size() < 1100) filler.push_back(dup(null_fd));
    ready_pair high;
    // dup gives the lowest free number, so the fillers use up the low ones and push this pair past
    // 1023, where a plain select bitmap of 1024 bits ends.
    ASSERT_GT(high.r(), 1023);

    trace.clear();
    ASSERT_EQ(rt_handle_fd(0, fd_note, high.r(), const_cast<char *>("high")), 1);
    rt_poll();
    EXPECT_EQ(trace, std::vector<std::string>{"high"});

    // 1023 descriptors of one readable socket, plus the handler's one.
    ks_fd_set big;
    ks_fd_zero(&big);
    std::vector<int> dups;
    for (int i = 0; i < 1023; ++i) {
        dups.push_back(dup(high.r()));
        ks_fd_add(dups.back(), &big);
    }
    subset_seen.clear();
    ASSERT_EQ(rt_handle_fd_set(0, set_seen, &big, nullptr), 1);
    trace.clear();
    rt_poll();
    EXPECT_EQ(trace, std::vector<std::string>{"high"});
    // 1023 + 1 = 1024 entries would not fit, and the set is left out whole, not cut down to the
    // room that remains.
    EXPECT_TRUE(subset_seen.empty());
    ASSERT_EQ(rt_unhandle_fd(0, high.r()), 1);
    // Without the single handler the same 1023 entries fit exactly, and the set is served in full.
    rt_poll();
    EXPECT_EQ(subset_seen.size(), 1023u);
    EXPECT_EQ(rt_unhandle_fd_set(0, &big), 1);

    for (int fd : dups) close(fd);
    for (int fd : filler) close(fd);
    close(null_fd);
    setrlimit(RLIMIT_NOFILE, &rl);
}

}  // namespace
