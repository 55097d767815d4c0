// Cleartext pools scrubbed by scrubber as a process, against the oracle of
// the size-and-age policy: over the maximum, at it, without one, all files
// young (the alert command), -e; the walk's removals; a file held open by
// another process; links out of a pool; 300 pools.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/common/temp_dir.h"
#include "tests/scrubber/support/scrub_host.h"

namespace fs = std::filesystem;
using namespace scrub_test;

namespace {

// The tests build a VOB from a table of pools and files, run scrubber on its storage directory,
// and compare the exit status, the printed report and the tree left on disk with what should
// remain. vob_args turns the table into make_vob's arguments, and expected_left turns the same
// table into the expected listing through oracle. Both need the same now, because file ages are
// counted back from it. Where links, hidden names or an open file decide the outcome, the listing
// is written out by hand instead. The VOB also has a default pool, cdft, which shows in the pool
// counts.
constexpr long kHour = 3600;

// A cleartext pool of the test: its limits and files.
struct pool_case {
    std::string name;  // the pool "c/NAME"
    // The sizes are in kilobytes and the age in hours, while the files carry bytes and seconds. A
    // max of 0 means no maximum, so age alone decides. Otherwise nothing goes until the total is
    // above max; then the oldest files go until it is at reclaim or less, or no file is old
    // enough.
    int max, reclaim, age;
    std::vector<pool_file> files;
};

// The VOB's arguments for the pools.
std::vector<std::string> vob_args(const std::vector<pool_case> &pools, time_t now, const std::string &alert = "") {
    std::vector<std::string> args;
    for (const pool_case &p : pools) {
        args.push_back("-pool");
        // The fields are max, reclaim and age in that order, with the alert command last and left
        // out when empty. One alert serves every pool of the list.
        args.push_back(std::string("c/") + p.name + ":" + std::to_string(p.max) + ":" + std::to_string(p.reclaim) +
                       ":" + std::to_string(p.age) + (alert.empty() ? "" : ":" + alert));
        for (const pool_file &f : p.files) {
            args.push_back("-container");
            // A file's name may hold a directory, as "sub/g" does in the walk test.
            args.push_back(container_arg(std::string("c/") + p.name, f, now));
        }
    }
    return args;
}

// The files of the pool before, less the oracle's.
std::vector<std::string> expected_left(const pool_case &p, time_t now, bool everything) {
    const std::vector<std::string> gone = oracle(p.files, p.max, p.reclaim, p.age, everything, now);
    // pool_id is expected to outlive every scrub, -e included, so it is put in here although no
    // table lists it.
    std::vector<std::string> left = {"pool_id"};
    for (const pool_file &f : p.files)
        if (std::find(gone.begin(), gone.end(), f.name) == gone.end()) left.push_back(f.name);
    // The result is compared with tree() element by element, so the table's order, oldest first,
    // must not show through.
    std::sort(left.begin(), left.end());
    return left;
}

// Four old files of 3 KB (5, 4, 3 and 2 hours) and a young one.
std::vector<pool_file> five_files() {
    // 3000 bytes show as 3 KB in the reports, so the five come to 15 and each deletion takes 3
    // off. The young file is 10 minutes old, below the one-hour limit, and survives in every pool
    // that uses this list.
    return {{"f5", 3000, 5 * kHour}, {"f4", 3000, 4 * kHour}, {"f3", 3000, 3 * kHour},
            {"f2", 3000, 2 * kHour}, {"young", 3000, 600}};
}

// A directory of the test's own under the host root.
std::string made_dir(const std::string &name) {
    // The host comes up before its root is worked out, which is two levels above the record file.
    host_up();
    const std::string d = fs::path(record_path()).parent_path().parent_path() / ("t_" + name);
    fs::create_directories(d);
    return d;
}

// One run covers a pool for each policy, which also shows that limits do not leak from pool to
// pool. In "over" the total falls from 15 through 12, 9 and 6 to 3, the first value not above 5,
// so four files go. In "reclaim" it stops at 9, after f5 and f4.
TEST(ScrubberCltxt, PoliciesDeleteExactlyTheOraclesFilesOldestFirst) {
    const time_t now = time(nullptr);
    const std::vector<pool_case> pools = {
        {"over", 10, 5, 1, five_files()},      // 15 KB over 10: down to 5 or less
        {"atmax", 15, 5, 1, five_files()},     // exactly at the maximum: nothing
        {"nomax", 0, 0, 1, five_files()},      // no maximum: everything older than an hour
        {"reclaim", 12, 9, 1, five_files()},   // stops once at the reclaim size
        {"agelimit", 10, 0, 3, five_files()},  // only the files older than 3 hours may go
    };
    const made_vob v = make_vob("policies", vob_args(pools, now));
    const run_result r = scrubber({"-d", "-k", "cltxt", v.dir});
    // "agelimit" stays over its reclaim size: a warning and exit 2.
    EXPECT_EQ(r.status, 2) << r.out;
    // f5, f4 and f3 go, the last being exactly 3 hours old by the table. f2 and young remain with
    // 6 KB, which is above the reclaim size of 0.
    EXPECT_EQ(count_of(r.out, "unable to scrub Pool agelimit below reclaim size: current 6 kbytes, reclaim 0 kbytes"), 1)
        << r.out;
    for (const pool_case &p : pools) {
        SCOPED_TRACE(p.name);
        EXPECT_EQ(tree(v.pool(std::string("c/") + p.name)), expected_left(p, now, false)) << r.out;
    }
    // This is the report of "over": four deletions of 3 KB each.
    EXPECT_NE(r.out.find(" Start size 15  Deleted   12  Limit size       10\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" Start files       5  Deleted          4  Subdir dels       0\n"), std::string::npos);
    // The line is printed once for each pool, not once for the VOB.
    EXPECT_EQ(count_of(r.out, "Start scrub VOB "), 6) << "the default pool cdft too";
    // Even "agelimit" ends at 6 KB, under its maximum of 10, so the warning about the maximum must
    // not appear.
    EXPECT_EQ(count_of(r.out, "below maximum size"), 0);
}

TEST(ScrubberCltxt, AllFilesYoungOverTheMaximumRunTheAlertCommandAndExit2) {
    const time_t now = time(nullptr);
    const std::string marker = made_dir("young") + "/alerted";
    // read meets end of file at once, so x is empty and $? is 1, which prints as "[] 1". The
    // ${NAME-unset} form gives unset only when the variable is absent, not when it is merely
    // empty.
    const std::string alert = "touch '" + marker + "'; read x; echo \"alert read [$x] $?\"; "
                              "echo \"root=${ORVO_HOST_ROOT-unset}\"; echo \"alert uid $(id -u)\"";
    // Two files of 3 KB exceed the maximum of 5, but both are under an hour old, so none may be
    // deleted to get below it.
    const std::vector<pool_case> pools = {{"young", 5, 1, 1, {{"y1", 3000, 600}, {"y2", 3000, 60}}}};
    const made_vob v = make_vob("young", vob_args(pools, now, alert));
    const run_result r = scrubber({"-d", "-k", "cltxt", v.dir});
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_EQ(tree(v.pool("c/young")), expected_left(pools[0], now, false));
    // A fixed count beside the oracle's answer: y1, y2 and pool_id. It would catch an oracle that
    // wrongly let a young file go.
    EXPECT_EQ(tree(v.pool("c/young")).size(), 3u);
    EXPECT_NE(r.out.find("scrubber: Warning: unable to scrub Pool young below maximum size: current 6 kbytes, max 5 kbytes\n"),
              std::string::npos) << r.out;
    EXPECT_TRUE(fs::exists(marker)) << r.out;
    // End of file for its input, nothing of scrubber's environment, as the
    // storage directory's owner (the run's user, who made it).
    EXPECT_NE(r.out.find("alert read [] 1\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("root=unset\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("alert uid " + std::to_string(geteuid()) + "\n"), std::string::npos) << r.out;
}

TEST(ScrubberCltxt, TheAlertCommandWritesIntoTheLogAsTheOwnerAndIsKilledAtTheLimit) {
    ORVO_NEEDS_ROOT("runs the alert command as the storage directory's owner (another user)");
    const time_t now = time(nullptr);
    // A directory the owner can reach (the host root is root's alone).
    orvo_test::temp_dir open_dir{"scrub_alert_"};
    const std::string dir = open_dir.path();
    // The alert command will run as uid 65534 and has to create files here, so the directory is
    // opened to every user.
    chmod(dir.c_str(), 0777);
    // The file early proves that the command started; late could appear only if the shell got past
    // its sleep.
    const std::string alert = "echo \"logged uid $(id -u)\"; touch '" + dir + "/early'; sleep 30; touch '" + dir + "/late'";
    const std::vector<pool_case> pools = {{"full", 1, 0, 1, {{"n1", 5000, 60}}}};
    const made_vob v = make_vob("alerts", vob_args(pools, now, alert));
    // The storage directory's owner decides the uid of the alert command, so this sets the number
    // expected in the log. The test stops if it fails, since the uid check would then mean
    // nothing.
    ASSERT_EQ(chown(v.dir.c_str(), 65534, 65534), 0);
    // Without -d the report goes into the log instead of the output. The limit of 2 seconds makes
    // sure that the 30-second sleep overruns it.
    const run_result r = scrubber({"-k", "cltxt", v.dir}, {"SCRUBBER_ALERT_SECONDS=2"});
    EXPECT_EQ(r.status, 2) << r.out;
    // The bound lies between the limit of 2 seconds and the sleep of 30, with room for a slow
    // machine.
    EXPECT_LT(r.seconds, 20) << "killed at its limit";
    EXPECT_EQ(r.out, "") << "everything goes into the log";
    const std::string log = read_file(log_path());
    EXPECT_NE(log.find("logged uid 65534\n"), std::string::npos) << log;
    EXPECT_NE(log.find("below maximum size: current 5 kbytes, max 1 kbytes"), std::string::npos) << log;
    EXPECT_LT(log.find("below maximum size"), log.find("logged uid")) << "the warning, then the command's output\n" << log;
    EXPECT_TRUE(fs::exists(dir + "/early"));
    // If only the sleep had been killed, the shell would go straight on to touch late, so a short
    // wait is enough to see it.
    sleep(3);
    EXPECT_FALSE(fs::exists(dir + "/late")) << "the sleeper was killed with its group";
}

TEST(ScrubberCltxt, ScrubEverythingTakesEveryFileOlderThanTwoMinutes) {
    const time_t now = time(nullptr);
    // An ordinary run would delete nothing here: "under" is far below its maximum, and both pools
    // ask for an age of 1000 hours. Whatever goes is therefore the work of -e.
    const std::vector<pool_case> pools = {
        {"under", 1000, 1000, 1000, {{"a", 100, 600}, {"b", 100, 3 * kHour}, {"c", 100, 30}}},
        {"none", 0, 0, 1000, {{"d", 100, 3600}, {"e", 100, 10}}},
    };
    const made_vob v = make_vob("everything", vob_args(pools, now));
    const run_result r = scrubber({"-d", "-e", "-k", "cltxt", v.dir});
    EXPECT_EQ(r.status, 0) << r.out;
    for (const pool_case &p : pools) {
        SCOPED_TRACE(p.name);
        EXPECT_EQ(tree(v.pool(std::string("c/") + p.name)), expected_left(p, now, true)) << r.out;
    }
    // The same answer without the oracle: a at 600 s and b at 3 hours are past the 120 s, c at 30
    // s is not.
    EXPECT_EQ(tree(v.pool("c/under")), (std::vector<std::string>{"c", "pool_id"}));
}

TEST(ScrubberCltxt, TheWalkRemovesEmptyDirectoriesAndLeavesHiddenAndReservedNames) {
    const time_t now = time(nullptr);
    const std::vector<pool_case> pools = {{"walk", 0, 0, 1, {{"f", 10, 5 * kHour}, {"sub/g", 10, 5 * kHour}}}};
    const made_vob v = make_vob("walk", vob_args(pools, now));
    const std::string p = v.pool("c/walk");
    fs::create_directories(p + "/empty");
    fs::create_directories(p + "/keep");
    fs::create_directories(p + "/lost+found");
    for (const char *f : {"/keep/.hidden", "/lost+found/x"}) {
        write_file(p + f, "old");
        // Both files are made five hours old, so they survive by their name or place and not by
        // age. The times are set after the write, which would otherwise renew them.
        const struct timespec ts[2] = {{now - 5 * kHour, 0}, {now - 5 * kHour, 0}};
        utimensat(AT_FDCWD, (p + f).c_str(), ts, 0);
    }
    const std::string pool_id = read_file(p + "/pool_id");
    const run_result r = scrubber({"-d", "-k", "cltxt", v.dir});
    EXPECT_EQ(r.status, 0) << r.out;
    // empty/ is gone, but sub/ stays although its only file was deleted in this run. keep/ is not
    // empty because of its hidden file.
    EXPECT_EQ(tree(p), (std::vector<std::string>{"keep/", "keep/.hidden", "lost+found/", "lost+found/x", "pool_id", "sub/"}))
        << r.out;
    EXPECT_EQ(read_file(p + "/pool_id"), pool_id);
    // Only f and sub/g count as files; .hidden, x and pool_id do not. The one directory deleted is
    // empty/.
    EXPECT_NE(r.out.find(" Start files       2  Deleted          2  Subdir dels       1\n"), std::string::npos) << r.out;
}

TEST(ScrubberCltxt, AFileHeldOpenStaysUncountedAndTheNextOldestGoesInstead) {
    const time_t now = time(nullptr);
    const std::vector<pool_case> pools = {
        {"inuse", 5, 3, 1, {{"a", 3000, 5 * kHour}, {"b", 3000, 4 * kHour}, {"c", 3000, 3 * kHour}}}};
    const made_vob v = make_vob("inuse", vob_args(pools, now));
    // Without the holder the oracle takes a and b; held, a stays and c goes.
    EXPECT_EQ(oracle(pools[0].files, 5, 3, 1, false, now), (std::vector<std::string>{"a", "b"}));
    // The descriptor has to stay open until scrubber has ended, so it is closed only after the
    // run.
    const int held = open(v.pool("c/inuse/a").c_str(), O_RDONLY);
    ASSERT_GE(held, 0);
    const run_result r = scrubber({"-d", "-k", "cltxt", v.dir});
    close(held);
    EXPECT_EQ(r.status, 0) << r.out;
    // The total starts at 9 KB and a cannot go; b brings it to 6 and c to 3, which meets the
    // reclaim size.
    EXPECT_EQ(tree(v.pool("c/inuse")), (std::vector<std::string>{"a", "pool_id"})) << r.out;
    // The held file is still part of the start figures; only the deleted ones leave it out. Its
    // survival is no error either, as the exit status of 0 shows.
    EXPECT_NE(r.out.find(" Start size 9  Deleted   6  Limit size        5\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" Start files       3  Deleted          2  Subdir dels       0\n"), std::string::npos) << r.out;
}

TEST(ScrubberCltxt, LinksOutOfAPoolAreNeverFollowed) {
    const time_t now = time(nullptr);
    const std::string outside = made_dir("outside");
    // These files are older than the pool's one-hour limit, so a scrub that followed a link would
    // delete them.
    for (const char *f : {"/o", "/p"}) {
        write_file(outside + f, "outside");
        const struct timespec ts[2] = {{now - 5 * kHour, 0}, {now - 5 * kHour, 0}};
        utimensat(AT_FDCWD, (outside + f).c_str(), ts, 0);
    }
    const std::vector<std::string> both = {"o", "p"};
    // Links inside a pool: neither followed nor removed.
    const std::vector<pool_case> pools = {{"links", 0, 0, 1, {{"own", 10, 5 * kHour}}}};
    const made_vob v = make_vob("links", vob_args(pools, now));
    // One link leads to a directory, which a walk could enter, and one to a file, which could be
    // taken for a container.
    fs::create_symlink(outside, v.pool("c/links/dirlink"));
    fs::create_symlink(outside + "/p", v.pool("c/links/filelink"));
    run_result r = scrubber({"-d", "-k", "cltxt", v.dir});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(tree(v.pool("c/links")), (std::vector<std::string>{"dirlink", "filelink", "pool_id"})) << r.out;
    EXPECT_EQ(tree(outside), both);
    // A pool directory that is itself a link: the pool is not scrubbed, nor the VOB.
    const made_vob w = make_vob("linkedpool", vob_args(pools, now));
    // The pool's real directory has to go first, because a link cannot be created over an existing
    // name.
    fs::remove_all(w.pool("c/cdft"));
    fs::create_symlink(outside, w.pool("c/cdft"));
    r = scrubber({"-d", "-f", "-k", "cltxt", w.dir});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("Unable to access Pool storage directory " + w.pool("c/cdft") + ": "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("skipping VOB "), std::string::npos) << r.out;
    EXPECT_EQ(tree(outside), both);
    EXPECT_EQ(read_file(outside + "/o"), "outside");
}

TEST(ScrubberCltxt, ThreeHundredPoolsAreListedAndScrubbed) {
    const time_t now = time(nullptr);
    std::vector<pool_case> pools;
    std::vector<std::string> names;
    for (int i = 0; i < 300; ++i) names.push_back("p" + std::to_string(i));
    // No maximum and an age of one hour: the single old file of each pool must go, so a pool that
    // was passed over shows by its leftover.
    for (const std::string &n : names) pools.push_back({n, 0, 0, 1, {{"old", 10, 5 * kHour}}});
    const made_vob v = make_vob("many", vob_args(pools, now));
    const run_result r = scrubber({"-d", "-k", "cltxt", v.dir});
    // The report of 300 pools is long, so a failure shows only its first 2000 characters.
    EXPECT_EQ(r.status, 0) << r.out.substr(0, 2000);
    EXPECT_EQ(count_of(r.out, "Start scrub VOB "), 301) << "cdft and the 300";
    for (const std::string &n : names) EXPECT_EQ(tree(v.pool("c/" + n)), std::vector<std::string>{"pool_id"}) << n;
}

}  // namespace
