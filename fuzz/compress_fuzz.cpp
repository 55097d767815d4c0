// Compressed data blocks: any input either decodes to its claimed length or
// is refused, within bounds.  Inputs that decode are compressed again and
// must round-trip.
#include <cstring>

#include "fuzz/support/fuzz_support.h"
#include "lib/ks/compress.h"
#include "lib/ks/stg.h"

std::vector<fuzz_bytes> fuzz_seeds() {
    std::vector<fuzz_bytes> seeds;
    std::string runs(300, 'a');
    for (int i = 0; i < 256; ++i) runs += char(i);
    for (const std::string &s : {std::string(), std::string("x"), std::string("abcabcabcabc"),
                                 runs, std::string(5000, '\x80') + "tail"}) {
        uint32_t n = 0;
        unsigned char *c = compress_compress(uint32_t(s.size()), s.data(), &n);
        if (!c) continue;
        seeds.emplace_back(c, c + n);
        stg_free(c);
    }
    return seeds;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > UINT32_MAX) return 0;
    uint32_t n = 0;
    unsigned char *out = compress_uncompress(static_cast<uint32_t>(size), data, &n);
    if (!out) return 0;
    uint32_t m = 0, k = 0;
    unsigned char *again = compress_compress(n, out, &m);
    unsigned char *back = again ? compress_uncompress(m, again, &k) : nullptr;
    FUZZ_CHECK(back && k == n && std::memcmp(back, out, n) == 0);
    stg_free(back);
    stg_free(again);
    stg_free(out);
    return 0;
}
