// The registry stand-in's values file: a key whose ".values" file holds the
// input is opened, its values queried and enumerated into buffers of
// several sizes, changed and written back.
#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "fuzz/support/fuzz_support.h"
#include "platform/registry.h"

namespace {

const char *const kKey = "SOFTWARE\\Fuzz";

std::string key_dir() { return host_root() + "/registry/HKLM/SOFTWARE/Fuzz"; }

void make_dirs() {
    std::string p = host_root();
    for (const char *c : {"/registry", "/HKLM", "/SOFTWARE", "/Fuzz"}) mkdir((p += c).c_str(), 0700);
}

}  // namespace

std::vector<fuzz_bytes> fuzz_seeds() {
    make_dirs();
    host_hkey_t k;
    std::vector<fuzz_bytes> out;
    if (host_reg_create_key(HOST_HKEY_LOCAL_MACHINE, kKey, &k) != 0) return out;
    uint32_t word = 0x12345678;
    const char multi[] = "one\0two\0";
    host_reg_set_value(k, "Word", HOST_REG_DWORD, &word, 4);
    host_reg_set_value(k, "Text", HOST_REG_SZ, "C:\\orvo", 8);
    host_reg_set_value(k, "Path", HOST_REG_EXPAND_SZ, "%HOME%/x", 9);
    host_reg_set_value(k, "List", HOST_REG_MULTI_SZ, multi, sizeof multi);
    host_reg_set_value(k, "", HOST_REG_BINARY, "\x00\x01\x02", 3);
    host_reg_close_key(k);
    out.push_back(fuzz_read_file(key_dir() + "/.values"));
    return out;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool once = (make_dirs(), true);
    (void)once;
    std::string path = key_dir() + "/.values";
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    host_hkey_t k;
    if (host_reg_open_key(HOST_HKEY_LOCAL_MACHINE, kKey, &k) != 0) return 0;
    for (uint32_t i = 0; i < 64; ++i) {
        char name[32];
        uint32_t name_size = sizeof name, type = 0, data_size = 0;
        unsigned rc = host_reg_enum_value(k, i, name, &name_size, &type, nullptr, &data_size);
        if (rc == 259) break;
        if (rc != 0 && rc != 234) break;
        // Room for the largest size the queries below offer.
        std::vector<uint8_t> buf(std::max<uint32_t>(data_size, 3) + 1);
        // A query writes at most the size it is given.
        for (uint32_t cap : {uint32_t(0), uint32_t(3), data_size}) {
            uint32_t n = cap;
            if (rc == 0) host_reg_query_value(k, name, &type, buf.data(), &n);
        }
        uint32_t small = 2;
        char tiny[2];
        host_reg_enum_value(k, i, tiny, &small, &type, nullptr, nullptr);
    }
    uint32_t v = 1;
    host_reg_set_value(k, "Added", HOST_REG_DWORD, &v, 4);
    host_reg_delete_value(k, "Word");
    host_reg_close_key(k);
    return 0;
}
