/*
 * Checks ids as text, as ordered values, as hash input and as carriers of a creation time.
 * Hand-built ids come from make, and dotted and dense turn ids into strings that can be compared
 * with fixed values. Generated ids are checked by their properties: they must parse back, increase
 * strictly, share one node and lie close to the current time. Text that does not parse must give
 * 1001, and an id without a usable time 1002.
 */
#include "include/tbs_uuid.h"

#include <gtest/gtest.h>

#include <time.h>

#include <cstring>
#include <string>

namespace {

// Sets the three time fields as numbers and the remaining bytes one by one from offset 8. A
// shorter list leaves the rest zero; pass at most eight bytes, which complete the 16-byte id.
tbs_uuid_t make(uint32_t tl, uint16_t tm, uint16_t th, std::initializer_list<uint8_t> rest) {
    tbs_uuid_t u{};
    u.time_low = tl;
    u.time_mid = tm;
    u.time_hi_and_version = th;
    uint8_t *b = reinterpret_cast<uint8_t *>(&u) + 8;
    for (uint8_t v : rest) *b++ = v;
    return u;
}

const tbs_uuid_t example =
    make(0x0123abcd, 0x4567, 0x89ef, {0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0xde, 0xf0});

// The returned std::string is made before b goes out of scope, so callers may keep it. A null id
// gives (NULL).
std::string dotted(const tbs_uuid_t *u) {
    char b[TBS_UUID_STR_SIZE];
    return tbs_uuid_to_str(u, b);
}
std::string dense(const tbs_uuid_t *u) {
    char b[TBS_UUID_DSTR_SIZE];
    return tbs_uuid_to_dstr(u, b);
}

TEST(TbsUuid, TextForms) {
    EXPECT_EQ(dotted(&example), "0123abcd.456789ef.1234.56:78:9a:bc:de:f0");
    EXPECT_EQ(dense(&example), "0123abcd456789ef123456789abcdef0");
    EXPECT_EQ(dotted(&TBS_UUID_NULL), "00000000.00000000.0000.00:00:00:00:00:00");
    EXPECT_EQ(dense(&TBS_UUID_NULL), std::string(32, '0'));
    EXPECT_EQ(dotted(nullptr), "(NULL)");
    EXPECT_EQ(dense(nullptr), "(NULL)");
    char b[TBS_UUID_STR_SIZE];
    tbs_oid_t oid;
    tbs_uuid_to_oid(&example, &oid);
    EXPECT_STREQ(tbs_oid_to_str(&oid, b), "0123abcd.456789ef.1234.56:78:9a:bc:de:f0");
    EXPECT_STREQ(tbs_oid_to_dstr(nullptr, b), "(NULL)");
}

TEST(TbsUuid, BothFormsParseBack) {
    tbs_uuid_t ids[] = {example, TBS_UUID_NULL,
                        make(0xffffffff, 0xffff, 0xffff, {255, 255, 255, 255, 255, 255, 255, 255}),
                        make(0x80000001, 0x0001, 0x1000, {0x80, 0, 0, 0, 0, 0, 0, 1})};
    for (int i = 0; i < 20; i++) {
        tbs_uuid_t g;
        ASSERT_EQ(tbs_uuid_gen(&g), 0);
        tbs_uuid_t back{};
        ASSERT_EQ(tbs_str_to_uuid(dotted(&g).c_str(), &back), 0);
        EXPECT_TRUE(tbs_uuid_eq(&g, &back));
    }
    for (const auto &id : ids) {
        for (const std::string &text : {dotted(&id), dense(&id)}) {
            tbs_uuid_t u{};
            tbs_oid_t o{};
            ASSERT_EQ(tbs_str_to_uuid(text.c_str(), &u), 0) << text;
            EXPECT_TRUE(tbs_uuid_eq(&u, &id)) << text;
            ASSERT_EQ(tbs_dstr_to_oid(text.c_str(), &o), 0) << text;
            EXPECT_EQ(std::memcmp(&o, &id, 16), 0) << text;
        }
    }
}

TEST(TbsUuid, ParsingEdges) {
    tbs_uuid_t u;
    // Leading blanks, capital digits and text after the id are all accepted.
    EXPECT_EQ(tbs_str_to_uuid("  0123ABCD.456789EF.1234.56:78:9A:BC:DE:F0 trailing", &u), 0);
    EXPECT_TRUE(tbs_uuid_eq(&u, &example));
    // Among the refused texts are (NULL), which the formatter itself prints for a null id, a
    // dotted id lacking its last byte, and a dense one with 30 of its 32 digits.
    for (const char *bad : {"(NULL)", "", "0123abcd.456789ef.1234.56:78:9a:bc:de",
                            "0123abcd456789ef123456789abcde", "zz"})
        EXPECT_EQ(tbs_str_to_uuid(bad, &u), 1001) << bad;
}

TEST(TbsUuid, OrderByTimestampThenBytes) {
    struct { tbs_uuid_t a, b; int want; } cases[] = {
        // the version nibble is ignored in step 1, so step 4 (byte 0) decides
        {make(0x00000002, 0, 0x1000, {}), make(0x00000001, 0, 0x2000, {}), 1},
        // high timestamp bits decide before time_mid and time_low
        {make(0xffffffff, 0xffff, 0x1001, {}), make(0, 0, 0x1002, {}), -1},
        {make(0xffffffff, 0x0001, 0x1001, {}), make(0, 0x0002, 0x1001, {}), -1},
        {make(1, 5, 0x1001, {}), make(2, 5, 0x1001, {}), -1},
        // same timestamp: the bytes decide, node last
        {make(1, 5, 0x1001, {0x80, 1}), make(1, 5, 0x1001, {0x80, 2}), -1},
        {make(1, 5, 0x1001, {0, 0, 0, 0, 0, 0, 0, 9}), make(1, 5, 0x1001, {0, 0, 0, 0, 0, 0, 0, 8}), 1},
        {example, example, 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(tbs_uuid_cmp(&c.a, &c.b), c.want) << dotted(&c.a) << " " << dotted(&c.b);
        // Swapping the arguments must flip the sign, so a comparison that is right in just one
        // direction fails; for equal ids the result stays 0.
        EXPECT_EQ(tbs_uuid_cmp(&c.b, &c.a), -c.want);
    }
}

TEST(TbsUuid, HashOnFixedVectors) {
    tbs_uuid_t ones = make(0xffffffff, 0xffff, 0xffff, {255, 255, 255, 255, 255, 255, 255, 255});
    EXPECT_EQ(tbs_uuid_to_hash32(&example), 0xf88756d7u);
    EXPECT_EQ(tbs_uuid_to_hash32(&ones), 0x98fa013au);
    EXPECT_EQ(tbs_uuid_to_hash32(&TBS_UUID_NULL), 0u);
    tbs_oid_t o;
    tbs_uuid_to_oid(&example, &o);
    EXPECT_EQ(tbs_oid_to_hash32(&o), 0xf88756d7u);
}

TEST(TbsUuid, CreationTime) {
    // 2021-01-01 00:00:00.9999999 UTC, clock sequence 0x1234
    tbs_uuid_t v1 = make(0x4b10d67f, 0x4bc4, 0x11eb, {0x92, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0xde, 0xf0});
    int64_t t = 0;
    ASSERT_EQ(tbs_uuid_to_time(&v1, &t), 0);
    EXPECT_EQ(t, 1609459200);
    EXPECT_EQ(tbs_uuid_to_time(&TBS_UUID_NULL, &t), 1002);
    tbs_uuid_t v4 = v1;
    // 0x41eb keeps the timestamp bits 0x1eb and changes just the version from 1 to 4, so the
    // version alone causes the refusal.
    v4.time_hi_and_version = 0x41eb;
    EXPECT_EQ(tbs_uuid_to_time(&v4, &t), 1002);
    tbs_uuid_t ncs = v1;
    ncs.clock_seq_hi_and_reserved = 0xd2;  // variant 110
    EXPECT_EQ(tbs_uuid_to_time(&ncs, &t), 1002);
    // Around 1970 and at the ends of the 60-bit timestamp.
    const uint64_t epoch = 0x01B21DD213814000ULL;
    // Stamps count 100 ns steps from 1582-10-15, so 100000000 steps are 10 s. epoch - 1 lies
    // 0.0000001 s before 1970 and gives 0, not -1.
    const struct {
        uint64_t stamp;
        int64_t want;
    } stamps[] = {
        {epoch - 100000000, -10},  // 10 s before the epoch
        {epoch - 1, 0},            // truncated toward zero
        {epoch, 0},
        {epoch + 100000000, 10},
        {0, -12219292800},  // 1582-10-15
        {0x0FFFFFFFFFFFFFFFULL, 103072857660},
    };
    for (const auto &c : stamps) {
        tbs_uuid_t u = v1;
        // Splits the stamp into its low 32, middle 16 and top 12 bits; 0x1000 puts version 1 above
        // the top part.
        u.time_low = uint32_t(c.stamp);
        u.time_mid = uint16_t(c.stamp >> 32);
        u.time_hi_and_version = uint16_t(0x1000 | (c.stamp >> 48));
        ASSERT_EQ(tbs_uuid_to_time(&u, &t), 0) << c.stamp;
        EXPECT_EQ(t, c.want) << c.stamp;
    }
}

TEST(TbsUuid, GeneratedIdsAreTimeBasedAndIncreasing) {
    tbs_uuid_t prev{};
    ASSERT_EQ(tbs_uuid_gen(&prev), 0);
    for (int i = 0; i < 1000; i++) {
        tbs_uuid_t u;
        ASSERT_EQ(tbs_uuid_gen(&u), 0);
        ASSERT_EQ(tbs_uuid_cmp(&prev, &u), -1) << dotted(&prev) << " " << dotted(&u);
        EXPECT_EQ(std::memcmp(u.node, prev.node, 6), 0);
        prev = u;
    }
    // In a node address this bit marks multicast, which a network card's own address does not
    // have, so the node cannot clash with a real one.
    EXPECT_EQ(prev.node[0] & 1, 1);
    int64_t t;
    ASSERT_EQ(tbs_uuid_to_time(&prev, &t), 0);
    // One second of slack, as the clock may tick over between the two readings.
    EXPECT_LE(std::llabs(t - int64_t(::time(nullptr))), 1);
    tbs_oid_t oid;
    ASSERT_EQ(tbs_uuid_gen(&oid), 0);
}

TEST(TbsUuid, FscanfReadsOneBoundedWord) {
    char text[] = "0123abcd.456789ef.1234.56:78:9a:bc:de:f0 \n  next";
    FILE *f = fmemopen(text, sizeof text - 1, "r");
    ASSERT_NE(f, nullptr);
    char small[50] = "junk";
    // The word has 40 characters and would fit in 50 bytes, yet the call is refused: it may store
    // up to 50 characters, which need 51 bytes with the terminator. The refusal empties the buffer
    // and consumes none of the id, so the next call still reads it whole.
    EXPECT_EQ(tbs_fscanf_uuid(f, sizeof small, 1, small), 0);
    EXPECT_STREQ(small, "");
    char buf[64];
    EXPECT_EQ(tbs_fscanf_uuid(f, sizeof buf, 1, buf), 1);
    EXPECT_STREQ(buf, "0123abcd.456789ef.1234.56:78:9a:bc:de:f0");
    EXPECT_EQ(std::fgetc(f), 'n');  // the whitespace was eaten
    std::fclose(f);

    std::string longw(60, 'a');
    f = fmemopen(longw.data(), longw.size(), "r");
    EXPECT_EQ(tbs_fscanf_oid(f, sizeof buf, 0, buf), 1);
    EXPECT_EQ(std::strlen(buf), 50u);
    std::fclose(f);
}

}  // namespace
