// Shared mode across processes with the stand-in lock manager.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "lib/db/engine/dbe_cache.h"
#include "lib/db/engine/dbe_lock.h"
#include "lib/db/engine/dbe_lockmgr.h"
#include "lib/db/engine/dbe_open.h"
#include "lib/db/engine/dbe_record.h"
#include "lib/db/engine/dbe_taf.h"
#include "lib/db/engine/dbe_trx.h"
#include "tests/engine_shared/support/warden_proc.h"

namespace {


class SharedTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = shared_fixture_dir();
        ASSERT_FALSE(dir_.empty());
        lmc_set_timing(10, 2);
        taf_set_full_wait(2, 1);
    }
    void TearDown() override {
        d_close_db(nullptr);
        w_.stop();
        dbe_reset_for_tests();
        shared_fixture_remove(dir_);
    }
    void start(std::vector<std::string> args = {}) { ASSERT_TRUE(w_.start("t", args)); }
    std::string dir_;
    warden_proc w_;
};

sh_item item(const char *name, int n) {
    sh_item r{};
    std::strncpy(r.name, name, sizeof r.name);
    r.n = n;
    return r;
}

// Finds the item called name; 0 found.
int find_item(const char *name, sh_item *out) {
    for (int st = d_first_of_type(SH_REC_ITEM, nullptr, -1); st == 0;
         st = d_next_of_type(nullptr, -1)) {
        if (d_read_record(out, nullptr, -1) != 0) return -1;
        if (std::strcmp(out->name, name) == 0) return 0;
    }
    return 2;
}

int write_item(const char *name, int n) {
    const char w = 'w';
    if (d_begin_trans("t1", nullptr)) return 10;
    if (d_lock_record_type(SH_REC_ITEM, &w, nullptr, -1)) return 11;
    sh_item it = item(name, n);
    if (d_create_record(SH_REC_ITEM, &it, nullptr, -1)) return 12;
    return 0;
}

TEST_F(SharedTest, NoRendezvousFailsWithItsMessage) {
    testing::internal::CaptureStdout();
    int32_t st = d_open_db("s", "s", nullptr);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(st, -920);
    EXPECT_NE(out.find("KSTRL0540E *** KESTRLDB error 2 from OpenFileMapping() of lockmgr_t"),
              std::string::npos) << out;
}

TEST_F(SharedTest, LoginRefusalsMapToEngineCodes) {
    start();
    struct { int reply; int32_t want; } cases[] = {{-8, -921}, {-2, -922}, {0, 0}};
    for (const auto &c : cases) {
        if (c.reply) {
            ASSERT_EQ(w_.command("login-status " + std::to_string(c.reply)), "ok");
        }
        EXPECT_EQ(d_open_db("s", "s", nullptr), c.want) << c.reply;
        d_close_db(nullptr);
    }
    // A user id already logged in is refused by the lock manager itself.
    ASSERT_EQ(d_open_db("s", "s", nullptr), 0);
    dbe_task *other = nullptr;
    ASSERT_EQ(d_create_task(&other), 0);
    EXPECT_EQ(d_open_db("s", "s", &other), -921);
    d_destroy_task(&other);
}

TEST_F(SharedTest, SameDatabaseTwiceInOneTaskFails48) {
    start();
    ASSERT_EQ(d_open_db("s", "s", nullptr), 0);
    EXPECT_EQ(d_open_more_db("s", nullptr), -48);
    // The first open still works.
    const char r = 'r';
    EXPECT_EQ(d_lock_record_type(SH_REC_ITEM, &r, nullptr, 0), 0);
    EXPECT_NE(w_.command("locks").find("parent 1 r"), std::string::npos);
}

// P2 reads, frees its lock and asks again for r while P1 holds w: it waits,
// is granted after the commit and reads P1's record (its cached page dropped
// through the reply's file stamps).
int reader_child(void *arg) {
    int *pipes = static_cast<int *>(arg);
    dbe_reset_for_tests();
    dio_cache = dio_cache_t{};
    d_set_userid("reader", nullptr);
    if (d_open_db("s", "s", nullptr)) return 21;
    const char r = 'r';
    sh_item it{};
    if (d_lock_record_type(SH_REC_ITEM, &r, nullptr, -1)) return 22;
    if (find_item("from-p1", &it) != 2) return 23;
    if (d_free_record_lock(SH_REC_ITEM, nullptr, -1)) return 24;
    char c;
    if (write(pipes[1], "a", 1) != 1 || read(pipes[0], &c, 1) != 1) return 25;
    if (d_lock_record_type(SH_REC_ITEM, &r, nullptr, -1)) return 26;
    if (find_item("from-p1", &it) != 0 || it.n != 7) return 27;
    d_close_db(nullptr);
    return 0;
}

TEST_F(SharedTest, ReaderWaitsForWriterAndSeesItsData) {
    start();
    int to_child[2], from_child[2];
    ASSERT_EQ(pipe(to_child), 0);
    ASSERT_EQ(pipe(from_child), 0);
    int ends[2] = {to_child[0], from_child[1]};
    pid_t p2 = run_child(reader_child, ends);
    char c;
    ASSERT_EQ(read(from_child[0], &c, 1), 1);
    d_set_userid("writer", nullptr);
    ASSERT_EQ(d_open_db("s", "s", nullptr), 0);
    ASSERT_EQ(write_item("from-p1", 7), 0);
    ASSERT_EQ(write(to_child[1], "g", 1), 1);
    usleep(1500 * 1000);
    int st = 0;
    EXPECT_EQ(waitpid(p2, &st, WNOHANG), 0) << "the reader did not wait";
    ASSERT_EQ(d_commit_trans(nullptr), 0);
    EXPECT_EQ(wait_child(p2, 15000), 0);
}

}  // namespace
