// The engine's dictionary: any file read as a dictionary is refused or
// opens a database that the engine can walk, initialise and fill without
// reading or writing outside its records.
#include <algorithm>
#include <cstring>

#include "fuzz/support/fuzz_engine.h"
#include "lib/db/engine/dbe_dict.h"
#include "lib/db/engine/dbe_dictgen.h"
#include "lib/db/engine/dbe_open.h"
#include "lib/db/engine/dbe_record.h"
#include "lib/db/engine/dbe_slots.h"
#include "lib/db/engine/dbe_task.h"

std::vector<fuzz_bytes> fuzz_seeds() {
    std::vector<fuzz_bytes> out{fuzz_engine_db().dict};
    for (const char *text : {
             "file a.d01 d 512 4 100\nfile a.k01 k 512 10 40\nrecord sys a.d01 34 34 system\n"
             "record obj a.d01 82 42 timestamped\nfield name c 16 42 key=u:a.k01\nfield size l 4 58\n"
             "compound nk d a.k01 20 name:0 size:16:d\nset objs n sys 10\nmember obj 18 name\n",
             "file m.d01 d 512 4 100\nfile m.k01 k 512 4 32\nrecord msys m.d01 20 10 system\n"
             "record rec m.d01 40 10\nfield id l 4 10 key=u:m.k01\nfield name c 8 14 key=d:m.k01 dims=8\n"
             "field code s 2 22\nfield tag c 6 24 dims=6\ncompound ct d m.k01 8 code:0 tag:2:d\n",
             "file o.d01 d 1024 8 100\nrecord sys o.d01 40 40 system\nrecord item o.d01 90 66\n"
             "field g g 8 66\nfield a l 4 66 group\nfield b l 4 70 group\nfield arr s 12 74 dims=2,3\n"}) {
        dbd_schema s;
        std::string err;
        if (dbd_parse_text(text, s, &err)) out.push_back(dbd_encode(s));
    }
    return out;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz_engine_restore();
    fuzz_bytes dict(data, data + size);
    // File rows name files of the database directory only.
    if (dict.size() >= size_t(DBD_HEADER_BYTES)) {
        int files = int16_t(dict[8] | dict[9] << 8);
        for (int i = 0; i < files; ++i) {
            size_t at = size_t(DBD_HEADER_BYTES) + size_t(i) * DBD_FILE_ROW;
            if (at >= dict.size()) break;
            fuzz_engine_confine(dict.data() + at, std::min<size_t>(DBD_FILE_NAME_BYTES, dict.size() - at));
        }
    }
    fuzz_engine_put("f.dbd", dict.data(), dict.size());
    if (d_open_db("f", "o", nullptr) != 0) return 0;
    fuzz_engine_walk();
    // Every record type gets a record, over the files as they are and over
    // files made for this dictionary.
    const dbe_task &t = dbe_cur();
    int records = t.dbs.empty() ? 0 : t.dbs[0].count[DBT_RECORD];
    for (int round = 0; round < 2; ++round) {
        for (int r = 0; r < records; ++r) {
            std::vector<uint8_t> buf(4096, uint8_t(r * 31 + round));
            d_create_record(DBE_RECORD_BASE + r, buf.data(), nullptr, 0);
            d_read_record(buf.data(), nullptr, 0);
            d_delete_record(nullptr, 0);
        }
        if (round == 0 && d_init_database(nullptr, 0) != 0) break;
    }
    fuzz_engine_walk();
    d_close_db(nullptr);
    return 0;
}
