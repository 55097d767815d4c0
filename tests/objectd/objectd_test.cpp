// objectd as a process: started by hand and by the stand-in broker, with
// the stand-in lock manager, on storage directories whose host file names
// this host.  rpcinfo, a libtirpc client, clients of the system's own RPC
// layer (its generated client stubs too) and raw sockets talk to it over
// loopback; the broker's report log
// shows its register, busy, sched and idle reports.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "include/credutl_sid.h"
#include "include/tbs_uuid.h"
#include "lib/hubd/client/hubd.h"
#include "lib/hubd/client/tests/support/hubd_env.h"
#include "lib/ks/clnt.h"
#include "lib/ks/credutl.h"
#include "lib/ks/netconfig.h"
#include "lib/ks/ntregy.h"
#include "lib/ks/rpcb_clnt.h"
#include "lib/ks/tests/support/rpcbind_probe.h"
#include "lib/ks/tests/support/storage_env.h"
#include "lib/ks/xdr.h"
#include "lib/tbs/tbs_xdr.h"
#include "lib/vob/vobrpc_gen.h"
#include "tests/common/busy_close.h"
#include "tests/common/peer.h"
#include "tests/common/raw_rpc.h"
#include "tests/common/run_cmd.h"
#include "tests/common/script_proc.h"
#include "tests/common/slow_reader.h"
#include "tests/common/vob_storage.h"
#include "tests/common/warden_proc.h"
#include "tests/hubd/support/broker_proc.h"
#include "tests/hubd/support/rgy_env.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t PROG = 390518, VERS = 2;
const struct timeval kTimeout = {10, 0};

broker_proc *g_broker = nullptr;
warden_proc *g_warden = nullptr;
int g_serial = 0;

void pause_ms(int ms) {
    struct timespec ts {0, ms * 1000000L};
    nanosleep(&ts, nullptr);
}

int run(const std::string &cmd, std::string *out) {
    std::string all = orvo_test::run_cmd(cmd + " 2>&1; echo \"rc=$?\"");
    size_t p = all.rfind("rc=");
    *out = all.substr(0, p);
    return p == std::string::npos ? -1 : std::atoi(all.c_str() + p + 3);
}

struct stg {
    std::string dir;
    std::string replica;  // its text
};

// A storage directory: identity files and a host file naming host.
stg make_stg(const std::string &name, const std::string &host = "") {
    stg s;
    s.dir = hubd_env().root / ("vobs/" + name + std::to_string(g_serial++));
    tbs_uuid_t u, o;
    tbs_uuid_gen(&u);
    tbs_uuid_gen(&o);
    char a[TBS_UUID_STR_SIZE], b[TBS_UUID_STR_SIZE];
    s.replica = tbs_uuid_to_str(&u, a);
    orvo_test::make_storage_dir(s.dir, s.replica, tbs_uuid_to_str(&o, b));
    if (!host.empty()) std::ofstream(s.dir + "/.hostname") << host << "\n";
    return s;
}

bool reported(const std::string &text) {
    for (int i = 0; i < 300; ++i) {
        if (g_broker->reported(text)) return true;
        pause_ms(10);
    }
    return false;
}

std::vector<std::string> reports_of(int pid) {
    std::vector<std::string> mine;
    const std::string p = " " + std::to_string(pid);
    for (const std::string &l : g_broker->lines("reports")) {
        size_t sp = l.find(' ');
        if (sp != std::string::npos && l.compare(sp, p.size() + 1, p + " ") == 0) mine.push_back(l);
    }
    return mine;
}

// Every objectd log file under the host root.
std::vector<std::string> server_logs();

// What the objectd logs hold together.
std::string log_text() {
    std::string all;
    for (const std::string &f : server_logs()) {
        std::ifstream in(f);
        all += std::string(std::istreambuf_iterator<char>(in), {});
    }
    return all;
}

std::vector<std::string> server_logs() {
    std::vector<std::string> all;
    for (const auto &e : fs::recursive_directory_iterator(hubd_env().root.path()))
        if (e.path().filename().string().rfind("objectd_log", 0) == 0) all.push_back(e.path());
    return all;
}

struct by_hand {
    bool start(const std::vector<std::string> &args, const std::vector<std::string> &env = {}) {
        std::vector<std::string> a = {OBJECTD};
        a.insert(a.end(), args.begin(), args.end());
        if (!proc.start(a, env)) return false;
        const std::string tag = "register " + std::to_string(proc.pid()) + " 390518 2 2 ";
        for (int i = 0; i < 500; ++i) {
            for (const std::string &l : g_broker->lines("reports"))
                if (l.rfind(tag, 0) == 0) {
                    registered = l;
                    port = std::atoi(l.c_str() + l.rfind(':') + 1);
                    return port > 0;
                }
            pause_ms(10);
        }
        return false;
    }
    int pid() const { return proc.pid(); }
    orvo_test::script_proc proc;
    int port = 0;
    std::string registered;
};

sockaddr_in loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

ks_clnt_t *client(int port) {
    sockaddr_in a = loopback(port);
    int sock = -1;
    return ks_clnttcp_create(&a, PROG, VERS, &sock, 0, 0);
}

int null_call(ks_clnt_t *c) {
    return ks_clnt_call(c, 0, ks_xdrproc<xdr_void>, nullptr, ks_xdrproc<xdr_void>, nullptr, kTimeout);
}

// The contact call (procedure 1) with client kind 7: its status, or -1000
// less the RPC error.
struct contact_words {
    uint32_t lead = 0, kind = 7, status = 0, present = 0, answer = 0;
};
int xdr_contact_args(ks_xdr_t *x, contact_words *w) { return xdr_u_int32_t(x, &w->lead) && xdr_u_int32_t(x, &w->kind); }
int xdr_contact_reply(ks_xdr_t *x, contact_words *w) {
    return xdr_u_int32_t(x, &w->status) && xdr_u_int32_t(x, &w->present) && (!w->present || xdr_u_int32_t(x, &w->answer));
}
int contact_call(ks_clnt_t *c) {
    contact_words w;
    int rpc = ks_clnt_call(c, 1, ks_xdrproc<xdr_contact_args>, &w, ks_xdrproc<xdr_contact_reply>, &w, kTimeout);
    return rpc ? -1000 - rpc : int(w.status);
}

int raw_connect(int port, int rcvbuf = 0) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (rcvbuf) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    sockaddr_in a = loopback(port);
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

std::string word_bytes(const std::vector<uint32_t> &w) {
    std::string s;
    for (uint32_t v : w) {
        uint32_t n = htonl(v);
        s.append(reinterpret_cast<const char *>(&n), 4);
    }
    return s;
}

// A call's message (without its record mark): procedure proc with xid and
// the body's words.
std::string call_message(uint32_t xid, uint32_t proc, const std::vector<uint32_t> &body) {
    std::vector<uint32_t> w = {xid, 0, 2, PROG, VERS, proc, 0, 0, 0, 0};
    w.insert(w.end(), body.begin(), body.end());
    return word_bytes(w);
}

// A whole record: a call of procedure 0 with xid.
std::string null_record(uint32_t xid) {
    return word_bytes({0x80000000u | 40}) + call_message(xid, 0, {});
}

// Reads one reply without results (28 bytes) within 10 s: its xid, or 0;
// its accept status in *status.
uint32_t read_reply(int fd, uint32_t *status = nullptr) {
    unsigned char buf[28];
    size_t got = 0;
    while (got < sizeof buf) {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 10000) <= 0) return 0;
        ssize_t n = recv(fd, buf + got, sizeof buf - got, 0);
        if (n <= 0) return 0;
        got += static_cast<size_t>(n);
    }
    uint32_t xid, st;
    std::memcpy(&xid, buf + 4, 4);
    std::memcpy(&st, buf + 24, 4);
    if (status) *status = ntohl(st);
    return ntohl(xid);
}

bool send_all(int fd, const std::string &s) {
    return send(fd, s.data(), s.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(s.size());
}

class Objectd : public testing::Test {
protected:
    static void SetUpTestSuite() {
        if (g_broker) return;
        const hubd_test_env &env = hubd_env();
        env.root.make_dirs("hubd");
        env.root.make_dirs("var/cache");
        // The accounts of the storage tests (root in the product group
        // "korvel"), for the identity files that vobgen writes.
        const std::string accounts = env.root / "accounts";
        std::ofstream(accounts) << storage_test::accounts_with_this_user();
        setenv("ORVO_ACCOUNTS_FILE", accounts.c_str(), 1);
        for (const char *t : {"vob_db_80.dbd", "vob_db_54.dbd"})
            fs::copy_file(std::string(DB_DICT_DIR) + "/" + t, env.home + "/bin/" + t,
                          fs::copy_options::overwrite_existing);
        g_broker = new broker_proc;
        ASSERT_TRUE(g_broker->start({"-r"})) << "the broker did not start (" << HUBD << ")";
        g_warden = new warden_proc;
        ASSERT_TRUE(g_warden->start("warden")) << "the warden did not start";
        rgy_short_times();
        rgy_use_hosts("localhost", "");
        // The host's region, which vobgen tags with and registration reads.
        ntregy_set_param(NTREGY_REGION, "north", nullptr);
    }
};

TEST_F(Objectd, CommandLine) {
    const stg good = make_stg("cmd");
    const stg other = make_stg("other", "elsewhere.example");
    const size_t before = g_broker->lines("reports").size();
    struct row {
        std::vector<std::string> args;
        int rc;
        std::string says;
    } rows[] = {
        {{}, 1, "Error: objectd: [-d] <vob_pathname>\n"},
        {{good.dir, good.dir}, 1, "Error: objectd: [-d] <vob_pathname>\n"},
        {{"-x", good.dir}, 1, "Error: objectd: [-d] <vob_pathname>\n"},
        {{"-VER"}, 0, "objectd" + std::string(27, ' ')},
        {{"-d", good.dir + "/none"},
         1,
         "Unable to open file \"" + good.dir + "/none\": No such file or directory."},
        {{"-d", other.dir}, 1,
         "specifies incorrect hostname for server; expected hostname: elsewhere.example"},
    };
    for (const row &w : rows) {
        std::string cmd = OBJECTD;
        for (const std::string &a : w.args) cmd += " '" + a + "'";
        std::string out;
        EXPECT_EQ(run(cmd, &out), w.rc) << cmd;
        EXPECT_NE(out.find(w.says), std::string::npos) << cmd << "\n" << out;
    }
    // None of them called the broker.
    EXPECT_EQ(g_broker->lines("reports").size(), before);
}

TEST_F(Objectd, ByHandItRegistersAnswersRpcinfoAndReportsItsClients) {
    const stg s = make_stg("hand");
    by_hand o;
    ASSERT_TRUE(o.start({s.dir}, {"OBJECTD_SCHED_INTERVAL=1"}));
    const std::string pid = std::to_string(o.pid());
    EXPECT_NE(o.registered.find(" " + s.dir + " "), std::string::npos) << o.registered;
    ASSERT_TRUE(reported("idle " + pid + " 0"));

    // rpcinfo pings it (Debian's rpcinfo asks rpcbind even with -n: the
    // program is listed there for the ping only).
    ORVO_REQUIRE_PEER(!orvo_test::run_cmd("command -v rpcinfo").empty(), "rpcinfo");
    ORVO_REQUIRE_PEER(rpcbind_probe::answers(), "an rpcbind on loopback");
    const ks_netconfig *tcp = ks_getnetconfigent("tcp");
    sockaddr_in a = loopback(o.port);
    ks_netbuf nb = {sizeof a, sizeof a, &a};
    std::string out;
    {
        rpcbind_probe::listing_lock one_listing;
        ASSERT_EQ(ks_rpcb_set(PROG, VERS, tcp, &nb), 1);
        out = orvo_test::run_cmd("rpcinfo -n " + std::to_string(o.port) + " -t 127.0.0.1 390518 2 2>&1");
        ks_rpcb_unset(PROG, VERS, tcp);
    }
    EXPECT_NE(out.find("program 390518 version 2 ready and waiting"), std::string::npos) << out;
    EXPECT_TRUE(reported("busy " + pid + " " + s.replica));

    // The libtirpc client.
    std::string peer;
    EXPECT_EQ(run(std::string(OBJECTD_PEER) + " " + std::to_string(o.port) + " 3", &peer), 0) << peer;
    EXPECT_EQ(peer, "calls 3 status 0\n");

    // Two clients of the system's own layer: busy at the first call, a
    // sched report with two clients at the second's, sched reports while
    // they stay, idle when both have gone.
    for (int i = 0; i < 300 && reports_of(o.pid()).back() != "idle " + pid + " 0"; ++i) pause_ms(10);
    const size_t mark = reports_of(o.pid()).size();
    ks_clnt_t *c1 = client(o.port);
    ks_clnt_t *c2 = client(o.port);
    ASSERT_NE(c1, nullptr);
    ASSERT_NE(c2, nullptr);
    EXPECT_EQ(null_call(c1), 0);
    EXPECT_EQ(null_call(c2), 0);
    const std::string two = "sched " + pid + " " + s.replica + " 2 ";
    int twos = 0;
    for (int i = 0; i < 400 && twos < 3; ++i) {
        pause_ms(10);
        twos = 0;
        for (const std::string &l : reports_of(o.pid())) twos += l.rfind(two, 0) == 0;
    }
    EXPECT_GE(twos, 3) << "a sched report at the second client's call and every interval";
    ks_clnt_destroy(c1);
    ks_clnt_destroy(c2);
    for (int i = 0; i < 300 && reports_of(o.pid()).back() != "idle " + pid + " 0"; ++i) pause_ms(10);
    std::vector<std::string> r = reports_of(o.pid());
    ASSERT_GT(r.size(), mark + 2);
    EXPECT_EQ(r[mark], "busy " + pid + " " + s.replica);
    EXPECT_EQ(r[mark + 1].rfind(two, 0), 0u) << r[mark + 1];
    EXPECT_EQ(r.back(), "idle " + pid + " 0");
}

// objectd of dir started by the broker at a find: its client (held by the
// caller), pid and port from the broker's start report.
struct broker_started {
    ks_clnt_t *client = nullptr;
    int pid = 0, port = 0;
};
broker_started start_by_broker(const std::string &dir) {
    broker_started b;
    std::ofstream(hubd_env().root / "hubd/servers.conf") << "390518 2 tcp " << dir << " " << OBJECTD << " " << dir << "\n";
    hubd_rpc_trait_t trait{PROG, VERS, HUBD_PROTOCOL_TCP};
    hubd_server_conn_t conn{};
    conn.use_tcp = 1;
    EXPECT_EQ(hubd_connect_to_server(nullptr, &trait, &conn, nullptr, dir.c_str(), "objectd"), 0);
    b.client = conn.client;
    for (const std::string &l : g_broker->lines("reports"))
        if (l.rfind("start ", 0) == 0) {
            b.pid = std::atoi(l.c_str() + 6);
            b.port = std::atoi(l.c_str() + l.rfind(':') + 1);
        }
    return b;
}

// Closes the broker's end of pid's lifeline: the server's exit status
// as the broker saw it ("ok N").
std::string end_lifeline(int pid) {
    const std::string p = std::to_string(pid);
    EXPECT_EQ(g_broker->cmd("lifeline " + p), "ok");
    std::string exited;
    for (int i = 0; i < 1000 && exited.rfind("ok", 0) != 0; ++i) {
        pause_ms(10);
        exited = g_broker->cmd("exited " + p);
    }
    return exited;
}

TEST_F(Objectd, StartedByTheBrokerItServesAndEndsWithItsLifeline) {
    const stg s = make_stg("broker");
    const broker_started started = start_by_broker(s.dir);
    ASSERT_NE(started.client, nullptr);
    // Destroyed however the test ends (a missing peer skips the rest).
    std::unique_ptr<ks_clnt_t, void (*)(ks_clnt_t *)> held(started.client, ks_clnt_destroy);
    EXPECT_EQ(null_call(started.client), 0);
    const int pid = started.pid, port = started.port;
    ASSERT_GT(pid, 0);
    ASSERT_GT(port, 0);
    const std::string p = std::to_string(pid);
    EXPECT_TRUE(reported("busy " + p + " " + s.replica));
    // The libtirpc client and rpcinfo on the handed-over socket.
    std::string peer;
    EXPECT_EQ(run(std::string(OBJECTD_PEER) + " " + std::to_string(port) + " 2", &peer), 0) << peer;
    ORVO_REQUIRE_PEER(!orvo_test::run_cmd("command -v rpcinfo").empty(), "rpcinfo");
    ORVO_REQUIRE_PEER(rpcbind_probe::answers(), "an rpcbind on loopback");
    const ks_netconfig *tcp = ks_getnetconfigent("tcp");
    sockaddr_in a = loopback(port);
    ks_netbuf nb = {sizeof a, sizeof a, &a};
    std::string out;
    {
        rpcbind_probe::listing_lock one_listing;
        ASSERT_EQ(ks_rpcb_set(PROG, VERS, tcp, &nb), 1);
        out = orvo_test::run_cmd("rpcinfo -n " + std::to_string(port) + " -t 127.0.0.1 390518 2 2>&1");
        ks_rpcb_unset(PROG, VERS, tcp);
    }
    EXPECT_NE(out.find("program 390518 version 2 ready and waiting"), std::string::npos) << out;
    held.reset();
    EXPECT_TRUE(reported("idle " + p + " 0"));
    // Handed its sockets, it registers nothing itself.
    EXPECT_FALSE(g_broker->reported("register " + p + " "));

    EXPECT_EQ(end_lifeline(pid), "ok 0");
    EXPECT_TRUE(reported("idle " + p + " 1"));
}

TEST_F(Objectd, AConnectionThatNeverCallsDoesNotKeepItPastItsConnectTimeout) {
    const stg s = make_stg("timeout");
    // -d: the statistics are printed at once, no log file is opened, and
    // the time-out still applies.
    const std::string logged = log_text();
    {
        by_hand d;
        ASSERT_TRUE(d.start({"-d", s.dir}, {"OBJECTD_CONNECT_TIMEOUT=1"}));
        std::string first;
        for (std::string l; (l = d.proc.read_line()).find("clients, busy") == std::string::npos &&
                            !l.empty();)
            first += l + "\n";
        EXPECT_NE(first.find("\tsbrk = "), std::string::npos) << first;
        EXPECT_EQ(first.find("Totals"), std::string::npos) << first;
        const int dpid = d.pid();
        EXPECT_EQ(d.proc.wait(10000), 0);
        EXPECT_TRUE(reported("idle " + std::to_string(dpid) + " 1"))
            << testing::PrintToString(g_broker->lines("reports"));
        EXPECT_EQ(log_text(), logged);
    }
    by_hand o;
    ASSERT_TRUE(o.start({s.dir}, {"OBJECTD_CONNECT_TIMEOUT=1"}));
    int idle = raw_connect(o.port);
    ASSERT_GE(idle, 0);
    const int opid = o.pid();
    EXPECT_EQ(o.proc.wait(10000), 0);
    close(idle);
    const std::string pid = std::to_string(opid);
    ASSERT_TRUE(reported("idle " + pid + " 1"));
    std::vector<std::string> r = reports_of(opid);
    ASSERT_FALSE(r.empty());
    EXPECT_EQ(r.back(), "idle " + pid + " 1");
    for (const std::string &l : r) EXPECT_EQ(l.rfind("busy ", 0), std::string::npos) << l;
    EXPECT_NE(log_text().find("pid " + pid + ","), std::string::npos) << log_text();
}

TEST_F(Objectd, ThreeHundredConnectionsAreAllServed) {
    const stg s = make_stg("many");
    by_hand o;
    ASSERT_TRUE(o.start({s.dir}));
    // The backlog is 1: each connection is answered before the next opens,
    // so the table holds 300 open connections (it grows past twice its
    // first size on the way).
    std::vector<int> fds;
    for (int i = 0; i < 300; ++i) {
        int fd = raw_connect(o.port);
        ASSERT_GE(fd, 0) << i;
        fds.push_back(fd);
        ASSERT_TRUE(send_all(fd, null_record(1000 + i)));
        ASSERT_EQ(read_reply(fd), uint32_t(1000 + i)) << i;
    }
    // A call on each of them at once: all served.
    for (int i = 0; i < 300; ++i) ASSERT_TRUE(send_all(fds[i], null_record(5000 + i)));
    int served = 0;
    for (int i = 0; i < 300; ++i) served += read_reply(fds[i]) == uint32_t(5000 + i);
    EXPECT_EQ(served, 300);
    const std::string sched = "sched " + std::to_string(o.pid()) + " " + s.replica + " 300 ";
    EXPECT_TRUE(reported(sched));
    for (int fd : fds) close(fd);
    EXPECT_TRUE(reported("idle " + std::to_string(o.pid()) + " 0"));
}

TEST_F(Objectd, SlowAndNonReadingClientsHoldNobodyUp) {
    const stg s = make_stg("slow");
    by_hand o;
    // The write wait (30 s unless set) shortened for the test.
    ASSERT_TRUE(o.start({s.dir}, {"OBJECTD_WRITE_WAIT=1"}));
    const std::string rec = null_record(7);
    // A1 stalls after 3 bytes before any call; A2 after a call.
    int a1 = raw_connect(o.port), a2 = raw_connect(o.port);
    ASSERT_GE(a1, 0);
    ASSERT_GE(a2, 0);
    ASSERT_TRUE(send_all(a2, rec));
    EXPECT_EQ(read_reply(a2), 7u);
    ASSERT_TRUE(send_all(a1, rec.substr(0, 3)));
    ASSERT_TRUE(send_all(a2, rec.substr(0, 3)));

    // B's 1,000 calls complete.
    const std::string b = std::string(OBJECTD_PEER) + " " + std::to_string(o.port);
    std::string out;
    EXPECT_EQ(run(b + " 1000", &out), 0) << out;
    EXPECT_EQ(out, "calls 1000 status 0\n");

    // C calls and never reads: dropped once its replies have waited the
    // write wait of 1 s (the default of 30 s would outlast the look).
    int c = raw_connect(o.port, 4096);
    ASSERT_GE(c, 0);
    fcntl(c, F_SETFL, O_NONBLOCK);
    std::string burst;
    for (int i = 0; i < 256; ++i) burst += null_record(9);
    bool dropped = false;
    for (int i = 0; i < 3000 && !dropped; ++i) {
        ssize_t n = send(c, burst.data(), burst.size(), MSG_NOSIGNAL);
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            dropped = true;
            break;
        }
        pollfd p = {c, POLLOUT, 0};
        poll(&p, 1, 10);
        dropped = (p.revents & (POLLERR | POLLHUP)) != 0;
    }
    EXPECT_TRUE(dropped) << "the server kept a client that never reads";
    close(c);

    // A1 and A2 finish their calls and are answered; B again.
    ASSERT_TRUE(send_all(a1, rec.substr(3)));
    ASSERT_TRUE(send_all(a2, rec.substr(3)));
    EXPECT_EQ(read_reply(a1), 7u);
    EXPECT_EQ(read_reply(a2), 7u);
    EXPECT_EQ(run(b + " 10", &out), 0) << out;
    close(a1);
    close(a2);
}

TEST_F(Objectd, ServesAStorageDirectoryThatVobgenMadeAndRegistered) {
    const std::string dir = hubd_env().root / ("vobs/gen" + std::to_string(g_serial++));
    std::string out;
    ASSERT_EQ(run(std::string(VOBGEN) + " -elements 3 -storage " + dir +
                      " -container s/sdft/a/b.c:1000:1767225600 -container d/ddft/x:0 -tag /vobs/gen",
                  &out),
              0)
        << out;
    EXPECT_NE(out.find("vobgen: storage directory " + dir + ", replica "), std::string::npos) << out;
    for (const char *f : {"db", "vob_oid", "replica_uuid", ".hostname", "identity.sd", "groups.sd", "s/sdft/pool_id",
                          "c/cdft/pool_id", "d/ddft/pool_id", "d/ddft/x"})
        EXPECT_TRUE(fs::exists(dir + "/" + f)) << f;
    // What poold's setup procedure writes without a template.
    EXPECT_NE(out.find("Created poold.conf in vob storage directory."), std::string::npos) << out;
    std::ifstream conf(dir + "/poold.conf");
    std::stringstream conf_text;
    conf_text << conf.rdbuf();
    EXPECT_EQ(conf_text.str(), "DeferredSourceContainerDeletion=no\n");
    EXPECT_EQ(fs::file_size(dir + "/s/sdft/a/b.c"), 1000u);
    struct stat st {};
    ASSERT_EQ(stat((dir + "/s/sdft/a/b.c").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1767225600);
    std::ifstream pid_file(dir + "/s/sdft/pool_id");
    std::string pool_line;
    std::getline(pid_file, pool_line);
    EXPECT_EQ(pool_line.rfind("poolkind=s pool_oid=", 0), 0u) << pool_line;
    std::ifstream rep(dir + "/replica_uuid");
    std::string replica;
    std::getline(rep, replica);
    bool tagged = false;
    for (const std::string &l : g_broker->lines("rgy list 3"))
        tagged |= l.find("-tag=/vobs/gen;") != std::string::npos && l.find(replica) != std::string::npos &&
                  l.find(";-mount_options=;") != std::string::npos;
    EXPECT_TRUE(tagged) << testing::PrintToString(g_broker->lines("rgy list 3"));

    // objectd starts on it and answers.
    by_hand o;
    ASSERT_TRUE(o.start({dir}));
    EXPECT_NE(o.registered.find(" " + dir + " "), std::string::npos) << o.registered;
    ks_clnt_t *c = client(o.port);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(null_call(c), 0);
    EXPECT_TRUE(reported("busy " + std::to_string(o.pid()) + " " + replica));
    ks_clnt_destroy(c);
}

TEST_F(Objectd, SigintPrintsTheStatisticsAndDoesNotStopIt) {
    const stg s = make_stg("sigint");
    by_hand o;
    ASSERT_TRUE(o.start({s.dir}));
    ks_clnt_t *c = client(o.port);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(null_call(c), 0);
    // Without -d the prints go to the log: what one SIGINT adds to it.
    std::string seen;
    auto print_on_sigint = [&] {
        EXPECT_EQ(kill(o.pid(), SIGINT), 0);
        for (int i = 0; i < 500; ++i) {
            const std::string all = log_text();
            if (all.size() > seen.size() && all.rfind("(cur_busy ") >= seen.size() &&
                all.rfind("(cur_busy ") != std::string::npos) {
                std::string added = all.substr(seen.size());
                seen = all;
                return added;
            }
            pause_ms(10);
        }
        return std::string("<nothing>");
    };
    // The first print: the break, the clients and the load only.
    std::string first = print_on_sigint();
    EXPECT_NE(first.find("\tsbrk = "), std::string::npos) << first;
    EXPECT_NE(first.find(": 1 clients, busy "), std::string::npos) << first;
    EXPECT_EQ(first.find("Totals"), std::string::npos) << first;
    EXPECT_EQ(contact_call(c), 0);
    EXPECT_EQ(contact_call(c), 0);
    std::string second = print_on_sigint();
    EXPECT_NE(second.find("calls--q/call-cpu/call-rt/call--%rt"), std::string::npos) << second;
    char row[128];
    std::snprintf(row, sizeof row, "%-40s %4d   0.000", "vobrpc_contact_call() [OUT]", 2);
    EXPECT_NE(second.find(row), std::string::npos) << second;
    // The null procedure has no stub and is not measured.
    EXPECT_EQ(second.find("null"), std::string::npos) << second;
    // Still serving.
    EXPECT_EQ(null_call(c), 0);
    ks_clnt_destroy(c);
}


// Words of a request part, for the word client.
std::string hexw(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%x", v);
    return b;
}
// A counted string: its length, then its bytes in words, zero-padded.
std::string str_words(const std::string &t) {
    std::string out = hexw(uint32_t(t.size()));
    for (size_t i = 0; i < t.size(); i += 4) {
        uint32_t w = 0;
        for (size_t k = 0; k < 4; ++k) w = w << 8 | (i + k < t.size() ? uint8_t(t[i + k]) : 0);
        out += " " + hexw(w);
    }
    return out;
}
std::string uuid_words(const std::string &text) {
    tbs_uuid_t u{};
    EXPECT_EQ(tbs_str_to_uuid(text.c_str(), &u), 0) << text;
    char x[40];
    ks_xdr_t xs;
    xdrmem_create(&xs, x, sizeof x, XDR_ENCODE);
    EXPECT_EQ(xdr_tbs_uuid_t(&xs, &u), 1);
    std::string out;
    for (int i = 0; i < 16; i += 4) {
        uint32_t w = uint32_t(uint8_t(x[i])) << 24 | uint32_t(uint8_t(x[i + 1])) << 16 |
                     uint32_t(uint8_t(x[i + 2])) << 8 | uint8_t(x[i + 3]);
        out += (i ? " " : "") + hexw(w);
    }
    return out;
}

// Runs lines of "PROC NREPLY WORDS..." through the word client on one
// connection; its output lines.
// as: a command prefix the client runs under ("" none).
std::vector<std::string> word_calls(int port, const std::vector<std::string> &calls,
                                    const std::string &as = "") {
    const std::string script = hubd_env().root / ("calls" + std::to_string(g_serial++));
    {
        std::ofstream f(script);
        for (const std::string &c : calls) f << c << "\n";
    }
    std::string out;
    EXPECT_EQ(run(as + std::string(OBJECTD_CALLS_PEER) + " " + std::to_string(port) + " < " + script, &out), 0)
        << out;
    std::vector<std::string> lines;
    size_t b = 0;
    for (size_t e; (e = out.find('\n', b)) != std::string::npos; b = e + 1) lines.push_back(out.substr(b, e - b));
    return lines;
}

// One call of the word client, its reply line and why.
struct word_call {
    std::string call, reply, why;
};

// Runs the calls on one connection and checks each reply line.
template <size_t N> void expect_word_calls(int port, const word_call (&rows)[N]) {
    std::vector<std::string> calls;
    for (const word_call &r : rows) calls.push_back(r.call);
    std::vector<std::string> got = word_calls(port, calls);
    ASSERT_EQ(got.size(), N) << testing::PrintToString(got);
    for (size_t i = 0; i < N; ++i) EXPECT_EQ(got[i], rows[i].reply) << rows[i].why;
}

// A VOB that vobgen made, and objectd started on it.
struct served_vob {
    std::string dir, replica, host;
    uint32_t element = 0, branch = 0;
    std::vector<uint32_t> versions;  // of the element's main branch
    by_hand o;
    void start(int nversions = 0, const std::vector<std::string> &env = {}) {
        ASSERT_NO_FATAL_FAILURE(make(nversions));
        ASSERT_TRUE(o.start({dir}, env));
    }
    // The VOB alone.
    void make(int nversions) {
        dir = hubd_env().root / ("vobs/calls" + std::to_string(g_serial++));
        std::string out;
        ASSERT_EQ(run(std::string(VOBGEN) + " -elements 2 -versions " + std::to_string(nversions) +
                          " -storage " + dir + " -tag /vobs/calls" + std::to_string(g_serial),
                      &out),
                  0)
            << out;
        const size_t at = out.find("vobgen: element ");
        if (nversions) {
            ASSERT_NE(at, std::string::npos) << out;
            std::istringstream in(out.substr(at + 16));
            std::string word;
            in >> element >> word >> word >> branch >> word;
            uint32_t v;
            while (in >> v) versions.push_back(v);
        }
        std::ifstream(dir + "/replica_uuid") >> replica;
        std::ifstream(dir + "/.hostname") >> host;
    }
    // The request of procedure 58 for this VOB.
    std::string register_call() const {
        return "58 3 0 1 " + uuid_words(replica) + " 0 " + str_words(host) + " " + str_words(dir) + " 0";
    }
};

// The message of a word client's line "PROC NREPLY W..." for xid.
std::string message_of_line(uint32_t xid, const std::string &line) {
    std::istringstream in(line);
    uint32_t proc = 0, nreply = 0;
    in >> proc >> nreply;
    std::vector<uint32_t> body;
    for (std::string w; in >> w;) body.push_back(uint32_t(std::stoul(w, nullptr, 0)));
    return call_message(xid, proc, body);
}

// A client that calls and never reads (null calls; procedure 18 with a
// 65,536-character buffer, 256 KiB a reply): the other client is answered
// all the while, and the slow one is dropped at its reply's write wait.
TEST_F(Objectd, AClientThatNeverReadsHoldsNobodyUpAndIsDroppedAtTheWriteWait) {
    ORVO_NEEDS_ROOT(orvo_test::kIdentityFilesNeedRoot);
    for (bool big : {false, true}) {
        SCOPED_TRACE(big ? "procedure 18" : "null calls");
        const std::string before = log_text();
        served_vob v;
        ASSERT_NO_FATAL_FAILURE(v.start(0, orvo_test::slow_reader_env("OBJECTD_WRITE_WAIT", 3)));
        orvo_test::slow_reader_case c;
        c.port = v.o.port, c.prog = PROG, c.vers = VERS, c.write_wait_s = 3;
        c.log = [&] { return log_text().substr(before.size()); };
        if (big) {
            for (const std::string line : {std::string("1 3 0 7"), v.register_call()})
                c.prepare.push_back([line](uint32_t xid) { return message_of_line(xid, line); });
            c.call = [](uint32_t xid) { return message_of_line(xid, "18 0 0 0 0 2 2 0 65536 8"); };
        }
        orvo_test::expect_slow_reader_held_nobody(orvo_test::slow_reader_run(c), 3);
    }
}

// 100 replies of 16 KiB (procedure 18 with a 4,096-character buffer) in
// turn: none waits for the client's delayed ACK.
TEST_F(Objectd, LargeRepliesWaitForNoDelayedAck) {
    ORVO_NEEDS_ROOT(orvo_test::kIdentityFilesNeedRoot);
    served_vob v;
    ASSERT_NO_FATAL_FAILURE(v.start());
    std::vector<orvo_test::call_maker> prepare;
    for (const std::string line : {std::string("1 3 0 7"), v.register_call()})
        prepare.push_back([line](uint32_t xid) { return message_of_line(xid, line); });
    orvo_test::raw_tcp_peer p(v.o.port);
    ASSERT_TRUE(orvo_test::calls_answered(p, prepare));
    size_t bytes = 0;
    const double spent = orvo_test::timed_replies(
        p, [](uint32_t xid) { return message_of_line(xid, "18 0 0 0 0 2 2 0 4096 8"); }, 100, &bytes);
    ASSERT_GE(spent, 0);
    EXPECT_GE(bytes, 16384u);
    EXPECT_LT(spent, 1.0);
}

TEST_F(Objectd, ContactGateHandlesAndRefusedRequestsOverTheWordClient) {
    served_vob v;
    ASSERT_NO_FATAL_FAILURE(v.start());
    const std::string reg = v.register_call();
    const word_call rows[] = {
        {"0 0", "0 0", "the null procedure: an empty reply"},
        {"11 0", "11 10", "a retired number"},
        {"87 0", "87 10", "past the table"},
        {"499 0", "499 10", "far past the table"},
        {reg, "58 0 3ef 1 7fffffff", "registration before a contact call: 1007, no handle"},
        {"1 3 0 3", "1 0 3ef 1 7", "contact with kind 3: 1007, answer 7"},
        {reg, "58 0 3ef 1 7fffffff", "kind 3 stored: still refused"},
        {"1 3 0 7", "1 0 0 1 7", "contact with kind 7"},
        {reg, "58 0 0 1 0", "registered: handle 0"},
        {reg, "58 0 0 1 0", "the same replica again: handle 0"},
        {"58 3 0 0 0 " + str_words(v.host) + " " + str_words(v.dir) + " 0", "58 0 430 1 7fffffff",
         "absent replica uuid: 1072"},
        {"22 1 0 0 0 1", "22 0 0", "procedure 22: one 0 word"},
        {"22 1 0x100 0 0 0", "22 0 0", "lead 256 decodes"},
        {"22 1 1 0 0 0", "22 11", "lead 1: GARBAGE_ARGS"},
        {"22 1 0 1 0 0", "22 11", "a handle number equal to the count"},
        {"22 1 0 0x7fffffff 0 0", "22 11", "the handle none"},
        {"22 1 0 0", "22 11", "truncated"},
        {"58 3 0 0 0 0x80000000", "58 11", "a 2^31 string length"},
        {"58 3 0 1 1 2", "58 11", "a truncated uuid"},
        {"20 1 0 0", "20 0 430", "destroy with the handle absent: 1072"},
        {"52 1 0 0 2", "52 0 0", "mode 2 around a stop"},
        {"20 1 0 1 0 2", "20 0 3e9", "destroy in mode 2: the call's own group holds the handle"},
        {"20 1 0 1 0 0", "20 0 0", "handle 0 destroyed"},
        {"22 1 0 0 0 1", "22 11", "its number no longer decodes"},
        {reg, "58 0 0 1 1", "registered again: a new number"},
        {"0 0", "0 0", "serving goes on"},
    };
    expect_word_calls(v.o.port, rows);
}

// The lock manager killed and started again while objectd holds the VOB's
// database open: the calls of the outage fail with an error status, never
// an internal error, and objectd serves again once the lock manager is back.
TEST_F(Objectd, ALockManagerKilledAndStartedAgainLeavesItServing) {
    ORVO_NEEDS_ROOT(orvo_test::kIdentityFilesNeedRoot);
    served_vob v;
    ASSERT_NO_FATAL_FAILURE(v.start(3));
    char hex[16];
    std::snprintf(hex, sizeof hex, "%x", v.element);
    const std::string elem = "2 3 0 0 0 " + std::to_string(v.branch), ok = std::string("2 0 0 1 ") + hex;
    const std::string before = log_text();
    std::vector<std::string> got = word_calls(v.o.port, {"1 3 0 7", v.register_call(), elem});
    ASSERT_EQ(got.size(), 3u);
    ASSERT_EQ(got[2], ok);

    ASSERT_EQ(kill(g_warden->pid(), SIGKILL), 0);
    g_warden->stop();
    ASSERT_TRUE(g_warden->start("warden")) << "the warden did not start again";

    // One connection, as a client that stays: a few calls may fail while
    // the broken connection is found; then every call is served.
    std::vector<std::string> calls = {"1 3 0 7", v.register_call()};
    for (int i = 0; i < 30; ++i) calls.push_back(elem);
    got = word_calls(v.o.port, calls);
    ASSERT_EQ(got.size(), calls.size()) << testing::PrintToString(got);
    size_t first_ok = 2;
    while (first_ok < got.size() && got[first_ok] != ok) ++first_ok;
    EXPECT_LE(first_ok, 3u) << testing::PrintToString(got) << log_text().substr(before.size());
    for (size_t i = first_ok; i < got.size(); ++i) EXPECT_EQ(got[i], ok) << "call " << i;
    for (size_t i = 2; i < first_ok; ++i) EXPECT_NE(got[i].rfind("2 0 0 1 ", 0), 0u) << got[i];
    // Logged in to the new lock manager.
    EXPECT_EQ(g_warden->command("status").rfind("ok users 1 ", 0), 0u);
    // A new client is served too.
    got = word_calls(v.o.port, {"1 3 0 7", v.register_call(), elem});
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[2], ok);
    const std::string after = log_text().substr(before.size());
    EXPECT_EQ(after.find("Internal Error"), std::string::npos) << after;
    EXPECT_EQ(after.find("Invalid input arguments"), std::string::npos) << after;
}

// The broker gone while a cursor and a handle that clients left are open:
// the lifeline's raise still reaches the shutdown steps, which close the
// cursor and destroy the handle (a sanitized build's leak check finds
// nothing held), and objectd exits 0.
TEST_F(Objectd, ItsLifelineEndedWithACursorLeftOpenItClosesEverythingAndExits0) {
    ORVO_NEEDS_ROOT(orvo_test::kIdentityFilesNeedRoot);
    served_vob v;
    ASSERT_NO_FATAL_FAILURE(v.make(12));
    const broker_started started = start_by_broker(v.dir);
    ASSERT_NE(started.client, nullptr);
    ks_clnt_destroy(started.client);
    ASSERT_GT(started.pid, 0);
    const std::string before = log_text();
    // A first page of 5 of the branch's versions: cursor 1 stays open.
    const std::vector<std::string> got =
        word_calls(started.port, {"1 3 0 7", v.register_call(), "8 12 0 0 0 " + std::to_string(v.branch) + " 1 0 5"});
    ASSERT_EQ(got.size(), 3u);
    ASSERT_EQ(got[2].rfind("8 0 1 5 0 1 1 5 5 ", 0), 0u) << got[2];
    EXPECT_EQ(end_lifeline(started.pid), "ok 0");
    const std::string after = log_text().substr(before.size());
    EXPECT_EQ(after.find("Sanitizer"), std::string::npos) << after;
}

TEST_F(Objectd, ExitOnlyForTheServersOwnUserOrRoot) {
    ORVO_NEEDS_ROOT("runs a client as another user via setpriv");
    served_vob v;
    ASSERT_NO_FATAL_FAILURE(v.start());
    // A stranger: AUTH_TOOWEAK (an authentication error, 7), and serving goes on.
    EXPECT_EQ(word_calls(v.o.port, {"1 3 0 7", "76 1"}, "setpriv --reuid=65534 --regid=65534 --clear-groups "),
              (std::vector<std::string>{"1 0 0 1 7", "76 7"}));
    EXPECT_EQ(word_calls(v.o.port, {"0 0", "76 1"}), (std::vector<std::string>{"0 0", "76 0 0"}));
    EXPECT_EQ(v.o.proc.wait(10000), 0);
}

// A hostile local user keeps objectd busy with refused exits on one
// connection, sends an exit on a second connection and closes it at once:
// objectd judges it by the peer named at accept (or serves nothing to a
// peer gone before the accept), never by the closed socket's row, which
// reads uid 0: it keeps serving.
TEST_F(Objectd, ABusyServerJudgesAClosedConnectionByItsPeerAtAccept) {
    ORVO_NEEDS_ROOT("a client of another uid");
    served_vob v;
    ASSERT_NO_FATAL_FAILURE(v.start());
    std::vector<std::string> busy;
    for (uint32_t xid = 1; xid <= 150; ++xid) busy.push_back(orvo_test::rpc_call(xid, 390518, 2, 76, ""));
    const orvo_test::busy_close_seen seen =
        orvo_test::busy_then_close(v.o.port, 65534, busy, orvo_test::rpc_call(999, 390518, 2, 76, ""));
    EXPECT_TRUE(seen.busy_started);
    EXPECT_EQ(seen.busy_replies, 150);
    EXPECT_EQ(word_calls(v.o.port, {"0 0"}), (std::vector<std::string>{"0 0"})) << "serving";
    EXPECT_TRUE(orvo_test::still_running(v.o.pid())) << "objectd running";
    EXPECT_EQ(word_calls(v.o.port, {"76 1"}), (std::vector<std::string>{"76 0 0"})) << "root's exit taken";
    EXPECT_EQ(v.o.proc.wait(10000), 0);
}

TEST_F(Objectd, ExitIsAnsweredBeforeTheServerStops) {
    served_vob v;
    ASSERT_NO_FATAL_FAILURE(v.start());
    std::vector<std::string> got = word_calls(v.o.port, {"1 3 0 7", v.register_call(), "76 1"});
    EXPECT_EQ(got, (std::vector<std::string>{"1 0 0 1 7", "58 0 0 1 0", "76 0 0"}));
    EXPECT_EQ(v.o.proc.wait(10000), 0);
}


// A batch reply's words: count? status cur? maximum, the array.
std::string batch_reply(uint32_t proc, const std::vector<uint32_t> &items, uint32_t status, uint32_t cursor,
                        uint32_t max) {
    std::ostringstream o;
    o << std::hex << proc << " 0 1 " << items.size() << " " << status << " 1 " << cursor << " " << max << " "
      << items.size();
    for (uint32_t v : items) o << " " << v;
    return o.str();
}
size_t batch_words(size_t items) { return 7 + items; }

TEST_F(Objectd, BranchAndElementCallsAndPagesWithCursors) {
    served_vob v;
    ASSERT_NO_FATAL_FAILURE(v.start(250));
    ASSERT_GE(v.versions.size(), 250u);
    const std::vector<uint32_t> &vs = v.versions;
    const std::string b = std::to_string(v.branch), e = std::to_string(v.element);
    auto page = [&](uint32_t proc, uint32_t cursor, int max, size_t items) {
        return std::to_string(proc) + " " + std::to_string(batch_words(items)) + " 0 0 0 " + b + " 1 " +
               std::to_string(cursor) + " " + std::to_string(max);
    };
    auto hexs = [](uint32_t x) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%x", x);
        return std::string(buf);
    };
    const size_t rest = vs.size() - 200;
    std::vector<uint32_t> first(vs.begin(), vs.begin() + 100), second(vs.begin() + 100, vs.begin() + 200),
        third(vs.begin() + 200, vs.end());
    const word_call rows[] = {
        {"1 3 0 7", "1 0 0 1 7", "contact"},
        {v.register_call(), "58 0 0 1 0", "handle 0"},
        {"2 3 0 0 0 " + b, "2 0 0 1 " + hexs(v.element), "the branch's element"},
        {"12 3 0 0 0 " + e, "12 0 0 1 " + hexs(v.branch), "the element's main branch"},
        {"6 3 0 0 0 " + b + " 3", "6 0 0 1 " + hexs(vs[3]), "version 3"},
        {"6 3 0 0 0 " + b + " 999", "6 0 3ea 1 0", "no version 999: 1002"},
        {"10 3 0 0 0 " + e + " " + str_words("main"), "10 0 0 1 " + hexs(v.branch), "the branch by name"},
        {"13 3 0 0 0 " + e + " " + str_words("/main/3"), "13 0 0 1 " + hexs(vs[3]), "an id string"},
        {page(8, 0, 100, 100), batch_reply(8, first, 0, 1, 100), "first page: cursor 1"},
        {page(8, 1, 100, 100), batch_reply(8, second, 0, 1, 100), "second page"},
        {page(8, 1, 100, rest), batch_reply(8, third, 0, 1, 100), "the rest"},
        {page(8, 1, 100, 0), batch_reply(8, {}, 0, 0, 100), "ended: cursor 0, count 0"},
        {page(7, 0, 10, 0), batch_reply(7, {}, 0, 0, 10), "no sub-branches: cursor 0 at once"},
        {page(8, 0, 5, 5), batch_reply(8, {vs[0], vs[1], vs[2], vs[3], vs[4]}, 0, 1, 5), "slot 1 is free again"},
        {page(8, 0, 5, 5), batch_reply(8, {vs[0], vs[1], vs[2], vs[3], vs[4]}, 0, 2, 5), "a second listing"},
        {"21 3 0 0 0 1 1", "21 0 0 1 0", "cursor 1 closed: status 0, then the cursor, ended"},
        {"21 3 0 0 0 1 1", "21 11", "closing it again: no longer in the table, GARBAGE_ARGS"},
        {"21 3 0 0 0 1 9", "21 11", "closing a cursor never made: GARBAGE_ARGS"},
        {"21 3 0 0 0 0", "21 0 0 1 0", "closing an absent cursor: nothing to close, status 0"},
        {page(8, 0, 5, 5), batch_reply(8, {vs[0], vs[1], vs[2], vs[3], vs[4]}, 0, 1, 5), "the next new cursor: 1"},
        {page(8, 1, -1, 0), batch_reply(8, {}, 0x430, 1, 0xffffffffu), "negative maximum: 1072"},
        {page(8, 1, 65537, 0), batch_reply(8, {}, 0x430, 1, 65537), "maximum past 64 Ki: 1072"},
        {page(8, 1, 5, 5), batch_reply(8, {vs[5], vs[6], vs[7], vs[8], vs[9]}, 0, 1, 5), "the cursor kept its place"},
        {"8 12 0 0 0 " + b + " 0 5", batch_reply(8, {vs[0], vs[1], vs[2], vs[3], vs[4]}, 0, 3, 5),
         "an absent cursor counts as 0"},
        {page(8, 7, 5, 0), "8 11", "a cursor number not in the table"},
        {page(8, 4, 5, 0), "8 11", "an empty slot past the count"},
        {"8 12 0 0 0 " + b + " 1", "8 11", "truncated after the cursor"},
        {"9 1 0 0 0 0 0 0", "9 0 430", "update_ref with absent oid and uuid: 1072"},
        {"19 1 0 0 0 2 0", "19 0 0", "a cache action"},
        {"59 3 0 0 0", "59 0 0 1 0", "not replicated"},
        {"78 3 0 0 0 5", "78 0 0 1 0", "ACLs not enforced"},
        {"57 3 0 0 0 " + e, "57 0 0 1 0", "the element's type is no text-file type"},
        {"68 7 0 0 0 " + e + " 1 0 5", "68 0 1 0 0 1 0 5 0", "no checkouts: cursor 0 at once"},
        {"83 5 0 0 0 0 0 0", "83 0 1 0 0 0 0", "an event batch of maximum 0: count 0 twice, no cursor"},
        {"83 5 0 0 0 0 0 0xffffffff", "83 0 1 0 430 ffffffff 0", "an event batch of negative maximum: 1072"},
        {"28 3 0 0 0 0", "28 0 430 1 0", "a view uuid absent: 1072"},
        {"45 3 0 0 0 " + b + " 0", "45 0 430 1 0", "a checkout's view absent: 1072"},
        {"75 1 0 0", "75 0 430", "close resources without a handle: 1072"},
        {"16 3 0 0 0 " + e + " 0x80000000", "16 11", "a name of 2^31 bytes: GARBAGE_ARGS"},
        {"0 0", "0 0", "serving goes on"},
    };
    expect_word_calls(v.o.port, rows);
}


// The generated client stubs in this process, another than objectd's: the
// registration gives the handle's number, and a batch listing's cursor
// travels as objectd's cursor number, batch by batch, until a batch comes
// back empty with cursor 0 (also after an exactly full last batch).
TEST_F(Objectd, GeneratedClientStubsPageAListingBatchByBatch) {
    ORVO_NEEDS_ROOT(orvo_test::kIdentityFilesNeedRoot);
    served_vob v;
    ASSERT_NO_FATAL_FAILURE(v.start(250));
    ASSERT_EQ(v.versions.size(), 250u);
    std::unique_ptr<ks_clnt_t, void (*)(ks_clnt_t *)> held(client(v.o.port), ks_clnt_destroy);
    ks_clnt_t *c = held.get();
    ASSERT_NE(c, nullptr);
    // The contact first, as every client makes it.
    vobrpc_contact_req_t hello{};
    hello.kind = 7;
    vobrpc_contact_reply_t answer{};
    ASSERT_EQ(vobrpc_clnt_1(c, 0, &hello, &answer, kTimeout), 0);
    EXPECT_EQ(answer.status, 0);
    xdr_free(ks_xdrproc<xdr_vobrpc_contact_reply_t>, &answer);
    tbs_uuid_t replica{};
    ASSERT_EQ(tbs_str_to_uuid(v.replica.c_str(), &replica), 0);
    vobrpc_ob_register_replica_req_t reg{};
    reg.replica = &replica;
    reg.host = v.host.data();
    reg.stg = v.dir.data();
    vobrpc_ob_register_replica_reply_t got{};
    ASSERT_EQ(vobrpc_clnt_58(c, 0, &reg, &got, kTimeout), 0);
    ASSERT_EQ(got.status, 0);
    ASSERT_NE(got.vobh, nullptr);
    const int32_t handle = int32_t(vobrpc_client_number(*got.vobh));
    EXPECT_EQ(handle, 0);
    xdr_free(ks_xdrproc<xdr_vobrpc_ob_register_replica_reply_t_client>, &got);
    struct row {
        int max;
        std::vector<size_t> batches;  // the counts, the last (0) with cursor 0
    } rows[] = {
        {100, {100, 100, 50, 0}},
        {50, {50, 50, 50, 50, 50, 0}},
        {125, {125, 125, 0}},
        {250, {250, 0}},
        {1000, {250, 0}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.max);
        vobrpc_cursor_t cell = nullptr;  // none: a new listing
        std::vector<uint32_t> seen;
        std::vector<size_t> counts;
        uint32_t number = 0;
        for (int call = 0; call < 10; ++call) {
            vobrpc_branch_next_vers_req_t q{};
            q.branch = v.branch;
            q.cursor = &cell;
            q.max = r.max;
            vobrpc_branch_next_vers_reply_t a{};
            ASSERT_EQ(vobrpc_clnt_8(c, handle, &q, &a, kTimeout), 0);
            ASSERT_EQ(a.status, 0);
            ASSERT_NE(a.count, nullptr);
            ASSERT_NE(a.cursor, nullptr);
            counts.push_back(size_t(*a.count));
            ASSERT_EQ(a.versions_len, uint32_t(*a.count));
            seen.insert(seen.end(), a.versions, a.versions + a.versions_len);
            cell = *a.cursor;
            const uint32_t now = vobrpc_client_number(cell);
            // The listing keeps its number until it ends.
            if (call > 0 && now != 0) EXPECT_EQ(now, number);
            if (call == 0) EXPECT_NE(now, 0u);
            number = now;
            xdr_free(ks_xdrproc<xdr_vobrpc_branch_next_vers_reply_t_client>, &a);
            if (now == 0) break;
        }
        EXPECT_EQ(counts, r.batches);
        EXPECT_EQ(number, 0u) << "the last reply ends the cursor";
        EXPECT_EQ(seen, v.versions) << "every version once, in order";
    }
    // The ended listings left no cursor behind: a new one gets number 1.
    vobrpc_cursor_t cell = nullptr;
    vobrpc_branch_next_vers_req_t q{};
    q.branch = v.branch;
    q.cursor = &cell;
    q.max = 1;
    vobrpc_branch_next_vers_reply_t a{};
    ASSERT_EQ(vobrpc_clnt_8(c, handle, &q, &a, kTimeout), 0);
    ASSERT_NE(a.cursor, nullptr);
    EXPECT_EQ(vobrpc_client_number(*a.cursor), 1u);
    xdr_free(ks_xdrproc<xdr_vobrpc_branch_next_vers_reply_t_client>, &a);
}

// The first word of a reply line after its procedure and call status, as a
// number (the word client prints hexadecimal).
uint32_t reply_word(const std::string &line, size_t i) {
    std::istringstream in(line);
    std::string w;
    for (size_t k = 0; k < i + 2 && in >> w;) ++k;
    in >> w;
    return uint32_t(std::stoul(w, nullptr, 16));
}

TEST_F(Objectd, VersionObjectAndDirectoryProceduresOverTheWordClient) {
    served_vob v;
    ASSERT_NO_FATAL_FAILURE(v.start(6));
    const std::vector<uint32_t> &vs = v.versions;
    const std::string b = std::to_string(v.branch), e = std::to_string(v.element);
    auto hexs = [](uint32_t x) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%x", x);
        return std::string(buf);
    };
    // The root directory element, its main branch and its first version.
    std::vector<std::string> got =
        word_calls(v.o.port, {"1 3 0 7", v.register_call(), "25 3 0 0 0"});
    ASSERT_EQ(got.size(), 3u);
    const uint32_t root = reply_word(got[2], 2);
    got = word_calls(v.o.port, {"1 3 0 7", v.register_call(), "12 3 0 0 0 " + std::to_string(root)});
    ASSERT_EQ(got.size(), 3u);
    const uint32_t root_main = reply_word(got[2], 2);
    got = word_calls(v.o.port, {"1 3 0 7", v.register_call(), "6 3 0 0 0 " + std::to_string(root_main) + " 0"});
    ASSERT_EQ(got.size(), 3u);
    const std::string dirver = std::to_string(reply_word(got[2], 2));
    got = word_calls(v.o.port, {"1 3 0 7", v.register_call(), "34 3 0 0 0 " + b});
    ASSERT_EQ(got.size(), 3u);
    const std::string main_type = std::to_string(reply_word(got[2], 2));
    const std::string v3 = std::to_string(vs[3]);
    const std::string zeros64 = [] {
        std::string z;
        for (int i = 0; i < 64; ++i) z += " 0";
        return z;
    }();
    const word_call rows[] = {
        {"1 3 0 7", "1 0 0 1 7", "contact"},
        {v.register_call(), "58 0 0 1 0", "handle 0"},
        {"3 3 0 0 0 " + b + " 9", "3 0 3ea 1 0", "no version of the branch carries the label"},
        {"4 3 0 0 0 " + b, "4 0 0 1 0", "the main branch has no parent"},
        {"5 3 0 0 0 " + b + " 9", "5 0 3ea 1 0", "no sub-branch of that type"},
        {"42 3 0 0 0 " + v3, "42 0 0 1 " + hexs(v.branch), "a version's branch"},
        {"44 3 0 0 0 " + v3, "44 0 0 1 3", "its number"},
        {"48 7 0 0 0 " + v3 + " 1 0 4", "48 0 1 0 0 1 0 4 0", "no labels: cursor 0 at once"},
        {"77 3 0 0 0 " + e, "77 0 0 1 1", "readable below feature level 8 enforcement"},
        {"79 3 0 0 0 " + e, "79 0 3e9 1 0", "a file element is no directory: 1001, answer 0"},
        {"16 3 0 0 0 " + dirver + " 1 0x61000000", "16 0 3ea 1 0", "the root directory names no \"a\""},
        {"17 9 0 0 0 " + dirver + " 0 64 8", "17 0 40 1 0 8 0 0 0 1 1",
         "an empty listing: 0 name bytes"},
        {"18 73 0 0 0 " + dirver + " " + std::to_string(root) + " 0 64 8",
         "18 0 40 1 0 8 0 40" + zeros64 + " 0 1 1", "the whole buffer, a unit a character"},
        {"32 4 0 0 0 " + main_type + " 64", "32 0 0 40 4 6d61696e", "the branch type's name"},
        {"32 4 0 0 0 " + main_type + " 4", "32 0 43c 4 3 6d616900", "a name that does not fit: 1084"},
        {"32 3 0 0 0 " + dirver + " 0x100001", "32 0 430 100001 ffffffff", "a buffer past 1 MiB: 1072, no text"},
        {"0 0", "0 0", "serving goes on"},
    };
    expect_word_calls(v.o.port, rows);
}

// Whole credentials with a group count the request does not hold: the
// decoding fails (GARBAGE_ARGS) and serving goes on; the same record whole
// is answered.
TEST_F(Objectd, ACountTheArrayDoesNotHoldIsRefused) {
    served_vob v;
    ASSERT_NO_FATAL_FAILURE(v.start());
    credutl_sid_t groups[2] = {};
    credutl_whole_credentials_t whole{};
    ASSERT_EQ(credutl_str_to_sid("NT:S-1-5-21-10-20-30-1000", &whole.user), 0);
    ASSERT_EQ(credutl_str_to_sid("NT:S-1-5-21-10-20-30-513", &whole.group), 0);
    ASSERT_EQ(credutl_str_to_sid("NT:S-1-5-21-10-20-30-514", &groups[0]), 0);
    ASSERT_EQ(credutl_str_to_sid("NT:S-1-5-21-10-20-30-515", &groups[1]), 0);
    whole.count = 2;
    whole.groups = groups;
    std::vector<char> buf(1024);
    ks_xdr_t x;
    xdrmem_create(&x, buf.data(), uint32_t(buf.size()), XDR_ENCODE);
    ASSERT_EQ(xdr_credutl_whole_credentials_t(&x, &whole), 1);
    std::vector<std::string> words;
    for (uint32_t i = 0; i + 4 <= xdr_getpos(&x); i += 4) {
        uint32_t w;
        std::memcpy(&w, buf.data() + i, 4);
        words.push_back(hexw(ntohl(w)));
    }
    auto request = [&](size_t drop) {
        std::string r = "86 3 0 0 0";
        for (size_t i = 0; i + drop < words.size(); ++i) r += " " + words[i];
        return r;
    };
    const size_t sid_words = (words.size() - 1) / 4;  // user, group and the two groups
    std::vector<std::string> got =
        word_calls(v.o.port, {"1 3 0 7", v.register_call(), request(sid_words), request(1), request(0), "0 0"});
    ASSERT_EQ(got.size(), 6u);
    EXPECT_EQ(got[2], "86 11") << "two groups counted, one sent";
    EXPECT_EQ(got[3], "86 11") << "the last group cut short";
    EXPECT_EQ(got[4].rfind("86 0 ", 0), 0u) << "the whole record is answered: " << got[4];
    EXPECT_EQ(got[5], "0 0") << "serving goes on";
}

TEST_F(Objectd, TenThousandGeneratedCallsLeaveNothingBehind) {
    served_vob v;
    ASSERT_NO_FATAL_FAILURE(v.start(12));
    const std::string b = std::to_string(v.branch), e = std::to_string(v.element);
    // Well-formed and hostile requests; each must get its answer.
    const std::vector<std::string> kinds = {
        "2 3 0 0 0 " + b,
        "8 19 0 0 0 " + b + " 1 0 12",
        "8 12 0 0 0 " + b + " 1 0 5",
        "8 9 0 0 0 " + b + " 1 0 0xffffffff",
        "8 0 0 0 0 " + b + " 1 0x7fffffff 5",
        "10 3 0 0 0 " + e + " 0x80000000",
        "13 3 0 0 0 " + e + " " + str_words("/main/2"),
        "15 9 0 0 0 " + e + " 0 3",
        "22 1 0 5 0 1",
        "58 3 0 1 1",
        "87 0",
        "51 1 0 0 1",
        "52 1 0 0 3",
        "9 1 0 0 0 1 1 2 3 4 1 5 6 7 8 1",
        "1 3 0x100 7",
        "17 0 0 0 0 " + e + " 0 64 8",
        "18 0 0 0 0 " + e + " " + e + " 0 0x7fffffff 8",
        "32 0 0 0 0 " + b + " 64",
        "71 0 0 0 0 " + b + " 1 0 0",
        "55 0 0 0 0 " + b + " 0 0 1 2 0x2e780000 64",
    };
    std::vector<std::string> calls = {"1 3 0 7", v.register_call()};
    uint32_t r = 12345;
    for (int i = 0; i < 10000; ++i) {
        r = r * 1103515245u + 12345u;
        calls.push_back(kinds[(r >> 16) % kinds.size()]);
    }
    calls.push_back("76 1");
    std::vector<std::string> got = word_calls(v.o.port, calls);
    ASSERT_EQ(got.size(), calls.size());
    int answered = 0;
    for (const std::string &g : got) answered += g.find(' ') != std::string::npos;
    EXPECT_EQ(answered, int(calls.size()));
    EXPECT_EQ(got.back(), "76 0 0");
    // The sanitizers' leak check runs at its exit.
    EXPECT_EQ(v.o.proc.wait(20000), 0);
}


TEST_F(Objectd, ACallPastSixtyFourMebibytesFailsAtThatFragment) {
    const stg s = make_stg("big");
    by_hand o;
    ASSERT_TRUE(o.start({s.dir}));
    int fd = raw_connect(o.port);
    ASSERT_GE(fd, 0);
    // Procedure 22's request in two fragments whose sum passes 64 MiB by 4
    // bytes: read to its end and answered GARBAGE_ARGS (4).
    const std::string call = call_message(7, 22, {0, 0, 0});
    const uint32_t big = (64u << 20) - uint32_t(call.size()) + 4;
    std::string m = word_bytes({uint32_t(call.size())}) + call + word_bytes({0x80000000u | big});
    m += std::string(big, 'a');
    ASSERT_TRUE(send_all(fd, m));
    uint32_t st = 99;
    EXPECT_EQ(read_reply(fd, &st), 7u);
    EXPECT_EQ(st, 4u);
    // Still serving on the same connection.
    ASSERT_TRUE(send_all(fd, null_record(8)));
    EXPECT_EQ(read_reply(fd), 8u);
    close(fd);
}

}  // namespace
