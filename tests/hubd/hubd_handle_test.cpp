// Broker handles against the stand-in broker on loopback: the contact
// call and its versions, the connection cache, finding and connecting to
// servers, host descriptions and the queries, with a second broker on
// 127.0.0.2 playing another host.
#include "lib/hubd/client/clnt_list.h"
#include "lib/hubd/client/hubd.h"
#include "lib/hubd/client/hubd_int.h"
#include "lib/hubd/client/tests/support/hubd_env.h"
#include "tests/hubd/support/broker_proc.h"

#include "lib/ks/stg.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace {

constexpr uint32_t PROG = 0x20000600;

class HubdHandles : public testing::Test {
protected:
    static void SetUpTestSuite() {
        hubd_env();
        a_ = new broker_proc;
        b_ = new broker_proc;
        ASSERT_TRUE(a_->start({"-a", "127.0.0.1", "-a", "::1"}));
        // b_ takes the port that a_ was given, so a_ has to be up first; the two hosts then differ
        // by address alone. The TZ setting gives b_ a time zone of its own for the tzinfo test.
        ASSERT_TRUE(b_->start({"-a", "127.0.0.2", "-p", std::to_string(a_->port), "-n", "otherhost"},
                              {"TZ=Europe/Berlin"}));
        short_times();
        test_names_install();
        test_clock_set(1700000000);
    }
    static void TearDownTestSuite() {
        delete a_;
        delete b_;
    }
    void SetUp() override {
        // Every test starts with an empty cache.
        test_clock_advance(1000);
        // The clock has to move first, because this call drops only connections idle for more than
        // 60 seconds. Without the step, one released at the end of the previous test would survive
        // and spoil the counts of idle connections and contacts.
        hubd_free_cached_handles();
    }
    static broker_proc *a_, *b_;
};
broker_proc *HubdHandles::a_, *HubdHandles::b_;

// A null host means this host. The helper uses EXPECT because ASSERT cannot be used in a function
// that returns a value, so a failed call is recorded and the caller still gets h.
hubd_handle_t *handle(const char *host) {
    hubd_handle_t *h = nullptr;
    EXPECT_EQ(hubd_get_handle(host, &h), 0) << host;
    return h;
}

TEST_F(HubdHandles, AContactAtMostEveryFiveSeconds) {
    // The count runs on across the tests that share a_, so it is compared with a reading taken
    // here.
    unsigned before = a_->calls(HUBD_PROC_CONTACT);
    hubd_handle_t *h1 = handle("host1.test"), *h2 = handle("host1.test");
    EXPECT_EQ(h1->connection, h2->connection);
    hubd_free_handle(h1);
    hubd_free_handle(h2);
    EXPECT_EQ(a_->calls(HUBD_PROC_CONTACT), before + 1);
    // Four seconds after the contact the connection is still fresh; the two seconds added further
    // down make six, which is past the limit of five, and the next handle contacts the broker
    // again.
    test_clock_advance(4);
    hubd_free_handle(handle("host1.test"));
    EXPECT_EQ(a_->calls(HUBD_PROC_CONTACT), before + 1);
    test_clock_advance(2);
    hubd_handle_t *h = handle("HOST1.test");  // the same connection
    EXPECT_EQ(a_->calls(HUBD_PROC_CONTACT), before + 2);
    EXPECT_EQ(hubd_get_server_protocol_version(h), 6);
    hubd_addr_block_t b{};
    ASSERT_EQ(hubd_get_addr(h, &b), 0);
    ASSERT_EQ(b.addr_count, 1);
    EXPECT_EQ(ntohs(reinterpret_cast<sockaddr_in *>(&b.addr[0])->sin_port), a_->port);
    hubd_free_handle(h);
}

TEST_F(HubdHandles, AnOldBrokerGetsTheOldProcedures) {
    ASSERT_EQ(a_->cmd("version 5"), "ok");
    // 536872448 is PROG in decimal. rfind with position 0 can match only at the start of the
    // string, so the check accepts a reply that begins with ok and has more text after it.
    ASSERT_EQ(a_->cmd("server 536872448 1 2 /vobs/old inet:4100").rfind("ok", 0), 0u);
    hubd_handle_t *h = handle("host2.test");
    // The version goes back to 6 before h is checked, so a failed assertion cannot leave the
    // shared broker old. The handle keeps the version of its own contact, which is why the calls
    // below still use the old procedures.
    ASSERT_EQ(a_->cmd("version 6"), "ok");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(hubd_get_server_protocol_version(h), 5);
    hubd_rpc_trait_t trait{PROG, 1, HUBD_PROTOCOL_TCP};
    hubd_addr_block_t out{};
    EXPECT_EQ(hubd_find_server(h, &trait, nullptr, "/vobs/old", &out), 0);
    ASSERT_EQ(out.addr_count, 1);
    EXPECT_EQ(ntohs(reinterpret_cast<sockaddr_in *>(&out.addr[0])->sin_port), 4100);
    char buf[2048];
    uint32_t cursor, size;
    int done;
    EXPECT_EQ(hubd_list_servers(h, 0, sizeof buf, buf, &cursor, &size, &done), 0);
    int32_t cl_cursor = 0, cl_done = 0;
    uint32_t count = 0;
    clnt_entry_t *entries = nullptr;
    EXPECT_EQ(hubd_clnt_list_get(h, 0, 1024, &cl_cursor, &cl_done, &count, &entries), 0);
    hubd_clnt_list_get_free(h, count, &entries);
    clnt_entry_t e{};
    EXPECT_EQ(hubd_clnt_list_lookup(h, "nobody-here", &e), 1002);
    // Each call above must have used the old procedure once and its newer counterpart not at all.
    // These are absolute counts with no earlier reading subtracted, so calls to the same
    // procedures by a test placed before this one would break them.
    for (uint32_t p : {3u, 22u, 26u, 24u}) EXPECT_EQ(a_->calls(p), 1u) << p;
    for (uint32_t p : {71u, 73u, 75u, 74u}) EXPECT_EQ(a_->calls(p), 0u) << p;
    hubd_free_handle(h);

    ASSERT_EQ(a_->cmd("version 4"), "ok");
    hubd_handle_t *none = nullptr;
    // A host name not used before forces a new contact; a cached connection could have answered
    // without seeing version 4. The refusal must also leave the caller's pointer null.
    EXPECT_EQ(hubd_get_handle("host3.test", &none), 1007);
    EXPECT_EQ(none, nullptr);
    ASSERT_EQ(a_->cmd("version 6"), "ok");
}

TEST_F(HubdHandles, ContactStatuses) {
    ASSERT_EQ(a_->cmd("status 1 1002"), "ok");
    hubd_handle_t *h = nullptr;
    testing::internal::CaptureStderr();
    // A refused contact is reported by its status alone, with nothing written to stderr.
    EXPECT_EQ(hubd_get_handle("host4.test", &h), 1002);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(h, nullptr);
    // 1007 with a version we speak is accepted.
    ASSERT_EQ(a_->cmd("status 1 1007"), "ok");
    // The same name works at once, with no step of the clock, so the refusal before it was not
    // remembered. The old-broker test gets 1007 as a failure because version 4 is not spoken; here
    // the version is still 6.
    EXPECT_EQ(hubd_get_handle("host4.test", &h), 0);
    hubd_free_handle(h);
    // A host that does not resolve.
    testing::internal::CaptureStderr();
    EXPECT_EQ(hubd_get_handle("missing.test", &h), 1002);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Unknown host 'missing.test': "), std::string::npos) << err;
}

TEST_F(HubdHandles, SixIdleHostsKeepFiveAndTwoOpenClients) {
    const char *names[] = {"host11.test", "host12.test", "host13.test",
                           "host14.test", "host15.test", "host16.test"};
    hubd_handle_t *h[6];
    for (int i = 0; i < 6; ++i) h[i] = handle(names[i]);
    // The releases are one second apart, which gives the idle connections a definite age order:
    // names[0] is the oldest and names[5] the newest.
    for (int i = 0; i < 6; ++i) {
        hubd_free_handle(h[i]);
        test_clock_advance(1);
    }
    hubd_cache_state_t st;
    hubd_cache_state(&st);
    EXPECT_EQ(st.idle, 5);
    EXPECT_EQ(st.idle_open, 2);
    EXPECT_EQ(st.timer, 1);
    int open = -1;
    // With six idle and room for five, the one released first has been dropped altogether.
    EXPECT_EQ(hubd_cache_find(names[0], HUBD_PROTOCOL_UDP, 0, &open), 0);
    for (int i = 1; i < 6; ++i) {
        ASSERT_EQ(hubd_cache_find(names[i], HUBD_PROTOCOL_UDP, 0, &open), 1) << names[i];
        // The two released last, names[4] and names[5], keep their clients open; names[1] to
        // names[3] stay in the cache with the client closed.
        EXPECT_EQ(open, i >= 4) << names[i];
    }
    // A record that lost its client gets a new one (and a contact) when used.
    unsigned contacts = a_->calls(HUBD_PROC_CONTACT);
    test_clock_advance(10);
    hubd_free_handle(handle(names[1]));
    EXPECT_EQ(a_->calls(HUBD_PROC_CONTACT), contacts + 1);

    // Nothing idle for more than 60 seconds yet; then everything.
    hubd_free_cached_handles();
    hubd_cache_state(&st);
    // Counting from the first release, names[1] was released again at second 16 and names[2] at
    // second 2, so the oldest has been idle for 14 seconds. The 61 seconds added next take even
    // names[1] past 60.
    EXPECT_EQ(st.idle, 5);
    test_clock_advance(61);
    hubd_free_cached_handles();
    hubd_cache_state(&st);
    EXPECT_EQ(st.idle, 0);
    EXPECT_EQ(st.filed, 0);
}

TEST_F(HubdHandles, TheSweepRunsInTheEventLoop) {
    hubd_free_handle(handle("host21.test"));
    test_clock_advance(30);
    hubd_free_handle(handle("host22.test"));
    test_clock_advance(32);
    run_due_timers();  // 62 s after the first release: it goes, the second stays
    hubd_cache_state_t st;
    hubd_cache_state(&st);
    // host22 was released at second 30 and has been idle for 32 seconds at this sweep. The next
    // step of 31 makes that 63, so the rescheduled sweep removes it.
    EXPECT_EQ(st.idle, 1);
    EXPECT_EQ(hubd_cache_find("host21.test", HUBD_PROTOCOL_UDP, 0, nullptr), 0);
    EXPECT_EQ(st.timer, 1);  // rescheduled for the one left
    test_clock_advance(31);
    run_due_timers();
    hubd_cache_state(&st);
    EXPECT_EQ(st.idle, 0);
}

TEST_F(HubdHandles, ConnectFallsBackFromIPv6ToIPv4WithOneWarning) {
    // A TCP server on 127.0.0.1, nothing on ::1.
    int v4 = socket(AF_INET, SOCK_STREAM, 0), v6 = socket(AF_INET6, SOCK_STREAM, 0);
    sockaddr_in a4{};
    a4.sin_family = AF_INET;
    a4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sockaddr_in6 a6{};
    a6.sin6_family = AF_INET6;
    a6.sin6_addr = in6addr_loopback;
    // Both ports are left at 0, so the kernel picks free ones and getsockname reads them back for
    // the broker's server line.
    ASSERT_EQ(bind(v4, reinterpret_cast<sockaddr *>(&a4), sizeof a4), 0);
    ASSERT_EQ(bind(v6, reinterpret_cast<sockaddr *>(&a6), sizeof a6), 0);
    // Only v4 listens. v6 stays bound without listening, so a connection to it is refused while no
    // other process can take its port. Nobody calls accept on v4: the kernel completes the
    // connection from the listen queue, which is enough for the client to be created.
    ASSERT_EQ(listen(v4, 4), 0);
    socklen_t l = sizeof a4;
    getsockname(v4, reinterpret_cast<sockaddr *>(&a4), &l);
    l = sizeof a6;
    getsockname(v6, reinterpret_cast<sockaddr *>(&a6), &l);
    // The IPv6 address is listed first so that the attempt that fails comes before the one that
    // works.
    std::string ports = "inet6:" + std::to_string(ntohs(a6.sin6_port)) +
                        ",inet:" + std::to_string(ntohs(a4.sin_port));
    ASSERT_EQ(a_->cmd("server 536872448 2 2 /dual " + ports).rfind("ok", 0), 0u);
    hubd_rpc_trait_t trait{PROG, 2, HUBD_PROTOCOL_TCP};
    hubd_server_conn_t conn{};
    conn.use_tcp = 1;
    testing::internal::CaptureStderr();
    tbs_status_t st = hubd_connect_to_server("dual.test", &trait, &conn, nullptr, "/dual", "dualsrv");
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(st, 0) << err;
    ASSERT_NE(conn.client, nullptr);
    // The fallback does not trim the result: both addresses are still there in the broker's order,
    // with the refused IPv6 one first.
    EXPECT_EQ(conn.server_addr.addr_count, 2);
    EXPECT_EQ(conn.server_addr.addr[0].ss_family, AF_INET6);
    size_t w = err.find("Warning: ks_clnttcp_create");
    EXPECT_NE(w, std::string::npos) << err;
    // Searching on from just after the first match shows that the failed attempt warned once, and
    // the next check that it was not reported as an error.
    EXPECT_EQ(err.find("Warning", w + 1), std::string::npos) << err;
    EXPECT_EQ(err.find("Error"), std::string::npos) << err;
    ks_clnt_destroy(conn.client);
    close(v4);
    close(v6);

    // A server the broker does not know.
    testing::internal::CaptureStderr();
    EXPECT_EQ(hubd_connect_to_server("dual.test", &trait, &conn, nullptr, "/elsewhere", "lost"), 1002);
    err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Unable to find lost (uuid: "), std::string::npos) << err;
}

TEST_F(HubdHandles, AClientOnlyHostIsNotContacted) {
    hubd_env().set_server_component(false);
    hubd_handle_t *h = nullptr;
    testing::internal::CaptureStderr();
    EXPECT_EQ(hubd_get_handle(nullptr, &h), 1004);
    std::string err = testing::internal::GetCapturedStderr();
    // The setting is shared by the whole process, so it is put back before the results are
    // checked; the same call with a null host then succeeds below.
    hubd_env().set_server_component(true);
    EXPECT_NE(err.find("is installed in a client-only\nconfiguration."), std::string::npos) << err;
    EXPECT_EQ(h, nullptr);
    h = handle(nullptr);
    EXPECT_NE(h, nullptr);
    hubd_free_handle(h);
}

TEST_F(HubdHandles, AnotherHostDescribesItself) {
    ASSERT_EQ(b_->cmd("hostinfo osname Windows_NT"), "ok");
    // The runs of spaces are deliberate: the known option is taken out and the remaining words
    // come back joined by single spaces, as "special words".
    ASSERT_EQ(b_->cmd("hostinfo options -no_servers  special  words"), "ok");
    unsigned before = b_->calls(HUBD_PROC_HOSTINFO);
    clnt_hostinfo_t info{};
    ASSERT_EQ(hubd_hostinfo("127.0.0.2", &info), 0);
    EXPECT_STREQ(info.hostname, "otherhost");
    EXPECT_STREQ(info.osname, "Windows_NT");
    hubd_hostinfo_opts_t opts{};
    EXPECT_EQ(hubd_hostinfo_parse_opts(&info, &opts), 0);
    EXPECT_EQ(opts.no_servers, 1);
    EXPECT_STREQ(opts.rest, "special words");
    hubd_hostinfo_free_opts(&opts);
    hubd_hostinfo_free(&info);
    int hetero = -1;
    EXPECT_EQ(hubd_is_hetero_server("127.0.0.2", &hetero), 0);
    EXPECT_EQ(hetero, 1);
    // Served from the connection the second and third time.
    EXPECT_EQ(b_->calls(HUBD_PROC_HOSTINFO), before + 1);

    // This host answers without a call.
    before = a_->calls(HUBD_PROC_HOSTINFO);
    ASSERT_EQ(hubd_hostinfo(nullptr, &info), 0);
    EXPECT_EQ(a_->calls(HUBD_PROC_HOSTINFO), before);
    hubd_hostinfo_free(&info);

    // An option the table does not know.
    clnt_hostinfo_t odd{};
    // The structure is filled by hand with string literals, which must not be written to or freed,
    // so the parser may only read them and odd is never given to hubd_hostinfo_free.
    odd.options = const_cast<char *>("-no_servers -colour");
    testing::internal::CaptureStderr();
    EXPECT_EQ(hubd_hostinfo_parse_opts(&odd, &opts), 1001);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("No handler for recognized hostinfo option \"-colour\""), std::string::npos) << err;
    // One unknown option fails the whole parse, although -no_servers before it is known, and
    // leaves no remaining text behind. The empty option string after it parses well and gives
    // no_servers as 0.
    EXPECT_EQ(opts.rest, nullptr);
    odd.options = const_cast<char *>("");
    EXPECT_EQ(hubd_hostinfo_parse_opts(&odd, &opts), 0);
    EXPECT_EQ(opts.no_servers, 0);
}

TEST_F(HubdHandles, ExistenceIsRemembered) {
    // Nothing answers on 127.0.0.3.
    EXPECT_EQ(hubd_exist_check("127.0.0.3"), 1001);
    EXPECT_EQ(hubd_exist_check("127.0.0.3"), 1001);
    // Two checks cost one name lookup, so a negative answer is remembered as well as a positive
    // one.
    EXPECT_EQ(test_name_lookups("127.0.0.3"), 1);
    EXPECT_EQ(hubd_exist_check("127.0.0.2"), 0);
    EXPECT_EQ(hubd_exist_check("127.0.0.2"), 0);
    // A name too long to remember is asked about every time.
    std::string longname(300, 'x');  // one label too long to look up
    longname += ".test";
    EXPECT_EQ(hubd_exist_check(longname.c_str()), 1001);
    EXPECT_EQ(hubd_exist_check(longname.c_str()), 1001);
    // The 305-character name is looked up once for each of the two checks.
    EXPECT_EQ(test_name_lookups(longname), 2);
}

TEST_F(HubdHandles, LocalPathsFromThePathnamesHost) {
    ASSERT_EQ(b_->cmd("localpath //127.0.0.2/vobs /export/vobs"), "ok");
    char buf[64];
    EXPECT_EQ(hubd_get_local_path(nullptr, "//127.0.0.2/vobs/a/b", 0, sizeof buf, buf), 0);
    EXPECT_STREQ(buf, "/export/vobs/a/b");
    EXPECT_EQ(hubd_get_local_path("127.0.0.2", "//127.0.0.2/other", 0, sizeof buf, buf), 1002);
    // A result longer than the caller's buffer is refused, not cut.
    char small[8] = "unused";
    testing::internal::CaptureStderr();
    // The answer /export/vobs/a/b needs 17 bytes with its terminator and small has 8. The earlier
    // text must still be there afterwards, so nothing is written on this failure.
    EXPECT_EQ(hubd_get_local_path(nullptr, "//127.0.0.2/vobs/a/b", 0, sizeof small, small), 1004);
    testing::internal::GetCapturedStderr();
    EXPECT_STREQ(small, "unused");
    ASSERT_EQ(b_->cmd("noproc 23"), "ok");
    testing::internal::CaptureStderr();
    EXPECT_EQ(hubd_get_local_path(nullptr, "//127.0.0.2/vobs/a", 0, sizeof buf, buf), 1007);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("hubd_get_local_path call failed"), std::string::npos) << err;
    // The procedure is given back for the tests that follow. The last call has a pathname that
    // names no host, and it fails with 1001.
    ASSERT_EQ(b_->cmd("proc 23"), "ok");
    EXPECT_EQ(hubd_get_local_path(nullptr, "//", 0, sizeof buf, buf), 1001);
}

TEST_F(HubdHandles, ClientListRegistrationAndLookups) {
    ASSERT_EQ(b_->cmd("client 192.0.2.10 builder 1600000000").rfind("ok", 0), 0u);
    hubd_handle_t *h = handle("127.0.0.2");
    hubd_clnt_list_register(h);
    hubd_clnt_list_register(h);  // once per broker
    int reg = 0;
    // Each comparison adds 0 or 1, so reg is the number of registration reports that b_ has
    // received.
    for (const std::string &l : b_->lines("reports")) reg += l.rfind("clnt_register ", 0) == 0;
    EXPECT_EQ(reg, 1);
    int32_t cursor = 0, done = 0;
    uint32_t count = 0;
    clnt_entry_t *entries = nullptr;
    // A limit of one entry splits the two-entry list: builder comes first and done stays 0. The
    // cursor it leaves is passed to the next call, which returns the one entry left, this client's
    // own registration, and sets done.
    ASSERT_EQ(hubd_clnt_list_get(h, 0, 1, &cursor, &done, &count, &entries), 0);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(done, 0);
    EXPECT_STREQ(entries[0].info.hostname, "builder");
    EXPECT_EQ(entries[0].registry_time, 1600000000);
    hubd_clnt_list_get_free(h, count, &entries);
    ASSERT_EQ(hubd_clnt_list_get(h, 0, 1024, &cursor, &done, &count, &entries), 0);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(done, 1);
    clnt_hostinfo_t me{};
    clnt_list_get_local_hostinfo(&me);
    EXPECT_STREQ(entries[0].info.hostname, me.hostname);
    hubd_clnt_list_get_free(h, count, &entries);
    // The release also clears the caller's pointer, so a stale list cannot be used by mistake.
    EXPECT_EQ(entries, nullptr);

    clnt_entry_t e{};
    // The lookup ignores case: the client was entered as builder.
    ASSERT_EQ(hubd_clnt_list_lookup(h, "BUILDER", &e), 0);
    char text[64];
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in *>(&e.address)->sin_addr, text, sizeof text);
    EXPECT_STREQ(text, "192.0.2.10");
    hubd_clnt_list_lookup_free(h, &e);
    EXPECT_EQ(hubd_clnt_list_lookup(h, "stranger", &e), 1002);
    hubd_free_handle(h);
}

TEST_F(HubdHandles, AnotherHostsTimeZone) {
    clnt_tz_info_t tz{};
    ASSERT_EQ(hubd_tzinfo(2021, "127.0.0.2", &tz), 0);
    // The answer has to come from b_, which runs in Berlin time, not from this process's zone. In
    // 2021 summer time there began on 28 March and ended on 31 October at 3 o'clock; months count
    // from 0, so March is 2.
    EXPECT_STREQ(tz.st_name, "CET");
    EXPECT_EQ(tz.dt_trans.mday, 28u);
    EXPECT_EQ(tz.dt_trans.month, 2u);
    EXPECT_EQ(tz.st_trans.mday, 31u);
    EXPECT_EQ(tz.st_trans.hour, 3u);
    EXPECT_EQ(hubd_tzinfo(1970, "127.0.0.2", &tz), 1001);
    EXPECT_EQ(hubd_tzinfo(2021, "dead.test", &tz), 1004);
}

TEST_F(HubdHandles, ListingsInBatches) {
    // Names of about 1000 characters make each of these three entries larger than the 200-byte
    // buffer below.
    std::string name(1000, 'n');
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(b_->cmd("server 390515 3 2 /vobs/" + name + std::to_string(i) + " inet:" +
                          std::to_string(5000 + i)).rfind("ok", 0), 0u);
    ASSERT_EQ(b_->cmd("server 390514 3 2 /vobs/pool inet:6000,inet6:6001").rfind("ok", 0), 0u);
    hubd_handle_t *h = handle("127.0.0.2");
    // Too small for the first entry: nothing moves.
    char small[200];
    // The odd starting values show that the failing call does set all three results to 0 and does
    // not just leave them alone.
    uint32_t cursor = 77, size = 77;
    int done = 7;
    EXPECT_EQ(hubd_list_servers(h, 0, sizeof small, small, &cursor, &size, &done), 1001);
    EXPECT_EQ(cursor, 0u);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(done, 0);

    hubd_server_entry_list_t list{};
    // The program number alone selects here: the three long entries match and the pool server,
    // 390514, is left out.
    ASSERT_EQ(hubd_list_matching_servers(h, 390515, HUBD_MATCH_ANY, HUBD_MATCH_ANY, HUBD_MATCH_ANY,
                                         nullptr, HUBD_MATCH_ANY, nullptr, &list), 0);
    int n = 0;
    for (hubd_server_entry_node_t *p = list.first; p; p = p->next) ++n;
    EXPECT_EQ(n, 3);
    hubd_destroy_server_entry_list(&list);
    // Port 6001 belongs to the pool server's second address, the IPv6 one. The entry is still
    // found by it, and its address below is the first one, IPv4 with port 6000.
    ASSERT_EQ(hubd_list_matching_servers(h, HUBD_MATCH_ANY, 3, 2, 6001, nullptr, HUBD_MATCH_ANY,
                                         "/vobs/pool", &list), 0);
    ASSERT_NE(list.first, nullptr);
    EXPECT_EQ(list.first->next, nullptr);
    stg_area_t *area = stg_create_area(4096);
    hubd_server_entry_t *e = hubd_get_server_entry(h, list.first, area);
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->name, "/vobs/pool");
    EXPECT_EQ(e->trait.prog, 390514u);
    auto *sa = reinterpret_cast<sockaddr_in *>(&e->address);
    EXPECT_EQ(ntohs(sa->sin_port), 6000);
    char text[32];
    inet_ntop(AF_INET, &sa->sin_addr, text, sizeof text);
    // The server line gave ports without a host, so the entry's address is that of the broker's
    // host.
    EXPECT_STREQ(text, "127.0.0.2");
    // The entry was built with this area, so e and sa must not be used from here on.
    stg_delete_area(&area);
    hubd_destroy_server_entry_list(&list);
    hubd_free_handle(h);
}

TEST_F(HubdHandles, ReportsAndRequests) {
    hubd_handle_t *h = handle("127.0.0.2");
    hubd_sched_figures_t f{3, 70};
    EXPECT_EQ(hubd_sched_info(h, &TBS_UUID_NULL, &f), 0);
    EXPECT_TRUE(b_->reported("sched " + std::to_string(getpid()) + " "));
    int32_t i1 = 0, i2 = 0, i3 = 9;
    int64_t word = 0;
    char s1[8], s2[4], s3[8];
    // The 4 is the size that applies to all three strings, so it must not exceed the smallest
    // buffer, s2. Each is cut to three characters and a terminator, even s1, which has room for
    // eight. i3 starts at 9 to show that the reply's 0 is stored.
    EXPECT_EQ(hubd_remote_build_request_hi(h, "a-long-build-name", 11, 12, &i1, &i2, &i3, &word, 4,
                                           s1, s2, s3), 0);
    EXPECT_EQ(i1, 11);
    EXPECT_EQ(i2, 12);
    EXPECT_EQ(i3, 0);
    EXPECT_STREQ(s1, "a-l");  // cut to the buffers
    EXPECT_STREQ(s2, "oth");
    ASSERT_EQ(b_->cmd("status 60 1063"), "ok");
    EXPECT_EQ(hubd_remote_build_request_hi(h, "x", 1, 2, &i1, &i2, &i3, &word, 4, s1, s2, s3), 1063);
    EXPECT_EQ(i1, 1);  // the fields come whatever the status
    hubd_free_handle(h);
}

}  // namespace
