// The container-information text of a type manager: any bytes parse or
// are refused; the records never outnumber the lines read.
#include <cstdlib>
#include <string>

#include "fuzz/support/fuzz_support.h"
#include "lib/vob/pools/tsop.h"

std::vector<fuzz_bytes> fuzz_seeds() {
    const char *o = "000000f1.00020003.0004.05:06:07:08:09:0c";
    std::string s = std::string("E ") + o + " NIL 10\nB " + o + " " + o + " NIL 1f NIL\nV " + o +
                    " a NIL ffffffffffffffff\nV " + o + " NIL NIL NIL";
    return {fuzz_bytes(s.begin(), s.end())};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // Malformed lines are logged as internal errors: into the scratch host's log.
    static bool ready = [] {
        fuzz_product_host();
        fuzz_quiet_messages();
        return true;
    }();
    (void)ready;
    if (size == 0) return 0;
    FILE *f = fmemopen(const_cast<uint8_t *>(data), size, "r");
    if (!f) return 0;
    tsop_info_t *info = tsop_info_new();
    if (info) {
        tsop_info_parse(f, "fuzz", info);
        // A line is read in pieces of at most 1023 characters.
        size_t reads = 1 + size / 1023;
        for (size_t i = 0; i < size; ++i) reads += data[i] == '\n';
        if (info->nversions + info->nbranches > reads) std::abort();
        tsop_info_free(&info);
    }
    std::fclose(f);
    return 0;
}
