// The operation-kind table: names, the unknown-kind text and the
// modifying set.
#include "lib/vob/names/vob_ops.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

// Looks up operation kinds by number and compares what the two name functions, vob_op_info and
// vob_op_is_modifying say about each. Numbers outside the table and the gaps at 54 and 65 are
// ordinary input here: they give a text that carries the number, a null info pointer and a
// modifying answer of 0. The tests share no state and can run in any order.
TEST(VobOpsTable, UnassignedAndOutOfRangeKindsPrintTheUnknownText) {
    for (long op : {54L, 65L, 135L, -1L, 100000L}) {
        std::string want = "**unknown operation kind value (" + std::to_string(op) + ")**";
        EXPECT_EQ(utl_op_to_long_str(static_cast<vob_op_t>(op)), want) << op;
        EXPECT_EQ(utl_op_to_str(static_cast<vob_op_t>(op)), want) << op;
        EXPECT_EQ(vob_op_info(static_cast<vob_op_t>(op)), nullptr) << op;
        EXPECT_EQ(vob_op_is_modifying(static_cast<vob_op_t>(op)), 0) << op;
    }
}

TEST(VobOpsTable, NamesAtTheTableEdgesAndAroundTheGaps) {
    struct Case { vob_op_t op; const char *name; const char *long_name; };
    const Case cases[] = {
        {0, "**null operation kind**", "**null operation kind**"},
        {4, "MODIFY_MD", "any modify meta-data"},
        {49, "chmaster", "change master"},
        {53, "restorereplica", "restore replica"},
        {55, "rmslink", "remove symbolic link"},
        {64, "mkdomain", "make domain"},
        {66, "rename", "rename"},
        {112, "setactivity_none", "set activity -none"},
        {134, "getrolemap", "get rolemap"},
    };
    for (const Case &c : cases) {
        EXPECT_STREQ(utl_op_to_str(c.op), c.name) << c.op;
        EXPECT_STREQ(utl_op_to_long_str(c.op), c.long_name) << c.op;
    }
    // Every assigned kind has both names, and no two kinds share a short name.
    std::set<std::string> names;
    for (vob_op_t op = 0; op <= VOB_OP_MAX; ++op) {
        // The gaps have no entry, so the assertion below would end the test at 54.
        if (op == 54 || op == 65) continue;
        ASSERT_NE(vob_op_info(op), nullptr) << op;
        EXPECT_TRUE(names.insert(utl_op_to_str(op)).second) << op;
        EXPECT_NE(std::string(utl_op_to_long_str(op)), "") << op;
    }
    // Kinds 0 to 134 are 135 numbers, less the two gaps. Adding a kind changes this count.
    EXPECT_EQ(names.size(), 133u);
}

TEST(VobOpsTable, ModifyingSetIsExactlyTheListedKinds) {
    std::set<int> want = {5, 6, 8, 9, 10, 35, 36, 37, 38, 40, 41, 44, 45, 46, 47,
                          49, 55, 63, 66, 70, 72, 75, 76};
    for (int op = 12; op <= 32; ++op) want.insert(op);
    for (int op = 123; op <= 127; ++op) want.insert(op);
    std::set<int> got;
    // Runs two past either end, so an out-of-range kind reported as modifying would land in got
    // and break the equality.
    for (vob_op_t op = -2; op <= VOB_OP_MAX + 2; ++op)
        if (vob_op_is_modifying(op)) got.insert(op);
    EXPECT_EQ(got, want);
}

TEST(VobOpsTable, UnknownTextIsRewrittenPerCall) {
    // Each text is copied into a string at once, so the first survives even if the second call
    // reuses its buffer.
    std::string first = utl_op_to_long_str(54);
    std::string second = utl_op_to_long_str(65);
    EXPECT_EQ(first, "**unknown operation kind value (54)**");
    EXPECT_EQ(second, "**unknown operation kind value (65)**");
}

}  // namespace
