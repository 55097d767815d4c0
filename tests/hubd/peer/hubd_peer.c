/*
 * A libtirpc client of the location broker: one call per run with the
 * XDR routines rpcgen made from hubd_peer.x (the listings are read by
 * hand), the decoded reply on one line of standard output.
 *   hubd_peer udp|tcp ADDRESS PORT COMMAND [ARGUMENTS...]
 * Every request carries uniquifier 1 and sequence 5.  register and find
 * name the uuid of HUBD_PEER_UUID ("w1 w2 w3 w4" in hex; else zero), and
 * register, idle, busy, sched and alternate carry the process id of
 * HUBD_PEER_PID (else 4242).
 */
#include "hubd_peer.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static struct timeval total = {10, 0};

bool_t xdr_canon_pname(XDR *xdrs, canon_pname *p) {
    int len = *p ? (int)strlen(*p) : -1;
    if (xdrs->x_op == XDR_FREE) {
        free(*p);
        *p = NULL;
        return TRUE;
    }
    if (!xdr_int(xdrs, &len)) return FALSE;
    if (len == -1) {
        if (xdrs->x_op == XDR_DECODE) *p = NULL;
        return TRUE;
    }
    if (len < 0 || len > 65536) return FALSE;
    if (xdrs->x_op == XDR_DECODE) {
        *p = calloc(1, (size_t)len + 1);
        if (!*p) return FALSE;
    }
    return xdr_opaque(xdrs, *p, (u_int)len);
}

static const char *s(const char *v) { return v ? v : "-"; }

/* The process id of HUBD_PEER_PID, else 4242. */
static int peer_pid(void) { return getenv("HUBD_PEER_PID") ? atoi(getenv("HUBD_PEER_PID")) : 4242; }

/* The uuid of HUBD_PEER_UUID, else zero. */
static uuid_words peer_uuid(void) {
    uuid_words u;
    memset(&u, 0, sizeof u);
    const char *t = getenv("HUBD_PEER_UUID");
    if (t) sscanf(t, "%x %x %x %x", &u.w[0], &u.w[1], &u.w[2], &u.w[3]);
    return u;
}
static const char *sp(char **v) { return v ? s(*v) : "-"; }

static void ports_text(const port_list *p, char *out, size_t size) {
    out[0] = 0;
    for (u_int i = 0; i < p->ports.ports_len; i++) {
        size_t n = strlen(out);
        snprintf(out + n, size - n, "%s%d:%u", i ? "," : "", p->ports.ports_val[i].family,
                 p->ports.ports_val[i].port);
    }
    if (!out[0]) snprintf(out, size, "-");
}

static void addr_text(const sockaddr_any *a, char *out, size_t size) {
    if (a->family == 1) {
        struct in_addr in = {htonl(a->sockaddr_any_u.v4.addr)};
        inet_ntop(AF_INET, &in, out, (socklen_t)size);
    } else {
        unsigned char b[16];
        for (int i = 0; i < 16; i++) b[i] = (unsigned char)a->sockaddr_any_u.v6.bytes[i];
        inet_ntop(AF_INET6, b, out, (socklen_t)size);
    }
}

static int failed(CLIENT *c, enum clnt_stat st) {
    (void)c;
    printf("err %d\n", (int)st);
    return 1;
}

/* A listing reply, read by hand. */
struct listing {
    int old;
    char text[8192];
};

static bool_t xdr_listing(XDR *x, struct listing *l) {
    u_int seq;
    int status;
    if (!xdr_u_int(x, &seq) || !xdr_int(x, &status)) return FALSE;
    snprintf(l->text, sizeof l->text, "status=%d", status);
    if (status != 0) return TRUE;
    strcat(l->text, " entries=");
    for (int k = 0;; k++) {
        u_int n;
        if (!xdr_u_int(x, &n)) return FALSE;
        if (n == 0xFFFFFFFFu) break;
        if (n > 4096) return FALSE;
        char name[4100] = "";
        u_int id, kind;
        int value;
        rpc_trait t;
        uuid_words u;
        char ports[64];
        if (!xdr_opaque(x, name, n) || !xdr_u_int(x, &id) || !xdr_rpc_trait(x, &t)) return FALSE;
        if (l->old) {
            sockaddr_v4 a;
            if (!xdr_sockaddr_v4(x, &a)) return FALSE;
            snprintf(ports, sizeof ports, "1:%u", a.port);
        } else {
            port_list p = {{0, NULL}};
            if (!xdr_port_list(x, &p)) return FALSE;
            ports_text(&p, ports, sizeof ports);
            xdr_free((xdrproc_t)xdr_port_list, (char *)&p);
        }
        if (!xdr_uuid_words(x, &u) || !xdr_u_int(x, &kind) || !xdr_int(x, &value)) return FALSE;
        size_t len = strlen(l->text);
        snprintf(l->text + len, sizeof l->text - len, "%s%u:%s:%u:%s", k ? "," : "", id, name,
                 t.prog, ports);
    }
    bool_t done;
    if (!xdr_bool(x, &done)) return FALSE;
    size_t len = strlen(l->text);
    snprintf(l->text + len, sizeof l->text - len, " done=%d", (int)done);
    return TRUE;
}

static void hostinfo_fill(hostinfo *h, char *hostname) {
    static char *name;
    memset(h, 0, sizeof *h);
    name = hostname;
    h->hostname = &name;
}

int main(int argc, char **argv) {
    if (argc < 5) return 2;
    int tcp = strcmp(argv[1], "tcp") == 0;
    struct addrinfo hints = {0}, *res = NULL;
    hints.ai_flags = AI_NUMERICHOST;
    if (getaddrinfo(argv[2], argv[3], &hints, &res) != 0) return 2;
    struct netbuf nb = {res->ai_addrlen, res->ai_addrlen, res->ai_addr};
    struct netconfig *nc = getnetconfigent(res->ai_family == AF_INET6 ? (tcp ? "tcp6" : "udp6")
                                                                      : (tcp ? "tcp" : "udp"));
    CLIENT *c = clnt_tli_create(RPC_ANYFD, nc, &nb, 390512, 3, 0, 0);
    if (!c) {
        printf("create failed\n");
        return 1;
    }
    struct timeval retry = {1, 0};
    clnt_control(c, CLSET_RETRY_TIMEOUT, (char *)&retry);
    const char *cmd = argv[4];
    hdr_req hdr = {1, 5};
    enum clnt_stat st;
#define CALL(proc, xa, a, xr, r) \
    ((st = clnt_call(c, proc, (xdrproc_t)xa, (char *)&a, (xdrproc_t)xr, (char *)&r, total)) == RPC_SUCCESS)
    if (strcmp(cmd, "contact") == 0 && argc > 5) {
        contact_req a = {hdr, (u_int)atoi(argv[5])};
        contact_reply r;
        memset(&r, 0, sizeof r);
        if (!CALL(1, xdr_contact_req, a, xdr_contact_reply, r)) return failed(c, st);
        printf("contact seq=%u status=%d version=%u\n", r.sequence, r.status, r.vers);
    } else if (strcmp(cmd, "hostinfo") == 0) {
        null_req a = {hdr};
        hostinfo_reply r;
        memset(&r, 0, sizeof r);
        if (!CALL(27, xdr_null_req, a, xdr_hostinfo_reply, r)) return failed(c, st);
        hostinfo *h = &r.body.hostinfo_body_u.info;
        if (r.body.status == 0)
            printf("hostinfo status=0 hostname=%s osname=%s region=%s options=%s\n", sp(h->hostname),
                   sp(h->osname), sp(h->region), sp(h->options));
        else
            printf("hostinfo status=%d\n", r.body.status);
    } else if ((strcmp(cmd, "find") == 0 || strcmp(cmd, "find70") == 0) && argc > 7) {
        find_req a;
        memset(&a, 0, sizeof a);
        a.hdr = hdr;
        a.trait.prog = (u_int)strtoul(argv[5], NULL, 0);
        a.trait.vers = (u_int)atoi(argv[6]);
        a.trait.protocol = 2;
        a.id = peer_uuid();
        a.pathname = argv[7];
        if (cmd[4] == 0) {
            find_reply r;
            memset(&r, 0, sizeof r);
            if (!CALL(71, xdr_find_req, a, xdr_find_reply, r)) return failed(c, st);
            if (r.body.status != 0) {
                printf("find status=%d\n", r.body.status);
            } else if (r.body.find_body_u.w.word != 0) {
                printf("find status=0 word=%d\n", r.body.find_body_u.w.word);
            } else {
                char ports[64];
                find_found *f = &r.body.find_body_u.w.find_word_u.found;
                ports_text(&f->ports, ports, sizeof ports);
                printf("find status=0 word=0 path=%s ports=%s\n", s(f->pathname), ports);
            }
        } else {
            find_reply_v70 r;
            memset(&r, 0, sizeof r);
            if (!CALL(3, xdr_find_req, a, xdr_find_reply_v70, r)) return failed(c, st);
            if (r.body.status != 0) {
                printf("find70 status=%d\n", r.body.status);
            } else {
                find_found_v70 *f = &r.body.find_body_v70_u.w.find_word_v70_u.found;
                printf("find70 status=0 word=%d path=%s port=%u\n", r.body.find_body_v70_u.w.word,
                       s(f->pathname), f->addr.port);
            }
        }
    } else if (strcmp(cmd, "register") == 0 && argc > 8) {
        register_req a;
        memset(&a, 0, sizeof a);
        server_port p = {1, (u_int)atoi(argv[8])};
        a.hdr = hdr;
        a.trait.prog = (u_int)strtoul(argv[5], NULL, 0);
        a.trait.vers = (u_int)atoi(argv[6]);
        a.trait.protocol = 2;
        a.pathname = argv[7];
        a.ports.ports.ports_len = 1;
        a.ports.ports.ports_val = &p;
        a.id = peer_uuid();
        a.pid = peer_pid();
        null_reply r;
        if (!CALL(2, xdr_register_req, a, xdr_null_reply, r)) return failed(c, st);
        printf("register status=%d\n", r.status);
    } else if (strcmp(cmd, "idle") == 0 && argc > 5) {
        idle_req a = {hdr, peer_pid(), atoi(argv[5])};
        null_reply r;
        if (!CALL(4, xdr_idle_req, a, xdr_null_reply, r)) return failed(c, st);
        printf("idle status=%d\n", r.status);
    } else if (strcmp(cmd, "busy") == 0 || strcmp(cmd, "alternate") == 0) {
        pid_uuid_req a = {hdr, peer_pid(), {{1, 2, 3, 4}}};
        null_reply r;
        if (!CALL(cmd[0] == 'b' ? 5 : 19, xdr_pid_uuid_req, a, xdr_null_reply, r)) return failed(c, st);
        printf("%s status=%d\n", cmd, r.status);
    } else if (strcmp(cmd, "sched") == 0 && argc > 6) {
        sched_req a = {hdr, peer_pid(), {{1, 2, 3, 4}}, atoi(argv[5]), (u_int)atoi(argv[6])};
        null_reply r;
        if (!CALL(11, xdr_sched_req, a, xdr_null_reply, r)) return failed(c, st);
        printf("sched status=%d\n", r.status);
    } else if ((strcmp(cmd, "list") == 0 || strcmp(cmd, "list70") == 0) && argc > 6) {
        list_req a = {hdr, (u_int)atoi(argv[6]), (u_int)atoi(argv[5])};
        static struct listing l;
        l.old = cmd[4] != 0;
        if (!CALL(l.old ? 22 : 73, xdr_list_req, a, xdr_listing, l)) return failed(c, st);
        printf("%s %s\n", cmd, l.text);
    } else if ((strcmp(cmd, "clget") == 0 || strcmp(cmd, "clget70") == 0) && argc > 6) {
        clget_req a = {hdr, 0, (u_int)atoi(argv[6]), atoi(argv[5])};
        char line[4096] = "";
        if (cmd[5] == 0) {
            clget_reply r;
            memset(&r, 0, sizeof r);
            if (!CALL(75, xdr_clget_req, a, xdr_clget_reply, r)) return failed(c, st);
            if (r.body.status != 0) {
                printf("clget status=%d\n", r.body.status);
                return 0;
            }
            clget_ok *ok = &r.body.clget_body_u.ok;
            for (u_int i = 0; i < ok->entries.entries_len; i++) {
                char addr[64];
                addr_text(&ok->entries.entries_val[i].address, addr, sizeof addr);
                size_t n = strlen(line);
                snprintf(line + n, sizeof line - n, "%s%s@%s", i ? "," : "",
                         sp(ok->entries.entries_val[i].info.hostname), addr);
            }
            printf("clget status=0 cursor=%d done=%d entries=%s\n", ok->cursor, ok->done, line);
        } else {
            clget_reply_v70 r;
            memset(&r, 0, sizeof r);
            if (!CALL(26, xdr_clget_req, a, xdr_clget_reply_v70, r)) return failed(c, st);
            if (r.body.status != 0) {
                printf("clget70 status=%d\n", r.body.status);
                return 0;
            }
            clget_ok_v70 *ok = &r.body.clget_body_v70_u.ok;
            for (u_int i = 0; i < ok->entries.entries_len; i++) {
                struct in_addr in = {htonl(ok->entries.entries_val[i].address.addr)};
                size_t n = strlen(line);
                snprintf(line + n, sizeof line - n, "%s%s@%s", i ? "," : "",
                         sp(ok->entries.entries_val[i].info.hostname), inet_ntoa(in));
            }
            printf("clget70 status=0 cursor=%d done=%d entries=%s\n", ok->cursor, ok->done, line);
        }
    } else if ((strcmp(cmd, "lookup") == 0 || strcmp(cmd, "lookup70") == 0) && argc > 5) {
        lookup_req a = {hdr, argv[5]};
        if (cmd[6] == 0) {
            lookup_reply r;
            memset(&r, 0, sizeof r);
            if (!CALL(74, xdr_lookup_req, a, xdr_lookup_reply, r)) return failed(c, st);
            char addr[64] = "-";
            if (r.body.status == 0) addr_text(&r.body.lookup_body_u.entry.address, addr, sizeof addr);
            printf("lookup status=%d host=%s addr=%s\n", r.body.status,
                   r.body.status ? "-" : sp(r.body.lookup_body_u.entry.info.hostname), addr);
        } else {
            lookup_reply_v70 r;
            memset(&r, 0, sizeof r);
            if (!CALL(24, xdr_lookup_req, a, xdr_lookup_reply_v70, r)) return failed(c, st);
            struct in_addr in = {htonl(r.body.lookup_body_v70_u.entry.address.addr)};
            printf("lookup70 status=%d host=%s addr=%s\n", r.body.status,
                   r.body.status ? "-" : sp(r.body.lookup_body_v70_u.entry.info.hostname),
                   r.body.status ? "-" : inet_ntoa(in));
        }
    } else if (strcmp(cmd, "clreg") == 0 && argc > 5) {
        clreg_req a;
        a.hdr = hdr;
        hostinfo_fill(&a.info, argv[5]);
        null_reply r;
        if (!CALL(28, xdr_clreg_req, a, xdr_null_reply, r)) return failed(c, st);
        printf("clreg status=%d\n", r.status);
    } else if (strcmp(cmd, "localpath") == 0 && argc > 5) {
        local_path_req a = {hdr, argv[5], 0};
        path_reply r;
        memset(&r, 0, sizeof r);
        if (!CALL(23, xdr_local_path_req, a, xdr_path_reply, r)) return failed(c, st);
        printf("localpath status=%d path=%s\n", r.body.status,
               r.body.status ? "-" : s(r.body.path_body_u.path));
    } else if (strcmp(cmd, "tz") == 0 && argc > 5) {
        tz_req a = {hdr, atoi(argv[5])};
        tz_reply r;
        memset(&r, 0, sizeof r);
        if (!CALL(66, xdr_tz_req, a, xdr_tz_reply, r)) return failed(c, st);
        if (r.body.status != 0) {
            printf("tz status=%d\n", r.body.status);
            return 0;
        }
        tz_info *t = &r.body.tz_body_u.info;
        printf("tz status=0 flags=0x%x offset=%d bias=%d st=%s dt=%s sttrans=%u-%u-%u %u:%02u "
               "dttrans=%u-%u-%u %u:%02u\n",
               t->flags & ~0x8u, t->offset, t->bias, t->st_name, t->dt_name, t->st_trans.year + 1900,
               t->st_trans.month + 1, t->st_trans.mday, t->st_trans.hour, t->st_trans.minute,
               t->dt_trans.year + 1900, t->dt_trans.month + 1, t->dt_trans.mday, t->dt_trans.hour,
               t->dt_trans.minute);
    } else if (strcmp(cmd, "build") == 0 && argc > 7) {
        build_req a = {hdr, argv[5], (u_int)atoi(argv[6]), (u_int)atoi(argv[7])};
        build_reply r;
        memset(&r, 0, sizeof r);
        if (!CALL(60, xdr_build_req, a, xdr_build_reply, r)) return failed(c, st);
        printf("build status=%d %d %d %d %s %s\n", r.status, r.int1, r.int2, r.int3, r.str1, r.str2);
    } else if (strcmp(cmd, "toggle") == 0 && argc > 6) {
        toggle_req a = {hdr, atoi(argv[5]), argv[6]};
        toggle_reply r;
        memset(&r, 0, sizeof r);
        if (!CALL(67, xdr_toggle_req, a, xdr_toggle_reply, r)) return failed(c, st);
        printf("toggle status=%d result=%d\n", r.body.status,
               r.body.status ? 0 : r.body.toggle_body_u.result);
    } else {
        return 2;
    }
    clnt_destroy(c);
    freeaddrinfo(res);
    return 0;
}
