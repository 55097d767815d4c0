#include "lib/ks/credutl.h"
#include "lib/ks/tests/support/cred_env.h"
#include "lib/ks/svc.h"
#include "nt/lib/nt_sid.h"

#include <arpa/inet.h>

#include <gtest/gtest.h>

#include <cstring>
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
        {"SID:9.abc", 1, 0, 0, nullptr},   // an unpaired digit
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
