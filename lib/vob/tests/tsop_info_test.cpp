// The container-information text a manager writes, parsed into its record:
// golden texts of E, B and V lines, NIL fields, malformed lines and the
// last line without a newline.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "include/tbs_uuid.h"
#include "lib/vob/tests/support/vob_env.h"
#include "lib/vob/pools/tsop.h"

namespace {

using vob_test::stderr_of;

constexpr const char *kE = "00000001.00020003.0004.05:06:07:08:09:0a";
constexpr const char *kB = "000000b1.00020003.0004.05:06:07:08:09:0b";
constexpr const char *kV = "000000f1.00020003.0004.05:06:07:08:09:0c";
constexpr const char *kX = "000000aa.00020003.0004.05:06:07:08:09:0d";

std::string oid_text(const tbs_oid_t &o) {
    char b[64];
    tbs_oid_to_str(&o, b);
    return b;
}

struct parsed_t {
    tbs_status_t st;
    std::string err;
    tsop_info_t *info;
};

parsed_t parse(const std::string &text) {
    vob_test::host();  // internal errors go to the host's log
    parsed_t p{0, "", tsop_info_new()};
    EXPECT_NE(p.info, nullptr);
    FILE *f = fmemopen(const_cast<char *>(text.data()), text.size(), "r");
    if (text.empty()) f = std::fopen("/dev/null", "r");
    p.err = stderr_of([&] { p.st = tsop_info_parse(f, "info", p.info); });
    std::fclose(f);
    return p;
}

TEST(TsopInfoText, GoldenLinesDecodeIntoTheirRecords) {
    std::string text = std::string("B ") + kB + " " + kX + " NIL 1f NIL\n" +
                       "V " + kV + " a " + kX + " FFFFFFFFFFFFFFFF extra tokens\n" +
                       "E " + kX + " NIL NIL\n" +
                       "E\t" + kE + "\t" + kX + "\t123456789a\n" +
                       "V " + kE + " NIL NIL NIL\n" +
                       "B " + kE + " NIL " + kV + " ffffffff 0\n";
    parsed_t p = parse(text);
    ASSERT_EQ(p.st, 0) << p.err;
    EXPECT_EQ(p.err, "");
    tsop_info_t *info = p.info;
    ASSERT_NE(info->elem, nullptr);  // the later E line wins
    EXPECT_EQ(oid_text(info->elem->oid), kE);
    EXPECT_EQ(oid_text(info->elem->second), kX);
    EXPECT_EQ(info->elem->size, 0x123456789aull);
    EXPECT_EQ(info->elem->size_absent, 0u);
    ASSERT_EQ(info->nbranches, 2u);
    EXPECT_EQ(oid_text(info->branches[0]->oid), kB);
    EXPECT_EQ(oid_text(info->branches[0]->second), kX);
    tbs_oid_t nil{};
    EXPECT_EQ(oid_text(info->branches[0]->third), oid_text(nil));
    EXPECT_EQ(info->branches[0]->number, 0x1fu);
    EXPECT_EQ(info->branches[0]->size, 0u);
    EXPECT_EQ(info->branches[0]->size_absent, 2u);
    EXPECT_EQ(oid_text(info->branches[1]->third), kV);
    EXPECT_EQ(info->branches[1]->number, 0xffffffffu);
    EXPECT_EQ(info->branches[1]->size_absent, 0u);
    ASSERT_EQ(info->nversions, 2u);
    EXPECT_EQ(oid_text(info->versions[0]->oid), kV);
    EXPECT_EQ(info->versions[0]->number, 10u);
    EXPECT_EQ(oid_text(info->versions[0]->second), kX);
    EXPECT_EQ(info->versions[0]->size, ~0ull);
    EXPECT_EQ(info->versions[0]->size_absent, 0u);
    // A NIL size: 0 with the mark 2.
    EXPECT_EQ(info->versions[1]->number, 0u);
    EXPECT_EQ(info->versions[1]->size, 0u);
    EXPECT_EQ(info->versions[1]->size_absent, 2u);
    tsop_info_free(&info);
    EXPECT_EQ(info, nullptr);
    tsop_info_free(&info);
}

TEST(TsopInfoText, ManyVersionsGrowTheArrays) {
    std::string text;
    for (int i = 0; i < 450; ++i) text += std::string("V ") + kV + " " + std::to_string(i) + " NIL 1\n";
    for (int i = 0; i < 150; ++i) text += std::string("B ") + kB + " NIL NIL 1 1\n";
    parsed_t p = parse(text);
    ASSERT_EQ(p.st, 0) << p.err;
    EXPECT_EQ(p.info->nversions, 450u);
    EXPECT_EQ(p.info->nbranches, 150u);
    EXPECT_EQ(p.info->versions[449]->number, 0x449u);
    tsop_info_free(&p.info);
}

TEST(TsopInfoText, BadTextIsRefusedNamingTheLine) {
    std::string v = std::string("V ") + kV + " 1 NIL 10\n";
    struct {
        std::string text;
        const char *message;  // null: parses
    } rows[] = {
        {v + "\n", "Malformed \"<empty>\" container info record on line 2"},
        {v + " \t \n", "Malformed \"<empty>\" container info record on line 2"},
        {"Q 1 2 3\n" + v, "Malformed \"<unrecognized>\" container info record on line 1"},
        {"VV " + std::string(kV) + " 1 NIL 10\n", "Malformed \"<unrecognized>\" container info record on line 1"},
        {v + "V NIL 1 NIL 10\n", "Malformed \"V\" container info record on line 2"},
        {v + "V " + kV + " 1 NIL\n", "Malformed \"V\" container info record on line 2"},
        {v + "V " + kV + " 1g NIL 10\n", "Malformed \"V\" container info record on line 2"},
        {v + "V " + kV + " 100000000 NIL 10\n", "Malformed \"V\" container info record on line 2"},
        {v + "V " + kV + " 1 NIL 10000000000000000\n", "Malformed \"V\" container info record on line 2"},
        {v + "V " + kV + " -1 NIL 10\n", "Malformed \"V\" container info record on line 2"},
        {v + "V " + kV + " 1 bogus 10\n", "Malformed \"V\" container info record on line 2"},
        {"E " + std::string(kE) + " NIL\n" + v, "Malformed \"E\" container info record on line 1"},
        {"E NIL NIL NIL\n" + v, "Malformed \"E\" container info record on line 1"},
        {v + "B " + kB + " NIL NIL 1\n", "Malformed \"B\" container info record on line 2"},
        {v + "B " + kB + " NIL NIL NIL x\n", "Malformed \"B\" container info record on line 2"},
        {"E " + std::string(kE) + " NIL NIL\nB " + kB + " NIL NIL 1 2\n", "(tsop_get_cont_info) No version info records."},
        {"", "(tsop_get_cont_info) No version info records."},
        // The last line needs no newline: its last character stays.
        {std::string("V ") + kV + " 1 NIL 10", nullptr},
        {std::string("V ") + kV + " 1 NIL NIL", nullptr},
    };
    for (auto &row : rows) {
        SCOPED_TRACE(row.text);
        parsed_t p = parse(row.text);
        if (row.message) {
            EXPECT_EQ(p.st, 1001);
            EXPECT_NE(p.err.find(row.message), std::string::npos) << p.err;
            vob_test::take_error_log();
        } else {
            EXPECT_EQ(p.st, 0) << p.err;
            ASSERT_EQ(p.info->nversions, 1u);
            bool nil = row.text.back() == 'L';
            EXPECT_EQ(p.info->versions[0]->size, nil ? 0u : 0x10u);
            EXPECT_EQ(p.info->versions[0]->size_absent, nil ? 2u : 0u);
        }
        tsop_info_free(&p.info);
    }
}

}  // namespace
