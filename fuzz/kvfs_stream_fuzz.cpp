// The data stream's block reader: the first eight bytes of the input are
// the size the receiver expects, the rest arrive in pieces of the sizes
// the reader asks for (or less, as short reads give them).  The reader
// never wants more than a block, never takes data past the declared size,
// and completes only with the size and the checksum it was sent.
#include <algorithm>
#include <cstring>

#include "fuzz/support/fuzz_support.h"
#include "lib/kvfs/client/kvfs_sockutl.h"

namespace {

void put32(fuzz_bytes *b, uint32_t v) {
    for (int k = 3; k >= 0; --k) b->push_back(uint8_t(v >> (8 * k)));
}

void run(const uint8_t *d, size_t n) {
    if (n < 9) return;
    uint64_t expected = 0;
    for (int i = 0; i < 8; ++i) expected = expected << 8 | d[i];
    const size_t piece = d[8] % 7 + 1;  // the largest short read
    d += 9, n -= 9;
    kvfs_stream_reader_t r(expected);
    uint64_t data = 0;
    uint32_t crc = 0xFFFFFFFFu;
    while (n && r.phase != kvfs_stream_reader_t::DONE && r.phase != kvfs_stream_reader_t::FAILED) {
        size_t want = r.want();
        FUZZ_CHECK(want > 0 && want <= KVFS_MAX_BLOCK);
        size_t k = std::min({want, n, piece * 997});
        const uint8_t *out = nullptr;
        size_t out_n = 0;
        if (r.take(d, k, &out, &out_n) != 0) break;
        FUZZ_CHECK(out_n <= k);
        if (out_n) crc = kvfs_crc32(crc, out, out_n);
        data += out_n;
        FUZZ_CHECK(data <= expected && data == r.total);
        d += k, n -= k;
    }
    if (r.phase == kvfs_stream_reader_t::DONE) FUZZ_CHECK(data == expected && r.crc == crc);
    if (r.phase == kvfs_stream_reader_t::FAILED) FUZZ_CHECK(r.want() == 0 && !r.why().empty());
}

fuzz_bytes stream(uint64_t expected, const std::string &payload, bool good_sum) {
    fuzz_bytes b;
    for (int k = 7; k >= 0; --k) b.push_back(uint8_t(expected >> (8 * k)));
    b.push_back(3);
    put32(&b, 0x4B564653);
    put32(&b, 1);
    put32(&b, uint32_t(expected >> 32));
    put32(&b, uint32_t(expected));
    put32(&b, uint32_t(payload.size()));
    b.insert(b.end(), payload.begin(), payload.end());
    put32(&b, 0);
    put32(&b, 0);
    put32(&b, uint32_t(payload.size()));
    uint32_t sum = ~kvfs_crc32(0xFFFFFFFFu, reinterpret_cast<const uint8_t *>(payload.data()),
                               payload.size());
    put32(&b, good_sum ? sum : sum ^ 1);
    return b;
}

std::vector<fuzz_bytes> seeds() {
    return {stream(5, "hello", true), stream(5, "hello", false), stream(6, "hello", true),
            stream(0x80000000u, "x", true)};
}

const fuzz_case kCases[] = {{"reader", run, seeds}};

}  // namespace

std::vector<fuzz_bytes> fuzz_seeds() { return fuzz_case_seeds(kCases); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool once = (fuzz_quiet_messages(), true);
    (void)once;
    fuzz_dispatch(kCases, data, size);
    return 0;
}
