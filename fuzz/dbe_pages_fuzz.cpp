// The engine's data and key files: pages the engine wrote, damaged by the
// input (or replaced by it whole), are read through every kind of walk and
// changed through record, set and key operations.  Damage gives errors; no
// read goes outside a page and no walk runs away.
//
// Input: a mode byte; mode 0: patches, each a file byte (0 data, 1 key, 2
// both headers), a 16-bit offset, a length byte and the bytes; mode 1: the
// data file's length (16 bits), the data file, then the key file.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "fuzz/support/fuzz_engine.h"
#include "lib/db/engine/dbe_key.h"
#include "lib/db/engine/dbe_open.h"
#include "lib/db/engine/dbe_record.h"
#include "lib/db/engine/dbe_set.h"
#include "lib/db/engine/dbe_slots.h"

std::vector<fuzz_bytes> fuzz_seeds() {
    const fuzz_db &db = fuzz_engine_db();
    fuzz_bytes whole{1, uint8_t(db.data.size()), uint8_t(db.data.size() >> 8)};
    whole.insert(whole.end(), db.data.begin(), db.data.end());
    whole.insert(whole.end(), db.keys.begin(), db.keys.end());
    // A few patches: the data file's next slot, a key node's count, a
    // record id.
    fuzz_bytes patches{0, 0, 8, 0, 2, 0xFF, 0x7F, 1, 0x04, 0x04, 2, 0xFF, 0xFF, 0, 0x04, 0x04, 2, 0x05, 0x00};
    return {whole, patches};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    const fuzz_db &db = fuzz_engine_db();
    fuzz_engine_restore();
    std::vector<uint8_t> dfile = db.data, kfile = db.keys;
    if (data[0] & 1) {
        if (size < 3) return 0;
        size_t n = std::min<size_t>(size_t(data[1] | data[2] << 8), size - 3);
        dfile.assign(data + 3, data + 3 + n);
        kfile.assign(data + 3 + n, data + size);
    } else {
        fuzz_engine_patch(dfile, kfile, data + 1, size - 1);
    }
    fuzz_engine_put("f.d01", dfile.data(), dfile.size());
    fuzz_engine_put("f.k01", kfile.data(), kfile.size());
    if (d_open_db("f", "o", nullptr) != 0) return 0;
    fuzz_engine_walk();
    // Changes that follow the delete chains, split and merge nodes, and
    // relink sets.
    for (int i = 0; i < 4; ++i) {
        fz_obj o{};
        std::snprintf(o.name, sizeof o.name, "new%d", i);
        o.size = i;
        if (d_create_record(FZ_REC_OBJ, &o, nullptr, 0) != 0) continue;
        d_connect_member(FZ_SET_OBJS, nullptr, 0);
        d_store_optional_key(FZ_FLD_TAG, nullptr, 0);
    }
    int steps = 0;
    for (int32_t st = d_first_key(FZ_FLD_SIZE, nullptr, 0); st == 0 && steps < 6; ++steps) {
        fz_obj o{};
        if (d_read_record(&o, nullptr, 0) == 0) {
            o.size = 100 + steps;  // re-keys the size and the compound key
            d_write_record(&o, nullptr, 0);
        }
        int32_t when = steps;
        d_write_field(FZ_FLD_WHEN, &when, nullptr, 0);
        d_delete_optional_key(FZ_FLD_TAG, nullptr, 0);
        if (d_disconnect_member(FZ_SET_OBJS, nullptr, 0) == 0) d_delete_record(nullptr, 0);
        st = d_first_key(FZ_FLD_SIZE, nullptr, 0);
    }
    dbe_chain_stats stats;
    d_delete_chain_stats("f.d01", &stats, nullptr, 0);
    d_delete_chain_stats("f.k01", &stats, nullptr, 0);
    fuzz_engine_walk();
    d_close_db(nullptr);
    return 0;
}
