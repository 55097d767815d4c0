// Whole-copy versions of 4 KiB through the type-manager operations
// (tsop_create_version: temporary container, copy with fsync, made
// permanent) against the storage-pool peer on loopback TCP, and the same
// poold calls and writes made by the peer's own rpcgen client (create,
// write and fsync, make permanent) in the same run, the VOB's caches on.
// Prints both rates (median and range of 5 interleaved rounds) and their
// ratio; the target is >= 0.7.  Pin it with taskset (the peer and its
// client inherit the cores).
//
//   taskset -c 10,11 build/release/bench/tsop_bench   (ORVO_BENCH_N versions a round, default 500)
//
// As run by hand (bench/README.md gives the builds and the pinning):
//
// Runs on the pool tests' fixture (stand-in broker, the storage-pool peer on
// loopback TCP serving the VOB's own storage, both pinned with the bench):
// N whole-copy versions of 4 KiB through `tsop_create_version` (temporary
// container, copy with fsync, made permanent) with the VOB's caches on,
// then the peer's rpcgen client making the same server calls and writes
// over one connection; 5 interleaved rounds, median and range of both
// rates and their ratio (target >= 0.7).  Levers taken: the hash
// directories of a temporary name are only asked of the server when they
// are missing on a local VOB; the whole-copy answer comes from the VOB's
// cache (no database read for the manager); make-permanent reads the
// pool's pathname once; the caches on (pool kinds, names, objects: no
// database read for them per version).  Count (strace, 1,000 versions):
// with the caches off 32 sendto a version (19,375 for 600), most of them
// the lock-manager round trips of about seven short read transactions
// (pool pathnames, the pool-data access check); with them on 6.2 (6,151 for
// 1,000): the two server calls and the access check's lock test.  Figures
// (Release, a machine shared with builds), as printed, caches on:
//
// - N=300: 349.8/s (310.8..386.6) against 430.4/s (399.0..462.7): 0.81
// - N=500: 332.9/s (322.3..380.7) against 483.5/s (387.8..683.0): 0.69
// - N=500: 393.0/s (365.2..405.6) against 565.8/s (511.7..719.4): 0.69
// - N=500: 373.8/s (329.7..407.3) against 539.6/s (491.0..742.1): 0.69
// - N=500: 353.8/s (351.8..361.2) against 490.3/s (455.8..670.9): 0.72
// - N=500: 373.1/s (309.1..402.6) against 496.9/s (481.5..700.8): 0.75
//
// Three later runs (Release, `taskset -c 12,13`, a load average of 11 to 15
// on 15 processors), as printed:
//
// - N=500: 405.1/s (302.6..734.7) against 422.6/s (402.3..658.6): 0.96
// - N=500: 296.1/s (173.9..502.4) against 412.3/s (235.8..1403.9): 0.72
// - N=500: 474.0/s (458.8..535.3) against 544.2/s (486.0..1207.4): 0.87
//
// Before the levers (caches off, three rounds) 0.46, after the first ones
// 0.61 to 0.72.
#include <cstdio>
#include <cstdlib>

#include "lib/vob/handle/map_cache.h"
#include "lib/vob/pools/tsop.h"
#include "tests/pool/support/pool_peer.h"

namespace {

class TsopBench : public PoolPeer {
protected:
    void build(db_handle_t *, db_test::vob_builder &b) override {
        wc_ = b.type(13, "wc", 0, 5, "whole_copy");
    }
    tbs_dbid_t wc_ = 0;
};

double now() {
    timeval t{};
    gettimeofday(&t, nullptr);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

TEST_F(TsopBench, WholeCopyVersionsAgainstTheRpcgenClient) {
    const char *env = std::getenv("ORVO_BENCH_N");
    int n = env ? std::atoi(env) : 500;
    vobsvr_handle_t *h = nullptr;
    ASSERT_EQ(map_get_vobsvrh_proto(v_, 2, 0, &h), 0);
    ASSERT_EQ(map_all_cache_action(nullptr, 5, 1), 0);  // every cache on
    v_->feature_level = 8;
    std::string data = s_.dir + "/bench_data";
    std::ofstream(data) << std::string(4096, 'a');
    tbs_oid_t elem = fresh_oid(), a = fresh_oid();
    tbs_fstat_full_t r = record(0444);
    char first[1024];
    ASSERT_EQ(tsop_create_element(v_, wc_, src_, 0, &elem, &a, &a, &r, sizeof first, first), 0);
    fs::create_directories(pool_ + "/bench");
    std::string w = words(s_.replica);
    std::vector<double> ours, theirs;
    for (int round = 0; round < 5; ++round) {
        double t0 = now();
        for (int i = 0; i < n; ++i) {
            tbs_oid_t b = fresh_oid(), c = fresh_oid(), d = fresh_oid();
            char leaf[1024];
            int kind = 0;
            ASSERT_EQ(tsop_create_version(v_, wc_, src_, 4096, &elem, &a, &b, 1, &c, &d, 0, first,
                                          data.c_str(), &r, 0, sizeof leaf, leaf, &kind), 0);
        }
        ours.push_back(n / (now() - t0));
        cmd("reset");
        std::string line = std::string(VOBSVR_PEER) + " bench " + std::to_string(port_) + " " +
                           w.substr(0, 8) + " " + w.substr(9, 8) + " " + w.substr(18, 8) + " " +
                           w.substr(27, 8) + " " + s_.dir + " s/sdft " + std::to_string(n);
        FILE *p = popen(line.c_str(), "r");
        ASSERT_NE(p, nullptr);
        double rate = 0;
        ASSERT_EQ(std::fscanf(p, "rate %lf", &rate), 1);
        ASSERT_EQ(pclose(p), 0);
        theirs.push_back(rate);
        fs::remove_all(pool_ + "/bench");
        fs::create_directories(pool_ + "/bench");
    }
    ASSERT_EQ(map_all_cache_action(nullptr, 7, 1), 0);
    std::sort(ours.begin(), ours.end());
    std::sort(theirs.begin(), theirs.end());
    std::printf("tsop whole-copy versions: %.1f/s (rounds %.1f..%.1f)\n", ours[2], ours[0], ours[4]);
    std::printf("rpcgen client:            %.1f/s (rounds %.1f..%.1f)\n", theirs[2], theirs[0], theirs[4]);
    std::printf("ratio %.2f (target >= 0.7)\n", ours[2] / theirs[2]);
}

}  // namespace
