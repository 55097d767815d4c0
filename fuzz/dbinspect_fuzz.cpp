// dbinspect's reads of a database: the engine's data and key files damaged
// by the input are checked with every check, both by the tree walk and in
// number order.  Damage is reported; no read leaves its page or slot and no
// walk or descent runs away.  Also the width probe's decoders on the raw
// input (a dictionary's first file row, a page 0) and the parallel mode's
// reader of a checker's tally.
//
// Input: patches, each a file byte (0 data, 1 key, 2 both headers), a
// 16-bit offset, a length byte and the bytes.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "dbutil/dbinspect/dbinspect.h"
#include "fuzz/support/fuzz_engine.h"

std::vector<fuzz_bytes> fuzz_seeds() {
    fuzz_engine_db();
    // The data file's chain head, a key node's count and first child, a
    // record id, an owner's member count.
    return {fuzz_bytes{0}, fuzz_bytes{0, 0, 0, 0, 4, 3, 0, 0, 0},
            fuzz_bytes{1, 0x04, 0x04, 2, 0x05, 0x00, 1, 0x06, 0x04, 4, 1, 0, 0, 0},
            fuzz_bytes{0, 0, 0x04, 2, 0x07, 0x00, 0, 0x0A, 0x04, 4, 0xFF, 0xFF, 0xFF, 0x7F}};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool quiet = [] { return std::freopen("/dev/null", "w", stdout) != nullptr; }();
    (void)quiet;
    dbinspect_first_file(data, size);
    dbinspect_page0_width(data, size);
    dbi_tally tally;
    const std::string text(reinterpret_cast<const char *>(data), size);
    dbinspect_parse_tally(text, true, 3, 2, 4, &tally);
    dbinspect_parse_tally(text, false, 0, 0, 0, &tally);
    const fuzz_db &db = fuzz_engine_db();
    fuzz_engine_restore();
    std::vector<uint8_t> dfile = db.data, kfile = db.keys;
    fuzz_engine_patch(dfile, kfile, data, size);
    fuzz_engine_put("f.d01", dfile.data(), dfile.size());
    fuzz_engine_put("f.k01", kfile.data(), kfile.size());
    for (bool walk : {true, false}) {
        dbi_settings s;
        s.sets = s.keys_from_data = s.data_from_keys = s.timestamps = s.counts = true;
        s.key_structure = walk;
        s.db_name = "f";
        dbinspect_run(s);
        fuzz_engine_reset();
    }
    return 0;
}
