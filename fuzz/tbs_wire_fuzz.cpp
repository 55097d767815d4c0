// The wire types of the object library, change management, process
// definitions and configuration records, through their catalogue: the first
// input byte picks a type, the rest is one value of it.  It goes through
// tbs_wire_decode_and_free, and through the type's routine into a zeroed
// record that must encode, decode again and encode to the same bytes
// before its free direction releases both.  Seeds are the test suite's
// sample values of every type, encoded.
#include <cstring>
#include <memory>

#include "fuzz/support/fuzz_support.h"
#include "lib/tbs/tbs_cr.h"
#include "lib/tbs/tbs_wire.h"
#include "lib/tbs/tests/support/wire_walk.h"

namespace {

using namespace wire_walk;

const tbs_wire_type_t *types(size_t *count) {
    static size_t n = 0;
    static const tbs_wire_type_t *t = tbs_wire_types(&n);
    *count = n;
    return t;
}

// A zeroed record of the type, released by its free direction.
struct value_buf {
    const tbs_wire_type_t *type;
    std::vector<unsigned char> mem;
    explicit value_buf(const tbs_wire_type_t *t) : type(t), mem(t->size ? t->size : 1, 0) {}
    ~value_buf() { free_with(type->code, mem.data()); }
    bool decode(const fuzz_bytes &in) {
        std::vector<char> b(in.begin(), in.end());
        ks_xdr_t x;
        xdrmem_create(&x, b.data(), uint32_t(b.size()), XDR_DECODE);
        return type->code(&x, mem.data()) != 0;
    }
    bool encode(fuzz_bytes *out) {
        ks_xdr_t x;
        if (xdrstg_create(&x, 64, XDR_ENCODE) != 0) return false;
        bool ok = type->code(&x, mem.data()) != 0;
        if (ok) out->assign(x.base, x.base + xdr_getpos(&x));
        xdrstg_destroy(&x);
        return ok;
    }
};

bool wide_flags(const tbs_cr_t &cr) {
    for (uint32_t i = 0; cr.predefs && i < cr.n_predefs; i++)
        if (cr.predefs[i] && cr.predefs[i]->result_obj_flags > 0xFFFF) return true;
    for (uint32_t i = 0; cr.objs && i < cr.n_objs; i++)
        if (cr.objs[i] && cr.objs[i]->result_obj_flags > 0xFFFF) return true;
    return false;
}

void run(const tbs_wire_type_t *t, const fuzz_bytes &in) {
    tbs_wire_decode_and_free(t, in.data(), in.size());
    value_buf a(t);
    if (!a.decode(in)) return;
    fuzz_bytes e1, e2;
    auto check = [t](bool ok, const char *what) {
        if (ok) return;
        std::fprintf(stderr, "wire type %s:\n", t->name);
        fuzz_fault(what);
    };
    // Configuration records with result_obj_flags above 16 bits decode (in
    // format 6) but are refused by the encoder in every format.
    if (std::strcmp(t->name, "tbs_cr_t") == 0 && wide_flags(*reinterpret_cast<tbs_cr_t *>(a.mem.data()))) {
        check(!a.encode(&e1), "a configuration record with wide flags encodes");
        return;
    }
    check(a.encode(&e1), "a decoded value does not encode");
    value_buf b(t);
    check(b.decode(e1), "a decoded value does not decode from its own encoding");
    check(b.encode(&e2) && e1 == e2, "a value encodes differently after a round trip");
}

// ---- seeds: the sample values of the wire tests ----

constexpr unsigned kSeeds = 4;

struct seed_set {
    std::vector<fuzz_bytes> out;
    void add(const tbs_wire_type_t *t, void *v) {
        orvo_test::bytes b;
        if (t && encode_with(t->code, v, &b)) {
            size_t n = 0;
            uint8_t index = uint8_t(t - types(&n));
            fuzz_bytes s{index};
            s.insert(s.end(), b.begin(), b.end());
            out.push_back(std::move(s));
        }
        if (t) free_with(t->code, v);
    }
    template <class W> void samples(const char *name) {
        const tbs_wire_type_t *t = tbs_wire_type(name);
        if (!t || t->size != sizeof(typename W::type)) fuzz_fault("the catalogue lacks a sampled type");
        for (unsigned seed = 0; seed < kSeeds; seed++) {
            auto v = std::make_unique<typename W::type>();
            fill_sample<W>(*v, seed);
            add(t, v.get());
        }
    }
};

std::vector<fuzz_bytes> all_seeds() {
    fuzz_product_host();
    seed_set s;
#define WIRE_SAMPLES(name) s.samples<name##_w>(#name);
    TBS_VOB_RECORD_TYPES(WIRE_SAMPLES)
    TBS_PROCDEF_RECORD_TYPES(WIRE_SAMPLES)
#undef WIRE_SAMPLES
    s.samples<cr_compressed_w>("tbs_cr_compressed_t");
    s.samples<cr_dep_hash_w>("tbs_cr_dep_hash_t");
    s.samples<cr_str_pair_w>("tbs_cr_str_pair_t");
    s.samples<name_oid_pair_w>("tbs_name_oid_pair_t");
    s.samples<cr_str_word_w>("tbs_cr_str_word_t");
    s.samples<cr_fs_predef_w>("tbs_cr_fs_predef_t");
    s.samples<cr_fs_predef_v5_w>("tbs_cr_fs_predef_v6_t");
    s.samples<cr_nmf_obj_desc_w>("tbs_cr_nmf_obj_desc_t");
    s.samples<cr_nmf_obj_desc_v5_w>("tbs_cr_nmf_obj_desc_v6_t");
    s.samples<ptr<name_oid_pair_w>>("tbs_name_oid_pair_p_t");
    s.samples<ptr<cr_fs_predef_w>>("tbs_cr_fs_predef_p_t");
    s.samples<ptr<cr_nmf_obj_desc_w>>("tbs_cr_nmf_obj_desc_p_t");
    // Whole configuration records in both formats.
    for (unsigned seed = 0; seed < kSeeds; seed++) {
        tbs_cr_t cr{};
        fill_sample<cr_body_v5_w>(cr, seed);
        if (seed % 2 && cr.n_predefs) cr.predefs[0]->size = (uint64_t(1) << 31) + seed;
        s.add(tbs_wire_type("tbs_cr_t"), &cr);
    }
    return s.out;
}

}  // namespace

std::vector<fuzz_bytes> fuzz_seeds() {
    size_t n = 0;
    types(&n);
    if (n > 256) fuzz_fault("more wire types than one selector byte picks");
    return all_seeds();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool once = (fuzz_quiet_messages(), true);
    (void)once;
    if (size == 0) return 0;
    size_t n = 0;
    const tbs_wire_type_t *t = types(&n);
    run(&t[data[0] % n], fuzz_bytes(data + 1, data + size));
    return 0;
}
