// poold as a process, started by hand and by the stand-in broker, on
// storage directories made for each test.  rpcinfo (with the loopback
// rpcbind), a libtirpc client on the rpcgen routines of the storage-pool
// peer's .x and raw datagrams and records talk to it over loopback; the
// broker's report log shows its registrations.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/server_lock.h"
#include "include/tbs_uuid.h"
#include "lib/hubd/client/hubd.h"
#include "lib/hubd/client/tests/support/hubd_env.h"
#include "lib/ks/netconfig.h"
#include "lib/ks/ntregy.h"
#include "lib/ks/pfm.h"
#include "lib/ks/rpcb_clnt.h"
#include "lib/ks/server_id_nt.h"
#include "lib/ks/tests/support/rpcbind_probe.h"
#include "lib/ks/tests/support/storage_env.h"
#include "lib/ks/xdr.h"
#include "lib/vob/clients/vobsvr_xdr.h"
#include "tests/common/peer.h"
#include "tests/common/run_cmd.h"
#include "tests/common/script_proc.h"
#include "tests/common/vob_storage.h"
#include "tests/hubd/support/broker_proc.h"
#include "tests/poold/support/poold_env.h"
#include "tests/vobsvr/support/peer_args.h"

namespace fs = std::filesystem;
using namespace poold_test;

namespace {

// ---- command line and start-up checks ----

TEST_F(Poold, CommandLineErrorsPrintTheUsageAndTheVersionQueryAnswers) {
    const stg s = make_stg("cmd");
    const stg other = make_stg("otherhost");
    // The .hostname file names a host other than the one running the test, which the last row
    // needs to be turned away.
    std::ofstream(other.dir + "/.hostname") << "elsewhere.example\n";
    struct row {
        std::vector<std::string> args;
        int rc;
        std::string says;
    } rows[] = {
        {{}, 1, "usage:poold <vob_path>"},
        {{s.dir, "-W", "5"}, 1, "usage:poold <vob_path>"},  // 5 becomes the first operand
        {{"-x", s.dir}, 1, "usage:poold <vob_path>"},
        {{s.dir, s.dir}, 1, "usage:poold <vob_path>"},
        {{"-W"}, 1, "usage:poold <vob_path>"},
        // A wait time that is no decimal number.
        {{"-W", "x", s.dir}, 1, "usage:poold <vob_path>"},
        {{"-W", "7ms", s.dir}, 1, "usage:poold <vob_path>"},
        {{"-W", "", s.dir}, 1, "usage:poold <vob_path>"},
        {{"-VerAll"}, 0, "poold" + std::string(28, ' ')},
        {{"-d", s.dir + "/none"}, 1, "Unable to change directory to \"" + s.dir + "/none\""},
        // A broker argument naming no socket: the exit path, with the fixed
        // code of a status past 255.
        {{s.dir, "-S5:99,udp"}, PFM_EXIT_CODE_WIDE, "Exiting, status = 1001"},
        {{"-d", other.dir}, 1,
         "specifies incorrect hostname for server; expected hostname: elsewhere.example"},
    };
    // The broker's log is shared by the whole suite and already holds reports of other servers, so
    // the count is compared with its value before the loop and not with zero.
    const size_t before = g_broker->lines("reports").size();
    for (const row &w : rows) {
        std::string cmd = POOLD;
        // The quotes keep an empty argument alive: the row with an empty wait time reaches poold
        // as '' and not as a missing operand.
        for (const std::string &a : w.args) cmd += " '" + a + "'";
        std::string out;
        EXPECT_EQ(run(cmd, &out), w.rc) << cmd;
        EXPECT_NE(out.find(w.says), std::string::npos) << cmd << "\n" << out;
    }
    EXPECT_EQ(g_broker->lines("reports").size(), before) << "none of them registered";
}

TEST_F(Poold, AStoragePathFollowedByAFlagStartsAndTheStartLineShowsTheOptions) {
    const stg s = make_stg("swap");
    server p;
    // server::start() appends -d, so poold gets the path first and -d last. Once these two change
    // places the line reads -d -v -W 7 -F -N and then the path, and 7 still follows its -W.
    ASSERT_TRUE(p.start({s.dir, "-v", "-W", "7", "-F", "-N"}));
    EXPECT_TRUE(p.saw("debug=1, verbose=1, dont_fsync=1, check_for_nulls=1, wait_time=7ms"))
        << p.out;
    // Only the first and last change places: the rest stays a flag list.
    server q;
    ASSERT_TRUE(q.start({make_stg("swap2").dir, "-v"})) << q.out;
    // Without -W the wait time shows 500ms, and without -F and -N the two switches they set read
    // 0.
    EXPECT_TRUE(q.saw("debug=1, verbose=1, dont_fsync=0, check_for_nulls=0, wait_time=500ms"))
        << q.out;
}

TEST_F(Poold, TheLockFilesKeepASecondPooldAndAnAdminProcessOut) {
    const stg s = make_stg("lock");
    {
        // The inner block ends this server before the admin check starts. Otherwise the later runs
        // on the same directory would be turned away by its .pid lock and not by .pid_admin.
        server p;
        ASSERT_TRUE(p.start({s.dir}));
        std::string out;
        EXPECT_EQ(run(std::string(POOLD) + " -d " + s.dir, &out), 1);
        EXPECT_NE(out.find("Already running as pid " + std::to_string(p.pid())), std::string::npos)
            << out;
    }
    // A helper holding .pid_admin.
    int go[2], ready[2];
    // Two pipes keep the helper in step: over ready it reports whether it got the lock, and over
    // go it is told to finish.
    ASSERT_EQ(pipe(go), 0);
    ASSERT_EQ(pipe(ready), 0);
    const std::string admin = s.dir + "/.pid_admin";
    // The lock has to belong to another process, because the message checked below names the
    // holder's pid.
    pid_t helper = fork();
    if (helper == 0) {
        pid_t who;
        char c = server_lock_set(admin.c_str(), &who) >= 0 ? 'y' : 'n';
        (void)!write(ready[1], &c, 1);
        (void)!read(go[0], &c, 1);
        // _exit skips the exit handlers and static destructors that the child inherited, so the
        // copy of the test process cannot touch the broker or the test report.
        _exit(0);
    }
    char c = 0;
    // This read blocks until the helper has tried the lock. Without it poold might start before
    // .pid_admin is held and find nothing in its way.
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    std::string out;
    EXPECT_EQ(run(std::string(POOLD) + " -d " + s.dir, &out), 1);
    EXPECT_NE(out.find("Temporarily unavailable, admin process running as pid " +
                       std::to_string(helper)),
              std::string::npos)
        << out;
    (void)!write(go[1], "x", 1);
    // Waiting for the helper to end makes sure that its lock is gone before poold is started
    // again.
    EXPECT_EQ(orvo_test::wait_child(helper, 10000), 0);
    server p;
    ASSERT_TRUE(p.start({s.dir}));
    pid_t who = 0;
    // A handle of 0 or more means that the lock was free and is now held by the test, so it is
    // cleared at once. On .pid the call gives -2 and puts the holder's pid into who.
    int h = server_lock_set(admin.c_str(), &who);
    EXPECT_GE(h, 0) << ".pid_admin is left free";
    server_lock_clear(admin.c_str(), h);
    EXPECT_EQ(server_lock_set((s.dir + "/.pid").c_str(), &who), -2);
    EXPECT_EQ(who, p.pid());
    for (int fd : {go[0], go[1], ready[0], ready[1]}) close(fd);
}

TEST_F(Poold, WithoutAnIdentityItServesOnlyContactAndExitAndTakesNoPidLock) {
    const stg s = make_stg("restricted", false);
    server p;
    ASSERT_TRUE(p.start({s.dir}));
    EXPECT_FALSE(fs::exists(s.dir + "/.pid"));
    client c("udp", p.udp, s.replica_uuid);
    EXPECT_EQ(c.call("contact 5"), "status 0 level 5 uuid " + vobsvr_test::words(s.replica_uuid));
    // The refusal comes from the RPC layer and not from a handler. The symlink line shows the
    // difference: a poold with an identity answers it with status 1001, here it ends as rpc 10.
    for (const char *line : {"owner", "time 1 1", "feature checkvob 1", "symlink"})
        EXPECT_EQ(c.call(line), "rpc 10") << line;  // PROC_UNAVAIL
    EXPECT_EQ(c.call("exit"), "status 0");
    EXPECT_EQ(p.wait(), 0);
    EXPECT_TRUE(p.saw("Exiting, status = 0")) << p.out;
}

// ---- both ways with the broker, rpcinfo and the libtirpc client ----

// rpcinfo pings the program on both sockets (Debian's rpcinfo asks
// rpcbind even with -n: the program is listed there for the ping only).
void ping_with_rpcinfo(int udp, int tcp) {
    ORVO_REQUIRE_PEER(!orvo_test::run_cmd("command -v rpcinfo").empty(), "rpcinfo");
    ORVO_REQUIRE_PEER(rpcbind_probe::answers(), "an rpcbind on loopback");
    for (const char *proto : {"udp", "tcp"}) {
        const int port = proto[0] == 'u' ? udp : tcp;
        const ks_netconfig *nc = ks_getnetconfigent(proto);
        sockaddr_in a = loopback(port);
        ks_netbuf nb = {sizeof a, sizeof a, &a};
        std::string out;
        {
            // The lock covers set, ping and unset, because rpcbind keeps a single address for a
            // program, version and transport, and another test's poold would compete for the same
            // entry.
            rpcbind_probe::listing_lock one_listing;
            ASSERT_EQ(ks_rpcb_set(VOBSVR, VOBSVR_VERS, nc, &nb), 1);
            out = orvo_test::run_cmd("rpcinfo -n " + std::to_string(port) + " -" + proto[0] +
                                     " 127.0.0.1 390514 3 2>&1");
            // The entry is withdrawn before the output is judged, so a failed expectation leaves
            // no stale address in rpcbind.
            ks_rpcb_unset(VOBSVR, VOBSVR_VERS, nc);
        }
        EXPECT_NE(out.find("program 390514 version 3 ready and waiting"), std::string::npos)
            << proto << ": " << out;
    }
}

void talk_with_tirpc(const stg &s, int udp, int tcp) {
    for (const std::string proto : {"udp", "tcp"}) {
        client c(proto, proto == "udp" ? udp : tcp, s.replica_uuid);
        EXPECT_EQ(c.call("contact 5"), "status 0 level 5 uuid " + vobsvr_test::words(s.replica_uuid))
            << proto;
        EXPECT_EQ(c.call("feature checkvob 1"), "status 0 answer 0") << proto;
        // rfind with position 0 can match only at the start, which makes it a prefix test. The
        // user and whatever follows depend on who runs the tests, so just the fixed beginning is
        // compared.
        EXPECT_EQ(c.call("owner").rfind("status 0 user ", 0), 0u) << proto;
    }
}

TEST_F(Poold, ByHandItMakesBothSocketsRegistersUdpThenTcpAndAnswersBoth) {
    const stg s = make_stg("hand");
    server p;
    ASSERT_TRUE(p.start({s.dir}));
    EXPECT_LT(p.udp_line, p.tcp_line) << "the UDP registration comes first";
    // The blanks on both sides make the path match as a whole field, so a longer path that merely
    // begins with it does not count.
    EXPECT_NE(p.registered_udp.find(" " + s.dir + " "), std::string::npos) << p.registered_udp;
    EXPECT_TRUE(p.saw("using " + s.dir + ", on host: ")) << p.out;
    talk_with_tirpc(s, p.udp, p.tcp);
    ping_with_rpcinfo(p.udp, p.tcp);
    // No busy or idle reports.
    for (const std::string &l : reports_of(p.pid()))
        EXPECT_EQ(l.rfind("register ", 0), 0u) << l;
}

// As a Linux host is set up: the product group is the owner's own group,
// whose name is also the owner's (root and root), and the storage is owned
// by root in that group.
TEST_F(Poold, ItStartsWhenTheProductGroupIsTheOwnersOwnGroupOfTheSameName) {
    ORVO_NEEDS_ROOT(orvo_test::kIdentityFilesNeedRoot);
    const std::string accounts = hubd_env().root / "accounts";
    const std::string root_group = "S-1-5-21-1-2-3-3000";
    std::ofstream(accounts, std::ios::app) << "account|group|HOST|root|" << root_group << "|||||gid=0\n";
    ASSERT_EQ(ntregy_set_param(NTREGY_KORVEL_GROUP_NAME, "root", nullptr), 0u);
    // The destructor puts the host back on every way out, including the early return of a failed
    // ASSERT. Since undo is declared before the server and the client, it is destroyed after them,
    // and poold does not see the accounts change while it runs.
    struct restore {
        std::string file;
        ~restore() {
            ntregy_del_param(NTREGY_KORVEL_GROUP_NAME, nullptr);
            std::ofstream(file) << storage_test::accounts_with_this_user();
            cred_test::host_env::reload();
        }
    } undo{accounts};
    cred_test::host_env::reload();
    const stg s = make_stg("own_group");
    auto pg = storage_test::nt(("NT:" + root_group).c_str());
    auto ids = storage_test::ids(storage_test::kRoot, ("NT:" + root_group).c_str());
    // make_stg() has already saved the identity of the run user. This call writes the directory's
    // identity again with root as owner and the new group, and must come before poold starts and
    // reads it.
    ASSERT_EQ(server_write_ids(s.dir.c_str(), pg.data(), &ids, 0), 0);
    server p;
    ASSERT_TRUE(p.start({s.dir})) << p.out;
    EXPECT_TRUE(fs::exists(s.dir + "/.pid")) << "it took the identity on";
    client c("udp", p.udp, s.replica_uuid);
    EXPECT_EQ(c.call("owner").rfind("status 0 user ", 0), 0u);
    c.stop();
    EXPECT_EQ(p.out.find("Bad owner ACE"), std::string::npos) << p.out;
    EXPECT_EQ(p.out.find("Unknown style protections"), std::string::npos) << p.out;
}

TEST_F(Poold, StartedByTheBrokerItServesTheHandedSocketsAndEndsWithItsLifeline) {
    const stg s = make_stg("broker");
    // The entry ties the program, its version and both protocols to this directory and gives the
    // command line to run. It has to be in place before the find, which makes the broker start
    // poold.
    std::ofstream(hubd_env().root / "hubd/servers.conf")
        << "390514 3 udp,tcp " << s.dir << " " << POOLD << " " << s.dir << "\n";
    // A find starts it with a UDP and a TCP socket.
    hubd_handle_t *h = nullptr;
    ASSERT_EQ(hubd_get_handle(nullptr, &h), 0);
    hubd_rpc_trait_t trait{VOBSVR, VOBSVR_VERS, HUBD_PROTOCOL_UDP};
    hubd_addr_block_t found{};
    EXPECT_EQ(hubd_find_server(h, &trait, nullptr, s.dir.c_str(), &found), 0);
    hubd_free_handle(h);
    int pid = 0;
    // The log may hold start reports from earlier in the suite. The loop runs to the end, so the
    // last one, the newest, wins; the 6 skips the word start and its blank.
    for (const std::string &l : g_broker->lines("reports"))
        if (l.rfind("start ", 0) == 0) pid = std::atoi(l.c_str() + 6);
    ASSERT_GT(pid, 0);
    registration r;
    ASSERT_TRUE(wait_registered(pid, &r)) << testing::PrintToString(g_broker->lines("reports"));
    EXPECT_LT(r.udp_line, r.tcp_line);
    talk_with_tirpc(s, r.udp, r.tcp);
    ping_with_rpcinfo(r.udp, r.tcp);
    const std::string p = std::to_string(pid);
    ASSERT_EQ(g_broker->cmd("lifeline " + p), "ok");
    std::string exited;
    // The exit is not immediate, so the broker is asked again every 10 ms, up to 500 times, which
    // is about 5 s. An answer that begins with ok ends the loop, and the number after it is the
    // exit status.
    for (int i = 0; i < 500 && exited.rfind("ok", 0) != 0; ++i) {
        pause_ms(10);
        exited = g_broker->cmd("exited " + p);
    }
    EXPECT_EQ(exited, "ok 0");
}

// ---- the service procedures ----

TEST_F(Poold, ContactFeatureCheckSymlinkAndTheAddresseeCheck) {
    const stg s = make_stg("procs");
    server p;
    ASSERT_TRUE(p.start({s.dir}));
    const std::string replica = vobsvr_test::words(s.replica_uuid);
    // A refused contact level is answered with the null uuid, which the client prints as four
    // words of zeros.
    const std::string zero = "00000000 00000000 00000000 00000000";
    struct row {
        const char *line;
        std::string answer;
    } rows[] = {
        {"contact 3", "status 1007 level 5 uuid " + zero},
        {"contact 4", "status 0 level 4 uuid " + replica},
        {"contact 5", "status 0 level 5 uuid " + replica},
        {"contact 6", "status 1007 level 5 uuid " + zero},
        {"feature checkvob 1", "status 0 answer 0"},
        {"feature checkvob 2", "status 0 answer 2"},
        {"feature checkvob 0", "status 0 answer 3"},
        {"feature checkvobs 1", "status 0 answer 1"},
        {"feature - 1", "status 0 answer 1"},
        {"symlink", "status 1001"},
        {"list 50", "status 1051"},  // decoded; the client's group is no VOB group
    };
    // Each protocol gets a new client that begins with the replica's uuid, because the loop body
    // ends with the client set to a foreign one.
    for (const std::string proto : {"udp", "tcp"}) {
        client c(proto, proto == "udp" ? p.udp : p.tcp, s.replica_uuid);
        for (const row &r : rows) EXPECT_EQ(c.call(r.line), r.answer) << proto << " " << r.line;
        // The VOB's own uuid is an addressee too; another VOB's is not.
        EXPECT_EQ(c.call("uuid " + vobsvr_test::words(s.vob_uuid)), "ok");
        // The answer names the replica's uuid even though the request was addressed to the VOB's.
        EXPECT_EQ(c.call("contact 5"), "status 0 level 5 uuid " + replica) << proto;
        tbs_uuid_t other;
        tbs_uuid_gen(&other);
        EXPECT_EQ(c.call("uuid " + vobsvr_test::words(other)), "ok");
        EXPECT_EQ(c.call("contact 5"), "rpc 8") << proto;  // PROG_UNAVAIL
    }
    // With a null vob_oid every uuid passes.
    const stg n = make_stg("nulloid", true, true);
    server q;
    ASSERT_TRUE(q.start({n.dir}));
    tbs_uuid_t other;
    tbs_uuid_gen(&other);
    client c("udp", q.udp, other);
    EXPECT_EQ(c.call("contact 5"), "status 0 level 5 uuid " + vobsvr_test::words(n.replica_uuid));
}

TEST_F(Poold, ARetransmittedDatagramGetsTheSavedReplyAndAnotherPortIsServedAfresh) {
    const stg s = make_stg("dup");
    server p;
    ASSERT_TRUE(p.start({s.dir}));
    client a("udp", p.udp, s.replica_uuid);
    const std::string first = a.call("time 77 1");
    ASSERT_EQ(first.rfind("status 0 time ", 0), 0u) << first;
    // The answer carries the time, so the pause makes a handler that ran twice visible: a second
    // run would give a later time than the first, while a saved reply repeats it exactly.
    pause_ms(2);
    // The same stamp and sequence: the saved time, the handler not run again.
    EXPECT_EQ(a.call("time 77 1"), first);
    const std::string next = a.call("time 77 2");
    EXPECT_NE(next, first);
    EXPECT_EQ(a.call("time 77 2"), next);
    // The same header from another port is another request.
    client b("udp", p.udp, s.replica_uuid);
    // Stamp 77 and sequence 1 are the same as in the first request, but this client has its own
    // socket and port. A lookup by header alone would hand it the reply saved for the other
    // client.
    const std::string other = b.call("time 77 1");
    EXPECT_EQ(other.rfind("status 0 time ", 0), 0u) << other;
    EXPECT_NE(other, first);
}

TEST_F(Poold, LockServerHoldsOneConnectionAndClosesTheWaitersWhenItsHolderGoes) {
    const stg s = make_stg("lockserver");
    server p;
    ASSERT_TRUE(p.start({s.dir}));
    client udp("udp", p.udp, s.replica_uuid);
    // A datagram has no connection that could hold the lock or give it up by closing, so the
    // request is refused over UDP.
    EXPECT_EQ(udp.call("lock"), "status 1072");
    client a("tcp", p.tcp, s.replica_uuid), b("tcp", p.tcp, s.replica_uuid), w("tcp", p.tcp, s.replica_uuid);
    EXPECT_EQ(a.call("lock"), "status 0");
    EXPECT_EQ(a.call("lock"), "status 0") << "the holder asks again";
    EXPECT_EQ(b.call("lock"), "status 1088");
    // Asking twice must not list the connection twice; the answer stays the same.
    EXPECT_EQ(b.call("lock"), "status 1088") << "already waiting";
    EXPECT_EQ(w.call("lock"), "status 1088");
    // Other procedures go on for everyone.
    EXPECT_EQ(b.call("contact 5").rfind("status 0 ", 0), 0u);
    // A waiter that closes first leaves the list.
    w.stop();
    // The pause gives poold time to notice that w has closed before the holder goes, so the two
    // events are handled one after the other.
    pause_ms(50);
    a.stop();
    std::string seen;
    // poold notices the holder's closing in its own time, so b may still get normal answers for a
    // few rounds. The loop ends at the first RPC error, or after 50 tries of at least 10 ms each.
    for (int i = 0; i < 50 && seen.rfind("rpc ", 0) != 0; ++i) {
        seen = b.call("contact 5");
        pause_ms(10);
    }
    EXPECT_EQ(seen.rfind("rpc ", 0), 0u) << "poold closed the waiter: " << seen;
    client d("tcp", p.tcp, s.replica_uuid);
    // A new connection gets the lock at once, which shows that neither the old holder nor a closed
    // waiter still counts.
    EXPECT_EQ(d.call("lock"), "status 0");
    EXPECT_EQ(udp.call("contact 5").rfind("status 0 ", 0), 0u) << "still serving";
}

TEST_F(Poold, ExitComesOnlyFromTheOwnerOrRootAndReleasesThePidLock) {
    ORVO_NEEDS_ROOT("runs clients as other users (setpriv) and gives a storage directory to uid 1001");
    const stg s = make_stg("exit");
    server p;
    ASSERT_TRUE(p.start({s.dir}));
    // Another uid: AUTH_TOOWEAK, still serving.
    ORVO_REQUIRE_PEER(!orvo_test::run_cmd("command -v setpriv").empty(), "setpriv (a client of another uid)");
    for (const char *proto : {"udp", "tcp"}) {
        const int port = proto[0] == 'u' ? p.udp : p.tcp;
        const std::string cmd = "echo exit | setpriv --reuid=65534 --regid=65534 --clear-groups " +
                                std::string(POOLD_CLIENT) + " " + proto + " " +
                                std::to_string(port) + " " + vobsvr_test::words(s.replica_uuid);
        // The output comes straight from the client program and not through call(), so the leading
        // ok is still there.
        EXPECT_EQ(orvo_test::run_cmd(cmd), "ok rpc 7\n") << proto;  // RPC_AUTHERROR
    }
    // The VOB owner may stop it too: a storage directory of uid 1001.
    const stg o = make_stg("exitowner");
    // The owner is changed before poold starts, so the server comes up on a directory that already
    // belongs to uid 1001.
    ASSERT_EQ(chown(o.dir.c_str(), 1001, 1001), 0);
    server q;
    ASSERT_TRUE(q.start({o.dir}));
    const std::string owner = "echo exit | setpriv --reuid=1001 --regid=1001 --clear-groups " +
                              std::string(POOLD_CLIENT) + " udp " + std::to_string(q.udp) + " " +
                              vobsvr_test::words(o.replica_uuid);
    EXPECT_EQ(orvo_test::run_cmd(owner), "ok status 0\n");
    EXPECT_EQ(q.wait(), 0);
    client c("tcp", p.tcp, s.replica_uuid);
    EXPECT_EQ(c.call("contact 5").rfind("status 0 ", 0), 0u) << "the refusals changed nothing";
    EXPECT_EQ(c.call("exit"), "status 0");
    EXPECT_EQ(p.wait(), 0);
    EXPECT_TRUE(p.saw("Exiting, status = 0")) << p.out;
    pid_t who = 0;
    // Taking the lock proves that poold let go of it. The test then holds it itself and has to
    // clear it again.
    int h = server_lock_set((s.dir + "/.pid").c_str(), &who);
    EXPECT_GE(h, 0) << ".pid released";
    server_lock_clear((s.dir + "/.pid").c_str(), h);
    // Its service is gone with its sockets.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = loopback(p.tcp);
    // With the listening socket closed nothing answers on the old port, so connect must fail.
    EXPECT_NE(connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    close(fd);
}

TEST_F(Poold, TheInterruptSignalExitsThroughTheExitPath) {
    const stg s = make_stg("sigint");
    server p;
    ASSERT_TRUE(p.start({s.dir}));
    ASSERT_EQ(kill(p.pid(), SIGINT), 0);
    // An exit status of 0 together with the exit line shows that poold handled the signal and left
    // in order, as after an exit request, instead of being killed by it.
    EXPECT_EQ(p.wait(), 0);
    EXPECT_TRUE(p.saw("Exiting, status = 0")) << p.out;
    pid_t who = 0;
    int h = server_lock_set((s.dir + "/.pid").c_str(), &who);
    // The .pid lock can be taken again, as after the exit command.
    EXPECT_GE(h, 0);
    server_lock_clear((s.dir + "/.pid").c_str(), h);
}

}  // namespace
