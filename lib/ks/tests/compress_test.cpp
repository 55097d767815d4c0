// Compressed data blocks: exact token bytes, a frozen golden corpus,
// seeded round trips and damaged blocks.
#include "lib/ks/compress.h"
#include "lib/ks/stg.h"
#include "tests/common/hex.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<uint8_t>;

constexpr size_t HEADER_SKIP = 5;  // corrupt the tokens, not the length

struct freer {
    void operator()(unsigned char *p) const { stg_free(p); }
};
using block_ptr = std::unique_ptr<unsigned char, freer>;

bytes compress(const bytes &in) {
    uint32_t n = 0;
    block_ptr b(compress_compress(static_cast<uint32_t>(in.size()), in.data(), &n));
    EXPECT_NE(b, nullptr);
    EXPECT_LE(n, in.size() * 1.25 + 32);
    return b ? bytes(b.get(), b.get() + n) : bytes{};
}

// Uncompresses; false when the block is refused.
bool uncompress(const bytes &block, bytes *out) {
    uint32_t n = 0xdeadbeef;
    block_ptr b(compress_uncompress(static_cast<uint32_t>(block.size()), block.data(), &n));
    if (!b) return false;
    out->assign(b.get(), b.get() + n);
    return true;
}

std::string hex(const bytes &b) { return orvo_test::to_hex(b, false); }
bytes unhex(const std::string &s) { return orvo_test::from_hex(s); }

// Deterministic inputs of several kinds (mt19937 output is fixed by the
// standard; only its raw words are used).
bytes make_input(const std::string &kind, size_t size, uint32_t seed) {
    std::mt19937 g(seed);
    bytes b(size);
    for (size_t i = 0; i < size; ++i) {
        uint32_t r = g();
        if (kind == "random") b[i] = static_cast<uint8_t>(r);
        else if (kind == "lowentropy") b[i] = "ab\x80\xff"[r % 4];
        else if (kind == "runs") b[i] = (i > 0 && r % 8) ? b[i - 1] : static_cast<uint8_t>(r);
        else if (kind == "text") b[i] = "the quick brown fox jumps over the lazy dog. "[(i + r % 3) % 45];
        else b[i] = static_cast<uint8_t>(i);  // ramp
    }
    return b;
}

TEST(Compress, EmptyInputIsTheHeaderAlone) {
    bytes block = compress({});
    EXPECT_EQ(hex(block), "0100000000");
    bytes out{1};
    ASSERT_TRUE(uncompress(block, &out));
    EXPECT_TRUE(out.empty());
}

TEST(Compress, ExactTokens) {
    const struct {
        const char *name;
        bytes input;
        const char *block;
    } cases[] = {
        // A literal, then copies (34, 1), (34, 34), (31, 34).
        {"100 identical", bytes(100, 0x41), "0100000064" "418003f010fe021e00"},
        // Below 0x80 a literal is the byte itself.
        {"low literals", {0x00, 0x7f, 0x01}, "0100000003" "007f01"},
        // 0x80-0xFF: 11 and the low 7 bits, 9 bits each.
        {"high literals", {0x80, 0xff, 0x81}, "0100000003" "c07ff020"},
        {"8 high bytes take 9 bytes", {0x80, 0x91, 0xa2, 0xb3, 0xc4, 0xd5, 0xe6, 0xf7},
         "0100000008" "c064745b3e2757cdf7"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        bytes block = compress(c.input);
        EXPECT_EQ(hex(block), c.block);
        bytes out;
        ASSERT_TRUE(uncompress(block, &out));
        EXPECT_EQ(out, c.input);
    }
}

// The golden corpus freezes the encoder: blocks live in stored data, so a
// change of output is a change of the stored format's producer.
TEST(Compress, GoldenCorpus) {
    auto path = std::filesystem::path(KS_TEST_DATA_DIR) / "compress_golden.txt";
    std::ifstream f(path);
    ASSERT_TRUE(f) << path;
    std::string line;
    int count = 0;
    while (std::getline(f, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream ls(line);
        std::string kind, block_hex;
        size_t size;
        uint32_t seed;
        ASSERT_TRUE(ls >> kind >> size >> seed >> block_hex) << line;
        SCOPED_TRACE(kind + " " + std::to_string(size));
        bytes input = make_input(kind, size, seed);
        EXPECT_EQ(hex(compress(input)), block_hex);
        bytes out;
        ASSERT_TRUE(uncompress(unhex(block_hex), &out));
        EXPECT_EQ(out, input);
        ++count;
    }
    EXPECT_GE(count, 6);
}

TEST(Compress, SeededRoundTrips) {
    const size_t sizes[] = {0, 1, 2, 3, 4, 34, 35, 36, 100, 4095, 4096, 4097, 4131, 65536, 102400};
    for (const char *kind : {"random", "lowentropy", "runs", "text", "ramp"}) {
        for (size_t size : sizes) {
            SCOPED_TRACE(std::string(kind) + " " + std::to_string(size));
            bytes input = make_input(kind, size, static_cast<uint32_t>(size * 31 + 7));
            bytes out;
            ASSERT_TRUE(uncompress(compress(input), &out));
            ASSERT_EQ(out, input);
        }
    }
}

TEST(Compress, WrongFormatIsRefusedWithTheMessage) {
    const bytes blocks[] = {{2, 0, 0, 0, 0}, {1, 0, 0, 0}, {}};
    for (const auto &b : blocks) {
        testing::internal::CaptureStderr();
        bytes out;
        EXPECT_FALSE(uncompress(b, &out));
        // Printed as an error of the "ks" table, with the program's prefix.
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "noname: Error: Bad format number for \"compressed data\"\n");
    }
}

TEST(Compress, DamagedBlocksAreRefused) {
    const struct {
        const char *name;
        const char *block;
    } cases[] = {
        {"reference before the start", "0100000003" "800000"},        // (3, 1) first
        {"reference past the end", "0100000004" "41" "8003e0"},        // 'A', then (34, 1)
        {"reference too far back", "0100000005" "4142800800"},     // 'A' 'B', then (3, 3)
        {"stream ends early", "0100000003" "4142"},
        {"length of 4 GiB", "01ffffffff" "41"},
        {"length far beyond the bits", "0100010000" "418003f010fe021e00"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStderr();
        bytes out;
        EXPECT_FALSE(uncompress(unhex(c.block), &out));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
}

// Every truncation of a real block and many corrupted copies either decode
// to the claimed length or are refused; never out of bounds (ASan).
TEST(Compress, TruncatedAndCorruptedBlocksFailCleanly) {
    bytes input = make_input("text", 3000, 5);
    bytes block = compress(input);
    for (size_t n = 0; n < block.size(); ++n) {
        bytes cut(block.begin(), block.begin() + n);
        bytes out;
        EXPECT_FALSE(uncompress(cut, &out)) << n;
    }
    std::mt19937 g(11);
    for (int i = 0; i < 2000; ++i) {
        bytes bad = block;
        int flips = 1 + static_cast<int>(g() % 4);
        for (int k = 0; k < flips; ++k) {
            size_t at = HEADER_SKIP + g() % (bad.size() - HEADER_SKIP);
            bad[at] ^= static_cast<uint8_t>(1u << (g() % 8));
        }
        bytes out;
        if (uncompress(bad, &out)) {
            EXPECT_EQ(out.size(), input.size());
        }
    }
}

}  // namespace

// Blocks come from the heap wrappers: with the checking allocator on, the
// caller's stg_free verifies their guard bytes.
TEST(Compress, BlocksAreHeapWrapperBlocks) {
    stg_set_trace_level(1);
    const char text[] = "abcabcabcabcabcabc-xyz-xyz-xyz";
    uint32_t clen = 0, ulen = 0;
    unsigned char *c = compress_compress(sizeof text, text, &clen);
    ASSERT_NE(c, nullptr);
    unsigned char *u = compress_uncompress(clen, c, &ulen);
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(ulen, sizeof text);
    EXPECT_EQ(memcmp(u, text, sizeof text), 0);
    testing::internal::CaptureStderr();
    stg_free(u);
    stg_free(c);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    stg_set_trace_level(0);
}
