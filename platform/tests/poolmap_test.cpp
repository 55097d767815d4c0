// Pool maps cracked from mount options and the two translations.
#include "platform/poolmap.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Holds the arrays of one crack for the length of a test. The destructor passes on only names, so
// pnames must not be used after it. The status is checked with EXPECT because ASSERT returns from
// the function, which a constructor does not allow.
struct maps {
    int count = 0;
    char **names = nullptr, **pnames = nullptr;
    explicit maps(const char *options, int want = 0) {
        EXPECT_EQ(poolmap_crack_mntopts(options, &count, &names, &pnames), want);
    }
    ~maps() { poolmap_free(names); }
};

TEST(PoolMapCrack, PairsAreMapsAndTheRestIsIgnored) {
    // An option becomes a map only with text on both sides of the equals sign: "ro" and "soft"
    // have none, "=x" lacks a name and "y=" lacks a path. The backslash in the last name is kept
    // as written.
    maps m("ro,s/sdft=/net/pools/sdft,=x,y=,d\\ddft=/net/d,soft");
    ASSERT_EQ(m.count, 2);
    EXPECT_STREQ(m.names[0], "s/sdft");
    EXPECT_STREQ(m.pnames[0], "/net/pools/sdft");
    EXPECT_STREQ(m.names[1], "d\\ddft");
    EXPECT_STREQ(m.pnames[1], "/net/d");
    maps none("ro,soft");
    EXPECT_EQ(none.count, 0);
    EXPECT_EQ(none.names, nullptr);
    maps empty("");
    EXPECT_EQ(empty.count, 0);
    // An overlong path fails the whole crack with 1072 and leaves no maps.
    maps big(("a=" + std::string(1100, 'p')).c_str(), 1072);
    EXPECT_EQ(big.count, 0);
    int count = 1;
    char **n = nullptr, **p = nullptr;
    EXPECT_EQ(poolmap_crack_mntopts(nullptr, &count, &n, &p), 1072);
}

TEST(PoolMapTranslate, NamesAndPathnamesBelowTheLongestMap) {
    // Map 0 is a prefix of map 1, so taking the first match instead of the longest would send
    // "s/sdft" to the wrong place. Map 2 ends in a slash, which must not count in the matched
    // length.
    maps m("s=/net/all,s/sdft=/net/pools/sdft,c/cdft/=/net/c");
    char buf[64];
    struct row {
        const char *in;
        int pool_st;
        const char *pool_out;
        int path_st;
        const char *path_out;
        int map;          // the map the pathname takes
        size_t name_len;  // the part of it that map replaces
    } rows[] = {
        {"s/sdft", 0, "/net/pools/sdft", 0, "/net/pools/sdft", 1, 6},
        {"s\\sdft", 0, "/net/pools/sdft", 0, "/net/pools/sdft", 1, 6},
        {"s/sdft/ab/cd", 1002, "", 0, "/net/pools/sdft/ab/cd", 1, 6},
        {"s/other", 1002, "", 0, "/net/all/other", 0, 1},
        {"s/sdftx", 1002, "", 0, "/net/all/sdftx", 0, 1},
        {"c/cdft", 0, "/net/c", 0, "/net/c", 2, 6},
        {"d/ddft", 1002, "", 1002, "", -1, 0},
        {"", 1002, "", 1002, "", -1, 0},
    };
    // A map matches only up to a separator. "s/sdftx" begins with the six characters of map 1, but
    // the next one is 'x', so map 0 takes it: its one character "s" is replaced, giving
    // "/net/all/sdftx". A pool name, in contrast, must match a map whole.
    for (const row &r : rows) {
        SCOPED_TRACE(r.in);
        buf[0] = 0;
        EXPECT_EQ(poolmap_translate_poolname(m.count, m.names, m.pnames, r.in, sizeof buf, buf), r.pool_st);
        if (r.pool_st == 0) {
            EXPECT_STREQ(buf, r.pool_out);
        }
        buf[0] = 0;
        EXPECT_EQ(poolmap_translate_pathname(m.count, m.names, m.pnames, r.in, sizeof buf, buf), r.path_st);
        if (r.path_st == 0) {
            EXPECT_STREQ(buf, r.path_out);
        }
        // Seeded with a value no row expects, so the call has to write the length even when no map
        // matches.
        size_t len = 99;
        EXPECT_EQ(poolmap_pathname_map(m.count, m.names, r.in, &len), r.map);
        EXPECT_EQ(len, r.name_len);
    }
    // "/net/pools/sdft" has 15 characters and needs 16 bytes with its terminator, so 15 is one too
    // few. The pathname below likewise needs 18 and gets 17.
    EXPECT_EQ(poolmap_translate_poolname(m.count, m.names, m.pnames, "s/sdft", 15, buf), 1084);
    EXPECT_EQ(poolmap_translate_pathname(m.count, m.names, m.pnames, "s/sdft/x", 17, buf), 1084);
}

}  // namespace
