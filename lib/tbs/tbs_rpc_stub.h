// The error routine that generated RPC client code asks after a failed
// call whether to try again.
#pragma once

#include <cstddef>
#include <cstdint>

struct ks_clnt_t;

// Fills the result cell (size bytes) with 0xFF and answers -1: the call is
// never tried again.  Callers treat the cell as holding no result.
int memset_ff_stub(ks_clnt_t *clnt, uint32_t proc, int status, void *result, size_t size);
