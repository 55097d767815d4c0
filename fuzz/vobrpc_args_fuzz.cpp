// objectd's request decoders: VOB handle and cursor numbers against tables
// holding a few entries, one destroyed and one emptied.  A decode either
// fails or yields an entry of the table; no decode changes a table.
#include "fuzz/support/fuzz_support.h"
#include "lib/vob/vobrpc_handles.h"

namespace {

char g_objs[4];

void fill_tables() {
    static bool done = false;
    if (done) return;
    done = true;
    char buf[4];
    for (char &o : g_objs) {
        vobinfo_t *h = reinterpret_cast<vobinfo_t *>(&o);
        ob_cursor_t *c = reinterpret_cast<ob_cursor_t *>(&o);
        ks_xdr_t x;
        xdrmem_create(&x, buf, sizeof buf, XDR_ENCODE);
        FUZZ_CHECK(xdr_vobrpc_vobh(&x, &h));
        xdrmem_create(&x, buf, sizeof buf, XDR_ENCODE);
        FUZZ_CHECK(xdr_vobrpc_cursor(&x, &c));
    }
    vobrpc_vobh_destroyed(reinterpret_cast<vobinfo_t *>(&g_objs[1]));
    // Cursor 2 ends: its slot is emptied.
    ks_xdr_t x;
    char two[4] = {0, 0, 0, 2};
    xdrmem_create(&x, two, 4, XDR_DECODE);
    ob_cursor_t *c = nullptr;
    FUZZ_CHECK(xdr_vobrpc_cursor(&x, &c));
    c = nullptr;
    xdrmem_create(&x, buf, sizeof buf, XDR_ENCODE);
    FUZZ_CHECK(xdr_vobrpc_cursor(&x, &c));
}

bool ours(const void *p) {
    return p >= static_cast<const void *>(g_objs) && p < static_cast<const void *>(g_objs + 4);
}

void run_vobh(const uint8_t *d, size_t n) {
    fill_tables();
    uint32_t before = vobrpc_known_vobh_count();
    ks_xdr_t x;
    xdrmem_create(&x, reinterpret_cast<char *>(const_cast<uint8_t *>(d)), uint32_t(n), XDR_DECODE);
    vobinfo_t *h = nullptr;
    if (xdr_vobrpc_vobh(&x, &h)) FUZZ_CHECK(ours(h) && h != reinterpret_cast<vobinfo_t *>(&g_objs[1]));
    FUZZ_CHECK(vobrpc_known_vobh_count() == before);
}

void run_cursor(const uint8_t *d, size_t n) {
    fill_tables();
    uint32_t before = vobrpc_cursors_in_use();
    ks_xdr_t x;
    xdrmem_create(&x, reinterpret_cast<char *>(const_cast<uint8_t *>(d)), uint32_t(n), XDR_DECODE);
    ob_cursor_t *c = nullptr;
    if (xdr_vobrpc_cursor(&x, &c)) {
        FUZZ_CHECK(!c || ours(c));
        // The reply of the same call hands the number back unchanged.
        char buf[4];
        xdrmem_create(&x, buf, sizeof buf, XDR_ENCODE);
        FUZZ_CHECK(xdr_vobrpc_cursor(&x, &c));
        if (!c) {
            // A listing without a cursor took no slot.
            FUZZ_CHECK(vobrpc_cursors_in_use() == before);
        }
    }
    FUZZ_CHECK(vobrpc_cursors_in_use() == before);
}

std::vector<fuzz_bytes> word_seeds() {
    return {{0, 0, 0, 0, 0, 0, 0, 2}, {0, 0, 0, 3, 0, 0, 0, 1}, {0x7f, 0xff, 0xff, 0xff}};
}

const fuzz_case cases[] = {
    {"VOB handle", run_vobh, word_seeds},
    {"cursor", run_cursor, word_seeds},
};

}  // namespace

std::vector<fuzz_bytes> fuzz_seeds() { return fuzz_case_seeds(cases); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz_dispatch(cases, data, size);
    return 0;
}
