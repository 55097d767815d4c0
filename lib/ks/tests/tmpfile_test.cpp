/*
 * Checks the fileutl path helpers against real files: temporary file and directory creation,
 * unique names, lookup by extension, list and pattern, true names and the PATH search. The fixture
 * gives each test a fresh directory, and results are compared as exact strings, so the name
 * counters are set before a number is expected. Tests that change the current directory or PATH
 * save the old value first and put it back at the end. The one that changes user ids does so in a
 * forked child, so the test process keeps its own.
 */
#include "lib/ks/tmpfile.h"

#include "lib/ks/stg.h"

#include "tests/common/peer.h"
#include "tests/common/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

class TmpFile : public ::testing::Test {
protected:
    // Must stay declared before root: members are initialised in declaration order, and root reads
    // the path out of dir.
    orvo_test::temp_dir dir{"r9tmp"};
    std::string root = dir.path();
    void touch(const std::string &p, mode_t mode = 0644) {
        std::ofstream(p) << "x";
        // The mode given at creation is filtered by the umask; an explicit chmod sets it exactly,
        // which the mode 0 and 0755 files below depend on.
        chmod(p.c_str(), mode);
    }
};

TEST_F(TmpFile, TmpdirAndNames) {
    char out[1024];
    size_t len = 0;
    // Trailing slashes are dropped, and the length excludes the terminator.
    ASSERT_EQ(fileutl_get_tmpdir((root + "///").c_str(), out, sizeof out, &len), 0);
    EXPECT_EQ(std::string(out), root);
    EXPECT_EQ(len, root.size());
    EXPECT_EQ(fileutl_get_tmpdir(nullptr, out, 10, &len), 2);

    // The counter steps before it is used, so 99998 gives 99999 for the first name and 00000 for
    // the second. Files and directories count separately: the first directory below still gets
    // 99999 after the files have reached 00004.
    fileutl_tmp_set_counters(99998, 99998);
    char name[1024];
    FILE *f = fileutl_tmpfile_ext((root + "/").c_str(), nullptr, "txt", name, sizeof name);
    ASSERT_NE(f, nullptr);
    fclose(f);
    EXPECT_EQ(std::string(name), root + "/tmp99999.txt");
    struct stat sb;
    ASSERT_EQ(stat(name, &sb), 0);
    // The file must be private to its owner from the start.
    EXPECT_EQ(sb.st_mode & 0777, 0600u);
    f = fileutl_tmpfile_ext(root.c_str(), "pre", nullptr, name, sizeof name);
    ASSERT_NE(f, nullptr);
    fclose(f);
    EXPECT_EQ(std::string(name), root + "/pre00000");  // the counter wraps
    // An existing name is skipped; a link in the way is not followed.
    touch(root + "/pre00001");
    // The link's target does not exist, so an open that followed the link would create "elsewhere"
    // and take 00002 as a new name. The access check below shows that this did not happen; the
    // counter moves on to 00003.
    ASSERT_EQ(symlink((root + "/elsewhere").c_str(), (root + "/pre00002").c_str()), 0);
    f = fileutl_tmpfile_ext(root.c_str(), "pre", nullptr, name, sizeof name);
    ASSERT_NE(f, nullptr);
    fclose(f);
    EXPECT_EQ(std::string(name), root + "/pre00003");
    EXPECT_NE(access((root + "/elsewhere").c_str(), F_OK), 0);
    // The prefix is shortened to fit the name size.
    size_t small = root.size() + 1 + 2 + 5 + 1;
    // The size holds root, a slash, two prefix characters, five digits and the terminator, so
    // "abcdef" is cut to "ab". The digits are not shortened.
    f = fileutl_tmpfile_ext(root.c_str(), "abcdef", nullptr, name, small);
    ASSERT_NE(f, nullptr);
    fclose(f);
    EXPECT_EQ(std::string(name), root + "/ab00004");
    // Past root there are three bytes: a slash, one character and the terminator. Five digits
    // cannot fit even with no prefix, so the call fails.
    EXPECT_EQ(fileutl_tmpfile_ext(root.c_str(), "abcdef", nullptr, name, root.size() + 3), nullptr);
    EXPECT_EQ(errno, ENAMETOOLONG);

    // A mode of -1 selects 0700. The prefix is cut to three characters here although the buffer
    // has ample room.
    ASSERT_EQ(fileutl_tmpdir(root.c_str(), "abcdef", out, sizeof out, -1), 0);
    EXPECT_EQ(std::string(out), root + "/abc99999");
    ASSERT_EQ(stat(out, &sb), 0);
    EXPECT_EQ(sb.st_mode & 0777, 0700u);
    // A null prefix stands for "tmp", and the directory counter wraps as the file counter did.
    ASSERT_EQ(fileutl_tmpdir(root.c_str(), nullptr, out, sizeof out, 0777), 0);
    EXPECT_EQ(std::string(out), root + "/tmp00000");
}

// A directory that refuses the caller a new name answers EACCES at once,
// not EEXIST after a full turn of the counter.  The caller is a child that
// works as nobody while its real id stays root, so the directory still
// passes the writability test; the directory is root's, mode 0755.
TEST_F(TmpFile, ADirectoryThatRefusesNewNamesAnswersAccessDenied) {
    ORVO_NEEDS_ROOT("a caller the directory refuses while it passes the writability test");
    ASSERT_EQ(chmod(root.c_str(), 0755), 0);
    fileutl_tmp_set_counters(42, 42);
    // The identity change is confined to a child, so the parent keeps the rights it needs to
    // inspect and remove the directory.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The group goes first: once the effective user is no longer root, setegid may be refused.
        // The child leaves through _exit so that it runs neither the fixture's destructor, which
        // belongs to the parent, nor the rest of the test program.
        if (setegid(65534) != 0 || seteuid(65534) != 0) _exit(90);
        char name[1024];
        errno = 0;
        FILE *f = fileutl_tmpfile_ext(root.c_str(), "acc", nullptr, name, sizeof name);
        // The exit code carries the result to the parent: 90 for a failed identity change, 91 for
        // EEXIST, 92 for another wrong answer, 93 for the second call.
        if (f || errno != EACCES) _exit(errno == EEXIST ? 91 : 92);
        // Cleared again, or the EACCES left by the first call would satisfy the second check.
        errno = 0;
        if (fileutl_tmpfile_ext(root.c_str(), "acc", "txt", nullptr, 0) || errno != EACCES) _exit(93);
        _exit(0);
    }
    int status = -1;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "91: EEXIST after trying every name";
    EXPECT_TRUE(std::filesystem::is_empty(root));
}

TEST_F(TmpFile, UniqueNames) {
    std::string base = root + "/f";
    char out[1024];
    ASSERT_EQ(fileutl_make_unique_pn(base.c_str(), ".log", 1, sizeof out, out), 0);
    EXPECT_EQ(std::string(out), base + ".log");
    touch(base + ".log");
    // With control value 1 the plain name is tried first, then numbered ones. Taking .1 to .997
    // leaves .998, the last number tried; once that exists too, the call returns 1.
    for (int i = 1; i <= 997; ++i) touch(base + ".log." + std::to_string(i));
    ASSERT_EQ(fileutl_make_unique_pn(base.c_str(), ".log", 1, sizeof out, out), 0);
    EXPECT_EQ(std::string(out), base + ".log.998");
    touch(base + ".log.998");
    EXPECT_EQ(fileutl_make_unique_pn(base.c_str(), ".log", 1, sizeof out, out), 1);
    ASSERT_EQ(fileutl_make_unique_pn(base.c_str(), nullptr, 0, sizeof out, out), 0);
    // Only the start is compared, since with control value 0 the callee picks the ending itself.
    EXPECT_EQ(std::string(out).compare(0, base.size() + 1, base + "."), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(fileutl_make_unique_pn(base.c_str(), nullptr, 7, sizeof out, out), 1);
    std::string e = testing::internal::GetCapturedStderr();
    EXPECT_NE(e.find("bad suffix control value '7'"), std::string::npos) << e;
    EXPECT_EQ(fileutl_make_unique_pn(base.c_str(), nullptr, 1, 4, out), 1);
}

TEST_F(TmpFile, Resolution) {
    mkdir((root + "/a").c_str(), 0700);
    mkdir((root + "/b").c_str(), 0700);
    touch(root + "/a/prog.bat");
    touch(root + "/b/tool");
    char out[1024];
    // Extensions are tried in list order: prog.exe is missing, so prog.bat is the answer.
    ASSERT_EQ(fileutl_resolve_pathname_by_ext((root + "/a/prog").c_str(), F_OK, ".exe;.bat", sizeof out, out), 0);
    EXPECT_EQ(std::string(out), root + "/a/prog.bat");
    EXPECT_EQ(fileutl_resolve_pathname_by_ext((root + "/a/prog").c_str(), F_OK, ".exe", sizeof out, out), 2);
    int index = -1;
    // The second entry ends in a slash, which must not be doubled in the result.
    std::string list = root + "/a;" + root + "/b/";
    ASSERT_EQ(fileutl_resolve_pathname_index(list.c_str(), "tool", 0, F_OK, sizeof out, out, &index), 0);
    EXPECT_EQ(std::string(out), root + "/b/tool");
    EXPECT_EQ(index, 1);
    // Skipping two entries uses up the whole list, so the answer is 2, not found, although b/tool
    // exists.
    EXPECT_EQ(fileutl_resolve_pathname_index(list.c_str(), "tool", 2, F_OK, sizeof out, out, &index), 2);
    EXPECT_EQ(fileutl_resolve_pathname(nullptr, "tool", F_OK, sizeof out, out), 2);
}

// Copies a null-terminated vector; a null vector gives an empty result, so failed lookups compare
// equal to an empty list.
std::vector<std::string> strings(char **vec) {
    std::vector<std::string> v;
    for (; vec && *vec; ++vec) v.push_back(*vec);
    return v;
}

TEST_F(TmpFile, PatternOverAList) {
    mkdir((root + "/a").c_str(), 0700);
    mkdir((root + "/b").c_str(), 0700);
    mkdir((root + "/c").c_str(), 0700);
    touch(root + "/b/x.c");
    touch(root + "/b/y.c");
    touch(root + "/b/w.h");
    touch(root + "/b/z.c", 0);  // not readable (unless run as root)
    touch(root + "/c/x.c");
    touch(root + "/a/solo");
    std::string list = root + "/a;" + root + "/b;" + root + "/c";
    std::string a = root + "/a/", b = root + "/b/", c = root + "/c/";
    // Root may read a file of mode 0, so the R_OK row expects z.c only when the tests run as root.
    bool root_user = geteuid() == 0;
    // The skip field passes over that many list entries, while index still counts from the start
    // of the full list: skip 2 finds c at index 2. The first entry with a match supplies the whole
    // result, so c/x.c is absent when b matches.
    struct row {
        std::string list;
        const char *pattern;
        int skip, amode;
        int rc, index;
        std::vector<std::string> want;  // sorted
    } rows[] = {
        // No wildcard: the first directory lacks the name, the second has it.
        {list, "x.c", 0, F_OK, 0, 1, {b + "x.c"}},
        {list, "x.c", 2, F_OK, 0, 2, {c + "x.c"}},
        {list, "*.c", 0, F_OK, 0, 1, {b + "x.c", b + "y.c", b + "z.c"}},
        {list, "*.c", 0, R_OK, 0, 1,
         root_user ? std::vector<std::string>{b + "x.c", b + "y.c", b + "z.c"}
                   : std::vector<std::string>{b + "x.c", b + "y.c"}},
        {list, "*.c", 0, FILEUTL_NO_ACCESS_TEST, 0, 1, {b + "x.c", b + "y.c", b + "z.c"}},
        {list, "*.X", 0, F_OK, 2, -1, {}},
        {list, "*.c", 3, F_OK, 2, -1, {}},
        // An entry that is itself a file: its leaf is matched.
        {a + "solo;" + list, "s?lo", 0, F_OK, 0, 0, {a + "solo"}},
        {a + "solo;" + list, "w.*", 0, F_OK, 0, 2, {b + "w.h"}},
        // Missing directories are passed over.
        {root + "/none;" + root + "/c", "*", 0, F_OK, 0, 1, {c + "x.c"}},
    };
    for (const row &r : rows) {
        char **vec = nullptr;
        int index = -1;
        int rc = fileutl_resolve_pattern_index(r.list.c_str(), r.pattern, r.skip, r.amode,
                                               STG_AREA_HEAP, 1, &vec, &index);
        EXPECT_EQ(rc, r.rc) << r.pattern << " skip " << r.skip;
        EXPECT_EQ(strings(vec), r.want) << r.pattern;
        if (rc == 0) {
            EXPECT_EQ(index, r.index) << r.pattern;
        }
        fileutl_resolve_pattern_free(vec);
    }
    // A bad pattern; a vector in an area.
    char **vec = nullptr;
    int index = -1;
    errno = 0;
    // An unclosed class answers 1 with EINVAL, apart from the 2 that means nothing matched.
    EXPECT_EQ(fileutl_resolve_pattern_index(list.c_str(), "[x", 0, F_OK, STG_AREA_HEAP, 1, &vec,
                                            &index), 1);
    EXPECT_EQ(errno, EINVAL);
    stg_area_t *area = stg_create_area(1024);
    ASSERT_EQ(fileutl_resolve_pattern_index(list.c_str(), "?.c", 0, F_OK, area, 1, &vec, &index),
              0);
    EXPECT_EQ(strings(vec), (std::vector<std::string>{b + "x.c", b + "y.c", b + "z.c"}));
    // Deleting the area releases the vector too, so fileutl_resolve_pattern_free is not called for
    // it.
    stg_delete_area(&area);
}

TEST_F(TmpFile, TrueNames) {
    mkdir((root + "/Dir").c_str(), 0700);
    touch(root + "/Dir/File.TXT");
    // The link leads nowhere on purpose: the name itself must exist, not what it points to.
    ASSERT_EQ(symlink("nowhere", (root + "/Dir/dangling").c_str()), 0);
    char out[1024];
    struct row {
        std::string path;
        int rc;
        std::string pname, leaf;  // expected when rc is 0
    } rows[] = {
        {root + "/Dir/File.TXT", 0, root + "/Dir/File.TXT", "File.TXT"},
        {root + "//Dir/./../Dir/File.TXT", 0, root + "//Dir/./../Dir/File.TXT", "File.TXT"},
        {root + "/Dir/", 0, root + "/Dir/", "Dir"},
        {root + "/Dir/dangling", 0, root + "/Dir/dangling", "dangling"},
        {root + "/dir/File.TXT", 1, "", ""},  // case counts here
        {root + "/Dir/file.txt", 1, "", ""},
        {"/", 0, "/", "/"},
    };
    for (const row &r : rows) {
        errno = 0;
        // The path comes back as it was spelled, with doubled slashes and dot components kept. The
        // leaf ignores a trailing slash, and for "/" it is "/" itself.
        EXPECT_EQ(fileutl_get_true_pname(r.path.c_str(), sizeof out, out), r.rc) << r.path;
        if (r.rc == 0) {
            EXPECT_EQ(std::string(out), r.pname);
        } else {
            EXPECT_EQ(errno, ENOENT) << r.path;
        }
        EXPECT_EQ(fileutl_get_true_leaf(r.path.c_str(), sizeof out, out), r.rc) << r.path;
        if (r.rc == 0) {
            EXPECT_EQ(std::string(out), r.leaf);
        }
    }
    // Relative to the current directory; an output that does not fit.
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(root.c_str()), 0);
    EXPECT_EQ(fileutl_get_true_pname("Dir/File.TXT", sizeof out, out), 0);
    EXPECT_STREQ(out, "Dir/File.TXT");
    errno = 0;
    // The path has 12 characters and needs 13 bytes with its terminator, so 12 is one too few.
    EXPECT_EQ(fileutl_get_true_pname("Dir/File.TXT", 12, out), 1);
    EXPECT_EQ(errno, ENAMETOOLONG);
    char buf[1024] = "Dir/File.TXT";
    EXPECT_EQ(fileutl_get_true_pn(buf), 0);
    EXPECT_STREQ(buf, "Dir/File.TXT");
    ASSERT_EQ(chdir(cwd), 0);
}

TEST_F(TmpFile, ProgramSearchUsesPathOnly) {
    mkdir((root + "/bin").c_str(), 0700);
    mkdir((root + "/cwd").c_str(), 0700);
    touch(root + "/bin/r9prog", 0755);
    touch(root + "/cwd/r9planted", 0755);
    // Copied into a string because setenv may invalidate the pointer getenv returned.
    std::string old = getenv("PATH") ? getenv("PATH") : "";
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir((root + "/cwd").c_str()), 0);
    // Both "." and the empty entry after the last colon conventionally mean the current directory,
    // where r9planted waits. The search must pass over both.
    setenv("PATH", (root + "/bin:.:").c_str(), 1);
    char out[1024];
    int nf = -1;
    EXPECT_EQ(fileutl_expand_prog_pn("r9prog", &nf, out, sizeof out), 0);
    EXPECT_EQ(nf, 0);
    EXPECT_EQ(std::string(out), root + "/bin/r9prog");
    EXPECT_EQ(fileutl_expand_prog_pn("r9planted", &nf, out, sizeof out), 1);  // not from "." or ""
    EXPECT_EQ(nf, 1);
    // When nothing is found, the output is the name as given and nf is 1.
    EXPECT_STREQ(out, "r9planted");
    EXPECT_EQ(fileutl_expand_prog_pn((root + "/bin/r9prog").c_str(), &nf, out, sizeof out), 0);
    setenv("PATH", old.c_str(), 1);
    ASSERT_EQ(chdir(cwd), 0);
}

}  // namespace
