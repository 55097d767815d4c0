/*
 * The libtirpc peer of the storage-pool tests.
 *
 *   vobsvr_peer codec
 *     reads lines "<record> <hex>" and answers each with "ok <hex>", the
 *     record decoded by the rpcgen routines and encoded again, or
 *     "error fail" when the bytes do not decode or are not all used.
 */
#include "vobsvr_peer.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

struct record {
    const char *name;
    xdrproc_t proc;
    size_t size;
};

#define R(n) {#n, (xdrproc_t)xdr_##n, sizeof(n)}
static const struct record records[] = {
    R(null_req), R(contact_req), R(rename_req), R(one_pname_req), R(two_pname_req),
    R(feature_check_req), R(setup_req), R(create_req), R(protect_v8_req),
    R(remove_rights_req), R(make_perm_v8_req), R(make_perm_req), R(protect_req),
    R(check_fs_acls_req), R(protect_list_req), R(stg_as_client_req), R(create_do_req),
    R(null_reply), R(contact_reply), R(time_reply), R(feature_check_reply), R(int_reply),
    R(create_reply), R(check_v8_reply), R(check_reply), R(owner_reply), R(make_perm_reply),
    R(protect_list_reply), R(stg_as_client_reply), R(create_do_reply),
};

static const struct record *find_record(const char *name) {
    for (size_t i = 0; i < sizeof records / sizeof records[0]; i++)
        if (strcmp(records[i].name, name) == 0) return &records[i];
    return NULL;
}

static int unhex(const char *h, unsigned char *out, size_t cap, size_t *n) {
    size_t len = strlen(h);
    if (len % 2 || len / 2 > cap) return 0;
    for (size_t i = 0; i < len / 2; i++) {
        unsigned v;
        if (sscanf(h + 2 * i, "%2x", &v) != 1) return 0;
        out[i] = (unsigned char)v;
    }
    *n = len / 2;
    return 1;
}

enum { CODEC_BUF = 1 << 20 };

static void codec_line(char *line) {
    static unsigned char in[CODEC_BUF], out[CODEC_BUF];
    char *sp = strchr(line, ' ');
    const char *hex = sp ? sp + 1 : "";
    if (sp) *sp = 0;
    const struct record *r = find_record(line);
    size_t n;
    if (!r || !unhex(hex, in, sizeof in, &n)) {
        printf("error fail\n");
        return;
    }
    void *obj = calloc(1, r->size);
    XDR d, e;
    xdrmem_create(&d, (char *)in, (u_int)n, XDR_DECODE);
    int ok = r->proc(&d, obj, 0) && xdr_getpos(&d) == n;
    u_int used = 0;
    if (ok) {
        xdrmem_create(&e, (char *)out, sizeof out, XDR_ENCODE);
        ok = r->proc(&e, obj, 0);
        used = xdr_getpos(&e);
        xdr_destroy(&e);
    }
    xdr_destroy(&d);
    xdr_free(r->proc, obj);
    free(obj);
    if (!ok) {
        printf("error fail\n");
        return;
    }
    printf("ok ");
    for (u_int i = 0; i < used; i++) printf("%02x", out[i]);
    printf("\n");
}

static int codec(void) {
    static char line[2 * CODEC_BUF + 256];
    while (fgets(line, sizeof line, stdin)) {
        line[strcspn(line, "\r\n")] = 0;
        codec_line(line);
        fflush(stdout);
    }
    return 0;
}

int main(int argc, char **argv) {
    if (argc >= 2 && strcmp(argv[1], "codec") == 0) return codec();
    fprintf(stderr, "usage: vobsvr_peer codec\n");
    return 2;
}
