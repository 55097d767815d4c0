/* libtirpc's side of oplog_data_bench (see oplog_data_bench_tirpc.h). */
#include "oplog_data_bench_tirpc.h"

#include "oplog_peer.h"

#include <stdlib.h>
#include <string.h>

struct tirpc_oplog_records {
    size_t n;
    vob_oplog_data_t *v;
};

void tirpc_oplog_free_all(struct tirpc_oplog_records *r) {
    for (size_t i = 0; i < r->n; ++i) xdr_free((xdrproc_t)xdr_vob_oplog_data_t, (char *)&r->v[i]);
    free(r->v);
    free(r);
}

struct tirpc_oplog_records *tirpc_oplog_decode_all(char *const *in, const unsigned *len, size_t n) {
    struct tirpc_oplog_records *r = calloc(1, sizeof *r);
    if (!r) return NULL;
    r->v = calloc(n ? n : 1, sizeof *r->v);
    if (!r->v) {
        free(r);
        return NULL;
    }
    for (size_t i = 0; i < n; ++i) {
        XDR x;
        xdrmem_create(&x, in[i], len[i], XDR_DECODE);
        int ok = xdr_vob_oplog_data_t(&x, &r->v[i]);
        xdr_destroy(&x);
        r->n = i + 1;
        if (!ok) {
            tirpc_oplog_free_all(r);
            return NULL;
        }
    }
    return r;
}

int tirpc_oplog_decode_loop(char *const *in, const unsigned *len, size_t n) {
    vob_oplog_data_t d;
    for (size_t i = 0; i < n; ++i) {
        memset(&d, 0, sizeof d);
        XDR x;
        xdrmem_create(&x, in[i], len[i], XDR_DECODE);
        int ok = xdr_vob_oplog_data_t(&x, &d);
        xdr_destroy(&x);
        xdr_free((xdrproc_t)xdr_vob_oplog_data_t, (char *)&d);
        if (!ok) return 0;
    }
    return 1;
}

size_t tirpc_oplog_encode_loop(struct tirpc_oplog_records *r, char *buf, unsigned size) {
    size_t total = 0;
    for (size_t i = 0; i < r->n; ++i) {
        XDR x;
        xdrmem_create(&x, buf, size, XDR_ENCODE);
        if (!xdr_vob_oplog_data_t(&x, &r->v[i])) return 0;
        total += xdr_getpos(&x);
        xdr_destroy(&x);
    }
    return total;
}
