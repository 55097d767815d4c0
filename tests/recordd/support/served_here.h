// A procedure of recordd served in this process as the dispatcher serves
// it, without a transport: the request encoded and decoded through the
// row's argument routine, the handler, the reply encoded, the free
// routine, the release of the arguments and of the per-call cells.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lib/recordd/dbrpc_gen.h"
#include "tests/common/hex.h"

namespace recordd_test {

struct served {
    std::string request_hex, reply_hex;  // upper-case words, no spaces
    bool decoded = false;                // the server decoded the request
};

// Serves proc with the request record req (its handle field the pointer);
// the reply is decoded into rep (the caller's record, freed by release).
served serve_here(uint32_t proc, void *req, void *rep);
// Serves raw request bytes (hex, spaces allowed).
served serve_hex(uint32_t proc, const std::string &request_hex, void *rep);
// Frees what decoding the reply allocated in rep.
void release(uint32_t proc, void *rep);
// Hex of words and bytes written by hand: spaces are ignored.
std::string words(const std::string &spaced);

}  // namespace recordd_test
