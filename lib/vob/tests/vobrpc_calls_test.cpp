// objectd's dispatcher served in this process on one loopback connection,
// called with plain 32-bit request words as the independent client sends
// them: each procedure's reply is what the in-process call gives, and after
// every reply no per-call cell is left.
#include <gtest/gtest.h>

#include <netinet/in.h>

#include <atomic>
#include <string>
#include <vector>

#include "lib/zqrpc/zqrpc.h"
#include "lib/ks/clnt.h"
#include "lib/ks/svc.h"
#include "lib/ks/xdr.h"
#include "lib/tbs/tbs_xdr.h"
#include "lib/db/api/db1.h"
#include "lib/db/api/db1_util.h"
#include "lib/db/api/db2_ns.h"
#include "lib/db/api/db2_obj.h"
#include "lib/db/api/db_trans.h"
#include "lib/db/api/db6.h"
#include "lib/db/api/db6_perm.h"
#include "lib/db/api/db6_policy.h"
#include "lib/db/tests/support/db_sec_support.h"
#include "lib/credmap/client/credmap.h"
#include "lib/ks/tests/support/storage_env.h"
#include "lib/vob/handle/map_getters.h"
#include "lib/vob/handle/map_session.h"
#include "lib/vob/access/rolemap.h"
#include "lib/vob/tests/support/vob_env.h"
#include "lib/vob/tests/support/vob_objects.h"
#include "lib/vob/api/vobrpc_c_server.h"
#include "lib/vob/api/vob_calls.h"
#include "lib/vob/api/vob_ob.h"
#include "lib/vob/vobrpc_gen.h"
#include "lib/vob/api/vobrpc_handles.h"
#include "tests/common/svc_here.h"
#include "tests/common/vob_storage.h"
#include "tests/common/fresh_process.h"

using namespace vob_test;

namespace {

// The dispatcher runs beside the test, which is blocked in its client call meanwhile, so both
// counters are atomic. They are process-wide and add up from test to test; a test that compares
// them must set them to zero before serve(), whose two opening calls are counted as well.
std::atomic<int> g_cells_left{0}, g_calls{0};

// Stands in for the dispatcher as the service routine. The cells are looked at after
// vobrpc_dispatch returns, when the reply is already out, so a client can hold its answer a moment
// before these counters move. Leftovers are counted here and judged by the test after the server
// is joined.
void serve_and_check(ks_svc_req_t *rq, ks_xprt_t *xprt) {
    vobrpc_dispatch(rq, xprt);
    if (zq_live_cells() != 0) ++g_cells_left;
    ++g_calls;
}

// Request words out, the expected number of reply words in.
struct words {
    std::vector<uint32_t> w;
};
// One routine serves both directions: encoding sends the vector's words, decoding overwrites them.
// No length goes on the wire, so for a reply the vector must be sized beforehand. A reply with
// fewer words than that makes the decode fail; one word is enough when just the status is wanted.
int xdr_words(ks_xdr_t *x, words *p) {
    for (uint32_t &v : p->w)
        if (!xdr_u_int32_t(x, &v)) return 0;
    return 1;
}

// An XDR string as words: the byte count, then the bytes packed high byte first and padded with
// zeros to a multiple of four. "/main/3" has 7 bytes and gives 7, 0x2f6d6169, 0x6e2f3300. An empty
// text is the single word 0.
std::vector<uint32_t> text_words(const std::string &t) {
    std::vector<uint32_t> out{uint32_t(t.size())};
    for (size_t i = 0; i < t.size(); i += 4) {
        uint32_t w = 0;
        // The cast to uint8_t keeps a character of 0x80 or more from being sign-extended over the
        // bytes already shifted into w.
        for (size_t k = 0; k < 4; ++k) w = w << 8 | (i + k < t.size() ? uint8_t(t[i + k]) : 0);
        out.push_back(w);
    }
    return out;
}
// The uuid goes through its own XDR routine, and the 16 bytes are read back as big-endian words.
// Sent later with xdr_u_int32_t, they yield the same bytes again whatever the host's byte order.
// The const_cast is there because XDR routines take a mutable pointer; encoding just reads the
// value.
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

// The words an encoder writes.
template <class F> std::vector<uint32_t> encoded(F &&fn) {
    // The room for one encoded value: an encoder that needs more than 64 KiB returns 0 and fails
    // the expectation below. The words are then taken up to xdr_getpos, the bytes really written,
    // so the unused rest of the buffer does not show up.
    std::vector<char> buf(64 * 1024);
    ks_xdr_t x;
    xdrmem_create(&x, buf.data(), uint32_t(buf.size()), XDR_ENCODE);
    EXPECT_EQ(fn(&x), 1);
    std::vector<uint32_t> w;
    for (uint32_t i = 0; i + 4 <= xdr_getpos(&x); i += 4)
        w.push_back(uint32_t(uint8_t(buf[i])) << 24 | uint32_t(uint8_t(buf[i + 1])) << 16 |
                    uint32_t(uint8_t(buf[i + 2])) << 8 | uint8_t(buf[i + 3]));
    return w;
}
// Joins word lists so that requests and replies can be written in wire order. The left side is
// taken by value, so a shared prefix such as h stays unchanged when a request is built from it.
std::vector<uint32_t> operator+(std::vector<uint32_t> a, const std::vector<uint32_t> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A call: procedure, request words, reply words expected.
struct call {
    uint32_t proc;
    std::vector<uint32_t> req;
    // How many words to decode from the reply. With 0 nothing is decoded, and the status of the
    // call is the whole result.
    size_t reply_words;
};

// A client of the server on port (with this process's credentials when
// asked).
ks_clnt_t *connect_client(int port, bool own_creds = false) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int sock = -1;
    ks_clnt_t *c = ks_clnttcp_create(&a, VOBRPC_PROGRAM, VOBRPC_VERSION, &sock, 0, 0);
    if (c && own_creds) c->cl_auth = credmap_auth_create_default(nullptr);
    return c;
}
// The reply words of a call (n of them); empty when the call failed.
std::vector<uint32_t> words_of_call(ks_clnt_t *c, uint32_t proc, const std::vector<uint32_t> &req, size_t n) {
    words q{req}, r{std::vector<uint32_t>(n)};
    timeval t{10, 0};
    int st = ks_clnt_call(c, proc, ks_xdrproc<xdr_words>, &q, ks_xdrproc<xdr_words>, &r, t);
    return st == 0 ? r.w : std::vector<uint32_t>{};
}

// SetUp makes the storage, lets build() fill its database and then registers it for in-process
// use. Serving is a separate step: a test calls serve() first, works out expected values through
// v_, and compares them with what arrives through c_.
class VobrpcCalls : public ::testing::Test {
protected:
    void SetUp() override {
        setup();
        s_ = make_storage("calls");
        // The database is filled before the storage is registered. build() is virtual and is
        // called from SetUp, not from a constructor, so a derived fixture's override is the one
        // that runs.
        edit_db(s_, [this](db_handle_t *h, db_test::vob_builder &b) { build(h, b); });
        v_ = register_storage(s_);
        ASSERT_NE(v_, nullptr);
    }
    virtual void build(db_handle_t *, db_test::vob_builder &b) {
        elem_ = b.element(12);
        view_ = b.view("calls_view");
        ckout_ = b.checkout_in(elem_.main, view_, 1);
    }
    // Also runs when serve() was never called or stopped half way, hence the test for a null
    // client. The connection is closed before the join, and the server's handles and cursors are
    // dropped after it, when no dispatch can be using them.
    void TearDown() override {
        if (c_) ks_clnt_destroy(c_);
        srv_.join();
        vobrpc_destroy_known_vobhs();
        vobrpc_cursors_reset();
    }
    // Serves in this process; a client that made contact and registered
    // the storage (handle 0).
    void serve() {
        ASSERT_TRUE(srv_.start(VOBRPC_PROGRAM, VOBRPC_VERSION, serve_and_check));
        c_ = connect_client(srv_.port);
        ASSERT_NE(c_, nullptr);
        // Reply words: status 0, presence word 1, then the 7 of the request handed back.
        ASSERT_EQ(call_words(1, {0, 7}, 3), (std::vector<uint32_t>{0, 1, 7}));
        // Reply words: status 0, presence word 1, then the handle number 0. The requests of the
        // tests have this number written in, so another one has to stop the test here.
        ASSERT_EQ(call_words(58, register_words(), 3), (std::vector<uint32_t>{0, 1, 0}));
    }
    // The reply words of a call (n of them); empty when the call failed.
    std::vector<uint32_t> call_words(uint32_t proc, const std::vector<uint32_t> &req, size_t n) {
        return words_of_call(c_, proc, req, n);
    }
    // The call whose reply should be expected: the same words back.
    void expect_reply(uint32_t proc, const std::vector<uint32_t> &req, const std::vector<uint32_t> &expected,
                      const char *why) {
        EXPECT_EQ(call_words(proc, req, expected.size()), expected) << proc << ": " << why;
    }
    // The handle the server gave number 0.
    vobinfo_t *served_handle() {
        char w[8] = {};
        ks_xdr_t x;
        xdrmem_create(&x, w, sizeof w, XDR_DECODE);
        vobinfo_t *h = nullptr;
        EXPECT_EQ(xdr_vobrpc_vobh(&x, &h), 1);
        vobrpc_current_reset();
        return h;
    }
    std::vector<uint32_t> view_uuid_words() {
        tbs_uuid_t u{};
        EXPECT_EQ(vob_ob_view_to_uuid(v_, view_, &u), 0);
        return uuid_words(u);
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
    tbs_dbid_t view_ = 0, ckout_ = 0;
    // The handle for the in-process calls from which expected values come. The handle behind
    // number 0 is fetched with served_handle().
    vobinfo_t *v_ = nullptr;
    svc_here srv_;
    ks_clnt_t *c_ = nullptr;
};

// The presence word and a value's words.
template <class T, class F> std::vector<uint32_t> present(F fn, T v) {
    return std::vector<uint32_t>{1} + encoded([&](ks_xdr_t *x) { return fn(x, &v); });
}

// Results are first computed in process, then the table of requests is sent and compared word by
// word. Where a status is not asserted, such as ck_st or acc_st, the test asks for agreement
// between the two ways, not for a particular outcome.
TEST_F(VobrpcCalls, VobLevelAndElementCallsAnswerAsInProcess) {
    ASSERT_NO_FATAL_FAILURE(serve());
    const uint32_t e = elem_.element, b = elem_.main;
    const std::vector<uint32_t> uuid = view_uuid_words();
    // In process first: the expected results.
    tbs_dbid_t view = 0, ck_ver = 0, ver = 0;
    ASSERT_EQ(vob_ob_view_uuid_to_view(v_, nullptr, &view), 1072) << "a null uuid is refused in process too";
    tbs_uuid_t u{};
    ASSERT_EQ(vob_ob_view_to_uuid(v_, view_, &u), 0);
    ASSERT_EQ(vob_ob_view_uuid_to_view(v_, &u, &view), 0);
    EXPECT_EQ(view, view_);
    const tbs_status_t ck_st = vob_branch_get_ckout_ver(v_, b, &u, &ck_ver);
    tbs_boolean_t newer = 0;
    ASSERT_EQ(vob_elem_idstr_time_to_version(v_, e, "/main/3", nullptr, &ver, &newer), 0);
    tbs_dbid_t ver_t = 0;
    tbs_boolean_t newer_t = 0;
    // Taken once and used for both the in-process call and the request, so that both ask about the
    // same moment. It lies an hour ahead, later than the versions just made. On the wire it is a
    // presence word, the seconds and a zero for the microseconds.
    const tbs_timeval_t when{int32_t(time(nullptr)) + 3600, 0};
    const tbs_status_t t_st = vob_elem_idstr_time_to_version(v_, e, "/main/LATEST", &when, &ver_t, &newer_t);
    vob_ckout_info_t ck{};
    const tbs_status_t ckout_st = vob_elem_get_ckout(v_, e, &u, &ck);
    int access = 0;
    credutl_sid_credentials_t creds{};
    ASSERT_EQ(credutl_str_to_sid("NT:S-1-5-21-10-20-30-1000", &creds.user), 0);
    ASSERT_EQ(credutl_str_to_sid("NT:S-1-5-21-10-20-30-513", &creds.group), 0);
    const tbs_status_t acc_st = vob_ob_check_vob_access(v_, creds, &access);
    // Encoded by the generated routine, because the length of a SID on the wire is best not
    // written out by hand in the table.
    const std::vector<uint32_t> creds_words =
        encoded([&](ks_xdr_t *x) { return xdr_credutl_sid_credentials_t(x, &creds); });
    credutl_whole_credentials_t whole{creds.user, creds.group, 0, nullptr};
    int access_whole = 0;
    const tbs_status_t whole_st = vob_ob_check_vob_access_whole(v_, whole, &access_whole);
    const std::vector<uint32_t> whole_words =
        encoded([&](ks_xdr_t *x) { return xdr_credutl_whole_credentials_t(x, &whole); });
    const std::vector<uint32_t> h{0, 0, 0};  // lead, handle 0, mode 0
    // A refused call still sends its output cell: an absent uuid gives {1072, 1, 0}, which is the
    // status, the presence word and a zero value. Procedure 75 has a shorter form: {0, 0} carries
    // an absent handle, {0, 1, 0, 0} a present one with number 0 and mode 0, and the reply is a
    // lone status.
    struct row {
        uint32_t proc;
        std::vector<uint32_t> req, reply;
        const char *why;
    } rows[] = {
        {28, h + std::vector<uint32_t>{1} + uuid, {0, 1, view_}, "a view's uuid to the view"},
        {28, h + std::vector<uint32_t>{0}, {1072, 1, 0}, "an absent uuid: 1072"},
        {45, h + std::vector<uint32_t>{b, 1} + uuid, {uint32_t(ck_st), 1, ck_ver}, "the branch's checkout"},
        {45, h + std::vector<uint32_t>{b, 0}, {1072, 1, 0}, "an absent view: 1072"},
        {47, h + std::vector<uint32_t>{e} + text_words("/main/3") + std::vector<uint32_t>{0},
         {0, 1, ver, 1, uint32_t(newer)}, "an id string, no time"},
        {47, h + std::vector<uint32_t>{e} + text_words("/main/LATEST") +
                 std::vector<uint32_t>{1, uint32_t(when.tv_sec), 0},
         {uint32_t(t_st), 1, ver_t, 1, uint32_t(newer_t)}, "as of a time"},
        {67, h + std::vector<uint32_t>{e, 1} + uuid,
         std::vector<uint32_t>{uint32_t(ckout_st)} + present(xdr_vob_ckout_info_t, ck), "the element's checkout"},
        {84, h + creds_words, {uint32_t(acc_st), 1, uint32_t(access)}, "access by SID credentials"},
        {86, h + whole_words, {uint32_t(whole_st), 1, uint32_t(access_whole)}, "access by whole credentials"},
        {75, {0, 0}, {1072}, "close resources without a handle: 1072"},
        {75, {0, 1, 0, 0}, {0}, "close resources"},
    };
    for (const row &r : rows) expect_reply(r.proc, r.req, r.reply, r.why);
    // Had the in-process lookup with a valid uuid given 1072 as well, the rows for a present and
    // an absent view could not be told apart.
    EXPECT_NE(ck_st, 1072);
}

TEST_F(VobrpcCalls, OidTimeAndOwnerAreFreshAsInProcess) {
    ASSERT_NO_FATAL_FAILURE(serve());
    // Has to come before the owner is asked for, in process and through the server, since both
    // answers at the end of the test are compared.
    own_locally(v_, "NT:S-1-5-21-10-20-30-1000");
    const std::vector<uint32_t> h{0, 0, 0};
    // Every oid is new: two through the server, one in process, all differ.
    std::vector<uint32_t> a = call_words(23, h, 6), b = call_words(23, h, 6);
    // Six words are the status, the presence word and four words of oid. The assertion also guards
    // the indexing below, as a failed call gives an empty vector.
    ASSERT_EQ(a.size(), 6u);
    EXPECT_EQ(a[0], 0u);
    EXPECT_EQ(a[1], 1u);
    tbs_oid_t here{};
    ASSERT_EQ(vob_ob_gen_oid(v_, &here), 0);
    const std::vector<uint32_t> here_words = present(xdr_tbs_oid_t, here);
    EXPECT_NE(a, b);
    // Without its status word the served reply has the shape of present(): a presence word and the
    // oid. The two can therefore be compared directly.
    EXPECT_NE(std::vector<uint32_t>(a.begin() + 1, a.end()), here_words);
    // The time: between two in-process readings, whole seconds; the pool
    // server gives it, and without one both fail alike.
    timeval before{}, after{};
    // The reading before and the one after enclose the served call. With before = 100 s and after
    // = 101 s the reply may say 100 or 101. The status must be the same in all three calls, so the
    // test also holds where no time can be had.
    const tbs_status_t st = vob_ob_get_time(v_, &before);
    std::vector<uint32_t> t = call_words(26, h, 4);
    ASSERT_EQ(vob_ob_get_time(v_, &after), st);
    ASSERT_EQ(t.size(), 4u);
    EXPECT_EQ(t[0], uint32_t(st));
    EXPECT_EQ(t[1], 1u);
    if (st == 0) {
        EXPECT_GE(int64_t(t[2]), int64_t(before.tv_sec));
        EXPECT_LE(int64_t(t[2]), int64_t(after.tv_sec));
    } else {
        // A failed call still carries its time cell, present and zero.
        EXPECT_EQ(t[2], 0u);
    }
    EXPECT_EQ(t[3], 0u);
    // The owner's SID credentials, with their presence word.
    credutl_sid_credentials_t *owner = nullptr;
    ASSERT_EQ(vob_ob_get_vob_owner_sid(v_, &owner), 0);
    const std::vector<uint32_t> want = std::vector<uint32_t>{0} + present(xdr_credutl_sid_credentials_t, *owner);
    expect_reply(74, h, want, "the owner");
}

TEST_F(VobrpcCalls, EventAndCheckoutBatchesAnswerAsInProcess) {
    ASSERT_NO_FATAL_FAILURE(serve());
    const std::vector<uint32_t> h{0, 0, 0};
    for (int backward : {0, 1}) {
        // Eight records are the room in both the in-process call and the request. n starts at -1,
        // so a call that leaves the count unset is caught by the assertion after it.
        std::vector<vob_event_long_info_t> ev(8);
        int n = -1;
        const tbs_status_t st = vob_ob_what_changed(v_, backward, 0, 8, ev.data(), &n);
        ASSERT_GE(n, 0);
        // Head of a batch reply: presence word, count, status, the maximum sent back, then the
        // array's own length. Two events would give {1, 2, status, 8, 2} followed by the two
        // encoded records.
        std::vector<uint32_t> want{1, uint32_t(n), uint32_t(st), 8, uint32_t(n)};
        for (int i = 0; i < n; ++i) want = want + encoded([&](ks_xdr_t *x) { return xdr_vob_event_long_info_t(x, &ev[size_t(i)]); });
        expect_reply(83, h + std::vector<uint32_t>{uint32_t(backward), 0, 8}, want, "events");
        std::vector<vob_event_legacy_long_info_t> lev(8);
        n = -1;
        const tbs_status_t lst = vob_ob_what_changed_legacy(v_, backward, 0, 8, lev.data(), &n);
        ASSERT_GE(n, 0);
        want = {1, uint32_t(n), uint32_t(lst), 8, uint32_t(n)};
        for (int i = 0; i < n; ++i)
            want = want + encoded([&](ks_xdr_t *x) { return xdr_vob_event_legacy_long_info_t(x, &lev[size_t(i)]); });
        expect_reply(56, h + std::vector<uint32_t>{uint32_t(backward), 0, 8}, want, "legacy events");
    }
    // The maximum is read as signed, so 0xffffffff is -1. The refusal has the full head: count 0,
    // status 1072, the maximum unchanged and an empty array.
    expect_reply(83, h + std::vector<uint32_t>{0, 0, 0xffffffff}, {1, 0, 1072, 0xffffffff, 0}, "negative maximum");
    // Keeps the next request meaningful if the record changes: 1 MiB is 1048576 bytes, so 20000
    // records pass it as long as one takes at least 53 bytes. Were the record smaller, the build
    // would stop here instead of the test losing its case.
    static_assert(20000 * sizeof(vob_event_long_info_t) > (1u << 20));
    expect_reply(83, h + std::vector<uint32_t>{0, 0, 20000}, {1, 0, 1072, 20000, 0}, "past 1 MiB of events");
    // Checkouts: one, then the ended cursor; a maximum whose records pass
    // 1 MiB is refused.
    ob_cursor_t *cur = nullptr;
    std::vector<vob_ckout_info_t> ck(4);
    int n = -1;
    const tbs_status_t st = vob_elem_next_ckouts(v_, elem_.element, &cur, 4, ck.data(), &n);
    ASSERT_EQ(n, 1);
    // The single checkout can be returned with the cursor still open, as the end is found by the
    // next call. The cursor is closed here so that the in-process listing leaves nothing open
    // behind it.
    if (cur) vob_ob_cursor_close(v_, &cur);
    // This head has a cursor between status and maximum: count present and 1, the status, cursor
    // present and 1, maximum 4, array length 1. Cursor 1 is the first one the server opens in this
    // test, so a served batch added before this call could change the number.
    std::vector<uint32_t> want{1, 1, uint32_t(st), 1, 1, 4, 1};
    want = want + encoded([&](ks_xdr_t *x) { return xdr_vob_ckout_info_t(x, &ck[0]); });
    expect_reply(68, h + std::vector<uint32_t>{elem_.element, 1, 0, 4}, want, "the checkouts");
    // Continues with the cursor number 1 that the call before returned, so the two must stay in
    // this order. The end is status 0, count 0 and cursor 0.
    expect_reply(68, h + std::vector<uint32_t>{elem_.element, 1, 1, 4}, {1, 0, 0, 1, 0, 4, 0}, "then the end");
    expect_reply(68, h + std::vector<uint32_t>{elem_.element, 1, 0, 1000}, {1, 0, 1072, 1, 0, 1000, 0},
                 "a thousand checkout records pass 1 MiB");
}

// Mixes served, refused and undecodable requests on one connection and then compares three totals:
// calls answered, dispatches made, and dispatches after which a cell was left.
TEST_F(VobrpcCalls, TenThousandGeneratedCallsLeaveNoCellBehind) {
    g_calls = 0, g_cells_left = 0;  // this test's calls only
    ASSERT_NO_FATAL_FAILURE(serve());
    const uint32_t b = elem_.main, e = elem_.element;
    // For procedure 8 the reply is seven head words plus the items: 19 for twelve versions, 12 for
    // five, 7 when the maximum is negative. Procedure 15 has two arrays, both empty here, hence 8.
    // Some requests are malformed on purpose: 58 with three words ends long before a registration
    // would.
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
        {17, {0, 0, 0, e, 0, 64, 8}, 0},
        {18, {0, 0, 0, e, e, 0, 0x7fffffff, 8}, 0},
        {32, {0, 0, 0, b, 64}, 0},
        {44, {0, 0, 0, b}, 3},
        {71, {0, 0, 0, b, 1, 0, 0}, 0},
        {55, {0, 0, 0, b, 0, 0, 1, 2, 0x2e780000, 64}, 0},
    };
    // Returns the call's status, which words_of_call folds into an empty vector; the loop has to
    // tell a refusal by the server from a call that got no answer.
    auto make = [&](const call &k) {
        words q{k.req}, r{std::vector<uint32_t>(k.reply_words)};
        timeval t{10, 0};
        return ks_clnt_call(c_, k.proc, ks_xdrproc<xdr_words>, &q, ks_xdrproc<xdr_words>, &r, t);
    };
    // A fixed seed, so the sequence of calls is the same in each run and a failure can be
    // repeated.
    uint32_t r = 12345;
    int answered = 0;
    for (int i = 0; i < 10000; ++i) {
        r = r * 1103515245u + 12345u;
        // The multiplication wraps at 32 bits, which leaves the low bits with short periods, so
        // the choice is made from the upper half. The first step gives r = 3554416254; shifted by
        // 16 that is 54236, and modulo the 22 kinds 6, the request for procedure 15.
        const call &k = kinds[(r >> 16) % (sizeof kinds / sizeof kinds[0])];
        int st = make(k);
        // Served, refused as undecodable or as no procedure: always an answer.
        answered += st == 0 || st == 10 || st == 11;
    }
    // The counters move after the reply has been sent, so the last call may still be unrecorded
    // when the loop ends. Closing the connection and joining the server first makes the totals
    // final. The client is set to null because TearDown would otherwise destroy it a second time.
    ks_clnt_destroy(c_);
    c_ = nullptr;
    srv_.join();
    EXPECT_EQ(answered, 10000);
    EXPECT_EQ(g_calls, 10002);  // with the contact and the registration
    EXPECT_EQ(g_cells_left, 0);
}

}  // namespace

namespace {

// Alice's uid is the last part of the SID that build() puts into the ACLs; bob's uid has no entry
// there.
constexpr uid_t kBob = 1002, kAlice = 1001;
constexpr tbs_acl_permission_set_t kReadInfo = 0x4000, kAclRead = 0x20000;

// Makes the identity for an ACL entry of the user kind. The sid starts as nobody and is filled
// from the text.
tbs_sid_acl_id_t user_id(const char *sid) {
    tbs_sid_acl_id_t id{TBS_ACL_ID_KIND_USER, nullptr, nullptr, CREDUTL_SID_NOBODY};
    credutl_str_to_sid(sid, &id.sid);
    return id;
}

// The VOB's default rolemap (also the VOB object's) with a policy that root
// and alice may read and whose elements' ACLs they may read, at feature
// level 8 enforcing ACLs (level 2); bob is a stranger.
class VobrpcRolemapCalls : public VobrpcCalls {
protected:
    // In the parent process no storage exists, and v_ stays null. A test of this fixture must
    // therefore begin with ORVO_IN_FRESH_PROCESS, before it touches the handle or serves.
    void SetUp() override {
        ORVO_NEEDS_ROOT(storage_test::kRunsAsOtherUsers);
        // Its tests run in a process of their own: the VOB is made there.
        if (orvo_test::is_fresh_process_of_this_test()) VobrpcCalls::SetUp();
    }
    // The order matters: the policy and the rolemap are created first, the policy gets its ACLs,
    // the rolemap is tied to the policy, and at last the VOB is pointed at the rolemap. The
    // bindings are left empty. No view or checkout is made, so view_ and ckout_ stay 0 in these
    // tests.
    void build(db_handle_t *h, db_test::vob_builder &b) override {
        elem_ = b.element(1);
        policy_ = b.object(43, "DP");
        rolemap_ = b.object(44, "default");
        const tbs_sid_acl_id_t root = user_id("NT:S-1-5-21-1-2-3-500"),
                               alice = user_id("NT:S-1-5-21-10-20-30-1001");
        // One ACL per kind of object, with 43 and 44 matching the numbers the policy and the
        // rolemap were created with. Under 5 both users get the two permissions together, 0x24000;
        // under the others they get just the reading of information. A caller with no entry, such
        // as bob, is refused.
        db_test::acl_list acls{{5, {{root, kReadInfo | kAclRead}, {alice, kReadInfo | kAclRead}}},
                               {43, {{root, kReadInfo}, {alice, kReadInfo}}},
                               {44, {{root, kReadInfo}, {alice, kReadInfo}}}};
        db_test::set_policy(h, policy_, acls);
        db_test::bindings none{};
        db_test::set_rolemap(h, rolemap_, policy_, none);
        db_test::store_in_update(h, [&] {
            // The steps are chained by r: the first one that fails skips the rest, and its status
            // is what the update returns. Enforcement is set last, after the rolemap is in place.
            db_status_t r = db_set_wk_obj(h, 81, rolemap_);
            tbs_dbid_t vob = 0;
            if (!r) r = db_get_wk_obj(h, 1, &vob);
            if (!r) r = db_obj_assoc_rolemap(h, vob, rolemap_);
            return r ? r : db_vob_set_acl_enforcement(h, 2);
        });
    }
    // Serves, the served handle at feature level 8 enforcing ACLs.
    void serve_enforcing() {
        ASSERT_NO_FATAL_FAILURE(serve());
        vobinfo_t *v = served_handle();
        ASSERT_NE(v, nullptr);
        db_handle_t *h = nullptr;
        // An empty read transaction is run first because starting a read can refresh the handle's
        // fields from the database. Values set by hand before it could be overwritten; after it
        // they stay for the served calls.
        ASSERT_EQ(map_db_start_trans(v, 1, 1, &h), 0);
        ASSERT_EQ(map_db_end_trans(v, &h), 0);
        v->feature_level = 8;
        v->acl_enforcement = 2;
        // Fetched here because both tests need the rolemap's oid, one in its request and the other
        // in its expected reply.
        ASSERT_EQ(map_obj_get_oid(v, rolemap_, &rolemap_oid_), 0);
    }
    // The reply status of a call made by a client running as uid with its
    // own credentials (low byte; 250 when the call failed).
    int status_as(uid_t uid, uint32_t proc, const std::vector<uint32_t> &req, size_t n) {
        const int port = srv_.port;
        return storage_test::run_as(storage_test::as::user_overriding_dac, uid, [&] {
                   ks_clnt_t *c = connect_client(port, true);
                   if (!c) return 251;
                   std::vector<uint32_t> w = words_of_call(c, proc, req, n);
                   ks_clnt_destroy(c);
                   return w.empty() ? 250 : int(w[0] & 0xff);
               }).code;
    }
    tbs_dbid_t policy_ = 0, rolemap_ = 0;
    tbs_oid_t rolemap_oid_{};
};

TEST_F(VobrpcRolemapCalls, EffectiveAclInfoOnlyForCallersWhoMayReadThePolicy) {
    // The served handle's feature level is set by hand; read starts refresh
    // it from the database once a command of this process was pushed.
    ORVO_IN_FRESH_PROCESS();
    ASSERT_NO_FATAL_FAILURE(serve_enforcing());
    // The oid sits behind its presence word 1. The request near the end of the test has 0 in that
    // place and no oid words.
    const std::vector<uint32_t> req = std::vector<uint32_t>{0, 0, 0, 1} +
                                      encoded([&](ks_xdr_t *x) { return xdr_tbs_oid_t(x, &rolemap_oid_); }) +
                                      std::vector<uint32_t>{0};
    // In process without the check: what a privileged peer gets.
    vob_eacl_info_t info{};
    tbs_oid_t policy_oid{};
    ASSERT_EQ(rolemap_get_effective_acl_info(v_, rolemap_, nullptr, nullptr, nullptr, 1, &info, 0, &policy_oid), 0);
    const std::vector<uint32_t> want = std::vector<uint32_t>{0} + present(xdr_vob_eacl_info_t, info) +
                                       std::vector<uint32_t>{1, 0, 0} + present(xdr_tbs_oid_t, policy_oid);
    // Can be freed here because want already holds the encoded words and no pointer into info.
    rolemap_effective_acl_free_info(&info);
    expect_reply(81, req, want, "this process on loopback: root, the server's own user");
    // One word is requested, as the status alone decides; comparing the low byte matches what
    // status_as can return.
    EXPECT_EQ(status_as(kBob, 81, req, 1), 1063 & 0xff) << "a stranger may not read the policy";
    EXPECT_EQ(status_as(kAlice, 81, req, 1), 0) << "alice may";
    // An absent rolemap oid: 1072; an unknown one: the lookup's status.
    const std::vector<uint32_t> none = std::vector<uint32_t>{1072} + present(xdr_vob_eacl_info_t, vob_eacl_info_t{}) +
                                       std::vector<uint32_t>{1, 0, 0} + present(xdr_tbs_oid_t, tbs_oid_t{});
    expect_reply(81, {0, 0, 0, 0, 0}, none, "no rolemap named: 1072");
}

TEST_F(VobrpcRolemapCalls, RolemapOidOnlyForCallersWhoMayReadTheObject) {
    // The served handle's feature level is set by hand; read starts refresh
    // it from the database once a command of this process was pushed.
    ORVO_IN_FRESH_PROCESS();
    ASSERT_NO_FATAL_FAILURE(serve_enforcing());
    const std::vector<uint32_t> req{0, 0, 0, elem_.element, 1};  // quiet
    // The element has no rolemap of its own: the VOB's default.
    expect_reply(82, req, std::vector<uint32_t>{0} + present(xdr_tbs_oid_t, rolemap_oid_), "the owner");
    EXPECT_EQ(status_as(kBob, 82, req, 1), 1063 & 0xff) << "a stranger may not read the element";
    EXPECT_EQ(status_as(kAlice, 82, req, 1), 0) << "alice may";
}

}  // namespace

namespace {

// A batch reply of dbids read whatever its length: count, status, cursor,
// maximum, the items.
struct batch_words {
    std::vector<uint32_t> req;
    int arrays = 1;  // arrays of the same count
    int32_t count = -1;
    uint32_t status = 0, cursor = 0, max = 0;
    std::vector<uint32_t> items;  // the arrays one after the other
};
// For replies whose length is not known beforehand. {1, 1, 0, 1, 3, 1, 1, 77} is read as count 1,
// status 0, cursor 3, maximum 1 and one array holding 77. A field whose presence word is 0 has no
// word of its own and keeps its default.
int xdr_batch_words(ks_xdr_t *x, batch_words *p) {
    if (x->op == XDR_ENCODE) {
        for (uint32_t &v : p->req)
            if (!xdr_u_int32_t(x, &v)) return 0;
        return 1;
    }
    uint32_t present = 0, n = 0;
    if (!xdr_u_int32_t(x, &present)) return 0;
    if (present && !xdr_int32_t(x, &p->count)) return 0;
    if (!xdr_u_int32_t(x, &p->status) || !xdr_u_int32_t(x, &present)) return 0;
    if (present && !xdr_u_int32_t(x, &p->cursor)) return 0;
    if (!xdr_u_int32_t(x, &p->max)) return 0;
    for (int a = 0; a < p->arrays; ++a) {
        // The length comes from the wire, so it is limited before the loop appends that many
        // items. A larger one fails the decode and with it the call.
        if (!xdr_u_int32_t(x, &n) || n > 1024) return 0;
        for (uint32_t i = 0; i < n; ++i) {
            uint32_t v = 0;
            if (!xdr_u_int32_t(x, &v)) return 0;
            p->items.push_back(v);
        }
    }
    return 1;
}

// The words of a reply record as its generated routine encodes it.
template <class R> std::vector<uint32_t> reply_of(int (*fn)(ks_xdr_t *, R *), R rec) {
    return encoded([&](ks_xdr_t *x) { return fn(x, &rec); });
}
// A status and one present cell.
template <class T, class F> std::vector<uint32_t> status_and(tbs_status_t st, F fn, T v) {
    return std::vector<uint32_t>{uint32_t(st)} + present(fn, v);
}
// A string reply: the status, the buffer size, the text (a refused call
// has none: length -1).
std::vector<uint32_t> string_reply(tbs_status_t st, uint32_t size, const char *text) {
    return std::vector<uint32_t>{uint32_t(st), size} + (text ? text_words(text) : std::vector<uint32_t>{0xffffffffu});
}

// An element (main 0 to 3, a branch dev at main/1 with two versions, two
// labels on main/2, a checkout on main), a directory whose two versions
// name the element "f" and "g", another directory naming it too, a
// symbolic link, a type with its occurrence rule, a view with a checkout
// and one without.
class VobrpcObjectCalls : public VobrpcCalls {
protected:
    void build(db_handle_t *h, db_test::vob_builder &b) override {
        elem_ = b.element(4);
        dev_ = b.sprout(elem_.versions[1], b.branch_type("dev"));
        // Braces are evaluated from left to right, so dev_vers_[0] is the earlier version of the
        // branch and dev_vers_[1] the later.
        dev_vers_ = {b.append(dev_), b.append(dev_)};
        l1_ = b.label_type("L1");
        l2_ = b.label_type("L2");
        // Three pairs of version and label arise: L1 and L2 on main/2, and L2 on the second
        // version of dev. The labelled-version walk counts on exactly these.
        b.label(l1_, {elem_.versions[2]});
        b.label(l2_, {elem_.versions[2], dev_vers_[1]});
        dir_ = b.directory(2);
        other_dir_ = b.directory(1);
        slink_ = b.slink("../there/x");
        type_ = b.type(13, "text_file", 2);
        view_ = b.view("objects_view");
        idle_view_ = b.view("idle_view");
        ckout_ = b.checkout_in(elem_.main, view_, 1);
        ASSERT_EQ(db_start_trans(h, 2, 1), 0);
        // Both versions of the directory list three names, two of which, "f" and "g", lead to the
        // same element. Hence three entries in a full listing and two when asked for the element.
        for (tbs_dbid_t v : dir_.versions) {
            ASSERT_EQ(db_nsdir_ver_catalog_obj(h, v, "f", elem_.element), 0);
            ASSERT_EQ(db_nsdir_ver_catalog_obj(h, v, "g", elem_.element), 0);
            ASSERT_EQ(db_nsdir_ver_catalog_obj(h, v, "s", slink_), 0);
        }
        ASSERT_EQ(db_nsdir_ver_catalog_obj(h, other_dir_.versions[0], "f", elem_.element), 0);
    }
    tbs_dbid_t dev_ = 0, l1_ = 0, l2_ = 0, slink_ = 0, type_ = 0, idle_view_ = 0;
    std::vector<tbs_dbid_t> dev_vers_;
    db_test::vob_builder::element_t dir_, other_dir_;
};

// The blocks make the in-process calls and store request and expected reply as rows; the server is
// asked at the very end. Output variables are set back to 0 before reuse, so that after a failing
// call the expected reply does not carry a value left by the one before.
TEST_F(VobrpcObjectCalls, VersionObjectDirectoryLinkAndTypeCallsAnswerAsInProcess) {
    ASSERT_NO_FATAL_FAILURE(serve());
    const std::vector<uint32_t> h{0, 0, 0};
    const uint32_t e = elem_.element, ver = elem_.versions[2], dv = dir_.versions[1];
    auto w = [](std::initializer_list<uint32_t> l) { return std::vector<uint32_t>(l); };
    struct row {
        uint32_t proc;
        std::vector<uint32_t> req, reply;
        const char *why;
    };
    std::vector<row> rows;
    auto add = [&](uint32_t proc, std::vector<uint32_t> req, std::vector<uint32_t> reply, const char *why) {
        rows.push_back({proc, std::move(req), std::move(reply), why});
    };
    {  // 3, 4, 5: the branch lookups
        tbs_dbid_t d = 0;
        tbs_status_t st = vob_branch_get_label_ver(v_, elem_.main, l1_, &d);
        add(3, h + w({elem_.main, l1_}), status_and(st, xdr_tbs_dbid_t, d), "the labelled version of a branch");
        d = 0, st = vob_branch_get_parent_branch(v_, dev_, &d);
        add(4, h + w({dev_}), status_and(st, xdr_tbs_dbid_t, d), "the parent branch");
        tbs_dbid_t brtype = 0;
        ASSERT_EQ(vob_obj_get_type(v_, dev_, &brtype), 0);
        d = 0, st = vob_branch_get_sub_branch(v_, elem_.main, brtype, &d);
        add(5, h + w({elem_.main, brtype}), status_and(st, xdr_tbs_dbid_t, d), "the sub-branch of a type");
        EXPECT_EQ(d, dev_);
    }
    {  // 16: a name in a directory version, and one it lacks
        for (const char *name : {"g", "nosuch"}) {
            tbs_dbid_t d = 0;
            tbs_status_t st = vob_nsdir_lookup_obj(v_, dv, name, &d);
            add(16, h + w({dv}) + text_words(name), status_and(st, xdr_tbs_dbid_t, d), "a directory lookup");
        }
    }
    // 17 and 18: the entries, by used bytes and as characters.
    for (int max : {1, 8}) {
        char names[64] = {};
        tbs_dirent_t ents[8] = {};
        int n = 0, last = 0;
        tbs_status_t st = vob_nsdir_next_entries(v_, dv, 0, names, sizeof names, ents, max, &n, &last);
        EXPECT_EQ(st, 0);
        EXPECT_EQ(n, max == 1 ? 1 : 3);
        add(17, h + w({dv, 0, sizeof names, uint32_t(max)}),
            reply_of(xdr_vobrpc_nsdir_next_entries_reply_t,
                     vobrpc_nsdir_next_entries_reply_t{sizeof names, &n, max, st, names, 0, sizeof names, ents, 0,
                                                       uint32_t(max), &last}),
            "the entries, names as the bytes used");
        char cnames[32] = {};
        tbs_dirent_t cents[8] = {};
        n = 0, last = 0;
        st = vob_nsdir_obj_next_entries(v_, dv, e, 0, cnames, sizeof cnames, cents, max, &n, &last);
        EXPECT_EQ(st, 0);
        EXPECT_EQ(n, max == 1 ? 1 : 2);
        add(18, h + w({dv, e, 0, sizeof cnames, uint32_t(max)}),
            reply_of(xdr_vobrpc_nsdir_obj_next_entries_reply_t,
                     vobrpc_nsdir_obj_next_entries_reply_t{sizeof cnames, &n, max, st, cnames, 0, sizeof cnames,
                                                           cents, 0, uint32_t(max), &last}),
            "the entries naming the element, the buffer as characters");
    }
    {  // 32 and 40: strings, and one that does not fit
        // The buffers have 65 zeroed bytes, one more than the largest size passed, so the text is
        // terminated when string_reply reads it. With size 2 the ten characters of the link's text
        // cannot fit, and the reply must show what the in-process call made of it.
        for (uint32_t size : {64u, 2u}) {
            char buf[65] = {};
            tbs_status_t st = vob_obj_get_name(v_, l2_, size, buf);
            add(32, h + w({l2_, size}), string_reply(st, size, buf), "an object's name");
            char text[65] = {};
            st = vob_slink_get_text(v_, slink_, size, text);
            add(40, h + w({slink_, size}), string_reply(st, size, text), "a symbolic link's text");
        }
    }
    // Declared outside the blocks because the first one fills it with the oid of ver and the later
    // pathname calls pass it on. That block has to stay ahead of them.
    tbs_oid_t oid{};
    {  // 33, 34, 38, 39: identity
        tbs_status_t st = vob_obj_get_oid(v_, ver, &oid);
        add(33, h + w({ver}), status_and(st, xdr_tbs_oid_t, oid), "an oid");
        tbs_dbid_t d = 0;
        st = vob_obj_get_type(v_, dev_, &d);
        add(34, h + w({dev_}), status_and(st, xdr_tbs_dbid_t, d), "a type");
        d = 0, st = vob_obj_oid_to_dbid(v_, &oid, &d);
        EXPECT_EQ(d, ver);
        // The oid goes behind a presence word, and the dbid that comes back must be the version
        // the oid was taken from.
        add(38, h + w({1}) + encoded([&](ks_xdr_t *x) { return xdr_tbs_oid_t(x, &oid); }),
            status_and(st, xdr_tbs_dbid_t, d), "an oid to its dbid");
        d = 0, st = vob_obj_resolve(v_, 20, "L2", &d);
        EXPECT_EQ(d, l2_);
        add(39, h + w({20}) + text_words("L2"), status_and(st, xdr_tbs_dbid_t, d), "a name resolved");
    }
    {  // 41: an occurrence rule
        vob_occurs_t o = 0;
        tbs_status_t st = vob_type_get_occurs(v_, type_, &o);
        add(41, h + w({type_}), status_and(st, xdr_vob_occurs_t, o), "an occurrence rule");
    }
    {  // 42, 44: a version's branch and number; a checked-out one's
        tbs_dbid_t d = 0;
        tbs_status_t st = vob_ver_get_branch(v_, dev_vers_[0], &d);
        add(42, h + w({dev_vers_[0]}), status_and(st, xdr_tbs_dbid_t, d), "a version's branch");
        for (tbs_dbid_t x : {ver, ckout_}) {
            vob_ver_num_t num = 0;
            st = vob_ver_get_ver_num(v_, x, &num);
            add(44, h + w({x}), status_and(st, xdr_vob_ver_num_t, num), "a version number");
        }
    }
    {  // 49, 73, 55, 54: data and cleartext pathnames
        // One byte more than the 1024 passed as the size, and zeroed, so the pathname ends in a
        // null even if the call fills the whole size.
        char buf[1025] = {};
        tbs_status_t st = vob_obj_get_data_pname(v_, ver, &oid, e, 1, 1024, buf);
        add(49, h + w({ver, 1}) + encoded([&](ks_xdr_t *x) { return xdr_tbs_oid_t(x, &oid); }) + w({e, 1, 1024}),
            string_reply(st, 1024, buf), "a version's data pathname");
        add(49, h + w({ver, 0, e, 1, 1024}), string_reply(1072, 1024, nullptr), "the oid absent: 1072");
        char ct[1025] = {};
        tbs_boolean_t exists = 0;
        st = vob_ver_construct_cltxt_pname(v_, ver, &oid, e, 0, 1024, ct, &exists);
        add(73, h + w({ver, 1}) + encoded([&](ks_xdr_t *x) { return xdr_tbs_oid_t(x, &oid); }) + w({e, 0, 1024}),
            string_reply(st, 1024, ct) + present(xdr_tbs_boolean_t, exists), "a cleartext pathname");
        char pre[1025] = {};
        vob_cltxt_info_t info{};
        st = vob_ver_construct_cltxt_prep_suf(v_, e, &oid, e, 1, ".x", 1024, pre, &info);
        add(55, h + w({e, 1}) + encoded([&](ks_xdr_t *x) { return xdr_tbs_oid_t(x, &oid); }) + w({e, 1}) +
                    text_words(".x") + w({1024}),
            string_reply(st, 1024, pre) + present(xdr_vob_cltxt_info_t, info), "a cleartext prepared for an element");
        // A record of zeros that is nevertheless present. The last request of this block leaves
        // the record out, which is a different case and is refused with 1072.
        vob_cltxt_info_t none{};
        char after[1025] = {};
        st = vob_ver_construct_cltxt_cleanup(v_, &none, 1024, after);
        add(54, h + w({1}) + encoded([&](ks_xdr_t *x) { return xdr_vob_cltxt_info_t(x, &none); }) + w({1024}),
            string_reply(st, 1024, after), "the cleanup of an empty record");
        add(54, h + w({0, 1024}), string_reply(1072, 1024, nullptr), "no record: 1072");
    }
    {  // 64, 65: work and hyperlinks of a view
        for (tbs_dbid_t view : {view_, idle_view_}) {
            tbs_uuid_t u{};
            ASSERT_EQ(vob_ob_view_to_uuid(v_, view, &u), 0);
            tbs_boolean_t has = 0;
            tbs_status_t st = vob_work_view_has_work(v_, &u, &has);
            add(64, h + w({1}) + uuid_words(u), status_and(st, xdr_tbs_boolean_t, has), "a view's work");
            has = 0, st = vob_hlink_view_has_hlink(v_, &u, &has);
            add(65, h + w({1}) + uuid_words(u), status_and(st, xdr_tbs_boolean_t, has), "a view's hyperlinks");
        }
        add(64, h + w({0}), status_and(1072, xdr_tbs_boolean_t, tbs_boolean_t(0)), "no view: 1072");
    }
    {  // 66: a version map's info (an element is none)
        tbs_dbid_t d = 0;
        tbs_status_t st = vob_vermap_get_info(v_, e, &d);
        add(66, h + w({e}), status_and(st, xdr_tbs_dbid_t, d), "a version map's info");
    }
    {  // 69: a checked-out version's checkout, and a version without
        for (tbs_dbid_t x : {ckout_, ver}) {
            vob_ckout_info_t ck{};
            tbs_status_t st = vob_ver_get_ckout_info(v_, x, &ck);
            add(69, h + w({x}), status_and(st, xdr_vob_ckout_info_t, ck), "a checkout record");
        }
    }
    {  // 70, 71, 72: file status and the view record
        tbs_fstat_db_t fs{};
        tbs_status_t st = vob_obj_get_fstat_db(v_, ver, 0, &fs);
        add(70, h + w({ver, 0}), status_and(st, xdr_tbs_fstat_db_t, fs), "a file status");
        for (tbs_dbid_t x : {ckout_, ver}) {
            tbs_oid_t o{};
            vob_mtype_t k = 0;
            tbs_dbid_t el = 0;
            tbs_fstat_db_t f{};
            tbs_boolean_t co = 0;
            // Five outputs, and in the reply a presence word stands before each of them, also when
            // the call failed. They are compared in the order of the parameters.
            st = vob_obj_get_view_info(v_, x, 1, view_, 0, &o, &k, &el, &f, &co);
            add(71, h + w({x, 1, view_, 0}),
                status_and(st, xdr_tbs_oid_t, o) + present(xdr_vob_mtype_t, k) + present(xdr_tbs_dbid_t, el) +
                    present(xdr_tbs_fstat_db_t, f) + present(xdr_tbs_boolean_t, co),
                "an object's view record");
            tbs_oid_t xo{};
            ASSERT_EQ(vob_obj_get_oid(v_, x, &xo), 0);
            tbs_dbid_t d = 0;
            // The values are still those of the lookup by dbid and are cleared, so that the lookup
            // by oid has to supply them itself.
            k = 0, el = 0, f = {}, co = 0;
            st = vob_obj_get_view_info_by_oid(v_, &xo, 0, view_, 0, &d, &k, &el, &f, &co);
            add(72, h + w({1}) + encoded([&](ks_xdr_t *y) { return xdr_tbs_oid_t(y, &xo); }) + w({0, view_, 0}),
                status_and(st, xdr_tbs_dbid_t, d) + present(xdr_vob_mtype_t, k) + present(xdr_tbs_dbid_t, el) +
                    present(xdr_tbs_fstat_db_t, f) + present(xdr_tbs_boolean_t, co),
                "the same by oid");
        }
    }
    {  // 77, 79, 80: readability, writability, searchability
        int a = 0;
        tbs_status_t st = vob_obj_is_readable(v_, ver, &a);
        // In process the answer is an int, in the reply a boolean; the cast makes the expected
        // word of the same type.
        add(77, h + w({ver}), status_and(st, xdr_tbs_boolean_t, tbs_boolean_t(a)), "readable");
        for (tbs_dbid_t x : {dv, dir_.element}) {
            a = 0, st = vob_nsdir_is_view_writable(v_, x, &a);
            add(79, h + w({x}), status_and(st, xdr_tbs_boolean_t, tbs_boolean_t(a)), "writable");
            a = 0, st = vob_nsdir_is_searchable(v_, x, &a);
            add(80, h + w({x}), status_and(st, xdr_tbs_boolean_t, tbs_boolean_t(a)), "searchable");
        }
        // Empties the error log, so that the text looked for below can come just from the call
        // that follows. Taking the log there empties it again, which lets the last check of the
        // test find the entry made by the served call.
        take_error_log();
        stderr_of([&] {
            a = 7, st = vob_nsdir_is_view_writable(v_, e, &a);
        });
        EXPECT_EQ(st, 1001);
        EXPECT_NE(take_error_log().find("\"file element\""), std::string::npos);
        add(79, h + w({e}), status_and(1001, xdr_tbs_boolean_t, tbs_boolean_t(0)), "a file element: 1001, answer 0");
    }
    // Run under stderr_of because the row for a file element makes the server, which is in this
    // process, report its internal error too.
    stderr_of([&] {
        for (const row &r : rows) expect_reply(r.proc, r.req, r.reply, r.why);
    });
    // The served file-element refusal logged its internal error as well.
    EXPECT_NE(take_error_log().find("\"file element\""), std::string::npos);
}

TEST_F(VobrpcObjectCalls, EveryBatchWalkedAtMaximumOneGivesEachItemOnce) {
    ASSERT_NO_FATAL_FAILURE(serve());
    const std::vector<uint32_t> h{0, 0, 0};
    // The whole listing in process, in batches of 100.
    auto listing = [&](auto next) {
        std::vector<uint32_t> all;
        ob_cursor_t *cur = nullptr;
        for (int calls = 0; calls < 100; ++calls) {
            tbs_dbid_t buf[100];
            int n = 0;
            EXPECT_EQ(next(&cur, 100, buf, &n), 0);
            if (!cur && n == 0) break;
            all.insert(all.end(), buf, buf + n);
            if (!cur) break;
        }
        EXPECT_EQ(cur, nullptr);
        return all;
    };
    const uint32_t e = elem_.element;
    // The five procedures share the request form: handle words, their own fields, a cursor with
    // its presence word, and the maximum. So one loop can walk them, and the table gives the
    // fields that differ and the list expected.
    struct walk {
        uint32_t proc;
        std::vector<uint32_t> before;  // the request's fields before the cursor
        std::vector<uint32_t> want;
        const char *what;
    } walks[] = {
        {7, {elem_.main}, listing([&](ob_cursor_t **c, int m, tbs_dbid_t *b, int *n) {
             return vob_branch_next_sub_branches(v_, elem_.main, c, m, b, n); }), "sub-branches"},
        {8, {dev_}, listing([&](ob_cursor_t **c, int m, tbs_dbid_t *b, int *n) {
             return vob_branch_next_vers(v_, dev_, c, m, b, n); }), "versions"},
        {37, {e, 0}, listing([&](ob_cursor_t **c, int m, tbs_dbid_t *b, int *n) {
             return vob_obj_next_parent_nsdirs(v_, e, 0, c, m, b, n); }), "parent directory versions"},
        {48, {elem_.versions[2]}, listing([&](ob_cursor_t **c, int m, tbs_dbid_t *b, int *n) {
             return vob_ver_next_labels(v_, elem_.versions[2], c, m, b, n); }), "labels"},
        {85, {e, dir_.element}, listing([&](ob_cursor_t **c, int m, tbs_dbid_t *b, int *n) {
             return vob_obj_next_parent_nsdir_vers_byelem(v_, e, dir_.element, c, m, b, n); }),
         "parent versions of one directory"},
    };
    for (const walk &k : walks) {
        SCOPED_TRACE(k.what);
        // With an empty list the walk would prove nothing, so the fixture must supply at least one
        // item.
        EXPECT_GE(k.want.size(), 1u);
        std::vector<uint32_t> got;
        uint32_t cursor = 0;
        for (int calls = 0; calls < 20; ++calls) {
            batch_words b;
            // Cursor 0 starts the walk, and afterwards the number from the last reply is sent
            // back. The maximum of 1 forces a new call for each item, so the server has to keep
            // its place between calls.
            b.req = h + k.before + std::vector<uint32_t>{1, cursor, 1};
            timeval t{10, 0};
            ASSERT_EQ(ks_clnt_call(c_, k.proc, ks_xdrproc<xdr_batch_words>, &b, ks_xdrproc<xdr_batch_words>, &b, t), 0);
            ASSERT_EQ(b.status, 0u);
            ASSERT_LE(b.items.size(), 1u);
            got.insert(got.end(), b.items.begin(), b.items.end());
            cursor = b.cursor;
            if (!cursor) break;
        }
        // Tells a walk that reached its end from one stopped by the limit of 20 calls.
        EXPECT_EQ(cursor, 0u);
        // Equal as sequences: an item given twice, left out or out of order would show.
        EXPECT_EQ(got, k.want);
    }
    // The labelled-version batch: two arrays of the same count.
    std::vector<uint32_t> vers, types;
    uint32_t cursor = 0;
    for (int calls = 0; calls < 20; ++calls) {
        batch_words b;
        // Makes the decoder read two counted arrays, one after the other. With one labelled
        // version per reply, items[0] is then the version and items[1] its label type.
        b.arrays = 2;
        b.req = h + std::vector<uint32_t>{e, 1, cursor, 1};
        timeval t{10, 0};
        ASSERT_EQ(ks_clnt_call(c_, 15, ks_xdrproc<xdr_batch_words>, &b, ks_xdrproc<xdr_batch_words>, &b, t), 0);
        ASSERT_EQ(b.status, 0u);
        ASSERT_LE(b.items.size(), 2u);
        // The closing reply may have two empty arrays; it adds nothing, but its cursor is still
        // looked at.
        if (b.items.size() == 2) {
            vers.push_back(b.items[0]);
            types.push_back(b.items[1]);
        }
        cursor = b.cursor;
        if (!cursor) break;
    }
    EXPECT_EQ(cursor, 0u);
    ob_cursor_t *cur = nullptr;
    std::vector<uint32_t> want_vers, want_types;
    for (int calls = 0; calls < 10; ++calls) {
        tbs_dbid_t a[16], b[16];
        int n = 0;
        ASSERT_EQ(vob_elem_next_label_vers(v_, e, &cur, 16, a, b, &n), 0);
        want_vers.insert(want_vers.end(), a, a + n);
        want_types.insert(want_types.end(), b, b + n);
        if (!cur) break;
    }
    EXPECT_EQ(vers, want_vers);
    EXPECT_EQ(types, want_types);
    // L1 on main/2, L2 on main/2 and L2 on dev's second version: a version with two labels is
    // listed twice.
    EXPECT_EQ(want_vers.size(), 3u);
}

}  // namespace
