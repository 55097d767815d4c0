// Memory streams: a fixed caller buffer (xdrmem) and a heap buffer that
// grows while encoding (xdrstg).
#include <arpa/inet.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/ks/imsg.h"
#include "lib/ks/stg.h"
#include "lib/ks/xdr.h"

namespace {

// ---- fixed buffer ----

int mem_getword(ks_xdr_t *x, uint32_t *w) {
    if (x->bytes_left < 4) return 0;
    uint32_t net;
    // Copied with memcpy because the cursor may sit at any address: xdrmem_create accepts
    // unaligned buffers.
    std::memcpy(&net, x->private_word, 4);
    *w = ntohl(net);
    x->private_word += 4;
    x->bytes_left -= 4;
    return 1;
}

int mem_putword(ks_xdr_t *x, const uint32_t *w) {
    if (x->bytes_left < 4) return 0;
    uint32_t net = htonl(*w);
    std::memcpy(x->private_word, &net, 4);
    x->private_word += 4;
    x->bytes_left -= 4;
    return 1;
}

int mem_getbytes(ks_xdr_t *x, char *dst, uint32_t n) {
    if (x->bytes_left < n) return 0;
    // A zero-length request skips memcpy, which must not be given a null pointer even for no
    // bytes.
    if (n) std::memcpy(dst, x->private_word, n);
    x->private_word += n;
    x->bytes_left -= n;
    return 1;
}

int mem_putbytes(ks_xdr_t *x, const char *src, uint32_t n) {
    if (x->bytes_left < n) return 0;
    if (n) std::memcpy(x->private_word, src, n);
    x->private_word += n;
    x->bytes_left -= n;
    return 1;
}

uint32_t mem_getpos(ks_xdr_t *x) {
    // An offset from base, not an address, so a saved position stays usable after stg_grow moves
    // the block.
    return static_cast<uint32_t>(x->private_word - x->base);
}

int mem_setpos(ks_xdr_t *x, uint32_t pos) {
    // The cursor plus bytes_left marks the buffer's end, and seeking keeps that sum. With 12 of 20
    // bytes used, going to 4 leaves 16; position 20 is accepted and leaves 0, while 21 is refused.
    char *end = x->private_word + x->bytes_left;
    if (pos > static_cast<uint64_t>(end - x->base)) return 0;
    x->private_word = x->base + pos;
    x->bytes_left = static_cast<uint32_t>(end - x->private_word);
    return 1;
}

// Hands out the next n bytes in place and steps over them, so the caller does any byte-order
// conversion itself. It never grows the buffer, and on a growing stream a later put may move the
// block and leave the pointer stale.
char *mem_inline_aligned(ks_xdr_t *x, uint32_t n) {
    if (x->bytes_left < n) return nullptr;
    char *p = x->private_word;
    x->private_word += n;
    x->bytes_left -= n;
    return p;
}

char *mem_inline_unaligned(ks_xdr_t *, uint32_t) { return nullptr; }

void mem_destroy(ks_xdr_t *) {}

uint64_t mem_supply(ks_xdr_t *x) { return x->bytes_left; }

const ks_xdr_ops_t mem_ops_aligned = {
    mem_getword, mem_putword, mem_getbytes, mem_putbytes, mem_getpos,
    mem_setpos, mem_inline_aligned, mem_destroy, nullptr, mem_supply};

const ks_xdr_ops_t mem_ops_unaligned = {
    mem_getword, mem_putword, mem_getbytes, mem_putbytes, mem_getpos,
    mem_setpos, mem_inline_unaligned, mem_destroy, nullptr, mem_supply};

// ---- growing heap buffer ----

// ks message 2, "Operation %s: %s\n", as an error.
void stg_op_failed(const char *op, int err) {
    imsg_print(IMSG_TYPE_ERROR, _ks_ks_msg_table_adr(), 2, op, std::strerror(err));
}

// Makes room for `need` bytes after the position.
int stg_grow(ks_xdr_t *x, uint32_t need) {
    if (x->bytes_left >= need) return 1;
    // Kept as an offset because stg_realloc may move the block.
    uint64_t used = static_cast<uint64_t>(x->private_word - x->base);
    uint64_t size = used + x->bytes_left;
    uint64_t shortfall = need - x->bytes_left;
    // Growth doubles small buffers and adds 4096 bytes to larger ones, or the shortfall if that is
    // more. A full 100-byte buffer needing 4 becomes 200; a full 8192-byte one needing 10000
    // becomes 18192.
    uint64_t inc = size < 4096 ? size : 4096;
    if (shortfall > inc) inc = shortfall;
    // The sum is taken in 64 bits so it cannot wrap; the total must fit 32 bits because bytes_left
    // and positions do.
    if (size + inc > UINT32_MAX) {
        stg_op_failed("stg_realloc", ENOMEM);
        return 0;
    }
    char *nb = static_cast<char *>(stg_realloc(x->base, size + inc));
    if (!nb) {
        stg_op_failed("stg_realloc", errno ? errno : ENOMEM);
        return 0;
    }
    // The stream's fields change only once the new block exists, so a failed growth leaves them as
    // they were.
    x->base = nb;
    x->private_word = nb + used;
    x->bytes_left += static_cast<uint32_t>(inc);
    return 1;
}

int stg_putword(ks_xdr_t *x, const uint32_t *w) {
    return stg_grow(x, 4) && mem_putword(x, w);
}

int stg_putbytes(ks_xdr_t *x, const char *src, uint32_t n) {
    return stg_grow(x, n) && mem_putbytes(x, src, n);
}

void stg_destroy(ks_xdr_t *x) { xdrstg_destroy(x); }

const ks_xdr_ops_t stg_ops = {
    mem_getword, stg_putword, mem_getbytes, stg_putbytes, mem_getpos,
    mem_setpos, mem_inline_aligned, stg_destroy, nullptr, mem_supply};

// A decode stream over a caller's buffer: the buffer is not ours to free.
const ks_xdr_ops_t stg_ops_caller_buf = {
    mem_getword, stg_putword, mem_getbytes, stg_putbytes, mem_getpos,
    mem_setpos, mem_inline_unaligned, mem_destroy, nullptr, mem_supply};

}  // namespace

void xdrmem_create(ks_xdr_t *xdrs, char *buf, uint32_t size, int op) {
    xdrs->op = op;
    // Only the start address decides: a buffer at 0x1002 gets the table whose inline routine
    // always returns null, which leaves the copying routines.
    xdrs->ops = (reinterpret_cast<uintptr_t>(buf) % 4 == 0) ? &mem_ops_aligned
                                                            : &mem_ops_unaligned;
    xdrs->private_word = buf;
    xdrs->base = buf;
    xdrs->bytes_left = size;
}

int xdrstg_create(ks_xdr_t *xdrs, uint32_t size, int op) {
    xdrs->op = op;
    xdrs->ops = &stg_ops;
    xdrs->base = xdrs->private_word = nullptr;
    xdrs->bytes_left = 0;
    // Freeing needs no buffer. Note the result: 0 is success here and 1 failure, the reverse of
    // the stream routines.
    if (op == XDR_FREE) return 0;
    char *buf = static_cast<char *>(stg_malloc(size));
    if (!buf) {
        stg_op_failed("stg_malloc", errno ? errno : ENOMEM);
        return 1;
    }
    xdrs->base = xdrs->private_word = buf;
    xdrs->bytes_left = size;
    return 0;
}

int xdrstg_create_decode_buf(ks_xdr_t *xdrs, char *buf, uint32_t size) {
    xdrs->op = XDR_DECODE;
    xdrs->ops = &stg_ops_caller_buf;
    xdrs->base = xdrs->private_word = buf;
    xdrs->bytes_left = size;
    return 0;
}

void xdrstg_destroy(ks_xdr_t *xdrs) {
    // The table's address doubles as the ownership mark, so xdrmem streams are left alone too.
    if (xdrs->ops != &stg_ops) return;  // a caller's buffer stays the caller's
    if (xdrs->op == XDR_FREE) return;
    stg_free(xdrs->base);
    xdrs->base = xdrs->private_word = nullptr;
    // With nothing left, a later non-empty read fails its bounds check before reaching the freed
    // block.
    xdrs->bytes_left = 0;
}
