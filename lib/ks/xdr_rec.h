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
//
// Record streams cut fragments by the send size alone. Fragments that fill
// before their record ends wait in a staging area (up to 128 KiB, grown from
// the send size only when a record needs it, kept for the connection) and go
// to the socket in one send; the bytes and the fragment boundaries are those
// of one send per fragment. A reply that fails to encode is dropped whole
// while the stream still holds all of it (the error reply then goes alone),
// else its record is ended as it stands. A dead stream is never written again.
// Every TCP connection of the layer, served or calling, sets TCP_NODELAY: no
// call or reply waits for the peer's delayed ACK. A value of a receive buffer
// or more is read straight into its place, never past its fragment. A
// transport reads before it polls when data is known to wait (the loop saw the
// socket readable, or the last read filled all it asked). Strings and bytes
// that the stream holds whole are copied out in place (one bounds check, one
// block of exactly their size). A blocking stream may carry a record limit
// (ks_xdrrec_set_record_limit, on a connection KS_SVCSET_RECLIMIT): a record
// whose fragment headers announce more fails to decode at the fragment that
// passes it; skipping the rest of the record ignores the limit. A connection
// made from a descriptor can be switched to non-blocking mode before it reads
// (KS_SVCSET_NONBLOCK, with its largest request), as the connections of a
// listener with a request maximum are; a longer request kills it.  With
// KS_SVCSET_NONBLOCK_SKIP (ks_xdrrec_skip_oversize) a longer request whose
// first fragments were within the limit is read and dropped as it arrives,
// then decodes as those fragments alone, so it fails where the limit was
// passed, as with a blocking record limit. A non-blocking connection reads as
// much as its buffer has room for, so a record's mark and body usually come in
// one read; the bytes past a record wait in the stream for the records they
// belong to, and a whole record among them (or a header that ends the
// connection) is served before the loop polls again.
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
