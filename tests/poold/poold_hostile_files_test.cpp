// poold's files against a VOB group member who races it, as root serves
// them: a name swapped for a link while protect runs, a second name of a
// file outside the pools, a mapped pool root replaced while poold runs or
// absent at start-up, and the server lock held by another user.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "lib/hubd/client/rgy.h"
#include "tests/poold/support/poold_accounts.h"

namespace fs = std::filesystem;
using namespace poold_test;

namespace {

// A child of another uid (and that group alone) running body on the
// directory dir open: its exit status is body's.
template <class Body>
pid_t as_user(int uid, const std::string &dir, Body body) {
    const int d = open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    const pid_t pid = fork();
    if (pid == 0) {
        if (d < 0 || setgroups(0, nullptr) != 0 || setgid(gid_t(uid)) != 0 || setuid(uid_t(uid)) != 0)
            _exit(2);
        _exit(body(d));
    }
    if (d >= 0) close(d);
    return pid;
}

int status_of(pid_t pid) {
    int st = 0;
    return waitpid(pid, &st, 0) == pid && WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// A child of another uid that swaps two names of a directory
// (RENAME_EXCHANGE) as fast as it can until it is killed.
struct swapper {
    pid_t pid = -1;
    swapper(const std::string &dir, const char *a, const char *b, int uid) {
        pid = as_user(uid, dir, [&](int d) {
            for (;;) syscall(SYS_renameat2, d, a, d, b, 2 /* RENAME_EXCHANGE */);
            return 0;
        });
    }
    ~swapper() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
};

// What a file is: mode, owner, group, its descriptor attribute and bytes.
std::string state_of(const std::string &path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return "gone";
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return std::to_string(st.st_mode) + " " + std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid) +
           " sd=" + std::to_string(lgetxattr(path.c_str(), "user.orvo.sd", nullptr, 0)) + " [" + text.str() + "]";
}

double seconds_now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// A root-only file outside the storage directory.
std::string secret_file(const std::string &name) {
    const std::string path = hubd_env().root / ("secret_" + name + std::to_string(g_serial++));
    std::ofstream(path) << "root's own";
    chmod(path.c_str(), 0600);
    return path;
}

class PooldHostileFiles : public PooldAccounts {};

// alice owns a directory of the pool and swaps a file of hers with a link
// to root's file while she asks poold to protect the file: for up to 15 s
// of calls the target never changes (before, it became 0555).
TEST_F(PooldHostileFiles, ProtectRacingALinkSwappedInNeverChangesTheTargetOutside) {
    const std::string race = at("s/sdft/race");
    fs::create_directories(race);
    ASSERT_EQ(chown(race.c_str(), kAlice, kAlice), 0);
    const std::string target = secret_file("race");
    const std::string before = state_of(target);
    std::ofstream(race + "/f") << "alice's";
    ASSERT_EQ(chown((race + "/f").c_str(), kAlice, kAlice), 0);
    fs::create_symlink(target, race + "/lnk");
    ASSERT_EQ(lchown((race + "/lnk").c_str(), kAlice, kAlice), 0);
    client c("tcp", p.tcp, s.replica_uuid, kAlice);
    ASSERT_EQ(c.call("protect s\\sdft\\race\\f 0644 vob"), "status 0");
    swapper racing(race, "f", "lnk", kAlice);
    const char *const lines[] = {"protect s\\sdft\\race\\f 0444 vob", "protect s\\sdft\\race\\f 0644 vob",
                                 "rights s\\sdft\\race\\f 0222", "plist 0644 s\\sdft\\race\\f"};
    const double end = seconds_now() + 15;
    int calls = 0, served = 0;
    while (seconds_now() < end && calls < 6000) {
        for (const char *line : lines) {
            served += c.call(line).rfind("status 0", 0) == 0;
            ++calls;
        }
        if (calls % 40 != 0) continue;
        p.drain();
        if (state_of(target) != before) break;
    }
    EXPECT_EQ(state_of(target), before) << "after " << calls << " calls, " << served << " served";
    EXPECT_GT(served, 0) << "the file itself was protected";
}

// A regular file with a second name in a pool gets no new protections,
// whoever asks: not protect, a list, remove rights or make permanent.
TEST_F(PooldHostileFiles, AFileWithASecondNameIsGivenNoNewProtections) {
    const std::string outside = secret_file("linked");
    ASSERT_EQ(link(outside.c_str(), at("s/sdft/two").c_str()), 0);
    ASSERT_EQ(link(at("replica_uuid").c_str(), at("s/sdft/uuid").c_str()), 0);
    const std::string before = state_of(outside) + state_of(at("replica_uuid"));
    const struct {
        int uid;
        std::string line, answer;
    } rows[] = {
        {kAlice, "protect s\\sdft\\two 0666 vob", "status 1063"},
        {kAlice, "protect4 s\\sdft\\uuid 0674 vob", "status 1063"},
        {kAlice, "plist 0644 s\\sdft\\a s\\sdft\\two", "status 1063 done 1"},
        {kAlice, "rights s\\sdft\\uuid 0777", "status 1063"},
        {kAlice, "perm s\\sdft\\two s\\sdft\\made 0 200", "status 1063"},
        {kAlice, "perm4 s\\sdft\\uuid s\\sdft\\made 1 200", "status 1063"},
        {0, "protect s\\sdft\\two 0644 vob", "status 1063"},
        {0, "rights s\\sdft\\two 0777", "status 1063"},
    };
    for (const auto &r : rows) {
        client c("tcp", p.tcp, s.replica_uuid, r.uid == 0 ? -1 : r.uid);
        const std::string got = c.call(r.line);
        EXPECT_EQ(got.substr(0, r.answer.size()), r.answer) << r.line << ": " << got;
    }
    EXPECT_EQ(state_of(outside) + state_of(at("replica_uuid")), before);
    EXPECT_FALSE(fs::exists(at("s/sdft/made"))) << "nothing made permanent";
    EXPECT_TRUE(p.saw("Unable to chmod container " + s.dir + "\\s/sdft/two: Permission denied")) << p.out;
    // With its second name gone it is a container like any other.
    ASSERT_EQ(unlink(outside.c_str()), 0);
    client c("tcp", p.tcp, s.replica_uuid, kAlice);
    EXPECT_EQ(c.call("protect s\\sdft\\two 0640 vob"), "status 0");
}

// The server lock: refused to a user in none of the VOB's groups; a VOB
// user holds it as long as its connection calls within the lease (2 s
// here), and once it goes quiet the waiters are closed and root takes it.
TEST_F(PooldHostileFiles, LockServerIsTheVobUsersAndHeldOnlyForItsLease) {
    {
        client root("tcp", p.tcp, s.replica_uuid);
        ASSERT_EQ(root.call("exit"), "status 0");
        ASSERT_EQ(p.wait(), 0);
    }
    server q;
    ASSERT_TRUE(q.start({s.dir}, {"POOLD_LOCK_IDLE=2"})) << q.out;
    client mallory("tcp", q.tcp, s.replica_uuid, kMallory);
    EXPECT_EQ(mallory.call("lock"), "status 1063");
    client alice("tcp", q.tcp, s.replica_uuid, kAlice);
    EXPECT_EQ(alice.call("lock"), "status 0");
    client waiting("tcp", q.tcp, s.replica_uuid);
    EXPECT_EQ(waiting.call("lock"), "status 1088");
    // Calls renew the lease past its length.
    for (int i = 0; i < 6; ++i) {
        pause_ms(500);
        EXPECT_EQ(alice.call("contact 5").rfind("status 0 ", 0), 0u);
    }
    client late("tcp", q.tcp, s.replica_uuid);
    EXPECT_EQ(late.call("lock"), "status 1088") << "held while its holder calls";
    // Quiet: within the lease and a second of the timer the holder and
    // the waiters are closed.
    const double quiet = seconds_now();
    std::string seen;
    while (seconds_now() < quiet + 6 && seen.rfind("rpc ", 0) != 0) {
        pause_ms(100);
        seen = waiting.call("contact 5");
    }
    EXPECT_EQ(seen.rfind("rpc ", 0), 0u) << "the waiter was closed: " << seen;
    EXPECT_LT(seconds_now() - quiet, 4.5);
    EXPECT_EQ(alice.call("contact 5").rfind("rpc ", 0), 0u) << "the holder's connection too";
    client root("tcp", q.tcp, s.replica_uuid);
    EXPECT_EQ(root.call("lock"), "status 0");
    EXPECT_EQ(mallory.call("contact 5").rfind("status 0 ", 0), 0u) << "still serving";
}

// Pool maps whose roots lie outside the storage directory: one below a
// directory alice owns (refused at start-up), one below root's only (held
// from start-up), one absent at start-up.
class PooldMappedRoots : public PooldAccounts {
protected:
    PooldMappedRoots() { start_now = false; }
    void SetUp() override {
        PooldAccounts::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        base = hubd_env().root / ("pools/hostile" + std::to_string(g_serial++));
        for (const char *d : {"alices/sdft", "roots/strusted"}) fs::create_directories(base + "/" + d);
        ASSERT_EQ(chown((base + "/alices").c_str(), kAlice, kAlice), 0);
        for (const char *f : {"alices/sdft/a", "roots/strusted/a"}) std::ofstream(base + "/" + f) << "a";
        char u[TBS_UUID_STR_SIZE];
        ASSERT_NE(rgy_add(*g_broker, RGY_DB_VOB_TAG,
                          "-tag=/vobs/hostile" + std::to_string(g_serial) + ";-vob_replica=" +
                              tbs_uuid_to_str(&s.replica_uuid, u) + ";-region=" + kRegion +
                              ";-mount_options=s/sdft=" + base + "/alices/sdft,s/strusted=" + base +
                              "/roots/strusted,s/slater=" + base + "/later/slater;"),
                  0u);
        ASSERT_TRUE(p.start({s.dir})) << p.out;
        db_before = state_of(at("db/vob_db.dbd"));
    }
    std::string base, db_before;
};

TEST_F(PooldMappedRoots, ARootSwappedForALinkToDbWhilePooldRunsRemovesNothingOfDb) {
    EXPECT_TRUE(p.saw("Unable to serve the pool root \"" + base + "/alices/sdft\": owned by another user"))
        << p.out;
    // alice, who owns the root's parent, puts a link to db/ in its place.
    const std::string db = s.dir + "/db";
    ASSERT_EQ(status_of(as_user(kAlice, base + "/alices", [&](int d) {
                  return renameat(d, "sdft", d, "old") == 0 && symlinkat(db.c_str(), d, "sdft") == 0 ? 0 : 1;
              })),
              0);
    // root puts one in place of the root it holds.
    fs::rename(base + "/roots/strusted", base + "/roots/moved");
    fs::create_symlink(s.dir + "/db", base + "/roots/strusted");
    client alice("tcp", p.tcp, s.replica_uuid, kAlice);
    const struct {
        std::string line, answer;
    } rows[] = {
        {"remove s\\sdft\\vob_db.dbd", "status 1063"},
        {"remove s\\sdft\\a", "status 1063"},
        {"create s\\sdft\\n 0 1 0644 100 vob", "status 1063"},
        {"remove s\\strusted\\vob_db.dbd", "status 1052"},
        {"protect s\\strusted\\vob_db.dbd 0666 vob", "status 1052"},
        {"remove s\\strusted\\a", "status 0"},
        {"create s\\strusted\\n 0 1 0644 100 vob", "status 0 length 12 name s/strusted/n"},
    };
    for (const auto &r : rows) EXPECT_EQ(alice.call(r.line), r.answer) << r.line;
    EXPECT_EQ(state_of(at("db/vob_db.dbd")), db_before) << "db/ whole";
    EXPECT_EQ(fs::directory_iterator(at("db")) == fs::directory_iterator(), false);
    EXPECT_FALSE(fs::exists(at("db/n")));
    EXPECT_TRUE(fs::exists(base + "/alices/old/a")) << "the refused root's containers stay";
    EXPECT_FALSE(fs::exists(base + "/roots/moved/a")) << "the held root is the one served";
    EXPECT_TRUE(fs::is_regular_file(base + "/roots/moved/n"));
}

TEST_F(PooldMappedRoots, ARootAbsentAtStartUpIsNeverTakenElsewhereAndServedOnceItIsThere) {
    client c("tcp", p.tcp, s.replica_uuid);
    EXPECT_EQ(c.call("create s\\slater\\x 0 1 0644 100 vob"), "status 1052");
    EXPECT_FALSE(fs::exists(at("s/slater"))) << "not in the storage directory's own pool directory";
    fs::create_directories(base + "/later/slater");
    EXPECT_EQ(c.call("create s\\slater\\x 0 1 0644 100 vob"), "status 0 length 10 name s/slater/x");
    EXPECT_TRUE(fs::is_regular_file(base + "/later/slater/x"));
}

}  // namespace
