/*
 * Byte peer of the administrative protocol: libtirpc with the XDR routines
 * rpcgen made from adm_peer.x.  Each line of standard input is
 *   req|rep PROC HEX
 * (HEX "." is empty); the peer decodes the message of that procedure,
 * requires every byte to be used, encodes it again and prints the hex of
 * its own encoding, or FAIL.  Built without sanitizers, linked only with
 * libtirpc.
 */
#include "adm_peer.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static bool_t code_len_bytes(XDR *x, char **p, int minus_one_null) {
    if (x->x_op == XDR_FREE) {
        free(*p);
        *p = NULL;
        return TRUE;
    }
    int len = *p ? (int)strlen(*p) : (minus_one_null ? -1 : 0);
    if (!xdr_int(x, &len)) return FALSE;
    if (len == -1 && minus_one_null) {
        if (x->x_op == XDR_DECODE) *p = NULL;
        return TRUE;
    }
    if (len < 0 || len > 65536) return FALSE;
    if (x->x_op == XDR_DECODE) {
        *p = calloc(1, (size_t)len + 1);
        if (!*p) return FALSE;
    }
    return xdr_opaque(x, *p ? *p : "", (u_int)len);
}

bool_t xdr_text8(XDR *x, text8 *p) { return code_len_bytes(x, p, 1); }

bool_t xdr_version_word(XDR *x, version_word *p) {
    if (!xdr_int(x, p)) return FALSE;
    return x->x_op != XDR_DECODE || (*p & 0xFF) == 0;
}

bool_t xdr_string_creds(XDR *x, string_creds *p) {
    if (!code_len_bytes(x, &p->user, 0) || !code_len_bytes(x, &p->group, 0)) return FALSE;
    if (x->x_op == XDR_FREE) {
        for (int i = 0; i < p->count && i < PEER_MAX_GROUPS; i++) code_len_bytes(x, &p->groups[i], 0);
        return TRUE;
    }
    if (!xdr_int(x, &p->count) || p->count < 0 || p->count > PEER_MAX_GROUPS) return FALSE;
    for (int i = 0; i < p->count; i++)
        if (!code_len_bytes(x, &p->groups[i], 0)) return FALSE;
    return TRUE;
}

static bool_t xdr_peer_sid(XDR *x, peer_sid *s) {
    if (x->x_op == XDR_FREE) return TRUE;
    if (!xdr_int(x, &s->len)) return FALSE;
    if (s->len == 0) return TRUE;
    if (s->len < 2 || s->len > 34) return FALSE;
    return xdr_int(x, &s->type) && xdr_opaque(x, s->body, (u_int)(s->len - 2));
}

bool_t xdr_sid_creds(XDR *x, sid_creds *p) {
    if (x->x_op == XDR_FREE) return TRUE;
    if (!xdr_peer_sid(x, &p->user) || !xdr_peer_sid(x, &p->group)) return FALSE;
    if (!xdr_int(x, &p->count) || p->count < 0 || p->count > PEER_MAX_GROUPS) return FALSE;
    for (int i = 0; i < p->count; i++)
        if (!xdr_peer_sid(x, &p->groups[i])) return FALSE;
    return TRUE;
}

struct routine {
    int proc;
    xdrproc_t req, rep;
};

#define R(n, a, b) {n, (xdrproc_t)xdr_##a, (xdrproc_t)xdr_##b}
static const struct routine routines[] = {
    R(1, contact_req, contact_rep),         R(2, text_req, log_open_rep),
    R(3, long_req, status_rep),             R(4, log_get_req, log_get_rep),
    R(5, null_req, log_list_rep),           R(6, log_position_req, status_rep),
    R(20, text2_req, status_rep),           R(21, word_req, status_rep),
    R(22, text2_req, view_get_info_rep),    R(23, view_vrfy_req, view_vrfy_rep),
    R(24, vob_vrfy_req, vob_vrfy_rep),      R(25, text2_req, enum_rep),
    R(26, rinfo_list_req, rinfo_list_rep),  R(27, rinfo_open_req, rinfo_open_rep),
    R(28, rinfo_get_req, rinfo_get_rep),    R(29, rinfo_close_req, status_rep),
    R(30, prop_get2_req, prop_get2_rep),    R(31, prop_set2_req, status_rep),
    R(32, prop_get2_req, prop_get2_rep),    R(33, prop_set2_req, status_rep),
    R(34, prop_get1_req, prop_get1_rep),    R(37, prop_get1_req, prop_get1_rep),
    R(38, prop_get1_req, prop_get1_rep),    R(39, prop_get1_req, prop_get1_rep),
    R(40, prop_get1_req, prop_get1_rep),    R(43, word_req, status_rep),
    R(44, stg_view_create_req, stg_view_create_rep),
    R(45, stg_view_delete_req, status_rep), R(47, null_req, nimfs_get_rep),
    R(48, nimfs_set_req, status_rep),       R(51, text2_req, status_rep),
};

static char in[1 << 20], out[1 << 20], line[1 << 21];

int main(void) {
    while (fgets(line, sizeof line, stdin)) {
        char kind[8], hex[sizeof line];
        int proc;
        if (sscanf(line, "%7s %d %s", kind, &proc, hex) != 3) {
            puts("FAIL");
            continue;
        }
        xdrproc_t fn = NULL;
        for (size_t i = 0; i < sizeof routines / sizeof routines[0]; i++)
            if (routines[i].proc == proc) fn = strcmp(kind, "req") == 0 ? routines[i].req : routines[i].rep;
        size_t n = strcmp(hex, ".") == 0 ? 0 : strlen(hex) / 2;
        for (size_t i = 0; i < n; i++) {
            unsigned b;
            sscanf(hex + 2 * i, "%2x", &b);
            in[i] = (char)b;
        }
        static char obj[65536];
        memset(obj, 0, sizeof obj);
        XDR d;
        xdrmem_create(&d, in, (u_int)n, XDR_DECODE);
        int ok = fn && fn(&d, obj) && xdr_getpos(&d) == n;
        XDR e;
        xdrmem_create(&e, out, sizeof out, XDR_ENCODE);
        ok = ok && fn(&e, obj);
        if (!ok) {
            puts("FAIL");
        } else {
            u_int len = xdr_getpos(&e);
            for (u_int i = 0; i < len; i++) printf("%02X", (unsigned char)out[i]);
            if (len == 0) putchar('.');
            putchar('\n');
        }
        fflush(stdout);
        if (fn) xdr_free(fn, obj);
    }
    return 0;
}
