// Wire types of change management and process definitions: the unions of
// selectors and values, the layout of a whole definition, and rules that
// survive a trip through the wire unchanged.
#include "lib/tbs/tbs_procdef_xdr.h"

#include "lib/tbs/tests/support/wire_walk.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace wire_walk;
using orvo_test::bytes;

constexpr auto kItemSel = as_void<vob_procdef_item_sel_t, xdr_vob_procdef_item_sel_t>;
constexpr auto kValue = as_void<vob_procdef_value_t, xdr_vob_procdef_value_t>;
constexpr auto kRec = as_void<vob_procdef_rec_t, xdr_vob_procdef_rec_t>;
constexpr auto kRule = as_void<vob_procdef_rule_t, xdr_vob_procdef_rule_t>;

template <class T> bool decodes(int (*fn)(ks_xdr_t *, void *), const bytes &in) {
    T v{};
    bool ok = decode_with(fn, in, &v);
    free_with(fn, &v);
    return ok;
}

TEST(TbsProcdefXdr, ItemSelectorFlagChoosesTheArm) {
    struct row {
        uint32_t flag;
        bool ok;
    } rows[] = {{0, true}, {1, true}, {2, false}, {0xFFFFFFFF, false}};
    for (const row &c : rows) {
        bytes in = units().u(4).u(c.flag).u(12).b;
        EXPECT_EQ(decodes<vob_procdef_item_sel_t>(kItemSel, in), c.ok) << c.flag;
    }
    vob_procdef_item_sel_t s{7, 1, {}};
    s.u.mtype = 33;
    bytes b;
    ASSERT_TRUE(encode_with(kItemSel, &s, &b));
    EXPECT_EQ(hex(b), "00000007" "00000001" "00000021");
    s.flag = 2;
    EXPECT_FALSE(encode_with(kItemSel, &s, &b));
    // The arms alone refuse the same flags.
    ks_xdr_t x;
    char buf[16];
    xdrmem_create(&x, buf, sizeof buf, XDR_ENCODE);
    EXPECT_TRUE(xdr_vob_procdef_mtype_sel_u(&x, 0, &s.u));
    EXPECT_FALSE(xdr_vob_procdef_mtype_sel_u(&x, 2, &s.u));
}

TEST(TbsProcdefXdr, ValueTypesAndTheirArms) {
    vob_procdef_value_t v{};
    v.type = VOB_PROCDEF_VALUE_STR_PAIR;
    v.u.str_pair = {const_cast<char *>("ab"), nullptr};
    bytes b;
    ASSERT_TRUE(encode_with(kValue, &v, &b));
    EXPECT_EQ(hex(b), hex(units().u(4).s("ab").null().b));
    vob_procdef_value_t back{};
    ASSERT_TRUE(decode_with(kValue, b, &back));
    EXPECT_STREQ(back.u.str_pair.str1, "ab");
    EXPECT_EQ(back.u.str_pair.str2, nullptr);
    free_with(kValue, &back);
    for (uint32_t type : {6u, 0xFFFFFFFFu}) {
        EXPECT_FALSE(decodes<vob_procdef_value_t>(kValue, units().u(type).n(4).b)) << type;
        v.type = int32_t(type);
        EXPECT_FALSE(encode_with(kValue, &v, &b)) << type;
    }
}

TEST(TbsProcdefXdr, EmptyDefinitionLayout) {
    vob_procdef_rec_t r{};
    r.word1 = 0x11;
    r.uuid.time_low = 0x22;
    r.word2 = 0x33;
    bytes b;
    ASSERT_TRUE(encode_with(kRec, &r, &b));
    units want;
    want.u(0x11).u(0x22).n(3).null().null().n(4).u(0x33).n(4);
    EXPECT_EQ(hex(b), hex(want.b));
    vob_procdef_rec_t back{};
    ASSERT_TRUE(decode_with(kRec, b, &back));
    EXPECT_EQ(back.word2, 0x33u);
    EXPECT_EQ(back.entries, nullptr);
    EXPECT_EQ(back.rules, nullptr);
    free_with(kRec, &back);
}

TEST(TbsProcdefXdr, RuleEncodesTheSameAfterATripThroughTheWire) {
    for (unsigned seed = 0; seed < 8; seed++) {
        vob_procdef_rule_t rule{};
        fill_sample<tbs_wire::vob_procdef_rule_t_w>(rule, seed);
        bytes first, second;
        ASSERT_TRUE(encode_with(kRule, &rule, &first)) << seed;
        vob_procdef_rule_t back{};
        ASSERT_TRUE(decode_with(kRule, first, &back)) << seed;
        ASSERT_TRUE(encode_with(kRule, &back, &second)) << seed;
        EXPECT_EQ(hex(second), hex(first)) << seed;
        free_with(kRule, &back);
        free_with(kRule, &rule);
    }
}

}  // namespace
