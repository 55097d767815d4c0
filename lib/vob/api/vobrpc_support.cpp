// What objectd's generated procedure code builds on (see vobrpc_support.h).
#include "lib/vob/api/vobrpc_support.h"

#include <cstring>

#include "lib/db/api/db1_util.h"
#include "lib/ks/imsg_log.h"

// Both values belong to the calling thread, so stubs running on different threads do not disturb
// each other. A stub must set them before it encodes a request; xdr_vobrpc_client_vobh also
// overwrites them when it decodes.
thread_local int32_t vobrpc_client_handle_index = 0;
thread_local int32_t vobrpc_client_mode = 0;

int xdr_vobrpc_args_hdr(ks_xdr_t *x, int32_t *lead) {
    if (!xdr_int32_t(x, lead)) return 0;
    // Only decoding applies the test: a lead of 0x100 passes, 0x101 is refused, and encoding sends
    // either.
    return x->op != XDR_DECODE || (*lead & 0xff) == 0;
}

int xdr_vobrpc_client_vobh(ks_xdr_t *x) {
    return xdr_int32_t(x, &vobrpc_client_handle_index) && xdr_int32_t(x, &vobrpc_client_mode);
}

int xdr_vobrpc_client_vobh_cell(ks_xdr_t *x, vobinfo_t **cell) {
    // The cell holds a number in place of an address, so free mode must not follow or release it.
    if (x->op == XDR_FREE) return 1;
    uint32_t n = vobrpc_client_number(*cell);
    if (!xdr_u_int32_t(x, &n)) return 0;
    if (x->op == XDR_DECODE) {
        *cell = vobrpc_client_cell<vobinfo_t>(n);
        // A reply carries no mode, so decoding ends after the number; reading on would consume the
        // next field's bytes.
        return 1;
    }
    return xdr_int32_t(x, &vobrpc_client_mode);
}

int xdr_vobrpc_client_cursor(ks_xdr_t *x, ob_cursor_t **cell) {
    if (x->op == XDR_FREE) return 1;
    uint32_t n = vobrpc_client_number(*cell);
    if (!xdr_u_int32_t(x, &n)) return 0;
    if (x->op == XDR_DECODE) *cell = vobrpc_client_cell<ob_cursor_t>(n);
    return 1;
}

int vobrpc_xdr_pname(ks_xdr_t *x, char **p, int nullable) {
    if (!xdr_ks_canon_pname_p_t(x, p)) return 0;
    // A null name that decoded properly still fails the whole decode unless the caller allows it.
    return x->op != XDR_DECODE || nullable || *p != nullptr;
}

int vobrpc_xdr_opt(ks_xdr_t *x, void **p, uint32_t size, xdr_zq_proc_t proc, int absent) {
    if (!xdr_zq_pointer(x, p, size, proc, nullptr)) return 0;
    if (x->op == XDR_DECODE && !*p && absent == 2) {
        // Counts as a present zero value, freed as one.
        *p = std::calloc(1, size ? size : 1);
        if (!*p) return 0;
    }
    return 1;
}

int vobrpc_xdr_out_array_n(ks_xdr_t *x, void **arr, uint32_t *len, uint32_t count, uint32_t max,
                           uint32_t elsize, xdr_zq_proc_t proc) {
    // Decoding and freeing take the length from the stream or the cell; the count matters only
    // when a reply is built.
    if (x->op != XDR_ENCODE) return xdr_zq_array(x, arr, len, UINT32_MAX, elsize, proc, nullptr);
    *len = !*arr ? 0 : count < max ? count : max;
    // The clamped length is also passed as the limit, so encoding cannot exceed it: count 300 with
    // max 256 sends 256 elements.
    return xdr_zq_array(x, arr, len, *len, elsize, proc, nullptr);
}

int vobrpc_xdr_out_bytes(ks_xdr_t *x, char **p, uint32_t *len, uint32_t count, uint32_t max) {
    if (x->op == XDR_ENCODE) *len = !*p ? 0 : count < max ? count : max;
    return xdr_bytes(x, p, len, x->op == XDR_ENCODE ? *len : uint32_t(VOBRPC_MAX_OUTPUT_BYTES));
}

uint32_t vobrpc_names_used(const char *names, uint32_t size, const tbs_dirent_t *entries, uint32_t count) {
    if (!names || !entries) return 0;
    uint32_t used = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const char *n = entries[i].name;
        // A name outside the buffer has no offset in it and is skipped; without this the
        // subtraction below would be meaningless.
        if (!n || n < names || n >= names + size) continue;
        const uint32_t at = uint32_t(n - names);
        // The search stops at the buffer's end. "abc" at offset 10 has its zero byte at 13, giving
        // end 14; with no zero byte the end is size.
        const void *nul = std::memchr(n, 0, size - at);
        const uint32_t end = nul ? uint32_t(static_cast<const char *>(nul) - names) + 1 : size;
        // Names may lie in any order, so the largest end is kept, not the last entry's.
        if (end > used) used = end;
    }
    return used;
}

int vobrpc_xdr_out_dirents(ks_xdr_t *x, tbs_dirent_t **arr, uint32_t *len, char *names, uint32_t count,
                           uint32_t max) {
    if (x->op != XDR_ENCODE) return xdr_tbs_dirent_array(x, arr, names, len, UINT32_MAX);
    *len = !*arr || !names ? 0 : count < max ? count : max;
    return xdr_tbs_dirent_array(x, arr, names, len, *len);
}

void vobrpc_free_result(int32_t proc, void *args, void *) {
    imsg_drain_pipes();
    db_stats_rpc_copy_Sover(proc, args);
}
