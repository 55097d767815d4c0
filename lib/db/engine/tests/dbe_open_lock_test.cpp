// The shared lock an open holds on its dictionary: taken by every open of
// the shared and one-user builds for the open's life, never by the
// single-user builds; seen from another process.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "lib/db/engine/dbe_dict.h"
#include "lib/db/engine/dbe_open.h"
#include "lib/db/engine/dbe_status.h"
#include "lib/db/engine/tests/support/dbe_open_fixture.h"

namespace {

constexpr bool kLocks = !dbe_config::single_user;

// The lock another descriptor of the dictionary meets at the byte:
// F_UNLCK (free), F_RDLCK (an open holds it) or F_WRLCK.
short lock_seen(const std::string &dict) {
    int fd = ::open(dict.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct flock l {};
    l.l_type = F_WRLCK;
    l.l_whence = SEEK_SET;
    l.l_start = DBD_OPEN_LOCK_BYTE;
    l.l_len = 1;
    short got = ::fcntl(fd, F_OFD_GETLK, &l) == 0 ? l.l_type : short(-1);
    ::close(fd);
    return got;
}

class OpenLockTest : public DbeOpenTest {
protected:
    void SetUp() override {
        DbeOpenTest::SetUp();
        create_db();
        ASSERT_EQ(d_close_db(nullptr), 0);
        dict_ = path("s.dbd");
    }
    std::string dict_;
};

TEST_F(OpenLockTest, HeldForTheOpenAndGoneAtClose) {
    EXPECT_EQ(lock_seen(dict_), F_UNLCK);
    for (const char *mode : {"o", "c", "n", "t"}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(d_open_db("s", mode, nullptr), 0);
        EXPECT_EQ(lock_seen(dict_), kLocks ? F_RDLCK : F_UNLCK);
        ASSERT_EQ(d_close_db(nullptr), 0);
        EXPECT_EQ(lock_seen(dict_), F_UNLCK);
    }
    // An open that fails after s's dictionary was read (t's is cut after
    // its header) gives s's lock back.
    write_dict("t", kSchemaSets);
    ASSERT_EQ(::truncate(path("t.dbd").c_str(), 30), 0);
    capture_engine_output();
    EXPECT_NE(d_open_db("s;t", "o", nullptr), 0);
    engine_errors();
    EXPECT_EQ(dbe_cur().open_state, 0);
    EXPECT_EQ(lock_seen(dict_), F_UNLCK);
}

// A tool holding the byte exclusively keeps the shared and one-user builds
// out; the single-user builds do not look.
TEST_F(OpenLockTest, ExclusiveHolderRefusesTheOpen) {
    int tool = ::open(dict_.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(tool, 0);
    struct flock l {};
    l.l_type = F_WRLCK;
    l.l_whence = SEEK_SET;
    l.l_start = DBD_OPEN_LOCK_BYTE;
    l.l_len = 1;
    ASSERT_EQ(::fcntl(tool, F_OFD_SETLK, &l), 0);
    capture_engine_output();
    int32_t st = d_open_db("s", "o", nullptr);
    std::string err = engine_errors();
    if (kLocks) {
        EXPECT_EQ(st, DBE_E_OPEN_FILE);
        EXPECT_NE(err.find("KSTRL0453E *** KESTRLDB database error -905 - error opening file: " +
                           dict_ + " is in use by a single-user tool"),
                  std::string::npos)
            << err;
        EXPECT_EQ(dbe_cur().open_state, 0);
    } else {
        EXPECT_EQ(st, 0) << err;
        ASSERT_EQ(d_close_db(nullptr), 0);
    }
    ::close(tool);
    EXPECT_EQ(d_open_db("s", "o", nullptr), 0);
}

// The probe is this process; the holder a child that opens, then closes or
// is killed.
TEST_F(OpenLockTest, SeenByAnotherProcessUntilCloseOrKill) {
    for (bool kill : {false, true}) {
        SCOPED_TRACE(kill ? "killed" : "closed");
        int up[2], down[2];
        ASSERT_EQ(pipe(up), 0);
        ASSERT_EQ(pipe(down), 0);
        std::fflush(nullptr);
        pid_t pid = fork();
        if (pid == 0) {
            char c = d_open_db("s", "o", nullptr) == 0 ? 'o' : 'f';
            if (write(up[1], &c, 1) != 1 || read(down[0], &c, 1) != 1) _exit(2);
            c = d_close_db(nullptr) == 0 ? 'c' : 'f';
            if (write(up[1], &c, 1) != 1 || read(down[0], &c, 1) != 1) _exit(2);
            _exit(0);
        }
        char c = 0;
        ASSERT_EQ(read(up[0], &c, 1), 1);
        ASSERT_EQ(c, 'o');
        EXPECT_EQ(lock_seen(dict_), kLocks ? F_RDLCK : F_UNLCK);
        if (kill) {
            ::kill(pid, SIGKILL);
        } else {
            ASSERT_EQ(write(down[1], "g", 1), 1);
            ASSERT_EQ(read(up[0], &c, 1), 1);
            ASSERT_EQ(c, 'c');
            EXPECT_EQ(lock_seen(dict_), F_UNLCK);
            ASSERT_EQ(write(down[1], "g", 1), 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_EQ(kill ? WIFSIGNALED(status) : WIFEXITED(status) && WEXITSTATUS(status) == 0, true)
            << status;
        EXPECT_EQ(lock_seen(dict_), F_UNLCK);
        for (int fd : {up[0], up[1], down[0], down[1]}) ::close(fd);
    }
}

}  // namespace
