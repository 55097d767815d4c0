/*
 * Tests the utility layer: error mapping, path forms and limits, platform detection, per-thread
 * state and trace output. Error codes are checked first as tables and then through calls that
 * really fail, where errno and the DOS error cell must agree. The path tests sit right at the
 * buffer limits, with sizes given in bytes even for wide buffers. Some tests change state of the
 * whole process, such as the working directory, the long-path switch or the trace output, so the
 * order of their steps matters.
 */
#include "nt/lib/ntutil.h"

#include "include/ks_errno.h"
#include "nt/lib/unix_nt.h"
#include "tests/common/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

namespace {

struct TempDir : orvo_test::host_root {
    TempDir() : host_root("ntutil_") {}
};

// Widens byte by byte, so it suits ASCII only; the non-ASCII case further down uses a u"" literal
// instead.
std::u16string u16(const char *s) { return std::u16string(s, s + strlen(s)); }

}  // namespace

TEST(NtErrno, Win32CodesMapToRuntimeNumbers) {
    struct { unsigned code; int ks; } cases[] = {
        {0, 0}, {2, KS_ENOENT}, {3, KS_ENOENT}, {5, KS_EACCES}, {8, KS_ENOMEM},
        {17, KS_EXDEV}, {32, KS_EACCES}, {80, KS_EEXIST}, {87, KS_EINVAL},
        {112, KS_ENOSPC}, {145, KS_ENOTEMPTY}, {183, KS_EEXIST}, {193, KS_ENOEXEC},
        {111, KS_EINVAL}, {99999, KS_EINVAL},
    };
    for (auto c : cases) {
        // The code is mapped directly and then by way of the host's errno; both routes must meet
        // at the same number. The unlisted code 99999 falls back to KS_EINVAL.
        EXPECT_EQ(ks_errno_from_win32(c.code), c.ks) << c.code;
        // The platform layer hands back the host's errno for the same error.
        EXPECT_EQ(ks_errno_from_host(nt_win32error2errno(c.code)), c.ks) << c.code;
    }
}

TEST(NtErrno, MappingLeavesErrnoAndDosErrorCell) {
    // EPIPE and 1234 differ from what mapping 145 yields, so a stray write to either place would
    // show.
    errno = EPIPE;
    nt_set_doserrno(1234);
    EXPECT_EQ(nt_win32error2errno(145), ENOTEMPTY);
    EXPECT_EQ(errno, EPIPE);
    EXPECT_EQ(nt_get_doserrno(), 1234u);
}

// Each mapping seen through a call that really fails.
TEST(NtErrno, RealFailuresGiveStatusNumbers) {
    TempDir d;
    std::string dir = d.path() + "/full";
    ASSERT_EQ(unix_nt_mkdir(dir.c_str(), 0), 0);
    // The file makes the directory non-empty for the rmdir case and also serves as the
    // non-directory in the last one. Only its existence matters, so it is closed at once.
    ASSERT_EQ(close(unix_nt_open((dir + "/f").c_str(), O_CREAT | O_WRONLY, 0600)), 0);
    // A 300-character component exceeds the usual limit of 255 for one name, while the path as a
    // whole stays short.
    std::string longname = d.path() + "/" + std::string(300, 'x');
    struct {
        const char *what;
        std::function<int()> call;
        int status;
        unsigned win32;
    } cases[] = {
        {"rmdir of a non-empty directory", [&] { return unix_nt_rmdir(dir.c_str()); },
         KS_ENOTEMPTY, KS_ERROR_DIR_NOT_EMPTY},
        {"open of a too-long name",
         [&] { return unix_nt_open(longname.c_str(), O_RDONLY, 0); }, KS_ENAMETOOLONG,
         KS_ERROR_BUFFER_OVERFLOW},
        {"mkdir of an existing directory", [&] { return unix_nt_mkdir(dir.c_str(), 0); },
         KS_EEXIST, KS_ERROR_ALREADY_EXISTS},
        {"stat of a missing file",
         [&] { struct stat st; return unix_nt_stati64((dir + "/none").c_str(), &st); },
         KS_ENOENT, KS_ERROR_FILE_NOT_FOUND},
        {"rmdir of a file", [&] { return unix_nt_rmdir((dir + "/f").c_str()); },
         KS_ENOTDIR, KS_ERROR_PATH_NOT_FOUND},
    };
    for (auto &c : cases) {
        // Cleared so that an error left by the previous case cannot pass for this one.
        errno = 0;
        EXPECT_EQ(c.call(), -1) << c.what;
        EXPECT_EQ(ks_errno_from_host(errno), c.status) << c.what;
        EXPECT_EQ(nt_get_doserrno(), c.win32) << c.what;
    }
    // A lock-order fault and a time-out from real pthread calls.
    pthread_mutex_t m;
    pthread_mutexattr_t a;
    pthread_mutexattr_init(&a);
    // With this type a second lock by the owner returns EDEADLK; a default mutex could simply
    // hang.
    pthread_mutexattr_settype(&a, PTHREAD_MUTEX_ERRORCHECK);
    pthread_mutex_init(&m, &a);
    pthread_mutex_lock(&m);
    EXPECT_EQ(ks_errno_from_host(pthread_mutex_lock(&m)), KS_EDEADLK);
    // The timeout is an absolute time, so zero lies in the past and the wait on the held mutex
    // ends at once.
    struct timespec past{0, 0};
    pthread_mutex_t m2 = PTHREAD_MUTEX_INITIALIZER;
    pthread_mutex_lock(&m2);
    std::thread([&] {
        // pthread calls return the error number and do not set errno, so the return value itself
        // is mapped.
        EXPECT_EQ(ks_errno_from_host(pthread_mutex_timedlock(&m2, &past)), KS_ETIMEDOUT);
    }).join();
    pthread_mutex_unlock(&m2);
    pthread_mutex_unlock(&m);
}

TEST(NtPath, LongPathPrefixForms) {
    struct { const char *in, *out; } cases[] = {
        {"C:\\a\\b", "\\\\?\\C:\\a\\b"},
        {"\\\\srv\\share\\f", "\\\\?\\UNC\\srv\\share\\f"},
        {"\\\\.\\PIPE\\x", "\\\\.\\PIPE\\x"},
        {"/usr/lib", "\\\\?\\/usr/lib"},
    };
    for (auto c : cases) {
        char16_t buf[1024];
        ASSERT_EQ(nt_add_long_path_prefix(u16(c.in).c_str(), buf, sizeof buf), 0) << c.in;
        EXPECT_EQ(std::u16string(buf), u16(c.out)) << c.in;
        char16_t back[1024];
        // Stripping must give back the exact input, including the form that was never prefixed.
        ASSERT_EQ(nt_strip_long_path_prefix(buf, back, sizeof back), 0);
        EXPECT_EQ(std::u16string(back), u16(c.in));
    }
}

TEST(NtPath, PrefixLimitsOf2048ByteBuffer) {
    char16_t buf[1024];
    // The prefix "\\?\" adds 4, giving 1023 characters, and the NUL fills the 1024th unit. One
    // more character is refused.
    std::string drive = "C:\\" + std::string(1016, 'a');      // 1019 characters
    EXPECT_EQ(nt_add_long_path_prefix(u16(drive.c_str()).c_str(), buf, sizeof buf), 0);
    drive += 'a';
    errno = 0;
    EXPECT_EQ(nt_add_long_path_prefix(u16(drive.c_str()).c_str(), buf, sizeof buf), -1);
    EXPECT_EQ(ks_errno_from_host(errno), KS_ENAMETOOLONG);
    EXPECT_EQ(nt_get_last_error(), KS_ERROR_BUFFER_OVERFLOW);
    // Here "\\?\UNC\" replaces the two leading backslashes, a gain of 6, so 1017 becomes 1023 and
    // again just fits with the NUL.
    std::string unc = "\\\\s\\h\\" + std::string(1011, 'u');  // 1017 characters
    EXPECT_EQ(nt_add_long_path_prefix(u16(unc.c_str()).c_str(), buf, sizeof buf), 0);
    unc += 'u';
    EXPECT_EQ(nt_add_long_path_prefix(u16(unc.c_str()).c_str(), buf, sizeof buf), -1);
}

TEST(NtPath, ThinPathOfPrefixedForms) {
    char out[64];
    ASSERT_EQ(nt_get_thin_path(u"\\\\?\\UNC\\srv\\share", out, sizeof out), 0);
    EXPECT_STREQ(out, "\\\\srv\\share");
    ASSERT_EQ(nt_get_thin_path(u"\\\\?\\C:\\x", out, sizeof out), 0);
    EXPECT_STREQ(out, "C:\\x");
    // Non-ASCII text survives; a result that does not fit is refused, not cut.
    ASSERT_EQ(nt_get_thin_path(u"/d\u00e9j\u00e0", out, sizeof out), 0);
    // Each accented letter is one UTF-16 unit but two bytes of UTF-8, so the output size has to be
    // reckoned in bytes.
    EXPECT_STREQ(out, "/d\xc3\xa9j\xc3\xa0");
    EXPECT_EQ(nt_get_thin_path(u"/abcdef", out, 4), -1);
    EXPECT_EQ(errno, ENAMETOOLONG);
}

TEST(NtPath, FullPathsAreAbsoluteAndNormalised) {
    TempDir d;
    char out[1024];
    ASSERT_EQ(nt_get_full_path("/a//b/./c/../d/", out, sizeof out), 0);
    EXPECT_STREQ(out, "/a/b/d");
    ASSERT_EQ(nt_get_full_path("/..", out, sizeof out), 0);
    EXPECT_STREQ(out, "/");
    char cwd[512];
    ASSERT_TRUE(getcwd(cwd, sizeof cwd));
    ASSERT_EQ(chdir(d.path().c_str()), 0);
    EXPECT_EQ(nt_get_full_path("x/y", out, sizeof out), 0);
    char real[512];
    // Asks for the directory again after the change, because getcwd resolves links that the
    // temporary path may contain.
    ASSERT_TRUE(getcwd(real, sizeof real));
    EXPECT_EQ(std::string(out), std::string(real) + "/x/y");
    // The working directory belongs to the whole process, so it is put back for the tests that
    // follow.
    ASSERT_EQ(chdir(cwd), 0);
    // With long paths on, 1023 characters fit a 2048-byte buffer, 1024 do not.
    char16_t wide[1024];
    std::string p = "/" + std::string(1022, 'p');
    EXPECT_EQ(nt_get_full_wide_path(p.c_str(), wide, sizeof wide), 0);
    p += 'p';
    EXPECT_EQ(nt_get_full_wide_path(p.c_str(), wide, sizeof wide), -1);
    EXPECT_EQ(errno, ENAMETOOLONG);
    // Switched off, the classic limit holds.
    nt_disable_long_path();
    EXPECT_EQ(nt_long_paths_enabled(), 0);
    // 259 characters and the NUL make 260; the next path, one longer, fails though the buffer has
    // room for it.
    std::string p259 = "/" + std::string(258, 'q');
    EXPECT_EQ(nt_get_full_wide_path(p259.c_str(), wide, sizeof wide), 0);
    std::string p260 = p259 + "q";
    EXPECT_EQ(nt_get_full_wide_path(p260.c_str(), wide, sizeof wide), -1);
    EXPECT_EQ(ks_errno_from_host(errno), 38);
}

TEST(NtPlatform, VersionsAndNames) {
    struct { bool ok; unsigned id, major, minor; int code; } v[] = {
        {true, 0, 3, 1, 1}, {true, 1, 4, 0, 2}, {true, 1, 4, 10, 4},
        {true, 2, 3, 51, 256}, {true, 2, 4, 0, 512}, {true, 2, 5, 2, 1024},
        {true, 2, 6, 0, 2048}, {true, 2, 6, 1, 4096}, {true, 2, 7, 0, 2048},
        {true, 9, 6, 1, 1}, {false, 2, 6, 1, 1},
    };
    // The code does not simply rise with the version: under id 2, 6.1 gives 4096 but 7.0 gives
    // 2048. With ok false the same 6.1 gives 1.
    for (auto c : v) EXPECT_EQ(nt_platform_from_version(c.ok, c.id, c.major, c.minor), c.code);
    struct { const char *name; int code; } n[] = {
        {"WIN95", 2}, {"nt4", 512}, {"Vista", 2048}, {"win7", 4096}, {"win32s", 1},
        {"win2000", 0}, {"", 0}, {nullptr, 0}, {"win95win95win95x", 0},
    };
    // Case does not matter in a name, and unknown, empty, null or overlong names give 0.
    for (auto c : n) EXPECT_EQ(nt_platform_from_name(c.name), c.code) << (c.name ? c.name : "null");
}

TEST(NtPlatform, ForcedPlatformInFreshProcess) {
    // This style runs the test binary afresh for each child, so no platform found earlier in this
    // process can hide the variable.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            setenv("ORVO_FORCE_PLATFORM", "WIN95", 1);
            bool ok = nt_get_platform() == 2 && nt_platform_family() == 1;
            exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
    EXPECT_EXIT(
        {
            setenv("ORVO_FORCE_PLATFORM", "beos", 1);
            bool ok = nt_get_platform() == 4096 && nt_platform_family() == 2;
            exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST(NtThreadState, BlockPerThreadFreedAtThreadEnd) {
    // Counts are compared with earlier ones rather than with fixed numbers, as other tests may
    // have left a block on this thread.
    int before = nt_thread_heaps_live();
    std::thread([] {}).join();
    EXPECT_EQ(nt_thread_heaps_live(), before);  // no block without a call
    nt_thread_state_t *mine = nt_get_thread_state();
    ASSERT_NE(mine, nullptr);
    EXPECT_EQ(nt_get_thread_state(), mine);
    int with_mine = nt_thread_heaps_live();
    std::thread([&] {
        nt_thread_state_t *b = nt_get_thread_state();
        ASSERT_NE(b, nullptr);
        EXPECT_NE(b, mine);
        EXPECT_EQ(b->user_sid, nullptr);
        char *p = static_cast<char *>(nt_thread_alloc(b, 322));
        ASSERT_NE(p, nullptr);
        // The last of the 322 bytes is zero, as the memory is expected to come cleared.
        EXPECT_EQ(p[321], 0);
        // p is not freed here; it belongs to the thread's heap and goes when the thread ends.
        b->user_by_name.qualified_name = p;
        nt_thread_free(b, nt_thread_alloc(b, 68));
        nt_thread_free(b, nullptr);
    }).join();
    // The leaving thread's block and heap went with it.
    EXPECT_EQ(nt_thread_heaps_live(), with_mine);
    nt_free_thread_state(mine);
    EXPECT_EQ(nt_thread_heaps_live(), with_mine - 1);
    nt_free_thread_state(nullptr);
    // Asking with nt_get_thread_state would make a new block, so the variant that only looks is
    // used.
    EXPECT_EQ(nt_get_thread_state_if_any(), nullptr);
}

namespace {
std::string g_trace;
// Copies the text, so g_trace stays valid after the call and holds just the latest line.
void capture(const char *line) { g_trace = line; }
}  // namespace

TEST(NtTrace, LineFormatAndBound) {
    nt_set_debug_output(capture);
    nt_trace(NT_TRACE_FMT, "CreateFileW", "ntutil.c", 42, 5u);
    // The thread id is not known here, so the head stops before it and the rest is searched for
    // separately.
    std::string head = "NtUtilX(pid: " + std::to_string(getpid()) + ", tid: ";
    EXPECT_EQ(g_trace.rfind(head, 0), 0u);
    EXPECT_NE(g_trace.find(") NT_TRACE: Call to CreateFileW() at ntutil.c\\42 failed with "
                           "status=0x5\n"),
              std::string::npos);
    nt_trace("%s", std::string(3000, 'z').c_str());
    // The head and 3000 characters together are cut to 1023.
    EXPECT_EQ(g_trace.size(), 1023u);
    // Takes capture out again, so later traces do not end up in g_trace.
    nt_set_debug_output(nullptr);
}
