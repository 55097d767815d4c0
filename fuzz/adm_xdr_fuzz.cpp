// The administrative protocol: the request and reply of every procedure.
// What decodes encodes, decodes again and encodes to the same bytes; both
// copies and whatever a failed decode left are freed; no block the decoder
// asks for exceeds what the input could describe, also when it comes in
// fragments that hide the record's end.
#include "fuzz/support/fuzz_support.h"
#include "lib/ks/xdr_int.h"
#include "lib/vob/clients/adm_xdr.h"

namespace {

size_t g_largest = 0;

template <class T, auto Fn> void run(const uint8_t *d, size_t n) {
    g_largest = 0;
    ks_xdr_alloc_hook = [](size_t bytes) { g_largest = bytes > g_largest ? bytes : g_largest; };
    fuzz_xdr_round_trip<T>(ks_xdrproc<Fn>, d, n);
    // A byte array takes a unit a byte; records are smaller than 4 KiB.
    FUZZ_CHECK(g_largest <= n + 4096);
    // In fragments that hide the record's end, a claimed count grows its
    // block only as the bytes arrive (from a first block of 64 KiB).
    g_largest = 0;
    T f{};
    fuzz_xdr_decode_fragmented(ks_xdrproc<Fn>, &f, d, n);
    xdr_free(ks_xdrproc<Fn>, &f);
    ks_xdr_alloc_hook = nullptr;
    FUZZ_CHECK(g_largest <= n + 65536 + 4096);
}

void word(fuzz_bytes *b, uint32_t w) {
    for (int s = 24; s >= 0; s -= 8) b->push_back(uint8_t(w >> s));
}

template <class T, auto Fn> std::vector<fuzz_bytes> seeds_of() {
    T v{};
    if constexpr (requires { v.head; }) v.head.binding = 1;
    std::vector<fuzz_bytes> out{fuzz_xdr_seed<T>(ks_xdrproc<Fn>, v)};
    if constexpr (requires { v.status; }) {
        v.status = 1004;
        out.push_back(fuzz_xdr_seed<T>(ks_xdrproc<Fn>, v));
    }
    if constexpr (requires { v.max; v.bytes; }) {
        // A 28-byte property reply claiming 4,278,387,459 bytes, and 2^32-1.
        for (uint32_t claim : {0xFF030303u, 0xFFFFFFFFu}) {
            fuzz_bytes b;
            for (uint32_t w : {0u, 0xFFFFFFFFu, 1u, 3u, claim, 0x61u, 0x62u}) word(&b, w);
            out.push_back(b);
        }
    }
    return out;
}

#define ADM_CASES(n, name, cname, req, rep, retry)                            \
    {#name " request", run<req, xdr_##req>, seeds_of<req, xdr_##req>},        \
    {#name " reply", run<rep, xdr_##rep>, seeds_of<rep, xdr_##rep>},
const fuzz_case cases[] = {ADM_PROC_TABLE(ADM_CASES)};
#undef ADM_CASES

}  // namespace

std::vector<fuzz_bytes> fuzz_seeds() { return fuzz_case_seeds(cases); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz_dispatch(cases, data, size);
    return 0;
}
