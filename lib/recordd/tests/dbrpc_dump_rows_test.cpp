// Golden bytes, written by hand, of the dump, view, pool and element rows:
// the text result of a dump slice, the element's pool list (count first,
// the maximum repeated), the pool list argument with its count in front of
// the header, the handle cells of the closes, and the pool record.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "lib/recordd/dbrpc_gen.h"
#include "lib/recordd/tests/support/xdr_bytes.h"

namespace {

using namespace recordd_test;

template <class R>
std::string enc(R *r, int (*fn)(ks_xdr_t *, R *), bool *ok = nullptr) {
    bool done = false;
    bytes b = encode([&](ks_xdr_t *x) { return fn(x, r); }, &done);
    if (ok) *ok = done;
    EXPECT_TRUE(done || ok);
    return hex(b);
}

// Decodes h into a zeroed record, runs check on it, frees it.
template <class R, class C>
bool dec(const std::string &h, int (*fn)(ks_xdr_t *, R *), C &&check) {
    R r{};
    const bool ok = decode(unhex(h), [&](ks_xdr_t *x) { return fn(x, &r); });
    if (ok) check(r);
    ks_xdr_t f{};
    f.op = XDR_FREE;
    fn(&f, &r);
    return ok;
}

std::string H(const char *s) { return hex(unhex(s)); }

TEST(DbrpcDumpRows, ADumpSliceCarriesItsSizeTextAndFlags) {
    char text[] = "abc";
    int32_t next_area = 1, done = 0;
    dbrpc_dump_more_reply_t rep{};
    rep.status = 0, rep.size = 8, rep.text = text, rep.next_area = &next_area, rep.done = &done;
    EXPECT_EQ(enc(&rep, xdr_dbrpc_dump_more_reply_t),
              H("00000000 00000008 00000003 61626300 00000001 00000001 00000001 00000000"));
    // An empty text (a failed call's zeroed buffer) is a length of 0.
    text[0] = '\0';
    rep.status = 1, next_area = 0;
    EXPECT_EQ(enc(&rep, xdr_dbrpc_dump_more_reply_t),
              H("00000001 00000008 00000000 00000001 00000000 00000001 00000000"));
    // The request: header, handle slot, dump handle by value, size.
    dbrpc_dump_more_req_t req{};
    req.dump = 5, req.size = 1024;
    dbrpc_client_handle_index = 2;
    EXPECT_EQ(enc(&req, xdr_dbrpc_dump_more_req_t_client), H("00000000 00000002 00000005 00000400"));
    EXPECT_TRUE(dec("00000000 FFFFFFFF 00000005 00000400", xdr_dbrpc_dump_more_req_t,
                    [](const dbrpc_dump_more_req_t &r) {
                        EXPECT_EQ(r.handle, nullptr);
                        EXPECT_EQ(r.dump, 5u);
                        EXPECT_EQ(r.size, 1024);
                    }));
    // A negative size sizes no buffer: the arguments do not decode.
    EXPECT_FALSE(dec("00000000 00000000 00000005 FFFFFFFF", xdr_dbrpc_dump_more_req_t,
                     [](const dbrpc_dump_more_req_t &) {}));
}

TEST(DbrpcDumpRows, AnElementsPoolListTravelsCountFirstWithTheMaximumRepeated) {
    int32_t count = 2;
    uint32_t pools[2] = {0, 0x10};
    dbrpc_elem_get_info_reply_t rep{};
    rep.count = &count, rep.status = 0, rep.max = 4, rep.pools = pools, rep.pools_max = 2;
    EXPECT_EQ(enc(&rep, xdr_dbrpc_elem_get_info_reply_t),
              H("00000001 00000002 00000000 00000004 00000002 00000000 00000010"));
    // The stored count may exceed what max let the call return: the count
    // says so, the array holds only what was allocated.
    count = 3;
    EXPECT_EQ(enc(&rep, xdr_dbrpc_elem_get_info_reply_t),
              H("00000001 00000003 00000000 00000004 00000002 00000000 00000010"));
    dbrpc_elem_get_info_req_t req{};
    req.element = 0x22, req.max = 4;
    dbrpc_client_handle_index = 0;
    EXPECT_EQ(enc(&req, xdr_dbrpc_elem_get_info_req_t_client), H("00000000 00000000 00000022 00000004"));
}

TEST(DbrpcDumpRows, APoolListArgumentHasItsCountInFrontOfTheHeader) {
    struct {
        const char *hex;
        bool ok;
    } rows[] = {
        {"00000002 00000000 00000000 00000007 00000002 00000000 00000009", true},
        {"00000001 00000000 00000000 00000007 00000001 00000009", true},
        {"00000002 00000000 00000000 00000007 00000001 00000009", false},
        {"00000001 00000000 00000000 00000007 00000002 00000000 00000009", false},
        {"00000002 00000001 00000000 00000007 00000002 00000000 00000009", false},  // header low byte
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.hex);
        EXPECT_EQ(dec(r.hex, xdr_dbrpc_elem_set_info_req_t,
                      [](const dbrpc_elem_set_info_req_t &q) {
                          EXPECT_EQ(q.element, 7u);
                          EXPECT_EQ(q.pools[q.n - 1], 9u);
                      }),
                  r.ok);
    }
}

TEST(DbrpcDumpRows, TheClosesSendAndAnswerTheHandleCell) {
    uint32_t cell = 0;
    dbrpc_dump_close_reply_t rep{};
    rep.status = 0, rep.dump = &cell;
    EXPECT_EQ(enc(&rep, xdr_dbrpc_dump_close_reply_t), H("00000000 00000001 00000000"));
    dbrpc_load_close_reply_t lrep{};
    lrep.status = 1, lrep.load = &cell;
    EXPECT_EQ(enc(&lrep, xdr_dbrpc_load_close_reply_t), H("00000001 00000001 00000000"));
    // The request's cell is required.
    EXPECT_FALSE(dec("00000000 00000000 00000000", xdr_dbrpc_dump_close_req_t,
                     [](const dbrpc_dump_close_req_t &) {}));
    EXPECT_TRUE(dec("00000000 00000000 00000001 00000009", xdr_dbrpc_load_close_req_t,
                    [](const dbrpc_load_close_req_t &r) { EXPECT_EQ(*r.load, 9u); }));
}

TEST(DbrpcDumpRows, APoolRecordIsItsKindThreeIntegersAndName) {
    char name[] = "sdft";
    vob_pool_info_t info{1, 2, 3, -1, name};
    dbrpc_pool_get_info_reply_t rep{};
    rep.status = 0, rep.info = &info;
    EXPECT_EQ(enc(&rep, xdr_dbrpc_pool_get_info_reply_t),
              H("00000000 00000001 00000001 00000002 00000003 FFFFFFFF 00000004 73646674"));
    EXPECT_TRUE(dec("00000000 00000000 0000000C 00000001 00000002 00000000 00000000 00000000 FFFFFFFF",
                    xdr_dbrpc_pool_set_info_req_t, [](const dbrpc_pool_set_info_req_t &r) {
                        EXPECT_EQ(r.pool, 12u);
                        ASSERT_NE(r.info, nullptr);
                        EXPECT_EQ(r.info->kind, 2);
                        EXPECT_EQ(r.info->name, nullptr);
                    }));
}

}  // namespace
