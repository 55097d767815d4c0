/* Hand-coded wire forms of the storage-pool peer. */
#ifndef VOBSVR_PEER_FILTERS_H
#define VOBSVR_PEER_FILTERS_H
#include <rpc/rpc.h>

/* A pathname: a signed length (-1 for none), then the bytes. */
typedef char *canon_pname;
bool_t xdr_canon_pname(XDR *xdrs, canon_pname *p);

/* An optional string: a presence bool, then a string. */
typedef char *opt_string;
bool_t xdr_opt_string(XDR *xdrs, opt_string *p);

/* A string with a signed length, -1 for none. */
typedef char *str8;
bool_t xdr_str8(XDR *xdrs, str8 *p);

/* A security identifier: length (0 ends it, else 2..34), type, then
 * length - 2 body bytes padded to four. */
struct sid {
    int length;
    int type;
    char body[32];
};
typedef struct sid sid;
bool_t xdr_sid(XDR *xdrs, sid *p);
#endif
