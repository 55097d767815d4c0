// dbinspect's command line, set-up, file selection, summary and progress.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "dbutil/tests/support/dbi_fixture.h"
#include "lib/db/engine/dbe_dict.h"

namespace {

class DbinspectOptionsTest : public DbiTest {};

TEST_F(DbinspectOptionsTest, CleanDatabaseWithEveryCheckAndCounts) {
    // All four files are read before and after the run and must match byte for byte, so a check
    // that wrote even one header field would fail here.
    std::vector<std::vector<uint8_t>> before;
    for (const char *f : {"t.dbd", "t.d01", "t.k01", "t.k02"}) before.push_back(bytes(f));
    dbi_result r = run({"-a", "-k", "-c", "-R"});
    std::vector<std::vector<uint8_t>> after;
    for (const char *f : {"t.dbd", "t.d01", "t.k01", "t.k02"}) after.push_back(bytes(f));
    EXPECT_EQ(after, before);
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    // Calling rfind with position 0 can match only at the very start, so the banner has to be the
    // first thing printed.
    EXPECT_EQ(r.out.rfind("KESTRLDB Version 3.20\nDatabase Consistency Check Utility\n", 0), 0u);
    // One string spans the completion line, the error total and the three count tables, which also
    // pins their order and blank lines. The record counts add up to 1 + 2 + 10 = 13.
    EXPECT_NE(r.out.find("\n\nDatabase consistency check completed\n"
                         "\n0 errors were encountered in 0 records/nodes\n"
                         "\n\nRecord occurrence counts:\n"
                         "       1   sys(000)\n       2   dept(001)\n      10   emp(002)\n"
                         "\n\nSet member counts:\n       2   depts(000)\n      10   staff(001)\n"
                         "\n\nKey occurrence counts:\n"
                         "       2   id(000)\n      10   name(001)\n       2   nick(002)\n      10   ct(003)\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(engine_tree_check(), "");
}

TEST_F(DbinspectOptionsTest, UsageWarningsAndUnknownOptions) {
    const std::string usage = "usage:   dbinspect [-options] dbname [dbfile(s)]\n"
                              "options: [-s] [-k] [-dk] [-kd] [-ts] [-a] [-r#] [-p#] [-f#] [-t] [-c] [-R] \n\n";
    // out_has need only appear somewhere in standard output, while err is the whole of standard
    // error. The cases show which input stops the run and which is corrected: a missing database
    // name gives the usage text and status 1, but sizes out of range are clamped (4 up to 8, 40000
    // down to 32767) and an unknown option is reported, and the run still ends with 0.
    struct {
        std::vector<std::string> args;
        int code;
        std::string out_has, err;
    } cases[] = {
        {{}, 1, usage, ""},
        {{"-a", "-k"}, 1, usage, ""},
        {{"-p4", "@db"}, 0,
         "dbinspect: Warning: You have selected a cache size (4) less than the minimum size (8 pages).\n"
         "Setting cache to minimum allowed size.\n", ""},
        {{"-p40000", "@db"}, 0,
         "dbinspect: Warning: You have selected a cache size (40000) exceeding the maximum cache size (32767 "
         "pages).\nSetting cache to maximum allowed size.\n", ""},
        {{"-x", "@db"}, 0, "0 errors were encountered", "dbinspect: invalid option: -x\n"},
        {{"-mp0", "-mo99", "@db"}, 0,
         "Setting processes to 1.dbinspect: Warning: You have selected an update interval higher than 50 "
         "percent.\nSetting update interval to 50.", ""},
        {{"-R", "-f3", "-p", "@db"}, 0, "Setting cache to minimum allowed size.\n", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        std::vector<std::string> args = c.args;
        // run() checks the fixture's database even when no "@db" is given, so cases without it
        // must go through run_unnamed to reach the usage text. The empty() test comes first
        // because back() on an empty vector is undefined.
        dbi_result r = args.empty() || args.back() != "@db" ? run_unnamed(args) : run(args);
        EXPECT_EQ(r.code, c.code);
        EXPECT_NE(r.out.find(c.out_has), std::string::npos) << r.out;
        EXPECT_EQ(r.err, c.err);
    }
}

TEST_F(DbinspectOptionsTest, FileSelection) {
    // By the name as the dictionary has it: only that file.
    dbi_result r = run({"@db", "t.k02"});
    EXPECT_EQ(r.code, 0);
    EXPECT_NE(r.out.find("Processing key file: t.k02(2), total of 1 node\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("t.k01"), std::string::npos);
    EXPECT_EQ(r.out.find("t.d01"), std::string::npos);
    // A name that selects nothing is refused (it would check nothing).
    r = run({"@db", "t.k09"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "dbinspect: no database file selected\n");
    EXPECT_NE(r.out.find("1 error was encountered in 0 records/nodes"), std::string::npos);
    // A selected file that is missing ends the set-up with -905.
    ASSERT_EQ(::unlink(path("t.k02").c_str()), 0);
    // With no file named every file is selected, so the run meets the missing t.k02. The unlink
    // has to stay last in this test, since the first run needs that file.
    r = run({});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("database file "), std::string::npos);
    EXPECT_NE(r.err.find("t.k02 not found\n"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("\n*** KESTRLDB database error -905 - "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Last db_status = -905"), std::string::npos);
}

// Another process holding the database open (the shared lock of every
// engine open) makes it unavailable; so does another dbinspect.
TEST_F(DbinspectOptionsTest, DatabaseInUseIsUnavailable) {
    // A read lock conflicts only with a request for a write lock, so the F_RDLCK pass shows that
    // dbinspect wants the database to itself, and the F_WRLCK pass covers a holder that wants the
    // same.
    for (short type : {short(F_RDLCK), short(F_WRLCK)}) {
        dbi_lock_holder holder;
        ASSERT_TRUE(holder.start(path("t.dbd"), type));
        dbi_result r = run({"-a"});
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.err, "database " + db() + " is unavailable\n");
        EXPECT_NE(r.out.find("Last db_status = 5\n"), std::string::npos) << r.out;
        // The lock must be gone before the run below, which expects status 0 within the same pass.
        holder.stop();
        // Released, the database is checked again.
        EXPECT_EQ(run({}).code, 0);
    }
}

// A directory still marked as loading (a dbfill under way, or one that
// failed) holds an incomplete database: said, and the run fails, however
// clean its files check.
TEST_F(DbinspectOptionsTest, ADirectoryMarkedAsLoadingIsIncomplete) {
    // This run passes first, so the failures below can come from nothing but the marker file.
    ASSERT_EQ(run({"-a"}).code, 0);
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // marker before the next run looks for it.
    std::ofstream(path("vob_db_schema_version.loading")) << "80\n";
    for (const std::vector<std::string> &args : {std::vector<std::string>{"-a"}, {"-a", "-k"}}) {
        dbi_result r = run(args);
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.err, "dbinspect: database " + db() + " is incomplete: its directory is marked as loading (" +
                             path("vob_db_schema_version.loading") + ")\n");
        EXPECT_NE(r.out.find("1 error was encountered in 0 records/nodes"), std::string::npos) << r.out;
    }
}

// Names too long for the engine (a 5,000-byte one, relative and
// absolute; a database name of more than 11 characters) are said to be too
// long, the name cut to 80 characters.
TEST_F(DbinspectOptionsTest, ANameTooLongIsSaidToBe) {
    const std::string a(5000, 'a');
    // The first two names fail by sheer length, the third by its 12-letter database name, one over
    // the limit.
    for (const std::string name : {a, "/tmp/" + a, dir_ + "/abcdefghijkl"}) {
        SCOPED_TRACE(name.substr(0, 20));
        dbi_result r = run_unnamed({"-a", "-k", name});
        EXPECT_EQ(r.code, 1);
        // For "/tmp/" plus 5,000 letters the message shows "/tmp/", 75 letters and then "...". A
        // name of 80 characters or fewer is expected whole, without dots.
        const std::string shown = name.size() > 80 ? name.substr(0, 80) + "..." : name;
        EXPECT_NE(r.err.find("dbinspect: the database name or a path of its files is too long: " + shown + "\n"),
                  std::string::npos)
            << r.err;
        EXPECT_NE(r.out.find("Last db_status = -35\n"), std::string::npos) << r.out;
    }
}

TEST_F(DbinspectOptionsTest, ProgressOnStandardError) {
    add_emps(3);  // 16 slots, the deleted one reused
    dbi_result r = run({"-r25", "@db", "t.d01"});
    EXPECT_EQ(r.code, 0) << r.out;
    // The delete chain is empty because add_emps took the one deleted slot: 14 slots, three
    // records added, 16 slots in all.
    EXPECT_EQ(r.err, "\n\nProcessing delete chain:  0 records on delete chain.\nProcessing records:\n+50%+100%\n");
    r = run({"-r0", "@db", "t.d01"});
    // With -r0 there is one dot for each of the 16 slots and no newline after them.
    EXPECT_EQ(r.err, "\n\nProcessing delete chain:  0 records on delete chain.\nProcessing records:\n" +
                         std::string(16, '.'));
    // Without -r nothing at all goes to standard error.
    EXPECT_EQ(run({"@db", "t.d01"}).err, "");
}

TEST_F(DbinspectOptionsTest, FilePercentLines) {
    add_emps(37);  // 50 slots
    dbi_result r = run({"-mo10", "@db", "t.d01"});
    EXPECT_EQ(r.code, 0) << r.out;
    std::string lines;
    // Gathers each "File 0: " line with its newline, in the order printed, and skips the rest of
    // the report. Searching again from at + 1 moves past the match just taken.
    for (size_t at = r.out.find("File 0: "); at != std::string::npos; at = r.out.find("File 0: ", at + 1))
        lines += r.out.substr(at, r.out.find('\n', at) - at + 1);
    std::string want;
    for (int p = 10; p <= 100; p += 10) want += "File 0: " + std::to_string(p) + "% complete\n";
    // Comparing the joined text makes a missing, repeated or misplaced step fail: -mo10 must give
    // exactly ten lines, 10% to 100%.
    EXPECT_EQ(lines, want);
}

}  // namespace
