// A libtirpc client for the cross-process tests: one call per run, the
// outcome on standard output.
//   tirpc_client tcp|udp PORT PROG VERS null
//   ... set | unset (rpcbind registration of PORT)
//   ... echo TEXT | array BYTES | stream BYTES | creds MACHINE UID GID NGROUPS
//   ... echo-all-ones (the echo call with a string length of 2^32 - 1)
#include <rpc/rpc.h>
#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Turns a failed call into the one line the tests compare literally, such as "progvers 2 3",
// "autherr 1" or "err 8". The detail comes from the handle, so this must run before another call
// or a destroy changes it. The returned 1 becomes the exit status.
int report(CLIENT *c, enum clnt_stat st) {
    rpc_err e;
    clnt_geterr(c, &e);
    switch (st) {
    case RPC_PROGVERSMISMATCH: std::printf("progvers %lu %lu\n", (unsigned long)e.re_vers.low, (unsigned long)e.re_vers.high); break;
    case RPC_AUTHERROR: std::printf("autherr %d\n", static_cast<int>(e.re_why)); break;
    default: std::printf("err %d\n", static_cast<int>(st)); break;
    }
    return 1;
}

// An AUTH_UNIX credential with any number of groups (libtirpc's own
// authunix_create stops at 16).
u_int raw_len;
// Holds the encoded credential body. It has static storage because raw_marshal reads it during the
// call, long after raw_unix_auth has returned. Seventeen groups for "buildhost" take 100 bytes: 20
// for five words, 12 for the padded name and 68 for the groups.
char raw_body[1024];

// Writes the credential as flavour, length and body, then an empty AUTH_NONE verifier. The order
// is the wire order of a call header.
bool_t raw_marshal(AUTH *, XDR *x) {
    int32_t flavour = AUTH_UNIX, none = AUTH_NONE;
    u_int zero = 0;
    return xdr_int32_t(x, &flavour) && xdr_u_int(x, &raw_len) && xdr_opaque(x, raw_body, raw_len) &&
           xdr_int32_t(x, &none) && xdr_u_int(x, &zero);
}
bool_t raw_validate(AUTH *, struct opaque_auth *) { return TRUE; }
// FALSE keeps libtirpc from retrying with a refreshed credential, so a rejection reaches report as
// RPC_AUTHERROR.
bool_t raw_refresh(AUTH *, void *) { return FALSE; }
// The AUTH is a static in raw_unix_auth, so there is nothing to release.
void raw_destroy(AUTH *) {}

// Encodes the body into raw_body, then returns a copy of model whose operations send that body.
// The copies are static and initialised from the first model only, which suits a process that
// makes one call.
AUTH *raw_unix_auth(AUTH *model, const char *machine, u_int uid, u_int gid, int ngroups) {
    XDR x;
    xdrmem_create(&x, raw_body, sizeof raw_body, XDR_ENCODE);
    u_int stamp = 1;
    char *m = const_cast<char *>(machine);
    u_int n = static_cast<u_int>(ngroups);
    bool ok = xdr_u_int(&x, &stamp) && xdr_string(&x, &m, 255) && xdr_u_int(&x, &uid) &&
              xdr_u_int(&x, &gid) && xdr_u_int(&x, &n);
    for (u_int i = 0; ok && i < n; i++) {
        // Same sequence as the group list in main, so the server's answer reads 500,501,502 and so
        // on whichever path built the credential.
        u_int g = 500 + i;
        ok = xdr_u_int(&x, &g);
    }
    // Taken after the last group, since raw_marshal sends this position as the credential's
    // length.
    raw_len = xdr_getpos(&x);
    // A private table: patching the model's own would change libtirpc's shared one. Operations not
    // replaced below stay the model's.
    static AUTH::auth_ops ops = *model->ah_ops;
    ops.ah_marshal = raw_marshal;
    ops.ah_validate = raw_validate;
    ops.ah_refresh = raw_refresh;
    ops.ah_destroy = raw_destroy;
    static AUTH a = *model;
    a.ah_ops = &ops;
    return ok ? &a : nullptr;
}

}  // namespace

int main(int argc, char **argv) {
    // Status 2 means bad usage; a failed call gives 1.
    if (argc < 6) return 2;
    bool tcp = std::strcmp(argv[1], "tcp") == 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(std::atoi(argv[2])));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    u_long prog = std::strtoul(argv[3], nullptr, 0), vers = std::strtoul(argv[4], nullptr, 0);
    std::string cmd = argv[5];
    if (cmd == "set" || cmd == "unset") {
        // Registration with the local rpcbind, for tools that look programs up.
        int proto = tcp ? IPPROTO_TCP : IPPROTO_UDP;
        // pmap_set takes the port in host order. pmap_unset takes no protocol and drops the tcp
        // and udp mappings together.
        bool ok = cmd == "set" ? pmap_set(prog, vers, proto, ntohs(a.sin_port)) : pmap_unset(prog, vers);
        std::printf("%s\n", ok ? "ok" : "failed");
        return ok ? 0 : 1;
    }
    int sock = RPC_ANYSOCK;
    // For udp, wait is the pause before a retransmission; total bounds the whole call.
    timeval wait = {1, 0}, total = {30, 0};
    CLIENT *c = tcp ? clnttcp_create(&a, prog, vers, &sock, 0, 0)
                    : clntudp_create(&a, prog, vers, wait, &sock);
    if (!c) {
        std::printf("create failed\n");
        return 1;
    }
    enum clnt_stat st;
    if (cmd == "null") {
        st = clnt_call(c, 0, (xdrproc_t)xdr_void, nullptr, (xdrproc_t)xdr_void, nullptr, total);
        if (st != RPC_SUCCESS) return report(c, st);
        std::printf("ok\n");
    } else if (cmd == "echo" && argc > 6) {
        // xdr_wrapstring works on a char **, hence the addresses of both pointers. A null out
        // makes the decoder allocate the string.
        char *in = argv[6], *out = nullptr;
        st = clnt_call(c, 1, (xdrproc_t)xdr_wrapstring, (char *)&in, (xdrproc_t)xdr_wrapstring,
                       (char *)&out, total);
        if (st != RPC_SUCCESS) return report(c, st);
        std::printf("echo %s\n", out);
    } else if (cmd == "echo-all-ones") {
        // Encodes a length of 4294967295 and no bytes after it, so the server's decoder has to
        // refuse the argument.
        auto enc = [](XDR *x, void *) -> bool_t {
            u_int n = ~0u;
            return xdr_u_int(x, &n);
        };
        char *out = nullptr;
        st = clnt_call(c, 1, (xdrproc_t) + enc, nullptr, (xdrproc_t)xdr_wrapstring, (char *)&out, total);
        if (st != RPC_SUCCESS) return report(c, st);
        std::printf("echo %s\n", out ? out : "(null)");
    } else if ((cmd == "array" || cmd == "stream") && argc > 6) {
        u_int n = static_cast<u_int>(std::strtoul(argv[6], nullptr, 0));
        std::vector<char> data(n);
        // A period of 251 does not line up with power-of-two blocks: offset 65536 holds 25, not 0,
        // so a lost or repeated block shows up in the comparison.
        for (u_int i = 0; i < n; i++) data[i] = static_cast<char>(i % 251);
        char *in = data.data(), *out = nullptr;
        u_int outlen = 0;
        if (cmd == "array") {
            // Sent as counted bytes; the server answers with them.
            struct arg {
                char *p;
                u_int n;
            } ia = {in, n};
            // One routine serves both directions: it encodes ia and decodes the reply into oa. The
            // ~0u bound adds no size limit on this side.
            auto enc = [](XDR *x, void *v) -> bool_t {
                auto *q = static_cast<arg *>(v);
                return xdr_bytes(x, &q->p, &q->n, ~0u);
            };
            arg oa = {nullptr, 0};
            st = clnt_call(c, 2, (xdrproc_t) + enc, (char *)&ia, (xdrproc_t) + enc, (char *)&oa, total);
            out = oa.p;
            outlen = oa.n;
        } else {
            struct arg {
                char *p;
                u_int n;
            } oa = {nullptr, 0};
            auto dec = [](XDR *x, void *v) -> bool_t {
                auto *q = static_cast<arg *>(v);
                return xdr_bytes(x, &q->p, &q->n, ~0u);
            };
            // Only the count is sent; the server generates the bytes, which must match the pattern
            // built above.
            st = clnt_call(c, 4, (xdrproc_t)xdr_u_int, (char *)&n, (xdrproc_t) + dec, (char *)&oa, total);
            out = oa.p;
            outlen = oa.n;
        }
        if (st != RPC_SUCCESS) return report(c, st);
        // At length zero either pointer may be null, so memcmp is skipped.
        bool same = outlen == n && (n == 0 || std::memcmp(out, data.data(), n) == 0);
        std::printf("%s %u %s\n", cmd.c_str(), outlen, same ? "same" : "differ");
    } else if (cmd == "creds" && argc > 9) {
        int ngroups = std::atoi(argv[9]);
        std::vector<gid_t> g(ngroups > 0 ? ngroups : 1);
        for (int i = 0; i < ngroups; i++) g[i] = 500 + i;
        // Releases the handle's default credential before its pointer is overwritten.
        auth_destroy(c->cl_auth);
        c->cl_auth = authunix_create(argv[6], std::atoi(argv[7]), std::atoi(argv[8]),
                                     ngroups > 16 ? 16 : ngroups, g.data());
        // With 17 groups, the 16-group credential just made serves only as the model, and the body
        // sent carries all 17.
        if (ngroups > 16)
            c->cl_auth = raw_unix_auth(c->cl_auth, argv[6], std::atoi(argv[7]), std::atoi(argv[8]), ngroups);
        char *out = nullptr;
        st = clnt_call(c, 3, (xdrproc_t)xdr_void, nullptr, (xdrproc_t)xdr_wrapstring, (char *)&out, total);
        if (st != RPC_SUCCESS) return report(c, st);
        std::printf("creds %s\n", out);
    } else {
        return 2;
    }
    clnt_destroy(c);
    return 0;
}
