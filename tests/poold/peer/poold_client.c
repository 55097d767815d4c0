/*
 * The libtirpc client of the poold tests, on the rpcgen routines of the
 * storage-pool peer's .x.
 *
 *   poold_client udp|tcp <port> <uuid word 1..4 in hex>
 *     calls 127.0.0.1:<port> for each line of standard input and prints
 *     one line per call: "ok status <s> ..." with the results, or
 *     "ok rpc <clnt_stat>" for an RPC-level failure.  Lines:
 *       contact <level>          status, level, server uuid words
 *       time <stamp> <sequence>  status, seconds, microseconds
 *       feature <name|-> <v>     status, answer
 *       owner | symlink | lock | exit
 *       list <count>             protect_container_list of count names
 *       uuid <w1> <w2> <w3> <w4> the uuid of the following requests
 *       auth <uid> <gid>         AUTH_SYS with these ids on the
 *                                following requests (a claim only)
 *       hold                     waits for a line, keeping the connection
 *       create <p> <unique> <kind> <mode> <size> vob|other
 *                                status, length, name (the group: the
 *                                VOB's or one that is not a VOB group)
 *       rename <from> <to> | fsync <p>   status
 *       perm <tmp> <perm> <unique> <size>  (perm4: the level-4 form)
 *                                status, length, name, size, time
 *       protect <p> <mode> vob|other   (protect4: the level-4 form) status
 *       plist <mode> <p>...      protect_container_list: status, done
 *       check <p> <mode>         (check4: the level-4 form) status, flags,
 *                                cut-short, the report's length
 *       rights <p> <mode> | fsacls <dir>   status (fsacls: and result)
 *       aprotect <p> <mode> <n> <rid> | acheck <p> <mode> <n> <rid>
 *                                protect or check with an ACL of n user
 *                                entries: the owner's SID with the RIDs
 *                                rid, rid + 1, ... (acheck prints as check)
 *       setup                    status
 *       remove <p> | replace <p> <q|-> | preserving <p>   status (and flag)
 *     Pathnames are written with '\' (sent as '/'); "-" is the empty one.
 */
#include "vobsvr_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

static req_hdr g_hdr;
static unsigned g_seq = 1;

/* The stamp is the process's own, as a library client's is: run as root,
 * a UDP and a TCP client may get the same reserved port number, and
 * poold tells saved replies apart by address, stamp and sequence. */
static void next_hdr(void) {
    g_hdr.stamp = (int)getpid();
    g_hdr.sequence = g_seq++;
}

/* The VOB owner's credentials, asked once. */
static sid_creds g_owner;
static int g_have_owner;

static enum clnt_stat ask_owner(CLIENT *c, struct timeval wait, owner_reply *r) {
    null_req q;
    memset(r, 0, sizeof *r);
    next_hdr();
    q.hdr = g_hdr;
    return clnt_call(c, 31, (xdrproc_t)xdr_null_req, (char *)&q, (xdrproc_t)xdr_owner_reply,
                     (char *)r, wait);
}

static const sid_creds *owner_creds(CLIENT *c, struct timeval wait) {
    if (g_have_owner) return &g_owner;
    owner_reply r;
    if (ask_owner(c, wait, &r) != RPC_SUCCESS || r.body.status != 0) return NULL;
    g_owner = r.body.owner_body_u.owner;
    g_have_owner = 1;
    return &g_owner;
}

/* The answer of a check: status, flags, cut-short and the report's length. */
static void print_check(const check_reply *r) {
    if (r->body.status == 0)
        printf("ok status 0 flags %u cut %d report %d\n", r->body.check_body_u.ok.flags,
               r->body.check_body_u.ok.truncated,
               r->body.check_body_u.ok.report ? (int)strlen(r->body.check_body_u.ok.report) : -1);
    else
        printf("ok status %d\n", r->body.status);
}

/* An ACL of n user entries, each the owner's SID with the RID rid + i,
 * granting and wanting 0x4000; entries from a caller's array. */
static eacl user_acl(const sid_creds *o, acl_entry *ents, int n, unsigned rid) {
    eacl e;
    memset(&e, 0, sizeof e);
    e.mtype = 9;
    e.perms = 0x4000;
    e.acl.isnull = FALSE;
    for (int i = 0; i < n; i++) {
        memset(&ents[i], 0, sizeof ents[i]);
        ents[i].kind = 1;
        ents[i].id = o->user;
        unsigned r = rid + (unsigned)i;
        int at = o->user.length - 2 - 4; /* the last subauthority, as the body holds it */
        for (int b = 0; b < 4; b++) ents[i].id.body[at + b] = (char)((r >> (8 * (3 - b))) & 0xff);
        ents[i].perms = 0x4000;
    }
    e.acl.sid_acl_u.entries.entries_len = (u_int)n;
    e.acl.sid_acl_u.entries.entries_val = ents;
    return e;
}

/* A pathname of a line: '\' becomes '/', "-" the empty one. */
static char *wire_pname(char *p) {
    if (strcmp(p, "-") == 0) p[0] = 0;
    for (char *c = p; *c; c++)
        if (*c == '\\') *c = '/';
    return p;
}

static void rpc_fail(enum clnt_stat st) {
    printf("ok rpc %d\n", (int)st);
    fflush(stdout);
}

int main(int argc, char **argv) {
    if (argc != 7) {
        fprintf(stderr, "usage: poold_client udp|tcp port w1 w2 w3 w4\n");
        return 2;
    }
    /* A parent's blocked signals would keep the test's SIGTERM out. */
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, NULL);
    signal(SIGTERM, SIG_DFL);
    for (int i = 0; i < 4; i++) g_hdr.uuid[i] = (unsigned)strtoul(argv[3 + i], NULL, 16);
    struct sockaddr_in sa;
    memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    sa.sin_port = htons((unsigned short)atoi(argv[2]));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int sock = RPC_ANYSOCK;
    struct timeval wait = {10, 0};
    struct timeval retry = {1, 0};
    CLIENT *c = strcmp(argv[1], "udp") == 0 ? clntudp_create(&sa, 390514, 3, retry, &sock)
                                            : clnttcp_create(&sa, 390514, 3, &sock, 0, 0);
    if (!c) {
        printf("no client\n");
        return 1;
    }
    char line[512];
    while (fgets(line, sizeof line, stdin)) {
        char cmd[32] = "", a[256] = "";
        int n = 0, m = 0;
        sscanf(line, "%31s %255s %d %d", cmd, a, &n, &m);
        enum clnt_stat st;
        if (strcmp(cmd, "contact") == 0) {
            contact_req q = {0};
            contact_reply r;
            memset(&r, 0, sizeof r);
            next_hdr();
            q.hdr = g_hdr;
            q.level = (unsigned)atoi(a);
            st = clnt_call(c, 1, (xdrproc_t)xdr_contact_req, (char *)&q,
                           (xdrproc_t)xdr_contact_reply, (char *)&r, wait);
            if (st != RPC_SUCCESS) { rpc_fail(st); continue; }
            printf("ok status %d level %u uuid %08x %08x %08x %08x\n", r.status, r.level,
                   r.server_uuid[0], r.server_uuid[1], r.server_uuid[2], r.server_uuid[3]);
        } else if (strcmp(cmd, "time") == 0) {
            null_req q;
            time_reply r;
            memset(&r, 0, sizeof r);
            q.hdr = g_hdr;
            q.hdr.stamp = atoi(a);
            q.hdr.sequence = (unsigned)n;
            st = clnt_call(c, 3, (xdrproc_t)xdr_null_req, (char *)&q,
                           (xdrproc_t)xdr_time_reply, (char *)&r, wait);
            if (st != RPC_SUCCESS) { rpc_fail(st); continue; }
            printf("ok status %d time %d %d\n", r.body.status, r.body.time_body_u.time.sec,
                   r.body.time_body_u.time.usec);
        } else if (strcmp(cmd, "feature") == 0) {
            feature_check_req q;
            feature_check_reply r;
            memset(&q, 0, sizeof q);
            memset(&r, 0, sizeof r);
            next_hdr();
            q.hdr = g_hdr;
            q.feature = strcmp(a, "-") == 0 ? NULL : a;
            q.level = n;
            st = clnt_call(c, 14, (xdrproc_t)xdr_feature_check_req, (char *)&q,
                           (xdrproc_t)xdr_feature_check_reply, (char *)&r, wait);
            if (st != RPC_SUCCESS) { rpc_fail(st); continue; }
            printf("ok status %d answer %d\n", r.body.status, r.body.feature_body_u.ok.result);
        } else if (strcmp(cmd, "owner") == 0) {
            owner_reply r;
            st = ask_owner(c, wait, &r);
            if (st != RPC_SUCCESS) { rpc_fail(st); continue; }
            printf("ok status %d user %d\n", r.body.status, r.body.owner_body_u.owner.user.length);
        } else if (strcmp(cmd, "symlink") == 0) {
            two_pname_req q;
            null_reply r;
            next_hdr();
            q.hdr = g_hdr;
            q.pname = "s/link";
            q.pname2 = "target";
            st = clnt_call(c, 12, (xdrproc_t)xdr_two_pname_req, (char *)&q,
                           (xdrproc_t)xdr_null_reply, (char *)&r, wait);
            if (st != RPC_SUCCESS) { rpc_fail(st); continue; }
            printf("ok status %d\n", r.status);
        } else if (strcmp(cmd, "lock") == 0 || strcmp(cmd, "exit") == 0) {
            null_req q;
            null_reply r;
            next_hdr();
            q.hdr = g_hdr;
            st = clnt_call(c, strcmp(cmd, "lock") == 0 ? 42 : 2, (xdrproc_t)xdr_null_req,
                           (char *)&q, (xdrproc_t)xdr_null_reply, (char *)&r, wait);
            if (st != RPC_SUCCESS) { rpc_fail(st); continue; }
            printf("ok status %d\n", r.status);
        } else if (strcmp(cmd, "list") == 0) {
            protect_list_req q;
            protect_list_reply r;
            memset(&q, 0, sizeof q);
            memset(&r, 0, sizeof r);
            next_hdr();
            q.hdr = g_hdr;
            q.acl.acl.isnull = TRUE;
            int count = atoi(a);
            char **names = calloc((size_t)count + 1, sizeof *names);
            for (int i = 0; i < count; i++) names[i] = "s/sdft/x";
            q.pnames.pnames_len = (unsigned)count;
            q.pnames.pnames_val = names;
            st = clnt_call(c, 41, (xdrproc_t)xdr_protect_list_req, (char *)&q,
                           (xdrproc_t)xdr_protect_list_reply, (char *)&r, wait);
            free(names);
            if (st != RPC_SUCCESS) { rpc_fail(st); continue; }
            printf("ok status %d\n", r.status);
        } else if (strcmp(cmd, "create") == 0) {
            char p[256] = "", grp[16] = "";
            unsigned unique = 0, kind = 0, mode = 0, size = 0;
            sscanf(line, "%*s %255s %u %u %o %u %15s", p, &unique, &kind, &mode, &size, grp);
            const sid_creds *o = owner_creds(c, wait);
            if (!o) { printf("error no owner\n"); fflush(stdout); continue; }
            create_req q;
            create_reply r;
            memset(&q, 0, sizeof q);
            memset(&r, 0, sizeof r);
            next_hdr();
            q.hdr = g_hdr;
            q.pname = wire_pname(p);
            q.unique = unique != 0;
            q.creds = *o;
            q.creds.groups.groups_len = 0;
            if (strcmp(grp, "other") == 0) q.creds.group.body[q.creds.group.length - 3] ^= 0x5a;
            q.type = kind;
            q.mode = mode;
            q.result_size = size;
            st = clnt_call(c, 28, (xdrproc_t)xdr_create_req, (char *)&q,
                           (xdrproc_t)xdr_create_reply, (char *)&r, wait);
            if (st != RPC_SUCCESS) { rpc_fail(st); continue; }
            if (r.body.status == 0)
                printf("ok status 0 length %u name %s\n", r.body.create_body_u.ok.length,
                       r.body.create_body_u.ok.pname ? r.body.create_body_u.ok.pname : "(null)");
            else
                printf("ok status %d\n", r.body.status);
        } else if (strcmp(cmd, "rename") == 0 || strcmp(cmd, "fsync") == 0) {
            char p1[256] = "", p2[256] = "";
            sscanf(line, "%*s %255s %255s", p1, p2);
            two_pname_req q2;
            one_pname_req q1;
            null_reply r;
            next_hdr();
            q2.hdr = q1.hdr = g_hdr;
            q2.pname = q1.pname = wire_pname(p1);
            q2.pname2 = wire_pname(p2);
            st = cmd[0] == 'r'
                     ? clnt_call(c, 10, (xdrproc_t)xdr_two_pname_req, (char *)&q2,
                                 (xdrproc_t)xdr_null_reply, (char *)&r, wait)
                     : clnt_call(c, 11, (xdrproc_t)xdr_one_pname_req, (char *)&q1,
                                 (xdrproc_t)xdr_null_reply, (char *)&r, wait);
            if (st != RPC_SUCCESS) { rpc_fail(st); continue; }
            printf("ok status %d\n", r.status);
        } else if (strcmp(cmd, "perm") == 0 || strcmp(cmd, "perm4") == 0) {
            char p1[256] = "", p2[256] = "";
            unsigned unique = 0, size = 0;
            sscanf(line, "%*s %255s %255s %u %u", p1, p2, &unique, &size);
            make_perm_req q;
            make_perm_v8_req q4;
            make_perm_reply r;
            memset(&q, 0, sizeof q);
            memset(&q4, 0, sizeof q4);
            memset(&r, 0, sizeof r);
            next_hdr();
            q.hdr = q4.hdr = g_hdr;
            q.tmp = q4.tmp = wire_pname(p1);
            q.perm = q4.perm = wire_pname(p2);
            q.unique = q4.unique = unique != 0;
            q.result_size = q4.result_size = size;
            q.acl.acl.isnull = TRUE;
            st = strcmp(cmd, "perm") == 0
                     ? clnt_call(c, 37, (xdrproc_t)xdr_make_perm_req, (char *)&q,
                                 (xdrproc_t)xdr_make_perm_reply, (char *)&r, wait)
                     : clnt_call(c, 36, (xdrproc_t)xdr_make_perm_v8_req, (char *)&q4,
                                 (xdrproc_t)xdr_make_perm_reply, (char *)&r, wait);
            if (st != RPC_SUCCESS) { rpc_fail(st); continue; }
            if (r.body.status == 0) {
                made_perm *m = &r.body.make_perm_body_u.ok;
                printf("ok status 0 length %u name %s size %llu time %d\n", m->length,
                       m->pname ? m->pname : "(null)", (unsigned long long)m->size, m->time.sec);
            } else {
                printf("ok status %d\n", r.body.status);
            }
        } else if (strcmp(cmd, "protect") == 0 || strcmp(cmd, "protect4") == 0 ||
                   strcmp(cmd, "plist") == 0) {
            char p[3][256] = {"", "", ""}, grp[16] = "vob";
            unsigned mode = 0;
            int count = 1;
            if (strcmp(cmd, "plist") == 0)
                count = sscanf(line, "%*s %o %255s %255s %255s", &mode, p[0], p[1], p[2]) - 1;
            else
                sscanf(line, "%*s %255s %o %15s", p[0], &mode, grp);
            const sid_creds *o = owner_creds(c, wait);
            if (!o || count < 1) { printf("error no owner\n"); fflush(stdout); continue; }
            sid_creds creds = *o;
            creds.groups.groups_len = 0;
            if (strcmp(grp, "other") == 0) creds.group.body[creds.group.length - 3] ^= 0x5a;
            char *names[3] = {wire_pname(p[0]), wire_pname(p[1]), wire_pname(p[2])};
            protect_list_req q;
            protect_list_reply r;
            protect_v8_req q4;
            protect_req q5;
            null_reply r1;
            memset(&q, 0, sizeof q);
            memset(&r, 0, sizeof r);
            next_hdr();
            q.hdr = q4.hdr = q5.hdr = g_hdr;
            q.creds = q4.creds = q5.creds = creds;
            q.mode = q4.mode = q5.mode = mode;
            q.acl.acl.isnull = TRUE;
            q5.acl = q.acl;
            q4.pname = q5.pname = names[0];
            q.pnames.pnames_len = (unsigned)count;
            q.pnames.pnames_val = names;
            if (cmd[0] == 'p' && cmd[1] == 'l')
                st = clnt_call(c, 41, (xdrproc_t)xdr_protect_list_req, (char *)&q,
                               (xdrproc_t)xdr_protect_list_reply, (char *)&r, wait);
            else if (strcmp(cmd, "protect4") == 0)
                st = clnt_call(c, 29, (xdrproc_t)xdr_protect_v8_req, (char *)&q4,
                               (xdrproc_t)xdr_null_reply, (char *)&r1, wait);
            else
                st = clnt_call(c, 38, (xdrproc_t)xdr_protect_req, (char *)&q5,
                               (xdrproc_t)xdr_null_reply, (char *)&r1, wait);
            if (st != RPC_SUCCESS) { rpc_fail(st); continue; }
            if (cmd[1] == 'l')
                printf("ok status %d done %d\n", r.status, r.failed_index);
            else
                printf("ok status %d\n", r1.status);
        } else if (strcmp(cmd, "check") == 0 || strcmp(cmd, "check4") == 0) {
            char p[256] = "";
            unsigned mode = 0;
            sscanf(line, "%*s %255s %o", p, &mode);
            const sid_creds *o = owner_creds(c, wait);
            if (!o) { printf("error no owner\n"); fflush(stdout); continue; }
            protect_req q;
            protect_v8_req q4;
            check_reply r;
            check_v8_reply r4;
            memset(&q, 0, sizeof q);
            memset(&r, 0, sizeof r);
            memset(&r4, 0, sizeof r4);
            next_hdr();
            q.hdr = q4.hdr = g_hdr;
            q.creds = q4.creds = *o;
            q.creds.groups.groups_len = q4.creds.groups.groups_len = 0;
            q.mode = q4.mode = mode;
            q.pname = q4.pname = wire_pname(p);
            q.acl.acl.isnull = TRUE;
            if (strcmp(cmd, "check") == 0) {
                st = clnt_call(c, 39, (xdrproc_t)xdr_protect_req, (char *)&q,
                               (xdrproc_t)xdr_check_reply, (char *)&r, wait);
                if (st != RPC_SUCCESS) { rpc_fail(st); continue; }
                print_check(&r);
            } else {
                st = clnt_call(c, 30, (xdrproc_t)xdr_protect_v8_req, (char *)&q4,
                               (xdrproc_t)xdr_check_v8_reply, (char *)&r4, wait);
                if (st != RPC_SUCCESS) { rpc_fail(st); continue; }
                if (r4.body.status == 0)
                    printf("ok status 0 flags %u report %d\n", r4.body.check_v8_body_u.ok.flags,
                           r4.body.check_v8_body_u.ok.report
                               ? (int)strlen(r4.body.check_v8_body_u.ok.report) : -1);
                else
                    printf("ok status %d\n", r4.body.status);
            }
        } else if (strcmp(cmd, "aprotect") == 0 || strcmp(cmd, "acheck") == 0) {
            char p[256] = "";
            unsigned mode = 0, rid = 0;
            int count = 0;
            sscanf(line, "%*s %255s %o %d %u", p, &mode, &count, &rid);
            const sid_creds *o = owner_creds(c, wait);
            if (!o || count < 1 || count > 200) { printf("error no owner\n"); fflush(stdout); continue; }
            acl_entry ents[200];
            protect_req q;
            memset(&q, 0, sizeof q);
            next_hdr();
            q.hdr = g_hdr;
            q.creds = *o;
            q.creds.groups.groups_len = 0;
            q.mode = mode;
            q.pname = wire_pname(p);
            q.acl = user_acl(o, ents, count, rid);
            if (cmd[1] == 'p') {
                null_reply r;
                st = clnt_call(c, 38, (xdrproc_t)xdr_protect_req, (char *)&q,
                               (xdrproc_t)xdr_null_reply, (char *)&r, wait);
                if (st != RPC_SUCCESS) { rpc_fail(st); continue; }
                printf("ok status %d\n", r.status);
            } else {
                check_reply r;
                memset(&r, 0, sizeof r);
                st = clnt_call(c, 39, (xdrproc_t)xdr_protect_req, (char *)&q,
                               (xdrproc_t)xdr_check_reply, (char *)&r, wait);
                if (st != RPC_SUCCESS) { rpc_fail(st); continue; }
                print_check(&r);
            }
        } else if (strcmp(cmd, "rights") == 0) {
            char p[256] = "";
            unsigned mode = 0;
            sscanf(line, "%*s %255s %o", p, &mode);
            remove_rights_req q;
            null_reply r;
            next_hdr();
            q.hdr = g_hdr;
            q.pname = wire_pname(p);
            q.rights = mode;
            st = clnt_call(c, 34, (xdrproc_t)xdr_remove_rights_req, (char *)&q,
                           (xdrproc_t)xdr_null_reply, (char *)&r, wait);
            if (st != RPC_SUCCESS) { rpc_fail(st); continue; }
            printf("ok status %d\n", r.status);
        } else if (strcmp(cmd, "fsacls") == 0) {
            check_fs_acls_req q;
            int_reply r;
            memset(&q, 0, sizeof q);
            memset(&r, 0, sizeof r);
            next_hdr();
            q.hdr = g_hdr;
            q.pname = wire_pname(a);
            q.acl.acl.isnull = TRUE;
            st = clnt_call(c, 40, (xdrproc_t)xdr_check_fs_acls_req, (char *)&q,
                           (xdrproc_t)xdr_int_reply, (char *)&r, wait);
            if (st != RPC_SUCCESS) { rpc_fail(st); continue; }
            printf("ok status %d result %d\n", r.body.status,
                   r.body.status == 0 ? r.body.int_body_u.value : 0);
        } else if (strcmp(cmd, "remove") == 0 || strcmp(cmd, "replace") == 0 ||
                   strcmp(cmd, "preserving") == 0) {
            char p1[256] = "", p2[256] = "-";
            sscanf(line, "%*s %255s %255s", p1, p2);
            two_pname_req q2;
            one_pname_req q1;
            null_reply r;
            int_reply ri;
            memset(&ri, 0, sizeof ri);
            next_hdr();
            q2.hdr = q1.hdr = g_hdr;
            q2.pname = q1.pname = wire_pname(p1);
            q2.pname2 = strcmp(p2, "-") == 0 ? NULL : wire_pname(p2);
            if (cmd[0] == 'p') {
                st = clnt_call(c, 17, (xdrproc_t)xdr_one_pname_req, (char *)&q1,
                               (xdrproc_t)xdr_int_reply, (char *)&ri, wait);
                if (st != RPC_SUCCESS) { rpc_fail(st); continue; }
                printf("ok status %d preserving %d\n", ri.body.status,
                       ri.body.status == 0 ? ri.body.int_body_u.value : 0);
            } else {
                st = cmd[2] == 'm' ? clnt_call(c, 15, (xdrproc_t)xdr_one_pname_req, (char *)&q1,
                                               (xdrproc_t)xdr_null_reply, (char *)&r, wait)
                                   : clnt_call(c, 16, (xdrproc_t)xdr_two_pname_req, (char *)&q2,
                                               (xdrproc_t)xdr_null_reply, (char *)&r, wait);
                if (st != RPC_SUCCESS) { rpc_fail(st); continue; }
                printf("ok status %d\n", r.status);
            }
        } else if (strcmp(cmd, "setup") == 0) {
            setup_req q;
            null_reply r;
            next_hdr();
            q.hdr = g_hdr;
            q.reserved = 0;
            st = clnt_call(c, 19, (xdrproc_t)xdr_setup_req, (char *)&q,
                           (xdrproc_t)xdr_null_reply, (char *)&r, wait);
            if (st != RPC_SUCCESS) { rpc_fail(st); continue; }
            printf("ok status %d\n", r.status);
        } else if (strcmp(cmd, "uuid") == 0) {
            unsigned w[4];
            if (sscanf(line, "uuid %x %x %x %x", &w[0], &w[1], &w[2], &w[3]) == 4)
                memcpy(g_hdr.uuid, w, sizeof w);
            printf("ok\n");
        } else if (strcmp(cmd, "auth") == 0) {
            AUTH *au = authunix_create("claimed", (uid_t)atoi(a), (gid_t)n, 0, NULL);
            if (au) {
                auth_destroy(c->cl_auth);
                c->cl_auth = au;
            }
            printf(au ? "ok\n" : "error auth\n");
        } else if (strcmp(cmd, "hold") == 0) {
            printf("ok held\n");
            fflush(stdout);
            if (!fgets(line, sizeof line, stdin)) break;
        } else {
            printf("error unknown %s\n", cmd);
        }
        fflush(stdout);
    }
    clnt_destroy(c);
    return 0;
}
