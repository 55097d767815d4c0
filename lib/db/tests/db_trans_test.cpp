// Transactions, area locks and the deadman over both schemas, shared
// through the warden; contention with a second process on the same
// database; the commit failure of a child.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "lib/db/core/db__err.h"
#include "lib/db/core/db__src.h"
#include "lib/db/api/db_conf.h"
#include "lib/db/api/db_frame.h"
#include "lib/db/api/db_trans.h"
#include "lib/db/engine/dbe_lockmgr.h"
#include "lib/db/engine/dbe_trx.h"
#include "lib/db/tests/support/db_api_support.h"
#include "lib/ks/pfm.h"

namespace {

using db_test::msg;
using db_test::stderr_of;

template <class S>
class Trans : public DbApiTest<S> {
protected:
    template <class F>
    int run(F &&f, std::string *err = nullptr) {
        return db_test::run_err(std::forward<F>(f), err);
    }
    int32_t flag(int32_t area) {
        int32_t locked = -1;
        const bool open = this->h_.trans_kind != 0;
        EXPECT_EQ(db_area_get_lock(this->h(), area, &locked), 0);
        if (!open) EXPECT_EQ(db_end_trans(this->h()), 0);
        return locked;
    }
};
TYPED_TEST_SUITE(Trans, DbSchemas);

const std::string kInternal = "Internal error in \"lib/db/db1\"";

TYPED_TEST(Trans, WithoutATransactionEndAndAbortGiveZero) {
    db_handle_t *h = this->h();
    EXPECT_EQ(db_end_trans(h), 0);
    EXPECT_EQ(db_abort_trans(h), 0);
    EXPECT_EQ(h->trans_kind, 0);
}

// Refused starts print message 24, return 1 and leave the process and any
// open transaction alive; an update left half done by one is rolled back
// at its end, which returns 1.
TYPED_TEST(Trans, RefusedStartsAndAPoisonedUpdate) {
    db_handle_t *h = this->h();
    struct row {
        int32_t kind, area, intent;
    } rows[] = {{0, 1, 2}, {4, 1, 2}, {1, 0, 2}, {1, 3, 2}, {2, 1, 1}, {3, 2, 1}};
    for (const row &r : rows) {
        SCOPED_TRACE(testing::Message() << r.kind << " " << r.area << " " << r.intent);
        h->intent = r.intent;
        std::string err;
        EXPECT_EQ(this->run([&] { return db_start_trans(h, r.kind, r.area); }, &err), 1);
        EXPECT_NE(err.find(kInternal), std::string::npos) << err;
        EXPECT_EQ(h->trans_kind, 0);
    }
    h->intent = 2;
    // Nested in a read transaction: the read goes on.
    ASSERT_EQ(db_start_trans(h, 1, 1), 0);
    std::string err;
    EXPECT_EQ(this->run([&] { return db_start_trans(h, 1, 1); }, &err), 1);
    EXPECT_NE(err.find(kInternal), std::string::npos) << err;
    EXPECT_EQ(h->trans_kind, 1);
    EXPECT_EQ(db_end_trans(h), 0);
    // Nested in an update: the update cannot commit any more.
    ASSERT_EQ(db_start_trans(h, 2, 1), 0);
    ASSERT_EQ(db_area_lock(h), 0);
    EXPECT_EQ(this->run([&] { return db_start_trans(h, 2, 1); }), 1);
    EXPECT_EQ(db_end_trans(h), 1);
    EXPECT_EQ(h->trans_kind, 0);
    EXPECT_EQ(this->flag(1), 0) << "the refused update was committed";
    // The next transaction is a fresh one.
    ASSERT_EQ(db_start_trans(h, 2, 1), 0);
    ASSERT_EQ(db_area_lock(h), 0);
    EXPECT_EQ(db_end_trans(h), 0);
    EXPECT_EQ(this->flag(1), 1);
}

// An engine failure part way through an update call leaves the update
// unable to commit what the call wrote before it failed.
TYPED_TEST(Trans, AnEngineFailureMidCallPoisonsTheUpdate) {
    db_handle_t *h = this->h();
    ASSERT_EQ(db_start_trans(h, 2, 1), 0);
    ASSERT_EQ(db_area_lock(h), 0);
    int r = -1;
    std::string err = stderr_of([&] { r = db_test::call([&] { DB__CHECK(h, -1, DB__SRC_ERR); }); });
    EXPECT_EQ(r, 1);
    EXPECT_NE(err.find("lib/db/db__err"), std::string::npos) << err;
    EXPECT_EQ(db_end_trans(h), 1);
    EXPECT_EQ(h->trans_kind, 0);
    EXPECT_EQ(this->flag(1), 0) << "the failed call's write was committed";
}

TYPED_TEST(Trans, LockCharactersOfEachKindAndArea) {
    db_handle_t *h = this->h();
    struct row {
        int32_t kind, area;
        char lock;
        int32_t recorded_kind;
    } rows[] = {{1, 1, 'r', 1}, {1, 2, 'r', 1}, {2, 1, 'i', 2}, {2, 2, 'w', 2}, {3, 1, 'i', 2}};
    for (const row &r : rows) {
        SCOPED_TRACE(testing::Message() << r.kind << " " << r.area);
        ASSERT_EQ(db_start_trans(h, r.kind, r.area), 0);
        EXPECT_EQ(h->lock_char, r.lock);
        EXPECT_EQ(h->trans_kind, r.recorded_kind);
        EXPECT_EQ(h->trans_area, r.area);
        EXPECT_EQ(h->trans_id != 0, r.recorded_kind == 2);
        EXPECT_EQ(db_end_trans(h), 0);
        EXPECT_EQ(h->trans_kind, 0);
        EXPECT_EQ(h->lock_char, 0);
        EXPECT_EQ(h->trans_id, 0);
    }
}

// The persistent flag of an area stops kind 2 there after its commit;
// kind 3 goes on and may clear it; the other area is not affected.
TYPED_TEST(Trans, AreaLockedFlagStopsKindTwoUntilUnlocked) {
    db_handle_t *h = this->h();
    for (int32_t area : {1, 2}) {
        SCOPED_TRACE(area);
        const int32_t other = 3 - area;
        ASSERT_EQ(db_start_trans(h, 2, area), 0);
        ASSERT_EQ(db_area_lock(h), 0);
        EXPECT_EQ(db_end_trans(h), 0);
        EXPECT_EQ(db_start_trans(h, 2, area), 11);
        EXPECT_EQ(h->trans_kind, 0);
        EXPECT_EQ(this->flag(area), 1);
        EXPECT_EQ(this->flag(other), 0);
        ASSERT_EQ(db_start_trans(h, 2, other), 0);
        EXPECT_EQ(db_end_trans(h), 0);
        ASSERT_EQ(db_start_trans(h, 3, area), 0);
        EXPECT_EQ(db_area_lock(h), 11);
        EXPECT_EQ(db_area_unlock(h), 0);
        EXPECT_EQ(db_area_unlock(h), 2);
        EXPECT_EQ(db_end_trans(h), 0);
        ASSERT_EQ(db_start_trans(h, 2, area), 0);
        EXPECT_EQ(db_end_trans(h), 0);
    }
    // The area-lock calls need an update transaction.
    for (int32_t kind : {0, 1}) {
        if (kind) ASSERT_EQ(db_start_trans(h, kind, 1), 0);
        std::string err;
        EXPECT_EQ(this->run([&] { return db_area_lock(h); }, &err), 1);
        EXPECT_NE(err.find(kInternal), std::string::npos) << err;
        EXPECT_EQ(this->run([&] { return db_area_unlock(h); }), 1);
        EXPECT_EQ(db_end_trans(h), 0);
    }
}

// The area lock asks the warden for a checkpoint, which the commit waits
// for by reading area 2.
TYPED_TEST(Trans, AreaLockRequestsACheckpointAndTheCommitWaitsForIt) {
    db_handle_t *h = this->h();
    ASSERT_EQ(db_start_trans(h, 2, 1), 0);
    ASSERT_EQ(db_area_lock(h), 0);
    EXPECT_EQ(h->checkpoint_requested, 1);
    std::string err;
    EXPECT_EQ(this->run([&] { return db_end_trans(h); }, &err), 0);
    EXPECT_EQ(err, "");
    EXPECT_EQ(h->checkpoint_requested, 0);
    EXPECT_EQ(h->trans_kind, 0);
}

// ---- two processes on one database ----

template <class S>
class Contention : public Trans<S> {
protected:
    void hold(int kind, int area) { holder_.hold(this->dir_, S::schema, kind, area); }
    void release() { holder_.release(); }
    void TearDown() override {
        release();
        Trans<S>::TearDown();
    }
    // The next conflicting lock request of anyone times out at once.
    void expire_next() { ASSERT_EQ(db_test::warden().command("expire 1"), "ok"); }
    // The open transaction of kind stays through 59 idle seconds of the
    // test clock and is rolled back (message 64) at the 60th.
    void idle_to_the_deadman(db_test::fake_clock &clock, int32_t kind) {
        db_handle_t *h = this->h();
        std::string err = stderr_of([&] { clock.run_seconds(59); });
        EXPECT_EQ(err, "");
        EXPECT_EQ(h->trans_kind, kind);
        err = stderr_of([&] { clock.run_seconds(1); });
        EXPECT_NE(err.find(msg(64, "tester")), std::string::npos) << err;
        EXPECT_EQ(h->trans_kind, 0);
        EXPECT_EQ(h->deadman_countdown, -1);
    }
    db_test::holder holder_;
};
TYPED_TEST_SUITE(Contention, DbSchemas);

TYPED_TEST(Contention, AnUpdateStartTimesOutWithMessage90AndHoldsNothing) {
    db_handle_t *h = this->h();
    this->hold(2, 1);
    this->expire_next();
    std::string err;
    EXPECT_EQ(this->run([&] { return db_start_trans(h, 2, 1); }, &err), 4);
    EXPECT_NE(err.find(msg(90, this->dir_.c_str())), std::string::npos) << err;
    EXPECT_EQ(h->trans_kind, 0);
    EXPECT_EQ(h->lock_char, 0);
    // A read beside the holder's intent is granted.
    EXPECT_EQ(db_start_trans(h, 1, 1), 0);
    EXPECT_EQ(db_end_trans(h), 0);
    this->release();
    EXPECT_EQ(db_start_trans(h, 2, 1), 0);
    EXPECT_EQ(db_end_trans(h), 0);
}

TYPED_TEST(Contention, ARefusedPromotionKeepsTheTransactionForTheAbort) {
    db_handle_t *h = this->h();
    ASSERT_EQ(db_start_trans(h, 2, 1), 0);
    ASSERT_EQ(db_area_lock(h), 0);
    this->hold(1, 1);
    this->expire_next();
    std::string err;
    EXPECT_EQ(this->run([&] { return db_end_trans(h); }, &err), 4);
    EXPECT_NE(err.find(msg(90, this->dir_.c_str())), std::string::npos) << err;
    EXPECT_EQ(h->trans_kind, 2);
    EXPECT_EQ(h->lock_char, 'i');
    EXPECT_EQ(db_abort_trans(h), 0);
    EXPECT_EQ(h->trans_kind, 0);
    this->release();
    EXPECT_EQ(this->flag(1), 0) << "the aborted update was kept";
}

// After a refused promotion the transaction stays open and the deadman
// watches it again: an idle client loses it after the deadman's limit and
// another writer then gets area 1.
TYPED_TEST(Contention, TheDeadmanEndsAnIdleTransactionAfterARefusedPromotion) {
    db_handle_t *h = this->h();
    db_test::fake_clock clock;
    ASSERT_EQ(db_deadman_timeout, 60);
    ASSERT_EQ(db_start_trans(h, 2, 1), 0);
    ASSERT_EQ(db_area_lock(h), 0);
    this->hold(1, 1);
    this->expire_next();
    ASSERT_EQ(this->run([&] { return db_end_trans(h); }), 4);
    this->release();
    EXPECT_EQ(h->trans_kind, 2);
    EXPECT_NE(h->deadman_timer, nullptr);
    this->idle_to_the_deadman(clock, 2);
    // The other writer gets its area; the idle update was rolled back.
    this->hold(2, 1);
    this->release();
    EXPECT_EQ(db_end_trans(h), 0);
    EXPECT_EQ(this->flag(1), 0) << "the idle update was committed";
}

// A quick call whose end fails (the release of its read locks reports an
// engine failure) leaves its read transaction open: the deadman watches it,
// so the other writer gets area 1 once the idle client is cut off.
db_handle_t *g_fail_release = nullptr;
TYPED_TEST(Contention, AQuickCallWhoseEndFailsIsEndedByTheDeadman) {
    using S = TypeParam;
    db_handle_t *h = this->h();
    db_test::fake_clock clock;
    ASSERT_EQ(db_deadman_timeout, 60);
    static constexpr db_call_t kQuick = {"test_quick", DB_CALL_QUICK, 1};
    g_fail_release = h;
    dbe_commit_failpoint = [](int step) {
        if (step != DB_END_READ_RELEASE || !g_fail_release) return;
        db_handle_t *once = g_fail_release;
        g_fail_release = nullptr;
        db__err_check(once, -906, "test", __LINE__);
    };
    std::string err;
    const int r = this->run([&] { return db__call(kQuick, h, {}, [] { return db_status_t(0); }); }, &err);
    dbe_commit_failpoint = nullptr;
    EXPECT_EQ(r, 1) << err;
    ASSERT_EQ(h->trans_kind, 1);
    ASSERT_NE(h->deadman_timer, nullptr) << "the open read is left to no one";
    this->idle_to_the_deadman(clock, 1);
    // The other writer takes area 1 for writing.
    this->holder_.hold(this->dir_, S::schema, 2, 1, 'w');
    this->release();
    EXPECT_EQ(db_end_trans(h), 0);
}

// With area 2 held elsewhere the checkpoint wait gives up with message 48;
// the commit before it stands.
TYPED_TEST(Contention, ACheckpointWaitThatTimesOutPrints48AndTheCommitStands) {
    db_handle_t *h = this->h();
    this->hold(2, 2);
    ASSERT_EQ(db_start_trans(h, 2, 1), 0);
    ASSERT_EQ(db_area_lock(h), 0);
    ASSERT_EQ(h->checkpoint_requested, 1);
    this->expire_next();
    std::string err;
    EXPECT_EQ(this->run([&] { return db_end_trans(h); }, &err), 0);
    EXPECT_NE(err.find(msg(48, this->dir_.c_str())), std::string::npos) << err;
    EXPECT_EQ(h->trans_kind, 0);
    EXPECT_EQ(h->checkpoint_requested, 0);
    this->release();
    EXPECT_EQ(this->flag(1), 1);
}

// A commit that fails prints message 28, keeps the task's log and ends the
// process with status 1.
struct committer {
    std::string dir;
    int schema;
    int err_fd;
};
int failing_commit_child(void *arg) {
    auto *c = static_cast<committer *>(arg);
    dup2(c->err_fd, 2);
    // The parent's files are not this process's to clean up.
    pfm_set_exit([](int status) { _exit(status); });
    db_handle_t h2{};
    if (!db_test::open_second(&h2, c->dir, c->schema, "doomed")) return 20;
    if (db_start_trans(&h2, 2, 1) != 0 || db_area_lock(&h2) != 0) return 21;
    // The disk fills up just before the transaction log is written.
    dbe_commit_failpoint = [](int step) {
        if (step != 41) return;
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit one{1, 1};
        setrlimit(RLIMIT_FSIZE, &one);
    };
    db_end_trans(&h2);
    return 22;
}

// The lock manager killed under an open handle: the start that finds the
// connection broken fails with 1 (an error, never an internal one) and the
// next start opens the database again on a fresh login; while the lock
// manager is still away that open fails too and is tried again later.  A
// handle whose connection holds is never opened again.
TYPED_TEST(Trans, AStartAfterTheLockManagerWasLostOpensTheDatabaseAgain) {
    db_handle_t *h = this->h();
    lmc_set_timing(10, 1);
    auto read_trans = [&] {
        db_status_t r = db_start_trans(h, 1, 1);
        if (r == 0) EXPECT_EQ(db_end_trans(h), 0);
        return r;
    };
    ASSERT_EQ(read_trans(), 0);
    const int64_t sends = lmc_traffic().sends;
    for (int i = 0; i < 5; ++i) ASSERT_EQ(read_trans(), 0);
    // A read transaction sends its lock and its release, no login or open.
    EXPECT_LE(lmc_traffic().sends - sends, 10);

    for (bool back_at_once : {true, false}) {
        SCOPED_TRACE(back_at_once ? "the lock manager back at once" : "the lock manager away for a while");
        warden_proc &w = db_test::warden();
        ASSERT_EQ(kill(w.pid(), SIGKILL), 0);
        w.stop();
        if (back_at_once) db_test::warden();
        std::string err;
        EXPECT_EQ(this->run([&] { return read_trans(); }, &err), 1);
        EXPECT_NE(err.find("-917"), std::string::npos) << err;
        EXPECT_EQ(err.find(kInternal), std::string::npos) << err;
        EXPECT_EQ(h->trans_kind, 0);
        if (!back_at_once) {
            EXPECT_EQ(this->run([&] { return read_trans(); }, &err), 1);
            EXPECT_NE(err.find(msg(2, this->dir_.c_str())), std::string::npos) << err;
            EXPECT_EQ(h->engine_closed, 1);
            db_test::warden();
        }
        EXPECT_EQ(this->run([&] { return read_trans(); }, &err), 0);
        EXPECT_EQ(err, "");
        EXPECT_EQ(h->engine_closed, 0);
        EXPECT_EQ(db_test::warden().command("status").rfind("ok users 1 ", 0), 0u);
        // Updates commit on the new connection.
        EXPECT_EQ(this->update([] { return db_status_t(0); }), 0);
    }
    lmc_set_timing(1000, 10);
}

TYPED_TEST(Trans, ACommitFailurePrints28KeepsTheLogAndExits1) {
    int errs[2];
    ASSERT_EQ(pipe(errs), 0);
    committer c{this->dir_, TypeParam::schema, errs[1]};
    pid_t p = run_child(failing_commit_child, &c);
    close(errs[1]);
    std::string err;
    char buf[4096];
    for (long n; (n = read(errs[0], buf, sizeof buf)) > 0;) err.append(buf, size_t(n));
    close(errs[0]);
    EXPECT_EQ(wait_child(p, 30000), 1);
    EXPECT_NE(err.find(msg(28)), std::string::npos) << err;
    // The child's log is the one that is not ours.
    bool log_kept = false;
    for (const auto &e : std::filesystem::directory_iterator(this->dir_ + "/logs"))
        log_kept |= e.path().extension() == ".log" && e.path().string() != this->h_.log_path;
    EXPECT_TRUE(log_kept);
}

// ---- the deadman ----

TYPED_TEST(Trans, TheDeadmanRollsBackAnIdleHolderAfterItsTimeout) {
    db_handle_t *h = this->h();
    db_test::fake_clock clock;
    ASSERT_EQ(db_deadman_timeout, 60);
    ASSERT_EQ(db_start_trans(h, 2, 1), 0);
    ASSERT_EQ(db_area_lock(h), 0);
    ASSERT_NE(h->deadman_timer, nullptr);
    std::string err = stderr_of([&] { clock.run_seconds(30); });
    EXPECT_EQ(err, "");
    // A call restarts the count.
    int32_t locked = 0;
    EXPECT_EQ(db_area_get_lock(h, 1, &locked), 0);
    EXPECT_EQ(locked, 1);
    err = stderr_of([&] { clock.run_seconds(60); });
    EXPECT_EQ(err, "");
    EXPECT_EQ(h->trans_kind, 2);
    err = stderr_of([&] { clock.run_seconds(1); });
    EXPECT_NE(err.find(msg(64, "tester")), std::string::npos) << err;
    EXPECT_EQ(h->trans_kind, 0);
    EXPECT_EQ(h->deadman_countdown, -1);
    EXPECT_EQ(h->deadman_timer, nullptr);
    // Read and update calls are refused until the handle's next end.
    EXPECT_EQ(this->run([&] { return db_area_get_lock(h, 1, &locked); }, &err), 1);
    EXPECT_EQ(err, "");
    EXPECT_EQ(db_area_lock(h), 1);
    EXPECT_EQ(db_end_trans(h), 0);
    EXPECT_EQ(this->flag(1), 0) << "the idle update was committed";
    // A read transaction is cut off the same way.
    ASSERT_EQ(db_area_get_lock(h, 1, &locked), 0);
    EXPECT_EQ(h->trans_kind, 1);
    err = stderr_of([&] { clock.run_seconds(60); });
    EXPECT_NE(err.find(msg(64, "tester")), std::string::npos) << err;
    EXPECT_EQ(h->trans_kind, 0);
    EXPECT_EQ(db_end_trans(h), 0);
}

TYPED_TEST(Trans, WithTheDeadmanOffNoTickIsScheduled) {
    db_handle_t *h = this->h();
    db_test::fake_clock clock;
    const int32_t saved = db_deadman_timeout;
    // What a deadman left ends with the next start, also once it is off.
    ASSERT_EQ(db_start_trans(h, 1, 1), 0);
    stderr_of([&] { clock.run_seconds(60); });
    ASSERT_EQ(h->deadman_countdown, -1);
    db_deadman_timeout = DB_NO_LIMIT;
    ASSERT_EQ(db_start_trans(h, 1, 1), 0);
    int32_t locked = -1;
    EXPECT_EQ(db_area_get_lock(h, 1, &locked), 0);
    EXPECT_EQ(db_end_trans(h), 0);
    ASSERT_EQ(db_start_trans(h, 1, 1), 0);
    EXPECT_EQ(h->deadman_timer, nullptr);
    clock.run_seconds(2);
    EXPECT_EQ(h->trans_kind, 1);
    EXPECT_EQ(db_end_trans(h), 0);
    db_deadman_timeout = saved;
}

}  // namespace
