/*
 * Supports tests of the exported calls with a clock that is stepped by hand, a forked process that
 * holds a transaction, and fixtures that set up and tear down handles. The holder and its parent
 * talk through two pipes: a byte on one says that the transaction is open, and closing the other
 * ends it. Handles are entered among the known databases on opening, and the fixtures take them
 * out again before deleting files.
 */
#include "lib/db/tests/support/db_api_support.h"

#include <poll.h>
#include <sys/time.h>
#include <unistd.h>

#include <filesystem>

#include "lib/db/core/db__ctrl.h"
#include "lib/db/api/db_open.h"
#include "lib/db/api/db_frame.h"
#include "lib/db/api/db_trans.h"
#include "lib/db/engine/dbe_cache.h"
#include "lib/db/engine/dbe_open.h"
#include "lib/db/engine/dbe_task.h"
#include "lib/ks/rt.h"

namespace db_test {

namespace {

struct timeval g_now{2000000, 0};
void now_fn(struct timeval *tv) { *tv = g_now; }
void stop_loop(void *) { rt_shutdown(); }

}  // namespace

fake_clock::fake_clock() { rt_set_clock(now_fn); }
fake_clock::~fake_clock() { rt_set_clock(nullptr); }

// Each round schedules a stop and runs the loop until it fires. From 2000000.000000 the first
// round moves the clock to 2000001.000001 and stops at 2000001.000000, the time at which a tick
// set one second earlier is due. A tick set again during that round is due at 2000002.000001,
// which is exactly the next stop.
void fake_clock::run_seconds(int n) {
    for (int i = 0; i < n; ++i) {
        // A tick scheduled one second ago is now past due; the stop comes
        // after it (equal times fire in scheduling order).
        g_now.tv_sec += 1;
        g_now.tv_usec += 1;
        struct timeval stop = g_now;
        stop.tv_usec -= 1;
        rt_sched_abs(stop_loop, nullptr, &stop);
        rt_run();
    }
}

namespace {
constexpr int kHoldWaitMs = 30000;
}  // namespace

// Runs in the forked process. Each failing step returns a code of its own, which shows in the
// parent's status.
int holder::child(void *arg) {
    auto *c = static_cast<args *>(arg);
    close(c->ready[0]);
    // Without this the child would hold a write end of the pipe it reads, and the wait below would
    // not see the parent close its end.
    close(c->go[1]);
    db_handle_t h2{};
    if (!open_second(&h2, c->dir, c->schema, "holder")) return 20;
    if (db_start_trans(&h2, c->kind, c->area) != 0) return 21;
    if (c->lock && db_trans_lock_area(&h2, c->area, c->lock) != 1) return 23;
    if (write(c->ready[1], "r", 1) != 1) return 22;
    char b;
    while (read(c->go[0], &b, 1) > 0) {}
    db_abort_trans(&h2);
    return 0;
}

void holder::hold(const std::string &dir, int schema, int kind, int area, char lock) {
    a_ = {dir, schema, kind, area, lock, {-1, -1}, {-1, -1}};
    ASSERT_EQ(pipe(a_.ready), 0);
    ASSERT_EQ(pipe(a_.go), 0);
    pid_ = run_child(child, &a_);
    // With the parent's copy closed, a child that exits early ends the pipe, so the wait finishes
    // at once and not after the full timeout.
    close(a_.ready[1]);
    close(a_.go[0]);
    // Bounded: a holder that never gets its transaction (a lock it waits
    // for, a child stuck after the fork) is killed and the test fails,
    // instead of the test waiting for it.
    pollfd p{a_.ready[0], POLLIN, 0};
    int n;
    do {
        n = poll(&p, 1, kHoldWaitMs);
    } while (n < 0 && errno == EINTR);
    char b = 0;
    if (n <= 0 || read(a_.ready[0], &b, 1) != 1) {
        const int status = wait_child(pid_, 0);
        // Marks the child as already collected, so that release() from the destructor does
        // nothing.
        pid_ = -1;
        close(a_.go[1]);
        close(a_.ready[0]);
        FAIL() << "the holder did not get its transaction within " << kHoldWaitMs << " ms (status " << status
               << ")";
    }
}

void holder::release() {
    if (pid_ <= 0) return;
    // Closing this end is the signal: the child's read returns 0, and it aborts its transaction
    // and exits.
    close(a_.go[1]);
    close(a_.ready[0]);
    EXPECT_EQ(wait_child(pid_, 15000), 0);
    pid_ = -1;
}

void checkpoint(db_handle_t *h) {
    if (warden().command("checkpoint") != "ok") return;
    EXPECT_EQ(db_start_trans(h, 1, 1), 0);
    EXPECT_EQ(db_end_trans(h), 0);
}

bool open_second(db_handle_t *h, const std::string &dir, int schema, const char *uid) {
    // Clears the engine and cache state that the child inherited from its parent by the fork,
    // before it opens a database of its own.
    dbe_reset_for_tests();
    dio_cache = dio_cache_t{};
    *h = db_handle_t{};
    h->directory = strdup(dir.c_str());
    h->client = strdup(uid);
    int32_t r = -1;
    if (call([&] { r = db__ctrl_open_db(h->directory, 0, 0, h); }) != 0 || r != 0) return false;
    if (h->schema != schema) return false;
    h->magic = DB_HANDLE_MAGIC;
    h->intent = 2;
    db__known_dbs_enter(h);
    return true;
}

}  // namespace db_test

void DbApiFixture::open_api(int schema) {
    make_db(schema, "s");
    // Points to a literal and not to allocated memory; TearDown() clears it before the base class
    // closes the handle.
    h_.client = const_cast<char *>("tester");
    h_.intent = 2;
    db__known_dbs_enter(&h_);
}

void DbApiFixture::TearDown() {
    // Transaction, timer and iterators are ended while the database is still open; the base class
    // closes it last.
    if (h_.trans_kind) db_trans_close(&h_);
    db_deadman_cancel(&h_);
    db__iter_close_all(&h_);
    db__known_dbs_remove(&h_);
    h_.client = nullptr;
    DbFixture::TearDown();
}

void DbOpenTest::SetUp() {
    static int serial = 0;
    db_test::warden();
    root_ = db_test::host_root() + "/open_" + std::to_string(serial++);
    std::filesystem::create_directories(root_);
}

void DbOpenTest::TearDown() {
    // Closes the databases before their directories are removed.
    db_shut_all_dbs();
    db__known_dbs_reset_for_tests();
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
}

std::string DbOpenTest::make(const std::string &name) {
    std::string dir = root_ + "/" + name;
    std::filesystem::create_directories(dir);
    EXPECT_EQ(db_create_db_schema("c", dir.c_str(), 0, GetParam()), 0);
    return dir;
}
