#include "lib/db/tests/support/db_api_support.h"

#include <sys/time.h>
#include <unistd.h>

#include "lib/db/db__str_file.h"
#include "lib/db/db_frame.h"
#include "lib/db/db_trans.h"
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

int holder::child(void *arg) {
    auto *c = static_cast<args *>(arg);
    close(c->ready[0]);
    close(c->go[1]);
    db_handle_t h2{};
    if (!open_second(&h2, c->dir, c->schema, "holder")) return 20;
    if (db_start_trans(&h2, c->kind, c->area) != 0) return 21;
    if (write(c->ready[1], "r", 1) != 1) return 22;
    char b;
    while (read(c->go[0], &b, 1) > 0) {}
    db_abort_trans(&h2);
    return 0;
}

void holder::hold(const std::string &dir, int schema, int kind, int area) {
    a_ = {dir, schema, kind, area, {-1, -1}, {-1, -1}};
    ASSERT_EQ(pipe(a_.ready), 0);
    ASSERT_EQ(pipe(a_.go), 0);
    pid_ = run_child(child, &a_);
    close(a_.ready[1]);
    close(a_.go[0]);
    char b = 0;
    ASSERT_EQ(read(a_.ready[0], &b, 1), 1) << "the holder did not start";
}

void holder::release() {
    if (pid_ <= 0) return;
    close(a_.go[1]);
    close(a_.ready[0]);
    EXPECT_EQ(wait_child(pid_, 15000), 0);
    pid_ = -1;
}

bool open_second(db_handle_t *h, const std::string &dir, int schema, const char *uid) {
    dbe_reset_for_tests();
    dio_cache = dio_cache_t{};
    *h = db_handle_t{};
    setenv("DBUSERID", uid, 1);
    std::string slash = dir + "/";
    if (d_create_task(&h->task) || d_set_file_path(slash.c_str(), &h->task) ||
        d_set_log_dir("logs/", &h->task) || d_set_lockmgr("warden", &h->task) ||
        d_open_db("vob_db", "s", &h->task))
        return false;
    h->magic = DB_HANDLE_MAGIC;
    h->schema = schema;
    h->directory = strdup(dir.c_str());
    h->client = strdup(uid);
    h->intent = 2;
    h->str_fd = -1;
    if (call([&] { db__str_file_open_80(h, h->directory, 0); }) != 0) return false;
    db__known_dbs_enter(h);
    return true;
}

}  // namespace db_test

void DbApiFixture::open_api(int schema) {
    make_db(schema, "o");
    plant_control_records();
    h_.str_fd = -1;
    str_.attach(&h_);
    // Shared from here on, as an opened database is.
    ASSERT_EQ(d_close_db(task()), 0);
    db_test::warden();
    ASSERT_EQ(d_set_lockmgr("warden", task()), 0);
    ASSERT_EQ(d_open_db("vob_db", "s", task()), 0);
    h_.client = const_cast<char *>("tester");
    h_.intent = 2;
    db__known_dbs_enter(&h_);
}

void DbApiFixture::TearDown() {
    if (h_.trans_kind) db_trans_close(&h_);
    db_deadman_cancel(&h_);
    db__iter_close_all(&h_);
    db__known_dbs_remove(&h_);
    str_.detach();
    h_.client = nullptr;
    DbFixture::TearDown();
}
