#include "lib/ks/pfm.h"

#include "lib/ks/imsg.h"
#include "lib/ks/kvthread.h"
#include "tests/common/text.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

std::vector<std::string> trail;

void level3() { pfm_raise(666); }

// A guarded level: records its handler, checks the handler's inhibit count
// and passes the raise one record further out.
void guarded_level(const char *name, void (*inner)()) {
    pfm_cleanup_rec_t rec;
    pfm_guard guard(&rec);
    try {
        inner();
        guard.release();
    } catch (const pfm_raised &e) {
        int st = guard.caught(e);
        trail.push_back(std::string(name) + ":" + std::to_string(st));
        EXPECT_EQ(rec.magic, MAGIC_TRIPPED);
        EXPECT_EQ(pfm_inhibit_count(), rec.inh + 1);
        pfm_enable();
        EXPECT_EQ(pfm_inhibit_count(), rec.inh);
        pfm_raise(st);
    }
}

void level2() { guarded_level("inner", level3); }
void level1() { guarded_level("middle", level2); }

std::string literal(const std::string &s) { return orvo_test::regex_literal(s); }

}  // namespace

TEST(PfmRaise, ThreeDeepReachesInnermostThenMovesOut) {
    trail.clear();
    pfm_inhibit();  // the outermost record is armed at count 1
    int st = pfm_guarded([] { level1(); });
    ASSERT_EQ(st, 666);
    EXPECT_EQ(pfm_inhibit_count(), 2);  // outer record's inh (1) + 1
    pfm_enable();
    pfm_enable();
    EXPECT_EQ(trail, (std::vector<std::string>{"inner:666", "middle:666"}));
    EXPECT_EQ(pfm_get_tls()->cl_rec_root, nullptr);
    EXPECT_EQ(pfm_inhibit_count(), 0);
}

TEST(PfmRaise, GuardReleasesOnEarlyReturnAndForeignException) {
    auto early = []() -> int {
        pfm_cleanup_rec_t rec;
        pfm_guard guard(&rec);
        try {
            EXPECT_EQ(pfm_get_tls()->cl_rec_root, &rec);
            return 5;
        } catch (const pfm_raised &e) {
            return guard.caught(e);
        }
    };
    EXPECT_EQ(early(), 5);
    EXPECT_EQ(pfm_get_tls()->cl_rec_root, nullptr);
    EXPECT_THROW(pfm_guarded([] { throw std::runtime_error("x"); }), std::runtime_error);
    EXPECT_EQ(pfm_get_tls()->cl_rec_root, nullptr);
    // A raise of 0 arrives as 1, as a jump with 0 would.
    int st = pfm_guarded([] { pfm_raise(0); });
    EXPECT_EQ(st, 1);
    pfm_enable();
}

TEST(PfmRaise, CStyleRecordsChainAndReset) {
    pfm_cleanup_rec_t outer{}, inner{};
    ASSERT_EQ(pfm_cleanup_start(&outer, 0), 0);
    ASSERT_EQ(pfm_cleanup_start(&inner, 0), 0);
    EXPECT_EQ(inner.next, &outer);
    EXPECT_EQ(inner.magic, MAGIC_SET);
    // A raise arriving: the record trips with one inhibit more.
    inner.status = 42;
    EXPECT_EQ(pfm_cleanup_start(&inner, 0), 42);
    EXPECT_EQ(pfm_get_tls()->cl_rec_root, &outer);
    EXPECT_EQ(pfm_inhibit_count(), 1);
    EXPECT_EQ(pfm_cleanup_reset(&inner), 0);  // re-armed, enable done
    EXPECT_EQ(pfm_get_tls()->cl_rec_root, &inner);
    EXPECT_EQ(pfm_inhibit_count(), 0);
    EXPECT_EQ(pfm_cleanup_rls(&inner), 0);
    EXPECT_EQ(pfm_cleanup_rls(&outer), 0);
    EXPECT_EQ(outer.magic, MAGIC_TRIPPED);
}

// A raise with no record left ends the process through the exit path (in a
// child); a status that does not fit an exit code never exits 0.
TEST(PfmExit, RaiseWithoutRecordExitsInChild) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct { int status, code; } cases[] = {
        {666, PFM_EXIT_CODE_WIDE}, {7, 7}, {0, 0}, {255, 255},
        {256, PFM_EXIT_CODE_WIDE}, {1024, PFM_EXIT_CODE_WIDE}, {-1, PFM_EXIT_CODE_WIDE},
    };
    for (auto c : cases)
        EXPECT_EXIT(pfm_raise(c.status), ::testing::ExitedWithCode(c.code), "") << c.status;
    // Three deep, re-raised all the way out; the wide status is reported.
    EXPECT_EXIT(level1(), ::testing::ExitedWithCode(PFM_EXIT_CODE_WIDE),
                "pfm_exit: status 666 exits with code 255");
}

namespace {

void report_exit(int status, void *name) {
    fprintf(stderr, "%s%d ", static_cast<const char *>(name), status);
}

void exit_with_handlers() {
    pfm_on_exit(report_exit, const_cast<char *>("A"));
    pfm_on_exit(report_exit, const_cast<char *>("B"));
    pfm_on_exit(report_exit, const_cast<char *>("C"));
    // A worker's exit ends only the worker and runs no handler.
    kvthread_t tid;
    kvthread_create(&tid, nullptr, [](void *) -> void * {
        pfm_exit(9);
        return nullptr;
    }, nullptr);
    void *res = nullptr;
    kvthread_join(tid, &res);
    fprintf(stderr, "worker %d ", static_cast<int>(reinterpret_cast<intptr_t>(res)));
    pfm_exit(3);
}

}  // namespace

TEST(PfmExit, HandlersRunNewestFirstOnceOnBoundThread) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Once: the C library's exit hook finds nothing left to run.
    EXPECT_EXIT(exit_with_handlers(), ::testing::ExitedWithCode(3), "^worker 9 C3 B3 A3 $");
}

TEST(PfmExit, WorkerExitEndsOnlyThatThread) {
    pfm_init();
    static std::atomic<bool> after{false};
    kvthread_t tid;
    ASSERT_EQ(kvthread_create(&tid, nullptr, [](void *) -> void * {
        pfm_exit(17);
        after = true;
        return nullptr;
    }, nullptr), 0);
    void *res = nullptr;
    ASSERT_EQ(kvthread_join(tid, &res), 0);
    EXPECT_EQ(reinterpret_cast<intptr_t>(res), 17);
    EXPECT_FALSE(after.load());
}

TEST(PfmInhibit, PostedRaiseTakenAtSecondEnable) {
    pfm_init();
    int st = pfm_guarded([] {
        pfm_inhibit();
        pfm_inhibit();
        std::thread poster([] { pfm_notify_kv_thread(777); });
        poster.join();
        pfm_test_raise(nullptr);  // count 2: stays pending
        pfm_enable();             // count 1: stays pending
        EXPECT_EQ(pfm_inhibit_count(), 1);
        pfm_enable();             // count 0: taken here
        ADD_FAILURE() << "raise not delivered";
    });
    EXPECT_EQ(st, 777);
    EXPECT_EQ(pfm_inhibit_count(), 1);
    pfm_enable();
    EXPECT_EQ(kvthread_get_raise_status(nullptr), 0);
}

TEST(PfmInhibit, RaiseModeMutexDefersUntilUnlocked) {
    pfm_init();
    static kvthread_mutex_t m = KVTHREAD_MUTEX_INITIALIZER;
    int st = pfm_guarded([] {
        ASSERT_EQ(kvthread_mutex_lock(&m), 0);
        EXPECT_EQ(pfm_inhibit_count(), 1);
        pfm_notify_kv_thread(55);
        pfm_test_raise(nullptr);  // held: deferred
        ASSERT_EQ(kvthread_mutex_unlock(&m), 0);
        pfm_test_raise(nullptr);  // delivered after the unlock
        ADD_FAILURE() << "raise not delivered";
    });
    EXPECT_EQ(st, 55);
    pfm_enable();
    EXPECT_EQ(pfm_inhibit_count(), 0);
}

TEST(PfmSignal, InterruptWakesSelectThenEnableRaises4) {
    pfm_init();
    int st = pfm_guarded([] {
        pfm_inhibit();
        std::thread sender([] {
            usleep(100 * 1000);
            kill(getpid(), SIGINT);
        });
        struct timeval tv = {10, 0};
        errno = 0;
        int r = pfm_select_inhibited(0, nullptr, nullptr, nullptr, &tv);
        int err = errno;
        sender.join();
        EXPECT_EQ(r, -1);
        EXPECT_EQ(err, EINTR);
        pfm_enable();
        ADD_FAILURE() << "raise 4 not delivered";
    });
    EXPECT_EQ(st, PFM_STATUS_INTERRUPT);
    pfm_enable();
}

TEST(PfmSignal, SelectReportsReadySockets) {
    pfm_init();
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    ASSERT_EQ(write(sv[1], "x", 1), 1);
    ks_fd_set r, w;
    ks_fd_zero(&r);
    ks_fd_zero(&w);
    ks_fd_add(sv[0], &r);
    ks_fd_add(sv[1], &r);
    struct timeval tv = {1, 0};
    pfm_inhibit();
    EXPECT_EQ(pfm_select_inhibited(0, &r, &w, nullptr, &tv), 1);
    pfm_enable();
    EXPECT_EQ(r.fd_count, 1u);
    EXPECT_TRUE(ks_fd_isset(sv[0], &r));
    close(sv[0]);
    close(sv[1]);
}

// One set given as both the read and the write set: the read keep cuts it
// first, the write keep then tests what is left.
TEST(PfmSignal, SelectWithOneSetForReadAndWrite) {
    pfm_init();
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    ASSERT_EQ(write(sv[1], "x", 1), 1);
    ks_fd_set s;
    ks_fd_zero(&s);
    ks_fd_add(sv[1], &s);
    ks_fd_add(sv[0], &s);
    struct timeval tv = {1, 0};
    pfm_inhibit();
    EXPECT_EQ(pfm_select_inhibited(0, &s, &s, nullptr, &tv), 2);
    pfm_enable();
    ASSERT_EQ(s.fd_count, 1u);
    EXPECT_EQ(s.fd_array[0], sv[0]);
    close(sv[0]);
    close(sv[1]);
}

TEST(PfmSignal, RegisterReturnsPrevious) {
    pfm_init();
    auto h = [](int) {};
    pfm_signal_t first = pfm_signal(SIGINT, h);
    EXPECT_NE(first, nullptr);  // pfm's own interrupt handler
    EXPECT_EQ(pfm_signal(SIGINT, first), h);
    EXPECT_EQ(pfm_proc_asignals(SIG_BLOCK), 0);
}

TEST(PfmDeathTest, AssertionTexts) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto out_of_order = [] {
        pfm_cleanup_rec_t outer{}, inner{};
        pfm_cleanup_start(&outer, 0);
        pfm_cleanup_start(&inner, 0);
        pfm_cleanup_rls(&outer);
    };
    EXPECT_DEATH(out_of_order(),
                 "^" + literal("noname: Error: PFM_ASSERT:(cl_rec == cl_rec_root && cl_rec->magic == MAGIC_SET) "
                               "failed: 'lib/ks/pfm':") + "[0-9]+\n");
    EXPECT_DEATH(pfm_enable(), literal("PFM_ASSERT:(inh_count >=0) failed: 'lib/ks/pfm':"));
    EXPECT_DEATH((pfm_inhibit(), pfm_inhibit(), pfm_select_inhibited(0, nullptr, nullptr, nullptr, nullptr)),
                 literal("PFM_ASSERT:(pfm_inh_count == 1) failed"));
    EXPECT_DEATH(pfm_proc_asignals(99), literal("(how == SIG_BLOCK) || (how == SIG_UNBLOCK)"));
    EXPECT_DEATH(pfm_panic("lib/x/y", 12),
                 "^" + literal("noname: Error: ***ABORT***  'lib/x/y':12\n"));
}

TEST(PfmDeathTest, FatalTextsArePrintedAsErrorsOfPfmsTable) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const imsg_msg_table_t *t = _pfm_ks_msg_table_adr();
    EXPECT_STREQ(t->library, "ks_lib");
    EXPECT_STREQ(t->subsystem, "pfm");
    EXPECT_EQ(t->set, 19);
    ASSERT_EQ(t->count, 2);
    EXPECT_EQ(t->ids[1], 2);
    EXPECT_DEATH((imsg_set_app_name("/bin/tool"), imsg_output_subsys(1), pfm_panic("lib/x/y", 12)),
                 "^" + literal("tool/pfm: Error: ***ABORT***  'lib/x/y':12\n"));
    // A raise pending when an assertion fails is not taken instead of the abort.
    auto pending = [] {
        pfm_init();
        pfm_notify_kv_thread(666);
        if (kvthread_get_raise_status(pfm_get_tls()) != 666) _exit(3);
        pfm_assert_fail("x", "lib/f", 1);
    };
    EXPECT_DEATH(pending(), "^" + literal("noname: Error: PFM_ASSERT:(x) failed: 'lib/f':1\n") + "$");
    // An assertion met while the message system prints one goes straight to
    // stderr instead of round again.
    auto nested = [] {
        imsg_append_proc_t procs[IMSG_NTYPES];
        imsg_get_redirect_procs(IMSG_NTYPES, procs, nullptr);
        procs[IMSG_TYPE_ERROR] = [](void *, const char *) { pfm_assert_fail("inner", "lib/g", 2); };
        imsg_set_redirect_procs(procs, IMSG_NTYPES, nullptr);
        pfm_assert_fail("outer", "lib/f", 1);
    };
    EXPECT_DEATH(nested(), "^" + literal("PFM_ASSERT:(inner) failed: 'lib/g':2\n") + "$");
}
