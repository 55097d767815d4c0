// Server lock files between processes: a child holds the lock, the parent
// sees it and the holder's id; it is free again after a clear and after
// the holder ends.
#include "platform/server_lock.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "tests/common/temp_dir.h"

namespace {

// A child that takes the lock, reports through the pipe and waits for a
// byte (or the pipe's end) before it clears or just ends.
struct holder {
    pid_t pid = -1;
    int to_child = -1, from_child = -1;
    bool start(const std::string &file, bool clear_first) {
        int a[2], b[2];
        if (pipe(a) != 0 || pipe(b) != 0) return false;
        pid = fork();
        if (pid == 0) {
            close(a[1]);
            close(b[0]);
            pid_t other = 0;
            int h = server_lock_set(file.c_str(), &other);
            char ok = h >= 0 ? 'y' : 'n';
            (void)!write(b[1], &ok, 1);
            char c;
            (void)!read(a[0], &c, 1);
            if (clear_first) server_lock_clear(file.c_str(), h);
            _exit(0);
        }
        close(a[0]);
        close(b[1]);
        to_child = a[1], from_child = b[0];
        char ok = 0;
        return read(from_child, &ok, 1) == 1 && ok == 'y';
    }
    void finish() {
        char c = 'x';
        (void)!write(to_child, &c, 1);
        close(to_child);
        close(from_child);
        int st = 0;
        waitpid(pid, &st, 0);
    }
};

TEST(ServerLockFile, AHeldLockNamesItsHolderUntilItIsClearedOrTheHolderEnds) {
    orvo_test::temp_dir dir("lock_");
    const std::string file = dir / ".pid";
    for (bool clear_first : {true, false}) {
        holder h;
        ASSERT_TRUE(h.start(file, clear_first));
        pid_t who = 0;
        EXPECT_EQ(server_lock_set(file.c_str(), &who), -2);
        EXPECT_EQ(who, h.pid);
        h.finish();
        int mine = server_lock_set(file.c_str(), &who);
        ASSERT_GE(mine, 0) << "free after the holder " << (clear_first ? "cleared" : "ended");
        std::ifstream in(file);
        std::string text((std::istreambuf_iterator<char>(in)), {});
        EXPECT_EQ(text, std::to_string(getpid()) + "\n");
        server_lock_clear(file.c_str(), mine);
    }
}

TEST(ServerLockFile, TheLockIsNotHeldTwiceInOneProcessNorInheritedAndOtherFailuresAreMinusOne) {
    orvo_test::temp_dir dir("lock_");
    const std::string file = dir / ".pid_admin";
    pid_t who = 0;
    int h = server_lock_set(file.c_str(), &who);
    ASSERT_GE(h, 0);
    // An open-file-description lock: a second take in this process is held.
    EXPECT_EQ(server_lock_set(file.c_str(), &who), -2);
    EXPECT_EQ(who, getpid());
    EXPECT_EQ(fcntl(h, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    server_lock_clear(file.c_str(), h);
    server_lock_clear(file.c_str(), -1);
    EXPECT_EQ(server_lock_set((dir / "none/.pid").c_str(), &who), -1);
    EXPECT_EQ(server_lock_set("", &who), -1);
    // A symbolic link is not followed.
    ASSERT_EQ(symlink(file.c_str(), (dir / "link").c_str()), 0);
    EXPECT_EQ(server_lock_set((dir / "link").c_str(), &who), -1);
}

}  // namespace
