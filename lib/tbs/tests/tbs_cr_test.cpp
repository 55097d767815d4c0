// Configuration records: the format a record needs, the bytes of both
// formats, refusals on the way in and out, the compressed form and its
// copies, and deep copies that share nothing.
#include "lib/tbs/tbs_cr.h"

#include "lib/tbs/tests/support/wire_walk.h"

#include "lib/ks/compress.h"
#include "lib/ks/stg.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace wire_walk;
using orvo_test::bytes;

// The typed routine in the form that encode_with and decode_with take.
constexpr auto kCr = as_void<tbs_cr_t, xdr_tbs_cr_t>;
// 2^31 is the first size that does not fit a signed 32-bit unit.
constexpr uint64_t k2G = uint64_t(1) << 31;

// Takes the record as non-const because an XDR routine gets a mutable pointer even when it
// encodes.
bytes enc(tbs_cr_t &cr) {
    bytes b;
    EXPECT_TRUE(encode_with(kCr, &cr, &b));
    return b;
}

// A record owned by the test, built on the C heap: released by the free
// direction.
struct sample_cr {
    // Zeroed, so that counts are 0 and arrays null: the add functions can grow from there, and the
    // destructor can release a record that was never filled.
    tbs_cr_t cr{};
    explicit sample_cr(unsigned seed) { fill_sample<cr_body_v5_w>(cr, seed); }
    sample_cr() = default;
    // Also runs on records that a decode has filled, or has failed to fill, so a failed decode
    // must leave something that can be freed.
    ~sample_cr() { tbs_cr_free_cr_xdr(&cr); }
    // A copy would share the pointers, and the two destructors would free them twice.
    sample_cr(const sample_cr &) = delete;
    sample_cr &operator=(const sample_cr &) = delete;
    // Appends a predefined file of the size and flags.
    tbs_cr_fs_predef_t *add_predef(uint64_t size, uint32_t flags = 0) {
        // calloc leaves the strings null, so the file consists of its size and flags alone.
        auto *p = static_cast<tbs_cr_fs_predef_t *>(std::calloc(1, sizeof(tbs_cr_fs_predef_t)));
        p->size = size;
        p->result_obj_flags = flags;
        // For the first file predefs is null and realloc acts as malloc. The count goes up only as
        // the pointer is stored, so it covers filled slots only.
        cr.predefs = static_cast<tbs_cr_fs_predef_t **>(std::realloc(cr.predefs, (cr.n_predefs + 1) * sizeof(void *)));
        cr.predefs[cr.n_predefs++] = p;
        return p;
    }
    tbs_cr_nmf_obj_desc_t *add_obj(uint32_t flags) {
        auto *o = static_cast<tbs_cr_nmf_obj_desc_t *>(std::calloc(1, sizeof(tbs_cr_nmf_obj_desc_t)));
        o->result_obj_flags = flags;
        cr.objs = static_cast<tbs_cr_nmf_obj_desc_t **>(std::realloc(cr.objs, (cr.n_objs + 1) * sizeof(void *)));
        cr.objs[cr.n_objs++] = o;
        return o;
    }
};

// The units of an empty record: format, the scalars, null strings, zero
// ids and time, and seven lists of two zero units each.
units empty_record(uint32_t format) {
    units w;
    w.u(format).n(3).n(5, 0xFFFFFFFF).n(8).null().n(2).null().n(1);
    // The 14 zero units are the seven empty lists. The builders further down write fewer of them,
    // 12 or 10, to make room for lists of their own.
    return w.n(14);
}

TEST(TbsCr, EmptyRecordIsFormat5WithTwoZeroUnitsPerList) {
    sample_cr r;
    EXPECT_EQ(tbs_cr_get_fmt_vers(&r.cr), 5);
    EXPECT_EQ(hex(enc(r.cr)), hex(empty_record(5).b));
    // The record began zeroed, so the 5 was stored by the calls above.
    EXPECT_EQ(r.cr.format_version, 5);
}

// The largest size decides for the whole record: 2^31 - 1 still fits a signed unit and gives
// format 5, while one more byte gives format 6. Then the small sizes take two units as well, as in
// the row with 10 and 2^31 + 7.
TEST(TbsCr, FormatFollowsTheLargestPredefinedFile) {
    struct row {
        const char *name;
        std::vector<uint64_t> sizes;
        int format;
    } rows[] = {
        {"no predefined files", {}, 5},
        {"2^31 - 1 bytes", {k2G - 1}, 5},
        {"2^31 bytes", {k2G}, 6},
        {"a large file after a small one", {10, k2G + 7}, 6},
        {"above 4 GiB", {uint64_t(5) << 32}, 6},
    };
    for (const row &c : rows) {
        sample_cr r;
        for (uint64_t s : c.sizes) r.add_predef(s);
        EXPECT_EQ(tbs_cr_get_fmt_vers(&r.cr), c.format) << c.name;
        bytes b = enc(r.cr);
        ASSERT_GE(b.size(), 4u);
        // Byte 3 is the low byte of the first unit, which carries the format.
        EXPECT_EQ(b[3], c.format) << c.name;
        // Format 6 carries each size in two units, format 5 in one.
        size_t per_file = 4 + 4 + 4 + 4 + 4 + (c.format == 6 ? 8 : 4) + 4 + 4 + 4;
        // A file takes 36 bytes in format 5 and 40 in format 6, and 4 more for its present flag.
        // Two files in format 6 thus add 88 bytes to the empty record.
        EXPECT_EQ(b.size(), empty_record(5).b.size() + c.sizes.size() * (4 + per_file)) << c.name;
        sample_cr back;
        ASSERT_TRUE(decode_with(kCr, b, &back.cr)) << c.name;
        ASSERT_EQ(back.cr.n_predefs, c.sizes.size());
        for (size_t i = 0; i < c.sizes.size(); i++) EXPECT_EQ(back.cr.predefs[i]->size, c.sizes[i]) << c.name;
    }
}

TEST(TbsCr, NegativeFormat5SizeSignExtends) {
    sample_cr r;
    // A value that is easy to find in the encoding. Its four bytes are then overwritten in place.
    r.add_predef(0x12345678);
    bytes b = enc(r.cr);
    const uint8_t mark[] = {0x12, 0x34, 0x56, 0x78};
    auto at = std::search(b.begin(), b.end(), std::begin(mark), std::end(mark));
    ASSERT_NE(at, b.end());
    // FFFFFFF0 is -16 as a signed unit; widening it to 64 bits must keep the sign.
    at[0] = 0xFF, at[1] = 0xFF, at[2] = 0xFF, at[3] = 0xF0;
    sample_cr back;
    ASSERT_TRUE(decode_with(kCr, b, &back.cr));
    ASSERT_EQ(back.cr.n_predefs, 1u);
    EXPECT_EQ(int64_t(back.cr.predefs[0]->size), -16);
    // Such a size no longer fits one signed unit: it travels in format 6.
    EXPECT_EQ(enc(back.cr)[3], 6);
}

TEST(TbsCr, FlagsAbove16BitsAreRefusedInEveryFormat) {
    // 0xFFFF is the largest value accepted and 0x10000 the first one refused. The size of 2^31 in
    // the third row is there only to select format 6.
    struct row {
        const char *name;
        uint64_t size;
        uint32_t predef_flags, obj_flags;
        bool ok;
    } rows[] = {
        {"16-bit flags", 1, 0xFFFF, 0xFFFF, true},
        {"predefined file, format 5", 1, 0x10000, 0, false},
        {"predefined file, format 6", k2G, 0x10000, 0, false},
        {"versioned object", 1, 0, 0x10000, false},
    };
    for (const row &c : rows) {
        sample_cr r;
        r.add_predef(c.size, c.predef_flags);
        r.add_obj(c.obj_flags);
        // Not null to begin with, so the refused rows show that the function clears it.
        tbs_cr_compressed_t *out = reinterpret_cast<tbs_cr_compressed_t *>(1);
        tbs_status_t st = tbs_cr_to_compressed(&r.cr, &out);
        EXPECT_EQ(st, c.ok ? TBS_ST_OK : TBS_ST_ERROR) << c.name;
        EXPECT_EQ(out != nullptr, c.ok) << c.name;
        tbs_cr_free_compressed_stg(out);
    }
    // The format-6 element routine itself carries all 32 bits.
    tbs_cr_fs_predef_t p{};
    // 0x12345 needs 17 bits: xdr_tbs_cr_fs_predef_t encodes it, xdr_tbs_cr_fs_predef_v6_t refuses
    // it.
    p.result_obj_flags = 0x12345;
    bytes b;
    EXPECT_TRUE(encode_with(as_void<tbs_cr_fs_predef_t, xdr_tbs_cr_fs_predef_t>, &p, &b));
    EXPECT_FALSE(encode_with(as_void<tbs_cr_fs_predef_t, xdr_tbs_cr_fs_predef_v6_t>, &p, &b));
}

TEST(TbsCr, CompressedRoundTripGivesAnEqualRecord) {
    for (unsigned seed = 0; seed < 6; seed++) {
        sample_cr r(seed);
        // Odd seeds get a file of at least 2^31 bytes, which takes them through format 6 too.
        if (seed % 2) r.add_predef(k2G + seed);
        bytes before = enc(r.cr);
        tbs_cr_compressed_t *c = nullptr;
        ASSERT_EQ(tbs_cr_to_compressed(&r.cr, &c), TBS_ST_OK);
        EXPECT_EQ(c->format_version, TBS_CR_COMPRESSED_CURR_FORMAT);
        uint32_t n = 0;
        unsigned char *raw = compress_uncompress(c->length, c->data, &n);
        ASSERT_NE(raw, nullptr);
        EXPECT_EQ(bytes(raw, raw + n), before) << "the compressed data is the XDR encoding";
        stg_free(raw);
        sample_cr back;
        ASSERT_EQ(tbs_cr_compressed_to_cr(c, &back.cr), TBS_ST_OK);
        // Records hold pointers and cannot be compared as memory, so equal encodings stand for
        // equal records.
        EXPECT_EQ(hex(enc(back.cr)), hex(before)) << seed;
        tbs_cr_free_compressed_stg(c);
    }
}

TEST(TbsCr, CompressedToCrRefusesWhatItCannotRead) {
    sample_cr r(3);
    tbs_cr_compressed_t *good = nullptr;
    ASSERT_EQ(tbs_cr_to_compressed(&r.cr, &good), TBS_ST_OK);
    // A record whose XDR is cut short: valid compression, bad content.
    bytes cut = enc(r.cr);
    // Cut before compressing: uncompressing succeeds, and the failure comes from the XDR decoder
    // behind it.
    cut.resize(cut.size() / 2);
    uint32_t cut_len = 0;
    unsigned char *cut_data = compress_compress(uint32_t(cut.size()), cut.data(), &cut_len);
    ASSERT_NE(cut_data, nullptr);
    // A copy, because good is used unharmed by the row with format 2, where only the version is
    // wrong.
    std::vector<unsigned char> damaged(good->data, good->data + good->length);
    damaged[0] ^= 0x7F;
    struct row {
        const char *name;
        tbs_cr_compressed_t c;
    } rows[] = {
        {"format 2", {2, good->length, good->data}},
        {"damaged data", {1, uint32_t(damaged.size()), damaged.data()}},
        {"a cut record", {1, cut_len, cut_data}},
    };
    for (const row &c : rows) {
        sample_cr back;
        // A marker that shows whether the record was touched. It is checked only for the cut
        // record, the row whose data uncompresses and reaches the decoder.
        back.cr.word1 = 77;
        EXPECT_EQ(tbs_cr_compressed_to_cr(&c.c, &back.cr), TBS_ST_ERROR) << c.name;
        if (c.c.data == cut_data) {
            EXPECT_EQ(back.cr.word1, 0u) << c.name << ": a failed decode leaves the record zeroed";
        }
    }
    stg_free(cut_data);
    tbs_cr_free_compressed_stg(good);
}

TEST(TbsCr, VxCopyIsIndependentAndRefusesOtherFormats) {
    unsigned char data[] = {1, 2, 3, 4, 5};
    tbs_cr_compressed_t in{2, sizeof data, data};
    tbs_cr_compressed_t *out = reinterpret_cast<tbs_cr_compressed_t *>(1);
    EXPECT_EQ(tbs_cr_vx_to_cr_compressed(&in, &out), TBS_ST_ERROR);
    EXPECT_EQ(out, nullptr);
    in.format_version = 1;
    ASSERT_EQ(tbs_cr_vx_to_cr_compressed(&in, &out), TBS_ST_OK);
    ASSERT_NE(out, nullptr);
    // The copy must have a buffer of its own; data lives on the stack and could not be freed with
    // it.
    EXPECT_NE(out->data, data);
    EXPECT_EQ(out->length, sizeof data);
    EXPECT_EQ(std::memcmp(out->data, data, sizeof data), 0);
    tbs_cr_free_compressed_stg(out);
}

// Every string, array and element record a record holds.
std::set<const void *> pointers(const tbs_cr_t &cr) {
    std::set<const void *> p;
    // Nulls are left out, so a record that holds nothing gives an empty set. The copy test relies
    // on this after its free.
    auto add = [&](const void *q) {
        if (q) p.insert(q);
    };
    for (const char *s : {cr.str1, cr.str2, cr.str3, cr.str4, cr.str5, cr.str6, cr.str7}) add(s);
    auto strings = [&](char **arr, uint32_t n) {
        add(arr);
        for (uint32_t i = 0; arr && i < n; i++) add(arr[i]);
    };
    strings(cr.strings1, cr.n_strings1);
    strings(cr.strings2, cr.n_strings2);
    add(cr.str_pairs);
    // Elements are followed without a null test, here and in the lists below, so each counted slot
    // must hold a record.
    for (uint32_t i = 0; i < cr.n_str_pairs; i++) {
        add(cr.str_pairs[i]), add(cr.str_pairs[i]->str1), add(cr.str_pairs[i]->str2);
    }
    add(cr.predefs);
    for (uint32_t i = 0; i < cr.n_predefs; i++) {
        add(cr.predefs[i]), add(cr.predefs[i]->str1), add(cr.predefs[i]->str2);
    }
    add(cr.name_oids);
    for (uint32_t i = 0; i < cr.n_name_oids; i++) add(cr.name_oids[i]), add(cr.name_oids[i]->name);
    add(cr.objs);
    for (uint32_t i = 0; i < cr.n_objs; i++) add(cr.objs[i]), add(cr.objs[i]->name);
    add(cr.str_words);
    for (uint32_t i = 0; i < cr.n_str_words; i++) add(cr.str_words[i]), add(cr.str_words[i]->str);
    return p;
}

TEST(TbsCr, CopySharesNothingAndItsFreeLeavesNothing) {
    for (unsigned seed = 0; seed < 6; seed++) {
        sample_cr r(seed);
        bytes original = enc(r.cr);
        std::set<const void *> mine = pointers(r.cr);

        stg_area_t *area = stg_create_area(512);
        tbs_cr_t in_area{};
        ASSERT_EQ(tbs_cr_copy_cr(&r.cr, area, &in_area), TBS_ST_OK);
        for (const void *q : pointers(in_area)) EXPECT_FALSE(mine.count(q)) << seed;
        EXPECT_EQ(hex(enc(in_area)), hex(original)) << seed;
        // The copy lives in the area and goes with it, so no free routine is called for in_area.
        stg_delete_area(&area);

        // Copied element by element through the runtime's allocator.
        tbs_cr_t on_heap{};
        ASSERT_EQ(tbs_cr_copy_cr(&r.cr, STG_AREA_HEAP, &on_heap), TBS_ST_OK);
        for (const void *q : pointers(on_heap)) EXPECT_FALSE(mine.count(q)) << seed;
        EXPECT_EQ(hex(enc(on_heap)), hex(original)) << seed;
        // This copy came from the runtime's allocator and needs the stg free, not the XDR free
        // that sample_cr uses for the C heap.
        tbs_cr_free_cr_stg(&on_heap);
        // The free must reset the counts along with the pointers, or this walk would step into
        // null arrays.
        EXPECT_TRUE(pointers(on_heap).empty()) << seed;
    }
}

TEST(TbsCr, SupportedFormats) {
    for (int f : {3, 4, 5, 6, 7}) {
        tbs_cr_t cr{};
        cr.format_version = f;
        // This range is wider than what the decoder takes: format 4 counts as supported here, yet
        // a record in format 4 is refused below.
        EXPECT_EQ(tbs_cr_is_supported_fmt(&cr), f >= 4 && f <= 6) << f;
    }
}

// The units of a format-5 record with one list of strings (first list)
// whose counts and element are given.
bytes with_first_list(uint32_t count, uint32_t own) {
    units w;
    w.u(5).n(3).n(5, 0xFFFFFFFF).n(8).null().n(2).null().n(1);
    w.u(count).u(own);
    // Writes two strings at most, so a claim of 0x40000000 is followed by hardly any bytes.
    for (uint32_t i = 0; i < own && i < 2; i++) w.s("x");
    return w.n(12).b;
}

TEST(TbsCr, DecodingRefusesInconsistentRecords) {
    // One string-pair record: its present flag, then the pair.
    auto one_pair = [](uint32_t present) {
        units w;
        // The final n(2) is the empty first list. The pair list comes next, and n(10) stands for
        // the five lists after it.
        w.u(5).n(3).n(5, 0xFFFFFFFF).n(8).null().n(2).null().n(1).n(2);
        w.u(1).u(1).u(present);
        if (present) w.s("a").s("b").u(9);
        return w.n(10).b;
    };
    // The twin counts must be equal, and an element's present flag must be 1: unlike a lone
    // pointer, a list slot may not be empty.
    struct row {
        const char *name;
        bytes in;
        bool ok;
    } rows[] = {
        {"equal counts", with_first_list(2, 2), true},
        {"differing twin counts", with_first_list(2, 1), false},
        {"a count beyond the bytes", with_first_list(0x40000000, 0x40000000), false},
        {"a present element", one_pair(1), true},
        {"an absent element", one_pair(0), false},
        {"format 4", [] { units w = empty_record(4); return w.b; }(), false},
        {"format 7", [] { units w = empty_record(7); return w.b; }(), false},
    };
    for (const row &c : rows) {
        sample_cr back;
        EXPECT_EQ(decode_with(kCr, c.in, &back.cr), c.ok) << c.name;
    }
    // The compressed record's two lengths must agree.
    units same, differ;
    // Version, the length twice, then the data: three bytes 01 02 03 and one byte of padding. The
    // other record claims 3 and then 4.
    same.u(1).u(3).u(3).u(0x01020300);
    differ.u(1).u(3).u(4).u(0x01020304);
    for (auto [in, ok] : {std::pair{same.b, true}, std::pair{differ.b, false}}) {
        tbs_cr_compressed_t c{};
        EXPECT_EQ(decode_with(as_void<tbs_cr_compressed_t, xdr_tbs_cr_compressed_t>, in, &c), ok);
        // Called after the refused decode too, so that must leave a record the free direction can
        // handle.
        free_with(as_void<tbs_cr_compressed_t, xdr_tbs_cr_compressed_t>, &c);
        EXPECT_EQ(c.data, nullptr);
    }
}

TEST(TbsCr, PointerRoutinesCarryAPresentFlag) {
    tbs_name_oid_pair_t pair{};
    // The literal is only read while encoding; pair is never given to a free routine.
    pair.name = const_cast<char *>("n");
    tbs_name_oid_pair_p_t p = &pair, none = nullptr;
    bytes b;
    constexpr auto kPtr = as_void<tbs_name_oid_pair_p_t, xdr_tbs_name_oid_pair_p_t>;
    ASSERT_TRUE(encode_with(kPtr, &none, &b));
    EXPECT_EQ(hex(b), "00000000");
    ASSERT_TRUE(encode_with(kPtr, &p, &b));
    // Flag 1, the name, and eight zero units for the rest of the zeroed pair.
    EXPECT_EQ(hex(b), hex(units().u(1).s("n").n(8).b));
    tbs_name_oid_pair_p_t back = nullptr;
    ASSERT_TRUE(decode_with(kPtr, b, &back));
    ASSERT_NE(back, nullptr);
    EXPECT_STREQ(back->name, "n");
    // Releases the pair that decoding allocated, with its name, and nulls the pointer.
    free_with(kPtr, &back);
    EXPECT_EQ(back, nullptr);
}

}  // namespace
