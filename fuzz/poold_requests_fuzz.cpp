// The request routines of poold's procedure table, as the dispatcher
// decodes them: the first byte picks a row, the rest is its arguments.
// What decodes must encode, decode again and encode to the same bytes;
// every decode, failed or not, is freed.
#include <cstddef>
#include <vector>

#include "fuzz/support/fuzz_support.h"
#include "lib/vob/vobsvr.h"

namespace {

const std::vector<const vobsvr_row_t *> &rows() {
    static const std::vector<const vobsvr_row_t *> r = [] {
        std::vector<const vobsvr_row_t *> v;
        for (uint32_t n = 1; n < VOBSVR_NUM_PROCS; ++n)
            if (const vobsvr_row_t *p = vobsvr_row(n); p && p->handler) v.push_back(p);
        return v;
    }();
    return r;
}

// Room for the largest request record.
struct request_area {
    alignas(std::max_align_t) unsigned char bytes[8192];
};

void round_trip(const vobsvr_row_t &r, const uint8_t *d, size_t n) {
    FUZZ_CHECK(r.req_size <= sizeof(request_area));
    fuzz_xdr_round_trip<request_area>(r.req, d, n);
}

void words(fuzz_bytes *out, std::initializer_list<uint32_t> w) {
    for (uint32_t v : w)
        for (int s = 24; s >= 0; s -= 8) out->push_back(static_cast<uint8_t>(v >> s));
}

}  // namespace

std::vector<fuzz_bytes> fuzz_seeds() {
    std::vector<fuzz_bytes> out;
    const auto &r = rows();
    for (size_t i = 0; i < r.size(); ++i) {
        // A header (stamp, sequence, uuid), then a pathname "s/x" and small
        // numbers, which fit most rows.
        fuzz_bytes s = {static_cast<uint8_t>(i)};
        words(&s, {7, 1, 1, 2, 3, 4, 3, 0x732f7800, 1, 5, 0, 0, 0, 0});
        out.push_back(s);
        fuzz_bytes t = {static_cast<uint8_t>(i)};
        words(&t, {7, 1, 0, 0, 0, 0, 0xffffffffu, 0x80000000u});
        out.push_back(t);
    }
    return out;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    const auto &r = rows();
    round_trip(*r[data[0] % r.size()], data + 1, size - 1);
    return 0;
}
