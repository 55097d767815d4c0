// The free-space record across runs of scrubber: none, recent, old, only
// its version line, bad, ignored under -f and -e, removed by a failing run
// under -a.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/scrubber/support/scrub_host.h"

namespace fs = std::filesystem;
using namespace scrub_test;

namespace {

constexpr long kHour = 3600;

// The mount point of the file system holding path, as df tells it.
std::string mount_of(const std::string &path) {
    std::string out;
    // df prints a heading above the value, which tail drops; the loop after this strips the
    // newline and any padding, since the result is compared with the record's text.
    EXPECT_EQ(shell("df --output=target '" + path + "' | tail -1", &out), 0) << out;
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

// Each test starts with a fresh VOB, whose cleartext pool has maximum 0 and age 1 hour, and with
// no free-space record. Whether an old file survives then tells whether the run scrubbed.
struct ScrubberFsinfo : ::testing::Test {
    made_vob v;
    std::string mount;
    void SetUp() override {
        // A VOB of each test's own: the one before may still be served.
        static int serial = 0;
        // The counter is static because the framework builds a new fixture object for each test.
        v = make_vob("fsinfo" + std::to_string(serial++), {"-pool", "c/cdft:0:0:1"});
        mount = mount_of(v.dir);
        fs::remove(record_path());
    }
    // An old file in the cleartext pool, so that a scrub shows.
    void old_file(const std::string &name) {
        // The times are set after the write, which would otherwise leave the file with the current
        // time. Both access and modification time go back 5 hours, past the pool's age of 1.
        const std::string p = v.pool("c/cdft/" + name);
        write_file(p, "x");
        const struct timespec ts[2] = {{time(nullptr) - 5 * kHour, 0}, {time(nullptr) - 5 * kHour, 0}};
        utimensat(AT_FDCWD, p.c_str(), ts, 0);
    }
    // Also true for a file that was never made, so old_file has to come first.
    bool scrubbed(const std::string &name) const { return !fs::exists(v.pool("c/cdft/" + name)); }
};

TEST_F(ScrubberFsinfo, NoRecordForcesAFullScrubAndIsWrittenAtTheEnd) {
    old_file("f");
    const run_result r = scrubber({"-d", "-k", "cltxt", v.dir});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("Forcing full scrub. Info file " + record_path() + " does not exist.\n"), std::string::npos)
        << r.out;
    EXPECT_TRUE(scrubbed("f"));
    const std::string rec = read_file(record_path());
    // rfind with position 0 tests for a prefix: the version line, then a line that starts with the
    // mount point. The figure and time after it vary from run to run and are left unchecked.
    ASSERT_EQ(rec.rfind("1\n" + mount + " ", 0), 0u) << rec;
    EXPECT_EQ(rec.back(), '\n');
}

// Each row writes a record, runs once and checks both the message and the fate of an old file. A
// record line holds mount point, free-space figure and time. The figure 1 is easily exceeded,
// while 18446744073709551615, the largest unsigned 64-bit value, cannot be, so that row scrubs
// although its time is recent.
TEST_F(ScrubberFsinfo, RecentRecordsEndTheRunOldOrBadOnesDoNot) {
    const std::string now = std::to_string(time(nullptr)), day_ago = std::to_string(time(nullptr) - 25 * kHour);
    struct row {
        const char *what;
        std::string record;
        std::vector<std::string> options;
        bool scrub;
        std::string says;
    } rows[] = {
        {"recent, free space above the figure", "1\n" + mount + " 1 " + now + "\n", {}, false,
         "No scrub required (scrub optimization succeeded)\n"},
        {"25 hours old", "1\n" + mount + " 1 " + day_ago + "\n", {}, true, "Start scrub VOB "},
        {"free space not above the figure", "1\n" + mount + " 18446744073709551615 " + now + "\n", {}, true,
         "Start scrub VOB "},
        {"only the version line", "1\n", {}, false, "No scrub required (scrub optimization succeeded)\n"},
        {"-f ignores it", "1\n" + mount + " 1 " + now + "\n", {"-f"}, true, "Start scrub VOB "},
        {"-e ignores it", "1\n" + mount + " 1 " + now + "\n", {"-e"}, true, "Start scrub VOB "},
        {"-o uses it", "1\n" + mount + " 1 " + now + "\n", {"-o"}, false, "No scrub required"},
        {"a bad version", "7\n" + mount + " 1 " + now + "\n", {}, true, "Forcing full scrub due to bad info file\n"},
        {"a line cut short", "1\n" + mount + " 1\n", {}, true, "Forcing full scrub due to bad info file\n"},
    };
    int n = 0;
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        // A new name per row ties the result to this run and not to a file an earlier row left or
        // lost.
        const std::string name = "f" + std::to_string(n++);
        old_file(name);
        write_file(record_path(), r.record);
        std::vector<std::string> args = {"-d", "-k", "cltxt"};
        args.insert(args.end(), r.options.begin(), r.options.end());
        args.push_back(v.dir);
        const run_result got = scrubber(args);
        EXPECT_EQ(got.status, 0) << got.out;
        EXPECT_EQ(scrubbed(name), r.scrub) << got.out;
        EXPECT_NE(got.out.find(r.says), std::string::npos) << got.out;
        // A scrubbing run has deleted its file and may have written a record; a skipped one leaves
        // the file behind. Clearing whichever remains gives the next row a clean start.
        if (r.scrub) fs::remove(record_path());
        else fs::remove(v.pool("c/cdft/" + name));
    }
}

TEST_F(ScrubberFsinfo, AVersionOnlyRecordStopsOneRunNotEveryLaterOne) {
    write_file(record_path(), "1\n");
    old_file("f");
    run_result r = scrubber({"-d", "-k", "cltxt", v.dir});
    EXPECT_NE(r.out.find("No scrub required (scrub optimization succeeded)\n"), std::string::npos) << r.out;
    EXPECT_FALSE(scrubbed("f"));
    // The skipped run also drops the record, and that is what lets the next run, with the same
    // arguments, find none and scrub.
    EXPECT_FALSE(fs::exists(record_path())) << "a record of no file system is not written again";
    r = scrubber({"-d", "-k", "cltxt", v.dir});
    EXPECT_NE(r.out.find("does not exist"), std::string::npos) << r.out;
    EXPECT_TRUE(scrubbed("f"));
}

TEST_F(ScrubberFsinfo, AFailingRunRemovesTheRecordUnderAllOnly) {
    // A VOB whose pool directory cannot be opened fails its scrub.
    const made_vob bad = make_vob("fsinfo_bad", {"-pool", "c/cdft:0:0:1"});
    // The directory must go first, as a symlink cannot be created over an existing path.
    fs::remove_all(bad.pool("c/cdft"));
    fs::create_symlink("/", bad.pool("c/cdft"));
    // The time is recent, but the largest possible figure keeps the record from ending the run, so
    // scrubber does reach the VOB that fails.
    const std::string record = "1\n" + mount + " 18446744073709551615 " + std::to_string(time(nullptr)) + "\n";
    write_file(record_path(), record);
    run_result r = scrubber({"-d", "-k", "cltxt", bad.dir});
    EXPECT_EQ(r.status, 1) << r.out;
    // The whole text is compared: a record saved anew would carry the real free space in place of
    // this figure.
    EXPECT_EQ(read_file(record_path()), record) << "kept, not saved again";
    // The kept record still has the unreachable figure, so it does not stop this run either. No
    // directory is named; -a brings in the failing VOB.
    r = scrubber({"-d", "-a", "-k", "cltxt"});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_FALSE(fs::exists(record_path())) << r.out;
}

}  // namespace
