// Operation names: the parse of operation kinds against vob_ops' names,
// operation-log codes with their version tags, process-definition
// operations and the type-operation test.
#include "lib/vob/names/utl_ops.h"

#include "lib/vob/names/vob_ops.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

// The set holds five codes that do have a name but whose name parses to 0. A caller cannot turn
// those names back into codes, so a new kind of this sort has to be listed here.
TEST(UtlOpsParse, ShortNamesParseExceptTheTaskAndInfoKinds) {
    const std::set<int> refused = {121, 122, 132, 133, 134};
    for (vob_op_t op = 1; op <= 134; ++op) {
        // A code without an info record has no name to send back through the parse. The fallback
        // text for 54 is checked as plain input in the table below.
        if (!vob_op_info(op)) continue;  // 54, 65
        std::string name = utl_op_to_str(op);
        EXPECT_EQ(utl_str_to_op(name.c_str()), refused.count(op) ? 0 : op) << op << " " << name;
        std::string long_name = utl_op_to_long_str(op);
        // Where both names agree, the long one parses as the short one does, so only differing
        // names must give 0. For 88 the pair is "TQX" and "any TQX".
        if (long_name != name) {
            EXPECT_EQ(utl_str_to_op(long_name.c_str()), 0) << long_name;
        }
    }
    // Matching is exact in case and length: code 1 is spelled in capitals, and a trailing blank is
    // enough to refuse a name. Two spellings lead to 63, so parsing and printing are not strict
    // inverses.
    struct { const char *text; vob_op_t want; } cases[] = {
        {"MODIFY_TYPE", 1}, {"modify_type", 0}, {"chactivity", 63}, {"modactivity", 63},
        {"mktask", 0}, {"make element", 0},
        {"**null operation kind**", 0}, {"**unknown operation kind value (54)**", 0}, {"", 0},
        {"mkelem ", 0},
    };
    for (const auto &c : cases) EXPECT_EQ(utl_str_to_op(c.text), c.want) << c.text;
    // Shows that the blank alone made "mkelem " fail.
    EXPECT_NE(utl_str_to_op("mkelem"), 0);
    EXPECT_EQ(utl_str_to_op(nullptr), 0);
    EXPECT_STREQ(utl_op_to_str(88), "TQX");
    EXPECT_STREQ(utl_op_to_long_str(88), "any TQX");
}

TEST(UtlOpsOplog, BaseNamesWithTheirVersionTags) {
    // Codes 13, 83, 143 and 160 share one base name, and the last two even print alike, so the
    // text does not identify a code. Row 122 shows that the tag is also added to a fallback text.
    struct { vob_oplog_op_t code; const char *text; } cases[] = {
        {0, "**null oplog op**"},
        {1, "mkreplica (V2)"},
        {13, "mkeltype (V2)"},
        {83, "mkeltype (V3)"},
        {143, "mkeltype"},
        {160, "mkeltype"},
        {64, "mkhlink (V3BL4)"},
        {68, "setwork (V4)"},
        {38, "checkin (V6)"},
        {170, "mkbranch (V7)"},
        {122, "**unknown oplog op value (122)** (V3)"},
        {58, "**unknown oplog op value (58)**"},
        {219, "**unknown oplog op value (219)**"},
        {-1, "**unknown oplog op value (-1)**"},
    };
    for (const auto &c : cases) EXPECT_STREQ(utl_oplog_op_to_str(c.code), c.text) << c.code;
    const std::set<int> unnamed = {58, 59, 60, 61, 62, 65, 66, 67, 69, 70, 86,
                                   91, 97, 99, 107, 122, 123, 124, 158, 208, 212};
    for (int code = 0; code <= 218; ++code) {
        std::string text = utl_oplog_op_to_str(code);
        std::string fallback = "**unknown oplog op value (" + std::to_string(code) + ")**";
        // A prefix test, because 122 has its tag after the fallback. Code 0 is absent from the set
        // since it has a text of its own.
        EXPECT_EQ(text.rfind(fallback, 0) == 0, unnamed.count(code) == 1) << code << " " << text;
        EXPECT_EQ(text.find("%s"), std::string::npos) << code;
    }
}

TEST(UtlOpsProcdef, EveryOperationPrintsAndParses) {
    // The index is the operation code, so the order of this array is part of the check.
    const char *const names[] = {
        "**null procdef op**", "all", "create", "remove", "modify", "checkin", "checkout",
        "mklabel", "setwork", "setpvar", "transition", "jump", "lock", "unlock", "rmlabel",
        "mkattr", "rmattr", "mktrigger", "rmtrigger", "protect", "uncheckout", "reserve",
        "unreserve", "chpool", "add_child", "move", "unsetwork"};
    for (int op = 0; op <= 26; ++op) {
        EXPECT_STREQ(utl_procdef_op_to_str(op), names[op]) << op;
        // Zero also stands for a text that does not parse, so the null name and a misspelt one
        // give the same answer.
        EXPECT_EQ(utl_str_to_procdef_op(names[op]), op == 0 ? 0 : op) << op;
    }
    EXPECT_STREQ(utl_procdef_op_to_str(27), "unknown_procdef_op_27");
    EXPECT_STREQ(utl_procdef_op_to_str(-1), "unknown_procdef_op_-1");
    EXPECT_EQ(utl_str_to_procdef_op("jump"), 11);
    EXPECT_EQ(utl_str_to_procdef_op("Jump"), 0);
    EXPECT_EQ(utl_str_to_procdef_op(nullptr), 0);
}

TEST(UtlOpsTypeOp, OnlyTheTypeBitsOfTheFirstWordCount) {
    // One of the bits 0x1, 0x10, 0x80 or 0x100 is enough for a 1. 0x20E sets 0x2, 0x4, 0x8 and
    // 0x200 and gives 0, as does a second word with all bits set.
    struct { uint32_t first, second; int want; } cases[] = {
        {0x100, 0, 1}, {0x20E, 0, 0}, {0x1, 0, 1}, {0x10, 0, 1}, {0x80, 0, 1},
        {0x2, 0, 0}, {0x200, 0, 0}, {0, 0xFFFFFFFF, 0}, {0, 0, 0}, {0xFFFFFFFF, 0, 1},
    };
    for (const auto &c : cases) {
        vob_opvec_t v{};
        v.words[0] = c.first;
        v.words[1] = c.second;
        EXPECT_EQ(utl_is_type_op_type(&v), c.want) << std::hex << c.first;
    }
}

}  // namespace
