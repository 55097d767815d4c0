// XDR record streams (record marking over a connection): fragments of any
// length arriving in pieces of any size, decoded in blocking mode or
// gathered whole in non-blocking mode (records past the largest dropped or
// fatal, bytes read past a record kept for the next), with strings, counted
// bytes and arrays inside the records.
//
// Input: one byte of mode (bit 0 non-blocking, bits 1-3 the size of the
// pieces the connection delivers, bits 4-5 the largest record, bit 6 longer
// records dropped), then the bytes of the connection.
#include <algorithm>
#include <cstring>

#include "fuzz/support/fuzz_support.h"
#include "lib/ks/xdr_rec.h"

namespace {

struct conn {
    const uint8_t *p;
    size_t left;
    int piece;
    fuzz_bytes *out;
};

int read_conn(void *h, char *buf, int len) {
    conn *c = static_cast<conn *>(h);
    if (c->left == 0) return -1;
    size_t n = std::min({size_t(len), c->left, size_t(c->piece)});
    std::memcpy(buf, c->p, n);
    c->p += n;
    c->left -= n;
    return int(n);
}

int write_conn(void *h, const char *buf, int len) {
    conn *c = static_cast<conn *>(h);
    if (c->out) c->out->insert(c->out->end(), buf, buf + len);
    return len;
}

struct record {
    int n = 0;
    char *name = nullptr;
    char *blob = nullptr;
    uint32_t blob_len = 0;
    char **names = nullptr;
    uint32_t count = 0;
};

int xdr_record(ks_xdr_t *x, record *r) {
    return xdr_int(x, &r->n) && xdr_wrapstring(x, &r->name) &&
           xdr_bytes(x, &r->blob, &r->blob_len, UINT32_MAX) &&
           xdr_array(x, reinterpret_cast<void **>(&r->names), &r->count, UINT32_MAX,
                     sizeof(char *), ks_xdrproc<xdr_wrapstring>);
}

}  // namespace

std::vector<fuzz_bytes> fuzz_seeds() {
    std::vector<fuzz_bytes> seeds;
    char a[] = "alpha", b[] = "a longer name that crosses a fragment";
    char *names[] = {a, b, a};
    for (uint8_t mode : {0x00, 0x01, 0x0E, 0x0F, 0x31, 0x53}) {
        fuzz_bytes wire;
        conn c{nullptr, 0, 1 << 12, &wire};
        ks_xdr_t x;
        if (!ks_xdrrec_create(&x, 0, 0, &c, read_conn, write_conn)) continue;
        x.op = XDR_ENCODE;
        for (int i = 0; i < 3; ++i) {
            record r{i, i ? b : a, b, uint32_t(std::strlen(b)), names, uint32_t(i + 1)};
            xdr_record(&x, &r);
            ks_xdrrec_endofrecord(&x, 1);
        }
        xdr_destroy(&x);
        fuzz_bytes s{mode};
        s.insert(s.end(), wire.begin(), wire.end());
        seeds.push_back(std::move(s));
    }
    return seeds;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    uint8_t mode = data[0];
    static const int pieces[8] = {1, 2, 3, 5, 64, 333, 4096, 1 << 20};
    static const uint32_t maxrec[4] = {0, 16, 1000, 1 << 20};
    conn c{data + 1, size - 1, pieces[(mode >> 1) & 7], nullptr};
    ks_xdr_t x;
    if (!ks_xdrrec_create(&x, 0, 0, &c, read_conn, write_conn)) return 0;
    bool nonblock = mode & 1;
    if (nonblock) ks_xdrrec_set_nonblock(&x, maxrec[(mode >> 4) & 3]);
    if (nonblock && (mode & 0x40)) ks_xdrrec_skip_oversize(&x);
    for (int rounds = 0; rounds < 256; ++rounds) {
        x.op = XDR_DECODE;
        if (nonblock) {
            // A whole record read ahead is delivered (or ends the stream)
            // with no read of its own.
            const bool ahead = !ks_xdrrec_eof(&x);
            const size_t before = c.left;
            int stat = KS_XPRT_DIED;
            const int got = ks_xdrrec_get_record(&x, &stat, 1);
            if (ahead && (c.left != before || (!got && stat != KS_XPRT_DIED))) __builtin_trap();
            if (!got) {
                if (stat == KS_XPRT_MOREREQS) continue;
                break;
            }
        }
        record r;
        bool ok = xdr_record(&x, &r);
        xdr_free(ks_xdrproc<xdr_record>, &r);
        if (!nonblock && !ks_xdrrec_skiprecord(&x)) break;
        if (!ok && c.left == 0) break;
        if (!nonblock && ks_xdrrec_eof(&x)) break;
    }
    xdr_destroy(&x);
    return 0;
}
