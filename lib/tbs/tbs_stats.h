// Running statistics: count, sums, minimum and maximum of a series.  A
// zero-filled record is an empty series.  Records are not locked.
#pragma once

#include <cstdint>

struct num_stats_d_t {
    uint32_t count;
    double sum_sq;
    double sum;
    double min;
    double max;
};

// Integer arithmetic is 32-bit and wraps.
struct num_stats_i_t {
    uint32_t count;
    int32_t sum_sq;
    int32_t sum;
    int32_t min;
    int32_t max;
};

void num_stats_accumulate_d(double sample, num_stats_d_t *st);
void num_stats_accumulate_i(int sample, num_stats_i_t *st);
void num_stats_combine_d(num_stats_d_t *dst, const num_stats_d_t *src);
void num_stats_combine_i(num_stats_i_t *dst, const num_stats_i_t *src);
