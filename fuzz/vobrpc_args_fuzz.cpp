// objectd's request decoders: the request of every served procedure, and
// VOB handle and cursor numbers against tables holding a few entries, one
// destroyed and one emptied.  A decode either fails or yields an entry of
// the table; no decode changes a table; every decode, failed or not, is
// freed, and no block it asks for exceeds what the input could describe.
#include <vector>

#include "fuzz/support/fuzz_support.h"
#include "lib/ks/xdr_int.h"
#include "lib/vob/vobrpc_dispatch.h"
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

size_t g_largest = 0;

template <uint32_t N> void run_request(const uint8_t *d, size_t n) {
    fill_tables();
    const vobrpc_proc_t *p = vobrpc_proc_of(N);
    FUZZ_CHECK(p != nullptr);
    uint32_t handles = vobrpc_known_vobh_count();
    g_largest = 0;
    ks_xdr_alloc_hook = [](size_t bytes) { g_largest = bytes > g_largest ? bytes : g_largest; };
    std::vector<unsigned char> rec(p->req_size + 16, 0);
    fuzz_xdr_decode(p->req_xdr, rec.data(), d, n);
    xdr_free(p->req_xdr, rec.data());
    ks_xdr_alloc_hook = nullptr;
    FUZZ_CHECK(g_largest <= n + 4096);
    FUZZ_CHECK(vobrpc_known_vobh_count() == handles);
}

std::vector<fuzz_bytes> word_seeds() {
    return {{0, 0, 0, 0, 0, 0, 0, 2}, {0, 0, 0, 3, 0, 0, 0, 1}, {0x7f, 0xff, 0xff, 0xff}};
}

std::vector<fuzz_bytes> register_seeds() {
    // Present uuid, absent oid, host "h", pathname "/v", flag 0.
    return {{0, 0, 0, 0, 0, 0, 0, 1, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
             0, 0, 0, 0, 0, 0, 0, 1, 'h', 0, 0, 0, 0, 0, 0, 2, '/', 'v', 0, 0, 0, 0, 0, 0}};
}

const fuzz_case cases[] = {
    {"VOB handle", run_vobh, word_seeds},
    {"cursor", run_cursor, word_seeds},
    {"contact", run_request<1>, word_seeds},
    {"dbid lookup", run_request<2>, word_seeds},
    {"two dbids", run_request<3>, word_seeds},
    {"dbid and number", run_request<6>, word_seeds},
    {"batch", run_request<8>, word_seeds},
    {"reference update", run_request<9>, word_seeds},
    {"dbid and string", run_request<10>, word_seeds},
    {"dbid and pathname", run_request<13>, word_seeds},
    {"two-array batch", run_request<15>, word_seeds},
    {"cursor close", run_request<21>, word_seeds},
    {"cache action", run_request<19>, word_seeds},
    {"well-known object", run_request<27>, word_seeds},
    {"destroy handle", run_request<20>, word_seeds},
    {"idle time-out", run_request<22>, word_seeds},
    {"start operation group", run_request<51>, word_seeds},
    {"register replica", run_request<58>, register_seeds},
    {"exit", run_request<76>, word_seeds},
};

}  // namespace

std::vector<fuzz_bytes> fuzz_seeds() { return fuzz_case_seeds(cases); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz_dispatch(cases, data, size);
    return 0;
}
