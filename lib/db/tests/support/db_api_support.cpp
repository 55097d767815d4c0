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
