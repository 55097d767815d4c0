// The files database control reads from a database or storage directory:
// the dictionary's file table (the names a delete removes), the schema
// version file and the replica uuid file.  Names come out bounded by their
// field, with '/' for '\'; a schema number that reads prints back the same.
#include <cstring>
#include <string>

#include "fuzz/support/fuzz_support.h"
#include "lib/db/core/db__ctrl.h"
#include "lib/db/core/db__dict.h"
#include "lib/db/engine/dbe_dictgen.h"

namespace {

void run_dict(const uint8_t *d, size_t n) {
    std::vector<std::string> names;
    if (!db__ctrl_dict_file_names(d, n, &names)) {
        FUZZ_CHECK(names.empty());
        return;
    }
    FUZZ_CHECK(size_t(DBD_HEADER_BYTES) + names.size() * size_t(DBD_FILE_ROW) <= n);
    for (const std::string &name : names) {
        FUZZ_CHECK(name.size() < size_t(DBD_FILE_NAME_BYTES));
        FUZZ_CHECK(name.find('\\') == std::string::npos);
        FUZZ_CHECK(name.find('\0') == std::string::npos);
    }
}

void run_number(const uint8_t *d, size_t n) {
    int32_t v = 0;
    int32_t r = db__ctrl_parse_schema_version(reinterpret_cast<const char *>(d), n, &v);
    FUZZ_CHECK(r >= -1 && r <= 1);
    if (r == 1) {
        std::string back = std::to_string(v);
        int32_t w = 0;
        FUZZ_CHECK(db__ctrl_parse_schema_version(back.data(), back.size(), &w) == 1 && w == v);
    }
}

// The version file read from disk agrees with the parser of its first
// number.
void run_version_file(const uint8_t *d, size_t n) {
    fuzz_write_file("vob_db_schema_version", d, n);
    int32_t got = db__ctrl_get_schema_version(fuzz_dir().c_str());
    int32_t v = 0;
    std::string text(reinterpret_cast<const char *>(d), n);
    if (got != 0) FUZZ_CHECK(db__ctrl_parse_schema_version(text.data(), text.size(), &v) == 1 && v == got);
}

void run_replica_uuid(const uint8_t *d, size_t n) {
    fuzz_write_file("replica_uuid", d, n);
    tbs_uuid_t u{};
    int32_t r = db__ctrl_read_replica_uuid(fuzz_dir().c_str(), &u);
    FUZZ_CHECK(r == 0 || r == 1);
    db__ctrl_reset_for_tests();
}

const fuzz_case cases[] = {
    {"dictionary", run_dict, [] {
         std::vector<fuzz_bytes> out;
         for (int schema : db__dict_schemas) out.push_back(dbd_encode(db__dict_build(schema)));
         return out;
     }},
    {"number", run_number, [] { return fuzz_texts({"80", " 54\n", "-2147483648", "2147483648", "+7x"}); }},
    {"version file", run_version_file, [] { return fuzz_texts({"80\n", "54", "\t 60\r\n", "x"}); }},
    {"replica uuid", run_replica_uuid, [] {
         return fuzz_texts({"0123abcd.456789ab.cdef.01:23:45:67:89:ab\n", "fedcba98765432100123456789abcdef"});
     }},
};

}  // namespace

std::vector<fuzz_bytes> fuzz_seeds() { return fuzz_case_seeds(cases); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz_dispatch(cases, data, size);
    return 0;
}
