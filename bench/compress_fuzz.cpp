// libFuzzer target of the block decompressor: any input either decodes to
// its claimed length or is refused, within bounds.  Inputs that decode are
// compressed again and must round-trip.
#include <cstdlib>
#include <cstring>

#include "lib/ks/compress.h"
#include "lib/ks/stg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > UINT32_MAX) return 0;
    uint32_t n = 0;
    unsigned char *out = compress_uncompress(static_cast<uint32_t>(size), data, &n);
    if (!out) return 0;
    uint32_t m = 0, k = 0;
    unsigned char *again = compress_compress(n, out, &m);
    unsigned char *back = again ? compress_uncompress(m, again, &k) : nullptr;
    if (!back || k != n || std::memcmp(back, out, n) != 0) std::abort();
    stg_free(back);
    stg_free(again);
    stg_free(out);
    return 0;
}
