// Mount-protocol client: the export list XDR, the client of procedure 5 and
// the export-list call that the prefix map makes.
#include "lib/ks/shwmnt.h"

#include "lib/ks/clnt.h"
#include "lib/ks/xdr_int.h"
#include "lib/ks/xdr_rt.h"
#include "lib/tbs/tbs_rpc_stub.h"

#include <cstdio>
#include <cstdlib>

namespace {

ks_clnt_t *g_default_client = nullptr;
struct timeval g_timeout = {25, 0};

void free_groups(shwmnt_group_t *g) {
    while (g) {
        shwmnt_group_t *next = g->next;
        free(g);
        g = next;
    }
}

void free_exports(shwmnt_export_t *e) {
    while (e) {
        shwmnt_export_t *next = e->next;
        free_groups(e->groups);
        free(e);
        e = next;
    }
}

// A counted string into a node's own array (at most max bytes).
int xdr_inline_text(ks_xdr_t *x, char *text, int32_t max) {
    char *p = text;
    if (!xdr_zq_string8(x, &p, max)) return 0;
    if (!p) text[0] = '\0';  // a null text decodes as empty
    return 1;
}

int more(ks_xdr_t *x, bool present, bool *out) {
    int32_t b = present;
    if (!xdr_bool(x, &b)) return 0;
    *out = b != 0;
    return 1;
}

// A node of sz bytes, once the stream still holds the smallest rest of a
// node (its text's length and the presence unit after it).
template <class T>
T *new_node(ks_xdr_t *x) {
    if (!ks_xdr_can_supply(x, 8)) return nullptr;
    T *n = static_cast<T *>(calloc(1, sizeof(T)));
    if (!n) fprintf(stderr, "xdr_shwmnt_exports: out of memory\n");
    return n;
}

int encode(ks_xdr_t *x, shwmnt_export_t *e) {
    bool b;
    for (; e; e = e->next) {
        if (!more(x, true, &b) || !xdr_inline_text(x, e->dir, SHWMNT_DIR_MAX)) return 0;
        for (shwmnt_group_t *g = e->groups; g; g = g->next)
            if (!more(x, true, &b) || !xdr_inline_text(x, g->name, SHWMNT_NAME_MAX)) return 0;
        if (!more(x, false, &b)) return 0;
    }
    return more(x, false, &b);
}

int decode(ks_xdr_t *x, shwmnt_exports_t *list) {
    shwmnt_export_t **tail = list;
    for (;;) {
        bool present;
        if (!more(x, false, &present)) return 0;
        if (!present) return 1;
        auto *e = new_node<shwmnt_export_t>(x);
        if (!e) return 0;
        *tail = e;
        tail = &e->next;
        if (!xdr_inline_text(x, e->dir, SHWMNT_DIR_MAX)) return 0;
        shwmnt_group_t **gtail = &e->groups;
        for (;;) {
            if (!more(x, false, &present)) return 0;
            if (!present) break;
            auto *g = new_node<shwmnt_group_t>(x);
            if (!g) return 0;
            *gtail = g;
            gtail = &g->next;
            if (!xdr_inline_text(x, g->name, SHWMNT_NAME_MAX)) return 0;
        }
    }
}

}  // namespace

int xdr_shwmnt_exports(ks_xdr_t *x, shwmnt_exports_t *list) {
    switch (x->op) {
    case XDR_ENCODE: return encode(x, *list);
    case XDR_DECODE:
        *list = nullptr;
        if (decode(x, list)) return 1;
        free_exports(*list);
        *list = nullptr;
        return 0;
    case XDR_FREE:
        free_exports(*list);
        *list = nullptr;
        return 1;
    }
    return 0;
}

int xdr_shwmnt_export_arg(ks_xdr_t *x, uint32_t *arg) {
    if (!xdr_u_int32_t(x, arg)) return 0;
    return x->op != XDR_DECODE || *arg == 0;
}

int shwmnt_init() { return 1; }

uint32_t shwmnt_program_number() { return MOUNT_PROGRAM_100005; }

void shwmnt_set_default_client(ks_clnt_t *clnt) { g_default_client = clnt; }

int shwmnt_set_timeout(ks_clnt_t *clnt, struct timeval timeout) {
    g_timeout = timeout;
    ks_clnt_t *c = clnt ? clnt : g_default_client;
    if (!c) return -1;
    return ks_clnt_control(c, KS_CLSET_TIMEOUT, &timeout) ? 0 : -1;
}

int shwmnt_set_retry_timeout(ks_clnt_t *clnt, struct timeval timeout) {
    ks_clnt_t *c = clnt ? clnt : g_default_client;
    if (!c) return -1;
    return ks_clnt_control(c, KS_CLSET_RETRY_TIMEOUT, &timeout) ? 0 : -1;
}

int stub_clnt_perror(ks_clnt_t *clnt, const char *text) {
    ks_clnt_t *c = clnt ? clnt : g_default_client;
    if (c) ks_clnt_perror(c, text);
    else perror(text);
    return 1;
}

ks_clnt_t *shwmnt_open_transport(const char *server, uint32_t prog, uint32_t vers) {
    if (!server) {
        fprintf(stderr, "shwmnt_open_transport(): servername (nil)!\n");
        return nullptr;
    }
    ks_clnt_t *c = ks_clnt_create(server, prog ? prog : MOUNT_PROGRAM_100005,
                                  vers ? vers : SHWMNT_VERSION, "tcp");
    if (!c) ks_clnt_pcreateerror("SHWMNT");
    return c;
}

int ReturnExportList_V1(uint32_t *arg, ks_clnt_t *clnt, shwmnt_exports_t *result,
                        struct timeval timeout) {
    if (!clnt) {
        stub_clnt_perror(nullptr, "*ReturnExportList:Client Handle=(nil)!");
        return KS_RPC_FAILED;
    }
    int st = ks_clnt_call(clnt, SHWMNT_PROC_EXPORT, ks_xdrproc<xdr_shwmnt_export_arg>, arg,
                          ks_xdrproc<xdr_shwmnt_exports>, result, timeout);
    if (st != KS_RPC_SUCCESS) stub_clnt_perror(clnt, "ReturnExportList_V1");
    return st;
}

shwmnt_exports_t shwmnt_get_export_list(const char *host, ks_clnt_t **clnt) {
    *clnt = nullptr;
    shwmnt_init();
    ks_clnt_t *c = shwmnt_open_transport(host, 0, 0);
    if (!c) return nullptr;
    *clnt = c;
    shwmnt_exports_t list = nullptr;
    uint32_t arg = 0;
    int st;
    while ((st = ReturnExportList_V1(&arg, c, &list, g_timeout)) != KS_RPC_SUCCESS) {
        // The error routine fills the whole cell and never asks again; the
        // cell then holds no list.
        if (memset_ff_stub(c, SHWMNT_PROC_EXPORT, st, &list, sizeof list) == -1) {
            list = nullptr;
            break;
        }
    }
    return list;
}

void shwmnt_free_export_list(ks_clnt_t **clnt, shwmnt_exports_t list) {
    free_exports(list);
    if (clnt && *clnt) {
        ks_clnt_destroy(*clnt);
        *clnt = nullptr;
    }
}
