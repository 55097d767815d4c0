/*
 * Fails encoding and decoding, yet lets XDR_FREE succeed for cleanup.
 */
#include "oplog_peer_filters.h"

bool_t xdr_procdef_unsupported(XDR *xdrs, procdef_unsupported *p) {
    (void)p;
    return xdrs->x_op == XDR_FREE;
}
