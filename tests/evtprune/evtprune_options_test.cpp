// evtprune's command line: wrong ones (usage, exit 1), the transaction
// size and its environment limit, VOBs of another host, -stats_only,
// -lvobs, the version banner, and two VOBs whose first report is out
// before the second's step.
#include <gtest/gtest.h>

#include <poll.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "include/tbs_uuid.h"
#include "lib/db/api/db1_util.h"
#include "lib/db/api/db6_perm.h"
#include "lib/vob/tests/support/vob_env.h"
#include "lib/vob/api/vob_calls.h"
#include "lib/vob/api/vob_ob.h"
#include "lib/vob/clients/vobsvr_clnt.h"
#include "tests/common/script_proc.h"
#include "tests/common/vob_storage.h"
#include "tests/evtprune/support/evtp_env.h"
#include "tests/hubd/support/rgy_env.h"

namespace {

using namespace evtp_test;

constexpr vob_op_t kMkdo = 34;
// Searched for within stdout, so it need not be the whole output.
const char kUsage[] =
    "Usage: evtprune [-long] [-stats_only] [-nlog]\n"
    "                      {-lvobs | vob-storage-dir-pname ...}\n";

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

TEST(EvtpruneOptions, WrongCommandLinesPrintTheUsageAndExit1) {
    setup();
    const vob v = make_vob("cmd");
    write_params(v, "");
    // The rows expect the usage on stdout and the error on stderr. In the row with "-l" the
    // abbreviation stands for -long, not -lvobs, which is why it counts as a second -long. In the
    // last row -trsize takes the directory as its value, so no directory is left and the missing
    // argument is what gets reported.
    struct row {
        const char *what;
        std::vector<std::string> args;
        const char *error;
    } rows[] = {
        {"no event and no oplog step", {"-noevent", "-nooplog", v.dir},
         "evtprune: Error: No event and no oplog scrubbing specified, there is nothing to do, exiting.\n"},
        {"directories with -lvobs", {"-lvobs", v.dir}, "evtprune: Error: Conflicting arguments given.\n"},
        {"neither", {"-long"}, "evtprune: Error: Required command argument is missing.\n"},
        {"an unknown option", {"-lengthy", v.dir}, "Unrecognized option \"-lengthy\""},
        {"an option twice", {"-long", "-l", v.dir}, "Illegal duplicate use of flag \"-l[ong]\""},
        {"a size that is no number, then no directory", {"-trsize", v.dir},
         "evtprune: Error: Required command argument is missing.\n"},
    };
    for (const row &r : rows) {
        const result out = run_process(r.args);
        EXPECT_EQ(out.status, 1) << r.what;
        EXPECT_TRUE(has(out.out, kUsage)) << r.what << "\n" << out.out;
        EXPECT_TRUE(has(out.err, r.error)) << r.what << "\n" << out.err;
        // Both streams are searched, because a rejected command line has to stop the run before it
        // announces itself anywhere.
        EXPECT_FALSE(has(out.out + out.err, "evtprune started")) << r.what;
    }
}

TEST(EvtpruneOptions, TheVersionBanner) {
    setup();
    const result ver = run_process({"-VERSION"});
    EXPECT_EQ(ver.status, 0);
    // rfind with position 0 can match at the start only, so this is a starts-with test: the
    // program name, padded with blanks, opens the banner.
    EXPECT_EQ(ver.out.rfind("evtprune                          ", 0), 0u) << ver.out;
    EXPECT_EQ(count_of(ver.out, "\n"), 1u);
    const result all = run_process({"-verall"});
    EXPECT_EQ(count_of(all.out, "\n"), 3u) << all.out;
}

TEST(EvtpruneOptions, TheTransactionSizeAndItsLimit) {
    setup();
    const vob v = make_vob("trsize");
    const element_t el = element(v, 1);
    write_params(v, "");
    struct row {
        const char *what;
        std::vector<std::string> args;
        // nullptr means the variable is unset for the row, so the built-in limit of 100 applies.
        // The limit only matters when -trsize asks for more than it allows: 500 becomes 7 when the
        // variable is 7.
        const char *env;  // EVTP_MAX_DELETE_TRANSACTION_SIZE
        // The size the run should end up using. It is not read from the output but derived from
        // the number of delete calls.
        int size;
        // nullptr means that the run must print nothing at all on stderr.
        const char *warning;
    } rows[] = {
        {"the default", {}, nullptr, 20, nullptr},
        {"1: one call per event", {"-trsize", "1"}, nullptr, 1, nullptr},
        {"500: the largest, 100", {"-trsize", "500"}, nullptr, 100,
         "Delete event transaction size is too big, reducing it to 100 deletions per transaction."},
        {"the environment's 0 counts as 100", {"-trsize", "500"}, "0", 100, "reducing it to 100 deletions"},
        {"the environment's 1000 counts as 100", {"-trsize", "500"}, "1000", 100, "reducing it to 100 deletions"},
        {"the environment's 7", {"-trsize", "500"}, "7", 7, "reducing it to 7 deletions"},
        {"no number: 1", {"-trsize", "-nkview"}, nullptr, 1,
         "Delete transaction size is invalid or missing, assuming 1."},
        {"a word that is no number: 1", {"-trsize", "many"}, nullptr, 1,
         "Delete transaction size is invalid or missing, assuming 1."},
        {"0: 1", {"-trsize", "0"}, nullptr, 1, "Delete event transaction size cannot be less than 1, changing it to 1."},
    };
    // With 250 events each effective size in the table gives a different number of calls: 250 for
    // size 1, 36 for 7, 13 for 20 and 3 for 100.
    constexpr int kEvents = 250;
    for (const row &r : rows) {
        // Each row needs its own batch, since the run of the row before has deleted the last one.
        // The events are dated now, so they do not go because of their age.
        many_events(v, el.elem, el.elem, 1, kMkdo, static_cast<uint32_t>(std::time(nullptr)), kEvents);
        if (r.env) setenv("EVTP_MAX_DELETE_TRANSACTION_SIZE", r.env, 1);
        else unsetenv("EVTP_MAX_DELETE_TRANSACTION_SIZE");
        // Made anew for each row and after the events are written, so the count below belongs to
        // this row's run. The calls are counted in the test's own process, hence run_here below
        // and not run_process.
        vob_test::call_hook hook;
        std::vector<std::string> args = r.args;
        args.push_back("-nlog");
        args.push_back(v.dir);
        // Taken after the batch is added. The difference checked below must be exactly 250, which
        // also shows that the VOB's other events stay.
        const size_t before = event_ids(v).size();
        const result out = run_here(args);
        EXPECT_EQ(out.status, 0) << r.what << "\n" << out.out << out.err;
        EXPECT_EQ(before - event_ids(v).size(), static_cast<size_t>(kEvents)) << r.what;
        // Rounds up, as the last call may carry fewer events than the rest: for size 20, (250 +
        // 19) / 20 = 13, twelve full calls and one of 10; for size 7, 256 / 7 = 36, the last with
        // 5.
        EXPECT_EQ(hook.count("vob_events_delete"), (kEvents + r.size - 1) / r.size) << r.what;
        if (r.warning) EXPECT_TRUE(has(out.err, r.warning)) << r.what << "\n" << out.err;
        else EXPECT_EQ(out.err, "") << r.what;
    }
    // The environment belongs to the whole test process, so a value left by the last row would
    // reach the tests that run after this one.
    unsetenv("EVTP_MAX_DELETE_TRANSACTION_SIZE");
}

TEST(EvtpruneOptions, AVobOfAnotherHostIsSkippedAndTheOthersRun) {
    setup();
    const vob here = make_vob("here");
    write_params(here, "");
    // A storage directory whose registry entry names another host.
    tbs_uuid_t replica, family;
    tbs_uuid_gen(&replica);
    tbs_uuid_gen(&family);
    char r[TBS_UUID_STR_SIZE], f[TBS_UUID_STR_SIZE];
    const std::string far = vob_test::root() + "/vobs/far";
    // The two conversions also fill r and f, which the registry entry below is built from, so this
    // call has to come before rgy_add.
    orvo_test::make_storage_dir(far, tbs_uuid_to_str(&replica, r), tbs_uuid_to_str(&family, f));
    // The entry carries the same two uuids as the storage directory and its real path; the host
    // name is what makes it foreign.
    ASSERT_NE(rgy_add(vob_test::broker(), 2,
                      std::string("-vob_family=") + f + ";-vob_replica=" + r +
                          ";-hostname=elsewhere.example;-local_path=" + far + ";-global_path=" + far + ";"),
              0u);
    // The foreign VOB comes first, so the run has to get past it to reach the other one. Passing
    // it by is a warning and no failure: the exit status stays 0.
    const result out = run_process({"-nlog", far, here.dir});
    EXPECT_EQ(out.status, 0) << out.out << out.err;
    EXPECT_TRUE(has(out.err, "evtprune: Warning: VOB " + far + " was not scrubbed because it is not hosted locally.\n"))
        << out.err;
    EXPECT_TRUE(has(out.out, "Started VOB \"" + here.dir + "\"")) << out.out;
    EXPECT_FALSE(has(out.out, "Started VOB \"" + far)) << out.out;
    EXPECT_TRUE(has(out.out, "Finished VOB \"" + here.dir + "\"")) << out.out;
    // A directory without a replica uuid fails the run.
    const result none = run_process({"-nlog", vob_test::root() + "/vobs/nothing", here.dir});
    // Unlike a foreign VOB, this stops everything: the valid VOB named after it is not started
    // either.
    EXPECT_EQ(none.status, 1) << none.out << none.err;
    EXPECT_FALSE(has(none.out, "Started VOB")) << none.out;
}

// A VOB whose poold the broker cannot start (a launcher that cannot be
// spawned, one that ends at once): the privilege question cannot be asked,
// which is no refusal.  The VOB is passed by with a warning naming poold,
// the run fails (exit 1, the VOB in the failed list), within the 12
// contact attempts of the pool client (here 0.2 s each); the other VOB is
// still scrubbed.
TEST(EvtpruneOptions, AVobWhosePooldCannotBeStartedFailsTheRun) {
    setup();
    const vob here = make_vob("reached");
    write_params(here, "");
    // The first member is the 0.2 s allowed for each contact attempt, from which contact_time is
    // worked out.
    const vobsvr_times_t fast{{0, 200000}, {0, 100000}, 200};
    // 12 * 0.2 = 2.4 seconds.
    const double contact_time = 12 * 0.2;
    for (const char *launcher : {"/nonexistent/poold", "/bin/false"}) {
        SCOPED_TRACE(launcher);
        // Made inside the loop, so each launcher is tried on a VOB that no earlier run has
        // touched.
        const vob down = make_vob("down");
        write_params(down, "");
        set_poold_launcher(down, launcher);
        // Set in this process, so the runs that should feel it go through run_here. It is in force
        // for the two runs only and is put back before the checks.
        vobsvr_set_times(&fast);
        const auto start = std::chrono::steady_clock::now();
        const result alone = run_here({"-nlog", down.dir});
        // Covers the run with the unreachable VOB alone; the second run also scrubs the other VOB,
        // which would blur the measure.
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const result both = run_here({"-nlog", down.dir, here.dir});
        vobsvr_set_times(nullptr);
        for (const result *r : {&alone, &both}) {
            EXPECT_EQ(r->status, 1) << r->out << r->err;
            EXPECT_TRUE(has(r->err, "evtprune: Warning: VOB " + down.dir +
                                        " was not scrubbed because its poold could not be reached.\n"))
                << r->err;
            EXPECT_FALSE(has(r->err, "not privileged")) << r->err;
            // The full stop right after the directory shows that the list holds this VOB alone,
            // also in the run that was given both.
            EXPECT_TRUE(has(r->err, "The following VOBs were not scrubbed due to errors: " + down.dir + ".\n"))
                << r->err;
            EXPECT_FALSE(has(r->out, "Started VOB \"" + down.dir)) << r->out;
        }
        // The bound is 1.75 * 2.4 = 4.2 seconds. It leaves room for the rest of the run but not
        // for a second full round of attempts.
        EXPECT_LT(seconds, 1.75 * contact_time) << alone.err;
        EXPECT_TRUE(has(both.out, "Finished VOB \"" + here.dir + "\"")) << both.out;
    }
}

TEST(EvtpruneOptions, StatsOnlyReadsNoParametersAndDecidesNothing) {
    setup();
    const vob v = make_vob("stats");
    const element_t el = element(v, 1);
    // A deleting run would remove these events, so the unchanged count below shows that nothing
    // was decided.
    many_events(v, el.elem, el.elem, 1, kMkdo, static_cast<uint32_t>(std::time(nullptr)), 5);
    // If this file were read, the run would fail with a message that names the parameters file;
    // exit 0 and the absent word "parameters" show that it was left alone.
    write_params(v, "this is no parameters file\n");
    const size_t before = event_ids(v).size();
    const result out = run_process({"-stats_only", "-lvobs", "-nlog"});
    EXPECT_EQ(out.status, 0) << out.out << out.err;
    EXPECT_EQ(event_ids(v).size(), before);
    EXPECT_FALSE(has(out.out + out.err, "parameters")) << out.out << out.err;
    EXPECT_TRUE(has(out.out, "Number of   Number of   Kind of event\nobjects     events      by meta-type\n"
                             "----------  ----------  -------------------------------\n"))
        << out.out;
    EXPECT_TRUE(has(out.out, "Event statistics done.\n")) << out.out;
    EXPECT_FALSE(has(out.out, "Finished VOB")) << out.out;
    // Every event read counted, in two columns.
    const std::string total = std::to_string(walked_event_count(v)) + "  total in VOB\n";
    EXPECT_TRUE(has(out.out, total)) << total << out.out;
    // -long: by event kind and operation; creations have no operations.
    const result lng = run_process({"-stats_only", "-long", "-nlog", v.dir});
    EXPECT_TRUE(has(lng.out, "Number of   Number of   Kind of event by meta-type,\n"
                             "objects     events      by event kind, by operation\n"))
        << lng.out;
    // An operation line leaves the objects column empty: 10 characters and the 2 blanks between
    // the columns make 12. The 9 blanks after it are the padding of a one-digit number in the 10
    // wide events column.
    EXPECT_TRUE(has(lng.out, "\n            " + std::string(9, ' '))) << lng.out;
    EXPECT_TRUE(has(lng.out, "    create\n")) << lng.out;
}

// A storage directory's VOB reads at its own feature level (8) with its
// default rolemap (governing the VOB object, and an element that has
// none), so the walk takes every change-management kind, the
// policy and the rolemap by name; the instance record's two free legacy
// slots count as no objects.
TEST(EvtpruneOptions, AStorageVobIsWalkedAtItsFeatureLevel) {
    setup();
    const vob v = make_vob("level");
    const element_t el = element(v, 1);
    int level = 0;
    ASSERT_EQ(vob_ob_get_feature_level(v.h, &level), 0);
    EXPECT_EQ(level, 8);
    // Starts at a value other than the expected 1, so a call that returned 0 without setting it
    // would be noticed; own = 9 below serves the same end.
    vob_acl_enforced_t enforced = -1;
    ASSERT_EQ(vob_ob_get_acl_enforcement(v.h, &enforced), 0);
    EXPECT_EQ(enforced, 1);
    tbs_dbid_t governing = 0, own = 9, slot81 = 0;
    // Reads the stored values through the database handle, below the object library that is asked
    // further down.
    change(v, [&](db_handle_t *h) {
        EXPECT_EQ(db_get_wk_obj(h, 81, &slot81), 0);
        EXPECT_EQ(db_obj_get_rolemap(h, v.vob_obj, &governing), 0);
        EXPECT_EQ(db_obj_get_rolemap(h, el.elem, &own), 0);
    });
    EXPECT_NE(slot81, 0u);
    // The rolemap found in slot 81 is the one that governs the VOB object, while the element
    // stores 0, meaning none.
    EXPECT_EQ(governing, slot81);
    EXPECT_EQ(own, 0u);
    // The object library's answer for an element without one.
    tbs_dbid_t fallback = 0;
    setenv("ZEPH_ACL_RECOVERY_MODE", "QUIET", 1);
    vob_ob_close_all();
    // The element's stored value is 0, yet the library is expected to answer with the VOB's
    // default rolemap from slot 81.
    EXPECT_EQ(vob_obj_get_rolemap(v.h, el.elem, 1, 1, &fallback), 0);
    unsetenv("ZEPH_ACL_RECOVERY_MODE");
    EXPECT_EQ(fallback, slot81);
    vob_ob_close_all();
    const result out = run_process({"-stats_only", "-nlog", v.dir});
    ASSERT_EQ(out.status, 0) << out.out << out.err;
    // Builds a line as the statistics print it, with the same number in both columns, because each
    // of these objects has a single event: for 2, nine blanks and a 2, two blanks, the same again,
    // and the kind.
    auto row = [](int n, const char *kind) {
        char buf[128];
        std::snprintf(buf, sizeof buf, "%10d  %10d  %s\n", n, n, kind);
        return std::string(buf);
    };
    const std::pair<int, const char *> kinds[] = {{1, "component"}, {2, "folder"},   {2, "project"},
                                                  {1, "activity"},  {3, "stream"},   {1, "timeline"},
                                                  {1, "baseline"},  {1, "policy"},   {1, "rolemap"}};
    for (const auto &[n, kind] : kinds) EXPECT_TRUE(has(out.out, row(n, kind))) << kind << "\n" << out.out;
    // A kind that has no objects gets no line, so the free slots must not show up by name.
    EXPECT_FALSE(has(out.out, "tqx legacy")) << out.out;
}

TEST(EvtpruneOptions, TheFirstVobsReportIsOutBeforeTheSecondsStep) {
    setup();
    const vob one = make_vob("first"), two = make_vob("second");
    write_params(one, "");
    write_params(two, "");
    // The lock holds the second VOB back, which gives the test time to look at the output between
    // the two reports.
    lock_vob(two, static_cast<uint32_t>(std::time(nullptr) - kDay));
    vob_ob_close_all();
    // Runs the program beside the test, so that its output can be read and the lock taken away
    // while it is still working.
    orvo_test::script_proc p;
    ASSERT_TRUE(p.start({EVTPRUNE, "-nlog", "-waitunlock", "1", one.dir, two.dir}));
    std::string seen;
    // seen keeps everything read so far across the calls, so text that arrived during an earlier
    // wait is found at once. Once the seconds are over it returns whether the text was there, and
    // so cannot wait for ever.
    auto read_until = [&](const std::string &part, int seconds) {
        const time_t end = std::time(nullptr) + seconds;
        while (!has(seen, part) && std::time(nullptr) < end) seen += p.read_line(200) + "\n";
        return has(seen, part);
    };
    // Has to succeed while the second VOB is still locked; unlocking it sooner would prove nothing
    // about when the report is written.
    ASSERT_TRUE(read_until("Finished VOB \"" + one.dir + "\"", 60)) << seen;
    EXPECT_TRUE(has(seen, "Event scrubbing done.")) << seen;
    // The second waits for its lock meanwhile.
    ASSERT_TRUE(read_until("Waiting up to 1 minutes for VOB " + two.tag + " to be unlocked.", 30)) << seen;
    EXPECT_FALSE(has(seen, "Started VOB \"" + two.dir)) << seen;
    // Comes only after the waiting message was seen, and has to fall within the one minute that
    // -waitunlock 1 allows.
    unlock_vob(two);
    vob_ob_close_all();
    ASSERT_TRUE(read_until("Finished VOB \"" + two.dir + "\"", 60)) << seen;
    // Both texts are known to be in seen or compared by position: the first VOB's end must stand
    // before the second's start.
    EXPECT_LT(seen.find("Finished VOB \"" + one.dir), seen.find("Started VOB \"" + two.dir));
    EXPECT_EQ(p.wait(10000), 0);
}

}  // namespace
