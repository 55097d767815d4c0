// The bounded LRU cache of the dump writer and the loader: a mixed run of
// lookups and adds (an add after every failed lookup, as the callers do)
// over keys drawn with a skew, at the writer's budget of 512 KB and 4093
// buckets, against std::unordered_map with a std::list kept to the same
// number of entries, in the same run.
//
//   db_cache_bench [operations]   (default 10000000; run by hand, not in CI)
//
// As run by hand (bench/README.md gives the builds and the pinning):
//
// Runs `db__cache` against `std::unordered_map` with a `std::list` of the
// same number of entries (the same hits, as a check of the order kept).
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <random>
#include <unordered_map>
#include <vector>

#include "lib/db/core/db__cache.h"

namespace {

constexpr int32_t kBuckets = 4093;
constexpr uint32_t kBudget = 512 * 1024;
constexpr uint32_t kKey = 8, kValue = 8, kCharge = kKey + kValue + 8;

uint32_t hash_key(const void *k) {
    uint64_t v = 0;
    std::memcpy(&v, k, 8);
    v ^= v >> 33;
    v *= 0xff51afd7ed558ccdull;
    return uint32_t(v ^ (v >> 29));
}
int eq_key(const void *a, const void *b) { return std::memcmp(a, b, 8) == 0; }

// Keys: most lookups fall on a hot set about twice the cache's entries.
std::vector<uint64_t> make_keys(size_t n) {
    std::mt19937_64 rng(12345);
    std::vector<uint64_t> keys(n);
    const uint64_t hot = 2 * (kBudget / kCharge), cold = 50 * hot;
    for (uint64_t &k : keys) k = (rng() % 10 < 8) ? rng() % hot : hot + rng() % cold;
    return keys;
}

template <class F>
double seconds(F &&run) {
    auto a = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count();
}

}  // namespace

int main(int argc, char **argv) {
    const size_t ops = argc > 1 ? size_t(std::atoll(argv[1])) : 10000000;
    const std::vector<uint64_t> keys = make_keys(ops);
    uint64_t hits_ours = 0, hits_peer = 0;

    db__cache_t *c = db__cache_alloc(kBuckets, kBudget, 1, 1, hash_key, eq_key, nullptr);
    const double ours = seconds([&] {
        for (uint64_t k : keys) {
            void *v = nullptr;
            if (db__cache_find_entry(c, &k, &v)) {
                ++hits_ours;
                continue;
            }
            void **vw = nullptr;
            db__cache_add_entry(c, &k, kKey, kValue, nullptr, &vw);
            std::memcpy(*vw, &k, kValue);
        }
    });
    int32_t entries = 0;
    db__cache_stats(c, nullptr, nullptr, &entries, nullptr, nullptr);
    db__cache_free(&c);

    const size_t capacity = size_t(entries);
    std::list<std::pair<uint64_t, uint64_t>> order;
    std::unordered_map<uint64_t, decltype(order)::iterator> map;
    map.reserve(capacity * 2);
    const double peer = seconds([&] {
        for (uint64_t k : keys) {
            auto it = map.find(k);
            if (it != map.end()) {
                ++hits_peer;
                order.splice(order.begin(), order, it->second);
                continue;
            }
            if (map.size() >= capacity) {
                map.erase(order.back().first);
                order.pop_back();
            }
            order.emplace_front(k, k);
            map.emplace(k, order.begin());
        }
    });

    std::printf("%zu operations, budget %u bytes (%zu entries)\n", ops, kBudget, capacity);
    std::printf("db__cache:               %8.1f ns/op, hits %.1f%%\n", ours * 1e9 / double(ops),
                100.0 * double(hits_ours) / double(ops));
    std::printf("unordered_map + list:    %8.1f ns/op, hits %.1f%%\n", peer * 1e9 / double(ops),
                100.0 * double(hits_peer) / double(ops));
    std::printf("ratio (db__cache / peer): %.2f\n", ours / peer);
    return 0;
}
