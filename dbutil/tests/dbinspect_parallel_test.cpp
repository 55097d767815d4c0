// dbinspect's parallel mode: one page checker per file from PATH, at most
// the chosen number at a time, their argument vectors, their failures
// counted; and the real pagescan, whose reports make the serial run's.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "dbutil/dbinspect/dbinspect.h"
#include "dbutil/tests/support/dbi_fixture.h"
#include "lib/db/engine/dbe_dictgen.h"
#include "lib/db/engine/dbe_single_user.h"
#include "lib/db/engine/dbe_slots.h"

namespace {

class DbinspectParallelTest : public DbiTest {
protected:
    void SetUp() override {
        DbiTest::SetUp();
        // A database of five files.
        dbd_schema s;
        std::string err;
        ASSERT_TRUE(dbd_parse_text("file p.d01 d 512 4 100\nfile p.d02 d 512 4 100\nfile p.d03 d 512 4 100\n"
                                   "file p.d04 d 512 4 100\nfile p.k01 k 512 4 40\n"
                                   "record sys p.d01 20 12 system\nrecord r p.d02 20 12\n"
                                   "field x l 4 12 key=u:p.k01\n",
                                   s, &err))
            << err;
        ASSERT_EQ(dbd_write_file(s, path("p.dbd"), &err), 0) << err;
        ASSERT_EQ(d_open_db((dir_ + "/p").c_str(), "o"), 0);
        ASSERT_EQ(d_init_database(nullptr, 0), 0);
        ASSERT_EQ(d_close_db(), 0);
        // The fake checker logs its start and stop; FAKE_TOGETHER makes it
        // wait (at most 5 s) until that many have started; FAKE_FAIL names
        // a file number that exits 1, FAKE_DIE one that is killed.
        bin_ = dir_ + "/bin";
        ::mkdir(bin_.c_str(), 0700);
        std::ofstream f(bin_ + "/pagescan");
        f << "#!/bin/sh\n"
             "echo \"start $*\" >> " << log() << "\n"
             "i=0\n"
             "while [ \"$(grep -c start " << log() << ")\" -lt \"${FAKE_TOGETHER:-1}\" ] && [ $i -lt 250 ]; do\n"
             "  sleep 0.02; i=$((i + 1))\n"
             "done\n"
             "sleep 0.05\n"
             "echo \"stop $*\" >> " << log() << "\n"
             "case \" $* \" in *\" -fn$FAKE_FAIL \"*) exit 1;; *\" -fn$FAKE_DIE \"*) kill -9 $$;; esac\n"
             "exit 0\n";
        f.close();
        ::chmod((bin_ + "/pagescan").c_str(), 0700);
        old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    }
    void TearDown() override {
        setenv("PATH", old_path_.c_str(), 1);
        unsetenv("FAKE_FAIL");
        unsetenv("FAKE_DIE");
        unsetenv("FAKE_TOGETHER");
        DbiTest::TearDown();
    }
    void use_fake() { setenv("PATH", (bin_ + ":" + old_path_).c_str(), 1); }
    std::string log() const { return dir_ + "/checkers.log"; }
    std::vector<std::string> log_lines() const {
        std::ifstream in(log());
        std::vector<std::string> out;
        for (std::string l; std::getline(in, l);) out.push_back(l);
        return out;
    }
    std::string pdb() const { return dir_ + "/p"; }
    std::string bin_, old_path_;
};

TEST_F(DbinspectParallelTest, AtMostTheChosenNumberRunAtOnce) {
    use_fake();
    setenv("FAKE_TOGETHER", "3", 1);
    dbi_result r = run_unnamed({"-mp3", pdb()});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    std::vector<std::string> l = log_lines();
    ASSERT_EQ(l.size(), 10u);
    int running = 0, most = 0, starts = 0, stops_before_fourth = -1;
    std::vector<std::string> argv;
    for (const std::string &line : l) {
        if (line.rfind("start ", 0) == 0) {
            ++running;
            ++starts;
            argv.push_back(line.substr(6));
            if (starts == 4) stops_before_fourth = starts - running;
        } else {
            --running;
        }
        most = std::max(most, running);
    }
    EXPECT_EQ(most, 3);
    EXPECT_GE(stops_before_fourth, 1);
    std::sort(argv.begin(), argv.end());
    std::vector<std::string> want;
    for (int k = 0; k < 5; ++k) want.push_back("-p64 -fn" + std::to_string(k) + " " + pdb());
    EXPECT_EQ(argv, want);
    EXPECT_NE(r.out.find("0 errors were encountered in 0 records/nodes"), std::string::npos);
}

TEST_F(DbinspectParallelTest, ArgumentVectorsAndCaps) {
    use_fake();
    dbi_result r = run_unnamed({"-mp9", "-mo5", "-p100", pdb(), "p.d01", "p.k01"});
    EXPECT_EQ(r.code, 0);
    EXPECT_NE(r.out.find("dbinspect: Warning: You have selected a number of processes (9) greater than the number "
                         "of files (2).\nSetting processes to 2."),
              std::string::npos)
        << r.out;
    std::vector<std::string> l = log_lines(), starts;
    for (const std::string &s : l)
        if (s.rfind("start ", 0) == 0) starts.push_back(s.substr(6));
    std::sort(starts.begin(), starts.end());
    EXPECT_EQ(starts, (std::vector<std::string>{"-p100 -mo5 -fn0 " + pdb(), "-p100 -mo5 -fn4 " + pdb()}));
    // Two processes with one file: the serial check, no checker.
    std::remove(log().c_str());
    r = run_unnamed({"-mp2", pdb(), "p.d02"});
    EXPECT_EQ(r.code, 0);
    EXPECT_NE(r.out.find("Processing data file: p.d02(1)"), std::string::npos) << r.out;
    EXPECT_TRUE(log_lines().empty());
}

// The checkers' verdicts count: one that finds damage or dies fails the run.
TEST_F(DbinspectParallelTest, FailedOrKilledCheckersFailTheRun) {
    use_fake();
    setenv("FAKE_FAIL", "2", 1);
    setenv("FAKE_DIE", "4", 1);
    dbi_result r = run_unnamed({"-mp2", pdb()});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.out.find("dbinspect: the page checker of file 2 ended with status 1\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("dbinspect: the page checker of file 4 ended with status 137\n"), std::string::npos);
    EXPECT_NE(r.out.find("\n2 errors were encountered in 0 records/nodes\n"), std::string::npos);
    // No checker on PATH at all: every file fails.
    setenv("PATH", "/nonexistent", 1);
    r = run_unnamed({"-mp5", pdb()});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.out.find("\n5 errors were encountered"), std::string::npos) << r.out;
}

// The real pagescan with the run's check options: the parallel run's
// report is the serial run's, byte for byte, clean or damaged, counts
// included.
TEST_F(DbinspectParallelTest, RealPageCheckersReportWhatTheSerialRunReports) {
    std::string ps = ORVO_PAGESCAN;
    setenv("PATH", (ps.substr(0, ps.rfind('/')) + ":" + old_path_).c_str(), 1);
    const std::vector<std::vector<std::string>> options = {{}, {"-k"}, {"-a", "-k"}, {"-s", "-ts", "-c"}};
    auto compare = [&](int code) {
        for (const auto &o : options) {
            SCOPED_TRACE(testing::PrintToString(o));
            std::vector<std::string> parallel = o;
            parallel.insert(parallel.begin(), "-mp3");
            dbi_result serial = run(o), mp = run(parallel);
            EXPECT_EQ(serial.code, code) << serial.out;
            EXPECT_EQ(mp.code, serial.code);
            EXPECT_EQ(mp.out, serial.out);
            EXPECT_EQ(mp.out.find("page checker of file"), std::string::npos) << mp.out;
        }
    };
    compare(0);
    // A damaged emp: the problems of its data file and of the key file
    // whose entries lead to it, under their records and nodes.
    put16("t.d01", slot_offset(emp[0]), 7);
    compare(1);
    dbi_result r = run({"-mp3", "-a", "-k"});
    EXPECT_NE(r.out.find("\nProblems at record "), std::string::npos) << r.out;
    // The checkers' reports go with the run.
    const std::string tmp = dir_ + "/tmp";
    ASSERT_EQ(::mkdir(tmp.c_str(), 0700), 0);
    const char *was = std::getenv("TMPDIR");
    const std::string old_tmp = was ? was : "";
    setenv("TMPDIR", tmp.c_str(), 1);
    r = run({"-mp2", "-k"});
    if (was) setenv("TMPDIR", old_tmp.c_str(), 1);
    else unsetenv("TMPDIR");
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(std::filesystem::is_empty(tmp)) << "a report left behind";
}

// On a VOB database, four checkers run at once (a wrapper on PATH counts
// them around the real pagescan) and the report is the serial one.
TEST_F(DbinspectParallelTest, FourRealCheckersAtOnceOnAVobDatabase) {
    if (dbe_lay::addr_bytes != 8) GTEST_SKIP() << "vobgen makes 64-bit databases";
    const std::string vdb = make_vobgen_db() + "/vob_db";
    std::ofstream f(bin_ + "/pagescan", std::ios::trunc);
    f << "#!/bin/sh\n"
         "echo start >> " << log() << "\n"
         "i=0\n"
         "while [ \"$(grep -c start " << log() << ")\" -lt 4 ] && [ $i -lt 250 ]; do sleep 0.02; i=$((i + 1)); done\n"
         "\"" << ORVO_PAGESCAN << "\" \"$@\"\n"
         "st=$?\n"
         "echo stop >> " << log() << "\n"
         "exit $st\n";
    f.close();
    use_fake();
    dbi_result serial = run_unnamed({"-a", "-k", vdb}), mp = run_unnamed({"-mp4", "-a", "-k", vdb});
    EXPECT_EQ(serial.code, 0) << serial.out;
    EXPECT_EQ(mp.code, 0) << mp.out;
    EXPECT_EQ(mp.out, serial.out);
    int running = 0, most = 0, starts = 0;
    for (const std::string &line : log_lines()) {
        running += line == "start" ? 1 : -1;
        starts += line == "start";
        most = std::max(most, running);
    }
    EXPECT_EQ(most, 4);
    EXPECT_GT(starts, 4);
}

// A checker's tally reads only whole, with every count bounded by the
// database's tables.
TEST(DbinspectTally, ReadsOnlyAWholeTallyOfTheTablesSizes) {
    const std::string head = "dbinspect tally 1\nerrors 3\nfaulty 2\nstatus 0\n";
    struct row {
        const char *what;
        std::string text;
        bool counts, ok;
    } rows[] = {
        {"plain", head, false, true},
        {"with counts", head + "records 2 5 6\nsets 1 7\nkeys 0\n", true, true},
        {"counts missing", head, true, false},
        {"a row of another size", head + "records 3 5 6 7\nsets 1 7\nkeys 0\n", true, false},
        {"a huge row count", head + "records 18446744073709551615 5\nsets 1 7\nkeys 0\n", true, false},
        {"a negative count", head + "records 2 5 -6\nsets 1 7\nkeys 0\n", true, false},
        {"a row cut short", head + "records 2 5\n", true, false},
        {"rows out of order", head + "sets 1 7\nrecords 2 5 6\nkeys 0\n", true, false},
        {"another head", "dbinspect tally 2\nerrors 3\nfaulty 2\nstatus 0\n", false, false},
        {"negative errors", "dbinspect tally 1\nerrors -1\nfaulty 2\nstatus 0\n", false, false},
        {"a field missing", "dbinspect tally 1\nerrors 3\nfaulty 2\n", false, false},
        {"a word for a number", "dbinspect tally 1\nerrors x\nfaulty 2\nstatus 0\n", false, false},
        {"empty", "", false, false},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        dbi_tally t;
        EXPECT_EQ(dbinspect_parse_tally(r.text, r.counts, 2, 1, 0, &t), r.ok);
        if (!r.ok) continue;
        EXPECT_EQ(t.errors, 3);
        EXPECT_EQ(t.faulty, 2);
        if (r.counts) {
            EXPECT_EQ(t.recs, (std::vector<int64_t>{5, 6}));
            EXPECT_EQ(t.sets, (std::vector<int64_t>{7}));
            EXPECT_TRUE(t.keys.empty());
        }
    }
}

}  // namespace
