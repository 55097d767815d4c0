// sidtrek's mappings as the dump file shows them (runs with -m but no -e
// or -l change nothing): a dump fed back as the mapping file, the mapping
// file's rules (comments, short lines, chains, DELETE), -unknown, -nobody
// and -sidhistory with and without a SID-history line in the accounts.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "host/vobext/vob_ext.h"
#include "sidtrek/tests/support/sidtrek_accounts.h"
#include "tests/common/peer.h"
#include "tests/common/vob_storage.h"
#include "tests/sidtrek/support/sidtrek_env.h"

using namespace sidtrek_it;
using namespace sidtrek_test;

namespace {

class SidtrekMap : public testing::Test {
protected:
    static void SetUpTestSuite() { setup(); }
    void SetUp() override { ORVO_NEEDS_ROOT(orvo_test::kIdentityFilesNeedRoot); }
    static vob_plan plan() {
        vob_plan s;
        s.owner = kAlice;
        s.group = kStaff;
        s.groups = {kDevs};
        const std::string ua = unix_user(kAlice), ub = unix_user(kBob), gs = unix_group(kStaff);
        s.elems = {{ua, gs, 0644, false, 2}, {ub, gs, 0644, false, 1}, {kLost, kLostGroup, 0644, false, 1},
                   {kCarol, kStaff, 0644, false, 1}, {"NOBODY", "NOBODY", 0644, false, 1},
                   {kCarolOld, kStaff, 0644, false, 1}};
        s.other_owners = {{"NOBODY", "NOBODY"}, {kAlice, kStaff}};
        return s;
    }
    std::string path(const std::string &name) { return root() + "/" + name + std::to_string(++serial_); }
    static inline int serial_ = 0;
    // The dump line of a row by its old SID ("" when none).
    static std::string row(const std::string &dump, const std::string &type, const std::string &old_sid) {
        for (const std::string &l : lines_of(dump)) {
            const size_t a = l.find(',');
            if (a != std::string::npos && l.compare(a, type.size() + old_sid.size() + 3, "," + type + "," + old_sid + ",") == 0)
                return l;
        }
        return "";
    }
};

TEST_F(SidtrekMap, DumpFedBackMapsTheSame) {
    const vob v = make_vob("feedback", plan());
    const std::string map = path("map.csv"), dump1 = path("dump.csv"), dump2 = path("dump.csv");
    std::ofstream(map) << "HOST\\bob,USER," << unix_user(kBob) << ",HOST\\bob,USER," << kBob << "\n"
                       << "x,GROUP," << unix_group(kStaff) << ",HOST\\ops\n";
    const std::string before = canon(v);
    auto r = sidtrek({"-u", "-m", map, v.tag, dump1});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string first = read_file(dump1);
    EXPECT_NE(row(first, "USER", kLost).find(",HOST\\alice,USER," + std::string(kAlice) + ","), std::string::npos)
        << first;
    r = sidtrek({"-m", dump1, v.tag, dump2});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(read_file(dump2), first);
    // Without -e and -l nothing was changed.
    EXPECT_EQ(canon(v), before);
}

TEST_F(SidtrekMap, MappingFileRulesAndAutomaticMappings) {
    const vob v = make_vob("rules", plan());
    const std::string ua = unix_user(kAlice), ub = unix_user(kBob);
    const std::string map = path("map.csv"), dump = path("dump.csv"), prof = path("prof.csv");
    std::ofstream(map) << "# HOST\\bob,USER," << ub << ",HOST\\alice\n"
                       << "HOST\\bob,USER," << ub << "\n"                             // under four fields
                       << "A,USER," << ub << ",HOST\\carol,USER," << kCarol << "\n"   // A -> B
                       << "D,USER," << ua << ",DELETE\n"                                // to the VOB owner
                       << "O,USER," << kAlice << ",DELETE\n";                           // the owner: ignored
    ASSERT_EQ(sidtrek({"-p", prof, v.tag, path("dump.csv")}).status, 0);
    const auto r = sidtrek({"-u", "-nobody", "-m", map, v.tag, dump});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string d = read_file(dump);
    const std::string alice = ",HOST\\alice,USER," + std::string(kAlice) + ",";
    EXPECT_NE(row(d, "USER", ub).find(",HOST\\carol,USER," + std::string(kCarol) + ","), std::string::npos) << d;
    EXPECT_NE(row(d, "USER", kCarol).find(",IGNORE,,,"), std::string::npos) << d;
    EXPECT_NE(row(d, "USER", ua).find(alice), std::string::npos) << d;
    EXPECT_NE(row(d, "USER", kAlice).find(",IGNORE,,,"), std::string::npos) << d;
    EXPECT_NE(row(d, "USER", kLost).find(alice), std::string::npos) << d;
    EXPECT_NE(row(d, "GROUP", kLostGroup).find(",HOST\\staff,GROUP," + std::string(kStaff) + ","), std::string::npos)
        << d;
    // -nobody: NOBODY owners of kinds other than VOB, directory version,
    // tree element, version and branch on the NOBODY row mapped to the
    // owner, with their count; the profile says how many there are.
    unsigned long nobody = 0;
    for (const std::string &l : lines_of(read_file(prof))) {
        std::vector<std::string> f;
        std::stringstream in(l);
        for (std::string x; std::getline(in, x, ',');) f.push_back(x);
        if (f.size() < 4 || f[3] != "NOBODY") continue;
        const vob_mtype_t m = vob_utl_str_to_mtype(f[0].c_str());
        if (m != 1 && m != 3 && m != 4 && m != 6 && m != 8 && m != 11) ++nobody;
    }
    ASSERT_GT(nobody, 0u);
    EXPECT_EQ(row(d, "USER", "NOBODY"), "NOBODY,USER,NOBODY" + alice + std::to_string(nobody)) << d;
    // Without -nobody the NOBODY rows are not written.
    ASSERT_EQ(sidtrek({"-m", map, v.tag, path("dump.csv")}).status, 0);
    EXPECT_EQ(read_file(root() + "/dump.csv" + std::to_string(serial_)).find("NOBODY,USER"), std::string::npos);
}

// A mapping file with a chain (a line mapping onto a SID another line maps
// from, in either order) fails -e before anything is changed: exit 1, the
// message names both lines, the database files byte for byte as before.
TEST_F(SidtrekMap, ChainedMappingFileChangesNothing) {
    const vob v = make_vob("chain", plan());
    const std::string ub = unix_user(kBob);
    auto files_of = [&] {
        std::map<std::string, std::string> bytes;
        for (const auto &e : std::filesystem::directory_iterator(v.dir + "/db"))
            if (e.is_regular_file()) bytes[e.path().filename()] = read_file(e.path());
        return bytes;
    };
    const struct {
        const char *what;
        std::string text;
        int first, second;
    } rows[] = {
        {"A to B, then B to C",
         "A,USER," + ub + ",HOST\\carol,USER," + kCarol + "\nB,USER," + kCarol + ",HOST\\bob,USER," + kBob + "\n", 1, 2},
        {"B to C, then A to B",
         "B,USER," + std::string(kCarol) + ",HOST\\bob,USER," + kBob + "\n# x\nA,USER," + ub + ",HOST\\carol,USER," +
             kCarol + "\n",
         1, 3},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        const std::string map = path("map.csv"), dump = path("dump.csv"), log = path("log.csv");
        std::ofstream(map) << r.text;
        const auto before = files_of();
        const std::string files = stat_list(v.dir);
        const auto run = sidtrek({"-m", map, "-l", log, "-e", v.tag, dump});
        EXPECT_EQ(run.status, 1) << run.out << run.err;
        EXPECT_NE(run.err.find("Chained mappings in \"" + map + "\": line " + std::to_string(r.first) + " maps "),
                  std::string::npos)
            << run.err;
        EXPECT_NE(run.err.find(", line " + std::to_string(r.second) + " maps "), std::string::npos) << run.err;
        EXPECT_EQ(files_of(), before);
        // The storage as it was, but for the lock files of poold's start.
        for (const std::string &l : lines_of(stat_list(v.dir)))
            if (l.rfind(".pid", 0) != 0) EXPECT_NE(files.find(l + "\n"), std::string::npos) << l;
        EXPECT_NE(access(dump.c_str(), F_OK), 0);
        EXPECT_NE(access(log.c_str(), F_OK), 0);
    }
}

TEST_F(SidtrekMap, SidHistoryMapsOnlyWithTheHistoryLine) {
    const vob v = make_vob("history", plan());
    const std::string without = path("dump.csv"), with = path("dump.csv"), accounts = path("accounts");
    std::ofstream(accounts) << kAccounts << kCarolHistory;
    ASSERT_EQ(sidtrek({"-s", v.tag, without}).status, 0);
    EXPECT_EQ(row(read_file(without), "USER", kCarolOld),
              "Account Unknown,USER," + std::string(kCarolOld) + ",IGNORE,,,3");
    const auto r = sidtrek({"-s", v.tag, with}, {"ORVO_ACCOUNTS_FILE=" + accounts});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(row(read_file(with), "USER", kCarolOld),
              "HOST\\carol,USER," + std::string(kCarolOld) + ",HOST\\carol,USER," + kCarol + ",3")
        << read_file(with);
}

// -nobody with -e: the NOBODY owners and groups of the kinds it counts
// become the VOB owner's and primary group's; those of versions and
// branches stay NOBODY.
TEST_F(SidtrekMap, NobodyObjectsAreRewrittenToTheOwner) {
    const vob v = make_vob("nobody", plan());
    const auto r = sidtrek({"-nobody", "-e", v.tag, path("dump.csv")});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string prof = path("prof.csv");
    ASSERT_EQ(sidtrek({"-p", prof, v.tag, path("dump.csv")}).status, 0);
    size_t versions_nobody = 0;
    for (const std::string &l : lines_of(read_file(prof))) {
        std::vector<std::string> f;
        std::stringstream in(l);
        for (std::string x; std::getline(in, x, ',');) f.push_back(x);
        if (f.size() < 6 || f[0] == "ROOT") continue;
        const vob_mtype_t m = vob_utl_str_to_mtype(f[0].c_str());
        const bool own_kind = m == 1 || m == 3 || m == 4 || m == 6 || m == 8 || m == 11;
        if (!own_kind) {
            EXPECT_NE(f[3], "NOBODY") << l;
            EXPECT_NE(f[5], "NOBODY") << l;
        } else if (f[3] == "NOBODY") {
            ++versions_nobody;
        }
    }
    EXPECT_GT(versions_nobody, 0u);
    const std::string e = std::to_string(v.elems[4].elem);
    EXPECT_NE(read_file(prof).find("file element," + e + ",HOST\\alice," + kAlice + ",HOST\\staff," + kStaff + ","),
              std::string::npos);
}

}  // namespace
