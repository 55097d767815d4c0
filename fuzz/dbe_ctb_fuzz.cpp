// The engine's country table (kestrel.ctb, in CTBPATH): any file read as
// one at open, after which string keys are compared through it while the
// database's keys are walked, looked up and added to.
#include <cstdio>
#include <cstring>

#include "fuzz/support/fuzz_engine.h"
#include "lib/db/engine/dbe_country.h"
#include "lib/db/engine/dbe_key.h"
#include "lib/db/engine/dbe_open.h"
#include "lib/db/engine/dbe_record.h"

std::vector<fuzz_bytes> fuzz_seeds() {
    return fuzz_texts({"a,A,1,a\nb,B,2,b\r\nc,c,0,cz\n", "ignorecase\n\xe4,a,1,ae\n\xf6,o,1,oe\n",
                       "z,a,255,\n,,-1,ab\n"});
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const fuzz_db &db = fuzz_engine_db();
    static bool once = (setenv("CTBPATH", db.dir.c_str(), 1), fuzz_quiet_messages(), true);
    (void)once;
    fuzz_engine_restore();
    fuzz_engine_put(DBE_CTB_NAME, data, size);
    if (d_open_db("f", "o", nullptr) != 0) return 0;
    fuzz_engine_walk();
    // Names taken from the table's own lines, compared with the keys there.
    for (size_t at = 0, i = 0; at < size && i < 4; ++i) {
        fz_obj o{};
        size_t n = std::min(sizeof o.name - 1, size - at);
        std::memcpy(o.name, data + at, n);
        at += n;
        d_lookup_key(FZ_FLD_NAME, o.name, nullptr, 0);
        o.size = int32_t(i);
        d_create_record(FZ_REC_OBJ, &o, nullptr, 0);
    }
    fuzz_engine_walk();
    d_close_db(nullptr);
    return 0;
}
