/* Operation-log entry peer: reads one entry's bytes a line as hex, decodes
 * them with the rpcgen routines of oplog_peer.x, and prints the bytes it
 * encodes back as hex, or FAIL when decoding fails or leaves bytes over.
 * Built without sanitizers and linked only with libtirpc. */
#include "oplog_peer.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static char line[1 << 20];
static char in[1 << 19];
static char out[1 << 19];

int main(void) {
    while (fgets(line, sizeof line, stdin)) {
        size_t n = strcspn(line, "\r\n");
        unsigned len = (unsigned)(n / 2);
        for (unsigned i = 0; i < len; i++) {
            unsigned b;
            sscanf(line + 2 * i, "%2x", &b);
            in[i] = (char)b;
        }
        vob_oplog_data_t rec;
        memset(&rec, 0, sizeof rec);
        XDR x;
        xdrmem_create(&x, in, len, XDR_DECODE);
        int ok = xdr_vob_oplog_data_t(&x, &rec) && xdr_getpos(&x) == len;
        xdr_destroy(&x);
        if (ok) {
            XDR e;
            xdrmem_create(&e, out, sizeof out, XDR_ENCODE);
            ok = xdr_vob_oplog_data_t(&e, &rec);
            if (ok) {
                unsigned m = xdr_getpos(&e);
                for (unsigned i = 0; i < m; i++) printf("%02X", (unsigned char)out[i]);
                putchar('\n');
            }
            xdr_destroy(&e);
        }
        if (!ok) puts("FAIL");
        fflush(stdout);
        xdr_free((xdrproc_t)xdr_vob_oplog_data_t, (char *)&rec);
    }
    return 0;
}
