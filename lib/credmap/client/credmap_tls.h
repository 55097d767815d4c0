// Per-thread block of the credential-mapping client: the strings of the
// last password and group entries the client handed to the calling thread.
#pragma once

#include "lib/ks/stg.h"

inline constexpr unsigned CREDMAP_TLS_TEXT = 1024;

struct credmap_tls_block_t {
    stg_area_t *area;  // the thread's own memory area, which holds the block
    // Name, group name, full name and home directory of the last user entry.
    char user_text[4][CREDMAP_TLS_TEXT];
    char group_text[CREDMAP_TLS_TEXT];  // name of the last group entry
};

// The calling thread's block, made (zeroed) on first use; it goes when the
// thread ends.
credmap_tls_block_t *credmap_tls_get_block();
// True once any thread has made its block.
bool credmap_tls_block_exists();
