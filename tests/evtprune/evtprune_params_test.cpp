// The parameters file as evtprune reads it for a VOB: each error fails the
// VOB (exit 1) with its message and line; accepted files and what they
// keep; the product's file when the VOB has none.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>

#include "tests/evtprune/support/evtp_env.h"

namespace {

using namespace evtp_test;
namespace fs = std::filesystem;

constexpr vob_op_t kChtype = 18, kMkdo = 34;

// A VOB with an old chtype event and a mkdo event, out of the most recent
// changes.
struct old_events {
    vob v;
    tbs_dbid_t chtype = 0, mkdo = 0;
    int64_t now = 0;
    // All ages are counted from one reading of the clock: the chtype event is 400 days old, so a
    // rule of 300 days lets it go, and the mkdo event is one day old.
    void make() {
        v = make_vob("params");
        now = std::time(nullptr);
        const element_t el = element(v, 1);
        chtype = event(v, el.versions[0], el.elem, 6, kChtype, static_cast<uint32_t>(now - 400 * kDay));
        mkdo = event(v, el.elem, el.elem, 1, kMkdo, static_cast<uint32_t>(now - kDay));
        // Written last, so that a thousand newer events follow the two above; in the other order
        // those two would be the most recent changes themselves.
        newer_events(v, 1000, static_cast<uint32_t>(now));
    }
};

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

struct bad_row {
    const char *what;
    const char *file;
    // Without the "evtprune: Error: " in front and the newline at the end, which the check adds.
    const char *message;
};

TEST(EvtpruneParams, EachErrorFailsTheVobWithItsMessageAndLine) {
    old_events s;
    s.make();
    const bad_row rows[] = {
        {"checkin is unsupported", "# events\nevent checkin -keep_all 30\n", "(line 2) Unsupported operation: \"checkin\"."},
        {"keep_last below keep_all", "event rmlabel -keep_all 30 -keep_last 10\n",
         "(line 1) -keep_last number of days should be >= -keep_all days."},
        {"keep_all forever with keep_last 60", "\nevent lock -keep_all forever -keep_last 60\n",
         "(line 2) -keep_last number of days should be >= -keep_all days."},
        {"oplog keep 0", "oplog -keep 0\n", "(line 1) Invalid number of days: \"0\"."},
        {"a duplicate option", "event lock -keep_all 3 -keep_last 9 -keep_all 4\n",
         "(line 1) Duplicate option: \"-keep_all\"."},
        {"an unknown keyword", "evnt lock -keep_all 3\n", "(line 1) Unrecognized keyword: \"evnt\"."},
    };
    // Taken once for all rows. The runs below go without -ndelete, so only their failure keeps the
    // events; the comparison after the loop would show a loss in any of them.
    const std::set<uint32_t> before = event_ids(s.v);
    for (const bad_row &r : rows) {
        write_params(s.v, r.file);
        const result out = run_process({"-nlog", s.v.dir});
        EXPECT_EQ(out.status, 1) << r.what << "\n" << out.out << out.err;
        EXPECT_TRUE(has(out.err, "evtprune: Error: Errors in vob scrubbing parameters file \"" + s.v.dir +
                                     "/evtprune_params\".\n"))
            << r.what << "\n" << out.err;
        EXPECT_TRUE(has(out.err, std::string("evtprune: Error: ") + r.message + "\n")) << r.what << "\n" << out.err;
        // Each file holds one mistake and must yield one message, with no follow-up errors for the
        // same line.
        EXPECT_EQ(count_of(out.err, "(line "), 1u) << r.what << "\n" << out.err;
        // Here the VOB goes by its tag, while the message about the file shows the path in the
        // storage directory.
        EXPECT_TRUE(has(out.err, "The following VOBs were not scrubbed due to errors: " + s.v.tag + ".\n"))
            << r.what << "\n" << out.err;
        // The parameters are read before the VOB is started, so a bad file leaves no start line.
        EXPECT_FALSE(has(out.out, "Started VOB")) << r.what;
    }
    EXPECT_EQ(event_ids(s.v), before);
    // Under -debug a keep of 0 days is accepted.
    write_params(s.v, "oplog -keep 0\n");
    // The same file fails in the table above without -debug.
    const result debug = run_process({"-nlog", "-debug", "-ndelete", s.v.dir});
    EXPECT_EQ(debug.status, 0) << debug.out << debug.err;
    EXPECT_TRUE(has(debug.out, "Using scrubbing parameters: \"" + s.v.dir + "/evtprune_params\"\n")) << debug.out;
}

TEST(EvtpruneParams, AcceptedFilesAndWhatTheyDelete) {
    old_events s;
    s.make();
    struct row {
        const char *what;
        const char *file;
        // Whether the 400-day-old chtype event is listed. 300 days lets it go. 100000 days reach
        // back before 1970, so the cutoff stops at 0 and no event is older than that. A rule for
        // lock says nothing about chtype.
        bool chtype_goes;
    } rows[] = {
        {"keep_all 30 with keep_last forever", "event lock -keep_all 30 -keep_last forever\n", false},
        {"chtype kept 300 days", "event chtype -keep_all 300\n", true},
        {"100000 days: cutoff 0", "event chtype -keep_all 100000\n", false},
        {"chtype kept forever", "event chtype -keep_all forever\n", false},
        {"comments only: nothing by age", "# event chtype -keep_all 1\n#\n", false},
        {"an empty file", "", false},
    };
    for (const row &r : rows) {
        write_params(s.v, r.file);
        // -ndelete keeps the events in place and -dump lists those that would go, so one VOB
        // serves all rows.
        const result out = run_process({"-nlog", "-ndelete", "-dump", s.v.dir});
        EXPECT_EQ(out.status, 0) << r.what << "\n" << out.out << out.err;
        EXPECT_TRUE(has(out.out, "Using scrubbing parameters: \"" + s.v.dir + "/evtprune_params\"\n")) << r.what;
        EXPECT_EQ(has(out.out, std::to_string(s.chtype) + " on "), r.chtype_goes) << r.what << "\n" << out.out;
        // mkdo events go whatever the file says.
        EXPECT_TRUE(has(out.out, std::to_string(s.mkdo) + " on ")) << r.what << "\n" << out.out;
    }
}

// A parameters file someone else may have written, pointed elsewhere or
// given a second name is not read: the VOB fails with "Unable to read
// file" and not a byte of what the file or its link's target holds reaches
// the terminal or log.
TEST(EvtpruneParams, AFileThatAnotherMayHaveWrittenIsNotRead) {
    ORVO_NEEDS_ROOT("makes parameters files owned by another user");
    old_events s;
    s.make();
    const std::string file = s.v.dir + "/evtprune_params";
    // Beside the storage directory and not in it. The hard link below needs both names on one file
    // system.
    const std::string secret = s.v.dir + "/../secret_of_root";
    std::ofstream(secret) << "rootsecretword -keep_all 1\n";
    ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
    // The parser quotes an unknown keyword in its error, so reading this file would print its
    // first word. Both made-up words contain "secretword", which lets one search cover this file
    // and root's.
    const std::string words = "othersecretword -keep_all 1\n";
    struct row {
        const char *what;
        // Puts the file in place under the parameters file's name. The stream is a temporary,
        // closed at the end of its statement, so the text is written before the owner or mode
        // changes; chmod sets the mode whatever the umask is.
        std::function<void()> make;
        // The system's error text. The one for the symbolic link is ELOOP, which open gives under
        // O_NOFOLLOW; the other rows expect EACCES, although root could open those files.
        const char *reason;
    } rows[] = {
        {"a link to a file of root's", [&] { fs::create_symlink(secret, file); },
         "Too many levels of symbolic links"},
        // Root's own, mode 0600: only its second name says who put it there.
        {"a second name of a file of root's", [&] { ASSERT_EQ(link(secret.c_str(), file.c_str()), 0); },
         "Permission denied"},
        {"another user's file", [&] { std::ofstream(file) << words; ASSERT_EQ(chown(file.c_str(), 65534, 65534), 0); },
         "Permission denied"},
        {"a group-writable file", [&] { std::ofstream(file) << words; chmod(file.c_str(), 0664); }, "Permission denied"},
        {"an other-writable file", [&] { std::ofstream(file) << words; chmod(file.c_str(), 0646); }, "Permission denied"},
        {"a pipe", [&] { ASSERT_EQ(mkfifo(file.c_str(), 0644), 0); }, "Permission denied"},
    };
    for (const row &r : rows) {
        // Each row needs the name to be free, since symlink, link and mkfifo fail on an existing
        // one. Writing through a link left by an earlier row would also change root's file.
        remove_params(s.v);
        r.make();
        const result out = run_process({"-nlog", "-ndelete", s.v.dir});
        EXPECT_EQ(out.status, 1) << r.what << "\n" << out.out << out.err;
        EXPECT_TRUE(has(out.err, "Unable to read file \"" + file + "\": " + r.reason + ".\n")) << r.what << "\n" << out.err;
        EXPECT_TRUE(has(out.err, "The following VOBs were not scrubbed due to errors: " + s.v.tag + ".\n"))
            << r.what << "\n" << out.err;
        // Neither the message nor the normal output may quote anything from the file or from the
        // link's target.
        EXPECT_FALSE(has(out.out + out.err, "secretword")) << r.what << "\n" << out.out << out.err;
    }
    // Root's own file, read-only for the others, is read: its keyword is quoted.
    remove_params(s.v);
    // The counterpart to the rows: the same words in an acceptable file do reach the output, which
    // shows that their absence above means the file was not read.
    write_params(s.v, words);
    const result own = run_process({"-nlog", "-ndelete", s.v.dir});
    EXPECT_TRUE(has(own.err, "(line 1) Unrecognized keyword: \"othersecretword\".")) << own.err;
    remove_params(s.v);
}

TEST(EvtpruneParams, AVobWithoutAFileTakesTheProductsFile) {
    old_events s;
    s.make();
    // The product's file is looked for only when the VOB has none of its own.
    remove_params(s.v);
    write_default_params("event chtype -keep_all 300\n");
    const result out = run_process({"-nlog", "-ndelete", "-dump", s.v.dir});
    EXPECT_EQ(out.status, 0) << out.out << out.err;
    EXPECT_TRUE(has(out.out, "Using scrubbing parameters: \"" + default_params_path() + "\"\n")) << out.out;
    EXPECT_TRUE(has(out.out, std::to_string(s.chtype) + " on ")) << out.out;
    // The VOB's own file wins.
    write_params(s.v, "event chtype -keep_all forever\n");
    // The two files are not merged: the product's 300 days would let the event go, but the VOB's
    // forever stands alone.
    const result own = run_process({"-nlog", "-ndelete", "-dump", s.v.dir});
    EXPECT_FALSE(has(own.out, std::to_string(s.chtype) + " on ")) << own.out;
    // Neither: the VOB fails.
    remove_params(s.v);
    // From here on the product's file must not exist either, as the expected message says.
    write_default_params("");
    const result none = run_process({"-nlog", s.v.dir});
    EXPECT_EQ(none.status, 1) << none.out << none.err;
    EXPECT_TRUE(has(none.err, "Unable to access \"" + default_params_path() + "\": No such file or directory.\n"))
        << none.err;
    EXPECT_TRUE(has(none.err, "The following VOBs were not scrubbed due to errors: " + s.v.tag + ".\n")) << none.err;
}

TEST(EvtpruneParams, DebugPrintsTheRulesAndDeletesWithoutLookingAtAge) {
    old_events s;
    s.make();
    // One minute old and on the VOB object, so it is far too young for the 300-day rule and goes
    // only if age is ignored.
    const tbs_dbid_t fresh =
        event(s.v, s.v.vob_obj, 0, 6, kChtype, static_cast<uint32_t>(s.now - 60), 0, "changed just now");
    // Needed again because the fresh event was added after the thousand that make() wrote.
    newer_events(s.v, 1000, static_cast<uint32_t>(s.now));
    write_params(s.v, "event chtype -keep_all 300 -keep_last 400\nevent lock -keep_all 3\n");
    // The oracle works out which events should go from the rules given here, so they have to match
    // the file: each pair is keep_all and keep_last, and 8 is the lock operation.
    oracle_in in;
    in.rules[kChtype] = {300, 400};
    in.rules[8] = {3, 0};
    in.now = s.now;
    in.debug = true;
    const std::set<uint32_t> want = oracle(s.v, in);
    EXPECT_EQ(want.count(fresh), 0u);  // the most recent one of its object: a keep_last rule keeps it
    const result out = run_process({"-nlog", "-debug", "-ndelete", "-dump", s.v.dir});
    EXPECT_EQ(out.status, 0) << out.out << out.err;
    // The rules come out by operation number, lock (8) before chtype (18), though the file has
    // them the other way round. A -keep_last that was not given prints as 0.
    EXPECT_TRUE(has(out.out, "evtprune paramerters are:\nevent lock  -keep_all 3  -keep_last 0\n"
                             "event chtype  -keep_all 300  -keep_last 400\n"))
        << out.out;
    // -trsize is listed with its default of 20 although the command line does not name it.
    EXPECT_TRUE(has(out.out, "The following input flags are present:\n\t-nlog\n\t-ndelete\n\t-dump\n\t-debug\n\t-trsize 20\n"))
        << out.out;
    EXPECT_TRUE(has(out.out, "Doing event clean-up\n")) << out.out;
    // A rule without -keep_last deletes the most recent event at once.
    write_params(s.v, "event chtype -keep_all 300\n");
    in.rules[kChtype] = {300, 0};
    const std::set<uint32_t> now_too = oracle(s.v, in);
    EXPECT_EQ(now_too.count(fresh), 1u);
    // Runs without -ndelete, so the events really go; it therefore has to be the last run on this
    // VOB.
    const result again = run_process({"-nlog", "-debug", s.v.dir});
    EXPECT_EQ(again.status, 0) << again.out << again.err;
    EXPECT_EQ(event_ids(s.v).count(fresh), 0u);
    EXPECT_TRUE(has(again.out, "Deleting ")) << again.out;
    EXPECT_TRUE(has(again.out, "Completed event deletion\n")) << again.out;
    EXPECT_TRUE(has(again.out, "Doing oplog clean-up\n")) << again.out;
}

}  // namespace
