// The request routines of poold's procedure table, as the dispatcher
// decodes them: the first byte picks a row, the rest is its arguments.
// What decodes must encode, decode again and encode to the same bytes;
// every decode, failed or not, is freed.  The same bytes as the row's
// reply: one that decodes whole is given a failing status and freed, as
// the dispatcher frees a reply its handler built before the status was
// known (nothing may stay: LeakSanitizer watches).
#include <cstddef>
#include <vector>

#include "fuzz/support/fuzz_support.h"
#include "lib/kvfs/poold/vobsvr.h"
#include "lib/vob/clients/vobsvr_xdr.h"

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

void failed_reply(const vobsvr_row_t &r, const uint8_t *d, size_t n) {
    FUZZ_CHECK(r.reply_size <= sizeof(request_area));
    request_area a{};
    if (fuzz_xdr_decode(r.reply, a.bytes, d, n)) {
        auto &h = *reinterpret_cast<vobsvr_hdr_reply_t *>(a.bytes);
        if (h.status == 0) h.status = 1067;
    }
    xdr_free(r.reply, a.bytes);
}

void words(fuzz_bytes *out, std::initializer_list<uint32_t> w) {
    for (uint32_t v : w)
        for (int s = 24; s >= 0; s -= 8) out->push_back(static_cast<uint8_t>(v >> s));
}

}  // namespace

// A reply of proc with a pathname, behind its row's selector byte.
template <class T> fuzz_bytes reply_seed(uint32_t proc, T reply) {
    const auto &r = rows();
    size_t i = 0;
    while (i < r.size() && r[i] != vobsvr_row(proc)) ++i;
    fuzz_bytes b = {static_cast<uint8_t>(i)};
    fuzz_bytes e = fuzz_xdr_seed<T>(r[i]->reply, reply);
    b.insert(b.end(), e.begin(), e.end());
    return b;
}

std::vector<fuzz_bytes> fuzz_seeds() {
    std::vector<fuzz_bytes> out;
    // Replies of create (28) and make permanent (36, 37) that fail after
    // their pathname was built.
    static char path[] = "s/12/3f/src.1";
    out.push_back(reply_seed(28, vobsvr_create_container_reply_t{{7, 0}, 13, {path, 0}}));
    for (uint32_t proc : {36u, 37u})
        out.push_back(reply_seed(proc, vobsvr_make_container_permanent_reply_t{{7, 0}, 13, {path, 0}, 5, {1, 2}}));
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
    const vobsvr_row_t &row = *r[data[0] % r.size()];
    round_trip(row, data + 1, size - 1);
    if (row.frees) failed_reply(row, data + 1, size - 1);
    return 0;
}
