// The stand-in managers' container format: round trips and the inputs a
// reader must refuse.
#include "platform/mgr_store.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(MgrStore, ContainersRoundTripAndBadBytesAreRefused) {
    mgr_store_t s;
    s.versions.emplace_back("0a1b2c3d.e4f5.11aa.bb.cc.dd.ee.ff.00", "");
    s.versions.emplace_back("k2", std::string("two\nlines\0x", 11));
    std::string b = mgr_store_encode(s);
    const char want[] = "orvo-mgr 1\nV 0a1b2c3d.e4f5.11aa.bb.cc.dd.ee.ff.00 0\n\nV k2 b\ntwo\nlines\0x\n";
    EXPECT_EQ(b, std::string(want, sizeof want - 1));
    mgr_store_t back;
    ASSERT_TRUE(mgr_store_decode(b, &back));
    EXPECT_EQ(back.versions, s.versions);
    ASSERT_NE(back.find("k2"), nullptr);
    EXPECT_EQ(back.find("k3"), nullptr);
    EXPECT_TRUE(mgr_store_decode("orvo-mgr 1\n", &back));
    EXPECT_TRUE(back.versions.empty());
    const char *bad[] = {
        "",                              // no header
        "orvo-mgr 2\n",                  // another version of the format
        "orvo-mgr 1\nV k 3\nab\n",       // shorter than its length
        "orvo-mgr 1\nV k 2\nabc\n",      // no newline after the bytes
        "orvo-mgr 1\nV k 1\na",          // the newline missing at the end
        "orvo-mgr 1\nV k ffffffffffffffff\n",  // a length past the input
        "orvo-mgr 1\nV k 11111111111111111\nx\n",  // more than 16 digits
        "orvo-mgr 1\nV k A\nx\n",        // upper-case hex
        "orvo-mgr 1\nV k\n",             // no length
        "orvo-mgr 1\nV a/b 1\nx\n",      // a key with a separator
        "orvo-mgr 1\nV k 1\nx\nV k 1\ny\n",  // a key twice
        "orvo-mgr 1\nW k 1\nx\n",        // another record kind
        "orvo-mgr 1\nV k 1",             // a line without its end
        "orvo-mgr 1\nV k 01\nx\n",      // a leading zero: not as written
    };
    for (const char *in : bad) EXPECT_FALSE(mgr_store_decode(in, &back)) << in;
    // The element and the branches before the versions, each once.
    mgr_store_t full;
    full.element = "e1";
    full.branches.emplace_back("b1", 0);
    full.branches.emplace_back("b2", 0xffffffffu);
    full.versions.emplace_back("v1", "x");
    b = mgr_store_encode(full);
    EXPECT_EQ(b, "orvo-mgr 1\nE e1\nB b1 0\nB b2 ffffffff\nV v1 1\nx\n");
    ASSERT_TRUE(mgr_store_decode(b, &back));
    EXPECT_EQ(back.element, "e1");
    EXPECT_EQ(back.branches, full.branches);
    EXPECT_EQ(back.versions, full.versions);
    EXPECT_TRUE(back.has_branch("b2"));
    EXPECT_FALSE(back.has_branch("v1"));
    ASSERT_TRUE(mgr_store_decode("orvo-mgr 1\nB v1 1\nV v1 1\nx\n", &back));  // a branch and a version may share a key
    EXPECT_EQ(back.element, "");
    const char *bad_order[] = {
        "orvo-mgr 1\nE e1\nE e2\n",            // two elements
        "orvo-mgr 1\nB b1 1\nE e1\n",          // the element after a branch
        "orvo-mgr 1\nV v1 1\nx\nB b1 1\n",     // a branch after a version
        "orvo-mgr 1\nV v1 1\nx\nE e1\n",       // the element after a version
        "orvo-mgr 1\nB b1 1\nB b1 2\n",        // a branch twice
        "orvo-mgr 1\nB b1 100000000\n",       // a number past 32 bits
        "orvo-mgr 1\nB b1 01\n",              // a leading zero
        "orvo-mgr 1\nB b1\n",                 // no number
        "orvo-mgr 1\nE\n",                    // no element key
        "orvo-mgr 1\nE \n",                   // an empty element key
        "orvo-mgr 1\nE e 1\n",                // an element key with a blank
    };
    for (const char *in : bad_order) EXPECT_FALSE(mgr_store_decode(in, &back)) << in;
    // A NUL inside a key: refused (it would end the key when written).
    const char nul_key[] = "orvo-mgr 1\nV k\0k 1\nx\n";
    EXPECT_FALSE(mgr_store_decode(std::string(nul_key, sizeof nul_key - 1), &back));
    EXPECT_FALSE(mgr_store_key_ok(std::string("a\0b", 3)));
    EXPECT_FALSE(mgr_store_key_ok(std::string(65, 'a')));
    EXPECT_TRUE(mgr_store_key_ok(std::string(64, 'a')));
}

}  // namespace
