/*
 * A libtirpc client of the registry procedures: one call per run with the
 * XDR routines rpcgen made from rgy_peer.x, the decoded reply on one line
 * of standard output.
 *   rgy_peer udp|tcp ADDRESS PORT COMMAND [ARGUMENTS...]
 *     id DB                       procedure 13
 *     stamp DB                    procedure 21
 *     get DB COUNT POSITION       procedure 16
 *     find DB ITEM VALUE COUNT    procedure 14
 *     pattern DB COUNT SENT P...  procedure 76, SENT as the second count
 *     add DB TEXT fresh|stale     procedure 17 with the stamp of 13, or zeros
 *     access PASSWORD             procedure 20 on database 3
 *     dbs SELECTOR                procedure 29
 */
#include "rgy_peer.h"

#include <netdb.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static struct timeval total = {10, 0};
static CLIENT *c;
static rg_hdr hdr = {1, 5};

static int failed(enum clnt_stat st) {
    printf("err %d\n", (int)st);
    return 1;
}

/* The entries of a get reply: "form=F position=P entries=ID:TEXT,..." */
static void print_entries(const rg_get_reply *r) {
    if (r->body.status != 0) {
        printf("status=%d\n", r->body.status);
        return;
    }
    const rg_get_ok *ok = &r->body.rg_get_body_u.ok;
    printf("status=0 form=%d", ok->form);
    if (ok->form == 1) {
        const rg_single *s = &ok->rg_get_ok_u.single;
        printf(" position=%u count=%d entries=", s->position, s->count);
        if (s->entry) printf("%u:%s", s->entry->id, s->entry->text);
    } else {
        const rg_list *l = &ok->rg_get_ok_u.list;
        printf(" position=%u count=%u entries=", l->position, l->entries.entries_len);
        for (u_int i = 0; i < l->entries.entries_len; i++)
            printf("%s%u:%s", i ? "," : "", l->entries.entries_val[i].id,
                   l->entries.entries_val[i].text);
    }
    printf("\n");
}

static int stamp_of(int db, rg_dtm *dtm) {
    rg_id_req a = {hdr, db, 3};
    rg_id_reply r;
    memset(&r, 0, sizeof r);
    enum clnt_stat st = clnt_call(c, 13, (xdrproc_t)xdr_rg_id_req, (char *)&a,
                                  (xdrproc_t)xdr_rg_id_reply, (char *)&r, total);
    if (st != RPC_SUCCESS) return failed(st);
    if (r.body.status != 0) {
        printf("id status=%d\n", r.body.status);
        return 1;
    }
    *dtm = r.body.rg_id_body_u.ok.dtm;
    return 0;
}

int main(int argc, char **argv) {
    if (argc < 6) return 2;
    int tcp = strcmp(argv[1], "tcp") == 0;
    struct addrinfo hints = {0}, *res = NULL;
    hints.ai_flags = AI_NUMERICHOST;
    if (getaddrinfo(argv[2], argv[3], &hints, &res) != 0) return 2;
    struct netbuf nb = {res->ai_addrlen, res->ai_addrlen, res->ai_addr};
    struct netconfig *nc = getnetconfigent(tcp ? "tcp" : "udp");
    c = clnt_tli_create(RPC_ANYFD, nc, &nb, 390512, 3, 0, 0);
    if (!c) {
        printf("create failed\n");
        return 1;
    }
    struct timeval retry = {1, 0};
    clnt_control(c, CLSET_RETRY_TIMEOUT, (char *)&retry);
    const char *cmd = argv[4];
    int db = atoi(argv[5]);
    enum clnt_stat st;
    rg_dtm zero;
    memset(&zero, 0, sizeof zero);
#define CALL(proc, xa, a, xr, r) \
    ((st = clnt_call(c, proc, (xdrproc_t)xa, (char *)&a, (xdrproc_t)xr, (char *)&r, total)) == RPC_SUCCESS)
    if (strcmp(cmd, "id") == 0) {
        rg_dtm dtm;
        if (stamp_of(db, &dtm)) return 1;
        printf("id status=0 stamp=%08x\n", dtm.a.w[0]);
    } else if (strcmp(cmd, "stamp") == 0) {
        rg_id_req a = {hdr, db, 3};
        rg_dtm_reply r;
        memset(&r, 0, sizeof r);
        if (!CALL(21, xdr_rg_id_req, a, xdr_rg_dtm_reply, r)) return failed(st);
        rg_dtm id;
        if (stamp_of(db, &id)) return 1;
        if (r.body.status != 0)
            printf("stamp status=%d\n", r.body.status);
        else
            printf("stamp status=0 same=%d\n",
                   memcmp(&r.body.rg_dtm_body_u.ok.dtm, &id, sizeof id) == 0);
    } else if (strcmp(cmd, "get") == 0 && argc > 7) {
        rg_get_req a = {hdr, db, 3, zero, "", (u_int)atoi(argv[7]), atoi(argv[6])};
        rg_get_reply r;
        memset(&r, 0, sizeof r);
        if (!CALL(16, xdr_rg_get_req, a, xdr_rg_get_reply, r)) return failed(st);
        printf("get ");
        print_entries(&r);
    } else if (strcmp(cmd, "find") == 0 && argc > 8) {
        rg_string_req a = {hdr, db, 3, zero, "", 0, atoi(argv[8]), argv[6], argv[7]};
        rg_get_reply r;
        memset(&r, 0, sizeof r);
        if (!CALL(14, xdr_rg_string_req, a, xdr_rg_get_reply, r)) return failed(st);
        printf("find ");
        print_entries(&r);
    } else if (strcmp(cmd, "pattern") == 0 && argc > 8) {
        rg_pattern_req a;
        memset(&a, 0, sizeof a);
        a.hdr = hdr;
        a.db = db;
        a.form = 3;
        a.region = "";
        a.patterns.patterns_len = (u_int)(argc - 8);
        a.patterns.patterns_val = argv + 8;
        a.pattern_count = atoi(argv[7]);
        a.count = atoi(argv[6]);
        rg_get_reply r;
        memset(&r, 0, sizeof r);
        if (!CALL(76, xdr_rg_pattern_req, a, xdr_rg_get_reply, r)) return failed(st);
        printf("pattern ");
        print_entries(&r);
    } else if (strcmp(cmd, "add") == 0 && argc > 7) {
        rg_add_req a = {hdr, db, 3, zero, argv[6]};
        if (strcmp(argv[7], "fresh") == 0 && stamp_of(db, &a.dtm)) return 1;
        rg_null_reply r;
        if (!CALL(17, xdr_rg_add_req, a, xdr_rg_null_reply, r)) return failed(st);
        printf("add status=%d\n", r.status);
    } else if (strcmp(cmd, "access") == 0) {
        rg_access_req a = {hdr, 3, 3, 0, argv[5]};
        rg_null_reply r;
        if (!CALL(20, xdr_rg_access_req, a, xdr_rg_null_reply, r)) return failed(st);
        printf("access status=%d\n", r.status);
    } else if (strcmp(cmd, "dbs") == 0) {
        rg_db_req a = {hdr, 3, db};
        rg_db_reply r;
        memset(&r, 0, sizeof r);
        if (!CALL(29, xdr_rg_db_req, a, xdr_rg_db_reply, r)) return failed(st);
        if (r.body.status != 0) {
            printf("dbs status=%d\n", r.body.status);
        } else {
            rg_db_ok *ok = &r.body.rg_db_body_u.ok;
            printf("dbs status=0 count=%u", ok->infos.infos_len);
            for (u_int i = 0; i < ok->infos.infos_len; i++)
                printf("%s%d:%s:%d", i ? "," : " ", ok->infos.infos_val[i].kind,
                       ok->infos.infos_val[i].name, ok->infos.infos_val[i].value);
            printf("\n");
        }
    } else {
        return 2;
    }
    clnt_destroy(c);
    freeaddrinfo(res);
    return 0;
}
