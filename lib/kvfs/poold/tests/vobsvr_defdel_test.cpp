// poold's deferred deletion in the process: a storage directory of files,
// an injected clock, the periodic run called by the test.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "lib/ks/date.h"
#include "lib/ks/imsg.h"
#include "lib/vob/tests/support/query_text.h"
#include "lib/kvfs/poold/vobsvr_defdel.h"
#include "lib/kvfs/poold/vobsvr_files.h"
#include "tests/common/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Runs vobsvr_defdel_t against a temporary storage directory and checks which containers stay,
// which go, and what db/delete_list.db holds. Time stands still unless a test moves g_now, so
// deadlines are met to the second, and the periodic run happens only where a test calls it. The
// fixture writes poold.conf and points the file layer at the directory before an instance is
// started; starting a second instance on the same directory plays a server restart. Two tests fork
// a child that saves without end and kill it, to show that a reader finds a whole list at any
// moment. The last ones follow the trace output and the escaping of pathnames in the list.
int64_t g_now = 1000000;
// Handed to each vobsvr_defdel_t in place of a real clock. A forked child gets its own copy of
// g_now, so its entries carry the time at which it was forked.
int64_t test_clock() { return g_now; }

// A file that cannot be opened reads as "", the same as an empty one, so a test that expects ""
// accepts a missing list as well.
std::string text_of(const std::string &path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Each test gets its own directory with one source pool (s/sdft), one other pool (c/cdft) and db
// for the list, with deferral on at 10 minutes.
class VobsvrDefdel : public testing::Test {
protected:
    void SetUp() override {
        // g_now outlives a test, so the start time is set again here; the tests' worked times such
        // as 1000600 rest on it.
        g_now = 1000000;
        dir.make_dirs("s/sdft");
        dir.make_dirs("c/cdft");
        dir.make_dirs("db");
        // O_PATH gives a descriptor that only names the directory: it serves as the base of
        // relative lookups but cannot be read itself.
        root = open(dir.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        vobsvr_files_config_t c;
        c.root = root;
        c.stg_path = dir.path().c_str();
        vobsvr_files_configure(c);
        // Written before an instance exists, because vobsvr_defdel_init reads the file: 10 minutes
        // become a deferral of 600 seconds.
        conf("DeferredSourceContainerDeletion=yes\nDeferredSourceContainerDeletionTimeout=10\n");
    }
    void TearDown() override {
        // The file layer lets go of the descriptor and the path before the descriptor is closed,
        // so the next test does not start with a stale root.
        vobsvr_files_configure({});
        close(root);
    }
    void conf(const std::string &text) {
        std::ofstream(dir / "poold.conf") << text;
        // A new modification time for each version of the file.
        static int64_t stamp = 1;
        // The stamps are 1, 2, 3 and so on, in seconds after the epoch. Two versions written
        // within one tick of the file system's clock would otherwise carry the same time and look
        // unchanged. The stream above is a temporary and is closed by then, so no later write
        // disturbs the stamp.
        timespec times[2] = {{stamp, 0}, {stamp, 0}};
        ++stamp;
        utimensat(AT_FDCWD, (dir / "poold.conf").c_str(), times, 0);
    }
    void make(const std::string &rel, const std::string &text = "x") {
        std::ofstream(dir / rel) << text;
    }
    bool there(const std::string &rel) const { return fs::exists(dir / rel); }
    std::string list() const { return text_of(dir / "db/delete_list.db"); }
    // n kept containers s/f<i>, replaced by s/g<i>.
    void kept(vobsvr_defdel_t *d, int n) {
        for (int i = 0; i < n; ++i) {
            make("s/sdft/f" + std::to_string(i));
            // In a helper a failed ASSERT leaves only the helper, not the test that called it.
            ASSERT_EQ(d->vobsvr_defdel_replace("s/sdft/f" + std::to_string(i), ("s/sdft/g" + std::to_string(i)).c_str()), 0);
        }
    }
    // A child that runs step(i) and saves, i = 0, 1, ..., killed after
    // `saves` finished saves.
    template <class Step>
    void kill_saving_child(vobsvr_defdel_t *d, int saves, Step step) {
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        // The child works on a copy of d, so entries it adds are unknown to the parent's instance;
        // the files it makes and the list it writes are shared through the disk.
        pid_t child = fork();
        if (child == 0) {
            // The loop has no end, so the child never returns into the test runner; only the kill
            // stops it.
            for (int i = 0;; ++i) {
                step(i);
                // The byte goes out after the save has returned, so each byte the parent reads
                // stands for one finished save.
                d->vobsvr_defdel_save();
                (void)!write(ready[1], "s", 1);
            }
        }
        char c;
        // Blocks until that many saves are done. The child runs on meanwhile, so the kill may land
        // in the middle of a later save, which is the case wanted here.
        for (int i = 0; i < saves; ++i) ASSERT_EQ(read(ready[0], &c, 1), 1);
        kill(child, SIGKILL);
        int status = 0;
        // Once the child is reaped it can write no more, so the caller may read the list without
        // racing it.
        waitpid(child, &status, 0);
        close(ready[0]);
        close(ready[1]);
    }
    // vobsvr_defdel_init reads poold.conf and then the saved list, so calling this again on the
    // same directory acts as a restart with whatever the last save left.
    std::unique_ptr<vobsvr_defdel_t> started() {
        auto d = std::make_unique<vobsvr_defdel_t>(root, test_clock);
        EXPECT_EQ(d->vobsvr_defdel_init(), 0);
        return d;
    }
    orvo_test::temp_dir dir{"defdel_"};
    int root = -1;
};

// A container replaced by itself is refused (invalid argument) and stays,
// with deferred deletion on or off, past the deferral's deadline and the
// periodic run; one kept for another is still kept for it.
TEST_F(VobsvrDefdel, AContainerReplacedByItselfIsRefusedAndStays) {
    for (bool on : {true, false}) {
        SCOPED_TRACE(on);
        conf(on ? "DeferredSourceContainerDeletion=yes\nDeferredSourceContainerDeletionTimeout=10\n"
                : "DeferredSourceContainerDeletion=no\n");
        auto d = started();
        ASSERT_EQ(d->active(), on);
        for (const char *n : {"s/sdft/a", "s/sdft/b", "s/sdft/c", "c/cdft/x"}) make(n);
        if (on) ASSERT_EQ(d->vobsvr_defdel_replace("s/sdft/a", "s/sdft/b"), 0);
        // The refusal holds for a container already kept (s/sdft/a), for the one it is kept for
        // (s/sdft/b) and for two with no entry at all; the count below shows that the one entry is
        // untouched.
        for (const char *n : {"s/sdft/a", "s/sdft/b", "s/sdft/c", "c/cdft/x"}) EXPECT_EQ(d->vobsvr_defdel_replace(n, n), 1072) << n;
        EXPECT_EQ(d->count(), on ? 1u : 0u);
        // The deferral is 600 seconds, so 601 is the first second past the deadline.
        g_now += 601;
        d->defdel_periodic();
        for (const char *n : {"s/sdft/b", "s/sdft/c", "c/cdft/x"}) EXPECT_TRUE(there(n)) << n;
        EXPECT_EQ(there("s/sdft/a"), !on) << "kept for s/b until its deadline, then gone";
        if (!on) EXPECT_EQ(d->count(), 0u);
    }
}

// With a replaced by b and b by c, the one version worth keeping is a: b was itself new within the
// deferral, so it goes at once and the entry of a is pointed at c.
TEST_F(VobsvrDefdel, AReplacedSourceContainerStaysAndAChainKeepsOnlyTheFirst) {
    auto d = started();
    ASSERT_TRUE(d->active());
    EXPECT_EQ(d->deferral(), 600);
    for (const char *n : {"s/sdft/a", "s/sdft/b", "s/sdft/c"}) make(n);
    EXPECT_EQ(d->vobsvr_defdel_replace("s/sdft/a", "s/sdft/b"), 0);
    EXPECT_TRUE(there("s/sdft/a"));
    EXPECT_TRUE(d->vobsvr_defdel_is_preserving("s/sdft/a"));
    EXPECT_FALSE(d->vobsvr_defdel_is_preserving("s/sdft/b"));
    // s/b replaced within the deferral: s/b goes, s/a is kept for s/c with
    // a new deadline.
    g_now += 100;
    EXPECT_EQ(d->vobsvr_defdel_replace("s/sdft/b", "s/sdft/c"), 0);
    EXPECT_FALSE(there("s/sdft/b"));
    EXPECT_TRUE(there("s/sdft/a"));
    EXPECT_EQ(d->count(), 1u);
    EXPECT_EQ(d->vobsvr_defdel_save(), 0);
    char want[128];
    // A line holds two times in hex, then the kept and the replacing container. The first time
    // stays that of the first deferral, 1000000 (f4240); the deadline counts from the second
    // replacement, 1000100 + 600 = 1000700 (f44fc).
    std::snprintf(want, sizeof want, "%llx %llx s/sdft/a s/sdft/c\n", 1000000ull, 1000000ull + 100 + 600);
    EXPECT_EQ(list(), want);
    // Removing s/c takes s/a with it.
    EXPECT_EQ(d->vobsvr_defdel_replace("s/sdft/c", nullptr), 0);
    EXPECT_FALSE(there("s/sdft/a"));
    EXPECT_FALSE(there("s/sdft/c"));
    EXPECT_EQ(d->count(), 0u);
}

TEST_F(VobsvrDefdel, NonSourceContainersAndDeletionOffGoAtOnceAndDeadlinesExpire) {
    auto d = started();
    make("c/cdft/x");
    // Only containers under s are deferred. One under c goes at once although deferral is on, and
    // the named replacement need not exist.
    EXPECT_EQ(d->vobsvr_defdel_replace("c/cdft/x", "c/cdft/y"), 0);
    EXPECT_FALSE(there("c/cdft/x"));
    make("s/sdft/a");
    make("s/sdft/b");
    EXPECT_EQ(d->vobsvr_defdel_replace("s/sdft/a", "s/sdft/b"), 0);
    // The deadline is 1000600 and must be passed, not just reached: at 1000600 the file stays, at
    // 1000601 it goes.
    g_now += 600;
    d->defdel_periodic();
    EXPECT_TRUE(there("s/sdft/a")) << "the deadline is not yet past";
    g_now += 1;
    d->defdel_periodic();
    EXPECT_FALSE(there("s/sdft/a"));
    EXPECT_EQ(list(), "");
    conf("DeferredSourceContainerDeletion=no\n");
    // A further init on the same instance reads the changed poold.conf, so switching deferral off
    // needs no restart.
    EXPECT_EQ(d->vobsvr_defdel_init(), 0);
    EXPECT_FALSE(d->active());
    make("s/sdft/m");
    EXPECT_EQ(d->vobsvr_defdel_replace("s/sdft/m", "s/sdft/b"), 0);
    EXPECT_FALSE(there("s/sdft/m"));
    // A container that is not there gives 1052 rather than success, so a caller can tell the two
    // apart.
    EXPECT_EQ(d->vobsvr_defdel_replace("s/sdft/gone", "s/sdft/b"), 1052);
}

TEST_F(VobsvrDefdel, TheListSurvivesARestartAndBadOrStaleLinesAreSkipped) {
    {
        auto d = started();
        for (const char *n : {"s/sdft/with blank", "s/sdft/new", "s/sdft/k", "s/sdft/r"}) make(n);
        EXPECT_EQ(d->vobsvr_defdel_replace("s/sdft/with blank", "s/sdft/new"), 0);
        EXPECT_EQ(d->vobsvr_defdel_replace("s/sdft/k", "s/sdft/r"), 0);
        EXPECT_EQ(d->vobsvr_defdel_save(), 0);
        // The fields of a line are parted by blanks, so a blank inside a name is written as %20;
        // left as it is, it would split the name in two.
        EXPECT_NE(list().find("s/sdft/with%20blank s/sdft/new\n"), std::string::npos) << list();
    }
    {
        auto d = started();
        EXPECT_EQ(d->count(), 2u);
        EXPECT_TRUE(d->vobsvr_defdel_is_preserving("s/sdft/with blank"));
        EXPECT_TRUE(d->vobsvr_defdel_is_preserving("s/sdft/k"));
    }
    // A bad line (one naming a path outside a pool, the database
    // directory for one) is skipped and the rest read; a line whose kept
    // container is gone is dropped; one whose replacing container is gone
    // is kept.
    fs::remove(dir / "s/sdft/k");
    fs::remove(dir / "s/sdft/new");
    std::string text = list();
    // Three lines must be refused: one without the fields, one that climbs out of the directory
    // and one that names db. An accepted line would have its first path deleted once the deadline,
    // here 2, is past.
    text = std::string("zz\n1 2 ../etc/passwd s/sdft/x\n1 2 db s/sdft/x\n") + text;
    std::ofstream(dir / "db/delete_list.db") << text;
    vob_test::printed_messages m;
    auto d = started();
    EXPECT_EQ(m.count("Skipping unreadable line"), 3) << m.text;
    EXPECT_EQ(d->count(), 1u);
    EXPECT_TRUE(d->vobsvr_defdel_is_preserving("s/sdft/with blank"));
    EXPECT_FALSE(d->vobsvr_defdel_is_preserving("s/sdft/k"));
    // Its deadline passes: deleted.
    g_now += 601;
    d->defdel_periodic();
    EXPECT_FALSE(there("s/sdft/with blank"));
}

TEST_F(VobsvrDefdel, RemovingPooldConfWhileOnWarnsOnceDeletesTheKeptAndEmptiesTheList) {
    auto d = started();
    make("s/sdft/a");
    make("s/sdft/b");
    EXPECT_EQ(d->vobsvr_defdel_replace("s/sdft/a", "s/sdft/b"), 0);
    EXPECT_EQ(d->vobsvr_defdel_save(), 0);
    EXPECT_NE(list(), "");
    fs::remove(dir / "poold.conf");
    vob_test::printed_messages m;
    // The periodic run itself notices that the file is gone, without a new init. The second run
    // must add no message, hence the counts of 1.
    d->defdel_periodic();
    d->defdel_periodic();
    EXPECT_EQ(m.count("Unable to find poold.conf, using internal defaults."), 1) << m.text;
    EXPECT_EQ(m.count("Deferred deletion deactivated."), 1) << m.text;
    EXPECT_FALSE(d->active());
    // The clock has not moved, so it is the switching off that deletes the kept container, not its
    // deadline.
    EXPECT_FALSE(there("s/sdft/a"));
    EXPECT_TRUE(there("s/sdft/b"));
    EXPECT_EQ(list(), "");
}

TEST_F(VobsvrDefdel, AWriterKilledWhileSavingLeavesTheWholeOldOrNewList) {
    auto d = started();
    constexpr int kEntries = 300;
    kept(d.get(), kEntries);
    ASSERT_EQ(d->vobsvr_defdel_save(), 0);
    const std::string whole = list();
    // Saves without end.
    kill_saving_child(d.get(), 5, [](int) {});
    EXPECT_EQ(list(), whole) << "never cut";
    // The next instance reads every entry.
    d.reset();
    auto again = started();
    EXPECT_EQ(again->count(), size_t(kEntries));
}

TEST_F(VobsvrDefdel, AWriterKilledWhileSavingAGrowingListLeavesOneWholeVersion) {
    auto d = started();
    constexpr int kBase = 200;
    kept(d.get(), kBase);
    ASSERT_EQ(d->vobsvr_defdel_save(), 0);
    const std::string base = list();
    // Each save holds one entry more than the one before.
    kill_saving_child(d.get(), 20, [&](int i) {
        // The file must exist before it is replaced, and it stays on disk after the kill, so a new
        // instance can restore its entry.
        make("s/sdft/h" + std::to_string(i));
        d->vobsvr_defdel_replace("s/sdft/h" + std::to_string(i), ("s/sdft/j" + std::to_string(i)).c_str());
    });
    // The list is the base and the first k added entries, whole lines,
    // for one k of a finished save.
    const std::string text = list();
    // New entries go behind older ones, so the text can be split at the length of the base and
    // only the rest needs parsing.
    ASSERT_EQ(text.compare(0, base.size(), base), 0) << "the older entries first";
    std::istringstream rest(text.substr(base.size()));
    int k = 0;
    char want[128];
    for (std::string line; std::getline(rest, line); ++k) {
        // Line k must name h<k> and j<k>: a lost, doubled or reordered entry would put the numbers
        // out of step with k. The child's clock stood at 1000000, so each deadline is 1000600.
        std::snprintf(want, sizeof want, "%llx %llx s/sdft/h%d s/sdft/j%d", 1000000ull, 1000600ull, k, k);
        ASSERT_EQ(line, want) << "line " << k;
    }
    EXPECT_EQ(text.back(), '\n') << "never cut";
    // Twenty bytes were read, each after a finished save, so at least h0 to h19 are listed; the
    // child may have got further before the kill.
    EXPECT_GE(k, 20);
    d.reset();
    auto again = started();
    EXPECT_EQ(again->count(), size_t(kBase + k));
}

// Until the first init the instance has read nothing, so a save then would replace the stored list
// with an empty one. It reports success and writes nothing.
TEST_F(VobsvrDefdel, BeforeTheFirstInitSavingLeavesTheListAlone) {
    std::ofstream(dir / "db/delete_list.db") << "kept\n";
    vobsvr_defdel_t d(root, test_clock);
    EXPECT_EQ(d.vobsvr_defdel_save(), 0);
    EXPECT_EQ(list(), "kept\n");
}

// Traces of facility "vobsvr_defdel" at level 3 for its life.
struct defdel_tracing {
    defdel_tracing() {
        imsg_set_trace_verbosity(3);
        imsg_set_trace_subsys("vobsvr_defdel");
    }
    // Runs also when an ASSERT leaves the test early, so the trace settings do not reach the tests
    // that follow.
    ~defdel_tracing() {
        imsg_set_trace_verbosity(0);
        imsg_set_trace_subsys("");
    }
};

TEST_F(VobsvrDefdel, TracingFollowsEachOperationInOrder) {
    // Switched on before the first instance starts, because the trace of its init is the first
    // text expected.
    defdel_tracing on;
    vob_test::printed_messages m;
    for (const char *n : {"s/sdft/a", "s/sdft/b", "s/sdft/c"}) make(n);
    // Formed with the library's own formatter, so the comparison holds in any time zone.
    const std::string first = date_fmt_short_time(1000000 + 600);
    const std::string bumped = date_fmt_short_time(1000100 + 600);
    {
        auto d = started();
        EXPECT_EQ(d->vobsvr_defdel_replace("s/sdft/a", "s/sdft/b"), 0);
        g_now += 100;
        EXPECT_EQ(d->vobsvr_defdel_replace("s/sdft/b", "s/sdft/c"), 0);
        EXPECT_TRUE(d->vobsvr_defdel_is_preserving("s/sdft/a"));
        d->defdel_periodic();
    }
    // Appended, so the saved entry of s/sdft/a stays in front. The deadline ffffffff is far ahead:
    // this line is dropped because its container does not exist, not because its time is up.
    std::ofstream(dir / "db/delete_list.db", std::ios::app) << "1 ffffffff s/sdft/gone s/sdft/c\n";
    // The bumped deadline is 1000700 and the clock now says 1000701, so the restart itself must
    // delete s/sdft/a while it reads the list.
    g_now = 1000100 + 601;
    auto d = started();
    EXPECT_FALSE(there("s/sdft/a"));
    EXPECT_EQ(d->vobsvr_defdel_replace("s/sdft/c", nullptr), 0);
    conf("DeferredSourceContainerDeletion=no\n");
    EXPECT_EQ(d->vobsvr_defdel_init(), 0);
    const std::string want[] = {
        "vobsvr_defdel_init called",
        "defdel_load called",
        "vobsvr_defdel_replace called",
        "\"s/sdft/b\" replaced \"s/sdft/a\"",
        "defdel_add_entry called",
        "\"s/sdft/a\" will be deleted at " + first,
        "\"s/sdft/c\" replaced \"s/sdft/b\"",
        "defdel_bump_entry called",
        "bumped \"s/sdft/a\" resched to " + bumped,
        "vobsvr_defdel_remove_now called",
        "Removing file \"s/sdft/b\"",
        "New relationship \"s/sdft/c\" replaces \"s/sdft/a\"",
        "vobsvr_defdel_is_preserving called",
        "defdel_periodic called",
        "defdel_process_lists called",
        "vobsvr_defdel_save called",
        "Wrote 1 entries to disk",
        "1 files in deletion queue holding 1k disk space",
        "Restoring \"s/sdft/a\" replaces \"s/sdft/c\"",
        "Time expired, processing now",
        "Removing file \"s/sdft/a\"",
        "Restoring \"s/sdft/gone\" replaces \"s/sdft/c\"",
        "\"s/sdft/c\" replaces \"s/sdft/gone\" no longer valid",
        "Read 2 entries from disk",
        "\"(NULL)\" replaced \"s/sdft/c\"",
        "Removing file \"s/sdft/c\"",
        "vobsvr_defdel_delete_preserved called",
    };
    size_t at = 0;
    for (const std::string &w : want) {
        // Searching on from the last match checks the order and lets other output stand in
        // between.
        const size_t found = m.text.find(w, at);
        ASSERT_NE(found, std::string::npos) << "after " << at << ": " << w << "\n" << m.text;
        at = found;
    }
}

TEST_F(VobsvrDefdel, TracingIsSilentBelowLevel3) {
    imsg_set_trace_verbosity(2);
    imsg_set_trace_subsys("vobsvr_defdel");
    vob_test::printed_messages m;
    make("s/sdft/a");
    make("s/sdft/b");
    auto d = started();
    EXPECT_EQ(d->vobsvr_defdel_replace("s/sdft/a", "s/sdft/b"), 0);
    d->defdel_periodic();
    imsg_set_trace_verbosity(0);
    imsg_set_trace_subsys("");
    EXPECT_EQ(m.count(" called"), 0) << m.text;
    EXPECT_EQ(m.count("Wrote 1 entries"), 0) << m.text;
    // The message on the replacement also comes at level 2, which shows that tracing is on and
    // that the zero counts above are due to the level.
    EXPECT_EQ(m.count("\"s/sdft/b\" replaced \"s/sdft/a\""), 1) << m.text;
}

TEST(VobsvrDefdelEscape, PathnamesRoundTrip) {
    // The percent sign has to be escaped too: "100%" written as it is would end in a cut escape,
    // which the reader refuses.
    for (const std::string p : {"s/sdft/a", "s/sdft/with blank", "s/sdft/100%", "s/sdft/tab\there", "s/sdft/nl\nx"}) {
        const std::string e = vobsvr_defdel_escape(p);
        EXPECT_EQ(e.find_first_of(" \t\n"), std::string::npos) << e;
        std::string back;
        EXPECT_TRUE(vobsvr_defdel_unescape(e, &back)) << e;
        EXPECT_EQ(back, p);
    }
    std::string out;
    // A cut escape, one with a single digit, one that is not hex, one that decodes to a NUL and an
    // empty name: none of them yields a pathname.
    for (const char *bad : {"s/sdft/%", "s/sdft/%2", "s/sdft/%zz", "s/sdft/%00", ""})
        EXPECT_FALSE(vobsvr_defdel_unescape(bad, &out)) << bad;
}

}  // namespace
