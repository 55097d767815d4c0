// The stand-in managers' container format: any bytes decode or fail
// without reading past the input; a decoded container encodes back to
// the same bytes.
#include <cstdlib>
#include <string>

#include "fuzz/support/fuzz_support.h"
#include "platform/mgr_store.h"

std::vector<fuzz_bytes> fuzz_seeds() {
    mgr_store_t s;
    s.element = "0a1b2c3d.e4f5.11aa.bb.cc.dd.ee.ff.01";
    s.branches.emplace_back("0a1b2c3d.e4f5.11aa.bb.cc.dd.ee.ff.02", 12);
    s.versions.emplace_back("0a1b2c3d.e4f5.11aa.bb.cc.dd.ee.ff.00", "");
    s.versions.emplace_back("k2", "two\nlines\n");
    std::string b = mgr_store_encode(s);
    return {fuzz_bytes(b.begin(), b.end())};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string bytes(reinterpret_cast<const char *>(data), size);
    mgr_store_t s;
    if (mgr_store_decode(bytes, &s) && mgr_store_encode(s) != bytes) std::abort();
    return 0;
}
