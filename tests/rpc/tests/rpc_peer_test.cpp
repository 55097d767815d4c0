// Our server against independent peers: clients built on the installed
// libtirpc (a separate program) and rpcinfo.
#include "lib/ks/svc.h"
#include "lib/ks/tests/support/rpcbind_probe.h"
#include "lib/ks/tests/support/svc_loop.h"
#include "tests/common/peer.h"
#include "tests/common/run_cmd.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

// The program number: one that rpcbind maps for nobody, since the rpcinfo
// test registers it with the machine's rpcbind (chosen at set-up).
uint32_t PROG = 0x20000300;

int xdr_u32(ks_xdr_t *x, uint32_t *v) { return xdr_u_int32_t(x, v); }

// Starts zeroed, so the decoder allocates p; the same object then goes to ks_svc_freeargs.
struct counted_bytes {
    char *p;
    uint32_t n;
};
// The bound is the largest 32-bit value, so the routine itself refuses no length and the
// 1048576-byte array passes.
int xdr_counted(ks_xdr_t *x, counted_bytes *b) { return xdr_bytes(x, &b->p, &b->n, 0xFFFFFFFFu); }

// Serves both registered versions alike, as it never looks at the version. Each case answers and
// returns; leaving the switch means an unknown procedure. The numbers must match those in the
// client program: 1 echo, 2 array, 3 creds, 4 stream.
void dispatch(ks_svc_req_t *rq, ks_xprt_t *xprt) {
    switch (rq->rq_proc) {
    case 0: ks_svc_sendreply(xprt, ks_xdrproc<xdr_void>, nullptr); return;
    case 1: {
        char *s = nullptr;
        if (ks_svc_getargs(xprt, ks_xdrproc<xdr_wrapstring>, &s)) {
            ks_svc_sendreply(xprt, ks_xdrproc<xdr_wrapstring>, &s);
        } else {
            ks_svcerr_decode(xprt);
        }
        // Freed only after the reply, which is encoded from the decoded string. This also runs
        // after a failed decode, which is why s starts as null.
        ks_svc_freeargs(xprt, ks_xdrproc<xdr_wrapstring>, &s);
        return;
    }
    case 2: {
        counted_bytes b{};
        if (ks_svc_getargs(xprt, ks_xdrproc<xdr_counted>, &b)) {
            ks_svc_sendreply(xprt, ks_xdrproc<xdr_counted>, &b);
        } else {
            ks_svcerr_decode(xprt);
        }
        ks_svc_freeargs(xprt, ks_xdrproc<xdr_counted>, &b);
        return;
    }
    case 3: {
        // The flavour is checked first because the cast of rq_clntcred below holds only for
        // AUTH_UNIX.
        if (rq->rq_cred.oa_flavor != KS_AUTH_UNIX) {
            ks_svcerr_weakauth(xprt);
            return;
        }
        auto *p = static_cast<ks_authunix_parms *>(rq->rq_clntcred);
        std::string s = std::string(p->aup_machname) + " " + std::to_string(p->aup_uid) + " " +
                        std::to_string(p->aup_gid);
        // A space precedes the first group and commas the rest, giving "buildhost 1001 1002
        // 500,501,502". With no groups the text ends at the gid.
        for (uint32_t i = 0; i < p->aup_len; i++) s += (i ? "," : " ") + std::to_string(p->aup_gids[i]);
        // Points into s, which must stay alive and unchanged until the reply is sent.
        char *out = s.data();
        ks_svc_sendreply(xprt, ks_xdrproc<xdr_wrapstring>, &out);
        return;
    }
    case 4: {
        uint32_t n = 0;
        if (!ks_svc_getargs(xprt, ks_xdrproc<xdr_u32>, &n)) {
            ks_svcerr_decode(xprt);
            return;
        }
        // Sends the reply itself, so no ks_svc_sendreply follows.
        svc_test::stream_pattern(xprt, n, 65536);
        return;
    }
    }
    ks_svcerr_noproc(xprt);
}

using orvo_test::run_cmd;

// One server, with a tcp and a udp transport, is shared by the whole suite; each call to client
// starts a separate process against it.
class RpcPeer : public testing::Test {
protected:
    static void SetUpTestSuite() {
        for (uint32_t k = 0; k < 64; k++) {
            // The step of two leaves PROG + 1 for the test that calls an unregistered program. For
            // process id 1000 and k = 0 the offset is 2000, giving 0x20000AD0.
            PROG = 0x20000300u + (static_cast<uint32_t>(getpid()) * 2 + k * 2) % 0xFF00u;
            if (!rpcbind_probe::maps(PROG)) break;
        }
        // Versions 2 and 3 are the range a version 5 call gets back as "progvers 2 3".
        ASSERT_EQ(1, ks_svc_register(nullptr, PROG, 2, dispatch, 0));
        ASSERT_EQ(1, ks_svc_register(nullptr, PROG, 3, dispatch, 0));
        tcp = ks_svctcp_create(-1, 0, 0);
        udp = ks_svcudp_create(-1);
        ASSERT_NE(nullptr, tcp);
        ASSERT_NE(nullptr, udp);
        // Started last, when the dispatcher and both transports are in place.
        lp = new svc_test::loop();
    }
    static void TearDownTestSuite() {
        // The loop ends before the transports it serves are destroyed.
        delete lp;
        ks_svc_destroy(tcp);
        ks_svc_destroy(udp);
    }
    // Returns the client's whole standard output. The default for prog is evaluated at each call,
    // so it picks up the number chosen at set-up.
    static std::string client(const char *proto, uint32_t vers, const std::string &args,
                              uint32_t prog = PROG) {
        uint16_t port = std::string(proto) == "tcp" ? tcp->xp_port : udp->xp_port;
        return run_cmd(std::string(TIRPC_CLIENT) + " " + proto + " " + std::to_string(port) + " " +
                   std::to_string(prog) + " " + std::to_string(vers) + " " + args);
    }
    static ks_xprt_t *tcp, *udp;
    static svc_test::loop *lp;
};
ks_xprt_t *RpcPeer::tcp, *RpcPeer::udp;
svc_test::loop *RpcPeer::lp;

TEST_F(RpcPeer, TirpcClientsCallOverTcpAndUdp) {
    // want is the complete output, newline included. The 17-group row expects AUTH_BADCRED (1),
    // and the null row after it checks that the server still answers.
    struct row {
        const char *proto;
        uint32_t vers;
        std::string args, want;
    } rows[] = {
        {"tcp", 2, "null", "ok\n"},
        {"udp", 3, "null", "ok\n"},
        {"tcp", 2, "echo hello-world", "echo hello-world\n"},
        {"udp", 2, "echo over-udp", "echo over-udp\n"},
        {"tcp", 3, "array 1048576", "array 1048576 same\n"},
        {"udp", 2, "array 4000", "array 4000 same\n"},
        {"tcp", 2, "creds buildhost 1001 1002 3", "creds buildhost 1001 1002 500,501,502\n"},
        {"udp", 2, "creds h 7 8 16",
         "creds h 7 8 500,501,502,503,504,505,506,507,508,509,510,511,512,513,514,515\n"},
        {"tcp", 2, "creds buildhost 1 2 17", "autherr 1\n"},
        {"tcp", 2, "null", "ok\n"},
        {"tcp", 5, "null", "progvers 2 3\n"},
        {"udp", 5, "null", "progvers 2 3\n"},
    };
    for (const row &r : rows) EXPECT_EQ(r.want, client(r.proto, r.vers, r.args)) << r.proto << " " << r.args;
    // PROG_UNAVAIL is libtirpc's status 8.
    EXPECT_EQ("err 8\n", client("tcp", 2, "null", PROG + 1));
    // PROG + 1 goes to the same port but has no dispatcher, so the program is refused, not the
    // version.
    EXPECT_EQ("err 8\n", client("udp", 2, "null", PROG + 1));
}

// A string length of all ones is garbage: both transports answer
// GARBAGE_ARGS (libtirpc's RPC_CANTDECODEARGS, 11), as libtirpc's servers do.
TEST_F(RpcPeer, StringLengthOfAllOnesIsGarbage) {
    for (const char *proto : {"tcp", "udp"}) {
        EXPECT_EQ("err 11\n", client(proto, 2, "echo-all-ones")) << proto;
        // A fresh call on the same transport shows that the failed decode did not stop the server.
        EXPECT_EQ("echo after\n", client(proto, 2, "echo after")) << proto;
    }
}

TEST_F(RpcPeer, TenMegabyteStreamedReplyArrivesWhole) {
    // The client checks the length and each byte, so a missing, repeated or reordered piece gives
    // "differ" or another count.
    EXPECT_EQ("stream 10485760 same\n", client("tcp", 2, "stream 10485760"));
    EXPECT_EQ("ok\n", client("tcp", 2, "null"));
}

// Debian's rpcinfo asks rpcbind for the address even with -n: the program
// is registered for the ping and unregistered after it.
TEST_F(RpcPeer, RpcinfoPingsNullProc) {
    if (!rpcbind_probe::answers()) ORVO_PEER_MISSING("no rpcbind answers on loopback for rpcinfo to ask");
    if (run_cmd("command -v rpcinfo").empty()) ORVO_PEER_MISSING("rpcinfo is not installed");
    for (const char *flag : {"-t", "-u"}) {
        const char *proto = flag[1] == 't' ? "tcp" : "udp";
        uint16_t port = flag[1] == 't' ? tcp->xp_port : udp->xp_port;
        ASSERT_EQ("ok\n", client(proto, 2, "set"));
        // The port passed with -n is the one the suite's server listens on, for the protocol that
        // flag selects.
        std::string out = run_cmd("rpcinfo -n " + std::to_string(port) + " " + flag + " 127.0.0.1 " +
                              std::to_string(PROG) + " 2");
        // EXPECT, not ASSERT: after a failed ping the test must still reach the unset below, or
        // the registration would stay in the machine's rpcbind.
        EXPECT_NE(std::string::npos, out.find("ready and waiting")) << out;
        EXPECT_EQ("ok\n", client(proto, 2, "unset"));
    }
}

}  // namespace
