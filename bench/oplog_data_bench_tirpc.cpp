// libtirpc's side of oplog_data_bench (see oplog_data_bench_tirpc.h).
#include "bench/oplog_data_bench_tirpc.h"

extern "C" {
#include "oplog_peer.h"
}

#include <cstdlib>
#include <cstring>
#include <vector>

namespace tirpc_oplog {

struct records {
    std::vector<vob_oplog_data_t> v;
};

records *decode_all(char *const *in, const unsigned *len, size_t n) {
    auto *r = new records;
    r->v.resize(n);
    for (size_t i = 0; i < n; ++i) {
        std::memset(&r->v[i], 0, sizeof r->v[i]);
        XDR x;
        xdrmem_create(&x, in[i], len[i], XDR_DECODE);
        bool ok = xdr_vob_oplog_data_t(&x, &r->v[i]);
        xdr_destroy(&x);
        if (!ok) {
            r->v.resize(i + 1);
            free_all(r);
            return nullptr;
        }
    }
    return r;
}

void free_all(records *r) {
    for (auto &d : r->v) xdr_free((xdrproc_t)xdr_vob_oplog_data_t, (char *)&d);
    delete r;
}

bool decode_loop(char *const *in, const unsigned *len, size_t n) {
    vob_oplog_data_t d;
    for (size_t i = 0; i < n; ++i) {
        std::memset(&d, 0, sizeof d);
        XDR x;
        xdrmem_create(&x, in[i], len[i], XDR_DECODE);
        bool ok = xdr_vob_oplog_data_t(&x, &d);
        xdr_destroy(&x);
        xdr_free((xdrproc_t)xdr_vob_oplog_data_t, (char *)&d);
        if (!ok) return false;
    }
    return true;
}

size_t encode_loop(records *r, char *buf, unsigned size) {
    size_t total = 0;
    for (auto &d : r->v) {
        XDR x;
        xdrmem_create(&x, buf, size, XDR_ENCODE);
        if (!xdr_vob_oplog_data_t(&x, &d)) return 0;
        total += xdr_getpos(&x);
        xdr_destroy(&x);
    }
    return total;
}

}  // namespace tirpc_oplog
