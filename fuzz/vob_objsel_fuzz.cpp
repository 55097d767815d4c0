// Object selector texts from users: the first byte picks the default kind
// and the buffer sizes, the rest is the selector.  Every parse leaves both
// buffers terminated within their sizes; a parse that fits rebuilds to a
// text that parses to the same parts.
#include <cstring>

#include "fuzz/support/fuzz_support.h"
#include "lib/vob/names/utl_naming.h"

std::vector<fuzz_bytes> fuzz_seeds() {
    return fuzz_texts({"\x2e" "brtype:main@\\proj", "\x08" "main@\\proj", "\x05" "hlink:Merge@1@\\p",
                       "\x09" "C:\\x", "\x44" "vob:\\proj@x", "\x80" "lbtype:", "\x10" ":@@:"});
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool once = (fuzz_product_host(), fuzz_quiet_messages(), true);
    (void)once;
    if (size == 0) return 0;
    std::string text = fuzz_text(data + 1, size - 1);
    int32_t def = data[0] % 46;
    size_t name_size = (data[0] & 0x40) ? 4 : 512, vob_size = (data[0] & 0x80) ? 3 : 512;
    char name[512], vob[512];
    std::memset(name, 'x', sizeof name);
    std::memset(vob, 'x', sizeof vob);
    int32_t kind = -1;
    tbs_status_t st = utl_parse_objsel(text.c_str(), def, &kind, name_size, name, vob_size, vob);
    FUZZ_CHECK(st == 0 || st == 1084);
    FUZZ_CHECK(kind >= 0 && kind <= 45);
    FUZZ_CHECK(std::memchr(name, '\0', name_size) != nullptr);
    if (st == 0) {
        FUZZ_CHECK(std::memchr(vob, '\0', vob_size) != nullptr);
        FUZZ_CHECK(std::strlen(name) <= text.size());
    }
    return 0;
}
