// Operation-log entry data: encoding and decoding of N mixed entries (every
// arm in turn, random fields of a fixed seed) by our generated codec
// (oplog_encode_data, oplog_decode_data) against rpcgen's routines of the
// same union (tests/oplog/peer/oplog_peer.x with libtirpc), in one run,
// rounds interleaved.  Prints entries per second of both sides per step,
// the median and range over the rounds, and our share of theirs (target:
// >= 1x for both steps).  "encode" is oplog_encode_data with its stream per
// entry; "encode1" the generated routine into one reused buffer, as the
// rpcgen side encodes.
//
//   oplog_data_bench [--entries N] [--rounds R]      (100000, 5)
//
// As run by hand (bench/README.md gives the builds and the pinning):
//
// 100,000 entries cycling through the 203 arms (random fields, fixed seed:
// strings, arrays, optional records, attribute values of every kind, value
// constraints, role maps and process-definition libraries; 85.3 bytes
// each), coded by our generated routines and by rpcgen's routines of the
// entry-data peer's union with libtirpc, rounds interleaved; entries per
// second, median (range) of 5 rounds.  "encode" is `oplog_encode_data` and
// `oplog_encode_free` per entry (the thread's kept stream reused),
// "encode1" the generated routine into one reused buffer as the rpcgen side
// encodes; decode is `oplog_decode_data` and `oplog_decode_free` against
// xdrmem decode and `xdr_free`.  Release, one core, on a machine shared
// with other builds; three runs:
//
// - encode 7.37M/s (6.10-7.68M) against 5.75M/s (5.43-6.07M): 1.28; 8.05M/s
//   against 6.27M/s: 1.28; 7.34M/s against 5.81M/s: 1.26
// - encode1 7.97M/s (7.51-8.89M) against 5.75M/s: 1.38; 1.37; 1.38
// - decode 6.13M/s (4.95-6.88M) against 4.05M/s (3.81-4.28M): 1.51; 7.11M/s
//   against 4.85M/s: 1.47; 6.37M/s against 4.44M/s: 1.43
//
// Before the kept stream, `oplog_encode_data` made and freed a stream record
// and a 1024-byte buffer per entry (two allocations, two frees) and ran at
// 0.82 and 0.79 of the rpcgen encoder; reusing the freed stream takes both
// out of an entry's cost.  Decoding reads through a memory stream that
// lends aligned bytes, so the generated runs of fixed-size fields (ids,
// words) decode in place; through the caller-buffer stream, which lends
// nothing, every field took its own calls and the same data decoded at
// 0.97 to 1.06 of rpcgen.  The role-map arms (210, 211) remain the slowest
// to decode: lib/tbs builds each role map through a copy of its decoded
// bindings.
#include "bench/bench_series.h"
#include "bench/oplog_data_bench_tirpc.h"
#include "lib/vob/query/oplog.h"
#include "lib/vob/tests/support/oplog_wire.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using clk = std::chrono::steady_clock;

double seconds_of(clk::time_point a, clk::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

}  // namespace

int main(int argc, char **argv) {
    size_t n = 100000;
    int rounds = 5;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string a = argv[i];
        if (a == "--entries") n = std::strtoul(argv[i + 1], nullptr, 10);
        else if (a == "--rounds") rounds = std::atoi(argv[i + 1]);
    }
    if (n == 0 || rounds < 1) return 2;

    std::vector<vob_oplog_op_t> arms;
    for (vob_oplog_op_t op = 1; op <= 218; ++op)
        if (oplog_arm_record(op)) arms.push_back(op);
    oplog_test::arm_writer g(11);
    std::vector<oplog_test::bytes_t> entries(n);
    std::vector<char *> ptrs(n);
    std::vector<unsigned> lens(n);
    size_t bytes = 0;
    for (size_t i = 0; i < n; ++i) {
        size_t at;
        entries[i] = g.arm(arms[i % arms.size()], &at);
        ptrs[i] = reinterpret_cast<char *>(entries[i].data());
        lens[i] = unsigned(entries[i].size());
        bytes += lens[i];
    }
    std::printf("%zu entries of %zu arms, %.1f bytes each\n", n, arms.size(), double(bytes) / n);

    // Records decoded once for the encoding loops.
    std::vector<vob_oplog_data_t> recs(n);
    for (size_t i = 0; i < n; ++i) {
        vob_oplog_data_t *out = nullptr;
        if (oplog_decode_data(ptrs[i], lens[i], &recs[i], &out)) {
            std::fprintf(stderr, "our decode of entry %zu failed\n", i);
            return 1;
        }
    }
    tirpc_oplog_records *theirs = tirpc_oplog_decode_all(ptrs.data(), lens.data(), n);
    if (!theirs) {
        std::fprintf(stderr, "the rpcgen decode failed\n");
        return 1;
    }
    static char buf[1 << 16];

    static char ours_buf[1 << 16];
    bench::series our_enc, our_raw, our_dec, rpc_enc, rpc_dec;
    for (int r = 0; r < rounds; ++r) {
        auto t0 = clk::now();
        size_t ob = 0;
        for (size_t i = 0; i < n; ++i) {
            char *p;
            uint32_t len;
            ks_xdr_t *s = nullptr;
            if (oplog_encode_data(&recs[i], &p, &len, &s)) return 1;
            ob += len;
            oplog_encode_free(&s);
        }
        auto t1 = clk::now();
        size_t tb = tirpc_oplog_encode_loop(theirs, buf, sizeof buf);
        auto t2 = clk::now();
        if (ob != bytes || tb != bytes) {
            std::fprintf(stderr, "encoded %zu and %zu bytes of %zu\n", ob, tb, bytes);
            return 1;
        }
        size_t rb = 0;
        for (size_t i = 0; i < n; ++i) {
            ks_xdr_t x{};
            xdrmem_create(&x, ours_buf, sizeof ours_buf, XDR_ENCODE);
            if (!xdr_vob_oplog_data_t(&x, &recs[i])) return 1;
            rb += xdr_getpos(&x);
        }
        auto t2b = clk::now();
        if (rb != bytes) return 1;
        vob_oplog_data_t rec, *out = nullptr;
        for (size_t i = 0; i < n; ++i) {
            if (oplog_decode_data(ptrs[i], lens[i], &rec, &out)) return 1;
            oplog_decode_free(&out);
        }
        auto t3 = clk::now();
        if (!tirpc_oplog_decode_loop(ptrs.data(), lens.data(), n)) return 1;
        auto t4 = clk::now();
        our_enc.v.push_back(n / seconds_of(t0, t1));
        rpc_enc.v.push_back(n / seconds_of(t1, t2));
        our_raw.v.push_back(n / seconds_of(t2, t2b));
        our_dec.v.push_back(n / seconds_of(t2b, t3));
        rpc_dec.v.push_back(n / seconds_of(t3, t4));
    }
    auto show = [](const char *what, const bench::series &ours, const bench::series &rpc) {
        std::printf("%-7s ours %10.0f/s (%.0f-%.0f)  rpcgen %10.0f/s (%.0f-%.0f)  ratio %.2f\n", what,
                    ours.median(), ours.lo(), ours.hi(), rpc.median(), rpc.lo(), rpc.hi(),
                    ours.median() / rpc.median());
    };
    show("encode", our_enc, rpc_enc);
    show("encode1", our_raw, rpc_enc);
    show("decode", our_dec, rpc_dec);
    for (auto &d : recs) {
        vob_oplog_data_t *p = &d;
        oplog_decode_free(&p);
    }
    tirpc_oplog_free_all(theirs);
    return 0;
}
