// The walk of a cleartext pool and its policy on real directories: what is
// a file of the pool, what is removed, links and mounts never followed, a
// file gone or in use before the policy reaches it, a path too long.
#include "etc/scrubber/scrub_pool.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "etc/scrubber/scrub_ops.h"
#include "etc/scrubber/scrub_records.h"
#include "tests/common/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// The pool directory has a neighbour, "outside", in the same storage directory. Links made in the
// tests lead there, so a walk or removal that followed one would be seen.
class ScrubWalk : public ::testing::Test {
protected:
    orvo_test::host_root root{"scrub_walk_"};
    orvo_test::temp_dir dir{"scrub_walk_stg_"};
    scrub_vob_t vob;
    scrub_pool_t *pool = nullptr;
    std::string pool_dir;

    void SetUp() override {
        dir.make_dirs("c/pool");
        dir.make_dirs("outside");
        pool_dir = dir / "c/pool";
        vob.stg_path = dir.path();
        vob.name = "host:" + dir.path();
        first_nonfatal_error = 0;
        do_scrub_everything = 0;
    }
    void TearDown() override {
        if (pool) {
            // The VOB is a member of the fixture and not the pool's to release, so the pool is cut
            // loose from it before being freed.
            pool->vob = nullptr;
            scrub_pool_free(pool);
        }
        first_nonfatal_error = 0;
    }
    // A file of size bytes, last accessed hours ago.
    void file(const std::string &rel, size_t size, double hours) {
        const fs::path p = fs::path(pool_dir) / rel;
        fs::create_directories(p.parent_path());
        std::ofstream(p) << std::string(size, 'x');
        // Stamped after the contents are written, since writing would set the times anew.
        stamp(p, hours);
    }
    static void stamp(const fs::path &p, double hours) {
        const time_t t = std::time(nullptr) - time_t(hours * 3600);
        const struct timespec ts[2] = {{t, 0}, {t, 0}};
        // Sets the access and modification times alike; a symbolic link gets the stamp itself, not
        // its target.
        ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), ts, AT_SYMLINK_NOFOLLOW), 0) << p;
    }
    // The pool opened and walked, cleartext, with maximum, reclaim and age.
    tbs_status_t walk(int max = 0, int reclaim = 0, int age = 1) {
        pool = scrub_pool_alloc("pool");
        pool->vob = &vob;
        pool->pathname = pool_dir;
        pool->ops = &scrub_pool_ops[SCRUB_KIND_CLTXT];
        pool->info = {SCRUB_KIND_CLTXT, max, reclaim, age, nullptr};
        pool->dir_fd = scrub_open_pool_dir(vob.stg_path, pool_dir);
        EXPECT_GE(pool->dir_fd, 0);
        struct stat st;
        fstat(pool->dir_fd, &st);
        // The walk has to know the pool's own device to tell a directory on which another file
        // system is mounted.
        pool->dev = st.st_dev;
        return scrubber_walk_pool_dir(pool, pool->dir_fd, "", "");
    }
    std::vector<std::string> walked() const {
        std::vector<std::string> out;
        for (const scrub_file_t *f : pool->files) out.push_back(f->pathname);
        // Directory order is not defined, so the names are sorted before they are compared.
        std::sort(out.begin(), out.end());
        return out;
    }
    std::vector<std::string> left() const {
        std::vector<std::string> out;
        // The iterator lists a symbolic link but does not go into it, so "link" appears without
        // the files behind it.
        for (const auto &e : fs::recursive_directory_iterator(pool_dir))
            out.push_back(e.path().lexically_relative(pool_dir).string());
        std::sort(out.begin(), out.end());
        return out;
    }
};

TEST_F(ScrubWalk, FilesOfThePoolAndTheDirectoriesRemoved) {
    file("f1", 3000, 5);
    file("sub/f2", 1, 5);
    file("keep/.hidden", 10, 5);
    file(".dot", 10, 5);
    file("lost+found/x", 10, 5);
    file("pool_id", 10, 5);
    fs::create_directories(pool_dir + "/empty");
    fs::create_directories(pool_dir + "/deep/a/b/empty2");
    std::ofstream(dir / "outside/t") << "keep";
    fs::create_symlink(dir / "outside", pool_dir + "/link");
    fs::create_symlink(dir / "outside/t", pool_dir + "/flink");
    ASSERT_EQ(mkfifo((pool_dir + "/fifo").c_str(), 0600), 0);
    ASSERT_EQ(walk(), 0);
    EXPECT_EQ(walked(), (std::vector<std::string>{"f1", "sub/f2"}));
    // Sizes count in whole KB, rounded up per file: 3000 bytes make 3 and a single byte makes 1.
    EXPECT_EQ(pool->cur_size, 3u + 1u);
    // Just "empty" and "empty2" held nothing when they were read. "keep" stays because of its
    // hidden file, although that file is not one of the pool's.
    EXPECT_EQ(pool->removed_subdirs, 2);
    EXPECT_FALSE(fs::exists(pool_dir + "/empty"));
    EXPECT_FALSE(fs::exists(pool_dir + "/deep/a/b/empty2"));
    EXPECT_TRUE(fs::exists(pool_dir + "/deep/a/b")) << "emptied in this walk: the next one takes it";
    EXPECT_TRUE(fs::exists(pool_dir + "/keep/.hidden"));
    // Everything older than the age goes, and nothing outside.
    EXPECT_EQ(scrub_policy_mgr(pool), 0);
    EXPECT_EQ(pool->deleted_files, 2);
    EXPECT_EQ(first_nonfatal_error, 0);
    // "sub" is left empty by the policy, which removes files and not the directories they were in.
    EXPECT_EQ(left(), (std::vector<std::string>{".dot", "deep", "deep/a", "deep/a/b", "fifo", "flink", "keep",
                                                "keep/.hidden", "link", "lost+found", "lost+found/x", "pool_id", "sub"}));
    EXPECT_TRUE(fs::exists(dir / "outside/t"));
}

TEST_F(ScrubWalk, ALinkedPoolDirectoryIsNotOpened) {
    fs::remove(pool_dir);
    fs::create_symlink(dir / "outside", pool_dir);
    std::ofstream(dir / "outside/old") << "keep";
    EXPECT_LT(scrub_open_pool_dir(vob.stg_path, pool_dir), 0);
    // Which of the two errors a refused link gives depends on the flags of the open, so both are
    // accepted.
    EXPECT_TRUE(errno == ELOOP || errno == ENOTDIR) << errno;
    // A storage directory reached through a link is taken.
    fs::remove(pool_dir);
    fs::create_directories(pool_dir);
    fs::create_symlink(dir.path(), dir / "alias");
    const int fd = scrub_open_pool_dir(dir / "alias", dir / "alias/c/pool");
    EXPECT_GE(fd, 0);
    close(fd);
    EXPECT_TRUE(fs::exists(dir / "outside/old"));
}

TEST_F(ScrubWalk, AnotherFileSystemMountedInThePoolIsNotWalked) {
    file("f1", 10, 5);
    fs::create_directories(pool_dir + "/mnt");
    // In a mount namespace of a child: a tmpfs on pool/mnt with an old file.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The mounts are made private before the tmpfs is added, so that it stays in the child's
        // namespace and goes away with it. Where this is not permitted, status 77 tells the parent
        // to skip.
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", (pool_dir + "/mnt").c_str(), "tmpfs", 0, "size=1m") != 0)
            _exit(77);
        std::ofstream((pool_dir + "/mnt/inside").c_str()) << "x";
        stamp(pool_dir + "/mnt/inside", 5);
        if (walk() != 0 || walked() != std::vector<std::string>{"f1"}) _exit(1);
        scrub_policy_mgr(pool);
        // _exit runs no destructors, so the child does not remove the temporary directories the
        // parent still uses. Status 1 means a wrong walk, 2 a wrong removal.
        _exit(fs::exists(pool_dir + "/mnt/inside") && !fs::exists(pool_dir + "/f1") ? 0 : 2);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no mount namespace here";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(ScrubWalk, AFileGoneBeforeThePolicyIsNoError) {
    // The files are 5, 4, 3 and 2 hours old, all beyond the age of 1. f1 disappears after the walk
    // listed it, so three are counted as deleted and no error is noted.
    for (int i = 0; i < 4; ++i) file("f" + std::to_string(i), 100, 5 - i);
    ASSERT_EQ(walk(), 0);
    fs::remove(pool_dir + "/f1");
    EXPECT_EQ(scrub_policy_mgr(pool), 0);
    EXPECT_EQ(first_nonfatal_error, 0);
    EXPECT_EQ(pool->deleted_files, 3);
    EXPECT_TRUE(left().empty());
}

TEST_F(ScrubWalk, AFileInUseStaysUncountedAndTheNextOldestGoes) {
    file("a", 3000, 5);  // oldest, held open
    file("b", 3000, 4);
    file("c", 3000, 3);
    // Three files of 3 KB make 9, above the maximum 5, so the policy works down to 3. The held "a"
    // is passed over without being counted; "b" and "c" bring 9 to 6 and then 3. Had "a" been
    // counted, "c" would have stayed.
    ASSERT_EQ(walk(5, 3, 1), 0);
    EXPECT_EQ(pool->cur_size, 9u);
    const int held = open((pool_dir + "/a").c_str(), O_RDONLY);
    ASSERT_GE(held, 0);
    EXPECT_EQ(scrub_policy_mgr(pool), 0);
    close(held);
    EXPECT_EQ(left(), std::vector<std::string>{"a"});
    EXPECT_EQ(pool->deleted_files, 2);
    EXPECT_EQ(pool->deleted_size, 6u);
    EXPECT_EQ(pool->cur_size, 3u);
    EXPECT_EQ(first_nonfatal_error, 0);
}

TEST_F(ScrubWalk, APathTooLongEndsThePoolsWalkOnly) {
    // Each component has 100 bytes, within the usual limit for one name, so it is the length of
    // the whole path that is exceeded.
    std::string rel;
    while (rel.size() <= SCRUB_PNAME_MAX) rel += (rel.empty() ? "" : "/") + std::string(100, 'd');
    fs::create_directories(pool_dir + "/" + rel);
    file(rel + "/f", 1, 5);
    EXPECT_EQ(walk(), 38);  // ENAMETOOLONG
}

}  // namespace
