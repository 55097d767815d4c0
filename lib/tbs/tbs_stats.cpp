// Running statistics.
#include "lib/tbs/tbs_stats.h"

namespace {

int32_t wrap_add(int32_t a, int32_t b) { return int32_t(uint32_t(a) + uint32_t(b)); }
int32_t wrap_mul(int32_t a, int32_t b) { return int32_t(uint32_t(a) * uint32_t(b)); }
double add(double a, double b) { return a + b; }
double mul(double a, double b) { return a * b; }

// NaN compares false both ways, so it never becomes a bound.
template <class S, class V, class Add, class Mul>
void accumulate(S *st, V v, Add plus, Mul times) {
    st->count++;
    st->sum = plus(st->sum, v);
    st->sum_sq = plus(st->sum_sq, times(v, v));
    if (st->count == 1) {
        st->min = st->max = v;
    } else if (v < st->min) {
        st->min = v;
    } else if (v > st->max) {
        st->max = v;
    }
}

template <class S, class Add>
void combine(S *dst, const S *src, Add plus) {
    if (src->count == 0) return;
    bool was_empty = dst->count == 0;
    dst->count += src->count;
    dst->sum_sq = plus(dst->sum_sq, src->sum_sq);
    dst->sum = plus(dst->sum, src->sum);
    if (was_empty) {
        dst->min = src->min;
        dst->max = src->max;
        return;
    }
    if (src->min < dst->min) dst->min = src->min;
    if (src->max > dst->max) dst->max = src->max;
}

}  // namespace

void num_stats_accumulate_d(double sample, num_stats_d_t *st) { accumulate(st, sample, add, mul); }
void num_stats_accumulate_i(int sample, num_stats_i_t *st) {
    accumulate(st, int32_t(sample), wrap_add, wrap_mul);
}
void num_stats_combine_d(num_stats_d_t *dst, const num_stats_d_t *src) { combine(dst, src, add); }
void num_stats_combine_i(num_stats_i_t *dst, const num_stats_i_t *src) { combine(dst, src, wrap_add); }
