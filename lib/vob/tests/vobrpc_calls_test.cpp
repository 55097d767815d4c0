// objectd's dispatcher served in this process on one loopback connection,
// called with plain 32-bit request words as the independent client sends
// them: after every reply no per-call cell is left.
#include <gtest/gtest.h>

#include <netinet/in.h>

#include <atomic>
#include <string>
#include <vector>

#include "host/zqrpc.h"
#include "lib/ks/clnt.h"
#include "lib/ks/svc.h"
#include "lib/ks/xdr.h"
#include "lib/tbs/tbs_xdr.h"
#include "lib/vob/map_session.h"
#include "lib/vob/tests/support/vob_env.h"
#include "lib/vob/tests/support/vob_objects.h"
#include "lib/vob/vobrpc_c_server.h"
#include "lib/vob/vobrpc_handles.h"
#include "tests/common/svc_here.h"
#include "tests/common/vob_storage.h"

using namespace vob_test;

namespace {

std::atomic<int> g_cells_left{0}, g_calls{0};

void serve_and_check(ks_svc_req_t *rq, ks_xprt_t *xprt) {
    vobrpc_dispatch(rq, xprt);
    if (zq_live_cells() != 0) ++g_cells_left;
    ++g_calls;
}

// Request words out, the expected number of reply words in.
struct words {
    std::vector<uint32_t> w;
};
int xdr_words(ks_xdr_t *x, words *p) {
    for (uint32_t &v : p->w)
        if (!xdr_u_int32_t(x, &v)) return 0;
    return 1;
}

std::vector<uint32_t> text_words(const std::string &t) {
    std::vector<uint32_t> out{uint32_t(t.size())};
    for (size_t i = 0; i < t.size(); i += 4) {
        uint32_t w = 0;
        for (size_t k = 0; k < 4; ++k) w = w << 8 | (i + k < t.size() ? uint8_t(t[i + k]) : 0);
        out.push_back(w);
    }
    return out;
}
std::vector<uint32_t> uuid_words(const tbs_uuid_t &u) {
    char b[16];
    ks_xdr_t x;
    xdrmem_create(&x, b, sizeof b, XDR_ENCODE);
    EXPECT_EQ(xdr_tbs_uuid_t(&x, const_cast<tbs_uuid_t *>(&u)), 1);
    std::vector<uint32_t> out;
    for (int i = 0; i < 16; i += 4)
        out.push_back(uint32_t(uint8_t(b[i])) << 24 | uint32_t(uint8_t(b[i + 1])) << 16 |
                      uint32_t(uint8_t(b[i + 2])) << 8 | uint8_t(b[i + 3]));
    return out;
}

// A call: procedure, request words, reply words expected.
struct call {
    uint32_t proc;
    std::vector<uint32_t> req;
    size_t reply_words;
};

class VobrpcCalls : public ::testing::Test {
protected:
    void SetUp() override {
        setup();
        s_ = make_storage("calls");
        edit_db(s_, [this](db_handle_t *, db_test::vob_builder &b) { elem_ = b.element(12); });
        v_ = register_storage(s_);
        ASSERT_NE(v_, nullptr);
    }
    void TearDown() override {
        vobrpc_destroy_known_vobhs();
        vobrpc_cursors_reset();
    }
    // The registration request of the storage (procedure 58).
    std::vector<uint32_t> register_words() const {
        std::vector<uint32_t> w{0, 1};
        for (uint32_t u : uuid_words(s_.replica)) w.push_back(u);
        w.push_back(0);
        for (uint32_t u : text_words(orvo_test::this_host())) w.push_back(u);
        for (uint32_t u : text_words(s_.dir)) w.push_back(u);
        w.push_back(0);
        return w;
    }
    test_clock clock_;
    storage s_;
    db_test::vob_builder::element_t elem_;
    vobinfo_t *v_ = nullptr;
};

TEST_F(VobrpcCalls, TenThousandGeneratedCallsLeaveNoCellBehind) {
    svc_here srv;
    ASSERT_TRUE(srv.start(VOBRPC_PROGRAM, VOBRPC_VERSION, serve_and_check));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(srv.port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int sock = -1;
    ks_clnt_t *c = ks_clnttcp_create(&a, VOBRPC_PROGRAM, VOBRPC_VERSION, &sock, 0, 0);
    ASSERT_NE(c, nullptr);
    const uint32_t b = elem_.main, e = elem_.element;
    const call kinds[] = {
        {2, {0, 0, 0, b}, 3},
        {8, {0, 0, 0, b, 1, 0, 12}, 19},
        {8, {0, 0, 0, b, 1, 0, 5}, 12},
        {8, {0, 0, 0, b, 1, 0, 0xffffffff}, 7},
        {8, {0, 0, 0, b, 1, 0x7fffffff, 5}, 0},
        {10, {0, 0, 0, e, 0x80000000}, 0},
        {15, {0, 0, 0, e, 0, 3}, 8},
        {22, {0, 5, 0, 1}, 0},
        {58, {0, 1, 1}, 0},
        {87, {0}, 0},
        {51, {0, 0, 1}, 1},
        {52, {0, 0, 3}, 1},
        {9, {0, 0, 0, 1, 1, 2, 3, 4, 1, 5, 6, 7, 8, 1}, 1},
        {1, {0x100, 7}, 3},
        {24, {0, 0, 0}, 3},
        {57, {0, 0, 0, e}, 3},
    };
    auto make = [&](const call &k) {
        words q{k.req}, r{std::vector<uint32_t>(k.reply_words)};
        timeval t{10, 0};
        return ks_clnt_call(c, k.proc, ks_xdrproc<xdr_words>, &q, ks_xdrproc<xdr_words>, &r, t);
    };
    ASSERT_EQ(make({1, {0, 7}, 3}), 0);
    ASSERT_EQ(make({58, register_words(), 3}), 0);
    uint32_t r = 12345;
    int answered = 0;
    for (int i = 0; i < 10000; ++i) {
        r = r * 1103515245u + 12345u;
        const call &k = kinds[(r >> 16) % (sizeof kinds / sizeof kinds[0])];
        int st = make(k);
        // Served, refused as undecodable or as no procedure: always an answer.
        answered += st == 0 || st == 10 || st == 11;
    }
    ks_clnt_destroy(c);
    srv.join();
    EXPECT_EQ(answered, 10000);
    EXPECT_EQ(g_calls, 10002);  // with the contact and the registration
    EXPECT_EQ(g_cells_left, 0);
}

}  // namespace
