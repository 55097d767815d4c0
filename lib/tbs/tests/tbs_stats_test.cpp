/*
 * Feeds short number sequences to the integer and double accumulators, merges records with the
 * combine functions, and checks the per-thread block allocator. Records start zeroed, and a zeroed
 * record has to count as empty: the first value 5 must give min 5, not 0.
 */
#include "lib/tbs/tbs_stats.h"
#include "lib/tbs/tbs_tls.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <thread>

namespace {

TEST(TbsStats, AccumulateIntegers) {
    num_stats_i_t one{};
    num_stats_accumulate_i(5, &one);
    EXPECT_EQ(one.count, 1u);
    EXPECT_EQ(one.sum, 5);
    EXPECT_EQ(one.sum_sq, 25);
    EXPECT_EQ(one.min, 5);
    EXPECT_EQ(one.max, 5);

    num_stats_i_t s{};
    for (int v : {3, 1, 2}) num_stats_accumulate_i(v, &s);
    EXPECT_EQ(s.min, 1);
    EXPECT_EQ(s.max, 3);
    EXPECT_EQ(s.sum, 6);
    EXPECT_EQ(s.sum_sq, 14);

    num_stats_i_t w{};
    num_stats_accumulate_i(65536, &w);  // 2^32 wraps to 0
    EXPECT_EQ(w.sum_sq, 0);
    num_stats_accumulate_i(2147483647, &w);
    num_stats_accumulate_i(-2147483647 - 1, &w);
    // Step by step: 65536 + 2147483647 wraps to -2147418113, and adding -2147483648 wraps again to
    // 65535.
    EXPECT_EQ(w.sum, 65536 - 1);  // the sum wrapped past INT_MAX and back
    EXPECT_EQ(w.min, -2147483647 - 1);
    EXPECT_EQ(w.max, 2147483647);
}

TEST(TbsStats, AccumulateDoublesIgnoresNanBounds) {
    num_stats_d_t s{};
    for (double v : {2.5, -1.0, 4.0}) num_stats_accumulate_d(v, &s);
    // A NaN is counted and spoils the sum, but ordered comparisons with it are false, so min stays
    // -1.0 and max 4.0.
    num_stats_accumulate_d(std::nan(""), &s);
    EXPECT_EQ(s.count, 4u);
    EXPECT_EQ(s.min, -1.0);
    EXPECT_EQ(s.max, 4.0);
    EXPECT_TRUE(std::isnan(s.sum));
}

TEST(TbsStats, Combine) {
    num_stats_i_t a{}, b{}, empty{};
    for (int v : {4, 9}) num_stats_accumulate_i(v, &a);
    for (int v : {-3, 2, 12}) num_stats_accumulate_i(v, &b);

    num_stats_i_t before = a;
    num_stats_combine_i(&a, &empty);
    // Comparing whole records shows that an empty source changes nothing; taking its zero min
    // would turn 4 into 0.
    EXPECT_EQ(std::memcmp(&a, &before, sizeof a), 0);

    num_stats_i_t dst{};
    num_stats_combine_i(&dst, &b);
    EXPECT_EQ(std::memcmp(&dst, &b, sizeof b), 0);

    num_stats_combine_i(&a, &b);
    EXPECT_EQ(a.count, 5u);
    EXPECT_EQ(a.sum, 24);
    EXPECT_EQ(a.sum_sq, 16 + 81 + 9 + 4 + 144);
    EXPECT_EQ(a.min, -3);
    EXPECT_EQ(a.max, 12);

    num_stats_d_t d{}, e{};
    num_stats_accumulate_d(1.5, &d);
    num_stats_accumulate_d(7.0, &e);
    num_stats_accumulate_d(0.5, &e);
    num_stats_combine_d(&d, &e);
    EXPECT_EQ(d.count, 3u);
    EXPECT_DOUBLE_EQ(d.sum, 9.0);
    EXPECT_EQ(d.min, 0.5);
    EXPECT_EQ(d.max, 7.0);
}

TEST(TbsTls, BlockIsPerThreadAndKept) {
    tbs_tls_block_t *mine = tbs_tls_get_block();
    EXPECT_TRUE(tbs_tls_block_exists());
    EXPECT_EQ(tbs_tls_get_block(), mine);
    ASSERT_NE(mine->area, nullptr);
    char *buf = static_cast<char *>(tbs_tls_alloc(mine, 100));
    EXPECT_EQ(buf[99], 0);  // zero-filled
    tbs_tls_block_t *other = nullptr;
    std::thread([&] {
        other = tbs_tls_get_block();
        tbs_tls_alloc(other, 512);  // freed with the thread (leak check)
    }).join();
    // Only addresses are compared here: the thread has ended, so its block must not be read. The
    // block in mine is still held, so the other one cannot have had its address.
    EXPECT_NE(other, mine);
}

}  // namespace
