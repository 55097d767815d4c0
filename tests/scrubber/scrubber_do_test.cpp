// Derived-object pools scrubbed by scrubber as a process: which derived
// objects go (against the canonical dumps before and after), the counts
// it prints, the table loaded once for two pools, the deletion batches.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/common/script_proc.h"
#include "tests/scrubber/support/scrub_host.h"

namespace fs = std::filesystem;
using namespace scrub_test;

namespace {

// In seconds, the unit of the file times built below; the pools here take an age in hours, so 5 *
// kHour is well past an age of 1.
constexpr long kHour = 3600;

// Blank lines stay as empty strings and a last line without a newline is kept, so two dumps split
// this way compare line by line without loss.
std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// A plain substring match: an empty list names nothing, while an empty oid would match any line.
bool names_any(const std::string &line, const std::vector<std::string> &oids) {
    return std::any_of(oids.begin(), oids.end(), [&](const std::string &o) { return line.find(o) != std::string::npos; });
}

// One scrub over two pools is checked three ways: by the database dump, by the files left and by
// the traced calls. Both pools have maximum 0, reclaim 0 and age 1 hour, so size protects nothing
// and a file of 5 hours is due while one of 600 seconds is not.
TEST(ScrubberDo, ExactlyTheOraclesDerivedObjectsGoWithTheirContainers) {
    const time_t now = time(nullptr);
    const std::string old = std::to_string(now - 5 * kHour), young = std::to_string(now - 600);
    // where (vobgen's -do), whether the scrub deletes it, and why.
    struct row {
        // The text before REFS in a -do argument, either PATH:SIZE:TIME, PATH:missing or none;
        // vobgen prints it back, which lets the rows be matched with the oids.
        std::string where;
        int refs;
        bool goes;
        const char *why;
    } rows[] = {
        {"d/ddft/aa/old0.o:3000:" + old, 0, true, "old, no references"},
        {"d/ddft/bb/ref1.o:3000:" + old, 1, false, "a reference"},
        {"none", 0, true, "no container, no references: a strand"},
        {"none", 2, false, "no container, but references"},
        {"d/ddft/cc/gone.o:missing", 0, true, "its container is gone"},
        {"d/ddft/young.o:3000:" + young, 0, false, "younger than the pool's age"},
        {"d/dd2/x/two.o:1000:" + old, 0, true, "the second pool's"},
    };
    // The stray container is as old as the doomed ones but belongs to no derived object; the tree
    // expected below still holds it.
    std::vector<std::string> args = {"-pool", "d/ddft:0:0:1", "-pool", "d/dd2:0:0:1", "-lostref", "2",
                                     "-container", "d/ddft/stray.o:2000:" + old};
    for (const row &r : rows) {
        args.push_back("-do");
        args.push_back(r.where + ":" + std::to_string(r.refs));
    }
    const made_vob v = make_vob("dos", args);
    ASSERT_EQ(v.lost.size(), 2u);
    std::vector<std::string> doomed, kept;
    // Rows and oids are paired by index from here on, so the counts must agree before the loop;
    // the check inside it then confirms the order.
    ASSERT_EQ(v.dos.size(), std::size(rows)) << v.out;
    for (size_t i = 0; i < std::size(rows); ++i) {
        EXPECT_EQ(v.dos[i].first, rows[i].where);
        (rows[i].goes ? doomed : kept).push_back(dump_oid(v.dos[i].second));
    }
    // Lost references have no row of their own, yet their lines must leave the dump too.
    for (const std::string &o : v.lost) doomed.push_back(dump_oid(o));
    // The dump goes beside the VOB directories, and canonical_dump wipes its target first, so this
    // name must not be one given to make_vob.
    const std::string before = canonical_dump(v, fs::path(v.dir).parent_path() / "dump_before");
    // Without this check an oid missing from the first dump would pass as deleted.
    for (const std::string &o : doomed) EXPECT_NE(before.find(o), std::string::npos) << o;

    // No -f is needed: the free-space record is removed after each test, so none stops this run.
    // Verbosity 3 is used because the listing calls are looked for below.
    const run_result r = scrubber({"-d", "-k", "do", v.dir}, {"TRACE_SUBSYS=vob", "TRACE_VERBOSITY=3"});
    EXPECT_EQ(r.status, 0) << r.out.substr(0, 4000);
    const std::string after = canonical_dump(v, fs::path(v.dir).parent_path() / "dump_after");
    // The dumps differ in exactly the lines of the doomed objects, all of them gone.
    std::vector<std::string> b = lines_of(before), a = lines_of(after), expect;
    // The expected dump is the old one minus the lines naming a doomed oid. Comparing whole lists
    // in order also catches a changed or added line, not just a missing one.
    for (const std::string &l : b)
        if (!names_any(l, doomed)) expect.push_back(l);
    EXPECT_EQ(a, expect);
    for (const std::string &o : kept) EXPECT_NE(after.find(o), std::string::npos) << o;
    // aa/ stays although old0.o has left it, and there is no cc/ because gone.o was made without a
    // container.
    EXPECT_EQ(tree(v.pool("d/ddft")),
              (std::vector<std::string>{"aa/", "bb/", "bb/ref1.o", "pool_id", "stray.o", "young.o"}));
    EXPECT_EQ(tree(v.pool("d/dd2")), (std::vector<std::string>{"pool_id", "x/"}));
    // Counts: the first pool's, then the second's, restarted, from one load.
    const std::string out = r.out;
    // The 7 equals the five rows with zero references plus the two lost references; the objects
    // with 1 and 2 references are not in that sum. The 2 scrubs equal old0.o and gone.o, the
    // latter also being the one without a container.
    EXPECT_NE(out.find("Statistics for scrub of DO Pool ddft:\n"
                       " DO's              7  Scrubs            2  Strands          1\n"
                       " Lost refs         2  No DO's           2\n"
                       " No fscntrs        1\n"),
              std::string::npos) << out;
    // two.o is the one scrub here. The zeros show that the strand and the lost references were not
    // counted a second time.
    EXPECT_NE(out.find("Statistics for scrub of DO Pool dd2:\n"
                       " DO's              0  Scrubs            1  Strands          0\n"
                       " Lost refs         0  No DO's           0\n"),
              std::string::npos) << out;
    // The table is loaded once: every listing call comes before the second pool's scrub.
    const size_t dd2 = out.find(" Pool dd2\n");
    // The newline right after the name keeps this from matching the statistics heading, where a
    // colon follows. The assertion must come first, as substr would throw on npos.
    ASSERT_NE(dd2, std::string::npos);
    EXPECT_GE(count_of(out.substr(0, dd2), "vob_ob_next_do_oid_refs called"), 1);
    EXPECT_EQ(count_of(out.substr(dd2), "vob_ob_next_do_oid_refs called"), 0) << out.substr(dd2);
    // Both lost references share one call, separate from the calls that delete derived objects.
    EXPECT_EQ(count_of(out, "vob_do_oid_delete_refs 2\n"), 1);
    EXPECT_EQ(count_of(out, "vob_do_delete_dos 3\n"), 1) << "the strand, the missing container, old0";
    EXPECT_EQ(count_of(out, "vob_do_delete_dos 1\n"), 1) << "two.o";
    // Deleted derived objects are no longer listed: a second run deletes nothing.
    const run_result again = scrubber({"-d", "-f", "-k", "do", v.dir}, {"TRACE_SUBSYS=vob", "TRACE_VERBOSITY=2"});
    EXPECT_EQ(again.status, 0) << again.out;
    EXPECT_EQ(count_of(again.out, "vob_do_delete_dos"), 0) << again.out;
    EXPECT_EQ(count_of(again.out, "vob_do_oid_delete_refs"), 0) << again.out;
    EXPECT_EQ(tree(v.pool("d/ddft")), (std::vector<std::string>{"bb/", "bb/ref1.o", "pool_id", "stray.o", "young.o"}))
        << "the emptied directory goes at the next walk";
}

// The rows pin the limits on the batch size. -w 2 still deletes four at a time (10 = 4 + 4 + 2)
// and -r 1 does the same (9 = 4 + 4 + 1), -w 7 is taken as given (7 + 3), -r 1000 is cut to 128
// (128 + 2), and -r abc, not a number, gives 64 (64 + 64 + 2).
TEST(ScrubberDo, DeletionsGoInBatchesOfTheWriteSize) {
    const time_t now = time(nullptr);
    const std::string old = std::to_string(now - 5 * kHour);
    struct row {
        std::vector<std::string> options;
        // Each row sets one of the two and leaves the other 0; the kind of call to count is chosen
        // from that.
        int dos, lostrefs;
        std::vector<std::string> traces;  // each "call count" once, in order
    } rows[] = {
        {{"-w", "2"}, 10, 0, {"vob_do_delete_dos 4\n", "vob_do_delete_dos 4\n", "vob_do_delete_dos 2\n"}},
        {{"-w", "7"}, 10, 0, {"vob_do_delete_dos 7\n", "vob_do_delete_dos 3\n"}},
        {{"-r", "1000"}, 0, 130, {"vob_do_oid_delete_refs 128\n", "vob_do_oid_delete_refs 2\n"}},
        {{"-r", "abc"}, 0, 130,
         {"vob_do_oid_delete_refs 64\n", "vob_do_oid_delete_refs 64\n", "vob_do_oid_delete_refs 2\n"}},
        {{"-r", "1"}, 0, 9, {"vob_do_oid_delete_refs 4\n", "vob_do_oid_delete_refs 4\n", "vob_do_oid_delete_refs 1\n"}},
    };
    // Gives each row its own VOB name, so that directories and tags do not clash within the test.
    int n = 0;
    for (const row &w : rows) {
        std::string shown;
        for (const std::string &o : w.options) shown += o + " ";
        SCOPED_TRACE(shown);
        std::vector<std::string> args = {"-pool", "d/ddft:0:0:1", "-lostref", std::to_string(w.lostrefs)};
        for (int i = 0; i < w.dos; ++i) {
            args.push_back("-do");
            args.push_back("d/ddft/o" + std::to_string(i) + ".o:100:" + old + ":0");
        }
        const made_vob v = make_vob("batches" + std::to_string(n++), args);
        // The record is cleared after a whole test, not between rows, so without -f an earlier
        // row's record could end this run with nothing deleted.
        std::vector<std::string> cmd = {"-d", "-f", "-k", "do"};
        cmd.insert(cmd.end(), w.options.begin(), w.options.end());
        cmd.push_back(v.dir);
        const run_result r = scrubber(cmd, {"TRACE_SUBSYS=vob", "TRACE_VERBOSITY=2"});
        EXPECT_EQ(r.status, 0) << r.out;
        // Searching on from the end of the last match enforces the order and makes two equal lines
        // need two calls: for -w 2 the second "4" must be a later one.
        size_t at = 0;
        for (const std::string &t : w.traces) {
            at = r.out.find(t, at);
            ASSERT_NE(at, std::string::npos) << t << r.out;
            at += t.size();
        }
        // The name without a number matches a call of any size, so the total below rules out extra
        // batches that the ordered search would pass over.
        const std::string kind = w.dos ? "vob_do_delete_dos " : "vob_do_oid_delete_refs ";
        EXPECT_EQ(count_of(r.out, kind), int(w.traces.size())) << r.out;
        // For the rows of lost references the pool had no containers to begin with; for the others
        // this shows that all ten files went.
        EXPECT_EQ(tree(v.pool("d/ddft")), std::vector<std::string>{"pool_id"});
    }
}

TEST(ScrubberDo, StrandsAndLostReferencesGoWhateverThePoolsSize) {
    const time_t now = time(nullptr);
    const std::string old = std::to_string(now - 5 * kHour);
    // A pool far under its maximum: no container is scrubbed, but the
    // table's load still deletes what has no container and no references.
    const made_vob v = make_vob("understrands", {"-pool", "d/ddft:1000000:0:1", "-lostref", "1", "-do", "none:0",
                                                 "-do", "d/ddft/kept.o:3000:" + old + ":0"});
    ASSERT_EQ(v.dos.size(), 2u);
    // The indexes follow the order of the -do arguments: the strand first, then kept.o.
    const std::string strand = dump_oid(v.dos[0].second), kept = dump_oid(v.dos[1].second),
                      lost = dump_oid(v.lost.at(0));
    const std::string before = canonical_dump(v, fs::path(v.dir).parent_path() / "under_before");
    const run_result r = scrubber({"-d", "-k", "do", v.dir}, {"TRACE_SUBSYS=vob", "TRACE_VERBOSITY=2"});
    EXPECT_EQ(r.status, 0) << r.out;
    const std::string after = canonical_dump(v, fs::path(v.dir).parent_path() / "under_after");
    // Seen before and absent after, so the strand was deleted and not merely never made.
    EXPECT_NE(before.find(strand), std::string::npos);
    EXPECT_EQ(after.find(strand), std::string::npos) << r.out;
    EXPECT_EQ(after.find(lost), std::string::npos) << r.out;
    EXPECT_NE(after.find(kept), std::string::npos);
    EXPECT_EQ(tree(v.pool("d/ddft")), (std::vector<std::string>{"kept.o", "pool_id"}));
    // Sizes count in whole KB, rounded up: 3000 bytes make 3, far below the maximum of 1000000, so
    // no container is deleted.
    EXPECT_NE(r.out.find(" Start size 3  Deleted   0  Limit size  1000000\n"), std::string::npos) << r.out;
    // The strand is counted apart from the scrubs, which stay at 0; the 3 equals the two derived
    // objects plus the one lost reference.
    EXPECT_NE(r.out.find(" DO's              3  Scrubs            0  Strands          1\n"), std::string::npos) << r.out;
    EXPECT_EQ(count_of(r.out, "vob_do_delete_dos 1\n"), 1) << r.out;
}

// The test removes a file in the middle of a run, so it starts scrubber itself and follows its
// output instead of using the helper that returns when the run is over.
TEST(ScrubberDo, AFileGoneBetweenTheWalkAndThePolicyIsNoError) {
    const time_t now = time(nullptr);
    const std::string old = std::to_string(now - 5 * kHour);
    // Many lost references, read four at a time, keep the table's load (after
    // the walk, before the policy) long enough to remove a walked file meanwhile.
    const made_vob v = make_vob("gone", {"-pool", "d/ddft:0:0:1", "-lostref", "1500", "-do",
                                         "d/ddft/goes.o:3000:" + old + ":0", "-do", "d/ddft/stays.o:3000:" + old + ":0"});
    orvo_test::script_proc p;
    // exec puts scrubber in the shell's place, so the status waited for is its own. Joining the
    // streams brings the traces to read_line, and -r 4 spreads 1500 lost references over at least
    // 375 reads.
    const std::vector<std::string> argv = {
        "/bin/sh", "-c", "exec '" + scrubber_program() + "' -d -k do -r 4 '" + v.dir + "' 2>&1"};
    ASSERT_TRUE(p.start(argv, {"TRACE_SUBSYS=vob", "TRACE_VERBOSITY=3"}));
    // Lines as they come (an empty answer is a blank line or nothing yet),
    // until one holds text or the time is up.
    std::string out;
    // Everything read is kept in out for the later checks, and each call has its own 90 seconds.
    // The text must lie within one line, as lines are tested singly.
    auto until = [&](const std::string &text) {
        const time_t end = time(nullptr) + 90;
        while (time(nullptr) < end) {
            const std::string line = p.read_line(200);
            out += line + "\n";
            if (line.find(text) != std::string::npos) return true;
        }
        return false;
    };
    // The first listing call shows that the load has begun and hence that the walk has already
    // seen goes.o; unlinking earlier could hide the file from the walk.
    ASSERT_TRUE(until("vob_ob_next_do_oid_refs called")) << out;
    ASSERT_EQ(unlink(v.pool("d/ddft/goes.o").c_str()), 0);
    // Reading on to the exit message collects the rest of the output that the checks below search.
    EXPECT_TRUE(until(" exiting with status "));
    EXPECT_EQ(p.wait(60000), 0) << "no non-fatal error\n" << out.substr(out.size() > 4000 ? out.size() - 4000 : 0);
    EXPECT_NE(out.find("stat failed on " + v.pool("d/ddft") + "/goes.o: No such file or directory"), std::string::npos)
        << "the file went after the walk";
    // Both files were counted by the walk, but only stays.o was deleted by scrubber; the test
    // itself removed the other.
    EXPECT_NE(out.find(" Start files       2  Deleted          1  Subdir dels       0"), std::string::npos);
    EXPECT_EQ(tree(v.pool("d/ddft")), std::vector<std::string>{"pool_id"});
}

}  // namespace
