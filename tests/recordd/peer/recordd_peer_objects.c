/* An independent client of the object procedures: libtirpc with XDR
 * written by hand from the procedure rows, one procedure of each shape.
 *   recordd_peer_objects PORT DBDIR OBJ BRANCH DIRVER V1 [V2 ...]
 * Opens DBDIR, then prints one line per call:
 *   19 <status> <oid's four units>                 (OBJ)
 *   34 <dbids>                                     (BRANCH, 2 a call to the end)
 *   354 <status> <count> <elements>                (the versions V1 ...)
 *   16 <status> <n> <name>                         (OBJ, a buffer of 32)
 *   467 <status> <count> <event dbids>             (from the oldest, 100)
 *   23 <status> <used> <count> <name:ino:off>... <end>  (DIRVER, 64 bytes, 4)
 * A failed RPC prints "<proc> rpc <clnt_stat>" and exits 1.             */
#include <arpa/inet.h>
#include <rpc/rpc.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int g_handle;

static bool_t x_hdr_handle(XDR *x) {
    int hdr = 0;
    return xdr_int(x, &hdr) && xdr_int(x, &g_handle);
}
static bool_t x_opt(XDR *x, unsigned *v) {
    unsigned present = 1;
    return xdr_u_int(x, &present) && (!present || xdr_u_int(x, v));
}

/* 1 and 337 */
static bool_t x_contact_args(XDR *x, unsigned *version) {
    int hdr = 0;
    return xdr_int(x, &hdr) && xdr_u_int(x, version);
}
struct st_val { int st; unsigned v; };
static bool_t x_st_val(XDR *x, struct st_val *r) {
    return xdr_enum(x, (enum_t *)&r->st) && x_opt(x, &r->v);
}
static char *g_dir;
static bool_t x_open_args(XDR *x, void *unused) {
    int hdr = 0, intent = 1;
    unsigned fl = 9;
    char *client = "peer";
    (void)unused;
    return xdr_int(x, &hdr) && xdr_string(x, &client, ~0u) && xdr_string(x, &g_dir, ~0u) &&
           xdr_enum(x, (enum_t *)&intent) && xdr_u_int(x, &fl);
}

/* 19: H; handle; obj -> S; opt oid */
static bool_t x_one_word(XDR *x, unsigned *w) { return x_hdr_handle(x) && xdr_u_int(x, w); }
struct oid_rep { int st; unsigned w[4]; };
static bool_t x_oid_rep(XDR *x, struct oid_rep *r) {
    unsigned present, i;
    if (!xdr_enum(x, (enum_t *)&r->st) || !xdr_u_int(x, &present)) return 0;
    for (i = 0; present && i < 4; ++i)
        if (!xdr_u_int(x, &r->w[i])) return 0;
    return 1;
}

/* 34: H; handle; branch; opt cursor; max -> opt count; S; opt cursor; max; array */
struct iter_args { unsigned branch, cursor; int max; };
static bool_t x_iter_args(XDR *x, struct iter_args *a) {
    return x_hdr_handle(x) && xdr_u_int(x, &a->branch) && x_opt(x, &a->cursor) && xdr_int(x, &a->max);
}
struct list_rep { unsigned count; int st; unsigned cursor; int max; unsigned n, v[1024]; };
static bool_t x_dbids(XDR *x, struct list_rep *r) {
    unsigned i;
    if (!xdr_u_int(x, &r->n) || r->n > 1024) return 0;
    for (i = 0; i < r->n; ++i)
        if (!xdr_u_int(x, &r->v[i])) return 0;
    return 1;
}
static bool_t x_iter_rep(XDR *x, struct list_rep *r) {
    return x_opt(x, &r->count) && xdr_enum(x, (enum_t *)&r->st) && x_opt(x, &r->cursor) &&
           xdr_int(x, &r->max) && x_dbids(x, r);
}

/* 354: n; H; handle; array -> opt count; S; n; array */
static unsigned *g_versions, g_nversions;
static bool_t x_elems_args(XDR *x, void *unused) {
    unsigned i, n = g_nversions;
    (void)unused;
    if (!xdr_u_int(x, &n) || !x_hdr_handle(x) || !xdr_u_int(x, &n)) return 0;
    for (i = 0; i < n; ++i)
        if (!xdr_u_int(x, &g_versions[i])) return 0;
    return 1;
}
static bool_t x_elems_rep(XDR *x, struct list_rep *r) {
    return x_opt(x, &r->count) && xdr_enum(x, (enum_t *)&r->st) && xdr_int(x, &r->max) &&
           x_dbids(x, r);
}

/* 16: H; handle; obj; size -> S; size; string */
struct name_args { unsigned obj; int size; };
static bool_t x_name_args(XDR *x, struct name_args *a) {
    return x_hdr_handle(x) && xdr_u_int(x, &a->obj) && xdr_int(x, &a->size);
}
struct name_rep { int st, size; char *text; };
static bool_t x_name_rep(XDR *x, struct name_rep *r) {
    return xdr_enum(x, (enum_t *)&r->st) && xdr_int(x, &r->size) && xdr_string(x, &r->text, ~0u);
}

/* 467: H; handle; backward; key; max -> opt count; S; max; array of long
 * event records (dbid first, 18 units each) */
static bool_t x_events_args(XDR *x, void *unused) {
    int backward = 0, max = 100;
    unsigned key = 0;
    (void)unused;
    return x_hdr_handle(x) && xdr_int(x, &backward) && xdr_u_int(x, &key) && xdr_int(x, &max);
}
static bool_t x_events_rep(XDR *x, struct list_rep *r) {
    unsigned i, k, skip;
    if (!x_opt(x, &r->count) || !xdr_enum(x, (enum_t *)&r->st) || !xdr_int(x, &r->max) ||
        !xdr_u_int(x, &r->n) || r->n > 1024)
        return 0;
    for (i = 0; i < r->n; ++i) {
        if (!xdr_u_int(x, &r->v[i])) return 0;
        for (k = 1; k < 18; ++k)
            if (!xdr_u_int(x, &skip)) return 0;
    }
    return 1;
}

/* 23: H; handle; dir; obj; offset; b; m -> opt used; b; opt count; m; S;
 * bytes; entries (count, then ino, offset, name offset); opt end */
struct entries_rep {
    unsigned used, b, count; int m, st; unsigned nbytes; char names[256];
    unsigned n, ino[16], off[16], name[16], end;
};
static bool_t x_entries_args(XDR *x, unsigned *dir) {
    unsigned zero = 0, b = 64;
    int m = 4;
    return x_hdr_handle(x) && xdr_u_int(x, dir) && xdr_u_int(x, &zero) && xdr_u_int(x, &zero) &&
           xdr_u_int(x, &b) && xdr_int(x, &m);
}
static bool_t x_entries_rep(XDR *x, struct entries_rep *r) {
    unsigned i;
    char *p = r->names;
    if (!x_opt(x, &r->used) || !xdr_u_int(x, &r->b) || !x_opt(x, &r->count) || !xdr_int(x, &r->m) ||
        !xdr_enum(x, (enum_t *)&r->st) || !xdr_bytes(x, &p, &r->nbytes, sizeof r->names - 1) ||
        !xdr_u_int(x, &r->n) || r->n > 16)
        return 0;
    for (i = 0; i < r->n; ++i)
        if (!xdr_u_int(x, &r->ino[i]) || !xdr_u_int(x, &r->off[i]) || !xdr_u_int(x, &r->name[i]) ||
            r->name[i] >= r->nbytes)
            return 0;
    r->names[r->nbytes] = 0;
    return x_opt(x, &r->end);
}

static CLIENT *g_c;
static int call(int proc, xdrproc_t args, void *a, xdrproc_t res, void *r) {
    struct timeval t = {10, 0};
    enum clnt_stat s = clnt_call(g_c, proc, args, a, res, r, t);
    if (s != RPC_SUCCESS) {
        printf("%d rpc %d\n", proc, (int)s);
        exit(1);
    }
    return 0;
}

int main(int argc, char **argv) {
    struct sockaddr_in a;
    int sock = RPC_ANYSOCK, i;
    unsigned version = 11, obj, branch, dirver;
    struct st_val sv;
    static struct list_rep lr;
    struct oid_rep orep;
    struct iter_args ia;
    struct name_args na;
    struct name_rep nr;
    static struct entries_rep er;
    if (argc < 7) return 2;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_port = htons((unsigned short)atoi(argv[1]));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    g_c = clnttcp_create(&a, 390515, 3, &sock, 0, 0);
    if (!g_c) return 3;
    g_dir = argv[2];
    obj = (unsigned)strtoul(argv[3], 0, 10);
    branch = (unsigned)strtoul(argv[4], 0, 10);
    dirver = (unsigned)strtoul(argv[5], 0, 10);
    g_nversions = (unsigned)(argc - 6);
    g_versions = calloc(g_nversions, sizeof *g_versions);
    for (i = 6; i < argc; ++i) g_versions[i - 6] = (unsigned)strtoul(argv[i], 0, 10);

    call(1, (xdrproc_t)x_contact_args, &version, (xdrproc_t)x_st_val, &sv);
    call(337, (xdrproc_t)x_open_args, 0, (xdrproc_t)x_st_val, &sv);
    if (sv.st != 0) return 4;
    g_handle = (int)sv.v;

    memset(&orep, 0, sizeof orep);
    call(19, (xdrproc_t)x_one_word, &obj, (xdrproc_t)x_oid_rep, &orep);
    printf("19 %d %u %u %u %u\n", orep.st, orep.w[0], orep.w[1], orep.w[2], orep.w[3]);

    printf("34");
    ia.branch = branch, ia.cursor = 0, ia.max = 2;
    do {
        call(34, (xdrproc_t)x_iter_args, &ia, (xdrproc_t)x_iter_rep, &lr);
        if (lr.st != 0) break;
        for (i = 0; i < (int)lr.n; ++i) printf(" %u", lr.v[i]);
        ia.cursor = lr.cursor;
    } while (ia.cursor != 0);
    printf("\n");

    call(354, (xdrproc_t)x_elems_args, 0, (xdrproc_t)x_elems_rep, &lr);
    printf("354 %d %u", lr.st, lr.count);
    for (i = 0; i < (int)lr.n; ++i) printf(" %u", lr.v[i]);
    printf("\n");

    na.obj = obj, na.size = 32;
    nr.text = 0;
    call(16, (xdrproc_t)x_name_args, &na, (xdrproc_t)x_name_rep, &nr);
    printf("16 %d %d %s\n", nr.st, nr.size, nr.text);

    call(467, (xdrproc_t)x_events_args, 0, (xdrproc_t)x_events_rep, &lr);
    printf("467 %d %u", lr.st, lr.count);
    for (i = 0; i < (int)lr.n; ++i) printf(" %u", lr.v[i]);
    printf("\n");

    call(23, (xdrproc_t)x_entries_args, &dirver, (xdrproc_t)x_entries_rep, &er);
    printf("23 %d %u %u", er.st, er.used, er.count);
    for (i = 0; i < (int)er.n; ++i) printf(" %s:%u:%u", er.names + er.name[i], er.ino[i], er.off[i]);
    printf(" %u\n", er.end);
    clnt_destroy(g_c);
    return 0;
}
