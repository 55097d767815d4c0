// The rpcgen codec's side of oplog_data_bench: libtirpc routines that
// rpcgen made from tests/oplog/peer/oplog_peer.x, behind plain types so
// that its header and ours never meet in one translation unit.
#pragma once

#include <cstddef>

namespace tirpc_oplog {

struct records;
// n decoded records (0 on the first failure), for the encoding loop.
records *decode_all(char *const *in, const unsigned *len, size_t n);
void free_all(records *r);
// Decodes each entry into one reused record and frees it; false on a
// failure.
bool decode_loop(char *const *in, const unsigned *len, size_t n);
// Encodes every record into the one buffer; the bytes written in total.
size_t encode_loop(records *r, char *buf, unsigned size);

}  // namespace tirpc_oplog
