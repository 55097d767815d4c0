// Hostile requests to poold over UDP and TCP, sent as raw datagrams and
// records: each is answered at the RPC level and serving goes on; a TCP
// peer stalled mid-record holds up no datagram, and one that never reads
// its replies holds up no other client.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "lib/ks/xdr.h"
#include "lib/vob/clients/vobsvr_xdr.h"
#include "tests/common/raw_rpc.h"
#include "tests/common/slow_reader.h"
#include "tests/poold/support/poold_env.h"

using namespace poold_test;

namespace {

// RPC accept states and the mark of a denied call.
enum : int { SUCCESS = 0, PROG_UNAVAIL = 1, PROC_UNAVAIL = 3, GARBAGE_ARGS = 4, DENIED = 100 };

using orvo_test::word_at;
void put(std::string *s, uint32_t v) { orvo_test::put_word(s, v); }
uint32_t word(const std::string &s, size_t i) { return word_at(s, i); }
using tcp_peer = orvo_test::raw_tcp_peer;

// A call of proc with the argument bytes.
std::string call(uint32_t xid, uint32_t proc, const std::string &args) {
    std::string s;
    for (uint32_t v : {xid, 0u, 2u, VOBSVR, VOBSVR_VERS, proc, 0u, 0u, 0u, 0u}) put(&s, v);
    return s + args;
}

std::string header(const tbs_uuid_t &uuid, uint32_t seq) {
    return encode(xdr_vobsvr_hdr_req_t, vobsvr_hdr_req_t{99, seq, uuid});
}

// The reply's accept state (DENIED + the auth state for a denied call),
// or -1 for no reply.
int state_of(const std::string &reply, uint32_t xid) {
    if (reply.size() < 12 || word(reply, 0) != xid || word(reply, 1) != 1) return -1;
    if (word(reply, 2) == 1) return DENIED + int(word(reply, 4));
    return int(word(reply, 5));
}

struct udp_peer {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    ~udp_peer() { close(fd); }
    std::string ask(int port, const std::string &msg) {
        sockaddr_in a = loopback(port);
        sendto(fd, msg.data(), msg.size(), 0, reinterpret_cast<sockaddr *>(&a), sizeof a);
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 5000) <= 0) return "";
        std::string buf(65536, '\0');
        ssize_t n = recv(fd, buf.data(), buf.size(), 0);
        buf.resize(n > 0 ? size_t(n) : 0);
        return buf;
    }
};

std::string names(const tbs_uuid_t &uuid, uint32_t count) {
    // Credentials, mode and a null ACL, then the count and the names.
    vobsvr_protect_container_list_req_t q{};
    q.hdr = {99, 5, uuid};
    std::string all = encode(xdr_vobsvr_protect_container_list_req_t, q);
    all.resize(all.size() - 4);
    put(&all, count);
    char *one = const_cast<char *>("s/sdft/x");
    const std::string name = encode(xdr_vobsvr_pname, one);
    for (uint32_t i = 0; i < count; ++i) all += name;
    return all;
}

// A TCP client that calls and never reads: the other client is answered
// all the while, and the slow one is dropped at the write wait of its reply.
TEST_F(Poold, ATcpClientThatNeverReadsHoldsNobodyUpAndIsDroppedAtTheWriteWait) {
    ORVO_NEEDS_ROOT(orvo_test::kIdentityFilesNeedRoot);
    const stg s = make_stg("slow");
    server p;
    ASSERT_TRUE(p.start({s.dir}, orvo_test::slow_reader_env("POOLD_WRITE_WAIT", 3))) << p.out;
    orvo_test::slow_reader_case c;
    c.port = p.tcp, c.prog = VOBSVR, c.vers = VOBSVR_VERS, c.write_wait_s = 3;
    c.log = [&] {
        for (std::string l; !(l = p.proc.read_line(300)).empty();) p.out += l + "\n";
        return p.out;
    };
    orvo_test::expect_slow_reader_held_nobody(orvo_test::slow_reader_run(c), 3);
}

TEST_F(Poold, HostileRequestsAreRefusedAtTheRpcLevelAndServingGoesOn) {
    const stg s = make_stg("hostile");
    server p;
    ASSERT_TRUE(p.start({s.dir}));
    const tbs_uuid_t &u = s.replica_uuid;
    tbs_uuid_t other;
    tbs_uuid_gen(&other);
    std::string big_len, huge_len;
    put(&big_len, 0x80000000u);  // 2^31
    put(&huge_len, 0x7ffffff0u);
    std::string bad_flag;
    put(&bad_flag, 7);
    struct row {
        const char *what;
        uint32_t proc;
        std::string args;
        int want;
    } rows[] = {
        {"no arguments", 1, "", GARBAGE_ARGS},
        {"half a header", 1, header(u, 1).substr(0, 6), GARBAGE_ARGS},
        {"a header without its level", 1, header(u, 1), GARBAGE_ARGS},
        {"a path of 2^31 bytes", 11, header(u, 1) + big_len, GARBAGE_ARGS},
        {"a path longer than the datagram", 11, header(u, 1) + huge_len + "abcd", GARBAGE_ARGS},
        {"a presence flag of 7", 14, header(u, 1) + bad_flag, GARBAGE_ARGS},
        {"51 names", 41, names(u, 51), GARBAGE_ARGS},
        {"50 names", 41, names(u, 50), SUCCESS},
        {"another VOB", 1, encode(xdr_vobsvr_contact_req_t, vobsvr_contact_req_t{{1, 1, other}, 5}),
         PROG_UNAVAIL},
        {"procedure 43", 43, header(u, 1), PROC_UNAVAIL},
        {"a row without a handler", 5, header(u, 1), PROC_UNAVAIL},
    };
    const std::string good = encode(xdr_vobsvr_contact_req_t, vobsvr_contact_req_t{{1, 1, u}, 5});
    uint32_t xid = 100;
    udp_peer d;
    tcp_peer t(p.tcp);
    for (const row &r : rows) {
        ++xid;
        EXPECT_EQ(state_of(d.ask(p.udp, call(xid, r.proc, r.args)), xid), r.want) << "udp " << r.what;
        ++xid;
        EXPECT_EQ(state_of(t.ask(call(xid, r.proc, r.args)), xid), r.want) << "tcp " << r.what;
        ++xid;
        EXPECT_EQ(state_of(d.ask(p.udp, call(xid, 1, good)), xid), SUCCESS) << "after " << r.what;
        ++xid;
        EXPECT_EQ(state_of(t.ask(call(xid, 1, good)), xid), SUCCESS) << "after " << r.what;
    }
}

TEST_F(Poold, APeerStalledMidRecordHoldsUpNoOtherCall) {
    const stg s = make_stg("stalled");
    server p;
    ASSERT_TRUE(p.start({s.dir}));
    const std::string good =
        encode(xdr_vobsvr_contact_req_t, vobsvr_contact_req_t{{1, 1, s.replica_uuid}, 5});
    tcp_peer stalled(p.tcp);
    std::string mark;
    put(&mark, 0x80000000u | 400);
    ASSERT_TRUE(stalled.send_raw(mark + call(1, 1, good).substr(0, 20)));
    udp_peer d;
    EXPECT_EQ(state_of(d.ask(p.udp, call(2, 1, good)), 2), SUCCESS);
    tcp_peer t(p.tcp);
    EXPECT_EQ(state_of(t.ask(call(3, 1, good)), 3), SUCCESS);
}

// The request's bytes with the marked pathname's 0x01 bytes sent as NUL
// (the length word stays the wire length).
std::string with_nul(std::string bytes, const std::string &marked) {
    const size_t at = bytes.find(marked, 28);  // past the header
    EXPECT_NE(at, std::string::npos) << marked;
    for (size_t i = at; at != std::string::npos && i < at + marked.size(); ++i)
        if (bytes[i] == '\x01') bytes[i] = '\0';
    return bytes;
}

class PooldNulPathnames : public PooldIdentity {};

TEST_F(PooldNulPathnames, APathnameHoldingANulIsRefusedAndNothingIsTouched) {
    const stg s = make_stg("nul");
    std::filesystem::create_directories(s.dir + "/s/sdft");
    std::ofstream(s.dir + "/s/sdft/a") << "aaa";
    std::ofstream(s.dir + "/s/sdft/b") << "bb";
    server p;
    ASSERT_TRUE(p.start({s.dir}));
    const tbs_uuid_t &u = s.replica_uuid;
    // A sequence of its own for each request: no reply comes from the
    // duplicate-request cache.
    uint32_t seq = 10;
    auto one = [&](const char *pn) {
        return encode(xdr_vobsvr_fsync_container_req_t,
                      vobsvr_fsync_container_req_t{{99, ++seq, u}, const_cast<char *>(pn)});
    };
    auto two = [&](const char *a, const char *b) {
        return encode(xdr_vobsvr_replace_container_req_t,
                      vobsvr_replace_container_req_t{{99, ++seq, u}, const_cast<char *>(a),
                                                     const_cast<char *>(b)});
    };
    vobsvr_create_container_req_t create{};
    create.hdr = {99, 2, u};
    create.pname = const_cast<char *>("s/sdft/n\x01");
    create.type = 1;
    create.mode = 0644;
    create.result_size = 100;
    ASSERT_EQ(server_get_ids(s.dir.c_str(), &create.creds), 0);
    vobsvr_make_container_permanent_req_t perm{};
    perm.hdr = {99, 3, u};
    perm.tmp_pname = const_cast<char *>("s/sdft/a");
    perm.perm_pname = const_cast<char *>("s/sdft/p\x01x");
    perm.result_size = 100;
    // Each name before its NUL is one that would be served.
    struct row {
        const char *what;
        uint32_t proc;
        std::string args;
    } rows[] = {
        {"fsync", 11, with_nul(one("s/sdft/a\x01/x"), "s/sdft/a\x01/x")},
        {"remove", 15, with_nul(one("s/sdft/a\x01"), "s/sdft/a\x01")},
        {"preserving", 17, with_nul(one("s/sdft/a\x01\x01"), "s/sdft/a\x01\x01")},
        {"replace, the replacement", 16, with_nul(two("s/sdft/a", "s/sdft/b\x01z"), "s/sdft/b\x01z")},
        {"replace, the replaced", 16, with_nul(two("s/sdft/a\x01", "s/sdft/b"), "s/sdft/a\x01")},
        {"rename, the target", 10, with_nul(two("s/sdft/a", "s/sdft/n\x01"), "s/sdft/n\x01")},
        {"create", 28, with_nul(encode(xdr_vobsvr_create_container_req_t, create), "s/sdft/n\x01")},
        {"make permanent", 37,
         with_nul(encode(xdr_vobsvr_make_container_permanent_req_t, perm), "s/sdft/p\x01x")},
    };
    const std::string before = tree(s.dir);
    udp_peer d;
    tcp_peer t(p.tcp);
    uint32_t xid = 500;
    for (const row &r : rows) {
        for (int over_tcp = 0; over_tcp < 2; ++over_tcp) {
            ++xid;
            const std::string msg = call(xid, r.proc, r.args);
            const std::string reply = over_tcp ? t.ask(msg) : d.ask(p.udp, msg);
            ASSERT_EQ(state_of(reply, xid), SUCCESS) << r.what;
            EXPECT_EQ(int32_t(word(reply, 7)), 1063) << r.what << (over_tcp ? " tcp" : " udp");
        }
    }
    EXPECT_EQ(tree(s.dir), before) << "nothing made, renamed, flushed or removed";
    EXPECT_TRUE(p.saw("Illegal attempt to access container " + s.dir + "\\s/sdft/a\\0/x: Not in VOB"))
        << p.out;
    EXPECT_TRUE(p.saw("Illegal attempt to access container " + s.dir + "\\s/sdft/b\\0z: Not in VOB"))
        << p.out;
}

}  // namespace

namespace {

// A create_container request sent twice from one port is served once:
// the second copy gets the first's reply (the name made, not one with
// ".1") and makes nothing; the same bytes from another port are a request
// of their own.
TEST_F(Poold, ARetransmittedCreateIsServedOnceAndAnotherPortIsServedAfresh) {
    const stg s = make_stg("dupcreate");
    std::filesystem::create_directories(s.dir + "/s/sdft");
    server p;
    ASSERT_TRUE(p.start({s.dir}));
    vobsvr_create_container_req_t create{};
    create.hdr = {4242, 77, s.replica_uuid};
    create.pname = const_cast<char *>("s/sdft/a");
    create.unique = 1;
    create.type = 1;
    create.mode = 0644;
    create.result_size = 100;
    ASSERT_EQ(server_get_ids(s.dir.c_str(), &create.creds), 0);
    const std::string msg = call(900, 28, encode(xdr_vobsvr_create_container_req_t, create));
    // The created name of a reply: after the xid, the reply and accept
    // words, the verifier, the sequence, the status and the name length,
    // a pathname's length and bytes.
    auto made = [](const std::string &reply) {
        const size_t at = 4 * 10;
        if (reply.size() < at) return std::string("?");
        return reply.substr(at, word(reply, 9));
    };
    udp_peer a;
    const std::string first = a.ask(p.udp, msg);
    ASSERT_EQ(state_of(first, 900), SUCCESS);
    ASSERT_EQ(int32_t(word(first, 7)), 0);
    EXPECT_EQ(made(first), "s/sdft/a");
    const std::string again = a.ask(p.udp, msg);
    EXPECT_EQ(again, first) << "the saved reply";
    EXPECT_TRUE(std::filesystem::exists(s.dir + "/s/sdft/a"));
    EXPECT_FALSE(std::filesystem::exists(s.dir + "/s/sdft/a.1")) << "no second run of the handler";
    udp_peer b;
    const std::string other = b.ask(p.udp, msg);
    ASSERT_EQ(state_of(other, 900), SUCCESS);
    EXPECT_EQ(made(other), "s/sdft/a.1") << "served afresh";
    EXPECT_TRUE(std::filesystem::exists(s.dir + "/s/sdft/a.1"));
}

}  // namespace

namespace {

// An IPv4 address of this host other than loopback ("" when none).
std::string outside_address() {
    ifaddrs *all = nullptr;
    if (getifaddrs(&all) != 0) return "";
    std::string found;
    for (ifaddrs *i = all; i && found.empty(); i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
        const auto *a = reinterpret_cast<const sockaddr_in *>(i->ifa_addr);
        if ((ntohl(a->sin_addr.s_addr) >> 24) == 127) continue;
        char text[INET_ADDRSTRLEN];
        found = inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
    }
    freeifaddrs(all);
    return found;
}

// From the host's outside address: a mutating datagram is refused with
// AUTH_TOOWEAK and changes nothing while a reading one is served, and a
// connection is closed unserved; a host of POOLD_ALLOW_HOSTS is served.
TEST_F(Poold, AMutatingCallFromOutsideLoopbackNeedsTheAllowList) {
    const std::string outside = outside_address();
    if (outside.empty()) GTEST_SKIP() << "this host has no address but loopback";
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, outside.c_str(), &from.sin_addr);
    for (bool allowed : {false, true}) {
        SCOPED_TRACE(allowed ? "allowed" : "not allowed");
        const stg s = make_stg("outside");
        std::filesystem::create_directories(s.dir + "/s/sdft");
        server p;
        ASSERT_TRUE(p.start({s.dir}, allowed ? std::vector<std::string>{"POOLD_ALLOW_HOSTS=" + outside}
                                             : std::vector<std::string>{}));
        const tbs_uuid_t &u = s.replica_uuid;
        uint32_t seq = 50;
        auto one_pname = [&](const char *pn) {  // the remove request's record
            return encode(xdr_vobsvr_fsync_container_req_t,
                          vobsvr_fsync_container_req_t{{99, ++seq, u}, const_cast<char *>(pn)});
        };
        const std::string good = encode(xdr_vobsvr_contact_req_t, vobsvr_contact_req_t{{1, 1, u}, 5});
        std::ofstream(s.dir + "/s/sdft/a") << "a";
        const std::string before = tree(s.dir);
        // UDP from the outside address.
        udp_peer d;
        ASSERT_EQ(bind(d.fd, reinterpret_cast<sockaddr *>(&from), sizeof from), 0);
        const std::string udp_remove = d.ask(p.udp, call(1, 15, one_pname("s/sdft/a")));
        const int want = allowed ? SUCCESS : DENIED + 5;  // AUTH_TOOWEAK
        EXPECT_EQ(state_of(udp_remove, 1), want);
        if (!allowed) EXPECT_EQ(tree(s.dir), before) << "nothing removed";
        EXPECT_EQ(state_of(d.ask(p.udp, call(2, 1, good)), 2), SUCCESS);
        // TCP from the outside address.
        sockaddr_in to = loopback(p.tcp);
        inet_pton(AF_INET, outside.c_str(), &to.sin_addr);
        tcp_peer t(to, &from);
        ASSERT_TRUE(t.connected);
        if (allowed) {
            EXPECT_EQ(state_of(t.ask(call(3, 42, header(u, ++seq))), 3), SUCCESS);
            EXPECT_EQ(state_of(t.ask(call(4, 1, good)), 4), SUCCESS);
        } else {
            EXPECT_EQ(t.ask(call(3, 42, header(u, ++seq))), "") << "the connection is not served";
        }
        EXPECT_EQ(std::filesystem::exists(s.dir + "/s/sdft/a"), !allowed);
    }
}

}  // namespace
