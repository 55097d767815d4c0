// The server's request path: bytes arriving on a connection (record
// marking) or as one datagram go through call decoding, authentication
// (AUTH_NONE, AUTH_UNIX, flavour 127), the dispatch to a registered
// program, the credential cracking a server does, argument decoding and the
// reply.
//
// Input: one byte (bit 0: datagram), then what the client sends.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "fuzz/support/fuzz_support.h"
#include "lib/ks/credutl.h"
#include "lib/ks/rpc_auth.h"
#include "lib/ks/rpc_msg.h"
#include "lib/ks/svc.h"

namespace {

// setup registers this pair and call writes it into the seed headers; the two must agree for a
// seed to reach dispatch.
constexpr uint32_t PROG = 0x2000F00D, VERS = 1;

struct pair_args { char *name; credutl_whole_credentials_t creds; };
// One routine serves encoding, decoding and freeing, as the stream's direction decides; the &&
// stops at the first member that fails.
int xdr_pair_args(ks_xdr_t *x, pair_args *a) {
    return xdr_wrapstring(x, &a->name) && xdr_credutl_whole_credentials_t(x, &a->creds);
}

template <class T, auto Fn> void serve_args(ks_xprt_t *xprt) {
    // Zeroed first because ks_svc_freeargs runs on both paths, and after a failed decode it must
    // find null or decoded pointers, not leftover stack bytes.
    T args{};
    if (!ks_svc_getargs(xprt, ks_xdrproc<Fn>, &args)) ks_svcerr_decode(xprt);
    else ks_svc_sendreply(xprt, ks_xdrproc<xdr_void>, nullptr);
    ks_svc_freeargs(xprt, ks_xdrproc<Fn>, &args);
}

void dispatch(ks_svc_req_t *rq, ks_xprt_t *xprt) {
    credutl_whole_credentials_t who{};
    char domain[64], host[64];
    // Cracking runs before the switch, so unknown procedures exercise it too; its result does not
    // decide whether the call is served.
    if (credutl_crack_whole_rpc_auth(rq, &who, sizeof domain, domain, sizeof host, host) == 0)
        credutl_free_whole_credentials(&who);
    switch (rq->rq_proc) {
    case 0: ks_svc_sendreply(xprt, ks_xdrproc<xdr_void>, nullptr); break;
    case 1: serve_args<char *, xdr_wrapstring>(xprt); break;
    case 2: serve_args<pair_args, xdr_pair_args>(xprt); break;
    case 3: serve_args<credutl_client_t, xdr_credutl_client_t>(xprt); break;
    default: ks_svcerr_noproc(xprt); break;
    }
}

bool setup() {
    return ks_svc_register(nullptr, PROG, VERS, dispatch, 0) != 0;
}

// A call as a client encodes it: header with the handle's credential, then
// the arguments.
fuzz_bytes call(ks_auth_t *auth, uint32_t proc, ks_xdrproc_t args, void *obj) {
    ks_rpc_message_t m{};
    m.rm_xid = 0x1234;
    m.rm_direction = KS_CALL;
    m.ru.RM_cmb.cb_rpcvers = KS_RPC_MSG_VERSION;
    m.ru.RM_cmb.cb_prog = PROG;
    m.ru.RM_cmb.cb_vers = VERS;
    m.ru.RM_cmb.cb_proc = proc;
    m.ru.RM_cmb.cb_cred = auth->ah_cred;
    m.ru.RM_cmb.cb_verf = auth->ah_verf;
    ks_xdr_t x;
    xdrstg_create(&x, 256, XDR_ENCODE);
    fuzz_bytes b;
    // A failed encoding returns empty bytes, which as_record still frames as one empty record.
    if (xdr_ks_callmsg(&x, &m) && args(&x, obj, UINT32_MAX))
        b.assign(reinterpret_cast<uint8_t *>(x.base), reinterpret_cast<uint8_t *>(x.base) + xdr_getpos(&x));
    xdrstg_destroy(&x);
    return b;
}

// One record of the record-marking stream, in fragments of at most frag.
fuzz_bytes as_record(const fuzz_bytes &body, size_t frag) {
    fuzz_bytes out;
    // A 40-byte body with frag 16 gives fragments of 16, 16 and 8 behind the headers 0x00000010,
    // 0x00000010 and 0x80000008. The at == 0 test lets an empty body produce its one final header.
    // frag must be above 0, or a non-empty body would loop forever.
    for (size_t at = 0; at < body.size() || at == 0; at += frag) {
        size_t n = std::min(frag, body.size() - at);
        uint32_t h = uint32_t(n) | (at + n >= body.size() ? 0x80000000u : 0);
        for (int i = 3; i >= 0; --i) out.push_back(uint8_t(h >> (8 * i)));
        out.insert(out.end(), body.begin() + long(at), body.begin() + long(at + n));
        if (body.empty()) break;
    }
    return out;
}

// Throws away replies without blocking, so that they do not pile up in the socket buffer from
// round to round.
void drain(int fd) {
    char buf[4096];
    while (recv(fd, buf, sizeof buf, MSG_DONTWAIT) > 0) {}
}

}  // namespace

std::vector<fuzz_bytes> fuzz_seeds() {
    std::vector<fuzz_bytes> calls;
    uint32_t gids[] = {10, 20};
    const uint32_t subs[] = {21, 1, 2, 3, 1001}, gsubs[] = {21, 1, 2, 3, 513};
    nt_sid_t *user = nt_sid_make(5, 5, subs), *group = nt_sid_make(5, 5, gsubs);
    ks_sid_t *groups[] = {group, user};
    ks_auth_t *auths[] = {ks_authnone_create(), ks_authunix_create("host1", 1000, 100, 2, gids),
                          authnt_create("host1", user, group, 2, groups)};
    char name[] = "an argument";
    credutl_sid_t sids[] = {credutl_sid_unix(100, CREDUTL_UNIX_GROUP)};
    pair_args pa{name, {credutl_sid_unix(1000, CREDUTL_UNIX_USER), sids[0], 1, sids}};
    for (ks_auth_t *a : auths) {
        if (!a) continue;
        calls.push_back(call(a, 0, ks_xdrproc<xdr_void>, nullptr));
        // xdr_wrapstring takes the address of a char pointer, which an array cannot supply.
        char *p = name;
        calls.push_back(call(a, 1, ks_xdrproc<xdr_wrapstring>, &p));
        calls.push_back(call(a, 2, ks_xdrproc<xdr_pair_args>, &pa));
        ks_auth_destroy(a);
    }
    nt_free_sid(user);
    nt_free_sid(group);
    std::vector<fuzz_bytes> seeds;
    for (const fuzz_bytes &c : calls) {
        fuzz_bytes dg{1};
        dg.insert(dg.end(), c.begin(), c.end());
        seeds.push_back(dg);
        // The stream seed carries the call twice on one connection: first in fragments of up to
        // 4096 bytes, then in fragments of up to 16. If all three credentials can be made, their
        // three calls each give 9 calls and so 18 seeds.
        fuzz_bytes st{0};
        fuzz_bytes r = as_record(c, 4096);
        fuzz_bytes r2 = as_record(c, 16);
        st.insert(st.end(), r.begin(), r.end());
        st.insert(st.end(), r2.begin(), r2.end());
        seeds.push_back(st);
    }
    return seeds;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool ready = setup();
    if (!ready || size < 1) return 0;
    bool datagram = data[0] & 1;
    int sv[2];
    if (socketpair(AF_UNIX, datagram ? SOCK_DGRAM : SOCK_STREAM, 0, sv) != 0) return 0;
    ks_xprt_t *x = datagram ? ks_svc_dg_create(sv[0], 0, 0) : ks_svc_fd_create(sv[0], 0, 0);
    // No transport took over sv[0], so both ends are closed here; the paths further down close
    // sv[1] alone.
    if (!x) {
        close(sv[0]);
        close(sv[1]);
        return 0;
    }
    if (size > 1) send(sv[1], data + 1, size - 1, MSG_NOSIGNAL);
    if (datagram) {
        ks_svc_process_request(x);
        drain(sv[1]);
        ks_svc_destroy(x);
    } else {
        // Ends the client's sending side so the server meets end of stream instead of waiting for
        // more; sv[1] can still receive replies.
        shutdown(sv[1], SHUT_WR);
        // Each round serves the records that arrived; the transport goes
        // when the connection ends.
        bool alive = true;
        for (int i = 0; i < 64 && alive; ++i) {
            ks_svc_process_request(x);
            drain(sv[1]);
            // F_GETFD fails once the transport has closed sv[0]; x is then gone and must not be
            // served or destroyed again. The limit of 64 rounds bounds an input with many records.
            alive = fcntl(sv[0], F_GETFD) >= 0;
        }
        if (alive) ks_svc_destroy(x);
    }
    close(sv[1]);
    return 0;
}
