// Servers started by the stand-in broker (sockets and a lifeline in the
// last argument) and by hand (their own sockets, registration, idle and
// busy reports), and reached through the broker.
#include "lib/hubd/client/hubd.h"
#include "lib/hubd/client/tests/support/hubd_env.h"
#include "tests/common/script_proc.h"
#include "tests/hubd/support/broker_proc.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace {

// The tests follow a test server through three lives: started by the broker on demand, started by
// hand, and killed and replaced. Each one connects through hubd_connect_to_server, echoes a string
// to prove which server answers, and compares the broker's report lines with what the server
// itself wrote. The broker and its reports are shared by the suite, so lines are picked out by
// process id or by their first word. Servers and broker run as separate processes, so the tests
// poll for up to about five seconds where a result may come late.
constexpr uint32_t PROG = 0x20000600;

// What the server said in its log, less the runtime's start-up warnings.
std::string server_said(const std::string &path) {
    std::ifstream in(path);
    std::string out, line;
    // A log that cannot be opened gives an empty string, which then fails the caller's comparison.
    while (std::getline(in, line))
        if (line.find(": Warning: ") == std::string::npos) out += line + "\n";
    return out;
}

void pause_ms(int ms) {
    // The whole pause goes into the nanosecond field, which must stay below one second, so ms has
    // to be less than 1000; 10 ms is 10000000 ns.
    struct timespec ts {0, ms * 1000000L};
    nanosleep(&ts, nullptr);
}

class HubdStart : public testing::Test {
protected:
    static void SetUpTestSuite() {
        const hubd_test_env &env = hubd_env();
        env.root.make_dirs("hubd");
        // The stream is a temporary that is closed at the end of this statement, so the file is
        // complete before the broker starts. PROG is written in decimal.
        std::ofstream(env.root / "hubd/servers.conf")
            << "# prog vers protocols pathname command\n"
            << PROG << " 1 tcp,udp /srv/a " << TEST_SERVER << " /srv/a\n";
        a_ = new broker_proc;
        ASSERT_TRUE(a_->start({}));
        short_times();
    }
    static void TearDownTestSuite() { delete a_; }
    static broker_proc *a_;
};
broker_proc *HubdStart::a_;

std::string echo(ks_clnt_t *c, const char *text) {
    // out starts null so that the XDR decoder allocates the reply string; it is copied into s
    // before xdr_free releases it.
    char *in = const_cast<char *>(text), *out = nullptr;
    struct timeval t = {5, 0};
    if (ks_clnt_call(c, 1, ks_xdrproc<xdr_wrapstring>, &in, ks_xdrproc<xdr_wrapstring>, &out, t) != 0)
        return "call failed";
    std::string s = out;
    xdr_free(ks_xdrproc<xdr_wrapstring>, &out);
    return s;
}

TEST_F(HubdStart, TheBrokerStartsAServerAtItsFirstFind) {
    hubd_rpc_trait_t trait{PROG, 1, HUBD_PROTOCOL_TCP};
    hubd_server_conn_t conn{};
    conn.use_tcp = 1;
    ASSERT_EQ(hubd_connect_to_server(nullptr, &trait, &conn, nullptr, "/srv/a", "test_server"), 0);
    EXPECT_EQ(echo(conn.client, "through the broker"), "through the broker");
    ks_clnt_destroy(conn.client);

    int pid = 0;
    for (const std::string &l : a_->lines("reports"))
        if (l.rfind("start ", 0) == 0) {
            // The process id begins after the six characters of "start ".
            pid = std::atoi(l.c_str() + 6);
            EXPECT_NE(l.find(" -S5:7,tcp:8,udp "), std::string::npos) << l;
        }
    ASSERT_GT(pid, 0);
    std::string log = hubd_env().root / "hubd/server-1.log";
    // The server reports the two sockets named in its -S argument, 7 for tcp and 8 for udp. argc
    // is 2, the program and /srv/a, so the -S argument is not counted.
    EXPECT_EQ(server_said(log), "start 0 argc 2 sockets 2 7,tcp 8,udp\n");

    // A second find goes to the same server.
    conn = {};
    conn.use_tcp = 1;
    ASSERT_EQ(hubd_connect_to_server(nullptr, &trait, &conn, nullptr, "/srv/a", "test_server"), 0);
    ks_clnt_destroy(conn.client);
    int starts = 0;
    for (const std::string &l : a_->lines("reports")) starts += l.rfind("start ", 0) == 0;
    // Servers started by hand appear as register lines, so this counts just the broker's own
    // starts: one for both connections.
    EXPECT_EQ(starts, 1);

    // Closing the lifeline unwinds the server.
    ASSERT_EQ(a_->cmd("lifeline " + std::to_string(pid)), "ok");
    std::string exited;
    // The server needs time to unwind, so the broker is asked every 10 ms, at most 500 times,
    // until it answers ok with the exit status.
    for (int i = 0; i < 500 && exited.rfind("ok", 0) != 0; ++i) {
        pause_ms(10);
        exited = a_->cmd("exited " + std::to_string(pid));
    }
    EXPECT_EQ(exited, "ok 0");
    EXPECT_EQ(server_said(log), "start 0 argc 2 sockets 2 7,tcp 8,udp\nunwound 4\n");
}

TEST_F(HubdStart, AServerStartedByHandRegistersAndReports) {
    orvo_test::script_proc server;
    ASSERT_TRUE(server.start({TEST_SERVER, "/srv/hand"}));
    // Without a -S argument the start gives 1002 instead of 0 and no sockets, and the server goes
    // on to open its own.
    EXPECT_EQ(server.read_line(), "start 1002 argc 2 sockets 0");
    std::string listening = server.read_line();
    ASSERT_EQ(listening.rfind("listening ", 0), 0u) << listening;
    // The port follows the ten characters of "listening ".
    std::string port = listening.substr(10);
    const std::string pid = std::to_string(server.pid());
    std::vector<std::string> mine;
    for (int i = 0; i < 500 && mine.size() < 2; ++i) {
        // Every round reads the full list of reports again, so the lines of the last round must go
        // or they would be counted twice.
        mine.clear();
        for (const std::string &l : a_->lines("reports"))
            if (l.find(" " + pid + " ") != std::string::npos || l.rfind("idle " + pid, 0) == 0)
                mine.push_back(l);
        if (mine.size() < 2) pause_ms(10);
    }
    // This has to stop the test on failure, because the next lines index both elements.
    ASSERT_EQ(mine.size(), 2u);
    EXPECT_EQ(mine[0], "register " + pid + " " + std::to_string(PROG) + " 1 2 /srv/hand inet:" + port);
    EXPECT_EQ(mine[1], "idle " + pid + " 0");

    hubd_rpc_trait_t trait{PROG, 1, HUBD_PROTOCOL_TCP};
    hubd_server_conn_t conn{};
    conn.use_tcp = 1;
    ASSERT_EQ(hubd_connect_to_server(nullptr, &trait, &conn, nullptr, "/srv/hand", "test_server"), 0);
    EXPECT_EQ(echo(conn.client, "by hand"), "by hand");
    EXPECT_TRUE(a_->reported("busy " + pid + " "));
    struct timeval t = {5, 0};
    // Procedure 2 makes the server end: it still answers the call, then prints exit and finishes
    // with status 0.
    EXPECT_EQ(ks_clnt_call(conn.client, 2, ks_xdrproc<xdr_void>, nullptr, ks_xdrproc<xdr_void>,
                           nullptr, t), 0);
    ks_clnt_destroy(conn.client);
    EXPECT_EQ(server.read_line(), "exit");
    EXPECT_EQ(server.wait(5000), 0);
    EXPECT_TRUE(a_->reported("idle " + pid + " 1"));
}

TEST_F(HubdStart, AServerRegisteredAnewForTheSamePathnameStandsForOneThatEndedSilently) {
    // ASSERT returns without a value, so the lambda must return void and hands the port back
    // through a pointer.
    auto start = [](orvo_test::script_proc *p, std::string *port) {
        ASSERT_TRUE(p->start({TEST_SERVER, "/srv/again"}));
        EXPECT_EQ(p->read_line(), "start 1002 argc 2 sockets 0");
        const std::string listening = p->read_line();
        ASSERT_EQ(listening.rfind("listening ", 0), 0u) << listening;
        *port = listening.substr(10);
        const std::string reg = "register " + std::to_string(p->pid()) + " ";
        // Waiting for the registration fixes the order in which the broker learns of the two
        // servers; the second must come after the first to replace it.
        for (int i = 0; i < 500 && !a_->reported(reg); ++i) pause_ms(10);
        ASSERT_TRUE(a_->reported(reg));
    };
    orvo_test::script_proc first, second;
    std::string port1, port2;
    start(&first, &port1);
    // The first ends without telling the broker.
    const pid_t first_pid = first.pid();
    // SIGKILL cannot be caught, so the server has no chance to withdraw its registration. The wait
    // after it makes sure the process is gone before the second one starts.
    kill(first_pid, SIGKILL);
    first.wait(5000);
    start(&second, &port2);
    ASSERT_NE(port1, port2);
    hubd_rpc_trait_t trait{PROG, 1, HUBD_PROTOCOL_TCP};
    hubd_server_conn_t conn{};
    conn.use_tcp = 1;
    ASSERT_EQ(hubd_connect_to_server(nullptr, &trait, &conn, nullptr, "/srv/again", "test_server"), 0);
    // The first server is dead, so an echo can only come from the second: the broker gave out the
    // newer registration.
    EXPECT_EQ(echo(conn.client, "the second"), "the second");
    ks_clnt_destroy(conn.client);
    // The broker's table marks the first replaced.
    int replaced = 0;
    for (const std::string &l : a_->lines("servers"))
        if (l.find(" " + std::to_string(first_pid) + " ") != std::string::npos) replaced += l.find(" replaced") != std::string::npos;
    EXPECT_EQ(replaced, 1) << testing::PrintToString(a_->lines("servers"));
    second.stop();
}

}  // namespace
