// The per-VOB caches of the object library on a seeded VOB of about 10,000
// objects (vobgen, through the stand-in warden): each getter with its
// caches on (hits) against off (a database read each time), a full-table
// probe of the kind cache against std::unordered_map, and a save at the
// kind cache's limit (evicting) against one below it.  Rounds interleave
// both sides; the median and range of each side and their ratio print.
//
//   vob_cache_bench [rounds] [calls]   (defaults 7 and 20000; by hand, not
//   in CI; pin it, e.g. taskset -c 2)
//
// As run by hand (bench/README.md gives the builds and the pinning):
//
// Each cached getter with its caches on against off on a vobgen VOB of about
// 10,000 objects, a full-table probe of the kind cache against
// `std::unordered_map`, and a save at the cache's limit against one below it
// (targets: hits >= 20x, probe <= 2x, save <= 2x).  One run (7 rounds, a
// loaded machine), median [range] per call:
//
// | measure | on / ours | off / peer | ratio |
// | --- | --- | --- | --- |
// | `map_obj_get_mtype` | 14.6 ns [8.7..17.8] | 18,063 ns [14,630..21,843] | 1,238 |
// | `map_obj_get_info` | 25.2 ns [23.2..30.0] | 21,176 ns [21,086..21,494] | 842 |
// | `map_obj_get_name` | 37.1 ns [35.4..45.3] | 42,366 ns [41,384..43,472] | 1,142 |
// | `map_ver_get_elem` | 18.2 ns [17.2..22.5] | 19,630 ns [19,210..20,677] | 1,081 |
// | `map_get_wk_obj` | 5.9 ns [4.1..10.4] | 18,708 ns [14,236..19,255] | 3,197 |
// | probe (256 entries) | 1.8 ns [1.8..2.6] | 2.8 ns [2.8..3.4] | 0.66 |
// | save at the limit | 28.4 ns [27.2..30.0] | 35.1 ns [34.6..37.9] | 0.81 |
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench/vob_bench_host.h"
#include "lib/db/api/db1.h"
#include "lib/db/api/db1_util.h"
#include "lib/db/api/db_open.h"
#include "lib/db/api/db_trans.h"
#include "lib/ks/ntregy.h"
#include "lib/vob/handle/map_cache.h"
#include "lib/vob/handle/map_getters.h"
#include "lib/vob/handle/map_session.h"
#include "lib/vob/handle/vobinfo.h"
#include "tests/common/vob_storage.h"
#include "tests/common/warden_proc.h"

namespace fs = std::filesystem;

namespace {

using clock_type = std::chrono::steady_clock;
using vob_bench::series;

template <class F>
double ns_per_call(long calls, F &&f) {
    auto a = clock_type::now();
    for (long i = 0; i < calls; ++i) f(i);
    return std::chrono::duration<double, std::nano>(clock_type::now() - a).count() / double(calls);
}

void report(const char *name, const char *a_name, const series &a, const char *b_name,
            const series &b, const char *goal) {
    std::printf("%-34s %s %9.1f ns [%8.1f..%8.1f]  %s %9.1f ns [%8.1f..%8.1f]  ratio %7.2f  (%s)\n",
                name, a_name, a.median(), a.lo(), a.hi(), b_name, b.median(), b.lo(), b.hi(),
                b.median() / a.median(), goal);
}

volatile uint64_t g_sink;

}  // namespace

int main(int argc, char **argv) {
    const int rounds = argc > 1 ? std::max(5, std::atoi(argv[1])) : 7;
    const long calls = argc > 2 ? std::max(1000L, std::atol(argv[2])) : 20000;

    const std::string root = vob_bench::make_host_root("vob_cache_bench", "vobcachebench");
    warden_proc warden;
    if (!warden.start("warden")) vob_bench::fail("the warden did not start", 0);

    const std::string dir = root + "/vob";
    const std::string db = orvo_test::make_storage_dir(dir, "", "");
    fs::create_directories(db);
    const std::string make = std::string(VOBGEN) + " -elements 10000 " + db + "";
    if (std::system(make.c_str()) != 0) vob_bench::fail("vobgen did not make the VOB", 0);

    // The VOB object's oid: the session checks it at the first open.
    tbs_oid_t vob_oid{};
    {
        db_handle_t *h = nullptr;
        CHECK(db_open_db_skip_host_check("vob_cache_bench", db.c_str(), 1, 9, &h));
        tbs_dbid_t vob = 0;
        CHECK(db_get_wk_obj(h, 1, &vob));
        CHECK(db_obj_get_oid(h, vob, &vob_oid));
        if (h->trans_kind) db_end_trans(h);
        CHECK(db_close_db(h));
    }
    vobinfo_t *v = vob_bench::open_handle(dir, db, vob_oid);

    // The objects by kind, read with the caches off.
    std::vector<tbs_dbid_t> any, named, versions;
    for (tbs_dbid_t d = 1; d < 100000; ++d) {
        vob_mtype_t m = 0;
        if (map_obj_get_mtype(v, d, &m) != 0) {
            if (any.empty() && d > 100) vob_bench::fail("no objects read", long(d));
            continue;
        }
        if (m == 0) continue;
        any.push_back(d);
        if ((m >= 12 && m <= 18) || m == 20 || m == 24 || (m >= 27 && m <= 44)) named.push_back(d);
        if (m == 3 || m == 6 || m == 8) versions.push_back(d);
    }
    std::printf("vob_cache_bench: %zu objects (%zu named, %zu versions), %d rounds of %ld calls\n",
                any.size(), named.size(), versions.size(), rounds, calls);
    if (named.size() < 16 || versions.size() < 64) vob_bench::fail("too few named objects or versions", 0);
    // Working sets that every cache holds whole (the type cache keeps 64).
    const size_t set = 64, named_set = std::min<size_t>(set, named.size());

    // Well-known numbers this VOB has (an empty slot asks again each time).
    std::vector<vob_wkobj_t> wk;
    for (vob_wkobj_t n = 0; n < 88; ++n) {
        tbs_dbid_t d = 0;
        if (map_get_wk_obj(v, n, &d) == 0 && d) wk.push_back(n);
    }
    if (wk.empty()) vob_bench::fail("no well-known objects", 0);

    struct getter {
        const char *name;
        std::function<void(long)> call;
        std::function<void()> off;  // what makes the next call read
    };
    char name[256];
    const std::vector<getter> getters = {
        {"map_obj_get_mtype",
         [&](long i) {
             vob_mtype_t m;
             CHECK(map_obj_get_mtype(v, any[size_t(i) % set], &m));
             g_sink += uint64_t(m);
         },
         nullptr},
        {"map_obj_get_info",
         [&](long i) {
             uint32_t f;
             vob_mtype_t m;
             tbs_dbid_t t;
             tbs_oid_t o;
             CHECK(map_obj_get_info(v, any[size_t(i) % set], &f, &m, &t, &o));
             g_sink += f + t;
         },
         nullptr},
        {"map_obj_get_name",
         [&](long i) {
             CHECK(map_obj_get_name(v, named[size_t(i) % named_set], sizeof name, name));
             g_sink += uint64_t(name[0]);
         },
         nullptr},
        {"map_ver_get_elem",
         [&](long i) {
             tbs_dbid_t e;
             CHECK(map_ver_get_elem(v, versions[size_t(i) % set], &e));
             g_sink += e;
         },
         nullptr},
        {"map_get_wk_obj",
         [&](long i) {
             tbs_dbid_t d;
             CHECK(map_get_wk_obj(v, wk[size_t(i) % wk.size()], &d));
             g_sink += d;
         },
         [&] { map_wkobj_cache_action(v, 3); }},
    };

    std::printf("\n-- getters: caches on (hits) against off (a database read each call)\n");
    for (const getter &g : getters) {
        series on, off;
        const long off_calls = std::max(1000L, calls / 10);
        for (int r = 0; r < rounds; ++r) {
            CHECK(map_all_cache_action(nullptr, 6, 1));
            off.v.push_back(ns_per_call(off_calls, [&](long i) {
                if (g.off) g.off();
                g.call(i);
            }));
            CHECK(map_all_cache_action(nullptr, 7, 1));
            CHECK(map_all_cache_action(nullptr, 5, 1));
            for (long i = 0; i < long(set); ++i) g.call(i);  // warm
            on.v.push_back(ns_per_call(calls, g.call));
            CHECK(map_all_cache_action(nullptr, 7, 1));
        }
        report(g.name, "on", on, "off", off, "goal: ratio >= 20");
    }

    std::printf("\n-- the kind cache's table at its limit of 256\n");
    CHECK(map_all_cache_action(nullptr, 5, 1));
    {
        series ours, peer;
        std::unordered_map<long, vob_mtype_t> map;
        std::vector<tbs_dbid_t> keys(any.begin(), any.begin() + 256);
        CHECK(map_mtype_cache_action(v, 3));
        for (tbs_dbid_t d : keys) {
            map_mtype_cache_save(v, d, 8);
            map[long(d)] = 8;
        }
        if (v->mtype_cache_count != 256) vob_bench::fail("the kind cache is not full", v->mtype_cache_count);
        const long probes = calls * 10;
        for (int r = 0; r < rounds; ++r) {
            ours.v.push_back(ns_per_call(probes, [&](long i) {
                vob_mtype_t m = 0;
                map_mtype_cache_lookup(v, keys[size_t(i) & 255], &m);
                g_sink += uint64_t(m);
            }));
            peer.v.push_back(ns_per_call(probes, [&](long i) {
                auto it = map.find(long(keys[size_t(i) & 255]));
                g_sink += uint64_t(it->second);
            }));
        }
        report("full-table probe", "unordered_map", peer, "ours", ours, "goal: ratio <= 2");

        series below, at;
        const long saves = 127;
        for (int r = 0; r < rounds; ++r) {
            double b = 0, a = 0;
            for (int rep = 0; rep < 200; ++rep) {
                // Below: 128 held, 127 new keys make 255.  At: 256 held, each
                // new key drops the oldest.
                CHECK(map_mtype_cache_action(v, 3));
                for (int k = 0; k < 128; ++k) map_mtype_cache_save(v, tbs_dbid_t(100000 + k), 8);
                b += ns_per_call(saves, [&](long i) { map_mtype_cache_save(v, tbs_dbid_t(200000 + i), 8); });
                CHECK(map_mtype_cache_action(v, 3));
                for (int k = 0; k < 256; ++k) map_mtype_cache_save(v, tbs_dbid_t(100000 + k), 8);
                a += ns_per_call(saves, [&](long i) { map_mtype_cache_save(v, tbs_dbid_t(200000 + i), 8); });
            }
            below.v.push_back(b / 200);
            at.v.push_back(a / 200);
        }
        report("save", "below the limit", below, "at the limit", at, "goal: ratio <= 2");
    }
    CHECK(map_all_cache_action(nullptr, 7, 1));
    CHECK(map_db_close(v));
    warden.stop();
    fs::remove_all(root);
    return 0;
}
