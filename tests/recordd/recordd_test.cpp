// recordd as a process: started by the stand-in broker and by hand, with
// the stand-in lock manager and a storage directory whose host file names
// this host (the registry lists no replica).  Clients of the system's own
// RPC layer and rpcinfo talk to it over loopback.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "include/tbs_uuid.h"
#include "lib/hubd/client/hubd.h"
#include "lib/hubd/client/tests/support/hubd_env.h"
#include "lib/ks/netconfig.h"
#include "lib/ks/rpcb_clnt.h"
#include "lib/ks/tests/support/rpcbind_probe.h"
#include "lib/db/api/db1.h"
#include "lib/db/api/db1_util.h"
#include "lib/db/api/db2_obj.h"
#include "lib/db/api/db_open.h"
#include "lib/db/api/db_trans.h"
#include "lib/recordd/dbrpc_dispatch.h"
#include "tests/common/peer.h"
#include "tests/common/raw_rpc.h"
#include "tests/common/run_cmd.h"
#include "tests/common/slow_reader.h"
#include "tests/hubd/support/rgy_env.h"
#include "tests/recordd/support/recordd_env.h"

namespace fs = std::filesystem;

namespace {

void pause_ms(int ms) {
    struct timespec ts {0, ms * 1000000L};
    nanosleep(&ts, nullptr);
}

// Runs argv through the shell: its exit status, and its output in *out.
int run(const std::vector<std::string> &argv, std::string *out) {
    std::string cmd;
    for (const std::string &a : argv) {
        std::string q = "'";
        for (char ch : a) q += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
        cmd += q + "' ";
    }
    std::string all = orvo_test::run_cmd(cmd + "2>&1; echo \"rc=$?\"");
    size_t p = all.rfind("rc=");
    *out = all.substr(0, p);
    return p == std::string::npos ? -1 : std::atoi(all.c_str() + p + 3);
}

class Recordd : public testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(recordd_env::setup()); }
};

// A database directory made through the server.
std::string made_db(ks_clnt_t *c, const std::string &name) {
    std::string dir = recordd_env::storage(name);
    fs::create_directories(dir);
    EXPECT_EQ(call_contact(c, 11), 0);
    EXPECT_EQ(call_create_schema(c, dir, 80), 0);
    return dir;
}

TEST_F(Recordd, StartedByTheBrokerServesAConversationAndEndsWithItsLifeline) {
    hubd_rpc_trait_t trait{DBRPC_PROGRAM, DBRPC_VERS, HUBD_PROTOCOL_TCP};
    hubd_server_conn_t conn{};
    conn.use_tcp = 1;
    ASSERT_EQ(hubd_connect_to_server(nullptr, &trait, &conn, nullptr, "/vobs/a", "recordd"), 0);
    ks_clnt_t *c = conn.client;

    EXPECT_EQ(ks_clnt_call(c, 0, ks_xdrproc<xdr_void>, nullptr, ks_xdrproc<xdr_void>, nullptr,
                           recordd_timeout),
              0);
    std::string dir = made_db(c, "broker");
    uint32_t vob = recordd_env::add_vob_object(dir);
    ASSERT_NE(vob, 0u);
    int32_t h = -5;
    ASSERT_EQ(call_open(c, dir, &h), 0);
    EXPECT_EQ(h, 0);

    dbrpc_start_trans_get_info_req_t st{};
    st.kind = 1, st.area = 1;
    dbrpc_debug_string_t dbg{1, const_cast<char *>("conversation test")};
    st.debug = &dbg;
    dbrpc_start_trans_get_info_reply_t sr{};
    ASSERT_EQ(dbrpc_clnt_322(c, h, &st, &sr, recordd_timeout), 0);
    EXPECT_EQ(sr.status, 0);
    ASSERT_NE(sr.vob, nullptr);
    EXPECT_EQ(*sr.vob, vob);
    ASSERT_NE(sr.mtype, nullptr);
    EXPECT_EQ(*sr.mtype, 1);  // the VOB object
    xdr_free(ks_xdrproc<xdr_dbrpc_start_trans_get_info_reply_t>, &sr);

    dbrpc_get_wk_obj_req_t wk{};
    wk.slot = 1;
    dbrpc_get_wk_obj_reply_t wr{};
    ASSERT_EQ(dbrpc_clnt_8(c, h, &wk, &wr, recordd_timeout), 0);
    EXPECT_EQ(wr.status, 0);
    ASSERT_NE(wr.dbid, nullptr);
    EXPECT_EQ(*wr.dbid, vob);
    xdr_free(ks_xdrproc<xdr_dbrpc_get_wk_obj_reply_t>, &wr);

    EXPECT_EQ(call_handle_only(c, 80, h), 0);
    EXPECT_EQ(call_handle_only(c, 4, h), 0);

    int pid = 0;
    for (const std::string &l : recordd_env::broker().lines("reports"))
        if (l.rfind("start ", 0) == 0) pid = std::atoi(l.c_str() + 6);
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(recordd_env::wait_report("busy " + std::to_string(pid) + " "));
    ks_clnt_destroy(c);
    EXPECT_TRUE(recordd_env::wait_report("idle " + std::to_string(pid) + " 0"));

    ASSERT_EQ(recordd_env::broker().cmd("lifeline " + std::to_string(pid)), "ok");
    std::string exited;
    for (int i = 0; i < 500 && exited.rfind("ok", 0) != 0; ++i) {
        pause_ms(10);
        exited = recordd_env::broker().cmd("exited " + std::to_string(pid));
    }
    EXPECT_EQ(exited, "ok 0");
    EXPECT_TRUE(recordd_env::wait_report("idle " + std::to_string(pid) + " 1"));
}

TEST_F(Recordd, ByHandItRegistersReportsIdleAndAnswersRpcinfo) {
    recordd_by_hand r;
    ASSERT_TRUE(r.start({"-d"}));
    EXPECT_EQ(r.proc.read_line(), std::string(RECORDD) + ": pid = " + std::to_string(r.pid()));
    EXPECT_TRUE(recordd_env::wait_report("idle " + std::to_string(r.pid()) + " 0"));
    ORVO_REQUIRE_PEER(!orvo_test::run_cmd("command -v rpcinfo").empty(), "rpcinfo");
    ORVO_REQUIRE_PEER(rpcbind_probe::answers(), "an rpcbind on loopback");
    // Debian's rpcinfo asks rpcbind for the address even with -n: the
    // program is listed there for the ping only.
    const ks_netconfig *tcp = ks_getnetconfigent("tcp");
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(r.port));
    ks_netbuf nb = {sizeof a, sizeof a, &a};
    std::string out;
    {
        rpcbind_probe::listing_lock one_listing;
        ASSERT_EQ(ks_rpcb_set(DBRPC_PROGRAM, DBRPC_VERS, tcp, &nb), 1);
        out = orvo_test::run_cmd("rpcinfo -n " + std::to_string(r.port) + " -t 127.0.0.1 390515 3 2>&1");
        ks_rpcb_unset(DBRPC_PROGRAM, DBRPC_VERS, tcp);
    }
    EXPECT_NE(out.find("program 390515 version 3 ready and waiting"), std::string::npos) << out;
}

// The libtirpc client with its own XDR of the rows, run against a server
// started by hand on a new database with a VOB object: its output, and the
// VOB object's dbid in v.
std::string peer_conversation(const std::string &name, const std::vector<std::string> &extra,
                              std::string *v) {
    recordd_by_hand r;
    EXPECT_TRUE(r.start({"-d"}));
    ks_clnt_t *c = recordd_client(r.port);
    if (!c) return "no client";
    std::string dir = made_db(c, name);
    ks_clnt_destroy(c);
    uint32_t vob = recordd_env::add_vob_object(dir);
    EXPECT_NE(vob, 0u);
    EXPECT_TRUE(recordd_env::wait_report("idle " + std::to_string(r.pid()) + " 0"));
    std::vector<std::string> args = {RECORDD_PEER, std::to_string(r.port), dir};
    args.insert(args.end(), extra.begin(), extra.end());
    std::string out;
    EXPECT_EQ(run(args, &out), 0) << out;
    *v = std::to_string(vob);
    return out;
}

TEST_F(Recordd, AnIndependentClientHoldsAConversation) {
    std::string v;
    std::string out = peer_conversation("peer", {}, &v);
    // 266: no map (2) with an empty list, its count before S; 294: the VOB
    // object is no user (8), the size before S; 364: the continuation and
    // an empty policy; 462: the task record between S and the handle.
    EXPECT_EQ(out, "0 0\n1 0 0 1 11\n337 0 0 1 0\n322 0 0 1 " + v + " 1\n8 0 0 1 " + v +
                       "\n266 0 2 1 0 1 0\n294 0 8 1 0 1 1 0\n364 0 0 1 1\n462 0 0 1 0 1 peer 1 4 0\n"
                       "80 0 0\n4 0 0\n");
}

// The same client with its own XDR of 117, 119, 142, 174 and 231: the
// answers the database calls give in this process.
TEST_F(Recordd, AnIndependentClientReadsBytesTextsContainersAndTheLog) {
    std::string v;
    std::string out = peer_conversation("peer_objects", {"objects"}, &v);
    // 142 on no hyperlink type: 8 and both texts empty, every cell there;
    // 174 for an oid of no derived object: a record of 0 and its empty
    // pathname (one byte); 231 on an empty log: no entry.
    EXPECT_EQ(out, "0 0\n1 0 0 1 11\n337 0 0 1 0\n322 0 0 1 " + v + " 1\n8 0 0 1 " + v +
                       "\n117 0 0 1\n119 0 0 4 4 ello\n142 0 8 1 \"\" \"\"\n174 0 0 1 1 1 1 0 16 1\n"
                       "231 0 0 0 2 0\n80 0 0\n4 0 0\n");
}

TEST_F(Recordd, ContactGatesHandlesAndSchemaQueries) {
    recordd_by_hand r;
    ASSERT_TRUE(r.start({"-d"}));
    ks_clnt_t *c = recordd_client(r.port);
    ASSERT_NE(c, nullptr);

    // Contact 8: refused with 11; the create gate then refuses 219.
    uint32_t v = 0;
    EXPECT_EQ(call_contact(c, 8, &v), 12);
    EXPECT_EQ(v, 11u);
    std::string dir = recordd_env::storage("gates");
    dbrpc_create_db_req_t cr{};
    cr.client = const_cast<char *>("t");
    cr.dir = const_cast<char *>(dir.c_str());
    dbrpc_create_db_reply_t crr{};
    ASSERT_EQ(dbrpc_clnt_219(c, 0, &cr, &crr, recordd_timeout), 0);
    EXPECT_EQ(crr.status, 12);
    EXPECT_FALSE(fs::exists(dir));
    // Contact 9: 374 still refused.
    EXPECT_EQ(call_contact(c, 9, &v), 0);
    EXPECT_EQ(v, 9u);
    fs::create_directories(dir);
    EXPECT_EQ(call_create_schema(c, dir, 80), 12);
    EXPECT_FALSE(fs::exists(dir + "/vob_db_schema_version"));
    // Contact 11: created; two opens take slots 0 and 1, a close frees 0,
    // and the next open reuses it.
    EXPECT_EQ(call_contact(c, 11, &v), 0);
    EXPECT_EQ(call_create_schema(c, dir, 80), 0);
    int32_t a = -9, b = -9, again = -9;
    EXPECT_EQ(call_open(c, dir, &a), 0);
    EXPECT_EQ(call_open(c, dir, &b, 1), 0);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 1);
    EXPECT_EQ(call_handle_only(c, 4, a), 0);
    EXPECT_EQ(call_open(c, dir, &again), 0);
    EXPECT_EQ(again, 0);
    // Indexes that name no database.
    for (int32_t bad : {-1, 99, 2}) EXPECT_EQ(call_handle_only(c, 80, bad), 1) << bad;

    // 221: 4.
    dbrpc_max_open_dbs_req_t mr{};
    dbrpc_max_open_dbs_reply_t mrr{};
    ASSERT_EQ(dbrpc_clnt_221(c, 0, &mr, &mrr, recordd_timeout), 0);
    ASSERT_NE(mrr.max, nullptr);
    EXPECT_EQ(*mrr.max, 4);
    xdr_free(ks_xdrproc<xdr_dbrpc_max_open_dbs_reply_t>, &mrr);

    // 373 with a maximum of 1: one number, 54, of 2.
    dbrpc_get_schema_versions_req_t sv{};
    sv.schema = 80, sv.max = 1;
    dbrpc_get_schema_versions_reply_t svr{};
    ASSERT_EQ(dbrpc_clnt_373(c, 0, &sv, &svr, recordd_timeout), 0);
    EXPECT_EQ(svr.status, 0);
    ASSERT_NE(svr.count, nullptr);
    EXPECT_EQ(*svr.count, 1);
    EXPECT_EQ(svr.max, 1);
    ASSERT_EQ(svr.values_len, 1u);
    EXPECT_EQ(svr.values[0], 54);
    ASSERT_NE(svr.total, nullptr);
    EXPECT_EQ(*svr.total, 2);
    ASSERT_NE(svr.supported, nullptr);
    EXPECT_EQ(*svr.supported, 1);
    xdr_free(ks_xdrproc<xdr_dbrpc_get_schema_versions_reply_t>, &svr);

    // 207: the library's schema, then the directory's (a schema-54 one).
    std::string old = recordd_env::storage("old");
    fs::create_directories(old);
    EXPECT_EQ(call_create_schema(c, old, 54), 0);
    dbrpc_get_schema_version_req_t gs{};
    gs.client = const_cast<char *>("t");
    gs.dir = const_cast<char *>(old.c_str());
    dbrpc_get_schema_version_reply_t gsr{};
    ASSERT_EQ(dbrpc_clnt_207(c, 0, &gs, &gsr, recordd_timeout), 0);
    EXPECT_EQ(gsr.status, 0);
    ASSERT_TRUE(gsr.current && gsr.schema);
    EXPECT_EQ(*gsr.current, 80);
    EXPECT_EQ(*gsr.schema, 54);
    xdr_free(ks_xdrproc<xdr_dbrpc_get_schema_version_reply_t>, &gsr);
    // A null pathname asks only for the library's schema.
    gs.dir = nullptr;
    gsr = {};
    ASSERT_EQ(dbrpc_clnt_207(c, 0, &gs, &gsr, recordd_timeout), 0);
    EXPECT_EQ(gsr.status, 0);
    ASSERT_TRUE(gsr.current && gsr.schema);
    EXPECT_EQ(*gsr.current, 80);
    EXPECT_EQ(*gsr.schema, 0);
    xdr_free(ks_xdrproc<xdr_dbrpc_get_schema_version_reply_t>, &gsr);

    // 8 on an empty slot: 2 with the cell present.
    dbrpc_get_wk_obj_req_t wk{};
    wk.slot = 60;
    dbrpc_get_wk_obj_reply_t wr{};
    ASSERT_EQ(call_handle_only(c, 81, a), 0);
    ASSERT_EQ(dbrpc_clnt_8(c, a, &wk, &wr, recordd_timeout), 0);
    EXPECT_EQ(wr.status, 2);
    EXPECT_NE(wr.dbid, nullptr);
    xdr_free(ks_xdrproc<xdr_dbrpc_get_wk_obj_reply_t>, &wr);
    ks_clnt_destroy(c);
}

TEST_F(Recordd, OpenHandlesAreCapped) {
    recordd_by_hand r;
    ASSERT_TRUE(r.start({"-d"}, {"RECORDD_MAX_OPEN_DBS=2"}));
    ks_clnt_t *c = recordd_client(r.port);
    ASSERT_NE(c, nullptr);
    std::string dir = made_db(c, "cap");
    int32_t a = -9, b = -9, third = -9;
    EXPECT_EQ(call_open(c, dir, &a, 1), 0);
    EXPECT_EQ(call_open(c, dir, &b, 1), 0);
    EXPECT_EQ(call_open(c, dir, &third, 1), 15);
    EXPECT_EQ(third, -1);
    EXPECT_EQ(call_handle_only(c, 4, a), 0);
    EXPECT_EQ(call_open(c, dir, &third, 1), 0);
    EXPECT_EQ(third, a);
    ks_clnt_destroy(c);
}

TEST_F(Recordd, RefusedCallsLeaveTheServerServing) {
    recordd_by_hand r;
    ASSERT_TRUE(r.start({"-d"}));
    ks_clnt_t *c = recordd_client(r.port);
    ASSERT_NE(c, nullptr);
    // The 84 numbers without procedure, those above 498, and the rows not
    // served yet.
    std::vector<uint32_t> unavailable = {499, 500, 1000, 0x7fffffff};
    std::ifstream gaps(std::string(RECORDD_FIXTURE) + "/dbrpc_gaps.txt");
    for (uint32_t n; gaps >> n;) unavailable.push_back(n);
    ASSERT_EQ(unavailable.size(), 88u);
    size_t served = 0;
    for (uint32_t n = 1; n < 499; ++n) {
        if (dbrpc_procs[n].call && (dbrpc_procs[n].flags & DBRPC_F_PENDING)) unavailable.push_back(n);
        served += dbrpc_procs[n].call && !(dbrpc_procs[n].flags & DBRPC_F_PENDING);
    }
    EXPECT_GE(served, 22u);
    EXPECT_EQ(unavailable.size(), 88u + 414 - served);
    for (uint32_t n : unavailable) {
        dbrpc_close_db_req_t req{};
        dbrpc_close_db_reply_t rep{};
        EXPECT_EQ(ks_clnt_call(c, n, ks_xdrproc<xdr_dbrpc_close_db_req_t_client>, &req,
                               ks_xdrproc<xdr_dbrpc_close_db_reply_t>, &rep, recordd_timeout),
                  KS_RPC_PROCUNAVAIL)
            << n;
    }
    // Header words: 256 decodes, 1 does not.
    dbrpc_contact_req_t req{};
    dbrpc_contact_reply_t rep{};
    req.version = 11;
    req.hdr = 256;
    EXPECT_EQ(dbrpc_clnt_1(c, 0, &req, &rep, recordd_timeout), 0);
    xdr_free(ks_xdrproc<xdr_dbrpc_contact_reply_t>, &rep);
    req.hdr = 1;
    EXPECT_EQ(dbrpc_clnt_1(c, 0, &req, &rep, recordd_timeout), KS_RPC_CANTDECODEARGS);
    // A relative pathname and one with "..".
    for (const char *p : {"vobs/x", "/vobs/../etc"}) {
        dbrpc_delete_db_req_t d{};
        d.client = const_cast<char *>("t");
        d.dir = const_cast<char *>(p);
        dbrpc_delete_db_reply_t dr{};
        EXPECT_EQ(dbrpc_clnt_2(c, 0, &d, &dr, recordd_timeout), KS_RPC_CANTDECODEARGS) << p;
    }
    EXPECT_EQ(call_contact(c, 10), 0);
    ks_clnt_destroy(c);
}

// Raw requests on a socket: a record mark, then the call header of
// procedure proc with no credentials, then body.
std::string raw_call(uint32_t xid, uint32_t proc, const std::string &body) {
    std::string m;
    auto put = [&](uint32_t w) {
        w = htonl(w);
        m.append(reinterpret_cast<const char *>(&w), 4);
    };
    put(xid), put(0), put(2), put(DBRPC_PROGRAM), put(DBRPC_VERS), put(proc);
    put(0), put(0), put(0), put(0);
    m += body;
    uint32_t mark = htonl(0x80000000u | static_cast<uint32_t>(m.size()));
    return std::string(reinterpret_cast<const char *>(&mark), 4) + m;
}

std::string words(std::initializer_list<uint32_t> w) {
    std::string s;
    for (uint32_t v : w) {
        uint32_t n = htonl(v);
        s.append(reinterpret_cast<const char *>(&n), 4);
    }
    return s;
}

// The accept status of the reply to a raw call (-1 when none came).
int raw_reply_status(int fd) {
    unsigned char buf[256];
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n < 28) return -1;
    uint32_t w[7];
    std::memcpy(w, buf, sizeof w);
    if (ntohl(w[3]) != 0) return 100 + static_cast<int>(ntohl(w[4]));  // denied
    return static_cast<int>(ntohl(w[6]));
}

int raw_connect(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    struct timeval t = {5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
    return fd;
}

TEST_F(Recordd, HostileRequestsAreRefused) {
    recordd_by_hand r;
    ASSERT_TRUE(r.start({"-d"}));
    int fd = raw_connect(r.port);
    ASSERT_GE(fd, 0);
    struct row {
        const char *why;
        uint32_t proc;
        std::string body;
    } rows[] = {
        {"a truncated contact", 1, words({0})},
        {"a string of 2^31 bytes", 2, words({0, 0x80000000u})},
        {"a string longer than its record", 2, words({0, 100, 0})},
        {"a string of -2 bytes", 2, words({0, 0xfffffffeu})},
        {"373 with a negative maximum", 373, words({0, 0, 80, 0xffffffffu})},
        {"322 with a debug text of kind 2", 322, words({0, 0, 1, 1, 1, 2, 0})},
        {"322 with a truncated debug text", 322, words({0, 0, 1, 1, 1, 1, 8})},
    };
    uint32_t xid = 1;
    for (const row &w : rows) {
        std::string m = raw_call(xid++, w.proc, w.body);
        ASSERT_EQ(send(fd, m.data(), m.size(), 0), static_cast<ssize_t>(m.size()));
        EXPECT_EQ(raw_reply_status(fd), 4) << w.why;  // GARBAGE_ARGS
    }
    // A request whose fragments announce more than 64 MiB: refused when
    // the decode reaches the fragment that passes the limit, the rest read
    // and dropped.
    {
        std::string call = raw_call(xid++, 2, words({0, 16})).substr(4);
        const uint32_t big = (64u << 20) - static_cast<uint32_t>(call.size()) + 4;
        std::string m = words({static_cast<uint32_t>(call.size())}) + call + words({big});
        m += std::string(big, 'a') + words({0x80000000u});
        ASSERT_EQ(send(fd, m.data(), m.size(), 0), static_cast<ssize_t>(m.size()));
        EXPECT_EQ(raw_reply_status(fd), 4) << "a request of 64 MiB and 4 bytes";
    }
    // Still serving: contact answers.
    std::string m = raw_call(xid++, 1, words({0, 11}));
    ASSERT_EQ(send(fd, m.data(), m.size(), 0), static_cast<ssize_t>(m.size()));
    EXPECT_EQ(raw_reply_status(fd), 0);

    // Half a record on a second connection: the client is not disturbed.
    int second = raw_connect(r.port);
    ASSERT_GE(second, 0);
    std::string half = raw_call(1, 1, words({0, 11})).substr(0, 12);
    send(second, half.data(), half.size(), 0);
    m = raw_call(xid++, 221, words({0}));
    ASSERT_EQ(send(fd, m.data(), m.size(), 0), static_cast<ssize_t>(m.size()));
    EXPECT_EQ(raw_reply_status(fd), 0);
    close(second);
    close(fd);
}

TEST_F(Recordd, AStalledRequestHoldsNoOtherConnectionUp) {
    recordd_by_hand r;
    ASSERT_TRUE(r.start({"-d"}));
    const std::string pid = std::to_string(r.pid());
    // A sends 3 bytes of a call before there is a client, and stalls.
    int a = raw_connect(r.port);
    ASSERT_GE(a, 0);
    const std::string call = raw_call(1, 1, words({0, 11}));
    ASSERT_EQ(send(a, call.data(), 3, 0), 3);
    // B's calls are answered meanwhile.
    int b = raw_connect(r.port);
    ASSERT_GE(b, 0);
    for (uint32_t xid = 10; xid < 13; ++xid) {
        std::string m = raw_call(xid, 1, words({0, 11}));
        ASSERT_EQ(send(b, m.data(), m.size(), 0), static_cast<ssize_t>(m.size()));
        EXPECT_EQ(raw_reply_status(b), 0) << "call " << xid;
    }
    // The idle report of B's leaving, not the one of the start: until the
    // server has seen B go, A's call would find another client.
    const std::string idle = "idle " + pid + " 0";
    const int idles = recordd_env::count_reports(r.pid(), idle);
    close(b);
    EXPECT_TRUE(recordd_env::wait_reports(r.pid(), idle, idles + 1));
    // A's call, finished, is whole and answered.
    ASSERT_EQ(send(a, call.data() + 3, call.size() - 3, 0), static_cast<ssize_t>(call.size() - 3));
    EXPECT_EQ(raw_reply_status(a), 0);
    close(a);
}

// The client calls and never reads: other connections are answered (with
// the refusal a second connection gets) all the while, and the client is
// dropped at its reply's write wait; a new client is served after it.
TEST_F(Recordd, AClientThatNeverReadsHoldsNobodyUpAndIsDroppedAtTheWriteWait) {
    const std::string before = recordd_env::server_logs();
    recordd_by_hand r;
    ASSERT_TRUE(r.start({}, orvo_test::slow_reader_env("RECORDD_WRITE_WAIT", 3)));
    orvo_test::slow_reader_case c;
    c.port = r.port, c.prog = DBRPC_PROGRAM, c.vers = DBRPC_VERS, c.write_wait_s = 3, c.one_client = true;
    c.log = [&] { return recordd_env::server_logs().substr(before.size()); };
    orvo_test::expect_slow_reader_held_nobody(orvo_test::slow_reader_run(c), 3);
}

// 100 replies of procedure 76 with maximum 1024 (4 KiB of dbids each,
// more than a record buffer of old) in turn: none waits for the client's
// delayed ACK.  The walks themselves take their time under the sanitizers,
// so the 100 are timed against 100 of maximum 900, which fit any buffer:
// together they take less than a second more.
TEST_F(Recordd, LargeRepliesWaitForNoDelayedAck) {
    const std::string db = recordd_env::storage("acks");
    fs::create_directories(db);
    ASSERT_EQ(db_create_db_schema("acks", db.c_str(), 0, 80), 0);
    ASSERT_NE(recordd_env::add_vob_object(db), 0u);
    {
        db_handle_t *h = nullptr;
        ASSERT_EQ(db_open_db_skip_host_check("acks", db.c_str(), 2, 9, &h), 0);
        ASSERT_EQ(db_start_trans(h, 2, 1), 0);
        for (uint32_t k = 1; k <= 1100; ++k) {
            tbs_oid_t o{};
            o.time_low = k, o.time_mid = 0x76;
            tbs_dbid_t d = 0;
            ASSERT_EQ(db_obj_create(h, &o, 5, nullptr, 0, 0, nullptr, &d), 0);
        }
        ASSERT_EQ(db_end_trans(h), 0);
        ASSERT_EQ(db_close_db(h), 0);
    }
    recordd_by_hand r;
    ASSERT_TRUE(r.start({"-d"}));
    auto message = [](uint32_t xid, uint32_t proc, const std::string &args) {
        std::string m;
        for (uint32_t w : {xid, 0u, 2u, DBRPC_PROGRAM, DBRPC_VERS, proc, 0u, 0u, 0u, 0u}) orvo_test::put_word(&m, w);
        return m + args;
    };
    auto text = [](std::string *s, const std::string &t) {
        orvo_test::put_word(s, uint32_t(t.size()));
        *s += t + std::string((4 - t.size() % 4) % 4, '\0');
    };
    std::string contact = words({0, 11}), open = words({0});
    text(&open, "acks");
    text(&open, db);
    open += words({1, 9});
    // The database is the server's first: handle 0.
    const std::string trans = words({0, 0, 1, 1, 0});
    std::vector<orvo_test::call_maker> prepare = {
        [&](uint32_t xid) { return message(xid, 1, contact); },
        [&](uint32_t xid) { return message(xid, 337, open); },
        [&](uint32_t xid) { return message(xid, 322, trans); },
    };
    orvo_test::raw_tcp_peer p(r.port);
    ASSERT_TRUE(orvo_test::calls_answered(p, prepare));
    auto walks = [&](uint32_t max, size_t *bytes) {
        const std::string walk = words({0, 0, 5, 1, 0, max});
        return orvo_test::timed_replies(p, [&](uint32_t xid) { return message(xid, 76, walk); }, 100, bytes);
    };
    size_t small = 0, large = 0;
    const double fitting = walks(900, &small), spent = walks(1024, &large);
    ASSERT_GE(fitting, 0);
    ASSERT_GE(spent, 0);
    EXPECT_LT(small, 4000u);
    EXPECT_GE(large, 4096u);
    EXPECT_LT(spent, fitting + 1.0);
}

TEST_F(Recordd, OneClientAtATime) {
    recordd_by_hand r;
    ASSERT_TRUE(r.start({"-d"}));
    std::string pid = std::to_string(r.pid());
    // A first 351 makes no client: no busy report.
    ks_clnt_t *d = recordd_client(r.port);
    ASSERT_NE(d, nullptr);
    dbrpc_detach_from_vob_req_t dq{};
    dq.client = const_cast<char *>("t");
    dq.replica = const_cast<char *>("00000000.00000000.0000.00:00:00:00:00:00");
    dbrpc_detach_from_vob_reply_t dr{};
    EXPECT_EQ(dbrpc_clnt_351(d, 0, &dq, &dr, recordd_timeout), 0);
    pause_ms(100);
    EXPECT_FALSE(recordd_env::broker().reported("busy " + pid + " "));

    ks_clnt_t *c = recordd_client(r.port);
    ASSERT_NE(c, nullptr);
    std::string dir = made_db(c, "one");
    EXPECT_TRUE(recordd_env::wait_report("busy " + pid + " "));
    int32_t h = -1;
    ASSERT_EQ(call_open(c, dir, &h), 0);

    // The 351 connection now calls something else: refused and closed.
    EXPECT_EQ(call_contact(d, 11), -1000 - KS_RPC_AUTHERROR);
    ks_clnt_destroy(d);
    // The client is undisturbed.
    EXPECT_EQ(call_contact(c, 11), 0);

    // The client goes with a database open: shut, idle(0), and a new
    // client opens it again.
    // (After the idle report of its leaving: the one of the start is not.)
    const int idles = recordd_env::count_reports(r.pid(), "idle " + pid + " 0");
    ks_clnt_destroy(c);
    EXPECT_TRUE(recordd_env::wait_reports(r.pid(), "idle " + pid + " 0", idles + 1));
    ks_clnt_t *n = recordd_client(r.port);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(call_contact(n, 11), 0);
    int32_t h2 = -1;
    EXPECT_EQ(call_open(n, dir, &h2), 0);
    EXPECT_EQ(h2, 0);
    ks_clnt_destroy(n);
}


// A database that another server process holds open is not deleted by
// procedure 2 or 476: status 1, every file as it was; once the holder has
// closed it, procedure 2 deletes it.
TEST_F(Recordd, ADatabaseOpenInAnotherServerIsNotDeleted) {
    recordd_by_hand deleter, holder;
    ASSERT_TRUE(deleter.start({"-d"}));
    ASSERT_TRUE(holder.start({"-d"}));
    ks_clnt_t *c = recordd_client(deleter.port), *h = recordd_client(holder.port);
    ASSERT_NE(c, nullptr);
    ASSERT_NE(h, nullptr);
    std::string dir = made_db(c, "held");
    ASSERT_EQ(call_contact(h, 11), 0);
    int32_t index = -1;
    ASSERT_EQ(call_open(h, dir, &index), 0);
    auto files = [&] {
        std::vector<std::pair<std::string, uintmax_t>> out;
        for (const auto &e : fs::directory_iterator(dir))
            if (e.is_regular_file()) out.emplace_back(e.path().filename().string(), e.file_size());
        std::sort(out.begin(), out.end());
        return out;
    };
    auto before = files();
    ASSERT_FALSE(before.empty());
    dbrpc_delete_db_req_t d{};
    d.client = const_cast<char *>("t");
    d.dir = const_cast<char *>(dir.c_str());
    dbrpc_delete_db_reply_t dr{};
    ASSERT_EQ(dbrpc_clnt_2(c, 0, &d, &dr, recordd_timeout), 0);
    EXPECT_EQ(dr.status, 1);
    dbrpc_delete_db_log_req_t dl{};
    dl.client = const_cast<char *>("t");
    dl.dir = const_cast<char *>(dir.c_str());
    dl.requester = const_cast<char *>("tester");
    dbrpc_delete_db_log_reply_t dlr{};
    ASSERT_EQ(dbrpc_clnt_476(c, 0, &dl, &dlr, recordd_timeout), 0);
    EXPECT_EQ(dlr.status, 1);
    EXPECT_EQ(files(), before);
    EXPECT_EQ(call_handle_only(h, 4, index), 0);
    dr = {};
    ASSERT_EQ(dbrpc_clnt_2(c, 0, &d, &dr, recordd_timeout), 0);
    EXPECT_EQ(dr.status, 0);
    EXPECT_FALSE(fs::exists(dir + "/vob_db_schema_version"));
    ks_clnt_destroy(h);
    ks_clnt_destroy(c);
}

// 351 names a replica by its uuid text: the registry gives its storage
// directory, and the client's handles of that VOB are closed. An
// unregistered uuid is not found and a storage path is no uuid: both
// close nothing.
TEST_F(Recordd, DetachByReplicaUuidClosesTheClientsHandlesOfThatVob) {
    recordd_by_hand r;
    ASSERT_TRUE(r.start({"-d"}));
    ks_clnt_t *c = recordd_client(r.port);
    ASSERT_NE(c, nullptr);
    std::string dir = made_db(c, "detach");
    int32_t h = -1;
    ASSERT_EQ(call_open(c, dir, &h), 0);
    std::string storage = fs::path(dir).parent_path().string(), uuid;
    std::ifstream(storage + "/replica_uuid") >> uuid;
    ASSERT_FALSE(uuid.empty());
    char host[256] = "";
    gethostname(host, sizeof host - 1);
    auto detach = [&](const std::string &text) {
        ks_clnt_t *d = recordd_client(r.port);
        EXPECT_NE(d, nullptr);
        if (!d) return -1;
        dbrpc_detach_from_vob_req_t dq{};
        dq.client = const_cast<char *>("t");
        dq.replica = const_cast<char *>(text.c_str());
        dbrpc_detach_from_vob_reply_t dr{};
        int rpc = dbrpc_clnt_351(d, 0, &dq, &dr, recordd_timeout);
        ks_clnt_destroy(d);
        return rpc == 0 ? static_cast<int>(dr.status) : -1000 - rpc;
    };
    ASSERT_NE(rgy_add(recordd_env::broker(), RGY_DB_VOB_OBJECT,
                      "-vob_replica=" + uuid + ";-hostname=" + host + ";-local_path=" + storage + ";"),
              0u);
    tbs_uuid_t other;
    tbs_uuid_gen(&other);
    char other_text[TBS_UUID_STR_SIZE];
    EXPECT_EQ(detach(tbs_uuid_to_str(&other, other_text)), 2);
    EXPECT_EQ(call_handle_only(c, 80, h), 0);
    EXPECT_EQ(detach(storage), 1);
    EXPECT_EQ(call_handle_only(c, 80, h), 0);
    EXPECT_EQ(detach(uuid), 0);
    // The handle is gone: its index names no database.
    EXPECT_EQ(call_handle_only(c, 80, h), 1);
    int32_t again = -1;
    EXPECT_EQ(call_open(c, dir, &again), 0);
    EXPECT_EQ(call_handle_only(c, 4, again), 0);
    ks_clnt_destroy(c);
}

// Procedure 2 on a connection of its own: the call's status, or 100 + the
// RPC status when it was not served.
int delete_as(int port, uid_t uid) {
    pid_t child = fork();
    if (child == 0) {
        if (uid != geteuid() && (setgid(uid) != 0 || setuid(uid) != 0)) _exit(100);
        ks_clnt_t *c = recordd_client(port);
        if (!c) _exit(101);
        dbrpc_delete_db_req_t d{};
        d.client = const_cast<char *>("t");
        d.dir = const_cast<char *>("/nonexistent/recordd/db");
        dbrpc_delete_db_reply_t dr{};
        int r = dbrpc_clnt_2(c, 0, &d, &dr, recordd_timeout);
        ks_clnt_destroy(c);
        _exit(r == 0 ? int(dr.status) : 100 + r);
    }
    return orvo_test::wait_child(child, 20000);
}

// Deleting a database needs a privileged peer: another user's delete is
// answered 17 (no permission); root's reaches the call, which finds no
// database.
TEST_F(Recordd, AdministrativeCallsNeedAPrivilegedPeer) {
    ORVO_NEEDS_ROOT("makes a peer of another user");
    recordd_by_hand r;
    ASSERT_TRUE(r.start({"-d"}));
    EXPECT_EQ(delete_as(r.port, 65534), 17);
    EXPECT_LT(delete_as(r.port, 0), 100) << "served";
}

TEST_F(Recordd, WithoutAClientItEndsAfterItsConnectTimeout) {
    recordd_by_hand r;
    ASSERT_TRUE(r.start({}, {"RECORDD_CONNECT_TIMEOUT=1"}));
    std::string pid = std::to_string(r.pid());
    EXPECT_EQ(r.proc.wait(10000), 0);
    EXPECT_TRUE(recordd_env::wait_report("idle " + pid + " 1")) << recordd_env::server_logs();

    // With -d there is no time-out.
    recordd_by_hand d;
    ASSERT_TRUE(d.start({"-d"}, {"RECORDD_CONNECT_TIMEOUT=1"}));
    pause_ms(1500);
    ks_clnt_t *c = recordd_client(d.port);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(call_contact(c, 11), 0);
    ks_clnt_destroy(c);
}

TEST_F(Recordd, CommandLine) {
    struct row {
        std::vector<std::string> args;
        int rc;
        std::string says;
    } rows[] = {
        {{"-VERSION"}, 0, "VOB database schema versions: 54, 80\n"},
        {{"-Ver"}, 0, "VOB database schema versions: 54, 80\n"},
        {{"/vobs/x"}, 1, "recordd: [-d]"},
        {{"-x"}, 1, "recordd: [-d]"},
    };
    for (const row &w : rows) {
        std::vector<std::string> argv = {RECORDD};
        argv.insert(argv.end(), w.args.begin(), w.args.end());
        std::string out;
        EXPECT_EQ(run(argv, &out), w.rc) << w.args[0];
        EXPECT_NE(out.find(w.says), std::string::npos) << out;
    }
    std::string out;
    run({RECORDD, "-Version"}, &out);
    // The version line: the name in 33 columns, the version, the build date.
    EXPECT_NE(out.find("recordd" + std::string(27, ' ')), std::string::npos) << out;
    // One empty argument is accepted: the server runs until its time-out.
    recordd_by_hand r;
    ASSERT_TRUE(r.start({""}, {"RECORDD_CONNECT_TIMEOUT=1"}));
    EXPECT_EQ(r.proc.wait(10000), 0);
    EXPECT_TRUE(recordd_env::wait_report("register "));
}

}  // namespace
