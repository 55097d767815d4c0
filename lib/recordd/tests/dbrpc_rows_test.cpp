// Every served row's argument record: random records encode, decode and
// encode again to the same bytes, and a count field that differs from the
// length of its array fails to decode.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "lib/recordd/dbrpc_dispatch.h"
#include "lib/recordd/tests/support/xdr_bytes.h"

namespace {

using namespace recordd_test;

// A decoding stream of made-up values: small words (most of them 1) and
// texts of letters after a '/', within a budget of bytes.
struct random_stream {
    std::mt19937 rng;
    // Bounds each record to 1024 words. Without a limit, a chain of present optional values could
    // keep the decoder going; once it is spent, the getters return 0 and decoding fails.
    uint64_t budget = 4096;
    bool first_byte = true;
};

// The stream travels in public_word, which must be set before the first decoding call.
random_stream *rs(ks_xdr_t *x) { return static_cast<random_stream *>(x->public_word); }

int rs_getword(ks_xdr_t *x, uint32_t *w) {
    random_stream *s = rs(x);
    if (s->budget < 4) return 0;
    s->budget -= 4;
    // Mostly 1 (a present optional value, a short count), else 0, 2 or 3.
    uint32_t r = s->rng();
    // Of the eight slots two give 0, four give 1, and 2 and 3 have one each. Two independent draws
    // therefore agree in 11 of 32 cases, often enough for a count field to match its array length.
    // Full-range words would almost never agree and would ask for huge arrays.
    static const uint32_t kWords[8] = {0, 0, 1, 1, 1, 1, 2, 3};
    *w = kWords[r % 8];
    return 1;
}
int rs_getbytes(ks_xdr_t *x, char *p, uint32_t n) {
    random_stream *s = rs(x);
    // XDR data fills whole four-byte units, so 5 bytes cost 8 of the budget while only 5 are
    // written.
    uint32_t padded = (n + 3) / 4 * 4;
    if (s->budget < padded) return 0;
    s->budget -= padded;
    // No byte is zero, so a text keeps its full length when it is encoded again as a C string.
    for (uint32_t k = 0; k < n; ++k) p[k] = k == 0 ? '/' : static_cast<char>('a' + s->rng() % 26);
    return 1;
}
uint32_t rs_getpos(ks_xdr_t *) { return 0; }
int rs_setpos(ks_xdr_t *, uint32_t) { return 0; }
// Null means no direct buffer access, so values have to come through the getters and their budget.
char *rs_inline(ks_xdr_t *, uint32_t) { return nullptr; }
uint64_t rs_supply(ks_xdr_t *x) { return rs(x)->budget; }

// Slots without a function are null, so this stream serves decoding only.
const ks_xdr_ops_t kRandomOps = {rs_getword, nullptr,  rs_getbytes, nullptr, rs_getpos,
                                 rs_setpos,  rs_inline, nullptr,    nullptr, rs_supply};

// A zeroed, aligned area for one argument record.
struct record {
    std::vector<uint64_t> mem;
    // Eight-byte elements give the alignment, and the extra two cover the rounding: size 20 gives
    // 4 elements, 32 bytes. The zeros matter because a record is freed even after a decode that
    // stopped halfway, when pointers not reached must still be null.
    explicit record(uint32_t size) : mem(size / 8 + 2, 0) {}
    void *p() { return mem.data(); }
};

bytes encoded(const dbrpc_proc_t &p, void *rec, bool *ok) {
    return encode([&](ks_xdr_t *x) { return p.req_xdr(x, rec, ~0u); }, ok);
}

// The served rows and their argument layouts.
std::vector<std::pair<uint32_t, std::string>> rows() {
    std::vector<std::pair<uint32_t, std::string>> out;
    std::istringstream in(dbrpc_wire_layout);
    for (std::string line; std::getline(in, line);) {
        size_t a = line.find(" | "), b = line.find(" | ", a + 3);
        // Cuts out the text between the first two separators. In "7 | n: int; H | r", a is 1 and b
        // is 13, so 9 characters from position 4 remain: "n: int; H". The number is read by stoul,
        // which stops at the blank.
        out.push_back({static_cast<uint32_t>(std::stoul(line)), line.substr(a + 3, b - a - 3)});
    }
    return out;
}

TEST(DbrpcRows, EveryArgumentRecordRoundTripsToTheSameBytes) {
    // The fixed seed makes the same records on each run, so a failure can be repeated.
    std::mt19937 seeds(20261217);
    int made = 0;
    for (const auto &[proc, layout] : rows()) {
        SCOPED_TRACE(std::to_string(proc) + " " + layout);
        const dbrpc_proc_t &p = *dbrpc_proc_of(proc);
        int rounds = 0;
        // Many streams fail, by running out of budget or by a count that disagrees with its array,
        // so up to 20000 are tried for five good records.
        for (int tries = 0; tries < 20000 && rounds < 5; ++tries) {
            record a(p.req_size);
            random_stream s{std::mt19937(seeds())};
            ks_xdr_t x{};
            x.op = XDR_DECODE;
            x.ops = &kRandomOps;
            x.public_word = &s;
            bool made_one = p.req_xdr(&x, a.p(), ~0u) != 0;
            if (made_one) {
                bool ok = false;
                // The reference bytes come from the encoder, not the random stream. Bytes are
                // compared rather than records, because the two records hold different pointers.
                bytes first = encoded(p, a.p(), &ok);
                ASSERT_TRUE(ok);
                record b(p.req_size);
                ASSERT_TRUE(decode(first, [&](ks_xdr_t *d) { return p.req_xdr(d, b.p(), ~0u); }))
                    << hex(first);
                bytes second = encoded(p, b.p(), &ok);
                ASSERT_TRUE(ok);
                EXPECT_EQ(hex(second), hex(first));
                xdr_free(p.req_xdr, b.p());
                ++rounds;
            }
            // Runs after failed decodes too, since those may have allocated part of the record.
            xdr_free(p.req_xdr, a.p());
        }
        EXPECT_EQ(rounds, 5) << "no argument record could be made";
        made += rounds;
    }
    EXPECT_GT(made, 0);
}

TEST(DbrpcRows, ACountFieldThatDiffersFromItsArrayFailsToDecode) {
    int checked = 0;
    // The list rows: the count travels first (in front of the header), then
    // H, the handle, one-unit words and the one array, last.
    const std::set<std::string> words = {"int", "long", "u_int", "u_long", "enum", "ks_uint32_t",
                                         "tbs_boolean_t", "vob_mtype_t", "dbrpc_dbid_t"};
    for (const auto &[proc, layout] : rows()) {
        if (layout.find(": array ") == std::string::npos) continue;
        // Both searches must give the same position, so the row's very first item has to be the
        // int count, directly followed by H and the handle.
        if (layout.find(": int; H; handle;") != layout.find(':')) continue;
        std::vector<std::string> items;
        std::istringstream in(layout.substr(layout.find("handle;") + 7));
        for (std::string item; std::getline(in, item, ';');) items.push_back(item);
        if (items.empty() || items.back().find(": array ") == std::string::npos) continue;
        size_t before = items.size() - 1;  // scalar units between the handle and the array
        bool plain = true;
        for (size_t k = 0; k < before; ++k) {
            std::string type = items[k].substr(items[k].find(':') + 2);
            plain = plain && words.count(type);
        }
        // Skips the six characters of "array ", so an item ending in "array u_int n" leaves "u_int
        // n", and the element type is "u_int".
        const std::string last = items.back().substr(items.back().find("array ") + 6);
        const std::string elem_type = last.substr(0, last.find(' '));
        if (!plain || (!words.count(elem_type) && elem_type != "tbs_oid_t")) continue;
        SCOPED_TRACE(std::to_string(proc) + " " + layout);
        const dbrpc_proc_t &p = *dbrpc_proc_of(proc);
        // Size of one element on the wire: 16 bytes for an oid, one four-byte unit for the word
        // types.
        size_t elem = layout.find("array tbs_oid_t") != std::string::npos ? 16 : 4;
        for (uint32_t count : {0u, 2u, 3u}) {
            for (uint32_t len : {0u, 2u, 3u}) {
                bytes b = unhex("00000000 00000000 FFFFFFFF");
                // Writes the count big-endian over the first word: 2 becomes 00 00 00 02. The
                // header stays zero and the handle slot all ones.
                for (int k = 0; k < 4; ++k) b[k] = static_cast<uint8_t>(count >> (24 - 8 * k));
                b.insert(b.end(), before * 4, 0);
                bytes l = unhex("00000000");
                l[3] = static_cast<uint8_t>(len);
                b.insert(b.end(), l.begin(), l.end());
                // The array is always complete for its own length, so a mismatch is refused for
                // the count and not for missing bytes. With one scalar, count 2 and three words,
                // the message has 12 + 4 + 4 + 12 = 32 bytes.
                b.insert(b.end(), len * elem, 1);
                record r(p.req_size);
                bool ok = decode(b, [&](ks_xdr_t *d) { return p.req_xdr(d, r.p(), ~0u); });
                xdr_free(p.req_xdr, r.p());
                EXPECT_EQ(ok, count == len) << "count " << count << ", array of " << len;
            }
        }
        ++checked;
    }
    // The filters above skip rows silently, so this minimum fails the test if a change of notation
    // makes them skip nearly everything.
    EXPECT_GE(checked, 7);
}

}  // namespace
