/* Encoding peer: libtirpc encodes item sequences read from stdin, one
 * sequence a line, and prints each encoding as hex (FAIL when libtirpc
 * refuses).  Items: int V, u_int V, long V, u_long V, enum V, u_char V,
 * bool V, str MAX HEX, wrapstr HEX, opaque HEX, bytes HEX; HEX "." is
 * empty.  Built without sanitizers and linked only with libtirpc. */
#include <rpc/xdr.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static char *unhex(const char *h, unsigned *n) {
    size_t len = strcmp(h, ".") == 0 ? 0 : strlen(h) / 2;
    char *out = malloc(len + 1);
    for (size_t i = 0; i < len; i++) {
        unsigned b;
        sscanf(h + 2 * i, "%2x", &b);
        out[i] = (char)b;
    }
    out[len] = '\0';
    *n = (unsigned)len;
    return out;
}

static int item(XDR *x, const char *kind, char **save) {
    char *v = strtok_r(NULL, " \t\n", save);
    if (!v) return 0;
    if (!strcmp(kind, "int")) { int i = (int)strtol(v, NULL, 0); return xdr_int(x, &i); }
    if (!strcmp(kind, "u_int")) { u_int u = (u_int)strtoul(v, NULL, 0); return xdr_u_int(x, &u); }
    if (!strcmp(kind, "long")) { long l = strtol(v, NULL, 0); return xdr_long(x, &l); }
    if (!strcmp(kind, "u_long")) { u_long u = strtoul(v, NULL, 0); return xdr_u_long(x, &u); }
    if (!strcmp(kind, "enum")) { enum_t e = (enum_t)strtol(v, NULL, 0); return xdr_enum(x, &e); }
    if (!strcmp(kind, "u_char")) { u_char c = (u_char)strtoul(v, NULL, 0); return xdr_u_char(x, &c); }
    if (!strcmp(kind, "u_short")) { u_short s = (u_short)strtoul(v, NULL, 0); return xdr_u_short(x, &s); }
    if (!strcmp(kind, "hyper")) { quad_t q = (quad_t)strtoll(v, NULL, 0); return xdr_hyper(x, &q); }
    if (!strcmp(kind, "bool")) { bool_t b = (bool_t)strtol(v, NULL, 0); return xdr_bool(x, &b); }
    int ok = 0;
    unsigned n;
    if (!strcmp(kind, "str")) {
        u_int max = (u_int)strtoul(v, NULL, 0);
        char *h = strtok_r(NULL, " \t\n", save);
        if (!h) return 0;
        char *s = unhex(h, &n);
        ok = xdr_string(x, &s, max);
        free(s);
        return ok;
    }
    char *s = unhex(v, &n);
    if (!strcmp(kind, "wrapstr")) ok = xdr_wrapstring(x, &s);
    else if (!strcmp(kind, "opaque")) ok = xdr_opaque(x, s, n);
    else if (!strcmp(kind, "bytes")) ok = xdr_bytes(x, &s, &n, ~0u);
    free(s);
    return ok;
}

int main(void) {
    static char line[65536];
    static char buf[65536];
    while (fgets(line, sizeof line, stdin)) {
        XDR x;
        xdrmem_create(&x, buf, sizeof buf, XDR_ENCODE);
        char *save = NULL;
        int ok = 1;
        for (char *k = strtok_r(line, " \t\n", &save); k && ok; k = strtok_r(NULL, " \t\n", &save))
            ok = item(&x, k, &save);
        if (!ok) {
            puts("FAIL");
        } else {
            unsigned len = xdr_getpos(&x);
            for (unsigned i = 0; i < len; i++) printf("%02X", (unsigned char)buf[i]);
            if (len == 0) putchar('.');
            putchar('\n');
        }
        xdr_destroy(&x);
    }
    return 0;
}
