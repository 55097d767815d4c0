/* Hand-coded wire forms of the operation-log peer: strings with a signed
 * length and security identifiers as the storage-pool peer codes them. */
#ifndef OPLOG_PEER_FILTERS_H
#define OPLOG_PEER_FILTERS_H
#include <rpc/rpc.h>

#include "vobsvr_peer_filters.h"

/* An element this peer does not write down: always refused. */
typedef int procdef_unsupported;
bool_t xdr_procdef_unsupported(XDR *xdrs, procdef_unsupported *p);
#endif
