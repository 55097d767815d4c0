// Server start-up without a broker: the start argument, the lifeline,
// sockets made by hand and the port lists of a registration.
#include "lib/hubd/client/hubd.h"
#include "lib/hubd/client/hubd_int.h"
#include "lib/hubd/client/tests/support/hubd_env.h"

#include "lib/ks/pfm.h"
#include "lib/ks/rt.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Binding to port 0 on the loopback address lets the kernel pick a free port, so parallel runs do
// not collide. The caller owns the descriptor and closes it.
int bound_socket(int type) {
    int fd = socket(AF_INET, type, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    return fd;
}

// What one parser run left behind: its status, the argument and socket counts as it rewrote them,
// and the stderr text it printed.
struct start_result {
    tbs_status_t st;
    int argc;
    int count;
    std::string err;
};

// Runs the parser on "prog -d ARG" with room for `room` records; the
// lifeline watch it installs is taken away again.
start_result parse(const std::string &arg, int lifeline, std::vector<hubd_server_socket_t> *out,
                   int room = 16) {
    // argv needs writable characters, so the program name and option live in local strings that
    // outlast the call.
    std::string prog = "server", opt = "-d";
    std::vector<char *> argv = {prog.data(), opt.data(), const_cast<char *>(arg.c_str()), nullptr};
    // The closing null is not counted in argc. A result of 2 therefore means ARG was consumed, and
    // 3 means it was left in place.
    int argc = 3, count = room;
    // Descriptor -2 and protocol 9 mark a record as untouched. All 16 records exist even when the
    // parser is told of fewer, so the markers can be checked afterwards.
    out->assign(16, hubd_server_socket_t{-2, {}, 9});
    testing::internal::CaptureStderr();
    tbs_status_t st = hubd_server_get_sockets(&argc, argv.data(), out->data(), &count);
    std::string err = testing::internal::GetCapturedStderr();
    rt_unhandle_fd(0, lifeline);
    return {st, argc, count, err};
}

TEST(HubdServer, StartArgumentTable) {
    int life[2];
    ASSERT_EQ(pipe(life), 0);
    int tcp = bound_socket(SOCK_STREAM), udp = bound_socket(SOCK_DGRAM);
    const std::string L = std::to_string(life[0]), T = std::to_string(tcp), U = std::to_string(udp);
    // A lifeline number that parses uses the argument up even if the rest is malformed: status
    // 1001 comes with argc 2. "-Sx" and "-d" are not taken at all, so 1002 comes with argc 3.
    // Protocol words must match whole and in lower case, which rules out "TCP" and "tcpx". With
    // "fd,tcp:" the first socket is already counted when the dangling colon fails, hence a count
    // of 1.
    struct row {
        std::string arg;
        tbs_status_t st;
        int argc, count;
        bool syntax_message;
    } rows[] = {
        {"-S" + L, 0, 2, 0, false},
        {"-S" + L + ":", 1001, 2, 0, true},
        {"-S" + L + ":" + T + ",TCP", 1001, 2, 0, true},
        {"-S" + L + ":" + T + ";tcp", 1001, 2, 0, true},
        {"-S" + L + ":" + T + ",tcp:", 1001, 2, 1, true},
        {"-S" + L + ":" + T + ",tcpx", 1001, 2, 0, true},
        {"-S" + L + ":" + T + ",tcp:" + U + ",udp", 0, 2, 2, false},
        {"-Sx", 1002, 3, 0, false},
        {"-d", 1002, 3, 0, false},
    };
    for (const row &r : rows) {
        std::vector<hubd_server_socket_t> s;
        start_result got = parse(r.arg, life[0], &s);
        EXPECT_EQ(got.st, r.st) << r.arg;
        EXPECT_EQ(got.argc, r.argc) << r.arg;
        EXPECT_EQ(got.count, r.count) << r.arg;
        // Comparing the search result with the flag checks both directions: the message must quote
        // the whole argument where expected and be absent elsewhere.
        EXPECT_EQ(got.err.find("Invalid syntax for switch: " + r.arg) != std::string::npos,
                  r.syntax_message) << r.arg << ": " << got.err;
    }
    std::vector<hubd_server_socket_t> s;
    start_result got = parse("-S" + L + ":" + T + ",tcp:" + U + ",udp", life[0], &s);
    ASSERT_EQ(got.count, 2);
    // Records keep the order of the argument. The protocol matches the word after each comma, and
    // the address is that of the bound socket.
    EXPECT_EQ(s[0].fd, tcp);
    EXPECT_EQ(s[0].protocol, HUBD_PROTOCOL_TCP);
    EXPECT_EQ(s[0].addr.sa.sa_family, AF_INET);
    EXPECT_EQ(s[1].fd, udp);
    EXPECT_EQ(s[1].protocol, HUBD_PROTOCOL_UDP);

    // More sockets than the array holds: refused before anything is written.
    got = parse("-S" + L + ":" + T + ",tcp:" + U + ",udp", life[0], &s, 1);
    EXPECT_EQ(got.st, 1001);
    EXPECT_EQ(got.count, 0);
    // The marker from parse() is still there, so the count was checked before the first record was
    // filled.
    EXPECT_EQ(s[0].fd, -2);
    // A descriptor that is not a socket cannot be queried.
    got = parse("-S" + L + ":" + L + ",tcp", life[0], &s);
    // The lifeline's own number serves as the socket here. It is an open descriptor with correct
    // syntax, so only the address query can fail.
    EXPECT_EQ(got.st, 1001);
    EXPECT_NE(got.err.find("getsockname: "), std::string::npos) << got.err;
    close(tcp);
    close(udp);
    close(life[0]);
    close(life[1]);
}

TEST(HubdServer, AClosedLifelineUnwindsTheEventLoop) {
    int life[2];
    ASSERT_EQ(pipe(life), 0);
    std::string prog = "server", arg = "-S" + std::to_string(life[0]);
    // With no "-d" in front, argc falls from 2 to 1. A null array with room for 0 records is
    // accepted because the argument names no sockets.
    char *argv[] = {prog.data(), arg.data(), nullptr};
    int argc = 2, count = 0;
    ASSERT_EQ(hubd_server_get_sockets(&argc, argv, nullptr, &count), 0);
    EXPECT_EQ(argc, 1);
    // Closing the write end makes the read end report end of file, which is the event the
    // installed watch waits for. The read end has to stay open until the loop has seen it.
    close(life[1]);
    // rt_run() is left by unwinding, not by returning, so the guard is what turns the interrupt
    // into a status. A plain return would give 0 and skip pfm_enable().
    int st = pfm_guarded([] { rt_run(); });
    if (st) pfm_enable();
    EXPECT_EQ(st, PFM_STATUS_INTERRUPT);
    rt_unhandle_fd(0, life[0]);
    close(life[0]);
}

TEST(HubdServer, SocketsByHandAndTheirPortLists) {
    hubd_env();
    // Limiting the allocation to IPv4 makes the result predictable: one record is filled although
    // the array has room for two.
    setenv("ZEPH_IP_VERSION", "4", 1);
    std::vector<hubd_server_socket_t> s(2);
    int count = 0;
    testing::internal::CaptureStderr();
    ASSERT_EQ(hubd_alloc_sockets(SOCK_STREAM, 0, 390515, s.data(), &count), 0);
    testing::internal::GetCapturedStderr();
    // Cleared before the count is asserted, so a wrong count does not leave the setting behind for
    // later tests.
    unsetenv("ZEPH_IP_VERSION");
    ASSERT_EQ(count, 1);
    EXPECT_EQ(s[0].addr.sa.sa_family, AF_INET);
    EXPECT_EQ(s[0].protocol, HUBD_PROTOCOL_TCP);
    hubd_server_port_list_t list{};
    ASSERT_EQ(hubd_port_list_from_socket_vec(s.data(), 1, &list), 0);
    EXPECT_EQ(list.count, 1u);
    EXPECT_EQ(list.ports[0].port, s[0].addr.in4.sin_port);  // as stored, network order

    testing::internal::CaptureStdout();
    // The printed port is in host order, unlike the one in the port list. On a little-endian host
    // port 5000 (0x1388) is stored as 0x8813, which read unconverted would be 34835.
    hubd_print_socket_info(&s[0]);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Socket info: family = AF_INET, fd = " + std::to_string(s[0].fd) +
                       ", port = " + std::to_string(ntohs(s[0].addr.in4.sin_port)) +
                       ", protocol = TCP."),
              std::string::npos) << out;

    // Three sockets, or one of another family: refused before any call.
    hubd_server_socket_t three[3] = {s[0], s[0], s[0]};
    hubd_rpc_trait_t trait{390515, 3, HUBD_PROTOCOL_TCP};
    // All three records are copies of a valid one, so only their number can be the reason for the
    // refusal.
    EXPECT_EQ(hubd_register_server(nullptr, &trait, &TBS_UUID_NULL, "/x", three, 3), 1001);
    hubd_server_socket_t odd = s[0];
    // Only the family changes in this copy. The descriptor and protocol stay valid, so the refusal
    // rests on the family alone.
    odd.addr.sa.sa_family = AF_UNIX;
    EXPECT_EQ(hubd_register_server(nullptr, &trait, &TBS_UUID_NULL, "/x", &odd, 1), 1001);
    hubd_cache_state_t cache;
    // Both counters at zero show that neither refused registration left anything in the cache.
    hubd_cache_state(&cache);
    EXPECT_EQ(cache.filed, 0);
    EXPECT_EQ(cache.idle, 0);
    close(s[0].fd);
}

TEST(HubdServer, TheEnvironmentPicksTheFamilies) {
    hubd_env();
    // The variable must agree with the requested family. A mismatch gives 1001 and a warning
    // naming the family that is allowed, while a match yields a UDP socket that the test has to
    // close.
    struct row {
        const char *version;
        int family;
        tbs_status_t st;
        const char *warning;
    } rows[] = {
        {"4", AF_INET, 0, nullptr},
        {"6", AF_INET, 1001, "Environment variable only allows AF_INET6 sockets."},
        {"4", AF_INET6, 1001, "Environment variable only allows AF_INET4 sockets."},
        {"6", AF_INET6, 0, nullptr},
    };
    for (const row &r : rows) {
        setenv("ZEPH_IP_VERSION", r.version, 1);
        hubd_server_socket_t s{};
        testing::internal::CaptureStderr();
        tbs_status_t st = hubd_alloc_socket_family(r.family, SOCK_DGRAM, 1, 0, 1, &s);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(st, r.st) << r.version << " " << r.family;
        if (r.warning) {
            EXPECT_NE(err.find(r.warning), std::string::npos) << err;
        }
        if (st == 0) {
            EXPECT_EQ(s.addr.sa.sa_family, r.family);
            EXPECT_EQ(s.protocol, HUBD_PROTOCOL_UDP);
            close(s.fd);
        }
    }
    unsetenv("ZEPH_IP_VERSION");
}

TEST(HubdServer, WellKnownNames) {
    const char *service, *protocol, *file;
    int port;
    hubdsvr_get_server_socket(&service, &protocol, &file, &port);
    EXPECT_STREQ(service, "hubd");
    EXPECT_STREQ(protocol, "udp");
    EXPECT_STREQ(file, ".hubd_well_known_port");
    EXPECT_EQ(port, 371);
    EXPECT_EQ(hubdsvr_get_server_type(), 0);
    // The name table is indexed by protocol number, and its lower-case spellings are the ones the
    // start argument accepts.
    EXPECT_STREQ(hubd_protocol_names[1], "udp");
    EXPECT_STREQ(hubd_protocol_names[2], "tcp");
}

}  // namespace
