// The dispatcher of program 390515 version 3 and the argument routines
// every procedure shares.
#include "lib/recordd/dbrpc_dispatch.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "lib/db/api/db1_util.h"
#include "lib/ks/imsg_log.h"
#include "lib/ks/rt.h"
#include "lib/ks/xdr_int.h"
#include "lib/recordd/dbrpc_peer.h"

// Turns one incoming call into a handler call and a reply. dbrpc_dispatch finds the procedure's
// row in dbrpc_procs, decodes into a shared zeroed record, runs the handler, sends the reply and
// releases everything. The other routines are the XDR building blocks of those rows; one routine
// serves encoding, decoding and freeing, so a decode must leave the record in a state that the
// free pass can walk.
thread_local int32_t dbrpc_client_handle_index = -1;

// On decode the low byte has to be zero: 0x100 passes, 0x101 fails the whole decode.
int xdr_dbrpc_args_hdr(ks_xdr_t *x, int32_t *hdr) {
    if (!xdr_int32_t(x, hdr)) return 0;
    return x->op != XDR_DECODE || (*hdr & 0xff) == 0;
}

// A null h matches the first empty slot, so it gives that slot's number, and -1 only when no slot
// is empty.
int32_t dbrpc_handle_index(const db_handle_t *h) {
    for (int32_t i = 0; i < db_num_known_dbs; ++i)
        if (db_known_dbs[i] == h) return i;
    return -1;
}

// Handles travel as slot numbers, not pointers. A number outside the table decodes to null and
// still succeeds, so the handler has to cope with a null handle. The free pass has nothing to
// release.
int xdr_db_handle_t(ks_xdr_t *x, db_handle_t **h) {
    int32_t index = 0;
    switch (x->op) {
    case XDR_ENCODE:
        index = dbrpc_handle_index(*h);
        return xdr_int32_t(x, &index);
    case XDR_DECODE:
        if (!xdr_int32_t(x, &index)) return 0;
        *h = index >= 0 && index < db_num_known_dbs ? db_known_dbs[index] : nullptr;
        return 1;
    default:
        return 1;
    }
}

int dbrpc_xdr_pname(ks_xdr_t *x, char **p, int nullable) {
    if (x->op == XDR_DECODE && !*p) {
        // The length is read here to see a NUL among the bytes: the C
        // string would name another directory than the one sent.
        int32_t len = 0;
        if (!xdr_int32_t(x, &len)) return 0;
        if (len == -1) return nullable;
        // The length is held against the limit and the remaining input before a buffer is made, so
        // a huge claimed length is refused without allocating it.
        if (len < 0 || uint32_t(len) > DBRPC_MAX_INPUT_BYTES || !ks_xdr_can_supply(x, uint32_t(len)) ||
            !ks_xdr_decode_new_opaque(x, p, uint32_t(len), 1, "dbrpc: no memory for a pathname"))
            return 0;
        if (std::memchr(*p, 0, size_t(len))) return 0;
    } else if (!xdr_zq_string8(x, p, DBRPC_MAX_INPUT_BYTES)) {
        return 0;
    }
    if (x->op != XDR_DECODE) return 1;
    const char *s = *p;
    if (!s) return nullable;
    if (s[0] != '/') return 0;
    // Only a whole ".." component is refused: "/a/../b" and "/a/.." fail, "/a/..b" and "/a../b"
    // pass. Reading c[-1] is in bounds because s[0] is a slash, so a match starts at 1 or later.
    for (const char *c = s; (c = std::strstr(c, "..")) != nullptr; c += 2)
        if (c[-1] == '/' && (c[2] == '/' || c[2] == '\0')) return 0;
    return 1;
}

int dbrpc_xdr_opt(ks_xdr_t *x, void **p, uint32_t size, xdr_zq_proc_t proc, int nullable) {
    if (!xdr_zq_pointer(x, p, size, proc, nullptr)) return 0;
    return x->op != XDR_DECODE || nullable || *p != nullptr;
}

int dbrpc_xdr_in_array(ks_xdr_t *x, void **arr, int32_t count, uint32_t elsize, xdr_zq_proc_t proc) {
    if (x->op == XDR_FREE) {
        // A decode that failed early can leave a bad count and no array; there is then nothing to
        // free, and that is a success.
        if (!*arr) return 1;
        if (count < 0 || static_cast<uint32_t>(count) > DBRPC_MAX_ELEMS) return 0;
    } else if (count < 0 || static_cast<uint32_t>(count) > DBRPC_MAX_ELEMS) {
        return 0;
    }
    // The array's own length must equal the separate count field: with count 3 and two elements
    // sent, len comes back as 2 and the decode fails.
    uint32_t n = static_cast<uint32_t>(count), len = n;
    int ok = xdr_zq_array(x, arr, &len, n, elsize, proc, nullptr);
    // The free pass goes by the count field: an array of another length,
    // or one that failed part way, goes now by its own length.
    if (x->op == XDR_DECODE && (!ok || len != n)) return dbrpc_drop_array(arr, len, elsize, proc);
    return ok;
}

// Returns 0 in each case so that a decoder can return it as its failure. Nulling the pointer keeps
// the later ks_svc_freeargs from releasing the array again.
int dbrpc_drop_array(void **arr, uint32_t len, uint32_t elsize, xdr_zq_proc_t proc) {
    if (!*arr) return 0;
    ks_xdr_t f{};
    f.op = XDR_FREE;
    xdr_zq_array(&f, arr, &len, len, elsize, proc, nullptr);
    *arr = nullptr;
    return 0;
}

// Sends the smaller of count and max, and nothing for a null array: count 10 with max 4 sends 4
// elements.
int dbrpc_xdr_out_array(ks_xdr_t *x, void **arr, uint32_t *len, uint32_t count, uint32_t max,
                        uint32_t elsize, xdr_zq_proc_t proc, int) {
    if (x->op == XDR_ENCODE) {
        *len = *arr ? (count < max ? count : max) : 0;
        return xdr_zq_array(x, arr, len, *len, elsize, proc, nullptr);
    }
    return xdr_zq_array(x, arr, len, UINT32_MAX, elsize, proc, nullptr);
}

int dbrpc_xdr_in_bytes(ks_xdr_t *x, char **p, int64_t count) {
    if (x->op != XDR_FREE && (count < 0 || count > DBRPC_MAX_INPUT_BYTES)) return 0;
    // The free pass takes a count out of range as 0 where the other passes refuse it, so a record
    // from a failed decode can still be released.
    uint32_t n = count < 0 || count > DBRPC_MAX_INPUT_BYTES ? 0 : static_cast<uint32_t>(count), len = n;
    if (!xdr_bytes(x, p, &len, n)) return 0;
    return x->op != XDR_DECODE || len == n;
}

int dbrpc_xdr_in_parray(ks_xdr_t *x, void ***arr, int64_t count, uint32_t elsize, xdr_zq_proc_t proc) {
    if (count < 0 || count > DBRPC_MAX_ELEMS) return x->op == XDR_FREE && !*arr;
    uint32_t n = static_cast<uint32_t>(count), len = n;
    int ok = xdr_zq_parray(x, arr, &len, n, elsize, proc, nullptr);
    if (x->op != XDR_DECODE) return ok;
    bool whole = ok && len == n;
    // Each element must be present too, so a handler can follow the pointers without testing them.
    for (uint32_t i = 0; whole && i < n; ++i) whole = (*arr)[i] != nullptr;
    if (whole) return 1;
    // As dbrpc_xdr_in_array: what was decoded goes back by its own length.
    if (*arr) {
        ks_xdr_t f{};
        f.op = XDR_FREE;
        xdr_zq_parray(&f, arr, &len, len, elsize, proc, nullptr);
    }
    return 0;
}

int dbrpc_xdr_out_bytes(ks_xdr_t *x, char **p, uint32_t *len, uint32_t count, uint32_t max) {
    if (x->op == XDR_ENCODE) *len = *p ? (count < max ? count : max) : 0;
    return xdr_bytes(x, p, len, x->op == XDR_ENCODE ? *len : static_cast<uint32_t>(DBRPC_MAX_OUTPUT_BYTES));
}

int dbrpc_xdr_p2array(ks_xdr_t *x, void ***cell, uint32_t *len, uint32_t count, uint32_t elsize,
                      xdr_zq_proc_t proc) {
    // Both levels are tested, since the cell can exist while the array it points to is null.
    if (x->op == XDR_ENCODE) *len = *cell && **cell ? count : 0;
    if (!xdr_zq_p2array(x, cell, len, x->op == XDR_ENCODE ? *len : UINT32_MAX, elsize, proc, nullptr))
        return 0;
    return x->op != XDR_DECODE || !*cell || *len == count;
}

// Two caps apply, the output bytes divided by the element size and the element limit; the smaller
// wins. An element size of 0 counts as 1 to avoid dividing by zero.
int32_t dbrpc_clamp_count(int32_t n, size_t elsize) {
    if (n <= 0) return 0;
    uint64_t cap = DBRPC_MAX_OUTPUT_BYTES / (elsize ? elsize : 1);
    if (cap > DBRPC_MAX_ELEMS) cap = DBRPC_MAX_ELEMS;
    return static_cast<uint64_t>(n) > cap ? static_cast<int32_t>(cap) : n;
}

int32_t dbrpc_clamp_bytes(int32_t n) {
    if (n <= 0) return 0;
    return static_cast<size_t>(n) > DBRPC_MAX_OUTPUT_BYTES ? static_cast<int32_t>(DBRPC_MAX_OUTPUT_BYTES) : n;
}

size_t dbrpc_clamp_bytes(size_t n) { return n > DBRPC_MAX_OUTPUT_BYTES ? DBRPC_MAX_OUTPUT_BYTES : n; }

void dbrpc_free_result(int32_t proc, void *args, void *) {
    imsg_drain_pipes();
    db_stats_rpc_copy_Sover(proc, args);
}

namespace {

int g_free_failed = 0;

}  // namespace

const dbrpc_proc_t *dbrpc_proc_of(uint32_t proc) {
    if (proc == 0 || proc >= DBRPC_PROC_LIMIT) return nullptr;
    const dbrpc_proc_t &p = dbrpc_procs[proc];
    // A row without a request routine counts as not served, so the dispatcher can use req_xdr
    // untested.
    return p.req_xdr ? &p : nullptr;
}

int dbrpc_free_failed() { return g_free_failed; }

void dbrpc_dispatch(ks_svc_req_t *rq, ks_xprt_t *xprt) {
    // Built at the first call and reused by each later one, so a handler must not dispatch another
    // call.
    static rpc_record_areas areas(dbrpc_procs, 128);  // the statistics copy reads 128 bytes
    uint32_t proc = rq->rq_proc;
    if (proc == 0) {
        ks_svc_sendreply(xprt, ks_xdrproc<xdr_void>, nullptr);
        return;
    }
    const dbrpc_proc_t *p = dbrpc_proc_of(proc);
    if (!p) {
        ks_svcerr_noproc(xprt);
        return;
    }
    // Checked before decoding, so an unprivileged peer's arguments are not even read.
    if ((p->flags & DBRPC_F_ADMIN) && !dbrpc_peer_privileged(xprt)) {
        ks_svcerr_weakauth(xprt);
        return;
    }
    void *args = areas.args(), *result = areas.result();
    // The decoders allocate where they find a null pointer, and the free pass skips nulls, so
    // leftovers of the previous call would be taken for live memory.
    std::memset(args, 0, p->req_size);
    if (!ks_svc_getargs(xprt, p->req_xdr, args)) {
        // What the failed decode made goes back; no handler, no free routine.
        ks_svc_freeargs(xprt, p->req_xdr, args);
        ks_svcerr_decode(xprt);
        zq_freeM();
        return;
    }
    // Set only while the handler runs; the directory rule in the hooks reads the caller's ids
    // through it.
    dbrpc_current_call = rq;
    void *reply = p->handler(args, result, xprt);
    dbrpc_current_call = nullptr;
    if (reply && !ks_svc_sendreply(xprt, p->rep_xdr, reply)) ks_svcerr_systemerr(xprt);
    // Has to come before ks_svc_freeargs, because the routine may still read args, as
    // dbrpc_free_result does.
    p->free_fn(static_cast<int32_t>(proc), args, result);
    if (!ks_svc_freeargs(xprt, p->req_xdr, args)) {
        std::fputs("unable to free arguments\n", stderr);
        g_free_failed = 1;
        rt_shutdown();
    }
    zq_freeM();
    zq_freeAM(static_cast<int32_t>(proc));
}
