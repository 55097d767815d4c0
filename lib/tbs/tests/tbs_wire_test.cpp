// Every wire type of the object library, change management, process
// definitions and configuration records, from samples of each: its bytes
// against libtirpc fed the same member tables, libtirpc's bytes decoded and
// encoded again, and every cut of an encoding refused and released.
#include "lib/tbs/tests/support/acl_env.h"
#include "lib/tbs/tests/support/tirpc_peer.h"
#include "lib/tbs/tests/support/wire_walk.h"
#include "tests/common/hex.h"
#include "tests/common/peer.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace wire_walk;
using orvo_test::bytes;

constexpr unsigned kSeeds = 12;

// One sample value and what it became.
struct sample {
    std::string name;
    const tbs_wire_type_t *type;
    std::string recipe;
    bytes ours;
};

void release(const tbs_wire_type_t *t, void *v) {
    ks_xdr_t fx{};
    fx.op = XDR_FREE;
    t->code(&fx, v);
}

// A zeroed record of the type that its free direction releases.
struct record_buf {
    const tbs_wire_type_t *type;
    std::vector<unsigned char> mem;
    explicit record_buf(const tbs_wire_type_t *t) : type(t), mem(t->size, 0) {}
    ~record_buf() { release(type, mem.data()); }
    void *get() { return mem.data(); }
};

bool decode(const tbs_wire_type_t *t, const bytes &in, void *obj, uint32_t len) {
    std::vector<char> buf(in.begin(), in.end());
    ks_xdr_t x;
    xdrmem_create(&x, buf.data(), len, XDR_DECODE);
    return t->code(&x, obj) != 0;
}

void add(std::vector<sample> &out, const std::string &name, const tbs_wire_type_t *t, void *v,
         std::string recipe) {
    sample s{name, t, std::move(recipe), {}};
    EXPECT_TRUE(encode_with(t->code, v, &s.ours)) << name;
    release(t, v);
    out.push_back(std::move(s));
}

template <class W> void add_samples(std::vector<sample> &out, const char *name) {
    const tbs_wire_type_t *t = tbs_wire_type(name);
    ASSERT_NE(t, nullptr) << name;
    ASSERT_EQ(t->size, sizeof(typename W::type)) << name;
    for (unsigned seed = 0; seed < kSeeds; seed++) {
        auto v = std::make_unique<typename W::type>();
        fill_sample<W>(*v, seed);
        add(out, std::string(name) + " #" + std::to_string(seed), t, v.get(), items_of<W>(*v));
    }
}

// Whole configuration records: format 5, and format 6 once a predefined
// file reaches 2^31 bytes.
void add_cr_samples(std::vector<sample> &out) {
    const tbs_wire_type_t *t = tbs_wire_type("tbs_cr_t");
    ASSERT_NE(t, nullptr);
    for (unsigned seed = 0; seed < kSeeds; seed++) {
        tbs_cr_t cr{};
        fill_sample<cr_body_v5_w>(cr, seed);
        bool big = seed % 2 && cr.n_predefs;
        if (big) cr.predefs[0]->size = (uint64_t(1) << 31) + seed;
        std::string recipe = big ? "int 6 " + items_of<cr_body_v6_w>(cr) : "int 5 " + items_of<cr_body_v5_w>(cr);
        add(out, "tbs_cr_t #" + std::to_string(seed), t, &cr, recipe);
    }
}

std::vector<sample> all_samples() {
    std::vector<sample> out;
#define VOB_SAMPLES(name) add_samples<name##_w>(out, #name);
    TBS_VOB_RECORD_TYPES(VOB_SAMPLES)
    TBS_PROCDEF_RECORD_TYPES(VOB_SAMPLES)
#undef VOB_SAMPLES
    add_samples<cr_compressed_w>(out, "tbs_cr_compressed_t");
    add_samples<cr_dep_hash_w>(out, "tbs_cr_dep_hash_t");
    add_samples<cr_str_pair_w>(out, "tbs_cr_str_pair_t");
    add_samples<name_oid_pair_w>(out, "tbs_name_oid_pair_t");
    add_samples<cr_str_word_w>(out, "tbs_cr_str_word_t");
    add_samples<cr_fs_predef_w>(out, "tbs_cr_fs_predef_t");
    add_samples<cr_fs_predef_v5_w>(out, "tbs_cr_fs_predef_v6_t");
    add_samples<cr_nmf_obj_desc_w>(out, "tbs_cr_nmf_obj_desc_t");
    add_samples<cr_nmf_obj_desc_v5_w>(out, "tbs_cr_nmf_obj_desc_v6_t");
    add_samples<ptr<name_oid_pair_w>>(out, "tbs_name_oid_pair_p_t");
    add_samples<ptr<cr_fs_predef_w>>(out, "tbs_cr_fs_predef_p_t");
    add_samples<ptr<cr_nmf_obj_desc_w>>(out, "tbs_cr_nmf_obj_desc_p_t");
    add_cr_samples(out);
    return out;
}

TEST(TbsWire, EveryTypeHasSamples) {
    size_t n;
    const tbs_wire_type_t *types = tbs_wire_types(&n);
    std::set<std::string> sampled;
    for (const sample &s : all_samples()) sampled.insert(s.type->name);
    for (size_t i = 0; i < n; i++) EXPECT_TRUE(sampled.count(types[i].name)) << types[i].name;
    EXPECT_EQ(sampled.size(), n);
}

TEST(TbsWire, BytesMatchLibtirpcAndDecodeBack) {
    std::vector<sample> samples = all_samples();
    std::vector<std::string> recipes;
    for (const sample &s : samples) recipes.push_back(s.recipe);
    std::vector<std::string> peer = tbs_tirpc_peer_encode(TBS_TIRPC_PEER, recipes);
    ORVO_REQUIRE_PEER(peer.size() == samples.size(), "the libtirpc peer");
    for (size_t i = 0; i < samples.size(); i++) {
        const sample &s = samples[i];
        ASSERT_EQ(hex(s.ours), peer[i]) << s.name << "\n  items: " << s.recipe;
        // libtirpc's bytes decode and encode to the same bytes again.
        bytes theirs = orvo_test::from_hex(peer[i] == "." ? "" : peer[i]);
        record_buf back(s.type);
        ASSERT_TRUE(decode(s.type, theirs, back.get(), uint32_t(theirs.size()))) << s.name;
        bytes again;
        ASSERT_TRUE(encode_with(s.type->code, back.get(), &again)) << s.name;
        EXPECT_EQ(again, theirs) << s.name;
    }
}

// Every cut of an encoding, at each unit and inside one, fails to decode
// and is released without a leak; the whole encoding decodes.
TEST(TbsWire, CutEncodingsFailAndRelease) {
    for (const sample &s : all_samples()) {
        for (uint32_t len = 0; len < s.ours.size(); len += len % 4 ? 3 : 1) {
            record_buf back(s.type);
            EXPECT_FALSE(decode(s.type, s.ours, back.get(), len)) << s.name << " cut at " << len;
        }
        record_buf whole(s.type);
        EXPECT_TRUE(decode(s.type, s.ours, whole.get(), uint32_t(s.ours.size()))) << s.name;
        EXPECT_EQ(tbs_wire_decode_and_free(s.type, s.ours.data(), s.ours.size()), 1) << s.name;
    }
}

// Any unit of an encoding replaced by a value that often means something
// else (a count, a length, a discriminant, a present flag): decoding
// succeeds or fails, and its free direction leaves nothing behind.
TEST(TbsWire, DamagedUnitsNeverCrashOrLeak) {
    const uint32_t damage[] = {0, 1, 2, 6, 0xFFFF, 0x10000, 0x7FFFFFFF, 0xFFFFFFFF};
    size_t decoded = 0;
    acl_test::capture quiet;  // refused role maps say why
    for (const sample &s : all_samples()) {
        if (s.name.find(" #0") == std::string::npos && s.name.find(" #1") == std::string::npos) continue;
        for (size_t at = 0; at + 4 <= s.ours.size(); at += 4) {
            for (uint32_t v : damage) {
                bytes in = s.ours;
                for (int i = 0; i < 4; i++) in[at + i] = uint8_t(v >> (24 - 8 * i));
                decoded += tbs_wire_decode_and_free(s.type, in.data(), in.size());
            }
        }
    }
    EXPECT_GT(decoded, 0u);
}

}  // namespace
