/*
 * Runs the unix_nt_ calls against real files, clocks and a pseudo-terminal, and checks their
 * results, errno and side effects. Tests that need files make their own temporary directory and
 * usually fill it through write_file with plain stdio, so the setup does not lean on the calls
 * under test. The password test forks a child that reads from a pty, while the parent types and
 * collects what was read and what was shown.
 */
#include "nt/lib/unix_nt.h"

#include "include/ks_errno.h"
#include "tests/common/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

namespace {

struct TempDir : orvo_test::temp_dir {
    TempDir() : temp_dir("unixnt_") {}
};

// A failed ASSERT returns from this helper only, so the calling test goes on without the file.
void write_file(const std::string &p, const char *text) {
    FILE *f = fopen(p.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs(text, f);
    fclose(f);
}

}  // namespace

TEST(UnixNtFopen, WriteModesCreatePrivateAndTruncate) {
    TempDir d;
    std::string p = d / "f";
    write_file(p, "old contents");
    chmod(p.c_str(), 0644);
    FILE *f = unix_nt_fopen(p.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fclose(f);
    struct stat st;
    ASSERT_EQ(unix_nt_stati64(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);

    // With the umask at 0 a creation mode of 0666 would show up unchanged, so the 0600 checked
    // below can only come from the call itself. The old mask goes back at once because it belongs
    // to the whole process.
    mode_t old = umask(0);
    std::string q = d / "new";
    f = unix_nt_fopen(q.c_str(), "wb+");
    umask(old);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(fwrite("ab\r\ncd", 1, 6, f), 6u);
    // C requires a repositioning call between writing to and reading from an update stream.
    rewind(f);
    char buf[8] = {};
    EXPECT_EQ(fread(buf, 1, 8, f), 6u);  // readable, and bytes come back as written
    EXPECT_EQ(memcmp(buf, "ab\r\ncd", 6), 0);
    fclose(f);
    ASSERT_EQ(unix_nt_stati64(q.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(UnixNtFopen, ModeLengthAndOtherModes) {
    TempDir d;
    std::string p = d / "f";
    write_file(p, "xyz");
    // Clearing errno first ties the EINVAL to this call. The length is checked before the path is
    // opened, so it makes no difference that the file exists.
    errno = 0;
    EXPECT_EQ(unix_nt_fopen(p.c_str(), "rbbbbbbbbb"), nullptr);  // 10 characters
    EXPECT_EQ(errno, EINVAL);
    FILE *f = unix_nt_fopen(p.c_str(), "rbbbbbbbb");  // 9 characters
    ASSERT_NE(f, nullptr);
    fclose(f);
    // Appending "w" to "xyz" gives size 4, which shows that a mode other than "w" does not
    // truncate.
    f = unix_nt_fopen(p.c_str(), "a");
    ASSERT_NE(f, nullptr);
    fputs("w", f);
    fclose(f);
    struct stat st;
    ASSERT_EQ(unix_nt_stati64(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 4);
    EXPECT_EQ(unix_nt_fopen((d / "none").c_str(), "r"), nullptr);
    EXPECT_EQ(ks_errno_from_host(errno), KS_ENOENT);
}

TEST(UnixNtFiles, TruncateEmptyUnlinkRename) {
    TempDir d;
    std::string p = d / "f";
    write_file(p, "0123456789");
    int fd = unix_nt_open(p.c_str(), O_RDWR, 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(unix_nt_ftruncate(fd, 4), 0);
    EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 4);  // position at the new end
    struct stat st;
    ASSERT_EQ(unix_nt_fstati64(fd, &st), 0);
    EXPECT_EQ(st.st_size, 4);
    // Seeking to -1 fails, so the length is refused before the file is changed.
    EXPECT_EQ(unix_nt_ftruncate(fd, -1), -1);
    unix_nt_close(fd);
    ASSERT_EQ(unix_nt_empty_file(p.c_str()), 0);
    ASSERT_EQ(unix_nt_stati64(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);
    EXPECT_EQ(unix_nt_empty_file((d / "none").c_str()), -1);
    EXPECT_EQ(access((d / "none").c_str(), F_OK), -1);  // not created

    // Rename onto an existing read-only target replaces it.
    std::string src = d / "src", dst = d / "dst";
    write_file(src, "new");
    write_file(dst, "old");
    // Replacing a name needs write permission on the directory, not on the target file, so mode
    // 0444 is no obstacle.
    chmod(dst.c_str(), 0444);
    ASSERT_EQ(unix_nt_rename(src.c_str(), dst.c_str()), 0);
    char buf[8] = {};
    FILE *f = fopen(dst.c_str(), "r");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(fread(buf, 1, 8, f), 3u);
    fclose(f);
    EXPECT_STREQ(buf, "new");

    // unlink keeps its own three-way mapping.
    chmod(dst.c_str(), 0444);
    EXPECT_EQ(unix_nt_unlink(dst.c_str()), 0);  // read-only files go too
    // A missing name and a missing parent both report ENOENT. Unlinking a directory gives EISDIR
    // on Linux, which falls into the mapping's default, EINVAL.
    struct { std::string path; int err; } cases[] = {
        {d / "none", ENOENT}, {d / "none/x", ENOENT}, {d.path(), EINVAL},
    };
    for (auto &c : cases) {
        EXPECT_EQ(unix_nt_unlink(c.path.c_str()), -1);
        EXPECT_EQ(errno, c.err) << c.path;
    }
}

TEST(UnixNtStat, DirectoriesAndModes) {
    TempDir d;
    struct stat st;
    ASSERT_EQ(unix_nt_stati64("/", &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    std::string p = d / "ro";
    write_file(p, "x");
    chmod(p.c_str(), 0444);
    ASSERT_EQ(unix_nt_stati64(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0222, 0u);
    // The star is an ordinary character here, and no file has that name.
    EXPECT_EQ(unix_nt_stati64((d / "a*").c_str(), &st), -1);
    EXPECT_EQ(errno, ENOENT);
    int kind = -1;
    EXPECT_EQ(nt_get_fs_type(d.path().c_str(), &kind), 0);
    EXPECT_GE(kind, 0);
    EXPECT_EQ(nt_get_fs_type((d / "none").c_str(), &kind), -1);
    // The kind is set to 3 before the path is looked up, so a failure overwrites the earlier
    // answer.
    EXPECT_EQ(kind, 3);
}

TEST(UnixNtTimes, UtimeKeepsTimesPast2038) {
    TempDir d;
    std::string p = d / "f";
    write_file(p, "x");
    // Both values are above 2147483647, the largest signed 32-bit second count, so any narrowing
    // on the way would change them.
    unix_nt_utimbuf t{4102444800LL, 4133980800LL};  // 2100-01-01 and 2101-01-01
    ASSERT_EQ(unix_nt_utime(p.c_str(), &t), 0);
    struct stat st;
    ASSERT_EQ(unix_nt_stati64(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_atime, 4102444800LL);
    EXPECT_EQ(st.st_mtime, 4133980800LL);
    // The microseconds must arrive as nanoseconds: 500000 becomes 500000000.
    struct timeval tv[2] = {{1000, 250000}, {2000, 500000}};
    ASSERT_EQ(unix_nt_utimes(p.c_str(), tv), 0);
    ASSERT_EQ(unix_nt_stati64(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 2000);
    EXPECT_EQ(st.st_mtim.tv_nsec, 500000000);
    // Taken before the call, so the new whole-second time can equal it but not be smaller.
    int64_t before = unix_nt_time(nullptr);
    ASSERT_EQ(unix_nt_utime(p.c_str(), nullptr), 0);
    ASSERT_EQ(unix_nt_stati64(p.c_str(), &st), 0);
    EXPECT_GE(st.st_mtime, before);
    EXPECT_EQ(unix_nt_utime((d / "none").c_str(), &t), -1);
    EXPECT_EQ(errno, ENOENT);
}

TEST(UnixNtTimes, GettimeofdayStrictlyIncreasing) {
    struct timeval prev{}, tv{};
    ASSERT_EQ(unix_nt_gettimeofday(&prev, nullptr), 0);
    // A tight loop can ask more than once within one microsecond, where a plain clock reading
    // would repeat.
    for (int i = 0; i < 100000; i++) {
        unix_nt_gettimeofday(&tv, nullptr);
        int64_t a = prev.tv_sec * 1000000LL + prev.tv_usec;
        int64_t b = tv.tv_sec * 1000000LL + tv.tv_usec;
        ASSERT_GT(b, a);
        prev = tv;
    }
    EXPECT_EQ(unix_nt_gettimeofday(nullptr, nullptr), 0);
    // -1 is not an accepted answer, so the check passes only if the call filled the field.
    struct timezone tz{-1, -1};
    unix_nt_gettimeofday(&tv, &tz);
    EXPECT_TRUE(tz.tz_dsttime == 0 || tz.tz_dsttime == 1);
    int64_t t64 = 0;
    EXPECT_EQ(unix_nt_time(&t64), t64);
    // The clock may pass into the next second between the two calls, hence the one second of
    // slack.
    EXPECT_LE(t64, tv.tv_sec + 1);
}

TEST(UnixNtSystem, FixedAnswers) {
    struct { int name; long value; } sc[] = {{2, 1000}, {4, 2147483647}, {0, 0}, {3, 0}, {99, 0}};
    for (auto c : sc) EXPECT_EQ(unix_nt_sysconf(c.name), c.value) << c.name;
    EXPECT_EQ(unix_nt_pathconf("/nonexistent", 3), 255);
    EXPECT_EQ(unix_nt_pathconf("/", 4), 0);
    EXPECT_EQ(unix_nt_sbrk(4096), nullptr);
    EXPECT_EQ(unix_nt_sleep(0), 0u);
    unix_nt_utsname u;
    ASSERT_EQ(unix_nt_uname(&u), 0);
    EXPECT_STREQ(u.sysname, "NT");
    EXPECT_STREQ(u.release, "6.1");
    EXPECT_STREQ(u.version, "X");
    EXPECT_GT(strlen(u.nodename), 0u);
    struct tms t;
    EXPECT_GT(unix_nt_times(&t), 0);
    EXPECT_EQ(t.tms_utime, t.tms_cutime);
}

TEST(UnixNtDir, EntriesWithoutDotsEmptyDirectory) {
    TempDir d;
    // A trailing slash is accepted. The new directory holds only "." and "..", so the first read
    // already reports the end.
    unix_nt_dir *dir = unix_nt_opendir((d.path() + "/").c_str());
    ASSERT_NE(dir, nullptr);
    EXPECT_EQ(unix_nt_readdir(dir), nullptr);
    EXPECT_EQ(unix_nt_closedir(dir), 0);
    write_file(d / "a", "");
    write_file(d / "bb", "");
    dir = unix_nt_opendir(d.path().c_str());
    ASSERT_NE(dir, nullptr);
    std::set<std::string> names;
    while (unix_nt_dirent *e = unix_nt_readdir(dir)) {
        EXPECT_EQ(e->d_namlen, strlen(e->d_name));
        // For "bb" the name length is 2 and the record length 7.
        EXPECT_EQ(e->d_reclen, e->d_namlen + 5);
        names.insert(e->d_name);
    }
    unix_nt_closedir(dir);
    EXPECT_EQ(names, (std::set<std::string>{"a", "bb"}));
    dir = unix_nt_opendir(d.path().c_str());
    // At the end readdir_r still returns 0 and sets res to null, so the loop has to test both.
    unix_nt_dirent ent, *res = nullptr;
    int n = 0;
    while (unix_nt_readdir_r(dir, &ent, &res) == 0 && res) n++;
    EXPECT_EQ(n, 2);
    unix_nt_closedir(dir);
    EXPECT_EQ(unix_nt_opendir((d / "none").c_str()), nullptr);
    EXPECT_EQ(errno, ENOENT);
}

TEST(UnixNtStreams, SixtyFourBitPositions) {
    TempDir d;
    std::string p = d / "f";
    write_file(p, "0123456789");
    FILE *f = fopen(p.c_str(), "r");
    ASSERT_NE(f, nullptr);
    // The cases share one stream, so each SEEK_CUR builds on the row before: 3 + 2 = 5. From the
    // end of ten bytes, -4 gives 6.
    struct { int64_t off; int whence; int64_t pos; } cases[] = {
        {3, SEEK_SET, 3}, {2, SEEK_CUR, 5}, {-4, SEEK_END, 6}, {0, SEEK_END, 10},
    };
    for (auto c : cases) {
        ASSERT_EQ(unix_nt_fseek64(f, c.off, c.whence), 0);
        EXPECT_EQ(unix_nt_ftell64(f), c.pos);
    }
    EXPECT_EQ(unix_nt_fseek64(f, 0, 7), -1);
    EXPECT_EQ(errno, EINVAL);
    // Larger than 4294967296, so an offset cut to 32 bits would be noticed. Only one byte is
    // written, which leaves the rest of the file a hole.
    int64_t big = 5000000000LL;
    FILE *w = fopen((d / "sparse").c_str(), "w");
    ASSERT_EQ(unix_nt_fsetpos64(w, &big), 0);
    fputc('x', w);
    int64_t pos = 0;
    ASSERT_EQ(unix_nt_fgetpos64(w, &pos), 0);
    EXPECT_EQ(pos, big + 1);
    fclose(w);
    fclose(f);
}

namespace {
// Runs unix_nt_getpass in a child whose terminal is a pty, types input and
// returns what the child read, or "<null>".
std::string getpass_through_pty(const std::string &typed) {
    // The result travels through a pipe of its own, so the terminal output holds only the prompt
    // and any echo.
    int pfd[2];
    if (pipe(pfd) != 0) return "<pipe>";
    int master;
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    // forkpty makes the pty the child's controlling terminal, so opening /dev/tty there reaches
    // it.
    if (pid == 0) {
        close(pfd[0]);
        char *pw = unix_nt_getpass("Password: ");
        const char *out = pw ? pw : "<null>";
        (void)!write(pfd[1], out, strlen(out));
        // _exit skips the exit handlers and stdio buffers inherited from the test process.
        _exit(0);
    }
    // While the parent holds a write end, the read loop below would never see end of file.
    close(pfd[1]);
    usleep(100000);  // let the child switch echo off
    (void)!write(master, typed.data(), typed.size());
    std::string got;
    char buf[4096];
    ssize_t n;
    while ((n = read(pfd[0], buf, sizeof buf)) > 0) got.append(buf, n);
    close(pfd[0]);
    // Drain the terminal so the child can finish.
    std::string screen;
    while ((n = read(master, buf, sizeof buf)) > 0) screen.append(buf, n);
    close(master);
    int status;
    waitpid(pid, &status, 0);
    EXPECT_EQ(screen.find(typed.substr(0, 3)), std::string::npos) << "echoed";
    return got;
}
}  // namespace

TEST(UnixNtGetpass, WholeTextWithoutEcho) {
    // In the second case the backspace removes the x before t is typed. In the third, two deletes
    // on an empty buffer do nothing. The 3000 characters take the buffer from 1024 through 2048 to
    // 4096 bytes.
    struct { std::string typed, result; } cases[] = {
        {"abcdefghij\n", "abcdefghij"},   // not cut at 8
        {"secrex\bt\r", "secret"},
        {"\x7f\x7fok\n", "ok"},
        {std::string(3000, 'p') + "\n", std::string(3000, 'p')},  // buffer grows
    };
    for (auto &c : cases) EXPECT_EQ(getpass_through_pty(c.typed), c.result);
}
