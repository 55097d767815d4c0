// Tree scans: every entry depth first or the directories of one level,
// never through a symbolic link, and the statuses of a missing root.
#include "lib/ks/fileutl.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "tests/common/temp_dir.h"

namespace {

// Paths are gathered in a set relative to the root, because directory order is not fixed.
// end_status gets the status left by the last call.
std::set<std::string> scan(const std::string &root, int option, int *end_status = nullptr) {
    fileutl_scan_t *s = nullptr;
    int st = -1;
    std::set<std::string> out;
    EXPECT_EQ(fileutl_scan_tree_begin(root.c_str(), option, &s, &st), 0);
    EXPECT_EQ(st, 0);
    const char *path = nullptr, *leaf = nullptr;
    // The walk ends normally with a return of 0 and a null path, so the path must be tested as
    // well as the return.
    while (fileutl_scan_tree_next(s, &path, &leaf, &st) == 0 && path) {
        // The extra 1 drops the slash after the root. If the root itself were reported, substr
        // would throw, so the entries must lie below it.
        EXPECT_EQ(std::string(path).substr(root.size() + 1).find(leaf) != std::string::npos, true);
        out.insert(std::string(path).substr(root.size() + 1));
    }
    if (end_status) *end_status = st;
    fileutl_scan_tree_end(s);
    return out;
}

TEST(FileutlScanTree, EntriesBelowTheRootWithoutFollowingLinks) {
    orvo_test::temp_dir t("scan_");
    const std::string r = t.path() + "/s";
    std::filesystem::create_directories(r + "/sdft/ab");
    std::filesystem::create_directories(r + "/pool2");
    std::filesystem::create_directories(t.path() + "/elsewhere/inside");
    std::ofstream(r + "/sdft/ab/file") << "x";
    std::ofstream(r + "/pool_id") << "x";
    // The target holds a directory, so following the link would add "link/inside" to the set.
    ASSERT_EQ(symlink((t.path() + "/elsewhere").c_str(), (r + "/link").c_str()), 0);
    int st = -1;
    EXPECT_EQ(scan(r, 0, &st), (std::set<std::string>{"sdft", "sdft/ab", "sdft/ab/file", "pool2",
                                                       "pool_id", "link"}));
    EXPECT_EQ(st, 0);
    // "sdft/ab" is one level too deep, "pool_id" is a file, and "link" is not taken for a
    // directory although it leads to one.
    EXPECT_EQ(scan(r, FILEUTL_SCAN_DIRS_ONE_LEVEL), (std::set<std::string>{"sdft", "pool2"}));
    std::filesystem::create_directories(t.path() + "/empty");
    EXPECT_TRUE(scan(t.path() + "/empty", FILEUTL_SCAN_DIRS_ONE_LEVEL).empty());
}

TEST(FileutlScanTree, MissingRootGivesItsErrno) {
    // A non-null start value shows that the failed begin stores null itself.
    fileutl_scan_t *s = reinterpret_cast<fileutl_scan_t *>(1);
    int st = 0;
    EXPECT_EQ(fileutl_scan_tree_begin("/nonexistent/scan/root", 4, &s, &st), 1);
    EXPECT_EQ(st, ENOENT);
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(fileutl_scan_tree_begin(nullptr, 4, &s, &st), 1);
    EXPECT_EQ(st, EINVAL);
    fileutl_scan_tree_end(nullptr);
}

}  // namespace

namespace {

// The cell form: the same walk with each entry's lstat status; the cell is
// cleared when the walk ends, and a pathname past the buffer is refused.
TEST(FileutlScanTreeCell, StatusOfEachEntryAndTheCellClearedAtTheEnd) {
    orvo_test::temp_dir t("scanc_");
    std::filesystem::create_directories(t.path() + "/a/b");
    std::ofstream(t.path() + "/a/b/f") << "12345";
    symlink("/etc", (t.path() + "/a/l").c_str());
    fileutl_scan_t *cell = nullptr;
    int err = -1;
    ASSERT_EQ(fileutl_scan_tree_begin(t.path().c_str(), 0, &cell, &err), 0);
    std::set<std::string> files, dirs, links;
    char buf[1024];
    fileutl_stat_t st{};
    int rounds = 0;
    // The round limit ends the loop even if the cell is not cleared. Four entries exist, so the
    // fifth call is the one that clears it.
    while (cell && rounds++ < 100) {
        ASSERT_EQ(fileutl_scan_tree_next(&cell, buf, sizeof buf, &st, &err), 0);
        if (!cell) break;
        std::string rel = std::string(buf).substr(t.path().size() + 1);
        // The status describes the link and not "/etc", so "a/l" lands in links.
        if (S_ISDIR(st.st_mode)) dirs.insert(rel);
        else if (S_ISLNK(st.st_mode)) links.insert(rel);
        else {
            files.insert(rel);
            EXPECT_EQ(st.st_size, 5);
        }
    }
    EXPECT_EQ(cell, nullptr);
    EXPECT_EQ(files, std::set<std::string>{"a/b/f"});
    EXPECT_EQ(dirs, (std::set<std::string>{"a", "a/b"}));
    EXPECT_EQ(links, std::set<std::string>{"a/l"});
    // An empty cell: nothing to do.
    EXPECT_EQ(fileutl_scan_tree_next(&cell, buf, sizeof buf, &st, &err), 0);
    // A buffer too short for the first pathname.
    ASSERT_EQ(fileutl_scan_tree_begin(t.path().c_str(), 0, &cell, &err), 0);
    char small[8];
    EXPECT_EQ(fileutl_scan_tree_next(&cell, small, sizeof small, &st, &err), 1);
    EXPECT_EQ(err, ENAMETOOLONG);
    // The end call accepts null, so it fits whether or not the refused step left the walk open.
    fileutl_scan_tree_end(cell);
}

}  // namespace
