/* A canonical pathname: a signed length (-1 for none), then the bytes. */
#ifndef HUBD_PEER_PNAME_H
#define HUBD_PEER_PNAME_H
#include <rpc/rpc.h>
typedef char *canon_pname;
bool_t xdr_canon_pname(XDR *xdrs, canon_pname *p);
#endif
