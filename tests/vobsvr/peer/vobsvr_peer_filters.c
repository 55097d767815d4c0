/*
 * Converts nullable strings and a length-prefixed sid to and from XDR. Each filter handles encode,
 * decode and free by branching on x_op. Decoded strings are heap-allocated and last until an
 * XDR_FREE pass.
 */
#include "vobsvr_peer_filters.h"

#include <stdlib.h>
#include <string.h>

/* The peer takes no wire string longer than this. */
#define PEER_MAX_TEXT 65536

static bool_t signed_text(XDR *xdrs, char **p) {
    int len;
    if (xdrs->x_op == XDR_FREE) {
        free(*p);
        *p = NULL;
        return TRUE;
    }
    /* Runs on decode too, so *p must already be NULL or a valid string. -1 stands for NULL, which
       keeps it distinct from an empty string, sent as 0. */
    len = *p ? (int)strlen(*p) : -1;
    if (!xdr_int(xdrs, &len)) return FALSE;
    if (len == -1) {
        if (xdrs->x_op == XDR_DECODE) *p = NULL;
        return TRUE;
    }
    if (len < 0 || len > PEER_MAX_TEXT) return FALSE;
    /* No terminator travels, so the extra zeroed byte supplies it: "abc" arrives as length 3,
       three bytes and one of padding. */
    if (xdrs->x_op == XDR_DECODE) {
        *p = calloc(1, (size_t)len + 1);
        if (!*p) return FALSE;
    }
    return len == 0 || xdr_opaque(xdrs, *p, (u_int)len);
}

bool_t xdr_canon_pname(XDR *xdrs, canon_pname *p) { return signed_text(xdrs, p); }

bool_t xdr_str8(XDR *xdrs, str8 *p) { return signed_text(xdrs, p); }

bool_t xdr_opt_string(XDR *xdrs, opt_string *p) {
    bool_t present = *p != NULL;
    if (xdrs->x_op == XDR_FREE) {
        free(*p);
        *p = NULL;
        return TRUE;
    }
    if (!xdr_bool(xdrs, &present)) return FALSE;
    if (!present) {
        if (xdrs->x_op == XDR_DECODE) *p = NULL;
        return TRUE;
    }
    return xdr_string(xdrs, p, PEER_MAX_TEXT);
}

bool_t xdr_sid(XDR *xdrs, sid *p) {
    if (xdrs->x_op == XDR_FREE) return TRUE;
    if (xdrs->x_op == XDR_DECODE) memset(p, 0, sizeof *p);
    if (!xdr_int(xdrs, &p->length)) return FALSE;
    /* A zero length is the whole sid; no type follows. */
    if (p->length == 0) return TRUE;
    if (p->length < 2 || p->length > 34) return FALSE;
    if (!xdr_int(xdrs, &p->type)) return FALSE;
    /* length counts two bytes for type, though type travels as a full XDR int: length 28 leaves 26
       body bytes. */
    return p->length == 2 || xdr_opaque(xdrs, p->body, (u_int)(p->length - 2));
}
