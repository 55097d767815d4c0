/*
 * Runs the file operations on real files in a temporary directory and checks status, errno,
 * messages and what is left on disk. The walk tests hand in a node with a callback, whose return
 * bits steer the walk and whose recorded calls show its order. Removal, disk usage and copying
 * take walk flags as well and answer -4 when they fail, while compare, rename and lock have
 * failure values of their own. Standard error is captured where a message is expected or must be
 * absent. Pattern lists are matched on names alone.
 */
#include "lib/ks/fileutl.h"

#include "lib/ks/list.h"
#include "lib/ks/stg.h"

#include <fcntl.h>
#include "tests/common/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

class FileutlTree : public ::testing::Test {
protected:
    orvo_test::temp_dir dir{"fileutl"};
    std::string d = dir.path();
    std::string p(const std::string &rel) const { return d + "/" + rel; }
    void write(const std::string &rel, const std::string &text) {
        // The temporary stream is destroyed at the end of the statement, so the text is flushed
        // and the file closed before the caller goes on.
        std::ofstream(p(rel)) << text;
    }
    std::string read(const std::string &rel) {
        std::ifstream in(p(rel));
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

struct call {
    std::string leaf;
    int phase, depth;
    bool reldir_null;
};

// Calls are kept in order for later comparison. An entry named by prune or stop makes the callback
// return that flag; left empty, they match no entry.
struct recorder {
    std::vector<call> calls;
    std::string prune, stop;
};

unsigned record_cb(void *user, const char *path, const char *, const char *reldir,
                   const char *leaf, const fileutl_stat_t *, int phase, int depth) {
    auto *r = static_cast<recorder *>(user);
    // The root comes with a null leaf, so its name is cut from the path, which must contain a
    // slash.
    std::string name = leaf ? leaf : std::string(strrchr(path, '/') + 1);
    r->calls.push_back({name, phase, depth, reldir == nullptr});
    if (name == r->prune) return FILEUTL_WALK_PRUNE;
    if (name == r->stop) return FILEUTL_WALK_STOP;
    return 0;
}

// fileutl_cmp agrees with cmp(1) on contents of every kind of difference,
// across the 64 KiB read size too; an unreadable file is -1.
TEST_F(FileutlTree, CmpAgreesWithCmp) {
    // 70000 bytes take more than one read of 65536, and the changed byte 66000 lies in the second.
    std::string big(70000, 'a'), big2 = big;
    big2[66000] = 'b';
    // The explicit length 3 keeps the zero byte in the text, so that pair differs only after it
    // and a string comparison would miss the difference.
    struct {
        std::string a, b;
    } rows[] = {{"", ""}, {"x", "x"}, {"x", "y"}, {"x", "xy"}, {"", "\n"}, {std::string("a\0b", 3), std::string("a\0c", 3)},
                {big, big}, {big, big2}, {big, big + "!"}};
    for (auto &row : rows) {
        SCOPED_TRACE(row.a.size());
        std::ofstream(p("a"), std::ios::binary | std::ios::trunc) << row.a;
        std::ofstream(p("b"), std::ios::binary | std::ios::trunc) << row.b;
        int equal = 7;
        ASSERT_EQ(fileutl_cmp(p("a").c_str(), p("b").c_str(), 0, &equal), 0);
        int rc = std::system(("cmp -s " + p("a") + " " + p("b")).c_str());
        ASSERT_TRUE(WIFEXITED(rc));
        EXPECT_EQ(equal, WEXITSTATUS(rc) == 0 ? 1 : 0);
    }
    int equal = 7;
    EXPECT_EQ(fileutl_cmp(p("a").c_str(), p("missing").c_str(), 0, &equal), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(equal, 0);
    EXPECT_EQ(fileutl_cmp(p("missing").c_str(), p("a").c_str(), 0, &equal), -1);
    EXPECT_EQ(fileutl_cmp(d.c_str(), p("a").c_str(), 0, &equal), -1);
}

// One entry per directory makes the order independent of how the file system lists names. Phase 2
// appears only at the root: "b" comes back after its contents with phase 1 again.
TEST_F(FileutlTree, WalkOrderOfNestedTree) {
    ASSERT_EQ(mkdir(p("a").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(p("a/b").c_str(), 0700), 0);
    write("a/b/c", "x");
    recorder r;
    fileutl_walk_node_t node{nullptr, FILEUTL_WALK_BEFORE | FILEUTL_WALK_AFTER, record_cb, &r};
    EXPECT_EQ(fileutl_walk_tree(p("a").c_str(), &node, FILEUTL_WALK_DESCEND), 0);
    std::vector<std::tuple<std::string, int, int>> got, want = {
        {"a", 1, 0}, {"b", 1, 1}, {"c", 1, 2}, {"b", 1, 1}, {"a", 2, 0}};
    for (auto &c : r.calls) got.emplace_back(c.leaf, c.phase, c.depth);
    EXPECT_EQ(got, want);
    EXPECT_TRUE(r.calls[0].reldir_null);
    EXPECT_TRUE(r.calls[1].reldir_null);   // depth 1
    EXPECT_FALSE(r.calls[2].reldir_null);  // depth 2: "b"

    // A plain file: one call, phase 1, depth 0, no relative directory or leaf.
    recorder f;
    fileutl_walk_node_t fn{nullptr, FILEUTL_WALK_BEFORE | FILEUTL_WALK_AFTER, record_cb, &f};
    EXPECT_EQ(fileutl_walk_tree(p("a/b/c").c_str(), &fn, FILEUTL_WALK_DESCEND), 0);
    ASSERT_EQ(f.calls.size(), 1u);
    EXPECT_EQ(f.calls[0].phase, 1);
    EXPECT_EQ(f.calls[0].depth, 0);
}

// Pruning "b" drops its contents and its second call, but the root still gets its closing call.
// Stopping at "deep" also cancels the closing calls of the directories around it.
TEST_F(FileutlTree, PruneSkipsContentsAndStopEndsEveryLevel) {
    for (const char *dir : {"a", "a/b", "a/b/deep", "a/z"}) ASSERT_EQ(mkdir(p(dir).c_str(), 0700), 0);
    write("a/b/deep/f", "x");
    recorder r;
    r.prune = "b";
    fileutl_walk_node_t node{nullptr, FILEUTL_WALK_BEFORE | FILEUTL_WALK_AFTER, record_cb, &r};
    fileutl_walk_tree(p("a").c_str(), &node, FILEUTL_WALK_DESCEND);
    int b_calls = 0;
    for (auto &c : r.calls) {
        EXPECT_NE(c.leaf, "deep");
        b_calls += c.leaf == "b";
    }
    EXPECT_EQ(b_calls, 1);  // no after-contents call
    EXPECT_EQ(r.calls.back().leaf, "a");

    recorder s;
    s.stop = "deep";
    fileutl_walk_node_t sn{nullptr, FILEUTL_WALK_BEFORE | FILEUTL_WALK_AFTER, record_cb, &s};
    fileutl_walk_tree(p("a").c_str(), &sn, FILEUTL_WALK_DESCEND);
    EXPECT_EQ(s.calls.back().leaf, "deep");  // nothing after the stop, at any level
}

// Counts its calls through user and reports an error for regular files, so the directory itself
// passes.
unsigned error_cb(void *user, const char *, const char *, const char *, const char *,
                  const fileutl_stat_t *st, int, int) {
    ++*static_cast<int *>(user);
    return S_ISREG(st->st_mode) ? static_cast<unsigned>(FILEUTL_WALK_ERROR) : 0;
}

TEST_F(FileutlTree, ErrorResultsAndStopOnFirstError) {
    write("f1", "1");
    write("f2", "2");
    int n = 0;
    fileutl_walk_node_t node{nullptr, FILEUTL_WALK_BEFORE, error_cb, &n};
    EXPECT_EQ(fileutl_walk_tree(d.c_str(), &node, FILEUTL_WALK_DESCEND), -4);
    // The root and both files are visited, as an error does not end the walk. With the stop flag
    // the count is 2: the root and whichever file comes first.
    EXPECT_EQ(n, 3);
    n = 0;
    EXPECT_EQ(fileutl_walk_tree(d.c_str(), &node, FILEUTL_WALK_DESCEND | FILEUTL_WALK_STOP_ON_ERROR), -4);
    EXPECT_EQ(n, 2);
}

TEST_F(FileutlTree, RemoveReadOnlyFileMissingPathAndLinks) {
    ASSERT_EQ(mkdir(p("t").c_str(), 0700), 0);
    write("t/ro", "x");
    // Removing a name needs write permission on the directory and not on the file, so mode 0444
    // does not prevent it.
    ASSERT_EQ(chmod(p("t/ro").c_str(), 0444), 0);
    ASSERT_EQ(mkdir(p("outside").c_str(), 0700), 0);
    write("outside/keep", "precious");
    ASSERT_EQ(symlink(p("outside").c_str(), p("t/link").c_str()), 0);
    // Even with the follow flags, a link to a directory is removed, not entered.
    EXPECT_EQ(fileutl_rm(p("t").c_str(), FILEUTL_WALK_DESCEND | FILEUTL_WALK_FOLLOW_ALL), 0);
    EXPECT_FALSE(fileutl_exists(p("t").c_str(), 0));
    EXPECT_EQ(read("outside/keep"), "precious");

    ASSERT_EQ(symlink(p("outside").c_str(), p("rootlink").c_str()), 0);
    EXPECT_EQ(fileutl_rm(p("rootlink").c_str(), FILEUTL_WALK_DESCEND | FILEUTL_WALK_FOLLOW_ROOT), 0);
    EXPECT_EQ(read("outside/keep"), "precious");

    testing::internal::CaptureStderr();
    EXPECT_EQ(fileutl_rm(p("missing").c_str(), 0), -4);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(p("missing") + ": No such file or directory"), std::string::npos) << err;
    testing::internal::CaptureStderr();
    EXPECT_EQ(fileutl_rm(p("missing").c_str(), FILEUTL_WALK_QUIET), -4);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// Disk usage: the allocated bytes of every object the walk meets, a link
// inside the tree counted as itself, the root's link followed only when
// asked; a failed walk answers 0.
TEST_F(FileutlTree, DiskUsageOfTreeCountsLinksAsThemselves) {
    ASSERT_EQ(mkdir(p("t").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(p("t/sub").c_str(), 0700), 0);
    write("t/a", std::string(8192, 'a'));
    write("t/sub/b", std::string(65536, 'b'));
    write("t/sub/empty", "");
    { std::ofstream(p("t/sub/sparse")); }
    ASSERT_EQ(truncate(p("t/sub/sparse").c_str(), 1 << 20), 0);  // a hole, no blocks
    ASSERT_EQ(mkdir(p("outside").c_str(), 0700), 0);
    write("outside/big", std::string(256 * 1024, 'o'));
    ASSERT_EQ(symlink(p("outside").c_str(), p("t/link").c_str()), 0);
    ASSERT_EQ(symlink(p("t").c_str(), p("rootlink").c_str()), 0);
    // Builds the expected total from lstat, so a link counts as itself. st_blocks is in units of
    // 512 bytes, whatever the block size of the file system.
    auto bytes = [&](std::initializer_list<const char *> rels) {
        double sum = 0;
        for (const char *r : rels) {
            struct stat st{};
            EXPECT_EQ(lstat(p(r).c_str(), &st), 0) << r;
            sum += double(st.st_blocks) * 512;
        }
        return sum;
    };
    const double tree = bytes({"t", "t/a", "t/sub", "t/sub/b", "t/sub/empty", "t/sub/sparse", "t/link"});
    EXPECT_GE(tree, 8192 + 65536);
    EXPECT_LT(tree, 8192 + 65536 + 256 * 1024);  // neither the hole nor the link's target
    const unsigned D = FILEUTL_WALK_DESCEND, R = FILEUTL_WALK_FOLLOW_ROOT, A = FILEUTL_WALK_FOLLOW_ALL;
    // Without the descend flag only the directory counts. Following all links swaps the link's own
    // blocks for those of "outside" and the file in it.
    struct {
        const char *rel;
        unsigned flags;
        double want;
    } const cases[] = {
        {"t", D, tree},
        {"t", D | R, tree},
        {"t", 0, bytes({"t"})},
        {"t", D | A, tree - bytes({"t/link"}) + bytes({"outside", "outside/big"})},
        {"t/a", D, bytes({"t/a"})},
        {"rootlink", D, bytes({"rootlink"})},
        {"rootlink", D | R, tree},
    };
    for (const auto &c : cases) {
        double got = -1;
        EXPECT_EQ(fileutl_du(p(c.rel).c_str(), c.flags, &got), 0) << c.rel << " " << c.flags;
        EXPECT_EQ(got, c.want) << c.rel << " " << c.flags;
    }
    double got = 5;
    testing::internal::CaptureStderr();
    EXPECT_EQ(fileutl_du(p("missing").c_str(), D | R | FILEUTL_WALK_QUIET, &got), -4);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(got, 0);
}

TEST_F(FileutlTree, CopyPoliciesAndSelfCopy) {
    write("src", "new");
    write("dst", "old");
    testing::internal::CaptureStderr();
    // errno is cleared first and read right after the call, before the capture is closed, since
    // other library calls may change it.
    errno = 0;
    // -2 with its two lowest bits cleared is -4, which is how the stop turns into this status.
    EXPECT_EQ(fileutl_cp(p("src").c_str(), p("dst").c_str(), 0), -4);  // -2 stops; bits 0-1 drop
    EXPECT_EQ(errno, EEXIST);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(read("dst"), "old");
    EXPECT_EQ(fileutl_cp(p("src").c_str(), p("dst").c_str(), FILEUTL_CP_MERGE), 0);
    EXPECT_EQ(read("dst"), "new");

    // The same file under another spelling is refused, and survives.
    ASSERT_EQ(symlink(p("src").c_str(), p("alias").c_str()), 0);
    // Replace would remove the source along with its other spelling, so sameness has to be found
    // before anything is touched. "alias" names the source only because the root link is followed.
    struct spelling {
        std::string target;
        unsigned flags;
    } same[] = {
        {d + "/./src", FILEUTL_CP_REPLACE},
        {d + "//src", FILEUTL_CP_MERGE},
        {p("alias"), FILEUTL_CP_MERGE | FILEUTL_WALK_FOLLOW_ROOT},
    };
    for (auto &s : same) {
        testing::internal::CaptureStderr();
        errno = 0;
        EXPECT_EQ(fileutl_cp(p("src").c_str(), s.target.c_str(), s.flags), -4) << s.target;
        EXPECT_EQ(errno, EEXIST);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(read("src"), "new") << s.target;
    }
}

TEST_F(FileutlTree, CopyTreeWithModesTimesLinksAndReplace) {
    ASSERT_EQ(mkdir(p("s").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(p("s/ro").c_str(), 0700), 0);
    write("s/ro/f", "data");
    ASSERT_EQ(chmod(p("s/ro/f").c_str(), 0640), 0);
    // Without write permission an ordinary user cannot create "f" in the copied directory, so the
    // copy has to set this mode after the contents are in.
    ASSERT_EQ(chmod(p("s/ro").c_str(), 0555), 0);  // a read-only directory
    ASSERT_EQ(symlink("ro/f", p("s/ln").c_str()), 0);
    // The first element is the access time and the second the modification time, so st_mtime below
    // is 2000000.
    struct timespec ts[2] = {{1000000, 0}, {2000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, p("s/ro/f").c_str(), ts, AT_SYMLINK_NOFOLLOW), 0);
    ASSERT_EQ(chmod(p("s/ro").c_str(), 0555), 0);
    unsigned f = FILEUTL_WALK_DESCEND | FILEUTL_CP_MODE | FILEUTL_CP_TIMES | FILEUTL_CP_NO_SYNC;
    ASSERT_EQ(fileutl_cp(p("s").c_str(), p("t").c_str(), f), 0);
    EXPECT_EQ(read("t/ro/f"), "data");
    struct stat st;
    ASSERT_EQ(stat(p("t/ro/f").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_mtime, 2000000);
    ASSERT_EQ(stat(p("t/ro").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0555u);
    char link[64] = {};
    ASSERT_GT(readlink(p("t/ln").c_str(), link, sizeof link - 1), 0);
    EXPECT_STREQ(link, "ro/f");

    // Replace removes the existing target tree first.
    ASSERT_EQ(mkdir(p("u").c_str(), 0700), 0);
    write("u/stale", "x");
    ASSERT_EQ(fileutl_cp(p("s").c_str(), p("u").c_str(), FILEUTL_WALK_DESCEND | FILEUTL_CP_REPLACE), 0);
    EXPECT_FALSE(fileutl_exists(p("u/stale").c_str(), 0));
    EXPECT_EQ(read("u/ro/f"), "data");
}

TEST_F(FileutlTree, RenameUniqueMkpathAndLongNames) {
    // "log.1" is taken, so the number moves on to 2 and the text of "log.1" survives.
    write("log", "1");
    write("log.1", "2");
    char out[1024];
    ASSERT_EQ(fileutl_rename_unique(p("log").c_str(), nullptr, sizeof out, out), 0);
    EXPECT_EQ(std::string(out), p("log.2"));
    EXPECT_EQ(errno, 0);
    EXPECT_EQ(read("log.2"), "1");
    EXPECT_EQ(read("log.1"), "2");
    // With an extension the bare "x.bak" is tried first, and a number after the separator is added
    // only when that exists.
    write("x", "3");
    ASSERT_EQ(fileutl_rename_unique_ext(p("x").c_str(), ".bak", '_', sizeof out, out), 0);
    EXPECT_EQ(std::string(out), p("x.bak"));
    write("x", "4");
    ASSERT_EQ(fileutl_rename_unique_ext(p("x").c_str(), ".bak", '_', sizeof out, out), 0);
    EXPECT_EQ(std::string(out), p("x.bak_1"));

    std::string longname = p(std::string(1100, 'n'));
    errno = 0;
    EXPECT_EQ(fileutl_rename_unique(longname.c_str(), nullptr, sizeof out, out), 1);
    EXPECT_EQ(errno, ENAMETOOLONG);

    // The last argument decides whether the final component is made: 1 creates "m/n/o" in full, 0
    // makes "q" but not "q/r".
    ASSERT_EQ(fileutl_mkpath(p("m/n/o").c_str(), 0700, 1), 0);
    EXPECT_TRUE(fileutl_stat_is_dir([&] {
        fileutl_stat_t s;
        fileutl_stat(p("m/n/o").c_str(), 0, &s);
        return s;
    }()));
    EXPECT_EQ(fileutl_mkpath(p("m/n/o").c_str(), 0700, 1), 1);  // exists
    EXPECT_EQ(fileutl_mkpath(p("q/r").c_str(), 0700, 0), 0);
    EXPECT_TRUE(fileutl_exists(p("q").c_str(), 0));
    EXPECT_FALSE(fileutl_exists(p("q/r").c_str(), 0));
}

TEST_F(FileutlTree, OfdLockConflictAcrossProcessesFailsAtOnce) {
    write("lockf", "0123456789");
    int fd = open(p("lockf").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    // Locks bytes 0 to 3, so the child's request for byte 2 conflicts and its request from byte 4
    // on does not.
    ASSERT_EQ(fileutl_lockfd(fd, 0, 0, 4, 0), 0);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t pid = fork();
    if (pid == 0) {
        // The child opens the file anew because these locks belong to the open file description;
        // the inherited fd shares the parent's and would not conflict.
        int cfd = open(p("lockf").c_str(), O_RDWR);
        int held = fileutl_lockfd(cfd, 2, 0, 1, 0);   // overlaps: fails at once
        int free_ = fileutl_lockfd(cfd, 4, 0, 0, 0);  // beyond: to the end, free
        // _exit skips destructors and exit handlers, so the child does not run the parent's
        // cleanup, such as that of the fixture.
        _exit(held == EACCES && free_ == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(fileutl_unlockfd(fd, 0, 0, 4, 0), 0);
    EXPECT_EQ(fileutl_lockfd(-1, 0, 0, 0, 0), 1);
    close(fd);
    close(ready[0]);
    close(ready[1]);
}

TEST_F(FileutlTree, StatStatfsWholeDirAndLargeFiles) {
    fileutl_stat_t st;
    EXPECT_EQ(fileutl_stat(p("none").c_str(), 0, &st), -1);
    // st was not initialized, so the zero link count shows that the failed call stored into it.
    EXPECT_EQ(st.st_nlink, 0u);
    ASSERT_EQ(fileutl_stat(d.c_str(), 0, &st), 0);
    EXPECT_TRUE(fileutl_stat_is_dir(st));

    fileutl_statfs_t fs{};
    ASSERT_EQ(fileutl_statfs(d.c_str(), &fs, sizeof fs), 0);
    EXPECT_EQ(fs.f_bsize, 8192u);
    EXPECT_EQ(fs.f_files, -1);
    EXPECT_LE(fs.f_bfree, fs.f_blocks);
    // The second word is a marker: with a size of 4 only f_bsize may be written.
    uint32_t first[2] = {0xAAAAAAAA, 0xAAAAAAAA};
    ASSERT_EQ(fileutl_statfs(d.c_str(), first, 4), 0);  // min(size, 48) bytes
    EXPECT_EQ(first[0], 8192u);
    EXPECT_EQ(first[1], 0xAAAAAAAAu);

    for (int i = 0; i < 600; ++i) write("n" + std::to_string(i), "");
    stg_area_t *area = stg_create_area(4096);
    char **names = nullptr;
    // The 600 files are the whole count, so "." and ".." are left out.
    ASSERT_EQ(fileutl_read_whole_dir(d.c_str(), area, &names), 600);
    // The header sits directly before the names. Its capacity of 1024 is the smallest power of two
    // that holds 600.
    auto *head = reinterpret_cast<fileutl_vec_head_t *>(names) - 1;
    EXPECT_EQ(head->capacity, 1024u);
    std::vector<std::string> v(names, names + 600);
    std::sort(v.begin(), v.end());
    EXPECT_EQ(v.front(), "n0");
    stg_delete_area(&area);

    testing::internal::CaptureStderr();
    // The size comes as a low and a high half: 2147483648 is the first refused value, 2147483647
    // still passes, and 1 in the high half is refused with a low half of 0.
    EXPECT_EQ(fileutl_chk_large_file_overflow(2147483648u, 0, "big"), 1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find(
                  "File \"big\" is larger than 2GB and cannot be handled by Korvel."),
              std::string::npos);
    EXPECT_EQ(fileutl_chk_large_file_overflow(2147483647u, 0, "ok"), 0);
    EXPECT_EQ(fileutl_chk_large_file_overflow(0, 1, nullptr), 1);
}

// A "%" stands for any run of characters and gives an inexact match. A plain pattern must match
// whole trailing components with the same case, so "sub/x.c" takes "a/sub/x.c" but not "x.c" or
// "q/SUB/x.c".
TEST(FileutlPatterns, ListMatching) {
    list_t *l = list_create(STG_AREA_HEAP, 0);
    char p1[] = "%.obj", p2[] = "sub/x.c", p3[] = "a%/z";
    list_append(l, p1);
    list_elem_t *second = list_append(l, p2);
    list_append(l, p3);
    struct row {
        const char *name;
        int match, exact;
    } rows[] = {
        {"dir/x.obj", 1, 0}, {"a/sub/x.c", 1, 1}, {"sub/x.c", 1, 1}, {"x.c", 0, 0},
        {"dir/x.o", 0, 0},   {"q/SUB/x.c", 0, 0},
    };
    for (auto &r : rows) {
        int exact = -1;
        EXPECT_EQ(fileutl_patt_list_match(l, r.name, &exact), r.match) << r.name;
        EXPECT_EQ(exact, r.exact) << r.name;
    }
    list_elem_t *cell = nullptr;
    int exact;
    ASSERT_EQ(fileutl_patt_list_matched_cell(l, "a/sub/x.c", &cell, &exact), 1);
    EXPECT_EQ(cell, second);
    list_destroy(l);
}

}  // namespace
