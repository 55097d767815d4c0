#include "lib/ks/credutl.h"
#include "lib/ks/credutl_peer.h"
#include "lib/ks/tests/support/cred_env.h"
#include "lib/ks/tests/support/rec_peer.h"
#include "lib/ks/svc.h"
#include "nt/lib/nt_sid.h"
#include "nt/lib/nt_account.h"

#include <algorithm>
#include <arpa/inet.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

using cred_test::sid;
using cred_test::text;

namespace {

class Credutl : public ::testing::Test {
protected:
    cred_test::host_env env;
};

std::vector<char> encode(ks_xdrproc_t proc, void *obj, bool *ok) {
    std::vector<char> buf(8192);
    ks_xdr_t x;
    xdrmem_create(&x, buf.data(), static_cast<uint32_t>(buf.size()), XDR_ENCODE);
    *ok = proc(&x, obj, 0) != 0;
    buf.resize(xdr_getpos(&x));
    return buf;
}
bool decode(ks_xdrproc_t proc, std::vector<char> bytes, void *obj) {
    ks_xdr_t x;
    xdrmem_create(&x, bytes.data(), static_cast<uint32_t>(bytes.size()), XDR_DECODE);
    return proc(&x, obj, 0) != 0;
}
std::vector<char> words(std::initializer_list<uint32_t> w) {
    std::vector<char> b;
    for (uint32_t v : w)
        for (int i = 3; i >= 0; i--) b.push_back(static_cast<char>(v >> (8 * i)));
    return b;
}

TEST_F(Credutl, SidConversionTable) {
    // Windows SID <-> record <-> text, and texts that must fail.
    struct row {
        const char *in;       // an identity text, or a Windows SID text after "W:"
        int parse;            // credutl_str_to_sid result
        int length, type;     // of the record
        const char *printed;  // its text form
    } rows[] = {
        {"W:S-1-5-21-11-22-33-1001", 0, 30, 3, "NT:S-1-5-21-11-22-33-1001"},
        {"W:S-1-5-21-1-2-3-4-5-6-7", 0, 2, 0, "NOBODY"},  // 7 sub-authorities
        {"NT:S-1-5-32-544", 0, 18, 3, "NT:S-1-5-32-544"},
        {"NT:S-1-5-1-2-3-4-5-6-7", 1, 0, 0, nullptr},  // would not fit
        {"NT:S-1-5-1-2-3-4-5-6-7-8-9", 1, 0, 0, nullptr},
        {"NOBODY", 0, 2, 0, "NOBODY"},
        {"DONTCARE", 0, 2, 1, "DONTCARE"},
        {"nobody", 1, 0, 0, nullptr},
        {"UNIX:UID-1001", 0, 7, 2, "UNIX:UID-1001"},
        {"UNIX:GID--5", 0, 7, 2, "UNIX:GID--5"},
        {"UNIX:XID-1", 1, 0, 0, nullptr},
        {"SID:3.", 0, 2, 3, "SID:3."},
        {"SID:3", 1, 0, 0, nullptr},
        {"SID:256.00", 1, 0, 0, nullptr},
        {"SID:2.000003e901", 0, 7, 2, "UNIX:UID-1001"},
        {"SID:7.abcd", 0, 4, 7, "SID:7.abcd"},
        {"SID:3.0100582959239059", 0, 10, 3, "SID:3.0100582959239059"},  // authority past 255
        {"SID:9.abc", 1, 0, 0, nullptr},   // an unpaired digit
        {"SID:.ab", 1, 0, 0, nullptr},     // no type
        {"SID:7x.ab", 1, 0, 0, nullptr},   // not a number before the dot
        {"SID:-1.ab", 1, 0, 0, nullptr},
        {"UNIX:UID-", 1, 0, 0, nullptr},
        {"UNIX:UID-12x", 1, 0, 0, nullptr},
    };
    for (const row &r : rows) {
        credutl_sid_t s{};
        if (std::strncmp(r.in, "W:", 2) == 0) {
            nt_sid_t *w = nullptr;
            ASSERT_EQ(nt_str_to_sid(r.in + 2, &w), 0) << r.in;
            credutl_nt_sid_to_sid(w, &s);
            if (s.type == CREDUTL_SID_TYPE_NT) {
                unsigned char back[68];
                ASSERT_EQ(credutl_sid_to_nt_sid(&s, sizeof back, back), 0);
                EXPECT_EQ(std::memcmp(back, w, nt_sid_length(w)), 0) << r.in;
                EXPECT_EQ(s.length, nt_sid_length(w) + 2);
            }
            nt_free_sid(w);
        } else {
            ASSERT_EQ(credutl_str_to_sid(r.in, &s), r.parse) << r.in;
            if (r.parse) continue;
        }
        EXPECT_EQ(s.length, r.length) << r.in;
        EXPECT_EQ(s.type, r.type) << r.in;
        EXPECT_EQ(text(s), r.printed) << r.in;
        credutl_sid_t again{};
        ASSERT_EQ(credutl_str_to_sid(text(s).c_str(), &again), 0) << r.in;
        EXPECT_TRUE(credutl_sid_eq(&s, &again)) << r.in;
    }

    // Wire records of length 1 and 35 fail to decode; 0 ends the item.
    for (uint32_t len : {1u, 35u}) {
        credutl_sid_t s;
        EXPECT_FALSE(decode(ks_xdrproc<xdr_credutl_sid_t>, words({len, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0}), &s)) << len;
    }
    credutl_sid_t s = sid("NT:S-1-5-32-544");
    EXPECT_TRUE(decode(ks_xdrproc<xdr_credutl_sid_t>, words({0}), &s));
    EXPECT_EQ(s.length, 0);
}

TEST_F(Credutl, SpecialIdentitiesAndRecordsWithoutAWindowsForm) {
    unsigned char w[68];
    for (const credutl_sid_t *sp : {static_cast<const credutl_sid_t *>(&CREDUTL_SID_NOBODY),
                                    static_cast<const credutl_sid_t *>(&CREDUTL_SID_DONTCARE)}) {
        ASSERT_EQ(credutl_sid_to_nt_sid(sp, sizeof w, w), 0);
        char t[100];
        EXPECT_STREQ(ntx_sid_to_str(w, t, sizeof t), "S-1-0-0");
    }
    EXPECT_EQ(credutl_sid_hash_fn(&CREDUTL_SID_NOBODY), 0u);
    EXPECT_EQ(credutl_sid_hash_fn(&CREDUTL_SID_DONTCARE), 1u);
    EXPECT_EQ(credutl_sid_to_uid(&CREDUTL_SID_NOBODY), -2);
    EXPECT_EQ(credutl_sid_to_uid(&CREDUTL_SID_DONTCARE), -1);
    credutl_sid_t n = credutl_uid_to_sid(-2), d = credutl_uid_to_sid(-1);
    EXPECT_TRUE(credutl_sid_eq(&n, &CREDUTL_SID_NOBODY));
    EXPECT_TRUE(credutl_sid_eq(&d, &CREDUTL_SID_DONTCARE));
    credutl_sid_t gid5 = sid("UNIX:GID-5");
    EXPECT_EQ(credutl_sid_to_uid(&gid5), -2);
    EXPECT_EQ(credutl_sid_to_gid(&gid5), 5);

    // Bytes past the length do not count for equality; key comparison
    // treats every DONTCARE as one key.
    credutl_sid_t a = CREDUTL_SID_NOBODY, b = CREDUTL_SID_NOBODY;
    b.body[5] = 9;
    EXPECT_TRUE(credutl_sid_eq(&a, &b));
    credutl_sid_t d1 = CREDUTL_SID_DONTCARE, d2 = CREDUTL_SID_DONTCARE;
    d2.length = 5;
    EXPECT_TRUE(credutl_sid_keycmp_fn(&d1, &d2));
    EXPECT_FALSE(credutl_sid_eq(&d1, &d2));

    // Records from the wire that describe no SID are refused, not asserted on.
    credutl_sid_t bad[] = {sid("UNIX:UID-1"), sid("SID:3.02"), sid("SID:3.0101000000000005"),
                           sid("SID:3.0109000000000005")};
    for (const credutl_sid_t &r : bad) {
        std::memset(w, 0xAA, sizeof w);
        EXPECT_NE(credutl_sid_to_nt_sid(&r, sizeof w, w), 0) << text(r);
        EXPECT_EQ(w[0], 0);
        if (r.type == CREDUTL_SID_TYPE_NT) {
            EXPECT_EQ(credutl_sid_to_uid(&r), -2) << text(r);
        }
    }
    credutl_sid_t odd = sid("SID:2.0000000103");  // UNIX, kind 3
    EXPECT_EQ(text(odd), "SID:2.0000000103");
    EXPECT_EQ(credutl_sid_to_unix_uid(&odd), -2);
}

TEST_F(Credutl, NumericIdsGoThroughTheAccountMapping) {
    credutl_sid_t alice = sid("NT:S-1-5-21-10-20-30-1001");
    int32_t id = credutl_sid_to_uid(&alice);
    ASSERT_NE(id, -2);
    credutl_sid_t back = credutl_uid_to_sid(id);
    EXPECT_TRUE(credutl_sid_eq(&back, &alice));
    credutl_sid_t unknown = sid("NT:S-1-5-21-99-99-99-5");
    EXPECT_EQ(credutl_sid_to_uid(&unknown), -2);
    credutl_sid_t none = credutl_uid_to_sid(0x7FFFFFF0);
    EXPECT_EQ(none.type, CREDUTL_SID_TYPE_NOBODY);
}

TEST_F(Credutl, CredentialWireForms) {
    credutl_credentials_t c{};
    ASSERT_EQ(credutl_init_credentials(7, 100, 4, std::vector<int32_t>{100, 200, 100, 300}.data(), &c), 0);
    EXPECT_EQ(c.count, 2);
    EXPECT_EQ(c.groups[0], 200);
    EXPECT_EQ(c.groups[1], 300);
    c.groups[2] = 400;
    c.count = 3;
    bool ok;
    std::vector<char> b = encode(ks_xdrproc<xdr_credutl_credentials_t>, &c, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(b.size(), 140u);
    credutl_credentials_t d;
    ASSERT_TRUE(decode(ks_xdrproc<xdr_credutl_credentials_t>, b, &d));
    EXPECT_EQ(std::memcmp(&c, &d, sizeof c), 0);
    for (int32_t bad : {33, -1}) {
        std::vector<char> m = b;
        std::vector<char> cnt = words({static_cast<uint32_t>(bad)});
        std::copy(cnt.begin(), cnt.end(), m.begin() + 8);
        EXPECT_FALSE(decode(ks_xdrproc<xdr_credutl_credentials_t>, m, &d)) << bad;
        credutl_sid_credentials_t s;
        std::vector<char> sm = words({2, 0, 2, 0, static_cast<uint32_t>(bad)});
        EXPECT_FALSE(decode(ks_xdrproc<xdr_credutl_sid_credentials_t>, sm, &s)) << bad;
        c.count = bad;
        encode(ks_xdrproc<xdr_credutl_credentials_t>, &c, &ok);
        EXPECT_FALSE(ok) << bad;
    }

    // A client of family 2 never travels; family 1 round-trips its names.
    credutl_client_t cl{};
    EXPECT_FALSE(decode(ks_xdrproc<xdr_credutl_client_t>, words({2, 0}), &cl));
    xdr_free(ks_xdrproc<xdr_credutl_client_t>, &cl);
    credutl_auth_korvel_t body{};
    body.kind = 1;
    std::strcpy(body.domain, "CORP");
    std::strcpy(body.host, "buildhost");
    char u[] = "CORP\\alice", g[] = "CORP\\Domain Users", s1[] = "CORP\\Staff";
    body.creds = {u, g, 1, {s1}};
    credutl_client_t out{1, &body};
    b = encode(ks_xdrproc<xdr_credutl_client_t>, &out, &ok);
    ASSERT_TRUE(ok);
    credutl_client_t in{};
    ASSERT_TRUE(decode(ks_xdrproc<xdr_credutl_client_t>, b, &in));
    auto *ib = static_cast<credutl_auth_korvel_t *>(in.body);
    EXPECT_STREQ(ib->host, "buildhost");
    EXPECT_STREQ(ib->creds.user, "CORP\\alice");
    EXPECT_STREQ(ib->creds.groups[0], "CORP\\Staff");
    xdr_free(ks_xdrproc<xdr_credutl_client_t>, &in);
}

// Encodes into a growing stream; the bytes.
std::vector<char> encode_grown(ks_xdrproc_t proc, void *obj) {
    ks_xdr_t x;
    EXPECT_EQ(xdrstg_create(&x, 1024, XDR_ENCODE), 0);
    EXPECT_TRUE(proc(&x, obj, 0));
    std::vector<char> b(x.base, x.base + xdr_getpos(&x));
    xdrstg_destroy(&x);
    return b;
}

// One record of fragments of at most 396 bytes over the in-memory peer.
std::string encode_record(ks_xdrproc_t proc, void *obj) {
    rec_test::rec_stream s(400, 400, XDR_ENCODE);
    EXPECT_TRUE(proc(&s.x, obj, 0));
    EXPECT_TRUE(ks_xdrrec_endofrecord(&s.x, 1));
    std::string out;
    for (const std::string &w : s.peer.writes) out += w;
    return out;
}
bool decode_record(ks_xdrproc_t proc, const std::string &stream, void *obj) {
    rec_test::rec_stream s(400, 400, XDR_DECODE);
    s.peer.chunks = {stream};
    return ks_xdrrec_skiprecord(&s.x) && proc(&s.x, obj, 0);
}

// Lists and names that the wire does not bound arrive whole however long
// they are, over a memory stream and over a record of many fragments,
// growing as their bytes arrive; a claimed count alone allocates nothing.
TEST_F(Credutl, LongListsAndNamesArriveWhole) {
    const std::string home = "/home/" + std::string(3994, 'h');
    const std::string long_name = "CORP\\" + std::string(2000, 'n');
    std::vector<credutl_sid_t> sids;
    std::vector<std::string> names;
    for (int i = 0; i < 5000; i++) {
        sids.push_back(sid(("S-1-5-21-10-20-30-" + std::to_string(3000 + i)).c_str()));
        names.push_back("CORP\\group-" + std::to_string(i));
    }
    std::vector<char *> name_ptrs;
    for (std::string &n : names) name_ptrs.push_back(n.data());
    char user[] = "CORP\\alice", group[] = "CORP\\Domain Users";

    credutl_whole_credentials_t whole{sid("S-1-5-21-10-20-30-1001"), sid("S-1-5-21-10-20-30-513"),
                                      5000, sids.data()};
    credutl_whole_string_credentials_t whole_names{user, group, 5000, name_ptrs.data()};
    credutl_passwd_sid_t pw{};
    pw.name = user;
    pw.group_name = group;
    pw.full_name = "Alice Smith";
    pw.home_dir = home.c_str();
    credutl_user_sid_t us{};
    us.name = long_name.c_str();
    us.uid = 1001;
    credutl_string_credentials_t sc{user, group, 1, {const_cast<char *>(long_name.c_str())}};

    struct row {
        const char *what;
        ks_xdrproc_t proc;
        void *in;
        size_t size;  // of the decoded record
        std::function<void(void *)> check;
    };
    const row rows[] = {
        {"5,000 group identities", ks_xdrproc<xdr_credutl_whole_credentials_t>, &whole, sizeof whole,
         [&](void *o) {
             auto *d = static_cast<credutl_whole_credentials_t *>(o);
             EXPECT_EQ(credutl_compare_whole_credentials(d, &whole), 1);
         }},
        {"5,000 group names", ks_xdrproc<xdr_credutl_whole_string_credentials_t>, &whole_names,
         sizeof whole_names,
         [&](void *o) {
             auto *d = static_cast<credutl_whole_string_credentials_t *>(o);
             ASSERT_EQ(d->count, 5000);
             for (int i = 0; i < 5000; i += 999) EXPECT_STREQ(d->groups[i], names[size_t(i)].c_str());
             EXPECT_STREQ(d->groups[4999], names[4999].c_str());
         }},
        {"a 4,000-byte home directory", ks_xdrproc<xdr_credutl_passwd_sid_t>, &pw, sizeof pw,
         [&](void *o) { EXPECT_EQ(static_cast<credutl_passwd_sid_t *>(o)->home_dir, home); }},
        {"an account name of 2,005 bytes", ks_xdrproc<xdr_credutl_user_sid_t>, &us, sizeof us,
         [&](void *o) { EXPECT_EQ(static_cast<credutl_user_sid_t *>(o)->name, long_name); }},
        {"a group name of 2,005 bytes", ks_xdrproc<xdr_credutl_string_credentials_t>, &sc, sizeof sc,
         [&](void *o) {
             auto *d = static_cast<credutl_string_credentials_t *>(o);
             ASSERT_EQ(d->count, 1);
             EXPECT_EQ(d->groups[0], long_name);
         }},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        for (bool records : {false, true}) {
            SCOPED_TRACE(records ? "record stream" : "memory stream");
            std::vector<char> out(r.size);
            bool ok = records ? decode_record(r.proc, encode_record(r.proc, r.in), out.data())
                              : decode(r.proc, encode_grown(r.proc, r.in), out.data());
            ASSERT_TRUE(ok);
            r.check(out.data());
            xdr_free(r.proc, out.data());
        }
    }

    // 2^30 group identities claimed with 8 bytes behind: refused at once by
    // a memory stream; a record that has not ended yet gives up when its
    // bytes do, having allocated only what arrived.
    const std::vector<char> head = words({0, 0, 1u << 30, 0, 0});
    credutl_whole_credentials_t w{};
    {
        rec_test::alloc_watch watch;
        EXPECT_FALSE(decode(ks_xdrproc<xdr_credutl_whole_credentials_t>, head, &w));
        EXPECT_EQ(rec_test::alloc_watch::largest, 0u);
    }
    EXPECT_EQ(w.groups, nullptr);
    const std::string body(head.begin(), head.end());
    for (uint32_t frag : {0x80000000u, 0u}) {  // the last fragment, or one of more
        rec_test::alloc_watch watch;
        rec_test::rec_stream s(4000, 4000, XDR_DECODE);
        s.peer.chunks = {rec_test::header(frag | uint32_t(body.size())) + body};
        ASSERT_TRUE(ks_xdrrec_skiprecord(&s.x));
        EXPECT_FALSE(xdr_credutl_whole_credentials_t(&s.x, &w));
        EXPECT_EQ(w.groups, nullptr);
        EXPECT_LE(rec_test::alloc_watch::largest, 64u * 1024 + 64);
    }
}

TEST_F(Credutl, GroupListRules) {
    credutl_sid_t G = sid("UNIX:GID-1"), A = sid("UNIX:GID-2"), B = sid("UNIX:GID-3"), C = sid("UNIX:GID-4");
    credutl_sid_t in[] = {G, A, A, CREDUTL_SID_NOBODY, B, A};
    credutl_sid_credentials_t sc;
    credutl_init_sid_credentials(&A, &G, 6, in, &sc);
    ASSERT_EQ(sc.count, 3);
    EXPECT_EQ(text(sc.groups[0]) + text(sc.groups[1]) + text(sc.groups[2]),
              "UNIX:GID-2UNIX:GID-3UNIX:GID-2");
    std::vector<credutl_sid_t> forty;
    for (int i = 0; i < 40; i++) forty.push_back(sid(("UNIX:GID-" + std::to_string(100 + i)).c_str()));
    credutl_init_sid_credentials(&A, &G, 40, forty.data(), &sc);
    EXPECT_EQ(sc.count, 32);
    EXPECT_EQ(credutl_add_group_sid_to_group_list(&sc, &B), 1);

    credutl_sid_t abc[] = {A, B, C};
    credutl_init_sid_credentials(&A, &G, 3, abc, &sc);
    credutl_remove_group_sid_from_group_list(&sc, &A);
    ASSERT_EQ(sc.count, 2);
    EXPECT_EQ(text(sc.groups[0]) + text(sc.groups[1]), "UNIX:GID-4UNIX:GID-3");

    credutl_whole_credentials_t w1{A, G, 2, nullptr}, w2;
    credutl_sid_t ab[] = {A, B}, ba[] = {B, A};
    w1.groups = ab;
    w2 = w1;
    w2.groups = ba;
    EXPECT_EQ(credutl_compare_whole_credentials(&w1, &w1), 1);
    EXPECT_EQ(credutl_compare_whole_credentials(&w1, &w2), 0);

    std::vector<credutl_sid_t> g33(33, B);
    credutl_whole_credentials_t big{A, G, 33, g33.data()};
    EXPECT_EQ(credutl_whole_credentials_to_sid(&big, 0, &sc), 1);
    EXPECT_EQ(credutl_whole_credentials_to_sid(&big, 1, &sc), 0);
    EXPECT_EQ(sc.count, 32);

    // An NT group without a numeric id is left out; DONTCARE gives -1.
    credutl_sid_t unmapped = sid("NT:S-1-5-21-99-99-99-5");
    credutl_sid_t mixed[] = {unmapped, CREDUTL_SID_DONTCARE, A};
    credutl_sid_credentials_t m{A, G, 3, {}};
    std::memcpy(m.groups, mixed, sizeof mixed);
    credutl_credentials_t num;
    credutl_sid_credentials_to_credentials(&m, &num);
    ASSERT_EQ(num.count, 2);
    EXPECT_EQ(num.groups[0], -1);
    EXPECT_EQ(num.groups[1], 2);

    char buf[16];
    credutl_whole_credentials_to_str(&w1, sizeof buf, buf);
    EXPECT_EQ(std::strlen(buf), 15u);
    EXPECT_EQ(buf[14], '+');
}

}  // namespace

namespace {

// The product group is stripped from callers whose address is not this
// host's, whatever host name they claim.
TEST_F(Credutl, ProductGroupIsStrippedFromRemotePeersOnly) {
    credutl_sid_t korvel = sid("NT:S-1-5-21-1-2-3-2000");
    int32_t kid = credutl_sid_to_gid(&korvel);
    ASSERT_NE(kid, -2);
    char name[] = "CORP/buildhost";
    uint32_t gids[] = {static_cast<uint32_t>(kid), 5};
    ks_authunix_parms p{1, name, 1001, static_cast<uint32_t>(kid), 2, gids};
    struct row {
        const char *addr;
        bool stripped;
    } rows[] = {{"192.0.2.1", true}, {"127.0.0.1", false}};
    for (const row &r : rows) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, r.addr, &a.sin_addr);
        ks_xprt_t x{};
        x.xp_rtaddr = {sizeof a, sizeof a, &a};
        ks_svc_req_t rq{};
        rq.rq_cred.oa_flavor = KS_AUTH_UNIX;
        rq.rq_clntcred = &p;
        rq.rq_xprt = &x;
        credutl_sid_credentials_t sc;
        char d[256], h[256];
        ASSERT_EQ(credutl_crack_rpc_auth(&rq, &sc, sizeof d, d, sizeof h, h), 0);
        EXPECT_STREQ(h, "buildhost");
        EXPECT_EQ(credutl_sid_eq(&sc.group, &korvel), !r.stripped) << r.addr;
        EXPECT_EQ(credutl_has_group_sid(&korvel, &sc), !r.stripped) << r.addr;
    }
}

}  // namespace

namespace {

// alice (primary group Domain Users) in ten groups more; with the logon
// session's SID her token holds twelve groups.
std::string twelve_groups() {
    std::string f =
        "account-domain|HOST|S-1-5-21-1-2-3\n"
        "primary-domain|CORP|S-1-5-21-10-20-30\n"
        "account|user|CORP|alice|S-1-5-21-10-20-30-1001|513|Alice||\n"
        "account|group|CORP|Domain Users|S-1-5-21-10-20-30-513|\n"
        "member|CORP\\Domain Users|CORP\\alice\n"
        "token|CORP\\alice\n";
    for (int i = 1; i <= 11; i++) {
        std::string n = "G" + std::to_string(i);
        f += "account|group|CORP|" + n + "|S-1-5-21-10-20-30-" + std::to_string(2000 + i) + "|\n";
        f += "member|CORP\\" + n + "|CORP\\alice\n";
    }
    return f;
}

std::vector<std::string> texts(const credutl_sid_t *s, int n) {
    std::vector<std::string> v;
    for (int i = 0; i < n; i++) v.push_back(text(s[i]));
    return v;
}

TEST_F(Credutl, GroupLimitShapesOnlyTheUsualClaims) {
    std::ofstream(env.root + "/accounts") << twelve_groups();
    env.reload();
    unsetenv("KORVEL_GRP_LIMIT");
    credutl_sid_t all[32];
    ASSERT_EQ(credutl_getgroups(32, all), 12);
    const std::string primary = text(*credutl_getgsid());
    ASSERT_EQ(text(all[11]), primary);  // the primary group comes last
    const std::vector<std::string> every = texts(all, 12);

    struct row {
        const char *limit;  // null: unset
        int want;
    } rows[] = {{nullptr, 12}, {"5", 5}, {"0", 0}, {"12", 12}, {"40", 12},
                {"", 12},      {"abc", 12}, {"5x", 12}, {"-3", 12}};
    for (const row &r : rows) {
        SCOPED_TRACE(r.limit ? r.limit : "(unset)");
        if (r.limit) setenv("KORVEL_GRP_LIMIT", r.limit, 1);
        else unsetenv("KORVEL_GRP_LIMIT");
        // The count ignores the limit; fetching applies it, whatever the sign.
        EXPECT_EQ(credutl_getgroups(0, nullptr), 12);
        credutl_sid_t got[32];
        int n = credutl_getgroups(32, got);
        ASSERT_EQ(n, r.want);
        EXPECT_EQ(texts(got, n), std::vector<std::string>(every.begin(), every.begin() + n));
        credutl_sid_t neg[8], pos[8];
        int nn = credutl_getgroups(-8, neg);
        ASSERT_EQ(nn, credutl_getgroups(8, pos));
        EXPECT_EQ(nn, std::min(8, r.want));
        EXPECT_EQ(texts(neg, nn), texts(pos, nn));
        EXPECT_EQ(credutl_getgroups(INT_MIN, got), r.want);  // no more than there are

        // The usual claims drop the primary group when the limit kept it.
        int claimed = r.want == 12 ? 11 : r.want;
        credutl_whole_credentials_t w;
        ASSERT_EQ(credutl_get_whole_credentials(&w), 0);
        EXPECT_EQ(w.count, claimed);
        EXPECT_EQ(texts(w.groups, w.count), std::vector<std::string>(every.begin(), every.begin() + claimed));
        EXPECT_EQ(w.count == 0, w.groups == nullptr);
        credutl_free_whole_credentials(&w);
        credutl_sid_credentials_t sc;
        ASSERT_EQ(credutl_get_sid_credentials(&sc), 0);
        EXPECT_EQ(sc.count, claimed);
        EXPECT_EQ(text(sc.group), primary);

        // The complete list is exempt: every one of the 11 entries is filled.
        ASSERT_EQ(credutl_get_complete_whole_credentials(&w), 0);
        EXPECT_EQ(texts(w.groups, w.count), std::vector<std::string>(every.begin(), every.begin() + 11));
        credutl_free_whole_credentials(&w);
    }
    unsetenv("KORVEL_GRP_LIMIT");
}

// A Windows SID from its text, in the RPC layer's form (variable length, at
// most 68 bytes).
struct sid_buf {
    unsigned char b[68] = {};
    ks_sid_t *p() { return b; }
};
sid_buf wire_sid(const std::string &t) {
    nt_sid_t *w = nullptr;
    EXPECT_EQ(nt_str_to_sid(t.c_str(), &w), 0) << t;
    sid_buf k;
    if (w) std::memcpy(k.b, w, std::min<size_t>(nt_sid_length(w), sizeof k.b));
    nt_free_sid(w);
    return k;
}

struct peer_request {
    sockaddr_in addr{};
    ks_xprt_t xprt{};
    ks_svc_req_t rq{};
    explicit peer_request(const char *ip, int flavour, void *cred) {
        addr.sin_family = AF_INET;
        inet_pton(AF_INET, ip, &addr.sin_addr);
        xprt.xp_rtaddr = {sizeof addr, sizeof addr, &addr};
        rq.rq_cred.oa_flavor = flavour;
        rq.rq_clntcred = cred;
        rq.rq_xprt = &xprt;
    }
};

TEST_F(Credutl, WindowsIdentityRequestsBecomeCredentials) {
    const std::string korvel = "S-1-5-21-1-2-3-2000", alice = "S-1-5-21-10-20-30-1001";
    sid_buf user = wire_sid(alice), admin = wire_sid(korvel);
    std::vector<sid_buf> store;
    for (int i = 0; i < 39; i++) store.push_back(wire_sid("S-1-5-21-10-20-30-" + std::to_string(3000 + i)));
    std::vector<ks_sid_t *> groups{admin.p()};  // 40 groups, the product group first
    for (sid_buf &g : store) groups.push_back(g.p());

    struct row {
        const char *addr;
        const char *machname;
        bool stripped;
        const char *domain, *host;
    } rows[] = {
        {"192.0.2.1", "CORP/buildhost", true, "CORP", "buildhost"},
        {"127.0.0.1", "CORP/buildhost", false, "CORP", "buildhost"},
        {"127.0.0.1", "buildhost", false, "", "buildhost"},
        {"127.0.0.1", nullptr, false, "", ""},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(std::string(r.addr) + " " + (r.machname ? r.machname : "(null)"));
        std::string mn = r.machname ? r.machname : "";
        authnt_parms p{7, r.machname ? mn.data() : nullptr, user.p(), admin.p(),
                       static_cast<uint32_t>(groups.size()), groups.data()};
        peer_request pr(r.addr, AUTH_FLAVOUR_127, &p);
        credutl_whole_credentials_t w;
        char d[256], h[256];
        ASSERT_EQ(credutl_crack_whole_rpc_auth(&pr.rq, &w, sizeof d, d, sizeof h, h), 0);
        EXPECT_STREQ(d, r.domain);
        EXPECT_STREQ(h, r.host);
        EXPECT_EQ(text(w.user), "NT:" + alice);
        const std::string admin_text = r.stripped ? "NOBODY" : "NT:" + korvel;
        EXPECT_EQ(text(w.group), admin_text);
        ASSERT_EQ(w.count, 32);  // the rest are ignored
        EXPECT_EQ(text(w.groups[0]), admin_text);
        EXPECT_EQ(text(w.groups[31]), "NT:S-1-5-21-10-20-30-3030");
        credutl_free_whole_credentials(&w);

        // The SID form: the primary group and NOBODY leave the list.
        credutl_sid_credentials_t sc;
        ASSERT_EQ(credutl_crack_rpc_auth(&pr.rq, &sc, sizeof d, d, sizeof h, h), 0);
        EXPECT_EQ(text(sc.group), admin_text);
        ASSERT_EQ(sc.count, 31);
        EXPECT_EQ(text(sc.groups[0]), "NT:S-1-5-21-10-20-30-3000");
        credutl_sid_t k = sid(("NT:" + korvel).c_str());
        EXPECT_EQ(credutl_has_group_sid(&k, &sc), !r.stripped);
    }

    // Other flavours: NOBODY, no groups, no names.
    for (auto [flavour, want] : {std::pair<int, int>{KS_AUTH_NONE, 2}, {3, 1}}) {
        peer_request pr("127.0.0.1", flavour, nullptr);
        credutl_whole_credentials_t w;
        char d[8] = "x", h[8] = "x";
        EXPECT_EQ(credutl_crack_whole_rpc_auth(&pr.rq, &w, sizeof d, d, sizeof h, h), want);
        EXPECT_EQ(text(w.user) + text(w.group), "NOBODYNOBODY");
        EXPECT_EQ(w.count, 0);
        EXPECT_EQ(w.groups, nullptr);
        EXPECT_STREQ(d, "");
        EXPECT_STREQ(h, "");
    }
}

TEST_F(Credutl, WellKnownGroupsLeaveTheList) {
    const char *logon = "NT:S-1-5-5-0-77";  // no account: a placeholder group
    credutl_sid_t ls = sid(logon);
    credutl_group_sid_t placeholder{"nobody", -2, {ls}};
    ntcreds_update_getgrsid_cache(&ls, &placeholder);
    // bob's SID answered as the well-known group Everyone as well.
    credutl_sid_t bob = sid("NT:S-1-5-21-1-2-3-1002");
    credutl_group_sid_t everyone{"Everyone", -2, {bob}};

    struct row {
        const char *sid;
        bool kept;
    } rows[] = {
        {"NT:S-1-1-0", false},                // Everyone
        {"NT:S-1-5-21-10-20-30-1100", true},  // CORP\Staff
        {"NT:S-1-5-11", false},               // Authenticated Users
        {"NT:S-1-5-21-99-99-99-5", false},    // neither group nor user
        {"NT:S-1-5-21-10-20-30-1001", true},  // the user alice
        {logon, true},                        // "nobody" is no well-known name
        {"NT:S-1-5-32-544", true},            // BUILTIN\Administrators
        {"UNIX:GID-77", false},
    };
    credutl_sid_credentials_t sc{};
    std::vector<std::string> want;
    for (const row &r : rows) {
        credutl_sid_t g = sid(r.sid);
        ASSERT_EQ(credutl_add_group_sid_to_group_list(&sc, &g), 0);
        if (r.kept) want.push_back(r.sid);
    }
    EXPECT_EQ(credutl_remove_well_known_groups(&sc), 0);
    EXPECT_EQ(texts(sc.groups, sc.count), want);
    for (int i = sc.count; i < CREDUTL_MAX_GROUPS; i++) EXPECT_EQ(sc.groups[i].length, 0) << i;

    // A well-known group name that is also a user's stays.
    ntcreds_update_getgrsid_cache(&bob, &everyone);
    credutl_sid_credentials_t one{};
    credutl_add_group_sid_to_group_list(&one, &bob);
    credutl_remove_well_known_groups(&one);
    EXPECT_EQ(one.count, 1);
}

TEST_F(Credutl, ClientIdentitiesAreBuiltAndTakenApart) {
    char myhost[256] = "";
    ASSERT_EQ(gethostname(myhost, sizeof myhost - 1), 0);
    credutl_auth_korvel_t body;
    credutl_client_t client{};
    ASSERT_EQ(credutl_mk_client_korvel(CREDUTL_AUTH_KORVEL_CREDENTIALS, &body, &client), 0);
    ASSERT_EQ(client.auth_family, CREDUTL_AUTH_FAMILY_KORVEL);
    ASSERT_EQ(client.body, &body);
    EXPECT_STREQ(body.domain, "CORP");
    EXPECT_STREQ(body.host, myhost);
    EXPECT_STREQ(body.creds.user, "CORP\\alice");
    EXPECT_STREQ(body.creds.group, "CORP\\Domain Users");
    ASSERT_EQ(body.creds.count, 1);
    EXPECT_STREQ(body.creds.groups[0], "CORP\\Staff");

    // Family 1 gives the string form with the body's names.
    int sv = -1, stv = -1;
    credutl_sid_credentials_t sc;
    credutl_string_credentials_t strc{};
    char d[256], h[256];
    ASSERT_EQ(credutl_crack_client(&client, &sv, &stv, &sc, &strc, sizeof d, d, sizeof h, h), 0);
    EXPECT_EQ(sv, 0);
    EXPECT_EQ(stv, 1);
    EXPECT_STREQ(d, "CORP");
    EXPECT_STREQ(h, myhost);
    EXPECT_STREQ(strc.user, "CORP\\alice");
    ASSERT_EQ(strc.count, 1);
    EXPECT_STREQ(strc.groups[0], "CORP\\Staff");
    EXPECT_NE(strc.user, body.creds.user);  // a copy of its own
    credutl_free_string_credentials(&strc);
    // Short buffers are cut; null or empty ones are not written.
    char d2[3], h2[1] = {'x'};
    ASSERT_EQ(credutl_crack_client(&client, &sv, &stv, &sc, &strc, sizeof d2, d2, 0, h2), 0);
    EXPECT_STREQ(d2, "CO");
    EXPECT_EQ(h2[0], 'x');
    credutl_free_string_credentials(&strc);
    ASSERT_EQ(credutl_crack_client(&client, &sv, &stv, &sc, &strc, 0, nullptr, 0, nullptr), 0);
    credutl_free_string_credentials(&strc);

    credutl_free_client(&client);
    EXPECT_EQ(client.auth_family, CREDUTL_AUTH_FAMILY_NONE);
    EXPECT_EQ(client.body, nullptr);
    EXPECT_STREQ(body.domain, "");
    EXPECT_STREQ(body.host, "");

    // Kind 0: names only; taken apart as nobody.
    ASSERT_EQ(credutl_mk_client_korvel(CREDUTL_AUTH_KORVEL_IDENTITY, &body, &client), 0);
    EXPECT_EQ(body.creds.user, nullptr);
    ASSERT_EQ(credutl_crack_client(&client, &sv, &stv, &sc, &strc, sizeof d, d, sizeof h, h), 0);
    EXPECT_EQ(stv, 1);
    EXPECT_STREQ(strc.user, "nobody");
    EXPECT_STREQ(strc.group, "nobody");
    EXPECT_EQ(strc.count, 0);
    credutl_free_string_credentials(&strc);
    credutl_free_client(&client);

    // No client, an unknown family and family 2: the SID form.
    char name[] = "CORP/buildhost", bare[] = "buildhost";
    ks_authunix_parms unix_corp{1, name, 0x100000 | 1001, 0x100000 | 513, 0, nullptr};
    ks_authunix_parms unix_bare{1, bare, 0x100000 | 1001, 0x100000 | 513, 0, nullptr};
    peer_request corp("127.0.0.1", KS_AUTH_UNIX, &unix_corp);
    peer_request plain("127.0.0.1", KS_AUTH_UNIX, &unix_bare);
    peer_request none("127.0.0.1", KS_AUTH_NONE, nullptr);
    credutl_client_t odd{7, &body}, onc_corp{CREDUTL_AUTH_FAMILY_ONC, &corp.rq},
        onc_bare{CREDUTL_AUTH_FAMILY_ONC, &plain.rq}, onc_none{CREDUTL_AUTH_FAMILY_ONC, &none.rq};
    struct row {
        const credutl_client_t *client;
        const char *user, *group, *domain, *host;
    } rows[] = {
        {nullptr, "NOBODY", "NOBODY", "<unknown>", "<unknown>"},
        {&odd, "NOBODY", "NOBODY", "<unknown>", "<unknown>"},
        {&onc_corp, "NT:S-1-5-21-10-20-30-1001", "NT:S-1-5-21-10-20-30-513", "CORP", "buildhost"},
        {&onc_bare, "NT:S-1-5-21-10-20-30-1001", "NT:S-1-5-21-10-20-30-513", "<unknown>", "buildhost"},
        {&onc_none, "NOBODY", "NOBODY", "<unknown>", "<unknown>"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.domain + std::string("/") + r.host + " " + r.user);
        sv = stv = -1;
        ASSERT_EQ(credutl_crack_client(r.client, &sv, &stv, &sc, &strc, sizeof d, d, sizeof h, h), 0);
        EXPECT_EQ(sv, 1);
        EXPECT_EQ(stv, 0);
        EXPECT_EQ(text(sc.user), r.user);
        EXPECT_EQ(text(sc.group), r.group);
        EXPECT_EQ(sc.count, 0);
        EXPECT_STREQ(d, r.domain);
        EXPECT_STREQ(h, r.host);
    }

    // Names a family-1 sender wrote never make it privileged.
    char u[] = "HOST\\bob", g[] = "HOST\\korvel";
    credutl_auth_korvel_t claim{};
    claim.kind = CREDUTL_AUTH_KORVEL_CREDENTIALS;
    std::strcpy(claim.domain, "HOST");
    std::strcpy(claim.host, myhost);
    claim.creds = {u, g, 1, {g}};
    credutl_client_t claimed{CREDUTL_AUTH_FAMILY_KORVEL, &claim};
    int priv = -1;
    EXPECT_EQ(credutl_client_is_privileged(&claimed, &priv), 0);
    EXPECT_EQ(priv, 0);
    // A request claiming the product group's gid in AUTH_SYS, from this host
    // or another, without a socket the kernel can show an owner for.
    credutl_sid_t korvel = sid("NT:S-1-5-21-1-2-3-2000");
    uint32_t kid = static_cast<uint32_t>(credutl_sid_to_gid(&korvel));
    ks_authunix_parms admin{1, name, 0x100000 | 1001, kid, 1, &kid};
    for (const char *ip : {"127.0.0.1", "192.0.2.1"}) {
        peer_request pr(ip, KS_AUTH_UNIX, &admin);
        pr.xprt.xp_fd = -1;
        credutl_client_t c{CREDUTL_AUTH_FAMILY_ONC, &pr.rq};
        priv = -1;
        EXPECT_EQ(credutl_client_is_privileged(&c, &priv), 0);
        EXPECT_EQ(priv, 0) << ip;
    }
    EXPECT_EQ(credutl_set_server_group_lifetime(), 1);
}

// A real loopback connection: the server's end of it, and the client's.
struct loopback_pair {
    int listener = -1, client = -1, server = -1;
    sockaddr_in client_addr{};
    loopback_pair() {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        listener = socket(AF_INET, SOCK_STREAM, 0);
        if (bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(listener, 1) != 0 ||
            getsockname(listener, reinterpret_cast<sockaddr *>(&a), &n) != 0)
            return;
        client = socket(AF_INET, SOCK_STREAM, 0);
        if (connect(client, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) return;
        n = sizeof client_addr;
        server = accept(listener, reinterpret_cast<sockaddr *>(&client_addr), &n);
    }
    ~loopback_pair() {
        for (int fd : {server, client, listener})
            if (fd >= 0) close(fd);
    }
};

// The kernel's owner of the caller's socket decides, whatever the request
// claims: its account's groups, not the gids of AUTH_SYS.
TEST(CredutlKernelPeer, PrivilegeFollowsTheAccountBehindTheSocket) {
    const std::string me = std::to_string(getuid());
    const std::string base =
        "account-domain|HOST|S-1-5-21-1-2-3\n"
        "account|group|HOST|None|S-1-5-21-1-2-3-513|\n"
        "account|group|HOST|korvel|S-1-5-21-1-2-3-2000|\n"
        "account|user|HOST|carol|S-1-5-21-1-2-3-1005|513|Carol|||uid=" + me + "\n"
        "account|user|HOST|root2|S-1-5-21-1-2-3-1006|513|Other|||uid=" + std::to_string(getuid() + 1) + "\n";
    struct row {
        const char *what;
        std::string extra;
        bool claim_korvel;
        int want;
    } rows[] = {
        {"member, claims nothing", "member|HOST\\korvel|HOST\\carol\n", false, 1},
        {"member, claims the group", "member|HOST\\korvel|HOST\\carol\n", true, 1},
        {"not a member, claims the group", "", true, 0},
        {"another account is the member", "member|HOST\\korvel|HOST\\root2\n", true, 0},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        std::string accounts = base + r.extra;
        cred_test::host_env env(accounts.c_str());
        credutl_sid_t korvel = sid("NT:S-1-5-21-1-2-3-2000");
        uint32_t kid = static_cast<uint32_t>(credutl_sid_to_gid(&korvel));
        char name[] = "HOST/localhost";
        ks_authunix_parms claim{1, name, 0x100000 | 1005, r.claim_korvel ? kid : 0x100000 | 513,
                                r.claim_korvel ? 1u : 0u, &kid};
        loopback_pair lp;
        ASSERT_GE(lp.server, 0);
        peer_request pr("127.0.0.1", KS_AUTH_UNIX, &claim);
        pr.addr = lp.client_addr;
        pr.xprt.xp_fd = lp.server;
        pr.xprt.xp_type = 3;
        credutl_take_transport_peer(&pr.xprt, nullptr);  // as the service layer does at accept
        credutl_client_t c{CREDUTL_AUTH_FAMILY_ONC, &pr.rq};
        int priv = -1;
        EXPECT_EQ(credutl_client_is_privileged(&c, &priv), 0);
        EXPECT_EQ(priv, r.want);
    }
}

TEST_F(Credutl, AccountAndMachineNames) {
    struct row {
        const char *name, *domain, *account;
    } rows[] = {
        {"CORP\\alice", "CORP", "alice"}, {"CORP/alice", "CORP", "alice"},
        {"\\alice", "", "alice"},         {"CORP\\", "CORP", ""},
        {"alice", "<unknown>", "alice"},   {"a\\b/c", "a", "b/c"},
    };
    for (const row &r : rows) {
        char d[64], n[64];
        credutl_crack_fq_name(r.name, d, sizeof d, n, sizeof n);
        EXPECT_STREQ(d, r.domain) << r.name;
        EXPECT_STREQ(n, r.account) << r.name;
    }
    EXPECT_EQ(credutl_string_eq("DOM1\\alice", "DOM2\\ALICE"), 1);
    EXPECT_EQ(credutl_string_eq("DOM1\\alice", "DOM1\\bob"), 0);
    EXPECT_EQ(credutl_string_eq(nullptr, "OTHER\\Alice"), 1);  // the process user
    EXPECT_STREQ(credutl_get_domain(), "CORP");

    char host[256] = "";
    gethostname(host, sizeof host - 1);
    char buf[300];
    EXPECT_EQ(std::string(credutl_mk_authunix_machname(buf, sizeof buf)), std::string("CORP/") + host);
    // One byte short of the terminator's room.
    size_t size = 5 + std::strlen(host);
    std::vector<char> small(size);
    testing::internal::CaptureStderr();
    credutl_mk_authunix_machname(small.data(), size);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(small.data(), std::string("<credutl authunix machname too long>").substr(0, size - 1));
    EXPECT_NE(err.find("Using bogus string \"<credutl authunix machname too long>\""), std::string::npos) << err;
}

}  // namespace
