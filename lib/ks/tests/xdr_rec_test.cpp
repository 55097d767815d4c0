// Record marking: fragments, records, non-blocking gathering, and
// interop with libtirpc's record stream over a socket pair.
#include "lib/ks/xdr_rec.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "lib/ks/tests/support/rec_peer.h"
#include "lib/ks/tests/tirpc/tirpc_peer.h"
#include "lib/ks/xdr_int.h"
#include "lib/ks/xdr_rt.h"

namespace {

using namespace rec_test;

uint32_t word_at(const std::string &s, size_t off) {
    uint32_t net;
    std::memcpy(&net, s.data() + off, 4);
    return ntohl(net);
}

std::string unit_bytes(int count, char fill) { return std::string(count, fill); }

TEST(XdrRec, BufferSizes) {
    // The send buffer's size shows as the fragment length at which put
    // bytes sends: size - 4 bytes of data.
    const struct {
        uint32_t requested;
        size_t sent;
    } cases[] = {{99, 4000}, {100, 100}, {101, 104}, {0, 4000}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.requested);
        rec_stream s(c.requested, c.requested, XDR_ENCODE);
        std::string data(8000, 'a');
        ASSERT_TRUE(xdr_opaque(&s.x, data.data(), 8000));
        ASSERT_FALSE(s.peer.writes.empty());
        EXPECT_EQ(s.peer.writes[0].size(), c.sent);
        EXPECT_EQ(word_at(s.peer.writes[0], 0), c.sent - 4);
    }
}

TEST(XdrRec, EndOfRecordSendsOnlyWhenAsked) {
    rec_stream s(4000, 4000, XDR_ENCODE);
    std::string body = unit_bytes(20, 'r');
    ASSERT_TRUE(xdr_opaque(&s.x, body.data(), 20));
    ASSERT_TRUE(ks_xdrrec_endofrecord(&s.x, 0));
    EXPECT_TRUE(s.peer.writes.empty());
    // A second short record shares the buffer; send-now sends both.
    ASSERT_TRUE(xdr_opaque(&s.x, body.data(), 8));
    ASSERT_TRUE(ks_xdrrec_endofrecord(&s.x, 1));
    ASSERT_EQ(s.peer.writes.size(), 1u);
    const std::string &w = s.peer.writes[0];
    ASSERT_EQ(w.size(), 24u + 12u);
    EXPECT_EQ(word_at(w, 0), 0x80000014u);
    EXPECT_EQ(word_at(w, 24), 0x80000008u);

    rec_stream t(4000, 4000, XDR_ENCODE);
    ASSERT_TRUE(xdr_opaque(&t.x, body.data(), 20));
    ASSERT_TRUE(ks_xdrrec_endofrecord(&t.x, 1));
    ASSERT_EQ(t.peer.writes.size(), 1u);
    EXPECT_EQ(t.peer.writes[0].size(), 24u);
    EXPECT_EQ(word_at(t.peer.writes[0], 0), 0x80000014u);
}

// The smallest send buffer (100 bytes; smaller requests get 4000) holds
// a header and 96 bytes.
TEST(XdrRec, SmallSendBufferCutsFragments) {
    rec_stream s(100, 100, XDR_ENCODE);
    std::string body(198, 'z');
    ASSERT_TRUE(xdr_opaque(&s.x, body.data(), 198));  // 198 + 2 padding
    ASSERT_TRUE(ks_xdrrec_endofrecord(&s.x, 0));      // a fragment went out: sent
    ASSERT_EQ(s.peer.writes.size(), 3u);
    EXPECT_EQ(word_at(s.peer.writes[0], 0), 96u);
    EXPECT_EQ(word_at(s.peer.writes[1], 0), 96u);
    EXPECT_EQ(word_at(s.peer.writes[2], 0), 0x80000000u | 8u);
    EXPECT_EQ(s.peer.writes[2].size(), 12u);
    // Put word sends when the word would pass the end.
    rec_stream t(100, 100, XDR_ENCODE);
    for (uint32_t i = 0; i < 25; ++i) ASSERT_TRUE(ks_xdr_putword(&t.x, i));
    ASSERT_EQ(t.peer.writes.size(), 1u);
    EXPECT_EQ(word_at(t.peer.writes[0], 0), 96u);
    EXPECT_EQ(word_at(t.peer.writes[0], 4), 0u);
}

TEST(XdrRec, ShortWriteFails) {
    rec_stream s(4000, 4000, XDR_ENCODE);
    s.peer.short_write = 3;
    ASSERT_TRUE(ks_xdr_putword(&s.x, 1));
    EXPECT_FALSE(ks_xdrrec_endofrecord(&s.x, 1));
}

TEST(XdrRec, PositionOperationsAreRefused) {
    rec_stream s(4000, 4000, XDR_ENCODE);
    EXPECT_EQ(xdr_getpos(&s.x), 0xFFFFFFFFu);
    EXPECT_FALSE(xdr_setpos(&s.x, 0));
}

// Decoding: fragments of one record join; the end of a record is a wall;
// skip moves to the next record.
TEST(XdrRec, DecodeJoinsFragmentsAndStopsAtRecordEnd) {
    rec_stream s(4000, 4000, XDR_DECODE);
    s.peer.chunks = {header(4) + std::string("\0\0\0\1", 4) + header(0x80000008) +
                         std::string("\0\0\0\2\0\0\0\3", 8),
                     header(0x80000000),  // an empty last fragment: an empty record
                     header(0x80000004) + std::string("\0\0\0\4", 4)};
    uint32_t w = 0;
    ASSERT_TRUE(ks_xdrrec_skiprecord(&s.x));
    for (uint32_t want : {1u, 2u, 3u}) {
        ASSERT_TRUE(ks_xdr_getword(&s.x, &w));
        EXPECT_EQ(w, want);
    }
    EXPECT_FALSE(ks_xdr_getword(&s.x, &w));  // not the next record's word
    ASSERT_TRUE(ks_xdrrec_skiprecord(&s.x));
    EXPECT_FALSE(ks_xdr_getword(&s.x, &w));  // the empty record
    ASSERT_TRUE(ks_xdrrec_skiprecord(&s.x));
    ASSERT_TRUE(ks_xdr_getword(&s.x, &w));
    EXPECT_EQ(w, 4u);
    EXPECT_TRUE(ks_xdrrec_eof(&s.x));
}

// A call whose reply never came (the read found nothing) leaves the stream
// between records: the next record read is the next one whole, not one
// taken for the rest of the record that never arrived.
TEST(XdrRec, ATimedOutReadBetweenRecordsLosesNoRecord) {
    rec_stream s(4000, 4000, XDR_DECODE);
    uint32_t w = 0;
    ASSERT_TRUE(ks_xdrrec_skiprecord(&s.x));
    EXPECT_FALSE(ks_xdr_getword(&s.x, &w));  // nothing arrives: a time-out
    s.peer.chunks = {header(0x80000004) + std::string("\0\0\0\7", 4),
                     header(0x80000004) + std::string("\0\0\0\x08", 4)};
    for (uint32_t want : {7u, 8u}) {
        ASSERT_TRUE(ks_xdrrec_skiprecord(&s.x));
        ASSERT_TRUE(ks_xdr_getword(&s.x, &w));
        EXPECT_EQ(w, want);
    }
}

TEST(XdrRec, ZeroHeaderIsRefused) {
    rec_stream s(4000, 4000, XDR_DECODE);
    s.peer.chunks = {header(0) + header(0x80000004) + std::string(4, '\0')};
    uint32_t w;
    ASSERT_TRUE(ks_xdrrec_skiprecord(&s.x));
    EXPECT_FALSE(ks_xdr_getword(&s.x, &w));
}

// A record limit stops the decode at the fragment that passes it, before
// that fragment's bytes are read; the skip still reaches the next record,
// and the limit counts each record afresh.
TEST(XdrRec, ARecordLimitStopsTheDecodeAtTheFragmentPassingIt) {
    rec_stream s(4000, 4000, XDR_DECODE);
    ASSERT_TRUE(ks_xdrrec_set_record_limit(&s.x, 12));
    s.peer.chunks = {header(8) + std::string("\0\0\0\1\0\0\0\2", 8) + header(0x80000008) +
                         std::string(8, '\3'),
                     header(4) + std::string("\0\0\0\4", 4) + header(0x80000008) +
                         std::string("\0\0\0\5\0\0\0\6", 8),
                     header(0x8000000c) + std::string("\0\0\0\7\0\0\0\10\0\0\0\11", 12)};
    uint32_t w = 0;
    ASSERT_TRUE(ks_xdrrec_skiprecord(&s.x));
    for (uint32_t want : {1u, 2u}) {
        ASSERT_TRUE(ks_xdr_getword(&s.x, &w));
        EXPECT_EQ(w, want);
    }
    EXPECT_FALSE(ks_xdr_getword(&s.x, &w));  // 16 announced, 12 allowed
    ASSERT_TRUE(ks_xdrrec_skiprecord(&s.x));
    for (uint32_t want : {4u, 5u, 6u}) {  // exactly the limit
        ASSERT_TRUE(ks_xdr_getword(&s.x, &w));
        EXPECT_EQ(w, want);
    }
    ASSERT_TRUE(ks_xdrrec_skiprecord(&s.x));
    for (uint32_t want : {7u, 8u, 9u}) {
        ASSERT_TRUE(ks_xdr_getword(&s.x, &w));
        EXPECT_EQ(w, want);
    }
    EXPECT_TRUE(ks_xdrrec_eof(&s.x));
}

TEST(XdrRec, EofSeesBufferedRequests) {
    rec_stream s(4000, 4000, XDR_DECODE);
    s.peer.chunks = {header(0x80000004) + std::string(4, '\1') + header(0x80000004) +
                     std::string(4, '\2')};
    uint32_t w;
    ASSERT_TRUE(ks_xdrrec_skiprecord(&s.x));
    ASSERT_TRUE(ks_xdr_getword(&s.x, &w));
    EXPECT_FALSE(ks_xdrrec_eof(&s.x));  // the second record is buffered
    ASSERT_TRUE(ks_xdrrec_skiprecord(&s.x));
    ASSERT_TRUE(ks_xdr_getword(&s.x, &w));
    EXPECT_EQ(w, 0x02020202u);
    EXPECT_TRUE(ks_xdrrec_eof(&s.x));
}

TEST(XdrRec, WireLengthsAreBoundedByTheFragment) {
    rec_stream s(4000, 4000, XDR_DECODE);
    // A last fragment of 8 bytes claiming a 1 GiB string.
    s.peer.chunks = {header(0x80000008) + header(0x40000000) + std::string(4, 'a')};
    ASSERT_TRUE(ks_xdrrec_skiprecord(&s.x));
    char *str = nullptr;
    EXPECT_FALSE(xdr_wrapstring(&s.x, &str));
    EXPECT_EQ(str, nullptr);
}

// A read routine that reports more than it was asked for fails the read
// instead of framing bytes past the buffer.
TEST(XdrRec, OverlongReadCountFails) {
    auto liar = [](void *, char *buf, int len) {
        std::memset(buf, 0, static_cast<size_t>(len));
        uint32_t hdr = htonl(0x80000004);
        std::memcpy(buf, &hdr, 4);
        return len + 8;
    };
    ks_xdr_t x{};
    pipe_peer peer;
    ASSERT_EQ(ks_xdrrec_create(&x, 4000, 100, &peer, liar, pipe_peer::write), 1);
    x.op = XDR_DECODE;
    uint32_t w;
    EXPECT_FALSE(ks_xdrrec_skiprecord(&x) && ks_xdr_getword(&x, &w));
    xdr_destroy(&x);
}

TEST(XdrRec, InlineWithinFragmentAndBuffer) {
    rec_stream s(4000, 4000, XDR_DECODE);
    s.peer.chunks = {header(0x80000008) + std::string("\0\0\0\5\0\0\0\6", 8)};
    ASSERT_TRUE(ks_xdrrec_skiprecord(&s.x));
    uint32_t w;
    ASSERT_TRUE(ks_xdr_getword(&s.x, &w));  // starts the fragment
    EXPECT_EQ(xdr_inline(&s.x, 8), nullptr);  // only 4 left in it
    char *p = xdr_inline(&s.x, 4);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[3], 6);
}

std::string unit(uint32_t w) { return header(w); }

// Before the last fragment a record stream cannot tell how much is left,
// so a length the wire claims is believed only as its bytes arrive: a
// hostile record claiming gigabytes and then ending fails with nothing
// large allocated and nothing left behind.
TEST(XdrRec, ClaimedLengthsBeforeTheLastFragmentAllocateOnlyWhatArrives) {
    using run_t = std::function<int(ks_xdr_t *, void **)>;
    const struct {
        const char *name;
        uint32_t claim;
        run_t run;
    } cases[] = {
        {"wrapstring 2 GiB", 0x80000000u,
         [](ks_xdr_t *x, void **p) { return xdr_wrapstring(x, reinterpret_cast<char **>(p)); }},
        {"bytes 4 GiB - 4", 0xFFFFFFFCu,
         [](ks_xdr_t *x, void **p) {
             uint32_t n;
             return xdr_bytes(x, reinterpret_cast<char **>(p), &n, ~0u);
         }},
        {"array 2^29 ints (2 GiB)", 0x20000000u,
         [](ks_xdr_t *x, void **p) {
             uint32_t n;
             return xdr_array(x, p, &n, ~0u, 4, ks_xdrproc<xdr_int>);
         }},
        // The decoded strings are freed when a later element fails.
        {"array 2^28 strings", 0x10000000u,
         [](ks_xdr_t *x, void **p) {
             uint32_t n;
             return xdr_array(x, p, &n, ~0u, sizeof(char *), ks_xdrproc<xdr_wrapstring>);
         }},
        {"canonical pathname 2 GiB", 0x7FFFFFFFu,
         [](ks_xdr_t *x, void **p) {
             return xdr_ks_canon_pname_p_t(x, reinterpret_cast<char **>(p));
         }},
        {"zq string 2 GiB", 0x7FFFFFFFu,
         [](ks_xdr_t *x, void **p) {
             return xdr_zq_wrapstring8(x, reinterpret_cast<char **>(p));
         }},
        {"zq array 2^29 ints", 0x20000000u,
         [](ks_xdr_t *x, void **p) {
             uint32_t n;
             return xdr_zq_array(x, p, &n, ~0u, 4, xdr_zq_proc<xdr_int>, nullptr);
         }},
        {"zq pointer array 2^29", 0x20000000u,
         [](ks_xdr_t *x, void **p) {
             uint32_t n;
             return xdr_zq_parray(x, reinterpret_cast<void ***>(p), &n, ~0u, 4,
                                  xdr_zq_proc<xdr_int>, nullptr);
         }},
    };
    // Each element of the string array is a 1-byte string: length 1, "a",
    // padding; pointer-array elements are present ints.
    const std::string tail = unit(1) + std::string("a\0\0\0", 4) + unit(1) +
                             std::string("a\0\0\0", 4) + unit(1) + unit(1);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        rec_stream s(4000, 4000, XDR_DECODE);
        std::string body = unit(c.claim) + tail;
        // Two full fragments, neither the last; then the connection ends.
        s.peer.chunks = {header(4) + body.substr(0, 4), header(static_cast<uint32_t>(tail.size())) + tail};
        alloc_watch w;
        void *p = nullptr;
        ASSERT_TRUE(ks_xdrrec_skiprecord(&s.x));
        EXPECT_FALSE(c.run(&s.x, &p));
        EXPECT_EQ(p, nullptr);
        EXPECT_LE(alloc_watch::largest, 64u * 1024 * sizeof(char *));
    }
}

// A legitimate large value spread over many fragments still decodes
// byte for byte, with blocks that grow to its size and no further.
TEST(XdrRec, LargeValuesAcrossManyFragmentsDecodeExactly) {
    std::string text(10 * 1000 * 1000 + 3, '\0');
    for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i * 7 % 26);
    std::vector<uint32_t> nums(300000);
    for (uint32_t i = 0; i < nums.size(); ++i) nums[i] = i * 2654435761u;

    rec_stream out(4000, 4000, XDR_ENCODE);
    char *tp = text.data();
    uint32_t tn = static_cast<uint32_t>(text.size());
    void *np = nums.data();
    uint32_t nn = static_cast<uint32_t>(nums.size());
    ASSERT_TRUE(xdr_wrapstring(&out.x, &tp));
    ASSERT_TRUE(xdr_bytes(&out.x, &tp, &tn, ~0u));
    ASSERT_TRUE(xdr_array(&out.x, &np, &nn, ~0u, 4, ks_xdrproc<xdr_u_int32_t>));
    ASSERT_TRUE(ks_xdrrec_endofrecord(&out.x, 1));
    ASSERT_GT(out.peer.writes.size(), 5000u);

    rec_stream in(4000, 4000, XDR_DECODE);
    in.peer.chunks.assign(out.peer.writes.begin(), out.peer.writes.end());
    alloc_watch w;
    char *str = nullptr, *bytes = nullptr;
    uint32_t blen = 0, alen = 0;
    uint32_t *arr = nullptr;
    ASSERT_TRUE(ks_xdrrec_skiprecord(&in.x));
    ASSERT_TRUE(xdr_wrapstring(&in.x, &str));
    ASSERT_TRUE(xdr_bytes(&in.x, &bytes, &blen, ~0u));
    ASSERT_TRUE(xdr_array(&in.x, reinterpret_cast<void **>(&arr), &alen, ~0u, 4,
                          ks_xdrproc<xdr_u_int32_t>));
    EXPECT_TRUE(ks_xdrrec_eof(&in.x));
    EXPECT_EQ(std::strlen(str), text.size());
    EXPECT_TRUE(std::string(str) == text);
    ASSERT_EQ(blen, text.size());
    EXPECT_EQ(std::memcmp(bytes, text.data(), blen), 0);
    ASSERT_EQ(alen, nums.size());
    EXPECT_TRUE(std::equal(nums.begin(), nums.end(), arr));
    EXPECT_LE(alloc_watch::largest, text.size() + 1);
    xdr_free(ks_xdrproc<xdr_wrapstring>, &str);
    std::free(bytes);
    std::free(arr);
}

// Staged output puts on the wire exactly the bytes of the unstaged stream,
// fragment for fragment, in fewer writes, none above the staging maximum.
TEST(XdrRec, StagedFragmentsKeepTheirBytes) {
    // A script of records: long ones, short ones sharing a buffer, words
    // and bytes, ended with and without send-now.
    auto script = [](ks_xdr_t *x) {
        std::string a(198, 'a'), b(20, 'b'), c(1001, 'c');
        for (size_t i = 0; i < c.size(); i++) c[i] = static_cast<char>(i);
        bool ok = xdr_opaque(x, a.data(), 198) && ks_xdrrec_endofrecord(x, 0) &&
                  xdr_opaque(x, b.data(), 20) && ks_xdrrec_endofrecord(x, 0);
        for (uint32_t i = 0; ok && i < 60; ++i) ok = ks_xdr_putword(x, i);
        ok = ok && ks_xdrrec_endofrecord(x, 1);
        ok = ok && xdr_opaque(x, c.data(), 1001) && ks_xdr_putword(x, 7) && ks_xdrrec_endofrecord(x, 1);
        ok = ok && xdr_opaque(x, b.data(), 20) && ks_xdrrec_endofrecord(x, 1);
        return ok;
    };
    auto joined = [](const pipe_peer &p) {
        std::string all;
        for (const std::string &w : p.writes) all += w;
        return all;
    };
    rec_stream plain(100, 100, XDR_ENCODE);
    ASSERT_TRUE(script(&plain.x));
    const std::string want = joined(plain.peer);
    for (uint32_t max : {0u, 100u, 350u, 1000u, 4096u}) {
        SCOPED_TRACE(max);
        rec_stream s(100, 100, XDR_ENCODE);
        ASSERT_EQ(1, ks_xdrrec_stage_output(&s.x, max));
        ASSERT_TRUE(script(&s.x));
        EXPECT_EQ(joined(s.peer), want);
        for (const std::string &w : s.peer.writes) {
            EXPECT_LE(w.size(), std::max(max, 100u));
        }
        // Room for every record: one write each time the stream sends (the
        // first record, the short one with the third, the fourth, the fifth).
        if (max >= 4096) {
            EXPECT_EQ(s.peer.writes.size(), 4u);
        }
    }
    // A failed write of staged fragments fails the end of the record.
    rec_stream f(100, 100, XDR_ENCODE);
    ks_xdrrec_stage_output(&f.x, 4096);
    f.peer.short_write = 3;
    std::string c(1001, 'c');
    ASSERT_TRUE(xdr_opaque(&f.x, c.data(), 1001));  // staged, nothing written yet
    EXPECT_TRUE(f.peer.writes.empty());
    EXPECT_FALSE(ks_xdrrec_endofrecord(&f.x, 1));
}

// A value larger than the receive buffer is read straight into its place,
// in whatever pieces the peer gives, never past its fragment; the words
// after it still decode, from one fragment or across two.
TEST(XdrRec, ValuesLargerThanTheBufferReadPastIt) {
    std::string value(1001, '\0');
    for (size_t i = 0; i < value.size(); i++) value[i] = static_cast<char>(i * 7 + 1);
    std::string body = unit(1001) + value + std::string(3, '\0') + unit(0xCAFEF00Du);
    std::string tail = unit(4) + "tail";
    const struct {
        const char *name;
        std::string wire;
    } shapes[] = {
        {"one fragment", header(0x80000000u | static_cast<uint32_t>(body.size() + tail.size())) + body + tail},
        {"two fragments", header(static_cast<uint32_t>(body.size())) + body +
                              header(0x80000000u | static_cast<uint32_t>(tail.size())) + tail},
    };
    for (const auto &sh : shapes) {
        for (size_t piece : {1, 3, 97, 333, 5000}) {
            SCOPED_TRACE(testing::Message() << sh.name << ", pieces of " << piece);
            rec_stream s(4000, 100, XDR_DECODE);
            for (size_t at = 0; at < sh.wire.size(); at += piece) s.peer.chunks.push_back(sh.wire.substr(at, piece));
            ASSERT_TRUE(ks_xdrrec_skiprecord(&s.x));
            char *got = nullptr;
            uint32_t n = 0;
            ASSERT_TRUE(xdr_bytes(&s.x, &got, &n, ~0u));
            ASSERT_EQ(n, 1001u);
            EXPECT_EQ(std::string(got, n), value);
            std::free(got);
            uint32_t w = 0;
            ASSERT_TRUE(ks_xdr_getword(&s.x, &w));
            EXPECT_EQ(w, 0xCAFEF00Du);
            char *t = nullptr;
            ASSERT_TRUE(xdr_wrapstring(&s.x, &t));
            EXPECT_STREQ(t, "tail");
            std::free(t);
            EXPECT_TRUE(ks_xdrrec_eof(&s.x));
        }
    }
}

// Strings and bytes decode alike whether the stream holds the whole value
// (taken in place), can vouch for its length, or learns it as fragments
// arrive; each takes one block of exactly its size when the stream holds
// it, and the stream stands just past the value afterwards.
TEST(XdrRec, CountedValuesDecodeAlikeOnEveryPath) {
    const std::string text = "a string of 27 characters!!";
    const std::string wire = unit(27) + text + std::string(1, '\0') + unit(27) + text +
                             std::string(1, '\0') + unit(0x600DD00Du);
    auto check = [&](ks_xdr_t *x, bool exact) {
        alloc_watch w;
        char *s = nullptr, *b = nullptr;
        uint32_t n = 0, after = 0;
        ASSERT_TRUE(xdr_wrapstring(x, &s));
        if (exact) {
            EXPECT_EQ(alloc_watch::largest, 28u);
        }
        ASSERT_TRUE(xdr_bytes(x, &b, &n, ~0u));
        ASSERT_TRUE(ks_xdr_getword(x, &after));
        EXPECT_STREQ(s, text.c_str());
        EXPECT_EQ(std::string(b, n), text);
        EXPECT_EQ(after, 0x600DD00Du);
        std::free(s);
        std::free(b);
    };
    for (size_t off : {0, 1}) {
        SCOPED_TRACE(testing::Message() << "memory stream at offset " << off);
        alignas(8) char buf[128];
        std::memcpy(buf + off, wire.data(), wire.size());
        ks_xdr_t x;
        xdrmem_create(&x, buf + off, static_cast<uint32_t>(wire.size()), XDR_DECODE);
        check(&x, true);
        EXPECT_EQ(x.bytes_left, 0u);
    }
    const struct {
        const char *name;
        std::deque<std::string> chunks;
    } records[] = {
        {"one last fragment", {header(0x80000000u | static_cast<uint32_t>(wire.size())) + wire}},
        {"a fragment before the last",
         {header(static_cast<uint32_t>(wire.size() - 4)) + wire.substr(0, wire.size() - 4) +
          header(0x80000004u) + wire.substr(wire.size() - 4)}},
        {"values cut across fragments",
         {header(10) + wire.substr(0, 10), header(30) + wire.substr(10, 30),
          header(0x80000000u | static_cast<uint32_t>(wire.size() - 40)) + wire.substr(40)}},
    };
    for (const auto &r : records) {
        SCOPED_TRACE(r.name);
        rec_stream s(4000, 4000, XDR_DECODE);
        s.peer.chunks = r.chunks;
        ASSERT_TRUE(ks_xdrrec_skiprecord(&s.x));
        check(&s.x, r.chunks.size() < 3);
        EXPECT_TRUE(ks_xdrrec_eof(&s.x));
    }
}

// ---- non-blocking input ----

struct nb_stream : rec_stream {
    nb_stream(uint32_t recvsize, uint32_t maxrec) : rec_stream(4000, recvsize, XDR_DECODE) {
        peer.eof_when_empty = false;
        ks_xdrrec_set_nonblock(&x, maxrec);
    }
    int get(int *stat, int expect = 1) { return ks_xdrrec_get_record(&x, stat, expect); }
};

TEST(XdrRecNonblock, OversizeFragmentsDie) {
    {
        nb_stream s(4000, 1000);
        s.peer.chunks = {header(0x80000000 | 1001)};
        int stat = -1;
        EXPECT_EQ(s.get(&stat), 0);
        EXPECT_EQ(stat, KS_XPRT_DIED);
    }
    {
        nb_stream s(4000, 1000);
        s.peer.chunks = {header(600), std::string(600, 'a'), header(0x80000000 | 600)};
        int stat = -1;
        EXPECT_EQ(s.get(&stat), 0);  // the first header
        EXPECT_EQ(stat, KS_XPRT_MOREREQS);
        EXPECT_EQ(s.get(&stat), 0);  // its body
        EXPECT_EQ(stat, KS_XPRT_MOREREQS);
        EXPECT_EQ(s.get(&stat), 0);
        EXPECT_EQ(stat, KS_XPRT_DIED);  // 1200 > 1000 at the second header
    }
    {
        // The same bytes in one read: the stream dies in the same call.
        nb_stream s(4000, 1000);
        s.peer.chunks = {header(600) + std::string(600, 'a') + header(0x80000000 | 600)};
        int stat = -1;
        EXPECT_EQ(s.get(&stat), 0);
        EXPECT_EQ(stat, KS_XPRT_DIED);
    }
    {
        nb_stream s(4000, 1000);
        s.peer.chunks = {header(0x80000000)};  // empty fragments are not gathered
        int stat = -1;
        EXPECT_EQ(s.get(&stat), 0);
        EXPECT_EQ(stat, KS_XPRT_DIED);
    }
}

TEST(XdrRecNonblock, OversizeRecordsAreDroppedWhenAsked) {
    // A record passes its limit of 1000 at its second fragment: with
    // skip_oversize its later bytes are dropped as they arrive, then it
    // decodes as the first fragment alone, and the next record reads.
    const std::string kept = std::string("\0\0\0\x2a", 4) + std::string("\0\0\0\x10", 4);
    struct row {
        const char *name;
        std::deque<std::string> rest;  // after the first fragment
        uint32_t kept;                 // bytes of it kept past the first fragment
    } rows[] = {
        {"one long last fragment", {header(0x80000000u | 1200), std::string(700, 'x'),
                                    std::string(500, 'x')}, 0},
        {"long, then an empty last", {header(2000) + std::string(2000, 'y'), header(0x80000000u)}, 0},
        {"at the limit, then past it", {header(992) + std::string(992, 'z'),
                                        header(0x80000000u | 8) + std::string(8, 'z')}, 992},
    };
    for (const row &w : rows) {
        SCOPED_TRACE(w.name);
        nb_stream s(100, 1000);
        ks_xdrrec_skip_oversize(&s.x);
        s.peer.chunks = {header(8) + kept};
        int stat = -1;
        EXPECT_EQ(s.get(&stat), 0);
        // Each piece arrives by itself; the record comes at its last byte.
        int got = 0;
        for (size_t i = 0; i < w.rest.size(); ++i) {
            EXPECT_EQ(got, 0);
            s.peer.chunks.push_back(w.rest[i]);
            for (int k = 0; k < 3 && !got && !s.peer.chunks.empty(); ++k) {
                got = s.get(&stat, 0);
                EXPECT_NE(stat, KS_XPRT_DIED);
            }
        }
        ASSERT_EQ(got, 1);
        EXPECT_EQ(stat, KS_XPRT_MOREREQS);
        s.peer.chunks.push_back(header(0x80000004u) + std::string("\0\0\0\7", 4));
        uint32_t v = 0, len = 0;
        ASSERT_TRUE(ks_xdr_getword(&s.x, &v));
        ASSERT_TRUE(ks_xdr_getword(&s.x, &len));
        EXPECT_EQ(v, 42u);
        EXPECT_EQ(len, 16u);
        std::string more(w.kept, '\0');
        ASSERT_TRUE(xdr_opaque(&s.x, more.data(), w.kept));
        EXPECT_FALSE(ks_xdr_getword(&s.x, &v));  // where the limit was passed
        ASSERT_EQ(s.get(&stat, 0), 1);
        ASSERT_TRUE(ks_xdr_getword(&s.x, &v));
        EXPECT_EQ(v, 7u);  // the next record
        EXPECT_TRUE(s.peer.chunks.empty());
    }
    {
        // A first fragment past the limit keeps nothing: the stream dies.
        nb_stream s(100, 1000);
        ks_xdrrec_skip_oversize(&s.x);
        s.peer.chunks = {header(0x80000000u | 1001)};
        int stat = -1;
        EXPECT_EQ(s.get(&stat), 0);
        EXPECT_EQ(stat, KS_XPRT_DIED);
    }
}

TEST(XdrRecNonblock, RecordGatheredPiecewise) {
    nb_stream s(100, 0);  // maximum = receive size
    std::string body = std::string("\0\0\0\x2a", 4) + std::string(4, '\7');
    s.peer.chunks = {header(0x80000008).substr(0, 2)};
    int stat = -1;
    EXPECT_EQ(s.get(&stat), 0);
    EXPECT_EQ(stat, KS_XPRT_MOREREQS);  // half a header
    s.peer.chunks = {header(0x80000008).substr(2) + body.substr(0, 3)};
    EXPECT_EQ(s.get(&stat), 0);
    EXPECT_EQ(stat, KS_XPRT_MOREREQS);
    EXPECT_EQ(s.get(&stat, 0), 0);  // nothing arrived meanwhile
    EXPECT_EQ(stat, KS_XPRT_IDLE);
    EXPECT_EQ(s.get(&stat, 1), 0);
    EXPECT_EQ(stat, KS_XPRT_DIED);
    s.peer.chunks = {body.substr(3) + header(0x80000004)};
    EXPECT_EQ(s.get(&stat), 1);  // the next header comes in the same read
    EXPECT_EQ(stat, KS_XPRT_MOREREQS);
    EXPECT_TRUE(s.peer.chunks.empty());
    uint32_t w;
    ASSERT_TRUE(ks_xdr_getword(&s.x, &w));
    EXPECT_EQ(w, 42u);
    ASSERT_TRUE(ks_xdr_getword(&s.x, &w));
    EXPECT_EQ(w, 0x07070707u);
    EXPECT_FALSE(ks_xdr_getword(&s.x, &w));  // never reads past the record
    EXPECT_TRUE(ks_xdrrec_eof(&s.x));         // half a record ahead
    // The header read ahead belongs to the next record.
    s.peer.chunks = {std::string("\0\0\0\x09", 4)};
    EXPECT_EQ(s.get(&stat), 1);
    ASSERT_TRUE(ks_xdr_getword(&s.x, &w));
    EXPECT_EQ(w, 9u);
    EXPECT_FALSE(ks_xdr_getword(&s.x, &w));
}

TEST(XdrRecNonblock, RecordLargerThanTheBufferGrowsIt) {
    nb_stream s(100, 1000);
    std::string body(400, 'b');
    s.peer.chunks = {header(200) + body.substr(0, 200)};
    int stat;
    EXPECT_EQ(s.get(&stat), 0);
    s.peer.chunks = {header(0x80000000 | 200) + body.substr(200)};
    EXPECT_EQ(s.get(&stat), 1);
    std::string got(400, '\0');
    ASSERT_TRUE(xdr_opaque(&s.x, got.data(), 400));
    EXPECT_EQ(got, body);
    char c;
    EXPECT_FALSE(xdr_opaque(&s.x, &c, 1));
}

TEST(XdrRecNonblock, ClaimedLengthsGrowTheBufferOnlyAsBytesArrive) {
    // A hostile header claims ~2 GiB; 300 bytes arrive.  The buffer has
    // only doubled past what came, and a record that does arrive whole
    // still reads back exactly.
    nb_stream s(100, 0x7FFFFFFFu);
    alloc_watch w;
    s.peer.chunks = {header(0xFFFFFFF0u) + std::string(300, 'h')};
    int stat = -1;
    EXPECT_EQ(s.get(&stat), 0);  // the header and the 300 bytes
    EXPECT_EQ(stat, KS_XPRT_MOREREQS);
    EXPECT_EQ(s.get(&stat, 0), 0);
    EXPECT_EQ(stat, KS_XPRT_IDLE);
    EXPECT_LE(alloc_watch::largest, 800u);

    nb_stream t(100, 100000);
    std::string body(5000, 'q');
    for (size_t i = 0; i < body.size(); i += 700) t.peer.chunks.push_back(body.substr(i, 700));
    t.peer.chunks.front() = header(0x80000000u | 5000) + t.peer.chunks.front();
    int got = 0;
    for (int i = 0; i < 100 && !got; ++i) got = t.get(&stat);
    ASSERT_EQ(got, 1);
    std::string back(5000, '\0');
    ASSERT_TRUE(xdr_opaque(&t.x, back.data(), 5000));
    EXPECT_EQ(back, body);
}

// Records of every shape (one fragment or several, lengths that are no
// multiple of 4, empty bodies of a fragment never) sent back to back and
// delivered in pieces of each size: every record decodes exactly, the
// bytes read past one wait for the next, eof holds exactly when no whole
// record waits, and a record whose bytes are all read arrives with no
// read of its own.
TEST(XdrRecNonblock, BytesReadAheadBelongToTheNextRecords) {
    const std::vector<std::vector<std::string>> records = {
        {std::string(8, '\1')},
        {std::string(5, '\2')},  // the next record starts off a unit boundary
        {std::string(12, '\3'), std::string(3, '\4'), std::string(9, '\5')},
        {std::string(4, '\6')},
        {std::string(150, '\7')},  // more than the buffer
        {std::string(1, '\10'), std::string(7, '\11')},
        {std::string(4, '\12')},
    };
    std::string wire;
    std::vector<std::string> bodies;
    for (const auto &frags : records) {
        std::string body;
        for (size_t i = 0; i < frags.size(); ++i) {
            const bool last = i + 1 == frags.size();
            wire += header((last ? 0x80000000u : 0) | static_cast<uint32_t>(frags[i].size())) + frags[i];
            body += frags[i];
        }
        bodies.push_back(body);
    }
    for (size_t piece : {size_t(1), size_t(2), size_t(3), size_t(5), size_t(7), size_t(13), size_t(64),
                         size_t(100), size_t(333), wire.size()}) {
        SCOPED_TRACE(testing::Message() << "pieces of " << piece);
        nb_stream s(100, 1000);
        for (size_t i = 0; i < wire.size(); i += piece) s.peer.chunks.push_back(wire.substr(i, piece));
        size_t next = 0;
        for (int calls = 0; calls < 2000 && next < bodies.size(); ++calls) {
            int stat = -1;
            size_t queued = 0;
            for (const std::string &c : s.peer.chunks) queued += c.size();
            const bool whole_ahead = !ks_xdrrec_eof(&s.x);
            const int got = s.get(&stat);
            ASSERT_NE(stat, KS_XPRT_DIED);
            if (whole_ahead) {
                ASSERT_EQ(got, 1);  // served from what was read before
                size_t left = 0;
                for (const std::string &c : s.peer.chunks) left += c.size();
                EXPECT_EQ(queued, left);
            }
            if (!got) continue;
            const std::string &want = bodies[next++];
            const char *at = xdr_inline(&s.x, static_cast<uint32_t>(want.size()));
            ASSERT_NE(at, nullptr);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(at) % 4, 0u);
            EXPECT_EQ(std::string(at, want.size()), want);
            uint32_t w;
            EXPECT_FALSE(ks_xdr_getword(&s.x, &w));  // nothing past the record
        }
        EXPECT_EQ(next, bodies.size());
        EXPECT_TRUE(s.peer.chunks.empty());
        EXPECT_TRUE(ks_xdrrec_eof(&s.x));
        int stat = -1;
        EXPECT_EQ(s.get(&stat, 0), 0);
        EXPECT_EQ(stat, KS_XPRT_IDLE);
    }
}

TEST(XdrRecNonblock, RecordsBehindOneReadAreEachDelivered) {
    // Three requests and half of a fourth in one read: the three are
    // delivered with no further read, the fourth once its rest arrives.
    nb_stream s(4000, 0);
    std::string wire;
    for (uint32_t v : {1u, 2u, 3u}) wire += header(0x80000004u) + header(v);
    s.peer.chunks = {wire + header(0x80000004u).substr(0, 3)};
    for (uint32_t v : {1u, 2u, 3u}) {
        SCOPED_TRACE(v);
        if (v > 1) EXPECT_FALSE(ks_xdrrec_eof(&s.x));
        int stat = -1;
        ASSERT_EQ(s.get(&stat), 1);
        EXPECT_TRUE(s.peer.chunks.empty());
        uint32_t w = 0;
        ASSERT_TRUE(ks_xdr_getword(&s.x, &w));
        EXPECT_EQ(w, v);
    }
    EXPECT_TRUE(ks_xdrrec_eof(&s.x));  // only part of a header waits
    int stat = -1;
    EXPECT_EQ(s.get(&stat, 0), 0);
    EXPECT_EQ(stat, KS_XPRT_IDLE);
    s.peer.chunks = {header(0x80000004u).substr(3) + header(4)};
    ASSERT_EQ(s.get(&stat), 1);
    uint32_t w = 0;
    ASSERT_TRUE(ks_xdr_getword(&s.x, &w));
    EXPECT_EQ(w, 4u);
}

TEST(XdrRecNonblock, ARecordPastTheLimitDoesNotTakeTheNextOne) {
    // Read together: a good record, one whose second fragment passes the
    // limit (dropped), a good one.  The outer two arrive whole, the middle
    // one as its first fragment, and the stream stays alive.
    nb_stream s(4000, 100);
    ks_xdrrec_skip_oversize(&s.x);
    s.peer.chunks = {header(0x80000004u) + header(11) + header(8) + header(42) + header(7) +
                     header(0x80000000u | 200) + std::string(200, 'x') + header(0x80000004u) + header(13)};
    int stat = -1;
    uint32_t w = 0;
    ASSERT_EQ(s.get(&stat), 1);
    ASSERT_TRUE(ks_xdr_getword(&s.x, &w));
    EXPECT_EQ(w, 11u);
    EXPECT_FALSE(ks_xdrrec_eof(&s.x));
    ASSERT_EQ(s.get(&stat), 1);
    ASSERT_TRUE(ks_xdr_getword(&s.x, &w));
    EXPECT_EQ(w, 42u);
    ASSERT_TRUE(ks_xdr_getword(&s.x, &w));
    EXPECT_EQ(w, 7u);
    EXPECT_FALSE(ks_xdr_getword(&s.x, &w));  // where the limit was passed
    ASSERT_EQ(s.get(&stat), 1);
    ASSERT_TRUE(ks_xdr_getword(&s.x, &w));
    EXPECT_EQ(w, 13u);
    EXPECT_TRUE(ks_xdrrec_eof(&s.x));
}

TEST(XdrRecNonblock, SkipRecordWaitsForAWholeRecord) {
    nb_stream s(4000, 0);
    s.peer.chunks = {header(0x80000004) + std::string(4, '\1')};
    EXPECT_TRUE(ks_xdrrec_skiprecord(&s.x));  // gathered and dropped
    EXPECT_FALSE(ks_xdrrec_skiprecord(&s.x));  // nothing more: idle
}

// ---- interop with libtirpc over a socket pair ----

int sock_read(void *h, char *buf, int len) {
    ssize_t n = ::read(*static_cast<int *>(h), buf, len);
    return n > 0 ? static_cast<int>(n) : -1;
}
int sock_write(void *h, const char *buf, int len) {
    ssize_t n = ::send(*static_cast<int *>(h), buf, len, MSG_NOSIGNAL);
    return static_cast<int>(n);
}

std::vector<std::string> interop_texts() {
    std::vector<std::string> t = {"", "a", "four", std::string(5000, 'x'), "last"};
    std::string mixed;
    for (int i = 0; i < 3001; ++i) mixed.push_back(static_cast<char>('A' + i % 26));
    t.push_back(mixed);
    return t;
}

TEST(XdrRecInterop, LibtirpcReadsOurRecords) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    const auto texts = interop_texts();
    std::vector<std::string> got;
    bool peer_ok = false;
    std::thread peer([&] { peer_ok = tirpc_peer::rec_read(sv[1], 128, texts.size(), &got); });
    ks_xdr_t x;
    ASSERT_EQ(ks_xdrrec_create(&x, 100, 100, &sv[0], sock_read, sock_write), 1);
    x.op = XDR_ENCODE;
    for (uint32_t i = 0; i < texts.size(); ++i) {
        char *p = const_cast<char *>(texts[i].c_str());
        ASSERT_TRUE(xdr_u_int32_t(&x, &i) && xdr_wrapstring(&x, &p));
        ASSERT_TRUE(ks_xdrrec_endofrecord(&x, i % 2));  // both ways of ending
    }
    ASSERT_TRUE(ks_xdrrec_endofrecord(&x, 1));  // flush the last shared buffer
    peer.join();
    xdr_destroy(&x);
    close(sv[0]);
    close(sv[1]);
    EXPECT_TRUE(peer_ok);
    EXPECT_EQ(got, texts);
}

TEST(XdrRecInterop, WeReadLibtirpcRecords) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    const auto texts = interop_texts();
    bool peer_ok = false;
    std::thread peer([&] {
        peer_ok = tirpc_peer::rec_write(sv[1], 64, texts);
        shutdown(sv[1], SHUT_WR);
    });
    ks_xdr_t x;
    ASSERT_EQ(ks_xdrrec_create(&x, 100, 100, &sv[0], sock_read, sock_write), 1);
    x.op = XDR_DECODE;
    std::vector<std::string> got;
    for (uint32_t i = 0; i < texts.size(); ++i) {
        uint32_t idx = ~0u;
        char *p = nullptr;
        ASSERT_TRUE(ks_xdrrec_skiprecord(&x));
        ASSERT_TRUE(xdr_u_int32_t(&x, &idx) && xdr_wrapstring(&x, &p));
        EXPECT_EQ(idx, i);
        got.emplace_back(p);
        std::free(p);
    }
    EXPECT_TRUE(ks_xdrrec_eof(&x));  // the peer closed after the last record
    peer.join();
    xdr_destroy(&x);
    close(sv[0]);
    close(sv[1]);
    EXPECT_TRUE(peer_ok);
    EXPECT_EQ(got, texts);
}

}  // namespace
