// Per-thread runtime block: texts that runtime operations return by pointer
// and scratch space.  A result stays valid until the same thread calls the
// same operation again.
#pragma once

#include <cstddef>

struct tls_impl_block_t {
    void *area;  // the block's own memory area (first word)

    // Message system.
    char *imsg_cat_text;         // copy of the last catalogue text
    char imsg_prefix_fmt[128];   // prefix format of the last print
    char *imsg_type_scratch;     // scratch text of imsg_snprintf_type
    char imsg_err_buf[1024];     // error-text build buffer
    char imsg_strerror[256];     // result of imsg_strerror
    char *imsg_app_name;         // copy returned by imsg_get_app_name

    // String utilities.
    char strutl_mb_char[6];      // strutl_mb_char_from_str
    char strutl_u32[33];         // strutl_u32tostr
};

// The calling thread's block, created (zero-filled) on first use.
tls_impl_block_t *tls_impl_get_block();
