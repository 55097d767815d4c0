// xferd as a process, started by hand and by the stand-in broker, on VOB
// storage directories that vobgen makes and on view storage directories:
// rpcinfo (with the loopback rpcbind), the libtirpc client of
// peer/kvfs_client.x and raw records talk to it over loopback; the broker's
// report log shows its registration.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "lib/kvfs/client/kvfs_clnt.h"
#include "lib/kvfs/client/kvfs_xdr.h"
#include "lib/ks/netconfig.h"
#include "lib/ks/rpcb_clnt.h"
#include "lib/ks/tests/support/rpcbind_probe.h"
#include "lib/ks/xdr.h"
#include "lib/tbs/tbs_xdr.h"
#include "tests/common/busy_close.h"
#include "tests/common/peer.h"
#include "tests/common/raw_rpc.h"
#include "tests/common/slow_reader.h"
#include "tests/xferd/support/xferd_env.h"

using namespace xferd_test;

namespace {

// RPC client statuses of the libtirpc client's "ok rpc N".
constexpr int RPC_AUTHERROR = 7, RPC_PROCUNAVAIL = 10;

using orvo_test::loopback_addr;

void ping_with_rpcinfo(int port, uint32_t program) {
    ORVO_REQUIRE_PEER(!orvo_test::run_cmd("command -v rpcinfo").empty(), "rpcinfo");
    ORVO_REQUIRE_PEER(rpcbind_probe::answers(), "an rpcbind on loopback");
    const ks_netconfig *nc = ks_getnetconfigent("tcp");
    sockaddr_in a = loopback_addr(port);
    ks_netbuf nb = {sizeof a, sizeof a, &a};
    std::string out;
    {
        rpcbind_probe::listing_lock one_listing;
        ASSERT_EQ(ks_rpcb_set(program, 1, nc, &nb), 1);
        out = orvo_test::run_cmd("rpcinfo -n " + std::to_string(port) + " -t 127.0.0.1 " +
                                 std::to_string(program) + " 1 2>&1");
        ks_rpcb_unset(program, 1, nc);
    }
    EXPECT_NE(out.find("program " + std::to_string(program) + " version 1 ready and waiting"),
              std::string::npos)
        << out;
}

TEST_F(Xferd, CommandLineErrorsPrintTheUsage) {
    const stg s = make_vob("cmd");
    struct row {
        std::vector<std::string> args;
        int rc;
        std::string says;
    } rows[] = {
        {{}, 1, "usage:xferd [-d level] <storage_dir>"},
        {{"-x", s.dir}, 1, "usage:xferd [-d level] <storage_dir>"},
        {{s.dir, s.dir}, 1, "usage:xferd [-d level] <storage_dir>"},
        // A level that is no decimal number.
        {{"-d", "x", s.dir}, 1, "usage:xferd [-d level] <storage_dir>"},
        {{"-d", "4x", s.dir}, 1, "usage:xferd [-d level] <storage_dir>"},
        {{"-d", "", s.dir}, 1, "usage:xferd [-d level] <storage_dir>"},
        {{"-d", "99999999999", s.dir}, 1, "usage:xferd [-d level] <storage_dir>"},
        {{"-Version"}, 0, "xferd" + std::string(28, ' ')},
        {{"-d", "1", s.dir + "/none"}, 1, "Invalid storage directory: " + s.dir + "/none."},
    };
    const size_t before = g_broker->lines("reports").size();
    for (const row &w : rows) {
        std::string cmd = XFERD;
        for (const std::string &a : w.args) cmd += " '" + a + "'";
        std::string out;
        EXPECT_EQ(run(cmd, &out), w.rc) << cmd;
        EXPECT_NE(out.find(w.says), std::string::npos) << cmd << "\n" << out;
    }
    EXPECT_EQ(g_broker->lines("reports").size(), before) << "none of them registered";
}

// Both programs by hand: registered, pinged by rpcinfo, and answering the
// libtirpc client's contact and file-status calls; a path first and one
// flag after it change places.
TEST_F(Xferd, ByHandItRegistersAndAnswersRpcinfoAndTheTirpcClient) {
    const stg s = make_vob("hand", {"s/sdft/a.c:4096"});
    for (bool unshared : {false, true}) {
        const uint32_t program = unshared ? 390528 : 390527;
        server p;
        // The unshared one: "stg -1", whose two arguments change places.
        ASSERT_TRUE(unshared ? p.start({s.dir, "-1"}, {}, program, false) : p.start({s.dir}))
            << p.out;
        EXPECT_NE(p.registered.find(" " + s.dir + " "), std::string::npos) << p.registered;
        if (!unshared) EXPECT_TRUE(p.saw("Shared: ")) << p.out;
        ping_with_rpcinfo(p.port, program);
        client c(p.port, program);
        EXPECT_EQ(c.call("contact 3 " + words(s.replica)),
                  std::string("status 0 version 3 sharing ") + (unshared ? "3" : "1"));
        EXPECT_EQ(c.call("fstat 1 s/sdft/a.c"), "status 0 type 1 size 4096");
        EXPECT_EQ(c.call("exit"), "status 0");
        EXPECT_EQ(p.wait(), 0);
        if (!unshared) EXPECT_TRUE(p.saw("Exiting, status = 0")) << p.out;
    }
}

TEST_F(Xferd, StartedByTheBrokerForAClientItServesAndStops) {
    const stg s = make_vob("broker", {"s/sdft/b.c:100"});
    std::ofstream(hubd_env().root / "hubd/servers.conf")
        << "390527 1 tcp " << s.dir << " " << XFERD << " " << s.dir << "\n";
    kvfs_handle_t *h = nullptr;
    ASSERT_EQ(kvfs_clnt_open(nullptr, &s.replica, s.dir.c_str(), 0, &h), 0);
    int pid = 0;
    for (const std::string &l : g_broker->lines("reports"))
        if (l.rfind("start ", 0) == 0) pid = std::atoi(l.c_str() + 6);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(h->sharing, 1u);
    tbs_fstat_db_t rec{};
    EXPECT_EQ(kvfs_clnt_get_fstat(h, "s/sdft/b.c", 1, &rec), 0);
    EXPECT_EQ(rec.size, 100u);
    // On the socket the broker handed it: rpcinfo and the libtirpc client.
    int port = 0;
    const std::string tag = "register " + std::to_string(pid) + " 390527 1 2 ";
    for (const std::string &l : g_broker->lines("reports"))
        if (l.rfind(tag, 0) == 0) port = std::atoi(l.c_str() + l.rfind(':') + 1);
    ASSERT_GT(port, 0);
    ping_with_rpcinfo(port, 390527);
    {
        client c(port);
        EXPECT_EQ(c.call("contact 3 " + words(s.replica)), "status 0 version 3 sharing 1");
        EXPECT_EQ(c.call("fstat 1 s/sdft/b.c"), "status 0 type 1 size 100");
    }
    EXPECT_EQ(kvfs_clnt_exit(h), 0);
    kvfs_clnt_free(&h);
    std::string exited;
    for (int i = 0; i < 500 && exited.rfind("ok", 0) != 0; ++i) {
        pause_ms(10);
        exited = g_broker->cmd("exited " + std::to_string(pid));
    }
    EXPECT_EQ(exited, "ok 0");
    std::ofstream(hubd_env().root / "hubd/servers.conf") << "";
}

TEST_F(Xferd, ContactAnswersByUuidVersionAndSharing) {
    const stg s = make_vob("contact");
    const stg v = make_view("contactview");
    tbs_uuid_t other;
    tbs_uuid_gen(&other);
    struct row {
        const stg *on;
        bool unshared;
        std::string line, answer;
    } rows[] = {
        {&s, false, "contact 3 " + words(s.replica), "status 0 version 3 sharing 1"},
        {&s, false, "contact 2 " + words(s.replica), "status 1007 version 3 sharing 1"},
        {&s, false, "contact 3 " + words(other), "status 1017 version 3 sharing 1"},
        {&s, true, "contact 3 " + words(s.replica), "status 0 version 3 sharing 3"},
        {&v, false, "contact 3 " + words(v.replica), "status 0 version 3 sharing 1"},
        {&v, false, "contact 3 " + words(other), "status 1018 version 3 sharing 1"},
    };
    for (const row &r : rows) {
        server p;
        const uint32_t program = r.unshared ? 390528 : 390527;
        std::vector<std::string> args = {r.on->dir};
        if (r.unshared) args.insert(args.begin(), "-1");
        ASSERT_TRUE(p.start(args, {}, program)) << p.out;
        client c(p.port, program);
        EXPECT_EQ(c.call(r.line), r.answer) << r.line;
        // A view's files are served with the view's uuid.
        if (r.on == &v) EXPECT_EQ(c.call("fstat 1 sub/f"), "status 0 type 1 size 9");
        c.stop();
        p.proc.stop();
    }
}

// Disabled by parameter 29, or by KvfsServer=no in poold.conf over "yes"
// in kvfs.conf: 1002 to contact and to the file requests; the numbers
// without a row are unavailable either way.
TEST_F(Xferd, ADisabledServerAnswers1002AndProceduresWithoutARowAreUnavailable) {
    const stg s = make_vob("disabled", {"s/sdft/f:10"});
    char host_conf[1024];
    tbs_product_host_config_dir(host_conf, "kvfs.conf");
    fs::create_directories(fs::path(host_conf).parent_path());
    struct row {
        const char *why;
        int param29;
        const char *host_text, *stg_text;
        bool disabled;
    } rows[] = {
        {"parameter 29", 1, "", "", true},
        {"poold.conf over kvfs.conf", -1, "KvfsServer=yes\n", "KvfsServer=no\n", true},
        {"poold.conf enabling", -1, "KvfsServer=no\n", "KvfsServer=yes\n", false},
        {"nothing", -1, "", "", false},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.why);
        if (r.param29 >= 0) {
            uint32_t v = uint32_t(r.param29);
            ASSERT_EQ(ntregy_set_param(NTREGY_DISABLE_KVFS_SERVER, &v, nullptr), 0u);
        } else {
            ntregy_del_param(NTREGY_DISABLE_KVFS_SERVER, nullptr);
        }
        std::ofstream(host_conf) << r.host_text;
        std::ofstream(s.at("poold.conf")) << r.stg_text;
        server p;
        ASSERT_TRUE(p.start({s.dir})) << p.out;
        client c(p.port);
        const std::string off = "status 1002";
        EXPECT_EQ(c.call("contact 3 " + words(s.replica)),
                  r.disabled ? "status 1002 version 3 sharing 1" : "status 0 version 3 sharing 1");
        EXPECT_EQ(c.call("fstat 1 s/sdft/f"), r.disabled ? off : "status 0 type 1 size 10");
        EXPECT_EQ(c.call("store s/sdft/new 1 5"), r.disabled ? off : "status 0");
        if (r.disabled) {
            EXPECT_EQ(c.call("send s/sdft/f"), off);
            for (const char *n : {"3", "4", "5", "9", "100"})
                EXPECT_EQ(c.call(std::string("proc ") + n), "rpc " + std::to_string(RPC_PROCUNAVAIL))
                    << n;
        }
        c.stop();
        p.proc.stop();
        EXPECT_FALSE(fs::exists(s.at("s/sdft/new")));
    }
    fs::remove(s.at("poold.conf"));
}

// Pathnames that leave the storage directory, follow a link or name a
// file a store must not write: refused, and nothing changes.
TEST_F(Xferd, PathsOutsideTheStorageAndStoresIntoItsOwnFilesAreRefused) {
    const stg s = make_vob("paths", {"s/sdft/f:10"});
    fs::create_symlink("/etc", s.at("s/sdft/lnk"));
    std::ofstream(s.at("s/sdft/lnk2")).close();
    server p;
    ASSERT_TRUE(p.start({s.dir})) << p.out;
    client c(p.port);
    struct row {
        const char *line;
        const char *answer;
    } rows[] = {
        {"fstat 1 ../x", "status 1072"},
        {"fstat 1 /etc/passwd", "status 1072"},
        {"fstat 1 s/../../x", "status 1072"},
        {"fstat 1 s\\..\\..\\x", "status 1072"},
        {"fstat 1 -", "status 1072"},
        {"send ../x", "status 1072"},
        {"send /etc/passwd", "status 1072"},
        {"store ../x 1 4", "status 1072"},
        {"store s/../../x 1 4", "status 1072"},
        {"fstat 1 s/sdft/lnk/passwd", "status 1063"},
        {"send s/sdft/lnk/passwd", "status 1063"},
        {"store s/sdft/lnk/x 1 4", "status 1063"},
        {"store db/vob_db.dbd 1 4", "status 1063"},
        {"store identity.sd 1 4", "status 1063"},
        {"store vob_oid 1 4", "status 1063"},
    };
    const std::string db = text_of(s.at("db/vob_db.dbd")), id = text_of(s.at("identity.sd")),
                      oid = text_of(s.at("vob_oid"));
    for (const row &r : rows) EXPECT_EQ(c.call(r.line), r.answer) << r.line;
    EXPECT_EQ(text_of(s.at("db/vob_db.dbd")), db);
    EXPECT_EQ(text_of(s.at("identity.sd")), id);
    EXPECT_EQ(text_of(s.at("vob_oid")), oid);
    EXPECT_FALSE(fs::exists("/etc/x"));
    EXPECT_EQ(c.call("contact 3 " + words(s.replica)), "status 0 version 3 sharing 1")
        << "still serving";
}

// Another verified user: no file of the VOB owner's that only the owner
// may read, and no exit; a user claiming another's ids is not believed.
TEST_F(Xferd, AnotherUserGetsNoPrivateFileAndCannotStopTheServer) {
    ORVO_REQUIRE_PEER(!orvo_test::run_cmd("command -v setpriv").empty(), "setpriv (a client of another uid)");
    const stg s = make_vob("access", {"s/sdft/open:10", "s/sdft/secret:10"});
    protect(s, "s/sdft/secret", 0600);
    server p;
    ASSERT_TRUE(p.start({s.dir})) << p.out;
    // bob of the accounts, as Linux uid 1002.
    const std::string bob = "setpriv --reuid=1002 --regid=1002 --clear-groups";
    client o(p.port, 390527, bob, storage_test::kBob, "NT:S-1-5-21-1-2-3-513");
    EXPECT_EQ(o.call("fstat 1 s/sdft/secret"), "status 1063");
    EXPECT_EQ(o.call("send s/sdft/secret"), "status 1063");
    EXPECT_EQ(o.call("fstat 1 s/sdft/open"), "status 0 type 1 size 10");
    EXPECT_EQ(o.call("exit"), "rpc " + std::to_string(RPC_AUTHERROR));
    o.stop();
    // The same user claiming to be root: not believed.
    client liar(p.port, 390527, bob);
    EXPECT_EQ(liar.call("fstat 1 s/sdft/open"), "rpc " + std::to_string(RPC_AUTHERROR));
    liar.stop();
    client r(p.port);
    EXPECT_EQ(r.call("fstat 1 s/sdft/secret"), "status 0 type 1 size 10");
    EXPECT_EQ(r.call("exit"), "status 0");
    EXPECT_EQ(p.wait(), 0);
}

// A hostile local user (bob) keeps xferd busy with refused exits on one
// connection, claiming root's ids, sends an exit on a second connection
// and closes it at once: xferd judges it by the peer named at accept (or
// serves nothing to a peer gone before the accept), never by the closed
// socket's row, which reads uid 0: it keeps serving.
TEST_F(Xferd, ABusyServerJudgesAClosedConnectionByItsPeerAtAccept) {
    const stg s = make_vob("busy");
    server p;
    ASSERT_TRUE(p.start({s.dir})) << p.out;
    std::vector<std::string> busy;
    for (uint32_t xid = 1; xid <= 150; ++xid) busy.push_back(call_of(xid, KVFS_SERVER_EXIT, hdr(xid)));
    const orvo_test::busy_close_seen seen =
        orvo_test::busy_then_close(p.port, 1002, busy, call_of(999, KVFS_SERVER_EXIT, hdr(999)));
    EXPECT_TRUE(seen.busy_started);
    EXPECT_EQ(seen.busy_replies, 150);
    client c(p.port);
    EXPECT_EQ(c.call("contact 3 " + words(s.replica)), "status 0 version 3 sharing 1") << "serving";
    EXPECT_TRUE(orvo_test::still_running(p.proc.pid())) << "xferd running";
    EXPECT_EQ(c.call("exit"), "status 0");
    EXPECT_EQ(p.wait(), 0);
}

// ---- hostile requests ----

using orvo_test::put_word;
void put(std::string *s, uint32_t v) { put_word(s, v); }
uint32_t word(const std::string &s, size_t i) { return orvo_test::word_at(s, i); }
using tcp_peer = orvo_test::raw_tcp_peer;

// A client that calls and never reads: the other client is answered all
// the while, and the slow one is dropped at the write wait of its reply.
TEST_F(Xferd, AClientThatNeverReadsHoldsNobodyUpAndIsDroppedAtTheWriteWait) {
    const stg s = make_vob("slow");
    server p;
    ASSERT_TRUE(p.start({s.dir}, orvo_test::slow_reader_env("XFERD_WRITE_WAIT", 3))) << p.out;
    orvo_test::slow_reader_case c;
    c.port = p.port, c.prog = 390527, c.vers = 1, c.write_wait_s = 3;
    c.log = [&] {
        for (std::string l; !(l = p.proc.read_line(300)).empty();) p.out += l + "\n";
        return p.out;
    };
    orvo_test::expect_slow_reader_held_nobody(orvo_test::slow_reader_run(c), 3);
}

TEST_F(Xferd, HostileRequestsAreRefusedAtTheRpcLevelAndServingGoesOn) {
    const stg s = make_vob("hostile", {"s/sdft/f:10"});
    server p;
    ASSERT_TRUE(p.start({s.dir})) << p.out;
    enum { SUCCESS = 0, PROC_UNAVAIL = 3, GARBAGE_ARGS = 4 };
    std::string big, huge, bad_sid;
    put(&big, 0x80000000u);
    put(&huge, 0x7ffffff0u);
    std::string stat_words;
    for (int i = 0; i < 4; ++i) put(&stat_words, 1);
    put(&bad_sid, 99);  // a SID longer than any
    std::string contact = hdr(1);
    put(&contact, 3);
    for (int i = 0; i < 4; ++i) put(&contact, 0);
    struct row {
        const char *what;
        uint32_t proc;
        std::string args;
        int want;
    } rows[] = {
        {"no arguments", 8, "", GARBAGE_ARGS},
        {"half a header", 1, hdr(1).substr(0, 6), GARBAGE_ARGS},
        {"a header without the version", 1, hdr(1), GARBAGE_ARGS},
        {"a path of 2^31 bytes", 8, hdr(1) + std::string(4, '\0') + big, GARBAGE_ARGS},
        {"a path longer than the record", 6, hdr(1) + huge + "abcd", GARBAGE_ARGS},
        {"a status record with a lying SID", 7,
         hdr(1) + std::string("\0\0\0\4s/ab", 8) + stat_words + bad_sid, GARBAGE_ARGS},
        {"a status record cut short", 7, hdr(1) + std::string("\0\0\0\4s/ab", 8) + stat_words,
         GARBAGE_ARGS},
        {"procedure 9", 9, hdr(1), PROC_UNAVAIL},
        {"procedure 4", 4, hdr(1), PROC_UNAVAIL},
        {"contact of another storage", 1, contact, SUCCESS},
    };
    tcp_peer t(p.port);
    uint32_t xid = 100;
    for (const row &r : rows) {
        ++xid;
        EXPECT_EQ(state_of(t.ask(call_of(xid, r.proc, r.args)), xid), r.want) << r.what;
        tcp_peer fresh(p.port);
        ++xid;
        EXPECT_EQ(state_of(fresh.ask(call_of(xid, 1, contact)), xid), SUCCESS) << "after " << r.what;
    }
    // A record mark past what a call may hold closes only that connection.
    {
        tcp_peer liar(p.port);
        std::string mark;
        put(&mark, 0xffffffffu);
        ASSERT_TRUE(liar.send_raw(mark + "xxxx"));
        EXPECT_TRUE(liar.closed());
    }
    client c(p.port);
    EXPECT_EQ(c.call("contact 3 " + words(s.replica)), "status 0 version 3 sharing 1");
}

// A pathname whose wire bytes hold a NUL names another file as a C string
// ("c/cdft/n" for "c/cdft/n\0/../x"): a store, a fetch and a status read
// of it are refused with 1072 and nothing is written or sent.
TEST_F(Xferd, APathnameHoldingANulIsRefusedAndNothingIsWritten) {
    const stg s = make_vob("nul", {"c/cdft/n:10"});
    server p;
    ASSERT_TRUE(p.start({s.dir})) << p.out;
    const std::string name("c/cdft/n\0/../x", 15), shown = s.at("c/cdft/n");
    const std::string before = text_of(shown);
    auto names_in = [](const std::string &dir) {
        std::set<std::string> names;
        for (const auto &e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
        return names;
    };
    const std::set<std::string> pool = names_in(s.at("c/cdft"));
    auto pname = [&](uint32_t seq) {
        std::string a = hdr(seq);
        put(&a, uint32_t(name.size()));
        return a + name + std::string((4 - name.size() % 4) % 4, '\0');
    };
    std::string fstat_args = hdr(3);
    put(&fstat_args, 1);
    fstat_args += pname(3).substr(12);
    struct row {
        const char *what;
        std::string call;
    } rows[] = {
        {"store", store_call(1, name, 4)},
        {"fetch", call_of(2, 6, pname(2))},
        {"status", call_of(3, 8, fstat_args)},
    };
    std::string contact = hdr(9);
    put(&contact, 3);
    for (int i = 0; i < 4; ++i) put(&contact, 0);
    uint32_t xid = 0;
    for (const row &r : rows) {
        tcp_peer t(p.port);
        const std::string reply = t.ask(r.call);
        ++xid;
        ASSERT_EQ(state_of(reply, xid), 0) << r.what;
        EXPECT_EQ(int32_t(word(reply, 7)), 1072) << r.what;
        // No stream follows a refusal: the connection goes on with RPC.
        EXPECT_EQ(state_of(t.ask(call_of(90 + xid, 1, contact)), 90 + xid), 0) << r.what;
    }
    EXPECT_EQ(text_of(shown), before);
    EXPECT_FALSE(fs::exists(s.at("c/x")));
    EXPECT_EQ(names_in(s.at("c/cdft")), pool) << "nothing beside it";
    client c(p.port);
    EXPECT_EQ(c.call("contact 3 " + words(s.replica)), "status 0 version 3 sharing 1");
}

// A store whose stream lies about its blocks fails the transfer: the
// connection closes, no file or temporary file is left, and serving goes on.
TEST_F(Xferd, AStoreWhoseStreamLiesLeavesNoFile) {
    const stg s = make_vob("liar");
    server p;
    ASSERT_TRUE(p.start({s.dir})) << p.out;
    struct row {
        const char *what;
        std::string stream;
    } rows[] = {
        {"a block of 2^31 bytes", [] {
             std::string b = "KVFS";
             put(&b, 1), put(&b, 0), put(&b, 10), put(&b, 0x80000000u);
             return b;
         }()},
        {"a block past the size", [] {
             std::string b = "KVFS";
             put(&b, 1), put(&b, 0), put(&b, 10), put(&b, 11);
             return b + std::string(11, 'x');
         }()},
        {"a foreign header", [] {
             std::string b = "XXXX";
             put(&b, 1), put(&b, 0), put(&b, 10);
             return b;
         }()},
        {"a wrong total", [] {
             std::string b = "KVFS";
             put(&b, 1), put(&b, 0), put(&b, 10), put(&b, 10);
             b += std::string(10, 'x');
             put(&b, 0), put(&b, 0), put(&b, 9), put(&b, 0);
             return b;
         }()},
        {"a stream cut short", [] {
             std::string b = "KVFS";
             put(&b, 1), put(&b, 0), put(&b, 10), put(&b, 10);
             return b + "xxx";
         }()},
    };
    uint32_t xid = 500;
    int n = 0;
    for (const row &r : rows) {
        const std::string name = "s/sdft/up" + std::to_string(n++);
        {
            tcp_peer t(p.port);
            ++xid;
            const std::string reply = t.ask(store_call(xid, name, 10));
            ASSERT_EQ(state_of(reply, xid), 0) << r.what;
            ASSERT_EQ(int32_t(word(reply, 7)), 0) << r.what;
            ASSERT_TRUE(t.send_raw(r.stream)) << r.what;
            if (std::string(r.what) == "a stream cut short") shutdown(t.fd, SHUT_WR);
            EXPECT_TRUE(t.closed()) << r.what;
        }
        for (int i = 0; i < 100; ++i) {
            bool left = false;
            for (const auto &e : fs::directory_iterator(s.at("s/sdft")))
                left |= e.path().filename().string().rfind("up", 0) == 0;
            if (!left) break;
            pause_ms(20);
        }
        for (const auto &e : fs::directory_iterator(s.at("s/sdft")))
            EXPECT_NE(e.path().filename().string().rfind("up", 0), 0u) << r.what << ": " << e.path();
        // Reported as failed at its start or aborted later.
        const std::string leaf = name.substr(name.rfind('/') + 1);
        bool reported = false;
        for (int i = 0; i < 50 && !reported; ++i) {
            reported = p.out.find(leaf + "\"): ") != std::string::npos ||
                       p.out.find("'" + name + "' aborted") != std::string::npos;
            if (!reported) p.saw("\n" + leaf, 100);
        }
        EXPECT_TRUE(reported) << r.what << "\n" << p.out;
    }
    client c(p.port);
    EXPECT_EQ(c.call("contact 3 " + words(s.replica)), "status 0 version 3 sharing 1");
}

}  // namespace
