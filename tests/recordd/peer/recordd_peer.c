/* An independent client of program 390515 version 3: libtirpc with XDR
 * written by hand from the procedure rows.
 *   recordd_peer PORT DBDIR
 * Calls 0, 1 (11), 337 (DBDIR, update, level 9), 322 (update, area 1, a
 * debug text), 8 (slot 1), 80, 4 and prints one line per call:
 *   <proc> <rpc status> [<db status> <values...>]                      */
#include <arpa/inet.h>
#include <rpc/rpc.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int opt_u32(XDR *x, unsigned *present, unsigned *v) {
    if (!xdr_u_int(x, present)) return 0;
    return !*present || xdr_u_int(x, v);
}

struct contact_rep { int st; unsigned has, v; };
static bool_t x_contact_args(XDR *x, unsigned *version) {
    int hdr = 0;
    return xdr_int(x, &hdr) && xdr_u_int(x, version);
}
static bool_t x_contact_rep(XDR *x, struct contact_rep *r) {
    return xdr_enum(x, (enum_t *)&r->st) && opt_u32(x, &r->has, &r->v);
}

struct open_args { char *client, *dir; int intent; unsigned fl; };
static bool_t x_open_args(XDR *x, struct open_args *a) {
    int hdr = 0;
    return xdr_int(x, &hdr) && xdr_string(x, &a->client, ~0u) && xdr_string(x, &a->dir, ~0u) &&
           xdr_enum(x, (enum_t *)&a->intent) && xdr_u_int(x, &a->fl);
}
static bool_t x_open_rep(XDR *x, struct contact_rep *r) {
    return xdr_enum(x, (enum_t *)&r->st) && opt_u32(x, &r->has, &r->v);
}

struct trans_args { int handle, kind, area; char *debug; };
static bool_t x_trans_args(XDR *x, struct trans_args *a) {
    int hdr = 0, present = 1, kind = 1;
    return xdr_int(x, &hdr) && xdr_int(x, &a->handle) && xdr_enum(x, (enum_t *)&a->kind) &&
           xdr_enum(x, (enum_t *)&a->area) && xdr_int(x, &present) && xdr_enum(x, (enum_t *)&kind) &&
           xdr_string(x, &a->debug, ~0u);
}
struct trans_rep { int st; unsigned has[6], vob, flags, oid[4], mtype, type, fl; };
static bool_t x_trans_rep(XDR *x, struct trans_rep *r) {
    int i;
    if (!xdr_enum(x, (enum_t *)&r->st) || !opt_u32(x, &r->has[0], &r->vob) ||
        !opt_u32(x, &r->has[1], &r->flags) || !xdr_u_int(x, &r->has[2]))
        return 0;
    for (i = 0; r->has[2] && i < 4; ++i)
        if (!xdr_u_int(x, &r->oid[i])) return 0;
    return opt_u32(x, &r->has[3], &r->mtype) && opt_u32(x, &r->has[4], &r->type) &&
           opt_u32(x, &r->has[5], &r->fl);
}

struct wk_args { int handle; unsigned slot; };
static bool_t x_wk_args(XDR *x, struct wk_args *a) {
    int hdr = 0;
    return xdr_int(x, &hdr) && xdr_int(x, &a->handle) && xdr_u_int(x, &a->slot);
}
static bool_t x_handle_args(XDR *x, int *handle) {
    int hdr = 0;
    return xdr_int(x, &hdr) && xdr_int(x, handle);
}
static bool_t x_status(XDR *x, int *st) { return xdr_enum(x, (enum_t *)st); }

int main(int argc, char **argv) {
    struct sockaddr_in a;
    struct timeval t = {10, 0};
    int sock = RPC_ANYSOCK, handle, st;
    CLIENT *c;
    enum clnt_stat s;
    unsigned version = 11;
    struct contact_rep cr, orep;
    struct open_args oa;
    struct trans_args ta;
    struct trans_rep tr;
    struct wk_args wa;
    if (argc != 3) return 2;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_port = htons((unsigned short)atoi(argv[1]));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    c = clnttcp_create(&a, 390515, 3, &sock, 0, 0);
    if (!c) return 3;
    s = clnt_call(c, 0, (xdrproc_t)xdr_void, NULL, (xdrproc_t)xdr_void, NULL, t);
    printf("0 %d\n", s);
    memset(&cr, 0, sizeof cr);
    s = clnt_call(c, 1, (xdrproc_t)x_contact_args, (char *)&version, (xdrproc_t)x_contact_rep, (char *)&cr, t);
    printf("1 %d %d %u %u\n", s, cr.st, cr.has, cr.v);
    oa.client = "recordd_peer";
    oa.dir = argv[2];
    oa.intent = 2;
    oa.fl = 9;
    memset(&orep, 0, sizeof orep);
    s = clnt_call(c, 337, (xdrproc_t)x_open_args, (char *)&oa, (xdrproc_t)x_open_rep, (char *)&orep, t);
    printf("337 %d %d %u %u\n", s, orep.st, orep.has, orep.v);
    handle = (int)orep.v;
    ta.handle = handle, ta.kind = 2, ta.area = 1, ta.debug = "peer transaction";
    memset(&tr, 0, sizeof tr);
    s = clnt_call(c, 322, (xdrproc_t)x_trans_args, (char *)&ta, (xdrproc_t)x_trans_rep, (char *)&tr, t);
    printf("322 %d %d %u %u %u\n", s, tr.st, tr.has[0] && tr.has[1] && tr.has[2] && tr.has[3] &&
                                                 tr.has[4] && tr.has[5], tr.vob, tr.mtype);
    wa.handle = handle, wa.slot = 1;
    memset(&cr, 0, sizeof cr);
    s = clnt_call(c, 8, (xdrproc_t)x_wk_args, (char *)&wa, (xdrproc_t)x_contact_rep, (char *)&cr, t);
    printf("8 %d %d %u %u\n", s, cr.st, cr.has, cr.v);
    st = -1;
    s = clnt_call(c, 80, (xdrproc_t)x_handle_args, (char *)&handle, (xdrproc_t)x_status, (char *)&st, t);
    printf("80 %d %d\n", s, st);
    st = -1;
    s = clnt_call(c, 4, (xdrproc_t)x_handle_args, (char *)&handle, (xdrproc_t)x_status, (char *)&st, t);
    printf("4 %d %d\n", s, st);
    clnt_destroy(c);
    return 0;
}
