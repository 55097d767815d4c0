// objectd's request decoders and its replies' decoders: the request and
// the reply of every procedure, and VOB handle and cursor numbers
// against tables holding a few entries, one destroyed and one emptied.  A
// decode either fails or yields an entry of the table; no decode changes a
// table; the same bytes decode the same way twice; every decode, failed or
// not, is freed, and no block it asks for exceeds what the input could
// describe.
#include <vector>

#include "fuzz/support/fuzz_support.h"
#include "lib/ks/xdr_int.h"
#include "lib/vob/api/vobrpc_dispatch.h"
#include "lib/vob/api/vobrpc_handles.h"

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

// The numbers with records, from 1 up.
const std::vector<uint32_t> &numbers() {
    static const std::vector<uint32_t> v = [] {
        std::vector<uint32_t> out;
        for (uint32_t n = 1; n < uint32_t(VOBRPC_PROC_LIMIT); ++n)
            if (vobrpc_record_of(n)) out.push_back(n);
        return out;
    }();
    return v;
}

// Decodes d with proc into a zeroed record of size bytes: whether it
// decoded and how far it read.  The record is freed either way.
struct decoded {
    bool ok;
    uint32_t pos;
};
decoded decode_once(ks_xdrproc_t proc, size_t size, const uint8_t *d, size_t n) {
    std::vector<char> in(d, d + n);
    std::vector<unsigned char> rec(size + 16, 0);
    ks_xdr_t x;
    xdrmem_create(&x, in.data(), uint32_t(n), XDR_DECODE);
    // Each call starts with no handle and no cursor number.
    vobrpc_current_reset();
    decoded r{proc(&x, rec.data(), UINT32_MAX) != 0, xdr_getpos(&x)};
    const vobinfo_t *h = vobrpc_current.vobh;
    if (r.ok && h) FUZZ_CHECK(ours(h) && h != reinterpret_cast<vobinfo_t *>(&g_objs[1]));
    xdr_destroy(&x);
    xdr_free(proc, rec.data());
    vobrpc_current_reset();
    return r;
}

// The first byte picks a number with records; the rest is its request
// (reply false) or its reply as a client reads it (reply true).
void run_row(bool reply, const uint8_t *d, size_t n) {
    if (n == 0) return;
    fill_tables();
    const vobrpc_proc_t *p = vobrpc_record_of(numbers()[d[0] % numbers().size()]);
    FUZZ_CHECK(p != nullptr && p->req_xdr && p->rep_xdr);
    const ks_xdrproc_t proc = reply ? p->rep_xdr : p->req_xdr;
    const size_t size = reply ? p->rep_size : p->req_size;
    const uint32_t handles = vobrpc_known_vobh_count(), cursors = vobrpc_cursors_in_use();
    g_largest = 0;
    ks_xdr_alloc_hook = [](size_t bytes) { g_largest = bytes > g_largest ? bytes : g_largest; };
    const decoded a = decode_once(proc, size, d + 1, n - 1);
    const decoded b = decode_once(proc, size, d + 1, n - 1);
    ks_xdr_alloc_hook = nullptr;
    FUZZ_CHECK(a.ok == b.ok);
    FUZZ_CHECK(!a.ok || a.pos == b.pos);
    FUZZ_CHECK(g_largest <= n + 4096);
    FUZZ_CHECK(vobrpc_known_vobh_count() == handles);
    FUZZ_CHECK(vobrpc_cursors_in_use() == cursors);
}

void run_any_request(const uint8_t *d, size_t n) { run_row(false, d, n); }
void run_any_reply(const uint8_t *d, size_t n) { run_row(true, d, n); }

void words(fuzz_bytes *out, std::initializer_list<uint32_t> w) {
    for (uint32_t v : w)
        for (int s = 24; s >= 0; s -= 8) out->push_back(static_cast<uint8_t>(v >> s));
}

// Per number: the lead word, handle 0 in mode 0, then present small values,
// a string "/a" and a count; and the same with the cursor slot 3 and
// absent options.
std::vector<fuzz_bytes> request_row_seeds() {
    std::vector<fuzz_bytes> out;
    for (size_t i = 0; i < numbers().size(); ++i) {
        fuzz_bytes s = {static_cast<uint8_t>(i)};
        words(&s, {0, 0, 0, 1, 9, 1, 2, 0x2f610000, 1, 4, 0, 0});
        out.push_back(s);
        fuzz_bytes t = {static_cast<uint8_t>(i)};
        words(&t, {0, 2, 1, 1, 3, 0, 5, 0, 0});
        out.push_back(t);
    }
    return out;
}

// Per number: status 0, present cells, a count of 1 and small values; and
// a refusal, 1072 and absent cells.
std::vector<fuzz_bytes> reply_row_seeds() {
    std::vector<fuzz_bytes> out;
    for (size_t i = 0; i < numbers().size(); ++i) {
        fuzz_bytes s = {static_cast<uint8_t>(i)};
        words(&s, {0, 1, 1, 1, 7, 1, 3, 2, 0x2f610000, 1, 9, 1, 0});
        out.push_back(s);
        fuzz_bytes t = {static_cast<uint8_t>(i)};
        words(&t, {1072, 0, 0, 0, 0, 0});
        out.push_back(t);
    }
    return out;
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
    {"request of a numbered procedure", run_any_request, request_row_seeds},
    {"reply of a numbered procedure", run_any_reply, reply_row_seeds},
};

}  // namespace

std::vector<fuzz_bytes> fuzz_seeds() { return fuzz_case_seeds(cases); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz_dispatch(cases, data, size);
    return 0;
}
