// The transaction activity file: any file read as one is refused or read
// (damaged entries taken as free), and entries can be added, removed and
// the file written back in the current format.  The open does not replay
// the logs it lists (a replay that fails ends the process by design).
#include <algorithm>
#include <cstring>

#include "fuzz/support/fuzz_engine.h"
#include "lib/db/engine/dbe_open.h"
#include "lib/db/engine/dbe_status.h"
#include "lib/db/engine/dbe_taf.h"
#include "lib/db/engine/dbe_task.h"

std::vector<fuzz_bytes> fuzz_seeds() {
    fuzz_engine_restore();
    std::vector<fuzz_bytes> out;
    if (d_open_db("f", "c", nullptr) == 0) {
        taf_add("one.log");
        taf_add("two.log");
        taf_remove_entry("one.log");
        d_close_db(nullptr);
        out.push_back(fuzz_read_file(fuzz_engine_db().dir + "/kestrel.taf"));
        fuzz_bytes old = out.back();
        if (old.size() >= 14) {
            // The old format: the magic, then the entries.
            old.erase(old.begin() + 2, old.begin() + 14);
            old[0] = 0xAF;
            old[1] = 0x1E;
            out.push_back(old);
        }
    }
    return out;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz_engine_restore();
    fuzz_engine_put("kestrel.taf", data, size);
    taf_set_full_wait(0, 0);
    if (d_open_db("f", "c", nullptr) != 0) return 0;
    if (taf_acquire(0) == DBE_OK) {
        for (int i = 0; i < TAF_ENTRIES; ++i) FUZZ_CHECK(taf_entry_name(i).size() < size_t(TAF_NAME_BYTES));
        taf_write_and_unlock();
    }
    if (taf_add("fuzz.log") == DBE_OK) taf_remove_entry("fuzz.log");
    taf_file_sync();
    taf_file_close();
    if (taf_file_open() == DBE_OK) taf_read_file();
    d_close_db(nullptr);
    return 0;
}
