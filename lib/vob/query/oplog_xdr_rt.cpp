/*
 * Codes counted arrays and string elements in all three directions: the stream's op picks
 * encoding, decoding or freeing, and the result is 1 for success and 0 for failure.
 */
#include "lib/vob/query/oplog_xdr_rt.h"

#include <cstdlib>

#include "lib/ks/xdr_int.h"

int oplog_xdr_string_elem(ks_xdr_t *x, void *sp, void *) {
    return xdr_zq_string8(x, static_cast<char **>(sp), -1);
}

namespace {

void free_elements(char *arr, uint32_t n, uint32_t elsize, xdr_zq_proc_t proc) {
    ks_xdr_t f{};
    f.op = XDR_FREE;
    for (uint32_t i = 0; i < n; ++i) proc(&f, arr + size_t(i) * elsize, nullptr);
    std::free(arr);
}

}  // namespace

int oplog_xdr_counted(ks_xdr_t *x, void **arrp, uint32_t count, uint32_t elsize,
                      xdr_zq_proc_t proc) {
    char *arr = static_cast<char *>(*arrp);
    switch (x->op) {
    case XDR_FREE:
        if (arr) free_elements(arr, count, elsize, proc);
        *arrp = nullptr;
        return 1;
    case XDR_ENCODE: {
        if (!ks_xdr_putword(x, count)) return 0;
        if (count && !arr) return 0;
        for (uint32_t i = 0; i < count; ++i)
            if (!proc(x, arr + size_t(i) * elsize, nullptr)) return 0;
        return 1;
    }
    case XDR_DECODE: {
        uint32_t len;
        *arrp = nullptr;
        if (!ks_xdr_getword(x, &len) || len != count) return 0;
        if (len == 0) return 1;
        // Every element takes a unit at least.
        if (!ks_xdr_can_supply(x, uint64_t(len) * 4) || ks_xdr_supply_unknown(x)) return 0;
        // Zeroed memory matters for the failure path below: fields an element's decode never
        // reached are null when they are freed.
        arr = static_cast<char *>(std::calloc(len, elsize));
        if (!arr) return 0;
        for (uint32_t i = 0; i < len; ++i) {
            if (!proc(x, arr + size_t(i) * elsize, nullptr)) {
                // The failing element may already own parts decoded before it failed, so it is
                // freed too: a failure at i = 2 frees elements 0, 1 and 2.
                free_elements(arr, i + 1, elsize, proc);
                return 0;
            }
        }
        *arrp = arr;
        return 1;
    }
    default:
        return 0;
    }
}
