// dbinspect's parallel mode: one page checker per file from PATH, at most
// the chosen number at a time, their argument vectors, their failures
// counted; and the real pagescan on the fixture.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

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

TEST_F(DbinspectParallelTest, RealPageCheckerOnEachFile) {
    std::string ps = ORVO_PAGESCAN;
    setenv("PATH", (ps.substr(0, ps.rfind('/')) + ":" + old_path_).c_str(), 1);
    dbi_result r = run({"-mp2", "-a", "-k"});
    EXPECT_EQ(r.code, 0) << r.out;
    // A damaged emp: its data file's checker fails, and that of the key
    // file whose entries lead to it; the dept keys' checker passes.
    put16("t.d01", slot_offset(emp[0]), 7);
    r = run({"-mp3"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.out.find("dbinspect: the page checker of file 0 ended with status 1\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("dbinspect: the page checker of file 1 ended with status 1\n"), std::string::npos);
    EXPECT_EQ(r.out.find("page checker of file 2"), std::string::npos);
}

}  // namespace
