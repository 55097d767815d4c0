/*
 * The libtirpc peer of the storage-pool tests.
 *
 *   vobsvr_peer codec
 *     reads lines "<record> <hex>" and answers each with "ok <hex>", the
 *     record decoded by the rpcgen routines and encoded again, or
 *     "error fail" when the bytes do not decode or are not all used.
 *
 *   vobsvr_peer serve <storage dir> <uuid word 1..4 in hex>
 *     serves every procedure over UDP and TCP on loopback on real files of
 *     the storage directory (printing "ready udp <port> tcp <port>", one
 *     port number for both when it is free for both), and
 *     takes script commands on standard input, each answered "ok ..." or
 *     "error ...":
 *       answer <proc> <status>   the procedure answers the status, doing nothing
 *       answer-path <proc> <status> <text>
 *                                the same for a pathname holding the text (up to 8 rules)
 *       answer-acl <proc> <status>
 *                                the same for a request that carries an ACL
 *       lack <proc>              the procedure is unavailable
 *       silent <proc>            the procedure never answers
 *       uuid <w1> <w2> <w3> <w4> the uuid the contact reply gives
 *       levels <low> <high>      the levels the contact accepts (else 1007
 *                                with the level <high>)
 *       reply-level <n>          the contact answers 0 with this level
 *       report <n>               check reports are padded to n characters
 *       close-waiters            closes the connections told the server is busy
 *       journal                  the requests so far, one line each
 *       reset                    forgets the script and the journal
 *
 *   vobsvr_peer bench <port> <uuid words> <storage dir> <pool> <n>
 *     the benchmark's client: n versions of 4 KiB through create,
 *     write and fsync, make permanent, over one TCP connection.
 *
 *   vobsvr_peer create <port> <uuid words> <pathname>
 *     sends one create-container request with the pathname as it is over
 *     TCP to 127.0.0.1 and prints the reply status.
 */
#include "vobsvr_peer.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

/* Ties a record's name to its rpcgen XDR routine and to the size of its decoded struct, so that
   codec_line can allocate, decode, encode and free a record without knowing its C type. */
struct record {
    const char *name;
    xdrproc_t proc;
    size_t size;
};

/* The name is both turned into a string and pasted after xdr_: R(null_req) gives {"null_req",
   xdr_null_req, sizeof(null_req)}. The cast drops the argument type so that the routines fit one
   table. */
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

/* A linear search on the exact name. NULL for an unknown name, which codec_line answers with
   "error fail" as it does for bad hex. */
static const struct record *find_record(const char *name) {
    for (size_t i = 0; i < sizeof records / sizeof records[0]; i++)
        if (strcmp(records[i].name, name) == 0) return &records[i];
    return NULL;
}

/* Turns pairs of hex digits into bytes: "0a1f" gives 0x0a, 0x1f and *n = 2. An odd number of
   digits or more than cap bytes is refused before anything is written. An empty string succeeds
   with *n = 0, so a record can be tried with no bytes; *n is set on success alone. */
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

/* Decodes one request line and encodes the result again. The line is cut in place at the first
   space; without a space the hex part is empty. The two buffers are static because a megabyte each
   is a heavy load for the stack, so the function is not reentrant. */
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
    /* The zeroes matter: an XDR decoder allocates a string or array where it finds a null pointer,
       and xdr_free after a decode that stopped halfway must find null in the fields not reached. */
    void *obj = calloc(1, r->size);
    XDR d, e;
    xdrmem_create(&d, (char *)in, (u_int)n, XDR_DECODE);
    /* Decoding may succeed and still leave bytes over, so the position has to equal the input
       length. A valid record with four extra bytes stops at n - 4 and fails. */
    int ok = r->proc(&d, obj, 0) && xdr_getpos(&d) == n;
    u_int used = 0;
    if (ok) {
        /* The encoding goes to a buffer of its own, so the answer comes from the decoded fields
           and can't be an echo of the input. The position after encoding is the length to print. */
        xdrmem_create(&e, (char *)out, sizeof out, XDR_ENCODE);
        ok = r->proc(&e, obj, 0);
        used = xdr_getpos(&e);
        xdr_destroy(&e);
    }
    xdr_destroy(&d);
    /* xdr_free releases what the decoder allocated inside the object; the object itself came from
       calloc and is freed apart. */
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

/* The line buffer has two hex digits for each byte of CODEC_BUF and 256 more for the record name,
   the space and the line end. Output is flushed after each line, because a caller on a pipe waits
   for the answer before it sends the next request. */
static int codec(void) {
    static char line[2 * CODEC_BUF + 256];
    while (fgets(line, sizeof line, stdin)) {
        line[strcspn(line, "\r\n")] = 0;
        codec_line(line);
        fflush(stdout);
    }
    return 0;
}

/* ---- the server ---- */

enum { ST_ERROR = 1001, ST_NOT_FOUND = 1002, ST_LEVELS = 1007, ST_EXISTS = 1067,
       ST_REFUSED = 1063, ST_UDP = 1072, ST_BUSY = 1088, MAX_PNAME = 1023, MAX_PROC = 64,
       REPORT_CUT = 8700, MAX_WAITERS = 64 };

/* The descriptor of the storage directory. open_parent starts its walk from a duplicate of it, so
   it stays open for the life of the server. */
static int stg_fd = -1;
/* my_uuid is what a request header must carry; reply_uuid is what the contact reply tells the
   client. They start equal and are kept apart so that a script can change the told one while
   requests are still checked against the real one. */
static u_int my_uuid[4], reply_uuid[4];
static u_int level_low = 4, level_high = 5;
/* -1 means that no level is forced; 0 can't serve as that mark, because "reply-level 0" is a valid
   command. */
static int forced_level = -1;
/* Script tables indexed by procedure number. Zero means no rule, so "answer 28 0" returns
   procedure 28 to its real work. */
static int answers[MAX_PROC], lacking[MAX_PROC], silent_proc[MAX_PROC], acl_answers[MAX_PROC];
enum { MAX_PATH_RULES = 8 };
static struct {
    int proc, status;
    char text[256];
} path_rules[MAX_PATH_RULES];
static int npath_rules;

/* The status a path rule gives the procedure's pathname, else 0. */
static int path_answer(int proc, const char *p) {
    /* The first rule in script order that matches wins, and its text may stand anywhere in the
       pathname. A null pathname matches nothing. Callers read 0 as no rule, so a matching rule
       with status 0 leaves the real work to be done, but still hides later rules. */
    for (int i = 0; i < npath_rules; i++)
        if (path_rules[i].proc == proc && p && strstr(p, path_rules[i].text)) return path_rules[i].status;
    return 0;
}
static int report_pad;
static SVCXPRT *udp_xprt, *tcp_xprt;
/* The connection that procedure 42 was granted to. Its descriptor number is kept beside it so that
   forget_holder can tell whether the connection still exists without reading through a pointer the
   RPC library may have freed. */
static SVCXPRT *holder;
static int holder_fd = -1;
/* Connections that were told the server is busy, with their descriptors, for close-waiters. Once
   the table is full, further ones still get the busy status but are not recorded. */
static SVCXPRT *waiters[MAX_WAITERS];
static int waiter_fds[MAX_WAITERS], nwaiters;
static char *journal;
static size_t journal_len, journal_cap;

static void note(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
/* Appends one line to the journal. The text has no terminating zero; journal_len tells how much of
   it counts, and a reset just sets that to 0 and keeps the memory. */
static void note(const char *fmt, ...) {
    char line[2048];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    if (n < 0) return;
    /* vsnprintf returns the length it would have needed, so a longer text is cut to the 2047
       characters that are really in the buffer. */
    if ((size_t)n >= sizeof line) n = sizeof line - 1;
    /* Growing to twice the need keeps the number of reallocations low. A first line of 30
       characters needs 32 bytes, which exceeds the capacity of 0, and the new capacity is (0 + 30
       + 2) * 2 = 64. */
    if (journal_len + (size_t)n + 2 > journal_cap) {
        journal_cap = (journal_cap + (size_t)n + 2) * 2;
        journal = realloc(journal, journal_cap);
    }
    memcpy(journal + journal_len, line, (size_t)n);
    journal_len += (size_t)n;
    journal[journal_len++] = '\n';
}

static const char *shown(const char *p) { return p ? p : "(none)"; }

/* Container pathnames: beneath the storage directory, no absolute or
 * drive form, no ".", ".." or empty component, at most 1023 bytes. */
static int pname_ok(const char *p) {
    if (!p || !*p || strlen(p) > MAX_PNAME) return 0;
    if (p[0] == '/' || p[0] == '\\') return 0;
    if (((p[0] >= 'a' && p[0] <= 'z') || (p[0] >= 'A' && p[0] <= 'Z')) && p[1] == ':') return 0;
    /* Walks the components, with both slash and backslash as separators. "a//b" and "a/" each
       yield a component of length 0 and are refused; "a/..b" passes, because only the exact names
       "." and ".." are turned away. */
    const char *c = p;
    for (;;) {
        const char *e = c;
        while (*e && *e != '/' && *e != '\\') e++;
        size_t len = (size_t)(e - c);
        if (len == 0 || (len == 1 && c[0] == '.') || (len == 2 && c[0] == '.' && c[1] == '.'))
            return 0;
        if (!*e) return 1;
        c = e + 1;
    }
}

/* Maps an errno to a protocol status: ENOENT to 1002, EEXIST to 1067 and other values to 1001. */
static int errno_status(int e) { return e == ENOENT ? ST_NOT_FOUND : e == EEXIST ? ST_EXISTS : ST_ERROR; }

/* Opens the parent directory of p one component at a time without
 * following links; the leaf goes to leaf.  -1 with *st set on failure. */
static int open_parent(const char *p, char *leaf, int *st) {
    if (!pname_ok(p)) {
        *st = ST_REFUSED;
        return -1;
    }
    /* A duplicate, because the loop closes each directory it leaves, the first one included;
       stg_fd itself has to survive. The caller owns the returned descriptor and closes it. */
    int dir = dup(stg_fd);
    const char *c = p;
    for (;;) {
        const char *e = strchr(c, '/');
        /* For "s/c/x" the walk opens s, then c, and ends with x as the leaf. A pathname without a
           slash returns the duplicate of the storage directory. The leaf itself is not looked up
           here, so it may be missing or a link, and callers must deal with both. */
        if (!e) break;
        char part[MAX_PNAME + 1];
        memcpy(part, c, (size_t)(e - c));
        part[e - c] = 0;
        int next = openat(dir, part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        /* Saved before close, which may change errno. */
        int err = errno;
        close(dir);
        /* A component that is a link or a plain file counts as a refused pathname, while a missing
           one gives the not-found status. */
        if (next < 0) {
            *st = err == ELOOP || err == ENOTDIR ? ST_REFUSED : errno_status(err);
            return -1;
        }
        dir = next;
        c = e + 1;
    }
    /* The caller's buffer must hold MAX_PNAME + 1 bytes; pname_ok has already limited the whole
       pathname to that. */
    strcpy(leaf, c);
    return dir;
}

/* Reads the id from the first four body bytes: 00 00 03 e8 gives 1000. With *ok at 0 the returned
   0 is not an id, and callers must test *ok before they use it, or they would take it for root. */
static uid_t sid_id(const sid *s, int *ok) {
    /* A Unix identity: type 2, a big-endian id of four bytes. */
    *ok = s->length >= 6 && s->type == 2;
    if (!*ok) return 0;
    const unsigned char *b = (const unsigned char *)s->body;
    return (uid_t)((u_int)b[0] << 24 | (u_int)b[1] << 16 | (u_int)b[2] << 8 | b[3]);
}

/* The reverse of sid_id: 1000 is stored as 00 00 03 e8, and the length of 7 meets the check there.
   The fifth byte is the kind; the owner reply uses 1 for the user and 2 for the group. */
static void set_unix_sid(sid *s, u_int id, int kind) {
    memset(s, 0, sizeof *s);
    s->length = 7;
    s->type = 2;
    s->body[0] = (char)(id >> 24);
    s->body[1] = (char)(id >> 16);
    s->body[2] = (char)(id >> 8);
    s->body[3] = (char)id;
    s->body[4] = (char)kind;
}

/* Mode and owner of an existing leaf. */
static int protect_at(int dir, const char *leaf, const sid_creds *c, u_int mode) {
    struct stat st;
    if (fstatat(dir, leaf, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno_status(errno);
    /* fchmodat with flags 0 follows a link and would change a file outside the checked path, so a
       link is refused first. */
    if (S_ISLNK(st.st_mode)) return ST_REFUSED;
    if (fchmodat(dir, leaf, mode & 07777, 0) != 0) return errno_status(errno);
    int uok, gok;
    uid_t u = sid_id(&c->user, &uok), g = sid_id(&c->group, &gok);
    /* An id of -1 tells fchownat to leave that one alone, so a request may carry a Unix user, a
       Unix group or both. The result is dropped on purpose of the (void): where the process may
       not give files away, the mode still counts and the status is 0. */
    if (uok || gok) (void)fchownat(dir, leaf, uok ? u : (uid_t)-1, gok ? (gid_t)g : (gid_t)-1,
                                   AT_SYMLINK_NOFOLLOW);
    return 0;
}

static int protect_path(const char *p, const sid_creds *c, u_int mode) {
    char leaf[MAX_PNAME + 1];
    int st = 0, dir = open_parent(p, leaf, &st);
    if (dir < 0) return st;
    st = protect_at(dir, leaf, c, mode);
    close(dir);
    return st;
}

/* Creates a file, or a directory for type 2, and hands back the pathname used in *made, which the
   caller frees. *made is set as soon as something was created, even if protecting it then fails;
   otherwise it is left untouched. */
static int create_at(const char *p, int unique, const sid_creds *c, u_int type, u_int mode,
                     char **made) {
    char leaf[MAX_PNAME + 1], name[MAX_PNAME + 16];
    int st = 0, dir = open_parent(p, leaf, &st);
    if (dir < 0) return st;
    /* The status that stands when the loop ends without creating anything: the name was taken and
       unique was not asked, or the numbers ran out. */
    st = ST_EXISTS;
    /* With unique, a taken "x" is followed by "x.1", "x.2" and so on up to "x.9999". Without it
       the loop ends after the plain name. */
    for (int n = 0; n < 10000; n++) {
        if (n == 0) snprintf(name, sizeof name, "%s", leaf);
        else snprintf(name, sizeof name, "%s.%d", leaf, n);
        int r;
        if (type == 2) r = mkdirat(dir, name, mode & 07777);
        else {
            /* O_EXCL makes the test for an existing name and the creation one step, so two
               creators can't both get the same name. */
            r = openat(dir, name, O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, mode & 0777);
            /* The descriptor is not needed any more; setting r to 0 lets the code below treat
               files and directories alike. */
            if (r >= 0) close(r), r = 0;
        }
        if (r == 0) {
            /* The mode given at creation was narrowed by the process's umask, so it is set again
               here exactly, together with the owner. */
            st = protect_at(dir, name, c, type == 2 ? (mode & 07777) : (mode & 0777));
            /* The directory part is kept as the client wrote it. For "s/c/x" made as "x.1", keep
               is 5 - 1 = 4, so "s/c/" is copied and the answer is "s/c/x.1". */
            size_t keep = strlen(p) - strlen(leaf);
            *made = malloc(keep + strlen(name) + 1);
            memcpy(*made, p, keep);
            strcpy(*made + keep, name);
            break;
        }
        if (errno != EEXIST) {
            st = errno_status(errno);
            break;
        }
        if (!unique) break;
    }
    close(dir);
    return st;
}

/* Both parents are opened before anything moves, so a bad target leaves the source where it was. A
   missing target directory is not created, and an existing target file is replaced, as renameat
   does. */
static int rename_paths(const char *from, const char *to) {
    char a[MAX_PNAME + 1], b[MAX_PNAME + 1];
    int st = 0, da = open_parent(from, a, &st);
    if (da < 0) return st;
    int db = open_parent(to, b, &st);
    if (db < 0) {
        close(da);
        return st;
    }
    st = renameat(da, a, db, b) == 0 ? 0 : errno_status(errno);
    close(da);
    close(db);
    return st;
}

/* Compares mode and owner with what the request asks for and writes a report. *flags becomes 1
   when the leaf can't be reached, 2 when mode or owner differs and 0 when they agree; the owner
   counts only if the request carries a Unix user. *report is allocated in both cases and the
   caller frees it. */
static void check_path(const char *p, const sid_creds *c, u_int mode, u_int *flags, char **report,
                       int *truncated) {
    char leaf[MAX_PNAME + 1], text[512];
    int st = 0, dir = open_parent(p, leaf, &st);
    struct stat sb;
    *flags = 0;
    if (dir < 0 || fstatat(dir, leaf, &sb, AT_SYMLINK_NOFOLLOW) != 0) {
        *flags = 1;
        snprintf(text, sizeof text, "%s: missing\n", p);
    } else {
        int uok;
        uid_t u = sid_id(&c->user, &uok);
        if ((sb.st_mode & 07777) != (mode & 07777) || (uok && sb.st_uid != u)) *flags = 2;
        snprintf(text, sizeof text, "computed mode %o owner %u\nactual mode %o owner %u\n",
                 mode & 07777, (u_int)u, (u_int)(sb.st_mode & 07777), (u_int)sb.st_uid);
    }
    if (dir >= 0) close(dir);
    /* The report grows to report_pad characters with a filler of "x" after the text, but not
       beyond REPORT_CUT. With "report 9000" want is 9000, so *truncated is 1 and 8700 characters
       are sent; with "report 100" a text of 60 characters is followed by 40 of filler. */
    size_t n = strlen(text), want = report_pad > (int)n ? (size_t)report_pad : n;
    *truncated = want > REPORT_CUT;
    if (want > REPORT_CUT) want = REPORT_CUT;
    *report = malloc(want + 1);
    memset(*report, 'x', want);
    memcpy(*report, text, n < want ? n : want);
    (*report)[want] = 0;
}

static const char *base36 = "0123456789abcdefghijklmnopqrstuvwxyz";

/* Moves a temporary container to its permanent name. *used is allocated and *size and *t are
   filled only when the rename succeeded; the caller frees *used. protect says whether mode and
   owner are set from the request. */
static int make_permanent(const char *tmp, const char *perm, int unique, u_int mode, int protect,
                          const sid_creds *c, char **used, u_quad_t *size, tval *t) {
    char a[MAX_PNAME + 1], b[MAX_PNAME + 1], name[MAX_PNAME + 8];
    int st = 0, da = open_parent(tmp, a, &st);
    if (da < 0) return st;
    int db = open_parent(perm, b, &st);
    if (db < 0) {
        close(da);
        return st;
    }
    /* Protection comes before the rename, so the container does not show up under its permanent
       name with its temporary rights. If protecting fails, st is set and the loop below is not
       entered. */
    if (protect) st = protect_at(da, a, c, mode);
    else {
        /* Left as it is but for the write bits: a permanent container is read-only. */
        struct stat sa;
        /* The mask 07555 clears the three write bits and keeps the rest: 0664 becomes 0444.
           Directories are left alone, because without write permission nothing could be added to
           them. */
        if (fstatat(da, a, &sa, AT_SYMLINK_NOFOLLOW) != 0) st = errno_status(errno);
        else if (S_ISREG(sa.st_mode)) (void)fchmodat(da, a, sa.st_mode & 07555, 0);
    }
    /* Static, so numbering goes on from one call to the next instead of running through names that
       earlier calls took. */
    static unsigned counter;
    int tries = 0;
    while (st == 0) {
        struct stat sb;
        if (!unique) snprintf(name, sizeof name, "%s", b);
        else {
            /* Two base-36 digits give 1296 suffixes before they repeat. A counter of 37 gives 37 /
               36 = 1 and 37 % 36 = 1, so "p" becomes "p-11". */
            unsigned v = counter++ % (36 * 36);
            snprintf(name, sizeof name, "%s-%c%c", b, base36[v / 36], base36[v % 36]);
        }
        /* renameat would silently replace an existing file, so the name is looked up first. A
           taken name ends with ST_EXISTS at once without unique, or at the 200th taken name with
           it; continue goes back to the loop condition, which sees st. */
        if (fstatat(db, name, &sb, AT_SYMLINK_NOFOLLOW) == 0) {
            if (!unique || ++tries >= 200) st = ST_EXISTS;
            continue;
        }
        if (renameat(da, a, db, name) != 0) {
            st = errno_status(errno);
            break;
        }
        /* Read again under the new name, so that size and time describe the container the client
           will find. Nanoseconds are cut to microseconds: 123456789 becomes 123456. */
        fstatat(db, name, &sb, AT_SYMLINK_NOFOLLOW);
        *size = (u_quad_t)sb.st_size;
        t->sec = (int)sb.st_mtim.tv_sec;
        t->usec = (int)(sb.st_mtim.tv_nsec / 1000);
        size_t keep = strlen(perm) - strlen(b);
        *used = malloc(keep + strlen(name) + 1);
        memcpy(*used, perm, keep);
        strcpy(*used + keep, name);
        break;
    }
    close(da);
    close(db);
    return st;
}

/* op 0 removes the leaf, a directory only if it is empty; op 1 syncs it to disk. Either way the
   leaf is looked up first, so a missing one is reported as not found. */
static int simple_at(const char *p, int op) {
    char leaf[MAX_PNAME + 1];
    int st = 0, dir = open_parent(p, leaf, &st);
    if (dir < 0) return st;
    struct stat sb;
    if (fstatat(dir, leaf, &sb, AT_SYMLINK_NOFOLLOW) != 0) st = errno_status(errno);
    else if (op == 0) st = unlinkat(dir, leaf, S_ISDIR(sb.st_mode) ? AT_REMOVEDIR : 0) == 0 ? 0 : errno_status(errno);
    else if (op == 1) {
        /* Reading rights are enough for fsync, so this also works on a container whose write bits
           are gone. */
        int fd = openat(dir, leaf, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) st = errno_status(errno);
        else {
            fsync(fd);
            close(fd);
        }
    }
    close(dir);
    return st;
}

/* Clears the given bits and leaves the others: 0664 with rights 0220 becomes 0444. A missing leaf
   or a link gives the general error 1001, whereas a missing parent directory keeps the status from
   open_parent. */
static int remove_rights(const char *p, u_int rights) {
    char leaf[MAX_PNAME + 1];
    int st = 0, dir = open_parent(p, leaf, &st);
    if (dir < 0) return st;
    struct stat sb;
    if (fstatat(dir, leaf, &sb, AT_SYMLINK_NOFOLLOW) != 0 || S_ISLNK(sb.st_mode)) st = ST_ERROR;
    else if (fchmodat(dir, leaf, (sb.st_mode & 07777) & ~rights, 0) != 0) st = errno_status(errno);
    close(dir);
    return st;
}

static int has_acl(const eacl *e) { return !e->acl.isnull; }

/* The request's header is checked and journalled; 0 when the call goes on. */
static int header_ok(SVCXPRT *x, u_int proc, const req_hdr *h, const char *what) {
    /* A request for another uuid is answered as if the program were not served here, and the
       caller must then send no reply of its own. Journalling happens before the silent and answer
       rules are looked at, so requests that get no answer are recorded too. */
    if (memcmp(h->uuid, my_uuid, sizeof my_uuid) != 0) {
        note("proc=%u seq=%u stamp=%d wrong-uuid", proc, h->sequence, h->stamp);
        svcerr_noprog(x);
        return 0;
    }
    note("proc=%u seq=%u stamp=%d %s", proc, h->sequence, h->stamp, what);
    return 1;
}

/* Declares the variable in the enclosing case, which is why the macro is not wrapped in a block,
   and leaves dispatch when the bytes don't decode. The zeroes make the decoder allocate strings
   and arrays itself; FREEARGS releases them. It relies on the names x and proc being in scope. */
#define GETARGS(type, var)                                                     \
    type var;                                                                  \
    memset(&var, 0, sizeof var);                                               \
    if (!svc_getargs(x, (xdrproc_t)xdr_##type, (caddr_t)&var)) {               \
        note("proc=%u undecodable", proc);                                    \
        svcerr_decode(x);                                                      \
        return;                                                                \
    }
#define FREEARGS(type, var) svc_freeargs(x, (xdrproc_t)xdr_##type, (caddr_t)&var)
#define REPLY(type, var) svc_sendreply(x, (xdrproc_t)xdr_##type, (caddr_t)&var)

/* Drops the holder once its descriptor is no longer among those the RPC library polls, which means
   that the connection is closed. Returns 1 when it was dropped, 0 when there was none or it is
   still open. */
static int forget_holder(void) {
    if (!holder) return 0;
    for (int i = 0; i < svc_max_pollfd; i++)
        if (svc_pollfd[i].fd == holder_fd) return 0;
    holder = NULL;
    holder_fd = -1;
    return 1;
}

/* The callback for both transports. The cases share one order: decode, check and journal the
   header, stop if the procedure is silent, take the scripted status or do the real work, then
   reply. Procedure 0 is answered before all this and is neither journalled nor open to scripting. */
static void dispatch(struct svc_req *rq, SVCXPRT *x) {
    u_int proc = rq->rq_proc;
    if (proc == 0) {
        svc_sendreply(x, (xdrproc_t)xdr_void, NULL);
        return;
    }
    /* The range is tested first because proc comes from the network and indexes tables of MAX_PROC
       entries. */
    if (proc >= MAX_PROC || lacking[proc]) {
        note("proc=%u unavailable", proc);
        svcerr_noproc(x);
        return;
    }
    char what[1400];
    int st;
    switch (proc) {
    case 1: {
        GETARGS(contact_req, a);
        snprintf(what, sizeof what, "level=%u", a.level);
        if (!header_ok(x, proc, &a.hdr, what)) return;
        if (silent_proc[proc]) return;
        contact_reply r = {a.hdr.sequence, 0, a.level, {0}};
        /* A scripted status wins over a forced level, and that over the range check. With levels 4
           to 5, a request at level 3 gets status 1007 and level 5, while level 4 is echoed with
           status 0. */
        memcpy(r.server_uuid, reply_uuid, sizeof r.server_uuid);
        if (answers[proc]) r.status = answers[proc];
        else if (forced_level >= 0) r.level = (u_int)forced_level;
        else if (a.level < level_low || a.level > level_high) {
            r.status = ST_LEVELS;
            r.level = level_high;
        }
        REPLY(contact_reply, r);
        return;
    }
    case 2: case 3: case 19: case 31: case 42: {
        req_hdr *h;
        null_req a;
        setup_req s;
        memset(&a, 0, sizeof a);
        memset(&s, 0, sizeof s);
        int ok = proc == 19 ? svc_getargs(x, (xdrproc_t)xdr_setup_req, (caddr_t)&s)
                            : svc_getargs(x, (xdrproc_t)xdr_null_req, (caddr_t)&a);
        if (!ok) {
            note("proc=%u undecodable", proc);
            svcerr_decode(x);
            return;
        }
        /* Procedure 19 has a request record of its own and the other four share null_req; from
           here on the header is all that is used of either. */
        h = proc == 19 ? &s.hdr : &a.hdr;
        if (!header_ok(x, proc, h, x == udp_xprt ? "udp" : "tcp")) return;
        if (silent_proc[proc]) return;
        st = answers[proc];
        if (proc == 3) {
            time_reply r = {h->sequence, {st}};
            struct timeval now;
            gettimeofday(&now, NULL);
            r.body.time_body_u.time.sec = (int)now.tv_sec;
            r.body.time_body_u.time.usec = (int)now.tv_usec;
            REPLY(time_reply, r);
            return;
        }
        if (proc == 31) {
            owner_reply r = {h->sequence, {st}};
            struct stat sb;
            /* The owner told to the client is that of the storage directory, not of the server
               process. */
            fstat(stg_fd, &sb);
            set_unix_sid(&r.body.owner_body_u.owner.user, (u_int)sb.st_uid, 1);
            set_unix_sid(&r.body.owner_body_u.owner.group, (u_int)sb.st_gid, 2);
            REPLY(owner_reply, r);
            return;
        }
        /* Procedure 42 lets one TCP connection hold the server. UDP gets 1072, a second connection
           gets 1088 and is noted as a waiter, and the holder asking again gets 0. A holder that
           has closed is forgotten first, or it would keep the server busy. A scripted status skips
           all of this. */
        if (proc == 42 && !st) {
            forget_holder();
            if (x == udp_xprt) st = ST_UDP;
            else if (holder && holder != x) {
                st = ST_BUSY;
                if (nwaiters < MAX_WAITERS) {
                    waiters[nwaiters] = x;
                    waiter_fds[nwaiters++] = x->xp_fd;
                }
            } else {
                holder = x;
                holder_fd = x->xp_fd;
            }
        }
        null_reply r = {h->sequence, st};
        REPLY(null_reply, r);
        /* The exit comes after the reply, so the client learns that the call was accepted. _exit
           does not flush stdio, hence the fflush. */
        if (proc == 2) {
            fflush(stdout);
            _exit(0);
        }
        return;
    }
    case 10: {
        GETARGS(rename_req, a);
        snprintf(what, sizeof what, "from=%s to=%s", shown(a.from), shown(a.to));
        /* Silence or a wrong uuid skips the work and the reply but not FREEARGS, since the
           arguments were decoded by then. The cases below follow the same pattern. */
        if (header_ok(x, proc, &a.hdr, what) && !silent_proc[proc]) {
            st = answers[proc] ? answers[proc] : rename_paths(a.from, a.to);
            null_reply r = {a.hdr.sequence, st};
            REPLY(null_reply, r);
        }
        FREEARGS(rename_req, a);
        return;
    }
    /* Procedure 15 removes and 11 syncs, both through simple_at. Procedure 17 judges the form of
       the pathname without touching the file system, and its reply carries the value 0. */
    case 11: case 15: case 17: {
        GETARGS(one_pname_req, a);
        snprintf(what, sizeof what, "path=%s", shown(a.pname));
        if (header_ok(x, proc, &a.hdr, what) && !silent_proc[proc]) {
            st = answers[proc] ? answers[proc] : proc == 17 ? (pname_ok(a.pname) ? 0 : ST_REFUSED)
                                                            : simple_at(a.pname, proc == 15 ? 0 : 1);
            if (proc == 17) {
                int_reply r = {a.hdr.sequence, {st}};
                r.body.int_body_u.value = 0;
                REPLY(int_reply, r);
            } else {
                null_reply r = {a.hdr.sequence, st};
                REPLY(null_reply, r);
            }
        }
        FREEARGS(one_pname_req, a);
        return;
    }
    /* Procedure 12 answers 1001 unless a status is scripted. Procedure 16 renames the second
       pathname to the first, the opposite order to procedure 10. */
    case 12: case 16: {
        GETARGS(two_pname_req, a);
        snprintf(what, sizeof what, "path=%s path2=%s", shown(a.pname), shown(a.pname2));
        if (header_ok(x, proc, &a.hdr, what) && !silent_proc[proc]) {
            st = answers[proc] ? answers[proc] : proc == 12 ? ST_ERROR : rename_paths(a.pname2, a.pname);
            null_reply r = {a.hdr.sequence, st};
            REPLY(null_reply, r);
        }
        FREEARGS(two_pname_req, a);
        return;
    }
    case 14: {
        GETARGS(feature_check_req, a);
        snprintf(what, sizeof what, "feature=%s level=%d", shown(a.feature), a.level);
        if (header_ok(x, proc, &a.hdr, what) && !silent_proc[proc]) {
            feature_check_reply r = {a.hdr.sequence, {answers[proc]}};
            /* Only "protect_list" is known, at levels 1 to 5. The result is 1 for another feature,
               2 for a level that is too high such as 6, 3 for one below 1, and 0 with a note
               otherwise. */
            int known = a.feature && strcmp(a.feature, "protect_list") == 0;
            r.body.feature_body_u.ok.result = !known ? 1 : a.level > 5 ? 2 : a.level < 1 ? 3 : 0;
            r.body.feature_body_u.ok.note = known && a.level <= 5 && a.level >= 1 ? "batches of 50" : NULL;
            REPLY(feature_check_reply, r);
        }
        FREEARGS(feature_check_req, a);
        return;
    }
    case 28: {
        GETARGS(create_req, a);
        snprintf(what, sizeof what, "path=%s unique=%d type=%u mode=%o size=%u", shown(a.pname),
                 a.unique, a.type, a.mode, a.result_size);
        if (header_ok(x, proc, &a.hdr, what) && !silent_proc[proc]) {
            char *made = NULL;
            st = answers[proc] ? answers[proc]
                               : create_at(a.pname, a.unique, &a.creds, a.type, a.mode, &made);
            /* The client's buffer must hold the pathname and its terminating zero: 1023 characters
               fit a result_size of 1024, 1024 do not. */
            if (st == 0 && made && strlen(made) >= a.result_size) st = ST_ERROR;
            create_reply r = {a.hdr.sequence, {st}};
            /* The reply points at made without copying it, so it may be freed only after REPLY has
               encoded it. */
            r.body.create_body_u.ok.pname = made;
            r.body.create_body_u.ok.length = made ? (u_int)strlen(made) : 0;
            REPLY(create_reply, r);
            free(made);
        }
        FREEARGS(create_req, a);
        return;
    }
    case 29: case 30: {
        GETARGS(protect_v8_req, a);
        snprintf(what, sizeof what, "path=%s mode=%o", shown(a.pname), a.mode);
        if (header_ok(x, proc, &a.hdr, what) && !silent_proc[proc]) {
            /* Both procedures take the same request: 29 applies the protection, 30 compares it and
               changes nothing. */
            if (proc == 29) {
                st = answers[proc] ? answers[proc] : protect_path(a.pname, &a.creds, a.mode);
                null_reply r = {a.hdr.sequence, st};
                REPLY(null_reply, r);
            } else {
                check_v8_reply r = {a.hdr.sequence, {answers[proc]}};
                /* check_path needs a place for its truncation mark; for this reply only the flags
                   and the report are passed on. */
                int cut;
                char *rep = NULL;
                if (!r.body.status && !pname_ok(a.pname)) r.body.status = ST_REFUSED;
                check_path(a.pname, &a.creds, a.mode, &r.body.check_v8_body_u.ok.flags, &rep, &cut);
                r.body.check_v8_body_u.ok.report = rep;
                REPLY(check_v8_reply, r);
                free(rep);
            }
        }
        FREEARGS(protect_v8_req, a);
        return;
    }
    case 34: {
        GETARGS(remove_rights_req, a);
        snprintf(what, sizeof what, "path=%s rights=%o", shown(a.pname), a.rights);
        if (header_ok(x, proc, &a.hdr, what) && !silent_proc[proc]) {
            st = answers[proc] ? answers[proc] : remove_rights(a.pname, a.rights);
            null_reply r = {a.hdr.sequence, st};
            REPLY(null_reply, r);
        }
        FREEARGS(remove_rights_req, a);
        return;
    }
    case 36: case 37: {
        make_perm_v8_req a8;
        make_perm_req a;
        memset(&a8, 0, sizeof a8);
        memset(&a, 0, sizeof a);
        int ok = proc == 36 ? svc_getargs(x, (xdrproc_t)xdr_make_perm_v8_req, (caddr_t)&a8)
                            : svc_getargs(x, (xdrproc_t)xdr_make_perm_req, (caddr_t)&a);
        if (!ok) {
            note("proc=%u undecodable", proc);
            svcerr_decode(x);
            return;
        }
        /* The older request is copied into the newer record so that the rest serves both. Mode,
           credentials and ACL stay zero for procedure 36, which therefore only loses its write
           bits. The strings are shared by pointer, not copied. */
        if (proc == 36) {
            a.hdr = a8.hdr;
            a.tmp = a8.tmp;
            a.perm = a8.perm;
            a.unique = a8.unique;
            a.result_size = a8.result_size;
        }
        snprintf(what, sizeof what, "tmp=%s perm=%s unique=%d apply=%d acl=%d", shown(a.tmp),
                 shown(a.perm), a.unique, a.apply_acl, proc == 37 && has_acl(&a.acl));
        if (header_ok(x, proc, &a.hdr, what) && !silent_proc[proc]) {
            /* A status scripted with answer-acl applies when the request carries an ACL and asks
               for it to be applied; a plain answer goes before it. */
            int acl = proc == 37 && a.apply_acl && has_acl(&a.acl);
            make_perm_reply r = {a.hdr.sequence,
                                 {answers[proc] ? answers[proc] : acl ? acl_answers[proc] : 0}};
            char *used = NULL;
            /* A mode of 0 leaves the protection as it is. */
            if (!r.body.status)
                r.body.status = make_permanent(a.tmp, a.perm, a.unique, a.mode,
                                               proc == 37 && (a.apply_acl || a.mode), &a.creds, &used,
                                               &r.body.make_perm_body_u.ok.size,
                                               &r.body.make_perm_body_u.ok.time);
            r.body.make_perm_body_u.ok.pname = used;
            r.body.make_perm_body_u.ok.length = used ? (u_int)strlen(used) : 0;
            REPLY(make_perm_reply, r);
            free(used);
        }
        /* Only the record that was decoded is freed. After procedure 36 both hold the same string
           pointers, and freeing both would release them twice. */
        if (proc == 36) FREEARGS(make_perm_v8_req, a8);
        else FREEARGS(make_perm_req, a);
        return;
    }
    case 38: case 39: {
        GETARGS(protect_req, a);
        snprintf(what, sizeof what, "path=%s mode=%o acl=%d", shown(a.pname), a.mode, has_acl(&a.acl));
        if (header_ok(x, proc, &a.hdr, what) && !silent_proc[proc]) {
            /* For procedure 38 the order is: plain answer, ACL answer, path rule, real work.
               Procedure 39 checks the same request without changing the file, and its reply also
               tells whether the report was cut. */
            if (proc == 38) {
                st = answers[proc] ? answers[proc]
                     : acl_answers[proc] && has_acl(&a.acl) ? acl_answers[proc]
                     : path_answer(proc, a.pname) ? path_answer(proc, a.pname)
                                                  : protect_path(a.pname, &a.creds, a.mode);
                null_reply r = {a.hdr.sequence, st};
                REPLY(null_reply, r);
            } else {
                check_reply r = {a.hdr.sequence, {answers[proc]}};
                char *rep = NULL;
                if (!r.body.status && !pname_ok(a.pname)) r.body.status = ST_REFUSED;
                check_path(a.pname, &a.creds, a.mode, &r.body.check_body_u.ok.flags, &rep,
                           &r.body.check_body_u.ok.truncated);
                r.body.check_body_u.ok.report = rep;
                REPLY(check_reply, r);
                free(rep);
            }
        }
        FREEARGS(protect_req, a);
        return;
    }
    case 40: {
        GETARGS(check_fs_acls_req, a);
        snprintf(what, sizeof what, "path=%s acl=%d", shown(a.pname), has_acl(&a.acl));
        if (header_ok(x, proc, &a.hdr, what) && !silent_proc[proc]) {
            /* The pathname is judged by its form alone and the file system is not asked; the value
               in the reply is fixed at 1. */
            int_reply r = {a.hdr.sequence, {answers[proc]}};
            if (!r.body.status && !pname_ok(a.pname)) r.body.status = ST_REFUSED;
            r.body.int_body_u.value = 1;
            REPLY(int_reply, r);
        }
        FREEARGS(check_fs_acls_req, a);
        return;
    }
    case 41: {
        GETARGS(protect_list_req, a);
        snprintf(what, sizeof what, "count=%u mode=%o acl=%d", a.pnames.pnames_len, a.mode,
                 has_acl(&a.acl));
        if (header_ok(x, proc, &a.hdr, what) && !silent_proc[proc]) {
            protect_list_reply r = {a.hdr.sequence, answers[proc], 0};
            /* Stops at the first failure, and the names before it keep their new protection. With
               three names of which the second is missing, the first is changed, the status is 1002
               and failed_index is 1. A scripted status skips the loop and leaves the index at 0. */
            for (u_int i = 0; !r.status && i < a.pnames.pnames_len; i++) {
                r.failed_index = (int)i;
                r.status = path_answer(proc, a.pnames.pnames_val[i]);
                if (!r.status) r.status = protect_path(a.pnames.pnames_val[i], &a.creds, a.mode);
            }
            /* After a full run the index still points at the last name, which would read as a
               failure there. */
            if (!r.status) r.failed_index = 0;
            REPLY(protect_list_reply, r);
        }
        FREEARGS(protect_list_req, a);
        return;
    }
    default:
        note("proc=%u unavailable", proc);
        svcerr_noproc(x);
    }
}

/* Needs four entries, or a null pointer that ends them sooner. Words before a missing one have
   already been stored by then, so on a result of 0 the target may be partly changed. */
static int parse_words(char **tok, u_int *w) {
    for (int i = 0; i < 4; i++) {
        if (!tok[i]) return 0;
        w[i] = (u_int)strtoul(tok[i], NULL, 16);
    }
    return 1;
}

/* Runs one command line, which strtok cuts up in place. Blanks separate the words, so the text of
   an answer-path rule can't contain one. An empty line gets no answer at all. */
static void script(char *line) {
    char *tok[8] = {0};
    int n = 0;
    for (char *t = strtok(line, " \t"); t && n < 8; t = strtok(NULL, " \t")) tok[n++] = t;
    if (n == 0) return;
    /* atoi gives 0 for a word that is not a number, and proc_ok refuses 0, so such a command ends
       as unknown. Commands such as levels use the same word as a plain number and ignore proc_ok. */
    int p = n > 1 ? atoi(tok[1]) : -1;
    int proc_ok = p > 0 && p < MAX_PROC;
    if (!strcmp(tok[0], "answer") && proc_ok && n == 3) answers[p] = atoi(tok[2]);
    else if (!strcmp(tok[0], "answer-acl") && proc_ok && n == 3) acl_answers[p] = atoi(tok[2]);
    else if (!strcmp(tok[0], "answer-path") && proc_ok && n == 4 && npath_rules < MAX_PATH_RULES &&
             strlen(tok[3]) < sizeof path_rules[0].text) {
        path_rules[npath_rules].proc = p;
        path_rules[npath_rules].status = atoi(tok[2]);
        strcpy(path_rules[npath_rules++].text, tok[3]);
    }
    else if (!strcmp(tok[0], "lack") && proc_ok) lacking[p] = 1;
    else if (!strcmp(tok[0], "silent") && proc_ok) silent_proc[p] = 1;
    else if (!strcmp(tok[0], "uuid") && parse_words(tok + 1, reply_uuid)) {
    } else if (!strcmp(tok[0], "levels") && n == 3) {
        level_low = (u_int)atoi(tok[1]);
        level_high = (u_int)atoi(tok[2]);
    } else if (!strcmp(tok[0], "reply-level") && n == 2) forced_level = atoi(tok[1]);
    else if (!strcmp(tok[0], "report") && n == 2) report_pad = atoi(tok[1]);
    else if (!strcmp(tok[0], "close-waiters")) {
        int closed = 0;
        /* A waiter is closed only if its descriptor is still polled and it has not become the
           holder since. The inner loop must end after SVC_DESTROY, because that changes
           svc_pollfd. The answer counts the connections really closed. */
        for (int i = 0; i < nwaiters; i++)
            for (int j = 0; j < svc_max_pollfd; j++)
                if (svc_pollfd[j].fd == waiter_fds[i] && waiters[i] != holder) {
                    SVC_DESTROY(waiters[i]);
                    closed++;
                    break;
                }
        nwaiters = 0;
        printf("ok %d\n", closed);
        return;
    } else if (!strcmp(tok[0], "journal")) {
        /* The lines go out before the final "ok", which tells the reader where the journal ends. */
        fwrite(journal, 1, journal_len, stdout);
    } else if (!strcmp(tok[0], "reset")) {
        /* Rules and journal go back to their starting state. The holder and the waiters are left
           alone, since they stand for connections that are still open. */
        memset(acl_answers, 0, sizeof acl_answers);
        npath_rules = 0;
        memset(answers, 0, sizeof answers);
        memset(lacking, 0, sizeof lacking);
        memset(silent_proc, 0, sizeof silent_proc);
        memcpy(reply_uuid, my_uuid, sizeof my_uuid);
        level_low = 4;
        level_high = 5;
        forced_level = -1;
        report_pad = 0;
        journal_len = 0;
    } else {
        printf("error unknown command\n");
        return;
    }
    printf("ok\n");
}

static int serve(const char *dir, char **words) {
    /* The test process may have blocked signals for its own threads. */
    sigset_t all;
    sigfillset(&all);
    sigprocmask(SIG_UNBLOCK, &all, NULL);
    signal(SIGTERM, SIG_DFL);
    /* A client that closes its connection before the reply arrives would otherwise end the server;
       ignored, the write just fails. */
    signal(SIGPIPE, SIG_IGN);
    stg_fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (stg_fd < 0 || !parse_words(words, my_uuid)) {
        fprintf(stderr, "vobsvr_peer: bad storage directory or uuid\n");
        return 2;
    }
    memcpy(reply_uuid, my_uuid, sizeof my_uuid);
    /* Loopback sockets of our own, so nothing listens beyond this host. */
    struct sockaddr_in sa = {0};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    /* One port number for both transports when one is free for both. */
    int us = -1, ts = -1;
    /* The kernel picks a free TCP port and UDP then tries the same number. If that is taken, both
       sockets are closed and another port is drawn, up to 20 times. */
    for (int tries = 0; tries < 20; tries++) {
        ts = socket(AF_INET, SOCK_STREAM, 0);
        /* Set back to 0 in each round, because the round before left its TCP port here. */
        sa.sin_port = 0;
        struct sockaddr_in got;
        socklen_t len = sizeof got;
        if (bind(ts, (struct sockaddr *)&sa, sizeof sa) || getsockname(ts, (struct sockaddr *)&got, &len)) {
            perror("vobsvr_peer: bind");
            return 2;
        }
        us = socket(AF_INET, SOCK_DGRAM, 0);
        sa.sin_port = got.sin_port;
        if (bind(us, (struct sockaddr *)&sa, sizeof sa) == 0) break;
        close(us);
        us = -1;
        /* The TCP socket of the last round stays open: the fallback below gives UDP a port of its
           own and still needs this one. */
        if (tries < 19) close(ts);
    }
    if (us < 0) {
        sa.sin_port = 0;
        us = socket(AF_INET, SOCK_DGRAM, 0);
        if (bind(us, (struct sockaddr *)&sa, sizeof sa)) {
            perror("vobsvr_peer: bind");
            return 2;
        }
    }
    if (listen(ts, 16)) {
        perror("vobsvr_peer: listen");
        return 2;
    }
    udp_xprt = svcudp_create(us);
    tcp_xprt = svctcp_create(ts, 0, 0);
    /* With a protocol of 0, svc_register tells the local port mapper nothing; clients learn the
       ports from the "ready" line. */
    if (!udp_xprt || !tcp_xprt || !svc_register(udp_xprt, 390514, 3, dispatch, 0) ||
        !svc_register(tcp_xprt, 390514, 3, dispatch, 0)) {
        fprintf(stderr, "vobsvr_peer: cannot serve\n");
        return 2;
    }
    struct sockaddr_in got;
    socklen_t len = sizeof got;
    getsockname(us, (struct sockaddr *)&got, &len);
    int uport = ntohs(got.sin_port);
    len = sizeof got;
    getsockname(ts, (struct sockaddr *)&got, &len);
    printf("ready udp %d tcp %d\n", uport, ntohs(got.sin_port));
    fflush(stdout);
    char line[4096];
    size_t have = 0;
    /* One thread waits for both requests and script commands, so a command takes effect between
       two requests and the script state needs no locks. */
    for (;;) {
        int n = svc_max_pollfd;
        /* A copy of the library's list with one more slot, at index n, for standard input.
           Handlers change svc_pollfd while they run, so it can't be passed to poll and walked
           directly. */
        struct pollfd *fds = calloc((size_t)n + 1, sizeof *fds);
        memcpy(fds, svc_pollfd, sizeof *fds * (size_t)n);
        fds[n].fd = 0;
        fds[n].events = POLLIN;
        int ready = poll(fds, (nfds_t)n + 1, -1);
        if (ready < 0) {
            free(fds);
            if (errno == EINTR) continue;
            return 1;
        }
        if (fds[n].revents) {
            /* svc_getreq_poll expects the number of ready RPC descriptors, so standard input is
               taken out of the count. */
            ready--;
            ssize_t r = read(0, line + have, sizeof line - 1 - have);
            /* End of input ends the server, so it does not outlive the process that holds the
               other end of the pipe. */
            if (r <= 0) return 0;
            have += (size_t)r;
            char *nl;
            /* One read may bring several commands or a part of one. After "reset\njour" the first
               is run, used is 6, and the 4 bytes "jour" move to the front to wait for their rest. */
            while ((nl = memchr(line, '\n', have))) {
                *nl = 0;
                script(line);
                fflush(stdout);
                size_t used = (size_t)(nl - line) + 1;
                memmove(line, nl + 1, have - used);
                have -= used;
            }
            /* A command of 4095 bytes without a line end is dropped; with the buffer full, the
               next read would have length 0 and look like end of input. */
            if (have == sizeof line - 1) have = 0;
        }
        if (ready > 0) svc_getreq_poll(fds, ready);
        free(fds);
        /* Requests handled just now may have closed the holder's connection. */
        forget_holder();
    }
}

/* A TCP client of the server on the loopback port (null: the error printed). */
static CLIENT *connect_tcp(const char *port) {
    struct sockaddr_in sa = {0};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    /* A port other than 0 makes clnttcp_create connect straight to it instead of asking the port
       mapper, where this server is not registered. */
    sa.sin_port = htons((unsigned short)atoi(port));
    int sock = RPC_ANYSOCK;
    CLIENT *c = clnttcp_create(&sa, 390514, 3, &sock, 0, 0);
    if (!c) clnt_pcreateerror("vobsvr_peer");
    return c;
}

/* The pathname is sent without a check here, so that the server's own check is what answers. The
   exit status is 0 whenever a reply came, whatever status it holds, and 2 when the call failed. */
static int create_raw(const char *port, char **words, const char *pname) {
    CLIENT *c = connect_tcp(port);
    if (!c) return 2;
    create_req a;
    memset(&a, 0, sizeof a);
    if (!parse_words(words, (u_int *)a.hdr.uuid)) return 2;
    a.hdr.sequence = 1;
    a.pname = (char *)pname;
    a.type = 1;
    a.mode = 0644;
    a.result_size = 1024;
    create_reply r;
    memset(&r, 0, sizeof r);
    struct timeval t = {10, 0};
    if (clnt_call(c, 28, (xdrproc_t)xdr_create_req, (caddr_t)&a, (xdrproc_t)xdr_create_reply,
                  (caddr_t)&r, t) != RPC_SUCCESS) {
        clnt_perror(c, "vobsvr_peer");
        return 2;
    }
    printf("status %d\n", r.body.status);
    clnt_destroy(c);
    return 0;
}

/* The benchmark's rpcgen client: n versions of 4 KiB, each a created
 * temporary container, the data written and synced, and the container
 * made permanent, over one TCP connection; prints "rate <n per second>". */
static int bench_client(const char *port, char **words, const char *dir, const char *pool, int n) {
    CLIENT *c = connect_tcp(port);
    if (!c) return 2;
    u_int uuid[4];
    if (!parse_words(words, uuid)) return 2;
    char data[4096];
    memset(data, 'b', sizeof data);
    struct timeval t = {10, 0}, t0, t1;
    gettimeofday(&t0, NULL);
    for (int i = 0; i < n; i++) {
        /* The connection is made before the clock starts, while the local write and fsync are part
           of the measured time. A return of 3, 4 or 5 tells whether the create, the write or the
           last step failed. */
        char tmp[256], perm[256], full[2048];
        snprintf(tmp, sizeof tmp, "%s/bench/tmp_%d", pool, i);
        snprintf(perm, sizeof perm, "%s/bench/p%d", pool, i);
        create_req a;
        memset(&a, 0, sizeof a);
        memcpy(a.hdr.uuid, uuid, sizeof uuid);
        /* Two calls per version, numbered without gaps: 1 and 2 for i = 0, 3 and 4 for i = 1. */
        a.hdr.sequence = (u_int)(2 * i + 1);
        a.pname = tmp;
        a.unique = 1;
        a.type = 1;
        a.mode = 0664;
        a.result_size = 1024;
        create_reply r;
        memset(&r, 0, sizeof r);
        if (clnt_call(c, 28, (xdrproc_t)xdr_create_req, (caddr_t)&a, (xdrproc_t)xdr_create_reply,
                      (caddr_t)&r, t) != RPC_SUCCESS || r.body.status != 0)
            return 3;
        /* The name comes from the reply, because with unique set the server may have added a
           number. The data goes straight to the file system, so dir has to be the server's storage
           directory as seen from this process. */
        snprintf(full, sizeof full, "%s/%s", dir, r.body.create_body_u.ok.pname);
        char made[1024];
        /* Copied because clnt_freeres releases the string in the reply and the next call still
           needs it. */
        snprintf(made, sizeof made, "%s", r.body.create_body_u.ok.pname);
        clnt_freeres(c, (xdrproc_t)xdr_create_reply, (caddr_t)&r);
        int fd = open(full, O_WRONLY | O_TRUNC);
        if (fd < 0 || write(fd, data, sizeof data) != (ssize_t)sizeof data || fsync(fd) != 0) return 4;
        close(fd);
        make_perm_req m;
        /* The mode and the ACL flag stay 0, so the server keeps the protection except for the
           write bits: a file of mode 0664 ends as 0444. */
        memset(&m, 0, sizeof m);
        memcpy(m.hdr.uuid, uuid, sizeof uuid);
        m.hdr.sequence = (u_int)(2 * i + 2);
        m.tmp = made;
        m.perm = perm;
        m.unique = 1;
        m.result_size = 1024;
        make_perm_reply mr;
        memset(&mr, 0, sizeof mr);
        if (clnt_call(c, 37, (xdrproc_t)xdr_make_perm_req, (caddr_t)&m,
                      (xdrproc_t)xdr_make_perm_reply, (caddr_t)&mr, t) != RPC_SUCCESS ||
            mr.body.status != 0)
            return 5;
        clnt_freeres(c, (xdrproc_t)xdr_make_perm_reply, (caddr_t)&mr);
    }
    gettimeofday(&t1, NULL);
    /* The microsecond part may be negative and the sum is still right: from 5.9 s to 7.1 s gives 2
       - 0.8 = 1.2, and 600 versions make a rate of 500.0. */
    double s = (double)(t1.tv_sec - t0.tv_sec) + (double)(t1.tv_usec - t0.tv_usec) / 1e6;
    printf("rate %.1f\n", n / s);
    clnt_destroy(c);
    return 0;
}

/* The argument counts are exact because the modes read argv by position: for serve, 7 is the
   program, the mode, the directory and the four uuid words, which begin at argv + 3 in the create
   and bench modes too. */
int main(int argc, char **argv) {
    if (argc >= 2 && strcmp(argv[1], "codec") == 0) return codec();
    if (argc == 7 && strcmp(argv[1], "serve") == 0) return serve(argv[2], argv + 3);
    if (argc == 8 && strcmp(argv[1], "create") == 0) return create_raw(argv[2], argv + 3, argv[7]);
    if (argc == 10 && strcmp(argv[1], "bench") == 0)
        return bench_client(argv[2], argv + 3, argv[7], argv[8], atoi(argv[9]));
    fprintf(stderr, "usage: vobsvr_peer codec | serve DIR W1 W2 W3 W4 | create PORT W1 W2 W3 W4 PATH\n");
    return 2;
}
