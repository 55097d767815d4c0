// Shared mode across processes with the stand-in lock manager.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "lib/db/engine/dbe_cache.h"
#include "lib/db/engine/dbe_dictgen.h"
#include "lib/db/engine/dbe_lock.h"
#include "lib/db/engine/dbe_lockmgr.h"
#include "lib/db/engine/dbe_lockmgr_proto.h"
#include "lib/db/engine/dbe_open.h"
#include "lib/db/engine/dbe_record.h"
#include "lib/db/engine/dbe_slots.h"
#include "lib/db/engine/dbe_status.h"
#include "lib/db/engine/dbe_taf.h"
#include "lib/db/engine/dbe_trx.h"
#include "tests/engine_shared/support/shared_fixture.h"

namespace {

constexpr int32_t REC_SYS_N = 10000;


class SharedTest : public SharedDbTest {
protected:
    void start(std::vector<std::string> args = {}) { ASSERT_TRUE(w_.start("t", args)); }
    // Messages without a reply may still be on their way: asks until the
    // answer holds want (or a second has passed).
    std::string locks_with(const std::string &want) {
        std::string a;
        for (int i = 0; i < 100; ++i) {
            a = w_.command("locks");
            if (want.empty() ? a == "ok" : a.find(want) != std::string::npos) break;
            usleep(10 * 1000);
        }
        return a;
    }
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

// A raw client of the lock manager on loopback: connects and logs in as uid;
// the connection, or -1.  *status is the login reply's status.
int raw_login(int port, const std::string &uid, int16_t *status) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) return -1;
    uint8_t m[LM_LOGIN_SIZE] = {};
    lmp_set_header(m, LM_LOGIN_SIZE, LM_LOGIN, 1);
    std::memcpy(m + 16, uid.data(), uid.size());
    if (lmp_send_all(fd, m, sizeof m) != 0) return -1;
    uint8_t r[4 + LM_LOGIN_REPLY_BODY];
    if (lmp_recv_message(fd, r, LM_LOGIN_REPLY_BODY, 10) != LM_LOGIN_REPLY_BODY) return -1;
    *status = lmp_get16(r + 8);
    return fd;
}

// A task that sent its last messages and hung up leaves its id free for the
// next login, even when the lock manager reads that login before those
// messages: it serves what the closed peer sent, then drops it.
TEST_F(SharedTest, AHungUpTasksIdIsFreeBeforeItsLastMessagesAreRead) {
    start();
    int16_t st = -1;
    int first = raw_login(w_.port, "again", &st);
    ASSERT_GE(first, 0);
    ASSERT_EQ(st, LM_OK);
    ASSERT_EQ(kill(w_.pid(), SIGSTOP), 0);
    uint8_t f[lm_free_size(0)] = {};
    lmp_set_header(f, sizeof f, LM_FREE, 1);
    for (int i = 0; i < 8; ++i) ASSERT_EQ(lmp_send_all(first, f, sizeof f), 0);
    close(first);
    std::thread cont([&] {
        usleep(300 * 1000);
        kill(w_.pid(), SIGCONT);
    });
    int second = raw_login(w_.port, "again", &st);
    cont.join();
    ASSERT_GE(second, 0);
    EXPECT_EQ(st, LM_OK);
    EXPECT_EQ(w_.command("status"), "ok users 1 files 0 orphans 0 checkpoint 0");
    close(second);
}

TEST_F(SharedTest, SameDatabaseTwiceInOneTaskFails48) {
    start();
    ASSERT_EQ(d_open_db("s", "s", nullptr), 0);
    EXPECT_EQ(d_open_more_db("s", nullptr), -48);
    // The first open still works.
    const char r = 'r';
    EXPECT_EQ(d_lock_record_type(SH_REC_ITEM, &r, nullptr, 0), 0);
    EXPECT_NE(locks_with("parent 1 r").find("parent 1 r"), std::string::npos);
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


// Writes one item in a process of its own and commits; 0 on success.
int other_writer(void *arg) {
    dbe_reset_for_tests();
    dio_cache = dio_cache_t{};
    d_set_userid("other", nullptr);
    if (d_open_db("s", "s", nullptr)) return 30;
    if (int st = write_item(static_cast<const char *>(arg), 5)) return st;
    if (d_commit_trans(nullptr)) return 31;
    d_close_db(nullptr);
    return 0;
}

// Page faults of one read transaction that finds name (-1: not found).
int64_t faults_to_find(const char *name) {
    const char r = 'r';
    d_reset_stats();
    if (d_lock_record_type(SH_REC_ITEM, &r, nullptr, -1)) return -2;
    sh_item it{};
    int found = find_item(name, &it);
    if (d_free_record_lock(SH_REC_ITEM, nullptr, -1)) return -3;
    int64_t lookups = 0, repeats = 0, faults = 0;
    d_get_stats(&lookups, &repeats, &faults);
    return found == 0 ? faults : -1;
}

// The writer's cached pages outlive its own commits, and a second process
// that writes between two of its transactions makes it read them again:
// its next read sees the other's item and its next write keeps it.
TEST_F(SharedTest, OwnCommitsKeepTheCacheAndAnotherWritersCommitRefreshesIt) {
    start();
    d_set_userid("writer", nullptr);
    ASSERT_EQ(d_open_db("s", "s", nullptr), 0);
    ASSERT_EQ(write_item("mine-1", 1), 0);
    ASSERT_EQ(d_commit_trans(nullptr), 0);
    ASSERT_EQ(write_item("mine-2", 2), 0);
    ASSERT_EQ(d_commit_trans(nullptr), 0);
    EXPECT_EQ(faults_to_find("mine-2"), 0) << "its own commit dropped cached pages";
    char other[] = "other";
    ASSERT_EQ(wait_child(run_child(other_writer, other), 15000), 0);
    EXPECT_GT(faults_to_find("other"), 0);
    ASSERT_EQ(write_item("mine-3", 3), 0);
    ASSERT_EQ(d_commit_trans(nullptr), 0);
    EXPECT_EQ(faults_to_find("mine-3"), 0);
    d_close_db(nullptr);
    // A fresh opener sees all four.
    dbe_reset_for_tests();
    dio_cache = dio_cache_t{};
    d_set_userid("checker", nullptr);
    ASSERT_EQ(d_open_db("s", "s", nullptr), 0);
    for (const char *n : {"mine-1", "mine-2", "other", "mine-3"}) EXPECT_GE(faults_to_find(n), 0) << n;
    d_close_db(nullptr);
}

// What another process changes in a file this process has read is what it
// reads next, whether the change lies in pages it read before or past the
// file's end as it then was: a record rewritten in place, records added
// (a scan reads slots without the lock check, which once took the shared
// task for an exclusive one, and read the pages past the file's end it had
// seen as zeros).
struct other_change {
    const char *what;
    int first, count;  // items k-<first> .. written with n = base + index
    int base;
    bool create;       // added (else rewritten)
};
int change_in_other(void *arg) {
    const other_change &c = *static_cast<const other_change *>(arg);
    dbe_reset_for_tests();
    dio_cache = dio_cache_t{};
    d_set_userid("other", nullptr);
    if (d_open_db("s", "s", nullptr)) return 30;
    const char w = 'w';
    if (d_begin_trans("t2", nullptr) || d_lock_record_type(SH_REC_ITEM, &w, nullptr, -1)) return 31;
    for (int i = c.first; i < c.first + c.count; ++i) {
        sh_item it = item(("k-" + std::to_string(i)).c_str(), c.base + i);
        if (c.create) {
            if (d_create_record(SH_REC_ITEM, &it, nullptr, -1)) return 32;
        } else {
            sh_item old{};
            if (find_item(it.name, &old) || d_write_record(&it, nullptr, -1)) return 33;
        }
    }
    if (d_commit_trans(nullptr)) return 34;
    d_close_db(nullptr);
    return 0;
}

TEST_F(SharedTest, AnotherProcessesChangesToPagesReadBeforeAreReadNext) {
    start();
    d_set_userid("reader", nullptr);
    ASSERT_EQ(d_open_db("s", "s", nullptr), 0);
    const char w = 'w';
    ASSERT_EQ(d_begin_trans("t1", nullptr), 0);
    ASSERT_EQ(d_lock_record_type(SH_REC_ITEM, &w, nullptr, -1), 0);
    for (int i = 0; i < 200; ++i) {
        sh_item it = item(("k-" + std::to_string(i)).c_str(), i);
        ASSERT_EQ(d_create_record(SH_REC_ITEM, &it, nullptr, -1), 0);
    }
    ASSERT_EQ(d_commit_trans(nullptr), 0);
    // Reopened: every page it reads now comes from the file.
    d_close_db(nullptr);
    ASSERT_EQ(d_open_db("s", "s", nullptr), 0);
    EXPECT_GT(faults_to_find("k-199"), 0);
    const other_change changes[] = {
        {"rewritten in place", 50, 100, 7000, false},
        {"added past the end", 200, 300, 8000, true},
        {"rewritten again, old and new pages", 0, 500, 9000, false},
    };
    for (const other_change &c : changes) {
        SCOPED_TRACE(c.what);
        other_change arg = c;
        ASSERT_EQ(wait_child(run_child(change_in_other, &arg), 15000), 0);
        const char r = 'r';
        ASSERT_EQ(d_lock_record_type(SH_REC_ITEM, &r, nullptr, -1), 0);
        int seen = 0;
        for (int st = d_first_of_type(SH_REC_ITEM, nullptr, -1); st == 0; st = d_next_of_type(nullptr, -1)) {
            sh_item it{};
            ASSERT_EQ(d_read_record(&it, nullptr, -1), 0);
            int i = std::atoi(it.name + 2);
            if (i >= c.first && i < c.first + c.count) {
                EXPECT_EQ(it.n, c.base + i) << it.name;
                ++seen;
            }
        }
        ASSERT_EQ(d_free_record_lock(SH_REC_ITEM, nullptr, -1), 0);
        EXPECT_EQ(seen, c.count);
    }
    d_close_db(nullptr);
}

// P1 dies after telling the lock manager its commit log and entering it in
// the activity file; P2's next lock request is answered -5 with the log's
// name, P2 replays it, reports it recovered, gets its lock and sees the data.
// The writer opens s, or the database an argument names with its log
// directory.
struct dying_target {
    std::string db, logs;
};
// The commit step the writer dies at; 0: just after its commit returns.
int dying_step = 48;
int dying_writer(void *arg) {
    dbe_reset_for_tests();
    dio_cache = dio_cache_t{};
    d_set_userid("dying", nullptr);
    const dying_target *t = static_cast<const dying_target *>(arg);
    if (t) d_set_log_dir(t->logs.c_str(), nullptr);
    if (d_open_db(t ? t->db.c_str() : "s", "s", nullptr)) return 30;
    if (int st = write_item("from-dead", 9)) return st;
    dbe_commit_failpoint = [](int step) {
        if (step == dying_step) raise(SIGKILL);
    };
    if (d_commit_trans(nullptr) == 0 && dying_step == 0) raise(SIGKILL);
    return 31;
}

// The lock manager's status once it shows `want` (it sees a dead connection
// in its own time), or its last status.
std::string status_once(warden_proc &w, const std::string &want) {
    std::string status;
    for (int i = 0; i < 1000; ++i) {
        status = w.command("status");
        if (status == want) break;
        usleep(10 * 1000);
    }
    return status;
}

TEST_F(SharedTest, DeadWritersLogIsReplayedAtTheNextLockRequest) {
    start();
    d_set_userid("survivor", nullptr);
    ASSERT_EQ(d_open_db("s", "s", nullptr), 0);
    dying_step = 48;
    pid_t p1 = run_child(dying_writer, nullptr);
    ASSERT_EQ(wait_child(p1, 15000), -SIGKILL);
    EXPECT_EQ(status_once(w_, "ok users 1 files 1 orphans 1 checkpoint 0"),
              "ok users 1 files 1 orphans 1 checkpoint 0");
    testing::internal::CaptureStderr();
    const char r = 'r';
    ASSERT_EQ(d_lock_record_type(SH_REC_ITEM, &r, nullptr, -1), 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Auto-recovery of " + dir_ + "/dying.log"), std::string::npos) << err;
    EXPECT_EQ(w_.command("status"), "ok users 1 files 1 orphans 0 checkpoint 0");
    sh_item it{};
    EXPECT_EQ(find_item("from-dead", &it), 0);
    EXPECT_EQ(it.n, 9);
    for (int i = 0; i < TAF_ENTRIES; ++i) EXPECT_EQ(taf_entry_name(i), "");
}

// A writer killed once its commit has returned: the lock manager had the
// commit's end and the release of its locks, so it keeps no orphan log and
// the next lock request replays nothing.
TEST_F(SharedTest, AWriterKilledAfterItsCommitLeavesNoOrphan) {
    start();
    d_set_userid("survivor", nullptr);
    ASSERT_EQ(d_open_db("s", "s", nullptr), 0);
    dying_step = 0;
    pid_t p1 = run_child(dying_writer, nullptr);
    ASSERT_EQ(wait_child(p1, 15000), -SIGKILL);
    dying_step = 48;
    EXPECT_EQ(status_once(w_, "ok users 1 files 1 orphans 0 checkpoint 0"),
              "ok users 1 files 1 orphans 0 checkpoint 0");
    testing::internal::CaptureStderr();
    const char r = 'r';
    ASSERT_EQ(d_lock_record_type(SH_REC_ITEM, &r, nullptr, -1), 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("Auto-recovery"), std::string::npos) << err;
    sh_item it{};
    EXPECT_EQ(find_item("from-dead", &it), 0);
    EXPECT_EQ(it.n, 9);
}

// The lock manager asks every user to replay a dead writer's log, whichever
// database it belongs to.  The users of s leave a/s's log as it is and say
// so: their lock request and their open go through, and the lock manager
// keeps the log, listed in the shared activity file, for a/s's opener.
// (a/s lies beside s in a directory of its own, where its tasks log, and
// shares s's activity file.)
TEST_F(SharedTest, ADeadWritersLogOfAnotherDatabaseIsLeftForItsOpener) {
    dying_target other{dir_ + "/a/s", dir_ + "/a/"};
    ASSERT_EQ(mkdir(other.logs.c_str(), 0700), 0);
    {
        std::ifstream in(dir_ + "/s.dbd", std::ios::binary);
        std::ofstream(other.db + ".dbd", std::ios::binary) << in.rdbuf();
    }
    ASSERT_EQ(d_open_db(other.db.c_str(), "c", nullptr), 0);
    ASSERT_EQ(d_init_database(nullptr, 0), 0);
    ASSERT_EQ(d_close_db(nullptr), 0);
    start();
    d_set_userid("survivor", nullptr);
    ASSERT_EQ(d_open_db("s", "s", nullptr), 0);
    pid_t p1 = run_child(dying_writer, &other);
    ASSERT_EQ(wait_child(p1, 15000), -SIGKILL);
    const std::string log = other.logs + "dying.log";
    auto orphans = [&](int n) {
        std::string want = " orphans " + std::to_string(n) + " ", status;
        for (int i = 0; i < 1000; ++i) {
            status = w_.command("status");
            if (status.find(want) != std::string::npos) break;
            usleep(10 * 1000);
        }
        return status.find(want) != std::string::npos;
    };
    ASSERT_TRUE(orphans(1));
    // The activity file as this process last read or wrote it.
    auto listed = [&] {
        for (int i = 0; i < TAF_ENTRIES; ++i)
            if (taf_entry_name(i) == log) return true;
        return false;
    };

    // A lock request of s, answered -5 with a/s's log.
    testing::internal::CaptureStderr();
    const char r = 'r';
    EXPECT_EQ(d_lock_record_type(SH_REC_ITEM, &r, nullptr, -1), 0);
    sh_item it{};
    EXPECT_EQ(find_item("from-dead", &it), 2);
    EXPECT_EQ(d_close_db(nullptr), 0);
    // An open of s by a new user, answered -5 too, then asked to roll the
    // journal forward; it writes and commits.
    ASSERT_EQ(w_.command("kind 0"), "ok");
    d_set_userid("second", nullptr);
    ASSERT_EQ(d_open_db("s", "s", nullptr), 0);
    EXPECT_TRUE(listed());
    EXPECT_EQ(write_item("from-second", 2), 0);
    EXPECT_EQ(d_commit_trans(nullptr), 0);
    EXPECT_TRUE(listed());
    EXPECT_EQ(d_lock_record_type(SH_REC_ITEM, &r, nullptr, -1), 0);
    EXPECT_EQ(find_item("from-second", &it), 0);
    EXPECT_EQ(d_close_db(nullptr), 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("Auto-recovery"), std::string::npos) << err;
    EXPECT_TRUE(orphans(1));

    // a/s's opener replays the log.
    testing::internal::CaptureStderr();
    d_set_userid("owner", nullptr);
    d_set_log_dir(other.logs.c_str(), nullptr);
    ASSERT_EQ(d_open_db(other.db.c_str(), "s", nullptr), 0);
    err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Auto-recovery of " + log), std::string::npos) << err;
    EXPECT_TRUE(orphans(0));
    EXPECT_EQ(d_lock_record_type(SH_REC_ITEM, &r, nullptr, -1), 0);
    EXPECT_EQ(find_item("from-dead", &it), 0);
    EXPECT_EQ(it.n, 9);
    EXPECT_FALSE(listed());
}

// A log named by the lock manager outside the database's directories is
// never replayed: the process ends with the recovery message.
TEST_F(SharedTest, LogNamedOutsideTheDatabaseIsRefused) {
    start();
    ASSERT_EQ(d_open_db("s", "s", nullptr), 0);
    ASSERT_EQ(w_.command("recover /etc/passwd"), "ok");
    const char r = 'r';
    EXPECT_DEATH(d_lock_record_type(SH_REC_ITEM, &r, nullptr, -1),
                 "log /etc/passwd lies outside the database's directories");
}

// Packet rules: what one lock call sends, and the chars afterwards.
TEST_F(SharedTest, LockPacketRules) {
    start();
    ASSERT_EQ(d_open_db("s", "s", nullptr), 0);
    using sent_t = std::vector<std::pair<int16_t, char>>;
    struct step {
        const char *what;
        std::vector<dbe_lock_item> items;
        int32_t status;
        sent_t sent;
        char sys, item;  // chars afterwards
    };
    // sys and item live in the one data file (lock manager file 1).
    const step steps[] = {
        {"empty group", {}, 0, {}, 'f', 'f'},
        {"two items on one file: one entry, the stronger char",
         {{SH_REC_ITEM, 'r'}, {REC_SYS_N, 'x'}}, 0, {{1, 'x'}}, 'x', 'r'},
        {"r on an entry held r", {{SH_REC_ITEM, 'r'}}, -23, {}, 'x', 'r'},
        {"third item invalid: nothing sent, first two restored",
         {{SH_REC_ITEM, 'k'}, {REC_SYS_N, 'r'}, {10099, 'r'}}, -31, {}, 'x', 'r'},
        {"w outside a transaction", {{SH_REC_ITEM, 'w'}}, -31, {}, 'x', 'r'},
        {"bad char", {{SH_REC_ITEM, 'q'}}, -11, {}, 'x', 'r'},
        {"below 10000", {{9999, 'r'}}, -40, {}, 'x', 'r'},
        {"set out of range", {{20005, 'r'}}, -2, {}, 'x', 'r'},
        {"key item out of range", {{30099, 'r'}}, -5, {}, 'x', 'r'},
    };
    for (const step &s : steps) {
        EXPECT_EQ(d_lock_group(int(s.items.size()), s.items.data(), nullptr, -1), s.status)
            << s.what;
        EXPECT_EQ(lk_last_request(), s.sent) << s.what;
        char a = 0, b = 0;
        d_record_lock_state(REC_SYS_N, &a, nullptr, -1);
        d_record_lock_state(SH_REC_ITEM, &b, nullptr, -1);
        EXPECT_EQ(a, s.sys) << s.what;
        EXPECT_EQ(b, s.item) << s.what;
    }
    // Freeing the x entry while item still reads the file steps it down to r.
    ASSERT_EQ(d_free_record_lock(REC_SYS_N, nullptr, -1), 0);
    EXPECT_EQ(lk_last_request(), (sent_t{{1, 'r'}}));
    EXPECT_NE(locks_with("parent 1 r").find("parent 1 r"), std::string::npos);

    // Across a commit: kept stays r, x stays x, the rest become f.
    ASSERT_EQ(d_free_record_lock(SH_REC_ITEM, nullptr, -1), 0);
    ASSERT_EQ(d_begin_trans("k", nullptr), 0);
    dbe_lock_item in_txn[] = {{SH_REC_ITEM, 'w'}};
    ASSERT_EQ(d_lock_group(1, in_txn, nullptr, -1), 0);
    dbe_lock_item keep[] = {{SH_REC_ITEM, 'k'}};
    ASSERT_EQ(d_lock_group(1, keep, nullptr, -1), 0);
    EXPECT_TRUE(lk_last_request().empty());
    ASSERT_EQ(d_commit_trans(nullptr), 0);
    char b = 0;
    d_record_lock_state(SH_REC_ITEM, &b, nullptr, -1);
    EXPECT_EQ(b, 'r');
    EXPECT_EQ(lk_last_request(), (sent_t{{1, 'r'}}));  // w stepped down to r
    EXPECT_EQ(d_free_all_locks(nullptr), 0);
    d_record_lock_state(SH_REC_ITEM, &b, nullptr, -1);
    EXPECT_EQ(b, 'f');
    EXPECT_EQ(locks_with(""), "ok");
}

// Two databases with a key at the same place: "name", field 0 (key item
// 30000) of record item.
void make_keyed_db(const std::string &dir, const std::string &name) {
    std::string text = "file " + name + ".d01 d 1024 8 100\n"
                       "file " + name + ".k01 k 1024 10 40\n"
                       "record sys " + name + ".d01 40 40 system\n"
                       "record item " + name + ".d01 40 20\n"
                       "field name c 16 20 dims=16 key=u:" + name + ".k01\n"
                       "field n l 4 36\n";
    dbd_schema sc;
    std::string err;
    ASSERT_TRUE(dbd_parse_text(text, sc, &err)) << err;
    ASSERT_EQ(dbd_write_file(sc, dir + "/" + name + ".dbd", &err), 0) << err;
    ASSERT_EQ(d_open_db(name.c_str(), "c", nullptr), 0);
    ASSERT_EQ(d_init_database(nullptr, 0), 0);
    ASSERT_EQ(d_close_db(nullptr), 0);
}

// The lock manager's number of the task's file whose name ends in suffix.
int16_t lm_file_named(const std::string &suffix) {
    const auto &files = dbe_cur().files;
    for (size_t f = 0; f < files.size(); ++f) {
        const std::string &n = files[f].name;
        if (n.size() >= suffix.size() && n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0)
            return dbe_sm().lm_file_no[f];
    }
    return -1;
}

// Key items are numbered within the selected database; the request that
// reaches the lock manager names that database's key file.
TEST_F(SharedTest, KeyLockItemsAreRelativeToTheSelectedDatabase) {
    make_keyed_db(dir_, "ka");
    make_keyed_db(dir_, "kb");
    start();
    ASSERT_EQ(d_open_db("ka", "s", nullptr), 0);
    ASSERT_EQ(d_open_more_db("kb", nullptr), 0);
    int16_t ka = lm_file_named("/ka.k01"), kb = lm_file_named("/kb.k01");
    ASSERT_GT(ka, 0);
    ASSERT_GT(kb, 0);
    ASSERT_NE(ka, kb);
    using sent_t = std::vector<std::pair<int16_t, char>>;
    const int32_t name_field = 1000, name_item = 30000;
    struct row {
        const char *what;
        int dbn;
        bool by_field;  // d_lock_key, else d_lock_group with the item
        int16_t file;
    } rows[] = {
        {"key of the second database by field", 1, true, kb},
        {"key of the second database by item", 1, false, kb},
        {"key of the first database by item", 0, false, ka},
    };
    for (const row &r : rows) {
        const char c = 'r';
        dbe_lock_item it{name_item, 'r'};
        int32_t st = r.by_field ? d_lock_key(name_field, &c, nullptr, r.dbn)
                                : d_lock_group(1, &it, nullptr, r.dbn);
        ASSERT_EQ(st, 0) << r.what;
        EXPECT_EQ(lk_last_request(), (sent_t{{r.file, 'r'}})) << r.what;
        std::string want = "parent " + std::to_string(r.file) + " r";
        EXPECT_NE(locks_with(want).find(want), std::string::npos) << r.what;
        ASSERT_EQ(d_free_key_lock(name_field, nullptr, r.dbn), 0) << r.what;
        EXPECT_EQ(locks_with(""), "ok") << r.what;
    }
    // The second database has no key item beyond its own fields.
    dbe_lock_item beyond{name_item + 2, 'r'};
    EXPECT_EQ(d_lock_group(1, &beyond, nullptr, 1), -5);
}

TEST_F(SharedTest, RecordLockBit) {
    start();
    ASSERT_EQ(d_open_db("s", "s", nullptr), 0);
    ASSERT_EQ(write_item("bit", 1), 0);
    ASSERT_EQ(d_commit_trans(nullptr), 0);
    const char r = 'r';
    ASSERT_EQ(d_lock_record_type(SH_REC_ITEM, &r, nullptr, -1), 0);
    sh_item it{};
    ASSERT_EQ(find_item("bit", &it), 0);
    EXPECT_EQ(d_test_record_lock_bit(nullptr, -1), 9);
    EXPECT_EQ(d_set_record_lock_bit(nullptr, -1), 0);
    EXPECT_EQ(d_set_record_lock_bit(nullptr, -1), 8);
    EXPECT_EQ(d_test_record_lock_bit(nullptr, -1), 8);
    EXPECT_EQ(d_clear_record_lock_bit(nullptr, -1), 0);
    EXPECT_EQ(d_test_record_lock_bit(nullptr, -1), 9);
    // The short R lock is gone again; the read lock stays.
    EXPECT_NE(locks_with("parent 1 r").find("parent 1 r"), std::string::npos);
}

// Under journalling the lock bit is never written behind the journal: the
// calls are refused, the file and the journal stay as they were, and the
// short R lock is given back.
TEST_F(SharedTest, RecordLockBitIsRefusedUnderJournalling) {
    auto bytes = [&](const char *name) {
        std::ifstream in(dir_ + "/" + name, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    };
    start();
    d_set_options(DBE_OPT_FORCE_WRITE, nullptr);
    ASSERT_EQ(d_open_db("s", "s", nullptr), 0);
    ASSERT_EQ(write_item("jbit", 1), 0);
    ASSERT_EQ(d_commit_trans(nullptr), 0);
    const char r = 'r';
    ASSERT_EQ(d_lock_record_type(SH_REC_ITEM, &r, nullptr, -1), 0);
    sh_item it{};
    ASSERT_EQ(find_item("jbit", &it), 0);
    const std::vector<uint8_t> data = bytes("s.d01"), journal = bytes("kestrel.tjf");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(d_set_record_lock_bit(nullptr, -1), DBE_E_READ_ONLY);
    EXPECT_EQ(d_clear_record_lock_bit(nullptr, -1), DBE_E_READ_ONLY);
    testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(d_test_record_lock_bit(nullptr, -1), 9);
    EXPECT_EQ(bytes("s.d01"), data);
    EXPECT_EQ(bytes("kestrel.tjf"), journal);
    EXPECT_EQ(lk_last_request(), (std::vector<std::pair<int16_t, char>>{{1, 'r'}}));
    EXPECT_NE(locks_with("parent 1 r").find("parent 1 r"), std::string::npos);
}

// ZEPH_IP_VERSION picks the socket families the client may use; the
// lock manager here listens on ::1 only.
TEST_F(SharedTest, IpVersionChoosesTheSocketFamily) {
    start({"-6"});
    struct { const char *value; int32_t want; } rows[] = {{"4", -920}, {"6", 0}, {nullptr, 0}};
    for (const auto &r : rows) {
        if (r.value) setenv("ZEPH_IP_VERSION", r.value, 1);
        else unsetenv("ZEPH_IP_VERSION");
        testing::internal::CaptureStdout();
        int32_t st = d_open_db("s", "s", nullptr);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(st, r.want) << (r.value ? r.value : "unset");
        if (r.want) {
            EXPECT_NE(out.find("KSTRL0670E Unable to open socket on any interface"), std::string::npos) << out;
        }
        d_close_db(nullptr);
    }
    unsetenv("ZEPH_IP_VERSION");
}

}  // namespace
