// objectd's VOB handle and cursor tables on the wire: numbers handed out
// and reused, what no longer decodes, and the shutdown order.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "lib/ks/xdr.h"
#include "lib/vob/api/vobrpc_handles.h"

namespace {

// Stand-ins: the tables only keep and compare the pointers.
char g_objs[8];
// Indexes must stay within 0 to 7, the size of g_objs. The same index gives a handle and a cursor
// the same address, which does no harm because the two are compared only with their own kind.
vobinfo_t *vobh_n(int i) { return reinterpret_cast<vobinfo_t *>(&g_objs[i]); }
ob_cursor_t *cursor_n(int i) { return reinterpret_cast<ob_cursor_t *>(&g_objs[i]); }

// The callbacks get no context argument, so what they saw goes into these globals in call order;
// the shutdown test compares both whole sequences, and SetUp empties them.
std::vector<vobinfo_t *> g_destroyed;
void record_destroy(vobinfo_t *h) { g_destroyed.push_back(h); }
std::vector<std::pair<vobinfo_t *, ob_cursor_t *>> g_closed;
// The cursor is recorded before its cell is nulled; the other way round, each entry would hold a
// null cursor.
void record_close(vobinfo_t *h, ob_cursor_t **c) {
    g_closed.push_back({h, *c});
    // Closing comes before any handle goes.
    EXPECT_TRUE(g_destroyed.empty());
    *c = nullptr;
}

std::vector<uint32_t> words_of(const char *buf, uint32_t bytes) {
    std::vector<uint32_t> w;
    for (uint32_t i = 0; i + 4 <= bytes; i += 4) {
        // XDR words are big-endian. Reading through unsigned char keeps a byte such as 0xff from
        // being sign-extended and spilling into the higher bits.
        const auto *b = reinterpret_cast<const unsigned char *>(buf + i);
        w.push_back(uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3]);
    }
    return w;
}

// The reply form of a handle: the number written.
uint32_t encode_vobh(vobinfo_t *h) {
    // The buffer has room for four words, so the position check below shows that a reply carries
    // the number alone, without the mode word that a request adds.
    char buf[16];
    ks_xdr_t x;
    xdrmem_create(&x, buf, sizeof buf, XDR_ENCODE);
    EXPECT_EQ(xdr_vobrpc_vobh(&x, &h), 1);
    EXPECT_EQ(xdr_getpos(&x), 4u);
    return words_of(buf, 4).at(0);
}

// The request form from words; 1 when it decoded.
int decode_words(int (*fn)(ks_xdr_t *, void *), const std::vector<uint32_t> &w, void *cell) {
    // The extra byte keeps the vector non-empty when there are no words; the length passed to the
    // decoder leaves it out, so that case still presents 0 bytes.
    std::vector<char> buf(w.size() * 4 + 1);
    for (size_t i = 0; i < w.size(); ++i)
        for (int b = 0; b < 4; ++b) buf[i * 4 + b] = char(w[i] >> (24 - 8 * b));
    ks_xdr_t x;
    xdrmem_create(&x, buf.data(), uint32_t(w.size() * 4), XDR_DECODE);
    return fn(&x, cell);
}
int decode_vobh(const std::vector<uint32_t> &w, vobinfo_t **cell) {
    // The lambda restores the cell's real type, so the typed XDR routine is not called through a
    // function pointer of another type.
    return decode_words([](ks_xdr_t *x, void *c) { return xdr_vobrpc_vobh(x, static_cast<vobinfo_t **>(c)); },
                        w, cell);
}
int decode_cursor(uint32_t n, ob_cursor_t **cell) {
    return decode_words([](ks_xdr_t *x, void *c) { return xdr_vobrpc_cursor(x, static_cast<ob_cursor_t **>(c)); },
                        {n}, cell);
}
uint32_t encode_cursor(ob_cursor_t *c) {
    char buf[4];
    ks_xdr_t x;
    xdrmem_create(&x, buf, sizeof buf, XDR_ENCODE);
    EXPECT_EQ(xdr_vobrpc_cursor(&x, &c), 1);
    return words_of(buf, 4).at(0);
}

// One batch call: the request's cursor number, what the operation leaves in
// the cell, the reply's number.
uint32_t batch_call(uint32_t sent, ob_cursor_t *after) {
    // Decoding leaves the sent number behind for the encode that follows, so the two must run as a
    // pair in this order. Sent 1 with a live cursor answers 1 again, even if the cursor was
    // replaced; sent 0 with a live cursor takes the first empty slot; a null cursor answers 0 and
    // frees the slot that was sent.
    ob_cursor_t *cell = cursor_n(7);
    EXPECT_EQ(decode_cursor(sent, &cell), 1) << sent;
    cell = after;
    return encode_cursor(cell);
}

class VobrpcHandles : public ::testing::Test {
protected:
    void SetUp() override {
        // The tables outlive a single test, so leftovers are drained first. The callbacks do
        // nothing here because record_close expects g_destroyed to be empty, which need not hold
        // after the preceding test.
        vobrpc_destroy_known_vobhs([](vobinfo_t *) {}, [](vobinfo_t *, ob_cursor_t **) {});
        vobrpc_cursors_reset();
        vobrpc_current_reset();
        g_destroyed.clear();
        g_closed.clear();
    }
    void TearDown() override { SetUp(); }
};

TEST_F(VobrpcHandles, NumbersAreHandedOutOnceAndDecodeWithTheMode) {
    EXPECT_EQ(encode_vobh(nullptr), VOBRPC_NO_VOBH);
    EXPECT_EQ(vobrpc_known_vobh_count(), 0u);
    EXPECT_EQ(encode_vobh(vobh_n(0)), 0u);
    EXPECT_EQ(encode_vobh(vobh_n(0)), 0u);  // the same VOB again
    // Numbers follow the order of first encoding, so handle i gets number i, and growing the table
    // must leave the earlier numbers as they were.
    for (int i = 1; i < 6; ++i) EXPECT_EQ(encode_vobh(vobh_n(i)), uint32_t(i));  // past the room of 4
    EXPECT_EQ(vobrpc_known_vobh_count(), 6u);

    vobinfo_t *cell = nullptr;
    ASSERT_EQ(decode_vobh({5, 2}, &cell), 1);
    EXPECT_EQ(cell, vobh_n(5));
    // Besides filling the cell, a decode sets the current call's handle and mode, here 5 and 2,
    // which later code reads from vobrpc_current.
    EXPECT_EQ(vobrpc_current.vobh, vobh_n(5));
    EXPECT_EQ(vobrpc_current.mode, 2);

    struct { std::vector<uint32_t> words; const char *why; } refused[] = {
        {{6, 0}, "number equal to the count"},
        {{VOBRPC_NO_VOBH, 0}, "the wire form of none"},
        {{0xffffffffu, 0}, "all ones"},
        {{0}, "no mode"},
        {{}, "nothing"},
    };
    // Current call and cell are cleared for each row, so a handle found in vobrpc_current
    // afterwards could only come from the refused decode.
    for (const auto &r : refused) {
        vobrpc_current_reset();
        cell = nullptr;
        EXPECT_EQ(decode_vobh(r.words, &cell), 0) << r.why;
        EXPECT_EQ(vobrpc_current.vobh, nullptr) << r.why;
    }
}

TEST_F(VobrpcHandles, DestroyedHandleNoLongerDecodesAndShutdownSkipsIt) {
    for (int i = 0; i < 3; ++i) encode_vobh(vobh_n(i));
    // Number 0 is retired, not recycled: a client still holding it is refused instead of reaching
    // whichever handle later lives at that address.
    vobrpc_vobh_destroyed(vobh_n(0));
    vobinfo_t *cell = nullptr;
    EXPECT_EQ(decode_vobh({0, 0}, &cell), 0);
    EXPECT_EQ(decode_vobh({1, 0}, &cell), 1);
    // A new handle at the freed address gets a new number.
    EXPECT_EQ(encode_vobh(vobh_n(0)), 3u);
    ASSERT_EQ(decode_vobh({3, 1}, &cell), 1);
    EXPECT_EQ(cell, vobh_n(0));

    // Cursors left open, each under the handle of the call that sent it;
    // one ended, one replaced under another handle.
    vobrpc_current = {vobh_n(1), 0};
    // Three cursors open under handle 1 as numbers 1 to 3, then number 2 ends, leaving a gap that
    // shutdown has to pass over.
    EXPECT_EQ(batch_call(0, cursor_n(4)), 1u);
    EXPECT_EQ(batch_call(0, cursor_n(5)), 2u);
    EXPECT_EQ(batch_call(0, cursor_n(6)), 3u);
    EXPECT_EQ(batch_call(2, nullptr), 0u);
    // Number 3 is sent again under handle 2, so its slot now belongs to handle 2 and holds cursor
    // 7; shutdown must close it with that pair, not with handle 1 and cursor 6.
    vobrpc_current = {vobh_n(2), 0};
    EXPECT_EQ(batch_call(3, cursor_n(7)), 3u);

    vobrpc_destroy_known_vobhs(record_destroy, record_close);
    EXPECT_EQ(g_closed, (std::vector<std::pair<vobinfo_t *, ob_cursor_t *>>{{vobh_n(1), cursor_n(4)},
                                                                           {vobh_n(2), cursor_n(7)}}));
    EXPECT_EQ(vobrpc_cursors_in_use(), 0u);
    // Handles go in descending number: 3 (address 0), 2, 1. Number 0 was destroyed earlier and is
    // skipped, so address 0 appears once.
    EXPECT_EQ(g_destroyed, (std::vector<vobinfo_t *>{vobh_n(0), vobh_n(2), vobh_n(1)}));
    EXPECT_EQ(vobrpc_known_vobh_count(), 0u);
    EXPECT_EQ(decode_vobh({0, 0}, &cell), 0);
}

TEST_F(VobrpcHandles, CursorNumbersFollowTheListings) {
    ob_cursor_t *a = cursor_n(0), *b = cursor_n(1), *c = cursor_n(2), *d = cursor_n(3);
    // Each row builds on the state left by the one before, so the order matters. In the sixth row
    // cursor 1 closes while 2 stays open, which is why the next new cursor gets 1 and not 3.
    struct { uint32_t sent; ob_cursor_t *after; uint32_t reply; uint32_t in_use; const char *step; } steps[] = {
        {0, nullptr, 0, 0, "a listing done in one reply takes no slot"},
        {0, a, 1, 1, "first batch of a listing"},
        {1, a, 1, 1, "next batch"},
        {1, b, 1, 1, "the operation replaced the cursor"},
        {0, c, 2, 2, "a second listing"},
        {1, nullptr, 0, 1, "cursor 1 closed"},
        {0, d, 1, 2, "the next new cursor reuses 1"},
        {2, nullptr, 0, 1, "the second listing ends"},
    };
    for (const auto &s : steps) {
        EXPECT_EQ(batch_call(s.sent, s.after), s.reply) << s.step;
        EXPECT_EQ(vobrpc_cursors_in_use(), s.in_use) << s.step;
    }
    ob_cursor_t *cell = nullptr;
    ASSERT_EQ(decode_cursor(1, &cell), 1);
    EXPECT_EQ(cell, d);
    EXPECT_EQ(encode_cursor(cell), 1u);
}

TEST_F(VobrpcHandles, BadCursorNumbersRefusedAndLeaveNoNumberBehind) {
    // Six cursors take numbers 1 to 6 and number 3 is freed, so the loop covers an emptied slot, a
    // number just past the last one, and all ones.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(batch_call(0, cursor_n(i)), uint32_t(i + 1));
    EXPECT_EQ(batch_call(3, nullptr), 0u);
    for (uint32_t n : {3u, 7u, 0xffffffffu}) {
        ob_cursor_t *cell = nullptr;
        EXPECT_EQ(decode_cursor(n, &cell), 0) << n;
        // The refused number does not steer the next reply: a new cursor
        // takes the first empty slot.
        EXPECT_EQ(encode_cursor(cursor_n(7)), 3u) << n;
        // Frees slot 3 again, so every round starts with the same gap.
        EXPECT_EQ(batch_call(3, nullptr), 0u);
    }
    // Number 0 is a valid request meaning no cursor yet: it decodes and overwrites the preset
    // pointer with null.
    ob_cursor_t *cell = cursor_n(7);
    EXPECT_EQ(decode_cursor(0, &cell), 1);
    EXPECT_EQ(cell, nullptr);
    ks_xdr_t x;
    // The free pass has no buffer and must succeed without touching the table, so the five open
    // cursors remain counted.
    xdrmem_create(&x, nullptr, 0, XDR_FREE);
    cell = cursor_n(1);
    EXPECT_EQ(xdr_vobrpc_cursor(&x, &cell), 1);
    EXPECT_EQ(vobrpc_cursors_in_use(), 5u);
}

}  // namespace
