// The procedure table against the protocol's list of numbers: every one of
// the 414 procedures at its number with its call, the 84 numbers without
// procedure empty, the landed rows with their wire layout, and the rows
// only privileged peers may call.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "lib/recordd/dbrpc_dispatch.h"

namespace {

std::map<int, std::string> fixture_pairs() {
    std::ifstream in(std::string(RECORDD_FIXTURE) + "/dbrpc_numbers.txt");
    std::map<int, std::string> m;
    int n;
    std::string call;
    while (in >> n >> call) m[n] = call;
    return m;
}

std::set<int> fixture_gaps() {
    std::ifstream in(std::string(RECORDD_FIXTURE) + "/dbrpc_gaps.txt");
    std::set<int> s;
    for (int n; in >> n;) s.insert(n);
    return s;
}

TEST(DbrpcTable, EveryProcedureSitsAtItsNumberWithItsCall) {
    auto pairs = fixture_pairs();
    ASSERT_EQ(pairs.size(), 414u);
    for (const auto &[n, call] : pairs) {
        SCOPED_TRACE(n);
        EXPECT_EQ(dbrpc_procs[n].proc, n);
        ASSERT_NE(dbrpc_procs[n].call, nullptr);
        EXPECT_EQ(std::string(dbrpc_procs[n].call), call);
    }
}

TEST(DbrpcTable, NumbersWithoutProcedureHaveNoRow) {
    auto gaps = fixture_gaps();
    ASSERT_EQ(gaps.size(), 84u);
    auto pairs = fixture_pairs();
    for (int n = 0; n < DBRPC_PROC_LIMIT; ++n) {
        if (pairs.count(n)) continue;
        SCOPED_TRACE(n);
        EXPECT_TRUE(n == 0 || gaps.count(n));
        EXPECT_EQ(dbrpc_procs[n].call, nullptr);
        EXPECT_EQ(dbrpc_proc_of(n), nullptr);
    }
    for (uint32_t n : {499u, 500u, 0x7fffffffu, 0xffffffffu}) EXPECT_EQ(dbrpc_proc_of(n), nullptr);
}

// The served rows, in the notation of the table: arguments and results in
// wire order, one line each, in the files dbrpc_wire_*.txt of the fixture
// (one file per group of procedures), merged in number order.
std::map<int, std::string> fixture_layout() {
    std::map<int, std::string> m;
    for (const auto &e : std::filesystem::directory_iterator(RECORDD_FIXTURE)) {
        std::string name = e.path().filename().string();
        if (name.rfind("dbrpc_wire_", 0) != 0) continue;
        std::ifstream in(e.path());
        for (std::string line; std::getline(in, line);)
            if (!line.empty()) EXPECT_TRUE(m.emplace(std::stoi(line), line).second) << line;
    }
    return m;
}

TEST(DbrpcTable, TheServedRowsHaveTheirWireLayout) {
    auto layout = fixture_layout();
    std::string expected;
    for (const auto &[n, line] : layout) expected += line + "\n";
    EXPECT_EQ(std::string(dbrpc_wire_layout), expected);
    EXPECT_GE(layout.size(), 22u);
    for (int n = 1; n < DBRPC_PROC_LIMIT; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(dbrpc_proc_of(n) != nullptr, layout.count(n) == 1);
        if (dbrpc_procs[n].call) EXPECT_EQ((dbrpc_procs[n].flags & DBRPC_F_PENDING) == 0, layout.count(n) == 1);
    }
}

// The rows that create and delete databases (2, 476, 219, 374) are not
// marked: their gates answer 17 after the directory rule and the same
// privilege test (tests/recordd).
TEST(DbrpcTable, AdministrativeRowsAreMarked) {
    const std::set<int> admin = {150, 153, 351, 91, 323, 325, 385, 387, 416, 417};
    for (int n = 0; n < DBRPC_PROC_LIMIT; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ((dbrpc_procs[n].flags & DBRPC_F_ADMIN) != 0, admin.count(n) == 1);
    }
}

}  // namespace
