// The free-space record: its reader on a table of texts, the writer's
// form, the need-scrub rule, the headrooms a save writes, and a writer
// killed while saving.
#include "etc/scrubber/scrub_fs.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "etc/scrubber/scrub_records.h"
#include "lib/ks/ntregy.h"
#include "tests/common/temp_dir.h"

namespace {

// Flattens the lines into one string so that a mismatch prints readably: mount "/" with 10 and 20
// becomes "/|10|20;".
std::string lines_text(const std::vector<scrub_fs_line_t> &lines) {
    std::string out;
    for (const scrub_fs_line_t &l : lines)
        out += l.mount + "|" + std::to_string(l.saved_free) + "|" + std::to_string(l.saved_time) + ";";
    return out;
}

// A file that cannot be opened gives an empty string, which the record's reader refuses, so a
// missing record fails the caller's parse check.
std::string read_text(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The version word may be written "1", "+1" or "01", but a free figure or time takes digits alone
// and must fit 64 or 32 bits. White space of any kind separates the fields, and a mount name may
// have 1023 bytes, not 1024.
TEST(ScrubFsRecord, ReaderTakesWholeRecordsAndRefusesTheRest) {
    const std::string m1023(1023, 'm'), m1024(1024, 'm');
    struct row {
        std::string text;
        bool whole;
        std::string lines;
    } rows[] = {
        {"", false, ""},
        {"  \n", false, ""},
        {"1\n", true, ""},
        {"1", true, ""},
        {"+1\n", true, ""},
        {"01\n", true, ""},
        {"2\n", false, ""},
        {"-1\n", false, ""},
        {"1x\n", false, ""},
        {"1\n/ 10 20\n", true, "/|10|20;"},
        {"1\r\n/a 5 6\r\n/b 7 8\r\n", true, "/a|5|6;/b|7|8;"},
        {"1 /a 5 6 /b 7 8", true, "/a|5|6;/b|7|8;"},
        {"1\n/ 10\n", false, ""},
        {"1\n/ 10 20\n/b 1\n", false, "/|10|20;"},
        {"1\n/ -5 6\n", false, ""},
        {"1\n/ 5 +6\n", false, ""},
        {"1\n/ 5x 6\n", false, ""},
        {"1\n/ 18446744073709551615 4294967295\n", true, "/|18446744073709551615|4294967295;"},
        {"1\n/ 18446744073709551616 1\n", false, ""},
        {"1\n/ 1 4294967296\n", false, ""},
        {"1\n" + m1023 + " 1 2\n", true, m1023 + "|1|2;"},
        {"1\n" + m1024 + " 1 2\n", false, ""},
        {std::string("1\n/ 1 2\n/a\0b 1 2\n", 18), false, ""},
    };
    for (const row &r : rows) {
        std::vector<scrub_fs_line_t> lines;
        EXPECT_EQ(scrub_fs_parse_info(r.text.data(), r.text.size(), &lines), r.whole) << r.text.substr(0, 60);
        // A refused text may still leave the records read before the fault: a second record cut
        // short keeps "/|10|20;". A refused row with empty lines makes no claim about what the
        // vector holds.
        if (r.whole || !r.lines.empty()) EXPECT_EQ(lines_text(lines), r.lines) << r.text.substr(0, 60);
    }
    // Well-formed six-byte records are added until the text passes the limit, so its size is the
    // one reason left to refuse it.
    std::string huge = "1\n";
    while (huge.size() <= SCRUB_FS_INFO_MAX) huge += "/ 1 2\n";
    std::vector<scrub_fs_line_t> lines;
    EXPECT_FALSE(scrub_fs_parse_info(huge.data(), huge.size(), &lines));
}

// The reader splits at white space, so "/a b" with 1 and 2 would come back as mount "/a" with "b"
// for its free space and spoil the whole record. Such mounts are dropped, as are an empty name and
// one of 1024 bytes.
TEST(ScrubFsRecord, WriterLeavesOutWhatTheFormatCannotCarry) {
    const std::vector<scrub_fs_line_t> lines = {
        {"/", 10, 20}, {"/a b", 1, 2}, {"", 3, 4}, {std::string(1024, 'x'), 5, 6}, {"/tab\there", 7, 8},
        {"/b", 18446744073709551615ull, 4294967295u}};
    const std::string text = scrub_fs_format_info(lines);
    EXPECT_EQ(text, "1\n/ 10 20\n/b 18446744073709551615 4294967295\n");
    std::vector<scrub_fs_line_t> back;
    ASSERT_TRUE(scrub_fs_parse_info(text.data(), text.size(), &back));
    EXPECT_EQ(lines_text(back), "/|10|20;/b|18446744073709551615|4294967295;");
}

// A file system is passed over when its free space is above the saved figure and the saved time is
// less than 86400 seconds old. Equal free space, a zero saved figure or time, force or an earlier
// mark each ask for a scrub.
TEST(ScrubFsRecord, NeedScrubRule) {
    const uint32_t now = uint32_t(std::time(nullptr));
    struct row {
        const char *what;
        uint64_t free_now, saved_free;
        int64_t age;  // seconds before now; -1: saved time 0
        int forced;
        bool marked;
        int want;
    } rows[] = {
        {"more free than saved, recent", 100, 50, 10, 0, false, 0},
        {"no saved figure", 100, 0, 10, 0, false, 1},
        {"free equal to the saved figure", 50, 50, 10, 0, false, 1},
        {"less free", 40, 50, 10, 0, false, 1},
        {"no saved time", 100, 50, -1, 0, false, 1},
        {"25 hours old", 100, 50, 25 * 3600, 0, false, 1},
        {"just under a day", 100, 50, 86399, 0, false, 0},
        {"a day exactly", 100, 50, 86400, 0, false, 1},
        {"forced", 100, 50, 10, 1, false, 1},
        {"marked before", 100, 50, 10, 0, true, 1},
    };
    for (const row &r : rows) {
        // An age of -1 stands for a record without a time and gives 0; otherwise the saved time is
        // counted back from now, so 25 * 3600 lies an hour past the one-day limit.
        scrub_fs_t *fs = scrub_fs_alloc("/", r.free_now, r.saved_free, r.age < 0 ? 0 : uint32_t(now - r.age));
        fs->flags = r.marked ? SCRUB_FS_SCRUBBED : 0;
        do_forced_scrub = r.forced;
        EXPECT_EQ(scrub_fs_need_scrub(fs), r.want) << r.what;
        EXPECT_EQ((fs->flags & SCRUB_FS_SCRUBBED) != 0, r.want == 1) << r.what << ": marked when it needs one";
        // The first call may have set the mark, and the mark alone answers 1. A file system that
        // needs no scrub must stay unmarked, or this second call would turn its answer round.
        EXPECT_EQ(scrub_fs_need_scrub(fs), r.want) << r.what << ": asked again";
        scrub_fs_free(fs);
    }
    // The force setting is a global shared by the tests of this program, so it is put back for
    // those that run later.
    do_forced_scrub = 0;
}

// The temporary directory may lie on any file system, so its mount point is not written down here:
// a directory two levels below must give the same answer as the top. "/proc" is a mount whose
// place is known.
TEST(ScrubFsRecord, MountPointIsWhereTheDeviceChanges) {
    orvo_test::temp_dir dir{"scrub_mount_"};
    dir.make_dirs("a/b");
    std::string m;
    ASSERT_EQ(scrub_fs_mount_point((dir / "a/b").c_str(), &m), 0);
    std::string of_tmp;
    ASSERT_EQ(scrub_fs_mount_point(dir.path().c_str(), &of_tmp), 0);
    EXPECT_EQ(m, of_tmp);
    EXPECT_EQ(m[0], '/');
    EXPECT_EQ(scrub_fs_mount_point("/proc/self", &m), 0);
    EXPECT_EQ(m, "/proc");
    EXPECT_NE(scrub_fs_mount_point((dir / "none").c_str(), &m), 0);
}

// Gives each test empty global lists and a host data directory of its own, so that saving writes a
// record under the temporary root and not the machine's.
class ScrubFsSave : public ::testing::Test {
protected:
    orvo_test::host_root root{"scrub_fs_"};
    orvo_test::temp_dir area{"scrub_fs_area_"};
    std::string path;
    void SetUp() override {
        init_lists();
        root.make_dirs("var/cache");
        ntregy_set_param(NTREGY_HOST_DATA, root.path().c_str(), nullptr);
        // Asked for after the host data parameter is set, because the record's path is taken from
        // that directory.
        path = scrub_fs_info_path();
        const std::string dir = path.substr(0, path.find_last_of('/'));
        std::string cmd = "mkdir -p '" + dir + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    void TearDown() override {
        // By now the test has freed its pools, so these lists hold stale pointers; they are
        // emptied before init_lists goes over the file systems.
        for (scrub_fs_t *fs : scrub_fs_list) fs->sfs_pool_list.clear();
        init_lists();
    }
    // A marked file system (its mount: a directory of the test) with pools
    // of these {maximum, current size}.
    scrub_fs_t *marked(const std::string &name, std::vector<std::pair<int, uint64_t>> pools,
                       std::vector<scrub_pool_t *> *keep) {
        area.make_dirs(name);
        scrub_fs_t *fs = scrub_fs_find_or_make(area / name, 0, 0);
        EXPECT_NE(fs, nullptr);
        // The mark makes a save work out a new figure from the pools; an unmarked entry is written
        // with the figure it was made with.
        fs->flags = SCRUB_FS_SCRUBBED;
        for (auto [max, cur] : pools) {
            scrub_pool_t *p = scrub_pool_alloc("p");
            p->info.int1 = max;
            p->cur_size = cur;
            p->fs = fs;
            fs->sfs_pool_list.push_back(p);
            // The caller keeps the pools and must free them; the file system's list merely refers
            // to them.
            keep->push_back(p);
        }
        return fs;
    }
};

// A pool's headroom is its maximum less its current size, and the saved figure is the free space
// less the smallest one. For "room" the headrooms are about F/2 and F, so F/2 is taken off; for
// "over" the headroom is -3F/4, so the saved figure is higher than the free space.
TEST_F(ScrubFsSave, EachScrubbedFileSystemSavesItsFreeSpaceLessTheLeastHeadroom) {
    // Headrooms far apart (parts of the free space F), so that the file
    // system's own changes meanwhile (within a tolerance) never hide which
    // one was taken.
    uint64_t free_kb = 0;
    ASSERT_EQ(scrub_fs_free_kb(area.path().c_str(), &free_kb), 0);
    // Pool maxima are int, so F is capped at 2^30. The rows write F / 4 * 3, dividing first,
    // because F * 3 could overflow.
    const int F = int(std::min<uint64_t>(free_kb, 1u << 30));
    ASSERT_GT(F, 1 << 16) << "too little free space for the test";
    // The closest two expected headrooms are F / 8 and 0, so a tolerance of F / 16 at most cannot
    // take one for the other.
    const int64_t kTol = std::min<int64_t>(F / 16, 1 << 20);
    std::vector<scrub_pool_t *> pools;
    struct row {
        const char *name;
        std::vector<std::pair<int, uint64_t>> pools;
        int64_t least;
    } rows[] = {
        {"room", {{F / 4 * 3, uint64_t(F / 4)}, {F, 0}}, F / 4 * 3 - F / 4},
        {"at_max", {{F, 0}, {F / 2, uint64_t(F / 2)}, {F, 1}}, 0},
        {"over", {{F / 4, uint64_t(F)}}, int64_t(F / 4) - F},
        {"nomax", {{0, uint64_t(F / 3)}}, -(F / 3)},
        {"freed", {{F, 0}}, F / 8},  // a pool freed with F / 8 of room
    };
    for (const row &r : rows) marked(r.name, r.pools, &pools);
    scrub_fs_t *freed = scrub_fs_list.back();
    // The pool still listed has headroom F; the F / 8 left by the freed pool is smaller and has to
    // win, although that pool is no longer in the list.
    freed->least_headroom = F / 8;
    freed->pools_gone = 1;
    scrub_fs_t *old = scrub_fs_find_or_make(area.path(), 12345, 678);  // not scrubbed: as saved
    ASSERT_NE(old, nullptr);
    const uint32_t before = uint32_t(std::time(nullptr));
    scrub_fs_save_info();
    const std::string text = read_text(path);
    std::vector<scrub_fs_line_t> lines;
    ASSERT_TRUE(scrub_fs_parse_info(text.data(), text.size(), &lines)) << text;
    ASSERT_EQ(lines.size(), 6u) << text;
    for (size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(rows[i].name);
        EXPECT_EQ(lines[i].mount, area / rows[i].name);
        ASSERT_EQ(scrub_fs_free_kb(lines[i].mount.c_str(), &free_kb), 0);
        // The free space is measured again for the comparison, hence the tolerance. The saved
        // figure is unsigned, so a headroom larger than the free space gives 0 and not a wrapped
        // number.
        const int64_t want = std::max<int64_t>(int64_t(free_kb) - rows[i].least, 0);
        EXPECT_LT(std::llabs(int64_t(lines[i].saved_free) - want), kTol) << text;
        EXPECT_GE(lines[i].saved_time, before);
    }
    EXPECT_EQ(lines[5].mount, area.path());
    EXPECT_EQ(lines[5].saved_free, 12345u);
    EXPECT_EQ(lines[5].saved_time, 678u);
    for (scrub_pool_t *p : pools) {
        // The link is cleared before the free, so that freeing a pool has no file system entry to
        // work on.
        p->fs = nullptr;
        scrub_pool_free(p);
    }
}

TEST_F(ScrubFsSave, NoFileSystemRemovesTheRecordInsteadOfWritingAnEmptyOne) {
    // A valid record is put in place first, so that its absence after the save can only come from
    // a removal.
    std::ofstream(path) << "1\n/ 5 6\n";
    scrub_fs_save_info();
    EXPECT_NE(access(path.c_str(), F_OK), 0);
    scrub_fs_save_info();  // none to remove: nothing happens
    EXPECT_NE(access(path.c_str(), F_OK), 0);
}

TEST_F(ScrubFsSave, AWriterKilledWhileSavingLeavesAWholeRecord) {
    // Each save holds one file system more than the one before.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child saves without end until it is killed, and sends one byte after each finished
        // save. Its entries carry no mark, so the figures given here are the ones written.
        for (int i = 0;; ++i) {
            scrub_fs_t *fs = scrub_fs_alloc(("/fs" + std::to_string(i)).c_str(), 0, 1000 + uint64_t(i), 2000 + i);
            scrub_fs_list.push_back(fs);
            scrub_fs_save_info();
            (void)!write(ready[1], "s", 1);
        }
    }
    char c;
    // Twenty bytes read mean twenty saves finished, so at least 20 lines must be found below. The
    // kill may then land at any point of a later save.
    for (int i = 0; i < 20; ++i) ASSERT_EQ(read(ready[0], &c, 1), 1);
    kill(child, SIGKILL);
    int status = 0;
    // Once the child is reaped nothing writes the record any more, and the file read next is in
    // its final state.
    waitpid(child, &status, 0);
    close(ready[0]);
    close(ready[1]);
    const std::string text = read_text(path);
    std::vector<scrub_fs_line_t> lines;
    ASSERT_TRUE(scrub_fs_parse_info(text.data(), text.size(), &lines)) << text;
    ASSERT_GE(lines.size(), 20u);
    // Line i must carry the figures of file system i, so a record mixed from two saves, or cut in
    // the middle, does not pass.
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].mount, "/fs" + std::to_string(i));
        EXPECT_EQ(lines[i].saved_free, 1000 + i);
    }
    EXPECT_EQ(text.back(), '\n');
}

}  // namespace
