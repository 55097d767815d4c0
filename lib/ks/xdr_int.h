// Shared by the XDR routine modules: decoding counted data whose length
// comes from the wire.
#pragma once

#include <cstddef>

#include "lib/ks/xdr.h"

// Whether a decode may still take `n` bytes from the stream.
bool ks_xdr_can_supply(ks_xdr_t *x, uint64_t n);
// The stream cannot tell how many bytes remain (a record stream before
// its last fragment): a wire length must not size an allocation.
bool ks_xdr_supply_unknown(ks_xdr_t *x);

// The heap a decoded block lives on: the C library's (released with
// std::free) or the runtime's (stg_free), as the record's owner expects.
enum class ks_xdr_heap { c, runtime };

// Heap blocks of the decoders.  Null when memory is short.
void *ks_xdr_alloc(size_t n, ks_xdr_heap heap = ks_xdr_heap::c);  // zeroed
void *ks_xdr_grow(void *block, size_t n, ks_xdr_heap heap = ks_xdr_heap::c);
void ks_xdr_release(void *block, ks_xdr_heap heap = ks_xdr_heap::c);

// Decodes `n` opaque bytes and their padding into a new heap block of
// n + extra bytes, the extra ones zero (a text's terminator).  The block
// starts small and grows only as the bytes arrive.  On failure nothing
// stays allocated and *out is null; an allocation failure writes
// `oom_line` to standard error.
int ks_xdr_decode_new_opaque(ks_xdr_t *x, char **out, uint32_t n, uint32_t extra,
                             const char *oom_line, ks_xdr_heap heap = ks_xdr_heap::c);

// Decodes `n` elements of `elsize` bytes into a new zeroed array that
// grows as elements decode (each takes a unit of the wire at least).  On
// failure the decoded elements are freed with `el` in free mode, nothing
// stays allocated and *out is null.
typedef int (*ks_xdr_elem_t)(ks_xdr_t *x, void *elem, void *ctx);
int ks_xdr_decode_new_array(ks_xdr_t *x, void **out, uint32_t n, uint32_t elsize,
                            ks_xdr_elem_t el, void *ctx, const char *oom_line,
                            ks_xdr_heap heap = ks_xdr_heap::c);

// Test hook: called with the size of each decoder allocation.
extern void (*ks_xdr_alloc_hook)(size_t bytes);
