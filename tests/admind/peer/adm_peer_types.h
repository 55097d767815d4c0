/* Filters of the administrative peer that rpcgen cannot make: a text (a
 * signed length, -1 for none, then the bytes), the version word of a
 * request head (refused when its lowest byte is not 0) and the two
 * credential records (names, or SIDs: a length, then when not 0 a type
 * and the length less two bytes). */
#ifndef ADM_PEER_TYPES_H
#define ADM_PEER_TYPES_H
#include <rpc/rpc.h>
typedef char *text8;
typedef int version_word;
#define PEER_MAX_GROUPS 32
typedef struct { int len; int type; char body[32]; } peer_sid;
typedef struct { text8 user; text8 group; int count; text8 groups[PEER_MAX_GROUPS]; } string_creds;
typedef struct { peer_sid user; peer_sid group; int count; peer_sid groups[PEER_MAX_GROUPS]; } sid_creds;
bool_t xdr_text8(XDR *xdrs, text8 *p);
bool_t xdr_version_word(XDR *xdrs, version_word *p);
bool_t xdr_string_creds(XDR *xdrs, string_creds *p);
bool_t xdr_sid_creds(XDR *xdrs, sid_creds *p);
#endif
