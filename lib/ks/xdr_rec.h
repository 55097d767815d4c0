// Record marking over a byte stream (RFC 5531 section 11): an XDR stream
// that cuts what it encodes into fragments behind 4-byte headers and
// gathers fragments back into records while decoding.  A read that fails
// before any byte of a record's first header arrives (a client's time-out)
// leaves the stream between records: the next skip reads the next record
// whole.  In non-blocking mode each read asks for the room the buffer has,
// so a record's header, its body and what follows usually come in one
// read; the bytes past a record wait in the stream for the records they
// belong to (ks_xdrrec_eof is then false when they hold a whole one), and
// a record whose bytes are whole decodes where they were read.
#pragma once

#include "lib/ks/xdr.h"

// Transport states reported by ks_xdrrec_get_record.
enum { KS_XPRT_DIED = 0, KS_XPRT_MOREREQS = 1, KS_XPRT_IDLE = 2 };

// readit: count read (at least 1; 0 only in non-blocking mode, for "no
// data now"), or -1 on failure or end of connection.
// writeit: the count written; anything but the requested length fails.
typedef int (*ks_xdrrec_read_t)(void *handle, char *buf, int len);
typedef int (*ks_xdrrec_write_t)(void *handle, const char *buf, int len);

// 1 when the stream was made, 0 when memory ran out.
int ks_xdrrec_create(ks_xdr_t *xdrs, uint32_t sendsize, uint32_t recvsize,
                     void *handle, ks_xdrrec_read_t readit,
                     ks_xdrrec_write_t writeit);
// Lets fragments that fill before their record ends wait in a staging area
// of up to `maxbytes` (it grows from the send size as records need it), so
// that several reach the write routine in one call.  Each fragment keeps
// the size and bytes it has without staging.  A maximum up to the send size
// stages nothing.  Result 1.
constexpr uint32_t KS_XDRREC_STAGE_DEFAULT = 128 * 1024;
int ks_xdrrec_stage_output(ks_xdr_t *xdrs, uint32_t maxbytes);
int ks_xdrrec_endofrecord(ks_xdr_t *xdrs, int sendnow);
// Drops the record being encoded when none of it has gone to the write
// routine yet (1); else 0 and nothing changes.
int ks_xdrrec_drop_record(ks_xdr_t *xdrs);
int ks_xdrrec_skiprecord(ks_xdr_t *xdrs);
int ks_xdrrec_eof(ks_xdr_t *xdrs);
int ks_xdrrec_set_nonblock(ks_xdr_t *xdrs, uint32_t maxrec);
// Non-blocking mode: a record whose fragments pass maxrec no longer kills
// the stream when a fragment before it was within the limit.  Its later
// fragments are read and dropped as they arrive; then it is delivered as
// the fragments kept, so that its decode fails where the limit was passed,
// as in blocking mode with a record limit.  Result 1.
int ks_xdrrec_skip_oversize(ks_xdr_t *xdrs);
// Blocking mode: a record whose fragments announce more than `bytes` in
// all fails to decode at the fragment that passes the limit; skipping to
// the next record still reads the rest.  0 (the default) sets no limit.
int ks_xdrrec_set_record_limit(ks_xdr_t *xdrs, uint64_t bytes);
int ks_xdrrec_get_record(ks_xdr_t *xdrs, int *xprt_stat, int expectdata);
