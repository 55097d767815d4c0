// Call and reply messages, client authentication handles and the server's
// credential checks, byte for byte.
#include "lib/ks/rpc_auth.h"
#include "lib/ks/rpc_msg.h"
#include "lib/ks/svc.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<uint8_t>;

// Appends w with the most significant byte first, the XDR order: the shifts run 24, 16, 8, 0, so
// 0x01020304 becomes the bytes 1, 2, 3, 4.
void put(bytes &b, uint32_t w) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(w >> s));
}
// Appends the length, the characters and zero padding up to a multiple of four. The padding is
// worked out from the size of the whole buffer, so b has to be a multiple of four long on entry.
// "pc7" adds 4 + 3 + 1 = 8 bytes, with a length word of 3 that leaves the padding out.
void put_str(bytes &b, const std::string &s) {
    put(b, static_cast<uint32_t>(s.size()));
    b.insert(b.end(), s.begin(), s.end());
    while (b.size() % 4) b.push_back(0);
}
// Builds the expected wire form of a SID: a count of sub-authorities, eight bytes holding the
// authority in the sixth and zeros elsewhere, then the sub-authorities as words. {32, 544}
// therefore takes 4 + 8 + 8 = 20 bytes.
void put_sid(bytes &b, std::initializer_list<uint32_t> subs, uint8_t auth = 5) {
    put(b, static_cast<uint32_t>(subs.size()));
    bytes a = {0, 0, 0, 0, 0, auth, 0, 0};
    b.insert(b.end(), a.begin(), a.end());
    for (uint32_t s : subs) put(b, s);
}

// Builds a call by hand: xid 7, direction 0, RPC version 2, program 100, version 1, procedure 0,
// then the credential and an empty verifier. The length word holds credlen as given while the
// filler is rounded up, so 401 is followed by 404 bytes. Such a message is complete, which leaves
// the length limit as the reason to refuse it.
bytes call_head(uint32_t credlen, int32_t flavour = 0) {
    bytes b;
    for (uint32_t w : {7u, 0u, 2u, 100u, 1u, 0u}) put(b, w);
    put(b, static_cast<uint32_t>(flavour));
    put(b, credlen);
    b.resize(b.size() + ((credlen + 3) & ~3u), 0xAB);
    put(b, 0);
    put(b, 0);
    return b;
}

// Decodes b as a call, from an aligned or a misaligned buffer.
int decode_call(const bytes &b, bool misaligned, ks_rpc_message_t *m, char *cred, char *verf) {
    // Messages are copied here so that their alignment is known: offset 0 is aligned to eight,
    // offset 1 is not aligned at all. The longest call in use is 32 + 404 + 8 = 444 bytes, well
    // within the buffer.
    alignas(8) static char buf[2048];
    char *at = buf + (misaligned ? 1 : 0);
    std::memcpy(at, b.data(), b.size());
    ks_xdr_t x;
    xdrmem_create(&x, at, static_cast<uint32_t>(b.size()), XDR_DECODE);
    *m = {};
    // These pointers must be set after the message is cleared, or they would be lost. They give
    // the decoder the caller's storage for the two bodies, so cred and verf need room for the 400
    // bytes that a credential may have.
    m->ru.RM_cmb.cb_cred.oa_base = cred;
    m->ru.RM_cmb.cb_verf.oa_base = verf;
    return xdr_ks_callmsg(&x, m);
}

TEST(RpcMsg, CredentialLengthLimitBothPaths) {
    char cred[400], verf[400];
    ks_rpc_message_t m;
    for (bool mis : {false, true}) {
        SCOPED_TRACE(mis ? "misaligned" : "aligned");
        EXPECT_EQ(1, decode_call(call_head(400), mis, &m, cred, verf));
        EXPECT_EQ(400u, m.ru.RM_cmb.cb_cred.oa_length);
        EXPECT_EQ(100u, m.ru.RM_cmb.cb_prog);
        EXPECT_EQ(0, decode_call(call_head(401), mis, &m, cred, verf));
        bytes wrongvers = call_head(0);
        // Byte 11 is the low byte of the third word, the RPC version, so this turns version 2 into
        // 3.
        wrongvers[11] = 3;
        EXPECT_EQ(0, decode_call(wrongvers, mis, &m, cred, verf));
        bytes reply = call_head(0);
        // Byte 7 is the low byte of the direction word; 1 marks a reply, which the call decoder
        // must refuse.
        reply[7] = 1;
        EXPECT_EQ(0, decode_call(reply, mis, &m, cred, verf));
    }
}

TEST(RpcMsg, CallEncodesAsItDecodes) {
    char body[5] = {'a', 'b', 'c', 'd', 'e'};
    ks_rpc_message_t m{};
    m.rm_xid = 0x01020304;
    m.ru.RM_cmb = {2, 300, 4, 5, {1, body, 5}, {0, nullptr, 0}};
    for (bool mis : {false, true}) {
        alignas(8) char buf[128];
        ks_xdr_t x;
        xdrmem_create(&x, buf + (mis ? 1 : 0), 100, XDR_ENCODE);
        ASSERT_EQ(1, xdr_ks_callmsg(&x, &m));
        // Eight words make 32 bytes, the five-byte body is padded to 8, and the empty verifier
        // adds 8, giving 48.
        ASSERT_EQ(48u, xdr_getpos(&x));
        bytes got(buf + (mis ? 1 : 0), buf + (mis ? 1 : 0) + 48);
        bytes want;
        for (uint32_t w : {0x01020304u, 0u, 2u, 300u, 4u, 5u, 1u, 5u}) put(want, w);
        want.insert(want.end(), body, body + 5);
        want.insert(want.end(), 3, 0);
        put(want, 0);
        put(want, 0);
        EXPECT_EQ(want, got);
    }
    // body holds five bytes, so the encoder has to refuse 401 from the length itself, before it
    // copies anything.
    m.ru.RM_cmb.cb_cred.oa_length = 401;
    char buf[1024];
    ks_xdr_t x;
    xdrmem_create(&x, buf, sizeof buf, XDR_ENCODE);
    EXPECT_EQ(0, xdr_ks_callmsg(&x, &m));
}

// Makes a reply with a and b in the version pair of the chosen arm. For a denied reply that pair
// shares storage with RJ_why, so a also serves as the authentication reason: reply_of(1, 1, 3)
// reads back as reason 3. A status that is neither accepted nor denied, such as 4, takes the
// second branch.
ks_rpc_message_t reply_of(int rp, int stat, uint32_t a = 0, uint32_t b = 0) {
    ks_rpc_message_t m{};
    m.rm_direction = KS_REPLY;
    m.ru.RM_rmb.rp_stat = rp;
    if (rp == KS_MSG_ACCEPTED) {
        m.ru.RM_rmb.ru.RP_ar.ar_stat = stat;
        m.ru.RM_rmb.ru.RP_ar.ru.AR_versions = {a, b};
    } else {
        m.ru.RM_rmb.ru.RP_dr.rj_stat = stat;
        m.ru.RM_rmb.ru.RP_dr.ru.RJ_versions = {a, b};
    }
    return m;
}

TEST(RpcMsg, SetErrReply) {
    // rp and stat choose the reply, a and b are its detail words, and w1 and w2 are the details
    // expected in the error. An unknown accept or reject status gives KS_RPC_FAILED with the reply
    // status and that status as details, so {0, 9} yields 0 and 9.
    struct row {
        int rp, stat;
        uint32_t a, b;
        int status;
        int32_t w1, w2;
    } rows[] = {
        {0, 0, 0, 0, KS_RPC_SUCCESS, 0, 0},
        {0, 1, 0, 0, KS_RPC_PROGUNAVAIL, 0, 0},
        {0, 2, 2, 3, KS_RPC_PROGVERSMISMATCH, 2, 3},
        {0, 3, 0, 0, KS_RPC_PROCUNAVAIL, 0, 0},
        {0, 4, 0, 0, KS_RPC_CANTDECODEARGS, 0, 0},
        {0, 5, 0, 0, KS_RPC_SYSTEMERROR, 0, 0},
        {0, 9, 0, 0, KS_RPC_FAILED, 0, 9},
        {1, 0, 2, 2, KS_RPC_VERSMISMATCH, 2, 2},
        {1, 1, 3, 0, KS_RPC_AUTHERROR, 3, 0},
        {1, 5, 0, 0, KS_RPC_FAILED, 1, 5},
        {4, 0, 0, 0, KS_RPC_FAILED, 4, -1},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(testing::Message() << r.rp << "/" << r.stat);
        ks_rpc_message_t m = reply_of(r.rp, r.stat, r.a, r.b);
        ks_rpc_err_t e;
        // The details start at -1 so that a field left unwritten can be told from one set to zero.
        // The last row relies on this: reply status 4 is stored in s1, while s2 keeps its -1.
        e.ru.RE_lb = {-1, -1};
        _ks_seterr_reply(&m, &e);
        EXPECT_EQ(r.status, e.re_status);
        // An authentication error carries one detail, so RE_why alone is compared. The statuses
        // listed in the next condition have no details to compare.
        if (r.status == KS_RPC_AUTHERROR) {
            EXPECT_EQ(r.w1, e.ru.RE_why);
        } else if (r.status != KS_RPC_SUCCESS && r.status != KS_RPC_PROGUNAVAIL &&
                   r.status != KS_RPC_PROCUNAVAIL && r.status != KS_RPC_CANTDECODEARGS &&
                   r.status != KS_RPC_SYSTEMERROR) {
            EXPECT_EQ(r.w1, e.ru.RE_lb.s1);
            EXPECT_EQ(r.w2, e.ru.RE_lb.s2);
        }
    }
}

TEST(RpcMsg, ReplyRoundTripAndBadStatus) {
    ks_rpc_message_t m = reply_of(KS_MSG_DENIED, KS_AUTH_ERROR);
    m.rm_xid = 9;
    m.ru.RM_rmb.ru.RP_dr.ru.RJ_why = KS_AUTH_BADVERF;
    char buf[64];
    ks_xdr_t x;
    xdrmem_create(&x, buf, sizeof buf, XDR_ENCODE);
    ASSERT_EQ(1, xdr_ks_replymsg(&x, &m));
    // A denied reply with an authentication reason is five words: xid, direction, reply status,
    // reject status and reason.
    EXPECT_EQ(20u, xdr_getpos(&x));
    ks_rpc_message_t d{};
    xdrmem_create(&x, buf, 20, XDR_DECODE);
    ASSERT_EQ(1, xdr_ks_replymsg(&x, &d));
    ks_rpc_err_t e;
    _ks_seterr_reply(&d, &e);
    EXPECT_EQ(KS_RPC_AUTHERROR, e.re_status);
    EXPECT_EQ(KS_AUTH_BADVERF, e.ru.RE_why);
    // Byte 11 ends the third word, so the status becomes 2, which is neither accepted nor denied.
    // The rest of the message stays valid, and the decoder has to fail on this word.
    buf[11] = 2;  // reply status 2
    xdrmem_create(&x, buf, 20, XDR_DECODE);
    EXPECT_EQ(0, xdr_ks_replymsg(&x, &d));
}

// Accepted replies go out the same whether their head is written in place
// (a stream with room) or by words (a growing stream that starts with
// none), and read back the same from an aligned buffer (in place) and a
// misaligned one (by words).
TEST(RpcMsg, AcceptedRepliesAlikeInPlaceAndByWords) {
    char verf[400];
    // The counting pattern makes a shifted or shortened verifier visible. The five-byte case is 1,
    // 2, 3, 4, 5, which also stands apart from its three zero bytes of padding.
    for (size_t i = 0; i < sizeof verf; i++) verf[i] = static_cast<char>(i + 1);
    const struct {
        const char *name;
        uint32_t verf_len;
        int32_t stat;
        uint32_t low, high;
    } cases[] = {
        {"success, no verifier", 0, KS_SUCCESS, 0, 0},
        {"success, 5-byte verifier", 5, KS_SUCCESS, 0, 0},
        {"success, 400-byte verifier", 400, KS_SUCCESS, 0, 0},
        {"program mismatch", 8, KS_PROG_MISMATCH, 2, 7},
        {"garbage arguments", 0, KS_GARBAGE_ARGS, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t result = 0xFEEDF00D;
        ks_rpc_message_t m{};
        m.rm_xid = 0x1234;
        m.rm_direction = KS_REPLY;
        m.ru.RM_rmb.rp_stat = KS_MSG_ACCEPTED;
        ks_accepted_reply &ar = m.ru.RM_rmb.ru.RP_ar;
        ar.ar_verf = {KS_AUTH_SHORT, verf, c.verf_len};
        ar.ar_stat = c.stat;
        ar.ru.AR_results = {&result, ks_xdrproc<xdr_u_int32_t>};
        // This has to follow the line that sets AR_results, because the version range takes the
        // place of the result pointer in the reply body. The other statuses keep the pointer, but
        // the result word is expected on the wire for success alone.
        if (c.stat == KS_PROG_MISMATCH) ar.ru.AR_versions = {c.low, c.high};
        bytes want;
        // The expected bytes are built without the encoder, so both ways of writing are held to an
        // independent answer. The five words before the verifier make 20 bytes, a multiple of
        // four, so padding by total size is right. With a 400-byte verifier the reply is 20 + 400
        // + 4 + 4 = 428 bytes.
        for (uint32_t w : {0x1234u, 1u, 0u, static_cast<uint32_t>(KS_AUTH_SHORT), c.verf_len}) put(want, w);
        want.insert(want.end(), verf, verf + c.verf_len);
        while (want.size() % 4) want.push_back(0);
        put(want, static_cast<uint32_t>(c.stat));
        if (c.stat == KS_SUCCESS) put(want, result);
        if (c.stat == KS_PROG_MISMATCH) {
            put(want, c.low);
            put(want, c.high);
        }
        alignas(4) char buf[1024];
        ks_xdr_t x;
        xdrmem_create(&x, buf, sizeof buf, XDR_ENCODE);
        ASSERT_EQ(1, xdr_ks_replymsg(&x, &m));
        EXPECT_EQ(bytes(buf, buf + xdr_getpos(&x)), want);
        ks_xdr_t g;
        ASSERT_EQ(0, xdrstg_create(&g, 4, XDR_ENCODE));
        ASSERT_EQ(1, xdr_ks_replymsg(&g, &m));
        // The comparison copies out of the stream's own buffer, so it must come before
        // xdrstg_destroy.
        EXPECT_EQ(bytes(g.base, g.base + xdr_getpos(&g)), want);
        xdrstg_destroy(&g);
        for (size_t off : {0, 1}) {
            SCOPED_TRACE(off);
            alignas(8) char in[1032];
            std::memcpy(in + off, want.data(), want.size());
            xdrmem_create(&x, in + off, static_cast<uint32_t>(want.size()), XDR_DECODE);
            uint32_t got = 0;
            ks_rpc_message_t d{};
            // The decoder needs to know where the result goes and how to read it before it starts,
            // since the reply itself does not describe its result. For a mismatch the decoded
            // version range replaces this pair.
            d.ru.RM_rmb.ru.RP_ar.ru.AR_results = {&got, ks_xdrproc<xdr_u_int32_t>};
            ASSERT_EQ(1, xdr_ks_replymsg(&x, &d));
            // Nothing may be left over, which shows that the verifier's padding and the
            // status-dependent tail were consumed in full.
            EXPECT_EQ(0u, x.bytes_left);
            const ks_accepted_reply &da = d.ru.RM_rmb.ru.RP_ar;
            EXPECT_EQ(0x1234u, d.rm_xid);
            EXPECT_EQ(c.stat, da.ar_stat);
            ASSERT_EQ(c.verf_len, da.ar_verf.oa_length);
            if (c.verf_len) {
                EXPECT_EQ(0, std::memcmp(da.ar_verf.oa_base, verf, c.verf_len));
            }
            if (c.stat == KS_SUCCESS) {
                EXPECT_EQ(result, got);
            }
            if (c.stat == KS_PROG_MISMATCH) {
                EXPECT_EQ(c.low, da.ru.AR_versions.low);
                EXPECT_EQ(c.high, da.ru.AR_versions.high);
            }
            // The verifier's base was null before decoding, so the decoder allocated the body. It
            // belongs to the caller and is released here on every pass of the loop.
            xdr_free(ks_xdrproc<xdr_ks_opaque_auth>, &d.ru.RM_rmb.ru.RP_ar.ar_verf);
        }
    }
    // A verifier longer than 400 bytes is refused both ways.
    bytes big;
    for (uint32_t w : {1u, 1u, 0u, 0u, 401u}) put(big, w);
    // The length word says 401, so 404 padded bytes and a status word follow. The message is
    // complete, and its refusal cannot be put down to missing data.
    big.resize(big.size() + 404 + 4, 0);
    alignas(8) char in[1032];
    for (size_t off : {0, 1}) {
        std::memcpy(in + off, big.data(), big.size());
        ks_xdr_t x;
        xdrmem_create(&x, in + off, static_cast<uint32_t>(big.size()), XDR_DECODE);
        ks_rpc_message_t d{};
        d.ru.RM_rmb.ru.RP_ar.ru.AR_results = {nullptr, ks_xdrproc<xdr_void>};
        EXPECT_EQ(0, xdr_ks_replymsg(&x, &d)) << off;
        // A refused length must leave no body behind, as the caller would otherwise have to free
        // something after a failure.
        EXPECT_EQ(nullptr, d.ru.RM_rmb.ru.RP_ar.ar_verf.oa_base);
    }
}

// ---- server checks ----

struct server_call {
    ks_xprt_t xprt{};
    char verf_body[400];
    alignas(16) char cooked[KS_SVC_COOKED_AREA];
    char cred[400];
    ks_rpc_message_t msg{};
    ks_svc_req_t req{};
    server_call(int flavour, const bytes &body) {
        if (!body.empty()) std::memcpy(cred, body.data(), body.size());
        msg.ru.RM_cmb.cb_cred = {flavour, cred, static_cast<uint32_t>(body.size())};
        xprt.xp_verf.oa_base = verf_body;
        // A value no check is expected to leave behind: a test that later reads 0 knows that the
        // check really set the verifier length.
        xprt.xp_verf.oa_length = 99;
        req.rq_clntcred = cooked;
        req.rq_xprt = &xprt;
    }
    int check() { return _ks_authenticate(&req, &msg); }
    // The cooked area has no type of its own. This view and the next are meaningful only after
    // check() has returned KS_AUTH_OK for the matching flavour.
    ks_authunix_parms *unix() { return reinterpret_cast<ks_authunix_parms *>(cooked); }
    authnt_parms *nt() { return reinterpret_cast<authnt_parms *>(cooked); }
};

// Copies the body out of the handle, so the bytes stay usable after the handle is destroyed.
bytes cred_body(ks_auth_t *a) {
    return bytes(a->ah_cred.oa_base, a->ah_cred.oa_base + a->ah_cred.oa_length);
}

// Lays out a stamp, the machine name, uid 1000, gid 100, the group count and groups numbered from
// 500. The size is 20 bytes plus the padded name plus 4 for each group, so "host" with 2 groups
// takes 20 + 4 + 8 = 32.
bytes unix_body(const std::string &name, uint32_t ngroups) {
    bytes b;
    put(b, 1234);
    put_str(b, name);
    put(b, 1000);
    put(b, 100);
    put(b, ngroups);
    for (uint32_t i = 0; i < ngroups; i++) put(b, 500 + i);
    return b;
}

TEST(RpcAuth, UnixHandleCooksOnServer) {
    uint32_t gids[3] = {10, 20, 30};
    ks_auth_t *a = ks_authunix_create("buildhost", 1001, 1002, 3, gids);
    ASSERT_NE(nullptr, a);
    server_call c(KS_AUTH_UNIX, cred_body(a));
    EXPECT_EQ(KS_AUTH_OK, c.check());
    EXPECT_STREQ("buildhost", c.unix()->aup_machname);
    EXPECT_EQ(1001u, c.unix()->aup_uid);
    EXPECT_EQ(1002u, c.unix()->aup_gid);
    ASSERT_EQ(3u, c.unix()->aup_len);
    EXPECT_EQ(30u, c.unix()->aup_gids[2]);
    // The constructor put 99 here; an accepted Unix credential must answer with an empty verifier.
    EXPECT_EQ(0u, c.xprt.xp_verf.oa_length);
    // The marshalled form: credential then an empty AUTH_NONE verifier.
    char buf[512];
    ks_xdr_t x;
    xdrmem_create(&x, buf, sizeof buf, XDR_ENCODE);
    ASSERT_EQ(1, a->ah_ops->ah_marshal(a, &x));
    // The flavour and length words take 8 bytes before the body, and the empty verifier takes
    // another 8. The body needs no extra padding, being made of whole XDR words.
    EXPECT_EQ(8 + a->ah_cred.oa_length + 8, xdr_getpos(&x));
    ks_auth_destroy(a);
}

// The default handle carries the real ids and groups, not the effective
// ones.  As root a child process makes them differ; otherwise they are
// compared with the process's own.
TEST(RpcAuth, DefaultUnixHandleCarriesTheRealIdsAndGroups) {
    // Creates the default handle, runs it through the server check and returns uid, gid and groups
    // in that order. It reports false if creation, the check or the host name comparison fails,
    // and is shared by the direct and the child-process branch.
    auto cooked_ids = [](std::vector<uint32_t> *out) {
        ks_auth_t *a = ks_authunix_create_default();
        if (!a) return false;
        server_call c(KS_AUTH_UNIX, cred_body(a));
        bool ok = c.check() == KS_AUTH_OK;
        if (ok) {
            // One byte more than gethostname may fill, and zeroed, so the name stays terminated
            // even if it is cut.
            char host[257] = {};
            gethostname(host, 256);
            ok = std::strcmp(host, c.unix()->aup_machname) == 0;
            out->push_back(c.unix()->aup_uid);
            out->push_back(c.unix()->aup_gid);
            for (uint32_t i = 0; i < c.unix()->aup_len; i++) out->push_back(c.unix()->aup_gids[i]);
        }
        ks_auth_destroy(a);
        return ok;
    };
    if (geteuid() != 0) {
        std::vector<uint32_t> ids;
        ASSERT_TRUE(cooked_ids(&ids));
        std::vector<gid_t> g(64);
        int n = getgroups(64, g.data());
        ASSERT_GE(n, 0);
        std::vector<uint32_t> want = {getuid(), getgid()};
        // The credential carries at most 16 groups, so a process with more is compared on its
        // first 16.
        for (int i = 0; i < n && i < 16; i++) want.push_back(g[i]);
        EXPECT_EQ(want, ids);
        return;
    }
    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    // The change of ids is confined to a child, because it would otherwise affect the tests that
    // follow. The pipe brings the ids back, since the child's memory is separate after the fork.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(fds[0]);
        const gid_t groups[] = {4711, 4712, 4713};
        std::vector<uint32_t> ids;
        // The groups and gids must be changed first: once the effective uid is no longer 0, the
        // process may not set them freely. Real and effective ids differ on purpose, 1234 against
        // 4321 and 2345 against 3456, so a handle built from the effective ids would fail the
        // comparison.
        bool ok = setgroups(3, groups) == 0 && setresgid(2345, 3456, 3456) == 0 &&
                  setresuid(1234, 4321, 0) == 0 && cooked_ids(&ids);
        // A count of 0 reports failure. The parent then keeps an empty list, which differs from
        // the five expected ids.
        uint32_t n = ok ? static_cast<uint32_t>(ids.size()) : 0;
        ssize_t w = write(fds[1], &n, sizeof n);
        if (n) w = write(fds[1], ids.data(), n * sizeof(uint32_t));
        // _exit skips the exit handlers and stdio buffers inherited from the test process, which
        // would otherwise run or be flushed twice.
        _exit(w >= 0 ? 0 : 1);
    }
    // The parent must drop its own write end, or a read would block for ever if the child died
    // before writing.
    close(fds[1]);
    uint32_t n = 0;
    // Room for uid, gid and the 16 groups allowed. The count is checked against this size before
    // it is used as a read length.
    std::vector<uint32_t> ids(16 + 2);
    ASSERT_EQ(static_cast<ssize_t>(sizeof n), read(fds[0], &n, sizeof n));
    ASSERT_LE(n, ids.size());
    ids.resize(n);
    if (n) {
        ASSERT_EQ(static_cast<ssize_t>(n * sizeof(uint32_t)),
                  read(fds[0], ids.data(), n * sizeof(uint32_t)));
    }
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_EQ((std::vector<uint32_t>{1234, 2345, 4711, 4712, 4713}), ids);
}

TEST(RpcAuth, UnixCheckRefusesBadBodies) {
    struct row {
        const char *what;
        bytes body;
        int want;
        // Whether the check prints its diagnostic. Too many groups or too long a name are refused
        // silently, while a body too short for its contents is reported.
        bool line;
    } rows[] = {
        {"16 groups", unix_body("h", 16), KS_AUTH_OK, false},
        {"17 groups", unix_body("h", 17), KS_AUTH_BADCRED, false},
        {"name of 256", unix_body(std::string(256, 'n'), 0), KS_AUTH_BADCRED, false},
        {"4 bytes short", [] { bytes b = unix_body("host", 2); b.resize(b.size() - 4); return b; }(),
         KS_AUTH_BADCRED, true},
        {"cut in the name", [] { bytes b = unix_body("hostname", 0); b.resize(10); return b; }(),
         KS_AUTH_BADCRED, true},
        {"empty", {}, KS_AUTH_BADCRED, true},
    };
    // The rows with 17 groups and with a 256-byte name are whole, 92 and 276 bytes long, so they
    // fail on their own limits and not on the 400-byte one. The name cut at 10 bytes keeps the
    // stamp, the length 8 and two characters.
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        server_call c(KS_AUTH_UNIX, r.body);
        testing::internal::CaptureStdout();
        EXPECT_EQ(r.want, c.check());
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(r.line, out.rfind("bad auth_len gid ", 0) == 0) << out;
    }
    server_call c(KS_AUTH_UNIX, [] { bytes b = unix_body("host", 2); b.resize(b.size() - 4); return b; }());
    testing::internal::CaptureStdout();
    c.check();
    // The figures are the claimed group count, the name length and the body size: the full body is
    // 32 bytes, and cutting 4 leaves 28.
    EXPECT_EQ("bad auth_len gid 2 str 4 auth 28\n", testing::internal::GetCapturedStdout());
}

TEST(RpcAuth, FlavourDispatchAndRegistration) {
    EXPECT_EQ(KS_AUTH_OK, server_call(KS_AUTH_NONE, {}).check());
    EXPECT_EQ(KS_AUTH_REJECTEDCRED, server_call(KS_AUTH_SHORT, {}).check());
    // This has to run before flavour 300 is registered below, since the same call then reaches the
    // registered handler.
    EXPECT_EQ(KS_AUTH_REJECTEDCRED, server_call(300, {}).check());
    // Static, so that the lambdas can count without capturing and still convert to plain function
    // pointers.
    static int called127, called300;
    auto c127 = [](ks_svc_req_t *, ks_rpc_message_t *) { return ++called127, int{KS_AUTH_OK}; };
    auto c300 = [](ks_svc_req_t *, ks_rpc_message_t *) { return ++called300, int{KS_AUTH_TOOWEAK}; };
    EXPECT_EQ(1, ks_svc_auth_reg(KS_AUTH_UNIX, c300));
    EXPECT_EQ(0, ks_svc_auth_reg(AUTH_FLAVOUR_127, c127));
    EXPECT_EQ(0, ks_svc_auth_reg(300, c300));
    // A second registration returns 1 and does not replace the first: the next call still gets
    // KS_AUTH_TOOWEAK from c300.
    EXPECT_EQ(1, ks_svc_auth_reg(300, c127));
    EXPECT_EQ(KS_AUTH_TOOWEAK, server_call(300, {}).check());
    EXPECT_EQ(1, called300);
    // Registering flavour 127 returned 0, yet its built-in check still decides. It refuses the
    // empty body, and the registered handler is not called.
    EXPECT_EQ(KS_AUTH_BADCRED, server_call(AUTH_FLAVOUR_127, {}).check());
    EXPECT_EQ(0, called127);
}

TEST(RpcAuth, NoneHandleIsSharedAndMarshalsSixteenBytes) {
    ks_auth_t *a = ks_authnone_create();
    ASSERT_EQ(a, ks_authnone_create());
    char buf[32];
    ks_xdr_t x;
    xdrmem_create(&x, buf, sizeof buf, XDR_ENCODE);
    ASSERT_EQ(1, a->ah_ops->ah_marshal(a, &x));
    EXPECT_EQ(16u, xdr_getpos(&x));
    // Two empty AUTH_NONE entries, credential and verifier, are each a zero flavour and a zero
    // length, hence 16 zero bytes.
    EXPECT_EQ(bytes(16, 0), bytes(buf, buf + 16));
    EXPECT_EQ(0, a->ah_ops->ah_refresh(a));
}

// ---- flavour 127 ----

struct sid_holder {
    std::vector<ks_sid_t *> sids;
    ks_sid_t *make(uint8_t auth, std::initializer_list<uint32_t> subs) {
        std::vector<uint32_t> v(subs);
        sids.push_back(nt_sid_make(auth, static_cast<unsigned>(v.size()), v.data()));
        return sids.back();
    }
    ~sid_holder() {
        for (ks_sid_t *s : sids) nt_free_sid(s);
    }
};

bool sid_is(const ks_sid_t *s, uint8_t auth, std::initializer_list<uint32_t> subs) {
    // The count is compared before the loop, so nt_sid_sub is asked only for parts that exist. A
    // null SID compares as false.
    if (!s || nt_sid_authority(s) != auth || nt_sid_sub_count(s) != subs.size()) return false;
    unsigned i = 0;
    for (uint32_t v : subs)
        if (nt_sid_sub(s, i++) != v) return false;
    return true;
}

TEST(RpcAuthNt, OneDomainThreeEntries) {
    sid_holder h;
    ks_sid_t *user = h.make(5, {21, 1, 2, 3, 1000});
    ks_sid_t *group = h.make(5, {21, 1, 2, 3, 513});
    // The first group shares the user's domain. {32, 544} and {0} do not travel: the body below
    // has three entries, and one group is cooked.
    ks_sid_t *groups[3] = {h.make(5, {21, 1, 2, 3, 1100}), h.make(5, {32, 544}), h.make(1, {0})};
    ks_auth_t *a = authnt_create("pc7", user, group, 3, groups);
    ASSERT_NE(nullptr, a);
    EXPECT_EQ(AUTH_FLAVOUR_127, a->ah_cred.oa_flavor);
    bytes body = cred_body(a);
    bytes want;
    put(want, 0);  // stamp, compared apart
    put_str(want, "pc7");
    // The first 1 is the index of the primary group's entry, the second the number of domains.
    // Entries are pairs of domain index and final number, so {21, 1, 2, 3, 513} is sent as domain
    // 0 and 513. Entry 0 is the user, and those after the primary group are further groups.
    put(want, 1);
    put(want, 1);
    put_sid(want, {21, 1, 2, 3});
    put(want, 3);
    for (uint32_t w : {0u, 1000u, 0u, 513u, 0u, 1100u}) put(want, w);
    ASSERT_EQ(want.size(), body.size());
    EXPECT_EQ(bytes(want.begin() + 4, want.end()), bytes(body.begin() + 4, body.end()));

    server_call c(AUTH_FLAVOUR_127, body);
    ASSERT_EQ(KS_AUTH_OK, c.check());
    EXPECT_STREQ("pc7", c.nt()->ant_machname);
    EXPECT_TRUE(sid_is(c.nt()->ant_user, 5, {21, 1, 2, 3, 1000}));
    EXPECT_TRUE(sid_is(c.nt()->ant_group, 5, {21, 1, 2, 3, 513}));
    ASSERT_EQ(1u, c.nt()->ant_len);
    EXPECT_TRUE(sid_is(c.nt()->ant_groups[0], 5, {21, 1, 2, 3, 1100}));
    // Everything cooked lies inside the area.
    for (const void *p : {static_cast<const void *>(c.nt()->ant_user),
                          static_cast<const void *>(c.nt()->ant_groups[0])}) {
        EXPECT_GE(static_cast<const char *>(p), c.cooked);
        EXPECT_LT(static_cast<const char *>(p), c.cooked + KS_SVC_COOKED_AREA);
    }
    ks_auth_destroy(a);
}

TEST(RpcAuthNt, FortyGroupsSendThirtyThree) {
    sid_holder h;
    ks_sid_t *user = h.make(5, {21, 7, 8, 9, 1000});
    ks_sid_t *group = h.make(5, {21, 7, 8, 9, 513});
    std::vector<ks_sid_t *> groups;
    for (uint32_t i = 0; i < 40; i++) groups.push_back(h.make(5, {21, 7, 8, 9, 2000 + i}));
    ks_auth_t *a = authnt_create(std::string(63, 'm').c_str(), user, group, 40, groups.data());
    ASSERT_NE(nullptr, a);
    server_call c(AUTH_FLAVOUR_127, cred_body(a));
    ASSERT_EQ(KS_AUTH_OK, c.check());
    ASSERT_EQ(33u, c.nt()->ant_len);
    // Groups are dropped from the end: the last one kept, at index 32, is still number 2000 + 32.
    EXPECT_TRUE(sid_is(c.nt()->ant_groups[32], 5, {21, 7, 8, 9, 2032}));
    ks_auth_destroy(a);
}

// Builds a flavour 127 body with an empty name and one domain, whose parts are 21, 1, 2 and so on.
// The size is 32 + 4 * domain_subs + 8 * entries, so nt_body(1, 4, 3) is 32 + 16 + 24 = 72 bytes.
// Its entries are user 1000, primary group 1001 and one further group, 1002.
bytes nt_body(uint32_t index, uint32_t domain_subs, uint32_t entries) {
    bytes b;
    put(b, 1);
    put_str(b, "");
    put(b, index);
    put(b, 1);
    put(b, domain_subs);
    bytes auth = {0, 0, 0, 0, 0, 5, 0, 0};
    b.insert(b.end(), auth.begin(), auth.end());
    for (uint32_t i = 0; i < domain_subs; i++) put(b, i == 0 ? 21 : i);
    put(b, entries);
    for (uint32_t i = 0; i < entries; i++) {
        put(b, 0);
        put(b, 1000 + i);
    }
    return b;
}

TEST(RpcAuthNt, ServerRefusesMalformedBodies) {
    struct row {
        const char *what;
        bytes body;
        int want;
        uint32_t groups;
    } rows[] = {
        {"good", nt_body(1, 4, 3), KS_AUTH_OK, 1},
        {"index 0", nt_body(0, 4, 3), KS_AUTH_BADCRED, 0},
        {"one entry", nt_body(1, 4, 1), KS_AUTH_BADCRED, 0},
        {"index beyond entries", nt_body(3, 4, 3), KS_AUTH_BADCRED, 0},
        {"domain of 8", nt_body(1, 8, 3), KS_AUTH_BADCRED, 0},
        {"domain of 7", nt_body(1, 7, 3), KS_AUTH_OK, 1},
        {"domain of 9", nt_body(1, 9, 3), KS_AUTH_BADCRED, 0},
        {"entry count beyond body", [] { bytes b = nt_body(1, 4, 3); b[b.size() - 28] = 0x40; return b; }(),
         KS_AUTH_BADCRED, 0},
        {"domain index out of table", [] { bytes b = nt_body(1, 4, 3); b[b.size() - 5] = 1; return b; }(),
         KS_AUTH_BADCRED, 0},
        // A body of 400 bytes: 42 entries of a 7-part domain, all cooked.
        {"full body", nt_body(1, 7, 42), KS_AUTH_OK, 40},
    };
    // The primary group's index must be at least 1 and below the entry count. A domain may have up
    // to 7 parts, which become 8 with the entry's number. In the row with an oversized count, byte
    // size - 28 is the top byte of the count, making it 0x40000003; times 8 that wraps to 24 in 32
    // bits, exactly the bytes present, so a 32-bit product would not reveal it. Byte size - 5 ends
    // the last entry's domain index, and 1 is past a table of one.
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        ASSERT_LE(r.body.size(), 400u);
        server_call c(AUTH_FLAVOUR_127, r.body);
        EXPECT_EQ(r.want, c.check());
        if (r.want == KS_AUTH_OK) {
            EXPECT_EQ(r.groups, c.nt()->ant_len);
        }
    }
}

TEST(RpcAuthNt, SidWireForm) {
    sid_holder h;
    ks_sid_t *s = h.make(5, {32, 544});
    char buf[64];
    ks_xdr_t x;
    xdrmem_create(&x, buf, sizeof buf, XDR_ENCODE);
    ASSERT_EQ(1, xdr_ks_sid(&x, &s));
    bytes want;
    put_sid(want, {32, 544});
    EXPECT_EQ(want, bytes(buf, buf + xdr_getpos(&x)));
    bytes neg;
    // The count is all ones, which is -1 if read as signed. The 12 bytes are exactly a count and
    // an authority with no parts after them, and a failed decode must leave the pointer null.
    put(neg, 0xFFFFFFFFu);
    neg.resize(12, 0);
    std::memcpy(buf, neg.data(), neg.size());
    xdrmem_create(&x, buf, 12, XDR_DECODE);
    ks_sid_t *d = nullptr;
    EXPECT_EQ(0, xdr_ks_sid(&x, &d));
    EXPECT_EQ(nullptr, d);
}

TEST(RpcAuthNt, NonDomainUserFailsAndGroupsShrinkToFit) {
    sid_holder h;
    // A SID without parts has no final number to split from a domain, so it cannot be sent as the
    // user. Creation returns null and prints one line.
    ks_sid_t *none = h.make(5, {});
    ks_sid_t *group = h.make(5, {21, 1, 2, 3, 513});
    testing::internal::CaptureStderr();
    EXPECT_EQ(nullptr, authnt_create("m", none, group, 0, nullptr));
    EXPECT_EQ("authnt_create: xdr_authnt_parms failed\n", testing::internal::GetCapturedStderr());
    // Groups of many domains: each costs a domain SID too, so fewer fit in 400 bytes.
    std::vector<ks_sid_t *> groups;
    // Each group has a domain of its own, costing 12 + 16 = 28 bytes for the SID and 8 for the
    // entry. With 68 bytes taken by the rest, at most nine such groups fit in 400.
    for (uint32_t i = 0; i < 30; i++) groups.push_back(h.make(5, {21, 100 + i, 1, 2, 7}));
    ks_auth_t *a = authnt_create("m", group, group, 30, groups.data());
    ASSERT_NE(nullptr, a);
    EXPECT_LE(a->ah_cred.oa_length, 400u);
    server_call c(AUTH_FLAVOUR_127, cred_body(a));
    ASSERT_EQ(KS_AUTH_OK, c.check());
    EXPECT_GT(c.nt()->ant_len, 0u);
    EXPECT_LT(c.nt()->ant_len, 30u);
    ks_auth_destroy(a);
}

}  // namespace
