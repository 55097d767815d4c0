/*
 * Drives the hash tables through their string, long and fixed-length key calls, checking answers
 * as well as inner fields such as nbuckets and ncells. Enter, lookup and free return 1 when the
 * key was present and 0 when it was not, and hand back key and data through optional pointers. A
 * walk keeps its place in a cursor that starts null and is null again at the end.
 */
#include "lib/ks/hash.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lib/ks/stg.h"

namespace {

TEST(Hash, BucketCountsFromWantedSize) {
    struct row {
        // Counts come from a ladder of sizes: a wanted 7 is met exactly, 8 moves up to 17, and
        // 2000000 is held at 1048573.
        uint32_t size, buckets;
    } rows[] = {{100, 127}, {0, 1}, {2000000, 1048573}, {7, 7}, {8, 17}, {1048573, 1048573}};
    for (auto &r : rows) {
        hash_table_t *ht = hash_str_create(r.size, 8, 0);
        ASSERT_NE(ht, nullptr);
        EXPECT_EQ(ht->nbuckets, r.buckets) << r.size;
        hash_delete_ht(&ht);
        EXPECT_EQ(ht, nullptr);
    }
    EXPECT_EQ(hash_next_size(134217758), 268435459u);
    hash_delete_ht(nullptr);
}

TEST(Hash, DynamicGrowthSteps) {
    hash_table_t *ht = hash_int_create(7, 4);
    hash_set_dynamic(ht, 2);
    std::vector<uint32_t> seen;
    // At two entries per bucket, tables of 7, 17, 31 and 61 buckets hold 14, 34, 62 and 122
    // entries, so 130 keys force four steps and stay under the 254 that 127 buckets hold.
    for (long k = 0; k < 130; ++k) {
        hash_int_enter(ht, k, nullptr, nullptr);
        if (seen.empty() || seen.back() != ht->nbuckets) seen.push_back(ht->nbuckets);
        if (k == 13) {
            EXPECT_EQ(ht->nbuckets, 7u) << "14 entries still fit";
        }
        if (k == 14) {
            EXPECT_EQ(ht->nbuckets, 17u) << "the 15th entry grows the table";
        }
    }
    EXPECT_EQ(seen, (std::vector<uint32_t>{7, 17, 31, 61, 127}));
    for (long k = 0; k < 130; ++k) EXPECT_EQ(hash_int_lookup(ht, k, nullptr, nullptr), 1) << k;
    hash_delete_ht(&ht);
}

TEST(Hash, EnterLookupFreeAndCellReuse) {
    hash_table_t *ht = hash_str_create(10, sizeof(int), 0);
    const char *k;
    void *d;
    EXPECT_EQ(hash_str_enter(ht, "alpha", &k, &d), 0);
    EXPECT_EQ(*static_cast<int *>(d), 0) << "fresh cells are zeroed";
    *static_cast<int *>(d) = 41;
    EXPECT_EQ(hash_str_enter(ht, "alpha", &k, &d), 1);
    EXPECT_EQ(*static_cast<int *>(d), 41) << "present key: data untouched";
    EXPECT_EQ(hash_str_lookup(ht, "beta", &k, &d), 0);
    EXPECT_EQ(k, nullptr);
    EXPECT_EQ(d, nullptr);
    // Keeps the address of alpha's data for comparison with gamma's; ncells stays 1 below because
    // both used the same cell.
    void *old = nullptr;
    EXPECT_EQ(hash_str_free(ht, "alpha", &k, &old), 1);
    EXPECT_STREQ(k, "alpha");
    EXPECT_EQ(hash_str_free(ht, "alpha", &k, &d), 0);
    EXPECT_EQ(hash_str_enter(ht, "gamma", &k, &d), 0);
    EXPECT_EQ(d, old) << "the removed cell is reused";
    EXPECT_EQ(*static_cast<int *>(d), 41) << "with its stale data";
    EXPECT_EQ(ht->ncells, 1u);
    hash_delete_ht(&ht);
}

TEST(Hash, OrderWalkAfterRemovalAndResize) {
    // One bucket and a limit of one entry per bucket force rebuilds during the inserts. The last
    // argument makes the table copy its keys, hence the leak warning on removal.
    hash_table_t *ht = hash_str_create(1, 0, 1);
    hash_set_order(ht);
    hash_set_dynamic(ht, 1);
    std::vector<std::string> keys;
    // 7 and 40 share no factor, so this gives 40 different numbers (0, 7, 14, 21, 28, 35, 2 and so
    // on) and insertion order differs from numeric order.
    for (int i = 0; i < 40; ++i) keys.push_back("key" + std::to_string(i * 7 % 40));
    for (auto &s : keys) hash_str_enter(ht, s.c_str(), nullptr, nullptr);
    EXPECT_GT(ht->nbuckets, 1u);
    testing::internal::CaptureStderr();
    for (int i = 0; i < 40; i += 3) hash_str_free(ht, keys[i].c_str(), nullptr, nullptr);
    std::string warn = testing::internal::GetCapturedStderr();
    EXPECT_NE(warn.find("hash_str_free on a hash table with copied keys. Memory leak."), std::string::npos);
    // Entered after 14 removals and before a rebuild, this key must still come last in the order
    // walk.
    hash_str_enter(ht, "late", nullptr, nullptr);
    hash_resize(ht);
    std::vector<std::string> want;
    for (int i = 0; i < 40; ++i)
        if (i % 3) want.push_back(keys[i]);
    want.push_back("late");
    std::vector<std::string> got;
    void *cur = nullptr;
    const char *k;
    void *d;
    while (hash_str_next_in_order(ht, &cur, &k, &d)) got.push_back(k);
    EXPECT_EQ(got, want);
    EXPECT_EQ(cur, nullptr);
    // The bucket walk sees every entry once.
    size_t n = 0;
    while (hash_str_next(ht, &cur, &k, &d)) ++n;
    EXPECT_EQ(n, want.size());
    EXPECT_EQ(cur, nullptr);
    hash_delete_ht(&ht);
}

TEST(Hash, WalksOnEmptyTableAndEarlyStop) {
    hash_table_t *ht = hash_str_create(5, 0, 0);
    void *cur = nullptr;
    // Both outputs start non-null, so the checks below show that a walk which finds nothing clears
    // them.
    const char *k = "x";
    void *d = &k;
    EXPECT_EQ(hash_str_next(ht, &cur, &k, &d), 0);
    EXPECT_EQ(cur, nullptr);
    EXPECT_EQ(k, nullptr);
    EXPECT_EQ(d, nullptr);
    hash_str_enter(ht, "a", nullptr, nullptr);
    hash_str_enter(ht, "b", nullptr, nullptr);
    EXPECT_EQ(hash_str_next(ht, &cur, &k, &d), 1);
    EXPECT_NE(cur, nullptr);
    hash_term_scan(&cur);
    EXPECT_EQ(cur, nullptr);
    hash_delete_ht(&ht);
}

TEST(Hash, KeyKindsAndWhitespaceBlind) {
    hash_table_t *ws = hash_str_create(10, 0, 1);
    hash_str_ignore_spaces(ws);
    // Blanks and tabs must be left out of the hash as well as the comparison, or matching keys
    // could land in different buckets.
    hash_str_enter(ws, "a b\tc", nullptr, nullptr);
    EXPECT_EQ(hash_str_lookup(ws, "abc", nullptr, nullptr), 1);
    EXPECT_EQ(hash_str_lookup(ws, " ab c\t", nullptr, nullptr), 1);
    EXPECT_EQ(hash_str_lookup(ws, "abd", nullptr, nullptr), 0);
    hash_delete_ht(&ws);

    hash_table_t *ints = hash_int_create(3, 8);
    long *kp;
    void *d;
    EXPECT_EQ(hash_int_enter(ints, -12, &kp, &d), 0);
    EXPECT_EQ(*kp, -12);
    EXPECT_EQ(hash_int_lookup(ints, -12, &kp, &d), 1);
    EXPECT_EQ(hash_int_lookup(ints, -13, &kp, &d), 0);
    hash_delete_ht(&ints);

    hash_table_t *fl = hash_flen_create(10, 0, 1, 4);
    unsigned char key[4] = {1, 2, 3, 4};
    const void *stored;
    EXPECT_EQ(hash_flen_enter(fl, key, &stored, &d), 0);
    EXPECT_NE(stored, key) << "copied key";
    // Changing the caller's buffer shows that the table compares against its own copy. The later
    // re-entry stores the changed bytes 9 2 3 4.
    key[0] = 9;
    unsigned char probe[4] = {1, 2, 3, 4};
    EXPECT_EQ(hash_flen_lookup(fl, probe, &stored, &d), 1);
    EXPECT_EQ(hash_get_key_bytes(fl), 4u);
    // Removal then re-entry reuses the cell's own key buffer.
    EXPECT_EQ(hash_flen_free(fl, probe, nullptr, nullptr), 1);
    const void *again;
    EXPECT_EQ(hash_flen_enter(fl, key, &again, &d), 0);
    EXPECT_EQ(again, stored);
    hash_delete_ht(&fl);

    // A null key is reported and found absent.
    hash_table_t *s = hash_str_create(1, 0, 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(hash_str_enter(s, nullptr, nullptr, nullptr), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Unexpected error in hash package."),
              std::string::npos);
    hash_delete_ht(&s);
}

TEST(Hash, StringHashValues) {
    // h = h + (c ^ (h * 128)) over signed bytes, in 32 bits.
    auto ref = [](const char *s) {
        uint32_t h = 0;
        for (; *s; ++s) h = h + (static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(*s))) ^ (h * 128));
        return h;
    };
    hash_table_t *ht = hash_str_create(1, 0, 0);
    const char *keys[] = {"a", "ab", "\xe9t\xe9", "longer key with blanks"};
    // For "ab", h is 97 after the first byte; 97 * 128 is 12416, 98 ^ 12416 is 12514, and adding
    // 97 gives 12611.
    uint32_t spot[] = {97u, 97u + (98u ^ (97u * 128))};
    for (const char *k : keys) {
        hash_str_enter(ht, k, nullptr, nullptr);
        // The single bucket holds one chain and a new entry goes to its front, so hval belongs to
        // the key just entered.
        EXPECT_EQ(ht->buckets[0]->hval, ref(k)) << k;
    }
    EXPECT_EQ(ref("a"), spot[0]);
    EXPECT_EQ(ref("ab"), spot[1]);
    EXPECT_EQ(ref("\xff"), 0xFFFFFFFFu) << "bytes are signed";
    hash_delete_ht(&ht);
}

}  // namespace

TEST(Hash, TableAreaGrowsByHalfAndZeroFills) {
    hash_table_t *ht = hash_create_ht(10, 8, HASH_KEY_INT, 0, 0, nullptr, nullptr);
    ASSERT_NE(ht, nullptr);
    EXPECT_FLOAT_EQ(ht->area->growth, 1.5f);
    EXPECT_EQ(ht->area->zero, 1);
    EXPECT_EQ(ht->area->first_size, 4u * ht->nbuckets);
    hash_delete_ht(&ht);
    EXPECT_EQ(ht, nullptr);
}
