// Per-thread block of the basic-types library: result buffers that calls
// hand back to their callers, private to the calling thread.
#pragma once

#include <cstddef>

#include "lib/ks/stg.h"

struct tbs_tls_block_t {
    stg_area_t *area;      // the thread's own memory area; frees everything below
    char *acl_kind_text;   // 100 bytes, ACL identity-kind printer
    char *status_text;     // 512 bytes, tbs_strerror
};

// The calling thread's block, created on first use.
tbs_tls_block_t *tbs_tls_get_block();
// True once any thread has created its block.
bool tbs_tls_block_exists();
// Zero-filled memory from the block's area; lives until the thread ends.
void *tbs_tls_alloc(tbs_tls_block_t *blk, size_t size);
