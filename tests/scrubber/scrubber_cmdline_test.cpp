// scrubber's command line as a process: the version lines, refusals with
// the usage, the pool kinds and names chosen, no VOB at all, the VOB list
// from the storage directories named and from the registry, a VOB of
// another host.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "include/tbs_uuid.h"
#include "lib/hubd/client/rgy.h"
#include "lib/hubd/client/tests/support/hubd_env.h"
#include "lib/vob/clients/vobsvr_clnt.h"
#include "tests/common/vob_storage.h"
#include "tests/scrubber/support/scrub_host.h"

namespace fs = std::filesystem;
using namespace scrub_test;

namespace {

// These tests check which pools and VOBs a command line selects, and what scrubber prints and
// returns when it refuses or skips something. They make storage directories with containers old
// enough to be deleted, run scrubber, and then read its report and the trees: a file that is gone
// shows that its pool was chosen, a file that is left shows that it was not scrubbed. The exit
// status is 0 for a clean run and 1 when the command line is refused or a named VOB had to be
// skipped.
constexpr long kHour = 3600;

// Builds a -container argument of the form pool/name:size:time, with 100 bytes and a modification
// time five hours back. The pools here have an age limit of one hour and no maximum, so age never
// protects such a file.
std::string old_file(const std::string &pool, const std::string &name) {
    return pool + "/" + name + ":100:" + std::to_string(time(nullptr) - 5 * kHour);
}

TEST(ScrubberCmdline, VersionsRefusalsAndNoVob) {
    struct row {
        std::vector<std::string> args;
        int status;
        // Each of these strings must occur somewhere in the output; their order is not checked.
        std::vector<std::string> says;
    } rows[] = {
        {{"-VER"}, 0, {"scrubber                          "}},
        {{"-verall"}, 0, {"scrubber    ", "liborvovob    ", "liborvodb_ldb    "}},
        {{"-d", "-k", "x"}, 1, {"scrubber: Error: unknown Pool kind x\n", "usage: "}},
        {{"-d", "-k", "do,cltxtx,bad"}, 1, {"unknown Pool kind bad\n", "usage: "}},
        {{"-x"}, 1, {"unknown option '-x'\n", "usage: ", "[-a | vob_stg_dir ... ]\n"}},
        {{"-d", "-e", "-f"}, 1, {"option excludes an earlier option '-f'\n", "usage: "}},
        {{"-d", "-r"}, 1, {"option requires an argument '-r'\n"}},
        {{"-d"}, 0, {"Scrubber started at ", "Scrubber finished at ", " exiting with status 0\n\n"}},
        {{"-d", "-f"}, 0, {"Scrubber started at ", " exiting with status 0\n\n"}},
    };
    for (const row &r : rows) {
        std::string shown;
        for (const std::string &a : r.args) shown += a + " ";
        const run_result got = scrubber(r.args);
        EXPECT_EQ(got.status, r.status) << shown << "\n" << got.out;
        for (const std::string &s : r.says) EXPECT_NE(got.out.find(s), std::string::npos) << shown << ": " << s << "\n" << got.out;
        // In this table status 1 means a refused command line, and the refusal has to come before
        // the run announces itself.
        if (r.status == 1) {
            EXPECT_EQ(got.out.find("Scrubber started"), std::string::npos) << shown;
        }
    }
}

// A VOB whose poold the broker cannot start (a launcher that cannot be
// spawned, one that ends at once): the privilege question cannot be asked,
// which is no refusal.  The VOB is skipped with a warning naming poold and
// the run fails (exit 1), within the 12 contact attempts of the pool
// client (here 0.2 s each); the other VOB is still scrubbed.
TEST(ScrubberCmdline, AVobWhosePooldCannotBeStartedFailsTheRun) {
    const made_vob here = make_vob("reached", {"-pool", "c/pa:0:0:1", "-container", old_file("c/pa", "a")});
    // The shortened times keep the test quick: 12 attempts of 0.2 s make 2.4 s for one unreachable
    // VOB.
    const vobsvr_times_t fast{{0, 200000}, {0, 100000}, 200};
    const double contact_time = 12 * 0.2;
    int n = 0;
    for (const char *launcher : {"/nonexistent/poold", "/bin/false"}) {
        SCOPED_TRACE(launcher);
        // The counter gives each launcher a VOB of its own, down0 and then down1, so the second
        // round does not meet the first one's server entry.
        const made_vob down = make_vob("down" + std::to_string(n++), {});
        orvo_test::set_server_command(hubd_env().root / "hubd/servers.conf", "390514", down.dir, launcher);
        // The times are set in this process just around the two scrubber_here runs, and are
        // cleared before the checks.
        vobsvr_set_times(&fast);
        const run_result alone = scrubber_here({"-d", "-f", down.dir});
        const run_result both = scrubber_here({"-d", "-f", down.dir, here.dir});
        vobsvr_set_times(nullptr);
        for (const run_result *r : {&alone, &both}) {
            EXPECT_EQ(r->status, 1) << r->out;
            const std::string name = orvo_test::this_host() + ":" + down.dir;
            EXPECT_NE(r->out.find("scrubber: Warning: Skipping VOB " + name + " because its poold could not be reached.\n"),
                      std::string::npos)
                << r->out;
            EXPECT_NE(r->out.find("skipping VOB " + name + " due to earlier errors\n"), std::string::npos) << r->out;
            EXPECT_EQ(r->out.find("not privileged"), std::string::npos) << r->out;
        }
        // The bound is 1.75 times 2.4 s, or 4.2 s. A second full round of attempts would take 4.8
        // s and break it, so the VOB may be waited for only once.
        EXPECT_LT(alone.seconds, 1.75 * contact_time) << alone.out;
        // The reachable VOB serves both launchers, so its old file may be gone by the second
        // round. The finish line is checked because it appears each time, whether or not anything
        // was left to delete.
        EXPECT_NE(both.out.find("Finished VOB " + orvo_test::this_host() + ":" + here.dir), std::string::npos)
            << both.out;
    }
}

TEST(ScrubberCmdline, KindsAndPoolNamesChooseThePools) {
    const made_vob v = make_vob("kinds", {"-pool", "s/sdft:0:0:1", "-pool", "c/pa:0:0:1", "-pool", "c/pb:0:0:1",
                                          "-pool", "c/pc:0:0:1", "-container", old_file("s/sdft", "src.c"),
                                          "-container", old_file("c/pa", "a"), "-container", old_file("c/pb", "b"),
                                          "-container", old_file("c/pc", "c")});
    // Source pools are chosen but never scrubbed.
    run_result r = scrubber({"-d", "-f", "-k", "source", v.dir});
    EXPECT_EQ(r.status, 0) << r.out;
    // The line appears once for each pool taken up, so the count tells how many were chosen.
    EXPECT_EQ(count_of(r.out, "Start scrub VOB "), 1) << r.out;
    EXPECT_NE(r.out.find(" Pool sdft\n"), std::string::npos) << r.out;
    // src.c is old and its pool has no maximum, so a cleartext pool would have lost it; here it is
    // counted and kept.
    EXPECT_NE(r.out.find(" Start files       1  Deleted          0  Subdir dels       0\n"), std::string::npos) << r.out;
    EXPECT_EQ(tree(v.pool("s/sdft")), (std::vector<std::string>{"pool_id", "src.c"}));
    // The pools named, and no others.
    r = scrubber({"-d", "-f", "-p", "pa,pc", v.dir});
    EXPECT_EQ(r.status, 0) << r.out;
    // pa and pc are the two; pb keeps its equally old file because it was not named.
    EXPECT_EQ(count_of(r.out, "Start scrub VOB "), 2) << r.out;
    EXPECT_EQ(tree(v.pool("c/pa")), std::vector<std::string>{"pool_id"});
    EXPECT_EQ(tree(v.pool("c/pb")), (std::vector<std::string>{"b", "pool_id"}));
    EXPECT_EQ(tree(v.pool("c/pc")), std::vector<std::string>{"pool_id"});
    EXPECT_EQ(tree(v.pool("s/sdft")), (std::vector<std::string>{"pool_id", "src.c"}));
}

// A storage directory whose registry entry places it on another host.
std::string foreign_vob(const std::string &name) {
    host_up();
    tbs_uuid_t replica, family;
    tbs_uuid_gen(&replica);
    tbs_uuid_gen(&family);
    // Both strings are needed in the same call below, so each UUID gets its own buffer.
    char a[TBS_UUID_STR_SIZE], b[TBS_UUID_STR_SIZE];
    const std::string dir = fs::path(record_path()).parent_path().parent_path() / ("foreign_" + name);
    orvo_test::make_storage_dir(dir, tbs_uuid_to_str(&replica, a), tbs_uuid_to_str(&family, b));
    // The directory really exists on this host, so only the host name in the registry makes the
    // VOB foreign. EXPECT is used because the ASSERT macros return without a value and cannot
    // stand in a function that returns a string.
    EXPECT_EQ(rgy_add_vob_object(nullptr, &replica, "elsewhere.example", dir.c_str(), &family, 0, nullptr), 0);
    return dir;
}

TEST(ScrubberCmdline, AVobOfAnotherHostIsRefusedAndTheOthersScrubbed) {
    const made_vob a = make_vob("here1", {"-pool", "c/cdft:0:0:1", "-container", old_file("c/cdft", "a")});
    const made_vob b = make_vob("here2", {"-pool", "c/cdft:0:0:1", "-container", old_file("c/cdft", "b")});
    const std::string other = foreign_vob("x");
    const std::string unknown = fs::path(other).parent_path() / "unregistered";
    // The storage directory is made but not registered, so the registry lookup is the step that
    // fails for it.
    orvo_test::make_storage_dir(unknown, "11111111.22222222.3333.44:55:66:77:88:99");
    // The two bad directories stand between the good ones, so b is scrubbed only if the run goes
    // on after both errors. The errors still show in the exit status.
    run_result r = scrubber({"-d", "-k", "cltxt", a.dir, other, unknown, b.dir});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("VOB " + other + " not local to this host\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("skipping VOB " + other + " due to earlier errors\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Unable to get VOB information for " + unknown + " from vob object registry: "),
              std::string::npos) << r.out;
    EXPECT_EQ(tree(a.pool("c/cdft")), std::vector<std::string>{"pool_id"}) << r.out;
    EXPECT_EQ(tree(b.pool("c/cdft")), std::vector<std::string>{"pool_id"}) << r.out;
    EXPECT_NE(r.out.find("Started VOB "), std::string::npos);
    // Only the two local VOBs finish; neither the foreign nor the unregistered one may be reported
    // as done.
    EXPECT_EQ(count_of(r.out, "Finished VOB "), 2) << r.out;
}

TEST(ScrubberCmdline, AllVobsOfThisHostFromTheRegistry) {
    const made_vob a = make_vob("all1", {"-pool", "c/cdft:0:0:1", "-container", old_file("c/cdft", "a")});
    const made_vob b = make_vob("all2", {"-pool", "c/cdft:0:0:1", "-container", old_file("c/cdft", "b")});
    const std::string other = foreign_vob("y");
    // With -a the list comes from the registry and the directory named is ignored; it has no
    // registered VOB, so using it would end in an error instead of status 0.
    const run_result r = scrubber({"-d", "-a", "-k", "cltxt", "/ignored/under/-a"});
    EXPECT_EQ(r.status, 0) << r.out;
    // The count holds only while these two are the sole VOBs of this host in the registry.
    EXPECT_EQ(count_of(r.out, "Started VOB "), 2) << r.out;
    // Under -a a foreign VOB is left out without a message or an error, whereas naming its
    // directory makes the run exit with 1.
    EXPECT_EQ(r.out.find(other), std::string::npos) << "another host's VOB is passed over\n" << r.out;
    EXPECT_EQ(tree(a.pool("c/cdft")), std::vector<std::string>{"pool_id"});
    EXPECT_EQ(tree(b.pool("c/cdft")), std::vector<std::string>{"pool_id"});
}

}  // namespace
