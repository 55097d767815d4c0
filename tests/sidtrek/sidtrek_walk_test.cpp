// sidtrek's walk by feature level (what -D shows: each meta type walked
// with its number) and -t's walk positions.
#include <gtest/gtest.h>

#include <unistd.h>

#include <set>
#include <string>

#include "sidtrek/tests/support/sidtrek_accounts.h"
#include "tests/common/peer.h"
#include "tests/common/vob_storage.h"
#include "tests/sidtrek/support/sidtrek_env.h"

using namespace sidtrek_it;
using namespace sidtrek_test;

namespace {

class SidtrekWalk : public testing::Test {
protected:
    static void SetUpTestSuite() { setup(); }
    void SetUp() override { ORVO_NEEDS_ROOT(orvo_test::kIdentityFilesNeedRoot); }
    static vob make(int level) {
        vob_plan s;
        s.level = level;
        s.owner = kAlice;
        s.group = kStaff;
        s.elems = {{kAlice, kStaff, 0644, false, 1}};
        return make_vob("walk", s);
    }
    // The meta types a run walked, from its "Meta-type "x" (n) ..." lines.
    static std::set<int> walked(const std::string &out) {
        std::set<int> m;
        for (const std::string &l : lines_of(out)) {
            const size_t open = l.rfind(" ("), close = l.rfind(") ...");
            if (l.rfind("Meta-type \"", 0) == 0 && open != std::string::npos && close != std::string::npos)
                m.insert(std::stoi(l.substr(open + 2, close - open - 2)));
        }
        return m;
    }
};

TEST_F(SidtrekWalk, FeatureLevelsDecideTheKinds) {
    for (int level : {6, 7, 8}) {
        const vob v = make(level);
        const auto r = sidtrek({"-D", "-p", root() + "/walk_prof" + v.name, v.tag, root() + "/walk_dump" + v.name});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        const std::set<int> m = walked(r.out);
        EXPECT_EQ(m.count(28), level < 7 ? 1u : 0u) << level;
        for (int k = 35; k <= 42; ++k) EXPECT_EQ(m.count(k), level >= 7 ? 1u : 0u) << level << " " << k;
        EXPECT_EQ(m.count(43), level >= 8 ? 1u : 0u) << level;
        EXPECT_EQ(m.count(44), level >= 8 ? 1u : 0u) << level;
        for (int k : {0, 21, 22, 23, 26, 33}) EXPECT_EQ(m.count(k), 0u) << level << " " << k;
        for (int k : {1, 2, 5, 6, 8, 9, 13, 34}) EXPECT_EQ(m.count(k), 1u) << level << " " << k;
    }
}

TEST_F(SidtrekWalk, TypeNamesPositions) {
    const vob v = make(7);
    auto r = sidtrek({"-D", "-t", "element type:derived object", "-p", root() + "/walk_tprof", v.tag,
                      root() + "/walk_tdump"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(walked(r.out), (std::set<int>{13, 5, 9}));
    // One name alone: that position only; the names as printed.
    r = sidtrek({"-t", "file element", "-p", root() + "/walk_tprof2", v.tag, root() + "/walk_tdump2"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    int lines = 0;
    for (const std::string &l : lines_of(r.out)) lines += l.rfind("Meta-type \"", 0) == 0;
    EXPECT_EQ(lines, 1) << r.out;
    EXPECT_NE(r.out.find("Meta-type \"file element\" ...   "), std::string::npos) << r.out;
}

}  // namespace
