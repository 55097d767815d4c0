// The administrative protocol: the request and reply of every procedure.
// What decodes encodes, decodes again and encodes to the same bytes; both
// copies and whatever a failed decode left are freed; no block the decoder
// asks for exceeds what the input could describe.
#include "fuzz/support/fuzz_support.h"
#include "lib/ks/xdr_int.h"
#include "lib/vob/adm_xdr.h"

namespace {

size_t g_largest = 0;

template <class T, auto Fn> void run(const uint8_t *d, size_t n) {
    g_largest = 0;
    ks_xdr_alloc_hook = [](size_t bytes) { g_largest = bytes > g_largest ? bytes : g_largest; };
    fuzz_xdr_round_trip<T>(ks_xdrproc<Fn>, d, n);
    ks_xdr_alloc_hook = nullptr;
    // A byte array takes a unit a byte; records are smaller than 4 KiB.
    FUZZ_CHECK(g_largest <= n + 4096);
}

template <class T, auto Fn> std::vector<fuzz_bytes> seeds_of() {
    T v{};
    if constexpr (requires { v.head; }) v.head.binding = 1;
    std::vector<fuzz_bytes> out{fuzz_xdr_seed<T>(ks_xdrproc<Fn>, v)};
    if constexpr (requires { v.status; }) {
        v.status = 1004;
        out.push_back(fuzz_xdr_seed<T>(ks_xdrproc<Fn>, v));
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
