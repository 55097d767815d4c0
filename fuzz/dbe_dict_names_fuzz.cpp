// The name section of a dictionary, read by the single-user engine's
// dict_read_names: whatever bytes follow the binary tables give one name
// per table row, each at most 47 characters, and nothing is left allocated.
#include <cstring>

#include "fuzz/support/fuzz_engine.h"
#include "lib/db/engine/dbe_dict.h"
#include "lib/db/engine/dbe_dictnames.h"
#include "lib/db/engine/dbe_filelayout.h"
#include "lib/db/engine/dbe_open.h"
#include "lib/db/engine/dbe_task.h"

namespace {

// The dictionary's tables without their name section.
fuzz_bytes tables() {
    const fuzz_bytes &d = fuzz_engine_db().dict;
    if (d.size() < size_t(DBD_HEADER_BYTES)) return d;
    int16_t counts[DBT_COUNT];
    for (int t = 0; t < DBT_COUNT; ++t) counts[t] = le_get_i16(&d[size_t(8 + 2 * t)]);
    size_t at = size_t(dbd_names_offset(counts));
    return fuzz_bytes(d.begin(), d.begin() + long(std::min(at, d.size())));
}

void free_names(char **a, int n) {
    if (!a) return;
    for (int i = 0; i < n; ++i) {
        if (std::strlen(a[i]) > 47) std::abort();
        std::free(a[i]);
    }
    std::free(a);
}

}  // namespace

std::vector<fuzz_bytes> fuzz_seeds() {
    const fuzz_bytes &d = fuzz_engine_db().dict;
    const size_t at = tables().size();
    std::vector<fuzz_bytes> out{fuzz_bytes(d.begin() + long(at), d.end())};
    for (const char *s : {"sys\r\nobj\r\nname\r\n", "a\xFF" "b\xFF", "", "\n\n\n\n\n\n\n\n\n\n"})
        out.emplace_back(s, s + std::strlen(s));
    out.emplace_back(300, uint8_t('x'));
    return out;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz_engine_restore();
    fuzz_bytes dict = tables();
    dict.insert(dict.end(), data, data + size);
    fuzz_engine_put("f.dbd", dict.data(), dict.size());
    if (d_open_db("f", "o", nullptr) != 0) return 0;
    dict_names n;
    if (dict_read_names(&n, 0) == 0) {
        const dbe_db_entry &e = dbe_cur().dbs[0];
        free_names(n.record_names, e.count[DBT_RECORD]);
        free_names(n.field_names, e.count[DBT_FIELD]);
        free_names(n.set_names, e.count[DBT_SET]);
    }
    d_close_db(nullptr);
    return 0;
}
