/*
 * Exercises the sysutl helpers one area at a time: account names and identities, host lookup,
 * socket addresses, the private pipe, the umask and the RPC client creators. Most tests call a
 * helper directly and compare its return code and output buffer. Cases that hang on an environment
 * switch or on remembered umask state are child scenarios instead: they print their results, and
 * the test compares the text that child_run hands back. The last test starts its own RPC server
 * and calls it through the client creators. Return codes differ between helpers, so each expected
 * value belongs to the helper beside it.
 */
#include "lib/ks/sysutl.h"

#include "include/ks_errno.h"

#include "lib/ks/clnt.h"
#include "lib/ks/netconfig.h"
#include "lib/ks/tests/support/child_run.h"
#include "lib/ks/tests/support/svc_loop.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Styles 1 to 3 and 5 to 7 are cut from the qualified name, and style 4 gives the full name that
// is passed in. Styles 5 and 6 are 1 and 2 with the blank turned into a plus sign. Style 4 has no
// answer for a group, and 8 is no style.
TEST(SysutlNames, StylesOfAQualifiedAccount) {
    struct row {
        int style;
        int is_group;
        const char *want;  // null: not found
    } rows[] = {
        {1, 0, "John Smith"},     {2, 0, "DOM\\John Smith"}, {3, 0, "DOM\\John Smith"},
        {4, 0, "Johnny Full"},    {4, 1, nullptr},          {5, 0, "John+Smith"},
        {6, 0, "DOM\\John+Smith"}, {7, 1, "DOM\\John+Smith"}, {8, 0, nullptr},
    };
    for (auto &r : rows) {
        // Emptied for each row, so a result can't be left over from the row before.
        char out[256] = "";
        int rc = sysutl_apply_name_style("DOM\\John Smith", "Johnny Full", r.style, r.is_group, out,
                                         sizeof out);
        if (!r.want) {
            EXPECT_EQ(rc, 1) << r.style;
        } else {
            EXPECT_EQ(rc, 0) << r.style;
            EXPECT_STREQ(out, r.want) << r.style;
        }
    }
    char out[256];
    // A name without a domain comes back whole, and style 1 gets by without a full name.
    ASSERT_EQ(sysutl_apply_name_style("plain", nullptr, 1, 0, out, sizeof out), 0);
    EXPECT_STREQ(out, "plain");
}

// Prints style 3 of one fixed name. The environment is given to the run from outside, so each
// setting of the switch has a run of its own and the other tests keep theirs.
CHILD_SCENARIO(style3) {
    char out[256];
    sysutl_apply_name_style("DOM\\John Smith", nullptr, 3, 0, out, sizeof out);
    printf("%s\n", out);
}

TEST(SysutlNames, Style3FollowsTheNameTypeSwitch) {
    EXPECT_EQ(child_run("style3", {"KORVEL_DISABLE_NAME_TYPE_CONTEXT=1"}).out, "John Smith\n");
    // The variable is present but empty here, and that counts as off: the domain stays, as in the
    // table above.
    EXPECT_EQ(child_run("style3", {"KORVEL_DISABLE_NAME_TYPE_CONTEXT="}).out, "DOM\\John Smith\n");
}

// Goes from identity to name, then from name to identity, and last round the current user. found
// tells a real answer from a mere text form: the unknown identities set it to 0, NOBODY sets it to
// 1.
TEST(SysutlNames, IdentitiesAndAccounts) {
    // An identity no account has: its text form, not found.
    credutl_sid_t ghost = credutl_sid_unix(0x7FFFFFF0, CREDUTL_UNIX_USER);
    // Starts at -1, which is neither answer, so the check shows that the call wrote it.
    int found = -1;
    EXPECT_STREQ(sysutl_usid_to_user(&ghost, 1, &found), "UNIX:UID-2147483632");
    EXPECT_EQ(found, 0);
    credutl_sid_t odd{};
    // An identity of a type without a text form of its own is written as type, dot and body in
    // lowercase hex: 9, then the bytes ab and 01.
    odd.length = 4;
    odd.type = 9;
    odd.body[0] = 0xAB;
    odd.body[1] = 0x01;
    EXPECT_STREQ(sysutl_gsid_to_group(&odd, 2, &found), "SID:9.ab01");
    EXPECT_EQ(found, 0);
    credutl_sid_t nobody = credutl_sid_nobody();
    EXPECT_STREQ(sysutl_usid_to_user(&nobody, 2, &found), "NOBODY");
    EXPECT_EQ(found, 1);

    // Identity texts are taken without a lookup: no account is named "NOBODY".
    credutl_sid_t s;
    // Each capture has to be ended by GetCapturedStderr before the next one starts; gtest allows
    // only one stderr capture at a time.
    testing::internal::CaptureStderr();
    EXPECT_EQ(sysutl_user_to_usid("NOBODY", 0, &s), 0);
    EXPECT_EQ(s.type, CREDUTL_SID_NOBODY);
    EXPECT_EQ(sysutl_user_to_usid("UNIX:UID-4242", 0, &s), 0);
    credutl_sid_t want = credutl_sid_unix(4242, CREDUTL_UNIX_USER);
    EXPECT_TRUE(credutl_sid_eq(&s, &want));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    testing::internal::CaptureStderr();
    // With 0 as second argument an unknown name is also reported on stderr; the group call below
    // passes 1 and stays silent. Both return 2.
    EXPECT_EQ(sysutl_user_to_usid("no-such-user-x9", 0, &s), 2);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Unknown user name: \"no-such-user-x9\"."),
              std::string::npos);
    testing::internal::CaptureStderr();
    EXPECT_EQ(sysutl_group_to_gsid("no-such-group-x9", 1, &s), 2);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    // The current user round-trips through its name; the name "nobody" (the
    // Linux account an ordinary test run may use) stands for no account and
    // gives NOBODY instead.
    const char *login = sysutl_myloginname();
    ASSERT_NE(login, nullptr);
    credutl_sid_t me, mine;
    sysutl_myusid(&me);
    // Three kinds of user can run this. One called nobody maps to NOBODY and so not back to its
    // own identity. One without an account has a UNIX: text as its name, and the round trip is
    // skipped. For the rest, name and identity must lead to each other.
    if (strcasecmp(login, "nobody") == 0) {
        ASSERT_EQ(sysutl_user_to_usid(login, 1, &mine), 0);
        EXPECT_TRUE(credutl_sid_eq(&mine, &nobody));
        EXPECT_FALSE(credutl_sid_eq(&me, &mine));
    } else if (strncmp(login, "UNIX:", 5) != 0) {
        ASSERT_EQ(sysutl_user_to_usid(login, 1, &mine), 0);
        EXPECT_TRUE(credutl_sid_eq(&me, &mine));
        char home[1024];
        // Success is 1 here, unlike the name conversions, which return 0.
        EXPECT_EQ(sysutl_get_homedir(login, sizeof home, home), 1);
        EXPECT_NE(sysutl_myfullname(), nullptr);
    }
    // Compares the pointers, not the texts: a second call must give the same storage.
    EXPECT_EQ(sysutl_myloginname(), login);  // cached per thread
}

// Each good text has to survive parsing and printing unchanged, so there is one spelling per
// identity, down to the leading 00 in the last one.
TEST(SysutlNames, SidTextFormsRoundTrip) {
    const char *texts[] = {"NOBODY", "DONTCARE", "UNIX:UID-0", "UNIX:GID-100",
                           "NT:S-1-5-21-1-2-3-1001", "SID:7.00ff"};
    for (const char *t : texts) {
        credutl_sid_t s;
        ASSERT_EQ(credutl_str_to_sid(t, &s), 0) << t;
        char back[CREDUTL_SID_STR_MAX];
        EXPECT_STREQ(credutl_sid_to_str(&s, back), t);
    }
    // One flaw each: lower case, no digits, a letter after the digits, S-2 in place of S-1, an odd
    // count of hex digits, seven numbers after S-1-5 where the good text has five, and a type of
    // 300, more than a byte holds.
    const char *bad[] = {"nobody", "UNIX:UID-", "UNIX:UID-1x", "NT:S-2-5", "SID:1.abc",
                         "NT:S-1-5-1-2-3-4-5-6-7", "SID:300.00"};
    for (const char *t : bad) {
        credutl_sid_t s;
        EXPECT_NE(credutl_str_to_sid(t, &s), 0) << t;
    }
}

TEST(SysutlHosts, LookupFamilyAndNames) {
    EXPECT_NE(sysutl_myhostname(), nullptr);
    // The same pointer twice: the name is kept, not built anew for each call.
    EXPECT_EQ(sysutl_myhostname(), sysutl_myhostname());
    // The variable steers the lookups that follow and belongs to the whole process, so it is
    // removed again further down.
    setenv("ZEPH_IP_VERSION", "4", 1);
    addrinfo *res = nullptr;
    ASSERT_EQ(sysutl_host_addr("localhost", nullptr, SOCK_STREAM, &res), 0);
    // The whole list is checked, as localhost may have an IPv6 address as well and none may slip
    // through.
    for (addrinfo *a = res; a; a = a->ai_next) EXPECT_EQ(a->ai_family, AF_INET);
    freeaddrinfo(res);
    // res was freed above and is not read after this refusal; the next successful call sets it
    // again.
    EXPECT_NE(sysutl_host_addr_numeric("::1", &res), 0);  // IPv6 refused under 4
    setenv("ZEPH_IP_VERSION", "6", 1);
    ASSERT_EQ(sysutl_host_addr_numeric("::1", &res), 0);
    EXPECT_EQ(res->ai_family, AF_INET6);
    freeaddrinfo(res);
    unsetenv("ZEPH_IP_VERSION");
    EXPECT_EQ(sysutl_host_addr_numeric("not-numeric", &res), KS_WSAHOST_NOT_FOUND);

    char canon[256];
    // Names under .invalid are reserved never to resolve. The call returns 1 and still fills the
    // buffer, so a caller has text to show.
    EXPECT_EQ(sysutl_host_canonical("host.invalid", canon), 1);
    EXPECT_STREQ(canon, "<unresolvable canonical name>");
    char plat[128];
    EXPECT_NE(std::string(sysutl_platform_description(plat, sizeof plat)).find(" ("), std::string::npos);
}

// Follows one IPv4 address through comparing, changing the port, mapping to IPv6 and printing.
// Ports go in and come out in network byte order. The steps build on each other: b starts as a
// copy of a and is changed in place.
TEST(SysutlSockaddr, EqualityStringsAndFamilies) {
    sockaddr_storage a, b;
    sysutl_sockaddr_loopback_init(&a, AF_INET);
    sysutl_sockaddr_set_port(reinterpret_cast<sockaddr *>(&a), htons(111));
    char buf[64];
    EXPECT_STREQ(sysutl_sockaddr_to_str(reinterpret_cast<sockaddr *>(&a), sizeof buf, buf),
                 "[127.0.0.1]:111");
    // Copies the whole storage, so the two start out alike in their padding too.
    memcpy(&b, &a, sizeof a);
    auto *sa = reinterpret_cast<sockaddr *>(&a), *sb = reinterpret_cast<sockaddr *>(&b);
    EXPECT_EQ(sysutl_sockaddr_equal(sa, sb), 1);
    reinterpret_cast<sockaddr_in *>(&b)->sin_zero[3] = 1;  // only the zero-filled tail differs
    // Full equality also looks at the padding, so one stray byte makes the addresses differ; host
    // equality looks past it and past the port.
    EXPECT_EQ(sysutl_sockaddr_equal(sa, sb), 0);
    EXPECT_EQ(sysutl_sockaddr_host_equal(sa, sb), 1);
    sysutl_sockaddr_set_port(sb, htons(112));
    EXPECT_EQ(sysutl_sockaddr_host_equal(sa, sb), 1);
    EXPECT_EQ(sysutl_sockaddr_get_port(sb), htons(112));
    EXPECT_EQ(sysutl_sockaddr_size(sa), 16u);

    // Rewrites b in place as an IPv6 address: its size goes from 16 to 28 and port 112 is kept.
    ASSERT_EQ(sysutl_set_ipv4_as_ipv6mapped(&b), 0);
    EXPECT_EQ(sysutl_sockaddr_size(sb), 28u);
    EXPECT_EQ(sysutl_is_addr_v4mapped(sb), 1);
    EXPECT_EQ(sysutl_sockaddr_get_port(sb), htons(112));
    uint32_t v4;
    ASSERT_EQ(sysutl_get_v4mapped_addr(sb, &v4), 0);
    // The address comes back in network byte order, hence the htonl on the expected value.
    EXPECT_EQ(v4, htonl(INADDR_LOOPBACK));
    EXPECT_STREQ(sysutl_sockaddr_to_str(sb, sizeof buf, buf), "[::ffff:127.0.0.1]:112");
    sysutl_sockaddr_loopback_init(&b, AF_INET6);
    EXPECT_EQ(sysutl_is_addr_v4mapped(sb), 0);
    EXPECT_EQ(sysutl_sockaddr_host_equal(sa, sb), 0);  // families differ

    // A family other than IPv4 and IPv6: its size is 0, copying it fails with 1, and printing
    // gives the fallback text.
    sockaddr bad{};
    bad.sa_family = AF_UNIX;
    EXPECT_EQ(sysutl_sockaddr_size(&bad), 0u);
    EXPECT_EQ(sysutl_copy_sockaddr(sa, &bad), 1);
    EXPECT_STREQ(sysutl_sockaddr_to_str(&bad, sizeof buf, buf), "<unresolvable address>");
    // The library's own family numbers are 1 for IPv4 and 2 for IPv6, and they also index the
    // table of names.
    EXPECT_EQ(sysutl_sa_family_to_ks_addrfamily(AF_INET6), 2);
    EXPECT_EQ(sysutl_ks_addrfamily_to_sa_family(1), AF_INET);
    EXPECT_STREQ(ks_addrfamily_names[2], "IPv6");
}

// The value is seconds times 1000000 plus microseconds, cut to a signed 32-bit number. 1 s and 5
// us give 1000005; 5000 s give 5000000000 - 4294967296 = 705032704; 2147 s and 483648 us give
// 2147483648, one past the largest value, which wraps to INT32_MIN.
TEST(SysutlMisc, PortUniquifierWrapsIn32Bits) {
    struct row {
        long sec, usec;
        int64_t want;
    } rows[] = {
        {1, 5, 1000005},
        {5000, 0, static_cast<int32_t>(5000u * 1000000u)},  // 5e9 does not fit
        {2147, 483648, INT32_MIN},
    };
    for (auto &r : rows) {
        timeval tv{r.sec, r.usec};
        EXPECT_EQ(sysutl_sock_port_uniquifier_at(&tv), r.want) << r.sec;
    }
    // A double can't hold this integer exactly; both sides round to 2 to the power 64. Going
    // through a signed type would give -1.
    EXPECT_EQ(uint64_to_double(UINT64_MAX), 18446744073709551615.0);
    EXPECT_EQ(sysutl_get_max_fds(), -1);
}

// Data runs both ways, unlike in a plain pipe. The two ends differ in their flags, and the reads
// of index 0 come after a write so that they can't block.
TEST(SysutlMisc, PipeIsAPrivateConnectedPair) {
    int fds[2];
    ASSERT_EQ(sysutl_pipe(0, fds), 0);
    EXPECT_EQ(write(fds[0], "ab", 2), 2);
    char buf[4];
    EXPECT_EQ(read(fds[1], buf, 2), 2);
    EXPECT_EQ(write(fds[1], "c", 1), 1);
    EXPECT_EQ(read(fds[0], buf, 1), 1);
    EXPECT_EQ(fcntl(fds[0], F_GETFD) & FD_CLOEXEC, 0);   // index 0 stays inheritable
    EXPECT_NE(fcntl(fds[1], F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_NE(fcntl(fds[1], F_GETFL) & O_NONBLOCK, 0);
    EXPECT_EQ(read(fds[1], buf, 1), -1);                 // nothing there, no wait
    // No listening socket exists that another process could connect to.
    sockaddr_storage local;
    socklen_t len = sizeof local;
    ASSERT_EQ(getsockname(fds[0], reinterpret_cast<sockaddr *>(&local), &len), 0);
    EXPECT_EQ(local.ss_family, AF_UNIX);
    EXPECT_EQ(sysutl_pipe_close(fds[0]), 0);
    EXPECT_EQ(sysutl_pipe_close(fds[1]), 0);
    // Nothing opens a descriptor in between, so the number is still unused and the second close
    // reports 1.
    EXPECT_EQ(sysutl_pipe_close(fds[1]), 1);
}

// Prints the two set results, the mask in force, the restore result and the mask afterwards. The
// second set must fail and leave 077 in place, and restore brings back the mask remembered at the
// start.
CHILD_SCENARIO(umask_twice) {
    sysutl_remember_umask();
    int a = sysutl_set_umask(077);
    int b = sysutl_set_umask(007);
    // umask can only be read by setting it, so the old value is put straight back.
    mode_t now = umask(0);
    umask(now);
    int c = sysutl_restore_umask();
    mode_t after = umask(0);
    printf("%d %d %03o %d %03o\n", a, b, static_cast<unsigned>(now), c,
           static_cast<unsigned>(after));
}

// Nothing was remembered first, so both calls fail with 1. The order in which the arguments are
// evaluated is not fixed, but the output is the same either way. m is not read.
CHILD_SCENARIO(umask_unknown) {
    mode_t m;
    printf("%d %d\n", sysutl_get_umask(&m), sysutl_set_umask(0));
}

TEST(SysutlUmask, SecondSetFailsWithMessage39) {
    child_result r = child_run("umask_twice", {});
    // The child inherits this process's mask, so the value read here is the one it must end with.
    mode_t cur = umask(0);
    umask(cur);
    char want[64];
    snprintf(want, sizeof want, "0 1 077 0 %03o\n", static_cast<unsigned>(cur));
    EXPECT_EQ(r.out, want);
    EXPECT_NE(r.err.find("Internal error: improper use of sysutl_set_umask()"), std::string::npos);
    r = child_run("umask_unknown", {});
    EXPECT_EQ(r.out, "1 1\n");
    EXPECT_NE(r.err.find("Internal error: improper use of sysutl_get_umask()"), std::string::npos);
}

// The length in the netbuf decides, not the memory behind it. An IPv4 address needs 16 bytes, so
// 15 fails; an IPv6 one needs 28, so 16 fails; 1 byte doesn't even cover the family field.
TEST(SysutlNetbuf, AddressTextsAndShortBuffers) {
    sockaddr_in6 a6{};
    a6.sin6_family = AF_INET6;
    a6.sin6_addr = in6addr_loopback;
    a6.sin6_port = htons(2049);
    sockaddr_in a4 = svc_test::loopback(111);
    struct row {
        const void *addr;
        uint32_t len;
        const char *want;
    } rows[] = {
        {&a4, sizeof a4, "[127.0.0.1]:111"},
        {&a6, sizeof a6, "[::1]:2049"},
        {&a4, sizeof a4 - 1, "<unresolvable address>"},  // shorter than its family's address
        {&a6, sizeof(sockaddr_in), "<unresolvable address>"},
        {&a4, 1, "<unresolvable address>"},
        {nullptr, 0, "<unresolvable address>"},
    };
    for (const row &r : rows) {
        // The capacity, 128, is larger than each address, so only the length differs in meaning
        // between rows.
        ks_netbuf nb = {128, r.len, const_cast<void *>(r.addr)};
        char buf[64];
        EXPECT_STREQ(r.want, sysutl_netbuf_to_str(&nb, sizeof buf, buf)) << r.len;
    }
    char buf[64];
    EXPECT_STREQ("<unresolvable address>", sysutl_netbuf_to_str(nullptr, sizeof buf, buf));
}

// Registration, clients and unregistering must all use this number, or calls would not reach the
// dispatcher.
constexpr uint32_t kSysutlProg = 0x20001234;

// Answers each call one way or the other, so a client gets a status instead of waiting out its
// timeout.
void sysutl_dispatch(ks_svc_req_t *rq, ks_xprt_t *xprt) {
    if (rq->rq_proc == 0) {
        ks_svc_sendreply(xprt, ks_xdrproc<xdr_void>, nullptr);
    } else {
        ks_svcerr_noproc(xprt);
    }
}

// The three forwarders reach a server of ours over TCP and UDP, on IPv4 and,
// where the host has it, IPv6 loopback.
TEST(SysutlClnt, ForwardersCallOverTcpAndUdp) {
    struct server {
        const char *netid;
        ks_xprt_t *xprt;
    } servers[] = {{"tcp", nullptr}, {"udp", nullptr}, {"tcp6", nullptr}, {"udp6", nullptr}};
    for (server &s : servers) {
        // The IPv6 transports may come back null on a host without IPv6; they are then skipped at
        // each later step. The two IPv4 ones are required below.
        s.xprt = ks_svc_tli_create(-1, ks_getnetconfigent(s.netid), nullptr, 0, 0);
        if (s.xprt) {
            ASSERT_EQ(1, ks_svc_register(s.xprt, kSysutlProg, 1, sysutl_dispatch, 0));
        }
    }
    ASSERT_NE(nullptr, servers[0].xprt);
    ASSERT_NE(nullptr, servers[1].xprt);
    {
        // The serving thread stops at the end of this block, before the
        // transports go: a late datagram must not reach a freed transport.
        svc_test::loop loop;
        for (const server &s : servers) {
            if (!s.xprt) continue;  // no IPv6 here
            sockaddr_storage ss{};
            // Takes the port from the transport's own address and puts loopback in place of the
            // host part, as a bound address may be a wildcard.
            std::memcpy(&ss, s.xprt->xp_ltaddr.buf, s.xprt->xp_ltaddr.len);
            if (ss.ss_family == AF_INET6)
                reinterpret_cast<sockaddr_in6 *>(&ss)->sin6_addr = in6addr_loopback;
            else
                reinterpret_cast<sockaddr_in *>(&ss)->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            auto *sa = reinterpret_cast<sockaddr *>(&ss);
            bool udp = s.netid[0] == 'u';
            // TCP runs twice, through the plain creator and the ext one; UDP has a single creator
            // and runs once.
            for (int form = 0; form < (udp ? 1 : 2); form++) {
                SCOPED_TRACE(std::string(s.netid) + (form ? " ext" : ""));
                // Starts at -1, so the check after creation shows that a descriptor was stored.
                int sock = -1;
                ks_clnt_t *cl = udp ? sysutl_clntudp_create(sa, kSysutlProg, 1, {1, 0}, &sock)
                              : form ? sysutl_clnttcp_create_ext(sa, kSysutlProg, 1, &sock, 0, 0)
                                     : sysutl_clnttcp_create(sa, kSysutlProg, 1, &sock, 0, 0);
                ASSERT_NE(nullptr, cl) << ks_clnt_spcreateerror("create");
                EXPECT_GE(sock, 0);
                EXPECT_EQ(KS_RPC_SUCCESS, ks_clnt_call(cl, 0, ks_xdrproc<xdr_void>, nullptr,
                                                       ks_xdrproc<xdr_void>, nullptr, {5, 0}));
                // Procedure 7 is not served. This status shows that program and version were found
                // and the refusal came from the dispatcher.
                EXPECT_EQ(KS_RPC_PROCUNAVAIL, ks_clnt_call(cl, 7, ks_xdrproc<xdr_void>, nullptr,
                                                           ks_xdrproc<xdr_void>, nullptr, {5, 0}));
                ks_clnt_destroy(cl);
            }
        }
    }
    // The dispatcher is taken off before its transports are destroyed.
    ks_svc_unregister(kSysutlProg, 1);
    for (server &s : servers)
        if (s.xprt) ks_svc_destroy(s.xprt);
}

}  // namespace
