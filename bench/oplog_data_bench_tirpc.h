/* The rpcgen codec's side of oplog_data_bench: libtirpc routines that
 * rpcgen made from tests/oplog/peer/oplog_peer.x, in C behind plain types,
 * so that its record types and ours never meet in one translation unit. */
#ifndef OPLOG_DATA_BENCH_TIRPC_H
#define OPLOG_DATA_BENCH_TIRPC_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

struct tirpc_oplog_records;
/* n decoded records (null on a failure), for the encoding loop. */
struct tirpc_oplog_records *tirpc_oplog_decode_all(char *const *in, const unsigned *len, size_t n);
void tirpc_oplog_free_all(struct tirpc_oplog_records *r);
/* Decodes each entry into one reused record and frees it; 0 on a failure. */
int tirpc_oplog_decode_loop(char *const *in, const unsigned *len, size_t n);
/* Encodes every record into the one buffer; the bytes written in total. */
size_t tirpc_oplog_encode_loop(struct tirpc_oplog_records *r, char *buf, unsigned size);

#ifdef __cplusplus
}
#endif
#endif
