/* An independent client of program 390515 version 3: libtirpc with XDR
 * written by hand from the procedure rows.
 *   recordd_peer PORT DBDIR [objects]
 * Calls 0, 1 (11), 337 (DBDIR, update, level 9), 322 (update, area 1, a
 * debug text), 8 (slot 1), then without "objects" 266 and 294 (on the VOB
 * object), 364 (max -1) and 462 (task "peer"), with "objects" 117 (11
 * bytes), 119 (4 of them from offset 1), 142 (dbid 999999, sizes 100000),
 * 174 (one oid of no derived object, size 16) and 231 (backward from
 * 0x7fffffff, max 2), then 80, 4 and prints one line per call:
 *   <proc> <rpc status> [<db status> <values...>]                      */
#include <arpa/inet.h>
#include <rpc/rpc.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Handles an optional word: a presence word, then the value only if that word is nonzero. A wire 0
   uses 4 bytes and leaves *v as it was, while 1 then 7 uses 8 bytes and stores 7. Callers zero the
   reply first so that an absent value reads as 0. */
static int opt_u32(XDR *x, unsigned *present, unsigned *v) {
    if (!xdr_u_int(x, present)) return 0;
    return !*present || xdr_u_int(x, v);
}

/* Serves calls 1, 337, 8 and 117, whose replies all have the shape of a status and then an
   optional word. */
struct contact_rep { int st; unsigned has, v; };
static bool_t x_contact_args(XDR *x, unsigned *version) {
    /* The argument lists carry a zero word, here and in the filters below. It is a local because
       an XDR filter needs an address even for a constant. */
    int hdr = 0;
    return xdr_int(x, &hdr) && xdr_u_int(x, version);
}
static bool_t x_contact_rep(XDR *x, struct contact_rep *r) {
    return xdr_enum(x, (enum_t *)&r->st) && opt_u32(x, &r->has, &r->v);
}

struct open_args { char *client, *dir; int intent; unsigned fl; };
static bool_t x_open_args(XDR *x, struct open_args *a) {
    int hdr = 0;
    /* xdr_string takes its length from the terminator when encoding, so both pointers must be
       non-null C strings. ~0u sets no limit of its own. */
    return xdr_int(x, &hdr) && xdr_string(x, &a->client, ~0u) && xdr_string(x, &a->dir, ~0u) &&
           xdr_enum(x, (enum_t *)&a->intent) && xdr_u_int(x, &a->fl);
}
static bool_t x_open_rep(XDR *x, struct contact_rep *r) {
    return xdr_enum(x, (enum_t *)&r->st) && opt_u32(x, &r->has, &r->v);
}

struct trans_args { int handle, kind, area; char *debug; };
static bool_t x_trans_args(XDR *x, struct trans_args *a) {
    /* present and kind are fixed at 1, so the debug text is sent on every call and a->debug must
       not be null. */
    int hdr = 0, present = 1, kind = 1;
    return xdr_int(x, &hdr) && xdr_int(x, &a->handle) && xdr_enum(x, (enum_t *)&a->kind) &&
           xdr_enum(x, (enum_t *)&a->area) && xdr_int(x, &present) && xdr_enum(x, (enum_t *)&kind) &&
           xdr_string(x, &a->debug, ~0u);
}
/* has[] follows wire order: vob, flags, oid, mtype, type, fl. The oid is four words under the
   single flag has[2]. */
struct trans_rep { int st; unsigned has[6], vob, flags, oid[4], mtype, type, fl; };
static bool_t x_trans_rep(XDR *x, struct trans_rep *r) {
    int i;
    if (!xdr_enum(x, (enum_t *)&r->st) || !opt_u32(x, &r->has[0], &r->vob) ||
        !opt_u32(x, &r->has[1], &r->flags) || !xdr_u_int(x, &r->has[2]))
        return 0;
    /* An absent oid has no words on the wire. Reading four anyway would consume the fields behind
       it and shift the rest of the reply. */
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
/* A list the call returned: present, then a counted array of units. */
static int p2array(XDR *x, unsigned *present, unsigned *n, unsigned **v, xdrproc_t el, unsigned size) {
    if (!xdr_u_int(x, present)) return 0;
    /* With *v null, xdr_array allocates the array while decoding, so the reply must be zeroed
       first and released with clnt_freeres. el reads one element from the wire; size is what it
       occupies in memory, and the two can differ. */
    return !*present || xdr_array(x, (char **)v, n, ~0u, size, el);
}
/* A string of signed length, -1 for none. */
static int string8(XDR *x, char *buf, int cap) {
    int len;
    if (!xdr_int(x, &len)) return 0;
    /* A negative length has no bytes behind it. buf is left alone, so it reads as empty only if
       the caller cleared it. */
    if (len < 0) return 1;
    /* Equality is refused too, which keeps one place for the terminator: a buffer of 64 takes at
       most 63 characters. Returning 0 makes the whole reply fail to decode. */
    if (len >= cap) return 0;
    buf[len] = 0;
    /* xdr_opaque also skips the padding up to a multiple of four, so a length of 5 consumes 8
       bytes. */
    return xdr_opaque(x, buf, (unsigned)len);
}

/* 266: the count and its present flag come before the status. */
struct two_args { int handle; unsigned a, b; };
static bool_t x_two_args(XDR *x, struct two_args *a) {
    int hdr = 0;
    return xdr_int(x, &hdr) && xdr_int(x, &a->handle) && xdr_u_int(x, &a->a) && xdr_u_int(x, &a->b);
}
/* Shared by 266 and 294; only 294 fills kind_has and kind. For 294 v points to single bytes
   despite its type, so it must not be indexed as words. */
struct list_rep { unsigned has, count; int st; unsigned kind_has, kind, list_has, n; unsigned *v; };
static bool_t x_map_rep(XDR *x, struct list_rep *r) {
    return opt_u32(x, &r->has, &r->count) && xdr_enum(x, (enum_t *)&r->st) &&
           p2array(x, &r->list_has, &r->n, &r->v, (xdrproc_t)xdr_u_int, sizeof(unsigned));
}
/* 294: the image size before the status; every byte a unit. */
static bool_t x_image_rep(XDR *x, struct list_rep *r) {
    /* xdr_u_char takes a full four-byte unit from the wire but stores one byte, hence the element
       size of 1. Three image bytes are 12 bytes on the wire and 3 in memory. */
    return opt_u32(x, &r->has, &r->count) && xdr_enum(x, (enum_t *)&r->st) &&
           opt_u32(x, &r->kind_has, &r->kind) &&
           p2array(x, &r->list_has, &r->n, &r->v, (xdrproc_t)xdr_u_char, 1);
}
/* 364: a continuation and the policy's entries (none expected here). */
struct policy_args { int handle; unsigned policy; int max; };
static bool_t x_policy_args(XDR *x, struct policy_args *a) {
    int hdr = 0;
    unsigned present = 1, iter = 0;
    /* The continuation is sent as present with value 0, not left out. */
    return xdr_int(x, &hdr) && xdr_int(x, &a->handle) && xdr_u_int(x, &a->policy) && xdr_u_int(x, &present) &&
           xdr_u_int(x, &iter) && xdr_int(x, &a->max);
}
struct policy_rep { int st; unsigned iter_has, iter, acls_has, count, len; };
static bool_t x_policy_rep(XDR *x, struct policy_rep *r) {
    /* Entries have no decoder here, so a list is accepted only when it is empty. A nonzero len
       fails the filter, and clnt_call then reports a decoding error instead of RPC_SUCCESS. */
    return xdr_enum(x, (enum_t *)&r->st) && opt_u32(x, &r->iter_has, &r->iter) && xdr_u_int(x, &r->acls_has) &&
           (!r->acls_has || (xdr_u_int(x, &r->count) && xdr_u_int(x, &r->len) && r->len == 0));
}
/* 462: the task record travels between the status and the handle. */
struct task_args { int handle; char *name; };
static bool_t x_task_args(XDR *x, struct task_args *a) {
    /* The name goes out as a signed length and raw bytes, the same form string8 reads back. "peer"
       gives 4 and needs no padding. */
    int hdr = 0, kind = 1, len = (int)strlen(a->name);
    /* present serves both flags, the one before the task record and the one before iter. Encoding
       does not change it, so both go out as 1. */
    unsigned present = 1, dbid = 0, iter = 0;
    int max = 4;
    return xdr_int(x, &hdr) && xdr_int(x, &a->handle) && xdr_u_int(x, &present) && xdr_u_int(x, &dbid) &&
           xdr_enum(x, (enum_t *)&kind) && xdr_int(x, &len) && xdr_opaque(x, a->name, (unsigned)len) &&
           xdr_u_int(x, &present) && xdr_u_int(x, &iter) && xdr_int(x, &max);
}
/* The name is stored inside the struct, while v is allocated by the decoder. dbid, kind and name
   are on the wire only when task_has is nonzero. */
struct task_rep { unsigned has, count; int st; unsigned task_has, dbid; int kind; char name[64];
                  unsigned iter_has, iter; int max; unsigned n; unsigned *v; };
static bool_t x_task_rep(XDR *x, struct task_rep *r) {
    return opt_u32(x, &r->has, &r->count) && xdr_enum(x, (enum_t *)&r->st) && xdr_u_int(x, &r->task_has) &&
           (!r->task_has || (xdr_u_int(x, &r->dbid) && xdr_enum(x, (enum_t *)&r->kind) &&
                             string8(x, r->name, sizeof r->name))) &&
           opt_u32(x, &r->iter_has, &r->iter) && xdr_int(x, &r->max) &&
           xdr_array(x, (char **)&r->v, &r->n, ~0u, sizeof(unsigned), (xdrproc_t)xdr_u_int);
}

static bool_t x_handle_args(XDR *x, int *handle) {
    int hdr = 0;
    return xdr_int(x, &hdr) && xdr_int(x, handle);
}
static bool_t x_status(XDR *x, int *st) { return xdr_enum(x, (enum_t *)st); }

/* 117: len first, then H, the handle and the counted bytes. */
struct bytes_args { int handle; char *bytes; unsigned len; };
static bool_t x_create_value_args(XDR *x, struct bytes_args *a) {
    int hdr = 0;
    /* The length travels twice: as the leading word and again as the count xdr_bytes writes
       itself. For "hello, peer" the words are 11, 0, the handle and 11, then 11 bytes and one of
       padding. */
    return xdr_u_int(x, &a->len) && xdr_int(x, &hdr) && xdr_int(x, &a->handle) &&
           xdr_bytes(x, &a->bytes, &a->len, a->len);
}
/* 119: count first, S, max, the counted bytes. */
struct next_bytes_args { int handle; unsigned value; int offset, max; };
static bool_t x_next_bytes_args(XDR *x, struct next_bytes_args *a) {
    int hdr = 0;
    return xdr_int(x, &hdr) && xdr_int(x, &a->handle) && xdr_u_int(x, &a->value) &&
           xdr_int(x, &a->offset) && xdr_int(x, &a->max);
}
struct next_bytes_rep { unsigned has; int count, st, max; char *bytes; unsigned len; };
static bool_t x_next_bytes_rep(XDR *x, struct next_bytes_rep *r) {
    /* bytes must be null on entry so that xdr_bytes allocates it. A reply of more than 1 << 20
       bytes is refused. The data has no terminator, so len has to go with it. */
    return opt_u32(x, &r->has, (unsigned *)&r->count) && xdr_enum(x, (enum_t *)&r->st) &&
           xdr_int(x, &r->max) && xdr_bytes(x, &r->bytes, &r->len, 1 << 20);
}
/* 142: sizes as size_t units; texts as strings, no sizes back. */
struct hlink_args { int handle; unsigned type, size1, size2; };
static bool_t x_hlink_args(XDR *x, struct hlink_args *a) {
    int hdr = 0;
    return xdr_int(x, &hdr) && xdr_int(x, &a->handle) && xdr_u_int(x, &a->type) &&
           xdr_u_int(x, &a->size1) && xdr_u_int(x, &a->size2);
}
struct hlink_rep { int st; unsigned has[3], flags, occurs1, occurs2; char *text1, *text2; };
static bool_t x_hlink_rep(XDR *x, struct hlink_rep *r) {
    /* Each text is followed by its own optional count, so the order is flags, text1, occurs1,
       text2, occurs2, with has[] numbered the same way. Null text pointers make xdr_string
       allocate. */
    return xdr_enum(x, (enum_t *)&r->st) && opt_u32(x, &r->has[0], &r->flags) &&
           xdr_string(x, &r->text1, 1 << 20) && opt_u32(x, &r->has[1], &r->occurs1) &&
           xdr_string(x, &r->text2, 1 << 20) && opt_u32(x, &r->has[2], &r->occurs2);
}
/* 174: n first, H, the handle, the oids, size; the reply count and used
 * first, then S, n, the records (dbid, flag, dbid), size, the bytes. */
struct containers_args { int handle; unsigned oid[4], size; };
static bool_t x_containers_args(XDR *x, struct containers_args *a) {
    int hdr = 0, i;
    /* The single oid is counted twice, before the zero word and again before the oid. The request
       is nine words: 1, 0, handle, 1, four of oid, size. */
    unsigned n = 1;
    if (!xdr_u_int(x, &n) || !xdr_int(x, &hdr) || !xdr_int(x, &a->handle) || !xdr_u_int(x, &n))
        return 0;
    for (i = 0; i < 4; ++i)
        if (!xdr_u_int(x, &a->oid[i])) return 0;
    return xdr_u_int(x, &a->size);
}
struct containers_rep { unsigned has[2], count, used, n, len, rec[3], size, blen; int st; char *text; };
static bool_t x_containers_rep(XDR *x, struct containers_rep *r) {
    unsigned i;
    /* rec holds one record of three words, so a len above 1 must be rejected here, before the loop
       below writes into it. */
    if (!opt_u32(x, &r->has[0], &r->count) || !opt_u32(x, &r->has[1], &r->used) ||
        !xdr_enum(x, (enum_t *)&r->st) || !xdr_u_int(x, &r->n) || !xdr_u_int(x, &r->len) || r->len > 1)
        return 0;
    for (i = 0; i < 3 * r->len; ++i)
        if (!xdr_u_int(x, &r->rec[i])) return 0;
    return xdr_u_int(x, &r->size) && xdr_bytes(x, &r->text, &r->blen, 1 << 20);
}
/* 231: count first, S, max, the entries (none here). */
struct oplog_args { int handle, backward; unsigned start; int max; };
static bool_t x_oplog_args(XDR *x, struct oplog_args *a) {
    int hdr = 0;
    return xdr_int(x, &hdr) && xdr_int(x, &a->handle) && xdr_int(x, &a->backward) &&
           xdr_u_int(x, &a->start) && xdr_int(x, &a->max);
}
struct oplog_rep { unsigned has, count, len; int st, max; };
static bool_t x_oplog_rep(XDR *x, struct oplog_rep *r) {
    /* As in the policy reply, any entry at all turns into a decoding failure, because no entry
       layout is known to this filter. */
    return opt_u32(x, &r->has, &r->count) && xdr_enum(x, (enum_t *)&r->st) && xdr_int(x, &r->max) &&
           xdr_u_int(x, &r->len) && r->len == 0;
}

/* Needs the handle from 337 and runs after 322 and 8 but before 80 and 4. Within it, 117 must come
   first because 119 reads the value 117 returned; the others depend only on the handle. */
static void object_calls(CLIENT *c, int handle, struct timeval t) {
    enum clnt_stat s;
    struct bytes_args ba = {handle, "hello, peer", 11};
    struct contact_rep vr;
    struct next_bytes_args na;
    struct next_bytes_rep nr;
    struct hlink_args ha = {handle, 999999, 100000, 100000};
    struct hlink_rep hr;
    struct containers_args ca = {handle, {0x1234, 5, 6, 7}, 16};
    struct containers_rep kr;
    struct oplog_args oa = {handle, 1, 0x7fffffff, 2};
    struct oplog_rep or_;
    /* Clearing does two jobs for the replies here: a failed call prints zeros, not stack contents,
       and null pointers tell XDR to allocate. */
    memset(&vr, 0, sizeof vr);
    s = clnt_call(c, 117, (xdrproc_t)x_create_value_args, (char *)&ba, (xdrproc_t)x_contact_rep, (char *)&vr, t);
    /* Prints 1 for any nonzero value, not the value itself, so the line does not vary with the
       number assigned. */
    printf("117 %d %d %u\n", s, vr.st, vr.has && vr.v != 0);
    na.handle = handle, na.value = vr.v, na.offset = 1, na.max = 4;
    memset(&nr, 0, sizeof nr);
    s = clnt_call(c, 119, (xdrproc_t)x_next_bytes_args, (char *)&na, (xdrproc_t)x_next_bytes_rep, (char *)&nr, t);
    /* The precision bounds the print because the bytes are unterminated. An empty reply leaves the
       pointer null, which is replaced by an empty string. */
    printf("119 %d %d %d %d %.*s\n", s, nr.st, nr.count, nr.max, (int)nr.len, nr.bytes ? nr.bytes : "");
    memset(&hr, 0, sizeof hr);
    s = clnt_call(c, 142, (xdrproc_t)x_hlink_args, (char *)&ha, (xdrproc_t)x_hlink_rep, (char *)&hr, t);
    /* A dash marks a text that was never decoded, as distinct from one that came back empty. The
       flag is 1 only if all three optional words were present. */
    printf("142 %d %d %u \"%s\" \"%s\"\n", s, hr.st, hr.has[0] && hr.has[1] && hr.has[2],
           hr.text1 ? hr.text1 : "-", hr.text2 ? hr.text2 : "-");
    memset(&kr, 0, sizeof kr);
    s = clnt_call(c, 174, (xdrproc_t)x_containers_args, (char *)&ca, (xdrproc_t)x_containers_rep, (char *)&kr, t);
    printf("174 %d %d %u %u %u %u %u %u %u\n", s, kr.st, kr.count, kr.used, kr.n, kr.len, kr.rec[0], kr.size,
           kr.blen);
    memset(&or_, 0, sizeof or_);
    s = clnt_call(c, 231, (xdrproc_t)x_oplog_args, (char *)&oa, (xdrproc_t)x_oplog_rep, (char *)&or_, t);
    printf("231 %d %d %u %d %u\n", s, or_.st, or_.count, or_.max, or_.len);
}

/* Exits with 2 for bad arguments and 3 if no connection is made. Once connected it runs to the end
   and returns 0 even when calls fail, so results must be judged from the printed lines. */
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
    if (argc != 3 && !(argc == 4 && strcmp(argv[3], "objects") == 0)) return 2;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_port = htons((unsigned short)atoi(argv[1]));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    /* RPC_ANYSOCK makes the library open and connect its own socket. A nonzero port is used
       directly, without asking the port mapper. The two zeros select default buffer sizes. */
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
    /* Every later call uses this handle. If 337 returned no value it is 0, from the clearing
       above, and the sequence still continues. */
    handle = (int)orep.v;
    ta.handle = handle, ta.kind = 2, ta.area = 1, ta.debug = "peer transaction";
    memset(&tr, 0, sizeof tr);
    s = clnt_call(c, 322, (xdrproc_t)x_trans_args, (char *)&ta, (xdrproc_t)x_trans_rep, (char *)&tr, t);
    /* The third column is 1 only when all six optional parts arrived; a single absent one makes it
       0. */
    printf("322 %d %d %u %u %u\n", s, tr.st, tr.has[0] && tr.has[1] && tr.has[2] && tr.has[3] &&
                                                 tr.has[4] && tr.has[5], tr.vob, tr.mtype);
    wa.handle = handle, wa.slot = 1;
    /* cr is reused and the contact reply is lost. From here cr.v is the value from call 8, which
       266, 294 and 364 take as an argument. */
    memset(&cr, 0, sizeof cr);
    s = clnt_call(c, 8, (xdrproc_t)x_wk_args, (char *)&wa, (xdrproc_t)x_contact_rep, (char *)&cr, t);
    printf("8 %d %d %u %u\n", s, cr.st, cr.has, cr.v);
    if (argc == 4) object_calls(c, handle, t);
    else {
        struct two_args ta2;
        struct list_rep lr;
        struct policy_args pa;
        struct policy_rep pr;
        struct task_args tk;
        struct task_rep tkr;
        ta2.handle = handle, ta2.a = cr.v, ta2.b = cr.v;
        memset(&lr, 0, sizeof lr);
        s = clnt_call(c, 266, (xdrproc_t)x_two_args, (char *)&ta2, (xdrproc_t)x_map_rep, (char *)&lr, t);
        printf("266 %d %d %u %u %u %u\n", s, lr.st, lr.has, lr.count, lr.list_has, lr.n);
        /* Releases the array the decoder allocated. It has to come after the print and before lr
           is cleared, or the pointer would be lost. */
        clnt_freeres(c, (xdrproc_t)x_map_rep, (char *)&lr);
        wa.handle = handle, wa.slot = cr.v; /* 294 takes H, the handle and the user */
        memset(&lr, 0, sizeof lr);
        s = clnt_call(c, 294, (xdrproc_t)x_wk_args, (char *)&wa, (xdrproc_t)x_image_rep, (char *)&lr, t);
        printf("294 %d %d %u %u %u %u %u\n", s, lr.st, lr.has, lr.count, lr.kind_has, lr.list_has, lr.n);
        clnt_freeres(c, (xdrproc_t)x_image_rep, (char *)&lr);
        pa.handle = handle, pa.policy = cr.v, pa.max = -1;
        memset(&pr, 0, sizeof pr);
        s = clnt_call(c, 364, (xdrproc_t)x_policy_args, (char *)&pa, (xdrproc_t)x_policy_rep, (char *)&pr, t);
        printf("364 %d %d %u %u\n", s, pr.st, pr.iter_has, pr.acls_has);
        tk.handle = handle, tk.name = "peer";
        memset(&tkr, 0, sizeof tkr);
        s = clnt_call(c, 462, (xdrproc_t)x_task_args, (char *)&tk, (xdrproc_t)x_task_rep, (char *)&tkr, t);
        printf("462 %d %d %u %u %u %s %u %d %u\n", s, tkr.st, tkr.has, tkr.count, tkr.task_has, tkr.name,
               tkr.iter_has, tkr.max, tkr.n);
        clnt_freeres(c, (xdrproc_t)x_task_rep, (char *)&tkr);
    }
    /* A failed RPC leaves st untouched, so -1 shows that no status was received. It is set again
       before call 4 so that the status of 80 cannot be printed for it. */
    st = -1;
    s = clnt_call(c, 80, (xdrproc_t)x_handle_args, (char *)&handle, (xdrproc_t)x_status, (char *)&st, t);
    printf("80 %d %d\n", s, st);
    st = -1;
    s = clnt_call(c, 4, (xdrproc_t)x_handle_args, (char *)&handle, (xdrproc_t)x_status, (char *)&st, t);
    printf("4 %d %d\n", s, st);
    /* Also closes the socket, since the library opened it. */
    clnt_destroy(c);
    return 0;
}
