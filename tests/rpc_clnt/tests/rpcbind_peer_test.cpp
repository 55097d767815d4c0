// Our clients against Debian's rpcbind and a libtirpc server on loopback.
#include "lib/ks/clnt.h"
#include "lib/ks/netconfig.h"
#include "lib/ks/rpcb_clnt.h"
#include "lib/ks/xdr_rec.h"
#include "lib/ks/tests/support/rpcbind_probe.h"
#include "tests/common/peer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace {

sockaddr_in loopback() {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

std::string run(const char *cmd) {
    std::string out;
    FILE *p = popen(cmd, "r");
    if (!p) return out;
    char b[512];
    while (fgets(b, sizeof b, p)) out += b;
    pclose(p);
    return out;
}

// "rpcinfo -p" has a line for (prog, vers, proto) with that port.
bool rpcinfo_has(uint32_t prog, uint32_t vers, const char *proto, unsigned port) {
    std::string out = run("rpcinfo -p 127.0.0.1 2>/dev/null");
    char line[128];
    std::snprintf(line, sizeof line, "%u", prog);
    size_t pos = 0;
    while ((pos = out.find('\n', pos)) != std::string::npos) {
        size_t end = out.find('\n', pos + 1);
        std::string l = out.substr(pos + 1, end == std::string::npos ? std::string::npos : end - pos - 1);
        unsigned p = 0, v = 0, port_ = 0;
        char pr[16] = {};
        if (std::sscanf(l.c_str(), "%u %u %15s %u", &p, &v, pr, &port_) == 4 && p == prog && v == vers &&
            std::strcmp(pr, proto) == 0 && (port == 0 || port_ == port))
            return true;
        pos++;
    }
    return false;
}

pid_t spawn(const char *const argv[], int *out_fd) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    int p[2] = {-1, -1};
    if (out_fd) {
        if (pipe(p) != 0) return -1;
        posix_spawn_file_actions_adddup2(&fa, p[1], 1);
        posix_spawn_file_actions_addclose(&fa, p[0]);
    }
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &fa, nullptr, const_cast<char **>(argv), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    if (out_fd) {
        close(p[1]);
        *out_fd = p[0];
    }
    return pid;
}

// Starts the libtirpc peer server for program p; its first line ("ready",
// "taken", or "" when it failed) and, when ready, its process id.
std::string start_server(uint32_t p, pid_t *pid) {
    char progtext[32];
    std::snprintf(progtext, sizeof progtext, "%u", p);
    const char *argv[] = {TIRPC_SERVER, progtext, nullptr};
    int fd = -1;
    *pid = spawn(argv, &fd);
    pollfd pf = {fd, POLLIN, 0};
    char buf[16] = {};
    ssize_t n = *pid > 0 && poll(&pf, 1, 10000) > 0 ? read(fd, buf, sizeof buf - 1) : 0;
    if (fd >= 0) close(fd);
    std::string line(buf, n > 0 ? size_t(n) : 0);
    if (line.rfind("ready", 0) == 0) return "ready";
    if (*pid > 0) {
        kill(*pid, SIGTERM);
        waitpid(*pid, nullptr, 0);
    }
    *pid = -1;
    return line.rfind("taken", 0) == 0 ? "taken" : "";
}

void stop_server(pid_t *pid) {
    if (*pid <= 0) return;
    kill(*pid, SIGTERM);
    waitpid(*pid, nullptr, 0);
    *pid = -1;
}

// The suite shares the loopback rpcbind that answers (the CTest fixture
// makes sure one does) with the machine and with other test processes: it
// takes a program number nobody maps, with the two after it free too, and
// removes only what it registered.
class RpcbindPeer : public ::testing::Test {
protected:
    static inline pid_t server_pid = -1;
    static inline std::string skip_reason;
    static inline uint32_t prog;

    static void SetUpTestSuite() {
        if (!rpcbind_probe::answers()) {
            skip_reason = "no rpcbind answers on loopback";
            return;
        }
        for (uint32_t k = 0; k < 64 && server_pid < 0; k++) {
            // Each process takes p to p + 3: blocks of four never overlap another's.
            uint32_t p = 0x2ABC0000u + (static_cast<uint32_t>(getpid()) * 4 + k * 4) % 0xFFF0u;
            if (rpcbind_probe::maps(p + 1) || rpcbind_probe::maps(p + 2)) continue;
            if (start_server(p, &server_pid) == "ready") prog = p;
        }
        if (server_pid < 0) skip_reason = "the libtirpc peer server could not register";
    }

    static void TearDownTestSuite() { stop_server(&server_pid); }

    void SetUp() override {
        if (!skip_reason.empty()) ORVO_PEER_MISSING(skip_reason);
    }
};

TEST_F(RpcbindPeer, CallsByHostOverTcpAndUdp) {
    for (const char *nettype : {"tcp", "udp", "netpath"}) {
        if (std::strcmp(nettype, "netpath") == 0) setenv("NETPATH", "bogus:udp", 1);
        ks_clnt_t *cl = ks_clnt_create("127.0.0.1", prog, 1, nettype);
        unsetenv("NETPATH");
        ASSERT_NE(cl, nullptr) << nettype << ": " << ks_clnt_spcreateerror("create");
        // The IPv6 entry comes first and fails for an IPv4 host.
        EXPECT_STREQ(cl->cl_netid, std::strcmp(nettype, "tcp") == 0 ? "tcp" : "udp");
        uint32_t arg = 41, res = 0;
        EXPECT_EQ(ks_clnt_call(cl, 1, ks_xdrproc<xdr_u_int32_t>, &arg, ks_xdrproc<xdr_u_int32_t>, &res, {5, 0}),
                  KS_RPC_SUCCESS);
        EXPECT_EQ(res, 42u);
        EXPECT_EQ(ks_clnt_call(cl, 9, nullptr, nullptr, nullptr, nullptr, {5, 0}), KS_RPC_PROCUNAVAIL);
        ks_clnt_destroy(cl);
    }
    uint32_t vers = 0;
    ks_clnt_t *cl = ks_clnt_create_vers("127.0.0.1", prog, &vers, 1, 3, "tcp");
    ASSERT_NE(cl, nullptr) << ks_clnt_spcreateerror("create_vers");
    EXPECT_EQ(vers, 1u);
    ks_clnt_destroy(cl);
    EXPECT_EQ(ks_clnt_create("127.0.0.1", prog + 1, 1, "udp"), nullptr);
    EXPECT_EQ(ks_rpc_get_createerr()->cf_stat, KS_RPC_PROGNOTREGISTERED);
}

TEST_F(RpcbindPeer, PortMapperLookups) {
    sockaddr_in a = loopback();
    uint16_t tport = ks_pmap_getport(&a, prog, 1, IPPROTO_TCP);
    EXPECT_NE(tport, 0);
    EXPECT_EQ(a.sin_port, 0);
    EXPECT_TRUE(rpcinfo_has(prog, 1, "tcp", tport));
    uint16_t uport = ks_pmap_getport(&a, prog, 1, IPPROTO_UDP);
    EXPECT_TRUE(rpcinfo_has(prog, 1, "udp", uport));

    EXPECT_EQ(ks_pmap_getport(&a, prog + 1, 1, IPPROTO_TCP), 0);
    EXPECT_EQ(ks_rpc_get_createerr()->cf_stat, KS_RPC_PROGNOTREGISTERED);
    EXPECT_EQ(a.sin_port, 0);

    // Socket-address creation looks the port up when it is 0.
    int sock = -1;
    ks_clnt_t *cl = ks_clnttcp_create(&a, prog, 1, &sock, 0, 0);
    ASSERT_NE(cl, nullptr) << ks_clnt_spcreateerror("tcp");
    EXPECT_EQ(ntohs(a.sin_port), tport);
    EXPECT_GE(sock, 0);
    uint32_t arg = 1, res = 0;
    EXPECT_EQ(ks_clnt_call(cl, 1, ks_xdrproc<xdr_u_int32_t>, &arg, ks_xdrproc<xdr_u_int32_t>, &res, {5, 0}),
              KS_RPC_SUCCESS);
    EXPECT_EQ(res, 2u);
    ks_clnt_destroy(cl);

    sockaddr_in b = loopback();
    sock = -1;
    EXPECT_EQ(ks_clnttcp_create(&b, prog + 1, 1, &sock, 0, 0), nullptr);
    EXPECT_EQ(ks_rpc_get_createerr()->cf_stat, KS_RPC_PROGNOTREGISTERED);
    EXPECT_EQ(b.sin_port, 0);

    sock = -1;
    cl = ks_clntudp_create(&b, prog, 1, {1, 0}, &sock);
    ASSERT_NE(cl, nullptr);
    EXPECT_EQ(ntohs(b.sin_port), uport);
    ks_clnt_destroy(cl);
}

TEST_F(RpcbindPeer, SetAndUnsetShowInRpcinfo) {
    const ks_netconfig *tcp = ks_getnetconfigent("tcp");
    sockaddr_in a = loopback();
    a.sin_port = htons(4567);
    ks_netbuf nb = {sizeof a, sizeof a, &a};
    uint32_t p = prog + 2;
    int set = ks_rpcb_set(p, 3, tcp, &nb);
    if (!set) ORVO_PEER_MISSING("the running rpcbind refuses registrations from loopback (not -i)");
    ASSERT_EQ(set, 1) << ks_clnt_spcreateerror("set");
    EXPECT_TRUE(rpcinfo_has(p, 3, "tcp", 4567));
    char addr[128];
    ks_netbuf out = {sizeof addr, 0, addr};
    ASSERT_EQ(ks_rpcb_getaddr(p, 3, tcp, &out, "127.0.0.1"), 1);
    EXPECT_EQ(ntohs(reinterpret_cast<sockaddr_in *>(addr)->sin_port), 4567);
    ks_rpcblist *maps = ks_rpcb_getmaps(tcp, "127.0.0.1");
    bool listed = false;
    for (ks_rpcblist *m = maps; m; m = m->rpcb_next)
        listed |= m->rpcb_map.r_prog == p && std::strcmp(m->rpcb_map.r_addr, "127.0.0.1.17.215") == 0;
    EXPECT_TRUE(listed);
    xdr_free(ks_xdrproc<xdr_ks_rpcblist_ptr>, &maps);
    EXPECT_EQ(ks_rpcb_unset(p, 3, tcp), 1);
    EXPECT_FALSE(rpcinfo_has(p, 3, "tcp", 0));
    EXPECT_EQ(ks_rpcb_set(p, 3, nullptr, &nb), 0);
    EXPECT_EQ(ks_rpc_get_createerr()->cf_stat, KS_RPC_UNKNOWNPROTO);
    EXPECT_EQ(ks_rpcb_set(p, 3, tcp, nullptr), 0);
    EXPECT_EQ(ks_rpc_get_createerr()->cf_stat, KS_RPC_UNKNOWNADDR);
    time_t t = 0;
    EXPECT_EQ(ks_rpcb_gettime("", &t), 1);
    EXPECT_GT(t, 0);
}

// A registration someone else made survives the tests: the fixture uses the
// rpcbind that answers and stops nothing it did not start, and the peer
// server refuses a program that is taken.
TEST_F(RpcbindPeer, OthersRegistrationsSurvive) {
    uint32_t other = prog + 3;
    while (rpcbind_probe::maps(other)) other += 0x10000;
    const ks_netconfig *tcp = ks_getnetconfigent("tcp");
    sockaddr_in a = loopback();
    a.sin_port = htons(4569);
    ks_netbuf nb = {sizeof a, sizeof a, &a};
    ASSERT_EQ(ks_rpcb_set(other, 1, tcp, &nb), 1) << ks_clnt_spcreateerror("set");
    sockaddr_in q = loopback();
    EXPECT_EQ(ks_pmap_getport(&q, other, 1, IPPROTO_TCP), 4569);

    char pidfile[] = "/tmp/rpcbind_fixture_XXXXXX";
    int fd = mkstemp(pidfile);
    ASSERT_GE(fd, 0);
    close(fd);
    const std::string fixture = std::string("'") + RPCBIND_FIXTURE + "' ";
    EXPECT_EQ(std::system((fixture + "start " + pidfile).c_str()), 0);
    EXPECT_NE(access(pidfile, F_OK), 0);  // nothing started, nothing to stop
    EXPECT_EQ(std::system((fixture + "stop " + pidfile).c_str()), 0);
    std::remove(pidfile);
    EXPECT_TRUE(rpcbind_probe::answers());

    pid_t pid = -1;
    EXPECT_EQ(start_server(other, &pid), "taken");
    stop_server(&pid);
    // Still the same rpcbind, still the same registration.
    EXPECT_EQ(ks_pmap_getport(&q, other, 1, IPPROTO_TCP), 4569);
    EXPECT_EQ(ks_rpcb_unset(other, 1, tcp), 1);
    EXPECT_FALSE(rpcbind_probe::maps(other));
}

// Where no rpcbind answers (a network namespace with a /run of its own),
// the fixture starts one and stop ends it; the machine's rpcbind outside
// is not touched.
TEST(RpcbindFixture, StartsItsOwnWhereNoneAnswers) {
    if (std::system("unshare -n -m true 2>/dev/null") != 0)
        GTEST_SKIP() << "this machine gives no network namespaces";
    char script[] = "/tmp/rpcbind_fixture_ns_XXXXXX";
    int fd = mkstemp(script);
    ASSERT_GE(fd, 0);
    const std::string text = std::string("f='") + RPCBIND_FIXTURE + "'\n" +
                             "ip link set lo up && mount -t tmpfs tmpfs /run || exit 9\n"
                             // The runs of this namespace register apart from the machine's.
                             "export ORVO_RPCBIND_SHARED=/run/orvo_rpcbind_runs\n"
                             "p=/run/fixture.pid\n"
                             "rpcinfo -p 127.0.0.1 >/dev/null 2>&1 && echo 'answered before'\n"
                             "\"$f\" start $p; echo \"start $?\"\n"
                             "[ -s $p ] && echo recorded\n"
                             "rpcinfo -p 127.0.0.1 | grep -q portmapper && echo answers\n"
                             "\"$f\" stop $p; echo \"stop $?\"\n"
                             "rpcinfo -p 127.0.0.1 >/dev/null 2>&1 || echo gone\n";
    ASSERT_EQ(write(fd, text.data(), text.size()), ssize_t(text.size()));
    close(fd);
    std::string out = run(("unshare -n -m sh " + std::string(script) + " 2>&1").c_str());
    std::remove(script);
    EXPECT_EQ(out, "start 0\nrecorded\nanswers\nstop 0\ngone\n");
    EXPECT_TRUE(rpcbind_probe::answers());
}

TEST_F(RpcbindPeer, OneShotCalls) {
    uint32_t arg = 10, res = 0;
    for (int i = 0; i < 2; i++) {
        EXPECT_EQ(ks_callrpc("127.0.0.1", prog, 1, 1, ks_xdrproc<xdr_u_int32_t>, &arg,
                             ks_xdrproc<xdr_u_int32_t>, &res),
                  KS_RPC_SUCCESS);
        EXPECT_EQ(res, 11u);
    }
    EXPECT_EQ(ks_rpc_call("127.0.0.1", prog, 1, 1, ks_xdrproc<xdr_u_int32_t>, &arg,
                          ks_xdrproc<xdr_u_int32_t>, &res, "tcp"),
              KS_RPC_SUCCESS);
}

// The caller's port as the peer server sees it, through a one-shot call;
// 0 when the call fails.
unsigned caller_port(const std::string &host, uint32_t prog, uint32_t vers, const char *nettype) {
    uint32_t port = 0;
    int st = ks_rpc_call(host.c_str(), prog, vers, 2, nullptr, nullptr, ks_xdrproc<xdr_u_int32_t>, &port,
                         nettype);
    return st == KS_RPC_SUCCESS ? port : 0;
}

// One cached client per thread: the same host, program, version and type
// reuse it (the server sees one source port); anything else replaces it.
TEST_F(RpcbindPeer, OneShotCacheReusesAndReplaces) {
    const std::string lo = "127.0.0.1";
    unsigned udp1 = caller_port(lo, prog, 1, "udp");
    ASSERT_NE(udp1, 0u) << ks_clnt_spcreateerror("udp");
    EXPECT_EQ(caller_port(lo, prog, 1, "udp"), udp1);

    unsigned tcp1 = caller_port(lo, prog, 1, "tcp");
    ASSERT_NE(tcp1, 0u);
    EXPECT_NE(tcp1, udp1);
    EXPECT_EQ(caller_port(lo, prog, 1, "tcp"), tcp1);
    // Back to udp: the udp client went when tcp replaced it.
    unsigned udp2 = caller_port(lo, prog, 1, "udp");
    ASSERT_NE(udp2, 0u);
    EXPECT_NE(udp2, udp1);
    EXPECT_EQ(caller_port(lo, prog, 1, "udp"), udp2);

    // Another host text for the same address is another key.
    unsigned lh = caller_port("localhost", prog, 1, "udp");
    ASSERT_NE(lh, 0u);
    EXPECT_NE(lh, udp2);

    // Another version drops the cached client; the server has no version 2
    // (rpcbind may still give the program's port, and the call then fails).
    uint32_t arg = 0, res = 0;
    EXPECT_NE(ks_rpc_call(lo.c_str(), prog, 2, 1, ks_xdrproc<xdr_u_int32_t>, &arg, ks_xdrproc<xdr_u_int32_t>,
                          &res, "udp"),
              KS_RPC_SUCCESS);
    unsigned udp3 = caller_port(lo, prog, 1, "udp");
    ASSERT_NE(udp3, 0u);
    EXPECT_NE(udp3, udp2);
    // A failed call leaves the cache invalid: the next call makes a new client.
    EXPECT_EQ(ks_rpc_call(lo.c_str(), prog, 1, 9, nullptr, nullptr, nullptr, nullptr, "udp"), KS_RPC_PROCUNAVAIL);
    unsigned udp4 = caller_port(lo, prog, 1, "udp");
    ASSERT_NE(udp4, 0u);
    EXPECT_NE(udp4, udp3);
}

// Host names are kept up to 63 characters; a longer one is never cached,
// so every call makes a client of its own.  The names are 127.0.0.1 with
// its first part written in octal with leading zeros.
TEST_F(RpcbindPeer, OneShotCacheHostNameLength) {
    struct {
        size_t len;
        bool reused;
    } cases[] = {{63, true}, {64, false}, {200, false}};
    for (const auto &c : cases) {
        std::string host = std::string(c.len - 9, '0') + "177.0.0.1";
        ASSERT_EQ(host.size(), c.len);
        unsigned first = caller_port(host, prog, 1, "udp");
        ASSERT_NE(first, 0u) << c.len << ": " << ks_clnt_spcreateerror("call");
        unsigned second = caller_port(host, prog, 1, "udp");
        ASSERT_NE(second, 0u) << c.len;
        EXPECT_EQ(first == second, c.reused) << c.len;
    }
}

// An IPv6 link-local address of this host with its interface, or "".
std::string link_local_host() {
    ifaddrs *ifs = nullptr;
    if (getifaddrs(&ifs) != 0) return "";
    std::string out;
    for (ifaddrs *i = ifs; i && out.empty(); i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET6 || !(i->ifa_flags & IFF_UP)) continue;
        auto *s6 = reinterpret_cast<const sockaddr_in6 *>(i->ifa_addr);
        if (!IN6_IS_ADDR_LINKLOCAL(&s6->sin6_addr)) continue;
        char text[INET6_ADDRSTRLEN];
        if (inet_ntop(AF_INET6, &s6->sin6_addr, text, sizeof text))
            out = std::string(text) + "%" + i->ifa_name;
    }
    freeifaddrs(ifs);
    return out;
}

bool has_ipv6_loopback() {
    int fd = socket(AF_INET6, SOCK_DGRAM, 0);
    if (fd < 0) return false;
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    bool ok = bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

// By host over IPv6: rpcbind answers with a universal address that has no
// scope; for a link-local server the client's address takes the scope of
// the address rpcbind was reached on, or the connect could not go out.
TEST_F(RpcbindPeer, CallsOverIpv6KeepTheScope) {
    if (!has_ipv6_loopback()) GTEST_SKIP() << "no IPv6 loopback";
    std::vector<std::string> hosts = {"::1"};
    std::string ll = link_local_host();
    if (!ll.empty()) hosts.push_back(ll);
    for (const std::string &host : hosts) {
        unsigned want_scope = 0;
        size_t pct = host.find('%');
        if (pct != std::string::npos) want_scope = if_nametoindex(host.c_str() + pct + 1);
        for (const char *nettype : {"tcp", "udp"}) {
            ks_clnt_t *cl = ks_clnt_create(host.c_str(), prog, 1, nettype);
            ASSERT_NE(cl, nullptr) << host << " " << nettype << ": " << ks_clnt_spcreateerror("create");
            EXPECT_STREQ(cl->cl_netid, std::strcmp(nettype, "tcp") == 0 ? "tcp6" : "udp6");
            ks_netbuf svc{};
            ASSERT_TRUE(ks_clnt_control(cl, KS_CLGET_SVC_ADDR, &svc));
            ASSERT_EQ(svc.len, sizeof(sockaddr_in6));
            auto *s6 = static_cast<const sockaddr_in6 *>(svc.buf);
            EXPECT_EQ(s6->sin6_scope_id, want_scope) << host;
            EXPECT_NE(s6->sin6_port, 0);
            uint32_t arg = 7, res = 0;
            EXPECT_EQ(ks_clnt_call(cl, 1, ks_xdrproc<xdr_u_int32_t>, &arg, ks_xdrproc<xdr_u_int32_t>, &res,
                                   {5, 0}),
                      KS_RPC_SUCCESS)
                << host << " " << nettype;
            EXPECT_EQ(res, 8u);
            ks_clnt_destroy(cl);
        }
    }
    if (ll.empty()) std::printf("no IPv6 link-local address: only ::1 was tried\n");
}

// Indirect calls: rpcbind either forwards them (the result and the server's
// address come back) or, built without remote calls, refuses them; either
// way the call ends within its time-out.
TEST_F(RpcbindPeer, IndirectCallIsForwardedOrRefused) {
    const ks_netconfig *udp = ks_getnetconfigent("udp");
    uint32_t arg = 41, res = 0;
    sockaddr_storage ss{};
    ks_netbuf addr = {sizeof ss, 0, &ss};
    int st = ks_rpcb_rmtcall(udp, "127.0.0.1", prog, 1, 1, ks_xdrproc<xdr_u_int32_t>, &arg,
                             ks_xdrproc<xdr_u_int32_t>, &res, {2, 0}, &addr);
    if (st == KS_RPC_SUCCESS) {
        EXPECT_EQ(res, 42u);
        EXPECT_EQ(addr.len, sizeof(sockaddr_in));
        EXPECT_EQ(ss.ss_family, AF_INET);
    } else {
        EXPECT_TRUE(st == KS_RPC_TIMEDOUT || st == KS_RPC_PROCUNAVAIL || st == KS_RPC_PROGUNAVAIL ||
                    st == KS_RPC_SYSTEMERROR)
            << ks_clnt_sperrno(st);
        EXPECT_EQ(addr.len, 0u);
    }
}

// The indirect-call arguments: program, version, procedure, then the
// encoded arguments as counted opaque bytes.
TEST(RpcbEncoding, IndirectCallArguments) {
    uint32_t arg = 0x01020304;
    ks_rpcb_rmtcallargs a = {0x20000001, 3, 7, ks_xdrproc<xdr_u_int32_t>, &arg};
    char buf[64];
    ks_xdr_t x;
    xdrmem_create(&x, buf, sizeof buf, XDR_ENCODE);
    ASSERT_EQ(1, xdr_ks_rpcb_rmtcallargs(&x, &a));
    const uint8_t want[] = {0x20, 0, 0, 1, 0, 0, 0, 3, 0, 0, 0, 7, 0, 0, 0, 4, 1, 2, 3, 4};
    ASSERT_EQ(sizeof want, xdr_getpos(&x));
    EXPECT_EQ(0, std::memcmp(want, buf, sizeof want));

    // The same bytes in one record over a stream, which cannot seek back.
    static std::string sent;
    sent.clear();
    auto writer = [](void *, const char *b, int n) {
        sent.append(b, static_cast<size_t>(n));
        return n;
    };
    ks_xdr_t rec;
    ASSERT_EQ(1, ks_xdrrec_create(&rec, 4000, 4000, nullptr, nullptr, writer));
    rec.op = XDR_ENCODE;
    ASSERT_EQ(1, xdr_ks_rpcb_rmtcallargs(&rec, &a));
    ASSERT_EQ(1, ks_xdrrec_endofrecord(&rec, 1));
    xdr_destroy(&rec);
    ASSERT_EQ(sent.size(), 4 + sizeof want);
    EXPECT_EQ(0, std::memcmp(want, sent.data() + 4, sizeof want));
}

// Wire text built from big-endian words and raw bytes.
struct wire {
    std::string b;
    wire &w(uint32_t v) {
        v = htonl(v);
        b.append(reinterpret_cast<char *>(&v), 4);
        return *this;
    }
    wire &s(const std::string &t) {
        w(static_cast<uint32_t>(t.size()));
        b += t;
        b.append((4 - t.size() % 4) % 4, '\0');
        return *this;
    }
    wire &raw(const std::string &t) {
        b += t;
        return *this;
    }
};

int decode_res(const std::string &bytes, uint32_t *res, char **addr, uint32_t *len = nullptr) {
    ks_rpcb_rmtcallres r = {nullptr, 0, ks_xdrproc<xdr_u_int32_t>, res};
    ks_xdr_t x;
    std::string copy = bytes;
    xdrmem_create(&x, copy.data(), static_cast<uint32_t>(copy.size()), XDR_DECODE);
    int ok = xdr_ks_rpcb_rmtcallres(&x, &r);
    *addr = r.addr;
    if (len) *len = r.results_len;
    return ok;
}

// The indirect-call result: the server's universal address, then the
// results as counted bytes; the length is the wire's and the results
// routine sees only those bytes.
TEST(RpcbEncoding, IndirectCallResult) {
    uint32_t v = 42;
    char addr[] = "127.0.0.1.4.1";
    ks_rpcb_rmtcallres r = {addr, 0, ks_xdrproc<xdr_u_int32_t>, &v};
    char buf[64];
    ks_xdr_t x;
    xdrmem_create(&x, buf, sizeof buf, XDR_ENCODE);
    ASSERT_EQ(1, xdr_ks_rpcb_rmtcallres(&x, &r));
    std::string want = wire().s(addr).w(4).w(42).b;
    ASSERT_EQ(xdr_getpos(&x), want.size());
    EXPECT_EQ(std::string(buf, want.size()), want);

    struct {
        const char *what;
        std::string bytes;
        int ok;
        uint32_t res;
    } cases[] = {
        {"exact", want, 1, 42},
        {"longer than the routine reads", wire().s("a.1.1").w(8).w(7).w(9).b, 1, 7},
        {"shorter than the routine reads", wire().s("a.1.1").w(2).raw("\0\0\0\0").b, 0, 0},
        {"more than the datagram holds", wire().s("a.1.1").w(8).w(7).b, 0, 0},
        {"all ones", wire().s("a.1.1").w(0xFFFFFFFFu).w(7).b, 0, 0},
        {"rounds up past 32 bits", wire().s("a.1.1").w(0xFFFFFFFDu).w(7).b, 0, 0},
        {"above the largest reply", wire().s("a.1.1").w(262148).raw(std::string(262148, '\0')).b, 0, 0},
    };
    for (const auto &c : cases) {
        uint32_t res = 0, len = 0;
        char *a = nullptr;
        EXPECT_EQ(decode_res(c.bytes, &res, &a, &len), c.ok) << c.what;
        if (c.ok) {
            EXPECT_EQ(res, c.res) << c.what;
            EXPECT_NE(a, nullptr) << c.what;
        }
        std::free(a);
    }
}

// Over a record stream the length cannot be checked against the record
// before it ends, so a hostile length must not make the decoder allocate
// or read that much; results that straddle two fragments still decode.
struct feeder {
    std::string data;
    size_t pos = 0;
    size_t zeros_left = 0;  // served after data, then the end
    size_t served = 0;
    static int read(void *h, char *buf, int len) {
        auto *f = static_cast<feeder *>(h);
        size_t n = 0;
        while (n < static_cast<size_t>(len) && f->pos < f->data.size()) buf[n++] = f->data[f->pos++];
        while (n < static_cast<size_t>(len) && f->zeros_left) {
            buf[n++] = 0;
            f->zeros_left--;
        }
        f->served += n;
        return n ? static_cast<int>(n) : -1;
    }
};

TEST(RpcbEncoding, IndirectCallResultOverRecords) {
    std::string body = wire().s("a.1.1").w(4).b;
    struct {
        const char *what;
        std::string stream;
        size_t zeros;
        int ok;
    } cases[] = {
        // addr and length, 2 result bytes | last fragment: 2 result bytes
        {"split", wire().w(static_cast<uint32_t>(body.size() + 2)).raw(body).raw(std::string("\0\0", 2)).w(0x80000002u).raw(std::string("\0\x2a", 2)).b, 0, 1},
        // a fragment that is not the last, announcing 2 GiB of results
        {"hostile", wire().w(0x7FFFFFF0u).s("a.1.1").w(0x7FFFFF00u).b, 1u << 20, 0},
    };
    for (const auto &c : cases) {
        feeder f;
        f.data = c.stream;
        f.zeros_left = c.zeros;
        ks_xdr_t x;
        ASSERT_EQ(1, ks_xdrrec_create(&x, 4000, 4000, &f, feeder::read, nullptr));
        x.op = XDR_DECODE;
        ASSERT_EQ(1, ks_xdrrec_skiprecord(&x));
        uint32_t res = 0;
        ks_rpcb_rmtcallres r = {nullptr, 0, ks_xdrproc<xdr_u_int32_t>, &res};
        EXPECT_EQ(xdr_ks_rpcb_rmtcallres(&x, &r), c.ok) << c.what;
        if (c.ok) {
            EXPECT_EQ(res, 42u) << c.what;
        }
        EXPECT_LT(f.served, 64u * 1024) << c.what;
        std::free(r.addr);
        xdr_destroy(&x);
    }
}

// A transport address: the sender's maximum never sizes our buffer.
TEST(RpcbEncoding, TransportAddressBounds) {
    struct {
        uint32_t wire_max, len;
        uint32_t given;  // size of a caller's buffer, 0 for none
        int ok;
        uint32_t maxlen;  // after the decode
    } cases[] = {
        {16, 16, 0, 1, 16},
        {128, 16, 0, 1, 128},
        {0xFFFFFFFFu, 16, 0, 1, 1024},   // a new buffer holds 1024 at most
        {0xFFFFFFFFu, 2000, 0, 0, 1024},
        {16, 20, 0, 0, 16},              // more than the sender's own maximum
        {128, 28, 16, 0, 16},            // more than the caller's buffer
        {128, 16, 16, 1, 16},
        {0, 0, 0, 1, 0},
    };
    for (const auto &c : cases) {
        wire w;
        w.w(c.wire_max).w(c.len).raw(std::string((c.len + 3) & ~3u, 'x'));
        ks_xdr_t x;
        xdrmem_create(&x, w.b.data(), static_cast<uint32_t>(w.b.size()), XDR_DECODE);
        std::vector<char> mine(c.given + 8, 'm');
        ks_netbuf nb = {c.given, 0, c.given ? mine.data() : nullptr};
        EXPECT_EQ(xdr_ks_netbuf(&x, &nb), c.ok) << c.wire_max << "/" << c.len;
        EXPECT_EQ(nb.maxlen, c.maxlen) << c.wire_max << "/" << c.len;
        if (c.ok) {
            EXPECT_EQ(nb.len, c.len);
        }
        if (c.given) {
            EXPECT_EQ(nb.buf, mine.data());
            EXPECT_EQ(std::string(mine.data() + c.given, 8), std::string(8, 'm'));  // nothing past it
        } else {
            xdr_free(ks_xdrproc<xdr_ks_netbuf>, &nb);
        }
    }
}

// The address cache keeps the six newest (host, network id) pairs.
TEST(RpcbCache, SeventhPairEvictsOldest) {
    ks_rpcb_cache_clear();
    const ks_netconfig *udp = ks_getnetconfigent("udp");
    for (int i = 1; i <= 7; i++) {
        std::string host = "127.0.0." + std::to_string(i);
        ks_clnt_t *cl = ks_rpcb_getclnthandle(host.c_str(), udp, nullptr);
        ASSERT_NE(cl, nullptr);
        ks_clnt_destroy(cl);
        EXPECT_EQ(ks_rpcb_cache_count(), i < 6 ? i : 6);
    }
    EXPECT_FALSE(ks_rpcb_cache_has("127.0.0.1", "udp"));
    EXPECT_TRUE(ks_rpcb_cache_has("127.0.0.2", "udp"));
    EXPECT_TRUE(ks_rpcb_cache_has("127.0.0.7", "udp"));
    ks_rpcb_cache_clear();
}

// A SYN_SENT row of this host's socket table to 127.0.0.1:port.
bool connecting_to(unsigned port) {
    char want[32];
    std::snprintf(want, sizeof want, "0100007F:%04X 02", port);
    FILE *f = std::fopen("/proc/net/tcp", "r");
    if (!f) return false;
    bool found = false;
    char b[512];
    while (!found && std::fgets(b, sizeof b, f)) found = std::strstr(b, want) != nullptr;
    std::fclose(f);
    return found;
}

// A cached address that no longer works is dropped, not the host's first
// entry: one another thread puts in front meanwhile stays.  The dead
// address is a listener whose queue is full, so the lookup's connect
// hangs (under the cache's read lock) until the listener closes and the
// next SYN is refused, about a second later; the other entry arrives
// while it hangs.
TEST(RpcbCache, OnlyTheFailedAddressIsDropped) {
    const ks_netconfig *tcp = ks_getnetconfigent("tcp");
    ASSERT_NE(tcp, nullptr);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ks_rpcb_cache_clear();
        sockaddr_in dead = loopback(), other = loopback();
        other.sin_port = htons(1);
        int lfd = socket(AF_INET, SOCK_STREAM, 0), filler = socket(AF_INET, SOCK_STREAM, 0);
        socklen_t len = sizeof dead;
        ASSERT_EQ(bind(lfd, reinterpret_cast<sockaddr *>(&dead), sizeof dead), 0);
        ASSERT_EQ(listen(lfd, 0), 0);
        ASSERT_EQ(getsockname(lfd, reinterpret_cast<sockaddr *>(&dead), &len), 0);
        ASSERT_EQ(connect(filler, reinterpret_cast<sockaddr *>(&dead), sizeof dead), 0);
        ks_netbuf dead_nb = {sizeof dead, sizeof dead, &dead}, other_nb = {sizeof other, sizeof other, &other};
        ks_rpcb_cache_put("127.0.0.1", "tcp", &dead_nb);
        std::thread lookup([&] {
            if (ks_clnt_t *cl = ks_rpcb_getclnthandle("127.0.0.1", tcp, nullptr)) ks_clnt_destroy(cl);
        });
        bool hanging = false;
        for (int i = 0; i < 500 && !(hanging = connecting_to(ntohs(dead.sin_port))); ++i) usleep(10000);
        std::thread put([&] { ks_rpcb_cache_put("127.0.0.1", "tcp", &other_nb); });
        usleep(100000);  // the put waits for the lookup's read lock
        close(lfd);
        lookup.join();
        put.join();
        close(filler);
        ASSERT_TRUE(hanging) << "the lookup never tried the cached address";
        EXPECT_FALSE(ks_rpcb_cache_has("127.0.0.1", "tcp", &dead_nb));
        EXPECT_TRUE(ks_rpcb_cache_has("127.0.0.1", "tcp", &other_nb));
    }
    ks_rpcb_cache_clear();
}

// Threads that look up and replace entries at once leave a cache of six.
TEST(RpcbCache, SharedByThreads) {
    ks_rpcb_cache_clear();
    const ks_netconfig *udp = ks_getnetconfigent("udp");
    std::vector<std::thread> threads;
    std::atomic<int> failed{0};
    for (int t = 0; t < 8; t++)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 25; i++) {
                std::string host = "127.0.0." + std::to_string(1 + (t + i) % 9);
                ks_clnt_t *cl = ks_rpcb_getclnthandle(host.c_str(), udp, nullptr);
                if (!cl) failed++;
                else ks_clnt_destroy(cl);
                if (ks_rpcb_cache_count() > 6) failed++;
            }
        });
    for (auto &th : threads) th.join();
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(ks_rpcb_cache_count(), 6);
    ks_rpcb_cache_clear();
}

}  // namespace
